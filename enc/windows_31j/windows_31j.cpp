// Windows-31J: the Shift_JIS rules with the vendor's extra ideograph rows.
#include "../common/sjis.h"

namespace {

constexpr zt_codepoint CR_Han[] = {6, 0x8157, 0x8157, 0x889f, 0x9872, 0x989f, 0x9ffc,
                                   0xe040, 0xeaa4, 0xed40, 0xeeec, 0xfa5c, 0xfc4b};
zt_encoding_def encoding = sjis::Sjis<CR_Han>::record("Windows-31J");

}  // namespace

extern "C" ZT_API void Init_windows_31j(void) { zt_enc_register(encoding.name, &encoding); }
