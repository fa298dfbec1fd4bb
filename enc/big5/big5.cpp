// Big5 and its HKSCS and UAO extensions: three records over one state table.
#include "../common/generic_mb.h"

namespace {

using mb::ACCEPT;

// State 0: Big5 lead bytes; state 1: second byte; state 2: the extensions' lead bytes.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0xa1, 0xfe, 1},
    {1, 0x40, 0x7e, ACCEPT}, {1, 0xa1, 0xfe, ACCEPT},
    {2, 0x00, 0x7f, ACCEPT}, {2, 0x87, 0xfe, 1},
};
// States 0 and 2 both hand over to state 1, so the second byte is judged alike for the three
// records: 0xa4 0x40 goes from state 0 to state 1 and is then accepted.
constexpr auto trans = mb::build_trans<3>(kRules);
constexpr mb::Range kBig5Lead[] = {{0xa1, 0xfe, 2}};
constexpr mb::Range kHkscsLead[] = {{0x87, 0xfe, 2}};
constexpr mb::Range kUaoLead[] = {{0x81, 0xfe, 2}};
// Bytes outside the ranges keep the default length 1, so here 0x41 gives 1 and 0xa4 gives 2.
constexpr auto EncLen_BIG5 = mb::build_table<int>(1, kBig5Lead);
constexpr auto EncLen_BIG5_HKSCS = mb::build_table<int>(1, kHkscsLead);
constexpr auto EncLen_BIG5_UAO = mb::build_table<int>(1, kUaoLead);
constexpr mb::Range kTrail[] = {{0x40, 0x7e, 1}, {0x80, 0xfe, 1}};
// Bytes 0x40 to 0x7e are ASCII too, so a set entry says that a byte may be a second byte, not that
// it is one.
constexpr auto BIG5_CAN_BE_TRAIL_TABLE = mb::build_table<signed char>(0, kTrail);

template <const mb::ByteTable<int> &Len>
int walk(int start, const zt_uchar *p, const zt_uchar *e) {
  // The callback takes the bytes already had from the length the first byte calls for: 0xa4 with
  // one byte had leaves 2 - 1 = 1.
  return mb::walk(trans, start, 2, p, e,
                  [](int have, const zt_uchar *q) { return Len[q[0]] - have; });
}

int big5_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return walk<EncLen_BIG5>(0, p, e);
}
int big5_hkscs_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  // Starting in state 2 is what lets the leads 0x87 to 0xa0 through; state 0 has no rule for them.
  return walk<EncLen_BIG5_HKSCS>(2, p, e);
}
int big5_uao_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  return walk<EncLen_BIG5_UAO>(2, p, e);
}

// The possible-lead test follows the record's own lead bytes, so that the head of every
// character its length rule accepts is found (Big5-UAO's leads start at 0x87 too).
zt_uchar *big5_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                     const zt_uchar *end, const zt_encoding_def *enc) {
  // Comparing the length function, not the record's address, gives the plain Big5 leads to
  // whatever record uses big5_mbc_enc_len.
  const auto &lead = enc->mbc_enc_len == big5_mbc_enc_len ? EncLen_BIG5 : EncLen_BIG5_HKSCS;
  return mb::head_two_byte(BIG5_CAN_BE_TRAIL_TABLE, lead, start, s, end, enc);
}
int big5_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *, const zt_encoding_def *) {
  // True for 0x30, which cannot be a second byte; false for 0x41, where a match found backwards
  // might begin in the middle of a character.
  return !BIG5_CAN_BE_TRAIL_TABLE[*s];
}

zt_encoding_def big5 = mb::generic_record<false>("Big5", 2, big5_mbc_enc_len,
                                                 big5_left_adjust_char_head,
                                                 big5_is_allowed_reverse_match);
zt_encoding_def big5_hkscs = mb::generic_record<false>("Big5-HKSCS", 2, big5_hkscs_mbc_enc_len,
                                                       big5_left_adjust_char_head,
                                                       big5_is_allowed_reverse_match);
zt_encoding_def big5_uao = mb::generic_record<false>("Big5-UAO", 2, big5_uao_mbc_enc_len,
                                                     big5_left_adjust_char_head,
                                                     big5_is_allowed_reverse_match);

}  // namespace

extern "C" {
ZT_API void Init_big5(void) { zt_enc_register(big5.name, &big5); }
ZT_API void Init_big5_hkscs(void) { zt_enc_register(big5_hkscs.name, &big5_hkscs); }
ZT_API void Init_big5_uao(void) { zt_enc_register(big5_uao.name, &big5_uao); }
}
