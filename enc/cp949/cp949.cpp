// CP949: ASCII and 0x80 alone, two-byte characters with lead bytes 0x81-0xFE.
#include "../common/generic_mb.h"

namespace {

using mb::ACCEPT;

// State 1 takes the trail byte, where only the letter ranges and 0x81-0xFE are accepted. 0xFF has
// no rule in either state and fails.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x80, ACCEPT}, {0, 0x81, 0xfe, 1},
    {1, 0x41, 0x5a, ACCEPT}, {1, 0x61, 0x7a, ACCEPT}, {1, 0x81, 0xfe, ACCEPT},
};
constexpr auto trans = mb::build_trans<2>(kRules);
constexpr mb::Range kLead[] = {{0x81, 0xfe, 2}};
constexpr auto EncLen_CP949 = mb::build_table<int>(1, kLead);
// Wider than the trail rules above: 0x5B counts as a possible trail here, though the walk refuses
// it after a lead byte. This table serves only the head search and the reverse-match answer, not
// validity.
constexpr mb::Range kTrail[] = {{0x40, 0x7e, 1}, {0x80, 0xfe, 1}};
constexpr auto CP949_CAN_BE_TRAIL_TABLE = mb::build_table<signed char>(0, kTrail);

int cp949_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return mb::walk(trans, 0, 2, p, e,
                  [](int have, const zt_uchar *q) { return EncLen_CP949[q[0]] - have; });
}
zt_uchar *cp949_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                      const zt_uchar *end, const zt_encoding_def *enc) {
  return mb::head_two_byte(CP949_CAN_BE_TRAIL_TABLE, EncLen_CP949, start, s, end, enc);
}
int cp949_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *, const zt_encoding_def *) {
  return !CP949_CAN_BE_TRAIL_TABLE[*s];
}

zt_encoding_def encoding = mb::generic_record<false>("CP949", 2, cp949_mbc_enc_len,
                                                     cp949_left_adjust_char_head,
                                                     cp949_is_allowed_reverse_match);

}  // namespace

// C linkage keeps the exported name unmangled. The registry receives the address of the static
// record, not a temporary.
extern "C" ZT_API void Init_cp949(void) { zt_enc_register(encoding.name, &encoding); }
