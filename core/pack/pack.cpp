// Array#pack and String#unpack: a template of directives maps values to bytes and back.
#include <cfloat>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal.h"

namespace zt {

namespace {

// Native means that the template gave no order; big_endian treats it like Little.
enum class Endian { Native, Little, Big };

// Also passed as text to the error messages, which works because data() points at a terminated
// literal.
constexpr std::string_view kNatural = "sSiIlLqQjJ";  // types that take _ ! < >
constexpr std::string_view kHexLower = "0123456789abcdef";
constexpr std::string_view kHexUpper = "0123456789ABCDEF";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Indexed by a six-bit value. Zero is a backquote instead of a space, so encoded lines contain no
// blanks.
constexpr std::string_view kUu =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// Beyond this a result is refused rather than attempted.
constexpr size_t kMaxResult = size_t(1) << 31;
// Limits the number of values collected by unpack and the nil padding, where a short template
// could ask for a huge array.
constexpr long kMaxItems = 1L << 26;

zt_ident id_associates() {
  static zt_ident id = zt_intern("__pack_associates");  // no @: hidden from scripts
  return id;
}

[[noreturn]] void too_large() { raise_str(zt_eNoMemError, "failed to allocate memory"); }

// One directive of a template with its modifiers and count.
struct Directive {
  // Default and Number are kept apart because an explicit count can differ from a missing one:
  // "m0" selects strict base64 without line breaks, while plain "m" does not.
  char type = 0;
  bool native = false;
  Endian endian = Endian::Native;
  enum { Default, Star, Number } count_kind = Default;
  long count = 0;
};

// Holds a view of the template text, so the string passed in has to outlive the parser.
class Template {
 public:
  explicit Template(std::string_view t) : t_(t) {}

  // Reads the next directive; false at the end.
  bool next(Directive &d) {
    // Skips white space and comments, which run from '#' to the end of the line, until a directive
    // letter is found.
    for (;;) {
      if (p_ >= t_.size()) return false;
      char c = t_[p_++];
      if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
      if (c == '#') {
        while (p_ < t_.size() && t_[p_] != '\n') p_++;
        continue;
      }
      // Resets the modifiers and the count, since callers reuse one Directive for the whole
      // template.
      d = Directive{};
      d.type = c;
      break;
    }
    // Modifiers may come in either order and may be repeated, but must stand before the count.
    // "l_<2" is read as type l, native size, little-endian, count 2.
    while (p_ < t_.size()) {
      char m = t_[p_];
      if (m == '_' || m == '!') {
        if (kNatural.find(d.type) == std::string_view::npos)
          zt_raise(zt_eArgError, "'%c' allowed only after types %s", m, kNatural.data());
        d.native = true;
      } else if (m == '<' || m == '>') {
        if (kNatural.find(d.type) == std::string_view::npos)
          zt_raise(zt_eArgError, "'%c' allowed only after types %s", m, kNatural.data());
        Endian want = m == '<' ? Endian::Little : Endian::Big;
        // Native here means that no order was chosen yet. Repeating the same sign is accepted;
        // only the opposite one is an error.
        if (d.endian != Endian::Native && d.endian != want)
          raise_str(zt_eRangeError, "Can't use both '<' and '>'");
        d.endian = want;
      } else {
        break;
      }
      p_++;
    }
    if (p_ < t_.size() && t_[p_] == '*') {
      d.count_kind = Directive::Star;
      p_++;
    } else if (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') {
      d.count_kind = Directive::Number;
      unsigned long long n = 0;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') {
        n = n * 10 + (unsigned)(t_[p_++] - '0');
        if (n > (unsigned long long)LONG_MAX) raise_str(zt_eRangeError, "pack length too big");
      }
      d.count = (long)n;
    }
    return true;
  }

 private:
  std::string_view t_;
  size_t p_ = 0;
};

// Width, byte order and signedness of the integer directives; 0 bytes when not one.
struct IntSpec {
  int bytes = 0;
  Endian endian = Endian::Native;
  bool is_signed = false;
};

// Shared by pack and unpack, so both agree on sizes. bytes stays 0 for a directive of another
// kind, and callers use that to go on to the next group.
IntSpec int_spec(const Directive &d) {
  IntSpec s;
  s.endian = d.endian;
  switch (d.type) {
    case 'c': case 'C': s.bytes = 1; break;
    case 's': case 'S': s.bytes = 2; break;
    case 'i': case 'I': s.bytes = (int)sizeof(int); break;
    // Only l and L change size with the native modifier; the other types have the same width with
    // or without it.
    case 'l': case 'L': s.bytes = d.native ? (int)sizeof(long) : 4; break;
    case 'q': case 'Q': s.bytes = 8; break;
    case 'j': case 'J': s.bytes = (int)sizeof(intptr_t); break;
    // The fixed-order types return early, which leaves them unsigned. Otherwise the lower-case n
    // and v would be taken as signed below.
    case 'n': s.bytes = 2; s.endian = Endian::Big; return s;
    case 'N': s.bytes = 4; s.endian = Endian::Big; return s;
    case 'v': s.bytes = 2; s.endian = Endian::Little; return s;
    case 'V': s.bytes = 4; s.endian = Endian::Little; return s;
    default: return s;
  }
  // Lower case means signed. It matters only for unpacking, as pack writes the same low bits
  // either way.
  s.is_signed = d.type >= 'a' && d.type <= 'z';
  return s;
}

// Width and byte order of the float directives; 0 when not one.
struct FloatSpec {
  int bytes = 0;
  Endian endian = Endian::Native;
};

FloatSpec float_spec(char t) {
  switch (t) {
    case 'd': case 'D': return {8, Endian::Native};
    case 'f': case 'F': return {4, Endian::Native};
    case 'E': return {8, Endian::Little};
    case 'e': return {4, Endian::Little};
    case 'G': return {8, Endian::Big};
    case 'g': return {4, Endian::Big};
    default: return {};
  }
}

bool big_endian(Endian e) { return e == Endian::Big; }  // the machine is little-endian

// ------------------------------------------------------------------ packing

class Packer {
 public:
  explicit Packer(zt_value ary) : ary_(ary) {}

  // Length and pointer are read again on every call, because converting an argument can run script
  // code that changes the array.
  zt_value next() {
    if (idx_ >= zt_array_length(ary_)) zt_raise(zt_eArgError, "too few arguments");
    return zt_array_ptr(ary_)[idx_++];
  }
  // Returns the next argument without consuming it, so that P can check the length before the
  // common loop takes the value.
  zt_value peek() {
    if (idx_ >= zt_array_length(ary_)) zt_raise(zt_eArgError, "too few arguments");
    return zt_array_ptr(ary_)[idx_];
  }
  long remaining() const { return zt_array_length(ary_) - idx_; }

  std::string out;

  // Testing more on its own first keeps the sum from wrapping around for huge counts.
  void grow_check(size_t more) const {
    if (more > kMaxResult || out.size() + more > kMaxResult) too_large();
  }
  void fill(size_t n, char c) {
    grow_check(n);
    out.append(n, c);
  }
  // Writes the low bytes of bits, at most eight. For 0x1234 in two bytes, Big gives 12 34 and the
  // other orders give 34 12. Higher bits are dropped, so 300 packed as one byte is 2c.
  void put_int(uint64_t bits, int bytes, Endian e) {
    char buf[8];
    for (int i = 0; i < bytes; i++) {
      int shift = big_endian(e) ? (bytes - 1 - i) * 8 : i * 8;
      buf[i] = (char)((bits >> shift) & 0xff);
    }
    out.append(buf, (size_t)bytes);
  }

 private:
  zt_value ary_;
  long idx_ = 0;
};

// The low 64 bits of an integer in two's complement; other values go through to_int.
uint64_t int_bits(zt_value v) {
  // The conversion to unsigned extends the sign, so -1 has all bits set and put_int can cut it to
  // whatever width is wanted.
  if (ZT_FIXNUM_P(v)) return (uint64_t)ZT_FIX2LONG(v);
  if (zt_type(v) != T_BIGNUM) v = zt_to_int(v);
  // A converted value may be of either integer kind, so the small case has to be tested again.
  if (ZT_FIXNUM_P(v)) return (uint64_t)ZT_FIX2LONG(v);
  return zt_big2ulong_pack(v);
}

// Numeric types are converted directly. nil, booleans and strings are refused here, so a numeric
// string is not parsed; other objects go through zt_to_float.
double float_arg(zt_value v) {
  if (zt_type(v) == T_FLOAT) return zt_float_value(v);
  if (ZT_FIXNUM_P(v) || zt_type(v) == T_BIGNUM || zt_type(v) == T_RATIONAL) return zt_num2dbl(v);
  if (v == ZT_VALUE_NIL || v == ZT_VALUE_TRUE || v == ZT_VALUE_FALSE || zt_type(v) == T_STRING)
    raise_type_conversion(v, "Float");
  return zt_float_value(zt_to_float(v));
}

void put_float(Packer &pk, double d, FloatSpec fs) {
  uint64_t bits;
  // Narrowing to float rounds the value. The bit pattern is then copied with memcpy, which lets
  // put_int handle the byte order as it does for integers.
  if (fs.bytes == 4) {
    float f = (float)d;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    bits = b;
  } else {
    std::memcpy(&bits, &d, 8);
  }
  pk.put_int(bits, fs.bytes, fs.endian);
}

// Accepts values up to 0x7fffffff, which need as many as six bytes, and does not exclude
// surrogates. This is wider than standard UTF-8 and matches the long forms that utf8_char reads.
void put_utf8(Packer &pk, zt_value v) {
  zt_value n = ZT_FIXNUM_P(v) ? v : zt_to_int(v);
  if (!ZT_FIXNUM_P(n) || ZT_FIX2LONG(n) < 0 || ZT_FIX2LONG(n) > 0x7fffffffL)
    raise_str(zt_eRangeError, "pack(U): value out of range");
  uint32_t u = (uint32_t)ZT_FIX2LONG(n);
  if (u < 0x80) {
    pk.out.push_back((char)u);
    return;
  }
  int len = u < 0x800 ? 2 : u < 0x10000 ? 3 : u < 0x200000 ? 4 : u < 0x4000000 ? 5 : 6;
  // Lead byte marks indexed by sequence length; entries 0 and 1 are placeholders, as one-byte
  // characters have returned already.
  static constexpr unsigned char lead[] = {0, 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
  char buf[6];
  // Filled from the back, six bits at a time, so the bits left over belong in the lead byte.
  // 0x20ac gives ac, then 82, and the remaining 2 joins e0 to make e2.
  for (int i = len - 1; i > 0; i--) {
    buf[i] = (char)(0x80 | (u & 0x3f));
    u >>= 6;
  }
  buf[0] = (char)(lead[len] | u);
  pk.out.append(buf, (size_t)len);
}

// BER-compressed integer: base 128, most significant group first, high bit on all but the last.
void put_ber(Packer &pk, zt_value v) {
  if (!ZT_FIXNUM_P(v) && zt_type(v) != T_BIGNUM) v = zt_to_int(v);
  // The groups come out lowest first and are reversed when written. 300 yields 2c and 02, which
  // are output as 82 2c.
  std::string rev;
  if (ZT_FIXNUM_P(v)) {
    long n = ZT_FIX2LONG(v);
    if (n < 0) raise_str(zt_eArgError, "can't compress negative numbers");
    uint64_t u = (uint64_t)n;
    // The body runs once even for 0, which therefore takes one zero byte.
    do {
      rev.push_back((char)(u & 0x7f));
      u >>= 7;
    } while (u);
  } else {
    // Larger integers are divided by calling their own methods; the remainder of each division by
    // 128 is the next group and the quotient carries on.
    static zt_ident id_lt = zt_intern("<"), id_divmod = zt_intern("divmod");
    if (ZT_TEST(zt_funcall(v, id_lt, 1, ZT_INT2FIX(0))))
      raise_str(zt_eArgError, "can't compress negative numbers");
    zt_value q = v;
    while (!(ZT_FIXNUM_P(q) && ZT_FIX2LONG(q) == 0)) {
      zt_value qr = zt_funcall(q, id_divmod, 1, ZT_INT2FIX(128));
      rev.push_back((char)ZT_FIX2LONG(zt_ary_entry(qr, 1)));
      q = zt_ary_entry(qr, 0);
    }
  }
  // Index 0 is the lowest group and is written last, so it is the one that stays without the
  // continuation bit.
  for (size_t i = rev.size(); i-- > 0;) pk.out.push_back((char)(rev[i] | (i ? 0x80 : 0)));
}

// One line of base64 ('m') or uuencode ('u') for the bytes s.
void encode_line(std::string &out, std::string_view s, char type, bool newline) {
  std::string_view tab = type == 'u' ? kUu : kBase64;
  char pad = type == 'u' ? '`' : '=';
  // A uuencoded line starts with its byte count as a table character, so s can be at most 63
  // bytes. A full line of 45 bytes starts with 'M'.
  if (type == 'u') out.push_back(kUu[s.size()]);
  auto b = [&](size_t k) { return (unsigned)(unsigned char)s[k]; };
  size_t i = 0;
  // Three bytes become four characters of six bits: "Man" gives "TWFu". Writing the test as i + 2
  // < size avoids the wrap that size - 2 would have for short input.
  for (; i + 2 < s.size(); i += 3) {
    out.push_back(tab[b(i) >> 2]);
    out.push_back(tab[((b(i) & 3) << 4) | (b(i + 1) >> 4)]);
    out.push_back(tab[((b(i + 1) & 15) << 2) | (b(i + 2) >> 6)]);
    out.push_back(tab[b(i + 2) & 63]);
  }
  // The missing bits of a partial group are zero, and pad characters bring it to four. A single
  // "M" becomes "TQ==".
  if (s.size() - i == 2) {
    out.push_back(tab[b(i) >> 2]);
    out.push_back(tab[((b(i) & 3) << 4) | (b(i + 1) >> 4)]);
    out.push_back(tab[(b(i + 1) & 15) << 2]);
    out.push_back(pad);
  } else if (s.size() - i == 1) {
    out.push_back(tab[b(i) >> 2]);
    out.push_back(tab[(b(i) & 3) << 4]);
    out.push_back(pad);
    out.push_back(pad);
  }
  if (newline) out.push_back('\n');
}

// Quoted-printable with a soft line break once a line passes max characters.
void qp_encode(std::string &out, std::string_view s, long max) {
  long n = 0;
  int prev = -1;
  for (unsigned char c : s) {
    // Escapes non-ASCII bytes, control characters other than newline and tab, and '=' itself,
    // which would otherwise be read as the start of an escape: "=" becomes "=3D".
    if (c > 126 || (c < 32 && c != '\n' && c != '\t') || c == '=') {
      out.push_back('=');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
      n += 3;
      prev = -1;
    } else if (c == '\n') {
      // A soft break is put between the white space and the real newline, so "a" and a space
      // before a newline are written as "a =" on one line and an empty line after it.
      if (prev == ' ' || prev == '\t') {  // trailing white space stays visible
        out.push_back('=');
        out.push_back('\n');
      }
      out.push_back('\n');
      n = 0;
      prev = c;
    } else {
      out.push_back((char)c);
      n++;
      prev = c;
    }
    // Checked after the character was written, so a line holds more than max characters before the
    // break, and an escape is not split.
    if (n > max) {
      out.push_back('=');
      out.push_back('\n');
      n = 0;
      // The line was just ended by a soft break, so a newline that follows needs no protection for
      // a space before it.
      prev = '\n';
    }
  }
  // Text that does not end in a newline is closed with a soft break, which a decoder removes
  // again.
  if (n > 0) {
    out.push_back('=');
    out.push_back('\n');
  }
}

int hex_nibble_loose(unsigned char c) {  // what pack(H) makes of any character
  // The low three bits of a letter plus 9 give its hex value in either case: 'a' is 1 + 9 = 10 and
  // 'f' is 15. Letters beyond f give some value too instead of an error; 'g' gives 0.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return ((c & 7) + 9) & 15;
  return c & 15;
}

// The bytes of a string argument; nil counts as empty for the string directives.
std::string_view str_arg(zt_value v, zt_value &holder) {
  // The view points into the string stored in holder, so the caller must keep holder in scope as
  // long as it reads the view.
  if (v == ZT_VALUE_NIL) return {};
  holder = check_string(v);
  return str_view(holder);
}

// Runs through the template once, appending to pk.out, and turns the bytes into a string at the
// end. Integers and floats are handled before the switch; the rest is one case per directive.
zt_value ary_pack(zt_value self, zt_value fmt) {
  zt_value tmpl = check_string(fmt);
  std::string t = to_std_string(tmpl);
  Packer pk(self);
  zt_value assoc = ZT_VALUE_NIL;  // strings whose addresses went into the result
  // Decides the encoding of the result. It stays Ascii for text encoders alone, becomes Utf8 if U
  // comes before a directive that makes it Binary, and does not leave Binary again.
  enum { Binary, Ascii, Utf8 } enc = Ascii;
  Template tp(t);
  Directive d;
  try {
    while (tp.next(d)) {
      char type = d.type;
      long len = d.count;
      if (d.count_kind == Directive::Default) {
        len = 1;
      } else if (d.count_kind == Directive::Star) {
        // A star has no single meaning: the positioning directives and u take 0, P, M and m take
        // 1, and the others take as many as there are arguments left. The string directives
        // replace this by the length of their string.
        len = std::string_view("@Xxu").find(type) != std::string_view::npos   ? 0
              : std::string_view("PMm").find(type) != std::string_view::npos ? 1
                                                                               : pk.remaining();
      }
      if (type == 'U') {
        if (enc == Ascii) enc = Utf8;
      } else if (type != 'm' && type != 'M' && type != 'u') {
        enc = Binary;
      }
      bool star = d.count_kind == Directive::Star;

      // A zero width means the directive is not an integer, so control passes on to the float test
      // and then to the switch.
      if (IntSpec is = int_spec(d); is.bytes) {
        while (len-- > 0) pk.put_int(int_bits(pk.next()), is.bytes, is.endian);
        continue;
      }
      if (FloatSpec fs = float_spec(type); fs.bytes) {
        while (len-- > 0) put_float(pk, float_arg(pk.next()), fs);
        continue;
      }
      switch (type) {
        case 'a':
        case 'A':
        case 'Z': {
          zt_value h = ZT_VALUE_NIL;
          std::string_view s = str_arg(pk.next(), h);
          long plen = (long)s.size();
          // The string is cut or padded to the count. "abc" with A5 gets two spaces, while a5 and
          // Z5 add zero bytes. Z adds a terminator on its own only with a star; with a count equal
          // to the length there is none.
          if (star) len = plen;
          if (plen >= len) {
            pk.out.append(s.data(), (size_t)len);
            if (star && type == 'Z') pk.out.push_back('\0');
          } else {
            pk.out.append(s.data(), (size_t)plen);
            pk.fill((size_t)(len - plen), type == 'A' ? ' ' : '\0');
          }
          break;
        }
        case 'b':
        case 'B': {
          zt_value h = ZT_VALUE_NIL;
          std::string_view s = str_arg(pk.next(), h);
          long plen = (long)s.size();
          if (star) len = plen;
          long bits = len < plen ? len : plen;
          // Refuses huge counts before the loop and also keeps len + 7 below from overflowing.
          pk.grow_check((size_t)(len / 8 + 1));
          unsigned byte = 0;
          for (long i = 0; i < bits; i++) {
            // Only the low bit of each character counts, so '0' and '1' give their digit and other
            // characters give something as well. B fills from the high bit: "10101" becomes a8,
            // while b makes 15 of it.
            unsigned bit = (unsigned)s[(size_t)i] & 1;
            byte |= type == 'B' ? bit << (7 - (i & 7)) : bit << (i & 7);
            if ((i & 7) == 7) {
              pk.out.push_back((char)byte);
              byte = 0;
            }
          }
          // A last group of fewer than eight bits is still in byte, with zeros in the unused
          // places.
          if (bits & 7) pk.out.push_back((char)byte);
          // the count names bits: pad with zero bytes up to (count + 7) / 8 in all
          long want = (len + 7) / 8, have = (bits + 7) / 8;
          if (want > have) pk.fill((size_t)(want - have), '\0');
          break;
        }
        case 'h':
        case 'H': {
          zt_value h = ZT_VALUE_NIL;
          std::string_view s = str_arg(pk.next(), h);
          long plen = (long)s.size();
          if (star) len = plen;
          long nibs = len < plen ? len : plen;
          // As with the bit directives, this rejects huge counts before the rounding below can
          // overflow.
          pk.grow_check((size_t)(len / 2 + 1));
          unsigned byte = 0;
          for (long i = 0; i < nibs; i++) {
            unsigned nib = (unsigned)hex_nibble_loose((unsigned char)s[(size_t)i]);
            // H puts the first digit in the high half, h in the low half. "abc" gives ab c0 with H
            // and ba 0c with h.
            if (type == 'H')
              byte |= (i & 1) ? nib : nib << 4;
            else
              byte |= (i & 1) ? nib << 4 : nib;
            if (i & 1) {
              pk.out.push_back((char)byte);
              byte = 0;
            }
          }
          if (nibs & 1) pk.out.push_back((char)byte);
          // The count names digits, so missing ones are padded in whole bytes: H6 on "ab" writes
          // ab and two zero bytes.
          long want = (len + 1) / 2, have = (nibs + 1) / 2;
          if (want > have) pk.fill((size_t)(want - have), '\0');
          break;
        }
        case 'U':
          while (len-- > 0) put_utf8(pk, pk.next());
          break;
        case 'w':
          while (len-- > 0) put_ber(pk, pk.next());
          break;
        case 'x':
          pk.fill((size_t)len, '\0');
          break;
        case 'X':
          // Backing up removes bytes already written, and the check keeps the subtraction from
          // going below zero.
          if ((size_t)len > pk.out.size()) raise_str(zt_eArgError, "X outside of string");
          pk.out.resize(pk.out.size() - (size_t)len);
          break;
        case '@':
          // Moves to an absolute position in the result: zero bytes fill the gap if it lies ahead,
          // and the output is cut if it lies behind.
          if ((size_t)len > pk.out.size()) pk.fill((size_t)len - pk.out.size(), '\0');
          else pk.out.resize((size_t)len);
          break;
        case 'm':
        case 'u': {
          zt_value h = ZT_VALUE_NIL;
          zt_value v = pk.next();
          // str_arg would treat nil as an empty string, so it has to be refused before that call.
          if (v == ZT_VALUE_NIL) raise_type_conversion(v, "String");
          std::string_view s = str_arg(v, h);
          pk.grow_check(s.size() / 3 * 4 + s.size() / 30 + 8);
          // Only an explicit m0 gets here, as a star was mapped to 1. The whole string becomes one
          // line without a newline.
          if (len == 0 && type == 'm') {
            encode_line(pk.out, s, type, false);
            break;
          }
          // Rounded down to a multiple of three so that padding occurs only on the last line. A
          // count of 10 gives lines of 9 bytes; counts up to 2 select 45. For u the limit of 63
          // comes from the single length character.
          long line = len <= 2 ? 45 : (len > 63 && type == 'u') ? 63 : len / 3 * 3;
          for (size_t at = 0; at < s.size(); at += (size_t)line)
            encode_line(pk.out, s.substr(at, (size_t)line), type, true);
          break;
        }
        case 'M': {
          zt_value str = zt_obj_as_string(pk.next());
          // Three output bytes per input byte is the cost if everything must be escaped.
          pk.grow_check((size_t)zt_string_length(str) * 3 + 8);
          // Counts of 0 and 1, which include a missing count and a star, select the default line
          // length of 72.
          qp_encode(pk.out, str_view(str), len <= 1 ? 72 : len);
          break;
        }
        case 'P':
        case 'p': {
          // The count of P is the length the string must at least have, not a number of arguments.
          // It is checked on the peeked argument, then one pointer is written through the loop
          // shared with p.
          if (type == 'P') {
            zt_value from = pk.peek();
            if (from != ZT_VALUE_NIL) {
              zt_value s = check_string(from);
              if (zt_string_length(s) < len)
                zt_raise(zt_eArgError, "too short buffer for P(%ld for %ld)", (long)zt_string_length(s), len);
            }
            len = 1;
          }
          while (len-- > 0) {
            zt_value from = pk.next();
            uint64_t addr = 0;
            if (from != ZT_VALUE_NIL) {
              zt_value s = check_string(from);
              // The list is created when the first real string appears, so a result with nil
              // pointers only carries none and unpack then reports no associated pointer. Nil
              // itself is written as a zero address.
              if (assoc == ZT_VALUE_NIL) assoc = zt_ary_new();
              zt_ary_push(assoc, s);
              addr = (uint64_t)(uintptr_t)zt_string_ptr(s);
            }
            pk.put_int(addr, (int)sizeof(void *), Endian::Native);
          }
          break;
        }
        case '%':
          raise_str(zt_eArgError, "% is not supported");
        default:
          zt_raise(zt_eArgError, "unknown pack directive '%c' in '%s'", type, t.c_str());
      }
    }
  } catch (const std::bad_alloc &) {
    too_large();
  } catch (const std::length_error &) {
    too_large();
  }
  int idx = enc == Binary ? ENCIDX_ASCII8BIT : enc == Ascii ? ENCIDX_USASCII : ENCIDX_UTF8;
  zt_value res = str_new(pk.out, idx);
  if (ZT_OBJ_TAINTED(tmpl)) ZT_HEADER(res)->flags |= ZT_FLAG_TAINTED;
  // Storing the strings on the result keeps them reachable while their addresses are in use, and
  // lets associated find them again.
  if (assoc != ZT_VALUE_NIL) ivar_set(res, id_associates(), assoc);
  return res;
}

// ---------------------------------------------------------------- unpacking

class Unpacker {
 public:
  // With a block the values are handed over one by one and result stays nil; otherwise they are
  // collected in a new array.
  explicit Unpacker(bool yield) : yield_(yield) {
    result = yield ? ZT_VALUE_NIL : zt_ary_new();
  }
  void push(zt_value v) {
    if (yield_) {
      zt_yield(v);
    } else {
      // Checked for the array only, since values given to a block are not accumulated here.
      if (zt_array_length(result) >= kMaxItems) too_large();
      zt_ary_push(result, v);
    }
  }
  zt_value result;

 private:
  bool yield_;
};

// Builds the results of the string directives. A taint on the source string is passed on to the
// piece.
zt_value bytes_str(zt_value src, const char *p, long n, int encidx = ENCIDX_ASCII8BIT) {
  zt_value s = str_new(std::string_view(p, (size_t)n), encidx);
  if (ZT_OBJ_TAINTED(src)) ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

// The inverse of put_int. Unread high bits are zero, so signed values still need the extension
// done in int_value.
uint64_t get_int(const unsigned char *s, int bytes, Endian e) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) {
    int shift = big_endian(e) ? (bytes - 1 - i) * 8 : i * 8;
    v |= (uint64_t)s[i] << shift;
  }
  return v;
}

zt_value int_value(uint64_t bits, int bytes, bool is_signed) {
  if (is_signed) {
    // Shifting the value to the top and back copies its sign bit downwards: the byte ff is moved
    // by 56 bits and returns as -1. Eight bytes already fill the word.
    int64_t v = bytes == 8 ? (int64_t)bits : (int64_t)(bits << (64 - 8 * bytes)) >> (64 - 8 * bytes);
    return zt_ll2inum(v);
  }
  return zt_ull2inum(bits);
}

// One UTF-8 character (up to the 6-byte forms) at p with avail bytes; sets its length.
unsigned long utf8_char(const unsigned char *p, long avail, long *lenp) {
  static constexpr unsigned long limits[] = {0x0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};
  unsigned long uv = p[0];
  long n;
  *lenp = 1;
  if (!(uv & 0x80)) return uv;
  // A byte of the form 10xxxxxx can only continue a character, so it cannot start one.
  if (!(uv & 0x40)) raise_str(zt_eArgError, "malformed UTF-8 character");
  if (!(uv & 0x20)) n = 2, uv &= 0x1f;
  else if (!(uv & 0x10)) n = 3, uv &= 0x0f;
  else if (!(uv & 0x08)) n = 4, uv &= 0x07;
  else if (!(uv & 0x04)) n = 5, uv &= 0x03;
  else if (!(uv & 0x02)) n = 6, uv &= 0x01;
  else raise_str(zt_eArgError, "malformed UTF-8 character");
  // Must come before the loop, which reads n - 1 further bytes.
  if (n > avail)
    zt_raise(zt_eArgError, "malformed UTF-8 character (expected %ld bytes, given %ld bytes)", n, avail);
  for (long i = 1; i < n; i++) {
    unsigned c = p[i];
    if ((c & 0xc0) != 0x80) raise_str(zt_eArgError, "malformed UTF-8 character");
    // Each continuation byte adds six bits: e2 82 ac gives 2, then 82 in hex, then 20ac.
    uv = uv << 6 | (c & 0x3f);
  }
  // limits[n - 1] is the smallest value that needs n bytes. c0 80 decodes to 0, which is below
  // 0x80, and is refused as an overlong form.
  if (uv < limits[n - 1]) raise_str(zt_eArgError, "redundant UTF-8 sequence");
  *lenp = n;
  return uv;
}

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict base64 (m0): whole groups, padding only at the end, no other characters.
std::string b64_decode_strict(const unsigned char *s, const unsigned char *e) {
  std::string out;
  auto bad = [] { raise_str(zt_eArgError, "invalid base64"); };
  // A length divisible by four lets the loop read s[0] to s[3] without further bounds checks.
  if ((e - s) % 4) bad();
  while (s < e) {
    int a = b64_value(s[0]), b = b64_value(s[1]);
    if (a < 0 || b < 0) bad();
    // The conversion to char keeps the low eight bits, which discards the bits that belonged to
    // the previous byte.
    out.push_back((char)(a << 2 | b >> 4));
    if (s + 4 == e && s[2] == '=' && s[3] == '=') {
      // With two pad characters the second value contributes only its top two bits. "TQ==" decodes
      // to "M", but "TR==" has a stray low bit and is refused.
      if (b & 0xf) bad();
      break;
    }
    int c = b64_value(s[2]);
    if (c < 0) bad();
    out.push_back((char)(b << 4 | c >> 2));
    if (s + 4 == e && s[3] == '=') {
      // With one pad character the lowest two bits of the third value are unused and must be zero.
      if (c & 0x3) bad();
      break;
    }
    int d = b64_value(s[3]);
    if (d < 0) bad();
    out.push_back((char)(c << 6 | d));
    s += 4;
  }
  return out;
}

// Lenient base64 (m): other characters are skipped, '=' ends the data.
std::string b64_decode(const unsigned char *s, const unsigned char *e) {
  std::string out;
  // Collects six-bit values across skipped characters, so line breaks may fall anywhere within a
  // group.
  int q[4], n = 0;
  for (; s < e; s++) {
    if (*s == '=') break;
    int v = b64_value(*s);
    if (v < 0) continue;
    q[n++] = v;
    if (n == 4) {
      out.push_back((char)(q[0] << 2 | q[1] >> 4));
      out.push_back((char)(q[1] << 4 | q[2] >> 2));
      out.push_back((char)(q[2] << 6 | q[3]));
      n = 0;
    }
  }
  // An unfinished group still yields its complete bytes: two values give one and three give two. A
  // single value holds only six bits and is dropped.
  if (n >= 2) out.push_back((char)(q[0] << 2 | q[1] >> 4));
  if (n == 3) out.push_back((char)(q[1] << 4 | q[2] >> 2));
  return out;
}

std::string qp_decode(const unsigned char *s, const unsigned char *e) {
  std::string out;
  const unsigned char *ss = s;  // start of what is copied verbatim after a bad escape
  while (s < e) {
    if (*s == '=') {
      // A lone '=' at the end stops the loop with ss still pointing at it, so it is copied as it
      // stands.
      if (++s == e) break;
      // Moves onto the newline, so a soft break written as CR LF is treated like one with LF alone
      // and produces no output.
      if (s + 1 < e && s[0] == '\r' && s[1] == '\n') s++;
      if (*s != '\n') {
        int c1 = hex_value(*s);
        if (c1 < 0) break;
        if (++s == e) break;
        int c2 = hex_value(*s);
        if (c2 < 0) break;
        out.push_back((char)(c1 << 4 | c2));
      }
    } else {
      out.push_back((char)*s);
    }
    s++;
    // Set only after a complete unit, so after a bad escape ss is at its '='. In "a=4Zb" the
    // second digit is invalid, and "=4Zb" is copied unchanged after the "a".
    ss = s;
  }
  out.append((const char *)ss, (size_t)(e - ss));
  return out;
}

std::string uu_decode(const unsigned char *s, const unsigned char *e) {
  std::string out;
  // Four characters carry three bytes, so this bounds the output even if a line claims to be
  // longer than the data.
  size_t cap = (size_t)(e - s) * 3 / 4;
  // Each pass handles one line. A character that cannot be a length, such as a space or a
  // lower-case letter, ends the decoding.
  while (s < e && *s > ' ' && *s < 'a') {
    // Masking to six bits makes the backquote, which is 64 above the space, count as 0. '#' gives
    // a length of 3.
    long len = (*s++ - ' ') & 077;
    if (out.size() + (size_t)len > cap) len = (long)(cap - out.size());
    while (len > 0) {
      unsigned q[4];
      // A line that ends early is read as if zeros followed. Control characters are not consumed,
      // so the newline remains for the end-of-line handling.
      for (unsigned &v : q) v = (s < e && *s >= ' ') ? (unsigned)(*s++ - ' ') & 077 : 0;
      char hunk[3] = {(char)(q[0] << 2 | q[1] >> 4), (char)(q[1] << 4 | q[2] >> 2), (char)(q[2] << 6 | q[3])};
      // The last group may carry fewer than three real bytes, and the length from the line start
      // decides how many are kept. "#36%N" gives "Man".
      out.append(hunk, (size_t)(len > 3 ? 3 : len));
      len -= 3;
    }
    if (s < e && *s == '\r') s++;
    if (s < e && *s == '\n') s++;
    else if (s < e && (s + 1 == e || s[1] == '\n')) s += 2;  // a checksum character
  }
  return out;
}

// The string packed with a pointer t, from those the packed string keeps.
zt_value associated(zt_value str, uintptr_t t) {
  zt_value a = ivar_get(str, id_associates());
  if (a == ZT_VALUE_NIL) raise_str(zt_eArgError, "no associated pointer");
  for (long i = 0; i < zt_array_length(a); i++) {
    zt_value s = zt_array_ptr(a)[i];
    if (zt_type(s) == T_STRING && (uintptr_t)zt_string_ptr(s) == t) return s;
  }
  raise_str(zt_eArgError, "non associated pointer");
}

// Walks the template with s as the read position in the bytes. Results go through the Unpacker,
// which collects them or yields them. first_only stops after the first value and is meant for use
// without a block.
zt_value unpack_into(zt_value self, zt_value fmt, bool yield, bool first_only) {
  zt_value str = check_string(self);
  zt_value tmpl = check_string(fmt);
  std::string t = to_std_string(tmpl);
  // a block may change the string and move its bytes: then work on a frozen share; without
  // one no script code runs meanwhile (the collector moves nothing)
  zt_value src = yield && !(ZT_HEADER(str)->flags & ZT_FLAG_FROZEN) ? zt_str_new_frozen(str) : str;
  const unsigned char *base = (const unsigned char *)zt_string_ptr(src);
  const unsigned char *send = base + zt_string_length(src);
  const unsigned char *s = base;
  Unpacker up(yield);
  Template tp(t);
  Directive d;
  // Tested between directives and also inside the numeric, U, w and p loops, so that a star does
  // not decode the rest for nothing.
  auto done = [&] { return first_only && !yield && zt_array_length(up.result) > 0; };
  while (!done() && tp.next(d)) {
    char type = d.type;
    bool star = d.count_kind == Directive::Star;
    long avail = (long)(send - s);
    // Without a count the length is 1, except for '@', where it is 0. A star means the number of
    // bytes left, which some directives below convert to their own unit.
    long len = d.count_kind == Directive::Number ? d.count : star ? avail : (type != '@');
    if (IntSpec is = int_spec(d); is.bytes || float_spec(type).bytes) {
      int sz = is.bytes ? is.bytes : float_spec(type).bytes;
      long pad = 0;  // items asked for beyond the data come back as nil
      // C5 on three bytes gives three values and then two nils. A star takes just the complete
      // items and adds no nil; bytes that do not fill an item stay unread.
      if (len > avail / sz) {
        if (!star) pad = len - avail / sz;
        len = avail / sz;
      }
      // Checked before anything is pushed, so an absurd count fails at once, also with a block.
      if (pad > kMaxItems) too_large();
      for (; len > 0; len--, s += sz) {
        if (is.bytes) {
          up.push(int_value(get_int(s, sz, is.endian), sz, is.is_signed));
        } else {
          FloatSpec fs = float_spec(type);
          uint64_t bits = get_int(s, sz, fs.endian);
          double v;
          // Goes through a 32-bit integer so that memcpy takes the right four bytes; the float is
          // then widened to double.
          if (sz == 4) {
            uint32_t b = (uint32_t)bits;
            float f;
            std::memcpy(&f, &b, 4);
            v = f;
          } else {
            std::memcpy(&v, &bits, 8);
          }
          up.push(zt_float_new(v));
        }
        if (done()) return up.result;
      }
      while (pad-- > 0) up.push(ZT_VALUE_NIL);
      continue;
    }
    switch (type) {
      case 'a':
      case 'A':
      case 'Z': {
        // A count beyond the data is shortened to what is left, without an error or padding.
        if (len > avail) len = avail;
        const unsigned char *stop = s + len;
        // Trailing spaces and zero bytes are removed from the value, but the position still moves
        // past the whole field.
        if (type == 'A') {
          const unsigned char *q = stop;
          while (q > s && (q[-1] == ' ' || q[-1] == '\0')) q--;
          up.push(bytes_str(str, (const char *)s, (long)(q - s)));
          s = stop;
        } else if (type == 'Z') {
          // The value ends before the first zero byte. On "ab", a zero byte and "cd", Z* continues
          // at 'c' after skipping the terminator, while Z4 skips its full field and continues at
          // 'd'.
          const unsigned char *q = s;
          while (q < stop && *q) q++;
          up.push(bytes_str(str, (const char *)s, (long)(q - s)));
          if (star) s = q < send ? q + 1 : q;
          else s = stop;
        } else {
          up.push(bytes_str(str, (const char *)s, len));
          s = stop;
        }
        break;
      }
      case 'b':
      case 'B': {
        // The count is in bits, with eight available per byte. Limiting it also keeps the reads
        // below inside the data.
        if (star || len > avail * 8) len = avail * 8;
        std::string bits((size_t)len, '0');
        unsigned cur = 0;
        for (long i = 0; i < len; i++) {
          // A new byte is fetched at every eighth bit and shifted in between. The byte 05 reads as
          // "10100000" with b8 and as "00000101" with B8. A partly used byte counts as consumed.
          if (type == 'b') {
            if (i & 7) cur >>= 1;
            else cur = *s++;
            if (cur & 1) bits[(size_t)i] = '1';
          } else {
            if (i & 7) cur <<= 1;
            else cur = *s++;
            if (cur & 128) bits[(size_t)i] = '1';
          }
        }
        up.push(bytes_str(str, bits.data(), len, ENCIDX_USASCII));
        break;
      }
      case 'h':
      case 'H': {
        // Here the count is in hex digits, two per byte. An odd count leaves the second half of
        // the last byte unused, and the position moves past it.
        if (star || len > avail * 2) len = avail * 2;
        std::string hex((size_t)len, '0');
        unsigned cur = 0;
        for (long i = 0; i < len; i++) {
          // h takes the low half of the byte first, H the high half: the byte 1f reads as "f1" and
          // "1f".
          if (type == 'h') {
            if (i & 1) cur >>= 4;
            else cur = *s++;
            hex[(size_t)i] = kHexLower[cur & 15];
          } else {
            if (i & 1) cur <<= 4;
            else cur = *s++;
            hex[(size_t)i] = kHexLower[(cur >> 4) & 15];
          }
        }
        up.push(bytes_str(str, hex.data(), len, ENCIDX_USASCII));
        break;
      }
      case 'U':
        // A character needs at least one byte, so the bytes left are an upper limit for the
        // characters.
        if (len > avail) len = avail;
        while (len > 0 && s < send) {
          long n;
          unsigned long c = utf8_char(s, (long)(send - s), &n);
          up.push(zt_uint2inum(c));
          s += n;
          len--;
          if (done()) return up.result;
        }
        break;
      case 'w': {
        zt_value big = ZT_VALUE_NIL;
        uint64_t ul = 0;
        while (len > 0 && s < send) {
          unsigned c = *s++;
          // Another seven bits fit only while the top seven of the 64 are clear. The value read so
          // far moves into big and the number continues there.
          if (big == ZT_VALUE_NIL && ul >> 57) {  // would overflow: continue in an Integer
            big = zt_ull2inum(ul);
          }
          if (big != ZT_VALUE_NIL) {
            static zt_ident id_mul = zt_intern("*"), id_plus = zt_intern("+");
            big = zt_funcall(big, id_mul, 1, ZT_INT2FIX(128));
            big = zt_funcall(big, id_plus, 1, ZT_INT2FIX(c & 0x7f));
          } else {
            ul = ul << 7 | (c & 0x7f);
          }
          // A byte without the high bit ends the number. If the data stops before such a byte, the
          // unfinished number is dropped without an error.
          if (!(c & 0x80)) {
            up.push(big != ZT_VALUE_NIL ? big : zt_ull2inum(ul));
            big = ZT_VALUE_NIL;
            ul = 0;
            len--;
            if (done()) return up.result;
          }
        }
        break;
      }
      case 'x':
        // Skipping, unlike reading a field, must stay within the data. A star moves exactly to the
        // end.
        if (len > avail) raise_str(zt_eArgError, "x outside of string");
        s += len;
        break;
      case 'X':
        if (len > (long)(s - base)) raise_str(zt_eArgError, "X outside of string");
        s -= len;
        break;
      case '@':
        if (len > (long)(send - base)) raise_str(zt_eArgError, "@ outside of string");
        // The position counts from the start of the string, not from the current one, so it can go
        // back as well as forward.
        s = base + len;
        break;
      case 'm': {
        // Only an explicit zero count selects the strict decoder. Either way the directive takes
        // the rest of the data, as do M and u.
        std::string out = d.count_kind == Directive::Number && len == 0 ? b64_decode_strict(s, send)
                                                                        : b64_decode(s, send);
        up.push(bytes_str(str, out.data(), (long)out.size()));
        s = send;
        break;
      }
      case 'M': {
        std::string out = qp_decode(s, send);
        up.push(bytes_str(str, out.data(), (long)out.size()));
        s = send;
        break;
      }
      case 'u': {
        std::string out = uu_decode(s, send);
        up.push(bytes_str(str, out.data(), (long)out.size()));
        s = send;
        break;
      }
      case 'P':
        // If fewer bytes than a pointer are left, no value is produced, not even nil.
        if ((size_t)avail >= sizeof(void *)) {
          uintptr_t p = (uintptr_t)get_int(s, (int)sizeof(void *), Endian::Native);
          s += sizeof(void *);
          zt_value v = ZT_VALUE_NIL;
          if (p) {
            zt_value a = associated(str, p);
            // The count of P is the number of bytes wanted from the string. A shorter count gives
            // a new string with that prefix; otherwise the associated object itself is returned.
            v = len < zt_string_length(a) ? bytes_str(a, zt_string_ptr(a), len) : a;
          }
          up.push(v);
        }
        break;
      case 'p':
        // The count is in pointers and is cut to the complete ones present, without the nil
        // padding that the numeric directives add.
        if (len > avail / (long)sizeof(void *)) len = avail / (long)sizeof(void *);
        for (; len > 0; len--) {
          uintptr_t p = (uintptr_t)get_int(s, (int)sizeof(void *), Endian::Native);
          s += sizeof(void *);
          up.push(p ? associated(str, p) : ZT_VALUE_NIL);
          if (done()) return up.result;
        }
        break;
      case '%':
        raise_str(zt_eArgError, "% is not supported");
      default:
        zt_raise(zt_eArgError, "unknown unpack directive '%c' in '%s'", type, t.c_str());
    }
  }
  return up.result;
}

zt_value str_unpack(zt_value self, zt_value fmt) {
  // Whether a block was given decides between yielding values with a nil result and returning the
  // array.
  bool yield = zt_block_given_p();
  zt_value r = unpack_into(self, fmt, yield, false);
  return yield ? ZT_VALUE_NIL : r;
}

zt_value str_unpack1(zt_value self, zt_value fmt) {
  zt_value r = unpack_into(self, fmt, false, true);
  // An empty result, as from a template without value directives, becomes nil. A block is ignored,
  // since unpack_into is told not to yield.
  return zt_array_length(r) ? zt_array_ptr(r)[0] : ZT_VALUE_NIL;
}

}  // namespace

// The table entries bind the script-visible names to the functions above; each takes the template
// as its one argument.
void init_pack() {
  define_methods(zt_cArray, {{"pack", fn(ary_pack), 1}});
  define_methods(zt_cString, {{"unpack", fn(str_unpack), 1}, {"unpack1", fn(str_unpack1), 1}});
}

}  // namespace zt
