// RIPEMD-160 compression, update and padding.
#include "rmd160.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace {

using Words = std::array<uint8_t, 80>;

// Message-word order and rotation amounts of the left and right lines, five rounds of
// sixteen steps each, and the two lines' round constants.
constexpr Words kWordLeft = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,   //
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,  //
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2,   //
    4, 0, 5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr Words kWordRight = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,  //
    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr Words kRotLeft = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,  //
    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr Words kRotRight = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,   //
    8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// On both lines the zero constant belongs to the round that uses x ^ y ^ z: the first round on the
// left and the last on the right.
constexpr std::array<uint32_t, 5> kConstLeft = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC,
                                                0xA953FD4E};
constexpr std::array<uint32_t, 5> kConstRight = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3,
                                                 0x7A6D76E9, 0x00000000};

// Held as native integers; byte order matters only in load_le32 and store_le32.
constexpr std::array<uint32_t, 5> kInitialState = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                                   0x10325476, 0xC3D2E1F0};

// The five boolean functions, by round.
template <int Round>
[[gnu::always_inline]] inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
  // In round 1 each bit of x picks between y and z; in round 3 each bit of z picks between x and
  // y.
  if constexpr (Round == 0) return x ^ y ^ z;
  else if constexpr (Round == 1) return (x & y) | (~x & z);
  else if constexpr (Round == 2) return (x | ~y) ^ z;
  else if constexpr (Round == 3) return (x & z) | (y & ~z);
  else return x ^ (y | ~z);
}

// Working registers of one line. Both lines start from the same chaining value and do not meet
// until the end of the transform.
struct Line {
  uint32_t a, b, c, d, e;
};

// One step; the left line runs the functions in round order, the right line in reverse.
template <int J, bool Right>
[[gnu::always_inline]] inline void step(Line &l, const uint32_t *x) {
  // All parameters are resolved at compile time. For J = 17 the round is 1: the left line uses
  // function 1, word 4 and rotation 6, while the right line uses function 3, word 11 and rotation
  // 13.
  constexpr int round = J / 16;
  constexpr int fn = Right ? 4 - round : round;
  constexpr uint32_t k = Right ? kConstRight[round] : kConstLeft[round];
  constexpr int word = Right ? kWordRight[J] : kWordLeft[J];
  constexpr int rot = Right ? kRotRight[J] : kRotLeft[J];
  // Unsigned addition wraps modulo 2^32, which the algorithm relies on. The new value is computed
  // before the registers shift because it needs the old a and e.
  const uint32_t t = std::rotl(l.a + f<fn>(l.b, l.c, l.d) + x[word] + k, rot) + l.e;
  l.a = l.e;
  l.e = l.d;
  l.d = std::rotl(l.c, 10);
  l.c = l.b;
  l.b = t;
}

// The comma fold runs J from 0 to 79 in order. Each step depends on the previous one of its own
// line, while left and right could be interleaved in another way without changing the result.
template <size_t... J>
[[gnu::always_inline]] inline void all_steps(Line &left, Line &right, const uint32_t *x,
                                             std::index_sequence<J...>) {
  ((step<J, false>(left, x), step<J, true>(right, x)), ...);
}

inline uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void decode_block(uint32_t x[16], const unsigned char *p) {
  for (int i = 0; i < 16; i++) x[i] = load_le32(p + 4 * i);
}

// Decodes into aligned words first, so block may point anywhere in the caller's data.
inline void compress(uint32_t state[5], const unsigned char *block) {
  uint32_t x[16];
  decode_block(x, block);
  zt_Digest_RMD160_Transform(state, x);
}

zt_rmd160_context *ctx_of(void *c) { return static_cast<zt_rmd160_context *>(c); }

}  // namespace

extern "C" {

// Leaves block_buffer as it is, because only its first buffered bytes are ever read as input.
void zt_Digest_RMD160_Init(void *context) {
  zt_rmd160_context *ctx = ctx_of(context);
  std::memcpy(ctx->state, kInitialState.data(), sizeof ctx->state);
  ctx->byte_count[0] = ctx->byte_count[1] = 0;
  ctx->buffered = 0;
}

void zt_Digest_RMD160_Transform(uint32_t state[5], const uint32_t block[16]) {
  Line left{state[0], state[1], state[2], state[3], state[4]};
  Line right = left;
  all_steps(left, right, block, std::make_index_sequence<80>{});
  // Each new word adds one old state word, one left register and one right register, each shifted
  // by one place. state[0] is still needed for state[4], so its new value waits in t and is stored
  // last.
  const uint32_t t = state[1] + left.c + right.d;
  state[1] = state[2] + left.d + right.e;
  state[2] = state[3] + left.e + right.a;
  state[3] = state[4] + left.a + right.b;
  state[4] = state[0] + left.b + right.c;
  state[0] = t;
}

void zt_Digest_RMD160_Update(void *context, const unsigned char *data, size_t n) {
  zt_rmd160_context *ctx = ctx_of(context);
  // The sum is made in 64 bits so that a carry out of the low word reaches the high word. With a
  // low count of 0xFFFFFFFF and n = 1, the low word becomes 0 and the high word grows by 1.
  const uint64_t low = uint64_t(ctx->byte_count[0]) + n;
  ctx->byte_count[1] += static_cast<uint32_t>(low >> 32);
  ctx->byte_count[0] = static_cast<uint32_t>(low);

  // A block is compressed as soon as it is full, so buffered stays below 64 between calls and
  // Finish has room for its marker byte.
  if (ctx->buffered + n < 64) {
    std::memcpy(ctx->block_buffer + ctx->buffered, data, n);
    ctx->buffered += static_cast<uint32_t>(n);
    return;
  }
  size_t ofs = 0;
  if (ctx->buffered > 0) {  // complete the waiting block first
    // With 10 bytes waiting and n = 150, ofs is 54 and 96 bytes remain: one whole block is read at
    // offset 54, and the last 32 bytes, from offset 118, are kept.
    ofs = 64 - ctx->buffered;
    std::memcpy(ctx->block_buffer + ctx->buffered, data, ofs);
    compress(ctx->state, ctx->block_buffer);
    n -= ofs;
  }
  // whole blocks straight from the caller's bytes
  const size_t blocks = n / 64;
  for (size_t i = 0; i < blocks; i++) compress(ctx->state, data + ofs + 64 * i);
  ctx->buffered = static_cast<uint32_t>(n % 64);
  std::memcpy(ctx->block_buffer, data + ofs + 64 * blocks, ctx->buffered);
}

void zt_Digest_RMD160_Finish(void *context, unsigned char *output) {
  zt_rmd160_context *ctx = ctx_of(context);
  // The marker always fits because buffered is at most 63; in that case the memset below clears
  // nothing.
  ctx->block_buffer[ctx->buffered] = 0x80;
  std::memset(ctx->block_buffer + ctx->buffered + 1, 0, 63 - ctx->buffered);
  uint32_t x[16];
  decode_block(x, ctx->block_buffer);
  // The length fills bytes 56 to 63. With 55 bytes buffered the marker lands at 55 and all fits;
  // with 56 it would occupy the length field, so this block is compressed and the length goes into
  // a block of zeros.
  if (ctx->buffered > 55) {  // no room for the length: one more block
    zt_Digest_RMD160_Transform(ctx->state, x);
    std::memset(x, 0, sizeof x);
  }
  // The length is given in bits, low word first. A count of 0x20000000 bytes shifts to 0 here, and
  // its top bits reappear as 1 in x[15].
  x[14] = ctx->byte_count[0] << 3;
  x[15] = (ctx->byte_count[0] >> 29) | (ctx->byte_count[1] << 3);
  // The state now includes the padding while the counters are unchanged, so the context needs Init
  // before it takes a new message.
  zt_Digest_RMD160_Transform(ctx->state, x);
  if (output != nullptr)
    for (int i = 0; i < 5; i++) store_le32(output + 4 * i, ctx->state[i]);
}
}
