// RIPEMD-160: the system's own implementation. Every multi-byte value is read and written
// little-endian, byte by byte, whatever the host's byte order.
#ifndef ZOLT_EXT_DIGEST_RMD160_H
#define ZOLT_EXT_DIGEST_RMD160_H

#include <stddef.h>
#include <stdint.h>

#include "zolt/value.h"

extern "C" {

struct zt_rmd160_context {
  uint32_t state[5];       // chaining value
  uint32_t byte_count[2];  // bytes absorbed so far: low word, then high word
  uint8_t block_buffer[64];
  uint32_t buffered;  // valid bytes in block_buffer, 0..63 between calls
};

// These take the context as void* so that they fill the algorithm record's slots as they are.
ZT_API void zt_Digest_RMD160_Init(void *context);
ZT_API void zt_Digest_RMD160_Transform(uint32_t state[5], const uint32_t block[16]);
ZT_API void zt_Digest_RMD160_Update(void *context, const unsigned char *data, size_t length);
// Pads and writes the 20-byte digest; output may be null, which only updates the state.
ZT_API void zt_Digest_RMD160_Finish(void *context, unsigned char *output);
}

#endif
