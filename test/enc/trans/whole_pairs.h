// The whole-pair oracle: every character of every table pair against Python's codecs, glibc's
// iconv, ICU and Perl's Encode, compared with the committed lists of reasoned differences;
// shared by the run over the tables themselves and the run through the core's converter.
#ifndef TEST_ENC_TRANS_WHOLE_PAIRS_H
#define TEST_ENC_TRANS_WHOLE_PAIRS_H

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "table_compare.h"

namespace whole_pairs {

using namespace trans_test;

// Converts one input from one encoding to another (by the records' names).
using Convert = std::function<Result(const char *, const char *, const std::string &)>;

// Read once at static initialization, so changing the environment later has no effect. Only the
// exact text "1" asks for the full run; "10" or "true" leaves the sample.
inline const bool full =
    getenv("ZOLT_TRANS_FULL") && std::string(getenv("ZOLT_TRANS_FULL")) == "1";

// The code points of the sample (or all of them).
inline bool sampled(uint32_t c) { return full || c % 101 == 50 || c < 0x100; }

// Takes ints so that values such as 0x8E can stand in a braced list without a narrowing error;
// each is cut to its low eight bits. Zero bytes are kept, since the string is built byte by byte.
inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

using Repertoire = std::vector<std::string>;

// The bound is exclusive: singles(0x80) gives 00 to 7F, singles(0x81) adds 80.
inline Repertoire singles(int n) {
  Repertoire r;
  for (int b = 0; b < n; b++) r.push_back(bytes({b}));
  return r;
}
inline Repertoire single_byte() { return singles(256); }
// Appends to r, lead by lead. Both ends of the lead range and of every trail range are included,
// so the trails {0x40, 0x7E}, {0x80, 0xFC} give 63 + 125 = 188 codes per lead.
inline void add_double(Repertoire &r, int lo, int hi, std::vector<std::pair<int, int>> trails) {
  for (int lead = lo; lead <= hi; lead++)
    for (auto [a, b] : trails)
      for (int t = a; t <= b; t++) r.push_back(bytes({lead, t}));
}
// The leads come in two blocks because the bytes A1 to DF between them are characters of their
// own. Unassigned codes are listed too: a code refused by both sides counts as agreement, and one
// refused by a single side shows up as a difference.
inline Repertoire sjis() {
  Repertoire r = singles(0x80);
  for (int b = 0xA1; b < 0xE0; b++) r.push_back(bytes({b}));
  add_double(r, 0x81, 0x9F, {{0x40, 0x7E}, {0x80, 0xFC}});
  add_double(r, 0xE0, 0xFC, {{0x40, 0x7E}, {0x80, 0xFC}});
  return r;
}
// 128 single bytes and 94 x 94 pairs, 8964 inputs.
inline Repertoire euc() {
  Repertoire r = singles(0x80);
  add_double(r, 0xA1, 0xFE, {{0xA1, 0xFE}});
  return r;
}
// Adds the two shifted forms to the plain pairs: 8E with one trail byte and 8F with two. That
// makes 8964 + 94 + 8836 = 17894 inputs.
inline Repertoire euc_jp() {
  Repertoire r = euc();
  for (int b = 0xA1; b <= 0xFE; b++) r.push_back(bytes({0x8E, b}));
  for (int a = 0xA1; a <= 0xFE; a++)
    for (int b = 0xA1; b <= 0xFE; b++) r.push_back(bytes({0x8F, a, b}));
  return r;
}
// The trail ranges leave gaps between the letters and above them, so a lead has 26 + 26 + 126 =
// 178 trails. Byte 80 is tried as a single.
inline Repertoire cp949() {
  Repertoire r = singles(0x81);
  add_double(r, 0x81, 0xFE, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}});
  return r;
}
// Trails skip 7F, which leaves 63 + 127 = 190 per lead. gb18030() starts from this same list.
inline Repertoire gbk() {
  Repertoire r = singles(0x81);
  add_double(r, 0x81, 0xFE, {{0x40, 0x7E}, {0x80, 0xFE}});
  return r;
}
// The Big5 relatives here share their trail bytes and differ only in the lowest lead, so that is
// the one parameter.
inline Repertoire big5_from(int lead) {
  Repertoire r = singles(0x80);
  add_double(r, lead, 0xFE, {{0x40, 0x7E}, {0xA1, 0xFE}});
  return r;
}
inline Repertoire big5() { return big5_from(0xA1); }
inline Repertoire cp950() { return big5_from(0x81); }
inline Repertoire hkscs() { return big5_from(0x87); }
inline Repertoire gb18030() {
  Repertoire r = gbk();
  // four-byte codes: all of them, or a sample
  for (uint32_t n = 0; n < 126 * 10 * 126 * 10; n++) {
    // 126 * 10 * 126 * 10 is 1587600 codes. The step 101 has no factor in common with 10 or 126,
    // so the sample does not stick to a few values of the trailing bytes.
    if (!full && n % 101 != 50) continue;
    // Splits n as a mixed-radix number whose last byte runs fastest, with digits of 10, 126, 10
    // and 126 values. For n = 50: b4 = 0, b3 = 5, b2 = 0, b1 = 0, which is the code 81 30 86 30.
    uint32_t b4 = n % 10, b3 = n / 10 % 126, b2 = n / 1260 % 10, b1 = n / 12600;
    r.push_back(bytes({static_cast<int>(0x81 + b1), static_cast<int>(0x30 + b2),
                       static_cast<int>(0x81 + b3), static_cast<int>(0x30 + b4)}));
  }
  return r;
}
// The UTF-16 and UTF-32 forms of the sampled scalar values, and lone surrogates.
inline Repertoire utf_form(int width, bool big) {
  Repertoire r;
  // Appends one code unit of width bytes to s in the chosen byte order.
  auto unit = [&](std::string &s, uint32_t u) {
    for (int i = 0; i < width; i++) {
      // For width 2 the shifts run 8, 0 when big and 0, 8 when little, so U+3042 becomes 30 42 or
      // 42 30.
      int shift = 8 * (big ? width - 1 - i : i);
      s += static_cast<char>(u >> shift & 0xFF);
    }
  };
  for (uint32_t c = 0; c < 0x110000; c++) {
    bool surrogate = c >= 0xD800 && c < 0xE000;
    // Besides the surrogates that the sample happens to hit, every multiple of 0x80 is kept, so
    // D800, D880 and so on to DF80 are tried even in a short run.
    if (!sampled(c) && !(surrogate && c % 0x80 == 0)) continue;
    std::string s;
    // Only UTF-16 needs a pair: 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00. A
    // surrogate value itself is below 0x10000 and goes out as one lone unit.
    if (width == 2 && c >= 0x10000) {
      unit(s, 0xD800 + ((c - 0x10000) >> 10));
      unit(s, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(s, c);
    }
    r.push_back(s);
  }
  return r;
}
inline Repertoire utf16be() { return utf_form(2, true); }
inline Repertoire utf16le() { return utf_form(2, false); }
inline Repertoire utf32be() { return utf_form(4, true); }
inline Repertoire utf32le() { return utf_form(4, false); }

struct Spec {
  const char *name, *other;  // the records' names of the encoding and its UTF-8 side
  // The names by which Python and glibc know the encoding; "-" means that oracle is not asked.
  const char *python, *glibc;
  // A function, not a finished list, so that the large repertoires are built only when their
  // encoding's turn comes.
  Repertoire (*repertoire)();
};

// Decoding runs from name to other and encoding from other to name. The name is also the table
// column of the expected-difference files, so renaming an entry here orphans its lines there.
inline const Spec specs[] = {
    {"US-ASCII", "UTF-8", "ascii", "ANSI_X3.4-1968", single_byte},
    {"ASCII-8BIT", "UTF-8", "ascii", "-", single_byte},
    {"ISO-8859-1", "UTF-8", "iso8859_1", "ISO-8859-1", single_byte},
    {"ISO-8859-2", "UTF-8", "iso8859_2", "ISO-8859-2", single_byte},
    {"ISO-8859-3", "UTF-8", "iso8859_3", "ISO-8859-3", single_byte},
    {"ISO-8859-4", "UTF-8", "iso8859_4", "ISO-8859-4", single_byte},
    {"ISO-8859-5", "UTF-8", "iso8859_5", "ISO-8859-5", single_byte},
    {"ISO-8859-6", "UTF-8", "iso8859_6", "ISO-8859-6", single_byte},
    {"ISO-8859-7", "UTF-8", "iso8859_7", "ISO-8859-7", single_byte},
    {"ISO-8859-8", "UTF-8", "iso8859_8", "ISO-8859-8", single_byte},
    {"ISO-8859-9", "UTF-8", "iso8859_9", "ISO-8859-9", single_byte},
    {"ISO-8859-10", "UTF-8", "iso8859_10", "ISO-8859-10", single_byte},
    {"ISO-8859-11", "UTF-8", "iso8859_11", "ISO-8859-11", single_byte},
    {"ISO-8859-13", "UTF-8", "iso8859_13", "ISO-8859-13", single_byte},
    {"ISO-8859-14", "UTF-8", "iso8859_14", "ISO-8859-14", single_byte},
    {"ISO-8859-15", "UTF-8", "iso8859_15", "ISO-8859-15", single_byte},
    {"ISO-8859-16", "UTF-8", "iso8859_16", "ISO-8859-16", single_byte},
    {"WINDOWS-874", "UTF-8", "cp874", "CP874", single_byte},
    {"WINDOWS-1250", "UTF-8", "cp1250", "CP1250", single_byte},
    {"WINDOWS-1251", "UTF-8", "cp1251", "CP1251", single_byte},
    {"WINDOWS-1252", "UTF-8", "cp1252", "CP1252", single_byte},
    {"WINDOWS-1253", "UTF-8", "cp1253", "CP1253", single_byte},
    {"WINDOWS-1254", "UTF-8", "cp1254", "CP1254", single_byte},
    {"WINDOWS-1255", "UTF-8", "cp1255", "CP1255", single_byte},
    {"WINDOWS-1256", "UTF-8", "cp1256", "CP1256", single_byte},
    {"WINDOWS-1257", "UTF-8", "cp1257", "CP1257", single_byte},
    {"IBM437", "UTF-8", "cp437", "IBM437", single_byte},
    {"IBM775", "UTF-8", "cp775", "IBM775", single_byte},
    {"IBM737", "UTF-8", "cp737", "CP737", single_byte},
    {"IBM852", "UTF-8", "cp852", "IBM852", single_byte},
    {"IBM855", "UTF-8", "cp855", "IBM855", single_byte},
    {"IBM857", "UTF-8", "cp857", "IBM857", single_byte},
    {"IBM860", "UTF-8", "cp860", "IBM860", single_byte},
    {"IBM861", "UTF-8", "cp861", "IBM861", single_byte},
    {"IBM862", "UTF-8", "cp862", "IBM862", single_byte},
    {"IBM863", "UTF-8", "cp863", "IBM863", single_byte},
    {"IBM865", "UTF-8", "cp865", "IBM865", single_byte},
    {"IBM866", "UTF-8", "cp866", "IBM866", single_byte},
    {"IBM869", "UTF-8", "cp869", "IBM869", single_byte},
    {"MACCROATIAN", "UTF-8", "mac_croatian", "-", single_byte},
    {"MACCYRILLIC", "UTF-8", "mac_cyrillic", "MAC-CYRILLIC", single_byte},
    {"MACGREEK", "UTF-8", "mac_greek", "-", single_byte},
    {"MACICELAND", "UTF-8", "mac_iceland", "MAC-IS", single_byte},
    {"MACROMAN", "UTF-8", "mac_roman", "MACINTOSH", single_byte},
    {"MACROMANIA", "UTF-8", "mac_romanian", "-", single_byte},
    {"MACTURKISH", "UTF-8", "mac_turkish", "-", single_byte},
    {"MACUKRAINE", "UTF-8", "-", "MAC-UK", single_byte},
    {"KOI8-U", "UTF-8", "koi8_u", "KOI8-U", single_byte},
    {"KOI8-R", "UTF-8", "koi8_r", "KOI8-R", single_byte},
    {"TIS-620", "UTF-8", "tis_620", "TIS-620", single_byte},
    {"CP850", "UTF-8", "cp850", "IBM850", single_byte},
    {"CP852", "UTF-8", "cp852", "IBM852", single_byte},
    {"CP855", "UTF-8", "cp855", "IBM855", single_byte},
    {"EUC-JP", "UTF-8", "euc_jp", "EUC-JP", euc_jp},
    {"eucJP-ms", "UTF-8", "-", "EUC-JP-MS", euc_jp},
    {"EUC-JP-2004", "UTF-8", "euc_jis_2004", "EUC-JISX0213", euc_jp},
    {"Shift_JIS", "UTF-8", "shift_jis", "SHIFT_JIS", sjis},
    {"Windows-31J", "UTF-8", "cp932", "CP932", sjis},
    {"SJIS-DOCOMO", "UTF8-DOCOMO", "cp932", "CP932", sjis},
    {"GB2312", "UTF-8", "gb2312", "EUC-CN", euc},
    {"GB12345", "UTF-8", "-", "-", euc},
    {"EUC-KR", "UTF-8", "euc_kr", "EUC-KR", euc},
    {"CP949", "UTF-8", "cp949", "CP949", cp949},
    {"GBK", "UTF-8", "gbk", "CP936", gbk},
    {"Big5", "UTF-8", "big5", "BIG5", big5},
    {"CP950", "UTF-8", "cp950", "CP950", cp950},
    {"Big5-HKSCS", "UTF-8", "big5hkscs", "BIG5-HKSCS", hkscs},
    {"GB18030", "UTF-8", "gb18030", "GB18030", gb18030},
    {"UTF-16BE", "UTF-8", "utf-16-be", "UTF-16BE", utf16be},
    {"UTF-16LE", "UTF-8", "utf-16-le", "UTF-16LE", utf16le},
    {"UTF-32BE", "UTF-8", "utf-32-be", "UTF-32BE", utf32be},
    {"UTF-32LE", "UTF-8", "utf-32-le", "UTF-32LE", utf32le},
};

// Oracles beyond Python and glibc: ICU's converters and Perl's Encode.
struct Extra {
  // name must equal a Spec's name, or the entry is never used. arg is the argument text of the
  // Perl script or the name of the ICU converter, depending on oracle.
  const char *name, *oracle, *arg;
};
inline const Extra extras[] = {
    {"GB12345", "perl", "gb12345-raw gl"},
    {"CP950", "icu", "windows-950"},
    {"GBK", "icu", "windows-936"},
    {"CP949", "icu", "windows-949"},
    {"Windows-31J", "icu", "windows-31j"},
    {"GB18030", "icu", "gb18030"},
};

// ICU's converter of one character at a time, refusing what it cannot map.
class Icu {
 public:
  // A converter that cannot be opened leaves cnv_ null. Callers must check ok() first, because
  // decode and encode use cnv_ without looking.
  explicit Icu(const char *name) {
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open(name, &e);
    if (U_FAILURE(e)) cnv_ = nullptr;
    if (!cnv_) return;
    // ICU by default puts a substitute character where it has no mapping. Stopping instead turns
    // that into an error, which decode and encode report as "".
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  }
  ~Icu() {
    if (cnv_) ucnv_close(cnv_);
  }
  // The object owns the converter, and a copy would close it a second time.
  Icu(const Icu &) = delete;
  Icu &operator=(const Icu &) = delete;
  bool ok() const { return cnv_ != nullptr; }
  // the code points ("XXXX+YYYY") of the bytes, or ""
  std::string decode(const std::string &in) {
    // Each call converts one character, so 32 units are ample; a longer result would be an
    // overflow error and come back as "".
    UChar buf[32];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_reset(cnv_);
    int32_t n = ucnv_toUChars(cnv_, buf, 32, in.data(), static_cast<int32_t>(in.size()), &e);
    // ICU's warnings, such as the one for an unterminated result, are not failures and pass this
    // test.
    if (U_FAILURE(e) || n <= 0) return "";
    std::string out;
    char hexbuf[16];
    for (int32_t i = 0; i < n; i++) {
      uint32_t c = buf[i];
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 1F600.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < n)
        c = 0x10000 + ((c - 0xD800) << 10) + (buf[++i] - 0xDC00);
      // The same text form as utf32_code_points writes, so that answers of ICU and glibc can be
      // compared with ours as strings.
      snprintf(hexbuf, sizeof hexbuf, "%s%04X", out.empty() ? "" : "+", c);
      out += hexbuf;
    }
    return out;
  }
  // the bytes of the code point, or ""
  std::string encode(uint32_t c) {
    UChar u[2];
    int32_t len = 1;
    if (c >= 0x10000) {
      u[0] = static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10));
      u[1] = static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
      len = 2;
    } else {
      u[0] = static_cast<UChar>(c);
    }
    char buf[64];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_reset(cnv_);
    int32_t n = ucnv_fromUChars(cnv_, buf, sizeof buf, u, len, &e);
    // Built with the length, since the bytes may include zeros: U+0000 encodes to one 00 byte and
    // must not look like a refusal.
    return U_FAILURE(e) || n <= 0 ? "" : std::string(buf, n);
  }

 private:
  UConverter *cnv_ = nullptr;
};

// The output lines of a command run with input on its stdin.
inline std::vector<std::string> run(const std::string &cmd, const std::string &input) {
  return run_lines(cmd, input);
}

// glibc's converter of one character at a time.
class Iconv {
 public:
  // The target comes first, as in iconv_open.
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  // iconv_open reports failure by the value -1, not by a null pointer.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // false when glibc refuses the input
  bool operator()(const std::string &in, std::string &out) {
    char buf[64];
    // iconv wants a pointer to non-const char for its input although it only reads it.
    char *ip = const_cast<char *>(in.data()), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    // Returns the descriptor to its initial state, so that an input refused earlier cannot affect
    // this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd_, &ip, &il, &op, &ol);
    // A positive result merely counts inexact conversions and is accepted. Input left over is a
    // refusal, and out then keeps its old contents, so callers must test the result before reading
    // out.
    if (r == static_cast<size_t>(-1) || il) return false;
    iconv(cd_, nullptr, nullptr, &op, &ol);  // a stateful converter may hold a character
    out.assign(buf, op - buf);
    return true;
  }

 private:
  iconv_t cd_;
};

// Reads big-endian UTF-32, four bytes at a time: 00 00 30 42 00 00 30 9A gives "3042+309A". An
// incomplete last group is ignored.
inline std::string utf32_code_points(const std::string &s) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    uint32_t c = 0;
    // Without the cast a byte from 80 up would be sign-extended where char is signed and spoil the
    // higher bits.
    for (int k = 0; k < 4; k++) c = c << 8 | static_cast<unsigned char>(s[i + k]);
    snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : "+", c);
    out += buf;
  }
  return out;
}

// At least four digits and at most six for a code point: "0041", "3042", "10FFFF".
inline std::string cp_hex(uint32_t c) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04X", c);
  return buf;
}

// An expected difference: exact, or a range of inputs (LO-HI) with patterns of outputs.
struct Expected {
  // The fields of one line of the files. lo and hi are equal for an exact entry; line is the text
  // without its trailing remark and is what an exact entry is compared by.
  std::string oracle, dir, table, lo, hi, theirs, ours, line;
  bool range;
  // Set through const references when a difference matches, and read afterwards to find entries
  // that no longer occur.
  mutable bool seen = false;
};

// '*' is any output, "8F*" any that begins with 8F
inline bool matches(const std::string &pattern, const std::string &value) {
  if (pattern.empty() || pattern.back() != '*') return pattern == value;
  // Compares only the part before the star. A lone "*" has an empty prefix and so matches "-", a
  // refusal, as well.
  return value.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
}

// Text order equals numeric order only among hex strings of one length. Without the size test the
// single byte "A1" would fall between "8140" and "FEFE". lo and hi must therefore be equally long.
inline bool in_range(const std::string &key, const std::string &lo, const std::string &hi) {
  return key.size() == lo.size() && key >= lo && key <= hi;
}

inline std::vector<Expected> load_expected() {
  std::vector<Expected> out;
  for (const char *file : {"octetwise.txt", "kanatab_a.txt", "kanatab_b.txt", "cjk_tables.txt",
                           "big5.txt", "whole_pairs.txt"}) {
    // The path is relative, so the tests must be started from the directory that holds test/. A
    // file that does not open fails the test but the others are still read.
    std::ifstream f(std::string("test/enc/trans/expected-diffs/") + file);
    EXPECT_TRUE(f) << file;
    for (std::string l; std::getline(f, l);) {
      if (l.empty() || l[0] == '#') continue;
      Expected e;
      // Cuts off the remark after " # "; a line without one is kept whole.
      e.line = l.substr(0, l.find(" # "));
      std::istringstream in(e.line);
      std::string key, word;
      in >> e.oracle >> e.dir >> e.table >> key >> e.theirs >> word >> e.ours;
      // Only the key is searched, because "-" in the output columns means a refusal. "8140-9FFC"
      // becomes lo 8140 and hi 9FFC.
      size_t dash = key.find('-');
      e.range = dash != std::string::npos;
      e.lo = key.substr(0, dash);
      e.hi = e.range ? key.substr(dash + 1) : key;
      // code points are written with at least four digits; compare them at six
      if (e.dir == "encode") {
        // "3042" becomes "003042", so that a range may run from four-digit to six-digit code
        // points and still satisfy in_range. The min keeps the unsigned subtraction from wrapping
        // on a longer text.
        e.lo = std::string(6 - std::min<size_t>(6, e.lo.size()), '0') + e.lo;
        e.hi = std::string(6 - std::min<size_t>(6, e.hi.size()), '0') + e.hi;
      }
      out.push_back(e);
    }
  }
  return out;
}

// The figures of one oracle in one direction. Two refusals of the same input count as agreement.
struct Tally {
  size_t compared = 0, agreed = 0;
};


// Compares every character of every table pair, converted by conv, with the oracles; with a
// stride above 1 only every stride-th input of the run.
inline void every_character_as_oracles(const Convert &conv, size_t stride = 1) {
  std::vector<Expected> expected = load_expected();
  std::ofstream report;
  // Opened for appending, so runs add to the report instead of replacing it.
  if (const char *path = getenv("ZOLT_TRANS_REPORT")) report.open(path, std::ios::app);
  for (const Spec &spec : specs) {
    SCOPED_TRACE(spec.name);
    Repertoire rep = spec.repertoire();
    if (stride > 1) {
      Repertoire kept;
      // With a stride of 3, inputs 0, 3, 6 and so on remain.
      for (size_t i = 0; i < rep.size(); i += stride) kept.push_back(rep[i]);
      rep.swap(kept);
    }
    // Runs parallel to rep: ours_dec[i] is our answer for rep[i], "-" when refused.
    std::vector<std::string> ours_dec;
    // The code points to encode. It grows from the sample, our own decoding and glibc's, and the
    // set drops repeats.
    std::set<uint32_t> cands;
    // n advances only for sampled scalar values, so the stride counts those and not all code
    // points. Surrogates are left out because they have no UTF-8 form.
    for (uint32_t c = 0, n = 0; c < 0x110000; c++)
      if ((c < 0xD800 || c >= 0xE000) && sampled(c) && n++ % stride == 0) cands.insert(c);
    for (const std::string &s : rep) {
      Result r = conv(spec.name, spec.other, s);
      ours_dec.push_back(r.status == "OK" ? code_points(r.out) : "-");
      // Results of several code points are passed over, as stoul would stop at the '+' and add
      // only the first of them.
      if (r.status == "OK" && ours_dec.back().find('+') == std::string::npos)
        cands.insert(std::stoul(ours_dec.back(), nullptr, 16));
    }
    // oracle -> input -> output, for what each oracle converts
    std::map<std::string, std::pair<std::unordered_map<std::string, std::string>,
                                    std::unordered_map<uint32_t, std::string>>> theirs;
    if (strcmp(spec.glibc, "-")) {
      // Naming the byte order keeps glibc from writing a byte order mark, which would look like
      // another character.
      Iconv d("UTF-32BE", spec.glibc), e(spec.glibc, "UTF-32BE");
      // A fatal assertion leaves this whole function, so the encodings after this one are not
      // compared either.
      ASSERT_TRUE(d.ok() && e.ok()) << spec.glibc;
      // Creates the oracle's entry even if it converts nothing. The check for vanished differences
      // relies on its presence to tell that the oracle was asked.
      auto &[td, te] = theirs["glibc"];
      std::string out;
      for (const std::string &s : rep)
        if (d(s, out) && !out.empty()) {
          td[compact_hex(s)] = utf32_code_points(out);
          // Four bytes are exactly one code point. Adding it tries the way back even for
          // characters that only glibc decodes.
          if (out.size() == 4) cands.insert(std::stoul(utf32_code_points(out), nullptr, 16));
        }
      for (uint32_t c : cands) {
        std::string in = bytes({static_cast<int>(c >> 24), static_cast<int>(c >> 16 & 0xFF),
                                static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)});
        if (e(in, out) && !out.empty()) te[c] = compact_hex(out);
      }
    }
    // One line of byte codes, then one line of code points, for the external oracles. It must be
    // built after glibc's part, since cands is complete only then.
    std::string input;
    for (const std::string &s : rep) input += compact_hex(s) + " ";
    input += "\n";
    for (uint32_t c : cands) input += cp_hex(c) + " ";
    input += "\n";
    // Takes answers of the form "D bytes code-points" and "E code-point bytes". An input without
    // an answer line counts later as refused.
    auto read_lines = [&](const std::string &oracle, const std::vector<std::string> &lines) {
      auto &[td, te] = theirs[oracle];
      for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string kind, key, value;
        in >> kind >> key >> value;
        if (kind == "D") td[key] = value;
        if (kind == "E") te[std::stoul(key, nullptr, 16)] = value;
      }
    };
    if (strcmp(spec.python, "-"))
      read_lines("python", run_oracle("codec_oracle.py", spec.python, input));
    for (const Extra &x : extras) {
      if (strcmp(x.name, spec.name)) continue;
      if (!strcmp(x.oracle, "perl")) {
        std::string cmd = std::string("perl test/enc/trans/encode_oracle.pl ") + x.arg;
        read_lines("perl", run(cmd, input));
        continue;
      }
      Icu icu(x.arg);
      ASSERT_TRUE(icu.ok()) << x.arg;
      auto &[td, te] = theirs["icu"];
      for (const std::string &s : rep) {
        std::string cps = icu.decode(s);
        if (!cps.empty()) td[compact_hex(s)] = cps;
      }
      for (uint32_t c : cands) {
        std::string out = icu.encode(c);
        if (!out.empty()) te[c] = compact_hex(out);
      }
    }
    std::set<std::string> diffs;
    for (auto &[oracle, maps] : theirs) {
      auto &[td, te] = maps;
      Tally tdec, tenc;
      for (size_t i = 0; i < rep.size(); i++) {
        std::string key = compact_hex(rep[i]);
        auto it = td.find(key);
        const std::string &t = it == td.end() ? "-" : it->second;
        tdec.compared++;
        if (t == ours_dec[i]) {
          tdec.agreed++;
        } else {
          // The words and their order must stay those of the expected-difference files, since
          // exact entries are matched against this whole text.
          diffs.insert(oracle + " decode " + spec.name + " " + key + " " + t + " ours " +
                       ours_dec[i]);
        }
      }
      // Here the direction is reversed, from the UTF-8 side to the encoding.
      for (uint32_t c : cands) {
        Result r = conv(spec.other, spec.name, utf8(c));
        std::string o = r.status == "OK" ? compact_hex(r.out) : "-";
        auto it = te.find(c);
        const std::string &t = it == te.end() ? "-" : it->second;
        tenc.compared++;
        if (t == o) {
          tenc.agreed++;
        } else {
          diffs.insert(oracle + " encode " + spec.name + " " + cp_hex(c) + " " + t + " ours " + o);
        }
      }
      std::ostringstream fig;
      fig << spec.name << " " << oracle << " decode " << tdec.agreed << "/" << tdec.compared
          << " encode " << tenc.agreed << "/" << tenc.compared << (full ? " full" : " sample");
      if (report.is_open()) report << fig.str() << "\n";
    }
    // every difference is expected; every expected one of the inputs compared is found
    std::unordered_set<std::string> rep_keys;
    for (const std::string &s : rep) rep_keys.insert(compact_hex(s));
    for (const std::string &d : diffs) {
      std::istringstream in(d);
      std::string oracle, dir, table, key, t, word, o;
      in >> oracle >> dir >> table >> key >> t >> word >> o;
      // Padded to six digits like the bounds in load_expected. A key has four to six digits, so
      // the subtraction cannot wrap.
      std::string k6 = dir == "encode" ? std::string(6 - key.size(), '0') + key : key;
      bool ok = false;
      for (const Expected &e : expected) {
        if (e.oracle != oracle || e.dir != dir || e.table != table) continue;
        if (e.range ? in_range(k6, e.lo, e.hi) && matches(e.theirs, t) && matches(e.ours, o)
                    : e.line == d) {
          // The first match ends the search. An entry wholly covered by earlier ones is thus never
          // marked as seen and fails below as vanished.
          e.seen = ok = true;
          break;
        }
      }
      EXPECT_TRUE(ok) << "new difference: " << d;
    }
    for (const Expected &e : expected) {
      // Entries of an oracle that was not asked for this encoding cannot be judged and are passed
      // over.
      if (e.table != spec.name || e.seen || !theirs.count(e.oracle)) continue;
      bool compared = false;
      if (!e.range) {
        // An exact entry counts as vanished only if its input was among those compared, so a
        // sampled or strided run does not fail for inputs it left out.
        compared = e.dir == "decode" ? rep_keys.count(e.lo) > 0
                                     : cands.count(std::stoul(e.lo, nullptr, 16)) > 0;
      } else if (e.dir == "decode") {
        // For a range, one compared input inside it is enough; likewise, one difference inside it
        // was enough to mark it as seen.
        for (const std::string &k : rep_keys)
          if (in_range(k, e.lo, e.hi)) {
            compared = true;
            break;
          }
      } else {
        for (uint32_t c : cands)
          if (in_range(std::string(6 - std::min<size_t>(6, cp_hex(c).size()), '0') + cp_hex(c),
                       e.lo, e.hi)) {
            compared = true;
            break;
          }
      }
      EXPECT_FALSE(compared) << "vanished: " << e.line;
    }
  }
}


}  // namespace whole_pairs

#endif
