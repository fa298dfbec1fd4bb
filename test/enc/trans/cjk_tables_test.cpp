// GB2312, GB12345, EUC-KR, CP949 and GBK: every character of each structure and a sample of
// code points against Python's codecs and glibc, round trips, and the edge cases.
#include <gtest/gtest.h>

#include "table_compare.h"

using namespace trans_test;

// Enumerates every well-formed code of each encoding and decodes it, then uses the resulting
// characters, with some extra code points, as input for the opposite direction. The comparison
// with the other implementations collects all differences and checks them against a stored list,
// so known deviations are accepted and new ones fail. GB12345 takes no part in that comparison and
// is covered by the round trip and the vectors.
TRANS_TEST_REGISTRY
extern "C" void Init_chinese(void);
extern "C" void Init_korean(void);
extern "C" void Init_gbk(void);

namespace {

class CjkTables : public ::testing::Test {
 protected:
  // The three init functions run only while the registry is empty.
  static void SetUpTestSuite() {
    if (records().empty()) {
      Init_chinese();
      Init_korean();
      Init_gbk();
    }
  }
};

// The single bytes run from 0 up to but not including singles, while lead and trail ranges include
// both ends. A limit of 0x81 therefore adds byte 80, which GBK maps to the euro sign.
std::vector<std::string> structure(int singles, int lead_lo,
                                   std::vector<std::pair<int, int>> trails) {
  std::vector<std::string> seqs;
  for (int b = 0; b < singles; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = lead_lo; lead <= 0xFE; lead++)
    for (auto [lo, hi] : trails)
      for (int t = lo; t <= hi; t++)
        seqs.push_back(std::string{static_cast<char>(lead), static_cast<char>(t)});
  return seqs;
}

// 94 leads by 94 trails, 8836 pairs.
std::vector<std::string> euc() { return structure(0x80, 0xA1, {{0xA1, 0xFE}}); }
std::vector<std::string> cp949() {
  return structure(0x81, 0x81, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}});
}
// The trails skip 7F: 126 leads by 190 trails make 23940 pairs.
std::vector<std::string> gbk() { return structure(0x81, 0x81, {{0x40, 0x7E}, {0x80, 0xFE}}); }

// Collects the code points to try towards the named encoding: those its own codes decode to, so
// that each mapping is tested both ways, and others that may have no code there.
std::set<uint32_t> candidates(const char *name, const std::vector<std::string> &seqs) {
  std::set<uint32_t> cands;
  for (const std::string &s : seqs) {
    Result r = convert(record(name, "UTF-8"), s);
    if (r.status == "OK") cands.insert(std::stoul(code_points(r.out), nullptr, 16));
  }
  // Chosen by hand because decoding need not produce them: U+30FB is undefined in GB2312, and
  // U+20AC in EUC-KR.
  for (uint32_t c : {0xB7u, 0x2014u, 0x2015u, 0x30FBu, 0x20ACu, 0xAEu, 0x327Eu, 0xE000u})
    cands.insert(c);
  // The step is odd, so the sample runs through all values of the low byte instead of hitting the
  // same few columns.
  for (uint32_t c = 0; c < 0x110000; c += 97)
    if (c < 0xD800 || c >= 0xE000) cands.insert(c);
  return cands;
}

TEST_F(CjkTables, AsPythonAndGlibc) {
  struct Group {
    Table table;
    std::vector<std::string> seqs;
  } groups[] = {{{"GB2312", "gb2312", "EUC-CN"}, euc()},
                {{"EUC-KR", "euc_kr", "EUC-KR"}, euc()},
                {{"CP949", "cp949", "CP949"}, cp949()},
                {{"GBK", "gbk", "CP936"}, gbk()}};
  // The groups are merged before the check because one file lists the expected differences of all
  // four.
  std::set<std::string> diffs;
  for (const Group &g : groups)
    for (const std::string &d : differences({g.table}, g.seqs, candidates(g.table.name, g.seqs)))
      diffs.insert(d);
  expect_differences(diffs, "cjk_tables.txt");
}

TEST_F(CjkTables, RoundTrip) {
  for (auto [name, seqs] : {std::pair{"GB2312", euc()},
                            {"GB12345", euc()},
                            {"EUC-KR", euc()},
                            {"CP949", cp949()},
                            {"GBK", gbk()}}) {
    int one_way = 0;
    for (const std::string &s : seqs) {
      Result u = convert(record(name, "UTF-8"), s);
      // Codes without a character are skipped, as there is nothing to convert back.
      if (u.status != "OK") continue;
      Result back = convert(record("UTF-8", name), u.out);
      ASSERT_EQ(back.status, "OK") << name << " " << hex(s);
      // Adds one when the character comes back as another code, which happens if two codes share a
      // character. The limit of zero below means no such pair is allowed.
      one_way += back.out != s;
    }
    EXPECT_EQ(one_way, 0) << name;
  }
}

TEST_F(CjkTables, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"GB2312", "UTF-8", "A1 A4", "OK", "C2 B7"},
      {"UTF-8", "GB2312", "E2 80 94", "OK", "A1 AA"},
      {"UTF-8", "GB2312", "E3 83 BB", "UNDEF", "E3 83 BB"},
      {"GB2312", "UTF-8", "B0 A1", "OK", "E5 95 8A"},
      {"GB12345", "UTF-8", "B0 A1", "OK", "E5 95 8A"},
      {"GB12345", "UTF-8", "A1 A4", "OK", "C2 B7"},
      {"GB12345", "UTF-8", "A1 AC", "OK", "E2 80 96"},  // as GB2312, not U+2225 twice
      {"UTF-8", "GB12345", "E2 88 A5", "OK", "A1 CE"},
      {"GB2312", "UTF-8", "A1 41", "INVALID", "A1"},
      {"EUC-KR", "UTF-8", "A4 D4", "OK", "E3 85 A4"},
      {"EUC-KR", "UTF-8", "A2 E6", "UNDEF", "A2 E6"},
      {"UTF-8", "EUC-KR", "E2 82 AC", "UNDEF", "E2 82 AC"},
      {"CP949", "UTF-8", "A2 E6", "OK", "E2 82 AC"},
      {"CP949", "UTF-8", "81 41", "OK", "EA B0 82"},
      {"CP949", "UTF-8", "81 5B", "INVALID", "81"},
      {"GBK", "UTF-8", "80", "OK", "E2 82 AC"},
      {"UTF-8", "GBK", "E2 82 AC", "OK", "80"},
      {"GBK", "UTF-8", "81 40", "OK", "E4 B8 82"},
      {"GBK", "UTF-8", "AA A1", "UNDEF", "AA A1"},  // no user-defined area
      {"GBK", "UTF-8", "FF", "INVALID", "FF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    // UNDEF reports the whole well-formed code, as A2 E6 in EUC-KR, while INVALID for 81 5B in
    // CP949 reports just the lead, since 5B cannot follow it.
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

}  // namespace
