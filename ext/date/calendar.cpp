// Calendar arithmetic: number helpers with fixnum fast paths, the conversions between Julian
// day numbers and civil, ordinal, commercial and week-number fields under a reform day, the
// validity tests and the unit conversions. The double formulas keep their constants and order
// (the plug-in is built without floating-point contraction).
#include "date_internal.h"

namespace zolt::date {

// ---- number helpers ----

zt_value f_add(zt_value x, zt_value y) {
  // Fixnums are narrower than 64 bits, so the sum fits int64_t, and num boxes it.
  if (fix_p(x) && fix_p(y)) return num(fix(x) + fix(y));
  return zt_funcall(x, ids.plus, 1, y);
}

zt_value f_sub(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) return num(fix(x) - fix(y));
  return zt_funcall(x, ids.minus, 1, y);
}

zt_value f_mul(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) {
    int64_t r;
    // A product beyond 64 bits is left to the core's multiplication.
    if (!__builtin_mul_overflow(fix(x), fix(y), &r)) return num(r);
  }
  return zt_funcall(x, ids.mul, 1, y);
}

zt_value f_idiv(zt_value x, zt_value y) {
  // A zero divisor goes to the core call, since dividing by it here would be undefined.
  if (fix_p(x) && fix_p(y) && fix(y) != 0) {
    int64_t a = fix(x), b = fix(y);
    int64_t q = a / b;
    // C++ truncates toward zero; this turns the quotient into a floor. For -7 and 2, q is -3 with
    // remainder -1, so it becomes -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return num(q);
  }
  return zt_funcall(x, ids.div, 1, y);
}

zt_value f_mod(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y) && fix(y) != 0) {
    int64_t a = fix(x), b = fix(y);
    int64_t r = a % b;
    // Gives the remainder the divisor's sign, matching the floor in f_idiv: -7 mod 12 starts as -7
    // and becomes 5.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return num(r);
  }
  return zt_funcall(x, ids.mod, 1, y);
}

zt_value f_quo(zt_value x, zt_value y) { return zt_funcall(x, ids.quo, 1, y); }

zt_value f_negate(zt_value x) {
  if (fix_p(x)) return num(-fix(x));
  return zt_funcall(x, ids.uminus, 0);
}

zt_value f_cmp(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) {
    int64_t a = fix(x), b = fix(y);
    return ZT_INT2FIX(a > b ? 1 : a < b ? -1 : 0);
  }
  return zt_funcall(x, ids.cmp, 1, y);
}

bool f_lt_p(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) return fix(x) < fix(y);
  return ZT_TEST(zt_funcall(x, ids.lt, 1, y));
}
bool f_gt_p(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) return fix(x) > fix(y);
  return ZT_TEST(zt_funcall(x, ids.gt, 1, y));
}
bool f_le_p(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) return fix(x) <= fix(y);
  return ZT_TEST(zt_funcall(x, ids.le_p, 1, y));
}
bool f_ge_p(zt_value x, zt_value y) {
  if (fix_p(x) && fix_p(y)) return fix(x) >= fix(y);
  return ZT_TEST(zt_funcall(x, ids.ge_p, 1, y));
}
bool f_eqeq_p(zt_value x, zt_value y) {
  // Equal fixnums have the same tagged word, so no unboxing is needed.
  if (fix_p(x) && fix_p(y)) return x == y;
  return ZT_TEST(zt_funcall(x, ids.eqeq_p, 1, y));
}

bool f_zero_p(zt_value x) {
  switch (zt_type(x)) {
    case T_FIXNUM: return fix(x) == 0;
    // The core keeps zero as a fixnum, so a bignum cannot be zero.
    case T_BIGNUM: return false;
    case T_RATIONAL: {
      zt_value n = reinterpret_cast<zt_rational_object *>(x)->num;
      return fix_p(n) && fix(n) == 0;
    }
    default: return ZT_TEST(zt_funcall(x, ids.eqeq_p, 1, ZT_INT2FIX(0)));
  }
}

bool f_negative_p(zt_value x) {
  if (fix_p(x)) return fix(x) < 0;
  return ZT_TEST(zt_funcall(x, ids.lt, 1, ZT_INT2FIX(0)));
}

zt_value canon(zt_value x) {
  // A Rational over 1 is replaced by its numerator, which lets later calls take the fixnum paths.
  // Other values pass through unchanged.
  if (zt_type(x) == T_RATIONAL) {
    auto *r = reinterpret_cast<zt_rational_object *>(x);
    if (r->den == ZT_INT2FIX(1)) return r->num;
  }
  return x;
}

bool f_kind_of_p(zt_value x, zt_value c) { return ZT_TEST(zt_obj_is_kind_of(x, c)); }
bool k_date_p(zt_value x) {
  // Immediates such as fixnums and nil are ruled out before the class is looked up. The exact
  // class tests then spare the usual objects the ancestry check that subclasses need.
  if (ZT_SPECIAL_CONST_P(x)) return false;
  zt_value c = zt_class_of(x);
  return c == cDate || c == cDateTime || f_kind_of_p(x, cDate);
}
bool k_datetime_p(zt_value x) {
  if (ZT_SPECIAL_CONST_P(x)) return false;
  return zt_class_of(x) == cDateTime || f_kind_of_p(x, cDateTime);
}

// ---- unit conversions ----

zt_value sec_to_day(zt_value s) {
  // An integer division would lose the fraction, so a fixnum becomes an exact Rational of a day.
  if (fix_p(s)) return zt_rational_new(s, ZT_INT2FIX(kDayInSeconds));
  return f_quo(s, ZT_INT2FIX(kDayInSeconds));
}
zt_value isec_to_day(int s) { return sec_to_day(ZT_INT2FIX(s)); }
zt_value ns_to_day(zt_value n) {
  if (fix_p(n)) return zt_rational_new(n, day_in_nanoseconds);
  return f_quo(n, day_in_nanoseconds);
}
zt_value ns_to_sec(zt_value n) {
  if (fix_p(n)) return zt_rational_new(n, ZT_INT2FIX(kSecondInNanoseconds));
  return f_quo(n, ZT_INT2FIX(kSecondInNanoseconds));
}

bool safe_mul_p(zt_value x, long m) {
  if (!fix_p(x)) return false;
  int64_t ix = fix(x);
  // Tests the range by division, so the check itself cannot overflow; m must be positive. The
  // strict bounds also refuse some products that would fit, and those just take the core call.
  if (ix < 0) return ix > ZT_FIXNUM_MIN / m;
  return ix < ZT_FIXNUM_MAX / m;
}

zt_value day_to_sec(zt_value d) {
  if (safe_mul_p(d, kDayInSeconds)) return num(fix(d) * kDayInSeconds);
  return zt_funcall(d, ids.mul, 1, ZT_INT2FIX(kDayInSeconds));
}
zt_value sec_to_ms(zt_value s) {
  if (safe_mul_p(s, 1000)) return num(fix(s) * 1000);
  return zt_funcall(s, ids.mul, 1, ZT_INT2FIX(1000));
}
zt_value sec_to_ns(zt_value s) {
  if (safe_mul_p(s, kSecondInNanoseconds)) return num(fix(s) * kSecondInNanoseconds);
  return zt_funcall(s, ids.mul, 1, ZT_INT2FIX(kSecondInNanoseconds));
}

zt_value div_day(zt_value d, zt_value *f) {
  // Floor and modulo by 1 belong together: the fraction is never negative, so -1/4 gives day -1
  // and fraction 3/4. A null f skips the fraction.
  if (f) *f = zt_funcall(d, ids.mod, 1, ZT_INT2FIX(1));
  return zt_funcall(d, ids.floor, 0);
}

zt_value div_df(zt_value d, zt_value *f) {
  zt_value s = day_to_sec(d);
  if (f) *f = zt_funcall(s, ids.mod, 1, ZT_INT2FIX(1));
  return zt_funcall(s, ids.floor, 0);
}

// Passes the remainder of each unit down to the next: 10 1/4 gives jd 10, df 21600 and sf 0.
// Nothing is rounded, so an exact input can leave a fraction of a nanosecond in sf.
void decode_day(zt_value d, zt_value *jd, zt_value *df, zt_value *sf) {
  zt_value f1, f2;
  *jd = div_day(d, &f1);
  *df = div_df(f1, &f2);
  *sf = sec_to_ns(f2);
}

}  // namespace zolt::date
