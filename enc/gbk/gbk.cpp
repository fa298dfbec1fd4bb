// GBK: ASCII and 0x80 alone, two-byte characters with lead bytes 0x81-0xFE.
#include "../common/generic_mb.h"

namespace {

using mb::ACCEPT;

// Describes GBK through a record whose length callback walks the transitions built from these
// rules. Trail bytes overlap ASCII and the lead bytes, so head finding needs both the trail table
// and the length table. Init_gbk registers the record.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x80, ACCEPT}, {0, 0x81, 0xfe, 1},
    {1, 0x40, 0x7e, ACCEPT}, {1, 0x80, 0xfe, ACCEPT},
};
constexpr auto trans = mb::build_trans<2>(kRules);
constexpr mb::Range kLead[] = {{0x81, 0xfe, 2}};
constexpr auto EncLen_GBK = mb::build_table<int>(1, kLead);
constexpr mb::Range kTrail[] = {{0x40, 0x7e, 1}, {0x80, 0xfe, 1}};
constexpr auto GBK_CAN_BE_TRAIL_TABLE = mb::build_table<signed char>(0, kTrail);

int gbk_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  // A lead byte such as 0x81 on its own gives 2 - 1 = 1 missing byte.
  return mb::walk(trans, 0, 2, p, e,
                  [](int have, const zt_uchar *q) { return EncLen_GBK[q[0]] - have; });
}
zt_uchar *gbk_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s, const zt_uchar *end,
                                    const zt_encoding_def *enc) {
  return mb::head_two_byte(GBK_CAN_BE_TRAIL_TABLE, EncLen_GBK, start, s, end, enc);
}
int gbk_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *, const zt_encoding_def *) {
  // 0x80 and the letters are refused even though they can be whole characters, since each may also
  // be the second byte of one.
  return !GBK_CAN_BE_TRAIL_TABLE[*s];
}

zt_encoding_def encoding = mb::generic_record<false>("GBK", 2, gbk_mbc_enc_len,
                                                     gbk_left_adjust_char_head,
                                                     gbk_is_allowed_reverse_match);

}  // namespace

extern "C" ZT_API void Init_gbk(void) { zt_enc_register(encoding.name, &encoding); }
