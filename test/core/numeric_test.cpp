// Numbers through the C API: the big-integer layout, conversions and their errors, number
// text, and big-integer arithmetic and float printing against Python 3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zolt/zolt.h"
#include "zolt_test.h"

using namespace zolt::test;

namespace {

// Strict base-10 parse: a malformed literal in a test raises instead of being cut short. Small
// values come back as fixnums, so callers that need the big layout must check the type first.
zt_value num(const char *text) { return zt_cstr_to_inum(text, 10, 1); }
// Also used on fixnum results, so zt_big2str has to accept both integer forms.
std::string dec(zt_value v) { return to_string(zt_big2str(v, 10)); }

// Reads the length from where the object keeps it: packed into the flag bits when the digits sit
// inside the object, in the heap part otherwise. The argument must be a real big integer, because
// nothing here checks the cast.
size_t digit_count(zt_value big) {
  auto *o = reinterpret_cast<const zt_bignum_object *>(big);
  if (o->basic.flags & ZT_BIGNUM_EMBED_FLAG)
    return (o->basic.flags & ZT_BIGNUM_EMBED_LEN_MASK) >> ZT_BIGNUM_EMBED_LEN_SHIFT;
  return static_cast<size_t>(o->as.heap.len);
}
// For embedded digits the pointer leads into the object itself, so it is good only while that
// object stays alive.
const uint32_t *digits(zt_value big) {
  auto *o = reinterpret_cast<const zt_bignum_object *>(big);
  return (o->basic.flags & ZT_BIGNUM_EMBED_FLAG) ? o->as.ary : o->as.heap.digits;
}

// ---- layout ----

TEST(BignumLayout, DigitsSignAndPlacement) {
  // The values sit on the edges of the layout. 2^62 is the first positive integer past the fixnum
  // range and is stored as 0 and 0x40000000, since 0x40000000 * 2^32 = 2^62. Four digits still fit
  // inside the object, while seven do not.
  struct Case {
    const char *text;
    bool embedded;
    bool nonneg;
    std::vector<uint32_t> digits;  // least significant first
  };
  const Case cases[] = {
      {"4611686018427387904", true, true, {0, 0x40000000}},            // 2^62
      {"-4611686018427387905", true, false, {1, 0x40000000}},          // -(2^62+1)
      {"18446744073709551615", true, true, {0xffffffff, 0xffffffff}},  // 2^64-1
      {"79228162514264337593543950336", true, true, {0, 0, 0, 1}},     // 2^96
      // 2^192: seven digits, out of place
      {"6277101735386680763835789423207666416102355444464034512896", false, true,
       {0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case &c : cases) {
    zt_value v = num(c.text);
    // Asserted, not expected, because the helpers below would misread a fixnum as an object
    // pointer.
    ASSERT_EQ(zt_type(v), T_BIGNUM) << c.text;
    EXPECT_EQ(zt_class_of(v), zt_cBignum);
    auto flags = ZT_HEADER(v)->flags;
    EXPECT_EQ((flags & ZT_BIGNUM_EMBED_FLAG) != 0, c.embedded) << c.text;
    // The sign bit is set for zero or above and clear for negative values, the reverse of a usual
    // minus flag.
    EXPECT_EQ((flags & ZT_BIGNUM_SIGN_FLAG) != 0, c.nonneg) << c.text;
    // Has to hold before the loop, which indexes the stored digits by the expected count.
    ASSERT_EQ(digit_count(v), c.digits.size()) << c.text;
    for (size_t i = 0; i < c.digits.size(); ++i) EXPECT_EQ(digits(v)[i], c.digits[i]) << c.text;
    EXPECT_EQ(dec(v), c.text);
  }
}

TEST(BignumLayout, ResultsThatFitAreFixnums) {
  zt_value big = num("18446744073709551616");
  // 2^64 minus (2^64 - 5) leaves 5, so subtraction must shrink its result to a fixnum and not
  // return a one-digit big integer.
  zt_value back = zt_big_minus(big, num("18446744073709551611"));
  EXPECT_TRUE(ZT_FIXNUM_P(back));
  EXPECT_EQ(ZT_FIX2LONG(back), 5);
  // These two are the ends of the fixnum range, 2^62 - 1 and -2^62. One step further out is a big
  // integer, as the layout table shows.
  EXPECT_TRUE(ZT_FIXNUM_P(num("4611686018427387903")));
  EXPECT_TRUE(ZT_FIXNUM_P(num("-4611686018427387904")));
  // Despite its name, this call returns a fixnum for a value that fits.
  EXPECT_TRUE(ZT_FIXNUM_P(zt_int2big(42)));

  // A digit buffer filled by hand, then normalised.
  zt_value raw = zt_big_new(4, 1);
  uint32_t *d = const_cast<uint32_t *>(digits(raw));
  // Only the lowest of four digits is written, so the result 7 also depends on zt_big_new handing
  // out zeroed digits.
  d[0] = 7;
  EXPECT_EQ(zt_big_norm(raw), ZT_INT2FIX(7));
  // A second argument of 0 makes the number negative.
  zt_value raw2 = zt_big_new(4, 0);
  d = const_cast<uint32_t *>(digits(raw2));
  // Digit 2 has weight 2^64, so the value is -2^64. Normalising drops the zero digit above it,
  // which takes the count from 4 to 3, but the number stays big because it exceeds the fixnum
  // range.
  d[2] = 1;
  zt_value normed = zt_big_norm(raw2);
  EXPECT_EQ(dec(normed), "-18446744073709551616");
  EXPECT_EQ(digit_count(normed), 3u);
  EXPECT_EQ(dec(zt_big_clone(normed)), "-18446744073709551616");
}

// ---- conversions ----

TEST(Conversions, RangesAndMessages) {
  // One conversion per row. Rows with an error name expect exactly that class and message. Rows
  // with nullptr do their own value check inside the call, so here they need only finish without
  // raising.
  struct Case {
    const char *what;
    std::function<void()> call;
    const char *error;  // class name; nullptr when it succeeds
    const char *message;
  };
  // 2^64 is one more than the largest unsigned 64-bit value, so it cannot be converted to a long.
  zt_value two64 = num("18446744073709551616");
  const Case cases[] = {
      {"num2long 2^64", [&] { zt_num2long(two64); }, "RangeError",
       "bignum too big to convert into `long'"},
      {"num2long nil", [] { zt_num2long(ZT_VALUE_NIL); }, "TypeError",
       "no implicit conversion from nil to integer"},
      {"num2long 1e20", [] { zt_num2long(zt_float_new(1e20)); }, "RangeError",
       "float 1e+20 out of range of integer"},
      {"num2int 2^31", [] { zt_num2int(ZT_INT2FIX(2147483648LL)); }, "RangeError",
       "integer 2147483648 too big to convert to `int'"},
      {"num2int -2^31-1", [] { zt_num2int(ZT_INT2FIX(-2147483649LL)); }, "RangeError",
       "integer -2147483649 too small to convert to `int'"},
      {"num2short 32768", [] { zt_num2short(ZT_INT2FIX(32768)); }, "RangeError",
       "integer 32768 too big to convert to `short'"},
      {"fix2short -32769", [] { zt_fix2short(ZT_INT2FIX(-32769)); }, "RangeError",
       "integer -32769 too small to convert to `short'"},
      {"num2uint 2^32", [] { zt_num2uint(ZT_INT2FIX(4294967296LL)); }, "RangeError",
       "integer 4294967296 too big to convert to `unsigned int'"},
      {"num2dbl nil", [] { zt_num2dbl(ZT_VALUE_NIL); }, "TypeError", "can't convert nil into Float"},
      {"num2dbl string", [] { zt_num2dbl(zt_str_new_cstr("1.5")); }, "TypeError",
       "can't convert String into Float"},
      {"zerodiv", [] { zt_num_zerodiv(); }, "ZeroDivisionError", "divided by 0"},
      {"dbl2big NaN", [] { zt_dbl2big(std::nan("")); }, "FloatDomainError", "NaN"},
      {"cmperr", [] { zt_cmperr(ZT_INT2FIX(1), ZT_VALUE_NIL); }, "ArgumentError",
       "comparison of Fixnum with nil failed"},
      {"out_of_int", [] { zt_out_of_int(-5000000000LL); }, "RangeError",
       "integer -5000000000 too small to convert to `int'"},
      {"num2long 2^62", [] { EXPECT_EQ(zt_num2long(num("4611686018427387904")), 1LL << 62); },
       nullptr, nullptr},
      {"num2ulong -1 big", [] { EXPECT_EQ(zt_num2ulong(num("-4611686018427387905")),
                                          (uint64_t)-4611686018427387905LL); }, nullptr, nullptr},
      {"num2ull 2^64-1", [] { EXPECT_EQ(zt_num2ull(num("18446744073709551615")), UINT64_MAX); },
       nullptr, nullptr},
      {"num2uint -1", [] { EXPECT_EQ((uint32_t)zt_num2uint(ZT_INT2FIX(-1)), UINT32_MAX); },
       nullptr, nullptr},
      {"num2dbl 2^1024-ish", [] { EXPECT_EQ(zt_num2dbl(zt_int_positive_pow(2, 1023)), std::ldexp(1.0, 1023)); },
       nullptr, nullptr},
  };
  for (const Case &c : cases) {
    // Runs the call so that a raised error comes back as a value and the remaining rows still get
    // their turn.
    Outcome out = protect(c.call);
    if (!c.error) {
      EXPECT_FALSE(out.raised()) << c.what << ": " << (out.raised() ? message(out.error) : "");
      continue;
    }
    // The checks below read out.error, which has a meaning only if something was raised.
    ASSERT_TRUE(out.raised()) << c.what;
    EXPECT_EQ(class_name(out.error), c.error) << c.what;
    EXPECT_EQ(message(out.error), c.message) << c.what;
  }
}

// The result is the value modulo 2^64 in two's complement, with no range error. So -1 gives all
// ones, and -(2^64 - 1) wraps to 1.
TEST(Conversions, PackKeepsTheLowWord) {
  EXPECT_EQ(zt_big2ulong_pack(num("18446744073709551617")), 1u);  // 2^64 + 1
  EXPECT_EQ(zt_big2ulong_pack(num("-1")), UINT64_MAX);
  EXPECT_EQ(zt_big2ulong_pack(num("-18446744073709551615")), 1u);
}

// ---- rationals and complex numbers ----

TEST(RationalApi, NormalisedAndCanonicalisation) {
  // 6/-4 is reduced by 2 and its sign moves to the numerator, giving -3/2. The denominator is kept
  // positive.
  zt_value r = zt_rational_new(ZT_INT2FIX(6), ZT_INT2FIX(-4));
  ASSERT_EQ(zt_type(r), T_RATIONAL);
  auto *o = reinterpret_cast<const zt_rational_object *>(r);
  EXPECT_EQ(o->num, ZT_INT2FIX(-3));
  EXPECT_EQ(o->den, ZT_INT2FIX(2));
  zt_value whole = zt_rational_new(ZT_INT2FIX(4), ZT_INT2FIX(2));
  EXPECT_EQ(zt_type(whole), T_RATIONAL);  // stays a Rational by default
  EXPECT_EQ(to_string(zt_funcall(whole, zt_intern("inspect"), 0)), "(2/1)");
  // "0.75" is read as an exact decimal, 75/100, and reduced to 3/4.
  EXPECT_EQ(to_string(zt_funcall(zt_Rational(zt_str_new_cstr("0.75"), ZT_INT2FIX(1)),
                                 zt_intern("inspect"), 0)),
            "(3/4)");
  // A zero denominator is refused when the number is built, not at a later use.
  Outcome zero = protect([] { zt_rational_new(ZT_INT2FIX(1), ZT_INT2FIX(0)); });
  ASSERT_TRUE(zero.raised());
  EXPECT_EQ(class_name(zero.error), "ZeroDivisionError");

  // This switch is a global. While it is on, a rational with denominator 1 turns into a plain
  // integer, both when built directly and as the result of arithmetic: 4/2 gives 2, and 1/2 + 1/2
  // gives 1.
  canonicalization = 1;
  zt_value collapsed = zt_rational_new(ZT_INT2FIX(4), ZT_INT2FIX(2));
  zt_value sum = zt_funcall(zt_rational_new(ZT_INT2FIX(1), ZT_INT2FIX(2)), '+', 1,
                            zt_rational_new(ZT_INT2FIX(1), ZT_INT2FIX(2)));
  // Reset before the checks, as other tests in this process count on the default.
  canonicalization = 0;
  EXPECT_EQ(collapsed, ZT_INT2FIX(2));
  EXPECT_EQ(sum, ZT_INT2FIX(1));

  // The complex counterpart: with the switch on, an exact zero imaginary part leaves just the real
  // part. After the reset the same arguments give a T_COMPLEX again.
  complex_canonicalization = 1;
  zt_value real = zt_complex_new(ZT_INT2FIX(3), ZT_INT2FIX(0));
  complex_canonicalization = 0;
  EXPECT_EQ(real, ZT_INT2FIX(3));
  EXPECT_EQ(zt_type(zt_complex_new(ZT_INT2FIX(3), ZT_INT2FIX(0))), T_COMPLEX);
  // Compared exactly, so the conversion must round 1/3 to the same double as the C++ division.
  EXPECT_EQ(zt_num2dbl(zt_rational_new(ZT_INT2FIX(1), ZT_INT2FIX(3))), 1.0 / 3);
}

// ---- number text ----

TEST(NumberText, IntegerParsing) {
  // badcheck 1 rejects text that is not wholly a number, while 0 keeps the valid prefix: "1__0"
  // gives 1, "12abc" gives 12 and "+-1" gives 0. Base 0 takes the radix from the prefix, so "017"
  // is 15 and "08" fails, though "08" is 8 in base 10.
  struct Case {
    const char *text;
    int base;
    int badcheck;
    const char *value;  // nullptr: ArgumentError
  };
  const Case cases[] = {
      {"  42  ", 10, 1, "42"},        {"-0x1_F", 0, 1, "-31"},       {"0b1010", 0, 1, "10"},
      {"0o17", 0, 1, "15"},           {"017", 0, 1, "15"},           {"0d19", 0, 1, "19"},
      {"08", 0, 1, nullptr},          {"08", 10, 1, "8"},            {"1_000_000", 10, 1, "1000000"},
      {"1__0", 10, 1, nullptr},       {"1__0", 10, 0, "1"},          {"_1", 10, 1, nullptr},
      {"1_", 10, 1, nullptr},         {"12abc", 10, 0, "12"},        {"12abc", 10, 1, nullptr},
      {"", 10, 1, nullptr},           {"", 10, 0, "0"},              {"+-1", 10, 0, "0"},
      {"0x", 16, 1, nullptr},         {"ff", 16, 1, "255"},          {"0xff", 16, 1, "255"},
      {"zz", 36, 1, "1295"},          {"Zz", 36, 1, "1295"},         {"0", 0, 1, "0"},
      {"0_0", 0, 1, "0"},             {"- 1", 10, 0, "0"},
      {"123456789012345678901234567890", 10, 1, "123456789012345678901234567890"},
      {"-ffffffffffffffffffffffff", 16, 1, "-79228162514264337593543950335"},
  };
  for (const Case &c : cases) {
    // Starts as nil because the lambda assigns it only when parsing succeeds.
    zt_value v = ZT_VALUE_NIL;
    Outcome out = protect([&] { v = zt_cstr_to_inum(c.text, c.base, c.badcheck); });
    if (!c.value) {
      ASSERT_TRUE(out.raised()) << c.text;
      EXPECT_EQ(class_name(out.error), "ArgumentError");
      // The message quotes the input as it was given, so the expected text can be built from the
      // row.
      EXPECT_EQ(message(out.error), std::string("invalid value for Integer(): \"") + c.text + "\"");
      continue;
    }
    ASSERT_FALSE(out.raised()) << c.text << ": " << message(out.error);
    EXPECT_EQ(dec(v), c.value) << c.text << " base " << c.base;
  }
  // Ten digits and 26 letters stop at base 36, so 37 is the first radix refused on the high side.
  Outcome radix = protect([] { zt_cstr_to_inum("1", 37, 1); });
  ASSERT_TRUE(radix.raised());
  EXPECT_EQ(message(radix.error), "invalid radix 37");
}

TEST(NumberText, FloatParsing) {
  // Strict and lenient parsing differ on purpose: "1." and "1e" are errors in one and 1.0 in the
  // other, and "0x1A" is 26 when strict but 0 when lenient. Rows marked bad leave value unread.
  struct Case {
    const char *text;
    int badcheck;
    double value;
    bool bad;
  };
  const Case cases[] = {
      {"1.5", 1, 1.5, false},      {" 1_000.25 ", 1, 1000.25, false}, {"1e3", 1, 1000.0, false},
      {".5", 1, 0.5, false},       {"1.", 1, 0, true},                {"1.", 0, 1.0, false},
      {"1e", 0, 1.0, false},       {"1e", 1, 0, true},                {"0x1A", 1, 26.0, false},
      {"0x1A", 0, 0.0, false},     {"abc", 0, 0.0, false},            {"abc", 1, 0, true},
      {"1__0", 1, 0, true},        {"-2.5e-3", 1, -0.0025, false},    {"Infinity", 1, 0, true},
      {"1e400", 0, HUGE_VAL, false}, {"0.1", 1, 0.1, false},
  };
  for (const Case &c : cases) {
    double d = 0;
    Outcome out = protect([&] { d = zt_cstr_to_dbl(c.text, c.badcheck); });
    if (c.bad) {
      ASSERT_TRUE(out.raised()) << c.text;
      EXPECT_EQ(message(out.error), std::string("invalid value for Float(): \"") + c.text + "\"");
      continue;
    }
    ASSERT_FALSE(out.raised()) << c.text;
    // No tolerance is allowed: the parser must arrive at the very double the compiler made from
    // the literal.
    EXPECT_EQ(d, c.value) << c.text;
  }
  char *end = nullptr;
  const char *s = "12.5e2xyz";
  // Parsing takes "12.5e2", which is six characters, and leaves end at the 'x'.
  EXPECT_EQ(zolt_strtod(s, &end), 1250.0);
  EXPECT_EQ(end, s + 6);
  size_t len = 0;
  // The scan stops at 'z' and reports through len how many digits it took.
  EXPECT_EQ(zolt_scan_hex("1fz", 3, &len), 0x1fu);
  EXPECT_EQ(len, 2u);
  // 8 is not an octal digit, so only "77" is taken although four characters were offered.
  EXPECT_EQ(zolt_scan_oct("7781", 4, &len), 077u);
  EXPECT_EQ(len, 2u);
}

// ---- oracles ----

// Runs a Python 3 program over the input lines; empty when Python is missing.
std::vector<std::string> python(const std::string &program, const std::vector<std::string> &lines) {
  // A writable array is needed, since mkstemp replaces the X characters in place with the name it
  // picked.
  char in_path[] = "/tmp/zolt_numeric_in_XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0) return {};
  {
    // The inner block closes the stream, which flushes the lines to disk before Python opens the
    // file. The script file below is handled the same way.
    std::ofstream in(in_path);
    for (const auto &l : lines) in << l << '\n';
  }
  close(fd);
  char py_path[] = "/tmp/zolt_numeric_py_XXXXXX";
  int pfd = mkstemp(py_path);
  {
    std::ofstream py(py_path);
    py << program;
  }
  close(pfd);
  std::string cmd = std::string("/usr/bin/python3 ") + py_path + " < " + in_path;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  if (p) {
    std::string cur;
    // ch is an int so that EOF stays distinct from a byte of value 0xff.
    for (int ch; (ch = fgetc(p)) != EOF;) {
      if (ch == '\n') {
        // A line is stored when its newline arrives, so output after the last newline is dropped.
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back((char)ch);
      }
    }
    pclose(p);
  }
  unlink(in_path);
  unlink(py_path);
  return out;
}

// Returns decimal text, so the same operand can go to both the library and Python.
std::string random_int(std::mt19937_64 &rng) {
  // The sizes crowd around the 32-bit digit, the fixnum limit and the 64-bit word, where carries
  // and changes of representation happen.
  static const int sizes[] = {1, 8, 31, 62, 63, 64, 65, 127, 200, 700};
  int bits = sizes[rng() % 10];
  std::string s = rng() % 2 ? "-" : "";
  std::string hex;
  // Adds four bits per step, so sizes round up to whole hex digits: 1 gives one digit and 65 gives
  // 17. Leading digits may be zero, which makes the real number smaller.
  for (int i = 0; i < bits; i += 4) hex.push_back("0123456789abcdef"[rng() % 16]);
  zt_value v = zt_cstr_to_inum((s + hex).c_str(), 16, 1);
  return dec(v);
}

TEST(Oracle, BigIntegersAgainstPython) {
  // A fixed seed repeats the same operands on every run, so a reported failure can be reproduced.
  std::mt19937_64 rng(20240611);
  const char *ops[] = {"+", "-", "*", "/", "%", "divmod", "**", "<<", ">>", "&", "|", "^",
                       "remainder", "<=>", "gcd"};
  std::vector<std::string> lines, got;
  for (int i = 0; i < 1500; ++i) {
    std::string a = random_int(rng), b = random_int(rng);
    const char *op = ops[rng() % (sizeof ops / sizeof *ops)];
    std::string sop = op;
    // Exponents stay within 0 to 29, which keeps a 700-bit base from growing to an unmanageable
    // size.
    if (sop == "**") b = std::to_string(rng() % 30);
    // Counts run from -100 to 199; a negative count shifts the other way.
    if (sop == "<<" || sop == ">>") b = std::to_string((int)(rng() % 300) - 100);
    // Division by zero would raise instead of giving a value to compare, so a zero divisor is
    // replaced.
    if ((sop == "/" || sop == "%" || sop == "divmod" || sop == "remainder") && b == "0") b = "7";
    // Gives bases 2 to 36, the range that digits and letters can write.
    int base = 2 + (int)(rng() % 35);
    lines.push_back(std::string(op) + " " + a + " " + b + " " + std::to_string(base));
    zt_value x = num(a.c_str()), y = num(b.c_str());
    zt_value r = zt_funcall(x, zt_intern(op), 1, y);
    // The text must match Python's output line for line: the result, a space, then a number in the
    // random base. divmod returns a pair, which has no single value to print, so the base part
    // uses the receiver instead, as the script does with a.
    std::string text;
    if (zt_type(r) == T_ARRAY)
      text = dec(zt_array_ptr(r)[0]) + " " + dec(zt_array_ptr(r)[1]);
    else
      text = dec(r);
    // every result also printed in a random base
    text += " " + to_string(zt_funcall(r == ZT_VALUE_NIL || zt_type(r) == T_ARRAY ? x : r,
                                       zt_intern("to_s"), 1, ZT_INT2FIX(base)));
    got.push_back(text);
  }
  // Python refuses negative shift counts, so sh turns them round. Its // and % floor, as is
  // expected of "/" and "%" here, but remainder takes the sign of the dividend: for -7 and 3, %
  // gives 2 and remainder gives -1. The digit limit is lifted because large powers can pass
  // Python's default for int to text.
  const char *program = R"PY(
import sys, math
sys.set_int_max_str_digits(0)
D = '0123456789abcdefghijklmnopqrstuvwxyz'
def tob(n, b):
    if n == 0: return '0'
    s, m = '', abs(n)
    while m: s, m = D[m % b] + s, m // b
    return ('-' if n < 0 else '') + s
for line in sys.stdin:
    op, a, b, base = line.split(); a, b, base = int(a), int(b), int(base)
    sh = lambda x, n: x << n if n >= 0 else x >> -n
    f = {'+': lambda: a + b, '-': lambda: a - b, '*': lambda: a * b, '/': lambda: a // b,
         '%': lambda: a % b, 'divmod': lambda: divmod(a, b), '**': lambda: a ** b,
         '<<': lambda: sh(a, b), '>>': lambda: sh(a, -b), '&': lambda: a & b,
         '|': lambda: a | b, '^': lambda: a ^ b, 'gcd': lambda: math.gcd(a, b),
         'remainder': lambda: (abs(a) % abs(b)) * (-1 if a < 0 else 1),
         '<=>': lambda: (a > b) - (a < b)}[op]
    r = f()
    if isinstance(r, tuple): print(r[0], r[1], tob(a, base))
    else: print(r, tob(r, base))
)PY";
  std::vector<std::string> want = python(program, lines);
  if (want.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  // Results are matched by position, so a missing line would shift every later comparison.
  ASSERT_EQ(want.size(), got.size());
  int bad = 0;
  // Stops after ten mismatches to keep a broad failure readable.
  for (size_t i = 0; i < got.size() && bad < 10; ++i)
    if (got[i] != want[i]) {
      ++bad;
      ADD_FAILURE() << lines[i] << "\n  zolt:   " << got[i] << "\n  python: " << want[i];
    }
}

TEST(Oracle, FloatPrintingAgainstPythonRepr) {
  std::mt19937_64 rng(7);
  // The hand-picked values include both ends of the plain layout: 1e15 and 1e-4 print without an
  // exponent, while 1e16 prints as 1.0e+16 and 1e-5 as 1.0e-05. Signed zeros, the infinities, NaN
  // and the smallest and largest doubles are here too.
  std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 1e20, 1e-5, 1e16, 1e15, 9007199254740993.0,
                                1e-4, 123456789.125, 5e-324, 2.2250738585072014e-308,
                                1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, std::nan(""),
                                100.0, 2.5, 1.0 / 3, 4.35, 0.3};
  for (int i = 0; i < 3000; ++i) {
    uint64_t b = rng();
    double d;
    // Reuses 64 random bits as a double, which spreads the samples over the whole exponent range
    // and can also hit subnormals and NaN.
    memcpy(&d, &b, sizeof d);
    values.push_back(d);
  }
  // Shifting by 11 leaves 53 bits, which a double holds exactly. The exponents from -60 to 59 add
  // values of everyday size, which are rare among raw bit patterns.
  for (int i = 0; i < 500; ++i) values.push_back(std::ldexp((double)(rng() >> 11), (int)(rng() % 120) - 60));
  std::vector<std::string> lines, got;
  for (double d : values) {
    char buf[40];
    // Hex notation carries the double to Python exactly, so a decimal rounding slip on the way
    // cannot hide or cause a mismatch.
    snprintf(buf, sizeof buf, "%a", d);
    lines.push_back(buf);
    got.push_back(to_string(zt_funcall(zt_float_new(d), zt_intern("to_s"), 0)));
  }
  // Python's repr gives the shortest digits; this turns them into the language's layout.
  const char *program = R"PY(
import sys, math
for line in sys.stdin:
    t = line.strip()
    d = float('nan') if 'nan' in t else float.fromhex(t)
    if math.isnan(d): print('NaN'); continue
    if math.isinf(d): print('Infinity' if d > 0 else '-Infinity'); continue
    sign = '-' if math.copysign(1, d) < 0 else ''
    if d == 0: print(sign + '0.0'); continue
    r = repr(abs(d))
    mant, ex = (r.split('e') + ['0'])[:2]
    ip, fp = (mant.split('.') + [''])[:2]
    allds = ip + fp
    stripped = allds.lstrip('0')
    decpt = len(ip) + int(ex) - (len(allds) - len(stripped))
    ds = stripped.rstrip('0') or '0'
    if 0 < decpt <= 16:
        out = ds + '0' * (decpt - len(ds)) + '.0' if len(ds) <= decpt else ds[:decpt] + '.' + ds[decpt:]
    elif -4 < decpt <= 0:
        out = '0.' + '0' * -decpt + ds
    else:
        out = ds[0] + '.' + (ds[1:] or '0') + 'e%+03d' % (decpt - 1)
    print(sign + out)
)PY";
  std::vector<std::string> want = python(program, lines);
  if (want.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  ASSERT_EQ(want.size(), got.size());
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 10; ++i)
    if (got[i] != want[i]) {
      ++bad;
      ADD_FAILURE() << lines[i] << "\n  zolt:   " << got[i] << "\n  python: " << want[i];
    }
}

// Float#round: to places, the shortest decimal of the float rounded half away from zero
// (Python's Decimal with ROUND_HALF_UP over repr); to tens and beyond, the exact value.
TEST(Oracle, FloatRoundingAgainstPythonDecimal) {
  std::mt19937_64 rng(99);
  std::vector<std::string> lines, got;
  // Mostly halfway cases. 1.005 is stored slightly below its decimal text, yet rounding to two
  // places must give 1.01, because the shortest decimal is what gets rounded.
  std::vector<double> values = {2.5, -2.5, 0.125, 1.005, 5.015, 0.5, 1.5, -0.5, 2.675, 1e-10, 123.456};
  for (int i = 0; i < 1500; ++i)
    values.push_back(std::ldexp((double)(rng() >> 11), (int)(rng() % 70) - 60) * (rng() % 2 ? 1 : -1));
  for (double d : values) {
    // Places run from -3 to 18, so both the decimal and the whole-number paths are used.
    int nd = (int)(rng() % 22) - 3;
    char buf[40];
    snprintf(buf, sizeof buf, "%a", d);
    lines.push_back(std::string(buf) + " " + std::to_string(nd));
    zt_value r = zt_funcall(zt_float_new(d), zt_intern("round"), 1, ZT_INT2FIX(nd));
    // The result type depends on the places: a float is sent as hex text, and an integer, as for
    // zero or negative places, as decimal. The script splits its output on the same condition.
    if (zt_type(r) == T_FLOAT) {
      char out[40];
      snprintf(out, sizeof out, "%a", zt_float_value(r));
      got.push_back(out);
    } else {
      got.push_back(dec(r));
    }
  }
  // From one place up the script rounds the repr text, otherwise the exact binary value. The
  // precision of 2000 leaves quantize enough digits for long expansions. A negative value that
  // rounds to zero keeps its sign and is printed the way C's %a writes it.
  const char *program = R"PY(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 2000
for line in sys.stdin:
    h, nd = line.split(); nd = int(nd)
    f = float.fromhex(h)
    x = Decimal(repr(f)) if nd >= 1 else Decimal(f)
    q = x.quantize(Decimal(1).scaleb(-nd), rounding=ROUND_HALF_UP)
    if nd > 0:
        v = float(q)
        if v == 0 and x < 0: v = -0.0
        print(v.hex() if v != 0 else ('-0x0p+0' if str(v).startswith('-') else '0x0p+0'))
    else:
        print(int(q))
)PY";
  std::vector<std::string> want = python(program, lines);
  if (want.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  ASSERT_EQ(want.size(), got.size());
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 10; ++i) {
    bool same = got[i] == want[i];
    // The two sides may spell one double differently, such as 0x1.8p+1 and 0x1.8000000000000p+1,
    // so hex texts are parsed and compared as numbers. Both must contain a 'p', so an integer
    // answer where a float is due still fails.
    if (!same && got[i].find('p') != std::string::npos && want[i].find('p') != std::string::npos)
      same = std::strtod(got[i].c_str(), nullptr) == std::strtod(want[i].c_str(), nullptr);
    if (!same) {
      ++bad;
      ADD_FAILURE() << lines[i] << "\n  zolt:   " << got[i] << "\n  python: " << want[i];
    }
  }
}

}  // namespace
