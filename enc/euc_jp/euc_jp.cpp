// EUC-JP: ASCII, two-byte JIS X 0208, 0x8E half-width katakana, 0x8F JIS X 0212.
#include "../common/japanese.h"

namespace {

using mb::ACCEPT;

// 0x8F enters state 2, which takes one byte and passes on to state 1 for the last: 8F B0 A1 goes
// 0, 2, 1 and has length 3. First bytes 0x80-0x8D, 0x90-0xA0 and 0xFF fail.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0x8e, 0x8e, 1}, {0, 0x8f, 0x8f, 2}, {0, 0xa1, 0xfe, 1},
    {1, 0xa1, 0xfe, ACCEPT},
    {2, 0xa1, 0xfe, 1},
};
constexpr auto trans = mb::build_trans<3>(kRules);
// Must match the paths of the rules, because len subtracts the bytes already present: 8F B0 at the
// end of input lacks 3 - 2 = 1 and gives -2.
constexpr mb::Range kLenRanges[] = {{0x8e, 0x8e, 2}, {0x8f, 0x8f, 3}, {0xa1, 0xfe, 2}};
constexpr auto EncLen_EUCJP = mb::build_table<int>(1, kLenRanges);

// These runs mirror lower. Trail bytes are unbroken from 0xA1 to 0xFE, so Cyrillic fits in one
// run: 33 letters from 0xA7A1 end at 0xA7C1, and 0x30 more is 0xA7F1.
constexpr jp::FoldRun kFoldRuns[] = {{0xa3c1, 26, 0x20}, {0xa6a1, 24, 0x20}, {0xa7a1, 33, 0x30}};
constexpr auto kFoldMapData = jp::build_fold_map(kFoldRuns);

constexpr zt_codepoint CR_Hiragana[] = {1, 0xa4a1, 0xa4f3};
// The first number counts the ranges that follow. They are over whole codes, so two-byte 0x8E
// codes and three-byte 0x8F codes can stand in the same list, and they are kept in ascending
// order.
constexpr zt_codepoint CR_Katakana[] = {3, 0x8ea6, 0x8eaf, 0x8eb1, 0x8edd, 0xa5a1, 0xa5f6};
constexpr zt_codepoint CR_Han[] = {4, 0xa1b8, 0xa1b8, 0xb0a1, 0xcfd3, 0xd0a1, 0xf4a6,
                                   0x8fb0a1, 0x8fedf3};
constexpr zt_codepoint CR_Latin[] = {4, 0x41, 0x5a, 0x61, 0x7a, 0xa3c1, 0xa3da, 0xa3e1, 0xa3fa};
constexpr zt_codepoint CR_Greek[] = {2, 0xa6a1, 0xa6b8, 0xa6c1, 0xa6d8};
constexpr zt_codepoint CR_Cyrillic[] = {2, 0xa7a1, 0xa7c1, 0xa7d1, 0xa7f1};

struct EucJp {
  static constexpr const zt_case_fold_pair *kFoldMap = kFoldMapData.v;
  static constexpr const zt_codepoint *kProps[6] = {CR_Hiragana, CR_Katakana, CR_Han,
                                                    CR_Latin,    CR_Greek,    CR_Cyrillic};

  static int len(const zt_uchar *p, const zt_uchar *e) {
    return mb::walk(trans, 0, 3, p, e,
                    [](int have, const zt_uchar *q) { return EncLen_EUCJP[q[0]] - have; });
  }
  static zt_codepoint to_code(const zt_uchar *p, const zt_uchar *e) {
    int n = len(p, e);
    // When the character is invalid or cut off, the first byte alone becomes the code.
    return mb::bytes_code(p, e, n > 0 ? n : 1);
  }
  static int code_len(zt_codepoint code) {
    if (code < 0x80) return 1;
    if (code > 0xffffff) return ZT_ENCERR_TOO_BIG_CODE;
    // Only the top bit of each byte is tested, so this gives the length a code would have without
    // proving it valid: 0x8FB0A1 gives 3 and 0xA4A1 gives 2. A lone 0x8E matches neither mask and
    // is refused.
    if ((code & 0xff808080) == 0x808080) return 3;
    if ((code & 0xffff8080) == 0x8080) return 2;
    return ZT_ENCERR_INVALID_CODE;
  }
  static int to_mbc(zt_codepoint code, zt_uchar *buf) {
    zt_uchar *p = buf;
    if (code & 0xff0000) *p++ = (zt_uchar)(code >> 16);
    if (code & 0xff00) *p++ = (zt_uchar)(code >> 8);
    *p++ = (zt_uchar)code;
    int n = (int)(p - buf);
    // Reading the bytes back through the walk is the strict check. 0x8181 passes the masks of
    // code_len, but 0x81 has no rule as a first byte, so the code is refused here after buf has
    // been written.
    return len(buf, p) == n ? n : ZT_ENCERR_INVALID_CODE;
  }
  static zt_codepoint lower(zt_codepoint c) {
    if (c >= 0xa3c1 && c <= 0xa3da) return c + 0x20;
    if (c >= 0xa6a1 && c <= 0xa6b8) return c + 0x20;
    if (c >= 0xa7a1 && c <= 0xa7c1) return c + 0x30;
    return c;
  }
  // Inverse of lower over the same three runs; codes outside them, ASCII included, are returned as
  // they are.
  static zt_codepoint upper(zt_codepoint c) {
    if (c >= 0xa3e1 && c <= 0xa3fa) return c - 0x20;
    if (c >= 0xa6c1 && c <= 0xa6d8) return c - 0x20;
    if (c >= 0xa7d1 && c <= 0xa7f1) return c - 0x30;
    return c;
  }
  static int high_ctype(zt_codepoint code, unsigned ctype) {
    // The class must be one of those that double-byte characters share, and the code must also
    // have a multi-byte length.
    return jp::graph_print_word(ctype) && code_len(code) > 1;
  }
};
using J = jp::Japanese<EucJp>;

int eucjp_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return EucJp::len(p, e);
}
zt_codepoint eucjp_mbc_to_code(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return EucJp::to_code(p, e);
}
int eucjp_code_to_mbclen(zt_codepoint code, const zt_encoding_def *) {
  return EucJp::code_len(code);
}
int eucjp_code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *) {
  return EucJp::to_mbc(code, buf);
}
zt_uchar *eucjp_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                      const zt_uchar *end, const zt_encoding_def *enc) {
  // In 78 A4 A2 A4 A4 with s on the last byte, the search backs up to 78, steps over it, and
  // rounds the remaining 3 bytes down to 2, so the head is the second A4 A4 pair. A leading 0x8F
  // also stops the search, and its length of 3 then covers s.
  return mb::head_euc(start, s, end, enc);
}
int eucjp_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *, const zt_encoding_def *) {
  // These bytes do not occur as a trail byte, so finding one cannot mean the middle of a
  // character; 0xA1-0xFE may be either half and give 0.
  return *s <= 0x7e || *s == 0x8e || *s == 0x8f;
}

// The eucjp_ functions only adapt the static members of EucJp to the record's signatures, which
// carry an extra encoding argument; case and class operations come from J.
zt_encoding_def encoding = {
    eucjp_mbc_enc_len, "EUC-JP", 3, 1, onigenc_is_mbc_newline_0x0a, eucjp_mbc_to_code,
    eucjp_code_to_mbclen, eucjp_code_to_mbc, J::mbc_case_fold, J::apply_all_case_fold,
    J::get_case_fold_codes_by_str, J::property_name_to_ctype, J::is_code_ctype,
    J::get_ctype_code_range, eucjp_left_adjust_char_head, eucjp_is_allowed_reverse_match, 0, 0};

}  // namespace

extern "C" ZT_API void Init_euc_jp(void) { zt_enc_register(encoding.name, &encoding); }
