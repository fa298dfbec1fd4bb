// Numeric: the coercion protocol, conversions, Kernel#Integer and #Float, and the numbers' entry.
#include <cfloat>
#include <cmath>

#include "numeric/numeric.h"
#include "zolt/thread.h"

extern "C" {
// Gives Numeric its generic methods, converts values to Integer and Float, and starts up the
// number classes. The generic methods mostly send operators back to the receiver, so a subclass
// that defines the basic ones gets the rest; mixed operands go through do_coerce, which asks the
// right operand for a compatible pair. Hash and eql? support lies in num_hash and num_eql, which
// must agree with each other. init_numeric drives the start: GMP's allocation hooks first, then
// Comparable, Numeric and the concrete number classes. The exported functions at the end are the
// entry points for conversion and coercion.
ZT_API zt_value zt_cNumeric = 0;
}

namespace zt {

namespace {

// Interned on first use: the conversions may run before the numbers' init.
zt_ident id_coerce() { static const zt_ident id = zt_intern("coerce"); return id; }
zt_ident id_to_int() { static const zt_ident id = zt_intern("to_int"); return id; }
zt_ident id_to_i() { static const zt_ident id = zt_intern("to_i"); return id; }
zt_ident id_to_f() { static const zt_ident id = zt_intern("to_f"); return id; }
zt_ident id_div() { static const zt_ident id = zt_intern("div"); return id; }
zt_ident id_floor() { static const zt_ident id = zt_intern("floor"); return id; }
zt_ident id_zero_p() { static const zt_ident id = zt_intern("zero?"); return id; }
zt_ident id_to_r() { static const zt_ident id = zt_intern("to_r"); return id; }

const char *shown_class(zt_value v) { return zt_obj_classname(v); }

// Constants such as nil and true are shown by their inspect text and other values by their class,
// as in "nil can't be coerced into Integer". Fixnums and flonums are special constants too, but
// are named by class.
[[noreturn]] void coerce_failed(zt_value x, zt_value y) {
  std::string ys = ZT_SPECIAL_CONST_P(y) && !ZT_FIXNUM_P(y) && !ZT_FLONUM_P(y) ? inspect(y)
                                                                                  : shown_class(y);
  raise_fmt(zt_eTypeError, "%s can't be coerced into %s", ys.c_str(), shown_class(x));
}

// Calls y.coerce(x) and replaces x and y by its answer. False when y cannot coerce (and err
// is false).
bool do_coerce(zt_value *x, zt_value *y, bool err) {
  zt_value args[1] = {*x};
  zt_value ary = zt_check_funcall(*y, id_coerce(), 1, args);
  if (ary == ZT_VALUE_UNDEF) {
    if (err) coerce_failed(*x, *y);
    return false;
  }
  // In the lenient mode nil counts as a refusal, like a missing method. In the strict mode it
  // falls through to the TypeError below, as any answer that is not a two-element array does in
  // both modes.
  if (!err && ary == ZT_VALUE_NIL) return false;
  if (zt_type(ary) != T_ARRAY || zt_array_length(ary) != 2)
    raise_str(zt_eTypeError, "coerce must return [x, y]");
  *x = zt_array_ptr(ary)[0];
  *y = zt_array_ptr(ary)[1];
  return true;
}

// Spreads every input bit over the whole word. Each step can be undone (a xor with the shifted
// value, a product by an odd constant modulo 2**64), so two different inputs never collide here.
// Zero maps to zero.
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Built-in integers and floats are tested directly; anything else is asked with its own < method.
// For a Float, -0.0 and NaN count as not negative.
bool negative_p(zt_value v) {
  if (int_p(v)) return int_sign(v) < 0;
  if (float_p(v)) return zt_float_value(v) < 0;
  return ZT_TEST(zt_funcall(v, '<', 1, ZT_INT2FIX(0)));
}

// ----------------------------------------------------------- Numeric

zt_value num_coerce(zt_value x, zt_value y) {
  // The argument comes first in the answer, since the caller is evaluating y op x. Operands of one
  // class are kept as they are; others both become Floats, which can lose precision.
  if (zt_class_of(x) == zt_class_of(y)) return zt_assoc_new(y, x);
  zt_value a = zt_Float(y);
  zt_value b = zt_Float(x);
  return zt_assoc_new(a, b);
}

zt_value num_uplus(zt_value x) { return x; }

// Negates by subtracting from zero: x.coerce(0) supplies a zero of a matching kind, and that
// zero's - method does the work. An x that cannot coerce raises TypeError.
zt_value num_uminus(zt_value x) {
  zt_value zero = ZT_INT2FIX(0);
  do_coerce(&zero, &x, true);
  return zt_funcall(zero, '-', 1, x);
}

// Only identity is known at this level; two distinct objects give nil, which means not comparable,
// so a subclass needs its own <=> to be ordered.
zt_value num_cmp(zt_value x, zt_value y) { return x == y ? ZT_INT2FIX(0) : ZT_VALUE_NIL; }

// Stricter than ==: type and class must match before the values are compared, so 1 and 1.0 are not
// eql.
zt_value num_eql_m(zt_value x, zt_value y) {
  if (zt_type(x) != zt_type(y) || zt_class_of(x) != zt_class_of(y)) return ZT_VALUE_FALSE;
  return ZT_BOOL(obj_equal(x, y));
}

// Goes through to_r to stay exact, so 7.quo(2) does not lose its fraction to integer division. A
// Float divisor makes the result inexact anyway, and the division is then done in Floats.
zt_value num_quo(zt_value x, zt_value y) {
  if (float_p(y)) return zt_funcall(zt_Float(x), '/', 1, y);
  zt_value r = zt_funcall(x, id_to_r(), 0);
  return zt_funcall(r, '/', 1, y);
}

zt_value num_fdiv(zt_value x, zt_value y) { return zt_funcall(zt_Float(x), '/', 1, y); }

zt_value num_div(zt_value x, zt_value y) {
  // Checked up front because the receiver's / may not raise: a Float division by zero would yield
  // an infinity or NaN instead.
  if (obj_equal(ZT_INT2FIX(0), y)) zt_num_zerodiv();
  zt_value q = zt_funcall(x, '/', 1, y);
  return zt_funcall(q, id_floor(), 0);
}

// Computes x - y * x.div(y). As div rounds down, the result takes the sign of the divisor: for -7
// and 3 the quotient is -3, the product -9 and the result 2.
zt_value num_modulo(zt_value x, zt_value y) {
  zt_value q = zt_funcall(x, id_div(), 1, y);
  zt_value p = zt_funcall(y, '*', 1, q);
  return zt_funcall(x, '-', 1, p);
}

zt_value num_remainder(zt_value x, zt_value y) {
  zt_value z = zt_funcall(x, '%', 1, y);
  // Modulo follows the divisor's sign, remainder the receiver's, so a nonzero result is moved by
  // one divisor when the signs differ: -7 and 3 give 2, then 2 - 3 = -1.
  if (!obj_equal(z, ZT_INT2FIX(0)) && (negative_p(x) != negative_p(y)))
    return zt_funcall(z, '-', 1, y);
  return z;
}

// The quotient is taken first, so a zero divisor raises before % is sent.
zt_value num_divmod(zt_value x, zt_value y) {
  zt_value q = num_div(x, y);
  zt_value m = zt_funcall(x, '%', 1, y);
  return zt_assoc_new(q, m);
}

zt_value num_abs(zt_value x) {
  if (negative_p(x)) return zt_funcall(x, op_id_uminus(), 0);
  return x;
}

zt_value num_zero_p(zt_value x) { return ZT_BOOL(obj_equal(x, ZT_INT2FIX(0))); }
// Asks through the zero? method rather than comparing here, so an override in a subclass counts.
// Returning the receiver instead of true lets calls be chained.
zt_value num_nonzero_p(zt_value x) {
  if (ZT_TEST(zt_funcall(x, id_zero_p(), 0))) return ZT_VALUE_NIL;
  return x;
}
zt_value num_positive_p(zt_value x) { return ZT_BOOL(!negative_p(x) && !ZT_TEST(zt_funcall(x, id_zero_p(), 0))); }
zt_value num_negative_p(zt_value x) { return ZT_BOOL(negative_p(x)); }
// Relies on the subclass for to_i; the method table below does not define it.
zt_value num_to_int(zt_value x) { return zt_funcall(x, id_to_i(), 0); }
zt_value num_false(zt_value) { return ZT_VALUE_FALSE; }
zt_value num_true(zt_value) { return ZT_VALUE_TRUE; }

// Rounds by way of a Float, so a receiver with more precision than a double is rounded to one
// before the named method sees it.
zt_value num_via_float(zt_value x, const char *m) { return zt_funcall(zt_Float(x), zt_intern(m), 0); }
zt_value num_floor(zt_value x) { return num_via_float(x, "floor"); }
zt_value num_ceil(zt_value x) { return num_via_float(x, "ceil"); }
zt_value num_round(zt_value x) { return num_via_float(x, "round"); }
zt_value num_truncate(zt_value x) { return num_via_float(x, "truncate"); }

// Counts the steps beforehand and computes each value as i * unit + beg, so rounding errors do not
// add up as they would with repeated addition.
void float_step(double beg, double end, double unit) {
  double n = (end - beg) / unit;
  double err = (std::fabs(beg) + std::fabs(end) + std::fabs(end - beg)) / std::fabs(unit) * DBL_EPSILON;
  // An infinite step can reach only the start value, which is yielded if it does not lie beyond
  // the end.
  if (std::isinf(unit)) {
    if (unit > 0 ? beg <= end : beg >= end) zt_yield(zt_float_new(beg));
    return;
  }
  if (err > 0.5) err = 0.5;
  // err makes up for a quotient that falls just short. From 0.0 to 0.3 by 0.1, n is
  // 2.9999999999999996; with err it passes 3, so four values are yielded. When the end lies behind
  // the start by more than err, the count is zero or less and the loop does not run.
  n = std::floor(n + err) + 1;
  for (long i = 0; i < n; ++i) {
    double d = (double)i * unit + beg;
    // The last product may overshoot: 3 * 0.1 is 0.30000000000000004, which is replaced by the
    // end, 0.3.
    if (unit >= 0 ? end < d : d < end) d = end;
    zt_yield(zt_float_new(d));
  }
}

zt_value num_step(int argc, const zt_value *argv, zt_value from) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  // Without a block the enumerator is returned before the step is examined, so a zero step raises
  // only once it is run.
  if (!zt_block_given_p()) return zt_enumeratorize(from, ZT_ID_TO_SYM(zt_intern("step")), argc, argv);
  zt_value to = argv[0];
  zt_value step = argc == 2 ? argv[1] : ZT_INT2FIX(1);
  // A zero step would never reach the end in the loops below.
  if (obj_equal(step, ZT_INT2FIX(0))) raise_str(zt_eArgError, "step can't be 0");
  if (ZT_FIXNUM_P(from) && ZT_FIXNUM_P(to) && ZT_FIXNUM_P(step)) {
    // Plain machine integers avoid method calls per step. i is compared with the end before it is
    // boxed, so only values within the range are yielded.
    int64_t i = ZT_FIX2LONG(from), end = ZT_FIX2LONG(to), d = ZT_FIX2LONG(step);
    if (d > 0)
      for (; i <= end; i += d) zt_yield(ZT_INT2FIX(i));
    else
      for (; i >= end; i += d) zt_yield(ZT_INT2FIX(i));
    return from;
  }
  // A single Float among the three turns the whole run into a Float one, with the step count fixed
  // in advance.
  if (float_p(from) || float_p(to) || float_p(step)) {
    float_step(zt_num2dbl(from), zt_num2dbl(to), zt_num2dbl(step));
    return from;
  }
  // For other numbers the loop stops once i has passed the end in the direction of the step, using
  // the values' own comparison and + methods.
  zt_ident cmp = negative_p(step) ? '<' : '>';
  for (zt_value i = from; !ZT_TEST(zt_funcall(i, cmp, 1, to)); i = zt_funcall(i, '+', 1, step))
    zt_yield(i);
  return from;
}

// -------------------------------------------------- Kernel conversions

zt_value f_integer(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  // A nil base is the same as none. With a base the value must be a string or convert to one,
  // since a base has no meaning for a number.
  if (argc == 2 && argv[1] != ZT_VALUE_NIL) {
    int base = (int)zt_num2int(argv[1]);
    zt_value s = zt_check_string_type(argv[0]);
    if (s == ZT_VALUE_NIL) raise_str(zt_eArgError, "base specified for non string value");
    return zt_str_to_inum(s, base, 1);
  }
  return zt_Integer(argv[0]);
}

zt_value f_float(zt_value, zt_value v) { return zt_Float(v); }

}  // namespace

bool numeric_p(zt_value v) {
  // Built-in numbers are recognised by their type tag, which spares them the walk through the
  // ancestors.
  if (builtin_num_p(v)) return true;
  return ZT_TEST(zt_obj_is_kind_of(v, zt_cNumeric));
}

// Shares work with zt_to_float without looping: this function sends it only the types it does not
// handle itself, while zt_to_float calls back only for Integers and Rationals.
double num_to_double(zt_value v) {
  if (ZT_FIXNUM_P(v)) return (double)ZT_FIX2LONG(v);
  switch (zt_type(v)) {
    case T_FLOAT: return zt_float_value(v);
    case T_BIGNUM: return int_to_double(v);
    case T_RATIONAL: {
      auto *r = (zt_rational_object *)(uintptr_t)v;
      // The exact quotient is rounded once. Converting both parts first would round three times
      // and could overflow for large parts.
      Mpz n(r->num), d(r->den);
      return ratio_to_double(n, d);
    }
    case T_STRING: raise_str(zt_eTypeError, "can't convert String into Float");
    case T_NIL: raise_str(zt_eTypeError, "can't convert nil into Float");
    case T_TRUE: raise_str(zt_eTypeError, "can't convert true into Float");
    case T_FALSE: raise_str(zt_eTypeError, "can't convert false into Float");
    default: return zt_float_value(zt_to_float(v));
  }
}

// Values that num_eql treats as equal must hash alike here, so a change to one function needs a
// matching change in the other. 1 and 1.0 may differ, as they are not eql.
uint64_t num_hash(zt_value v) {
  if (ZT_FIXNUM_P(v)) return mix((uint64_t)v);
  switch (zt_type(v)) {
    case T_FLOAT: {
      double d = zt_float_value(v);
      if (d == 0.0) d = 0.0;  // -0.0 is eql? to 0.0
      uint64_t b;
      // The hash works on the bit pattern, which differs between the two zeros; hence the
      // normalisation above.
      memcpy(&b, &d, sizeof b);
      return mix(b ^ 0x9e3779b97f4a7c15ULL);
    }
    case T_BIGNUM: {
      // The digits hold only the magnitude, so the sign goes into the seed.
      uint64_t h = big_nonneg(v) ? 0x1234567 : 0x7654321;
      size_t n = big_len(v);
      const uint32_t *d = big_digits(v);
      for (size_t i = 0; i < n; ++i) h = mix(h ^ d[i]);
      return h;
    }
    case T_RATIONAL: {
      auto *r = (zt_rational_object *)(uintptr_t)v;
      // The factor makes the order of the parts matter, so 2/3 and 3/2 do not hash alike by
      // symmetry.
      return mix(num_hash(r->num) * 31 + num_hash(r->den));
    }
    case T_COMPLEX: {
      auto *c = (zt_complex_object *)(uintptr_t)v;
      return mix(num_hash(c->real) * 37 + num_hash(c->imag));
    }
    default: return zt_num2ulong(zt_hash(v));
  }
}

bool num_eql(zt_value a, zt_value b) {
  // An object is eql to itself here even when it is a NaN, for which the comparison of doubles
  // below would say false.
  if (a == b) return true;
  int ta = zt_type(a), tb = zt_type(b);
  if (ta != tb) return false;
  switch (ta) {
    // Equal fixnums are the same word and were caught by the identity test, so two that arrive
    // here differ.
    case T_FIXNUM: return false;
    case T_BIGNUM: return int_eq(a, b);
    case T_FLOAT: return zt_float_value(a) == zt_float_value(b);
    case T_RATIONAL: {
      auto *x = (zt_rational_object *)(uintptr_t)a, *y = (zt_rational_object *)(uintptr_t)b;
      return num_eql(x->num, y->num) && num_eql(x->den, y->den);
    }
    case T_COMPLEX: {
      auto *x = (zt_complex_object *)(uintptr_t)a, *y = (zt_complex_object *)(uintptr_t)b;
      return num_eql(x->real, y->real) && num_eql(x->imag, y->imag);
    }
    default: return zt_eql(a, b) != 0;
  }
}

// Comparable must exist by now, as it is included here; init_numeric sees to that.
void init_numeric_class() {
  zt_cNumeric = zt_define_class("Numeric", zt_cObject);
  zt_include_module(zt_cNumeric, zt_mComparable);
  define_methods(zt_cNumeric, {
                                  {"coerce", fn(num_coerce), 1},
                                  {"+@", fn(num_uplus), 0},
                                  {"-@", fn(num_uminus), 0},
                                  {"<=>", fn(num_cmp), 1},
                                  {"eql?", fn(num_eql_m), 1},
                                  {"quo", fn(num_quo), 1},
                                  {"fdiv", fn(num_fdiv), 1},
                                  {"div", fn(num_div), 1},
                                  {"divmod", fn(num_divmod), 1},
                                  {"%", fn(num_modulo), 1},
                                  {"modulo", fn(num_modulo), 1},
                                  {"remainder", fn(num_remainder), 1},
                                  {"abs", fn(num_abs), 0},
                                  {"magnitude", fn(num_abs), 0},
                                  {"to_int", fn(num_to_int), 0},
                                  {"real?", fn(num_true), 0},
                                  {"integer?", fn(num_false), 0},
                                  {"zero?", fn(num_zero_p), 0},
                                  {"nonzero?", fn(num_nonzero_p), 0},
                                  {"positive?", fn(num_positive_p), 0},
                                  {"negative?", fn(num_negative_p), 0},
                                  {"floor", fn(num_floor), 0},
                                  {"ceil", fn(num_ceil), 0},
                                  {"round", fn(num_round), 0},
                                  {"truncate", fn(num_truncate), 0},
                                  {"step", fn(num_step), -1},
                              });
}

}  // namespace zt

using namespace zt;

namespace {
// Set by the first init_numeric, which makes later calls leave the classes alone.
bool numbers_ready = false;
}

namespace zt {

void init_bignum() {
  set_type_ops(T_BIGNUM, nullptr, bignum_free);
  set_type_ops(T_FLOAT, nullptr, nullptr);  // the double lies in the slot
}

void init_comparable() { ensure_comparable(); }

// GMP's allocations: a failure collects once and retries, then raises NoMemoryError (GMP
// is unwound like any C frame; the numbers it held are lost with the operation). Without
// the interpreter lock nothing may raise: the process ends with a message.
[[noreturn]] void gmp_out_of_memory(size_t n) {
  if (zt_thread_current_holds_gvl()) zt_memerror();
  fprintf(stderr, "[FATAL] failed to allocate %zu bytes for a big number\n", n);
  abort();
}
void *gmp_alloc(size_t n) {
  void *p = malloc(n);
  // A collection needs the interpreter lock, so a thread without it goes straight to the fatal
  // path.
  if (!p && zt_thread_current_holds_gvl()) {
    zt_gc();
    p = malloc(n);
  }
  if (!p) gmp_out_of_memory(n);
  return p;
}
void *gmp_realloc(void *old, size_t, size_t n) {
  void *p = realloc(old, n);
  if (!p && zt_thread_current_holds_gvl()) {
    zt_gc();
    // A failed realloc leaves the old block untouched, which is why the same pointer can be tried
    // again. GMP passes the old size too, but realloc does not need it.
    p = realloc(old, n);
  }
  if (!p) gmp_out_of_memory(n);
  return p;
}
void gmp_free(void *p, size_t) { free(p); }

void init_numeric() {
  // Comes before the class setup, so numbers created there already use these hooks. GMP's blocks
  // must be released by functions that match the ones that allocated them.
  mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
  if (numbers_ready) return;
  // Set before the setup runs, so a nested call returns at once instead of defining the classes
  // twice.
  numbers_ready = true;
  ensure_comparable();
  init_bignum();
  init_numeric_class();
  init_integer();
  init_float();
  init_math();
  init_rational();
  init_complex();
  zt_define_global_function("Integer", fn(f_integer), -1);
  zt_define_global_function("Float", fn(f_float), 1);
}

}  // namespace zt

extern "C" {

ZT_API void zt_num_zerodiv(void) { raise_str(zt_eZeroDivError, "divided by 0"); }

// Fallback for an operator whose right operand is foreign: 1 + y becomes y.coerce(1), which gives
// [a, b], and then a + b. Raises TypeError if y cannot coerce.
ZT_API zt_value zt_num_coerce_bin(zt_value x, zt_value y, zt_ident func) {
  do_coerce(&x, &y, true);
  return zt_funcall(x, func, 1, y);
}

// For <=>, operands that cannot be coerced are simply not comparable, so the answer is nil rather
// than an error.
ZT_API zt_value zt_num_coerce_cmp(zt_value x, zt_value y, zt_ident func) {
  if (!do_coerce(&x, &y, false)) return ZT_VALUE_NIL;
  return zt_funcall(x, func, 1, y);
}

ZT_API zt_value zt_num_coerce_relop(zt_value x, zt_value y, zt_ident func) {
  // do_coerce overwrites x and y, so the originals are kept for the error message. A false result
  // is a valid answer; only nil counts as a failed comparison.
  zt_value x0 = x, y0 = y;
  if (!do_coerce(&x, &y, false)) zt_cmperr(x0, y0);
  zt_value c = zt_funcall(x, func, 1, y);
  if (c == ZT_VALUE_NIL) zt_cmperr(x0, y0);
  return c;
}

ZT_API double zt_num2dbl(zt_value v) { return num_to_double(v); }

// Implicit conversion: only to_int is tried, so strings and other objects that offer merely to_i
// are refused. The answer is checked too, because a script may define to_int to return anything.
ZT_API zt_value zt_to_int(zt_value v) {
  if (int_p(v)) return v;
  zt_value r = zt_check_funcall(v, id_to_int(), 0, nullptr);
  if (r == ZT_VALUE_UNDEF) raise_type_conversion(v, "Integer");
  if (!int_p(r)) {
    const char *c = shown_class(v);
    raise_fmt(zt_eTypeError, "can't convert %s to Integer (%s#to_int gives %s)", c, c, shown_class(r));
  }
  return r;
}

// The probing form: a missing method or an answer that is not an Integer gives nil, leaving the
// caller to decide what to do.
ZT_API zt_value zt_check_to_integer(zt_value v, const char *method) {
  if (int_p(v)) return v;
  zt_value r = zt_check_funcall(v, zt_intern(method), 0, nullptr);
  if (r == ZT_VALUE_UNDEF || !int_p(r)) return ZT_VALUE_NIL;
  return r;
}

ZT_API zt_value zt_check_to_int(zt_value v) { return zt_check_to_integer(v, "to_int"); }

ZT_API zt_value zt_to_float(zt_value v) {
  if (float_p(v)) return v;
  if (int_p(v) || rational_p(v)) return zt_float_new(num_to_double(v));
  switch (zt_type(v)) {
    case T_STRING: raise_str(zt_eTypeError, "can't convert String into Float");
    case T_NIL: raise_str(zt_eTypeError, "can't convert nil into Float");
    case T_TRUE: raise_str(zt_eTypeError, "can't convert true into Float");
    case T_FALSE: raise_str(zt_eTypeError, "can't convert false into Float");
    default: break;
  }
  // Having to_f is not enough here; the value must also be a Numeric. This, and the refusal of
  // strings, sets it apart from zt_Float.
  if (!numeric_p(v)) raise_type_conversion(v, "Float");
  zt_value r = zt_check_funcall(v, id_to_f(), 0, nullptr);
  if (r == ZT_VALUE_UNDEF) raise_type_conversion(v, "Float");
  if (!float_p(r)) {
    const char *c = shown_class(v);
    raise_fmt(zt_eTypeError, "can't convert %s to Float (%s#to_f gives %s)", c, c, shown_class(r));
  }
  return r;
}

// Explicit conversion: a Float is truncated, so 3.9 gives 3, and text is parsed strictly. For
// other objects to_int is tried first; if it is missing or its answer is not an Integer, to_i gets
// its turn, and only that one's failure raises.
ZT_API zt_value zt_Integer(zt_value v) {
  if (int_p(v)) return v;
  switch (zt_type(v)) {
    case T_FLOAT: return int_from_double(zt_float_value(v));
    case T_STRING: return zt_str_to_inum(v, 0, 1);
    case T_NIL: raise_str(zt_eTypeError, "can't convert nil into Integer");
    default: break;
  }
  zt_value r = zt_check_funcall(v, id_to_int(), 0, nullptr);
  if (r != ZT_VALUE_UNDEF && int_p(r)) return r;
  r = zt_check_funcall(v, id_to_i(), 0, nullptr);
  if (r == ZT_VALUE_UNDEF) raise_type_conversion(v, "Integer");
  if (!int_p(r)) {
    const char *c = shown_class(v);
    raise_fmt(zt_eTypeError, "can't convert %s to Integer (%s#to_i gives %s)", c, c, shown_class(r));
  }
  return r;
}

// More generous than zt_to_float: strings are parsed, strictly, and any object with a to_f that
// returns a Float is accepted, whether or not it is a Numeric.
ZT_API zt_value zt_Float(zt_value v) {
  if (float_p(v)) return v;
  if (int_p(v)) return zt_float_new(int_to_double(v));
  switch (zt_type(v)) {
    case T_STRING: return zt_float_new(zt_str_to_dbl(v, 1));
    case T_NIL: raise_str(zt_eTypeError, "can't convert nil into Float");
    case T_TRUE: raise_str(zt_eTypeError, "can't convert true into Float");
    case T_FALSE: raise_str(zt_eTypeError, "can't convert false into Float");
    default: break;
  }
  zt_value r = zt_check_funcall(v, id_to_f(), 0, nullptr);
  if (r == ZT_VALUE_UNDEF) raise_type_conversion(v, "Float");
  if (!float_p(r)) {
    const char *c = shown_class(v);
    raise_fmt(zt_eTypeError, "can't convert %s to Float (%s#to_f gives %s)", c, c, shown_class(r));
  }
  return r;
}

ZT_API zt_value zt_dbl_cmp(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return ZT_VALUE_NIL;
  // a > b converts to 1 or 0, so equal values give 0. NaN has no order and was answered with nil
  // above.
  return ZT_INT2FIX(a < b ? -1 : a > b);
}

}  // extern "C"
