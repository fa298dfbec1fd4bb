// Encoding helpers shared by the string and encoding units of the core.
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace zt::enc {

// Code ranges as kept in a string's flags (CR_SHIFT).
enum : int { CR_UNKNOWN = 0, CR_7BIT = 1, CR_VALID = 2, CR_BROKEN = 3 };

// Record of an index; loads a declared encoding on first use. nullptr for an unknown index.
zt_encoding_def *from_index(int idx);
// Registered name of an index ("" when unknown).
std::string_view name_of(int idx);
int count();  // number of indexes in use
bool is_dummy(int idx);

// The default external encoding's index once its record is loaded, else -1. An index keeps
// its number when its record is replaced or another is registered, so only a new default
// clears it (read for every line an IO reads).
extern int default_external_known;
int default_external_index_slow();
inline int default_external_index() {
  int i = default_external_known;
  return i >= 0 ? i : default_external_index_slow();
}

inline bool ascii_compat(const zt_encoding_def *e) {
  return e->min_length == 1 && !zt_enc_dummy_p(e);
}
inline bool single_byte(const zt_encoding_def *e) { return e->max_length == 1; }

// Record of a string (ASCII-8BIT when its index is unknown).
zt_encoding_def *of_str(zt_value str);

// Byte length of the character at p: the precise length when the bytes form a character,
// otherwise the encoding's minimum (bounded by e - p). Always >= 1 while p < e.
inline int mbclen(const char *p, const char *e, const zt_encoding_def *enc) {
  int n = enc->mbc_enc_len((const zt_uchar *)p, (const zt_uchar *)e, enc);
  if (n > 0 && n <= e - p) return n;
  int m = enc->min_length;
  return m <= e - p ? m : (int)(e - p);
}
// Length of a valid character at p, or 0 when the bytes are invalid or incomplete.
inline int valid_len(const char *p, const char *e, const zt_encoding_def *enc) {
  if (p >= e) return 0;
  int n = enc->mbc_enc_len((const zt_uchar *)p, (const zt_uchar *)e, enc);
  return n > 0 && n <= e - p ? n : 0;
}
inline zt_codepoint code_at(const char *p, const char *e, const zt_encoding_def *enc) {
  return enc->mbc_to_code((const zt_uchar *)p, (const zt_uchar *)e, enc);
}

int scan_coderange(const char *p, const char *e, const zt_encoding_def *enc);
int coderange(zt_value str);  // cached in the flags
inline int coderange_known(zt_value str) {  // the cached one, CR_UNKNOWN when none
  return (int)((ZT_HEADER(str)->flags & CR_MASK) >> CR_SHIFT);
}
inline void clear_coderange(zt_value str) { ZT_HEADER(str)->flags &= ~CR_MASK; }
inline void set_coderange(zt_value str, int cr) {
  auto &f = ZT_HEADER(str)->flags;
  f = (f & ~CR_MASK) | ((uint64_t)cr << CR_SHIFT);
}

// Whether bytes equal means strings equal (both 7-bit, or same encoding, ...).
bool str_comparable(zt_value a, zt_value b);

// Encoding of the character-class test the string code uses (class numbers of the record).
enum Ctype : unsigned {
  CT_NEWLINE = 0, CT_ALPHA, CT_BLANK, CT_CNTRL, CT_DIGIT, CT_GRAPH, CT_LOWER, CT_PRINT,
  CT_PUNCT, CT_SPACE, CT_UPPER, CT_XDIGIT, CT_WORD, CT_ALNUM, CT_ASCII
};
inline bool is_ctype(zt_codepoint c, Ctype t, const zt_encoding_def *enc) {
  return enc->is_code_ctype(c, t, enc) > 0;
}

// The Encoding object of an index (made on first use).
zt_value object_of(int idx);

// Plug-in hook: loads the plug-in that serves a declared name; true when it registered the
// record. Unset until plug-in loading of encodings exists.
using Loader = bool (*)(const char *name);
extern Loader loader;

// Registry operations the encoding registry plug-in will call.
int declare(const char *name);                       // a name whose record comes later
int alias(const char *alias, const char *existing);  // another name for an index
int replicate(const char *name, const char *existing);
int dummy(const char *name);
void set_unicode(int idx);
void set_base(const char *name, const char *base);  // name is a variant of base
std::string_view base_of(int idx);                   // "" when none
bool is_unicode(int idx);
// Sets the loader and runs the registry plug-in (once the Encoding class exists).
void load_registry();

}  // namespace zt::enc
