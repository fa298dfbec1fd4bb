// Compares table records with Python's codecs and glibc's iconv (table_oracle.py) over given
// byte sequences and code points, against a committed list of expected differences.
#ifndef TEST_ENC_TRANS_TABLE_COMPARE_H
#define TEST_ENC_TRANS_TABLE_COMPARE_H

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "walker.h"

namespace trans_test {

// Turns code points and byte sequences into text for an oracle script, then repeats each
// conversion the script reports with the matching record and keeps the lines where the two
// disagree. differences() gathers those lines and expect_differences() holds them against a file.
// The records must be registered beforehand, and the process must run from the source root because
// the paths are relative.
inline std::string utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+4E9C gives E4 BA 9C: the top four bits go into the lead byte, then six bits into each
    // following byte.
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The oracle input separates sequences by spaces, so a sequence may not contain any. unhex() reads
// this form as well.
inline std::string compact_hex(const std::string &s) {
  std::string h;
  for (char ch : hex(s))
    if (ch != ' ') h += ch;
  return h;
}

// "XXXX+YYYY" of a UTF-8 string
inline std::string code_points(const std::string &u) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < u.size();) {
    unsigned char b = u[i];
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the payload of the lead byte: 1F for two bytes, 0F for three, 07 for four.
    // The input must be well-formed UTF-8, since neither the lead nor the length is checked.
    uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; k++) c = c << 6 | (static_cast<unsigned char>(u[i + k]) & 0x3F);
    snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : "+", c);
    out += buf;
    i += n;
  }
  return out;
}

struct Table {
  const char *name;    // the encoding's name in the records
  const char *python;  // codec, or "-"
  const char *glibc;   // iconv name, or "-"
};

// Every difference of the records from the oracles, as "oracle direction table input theirs
// ours ours-value" lines.
inline std::set<std::string> differences(const std::vector<Table> &tables,
                                         const std::vector<std::string> &seqs,
                                         std::set<uint32_t> cands) {
  std::string input;
  char buf[16];
  // The input is one line of code points, one line of sequences, then a line per table. The set
  // makes the code points unique and ascending.
  for (uint32_t c : cands) {
    snprintf(buf, sizeof buf, "%X ", c);
    input += buf;
  }
  input += "\n";
  for (const std::string &s : seqs) input += compact_hex(s) + " ";
  input += "\n";
  for (const Table &t : tables)
    input += std::string(t.name) + " " + t.python + " " + t.glibc + "\n";
  std::set<std::string> diffs;
  for (const std::string &line : run_oracle("table_oracle.py", "", input)) {
    std::istringstream in(line);
    std::string oracle, dir, name, key, theirs;
    in >> oracle >> dir >> name >> key >> theirs;
    std::string ours;
    // For decode the key is a byte sequence; otherwise it is a code point in hex. Any status but
    // OK becomes a dash.
    if (dir == "decode") {
      Result r = convert(record(name.c_str(), "UTF-8"), unhex(key));
      ours = r.status == "OK" ? code_points(r.out) : "-";
    } else {
      Result r = convert(record("UTF-8", name.c_str()), utf8(std::stoul(key, nullptr, 16)));
      ours = r.status == "OK" ? compact_hex(r.out) : "-";
    }
    // The whole oracle line is kept, so the expected file must match it character for character.
    if (ours != theirs) diffs.insert(line + " ours " + ours);
  }
  return diffs;
}

// Checks diffs against test/enc/trans/expected-diffs/<file> (lines "difference # reason").
inline void expect_differences(const std::set<std::string> &diffs, const std::string &file) {
  std::set<std::string> expected;
  std::ifstream f("test/enc/trans/expected-diffs/" + file);
  ASSERT_TRUE(f) << file;
  for (std::string l; std::getline(f, l);) {
    if (l.empty() || l[0] == '#') continue;
    // Without a " # " part, find() returns npos and substr() keeps the full line.
    expected.insert(l.substr(0, l.find(" # ")));
  }
  for (const std::string &d : diffs) EXPECT_TRUE(expected.count(d)) << "new difference: " << d;
  // Checking this direction too makes a stale entry fail, so the list has to shrink when a
  // difference disappears.
  for (const std::string &e : expected) EXPECT_TRUE(diffs.count(e)) << "vanished: " << e;
}

}  // namespace trans_test

#endif
