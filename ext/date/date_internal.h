// Shared declarations of the calendar plug-in: the date record, the calendar arithmetic,
// the number helpers and the entry points each unit registers.
#ifndef ZOLT_EXT_DATE_INTERNAL_H
#define ZOLT_EXT_DATE_INTERNAL_H

#include <cmath>
#include <cstdint>

#include "zolt/zolt.h"

namespace zolt::date {

// ---- record ----
enum : uint32_t {
  // The HAVE_ bits tell which parts of a record are valid. A record may start with just a day
  // number or just civil fields, so a field whose bit is clear holds a filler and has to be
  // derived before it is read.
  HAVE_JD = 0x01,
  HAVE_DF = 0x02,
  HAVE_CIVIL = 0x04,
  HAVE_TIME = 0x08,
  // Marks the kind of record and not a valid part: set for one with a clock and an offset, clear
  // for a plain day.
  COMPLEX_DAT = 0x80,
};

// The length of one period, after which both calendars repeat: 584388 Julian years of 365.25 days
// and 584400 Gregorian years of 365.2425 days are both exactly 213447717 days. The number is also
// a multiple of 7, so weekdays repeat as well. These three constants have to change together.
constexpr int kPeriodDays = 213447717;
constexpr int kPeriodJulianYears = 584388;
constexpr int kPeriodGregorianYears = 584400;
// Day number of 15 October 1582, the first Gregorian day in Italy.
constexpr double kDefaultStart = 2299161;  // ITALY
// Day number of 14 September 1752, the first Gregorian day in England.
constexpr double kEngland = 2361222;
constexpr int kReformFirstYear = 1582;
constexpr int kReformLastYear = 1930;
constexpr int kDayInSeconds = 86400;
constexpr int64_t kSecondInNanoseconds = 1000000000;

// The second takes bits 0 to 5, then come 6 bits of minute, 5 of hour, 5 of day and 4 of month.
// The second needs no shift.
constexpr int kPcMonShift = 22, kPcMdayShift = 17, kPcHourShift = 12, kPcMinShift = 6;

// One record for both kinds: a simple record uses flags, nth, jd, sg, year and the month and
// day bits of pc; the other fields are zero (sf the fixnum 0), so complex storage always holds
// either shape.
struct DateData {
  uint32_t flags;
  // Number of whole periods. It is a runtime integer, so far-off dates cost no precision while jd
  // and year stay small enough for 32 bits.
  zt_value nth;
  // Day number within the period. In a complex record it is the UTC day, not the local one.
  int32_t jd;
  // Seconds since midnight UTC, from 0 to 86399.
  int32_t df;
  // Nanoseconds within the second; a runtime number, so it can also hold a fraction of a
  // nanosecond.
  zt_value sf;
  // Offset from UTC in seconds, positive to the east.
  int32_t of;
  // First Gregorian day number. A float holds integers exactly up to 16777216, so 2299161 loses
  // nothing; the infinities mean that one calendar is used throughout.
  float sg;
  // Year within the period, not the full year; it has to be joined with nth for that.
  int32_t year;
  // Local month, day and clock, laid out as pack() does it.
  uint32_t pc;
};

// The kind is decided by the flag and not by the class, because a DateTime made from a plain Date
// may hold a simple record.
inline bool complex_p(const DateData *x) { return (x->flags & COMPLEX_DAT) != 0; }
inline bool simple_p(const DateData *x) { return !complex_p(x); }

// Values are not masked, so one that is too large would spill into the next field; they have to be
// checked beforehand. The clock bits come out as zero.
inline uint32_t pack_civil(int m, int d) {
  return ((uint32_t)m << kPcMonShift) | ((uint32_t)d << kPcMdayShift);
}
// The 3rd of February at 04:05:06 gives 8388608 + 393216 + 16384 + 320 + 6 = 8798534.
inline uint32_t pack(int m, int d, int h, int min, int s) {
  return pack_civil(m, d) | ((uint32_t)h << kPcHourShift) | ((uint32_t)min << kPcMinShift) |
         (uint32_t)s;
}
// The readers mask after shifting, so they give the right field from pack() and pack_civil()
// alike.
inline int pc_mon(uint32_t pc) { return (pc >> kPcMonShift) & 0x0f; }
inline int pc_mday(uint32_t pc) { return (pc >> kPcMdayShift) & 0x1f; }
inline int pc_hour(uint32_t pc) { return (pc >> kPcHourShift) & 0x1f; }
inline int pc_min(uint32_t pc) { return (pc >> kPcMinShift) & 0x3f; }
inline int pc_sec(uint32_t pc) { return pc & 0x3f; }

// ---- statics set by the entry ----
struct Ids {
  zt_ident cmp, le_p, ge_p, eqeq_p, lt, gt, plus, minus, mul, div, mod, quo, floor, round,
      to_r, to_i, uminus, pow, hash, jd, local, utc, getlocal, year, mon, mday, hour, min, sec,
      subsec, utc_offset, aref, numerator, denominator;
};
extern Ids ids;
extern zt_value cDate, cDateTime;
extern zt_value half_days_in_day, day_in_nanoseconds;
extern const double positive_inf, negative_inf;

// ---- errors: every refusal of the plug-in goes through here ----
[[noreturn]] inline void raise_invalid_date() { zt_raise(zt_eArgError, "invalid date"); }

// ---- number helpers (calendar.cpp) ----
inline bool fix_p(zt_value v) { return ZT_FIXNUM_P(v); }
// Requires fix_p(v): the value is read as a tagged small integer without a check.
inline int64_t fix(zt_value v) { return ZT_FIX2LONG(v); }
inline zt_value num(int64_t n) { return zt_long2num_inline(n); }

zt_value f_add(zt_value x, zt_value y);
zt_value f_sub(zt_value x, zt_value y);
zt_value f_mul(zt_value x, zt_value y);
// f_idiv and f_mod belong together: the first rounds down, so the second has the sign of the
// divisor, and fractions split off by them stay non-negative.
zt_value f_idiv(zt_value x, zt_value y);  // floor division ("div")
zt_value f_mod(zt_value x, zt_value y);   // floor remainder ('%')
zt_value f_quo(zt_value x, zt_value y);
zt_value f_negate(zt_value x);
zt_value f_cmp(zt_value x, zt_value y);
bool f_lt_p(zt_value x, zt_value y);
bool f_gt_p(zt_value x, zt_value y);
bool f_le_p(zt_value x, zt_value y);
bool f_ge_p(zt_value x, zt_value y);
bool f_eqeq_p(zt_value x, zt_value y);
bool f_zero_p(zt_value x);
bool f_negative_p(zt_value x);
zt_value canon(zt_value x);
bool f_kind_of_p(zt_value x, zt_value c);
// The two tag tests come first and spare plain numbers the slower class check.
inline bool k_numeric_p(zt_value x) {
  return ZT_FIXNUM_P(x) || ZT_FLONUM_P(x) || f_kind_of_p(x, zt_cNumeric);
}
inline bool k_rational_p(zt_value x) { return zt_type(x) == T_RATIONAL; }
bool k_date_p(zt_value x);
bool k_datetime_p(zt_value x);

zt_value sec_to_day(zt_value s);
zt_value isec_to_day(int s);
zt_value ns_to_day(zt_value n);
zt_value ns_to_sec(zt_value n);
zt_value day_to_sec(zt_value d);
zt_value sec_to_ms(zt_value s);
zt_value sec_to_ns(zt_value s);
bool safe_mul_p(zt_value x, long m);
zt_value div_day(zt_value d, zt_value *f);
zt_value div_df(zt_value d, zt_value *f);
void decode_day(zt_value d, zt_value *jd, zt_value *df, zt_value *sf);

}  // namespace zolt::date

#include "civil.h"

namespace zolt::date {

// ---- record (record.cpp) ----
DateData *get_d(zt_value obj);
// `flags` has to name exactly the parts passed with real values; the others are given as 0.
zt_value d_simple_new_internal(zt_value klass, zt_value nth, int jd, double sg, int y, int m,
                               int d, unsigned flags);
// jd and df are in UTC, but y, m, d, h, min and s are local to `of`. Mixing them up shifts the
// date by the offset.
zt_value d_complex_new_internal(zt_value klass, zt_value nth, int jd, int df, zt_value sf,
                                int of, double sg, int y, int m, int d, int h, int min, int s,
                                unsigned flags);
zt_value d_lite_s_alloc_simple(zt_value klass);
zt_value d_lite_s_alloc_complex(zt_value klass);
zt_value d_lite_s_alloc(zt_value klass);

// Splits a full year into a period and a small year. The sign of `style` picks the period length,
// and a negative one means Gregorian.
void decode_year(zt_value y, double style, zt_value *nth, int *ry);
zt_value encode_year(zt_value nth, int y, double style);
// The day number equals nth * kPeriodDays + rjd, so 213447717 becomes period 1, day 0.
void decode_jd(zt_value jd, zt_value *nth, int *rjd);
zt_value encode_jd(zt_value nth, int jd);
// The sign is what callers test: below zero means Gregorian for certain, which lets them skip
// finding the day number.
double guess_style(zt_value y, double sg);

// These fill in a part of the record from the parts that are valid. They write to the record,
// which is why the readers below take a non-const pointer.
void get_s_jd(DateData *x);
void get_s_civil(DateData *x);
void get_c_df(DateData *x);
void get_c_time(DateData *x);
void get_c_jd(DateData *x);
void get_c_civil(DateData *x);

double m_virtual_sg(DateData *x);
zt_value m_nth(DateData *x);
int m_jd(DateData *x);
zt_value m_real_jd(DateData *x);
// The day in the record's own offset, while m_jd is the UTC day; for a complex record the two can
// differ by one.
int m_local_jd(DateData *x);
zt_value m_real_local_jd(DateData *x);
int m_df(DateData *x);
int m_local_df(DateData *x);
zt_value m_sf(DateData *x);
zt_value m_sf_in_sec(DateData *x);
zt_value m_fr(DateData *x);
zt_value m_ajd(DateData *x);
zt_value m_amjd(DateData *x);
int m_of(DateData *x);
zt_value m_of_in_day(DateData *x);
double m_sg(DateData *x);
bool m_julian_p(DateData *x);
inline bool m_gregorian_p(DateData *x) { return !m_julian_p(x); }
bool m_proleptic_julian_p(DateData *x);
bool m_proleptic_gregorian_p(DateData *x);
int m_year(DateData *x);
zt_value m_real_year(DateData *x);
uint32_t m_pc(DateData *x);
int m_mon(DateData *x);
int m_mday(DateData *x);
int m_yday(DateData *x);
int m_wday(DateData *x);
int m_cwyear(DateData *x);
zt_value m_real_cwyear(DateData *x);
int m_cweek(DateData *x);
int m_cwday(DateData *x);
int m_wnumx(DateData *x, int f);
inline int m_wnum0(DateData *x) { return m_wnumx(x, 0); }
inline int m_wnum1(DateData *x) { return m_wnumx(x, 1); }
int m_hour(DateData *x);
int m_min(DateData *x);
int m_sec(DateData *x);
zt_value m_zone(DateData *x);
zt_value of2str(int of);

// ---- validation (valid.cpp) ----
bool valid_civil_p(zt_value y, int m, int d, double sg, zt_value *nth, int *ry, int *rm,
                   int *rd, int *rjd, int *ns);
bool valid_ordinal_p(zt_value y, int d, double sg, zt_value *nth, int *ry, int *rd, int *rjd,
                     int *ns);
bool valid_commercial_p(zt_value y, int w, int d, double sg, zt_value *nth, int *ry, int *rw,
                        int *rd, int *rjd, int *ns);
bool valid_weeknum_p(zt_value y, int w, int d, int f, double sg, zt_value *nth, int *ry,
                     int *rw, int *rd, int *rjd, int *ns);
// Has no rjd or start, as the reform plays no part; a record made from its result must not claim
// HAVE_JD.
bool valid_gregorian_p(zt_value y, int m, int d, zt_value *nth, int *ry, int *rm, int *rd);
// Returns false for an offset it cannot use, and leaves it to the caller to warn or refuse.
bool offset_to_sec(zt_value v, int *rof);
zt_value date_s_valid_jd_p(int argc, const zt_value *argv, zt_value klass);
zt_value date_s_valid_ordinal_p(int argc, const zt_value *argv, zt_value klass);
zt_value date_s_valid_civil_p(int argc, const zt_value *argv, zt_value klass);
zt_value date_s_valid_commercial_p(int argc, const zt_value *argv, zt_value klass);
zt_value date_s_julian_leap_p(zt_value klass, zt_value y);
zt_value date_s_gregorian_leap_p(zt_value klass, zt_value y);

// ---- copies, reform and offset (accessors.cpp) ----
zt_value dup_obj(zt_value self);
zt_value dup_obj_as_complex(zt_value self);
// Changes the record in place, so it suits an object just built; dup_obj_with_new_start is the one
// that leaves the original as it was.
void set_sg(DateData *x, double sg);
void set_of(DateData *x, int of);
zt_value dup_obj_with_new_start(zt_value self, double sg);
zt_value dup_obj_with_new_offset(zt_value self, int of);
void clear_civil(DateData *x);

// ---- arithmetic (arith.cpp) ----
zt_value d_lite_plus(zt_value self, zt_value other);
zt_value d_lite_minus(zt_value self, zt_value other);
zt_value d_lite_cmp(zt_value self, zt_value other);
zt_value d_lite_rshift(zt_value self, zt_value other);
zt_value d_lite_lshift(zt_value self, zt_value other);

// ---- constructors (ctor.cpp) ----
bool wholenum_p(zt_value x);
zt_value to_integer(zt_value x);
void old_to_new(zt_value ajd, zt_value of, zt_value sg, zt_value *rnth, int *rjd, int *rdf,
                zt_value *rsf, int *rof, double *rsg);

// ---- zones (zone.cpp) ----
zt_value zone_to_diff(zt_value zone);

// ---- unit setups ----
void setup_valid(zt_value klass);
void setup_ctor_date(zt_value klass);
void setup_ctor_datetime(zt_value klass);
void setup_accessors(zt_value klass);
void setup_arith(zt_value klass);
void setup_marshal(zt_value klass);
void setup_conv(zt_value cTime, zt_value cDate, zt_value cDateTime);
void setup_format_date(zt_value klass);
void setup_format_datetime(zt_value klass);
void setup_parse_date(zt_value klass);
void setup_parse_datetime(zt_value klass);

// The last argument count and vector of the running method, for enumerators.
inline zt_value sym(const char *name) { return zt_id_to_sym(zt_intern(name)); }

}  // namespace zolt::date

#endif
