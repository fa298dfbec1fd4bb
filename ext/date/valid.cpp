// Validation between script values and the calendar tests: years of any size split into a
// period and an in-period year, offsets from numbers or zone texts, and the valid_*? and
// leap-year class methods.
#include "date_internal.h"

namespace zolt::date {

namespace {

// The shared shape: proleptic calendars outside the reform years, the reform day inside.
template <typename Proleptic, typename Reform>
bool valid_shape(zt_value y, double sg, zt_value *nth, int *ry, int *rjd, Proleptic proleptic,
                 Reform reform) {
  // Style 0 means the year needs the real start sg for its test; a negative style is Gregorian
  // throughout and a positive one Julian. The outputs count only when the result is true, because
  // nth and ry may already be written when a test fails.
  double style = guess_style(y, sg);
  if (style == 0) {
    // Style 0 has to imply a fixnum year, since y is narrowed to int directly. ry keeps this whole
    // year, while nth comes from splitting the day number.
    int iy = (int)zt_fix2int(y);
    int jd;
    if (!reform(iy, sg, &jd)) return false;
    decode_jd(ZT_INT2FIX(jd), nth, rjd);
    *ry = iy;
    return true;
  }
  // Here the year is split first and tested inside its period, with style standing in for the
  // start, so rjd is relative to that period too.
  decode_year(y, style, nth, ry);
  return proleptic(*ry, style, rjd);
}

}  // namespace

bool valid_civil_p(zt_value y, int m, int d, double sg, zt_value *nth, int *ry, int *rm,
                   int *rd, int *rjd, int *ns) {
  return valid_shape(
      y, sg, nth, ry, rjd,
      [&](int yy, double style, int *jd) {
        bool ok = style < 0 ? c_valid_gregorian_p(yy, m, d, rm, rd)
                            : c_valid_julian_p(yy, m, d, rm, rd);
        // Uses the month and day the test wrote to rm and rd, not the caller's m and d, so it may
        // run only after a pass.
        if (ok) c_civil_to_jd(yy, *rm, *rd, style, jd, ns);
        return ok;
      },
      [&](int yy, double s, int *jd) { return c_valid_civil_p(yy, m, d, s, rm, rd, jd, ns); });
}

bool valid_ordinal_p(zt_value y, int d, double sg, zt_value *nth, int *ry, int *rd, int *rjd,
                     int *ns) {
  // One test serves both branches: s is the style outside the reform years and sg itself inside
  // them.
  auto test = [&](int yy, double s, int *jd) { return c_valid_ordinal_p(yy, d, s, rd, jd, ns); };
  return valid_shape(y, sg, nth, ry, rjd, test, test);
}

bool valid_commercial_p(zt_value y, int w, int d, double sg, zt_value *nth, int *ry, int *rw,
                        int *rd, int *rjd, int *ns) {
  auto test = [&](int yy, double s, int *jd) {
    return c_valid_commercial_p(yy, w, d, s, rw, rd, jd, ns);
  };
  return valid_shape(y, sg, nth, ry, rjd, test, test);
}

bool valid_weeknum_p(zt_value y, int w, int d, int f, double sg, zt_value *nth, int *ry,
                     int *rw, int *rd, int *rjd, int *ns) {
  auto test = [&](int yy, double s, int *jd) {
    return c_valid_weeknum_p(yy, w, d, f, s, rw, rd, jd, ns);
  };
  return valid_shape(y, sg, nth, ry, rjd, test, test);
}

bool valid_gregorian_p(zt_value y, int m, int d, zt_value *nth, int *ry, int *rm, int *rd) {
  decode_year(y, -1, nth, ry);
  return c_valid_gregorian_p(*ry, m, d, rm, rd);
}

namespace {

// Accepts whole seconds up to one day either way, both ends included. nil from zone_to_diff, big
// integers and leftover rationals fail the fixnum test and give false, with rof untouched.
bool fix_offset(zt_value s, int *rof) {
  if (!fix_p(s)) return false;
  int64_t n = fix(s);
  if (n < -kDayInSeconds || n > kDayInSeconds) return false;
  *rof = (int)n;
  return true;
}

bool rational_offset(zt_value vs, int *rof) {
  auto *q = reinterpret_cast<zt_rational_object *>(vs);
  // A day fraction of 3/8 gives 3 * 86400 / 8 = 32400 seconds. The product is 128 bits wide
  // because a large fixnum times 86400 can exceed 64. 1/7 leaves a remainder of 6 and falls
  // through to the rounding below.
  if (fix_p(q->num) && fix_p(q->den)) {
    // a whole number of seconds in machine integers; anything else takes the general path
    __int128 n = (__int128)fix(q->num) * kDayInSeconds;
    int64_t d = fix(q->den);
    if (d > 0 && n % d == 0) {
      __int128 sec = n / d;
      if (sec < -kDayInSeconds || sec > kDayInSeconds) return false;
      *rof = (int)sec;
      return true;
    }
  }
  zt_value s = day_to_sec(vs);
  if (!k_rational_p(s)) return fix_offset(s, rof);
  auto *r = reinterpret_cast<zt_rational_object *>(s);
  if (fix_p(r->num) && r->den == ZT_INT2FIX(1)) return fix_offset(r->num, rof);
  // Rounding comes before the range check here, whereas the float case in offset_to_sec checks the
  // range first.
  zt_value rr = zt_funcall(s, ids.round, 0);
  if (!f_eqeq_p(rr, s)) zt_warning("fraction of offset is ignored");
  return fix_offset(rr, rof);
}

}  // namespace

bool offset_to_sec(zt_value vof, int *rof) {
  for (;;) {
    switch (zt_type(vof)) {
      case T_FIXNUM: {
        int64_t n = fix(vof);
        // Integers count days, so -1, 0 and 1 are the whole values within range.
        if (n != -1 && n != 0 && n != 1) return false;
        *rof = (int)n * kDayInSeconds;
        return true;
      }
      case T_FLOAT: {
        double n = zt_float_value(vof) * 86400.0;
        // Written as a negated range so that NaN, which fails both comparisons, is refused before
        // the cast to int.
        if (!(n >= -86400.0 && n <= 86400.0)) return false;
        int r = (int)std::round(n);
        if (r != n) zt_warning("fraction of offset is ignored");
        *rof = r;
        return true;
      }
      case T_STRING:
        return fix_offset(zone_to_diff(vof), rof);
      case T_RATIONAL:
        return rational_offset(vof, rof);
      default:
        // A non-numeric raises, unlike an out-of-range offset, which gives false. Other numerics
        // go through to_r; if that answers something other than a rational, the loop dispatches
        // again on the new value.
        if (!k_numeric_p(vof)) zt_raise(zt_eTypeError, "expected numeric");
        vof = zt_funcall(vof, ids.to_r, 0);
        if (!k_rational_p(vof)) continue;
        return rational_offset(vof, rof);
    }
  }
}

namespace {

double class_start(zt_value vsg) {
  double sg = zt_num2dbl(vsg);
  // A bad start becomes 0, not kDefaultStart, and the caller goes on with it.
  if (!c_valid_start_p(sg)) {
    sg = 0;
    zt_warning("invalid start is ignored");
  }
  return sg;
}

// n counts the optional arguments passed, so an explicit nil start is handed on rather than
// replaced by the default.
zt_value start_or_default(int n, zt_value v) { return n ? v : ZT_INT2FIX((int)kDefaultStart); }

}  // namespace

zt_value date_s_valid_jd_p(int argc, const zt_value *argv, zt_value) {
  zt_value vjd, vsg;
  int n = zt_scan_args(argc, argv, "11", &vjd, &vsg);
  double sg = zt_num2dbl(start_or_default(n - 1, vsg));
  if (!c_valid_start_p(sg)) zt_warning("invalid start is ignored");
  // Any jd but nil counts as valid; the start has no say in the answer.
  return ZT_BOOL(!ZT_NIL_P(vjd));
}

zt_value date_s_valid_civil_p(int argc, const zt_value *argv, zt_value) {
  zt_value vy, vm, vd, vsg;
  int n = zt_scan_args(argc, argv, "31", &vy, &vm, &vd, &vsg);
  int m = zt_num2int_inline(vm), d = zt_num2int_inline(vd);
  double sg = class_start(start_or_default(n - 3, vsg));
  zt_value nth;
  int ry, rm, rd, rjd, ns;
  // The Gregorian style skips the day number, which a yes-or-no answer would discard.
  if (guess_style(vy, sg) < 0) return ZT_BOOL(valid_gregorian_p(vy, m, d, &nth, &ry, &rm, &rd));
  return ZT_BOOL(valid_civil_p(vy, m, d, sg, &nth, &ry, &rm, &rd, &rjd, &ns));
}

zt_value date_s_valid_ordinal_p(int argc, const zt_value *argv, zt_value) {
  zt_value vy, vd, vsg;
  int n = zt_scan_args(argc, argv, "21", &vy, &vd, &vsg);
  int d = zt_num2int_inline(vd);
  double sg = class_start(start_or_default(n - 2, vsg));
  zt_value nth;
  int ry, rd, rjd, ns;
  return ZT_BOOL(valid_ordinal_p(vy, d, sg, &nth, &ry, &rd, &rjd, &ns));
}

zt_value date_s_valid_commercial_p(int argc, const zt_value *argv, zt_value) {
  zt_value vy, vw, vd, vsg;
  int n = zt_scan_args(argc, argv, "31", &vy, &vw, &vd, &vsg);
  int w = zt_num2int_inline(vw), d = zt_num2int_inline(vd);
  double sg = class_start(start_or_default(n - 3, vsg));
  zt_value nth;
  int ry, rw, rd, rjd, ns;
  return ZT_BOOL(valid_commercial_p(vy, w, d, sg, &nth, &ry, &rw, &rd, &rjd, &ns));
}

zt_value date_s_julian_leap_p(zt_value, zt_value y) {
  zt_value nth;
  int ry;
  // nth is dropped: the in-period year decides alone, which holds as long as a period spans whole
  // leap cycles.
  decode_year(y, +1, &nth, &ry);
  return ZT_BOOL(c_julian_leap_p(ry));
}

zt_value date_s_gregorian_leap_p(zt_value, zt_value y) {
  zt_value nth;
  int ry;
  decode_year(y, -1, &nth, &ry);
  return ZT_BOOL(c_gregorian_leap_p(ry));
}

}  // namespace zolt::date

namespace zolt::date {

void setup_valid(zt_value k) {
  using zolt::method_fn;
  define_singleton_methods(k, {
      {"valid_jd?", method_fn(date_s_valid_jd_p), -1},
      {"valid_ordinal?", method_fn(date_s_valid_ordinal_p), -1},
      {"valid_civil?", method_fn(date_s_valid_civil_p), -1},
      {"valid_date?", method_fn(date_s_valid_civil_p), -1},
      {"valid_commercial?", method_fn(date_s_valid_commercial_p), -1},
      {"julian_leap?", method_fn(date_s_julian_leap_p), 1},
      {"gregorian_leap?", method_fn(date_s_gregorian_leap_p), 1},
      {"leap?", method_fn(date_s_gregorian_leap_p), 1},
  });
}

}  // namespace zolt::date
