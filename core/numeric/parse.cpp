// Number text: Integer and Float parsing with the language's underscores, prefixes and checks.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "numeric/numeric.h"

namespace zt {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters of either case map to 10..35 whatever the base, so callers still compare the result with
// their own base. -1 marks a character that is no digit in bases up to 36.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void invalid_value(std::string_view s, const char *type) {
  zt_value str = str_new(s);
  std::string shown = inspect(str);
  raise_fmt(zt_eArgError, "invalid value for %s: %s", type, shown.c_str());
}

// Cursor over the text, reading NUL past the end like a C string.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  // NUL is no digit, sign or space, so the scanning loops stop by themselves at the end of the
  // text and can look ahead without a length check. A NUL inside the text reads the same; at_end
  // tells the two apart.
  char peek(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
  bool at_end() const { return i >= s.size(); }
};

}  // namespace

// With badcheck set, the text must be one whole literal, with whitespace allowed around it, or
// zt_eArgError is raised. Otherwise reading stops at the first character that does not fit: in
// base 10 "12abc" gives 12, and text with no leading number gives 0.
zt_value str_to_inum(std::string_view s, int base, bool badcheck) {
  const std::string_view orig = s;
  if (!badcheck) {
    if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  }
  Cursor c{s};
  auto bad = [&]() -> zt_value {
    if (badcheck) invalid_value(orig, "Integer()");
    return ZT_INT2FIX(0);
  };
  while (is_space(c.peek())) ++c.i;
  bool negative = false;
  if (c.peek() == '+') {
    ++c.i;
  } else if (c.peek() == '-') {
    ++c.i;
    negative = true;
  }
  if (c.peek() == '+' || c.peek() == '-') return bad();

  // lo - 32 is the upper-case letter in ASCII. An explicit base skips its own prefix and no other:
  // in base 16 "0x1f" gives 31, while in base 10 the x is refused as a digit.
  auto prefix = [&](char lo) {
    if (c.peek() == '0' && (c.peek(1) == lo || c.peek(1) == lo - 32)) c.i += 2;
  };
  // Zero or a negative base lets the text decide: "0x1f" is read in base 16 and "017" in base 8.
  // Without a leading 0, a base below -1 supplies the fallback, so -16 reads "12" as 18, while 0
  // and -1 fall back to 10.
  if (base <= 0) {
    if (c.peek() == '0') {
      switch (c.peek(1)) {
        case 'x': case 'X': base = 16; c.i += 2; break;
        case 'b': case 'B': base = 2; c.i += 2; break;
        case 'o': case 'O': base = 8; c.i += 2; break;
        case 'd': case 'D': base = 10; c.i += 2; break;
        default: base = 8;
      }
    } else if (base < -1) {
      base = -base;
    } else {
      base = 10;
    }
  } else if (base == 2) {
    prefix('b');
  } else if (base == 8) {
    prefix('o');
  } else if (base == 10) {
    prefix('d');
  } else if (base == 16) {
    prefix('x');
  }
  if (base < 2 || base > 36) raise_fmt(zt_eArgError, "invalid radix %d", base);

  if (c.peek() == '0') {  // squeeze leading zeros (single underscores allowed)
    int us = 0;
    char ch;
    while ((ch = (++c.i, c.peek())) == '0' || ch == '_') {
      if (ch == '_') {
        if (++us >= 2) break;
      } else {
        us = 0;
      }
    }
    ch = c.peek();
    // Text made of zeros alone would leave nothing for the digit check below, so the cursor steps
    // back: "00" is left on its last 0. After "0_" the step lands on the underscore, which that
    // check refuses.
    if (ch == '\0' || is_space(ch)) --c.i;
  }
  int d0 = digit_value(c.peek());
  if (d0 < 0 || d0 >= base) return bad();

  std::string digits;
  digits.reserve(s.size() - c.i);
  bool after_underscore = false;
  // Single underscores are dropped, so "1_000" collects "1000". A second one in a row fails a
  // strict read and ends a lenient one: "1__2" then gives 1.
  for (; !c.at_end(); ++c.i) {
    char ch = c.peek();
    if (ch == '_') {
      if (after_underscore) {
        if (badcheck) return bad();
        break;
      }
      after_underscore = true;
      continue;
    }
    int d = digit_value(ch);
    if (d < 0 || d >= base) break;
    after_underscore = false;
    digits.push_back(ch);
  }
  if (badcheck) {
    if (after_underscore) return bad();
    while (!c.at_end() && is_space(c.peek())) ++c.i;
    if (!c.at_end()) return bad();
  }

  // The first digit was checked above, so digits is not empty. Eleven digits cannot overflow v
  // even in base 36; longer text goes through GMP.
  if (digits.size() <= 11) {  // 36^11 < 2^62
    int64_t v = 0;
    for (char ch : digits) v = v * base + digit_value(ch);
    return ZT_INT2FIX(negative ? -v : v);
  }
  Mpz z;
  mpz_set_str(z, digits.c_str(), base);
  if (negative) mpz_neg(z, z);
  return from_mpz(z);
}

namespace {

// Finds the longest float literal at the cursor: returns its text without underscores, or
// an empty string when there is none. `strict` rejects misplaced underscores by throwing.
struct FloatScan {
  std::string text;
  size_t end = 0;  // index just past the literal
  bool bad_underscore = false;
};

// Collects a cleaned literal for strtod. end is an index into s, not into text, and the two differ
// once underscores are dropped: "1_0.5" gives the text "10.5" and end 5.
FloatScan scan_float(std::string_view s, size_t start, bool allow_underscores) {
  FloatScan r;
  Cursor c{s, start};
  if (c.peek() == '+' || c.peek() == '-') r.text.push_back(s[c.i++]);
  bool hex = c.peek() == '0' && (c.peek(1) == 'x' || c.peek(1) == 'X');
  auto is_mdigit = [&](char ch) {
    return hex ? digit_value(ch) >= 0 && digit_value(ch) < 16 : is_digit(ch);
  };
  // A run of digits with single underscores between them.
  auto digits = [&](auto pred) {
    size_t n = 0;
    while (pred(c.peek())) {
      r.text.push_back(c.peek());
      ++c.i;
      ++n;
      // An underscore is skipped when a digit follows it. Otherwise the cursor stays on it, so
      // neither a dot nor an exponent can match and the literal ends there.
      if (allow_underscores && c.peek() == '_') {
        if (pred(c.peek(1))) {
          ++c.i;
        } else {
          r.bad_underscore = true;
          break;
        }
      }
    }
    return n;
  };
  if (hex) {
    r.text += "0x";
    c.i += 2;
  }
  size_t nd = digits(is_mdigit);
  if (c.peek() == '.' && is_mdigit(c.peek(1))) {
    r.text.push_back('.');
    ++c.i;
    nd += digits(is_mdigit);
  }
  if (nd == 0) {
    r.text.clear();
    r.end = start;
    return r;
  }
  char e = hex ? 'p' : 'e';
  // In hex, e is a digit, so the exponent letter is p. The exponent is taken only when a digit
  // follows it: "1e+" ends after the 1, and a strict caller then finds text left over.
  if ((c.peek() == e || c.peek() == e - 32)) {
    size_t k = 1;
    if (c.peek(1) == '+' || c.peek(1) == '-') k = 2;
    if (is_digit(c.peek(k))) {
      r.text.push_back(e);
      if (k == 2) r.text.push_back(c.peek(1));
      c.i += k;
      digits(is_digit);
    }
  }
  r.end = c.i;
  return r;
}

double parse_scanned(const FloatScan &f, std::string_view orig) {
  errno = 0;
  double d = std::strtod(f.text.c_str(), nullptr);
  // strtod also reports ERANGE for underflow; the infinity test keeps the warning to overflow.
  if (errno == ERANGE && std::isinf(d)) {
    std::string shown(orig.substr(0, 30));
    zt_warning("Float %s%s out of range", shown.c_str(), orig.size() > 30 ? "..." : "");
  }
  errno = 0;
  return d;
}

}  // namespace

double str_to_dbl(std::string_view s, bool badcheck) {
  const std::string_view orig = s;
  if (!badcheck) {
    if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  }
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  // A lenient read does not take hex: "0x1A" gives 0.0 here, while a strict read goes on and gives
  // 26.0.
  if (!badcheck && s.size() >= i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    return 0.0;
  FloatScan f = scan_float(s, i, true);
  if (f.text.empty()) {
    if (badcheck) invalid_value(orig, "Float()");
    return 0.0;
  }
  if (badcheck) {
    if (f.bad_underscore) invalid_value(orig, "Float()");
    size_t j = f.end;
    while (j < s.size() && is_space(s[j])) ++j;
    if (j != s.size()) invalid_value(orig, "Float()");
  }
  return parse_scanned(f, orig);
}

}  // namespace zt

using namespace zt;

namespace {

std::string_view string_bytes(zt_value str) { return str_view(check_string(str)); }

}  // namespace

extern "C" {

ZT_API zt_value zt_cstr_to_inum(const char *str, int base, int badcheck) {
  if (!str) {
    if (badcheck) invalid_value("", "Integer()");
    return ZT_INT2FIX(0);
  }
  return str_to_inum(str, base, badcheck != 0);
}

ZT_API zt_value zt_cstr2inum(const char *str, int base) { return zt_cstr_to_inum(str, base, base == 0); }

ZT_API zt_value zt_str_to_inum(zt_value str, int base, int badcheck) {
  std::string_view v = string_bytes(str);
  // Checked before parsing so that an embedded NUL gets its own message instead of the general
  // invalid value one.
  if (badcheck && v.find('\0') != std::string_view::npos)
    raise_str(zt_eArgError, "string for Integer contains null byte");
  return str_to_inum(v, base, badcheck != 0);
}

ZT_API zt_value zt_str2inum(zt_value str, int base) { return zt_str_to_inum(str, base, base == 0); }

ZT_API double zt_cstr_to_dbl(const char *p, int badcheck) {
  if (!p) return 0.0;
  return str_to_dbl(p, badcheck != 0);
}

ZT_API double zt_str_to_dbl(zt_value str, int badcheck) {
  std::string_view v = string_bytes(str);
  if (badcheck && v.find('\0') != std::string_view::npos)
    raise_str(zt_eArgError, "string for Float contains null byte");
  return str_to_dbl(v, badcheck != 0);
}

ZT_API double zolt_strtod(const char *str, char **endptr) {
  std::string_view s(str);
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  FloatScan f = scan_float(s, i, false);
  if (f.text.empty()) {
    if (endptr) *endptr = const_cast<char *>(str);
    return 0.0;
  }
  // The scan ran over the caller's own characters, so its end index converts directly to a
  // pointer. With no literal, endptr gets str itself, before the whitespace that was skipped.
  if (endptr) *endptr = const_cast<char *>(str + f.end);
  errno = 0;
  double d = std::strtod(f.text.c_str(), nullptr);
  return d;  // errno stays ERANGE on overflow or underflow
}

ZT_API unsigned long zolt_strtoul(const char *str, char **endptr, int base) {
  return std::strtoul(str, endptr, base);
}

// Takes bare digits, with no sign or prefix, from at most len characters, so start needs no
// terminator. *retlen is the count read, and 0 means there was no digit. There is no overflow
// check: with too many digits the earliest bits are shifted out.
ZT_API unsigned long zolt_scan_hex(const char *start, size_t len, size_t *retlen) {
  unsigned long v = 0;
  size_t i = 0;
  for (; i < len; ++i) {
    int d = digit_value(start[i]);
    if (d < 0 || d >= 16) break;
    v = (v << 4) | (unsigned long)d;
  }
  if (retlen) *retlen = i;
  return v;
}

ZT_API unsigned long zolt_scan_oct(const char *start, size_t len, size_t *retlen) {
  unsigned long v = 0;
  size_t i = 0;
  for (; i < len && start[i] >= '0' && start[i] <= '7'; ++i) v = (v << 3) | (unsigned long)(start[i] - '0');
  if (retlen) *retlen = i;
  return v;
}

}  // extern "C"
