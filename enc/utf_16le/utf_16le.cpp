// UTF-16LE.
#include "../common/utf16_32.h"

namespace {
// The false argument selects little-endian; the record must outlive the Init call.
zt_encoding_def encoding = utf::record<utf::Utf16<false>>("UTF-16LE", 2);
}  // namespace

extern "C" ZT_API void Init_utf_16le(void) { zt_enc_register(encoding.name, &encoding); }
