// Civil, ordinal, commercial and week-number conversions under a reform day, and their
// validity tests: pure functions of machine ints and doubles. The double formulas keep their
// constants and order (the plug-in is built without floating-point contraction).
#include "civil.h"

#include <cmath>

namespace zolt::date {

// ---- calendar conversions ----

namespace {

// Converts between day numbers and calendar fields, taking days before sg as Julian and the rest
// as Gregorian. The civil pair does the basic arithmetic; the ordinal, commercial and week-number
// forms find the first existing day of the year and count from it. The validity tests under a
// reform day resolve negative fields, convert to a day number and back, and accept the input if
// the same fields return. In the results, ns is 1 for a Gregorian day and 0 for a Julian one.
constexpr int monthtab[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Days before each month. Column 0 is a filler so that months 1..12 index directly.
constexpr int yeartab[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

}  // namespace

void c_civil_to_jd(int y, int m, int d, double sg, int *rjd, int *ns) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  double a = std::floor(y / 100.0);
  // b is the Gregorian correction. For 2000-01-01, y is 1999 and m is 13, so a is 19 and b is -13;
  // the sum is 2452653 + 428 + 1 - 13 - 1524 = 2451545.
  double b = 2.0 - a + std::floor(a / 4.0);
  double jd = std::floor((y + 4716) * 365.25);
  jd += std::floor((m + 1) * 30.6001);
  jd += d;
  jd += b;
  jd -= 1524.0;
  // The Gregorian result is tried first; if it falls before the reform, taking b out again leaves
  // the Julian day number.
  if (jd < sg) {
    jd -= b;
    *ns = 0;
  } else {
    *ns = 1;
  }
  *rjd = (int)jd;
}

void c_jd_to_civil(int jd, double sg, int *ry, int *rm, int *rdom) {
  double a;
  if (jd < sg) {
    a = jd;
  } else {
    // x counts centuries to undo the Gregorian correction. For 2451545 it is 15, so a is 2451558,
    // and the steps below reach c 6715 and e 14, which is January 2000.
    double x = std::floor((jd - 1867216.25) / 36524.25);
    a = jd + 1 + x - std::floor(x / 4.0);
  }
  double b = a + 1524.0;
  double c = std::floor((b - 122.1) / 365.25);
  double d = std::floor(c * 365.25);
  double e = std::floor((b - d) / 30.6001);
  double dom = b - d - std::floor(e * 30.6001);
  double y, m;
  if (e <= 13.0) {
    m = e - 1.0;
    y = c - 4716.0;
  } else {
    m = e - 13.0;
    y = c - 4715.0;
  }
  *ry = (int)y;
  *rm = (int)m;
  *rdom = (int)dom;
}

bool c_find_fdoy(int y, double sg, int *rjd, int *ns) {
  // The first days of January may fall in the reform gap, so later days are tried until one
  // exists.
  for (int d = 1; d < 31; d++) {
    int rm, rd;
    if (c_valid_civil_p(y, 1, d, sg, &rm, &rd, rjd, ns)) return true;
  }
  return false;
}

bool c_find_ldoy(int y, double sg, int *rjd, int *ns) {
  for (int i = 0; i < 30; i++) {
    int rm, rd;
    if (c_valid_civil_p(y, 12, 31 - i, sg, &rm, &rd, rjd, ns)) return true;
  }
  return false;
}

bool c_find_ldom(int y, int m, double sg, int *rjd, int *ns) {
  // Days the month lacks fail the test, so April is found at 30 on the second try.
  for (int i = 0; i < 30; i++) {
    int rm, rd;
    if (c_valid_civil_p(y, m, 31 - i, sg, &rm, &rd, rjd, ns)) return true;
  }
  return false;
}

void c_ordinal_to_jd(int y, int d, double sg, int *rjd, int *ns) {
  int ns2;
  c_find_fdoy(y, sg, rjd, &ns2);
  *rjd += d - 1;
  *ns = (*rjd < sg) ? 0 : 1;
}

void c_jd_to_ordinal(int jd, double sg, int *ry, int *rd) {
  int rm2, rd2, rjd, ns;
  c_jd_to_civil(jd, sg, ry, &rm2, &rd2);
  c_find_fdoy(*ry, sg, &rjd, &ns);
  *rd = jd - rjd + 1;
}

void c_commercial_to_jd(int y, int w, int d, double sg, int *rjd, int *ns) {
  int rjd2, ns2;
  c_find_fdoy(y, sg, &rjd2, &ns2);
  // Moves to 4 January, which lies in week 1 by the ISO rule. Day numbers divisible by 7 are
  // Mondays, so removing the remainder gives that week's Monday: 2451548 becomes 2451547.
  rjd2 += 3;
  *rjd = (rjd2 - MOD(rjd2, 7)) + 7 * (w - 1) + (d - 1);
  *ns = (*rjd < sg) ? 0 : 1;
}

void c_jd_to_commercial(int jd, double sg, int *ry, int *rw, int *rd) {
  int ry2, rm2, rd2, a, rjd2, ns2;
  // The year of the day three days earlier is either the commercial year or the one before it, so
  // testing the start of week 1 of a + 1 settles which.
  c_jd_to_civil(jd - 3, sg, &ry2, &rm2, &rd2);
  a = ry2;
  c_commercial_to_jd(a + 1, 1, 1, sg, &rjd2, &ns2);
  if (jd >= rjd2) {
    *ry = a + 1;
  } else {
    c_commercial_to_jd(a, 1, 1, sg, &rjd2, &ns2);
    *ry = a;
  }
  *rw = 1 + DIV(jd - rjd2, 7);
  *rd = MOD(jd + 1, 7);
  if (*rd == 0) *rd = 7;
}

void c_weeknum_to_jd(int y, int w, int d, int f, double sg, int *rjd, int *ns) {
  int rjd2, ns2;
  c_find_fdoy(y, sg, &rjd2, &ns2);
  // Moves to 7 January and back to the first weekday f of the year, where week 1 starts; earlier
  // days are in week 0. Here d counts days from f.
  rjd2 += 6;
  *rjd = (rjd2 - MOD(rjd2 - f + 1, 7) - 7) + 7 * w + d;
  *ns = (*rjd < sg) ? 0 : 1;
}

void c_jd_to_weeknum(int jd, int f, double sg, int *ry, int *rw, int *rd) {
  int rm, rd2, rjd, ns, j;
  c_jd_to_civil(jd, sg, ry, &rm, &rd2);
  c_find_fdoy(*ry, sg, &rjd, &ns);
  rjd += 6;
  // Adding 7 keeps days before week 1 non-negative. With f = 0, 1 January 2000 gives j = 6: week
  // 0, day 6.
  j = jd - (rjd - MOD((rjd - f) + 1, 7)) + 7;
  *rw = DIV(j, 7);
  *rd = MOD(j, 7);
}

bool c_julian_leap_p(int y) { return MOD(y, 4) == 0; }
bool c_gregorian_leap_p(int y) { return (MOD(y, 4) == 0 && y % 100 != 0) || MOD(y, 400) == 0; }

int c_julian_last_day_of_month(int y, int m) { return monthtab[c_julian_leap_p(y) ? 1 : 0][m]; }
int c_gregorian_last_day_of_month(int y, int m) {
  return monthtab[c_gregorian_leap_p(y) ? 1 : 0][m];
}
int c_julian_to_yday(int y, int m, int d) { return yeartab[c_julian_leap_p(y) ? 1 : 0][m] + d; }
int c_gregorian_to_yday(int y, int m, int d) {
  return yeartab[c_gregorian_leap_p(y) ? 1 : 0][m] + d;
}

namespace {

bool valid_proleptic(int y, int m, int d, int *rm, int *rd, bool greg) {
  // Negative months count from the end, so -1 is 12. The range check must come before the month
  // table is indexed.
  if (m < 0) m += 13;
  if (m < 1 || m > 12) return false;
  int last = greg ? c_gregorian_last_day_of_month(y, m) : c_julian_last_day_of_month(y, m);
  if (d < 0) d = last + d + 1;
  if (d < 1 || d > last) return false;
  *rm = m;
  *rd = d;
  return true;
}

}  // namespace

bool c_valid_julian_p(int y, int m, int d, int *rm, int *rd) {
  return valid_proleptic(y, m, d, rm, rd, false);
}
bool c_valid_gregorian_p(int y, int m, int d, int *rm, int *rd) {
  return valid_proleptic(y, m, d, rm, rd, true);
}

bool c_valid_civil_p(int y, int m, int d, double sg, int *rm, int *rd, int *rjd, int *ns) {
  int ry;
  if (m < 0) m += 13;
  if (m < 1 || m > 12) return false;  // keeps the day searches inside the month table
  if (d < 0) {
    if (!c_find_ldom(y, m, sg, rjd, ns)) return false;
    c_jd_to_civil(*rjd + d + 1, sg, &ry, rm, rd);
    if (ry != y || *rm != m) return false;
    d = *rd;
  }
  c_civil_to_jd(y, m, d, sg, rjd, ns);
  c_jd_to_civil(*rjd, sg, &ry, rm, rd);
  // A day that does not exist comes back changed: 31 April returns as 1 May, and a day inside the
  // reform gap returns as another date.
  if (ry != y || *rm != m || *rd != d) return false;
  return true;
}

bool c_valid_ordinal_p(int y, int d, double sg, int *rd, int *rjd, int *ns) {
  int ry2, rd2;
  if (d < 0) {
    int rjd2, ns2;
    if (!c_find_ldoy(y, sg, &rjd2, &ns2)) return false;
    // Counts back from the last existing day of the year, so -1 is that day itself.
    c_jd_to_ordinal(rjd2 + d + 1, sg, &ry2, &rd2);
    if (ry2 != y) return false;
    d = rd2;
  }
  c_ordinal_to_jd(y, d, sg, rjd, ns);
  c_jd_to_ordinal(*rjd, sg, &ry2, &rd2);
  if (ry2 != y || rd2 != d) return false;
  *rd = d;
  return true;
}

bool c_valid_commercial_p(int y, int w, int d, double sg, int *rw, int *rd, int *rjd,
                          int *ns) {
  int ns2, ry2, rw2, rd2;
  if (d < 0) d += 8;
  if (w < 0) {
    int rjd2;
    // Counts back from week 1 of the next year, so -1 finds week 52 or 53, whichever is the last.
    c_commercial_to_jd(y + 1, 1, 1, sg, &rjd2, &ns2);
    c_jd_to_commercial(rjd2 + w * 7, sg, &ry2, &rw2, &rd2);
    if (ry2 != y) return false;
    w = rw2;
  }
  c_commercial_to_jd(y, w, d, sg, rjd, ns);
  c_jd_to_commercial(*rjd, sg, &ry2, rw, rd);
  if (y != ry2 || w != *rw || d != *rd) return false;
  return true;
}

bool c_valid_weeknum_p(int y, int w, int d, int f, double sg, int *rw, int *rd, int *rjd,
                       int *ns) {
  int ns2, ry2, rw2, rd2;
  if (d < 0) d += 7;
  if (w < 0) {
    int rjd2;
    c_weeknum_to_jd(y + 1, 1, f, f, sg, &rjd2, &ns2);
    c_jd_to_weeknum(rjd2 + w * 7, f, sg, &ry2, &rw2, &rd2);
    if (ry2 != y) return false;
    w = rw2;
  }
  c_weeknum_to_jd(y, w, d, f, sg, rjd, ns);
  c_jd_to_weeknum(*rjd, f, sg, &ry2, rw, rd);
  if (y != ry2 || w != *rw || d != *rd) return false;
  return true;
}

bool c_valid_time_p(int h, int min, int s, int *rh, int *rmin, int *rs) {
  if (h < 0) h += 24;
  if (min < 0) min += 60;
  if (s < 0) s += 60;
  *rh = h;
  *rmin = min;
  *rs = s;
  // Hour 24 passes as exactly 24:00:00. The outputs are written even when the result is false.
  return !(h < 0 || h > 24 || min < 0 || min > 59 || s < 0 || s > 59 ||
           (h == 24 && (min > 0 || s > 0)));
}

bool c_valid_start_p(double sg) {
  if (std::isnan(sg)) return false;
  // Under the jd < sg test, plus infinity makes all days Julian and minus infinity all days
  // Gregorian.
  if (std::isinf(sg)) return true;
  return sg >= kReformFirstJd && sg <= kReformLastJd;
}

}  // namespace zolt::date
