// Copies, field readers, and new dates under another reform day or UTC offset.
#include "date_internal.h"

namespace zolt::date {

// Copies date records, reads their fields and makes new dates under another reform day or UTC
// offset. A record is either simple, a bare day, or complex, with a time of day (df, sf) and an
// offset (of) as well. A change of reform day or offset works on a fresh copy: set_sg or set_of
// first settles the day number, then clears the cached civil fields so that they are worked out
// again under the new setting. setup_accessors binds the methods to the class.
zt_value dup_obj(zt_value self) {
  DateData *a = get_d(self);
  zt_value klass = zt_obj_class(self);
  zt_value obj = simple_p(a) ? d_lite_s_alloc_simple(klass) : d_lite_s_alloc_complex(klass);
  *get_d(obj) = *a;
  return obj;
}

// Gives a complex copy whatever the source is. A simple source becomes midnight with offset 0.
zt_value dup_obj_as_complex(zt_value self) {
  DateData *a = get_d(self);
  zt_value obj = d_lite_s_alloc_complex(zt_obj_class(self));
  DateData *b = get_d(obj);
  if (complex_p(a)) {
    *b = *a;
  } else {
    b->nth = a->nth;
    b->jd = a->jd;
    b->sg = a->sg;
    b->year = a->year;
    b->df = 0;
    b->sf = ZT_INT2FIX(0);
    b->of = 0;
    b->pc = pack_civil(pc_mon(a->pc), pc_mday(a->pc));
    // HAVE_DF marks the zero df as known. HAVE_TIME is not added, so hour, minute and second do
    // not count as filled in.
    b->flags = a->flags | COMPLEX_DAT | HAVE_DF;
  }
  return obj;
}

// Forgets the cached year, month and day, and for a complex record the clock fields too. The
// caller must have jd, and df if complex, in place first, or nothing would be left to rebuild them
// from.
void clear_civil(DateData *x) {
  x->year = 0;
  x->pc = 0;
  x->flags &= ~HAVE_CIVIL;
  if (complex_p(x)) x->flags &= ~HAVE_TIME;
}

// The day number has to be fetched while the civil fields and the old sg still belong together:
// the same year, month and day can mean another jd under a new reform day.
void set_sg(DateData *x, double sg) {
  if (simple_p(x)) {
    get_s_jd(x);
  } else {
    get_c_jd(x);
    get_c_df(x);
  }
  clear_civil(x);
  // float holds whole numbers exactly up to 16777216, well above the day numbers of historical
  // reforms, and it keeps the infinities.
  x->sg = (float)sg;
}

// Needs a complex record. Only `of` changes while jd, df and sf stay, so the date names the same
// instant with another local day and time.
void set_of(DateData *x, int of) {
  get_c_jd(x);
  get_c_df(x);
  clear_civil(x);
  x->of = of;
}

zt_value dup_obj_with_new_start(zt_value self, double sg) {
  zt_value obj = dup_obj(self);
  set_sg(get_d(obj), sg);
  return obj;
}

zt_value dup_obj_with_new_offset(zt_value self, int of) {
  zt_value obj = dup_obj_as_complex(self);
  set_of(get_d(obj), of);
  return obj;
}

namespace {

zt_value d_lite_initialize_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  zt_check_trusted_inline(self);
  if (self == other) return self;
  DateData *dst = get_d(self);
  DateData *src = get_d(other);
  if (complex_p(src)) {
    // A simple target is refused, since time of day and offset would have no place in a simple
    // date.
    if (!complex_p(dst)) zt_raise(zt_eArgError, "cannot load complex into simple");
    *dst = *src;
    dst->flags |= COMPLEX_DAT;
  } else {
    // Clearing COMPLEX_DAT makes the target a simple date even if it was complex before; df, sf
    // and of are zeroed to match.
    dst->flags = src->flags & ~COMPLEX_DAT;
    dst->nth = src->nth;
    dst->jd = src->jd;
    dst->sg = src->sg;
    dst->year = src->year;
    dst->pc = src->pc;
    dst->df = 0;
    dst->sf = ZT_INT2FIX(0);
    dst->of = 0;
  }
  return self;
}

// Defines one reader method per line: it fetches the record as x and returns expr, which must
// already be a script value.
#define READER(name, expr)                 \
  zt_value name(zt_value self) {           \
    DateData *x = get_d(self);             \
    return expr;                           \
  }

// mjd and ld only shift the local day number: for 2451944 they give 51943 and 152784. The weekday
// tests count from Sunday = 0.
READER(d_lite_ajd, m_ajd(x))
READER(d_lite_amjd, m_amjd(x))
READER(d_lite_jd, m_real_local_jd(x))
READER(d_lite_mjd, f_sub(m_real_local_jd(x), ZT_INT2FIX(2400001)))
READER(d_lite_ld, f_sub(m_real_local_jd(x), ZT_INT2FIX(2299160)))
READER(d_lite_year, m_real_year(x))
READER(d_lite_yday, ZT_INT2FIX(m_yday(x)))
READER(d_lite_mon, ZT_INT2FIX(m_mon(x)))
READER(d_lite_mday, ZT_INT2FIX(m_mday(x)))
READER(d_lite_day_fraction, simple_p(x) ? ZT_INT2FIX(0) : m_fr(x))
READER(d_lite_cwyear, m_real_cwyear(x))
READER(d_lite_cweek, ZT_INT2FIX(m_cweek(x)))
READER(d_lite_cwday, ZT_INT2FIX(m_cwday(x)))
READER(d_lite_wday, ZT_INT2FIX(m_wday(x)))
READER(d_lite_sunday_p, ZT_BOOL(m_wday(x) == 0))
READER(d_lite_monday_p, ZT_BOOL(m_wday(x) == 1))
READER(d_lite_tuesday_p, ZT_BOOL(m_wday(x) == 2))
READER(d_lite_wednesday_p, ZT_BOOL(m_wday(x) == 3))
READER(d_lite_thursday_p, ZT_BOOL(m_wday(x) == 4))
READER(d_lite_friday_p, ZT_BOOL(m_wday(x) == 5))
READER(d_lite_saturday_p, ZT_BOOL(m_wday(x) == 6))
READER(d_lite_hour, ZT_INT2FIX(m_hour(x)))
READER(d_lite_min, ZT_INT2FIX(m_min(x)))
READER(d_lite_sec, ZT_INT2FIX(m_sec(x)))
READER(d_lite_sec_fraction, m_sf_in_sec(x))
READER(d_lite_offset, m_of_in_day(x))
READER(d_lite_zone, m_zone(x))
READER(d_lite_julian_p, ZT_BOOL(m_julian_p(x)))
READER(d_lite_gregorian_p, ZT_BOOL(m_gregorian_p(x)))
READER(d_lite_start, zt_float_new(m_sg(x)))
#undef READER

zt_value d_lite_leap_p(zt_value self) {
  DateData *x = get_d(self);
  if (m_gregorian_p(x)) return ZT_BOOL(c_gregorian_leap_p(m_year(x)));
  // For a date outside the Gregorian calendar, take the day before March 1 and see whether it is
  // the 29th. For 1500 in the Julian calendar it is, so the year is leap, though the Gregorian
  // rule says no.
  int rjd, ns, ry, rm, rd;
  c_civil_to_jd(m_year(x), 3, 1, m_virtual_sg(x), &rjd, &ns);
  c_jd_to_civil(rjd - 1, m_virtual_sg(x), &ry, &rm, &rd);
  return ZT_BOOL(rd == 29);
}

zt_value d_lite_new_start(int argc, const zt_value *argv, zt_value self) {
  zt_value vsg;
  double sg = kDefaultStart;
  // vsg is set only when an argument was passed, so it is read only when the count is 1.
  if (zt_scan_args(argc, argv, "01", &vsg) == 1) {
    sg = zt_num2dbl(vsg);
    if (!c_valid_start_p(sg)) {
      // A start out of range does not raise: it warns and falls back to the default reform day.
      sg = kDefaultStart;
      zt_warning("invalid start is ignored");
    }
  }
  return dup_obj_with_new_start(self, sg);
}

zt_value d_lite_italy(zt_value self) { return dup_obj_with_new_start(self, kDefaultStart); }
zt_value d_lite_england(zt_value self) { return dup_obj_with_new_start(self, kEngland); }
// An infinite start means the reform never comes, so every date is Julian; negative infinity in
// the next method puts it before all dates, so every date is Gregorian.
zt_value d_lite_julian(zt_value self) { return dup_obj_with_new_start(self, positive_inf); }
zt_value d_lite_gregorian(zt_value self) { return dup_obj_with_new_start(self, negative_inf); }

zt_value d_lite_new_offset(int argc, const zt_value *argv, zt_value self) {
  zt_value vof;
  int of = 0;
  if (zt_scan_args(argc, argv, "01", &vof) == 1) {
    if (!offset_to_sec(vof, &of)) {
      // Reset, because a failed conversion may have left something in `of`; the date then gets
      // offset 0.
      of = 0;
      zt_warning("invalid offset is ignored");
    }
  }
  return dup_obj_with_new_offset(self, of);
}

}  // namespace

// Some names share one function, such as mon and month, so a change to a reader shows under both.
void setup_accessors(zt_value k) {
  using zolt::method_fn;
  zt_define_method(k, "initialize_copy", method_fn(d_lite_initialize_copy), 1);
  define_methods(k, {
      {"ajd", method_fn(d_lite_ajd), 0},
      {"amjd", method_fn(d_lite_amjd), 0},
      {"jd", method_fn(d_lite_jd), 0},
      {"mjd", method_fn(d_lite_mjd), 0},
      {"ld", method_fn(d_lite_ld), 0},
      {"year", method_fn(d_lite_year), 0},
      {"yday", method_fn(d_lite_yday), 0},
      {"mon", method_fn(d_lite_mon), 0},
      {"month", method_fn(d_lite_mon), 0},
      {"mday", method_fn(d_lite_mday), 0},
      {"day", method_fn(d_lite_mday), 0},
      {"day_fraction", method_fn(d_lite_day_fraction), 0},
      {"cwyear", method_fn(d_lite_cwyear), 0},
      {"cweek", method_fn(d_lite_cweek), 0},
      {"cwday", method_fn(d_lite_cwday), 0},
      {"wday", method_fn(d_lite_wday), 0},
      {"sunday?", method_fn(d_lite_sunday_p), 0},
      {"monday?", method_fn(d_lite_monday_p), 0},
      {"tuesday?", method_fn(d_lite_tuesday_p), 0},
      {"wednesday?", method_fn(d_lite_wednesday_p), 0},
      {"thursday?", method_fn(d_lite_thursday_p), 0},
      {"friday?", method_fn(d_lite_friday_p), 0},
      {"saturday?", method_fn(d_lite_saturday_p), 0},
  });
  // The clock and offset readers are bound as private methods, so scripts cannot call them on a
  // date from outside; for a simple date they have only midnight and offset 0 to report.
  for (const Method &m : std::initializer_list<Method>{
           {"hour", method_fn(d_lite_hour), 0},
           {"min", method_fn(d_lite_min), 0},
           {"minute", method_fn(d_lite_min), 0},
           {"sec", method_fn(d_lite_sec), 0},
           {"second", method_fn(d_lite_sec), 0},
           {"sec_fraction", method_fn(d_lite_sec_fraction), 0},
           {"second_fraction", method_fn(d_lite_sec_fraction), 0},
           {"offset", method_fn(d_lite_offset), 0},
           {"zone", method_fn(d_lite_zone), 0},
       })
    zt_define_private_method(k, m.name, m.fn, m.arity);
  define_methods(k, {
      {"julian?", method_fn(d_lite_julian_p), 0},
      {"gregorian?", method_fn(d_lite_gregorian_p), 0},
      {"leap?", method_fn(d_lite_leap_p), 0},
      {"start", method_fn(d_lite_start), 0},
      {"new_start", method_fn(d_lite_new_start), -1},
      {"italy", method_fn(d_lite_italy), 0},
      {"england", method_fn(d_lite_england), 0},
      {"julian", method_fn(d_lite_julian), 0},
      {"gregorian", method_fn(d_lite_gregorian), 0},
  });
  // Private like the clock readers, since its result carries an offset and is always a complex
  // record.
  zt_define_private_method(k, "new_offset", method_fn(d_lite_new_offset), -1);
}

}  // namespace zolt::date
