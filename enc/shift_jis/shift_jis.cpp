// Shift_JIS: ASCII, single-byte half-width katakana and two-byte JIS X 0208.
#include "../common/sjis.h"

namespace {

constexpr zt_codepoint CR_Han[] = {4, 0x8157, 0x8157, 0x889f, 0x9872, 0x989f, 0x9ffc,
                                   0xe040, 0xeaa4};
zt_encoding_def encoding = sjis::Sjis<CR_Han>::record("Shift_JIS");

}  // namespace

extern "C" ZT_API void Init_shift_jis(void) { zt_enc_register(encoding.name, &encoding); }
