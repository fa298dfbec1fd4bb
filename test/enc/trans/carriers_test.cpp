// The carriers' Shift_JIS and UTF-8 forms: every row of Unicode's EmojiSources.txt through the
// three carriers and UTF-8, the Shift_JIS forms against Windows-31J outside the emoji, and the
// edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "table_compare.h"

using namespace trans_test;

// Converts each carrier emoji through every form it has: Shift_JIS code, private-use UTF-8 and
// standard UTF-8. The suite's set-up fills the registry, and the tests then look converters up by
// source and destination name with record() and run them with convert(). The table of carriers
// ties together the three names and the emoji ranges of one carrier, and its order must match the
// code columns read from EmojiSources.txt. Windows-31J serves as the reference for everything that
// is not an emoji.
TRANS_TEST_REGISTRY
extern "C" void Init_emoji(void);
extern "C" void Init_pictab_b(void);
extern "C" void Init_pictab_c(void);
extern "C" void Init_pictab_d(void);
extern "C" void Init_kanatab_b(void);

namespace {

class Carriers : public ::testing::Test {
 protected:
  // The init functions run only on an empty registry, so setting the suite up again in the same
  // process does not repeat them.
  static void SetUpTestSuite() {
    if (!records().empty()) return;
    Init_emoji();
    Init_pictab_b();
    Init_pictab_c();
    Init_pictab_d();
    Init_kanatab_b();
  }
};

struct Carrier {
  const char *sjis, *utf8, *emoji;  // names in the Shift_JIS, UTF-8 and emoji records
  // A second range of 0, 0 means there is none: it could match only U+0000, which is not looked
  // for among the two-byte codes.
  uint32_t lo, hi, lo2, hi2;        // the private-use ranges of its emoji
};
// The index here is also the index into Row::sjis, so reordering the carriers would pair codes
// with the wrong converter.
const Carrier carriers[] = {
    {"SJIS-DOCOMO", "UTF8-DOCOMO", "UTF8-DoCoMo", 0xE63E, 0xE757, 0, 0},
    {"SJIS-KDDI", "UTF8-KDDI", "UTF8-KDDI", 0xE468, 0xE5DF, 0xEA80, 0xEB8E},
    {"SJIS-SoftBank", "UTF8-SoftBank", "UTF8-SoftBank", 0xE001, 0xE53E, 0, 0}};

struct Row {
  std::string text;      // UTF-8 of the row's code points
  std::string sjis[3];   // each carrier's Shift_JIS code, or ""
};

// A file that cannot be opened gives no rows rather than an error, which is why the caller asserts
// that the result is not empty.
std::vector<Row> emoji_sources() {
  std::ifstream f("/usr/share/unicode/EmojiSources.txt");
  std::vector<Row> rows;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
    // getline yields no field after a final separator, so "X;Y;;" splits into three fields.
    // Padding to four keeps fields[i + 1] in range for the last carrier, with an empty code for a
    // carrier that lacks the emoji.
    fields.resize(4);
    Row r;
    std::istringstream cps(fields[0]);
    // The first field may hold several code points separated by spaces; their UTF-8 forms are
    // joined into one string.
    for (std::string c; cps >> c;) r.text += utf8(std::stoul(c, nullptr, 16));
    for (int i = 0; i < 3; i++) r.sjis[i] = unhex(fields[i + 1]);
    rows.push_back(r);
  }
  return rows;
}

// code_points() joins the code points of a sequence with '+', so its absence marks a single
// character.
bool single_character(const std::string &u) {
  return code_points(u).find('+') == std::string::npos;
}

TEST_F(Carriers, EveryEmojiSourcesRow) {
  std::vector<Row> rows = emoji_sources();
  ASSERT_FALSE(rows.empty());
  for (const Row &row : rows) {
    SCOPED_TRACE(code_points(row.text));
    // An entry stays empty when the carrier has no code for the row, and the second half of the
    // loop then expects UNDEF for it.
    std::string pua[3];
    for (int i = 0; i < 3; i++) {
      if (row.sjis[i].empty()) continue;
      Result r = convert(record(carriers[i].sjis, carriers[i].utf8), row.sjis[i]);
      // This must be an ASSERT, since the output is parsed as a code point just below.
      ASSERT_EQ(r.status, "OK") << carriers[i].sjis << " " << hex(row.sjis[i]);
      pua[i] = r.out;
      uint32_t c = std::stoul(code_points(r.out), nullptr, 16);
      EXPECT_TRUE(c >= 0xE000 && c <= 0xEFFF) << hex(r.out);
      EXPECT_EQ(hex(convert(record(carriers[i].utf8, carriers[i].sjis), r.out).out),
                hex(row.sjis[i]));
      EXPECT_EQ(hex(convert(record(carriers[i].emoji, "UTF-8"), r.out).out), hex(row.text));
    }
    for (int i = 0; i < 3; i++) {
      // Sequences are left out in this direction because the converter passes them unchanged: 23
      // E2 83 A3 to UTF8-SoftBank stays as it is in the vectors.
      if (single_character(row.text)) {
        Result r = convert(record("UTF-8", carriers[i].emoji), row.text);
        EXPECT_EQ(r.status, pua[i].empty() ? "UNDEF" : "OK") << carriers[i].emoji;
        if (!pua[i].empty()) {
          EXPECT_EQ(hex(r.out), hex(pua[i])) << carriers[i].emoji;
        }
      }
      if (pua[i].empty()) continue;
      // Carrier to carrier works on the private-use forms, and is defined exactly when the target
      // has a code in the same row.
      for (int j = 0; j < 3; j++) {
        if (j == i) continue;
        Result r = convert(record(carriers[i].emoji, carriers[j].emoji), pua[i]);
        EXPECT_EQ(r.status, pua[j].empty() ? "UNDEF" : "OK")
            << carriers[i].emoji << " -> " << carriers[j].emoji;
        if (!pua[j].empty()) {
          EXPECT_EQ(hex(r.out), hex(pua[j]));
        }
      }
    }
  }
}

// Lists the well-formed codes: 128 ASCII bytes, 63 single bytes A1-DF, and 60 leads with 188
// trails each, 11280 pairs. Byte A0 is in no group, and 7F is not a trail.
std::vector<std::string> sjis_structure() {
  std::vector<std::string> seqs;
  for (int b = 0; b < 0x80; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int b = 0xA1; b < 0xE0; b++) seqs.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0x81; lead <= 0xFC; lead++) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; trail++)
      if (trail != 0x7F)
        seqs.push_back(std::string{static_cast<char>(lead), static_cast<char>(trail)});
  }
  return seqs;
}

// Outside its emoji a carrier's Shift_JIS form is Windows-31J, but for the user-defined codes
// whose code point is one of its emoji (undefined), and a character whose code became an emoji
// takes another code of Windows-31J.
TEST_F(Carriers, WindowsThirtyOneJOutsideTheEmoji) {
  const zt_transcoder_def &w_dec = record("Windows-31J", "UTF-8"),
                          &w_enc = record("UTF-8", "Windows-31J");
  for (const Carrier &c : carriers) {
    SCOPED_TRACE(c.sjis);
    const zt_transcoder_def &dec = record(c.sjis, c.utf8), &enc = record(c.utf8, c.sjis);
    // Filled by the first pass over the codes and read by the two passes after it.
    std::map<std::string, std::string> emoji;  // UTF-8 -> code
    for (const std::string &s : sjis_structure()) {
      Result ours = convert(dec, s), theirs = convert(w_dec, s);
      // Emoji are looked for only in two-byte codes with a lead from F0. Any other code must agree
      // with Windows-31J if it converts at all; differences in status are left to the next pass.
      if (ours.status != "OK" || s.size() != 2 || static_cast<unsigned char>(s[0]) < 0xF0) {
        EXPECT_FALSE(ours.status == "OK" && ours.out != theirs.out) << hex(s);
        continue;
      }
      uint32_t cp = std::stoul(code_points(ours.out), nullptr, 16);
      if ((cp >= c.lo && cp <= c.hi) || (cp >= c.lo2 && cp <= c.hi2)) {
        emoji[ours.out] = s;
      } else {
        EXPECT_EQ(ours.out, theirs.out) << hex(s);
      }
    }
    EXPECT_FALSE(emoji.empty());
    // This needs the complete map, since a lost code can come before the emoji that displaced it.
    // SoftBank's F0 41 is undefined because its U+E001 belongs to F9 41, which is listed later.
    for (const std::string &s : sjis_structure()) {
      Result ours = convert(dec, s), theirs = convert(w_dec, s);
      if (ours.status == theirs.status) continue;
      EXPECT_EQ(ours.status, "UNDEF") << hex(s);
      EXPECT_TRUE(emoji.count(theirs.out)) << hex(s);
    }
    for (uint32_t cp = 0; cp < 0x10000; cp++) {
      // Surrogates are not characters and have no valid UTF-8 form.
      if (cp >= 0xD800 && cp < 0xE000) continue;
      std::string u = utf8(cp);
      Result ours = convert(enc, u), theirs = convert(w_enc, u);
      if (emoji.count(u)) {
        EXPECT_EQ(hex(ours.out), hex(emoji[u])) << std::hex << cp;
      } else if (ours.status != theirs.status || ours.out != theirs.out) {
        // another code of the same character, or a user-defined code point that lost its code
        if (ours.status == "OK") {
          EXPECT_EQ(hex(convert(dec, ours.out).out), hex(u)) << std::hex << cp;
          // The code that Windows-31J would use must still be defined for the carrier, which shows
          // it was taken over and not just dropped.
          EXPECT_EQ(convert(dec, theirs.out).status, "OK");
        } else {
          // Windows-31J's user-defined area has 10 leads of 188 codes, 1880 in all, hence U+E000
          // to U+E757.
          EXPECT_TRUE(cp >= 0xE000 && cp <= 0xE757) << std::hex << cp;
        }
      }
    }
  }
}

TEST_F(Carriers, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"SJIS-DOCOMO", "UTF8-DOCOMO", "F9 40", "OK", "EE 9A 9C"},
      {"UTF8-DOCOMO", "SJIS-DOCOMO", "EE 9A 9C", "OK", "F9 40"},
      {"SJIS-DOCOMO", "UTF8-DOCOMO", "F8 9F", "OK", "EE 98 BE"},
      {"SJIS-DOCOMO", "UTF8-DOCOMO", "82 A0", "OK", "E3 81 82"},
      {"SJIS-DOCOMO", "UTF8-DOCOMO", "FD", "INVALID", "FD"},
      {"SJIS-KDDI", "UTF8-KDDI", "F6 40", "OK", "EE 91 A8"},
      {"SJIS-KDDI", "UTF8-KDDI", "F3 40", "OK", "EE 97 8D"},
      {"SJIS-KDDI", "UTF8-KDDI", "F4 40", "OK", "EE AC BC"},  // U+EB3C
      {"SJIS-SoftBank", "UTF8-SoftBank", "F9 41", "OK", "EE 80 81"},
      {"SJIS-SoftBank", "UTF8-SoftBank", "FB 41", "OK", "EE 90 81"},
      {"SJIS-SoftBank", "UTF8-SoftBank", "F0 41", "UNDEF", "F0 41"},  // cp932's U+E001
      {"UTF8-SoftBank", "SJIS-SoftBank", "EE 80 81", "OK", "F9 41"},
      {"UTF8-SoftBank", "SJIS-SoftBank", "EE 80 80", "OK", "F0 40"},
      {"UTF8-DoCoMo", "UTF-8", "EE 98 BE", "OK", "E2 98 80"},          // sun
      {"UTF8-DoCoMo", "UTF8-KDDI", "EE 98 BE", "OK", "EE 92 88"},
      {"UTF8-DoCoMo", "UTF8-SoftBank", "EE 98 BE", "OK", "EE 81 8A"},
      {"UTF8-DoCoMo", "UTF-8", "EE 80 80", "OK", "EE 80 80"},          // not an emoji: passes
      {"UTF8-DoCoMo", "UTF-8", "41 C3 A9", "OK", "41 C3 A9"},
      {"UTF8-DoCoMo", "UTF-8", "ED A0 80", "INVALID", "ED"},
      {"UTF8-KDDI", "UTF-8", "EE AE 84", "OK", "23 E2 83 A3"},         // keycap
      {"UTF-8", "UTF8-KDDI", "C2 A9", "OK", "EE 95 98"},
      {"UTF-8", "UTF8-DoCoMo", "E2 80 82", "UNDEF", "E2 80 82"},       // no DoCoMo en space
      {"UTF-8", "UTF8-DoCoMo", "EE 98 BE", "OK", "EE 98 BE"},
      {"UTF-8", "UTF8-SoftBank", "23 E2 83 A3", "OK", "23 E2 83 A3"},  // sequences pass
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    // A failed conversion is compared by its error bytes, not its output: ED A0 80 is INVALID and
    // reports only ED.
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

}  // namespace
