// Array#pack: a template of directives turns the elements into a binary string.
#include <cstring>
#include <string>
#include <string_view>

#include "array/array.h"

using namespace zt::coll;

namespace {

// Walks a template string one directive at a time and appends each directive's bytes to a growing
// output buffer, pulling elements from the array as needed. ary_pack parses the type letter, its
// modifiers and its count, then hands values to the put_ and encode helpers, which append to the
// same buffer. Packer carries the shared state: the array, the read position, the output and the
// strings whose addresses were written. Directives run strictly left to right, since X and @ act
// on what has already been written. The directives used also decide the encoding of the result.
enum class Endian { Native, Little, Big };

constexpr std::string_view kHexUpper = "0123456789ABCDEF";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Position n holds the character for the 6-bit value n. Zero maps to a backquote rather than a
// space, so encoded lines contain no blanks.
constexpr std::string_view kUuTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

struct Packer {
  zt_value ary;
  long idx = 0;
  std::string out;
  zt_value keep = ZT_VALUE_NIL;  // strings whose addresses were packed

  // Reads the length and the pointer afresh on every call, so nothing stale is used if converting
  // an earlier element changed the array. Running out of elements raises.
  zt_value next() {
    if (idx >= ary_len(ary)) zt_raise(zt_eArgError, "too few arguments");
    return ary_ptr(ary)[idx++];
  }
  long remaining() const { return ary_len(ary) - idx; }
};

// The low 64 bits of an integer (two's complement), converting non-integers with to_int.
uint64_t int_bits(zt_value v) {
  // Loops because zt_to_int may hand back either a fixnum or a bignum; the converted value goes
  // through the same two tests again.
  for (;;) {
    if (ZT_FIXNUM_P(v)) return (uint64_t)ZT_FIX2LONG(v);
    if (zt_type(v) == T_BIGNUM) return zt_big2ulong_pack(v);
    v = zt_to_int(v);
  }
}

// Writes the low bytes of bits and drops the rest, so 0x1ff in one byte becomes ff. With two
// bytes, 0x1234 comes out as 12 34 for Big and as 34 12 otherwise; Native takes the little-endian
// branch.
void put_int(std::string &out, uint64_t bits, int bytes, Endian e) {
  bool big = e == Endian::Big;  // the machine is little-endian
  for (int i = 0; i < bytes; i++) {
    int shift = big ? (bytes - 1 - i) * 8 : i * 8;
    out.push_back((char)((bits >> shift) & 0xff));
  }
}

void put_float(std::string &out, double d, bool single, Endian e) {
  uint64_t bits;
  int bytes;
  if (single) {
    float f = (float)d;
    uint32_t b32;
    // Copies the bit pattern rather than converting the value, so 1.5 as a single becomes
    // 0x3fc00000 and put_int can then order its bytes like any integer.
    std::memcpy(&b32, &f, 4);
    bits = b32;
    bytes = 4;
  } else {
    std::memcpy(&bits, &d, 8);
    bytes = 8;
  }
  put_int(out, bits, bytes, e);
}

void put_utf8(std::string &out, zt_value v) {
  int64_t c;
  uint64_t raw = int_bits(v);
  c = (int64_t)raw;
  // A negative fixnum is still negative after the cast and is refused here. The upper limit is 31
  // bits, the most the six-byte form below can hold, not the Unicode maximum.
  if (c < 0 || c > 0x7fffffff) zt_raise(zt_eRangeError, "pack(U): value out of range");
  uint32_t u = (uint32_t)c;
  if (u < 0x80) {
    out.push_back((char)u);
    return;
  }
  int n = u < 0x800 ? 2 : u < 0x10000 ? 3 : u < 0x200000 ? 4 : u < 0x4000000 ? 5 : 6;
  static constexpr unsigned char lead[] = {0, 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
  char buf[6];
  // Fills from the last byte back, six bits at a time, leaving the top bits for the lead byte. For
  // 0x20ac, n is 3 and the bytes are e2 82 ac.
  for (int i = n - 1; i > 0; i--) {
    buf[i] = (char)(0x80 | (u & 0x3f));
    u >>= 6;
  }
  buf[0] = (char)(lead[n] | u);
  out.append(buf, n);
}

void put_ber(std::string &out, zt_value v) {
  if (!ZT_FIXNUM_P(v) && zt_type(v) != T_BIGNUM) v = zt_to_int(v);
  // Must come before the loops: the fixnum branch casts to unsigned, which would turn -1 into a
  // huge positive number. The comparison is a method call, so it serves fixnums and bignums alike.
  if (ZT_TEST(zt_funcall(v, zt_intern("<"), 1, ZT_INT2FIX(0))))
    zt_raise(zt_eArgError, "can't compress negative numbers");
  std::string rev;
  if (ZT_FIXNUM_P(v)) {
    uint64_t n = (uint64_t)ZT_FIX2LONG(v);
    // A do-while, so that zero still yields one byte. Groups of seven bits are collected lowest
    // first.
    do {
      rev.push_back((char)(n & 0x7f));
      n >>= 7;
    } while (n);
  } else {
    static zt_ident id_divmod = zt_intern("divmod");
    // Divides by 128 for the next seven bits until the quotient is zero. The quotient may shrink
    // to a fixnum on the way, hence the combined test.
    while (!(ZT_FIXNUM_P(v) && ZT_FIX2LONG(v) == 0)) {
      zt_value qr = zt_funcall(v, id_divmod, 1, ZT_INT2FIX(128));
      rev.push_back((char)ZT_FIX2LONG(zt_ary_entry(qr, 1)));
      v = zt_ary_entry(qr, 0);
    }
    if (rev.empty()) rev.push_back(0);
  }
  // Reverses the groups so the highest comes first, and sets the top bit on all but the last. For
  // 300, rev holds 2c 02 and the output is 82 2c.
  for (size_t i = rev.size(); i-- > 0;) out.push_back((char)(rev[i] | (i ? 0x80 : 0)));
}

// Turns every three bytes into four characters and pads a short tail, so with base64 "Man" gives
// TWFu and "M" gives TQ==. For 'u' the line starts with a character for its byte count, so s must
// not exceed 63 bytes or the table index runs out of range.
void encode_lines(std::string &out, std::string_view s, char type, bool tail_lf) {
  std::string_view table = type == 'u' ? kUuTable : kBase64;
  char pad = type == 'u' ? '`' : '=';
  if (type == 'u') out.push_back(kUuTable[s.size()]);
  size_t i = 0;
  // Goes through unsigned char, because a signed byte of 0x80 or more would shift to a negative
  // table index.
  auto b = [&](size_t k) { return (unsigned char)s[k]; };
  for (; i + 2 < s.size(); i += 3) {
    out.push_back(table[b(i) >> 2]);
    out.push_back(table[((b(i) & 3) << 4) | (b(i + 1) >> 4)]);
    out.push_back(table[((b(i + 1) & 15) << 2) | (b(i + 2) >> 6)]);
    out.push_back(table[b(i + 2) & 63]);
  }
  if (s.size() - i == 2) {
    out.push_back(table[b(i) >> 2]);
    out.push_back(table[((b(i) & 3) << 4) | (b(i + 1) >> 4)]);
    out.push_back(table[(b(i + 1) & 15) << 2]);
    out.push_back(pad);
  } else if (s.size() - i == 1) {
    out.push_back(table[b(i) >> 2]);
    out.push_back(table[(b(i) & 3) << 4]);
    out.push_back(pad);
    out.push_back(pad);
  }
  if (tail_lf) out.push_back('\n');
}

// Quoted-printable with soft line breaks after more than max characters.
void qp_encode(std::string &out, std::string_view s, long max) {
  long n = 0;
  int prev = -1;
  for (unsigned char c : s) {
    if (c > 126 || (c < 32 && c != '\n' && c != '\t') || c == '=') {
      out.push_back('=');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
      n += 3;
      // An escaped byte is not white space, so a newline right after it needs no soft break.
      prev = -1;
    } else if (c == '\n') {
      if (prev == ' ' || prev == '\t') {  // keep trailing white space visible
        out.push_back('=');
        out.push_back('\n');
      }
      out.push_back('\n');
      n = 0;
      prev = c;
      continue;
    } else {
      out.push_back((char)c);
      n++;
      prev = c;
    }
    // Checked after the append, so a line can pass max a little: at 72, an escape added when n is
    // 72 makes 75 characters, and the '=' makes 76.
    if (n > max) {
      out.push_back('=');
      out.push_back('\n');
      n = 0;
      prev = '\n';
    }
  }
  // Closes an unfinished last line with a soft break. Text that ends in a newline has n at 0 and
  // gets nothing extra.
  if (n > 0) {
    out.push_back('=');
    out.push_back('\n');
  }
}

// For letters, the low three bits plus 9 give the digit: 'a' is 0x61, so 1 + 9 = 10. Other
// characters give their low four bits, so '7' gives 7; nothing is rejected.
int hex_nibble(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return ((c & 7) + 9) & 15;
  return c & 15;
}

// The view points into the string stored in holder, so the caller keeps holder for as long as it
// uses the view.
std::string_view string_arg(zt_value v, zt_value &holder) {
  holder = zt::check_string(v);
  return zt::str_view(holder);
}

}  // namespace

namespace zt::coll {

zt_value ary_pack(zt_value self, zt_value fmt) {
  zt_value tmpl = zt::check_string(fmt);
  std::string t = zt::to_std_string(tmpl);
  Packer pk;
  pk.ary = self;
  // U raises this from 1 to 2, while m, M and u leave it alone. Any other directive sets 0, and
  // nothing leads back from there, so "UC" ends up binary.
  int enc = 1;  // 0 binary, 1 US-ASCII, 2 UTF-8
  size_t p = 0;
  while (p < t.size()) {
    char type = t[p++];
    if (type == ' ' || type == '\t' || type == '\n' || type == '\r' || type == '\v' ||
        type == '\f' || type == '\0')
      continue;
    if (type == '#') {
      while (p < t.size() && t[p] != '\n') p++;
      continue;
    }
    bool native = false;
    Endian endian = Endian::Native;
    static constexpr std::string_view kSized = "sSiIlLqQjJ";
    // Modifiers may be repeated and mixed, as in "l!>", but both byte orders together raise. The
    // native flag changes the width of l and L only, from 4 bytes to 8.
    while (p < t.size() && (t[p] == '_' || t[p] == '!' || t[p] == '<' || t[p] == '>')) {
      char m = t[p++];
      if (kSized.find(type) == std::string_view::npos)
        zt_raise(zt_eArgError, "'%c' allowed only after types %s", m, "sSiIlLqQjJ");
      if (m == '_' || m == '!') {
        native = true;
      } else {
        Endian want = m == '<' ? Endian::Little : Endian::Big;
        if (endian != Endian::Native && endian != want)
          zt_raise(zt_eRangeError, "Can't use both '<' and '>'");
        endian = want;
      }
    }
    long len = 1;
    bool star = false, explicit_count = false;
    if (p < t.size() && t[p] == '*') {
      star = true;
      p++;
      // A star means no count for @, X, x and u, a count of one for P, M and m, and otherwise
      // every element still unread. The string directives replace that last value with the
      // string's own length.
      len = std::string_view("@Xxu").find(type) != std::string_view::npos ? 0
            : std::string_view("PMm").find(type) != std::string_view::npos ? 1
                                                                             : pk.remaining();
    } else if (p < t.size() && t[p] >= '0' && t[p] <= '9') {
      explicit_count = true;
      len = 0;
      while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
        len = len * 10 + (t[p++] - '0');
        // Tested after each digit, so len is at most 2^40 before the next multiplication and
        // cannot overflow.
        if (len > (1L << 40)) zt_raise(zt_eRangeError, "pack length too big");
      }
    }
    (void)explicit_count;

    switch (type) {
      case 'U':
        if (enc == 1) enc = 2;
        break;
      case 'm':
      case 'M':
      case 'u':
        break;
      default:
        enc = 0;
        break;
    }

    switch (type) {
      case 'a':
      case 'A':
      case 'Z': {
        zt_value h;
        std::string_view s = string_arg(pk.next(), h);
        long plen = (long)s.size();
        // Z* makes room for one terminating null. With an explicit count there may be none: Z2 on
        // "ab" writes just the two letters, while A5 on "abc" adds two spaces.
        if (star) len = type == 'Z' ? plen + 1 : plen;
        if (plen >= len) {
          pk.out.append(s.data(), (size_t)len);
        } else {
          pk.out.append(s.data(), (size_t)plen);
          pk.out.append((size_t)(len - plen), type == 'A' ? ' ' : '\0');
        }
        break;
      }
      case 'b':
      case 'B': {
        zt_value h;
        std::string_view s = string_arg(pk.next(), h);
        if (star) len = (long)s.size();
        unsigned byte = 0;
        for (long i = 0; i < len; i++) {
          // Only the lowest bit of the character counts, which tells '0' from '1'. Positions past
          // the end of the string read as 0. For "101", B3 gives a0 and b3 gives 05.
          bool bit = i < (long)s.size() && (s[i] & 1);
          if (type == 'B')
            byte |= (unsigned)bit << (7 - (i & 7));
          else
            byte |= (unsigned)bit << (i & 7);
          if ((i & 7) == 7) {
            pk.out.push_back((char)byte);
            byte = 0;
          }
        }
        if (len & 7) pk.out.push_back((char)byte);
        break;
      }
      case 'h':
      case 'H': {
        zt_value h;
        std::string_view s = string_arg(pk.next(), h);
        if (star) len = (long)s.size();
        unsigned byte = 0;
        for (long i = 0; i < len; i++) {
          unsigned nib = i < (long)s.size() ? (unsigned)hex_nibble((unsigned char)s[i]) : 0;
          if (type == 'H')
            byte |= (i & 1) ? nib : nib << 4;
          else
            byte |= (i & 1) ? nib << 4 : nib;
          if (i & 1) {
            pk.out.push_back((char)byte);
            byte = 0;
          }
        }
        // An odd count leaves half a byte, flushed with the other half zero: H3 on "abc" writes ab
        // c0, and h3 writes ba 0c.
        if (len & 1) pk.out.push_back((char)byte);
        break;
      }
      case 'c':
      case 'C':
      case 's':
      case 'S':
      case 'i':
      case 'I':
      case 'l':
      case 'L':
      case 'q':
      case 'Q':
      case 'j':
      case 'J':
      case 'n':
      case 'N':
      case 'v':
      case 'V': {
        int bytes;
        Endian e = endian;
        switch (type) {
          case 'c': case 'C': bytes = 1; break;
          case 's': case 'S': bytes = 2; break;
          case 'i': case 'I': bytes = 4; break;
          case 'l': case 'L': bytes = native ? 8 : 4; break;
          case 'n': bytes = 2; e = Endian::Big; break;
          case 'N': bytes = 4; e = Endian::Big; break;
          case 'v': bytes = 2; e = Endian::Little; break;
          case 'V': bytes = 4; e = Endian::Little; break;
          default: bytes = 8; break;
        }
        while (len-- > 0) put_int(pk.out, int_bits(pk.next()), bytes, e);
        break;
      }
      case 'd':
      case 'D':
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        bool single = type == 'f' || type == 'F' || type == 'e' || type == 'g';
        Endian e = type == 'e' || type == 'E'   ? Endian::Little
                   : type == 'g' || type == 'G' ? Endian::Big
                                                : Endian::Native;
        while (len-- > 0) {
          zt_value v = pk.next();
          // Refused before zt_num2dbl, so the error names the offending class.
          if (ZT_NIL_P(v) || is_string(v))
            zt_raise(zt_eTypeError, "can't convert %s into Float",
                     ZT_NIL_P(v) ? "nil" : zt_obj_classname(v));
          put_float(pk.out, zt_num2dbl(v), single, e);
        }
        break;
      }
      case 'U':
        while (len-- > 0) put_utf8(pk.out, pk.next());
        break;
      case 'w':
        while (len-- > 0) put_ber(pk.out, pk.next());
        break;
      case 'x':
        pk.out.append((size_t)len, '\0');
        break;
      case 'X':
        if ((size_t)len > pk.out.size()) zt_raise(zt_eArgError, "X outside of string");
        pk.out.resize(pk.out.size() - (size_t)len);
        break;
      case '@':
        // Counts from the start of the output and works both ways: with five bytes written, @3
        // cuts to three and @8 adds three nulls.
        pk.out.resize((size_t)len, '\0');
        break;
      case 'm':
      case 'u': {
        zt_value h;
        std::string_view s = string_arg(pk.next(), h);
        // An explicit m0 gives one unbroken run with no line feed. This has to precede the next
        // test, which would turn 0 into 45.
        if (len == 0 && type == 'm') {
          encode_lines(pk.out, s, type, false);
          break;
        }
        if (len <= 2)
          len = 45;
        else if (len > 63 && type == 'u')
          len = 63;
        else
          len = len / 3 * 3;
        for (size_t at = 0; at < s.size(); at += (size_t)len)
          encode_lines(pk.out, s.substr(at, (size_t)len), type, true);
        break;
      }
      case 'M': {
        zt_value v = pk.next();
        zt_value str = zt_obj_as_string(v);
        if (len <= 1) len = 72;
        qp_encode(pk.out, zt::str_view(str), len);
        break;
      }
      case 'p':
      case 'P': {
        zt_value v = pk.next();
        uint64_t addr = 0;
        if (!ZT_NIL_P(v)) {
          zt_value s = zt::check_string(v);
          if (ZT_NIL_P(pk.keep)) pk.keep = zt_ary_new();
          zt_ary_push(pk.keep, s);
          addr = (uint64_t)(uintptr_t)zt_string_ptr(s);
        }
        put_int(pk.out, addr, 8, Endian::Native);
        if (type == 'p')
          while (--len > 0) {
            zt_value w = pk.next();
            uint64_t a2 = 0;
            if (!ZT_NIL_P(w)) {
              zt_value s = zt::check_string(w);
              if (ZT_NIL_P(pk.keep)) pk.keep = zt_ary_new();
              zt_ary_push(pk.keep, s);
              a2 = (uint64_t)(uintptr_t)zt_string_ptr(s);
            }
            put_int(pk.out, a2, 8, Endian::Native);
          }
        break;
      }
      case '%':
        zt_raise(zt_eArgError, "%% is not supported");
      default:
        zt_raise(zt_eArgError, "unknown pack directive '%c' in '%s'", type, t.c_str());
    }
  }
  int idx = enc == 0 ? zt::ENCIDX_ASCII8BIT : enc == 1 ? zt::ENCIDX_USASCII : zt::ENCIDX_UTF8;
  zt_value res = zt::str_new(pk.out, idx);
  // Ties the strings to the result so they stay reachable while it does; the packed addresses
  // point into them.
  if (!ZT_NIL_P(pk.keep)) zt::ivar_set(res, zt_intern("__packed_strings"), pk.keep);
  return res;
}

}  // namespace zt::coll
