// UTF-8 with UTF-16BE/LE and UTF-32BE/LE, and the marked UTF-16 and UTF-32 (read either byte
// order behind a mark, write big-endian behind one). The trees validate; functions convert.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "utf_16_32_tables.h"

namespace {

// Converts between UTF-8 and the UTF-16 and UTF-32 forms by way of one code point: a reader joins
// the bytes into a 32-bit value and a writer splits it again. The records with a fixed byte order
// keep no state. The marked ones keep one byte: when decoding, the si function learns the order
// from the mark and the so function reads by it, so si has to run first; when encoding, the byte
// tells whether the mark has been written. Readers and writers do not check the value, and rely on
// the tree or si function for that.
enum : unsigned char { kUnknown = 0, kBig = 1, kLittle = 2 };

// Picks the shortest form by range: U+3042 takes three bytes, E3 81 82. Everything from 0x10000 up
// falls to the last form, so a value beyond 0x10FFFF has to be stopped before the call.
int write_utf8(uint32_t c, unsigned char *o) {
  if (c < 0x80) {
    o[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | c >> 6);
    o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | c >> 12);
    o[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  o[0] = static_cast<unsigned char>(0xF0 | c >> 18);
  o[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

// The tree has checked the sequence; len is 1 to 4.
uint32_t read_utf8(const unsigned char *s, size_t len) {
  // The masks remove the marker bits and the rest is joined, six bits for each following byte: F0
  // 9F 98 80 gives 0x1F600.
  switch (len) {
    case 1: return s[0];
    case 2: return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    case 3: return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    default:
      return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
  }
}

uint32_t unit16(const unsigned char *s, bool big) {
  return big ? (uint32_t{s[0]} << 8 | s[1]) : (uint32_t{s[1]} << 8 | s[0]);
}

int from_utf16(const unsigned char *s, size_t len, unsigned char *o, bool big) {
  uint32_t c = unit16(s, big);
  // The length test keeps the second unit from being read when only two bytes came in. D83D DE00
  // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (len >= 4 && c >= 0xD800 && c < 0xDC00)
    c = 0x10000 + ((c - 0xD800) << 10) + (unit16(s + 2, big) - 0xDC00);
  return write_utf8(c, o);
}

int from_utf32(const unsigned char *s, unsigned char *o, bool big) {
  // The top byte is widened before its shift, since an unsigned char is promoted to signed int and
  // 0x80 or more shifted by 24 would reach the sign bit.
  uint32_t c = big ? (uint32_t{s[0]} << 24 | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 8 | s[3])
                   : (uint32_t{s[3]} << 24 | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0]);
  return write_utf8(c, o);
}

void put16(uint32_t u, unsigned char *o, bool big) {
  o[big ? 0 : 1] = static_cast<unsigned char>(u >> 8);
  o[big ? 1 : 0] = static_cast<unsigned char>(u);
}

int to_utf16(const unsigned char *s, size_t len, unsigned char *o, bool big) {
  uint32_t c = read_utf8(s, len);
  if (c < 0x10000) {
    put16(c, o, big);
    return 2;
  }
  // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which splits into 0x3D and
  // 0x200 and gives D83D DE00.
  c -= 0x10000;
  put16(0xD800 | c >> 10, o, big);
  put16(0xDC00 | (c & 0x3FF), o + 2, big);
  return 4;
}

int to_utf32(const unsigned char *s, size_t len, unsigned char *o, bool big) {
  uint32_t c = read_utf8(s, len);
  for (int i = 0; i < 4; i++) o[big ? i : 3 - i] = static_cast<unsigned char>(c >> (24 - 8 * i));
  return 4;
}

// The functions for a named byte order ignore the state, because the record's encoding already
// fixes the order.
int fun_so_from_utf_16be(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return from_utf16(s, l, o, true);
}
int fun_so_from_utf_16le(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return from_utf16(s, l, o, false);
}
int fun_so_from_utf_32be(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
  return from_utf32(s, o, true);
}
int fun_so_from_utf_32le(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
  return from_utf32(s, o, false);
}
int fun_so_to_utf_16be(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return to_utf16(s, l, o, true);
}
int fun_so_to_utf_16le(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return to_utf16(s, l, o, false);
}
int fun_so_to_utf_32be(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return to_utf32(s, l, o, true);
}
int fun_so_to_utf_32le(void *, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return to_utf32(s, l, o, false);
}

// Fills both state slots of a marked record, so a conversion starts with the order unknown and no
// mark written.
int state_init(void *state) {
  *static_cast<unsigned char *>(state) = kUnknown;
  return 0;
}

// A mark sets the order and yields no output; any other first unit is invalid and leaves the order
// unknown. Once the order is big-endian, a further FE FF is no mark but goes on to be converted as
// U+FEFF.
uint32_t fun_si_from_utf_16(void *state, const unsigned char *s, size_t) {
  unsigned char &order = *static_cast<unsigned char *>(state);
  switch (order) {
    case kUnknown:
      if (s[0] == 0xFE && s[1] == 0xFF) {
        order = kBig;
        return INFO_EMPTY;
      }
      if (s[0] == 0xFF && s[1] == 0xFE) {
        order = kLittle;
        return INFO_EMPTY;
      }
      return INFO_INVALID;
    case kBig:
      // The high byte comes first in this order. A high surrogate returns the node that reads the
      // low half, so that the so function gets the pair as four bytes; a low surrogate in first
      // place is invalid.
      if (s[0] >= 0xD8 && s[0] <= 0xDB) return kLabel_UTF_16BE_low;
      return s[0] >= 0xDC && s[0] <= 0xDF ? INFO_INVALID : INFO_CALL_SO;
    default:
      if (s[1] >= 0xD8 && s[1] <= 0xDB) return kLabel_UTF_16LE_low;
      return s[1] >= 0xDC && s[1] <= 0xDF ? INFO_INVALID : INFO_CALL_SO;
  }
}

int fun_so_from_utf_16(void *state, const unsigned char *s, size_t l, unsigned char *o,
                       size_t) {
  switch (*static_cast<unsigned char *>(state)) {
    case kBig: return from_utf16(s, l, o, true);
    case kLittle: return from_utf16(s, l, o, false);
    default: return 0;
  }
}

// A big-endian value (b[0] most significant) up to 0x10FFFF that is no surrogate.
bool scalar32(const unsigned char *b) {
  // The third byte matters only when the second is 0: 00 00 D8 00 is a surrogate, but 00 01 D8 00
  // is U+1D800 and passes.
  return b[0] == 0 && b[1] <= 0x10 && !(b[1] == 0 && b[2] >= 0xD8 && b[2] <= 0xDF);
}

uint32_t fun_si_from_utf_32(void *state, const unsigned char *s, size_t) {
  unsigned char &order = *static_cast<unsigned char *>(state);
  switch (order) {
    case kUnknown:
      if (s[0] == 0 && s[1] == 0 && s[2] == 0xFE && s[3] == 0xFF) {
        order = kBig;
        return INFO_EMPTY;
      }
      if (s[0] == 0xFF && s[1] == 0xFE && s[2] == 0 && s[3] == 0) {
        order = kLittle;
        return INFO_EMPTY;
      }
      return INFO_INVALID;
    case kBig: return scalar32(s) ? INFO_CALL_SO : INFO_INVALID;
    default: {
      // Reversed because scalar32 expects the most significant byte first.
      const unsigned char b[4] = {s[3], s[2], s[1], s[0]};
      return scalar32(b) ? INFO_CALL_SO : INFO_INVALID;
    }
  }
}

int fun_so_from_utf_32(void *state, const unsigned char *s, size_t, unsigned char *o, size_t) {
  switch (*static_cast<unsigned char *>(state)) {
    case kBig: return from_utf32(s, o, true);
    case kLittle: return from_utf32(s, o, false);
    default: return 0;
  }
}

int fun_so_to_utf_16(void *state, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  unsigned char &order = *static_cast<unsigned char *>(state);
  // The mark goes out with the first character and not at the start, so empty input gives empty
  // output. U+0041 gives FE FF 00 41 when first and 00 41 later.
  if (order == kUnknown) {
    order = kBig;
    o[0] = 0xFE;
    o[1] = 0xFF;
    return 2 + to_utf16(s, l, o + 2, true);
  }
  return to_utf16(s, l, o, true);
}

// Follows the same rule as fun_so_to_utf_16 with a four-byte mark: a first U+0041 gives 00 00 FE
// FF 00 00 00 41.
int fun_so_to_utf_32(void *state, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  unsigned char &order = *static_cast<unsigned char *>(state);
  if (order == kUnknown) {
    order = kBig;
    o[0] = 0;
    o[1] = 0;
    o[2] = 0xFE;
    o[3] = 0xFF;
    return 4 + to_utf32(s, l, o + 4, true);
  }
  return to_utf32(s, l, o, true);
}

// A nonzero state size also selects state_init. The two belong together, since the marked
// functions read the state byte before they ever write it.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int unit,
                                   int kind, uint64_t state, zt_trans_fun_so so,
                                   zt_trans_fun_si si = nullptr) {
  return zt_transcoder_def{src, dst, tree, utf_16_32_byte_array, sizeof utf_16_32_byte_array,
                           utf_16_32_word_array,
                           sizeof utf_16_32_word_array / sizeof utf_16_32_word_array[0], 4, unit,
                           4, 4, kind, state, state ? state_init : nullptr,
                           state ? state_init : nullptr, nullptr, si, nullptr, so, nullptr,
                           nullptr, nullptr, nullptr};
}

// The encoders share kTree_from_UTF_8, since their source is the same and the so function alone
// decides the target form.
constexpr zt_transcoder_def utf_16_32_records[] = {
    record("UTF-16BE", "UTF-8", kTree_from_UTF_16BE, 2, COMPAT_DECODER, 0, fun_so_from_utf_16be),
    record("UTF-8", "UTF-16BE", kTree_from_UTF_8, 1, COMPAT_ENCODER, 0, fun_so_to_utf_16be),
    record("UTF-16LE", "UTF-8", kTree_from_UTF_16LE, 2, COMPAT_DECODER, 0, fun_so_from_utf_16le),
    record("UTF-8", "UTF-16LE", kTree_from_UTF_8, 1, COMPAT_ENCODER, 0, fun_so_to_utf_16le),
    record("UTF-32BE", "UTF-8", kTree_from_UTF_32BE, 4, COMPAT_DECODER, 0, fun_so_from_utf_32be),
    record("UTF-8", "UTF-32BE", kTree_from_UTF_8, 1, COMPAT_ENCODER, 0, fun_so_to_utf_32be),
    record("UTF-32LE", "UTF-8", kTree_from_UTF_32LE, 4, COMPAT_DECODER, 0, fun_so_from_utf_32le),
    record("UTF-8", "UTF-32LE", kTree_from_UTF_8, 1, COMPAT_ENCODER, 0, fun_so_to_utf_32le),
    record("UTF-16", "UTF-8", kTree_from_UTF_16, 2, COMPAT_DECODER, 1, fun_so_from_utf_16,
           fun_si_from_utf_16),
    record("UTF-8", "UTF-16", kTree_from_UTF_8, 1, COMPAT_ENCODER, 1, fun_so_to_utf_16),
    record("UTF-32", "UTF-8", kTree_from_UTF_32, 4, COMPAT_DECODER, 1, fun_so_from_utf_32,
           fun_si_from_utf_32),
    record("UTF-8", "UTF-32", kTree_from_UTF_8, 1, COMPAT_ENCODER, 1, fun_so_to_utf_32),
};

}  // namespace

extern "C" ZT_API void Init_utf_16_32(void) {
  for (const zt_transcoder_def &def : utf_16_32_records) zt_register_transcoder(&def);
}
