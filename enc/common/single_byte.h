// Shared operations of the single-byte encodings over each code page's own tables.
// Everything here has internal linkage: each plug-in gets its own copy.
#pragma once

#include <iterator>

#include "zolt/onigenc.h"

namespace {
namespace sbcs {

// The operations in the record have no table argument, so an instance of this goes in as a
// template argument by reference and must have static storage. ctype needs 256 entries, and so
// does lower when map_size is above 0.
struct Tables {
  const uint16_t *ctype;         // bit k: class k
  const zt_uchar *lower;         // lower-case byte of each byte
  const zt_case_fold_pair *map;  // case-fold pairs
  int map_size;                  // 0: the page has no case
  int sharp_s;  // 1: 0xDF folds to "ss" when multi-character folds are asked for
};

template <const Tables &T>
int mbc_case_fold(uint32_t flag, const zt_uchar **pp, const zt_uchar *, zt_uchar *lower,
                  const zt_encoding_def *) {
  const zt_uchar *p = *pp;
  // One byte is read and two are written, so lower needs room for two bytes while *pp moves by
  // one. Without the flag, 0xDF goes through the table like other bytes.
  if (T.sharp_s && *p == 0xdf && (flag & ZT_CASE_FOLD_MULTI_CHAR)) {
    lower[0] = 's';
    lower[1] = 's';
    (*pp)++;
    return 2;
  }
  *lower = T.lower[*p];
  (*pp)++;
  return 1;
}

template <const Tables &T>
int apply_all_case_fold(uint32_t flag, zt_apply_all_case_fold_func f, void *arg,
                        const zt_encoding_def *) {
  return onigenc_apply_all_case_fold_with_map(T.map_size, T.map, T.sharp_s, flag, f, arg);
}

template <const Tables &T>
int get_case_fold_codes_by_str(uint32_t flag, const zt_uchar *p, const zt_uchar *end,
                               zt_case_fold_item items[], const zt_encoding_def *) {
  return onigenc_get_case_fold_codes_by_str_with_map(T.map_size, T.map, T.sharp_s, flag, p, end,
                                                     items);
}

template <const Tables &T>
int is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *) {
  // The class number is used as a shift count below, so it is checked first; a code above 255 is
  // then in no class.
  if (ctype > ZT_CTYPE_MAX_STD) return ZT_ENCERR_TYPE_BUG;
  return code < 256 ? (T.ctype[code] >> ctype) & 1 : 0;
}

// byte_len is how much of the input the alternative replaces, and n how many entries of code
// count; b stays 0 for a single code.
inline void item(zt_case_fold_item &it, int byte_len, int n, zt_codepoint a, zt_codepoint b = 0) {
  it.byte_len = byte_len;
  it.code_len = n;
  it.code[0] = a;
  it.code[1] = b;
}

// ISO-8859-1's own case alternatives (the sharp s both ways, whatever the flags).
inline int latin1_case_fold_codes(uint32_t, const zt_uchar *p, const zt_uchar *end,
                                  zt_case_fold_item items[], const zt_encoding_def *) {
  if (p >= end) return 0;
  zt_uchar c = *p;
  bool up = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z';
  if (up || low) {
    item(items[0], 1, 1, up ? c + 0x20u : c - 0x20u);
    // Two letters can also stand for one sharp s: "Ss" gives the item for 's' over one byte and
    // the item for 0xDF over two.
    if ((c == 'S' || c == 's') && end > p + 1 && (p[1] == 's' || p[1] == 'S')) {
      item(items[1], 2, 1, 0xdf);
      return 2;
    }
    return 1;
  }
  // Capitals lie 0x20 below their small letters, as 0xC9 and 0xE9; 0xD7 is the multiplication sign
  // and has no case.
  if ((c >= 0xc0 && c <= 0xcf) || (c >= 0xd0 && c <= 0xde && c != 0xd7)) {
    item(items[0], 1, 1, c + 0x20u);
    return 1;
  }
  // This is the largest result, so items must have room for four entries.
  if (c == 0xdf) {
    item(items[0], 1, 2, 's', 's');
    item(items[1], 1, 2, 'S', 'S');
    item(items[2], 1, 2, 's', 'S');
    item(items[3], 1, 2, 'S', 's');
    return 4;
  }
  // 0xF7 is the division sign, and 0xFF is left out because 0xFF - 0x20 would give 0xDF, the sharp
  // s.
  if ((c >= 0xe0 && c <= 0xef) || (c >= 0xf0 && c <= 0xfe && c != 0xf7)) {
    item(items[0], 1, 1, c - 0x20u);
    return 1;
  }
  return 0;
}

// The record of a code page with case.
template <const Tables &T>
constexpr zt_encoding_def record(const char *name,
                                 decltype(zt_encoding_def::get_case_fold_codes_by_str) fold_codes =
                                     get_case_fold_codes_by_str<T>) {
  // The values are positional and must keep the field order of zt_encoding_def. With map_size 0
  // the ASCII case operations are chosen and fold_codes is ignored, but the classes still come
  // from T.ctype.
  return {onigenc_octetwise_mbc_enc_len,
          name,
          1,
          1,
          onigenc_is_mbc_newline_0x0a,
          onigenc_octetwise_mbc_to_code,
          onigenc_octetwise_code_to_mbclen,
          onigenc_octetwise_code_to_mbc,
          T.map_size > 0 ? mbc_case_fold<T> : onigenc_ascii_mbc_case_fold,
          T.map_size > 0 ? apply_all_case_fold<T> : onigenc_ascii_apply_all_case_fold,
          T.map_size > 0 ? fold_codes : onigenc_ascii_get_case_fold_codes_by_str,
          onigenc_minimum_property_name_to_ctype,
          is_code_ctype<T>,
          onigenc_not_support_get_ctype_code_range,
          onigenc_octetwise_left_adjust_char_head,
          onigenc_always_true_is_allowed_reverse_match,
          0,
          0};
}

}  // namespace sbcs
}  // namespace
