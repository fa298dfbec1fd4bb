// UTF-8 with UTF-16/32: every scalar value against Python's codecs, the invalid UTF-8 classes,
// and the marked forms.
#include <gtest/gtest.h>

#include "walker.h"

using namespace trans_test;

// Checks the registered Unicode records for their order and unit sizes, then converts text through
// them and compares bytes, statuses and error counts. Python supplies the expected bytes for the
// full range and the expected number of errors for malformed input, while a fixed table covers
// byte order marks, surrogates and range limits. The fixture registers the records once, and the
// tests look them up by name or, for the order check, by index.
TRANS_TEST_REGISTRY
extern "C" void Init_utf_16_32(void);

namespace {

class Utf1632 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registering twice would double the list and break the size check in the first test, hence
    // the guard.
    if (records().empty()) Init_utf_16_32();
  }
};

TEST_F(Utf1632, RegistersTwelvePairsInOrder) {
  const char *pairs[][2] = {{"UTF-16BE", "UTF-8"}, {"UTF-8", "UTF-16BE"}, {"UTF-16LE", "UTF-8"},
                            {"UTF-8", "UTF-16LE"}, {"UTF-32BE", "UTF-8"}, {"UTF-8", "UTF-32BE"},
                            {"UTF-32LE", "UTF-8"}, {"UTF-8", "UTF-32LE"}, {"UTF-16", "UTF-8"},
                            {"UTF-8", "UTF-16"},   {"UTF-32", "UTF-8"},   {"UTF-8", "UTF-32"}};
  // This must stop the test on a mismatch, because the loop below indexes records() by the same
  // positions.
  ASSERT_EQ(records().size(), std::size(pairs));
  for (size_t i = 0; i < std::size(pairs); i++) {
    EXPECT_STREQ(records()[i]->source, pairs[i][0]);
    EXPECT_STREQ(records()[i]->destination, pairs[i][1]);
    // find() == 0 tests for a prefix, so the BE, LE and marked sources share a unit size.
    // convert() relies on this size to decide where an invalid sequence ends.
    EXPECT_EQ(records()[i]->input_unit, std::string(pairs[i][0]).find("UTF-16") == 0 ? 2
                                        : std::string(pairs[i][0]).find("UTF-32") == 0 ? 4
                                                                                         : 1);
  }
}

// Every scalar value, both ways, against Python's codec of each byte order.
TEST_F(Utf1632, EveryScalarValueAsPython) {
  // The surrogate range is left out because it cannot be encoded. U+FEFF stays in, so records with
  // a fixed byte order must treat it as an ordinary character.
  const std::string all = python(
      "import sys; sys.stdout.buffer.write(\"\".join(chr(c) for c in range(0x110000) "
      "if not 0xD800 <= c < 0xE000).encode())");
  for (const char *enc : {"UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"}) {
    SCOPED_TRACE(enc);
    std::string expect = python(
        "import sys; s = sys.stdin.buffer.read() if False else \"\".join(chr(c) for c in "
        "range(0x110000) if not 0xD800 <= c < 0xE000); sys.stdout.buffer.write(s.encode(\"" +
        std::string(enc) + "\"))");
    Result to = convert(record("UTF-8", enc), all);
    ASSERT_EQ(to.status, "OK") << hex(to.error);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(to.out == expect);
    // The way back starts from Python's bytes, not from our output, so an error in one direction
    // cannot hide one in the other.
    Result from = convert(record(enc, "UTF-8"), expect);
    ASSERT_EQ(from.status, "OK") << hex(from.error);
    EXPECT_TRUE(from.out == all);
  }
}

// Malformed UTF-8 fails for every destination at the same byte, and skipping errors counts
// them as Python's replacing decoder does.
TEST_F(Utf1632, InvalidUtf8) {
  const char *cases[] = {"C0 80",    "C1 BF",       "ED A0 80",    "ED BF BF", "E0 80 80",
                         "E0 9F BF", "F0 80 80 80", "F0 8F BF BF", "F4 90 80 80",
                         "F5 80 80 80", "FE", "FF", "80", "BF", "C2 41", "E1 80 41",
                         "F1 80 80 41", "41 E3 81 82 ED 9F"};
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    std::string in = unhex(c);
    std::string h;
    for (char ch : in) {
      char b[8];
      // Without the cast, a byte such as C0 could be sign-extended and print as ffffffc0.
      snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(ch));
      h += b;
    }
    // The number of U+FFFD characters is the number of errors. ED A0 80 gives three, since A0
    // cannot follow ED and each byte then fails alone; E1 80 41 gives one, and 41 survives.
    int expect = std::stoi(python("print(b\"" + h + "\".decode(\"utf-8\", \"replace\")"
                                  ".count(\"\\ufffd\"))"));
    for (const char *enc : {"UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE", "UTF-16", "UTF-32"}) {
      // Passing true makes convert() go on after an error. The unfinished ED 9F in the last case
      // is counted as one when the input runs out.
      Result r = convert(record("UTF-8", enc), in, true);
      EXPECT_EQ(r.errors, expect) << enc;
    }
  }
}

TEST_F(Utf1632, Vectors) {
  // The marked sources need a leading mark, which is consumed; a second one is data and comes out
  // as EF BB BF. Surrogates combine as 10000 + (3D << 10) + 200 = 1F600 for D8 3D DE 00. When 00
  // 41 follows D8 00, only the first unit is reported, because the failing unit is left to be read
  // again.
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"UTF-16", "UTF-8", "FE FF 00 41", "OK", "41"},
      {"UTF-16", "UTF-8", "FF FE 41 00", "OK", "41"},
      {"UTF-16", "UTF-8", "00 41", "INVALID", "00 41"},
      {"UTF-16", "UTF-8", "FE FF D8 3D DE 00 FE FF", "OK", "F0 9F 98 80 EF BB BF"},
      {"UTF-16", "UTF-8", "FF FE 3D D8 00 DE 41 00", "OK", "F0 9F 98 80 41"},
      {"UTF-16", "UTF-8", "FE FF DC 00", "INVALID", "DC 00"},
      {"UTF-16", "UTF-8", "FE FF D8 00 00 41", "INVALID", "D8 00"},
      {"UTF-16", "UTF-8", "FE FF 00", "INCOMPLETE", "00"},
      {"UTF-32", "UTF-8", "00 00 FE FF 00 00 00 41", "OK", "41"},
      {"UTF-32", "UTF-8", "FF FE 00 00 41 00 00 00 FF FE 00 00", "OK", "41 EF BB BF"},
      {"UTF-32", "UTF-8", "00 00 00 41", "INVALID", "00 00 00 41"},
      {"UTF-32", "UTF-8", "00 00 FE FF 00 11 00 00", "INVALID", "00 11 00 00"},
      {"UTF-32", "UTF-8", "FF FE 00 00 00 D8 00 00", "INVALID", "00 D8 00 00"},
      {"UTF-8", "UTF-16", "41 42", "OK", "FE FF 00 41 00 42"},
      {"UTF-8", "UTF-32", "41", "OK", "00 00 FE FF 00 00 00 41"},
      {"UTF-8", "UTF-16", "F0 9F 98 80", "OK", "FE FF D8 3D DE 00"},
      {"UTF-16BE", "UTF-8", "D8 00 DC 00", "OK", "F0 90 80 80"},
      {"UTF-16BE", "UTF-8", "DC 00", "INVALID", "DC 00"},
      {"UTF-16LE", "UTF-8", "00 DC", "INVALID", "00 DC"},
      {"UTF-16BE", "UTF-8", "D8 00 00 41", "INVALID", "D8 00"},
      {"UTF-32BE", "UTF-8", "00 11 00 00", "INVALID", "00 11 00 00"},
      {"UTF-32BE", "UTF-8", "00 00 D8 00", "INVALID", "00 00 D8 00"},
      {"UTF-32BE", "UTF-8", "00 10 FF FF", "OK", "F4 8F BF BF"},
      {"UTF-32LE", "UTF-8", "00 D8 00 00", "INVALID", "00 D8 00 00"},
      {"UTF-32LE", "UTF-8", "00 D8 01 00", "OK", "F0 9D A0 80"},
      {"UTF-32LE", "UTF-8", "00 00 00 01", "INVALID", "00 00 00 01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    // out holds the converted text on success and the offending bytes otherwise, which exclude a
    // consumed mark: FE FF DC 00 reports DC 00.
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

}  // namespace
