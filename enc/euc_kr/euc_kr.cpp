// EUC-KR: ASCII and two-byte KS X 1001 characters (bytes 0xA1-0xFE).
#include "../common/generic_mb.h"

namespace {

using mb::ACCEPT;

// Describes EUC-KR through a record of callbacks that measure a character, find its head and tell
// whether a byte permits reverse matching. The length callback walks the transitions built from
// these rules, each giving a state, a byte range and the next state. Init_euc_kr hands the
// finished record over for registration.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0xa1, 0xfe, 1},
    {1, 0xa1, 0xfe, ACCEPT},
};
constexpr auto trans = mb::build_trans<2>(kRules);
constexpr mb::Range kLead[] = {{0xa1, 0xfe, 2}};
constexpr auto EncLen_EUCKR = mb::build_table<int>(1, kLead);

int euckr_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  // When bytes are missing, the lambda gives the shortfall: 0xB0 alone has table length 2 and have
  // 1, so 1 more is needed.
  return mb::walk(trans, 0, 2, p, e,
                  [](int have, const zt_uchar *q) { return EncLen_EUCKR[q[0]] - have; });
}
zt_uchar *euckr_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                      const zt_uchar *end, const zt_encoding_def *enc) {
  return mb::head_euc(start, s, end, enc);
}
int euckr_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *, const zt_encoding_def *) {
  return *s <= 0x7e;
}

zt_encoding_def encoding = mb::generic_record<false>("EUC-KR", 2, euckr_mbc_enc_len,
                                                     euckr_left_adjust_char_head,
                                                     euckr_is_allowed_reverse_match);

}  // namespace

extern "C" ZT_API void Init_euc_kr(void) { zt_enc_register(encoding.name, &encoding); }
