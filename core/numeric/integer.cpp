// Integer, with its two concrete classes: Fixnum (immediate) and Bignum (GMP-backed).
#include <cmath>
#include <cstring>

#include "numeric/numeric.h"

extern "C" {
// Implements Integer over two storage forms: fixnums, mostly handled inline, and Bignums, handled
// through GMP. The arithmetic operators try exact integer routines first, then double arithmetic
// for a Float operand, then the coercion calls for other types. GMP results come back through
// from_mpz. Comparisons funnel through int_compare, whose codes 2 and 3 mark NaN and foreign
// operands. init_integer fills the three class variables and registers the methods on Integer
// alone, so Fixnum and Bignum inherit them.
ZT_API zt_value zt_cInteger = 0;
ZT_API zt_value zt_cFixnum = 0;
ZT_API zt_value zt_cBignum = 0;
}

namespace zt {

namespace {

// The flag bit survives the AND only when both words carry it, so one test covers both operands.
bool fix2(zt_value a, zt_value b) { return (a & b & ZT_FIXNUM_FLAG) != 0; }

// The operand as a double when it is a Float; false otherwise.
bool float_operand(zt_value y, double &d) {
  if (!float_p(y)) return false;
  d = zt_float_value(y);
  return true;
}

// Two Integers stay exact whatever their size; a Float operand brings in the rounding of
// int_to_double. int_minus, int_times and int_divide follow the same order of tests.
zt_value int_plus(zt_value x, zt_value y) {
  if (int_p(y)) return int_add(x, y);
  double d;
  if (float_operand(y, d)) return zt_float_new(int_to_double(x) + d);
  return zt_num_coerce_bin(x, y, '+');
}

zt_value int_minus(zt_value x, zt_value y) {
  if (int_p(y)) return int_sub(x, y);
  double d;
  if (float_operand(y, d)) return zt_float_new(int_to_double(x) - d);
  return zt_num_coerce_bin(x, y, '-');
}

zt_value int_times(zt_value x, zt_value y) {
  if (int_p(y)) return int_mul(x, y);
  double d;
  if (float_operand(y, d)) return zt_float_new(int_to_double(x) * d);
  return zt_num_coerce_bin(x, y, '*');
}

zt_value int_divide(zt_value x, zt_value y) {
  if (int_p(y)) return int_div(x, y);
  double d;
  if (float_operand(y, d)) return zt_float_new(int_to_double(x) / d);
  return zt_num_coerce_bin(x, y, '/');
}

zt_value int_idiv(zt_value x, zt_value y) {
  if (int_p(y)) return int_div(x, y);
  double d;
  if (float_operand(y, d)) {
    // The quotient has to become an Integer, so 0.0 raises here, while int_divide returns an
    // infinity or NaN for it. float_divmod rounds down, so 7.div(-2.0) is -4.
    if (d == 0.0) zt_num_zerodiv();
    double div;
    float_divmod(int_to_double(x), d, &div, nullptr);
    return int_from_double(div);
  }
  return zt_num_coerce_bin(x, y, zt_intern("div"));
}

zt_value int_modulo(zt_value x, zt_value y) {
  if (int_p(y)) return int_mod(x, y);
  double d, mod;
  if (float_operand(y, d)) {
    float_divmod(int_to_double(x), d, nullptr, &mod);
    return zt_float_new(mod);
  }
  return zt_num_coerce_bin(x, y, '%');
}

zt_value int_divmod(zt_value x, zt_value y) {
  if (int_p(y)) {
    // Zero is tested before either path, because GMP cannot divide by zero.
    if (y == ZT_INT2FIX(0)) zt_num_zerodiv();
    if (fix2(x, y)) {
      zt_value q = int_div(x, y);
      zt_value r = int_mod(x, y);
      return zt_assoc_new(q, r);
    }
    Mpz a(x), b(y), q, r;
    // One floored division yields both parts: the quotient rounds down and the remainder takes the
    // sign of b, the way -7 and 2 give -4 and 1.
    mpz_fdiv_qr(q, r, a, b);
    zt_value qv = from_mpz(q);
    zt_value rv = from_mpz(r);
    return zt_assoc_new(qv, rv);
  }
  double d, div, mod;
  if (float_operand(y, d)) {
    float_divmod(int_to_double(x), d, &div, &mod);
    zt_value a = int_from_double(div);
    zt_value b = zt_float_new(mod);
    return zt_assoc_new(a, b);
  }
  return zt_num_coerce_bin(x, y, zt_intern("divmod"));
}

zt_value int_remainder(zt_value x, zt_value y) {
  if (int_p(y)) {
    if (y == ZT_INT2FIX(0)) zt_num_zerodiv();
    // C's % keeps the sign of x, so -7 and 2 leave -1 where floored division leaves 1. A fixnum
    // has fewer bits than int64_t, so the one overflowing case, the smallest int64_t by -1, cannot
    // occur.
    if (fix2(x, y)) return ZT_INT2FIX(ZT_FIX2LONG(x) % ZT_FIX2LONG(y));
    Mpz a(x), b(y);
    mpz_tdiv_r(a, a, b);
    return from_mpz(a);
  }
  double d;
  if (float_operand(y, d)) return zt_float_new(std::fmod(int_to_double(x), d));
  return zt_num_coerce_bin(x, y, zt_intern("remainder"));
}

zt_value int_fdiv(zt_value x, zt_value y) {
  if (int_p(y)) {
    // Integer zero does not raise here: the result is an infinity with the sign of x, or NaN when
    // x is 0 too.
    if (y == ZT_INT2FIX(0)) return zt_float_new(int_to_double(x) / 0.0);
    if (fix2(x, y)) {
      int64_t a = ZT_FIX2LONG(x), b = ZT_FIX2LONG(y);
      // Inside ±2^53 both values convert exactly, so only the division rounds. Larger values could
      // be rounded before dividing as well, so they go to ratio_to_double.
      if (a > -(1LL << 53) && a < (1LL << 53) && b > -(1LL << 53) && b < (1LL << 53))
        return zt_float_new((double)a / (double)b);
    }
    Mpz a(x), b(y);
    // Moves the sign to the numerator, so ratio_to_double is given a positive denominator.
    if (mpz_sgn(b) < 0) {
      mpz_neg(a, a);
      mpz_neg(b, b);
    }
    return zt_float_new(ratio_to_double(a, b));
  }
  double d;
  if (float_operand(y, d)) return zt_float_new(int_to_double(x) / d);
  return zt_num_coerce_bin(x, y, zt_intern("fdiv"));
}

// Gives an exact fraction for two Integers: 7.quo(2) is 7/2. An operand that is neither Integer
// nor Float is handled by calling "/" on x as a Rational.
zt_value int_quo(zt_value x, zt_value y) {
  if (int_p(y)) {
    if (y == ZT_INT2FIX(0)) zt_num_zerodiv();
    return rational_new_canon(x, y);
  }
  double d;
  if (float_operand(y, d)) return zt_float_new(int_to_double(x) / d);
  zt_value r = rational_new_canon(x, ZT_INT2FIX(1));
  return zt_funcall(r, '/', 1, y);
}

zt_value int_power(zt_value x, zt_value y) {
  if (int_p(y)) {
    if (int_sign(y) >= 0) return int_pow(x, y);
    // A negative exponent means a reciprocal, as in 2 ** -2 = 1/4, and zero has none.
    if (x == ZT_INT2FIX(0)) zt_num_zerodiv();
    zt_value r = zt_rational_raw(x, ZT_INT2FIX(1));
    return zt_funcall(r, op_id_pow(), 1, y);
  }
  double d;
  if (float_operand(y, d)) {
    double b = int_to_double(x);
    if (b < 0 && d != std::round(d) && zt_cComplex) {
      zt_value c = zt_complex_raw(x, ZT_INT2FIX(0));
      return zt_funcall(c, op_id_pow(), 1, y);
    }
    return zt_float_new(std::pow(b, d));
  }
  return zt_num_coerce_bin(x, y, op_id_pow());
}

// pow(b) or modular pow(b, m); the result of the latter takes the sign of m.
zt_value int_pow_m(int argc, const zt_value *argv, zt_value x) {
  if (argc == 1) return int_power(x, argv[0]);
  if (argc != 2) raise_arity(argc, 1, 2);
  zt_value b = argv[0], m = argv[1];
  if (!int_p(b))
    raise_str(zt_eTypeError, "Integer#pow() 2nd argument not allowed unless a 1st argument is integer");
  if (int_sign(b) < 0)
    raise_str(zt_eRangeError, "Integer#pow() 1st argument cannot be negative when 2nd argument specified");
  if (!int_p(m))
    raise_str(zt_eTypeError, "Integer#pow() 2nd argument not allowed unless all arguments are integers");
  if (m == ZT_INT2FIX(0)) zt_num_zerodiv();
  Mpz xz(x), bz(b), mz(m), r, am;
  mpz_abs(am, mz);
  mpz_powm(r, xz, bz, am);  // 0 ≤ r < |m|
  // Moves a nonzero r into the range of a negative modulus: 2.pow(3, -5) finds 8 mod 5 = 3 and
  // returns -2. Zero stays, since adding m would leave that range.
  if (mpz_sgn(mz) < 0 && mpz_sgn(r) != 0) mpz_add(r, r, mz);
  return from_mpz(r);
}

// Comparison against anything: -1/0/1, 2 for NaN, 3 when y is not Integer or Float.
int int_compare(zt_value x, zt_value y) {
  if (int_p(y)) return int_cmp(x, y);
  double d;
  if (float_operand(y, d)) return int_cmp_double(x, d);
  return 3;
}

zt_value int_cmp_m(zt_value x, zt_value y) {
  int c = int_compare(x, y);
  if (c == 3) return zt_num_coerce_cmp(x, y, op_id_cmp());
  if (c == 2) return ZT_VALUE_NIL;
  return ZT_INT2FIX(c);
}

zt_value int_eq_m(zt_value x, zt_value y) {
  // Equal fixnums are identical words, so no decoding is needed.
  if (fix2(x, y)) return ZT_BOOL(x == y);
  int c = int_compare(x, y);
  if (c == 3) return ZT_BOOL(obj_equal(y, x));
  return ZT_BOOL(c == 0);
}

template <int Op>
zt_value int_rel(zt_value x, zt_value y) {
  // The order must match Op: 0 is <, 1 is <=, 2 is > and 3 is >=. The idents are looked up on the
  // first call of each instantiation and then kept.
  static const zt_ident ids[] = {'<', op_id_le(), '>', op_id_ge()};
  int c;
  if (fix2(x, y)) {
    int64_t a = ZT_FIX2LONG(x), b = ZT_FIX2LONG(y);
    c = a < b ? -1 : a > b;
  } else {
    c = int_compare(x, y);
    if (c == 3) return zt_num_coerce_relop(x, y, ids[Op]);
    if (c == 2) return ZT_VALUE_FALSE;
  }
  switch (Op) {
    case 0: return ZT_BOOL(c < 0);
    case 1: return ZT_BOOL(c <= 0);
    case 2: return ZT_BOOL(c > 0);
    default: return ZT_BOOL(c >= 0);
  }
}

// Refuses a Float even of equal value: 1.eql?(1.0) is false although 1 == 1.0 is true.
zt_value int_eql(zt_value x, zt_value y) { return ZT_BOOL(int_p(y) && int_eq(x, y)); }
zt_value int_hash(zt_value x) { return ZT_INT2FIX((int64_t)(num_hash(x) >> 2)); }

// ---------------------------------------------------------------- bits

zt_value bit_operand(zt_value y) {
  // What zt_to_int returns goes round the loop and is tested like the original operand. A Float is
  // refused instead of being truncated silently.
  while (!int_p(y)) {
    if (float_p(y)) raise_str(zt_eTypeError, "can't convert Float into Integer for bitwise arithmetic");
    y = zt_to_int(y);
  }
  return y;
}

zt_value int_and(zt_value x, zt_value y) {
  y = bit_operand(y);
  // The unused high bits of a fixnum are copies of its sign, so AND, OR and XOR of two fixnums
  // always fit a fixnum again. GMP treats negative numbers as two's complement with endless sign
  // bits, so the mixed and Bignum path follows the same rule.
  if (fix2(x, y)) return ZT_INT2FIX(ZT_FIX2LONG(x) & ZT_FIX2LONG(y));
  Mpz a(x), b(y);
  mpz_and(a, a, b);
  return from_mpz(a);
}

zt_value int_or(zt_value x, zt_value y) {
  y = bit_operand(y);
  if (fix2(x, y)) return ZT_INT2FIX(ZT_FIX2LONG(x) | ZT_FIX2LONG(y));
  Mpz a(x), b(y);
  mpz_ior(a, a, b);
  return from_mpz(a);
}

zt_value int_xor(zt_value x, zt_value y) {
  y = bit_operand(y);
  if (fix2(x, y)) return ZT_INT2FIX(ZT_FIX2LONG(x) ^ ZT_FIX2LONG(y));
  Mpz a(x), b(y);
  mpz_xor(a, a, b);
  return from_mpz(a);
}

zt_value int_comp(zt_value x) {
  if (ZT_FIXNUM_P(x)) return ZT_INT2FIX(~ZT_FIX2LONG(x));
  Mpz a(x);
  mpz_com(a, a);
  return from_mpz(a);
}

// Shifts left by n bits (right when n < 0), floor semantics on the right.
zt_value shift(zt_value x, zt_value count, bool left) {
  count = bit_operand(count);
  // Zero leaves before the width test, so shifting it left by a huge count gives 0 instead of an
  // error. The count is converted first, so a bad type still raises.
  if (x == ZT_INT2FIX(0)) return x;
  bool neg_count = int_sign(count) < 0;
  if (neg_count) left = !left;
  // Counts beyond 2^32 are kept away from GMP. A left shift that wide raises, and a right shift
  // answers with the sign alone, 0 or -1.
  if (!ZT_FIXNUM_P(count) || std::llabs(ZT_FIX2LONG(count)) > (1LL << 32)) {
    if (left) raise_str(zt_eRangeError, "shift width too big");
    return ZT_INT2FIX(int_sign(x) < 0 ? -1 : 0);
  }
  uint64_t n = (uint64_t)std::llabs(ZT_FIX2LONG(count));
  if (ZT_FIXNUM_P(x)) {
    int64_t v = ZT_FIX2LONG(x);
    // C leaves shifts of 64 or more undefined, so from 63 on the sign alone answers. Smaller
    // shifts round down: -5 >> 1 is -3.
    if (!left) return ZT_INT2FIX(n >= 63 ? (v < 0 ? -1 : 0) : v >> n);
    if (n < 62) {
      // The unsigned cast avoids signed overflow, and shifting back shows whether bits were lost:
      // 8 << 61 wraps to 0, which does not return to 8, so GMP takes over. A result that survives
      // must still fit a fixnum.
      int64_t r = (int64_t)((uint64_t)v << n);
      if ((r >> n) == v && ZT_FIXABLE(r)) return ZT_INT2FIX(r);
    }
  }
  Mpz a(x);
  if (left)
    mpz_mul_2exp(a, a, n);
  else
    mpz_fdiv_q_2exp(a, a, n);
  return from_mpz(a);
}

zt_value int_lshift(zt_value x, zt_value y) { return shift(x, y, true); }
zt_value int_rshift(zt_value x, zt_value y) { return shift(x, y, false); }

zt_value int_aref(zt_value x, zt_value idx) {
  idx = bit_operand(idx);
  if (int_sign(idx) < 0) return ZT_INT2FIX(0);
  // Above the stored bits the sign repeats without end, so a Bignum index reads the sign. The
  // fixnum case below does the same from bit 63 on: (-1)[100] is 1.
  if (!ZT_FIXNUM_P(idx)) return ZT_INT2FIX(int_sign(x) < 0 ? 1 : 0);
  int64_t i = ZT_FIX2LONG(idx);
  if (ZT_FIXNUM_P(x)) {
    int64_t v = ZT_FIX2LONG(x);
    if (i >= 63) return ZT_INT2FIX(v < 0 ? 1 : 0);
    return ZT_INT2FIX((v >> i) & 1);
  }
  Mpz a(x);
  return ZT_INT2FIX(mpz_tstbit(a, (mp_bitcnt_t)i));
}

zt_value int_bit_length(zt_value x) {
  if (ZT_FIXNUM_P(x)) {
    int64_t v = ZT_FIX2LONG(x);
    // Negative numbers are measured by their complement: -256 becomes 255 and gives 8.
    if (v < 0) v = ~v;
    // Zero needs its own answer because __builtin_clzll is undefined for 0. The GMP path tests it
    // too, as mpz_sizeinbase returns 1 for zero.
    return ZT_INT2FIX(v == 0 ? 0 : 64 - __builtin_clzll((uint64_t)v));
  }
  Mpz a(x);
  if (mpz_sgn(a) < 0) mpz_com(a, a);
  return ZT_INT2FIX(mpz_sgn(a) == 0 ? 0 : (int64_t)mpz_sizeinbase(a, 2));
}

zt_value int_size(zt_value x) {
  if (ZT_FIXNUM_P(x)) return ZT_INT2FIX(8);
  return ZT_INT2FIX((int64_t)(big_len(x) * sizeof(uint32_t)));
}

// ------------------------------------------------------------ unary, tests

zt_value int_uminus(zt_value x) { return int_neg(x); }
zt_value int_abs(zt_value x) { return int_sign(x) < 0 ? int_neg(x) : x; }
zt_value int_succ(zt_value x) { return int_add(x, ZT_INT2FIX(1)); }
zt_value int_pred(zt_value x) { return int_sub(x, ZT_INT2FIX(1)); }
zt_value int_self(zt_value x) { return x; }
zt_value int_even_p(zt_value x) {
  if (ZT_FIXNUM_P(x)) return ZT_BOOL((ZT_FIX2LONG(x) & 1) == 0);
  // Parity depends on the first digit alone, so no Mpz copy of the whole number is made.
  return ZT_BOOL((big_digits(x)[0] & 1) == 0);
}
zt_value int_odd_p(zt_value x) { return ZT_BOOL(!ZT_TEST(int_even_p(x))); }
// Relies on zero being held as a fixnum and not as a Bignum.
zt_value int_zero_p(zt_value x) { return ZT_BOOL(x == ZT_INT2FIX(0)); }
zt_value int_true(zt_value) { return ZT_VALUE_TRUE; }
zt_value int_to_f(zt_value x) {
  double d = int_to_double(x);
  // Overflow is not an error: the caller gets an infinity after the warning.
  if (std::isinf(d)) zt_warning("Bignum out of Float range");
  return zt_float_new(d);
}

zt_value int_to_s(int argc, const zt_value *argv, zt_value x) {
  if (argc > 1) raise_arity(argc, 0, 1);
  int base = argc == 1 ? (int)zt_num2int(argv[0]) : 10;
  return str_new(int_to_string(x, base), ENCIDX_USASCII);
}

zt_value int_inspect(zt_value x) { return str_new(int_to_string(x, 10), ENCIDX_USASCII); }

zt_value int_coerce(zt_value x, zt_value y) {
  // Two Integers are paired unchanged, so no digits are lost. Otherwise both sides become Floats,
  // with x still in second place.
  if (int_p(y)) return zt_assoc_new(y, x);
  zt_value a = zt_Float(y);
  zt_value b = zt_Float(x);
  return zt_assoc_new(a, b);
}

// Rounding to a negative number of digits; positive digits leave an Integer alone.
zt_value int_round_common(int argc, const zt_value *argv, zt_value x, Round mode) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0) return x;
  int64_t nd = zt_num2int(argv[0]);
  if (nd >= 0) return x;
  // 10**-nd far beyond x: 0 at once, whatever the mode
  double bytes = ZT_FIXNUM_P(x) ? 8.0 : (double)big_len(x) * 4;
  // A power of ten takes about 0.415 bytes per digit, log2(10) / 8. For a fixnum, nd = -19 gives
  // about 7.76 and is computed, while -20 gives about 8.18 and returns 0. This also stops huge
  // digit counts before mpz_ui_pow_ui tries to build the power.
  if (-0.415241 * (double)nd - 0.125 > bytes) return ZT_INT2FIX(0);
  Mpz a(x), p, q;
  mpz_ui_pow_ui(p, 10, (unsigned long)-nd);
  // Rounds the number of whole powers, then scales back: 15.round(-1) turns 15 / 10 into 2 and
  // returns 20, and floor(-1) of -15 returns -20.
  mpz_round_div(q, a, p, mode);
  mpz_mul(q, q, p);
  return from_mpz(q);
}
zt_value int_round(int c, const zt_value *v, zt_value x) { return int_round_common(c, v, x, Round::HalfUp); }
zt_value int_floor(int c, const zt_value *v, zt_value x) { return int_round_common(c, v, x, Round::Floor); }
zt_value int_ceil(int c, const zt_value *v, zt_value x) { return int_round_common(c, v, x, Round::Ceil); }
zt_value int_truncate(int c, const zt_value *v, zt_value x) { return int_round_common(c, v, x, Round::Trunc); }

zt_value int_chr(int argc, const zt_value *argv, zt_value x) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0) {
    if (!ZT_FIXNUM_P(x) || ZT_FIX2LONG(x) < 0 || ZT_FIX2LONG(x) > 0xff) {
      std::string s = int_to_string(x, 10);
      raise_fmt(zt_eRangeError, "%s out of char range", s.c_str());
    }
    char c = (char)ZT_FIX2LONG(x);
    // Bytes from 0x80 up are not ASCII characters, so they are labelled as binary.
    return str_new(std::string_view(&c, 1), (unsigned char)c < 0x80 ? ENCIDX_USASCII : ENCIDX_ASCII8BIT);
  }
  zt_encoding_def *enc = zt_to_encoding(argv[0]);
  if (!ZT_FIXNUM_P(x) || ZT_FIX2LONG(x) < 0 || ZT_FIX2LONG(x) > 0xffffffffLL) {
    std::string s = int_to_string(x, 10);
    raise_fmt(zt_eRangeError, "%s out of char range", s.c_str());
  }
  auto code = (zt_codepoint)ZT_FIX2LONG(x);
  int n = enc->code_to_mbclen(code, enc);
  zt_uchar buf[16];
  // The order of these tests matters: n is held to the size of buf before code_to_mbc writes into
  // it, and n may be zero or negative for a code the encoding rejects.
  if (n <= 0 || n > (int)sizeof buf || enc->code_to_mbc(code, buf, enc) <= 0)
    raise_fmt(zt_eRangeError, "invalid codepoint 0x%X in %s", (unsigned)code, enc->name);
  zt_value s = zt_enc_str_new((const char *)buf, n, enc);
  const zt_uchar *p = buf;
  // Measures the written bytes again as text, so a code whose bytes do not read back as one
  // character of n bytes is refused.
  if (enc->mbc_enc_len(p, p + n, enc) != n)
    raise_fmt(zt_eRangeError, "invalid codepoint 0x%X in %s", (unsigned)code, enc->name);
  return s;
}

zt_value int_gcd_m(zt_value x, zt_value y) {
  // There is no coercion here: even 4.gcd(2.0) raises. int_lcm_m applies the same test.
  if (!int_p(y)) raise_str(zt_eTypeError, "not an integer");
  return int_gcd(x, y);
}

zt_value int_lcm_m(zt_value x, zt_value y) {
  if (!int_p(y)) raise_str(zt_eTypeError, "not an integer");
  Mpz a(x), b(y);
  // The result is never negative, and is 0 when either operand is 0.
  mpz_lcm(a, a, b);
  return from_mpz(a);
}

zt_value int_gcdlcm(zt_value x, zt_value y) {
  zt_value g = int_gcd_m(x, y);
  zt_value l = int_lcm_m(x, y);
  return zt_assoc_new(g, l);
}

// A denominator of 1 is already in lowest terms, so the raw constructor needs no reduction before
// it.
zt_value int_to_r(zt_value x) { return zt_rational_raw(x, ZT_INT2FIX(1)); }
zt_value int_rationalize(int argc, const zt_value *, zt_value x) {
  if (argc > 1) raise_arity(argc, 0, 1);
  return zt_rational_raw(x, ZT_INT2FIX(1));
}
zt_value int_numerator(zt_value x) { return x; }
zt_value int_denominator(zt_value) { return ZT_INT2FIX(1); }

// ---------------------------------------------------------- iteration

zt_value int_times_m(zt_value x) {
  if (!zt_block_given_p()) return zt_enumeratorize(x, ZT_ID_TO_SYM(zt_intern("times")), 0, nullptr);
  if (ZT_FIXNUM_P(x)) {
    struct Count {
      int64_t i, n;
    } st{0, ZT_FIX2LONG(x)};
    // one block for every number, its frame set up once
    yield_block_each(current_block(), [](void *d) -> zt_value {
      auto &s = *static_cast<Count *>(d);
      // Each call hands out the next number, and ZT_VALUE_UNDEF ends the loop, at once when x is
      // zero or negative. st lives in this stack frame, so it may not be used after
      // yield_block_each returns.
      return s.i < s.n ? ZT_INT2FIX(s.i++) : ZT_VALUE_UNDEF;
    }, &st);
    return x;
  }
  // A Bignum limit needs int_add, so that i can grow past the fixnum range. A negative Bignum
  // fails the first test and yields nothing.
  for (zt_value i = ZT_INT2FIX(0); int_cmp(i, x) < 0; i = int_add(i, ZT_INT2FIX(1))) zt_yield(i);
  return x;
}

// Counts from x towards `to` (an Integer, Float or other comparable) by ±1.
zt_value count_to(zt_value x, zt_value to, bool up, const char *name) {
  if (!zt_block_given_p()) return zt_enumeratorize(x, ZT_ID_TO_SYM(zt_intern(name)), 1, &to);
  if (fix2(x, to)) {
    // The counters are int64_t, wider than a fixnum, so the last step past b cannot overflow even
    // at the edge of the fixnum range.
    int64_t a = ZT_FIX2LONG(x), b = ZT_FIX2LONG(to);
    if (up)
      for (int64_t i = a; i <= b; ++i) zt_yield(ZT_INT2FIX(i));
    else
      for (int64_t i = a; i >= b; --i) zt_yield(ZT_INT2FIX(i));
    return x;
  }
  zt_value i = x;
  zt_ident past = up ? '>' : '<';
  zt_value one = ZT_INT2FIX(up ? 1 : -1);
  // The limit is tested before each yield: 1.upto(3.5) yields 1, 2 and 3, then stops at 4. A NaN
  // limit stops before the first yield, and a foreign one is asked through i > to or i < to. An
  // infinite limit ahead of x is never reached, so only the block can end that loop.
  for (;;) {
    int c = int_compare(i, to);
    if (c == 3) {
      if (ZT_TEST(zt_funcall(i, past, 1, to))) break;
    } else if (c == 2 || (up ? c > 0 : c < 0)) {
      break;
    }
    zt_yield(i);
    i = int_add(i, one);
  }
  return x;
}

zt_value int_upto(zt_value x, zt_value to) { return count_to(x, to, true, "upto"); }
zt_value int_downto(zt_value x, zt_value to) { return count_to(x, to, false, "downto"); }

}  // namespace

// Asks native_method_p about "to_s" on Fixnum, with int_to_s as the expected function. The check
// record and ident are static and persist between calls. init_integer must have run first, because
// zt_cFixnum is 0 until then.
bool fixnum_to_s_native() {
  static NativeMethodCheck c;
  static zt_ident id = zt_intern("to_s");
  return native_method_p(c, zt_cFixnum, id, fn(int_to_s));
}

// Needs zt_cNumeric as the parent class and defines Integer first, because Fixnum and Bignum are
// created beneath it. Without an allocator or "new", Integers come from literals and computation
// instead of generic construction.
void init_integer() {
  zt_cInteger = zt_define_class("Integer", zt_cNumeric);
  zt_undef_alloc_func(zt_cInteger);
  zt_undef_method(zt_singleton_class(zt_cInteger), "new");
  zt_cFixnum = zt_define_class("Fixnum", zt_cInteger);
  zt_cBignum = zt_define_class("Bignum", zt_cInteger);
  // Methods listed with -1 receive argc and argv, and their functions check the argument count
  // themselves. Names that share a function, such as "%" and "modulo", are separate entries.
  define_methods(zt_cInteger, {
                                  {"+", fn(int_plus), 1},
                                  {"-", fn(int_minus), 1},
                                  {"*", fn(int_times), 1},
                                  {"/", fn(int_divide), 1},
                                  {"div", fn(int_idiv), 1},
                                  {"%", fn(int_modulo), 1},
                                  {"modulo", fn(int_modulo), 1},
                                  {"divmod", fn(int_divmod), 1},
                                  {"remainder", fn(int_remainder), 1},
                                  {"fdiv", fn(int_fdiv), 1},
                                  {"quo", fn(int_quo), 1},
                                  {"**", fn(int_power), 1},
                                  {"pow", fn(int_pow_m), -1},
                                  {"abs", fn(int_abs), 0},
                                  {"magnitude", fn(int_abs), 0},
                                  {"-@", fn(int_uminus), 0},
                                  {"~", fn(int_comp), 0},
                                  {"&", fn(int_and), 1},
                                  {"|", fn(int_or), 1},
                                  {"^", fn(int_xor), 1},
                                  {"<<", fn(int_lshift), 1},
                                  {">>", fn(int_rshift), 1},
                                  {"[]", fn(int_aref), 1},
                                  {"<=>", fn(int_cmp_m), 1},
                                  {"==", fn(int_eq_m), 1},
                                  {"===", fn(int_eq_m), 1},
                                  {"<", fn(int_rel<0>), 1},
                                  {"<=", fn(int_rel<1>), 1},
                                  {">", fn(int_rel<2>), 1},
                                  {">=", fn(int_rel<3>), 1},
                                  {"eql?", fn(int_eql), 1},
                                  {"hash", fn(int_hash), 0},
                                  {"succ", fn(int_succ), 0},
                                  {"next", fn(int_succ), 0},
                                  {"pred", fn(int_pred), 0},
                                  {"times", fn(int_times_m), 0},
                                  {"upto", fn(int_upto), 1},
                                  {"downto", fn(int_downto), 1},
                                  {"chr", fn(int_chr), -1},
                                  {"ord", fn(int_self), 0},
                                  {"gcd", fn(int_gcd_m), 1},
                                  {"lcm", fn(int_lcm_m), 1},
                                  {"gcdlcm", fn(int_gcdlcm), 1},
                                  {"to_s", fn(int_to_s), -1},
                                  {"inspect", fn(int_inspect), 0},
                                  {"to_i", fn(int_self), 0},
                                  {"to_int", fn(int_self), 0},
                                  {"to_f", fn(int_to_f), 0},
                                  {"to_r", fn(int_to_r), 0},
                                  {"rationalize", fn(int_rationalize), -1},
                                  {"numerator", fn(int_numerator), 0},
                                  {"denominator", fn(int_denominator), 0},
                                  {"round", fn(int_round), -1},
                                  {"floor", fn(int_floor), -1},
                                  {"ceil", fn(int_ceil), -1},
                                  {"truncate", fn(int_truncate), -1},
                                  {"even?", fn(int_even_p), 0},
                                  {"odd?", fn(int_odd_p), 0},
                                  {"zero?", fn(int_zero_p), 0},
                                  {"bit_length", fn(int_bit_length), 0},
                                  {"size", fn(int_size), 0},
                                  {"coerce", fn(int_coerce), 1},
                                  {"integer?", fn(int_true), 0},
                              });
}

}  // namespace zt
