// Every declared pair has its record; every character of the table pairs, walked over the
// records themselves, converts as the oracles do (whole_pairs.h). Sources are walked in full;
// of the code points only a sample and every character the tables or glibc decode, unless
// ZOLT_TRANS_FULL=1 (run_full_oracle.sh) asks for every scalar value. With
// ZOLT_TRANS_REPORT=FILE each pair's agreement figures are appended to FILE.
#include <tuple>
#include <vector>

#include "whole_pairs.h"

using namespace trans_test;
TRANS_TEST_REGISTRY

namespace {
struct Declared {
  std::string source, destination, lib;
};
std::vector<Declared> &declared() {
  static std::vector<Declared> d;
  return d;
}
}  // namespace

extern "C" void test_declare_transcoder(const char *src, const char *dst, const char *lib) {
  declared().push_back({src, dst, lib});
}
extern "C" {
void Init_convreg(void);
void Init_big5(void);
void Init_chinese(void);
void Init_emoji(void);
void Init_escape(void);
void Init_gb18030(void);
void Init_gbk(void);
void Init_iso2022(void);
void Init_japanese(void);
void Init_kanatab_a(void);
void Init_kanatab_b(void);
void Init_korean(void);
void Init_octetwise(void);
void Init_pictab_a(void);
void Init_pictab_b(void);
void Init_pictab_c(void);
void Init_pictab_d(void);
void Init_utf8_mac(void);
void Init_utf_16_32(void);
}

namespace {

class WholePairs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!records().empty()) return;
    Init_convreg();
    for (void (*init)() : {Init_big5, Init_chinese, Init_emoji, Init_escape, Init_gb18030,
                           Init_gbk, Init_iso2022, Init_japanese, Init_kanatab_a, Init_kanatab_b,
                           Init_korean, Init_octetwise, Init_pictab_a, Init_pictab_b,
                           Init_pictab_c, Init_pictab_d, Init_utf8_mac, Init_utf_16_32})
      init();
  }
};

// Pairs that no plug-in serves here: Big5-UAO's table is not on this machine; the newline
// decorators are the core's own.
bool left_out(const Declared &d) {
  return d.source == "Big5-UAO" || d.destination == "Big5-UAO" || d.lib == "newline";
}

TEST_F(WholePairs, EveryDeclaredPairHasItsRecord) {
  ASSERT_FALSE(declared().empty());
  std::set<std::pair<std::string, std::string>> recs;
  for (const zt_transcoder_def *r : records()) {
    EXPECT_TRUE(recs.insert({r->source, r->destination}).second)
        << "twice: " << r->source << " -> " << r->destination;
  }
  for (const Declared &d : declared()) {
    bool has = recs.count({d.source, d.destination}) > 0;
    EXPECT_EQ(has, !left_out(d)) << d.lib << ": " << d.source << " -> " << d.destination;
    recs.erase({d.source, d.destination});
  }
  for (const auto &[s, d] : recs) ADD_FAILURE() << "undeclared record " << s << " -> " << d;
}

// Every record that reads UTF-8 (or a carrier's UTF-8 form) refuses what is not UTF-8: the
// bytes that never occur, overlong forms, surrogates, code points past U+10FFFF, a missing
// trail; and reports a cut character as incomplete.
TEST_F(WholePairs, MalformedUtf8EverywhereInvalid) {
  struct Case {
    const char *in, *status, *error;
  } cases[] = {
      {"80", "INVALID", "80"},          {"BF", "INVALID", "BF"},
      {"C0 80", "INVALID", "C0"},       {"C1 BF", "INVALID", "C1"},
      {"E0 80 80", "INVALID", "E0"},    {"E0 9F BF", "INVALID", "E0"},
      {"ED A0 80", "INVALID", "ED"},    {"ED BF BF", "INVALID", "ED"},
      {"F0 80 80 80", "INVALID", "F0"}, {"F0 8F BF BF", "INVALID", "F0"},
      {"F4 90 80 80", "INVALID", "F4"}, {"F5 80 80 80", "INVALID", "F5"},
      {"F8 88 80 80", "INVALID", "F8"}, {"FE", "INVALID", "FE"},
      {"FF", "INVALID", "FF"},          {"C3 41", "INVALID", "C3"},
      {"E3 81 41", "INVALID", "E3 81"}, {"F0 9F 98 41", "INVALID", "F0 9F 98"},
      {"E3 81", "INCOMPLETE", "E3 81"}, {"F0 9F 98", "INCOMPLETE", "F0 9F 98"},
  };
  int readers = 0;
  for (const zt_transcoder_def *r : records()) {
    std::string src = r->source;
    if (src != "UTF-8" && src.rfind("UTF8-", 0) != 0) continue;
    readers++;
    for (const Case &c : cases) {
      Result res = convert(*r, unhex(c.in));
      EXPECT_EQ(res.status, c.status) << src << " -> " << r->destination << ": " << c.in;
      EXPECT_EQ(hex(res.error), c.error) << src << " -> " << r->destination << ": " << c.in;
    }
  }
  EXPECT_GT(readers, 0);
}

// Every character of every table pair goes to UTF-8 and back to itself or to another code of
// the same character; only a sequence of several code points may stay undefined on the way back.
TEST_F(WholePairs, RoundTrips) {
  using whole_pairs::Repertoire;
  std::vector<std::tuple<const char *, const char *, Repertoire (*)()>> pairs = {
      {"CP51932", "UTF-8", whole_pairs::euc_jp},
      {"CP951", "UTF-8", whole_pairs::cp950},
      {"SJIS-KDDI", "UTF8-KDDI", whole_pairs::sjis},
      {"SJIS-SoftBank", "UTF8-SoftBank", whole_pairs::sjis}};
  for (const whole_pairs::Spec &s : whole_pairs::specs)
    pairs.emplace_back(s.name, s.other, s.repertoire);
  for (auto [name, other, rep] : pairs) {
    const zt_transcoder_def &dec = record(name, other), &enc = record(other, name);
    for (const std::string &s : rep()) {
      Result u = convert(dec, s);
      if (u.status != "OK") continue;
      Result back = convert(enc, u.out);
      if (back.status == "UNDEF" && code_points(u.out).find('+') != std::string::npos) continue;
      ASSERT_EQ(back.status, "OK") << name << " " << hex(s);
      if (back.out != s) {
        EXPECT_EQ(hex(convert(dec, back.out).out), hex(u.out)) << name << " " << hex(s);
      }
    }
  }
}

TEST_F(WholePairs, EveryCharacterAsTheOracles) {
  whole_pairs::every_character_as_oracles(
      [](const char *src, const char *dst, const std::string &in) {
        static const zt_transcoder_def *last = nullptr;
        if (!last || strcmp(last->source, src) || strcmp(last->destination, dst))
          last = &record(src, dst);
        return convert(*last, in);
      });
}

}  // namespace
