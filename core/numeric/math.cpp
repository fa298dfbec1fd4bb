// Math: libm's functions over the language's numbers, with domain checks.
#include <cmath>

#include "numeric/numeric.h"

extern "C" {
// Wraps the C library's floating-point functions as module functions of Math. An argument passes
// through arg, which makes it a double or raises TypeError, then through a range check where the
// function has a limited domain, and the result is boxed by dbl. The logarithms first try big_log,
// so that an Integer beyond the range of a double still gives a finite answer. init_math creates
// the module, its error class and constants, and binds the functions; it must run before a call
// can raise through domain_error.
ZT_API zt_value zt_mMath = 0;
}

namespace zt {

namespace {

// Does not return, so callers go straight on to the computation after their check without an else
// branch.
[[noreturn]] void domain_error(const char *name) {
  raise_fmt(zt_eMathDomainError, "Numerical argument is out of domain - \"%s\"", name);
}

// The argument as a double; TypeError for strings, nil and non-numbers.
double arg(zt_value v) { return zt_float_value(zt_to_float(v)); }

zt_value dbl(double d) { return zt_float_new(d); }

// F is a template parameter rather than an argument, so each instantiation is a separate function
// with the plain (receiver, x) signature that the method table needs. Suits functions that need no
// domain check.
template <double (*F)(double)>
zt_value unary(zt_value, zt_value x) {
  return dbl(F(arg(x)));
}

zt_value m_sqrt(zt_value, zt_value x) {
  double d = arg(x);
  if (d < 0.0) domain_error("sqrt");
  if (d == 0.0) return dbl(d);  // keeps the sign of -0.0
  return dbl(std::sqrt(d));
}

zt_value m_cbrt(zt_value, zt_value x) { return dbl(std::cbrt(arg(x))); }

// log of a positive Integer too large for a double: log(x >> k) + k·log 2.
bool big_log(zt_value x, double &out) {
  if (!bignum_p(x) || !big_nonneg(x)) return false;
  Mpz z(x);
  size_t bits = mpz_sizeinbase(z, 2);
  if (bits < 1000) return false;
  // Leaves 900 significant bits, well inside a double's range. For 2**2000 there are 2001 bits, so
  // k is 1101, z becomes 2**899, and the sum is 899·log 2 + 1101·log 2 = 2000·log 2. The bits
  // shifted out are far below a double's precision.
  size_t k = bits - 900;
  mpz_tdiv_q_2exp(z, z, k);
  out = std::log(mpz_to_double(z)) + (double)k * std::log(2.0);
  return true;
}

// A negative big Integer is turned down by big_log and ends in the domain error here. Zero passes
// the check and gives -Infinity; NaN passes too, because its comparison is false. The name lets
// the error report the function that was called.
double log_checked(zt_value x, const char *name) {
  double l;
  if (big_log(x, l)) return l;
  double d = arg(x);
  if (d < 0.0) domain_error(name);
  return std::log(d);
}

zt_value m_log(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  double r = log_checked(argv[0], "log");
  // Change of base by division: log(8, 2) is 2.079 / 0.693, about 3. The base goes through the
  // same check, so a negative base raises as well.
  if (argc == 2) r /= log_checked(argv[1], "log");
  return dbl(r);
}

zt_value m_log2(zt_value, zt_value x) {
  double l;
  // big_log answers in natural logarithms, hence the division; smaller values use std::log2
  // directly.
  if (big_log(x, l)) return dbl(l / std::log(2.0));
  double d = arg(x);
  if (d < 0.0) domain_error("log2");
  return dbl(std::log2(d));
}

zt_value m_log10(zt_value, zt_value x) {
  double l;
  if (big_log(x, l)) return dbl(l / std::log(10.0));
  double d = arg(x);
  if (d < 0.0) domain_error("log10");
  return dbl(std::log10(d));
}

zt_value m_exp(zt_value, zt_value x) { return dbl(std::exp(arg(x))); }

zt_value m_asin(zt_value, zt_value x) {
  double d = arg(x);
  // Written as two exclusions so that NaN, for which both comparisons are false, goes through and
  // comes back as NaN instead of raising.
  if (d < -1.0 || d > 1.0) domain_error("asin");
  return dbl(std::asin(d));
}
zt_value m_acos(zt_value, zt_value x) {
  double d = arg(x);
  if (d < -1.0 || d > 1.0) domain_error("acos");
  return dbl(std::acos(d));
}
zt_value m_acosh(zt_value, zt_value x) {
  double d = arg(x);
  if (d < 1.0) domain_error("acosh");
  return dbl(std::acosh(d));
}
zt_value m_atanh(zt_value, zt_value x) {
  double d = arg(x);
  if (d < -1.0 || d > 1.0) domain_error("atanh");
  // The ends of the domain are poles, answered here as signed infinities without calling
  // std::atanh.
  if (d == 1.0) return dbl(HUGE_VAL);
  if (d == -1.0) return dbl(-HUGE_VAL);
  return dbl(std::atanh(d));
}

zt_value m_atan2(zt_value, zt_value y, zt_value x) { return dbl(std::atan2(arg(y), arg(x))); }
zt_value m_hypot(zt_value, zt_value x, zt_value y) { return dbl(std::hypot(arg(x), arg(y))); }

// Returns the pair [m, e] with x = m · 2**e and 0.5 <= |m| < 1 for finite nonzero x: 8.0 gives
// [0.5, 4]. m_ldexp puts such a pair together again.
zt_value m_frexp(zt_value, zt_value x) {
  int e;
  double m = std::frexp(arg(x), &e);
  zt_value mv = dbl(m);
  return zt_assoc_new(mv, ZT_INT2FIX(e));
}

zt_value m_ldexp(zt_value, zt_value x, zt_value e) {
  return dbl(std::ldexp(arg(x), (int)zt_num2int(e)));
}

zt_value m_gamma(zt_value, zt_value x) {
  double d = arg(x);
  if (std::isinf(d) && d < 0) domain_error("gamma");
  // Gamma has poles at the negative integers. Zero is let through, since its sign decides the
  // result further down.
  if (d == std::floor(d) && d <= 0 && !(d == 0.0)) domain_error("gamma");
  // Exact factorials where a double holds them exactly.
  if (d == std::floor(d) && d >= 1 && d <= 23) {
    double f = 1;
    // Gamma(d) is (d - 1)!, so the loop stops before d: for 5 it multiplies 2, 3 and 4 to 24, and
    // for 1 and 2 it does not run and f stays 1. The bound of 23 makes 22! the largest product.
    for (int i = 2; i < (int)d; ++i) f *= i;
    return dbl(f);
  }
  if (d == 0.0) return dbl(std::signbit(d) ? -HUGE_VAL : HUGE_VAL);
  return dbl(std::tgamma(d));
}

zt_value m_lgamma(zt_value, zt_value x) {
  double d = arg(x);
  if (std::isinf(d) && d < 0) domain_error("lgamma");
  int sign = 1;
  double v;
  if (d == 0.0) {
    v = HUGE_VAL;
    sign = std::signbit(d) ? -1 : 1;
  } else {
    // lgamma_r hands the sign of gamma(x) back through the pointer instead of the global signgam,
    // which threads would share. For -0.5, gamma is negative, so the pair ends in -1.
    v = lgamma_r(d, &sign);
  }
  zt_value vv = dbl(v);
  return zt_assoc_new(vv, ZT_INT2FIX(sign < 0 ? -1 : 1));
}

// std::sin and its like are overload sets; these wrappers fix the double version and give unary a
// single function to take as its template argument.
double d_sin(double x) { return std::sin(x); }
double d_cos(double x) { return std::cos(x); }
double d_tan(double x) { return std::tan(x); }
double d_atan(double x) { return std::atan(x); }
double d_sinh(double x) { return std::sinh(x); }
double d_cosh(double x) { return std::cosh(x); }
double d_tanh(double x) { return std::tanh(x); }
double d_asinh(double x) { return std::asinh(x); }
double d_erf(double x) { return std::erf(x); }
double d_erfc(double x) { return std::erfc(x); }

}  // namespace

void init_math() {
  zt_mMath = zt_define_module("Math");
  // A class already held in the global is kept, so that the error raised and the one rescued stay
  // the same object.
  if (!zt_eMathDomainError)
    zt_eMathDomainError = zt_define_class_under(zt_mMath, "DomainError", zt_eArgError);
  zt_define_const(zt_mMath, "PI", zt_float_new(M_PI));
  zt_define_const(zt_mMath, "E", zt_float_new(M_E));
  // The number after each function is its argument count without the receiver and must match the
  // C++ signature; -1 selects the (argc, argv, self) form that m_log uses.
  zolt::define_module_functions(zt_mMath, {
                                              {"sqrt", fn(m_sqrt), 1},
                                              {"cbrt", fn(m_cbrt), 1},
                                              {"exp", fn(m_exp), 1},
                                              {"log", fn(m_log), -1},
                                              {"log2", fn(m_log2), 1},
                                              {"log10", fn(m_log10), 1},
                                              {"sin", fn(unary<d_sin>), 1},
                                              {"cos", fn(unary<d_cos>), 1},
                                              {"tan", fn(unary<d_tan>), 1},
                                              {"asin", fn(m_asin), 1},
                                              {"acos", fn(m_acos), 1},
                                              {"atan", fn(unary<d_atan>), 1},
                                              {"atan2", fn(m_atan2), 2},
                                              {"sinh", fn(unary<d_sinh>), 1},
                                              {"cosh", fn(unary<d_cosh>), 1},
                                              {"tanh", fn(unary<d_tanh>), 1},
                                              {"asinh", fn(unary<d_asinh>), 1},
                                              {"acosh", fn(m_acosh), 1},
                                              {"atanh", fn(m_atanh), 1},
                                              {"hypot", fn(m_hypot), 2},
                                              {"frexp", fn(m_frexp), 1},
                                              {"ldexp", fn(m_ldexp), 2},
                                              {"erf", fn(unary<d_erf>), 1},
                                              {"erfc", fn(unary<d_erfc>), 1},
                                              {"gamma", fn(m_gamma), 1},
                                              {"lgamma", fn(m_lgamma), 1},
                                          });
}

}  // namespace zt
