// Number helpers shared by the core's units: integer tests, GMP conversion, float text.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal.h"

namespace zt {

// ---------------------------------------------------------------- tests
inline bool bignum_p(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_BIGNUM; }
inline bool int_p(zt_value v) { return ZT_FIXNUM_P(v) || bignum_p(v); }
inline bool float_p(zt_value v) { return zt_type(v) == T_FLOAT; }
inline bool rational_p(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_RATIONAL;
}
inline bool complex_p(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_COMPLEX;
}
// Integer, Float, Rational or Complex of the core (not a script subclass of Numeric).
inline bool builtin_num_p(zt_value v) {
  return int_p(v) || float_p(v) || rational_p(v) || complex_p(v);
}
bool numeric_p(zt_value v);  // kind_of?(Numeric)

// --------------------------------------------------------- big integers
// RAII holder for an mpz_t.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  explicit Mpz(zt_value v);  // from an Integer
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz &) = delete;
  Mpz &operator=(const Mpz &) = delete;
  operator mpz_ptr() { return z; }
  operator mpz_srcptr() const { return z; }
  // GMP's mpz_sgn and mpz_odd_p are macros that dereference their operand.
  __mpz_struct *operator->() { return z; }
  const __mpz_struct *operator->() const { return z; }
};

size_t big_len(zt_value big);           // digit count
uint32_t *big_digits(zt_value big);     // least significant first
inline bool big_nonneg(zt_value big) { return (ZT_HEADER(big)->flags & ZT_BIGNUM_SIGN_FLAG) != 0; }
int int_sign(zt_value v);               // -1, 0, 1 of an Integer

void to_mpz(zt_value v, mpz_t out);     // v must be an Integer
zt_value from_mpz(mpz_srcptr z);        // normalised: a fixnum when it fits
zt_value int_from_double(double d);     // truncates; FloatDomainError for NaN and infinities

// RAII holder for an mpq_t (always canonical).
struct Mpq {
  mpq_t q;
  Mpq() { mpq_init(q); }
  ~Mpq() { mpq_clear(q); }
  Mpq(const Mpq &) = delete;
  Mpq &operator=(const Mpq &) = delete;
  operator mpq_ptr() { return q; }
  operator mpq_srcptr() const { return q; }
  __mpq_struct *operator->() { return q; }
  const __mpq_struct *operator->() const { return q; }
};
// Integer, Rational or Float (exactly) to a GMP rational; false for anything else.
bool to_mpq(zt_value v, mpq_ptr out);
zt_value rational_from_mpq(mpq_srcptr q);  // a Rational (or Integer when canonicalising)
// The rational with the smallest denominator in [a, b], a ≤ b.
void simplest_between(mpq_ptr out, mpq_srcptr a, mpq_srcptr b);

// Rounding modes of round, floor, ceil and truncate over exact values.
enum class Round { HalfUp, Floor, Ceil, Trunc };
void mpz_round_div(mpz_ptr q, mpz_srcptr n, mpz_srcptr d, Round mode);

// Correctly rounded (to nearest, ties to even) double of n/d; d > 0.
double ratio_to_double(mpz_srcptr n, mpz_srcptr d);
double mpz_to_double(mpz_srcptr z);
double int_to_double(zt_value v);      // Integer → double, correctly rounded (±Infinity when huge)

std::string int_to_string(zt_value v, int base);  // base 2..36, lowercase
bool fixnum_to_s_native();  // while Fixnum's to_s is the built-in one

// Integer arithmetic on Integer operands (fixnums or big); results normalised.
zt_value int_add(zt_value a, zt_value b);
zt_value int_sub(zt_value a, zt_value b);
zt_value int_mul(zt_value a, zt_value b);
zt_value int_div(zt_value a, zt_value b);  // floor; ZeroDivisionError
zt_value int_mod(zt_value a, zt_value b);  // sign of b; ZeroDivisionError
zt_value int_neg(zt_value a);
zt_value int_pow(zt_value a, zt_value b);  // b ≥ 0
int int_cmp(zt_value a, zt_value b);
bool int_eq(zt_value a, zt_value b);
zt_value int_gcd(zt_value a, zt_value b);
// Exact comparison of an Integer with a double; 2 when d is NaN.
int int_cmp_double(zt_value a, double d);

// ---------------------------------------------------------------- floats
inline bool float_nonfinite_p(double d) { return !(d - d == 0.0); }
// The language's Float#to_s: shortest text that reads back, "1.0e+20", "Infinity", "NaN".
std::string float_to_s(double d);
// Shortest round-trip digits and decimal point position (value = 0.DIGITS × 10^decpt).
void float_shortest(double d, std::string &digits, int &decpt);
// Float#% and #divmod of the language (modulo takes the divisor's sign).
void float_divmod(double x, double y, double *div, double *mod);

// -------------------------------------------------------------- parsing
// Lenient or strict (badcheck) text to Integer; nil-free: returns 0 for junk when lenient.
zt_value str_to_inum(std::string_view s, int base, bool badcheck);
double str_to_dbl(std::string_view s, bool badcheck);
// "1/3", "0.75", "-2", "1.5e3", "3/4r"-free forms; strict raises ArgumentError.
zt_value str_to_rational(std::string_view s, bool strict);
zt_value str_to_complex(std::string_view s, bool strict);

// ----------------------------------------------------------- conversion
double num_to_double(zt_value v);  // Integer, Float, Rational; else to_f (TypeError for nil/strings)
zt_value rational_from_double(double d);  // exact
zt_value rational_new_canon(zt_value num, zt_value den);  // reduces, honours canonicalisation

// ------------------------------------------------------- hash and eql?
// For Hash keys: the hash of a built-in number, consistent with eql?.
uint64_t num_hash(zt_value v);
bool num_eql(zt_value a, zt_value b);

// Identifiers of the multi-character operators, interned once.
inline zt_ident op_id_pow() { static const zt_ident id = zt_intern("**"); return id; }
inline zt_ident op_id_cmp() { static const zt_ident id = zt_intern("<=>"); return id; }
inline zt_ident op_id_le() { static const zt_ident id = zt_intern("<="); return id; }
inline zt_ident op_id_ge() { static const zt_ident id = zt_intern(">="); return id; }
inline zt_ident op_id_uminus() { static const zt_ident id = zt_intern("-@"); return id; }

// ----------------------------------------------------------------- init
void init_float();
void init_integer();
void init_math();
void init_rational();
void init_complex();
void init_numeric_class();
void ensure_comparable();

}  // namespace zt
