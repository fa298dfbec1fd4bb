// Powers, and the BigMath series for exp and log.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "arbnum.h"

namespace arbnum {

namespace {

// power_by_arbnum calls both functions before they are defined, so they are declared here. The
// unnamed first parameter receives the module, which neither one uses.
zt_value BigMath_s_exp(zt_value, zt_value x, zt_value prec);
zt_value BigMath_s_log(zt_value, zt_value x, zt_value prec);

zt_value new_special(size_t digits, int16_t sign) {
  Num y = VpCreateZtObject(digits, "#0");
  SetSpecial(y, sign);
  return ToValue(y);
}

zt_value new_text(size_t digits, const char *text) { return ToValue(VpCreateZtObject(digits, text)); }

int64_t exponent10(zt_value v) { return VpExponent10(GetVpValue(v, 1)); }
bool zero_value(zt_value v) { return IsZero(GetVpValue(v, 1)); }

// Digits a series term may use: the working digits less the gap between sum and term.
int64_t term_digits(int64_t N, zt_value y, zt_value d) {
  // With N = 26, a sum of exponent 1 and a term of exponent -9 lie 10 places apart, so the term
  // needs only 16 digits. Once the gap reaches N the answer is 0 or less, which ends the callers'
  // loops.
  int64_t gap = exponent10(y) - exponent10(d);
  if (gap < 0) gap = -gap;
  return N - gap;
}

// A Float exponent with an integral value, saturated to the 64-bit range (a plain cast
// turns every out-of-range double into the most negative integer on x86).
zt_value float_to_integer(double d) {
  long long n;
  // 2^63 is exact as a double while INT64_MAX is not, so the bound is tested with >= ahead of the
  // cast.
  if (d >= 9223372036854775808.0)
    n = INT64_MAX;
  else if (d <= -9223372036854775808.0)
    n = INT64_MIN;
  else
    n = (long long)d;
  return zt_ll2inum(n);
}

// Computes x^e as exp(e * log x). The logarithm and the product carry one digit more than asked,
// so that exp does the last rounding to n digits. A negative x raises inside log.
zt_value power_by_arbnum(const Num &x, const Num &e, int64_t n) {
  if (IsZero(e)) return new_text((size_t)n, "#1");
  zt_value log = BigMath_s_log(zt_mBigMath, x.obj, zt_ll2inum(n + 1));
  zt_value prod = Arbnum_mult2(e.obj, log, zt_ll2inum(n + 1));
  return BigMath_s_exp(zt_mBigMath, prod, zt_ll2inum(n));
}

zt_value Arbnum_power(int argc, const zt_value *argv, zt_value self) {
  zt_value vexp, prec;
  zt_scan_args(argc, argv, "11", &vexp, &prec);
  Num x = GetVpValue(self, 1);
  int64_t n = ZT_NIL_P(prec) ? (int64_t)(x->length * BASE_FIG) : zt_num2long_inline(prec);
  if (n < 0) zt_raise(zt_eArgError, "argument must be positive");
  const size_t nd = (size_t)n;
  if (IsNaN(x)) return new_special(nd, ARBN_NAN);

  Num e;
  // Turns an exponent of integral value into an integer, because the parity tests and VpPower work
  // on integers only. Each conversion sets again so that the new value is classified once more. On
  // leaving, either vexp is a Fixnum or Bignum, or e holds the exponent as an Arbnum.
  for (bool again = true; again;) {
    again = false;
    switch (zt_type(vexp)) {
      case T_FIXNUM:
      case T_BIGNUM:
        break;
      case T_FLOAT: {
        double d = zt_float_value(vexp);
        // An infinite Float equals its rounded self too and saturates to a 64-bit limit. NaN
        // differs from itself and takes the other branch.
        if (d == std::round(d)) {
          vexp = float_to_integer(d);
          again = true;
        } else {
          e = GetVpValueWithPrec(vexp, DBLE_FIG, 1);
        }
        break;
      }
      case T_RATIONAL: {
        auto *r = reinterpret_cast<zt_rational_object *>(vexp);
        if (is_zero(vexp)) {
          vexp = ZT_INT2FIX(0);
          again = true;
        } else if (r->den == ZT_INT2FIX(1)) {
          vexp = r->num;
          again = true;
        } else {
          e = GetVpValueWithPrec(vexp, n, 1);
        }
        break;
      }
      case T_DATA:
        if (is_kind_of_Arbnum(vexp)) {
          zt_value zero = ZT_INT2FIX(0);
          // Passing a position, even 0, makes Arbnum_round answer an Arbnum instead of converting
          // the result to an Integer.
          zt_value rounded = Arbnum_round(1, &zero, vexp);
          if (ZT_TEST(zt_funcall(vexp, ids.eq, 1, rounded))) {
            vexp = Arbnum_to_i(vexp);
            again = true;
          } else {
            e = GetVpValue(vexp, 1);
          }
          break;
        }
        [[fallthrough]];
      default:
        zt_raise(zt_eTypeError, "wrong argument type %s (expected scalar Numeric)",
                 zt_obj_classname(vexp));
    }
  }

  if (IsZero(x)) {
    if (is_negative(vexp)) {
      // is_even is false for non-integers as well, so an odd exponent needs both tests. -0 ** -3
      // gives negative infinity, while -0 ** -2 gives positive infinity.
      bool odd = is_integer(vexp) && !is_even(vexp);
      return new_special(nd, IsNegZero(x) && odd ? ARBN_INF_NEG : ARBN_INF_POS);
    }
    if (is_zero(vexp)) return new_text(nd, "1");
    return new_text(nd, "0");
  }
  // This stands before the infinity cases, so an infinite base to the power 0 is 1. A NaN base has
  // already returned and stays NaN.
  if (is_zero(vexp)) return new_text(nd, "1");
  if (is_one(vexp)) return self;
  if (IsInf(x)) {
    if (is_negative(vexp)) {
      if (IsNegInf(x) && !(is_integer(vexp) && is_even(vexp))) return new_text(nd, "-0");
      return new_text(nd, "0");
    }
    if (IsNegInf(x)) {
      // Negative exponents have returned a zero by now, so only a positive fractional exponent
      // raises here.
      if (!is_integer(vexp))
        zt_raise(zt_eMathDomainError, "a non-integral exponent for a negative base");
      return new_special(nd, is_even(vexp) ? ARBN_INF_POS : ARBN_INF_NEG);
    }
    return new_special(nd, ARBN_INF_POS);
  }
  if (e) return power_by_arbnum(x, e, n);

  // A Bignum exponent is not multiplied out: unless |x| is 1, the result is taken as infinity or
  // zero. For an exponent of -(10**30), a base of 2 gives 0 and a base of 0.5 gives infinity. The
  // sign is negative only for a negative base with an odd exponent.
  if (zt_type(vexp) == T_BIGNUM) {
    zt_value abs = Arbnum_abs(self);
    const bool neg = x->sign < 0 && !is_even(vexp);
    const bool negexp = is_negative(vexp);
    if (is_one(abs)) return new_text(nd, neg ? "-1" : "1");
    bool big;
    if (ZT_TEST(Arbnum_lt(abs, ZT_INT2FIX(1))))
      big = negexp;
    else
      big = !negexp;
    if (big) return new_special(nd, neg ? ARBN_INF_NEG : ARBN_INF_POS);
    return new_text(nd, neg ? "-0" : "0");
  }

  long ie = zt_fix2int(vexp);
  size_t ma = (size_t)(ie < 0 ? -ie : ie);
  // Only a Fixnum exponent gets this far. A base of 2 words with exponent 3 asks for 2 * 10 * 4 =
  // 80 digits, and the saturating products keep a huge exponent from wrapping to a small size.
  Num y = VpCreateZtObject(sat_mul(sat_mul(x->length, BASE_FIG + 1), ma + 1), "0");
  VpPower(y, x, ie);
  return ToValue(y);
}

zt_value Arbnum_power_op(zt_value self, zt_value exp) { return Arbnum_power(1, &exp, self); }

// Sums the series of a^i / i! for a = |x| and answers the reciprocal when x is negative. This way
// the terms share one sign and no digits are lost to cancellation.
zt_value BigMath_s_exp(zt_value, zt_value x, zt_value prec) {
  int64_t n = zt_num2long_inline(prec);
  if (n <= 0) zt_raise(zt_eArgError, "Zero or negative precision for exp");
  Num vx;
  bool infinite = false, nan = false;
  int inf_sign = 1;
  switch (zt_type(x)) {
    case T_DATA:
      if (is_kind_of_Arbnum(x)) {
        vx = GetVpValue(x, 1);
        infinite = IsInf(vx);
        inf_sign = IsNegInf(vx) ? -1 : 1;
        nan = IsNaN(vx);
      }
      break;
    case T_FIXNUM:
    case T_BIGNUM:
      vx = GetVpValue(x, 0);
      break;
    case T_FLOAT: {
      double d = zt_float_value(x);
      if (std::isinf(d)) {
        infinite = true;
        inf_sign = d < 0 ? -1 : 1;
      } else if (std::isnan(d)) {
        nan = true;
      } else {
        vx = GetVpValueWithPrec(x, DBLE_FIG, 0);
      }
      break;
    }
    case T_RATIONAL:
      vx = GetVpValueWithPrec(x, n, 0);
      break;
    default:
      break;
  }
  if (infinite) {
    if (inf_sign < 0) return ToValue(GetVpValueWithPrec(ZT_INT2FIX(0), n, 1));
    return new_special((size_t)n, ARBN_INF_POS);
  }
  if (nan) return new_special((size_t)n, ARBN_NAN);
  if (!vx) cannot_be_coerced_into_Arbnum(zt_eArgError, x);

  const bool negative = SignOf(vx) < 0;
  zt_value a = x;
  if (negative) {
    if (is_kind_of_Arbnum(x)) {
      // The sign is changed on a copy, because vx may be the caller's own record. The record that
      // VpCopy returns is hung on the new object and given its owner, so that object and record
      // refer to each other.
      Num c(VpNewZtClass(1, "0", zt_cArbnum));
      VpNumber *copy = VpCopy(c.p, vx);
      ZT_DATA_PTR(c.obj) = copy;
      copy->owner = c.obj;
      if (copy->sign < 0) copy->sign = (int16_t)-copy->sign;
      a = c.obj;
    } else {
      a = zt_funcall(x, ZT_ID_UMINUS, 0);
    }
  }
  const int64_t N = n + DBLE_FIG;
  const zt_value vN = zt_ll2inum(N);
  zt_value one = new_text(1, "1");
  zt_value t = one, f = one, y = one, d = one;
  // t holds a^i, f holds i! and d their quotient. For x = 1 the sum runs 1, 2, 2.5, 2.666... until
  // a term is zero or lies N digits below the sum.
  for (int64_t i = 1; !zero_value(d); ++i) {
    int64_t m = term_digits(N, y, d);
    if (m <= 0) break;
    if (m < DBLE_FIG) m = DBLE_FIG;
    t = Arbnum_mult2(t, a, vN);
    f = Arbnum_mult(f, zt_ll2inum(i));
    d = Arbnum_div2_n(t, f, zt_ll2inum(m));
    y = Arbnum_add(y, d);
  }
  if (negative) return Arbnum_div2_n(one, y, prec);
  // The position counts from the decimal point, so the sum's exponent is subtracted to keep n
  // significant digits.
  zt_value pos = zt_ll2inum(n - exponent10(y));
  return Arbnum_round(1, &pos, y);
}

// Scales x by a power of ten where needed, sums a series in (x - 1) / (x + 1), and adds the
// logarithm of the scale back. The sum is returned without a final rounding to n digits.
zt_value BigMath_s_log(zt_value, zt_value x, zt_value prec) {
  if (!is_integer(prec)) zt_raise(zt_eArgError, "precision must be an Integer");
  int64_t n = zt_num2long_inline(prec);
  if (n <= 0) zt_raise(zt_eArgError, "Zero or negative precision for log");
  Num vx;
  bool zero = false, negative = false, infinite = false, nan = false;
  switch (zt_type(x)) {
    case T_DATA:
      if (is_kind_of_Arbnum(x)) {
        vx = GetVpValue(x, 1);
        zero = IsZero(vx);
        negative = SignOf(vx) < 0;
        infinite = IsInf(vx);
        nan = IsNaN(vx);
      }
      break;
    case T_FIXNUM:
      zero = ZT_FIX2LONG(x) == 0;
      negative = ZT_FIX2LONG(x) < 0;
      if (!zero && !negative) vx = GetVpValue(x, 0);
      break;
    case T_BIGNUM:
      zero = bigzero_p(x);
      negative = !(ZT_HEADER(x)->flags & ZT_BIGNUM_SIGN_FLAG);
      if (!zero && !negative) vx = GetVpValue(x, 0);
      break;
    case T_FLOAT: {
      double d = zt_float_value(x);
      zero = d == 0.0;
      negative = d < 0.0;
      infinite = std::isinf(d);
      nan = std::isnan(d);
      if (!zero && !negative && !infinite && !nan) vx = GetVpValueWithPrec(x, DBLE_FIG, 1);
      break;
    }
    case T_RATIONAL:
      zero = reinterpret_cast<zt_rational_object *>(x)->num == ZT_INT2FIX(0);
      negative = ZT_TEST(zt_funcall(x, '<', 1, ZT_INT2FIX(0)));
      if (!zero && !negative) vx = GetVpValueWithPrec(x, n, 1);
      break;
    case T_COMPLEX:
      zt_raise(zt_eMathDomainError, "Complex argument for BigMath.log");
    default:
      break;
  }
  if (infinite && !negative) return new_special((size_t)n, ARBN_INF_POS);
  // SignOf answers -1 for NaN, whose sign code is 0, so NaN must leave before the test for
  // negative arguments. Negative infinity falls through to that test and raises.
  if (nan) return new_special((size_t)n, ARBN_NAN);
  if (zero || negative) zt_raise(zt_eMathDomainError, "Zero or negative argument for log");
  if (!vx) cannot_be_coerced_into_Arbnum(zt_eArgError, x);

  zt_value vxv = vx.obj;
  zt_value one = new_text(1, "1");
  zt_value two = new_text(1, "2");
  const int64_t N = n + DBLE_FIG;
  const zt_value vN = zt_ll2inum(N);
  int64_t k = VpExponent10(vx);
  // The series converges slowly far from 1, so x is first multiplied by 10^-k. With k = 5 the
  // factor is 1E-5, and 5 * log 10 is added at the end.
  if (k < 0 || k >= 3) {
    char buf[32];  // any 64-bit exponent fits
    zolt_snprintf(buf, sizeof buf, "1E%lld", (long long)-k);
    zt_value scale = new_text(1, buf);
    vxv = Arbnum_mult2(vxv, scale, vN);
  } else {
    k = 0;
  }
  // Uses log v = 2 * (w + w^3/3 + w^5/5 + ...) with w = (v - 1) / (v + 1). For v = 3, w is 0.5 and
  // three terms give 2 * 0.5479 = 1.0958. For v = 1, w is 0 and the loop never starts.
  zt_value w = Arbnum_div2_n(Arbnum_sub(vxv, one), Arbnum_add(vxv, one), vN);
  zt_value w2 = Arbnum_mult2(w, w, vN);
  zt_value y = w, d = w, t = w;
  for (int64_t i = 1; !zero_value(d);) {
    int64_t m = term_digits(N, y, d);
    if (m <= 0) break;
    if (m < DBLE_FIG) m = DBLE_FIG;
    t = Arbnum_mult2(w2, t, vN);
    i += 2;
    d = Arbnum_div2_n(t, zt_ll2inum(i), zt_ll2inum(m));
    y = Arbnum_add(y, d);
  }
  y = Arbnum_mult(y, two);
  if (k != 0) {
    Num vk = GetVpValue(zt_ll2inum(k), 1);
    // The exponent of 10 lies within the unscaled range, so this call does not recurse again.
    zt_value log10 = BigMath_s_log(zt_mBigMath, ZT_INT2FIX(10), prec);
    y = Arbnum_add(y, Arbnum_mult(log10, vk.obj));
  }
  return y;
}

}  // namespace

void setup_power(zt_value klass) {
  zolt::define_methods(klass, {
      {"power", zolt::method_fn(Arbnum_power), -1},
      {"**", zolt::method_fn(Arbnum_power_op), 1},
  });
}

void setup_bigmath(zt_value module) {
  zolt::define_module_functions(module, {
      {"exp", zolt::method_fn(BigMath_s_exp), 2},
      {"log", zolt::method_fn(BigMath_s_log), 2},
  });
}

}  // namespace arbnum
