// The decimal engine below the class layer: parsing and printing, the four operations,
// rounding and sizes, with expected values from Python's decimal module (engine_oracle.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"

using namespace arbnum;

namespace {

// Prepares the engine once before the first test: VpInitIds, then VpInit.
struct Env : ::testing::Environment {
  void SetUp() override {
    VpInitIds();
    VpInit();
  }
};
// The variable exists only so that registration happens during static initialization, before main
// runs the tests. googletest takes ownership of the object, so nothing here deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

// digits sets the room of the record: the tests below find ceil(digits / 9) + 1 words, so 18
// digits give 3. A text beginning with '#' is exempt from the precision limit, which
// ModesAndLimits checks.
Temp num(const char *text, size_t digits = 0) { return Temp(VpAlloc(digits, text)); }
Temp num(const std::string &text, size_t digits = 0) { return num(text.c_str(), digits); }

// The form with a leading "0." and an exponent. group is the number of digits between spaces, 0
// for none; plus puts a space (1) or '+' (2) before values that are not negative.
std::string E(const VpNumber *a, size_t group = 0, int plus = 0) {
  std::string s;
  VpToString(a, s, group, plus);
  return s;
}
// The plain form without exponent; group and plus work as for E.
std::string F(const VpNumber *a, size_t group = 0, int plus = 0) {
  std::string s;
  VpToFString(a, s, group, plus);
  return s;
}

// Runs the oracle over the lines and answers its lines.
std::vector<std::string> oracle(const std::vector<std::string> &lines) {
  // Must be a writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/arbnum-oracle-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Only the unique name is needed; the file is written through a stream below.
  close(fd);
  {
    // The stream has a scope of its own so that it is flushed and closed before Python opens the
    // file.
    std::ofstream f(path);
    for (const auto &l : lines) f << l << "\n";
  }
  std::string cmd = std::string("/usr/bin/python3 ") + ARBNUM_ORACLE + " " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  char buf[1 << 16];
  std::string cur;
  // A line longer than the buffer arrives in pieces, which cur collects until the newline. Text
  // without a final newline is not added and shows up as a missing line.
  while (fgets(buf, sizeof buf, p)) {
    cur += buf;
    if (!cur.empty() && cur.back() == '\n') {
      cur.pop_back();
      out.push_back(cur);
      cur.clear();
    }
  }
  pclose(p);
  unlink(path);
  EXPECT_EQ(out.size(), lines.size());
  // After a short answer the missing lines become empty strings, so callers that index by line
  // number get failed comparisons and do not read past the end.
  out.resize(lines.size());
  return out;
}

// The fixed seed makes runs repeatable. All tests draw from this one generator, so running only
// some of them, or adding a draw, changes the values the later ones see.
std::mt19937_64 rng(20261226);

// Words an exact sum of a and b needs, with the carry word.
size_t GetWordsForExact(const VpNumber *a, const VpNumber *b) {
  // Exponents count words of nine digits, so their difference is the shift between the operands in
  // words. For 1 and 1E-30 they are 1 and -3, giving 1 + 4 + 2 = 7 words.
  int64_t d = a->exponent - b->exponent;
  return std::max(a->length, b->length) + (size_t)(d < 0 ? -d : d) + 2;
}

// n must be at least 1, since the first digit is looked at.
std::string random_digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (char)('0' + rng() % 10);
  // A leading zero is replaced so that the text really has n significant digits.
  if (s[0] == '0') s[0] = '1' + rng() % 9;
  return s;
}

// A random finite number in E text: up to `words` words of digits, exponent within +-range.
std::string random_number(size_t words, int range) {
  // Between 1 and words * 9 digits, so the last word is usually only partly filled.
  std::string d = random_digits(1 + rng() % (words * 9));
  // runs of zeros and nines exercise the carries and the word edges
  for (size_t i = 0; i < d.size(); ++i) {
    // About one digit in eight is forced to 0 and one in eight to 9.
    unsigned r = rng() % 8;
    if (r == 0) d[i] = '0';
    if (r == 1) d[i] = '9';
  }
  // The loop may have put a zero in front again.
  if (d[0] == '0') d[0] = '1';
  // The remainder runs from 0 to 2 * range, so e lies between -range and range inclusive.
  int e = (int)(rng() % (2 * range + 1)) - range;
  return std::string(rng() % 2 ? "-" : "") + "0." + d + "E" + std::to_string(e);
}

// Runs fn under zt_protect and answers the class of what it raised (0 when nothing).
template <typename Fn>
zt_value raised(Fn fn) {
  // The lambda given to zt_protect captures nothing, so it reaches fn through this static pointer.
  // The pointer is valid only during the call, and there is one for each type of callable.
  static Fn *f;
  f = &fn;
  int state = 0;
  zt_protect([](zt_value) -> zt_value {
    (*f)();
    return ZT_VALUE_NIL;
  }, ZT_VALUE_NIL, &state);
  // A zero state means fn ran to its end without raising.
  if (!state) return 0;
  return zt_obj_class(zt_errinfo());
}

}  // namespace

// Parsing takes the longest sensible beginning and ignores the rest: "4 2" is 4 and "1e" is 1.
// Underscores count only after a digit, so "1__2" is 12 but "_1" is 0. The special names are
// case-sensitive, and an exponent too large for the engine gives infinity or zero, while a zero
// mantissa stays zero.
TEST(ArbnumText, LenientGrammar) {
  struct Case {
    const char *text, *e;
  } cases[] = {
      {"1_000_000", "0.1E7"}, {"1__2", "0.12E2"}, {"_1", "0.0"}, {"-_1", "-0.0"},
      {"1.2_3e1_0", "0.123E11"}, {"  42  ", "0.42E2"}, {"4 2", "0.4E1"},
      {"Infinity_1", "Infinity"}, {"infinity", "0.0"}, {"+Infinity", "Infinity"},
      {"-Infinity", "-Infinity"}, {"NaN", "NaN"}, {"nan", "0.0"}, {"1e", "0.1E1"},
      {"1e+", "0.1E1"}, {"1.e2", "0.1E3"}, {".5", "0.5E0"}, {"-.5", "-0.5E0"}, {"1D3", "0.1E4"},
      {"1d3", "0.1E4"}, {"0e99999999999999999999", "0.0"}, {"1e99999999999999999999", "Infinity"},
      {"-1e99999999999999999999", "-Infinity"}, {"1e-99999999999999999999", "0.0"},
      {"abc", "0.0"}, {"", "0.0"}, {"-", "-0.0"}, {"1.5abc", "0.15E1"}, {"0001.5000", "0.15E1"},
      {"-.123456789E-1017000000000000000", "-0.123456789E-1017000000000000000"},
      {"#12", "0.12E2"}, {"999999999", "0.999999999E9"}, {"1000000000", "0.1E10"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.e, E(num(c.text).get())) << c.text;
}

// The plain form always shows a digit on both sides of the point, so 100 prints as "100.0".
TEST(ArbnumText, PlainFormGroupingAndSigns) {
  EXPECT_EQ("0.00000000015", F(num("1.5e-10").get()));
  EXPECT_EQ("1234.5", F(num("1234.5").get()));
  EXPECT_EQ("100.0", F(num("100").get()));
  EXPECT_EQ("1000000000.0", F(num("1e9").get()));
  EXPECT_EQ("0.001", F(num("0.001").get()));
  EXPECT_EQ("-0.5", F(num("-0.5").get()));
  EXPECT_EQ(" 0.123 45E4", E(num("1234.5").get(), 3, 1));
  // Groups are counted from the left, in the integer part too: 1234567 becomes "123 456 7", not "1
  // 234 567".
  EXPECT_EQ("123 456 7.891", F(num("1234567.891").get(), 3));
  EXPECT_EQ("0.123 456 7E0", E(num("0.1234567").get(), 3));
  EXPECT_EQ("+Infinity", E(num("Infinity").get(), 0, 2));
  EXPECT_EQ(" 0.0", E(num("0").get(), 0, 1));
  EXPECT_EQ("+1234.5", F(num("1234.5").get(), 0, 2));
  // a group wider than the text leaves it alone
  EXPECT_EQ("0.12345E4", E(num("1234.5").get(), SIZE_MAX));
  std::string m;
  // Gives the sign and the significant digits alone, without point or trailing zeros.
  VpSzMantissa(num("-1234.5").get(), m);
  EXPECT_EQ("-12345", m);
  // The exponent belongs to the form 0.d: 0.001 is 0.1E-2 and 1000 is 0.1E4.
  EXPECT_EQ(-2, VpExponent10(num("0.001").get()));
  EXPECT_EQ(4, VpExponent10(num("1000").get()));
}

TEST(ArbnumText, RandomTextsAgainstDecimal) {
  std::vector<std::string> texts, lines;
  for (int i = 0; i < 400; ++i) {
    std::string t = (rng() % 2 ? "-" : "") + random_digits(1 + rng() % 40);
    // The point goes after the sign or after some digit, possibly the last, so "-.5" and "12." can
    // both arise. The modulus is never zero: a lone digit gives 1, and so does a sign with one
    // digit.
    if (rng() % 2) t.insert(1 + rng() % (t.size() - 1 + (t[0] == '-' ? 0 : 1)), ".");
    if (rng() % 2) t += "E" + std::to_string((int)(rng() % 200) - 100);
    texts.push_back(t);
    // Two questions for each text, hence the indexes 2 * i and 2 * i + 1 below.
    lines.push_back("eform " + t);
    lines.push_back("fform " + t);
  }
  auto want = oracle(lines);
  for (size_t i = 0; i < texts.size(); ++i) {
    Temp a = num(texts[i]);
    EXPECT_EQ(want[2 * i], E(a.get())) << texts[i];
    EXPECT_EQ(want[2 * i + 1], F(a.get())) << texts[i];
    // printing and parsing again keeps the value and the text
    EXPECT_EQ(E(a.get()), E(num(E(a.get())).get()));
    // The plain text must also parse back to the same number, although it spells out all zeros
    // that the exponent stood for.
    EXPECT_EQ(E(a.get()), E(num(F(a.get())).get()));
  }
}

TEST(ArbnumArith, ExactAgainstDecimal) {
  struct Op {
    std::string a, b;
  };
  std::vector<Op> ops;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    // A third of the pairs have close exponents, so that their digits overlap; the others may lie
    // far apart and leave a gap between the operands.
    int range = i % 3 == 0 ? 20 : 200;
    Op o{random_number(1 + rng() % 50, range), random_number(1 + rng() % 50, range)};
    // Equal operands make the difference exactly zero, and the next line's opposite ones make the
    // sum zero.
    if (i % 10 == 0) o.b = o.a;  // cancellation
    if (i % 10 == 1) o.b = (o.a[0] == '-' ? o.a.substr(1) : "-" + o.a);
    ops.push_back(o);
    lines.push_back("add " + o.a + " " + o.b);
    lines.push_back("sub " + o.a + " " + o.b);
    lines.push_back("mul " + o.a + " " + o.b);
  }
  auto want = oracle(lines);
  for (size_t i = 0; i < ops.size(); ++i) {
    Temp a = num(ops[i].a), b = num(ops[i].b);
    // The results get room for every digit, since the oracle's sums and products are exact and any
    // rounding would show as a difference.
    size_t ws = GetWordsForExact(a.get(), b.get());
    Temp s = num("#0", ws * 9), d = num("#0", ws * 9);
    // A product of m and n words never needs more than m + n words.
    Temp m = num("#0", (a->length + b->length) * 9);
    // The last argument chooses the operation: 1 adds, -1 subtracts.
    VpAddSub(s.get(), a.get(), b.get(), 1);
    VpAddSub(d.get(), a.get(), b.get(), -1);
    VpMult(m.get(), a.get(), b.get());
    EXPECT_EQ(want[3 * i], E(s.get())) << ops[i].a << " + " << ops[i].b;
    EXPECT_EQ(want[3 * i + 1], E(d.get())) << ops[i].a << " - " << ops[i].b;
    EXPECT_EQ(want[3 * i + 2], E(m.get())) << ops[i].a << " * " << ops[i].b;
  }
}

TEST(ArbnumArith, DivisionIdentityAndTruncation) {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    Temp a = num(random_number(1 + rng() % 30, 50)), b = num(random_number(1 + rng() % 30, 50));
    size_t wc = 2 + rng() % 11;
    // One word less than wanted is asked for, because allocation adds one; the assertion after it
    // guards this, as unit below depends on the exact capacity.
    Temp c(VpAlloc((wc - 1) * 9, nullptr));
    ASSERT_EQ(wc, c->capacity);
    Temp r = num("#0", (a->length + b->length + wc + 4) * 9);
    // The decimal place of the last quotient digit. For 1 / 3 with three words it is (1 + 2 - 1 -
    // 3) * 9 = -9, the last place of 0.333333333.
    int64_t unit = (a->exponent + 2 - b->exponent - (int64_t)wc) * 9;
    std::string sa = E(a.get()), sb = E(b.get());
    VpDivd(c.get(), r.get(), a.get(), b.get());
    lines.push_back("divcheck " + sa + " " + sb + " " + E(c.get()) + " " + E(r.get()) + " " +
                    std::to_string(unit));
  }
  for (const auto &w : oracle(lines)) EXPECT_EQ("ok", w);
  // 1 / 3 into three words
  Temp one = num("1"), three = num("3"), c = num("#0", 18), r = num("#0", 90);
  VpDivd(c.get(), r.get(), one.get(), three.get());
  // The quotient is cut off, not rounded, and what is left over must appear in the remainder: 1 -
  // 3 * 0.333333333 = 0.000000001, which is 0.1E-8.
  EXPECT_EQ("0.333333333E0", E(c.get()));
  EXPECT_EQ("0.1E-8", E(r.get()));
}

// With the exception modes off, undefined results are NaN and 7 / 0 is Infinity, without an error.
// Zeros keep their signs: -0 - 0 is -0.0 but -0 + 0 is 0.0.
TEST(ArbnumArith, SpecialValuesAndSigns) {
  struct Case {
    const char *a, *b, *add, *sub, *mul, *div;
  } cases[] = {
      {"Infinity", "-Infinity", "NaN", "Infinity", "-Infinity", "NaN"},
      {"1", "-Infinity", "-Infinity", "Infinity", "-Infinity", "-0.0"},
      {"0", "Infinity", "Infinity", "-Infinity", "NaN", "0.0"},
      {"-Infinity", "2", "-Infinity", "-Infinity", "-Infinity", "-Infinity"},
      {"NaN", "1", "NaN", "NaN", "NaN", "NaN"},
      {"-0", "-0", "-0.0", "0.0", "0.0", "NaN"},
      {"-0", "0", "0.0", "-0.0", "-0.0", "NaN"},
      {"0", "0", "0.0", "0.0", "0.0", "NaN"},
      {"1", "1", "0.2E1", "0.0", "0.1E1", "0.1E1"},
      {"7", "0", "0.7E1", "0.7E1", "0.0", "Infinity"},
  };
  for (const Case &c : cases) {
    Temp a = num(c.a), b = num(c.b);
    Temp s = num("#0", 90), d = num("#0", 90), m = num("#0", 90), q = num("#0", 90),
         r = num("#0", 200);
    VpAddSub(s.get(), a.get(), b.get(), 1);
    VpAddSub(d.get(), a.get(), b.get(), -1);
    VpMult(m.get(), a.get(), b.get());
    VpDivd(q.get(), r.get(), a.get(), b.get());
    EXPECT_EQ(c.add, E(s.get())) << c.a << " + " << c.b;
    EXPECT_EQ(c.sub, E(d.get())) << c.a << " - " << c.b;
    EXPECT_EQ(c.mul, E(m.get())) << c.a << " * " << c.b;
    EXPECT_EQ(c.div, E(q.get())) << c.a << " / " << c.b;
  }
  // modes raise only when enabled
  VpSetException(EXCEPTION_NaN);
  Temp inf = num("Infinity"), minf = num("-Infinity"), c = num("#0", 9);
  EXPECT_EQ(zt_eFloatDomainError, raised([&] { VpAddSub(c.get(), inf.get(), minf.get(), 1); }));
  // The mode is global to the engine and must go back to 0, or later tests that produce NaN would
  // raise.
  VpSetException(0);
  EXPECT_EQ(0u, raised([&] { VpAddSub(c.get(), inf.get(), minf.get(), 1); }));
  // 999 is the answer when NaN takes part, distinct from the ordering values -1, 0 and 1; NaN is
  // not even equal to itself. The two zeros are equal.
  EXPECT_EQ(999, VpComp(num("NaN").get(), num("NaN").get()));
  EXPECT_EQ(0, VpComp(num("0").get(), num("-0").get()));
  EXPECT_EQ(1, VpComp(num("Infinity").get(), num("-Infinity").get()));
  EXPECT_EQ(-1, VpComp(num("-2").get(), num("-1").get()));
}

TEST(ArbnumArith, CarriesAndTruncatedOperands) {
  Temp a = num("999999999"), one = num("1"), c = num("#0", 18);
  VpAddSub(c.get(), a.get(), one.get(), 1);
  EXPECT_EQ("0.1E10", E(c.get()));
  // The carry turns the only word into zero and makes a new one before it. The zero word is
  // dropped, so 10^9 is the single word 1 with exponent 2.
  EXPECT_EQ(1u, c->length);
  EXPECT_EQ(2, c->exponent);
  // 1 + 1E-30 into two words: the small operand lies beyond the result
  Temp tiny = num("1E-30"), c2 = num("#0", 9);
  ASSERT_EQ(2u, c2->capacity);
  VpAddSub(c2.get(), one.get(), tiny.get(), 1);
  EXPECT_EQ("0.1E1", E(c2.get()));
  // a subtraction whose dropped words are zero never makes a word of 10^9
  Temp x = num("1"), y = num("0.000000000000000000000000000000000000000000001"), c3 = num("#0", 18);
  VpAddSub(c3.get(), x.get(), y.get(), -1);
  // A word holds nine digits, so a value of BASE would be a carry that was not passed on.
  for (size_t i = 0; i < c3->length; ++i) EXPECT_LT(c3->words[i], BASE);
}

TEST(ArbnumRound, MidRoundAgainstQuantize) {
  std::vector<std::string> lines;
  struct Case {
    std::string x;
    int pos, mode;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 250; ++i) {
    std::string x = random_number(1 + rng() % 4, 20);
    int pos;
    // The first case rounds exactly at a word edge, from -27 to 27; the second one digit to either
    // side of it; the last anywhere from -30 to 29.
    switch (rng() % 3) {
      case 0: pos = (int)(rng() % 7 - 3) * 9; break;
      case 1: pos = (int)(rng() % 7 - 3) * 9 + (rng() % 2 ? 1 : -1); break;
      default: pos = (int)(rng() % 60) - 30;
    }
    for (int mode = 1; mode <= 7; ++mode) {
      cases.push_back({x, pos, mode});
      lines.push_back("quant " + x + " " + std::to_string(pos) + " " + std::to_string(mode));
    }
  }
  // ties and carries at the word edge
  for (const char *x : {"2.5", "-2.5", "3.5", "999999999.5", "0.9999999995", "2.51", "-2.1",
                        "1000000000.5", "0.5", "-0.5"}) {
    for (int mode = 1; mode <= 7; ++mode) {
      cases.push_back({x, 0, mode});
      lines.push_back(std::string("quant ") + x + " 0 " + std::to_string(mode));
    }
  }
  auto want = oracle(lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    Temp x = num(cases[i].x);
    // The spare words leave room for a carry in front.
    Temp y = num("#0", (x->length + 4) * 9);
    // The position counts digits kept after the point; a negative one rounds to the left of it.
    VpActiveRound(y.get(), x.get(), cases[i].mode, cases[i].pos);
    std::string got = E(y.get());
    // a value rounded to zero: Python keeps the sign like the engine
    EXPECT_EQ(want[i], got) << cases[i].x << " at " << cases[i].pos << " mode " << cases[i].mode;
  }
  // the ceiling (and rounding away from zero) of 5 at ten digits left of the point is 10^10
  Temp five = num("5"), y = num("#0", 18);
  VpActiveRound(y.get(), five.get(), ROUND_CEILING, -10);
  EXPECT_EQ("0.1E11", E(y.get()));
  VpActiveRound(y.get(), five.get(), ROUND_UP, -10);
  EXPECT_EQ("0.1E11", E(y.get()));
  // 5 is far less than half of 10^10, so rounding to nearest gives zero where the two modes above
  // go up.
  VpActiveRound(y.get(), five.get(), ROUND_HALF_UP, -10);
  EXPECT_EQ("0.0", E(y.get()));
}

TEST(ArbnumRound, OverflowRoundsByTheFirstDroppedDigit) {
  // 5-word values into 3-word records: only the first digit of the fourth word counts
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, int>> cases;
  const char *values[] = {"0.111111111222222222500000001400000000",
                          "0.111111112222222222500000000",
                          "0.111111111222222222500000001",
                          "-0.111111111222222223500000000999999999",
                          "0.999999999999999999999999999999999999",
                          "0.123456789000000000600000000",
                          "-0.111111111222222222000000001"};
  for (const char *v : values) {
    // E27 moves three words in front of the point, so the words kept are the integer part.
    std::string x = std::string(v) + "E27";
    for (int mode = 1; mode <= 7; ++mode) {
      cases.push_back({x, mode});
      lines.push_back("first " + x + " 3 " + std::to_string(mode));
    }
  }
  auto want = oracle(lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    Temp x = num(cases[i].first);
    // A value of three words fits the target and drops nothing, so there is no rounding to
    // compare.
    if (x->length <= 3) continue;
    VpSetRoundMode(cases[i].second);
    Temp c = num("#0", 18);
    ASSERT_EQ(3u, c->capacity);
    // With kind 1 the copy rounds by the global mode set above. For the value made of nines a
    // rounding up carries through all three words.
    VpAsgn(c.get(), x.get(), 1);
    EXPECT_EQ(want[i], E(c.get())) << cases[i].first << " mode " << cases[i].second;
    // kind 10 copies without rounding
    VpAsgn(c.get(), x.get(), 10);
    EXPECT_EQ(x->words[2], c->words[2]);
  }
  // ModesAndLimits expects the default mode at its start, so it is put back.
  VpSetRoundMode(ROUND_HALF_UP);
}

// The first three checks hold only if the tests before this one restored the global settings they
// changed.
TEST(ArbnumRecord, ModesAndLimits) {
  EXPECT_EQ(0u, VpGetException());
  EXPECT_EQ(ROUND_HALF_UP, VpGetRoundMode());
  EXPECT_EQ(0u, VpGetPrecLimit());
  // 0 and 8 lie outside the modes 1 to 7. Such a call changes nothing and answers the mode in
  // force.
  EXPECT_EQ(ROUND_HALF_UP, VpSetRoundMode(0));
  EXPECT_EQ(ROUND_HALF_UP, VpSetRoundMode(8));
  EXPECT_EQ(ROUND_FLOOR, VpSetRoundMode(ROUND_FLOOR));
  VpSetRoundMode(ROUND_HALF_UP);

  VpSetPrecLimit(10);
  // The limit cuts the room of a plain "0" to 4 words, while "#0" gets the full 12 + 1 for 100
  // digits. Digits written out in the text are kept in spite of the limit, as the next check
  // shows.
  EXPECT_EQ(4u, num("0", 100)->capacity);
  EXPECT_EQ(13u, num("#0", 100)->capacity);
  EXPECT_EQ("0.123456789012345678901234567891E30",
            E(num("123456789012345678901234567891").get()));
  // with limit 5 an exact 1234567 is kept to five digits
  VpSetPrecLimit(5);
  Temp a = num("1234567"), one = num("1"), zero = num("0"), c = num("#0", 90);
  VpAddSub(c.get(), a.get(), zero.get(), 1);
  // The first digit dropped from 12345|67 is 6, so the fifth digit goes up.
  EXPECT_EQ("0.12346E7", E(c.get()));
  VpSetPrecLimit(0);

  // VpNmlz of the words 0, 0, 7, 0 with exponent 5
  Temp n = num("#0", 36);
  // The record is filled by hand, because parsing would not leave zero words at its ends.
  n->length = 4;
  n->words[0] = n->words[1] = n->words[3] = 0;
  n->words[2] = 7;
  n->exponent = 5;
  n->sign = ARBN_FINITE_POS;
  // Dropping the two leading zero words lowers the exponent from 5 to 3, which keeps the value;
  // dropping the trailing one only shortens the record.
  VpNmlz(n.get());
  EXPECT_EQ(1u, n->length);
  EXPECT_EQ(7u, n->words[0]);
  EXPECT_EQ(3, n->exponent);
  // -0 assigned with kind -1 is +0
  Temp z = num("#0", 9);
  VpAsgn(z.get(), num("-0").get(), -1);
  EXPECT_EQ(ARBN_ZERO_POS, z->sign);
}

TEST(ArbnumRecord, SizesFromDataRaiseInsteadOfEndingTheProcess) {
  EXPECT_EQ(zt_eNoMemError, raised([] { Temp t(VpAlloc(SIZE_MAX, "0")); }));
  EXPECT_EQ(zt_eNoMemError, raised([] { Temp t(VpAlloc((size_t)1 << 40, "#0")); }));
  Temp big = num("1E-999999999999"), one = num("1");
  EXPECT_EQ(zt_eNoMemError, raised([&] {
    // The exponent alone asks for about ten trillion digits. sat_add and sat_mul stop at the
    // largest size, where plain arithmetic could wrap to a small one and allocate too little.
    Temp c(VpAlloc(sat_mul(sat_add(big->length, (size_t)-big->exponent + 1), 90), "0"));
  }));
  // the exponent limits: one word more than 9 x exponent can hold becomes infinity
  Temp x = num("1");
  x->exponent = INT64_MAX / 9;
  // The 0 tells the caller that the value did not survive as a finite number.
  EXPECT_EQ(0, AddExponent(x.get(), 1));
  EXPECT_EQ(ARBN_INF_POS, x->sign);
}

TEST(ArbnumDerived, SqrtPowerFrac) {
  Temp y = num("#0", 90);
  VpSqrt(y.get(), num("1").get());
  EXPECT_EQ("0.1E1", E(y.get()));
  VpSqrt(y.get(), num("-0").get());
  EXPECT_EQ("-0.0", E(y.get()));
  VpSqrt(y.get(), num("Infinity").get());
  EXPECT_EQ("Infinity", E(y.get()));
  // Raises although the exception modes are all off, unlike the invalid sums above, which gave
  // NaN.
  EXPECT_EQ(zt_eFloatDomainError, raised([&] { VpSqrt(y.get(), num("-4").get()); }));
  // Covers the sign and zero rules: an odd power keeps the sign of the base, and a negative power
  // of zero is an infinity with that sign. 1.1 ** 10 is exact, since its 11 digits fit easily.
  struct P {
    const char *x;
    int64_t n;
    const char *e;
  } powers[] = {{"-2", 3, "-0.8E1"},  {"-2", -2, "0.25E0"},    {"0", -1, "Infinity"},
                {"-0", -3, "-Infinity"}, {"1.1", 10, "0.25937424601E1"}, {"-1", 7, "-0.1E1"},
                {"Infinity", -2, "0.0"}, {"-Infinity", 3, "-Infinity"}};
  for (const P &p : powers) {
    Temp x = num(p.x);
    Temp r = num("#0", 200);
    VpPower(r.get(), x.get(), p.n);
    EXPECT_EQ(p.e, E(r.get())) << p.x << " ** " << p.n;
  }
  struct Fr {
    const char *x, *e;
  } fracs[] = {{"12.5", "0.5E0"}, {"-12.5", "-0.5E0"}, {"12", "0.0"}, {"0.25", "0.25E0"}};
  for (const Fr &f : fracs) {
    Temp r = num("#0", 90);
    // The fraction is what remains after cutting toward zero, so it keeps the sign of the number:
    // -12.5 gives -0.5.
    VpFrac(r.get(), num(f.x).get());
    EXPECT_EQ(f.e, E(r.get())) << f.x;
  }
}

TEST(ArbnumArith, FastPathsGiveTheSchoolbookWords) {
  // The thresholds are globals of the engine, so they are saved here and put back at the end for
  // whatever runs later.
  const size_t mul_saved = g_mul_threshold, div_saved = g_div_threshold;
  for (int i = 0; i < 120; ++i) {
    // sizes around and past the thresholds, with runs of nines and zeros
    size_t wa = 1 + rng() % (i < 100 ? 80 : 700), wb = 1 + rng() % (i < 100 ? 80 : 700);
    Temp a = num(random_number(wa, 30)), b = num(random_number(wb, 30));
    std::string prod[2], quot[2], rem[2];
    for (int fast = 0; fast < 2; ++fast) {
      // SIZE_MAX is beyond every operand and keeps to the schoolbook method; 1 opens the fast path
      // for the smallest sizes too. Index 0 of the result arrays is schoolbook, index 1 fast.
      g_mul_threshold = fast ? 1 : SIZE_MAX;
      g_div_threshold = fast ? 1 : SIZE_MAX;
      Temp m = num(nullptr, (a->length + b->length) * 9);
      VpMult(m.get(), a.get(), b.get());
      prod[fast] = E(m.get());
      static size_t shared_wc;
      // Drawn in the first pass only and kept for the second. With a new size the two quotients
      // would be cut at different places and could not be compared.
      if (!fast) shared_wc = 2 + rng() % (a->length + b->length + 4);
      Temp c(VpAlloc((shared_wc - 1) * 9, nullptr));
      Temp r(VpAlloc((a->length + b->length + shared_wc + 4) * 9, nullptr));
      VpDivd(c.get(), r.get(), a.get(), b.get());
      quot[fast] = E(c.get());
      rem[fast] = E(r.get());
    }
    EXPECT_EQ(prod[0], prod[1]) << wa << "x" << wb;
    EXPECT_EQ(quot[0], quot[1]) << wa << "/" << wb;
    EXPECT_EQ(rem[0], rem[1]) << wa << "/" << wb;
  }
  g_mul_threshold = mul_saved;
  g_div_threshold = div_saved;
}
