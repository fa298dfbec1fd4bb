// Single-byte pages: every byte and a sample of code points against Python's codecs and glibc,
// with the committed list of expected differences.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "table_compare.h"

using namespace trans_test;

// Checks the single-byte pages by decoding all 256 bytes of each and encoding a shared set of code
// points. The page table names the matching Python and glibc codecs, and one run of the oracle
// script answers for them all. The helpers ours_decode and ours_encode put our results into the
// oracle's text form, so that the two sides compare as strings. What differs must match the
// committed list in both directions. Vectors and a round trip complete the checks, all on the
// registry that the fixture fills.
TRANS_TEST_REGISTRY
extern "C" void Init_octetwise(void);

namespace {

class Octetwise : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The records stay in place when the suite is repeated, so a filled registry is left alone.
    if (records().empty()) Init_octetwise();
  }
};

// page, Python codec, glibc name ("-": none)
const char *const kPages[][3] = {
    {"US-ASCII", "ascii", "ANSI_X3.4-1968"}, {"ASCII-8BIT", "ascii", "-"},
    {"ISO-8859-1", "iso8859_1", "ISO-8859-1"}, {"ISO-8859-2", "iso8859_2", "ISO-8859-2"},
    {"ISO-8859-3", "iso8859_3", "ISO-8859-3"}, {"ISO-8859-4", "iso8859_4", "ISO-8859-4"},
    {"ISO-8859-5", "iso8859_5", "ISO-8859-5"}, {"ISO-8859-6", "iso8859_6", "ISO-8859-6"},
    {"ISO-8859-7", "iso8859_7", "ISO-8859-7"}, {"ISO-8859-8", "iso8859_8", "ISO-8859-8"},
    {"ISO-8859-9", "iso8859_9", "ISO-8859-9"}, {"ISO-8859-10", "iso8859_10", "ISO-8859-10"},
    {"ISO-8859-11", "iso8859_11", "ISO-8859-11"}, {"ISO-8859-13", "iso8859_13", "ISO-8859-13"},
    {"ISO-8859-14", "iso8859_14", "ISO-8859-14"}, {"ISO-8859-15", "iso8859_15", "ISO-8859-15"},
    {"ISO-8859-16", "iso8859_16", "ISO-8859-16"}, {"WINDOWS-874", "cp874", "CP874"},
    {"WINDOWS-1250", "cp1250", "CP1250"}, {"WINDOWS-1251", "cp1251", "CP1251"},
    {"WINDOWS-1252", "cp1252", "CP1252"}, {"WINDOWS-1253", "cp1253", "CP1253"},
    {"WINDOWS-1254", "cp1254", "CP1254"}, {"WINDOWS-1255", "cp1255", "CP1255"},
    {"WINDOWS-1256", "cp1256", "CP1256"}, {"WINDOWS-1257", "cp1257", "CP1257"},
    {"IBM437", "cp437", "IBM437"}, {"IBM775", "cp775", "IBM775"}, {"IBM737", "cp737", "CP737"},
    {"IBM852", "cp852", "IBM852"}, {"IBM855", "cp855", "IBM855"}, {"IBM857", "cp857", "IBM857"},
    {"IBM860", "cp860", "IBM860"}, {"IBM861", "cp861", "IBM861"}, {"IBM862", "cp862", "IBM862"},
    {"IBM863", "cp863", "IBM863"}, {"IBM865", "cp865", "IBM865"}, {"IBM866", "cp866", "IBM866"},
    {"IBM869", "cp869", "IBM869"}, {"MACCROATIAN", "mac_croatian", "-"},
    {"MACCYRILLIC", "mac_cyrillic", "MAC-CYRILLIC"}, {"MACGREEK", "mac_greek", "-"},
    {"MACICELAND", "mac_iceland", "MAC-IS"}, {"MACROMAN", "mac_roman", "MACINTOSH"},
    {"MACROMANIA", "mac_romanian", "-"}, {"MACTURKISH", "mac_turkish", "-"},
    {"MACUKRAINE", "-", "MAC-UK"}, {"KOI8-U", "koi8_u", "KOI8-U"}, {"KOI8-R", "koi8_r", "KOI8-R"},
    {"TIS-620", "tis_620", "TIS-620"}, {"CP850", "cp850", "IBM850"},
    {"CP852", "cp852", "IBM852"}, {"CP855", "cp855", "IBM855"}};

// Splits UTF-8 into code points without validating it, so it is meant for the output of a
// conversion that ended OK.
std::vector<uint32_t> scalars(const std::string &u) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < u.size();) {
    unsigned char b = u[i];
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shift makes the mask for the lead byte: 1F, 0F and 07 for two, three and four bytes. C3
    // A9 gives C3 & 1F = 3, then 3 << 6 | 29 = E9.
    uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; k++) c = c << 6 | (static_cast<unsigned char>(u[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// Returns the decoded byte as code points of at least four hex digits, joined by "+" if there are
// several, so ISO-8859-1 E9 gives "00E9". Any status but OK becomes "-".
std::string ours_decode(const char *page, int b) {
  Result r = convert(record(page, "UTF-8"), std::string(1, static_cast<char>(b)));
  if (r.status != "OK") return "-";
  std::string s;
  char buf[16];
  for (uint32_t c : scalars(r.out)) {
    snprintf(buf, sizeof buf, "%s%04X", s.empty() ? "" : "+", c);
    s += buf;
  }
  return s;
}

// Returns the encoded bytes as hex without spaces, or "-" when the page cannot take the character.
// U+FB2C in WINDOWS-1255 gives "F9CCD1", since one character may need several bytes.
std::string ours_encode(const char *page, uint32_t c) {
  Result r = convert(record("UTF-8", page), utf8(c));
  if (r.status != "OK") return "-";
  std::string s;
  for (char ch : hex(r.out))
    if (ch != ' ') s += ch;
  return s;
}

TEST_F(Octetwise, EveryPageAsPythonAndGlibc) {
  std::set<uint32_t> cands;
  for (auto &p : kPages)
    for (int b = 0; b < 256; b++) {
      std::string d = ours_decode(p[0], b);
      // Only the first code point is kept. Without a "+", find returns npos and substr keeps the
      // whole string.
      if (d != "-") cands.insert(std::stoul(d.substr(0, d.find('+')), nullptr, 16));
    }
  // Hebrew presentation forms, which WINDOWS-1255 writes as a letter followed by points. Decoding
  // single bytes does not lead to such sequences, so the range is added by hand.
  for (uint32_t c = 0xFB1D; c <= 0xFB4E; c++) cands.insert(c);
  // Every 97th code point, surrogates excepted, stands in for the characters that the pages do not
  // hold.
  for (uint32_t c = 0; c < 0x110000; c += 97)
    if (c < 0xD800 || c >= 0xE000) cands.insert(c);
  // The oracle reads the code points on the first line, the bytes on the second and then one line
  // per page with its three names.
  std::string input;
  for (uint32_t c : cands) {
    char buf[16];
    snprintf(buf, sizeof buf, "%X ", c);
    input += buf;
  }
  input += "\n";
  for (int b = 0; b < 256; b++) {
    char buf[8];
    snprintf(buf, sizeof buf, "%02X ", b);
    input += buf;
  }
  input += "\n";
  for (auto &p : kPages) input += std::string(p[0]) + " " + p[1] + " " + p[2] + "\n";
  std::set<std::string> diffs;
  for (const std::string &line : run_oracle("table_oracle.py", "", input)) {
    std::istringstream in(line);
    std::string oracle, dir, page, key, theirs;
    in >> oracle >> dir >> page >> key >> theirs;
    // The key is a byte when decoding and a code point when encoding, in hex either way.
    std::string ours = dir == "decode" ? ours_decode(page.c_str(), std::stoi(key, nullptr, 16))
                                       : ours_encode(page.c_str(), std::stoul(key, nullptr, 16));
    // This text is also the format of the committed list, so a change to it makes every entry
    // there mismatch.
    if (ours != theirs) diffs.insert(line + " ours " + ours);
  }
  std::set<std::string> expected;
  std::ifstream f("test/enc/trans/expected-diffs/octetwise.txt");
  // The path is relative, so the test has to run from the directory that contains test/. Stopping
  // here avoids reporting each known difference as new.
  ASSERT_TRUE(f) << "expected-diffs/octetwise.txt";
  for (std::string l; std::getline(f, l);) {
    if (l.empty() || l[0] == '#') continue;
    // Drops the remark after " # ". A line without one is kept whole, because find then returns
    // npos.
    expected.insert(l.substr(0, l.find(" # ")));
  }
  for (const std::string &d : diffs) EXPECT_TRUE(expected.count(d)) << "new difference: " << d;
  // A listed difference that no longer occurs fails too, which keeps the list from going stale.
  for (const std::string &e : expected) EXPECT_TRUE(diffs.count(e)) << "vanished: " << e;
}

// The byte 80 is INVALID in US-ASCII but UNDEF in ASCII-8BIT, where it is a legal byte without a
// character. A surrogate in UTF-8 form, ED A0 80, is refused at its second byte, so only ED is
// reported.
TEST_F(Octetwise, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"ISO-8859-1", "UTF-8", "E9", "OK", "C3 A9"},
      {"UTF-8", "ISO-8859-1", "C3 A9", "OK", "E9"},
      {"ISO-8859-3", "UTF-8", "A5", "UNDEF", "A5"},
      {"WINDOWS-1252", "UTF-8", "80", "OK", "E2 82 AC"},
      {"KOI8-R", "UTF-8", "C1", "OK", "D0 B0"},
      {"ASCII-8BIT", "UTF-8", "41 80", "UNDEF", "80"},
      {"UTF-8", "ASCII-8BIT", "C3 A9", "UNDEF", "C3 A9"},
      {"US-ASCII", "UTF-8", "80", "INVALID", "80"},
      {"UTF-8", "US-ASCII", "41 C3", "INCOMPLETE", "C3"},
      {"UTF-8", "ISO-8859-1", "ED A0 80", "INVALID", "ED"},
      {"MACROMAN", "UTF-8", "F0", "UNDEF", "F0"},
      {"MACCROATIAN", "UTF-8", "D8", "UNDEF", "D8"},
      {"UTF-8", "WINDOWS-1255", "EF AC AC", "OK", "F9 CC D1"},
      {"UTF-8", "WINDOWS-1255", "EF AC B5", "OK", "E5 CC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

// Every character of every page goes to UTF-8 and back.
TEST_F(Octetwise, RoundTrip) {
  for (auto &p : kPages)
    for (int b = 0; b < 256; b++) {
      std::string s(1, static_cast<char>(b));
      Result u = convert(record(p[0], "UTF-8"), s);
      // Bytes without a character have nothing to bring back. For the others no exception is
      // allowed, so no page may decode two bytes to the same text.
      if (u.status != "OK") continue;
      EXPECT_EQ(convert(record("UTF-8", p[0]), u.out).out, s) << p[0] << " " << b;
    }
}

}  // namespace
