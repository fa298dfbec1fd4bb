// Arbitrary-precision decimals.
//
//   Arbnum < Numeric   decimal values over engine records (value.cpp, ops.cpp, format.cpp,
//                      bigmath.cpp); construction, limit and the mode scopes here
//   Arbnum()           the global constructor
//   BigMath            module functions exp and log (bigmath.cpp)
#include "arbnum.h"

extern "C" {
// Set in Init_arbnum before the constants are built, because Arbnum_global_new allocates its
// objects in this class.
ZT_API zt_value zt_cArbnum;
ZT_API zt_value zt_mBigMath;
}

namespace arbnum {

Ids ids;

namespace {

// The object starts with an engine record of its own, which Arbnum_initialize later overwrites or
// replaces.
zt_value Arbnum_s_allocate(zt_value klass) {
  VpNumber *p = VpNewZtClass(0, nullptr, klass);
  return p->owner;
}

// The record for new and the global function: the argument's own record, a record
// already wrapped by a conversion, or a fresh record without an owner.
VpNumber *Arbnum_new(int argc, const zt_value *argv) {
  // One argument is required and a second, the digit count, is optional. The caller must look at
  // the result's owner: a record with an owner belongs to an existing object and may only be
  // copied, while one without is the caller's to keep or free.
  zt_value value, digits;
  int n = zt_scan_args(argc, argv, "11", &value, &digits);
  size_t mf = 0;
  if (n == 2) mf = (size_t)GetPositiveInt(digits);
  switch (zt_type(value)) {
    case T_FIXNUM:
    case T_BIGNUM:
      // The digit count is not passed on, so it has no effect on an integer's value.
      return GetVpValue(value, 1);
    case T_FLOAT:
      // A double carries no more than DBLE_FIG meaningful digits. After this check floats share
      // the rational path, including its demand for a precision.
      if (mf > DBLE_FIG) zt_raise(zt_eArgError, "precision too large.");
      [[fallthrough]];
    case T_RATIONAL:
      if (ZT_NIL_P(digits))
        zt_raise(zt_eArgError, "can't omit precision for a %s.", zt_class2name(zt_class_of(value)));
      return GetVpValueWithPrec(value, (int64_t)mf, 1);
    case T_DATA:
      // This is the argument's own record, not a copy, and the digit count is ignored.
      if (is_kind_of_Arbnum(value)) return static_cast<VpNumber *>(ZT_DATA_PTR(value));
      [[fallthrough]];
    default: {
      // Anything left, including typed data that is not an Arbnum, has to convert to a string,
      // which the engine then parses.
      const char *text = zt_string_value_cstr(&value);
      return VpAlloc(mf, text);
    }
  }
}

zt_value Arbnum_global_new(int argc, const zt_value *argv, zt_value) {
  Num x(Arbnum_new(argc, argv));
  // Temp takes charge only of a record nobody owns. Holding an owned one here would free it under
  // its object.
  Temp fresh(x->owner ? nullptr : x.p);
  // An object already holds this record, so the new object gets a copy. Two objects sharing one
  // record would both free it through Arbnum_delete.
  if (ToValue(x)) {
    fresh.reset(VpCopy(nullptr, x));
    // The copy must not name another object as its owner while its own does not exist yet.
    fresh->owner = 0;
  }
  // Temp keeps the record until the object has been allocated, and only then does release() hand
  // it over. The owner link set afterwards is what Num and the ownership tests read.
  zt_value obj = zt_data_typed_object_alloc(zt_cArbnum, fresh.get(), &Arbnum_data_type);
  VpNumber *p = fresh.release();
  p->owner = obj;
  return obj;
}

// The allocator has already given self a record. An owned argument is copied into it; a fresh one
// takes its place, and the old record is freed. Either way the pointer may change, so both the
// object's data pointer and the record's owner are written again.
zt_value Arbnum_initialize(int argc, const zt_value *argv, zt_value self) {
  auto *own = static_cast<VpNumber *>(ZT_DATA_PTR(self));
  Num x(Arbnum_new(argc, argv));
  Temp fresh(x->owner ? nullptr : x.p);
  if (ToValue(x)) {
    own = VpCopy(own, x);
  } else {
    VpFree(own);
    own = fresh.release();
  }
  ZT_DATA_PTR(self) = own;
  own->owner = self;
  return self;
}

zt_value Arbnum_initialize_copy(zt_value self, zt_value other) {
  auto *own = static_cast<VpNumber *>(zt_check_typeddata(self, &Arbnum_data_type));
  auto *src = static_cast<VpNumber *>(zt_check_typeddata(other, &Arbnum_data_type));
  // Copying a record onto itself is skipped, since VpCopy would have the same record as source and
  // destination.
  if (own == src) return self;
  own = VpCopy(own, src);
  ZT_DATA_PTR(self) = own;
  own->owner = self;
  return self;
}

// Answers the limit in force before the call. No argument, or nil, only reads it. The type and
// sign checks come before the store, so a rejected value leaves the old limit in place.
zt_value Arbnum_limit(int argc, const zt_value *argv, zt_value) {
  zt_value n;
  size_t old = VpGetPrecLimit();
  if (zt_scan_args(argc, argv, "01", &n) == 1 && !ZT_NIL_P(n)) {
    zt_check_type(n, T_FIXNUM);
    long nf = zt_fix2int(n);
    if (nf < 0) zt_raise(zt_eArgError, "argument must be positive");
    VpSetPrecLimit((size_t)nf);
  }
  return ZT_INT2FIX((int32_t)old);
}

// Has the one-argument signature zt_protect expects; the argument is unused.
zt_value yield_nil(zt_value) { return zt_yield(ZT_VALUE_NIL); }

// Runs the block under zt_protect, so a raise or other jump out of it comes back as a nonzero
// state. The saved value is restored first and the jump resumed afterwards, because zt_jump_tag
// does not return.
template <typename Save, typename Restore>
zt_value with_saved(Save save, Restore restore) {
  auto saved = save();
  int state = 0;
  zt_value ret = zt_protect(yield_nil, ZT_VALUE_NIL, &state);
  restore(saved);
  if (state) zt_jump_tag(state);
  return ret;
}

zt_value Arbnum_save_exception_mode(zt_value) {
  return with_saved([] { return VpGetException(); }, [](unsigned m) { VpSetException(m); });
}
zt_value Arbnum_save_rounding_mode(zt_value) {
  return with_saved([] { return VpGetRoundMode(); }, [](int m) { VpSetRoundMode(m); });
}
// If the limit is 0 and the block sets it to 20, it is 0 again afterwards, even when the block
// raises.
zt_value Arbnum_save_limit(zt_value) {
  return with_saved([] { return VpGetPrecLimit(); }, [](size_t l) { VpSetPrecLimit(l); });
}

// Answers the raw sign code, comparable with the SIGN_ constants defined in Init_arbnum, so
// positive and negative zero stay distinct.
zt_value Arbnum_sign(zt_value self) {
  Num p = GetVpValue(self, 1);
  return ZT_INT2FIX(p->sign);
}

void Arbnum_delete(void *p) { VpFree(p); }

// Counts allocated words, not used ones: a capacity of 8 adds 32 bytes to the header.
size_t Arbnum_memsize(const void *p) {
  if (!p) return 0;
  return kRecordHeader + static_cast<const VpNumber *>(p)->capacity * sizeof(uint32_t);
}

// Takes the same path as a script calling Arbnum() with one string, so the text goes through the
// engine's parser.
zt_value make_constant(const char *text) {
  zt_value s = zt_str_new_cstr(text);
  return Arbnum_global_new(1, &s, ZT_VALUE_NIL);
}

}  // namespace

const zt_data_descriptor Arbnum_data_type = {
    "Arbnum", nullptr, Arbnum_delete, Arbnum_memsize, {nullptr, nullptr}, nullptr, nullptr};

}  // namespace arbnum

using namespace arbnum;

// Order matters here. The engine is initialized before any number is made, and the class and its
// allocator exist before make_constant runs and before the setup functions attach their methods.
extern "C" ZT_API void Init_arbnum(void) {
  VpInitIds();
  VpInit();
  ids.up = zt_intern("up");
  ids.down = zt_intern("down");
  ids.truncate = zt_intern("truncate");
  ids.half_up = zt_intern("half_up");
  ids.dflt = zt_intern("default");
  ids.half_down = zt_intern("half_down");
  ids.half_even = zt_intern("half_even");
  ids.banker = zt_intern("banker");
  ids.ceiling = zt_intern("ceiling");
  ids.ceil = zt_intern("ceil");
  ids.floor = zt_intern("floor");
  ids.to_r = zt_intern("to_r");
  ids.eq = zt_intern("==");
  ids.cmp = zt_intern("<=>");
  ids.ge = zt_intern(">=");
  ids.le = zt_intern("<=");
  ids.div = zt_intern("div");
  ids.divmod = zt_intern("divmod");
  ids.remainder = zt_intern("remainder");
  ids.pow = zt_intern("**");
  ids.mul = zt_intern("*");

  zt_cArbnum = zt_define_class("Arbnum", zt_cNumeric);
  zt_define_alloc_func(zt_cArbnum, Arbnum_s_allocate);
  zt_define_global_function("Arbnum", zolt::method_fn(Arbnum_global_new), -1);

  zolt::define_singleton_methods(zt_cArbnum, {
      {"limit", zolt::method_fn(Arbnum_limit), -1},
      {"save_exception_mode", zolt::method_fn(Arbnum_save_exception_mode), 0},
      {"save_rounding_mode", zolt::method_fn(Arbnum_save_rounding_mode), 0},
      {"save_limit", zolt::method_fn(Arbnum_save_limit), 0},
  });

  struct Const {
    const char *name;
    long value;
  };
  static const Const kConsts[] = {
      {"BASE", BASE},
      {"EXCEPTION_ALL", 0xff},
      {"EXCEPTION_NaN", EXCEPTION_NaN},
      {"EXCEPTION_INFINITY", EXCEPTION_INFINITY},
      {"EXCEPTION_UNDERFLOW", EXCEPTION_UNDERFLOW},
      {"EXCEPTION_OVERFLOW", EXCEPTION_OVERFLOW},
      {"EXCEPTION_ZERODIVIDE", EXCEPTION_ZERODIVIDE},
      {"ROUND_MODE", 256},
      {"ROUND_UP", ROUND_UP},
      {"ROUND_DOWN", ROUND_DOWN},
      {"ROUND_HALF_UP", ROUND_HALF_UP},
      {"ROUND_HALF_DOWN", ROUND_HALF_DOWN},
      {"ROUND_CEILING", ROUND_CEILING},
      {"ROUND_FLOOR", ROUND_FLOOR},
      {"ROUND_HALF_EVEN", ROUND_HALF_EVEN},
      {"SIGN_NaN", ARBN_NAN},
      {"SIGN_POSITIVE_ZERO", ARBN_ZERO_POS},
      {"SIGN_NEGATIVE_ZERO", ARBN_ZERO_NEG},
      {"SIGN_POSITIVE_FINITE", ARBN_FINITE_POS},
      {"SIGN_NEGATIVE_FINITE", ARBN_FINITE_NEG},
      {"SIGN_POSITIVE_INFINITE", ARBN_INF_POS},
      {"SIGN_NEGATIVE_INFINITE", ARBN_INF_NEG},
  };
  for (const Const &c : kConsts) zt_define_const(zt_cArbnum, c.name, ZT_INT2FIX(c.value));
  // Built with the exception mode masked: a mode the loading thread set must not make the
  // entry raise half-way.
  {
    unsigned saved = VpGetException();
    VpSetException(0);
    zt_value inf = make_constant("+Infinity");
    zt_value nan = make_constant("NaN");
    VpSetException(saved);
    zt_define_const(zt_cArbnum, "INFINITY", inf);
    zt_define_const(zt_cArbnum, "NAN", nan);
  }

  zolt::define_methods(zt_cArbnum, {
      {"initialize", zolt::method_fn(Arbnum_initialize), -1},
      {"initialize_copy", zolt::method_fn(Arbnum_initialize_copy), 1},
  });
  setup_values(zt_cArbnum);
  setup_ops(zt_cArbnum);
  setup_format(zt_cArbnum);
  setup_power(zt_cArbnum);
  zolt::define_methods(zt_cArbnum, {{"sign", zolt::method_fn(Arbnum_sign), 0}});

  zt_mBigMath = zt_define_module("BigMath");
  setup_bigmath(zt_mBigMath);

}
