// Comparable: the ordering methods every class with <=> gets, and the core's comparison helpers.
#include "numeric/numeric.h"

extern "C" {
// Builds equality, ordering, between? and clamp on top of an object's own <=>. An operator sends
// <=> to the receiver, zt_cmpint reduces the answer to a sign, and a nil answer goes to zt_cmperr,
// which raises. Equality alone turns that failure into false. ensure_comparable installs the
// methods on its first call.
ZT_API zt_value zt_mComparable = 0;
}

namespace zt {

namespace {

zt_value cmp_of(zt_value x, zt_value y) { return zt_funcall(x, op_id_cmp(), 1, y); }

// x <=> y as an int; ArgumentError when they do not compare.
int cmp_int(zt_value x, zt_value y) { return zt_cmpint(cmp_of(x, y), x, y); }

// Runs under zt_rescue, which passes a single value, so both operands travel packed in one array.
zt_value cmp_eq_body(zt_value pair) {
  zt_value x = zt_array_ptr(pair)[0], y = zt_array_ptr(pair)[1];
  zt_value c = cmp_of(x, y);
  if (c == ZT_VALUE_NIL) return ZT_VALUE_FALSE;
  return ZT_BOOL(zt_cmpint(c, x, y) == 0);
}

zt_value cmp_eq_failed(zt_value, zt_value) { return ZT_VALUE_FALSE; }

// An object equals itself without <=> being called. For two different objects, an error that
// zt_rescue catches inside <=> yields false, not an exception.
zt_value cmp_equal(zt_value x, zt_value y) {
  if (x == y) return ZT_VALUE_TRUE;
  zt_value pair = zt_assoc_new(x, y);
  return zt_rescue(cmp_eq_body, pair, cmp_eq_failed, ZT_VALUE_NIL);
}

zt_value cmp_gt(zt_value x, zt_value y) { return ZT_BOOL(cmp_int(x, y) > 0); }
zt_value cmp_ge(zt_value x, zt_value y) { return ZT_BOOL(cmp_int(x, y) >= 0); }
zt_value cmp_lt(zt_value x, zt_value y) { return ZT_BOOL(cmp_int(x, y) < 0); }
zt_value cmp_le(zt_value x, zt_value y) { return ZT_BOOL(cmp_int(x, y) <= 0); }

zt_value cmp_between(zt_value x, zt_value min, zt_value max) {
  if (cmp_int(x, min) < 0) return ZT_VALUE_FALSE;
  if (cmp_int(x, max) > 0) return ZT_VALUE_FALSE;
  return ZT_VALUE_TRUE;
}

// Bounds are checked first, so a reversed range raises even if x would fit. When x ties with a
// bound, x itself is returned. Clamping 5 to 1..3 finds 5 above 3 and returns 3.
zt_value cmp_clamp(zt_value x, zt_value min, zt_value max) {
  if (cmp_int(min, max) > 0) raise_str(zt_eArgError, "min argument must be smaller than max argument");
  int c = cmp_int(x, min);
  if (c == 0) return x;
  if (c < 0) return min;
  if (cmp_int(x, max) > 0) return max;
  return x;
}

}  // namespace

void ensure_comparable() {
  static bool done = false;
  if (done) return;
  // Set before the work, so a nested or later call returns at once.
  done = true;
  // The object model may have made the module already; the methods come from here.
  if (!zt_mComparable) zt_mComparable = zt_define_module("Comparable");
  define_methods(zt_mComparable, {
                                     {"==", fn(cmp_equal), 1},
                                     {">", fn(cmp_gt), 1},
                                     {">=", fn(cmp_ge), 1},
                                     {"<", fn(cmp_lt), 1},
                                     {"<=", fn(cmp_le), 1},
                                     {"between?", fn(cmp_between), 2},
                                     {"clamp", fn(cmp_clamp), 2},
                                 });
}

}  // namespace zt

using namespace zt;

extern "C" {

// Accepts whatever <=> returned. Integers give their sign directly; other objects are asked
// whether they are > 0, then < 0, and count as equal when neither holds. So 7 becomes 1 and -7
// becomes -1.
ZT_API int zt_cmpint(zt_value val, zt_value a, zt_value b) {
  if (val == ZT_VALUE_NIL) zt_cmperr(a, b);
  if (ZT_FIXNUM_P(val)) {
    int64_t n = ZT_FIX2LONG(val);
    return n < 0 ? -1 : n > 0;
  }
  if (bignum_p(val)) return int_sign(val);
  if (ZT_TEST(zt_funcall(val, '>', 1, ZT_INT2FIX(0)))) return 1;
  if (ZT_TEST(zt_funcall(val, '<', 1, ZT_INT2FIX(0)))) return -1;
  return 0;
}

ZT_API zt_value zt_cmpint_value(zt_value val, zt_value a, zt_value b) {
  return ZT_INT2FIX(zt_cmpint(val, a, b));
}

ZT_API void zt_cmperr(zt_value x, zt_value y) {
  // Special constants and Floats are shown by value, other operands by class name, as in
  // "comparison of Integer with nil failed".
  std::string shown = ZT_SPECIAL_CONST_P(y) || float_p(y) ? inspect(y) : zt_obj_classname(y);
  raise_fmt(zt_eArgError, "comparison of %s with %s failed", zt_obj_classname(x), shown.c_str());
}

}  // extern "C"
