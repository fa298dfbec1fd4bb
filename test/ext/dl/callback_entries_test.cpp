// Every one of the 900 dl/callback entry points, called natively: each address is cast to a
// function of 19 words (the callee reads only its own n), the recording procedure in its slot
// sees exactly its n arguments read as unsigned words, and each return type converts the
// answer as the entry points promise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zolt_test.h"

namespace {

using W = uint64_t;
template <typename R>
using Fn19 = R (*)(W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W);

// The words passed: small ones, 2^62 (a large Integer from there up) and all bits set.
constexpr W kWords[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1ULL << 62, ~0ULL, 0};

// Calling an entry point through a 19-word type is the point of this test: the sanitizer's
// function-type check is off here.
#if defined(__clang__)
#define ZOLT_NO_FUNCTION_CHECK __attribute__((no_sanitize("function")))
#else
#define ZOLT_NO_FUNCTION_CHECK
#endif

template <typename R>
ZOLT_NO_FUNCTION_CHECK R call19(zt_value addr) {
  auto f = reinterpret_cast<Fn19<R>>(zt_num2ulong_inline(addr));
  return f(kWords[0], kWords[1], kWords[2], kWords[3], kWords[4], kWords[5], kWords[6], kWords[7],
           kWords[8], kWords[9], kWords[10], kWords[11], kWords[12], kWords[13], kWords[14], kWords[15],
           kWords[16], kWords[17], kWords[18]);
}

zt_value eval(const char *code) {
  zt_value v = ZT_VALUE_NIL;
  auto out = zolt::test::protect([&] { v = zt_eval_string(code); });
  EXPECT_FALSE(out.raised()) << code;
  return v;
}

TEST(CallbackEntries, AllNineHundred) {
  eval("require 'dl'; $calls = []; $answer = 0; "
       "REC = lambda { |*a| $calls << a; $answer }");
  zt_value addrs = eval("DL::CdeclCallbackAddrs");
  zt_value procs = eval("DL::CdeclCallbackProcs");
  ASSERT_EQ(9, zt_array_length(addrs));
  zt_value expected_all = eval("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2**62, 2**64 - 1, 0]");
  for (int t = 0; t < 9; t++) {
    zt_value arow = zt_ary_entry(addrs, t);
    zt_value prow = zt_ary_entry(procs, t);
    ASSERT_EQ(100, zt_array_length(arow));
    for (int s = 0; s < 5; s++) {
      for (int n = 0; n < 20; n++) {
        int i = s * 20 + n;
        eval("$calls = []; $answer = 7");
        zt_ary_store(prow, i, eval("REC"));
        zt_value addr = zt_ary_entry(arow, i);
        double d = 0;
        long l = 0;
        auto out = zolt::test::protect([&] {
          switch (t) {
            case 0: call19<void>(addr); break;
            case 1: l = reinterpret_cast<long>(call19<void *>(addr)); break;
            case 2: l = call19<signed char>(addr); break;
            case 3: l = call19<short>(addr); break;
            case 4: l = call19<int>(addr); break;
            case 5: l = call19<long>(addr); break;
            case 6: l = call19<long long>(addr); break;
            case 7: d = call19<float>(addr); break;
            case 8: d = call19<double>(addr); break;
          }
        });
        ASSERT_FALSE(out.raised()) << t << " " << i;
        zt_value calls = eval("$calls");
        ASSERT_EQ(1, zt_array_length(calls)) << t << " " << i;
        zt_value args = zt_ary_entry(calls, 0);
        zt_value want = zt_ary_subseq(expected_all, 0, n);
        EXPECT_TRUE(ZT_TEST(zt_equal(args, want))) << "type " << t << " position " << i;
        if (t >= 1 && t <= 6) {
          EXPECT_EQ(7, l);
        }
        if (t >= 7) {
          EXPECT_EQ(7.0, d);
        }
        zt_ary_store(prow, i, ZT_VALUE_NIL);
      }
    }
  }
}

// The answers each return type converts, against ctypes' c_short, c_byte and c_float.
TEST(CallbackEntries, ResultConversions) {
  eval("require 'dl'");
  zt_value procs = eval("DL::CdeclCallbackProcs");
  zt_value addrs = eval("DL::CdeclCallbackAddrs");
  auto answer = [&](int t, const char *value) {
    std::string code = std::string("lambda { |*a| ") + value + " }";
    zt_ary_store(zt_ary_entry(procs, t), 3, eval(code.c_str()));
    return zt_ary_entry(zt_ary_entry(addrs, t), 3);
  };
  EXPECT_EQ(4, call19<short>(answer(3, "2**16 + 4")));
  EXPECT_EQ(-32768, call19<short>(answer(3, "2**15")));
  EXPECT_EQ(-56, call19<signed char>(answer(2, "200")));
  EXPECT_EQ(65, call19<signed char>(answer(2, "'A'")));
  EXPECT_EQ(0.10000000149011612, static_cast<double>(call19<float>(answer(7, "0.1"))));
  EXPECT_EQ(0.1, call19<double>(answer(8, "0.1")));
  EXPECT_EQ(1.0, call19<double>(answer(8, "1")));
  EXPECT_EQ(~0ULL, reinterpret_cast<uint64_t>(call19<void *>(answer(1, "-1"))));
  EXPECT_EQ(-1, call19<long>(answer(5, "-1")));
  EXPECT_EQ(11, call19<int>(answer(4, "a[0] + a[1] + 8")));
}

}  // namespace
