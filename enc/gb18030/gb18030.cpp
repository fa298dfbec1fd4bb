// GB18030: ASCII, two-byte characters, and four-byte characters whose second and fourth
// bytes are digits. Finding a character's head needs a backward automaton over byte classes.
#include "../common/generic_mb.h"

namespace {

using mb::ACCEPT;

// Describes GB18030 through a hand-filled record of callbacks. Forward measuring walks the
// automaton built from these rules, while head finding runs a second automaton backward over four
// byte classes, because a digit or letter may be a character or part of one. The class table also
// decides whether a byte permits reverse matching.
constexpr mb::Rule kRules[] = {
    {0, 0x00, 0x7f, ACCEPT}, {0, 0x81, 0xfe, 1},
    {1, 0x30, 0x39, 2}, {1, 0x40, 0x7e, ACCEPT}, {1, 0x80, 0xfe, ACCEPT},
    {2, 0x81, 0xfe, 3},
    {3, 0x30, 0x39, ACCEPT},
};
constexpr auto trans = mb::build_trans<4>(kRules);

// Byte classes: 0 single only, 1 two-byte trail only, 2 digit, 3 lead or two-byte trail.
enum : signed char { C_SINGLE = 0, C_TRAIL = 1, C_DIGIT = 2, C_MULTI = 3 };
constexpr mb::Range kClasses[] = {
    {0x30, 0x39, C_DIGIT}, {0x40, 0x7e, C_TRAIL}, {0x80, 0x80, C_TRAIL}, {0x81, 0xfe, C_MULTI}};
// Bytes outside the listed ranges, such as space, 0x7F and 0xFF, stay C_SINGLE and so end any
// backward scan.
constexpr auto GB18030_MAP = mb::build_table<signed char>(C_SINGLE, kClasses);

int gb18030_mbc_enc_len(const zt_uchar *p, const zt_uchar *e, const zt_encoding_def *) {
  // after one byte one more may complete it; after two (a digit) two more; after three one
  return mb::walk(trans, 0, 4, p, e, [](int have, const zt_uchar *) { return have == 2 ? 2 : 1; });
}

zt_codepoint gb18030_mbc_to_code(const zt_uchar *p, const zt_uchar *e,
                                 const zt_encoding_def *enc) {
  return mb::bytes_code(p, e, onigenc_mbclen_approximate(p, e, enc));
}

// Backward automaton: a cell is a next state (>= 0) or a result s - k (encoded -1 - k).
constexpr signed char R(int k) { return (signed char)(-1 - k); }
// The row is the state reached so far and the column the class of the byte just read, moving
// backward from s. Column 0 holds a result in every row, so a single-only byte settles the answer
// at once.
constexpr signed char kHead[23][4] = {
    /*  0 */ {R(0), 1, 2, 3},
    /*  1 */ {R(0), R(0), R(0), 4},
    /*  2 */ {R(0), R(0), R(0), 6},
    /*  3 */ {R(0), R(0), 15, 4},
    /*  4 */ {R(1), R(1), R(1), 5},
    /*  5 */ {R(0), R(0), R(0), 4},
    /*  6 */ {R(1), R(1), 8, 5},
    /*  7 */ {R(1), R(1), 8, 11},
    /*  8 */ {R(1), R(1), R(1), 9},
    /*  9 */ {R(3), R(3), 10, 13},
    /* 10 */ {R(3), R(3), R(3), 7},
    /* 11 */ {R(3), R(3), R(3), 12},
    /* 12 */ {R(1), R(1), R(1), 11},
    /* 13 */ {R(1), R(1), R(1), 14},
    /* 14 */ {R(3), R(3), R(3), 13},
    /* 15 */ {R(0), R(0), R(0), 16},
    /* 16 */ {R(2), R(2), 17, 19},
    /* 17 */ {R(2), R(2), R(2), 18},
    /* 18 */ {R(0), R(0), 15, 21},
    /* 19 */ {R(0), R(0), R(0), 20},
    /* 20 */ {R(2), R(2), R(2), 19},
    /* 21 */ {R(2), R(2), R(2), 22},
    /* 22 */ {R(0), R(0), R(0), 21},
};

// Example: with 81 30 81 30 from start and s on the last byte, the states are 2, 6, 8, 9. The
// start is then reached and row 9 gives R(3), so the head is s - 3. For 81 41 with s on 41, the
// states are 1 and 4, giving s - 1.
zt_uchar *gb18030_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                        const zt_uchar *, const zt_encoding_def *) {
  int state = 0;
  for (const zt_uchar *p = s; p >= start; p--) {
    signed char t = kHead[state][GB18030_MAP[*p]];
    if (t < 0) return (zt_uchar *)(s - (-1 - t));
    state = t;
    // Leaves before p-- could form a pointer in front of start.
    if (p == start) break;
  }
  // The start of the text counts as a single-only byte. Column 0 has no next state, so t is
  // negative here and decodes to an offset.
  signed char t = kHead[state][C_SINGLE];
  return (zt_uchar *)(s - (-1 - t));
}

int gb18030_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *,
                                     const zt_encoding_def *) {
  // Digits and letters are refused although they can stand alone: 0x41 may also be the trail byte
  // of 81 41.
  return GB18030_MAP[*s] == C_SINGLE;
}

int gb18030_code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *enc) {
  return onigenc_mb4_code_to_mbc(enc, code, buf);
}
int gb18030_mbc_case_fold(uint32_t flag, const zt_uchar **pp, const zt_uchar *end,
                          zt_uchar *lower, const zt_encoding_def *enc) {
  return onigenc_mbn_mbc_case_fold(enc, flag, pp, end, lower);
}
int gb18030_is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *enc) {
  return onigenc_mb4_is_code_ctype(enc, code, ctype);
}

zt_encoding_def encoding = {
    gb18030_mbc_enc_len, "GB18030", 4, 1, onigenc_is_mbc_newline_0x0a, gb18030_mbc_to_code,
    onigenc_mb4_code_to_mbclen, gb18030_code_to_mbc, gb18030_mbc_case_fold,
    onigenc_ascii_apply_all_case_fold, onigenc_ascii_get_case_fold_codes_by_str,
    onigenc_minimum_property_name_to_ctype, gb18030_is_code_ctype,
    onigenc_not_support_get_ctype_code_range, gb18030_left_adjust_char_head,
    gb18030_is_allowed_reverse_match, 0, 0};

}  // namespace

extern "C" ZT_API void Init_gb18030(void) { zt_enc_register(encoding.name, &encoding); }
