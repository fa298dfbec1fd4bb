// Constructors: Date.jd/ordinal/civil/commercial/today and DateTime.jd/ordinal/civil/
// commercial/now, their argument helpers, and the old three-value form.
#include <cerrno>
#include <ctime>

#include "date_internal.h"

namespace zolt::date {

// Tells whether a number has no fraction, whatever its type: 3, 3.0 and 3/1 pass, 3.5 does not.
// NaN fails because it is unequal to itself. Other types give false rather than an error.
bool wholenum_p(zt_value x) {
  switch (zt_type(x)) {
    case T_FIXNUM:
    case T_BIGNUM: return true;
    case T_FLOAT: {
      double d = zt_float_value(x);
      return std::round(d) == d;
    }
    case T_RATIONAL:
      return reinterpret_cast<zt_rational_object *>(x)->den == ZT_INT2FIX(1);
    default: return false;
  }
}

zt_value to_integer(zt_value x) {
  if (zt_type(x) == T_FIXNUM || zt_type(x) == T_BIGNUM) return x;
  return zt_funcall(x, ids.to_i, 0);
}

namespace {

// The whole part of a field and its fraction, in days (scale: the units in a day).
zt_value trunc_field(zt_value v, int scale, zt_value *fr) {
  // A whole number held as a float or rational is turned into an integer here, so 3.0 behaves
  // exactly like 3.
  if (wholenum_p(v)) {
    *fr = ZT_INT2FIX(0);
    return to_integer(v);
  }
  // Floor division and its remainder keep the fraction non-negative: -1.5 gives whole -2 and
  // fraction 0.5. With scale 24, an hour of 4.5 gives 4 and 0.5/24, which is 1/48 of a day.
  zt_value whole = f_idiv(v, ZT_INT2FIX(1));
  zt_value f = f_mod(v, ZT_INT2FIX(1));
  *fr = scale == 1 ? f : f_quo(f, ZT_INT2FIX(scale));
  return whole;
}

// A bad start is replaced with a warning instead of an error, so a constructor still returns a
// date. Text that is no number is left to zt_num2dbl.
double conv_start(zt_value vsg) {
  double sg = zt_num2dbl(vsg);
  if (!c_valid_start_p(sg)) {
    sg = kDefaultStart;
    zt_warning("invalid start is ignored");
  }
  return sg;
}

// Gives the offset in seconds, with the same warn-and-replace rule as conv_start; the replacement
// is 0, that is UTC.
int conv_offset(zt_value vof) {
  int of;
  if (!offset_to_sec(vof, &of)) {
    of = 0;
    zt_warning("invalid offset is ignored");
  }
  return of;
}

// Adds the fraction of a day left over from the arguments. For a zero fraction the object itself
// is returned, which saves building a second one.
zt_value add_fraction(zt_value obj, zt_value fr) {
  if (!f_zero_p(fr)) return d_lite_plus(obj, fr);
  return obj;
}

[[noreturn]] void invalid_fraction() { zt_raise(zt_eArgError, "invalid fraction"); }

// ---- Date ----

zt_value date_s_jd(int argc, const zt_value *argv, zt_value klass) {
  zt_value vjd = ZT_INT2FIX(0), vsg, fr = ZT_INT2FIX(0);
  double sg = kDefaultStart;
  zt_value a[2];
  int n = zt_scan_args(argc, argv, "02", &a[0], &a[1]);
  // Arguments are converted from the last to the first, so a warning about the start comes before
  // an error about the day.
  if (n >= 2) sg = conv_start(a[1]);
  if (n >= 1) vjd = trunc_field(a[0], 1, &fr);
  (void)vsg;
  zt_value nth;
  int jd;
  decode_jd(vjd, &nth, &jd);
  // Just the day number is known here. The civil fields are passed as 0 and HAVE_CIVIL is left
  // off, so the zeros do not count as a date.
  return add_fraction(d_simple_new_internal(klass, nth, jd, sg, 0, 0, 0, HAVE_JD), fr);
}

zt_value date_s_ordinal(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[3];
  // The defaults, day 1 of year -4712, name Julian day 0, the same day that date_s_jd gives
  // without arguments.
  zt_value y = ZT_INT2FIX(-4712), fr = ZT_INT2FIX(0);
  int d = 1;
  double sg = kDefaultStart;
  int n = zt_scan_args(argc, argv, "03", &a[0], &a[1], &a[2]);
  if (n >= 3) sg = conv_start(a[2]);
  if (n >= 2) d = zt_num2int_inline(trunc_field(a[1], 1, &fr));
  if (n >= 1) y = a[0];
  zt_value nth;
  int ry, rd, rjd, ns;
  // The check also yields the normalized day number, so the record is built from rjd and not from
  // the year and day given.
  if (!valid_ordinal_p(y, d, sg, &nth, &ry, &rd, &rjd, &ns)) raise_invalid_date();
  return add_fraction(d_simple_new_internal(klass, nth, rjd, sg, 0, 0, 0, HAVE_JD), fr);
}

zt_value date_s_civil(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[4];
  zt_value y = ZT_INT2FIX(-4712), fr = ZT_INT2FIX(0);
  int m = 1, d = 1;
  double sg = kDefaultStart;
  int n = zt_scan_args(argc, argv, "04", &a[0], &a[1], &a[2], &a[3]);
  if (n >= 4) sg = conv_start(a[3]);
  if (n >= 3) d = zt_num2int_inline(trunc_field(a[2], 1, &fr));
  // A fraction is split off and kept for the day alone; the month goes straight to an int.
  if (n >= 2) m = zt_num2int_inline(a[1]);
  if (n >= 1) y = a[0];
  zt_value nth;
  int ry, rm, rd, rjd, ns;
  zt_value obj;
  // A negative style means the date can be read as Gregorian without looking at the reform. That
  // check yields no day number, so jd is passed as 0 and HAVE_JD is left off. Otherwise the day
  // number decides on which side of the reform the date lies, and both forms are stored.
  if (guess_style(y, sg) < 0) {
    if (!valid_gregorian_p(y, m, d, &nth, &ry, &rm, &rd)) raise_invalid_date();
    obj = d_simple_new_internal(klass, nth, 0, sg, ry, rm, rd, HAVE_CIVIL);
  } else {
    if (!valid_civil_p(y, m, d, sg, &nth, &ry, &rm, &rd, &rjd, &ns)) raise_invalid_date();
    obj = d_simple_new_internal(klass, nth, rjd, sg, ry, rm, rd, HAVE_JD | HAVE_CIVIL);
  }
  return add_fraction(obj, fr);
}

// The year, week and weekday serve to find the day number and are not stored; the record starts
// with HAVE_JD alone.
zt_value date_s_commercial(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[4];
  zt_value y = ZT_INT2FIX(-4712), fr = ZT_INT2FIX(0);
  int w = 1, d = 1;
  double sg = kDefaultStart;
  int n = zt_scan_args(argc, argv, "04", &a[0], &a[1], &a[2], &a[3]);
  if (n >= 4) sg = conv_start(a[3]);
  if (n >= 3) d = zt_num2int_inline(trunc_field(a[2], 1, &fr));
  if (n >= 2) w = zt_num2int_inline(a[1]);
  if (n >= 1) y = a[0];
  zt_value nth;
  int ry, rw, rd, rjd, ns;
  if (!valid_commercial_p(y, w, d, sg, &nth, &ry, &rw, &rd, &rjd, &ns)) raise_invalid_date();
  return add_fraction(d_simple_new_internal(klass, nth, rjd, sg, 0, 0, 0, HAVE_JD), fr);
}

// Fills tm with the local time. With ts given, both come from one clock reading, so the
// nanoseconds belong to the second shown in tm; with null, whole seconds are enough. A failed
// system call raises.
void local_now(struct tm *tm, struct timespec *ts) {
  if (ts) {
    if (clock_gettime(CLOCK_REALTIME, ts) == -1) zt_sys_fail("clock_gettime");
  }
  time_t t;
  if (ts) {
    t = ts->tv_sec;
  } else {
    t = time(nullptr);
    if (t == (time_t)-1) zt_sys_fail("time");
  }
  // localtime_r is not required to read the zone setting itself, so a change of TZ in the running
  // process might otherwise be missed.
  tzset();
  if (!localtime_r(&t, tm)) zt_sys_fail("localtime");
}

// ---- DateTime ----

struct TimeArgs {
  int h = 0, min = 0, s = 0, of = 0;
  double sg = kDefaultStart;
  // The fraction left over from the finest field given, in days whatever field it came from.
  zt_value fr = ZT_INT2FIX(0);
};

// Converts the trailing hour, minute, second, offset, start (first at index `base`) from
// the last given one back; returns whether the field at `base - 1` may carry a fraction.
bool conv_time_args(int n, zt_value *a, int base, TimeArgs *t) {
  if (n > base + 4) t->sg = conv_start(a[base + 4]);
  if (n > base + 3) t->of = conv_offset(a[base + 3]);
  if (n > base + 2) {
    zt_value fr;
    t->s = zt_num2int_inline(trunc_field(a[base + 2], kDayInSeconds, &fr));
    // A second may carry a fraction even when an offset and a start follow, as neither is a finer
    // unit of time.
    t->fr = fr;
  }
  if (n > base + 1) {
    zt_value fr;
    t->min = zt_num2int_inline(trunc_field(a[base + 1], 1440, &fr));
    if (!f_zero_p(fr)) {
      // Once a second is given, even a whole one, a minute of 30.5 would name the same half minute
      // twice, so it is refused.
      if (n > base + 2) invalid_fraction();
      t->fr = fr;
    }
  }
  if (n > base) {
    zt_value fr;
    t->h = zt_num2int_inline(trunc_field(a[base], 24, &fr));
    if (!f_zero_p(fr)) {
      // The same rule one unit up: an hour may have a fraction only when no minute follows.
      if (n > base + 1) invalid_fraction();
      t->fr = fr;
    }
  }
  // True when no hour was given, which makes the day the finest field.
  return n <= base;
}

// Takes the whole day and stores its fraction in t. `last` is the result of conv_time_args, so
// that call has to come first. When the day is last, no clock field was given and t->fr is still
// zero, so nothing is overwritten.
zt_value day_field(zt_value v, bool last, TimeArgs *t) {
  zt_value fr;
  zt_value w = trunc_field(v, 1, &fr);
  if (!f_zero_p(fr)) {
    if (!last) invalid_fraction();
    t->fr = fr;
  }
  return w;
}

// Time check, the 24:00 rule and the record, shared by all DateTime constructors.
zt_value finish_datetime(zt_value klass, zt_value nth, int rjd, TimeArgs *t, int y, int m,
                         int d, unsigned flags) {
  int rh, rmin, rs;
  if (!c_valid_time_p(t->h, t->min, t->s, &rh, &rmin, &rs)) raise_invalid_date();
  // 24:00 is stored as 00:00 plus one day, so 24:00 on the 3rd becomes 00:00 on the 4th. The day
  // goes into fr and not into rjd, because a record built from civil fields has no rjd yet.
  if (rh == 24) {
    rh = 0;
    t->fr = f_add(t->fr, ZT_INT2FIX(1));
  }
  // The record keeps the UTC day while rjd is the local one; midnight at +09:00 falls on the
  // previous UTC day. Without HAVE_JD there is no day number to convert, and 0 is just a filler.
  int utc = (flags & HAVE_JD) ? jd_local_to_utc(rjd, time_to_df(rh, rmin, rs), t->of) : 0;
  // HAVE_DF is left off, so the df of 0 does not count as a value; the clock is held in the local
  // hour, minute and second.
  zt_value obj = d_complex_new_internal(klass, nth, utc, 0, ZT_INT2FIX(0), t->of, t->sg, y, m,
                                        d, rh, rmin, rs, flags | HAVE_TIME);
  return add_fraction(obj, t->fr);
}

zt_value datetime_s_jd(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[6];
  int n = zt_scan_args(argc, argv, "06", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
  TimeArgs t;
  // Runs before the day is read, since a fraction in the day is allowed or refused by what follows
  // it.
  bool last = conv_time_args(n, a, 1, &t);
  zt_value vjd = n >= 1 ? day_field(a[0], last, &t) : ZT_INT2FIX(0);
  zt_value nth;
  int rjd;
  decode_jd(vjd, &nth, &rjd);
  return finish_datetime(klass, nth, rjd, &t, 0, 0, 0, HAVE_JD);
}

zt_value datetime_s_ordinal(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[7];
  int n = zt_scan_args(argc, argv, "07", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6]);
  TimeArgs t;
  bool last = conv_time_args(n, a, 2, &t);
  int d = n >= 2 ? zt_num2int_inline(day_field(a[1], last, &t)) : 1;
  zt_value y = n >= 1 ? a[0] : ZT_INT2FIX(-4712);
  zt_value nth;
  int ry, rd, rjd, ns;
  // Uses the start taken from the arguments by conv_time_args, so the day number follows the
  // caller's choice of calendar reform.
  if (!valid_ordinal_p(y, d, t.sg, &nth, &ry, &rd, &rjd, &ns)) raise_invalid_date();
  return finish_datetime(klass, nth, rjd, &t, 0, 0, 0, HAVE_JD);
}

zt_value datetime_s_civil(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[8];
  int n = zt_scan_args(argc, argv, "08", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6],
                       &a[7]);
  TimeArgs t;
  bool last = conv_time_args(n, a, 3, &t);
  int d = n >= 3 ? zt_num2int_inline(day_field(a[2], last, &t)) : 1;
  int m = n >= 2 ? zt_num2int_inline(a[1]) : 1;
  zt_value y = n >= 1 ? a[0] : ZT_INT2FIX(-4712);
  zt_value nth;
  int ry, rm, rd, rjd, ns;
  if (guess_style(y, t.sg) < 0) {
    if (!valid_gregorian_p(y, m, d, &nth, &ry, &rm, &rd)) raise_invalid_date();
    // The 0 stands in for a day number this path does not have; without HAVE_JD, finish_datetime
    // does not use it.
    return finish_datetime(klass, nth, 0, &t, ry, rm, rd, HAVE_CIVIL);
  }
  if (!valid_civil_p(y, m, d, t.sg, &nth, &ry, &rm, &rd, &rjd, &ns)) raise_invalid_date();
  return finish_datetime(klass, nth, rjd, &t, ry, rm, rd, HAVE_JD | HAVE_CIVIL);
}

zt_value datetime_s_commercial(int argc, const zt_value *argv, zt_value klass) {
  zt_value a[8];
  int n = zt_scan_args(argc, argv, "08", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6],
                       &a[7]);
  TimeArgs t;
  // The year, week and weekday fill three slots, so the hour is at index 3, as it is for civil.
  bool last = conv_time_args(n, a, 3, &t);
  int d = n >= 3 ? zt_num2int_inline(day_field(a[2], last, &t)) : 1;
  int w = n >= 2 ? zt_num2int_inline(a[1]) : 1;
  zt_value y = n >= 1 ? a[0] : ZT_INT2FIX(-4712);
  zt_value nth;
  int ry, rw, rd, rjd, ns;
  if (!valid_commercial_p(y, w, d, t.sg, &nth, &ry, &rw, &rd, &rjd, &ns)) raise_invalid_date();
  return finish_datetime(klass, nth, rjd, &t, 0, 0, 0, HAVE_JD);
}

zt_value datetime_s_now(int argc, const zt_value *argv, zt_value klass) {
  zt_value vsg;
  double sg = kDefaultStart;
  if (zt_scan_args(argc, argv, "01", &vsg) == 1) sg = zt_num2dbl(vsg);
  struct tm tm;
  struct timespec ts;
  local_now(&tm, &ts);
  // tm_sec can be 60 during a leap second, so it is clamped before it is packed as a second.
  int s = clamp_leap_second(tm.tm_sec);
  // glibc's tm_gmtoff: seconds east of UTC, right for historical offsets too
  long of = tm.tm_gmtoff;
  // A full day either way is still accepted; beyond that the offset becomes 0 with a warning.
  if (of < -kDayInSeconds || of > kDayInSeconds) {
    of = 0;
    zt_warning("invalid offset is ignored");
  }
  zt_value nth;
  int ry;
  // tm_year counts from 1900 and tm_mon from 0. The cast comes before the addition so that a large
  // year cannot overflow an int.
  decode_year(num((int64_t)tm.tm_year + 1900), -1, &nth, &ry);
  // The clock reading is Gregorian, hence the negative infinite start; the caller's start is put
  // in by set_sg once the record exists.
  zt_value obj = d_complex_new_internal(klass, nth, 0, 0, num(ts.tv_nsec), (int)of,
                                        negative_inf, ry, tm.tm_mon + 1, tm.tm_mday,
                                        tm.tm_hour, tm.tm_min, s, HAVE_CIVIL | HAVE_TIME);
  set_sg(get_d(obj), sg);
  return obj;
}

}  // namespace

zt_value date_s_today(int argc, const zt_value *argv, zt_value klass) {
  zt_value vsg;
  double sg = kDefaultStart;
  if (zt_scan_args(argc, argv, "01", &vsg) == 1) sg = conv_start(vsg);
  struct tm tm;
  // Null for ts, since a date needs no nanoseconds.
  local_now(&tm, nullptr);
  zt_value nth;
  int ry;
  decode_year(num((int64_t)tm.tm_year + 1900), -1, &nth, &ry);
  zt_value obj = d_simple_new_internal(klass, nth, 0, negative_inf, ry, tm.tm_mon + 1,
                                       tm.tm_mday, HAVE_CIVIL);
  set_sg(get_d(obj), sg);
  return obj;
}

// Turns the astronomical day, the offset in days and the start into the fields of a record. A bad
// day fraction raises, while a bad offset or start is replaced with a warning.
void old_to_new(zt_value ajd, zt_value of, zt_value sg, zt_value *rnth, int *rjd, int *rdf,
                zt_value *rsf, int *rof, double *rsg) {
  zt_value jd, df, sf;
  // Astronomical days begin at noon, so half a day is added to count from midnight: 2451943.5
  // becomes 2451944.0, which is jd 2451944 with df 0.
  decode_day(f_add(ajd, half_days_in_day), &jd, &df, &sf);
  zt_value of2 = day_to_sec(of);
  // An offset is kept in whole seconds. 3/8 of a day is exactly 32400; a value between two seconds
  // is rounded and reported.
  zt_value ofr = zt_funcall(of2, ids.round, 0);
  if (!f_eqeq_p(of2, ofr)) zt_warning("fraction of offset is ignored");
  decode_jd(jd, rnth, rjd);
  int idf = zt_num2int_inline(df);
  int iof = zt_num2int_inline(ofr);
  double dsg = zt_num2dbl(sg);
  if (idf < 0 || idf >= kDayInSeconds) zt_raise(zt_eArgError, "invalid day fraction");
  if (iof < -kDayInSeconds || iof > kDayInSeconds) {
    iof = 0;
    zt_warning("invalid offset is ignored");
  }
  if (!c_valid_start_p(dsg)) {
    dsg = kDefaultStart;
    zt_warning("invalid start is ignored");
  }
  *rdf = idf;
  *rsf = sf;
  *rof = iof;
  *rsg = dsg;
}

// The arity -1 passes the arguments as a count and a vector, which the constructors need for their
// optional ones. "new" shares its function with "civil".
void setup_ctor_date(zt_value k) {
  using zolt::method_fn;
  define_singleton_methods(k, {
      {"jd", method_fn(date_s_jd), -1},
      {"ordinal", method_fn(date_s_ordinal), -1},
      {"civil", method_fn(date_s_civil), -1},
      {"new", method_fn(date_s_civil), -1},
      {"commercial", method_fn(date_s_commercial), -1},
      {"today", method_fn(date_s_today), -1},
  });
}

void setup_ctor_datetime(zt_value k) {
  using zolt::method_fn;
  define_singleton_methods(k, {
      {"jd", method_fn(datetime_s_jd), -1},
      {"ordinal", method_fn(datetime_s_ordinal), -1},
      {"civil", method_fn(datetime_s_civil), -1},
      {"new", method_fn(datetime_s_civil), -1},
      {"commercial", method_fn(datetime_s_commercial), -1},
  });
  // Undefining the name also stops the lookup from reaching a "today" inherited from a parent
  // class; "now" takes its place.
  zt_undef_method(zt_class_of(k), "today");
  zt_define_singleton_method(k, "now", method_fn(datetime_s_now), -1);
}

}  // namespace zolt::date
