// ISO-2022-JP-KDDI: the ISO-2022-JP records under the KDDI names.
#include <gtest/gtest.h>

#include "walker.h"

using namespace trans_test;

TRANS_TEST_REGISTRY
extern "C" void Init_pictab_a(void);

namespace {

TEST(PictabA, Iso2022JpKddi) {
  Init_pictab_a();
  const zt_transcoder_def &dec = record("ISO-2022-JP-KDDI", "stateless-ISO-2022-JP-KDDI");
  const zt_transcoder_def &enc = record("stateless-ISO-2022-JP-KDDI", "ISO-2022-JP-KDDI");
  EXPECT_EQ(hex(convert(dec, unhex("41 1B 24 42 30 21 1B 28 42 42")).out), "41 92 B0 A1 42");
  EXPECT_EQ(hex(convert(dec, unhex("1B 24 40 30 21")).out), "90 B0 A1");
  EXPECT_EQ(convert(dec, unhex("1B 24 42 0A")).status, "INVALID");
  EXPECT_EQ(convert(dec, unhex("0E")).status, "INVALID");
  EXPECT_EQ(hex(convert(enc, unhex("41 92 B0 A1 90 B0 A1 42")).out),
            "41 1B 24 42 30 21 1B 24 40 30 21 1B 28 42 42");
  EXPECT_EQ(hex(convert(enc, unhex("92 B0 A1")).out), "1B 24 42 30 21 1B 28 42");
  EXPECT_EQ(enc.reset_state, enc.finish);
}

}  // namespace
