// The recognisers of JSON text: values, arrays, objects, strings and numbers.
#include <charconv>
#include <cmath>
#include <cstring>

#include "parser.h"

namespace zolt::json {

namespace {

// Recursive descent over the bytes from p up to pe. JSON_parse_value chooses a recogniser by the
// first byte, and arrays and objects call it again for their members. A recogniser stores its
// value through result and answers the position after it. Failure comes back as null, as the
// unchanged start position or as a raised error, so callers of JSON_parse_value test for the first
// two. The json_parser carries the shared state: the options, the nesting level, the flag for
// object keys and the scratch buffer for numbers.
constexpr auto kDigitValues = [] {
  std::array<signed char, 256> t{};
  // -1 marks a byte that is no hex digit, and is_hex relies on that sign. The element type is
  // spelled signed char because plain char may be unsigned.
  for (int b = 0; b < 256; b++) t[b] = -1;
  for (int b = '0'; b <= '9'; b++) t[b] = static_cast<signed char>(b - '0');
  for (int b = 'a'; b <= 'f'; b++) t[b] = static_cast<signed char>(b - 'a' + 10);
  for (int b = 'A'; b <= 'F'; b++) t[b] = static_cast<signed char>(b - 'A' + 10);
  return t;
}();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) { return kDigitValues[static_cast<unsigned char>(c)] >= 0; }

// Reads exactly four digits without checking them, so the caller must have done so; a -1 from the
// table would set all the high bits. "00e9" gives 0xE9.
uint32_t unescape_unicode(const char *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 4) | static_cast<uint32_t>(kDigitValues[static_cast<unsigned char>(p[i])]);
  return v;
}

// Writes one to four bytes and answers how many. 0xE9 takes two: 0xC0 | 3 is C3 and 0x80 | 0x29 is
// A9.
int convert_UTF32_to_UTF8(char *buf, uint32_t ch) {
  if (ch <= 0x7F) {
    buf[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch <= 0x07FF) {
    buf[0] = static_cast<char>(0xC0 | (ch >> 6));
    buf[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return 2;
  }
  // 0x20AC, for example, becomes E2 82 AC. Surrogates fall in this range too, so the caller
  // filters them out first.
  if (ch <= 0xFFFF) {
    buf[0] = static_cast<char>(0xE0 | (ch >> 12));
    buf[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (ch & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>(0xF0 | (ch >> 18));
  buf[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (ch & 0x3F));
  return 4;
}

inline bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Unescapes the text between the quotes into out (room for end - p bytes: no escape
// grows) and answers the length written. The scanner has checked every \u has four hex
// digits. A surrogate that is not half of a high-low pair becomes "?".
long json_string_unescape(char *out, const char *p, const char *end) {
  char *o = out;
  while (p < end) {
    // Copies everything up to the next backslash in one go; without a further backslash the rest
    // of the text is the last run.
    const char *run = static_cast<const char *>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (!run) run = end;
    std::memcpy(o, p, static_cast<size_t>(run - p));
    o += run - p;
    p = run;
    if (p >= end) break;
    // A byte is sure to follow the backslash, because JSON_parse_string refuses text that ends
    // right after one.
    char c = p[1];
    p += 2;
    switch (c) {
      case 'b': *o++ = '\b'; break;
      case 'f': *o++ = '\f'; break;
      case 'n': *o++ = '\n'; break;
      case 'r': *o++ = '\r'; break;
      case 't': *o++ = '\t'; break;
      case 'u': {
        uint32_t unit = unescape_unicode(p);
        p += 4;
        if (is_high_surrogate(unit)) {
          if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && is_low_surrogate(unescape_unicode(p + 2))) {
            uint32_t low = unescape_unicode(p + 2);
            p += 6;
            // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // Twelve bytes of input become four of output.
            uint32_t ch = 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF);
            o += convert_UTF32_to_UTF8(o, ch);
          } else {
            *o++ = '?';
          }
        } else if (is_low_surrogate(unit)) {
          *o++ = '?';
        } else {
          o += convert_UTF32_to_UTF8(o, unit);
        }
        break;
      }
      default: *o++ = c;  // \" \\ \/ and any other byte stand for themselves
    }
  }
  return o - out;
}

// Carries the string into the hash walk and the matching class back out; klass stays nil if
// nothing matched.
struct MatchState {
  zt_value string;
  zt_value klass;
};

// Called for the pairs of match_string, pattern as key and class as value. The walk ends at the
// first pair whose class is creatable and whose pattern matches, so the order of the hash decides
// between several matches.
int match_i(zt_value regexp, zt_value klass, zt_value memo) {
  auto *m = reinterpret_cast<MatchState *>(memo);
  if (ZT_NIL_P(regexp)) return ZT_ST_CONTINUE;
  if (ZT_TEST(zt_funcall(klass, pids.json_creatable_p, 0)) &&
      ZT_TEST(zt_funcall(regexp, pids.match, 1, m->string))) {
    m->klass = klass;
    return ZT_ST_STOP;
  }
  return ZT_ST_CONTINUE;
}

// Expects p at the opening quote and answers the position after the closing one. The first pass
// checks the text and finds its end, and the string is built afterwards, so malformed input costs
// no allocation.
const char *JSON_parse_string(json_parser *json, const char *p, const char *pe, zt_value *result) {
  json->token_start = p;
  const char *start = ++p;
  bool escapes = false;
  for (;;) {
    // runs of ordinary bytes first
    while (p < pe) {
      // The unsigned type matters: as signed chars, the bytes of multi-byte UTF-8 characters would
      // be negative and be taken for control characters.
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      p++;
    }
    if (p >= pe) return nullptr;
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c < 0x20) return nullptr;
    // a backslash
    escapes = true;
    if (++p >= pe) return nullptr;
    if (*p == 'u') {
      // p is at the "u", so five bytes must be left. json_string_unescape depends on this check
      // and does not repeat it.
      if (pe - p < 5 || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3]) || !is_hex(p[4]))
        return nullptr;
      p += 5;
    } else {
      // An unknown escape such as \q is let through and later yields the bare "q", but a raw
      // control character is refused even after a backslash.
      if (static_cast<unsigned char>(*p) < 0x20) return nullptr;
      p++;
    }
  }
  const char *end = p;
  zt_value str;
  if (!escapes) {
    str = zt_utf8_str_new(start, end - start);
  } else {
    // Unescaping cannot lengthen the text, so its raw length is enough room; the string is cut to
    // the real length afterwards.
    str = zt_utf8_str_new(nullptr, end - start);
    long n = json_string_unescape(zt_string_ptr(str), start, end);
    zt_str_set_len(str, n);
  }
  // Object keys are read by this function too, so they can also be replaced through match_string.
  if (json->create_additions && ZT_TEST(json->match_string)) {
    MatchState m{str, ZT_VALUE_NIL};
    zt_hash_foreach(json->match_string, match_i, reinterpret_cast<zt_value>(&m));
    if (!ZT_NIL_P(m.klass)) str = zt_funcall(m.klass, pids.json_create, 1, str);
    zt_gc_guarded_ptr(&m.string);
  }
  // The type is tested because json_create may have replaced the string with some other object,
  // which cannot be interned.
  if (json->symbolize_names && json->parsing_key && zt_type(str) == T_STRING)
    str = zt_str_intern(str);
  *result = str;
  return end + 1;
}

const char *JSON_parse_integer(json_parser *json, const char *p, const char *pe, zt_value *result) {
  const char *q = p;
  if (q < pe && *q == '-') q++;
  if (q >= pe || !is_digit(*q)) return nullptr;
  // A zero may not be followed by another digit, so "012" fails as a whole instead of being read
  // as 0.
  if (*q == '0') {
    q++;
    if (q < pe && is_digit(*q)) return nullptr;
  } else {
    while (q < pe && is_digit(*q)) q++;
  }
  long len = q - p;
  long digits = len - (*p == '-');
  // The largest 18-digit number is below 2^60 and so fits a 63-bit fixnum, while 19 digits could
  // overflow even int64_t. The sign is not counted: "-12" has a length of 3 but 2 digits.
  if (digits <= 18) {
    // fits a fixnum: the same value the core's conversion gives, without the copy
    int64_t v = 0;
    for (const char *d = p + (*p == '-'); d < q; d++) v = v * 10 + (*d - '0');
    *result = ZT_INT2FIX(*p == '-' ? -v : v);
    return q;
  }
  fbuffer_clear(json->number_buffer);
  fbuffer_append(json->number_buffer, p, static_cast<uint64_t>(len));
  // The conversion is given no length, so the terminator is what ends the number.
  fbuffer_append_char(json->number_buffer, '\0');
  *result = zt_cstr2inum(json->number_buffer->bytes, 10);
  return q;
}

// Succeeds only with a fraction or an exponent, and otherwise leaves the text to
// JSON_parse_integer. For "1." it answers null, the integer 1 is then read, and the caller
// stumbles over the ".".
const char *JSON_parse_float(json_parser *json, const char *p, const char *pe, zt_value *result) {
  const char *q = p;
  if (q < pe && *q == '-') q++;
  if (q >= pe || !is_digit(*q)) return nullptr;
  if (*q == '0') {
    q++;
  } else {
    while (q < pe && is_digit(*q)) q++;
  }
  bool fraction = false, exponent = false;
  if (q < pe && *q == '.') {
    q++;
    if (q >= pe || !is_digit(*q)) return nullptr;
    while (q < pe && is_digit(*q)) q++;
    fraction = true;
  }
  if (q < pe && (*q == 'e' || *q == 'E')) {
    q++;
    if (q < pe && (*q == '+' || *q == '-')) q++;
    if (q >= pe || !is_digit(*q)) return nullptr;
    while (q < pe && is_digit(*q)) q++;
    exponent = true;
  }
  if (!fraction && !exponent) return nullptr;
  // A number running straight into another number character is refused here, as in "1.5.2".
  if (q < pe && (is_digit(*q) || *q == '.' || *q == '-' || *q == 'e' || *q == 'E')) return nullptr;
  double d;
  // std::from_chars ignores the locale, so the decimal separator is always the point, and it works
  // from the range without a terminator.
  auto [ptr, ec] = std::from_chars(p, q, d);
  if (ec != std::errc() || ptr != q) {
    // out of range: the core's conversion decides (infinity or zero)
    fbuffer_clear(json->number_buffer);
    fbuffer_append(json->number_buffer, p, static_cast<uint64_t>(q - p));
    fbuffer_append_char(json->number_buffer, '\0');
    d = zt_cstr_to_dbl(json->number_buffer->bytes, 1);
  }
  *result = zt_float_new(d);
  return q;
}

// The length is compared first so that memcmp cannot read beyond pe. What follows the word is not
// examined: in "nullx" the caller trips over the "x".
bool match_word(const char *p, const char *pe, const char *word, size_t n) {
  return static_cast<size_t>(pe - p) >= n && std::memcmp(p, word, n) == 0;
}

// Runs on entry to a container, after its level was counted: with a limit of 100, level 101
// raises. The stack check still applies when max_nesting is 0.
void check_nesting(json_parser *json) {
  if (json->max_nesting && json->nesting > json->max_nesting)
    zt_raise(eNestingError, "nesting of %d is too deep", json->nesting);
  zt_stack_check();
}

}  // namespace

void raise_parse_error(unsigned code, const char *p) {
  // %s prints up to the next NUL, so the message quotes the remaining text from p and not a single
  // token. The code is merely printed.
  zt_raise(eParserError, "%u: unexpected token at '%s'", code, p);
}

// Answers pe if nothing but ignorable text was left, so callers must compare with pe before
// reading *q.
const char *JSON_skip_space(const char *p, const char *pe, const char **stop) {
  while (p < pe) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      p++;
    } else if (c == '/') {
      if (pe - p >= 2 && p[1] == '*') {
        const char *q = p + 2;
        while (q + 1 < pe && !(q[0] == '*' && q[1] == '/')) q++;
        // p has not moved yet, so *stop will point at the start of the unclosed comment.
        if (q + 1 >= pe) break;
        p = q + 2;
      } else if (pe - p >= 2 && p[1] == '/') {
        const char *q = static_cast<const char *>(std::memchr(p + 2, '\n', static_cast<size_t>(pe - p - 2)));
        // A line comment has to end in a newline; one that runs up to pe is reported as a bad
        // comment.
        if (!q) break;
        p = q + 1;
      } else {
        break;
      }
    } else {
      return p;
    }
  }
  if (p >= pe) return p;
  *stop = p;
  return nullptr;
}

const char *JSON_parse_value(json_parser *json, const char *p, const char *pe, zt_value *result) {
  if (p >= pe) return nullptr;
  const char *np;
  switch (*p) {
    case '"':
      np = JSON_parse_string(json, p, pe, result);
      return np ? np : p;
    case '[':
      // The level goes up before the call because check_nesting reads it on entry. An error raised
      // inside skips the decrement, which is why the drivers set the level afresh.
      json->nesting++;
      np = JSON_parse_array(json, p, pe, result);
      json->nesting--;
      return np;
    case '{':
      json->nesting++;
      np = JSON_parse_object(json, p, pe, result);
      json->nesting--;
      return np ? np : p;
    case 'n':
      if (!match_word(p, pe, "null", 4)) return nullptr;
      *result = ZT_VALUE_NIL;
      return p + 4;
    case 't':
      if (!match_word(p, pe, "true", 4)) return nullptr;
      *result = ZT_VALUE_TRUE;
      return p + 4;
    case 'f':
      if (!match_word(p, pe, "false", 5)) return nullptr;
      *result = ZT_VALUE_FALSE;
      return p + 5;
    case 'N':
      if (!match_word(p, pe, "NaN", 3)) return nullptr;
      // The word was recognised but is not allowed, so this raises at once with its own code.
      if (!json->allow_nan) raise_parse_error(209, p);
      *result = CNaN;
      return p + 3;
    case 'I':
      if (!match_word(p, pe, "Infinity", 8)) return nullptr;
      if (!json->allow_nan) raise_parse_error(216, p);
      *result = CInfinity;
      return p + 8;
    default:
      break;
  }
  if (*p != '-' && !is_digit(*p)) return nullptr;
  // Has to precede the number recognisers, which want a digit after the minus sign. Outside quirks
  // mode at least one more byte must follow, as the enclosing container still has to be closed.
  if (*p == '-' && pe - p >= (json->quirks_mode ? 9 : 10) && std::memcmp(p, "-Infinity", 9) == 0) {
    if (!json->allow_nan) raise_parse_error(232, p);
    *result = CMinusInfinity;
    return p + 9;
  }
  // The float is tried first because the integer recogniser would be content with the "1" of
  // "1.5".
  np = JSON_parse_float(json, p, pe, result);
  if (!np) np = JSON_parse_integer(json, p, pe, result);
  return np ? np : p;
}

// Raises on malformed input instead of answering null, so its errors point at the exact place,
// unlike those of JSON_parse_object.
const char *JSON_parse_array(json_parser *json, const char *p, const char *pe, zt_value *result) {
  check_nesting(json);
  const bool plain = ZT_NIL_P(json->array_class);
  // An instance of array_class is made without arguments and filled through its << method, while a
  // plain array is pushed to directly.
  zt_value ary = plain ? zt_ary_new() : zt_class_new_instance(0, nullptr, json->array_class);
  const char *stop = pe;
  const char *q = JSON_skip_space(p + 1, pe, &stop);
  if (!q) raise_parse_error(399, stop);
  if (q < pe && *q == ']') {
    *result = ary;
    return q + 1;
  }
  for (;;) {
    zt_value v = ZT_VALUE_NIL;
    const char *np = JSON_parse_value(json, q, pe, &v);
    // no value, or one that failed and left its first byte where a separator belongs
    if (!np || np == q) raise_parse_error(399, q);
    if (plain)
      zt_ary_push(ary, v);
    else
      zt_funcall(ary, pids.leftshift, 1, v);
    q = JSON_skip_space(np, pe, &stop);
    if (!q) raise_parse_error(399, stop);
    if (q >= pe) raise_parse_error(399, pe);
    if (*q == ']') {
      *result = ary;
      return q + 1;
    }
    if (*q != ',') raise_parse_error(399, q);
    // A "]" right after the comma is not accepted: JSON_parse_value answers null for it and the
    // loop raises, so "[1,]" is an error.
    q = JSON_skip_space(q + 1, pe, &stop);
    if (!q) raise_parse_error(399, stop);
  }
}

// Answers null for its own syntax errors, and the callers turn that into an error at an opening
// brace. Arrays, disallowed constants and script calls inside it may still raise directly.
const char *JSON_parse_object(json_parser *json, const char *p, const char *pe, zt_value *result) {
  check_nesting(json);
  const bool plain = ZT_NIL_P(json->object_class);
  zt_value obj = plain ? zt_hash_new() : zt_class_new_instance(0, nullptr, json->object_class);
  const char *stop = pe;
  const char *q = JSON_skip_space(p + 1, pe, &stop);
  if (!q || q >= pe) return nullptr;
  if (*q != '}') {
    for (;;) {
      if (*q != '"') return nullptr;
      zt_value key = ZT_VALUE_NIL;
      // The flag covers the key alone and is lowered before the value is read; otherwise
      // symbolize_names would turn string values into symbols too.
      json->parsing_key = 1;
      const char *np = JSON_parse_string(json, q, pe, &key);
      json->parsing_key = 0;
      if (!np) return nullptr;
      q = JSON_skip_space(np, pe, &stop);
      if (!q || q >= pe || *q != ':') return nullptr;
      q = JSON_skip_space(q + 1, pe, &stop);
      if (!q || q >= pe) return nullptr;
      zt_value v = ZT_VALUE_NIL;
      np = JSON_parse_value(json, q, pe, &v);
      if (!np || np == q) return nullptr;
      if (plain)
        zt_hash_aset(obj, key, v);
      else
        zt_funcall(obj, pids.aset, 2, key, v);
      zt_gc_guarded_ptr(&key);
      q = JSON_skip_space(np, pe, &stop);
      if (!q || q >= pe) return nullptr;
      if (*q == '}') break;
      if (*q != ',') return nullptr;
      q = JSON_skip_space(q + 1, pe, &stop);
      if (!q || q >= pe) return nullptr;
    }
  }
  // Runs once the object is complete, because json_create receives all of it. With create_id "k",
  // {"k":"A::B"} looks up A::B and, if that class is creatable, its json_create result replaces
  // the object.
  if (json->create_additions) {
    zt_value klassname = plain ? zt_hash_aref(obj, json->create_id)
                               : zt_funcall(obj, pids.aref, 1, json->create_id);
    if (!ZT_NIL_P(klassname)) {
      zt_value klass = zt_funcall(mJSON, pids.deep_const_get, 1, klassname);
      if (ZT_TEST(zt_funcall(klass, pids.json_creatable_p, 0)))
        obj = zt_funcall(klass, pids.json_create, 1, obj);
    }
  }
  *result = obj;
  // q is at the closing brace here, both for an empty object and after the loop.
  return q + 1;
}

}  // namespace zolt::json
