// EUC-JP <-> Shift_JIS by arithmetic: every cell against glibc (assigned cells) and the
// textbook row/cell formula (all cells), round trips, and the structure of both trees.
#include <gtest/gtest.h>

#include "walker.h"

using namespace trans_test;

// Checks the EUC-JP and Shift_JIS converters in both directions. The first test builds all 94 by
// 94 cells, converts them and compares the results with the local formula and with glibc's
// answers, then converts them back. The round-trip test starts from the Shift_JIS side instead,
// and the vectors cover malformed, truncated and unmapped input. The converters come from the
// registry that the fixture fills.
TRANS_TEST_REGISTRY
extern "C" void Init_japanese(void);

namespace {

class Japanese : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A repeated run in the same process finds the records in place and must not register them
    // again.
    if (records().empty()) Init_japanese();
  }
};

// Row j and cell k (1-94) in Shift_JIS.
std::string textbook_sjis(int j, int k) {
  // Two rows share one lead byte. Row 62 gives 9F and row 63 jumps to E0, past the single-byte
  // katakana. For row 4, cell 2 the lead is 2 + 0x80 = 82.
  int s1 = (j + 1) / 2 + (j <= 62 ? 0x80 : 0xC0);
  // Odd rows take trails 40 to 9E with 7F left out, so cell 63 gives 7E and cell 64 gives 80. Even
  // rows take 9F to FC: cell 2 gives A0.
  int s2 = j % 2 ? k + 0x3F + (k + 0x3F >= 0x7F) : k + 0x9E;
  return std::string{static_cast<char>(s1), static_cast<char>(s2)};
}

TEST_F(Japanese, EveryCellAsGlibcAndFormula) {
  const zt_transcoder_def &to = record("EUC-JP", "Shift_JIS");
  const zt_transcoder_def &from = record("Shift_JIS", "EUC-JP");
  std::vector<std::string> cells;
  for (int j = 1; j <= 94; j++)
    for (int k = 1; k <= 94; k++) cells.push_back(hex(std::string{static_cast<char>(0xA0 + j),
                                                                 static_cast<char>(0xA0 + k)}));
  // One call answers the whole batch, and the answers are matched to the cells by index.
  std::vector<std::string> glibc = oracle("iconv_oracle.py", "EUC-JP SHIFT_JIS", cells);
  size_t assigned = 0;
  for (size_t i = 0; i < cells.size(); i++) {
    // Recovers row and cell from the order in which the cells were pushed: index 95 is row 2, cell
    // 2.
    int j = static_cast<int>(i / 94) + 1, k = static_cast<int>(i % 94) + 1;
    std::string euc = unhex(cells[i]);
    Result r = convert(to, euc);
    ASSERT_EQ(r.status, "OK") << cells[i];
    EXPECT_EQ(hex(r.out), hex(textbook_sjis(j, k))) << cells[i];
    // A "-" means that glibc maps nothing here, so the cell is held to the formula alone.
    if (glibc[i] != "-") {
      assigned++;
      std::string g = unhex(glibc[i]);
      EXPECT_EQ(hex(r.out), hex(g)) << cells[i];
    }
    Result back = convert(from, r.out);
    ASSERT_EQ(back.status, "OK") << cells[i];
    EXPECT_EQ(back.out, euc) << cells[i];
  }
  EXPECT_GT(assigned, 6000u);  // the oracle answered for the assigned cells
}

// UNDEF reports the whole well-formed sequence, as for 8E E0, while INVALID reports only the bytes
// before the one that does not fit, as for 8E 41, which gives 8E. Shift_JIS leads from F0 are
// UNDEF because EF already ends at row 94.
TEST_F(Japanese, Vectors) {
  struct Case {
    const char *src, *in, *status, *out;
  } cases[] = {
      {"EUC-JP", "A4 A2", "OK", "82 A0"},       {"EUC-JP", "A3 C1", "OK", "82 60"},
      {"EUC-JP", "B0 A1", "OK", "88 9F"},       {"EUC-JP", "FE FE", "OK", "EF FC"},
      {"EUC-JP", "8E B1", "OK", "B1"},          {"EUC-JP", "41 0A", "OK", "41 0A"},
      {"EUC-JP", "8F B0 A1", "UNDEF", "8F B0 A1"}, {"EUC-JP", "8E E0", "UNDEF", "8E E0"},
      {"EUC-JP", "8E 41", "INVALID", "8E"},     {"EUC-JP", "A1 41", "INVALID", "A1"},
      {"EUC-JP", "80", "INVALID", "80"},        {"EUC-JP", "FF", "INVALID", "FF"},
      {"EUC-JP", "A4", "INCOMPLETE", "A4"},
      {"Shift_JIS", "82 A0", "OK", "A4 A2"},    {"Shift_JIS", "EF FC", "OK", "FE FE"},
      {"Shift_JIS", "B1", "OK", "8E B1"},       {"Shift_JIS", "88 9F", "OK", "B0 A1"},
      {"Shift_JIS", "F0 40", "UNDEF", "F0 40"}, {"Shift_JIS", "FC FC", "UNDEF", "FC FC"},
      {"Shift_JIS", "80", "INVALID", "80"},     {"Shift_JIS", "A0", "INVALID", "A0"},
      {"Shift_JIS", "FD", "INVALID", "FD"},     {"Shift_JIS", "81 7F", "INVALID", "81"},
      {"Shift_JIS", "81 FD", "INVALID", "81"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " " + c.in);
    // Only the source is listed, and the target is the other encoding of the pair.
    Result r = convert(record(c.src, std::string(c.src) == "EUC-JP" ? "Shift_JIS" : "EUC-JP"),
                       unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

// Every Shift_JIS double-byte code of the convertible leads goes to EUC-JP and back.
TEST_F(Japanese, ShiftJisRoundTrip) {
  const zt_transcoder_def &to = record("EUC-JP", "Shift_JIS");
  const zt_transcoder_def &from = record("Shift_JIS", "EUC-JP");
  for (int s1 = 0x81; s1 <= 0xEF; s1++) {
    // A0 is no valid byte, and A1 to DF are katakana of one byte. The 47 leads left, with 188
    // trails each, make 8836 codes, exactly 94 by 94.
    if (s1 >= 0xA0 && s1 < 0xE0) continue;
    for (int s2 = 0x40; s2 <= 0xFC; s2++) {
      if (s2 == 0x7F) continue;
      std::string sj{static_cast<char>(s1), static_cast<char>(s2)};
      Result e = convert(from, sj);
      ASSERT_EQ(e.status, "OK") << hex(sj);
      EXPECT_EQ(convert(to, e.out).out, sj) << hex(sj);
    }
  }
}

}  // namespace
