// Regexp and MatchData over PCRE2, with the language's pattern syntax translated on compile.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "internal.h"
#include "encoding/enc_internal.h"
#include "regexp/regexp_internal.h"
#include "regexp/subject.h"
#include "vm/vm.h"
#include "zolt/onig.h"

// A compile for the strings of one encoding (PCRE2 in UTF mode unless it serves bytes).
struct zt_onig_form {
  pcre2_code *code = nullptr;
  pcre2_match_data *md = nullptr;
  bool utf = true;
  bool jit_partial = false;
  bool jit = false;              // code has JIT code for complete matches
  std::string text;              // what code was compiled from
  pcre2_code *anchored = nullptr;  // the same, anchored at compile time (made on first use)
  bool anchored_jit = false, anchored_jit_partial = false;
  zt_onig_form() = default;
  zt_onig_form(const zt_onig_form &) = delete;
  zt_onig_form &operator=(const zt_onig_form &) = delete;
  ~zt_onig_form() {
    if (md) pcre2_match_data_free(md);
    if (code) pcre2_code_free(code);
    if (anchored) pcre2_code_free(anchored);
  }
};

// The compiled form a Regexp holds in its ptr field; also what the onig_ calls take.
struct zt_onig_pattern {
  std::string source;  // in the pattern's encoding
  int options = 0;
  int enc = zt::ENCIDX_USASCII;  // the pattern's encoding
  bool fixed = false;        // it has characters of that encoding
  bool plain = true;         // ASCII with no escape of a byte above 0x7F: one compile serves all
  zt_onig_form utf_form;     // UTF-8 (and, for a plain pattern, every translated encoding)
  zt_onig_form bytes_form;   // binary and US-ASCII strings
  std::unordered_map<int, std::unique_ptr<zt_onig_form>> other;  // by encoding
  int other_last = -1;  // the encoding of the last form taken from `other`
  zt_onig_form *other_last_form = nullptr;
  uint32_t ncaps = 0;
  bool named = false;        // named groups: plain parentheses do not capture
  bool owned = true;         // held by a Regexp object (onig_free leaves it alone)
  int last_enc = zt::ENCIDX_UTF8;  // encoding chosen by the last zt_reg_prepare_re
  bool last_trusted = false;   // that string was known to be valid in it
  std::vector<std::pair<std::string, int>> names;  // in group order, in UTF-8
  std::vector<std::string> src_names;  // the same in the pattern's encoding (when that is another)
};

namespace zt {

namespace {

constexpr int OPT_IGNORECASE = 1, OPT_EXTENDED = 2, OPT_MULTILINE = 4;
constexpr int OPT_FIXEDENCODING = 16, OPT_NOENCODING = 32;

using Pattern = zt_onig_pattern;

Pattern *pattern_of(zt_value re) {
  auto *p = (Pattern *)((zt_regexp_object *)ZT_SLOT(re))->ptr;
  if (!p) raise_str(zt_eTypeError, "uninitialized Regexp");
  return p;
}

void regexp_mark(zt_value re) { mark_value(((zt_regexp_object *)ZT_SLOT(re))->src); }
void regexp_free(zt_value re) {
  delete (Pattern *)((zt_regexp_object *)ZT_SLOT(re))->ptr;
  ((zt_regexp_object *)ZT_SLOT(re))->ptr = nullptr;
}

// MatchData: payload[0] string, [1] match record, [2] regexp
static_assert(sizeof(zt_match_record) == ZT_MATCH_RECORD_SIZE, "match record size");
void match_mark(zt_value m) {
  mark_value(ZT_SLOT(m)->payload[0]);
  mark_value(ZT_SLOT(m)->payload[2]);
}
zt_match_record *record_of(zt_value m) { return (zt_match_record *)ZT_SLOT(m)->payload[1]; }
// The record and its region's spans are one block.
void record_free(zt_match_record *rec) {
  if (!rec) return;
  free(rec->char_offset);
  zolt_xfree(rec);
}
void match_free(zt_value m) {
  record_free(record_of(m));
  ZT_SLOT(m)->payload[1] = 0;
}
// A record holding a copy of the spans of the n groups at beg and end.
zt_match_record *record_new(int n, const long *beg, const long *end) {
  size_t spans = (size_t)n * sizeof(long);
  auto *rec = (zt_match_record *)zolt_xmalloc(sizeof(zt_match_record) + 2 * spans);
  std::memset(rec, 0, sizeof(zt_match_record));
  rec->regs.allocated = rec->regs.num_regs = n;
  rec->regs.beg = (long *)(rec + 1);
  rec->regs.end = rec->regs.beg + n;
  if (n > 0) {
    memcpy(rec->regs.beg, beg, spans);
    memcpy(rec->regs.end, end, spans);
  }
  return rec;
}
const OnigRegion *regs_of(zt_value m) {
  zt_match_record *rec = record_of(m);
  if (!rec) raise_str(zt_eTypeError, "uninitialized match data");
  return &rec->regs;
}
zt_value match_string(zt_value m) { return ZT_SLOT(m)->payload[0]; }
zt_value match_regexp(zt_value m) { return ZT_SLOT(m)->payload[2]; }

// Translates the language's syntax into PCRE2's: (?m) means dot-all here, \h is a hex digit,
// \d and \s stay ASCII under Unicode properties, \uHHHH and \u{...} name code points.
std::string translate(std::string_view src, bool ucp) {
  std::string out;
  out.reserve(src.size() + 16);
  int in_class = 0;
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if (c == '\\' && i + 1 < src.size()) {
      char n = src[i + 1];
      if (n == 'h') {
        out += in_class ? "0-9a-fA-F" : "[0-9a-fA-F]";
        i++;
      } else if (n == 'H' && !in_class) {
        out += "[^0-9a-fA-F]";
        i++;
      } else if (ucp && n == 'd') {
        out += in_class ? "0-9" : "[0-9]";
        i++;
      } else if (ucp && n == 'D' && !in_class) {
        out += "[^0-9]";
        i++;
      } else if (ucp && n == 's') {
        out += in_class ? " \\t\\n\\x0b\\f\\r" : "[ \\t\\n\\x0b\\f\\r]";
        i++;
      } else if (ucp && n == 'S' && !in_class) {
        out += "[^ \\t\\n\\x0b\\f\\r]";
        i++;
      } else if (n == 'u') {
        size_t j = i + 2;
        if (j < src.size() && src[j] == '{') {
          size_t close = src.find('}', j);
          if (close == std::string_view::npos) raise_str(zt_eRegexpError, "invalid Unicode escape");
          std::string_view body = src.substr(j + 1, close - j - 1);
          size_t k = 0;
          while (k < body.size()) {
            while (k < body.size() && body[k] == ' ') k++;
            size_t e = k;
            while (e < body.size() && body[e] != ' ') e++;
            if (e > k) out += "\\x{" + std::string(body.substr(k, e - k)) + "}";
            k = e;
          }
          i = close;
        } else {
          std::string hex(src.substr(j, 4));
          if (hex.size() < 4) raise_str(zt_eRegexpError, "invalid Unicode escape");
          out += "\\x{" + hex + "}";
          i = j + 3;
        }
      } else if ((n == 'p' || n == 'P') && i + 2 < src.size() && src[i + 2] == '{') {
        // the language's property names that PCRE2 spells otherwise
        size_t close = src.find('}', i + 3);
        std::string name = close == std::string_view::npos ? "" : std::string(src.substr(i + 3, close - i - 3));
        bool neg = n == 'P';
        if (!name.empty() && name[0] == '^') {
          neg = !neg;
          name.erase(0, 1);
        }
        std::string lower;
        for (char ch : name) lower += (char)tolower((unsigned char)ch);
        const char *set = lower == "word"    ? "\\p{L}\\p{M}\\p{N}\\p{Pc}"
                          : lower == "alpha" ? "\\p{L}\\p{M}"
                          : lower == "alnum" ? "\\p{L}\\p{M}\\p{N}"
                          : lower == "digit" ? "\\p{Nd}"
                          : lower == "upper" ? "\\p{Lu}"
                          : lower == "lower" ? "\\p{Ll}"
                          : lower == "space" ? "\\p{Xsp}"
                          : lower == "punct" ? "\\p{P}"
                          : lower == "cntrl" ? "\\p{Cc}"
                          : lower == "xdigit" ? "0-9A-Fa-f"
                          : lower == "blank" ? "\\t\\p{Zs}"
                                             : nullptr;
        if (set && !(in_class && neg)) {
          out += in_class ? std::string(set) : std::string(neg ? "[^" : "[") + set + "]";
          i = close;
        } else {
          out += c;
          out += n;
          i++;
        }
      } else if (n == 'z' && !in_class) {
        out += "\\z";
        i++;
      } else {
        out += c;
        out += n;
        i++;
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < src.size() && src[i + 1] == ':') {
        size_t close = src.find(":]", i + 2);
        if (close != std::string_view::npos) {
          out += src.substr(i, close + 2 - i);
          i = close + 1;
          continue;
        }
      }
      if (c == '[') in_class++;
      else if (c == ']') in_class--;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = 1;
      out += c;
      if (i + 1 < src.size() && src[i + 1] == '^') out += src[++i];
      if (i + 1 < src.size() && src[i + 1] == ']') out += src[++i];
      continue;
    }
    if (c == '(' && i + 2 < src.size() && src[i + 1] == '?') {
      // option groups: (?imx-imx) and (?imx-imx:...)
      size_t j = i + 2;
      std::string flags;
      while (j < src.size() && (src[j] == 'i' || src[j] == 'm' || src[j] == 'x' || src[j] == '-')) {
        flags += src[j] == 'm' ? 's' : src[j];
        j++;
      }
      if (!flags.empty() && j < src.size() && (src[j] == ')' || src[j] == ':')) {
        out += "(?" + flags;
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

[[noreturn]] void raise_pcre2(int err, const Pattern *p) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(err, buf, sizeof buf);
  std::string msg = std::string((const char *)buf);
  if (p) msg += ": /" + p->source + "/";
  raise_str(zt_eRegexpError, msg);
}

std::string enc_name(int idx) { return std::string(enc::name_of(idx)); }

// An escape of one byte at s[i] ('\\'): \xH, \xHH or a three-digit octal \2oo / \3oo.
bool byte_escape(std::string_view s, size_t i, unsigned *val, size_t *len) {
  if (i + 1 >= s.size() || s[i] != '\\') return false;
  if (s[i + 1] == 'x') {
    unsigned v = 0;
    size_t k = i + 2;
    while (k < s.size() && k < i + 4 && isxdigit((unsigned char)s[k])) {
      char c = s[k++];
      v = v * 16 + (unsigned)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (k == i + 2) return false;
    *val = v;
    *len = k - i;
    return true;
  }
  if (i + 3 < s.size() && (s[i + 1] == '2' || s[i + 1] == '3') && s[i + 2] >= '0' && s[i + 2] <= '7' &&
      s[i + 3] >= '0' && s[i + 3] <= '7') {
    *val = (unsigned)((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
    *len = 4;
    return true;
  }
  return false;
}

// Whether one compile serves every encoding: ASCII only, no escape of a byte above 0x7F.
bool plain_source(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if ((unsigned char)s[i] >= 0x80) return false;
    unsigned v;
    size_t l;
    if (s[i] == '\\') {
      if (byte_escape(s, i, &v, &l) && v >= 0x80) return false;
      if (i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80) return false;
      i++;
    }
  }
  return true;
}

// Whether the source has a \u escape of a non-ASCII character (it makes the pattern UTF-8).
bool unicode_escape(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); i++) {
    if (s[i] != '\\') continue;
    if (s[i + 1] == 'u') {
      size_t j = i + 2;
      bool brace = j < s.size() && s[j] == '{';
      if (brace) j++;
      for (;;) {
        while (brace && j < s.size() && s[j] == ' ') j++;
        size_t k = j;
        unsigned long v = 0;
        while (k < s.size() && isxdigit((unsigned char)s[k]) && (brace || k < j + 4)) {
          v = v * 16 + (unsigned long)(isdigit((unsigned char)s[k]) ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10);
          k++;
        }
        if (k > j && v >= 0x80) return true;
        if (!brace || k == j) break;
        j = k;
      }
    }
    i++;
  }
  return false;
}

// Appends the UTF-8 form of the n-byte character at p of encoding idx.
void append_char(int idx, const unsigned char *p, int n, std::string &out) {
  if (idx == ENCIDX_UTF8) out.append((const char *)p, (size_t)n);
  else rx::decoder_for(idx).append(p, n, out);
}

// The pattern's source as UTF-8 for strings of encoding e: its characters decoded, and runs
// of byte escapes that form characters of e turned into those characters (a run that does
// not stays as it is).
// One element of a character class at i: a character (its code by its bytes, as the encoding
// orders them) that may end a range, or something else (false). *end: where it stops; *head:
// where that character starts (an escape run copies the characters before its last).
bool class_char(const std::string &s, size_t i, const zt_encoding_def *ce, uint32_t *code, size_t *head, size_t *end) {
  unsigned char c = (unsigned char)s[i];
  *head = i;
  unsigned v;
  size_t l;
  if (c == '\\' && byte_escape(s, i, &v, &l)) {
    if (v < 0x80) {
      *code = v;
      *end = i + l;
      return true;
    }
    std::string bytes;
    std::vector<size_t> at;
    size_t j = i;
    while (j < s.size() && byte_escape(s, j, &v, &l)) {
      at.push_back(j);
      bytes += (char)v;
      j += l;
    }
    *end = j;
    // the last whole character of the run
    size_t k = 0, last = 0;
    while (k < bytes.size()) {
      int n = (unsigned char)bytes[k] < 0x80 ? 1 : enc::valid_len(bytes.data() + k, bytes.data() + bytes.size(), ce);
      if (n <= 0) return false;
      last = k;
      k += (size_t)n;
    }
    *head = at[last];
    *code = 0;
    for (size_t b = last; b < bytes.size(); b++) *code = *code << 8 | (unsigned char)bytes[b];
    return bytes.size() - last <= 2;
  }
  if (c == '\\') {
    *end = i + 2;
    if (i + 1 >= s.size() || isalnum((unsigned char)s[i + 1]) || (unsigned char)s[i + 1] >= 0x80) return false;
    *code = (unsigned char)s[i + 1];
    return true;
  }
  if (c < 0x80) {
    *end = i + 1;
    *code = c;
    return c != '[' && c != ']';
  }
  int n = enc::valid_len(s.data() + i, s.data() + s.size(), ce);
  if (n <= 0) {
    *end = i + 1;
    return false;
  }
  *end = i + (size_t)n;
  *code = 0;
  for (int b = 0; b < n; b++) *code = *code << 8 | (unsigned char)s[i + (size_t)b];
  return n <= 2;
}

// The source with each class range that has a non-ASCII end written out as the code points of
// the characters of the legacy encoding whose codes lie between its ends: ranges follow the
// encoding's code order, not Unicode's.
std::string code_order_ranges(const std::string &s, int cidx) {
  const zt_encoding_def *ce = enc::from_index(cidx);
  std::string out;
  out.reserve(s.size());
  int depth = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    if (depth == 0) {
      size_t n = 1;
      if (c == '\\') n = 2;
      else if (c >= 0x80) {
        int k = enc::valid_len(s.data() + i, s.data() + s.size(), ce);
        n = k > 0 ? (size_t)k : 1;
      } else if (c == '[') {
        depth = 1;
        // a "]" (after an optional "^") right at the start is a member
        if (i + 1 < s.size() && s[i + 1] == '^') n++;
        if (i + n < s.size() && s[i + n] == ']') n++;
      }
      if (c == '\\' && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80) {
        int k = enc::valid_len(s.data() + i + 1, s.data() + s.size(), ce);
        n = 1 + (k > 0 ? (size_t)k : 1);
      }
      n = std::min(n, s.size() - i);
      out.append(s, i, n);
      i += n;
      continue;
    }
    if (c == '[' && i + 1 < s.size() && s[i + 1] == ':') {
      size_t close = s.find(":]", i + 2);
      size_t n = close == std::string::npos ? 2 : close + 2 - i;
      out.append(s, i, n);
      i += n;
      continue;
    }
    if (c == '[' || c == ']') {
      depth += c == '[' ? 1 : -1;
      out += (char)c;
      i++;
      continue;
    }
    uint32_t lo, hi;
    size_t head, end, head2, end2;
    bool ch = class_char(s, i, ce, &lo, &head, &end);
    if (ch && end + 1 < s.size() && s[end] == '-' && s[end + 1] != ']' &&
        class_char(s, end + 1, ce, &hi, &head2, &end2) && head2 == end + 1 && (lo >= 0x80 || hi >= 0x80) && lo <= hi) {
      out.append(s, i, head - i);
      // the matcher's code points of those characters, as ranges of consecutive ones
      rx::Decoder &d = rx::decoder_for(cidx);
      std::vector<uint32_t> cps;
      for (uint32_t x = lo; x < 0x80 && x <= hi; x++) cps.push_back(x);
      for (uint32_t x = std::max(lo, 0x80u); x <= std::min(hi, 0xFFu); x++) {
        unsigned char b = (unsigned char)x;
        uint32_t cp;
        if (enc::valid_len((const char *)&b, (const char *)&b + 1, ce) == 1 && d.char_at(&b, 1, &cp) == 1) cps.push_back(cp);
      }
      if (ce->max_length >= 2)
        for (uint32_t x = std::max(lo, 0x8000u); x <= hi; x++) {
          unsigned char b[2] = {(unsigned char)(x >> 8), (unsigned char)(x & 0xFF)};
          uint32_t cp;
          if (enc::valid_len((const char *)b, (const char *)b + 2, ce) == 2 && d.char_at(b, 2, &cp) == 2) cps.push_back(cp);
        }
      std::sort(cps.begin(), cps.end());
      for (size_t a = 0; a < cps.size();) {
        size_t z = a;
        while (z + 1 < cps.size() && cps[z + 1] <= cps[z] + 1) z++;
        char b[40];
        if (cps[z] == cps[a]) snprintf(b, sizeof b, "\\x{%X}", cps[a]);
        else snprintf(b, sizeof b, "\\x{%X}-\\x{%X}", cps[a], cps[z]);
        out += b;
        a = z + 1;
      }
      i = end2;
      continue;
    }
    out.append(s, i, end - i);
    i = end;
  }
  return out;
}

std::string utf8_source(const Pattern *p, int e, bool *all_formed = nullptr) {
  if (p->plain) return p->source;
  int cidx = p->fixed ? p->enc : e;
  const zt_encoding_def *ce = enc::from_index(cidx), *ee = enc::from_index(e);
  // a legacy encoding's ranges go by its code order
  std::string ordered;
  bool legacy = p->fixed && cidx != ENCIDX_UTF8 && cidx != ENCIDX_ASCII8BIT && cidx != ENCIDX_USASCII &&
                p->source.find('-') != std::string::npos;
  if (legacy) ordered = code_order_ranges(p->source, cidx);
  const std::string &s = legacy ? ordered : p->source;
  std::string out;
  out.reserve(s.size() + 8);
  const char *end = s.data() + s.size();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    if (c == '\\' && i + 1 < s.size()) {
      unsigned v;
      size_t l;
      if (byte_escape(s, i, &v, &l) && v >= 0x80) {
        std::string bytes;
        size_t j = i;
        while (j < s.size() && byte_escape(s, j, &v, &l)) {
          bytes += (char)v;
          j += l;
        }
        std::string chars;
        bool ok = true;
        for (size_t k = 0; k < bytes.size() && ok;) {
          auto b = (unsigned char)bytes[k];
          if (b < 0x80) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", b);
            chars += hex;
            k++;
            continue;
          }
          int n = enc::valid_len(bytes.data() + k, bytes.data() + bytes.size(), ee);
          if (!n) ok = false;
          else append_char(e, (const unsigned char *)bytes.data() + k, n, chars);
          k += (size_t)n;
        }
        out += ok ? chars : s.substr(i, j - i);
        if (!ok && all_formed) *all_formed = false;
        i = j;
        continue;
      }
      out += '\\';
      c = (unsigned char)s[++i];
    }
    if (c < 0x80) {
      out += (char)c;
      i++;
      continue;
    }
    int n = enc::valid_len(s.data() + i, end, ce);
    if (!n) raise_str(zt_eRegexpError, "invalid multibyte character: /" + p->source + "/");
    append_char(cidx, (const unsigned char *)s.data() + i, n, out);
    i += (size_t)n;
  }
  return out;
}

pcre2_code *compile_with(const Pattern *p, const std::string &text, bool utf, bool no_auto_capture,
                         int *err_out, uint32_t extra = 0) {
  uint32_t opts = PCRE2_MULTILINE | extra;
  if (p->options & OPT_IGNORECASE) opts |= PCRE2_CASELESS;
  if (p->options & OPT_EXTENDED) opts |= PCRE2_EXTENDED;
  if (p->options & OPT_MULTILINE) opts |= PCRE2_DOTALL;
  if (no_auto_capture) opts |= PCRE2_NO_AUTO_CAPTURE;
  // no PCRE2_MATCH_INVALID_UTF: it checks the whole rest of the subject on every match (a
  // scanner's anchored matches became quadratic); strings are checked before matching instead
  if (utf) opts |= PCRE2_UTF | PCRE2_UCP;
  std::string pat = translate(text, utf);
  PCRE2_SIZE off = 0;
  return pcre2_compile((PCRE2_SPTR)pat.data(), pat.size(), opts, err_out, &off, nullptr);
}

void read_names(Pattern *p, pcre2_code *code) {
  uint32_t count = 0, entry = 0;
  PCRE2_SPTR table;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &p->ncaps);
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  p->names.clear();
  for (uint32_t i = 0; i < count; i++) {
    const unsigned char *e = table + (size_t)i * entry;
    int num = (e[0] << 8) | e[1];
    p->names.emplace_back(std::string((const char *)e + 2), num);
  }
  std::sort(p->names.begin(), p->names.end(), [](auto &a, auto &b) { return a.second < b.second; });
}

// The group names as the source of a pattern in another encoding spells them: each name
// written after "(?<" or "(?'" is taken by the characters of that encoding and matched to the
// compiled names by its UTF-8 form.
void read_source_names(Pattern *p) {
  p->src_names.clear();
  bool other = false;
  for (auto &n : p->names)
    for (unsigned char c : n.first) other = other || c >= 0x80;
  if (!other) return;
  const zt_encoding_def *pe = enc::from_index(p->enc);
  const std::string &s = p->source;
  std::vector<std::pair<std::string, std::string>> found;  // UTF-8 form, source form
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s.compare(i, 3, "(?<") == 0 || s.compare(i, 3, "(?'") == 0) {
      char close = s[i + 2] == '<' ? '>' : '\'';
      size_t j = i + 3;
      std::string u;
      while (j < s.size() && s[j] != close) {
        int n = enc::mbclen(s.data() + j, s.data() + s.size(), pe);
        if (n < 1) n = 1;
        append_char(p->enc, (const unsigned char *)s.data() + j, n, u);
        j += (size_t)n;
      }
      found.emplace_back(u, s.substr(i + 3, j - i - 3));
      i = j;
      continue;
    }
    int n = enc::mbclen(s.data() + i, s.data() + s.size(), pe);
    i += n > 0 ? (size_t)n : 1;
  }
  for (auto &n : p->names) {
    std::string src = n.first;
    for (auto &f : found)
      if (f.first == n.first) src = f.second;
    p->src_names.push_back(src);
  }
}

// Compiles one form. With named groups, plain parentheses do not capture (as the language has it).
void compile(Pattern *p, zt_onig_form &f, const std::string &text, bool utf) {
  int err = 0;
  pcre2_code *code = compile_with(p, text, utf, p->named, &err);
  if (!code) raise_pcre2(err, p);
  if (!p->named) {
    uint32_t count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    if (count) {
      pcre2_code_free(code);
      p->named = true;
      code = compile_with(p, text, utf, true, &err);
      if (!code) raise_pcre2(err, p);
    }
  }
  f.jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  read_names(p, code);
  f.md = pcre2_match_data_create_from_pattern(code, nullptr);
  f.code = code;
  f.utf = utf;
  f.text = text;
}

// The form anchored at compile time: PCRE2's JIT cannot anchor at match time (the flag sends
// the attempt to the interpreter).
pcre2_code *anchored_code(Pattern *p, zt_onig_form &f) {
  if (!f.anchored) {
    int err = 0;
    pcre2_code *code = compile_with(p, f.text, f.utf, p->named, &err, PCRE2_ANCHORED);
    if (!code) raise_pcre2(err, p);
    f.anchored_jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    f.anchored = code;
  }
  return f.anchored;
}

// The form for strings matched in encoding e (ASCII-compatible).
zt_onig_form &form_for(Pattern *p, int e) {
  if (e == ENCIDX_ASCII8BIT || e == ENCIDX_USASCII) {
    if (!p->bytes_form.code) compile(p, p->bytes_form, p->source, false);
    return p->bytes_form;
  }
  if (e == ENCIDX_UTF8 || p->plain) {
    if (!p->utf_form.code) compile(p, p->utf_form, utf8_source(p, ENCIDX_UTF8), true);
    return p->utf_form;
  }
  if (e == p->other_last) return *p->other_last_form;
  auto &slot = p->other[e];
  if (!slot) {
    auto f = std::make_unique<zt_onig_form>();
    compile(p, *f, utf8_source(p, e), true);
    slot = std::move(f);
  }
  p->other_last = e;
  p->other_last_form = slot.get();
  return *slot;
}

[[noreturn]] void raise_incompatible(const Pattern *p, int sidx) {
  zt_raise(zt_eEncCompatError, "incompatible encoding regexp match (%s regexp with %s string)",
           enc_name(p->enc).c_str(), enc_name(sidx).c_str());
}

// 0: no loop, 1: in a loop that has not warned yet, 2: in one that has
thread_local int match_warning_state = 0;

// The encoding a string is matched in, after the checks of the language's rules: invalid
// bytes are an ArgumentError, a fixed pattern takes strings of its own encoding or ASCII
// text; *ascii tells whether the string is 7-bit.
int match_encoding(Pattern *p, zt_value str, bool *ascii) {
  int sidx = enc_index(str);
  const zt_encoding_def *se = enc::from_index(sidx);
  // binary strings too: high bytes must never reach a UTF form as if they were ASCII
  int cr = enc::coderange(str);
  if (cr == enc::CR_BROKEN && sidx != ENCIDX_USASCII && sidx != ENCIDX_ASCII8BIT)
    zt_raise(zt_eArgError, "invalid byte sequence in %s", enc_name(sidx).c_str());
  *ascii = cr == enc::CR_7BIT;
  if (!se || !enc::ascii_compat(se)) raise_incompatible(p, sidx);
  if (!p->fixed || sidx == p->enc) return sidx;
  if (*ascii) return p->enc;
  if ((p->options & OPT_NOENCODING) && p->enc == ENCIDX_ASCII8BIT) {
    // the old rule of /.../n: a byte match, with a warning
    if (match_warning_state != 2)
      zt_warn("historical binary regexp match /.../n against %s string", enc_name(sidx).c_str());
    if (match_warning_state == 1) match_warning_state = 2;
    *ascii = false;
    return ENCIDX_ASCII8BIT;
  }
  raise_incompatible(p, sidx);
}

// A match context whose JIT stack is far larger than PCRE2's 32 KiB default (one for the
// process: matching runs under the interpreter lock).
pcre2_match_context *jit_context() {
  static pcre2_match_context *ctx = [] {
    pcre2_match_context *c = pcre2_match_context_create(nullptr);
    pcre2_jit_stack *st = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
    if (c && st) pcre2_jit_stack_assign(c, nullptr, st);
    return c;
  }();
  return ctx;
}

enum MatchResult { NO_MATCH = 0, MATCHED = 1, PARTIAL = 2, BAD_UTF8 = 3 };

// One match attempt of a form on bytes [s, s+n) from offset pos. Fills regs on success;
// raises on engine errors. A subject that fails the UTF-8 check gives BAD_UTF8 when
// report_bad_utf8, and raises otherwise.
MatchResult run_match(Pattern *p, zt_onig_form &f, const char *s, size_t n, size_t pos, uint32_t flags,
                      Regs &regs, bool report_bad_utf8 = false) {
  pcre2_code *code = f.code;
  bool jit = f.jit;
  bool *jit_partial = &f.jit_partial;
  if (flags & PCRE2_ANCHORED) {
    code = anchored_code(p, f);
    jit = f.anchored_jit;
    jit_partial = &f.anchored_jit_partial;
    flags &= ~PCRE2_ANCHORED;
  }
  if ((flags & PCRE2_PARTIAL_HARD) && !*jit_partial) {
    pcre2_jit_compile(code, PCRE2_JIT_PARTIAL_HARD);
    *jit_partial = true;
  }
  int rc;
  // a checked subject goes straight to the compiled code
  if (jit && !(flags & PCRE2_PARTIAL_HARD) && (!f.utf || (flags & PCRE2_NO_UTF_CHECK)))
    rc = pcre2_jit_match(code, (PCRE2_SPTR)s, n, pos, flags & ~PCRE2_NO_UTF_CHECK, f.md, jit_context());
  else
    rc = pcre2_match(code, (PCRE2_SPTR)s, n, pos, flags, f.md, jit_context());
  // past even the larger JIT stack the interpreter goes on (its own heap limits hold)
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = pcre2_match(code, (PCRE2_SPTR)s, n, pos, flags | PCRE2_NO_JIT, f.md, nullptr);
  if (rc < 0) {
    if (rc == PCRE2_ERROR_NOMATCH) return NO_MATCH;
    if (rc == PCRE2_ERROR_PARTIAL) return PARTIAL;
    if (report_bad_utf8 && rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return BAD_UTF8;
    raise_pcre2(rc, nullptr);
  }
  PCRE2_SIZE *ov = pcre2_get_ovector_pointer(f.md);
  uint32_t groups = p->ncaps + 1;
  regs.beg.assign(groups, -1);
  regs.end.assign(groups, -1);
  for (uint32_t i = 0; i < groups && i < (uint32_t)rc; i++) {
    if (ov[2 * i] != PCRE2_UNSET) {
      regs.beg[i] = (long)ov[2 * i];
      regs.end[i] = (long)ov[2 * i + 1];
    }
  }
  return MATCHED;
}

// Offsets of a match on a subject's UTF-8 text back to the original bytes.
void regs_to_original(const rx::Subject &sj, Regs &regs) {
  for (size_t i = 0; i < regs.beg.size(); i++) {
    if (regs.beg[i] < 0) continue;
    regs.beg[i] = (long)sj.to_o((size_t)regs.beg[i]);
    regs.end[i] = (long)sj.to_o((size_t)regs.end[i]);
  }
}

// The UTF-8 offset of a search from byte offset pos (a start inside a character goes to the
// next one).
size_t subject_start(const rx::Subject &sj, size_t pos) {
  size_t upos = sj.to_u(pos);
  if (upos < sj.u.size() && sj.to_o(upos) < pos) {
    upos++;
    while (upos < sj.u.size() && ((unsigned char)sj.u[upos] & 0xC0) == 0x80) upos++;
  }
  return upos;
}

// A match on the n bytes at str (of the decoder's encoding) from byte offset pos, seen through
// the UTF-8 form of a window from str that grows until the match no longer needs what lies
// beyond it: a match costs about what it looks at, not the whole rest of the string. A start
// inside a character goes to the next one, or to its head when from_head.
MatchResult window_match(Pattern *p, zt_onig_form &f, rx::Decoder &d, const unsigned char *str, size_t n,
                         size_t pos, bool anchored, Regs &regs, bool from_head = false,
                         std::shared_ptr<rx::Subject> *whole_out = nullptr) {
  uint32_t flags = (anchored ? PCRE2_ANCHORED : 0) | PCRE2_NO_UTF_CHECK;
  for (size_t w = 256;; w *= 4) {
    auto sj = std::make_shared<rx::Subject>();
    sj->build(d, str, n, pos + w);
    bool whole = sj->on == n;
    MatchResult r = run_match(p, f, sj->u.data(), sj->u.size(), from_head ? sj->to_u(pos) : subject_start(*sj, pos),
                              flags | (whole ? 0 : PCRE2_PARTIAL_HARD), regs);
    if (whole && whole_out) *whole_out = sj;
    if (r == MATCHED) {
      regs_to_original(*sj, regs);
      return MATCHED;
    }
    if (whole || (r == NO_MATCH && anchored)) return NO_MATCH;
  }
}

// A match of str from byte offset pos in the encoding the rules choose: strings in UTF-8,
// binary or US-ASCII, and 7-bit strings, are matched as they are; others through their UTF-8
// form (kept for a frozen string, which loops such as scan and gsub search).
bool match_string_at(zt_value re, zt_value str, long pos, bool anchored, Regs &regs) {
  Pattern *p = pattern_of(re);
  int sidx = enc_index(str);
  bool held = false;
  if (ZT_OBJ_FROZEN(str) && ((ZT_HEADER(str)->flags & CR_MASK) >> CR_SHIFT) == enc::CR_UNKNOWN &&
      sidx != ENCIDX_UTF8 && sidx != ENCIDX_ASCII8BIT && sidx != ENCIDX_USASCII) {
    // the UTF-8 form, which a loop's matches need, tells the code range in the same pass
    const zt_encoding_def *se = enc::from_index(sidx);
    const rx::Subject *sj = se && enc::ascii_compat(se) ? rx::known_subject(str, sidx, &held) : nullptr;
    if (!sj && held) sj = rx::subject_of_frozen(str, sidx);
    if (sj) enc::set_coderange(str, sj->lens.empty() ? enc::CR_7BIT : sj->invalid ? enc::CR_BROKEN : enc::CR_VALID);
  }
  bool ascii;
  int e = match_encoding(p, str, &ascii);
  zt_onig_form &f = form_for(p, e);
  uint32_t flags = anchored ? PCRE2_ANCHORED : 0;
  std::string_view s = str_view(str);
  if (!f.utf || e == ENCIDX_UTF8 || ascii) {
    // the string was checked; a start inside a character is left to the library's check
    if (f.utf && ((size_t)pos == s.size() || ((unsigned char)s[(size_t)pos] & 0xC0) != 0x80)) flags |= PCRE2_NO_UTF_CHECK;
    return run_match(p, f, s.data(), s.size(), (size_t)pos, flags, regs) == MATCHED;
  }
  // a loop over a frozen string searches its whole form; a single match looks through a
  // window (kept when it grew to the whole string)
  const rx::Subject *sj = nullptr;
  if (ZT_OBJ_FROZEN(str)) {
    sj = rx::known_subject(str, e, &held);
    if (!sj && held) sj = rx::subject_of_frozen(str, e);
  }
  if (sj) {
    if (run_match(p, f, sj->u.data(), sj->u.size(), subject_start(*sj, (size_t)pos), flags | PCRE2_NO_UTF_CHECK,
                  regs) != MATCHED)
      return false;
    regs_to_original(*sj, regs);
    return true;
  }
  std::shared_ptr<rx::Subject> whole;
  MatchResult r = window_match(p, f, rx::decoder_for(e), (const unsigned char *)s.data(), s.size(), (size_t)pos,
                               anchored, regs, false, ZT_OBJ_FROZEN(str) ? &whole : nullptr);
  if (whole) rx::keep_subject(str, e, std::move(whole));
  return r == MATCHED;
}

zt_value regexp_alloc(zt_value klass) { return new_object(klass, T_REGEXP); }

// A pattern of source src in encoding encidx. It is fixed to that encoding when it has
// characters of it (or byte escapes that form them), or when options ask so; an ASCII
// pattern is US-ASCII and matches every ASCII-compatible string.
void regexp_init(zt_value re, std::string_view src, int options, int encidx) {
  auto *o = (zt_regexp_object *)ZT_SLOT(re);
  if (o->ptr) {
    if (ZT_HEADER(re)->flags & ZT_FLAG_FROZEN) raise_frozen(re);
    if (o->usecnt) raise_str(zt_eRuntimeError, "can't modify regexp while matching");
  }
  const zt_encoding_def *pe = enc::from_index(encidx);
  if (pe && zt_enc_dummy_p(pe))
    raise_str(zt_eRegexpError, "can't make regexp with dummy encoding: /" + std::string(src) + "/");
  if (!pe || !enc::ascii_compat(pe))
    zt_raise(zt_eArgError, "regexp source of an ASCII-incompatible encoding (%s)", enc_name(encidx).c_str());
  auto p = std::make_unique<Pattern>();
  p->source = std::string(src);
  p->options = options & (OPT_IGNORECASE | OPT_EXTENDED | OPT_MULTILINE | OPT_FIXEDENCODING | OPT_NOENCODING);
  p->plain = plain_source(src);
  if (options & OPT_NOENCODING) {
    p->enc = p->plain ? ENCIDX_USASCII : ENCIDX_ASCII8BIT;
    p->fixed = !p->plain;
  } else if (options & OPT_FIXEDENCODING) {
    p->enc = encidx;
    p->fixed = true;
  } else if (!p->plain && encidx != ENCIDX_USASCII) {
    bool raw = false;
    for (unsigned char c : src) raw = raw || c >= 0x80;
    p->fixed = raw || encidx == ENCIDX_ASCII8BIT;
    if (!p->fixed) {
      // escapes alone fix the pattern when they form characters of its encoding
      bool formed = true;
      utf8_source(p.get(), encidx, &formed);
      p->fixed = formed;
    }
    p->enc = p->fixed ? encidx : ENCIDX_USASCII;
  }
  if (p->fixed && p->enc != ENCIDX_ASCII8BIT && p->enc != ENCIDX_USASCII) {
    int cr = enc::scan_coderange(p->source.data(), p->source.data() + p->source.size(), pe);
    if (cr == enc::CR_BROKEN)
      raise_str(zt_eRegexpError, "invalid multibyte character: /" + p->source + "/");
  }
  // byte escapes of a multi-byte encoding must form whole characters of it (a single-byte
  // encoding maps each byte through its table)
  int eidx = p->fixed ? p->enc : encidx;
  const zt_encoding_def *ee = enc::from_index(eidx);
  if (!p->plain && !(options & OPT_NOENCODING) && eidx != ENCIDX_ASCII8BIT && ee && ee->max_length > 1) {
    bool formed = true;
    utf8_source(p.get(), eidx, &formed);
    if (!formed) raise_str(zt_eRegexpError, "invalid multibyte escape: /" + p->source + "/");
  }
  // a \u escape of a non-ASCII character makes the pattern UTF-8
  if (!(options & OPT_NOENCODING) && unicode_escape(src)) {
    if (p->fixed ? p->enc != ENCIDX_UTF8 : encidx != ENCIDX_UTF8 && encidx != ENCIDX_USASCII)
      raise_str(zt_eRegexpError, "UTF-8 character in non UTF-8 regexp: /" + p->source + "/");
    p->enc = ENCIDX_UTF8;
    p->fixed = true;
  }
  if (p->fixed && !(options & OPT_NOENCODING)) p->options |= OPT_FIXEDENCODING;
  if (p->fixed) p->last_enc = p->enc;
  form_for(p.get(), p->fixed ? p->enc : ENCIDX_UTF8);  // syntax errors surface at creation
  if (p->fixed && p->enc != ENCIDX_UTF8) read_source_names(p.get());
  delete (Pattern *)o->ptr;
  o->ptr = p.release();
  zt_value s = str_new(src, ((Pattern *)o->ptr)->fixed ? ((Pattern *)o->ptr)->enc : ENCIDX_USASCII);
  ZT_HEADER(s)->flags |= ZT_FLAG_FROZEN;
  o->src = s;
}

zt_value match_new(zt_value re, zt_value str, const Regs &regs) {
  zt_match_record *rec = record_new((int)regs.beg.size(), regs.beg.data(), regs.end.data());
  zt_value m;
  try {
    m = new_object(zt_cMatch, T_MATCH);
  } catch (...) {
    record_free(rec);
    throw;
  }
  ZT_SLOT(m)->payload[0] = str;
  ZT_SLOT(m)->payload[1] = (uint64_t)(uintptr_t)rec;
  ZT_SLOT(m)->payload[2] = re;
  return m;
}

zt_value match_from(zt_value re, zt_value str, Regs &regs) {
  zt_value frozen = str;
  if (!(ZT_HEADER(str)->flags & ZT_FLAG_FROZEN)) frozen = zt_str_new_frozen(str);
  return match_new(re, frozen, regs);
}

long search_impl(zt_value re, zt_value str, long pos, bool anchored, bool set_backref, zt_value *match_out) {
  if (match_out) *match_out = ZT_VALUE_NIL;
  if (pos < 0 || pos > (long)zt_string_length(str)) {
    if (set_backref) zt_backref_set(ZT_VALUE_NIL);
    return -1;
  }
  Regs regs;
  if (!match_string_at(re, str, pos, anchored, regs)) {
    if (set_backref) zt_backref_set(ZT_VALUE_NIL);
    return -1;
  }
  if (set_backref || match_out) {
    zt_value m = match_from(re, str, regs);
    if (set_backref) zt_backref_set(m);
    if (match_out) *match_out = m;
  }
  return regs.beg[0];
}

}  // namespace

// Searches str from byte offset pos; on success sets $~ (when asked) and returns the match start.
MatchWarningOnce::MatchWarningOnce() : saved_(match_warning_state) { match_warning_state = 1; }
MatchWarningOnce::~MatchWarningOnce() { match_warning_state = saved_; }

long reg_search(zt_value re, zt_value str, long pos, bool set_backref, zt_value *match_out) {
  return search_impl(re, str, pos, false, set_backref, match_out);
}

bool reg_search_regs(zt_value re, zt_value str, long pos, Regs &regs) {
  if (pos < 0 || pos > (long)zt_string_length(str)) return false;
  return match_string_at(re, str, pos, false, regs);
}

zt_value reg_match_of(zt_value re, zt_value str, const Regs &regs) {
  Regs copy = regs;
  return match_from(re, str, copy);
}

long reg_match_at(zt_value re, zt_value str, long pos, zt_value *match_out) {
  return search_impl(re, str, pos, true, false, match_out);
}

// The last match that starts at a character head at or before byte offset pos.
long reg_search_backward(zt_value re, zt_value str, long pos, zt_value *match_out) {
  // one snapshot for every attempt: a frozen subject is converted once, not once per start
  str = zt_str_new_frozen(str);
  SubjectHold hold(str);
  const zt_encoding_def *e = enc::of_str(str);
  const char *b = zt_string_ptr(str), *en = b + zt_string_length(str);
  if (pos > (long)(en - b)) pos = (long)(en - b);
  for (const char *p = b + pos;;) {
    if (reg_match_at(re, str, (long)(p - b), match_out) >= 0) return (long)(p - b);
    if (p <= b) break;
    p = (const char *)e->left_adjust_char_head((const zt_uchar *)b, (const zt_uchar *)(p - 1),
                                               (const zt_uchar *)en, e);
  }
  if (match_out) *match_out = ZT_VALUE_NIL;
  return -1;
}

static zt_value nth(zt_value m, long i) {
  if (m == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  const OnigRegion *r = regs_of(m);
  if (i < 0) i += (long)r->num_regs;
  if (i < 0 || i >= (long)r->num_regs || r->beg[i] < 0) return ZT_VALUE_NIL;
  zt_value s = match_string(m);
  return zt_str_subseq(s, r->beg[i], r->end[i] - r->beg[i]);
}

static long name_to_group(zt_value m, std::string_view name) {
  Pattern *p = pattern_of(match_regexp(m));
  long found = -1;
  const OnigRegion *r = regs_of(m);
  for (size_t k = 0; k < p->names.size(); k++) {
    auto &n = p->names[k];
    if (n.first == name || (!p->src_names.empty() && p->src_names[k] == name)) {
      if (found < 0 || (r->beg[n.second] >= 0)) found = n.second;
    }
  }
  if (found < 0) zt_raise(zt_eIndexError, "undefined group name reference: %.*s", (int)name.size(), name.data());
  return found;
}

namespace {

std::string opts_letters(int o) {
  std::string s;
  if (o & OPT_MULTILINE) s += 'm';
  if (o & OPT_IGNORECASE) s += 'i';
  if (o & OPT_EXTENDED) s += 'x';
  return s;
}

zt_value reg_s_new(int argc, const zt_value *argv, zt_value klass) {
  zt_value re = regexp_alloc(klass);
  dispatch(re, id_initialize, argc, argv, current_block(), CallType::FCall);
  return re;
}

zt_value reg_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  int options = 0, encidx = ENCIDX_UTF8;
  std::string src;
  if (zt_type(argv[0]) == T_REGEXP) {
    Pattern *p = pattern_of(argv[0]);
    if (argc > 1) zt_warn("flags ignored");
    src = p->source;
    options = p->options;
    encidx = p->enc;
  } else {
    zt_value str = check_string(argv[0]);
    src = to_std_string(str);
    encidx = enc_index(str);
    if (argc > 1) {
      if (ZT_FIXNUM_P(argv[1])) options = (int)ZT_FIX2LONG(argv[1]);
      else if (ZT_TEST(argv[1])) options = OPT_IGNORECASE;
    }
    if (argc > 2 && ZT_TEST(argv[2])) {
      zt_value l = argv[2];
      if (zt_type(l) == T_STRING && (zt_string_ptr(l)[0] == 'n' || zt_string_ptr(l)[0] == 'N'))
        options |= OPT_NOENCODING;
    }
  }
  regexp_init(self, src, options, encidx);
  return self;
}

zt_value reg_source(zt_value self) {
  pattern_of(self);
  return zt_str_dup(((zt_regexp_object *)ZT_SLOT(self))->src);
}
zt_value reg_options_m(zt_value self) { return ZT_INT2FIX(pattern_of(self)->options); }
zt_value reg_casefold_p(zt_value self) { return ZT_BOOL(pattern_of(self)->options & OPT_IGNORECASE); }
zt_value reg_encoding(zt_value self) { return enc::object_of(pattern_of(self)->enc); }
zt_value reg_fixed_encoding_p(zt_value self) { return ZT_BOOL(pattern_of(self)->fixed); }

std::string escape_slashes(const std::string &src, int encidx = ENCIDX_USASCII) {
  std::string out;
  const zt_encoding_def *e = enc::from_index(encidx);
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if ((unsigned char)c >= 0x80 && e && e->max_length > 1) {
      // a character whose later bytes may look like ASCII
      int n = enc::mbclen(src.data() + i, src.data() + src.size(), e);
      out.append(src, i, (size_t)n);
      i += (size_t)n - 1;
      continue;
    }
    if (c == '\\' && i + 1 < src.size()) {
      out += c;
      out += src[++i];
    } else if (c == '/') {
      out += "\\/";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

zt_value reg_inspect(zt_value self) {
  auto *o = (zt_regexp_object *)ZT_SLOT(self);
  if (!o->ptr) return zt_any_to_s(self);
  Pattern *p = pattern_of(self);
  std::string s = "/" + escape_slashes(p->source, p->enc) + "/" + opts_letters(p->options);
  if (p->options & OPT_NOENCODING) s += 'n';
  return str_new(s, p->fixed ? p->enc : ENCIDX_USASCII);
}

zt_value reg_to_s(zt_value self) {
  Pattern *p = pattern_of(self);
  std::string on = opts_letters(p->options), off;
  for (char c : std::string("mix"))
    if (on.find(c) == std::string::npos) off += c;
  return str_new("(?" + on + (off.empty() ? "" : "-" + off) + ":" + escape_slashes(p->source, p->enc) + ")",
                 p->fixed ? p->enc : ENCIDX_USASCII);
}

zt_value reg_equal(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (zt_type(other) != T_REGEXP) return ZT_VALUE_FALSE;
  Pattern *a = pattern_of(self), *b = pattern_of(other);
  return ZT_BOOL(a->source == b->source && a->options == b->options && a->enc == b->enc);
}
zt_value reg_hash(zt_value self) {
  Pattern *p = pattern_of(self);
  return ZT_LONG2NUM((int64_t)(std::hash<std::string>()(p->source) >> 2) ^ p->options);
}

zt_value to_match_string(zt_value str) {
  if (ZT_SYMBOL_P(str)) return zt_sym_to_s(str);
  return check_string(str);
}

zt_value reg_match_op(zt_value self, zt_value str) {
  if (str == ZT_VALUE_NIL) {
    zt_backref_set(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  zt_value s = to_match_string(str);
  long pos = reg_search(self, s, 0, true, nullptr);
  if (pos < 0) return ZT_VALUE_NIL;
  return zt_str_length(zt_str_subseq(s, 0, pos));
}

zt_value reg_match_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  if (argv[0] == ZT_VALUE_NIL) {
    zt_backref_set(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  zt_value s = to_match_string(argv[0]);
  long pos = 0;
  if (argc > 1) {
    long cpos = zt_num2long_inline(argv[1]);
    // character offset to byte offset
    zt_value len = zt_str_length(s);
    long clen = ZT_FIX2LONG(len);
    if (cpos < 0) cpos += clen;
    if (cpos < 0 || cpos > clen) {
      zt_backref_set(ZT_VALUE_NIL);
      return ZT_VALUE_NIL;
    }
    pos = (long)zt_string_length(zt_str_substr(s, 0, cpos));
  }
  zt_value m = ZT_VALUE_NIL;
  reg_search(self, s, pos, true, &m);
  if (m != ZT_VALUE_NIL && zt_block_given_p()) return zt_yield(m);
  return m;
}

zt_value reg_eqq(zt_value self, zt_value str) {
  if (!ZT_SYMBOL_P(str) && zt_type(str) != T_STRING) {
    zt_value s = zt_check_string_type(str);
    if (s == ZT_VALUE_NIL) {
      zt_backref_set(ZT_VALUE_NIL);
      return ZT_VALUE_FALSE;
    }
    str = s;
  }
  return ZT_BOOL(reg_search(self, to_match_string(str), 0, true, nullptr) >= 0);
}

zt_value reg_tilde(zt_value self) {
  zt_value line = zt_lastline_get();
  if (zt_type(line) != T_STRING) {
    zt_backref_set(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  return reg_match_op(self, line);
}

// Group name k as a string of the pattern's encoding.
zt_value name_string(const Pattern *p, size_t k) {
  if (p->src_names.empty()) return str_new(p->names[k].first);
  return str_new(p->src_names[k], p->enc);
}

zt_value reg_names(zt_value self) {
  Pattern *p = pattern_of(self);
  zt_value ary = zt_ary_new();
  std::vector<std::string> seen;
  for (size_t k = 0; k < p->names.size(); k++) {
    auto &n = p->names[k];
    if (std::find(seen.begin(), seen.end(), n.first) != seen.end()) continue;
    seen.push_back(n.first);
    zt_ary_push(ary, name_string(p, k));
  }
  return ary;
}

zt_value reg_named_captures(zt_value self) {
  Pattern *p = pattern_of(self);
  zt_value h = zt_hash_new();
  for (size_t j = 0; j < p->names.size(); j++) {
    auto &n = p->names[j];
    zt_value k = name_string(p, j);
    zt_value list = zt_hash_lookup2(h, k, ZT_VALUE_NIL);
    if (list == ZT_VALUE_NIL) {
      list = zt_ary_new();
      zt_hash_aset(h, k, list);
    }
    zt_ary_push(list, ZT_INT2FIX(n.second));
  }
  return h;
}

zt_value reg_s_escape(zt_value, zt_value str) { return zt_reg_quote(to_match_string(str)); }

zt_value reg_s_union(int argc, const zt_value *argv, zt_value klass) {
  zt_value list = argc == 1 ? zt_check_array_type(argv[0]) : ZT_VALUE_NIL;
  const zt_value *items = argv;
  long n = argc;
  if (list != ZT_VALUE_NIL) {
    items = zt_array_ptr(list);
    n = zt_array_length(list);
  }
  if (n == 0) return zt_reg_new("(?!)", 4, 0);
  if (n == 1 && zt_type(items[0]) == T_REGEXP) return items[0];
  std::string src;
  int encidx = ENCIDX_USASCII, fixed = 0;
  for (long i = 0; i < n; i++) {
    if (i) src += "|";
    zt_value v = items[i];
    zt_value part = zt_type(v) == T_REGEXP ? reg_to_s(v) : zt_reg_quote(check_string(v));
    bool part_fixed = zt_type(v) == T_REGEXP ? pattern_of(v)->fixed : enc::coderange(part) != enc::CR_7BIT;
    if (part_fixed) {
      int pi = enc_index(part);
      if (fixed && pi != encidx)
        zt_raise(zt_eArgError, "incompatible encodings: %s and %s", enc_name(encidx).c_str(), enc_name(pi).c_str());
      encidx = pi;
      fixed = OPT_FIXEDENCODING;
    }
    src += to_std_string(part);
  }
  zt_value re = regexp_alloc(klass);
  regexp_init(re, src, fixed, encidx);
  return re;
}

zt_value reg_s_last_match(int argc, const zt_value *argv, zt_value) {
  zt_value m = zt_backref_get();
  if (argc == 0) return m;
  if (m == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return zt_funcall(m, ZT_ID_AREF, 1, argv[0]);
}

zt_value reg_init_copy(zt_value self, zt_value orig) {
  if (self == orig) return self;
  zt_obj_init_copy(self, orig);
  Pattern *p = pattern_of(orig);
  regexp_init(self, p->source, p->options, p->enc);
  return self;
}

// ---------------------------------------------------------------- MatchData

long group_index(zt_value m, zt_value idx) {
  if (ZT_SYMBOL_P(idx)) return name_to_group(m, id_name(ZT_SYM_TO_ID(idx)));
  if (zt_type(idx) == T_STRING) return name_to_group(m, str_view(idx));
  long i = zt_num2long_inline(idx);
  const OnigRegion *r = regs_of(m);
  if (i < 0 || i >= (long)r->num_regs) zt_raise(zt_eIndexError, "index %ld out of matches", i);
  return i;
}

long char_offset(zt_value m, long byte) {
  if (byte < 0) return -1;
  zt_value s = match_string(m);
  return ZT_FIX2LONG(zt_str_length(zt_str_subseq(s, 0, byte)));
}

zt_value match_aref(int argc, const zt_value *argv, zt_value self) {
  if (argc == 1 && (ZT_SYMBOL_P(argv[0]) || zt_type(argv[0]) == T_STRING))
    return nth(self, name_to_group(self, ZT_SYMBOL_P(argv[0]) ? id_name(ZT_SYM_TO_ID(argv[0])) : str_view(argv[0])));
  if (argc == 1 && ZT_FIXNUM_P(argv[0])) return nth(self, ZT_FIX2LONG(argv[0]));
  zt_value ary = zt_funcall(self, id_to_a, 0);
  return zt_ary_aref(argc, argv, ary);
}
zt_value match_begin(zt_value self, zt_value idx) {
  long i = group_index(self, idx);
  long b = regs_of(self)->beg[i];
  return b < 0 ? ZT_VALUE_NIL : ZT_LONG2NUM(char_offset(self, b));
}
zt_value match_end(zt_value self, zt_value idx) {
  long i = group_index(self, idx);
  long e = regs_of(self)->end[i];
  return e < 0 ? ZT_VALUE_NIL : ZT_LONG2NUM(char_offset(self, e));
}
zt_value match_offset(zt_value self, zt_value idx) {
  return zt_ary_new_from_args(2, match_begin(self, idx), match_end(self, idx));
}
zt_value match_pre(zt_value self) { return zt_reg_match_pre(self); }
zt_value match_post(zt_value self) { return zt_reg_match_post(self); }
zt_value match_to_a(zt_value self) {
  const OnigRegion *r = regs_of(self);
  zt_value ary = zt_ary_new();
  for (int i = 0; i < r->num_regs; i++) zt_ary_push(ary, nth(self, (long)i));
  return ary;
}
zt_value match_captures(zt_value self) {
  const OnigRegion *r = regs_of(self);
  zt_value ary = zt_ary_new();
  for (int i = 1; i < r->num_regs; i++) zt_ary_push(ary, nth(self, (long)i));
  return ary;
}
zt_value match_names(zt_value self) { return reg_names(match_regexp(self)); }
zt_value match_size(zt_value self) { return ZT_LONG2NUM((long)regs_of(self)->num_regs); }
zt_value match_string_m(zt_value self) { return match_string(self); }
zt_value match_regexp_m(zt_value self) { return match_regexp(self); }
zt_value match_to_s(zt_value self) {
  zt_value s = nth(self, 0);
  return s == ZT_VALUE_NIL ? str_new("") : s;
}
zt_value match_values_at(int argc, const zt_value *argv, zt_value self) {
  zt_value ary = zt_ary_new();
  for (int i = 0; i < argc; i++) zt_ary_push(ary, nth(self, group_index(self, argv[i])));
  return ary;
}
zt_value match_inspect(zt_value self) {
  const OnigRegion *r = regs_of(self);
  Pattern *p = pattern_of(match_regexp(self));
  std::string out = "#<MatchData " + to_std_string(zt_inspect(match_to_s(self)));
  for (int i = 1; i < r->num_regs; i++) {
    std::string label = std::to_string(i);
    for (auto &n : p->names)
      if (n.second == (int)i) label = n.first;
    out += " " + label + ":" + to_std_string(zt_inspect(nth(self, (long)i)));
  }
  return str_new(out + ">");
}
zt_value match_named_captures(zt_value self) {
  Pattern *p = pattern_of(match_regexp(self));
  zt_value h = zt_hash_new();
  for (size_t k = 0; k < p->names.size(); k++)
    zt_hash_aset(h, name_string(p, k), nth(self, name_to_group(self, p->names[k].first)));
  return h;
}
zt_value match_init_copy(zt_value self, zt_value orig) {
  if (self == orig) return self;
  zt_obj_init_copy(self, orig);
  const OnigRegion *from = regs_of(orig);
  zt_match_record *rec = record_new(from->num_regs, from->beg, from->end);
  record_free(record_of(self));
  ZT_SLOT(self)->payload[0] = ZT_SLOT(orig)->payload[0];
  ZT_SLOT(self)->payload[1] = (uint64_t)(uintptr_t)rec;
  ZT_SLOT(self)->payload[2] = ZT_SLOT(orig)->payload[2];
  return self;
}
zt_value match_alloc(zt_value klass) { return new_object(klass, T_MATCH); }

}  // namespace

void init_regexp() {
  set_type_ops(T_REGEXP, regexp_mark, regexp_free);
  set_type_ops(T_MATCH, match_mark, match_free);
  zt_cRegexp = zt_define_class("Regexp", zt_cObject);
  zt_define_alloc_func(zt_cRegexp, regexp_alloc);
  define_singleton_methods(zt_cRegexp, {
                                           {"new", fn(reg_s_new), -1},
                                           {"compile", fn(reg_s_new), -1},
                                           {"escape", fn(reg_s_escape), 1},
                                           {"quote", fn(reg_s_escape), 1},
                                           {"union", fn(reg_s_union), -1},
                                           {"last_match", fn(reg_s_last_match), -1},
                                       });
  define_methods(zt_cRegexp, {
                                 {"initialize", fn(reg_initialize), -1},
                                 {"initialize_copy", fn(reg_init_copy), 1},
                                 {"source", fn(reg_source), 0},
                                 {"options", fn(reg_options_m), 0},
                                 {"casefold?", fn(reg_casefold_p), 0},
                                 {"encoding", fn(reg_encoding), 0},
                                 {"fixed_encoding?", fn(reg_fixed_encoding_p), 0},
                                 {"inspect", fn(reg_inspect), 0},
                                 {"to_s", fn(reg_to_s), 0},
                                 {"==", fn(reg_equal), 1},
                                 {"eql?", fn(reg_equal), 1},
                                 {"hash", fn(reg_hash), 0},
                                 {"=~", fn(reg_match_op), 1},
                                 {"match", fn(reg_match_m), -1},
                                 {"===", fn(reg_eqq), 1},
                                 {"~", fn(reg_tilde), 0},
                                 {"names", fn(reg_names), 0},
                                 {"named_captures", fn(reg_named_captures), 0},
                             });
  zt_define_const(zt_cRegexp, "IGNORECASE", ZT_INT2FIX(OPT_IGNORECASE));
  zt_define_const(zt_cRegexp, "EXTENDED", ZT_INT2FIX(OPT_EXTENDED));
  zt_define_const(zt_cRegexp, "MULTILINE", ZT_INT2FIX(OPT_MULTILINE));
  zt_define_const(zt_cRegexp, "FIXEDENCODING", ZT_INT2FIX(OPT_FIXEDENCODING));
  zt_define_const(zt_cRegexp, "NOENCODING", ZT_INT2FIX(OPT_NOENCODING));
  zt_cMatch = zt_define_class("MatchData", zt_cObject);
  zt_define_alloc_func(zt_cMatch, match_alloc);
  zt_undef_method(singleton_class_of(zt_cMatch), "new");
  define_methods(zt_cMatch, {
                                {"[]", fn(match_aref), -1},
                                {"begin", fn(match_begin), 1},
                                {"end", fn(match_end), 1},
                                {"offset", fn(match_offset), 1},
                                {"pre_match", fn(match_pre), 0},
                                {"post_match", fn(match_post), 0},
                                {"to_a", fn(match_to_a), 0},
                                {"captures", fn(match_captures), 0},
                                {"names", fn(match_names), 0},
                                {"size", fn(match_size), 0},
                                {"length", fn(match_size), 0},
                                {"string", fn(match_string_m), 0},
                                {"regexp", fn(match_regexp_m), 0},
                                {"to_s", fn(match_to_s), 0},
                                {"values_at", fn(match_values_at), -1},
                                {"inspect", fn(match_inspect), 0},
                                {"named_captures", fn(match_named_captures), 0},
                                {"initialize_copy", fn(match_init_copy), 1},
                            });
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_cRegexp, zt_cMatch;

zt_value zt_reg_new(const char *src, long len, int options) {
  zt_value re = regexp_alloc(zt_cRegexp);
  regexp_init(re, std::string_view(src, (size_t)len), options, ENCIDX_UTF8);
  return re;
}
zt_value zt_reg_new_str(zt_value str, int options) {
  zt_value s = check_string(str);
  zt_value re = regexp_alloc(zt_cRegexp);
  regexp_init(re, str_view(s), options, enc_index(s));
  return re;
}
zt_value zt_reg_regcomp(zt_value str) { return zt_reg_new_str(str, 0); }
long zt_reg_search(zt_value re, zt_value str, long pos, int reverse) {
  if (!reverse) return reg_search(re, str, pos, true, nullptr);
  zt_value m = ZT_VALUE_NIL;
  long at = pos < 0 ? -1 : reg_search_backward(re, str, pos, &m);
  zt_backref_set(m);
  return at;
}
zt_value zt_reg_nth_match(int n, zt_value match) { return nth(match, n); }
zt_value zt_reg_nth_defined(int n, zt_value match) {
  if (match == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  const OnigRegion *r = regs_of(match);
  if (n < 0) n += (int)r->num_regs;
  if (n < 0 || n >= (int)r->num_regs) return ZT_VALUE_NIL;
  return ZT_BOOL(r->beg[n] >= 0);
}
zt_value zt_reg_last_match(zt_value match) { return nth(match, 0); }
zt_value zt_reg_match_pre(zt_value match) {
  if (match == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  const OnigRegion *r = regs_of(match);
  return zt_str_subseq(match_string(match), 0, r->beg[0]);
}
zt_value zt_reg_match_post(zt_value match) {
  if (match == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  const OnigRegion *r = regs_of(match);
  zt_value s = match_string(match);
  return zt_str_subseq(s, r->end[0], zt_string_length(s) - r->end[0]);
}
zt_value zt_reg_match_last(zt_value match) {
  if (match == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  const OnigRegion *r = regs_of(match);
  for (long i = (long)r->num_regs - 1; i > 0; i--)
    if (r->beg[i] >= 0) return nth(match, i);
  return ZT_VALUE_NIL;
}
zt_value zt_reg_match(zt_value re, zt_value str) { return reg_match_op(re, str); }
int zt_reg_options(zt_value re) { return pattern_of(re)->options; }
zt_value zt_reg_quote(zt_value str) {
  std::string out;
  std::string_view v = str_view(str);
  const zt_encoding_def *enc = enc::of_str(str);
  bool by_chars = enc::ascii_compat(enc) && !enc::single_byte(enc);
  for (size_t i = 0; i < v.size(); i++) {
    char c = v[i];
    if (by_chars && (unsigned char)c >= 0x80) {
      // a multi-byte character goes whole: its trail bytes may look like metacharacters
      int n = enc::valid_len(v.data() + i, v.data() + v.size(), enc);
      if (n > 1) {
        out.append(v.data() + i, (size_t)n);
        i += (size_t)n - 1;
        continue;
      }
    }
    switch (c) {
      case '[': case ']': case '{': case '}': case '(': case ')': case '|': case '-': case '*': case '.':
      case '\\': case '?': case '+': case '^': case '$': case '#':
        out += '\\';
        out += c;
        break;
      case ' ': out += "\\ "; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  zt_value s = str_new(out, enc_index(str));
  return s;
}
zt_value zt_reg_prepare_re(zt_value re, zt_value str) {
  Pattern *p = pattern_of(re);
  bool ascii;
  int e = match_encoding(p, check_string(str), &ascii);
  form_for(p, e);
  p->last_enc = e;
  p->last_trusted = true;  // match_encoding raised for a string with invalid bytes
  return re;
}
int zt_match_busy(zt_value match) {
  (void)match;
  return 0;
}
long zt_reg_match_begin(zt_value match, int n) {
  const OnigRegion *r = regs_of(match);
  return n >= 0 && n < (int)r->num_regs ? r->beg[n] : -1;
}
long zt_reg_match_end(zt_value match, int n) {
  const OnigRegion *r = regs_of(match);
  return n >= 0 && n < (int)r->num_regs ? r->end[n] : -1;
}
int zt_reg_match_count(zt_value match) { return (int)regs_of(match)->num_regs; }
long zt_reg_backref_number(zt_value match, zt_value backref) {
  if (ZT_FIXNUM_P(backref)) return ZT_FIX2LONG(backref);
  return group_index(match, backref);
}

}  // extern "C"

// ------------------------------------------------------------ onig_ calls

namespace {

// Whether the bytes [str, end) of valid UTF-8 text do not end inside a character.
bool utf8_tail_whole(const OnigUChar *str, const OnigUChar *end) {
  if (end == str) return true;
  const OnigUChar *q = end;
  while (q > str && end - q < 3 && (q[-1] & 0xC0) == 0x80) q--;
  if (q == str) return false;
  unsigned char lead = q[-1];
  long len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return end - (q - 1) == len;
}

// One attempt of the onig_ calls on a subject of the last prepared encoding. A UTF-8 (or
// byte) subject is matched as it is, by bytes when it is not valid UTF-8 from where the match
// starts. Another encoding's subject is seen through the UTF-8 form of a window from str that
// grows until the match no longer needs what lies beyond it, so a scanner's step costs what
// it matches, not the whole rest of the string.
int onig_attempt(Pattern *p, const OnigUChar *str, const OnigUChar *end, const OnigUChar *start, bool anchored,
                 Regs &regs) {
  int e = p->last_enc;
  zt_onig_form &f = form_for(p, e);
  size_t n = (size_t)(end - str), pos = (size_t)(start - str);
  uint32_t flags = anchored ? PCRE2_ANCHORED : 0;
  if (!f.utf || e == ENCIDX_UTF8) {
    bool utf = f.utf;
    // a cursor inside a character: match the bytes
    if (utf && ((*str & 0xC0) == 0x80 || (start < end && (*start & 0xC0) == 0x80))) utf = false;
    if (!utf) return run_match(p, form_for(p, ENCIDX_ASCII8BIT), (const char *)str, n, pos, flags, regs);
    // a trusted string cut inside its last character is checked like any other
    bool trusted = p->last_trusted && utf8_tail_whole(str, end);
    // only text that is not valid UTF-8 goes to the bytes; other engine errors propagate
    MatchResult r = run_match(p, f, (const char *)str, n, pos, flags | (trusted ? PCRE2_NO_UTF_CHECK : 0), regs, true);
    if (r != BAD_UTF8) return r;
    return run_match(p, form_for(p, ENCIDX_ASCII8BIT), (const char *)str, n, pos, flags, regs);
  }
  // a cursor inside a character starts at its head, as it always has
  return window_match(p, f, rx::decoder_for(e), str, n, pos, anchored, regs, true);
}

int onig_run(OnigRegex reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *start,
             bool anchored, OnigRegion *region) {
  if (!reg || !str || end < str || start < str || start > end) return ONIGERR_INVALID_ARGUMENT;
  // kept from one attempt to the next: its vectors keep their room
  static thread_local Regs regs __attribute__((tls_model("initial-exec")));
  try {
    if (onig_attempt(reg, str, end, start, anchored, regs) != MATCHED) return ONIG_MISMATCH;
  } catch (const Raise &) {
    return ONIGERR_MATCH_STACK_LIMIT_OVER;
  } catch (const std::bad_alloc &) {
    return ONIGERR_MEMORY;
  }
  if (region) {
    int groups = (int)regs.beg.size();
    if (onig_region_resize(region, groups) < 0) return ONIGERR_MEMORY;
    for (int i = 0; i < groups; i++) {
      region->beg[i] = regs.beg[(size_t)i];
      region->end[i] = regs.end[(size_t)i];
    }
  }
  return (int)regs.beg[0];
}

}  // namespace

extern "C" {

OnigPosition onig_search(OnigRegex reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *start,
                         const OnigUChar *range, OnigRegion *region, OnigOptionType) {
  if (range >= start) {
    int at = onig_run(reg, str, end, start, range == start, region);
    if (at >= 0 && str + at > range) return ONIG_MISMATCH;
    return at;
  }
  for (const OnigUChar *p = start;; p--) {
    int at = onig_run(reg, str, end, p, true, region);
    if (at != ONIG_MISMATCH) return at;
    if (p <= range) break;
  }
  return ONIG_MISMATCH;
}

OnigPosition onig_match(OnigRegex reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *at,
                        OnigRegion *region, OnigOptionType) {
  int r = onig_run(reg, str, end, at, true, region);
  if (r < 0) return r;
  OnigRegion tmp = {0, 0, nullptr, nullptr};
  if (!region) {
    // the length needs the end of group 0
    onig_run(reg, str, end, at, true, &tmp);
    long len = tmp.end[0] - tmp.beg[0];
    onig_region_free(&tmp, 0);
    return len;
  }
  return region->end[0] - region->beg[0];
}

OnigRegion *onig_region_new(void) {
  auto *r = (OnigRegion *)malloc(sizeof(OnigRegion));
  if (r) onig_region_init(r);
  return r;
}

void onig_region_init(OnigRegion *region) {
  region->allocated = 0;
  region->num_regs = 0;
  region->beg = nullptr;
  region->end = nullptr;
}

void onig_region_free(OnigRegion *region, int free_self) {
  if (!region) return;
  free(region->beg);
  free(region->end);
  if (free_self) {
    free(region);
  } else {
    onig_region_init(region);
  }
}

void onig_region_clear(OnigRegion *region) {
  for (int i = 0; i < region->num_regs; i++) region->beg[i] = region->end[i] = ONIG_REGION_NOTPOS;
}

int onig_region_resize(OnigRegion *region, int n) {
  if (n < 0) return ONIGERR_INVALID_ARGUMENT;
  region->num_regs = n;
  if (n < ONIG_NREGION) n = ONIG_NREGION;
  if (region->allocated < n) {
    long *b = (long *)realloc(region->beg, (size_t)n * sizeof(long));
    if (!b) return ONIGERR_MEMORY;
    region->beg = b;
    long *e = (long *)realloc(region->end, (size_t)n * sizeof(long));
    if (!e) return ONIGERR_MEMORY;
    region->end = e;
    region->allocated = n;
  }
  return 0;
}

int onig_region_set(OnigRegion *region, int at, int beg, int end) {
  if (at < 0) return ONIGERR_INVALID_ARGUMENT;
  if (at >= region->allocated) {
    int r = onig_region_resize(region, at + 1);
    if (r < 0) return r;
  }
  region->beg[at] = beg;
  region->end[at] = end;
  return 0;
}

void onig_region_copy(OnigRegion *to, const OnigRegion *from) {
  if (to == from) return;
  if (onig_region_resize(to, from->num_regs) < 0) return;
  for (int i = 0; i < from->num_regs; i++) {
    to->beg[i] = from->beg[i];
    to->end[i] = from->end[i];
  }
}

void onig_free(OnigRegex reg) {
  if (reg && !reg->owned) delete reg;
}

size_t onig_memsize(const OnigRegexType *reg) {
  if (!reg) return 0;
  size_t n = sizeof(*reg) + reg->source.capacity();
  std::vector<const pcre2_code *> codes = {reg->utf_form.code, reg->bytes_form.code};
  for (auto &o : reg->other) codes.push_back(o.second->code);
  for (const pcre2_code *c : codes) {
    size_t sz = 0;
    if (c && pcre2_pattern_info(c, PCRE2_INFO_SIZE, &sz) == 0) n += sz;
  }
  return n;
}

size_t onig_region_memsize(const OnigRegion *region) {
  if (!region) return 0;
  return sizeof(*region) + (size_t)region->allocated * 2 * sizeof(long);
}

int onig_number_of_captures(const OnigRegexType *reg) { return reg ? (int)reg->ncaps : 0; }

}  // extern "C"
