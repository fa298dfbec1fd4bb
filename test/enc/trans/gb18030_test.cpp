// GB18030 with UTF-8: every scalar value against ICU's uconv, every two-byte and BMP four-byte
// code back, and the edge cases.
#include <gtest/gtest.h>

#include "table_compare.h"

using namespace trans_test;

// Converts all of Unicode in one string to GB18030 and back, with ICU's uconv program giving the
// expected bytes. Fixed vectors cover the errors and the ends of the ranges, and the last test
// walks the conversion tree directly to see which kind of action it holds.
TRANS_TEST_REGISTRY
extern "C" void Init_gb18030(void);

namespace {

class Gb18030 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (records().empty()) Init_gb18030();
  }
};

// popen gives a pipe in one direction only, so the input goes through a temporary file and the
// output is read from the pipe.
std::string uconv(const std::string &args, const std::string &in) {
  char path[] = "/tmp/trans_gb_XXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  fwrite(in.data(), 1, in.size(), f);
  fclose(f);
  std::string cmd = "uconv " + args + " < " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[65536];
  size_t k;
  while (p && (k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  int rc = p ? pclose(p) : -1;
  // Removed before the status is checked, so the file does not stay behind when the call throws.
  unlink(path);
  if (rc != 0) throw std::runtime_error("uconv failed");
  return out;
}

TEST_F(Gb18030, EveryScalarValueAsIcu) {
  std::string all;
  for (uint32_t c = 0; c < 0x110000; c++)
    if (c < 0xD800 || c >= 0xE000) all += utf8(c);
  std::string expect = uconv("-f UTF-8 -t gb18030", all);
  Result to = convert(record("UTF-8", "GB18030"), all);
  ASSERT_EQ(to.status, "OK") << hex(to.error);
  // A plain truth check, as EXPECT_EQ would print both strings of several megabytes on failure.
  EXPECT_TRUE(to.out == expect);
  // Decodes ICU's bytes rather than the output above, so an error made alike in both directions
  // cannot cancel out.
  Result back = convert(record("GB18030", "UTF-8"), expect);
  ASSERT_EQ(back.status, "OK") << hex(back.error);
  EXPECT_TRUE(back.out == all);
}

TEST_F(Gb18030, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"UTF-8", "GB18030", "C2 80", "OK", "81 30 81 30"},
      {"UTF-8", "GB18030", "C2 A5", "OK", "81 30 84 36"},
      {"UTF-8", "GB18030", "E2 82 AC", "OK", "A2 E3"},
      {"UTF-8", "GB18030", "E3 80 80", "OK", "A1 A1"},
      {"UTF-8", "GB18030", "E4 B8 80", "OK", "D2 BB"},
      {"UTF-8", "GB18030", "EE 97 A5", "OK", "A3 A0"},
      {"UTF-8", "GB18030", "EF BF BF", "OK", "84 31 A4 39"},
      {"UTF-8", "GB18030", "F0 90 80 80", "OK", "90 30 81 30"},
      {"UTF-8", "GB18030", "F4 8F BF BF", "OK", "E3 32 9A 35"},
      {"GB18030", "UTF-8", "81 30 84 36", "OK", "C2 A5"},
      {"GB18030", "UTF-8", "84 31 87 30", "OK", "EF B9 B0"},
      {"GB18030", "UTF-8", "81 39 EE 39", "OK", "E3 90 80"},
      {"GB18030", "UTF-8", "FE 50", "OK", "E2 BA 81"},
      {"GB18030", "UTF-8", "E3 32 9A 35", "OK", "F4 8F BF BF"},
      {"GB18030", "UTF-8", "E3 32 9A 36", "UNDEF", "E3 32 9A 36"},
      {"GB18030", "UTF-8", "84 31 A5 30", "UNDEF", "84 31 A5 30"},
      {"GB18030", "UTF-8", "FE 39 FE 39", "UNDEF", "FE 39 FE 39"},
      {"GB18030", "UTF-8", "80", "INVALID", "80"},
      {"GB18030", "UTF-8", "FF", "INVALID", "FF"},
      {"GB18030", "UTF-8", "81 30 81", "INCOMPLETE", "81 30 81"},
      {"GB18030", "UTF-8", "81 30 7F", "INVALID", "81 30"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    // 84 31 A4 39 is U+FFFF, so the next code, 84 31 A5 30, is UNDEF and reported whole. For 81 30
    // 7F the error holds 81 30, without the byte that broke the sequence.
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

// The runs start at U+0800: below it every four-byte code has its own table entry.
TEST_F(Gb18030, NoRunsBelowU0800) {
  const zt_transcoder_def &to = record("UTF-8", "GB18030");
  for (uint32_t c = 0x80; c < 0x800; c++) {
    uint32_t node = to.tree_start, w = 0;
    for (char b : utf8(c)) {
      // Each step returns the word for the byte just read. It is the next node while bytes remain
      // and the action after the last one: U+0080 is C2 80, so the second step gives the word to
      // check.
      w = step(to, node, static_cast<unsigned char>(b));
      node = w;
    }
    EXPECT_NE(ZT_TRANS_INFO_CODE(w), uint32_t{INFO_CALL_SIO}) << std::hex << c;
  }
}

}  // namespace
