// The framework primitives that encoding records point to or call: octet, ASCII and
// multibyte families, case-fold maps, property lists, and the shared tables.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "zolt/onigenc.h"

// Property name table: lower-cased name -> class number.
struct zt_onig_st_table {
  // Keys are lower-cased when added, but onig_st_lookup_strend compares the bytes it gets as they
  // are, so a lookup succeeds only if the caller passes a lower-case name.
  std::unordered_map<std::string, intptr_t> map;
};

extern "C" {
#include "onigenc/ascii_tables.inc"
}

namespace {

// The table is indexed by c with no range check, so a caller has to rule out larger codes first,
// as mb_is_code_ctype does with its test for code < 0x80.
inline bool ascii_bit(zt_codepoint c, unsigned ctype) {
  return (OnigEncAsciiCtypeTable[c] >> ctype) & 1;
}

inline zt_uchar ascii_lower(zt_uchar c) { return OnigEncAsciiToLowerCaseTable[c]; }

// Describes a replacement by a single code. byte_len is the number of input bytes being replaced,
// not the length of the replacement.
void set_item(zt_case_fold_item &it, int byte_len, zt_codepoint a) {
  it.byte_len = byte_len;
  it.code_len = 1;
  it.code[0] = a;
}

void set_item2(zt_case_fold_item &it, int byte_len, zt_codepoint a, zt_codepoint b) {
  it.byte_len = byte_len;
  it.code_len = 2;
  it.code[0] = a;
  it.code[1] = b;
}

// The index of a name is what onigenc_minimum_property_name_to_ctype returns as the class number,
// so the order here must match the ZT_CTYPE numbering. The names must stay lower case, since only
// the input is folded in the comparison.
constexpr const char *kStdNames[] = {"newline", "alpha", "blank", "cntrl", "digit",
                                     "graph",   "lower", "print", "punct", "space",
                                     "upper",   "xdigit", "word", "alnum", "ascii"};

// Length of a code's significant bytes (1..4).
int code_bytes(zt_codepoint code) {
  // Tested from the top byte down, so the first non-zero byte decides. Code 0 still takes one
  // byte.
  if (code & 0xff000000) return 4;
  if (code & 0xff0000) return 3;
  if (code & 0xff00) return 2;
  return 1;
}

// Writes the most significant byte first: with n = 2 the code 0x8140 becomes 81 40. buf must have
// room for n bytes.
int write_code(zt_codepoint code, int n, zt_uchar *buf) {
  for (int i = 0; i < n; i++) buf[i] = (zt_uchar)(code >> (8 * (n - 1 - i)));
  return n;
}

// The encoding's own length of the n bytes of a code, checked to be exactly one character.
bool whole_char(const zt_encoding_def *enc, const zt_uchar *buf, int n) {
  // An error value or a length other than n both fail the comparison, so a lead byte without its
  // trail byte is rejected as well as a code that would split into two characters.
  return enc->mbc_enc_len(buf, buf + n, enc) == n;
}

}  // namespace

extern "C" {

int onigenc_is_mbc_newline_0x0a(const zt_uchar *p, const zt_uchar *end, const zt_encoding_def *) {
  return p < end && *p == 0x0a;
}

// ---- octet family ----

int onigenc_octetwise_mbc_enc_len(const zt_uchar *, const zt_uchar *, const zt_encoding_def *) {
  return 1;
}

zt_codepoint onigenc_octetwise_mbc_to_code(const zt_uchar *p, const zt_uchar *,
                                           const zt_encoding_def *) {
  return *p;
}

int onigenc_octetwise_code_to_mbclen(zt_codepoint code, const zt_encoding_def *) {
  return code < 0x100 ? 1 : ZT_ENCERR_TOO_BIG_CODE;
}

// Keeps only the low eight bits. The range check is in onigenc_octetwise_code_to_mbclen, so larger
// codes have to be refused there first.
int onigenc_octetwise_code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
  *buf = (zt_uchar)code;
  return 1;
}

zt_uchar *onigenc_octetwise_left_adjust_char_head(const zt_uchar *, const zt_uchar *s,
                                                  const zt_uchar *, const zt_encoding_def *) {
  // Each byte is a character here, so s is already a head. The cast only satisfies the return
  // type.
  return (zt_uchar *)s;
}

// ---- ASCII family ----

int onigenc_ascii_mbc_case_fold(uint32_t, const zt_uchar **pp, const zt_uchar *,
                                zt_uchar *lower, const zt_encoding_def *) {
  *lower = ascii_lower(**pp);
  (*pp)++;
  return 1;
}

// Reports both directions, 'A' to 'a' and 'a' to 'A', so the callback does not have to invert the
// relation. A non-zero result from f stops the walk and is handed back.
int onigenc_ascii_apply_all_case_fold(uint32_t, zt_apply_all_case_fold_func f, void *arg,
                                      const zt_encoding_def *) {
  for (zt_codepoint c = 'A'; c <= 'Z'; c++) {
    zt_codepoint lo = c + 0x20, up = c;
    if (int r = f(c, &lo, 1, arg)) return r;
    if (int r = f(lo, &up, 1, arg)) return r;
  }
  return 0;
}

// Looks at one byte only and yields at most one item, the other case of an ASCII letter. Zero
// means that the byte has no case variant or that the input is empty.
int onigenc_ascii_get_case_fold_codes_by_str(uint32_t, const zt_uchar *p, const zt_uchar *end,
                                             zt_case_fold_item items[], const zt_encoding_def *) {
  if (p >= end) return 0;
  zt_uchar c = *p;
  if (c >= 'A' && c <= 'Z') {
    set_item(items[0], 1, c + 0x20u);
    return 1;
  }
  if (c >= 'a' && c <= 'z') {
    set_item(items[0], 1, c - 0x20u);
    return 1;
  }
  return 0;
}

int onigenc_minimum_property_name_to_ctype(const zt_encoding_def *, const zt_uchar *p,
                                           const zt_uchar *end) {
  size_t n = (size_t)(end - p);
  for (unsigned i = 0; i < std::size(kStdNames); i++) {
    const char *cand = kStdNames[i];
    // Comparing lengths first keeps cand[k] inside the name below and stops a prefix from
    // matching. "Alpha" has length 5 and folds to "alpha", giving class 1.
    if (std::strlen(cand) != n) continue;
    size_t k = 0;
    while (k < n && ascii_lower(p[k]) == (zt_uchar)cand[k]) k++;
    if (k == n) return (int)i;
  }
  return ZT_ENCERR_INVALID_PROPERTY_NAME;
}

int onigenc_not_support_get_ctype_code_range(unsigned int, zt_codepoint *, const zt_codepoint *[],
                                             const zt_encoding_def *) {
  return ZT_ENCERR_NO_RANGE;
}

int onigenc_always_true_is_allowed_reverse_match(const zt_uchar *, const zt_uchar *,
                                                 const zt_encoding_def *) {
  return 1;
}

int onigenc_always_false_is_allowed_reverse_match(const zt_uchar *, const zt_uchar *,
                                                  const zt_encoding_def *) {
  return 0;
}

// ---- multibyte family ----

int onigenc_mbclen_approximate(const zt_uchar *p, const zt_uchar *end, const zt_encoding_def *enc) {
  int r = enc->mbc_enc_len(p, end, enc);
  if (r > 0) return r;
  // A result below -1 encodes how many bytes are missing as -1 - r. With two bytes present and r =
  // -2, one is missing and the answer is 3, which lies beyond end, so callers must clip it.
  if (r < -1) return (int)(end - p) + (-1 - r);  // the whole incomplete character
  return 1;
}

// Joins the bytes of a character into one number, first byte highest: 82 a0 gives 0x82a0. The
// first byte is read unconditionally, so p must be before end.
zt_codepoint onigenc_mbn_mbc_to_code(const zt_encoding_def *enc, const zt_uchar *p,
                                     const zt_uchar *end) {
  int len = onigenc_mbclen_approximate(p, end, enc);
  zt_codepoint n = *p++;
  // len may count bytes that are not there, hence the second test against end. A truncated
  // character gives the code of the bytes present.
  for (int i = 1; i < len && p < end; i++) n = (n << 8) | *p++;
  return n;
}

// Only ASCII letters are folded; multibyte characters are copied unchanged. *pp moves past what
// was consumed, and the return value is the number of bytes written to lower.
int onigenc_mbn_mbc_case_fold(const zt_encoding_def *enc, uint32_t, const zt_uchar **pp,
                              const zt_uchar *end, zt_uchar *lower) {
  const zt_uchar *p = *pp;
  if (*p < 0x80) {
    *lower = ascii_lower(*p);
    (*pp)++;
    return 1;
  }
  // copies the character, never more than what is there and never less than one byte
  int len = onigenc_mbclen_approximate(p, end, enc);
  if (len > end - p) len = (int)(end - p);
  if (len < 1) len = 1;
  std::memcpy(lower, p, (size_t)len);
  *pp = p + len;
  return len;
}

int onigenc_mb2_code_to_mbclen(zt_codepoint code, const zt_encoding_def *enc) {
  // Must come before write_code: a larger code would need three or four bytes and overrun buf.
  if (code > 0xffff) return ZT_ENCERR_TOO_BIG_CODE;
  zt_uchar buf[2];
  int n = write_code(code, code_bytes(code), buf);
  return whole_char(enc, buf, n) ? n : ZT_ENCERR_INVALID_CODE;
}

// No upper limit is needed, because a 32-bit code fits the four-byte buffer. Whether the bytes
// form a character is left to the encoding's own length function.
int onigenc_mb4_code_to_mbclen(zt_codepoint code, const zt_encoding_def *enc) {
  zt_uchar buf[4];
  int n = write_code(code, code_bytes(code), buf);
  return whole_char(enc, buf, n) ? n : ZT_ENCERR_INVALID_CODE;
}

// Drops the bits above 0xffff before writing, so buf needs at most two bytes. The bytes are
// already in buf when the check fails, so the result must be tested before they are used.
int onigenc_mb2_code_to_mbc(const zt_encoding_def *enc, zt_codepoint code, zt_uchar *buf) {
  int n = write_code(code & 0xffff, (code & 0xff00) ? 2 : 1, buf);
  return whole_char(enc, buf, n) ? n : ZT_ENCERR_INVALID_CODE;
}

int onigenc_mb4_code_to_mbc(const zt_encoding_def *enc, zt_codepoint code, zt_uchar *buf) {
  int n = write_code(code, code_bytes(code), buf);
  return whole_char(enc, buf, n) ? n : ZT_ENCERR_INVALID_CODE;
}

// Shared by the two-byte and four-byte families. ASCII codes are looked up in the table; beyond
// that only the word, graph and print classes can hold, and just for codes that encode to more
// than one byte.
static int mb_is_code_ctype(const zt_encoding_def *enc, zt_codepoint code, unsigned ctype) {
  if (ctype > ZT_CTYPE_MAX_STD) return ZT_ENCERR_TYPE_BUG;
  if (code < 0x80) return ascii_bit(code, ctype);
  if (ctype == ZT_CTYPE_WORD || ctype == ZT_CTYPE_GRAPH || ctype == ZT_CTYPE_PRINT)
    return enc->code_to_mbclen(code, enc) > 1;
  return 0;
}

int onigenc_mb2_is_code_ctype(const zt_encoding_def *enc, zt_codepoint code, unsigned int ctype) {
  return mb_is_code_ctype(enc, code, ctype);
}

int onigenc_mb4_is_code_ctype(const zt_encoding_def *enc, zt_codepoint code, unsigned int ctype) {
  return mb_is_code_ctype(enc, code, ctype);
}

// ---- case-fold maps ----

int onigenc_apply_all_case_fold_with_map(int map_size, const zt_case_fold_pair map[],
                                         int ess_tsett_flag, uint32_t flag,
                                         zt_apply_all_case_fold_func f, void *arg) {
  // The ASCII pairs are reported here, so the map needs only the letters beyond them. The encoding
  // argument can be null because that function ignores it.
  if (int r = onigenc_ascii_apply_all_case_fold(flag, f, arg, nullptr)) return r;
  for (int i = 0; i < map_size; i++) {
    zt_codepoint code = map[i].to;
    if (int r = f(map[i].from, &code, 1, arg)) return r;
    code = map[i].from;
    if (int r = f(map[i].to, &code, 1, arg)) return r;
  }
  // 0xdf is reported as folding to the two codes "ss" only if the encoding asks for it and
  // multi-character folds are enabled. The opposite direction is not reported.
  if (ess_tsett_flag && (flag & ZT_CASE_FOLD_MULTI_CHAR)) {
    zt_codepoint ss[] = {0x73, 0x73};
    return f(0xdf, ss, 2, arg);
  }
  return 0;
}

// Fills items with the alternatives for the text at p and returns their number. The 0xdf case
// writes four, so the caller's array needs at least that many slots.
int onigenc_get_case_fold_codes_by_str_with_map(int map_size, const zt_case_fold_pair map[],
                                                int ess_tsett_flag, uint32_t,
                                                const zt_uchar *p, const zt_uchar *end,
                                                zt_case_fold_item items[]) {
  if (p >= end) return 0;
  zt_uchar c = *p;
  bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  if (upper || lower) {
    set_item(items[0], 1, upper ? c + 0x20u : c - 0x20u);
    // Two letters s in either case can also match the single code 0xdf. That item covers two input
    // bytes, while the first item covers just the first letter.
    if ((c == 'S' || c == 's') && ess_tsett_flag && end > p + 1 && (p[1] == 'S' || p[1] == 's')) {
      set_item(items[1], 2, 0xdf);
      return 2;
    }
    return 1;
  }
  if (c == 0xdf && ess_tsett_flag) {
    set_item2(items[0], 1, 's', 's');
    set_item2(items[1], 1, 'S', 'S');
    set_item2(items[2], 1, 's', 'S');
    set_item2(items[3], 1, 'S', 's');
    return 4;
  }
  // A pair is searched from both sides and the first hit ends the search, so a code listed in two
  // pairs would get only the partner from the earlier one.
  for (int i = 0; i < map_size; i++) {
    if (c == map[i].from) {
      set_item(items[0], 1, map[i].to);
      return 1;
    }
    if (c == map[i].to) {
      set_item(items[0], 1, map[i].from);
      return 1;
    }
  }
  return 0;
}

// ---- property lists ----

int onigenc_property_list_init(int (*init)(void)) { return init(); }

// Appends prop to the list and registers its name under the next free class number. The first
// property gets ZT_CTYPE_MAX_STD + 1, directly after the standard classes. Only the pointer is
// stored, so the range data must outlive the list.
int onigenc_property_list_add_property(const zt_uchar *name, const zt_codepoint *prop,
                                       zt_onig_st_table **table, const zt_codepoint ***plist,
                                       int *pnum, int *psize) {
  if (*pnum >= *psize) {
    int size = *psize ? *psize * 2 : 8;
    auto *l = (const zt_codepoint **)std::realloc((void *)*plist, sizeof(zt_codepoint *) * size);
    // *plist and *psize are still unchanged here, so after a failed realloc the old list remains
    // valid.
    if (!l) return ZT_ENCERR_MEMORY;
    *plist = l;
    *psize = size;
  }
  (*plist)[*pnum] = prop;
  // Created on the first insertion; until then lookups see a null table and report nothing found.
  if (!*table) *table = new zt_onig_st_table;
  std::string key((const char *)name);
  for (char &ch : key) ch = (char)ascii_lower((zt_uchar)ch);
  (*table)->map[key] = *pnum + ZT_CTYPE_MAX_STD + 1;
  (*pnum)++;
  return 0;
}

int onig_st_lookup_strend(zt_onig_st_table *table, const zt_uchar *str, const zt_uchar *end,
                          intptr_t *value) {
  if (!table) return 0;
  auto it = table->map.find(std::string((const char *)str, (size_t)(end - str)));
  if (it == table->map.end()) return 0;
  if (value) *value = it->second;
  return 1;
}

zt_uchar *onigenc_get_left_adjust_char_head(const zt_encoding_def *enc, const zt_uchar *start,
                                            const zt_uchar *s, const zt_uchar *end) {
  // At or before the start there is nothing to step back over, so the encoding is not consulted.
  if (s <= start) return (zt_uchar *)s;
  return enc->left_adjust_char_head(start, s, end, enc);
}

zt_uchar *onigenc_get_right_adjust_char_head(const zt_encoding_def *enc, const zt_uchar *start,
                                             const zt_uchar *s, const zt_uchar *end) {
  zt_uchar *p = onigenc_get_left_adjust_char_head(enc, start, s, end);
  // s lies inside a character that begins at p, so the next boundary is one character further on.
  // If its length cannot be determined, the step is one byte so that p still advances.
  if (p < s) {
    int n = enc->mbc_enc_len(p, end, enc);
    p += n > 0 ? n : 1;
  }
  return p;
}

// ranges[0] holds the number of pairs, followed by inclusive start and end codes that must be
// sorted and disjoint. For {2, 0x30, 0x39, 0x41, 0x5a} and code 0x40 the search stops at the
// second pair, whose start 0x41 is larger, so the result is 0.
int onig_is_in_code_range(const zt_codepoint *ranges, zt_codepoint code) {
  zt_codepoint n = ranges[0];
  const zt_codepoint *r = ranges + 1;
  size_t lo = 0, hi = n;
  while (lo < hi) {  // first range whose end is >= code
    size_t mid = (lo + hi) / 2;
    if (code > r[2 * mid + 1]) lo = mid + 1;
    else hi = mid;
  }
  return lo < n && code >= r[2 * lo];
}

}  // extern "C"
