// ISO-2022-JP and CP5022x: every JIS X 0208 character against Python's iso2022_jp, CP50220's
// katakana against NFKC, and the escapes, states and strictness of each record.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "walker.h"

using namespace trans_test;

// Checks the converters between EUC-JP, CP51932, the stateless form and the escape-based
// ISO-2022-JP family. Bytes go from hex text through unhex into convert, with the converter picked
// by record, and come back as hex for comparison. The two broad tests take their expected bytes
// from a Python script run at test time, the vectors pin single cases, and the last test calls a
// record's functions directly to watch the state between calls. They all need the registry, which
// the fixture fills first.
TRANS_TEST_REGISTRY
extern "C" void Init_iso2022(void);

namespace {

class Iso2022 : public ::testing::Test {
 protected:
  // Registration is skipped when records are already present, since gtest sets a suite up again
  // for each repetition within one process.
  static void SetUpTestSuite() {
    if (records().empty()) Init_iso2022();
  }
};

// Feeds the output of each step into the next and returns the final bytes as hex. The first step
// that fails ends the chain with its status and offending bytes, such as "UNDEF 8E B1", which
// cannot equal plain hex, so the caller's comparison fails and shows the cause.
std::string via(std::initializer_list<std::pair<const char *, const char *>> steps,
                std::string s) {
  for (auto [src, dst] : steps) {
    Result r = convert(record(src, dst), s);
    if (r.status != "OK") return r.status + " " + hex(r.error);
    s = r.out;
  }
  return hex(s);
}

// Python's iso2022_jp form of every JIS X 0208 character that its euc_jp knows.
TEST_F(Iso2022, EveryJisX0208CharacterAsPython) {
  // Each line holds a pair of unspaced hex strings, for example b0a1 and 1b244230211b2842. Cells
  // that either Python codec lacks raise UnicodeError and print nothing.
  std::istringstream lines(python(
      "import sys\n"
      "for r in range(0xA1, 0xFF):\n"
      " for c in range(0xA1, 0xFF):\n"
      "  e = bytes([r, c])\n"
      "  try: j = e.decode(\"euc_jp\").encode(\"iso2022_jp\")\n"
      "  except UnicodeError: continue\n"
      "  print(e.hex(), j.hex())\n"));
  std::string e, j;
  int n = 0;
  while (lines >> e >> j) {
    n++;
    std::string euc = unhex(e), jis = unhex(j);
    // The route passes through the stateless form: B0 A1 becomes 92 B0 A1, then 1B 24 42 30 21 1B
    // 28 42. The second check runs the same route backwards.
    EXPECT_EQ(via({{"EUC-JP", "stateless-ISO-2022-JP"}, {"stateless-ISO-2022-JP", "ISO-2022-JP"}},
                  euc),
              hex(jis))
        << e;
    EXPECT_EQ(via({{"ISO-2022-JP", "stateless-ISO-2022-JP"}, {"stateless-ISO-2022-JP", "EUC-JP"}},
                  jis),
              hex(euc))
        << e;
  }
  // With no output from Python the loop would compare nothing and pass, so a minimum count is
  // required.
  EXPECT_GT(n, 6000);
}

// CP50220 writes each half-width katakana, alone or with a sound mark, as NFKC does (the marks
// as the spacing ones), except where NFKC composes a pair that the encoder keeps apart.
TEST_F(Iso2022, Cp50220KatakanaAsNfkc) {
  std::istringstream lines(python(
      "import unicodedata\n"
      "for k in range(0xA1, 0xE0):\n"
      " for m in (None, 0xDE, 0xDF):\n"
      "  s = chr(0xFF61 + k - 0xA1) + (chr(0xFF61 + m - 0xA1) if m else \"\")\n"
      "  n = unicodedata.normalize(\"NFKC\", s)\n"
      "  for a, b in ((\" \\u3099\", \"\\u309b\"), (\"\\u3099\", \"\\u309b\"),"
      " (\" \\u309a\", \"\\u309c\"), (\"\\u309a\", \"\\u309c\")): n = n.replace(a, b)\n"
      "  try: j = n.encode(\"iso2022_jp\")\n"
      "  except UnicodeError: j = b\"-\"\n"
      "  print(bytes([0x8E, k] + ([0x8E, m] if m else [])).hex(), j.hex() or \"-\")\n"));
  // NFKC composes these with the voiced mark; the encoder has no such pair to merge
  const std::set<std::string> expected_diffs = {"8EB38EDE", "8EDC8EDE", "8EA68EDE"};
  std::string in, expect;
  std::set<std::string> diffs;
  // The script swaps the combining marks for the spacing ones, taking the forms with a leading
  // space first so that no stray space is left behind.
  while (lines >> in >> expect) {
    Result r = convert(record("CP51932", "CP50220"), unhex(in));
    ASSERT_EQ(r.status, "OK") << in;
    std::string got = r.out;
    // 2d is the hex of the "-" printed when iso2022_jp cannot encode the NFKC text, and it counts
    // as a difference whatever the encoder wrote. 8EDC8EDE and 8EA68EDE compose to U+30F7 and
    // U+30FA and arrive this way, while 8EB38EDE composes to U+30F4, which has a code, and differs
    // by its bytes.
    if (expect == "2d" || hex(got) != hex(unhex(expect))) {
      std::string key;
      for (char ch : hex(unhex(in)))
        if (ch != ' ') key += ch;
      diffs.insert(key);
    }
  }
  // Equality of the sets also catches an expected difference that has gone away.
  EXPECT_EQ(diffs, expected_diffs);
}

// The last column is the output for OK and the reported bytes otherwise. A bad trail reports just
// the lead: 30 0A gives 30. Row 2D is accepted after 1B 24 42 but not after 1B 24 40. In CP50220 a
// katakana merges with its mark only where a combined character exists: 8E B6 8E DE gives 25 2C,
// but 8E B6 8E DF stays 25 2B 21 2C.
TEST_F(Iso2022, Vectors) {
  struct Case {
    const char *src, *dst, *in, *status, *out;
  } cases[] = {
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "41 1B 24 42 30 21 1B 28 42 42", "OK",
       "41 92 B0 A1 42"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 24 40 30 21", "OK", "90 B0 A1"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 24 42 30 21 1B 28 4A 5C 7E", "OK",
       "92 B0 A1 5C 7E"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 24 42 20", "INVALID", "20"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 24 42 0A", "INVALID", "0A"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 24 42 30 0A", "INVALID", "30"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "0E", "INVALID", "0E"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "0F", "INVALID", "0F"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 28 49", "INVALID", "1B 28"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "1B 24", "INCOMPLETE", "1B 24"},
      {"ISO-2022-JP", "stateless-ISO-2022-JP", "80", "INVALID", "80"},
      {"stateless-ISO-2022-JP", "ISO-2022-JP", "41 92 B0 A1 90 B0 A1 42", "OK",
       "41 1B 24 42 30 21 1B 24 40 30 21 1B 28 42 42"},
      {"stateless-ISO-2022-JP", "ISO-2022-JP", "92 B0 A1", "OK", "1B 24 42 30 21 1B 28 42"},
      {"stateless-ISO-2022-JP", "ISO-2022-JP", "1B", "INVALID", "1B"},
      {"stateless-ISO-2022-JP", "ISO-2022-JP", "91 B0 A1", "INVALID", "91"},
      {"stateless-ISO-2022-JP", "EUC-JP", "41 92 B0 A1 90 A4 A2", "OK", "41 B0 A1 A4 A2"},
      {"EUC-JP", "stateless-ISO-2022-JP", "A4 A2 41", "OK", "92 A4 A2 41"},
      {"EUC-JP", "stateless-ISO-2022-JP", "8E B1", "UNDEF", "8E B1"},
      {"EUC-JP", "stateless-ISO-2022-JP", "8F B0 A1", "UNDEF", "8F B0 A1"},
      {"EUC-JP", "stateless-ISO-2022-JP", "1B", "UNDEF", "1B"},
      {"CP50221", "cp51932", "0E 31 0F 41", "OK", "8E B1 41"},
      {"CP50221", "cp51932", "B1", "OK", "8E B1"},
      {"CP50221", "cp51932", "1B 28 49 31 B1", "OK", "8E B1 8E B1"},
      {"CP50221", "cp51932", "1B 24 42 2D 21", "OK", "AD A1"},
      {"CP50220", "cp51932", "1B 24 40 30 21 1B 28 4A 41", "OK", "B0 A1 41"},
      {"CP50221", "cp51932", "1B 24 40 2D 21", "INVALID", "2D"},
      {"CP50221", "cp51932", "1B 24 42 75 21", "INVALID", "75"},
      {"CP50221", "cp51932", "0E 60", "INVALID", "60"},
      {"CP50221", "cp51932", "8E A1", "INVALID", "8E"},
      {"CP50221", "cp51932", "80", "INVALID", "80"},
      {"CP50221", "cp51932", "92", "INVALID", "92"},
      {"CP51932", "CP50221", "8E B1", "OK", "1B 28 49 31 1B 28 42"},
      {"CP51932", "CP50221", "B0 A1 8E B1 41", "OK", "1B 24 42 30 21 1B 28 49 31 1B 28 42 41"},
      {"CP51932", "CP50221", "8E E0", "INVALID", "8E"},
      {"CP51932", "CP50221", "0E", "UNDEF", "0E"},
      {"CP51932", "CP50220", "8E B6 8E DE", "OK", "1B 24 42 25 2C 1B 28 42"},
      {"CP51932", "CP50220", "8E CA 8E DF", "OK", "1B 24 42 25 51 1B 28 42"},
      {"CP51932", "CP50220", "8E B1 8E CA", "OK", "1B 24 42 25 22 25 4F 1B 28 42"},
      {"CP51932", "CP50220", "8E B6 8E DF", "OK", "1B 24 42 25 2B 21 2C 1B 28 42"},
      {"CP51932", "CP50220", "8E B6 41", "OK", "1B 24 42 25 2B 1B 28 42 41"},
      {"CP51932", "CP50220", "B0 A1 8E B6 B0 A1", "OK", "1B 24 42 30 21 25 2B 30 21 1B 28 42"},
      {"CP51932", "CP50220", "8E B6 8E B6 8E DE", "OK", "1B 24 42 25 2B 25 2C 1B 28 42"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + ": " + c.in);
    Result r = convert(record(c.src, c.dst), unhex(c.in));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out);
  }
}

TEST_F(Iso2022, ResetSequence) {
  // Calls the functions of the record without convert, so that the state can be inspected after
  // each one.
  const zt_transcoder_def &enc = record("stateless-ISO-2022-JP", "ISO-2022-JP");
  alignas(8) unsigned char state[8] = {};
  unsigned char out[64];
  enc.state_init(state);
  EXPECT_EQ(enc.reset_size(state), 0);
  const unsigned char kanji[] = {0x92, 0xB0, 0xA1};
  // Five bytes: the escape 1B 24 42, then 30 21. The state now stands in the double-byte set, so
  // the three-byte return to ASCII becomes due.
  EXPECT_EQ(enc.fun_so(state, kanji, 3, out, sizeof out), 5);
  EXPECT_EQ(enc.reset_size(state), 3);
  EXPECT_EQ(enc.reset_state(state, out, sizeof out), 3);
  EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(out), 3)), "1B 28 42");
  // Writing the reset sequence also moves the state back to ASCII, so nothing more is due.
  EXPECT_EQ(enc.reset_size(state), 0);
  // the CP50220 finish writes a pending katakana with its escapes: more than its record says
  const zt_transcoder_def &cp = record("CP51932", "CP50220");
  // The buffer still holds the state of the other encoder and has to be initialised again before
  // this record uses it.
  cp.state_init(state);
  const unsigned char ka[] = {0x8E, 0xB6};
  // Nothing is written yet, because a following sound mark could still change the character.
  EXPECT_EQ(cp.fun_so(state, ka, 2, out, sizeof out), 0);
  // Eight bytes: 1B 24 42, the katakana 25 2B, then 1B 28 42.
  EXPECT_EQ(cp.finish(state, out, sizeof out), 8);
}

}  // namespace
