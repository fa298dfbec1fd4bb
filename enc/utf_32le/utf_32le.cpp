// UTF-32LE.
#include "../common/utf16_32.h"

namespace {
// Same template as UTF-32BE with the byte-order flag false; Init registers its address.
zt_encoding_def encoding = utf::record<utf::Utf32<false>>("UTF-32LE", 4);
}  // namespace

extern "C" ZT_API void Init_utf_32le(void) { zt_enc_register(encoding.name, &encoding); }
