// The multibyte encoding records, called directly: lengths against the published byte
// structures (expectations written by gen_len_expect.py, cross-checked there against
// Python's codecs), head finding at every position of random strings, code round trips,
// the edge vectors of each encoding, case folding, properties, and bounds at the end of
// the input.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zolt/onigenc.h"
#include "zolt/zolt.h"

namespace {

using Bytes = std::vector<zt_uchar>;

const zt_encoding_def *enc(const char *name) {
  const zt_encoding_def *e = zt_enc_find(name);
  EXPECT_NE(e, nullptr) << name;
  return e;
}

// Reads two digits at a time and skips spaces before a pair: A4A2 gives 0xa4, 0xa2. An empty
// string gives no bytes, and a last digit without a partner is read alone, so A gives 0x0a.
Bytes hex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size() + 1 && i < h.size(); i += 2) {
    while (i < h.size() && h[i] == ' ') i++;
    if (i >= h.size()) break;
    out.push_back((zt_uchar)std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  }
  return out;
}

int len_of(const zt_encoding_def *e, const Bytes &b) {
  return e->mbc_enc_len(b.data(), b.data() + b.size(), e);
}

// Turns one letter of an expectation row into the return value of mbc_enc_len. A digit is the
// length of a complete character, x is -1 for an invalid sequence, and a, b, c become -2, -3, -4:
// one, two or three bytes still missing.
int letter_value(char c) {
  if (c >= '1' && c <= '4') return c - '0';
  if (c == 'x') return -1;
  return -2 - (c - 'a');
}

// rows drives the length test; chars is derived from it and feeds the round-trip and head-finding
// tests.
struct Expect {
  std::vector<std::pair<Bytes, std::string>> rows;  // prefix, results of its 256 extensions
  std::vector<Bytes> chars;                          // complete characters seen
};

// Reads the file of an encoding once and keeps it for later tests. The returned reference stays
// valid, as std::map does not move its elements when others are added.
const Expect &expectations(const std::string &name) {
  static std::map<std::string, Expect> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Expect &ex = cache[name];
  std::ifstream in(std::string(ZT_LEN_EXPECT_DIR) + "/" + name + ".txt");
  EXPECT_TRUE(in.good()) << "no expectations for " << name;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string pre, res;
    ls >> pre >> res;
    Bytes p = pre == "-" ? Bytes{} : hex(pre);
    for (int b = 0; b < 256; b++) {
      // Position b in res is the answer for the prefix followed by byte b, so a row needs 256
      // letters. With prefix A4, a 2 at position 0xa2 makes A4 A2 a complete character.
      int r = letter_value(res[b]);
      if (r > 0) {
        Bytes c = p;
        c.push_back((zt_uchar)b);
        ex.chars.push_back(c);
      }
    }
    ex.rows.emplace_back(p, res);
  }
  return ex;
}

const char *kMultibyte[] = {"EUC-JP",  "Shift_JIS", "Windows-31J", "Big5",      "Big5-HKSCS",
                            "Big5-UAO", "GBK",      "CP949",       "EUC-KR",    "EUC-TW",
                            "GB18030", "Emacs-Mule", "UTF-16BE",   "UTF-16LE",  "UTF-32BE",
                            "UTF-32LE"};

class Record : public testing::TestWithParam<const char *> {};

// mbc_enc_len over every prefix of the lead ranges (deep levels sampled).
TEST_P(Record, LengthAgreesWithByteStructure) {
  const zt_encoding_def *e = enc(GetParam());
  const Expect &ex = expectations(GetParam());
  // An empty table would let the loops below pass without checking a thing.
  ASSERT_FALSE(ex.rows.empty());
  long checked = 0, wrong = 0;
  for (auto &[pre, res] : ex.rows) {
    Bytes s = pre;
    s.push_back(0);
    for (int b = 0; b < 256; b++) {
      s.back() = (zt_uchar)b;
      int want = letter_value(res[b]), got = len_of(e, s);
      checked++;
      if (got != want && wrong++ < 5)
        ADD_FAILURE() << GetParam() << " " << testing::PrintToString(s) << ": got " << got
                      << ", want " << want;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
}

// Every encoding Python has a codec for was cross-checked on some characters at build time.
TEST(RecordExpectations, CodecCrossCheckedWhereACodecExists) {
  std::ifstream in(std::string(ZT_LEN_EXPECT_DIR) + "/codec_checked.txt");
  ASSERT_TRUE(in.good());
  std::string name, count;
  int with_codec = 0;
  while (in >> name >> count) {
    if (count == "-") continue;
    with_codec++;
    EXPECT_GT(std::stol(count), 0) << name;
  }
  // Fails when the file is empty or holds nothing but dashes, which the loop alone would let pass.
  EXPECT_GT(with_codec, 0);
}

// Decoding and encoding of every complete character give back its bytes and length.
TEST_P(Record, CodeRoundTrip) {
  const zt_encoding_def *e = enc(GetParam());
  long wrong = 0;
  for (const Bytes &c : expectations(GetParam()).chars) {
    zt_codepoint code = e->mbc_to_code(c.data(), c.data() + c.size(), e);
    zt_uchar buf[8] = {};
    int n = e->code_to_mbclen(code, e);
    int w = e->code_to_mbc(code, buf, e);
    // memcmp runs only when both lengths equal the size of c, because the earlier terms
    // short-circuit; buf is therefore compared only over bytes reported as written.
    if ((n != (int)c.size() || w != n || std::memcmp(buf, c.data(), c.size())) && wrong++ < 5)
      ADD_FAILURE() << GetParam() << " " << testing::PrintToString(c) << " code " << std::hex
                    << code << " len " << n << " wrote " << w;
  }
  EXPECT_EQ(wrong, 0);
}

// left_adjust_char_head at every position of random strings of known characters.
TEST_P(Record, HeadFindingAtEveryPosition) {
  const zt_encoding_def *e = enc(GetParam());
  const auto &chars = expectations(GetParam()).chars;
  std::mt19937 rng(12345);
  long wrong = 0;
  for (int round = 0; round < 200; round++) {
    Bytes s;
    // Characters of two, one and two bytes give 0 0 2 3 3.
    std::vector<size_t> head;  // head of the character at each byte
    int n = 1 + (int)(rng() % 40);
    for (int i = 0; i < n; i++) {
      const Bytes &c = chars[rng() % chars.size()];
      size_t at = s.size();
      for (zt_uchar b : c) {
        s.push_back(b);
        head.push_back(at);
      }
    }
    const zt_uchar *start = s.data(), *end = s.data() + s.size();
    for (size_t i = 0; i < s.size(); i++) {
      const zt_uchar *h = e->left_adjust_char_head(start, start + i, end, e);
      if ((size_t)(h - start) != head[i] && wrong++ < 5)
        ADD_FAILURE() << GetParam() << " " << testing::PrintToString(s) << " at " << i
                      << ": got " << (h - start) << ", want " << head[i];
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Case folding steps at least one byte and copies what it steps over, whatever the bytes.
TEST_P(Record, CaseFoldAlwaysAdvances) {
  const zt_encoding_def *e = enc(GetParam());
  for (int b0 = 0; b0 < 256; b0++) {
    // -1 stands for no second byte, so the lead byte is also tried as the last one of the input.
    for (int tail : {-1, 0x00, 0x41, 0xa1, 0xff}) {
      Bytes s{(zt_uchar)b0};
      if (tail >= 0) s.push_back((zt_uchar)tail);
      const zt_uchar *p = s.data(), *end = s.data() + s.size();
      zt_uchar out[32];
      int n = e->mbc_case_fold(0, &p, end, out, e);
      // A caller that folds a whole string loops until p reaches end, so a fold that consumed
      // nothing would never let it finish.
      ASSERT_GT(p - s.data(), 0) << GetParam() << " " << b0;
      ASSERT_LE(p, end);
      ASSERT_GT(n, 0);
      int len = e->mbc_enc_len(s.data(), end, e);
      if (len <= 0 && b0 >= 0x80) {  // not a character: copied as it is
        EXPECT_EQ(0, std::memcmp(out, s.data(), (size_t)(p - s.data()))) << GetParam() << " " << b0;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, Record, testing::ValuesIn(kMultibyte),
                         [](const auto &info) {
                           std::string n = info.param;
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// ---- edge vectors of each encoding ----

struct LenCase {
  const char *enc, *bytes;
  int len;
};

// A negative length is -1 for invalid bytes and -1 - k when k more are needed: GB18030 8130 gives
// -3, 813081 gives -2, and 81308141 gives -1 because 0x41 cannot be a fourth byte. UTF-32BE
// 00110000 has length 4 although it lies above U+10FFFF: the length does not depend on that limit.
TEST(EdgeVectors, Lengths) {
  const LenCase cases[] = {
      {"EUC-JP", "A4A2", 2},        {"EUC-JP", "8FB0A1", 3},       {"EUC-JP", "8FB0", -2},
      {"EUC-JP", "8E", -2},         {"EUC-JP", "80", -1},          {"Shift_JIS", "82A0", 2},
      {"Shift_JIS", "82", -2},      {"Shift_JIS", "A1", 1},        {"Shift_JIS", "DF", 1},
      {"Shift_JIS", "827F", -1},    {"Big5", "A440", 2},           {"Big5", "8740", -1},
      {"Big5-HKSCS", "8740", 2},    {"Big5-UAO", "8740", 2},       {"GBK", "80", 1},
      {"CP949", "80", 1},           {"EUC-KR", "80", -1},          {"CP949", "8141", 2},
      {"CP949", "815B", -1},        {"EUC-TW", "8EA1A1A1", 4},     {"EUC-TW", "8EA1", -3},
      {"EUC-TW", "8EB1", -1},       {"GB18030", "81308130", 4},    {"GB18030", "8130", -3},
      {"GB18030", "813081", -2},    {"GB18030", "81308141", -1},   {"Emacs-Mule", "81A0", 2},
      {"Emacs-Mule", "9AE0A0", 3},  {"Emacs-Mule", "9CF0A0A0", 4}, {"Emacs-Mule", "9DFF", -1},
      {"Emacs-Mule", "80", -1},     {"Emacs-Mule", "9E", -1},      {"Emacs-Mule", "9A", -3},
      {"Emacs-Mule", "9AE0", -2},   {"Emacs-Mule", "9C", -4},      {"UTF-16BE", "D800DC00", 4},
      {"UTF-16BE", "D800", -3},     {"UTF-16BE", "DC00", -1},      {"UTF-16BE", "D8000041", -1},
      {"UTF-16LE", "00D800DC", 4},  {"UTF-16LE", "00", -2},        {"UTF-32BE", "00110000", 4},
      {"UTF-32BE", "000000", -2},   {"UTF-32LE", "41", -4},
  };
  for (const LenCase &c : cases)
    EXPECT_EQ(len_of(enc(c.enc), hex(c.bytes)), c.len) << c.enc << " " << c.bytes;
}

struct HeadCase {
  const char *enc, *bytes;
  int at, head;
};

// A GB18030 trail byte may look like a lead byte, so the answer depends on the bytes further back.
// In 818140 the two 0x81 pair up and 0x40 at offset 2 stands alone, while in 81818140 the 0x40
// belongs to the second pair, which starts at 2. In UTF-16BE DC00DC00, offset 2 goes back to 0
// although no high surrogate is there.
TEST(EdgeVectors, HeadFinding) {
  const HeadCase cases[] = {
      {"GB18030", "81308130", 3, 0}, {"GB18030", "81308130", 2, 0},
      {"GB18030", "81308130", 1, 0}, {"GB18030", "8130813081308130", 5, 4},
      {"GB18030", "8130813081308130", 7, 4}, {"GB18030", "418140", 2, 1},
      {"GB18030", "418140", 1, 1},   {"GB18030", "818140", 2, 2},
      {"GB18030", "81818140", 3, 2}, {"GB18030", "8181", 1, 0},
      {"GB18030", "818181", 2, 2},   {"GB18030", "41", 0, 0},
      {"Emacs-Mule", "90A0A0", 2, 0}, {"Emacs-Mule", "4190A0A0", 0, 0},
      {"UTF-16BE", "0041D800DC00", 4, 2}, {"UTF-16BE", "0041D800DC00", 5, 2},
      {"UTF-16BE", "DC00DC00", 2, 0}, {"UTF-32BE", "0000004100000042", 6, 4},
      {"Big5-HKSCS", "8840", 1, 0},  {"EUC-JP", "418FB0A1", 3, 1},
      {"Shift_JIS", "82A082A0", 3, 2},
  };
  for (const HeadCase &c : cases) {
    const zt_encoding_def *e = enc(c.enc);
    Bytes b = hex(c.bytes);
    const zt_uchar *h = e->left_adjust_char_head(b.data(), b.data() + c.at, b.data() + b.size(), e);
    EXPECT_EQ(h - b.data(), c.head) << c.enc << " " << c.bytes << " at " << c.at;
  }
  const zt_encoding_def *big5 = enc("Big5");
  EXPECT_EQ(len_of(big5, hex("8840")), -1);
}

TEST(EdgeVectors, Encode) {
  zt_uchar buf[8];
  const zt_encoding_def *euc = enc("EUC-JP");
  // The code of a multibyte character is its bytes read high byte first, so 0xa4a2 is A4 A2.
  EXPECT_EQ(euc->code_to_mbc(0xa4a2, buf, euc), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), hex("A4A2"));
  EXPECT_EQ(euc->code_to_mbc(0x80, buf, euc), -400);
  const zt_encoding_def *be = enc("UTF-16BE"), *le = enc("UTF-16LE");
  // 0x10000 is the first code that needs surrogates: minus 0x10000 it leaves 0, so both halves
  // carry zero bits and the units are D800 and DC00. UTF-16LE swaps the bytes in each unit but
  // keeps the order of the units.
  EXPECT_EQ(be->code_to_mbc(0x10000, buf, be), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), hex("D800DC00"));
  EXPECT_EQ(le->code_to_mbc(0x10000, buf, le), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), hex("00D800DC"));
  Bytes s = hex("D800DC00");
  EXPECT_EQ(be->mbc_to_code(s.data(), s.data() + 4, be), 0x10000u);
  // Shift_JIS: a code whose high byte is ASCII is no double-byte character
  const zt_encoding_def *sj = enc("Shift_JIS");
  EXPECT_EQ(sj->code_to_mbclen(0x2041, sj), -400);
  EXPECT_EQ(sj->code_to_mbclen(0x8140, sj), 2);
  // 0x82 can only begin a two-byte character, so it has no length alone; a code wider than two
  // bytes gets a different error, -401.
  EXPECT_EQ(sj->code_to_mbclen(0x82, sj), -400);
  EXPECT_EQ(sj->code_to_mbclen(0x10000, sj), -401);
  const zt_encoding_def *mule = enc("Emacs-Mule");
  s = hex("81A0");
  zt_codepoint c = mule->mbc_to_code(s.data(), s.data() + 2, mule);
  // The character 81 A0 is expected in every standard class, whereas A4 A2 of EUC-JP, tested
  // below, is graph but not alpha.
  for (unsigned t = 0; t <= ZT_CTYPE_MAX_STD; t++) EXPECT_EQ(mule->is_code_ctype(c, t, mule), 1);
}

// Small Cyrillic letters start at 0x8470 and skip the trail byte 0x7f, which Shift_JIS does not
// allow. Capital 0x844f is 15 places after the first capital 0x8440, and 0x8470 + 15 would be
// 0x847f, so its small letter is 0x8480. That pair is tried both ways.
TEST(EdgeVectors, ShiftJisCaseAlternatives) {
  const zt_encoding_def *sj = enc("Shift_JIS");
  const std::pair<zt_codepoint, zt_codepoint> cases[] = {
      {0x8260, 0x8281}, {0x844f, 0x8480}, {0x8480, 0x844f}, {0x8491, 0x8460}};
  for (auto [from, to] : cases) {
    zt_uchar b[2] = {(zt_uchar)(from >> 8), (zt_uchar)from};
    zt_case_fold_item items[ZT_CASE_FOLD_MAX_ITEMS];
    ASSERT_EQ(sj->get_case_fold_codes_by_str(0, b, b + 2, items, sj), 1);
    EXPECT_EQ(items[0].code[0], to);
    EXPECT_EQ(items[0].byte_len, 2);
  }
  // case folding writes the small letter
  zt_uchar in[2] = {0x82, 0x60}, out[4];
  const zt_uchar *p = in;
  EXPECT_EQ(sj->mbc_case_fold(0, &p, in + 2, out, sj), 2);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 0x81);
}

// Pairs the core's walk hands out, collected by a callback.
int collect(zt_codepoint from, zt_codepoint *to, int n, void *arg) {
  auto *v = (std::vector<std::pair<zt_codepoint, zt_codepoint>> *)arg;
  // Pairs are kept as they come, duplicates and both directions included, because the test below
  // counts them; multi-character folds are left out.
  if (n == 1) v->emplace_back(from, to[0]);
  return 0;
}

TEST(EdgeVectors, JapaneseCaseFoldPairs) {
  for (const char *name : {"EUC-JP", "Shift_JIS", "Windows-31J"}) {
    const zt_encoding_def *e = enc(name);
    std::vector<std::pair<zt_codepoint, zt_codepoint>> pairs;
    EXPECT_EQ(e->apply_all_case_fold(0, collect, &pairs, e), 0);
    // 109 letter pairs, each handed out in both directions, make 218.
    EXPECT_EQ(pairs.size(), 2u * (26 + 83)) << name;
    // every pair folds: the capital's lower case is the small letter
    for (auto [a, b] : pairs) {
      if (a < 0x80) continue;
      zt_uchar buf[4], out[4];
      // a may be the capital or the small letter, so both ends are encoded, folded and decoded,
      // and the two results must be the same code.
      int n = e->code_to_mbc(a, buf, e);
      const zt_uchar *p = buf;
      int w = e->mbc_case_fold(0, &p, buf + n, out, e);
      zt_codepoint fa = e->mbc_to_code(out, out + w, e);
      n = e->code_to_mbc(b, buf, e);
      p = buf;
      w = e->mbc_case_fold(0, &p, buf + n, out, e);
      EXPECT_EQ(fa, e->mbc_to_code(out, out + w, e)) << name << std::hex << " " << a;
    }
  }
}

int ctype_of(const zt_encoding_def *e, const char *prop) {
  return e->property_name_to_ctype(e, (const zt_uchar *)prop, (const zt_uchar *)prop + strlen(prop));
}

TEST(EdgeVectors, JapaneseProperties) {
  const zt_encoding_def *euc = enc("EUC-JP"), *sj = enc("Shift_JIS"), *w = enc("Windows-31J");
  EXPECT_EQ(ctype_of(euc, "hiragana"), 15);
  EXPECT_EQ(ctype_of(euc, "HIRAGANA"), 15);
  EXPECT_EQ(ctype_of(euc, "Hiragana"), 15);
  EXPECT_EQ(ctype_of(sj, "cyrillic"), 20);
  EXPECT_EQ(ctype_of(sj, "Alpha"), ZT_CTYPE_ALPHA);
  EXPECT_LT(ctype_of(sj, "nosuch"), 0);
  // The number is asked from each record separately. Code 0xfa5c is han in Windows-31J but not in
  // Shift_JIS.
  int han = ctype_of(w, "han");
  EXPECT_EQ(w->is_code_ctype(0xfa5c, han, w), 1);
  EXPECT_EQ(sj->is_code_ctype(0xfa5c, ctype_of(sj, "han"), sj), 0);
  EXPECT_EQ(euc->is_code_ctype(0xa4a2, 15, euc), 1);
  EXPECT_EQ(euc->is_code_ctype(0xa4a2, 16, euc), 0);
  // A number past the properties is an error, not a plain no; cyrillic, 20, is the highest one
  // looked up above.
  EXPECT_EQ(euc->is_code_ctype(0xa4a2, 21, euc), ZT_ENCERR_TYPE_BUG);
  EXPECT_EQ(euc->is_code_ctype(0xa4a2, ZT_CTYPE_GRAPH, euc), 1);
  EXPECT_EQ(euc->is_code_ctype(0xa4a2, ZT_CTYPE_ALPHA, euc), 0);
  zt_codepoint sb;
  const zt_codepoint *ranges;
  // Alpha has no range table here, which the caller learns from ZT_ENCERR_NO_RANGE; sb and ranges
  // are read only after the second call succeeded.
  EXPECT_EQ(euc->get_ctype_code_range(ZT_CTYPE_ALPHA, &sb, &ranges, euc), ZT_ENCERR_NO_RANGE);
  ASSERT_EQ(euc->get_ctype_code_range(15, &sb, &ranges, euc), 0);
  EXPECT_EQ(sb, 0x80u);
  // The list starts with the number of ranges, followed by a first and last code for each, both
  // included: here one range, from ranges[1] to ranges[2].
  EXPECT_EQ(ranges[0], 1u);
  EXPECT_EQ(ranges[1], 0xa4a1u);
  // every hiragana code of EUC-JP decodes to a HIRAGANA character (Python's codec)
  for (zt_codepoint c = ranges[1]; c <= ranges[2]; c++) EXPECT_EQ(euc->is_code_ctype(c, 15, euc), 1);
}

// A record registered under a second name answers as the first.
TEST(Registry, Gb2312IsEucKr) {
  const zt_encoding_def *gb = enc("GB2312"), *kr = enc("EUC-KR");
  // GB2312 has a record of its own with the length and head functions and even the name of EUC-KR;
  // what tells the two apart is the index.
  EXPECT_NE(gb, kr);
  EXPECT_STREQ(gb->name, "EUC-KR");
  EXPECT_EQ(gb->mbc_enc_len, kr->mbc_enc_len);
  EXPECT_EQ(gb->left_adjust_char_head, kr->left_adjust_char_head);
  EXPECT_EQ(gb->index & ZT_ENC_INDEX_MASK, zt_enc_find_index("GB2312"));
  EXPECT_NE(gb->index, kr->index);
}

// ---- bounds: nothing reads at or past end ----

// Bytes placed right before a page the process may not read.
struct Guarded {
  // Must stay declared before base, whose initializer uses it; members are initialized in
  // declaration order.
  long page = sysconf(_SC_PAGESIZE);
  zt_uchar *base = (zt_uchar *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The second page loses all access, so reading even one byte past the first page faults at once
  // instead of going unnoticed.
  Guarded() { mprotect(base + page, page, PROT_NONE); }
  ~Guarded() { munmap(base, 2 * page); }
  zt_uchar *place(const Bytes &b) {
    // Puts the last byte of b at the last byte of the first page. With a 4096-byte page, three
    // bytes start at base + 4093. b must fit in one page, and a later call may overwrite the bytes
    // of the one before.
    zt_uchar *p = base + page - b.size();
    std::memcpy(p, b.data(), b.size());
    return p;
  }
};

TEST(Bounds, UnicodeOperationsStopAtEnd) {
  Guarded g;
  std::mt19937 rng(7);
  // Picked so that random inputs often hit special units: 0xd8 and 0xdb begin high surrogates,
  // 0xdc and 0xdf low ones, and 0x0a with zeros makes a newline.
  const zt_uchar special[] = {0x00, 0x0a, 0x41, 0xd8, 0xdb, 0xdc, 0xdf, 0xff};
  for (const char *name : {"UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"}) {
    const zt_encoding_def *e = enc(name);
    for (int n = 1; n <= 7; n++) {
      for (int round = 0; round < 300; round++) {
        Bytes b(n);
        for (auto &x : b) x = special[rng() % std::size(special)];
        zt_uchar *p = g.place(b), *end = p + n;
        int len = e->mbc_enc_len(p, end, e);
        EXPECT_NE(len, 0);
        EXPECT_LE(len, n) << name;
        // The results are ignored, since the bytes may form no character; what counts is that no
        // call touches the guard page.
        e->mbc_to_code(p, end, e);
        e->is_mbc_newline(p, end, e);
        for (int i = 0; i < n; i++) e->left_adjust_char_head(p, p + i, end, e);
        zt_uchar out[64];
        const zt_uchar *q = p;
        while (q < end) {
          const zt_uchar *before = q;
          e->mbc_case_fold(ZT_CASE_FOLD_MULTI_CHAR, &q, end, out, e);
          ASSERT_GT(q, before);
          ASSERT_LE(q, end);
        }
        zt_case_fold_item items[ZT_CASE_FOLD_MAX_ITEMS];
        e->get_case_fold_codes_by_str(ZT_CASE_FOLD_MULTI_CHAR, p, end, items, e);
      }
    }
  }
}

TEST(Unicode, CaseFoldThroughTheRecord) {
  const zt_encoding_def *be = enc("UTF-16BE"), *le32 = enc("UTF-32LE");
  zt_uchar out[16];
  Bytes s = hex("0041");  // A
  const zt_uchar *p = s.data();
  EXPECT_EQ(be->mbc_case_fold(0, &p, s.data() + 2, out, be), 2);
  EXPECT_EQ(Bytes(out, out + 2), hex("0061"));
  s = hex("0394");  // GREEK CAPITAL DELTA
  p = s.data();
  EXPECT_EQ(be->mbc_case_fold(0, &p, s.data() + 2, out, be), 2);
  EXPECT_EQ(Bytes(out, out + 2), hex("03B4"));
  s = hex("DF000000");  // sharp s: "ss" only with multi-character folds
  p = s.data();
  // Two UTF-32 units of four bytes each, since the fold of this one character gives two.
  EXPECT_EQ(le32->mbc_case_fold(ZT_CASE_FOLD_MULTI_CHAR, &p, s.data() + 4, out, le32), 8);
  EXPECT_EQ(Bytes(out, out + 8), hex("7300000073000000"));
  p = s.data();
  EXPECT_EQ(le32->mbc_case_fold(0, &p, s.data() + 4, out, le32), 4);
  EXPECT_EQ(Bytes(out, out + 4), hex("DF000000"));
  zt_case_fold_item items[ZT_CASE_FOLD_MAX_ITEMS];
  s = hex("004B");  // K: k and KELVIN SIGN
  int n = be->get_case_fold_codes_by_str(0, s.data(), s.data() + 2, items, be);
  ASSERT_EQ(n, 2);
  std::vector<zt_codepoint> alts{items[0].code[0], items[1].code[0]};
  // Sorted because the order of the alternatives is not part of the expectation.
  std::sort(alts.begin(), alts.end());
  EXPECT_EQ(alts, (std::vector<zt_codepoint>{0x6b, 0x212a}));
  EXPECT_EQ(ctype_of(be, "Alpha"), ZT_CTYPE_ALPHA);
  EXPECT_GT(ctype_of(be, "Lu"), ZT_CTYPE_MAX_STD);
  EXPECT_EQ(be->is_code_ctype(0x3042, ZT_CTYPE_ALPHA, be), 1);
  EXPECT_EQ(be->is_allowed_reverse_match(s.data(), s.data() + 2, be), 0);
  EXPECT_EQ(be->flags, (uint32_t)ZT_ENC_UNICODE_FLAG);
}

}  // namespace
