// OpenSSL::BN: one library BIGNUM per object, wiped when the object is released.
#include "ossl.h"

// Wraps library BIGNUMs as script objects and maps arithmetic, comparison, bit, prime, random and
// text operations onto library calls. Operands go through GetBNPtr, which lends the number inside
// a BN object or builds a temporary BN from a script integer; the caller's keep slot holds that
// temporary alive during the library call. A fresh result stays in a BnPtr until wrap hands it to
// a new object, so a raise on the way still frees it. In-place methods reach their number through
// get_mutable instead. Init_ossl_bn must run first, since it creates the shared ossl_bn_ctx and
// the classes used here.
zt_value cBN, eBNError;
// Scratch space shared by the operations here that need library temporaries. A BN_CTX serves one
// thread at a time, so calls using it must not overlap.
BN_CTX *ossl_bn_ctx;

namespace {

// BN_clear_free does nothing on null, so an object released before a number was attached is no
// special case.
void bn_free(void *p) { BN_clear_free(static_cast<BIGNUM *>(p)); }

// Takes ownership of bn in every outcome: the new object holds it, or it is freed if the
// allocation raises.
zt_value wrap(zt_value klass, BIGNUM *bn) {
  // Owned until the object holds it: the allocation may raise.
  BnPtr owner(bn);
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, bn_free);
  // Ownership moves only here, once the object exists; releasing earlier would leak the number if
  // the allocation raised.
  ZT_DATA_PTR(obj) = owner.release();
  return obj;
}

// Returns a borrowed pointer that the object still owns. The type check must come before the cast,
// as ZT_DATA_PTR has meaning only for a T_DATA value.
BIGNUM *get_bn(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *bn = static_cast<BIGNUM *>(ZT_DATA_PTR(self));
  if (!bn) zt_raise(zt_eRuntimeError, "BN wasn't initialized!");
  return bn;
}

// An operand that must be a number (nil refused).
BIGNUM *operand(zt_value v, volatile zt_value *keep) {
  BIGNUM *bn = GetBNPtr(v, keep);
  if (!bn) zt_raise(zt_eTypeError, "Cannot convert into OpenSSL::BN");
  return bn;
}

// Returns a new number with value zero and never null, so callers put it straight into a BnPtr.
BIGNUM *new_bn() {
  BIGNUM *bn = BN_new();
  if (!bn) ossl_raise(eBNError, nullptr);
  return bn;
}

// The number is created at allocation, not in initialize, so get_bn already works inside
// bn_initialize and bn_copy, and an object that skips initialize reads as zero.
zt_value bn_alloc(zt_value klass) { return wrap(klass, new_bn()); }

// Takes the BnPtr by reference: when ok is 0 the raise leaves the number with the caller's BnPtr,
// which frees it. The result gets the receiver's class, so a subclass yields its own kind.
zt_value result(zt_value self, BnPtr &r, int ok) {
  if (!ok) ossl_raise(eBNError, nullptr);
  return wrap(zt_obj_class(self), r.release());
}

// Shared body for the two-operand operations without scratch space, with the library function as a
// template argument. The receiver is the left operand and is not changed.
template <int (*Op)(BIGNUM *, const BIGNUM *, const BIGNUM *)>
zt_value bn_plain2(zt_value self, zt_value other) {
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *b = operand(other, &keep);
  BnPtr r(new_bn());
  zt_value out = result(self, r, Op(r.get(), get_bn(self), b));
  // Writing the volatile slot after the last use of b keeps a temporary operand reachable until
  // the library call is over. Without it the slot could be dropped early and b freed while in use.
  keep = ZT_VALUE_NIL;
  return out;
}

// Same pattern as bn_plain2, for library functions that also take the shared BN_CTX.
template <int (*Op)(BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *)>
zt_value bn_ctx2(zt_value self, zt_value other) {
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *b = operand(other, &keep);
  BnPtr r(new_bn());
  zt_value out = result(self, r, Op(r.get(), get_bn(self), b, ossl_bn_ctx));
  keep = ZT_VALUE_NIL;
  return out;
}

// Computes (self op x) mod m. Each operand needs its own keep slot, since both may be temporaries
// made from integers. For example 7.mod_exp(3, 5) takes 343 mod 5 and gives 3.
template <int (*Op)(BIGNUM *, const BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *)>
zt_value bn_ctx3(zt_value self, zt_value x, zt_value m) {
  volatile zt_value k1 = ZT_VALUE_NIL, k2 = ZT_VALUE_NIL;
  BIGNUM *bx = operand(x, &k1);
  BIGNUM *bm = operand(m, &k2);
  BnPtr r(new_bn());
  zt_value out = result(self, r, Op(r.get(), get_bn(self), bx, bm, ossl_bn_ctx));
  k1 = ZT_VALUE_NIL;
  k2 = ZT_VALUE_NIL;
  return out;
}

int sub_op(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) { return BN_sub(r, a, b); }
int add_op(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) { return BN_add(r, a, b); }
// A null quotient makes BN_div deliver only the remainder. It truncates toward zero, so the
// remainder takes the sign of the dividend: -7 % 3 gives -1, not 2.
int mod_op(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  return BN_div(nullptr, r, a, b, ctx);
}
int mod_sqr_op(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  return BN_mod_sqr(r, a, m, ctx);
}
// BN_mod_inverse returns a pointer, null when no inverse exists, so it is turned into the 1 or 0
// that result expects. For 3 modulo 7 the answer is 5, as 15 mod 7 is 1.
int mod_inverse_op(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  return BN_mod_inverse(r, a, m, ctx) != nullptr;
}

// Fills the number made by bn_alloc. The radix also picks the input form: 10 and 16 are text, 2 is
// raw big-endian bytes and 0 is the library's MPI form.
zt_value bn_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value str, base_v;
  int base = 10;
  if (zt_scan_args(argc, argv, "11", &str, &base_v) == 2) base = ZT_NUM2INT(base_v);
  BIGNUM *bn = get_bn(self);
  // Another BN is copied by value, and a radix given with it has no effect.
  if (ZT_TEST(zt_obj_is_kind_of(str, cBN))) {
    if (!BN_copy(bn, get_bn(str))) ossl_raise(eBNError, nullptr);
    return self;
  }
  zt_string_value(&str);
  const char *p = zt_string_ptr(str);
  const int len = zt_long2int_inline(zt_string_length(str));
  switch (base) {
    // MPI form is a four-byte big-endian length followed by the magnitude, whose top bit carries
    // the sign.
    case 0:
      if (!BN_mpi2bn(reinterpret_cast<const unsigned char *>(p), len, bn))
        ossl_raise(eBNError, nullptr);
      break;
    // Unsigned bytes, most significant first: the two bytes 01 00 give 256. This form cannot
    // express a negative number.
    case 2:
      if (!BN_bin2bn(reinterpret_cast<const unsigned char *>(p), len, bn))
        ossl_raise(eBNError, nullptr);
      break;
    case 10:
    case 16: {
      // The text parsers want a NUL-terminated text.
      const char *text = zt_string_value_cstr(&str);
      // As bn is not null, both parsers write into the existing BIGNUM, so the object's pointer
      // stays valid. They return the count of characters read, and 0 means failure.
      if (!(base == 10 ? BN_dec2bn(&bn, text) : BN_hex2bn(&bn, text)))
        ossl_raise(eBNError, nullptr);
      break;
    }
    default:
      zt_raise(zt_eArgError, "invalid radix %d", base);
  }
  return self;
}

// Serves both copy and initialize_copy. The frozen check comes first, so even copying a frozen
// number onto itself raises.
zt_value bn_copy(zt_value self, zt_value other) {
  zt_check_frozen(self);
  if (self == other) return self;
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *src = operand(other, &keep);
  if (!BN_copy(get_bn(self), src)) ossl_raise(eBNError, nullptr);
  keep = ZT_VALUE_NIL;
  return self;
}

// Zero has length 0 here and in num_bits; 256 has 2 bytes and 9 bits.
zt_value bn_num_bytes(zt_value self) { return ZT_INT2NUM(BN_num_bytes(get_bn(self))); }
zt_value bn_num_bits(zt_value self) { return ZT_INT2NUM(BN_num_bits(get_bn(self))); }

zt_value bn_sqr(zt_value self) {
  BnPtr r(new_bn());
  return result(self, r, BN_sqr(r.get(), get_bn(self), ossl_bn_ctx));
}

// Returns the pair [quotient, remainder], truncated toward zero: -7 / 2 gives [-3, -1]. A zero
// divisor makes BN_div fail, which raises BNError.
zt_value bn_div(zt_value self, zt_value other) {
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *b = operand(other, &keep);
  BnPtr q(new_bn()), rem(new_bn());
  if (!BN_div(q.get(), rem.get(), get_bn(self), b, ossl_bn_ctx)) ossl_raise(eBNError, nullptr);
  zt_value klass = zt_obj_class(self);
  zt_value qv = wrap(klass, q.release());
  zt_value rv = wrap(klass, rem.release());
  keep = ZT_VALUE_NIL;
  return zt_ary_new3(2, qv, rv);
}

zt_value bn_mod_sqr(zt_value self, zt_value m) { return bn_ctx2<mod_sqr_op>(self, m); }

// Reduces the library's answer to exactly -1, 0 or 1, which bn_eql relies on when it compares with
// the number 0.
zt_value bn_cmp_with(zt_value self, zt_value other, int (*cmp)(const BIGNUM *, const BIGNUM *)) {
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *b = GetBNPtr(other, &keep);
  if (!b) return ZT_INT2NUM(-1);  // nil counts as absent: a number is less than it
  const int c = cmp(get_bn(self), b);
  keep = ZT_VALUE_NIL;
  return ZT_INT2NUM(c < 0 ? -1 : c > 0 ? 1 : 0);
}
// Signed comparison, so -5 against 3 gives -1; ucmp below compares magnitudes and gives 1 for the
// same pair.
zt_value bn_cmp(zt_value self, zt_value other) { return bn_cmp_with(self, other, BN_cmp); }
zt_value bn_ucmp(zt_value self, zt_value other) { return bn_cmp_with(self, other, BN_ucmp); }
// nil compares as -1 and is therefore unequal. A value that GetBNPtr cannot convert raises
// TypeError instead of answering false.
zt_value bn_eql(zt_value self, zt_value other) {
  return ZT_BOOL(bn_cmp(self, other) == ZT_INT2NUM(0));
}

zt_value bn_is_zero(zt_value self) { return ZT_BOOL(BN_is_zero(get_bn(self))); }
zt_value bn_is_one(zt_value self) { return ZT_BOOL(BN_is_one(get_bn(self))); }
zt_value bn_is_odd(zt_value self) { return ZT_BOOL(BN_is_odd(get_bn(self))); }

// In-place changes refuse a frozen number.
BIGNUM *get_mutable(zt_value self) {
  zt_check_frozen(self);
  return get_bn(self);
}

// Bits count from 0 at the low end and the number grows as needed: setting bit 3 of zero gives 8.
// A negative index fails in the library and raises.
zt_value bn_set_bit(zt_value self, zt_value bit) {
  const int n = ZT_NUM2INT(bit);
  if (!BN_set_bit(get_mutable(self), n)) ossl_raise(eBNError, nullptr);
  return self;
}
// Unlike set_bit!, this never grows the number: the library reports an error, raised here, when
// the bit lies beyond the words it holds.
zt_value bn_clear_bit(zt_value self, zt_value bit) {
  const int n = ZT_NUM2INT(bit);
  if (!BN_clear_bit(get_mutable(self), n)) ossl_raise(eBNError, nullptr);
  return self;
}
// Keeps only the lowest n bits: 13 (binary 1101) masked to 2 bits becomes 1. The library may
// refuse a number already shorter than n bits, which raises.
zt_value bn_mask_bits(zt_value self, zt_value bit) {
  const int n = ZT_NUM2INT(bit);
  if (!BN_mask_bits(get_mutable(self), n)) ossl_raise(eBNError, nullptr);
  return self;
}
// A bit past the end of the number reads as false, not as an error.
zt_value bn_is_bit_set(zt_value self, zt_value bit) {
  const int n = ZT_NUM2INT(bit);
  return ZT_BOOL(BN_is_bit_set(get_bn(self), n));
}

// Writes the shifted value to a new number, leaving the receiver alone; a negative count fails in
// the library and raises.
template <int (*Shift)(BIGNUM *, const BIGNUM *, int)>
zt_value bn_shift(zt_value self, zt_value bits) {
  const int n = ZT_NUM2INT(bits);
  BnPtr r(new_bn());
  return result(self, r, Shift(r.get(), get_bn(self), n));
}
template <int (*Shift)(BIGNUM *, const BIGNUM *, int)>
zt_value bn_shift_self(zt_value self, zt_value bits) {
  const int n = ZT_NUM2INT(bits);
  BIGNUM *bn = get_mutable(self);
  // The library allows source and destination to be the same number, so no temporary is needed.
  if (!Shift(bn, bn, n)) ossl_raise(eBNError, nullptr);
  return self;
}

// The reverse of bn_initialize, with the same meaning for each radix. Radix 2 writes only the
// magnitude, so the sign is lost; radix 0, 10 and 16 keep it.
zt_value bn_to_s(int argc, const zt_value *argv, zt_value self) {
  zt_value base_v;
  int base = 10;
  if (zt_scan_args(argc, argv, "01", &base_v) == 1) base = ZT_NUM2INT(base_v);
  BIGNUM *bn = get_bn(self);
  switch (base) {
    case 0: {
      // With a null buffer BN_bn2mpi only reports the size, so the string can be made to fit
      // before the second call fills it.
      const int len = BN_bn2mpi(bn, nullptr);
      zt_value str = ossl_str_new(len);
      if (BN_bn2mpi(bn, reinterpret_cast<unsigned char *>(zt_string_ptr(str))) != len)
        ossl_raise(eBNError, nullptr);
      return str;
    }
    case 2: {
      // Zero needs no bytes, so it comes out as an empty string.
      const int len = BN_num_bytes(bn);
      zt_value str = ossl_str_new(len);
      if (BN_bn2bin(bn, reinterpret_cast<unsigned char *>(zt_string_ptr(str))) != len)
        ossl_raise(eBNError, nullptr);
      return str;
    }
    case 10:
    case 16: {
      char *buf = base == 10 ? BN_bn2dec(bn) : BN_bn2hex(bn);
      if (!buf) ossl_raise(eBNError, nullptr);
      return ossl_buf2str(buf, (int)strlen(buf));
    }
    default:
      zt_raise(zt_eArgError, "invalid radix %d", base);
  }
}

// Converts by way of decimal text, so the size of the number is not bound to a machine integer.
zt_value bn_to_i(zt_value self) {
  char *txt = BN_bn2dec(get_bn(self));
  if (!txt) ossl_raise(eBNError, nullptr);
  // Frees the library's text on leaving the scope, after the return value has been computed from
  // it.
  struct Guard {
    char *p;
    ~Guard() { OPENSSL_free(p); }
  } guard{txt};
  return zt_cstr_to_inum(txt, 10, 1);
}

zt_value bn_to_bn(zt_value self) { return self; }

// Returns [other, self converted to the kind of other], so the operation can be retried on like
// operands: decimal text for a string, an integer for an integer, self unchanged for a BN.
zt_value bn_coerce(zt_value self, zt_value other) {
  switch (zt_type(other)) {
    case T_STRING:
      return zt_ary_new3(2, other, bn_to_s(0, nullptr, self));
    case T_FIXNUM:
    case T_BIGNUM:
      return zt_ary_new3(2, other, bn_to_i(self));
    default:
      if (ZT_TEST(zt_obj_is_kind_of(other, cBN))) return zt_ary_new3(2, other, self);
      zt_raise(zt_eTypeError, "Don't know how to coerce");
  }
}

zt_value bn_s_rand_common(int argc, const zt_value *argv, zt_value klass) {
  zt_value bits_v, fill_v, odd_v;
  const int n = zt_scan_args(argc, argv, "12", &bits_v, &fill_v, &odd_v);
  const int bits = ZT_NUM2INT(bits_v);
  // Passed straight to BN_rand: -1 leaves the top bit random, 0 sets it, 1 sets the top two. With
  // the default 0, asking for 8 bits gives a value from 128 to 255.
  const int top = n >= 2 ? ZT_NUM2INT(fill_v) : 0;
  // Only the literal true forces an odd result; other truthy values do not.
  const int bottom = n == 3 && odd_v == ZT_VALUE_TRUE ? 1 : 0;
  BnPtr r(new_bn());
  if (!BN_rand(r.get(), bits, top, bottom)) ossl_raise(eBNError, nullptr);
  return wrap(klass, r.release());
}

// The result lies from 0 up to but not including range. A zero or negative range fails in the
// library and raises.
zt_value bn_s_rand_range(zt_value klass, zt_value range) {
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *b = operand(range, &keep);
  BnPtr r(new_bn());
  if (!BN_rand_range(r.get(), b)) ossl_raise(eBNError, nullptr);
  keep = ZT_VALUE_NIL;
  return wrap(klass, r.release());
}

zt_value bn_s_generate_prime(int argc, const zt_value *argv, zt_value klass) {
  zt_value bits_v, safe_v, add_v, rem_v;
  const int n = zt_scan_args(argc, argv, "13", &bits_v, &safe_v, &add_v, &rem_v);
  const int bits = ZT_NUM2INT(bits_v);
  // Safe primes, where (p - 1) / 2 is prime too, are the default. Only the literal false turns
  // this off; nil does not.
  const int safe = n >= 2 && safe_v == ZT_VALUE_FALSE ? 0 : 1;
  volatile zt_value k1 = ZT_VALUE_NIL, k2 = ZT_VALUE_NIL;
  BIGNUM *add = nullptr, *rem = nullptr;
  if (n >= 3 && !ZT_NIL_P(add_v)) {
    add = operand(add_v, &k1);
    // A remainder is looked at only when add was given, since it constrains the prime modulo add.
    if (n == 4 && !ZT_NIL_P(rem_v)) rem = operand(rem_v, &k2);
  }
  BnPtr r(new_bn());
  if (!BN_generate_prime_ex(r.get(), bits, safe, add, rem, nullptr)) ossl_raise(eBNError, nullptr);
  k1 = ZT_VALUE_NIL;
  k2 = ZT_VALUE_NIL;
  return wrap(klass, r.release());
}

// Maps the library's three-way answer: 1 is probably prime, 0 is composite, and anything else is
// an error and raises.
zt_value prime_answer(int r) {
  if (r == 1) return ZT_VALUE_TRUE;
  if (r == 0) return ZT_VALUE_FALSE;
  ossl_raise(eBNError, nullptr);
}

zt_value bn_is_prime(int argc, const zt_value *argv, zt_value self) {
  zt_value checks_v;
  // Zero lets the library choose the number of rounds from the size of the number; nil from the
  // caller keeps that choice.
  int checks = 0;
  if (zt_scan_args(argc, argv, "01", &checks_v) == 1 && !ZT_NIL_P(checks_v))
    checks = ZT_NUM2INT(checks_v);
  return prime_answer(BN_is_prime_ex(get_bn(self), checks, ossl_bn_ctx, nullptr));
}

zt_value bn_is_prime_fasttest(int argc, const zt_value *argv, zt_value self) {
  zt_value checks_v, trial_v;
  const int n = zt_scan_args(argc, argv, "02", &checks_v, &trial_v);
  int checks = 0;
  if (n >= 1 && !ZT_NIL_P(checks_v)) checks = ZT_NUM2INT(checks_v);
  // Trial division by small primes runs first unless the caller passes the literal false.
  const int trial = n == 2 && trial_v == ZT_VALUE_FALSE ? 0 : 1;
  return prime_answer(
      BN_is_prime_fasttest_ex(get_bn(self), checks, ossl_bn_ctx, trial, nullptr));
}

}  // namespace

// Copies its argument, so the caller keeps ownership of bn. Null gives a new object holding zero.
zt_value ossl_bn_new(const BIGNUM *bn) {
  BIGNUM *copy = bn ? BN_dup(bn) : BN_new();
  if (!copy) ossl_raise(eBNError, nullptr);
  return wrap(cBN, copy);
}

// Returns a borrowed pointer, or null for nil, which operand refuses and bn_cmp_with treats as
// absent. For an integer, the pointer is valid only while the object stored in keep is alive; for
// a BN, keep is left untouched and v itself must stay alive.
BIGNUM *GetBNPtr(zt_value v, volatile zt_value *keep) {
  switch (zt_type(v)) {
    case T_NIL:
      return nullptr;
    case T_FIXNUM:
    case T_BIGNUM: {
      zt_value text = zt_String(v);
      // Starting from null makes BN_dec2bn allocate the number, which wrap then takes over.
      BIGNUM *bn = nullptr;
      if (!BN_dec2bn(&bn, zt_string_value_cstr(&text))) ossl_raise(eBNError, nullptr);
      zt_value obj = wrap(cBN, bn);
      *keep = obj;
      return bn;
    }
    default:
      if (ZT_TEST(zt_obj_is_kind_of(v, cBN))) return get_bn(v);
      zt_raise(zt_eTypeError, "Cannot convert into OpenSSL::BN");
  }
}

// mOSSL and eOSSLError must already be defined, since both classes here hang from them.
void Init_ossl_bn() {
  ossl_bn_ctx = BN_CTX_new();
  if (!ossl_bn_ctx) zt_raise(zt_eRuntimeError, "Cannot init BN_CTX");
  eBNError = zt_define_class_under(mOSSL, "BNError", eOSSLError);
  cBN = zt_define_class_under(mOSSL, "BN", zt_cObject);
  zt_define_alloc_func(cBN, bn_alloc);
  using zolt::method_fn;
  zolt::define_methods(cBN, {
      {"initialize", method_fn(bn_initialize), -1},
      {"initialize_copy", method_fn(bn_copy), 1},
      {"copy", method_fn(bn_copy), 1},
      {"num_bytes", method_fn(bn_num_bytes), 0},
      {"num_bits", method_fn(bn_num_bits), 0},
      {"+", method_fn(bn_plain2<add_op>), 1},
      {"-", method_fn(bn_plain2<sub_op>), 1},
      {"*", method_fn(bn_ctx2<BN_mul>), 1},
      {"sqr", method_fn(bn_sqr), 0},
      {"/", method_fn(bn_div), 1},
      {"%", method_fn(bn_ctx2<mod_op>), 1},
      {"mod_add", method_fn(bn_ctx3<BN_mod_add>), 2},
      {"mod_sub", method_fn(bn_ctx3<BN_mod_sub>), 2},
      {"mod_mul", method_fn(bn_ctx3<BN_mod_mul>), 2},
      {"mod_sqr", method_fn(bn_mod_sqr), 1},
      {"**", method_fn(bn_ctx2<BN_exp>), 1},
      {"mod_exp", method_fn(bn_ctx3<BN_mod_exp>), 2},
      {"gcd", method_fn(bn_ctx2<BN_gcd>), 1},
      {"cmp", method_fn(bn_cmp), 1},
  });
  zt_define_alias(cBN, "<=>", "cmp");
  zt_define_method(cBN, "ucmp", method_fn(bn_ucmp), 1);
  zt_define_method(cBN, "eql?", method_fn(bn_eql), 1);
  zt_define_alias(cBN, "==", "eql?");
  zt_define_alias(cBN, "===", "eql?");
  zolt::define_methods(cBN, {
      {"zero?", method_fn(bn_is_zero), 0},
      {"one?", method_fn(bn_is_one), 0},
      {"odd?", method_fn(bn_is_odd), 0},
  });
  // pseudo_rand is rand: the library has only the strong generator now.
  zolt::define_singleton_methods(cBN, {
      {"rand", method_fn(bn_s_rand_common), -1},
      {"pseudo_rand", method_fn(bn_s_rand_common), -1},
      {"rand_range", method_fn(bn_s_rand_range), 1},
      {"pseudo_rand_range", method_fn(bn_s_rand_range), 1},
      {"generate_prime", method_fn(bn_s_generate_prime), -1},
  });
  zolt::define_methods(cBN, {
      {"prime?", method_fn(bn_is_prime), -1},
      {"set_bit!", method_fn(bn_set_bit), 1},
      {"clear_bit!", method_fn(bn_clear_bit), 1},
      {"bit_set?", method_fn(bn_is_bit_set), 1},
      {"mask_bits!", method_fn(bn_mask_bits), 1},
      {"<<", method_fn(bn_shift<BN_lshift>), 1},
      {">>", method_fn(bn_shift<BN_rshift>), 1},
      {"lshift!", method_fn(bn_shift_self<BN_lshift>), 1},
      {"rshift!", method_fn(bn_shift_self<BN_rshift>), 1},
      {"to_s", method_fn(bn_to_s), -1},
      {"to_i", method_fn(bn_to_i), 0},
  });
  zt_define_alias(cBN, "to_int", "to_i");
  zolt::define_methods(cBN, {
      {"to_bn", method_fn(bn_to_bn), 0},
      {"coerce", method_fn(bn_coerce), 1},
      {"mod_inverse", method_fn(bn_ctx2<mod_inverse_op>), 1},
      {"prime_fasttest?", method_fn(bn_is_prime_fasttest), -1},
  });
}
