// Float: immediate and heap floats, shortest printing, exact rounding.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "numeric/numeric.h"

extern "C" {
// Implements Float arithmetic, comparison, rounding and printing on C doubles. The arithmetic
// operators pass the right operand through operand(), compute in double, and hand whatever it
// rejects to the coercion calls. Printing and rounding to a positive number of digits both start
// from float_shortest, so a value is rounded as the decimal it prints as. Rounding to zero or
// fewer digits gives an Integer, using GMP when the count is negative. init_float has to run
// before a heap float is built, because new objects take their class from zt_cFloat.
ZT_API zt_value zt_cFloat = 0;

// Copies the double bit for bit, so the sign of zero and NaN bits survive; the object is frozen
// from creation.
ZT_API zt_value zt_float_new_in_heap(double d) {
  zt_value f = zt::new_object(zt_cFloat, T_FLOAT | ZT_FLAG_FROZEN);
  memcpy(&ZT_SLOT(f)->payload[0], &d, sizeof d);
  return f;
}
}

namespace zt {

zt_value float_new_heap(double d) { return zt_float_new_in_heap(d); }

void float_shortest(double d, std::string &digits, int &decpt) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view s(buf, (size_t)(res.ptr - buf));
  size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  decpt = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
}

std::string float_to_s(double d) {
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  if (std::isnan(d)) return "NaN";
  // signbit is used instead of d < 0 so that negative zero prints as "-0.0".
  std::string out = std::signbit(d) ? "-" : "";
  if (d == 0.0) return out + "0.0";
  std::string dg;
  int decpt;
  float_shortest(d, dg, decpt);
  int digs = (int)dg.size();
  // Plain notation holds while at most 16 digits stand before the point: 1e15 has decpt 16 and
  // prints "1000000000000000.0", but 1e16 has decpt 17 and takes the exponent form.
  if (decpt > 0 && decpt <= DBL_DIG + 1) {
    if (digs <= decpt) {
      out += dg;
      out.append((size_t)(decpt - digs), '0');
      out += ".0";
    } else {
      out.append(dg, 0, (size_t)decpt);
      out += '.';
      out.append(dg, (size_t)decpt);
    }
    return out;
  }
  // Up to three zeros may follow the point: 0.0001 has decpt -3 and stays plain, 0.00001 has decpt
  // -4 and prints "1.0e-05".
  if (decpt <= 0 && decpt > -4) {
    out += "0.";
    out.append((size_t)-decpt, '0');
    out += dg;
    return out;
  }
  out += dg[0];
  out += '.';
  out += digs > 1 ? dg.substr(1) : "0";
  char ebuf[16];
  snprintf(ebuf, sizeof ebuf, "e%+03d", decpt - 1);
  out += ebuf;
  return out;
}

// Floored division, where a nonzero remainder takes the sign of y. Either output pointer may be
// null. A NaN divisor makes both results NaN, while a zero divisor raises.
void float_divmod(double x, double y, double *divp, double *modp) {
  if (std::isnan(y)) {
    if (divp) *divp = y;
    if (modp) *modp = y;
    return;
  }
  if (y == 0.0) zt_num_zerodiv();
  double mod;
  if (x == 0.0 || (std::isinf(y) && !std::isinf(x)))
    mod = x;
  else
    mod = std::fmod(x, y);
  double div;
  // fmod of an infinite x is NaN, which would spoil the quotient too, so the infinity is passed on
  // directly.
  if (std::isinf(x) && !std::isinf(y))
    div = x;
  else
    div = std::round((x - mod) / y);
  // fmod truncates, so opposite signs need one step down: -7 and 2 give mod -1 and div -3,
  // corrected to 1 and -4.
  if (y * mod < 0) {
    mod += y;
    div -= 1.0;
  }
  if (divp) *divp = div;
  if (modp) *modp = mod;
}

// Stores n / d in q, rounded by mode. d must be nonzero, and q must not be the same variable as n
// or d, because HalfUp reads both again after q is written.
void mpz_round_div(mpz_ptr q, mpz_srcptr n, mpz_srcptr d, Round mode) {
  switch (mode) {
    case Round::Floor: mpz_fdiv_q(q, n, d); return;
    case Round::Ceil: mpz_cdiv_q(q, n, d); return;
    case Round::Trunc: mpz_tdiv_q(q, n, d); return;
    case Round::HalfUp: {
      Mpz r;
      mpz_tdiv_qr(q, r, n, d);
      mpz_mul_2exp(r, r, 1);
      // Comparing 2|r| with |d| detects a half or more without fractions: -25 / 10 truncates to -2
      // with remainder -5, and 10 >= 10 moves it to -3. The direction comes from n and d because q
      // may be 0 and carry no sign, as with -5 / 10, which gives -1.
      if (mpz_cmpabs(r, d) >= 0) {
        if ((mpz_sgn(n) < 0) != (mpz_sgn(d) < 0))
          mpz_sub_ui(q, q, 1);
        else
          mpz_add_ui(q, q, 1);
      }
      return;
    }
  }
}

namespace {

// x = num / den exactly, den a power of two.
void exact_ratio(double x, mpz_ptr num, mpz_ptr den) {
  int e;
  double m = std::frexp(x, &e);  // x = m · 2^e, 0.5 ≤ |m| < 1
  // A double has at most 53 significant bits, so this scaling gives a whole number and loses
  // nothing. For 0.5, num is 2^52 and e becomes -53, so den is 2^53; the pair is not reduced.
  mpz_set_d(num, std::ldexp(m, 53));
  e -= 53;
  mpz_set_ui(den, 1);
  if (e >= 0)
    mpz_mul_2exp(num, num, (unsigned long)e);
  else
    mpz_mul_2exp(den, den, (unsigned long)-e);
}

// Rounds x at 10^-ndigits (ndigits > 0) as the decimal it prints as: 2.675 reads back as
// "2.675", so 2.675.round(2) is 2.68 and 0.3.floor(1) is 0.3. The answer is the double
// nearest the rounded decimal.
double round_decimal(double x, long ndigits, Round mode) {
  std::string dg;
  int decpt;
  float_shortest(x, dg, decpt);
  bool negative = std::signbit(x);
  long keep = (long)decpt + ndigits;  // digits before the cut
  if (keep >= (long)dg.size()) return x;
  std::string kept = keep > 0 ? dg.substr(0, (size_t)keep) : "";
  bool dropped_nonzero = true;  // shortest digits never end in 0
  bool up = false;
  switch (mode) {
    // For 2.675 and two digits, keep is 3 and the next digit, 5, rounds up. With keep below 0 the
    // value is under a tenth of the last place, so it cannot reach a half and dg must not be
    // indexed.
    case Round::HalfUp: up = keep >= 0 && dg[(size_t)keep] >= '5'; break;
    case Round::Floor: up = negative && dropped_nonzero; break;
    case Round::Ceil: up = !negative && dropped_nonzero; break;
    case Round::Trunc: break;
  }
  long exp10 = -ndigits;  // value = kept × 10^exp10
  if (up) {
    // Rounding up from no digits leaves one unit in the last place: 0.001.ceil(1) has keep -1 and
    // becomes 1e-1.
    if (kept.empty()) {
      kept = "1";
    } else {
      // Carries through trailing nines: 9.99.round(1) turns "99" into "00" and then "100", which
      // with e-1 reads as 10.0.
      size_t i = kept.size();
      while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
      if (i == 0)
        kept.insert(kept.begin(), '1');
      else
        ++kept[i - 1];
    }
  }
  if (kept.empty()) return negative ? -0.0 : 0.0;
  std::string text = (negative ? "-" : "") + kept + "e" + std::to_string(exp10);
  double r = std::strtod(text.c_str(), nullptr);
  return r;
}

// Positive ndigits gives a Float, otherwise the result is an Integer. That is why infinities and
// NaN pass through in the first case and raise in the second.
zt_value float_round_to(double x, long ndigits, Round mode) {
  if (ndigits > 0) {
    if (std::isinf(x) || std::isnan(x) || x == 0.0) return zt_float_new(x);
    return zt_float_new(round_decimal(x, ndigits, mode));
  }
  if (std::isinf(x) || std::isnan(x)) int_from_double(x);  // raises FloatDomainError
  if (ndigits == 0) {
    double r;
    switch (mode) {
      case Round::Floor: r = std::floor(x); break;
      case Round::Ceil: r = std::ceil(x); break;
      case Round::Trunc: r = std::trunc(x); break;
      default: r = std::round(x); break;  // half away from zero, exact
    }
    return int_from_double(r);
  }
  {
    // far more digits than the integer part holds: 0 at once, in every mode, as Integer does
    int e = 0;
    std::frexp(x, &e);
    double bytes = e <= 63 ? 8.0 : e / 8.0 + 1;
    // A power of ten takes about 0.415 bytes per digit, log2(10) / 8, so its size is compared with
    // that of x. For 5.0 and -20 that is about 8.18 against 8, giving 0. This also keeps the exact
    // path from building an enormous power.
    if (-0.415241 * (double)ndigits - 0.125 > bytes) return ZT_INT2FIX(0);
  }
  Mpz num, den, p, q;
  // The power of ten goes into the denominator so that one division rounds the exact value:
  // 25.0.round(-1) divides 25 by 10, gets 3 and scales back to 30.
  exact_ratio(x, num, den);
  mpz_ui_pow_ui(p, 10, (unsigned long)-ndigits);
  mpz_mul(den, den, p);
  mpz_round_div(q, num, den, mode);
  mpz_mul(q, q, p);
  return from_mpz(q);
}

long ndigits_arg(int argc, const zt_value *argv) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0) return 0;
  return (long)zt_num2int(argv[0]);
}

double fv(zt_value v) { return zt_float_value(v); }

// Converts a numeric operand for float arithmetic; false when it is not one of ours.
bool operand(zt_value y, double &out) {
  if (ZT_FIXNUM_P(y)) {
    out = (double)ZT_FIX2LONG(y);
    return true;
  }
  switch (zt_type(y)) {
    case T_FLOAT: out = fv(y); return true;
    case T_BIGNUM: out = int_to_double(y); return true;
    case T_RATIONAL: out = num_to_double(y); return true;
    default: return false;
  }
}

zt_value flo_plus(zt_value x, zt_value y) {
  double d;
  if (operand(y, d)) return zt_float_new(fv(x) + d);
  return zt_num_coerce_bin(x, y, '+');
}
zt_value flo_minus(zt_value x, zt_value y) {
  double d;
  if (operand(y, d)) return zt_float_new(fv(x) - d);
  return zt_num_coerce_bin(x, y, '-');
}
zt_value flo_mul(zt_value x, zt_value y) {
  double d;
  if (operand(y, d)) return zt_float_new(fv(x) * d);
  return zt_num_coerce_bin(x, y, '*');
}
// There is no zero check: division by zero gives an infinity or NaN, whereas flo_mod and
// flo_divmod raise through float_divmod.
zt_value flo_div(zt_value x, zt_value y) {
  double d;
  if (operand(y, d)) return zt_float_new(fv(x) / d);
  return zt_num_coerce_bin(x, y, '/');
}
// Sends "/" as a method call instead of calling flo_div, so quo and fdiv follow whatever "/" is
// defined as.
zt_value flo_quo(zt_value x, zt_value y) { return zt_funcall(x, '/', 1, y); }

zt_value flo_mod(zt_value x, zt_value y) {
  double d, mod;
  if (!operand(y, d)) return zt_num_coerce_bin(x, y, '%');
  float_divmod(fv(x), d, nullptr, &mod);
  return zt_float_new(mod);
}

zt_value flo_divmod(zt_value x, zt_value y) {
  double d, div, mod;
  if (!operand(y, d)) return zt_num_coerce_bin(x, y, zt_intern("divmod"));
  float_divmod(fv(x), d, &div, &mod);
  // An infinite or NaN quotient has no Integer form and raises here, before the pair is built.
  zt_value a = int_from_double(div);
  zt_value b = zt_float_new(mod);
  return zt_assoc_new(a, b);
}

zt_value flo_pow(zt_value x, zt_value y) {
  double d;
  if (!operand(y, d)) return zt_num_coerce_bin(x, y, op_id_pow());
  double b = fv(x);
  // std::pow returns NaN for a finite negative base with a fractional exponent, so (-8.0) ** 0.5
  // goes to Complex when that class is set.
  if (b < 0 && d != std::round(d) && zt_cComplex) {
    zt_value c = zt_complex_raw(x, ZT_INT2FIX(0));
    return zt_funcall(c, op_id_pow(), 1, y);
  }
  return zt_float_new(std::pow(b, d));
}

// -1, 0, 1, or 2 when unordered; 3 when y is not a number of ours.
int flo_compare(zt_value x, zt_value y) {
  double a = fv(x);
  // Integers skip operand(), whose conversion would make 2**53 + 1 equal to 2.0**53.
  // int_cmp_double takes the operands the other way round, hence the negation. NaN is ruled out
  // first, since its code 2 would otherwise turn into -2.
  if (int_p(y)) {
    if (std::isnan(a)) return 2;
    int c = int_cmp_double(y, a);
    return -c;
  }
  double b;
  if (!operand(y, b)) return 3;
  if (std::isnan(a) || std::isnan(b)) return 2;
  return a < b ? -1 : a > b;
}

zt_value flo_cmp(zt_value x, zt_value y) {
  int c = flo_compare(x, y);
  if (c == 3) {
    double a = fv(x);
    // Infinity compares with anything that has an order against 0.
    if (std::isinf(a) && zt_respond_to(y, zt_intern("infinite?"))) {
      zt_value inf = zt_funcall(y, zt_intern("infinite?"), 0);
      if (ZT_TEST(inf)) {
        // Two infinities of the same sign compare as 0. A truthy answer that is not a fixnum
        // counts as sign 0, leaving the sign of a to decide.
        int s = ZT_FIXNUM_P(inf) ? (int)ZT_FIX2LONG(inf) : 0;
        return ZT_INT2FIX(a > 0 ? (s > 0 ? 0 : 1) : (s < 0 ? 0 : -1));
      }
      return ZT_INT2FIX(a > 0 ? 1 : -1);
    }
    return zt_num_coerce_cmp(x, y, op_id_cmp());
  }
  if (c == 2) return ZT_VALUE_NIL;
  return ZT_INT2FIX(c);
}

zt_value flo_eq(zt_value x, zt_value y) {
  int c = flo_compare(x, y);
  if (c == 3) return ZT_BOOL(obj_equal(y, x));
  return ZT_BOOL(c == 0);
}

template <int Op>
zt_value flo_rel(zt_value x, zt_value y) {
  int c = flo_compare(x, y);
  // The order must match Op: 0 is <, 1 is <=, 2 is > and 3 is >=.
  zt_ident ids[] = {'<', op_id_le(), '>', op_id_ge()};
  if (c == 3) return zt_num_coerce_relop(x, y, ids[Op]);
  if (c == 2) return ZT_VALUE_FALSE;
  switch (Op) {
    case 0: return ZT_BOOL(c < 0);
    case 1: return ZT_BOOL(c <= 0);
    case 2: return ZT_BOOL(c > 0);
    default: return ZT_BOOL(c >= 0);
  }
}

// Requires a Float on both sides: 1.0.eql?(1) is false although 1.0 == 1 is true.
zt_value flo_eql(zt_value x, zt_value y) {
  return ZT_BOOL(float_p(y) && fv(x) == fv(y));
}

zt_value flo_hash(zt_value x) { return ZT_INT2FIX((int64_t)(num_hash(x) >> 2)); }

zt_value flo_to_s(zt_value x) { return str_new(float_to_s(fv(x)), ENCIDX_USASCII); }

zt_value flo_to_i(zt_value x) { return int_from_double(fv(x)); }
zt_value flo_to_f(zt_value x) { return x; }

zt_value flo_floor(int argc, const zt_value *argv, zt_value x) {
  return float_round_to(fv(x), ndigits_arg(argc, argv), Round::Floor);
}
zt_value flo_ceil(int argc, const zt_value *argv, zt_value x) {
  return float_round_to(fv(x), ndigits_arg(argc, argv), Round::Ceil);
}
zt_value flo_truncate(int argc, const zt_value *argv, zt_value x) {
  return float_round_to(fv(x), ndigits_arg(argc, argv), Round::Trunc);
}
zt_value flo_round(int argc, const zt_value *argv, zt_value x) {
  return float_round_to(fv(x), ndigits_arg(argc, argv), Round::HalfUp);
}

zt_value flo_nan_p(zt_value x) { return ZT_BOOL(std::isnan(fv(x))); }
zt_value flo_infinite_p(zt_value x) {
  double d = fv(x);
  if (std::isinf(d)) return ZT_INT2FIX(d < 0 ? -1 : 1);
  return ZT_VALUE_NIL;
}
zt_value flo_finite_p(zt_value x) { return ZT_BOOL(std::isfinite(fv(x))); }
zt_value flo_abs(zt_value x) { return zt_float_new(std::fabs(fv(x))); }
zt_value flo_uminus(zt_value x) { return zt_float_new(-fv(x)); }
zt_value flo_zero_p(zt_value x) { return ZT_BOOL(fv(x) == 0.0); }

zt_value flo_coerce(zt_value x, zt_value y) {
  zt_value a = zt_Float(y);
  return zt_assoc_new(a, x);
}

zt_value flo_to_r(zt_value x) {
  double d = fv(x);
  // int_from_double is called just for the error it raises, as these values have no ratio.
  if (std::isnan(d) || std::isinf(d)) int_from_double(d);
  return rational_from_double(d);
}

// The simplest rational within the float's rounding interval (or within |arg| of it).
zt_value flo_rationalize(int argc, const zt_value *argv, zt_value x) {
  if (argc > 1) raise_arity(argc, 0, 1);
  double d = fv(x);
  if (std::isnan(d) || std::isinf(d)) int_from_double(d);
  Mpq a, b;
  if (argc == 1) {
    Mpq e, r;
    if (!to_mpq(argv[0], e)) raise_type_conversion(argv[0], "Rational");
    // The tolerance counts by size, which keeps a at or below b. For 3.14 and 1/100 the interval
    // is [3.13, 3.15], whose simplest fraction is 22/7.
    mpq_abs(e, e);
    mpq_set_d(r, d);
    mpq_sub(a, r, e);
    mpq_add(b, r, e);
  } else {
    if (d == 0.0) return rational_new_canon(ZT_INT2FIX(0), ZT_INT2FIX(1));
    // d = m·2^e; the interval [(2m-1)·2^(e-1), (2m+1)·2^(e-1)] reads back as d.
    int e;
    double m = std::frexp(d, &e);
    Mpz mm, lo, hi;
    mpz_set_d(mm, std::ldexp(m, 53));
    e -= 53;
    // Doubling m makes half a unit in the last place equal to 1, so lo and hi are whole numbers.
    // For 3.0 the bounds come out as 3 ± 2^-52.
    mpz_mul_2exp(mm, mm, 1);
    mpz_sub_ui(lo, mm, 1);
    mpz_add_ui(hi, mm, 1);
    mpq_set_z(a, lo);
    mpq_set_z(b, hi);
    if (e - 1 >= 0) {
      mpq_mul_2exp(a, a, (unsigned long)(e - 1));
      mpq_mul_2exp(b, b, (unsigned long)(e - 1));
    } else {
      mpq_div_2exp(a, a, (unsigned long)(1 - e));
      mpq_div_2exp(b, b, (unsigned long)(1 - e));
    }
  }
  // A tolerance of zero leaves a single point, so the exact value is returned without a search.
  if (mpq_equal(a, b)) return rational_from_mpq(a);
  if (mpq_cmp(a, b) > 0) mpq_swap(a, b);
  Mpq r;
  simplest_between(r, a, b);
  return rational_from_mpq(r);
}

// An infinity or NaN counts as itself over a denominator of 1, so neither this nor flo_denominator
// raises as to_r does.
zt_value flo_numerator(zt_value x) {
  double d = fv(x);
  if (std::isnan(d) || std::isinf(d)) return x;
  return zt_funcall(flo_to_r(x), zt_intern("numerator"), 0);
}
zt_value flo_denominator(zt_value x) {
  double d = fv(x);
  if (std::isnan(d) || std::isinf(d)) return ZT_INT2FIX(1);
  return zt_funcall(flo_to_r(x), zt_intern("denominator"), 0);
}

}  // namespace

// Needs zt_cNumeric as the parent class, and sets zt_cFloat before the float constants below are
// created. Removing the allocator and "new" leaves no generic way to make an empty Float. Methods
// listed with -1 receive argc and argv and check the argument count themselves.
void init_float() {
  zt_cFloat = zt_define_class("Float", zt_cNumeric);
  zt_undef_alloc_func(zt_cFloat);
  zt_undef_method(zt_singleton_class(zt_cFloat), "new");
  define_methods(zt_cFloat, {
                                {"+", fn(flo_plus), 1},
                                {"-", fn(flo_minus), 1},
                                {"*", fn(flo_mul), 1},
                                {"/", fn(flo_div), 1},
                                {"quo", fn(flo_quo), 1},
                                {"fdiv", fn(flo_quo), 1},
                                {"%", fn(flo_mod), 1},
                                {"modulo", fn(flo_mod), 1},
                                {"divmod", fn(flo_divmod), 1},
                                {"**", fn(flo_pow), 1},
                                {"<=>", fn(flo_cmp), 1},
                                {"==", fn(flo_eq), 1},
                                {"===", fn(flo_eq), 1},
                                {"<", fn(flo_rel<0>), 1},
                                {"<=", fn(flo_rel<1>), 1},
                                {">", fn(flo_rel<2>), 1},
                                {">=", fn(flo_rel<3>), 1},
                                {"eql?", fn(flo_eql), 1},
                                {"hash", fn(flo_hash), 0},
                                {"to_s", fn(flo_to_s), 0},
                                {"inspect", fn(flo_to_s), 0},
                                {"to_i", fn(flo_to_i), 0},
                                {"to_int", fn(flo_to_i), 0},
                                {"to_f", fn(flo_to_f), 0},
                                {"truncate", fn(flo_truncate), -1},
                                {"floor", fn(flo_floor), -1},
                                {"ceil", fn(flo_ceil), -1},
                                {"round", fn(flo_round), -1},
                                {"nan?", fn(flo_nan_p), 0},
                                {"infinite?", fn(flo_infinite_p), 0},
                                {"finite?", fn(flo_finite_p), 0},
                                {"abs", fn(flo_abs), 0},
                                {"magnitude", fn(flo_abs), 0},
                                {"-@", fn(flo_uminus), 0},
                                {"zero?", fn(flo_zero_p), 0},
                                {"coerce", fn(flo_coerce), 1},
                                {"to_r", fn(flo_to_r), 0},
                                {"rationalize", fn(flo_rationalize), -1},
                                {"numerator", fn(flo_numerator), 0},
                                {"denominator", fn(flo_denominator), 0},
                            });
  zt_define_const(zt_cFloat, "ROUNDS", ZT_INT2FIX(1));
  zt_define_const(zt_cFloat, "RADIX", ZT_INT2FIX(FLT_RADIX));
  zt_define_const(zt_cFloat, "MANT_DIG", ZT_INT2FIX(DBL_MANT_DIG));
  zt_define_const(zt_cFloat, "DIG", ZT_INT2FIX(DBL_DIG));
  zt_define_const(zt_cFloat, "MIN_EXP", ZT_INT2FIX(DBL_MIN_EXP));
  zt_define_const(zt_cFloat, "MAX_EXP", ZT_INT2FIX(DBL_MAX_EXP));
  zt_define_const(zt_cFloat, "MIN_10_EXP", ZT_INT2FIX(DBL_MIN_10_EXP));
  zt_define_const(zt_cFloat, "MAX_10_EXP", ZT_INT2FIX(DBL_MAX_10_EXP));
  // DBL_MIN is the smallest normalized double; subnormal values lie closer to zero.
  zt_define_const(zt_cFloat, "MIN", zt_float_new(DBL_MIN));
  zt_define_const(zt_cFloat, "MAX", zt_float_new(DBL_MAX));
  zt_define_const(zt_cFloat, "EPSILON", zt_float_new(DBL_EPSILON));
  zt_define_const(zt_cFloat, "INFINITY", zt_float_new(HUGE_VAL));
  zt_define_const(zt_cFloat, "NAN", zt_float_new(std::nan("")));
}

}  // namespace zt
