// Rational: exact fractions, normalised (gcd 1, positive denominator), kept as Rational even
// when the denominator is 1 unless the canonicalisation switch is on.
#include <cmath>

#include "numeric/numeric.h"

extern "C" {
ZT_API zt_value zt_cRational = 0;
// While nonzero, make returns a plain Integer for a denominator of 1, so code that calls it cannot
// assume the result is a Rational.
ZT_API int canonicalization = 0;

// The rational plug-in's switch.
ZT_API void nurat_canonicalization(int f) { canonicalization = f; }
}

namespace zt {

namespace {

// An unchecked cast: callers must already know that r is a Rational, by rational_p or by being its
// method.
zt_rational_object *robj(zt_value r) { return (zt_rational_object *)(uintptr_t)r; }
zt_value rnum(zt_value r) { return robj(r)->num; }
zt_value rden(zt_value r) { return robj(r)->den; }

void rational_mark(zt_value r) {
  mark_value(robj(r)->num);
  mark_value(robj(r)->den);
}

// Stores the pair as given. Callers supply reduced parts with a positive denominator, because the
// zero test, the text form and the GMP calls rely on that form.
zt_value alloc_rational(zt_value num, zt_value den) {
  zt_value r = new_object(zt_cRational, T_RATIONAL);
  robj(r)->num = num;
  robj(r)->den = den;
  return r;
}

// A Rational of an already reduced num/den; collapses to Integer when canonicalising.
zt_value make(zt_value num, zt_value den) {
  if (canonicalization && den == ZT_INT2FIX(1)) return num;
  return alloc_rational(num, den);
}

// q must already be canonical. GMP's arithmetic returns canonical results for canonical operands,
// so arith can pass its result straight on.
zt_value make_mpq(mpq_srcptr q) {
  zt_value n = from_mpz(mpq_numref(q));
  zt_value d = from_mpz(mpq_denref(q));
  return make(n, d);
}

void check_integer(zt_value v) {
  if (!int_p(v)) raise_str(zt_eTypeError, "not an integer");
}

// Reduces num/den: ZeroDivisionError for a zero denominator.
zt_value normalize(zt_value num, zt_value den) {
  check_integer(num);
  check_integer(den);
  if (den == ZT_INT2FIX(0)) zt_num_zerodiv();
  if (ZT_FIXNUM_P(num) && ZT_FIXNUM_P(den)) {
    int64_t n = ZT_FIX2LONG(num), d = ZT_FIX2LONG(den);
    // The sign moves to the numerator. Negating cannot overflow, as a fixnum has fewer bits than
    // int64_t, but the result may leave the fixnum range, hence zt_long2num_inline below.
    if (d < 0) {
      n = -n;
      d = -d;
    }
    uint64_t a = (uint64_t)(n < 0 ? -n : n), b = (uint64_t)d;
    // Euclid's algorithm. -6 and -4 have become 6 and 4, the divisor is 2 and the result 3/2. A
    // zero numerator ends with a equal to the denominator, so 0/5 is stored as 0/1.
    while (b) {
      uint64_t t = a % b;
      a = b;
      b = t;
    }
    if (a > 1) {
      n /= (int64_t)a;
      d /= (int64_t)a;
    }
    return make(zt_long2num_inline(n), zt_long2num_inline(d));
  }
  Mpq q;
  to_mpz(num, mpq_numref(q.q));
  to_mpz(den, mpq_denref(q.q));
  // Does the same reduction and sign move for big operands. It needs a nonzero denominator, which
  // the test at the top ensures.
  mpq_canonicalize(q);
  return make_mpq(q);
}

// The operand as an exact GMP rational when it is an Integer or Rational.
bool exact_operand(zt_value v, mpq_ptr out) {
  if (int_p(v)) {
    to_mpz(v, mpq_numref(out));
    mpz_set_ui(mpq_denref(out), 1);
    return true;
  }
  if (rational_p(v)) {
    to_mpz(rnum(v), mpq_numref(out));
    to_mpz(rden(v), mpq_denref(out));
    return true;
  }
  return false;
}

double to_double(zt_value r) {
  Mpz n(rnum(r)), d(rden(r));
  return ratio_to_double(n, d);
}

template <char Op>
zt_value arith(zt_value x, zt_value y) {
  Mpq a, b;
  // y is tried first because it decides the path; x is a Rational here, so its own conversion
  // succeeds. Integer and Rational operands stay exact, a Float operand makes the result a Float,
  // and the rest goes to coercion.
  if (exact_operand(y, b)) {
    exact_operand(x, a);
    switch (Op) {
      case '+': mpq_add(a, a, b); break;
      case '-': mpq_sub(a, a, b); break;
      case '*': mpq_mul(a, a, b); break;
      default:
        // Checked by hand because GMP treats division by zero as a fatal arithmetic error. The
        // Float path has no such test: 1/2 divided by 0.0 gives Infinity.
        if (mpq_sgn(b) == 0) zt_num_zerodiv();
        mpq_div(a, a, b);
        break;
    }
    return make_mpq(a);
  }
  if (float_p(y)) {
    double p = to_double(x), q = zt_float_value(y);
    switch (Op) {
      case '+': return zt_float_new(p + q);
      case '-': return zt_float_new(p - q);
      case '*': return zt_float_new(p * q);
      default: return zt_float_new(p / q);
    }
  }
  return zt_num_coerce_bin(x, y, (zt_ident)Op);
}

zt_value rat_plus(zt_value x, zt_value y) { return arith<'+'>(x, y); }
zt_value rat_minus(zt_value x, zt_value y) { return arith<'-'>(x, y); }
zt_value rat_mul(zt_value x, zt_value y) { return arith<'*'>(x, y); }
zt_value rat_div(zt_value x, zt_value y) { return arith<'/'>(x, y); }
zt_value rat_fdiv(zt_value x, zt_value y) { return zt_funcall(zt_float_new(to_double(x)), '/', 1, y); }

zt_value rat_pow(zt_value x, zt_value y) {
  // A whole exponent held as a Rational, such as 3/1, joins the exact path instead of going
  // through Float.
  if (rational_p(y) && rden(y) == ZT_INT2FIX(1)) y = rnum(y);
  if (int_p(y)) {
    if (y == ZT_INT2FIX(0)) return make(ZT_INT2FIX(1), ZT_INT2FIX(1));
    zt_value n = rnum(x), d = rden(x);
    // Zero is settled early, because a negative exponent would swap it into the denominator. An
    // exponent of 0 was answered above, so 0 to the power 0 is 1.
    if (n == ZT_INT2FIX(0)) {
      if (int_sign(y) < 0) zt_num_zerodiv();
      return make(ZT_INT2FIX(0), ZT_INT2FIX(1));
    }
    if (n == ZT_INT2FIX(1) && d == ZT_INT2FIX(1)) return x;
    zt_value e = y;
    if (int_sign(y) < 0) {
      e = int_neg(y);
      // A negative exponent inverts the base, and the sign then returns to the numerator. For
      // (-2/3) ** -3 the swap gives 3/-2, then -3/2, and the powers make -27/8.
      std::swap(n, d);
      if (int_sign(d) < 0) {
        n = int_neg(n);
        d = int_neg(d);
      }
    }
    zt_value pn = int_pow(n, e);
    zt_value pd = int_pow(d, e);
    // a power too big to hold exactly answers as a Float (int_pow has warned)
    if (float_p(pn) || float_p(pd)) return zt_float_new(std::pow(to_double(x), int_to_double(y)));
    // No reduction is needed: num and den share no factor, so neither do their powers, and den is
    // positive.
    return make(pn, pd);
  }
  if (float_p(y) || rational_p(y)) {
    zt_value f = zt_float_new(to_double(x));
    return zt_funcall(f, op_id_pow(), 1, y);
  }
  return zt_num_coerce_bin(x, y, op_id_pow());
}

// -1/0/1, 2 unordered, 3 not ours.
int compare(zt_value x, zt_value y) {
  Mpq a, b;
  if (exact_operand(y, b)) {
    exact_operand(x, a);
    int c = mpq_cmp(a, b);
    return c < 0 ? -1 : c > 0;
  }
  if (float_p(y)) {
    double p = to_double(x), q = zt_float_value(y);
    if (std::isnan(q)) return 2;
    return p < q ? -1 : p > q;
  }
  return 3;
}

zt_value rat_cmp(zt_value x, zt_value y) {
  int c = compare(x, y);
  if (c == 3) return zt_num_coerce_cmp(x, y, op_id_cmp());
  if (c == 2) return ZT_VALUE_NIL;
  return ZT_INT2FIX(c);
}

zt_value rat_eq(zt_value x, zt_value y) {
  int c = compare(x, y);
  // The operands are swapped so that an unknown type decides equality by its own rule.
  if (c == 3) return ZT_BOOL(obj_equal(y, x));
  return ZT_BOOL(c == 0);
}

template <int Op>
zt_value rat_rel(zt_value x, zt_value y) {
  // Op selects the entry here and the case below, so both must keep the order <, <=, >, >=. The
  // identifiers come from calls, and the table is filled on the first use of each instance.
  static const zt_ident ids[] = {'<', op_id_le(), '>', op_id_ge()};
  int c = compare(x, y);
  if (c == 3) return zt_num_coerce_relop(x, y, ids[Op]);
  if (c == 2) return ZT_VALUE_FALSE;
  switch (Op) {
    case 0: return ZT_BOOL(c < 0);
    case 1: return ZT_BOOL(c <= 0);
    case 2: return ZT_BOOL(c > 0);
    default: return ZT_BOOL(c >= 0);
  }
}

zt_value rat_coerce(zt_value x, zt_value y) {
  if (int_p(y)) {
    // Uses alloc_rational rather than make so that the Integer stays a Rational even with
    // canonicalization on; both members of the pair then have the same type.
    zt_value r = alloc_rational(y, ZT_INT2FIX(1));
    return zt_assoc_new(r, x);
  }
  if (float_p(y)) {
    zt_value f = zt_float_new(to_double(x));
    return zt_assoc_new(y, f);
  }
  if (rational_p(y)) return zt_assoc_new(y, x);
  raise_fmt(zt_eTypeError, "%s can't be coerced into %s", zt_obj_classname(y), zt_obj_classname(x));
}

zt_value rat_numerator(zt_value x) { return rnum(x); }
zt_value rat_denominator(zt_value x) { return rden(x); }
// Negating the numerator leaves the fraction reduced, so normalize is not needed.
zt_value rat_uminus(zt_value x) { return make(int_neg(rnum(x)), rden(x)); }
zt_value rat_abs(zt_value x) { return int_sign(rnum(x)) < 0 ? rat_uminus(x) : x; }
// Zero is held as 0/1 with an immediate numerator, so comparing the value itself is enough.
zt_value rat_zero_p(zt_value x) { return ZT_BOOL(rnum(x) == ZT_INT2FIX(0)); }
zt_value rat_to_f(zt_value x) { return zt_float_new(to_double(x)); }
zt_value rat_to_r(zt_value x) { return x; }
zt_value rat_hash(zt_value x) { return ZT_INT2FIX((int64_t)(num_hash(x) >> 2)); }
// Stricter than ==: 2/1 equals the Integer 2 but is not eql? to it, because y must be a Rational.
zt_value rat_eql(zt_value x, zt_value y) { return ZT_BOOL(rational_p(y) && num_eql(x, y)); }

std::string text(zt_value x) { return int_to_string(rnum(x), 10) + "/" + int_to_string(rden(x), 10); }
zt_value rat_to_s(zt_value x) { return str_new(text(x), ENCIDX_USASCII); }
zt_value rat_inspect(zt_value x) { return str_new("(" + text(x) + ")", ENCIDX_USASCII); }

// round, floor, ceil, truncate with optional digits: an Integer for digits ≤ 0, else a Rational.
zt_value round_common(int argc, const zt_value *argv, zt_value x, Round mode) {
  if (argc > 1) raise_arity(argc, 0, 1);
  Mpz n(rnum(x)), d(rden(x)), q;
  if (argc == 0) {
    mpz_round_div(q, n, d, mode);
    return from_mpz(q);
  }
  int64_t nd = zt_num2long(argv[0]);
  // Bounds the digit count to 2^24 = 16777216 in either direction before the power of ten is
  // built, since that number grows with the count.
  if (nd > (1 << 24) || nd < -(1 << 24)) raise_str(zt_eRangeError, "too big number of digits");
  Mpz p;
  mpz_ui_pow_ui(p, 10, (unsigned long)std::llabs(nd));
  // Scales so that the wanted digit becomes the unit, rounds, then scales back. 22/7 to 2 digits
  // is 2200/7, rounded to 314, giving 314/100 = 157/50. 12345 to -2 digits is 12345/100, rounded
  // to 123, giving 12300.
  if (nd >= 0)
    mpz_mul(n, n, p);
  else
    mpz_mul(d, d, p);
  mpz_round_div(q, n, d, mode);
  if (nd <= 0) {
    if (nd < 0) mpz_mul(q, q, p);
    return from_mpz(q);
  }
  Mpq r;
  mpz_set(mpq_numref(r.q), q);
  mpz_set(mpq_denref(r.q), p);
  mpq_canonicalize(r);
  return make_mpq(r);
}

zt_value rat_round(int c, const zt_value *v, zt_value x) { return round_common(c, v, x, Round::HalfUp); }
zt_value rat_floor(int c, const zt_value *v, zt_value x) { return round_common(c, v, x, Round::Floor); }
zt_value rat_ceil(int c, const zt_value *v, zt_value x) { return round_common(c, v, x, Round::Ceil); }
zt_value rat_truncate(int c, const zt_value *v, zt_value x) { return round_common(c, v, x, Round::Trunc); }

zt_value rat_rationalize(int argc, const zt_value *argv, zt_value x) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0) return x;
  Mpq r, e, a, b, out;
  exact_operand(x, r);
  if (!to_mpq(argv[0], e)) raise_type_conversion(argv[0], "Rational");
  // The sign of the tolerance is dropped, so a is not above b. A tolerance of zero returns x
  // itself, which also keeps equal bounds away from simplest_between.
  mpq_abs(e, e);
  mpq_sub(a, r, e);
  mpq_add(b, r, e);
  if (mpq_equal(a, b)) return x;
  // For 157/50 with a tolerance of 1/100 the bounds are 313/100 and 63/20, and the simplest
  // fraction between them is 22/7.
  simplest_between(out, a, b);
  return make_mpq(out);
}

zt_value rat_marshal_dump(zt_value x) {
  zt_value n = rnum(x), d = rden(x);
  return zt_assoc_new(n, d);
}

zt_value rat_marshal_load(zt_value x, zt_value ary) {
  ary = check_array(ary);
  if (zt_array_length(ary) != 2) raise_str(zt_eArgError, "marshaled rational must have an array whose length is 2");
  // The checks come before either field is written, so a rejected array leaves x as it was.
  zt_value n = zt_array_ptr(ary)[0], d = zt_array_ptr(ary)[1];
  check_integer(n);
  check_integer(d);
  if (d == ZT_INT2FIX(0)) zt_num_zerodiv();
  robj(x)->num = n;
  robj(x)->den = d;
  return x;
}

// Starts as 0/1, a valid value for the collector and the other methods until rat_marshal_load
// fills it in. init_rational removes new from the class but keeps this allocator.
zt_value rat_alloc(zt_value klass) {
  zt_value r = new_object(klass, T_RATIONAL);
  robj(r)->num = ZT_INT2FIX(0);
  robj(r)->den = ZT_INT2FIX(1);
  return r;
}

// ------------------------------------------------------------ parsing

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits with single underscores between them into out; false when there are none.
bool read_digits(std::string_view s, size_t &i, std::string &out) {
  size_t start = i;
  // An underscore is passed over when digits stand on both sides: "1_000" appends "1000", while
  // "1__0" stops at the first underscore. Text is added to out without clearing it.
  while (i < s.size() && is_digit(s[i])) {
    out.push_back(s[i++]);
    if (i + 1 < s.size() && s[i] == '_' && is_digit(s[i + 1])) ++i;
  }
  return i > start;
}

// [sign] digits [. digits] [e [sign] digits] [/ digits]; sets i past what it read.
bool read_rational(std::string_view s, size_t &i, mpq_ptr out) {
  // Works on a copy of the index, so i stays put when no number is found and the caller sees
  // nothing consumed.
  size_t j = i;
  bool neg = false;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
  std::string ip, fp, ep;
  bool have_int = read_digits(s, j, ip);
  bool have_frac = false;
  if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
    ++j;
    have_frac = read_digits(s, j, fp);
  }
  if (!have_int && !have_frac) return false;
  long exp10 = 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    bool eneg = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) eneg = s[k++] == '-';
    if (read_digits(s, k, ep)) {
      // Nine digits fit a long even where it has 32 bits, so atol cannot overflow. An e without
      // digits after it is left unread, so "2e" reads as 2.
      if (ep.size() > 9) raise_str(zt_eArgError, "exponent too large");
      exp10 = std::atol(ep.c_str());
      if (eneg) exp10 = -exp10;
      j = k;
    }
  }
  Mpz n, p;
  // The fraction digits join the integer digits and lower the exponent by their count. "1.25e1/3"
  // becomes 125 with exponent 1 - 2 = -1, so 125/10 = 25/2, and the denominator then makes 25/6.
  std::string all = ip + fp;
  mpz_set_str(n, all.c_str(), 10);
  exp10 -= (long)fp.size();
  mpq_set_z(out, n);
  if (exp10 != 0) {
    mpz_ui_pow_ui(p, 10, (unsigned long)std::labs(exp10));
    Mpq f;
    mpq_set_z(f, p);
    if (exp10 > 0)
      mpq_mul(out, out, f);
    else
      mpq_div(out, out, f);
  }
  if (j < s.size() && s[j] == '/') {
    size_t k = j + 1;
    std::string dp;
    // The denominator takes digits alone, without a sign or a fraction. If none follow, the slash
    // stays unread. A zero raises ZeroDivisionError here even when the caller reads leniently.
    if (read_digits(s, k, dp)) {
      Mpz d;
      mpz_set_str(d, dp.c_str(), 10);
      if (mpz_sgn(d) == 0) zt_num_zerodiv();
      Mpq f;
      mpq_set_z(f, d);
      mpq_div(out, out, f);
      j = k;
    }
  }
  if (neg) mpq_neg(out, out);
  i = j;
  return true;
}

// Kernel#Rational and zt_Rational: converts each argument, then divides.
zt_value convert_one(zt_value v) {
  if (float_p(v)) {
    double d = zt_float_value(v);
    if (std::isnan(d) || std::isinf(d)) int_from_double(d);
    // Takes the exact binary value of the double, so 0.5 gives 1/2 but 0.1 gives
    // 3602879701896397/36028797018963968.
    return rational_from_double(d);
  }
  if (zt_type(v) == T_STRING) return str_to_rational(str_view(v), true);
  return v;
}

zt_value convert(zt_value a1, zt_value a2, bool have2) {
  // have2 separates an omitted second argument from an explicit nil, which is an error here.
  if (a1 == ZT_VALUE_NIL || (have2 && a2 == ZT_VALUE_NIL))
    raise_str(zt_eTypeError, "can't convert nil into Rational");
  a1 = convert_one(a1);
  if (have2) a2 = convert_one(a2);
  if (rational_p(a1) && (!have2 || a2 == ZT_INT2FIX(1))) return a1;
  if (!have2) {
    if (int_p(a1)) return make(a1, ZT_INT2FIX(1));
    if (rational_p(a1)) return a1;
    zt_value r = zt_check_funcall(a1, zt_intern("to_r"), 0, nullptr);
    if (r == ZT_VALUE_UNDEF || !rational_p(r)) raise_type_conversion(a1, "Rational");
    return r;
  }
  if (int_p(a1) && int_p(a2)) return normalize(a1, a2);
  if (numeric_p(a1) && numeric_p(a2)) {
    // Two Integers were handled by normalize above, so an Integer a1 here meets a Rational or
    // another numeric type. A Float has already become exact in convert_one.
    if (int_p(a1)) a1 = make(a1, ZT_INT2FIX(1));
    return zt_funcall(a1, '/', 1, a2);
  }
  // Blames the argument that cannot be used: a2 when a1 is already an Integer or Rational,
  // otherwise a1.
  raise_type_conversion(int_p(a1) || rational_p(a1) ? a2 : a1, "Rational");
}

zt_value str_to_r(zt_value self) { return str_to_rational(str_view(self), false); }

zt_value f_rational(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  return convert(argv[0], argc == 2 ? argv[1] : ZT_VALUE_NIL, argc == 2);
}

}  // namespace

zt_value str_to_rational(std::string_view s, bool strict) {
  Mpq q;
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  bool ok = read_rational(s, i, q);
  // Strict text must be used up apart from whitespace at the end. "1/2 x" raises, while a lenient
  // read gives 1/2. Text without a number gives 0/1 when lenient.
  if (strict) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (!ok || i != s.size()) {
      std::string shown = inspect(str_new(s));
      raise_fmt(zt_eArgError, "invalid value for convert(): %s", shown.c_str());
    }
  }
  if (!ok) return make(ZT_INT2FIX(0), ZT_INT2FIX(1));
  return make_mpq(q);
}

bool to_mpq(zt_value v, mpq_ptr out) {
  if (exact_operand(v, out)) return true;
  if (float_p(v)) {
    double d = zt_float_value(v);
    // mpq_set_d converts a finite double exactly but has no value for NaN or infinity, so these
    // are reported as false.
    if (std::isnan(d) || std::isinf(d)) return false;
    mpq_set_d(out, d);
    return true;
  }
  return false;
}

zt_value rational_from_mpq(mpq_srcptr q) { return make_mpq(q); }

// d must be finite; convert_one and to_mpq test for that before making the same conversion.
zt_value rational_from_double(double d) {
  Mpq q;
  mpq_set_d(q, d);
  return make_mpq(q);
}

zt_value rational_new_canon(zt_value num, zt_value den) { return normalize(num, den); }

// Needs a0 < b0. If both were the same whole number, the walk below would keep meeting the same
// bounds and not end. An interval that holds or touches zero gives 0/1 at once.
void simplest_between(mpq_ptr out, mpq_srcptr a0, mpq_srcptr b0) {
  if (mpq_sgn(a0) <= 0 && mpq_sgn(b0) >= 0) {
    mpq_set_ui(out, 0, 1);
    return;
  }
  Mpq a, b;
  bool neg = mpq_sgn(b0) < 0;
  // A wholly negative interval is mirrored to a positive one, which swaps its ends, and the sign
  // is put back at the end. The walk can then assume a > 0.
  if (neg) {
    mpq_neg(a, b0);
    mpq_neg(b, a0);
  } else {
    mpq_set(a, a0);
    mpq_set(b, b0);
  }
  // Continued-fraction walk: p/q converges to the simplest fraction in [a, b].
  Mpz p0, p1, q0, q1, c, p2, q2, k;
  mpz_set_ui(p0, 0);
  mpz_set_ui(p1, 1);
  mpz_set_ui(q0, 1);
  mpz_set_ui(q1, 0);
  Mpq t, kq;
  for (;;) {
    // c is the smallest whole number not below a. If it lies under b, it is the simplest last
    // term; otherwise the whole part k = c - 1 is recorded and the search continues in what
    // remains.
    mpz_cdiv_q(c, mpq_numref(a.q), mpq_denref(a.q));
    mpq_set_z(t, c);
    if (mpq_cmp(t, b) < 0) break;
    mpz_sub_ui(k, c, 1);
    mpz_mul(p2, k, p1);
    mpz_add(p2, p2, p0);
    mpz_mul(q2, k, q1);
    mpz_add(q2, q2, q0);
    mpq_set_z(kq, k);
    Mpq na, nb;
    // Taking the reciprocal reverses order, so the new lower bound comes from b and the new upper
    // one from a. k is less than a, so neither difference is zero.
    mpq_sub(na, b, kq);
    mpq_inv(na, na);
    mpq_sub(nb, a, kq);
    mpq_inv(nb, nb);
    mpq_set(a, na);
    mpq_set(b, nb);
    mpz_set(p0, p1);
    mpz_set(q0, q1);
    mpz_set(p1, p2);
    mpz_set(q1, q2);
  }
  Mpz pn, qn;
  // Folds the last term into the recorded ones. From 313/100 and 63/20 the first round records 3
  // and leaves 20/3 and 100/13; then c = 7 fits, giving (7 * 3 + 1) / (7 * 1 + 0) = 22/7.
  mpz_mul(pn, c, p1);
  mpz_add(pn, pn, p0);
  mpz_mul(qn, c, q1);
  mpz_add(qn, qn, q0);
  mpz_set(mpq_numref(out), pn);
  mpz_set(mpq_denref(out), qn);
  mpq_canonicalize(out);
  if (neg) mpq_neg(out, out);
}

void init_rational() {
  set_type_ops(T_RATIONAL, rational_mark, nullptr);
  zt_cRational = zt_define_class("Rational", zt_cNumeric);
  zt_define_alloc_func(zt_cRational, rat_alloc);
  // Rational values come from the Rational function, arithmetic and parsing, which deliver reduced
  // parts; new would hand out the allocator's bare 0/1.
  zt_undef_method(zt_singleton_class(zt_cRational), "new");
  define_methods(zt_cRational, {
                                   {"numerator", fn(rat_numerator), 0},
                                   {"denominator", fn(rat_denominator), 0},
                                   {"+", fn(rat_plus), 1},
                                   {"-", fn(rat_minus), 1},
                                   {"*", fn(rat_mul), 1},
                                   {"/", fn(rat_div), 1},
                                   {"quo", fn(rat_div), 1},
                                   {"fdiv", fn(rat_fdiv), 1},
                                   {"**", fn(rat_pow), 1},
                                   {"<=>", fn(rat_cmp), 1},
                                   {"==", fn(rat_eq), 1},
                                   {"<", fn(rat_rel<0>), 1},
                                   {"<=", fn(rat_rel<1>), 1},
                                   {">", fn(rat_rel<2>), 1},
                                   {">=", fn(rat_rel<3>), 1},
                                   {"coerce", fn(rat_coerce), 1},
                                   {"-@", fn(rat_uminus), 0},
                                   {"abs", fn(rat_abs), 0},
                                   {"magnitude", fn(rat_abs), 0},
                                   {"zero?", fn(rat_zero_p), 0},
                                   {"floor", fn(rat_floor), -1},
                                   {"ceil", fn(rat_ceil), -1},
                                   {"truncate", fn(rat_truncate), -1},
                                   {"round", fn(rat_round), -1},
                                   {"to_i", fn(rat_truncate), -1},
                                   {"to_f", fn(rat_to_f), 0},
                                   {"to_r", fn(rat_to_r), 0},
                                   {"rationalize", fn(rat_rationalize), -1},
                                   {"hash", fn(rat_hash), 0},
                                   {"eql?", fn(rat_eql), 1},
                                   {"to_s", fn(rat_to_s), 0},
                                   {"inspect", fn(rat_inspect), 0},
                                   {"marshal_dump", fn(rat_marshal_dump), 0},
                                   {"marshal_load", fn(rat_marshal_load), 1},
                               });
  zt_define_global_function("Rational", fn(f_rational), -1);
  // Number text is parsed here; String keeps its own definition when it has one.
  if (zt_cString && !zt_method_boundp(zt_cString, zt_intern("to_r"), 0))
    zt_define_method(zt_cString, "to_r", fn(str_to_r), 0);
}

}  // namespace zt

using namespace zt;

extern "C" {

// Skips the type, zero and reduction checks that zt_rational_new makes, so the caller must pass
// Integers already reduced, with a positive denominator.
ZT_API zt_value zt_rational_raw(zt_value num, zt_value den) { return alloc_rational(num, den); }

ZT_API zt_value zt_rational_new(zt_value num, zt_value den) { return normalize(num, den); }

ZT_API zt_value zt_Rational(zt_value num, zt_value den) {
  // A nil denominator (or 1) stands for the one-argument form.
  if (den == ZT_VALUE_NIL) return convert(num, ZT_VALUE_NIL, false);
  return convert(num, den, true);
}

}  // extern "C"
