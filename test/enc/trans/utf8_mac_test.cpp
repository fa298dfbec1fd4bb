// UTF-8 <-> UTF8-MAC over the generated tables: the edge cases, and every decomposed
// character of two or three characters composing back.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "walker.h"

using namespace trans_test;

// Drives the registered records in both directions, first on fixed vectors and then on the data
// files the tables are described by. Decomposed text is composed and decomposed again to show that
// nothing is lost, and the compositions are also set against Python's unicodedata. The fixture
// fills records() before the first test, and file paths are relative to the source root.
TRANS_TEST_REGISTRY
extern "C" void Init_utf8_mac(void);

namespace {

class Utf8Mac : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // records() outlives the suite, so the guard keeps a repeated run from appending the same
    // records again.
    if (records().empty()) Init_utf8_mac();
  }
};

TEST_F(Utf8Mac, Vectors) {
  struct Case {
    const char *src, *dst, *in, *out;
  } cases[] = {
      {"UTF8-MAC", "UTF-8", "65 CC 81", "C3 A9"},
      {"UTF8-MAC", "UTF-8", "41 CC 8A", "C3 85"},
      {"UTF8-MAC", "UTF-8", "E3 83 8F E3 82 9A", "E3 83 91"},
      {"UTF8-MAC", "UTF-8", "41 CC 88 CC 84", "C7 9E"},
      {"UTF8-MAC", "UTF-8", "61 CC A3 CC 82", "E1 BA AD"},
      {"UTF8-MAC", "UTF-8", "65 CC 81 CC 82", "C3 A9 CC 82"},
      {"UTF8-MAC", "UTF-8", "E1 84 80 E1 85 A1", "E1 84 80 E1 85 A1"},
      {"UTF8-MAC", "UTF-8", "78 F0 9F 98 80 65 CC 81", "78 F0 9F 98 80 C3 A9"},
      {"UTF-8", "UTF8-MAC", "C3 A9", "65 CC 81"},
      {"UTF-8", "UTF8-MAC", "EA B0 81", "EA B0 81"},       // Hangul passes
      {"UTF-8", "UTF8-MAC", "E2 84 AB", "E2 84 AB"},       // U+212B passes
      {"UTF-8", "UTF8-MAC", "E1 B9 A9", "73 CC A3 CC 87"},  // applied fully
      {"UTF-8", "UTF8-MAC", "CE 86", "CE 91 CC 8D"},        // the tonos as U+030D
      {"UTF-8", "UTF8-MAC", "E1 BE 80", "CE B1 CD 85 CC 93"},
      {"UTF-8", "UTF8-MAC", "C7 B8", "C7 B8"},              // later decompositions: none
      {"UTF-8", "UTF8-MAC", "D0 80", "D0 80"},
      {"UTF-8", "UTF8-MAC", "D8 A2", "D8 A2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(hex(r.out), c.out);
  }
  // ED A0 80 would decode to U+D800, a surrogate, which is not valid in UTF-8.
  EXPECT_EQ(convert(record("UTF-8", "UTF8-MAC"), unhex("ED A0 80")).status, "INVALID");
}

// Every character whose decomposition is two or three characters long comes back composed.
TEST_F(Utf8Mac, PairsAndTriplesCompose) {
  std::ifstream f("enc/trans/data/utf8_mac/DECOMPOSE.txt");
  ASSERT_TRUE(f);
  int checked = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string bytes, cp;
    in >> bytes >> cp;
    std::string decomposed = unhex(bytes);
    Result mac = convert(record("UTF8-MAC", "UTF-8"), decomposed);
    Result back = convert(record("UTF-8", "UTF8-MAC"), mac.out);
    // This holds for longer decompositions as well, whether or not they compose to a single
    // character. For example, 65 CC 81 becomes C3 A9 and must return as 65 CC 81.
    ASSERT_EQ(back.out, decomposed) << line;  // whatever composes decomposes again
    int chars = 0;
    // Continuation bytes have the form 10xxxxxx, so counting the others counts characters: 65 CC
    // 81 has two.
    for (unsigned char b : decomposed) chars += (b & 0xC0) != 0x80;
    if (chars == 2 || chars == 3) {
      checked++;
      EXPECT_EQ(convert(record("UTF-8", "UTF8-MAC"), mac.out).out, decomposed);
      EXPECT_LE(mac.out.size(), 4u) << line;  // one precomposed character
    }
  }
  // A data file that is empty or cut short would pass the loop, so a minimum number of checked
  // lines is required.
  EXPECT_GT(checked, 800);
}

// Every pair and triple composes as Python's NFC does, but for the listed differences.
TEST_F(Utf8Mac, CompositionsAsNfc) {
  // The script goes to the shell in single quotes and so uses double quotes only. It prints the
  // table name, the bytes and the NFC code points joined by plus signs, three fields without inner
  // spaces.
  std::string script =
      "import unicodedata\n"
      "for name in (\"PAIRS\", \"TRIPLES\"):\n"
      " for l in open(\"enc/trans/data/utf8_mac/\" + name + \".txt\"):\n"
      "  if l.startswith(\"#\"): continue\n"
      "  b = l.split()[0]\n"
      "  n = unicodedata.normalize(\"NFC\", bytes.fromhex(b).decode())\n"
      "  print(name, b, \"+\".join(\"%04X\" % ord(x) for x in n))\n";
  std::istringstream lines(python(script));
  std::set<std::string> diffs;
  for (std::string table, bytes, nfc; lines >> table >> bytes >> nfc;) {
    Result r = convert(record("UTF8-MAC", "UTF-8"), unhex(bytes));
    char buf[16];
    std::string ours;
    const std::string &u = r.out;
    // Rewrites the output in the script's notation. C7 9E has a two-byte lead with payload 7, and
    // 7 << 6 | 1E gives 01DE.
    for (size_t i = 0; i < u.size();) {
      unsigned char b = u[i];
      int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
      for (int k = 1; k < n; k++) c = c << 6 | (static_cast<unsigned char>(u[i + k]) & 0x3F);
      snprintf(buf, sizeof buf, "%s%04X", ours.empty() ? "" : "+", c);
      ours += buf;
      i += n;
    }
    // The table name, input, our result and Python's form the key that must appear in the expected
    // file.
    if (ours != nfc) diffs.insert(table + " " + bytes + " " + ours + " " + nfc);
  }
  std::set<std::string> expected;
  std::ifstream f("test/enc/trans/expected-diffs/utf8_mac_nfc.txt");
  ASSERT_TRUE(f);
  // The text after " # " is a reason for the reader and takes no part in the comparison.
  for (std::string l; std::getline(f, l);)
    if (!l.empty() && l[0] != '#') expected.insert(l.substr(0, l.find(" # ")));
  for (const std::string &d : diffs) EXPECT_TRUE(expected.count(d)) << "new difference: " << d;
  // An entry that no longer occurs fails as well, which keeps the list exact.
  for (const std::string &e : expected) EXPECT_TRUE(diffs.count(e)) << "vanished: " << e;
}

}  // namespace
