// The ISO-2022-JP decoder and encoder against the stateless form, shared by the iso2022 and
// pictab_a plug-ins (each passes the node of its own arrays that reads a character's second
// byte). State byte 0: 0 ASCII, 1 JIS X 0208-1978, 2 JIS X 0208-1983, 3 half-width katakana.
#ifndef ENC_TRANS_ISO2022_ISO2022JP_CODER_H
#define ENC_TRANS_ISO2022_ISO2022JP_CODER_H

#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"

namespace iso2022jp {

enum : unsigned char { kAscii = 0, kJis1978 = 1, kJis1983 = 2, kKatakana = 3 };
constexpr unsigned char kEsc = 0x1B;

inline unsigned char &st(void *state, int i = 0) {
  return static_cast<unsigned char *>(state)[i];
}

inline int put_escape(unsigned char *o, unsigned char a, unsigned char b) {
  o[0] = kEsc;
  o[1] = a;
  o[2] = b;
  return 3;
}

inline int init(void *state) {
  st(state) = kAscii;
  return 0;
}

inline uint32_t decoder_si(void *state, const unsigned char *s, uint32_t second) {
  if (st(state) == kAscii) return INFO_PASS;
  return s[0] >= 0x21 && s[0] <= 0x7E ? second : uint32_t{INFO_INVALID};
}

inline int decoder_so(void *state, const unsigned char *s, size_t, unsigned char *o,
                             size_t) {
  if (s[0] == kEsc) {
    st(state) = s[1] == 0x28 ? kAscii : s[2] == 0x40 ? kJis1978 : kJis1983;
    return 0;
  }
  o[0] = st(state) == kJis1978 ? 0x90 : 0x92;
  o[1] = s[0] | 0x80;
  o[2] = s[1] | 0x80;
  return 3;
}

inline int encoder_so(void *state, const unsigned char *s, size_t l, unsigned char *o,
                             size_t) {
  unsigned char want = l == 1 ? kAscii : s[0] == 0x90 ? kJis1978 : kJis1983;
  int n = 0;
  if (want != st(state)) {
    n = want == kAscii ? put_escape(o, 0x28, 0x42)
        : want == kJis1978 ? put_escape(o, 0x24, 0x40)
                           : put_escape(o, 0x24, 0x42);
    st(state) = want;
  }
  if (l == 1) {
    o[n++] = s[0] & 0x7F;
  } else {
    o[n++] = s[1] & 0x7F;
    o[n++] = s[2] & 0x7F;
  }
  return n;
}

inline int encoder_finish(void *state, unsigned char *o, size_t) {
  if (st(state) == kAscii) return 0;
  st(state) = kAscii;
  return put_escape(o, 0x28, 0x42);
}

inline int encoder_reset_size(void *state) { return st(state) == kAscii ? 0 : 3; }

}  // namespace iso2022jp

#endif
