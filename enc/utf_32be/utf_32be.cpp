// UTF-32BE.
#include "../common/utf16_32.h"

namespace {
// Registered by address under its own name field, so it needs static storage.
zt_encoding_def encoding = utf::record<utf::Utf32<true>>("UTF-32BE", 4);
}  // namespace

extern "C" ZT_API void Init_utf_32be(void) { zt_enc_register(encoding.name, &encoding); }
