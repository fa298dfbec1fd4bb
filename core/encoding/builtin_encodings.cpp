// The three encodings the core defines itself: ASCII-8BIT, UTF-8 and US-ASCII.
// Case folding is ASCII-only; character classes above ASCII come from the C library's
// Unicode tables (C.UTF-8 locale) for UTF-8.
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "encoding/enc_internal.h"
#include "encoding/builtin_encodings.h"

namespace zt::enc {

namespace {

// Supplies the functions behind three encoding records, which are filled in at the end as tables
// of function pointers. The records share the newline, case folding and property name functions,
// and differ in how they measure, decode and build characters. ASCII classes are worked out at
// compile time into a bit table, which also answers for UTF-8 below 128; higher code points go to
// the C library's locale. Failures are reported as negative return values, so callers have to
// check the sign before using a length.
constexpr bool ascii_ctype(unsigned c, unsigned t) {
  bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  bool digit = c >= '0' && c <= '9';
  bool alpha = upper || lower, alnum = alpha || digit;
  bool space = c == ' ' || (c >= '\t' && c <= '\r');
  bool graph = c > ' ' && c < 0x7f;
  switch (t) {
    case CT_NEWLINE: return c == '\n';
    case CT_ALPHA: return alpha;
    case CT_BLANK: return c == ' ' || c == '\t';
    case CT_CNTRL: return c < 0x20 || c == 0x7f;
    case CT_DIGIT: return digit;
    case CT_GRAPH: return graph;
    case CT_LOWER: return lower;
    case CT_PRINT: return graph || c == ' ';
    case CT_PUNCT: return graph && !alnum;
    case CT_SPACE: return space;
    case CT_UPPER: return upper;
    case CT_XDIGIT: return digit || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    case CT_WORD: return alnum || c == '_';
    case CT_ALNUM: return alnum;
    case CT_ASCII: return c < 0x80;
  }
  return false;
}

// Holds one 16-bit mask per ASCII character, with bit t set when the character belongs to class t.
// Class numbers must therefore stay below 16.
struct CtypeTable {
  uint16_t bits[128];
  constexpr CtypeTable() : bits{} {
    for (unsigned c = 0; c < 128; c++)
      for (unsigned t = 0; t <= CT_ASCII; t++)
        if (ascii_ctype(c, t)) bits[c] |= (uint16_t)(1u << t);
  }
};
constexpr CtypeTable ctype_table;

inline int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// ---- shared slots ----

int newline_0x0a(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return p < e && *p == 0x0a;
}

// Writes the folded character to the output, moves *pp past it and returns the byte count.
// Multibyte characters are copied unchanged, so the output needs room for a whole character.
int ascii_case_fold(uint32_t, const zt_uchar **pp, const zt_uchar *end, zt_uchar *to,
                    const zt_encoding_def *enc) {
  const zt_uchar *p = *pp;
  int n = mbclen((const char *)p, (const char *)end, enc);
  if (n == 1) {
    *to = (zt_uchar)ascii_lower(*p);
  } else {
    for (int i = 0; i < n; i++) to[i] = p[i];
  }
  *pp = p + n;
  return n;
}

// Reports each letter pair in both directions, 'A' to 'a' and 'a' to 'A'. The first nonzero result
// from the callback ends the walk and is passed on.
int ascii_apply_all_case_fold(uint32_t, zt_apply_all_case_fold_func f, void *arg,
                              const zt_encoding_def *) {
  for (zt_codepoint c = 'A'; c <= 'Z'; c++) {
    zt_codepoint lo = c + 32, up = c;
    if (int r = f(c, &lo, 1, arg)) return r;
    if (int r = f(lo, &up, 1, arg)) return r;
  }
  return 0;
}

int ascii_fold_codes(uint32_t, const zt_uchar *p, const zt_uchar *end, zt_case_fold_item items[],
                     const zt_encoding_def *) {
  if (p >= end) return 0;
  int c = *p;
  // Lower and upper forms differ only for letters, so this one comparison filters out digits,
  // punctuation and controls.
  if (c < 0x80 && ascii_lower(c) != ascii_upper(c)) {
    items[0].byte_len = 1;
    items[0].code_len = 1;
    items[0].code[0] = (zt_codepoint)(c == ascii_lower(c) ? ascii_upper(c) : ascii_lower(c));
    return 1;
  }
  return 0;
}

// The position of a name is the class number returned by the lookup below, so the order must match
// the CT_ constants.
constexpr const char *ctype_names[] = {"newline", "alpha", "blank", "cntrl", "digit",
                                       "graph",   "lower", "print", "punct", "space",
                                       "upper",   "xdigit", "word", "alnum", "ascii"};

int minimum_property_name_to_ctype(const zt_encoding_def *, const zt_uchar *p,
                                   const zt_uchar *end) {
  std::string_view name((const char *)p, (size_t)(end - p));
  for (unsigned i = 0; i < std::size(ctype_names); i++) {
    std::string_view cand = ctype_names[i];
    if (cand.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < cand.size(); k++)
      if (ascii_lower((unsigned char)name[k]) != cand[k]) same = false;
    if (same) return (int)i;
  }
  return -223;  // invalid character property name
}

int ascii_is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *) {
  if (ctype > CT_ASCII) return -6;
  // The range test guards the table, which has 128 entries; higher codes belong to no class here.
  return code < 128 ? (ctype_table.bits[code] >> ctype) & 1 : 0;
}

int not_support_ctype_range(unsigned int, zt_codepoint *, const zt_codepoint *[],
                            const zt_encoding_def *) {
  return -2;
}

// With one byte per character, any position is already the start of a character.
zt_uchar *single_left_adjust(const zt_uchar *, const zt_uchar *p, const zt_uchar *,
                             const zt_encoding_def *) {
  return (zt_uchar *)p;
}

int always_true_reverse(const zt_uchar *, const zt_uchar *, const zt_encoding_def *) { return 1; }

zt_codepoint octet_to_code(const zt_uchar *p, const zt_uchar *, const zt_encoding_def *) {
  return *p;
}

// ---- ASCII-8BIT ----

int binary_len(const zt_uchar *, const zt_uchar *, const zt_encoding_def *) { return 1; }
int binary_code_len(zt_codepoint code, const zt_encoding_def *) { return code < 0x100 ? 1 : -401; }
int binary_code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
  *buf = (zt_uchar)code;
  return 1;
}

// ---- US-ASCII ----

int usascii_len(const zt_uchar *p, const zt_uchar *, const zt_encoding_def *) {
  return *p < 0x80 ? 1 : -1;
}
// Two different errors: a code from 0x80 to 0xff gives -400, and one that does not even fit in a
// byte gives -401.
int usascii_code_len(zt_codepoint code, const zt_encoding_def *) {
  return code < 0x80 ? 1 : (code < 0x100 ? -400 : -401);
}
int usascii_code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
  *buf = (zt_uchar)code;
  return code < 0x80 ? 1 : -400;
}

// ---- UTF-8 ----

int utf8_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  unsigned c = p[0];
  if (c < 0x80) return 1;
  // Bytes 80 to bf only continue a character, c0 and c1 could only start overlong forms, and f5
  // upward would exceed 0x10ffff.
  if (c < 0xc2 || c > 0xf4) return -1;
  int need;
  unsigned lo = 0x80, hi = 0xbf;
  if (c < 0xe0) {
    need = 2;
  } else if (c < 0xf0) {
    need = 3;
    // The second byte has a narrower range after some lead bytes: e0 needs a0 or more to exclude
    // overlong forms, and ed stops at 9f to exclude surrogates.
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else {
    need = 4;
    // Likewise f0 needs 90 or more, and f4 stops at 8f so that nothing goes past 0x10ffff.
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  }
  for (int i = 1; i < need; i++) {
    // Encodes how many bytes are missing: e3 81 followed by the end has need 3 and i 2, giving -2
    // for one more byte.
    if (p + i >= e) return -1 - (need - i);
    unsigned b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return -1;
  }
  return need;
}

zt_codepoint utf8_to_code(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *enc) {
  int n = utf8_len(p, e, enc);
  // Invalid or cut-off input falls back to the value of the first byte, so this function never
  // signals an error.
  if (n <= 0) return p[0];
  if (n == 1) return p[0];
  // The mask keeps the payload of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07 for
  // four.
  zt_codepoint c = p[0] & (0x7f >> n);
  for (int i = 1; i < n; i++) c = (c << 6) | (p[i] & 0x3f);
  return c;
}

int utf8_code_len(zt_codepoint c, const zt_encoding_def *) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return (c >= 0xd800 && c <= 0xdfff) ? -400 : 3;
  if (c <= 0x10ffff) return 4;
  return -401;
}

int utf8_code_to_mbc(zt_codepoint c, zt_uchar *buf, const zt_encoding_def *enc) {
  int n = utf8_code_len(c, enc);
  // Surrogates and codes above 0x10ffff stop here with the error from utf8_code_len, before buf is
  // touched.
  if (n < 0) return n;
  if (n == 1) {
    buf[0] = (zt_uchar)c;
    return 1;
  }
  static constexpr zt_uchar lead[] = {0, 0, 0xc0, 0xe0, 0xf0};
  for (int i = n - 1; i > 0; i--) {
    buf[i] = (zt_uchar)(0x80 | (c & 0x3f));
    c >>= 6;
  }
  buf[0] = (zt_uchar)(lead[n] | c);
  return n;
}

locale_t utf8_locale() {
  // Created on first use and kept. If the locale is not available the null is kept too, and
  // callers must handle it.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return loc;
}

int utf8_is_code_ctype(zt_codepoint c, unsigned int ctype, const zt_encoding_def *enc) {
  if (ctype > CT_ASCII) return -6;
  // The underscore is covered by this ASCII path, which is why CT_WORD further down can simply ask
  // for alphanumerics.
  if (c < 128) return ascii_is_code_ctype(c, ctype, enc);
  if (ctype == CT_ASCII || ctype == CT_NEWLINE) return 0;
  // Surrogates and out-of-range values belong to no class and never reach the C library.
  if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  locale_t loc = utf8_locale();
  wint_t w = (wint_t)c;
  if (!loc) {
    // no Unicode tables: treat everything above the C1 controls as printable letters
    bool ctl = c < 0xa0;
    switch (ctype) {
      case CT_CNTRL: return ctl;
      case CT_GRAPH: case CT_PRINT: case CT_ALPHA: case CT_ALNUM: case CT_WORD: return !ctl;
      default: return 0;
    }
  }
  switch (ctype) {
    case CT_ALPHA: return iswalpha_l(w, loc) != 0;
    case CT_BLANK: return iswblank_l(w, loc) != 0;
    case CT_CNTRL: return iswcntrl_l(w, loc) != 0;
    case CT_DIGIT: return iswdigit_l(w, loc) != 0;
    case CT_GRAPH: return iswgraph_l(w, loc) != 0;
    case CT_LOWER: return iswlower_l(w, loc) != 0;
    case CT_PRINT: return iswprint_l(w, loc) != 0;
    case CT_PUNCT: return iswpunct_l(w, loc) != 0;
    case CT_SPACE: return iswspace_l(w, loc) != 0;
    case CT_UPPER: return iswupper_l(w, loc) != 0;
    // Hexadecimal digits exist only in ASCII, which was answered earlier.
    case CT_XDIGIT: return 0;
    case CT_WORD: return iswalnum_l(w, loc) != 0;
    case CT_ALNUM: return iswalnum_l(w, loc) != 0;
  }
  return 0;
}

// Steps back over continuation bytes to the lead byte, but never before start. It does not check
// that the sequence found is valid.
zt_uchar *utf8_left_adjust(const zt_uchar *start, const zt_uchar *p, const zt_uchar *,
                           const zt_encoding_def *) {
  while (p > start && (*p & 0xc0) == 0x80) p--;
  return (zt_uchar *)p;
}

}  // namespace

zt_encoding_def ascii8bit_def = {
    binary_len, "ASCII-8BIT", 1, 1, newline_0x0a, octet_to_code, binary_code_len,
    binary_code_to_mbc, ascii_case_fold, ascii_apply_all_case_fold, ascii_fold_codes,
    minimum_property_name_to_ctype, ascii_is_code_ctype, not_support_ctype_range,
    single_left_adjust, always_true_reverse, 0, 0};

// The initializers are positional, so their order must follow the struct. The 4 and 1 match the
// longest and shortest lengths utf8_len accepts. Folding uses the ASCII functions, so accented
// letters keep their case.
zt_encoding_def utf8_def = {
    utf8_len, "UTF-8", 4, 1, newline_0x0a, utf8_to_code, utf8_code_len, utf8_code_to_mbc,
    ascii_case_fold, ascii_apply_all_case_fold, ascii_fold_codes,
    minimum_property_name_to_ctype, utf8_is_code_ctype, not_support_ctype_range,
    utf8_left_adjust, always_true_reverse, 0, 0};

zt_encoding_def usascii_def = {
    usascii_len, "US-ASCII", 1, 1, newline_0x0a, octet_to_code, usascii_code_len,
    usascii_code_to_mbc, ascii_case_fold, ascii_apply_all_case_fold, ascii_fold_codes,
    minimum_property_name_to_ctype, ascii_is_code_ctype, not_support_ctype_range,
    single_left_adjust, always_true_reverse, 0, 0};

}  // namespace zt::enc
