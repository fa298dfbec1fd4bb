// Big5, CP950, Big5-HKSCS and CP951: Big5-HKSCS against Python's big5hkscs, round trips, the
// user-defined leads of CP950 and CP951, and the edge cases.
#include <gtest/gtest.h>

#include "table_compare.h"

using namespace trans_test;

TRANS_TEST_REGISTRY
extern "C" void Init_big5(void);

namespace {

class Big5 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (records().empty()) Init_big5();
  }
};

std::vector<std::string> structure(int lead_lo) {
  std::vector<std::string> seqs;
  for (int b = 0; b < 0x80; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = lead_lo; lead <= 0xFE; lead++)
    for (auto [lo, hi] : {std::pair{0x40, 0x7E}, {0xA1, 0xFE}})
      for (int t = lo; t <= hi; t++)
        seqs.push_back(std::string{static_cast<char>(lead), static_cast<char>(t)});
  return seqs;
}

TEST_F(Big5, HkscsAsPython) {
  std::vector<Table> tables = {{"Big5-HKSCS", "big5hkscs", "-"}};
  std::vector<std::string> seqs = structure(0x87);
  std::set<uint32_t> cands;
  for (const std::string &s : seqs) {
    Result r = convert(record("Big5-HKSCS", "UTF-8"), s);
    if (r.status == "OK") {
      std::string cps = code_points(r.out);
      if (cps.find('+') == std::string::npos) cands.insert(std::stoul(cps, nullptr, 16));
    }
  }
  expect_differences(differences(tables, seqs, cands), "big5.txt");
}

TEST_F(Big5, RoundTrip) {
  for (auto [name, lead] : {std::pair{"Big5", 0xA1}, {"CP950", 0x81}, {"Big5-HKSCS", 0x87},
                            {"CP951", 0x81}}) {
    int one_way = 0;
    for (const std::string &s : structure(lead)) {
      Result u = convert(record(name, "UTF-8"), s);
      if (u.status != "OK") continue;
      Result back = convert(record("UTF-8", name), u.out);
      if (back.status != "OK" || back.out != s) one_way++;
    }
    // characters the source holds twice, and HKSCS's cells of two code points
    EXPECT_LT(one_way, 20) << name;
  }
}

// CP950 and CP951 map the private-use area to user-defined leads from 0x81, which the Big5
// byte rules of their encodings do not accept (kept as mapped; counted here).
TEST_F(Big5, UserDefinedLeads) {
  int below_a1 = 0;
  for (uint32_t c = 0xE000; c <= 0xF8FF; c++) {
    Result r = convert(record("UTF-8", "CP950"), utf8(c));
    if (r.status == "OK" && static_cast<unsigned char>(r.out[0]) < 0xA1) below_a1++;
  }
  EXPECT_EQ(below_a1, 32 * 157);  // every code of the leads 0x81-0xA0
}

TEST_F(Big5, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"Big5", "UTF-8", "A4 40", "OK", "E4 B8 80"},
      {"Big5", "UTF-8", "F9 D6", "OK", "E7 A2 81"},
      {"Big5", "UTF-8", "A1 45", "OK", "E2 80 A7"},
      {"Big5", "UTF-8", "A3 E1", "UNDEF", "A3 E1"},
      {"Big5", "UTF-8", "81 40", "INVALID", "81"},
      {"Big5", "UTF-8", "A4 80", "INVALID", "A4"},
      {"CP950", "UTF-8", "FE 40", "OK", "EE 89 B4"},
      {"UTF-8", "CP950", "EE 89 B4", "OK", "FE 40"},
      {"CP950", "UTF-8", "A3 E1", "OK", "E2 82 AC"},
      {"UTF-8", "CP950", "E5 8D 81", "OK", "A4 51"},  // not the duplicate A2CC
      {"UTF-8", "CP951", "E5 8D 85", "OK", "A4 CA"},  // not the duplicate A2CE
      {"UTF-8", "CP950", "E2 95 90", "OK", "F9 F9"},  // as Microsoft's encoder (ICU)
      {"Big5-HKSCS", "UTF-8", "88 40", "OK", "E3 87 80"},
      {"Big5-HKSCS", "UTF-8", "88 62", "OK", "C3 8A CC 84"},
      {"Big5-HKSCS", "UTF-8", "81 40", "INVALID", "81"},
      {"CP951", "UTF-8", "88 40", "OK", "E3 87 80"},
      {"CP951", "UTF-8", "FE 40", "OK", "E9 91 82"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

}  // namespace
