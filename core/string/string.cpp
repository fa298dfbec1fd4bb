// String objects: storage (embedded and heap forms, sharing, temporary locks), the C API of
// construction, concatenation, comparison, hashing and conversion.
#include <sys/random.h>

#include <climits>
#include <cstdio>

#include "regexp/regexp_internal.h"
#include "string/line_pool.h"
#include "string/str_internal.h"
#include "encoding/builtin_encodings.h"
#include "vm/vm.h"

// Keeps a string's bytes in the object's own slot when they fit, in a heap buffer the string owns,
// or in a buffer it borrows from a frozen root or from static memory. A write first passes the
// frozen and lock checks and takes ownership of borrowed bytes, then reserves room, fills it and
// sets the length, which also writes the closing NUL. The cached code range is dropped on a write
// and put back only where the result is known. Constructors in the C API funnel into a few
// allocation helpers, and appends into one routine that copes with a source lying inside its
// target. The header flags and the heap fields must agree at each step, because the collector's
// mark and free hooks read both.
ZT_API zt_value zt_cString = 0;

namespace zt::str {

namespace {

constexpr long EMBED = ZT_STRING_EMBED_CAPA;

inline zt_string_object *obj(zt_value s) { return (zt_string_object *)(uintptr_t)s; }
inline uint64_t &flags(zt_value s) { return ZT_HEADER(s)->flags; }

inline void set_embed_len(zt_value s, long n) {
  flags(s) = (flags(s) & ~ZT_STRING_EMBED_LEN_MASK) | ((uint64_t)n << ZT_STRING_EMBED_LEN_SHIFT);
}

// True when the bytes belong to a root or to static memory: they may be read, but not written,
// reallocated or freed through s.
inline bool borrowed(zt_value s) {
  return heap_form(s) && (flags(s) & (STR_NOFREE | STR_SHARED));
}

[[noreturn]] void negative_size() {
  zt_raise(zt_eArgError, "negative string size (or size too big)");
}

// Gives a heap string a buffer of its own with room for `cap` bytes.
void make_owned(zt_value s, long cap) {
  // The room asked for is raised to the present length, so the copy below fits even when the
  // caller passes less.
  long n = len(s);
  if (cap < n) cap = n;
  char *buf = (char *)zolt_xmalloc((size_t)cap + 1);
  memcpy(buf, obj(s)->as.heap.ptr, (size_t)n);
  buf[n] = '\0';
  // The flags and aux change together: aux holds the root while STR_SHARED is set and the capacity
  // otherwise, so a stale flag would make str_mark follow a capacity as if it were an object.
  flags(s) &= ~(STR_NOFREE | STR_SHARED);
  obj(s)->as.heap.ptr = buf;
  obj(s)->as.heap.aux.capa = cap;
}

// The frozen string that owns the bytes s points to (made when s owns them itself).
zt_value share_root(zt_value s) {
  // A sharer carries STR_NOFREE as well as STR_SHARED, so the shared test must come first;
  // otherwise its root would be missed and the bytes taken for static ones. Handing back the
  // existing root also keeps chains of roots from forming.
  if (flags(s) & STR_SHARED) return obj(s)->as.heap.aux.shared;
  if (flags(s) & STR_NOFREE) return 0;  // static bytes
  // A frozen owner can serve as the root itself, since its bytes no longer change and no extra
  // object is needed.
  if (flags(s) & ZT_FLAG_FROZEN) return s;
  // The root has class word 0. It is allocated while s still owns the buffer, and only then does
  // ownership pass over: the root gets pointer and capacity, and s becomes one more borrower.
  zt_value root = zt::new_object(0, T_STRING | ZT_STRING_HEAP_FLAG | ZT_FLAG_FROZEN |
                                        (flags(s) & (ENC_MASK | CR_MASK)));
  obj(root)->as.heap.len = obj(s)->as.heap.len;
  obj(root)->as.heap.ptr = obj(s)->as.heap.ptr;
  obj(root)->as.heap.aux.capa = obj(s)->as.heap.aux.capa;
  flags(s) |= STR_SHARED | STR_NOFREE;
  obj(s)->as.heap.aux.shared = root;
  return root;
}

zt_value new_shared_of(zt_value klass, zt_value str) {
  // Embedded bytes live inside the object and cannot be lent out, so this case makes a plain copy,
  // without the code range.
  if (!heap_form(str)) return alloc_with(klass, beg(str), len(str), enc_index(str));
  zt_value root = share_root(str);
  zt_value n = zt::new_object(klass, T_STRING | ZT_STRING_HEAP_FLAG | STR_NOFREE |
                                         (root ? STR_SHARED : 0) |
                                         (flags(str) & (ENC_MASK | CR_MASK)));
  obj(n)->as.heap.len = obj(str)->as.heap.len;
  obj(n)->as.heap.ptr = obj(str)->as.heap.ptr;
  // For static bytes root is 0 and STR_SHARED stays unset, so this field is not marked.
  obj(n)->as.heap.aux.shared = root;
  return n;
}

void str_mark(zt_value s) {
  // A borrower keeps its root alive through this mark; without it the sweep could free the buffer
  // under the string.
  if (heap_form(s) && (flags(s) & STR_SHARED)) zt::mark_value(obj(s)->as.heap.aux.shared);
}

uint64_t hash_seed_value() {
  uint64_t seed = 0x9e3779b97f4a7c15ULL;
  // GRND_NONBLOCK returns at once when the system's random pool is not ready yet; the constant
  // mixed with a stack address then serves as the seed.
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed)
    seed ^= (uint64_t)(uintptr_t)&seed;
  return seed;
}

inline uint64_t mum(uint64_t a, uint64_t b) {
  // The high half of the 128-bit product is folded onto the low half, so the carries out of 64
  // bits are not lost.
  __uint128_t r = (__uint128_t)a * b;
  return (uint64_t)r ^ (uint64_t)(r >> 64);
}
inline uint64_t rd64(const unsigned char *p) {
  uint64_t v;
  // memcpy reads eight bytes at any alignment, which a cast to a uint64_t pointer would not allow.
  memcpy(&v, p, 8);
  return v;
}

}  // namespace

// A 64-bit multiply-mix hash of bytes (wide multiplies fold every input bit into the state).
uint64_t hash_bytes(const void *data, size_t n, uint64_t seed) {
  constexpr uint64_t P0 = 0xa0761d6478bd642fULL, P1 = 0xe7037ed1a0b428dbULL,
                     P2 = 0x8ebc6af09c88c6e3ULL, P3 = 0x589965cc75374cc3ULL;
  const unsigned char *p = (const unsigned char *)data;
  uint64_t h = seed ^ mum(seed ^ P0, (uint64_t)n ^ P1);
  size_t i = n;
  // Takes 16 bytes a round while more than 16 remain, so nonempty input leaves a tail of 1 to 16
  // bytes. For n = 40 two rounds leave 8 bytes, read into a alone; for n = 16 no round runs, and a
  // and b take 8 each.
  while (i > 16) {
    h = mum(rd64(p) ^ P1, rd64(p + 8) ^ h);
    p += 16;
    i -= 16;
  }
  uint64_t a = 0, b = 0;
  if (i > 8) {
    a = rd64(p);
    memcpy(&b, p + 8, i - 8);
  } else {
    memcpy(&a, p, i);
  }
  h = mum(a ^ P2 ^ h, b ^ P3);
  // The length enters the last mix too, so inputs that differ only in trailing zero bytes, which
  // leave a and b alike, still end in different states.
  return mum(h ^ P0, (uint64_t)n ^ P1 ^ h);
}

long capacity(zt_value s) {
  if (!heap_form(s)) return EMBED;
  // A borrowed string reports no spare room: aux holds the root rather than a capacity, and
  // growing needs a buffer of its own anyway.
  if (borrowed(s)) return obj(s)->as.heap.len;
  return obj(s)->as.heap.aux.capa;
}

// A null p asks for n zero bytes, which callers then fill in place. In the slot this rests on
// new_object handing out a zeroed payload; a heap buffer is cleared here.
zt_value alloc_with(zt_value klass, const char *p, long n, int encidx) {
  if (n < 0) negative_size();
  if (n <= EMBED) {
    zt_value s = zt::new_object(klass, T_STRING | ((uint64_t)encidx << ENC_SHIFT));
    if (p && n) memcpy(obj(s)->as.ary, p, (size_t)n);
    obj(s)->as.ary[n] = '\0';
    set_embed_len(s, n);
    return s;
  }
  char *buf = (char *)zolt_xmalloc((size_t)n + 1);
  if (p)
    memcpy(buf, p, (size_t)n);
  else
    memset(buf, 0, (size_t)n);
  buf[n] = '\0';
  zt_value s = zt::new_object(klass, T_STRING | ZT_STRING_HEAP_FLAG | ((uint64_t)encidx << ENC_SHIFT));
  obj(s)->as.heap.len = n;
  obj(s)->as.heap.ptr = buf;
  obj(s)->as.heap.aux.capa = n;
  return s;
}

zt_value new_like(zt_value like, const char *p, long n) {
  // The class comes from real_class, so the new string does not take over what real_class skips,
  // and taint follows the source. The code range is left unknown.
  zt_value s = alloc_with(zt::real_class(zt_class_of(like)), p, n, enc_index(like));
  if (ZT_OBJ_TAINTED(like)) flags(s) |= ZT_FLAG_TAINTED;
  return s;
}

void reserve(zt_value s, long total) {
  if (total < 0) negative_size();
  if (!heap_form(s)) {
    if (total <= EMBED) return;
    long n = len(s);
    // The first heap buffer has at least twice the slot's capacity, so a string that has just
    // outgrown its slot does not reallocate on the next small append.
    long cap = total < 2 * EMBED ? 2 * EMBED : total;
    char *buf = (char *)zolt_xmalloc((size_t)cap + 1);
    memcpy(buf, obj(s)->as.ary, (size_t)n + 1);
    // The length bits are cleared because a heap string keeps its length in as.heap.len. The bytes
    // were copied out before this point, since the heap fields written next overlay the slot.
    flags(s) = (flags(s) & ~ZT_STRING_EMBED_LEN_MASK) | ZT_STRING_HEAP_FLAG;
    obj(s)->as.heap.len = n;
    obj(s)->as.heap.ptr = buf;
    obj(s)->as.heap.aux.capa = cap;
    return;
  }
  if (borrowed(s)) {
    make_owned(s, total);
    return;
  }
  long cap = obj(s)->as.heap.aux.capa;
  if (total <= cap) return;
  // Doubling keeps a run of appends linear. With a capacity of 100, a total of 101 gives 200,
  // while a total of 500 gives exactly 500; near the top of long only the exact size is taken.
  long ncap = cap * 2 > total ? cap * 2 : total;
  if (ncap > LONG_MAX / 2) ncap = total;
  obj(s)->as.heap.ptr = (char *)zolt_xrealloc(obj(s)->as.heap.ptr, (size_t)ncap + 1);
  obj(s)->as.heap.aux.capa = ncap;
}

// Does no checking: the caller must have made the bytes owned and reserved n, or the NUL lands
// outside the buffer or in bytes shared with others.
void set_length(zt_value s, long n) {
  if (heap_form(s)) {
    obj(s)->as.heap.len = n;
    obj(s)->as.heap.ptr[n] = '\0';
  } else {
    set_embed_len(s, n);
    obj(s)->as.ary[n] = '\0';
  }
}

// For callers that still need the cached code range or will set it themselves. The checks come
// before make_owned, so a refused write leaves the string as it was.
void modify_keep_cr(zt_value s) {
  zt_check_frozen(s);
  if (flags(s) & STR_TMPLOCK) zt_raise(zt_eRuntimeError, "can't modify string; temporarily locked");
  if (borrowed(s)) make_owned(s, len(s));
}

void modify(zt_value s) {
  modify_keep_cr(s);
  enc::clear_coderange(s);
}

void append(zt_value s, zt_value other) {
  int i1 = enc_index(s), i2 = enc_index(other);
  // The range of s is read from its flags before zt_str_cat clears it. An unknown range stays
  // unknown here, which only means that the result is not marked as 7-bit.
  int cr1 = (int)((flags(s) & CR_MASK) >> CR_SHIFT);
  int idx = i1;
  int cr2 = len(other) ? enc::coderange(other) : enc::CR_7BIT;
  // ASCII text joins any ASCII-compatible string as it is (no scan of s: appends in a loop
  // stay linear)
  bool plain = cr2 == enc::CR_7BIT && enc::ascii_compat(enc::of_str(s)) && enc::ascii_compat(enc::of_str(other));
  // A possible encoding error is raised here, before s is touched.
  if (i1 != i2 && len(other) > 0 && !plain) idx = zt_enc_check(s, other)->index & ZT_ENC_INDEX_MASK;
  if (len(s) == 0) cr1 = enc::CR_7BIT;
  // The volatile copy keeps other reachable while its bytes are read through a bare pointer and s
  // may allocate.
  volatile zt_value keep = other;
  zt_str_cat(s, beg(other), len(other));
  (void)keep;
  if (idx != i1) set_enc_index(s, idx);
  if (cr1 == enc::CR_7BIT && cr2 == enc::CR_7BIT) enc::set_coderange(s, enc::CR_7BIT);
  if (ZT_OBJ_TAINTED(other)) flags(s) |= ZT_FLAG_TAINTED;
}

// Tries the cheap answers first: a cached 7-bit range, then a single-byte encoding. Only then are
// the bytes scanned, and the range found is cached for later calls.
bool single_byte_optimizable(zt_value s) {
  int cr = (int)((flags(s) & CR_MASK) >> CR_SHIFT);
  if (cr == enc::CR_7BIT) return true;
  const zt_encoding_def *e = enc::of_str(s);
  if (enc::single_byte(e)) return true;
  return enc::coderange(s) == enc::CR_7BIT;
}

long char_count(const char *p, const char *e, const zt_encoding_def *enc) {
  if (enc::single_byte(enc)) return (long)(e - p);
  long n = 0;
  bool ac = enc::ascii_compat(enc);
  while (p < e) {
    if (ac && !((unsigned char)*p & 0x80)) {
      p++;
    } else {
      p += enc::mbclen(p, e, enc);
    }
    n++;
  }
  return n;
}

namespace {
// Characters of valid UTF-8: the bytes that are not continuation bytes (10xxxxxx),
// eight at a time.
long utf8_valid_count(const char *p, const char *e) {
  long n = e - p, cont = 0;
  constexpr uint64_t HIGH = 0x8080808080808080ULL;
  for (; e - p >= 8; p += 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    // Shifting left by one puts bit 6 of each byte under its bit 7, so the mask keeps bytes with
    // bit 7 set and bit 6 clear. For the two bytes C3 A9, C3 has both bits and is skipped, A9
    // counts as a continuation, and 2 - 1 gives one character.
    cont += __builtin_popcountll(w & ~(w << 1) & HIGH);
  }
  for (; p < e; p++) cont += ((unsigned char)*p & 0xc0) == 0x80;
  return n - cont;
}
}  // namespace

long char_count(zt_value s) {
  if (single_byte_optimizable(s)) return len(s);
  const zt_encoding_def *e = enc::of_str(s);
  // single_byte_optimizable left the code range cached
  if (e->mbc_enc_len == enc::utf8_def.mbc_enc_len && enc::coderange(s) == enc::CR_VALID)
    return utf8_valid_count(beg(s), end(s));
  return char_count(beg(s), end(s), e);
}

const char *nth_char(const char *p, const char *e, long n, const zt_encoding_def *enc) {
  // n may equal the number of characters, which gives e itself; callers use that as an end
  // position.
  if (enc::single_byte(enc)) return n <= e - p ? p + n : nullptr;
  while (n > 0) {
    if (p >= e) return nullptr;
    p += enc::mbclen(p, e, enc);
    n--;
  }
  return p;
}

long char_to_byte(zt_value s, long ci) {
  if (ci < 0) return -1;
  if (single_byte_optimizable(s)) return ci <= len(s) ? ci : -1;
  const char *p = nth_char(beg(s), end(s), ci, enc::of_str(s));
  return p ? (long)(p - beg(s)) : -1;
}

// bi is not checked: it must lie within the string and on a character boundary for the count to be
// an index.
long byte_to_char(zt_value s, long bi) {
  if (single_byte_optimizable(s)) return bi;
  return char_count(beg(s), beg(s) + bi, enc::of_str(s));
}

void splice_bytes(zt_value s, long bbeg, long blen, const char *p, long n) {
  std::string tmp;
  const char *b = beg(s);
  // A source inside s is copied out first, because modify and reserve may move the buffer and the
  // memmove below may overwrite it.
  if (p >= b && p <= b + capacity(s)) {
    tmp.assign(p, (size_t)n);
    p = tmp.data();
  }
  modify(s);
  long old = len(s);
  long nl = old - blen + n;
  reserve(s, nl);
  char *q = zt_string_ptr(s);
  // The tail moves before the new bytes are written. Replacing 2 bytes at offset 1 of a 6-byte
  // string with 3 bytes gives a length of 7, and the 3 tail bytes go from offset 3 to offset 4.
  memmove(q + bbeg + n, q + bbeg + blen, (size_t)(old - bbeg - blen));
  if (n) memcpy(q + bbeg, p, (size_t)n);
  set_length(s, nl);
}

void cat_codepoint(zt_value s, zt_codepoint c, const zt_encoding_def *enc) {
  zt_uchar buf[16];
  int idx = enc->index & ZT_ENC_INDEX_MASK;
  if (idx == ENCIDX_ASCII8BIT || idx == ENCIDX_USASCII) {
    if (c > 0xff) zt_raise(zt_eRangeError, "%u out of char range", c);
    // Must be found before the append, which clears the code range.
    bool was_7bit = len(s) == 0 || enc::coderange(s) == enc::CR_7BIT;
    buf[0] = (zt_uchar)c;
    zt_str_cat(s, (const char *)buf, 1);
    // A byte above 127 is not US-ASCII, so the string turns binary instead of becoming broken.
    if (idx == ENCIDX_USASCII && c > 127) set_enc_index(s, ENCIDX_ASCII8BIT);
    if (was_7bit && c < 128) enc::set_coderange(s, enc::CR_7BIT);
    return;
  }
  int n = enc->code_to_mbclen(c, enc);
  if (n <= 0 || n > (int)sizeof buf)
    zt_raise(zt_eRangeError, "invalid codepoint 0x%X in %s", c, std::string(enc::name_of(idx)).c_str());
  // The bytes are read back as a check: a code the encoding can write but does not accept as one
  // character of the same length is refused, and s is still unchanged then.
  int w = enc->code_to_mbc(c, buf, enc);
  if (w != n || enc->mbc_enc_len(buf, buf + n, enc) != n)
    zt_raise(zt_eRangeError, "invalid codepoint 0x%X in %s", c, std::string(enc::name_of(idx)).c_str());
  zt_str_cat(s, (const char *)buf, n);
}

const Ids &ids() {
  // The names are listed in the order of the fields of Ids, so a new field needs its name at the
  // same place. They are interned on the first call.
  static Ids i = {zt_intern("to_s"),  zt_intern("to_str"), zt_intern("inspect"),
                  zt_intern("=="),    zt_intern("<=>"),    zt_intern("=~"),
                  zt_intern("succ"),  zt_intern("to_sym"), zt_intern("hash"),
                  zt_intern("begin"), zt_intern("end"),    zt_intern("[]"),
                  zt_intern("to_i"),  zt_intern("to_f")};
  return i;
}

// ------------------------------------------------------------ inspect and dump

namespace {

bool unicode_enc(const zt_encoding_def *e) {
  return e == &enc::utf8_def || (e->flags & ZT_ENC_UNICODE_FLAG) ||
         strncmp(e->name, "UTF-", 4) == 0;
}

void escaped_char(std::string &out, zt_codepoint c, bool unicode) {
  char buf[16];
  if (unicode) {
    if (c < 0x7f && c >= 0x20)
      snprintf(buf, sizeof buf, "%c", (int)c);
    else if (c < 0x10000)
      snprintf(buf, sizeof buf, "\\u%04X", c);
    else
      snprintf(buf, sizeof buf, "\\u{%X}", c);
  } else {
    if (c < 0x100)
      snprintf(buf, sizeof buf, "\\x%02X", c);
    else
      snprintf(buf, sizeof buf, "\\x{%X}", c);
  }
  out += buf;
}

// Returns the letter to put after the backslash, or 0 when there is no short form. Quotes and
// backslashes are left to the callers, which escape them by keeping the character itself.
char simple_escape(zt_codepoint c) {
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\f': return 'f';
    case '\013': return 'v';
    case '\010': return 'b';
    case '\007': return 'a';
    case 033: return 'e';
  }
  return 0;
}

const zt_encoding_def *result_encoding() {
  const zt_encoding_def *r = zt_default_internal_encoding();
  if (!r) r = zt_default_external_encoding();
  // The callers put ASCII quotes and escapes around the text, so an encoding that does not contain
  // ASCII is replaced by US-ASCII.
  if (!enc::ascii_compat(r)) r = &enc::usascii_def;
  return r;
}

}  // namespace

std::string inspect_bytes(zt_value s) {
  const zt_encoding_def *e = enc::of_str(s);
  const zt_encoding_def *resenc = result_encoding();
  bool unicode = unicode_enc(e), ac = enc::ascii_compat(e);
  // The bytes from prev to p need no escape and are not yet in out. They are copied in one go when
  // an escape interrupts them or at the end, so each branch that writes an escape must flush first
  // and then move prev.
  const char *p = beg(s), *pend = end(s), *prev = p;
  std::string out = "\"";
  char buf[8];
  while (p < pend) {
    int n = enc::valid_len(p, pend, e);
    if (!n) {
      out.append(prev, (size_t)(p - prev));
      // An invalid sequence is written as hex one minimum-length unit at a time, cut short at the
      // end of the string, and decoding resumes right after it.
      int m = e->min_length;
      if (pend < p + m) m = (int)(pend - p);
      while (m--) {
        snprintf(buf, sizeof buf, "\\x%02X", (unsigned char)*p);
        out += buf;
        p++;
      }
      prev = p;
      continue;
    }
    zt_codepoint c = enc::code_at(p, pend, e);
    p += n;
    if (ac || unicode) {
      bool hash_esc = false;
      // A # is escaped only where the next character would start an interpolation, so "#{" becomes
      // "\#{" while "# " stays.
      if (c == '#' && p < pend) {
        int m = enc::valid_len(p, pend, e);
        if (m) {
          zt_codepoint cc = enc::code_at(p, pend, e);
          hash_esc = cc == '$' || cc == '@' || cc == '{';
        }
      }
      if (c == '"' || c == '\\' || hash_esc) {
        out.append(prev, (size_t)(p - n - prev));
        out += '\\';
        // prev goes back to the character itself, which then follows its backslash with the next
        // flush. For a"b the run a goes out, then the backslash, and at the end "b.
        prev = p - n;
        continue;
      }
    }
    if (char cc = simple_escape(c)) {
      out.append(prev, (size_t)(p - n - prev));
      out += '\\';
      out += cc;
      prev = p;
      continue;
    }
    if ((e == resenc && enc::is_ctype(c, enc::CT_PRINT, e)) ||
        (ac && c < 0x80 && c >= 0x20 && c < 0x7f))
      continue;
    out.append(prev, (size_t)(p - n - prev));
    escaped_char(out, c, unicode);
    prev = p;
  }
  out.append(prev, (size_t)(p - prev));
  out += '"';
  return out;
}

}  // namespace zt::str

using namespace zt;
using namespace zt::str;

namespace zt {

zt_value str_new(std::string_view s, int encidx) {
  return alloc_with(zt_cString, s.data(), (long)s.size(), encidx);
}
// Prepares the header flags and payload of a short string once, so that str_new_embedded can stamp
// out copies without measuring or scanning. Returns false and writes nothing when s does not fit
// the slot.
bool str_embed_template(std::string_view s, int encidx, uint64_t *flags, char bytes[24]) {
  if ((long)s.size() > EMBED) return false;
  uint64_t f = T_STRING | ((uint64_t)encidx << ENC_SHIFT) | ((uint64_t)s.size() << ZT_STRING_EMBED_LEN_SHIFT);
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  // The 7-bit mark is set only for encodings where a byte below 0x80 is known to be that ASCII
  // character.
  if (ascii && (encidx == ENCIDX_UTF8 || encidx == ENCIDX_USASCII || encidx == ENCIDX_ASCII8BIT))
    f |= (uint64_t)enc::CR_7BIT << CR_SHIFT;
  memset(bytes, 0, 24);
  memcpy(bytes, s.data(), s.size());
  *flags = f;
  return true;
}
zt_value str_new_embedded(uint64_t flags, const char *bytes) {
  zt_value s = zt::new_object(zt_cString, flags);
  // Copies the full 24 bytes whatever the length, which includes the NUL from the zeroed template;
  // bytes must therefore be readable to its end.
  memcpy(obj(s)->as.ary, bytes, 24);
  return s;
}
zt_value str_new_class(zt_value klass, std::string_view s, int encidx) {
  return alloc_with(klass, s.data(), (long)s.size(), encidx);
}
std::string to_std_string(zt_value s) { return std::string(beg(s), (size_t)len(s)); }


zt_value str_new_cut(std::string_view s, int encidx) {
  return line_string_new(s.data(), (long)s.size(), encidx, 0);
}

// Takes over buf, a malloc block of at least capa + 1 bytes: it is either copied into the slot and
// freed or becomes the string's buffer. The caller must not use it afterwards.
zt_value str_new_owned(char *buf, long n, long capa, int encidx) {
  zt_value s = alloc_with(zt_cString, n <= EMBED ? buf : nullptr, n <= EMBED ? n : 0, encidx);
  if (n <= EMBED) {
    zolt_xfree(buf);
    return s;
  }
  // Spare room above an eighth of the length is given back. For n = 800 a capacity of 1000 is cut
  // to 800, while one of 880 is kept.
  if (capa - n > n / 8) {
    buf = (char *)zolt_xrealloc(buf, (size_t)n + 1);
    capa = n;
  }
  buf[n] = '\0';
  flags(s) = (flags(s) & ~ZT_STRING_EMBED_LEN_MASK) | ZT_STRING_HEAP_FLAG;
  obj(s)->as.heap.len = n;
  obj(s)->as.heap.ptr = buf;
  obj(s)->as.heap.aux.capa = capa;
  return s;
}

// dst takes src's bytes (src, a fresh string no one else sees, is left empty); dst keeps its
// encoding.
void str_adopt_bytes(zt_value dst, zt_value src) {
  if (!heap_form(src) || borrowed(src)) {
    zt_str_resize(dst, len(src));
    memcpy((char *)beg(dst), beg(src), (size_t)len(src));
    return;
  }
  // A pooled buffer may be freed here like an ordinary one, since pool blocks come from malloc.
  // STR_POOLED is dropped below, so the adopted buffer will be freed plainly too.
  if (heap_form(dst) && !borrowed(dst)) zolt_xfree(obj(dst)->as.heap.ptr);
  flags(dst) = (flags(dst) & ~(ZT_STRING_EMBED_LEN_MASK | STR_NOFREE | STR_SHARED | STR_POOLED)) |
               ZT_STRING_HEAP_FLAG;
  obj(dst)->as.heap.len = obj(src)->as.heap.len;
  obj(dst)->as.heap.ptr = obj(src)->as.heap.ptr;
  obj(dst)->as.heap.aux.capa = obj(src)->as.heap.aux.capa;
  enc::clear_coderange(dst);
  // src becomes an empty embedded string; if it kept its heap form, the sweep would free the
  // buffer dst now owns.
  flags(src) &= ~ZT_STRING_HEAP_FLAG;
  set_embed_len(src, 0);
  obj(src)->as.ary[0] = '\0';
}

std::string to_s(zt_value obj) {
  zt_value s = zt_obj_as_string(obj);
  return to_std_string(s);
}
std::string inspect(zt_value obj) {
  zt_value s = zt_inspect(obj);
  return to_std_string(s);
}
void str_free_buffer(zt_value s) {
  uint64_t f = ZT_HEADER(s)->flags;
  if (f & ZT_FLAG_FROZEN) rx::forget_subject(s);
  // Borrowed bytes are left to their root. A pooled buffer is offered to the line pool first,
  // which declines when its capacity no longer matches a class or the cache is full, and then it
  // is freed.
  if (heap_form(s) && !(f & (STR_NOFREE | STR_SHARED))) {
    auto *o = (zt_string_object *)(uintptr_t)s;
    if (!(f & STR_POOLED) || !line_pool().give(o->as.heap.ptr, o->as.heap.aux.capa))
      zolt_xfree(o->as.heap.ptr);
    ((zt_string_object *)(uintptr_t)s)->as.heap.ptr = nullptr;
  }
}

void init_string() {
  zt::set_type_ops(T_STRING, str_mark, str_free_buffer);
  if (!zt_cString) {
    zt_cString = zt_define_class("String", zt_cObject);
    // Strings made while the class tree was booting (class names) got class word 0; no
    // string is hidden on purpose that early, so they all become Strings now.
    zt::heap_each_object([](zt_value v) {
      if ((ZT_HEADER(v)->flags & T_MASK) == T_STRING && ZT_HEADER(v)->cls == 0)
        ZT_HEADER(v)->cls = zt_cString;
    });
  }
  zt_include_module(zt_cString, zt_mComparable);
  init_string_methods();
}

void init_symbol_class() { init_symbol_methods(); }

}  // namespace zt

extern "C" {

zt_value zt_str_new(const char *ptr, long len) {
  return alloc_with(zt_cString, ptr, len, ENCIDX_ASCII8BIT);
}

zt_value zt_str_new_cstr(const char *ptr) {
  if (!ptr) zt_raise(zt_eArgError, "NULL pointer given");
  return zt_str_new(ptr, (long)strlen(ptr));
}

zt_value zt_str_new_shared(zt_value str) {
  zt_value s = new_shared_of(zt::real_class(zt_class_of(str)), str);
  if (ZT_OBJ_TAINTED(str)) ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

// Only the returned string is frozen; str stays writable. When the two share a buffer, the next
// write to str copies the bytes first, so the frozen one does not change.
zt_value zt_str_new_frozen(zt_value str) {
  if (ZT_OBJ_FROZEN(str)) return str;
  zt_value s = zt_str_new_shared(str);
  ZT_HEADER(s)->flags |= ZT_FLAG_FROZEN;
  return s;
}

zt_value zt_str_new_with_class(zt_value obj, const char *ptr, long len) {
  return alloc_with(zt::real_class(zt_class_of(obj)), ptr, len, ENCIDX_ASCII8BIT);
}

zt_value zt_usascii_str_new(const char *ptr, long len) {
  return alloc_with(zt_cString, ptr, len, ENCIDX_USASCII);
}
zt_value zt_usascii_str_new_cstr(const char *ptr) {
  if (!ptr) zt_raise(zt_eArgError, "NULL pointer given");
  return zt_usascii_str_new(ptr, (long)strlen(ptr));
}
zt_value zt_utf8_str_new(const char *ptr, long len) {
  return alloc_with(zt_cString, ptr, len, ENCIDX_UTF8);
}
zt_value zt_utf8_str_new_cstr(const char *ptr) {
  if (!ptr) zt_raise(zt_eArgError, "NULL pointer given");
  return zt_utf8_str_new(ptr, (long)strlen(ptr));
}
zt_value zt_tainted_str_new(const char *ptr, long len) {
  zt_value s = zt_str_new(ptr, len);
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}
zt_value zt_tainted_str_new_cstr(const char *ptr) {
  zt_value s = zt_str_new_cstr(ptr);
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

zt_value zt_str_buf_new(long capa) {
  zt_value s = alloc_with(zt_cString, nullptr, 0, ENCIDX_ASCII8BIT);
  if (capa > ZT_STRING_EMBED_CAPA) reserve(s, capa);
  return s;
}
zt_value zt_str_buf_new_cstr(const char *ptr) {
  long n = (long)strlen(ptr);
  zt_value s = zt_str_buf_new(n);
  zt_str_buf_cat(s, ptr, n);
  return s;
}

zt_value zt_str_tmp_new(long len) { return alloc_with(0, nullptr, len, ENCIDX_ASCII8BIT); }

zt_value zt_str_cat(zt_value str, const char *ptr, long n) {
  if (n < 0) zt_raise(zt_eArgError, "negative string size (or size too big)");
  modify_keep_cr(str);
  // The code range is saved because an append of nothing leaves the contents alone and may put it
  // back. Otherwise it stays cleared, and callers that know the result's range set it afterwards.
  int cr = (int)((ZT_HEADER(str)->flags & CR_MASK) >> CR_SHIFT);
  enc::clear_coderange(str);
  if (n == 0) {
    enc::set_coderange(str, cr);
    return str;
  }
  const char *b = beg(str);
  long cap = capacity(str);
  // ptr may point into str itself, as when a string is appended to itself. Its offset is kept so
  // that it can be found again after reserve has moved the buffer.
  bool inside = ptr >= b && ptr <= b + cap;
  long off = (long)(ptr - b);
  long old = len(str);
  if (old > LONG_MAX - n) zt_raise(zt_eArgError, "string sizes too big");
  reserve(str, old + n);
  if (inside) ptr = zt_string_ptr(str) + off;
  memmove(zt_string_ptr(str) + old, ptr, (size_t)n);
  set_length(str, old + n);
  return str;
}

zt_value zt_str_cat2(zt_value str, const char *ptr) { return zt_str_cat(str, ptr, (long)strlen(ptr)); }
zt_value zt_str_cat_cstr(zt_value str, const char *ptr) { return zt_str_cat2(str, ptr); }
zt_value zt_str_buf_cat(zt_value str, const char *ptr, long len) { return zt_str_cat(str, ptr, len); }
zt_value zt_str_buf_cat2(zt_value str, const char *ptr) { return zt_str_cat2(str, ptr); }

zt_value zt_str_buf_append(zt_value str, zt_value str2) {
  append(str, str2);
  return str;
}

zt_value zt_str_append(zt_value str, zt_value str2) {
  zt_value s2 = zt_string_value(&str2);
  append(str, s2);
  return str;
}

// An integer is taken as a codepoint in str's encoding, so 65 appends "A", and must lie between 0
// and 0xffffffff. Anything else is converted to a string and appended.
zt_value zt_str_concat(zt_value str, zt_value obj) {
  int t = zt_type(obj);
  if (t == T_FIXNUM || t == T_BIGNUM) {
    if (t == T_BIGNUM || ZT_FIX2LONG(obj) < 0 || ZT_FIX2LONG(obj) > 0xffffffffL) {
      if (t == T_BIGNUM) zt_raise(zt_eRangeError, "bignum out of char range");
      zt_raise(zt_eRangeError, "%ld out of char range", (long)ZT_FIX2LONG(obj));
    }
    modify_keep_cr(str);
    cat_codepoint(str, (zt_codepoint)ZT_FIX2LONG(obj), enc::of_str(str));
    return str;
  }
  return zt_str_append(str, obj);
}

zt_value zt_str_plus(zt_value a, zt_value b) {
  zt_value s2 = zt_string_value(&b);
  int ei = enc_index(a);
  uint64_t cr = 0;
  if (ei == enc_index(s2) && (ei == ENCIDX_UTF8 || ei == ENCIDX_USASCII || ei == ENCIDX_ASCII8BIT)) {
    // one of the built-in encodings on both sides: compatible, and two 7-bit halves make a 7-bit sum
    uint64_t c1 = ZT_HEADER(a)->flags & CR_MASK;
    // The cached flags alone are compared, without a scan; if either range is unknown the sum's
    // range stays unknown.
    if (c1 == ((uint64_t)enc::CR_7BIT << CR_SHIFT) && (ZT_HEADER(s2)->flags & CR_MASK) == c1) cr = c1;
  } else {
    ei = zt_enc_check(a, s2)->index & ZT_ENC_INDEX_MASK;
  }
  long n1 = len(a), n2 = len(s2);
  zt_value r;
  if (n1 + n2 <= EMBED) {
    r = zt::new_object(zt_cString, T_STRING | ((uint64_t)ei << ENC_SHIFT) | cr |
                                       ((uint64_t)(n1 + n2) << ZT_STRING_EMBED_LEN_SHIFT));
    char *p = obj(r)->as.ary;  // the payload is zero: the NUL is in place
    memcpy(p, beg(a), (size_t)n1);
    memcpy(p + n1, beg(s2), (size_t)n2);
  } else {
    r = alloc_with(zt_cString, nullptr, n1 + n2, ei);
    char *p = zt_string_ptr(r);
    memcpy(p, beg(a), (size_t)n1);
    memcpy(p + n1, beg(s2), (size_t)n2);
    ZT_HEADER(r)->flags |= cr;
  }
  if (ZT_OBJ_TAINTED(a) || ZT_OBJ_TAINTED(s2)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

zt_value zt_str_times(zt_value str, zt_value times) {
  int64_t n = zt_num2long(times);
  if (n < 0) zt_raise(zt_eArgError, "negative argument");
  long l = len(str);
  // Dividing avoids the overflow that l * n itself could cause; the tests for zero keep the
  // division defined.
  if (n && l && LONG_MAX / n < l) zt_raise(zt_eArgError, "argument too big");
  long total = (long)(l * n);
  zt_value r = new_like(str, nullptr, total);
  char *p = zt_string_ptr(r);
  if (total) {
    memcpy(p, beg(str), (size_t)l);
    long done = l;
    while (done < total) {
      // Copies what is already written, doubling it each round, so few memcpy calls are needed.
      // For 3 bytes times 5 the filled length goes 3, 6, 12, 15. k is at most done, so source and
      // target do not overlap.
      long k = done <= total - done ? done : total - done;
      memcpy(p + done, p, (size_t)k);
      done += k;
    }
  }
  return r;
}

zt_value zt_str_resize(zt_value str, long n) {
  if (n < 0) zt_raise(zt_eArgError, "negative string size (or size too big)");
  long old = len(str);
  // An unchanged length still goes on when the bytes are borrowed, because callers write into the
  // result and need a buffer of its own.
  if (n == old && !borrowed(str)) return str;
  modify(str);
  if (!heap_form(str)) {
    if (n <= ZT_STRING_EMBED_CAPA) {
      if (n > old) memset(zt_string_ptr(str) + old, 0, (size_t)(n - old));
      set_length(str, n);
      return str;
    }
  } else if (n <= ZT_STRING_EMBED_CAPA) {
    // back into the slot
    char *buf = ((zt_string_object *)(uintptr_t)str)->as.heap.ptr;
    char tmp[ZT_STRING_EMBED_CAPA + 1];
    // The slot overlays the heap pointer, so the bytes wait in tmp until the buffer is freed and
    // the heap flag cleared.
    memcpy(tmp, buf, (size_t)(n < old ? n : old));
    if (n > old) memset(tmp + old, 0, (size_t)(n - old));
    zolt_xfree(buf);
    ZT_HEADER(str)->flags &= ~ZT_STRING_HEAP_FLAG;
    memcpy(((zt_string_object *)(uintptr_t)str)->as.ary, tmp, (size_t)n);
    set_length(str, n);
    return str;
  }
  if (n > capacity(str)) {
    reserve(str, n);
  } else if (heap_form(str) && capacity(str) - n > (n < 1024 ? n : 1024)) {
    zt_string_object *o = (zt_string_object *)(uintptr_t)str;
    o->as.heap.ptr = (char *)zolt_xrealloc(o->as.heap.ptr, (size_t)n + 1);
    o->as.heap.aux.capa = n;
  }
  if (n > old) memset(zt_string_ptr(str) + old, 0, (size_t)(n - old));
  set_length(str, n);
  return str;
}

// For callers that wrote into the buffer directly. Unlike zt_str_resize it neither grows the
// buffer nor zeroes new bytes, so room must have been reserved before the write.
void zt_str_set_len(zt_value str, long n) {
  zt_check_frozen(str);
  if (borrowed(str)) make_owned(str, len(str));
  if (n < 0 || n > capacity(str))
    zt_raise(zt_eArgError, "probable buffer overflow: %ld for %ld", n, capacity(str));
  set_length(str, n);
  enc::clear_coderange(str);
}

void zt_str_modify(zt_value str) { modify(str); }

// Reserves room for expand more bytes without changing the length; zt_str_set_len can then take in
// what was written there.
void zt_str_modify_expand(zt_value str, long expand) {
  if (expand < 0) zt_raise(zt_eArgError, "negative expanding string size");
  modify(str);
  if (len(str) > LONG_MAX - expand) zt_raise(zt_eArgError, "string size too big");
  reserve(str, len(str) + expand);
}

// Until zt_str_unlocktmp is called, modify refuses writes, so a pointer to the bytes stays valid.
// The lock is a single flag and does not nest.
zt_value zt_str_locktmp(zt_value str) {
  if (ZT_HEADER(str)->flags & STR_TMPLOCK)
    zt_raise(zt_eRuntimeError, "temporal locking already locked string");
  ZT_HEADER(str)->flags |= STR_TMPLOCK;
  return str;
}

zt_value zt_str_unlocktmp(zt_value str) {
  if (!(ZT_HEADER(str)->flags & STR_TMPLOCK))
    zt_raise(zt_eRuntimeError, "temporal unlocking already unlocked string");
  ZT_HEADER(str)->flags &= ~STR_TMPLOCK;
  return str;
}

zt_value zt_str_dup(zt_value str) {
  zt_value klass = zt::real_class(zt_class_of(str));
  zt_value s;
  // Sharing may cost an extra root object, so it is used only for heap strings above 64 bytes;
  // shorter ones are copied.
  if (heap_form(str) && len(str) > 64) {
    s = new_shared_of(klass, str);
  } else {
    s = alloc_with(klass, beg(str), len(str), enc_index(str));
    ZT_HEADER(s)->flags |= ZT_HEADER(str)->flags & CR_MASK;
  }
  ZT_HEADER(s)->flags |= ZT_HEADER(str)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  return s;
}

zt_value zt_str_resurrect(zt_value str) {
  zt_value s = alloc_with(zt_cString, beg(str), len(str), enc_index(str));
  ZT_HEADER(s)->flags |= ZT_HEADER(str)->flags & CR_MASK;
  return s;
}

// b and n count bytes and are not checked against the length; zt_str_substr does the checking and
// the conversion from characters.
zt_value zt_str_subseq(zt_value str, long b, long n) {
  zt_value s = new_like(str, beg(str) + b, n);
  return s;
}

zt_value zt_str_substr(zt_value str, long b, long n) {
  if (n < 0) return ZT_VALUE_NIL;
  long slen = char_count(str);
  if (b < 0) {
    b += slen;
    if (b < 0) return ZT_VALUE_NIL;
  }
  if (b > slen) return ZT_VALUE_NIL;
  // Comparing with slen - b avoids overflow in b + n. In a five-character string b = -3 becomes 2,
  // and n = 10 is cut to 3. b equal to the length gives an empty string, not nil.
  if (n > slen - b) n = slen - b;
  long bb = char_to_byte(str, b);
  long be = char_to_byte(str, b + n);
  return zt_str_subseq(str, bb, be - bb);
}

zt_value zt_str_equal(zt_value a, zt_value b) {
  if (a == b) return ZT_VALUE_TRUE;
  if (!is_string(b)) {
    if (!zt_respond_to(b, ids().to_str)) return ZT_VALUE_FALSE;
    // An object that only acts like a string decides for itself, with the operands swapped.
    return ZT_BOOL(zt::obj_equal(b, a));
  }
  long n = len(a);
  if (n != len(b)) return ZT_VALUE_FALSE;
  if (!enc::str_comparable(a, b)) return ZT_VALUE_FALSE;
  return ZT_BOOL(memcmp(beg(a), beg(b), (size_t)n) == 0);
}

int zt_str_cmp(zt_value a, zt_value b) {
  long n1 = len(a), n2 = len(b);
  int r = memcmp(beg(a), beg(b), (size_t)(n1 < n2 ? n1 : n2));
  if (r == 0) {
    if (n1 != n2) return n1 < n2 ? -1 : 1;
    // Equal bytes in encodings that do not compare are ordered by encoding index, so the result is
    // 0 only for strings that zt_str_equal also accepts.
    if (!enc::str_comparable(a, b)) return enc_index(a) > enc_index(b) ? 1 : -1;
    return 0;
  }
  return r > 0 ? 1 : -1;
}

uint64_t zt_str_hash_raw(zt_value str) {
  static const uint64_t seed = hash_seed_value();
  uint64_t e = len(str) ? (uint64_t)enc_index(str) : 0;
  // Empty and 7-bit strings hash without their encoding, so the same ASCII text under two
  // encodings can be found as one hash key.
  if (e && enc::coderange(str) == enc::CR_7BIT) e = 0;
  return hash_bytes(beg(str), (size_t)len(str), seed) ^ e;
}

size_t zt_str_memsize(zt_value str) {
  // Reports only memory the string itself must free; a shared buffer is counted at its root.
  if (!heap_form(str) || borrowed(str)) return 0;
  return (size_t)capacity(str) + 1;
}

uint64_t zt_memhash(const void *ptr, long len) {
  // This seed is drawn separately from the one in zt_str_hash_raw, so the two functions' values
  // for the same bytes cannot be compared.
  static const uint64_t seed = hash_seed_value();
  return hash_bytes(ptr, len > 0 ? (size_t)len : 0, seed);
}

zt_value zt_str_hash(zt_value str) {
  return ZT_INT2FIX((int64_t)zt_str_hash_raw(str) >> 2);
}

zt_value zt_str_inspect(zt_value str) {
  std::string s = inspect_bytes(str);
  return zt::str_new(s, result_encoding()->index & ZT_ENC_INDEX_MASK);
}

// Works byte by byte, so the text is pure ASCII whatever the contents: é in UTF-8 becomes
// \xC3\xA9. For an encoding without ASCII a force_encoding call is added, and the result is marked
// US-ASCII.
zt_value zt_str_dump(zt_value str) {
  std::string out = "\"";
  const char *p = beg(str), *e = end(str);
  char buf[8];
  for (; p < e; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (char cc = simple_escape(c)) {
      out += '\\';
      out += cc;
    } else if (c == '#') {
      if (p + 1 < e && (p[1] == '$' || p[1] == '@' || p[1] == '{')) out += '\\';
      out += '#';
    } else if (c >= 0x20 && c < 0x7f) {
      out += (char)c;
    } else {
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  out += '"';
  const zt_encoding_def *enc = enc::of_str(str);
  if (!enc::ascii_compat(enc)) {
    out += ".force_encoding(\"";
    out += enc::name_of(enc_index(str));
    out += "\")";
  }
  zt_value r = new_like(str, out.data(), (long)out.size());
  if (!enc::ascii_compat(enc)) set_enc_index(r, ENCIDX_USASCII);
  return r;
}

zt_value zt_str_intern(zt_value str) { return ZT_ID_TO_SYM(zt_intern_str(str)); }

// Converts through to_str only, not to_s, and raises when that is missing or gives no string. The
// result is stored back through ptr, so the caller's variable refers to the string whose bytes it
// goes on to use.
zt_value zt_string_value(volatile zt_value *ptr) {
  zt_value v = *ptr;
  if (is_string(v)) return v;
  zt_value s = zt_check_funcall(v, ids().to_str, 0, nullptr);
  if (s == ZT_VALUE_UNDEF) zt::raise_type_conversion(v, "String");
  if (!is_string(s)) {
    const char *cn = zt_obj_classname(v);
    zt_raise(zt_eTypeError, "can't convert %s to String (%s#to_str gives %s)", cn, cn,
             zt_obj_classname(s));
  }
  *ptr = s;
  return s;
}

zt_value zt_str_to_str(zt_value obj) {
  zt_value v = obj;
  return zt_string_value(&v);
}

char *zt_string_value_ptr(volatile zt_value *ptr) {
  zt_value s = zt_string_value(ptr);
  return zt_string_ptr(s);
}

char *zt_string_value_cstr(volatile zt_value *ptr) {
  zt_value s = zt_string_value(ptr);
  const char *p = beg(s);
  long n = len(s);
  // C code would stop at an inner NUL and see a shorter string, so one is refused here. The
  // closing NUL lies after the n bytes searched.
  if (memchr(p, '\0', (size_t)n)) zt_raise(zt_eArgError, "string contains null byte");
  return zt_string_ptr(s);
}

// The lenient form of zt_string_value: a missing to_str or a nil from it gives nil, but a result
// of another type still raises.
zt_value zt_check_string_type(zt_value obj) {
  if (is_string(obj)) return obj;
  zt_value s = zt_check_funcall(obj, ids().to_str, 0, nullptr);
  if (s == ZT_VALUE_UNDEF || ZT_NIL_P(s)) return ZT_VALUE_NIL;
  if (!is_string(s)) {
    const char *cn = zt_obj_classname(obj);
    zt_raise(zt_eTypeError, "can't convert %s to String (%s#to_str gives %s)", cn, cn,
             zt_obj_classname(s));
  }
  return s;
}

zt_value zt_str_freeze(zt_value str) {
  ZT_HEADER(str)->flags |= ZT_FLAG_FROZEN;
  return str;
}

zt_value zt_str_length(zt_value str) { return ZT_INT2FIX(char_count(str)); }
long zt_str_strlen(zt_value str) { return char_count(str); }

zt_value zt_str_split(zt_value str, const char *sep) {
  static zt_ident id_split = zt_intern("split");
  zt_value s = zt_str_new_cstr(sep);
  enc_index(str) != ENCIDX_ASCII8BIT ? set_enc_index(s, enc_index(str)) : (void)0;
  return zt_funcall(str, id_split, 1, s);
}

void zt_str_update(zt_value str, long b, long n, zt_value val) {
  if (n < 0) zt_raise(zt_eIndexError, "negative length %ld", n);
  zt_value v = zt_string_value(&val);
  long slen = char_count(str);
  // b may equal the length, which appends. Negative positions count from the end, down to the
  // first character.
  if (slen < b || (b < 0 && -b > slen)) zt_raise(zt_eIndexError, "index %ld out of string", b);
  if (b < 0) b += slen;
  // The test of n alone comes first, so a huge n does not reach the sum b + n. In "hello" b = -2
  // becomes 3, and n = 10 is cut to 2.
  if (slen < n || slen < b + n) n = slen - b;
  zt_encoding_def *e = zt_enc_check(str, v);
  // Both offsets are taken before the splice, while they still describe the old contents.
  long bb = char_to_byte(str, b), be = char_to_byte(str, b + n);
  volatile zt_value keep = v;
  splice_bytes(str, bb, be - bb, beg(v), len(v));
  (void)keep;
  set_enc_index(str, e->index & ZT_ENC_INDEX_MASK);
  if (ZT_OBJ_TAINTED(v)) ZT_HEADER(str)->flags |= ZT_FLAG_TAINTED;
}

zt_value zt_str_ellipsize(zt_value str, long n) {
  if (n < 0) zt_raise(zt_eArgError, "negative length %ld", n);
  long slen = char_count(str);
  if (slen <= n) return str;
  const zt_encoding_def *e = enc::of_str(str);
  std::string dots = "...";
  if (!enc::ascii_compat(e)) {
    // three dots in the string's own encoding
    dots.clear();
    zt_uchar buf[8];
    int w = e->code_to_mbc('.', buf, e);
    for (int i = 0; i < 3 && w > 0; i++) dots.append((const char *)buf, (size_t)w);
  }
  // With no room for text beside the dots only n of them are returned. Otherwise n - 3 characters
  // are kept: "hello world" with n = 8 gives "hello...".
  if (n <= 3) {
    long bl = (long)(dots.size() / 3 * (size_t)n);
    return new_like(str, dots.data(), bl);
  }
  long cut = char_to_byte(str, n - 3);
  zt_value r = new_like(str, beg(str), cut);
  zt_str_cat(r, dots.data(), (long)dots.size());
  return r;
}

zt_value zt_str_scrub(zt_value str, zt_value repl) {
  const zt_encoding_def *e = enc::of_str(str);
  // nil tells the caller that nothing needed replacing, so no copy is made.
  if (enc::coderange(str) != enc::CR_BROKEN) return ZT_VALUE_NIL;
  std::string rep;
  if (!ZT_NIL_P(repl)) {
    zt_value r = zt_string_value(&repl);
    zt_enc_check(str, r);
    rep = zt::to_std_string(r);
  } else if (e == &enc::utf8_def) {
    rep = "\xEF\xBF\xBD";
  } else {
    rep = "?";
  }
  std::string out;
  const char *p = beg(str), *pe = end(str);
  while (p < pe) {
    if (int n = enc::valid_len(p, pe, e)) {
      out.append(p, (size_t)n);
      p += n;
      continue;
    }
    // the longest incomplete beginning of a character is replaced as one piece
    long k = 1, maxk = e->max_length < pe - p ? e->max_length : (long)(pe - p);
    // Tries the longest stretch first; a length below -1 means that more bytes are wanted. For E3
    // 81 followed by "a" in UTF-8, three bytes are plainly invalid but two are an unfinished
    // character, so both go as one replacement.
    for (long j = maxk; j > 1; j--)
      if (e->mbc_enc_len((const zt_uchar *)p, (const zt_uchar *)p + j, e) < -1) {
        k = j;
        break;
      }
    out += rep;
    p += k;
  }
  return new_like(str, out.data(), (long)out.size());
}

zt_value zt_obj_as_string(zt_value obj) {
  if (is_string(obj)) return obj;
  zt_value s = zt_funcall(obj, ids().to_s, 0);
  // A to_s that gives no string does not raise; the default text with class name and object value
  // is used instead.
  if (!is_string(s)) return zt_any_to_s(obj);
  if (ZT_OBJ_TAINTED(obj) && !ZT_SPECIAL_CONST_P(s)) ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

zt_value zt_any_to_s(zt_value obj) {
  std::string cname = zt::class_name_of(zt::real_class(zt_class_of(obj)));
  char buf[32];
  snprintf(buf, sizeof buf, ":0x%016llx>", (unsigned long long)obj);
  std::string s = "#<" + cname + buf;
  zt_value r = zt::str_new(s, ENCIDX_USASCII);
  if (ZT_OBJ_TAINTED(obj)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

// The second conversion covers an inspect method that returns something other than a string.
zt_value zt_inspect(zt_value obj) { return zt_obj_as_string(zt_funcall(obj, ids().inspect, 0)); }

}  // extern "C"
