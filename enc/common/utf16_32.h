// UTF-16 and UTF-32 byte operations, written once for both byte orders. Codes are Unicode
// scalar values; case and classes are the core's Unicode primitives. No operation reads at
// or past `end`: a truncated tail is an incomplete character.
#pragma once

#include "zolt/onigenc.h"

namespace {
namespace utf {

// Both tests expect the high byte of a 16-bit unit, which comes second in little-endian text.
inline bool low_surrogate_byte(zt_uchar b) { return b >= 0xdc && b <= 0xdf; }
inline bool high_surrogate_byte(zt_uchar b) { return b >= 0xd8 && b <= 0xdb; }

template <bool BE>
struct Utf16 {
  // byte i of the 16-bit unit that starts at q: 0 is the high byte
  static zt_uchar hi(const zt_uchar *q) { return BE ? q[0] : q[1]; }
  static zt_uchar lo(const zt_uchar *q) { return BE ? q[1] : q[0]; }
  static unsigned unit(const zt_uchar *q) { return (unsigned)hi(q) << 8 | lo(q); }

  // A positive result is the length, -1 means invalid, and -1 - k means that k more bytes are
  // needed. p must be below e, since the first unit is read without a test for empty input.
  static int mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    long n = e - p;
    if (!BE && n == 1) return -2;  // the byte that tells a surrogate is not there yet
    zt_uchar b0 = BE ? p[0] : p[1];
    // 0xD8-0xDF all pass the mask as surrogates. Any other unit is complete with two bytes, and a
    // single big-endian byte waits for one more.
    if ((b0 & 0xf8) != 0xd8) return n == 1 ? -2 : 2;
    // A low surrogate cannot begin a character, so more input would not help.
    if (low_surrogate_byte(b0)) return -1;
    // From here on the first unit is a high surrogate and the goal is four bytes: one byte present
    // leaves three missing, hence -4, and two leave two, hence -3.
    if (n == 1) return -4;
    if (n == 2) return -3;
    if (n == 3) {
      // The third byte in little-endian order is the low half of the second unit, so nothing can
      // be judged before the fourth arrives.
      if (!BE) return -2;
      return low_surrogate_byte(p[2]) ? -2 : -1;
    }
    return low_surrogate_byte(hi(p + 2)) ? 4 : -1;
  }

  static int is_mbc_newline(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    return p + 1 < e && hi(p) == 0x00 && lo(p) == 0x0a;
  }

  static zt_codepoint mbc_to_code(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    // A lone byte is returned as its own value, which avoids reading at end.
    if (e - p < 2) return *p;
    unsigned u0 = unit(p);
    // A high surrogate without a full second unit comes back as the bare unit. For D83D DE00 the
    // parts are 0x3D << 10 = 0xF400 and 0x200, and adding 0x10000 gives 0x1F600.
    if (high_surrogate_byte(hi(p)) && e - p >= 4)
      return (((u0 & 0x3ff) << 10) | (unit(p + 2) & 0x3ff)) + 0x10000;
    return u0;
  }

  static int code_to_mbclen(zt_codepoint code, const zt_encoding_def *) {
    return code < 0x10000 ? 2 : 4;
  }

  static void put_unit(unsigned u, zt_uchar *buf) {
    buf[BE ? 0 : 1] = (zt_uchar)(u >> 8);
    buf[BE ? 1 : 0] = (zt_uchar)u;
  }

  static int code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
    if (code < 0x10000) {
      put_unit(code, buf);
      return 2;
    }
    // 0xD7C0 is 0xD800 - (0x10000 >> 10), so the offset is removed in the same addition: 0x1F600
    // >> 10 is 0x7D, giving 0xD83D, and the low ten bits give 0xDE00.
    put_unit(0xd7c0 + (code >> 10), buf);
    put_unit(0xdc00 | (code & 0x3ff), buf + 2);
    return 4;
  }

  static int mbc_case_fold(uint32_t flag, const zt_uchar **pp, const zt_uchar *end,
                           zt_uchar *fold, const zt_encoding_def *enc) {
    const zt_uchar *p = *pp;
    // ASCII is folded here without looking at flag, and the result is written in the same byte
    // order. For the rest, the core function receives pp itself and advances it.
    if (p + 1 < end && hi(p) == 0 && lo(p) < 0x80) {
      put_unit(OnigEncAsciiToLowerCaseTable[lo(p)], fold);
      *pp = p + 2;
      return 2;
    }
    return onigenc_unicode_mbc_case_fold(enc, flag, pp, end, fold);
  }

  static zt_uchar *left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                         const zt_uchar *end, const zt_encoding_def *) {
    if (s <= start) return (zt_uchar *)s;
    // Unit borders are counted from start, so start must lie on one.
    if ((s - start) % 2 == 1) s--;
    // In little-endian text the high byte is one past s and may lie at end, hence the test before
    // it is read.
    const zt_uchar *h = BE ? s : s + 1;
    // A low surrogate belongs to the unit before it, if there is one; the preceding unit is not
    // examined.
    if (h < end && low_surrogate_byte(*h) && s - start >= 2) return (zt_uchar *)(s - 2);
    return (zt_uchar *)s;
  }
};

template <bool BE>
struct Utf32 {
  static zt_uchar byte(const zt_uchar *q, int i) { return BE ? q[i] : q[3 - i]; }  // 0: highest

  static int mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    long n = e - p;
    // The four bytes are not checked for a valid scalar value. With one byte present the result is
    // -1 - 3 = -4.
    return n >= 4 ? 4 : (int)(-1 - (4 - n));
  }

  static int is_mbc_newline(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    return p + 3 < e && byte(p, 0) == 0 && byte(p, 1) == 0 && byte(p, 2) == 0 &&
           byte(p, 3) == 0x0a;
  }

  static zt_codepoint mbc_to_code(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    if (e - p < 4) return *p;
    // The casts come before the shifts because a byte promotes to int, where a top byte of 0x80 or
    // more shifted by 24 would not fit.
    return (zt_codepoint)byte(p, 0) << 24 | (zt_codepoint)byte(p, 1) << 16 |
           (zt_codepoint)byte(p, 2) << 8 | byte(p, 3);
  }

  static int code_to_mbclen(zt_codepoint, const zt_encoding_def *) { return 4; }

  static int code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
    // The highest byte is produced first and goes to index 0 or 3, so 0x0A becomes 0A 00 00 00 in
    // little-endian order.
    for (int i = 0; i < 4; i++) buf[BE ? i : 3 - i] = (zt_uchar)(code >> (24 - 8 * i));
    return 4;
  }

  static int mbc_case_fold(uint32_t flag, const zt_uchar **pp, const zt_uchar *end,
                           zt_uchar *fold, const zt_encoding_def *enc) {
    const zt_uchar *p = *pp;
    if (p + 3 < end && byte(p, 0) == 0 && byte(p, 1) == 0 && byte(p, 2) == 0 &&
        byte(p, 3) < 0x80) {
      code_to_mbc(OnigEncAsciiToLowerCaseTable[byte(p, 3)], fold, enc);
      *pp = p + 4;
      return 4;
    }
    return onigenc_unicode_mbc_case_fold(enc, flag, pp, end, fold);
  }

  static zt_uchar *left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                         const zt_uchar *, const zt_encoding_def *) {
    if (s <= start) return (zt_uchar *)s;
    // Characters have a fixed width, so the offset from start is rounded down to a multiple of 4:
    // offset 6 becomes 4.
    return (zt_uchar *)(s - ((s - start) % 4));
  }
};

// Adapter that only moves enc from last to first place, as the core function expects it.
inline int get_case_fold_codes_by_str(uint32_t flag, const zt_uchar *p, const zt_uchar *end,
                                      zt_case_fold_item items[], const zt_encoding_def *enc) {
  return onigenc_unicode_get_case_fold_codes_by_str(enc, flag, p, end, items);
}

// U supplies the operations that depend on byte order, and the core supplies the rest. min_length
// is passed in because the shortest character has two bytes in Utf16 and four in Utf32.
template <typename U>
constexpr zt_encoding_def record(const char *name, int min_length) {
  return {U::mbc_enc_len,
          name,
          4,
          min_length,
          U::is_mbc_newline,
          U::mbc_to_code,
          U::code_to_mbclen,
          U::code_to_mbc,
          U::mbc_case_fold,
          onigenc_unicode_apply_all_case_fold,
          get_case_fold_codes_by_str,
          onigenc_unicode_property_name_to_ctype,
          onigenc_unicode_is_code_ctype,
          onigenc_utf16_32_get_ctype_code_range,
          U::left_adjust_char_head,
          onigenc_always_false_is_allowed_reverse_match,
          0,
          ZT_ENC_UNICODE_FLAG};
}

}  // namespace utf
}  // namespace
