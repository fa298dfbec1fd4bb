/* The transcoder record that transcoder plug-ins register, the byte-lookup table layout the
 * core walks, and the core's registry calls.
 *
 * Tables. A plug-in's records share one byte array and one word array (host-order uint32
 * words). Nodes and info lists are addressed by byte offsets into the word array (multiples of
 * 4). A node at offset N is the words N/4 (byte-array offset of its block) and N/4 + 1 (word-array
 * byte offset of its info list). A block is min, max, then max - min + 1 index bytes; the input
 * byte b selects info-list word block[2 + b - min], and a byte outside [min, max] is
 * INFO_INVALID. A word whose low two bits are 0 is the next node; any other word is an info word
 * whose low five bits are its code. */
#ifndef ZOLT_TRANSCODE_H
#define ZOLT_TRANSCODE_H

#include <stddef.h>
#include <stdint.h>
#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

/* info codes (low five bits of an info word) */
enum {
  INFO_PASS = 0x01,      /* the character's input bytes unchanged */
  INFO_OUT1 = 0x02,      /* bits 8-15 */
  INFO_OUT2 = 0x03,      /* bits 8-15, 16-23 */
  INFO_OUT3 = 0x05,      /* bits 8-15, 16-23, 24-31 */
  INFO_OUT4 = 0x06,      /* 0xF0 | bits 5-7, then bits 8-15, 16-23, 24-31 */
  INFO_INVALID = 0x07,   /* not a character of the source */
  INFO_UNDEF = 0x09,     /* valid, but the destination lacks it */
  INFO_EMPTY = 0x0A,     /* consume, emit nothing */
  INFO_CALL_II = 0x0B,   /* never used */
  INFO_CALL_SI = 0x0D,   /* fun_si answers the info word, or a node to go on from */
  INFO_CALL_IO = 0x0E,   /* never used */
  INFO_CALL_SO = 0x0F,   /* fun_so writes the output */
  INFO_STRING = 0x11,    /* counted string at byte-array offset word >> 6: length - 4, bytes */
  INFO_GB4 = 0x12,       /* bits 8-15, 0x30 | bits 24-27, bits 16-23, 0x30 | bits 28-31 */
  INFO_CALL_SIO = 0x13   /* fun_sio with the info word (operand in bits 8 and up) */
};

#define ZT_TRANS_INFO_CODE(w) ((uint32_t)(w) & 0x1F)
#define ZT_TRANS_IS_NODE(w) (((uint32_t)(w) & 3) == 0)
#define ZT_TRANS_OUT1(b0) (((uint32_t)(b0) << 8) | INFO_OUT1)
#define ZT_TRANS_OUT2(b0, b1) (((uint32_t)(b0) << 8) | ((uint32_t)(b1) << 16) | INFO_OUT2)
#define ZT_TRANS_OUT3(b0, b1, b2) \
  (((uint32_t)(b0) << 8) | ((uint32_t)(b1) << 16) | ((uint32_t)(b2) << 24) | INFO_OUT3)
#define ZT_TRANS_STRING(offset) (((uint32_t)(offset) << 6) | INFO_STRING)
/* the bit of an INFO_CALL_SIO word that marks a four-byte GB18030 run */
#define ZT_TRANS_SIO_FOUR_BYTE 0x2000000u

/* compat_kind */
enum { COMPAT_CONVERTER = 0, COMPAT_DECODER = 1, COMPAT_ENCODER = 2 };

typedef int (*zt_trans_state_func)(void *state);
typedef uint32_t (*zt_trans_fun_ii)(uint32_t info);
typedef uint32_t (*zt_trans_fun_si)(void *state, const unsigned char *s, size_t len);
typedef int (*zt_trans_fun_io)(uint32_t info, unsigned char *o, size_t osize);
typedef int (*zt_trans_fun_so)(void *state, const unsigned char *s, size_t len, unsigned char *o,
                               size_t osize);
typedef int (*zt_trans_finish_func)(void *state, unsigned char *o, size_t osize);
typedef int (*zt_trans_fun_sio)(void *state, const unsigned char *s, size_t len, uint32_t info,
                                unsigned char *o, size_t osize);

typedef struct zt_transcoder_def {
  const char *source;      /* "" for a decorator */
  const char *destination; /* or the decorator's name */
  uint32_t tree_start;     /* word-array byte offset of the root node */
  const unsigned char *byte_array;
  uint32_t byte_array_length;
  const uint32_t *word_array;
  uint32_t word_array_length; /* in words */
  int32_t word_size;          /* 4 */
  int32_t input_unit;         /* 1, 2 (UTF-16 sources) or 4 (UTF-32 sources) */
  int32_t max_input;
  int32_t max_output; /* as stored: no bound on what a character produces */
  int32_t compat_kind;
  uint64_t state_size;
  zt_trans_state_func state_init;
  zt_trans_state_func state_fini;
  zt_trans_fun_ii fun_ii;
  zt_trans_fun_si fun_si;
  zt_trans_fun_io fun_io;
  zt_trans_fun_so fun_so;
  zt_trans_finish_func finish;
  zt_trans_state_func reset_size;
  zt_trans_finish_func reset_state;
  zt_trans_fun_sio fun_sio;
} zt_transcoder_def;

#ifdef __cplusplus
static_assert(sizeof(zt_transcoder_def) == 160, "transcoder record is 160 bytes");
static_assert(offsetof(zt_transcoder_def, tree_start) == 16, "tree_start at 16");
static_assert(offsetof(zt_transcoder_def, byte_array) == 24, "byte_array at 24");
static_assert(offsetof(zt_transcoder_def, word_array) == 40, "word_array at 40");
static_assert(offsetof(zt_transcoder_def, word_size) == 52, "word_size at 52");
static_assert(offsetof(zt_transcoder_def, state_size) == 72, "state_size at 72");
static_assert(offsetof(zt_transcoder_def, state_init) == 80, "functions from 80");
static_assert(offsetof(zt_transcoder_def, fun_sio) == 152, "fun_sio last");
#else
_Static_assert(sizeof(zt_transcoder_def) == 160, "transcoder record is 160 bytes");
#endif

/* One step of the walk: the result of input byte b at the node at word-array byte offset node. */
static inline uint32_t zt_trans_step(const unsigned char *byte_array, const uint32_t *word_array,
                                     uint32_t node, unsigned char b) {
  const unsigned char *block = byte_array + word_array[node / 4];
  if (b < block[0] || b > block[1]) return INFO_INVALID;
  return word_array[word_array[node / 4 + 1] / 4 + block[2 + b - block[0]]];
}

/* Core registry calls. A pair is declared before its plug-in loads (names compare
 * case-insensitively; the source of a decorator is ""); the plug-in enc/trans/<lib> loads on the
 * pair's first use, and its entry Init_<lib> registers each record, which serves the declared
 * pair with its source and destination. */
ZT_API void zt_declare_transcoder(const char *source, const char *destination, const char *lib);
ZT_API void zt_register_transcoder(const zt_transcoder_def *def);

#ifdef __cplusplus
}
#endif

#endif
