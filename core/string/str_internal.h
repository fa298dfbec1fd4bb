// Helpers shared by the units of core/string.
#pragma once

#include <string>
#include <string_view>

#include "encoding/enc_internal.h"
#include "internal.h"

namespace zt::str {

inline bool is_string(zt_value v) { return zt_type(v) == T_STRING; }
inline bool heap_form(zt_value s) { return (ZT_HEADER(s)->flags & ZT_STRING_HEAP_FLAG) != 0; }
inline const char *beg(zt_value s) { return zt_string_ptr(s); }
inline const char *end(zt_value s) { return zt_string_ptr(s) + zt_string_length(s); }
inline long len(zt_value s) { return (long)zt_string_length(s); }

// Usable bytes before the buffer must grow (the NUL is extra).
long capacity(zt_value s);
// New string of class klass holding the bytes, with the encoding index given.
zt_value alloc_with(zt_value klass, const char *p, long n, int encidx);
// New String (class of `like`, encoding of `like`) holding the bytes.
zt_value new_like(zt_value like, const char *p, long n);
// Ensures room for `total` bytes (owned buffer); keeps contents.
void reserve(zt_value s, long total);
// Sets the length within the capacity and writes the NUL.
void set_length(zt_value s, long n);
// Checks frozen and temporary locks; makes the bytes owned; clears the code range.
void modify(zt_value s);
void modify_keep_cr(zt_value s);
// Appends with encoding negotiation (raises Encoding::CompatibilityError).
void append(zt_value s, zt_value other);

// Character helpers following the string's encoding.
bool single_byte_optimizable(zt_value s);
long char_count(const char *p, const char *e, const zt_encoding_def *enc);
long char_count(zt_value s);
// Pointer after n characters from p (nullptr when the string has fewer).
const char *nth_char(const char *p, const char *e, long n, const zt_encoding_def *enc);
// Byte offset of character index ci in s (ci <= length), or -1.
long char_to_byte(zt_value s, long ci);
// Character index of a byte offset.
long byte_to_char(zt_value s, long bi);

// Replaces bytes [bbeg, bbeg+blen) with `val`'s bytes (encoding already checked).
void splice_bytes(zt_value s, long bbeg, long blen, const char *p, long n);

std::string inspect_bytes(zt_value s);  // the language's String#inspect text

// Appends the character with code c in enc (RangeError when it has none).
void cat_codepoint(zt_value s, zt_codepoint c, const zt_encoding_def *enc);

void init_string_methods();
void init_string_regexp_methods();
void init_symbol_methods();

// ids used often
struct Ids {
  zt_ident to_s, to_str, inspect, eq, cmp, match, succ, to_sym, hash, begin, end, aref, to_i,
      to_f;
};
const Ids &ids();

}  // namespace zt::str
