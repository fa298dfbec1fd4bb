// The date record: creation, marking, lazy completion between the day-number and civil forms,
// the period encoding of days and years of any size, and the accessors every other unit reads.
#include <cstring>

#include "date_internal.h"

namespace zolt::date {

namespace {

// Keeps a day in two forms, a day number and a civil date, and computes one from the other when it
// is first needed. A signed period count, nth, lets the int fields serve years of any size.
// Creators store what the caller knows, with HAVE_ flags telling which fields hold; the get_
// functions fill a missing form and set its flag, and accessors that need a form call them first.
// A record must therefore start with at least one valid form. Simple records have no time or
// offset, while complex ones keep jd and df in UTC and the civil fields in local time.
void d_lite_gc_mark(void *p) {
  auto *x = static_cast<DateData *>(p);
  zt_gc_mark(x->nth);
  zt_gc_mark(x->sf);
}

zt_value alloc_record(zt_value klass, DateData **out) {
  auto *x = static_cast<DateData *>(zolt_xmalloc(sizeof(DateData)));
  std::memset(x, 0, sizeof *x);
  // Both value fields hold a fixnum before the object exists, because a collection may mark the
  // record before its creator has stored the real ones.
  x->nth = ZT_INT2FIX(0);
  x->sf = ZT_INT2FIX(0);
  *out = x;
  // From here the core owns the memory and frees it with the object; *out is only a borrowed
  // pointer to it.
  return zt_data_object_alloc(klass, x, d_lite_gc_mark, ZT_FREE_BY_CORE);
}

// Outside period 0, jd is an offset within its period and cannot be compared with the real start
// day. Earlier periods count as wholly Julian and later ones as wholly Gregorian: nth = -1 gives
// positive_inf.
inline double s_virtual_sg(DateData *x) {
  double sg = x->sg;
  if (std::isinf(sg)) return sg;
  if (f_zero_p(x->nth)) return sg;
  return f_negative_p(x->nth) ? positive_inf : negative_inf;
}

}  // namespace

DateData *get_d(zt_value obj) {
  zt_check_type(obj, T_DATA);
  return static_cast<DateData *>(ZT_DATA_PTR(obj));
}

// The flags must match the arguments: a field whose HAVE_ bit is clear is only a placeholder and
// is recomputed before use.
zt_value d_simple_new_internal(zt_value klass, zt_value nth, int jd, double sg, int y, int m,
                               int d, unsigned flags) {
  DateData *x;
  zt_value obj = alloc_record(klass, &x);
  x->nth = canon(nth);
  x->jd = jd;
  x->sg = (float)sg;
  x->year = y;
  x->pc = pack_civil(m, d);
  // The kind bit is forced here, and set in the complex creator, so the caller's flags cannot
  // choose the wrong kind.
  x->flags = flags & ~COMPLEX_DAT;
  return obj;
}

// jd and df are expected in UTC, but y through s in local time at offset of.
zt_value d_complex_new_internal(zt_value klass, zt_value nth, int jd, int df, zt_value sf,
                                int of, double sg, int y, int m, int d, int h, int min, int s,
                                unsigned flags) {
  DateData *x;
  zt_value obj = alloc_record(klass, &x);
  x->nth = canon(nth);
  x->jd = jd;
  x->df = df;
  x->sf = canon(sf);
  x->of = of;
  x->sg = (float)sg;
  x->year = y;
  x->pc = pack(m, d, h, min, s);
  x->flags = flags | COMPLEX_DAT;
  return obj;
}

// Only the day number is flagged valid, so the zero month and day are replaced by get_s_civil
// before they are read.
zt_value d_lite_s_alloc_simple(zt_value klass) {
  return d_simple_new_internal(klass, ZT_INT2FIX(0), 0, kDefaultStart, 0, 0, 0, HAVE_JD);
}

zt_value d_lite_s_alloc_complex(zt_value klass) {
  return d_complex_new_internal(klass, ZT_INT2FIX(0), 0, 0, ZT_INT2FIX(0), 0, kDefaultStart, 0,
                                0, 0, 0, 0, 0, HAVE_JD | HAVE_DF);
}

zt_value d_lite_s_alloc(zt_value klass) { return d_lite_s_alloc_complex(klass); }

// ---- period encoding ----

void decode_year(zt_value y, double style, zt_value *nth, int *ry) {
  // Only a negative style means Gregorian; 0 falls to the Julian period. encode_year must be given
  // the same choice, or the year comes back shifted.
  const int period = (style < 0) ? kPeriodGregorianYears : kPeriodJulianYears;
  // The limit keeps y + 4712 inside the fixnum range; larger years and other number types take the
  // slower path below.
  if (fix_p(y) && fix(y) < ZT_FIXNUM_MAX - 4712) {
    int64_t t = fix(y) + 4712;
    // Rounds down, where plain C++ division rounds toward zero. For y = -4713, t is -1 and n is
    // -1, and t then becomes period - 1. The year left over is thus never below -4712.
    int64_t n = t >= 0 ? t / period : -((-(t + 1)) / period) - 1;
    if (n != 0) t -= n * period;
    *nth = num(n);
    *ry = (int)t - 4712;
    return;
  }
  zt_value t = zt_funcall(y, ids.plus, 1, ZT_INT2FIX(4712));
  zt_value n = zt_funcall(t, ids.div, 1, ZT_INT2FIX(period));
  // With n at 0, t is already its own remainder. Either way t is now less than one period, as the
  // int conversion below needs.
  if (!f_zero_p(n)) t = zt_funcall(t, ids.mod, 1, ZT_INT2FIX(period));
  *nth = n;
  *ry = (int)zt_fix2int(t) - 4712;
}

// Reverses decode_year. The 4712 shift was already taken out of the stored year, so it does not
// appear here.
zt_value encode_year(zt_value nth, int y, double style) {
  if (f_zero_p(nth)) return ZT_INT2FIX(y);
  const int period = (style < 0) ? kPeriodGregorianYears : kPeriodJulianYears;
  return f_add(f_mul(ZT_INT2FIX(period), nth), ZT_INT2FIX(y));
}

void decode_jd(zt_value jd, zt_value *nth, int *rjd) {
  if (fix_p(jd)) {
    int64_t j = fix(jd);
    // Rounds down as for years: day -1 becomes period -1, day kPeriodDays - 1, so the remainder
    // stays within 0 to kPeriodDays - 1.
    int64_t n = j >= 0 ? j / kPeriodDays : -((-(j + 1)) / kPeriodDays) - 1;
    if (n != 0) j -= n * kPeriodDays;
    *nth = num(n);
    *rjd = (int)j;
    return;
  }
  zt_value n = zt_funcall(jd, ids.div, 1, ZT_INT2FIX(kPeriodDays));
  if (!f_zero_p(n)) jd = zt_funcall(jd, ids.mod, 1, ZT_INT2FIX(kPeriodDays));
  *nth = n;
  *rjd = (int)zt_fix2int(jd);
}

zt_value encode_jd(zt_value nth, int jd) {
  if (f_zero_p(nth)) return ZT_INT2FIX(jd);
  return f_add(f_mul(ZT_INT2FIX(kPeriodDays), nth), ZT_INT2FIX(jd));
}

// Returns 0 when the year alone cannot settle the calendar, from kReformFirstYear to
// kReformLastYear inclusive. A year that is not a fixnum lies far outside that span, so its sign
// decides.
double guess_style(zt_value y, double sg) {
  if (std::isinf(sg)) return sg;
  if (!fix_p(y)) return f_negative_p(y) ? positive_inf : negative_inf;
  int64_t iy = fix(y);
  if (iy < kReformFirstYear) return positive_inf;
  if (iy > kReformLastYear) return negative_inf;
  return 0;
}

// ---- completion ----

double m_virtual_sg(DateData *x) {
  // the same rule for both kinds
  return s_virtual_sg(x);
}

void get_s_jd(DateData *x) {
  if (x->flags & HAVE_JD) return;
  int jd, ns;
  c_civil_to_jd(x->year, pc_mon(x->pc), pc_mday(x->pc), s_virtual_sg(x), &jd, &ns);
  x->jd = jd;
  x->flags |= HAVE_JD;
}

void get_s_civil(DateData *x) {
  if (x->flags & HAVE_CIVIL) return;
  int y, m, d;
  c_jd_to_civil(x->jd, s_virtual_sg(x), &y, &m, &d);
  x->year = y;
  x->pc = pack_civil(m, d);
  x->flags |= HAVE_CIVIL;
}

// Reads the time bits of pc, while get_c_time reads df, so a complex record must start with one of
// the two valid.
void get_c_df(DateData *x) {
  if (x->flags & HAVE_DF) return;
  x->df = df_local_to_utc(time_to_df(pc_hour(x->pc), pc_min(x->pc), pc_sec(x->pc)), x->of);
  x->flags |= HAVE_DF;
}

void get_c_time(DateData *x) {
  if (x->flags & HAVE_TIME) return;
  int r = df_utc_to_local(x->df, x->of);
  // For example, r = 5025 gives 1:23:45.
  int h = r / 3600, min = (r % 3600) / 60, s = r % 60;
  // Month and day bits are carried over even if not yet computed. get_c_civil likewise keeps the
  // time bits, so the two can run in either order.
  x->pc = pack(pc_mon(x->pc), pc_mday(x->pc), h, min, s);
  x->flags |= HAVE_TIME;
}

void get_c_jd(DateData *x) {
  if (x->flags & HAVE_JD) return;
  int jd, ns;
  c_civil_to_jd(x->year, pc_mon(x->pc), pc_mday(x->pc), s_virtual_sg(x), &jd, &ns);
  // The conversion above gave a local day. The local time must be filled in before the shift, as
  // it decides whether UTC falls on a neighbouring day.
  get_c_time(x);
  x->jd = jd_local_to_utc(jd, time_to_df(pc_hour(x->pc), pc_min(x->pc), pc_sec(x->pc)), x->of);
  x->flags |= HAVE_JD;
}

void get_c_civil(DateData *x) {
  if (x->flags & HAVE_CIVIL) return;
  // df has to be known first: jd is a UTC day, and applying the offset can carry it across
  // midnight.
  get_c_df(x);
  int jd = jd_utc_to_local(x->jd, x->df, x->of);
  int y, m, d;
  c_jd_to_civil(jd, s_virtual_sg(x), &y, &m, &d);
  x->year = y;
  x->pc = pack(m, d, pc_hour(x->pc), pc_min(x->pc), pc_sec(x->pc));
  x->flags |= HAVE_CIVIL;
}

// ---- accessors ----

zt_value m_nth(DateData *x) {
  if (complex_p(x)) get_c_civil(x);
  return x->nth;
}

int m_jd(DateData *x) {
  if (simple_p(x)) get_s_jd(x);
  else get_c_jd(x);
  return x->jd;
}

zt_value m_real_jd(DateData *x) { return encode_jd(m_nth(x), m_jd(x)); }

// Calendar fields such as weekday and week number are taken from this day, not from the UTC day
// that m_jd returns.
int m_local_jd(DateData *x) {
  if (simple_p(x)) {
    get_s_jd(x);
    return x->jd;
  }
  get_c_jd(x);
  get_c_df(x);
  return jd_utc_to_local(x->jd, x->df, x->of);
}

zt_value m_real_local_jd(DateData *x) { return encode_jd(m_nth(x), m_local_jd(x)); }

int m_df(DateData *x) {
  if (simple_p(x)) return 0;
  get_c_df(x);
  return x->df;
}

int m_local_df(DateData *x) {
  if (simple_p(x)) return 0;
  get_c_df(x);
  return df_utc_to_local(x->df, x->of);
}

zt_value m_sf(DateData *x) { return simple_p(x) ? ZT_INT2FIX(0) : x->sf; }

zt_value m_sf_in_sec(DateData *x) { return ns_to_sec(m_sf(x)); }

// Elapsed part of the local day: noon is 43200 seconds, or 1/2. sf is in nanoseconds.
zt_value m_fr(DateData *x) {
  if (simple_p(x)) return ZT_INT2FIX(0);
  zt_value fr = isec_to_day(m_local_df(x));
  if (!f_zero_p(x->sf)) fr = f_add(fr, ns_to_day(x->sf));
  return fr;
}

zt_value m_ajd(DateData *x) {
  if (simple_p(x)) {
    zt_value r = m_real_jd(x);
    // Within these bounds 2r - 1 still fits a fixnum; outside them the generic arithmetic takes
    // over.
    if (fix_p(r) && fix(r) <= (ZT_FIXNUM_MAX >> 1) && fix(r) > (ZT_FIXNUM_MIN >> 1)) {
      // Astronomical days begin at noon, so midnight is half a day less: 2451545 gives 4903089/2.
      // The numerator is odd, so the fraction is already in lowest terms.
      return zt_rational_new(num(fix(r) * 2 - 1), ZT_INT2FIX(2));
    }
    return zt_rational_new(f_sub(f_mul(r, ZT_INT2FIX(2)), ZT_INT2FIX(1)), ZT_INT2FIX(2));
  }
  zt_value r = m_real_jd(x);
  // Seconds counted from noon: midnight gives -43200, half a day back, and noon gives 0 and adds
  // nothing.
  int df = m_df(x) - 43200;
  if (df) r = f_add(r, isec_to_day(df));
  zt_value sf = m_sf(x);
  if (!f_zero_p(sf)) r = f_add(r, ns_to_day(sf));
  return r;
}

zt_value m_amjd(DateData *x) {
  zt_value r = m_real_jd(x);
  // Modified day numbers start at the midnight of day 2400001, so 2451545 becomes 51544. The guard
  // keeps the difference from passing below the smallest fixnum.
  if (fix_p(r) && fix(r) >= ZT_FIXNUM_MIN + 2400001) r = num(fix(r) - 2400001);
  else r = f_sub(r, ZT_INT2FIX(2400001));
  r = zt_rational_new(r, ZT_INT2FIX(1));
  if (simple_p(x)) return r;
  int df = m_df(x);
  if (df) r = f_add(r, isec_to_day(df));
  zt_value sf = m_sf(x);
  if (!f_zero_p(sf)) r = f_add(r, ns_to_day(sf));
  return r;
}

int m_of(DateData *x) {
  if (simple_p(x)) return 0;
  get_c_jd(x);
  return x->of;
}

zt_value m_of_in_day(DateData *x) { return isec_to_day(m_of(x)); }

double m_sg(DateData *x) {
  if (complex_p(x)) get_c_jd(x);
  return x->sg;
}

bool m_julian_p(DateData *x) {
  if (simple_p(x)) get_s_jd(x);
  else get_c_jd(x);
  double sg = m_virtual_sg(x);
  if (std::isinf(sg)) return sg == positive_inf;
  // A finite start is left only in period 0, where jd is the real day number. The start day itself
  // already counts as Gregorian.
  return x->jd < sg;
}

bool m_proleptic_julian_p(DateData *x) { return m_sg(x) == positive_inf; }
bool m_proleptic_gregorian_p(DateData *x) { return m_sg(x) == negative_inf; }

int m_year(DateData *x) {
  if (simple_p(x)) get_s_civil(x);
  else get_c_civil(x);
  return x->year;
}

zt_value m_real_year(DateData *x) {
  zt_value nth = m_nth(x);
  int y = m_year(x);
  if (f_zero_p(nth)) return ZT_INT2FIX(y);
  // The period length must follow the calendar the year was computed in, hence the style taken
  // from the record itself.
  return encode_year(nth, y, m_gregorian_p(x) ? -1 : +1);
}

uint32_t m_pc(DateData *x) {
  if (simple_p(x)) {
    get_s_civil(x);
  } else {
    // Both calls are needed, as the word packs date and time together and get_c_civil only carries
    // the time bits along.
    get_c_civil(x);
    get_c_time(x);
  }
  return x->pc;
}

int m_mon(DateData *x) {
  if (simple_p(x)) get_s_civil(x);
  else get_c_civil(x);
  return pc_mon(x->pc);
}

int m_mday(DateData *x) {
  if (simple_p(x)) get_s_civil(x);
  else get_c_civil(x);
  return pc_mday(x->pc);
}

int m_yday(DateData *x) {
  int jd = m_local_jd(x);
  double sg = m_virtual_sg(x);
  // More than 366 days after the start, the year cannot contain the calendar change, so a plain
  // Gregorian count holds. A start of negative_inf makes the difference infinite and also lands
  // here.
  if (m_proleptic_gregorian_p(x) || (jd - sg) > 366)
    return c_gregorian_to_yday(m_year(x), m_mon(x), m_mday(x));
  if (m_proleptic_julian_p(x)) return c_julian_to_yday(m_year(x), m_mon(x), m_mday(x));
  // The year may include the change and its skipped days, so the count has to take sg into
  // account.
  int ry, rd;
  c_jd_to_ordinal(jd, sg, &ry, &rd);
  return rd;
}

int m_wday(DateData *x) { return c_jd_to_wday(m_local_jd(x)); }

// The week's year can differ from the calendar year: 1 January 2000 belongs to week 52 of 1999.
int m_cwyear(DateData *x) {
  int ry, rw, rd;
  c_jd_to_commercial(m_local_jd(x), m_virtual_sg(x), &ry, &rw, &rd);
  return ry;
}

zt_value m_real_cwyear(DateData *x) {
  zt_value nth = m_nth(x);
  int y = m_cwyear(x);
  if (f_zero_p(nth)) return ZT_INT2FIX(y);
  return encode_year(nth, y, m_gregorian_p(x) ? -1 : +1);
}

int m_cweek(DateData *x) {
  int ry, rw, rd;
  c_jd_to_commercial(m_local_jd(x), m_virtual_sg(x), &ry, &rw, &rd);
  return rw;
}

int m_cwday(DateData *x) {
  int w = m_wday(x);
  // Sunday is 0 in m_wday but closes the week as day 7 here.
  return w == 0 ? 7 : w;
}

int m_wnumx(DateData *x, int f) {
  int ry, rw, rd;
  c_jd_to_weeknum(m_local_jd(x), f, m_virtual_sg(x), &ry, &rw, &rd);
  return rw;
}

int m_hour(DateData *x) {
  if (simple_p(x)) return 0;
  get_c_time(x);
  return pc_hour(x->pc);
}
int m_min(DateData *x) {
  if (simple_p(x)) return 0;
  get_c_time(x);
  return pc_min(x->pc);
}
int m_sec(DateData *x) {
  if (simple_p(x)) return 0;
  get_c_time(x);
  return pc_sec(x->pc);
}

zt_value of2str(int of) {
  int s = of < 0 ? '-' : '+';
  int a = of < 0 ? -of : of;
  // An offset of -12600 gives "-03:30". The sign is split off first so that the divisions work on
  // a positive number; leftover seconds are dropped.
  return zt_enc_sprintf(zt_usascii_encoding(), "%c%02d:%02d", s, a / 3600, a % 3600 / 60);
}

zt_value m_zone(DateData *x) {
  if (simple_p(x)) return zt_usascii_str_new_cstr("+00:00");
  return of2str(m_of(x));
}

}  // namespace zolt::date
