// The Kanaconv converter: one engine over process globals (not re-entrant; the interpreter
// lock serialises calls). kanaconv.cpp is the module around it, engine.cpp the engine.
#ifndef KANACONV_INTERNAL_H
#define KANACONV_INTERNAL_H

#include <cstdint>

#include "zolt/encoding.h"
#include "zolt/zolt.h"

namespace kanaconv {

using kchar = int32_t;

struct NativeEncoding;
struct Encoding {
  int id;
  const char *name;
  const NativeEncoding *base_encoding;
};

// The converter's encodings by id (36 entries).
const Encoding *enc_from_index(int id);
int enc_find_index(const char *name);
const Encoding *enc_find(const char *name);
const char *native_name(const Encoding *enc);
bool str_caseeql(const char *a, const char *b);

// Engine entry points (engine.cpp).
void reinit();
int split_options(const char *text);
const Encoding *output_encoding();
void set_output_encoding_plain(const Encoding *enc);
void clear_output_bom();
bool mimeout_on();
void convert();  // runs kanji_convert over the input globals
const char *guessed_code();
void set_guess(int f);
// Called before a conversion: the input bytes and the byte sink.
void set_input(const unsigned char *p, int32_t len);
using Sink = void (*)(int c);
void set_sink(Sink s);
// The result buffer: grow(&buf, &cap) enlarges it when full.
using Grow = void (*)(unsigned char **buf, int64_t *cap);
void set_output(unsigned char *buf, int64_t cap, Grow g);
int64_t output_length();
int call_count();
const Encoding *default_encoding();
zt_encoding_def *zt_kanaconv_enc_get_impl(const char *name);

}  // namespace kanaconv

#endif
