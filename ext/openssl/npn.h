// The next-protocol list a server offers: length-prefixed names, split into strings.
// Kept apart (and inline) so the fuzz target drives the very code the callback runs.
#ifndef ZOLT_EXT_OPENSSL_NPN_H
#define ZOLT_EXT_OPENSSL_NPN_H

#include "zolt/zolt.h"

// Never reads past len; stops at an empty name or one that runs past the end.
inline zt_value ossl_npn_split(const unsigned char *in, unsigned int len) {
  zt_value ary = zt_ary_new();
  unsigned int i = 0;
  while (i < len) {
    const unsigned int n = in[i];
    if (n == 0 || n > len - i - 1) break;
    zt_ary_push(ary, zt_str_new(reinterpret_cast<const char *>(in + i + 1), n));
    i += n + 1;
  }
  return ary;
}

#endif
