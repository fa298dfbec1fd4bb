// UTF8-MAC -> UTF-8: composes decomposed characters. Up to three characters wait in a ring in
// the conversion state; the composition trees (two and three characters, walked over the
// held UTF-8 bytes, oldest first) end in INFO_OUT2/INFO_OUT3 with the precomposed character.
// An ASCII byte is held (marks may follow it); a four-byte character never is.
#ifndef ENC_TRANS_UTF8_MAC_FUNCTIONS_H
#define ENC_TRANS_UTF8_MAC_FUNCTIONS_H

#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"

namespace utf8_mac {

// the trees a composer walks, in a plug-in's arrays
struct Trees {
  const unsigned char *byte_array;
  const uint32_t *word_array;
  uint32_t pair;    // two-character tree
  uint32_t triple;  // three-character tree
};

// the 28-byte conversion state
struct Ring {
  unsigned char buf[16];
  int32_t read, write, count;
};
static_assert(sizeof(Ring) == 28, "composition state is 28 bytes");

inline int size(const Ring &r) { return (r.write - r.read + 16) % 16; }
inline void clear(Ring &r) { r.read = r.write = r.count = 0; }
inline void push(Ring &r, const unsigned char *s, size_t l) {
  for (size_t i = 0; i < l; i++) {
    r.buf[r.write] = s[i];
    r.write = (r.write + 1) % 16;
  }
  r.count++;
}
inline unsigned char shift(Ring &r) {
  unsigned char b = r.buf[r.read];
  r.read = (r.read + 1) % 16;
  if ((b & 0xC0) != 0x80) r.count--;
  return b;
}
inline void shift_char(Ring &r) {
  shift(r);
  while (size(r) && (r.buf[r.read] & 0xC0) == 0x80) shift(r);
}
inline int output_char(Ring &r, unsigned char *o) {
  int n = 0;
  o[n++] = shift(r);
  while (size(r) && (r.buf[r.read] & 0xC0) == 0x80) o[n++] = shift(r);
  return n;
}
inline int output_all(Ring &r, unsigned char *o) {
  int n = 0;
  while (size(r)) o[n++] = shift(r);
  r.count = 0;
  return n;
}

// The walk from node over the held bytes: the first info, or the last node reached.
inline uint32_t get_info(const Trees &t, const Ring &r, uint32_t node) {
  for (int i = 0; i < size(r); i++) {
    uint32_t w = zt_trans_step(t.byte_array, t.word_array, node, r.buf[(r.read + i) % 16]);
    if (!ZT_TRANS_IS_NODE(w)) return w;
    node = w;
  }
  return node;
}

// Composes the held characters in mode 3 (all three) or 2 (the two oldest).
inline int buf_apply(const Trees &t, Ring &r, int mode, unsigned char *o) {
  uint32_t w = get_info(t, r, mode == 3 ? t.triple : t.pair);
  uint32_t code = ZT_TRANS_IS_NODE(w) ? 0 : ZT_TRANS_INFO_CODE(w);
  if (code != INFO_OUT2 && code != INFO_OUT3) return 0;
  int n = code == INFO_OUT2 ? 2 : 3;
  for (int i = 0; i < n; i++) o[i] = static_cast<unsigned char>(w >> (8 + 8 * i));
  if (mode == 3) {
    clear(r);
  } else {
    shift_char(r);
    shift_char(r);
  }
  return n;
}

inline int from_utf8_mac_init(void *state) {
  clear(*static_cast<Ring *>(state));
  return 0;
}

inline int from_utf8_mac_finish(const Trees &t, void *state, unsigned char *o) {
  Ring &r = *static_cast<Ring *>(state);
  if (r.count == 0) return 0;
  int n = buf_apply(t, r, 2, o);
  return n + output_all(r, o + n);
}

inline int fun_so_from_utf8_mac(const Trees &t, void *state, const unsigned char *s, size_t l,
                                unsigned char *o) {
  Ring &r = *static_cast<Ring *>(state);
  if (l == 1) {
    int n = from_utf8_mac_finish(t, state, o);
    push(r, s, 1);
    return n;
  }
  if (l == 4) {
    int n = from_utf8_mac_finish(t, state, o);
    for (int i = 0; i < 4; i++) o[n + i] = s[i];
    return n + 4;
  }
  push(r, s, l);
  if (r.count < 3) return 0;
  int n = buf_apply(t, r, 3, o);
  if (!n) n = buf_apply(t, r, 2, o);
  if (!n) n = output_char(r, o);
  return n;
}

}  // namespace utf8_mac

#endif
