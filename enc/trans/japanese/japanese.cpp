// EUC-JP <-> Shift_JIS by the JIS row-and-cell arithmetic, without going through Unicode.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "japanese_tables.h"

namespace {

// Moves characters between the two encodings by arithmetic on their bytes: two EUC-JP rows share
// one Shift_JIS lead byte, the odd row in the lower part of the trail range and the even row in
// the upper. Both records read input through trees in the same arrays, and each names the function
// that computes its output. No state is kept between characters.
int fun_so_eucjp2sjis(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
  unsigned r = s[0], c = s[1];
  if (r == 0x8E) {
    o[0] = static_cast<unsigned char>(c);
    return 1;
  }
  o[0] = static_cast<unsigned char>((r + (r & 1)) / 2 + (r > 0xDE ? 0x70 : 0x30));
  // Odd rows drop 94 cells, and the change from -3 to -2 jumps over trail byte 0x7F. A1 A1 is an
  // odd row and gives 81 40; A4 A2 is even and gives 82 A0.
  unsigned t = r & 1 ? c - 94 : c;
  o[1] = static_cast<unsigned char>(t - 3 < 0x7F ? t - 3 : t - 2);
  return 2;
}

int fun_so_sjis2eucjp(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  if (l == 1) {
    o[0] = 0x8E;
    o[1] = s[0];
    return 2;
  }
  unsigned s1 = s[0], s2 = s[1];
  unsigned d = s2 >= 0x80 ? s2 + 0x60 : s2 + 0x61;
  unsigned e = 2 * (s1 < 0xE0 ? s1 : s1 - 0x40);
  // Below 0xFF, d is a cell of the odd row, otherwise of the even one: 81 40 has d = 0xA1 and
  // gives A1 A1, 82 A0 has d = 0x100 and gives A4 A2.
  if (d < 0xFF) {
    o[0] = static_cast<unsigned char>(e - 0x61);
    o[1] = static_cast<unsigned char>(d);
  } else {
    o[0] = static_cast<unsigned char>(e - 0x60);
    o[1] = static_cast<unsigned char>(d - 94);
  }
  return 2;
}

constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   zt_trans_fun_so so) {
  return zt_transcoder_def{src, dst, tree, japanese_byte_array, sizeof japanese_byte_array,
                           japanese_word_array,
                           sizeof japanese_word_array / sizeof japanese_word_array[0], 4, 1,
                           max_in, 2, COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr, nullptr,
                           nullptr, so, nullptr, nullptr, nullptr, nullptr};
}

constexpr zt_transcoder_def zt_eucjp2sjis =
    record("EUC-JP", "Shift_JIS", kTree_eucjp2sjis, 3, fun_so_eucjp2sjis);
constexpr zt_transcoder_def zt_sjis2eucjp =
    record("Shift_JIS", "EUC-JP", kTree_sjis2eucjp, 2, fun_so_sjis2eucjp);

}  // namespace

extern "C" ZT_API void Init_japanese(void) {
  zt_register_transcoder(&zt_eucjp2sjis);
  zt_register_transcoder(&zt_sjis2eucjp);
}
