// ISO-2022-JP <-> stateless-ISO-2022-JP (every JIS X 0208 character behind a lead byte naming
// its set), stateless <-> EUC-JP, and CP50220/CP50221 <-> CP51932.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "zolt/transcode.h"
#include "iso2022_tables.h"
#include "iso2022jp_coder.h"

namespace {

// The JIS X 0208 code of the full-width form of each half-width katakana 0xA1-0xDF (the sound
// marks as the spacing ones).
constexpr unsigned char tbl0208[63][2] = {
    {0x21, 0x23}, {0x21, 0x56}, {0x21, 0x57}, {0x21, 0x22}, {0x21, 0x26}, {0x25, 0x72},
    {0x25, 0x21}, {0x25, 0x23}, {0x25, 0x25}, {0x25, 0x27}, {0x25, 0x29}, {0x25, 0x63},
    {0x25, 0x65}, {0x25, 0x67}, {0x25, 0x43}, {0x21, 0x3C}, {0x25, 0x22}, {0x25, 0x24},
    {0x25, 0x26}, {0x25, 0x28}, {0x25, 0x2A}, {0x25, 0x2B}, {0x25, 0x2D}, {0x25, 0x2F},
    {0x25, 0x31}, {0x25, 0x33}, {0x25, 0x35}, {0x25, 0x37}, {0x25, 0x39}, {0x25, 0x3B},
    {0x25, 0x3D}, {0x25, 0x3F}, {0x25, 0x41}, {0x25, 0x44}, {0x25, 0x46}, {0x25, 0x48},
    {0x25, 0x4A}, {0x25, 0x4B}, {0x25, 0x4C}, {0x25, 0x4D}, {0x25, 0x4E}, {0x25, 0x4F},
    {0x25, 0x52}, {0x25, 0x55}, {0x25, 0x58}, {0x25, 0x5B}, {0x25, 0x5E}, {0x25, 0x5F},
    {0x25, 0x60}, {0x25, 0x61}, {0x25, 0x62}, {0x25, 0x64}, {0x25, 0x66}, {0x25, 0x68},
    {0x25, 0x69}, {0x25, 0x6A}, {0x25, 0x6B}, {0x25, 0x6C}, {0x25, 0x6D}, {0x25, 0x6F},
    {0x25, 0x73}, {0x21, 0x2B}, {0x21, 0x2C}};

using iso2022jp::kAscii;
using iso2022jp::kEsc;
using iso2022jp::kJis1978;
using iso2022jp::kJis1983;
using iso2022jp::kKatakana;
using iso2022jp::put_escape;
using iso2022jp::st;

int iso2022jp_init(void *state) { return iso2022jp::init(state); }
// Adds this plug-in's own tree for second bytes to the arguments, so that the shared decoder can
// answer with it.
uint32_t fun_si_iso2022jp_decoder(void *state, const unsigned char *s, size_t) {
  return iso2022jp::decoder_si(state, s, kTree_jisx0208_second);
}
int fun_so_iso2022jp_decoder(void *state, const unsigned char *s, size_t l, unsigned char *o,
                             size_t n) {
  return iso2022jp::decoder_so(state, s, l, o, n);
}
int fun_so_iso2022jp_encoder(void *state, const unsigned char *s, size_t l, unsigned char *o,
                             size_t n) {
  return iso2022jp::encoder_so(state, s, l, o, n);
}
int finish_iso2022jp_encoder(void *state, unsigned char *o, size_t n) {
  return iso2022jp::encoder_finish(state, o, n);
}
int iso2022jp_encoder_reset_sequence_size(void *state) {
  return iso2022jp::encoder_reset_size(state);
}

int fun_so_stateless_iso2022jp_to_eucjp(void *, const unsigned char *s, size_t, unsigned char *o,
                                        size_t) {
  // Drops the lead byte that names the set; the other two bytes are already in EUC form, so 92 B0
  // A1 becomes B0 A1.
  o[0] = s[1];
  o[1] = s[2];
  return 2;
}

int fun_so_eucjp_to_stateless_iso2022jp(void *, const unsigned char *s, size_t,
                                        unsigned char *o, size_t) {
  // The reverse step: 0x92 goes in front and both bytes stay as they are, so B0 A1 becomes 92 B0
  // A1.
  o[0] = 0x92;
  o[1] = s[0];
  o[2] = s[1];
  return 3;
}

// Decides what a byte means under the character set now in force: pass it through, call the output
// function, continue in the second-byte tree, or reject it. It reads the state but does not change
// it; fun_so_cp50221_decoder does that when it meets an escape.
uint32_t fun_si_cp50221_decoder(void *state, const unsigned char *s, size_t) {
  unsigned b = s[0];
  switch (st(state)) {
    case kAscii:
      // Raw half-width katakana are accepted even while ASCII is in force, and go to the output
      // function to receive their 0x8E prefix.
      if (b >= 0xA1 && b <= 0xDF) return INFO_CALL_SO;
      // raw 0x80-0x92 have no CP51932 form of their own
      return b >= 0x80 ? INFO_INVALID : INFO_PASS;
    case kJis1978:
      // Accepts lead bytes of rows 1 to 8 and 16 to 84, the row being the byte less 0x20.
      return (b >= 0x21 && b <= 0x28) || (b >= 0x30 && b <= 0x74) ? kTree_jisx0208_second
                                                                   : uint32_t{INFO_INVALID};
    case kJis1983:
      // The 1983 set also admits row 13 (0x2D) and rows 89 to 92 (0x79-0x7C), which the 1978 case
      // rejects.
      return (b >= 0x21 && b <= 0x28) || b == 0x2D || (b >= 0x30 && b <= 0x74) ||
                     (b >= 0x79 && b <= 0x7C)
                 ? kTree_jisx0208_second
                 : uint32_t{INFO_INVALID};
    default:
      // The katakana set. The top bit is ignored, so 0x31 and 0xB1 are both accepted as the same
      // character.
      return (b & 0x7F) >= 0x21 && (b & 0x7F) <= 0x5F ? INFO_CALL_SO : INFO_INVALID;
  }
}

// Handles both set changes and characters. A set change updates the state and returns 0, since
// CP51932 has no escapes to write.
int fun_so_cp50221_decoder(void *state, const unsigned char *s, size_t l, unsigned char *o,
                           size_t) {
  switch (s[0]) {
    case 0x0E: st(state) = kKatakana; return 0;
    case 0x0F: st(state) = kAscii; return 0;
    case kEsc:
      if (s[1] == 0x28)
        st(state) = s[2] == 0x49 ? kKatakana : kAscii;
      else
        st(state) = s[2] == 0x40 ? kJis1978 : kJis1983;
      return 0;
    default: break;
  }
  // A single byte that gets this far is a half-width katakana. Setting the top bit gives one
  // result for both spellings: 0x31 and 0xB1 each become 8E B1.
  if (l == 1) {
    o[0] = 0x8E;
    o[1] = s[0] | 0x80;
    return 2;
  }
  // A two-byte character moves to EUC form by setting the top bits: 30 21 becomes B0 A1.
  o[0] = s[0] | 0x80;
  o[1] = s[1] | 0x80;
  return 2;
}

// Writes one CP51932 character, preceded by an escape if it needs another set than the one in
// force. With ASCII in force, B0 A1 becomes 1B 24 42 30 21, five bytes; a second kanji then takes
// two.
int fun_so_cp5022x_encoder(void *state, const unsigned char *s, size_t l, unsigned char *o,
                           size_t) {
  // The length is tested first because a single byte is ASCII here; of the two-byte forms, the
  // lead 0x8E marks half-width katakana.
  unsigned char want = l == 1 ? kAscii : s[0] == 0x8E ? kKatakana : kJis1983;
  int n = 0;
  if (want != st(state)) {
    n = want == kAscii ? put_escape(o, 0x28, 0x42)
        : want == kKatakana ? put_escape(o, 0x28, 0x49)
                            : put_escape(o, 0x24, 0x42);
    // Recorded so that later characters of the same set need no escape.
    st(state) = want;
  }
  if (l == 1) {
    o[n++] = s[0] & 0x7F;
  } else if (want == kKatakana) {
    // The 0x8E prefix is left out, as the escape has already named the set: 8E B1 is written as
    // 31.
    o[n++] = s[1] & 0x7F;
  } else {
    o[n++] = s[0] & 0x7F;
    o[n++] = s[1] & 0x7F;
  }
  return n;
}

// Writes ESC $ B unless JIS X 0208 is in force, then takes it.
int enter_jis(void *state, bool in_force, unsigned char *o) {
  // Sets the state even when no escape is written, because flush_pending arrives here with
  // kKatakana in it.
  st(state) = kJis1983;
  return in_force ? 0 : put_escape(o, 0x24, 0x42);
}

// Writes a pending katakana (state 3) as its full-width form, merging a following sound mark
// (s, l: the current character, or none at the end); sets *absorbed when the mark merged.
int flush_pending(void *state, const unsigned char *s, size_t l, unsigned char *o,
                  bool *absorbed) {
  // State byte 2 holds the waiting katakana and byte 1 the set in force before it was held. Byte 0
  // cannot tell the set at this point, as it marks the wait.
  unsigned k = st(state, 2);
  int n = enter_jis(state, st(state, 1) == kJis1983, o);
  // The table starts at 0xA1, so 0xB6 has index 21 and gives 25 2B.
  const unsigned char *p = tbl0208[k - 0xA1];
  unsigned add = 0;
  // The voiced form follows the plain one in JIS X 0208, so B6 with DE turns 25 2B into 25 2C. No
  // range test is needed, because each katakana that the encoder holds back has a voiced form.
  if (l == 2 && s[0] == 0x8E && s[1] == 0xDE) add = 1;
  // The semi-voiced form lies two places on and exists for CA to CE alone: CA with DF turns 25 4F
  // into 25 51. Any other katakana leaves the mark to be written separately.
  if (l == 2 && s[0] == 0x8E && s[1] == 0xDF && (k & 0x7F) >= 0x4A && (k & 0x7F) <= 0x4E)
    add = 2;
  o[n++] = p[0];
  o[n++] = static_cast<unsigned char>(p[1] + add);
  *absorbed = add != 0;
  return n;
}

// Converts half-width katakana to full width. A katakana that could take a sound mark is held back
// until the next character shows whether one follows. In this encoder kKatakana in state byte 0
// means that one is waiting, not that the katakana set was selected in the output.
int fun_so_cp50220_encoder(void *state, const unsigned char *s, size_t l, unsigned char *o,
                           size_t) {
  int n = 0;
  if (st(state) == kKatakana) {
    bool absorbed = false;
    n = flush_pending(state, s, l, o, &absorbed);
    // The mark is already part of the character just written, so going on would write it twice.
    if (absorbed) return n;
  }
  if (!(l == 2 && s[0] == 0x8E)) return n + fun_so_cp5022x_encoder(state, s, l, o + n, 0);
  unsigned b = s[1];
  // These are the katakana with a voiced form. The rest, and the sound marks themselves, need no
  // waiting and are written below.
  if ((b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE)) {
    // The old set must be saved before byte 0 is overwritten two lines down, or flush_pending
    // could not tell whether an escape is due. After a flush it is kJis1983.
    st(state, 1) = st(state);
    st(state, 2) = static_cast<unsigned char>(b);
    st(state) = kKatakana;
    return n;
  }
  // A katakana that cannot merge, or a mark with nothing to merge into, is written at once: a lone
  // DE becomes 21 2B. The table index requires b to be in 0xA1-0xDF.
  n += enter_jis(state, st(state) == kJis1983, o + n);
  o[n++] = tbl0208[b - 0xA1][0];
  o[n++] = tbl0208[b - 0xA1][1];
  return n;
}

// Writes what is still held and returns the output to ASCII. If B6 was held with ASCII in force
// before it, the output is 1B 24 42 25 2B 1B 28 42, eight bytes.
int finish_cp50220_encoder(void *state, unsigned char *o, size_t) {
  // Neither a waiting katakana nor a foreign set is possible in this state, so nothing is due.
  if (st(state) == kAscii) return 0;
  int n = 0;
  if (st(state) == kKatakana) {
    bool absorbed;
    // With length 0 the null pointer is not read and no mark can merge, so absorbed needs no
    // check.
    n = flush_pending(state, nullptr, 0, o, &absorbed);
  }
  st(state) = kAscii;
  return n + put_escape(o + n, 0x28, 0x42);
}

// Derives the optional slots from the arguments: a nonzero state size brings in the initialiser,
// and a finish function brings in the reset-size function. The finish function also fills a second
// slot, so one routine serves both uses.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_out,
                                   int kind, uint64_t state, zt_trans_fun_si si,
                                   zt_trans_fun_so so, zt_trans_finish_func finish = nullptr) {
  return zt_transcoder_def{src, dst, tree, iso2022_byte_array, sizeof iso2022_byte_array,
                           iso2022_word_array,
                           sizeof iso2022_word_array / sizeof iso2022_word_array[0], 4, 1, 3,
                           max_out, kind, state, state ? iso2022jp_init : nullptr,
                           state ? iso2022jp_init : nullptr, nullptr, si, nullptr, so, finish,
                           finish ? iso2022jp_encoder_reset_sequence_size : nullptr, finish,
                           nullptr};
}

constexpr zt_transcoder_def zt_iso2022jp_decoder =
    record("ISO-2022-JP", "stateless-ISO-2022-JP", kTree_iso2022jp_decoder, 3, COMPAT_DECODER, 1,
           fun_si_iso2022jp_decoder, fun_so_iso2022jp_decoder);
constexpr zt_transcoder_def zt_iso2022jp_encoder =
    record("stateless-ISO-2022-JP", "ISO-2022-JP", kTree_iso2022jp_encoder, 5, COMPAT_ENCODER, 1,
           nullptr, fun_so_iso2022jp_encoder, finish_iso2022jp_encoder);
// The two conversions between EUC-JP and the stateless form have state size 0, because each
// character carries all that its conversion needs.
constexpr zt_transcoder_def zt_stateless_iso2022jp_to_eucjp =
    record("stateless-ISO-2022-JP", "EUC-JP", kTree_stateless_iso2022jp_to_eucjp, 2,
           COMPAT_CONVERTER, 0, nullptr, fun_so_stateless_iso2022jp_to_eucjp);
constexpr zt_transcoder_def zt_eucjp_to_stateless_iso2022jp =
    record("EUC-JP", "stateless-ISO-2022-JP", kTree_eucjp_to_stateless_iso2022jp, 3,
           COMPAT_CONVERTER, 0, nullptr, fun_so_eucjp_to_stateless_iso2022jp);
// The CP50220 and CP50221 decoders have the same tree and functions, so they read input alike; the
// two encodings differ in how they are written.
constexpr zt_transcoder_def zt_cp50220_decoder =
    record("CP50220", "cp51932", kTree_cp50221_decoder, 3, COMPAT_DECODER, 1,
           fun_si_cp50221_decoder, fun_so_cp50221_decoder);
constexpr zt_transcoder_def zt_cp50221_decoder =
    record("CP50221", "cp51932", kTree_cp50221_decoder, 3, COMPAT_DECODER, 1,
           fun_si_cp50221_decoder, fun_so_cp50221_decoder);
// Needs three bytes of state: the current set or waiting mark, the set before the wait, and the
// held katakana.
constexpr zt_transcoder_def zt_cp50220_encoder =
    record("CP51932", "CP50220", kTree_cp5022x_encoder, 5, COMPAT_ENCODER, 3, nullptr,
           fun_so_cp50220_encoder, finish_cp50220_encoder);
// Keeps half-width katakana as they are, so one state byte is enough and the ISO-2022-JP finish
// function can be shared.
constexpr zt_transcoder_def zt_cp50221_encoder =
    record("CP51932", "CP50221", kTree_cp5022x_encoder, 5, COMPAT_ENCODER, 1, nullptr,
           fun_so_cp5022x_encoder, finish_iso2022jp_encoder);

}  // namespace

extern "C" ZT_API void Init_iso2022(void) {
  // The list holds pointers to static records, so it may vanish after the loop while the
  // registered addresses stay valid.
  for (const zt_transcoder_def *def :
       {&zt_iso2022jp_decoder, &zt_iso2022jp_encoder, &zt_stateless_iso2022jp_to_eucjp,
        &zt_eucjp_to_stateless_iso2022jp, &zt_cp50220_decoder, &zt_cp50221_decoder,
        &zt_cp50220_encoder, &zt_cp50221_encoder})
    zt_register_transcoder(def);
}
