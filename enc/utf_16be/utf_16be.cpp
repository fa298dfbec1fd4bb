// UTF-16BE.
#include "../common/utf16_32.h"

namespace {
// Namespace scope keeps the address given to zt_enc_register valid after Init returns.
zt_encoding_def encoding = utf::record<utf::Utf16<true>>("UTF-16BE", 2);
}  // namespace

extern "C" ZT_API void Init_utf_16be(void) { zt_enc_register(encoding.name, &encoding); }
