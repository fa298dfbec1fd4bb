// Shift_JIS byte rules, case mappings and record, shared by the Shift_JIS and Windows-31J
// plug-ins, which differ in their name and in the ranges of the property "han".
#pragma once

#include "japanese.h"

namespace {
namespace sjis {

using mb::ACCEPT;

// State 0 expects a first byte and state 1 a trail byte. Bytes without a rule fail: 0x80, 0xA0 and
// 0xFD-0xFF at the start, 0x7F as a trail.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0xa1, 0xdf, ACCEPT}, {0, 0x81, 0x9f, 1}, {0, 0xe0, 0xfc, 1},
    {1, 0x40, 0x7e, ACCEPT}, {1, 0x80, 0xfc, ACCEPT},
};
constexpr auto trans = mb::build_trans<2>(kRules);
// These must stay the same ranges that lead to state 1 above, since len works out the missing
// bytes from this table: a lone 0x82 needs 2 - 1 = 1 more, so the walk returns -2.
constexpr mb::Range kLenRanges[] = {{0x81, 0x9f, 2}, {0xe0, 0xfc, 2}};
constexpr auto EncLen_SJIS = mb::build_table<int>(1, kLenRanges);
constexpr mb::Range kTrailRanges[] = {{0x40, 0x7e, 1}, {0x80, 0xfc, 1}};
constexpr auto SJIS_CAN_BE_TRAIL_TABLE = mb::build_table<signed char>(0, kTrailRanges);

// The runs match the ranges of lower. Cyrillic takes two runs because 0x7F is no trail byte:
// 0x844E + 0x30 is 0x847E, while 0x844F needs 0x31 to land on 0x8480.
constexpr jp::FoldRun kFoldRuns[] = {
    {0x8260, 26, 0x21}, {0x839f, 24, 0x20}, {0x8440, 15, 0x30}, {0x844f, 18, 0x31}};
constexpr auto kFoldMapData = jp::build_fold_map(kFoldRuns);

// In these lists the first number counts the ranges, and the low and high ends of each range
// follow; it must be changed along with them.
constexpr zt_codepoint CR_Hiragana[] = {1, 0x829f, 0x82f1};
constexpr zt_codepoint CR_Katakana[] = {4, 0xa6, 0xaf, 0xb1, 0xdd, 0x8340, 0x837e, 0x8380, 0x8396};
constexpr zt_codepoint CR_Latin[] = {4, 0x41, 0x5a, 0x61, 0x7a, 0x8260, 0x8279, 0x8281, 0x829a};
constexpr zt_codepoint CR_Greek[] = {2, 0x839f, 0x83b6, 0x83bf, 0x83d6};
constexpr zt_codepoint CR_Cyrillic[] = {3, 0x8440, 0x8460, 0x8470, 0x847f, 0x8480, 0x8491};

template <const zt_codepoint *Han>
struct Sjis {
  static constexpr const zt_case_fold_pair *kFoldMap = kFoldMapData.v;
  // Han comes from the plug-in and sits third; the other five lists are shared.
  static constexpr const zt_codepoint *kProps[6] = {CR_Hiragana, CR_Katakana, Han,
                                                    CR_Latin,    CR_Greek,    CR_Cyrillic};

  static int len(const zt_uchar *p, const zt_uchar *e) {
    return mb::walk(trans, 0, 2, p, e,
                    [](int have, const zt_uchar *q) { return EncLen_SJIS[q[0]] - have; });
  }
  static zt_codepoint to_code(const zt_uchar *p, const zt_uchar *e) {
    int n = len(p, e);
    // An invalid or cut-off character gives its first byte as the code, so p must be below e. A
    // lone 0x82 has length -2 and yields 0x82.
    return mb::bytes_code(p, e, n > 0 ? n : 1);
  }
  // A double-byte code needs a lead byte above and a trail byte below.
  static int code_len(zt_codepoint code) {
    // A lead byte on its own is no character, so 0x82 is refused while 0x41 and 0xB1 have length
    // 1.
    if (code <= 0xff) return EncLen_SJIS[(zt_uchar)code] == 1 ? 1 : ZT_ENCERR_INVALID_CODE;
    if (code <= 0xffff)
      return EncLen_SJIS[(zt_uchar)(code >> 8)] == 2 && SJIS_CAN_BE_TRAIL_TABLE[(zt_uchar)code]
                 ? 2
                 : ZT_ENCERR_INVALID_CODE;
    return ZT_ENCERR_TOO_BIG_CODE;
  }
  static int to_mbc(zt_codepoint code, zt_uchar *buf) {
    zt_uchar *p = buf;
    // Nothing is validated here, unlike in code_len: 0x8260 becomes 82 60 and 0x41 the single byte
    // 41.
    if (code & 0xff00) *p++ = (zt_uchar)(code >> 8);
    *p++ = (zt_uchar)code;
    return (int)(p - buf);
  }
  static zt_codepoint lower(zt_codepoint c) {
    if (c >= 0x8260 && c <= 0x8279) return c + 0x21;
    if (c >= 0x839f && c <= 0x83b6) return c + 0x20;
    if (c >= 0x8440 && c <= 0x844e) return c + 0x30;
    if (c >= 0x844f && c <= 0x8460) return c + 0x31;
    return c;
  }
  // This is the exact inverse of lower, with the same gap at 0x847F: 0x8480 - 0x31 gives 0x844F.
  // ASCII letters come back unchanged from both.
  static zt_codepoint upper(zt_codepoint c) {
    if (c >= 0x8281 && c <= 0x829a) return c - 0x21;
    if (c >= 0x83bf && c <= 0x83d6) return c - 0x20;
    if (c >= 0x8470 && c <= 0x847e) return c - 0x30;
    if (c >= 0x8480 && c <= 0x8491) return c - 0x31;
    return c;
  }
  static int high_ctype(zt_codepoint, unsigned ctype) { return jp::graph_print_word(ctype); }

  using J = jp::Japanese<Sjis>;

  static int mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    return len(p, e);
  }
  static zt_codepoint mbc_to_code(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
    return to_code(p, e);
  }
  static int code_to_mbclen(zt_codepoint code, const zt_encoding_def *) { return code_len(code); }
  static int code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
    return to_mbc(code, buf);
  }
  static zt_uchar *left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                         const zt_uchar *end, const zt_encoding_def *enc) {
    // Trail bytes overlap both ASCII and the lead bytes, so one step back is not enough. In 82 82
    // 82 60 with s on 60, the search backs up to the first 82, steps over one character and finds
    // the head at the third 82.
    return mb::head_two_byte(SJIS_CAN_BE_TRAIL_TABLE, EncLen_SJIS, start, s, end, enc);
  }
  static int is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *,
                                      const zt_encoding_def *) {
    // A byte that may be a trail gives 0: 0x41 can be the letter A or the second half of a
    // character, while 0x30 is no trail and gives 1.
    return !SJIS_CAN_BE_TRAIL_TABLE[*s];
  }

  static constexpr zt_encoding_def record(const char *name) {
    return {mbc_enc_len,          name,          2,
            1,                    onigenc_is_mbc_newline_0x0a,
            mbc_to_code,          code_to_mbclen, code_to_mbc,
            J::mbc_case_fold,     J::apply_all_case_fold,
            J::get_case_fold_codes_by_str,        J::property_name_to_ctype,
            J::is_code_ctype,     J::get_ctype_code_range,
            left_adjust_char_head, is_allowed_reverse_match,
            0,                    0};
  }
};

}  // namespace sjis
}  // namespace
