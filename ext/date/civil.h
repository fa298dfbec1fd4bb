// Calendar arithmetic on machine ints and doubles (no core calls).
#ifndef ZOLT_EXT_DATE_CIVIL_H
#define ZOLT_EXT_DATE_CIVIL_H

#include <cmath>

namespace zolt::date {

// Gives the date code its calendar conversions, validity tests and small inline helpers for floor
// division and offsets. Conversions take the reform day sg and return through pointers. Day and
// second are shifted between local and UTC by separate helpers, so a caller moving both must give
// the jd helper the df from before the shift.
constexpr int kDayInSecondsC = 86400;
// Both bounds are inclusive for a finite sg in c_valid_start_p.
constexpr double kReformFirstJd = 2298874;  // 1582-01-01 (Gregorian)
constexpr double kReformLastJd = 2426355;   // 1930-12-31 (Julian)

// ---- calendar arithmetic (civil.cpp): machine ints and doubles ----
inline int DIV(int n, int d) { return n < 0 ? -((-(n + 1)) / d) - 1 : n / d; }
// With DIV this floors for negative n: DIV(-1, 7) is -1 and MOD(-1, 7) is 6. Using n + 1 avoids
// negating the smallest int; d must be positive.
inline int MOD(int n, int d) { return n < 0 ? d - ((-(n + 1)) % d) - 1 : n % d; }

void c_civil_to_jd(int y, int m, int d, double sg, int *rjd, int *ns);
void c_jd_to_civil(int jd, double sg, int *ry, int *rm, int *rdom);
void c_ordinal_to_jd(int y, int d, double sg, int *rjd, int *ns);
void c_jd_to_ordinal(int jd, double sg, int *ry, int *rd);
void c_commercial_to_jd(int y, int w, int d, double sg, int *rjd, int *ns);
void c_jd_to_commercial(int jd, double sg, int *ry, int *rw, int *rd);
void c_weeknum_to_jd(int y, int w, int d, int f, double sg, int *rjd, int *ns);
void c_jd_to_weeknum(int jd, int f, double sg, int *ry, int *rw, int *rd);
// A leap second (60, which clocks and Time values may report) reads as 59.
inline int clamp_leap_second(int s) { return s == 60 ? 59 : s; }

// Sunday is 0: 2451545 gives 6, a Saturday.
inline int c_jd_to_wday(int jd) { return MOD(jd + 1, 7); }
bool c_find_fdoy(int y, double sg, int *rjd, int *ns);
bool c_find_ldoy(int y, double sg, int *rjd, int *ns);
bool c_find_ldom(int y, int m, double sg, int *rjd, int *ns);
bool c_julian_leap_p(int y);
bool c_gregorian_leap_p(int y);
int c_julian_last_day_of_month(int y, int m);
int c_gregorian_last_day_of_month(int y, int m);
int c_julian_to_yday(int y, int m, int d);
int c_gregorian_to_yday(int y, int m, int d);
bool c_valid_julian_p(int y, int m, int d, int *rm, int *rd);
bool c_valid_gregorian_p(int y, int m, int d, int *rm, int *rd);
bool c_valid_civil_p(int y, int m, int d, double sg, int *rm, int *rd, int *rjd, int *ns);
bool c_valid_ordinal_p(int y, int d, double sg, int *rd, int *rjd, int *ns);
bool c_valid_commercial_p(int y, int w, int d, double sg, int *rw, int *rd, int *rjd, int *ns);
bool c_valid_weeknum_p(int y, int w, int d, int f, double sg, int *rw, int *rd, int *rjd,
                       int *ns);
bool c_valid_time_p(int h, int min, int s, int *rh, int *rmin, int *rs);
bool c_valid_start_p(double sg);

inline int df_local_to_utc(int df, int of) {
  // One correction is enough while df is within a day and of is at most a day either way. Local
  // 3600 with offset 32400 gives -28800, so 57600 on the previous day.
  df -= of;
  if (df < 0) df += kDayInSecondsC;
  else if (df >= kDayInSecondsC) df -= kDayInSecondsC;
  return df;
}
inline int df_utc_to_local(int df, int of) {
  df += of;
  if (df < 0) df += kDayInSecondsC;
  else if (df >= kDayInSecondsC) df -= kDayInSecondsC;
  return df;
}
inline int jd_local_to_utc(int jd, int df, int of) {
  // df is the local second here; passing the already converted one would miss the day change.
  df -= of;
  if (df < 0) jd -= 1;
  else if (df >= kDayInSecondsC) jd += 1;
  return jd;
}
inline int jd_utc_to_local(int jd, int df, int of) {
  df += of;
  if (df < 0) jd -= 1;
  else if (df >= kDayInSecondsC) jd += 1;
  return jd;
}
// No range check: 24:00:00 gives 86400, one past the last second of a day.
inline int time_to_df(int h, int min, int s) { return h * 3600 + min * 60 + s; }

}  // namespace zolt::date

#endif
