// ISO-2022-JP-KDDI: the ISO-2022-JP records under the KDDI names; the stateless form against
// UTF8-KDDI, every JIS X 0208 cell compared with Python's iso2022_jp.
#include <gtest/gtest.h>

#include <sstream>

#include "table_compare.h"

using namespace trans_test;

// Runs short byte vectors, then a full 94 by 94 grid of codes, through the records that
// Init_pictab_a passes to the registry defined here. That registry appends to records(), which the
// tests share within a process, and record() finds a pair by its two names. The entry must
// therefore run before a lookup: the first test calls it directly, the others go through table().
TRANS_TEST_REGISTRY
extern "C" void Init_pictab_a(void);

namespace {

TEST(PictabA, Iso2022JpKddi) {
  Init_pictab_a();
  const zt_transcoder_def &dec = record("ISO-2022-JP-KDDI", "stateless-ISO-2022-JP-KDDI");
  const zt_transcoder_def &enc = record("stateless-ISO-2022-JP-KDDI", "ISO-2022-JP-KDDI");
  // The lead byte tells which escape was in force, 92 for ESC $ B and 90 for ESC $ @, and both
  // code bytes gain the high bit: 30 21 becomes B0 A1.
  EXPECT_EQ(hex(convert(dec, unhex("41 1B 24 42 30 21 1B 28 42 42")).out), "41 92 B0 A1 42");
  EXPECT_EQ(hex(convert(dec, unhex("1B 24 40 30 21")).out), "90 B0 A1");
  EXPECT_EQ(convert(dec, unhex("1B 24 42 0A")).status, "INVALID");
  EXPECT_EQ(convert(dec, unhex("0E")).status, "INVALID");
  // An escape appears only where the set changes: none before 41, one each for 92 and 90, and ESC
  // ( B before 42.
  EXPECT_EQ(hex(convert(enc, unhex("41 92 B0 A1 90 B0 A1 42")).out),
            "41 1B 24 42 30 21 1B 24 40 30 21 1B 28 42 42");
  // Input that ends in a two-byte set makes finish append the return to ASCII.
  EXPECT_EQ(hex(convert(enc, unhex("92 B0 A1")).out), "1B 24 42 30 21 1B 28 42");
  EXPECT_EQ(enc.reset_state, enc.finish);
}

const zt_transcoder_def &table(const char *src, const char *dst) {
  // Registering on demand lets a test run alone, and the guard avoids appending the records again.
  if (records().empty()) Init_pictab_a();
  return record(src, dst);
}

TEST(PictabA, StatelessKddiVectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "41 92 B0 A1", "OK", "41 E4 BA 9C"},
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "90 B0 A1", "OK", "E4 BA 9C"},
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "92 A1 BD", "OK", "E2 80 94"},
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "92 FB A1", "UNDEF", "92 FB A1"},
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "1B", "INVALID", "1B"},
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "92 B0 41", "INVALID", "92 B0"},
      {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "92 B0", "INCOMPLETE", "92 B0"},
      {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", "E4 BA 9C 0A", "OK", "92 B0 A1 0A"},
      {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", "EE AC BC", "UNDEF", "EE AC BC"},
      {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", "1B", "UNDEF", "1B"},
      {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", "EF BD B1", "UNDEF", "EF BD B1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(table(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    // A failing case compares the rejected bytes. For 92 B0 41 the walker gives 41 back, which
    // leaves 92 B0.
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

// Every cell behind 0x92 as Python reads it after ESC $ B, and back; JIS X 0208 1-29 is the em
// dash in this family (Python: horizontal bar).
TEST(PictabA, StatelessKddiAsPython) {
  // python() puts the script between single quotes for the shell, so it must contain none. An
  // undecodable cell prints a dash, keeping two fields per line for the loop below.
  std::istringstream py(python(
      "import sys\n"
      "for r in range(0x21, 0x7F):\n"
      "  for c in range(0x21, 0x7F):\n"
      "    try: u = bytes([0x1B, 0x24, 0x42, r, c]).decode(\"iso2022_jp\")\n"
      "    except UnicodeDecodeError: u = \"\"\n"
      "    print(\"%02X%02X %s\" % (r | 0x80, c | 0x80, u.encode().hex().upper() or \"-\"))\n"));
  const zt_transcoder_def &dec = table("stateless-ISO-2022-JP-KDDI", "UTF8-KDDI"),
                          &enc = table("UTF8-KDDI", "stateless-ISO-2022-JP-KDDI");
  int cells = 0;
  for (std::string code, theirs; py >> code >> theirs; cells++) {
    std::string in = "\x92" + unhex(code);
    Result ours = convert(dec, in);
    std::string got = ours.status == "OK" ? compact_hex(ours.out) : "-";
    if (code == "A1BD") {
      EXPECT_EQ(got, "E28094");
      continue;
    }
    EXPECT_EQ(got, theirs) << code;
    if (ours.status == "OK") {
      EXPECT_EQ(hex(convert(enc, ours.out).out), hex(in)) << code;
    }
  }
  // The A1BD cell is counted too, because continue still runs cells++. Truncated output from
  // Python fails here.
  EXPECT_EQ(cells, 94 * 94);
}

}  // namespace
