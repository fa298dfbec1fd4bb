// Case folding, case alternatives, named properties and class tests shared by the
// Japanese encodings. `E` supplies the byte rules and case mappings of one encoding:
//   len(p, end), code_len(code), to_code(p, end), to_mbc(code, buf), lower(code),
//   upper(code), high_ctype(code, ctype), kFoldMap[83], kProps[6].
// Everything here has internal linkage: each plug-in gets its own copy.
#pragma once

#include <string>

#include "multibyte.h"

namespace {
namespace jp {

// The position ties a name to E::kProps[i] and to its ctype, ZT_CTYPE_MAX_STD + 1 + i, so hiragana
// is the first ctype past the standard ones. The names are in lower case because
// property_name_to_ctype folds the query before looking it up.
constexpr const char *kPropertyNames[6] = {"hiragana", "katakana", "han",
                                           "latin",    "greek",    "cyrillic"};

template <typename E>
struct Japanese {
  // Property lists, built on first use.
  static inline zt_onig_st_table *PropertyNameTable = nullptr;
  static inline const zt_codepoint **PropertyList = nullptr;
  static inline int PropertyListNum = 0;
  static inline int PropertyListSize = 0;
  static inline int PropertyInited = 0;

  static int init_property_list() {
    for (int i = 0; i < 6; i++) {
      int r = onigenc_property_list_add_property((const zt_uchar *)kPropertyNames[i], E::kProps[i],
                                                 &PropertyNameTable, &PropertyList,
                                                 &PropertyListNum, &PropertyListSize);
      if (r) return r;
    }
    // Set last, so that lists cut short by an error are not taken for complete.
    PropertyInited = 1;
    return 0;
  }
  static int ensure_properties() {
    return PropertyInited ? 0 : onigenc_property_list_init(init_property_list);
  }

  // Needs *pp < end, as the first byte is read before end is looked at. On each path *pp moves on
  // by as many bytes as are written to lower, so a caller's loop gets ahead even on broken input.
  static int mbc_case_fold(uint32_t, const zt_uchar **pp, const zt_uchar *end, zt_uchar *lower,
                           const zt_encoding_def *) {
    const zt_uchar *p = *pp;
    if (*p < 0x80) {
      *lower = OnigEncAsciiToLowerCaseTable[*p];
      (*pp)++;
      return 1;
    }
    int len = E::len(p, end);
    // With one byte left, a len of 2 fails the second test and an error or zero fails the first,
    // so to_code is not run on a character that is cut short.
    bool whole = len > 0 && len <= end - p;
    int n = whole ? E::to_mbc(E::lower(E::to_code(p, end)), lower) : 0;
    if (!whole || n != len) {
      // not a whole character, or one whose fold cannot be written: copy one byte
      *lower = *p;
      (*pp)++;
      return 1;
    }
    *pp = p + len;
    return n;
  }

  static int apply_all_case_fold(uint32_t flag, zt_apply_all_case_fold_func f, void *arg,
                                 const zt_encoding_def *) {
    return onigenc_apply_all_case_fold_with_map(83, E::kFoldMap, 0, flag, f, arg);
  }

  static int get_case_fold_codes_by_str(uint32_t flag, const zt_uchar *p, const zt_uchar *end,
                                        zt_case_fold_item items[], const zt_encoding_def *enc) {
    if (p >= end) return 0;
    if (*p < 0x80) return onigenc_ascii_get_case_fold_codes_by_str(flag, p, end, items, enc);
    int len = E::len(p, end);
    if (len <= 0 || len > end - p) return 0;
    zt_codepoint code = E::to_code(p, end);
    zt_codepoint lo = E::lower(code), up = E::upper(code);
    // A capital gives its small letter. A small letter, whose lo equals code, gives its capital. A
    // character that both mappings leave alone ends up with alt equal to code and has no
    // alternative.
    zt_codepoint alt = lo != code ? lo : up;
    if (alt == code) return 0;
    items[0].byte_len = len;
    items[0].code_len = 1;
    items[0].code[0] = alt;
    return 1;
  }

  static int property_name_to_ctype(const zt_encoding_def *enc, const zt_uchar *p,
                                    const zt_uchar *end) {
    if (int r = ensure_properties()) return r;
    std::string buf;
    buf.reserve((size_t)(end - p) + 1);
    for (const zt_uchar *q = p; q < end; q++) buf += (char)OnigEncAsciiToLowerCaseTable[*q];
    const zt_uchar *b = (const zt_uchar *)buf.data(), *be = b + buf.size();
    intptr_t ctype;
    // The six property names are tried first; a name not among them goes on, already in lower
    // case, to the standard class names.
    if (onig_st_lookup_strend(PropertyNameTable, b, be, &ctype)) return (int)ctype;
    return onigenc_minimum_property_name_to_ctype(enc, b, be);
  }

  static int is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *) {
    if (ctype > ZT_CTYPE_MAX_STD) {
      if (int r = ensure_properties()) return r;
      // ZT_CTYPE_MAX_STD + 1 gives index 0. With six properties listed, ZT_CTYPE_MAX_STD + 7 gives
      // 6, which the next line refuses before PropertyList is read.
      unsigned i = ctype - (ZT_CTYPE_MAX_STD + 1);
      if (i >= (unsigned)PropertyListNum) return ZT_ENCERR_TYPE_BUG;
      return onig_is_in_code_range(PropertyList[i], code);
    }
    if (code < 0x80) return (OnigEncAsciiCtypeTable[code] >> ctype) & 1;
    return E::high_ctype(code, ctype);
  }

  static int get_ctype_code_range(unsigned int ctype, zt_codepoint *sb_out,
                                  const zt_codepoint *ranges[], const zt_encoding_def *) {
    // Standard classes have no range list here; is_code_ctype answers for them one code at a time.
    if (ctype <= ZT_CTYPE_MAX_STD) return ZT_ENCERR_NO_RANGE;
    *sb_out = 0x80;
    if (int r = ensure_properties()) return r;
    unsigned i = ctype - (ZT_CTYPE_MAX_STD + 1);
    if (i >= (unsigned)PropertyListNum) return ZT_ENCERR_TYPE_BUG;
    *ranges = PropertyList[i];
    return 0;
  }
};

inline bool graph_print_word(unsigned ctype) {
  return ctype == ZT_CTYPE_GRAPH || ctype == ZT_CTYPE_PRINT || ctype == ZT_CTYPE_WORD;
}

// Case-fold pairs (capital, small) of consecutive ranges: {first capital, count, offset}.
struct FoldRun {
  zt_codepoint first;
  int count;
  int offset;
};

template <std::size_t R>
constexpr auto build_fold_map(const FoldRun (&runs)[R]) {
  // The counts of the runs must add up to 83. Fewer would leave pairs of zeros at the end; more
  // would index past the array, which the compiler rejects in a constant expression.
  struct Map {
    zt_case_fold_pair v[83];
  } m{};
  // Carries on from run to run, so the pairs lie without gaps in the order of the runs: {100, 3,
  // 32} adds (100, 132), (101, 133) and (102, 134).
  int n = 0;
  for (const FoldRun &r : runs)
    for (int i = 0; i < r.count; i++) m.v[n++] = {r.first + i, r.first + i + r.offset};
  return m;
}

}  // namespace jp
}  // namespace
