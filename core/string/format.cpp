// Kernel#format / String#% (the language's directives) and the C-level printf helpers.
#include <cmath>
#include <cstdio>
#include <new>

#include "string/str_internal.h"

namespace zt::str {

namespace {

// FPREC says that a precision is in force, FPREC0 only that a '.' was seen. They part when a '*'
// precision turns out negative: FPREC is cleared, so the directive formats as if it had none,
// while FPREC0 stays and still refuses a later flag, width or second precision.
enum : unsigned {
  FNONE = 0,
  FSHARP = 1,
  FMINUS = 2,
  FPLUS = 4,
  FZERO = 8,
  FSPACE = 16,
  FWIDTH = 32,
  FPREC = 64,
  FPREC0 = 128
};

// Also bounds the whole result, as push refuses to grow the text past four times this value.
constexpr long MAX_FIELD = 1L << 28;  // widths and precisions beyond this are refused

// Digits of a non-negative Integer in base (lower case).
std::string int_digits(zt_value v, int base) {
  if (ZT_FIXNUM_P(v)) {
    int64_t sv = ZT_FIX2LONG(v);
    // Negating in unsigned arithmetic gives the most negative 64-bit number a magnitude too;
    // negating it as int64_t would overflow.
    uint64_t n = sv < 0 ? (uint64_t)0 - (uint64_t)sv : (uint64_t)sv;
    if (n == 0) return "0";
    // Filled from the end backwards; base 2 needs the most room, 64 digits at most.
    char buf[72];
    int i = 72;
    while (n) {
      buf[--i] = "0123456789abcdefghijklmnopqrstuvwxyz"[n % (uint64_t)base];
      n /= (uint64_t)base;
    }
    return std::string(buf + i, (size_t)(72 - i));
  }
  zt_value s = zt_big2str(v, base);
  std::string r = zt::to_std_string(s);
  // The sign goes, so both branches give the bare magnitude and the caller has to remember whether
  // the value was negative.
  if (!r.empty() && r[0] == '-') r.erase(0, 1);
  return r;
}

// v must already be an Integer: anything that is not a fixnum is read as a bignum, whose flag is
// set when the number is not negative.
bool int_negative(zt_value v) {
  if (ZT_FIXNUM_P(v)) return ZT_FIX2LONG(v) < 0;
  return !(ZT_HEADER(v)->flags & ZT_BIGNUM_SIGN_FLAG);
}

// Expects a digit or a letter and checks neither. Setting bit 0x20 folds case, so 'F' and 'f' both
// give 15.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// State of one format call. run walks the format string, fetches arguments through next_arg,
// pos_arg or name_arg, and hands each value to a format method that appends to out_. The result
// starts in the format string's encoding and may move to an argument's. Nothing is reset after
// run, so an object serves for one call.
class Formatter {
 public:
  Formatter(int argc, const zt_value *argv, zt_value fmt)
      : argc_(argc), argv_(argv), fmt_(fmt), encidx_(enc_index(fmt)) {
    enc_ = enc::of_str(fmt);
    ascii_only_ = true;
  }

  zt_value run();

 private:
  int argc_;
  const zt_value *argv_;
  zt_value fmt_;
  int encidx_;
  const zt_encoding_def *enc_;
  std::string out_;
  // Kept up to date by push alone. The places that write to out_ directly (fill, signs, prefixes,
  // dots, Inf and NaN) add only ASCII, so they need not touch it.
  bool ascii_only_;
  bool tainted_ = false;
  int nextarg_ = 1;  // 1-based like the numbered form
  int posarg_ = 0;   // >0 unnumbered used, -1 numbered, -2 named
  // Set by the first named reference and reused by the later ones.
  zt_value hash_ = ZT_VALUE_UNDEF;

  [[noreturn]] void argerr(const char *fmt, ...) ZT_PRINTF(2, 3);

  // Takes arguments in order and records the style in posarg_, so that a later numbered or named
  // reference is refused. The first call returns argv_[0] and leaves posarg_ at 1 and nextarg_ at
  // 2.
  zt_value next_arg() {
    if (posarg_ == -1) argerr("unnumbered(%d) mixed with numbered", nextarg_);
    if (posarg_ == -2) argerr("unnumbered(%d) mixed with named", nextarg_);
    posarg_ = nextarg_++;
    if (posarg_ > argc_) argerr("too few arguments");
    return argv_[posarg_ - 1];
  }
  // Leaves nextarg_ alone, so the same argument may be named repeatedly and in any order. An index
  // of 0 can arrive from a '*' form such as "*0$", hence the lower bound.
  zt_value pos_arg(long n) {
    if (posarg_ > 0) argerr("numbered(%ld) after unnumbered(%d)", n, posarg_);
    if (posarg_ == -2) argerr("numbered(%ld) after named", n);
    if (n < 1) argerr("invalid index - %ld$", n);
    posarg_ = -1;
    if (n > argc_) argerr("too few arguments");
    return argv_[n - 1];
  }
  zt_value name_arg(std::string_view name) {
    if (posarg_ > 0)
      argerr("named%.*s after unnumbered(%d)", (int)name.size(), name.data(), posarg_);
    if (posarg_ == -1) argerr("named%.*s after numbered", (int)name.size(), name.data());
    posarg_ = -2;
    if (hash_ == ZT_VALUE_UNDEF) {
      zt_value h = argc_ == 1 ? zt_check_hash_type(argv_[0]) : ZT_VALUE_NIL;
      if (ZT_NIL_P(h)) argerr("one hash required");
      hash_ = h;
    }
    // The name comes with its delimiters, which the error messages print too: "<a>" is looked up
    // as the symbol a.
    std::string_view key = name.substr(1, name.size() - 2);
    zt_value sym = ZT_ID_TO_SYM(zt_intern2(key.data(), (long)key.size()));
    // The UNDEF default tells a missing key from one whose value is nil; nil is returned like any
    // other value.
    zt_value v = zt_hash_lookup2(hash_, sym, ZT_VALUE_UNDEF);
    if (v == ZT_VALUE_UNDEF)
      zt_raise(zt_eKeyError, "key%.*s not found", (int)name.size(), name.data());
    return v;
  }

  void push(const char *p, size_t n) {
    // Checked before appending, so an oversized piece is refused without being copied.
    if (out_.size() + n > (size_t)(4 * MAX_FIELD)) argerr("format result too big");
    for (size_t i = 0; i < n && ascii_only_; i++)
      if ((unsigned char)p[i] & 0x80) ascii_only_ = false;
    out_.append(p, n);
  }
  void push(std::string_view s) { push(s.data(), s.size()); }
  void fill(char c, long n) {
    // A zero or negative count adds nothing, so callers can pass what is left of a width without
    // testing it.
    if (n > 0) out_.append((size_t)n, c);
  }

  void push_string_arg(zt_value str, unsigned flags, long width, long prec);
  void format_char(zt_value val, unsigned flags, long width);
  void format_int(char type, zt_value val, unsigned flags, long width, long prec);
  void format_float(char type, zt_value val, unsigned flags, long width, long prec);
};

void Formatter::argerr(const char *fmt, ...) {
  // A longer message is cut to fit the buffer; vsnprintf still terminates it.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  zt::raise_str(zt_eArgError, buf);
}

// Width and precision count characters of the argument's own encoding, not bytes. The encoding is
// settled first, before any byte or padding is added.
void Formatter::push_string_arg(zt_value str, unsigned flags, long width, long prec) {
  if (ZT_OBJ_TAINTED(str)) tainted_ = true;
  // the result takes the argument's encoding when the text so far is ASCII
  int idx = enc_index(str);
  // An empty argument has no bytes to clash, so it neither changes the encoding nor raises.
  if (idx != encidx_ && len(str) > 0) {
    bool s7 = enc::coderange(str) == enc::CR_7BIT;
    const zt_encoding_def *se = enc::of_str(str);
    // A 7-bit argument fits any ASCII-compatible result and changes nothing. Otherwise the result
    // switches to the argument's encoding, which is possible only while the text so far is ASCII
    // and both encodings are ASCII-compatible; with non-ASCII text already written, the two cannot
    // share one string.
    if (!(s7 && enc::ascii_compat(enc_))) {
      if (ascii_only_ && enc::ascii_compat(se) && enc::ascii_compat(enc_)) {
        encidx_ = idx;
        enc_ = se;
      } else {
        zt_raise(zt_eEncCompatError, "incompatible character encodings: %s and %s",
                 std::string(enc::name_of(encidx_)).c_str(), std::string(enc::name_of(idx)).c_str());
      }
    }
  }
  const char *p = beg(str);
  long blen = len(str);
  if (flags & (FPREC | FWIDTH)) {
    const zt_encoding_def *se = enc::of_str(str);
    long slen = char_count(p, p + blen, se);
    // For "%-5.2s" and "abc", slen is 3 and is cut to 2, nth_char gives the byte length of those
    // two characters, and 5 - 2 = 3 spaces follow. Cutting at nth_char keeps a multibyte character
    // whole.
    if ((flags & FPREC) && prec < slen) {
      blen = (long)(nth_char(p, p + blen, prec, se) - p);
      slen = prec;
    }
    if ((flags & FWIDTH) && width > slen) {
      width -= slen;
      if (!(flags & FMINUS)) fill(' ', width);
      push(p, (size_t)blen);
      if (flags & FMINUS) fill(' ', width);
      return;
    }
  }
  push(p, (size_t)blen);
}

// A String gives its first character, while anything else is converted to a number and encoded as
// a code point of the result's current encoding. The character counts as one column however many
// bytes it has, hence width - 1 in the padding.
void Formatter::format_char(zt_value val, unsigned flags, long width) {
  zt_value tmp = zt_check_string_type(val);
  std::string ch;
  if (!ZT_NIL_P(tmp)) {
    const zt_encoding_def *se = enc::of_str(tmp);
    if (len(tmp) == 0) argerr("%%c requires a character");
    int n = enc::mbclen(beg(tmp), end(tmp), se);
    ch.assign(beg(tmp), (size_t)n);
  } else {
    int64_t c = zt_num2long(val);
    if (c < 0 || c > 0x7fffffff) zt_raise(zt_eRangeError, "%lld out of char range", (long long)c);
    zt_uchar buf[16];
    // The length is asked for first because code_to_mbc writes straight into buf, which holds 16
    // bytes.
    int n = enc_->code_to_mbclen((zt_codepoint)c, enc_);
    if (n <= 0 || n > 16) argerr("invalid character");
    enc_->code_to_mbc((zt_codepoint)c, buf, enc_);
    ch.assign((const char *)buf, (size_t)n);
  }
  if (!(flags & FWIDTH)) {
    push(ch);
  } else if (flags & FMINUS) {
    push(ch);
    fill(' ', width - 1);
  } else {
    fill(' ', width - 1);
    push(ch);
  }
}

// Settles the parts first (sign, prefix, dots, digits), charging each against width, then writes
// them in order: spaces, sign, prefix, "..", fill, digits, spaces. After the adjustments prec is
// the number of digit columns and width the number of padding spaces. A prec of -1 means none was
// given.
void Formatter::format_int(char type, zt_value val, unsigned flags, long width, long prec) {
  int base = 10;
  const char *prefix = nullptr;
  switch (type) {
    case 'o': base = 8; prefix = "0"; break;
    case 'x': base = 16; prefix = "0x"; break;
    case 'X': base = 16; prefix = "0X"; break;
    case 'b': base = 2; prefix = "0b"; break;
    case 'B': base = 2; prefix = "0B"; break;
  }
  // The prefix appears only under '#'; the decimal types have none at all.
  if (!(flags & FSHARP)) prefix = nullptr;
  // to an Integer
  int t = zt_type(val);
  if (t != T_FIXNUM && t != T_BIGNUM) {
    if (t == T_NIL) zt_raise(zt_eTypeError, "can't convert nil into Integer");
    if (t == T_STRING)
      val = zt_str_to_inum(val, 0, 1);
    else
      val = zt_Integer(val);
  }
  // Base 10 shows a minus sign. Other bases do so only under '+' or ' ': -255 is "-ff" with "%+x"
  // but "..f01" with "%x".
  bool sign = base == 10 || (flags & (FPLUS | FSPACE));
  bool neg = int_negative(val);
  bool dots = false;
  std::string digits;
  if (!neg) {
    digits = int_digits(val, base);
  } else if (sign) {
    digits = int_digits(val, base);  // magnitude: the sign is dropped
  } else {
    // two's complement shown as "..f01": digits of ~val complemented, one sign digit kept
    dots = true;
    // For -255 in base 16, ~val is 254, "fe"; each digit subtracted from 15 gives "01", and the
    // leading 'f' makes "f01".
    static zt_ident id_neg = zt_intern("~");
    zt_value m = zt_funcall(val, id_neg, 0);
    std::string d = int_digits(m, base);
    const char *dig = "0123456789abcdef";
    // The extra top digit marks the number as negative. Without it -16 (~val is 15, "f",
    // complemented to "0") would show as "..0" instead of "..f0".
    std::string c(1, dig[base - 1]);
    for (char ch : d) c += dig[base - 1 - digit_value(ch)];
    // Drops repeated sign digits but one: -1 gives "ff" and is cut to "f", shown as "..f".
    size_t k = 0;
    while (k + 1 < c.size() && c[k] == dig[base - 1] && c[k + 1] == dig[base - 1]) k++;
    digits = c.substr(k);
  }
  char sc = 0;
  if (sign) {
    if (neg)
      sc = '-';
    else if (flags & FPLUS)
      sc = '+';
    else if (flags & FSPACE)
      sc = ' ';
    if (sc) width--;
  }
  // The two dots take up columns of both the width and the precision.
  if (dots) {
    prec -= 2;
    width -= 2;
  }
  if (type == 'X')
    for (char &ch : digits)
      if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
  long dlen = (long)digits.size();
  // Only the octal prefix is one character long. It is itself a leading zero, so it must not
  // double one that is there already. For zero the prefix stands in for the digit. When the
  // precision pads with zeros the prefix is dropped: "%#.3o" of 8 gives "010".
  if (prefix && !prefix[1]) {  // octal
    if (dots) {
      prefix = nullptr;
    } else if (dlen == 1 && digits[0] == '0') {
      dlen = 0;
      if (flags & FPREC) prec--;
    } else if ((flags & FPREC) && prec > dlen) {
      prefix = nullptr;
    }
  } else if (dlen == 1 && digits[0] == '0') {
    // Zero gets no "0x" or "0b".
    prefix = nullptr;
  }
  if (prefix) width -= (long)strlen(prefix);
  // '0' counts only without '-' and without a precision. The remaining width then becomes the
  // digit count, which puts the zeros after the sign and prefix: "%05d" of -42 leaves width 4
  // after the sign, so two zeros are added and the result is "-0042".
  if ((flags & (FZERO | FMINUS | FPREC)) == FZERO) {
    prec = width;
    width = 0;
  } else {
    if (prec < dlen) {
      // An explicit precision of 0 prints no digits at all for the value zero.
      if (!prefix && prec == 0 && dlen == 1 && digits[0] == '0') dlen = 0;
      prec = dlen;
    }
    width -= prec;
  }
  if (!(flags & FMINUS)) fill(' ', width);
  if (sc) out_ += sc;
  if (prefix) out_ += prefix;
  if (dots) out_ += "..";
  if (dots) {
    // A two's complement number is widened with its sign digit, as zeros would change its value:
    // "%.6x" of -255 has prec 4 after the dots and gives "..ff01".
    char c = type == 'X' ? 'F' : "0123456789abcdef"[base - 1];
    fill(c, prec - dlen);
  } else if ((flags & (FMINUS | FPREC)) != FMINUS) {
    fill('0', prec - dlen);
  }
  push(digits.data(), (size_t)dlen);
  if (flags & FMINUS) fill(' ', width);
}

void Formatter::format_float(char type, zt_value val, unsigned flags, long width, long prec) {
  double d = zt_float_value(zt_Float(val));
  // Done by hand, so the words get this spelling and are padded with spaces even under '0'; the
  // precision is ignored. "%+06f" of infinity needs 4 columns and gives "  +Inf". NaN gets no
  // minus sign.
  if (std::isnan(d) || std::isinf(d)) {
    const char *expr = std::isnan(d) ? "NaN" : "Inf";
    char sc = 0;
    if (!std::isnan(d) && d < 0)
      sc = '-';
    else if (flags & FPLUS)
      sc = '+';
    else if (flags & FSPACE)
      sc = ' ';
    long need = 3 + (sc ? 1 : 0);
    long pad = (flags & FWIDTH) && width > need ? width - need : 0;
    if (!(flags & FMINUS)) fill(' ', pad);
    if (sc) out_ += sc;
    out_ += expr;
    if (flags & FMINUS) fill(' ', pad);
    return;
  }
  // Finite numbers go to the C library. The directive is rebuilt in C's order of flags, width and
  // precision, whatever came between them in the source, such as "<name>". The width is not
  // negative here, since run has turned a negative one into '-'.
  std::string f = "%";
  if (flags & FSHARP) f += '#';
  if (flags & FPLUS) f += '+';
  if (flags & FMINUS) f += '-';
  if (flags & FZERO) f += '0';
  if (flags & FSPACE) f += ' ';
  if (flags & FWIDTH) f += std::to_string(width);
  if (flags & FPREC) f += "." + std::to_string(prec);
  f += type;
  // The first call only measures; the second fills a buffer with one more byte for the terminator,
  // which push leaves out.
  int n = snprintf(nullptr, 0, f.c_str(), d);
  if (n < 0) argerr("invalid format");
  std::string buf((size_t)n + 1, '\0');
  snprintf(buf.data(), buf.size(), f.c_str(), d);
  push(buf.data(), (size_t)n);
}

// Each turn of the outer loop copies the literal text up to the next '%' and then reads one
// directive. Flags, width, precision and chosen value start afresh for each directive; the
// argument style and result encoding carry over.
zt_value Formatter::run() {
  // p and e are raw pointers into the string's bytes, so the value itself is held in a volatile
  // local until the loop is over.
  volatile zt_value keep = fmt_;
  const char *p = beg(fmt_), *e = end(fmt_);
  auto incomplete = [&] { argerr("incomplete format specifier; use %%%% (double %%) instead"); };
  while (p < e) {
    const char *t = p;
    while (t < e && *t != '%') t++;
    push(p, (size_t)(t - p));
    if (t >= e) break;
    p = t + 1;
    unsigned flags = FNONE;
    long width = 0, prec = 0;
    zt_value nextvalue = ZT_VALUE_UNDEF;
    // Flags must come before width and precision, so "%5-d" is refused.
    auto check_flags = [&] {
      if (flags & FWIDTH) argerr("flag after width");
      if (flags & FPREC0) argerr("flag after precision");
    };
    auto check_width = [&] {
      if (flags & FWIDTH) argerr("width given twice");
      if (flags & FPREC0) argerr("width after precision");
    };
    // Returns 0 when no digit is there, so "%.f" means precision 0. The limit is tested at each
    // digit, before n can grow far beyond it. On return p is inside the string, so callers may
    // read *p without a test.
    auto getnum = [&](const char *what) {
      long n = 0;
      while (p < e && *p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > MAX_FIELD) argerr("%s too big", what);
        p++;
      }
      if (p >= e) incomplete();
      return n;
    };
    // Handles "*" and "*2$". Digits after the star count as an index only if '$' follows;
    // otherwise p goes back to the star and they are read again as part of the directive. Either
    // way p ends on the last character of the star form, and the caller's p++ steps past it.
    auto getaster = [&](const char *what) {
      const char *save = p++;
      long n = getnum(what);
      zt_value tmp;
      if (*p == '$') {
        tmp = pos_arg(n);  // the caller steps over the '$'
      } else {
        tmp = next_arg();
        p = save;  // the caller steps over the '*'
      }
      int64_t v = zt_num2long(tmp);
      // Bounded on both sides, so the caller can negate a negative width without overflow.
      if (v > MAX_FIELD || v < -MAX_FIELD) argerr("%s too big", what);
      return (long)v;
    };
    bool done = false;
    while (!done) {
      if (p >= e) incomplete();
      char c = *p;
      switch (c) {
        case ' ':
          check_flags();
          flags |= FSPACE;
          p++;
          break;
        case '#':
          check_flags();
          flags |= FSHARP;
          p++;
          break;
        case '+':
          check_flags();
          flags |= FPLUS;
          p++;
          break;
        case '-':
          check_flags();
          flags |= FMINUS;
          p++;
          break;
        // Only a zero that does not continue a number gets here: in "%010d" the first 0 is the
        // flag, and getnum then reads 10 whole.
        case '0':
          check_flags();
          flags |= FZERO;
          p++;
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
        case '9': {
          long n = getnum("width");
          // A '$' makes the number an argument index, not a width, so check_width waits until this
          // is ruled out. "%1$5d" passes here twice, first for the argument and then for the
          // width.
          if (*p == '$') {
            if (nextvalue != ZT_VALUE_UNDEF) argerr("value given twice - %ld$", n);
            nextvalue = pos_arg(n);
            p++;
            break;
          }
          check_width();
          width = n;
          flags |= FWIDTH;
          break;
        }
        case '<':
        case '{': {
          char term = c == '<' ? '>' : '}';
          const char *s = p;
          while (p < e && *p != term) p++;
          if (p >= e) argerr("malformed name - unmatched parenthesis");
          std::string_view name(s, (size_t)(p - s + 1));
          if (nextvalue != ZT_VALUE_UNDEF)
            argerr("named%.*s after <%s>", (int)name.size(), name.data(), "value");
          nextvalue = name_arg(name);
          p++;
          // "%{name}" is complete in itself and prints the value's text, so flags and width must
          // stand before the brace. "%<name>" only chooses the value, and the loop goes on to a
          // conversion letter.
          if (term == '}') {
            zt_value str = zt_obj_as_string(nextvalue);
            push_string_arg(str, flags, width, prec);
            done = true;
          }
          break;
        }
        case '*': {
          check_width();
          flags |= FWIDTH;
          width = getaster("width");
          // As in C, a negative width means left-justified: -5 and 42 with "%*d" give "42   ".
          if (width < 0) {
            flags |= FMINUS;
            width = -width;
          }
          p++;
          break;
        }
        case '.': {
          if (flags & FPREC0) argerr("precision given twice");
          flags |= FPREC | FPREC0;
          prec = 0;
          p++;
          if (p < e && *p == '*') {
            prec = getaster("precision");
            if (prec < 0) flags &= ~FPREC;
            p++;
            break;
          }
          prec = getnum("precision");
          break;
        }
        case '\n':
        case '\0':
          // A '%' before a newline or NUL stands for itself. Stepping back cancels the p++ below,
          // so that character stays in the input and is copied as literal text. A '%' at the very
          // end of the string raises instead.
          p--;
          [[fallthrough]];
        case '%':
          if (flags != FNONE) argerr("invalid format character - %%");
          push("%", 1);
          p++;
          done = true;
          break;
        case 'c': {
          // A value chosen by index or name wins; otherwise the next argument is taken. This
          // happens only at the conversion letter, so in "%*c" the width takes its argument first.
          zt_value v = nextvalue != ZT_VALUE_UNDEF ? nextvalue : next_arg();
          format_char(v, flags, width);
          p++;
          done = true;
          break;
        }
        case 's':
        case 'p': {
          zt_value v = nextvalue != ZT_VALUE_UNDEF ? nextvalue : next_arg();
          zt_value str = c == 'p' ? zt_inspect(v) : zt_obj_as_string(v);
          push_string_arg(str, flags, width, prec);
          p++;
          done = true;
          break;
        }
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'b': case 'B': {
          zt_value v = nextvalue != ZT_VALUE_UNDEF ? nextvalue : next_arg();
          // Gives format_int plain defaults, as it compares prec with the digit count even when no
          // precision was given. The string and float methods test the flag bits instead.
          format_int(c, v, flags, (flags & FWIDTH) ? width : 0, (flags & FPREC) ? prec : -1);
          p++;
          done = true;
          break;
        }
        case 'f': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
          zt_value v = nextvalue != ZT_VALUE_UNDEF ? nextvalue : next_arg();
          format_float(c, v, flags, width, prec);
          p++;
          done = true;
          break;
        }
        default:
          // Only printable ASCII is echoed in the message.
          if ((unsigned char)c >= 0x20 && (unsigned char)c < 0x7f)
            argerr("malformed format string - %%%c", c);
          argerr("malformed format string");
      }
    }
  }
  (void)keep;
  // encidx_ may by now be the encoding of an argument rather than that of the format string.
  zt_value r = alloc_with(zt_cString, out_.data(), (long)out_.size(), encidx_);
  if (tainted_ || ZT_OBJ_TAINTED(fmt_)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

// C printf, one conversion at a time, with one extension: "%li" takes a value and writes
// its text (to_s), as the core's callers name objects in messages.
std::string vformat(const char *fmt, va_list ap) {
  std::string out;
  va_list args;
  // Works on a copy, so the caller's list is not advanced and still has to be ended by the caller.
  va_copy(args, ap);
  const char *p = fmt;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char *start = p++;
    if (*p == '%') {
      out += '%';
      p++;
      continue;
    }
    // spec collects the directive piece by piece, to be handed to snprintf.
    std::string spec(1, '%');
    while (*p && strchr("-+ #0'", *p)) spec += *p++;
    // number runs at most twice, for width and precision, so two slots are enough. The '*' stays
    // in spec and its value is passed along to snprintf.
    int star[2], nstar = 0;
    auto number = [&] {
      if (*p == '*') {
        star[nstar++] = va_arg(args, int);
        spec += *p++;
      } else {
        while (*p >= '0' && *p <= '9') spec += *p++;
      }
    };
    number();
    if (*p == '.') {
      spec += *p++;
      number();
    }
    std::string len;
    while (*p && strchr("hlLqjzt", *p)) len += *p++;
    char conv = *p ? *p++ : '\0';
    // The text ended inside a directive, so it is copied as written, from its '%' on.
    if (!conv) {
      out.append(start);
      break;
    }
    // Only the bare "%li" takes a value. With a flag, width or precision, as in "%5li", it is C's
    // long again. The text is appended by length, so NUL bytes in it are kept.
    if (len == "l" && conv == 'i' && spec == "%") {
      zt_value v = va_arg(args, zt_value);
      zt_value t = zt_obj_as_string(v);
      out.append(zt_string_ptr(t), (size_t)zt_string_length(t));
      continue;
    }
    spec += len;
    spec += conv;
    char buf[512];
    int n = 0;
    // Uses the stack buffer when the text fits, else formats again into one of the measured size.
    // The argument and stars were read from the list beforehand, so the second pass takes nothing
    // more from it. A conversion that fails adds nothing.
    auto emit = [&](auto value) {
      if (nstar == 2) n = snprintf(buf, sizeof buf, spec.c_str(), star[0], star[1], value);
      else if (nstar == 1) n = snprintf(buf, sizeof buf, spec.c_str(), star[0], value);
      else n = snprintf(buf, sizeof buf, spec.c_str(), value);
      if (n < 0) return;
      if ((size_t)n < sizeof buf) {
        out.append(buf, (size_t)n);
      } else {
        std::string big((size_t)n + 1, '\0');
        if (nstar == 2) snprintf(big.data(), big.size(), spec.c_str(), star[0], star[1], value);
        else if (nstar == 1) snprintf(big.data(), big.size(), spec.c_str(), star[0], value);
        else snprintf(big.data(), big.size(), spec.c_str(), value);
        out.append(big.data(), (size_t)n);
      }
    };
    switch (conv) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        // The type read must match the length letters, or later arguments would be misread. "h"
        // and "hh" fall to int, since smaller integers are promoted when passed.
        if (len == "ll" || len == "q" || len == "j") emit(va_arg(args, long long));
        else if (len == "l" || len == "z" || len == "t") emit(va_arg(args, long));
        else emit(va_arg(args, int));
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (len == "L") emit(va_arg(args, long double));
        else emit(va_arg(args, double));
        break;
      case 's': {
        const char *str = va_arg(args, const char *);
        // A null pointer is replaced here, as C leaves printing one with "%s" undefined.
        emit(str ? str : "(null)");
        break;
      }
      case 'p': emit(va_arg(args, void *)); break;
      // The pointer is still consumed, to keep the following arguments in step.
      case 'n': (void)va_arg(args, int *); break;  // never written
      // An unknown letter is copied as written, and no argument is read for it.
      default: out.append(start, (size_t)(p - start)); break;
    }
  }
  va_end(args);
  return out;
}

}  // namespace

}  // namespace zt::str

namespace zt {
// Gives code outside this file access to vformat, which is local to it.
std::string format_c(const char *fmt, va_list ap) { return str::vformat(fmt, ap); }
}  // namespace zt

using namespace zt;
using namespace zt::str;

extern "C" {

zt_value zt_str_format(int argc, const zt_value *argv, zt_value fmt) {
  zt_value f = zt_string_value(&fmt);
  Formatter fm(argc, argv, f);
  // The output grows in a std::string, so running out of memory appears as a C++ exception; it is
  // turned into the runtime's own error here instead of leaving a C function.
  try {
    return fm.run();
  } catch (const std::bad_alloc &) {
    zt_memerror();
  }
}

zt_value zt_f_sprintf(int argc, const zt_value *argv) {
  if (argc < 1) zt_raise(zt_eArgError, "too few arguments");
  // The format itself is not counted among the arguments, so "%1$s" means argv[1].
  return zt_str_format(argc - 1, argv + 1, argv[0]);
}

// This and the functions after it follow vformat's C rules, not the language's directives, and the
// text is labelled UTF-8.
zt_value zt_vsprintf(const char *fmt, va_list ap) {
  std::string s = vformat(fmt, ap);
  return zt::str_new(s, ENCIDX_UTF8);
}

zt_value zt_sprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return zt::str_new(s, ENCIDX_UTF8);
}

// The formatted bytes are passed on with enc as they are; nothing here converts them.
zt_value zt_enc_vsprintf(zt_encoding_def *enc, const char *fmt, va_list ap) {
  std::string s = vformat(fmt, ap);
  return zt_enc_str_new(s.data(), (long)s.size(), enc);
}

zt_value zt_enc_sprintf(zt_encoding_def *enc, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return zt_enc_str_new(s.data(), (long)s.size(), enc);
}

// Plain C formatting without vformat's extension, so "%li" reads a long here. As in C, the result
// is the full length even when the buffer was too small.
int zolt_vsnprintf(char *buf, size_t n, const char *fmt, va_list ap) { return vsnprintf(buf, n, fmt, ap); }

int zolt_snprintf(char *buf, size_t n, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf(buf, n, fmt, ap);
  va_end(ap);
  return r;
}

// The text is formatted completely before str is touched, so an argument may refer to str itself.
zt_value zt_str_vcatf(zt_value str, const char *fmt, va_list ap) {
  std::string s = vformat(fmt, ap);
  return zt_str_cat(str, s.data(), (long)s.size());
}

zt_value zt_str_catf(zt_value str, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return zt_str_cat(str, s.data(), (long)s.size());
}

}  // extern "C"
