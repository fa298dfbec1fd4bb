// Time: construction, zone conversion, fields, arithmetic, comparison and the C API.
// The instant is kept exactly (Integer or Rational seconds), so Rational and Float
// arguments keep every digit; the calendar fields are recomputed whenever the instant or
// the zone changes.
#include "time/time.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "numeric/numeric.h"

extern "C" {
// Stays 0 until init_time defines the class. The C constructors below create objects of this
// class, so they need init_time to have run.
ZT_API zt_value zt_cTime = 0;
}

namespace zt::time {

namespace {

// Names of the instance variables that m_dump puts on the marshaled string and s_load reads back.
// init_time interns them.
zt_ident id_nano_num, id_nano_den, id_submicro, id_offset, id_zone;

// timev can be a heap object, such as a Rational, so the collector must be shown it through the
// TimeData.
void time_mark(void *p) { mark_value(static_cast<TimeData *>(p)->timev); }

// The address of this descriptor identifies a Time: time_p compares it and get checks against it.
const zt_data_descriptor time_type = {"time", time_mark, ZT_FREE_BY_CORE, nullptr, {}, nullptr,
                                      nullptr};

// ------------------------------------------------------------ exact numbers
// v as an exact value: Integer when whole, else Rational.
zt_value from_mpq(mpq_srcptr q) {
  // Relies on q being in lowest terms. An uncanonicalized 2000000000/1000000000 would come out as
  // a Rational instead of the Integer 2, so callers canonicalize any quotient they set by hand.
  if (mpz_cmp_ui(mpq_denref(q), 1) == 0) return from_mpz(mpq_numref(q));
  return rational_from_mpq(q);
}

// Loads v into out or raises. A Float that cannot be converted is reported by its value as a
// FloatDomainError; anything else is a type error.
void exact(zt_value v, mpq_ptr out) {
  if (!to_mpq(v, out)) {
    if (float_p(v)) {
      double d = zt_float_value(v);
      raise_fmt(zt_eFloatDomainError, "%s", std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity");
    }
    raise_type_conversion(v, "an exact number");
  }
}

// floor of timev as int64; RangeError when the instant is beyond what the calendar covers
int64_t floor_sec(zt_value timev) {
  // Rounds down, so -3/2 gives -2 and the fraction that goes with it is +1/2. frac_of and
  // scaled_frac use the same rounding, and the parts must stay matched.
  Mpq q;
  exact(timev, q);
  Mpz f;
  mpz_fdiv_q(f, mpq_numref(q), mpq_denref(q));
  // 2^55 seconds is a little over 1.1 thousand million years. The limit leaves ample room in
  // int64_t for adding offsets and for the day arithmetic. civil_args admits somewhat larger
  // years, and those are refused here when the fields are computed.
  constexpr int64_t lim = (int64_t)1 << 55;
  if (!mpz_fits_slong_p(f) || mpz_get_si(f) > lim || mpz_get_si(f) < -lim)
    raise_str(zt_eRangeError, "time out of range");
  return mpz_get_si(f);
}

// timev - floor(timev): 0 or a Rational in (0, 1)
zt_value frac_of(zt_value timev) {
  if (int_p(timev)) return ZT_INT2FIX(0);
  Mpq q;
  exact(timev, q);
  Mpz f;
  // The floor remainder is never negative: for -3/2 it is 1, giving 1/2.
  mpz_fdiv_r(f, mpq_numref(q), mpq_denref(q));
  Mpq r;
  mpq_set_num(r, f);
  mpq_set_den(r, mpq_denref(q));
  mpq_canonicalize(r);
  return from_mpq(r);
}

// floor(frac(timev) * 10^n)
void scaled_frac(zt_value timev, int n, mpz_ptr out) {
  Mpq q;
  exact(timev, q);
  Mpz r, p;
  // The remainder is scaled before the division, so the digits are cut off only once, at the end.
  // For 5/4 and n = 3 this is 1 * 1000 / 4 = 250.
  mpz_fdiv_r(r, mpq_numref(q), mpq_denref(q));
  mpz_ui_pow_ui(p, 10, (unsigned long)n);
  mpz_mul(r, r, p);
  mpz_fdiv_q(out, r, mpq_denref(q));
}

// For small n only: the callers ask for 6 or 9 digits, so the result is below 10^9 and fits a
// long.
long frac_scaled_long(zt_value timev, int n) {
  Mpz z;
  scaled_frac(timev, n, z);
  return mpz_get_si(z);
}

// ---------------------------------------------------------------- calendar
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates, so negative years are moved down first: year -1 must fall in era -1, not
  // 0, to keep yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same March-based years and 400-year eras; the constants
// of the two must agree.
void civil_from_days(int64_t z, int64_t &y, int &m, int &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days seen so far, so that dividing by 365 gives the year. The last term
  // matters only on the era's final day: for doe 146096 the dividend is 145999 and the year 399,
  // where it would otherwise be 146000 and 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = (int)(doy - (153 * mp + 2) / 5 + 1);
  m = (int)(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so the civil year is one more.
  y += (m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Fields of sec seen at a fixed offset.
Fields fields_at_offset(int64_t sec, int32_t off) {
  Fields f;
  int64_t local = sec + off;
  // Must round down: second -1 is day -1 with 86399 seconds left, that is 23:59:59 on 31 December
  // 1969. Truncation would leave a negative time of day.
  int64_t days = floor_div(local, 86400);
  int64_t rem = local - days * 86400;
  civil_from_days(days, f.year, f.mon, f.mday);
  f.hour = (int)(rem / 3600);
  f.min = (int)(rem / 60 % 60);
  f.sec = (int)(rem % 60);
  // days % 7 lies in -6..6, so adding 11 keeps the sum positive; day 0 gives 11 % 7 = 4, Thursday.
  f.wday = (int)(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  f.yday = (int)(days - days_from_civil(f.year, 1, 1) + 1);
  f.utc_offset = off;
  return f;
}

// Fields of sec in the local zone; false when the system cannot represent it.
bool local_fields(int64_t sec, Fields &f) {
  time_t t = (time_t)sec;
  struct tm tm;
  // localtime_r is not required to read TZ again, so this is what lets a change of the variable
  // take effect.
  tzset();
  if (!localtime_r(&t, &tm)) return false;
  f.year = (int64_t)tm.tm_year + 1900;
  f.mon = tm.tm_mon + 1;
  f.mday = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.min = tm.tm_min;
  f.sec = tm.tm_sec;
  f.wday = tm.tm_wday;
  f.yday = tm.tm_yday + 1;
  // A negative tm_isdst means unknown and counts as no daylight saving time.
  f.isdst = tm.tm_isdst > 0;
  f.utc_offset = (int32_t)tm.tm_gmtoff;
  std::snprintf(f.zone, sizeof f.zone, "%s", tm.tm_zone ? tm.tm_zone : "");
  return true;
}

// The offset of the local zone at the instant sec, which is real UTC seconds and not a wall-clock
// reading.
int32_t local_offset(int64_t sec) {
  Fields f;
  if (!local_fields(sec, f)) raise_str(zt_eArgError, "localtime error");
  return f.utc_offset;
}

// Brings the cached fields in line with timev, mode, fixoff and fixzone. Whoever changes one of
// these must call it before the object is used again. It raises when the instant is out of range
// or the system cannot convert it.
void recompute(TimeData &t) {
  int64_t s = floor_sec(t.timev);
  switch (t.mode) {
    case Mode::Utc:
      t.f = fields_at_offset(s, 0);
      std::strcpy(t.f.zone, "UTC");
      break;
    case Mode::Fixed:
      t.f = fields_at_offset(s, t.fixoff);
      // An empty fixzone leaves the zone name empty, which m_zone reports as nil.
      std::snprintf(t.f.zone, sizeof t.f.zone, "%s", t.fixzone);
      break;
    case Mode::Local:
      if (!local_fields(s, t.f)) raise_str(zt_eArgError, "localtime error");
      break;
  }
}

// ------------------------------------------------------------------ objects
zt_value time_alloc(zt_value klass) {
  auto *t = static_cast<TimeData *>(zolt_xcalloc(1, sizeof(TimeData)));
  // Set before the object exists, so that time_mark finds a proper value if the collector runs as
  // soon as it is allocated.
  t->timev = ZT_INT2FIX(0);
  t->mode = Mode::Utc;
  t->f = fields_at_offset(0, 0);
  return zt_data_typed_object_alloc(klass, t, &time_type);
}

// Builds a complete object, but with an empty fixzone. Callers that carry a zone name over must
// copy it in afterwards and call recompute again, since the fields were already filled here.
zt_value time_make(zt_value klass, zt_value timev, Mode mode, int32_t off = 0) {
  zt_value obj = time_alloc(klass);
  TimeData *t = get(obj);
  t->timev = timev;
  t->mode = mode;
  t->fixoff = off;
  recompute(*t);
  return obj;
}

zt_value now_value() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  Mpq q;
  // The nanoseconds become an exact fraction, so no digit of the clock is lost. On a whole second
  // the sum has denominator 1 and the result is an Integer.
  mpq_set_si(q, ts.tv_nsec, 1000000000);
  mpq_canonicalize(q);
  Mpq s;
  mpq_set_si(s, ts.tv_sec, 1);
  mpq_add(q, q, s);
  return from_mpq(q);
}

// --------------------------------------------------------------- arguments
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+HH:MM", "-HH:MM", "+HH:MM:SS", "+HHMM" or seconds; |offset| < 86400.
int32_t utc_offset_arg(zt_value arg) {
  if (zt_type(arg) == T_STRING) {
    std::string_view s = str_view(arg);
    auto digits2 = [&](size_t i) {
      return i + 1 < s.size() && is_digit(s[i]) && is_digit(s[i + 1]);
    };
    // h doubles as the error mark: it stays or becomes -1 for malformed text, and the one check
    // below then raises.
    int h = -1, m = 0, sec = 0;
    if (s.size() >= 3 && (s[0] == '+' || s[0] == '-') && digits2(1)) {
      h = (s[1] - '0') * 10 + (s[2] - '0');
      size_t i = 3;
      bool colon = i < s.size() && s[i] == ':';
      if (colon) ++i;
      if (i < s.size()) {
        // Minutes need two digits, with or without the colon. "+05" alone is accepted, since the
        // hours may end the string.
        if (!digits2(i)) h = -1;
        else m = (s[i] - '0') * 10 + (s[i + 1] - '0'), i += 2;
        if (h >= 0 && i < s.size()) {
          // Seconds are taken only in the colon form, so "+HHMMSS" is refused.
          if (colon && s[i] == ':' && digits2(i + 1)) sec = (s[i + 1] - '0') * 10 + (s[i + 2] - '0'), i += 3;
          else h = -1;
        }
        // Anything left over after the last part makes the string invalid.
        if (i != s.size()) h = -1;
      } else if (colon) {
        h = -1;
      }
    }
    if (h < 0 || h > 23 || m > 59 || sec > 59)
      raise_str(zt_eArgError, "\"+HH:MM\" or \"-HH:MM\" expected for utc_offset");
    int32_t off = h * 3600 + m * 60 + sec;
    // The sign applies to the whole sum: "-03:30" is -(10800 + 1800) = -12600, not -10800 + 1800.
    return s[0] == '-' ? -off : off;
  }
  Mpq q;
  exact(arg, q);
  Mpz z;
  // A fractional offset is cut toward zero, so 3600.9 gives 3600 and -3600.9 gives -3600.
  mpz_tdiv_q(z, mpq_numref(q), mpq_denref(q));
  if (!mpz_fits_slong_p(z) || mpz_get_si(z) <= -86400 || mpz_get_si(z) >= 86400)
    raise_str(zt_eArgError, "utc_offset out of range");
  return (int32_t)mpz_get_si(z);
}

// Strings are read in base 10, so "08" means 8 and is not taken as octal. Calendar arguments may
// thus be numbers or digit strings.
int64_t obj2long(zt_value v) {
  if (zt_type(v) == T_STRING) return zt_num2long(str_to_inum(str_view(v), 10, false));
  return zt_num2long(v);
}

constexpr const char *month_names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// A three-character string is tried as an English month abbreviation in either case, so "Feb"
// gives 2. If none matches it is read as a number; the range is left for civil_args to check.
int month_arg(zt_value v) {
  if (zt_type(v) == T_STRING && zt_string_length(v) == 3) {
    for (int i = 0; i < 12; i++)
      if (strncasecmp(zt_string_ptr(v), month_names[i], 3) == 0) return i + 1;
  }
  return (int)obj2long(v);
}

// The defaults stand for arguments that are omitted or nil. The values are a wall-clock reading
// with no zone; the caller decides whether to read them as UTC, local time or at an offset.
struct CivilArgs {
  int64_t year = 1970;
  int mon = 1, mday = 1, hour = 0, min = 0, sec = 0;
  zt_value subsec = ZT_INT2FIX(0);  // exact, in [0, 1)
  int isdst = -1;                  // from the ten-argument form
};

[[noreturn]] void out_of_range() { raise_str(zt_eArgError, "argument out of range"); }

// seconds argument: Integer part and exact fraction
void sec_arg(zt_value v, CivilArgs &a) {
  Mpq q;
  if (zt_type(v) == T_STRING) mpq_set_z(q, Mpz(str_to_inum(str_view(v), 10, false)));
  else exact(v, q);
  Mpz f, r;
  // Floor division splits 5/2 into 2 and 1/2. A small negative value such as -1/2 becomes second
  // -1 and is refused below.
  mpz_fdiv_qr(f, r, mpq_numref(q), mpq_denref(q));
  if (!mpz_fits_slong_p(f)) out_of_range();
  a.sec = (int)mpz_get_si(f);
  // 60 is allowed for a leap second; civil_seconds carries it into the next minute.
  if (mpz_get_si(f) < 0 || mpz_get_si(f) > 60) out_of_range();
  Mpq fr;
  mpq_set_num(fr, r);
  mpq_set_den(fr, mpq_denref(q));
  mpq_canonicalize(fr);
  a.subsec = from_mpq(fr);
}

// usec argument (may be fractional): adds usec / 10^6 to the subsecond
void usec_arg(zt_value v, CivilArgs &a) {
  Mpq q;
  if (zt_type(v) == T_STRING) mpq_set_z(q, Mpz(str_to_inum(str_view(v), 10, false)));
  else exact(v, q);
  if (mpq_sgn(q) < 0) out_of_range();
  Mpq m;
  mpq_set_ui(m, 1000000, 1);
  // The argument must be below one whole second. The sum with a fractional seconds argument can
  // still reach 1 or more, which add_subsec then carries into the seconds.
  if (mpq_cmp(q, m) >= 0) out_of_range();
  mpq_div(q, q, m);
  Mpq s;
  exact(a.subsec, s);
  mpq_add(q, q, s);
  a.subsec = from_mpq(q);
}

// (year, mon=1, mday=1, hour=0, min=0, sec=0, usec=0[, ignored]) or the ten values of to_a
CivilArgs civil_args(int argc, const zt_value *argv, bool with_usec) {
  CivilArgs a;
  zt_value v[8];
  for (auto &x : v) x = ZT_VALUE_NIL;
  if (argc == 10) {
    // Ten arguments come in the order of m_to_a: sec, min, hour, day, month, year, wday, yday,
    // isdst, zone. The weekday, the day of the year and the zone are ignored; isdst helps to
    // choose between two local readings.
    v[0] = argv[5], v[1] = argv[4], v[2] = argv[3], v[3] = argv[2], v[4] = argv[1], v[5] = argv[0];
    if (argv[8] != ZT_VALUE_NIL) a.isdst = ZT_TEST(argv[8]) ? 1 : 0;
  } else {
    if (argc < 1 || argc > 8) raise_arity(argc, 1, 8);
    for (int i = 0; i < argc; i++) v[i] = argv[i];
  }
  a.year = obj2long(v[0]);
  // Bounds the year so that civil_seconds stays far from overflow: two thousand million years are
  // about 6.3 * 10^16 seconds.
  if (a.year > 2000000000LL || a.year < -2000000000LL) out_of_range();
  if (v[1] != ZT_VALUE_NIL) a.mon = month_arg(v[1]);
  if (v[2] != ZT_VALUE_NIL) a.mday = (int)obj2long(v[2]);
  if (v[3] != ZT_VALUE_NIL) a.hour = (int)obj2long(v[3]);
  if (v[4] != ZT_VALUE_NIL) a.min = (int)obj2long(v[4]);
  if (v[5] != ZT_VALUE_NIL) sec_arg(v[5], a);
  if (with_usec && argc != 10 && v[6] != ZT_VALUE_NIL) usec_arg(v[6], a);
  if (a.mon < 1 || a.mon > 12 || a.mday < 1 || a.mday > 31 || a.hour < 0 || a.hour > 24 ||
      a.min < 0 || a.min > 59)
    out_of_range();
  // 24 is accepted only as exactly 24:00:00. Comparing with the small integer 0 works because a
  // zero fraction comes from from_mpq as an Integer, not as 0/1.
  if (a.hour == 24 && (a.min || a.sec || a.subsec != ZT_INT2FIX(0))) out_of_range();
  return a;
}

// The fields read as UTC, in seconds (days past the month's end roll over, 60 seconds and
// 24 hours carry into the next minute and day).
int64_t civil_seconds(const CivilArgs &a) {
  // Days are added to the first of the month, which is what makes them roll over: 30 February 2023
  // becomes 2 March. The casts keep the products in 64 bits.
  return days_from_civil(a.year, a.mon, 1) * 86400 + (int64_t)(a.mday - 1) * 86400 +
         (int64_t)a.hour * 3600 + a.min * 60 + a.sec;
}

zt_value add_subsec(int64_t sec, zt_value subsec) {
  // Whole seconds skip the rational arithmetic and stay an Integer.
  if (subsec == ZT_INT2FIX(0)) return ZT_LONG2NUM(sec);
  Mpq q, s;
  exact(subsec, q);
  mpq_set_si(s, sec, 1);
  mpq_add(q, q, s);
  return from_mpq(q);
}

// The instant whose local fields are the wall-clock time t0 (read as UTC). Of two
// instants (the hour repeated when clocks go back) the earlier one is taken, or the one
// whose DST flag matches isdst; a time skipped when clocks go forward is read with the
// offset in force before the change.
int64_t local_to_instant(int64_t t0, int isdst) {
  int32_t cands[8];
  int n = 0;
  auto add = [&](int32_t o) {
    for (int i = 0; i < n; i++)
      if (cands[i] == o) return;
    // At most three offsets come from the first loop and one more from each of those, so six of
    // the eight places can be in use.
    if (n < 8) cands[n++] = o;
  };
  // t0 is a wall-clock value and not yet an instant, so the true instant can lie hours to either
  // side. A day each way also catches the offsets before and after a nearby change.
  for (int64_t d : {-86400, 0, 86400}) add(local_offset(t0 + d));
  // k keeps the count from before the loop, so the offsets added here are not themselves expanded.
  for (int i = 0, k = n; i < k; i++) add(local_offset(t0 - cands[i]));
  bool found = false;
  int64_t best = 0;
  bool best_match = false;
  for (int i = 0; i < n; i++) {
    int64_t t = t0 - cands[i];
    Fields f;
    // When clocks go back from +2h to +1h at 01:00 UTC, a wall time of 02:30 passes twice, as
    // 00:30 and as 01:30 UTC. When they go forward, a skipped time passes for neither offset.
    if (!local_fields(t, f) || f.utc_offset != cands[i]) continue;
    bool match = isdst >= 0 && (f.isdst ? 1 : 0) == isdst;
    // A match of the DST flag counts first, then the earlier instant. With isdst = -1 nothing
    // matches, so the earlier one wins.
    if (!found || (match && !best_match) || (match == best_match && t < best)) {
      best = t;
      best_match = match;
      found = true;
    }
  }
  if (found) return best;
  // If clocks go from +1h to +2h at 01:00 UTC, 02:30 does not exist. The offset of the day before
  // gives 01:30 UTC, which is shown as 03:30.
  return t0 - local_offset(t0 - 86400);
}

zt_value s_utc(int argc, const zt_value *argv, zt_value klass) {
  CivilArgs a = civil_args(argc, argv, true);
  return time_make(klass, add_subsec(civil_seconds(a), a.subsec), Mode::Utc);
}

zt_value s_local(int argc, const zt_value *argv, zt_value klass) {
  CivilArgs a = civil_args(argc, argv, true);
  // Only the whole seconds go through the zone search; the fraction is added to the instant found.
  int64_t t = local_to_instant(civil_seconds(a), a.isdst);
  return time_make(klass, add_subsec(t, a.subsec), Mode::Local);
}

zt_value s_now(zt_value klass) { return time_make(klass, now_value(), Mode::Local); }

// Time.at(time), Time.at(seconds), Time.at(seconds, microseconds)
zt_value s_at(int argc, const zt_value *argv, zt_value klass) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  // A Time argument gives a new object with the same instant and the same zone mode, while a
  // number gives local time.
  if (argc == 1 && time_p(argv[0])) {
    TimeData *o = get(argv[0]);
    zt_value r = time_make(klass, o->timev, o->mode, o->fixoff);
    std::memcpy(get(r)->fixzone, o->fixzone, sizeof o->fixzone);
    // time_make filled the fields while fixzone was still empty, so the name shows only after this
    // second pass.
    recompute(*get(r));
    return r;
  }
  if (time_p(argv[0])) raise_type_conversion(argv[0], "an exact number");
  Mpq q;
  exact(argv[0], q);
  if (argc == 2) {
    Mpq u, m;
    exact(argv[1], u);
    mpq_set_ui(m, 1000000, 1);
    // The microseconds are divided exactly and may be fractional, negative or more than a million;
    // the sum carries.
    mpq_div(u, u, m);
    mpq_add(q, q, u);
  }
  return time_make(klass, from_mpq(q), Mode::Local);
}

// Time.new: now, or (year, mon, day, hour, min, sec, utc_offset)
zt_value initialize(int argc, const zt_value *argv, zt_value self) {
  TimeData *t = get(self);
  // With no arguments the current time is taken in the local zone, just as in s_now.
  if (argc == 0) {
    t->timev = now_value();
    t->mode = Mode::Local;
    recompute(*t);
    return self;
  }
  if (argc > 7) raise_arity(argc, 0, 7);
  // At most six arguments are passed on; the seventh is the offset and is handled below.
  CivilArgs a = civil_args(argc < 6 ? argc : 6, argv, false);
  zt_value off = argc == 7 ? argv[6] : ZT_VALUE_NIL;
  if (off == ZT_VALUE_NIL) {
    t->timev = add_subsec(local_to_instant(civil_seconds(a), -1), a.subsec);
    t->mode = Mode::Local;
  } else if (zt_type(off) == T_STRING && (str_view(off) == "UTC" || str_view(off) == "Z")) {
    t->timev = add_subsec(civil_seconds(a), a.subsec);
    t->mode = Mode::Utc;
  } else {
    int32_t o = utc_offset_arg(off);
    // The reading is local to the offset, so the offset is subtracted: 12:00 at +09:00 is 03:00
    // UTC.
    t->timev = add_subsec(civil_seconds(a) - o, a.subsec);
    t->mode = Mode::Fixed;
    t->fixoff = o;
    // Clears a zone name left from an earlier state of the object; a numeric offset has no name.
    t->fixzone[0] = 0;
  }
  recompute(*t);
  return self;
}

// Copies the whole TimeData, cached fields included, so no recompute is needed.
zt_value init_copy(zt_value self, zt_value orig) {
  if (self == orig) return self;
  zt_obj_init_copy(self, orig);
  *get(self) = *get(orig);
  return self;
}

// ------------------------------------------------------------------ fields
TimeData &T(zt_value self) { return *get(self); }

// The calendar accessors return the fields stored by the last recompute. They do no conversion, so
// a later change of TZ does not show until the object is converted again.
zt_value m_year(zt_value self) { return ZT_LONG2NUM(T(self).f.year); }
zt_value m_mon(zt_value self) { return ZT_INT2FIX(T(self).f.mon); }
zt_value m_mday(zt_value self) { return ZT_INT2FIX(T(self).f.mday); }
zt_value m_hour(zt_value self) { return ZT_INT2FIX(T(self).f.hour); }
zt_value m_min(zt_value self) { return ZT_INT2FIX(T(self).f.min); }
zt_value m_sec(zt_value self) { return ZT_INT2FIX(T(self).f.sec); }
zt_value m_wday(zt_value self) { return ZT_INT2FIX(T(self).f.wday); }
zt_value m_yday(zt_value self) { return ZT_INT2FIX(T(self).f.yday); }
zt_value m_isdst(zt_value self) { return ZT_BOOL(T(self).f.isdst); }
zt_value m_utc_p(zt_value self) { return ZT_BOOL(T(self).mode == Mode::Utc); }
zt_value m_utc_offset(zt_value self) { return ZT_INT2FIX(T(self).f.utc_offset); }
zt_value m_zone(zt_value self) {
  const Fields &f = T(self).f;
  // An empty name, as with a plain numeric offset, is reported as nil.
  if (!f.zone[0]) return ZT_VALUE_NIL;
  return str_new(f.zone, ENCIDX_USASCII);
}
// The digits count up from the floor of the instant and are cut off, not rounded. For -1/4 m_to_i
// gives -1 and this gives 750000.
zt_value m_usec(zt_value self) { return ZT_LONG2NUM(frac_scaled_long(T(self).timev, 6)); }
zt_value m_nsec(zt_value self) { return ZT_LONG2NUM(frac_scaled_long(T(self).timev, 9)); }
zt_value m_subsec(zt_value self) { return frac_of(T(self).timev); }
zt_value m_to_i(zt_value self) { return ZT_LONG2NUM(floor_sec(T(self).timev)); }
zt_value m_to_f(zt_value self) {
  zt_value v = T(self).timev;
  if (ZT_FIXNUM_P(v)) return zt_float_new((double)ZT_FIX2LONG(v));
  return zt_float_new(num_to_double(v));
}
zt_value m_to_r(zt_value self) {
  zt_value v = T(self).timev;
  if (rational_p(v)) return v;
  // An instant that is a whole number is stored as an Integer, so it gets the denominator 1 here.
  return zt_rational_raw(v, ZT_INT2FIX(1));
}
// The order is the one civil_args expects in its ten-argument form, so the result can be passed
// back to Time.utc or Time.local.
zt_value m_to_a(zt_value self) {
  const Fields &f = T(self).f;
  zt_value vals[10] = {ZT_INT2FIX(f.sec),  ZT_INT2FIX(f.min),  ZT_INT2FIX(f.hour), ZT_INT2FIX(f.mday),
                       ZT_INT2FIX(f.mon),  ZT_LONG2NUM(f.year), ZT_INT2FIX(f.wday), ZT_INT2FIX(f.yday),
                       ZT_BOOL(f.isdst),   ZT_VALUE_NIL};
  zt_value ary = zt_ary_new_from_values(10, vals);
  // The zone name may be a new string, so it is made and stored once the array exists; the place
  // holds nil until then.
  zt_ary_store(ary, 9, m_zone(self));
  return ary;
}

// -------------------------------------------------------------- conversion
zt_value m_localtime(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  TimeData &t = T(self);
  if (argc == 1 && argv[0] != ZT_VALUE_NIL) {
    // A bad offset raises here, before the object has been touched.
    t.fixoff = utc_offset_arg(argv[0]);
    t.mode = Mode::Fixed;
    t.fixzone[0] = 0;
  } else {
    t.mode = Mode::Local;
  }
  recompute(t);
  return self;
}
zt_value m_gmtime(zt_value self) {
  TimeData &t = T(self);
  t.mode = Mode::Utc;
  recompute(t);
  return self;
}
// Same class, instant, mode and zone name. The getters convert this copy so that the receiver
// keeps its own zone.
zt_value copy_of(zt_value self) {
  TimeData &t = T(self);
  zt_value r = time_make(real_class(zt_class_of(self)), t.timev, t.mode, t.fixoff);
  std::memcpy(get(r)->fixzone, t.fixzone, sizeof t.fixzone);
  recompute(*get(r));
  return r;
}
zt_value m_getlocal(int argc, const zt_value *argv, zt_value self) {
  zt_value r = copy_of(self);
  return m_localtime(argc, argv, r);
}
zt_value m_getutc(zt_value self) { return m_gmtime(copy_of(self)); }

// -------------------------------------------------------------- arithmetic
zt_value shifted(zt_value self, zt_value delta, int sign) {
  if (time_p(delta)) raise_str(zt_eTypeError, sign > 0 ? "time + time?" : "time - time?");
  Mpq a, d;
  exact(T(self).timev, a);
  exact(delta, d);
  if (sign > 0) mpq_add(a, a, d);
  else mpq_sub(a, a, d);
  zt_value v = from_mpq(a);
  TimeData &t = T(self);
  zt_value r = time_make(real_class(zt_class_of(self)), v, t.mode, t.fixoff);
  std::memcpy(get(r)->fixzone, t.fixzone, sizeof t.fixzone);
  // Needed after the zone name is copied, since time_make ran with an empty one.
  recompute(*get(r));
  return r;
}
zt_value m_plus(zt_value self, zt_value other) { return shifted(self, other, 1); }
zt_value m_minus(zt_value self, zt_value other) {
  if (time_p(other)) {
    Mpq a, b;
    exact(T(self).timev, a);
    exact(T(other).timev, b);
    mpq_sub(a, a, b);
    // The difference is exact up to this point and is rounded once, to a Float. Subtracting two
    // Floats would lose digits for times far from 1970.
    return zt_float_new(ratio_to_double(mpq_numref(a), mpq_denref(a)));
  }
  return shifted(self, other, -1);
}
zt_value m_succ(zt_value self) {
  zt_warn("Time#succ is obsolete; use time + 1");
  return shifted(self, ZT_INT2FIX(1), 1);
}
// rounds the subsecond to ndigits decimal digits, halves up
zt_value m_round(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  long nd = argc ? zt_num2long(argv[0]) : 0;
  if (nd < 0) raise_str(zt_eArgError, "negative ndigits given");
  // Bounds the size of 10^nd; more digits than this are treated as 1000.
  if (nd > 1000) nd = 1000;
  Mpq a;
  exact(T(self).timev, a);
  Mpz p, n, d, q;
  mpz_ui_pow_ui(p, 10, (unsigned long)nd);
  mpz_mul(n, mpq_numref(a), p);
  mpz_mul_ui(n, n, 2);
  mpz_add(n, n, mpq_denref(a));
  mpz_mul_ui(d, mpq_denref(a), 2);
  mpz_fdiv_q(q, n, d);  // floor(x * 10^nd + 1/2)
  Mpq r;
  mpq_set_num(r, q);
  mpq_set_den(r, p);
  mpq_canonicalize(r);
  Mpq delta;
  mpq_sub(delta, r, a);
  // Applied as a difference through shifted, which carries over the class and the zone.
  return shifted(self, from_mpq(delta), 1);
}

// ------------------------------------------------------------- comparison
int cmp_times(zt_value a, zt_value b) {
  Mpq x, y;
  exact(T(a).timev, x);
  exact(T(b).timev, y);
  int c = mpq_cmp(x, y);
  // mpq_cmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return (c > 0) - (c < 0);
}
zt_value m_cmp(zt_value self, zt_value other) {
  // A nil answer tells Comparable that the two cannot be ordered.
  if (!time_p(other)) return ZT_VALUE_NIL;
  return ZT_INT2FIX(cmp_times(self, other));
}
zt_value m_eq(zt_value self, zt_value other) {
  return ZT_BOOL(time_p(other) && cmp_times(self, other) == 0);
}
// Looks at the instant alone, so the same moment in two zones is equal. m_hash likewise uses only
// timev; the two must keep reading the same value for Time to work as a hash key.
zt_value m_eql(zt_value self, zt_value other) {
  return ZT_BOOL(time_p(other) && num_eql(T(self).timev, T(other).timev));
}
zt_value m_hash(zt_value self) {
  return ZT_LONG2NUM((int64_t)(num_hash(T(self).timev) >> 2) ^ 0x1d3c5a7);
}

// ------------------------------------------------------------------- text
zt_value m_strftime(zt_value self, zt_value fmt) {
  zt_value f = check_string(fmt);
  std::string out = format(T(self), str_view(f));
  zt_value s = str_new(out, ENCIDX_USASCII);
  int enc = enc_index(f);
  // The result takes the encoding of the format, whose literal text it contains.
  if (enc != ENCIDX_USASCII) set_enc_index(s, enc);
  return s;
}
zt_value m_to_s(zt_value self) {
  // UTC is spelled out by the format; other modes show the numeric offset, which identifies the
  // instant even when the zone has no name.
  const char *fmt = T(self).mode == Mode::Utc ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d %H:%M:%S %z";
  return str_new(format(T(self), fmt), ENCIDX_USASCII);
}
zt_value m_ctime(zt_value self) { return str_new(format(T(self), "%a %b %e %H:%M:%S %Y"), ENCIDX_USASCII); }

// ---------------------------------------------------------------- marshal
// Eight bytes (two little-endian words of packed UTC fields and microseconds) with the
// finer digits, the offset and the zone as instance variables of the string.
zt_value m_dump(int argc, const zt_value *, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  TimeData &t = T(self);
  int64_t s = floor_sec(t.timev);
  Fields u = fields_at_offset(s, 0);
  // The year has 16 bits counted from 1900, so 1900 to 67435 can be stored.
  if (u.year < 1900 || u.year > 1900 + 0xffff)
    raise_fmt(zt_eArgError, "year too big to marshal: %lld UTC", (long long)u.year);
  Mpz nano;
  scaled_frac(t.timev, 9, nano);
  long ns = mpz_get_si(nano);
  // The microseconds go into the packed word. The remaining 0..999 nanoseconds travel separately,
  // as digits and inside the exact ratio.
  long usec = ns / 1000, nsec = ns % 1000;
  // the part below a nanosecond, exactly
  Mpq a, sub;
  exact(t.timev, a);
  Mpz r, p9;
  mpz_fdiv_r(r, mpq_numref(a), mpq_denref(a));
  mpz_ui_pow_ui(p9, 10, 9);
  mpz_mul(r, r, p9);
  mpq_set_num(sub, r);
  mpq_set_den(sub, mpq_denref(a));
  mpq_canonicalize(sub);  // nanoseconds, exact
  Mpq whole;
  mpq_set_si(whole, ns - nsec, 1);
  // If the fraction of the second is 234567891.5 ns, then whole is 234567000 and sub becomes
  // 891.5, stored as 1783 over 2.
  mpq_sub(sub, sub, whole);  // nsec + the sub-nanosecond rest
  // From the top: bit 31 marks this format, bit 30 UTC, then 16 bits of year, 4 of month counted
  // from 0, 5 of day and 5 of hour. s_load takes them apart with the same shifts.
  uint32_t pw = 1u << 31 | (t.mode == Mode::Utc ? 1u : 0u) << 30 | (uint32_t)(u.year - 1900) << 14 |
                (uint32_t)(u.mon - 1) << 10 | (uint32_t)u.mday << 5 | (uint32_t)u.hour;
  // 6 bits of minutes, 6 of seconds and 20 of microseconds; 999999 fits below 2^20 = 1048576.
  uint32_t sw = (uint32_t)u.min << 26 | (uint32_t)u.sec << 20 | (uint32_t)usec;
  char buf[8];
  // Written byte by byte, so the result does not depend on the byte order of the machine.
  for (int i = 0; i < 4; i++) buf[i] = (char)(pw >> (8 * i)), buf[4 + i] = (char)(sw >> (8 * i));
  zt_value str = str_new(std::string_view(buf, 8), ENCIDX_ASCII8BIT);
  if (mpq_sgn(sub) != 0) {
    ivar_set(str, id_nano_num, from_mpz(mpq_numref(sub)));
    ivar_set(str, id_nano_den, from_mpz(mpq_denref(sub)));
  }
  if (nsec) {
    char bcd[2];
    long n = nsec;
    // Three decimal digits, one to each half byte: 891 becomes 0x89 0x10. A last digit of 0 leaves
    // the second byte zero, and it is then dropped.
    bcd[1] = (char)((n % 10) << 4);
    n /= 10;
    bcd[0] = (char)(n % 10);
    n /= 10;
    bcd[0] |= (char)((n % 10) << 4);
    ivar_set(str, id_submicro, str_new(std::string_view(bcd, bcd[1] ? 2 : 1), ENCIDX_ASCII8BIT));
  }
  // The offset is saved for local times too, so s_load returns them with that fixed offset and
  // name, whatever the zone of the reading process.
  if (t.mode != Mode::Utc) ivar_set(str, id_offset, ZT_INT2FIX(t.f.utc_offset));
  if (t.f.zone[0] && t.mode != Mode::Utc) ivar_set(str, id_zone, str_new(t.f.zone, ENCIDX_USASCII));
  return str;
}

zt_value s_load(zt_value klass, zt_value str) {
  zt_value s = check_string(str);
  std::string_view b = str_view(s);
  if (b.size() != 8) raise_str(zt_eTypeError, "marshaled time format differ");
  uint32_t pw = 0, sw = 0;
  for (int i = 0; i < 4; i++)
    pw |= (uint32_t)(unsigned char)b[i] << (8 * i), sw |= (uint32_t)(unsigned char)b[4 + i] << (8 * i);
  zt_value timev;
  bool utc = false;
  // With bit 31 clear, the first word is a plain count of seconds.
  if (!(pw & (1u << 31))) {
    // the old form: seconds and microseconds
    timev = add_subsec((int64_t)pw, zt_rational_new(ZT_INT2FIX(sw % 1000000), ZT_INT2FIX(1000000)));
  } else {
    utc = (pw >> 30) & 1;
    CivilArgs a;
    a.year = ((pw >> 14) & 0xffff) + 1900;
    a.mon = (int)((pw >> 10) & 0xf) + 1;
    a.mday = (int)((pw >> 5) & 0x1f);
    a.hour = (int)(pw & 0x1f);
    a.min = (int)((sw >> 26) & 0x3f);
    a.sec = (int)((sw >> 20) & 0x3f);
    long usec = sw & 0xfffff;
    // The packed fields can hold more than the calendar allows, such as month 16 or second 63, so
    // they are checked. The day has 5 bits and cannot pass 31, so only 0 needs a test.
    if (a.mon > 12 || a.mday < 1 || a.hour > 24 || a.min > 59 || a.sec > 60 || usec >= 1000000)
      raise_str(zt_eTypeError, "marshaled time format differ");
    Mpq q, n;
    mpq_set_si(q, usec, 1000000);
    mpq_canonicalize(q);
    zt_value nn = ivar_get(s, id_nano_num), nd = ivar_get(s, id_nano_den);
    // Both parts must be integers and the denominator nonzero, since canonicalizing a fraction
    // over 0 is a division by zero in GMP. Otherwise the decimal digits are used instead.
    if (int_p(nn) && int_p(nd) && !(ZT_FIXNUM_P(nd) && ZT_FIX2LONG(nd) == 0)) {
      mpq_set_num(n, Mpz(nn));
      mpq_set_den(n, Mpz(nd));
      mpq_canonicalize(n);
      Mpq g;
      mpq_set_ui(g, 1000000000, 1);
      // The ratio counts nanoseconds, including those below a microsecond; dividing by 10^9 turns
      // it into seconds to add to the microseconds.
      mpq_div(n, n, g);
      mpq_add(q, q, n);
    } else {
      zt_value sm = ivar_get(s, id_submicro);
      if (zt_type(sm) == T_STRING && zt_string_length(sm) > 0) {
        const unsigned char *p = (const unsigned char *)zt_string_ptr(sm);
        long digs = (p[0] >> 4) * 100 + (p[0] & 15) * 10 + (zt_string_length(sm) > 1 ? (p[1] >> 4) : 0);
        mpq_set_si(n, digs, 1000000000);
        mpq_canonicalize(n);
        mpq_add(q, q, n);
      }
    }
    // m_dump packed UTC fields, so they are read as UTC whatever zone the object ends up in.
    timev = add_subsec(civil_seconds(a), from_mpq(q));
  }
  zt_value off = ivar_get(s, id_offset);
  zt_value zone = ivar_get(s, id_zone);
  if (utc) return time_make(klass, timev, Mode::Utc);
  // Data without a saved offset is shown in the reader's local zone.
  if (off == ZT_VALUE_NIL) return time_make(klass, timev, Mode::Local);
  zt_value r = time_make(klass, timev, Mode::Fixed, utc_offset_arg(off));
  if (zt_type(zone) == T_STRING)
    std::snprintf(get(r)->fixzone, sizeof get(r)->fixzone, "%.*s", (int)zt_string_length(zone), zt_string_ptr(zone));
  // The name was set after time_make, so the fields have to be filled again.
  recompute(*get(r));
  return r;
}

// ----------------------------------------------------------- interval API
struct Split {
  int64_t sec;
  long sub;  // microseconds or nanoseconds
};

// Splits a number into whole seconds and the given count of decimal digits, rounding down. With
// interval set, negative values are refused; zero is accepted.
Split split_number(zt_value num, bool interval, int digits) {
  const char *what = interval ? "time interval" : "time";
  Mpq q;
  if (float_p(num)) {
    double d = zt_float_value(num);
    if (interval && d < 0) raise_str(zt_eArgError, "time interval must be positive");
    // Must come before mpq_set_d, which cannot take NaN or infinity. The bound lies just inside
    // 2^63, about 9.223e18, so the whole part fits in 64 bits.
    if (std::isnan(d) || d >= 9.2e18 || d <= -9.2e18)
      raise_fmt(zt_eRangeError, "%s out of Time range", float_to_s(d).c_str());
    mpq_set_d(q, d);
  } else if (int_p(num) || rational_p(num)) {
    to_mpq(num, q);
    if (interval && mpq_sgn(q) < 0) raise_str(zt_eArgError, "time interval must be positive");
  } else {
    raise_type_conversion(num, what);
  }
  Mpz f, r, p;
  mpz_fdiv_qr(f, r, mpq_numref(q), mpq_denref(q));
  if (!mpz_fits_slong_p(f)) raise_fmt(zt_eRangeError, "%s out of Time range", inspect(num).c_str());
  mpz_ui_pow_ui(p, 10, (unsigned long)digits);
  mpz_mul(r, r, p);
  mpz_fdiv_q(r, r, mpq_denref(q));
  return {mpz_get_si(f), mpz_get_si(r)};
}

Split time_split(zt_value time, int digits) {
  // A Time goes through floor_sec and so has its narrower range; plain numbers may use nearly all
  // of int64_t.
  if (time_p(time)) return {floor_sec(T(time).timev), frac_scaled_long(T(time).timev, digits)};
  return split_number(time, false, digits);
}

}  // namespace

// ------------------------------------------------------------ shared parts
TimeData *get(zt_value time) { return static_cast<TimeData *>(zt_check_typeddata(time, &time_type)); }

bool time_p(zt_value v) {
  // The object may be read as typed data only after the first test has succeeded; && keeps that
  // order.
  return zt_typed_data_p(v) && ((zt_typed_data_object *)ZT_SLOT(v))->type == &time_type;
}

std::string subsec_digits(zt_value timev, int n) {
  Mpz z;
  scaled_frac(timev, n, z);
  // mpz_sizeinbase may be one too large, and mpz_get_str also needs room for a sign and the final
  // zero byte. The string is then cut to its real length.
  std::string s(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, z);
  s.resize(std::strlen(s.c_str()));
  // Puts back the leading zeros that the integer lost: 5 milliseconds with n = 3 is "005", not
  // "5".
  if ((int)s.size() < n) s.insert(0, (size_t)n - s.size(), '0');
  return s;
}

std::string floor_seconds_text(zt_value timev) { return std::to_string(floor_sec(timev)); }

}  // namespace zt::time

// ------------------------------------------------------------------ C API
extern "C" {

using namespace zt::time;

// usec need not lie within one second: the sum is exact, so a larger or negative value carries
// into the seconds.
zt_value zt_time_new(int64_t sec, long usec) {
  zt_value frac = zt_rational_new(ZT_LONG2NUM(usec), ZT_INT2FIX(1000000));
  zt::Mpq q, s;
  exact(frac, q);
  mpq_set_si(s, sec, 1);
  mpq_add(q, q, s);
  return time_make(zt_cTime, from_mpq(q), Mode::Local);
}

zt_value zt_time_nano_new(int64_t sec, long nsec) {
  zt::Mpq q, s;
  mpq_set_si(q, nsec, 1000000000);
  mpq_canonicalize(q);
  mpq_set_si(s, sec, 1);
  mpq_add(q, q, s);
  return time_make(zt_cTime, from_mpq(q), Mode::Local);
}

zt_value zt_time_num_new(zt_value timev, zt_value off) {
  zt::Mpq q;
  exact(timev, q);
  // Going through the exact form stores a Float as an Integer or Rational, so 2.0 is kept as 2.
  zt_value v = from_mpq(q);
  // nil and undef both mean that no offset was given, which selects the local zone.
  if (off == ZT_VALUE_NIL || off == ZT_VALUE_UNDEF) return time_make(zt_cTime, v, Mode::Local);
  return time_make(zt_cTime, v, Mode::Fixed, utc_offset_arg(off));
}

// For durations such as timeouts: a Time object is refused as a type error and a negative number
// as an ArgumentError.
struct timeval zt_time_interval(zt_value num) {
  Split s = split_number(num, true, 6);
  struct timeval tv;
  tv.tv_sec = (time_t)s.sec;
  tv.tv_usec = (suseconds_t)s.sub;
  return tv;
}

struct timeval zt_time_timeval(zt_value time) {
  Split s = time_split(time, 6);
  struct timeval tv;
  tv.tv_sec = (time_t)s.sec;
  tv.tv_usec = (suseconds_t)s.sub;
  return tv;
}

// Accepts a Time or a number of seconds; digits past the nanosecond are cut off.
struct timespec zt_time_timespec(zt_value time) {
  Split s = time_split(time, 9);
  struct timespec ts;
  ts.tv_sec = (time_t)s.sec;
  ts.tv_nsec = s.sub;
  return ts;
}

}  // extern "C"

namespace zt {

void init_time() {
  using namespace zt::time;
  tzset();
  id_nano_num = zt_intern("nano_num");
  id_nano_den = zt_intern("nano_den");
  id_submicro = zt_intern("submicro");
  id_offset = zt_intern("offset");
  id_zone = zt_intern("zone");

  zt_cTime = zt_define_class("Time", zt_cObject);
  zt_include_module(zt_cTime, zt_mComparable);
  // Lets the class create an empty Time, the epoch in UTC, which initialize then fills.
  zt_define_alloc_func(zt_cTime, time_alloc);
  // An arity of -1 selects the (argc, argv, self) form, and such functions check the argument
  // count themselves. The number given here must match the C++ signature.
  define_singleton_methods(zt_cTime, {
      {"now", fn(s_now), 0},
      {"at", fn(s_at), -1},
      {"utc", fn(s_utc), -1},
      {"gm", fn(s_utc), -1},
      {"local", fn(s_local), -1},
      {"mktime", fn(s_local), -1},
      {"_load", fn(s_load), 1},
  });
  define_private_methods(zt_cTime, {
      {"initialize", fn(initialize), -1},
      {"initialize_copy", fn(init_copy), 1},
  });
  define_methods(zt_cTime, {
      {"year", fn(m_year), 0},
      {"month", fn(m_mon), 0},
      {"mon", fn(m_mon), 0},
      {"day", fn(m_mday), 0},
      {"mday", fn(m_mday), 0},
      {"hour", fn(m_hour), 0},
      {"min", fn(m_min), 0},
      {"sec", fn(m_sec), 0},
      {"usec", fn(m_usec), 0},
      {"tv_usec", fn(m_usec), 0},
      {"nsec", fn(m_nsec), 0},
      {"tv_nsec", fn(m_nsec), 0},
      {"subsec", fn(m_subsec), 0},
      {"wday", fn(m_wday), 0},
      {"yday", fn(m_yday), 0},
      {"zone", fn(m_zone), 0},
      {"utc_offset", fn(m_utc_offset), 0},
      {"gmt_offset", fn(m_utc_offset), 0},
      {"gmtoff", fn(m_utc_offset), 0},
      {"utc?", fn(m_utc_p), 0},
      {"gmt?", fn(m_utc_p), 0},
      {"isdst", fn(m_isdst), 0},
      {"dst?", fn(m_isdst), 0},
      {"localtime", fn(m_localtime), -1},
      {"gmtime", fn(m_gmtime), 0},
      {"utc", fn(m_gmtime), 0},
      {"getlocal", fn(m_getlocal), -1},
      {"getutc", fn(m_getutc), 0},
      {"getgm", fn(m_getutc), 0},
      {"to_i", fn(m_to_i), 0},
      {"tv_sec", fn(m_to_i), 0},
      {"to_f", fn(m_to_f), 0},
      {"to_r", fn(m_to_r), 0},
      {"to_a", fn(m_to_a), 0},
      {"+", fn(m_plus), 1},
      {"-", fn(m_minus), 1},
      {"succ", fn(m_succ), 0},
      {"round", fn(m_round), -1},
      {"<=>", fn(m_cmp), 1},
      {"==", fn(m_eq), 1},
      {"eql?", fn(m_eql), 1},
      {"hash", fn(m_hash), 0},
      {"strftime", fn(m_strftime), 1},
      {"to_s", fn(m_to_s), 0},
      {"inspect", fn(m_to_s), 0},
      {"ctime", fn(m_ctime), 0},
      {"asctime", fn(m_ctime), 0},
      {"_dump", fn(m_dump), -1},
  });
}

}  // namespace zt
