// The strptime scanner: reads a text against a format into a fragment hash. Every read is
// bounded by the input's length: a scan that runs out of input fails.
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "parse_internal.h"

namespace zolt::date {

namespace {

// Full names must stay ahead of the short ones, since names() takes the first match: with "Sun"
// first, "Sunday" would leave "day" unread. The index modulo 7 is the weekday, so "Tue" at 9 gives
// 2.
constexpr const char *day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sun", "Mon", "Tue", "Wed", "Thu",
                                     "Fri", "Sat"};
// Two runs of twelve in the same order, so index % 12 + 1 is the month for both forms: "Mar" at 14
// gives 3.
constexpr const char *month_names[] = {
    "January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
    "Sep", "Oct", "Nov", "Dec"};
// Odd positions are the afternoon forms; the scanner turns index % 2 into an hour offset of 0 or
// 12.
constexpr const char *merid_names[] = {"am", "pm", "a.m.", "p.m."};

// Anchored at the start so that a zone is matched only at the current position. It accepts a
// signed number with an optional gmt, ut or utc prefix, words ending in "standard time" or
// "daylight time", or one word with an optional dst. Group 1 is the whole zone text.
Pattern zone_pat{
    "\\A((?:gmt|utc?)?[-+]\\d+(?:[,.:]\\d+(?::\\d+)?)?|[[:alpha:].\\s]+(?:standard|daylight)"
    "\\s+time\\b|[[:alpha:]]+(?:\\s+dst)?\\b)",
    1};

constexpr size_t kUnbounded = (size_t)INT64_MAX;

// Walks format and input side by side and stores each field in the shared hash. A mismatch throws
// Fail, which run() turns into the "_fail" key; fields stored before it remain in the hash.
class Scanner {
 public:
  Scanner(const char *str, size_t slen, zt_value hash) : str_(str), slen_(slen), h_(hash) {}
  // Returns the bytes consumed, 0 after a failure (with _fail set).
  size_t run(size_t base, const char *fmt, size_t flen);

 private:
  const char *str_;
  size_t slen_;
  zt_value h_;

  struct Fail {};
  [[noreturn]] static void fail() { throw Fail{}; }

  size_t read_digits(size_t si, size_t width, zt_value *out) const;
  size_t names(size_t si, const char *const *tab, size_t n, size_t *index) const;
};

// Returns the number of digits taken, at most width, or 0 with *out untouched. Up to 16 digits
// always fit an int64_t; longer runs go to the core's parser, which needs the NUL-terminated copy.
size_t Scanner::read_digits(size_t si, size_t width, zt_value *out) const {
  size_t l = 0;
  while (si + l < slen_ && std::isdigit((unsigned char)str_[si + l]) && l < width) l++;
  if (l == 0) return 0;
  if (l <= 16) {
    int64_t v = 0;
    for (size_t i = 0; i < l; i++) v = v * 10 + (str_[si + i] - '0');
    *out = num(v);
  } else {
    std::string copy(str_ + si, l);
    *out = zt_cstr_to_inum(copy.c_str(), 10, 0);
  }
  return l;
}

size_t Scanner::names(size_t si, const char *const *tab, size_t n, size_t *index) const {
  for (size_t i = 0; i < n; i++) {
    size_t l = std::strlen(tab[i]);
    // Testing the length first keeps the comparison inside the input, and relies on si never being
    // past slen_.
    if (l <= slen_ - si && strncasecmp(tab[i], str_ + si, l) == 0) {
      *index = i;
      return l;
    }
  }
  return 0;
}

// Tells whether the rest of the format starts with a digit or a numeric directive. Open-ended
// fields then stop at a fixed width: "%Y%m%d" reads 2024 from "20240131", while "%Y-%m" lets the
// year take all its digits.
bool num_pattern_p(const char *s, const char *end) {
  if (s >= end) return false;
  unsigned char c = (unsigned char)*s;
  if (std::isdigit(c)) return true;
  if (c == '%') {
    s++;
    if (s < end && (*s == 'E' || *s == 'O')) s++;
    // The test for a nonzero byte matters because strchr also finds the terminator and would
    // report a NUL as numeric.
    if (s < end && *s && (std::isdigit((unsigned char)*s) ||
                          std::strchr("CDdeFGgHIjkLlMmNQRrSsTUuVvWwXxYy", *s)))
      return true;
  }
  return false;
}

bool valid_range_p(zt_value v, int lo, int hi) {
  if (fix_p(v)) {
    int64_t x = fix(v);
    return x >= lo && x <= hi;
  }
  return !(f_lt_p(v, ZT_INT2FIX(lo)) || f_gt_p(v, ZT_INT2FIX(hi)));
}

// si is an absolute position in the input, while the result is relative to si0. A return of 0 may
// also be a successful empty match, so callers look at "_fail" instead of the count.
size_t Scanner::run(size_t si0, const char *fmt, size_t flen) {
  size_t si = si0;
  try {
    for (size_t fi = 0; fi < flen; fi++) {
      char fc = fmt[fi];
      if (fc == ' ' || fc == '\t' || fc == '\n' || fc == '\v' || fc == '\f' || fc == '\r') {
        while (si < slen_ && std::isspace((unsigned char)str_[si])) si++;
        continue;
      }
      if (fc != '%') {
        if (si >= slen_ || str_[si] != fc) fail();
        si++;
        continue;
      }
      const size_t pct = fi;
      fi++;
      char c = fi < flen ? fmt[fi] : '\0';
      if (c == 'E') {
        if (fi + 1 < flen && fmt[fi + 1] && std::strchr("cCxXyY", fmt[fi + 1])) {
          c = fmt[++fi];
        } else {
          // Returning to the '%' makes the next round treat the E as an ordinary format byte, so
          // "%Ed" matches the literal text "%Ed".
          fi = pct;  // matched as a plain byte
          if (si >= slen_ || str_[si] != '%') fail();
          si++;
          continue;
        }
      } else if (c == 'O') {
        if (fi + 1 < flen && fmt[fi + 1] && std::strchr("deHImMSuUVwWy", fmt[fi + 1])) {
          c = fmt[++fi];
        } else {
          fi = pct;
          if (si >= slen_ || str_[si] != '%') fail();
          si++;
          continue;
        }
      } else if (c == ':') {
        size_t k = 0;
        for (const char *form : {":z", "::z", ":::z"}) {
          size_t l = std::strlen(form);
          if (fi + l <= flen && std::memcmp(fmt + fi, form, l) == 0) {
            k = l;
            break;
          }
        }
        if (!k) fail();
        // Leaves fi on the z, so numeric_next looks at what follows the whole directive. All three
        // colon forms are then read like a plain "%z".
        fi += k - 1;
        c = 'z';
      }
      const bool numeric_next = num_pattern_p(fmt + fi + 1, fmt + flen);
      zt_value v;
      size_t l;
      // Writes the shared v and l as well as returning v. The fraction case depends on l
      // afterwards for its denominator.
      auto need_digits = [&](size_t width) {
        l = read_digits(si, width, &v);
        if (!l) fail();
        si += l;
        return v;
      };
      // Runs a sub-format from the current position on the same input and hash. Checking "_fail"
      // is necessary because a space pattern may match nothing and also return 0.
      auto composite = [&](const char *sub) {
        Scanner inner(str_, slen_, h_);
        size_t n = inner.run(si, sub, std::strlen(sub));
        if (has(h_, "_fail")) fail();
        si += n;
      };
      // A leading space replaces the first digit, so after it just one digit is read: " 5" gives
      // 5, and "15" is taken as two digits.
      auto space_digit = [&](int lo, int hi) {
        if (si < slen_ && str_[si] == ' ') {
          si++;
          need_digits(1);
        } else {
          need_digits(2);
        }
        if (!valid_range_p(v, lo, hi)) fail();
        return v;
      };
      switch (c) {
        case 'A': case 'a': {
          size_t idx;
          size_t n = names(si, day_names, 14, &idx);
          if (!n) fail();
          set(h_, "wday", ZT_INT2FIX((int)(idx % 7)));
          si += n;
          break;
        }
        case 'B': case 'b': case 'h': {
          size_t idx;
          size_t n = names(si, month_names, 24, &idx);
          if (!n) fail();
          set(h_, "mon", ZT_INT2FIX((int)(idx % 12 + 1)));
          si += n;
          break;
        }
        case 'C':
          set(h_, "_cent", need_digits(numeric_next ? 2 : kUnbounded));
          break;
        case 'c': composite("%a %b %e %H:%M:%S %Y"); break;
        case 'D': case 'x': composite("%m/%d/%y"); break;
        case 'd': case 'e': set(h_, "mday", space_digit(1, 31)); break;
        case 'F': composite("%Y-%m-%d"); break;
        case 'G': set(h_, "cwyear", need_digits(numeric_next ? 4 : kUnbounded)); break;
        case 'g':
          need_digits(2);
          if (!valid_range_p(v, 0, 99)) fail();
          set(h_, "cwyear", v);
          set(h_, "_cent", ZT_INT2FIX(f_ge_p(v, ZT_INT2FIX(69)) ? 19 : 20));
          break;
        case 'H': case 'k': set(h_, "hour", space_digit(0, 24)); break;
        case 'I': case 'l': set(h_, "hour", space_digit(1, 12)); break;
        case 'j':
          need_digits(3);
          if (!valid_range_p(v, 1, 366)) fail();
          set(h_, "yday", v);
          break;
        case 'L': case 'N': {
          bool neg = false;
          if (si < slen_ && (str_[si] == '+' || str_[si] == '-')) {
            neg = str_[si] == '-';
            si++;
          }
          need_digits(numeric_next ? (c == 'L' ? 3 : 9) : kUnbounded);
          if (neg) v = f_negate(v);
          // The denominator comes from the number of digits read, so leading zeros count: "125"
          // becomes 125/1000 and "050" becomes 50/1000.
          zt_value den = zt_funcall(ZT_INT2FIX(10), ids.pow, 1, num((int64_t)l));
          set(h_, "sec_fraction", zt_rational_new(v, den));
          break;
        }
        case 'M':
          need_digits(2);
          if (!valid_range_p(v, 0, 59)) fail();
          set(h_, "min", v);
          break;
        case 'm':
          need_digits(2);
          if (!valid_range_p(v, 1, 12)) fail();
          set(h_, "mon", v);
          break;
        case 'n': case 't': composite(" "); break;
        case 'P': case 'p': {
          size_t idx;
          size_t n = names(si, merid_names, 4, &idx);
          if (!n) fail();
          set(h_, "_merid", ZT_INT2FIX(idx % 2 ? 12 : 0));
          si += n;
          break;
        }
        case 'Q': case 's': {
          bool neg = false;
          if (si < slen_ && str_[si] == '-') {
            neg = true;
            si++;
          }
          need_digits(kUnbounded);
          if (neg) v = f_negate(v);
          // The input counts milliseconds, so it is kept as an exact fraction of seconds: 1500
          // becomes 1500/1000.
          if (c == 'Q') v = zt_rational_new(v, zt_funcall(ZT_INT2FIX(10), ids.pow, 1, ZT_INT2FIX(3)));
          set(h_, "seconds", v);
          break;
        }
        case 'R': composite("%H:%M"); break;
        case 'r': composite("%I:%M:%S %p"); break;
        case 'S':
          need_digits(2);
          if (!valid_range_p(v, 0, 60)) fail();
          set(h_, "sec", v);
          break;
        case 'T': case 'X': composite("%H:%M:%S"); break;
        case 'U': case 'W':
          need_digits(2);
          if (!valid_range_p(v, 0, 53)) fail();
          set(h_, c == 'U' ? "wnum0" : "wnum1", v);
          break;
        case 'u':
          need_digits(1);
          if (!valid_range_p(v, 1, 7)) fail();
          set(h_, "cwday", v);
          break;
        case 'V':
          need_digits(2);
          if (!valid_range_p(v, 1, 53)) fail();
          set(h_, "cweek", v);
          break;
        case 'v': composite("%e-%b-%Y"); break;
        case '+': composite("%a %b %e %H:%M:%S %Z %Y"); break;
        case 'w':
          need_digits(1);
          if (!valid_range_p(v, 0, 6)) fail();
          set(h_, "wday", v);
          break;
        case 'Y': {
          bool neg = false;
          if (si < slen_ && (str_[si] == '+' || str_[si] == '-')) {
            neg = str_[si] == '-';
            si++;
          }
          need_digits(numeric_next ? 4 : kUnbounded);
          set(h_, "year", neg ? f_negate(v) : v);
          break;
        }
        case 'y':
          need_digits(2);
          if (!valid_range_p(v, 0, 99)) fail();
          set(h_, "year", v);
          set(h_, "_cent", ZT_INT2FIX(f_ge_p(v, ZT_INT2FIX(69)) ? 19 : 20));
          break;
        case 'Z': case 'z': {
          BackrefGuard guard;
          // the rest of the input up to its first NUL
          size_t n = 0;
          while (si + n < slen_ && str_[si + n]) n++;
          zt_value rest = zt_usascii_str_new(str_ + si, (long)n);
          zt_value m = match(rest, zone_pat);
          if (ZT_NIL_P(m)) fail();
          zt_value zone = group(m, 1);
          long end = zt_reg_match_end(m, 0);
          set(h_, "zone", zone);
          set(h_, "offset", zone_to_diff(zone));
          // The match offset counts from the start of rest, which begins at si, so adding it moves
          // just past the zone.
          si += (size_t)end;
          break;
        }
        case '%':
          if (si >= slen_ || str_[si] != '%') fail();
          si++;
          break;
        default:
          // unrecognised: "%" and the directive byte must appear in the input
          if (si >= slen_ || str_[si] != '%') fail();
          si++;
          // the byte after "%" (any byte when the format ends here); running out fails
          if (si >= slen_ || (fi < flen && str_[si] != fmt[fi])) fail();
          si++;
          break;
      }
    }
  } catch (const Fail &) {
    set(h_, "_fail", ZT_VALUE_TRUE);
    return 0;
  }
  return si - si0;
}

}  // namespace

// Returns nil on failure, otherwise the hash passed in. Input left after the format is not an
// error; it is stored under "leftover". "_cent" and "_merid" are working keys, resolved only after
// the scan because the fields they adjust may come in any order.
zt_value date__strptime(const char *str, size_t slen, const char *fmt, size_t flen,
                        zt_value hash) {
  Scanner sc(str, slen, hash);
  size_t si = sc.run(0, fmt, flen);
  if (!has(hash, "_fail") && slen > si)
    set(hash, "leftover", zt_usascii_str_new(str + si, (long)(slen - si)));
  if (has(hash, "_fail")) return ZT_VALUE_NIL;
  zt_value cent = ref(hash, "_cent");
  if (!ZT_NIL_P(cent)) {
    // Adds the century to whichever year fields exist: 69 with 19 becomes 1969, and 68 with 20
    // becomes 2068.
    zt_value add = f_mul(cent, ZT_INT2FIX(100));
    if (has(hash, "cwyear")) set(hash, "cwyear", f_add(ref(hash, "cwyear"), add));
    if (has(hash, "year")) set(hash, "year", f_add(ref(hash, "year"), add));
    del(hash, "_cent");
  }
  zt_value merid = ref(hash, "_merid");
  if (!ZT_NIL_P(merid)) {
    // The hour is reduced modulo 12 before the offset is added, so 12 AM becomes 0, 12 PM stays 12
    // and 3 PM becomes 15.
    if (has(hash, "hour"))
      set(hash, "hour", f_add(f_mod(ref(hash, "hour"), ZT_INT2FIX(12)), merid));
    del(hash, "_merid");
  }
  return hash;
}

}  // namespace zolt::date

extern "C" ZT_API zt_value date__strptime(const char *str, size_t slen, const char *fmt,
                                          size_t flen, zt_value hash) {
  return zolt::date::date__strptime(str, slen, fmt, flen, hash);
}
