// Time and Marshal through the C API: construction, intervals and their errors, and the
// dump/load pair.
#include <gtest/gtest.h>

#include <string>

#include "zolt/zolt.h"
#include "zolt_test.h"

using namespace zolt::test;

namespace {

// The name is interned on every call and the argument count is 0, so this helper only suits
// methods that take no arguments.
zt_value call(zt_value recv, const char *name) { return zt_funcall(recv, zt_intern(name), 0); }

TEST(TimeApi, Construction) {
  zt_value t = zt_time_new(981173106, 250000);
  EXPECT_EQ(981173106, zt_num2long(call(t, "to_i")));
  EXPECT_EQ(250000, zt_num2long(call(t, "usec")));
  EXPECT_EQ(zt_cTime, zt_obj_class(t));

  zt_value n = zt_time_nano_new(10, 1500000001);  // nanoseconds carry into seconds
  // 1500000001 ns is one whole second plus 500000001 ns, so 10 becomes 11 and the rest stays in
  // nsec.
  EXPECT_EQ(11, zt_num2long(call(n, "to_i")));
  EXPECT_EQ(500000001, zt_num2long(call(n, "nsec")));

  // 7/2 is 3.5 seconds after the epoch, shown at an offset of 9 * 3600 = 32400 seconds. to_s drops
  // the half second, while subsec keeps it as an exact rational.
  zt_value r = zt_time_num_new(zt_rational_new(ZT_INT2FIX(7), ZT_INT2FIX(2)), zt_str_new_cstr("+09:00"));
  EXPECT_EQ(32400, zt_num2long(call(r, "utc_offset")));
  EXPECT_EQ("1970-01-01 09:00:03 +0900", to_string(call(r, "to_s")));
  zt_value sub = call(r, "subsec");
  EXPECT_EQ("(1/2)", to_string(zt_inspect(sub)));
}

TEST(TimeApi, IntervalsAndTimevals) {
  struct timeval tv = zt_time_interval(ZT_INT2FIX(3));
  EXPECT_EQ(3, tv.tv_sec);
  EXPECT_EQ(0, tv.tv_usec);
  tv = zt_time_interval(zt_float_new(1.25));
  EXPECT_EQ(1, tv.tv_sec);
  EXPECT_EQ(250000, tv.tv_usec);
  // A third of a second is 333333.33 microseconds; the fraction is cut off.
  tv = zt_time_interval(zt_rational_new(ZT_INT2FIX(1), ZT_INT2FIX(3)));
  EXPECT_EQ(0, tv.tv_sec);
  EXPECT_EQ(333333, tv.tv_usec);

  struct Bad {
    zt_value v;
    zt_value klass;
    const char *msg;
  };
  // -0.5 would truncate to zero seconds, so the sign has to be judged on the value before it is
  // split. A numeric string is refused, not parsed.
  const Bad bad[] = {
      {ZT_INT2FIX(-1), zt_eArgError, "time interval must be positive"},
      {zt_float_new(-0.5), zt_eArgError, "time interval must be positive"},
      {ZT_VALUE_NIL, zt_eTypeError, "can't convert nil into time interval"},
      {zt_str_new_cstr("1"), zt_eTypeError, "can't convert String into time interval"},
  };
  for (const Bad &b : bad) {
    Outcome o = protect([&] { zt_time_interval(b.v); });
    // Stops here if nothing was raised, since the checks below read the error object.
    ASSERT_TRUE(o.raised()) << b.msg;
    EXPECT_TRUE(kind_of(o.error, b.klass)) << class_name(o.error);
    EXPECT_EQ(b.msg, message(o.error));
  }

  // a Time, or any number (negatives allowed, floored)
  zt_value t = zt_time_nano_new(5, 123456789);
  struct timeval a = zt_time_timeval(t);
  EXPECT_EQ(5, a.tv_sec);
  // 123456789 ns is cut to 123456 us; rounding would have given 123457.
  EXPECT_EQ(123456, a.tv_usec);
  struct timespec s = zt_time_timespec(t);
  EXPECT_EQ(5, s.tv_sec);
  EXPECT_EQ(123456789, s.tv_nsec);
  // Flooring keeps the nanoseconds non-negative: -1.5 is -2 seconds plus 500000000 ns.
  s = zt_time_timespec(zt_float_new(-1.5));
  EXPECT_EQ(-2, s.tv_sec);
  EXPECT_EQ(500000000, s.tv_nsec);
  Outcome o = protect([&] { zt_time_timeval(ZT_VALUE_NIL); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("can't convert nil into time", message(o.error));
}

TEST(MarshalApi, DumpAndLoad) {
  zt_value ary = zt_ary_new_from_args(3, ZT_INT2FIX(1), zt_str_new("ab", 2), ZT_ID_TO_SYM(zt_intern("k")));
  zt_value d = zt_marshal_dump(ary, ZT_VALUE_NIL);
  // After the two version bytes, small counts and integers are stored plus 5: \x08 is 3 elements,
  // \x06 is the integer 1, \x07 is the 2 bytes of "ab". The literal is split after \x07 because a
  // and b are hex digits and would join the escape.
  EXPECT_EQ(std::string("\x04\x08[\x08i\x06\"\x07" "ab:\x06k", 13), to_string(d));
  zt_value back = zt_marshal_load(d);
  EXPECT_EQ(ZT_VALUE_TRUE, zt_equal(ary, back));

  // The data ends right after the array tag, before its element count.
  Outcome o = protect([&] { zt_marshal_load(zt_str_new("\x04\x08[", 3)); });
  ASSERT_TRUE(o.raised());
  EXPECT_TRUE(kind_of(o.error, zt_eArgError));
  EXPECT_EQ("marshal data too short", message(o.error));
  o = protect([&] { zt_marshal_dump(ZT_INT2FIX(1), ZT_INT2FIX(2)); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("instance of IO needed", message(o.error));
}

}  // namespace
