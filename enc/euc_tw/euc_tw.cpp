// EUC-TW: ASCII, two-byte CNS 11643 plane 1, and 0x8E plus plane byte plus two bytes.
#include "../common/generic_mb.h"

namespace {

using mb::ACCEPT;

// Describes EUC-TW through a record whose length callback walks an automaton built from these
// rules, with a lead-byte table for incomplete input. State 3 leads back into state 1, so both
// forms end in the same trail-byte rule: 8E A2 B0 A1 goes 0, 2, 3, 1, ACCEPT. Init_euc_tw
// registers the record.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0x8e, 0x8e, 2}, {0, 0xa1, 0xfe, 1},
    {1, 0xa1, 0xfe, ACCEPT},
    {2, 0xa1, 0xb0, 3},
    {3, 0xa1, 0xfe, 1},
};
constexpr auto trans = mb::build_trans<4>(kRules);
constexpr mb::Range kLead[] = {{0x8e, 0x8e, 4}, {0xa1, 0xfe, 2}};
constexpr auto EncLen_EUCTW = mb::build_table<int>(1, kLead);

int euctw_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  // The shortfall comes from the lead byte: 0x8E alone gives 4 - 1 = 3 more bytes.
  return mb::walk(trans, 0, 4, p, e,
                  [](int have, const zt_uchar *q) { return EncLen_EUCTW[q[0]] - have; });
}
zt_uchar *euctw_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                      const zt_uchar *end, const zt_encoding_def *enc) {
  return mb::head_euc(start, s, end, enc);
}
int euctw_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *, const zt_encoding_def *) {
  return *s <= 0x7e;
}

zt_encoding_def encoding = mb::generic_record<true>("EUC-TW", 4, euctw_mbc_enc_len,
                                                    euctw_left_adjust_char_head,
                                                    euctw_is_allowed_reverse_match);

}  // namespace

extern "C" ZT_API void Init_euc_tw(void) { zt_enc_register(encoding.name, &encoding); }
