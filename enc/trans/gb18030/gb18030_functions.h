// The GB18030 transcoder's functions: the supplementary planes as one straight run of
// four-byte sequences, and the runs of the Basic Multilingual Plane computed from the operand
// of their INFO_CALL_SIO word (op = linear index of the run's first sequence - its code point +
// 179890 for four bytes, or its two bytes - its code point + 24055 for two). Runs cover only
// U+0800-U+FFFF (three-byte UTF-8); a result outside that range writes nothing.
#ifndef ENC_TRANS_GB18030_FUNCTIONS_H
#define ENC_TRANS_GB18030_FUNCTIONS_H

#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"

namespace gb18030 {

inline int write_utf8_3(uint32_t c, unsigned char *o) {
  o[0] = static_cast<unsigned char>(0xE0 | c >> 12);
  o[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 3;
}

inline uint32_t read_utf8(const unsigned char *s, size_t len) {
  if (len == 3) return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
  return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
}

// four bytes, first byte 0x90-0xE3
inline int fun_so_from_gb18030(void *, const unsigned char *s, size_t len, unsigned char *o,
                               size_t) {
  if (len != 4) return 0;
  int64_t code = int64_t{s[0]} * 12600 + s[1] * 1260 + s[2] * 10 + s[3] - 1810682;
  if (code < 0x10000 || code > 0x10FFFF) return 0;
  uint32_t c = static_cast<uint32_t>(code);
  o[0] = static_cast<unsigned char>(0xF0 | c >> 18);
  o[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

// a four-byte UTF-8 character
inline int fun_so_to_gb18030(void *, const unsigned char *s, size_t len, unsigned char *o,
                             size_t) {
  if (len != 4) return 0;
  uint32_t u = read_utf8(s, 4);
  if (u < 0x10000 || u > 0x10FFFF) return 0;
  uint32_t a = u - 0x10000;
  o[0] = static_cast<unsigned char>(a / 12600 + 0x90);
  o[1] = static_cast<unsigned char>(a / 1260 % 10 + 0x30);
  o[2] = static_cast<unsigned char>(a / 10 % 126 + 0x81);
  o[3] = static_cast<unsigned char>(a % 10 + 0x30);
  return 4;
}

inline int fun_sio_from_gb18030(void *, const unsigned char *s, size_t len, uint32_t info,
                                unsigned char *o, size_t) {
  int64_t op = info >> 8, code;
  if (info & ZT_TRANS_SIO_FOUR_BYTE) {
    if (len != 4) return 0;
    code = ((int64_t{s[0]} * 10 + s[1]) * 126 + s[2]) * 10 + s[3] - op - 0x170000;
  } else {
    if (len != 2) return 0;
    code = int64_t{s[0]} * 256 + s[1] - op + 24055;
  }
  if (code < 0x800 || code > 0xFFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return write_utf8_3(static_cast<uint32_t>(code), o);
}

inline int fun_sio_to_gb18030(void *, const unsigned char *s, size_t len, uint32_t info,
                              unsigned char *o, size_t) {
  if (len != 3) return 0;
  int64_t u = read_utf8(s, 3), op = info >> 8;
  if (u < 0x800) return 0;
  if (info & ZT_TRANS_SIO_FOUR_BYTE) {
    int64_t c = u + op + 0x170000 - 1688980 + 2;
    if (c < 0 || c > 39419 - 1760) return 0;  // up to 84 31 A4 39
    int64_t q = c / 10, e = (q + 50) / 126, f = (e + 1) / 10;
    int64_t b1 = e - 10 * f + 0x31, b2 = q - 126 * e + 0xB3;
    if (b1 < 0x30 || b1 > 0x39 || b2 < 0x81 || b2 > 0xFE) return 0;
    o[0] = static_cast<unsigned char>(f + 0x81);
    o[1] = static_cast<unsigned char>(b1);
    o[2] = static_cast<unsigned char>(b2);
    o[3] = static_cast<unsigned char>(c % 10 + 0x30);
    return 4;
  }
  int64_t c = u + op - 24055;
  if (c < 0x8140 || c > 0xFEFE) return 0;
  o[0] = static_cast<unsigned char>(c >> 8);
  o[1] = static_cast<unsigned char>(c);
  return 2;
}

}  // namespace gb18030

#endif
