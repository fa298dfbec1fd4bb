// Shift_JIS and Windows-31J: every character of the structure and a sample of code points
// against Python's codecs and glibc, round trips, and the edge cases of the family.
#include <gtest/gtest.h>

#include "table_compare.h"

using namespace trans_test;

// Checks Shift_JIS and Windows-31J against Python and glibc, decoding every sequence that
// structure lists and encoding the code points gathered from the results. Differences are held
// against a committed list. The round-trip test then decides which codes may come back as another
// one, and the vectors pin the points where the two encodings part. The converters come from the
// registry filled by the fixture.
TRANS_TEST_REGISTRY
extern "C" void Init_kanatab_b(void);

namespace {

class Kanatab_b : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registers the converters only while the registry is empty, so that repeating the suite adds
    // no second copy.
    if (records().empty()) Init_kanatab_b();
  }
};

// Gives 128 ASCII bytes, 63 single-byte katakana and 60 leads with 188 trails each, 11471
// sequences in all. The bytes 80, A0 and FD to FF are not produced, so the vectors try some of
// them instead.
std::vector<std::string> structure() {
  std::vector<std::string> seqs;
  for (int b = 0; b < 0x80; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int b = 0xA1; b < 0xE0; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0x81; lead <= 0xFC; lead++) {
    // Bytes from A0 to DF never open a pair; A1 to DF were added above as single characters.
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; trail++)
      if (trail != 0x7F)
        seqs.push_back(std::string{static_cast<char>(lead), static_cast<char>(trail)});
  }
  return seqs;
}

TEST_F(Kanatab_b, AsPythonAndGlibc) {
  std::vector<Table> tables = {{"Shift_JIS", "shift_jis", "SHIFT_JIS"},
                               {"Windows-31J", "cp932", "CP932"}};
  std::vector<std::string> seqs = structure();
  std::set<uint32_t> cands;
  for (const Table &t : tables)
    for (const std::string &s : seqs) {
      // Decoding with our own converters supplies the characters to encode, so the encoding
      // direction covers whatever either table contains.
      Result r = convert(record(t.name, "UTF-8"), s);
      if (r.status == "OK") cands.insert(std::stoul(code_points(r.out), nullptr, 16));
    }
  // Characters on which Shift_JIS variants tend to disagree. The vectors show one case: 81 5C is
  // U+2014 in Shift_JIS but U+2015 in Windows-31J.
  for (uint32_t c : {0xA5u, 0x203Eu, 0x2014u, 0x2015u, 0x2225u, 0xFF5Eu}) cands.insert(c);
  // A sparse sample of the whole code space, without the surrogates, tests that characters outside
  // the tables are refused as well.
  for (uint32_t c = 0; c < 0x110000; c += 97)
    if (c < 0xD800 || c >= 0xE000) cands.insert(c);
  expect_differences(differences(tables, seqs, cands), "kanatab_b.txt");
}

// Every character goes to UTF-8 and back, but for the copies that another code encodes.
TEST_F(Kanatab_b, RoundTrip) {
  for (const char *name : {"Shift_JIS", "Windows-31J"}) {
    // Counted per encoding, since only Windows-31J is allowed codes that do not return to
    // themselves.
    int one_way = 0;
    for (const std::string &s : structure()) {
      Result u = convert(record(name, "UTF-8"), s);
      if (u.status != "OK") continue;
      Result back = convert(record("UTF-8", name), u.out);
      ASSERT_EQ(back.status, "OK") << name << " " << hex(s);
      if (back.out != s) {
        one_way++;
        // the copy is an NEC-selected or IBM code, or NEC row 13 behind a JIS X 0208 code
        unsigned lead = static_cast<unsigned char>(s[0]),
                 to = static_cast<unsigned char>(back.out[0]);
        EXPECT_TRUE(lead == 0xED || lead == 0xEE || (lead >= 0xFA && to != 0xED && to != 0xEE) ||
                    lead == 0x87)
            << name << " " << hex(s) << " -> " << hex(back.out);
      }
    }
    // The condition above would also accept one-way codes in Shift_JIS, so the count has to rule
    // them out here.
    if (std::string(name) == "Shift_JIS") {
      EXPECT_EQ(one_way, 0);
    }
  }
}

// F0 40 separates the two encodings: Shift_JIS reports it as UNDEF, while Windows-31J maps it to
// U+E000, the start of the private use area. A lead with nothing after it is INCOMPLETE, but one
// followed by 7F is INVALID and reports only the lead.
TEST_F(Kanatab_b, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"Shift_JIS", "UTF-8", "82 A0", "OK", "E3 81 82"},
      {"Shift_JIS", "UTF-8", "81 5C", "OK", "E2 80 94"},
      {"UTF-8", "Shift_JIS", "E2 80 94", "OK", "81 5C"},
      {"UTF-8", "Shift_JIS", "E2 80 95", "UNDEF", "E2 80 95"},
      {"Shift_JIS", "UTF-8", "B1", "OK", "EF BD B1"},
      {"Shift_JIS", "UTF-8", "F0 40", "UNDEF", "F0 40"},
      {"Shift_JIS", "UTF-8", "80", "INVALID", "80"},
      {"Shift_JIS", "UTF-8", "81 7F", "INVALID", "81"},
      {"Shift_JIS", "UTF-8", "81", "INCOMPLETE", "81"},
      {"Windows-31J", "UTF-8", "81 5C", "OK", "E2 80 95"},
      {"Windows-31J", "UTF-8", "F0 40", "OK", "EE 80 80"},
      {"Windows-31J", "UTF-8", "A0", "INVALID", "A0"},
      {"Windows-31J", "UTF-8", "FD", "INVALID", "FD"},
      {"UTF-8", "Windows-31J", "EF BF A2", "OK", "81 CA"},  // not the NEC-selected EEF9
      {"UTF-8", "Windows-31J", "E2 85 B0", "OK", "FA 40"},  // small roman one: IBM, not EEEF
      {"UTF-8", "Windows-31J", "E2 91 A0", "OK", "87 40"},
      {"UTF-8", "Windows-31J", "C2 A5", "UNDEF", "C2 A5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

}  // namespace
