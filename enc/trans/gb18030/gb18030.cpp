// GB18030 with UTF-8 over the whole of Unicode: tables for the one- and two-byte codes and the
// irregular four-byte ones, functions for the runs and the supplementary planes.
#include <cstddef>
#include <cstdint>

#include "gb18030_functions.h"
#include "gb18030_tables.h"

namespace {

// Connects the GB18030 functions to two transcoder records, one for each direction. Both records
// use the same arrays but have their own tree, and the tables decide for each sequence whether its
// result is stored or computed by a function. Init_gb18030 registers both.
int fun_so_from(void *s, const unsigned char *in, size_t l, unsigned char *o, size_t n) {
  // Example: 90 30 81 30 gives 1876218 - 1810682 = 65536, which is U+10000.
  return gb18030::fun_so_from_gb18030(s, in, l, o, n);
}
int fun_so_to(void *s, const unsigned char *in, size_t l, unsigned char *o, size_t n) {
  // Example: U+10FFFF has offset 1048575 above U+10000 and becomes E3 32 9A 35.
  return gb18030::fun_so_to_gb18030(s, in, l, o, n);
}
int fun_sio_from(void *s, const unsigned char *in, size_t l, uint32_t info, unsigned char *o,
                 size_t n) {
  // info is passed through whole: its upper 24 bits hold the run's operand, and a flag below them
  // selects the four-byte or two-byte formula.
  return gb18030::fun_sio_from_gb18030(s, in, l, info, o, n);
}
int fun_sio_to(void *s, const unsigned char *in, size_t l, uint32_t info, unsigned char *o,
               size_t n) {
  return gb18030::fun_sio_to_gb18030(s, in, l, info, o, n);
}

// Takes so and sio as parameters because they are the only functions the records use; the other
// function slots are null.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree,
                                   zt_trans_fun_so so, zt_trans_fun_sio sio) {
  return zt_transcoder_def{src, dst, tree, gb18030_byte_array, sizeof gb18030_byte_array,
                           gb18030_word_array,
                           sizeof gb18030_word_array / sizeof gb18030_word_array[0], 4, 1, 4, 4,
                           COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr, nullptr, nullptr, so,
                           nullptr, nullptr, nullptr, sio};
}

constexpr zt_transcoder_def zt_from_GB18030 =
    record("GB18030", "UTF-8", kTree_from_GB18030, fun_so_from, fun_sio_from);
constexpr zt_transcoder_def zt_to_GB18030 =
    record("UTF-8", "GB18030", kTree_to_GB18030, fun_so_to, fun_sio_to);

}  // namespace

extern "C" ZT_API void Init_gb18030(void) {
  zt_register_transcoder(&zt_from_GB18030);
  zt_register_transcoder(&zt_to_GB18030);
}
