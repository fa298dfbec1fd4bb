// Emacs-Mule: a leading byte 0x81-0x9D names the character set and one to three bytes from
// 0xA0 up follow it.
#include "../common/multibyte.h"

namespace {

using mb::ACCEPT;

// States 1 and 2 wait for one and two more bytes from 0xA0 up; states 4, 5 and 6 first check a
// second byte tied to the leading byte. 9C F0 A0 A0 goes 0, 5, 2, 1 and is accepted with length 4.
// State 3 has no rules, yet the table needs seven rows because 6 is the highest state.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0x81, 0x8f, 1}, {0, 0x90, 0x99, 2}, {0, 0x9a, 0x9b, 4},
    {0, 0x9c, 0x9c, 5}, {0, 0x9d, 0x9d, 6},
    {1, 0xa0, 0xff, ACCEPT},
    {2, 0xa0, 0xff, 1},
    {4, 0xe0, 0xef, 1},
    {5, 0xf0, 0xf4, 2},
    {6, 0xf5, 0xfe, 2},
};
constexpr auto trans = mb::build_trans<7>(kRules);
// Total lengths by leading byte, which must agree with the paths above. After 9C F0 the walk has
// two bytes, 4 - 2 = 2 are missing, and the result is -3.
constexpr mb::Range kLead[] = {{0x81, 0x8f, 2}, {0x90, 0x9b, 3}, {0x9c, 0x9d, 4}};
constexpr auto EncLen_EmacsMule = mb::build_table<int>(1, kLead);

int mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return mb::walk(trans, 0, 4, p, e,
                  [](int have, const zt_uchar *q) { return EncLen_EmacsMule[q[0]] - have; });
}

zt_codepoint mbc_to_code(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *enc) {
  return mb::bytes_code(p, e, onigenc_mbclen_approximate(p, e, enc));
}

// The length is read from the position of the leading byte within the code, so the widest form is
// tested first: 0x9CF0A0A0 gives 4 and 0x81A1 gives 2. Codes 0x80-0xFF are refused, as a leading
// byte alone is no character.
int code_to_mbclen(zt_codepoint code, const zt_encoding_def *) {
  if (code < 0x80) return 1;
  if ((code & 0xff000000) >= 0x80000000) return 4;
  if ((code & 0xff0000) >= 0x800000) return 3;
  if ((code & 0xff00) >= 0x8000) return 2;
  return ZT_ENCERR_INVALID_CODE;
}

int code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *enc) {
  zt_uchar *p = buf;
  if (code & 0xff000000) *p++ = (zt_uchar)(code >> 24);
  if (code & 0xff0000) *p++ = (zt_uchar)(code >> 16);
  if (code & 0xff00) *p++ = (zt_uchar)(code >> 8);
  *p++ = (zt_uchar)code;
  int n = (int)(p - buf);
  // The bytes are measured again after writing, so a code whose bytes do not form a character of n
  // bytes is refused. buf needs room for four bytes and has been written even when the error is
  // returned.
  return onigenc_mbclen_approximate(buf, p, enc) == n ? n : ZT_ENCERR_INVALID_CODE;
}

// A character that is no whole valid character is copied one byte at a time.
int mbc_case_fold(uint32_t, const zt_uchar **pp, const zt_uchar *end, zt_uchar *lower,
                  const zt_encoding_def *enc) {
  const zt_uchar *p = *pp;
  if (*p < 0x80) {
    *lower = OnigEncAsciiToLowerCaseTable[*p];
    (*pp)++;
    return 1;
  }
  int len = mbc_enc_len(p, end, enc);
  // Falling back to one byte guarantees that *pp advances, so a caller looping over damaged text
  // still reaches the end.
  if (len <= 0 || len > end - p) len = 1;
  for (int i = 0; i < len; i++) lower[i] = p[i];
  *pp = p + len;
  return len;
}

int is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *enc) {
  // The class number becomes a shift count in the next line, so it has to be in range first.
  if (ctype > ZT_CTYPE_MAX_STD) return ZT_ENCERR_TYPE_BUG;
  if (code < 0x80) return (OnigEncAsciiCtypeTable[code] >> ctype) & 1;
  return code_to_mbclen(code, enc) > 1;
}

// Bytes from 0x9E up cannot begin a character and the later bytes all start at 0xA0, so walking
// back to the first lower byte finds the head without a forward step. From the last byte of 9C F0
// A0 A0 it goes back three, stopping at start at the latest.
zt_uchar *left_adjust_char_head(const zt_uchar *start, const zt_uchar *s, const zt_uchar *,
                                const zt_encoding_def *) {
  if (s <= start) return (zt_uchar *)s;
  const zt_uchar *p = s;
  while (p > start && *p >= 0x9e) p--;
  return (zt_uchar *)p;
}

zt_encoding_def encoding = {
    mbc_enc_len, "Emacs-Mule", 4, 1, onigenc_is_mbc_newline_0x0a, mbc_to_code, code_to_mbclen,
    code_to_mbc, mbc_case_fold, onigenc_ascii_apply_all_case_fold,
    onigenc_ascii_get_case_fold_codes_by_str, onigenc_minimum_property_name_to_ctype,
    is_code_ctype, onigenc_not_support_get_ctype_code_range, left_adjust_char_head,
    onigenc_always_true_is_allowed_reverse_match, 0, 0};

}  // namespace

extern "C" ZT_API void Init_emacs_mule(void) { zt_enc_register(encoding.name, &encoding); }
