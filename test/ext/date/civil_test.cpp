// Day numbers and calendar fields below the script level: every day from JD -1,000,000 to
// 3,000,000 under the Italian and English reforms and both proleptic calendars, against the
// integer Julian Day Number formulas (exact for any year) of the calendar in force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "civil.h"

namespace {

using namespace zolt::date;

// Rounds down for a positive b, where plain C++ division rounds towards zero: fdiv(-1, 12) is -((1
// + 11) / 12) = -1, not 0. The sweeps reach years before -4800, where yy below turns negative.
int64_t fdiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Counts the year from March so that a leap day comes last: a is 1 for January and February,
// otherwise 0. For 2001-01-01, yy = 6800 and mm = 10, and the sum is 1 + 306 + 2482000 + 1700 - 68
// + 17 - 32045 = 2451911.
int64_t gregorian_jdn(int64_t y, int64_t m, int64_t d) {
  int64_t a = fdiv(14 - m, 12), yy = y + 4800 - a, mm = m + 12 * a - 3;
  return d + fdiv(153 * mm + 2, 5) + 365 * yy + fdiv(yy, 4) - fdiv(yy, 100) + fdiv(yy, 400) -
         32045;
}

// The century terms are absent because every fourth year is a leap year here; the constant differs
// to match.
int64_t julian_jdn(int64_t y, int64_t m, int64_t d) {
  int64_t a = fdiv(14 - m, 12), yy = y + 4800 - a, mm = m + 12 * a - 3;
  return d + fdiv(153 * mm + 2, 5) + 365 * yy + fdiv(yy, 4) - 32083;
}

// Each value is the first day number counted as Gregorian, so HUGE_VAL keeps every day Julian and
// -HUGE_VAL none.
constexpr double kStarts[] = {2299161, 2361222, HUGE_VAL, -HUGE_VAL};

TEST(Civil, SweepAgreesWithIntegerFormulas) {
  for (double sg : kStarts) {
    int64_t failures = 0;
    // Five failures end the sweep for one start, so a broken conversion does not report millions
    // of days.
    for (int jd = -1000000; jd <= 3000000 && failures < 5; jd++) {
      int y, m, d, rjd, ns;
      c_jd_to_civil(jd, sg, &y, &m, &d);
      c_civil_to_jd(y, m, d, sg, &rjd, &ns);
      const bool julian = jd < sg;
      const int64_t want = julian ? julian_jdn(y, m, d) : gregorian_jdn(y, m, d);
      int rm, rd, vjd, vns;
      // The order matters: vjd is compared only once c_valid_civil_p has accepted the date.
      const bool ok = rjd == jd && want == jd && ns == (julian ? 0 : 1) &&
                      c_valid_civil_p(y, m, d, sg, &rm, &rd, &vjd, &vns) && vjd == jd;
      if (!ok) {
        failures++;
        ADD_FAILURE() << "sg " << sg << " jd " << jd << " -> " << y << "-" << m << "-" << d
                      << " back " << rjd << " formula " << want;
      }
    }
  }
}

TEST(Civil, OrdinalCommercialAndWeekNumbersRoundTrip) {
  for (double sg : kStarts) {
    int64_t failures = 0;
    for (int jd = -1000000; jd <= 3000000 && failures < 5; jd++) {
      int y, yd, back, ns;
      c_jd_to_ordinal(jd, sg, &y, &yd);
      c_ordinal_to_jd(y, yd, sg, &back, &ns);
      bool ok = back == jd && yd >= 1 && yd <= 366;
      int cy, cw, cd;
      c_jd_to_commercial(jd, sg, &cy, &cw, &cd);
      c_commercial_to_jd(cy, cw, cd, sg, &back, &ns);
      // Sunday is 0 as a weekday but 7 as a commercial day; the other days agree.
      ok = ok && back == jd && cd == (c_jd_to_wday(jd) == 0 ? 7 : c_jd_to_wday(jd));
      // Counting from January 1st needs one calendar throughout; a finite start can drop days
      // inside the year.
      if (std::isinf(sg)) {
        // ISO 8601: the week belongs to the year of its Thursday, week 1 holds January 4th
        int thursday = jd - (cd - 1) + 3, ty, tm, td;
        c_jd_to_civil(thursday, sg, &ty, &tm, &td);
        int64_t jan1 = sg > 0 ? julian_jdn(ty, 1, 1) : gregorian_jdn(ty, 1, 1);
        // A Thursday on January 1st to 7th gives 0 to 6, hence week 1; on the 8th, 7 / 7 + 1 = 2.
        ok = ok && cy == ty && cw == (thursday - jan1) / 7 + 1;
      }
      for (int f = 0; f <= 1; f++) {
        int wy, ww, wd;
        c_jd_to_weeknum(jd, f, sg, &wy, &ww, &wd);
        c_weeknum_to_jd(wy, ww, wd, f, sg, &back, &ns);
        // Week 0 is legal: it holds the days before the year's first Sunday (f = 0) or Monday (f =
        // 1).
        ok = ok && back == jd && ww >= 0 && ww <= 53;
      }
      if (!ok) {
        failures++;
        ADD_FAILURE() << "sg " << sg << " jd " << jd;
      }
    }
  }
}

TEST(Civil, ReformAndValidityEdges) {
  int jd, ns, m, d;
  c_civil_to_jd(1582, 10, 4, 2299161, &jd, &ns);
  EXPECT_EQ(jd, 2299160);
  EXPECT_EQ(ns, 0);
  c_civil_to_jd(1582, 10, 15, 2299161, &jd, &ns);
  EXPECT_EQ(jd, 2299161);
  EXPECT_EQ(ns, 1);
  for (int day = 5; day <= 14; day++) EXPECT_FALSE(c_valid_civil_p(1582, 10, day, 2299161, &m, &d, &jd, &ns));
  ASSERT_TRUE(c_find_fdoy(1582, 2299161, &jd, &ns));
  EXPECT_EQ(jd, 2298884);
  ASSERT_TRUE(c_find_ldoy(1582, 2299161, &jd, &ns));
  EXPECT_EQ(jd, 2299238);
  int y, yd;
  c_jd_to_ordinal(2299238, 2299161, &y, &yd);
  // The reform year is ten days short: 2299238 - 2298884 + 1 = 355.
  EXPECT_EQ(yd, 355);
  EXPECT_EQ(c_jd_to_wday(2451545), 6);
  // A negative day counts back from the month's end, so -1 is February 28th: 2451911 + 58 =
  // 2451969.
  ASSERT_TRUE(c_valid_civil_p(2001, 2, -1, -HUGE_VAL, &m, &d, &jd, &ns));
  EXPECT_EQ(jd, 2451969);
  EXPECT_FALSE(c_valid_gregorian_p(1900, 2, 29, &m, &d));
  EXPECT_TRUE(c_valid_julian_p(1900, 2, 29, &m, &d));
  int cy, cw, cd;
  c_jd_to_commercial(2454830, -HUGE_VAL, &cy, &cw, &cd);
  // Monday 2008-12-29 already belongs to 2009, week 1, day 1; the fields are packed into one
  // number.
  EXPECT_EQ(cy * 100 + cw * 10 + cd, 2009 * 100 + 11);
  int wy, ww, wd;
  c_jd_to_weeknum(gregorian_jdn(2001, 1, 1), 0, -HUGE_VAL, &wy, &ww, &wd);
  // 2001-01-01 was a Monday: week 0, day 1 when weeks start on Sunday, but week 1, day 0 when they
  // start on Monday.
  EXPECT_EQ(ww * 10 + wd, 1);
  c_jd_to_weeknum(gregorian_jdn(2001, 1, 1), 1, -HUGE_VAL, &wy, &ww, &wd);
  EXPECT_EQ(ww * 10 + wd, 10);
  int h, mi, s;
  EXPECT_TRUE(c_valid_time_p(24, 0, 0, &h, &mi, &s));
  EXPECT_FALSE(c_valid_time_p(24, 0, 1, &h, &mi, &s));
  EXPECT_FALSE(c_valid_time_p(24, 1, 0, &h, &mi, &s));
  EXPECT_TRUE(c_valid_time_p(-1, -1, -1, &h, &mi, &s));
  EXPECT_EQ(h * 10000 + mi * 100 + s, 235959);
  EXPECT_EQ(clamp_leap_second(60), 59);  // glibc never reports it, so only here
  EXPECT_EQ(clamp_leap_second(59), 59);
  EXPECT_EQ(clamp_leap_second(0), 0);
  EXPECT_FALSE(c_valid_start_p(2298873));
  EXPECT_FALSE(c_valid_start_p(2426356));
  EXPECT_FALSE(c_valid_start_p(NAN));
  EXPECT_TRUE(c_valid_start_p(HUGE_VAL));
  EXPECT_TRUE(c_valid_start_p(-HUGE_VAL));
}

}  // namespace
