// The Marshal form: a six-element array of the record's fields, and the two older forms.
// Loaded data is outside input: every field is checked before the record is touched.
#include "date_internal.h"

namespace zolt::date {

namespace {

// Saves a date as an array of six values and restores it from that array or from two older layouts
// of two or three. Loading reads the values into locals first and writes the record afterwards, so
// an error raised while reading leaves the record as it was. Instance variables travel on the
// array in both directions. The _load entry takes a serialized string and ends in the same loader.
zt_value d_lite_marshal_dump(zt_value self) {
  DateData *x = get_d(self);
  zt_value a = zt_ary_new3(6, m_nth(x), ZT_INT2FIX(m_jd(x)), ZT_INT2FIX(m_df(x)), m_sf(x),
                           ZT_INT2FIX(m_of(x)), zt_float_new(m_sg(x)));
  if (ZT_FL_TEST(self, ZT_FLAG_EXTERNAL_IVARS)) {
    zt_copy_generic_ivar(a, self);
    ZT_FL_SET(a, ZT_FLAG_EXTERNAL_IVARS);
  }
  return a;
}

// Integers come in two representations, small and big, and the period number may be either.
bool integer_p(zt_value v) { return zt_type(v) == T_FIXNUM || zt_type(v) == T_BIGNUM; }

// Fixnum in [lo, hi], else refused before any conversion can misbehave.
int checked_int(zt_value v, int64_t lo, int64_t hi) {
  if (!fix_p(v) || fix(v) < lo || fix(v) > hi) raise_invalid_date();
  return (int)fix(v);
}

// Accepts an exact count of nanoseconds from 0 up to, but not including, one second. The type test
// comes first so that the comparisons run on numbers alone.
void check_sf(zt_value sf) {
  if (!integer_p(sf) && !k_rational_p(sf)) raise_invalid_date();
  if (f_lt_p(sf, ZT_INT2FIX(0)) || f_ge_p(sf, num(kSecondInNanoseconds))) raise_invalid_date();
}

zt_value d_lite_marshal_load(zt_value self, zt_value a) {
  DateData *x = get_d(self);
  zt_check_frozen_inline(self);
  zt_check_trusted_inline(self);
  if (zt_type(a) != T_ARRAY) zt_raise(zt_eTypeError, "expected an array");

  zt_value nth, sf;
  int jd, df, of;
  double sg;
  switch (zt_array_length(a)) {
    case 2:
    case 3: {
      zt_value ajd, vof, vsg;
      zt_value *p = zt_array_ptr(a);
      // The two-element layout counts from a point half a day later and has no offset, so 1/2 is
      // subtracted and the offset is zero. Its second element may be a plain truth value: true
      // selects Gregorian, false or nil Julian.
      if (zt_array_length(a) == 2) {
        ajd = f_sub(p[0], half_days_in_day);
        vof = ZT_INT2FIX(0);
        vsg = p[1];
        if (!k_numeric_p(vsg))
          vsg = zt_float_new(ZT_TEST(vsg) ? negative_inf : positive_inf);
      } else {
        ajd = p[0];
        vof = p[1];
        vsg = p[2];
      }
      old_to_new(ajd, vof, vsg, &nth, &jd, &df, &sf, &of, &sg);
      break;
    }
    case 6: {
      zt_value *p = zt_array_ptr(a);
      nth = p[0];
      if (!integer_p(nth)) raise_invalid_date();
      jd = zt_num2int_inline(p[1]);
      df = checked_int(p[2], 0, kDayInSeconds - 1);
      sf = p[3];
      check_sf(sf);
      // The offset may be a full day either way, while the second of the day above stops at 86399.
      of = checked_int(p[4], -kDayInSeconds, kDayInSeconds);
      sg = zt_num2dbl(p[5]);
      // NaN gets its own test because ordinary comparisons with it are false.
      if (std::isnan(sg) || !c_valid_start_p(sg)) raise_invalid_date();
      break;
    }
    default:
      zt_raise(zt_eTypeError, "invalid size");
  }

  // Midnight UTC with no fraction and no offset needs nothing but the day, so it is stored in the
  // simple form.
  if (df == 0 && f_zero_p(sf) && of == 0) {
    x->nth = canon(nth);
    x->jd = jd;
    x->df = 0;
    x->sf = ZT_INT2FIX(0);
    x->of = 0;
    x->sg = (float)sg;
    x->year = 0;
    x->pc = 0;
    x->flags = HAVE_JD;
  } else {
    // Tested before the first write, so a refused load changes nothing in the record.
    if (!complex_p(x)) zt_raise(zt_eArgError, "cannot load complex into simple");
    x->nth = canon(nth);
    x->jd = jd;
    x->df = df;
    x->sf = canon(sf);
    x->of = of;
    x->sg = (float)sg;
    // The calendar fields are cleared and their flags left unset, so the day number is what the
    // record rests on.
    x->year = 0;
    x->pc = 0;
    x->flags = HAVE_JD | HAVE_DF | COMPLEX_DAT;
  }
  if (ZT_FL_TEST(a, ZT_FLAG_EXTERNAL_IVARS)) {
    zt_copy_generic_ivar(self, a);
    ZT_FL_SET(self, ZT_FLAG_EXTERNAL_IVARS);
  }
  return self;
}

// Allocates an empty object of the receiving class and hands the decoded array to the common
// loader, which does the size and type checks.
zt_value date_s__load(zt_value klass, zt_value s) {
  zt_value a = zt_marshal_load(s);
  zt_value obj = d_lite_s_alloc(klass);
  return d_lite_marshal_load(obj, a);
}

}  // namespace

void setup_marshal(zt_value k) {
  using zolt::method_fn;
  zt_define_method(k, "marshal_dump", method_fn(d_lite_marshal_dump), 0);
  zt_define_method(k, "marshal_load", method_fn(d_lite_marshal_load), 1);
  zt_define_singleton_method(k, "_load", method_fn(date_s__load), 1);
}

}  // namespace zolt::date
