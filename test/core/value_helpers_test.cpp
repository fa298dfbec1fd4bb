// The inline helpers of zolt/value.h and zolt/encoding.h, against the core they call.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "zolt/zolt.h"
#include "zolt_test.h"

using namespace zolt::test;

namespace {

// First integer too large for a fixnum: the tag takes one bit of the word, which leaves 63 signed
// bits, -2^62 to 2^62 - 1.
constexpr int64_t kTwo62 = int64_t{1} << 62;
constexpr int64_t kTwo31 = int64_t{1} << 31;
// The word reserved for +0.0. The float tests below check that no other double claims it.
constexpr zt_value kPlusZeroWord = 0x8000000000000002ULL;

// ---- integers ----

TEST(LongToNum, FixnumBoundsAndBigIntegers) {
  struct Case {
    int64_t n;
    bool fixnum;
  };
  constexpr Case cases[] = {
      {0, true},
      {1, true},
      {-1, true},
      {kTwo62 - 1, true},
      {-kTwo62, true},
      {kTwo62, false},
      {-kTwo62 - 1, false},
      {std::numeric_limits<int64_t>::max(), false},
      {std::numeric_limits<int64_t>::min(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    zt_value v = zt_long2num_inline(c.n);
    if (c.fixnum) {
      // The word is n shifted left by one with bit 0 set: 1 gives 3, and -1 gives all ones. The
      // cast makes the shift work on unsigned bits for negative n.
      EXPECT_EQ(v, (static_cast<uint64_t>(c.n) << 1) | 1);
      EXPECT_EQ(zt_type(v), 21);
    } else {
      EXPECT_EQ(zt_type(v), T_BIGNUM);
      EXPECT_EQ(zt_num2long(v), c.n);
      // The decimal text checks the stored digits without relying on the conversion back to
      // int64_t.
      EXPECT_EQ(to_string(zt_big2str(v, 10)), std::to_string(c.n));
    }
    EXPECT_EQ(zt_num2long_inline(v), c.n);
    EXPECT_EQ(zt_num2ll_inline(v), c.n);
  }
}

TEST(ULongToNum, FixnumBoundsAndBigIntegers) {
  struct Case {
    uint64_t n;
    bool fixnum;
  };
  // The last two values do not fit in int64_t. Boxed through a signed type they would turn
  // negative, which the decimal comparison below would show.
  constexpr Case cases[] = {
      {0, true},
      {uint64_t{1} << 61, true},
      {(uint64_t{1} << 62) - 1, true},
      {uint64_t{1} << 62, false},
      {uint64_t{1} << 63, false},
      {std::numeric_limits<uint64_t>::max(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    zt_value v = zt_ulong2num_inline(c.n);
    EXPECT_EQ(ZT_FIXNUM_P(v) != 0, c.fixnum);
    if (!c.fixnum) {
      EXPECT_EQ(zt_type(v), T_BIGNUM);
      EXPECT_EQ(to_string(zt_big2str(v, 10)), std::to_string(c.n));
    }
    EXPECT_EQ(zt_num2ulong_inline(v), c.n);
  }
}

TEST(NumToULong, NegativeFixnumIsTwosComplement) {
  // A negative fixnum does not raise here but wraps modulo 2^64, so -1 reads as 2^64 - 1.
  EXPECT_EQ(zt_num2ulong_inline(ZT_INT2FIX(-1)), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(zt_num2ulong_inline(ZT_INT2FIX(-2)), std::numeric_limits<uint64_t>::max() - 1);
}

// Narrowing conversions: each either gives the value or raises RangeError.
TEST(Narrowing, InRangeOrRangeError) {
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas below must stay free of captures to convert to it.
    int64_t (*convert)(int64_t);
    int64_t n;
    bool ok;
  };
  auto long2int = [](int64_t n) -> int64_t { return zt_long2int_inline(n); };
  // Boxes n first, so the helper sees a real value word. With 2^62 that word is a big integer,
  // which must end in the same RangeError as a fixnum that is out of range.
  auto num2int = [](int64_t n) -> int64_t { return zt_num2int_inline(zt_long2num_inline(n)); };
  auto num2short = [](int64_t n) -> int64_t {
    return zt_num2short_inline(zt_long2num_inline(n));
  };
  const Case cases[] = {
      {"long2int", long2int, kTwo31 - 1, true},
      {"long2int", long2int, -kTwo31, true},
      {"long2int", long2int, kTwo31, false},
      {"long2int", long2int, -kTwo31 - 1, false},
      {"long2int", long2int, std::numeric_limits<int64_t>::max(), false},
      {"num2int", num2int, kTwo31 - 1, true},
      {"num2int", num2int, -kTwo31, true},
      {"num2int", num2int, kTwo31, false},
      {"num2int", num2int, kTwo62, false},
      {"num2short", num2short, 32767, true},
      {"num2short", num2short, -32768, true},
      {"num2short", num2short, 32768, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.n));
    int64_t got = 0;
    // A raise leaves the lambda before the assignment, so got is only meaningful when nothing was
    // raised.
    Outcome out = protect([&] { got = c.convert(c.n); });
    if (c.ok) {
      EXPECT_FALSE(out.raised());
      EXPECT_EQ(got, c.n);
    } else {
      ASSERT_TRUE(out.raised());
      EXPECT_EQ(class_name(out.error), "RangeError");
    }
  }
}

// ---- floats ----

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// Which doubles live in the word itself, by magnitude rather than by bit pattern:
// +0.0, and magnitudes in [2^-255, 2^257) (binary exponents -255 to 256) except +2^-255,
// whose word would be +0.0's.
bool expect_immediate(double d) {
  // Zero has to be settled first, as its magnitude is below the range tested last. Only +0.0 has a
  // reserved word; -0.0 goes to the heap.
  if (d == 0.0) return !std::signbit(d);
  if (!std::isfinite(d)) return false;
  double m = std::fabs(d);
  // Compares d and not m: -2^-255 differs in the sign bit, does not collide with +0.0's word and
  // stays immediate.
  if (d == std::ldexp(1.0, -255)) return false;
  return m >= std::ldexp(1.0, -255) && m < std::ldexp(1.0, 257);
}

// Compares bit patterns, because == would fail for NaN and would accept 0.0 in place of -0.0. Type
// and class must come out the same whether the double is immediate or boxed.
void check_float_round_trip(double d) {
  zt_value v = zt_float_new(d);
  EXPECT_EQ(ZT_FLONUM_P(v) != 0, expect_immediate(d));
  EXPECT_EQ(zt_type(v), T_FLOAT);
  EXPECT_EQ(zt_class_of(v), zt_cFloat);
  EXPECT_EQ(bits(zt_float_value(v)), bits(d));
}

TEST(FloatBoxing, RoundTripsOfEdgeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // The nextafter values sit one step to either side of each limit, so a bound that is off by a
  // single bit shows up.
  const double cases[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      2.0,
      0.1,
      -3.5e100,
      std::ldexp(1.0, -255),
      -std::ldexp(1.0, -255),
      std::nextafter(std::ldexp(1.0, -255), 1.0),
      std::nextafter(std::ldexp(1.0, -255), 0.0),
      std::ldexp(1.0, 256),
      std::ldexp(1.5, 256),
      std::ldexp(1.0, 257),
      -std::ldexp(1.0, 257),
      std::nextafter(std::ldexp(1.0, 257), 0.0),
      -std::nextafter(std::ldexp(1.0, 257), 0.0),
      inf,
      -inf,
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(),
      1e-300,
  };
  for (double d : cases) {
    // std::to_string prints six decimals, so the tiny values would all read as zero; the bits tell
    // them apart.
    SCOPED_TRACE(std::to_string(d) + " bits " + std::to_string(bits(d)));
    check_float_round_trip(d);
  }
}

TEST(FloatBoxing, FixedWords) {
  EXPECT_EQ(zt_float_new(0.0), kPlusZeroWord);
  EXPECT_EQ(bits(zt_float_value(kPlusZeroWord)), bits(0.0));
  // 2.0 has the bits 0x4000000000000000; rotated left by three, that is 0x2.
  EXPECT_EQ(zt_float_new(2.0), zt_value{0x2});
  EXPECT_EQ(zt_float_value(0x2), 2.0);
  // 2^-255 would rotate onto +0.0's word; it must be boxed instead.
  zt_value tiny = zt_float_new(std::ldexp(1.0, -255));
  EXPECT_NE(tiny, kPlusZeroWord);
  EXPECT_FALSE(ZT_SPECIAL_CONST_P(tiny));
}

TEST(FloatBoxing, RandomPatternsInTheImmediateRange) {
  // The fixed seed makes a failing pattern come back on the next run.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 200000; ++i) {
    // With bits 62-60 at 3 the biased exponent is 0x300 to 0x3FF, that is -255 to 0; at 4 it is
    // 0x400 to 0x4FF, that is 1 to 256. Together they cover the whole immediate range, and i & 1
    // alternates between them.
    uint64_t b = rng();
    // force exponent bits 62-60 to 3 or 4 (the immediate range), keep sign and the rest random
    b = (b & ~(uint64_t{7} << 60)) | (static_cast<uint64_t>(3 + (i & 1)) << 60);
    // This pattern is +2^-255, the one double in the range that is boxed. The same bits with the
    // sign set are still tested.
    if (b == 0x3000000000000000ULL) continue;
    double d = std::bit_cast<double>(b);
    zt_value v = zt_float_new(d);
    // ASSERT ends the test at the first bad pattern instead of reporting up to 200000 of them.
    ASSERT_TRUE(ZT_FLONUM_P(v)) << std::hex << b;
    ASSERT_EQ(bits(zt_float_value(v)), b) << std::hex << b;
  }
}

// ---- classification ----

TEST(Classification, TypeClassAndSpecialInOrder) {
  struct Case {
    const char *what;
    // A function, so each value is made just before it is checked.
    zt_value (*make)();
    int type;                 // the fixed type numbers
    const zt_value *klass;    // class global, or nullptr: the object's own class word
    bool special;
  };
  const Case cases[] = {
      {"fixnum", [] { return ZT_INT2FIX(42); }, 21, &zt_cFixnum, true},
      {"negative fixnum", [] { return ZT_INT2FIX(-7); }, 21, &zt_cFixnum, true},
      {"immediate float", [] { return zt_float_new(1.5); }, 4, &zt_cFloat, true},
      {"+0.0", [] { return zt_float_new(0.0); }, 4, &zt_cFloat, true},
      {"true", [] { return ZT_VALUE_TRUE; }, 18, &zt_cTrueClass, true},
      {"symbol", [] { return ZT_ID_TO_SYM(zt_intern("helpers")); }, 20, &zt_cSymbol, true},
      {"undef", [] { return ZT_VALUE_UNDEF; }, 27, nullptr, true},
      {"nil", [] { return ZT_VALUE_NIL; }, 17, &zt_cNilClass, true},
      {"false", [] { return ZT_VALUE_FALSE; }, 19, &zt_cFalseClass, true},
      {"heap float", [] { return zt_float_new(-0.0); }, 4, &zt_cFloat, false},
      {"string", [] { return zt_str_new_cstr("s"); }, 5, &zt_cString, false},
      {"array", [] { return zt_ary_new(); }, 7, &zt_cArray, false},
      {"hash", [] { return zt_hash_new(); }, 8, &zt_cHash, false},
      {"big integer", [] { return zt_long2num_inline(kTwo62); }, 10, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zt_value v = c.make();
    EXPECT_EQ(zt_type(v), c.type);
    // The function answers with a true or false value word, not a C int, so both sides are
    // compared as words.
    EXPECT_EQ(zt_special_const_p(v), c.special ? ZT_VALUE_TRUE : ZT_VALUE_FALSE);
    // Needed before the next line: undef has a null klass, and its word is no pointer to a header
    // that could be read.
    if (c.type == T_UNDEF) continue;  // undef has no class
    zt_value expected = c.klass ? *c.klass : ZT_HEADER(v)->cls;
    EXPECT_EQ(zt_class_of(v), expected);
    EXPECT_NE(expected, ZT_VALUE_FALSE);  // the class global is set
  }
}

TEST(Classification, GuardedPointerIsTheSameAddress) {
  zt_value local = zt_str_new_cstr("kept");
  EXPECT_EQ(zt_gc_guarded_ptr(&local), &local);
}

// ---- frozen and trusted checks ----

struct GuardCase {
  const char *what;
  zt_value (*make)();
  // Being immediate does not decide this: integers and immediate floats raise, while symbols,
  // true, false and nil pass.
  bool frozen;  // the frozen check raises
};

// The table is built during static initialisation, so it holds functions and not values; the
// objects come into being only when the test calls make.
const GuardCase kFrozenCases[] = {
    {"fixnum", [] { return ZT_INT2FIX(1); }, true},
    {"zero", [] { return ZT_INT2FIX(0); }, true},
    {"immediate float", [] { return zt_float_new(2.5); }, true},
    {"symbol", [] { return ZT_ID_TO_SYM(zt_intern("frozen_check")); }, false},
    {"true", [] { return ZT_VALUE_TRUE; }, false},
    {"false", [] { return ZT_VALUE_FALSE; }, false},
    {"nil", [] { return ZT_VALUE_NIL; }, false},
    {"string", [] { return zt_str_new_cstr("mutable"); }, false},
    {"frozen string", [] { return zt_obj_freeze(zt_str_new_cstr("fixed")); }, true},
    {"array", [] { return zt_ary_new(); }, false},
    {"frozen array", [] { return zt_obj_freeze(zt_ary_new()); }, true},
};

TEST(FrozenCheck, RaisesOnlyForFrozenValues) {
  for (const GuardCase &c : kFrozenCases) {
    SCOPED_TRACE(c.what);
    zt_value v = c.make();
    Outcome out = protect([&] { zt_check_frozen_inline(v); });
    // The expected outcome must hold before the error is read below; rows that should not raise
    // end at the continue.
    ASSERT_EQ(out.raised(), c.frozen);
    if (!c.frozen) continue;
    EXPECT_TRUE(kind_of(out.error, zt_eRuntimeError)) << class_name(out.error);
    EXPECT_EQ(message(out.error), std::string("can't modify frozen ") + zt_obj_classname(v));
  }
}

TEST(FrozenCheck, HeapObjectFollowsItsFlag) {
  zt_value s = zt_str_new_cstr("flag");
  EXPECT_FALSE(protect([&] { zt_check_frozen_inline(s); }).raised());
  // Sets the bit straight in the header, without zt_obj_freeze, to show that the check depends on
  // this flag alone. The same string passed just before.
  ZT_HEADER(s)->flags |= ZT_FLAG_FROZEN;
  Outcome out = protect([&] { zt_check_frozen_inline(s); });
  ASSERT_TRUE(out.raised());
  EXPECT_EQ(message(out.error), "can't modify frozen String");
}

struct TrustCase {
  const char *what;
  zt_value (*make)();
  // Whether make returns an object carrying ZT_FLAG_UNTRUSTED. Both trust tests take their
  // expectation from it.
  bool untrusted_flag;
};

const TrustCase kTrustCases[] = {
    {"untrusted string", [] { return zt_obj_untrust(zt_str_new_cstr("u")); }, true},
    {"untrusted array", [] { return zt_obj_untrust(zt_ary_new()); }, true},
    {"plain string", [] { return zt_str_new_cstr("t"); }, false},
    {"nil", [] { return ZT_VALUE_NIL; }, false},
    {"fixnum", [] { return ZT_INT2FIX(3); }, false},
    {"symbol", [] { return ZT_ID_TO_SYM(zt_intern("trust_check")); }, false},
    {"true", [] { return ZT_VALUE_TRUE; }, false},
};

// At the everyday safe level the core's untrusted check lets every value through.
TEST(TrustedCheck, SilentAtSafeLevelZero) {
  // The expectations below hold only at level 0, so the test stops at once if the level is
  // different.
  ASSERT_EQ(zt_safe_level(), 0);
  for (const TrustCase &c : kTrustCases) {
    SCOPED_TRACE(c.what);
    zt_value v = c.make();
    // Immediates have no header flags, and the flag test must give 0 for them too.
    EXPECT_EQ(ZT_FL_TEST(v, ZT_FLAG_UNTRUSTED) != 0, c.untrusted_flag);
    EXPECT_FALSE(protect([&] { zt_check_trusted_inline(v); }).raised());
  }
}

// At safe level 4 the core refuses: the helper must consult it for everything except an
// object flagged untrusted. Runs in a child process, since the level cannot be lowered again.
TEST(TrustedCheck, ConsultsTheCoreUnlessFlaggedUntrusted) {
  // In this style the child starts the test binary afresh instead of carrying on from a bare fork,
  // so it does not inherit the state of other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child would not reach the parent's results, so the body counts
  // mismatches itself and reports through its exit code.
  auto body = [] {
    zt_set_safe_level(4);
    int wrong = 0;
    for (const TrustCase &c : kTrustCases) {
      // Made after the level was raised and outside protect, so every maker in the table must work
      // at level 4 without raising.
      zt_value v = c.make();
      Outcome out = protect([&] { zt_check_trusted_inline(v); });
      // The two kinds of row are opposites: a flagged object must pass, and anything else must
      // raise SecurityError. Another kind of error also counts as wrong.
      bool ok = c.untrusted_flag ? !out.raised()
                                 : out.raised() && kind_of(out.error, zt_eSecurityError);
      if (!ok) {
        std::fprintf(stderr, "wrong: %s (raised %d)\n", c.what, out.raised() ? 1 : 0);
        ++wrong;
      }
    }
    // _Exit runs no atexit handlers or static destructors and need not flush streams, so the
    // messages are flushed first.
    std::fflush(stderr);
    std::_Exit(wrong == 0 ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// ---- characters and encodings ----

TEST(NumToChar, StringsAndIntegers) {
  struct Case {
    const char *what;
    zt_value (*make)();
    int expected;
  };
  // A string gives its first byte and an integer its low 8 bits, both read as signed: \xff is -1,
  // 300 - 256 is 44 and 200 - 256 is -56. Out-of-range integers wrap here, unlike in the narrowing
  // conversions above.
  const Case cases[] = {
      {"\"A\"", [] { return zt_str_new_cstr("A"); }, 65},
      {"\"Zebra\"", [] { return zt_str_new_cstr("Zebra"); }, 90},
      {"\"\\xff\"", [] { return zt_str_new("\xff", 1); }, -1},
      {"300", [] { return ZT_INT2FIX(300); }, 44},
      {"200", [] { return ZT_INT2FIX(200); }, -56},
      {"65", [] { return ZT_INT2FIX(65); }, 65},
      {"-1", [] { return ZT_INT2FIX(-1); }, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zt_value v = c.make();
    EXPECT_EQ(zt_num2char_inline(v), c.expected);
  }
}

// Without a first byte to return, the string is handled like any other non-integer, so the caller
// gets a TypeError and not a zero character.
TEST(NumToChar, EmptyStringGoesToIntegerConversion) {
  zt_value empty = zt_str_new("", 0);
  Outcome out = protect([&] { zt_num2char_inline(empty); });
  ASSERT_TRUE(out.raised());
  EXPECT_TRUE(kind_of(out.error, zt_eTypeError)) << class_name(out.error);
}

TEST(EncodingDummy, Bit24OfTheIndexWord) {
  struct Case {
    int32_t index;
    int dummy;
  };
  // Bit 24 is 0x1000000. The rows set it alone, set it with low bits, fill all the bits below it,
  // clear everything, and set only the next bit up, so a comparison such as index >= 0x1000000
  // would fail on the last one.
  constexpr Case cases[] = {
      {0x1000000, 1}, {0x1000005, 1}, {0xffffff, 0}, {0, 0}, {0x2000000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    // Zero-initialised, so the index is the only field that differs between rows.
    zt_encoding_def enc{};
    enc.index = c.index;
    EXPECT_EQ(zt_enc_dummy_p(&enc), c.dummy);
  }
}

}  // namespace
