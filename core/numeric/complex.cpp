// Complex: pairs of real numbers, exact when their parts are; kept as Complex even with a zero
// imaginary part unless the complex canonicalisation switch is on.
#include <cmath>

#include "numeric/numeric.h"

extern "C" {
// Implements complex numbers as objects holding two real parts, with arithmetic, powers,
// conversion and text parsing. Operators split the other operand into parts, compute through the
// parts' own methods and build the answer with make, which may hand back a plain real when the
// canonicalisation switch is on. Operations based on magnitude and angle go through doubles and
// polar_new, so they give Float parts. Strings pass through str_to_complex, and the Complex()
// function and zt_Complex share convert. init_complex has to run before a Complex is created,
// because it sets the class and the marking hook.
ZT_API zt_value zt_cComplex = 0;
// Read by make on each call, so changing it affects later results but not existing objects.
ZT_API int complex_canonicalization = 0;

// The complex plug-in's switch.
ZT_API void nucomp_canonicalization(int f) { complex_canonicalization = f; }
}

namespace zt {

namespace {

zt_complex_object *cobj(zt_value c) { return (zt_complex_object *)(uintptr_t)c; }
zt_value re(zt_value c) { return cobj(c)->real; }
zt_value im(zt_value c) { return cobj(c)->imag; }

// Both parts can be heap objects such as bignums, Rationals or Floats, so the collector must reach
// them through the pair.
void complex_mark(zt_value c) {
  mark_value(cobj(c)->real);
  mark_value(cobj(c)->imag);
}

// Ignores the canonicalisation switch. Code that needs a real Complex, for instance as the
// receiver of cx_mul, uses this instead of make.
zt_value alloc_complex(zt_value r, zt_value i) {
  zt_value c = new_object(zt_cComplex, T_COMPLEX);
  cobj(c)->real = r;
  cobj(c)->imag = i;
  return c;
}

// Only an Integer or Rational zero counts. A Float 0.0 is inexact and answers false, so an
// imaginary part of 0.0 is never dropped by make.
bool exact_zero_p(zt_value v) {
  if (ZT_FIXNUM_P(v)) return v == ZT_INT2FIX(0);
  if (rational_p(v)) return ((zt_rational_object *)(uintptr_t)v)->num == ZT_INT2FIX(0);
  return false;
}

bool real_p(zt_value v) { return numeric_p(v) && !complex_p(v); }

// With the switch on, (3, 0) becomes plain 3 while (3, 0.0) stays a pair. Callers must therefore
// not assume the result has Complex parts to read.
zt_value make(zt_value r, zt_value i) {
  if (complex_canonicalization && exact_zero_p(i)) return r;
  return alloc_complex(r, i);
}

// Arithmetic on the parts goes through the parts' own methods.
zt_value add(zt_value a, zt_value b) {
  // Two integers skip method dispatch; a mix with Float or Rational lets the left operand's method
  // pick the result type.
  if (int_p(a) && int_p(b)) return int_add(a, b);
  return zt_funcall(a, '+', 1, b);
}
zt_value sub(zt_value a, zt_value b) {
  if (int_p(a) && int_p(b)) return int_sub(a, b);
  return zt_funcall(a, '-', 1, b);
}
zt_value mul(zt_value a, zt_value b) {
  if (int_p(a) && int_p(b)) return int_mul(a, b);
  return zt_funcall(a, '*', 1, b);
}
// Uses quo and not '/', so that integer parts can divide to an exact fraction.
zt_value quo(zt_value a, zt_value b) { return zt_funcall(a, zt_intern("quo"), 1, b); }
zt_value neg(zt_value a) {
  if (int_p(a)) return int_neg(a);
  return zt_funcall(a, op_id_uminus(), 0);
}
bool eq(zt_value a, zt_value b) { return obj_equal(a, b); }

// Gives a real operand an exact zero imaginary part, which lets the operators treat real and
// Complex operands alike.
void parts(zt_value v, zt_value &r, zt_value &i) {
  if (complex_p(v)) {
    r = re(v);
    i = im(v);
  } else {
    r = v;
    i = ZT_INT2FIX(0);
  }
}

// An operand that is not numeric is left to the coercion protocol, as in the other binary
// operators.
zt_value cx_plus(zt_value x, zt_value y) {
  if (complex_p(y) || real_p(y)) {
    zt_value a, b;
    parts(y, a, b);
    zt_value r = add(re(x), a);
    zt_value i = add(im(x), b);
    return make(r, i);
  }
  return zt_num_coerce_bin(x, y, '+');
}

zt_value cx_minus(zt_value x, zt_value y) {
  if (complex_p(y) || real_p(y)) {
    zt_value a, b;
    parts(y, a, b);
    zt_value r = sub(re(x), a);
    zt_value i = sub(im(x), b);
    return make(r, i);
  }
  return zt_num_coerce_bin(x, y, '-');
}

// For (1+2i)(3+4i) the products are ra = 3, ib = 8, rb = 4 and ia = 6, giving 3-8 = -5 and 4+6 =
// 10, so -5+10i.
zt_value cx_mul(zt_value x, zt_value y) {
  if (complex_p(y) || real_p(y)) {
    zt_value a, b;
    parts(y, a, b);
    zt_value ra = mul(re(x), a), ib = mul(im(x), b);
    zt_value rb = mul(re(x), b), ia = mul(im(x), a);
    zt_value r = sub(ra, ib);
    zt_value i = add(rb, ia);
    return make(r, i);
  }
  return zt_num_coerce_bin(x, y, '*');
}

zt_value cx_div(zt_value x, zt_value y) {
  if (complex_p(y) || real_p(y)) {
    zt_value a, b;
    parts(y, a, b);
    // A real divisor divides each part directly, with no need for the conjugate.
    if (!complex_p(y)) {
      zt_value r = quo(re(x), a);
      zt_value i = quo(im(x), a);
      return make(r, i);
    }
    // (re + im i)(a - b i) / (a² + b²)
    zt_value aa = mul(a, a), bb = mul(b, b);
    // For (1+2i)/(3+4i), d is 9+16 = 25, nr is 3+8 = 11 and ni is 6-4 = 2, so the quotient is
    // 11/25+2/25i, still exact.
    zt_value d = add(aa, bb);
    zt_value ra = mul(re(x), a), ib = mul(im(x), b);
    zt_value ia = mul(im(x), a), rb = mul(re(x), b);
    zt_value nr = add(ra, ib), ni = sub(ia, rb);
    zt_value r = quo(nr, d);
    zt_value i = quo(ni, d);
    return make(r, i);
  }
  return zt_num_coerce_bin(x, y, '/');
}

// hypot avoids the overflow that squaring a large part by hand could cause.
double abs_of(zt_value x) { return std::hypot(num_to_double(re(x)), num_to_double(im(x))); }
// atan2 takes both signs into account, so the angle lands in the right quadrant: -1+0i gives pi,
// not 0.
double arg_of(zt_value x) { return std::atan2(num_to_double(im(x)), num_to_double(re(x))); }

// Both parts are Floats, and make never drops a Float zero, so the result is a Complex whatever
// the switch says.
zt_value polar_new(double r, double t) {
  return make(zt_float_new(r * std::cos(t)), zt_float_new(r * std::sin(t)));
}

// Bits of an exact component (0 for a Float one).
double exact_bits(zt_value v) {
  if (int_p(v)) {
    // GMP reports one bit for zero, so an exact zero still counts as 1 here and stays distinct
    // from a Float's 0.
    Mpz z(v);
    return (double)mpz_sizeinbase(z, 2);
  }
  if (rational_p(v)) {
    auto *r = (zt_rational_object *)(uintptr_t)v;
    // Numerator and denominator both grow under powers, so their sizes add up: 3/4 counts 2+3 = 5
    // bits.
    return exact_bits(r->num) + exact_bits(r->den);
  }
  return 0;
}

bool unit_p(zt_value v) { return v == ZT_INT2FIX(0) || v == ZT_INT2FIX(1) || v == ZT_INT2FIX(-1); }

// Simplifies the exponent first, then picks a route: repeated multiplication for an integer, which
// keeps exact parts exact, and polar form in doubles for other real or Complex exponents.
zt_value cx_pow(zt_value x, zt_value y) {
  // An exact zero exponent gives exact 1 for any base, zero and Float bases included.
  if (exact_zero_p(y)) return make(ZT_INT2FIX(1), ZT_INT2FIX(0));
  if (rational_p(y) && ((zt_rational_object *)(uintptr_t)y)->den == ZT_INT2FIX(1))
    y = ((zt_rational_object *)(uintptr_t)y)->num;
  // A Complex exponent with an exact zero imaginary part is really a real one, and unwrapping it
  // here lets an integer inside reach the exact route.
  if (complex_p(y) && exact_zero_p(im(y))) y = re(y);
  if (int_p(y)) {
    // Exact square-and-multiply.
    bool negative = int_sign(y) < 0;
    zt_value e = negative ? int_neg(y) : y;
    // the same limit as Integer#**: an exact power that would not fit answers in floats
    bool unit = unit_p(re(x)) && unit_p(im(x)) && (re(x) == ZT_INT2FIX(0) || im(x) == ZT_INT2FIX(0));
    // Estimates the bits gained per multiplication from the larger part. For 3+4i the sizes are 2
    // and 3, so cb is 4, and exponents up to 268435456 stay within the limit of 1073741824 bits.
    double cb = std::max(exact_bits(re(x)), exact_bits(im(x))) + 1;
    // Powers of 0, 1, -1, i and -i never grow, and a base with two Float parts has a bit sum of 0,
    // so both skip the limit. An exponent too big for a fixnum always exceeds it otherwise, and is
    // tested first because ZT_FIX2LONG is valid only on a fixnum.
    if (!unit && exact_bits(re(x)) + exact_bits(im(x)) > 0 &&
        (!ZT_FIXNUM_P(e) || cb * (double)ZT_FIX2LONG(e) > 32.0 * 1024 * 1024 * 32)) {
      zt_warning("in a**b, b may be too big");
      // In polar form a power raises the magnitude to y and multiplies the angle by y. The signed
      // y is used here, not e, so negative exponents need no extra division.
      double r = abs_of(x), t = arg_of(x), ed = num_to_double(y);
      return polar_new(std::pow(r, ed), t * ed);
    }
    // The loop walks the exponent's bits from the lowest. For 5, binary 101, bit 0 makes result x,
    // base moves on to x² and x⁴, and bit 2 makes result x⁵.
    zt_value result = make(ZT_INT2FIX(1), ZT_INT2FIX(0)), base = x;
    Mpz ez(e);
    size_t bits = mpz_sizeinbase(ez, 2);
    for (size_t k = 0; k < bits; ++k) {
      // make may have reduced result to a plain real, but cx_mul reads the parts of its receiver,
      // so a real is wrapped again first. The argument needs no wrapping, because cx_mul accepts a
      // real there.
      if (mpz_tstbit(ez, k)) result = cx_mul(complex_p(result) ? result : alloc_complex(result, ZT_INT2FIX(0)), base);
      // The squaring after the last bit is skipped: its value would go unused, and it would be the
      // largest product of all.
      if (k + 1 < bits) base = cx_mul(complex_p(base) ? base : alloc_complex(base, ZT_INT2FIX(0)), base);
    }
    if (negative) {
      // Built with alloc_complex because cx_div needs a true Complex receiver even when the switch
      // is on. For (1+i)**-2 the loop gives 2i, and 1/2i comes out as 0-1/2i.
      zt_value one = alloc_complex(ZT_INT2FIX(1), ZT_INT2FIX(0));
      return cx_div(one, result);
    }
    return result;
  }
  if (real_p(y)) {
    double r = abs_of(x), t = arg_of(x), e = num_to_double(y);
    return polar_new(std::pow(r, e), t * e);
  }
  if (complex_p(y)) {
    double r = abs_of(x), t = arg_of(x);
    // Uses x**y = exp(y * log x), where log x has real part lr and imaginary part t. For i**i, r
    // is 1, lr is 0 and t is pi/2, so the magnitude is exp(-pi/2), about 0.208, at angle 0.
    double yr = num_to_double(re(y)), yi = num_to_double(im(y));
    double lr = std::log(r);
    return polar_new(std::exp(yr * lr - yi * t), yi * lr + yr * t);
  }
  return zt_num_coerce_bin(x, y, op_id_pow());
}

zt_value cx_eq(zt_value x, zt_value y) {
  if (complex_p(y)) return ZT_BOOL(eq(re(x), re(y)) && eq(im(x), im(y)));
  if (real_p(y)) return ZT_BOOL(eq(re(x), y) && exact_zero_p(im(x)));
  // For an object that is not numeric the operands are swapped, so the other object's own equality
  // decides.
  return ZT_BOOL(obj_equal(y, x));
}

// The pair is ordered with the other operand first, ready for the caller to apply its operator
// left to right. A real is wrapped with alloc_complex so that both entries are Complex even with
// the switch on.
zt_value cx_coerce(zt_value x, zt_value y) {
  if (complex_p(y)) return zt_assoc_new(y, x);
  if (real_p(y)) {
    zt_value c = alloc_complex(y, ZT_INT2FIX(0));
    return zt_assoc_new(c, x);
  }
  raise_fmt(zt_eTypeError, "%s can't be coerced into %s", zt_obj_classname(y), zt_obj_classname(x));
}

zt_value cx_real(zt_value x) { return re(x); }
zt_value cx_imag(zt_value x) { return im(x); }
zt_value cx_uminus(zt_value x) {
  zt_value r = neg(re(x));
  zt_value i = neg(im(x));
  return make(r, i);
}
zt_value cx_conj(zt_value x) {
  zt_value i = neg(im(x));
  return make(re(x), i);
}
zt_value cx_abs(zt_value x) { return zt_float_new(abs_of(x)); }
// Takes no square root, so exact parts stay exact: 3+4i gives 25, while cx_abs gives the Float
// 5.0.
zt_value cx_abs2(zt_value x) {
  zt_value a = mul(re(x), re(x)), b = mul(im(x), im(x));
  return add(a, b);
}
zt_value cx_arg(zt_value x) { return zt_float_new(arg_of(x)); }
zt_value cx_rect(zt_value x) { return zt_assoc_new(re(x), im(x)); }
zt_value cx_polar(zt_value x) {
  zt_value a = cx_abs(x);
  zt_value t = cx_arg(x);
  return zt_assoc_new(a, t);
}
zt_value cx_real_p(zt_value) { return ZT_VALUE_FALSE; }
zt_value cx_hash(zt_value x) { return ZT_INT2FIX((int64_t)(num_hash(x) >> 2)); }
zt_value cx_eql(zt_value x, zt_value y) { return ZT_BOOL(complex_p(y) && num_eql(x, y)); }

// "1+2i", "1-2.5i", "1/2-1/2i"; inspect shows the parts' inspect: "((1/2)-(1/2)*i)". A '*'
// separates an imaginary part that does not end in a digit from the i.
std::string text(zt_value x, bool insp = false) {
  auto show = [&](zt_value v) { return insp ? inspect(v) : to_s(v); };
  std::string s = show(re(x));
  zt_value i = im(x);
  // A Float's sign bit is read because -0.0 < 0 is false, yet it must print as "-0.0". Other parts
  // are simply compared with zero.
  bool negative = float_p(i) ? std::signbit(zt_float_value(i)) : ZT_TEST(zt_funcall(i, '<', 1, ZT_INT2FIX(0)));
  s += negative ? '-' : '+';
  // The sign is already written, so the part is negated to keep it from appearing twice: for 1-2i
  // the part -2 is shown as 2 after the '-'.
  zt_value a = negative ? neg(i) : i;
  s += show(a);
  if (s.empty() || s.back() < '0' || s.back() > '9') s += '*';
  s += 'i';
  return s;
}
zt_value cx_to_s(zt_value x) { return str_new(text(x), ENCIDX_USASCII); }
zt_value cx_inspect(zt_value x) { return str_new("(" + text(x, true) + ")", ENCIDX_USASCII); }

// Guards the conversions to a real type. The imaginary part must be an exact zero, so 3+0i
// converts and 3+0.0i raises a RangeError.
void check_real(zt_value x, const char *to) {
  if (!exact_zero_p(im(x))) {
    std::string s = text(x);
    raise_fmt(zt_eRangeError, "can't convert %s into %s", s.c_str(), to);
  }
}
zt_value cx_to_i(zt_value x) {
  check_real(x, "Integer");
  return zt_funcall(re(x), zt_intern("to_i"), 0);
}
zt_value cx_to_f(zt_value x) {
  check_real(x, "Float");
  return zt_funcall(re(x), zt_intern("to_f"), 0);
}
zt_value cx_to_r(zt_value x) {
  check_real(x, "Rational");
  return zt_funcall(re(x), zt_intern("to_r"), 0);
}

zt_value cx_marshal_dump(zt_value x) { return zt_assoc_new(re(x), im(x)); }
// Fills in the existing object x, which cx_alloc has made, and checks the length before reading
// the two parts.
zt_value cx_marshal_load(zt_value x, zt_value ary) {
  ary = check_array(ary);
  if (zt_array_length(ary) != 2) raise_str(zt_eArgError, "marshaled complex must have an array whose length is 2");
  cobj(x)->real = zt_array_ptr(ary)[0];
  cobj(x)->imag = zt_array_ptr(ary)[1];
  return x;
}

zt_value cx_alloc(zt_value klass) {
  zt_value c = new_object(klass, T_COMPLEX);
  // Both parts get valid integers at once, so that marking or reading the object works before
  // marshal_load has filled it.
  cobj(c)->real = ZT_INT2FIX(0);
  cobj(c)->imag = ZT_INT2FIX(0);
  return c;
}

void check_real_arg(zt_value v) {
  if (!real_p(v)) raise_str(zt_eTypeError, "not a real");
}

zt_value s_rect(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  check_real_arg(argv[0]);
  zt_value i = argc == 2 ? argv[1] : ZT_INT2FIX(0);
  check_real_arg(i);
  return make(argv[0], i);
}

zt_value s_polar(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  check_real_arg(argv[0]);
  if (argc == 1) return make(argv[0], ZT_INT2FIX(0));
  check_real_arg(argv[1]);
  // An exact zero angle keeps the magnitude as given: polar(2, 0) has the parts 2 and 0, whereas
  // going through polar_new would turn both into Floats.
  if (exact_zero_p(argv[1])) return make(argv[0], ZT_INT2FIX(0));
  return polar_new(num_to_double(argv[0]), num_to_double(argv[1]));
}

// ------------------------------------------------------------ parsing

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A real part as Integer, Float or Rational text; returns false when none is there.
bool read_real(std::string_view s, size_t &i, zt_value &out) {
  // Scans with a private cursor. The caller's i moves only on success, so a failed attempt leaves
  // it free to try something else at the same place.
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits_start = j;
  bool dot = false, exp = false, slash = false;
  // Checks the bounds itself, which makes looking one character ahead at the end of the text
  // valid.
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  while (digit(j) || (j < s.size() && s[j] == '_' && digit(j + 1) && j > digits_start)) ++j;
  if (j == digits_start) return false;
  // A dot belongs to the number only when a digit follows, so "1." reads as 1 and leaves the dot
  // unread.
  if (j + 1 < s.size() && s[j] == '.' && digit(j + 1)) {
    dot = true;
    ++j;
    while (digit(j) || (j < s.size() && s[j] == '_' && digit(j + 1))) ++j;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // The exponent is taken only when it has digits. In "2e" the cursor j stays before the 'e' and
    // the number is 2.
    if (digit(k)) {
      exp = true;
      while (digit(k)) ++k;
      j = k;
    }
  }
  if (j + 1 < s.size() && s[j] == '/' && digit(j + 1)) {
    slash = true;
    ++j;
    while (digit(j)) ++j;
  }
  std::string_view t = s.substr(i, j - i);
  // A slash outranks a dot or exponent, so "1.5/2" goes to the rational parser as a whole. The
  // slice t includes any leading sign.
  if (slash)
    out = str_to_rational(t, true);
  else if (dot || exp)
    out = zt_float_new(str_to_dbl(t, true));
  else
    out = str_to_inum(t, 10, true);
  i = j;
  return true;
}

bool read_complex(std::string_view s, size_t &i, zt_value &r, zt_value &im_part) {
  size_t j = i;
  zt_value a = ZT_INT2FIX(0);
  auto is_i = [&](size_t k) { return k < s.size() && (s[k] == 'i' || s[k] == 'I' || s[k] == 'j' || s[k] == 'J'); };
  // A bare sign before i: "i", "-i", "+i".
  if ((j < s.size() && (s[j] == '+' || s[j] == '-') && is_i(j + 1)) || is_i(j)) {
    bool negative = s[j] == '-';
    // Steps over one character for "i" and two for "-i" or "+i".
    j += is_i(j) ? 1 : 2;
    r = ZT_INT2FIX(0);
    im_part = ZT_INT2FIX(negative ? -1 : 1);
    i = j;
    return true;
  }
  // Leaves r, im_part and i untouched, so the caller keeps the zeros it started with.
  if (!read_real(s, j, a)) return false;
  // A number directly followed by the unit is purely imaginary: "3i" gives 0 and 3.
  if (is_i(j)) {
    r = ZT_INT2FIX(0);
    im_part = a;
    i = j + 1;
    return true;
  }
  // Polar notation, magnitude then angle, as in "2@1". If no number follows the '@', the code
  // falls through and only the magnitude is consumed.
  if (j < s.size() && s[j] == '@') {
    size_t k = j + 1;
    zt_value t;
    if (read_real(s, k, t)) {
      // A zero angle keeps the magnitude exact. The result may be a plain real when the switch is
      // on, and parts turns either form back into a pair.
      zt_value c = exact_zero_p(t) ? make(a, ZT_INT2FIX(0)) : polar_new(num_to_double(a), num_to_double(t));
      parts(c, r, im_part);
      i = k;
      return true;
    }
  }
  r = a;
  im_part = ZT_INT2FIX(0);
  // The cursor j advances only once a full imaginary part, unit included, has been read. "1+2"
  // therefore yields 1 and stops at the '+', which strict parsing then rejects as leftover text.
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
    size_t k = j;
    zt_value b;
    if (is_i(k + 1)) {
      im_part = ZT_INT2FIX(s[k] == '-' ? -1 : 1);
      // Skips the sign and the unit.
      j = k + 2;
    } else if (read_real(s, k, b) && is_i(k)) {
      im_part = b;
      j = k + 1;
    }
  }
  i = j;
  return true;
}

// have2 separates a second argument that was left out from one passed as nil; the latter raises.
zt_value convert(zt_value a1, zt_value a2, bool have2) {
  if (a1 == ZT_VALUE_NIL || (have2 && a2 == ZT_VALUE_NIL))
    raise_str(zt_eTypeError, "can't convert nil into Complex");
  // Strings are parsed strictly here, so trailing junk raises. After this the checks below deal
  // with numbers and other objects only.
  if (zt_type(a1) == T_STRING) a1 = str_to_complex(str_view(a1), true);
  if (have2 && zt_type(a2) == T_STRING) a2 = str_to_complex(str_view(a2), true);
  if (complex_p(a1) && (!have2 || exact_zero_p(a2))) return a1;
  if (!have2) {
    if (real_p(a1)) return make(a1, ZT_INT2FIX(0));
    // Any other single object may convert itself through to_c; when it has no such method, a type
    // error is raised.
    zt_value c = zt_check_funcall(a1, zt_intern("to_c"), 0, nullptr);
    if (c == ZT_VALUE_UNDEF) raise_type_conversion(a1, "Complex");
    return c;
  }
  if (real_p(a1) && real_p(a2)) return make(a1, a2);
  // a1 + a2·i with complex parts
  zt_value i = alloc_complex(ZT_INT2FIX(0), ZT_INT2FIX(1));
  // Handles parts that are themselves Complex. For 1+2i and 3+4i, the product (3+4i)*i is -4+3i,
  // and adding 1+2i gives -3+5i.
  zt_value t = zt_funcall(a2, '*', 1, i);
  return zt_funcall(a1, '+', 1, t);
}

// Lenient, unlike Complex(): text after the number is ignored, and text without a number gives
// zero.
zt_value str_to_c(zt_value self) { return str_to_complex(str_view(self), false); }

zt_value f_complex(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  return convert(argv[0], argc == 2 ? argv[1] : ZT_VALUE_NIL, argc == 2);
}

// ------------------------------------------- Numeric's complex methods

zt_value num_real(zt_value x) { return x; }
zt_value num_imag(zt_value) { return ZT_INT2FIX(0); }
zt_value num_abs2(zt_value x) { return zt_funcall(x, '*', 1, x); }
// The angle of a real is pi when negative and exact 0 otherwise. For Floats the sign bit decides,
// so -0.0 gives pi, and NaN is returned unchanged.
zt_value num_arg(zt_value x) {
  if (float_p(x)) {
    double d = zt_float_value(x);
    if (std::isnan(d)) return x;
    return std::signbit(d) ? zt_float_new(M_PI) : ZT_INT2FIX(0);
  }
  if (ZT_TEST(zt_funcall(x, '<', 1, ZT_INT2FIX(0)))) return zt_float_new(M_PI);
  return ZT_INT2FIX(0);
}
zt_value num_rect(zt_value x) { return zt_assoc_new(x, ZT_INT2FIX(0)); }
zt_value num_polar(zt_value x) {
  zt_value a = zt_funcall(x, zt_intern("abs"), 0);
  zt_value t = num_arg(x);
  return zt_assoc_new(a, t);
}
zt_value num_conj(zt_value x) { return x; }
// Bypasses make, so asking explicitly for a Complex yields one even with the switch on.
zt_value num_to_c(zt_value x) { return alloc_complex(x, ZT_INT2FIX(0)); }
zt_value num_i(zt_value x) { return alloc_complex(ZT_INT2FIX(0), x); }

}  // namespace

// Leading whitespace is skipped in both modes. Strict mode also allows trailing whitespace, then
// raises unless a number was found and all the text was used; "1+2i x" raises when strict and
// gives 1+2i when not.
zt_value str_to_complex(std::string_view s, bool strict) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  zt_value r = ZT_INT2FIX(0), im_part = ZT_INT2FIX(0);
  bool ok = read_complex(s, i, r, im_part);
  if (strict) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (!ok || i != s.size()) {
      std::string shown = inspect(str_new(s));
      raise_fmt(zt_eArgError, "invalid value for convert(): %s", shown.c_str());
    }
  }
  return make(r, im_part);
}

void init_complex() {
  // The marking hook is set before the first Complex is created, which happens below with the
  // constant I.
  set_type_ops(T_COMPLEX, complex_mark, nullptr);
  zt_cComplex = zt_define_class("Complex", zt_cNumeric);
  zt_define_alloc_func(zt_cComplex, cx_alloc);
  // Removes new but keeps the allocator, so programs build values through rect, polar or
  // Complex(), which check their arguments.
  zt_undef_method(zt_singleton_class(zt_cComplex), "new");
  define_singleton_methods(zt_cComplex, {
                                            {"rectangular", fn(s_rect), -1},
                                            {"rect", fn(s_rect), -1},
                                            {"polar", fn(s_polar), -1},
                                        });
  define_methods(zt_cComplex, {
                                  {"real", fn(cx_real), 0},
                                  {"imaginary", fn(cx_imag), 0},
                                  {"imag", fn(cx_imag), 0},
                                  {"+", fn(cx_plus), 1},
                                  {"-", fn(cx_minus), 1},
                                  {"*", fn(cx_mul), 1},
                                  {"/", fn(cx_div), 1},
                                  {"quo", fn(cx_div), 1},
                                  {"**", fn(cx_pow), 1},
                                  {"==", fn(cx_eq), 1},
                                  {"coerce", fn(cx_coerce), 1},
                                  {"-@", fn(cx_uminus), 0},
                                  {"abs", fn(cx_abs), 0},
                                  {"magnitude", fn(cx_abs), 0},
                                  {"abs2", fn(cx_abs2), 0},
                                  {"arg", fn(cx_arg), 0},
                                  {"angle", fn(cx_arg), 0},
                                  {"phase", fn(cx_arg), 0},
                                  {"rectangular", fn(cx_rect), 0},
                                  {"rect", fn(cx_rect), 0},
                                  {"polar", fn(cx_polar), 0},
                                  {"conjugate", fn(cx_conj), 0},
                                  {"conj", fn(cx_conj), 0},
                                  {"real?", fn(cx_real_p), 0},
                                  {"hash", fn(cx_hash), 0},
                                  {"eql?", fn(cx_eql), 1},
                                  {"to_s", fn(cx_to_s), 0},
                                  {"inspect", fn(cx_inspect), 0},
                                  {"to_i", fn(cx_to_i), 0},
                                  {"to_f", fn(cx_to_f), 0},
                                  {"to_r", fn(cx_to_r), 0},
                                  {"marshal_dump", fn(cx_marshal_dump), 0},
                                  {"marshal_load", fn(cx_marshal_load), 1},
                              });
  // Complex has no order.
  for (const char *m : {"<", "<=", ">", ">=", "between?", "clamp", "%", "div", "divmod", "floor",
                        "ceil", "modulo", "remainder", "round", "step", "truncate", "positive?",
                        "negative?"})
    zt_undef_method(zt_cComplex, m);
  zt_define_const(zt_cComplex, "I", alloc_complex(ZT_INT2FIX(0), ZT_INT2FIX(1)));
  // Gives real numbers the same interface, so callers can ask any Numeric for its parts or angle.
  // Complex is a subclass, and its own versions registered above take precedence.
  define_methods(zt_cNumeric, {
                                  {"real", fn(num_real), 0},
                                  {"imaginary", fn(num_imag), 0},
                                  {"imag", fn(num_imag), 0},
                                  {"abs2", fn(num_abs2), 0},
                                  {"arg", fn(num_arg), 0},
                                  {"angle", fn(num_arg), 0},
                                  {"phase", fn(num_arg), 0},
                                  {"rectangular", fn(num_rect), 0},
                                  {"rect", fn(num_rect), 0},
                                  {"polar", fn(num_polar), 0},
                                  {"conjugate", fn(num_conj), 0},
                                  {"conj", fn(num_conj), 0},
                                  {"to_c", fn(num_to_c), 0},
                                  {"i", fn(num_i), 0},
                              });
  zt_define_global_function("Complex", fn(f_complex), -1);
  // Adds String's to_c only if the class exists by now and does not already have the method.
  if (zt_cString && !zt_method_boundp(zt_cString, zt_intern("to_c"), 0))
    zt_define_method(zt_cString, "to_c", fn(str_to_c), 0);
}

}  // namespace zt

using namespace zt;

extern "C" {

// Always builds a pair, whereas zt_complex_new follows the switch. Neither checks that the parts
// are real numbers.
ZT_API zt_value zt_complex_raw(zt_value real, zt_value imag) { return alloc_complex(real, imag); }

ZT_API zt_value zt_complex_new(zt_value real, zt_value imag) { return make(real, imag); }

ZT_API zt_value zt_Complex(zt_value real, zt_value imag) {
  // A nil imaginary part means it was not given, so here it does not raise the nil error that
  // convert would otherwise report.
  if (imag == ZT_VALUE_NIL) return convert(real, ZT_VALUE_NIL, false);
  return convert(real, imag, true);
}

}  // extern "C"
