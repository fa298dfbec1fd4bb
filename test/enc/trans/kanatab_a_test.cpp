// The EUC-JP family: every character of the structure and a sample of code points against
// Python's codecs and glibc, CP51932 against Windows-31J through the row/cell arithmetic, round
// trips, and the edge cases.
#include <gtest/gtest.h>

#include "table_compare.h"

using namespace trans_test;

// Compares the table-driven EUC-JP family with outside references in both directions. The
// structure function lists byte sequences to decode, and candidates derives from them the code
// points to encode. The differences found are held against a committed list, so known deviations
// pass. CP51932 is checked separately, by computing the Windows-31J code of each cell and asking
// glibc for its character. Round trips and vectors then cover what the references do not settle,
// such as which of several codes is written back.
TRANS_TEST_REGISTRY
extern "C" void Init_kanatab_a(void);

namespace {

class Kanatab_a : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Keeps a second set-up in the same process from registering the converters twice.
    if (records().empty()) Init_kanatab_a();
  }
};

// Gives 128 single bytes, 94 sequences behind 8E and 8836 pairs, 9058 in all, and another 8836
// behind 8F when plane2 is set. Unassigned codes such as 8E E0 are included on purpose, so that
// the refusals are compared too.
std::vector<std::string> structure(bool plane2) {
  std::vector<std::string> seqs;
  for (int b = 0; b < 0x80; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int b = 0xA1; b <= 0xFE; b++) seqs.push_back(std::string{'\x8E', static_cast<char>(b)});
  for (int r = 0xA1; r <= 0xFE; r++)
    for (int c = 0xA1; c <= 0xFE; c++)
      seqs.push_back(std::string{static_cast<char>(r), static_cast<char>(c)});
  if (plane2)
    for (int r = 0xA1; r <= 0xFE; r++)
      for (int c = 0xA1; c <= 0xFE; c++)
        seqs.push_back(std::string{'\x8F', static_cast<char>(r), static_cast<char>(c)});
  return seqs;
}

// Collects the code points for the encoding direction: what the tables decode to, a few fixed ones
// and an even sample. The set removes the many duplicates between tables.
std::set<uint32_t> candidates(const std::vector<Table> &tables,
                              const std::vector<std::string> &seqs) {
  std::set<uint32_t> cands;
  for (const Table &t : tables)
    for (const std::string &s : seqs) {
      Result r = convert(record(t.name, "UTF-8"), s);
      // stoul stops at the first character that is not a hex digit, so only the leading code point
      // of a result is taken.
      if (r.status == "OK") cands.insert(std::stoul(code_points(r.out), nullptr, 16));
    }
  // These dashes and tildes are easily mapped differently by related tables, so they are tried
  // even if no table here decodes to them.
  for (uint32_t c : {0x7Eu, 0x2014u, 0x2015u, 0x301Cu, 0xFF5Eu}) cands.insert(c);
  // Sampling every 97th value also reaches characters that the tables lack. Surrogates are left
  // out because they have no UTF-8 form.
  for (uint32_t c = 0; c < 0x110000; c += 97)
    if (c < 0xD800 || c >= 0xE000) cands.insert(c);
  return cands;
}

TEST_F(Kanatab_a, AsPythonAndGlibc) {
  std::vector<Table> tables = {{"EUC-JP", "euc_jp", "EUC-JP"}, {"eucJP-ms", "-", "EUC-JP-MS"}};
  std::vector<std::string> seqs = structure(true);
  std::set<std::string> diffs = differences(tables, seqs, candidates(tables, seqs));
  // JIS X 0213 without its 0x8F plane
  std::vector<Table> jis2004 = {{"EUC-JP-2004", "euc_jis_2004", "EUC-JISX0213"}};
  // The reference codecs define characters behind 8F that our record leaves undefined, so those
  // sequences would swamp the list with differences.
  seqs = structure(false);
  for (const std::string &d : differences(jis2004, seqs, candidates(jis2004, seqs)))
    diffs.insert(d);
  // Both comparisons share one list, so their differences are merged before it is checked.
  expect_differences(diffs, "kanatab_a.txt");
}

// The three-byte codes must be UNDEF rather than INVALID: the record recognises their form but has
// no character for them.
TEST_F(Kanatab_a, Jis2004HasNoSecondPlane) {
  for (const std::string &s : structure(true))
    if (s[0] == '\x8F') {
      ASSERT_EQ(convert(record("EUC-JP-2004", "UTF-8"), s).status, "UNDEF");
    }
}

// CP51932 is Windows-31J by the JIS row/cell arithmetic: each character decodes as its
// Shift_JIS code does.
TEST_F(Kanatab_a, Cp51932AsWindows31j) {
  std::vector<std::string> cells;
  for (int r = 0xA1; r <= 0xFE; r++)
    for (int c = 0xA1; c <= 0xFE; c++) {
      // Row AD, cell A1 is row 13, cell 1: the lead is 7 + 0x80 = 87 and the trail is 1 + 0x3F =
      // 40, so glibc is asked for 8740.
      int s1 = (r - 0xA0 + 1) / 2 + (r - 0xA0 <= 62 ? 0x80 : 0xC0);
      int k = c - 0xA0, s2 = (r - 0xA0) % 2 ? k + 0x3F + (k + 0x3F >= 0x7F) : k + 0x9E;
      char buf[8];
      snprintf(buf, sizeof buf, "%02X%02X", s1, s2);
      cells.push_back(buf);
    }
  std::vector<std::string> cp932 = oracle("iconv_oracle.py", "CP932 UTF-8", cells);
  size_t i = 0;
  // These loops must run in the same order as those that filled cells, because i alone links a
  // code to its answer.
  for (int r = 0xA1; r <= 0xFE; r++)
    for (int c = 0xA1; c <= 0xFE; c++, i++) {
      std::string euc{static_cast<char>(r), static_cast<char>(c)};
      Result ours = convert(record("CP51932", "UTF-8"), euc);
      if (cp932[i] == "-") {
        EXPECT_EQ(ours.status, "UNDEF") << hex(euc);
      } else {
        ASSERT_EQ(ours.status, "OK") << hex(euc);
        EXPECT_EQ(compact_hex(ours.out), cp932[i]) << hex(euc);
      }
    }
}

// Every character goes to UTF-8 and back, but for the copies that another code encodes.
TEST_F(Kanatab_a, RoundTrip) {
  for (const char *name : {"EUC-JP", "eucJP-ms", "CP51932", "EUC-JP-2004"}) {
    for (const std::string &s : structure(true)) {
      Result u = convert(record(name, "UTF-8"), s);
      // The list is the widest one for all four names, so sequences that an encoding does not
      // define are passed over here.
      if (u.status != "OK") continue;
      Result back = convert(record("UTF-8", name), u.out);
      ASSERT_EQ(back.status, "OK") << name << " " << hex(s);
      if (back.out == s) continue;
      // For example, CP51932 FC FB corresponds to Windows-31J EE F9 and decodes to U+FFE2, which
      // is written back as A2 CC. Any other lead that fails to return to itself is an error.
      unsigned lead = static_cast<unsigned char>(s[0]);
      // the NEC-selected rows and row 13 behind a JIS X 0208 code; eucJP-ms's row 13 and JIS
      // X 0212 copies of JIS X 0208 characters
      EXPECT_TRUE((std::string(name) == "CP51932" && (lead >= 0xF9 || lead == 0xAD)) ||
                  (std::string(name) == "eucJP-ms" && (lead == 0x8F || lead == 0xAD)))
          << name << " " << hex(s) << " -> " << hex(back.out);
    }
  }
}

// 8F B0 A1 shows how the records differ: EUC-JP decodes it, while CP51932 rejects 8F at once as
// INVALID. eucJP-ms maps 8F F5 A1 to U+E3AC in the private use area, and EUC-JP-2004 reaches
// beyond the BMP with AE A2, which takes four bytes in UTF-8.
TEST_F(Kanatab_a, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"EUC-JP", "UTF-8", "A4 A2", "OK", "E3 81 82"},
      {"UTF-8", "EUC-JP", "E3 81 82", "OK", "A4 A2"},
      {"EUC-JP", "UTF-8", "A1 BD", "OK", "E2 80 94"},
      {"UTF-8", "EUC-JP", "E2 80 94", "OK", "A1 BD"},
      {"EUC-JP", "UTF-8", "8F B0 A1", "OK", "E4 B8 82"},
      {"EUC-JP", "UTF-8", "8F A2 B7", "OK", "EF BD 9E"},
      {"EUC-JP", "UTF-8", "8E B1", "OK", "EF BD B1"},
      {"EUC-JP", "UTF-8", "8E E0", "UNDEF", "8E E0"},
      {"EUC-JP", "UTF-8", "A1", "INCOMPLETE", "A1"},
      {"EUC-JP", "UTF-8", "A1 41", "INVALID", "A1"},
      {"EUC-JP", "UTF-8", "FF", "INVALID", "FF"},
      {"eucJP-ms", "UTF-8", "8F F5 A1", "OK", "EE 8E AC"},
      {"CP51932", "UTF-8", "8F B0 A1", "INVALID", "8F"},
      {"CP51932", "UTF-8", "AD A1", "OK", "E2 91 A0"},
      {"UTF-8", "CP51932", "EF BF A2", "OK", "A2 CC"},  // the JIS code, not the NEC-selected
      {"EUC-JP-2004", "UTF-8", "AE A2", "OK", "F0 A0 80 8B"},
      {"UTF-8", "EUC-JP-2004", "F0 A0 80 8B", "OK", "AE A2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

}  // namespace
