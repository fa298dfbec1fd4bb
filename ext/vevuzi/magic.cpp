// Magic comments: emacs-style "-*- name: value; ... -*-" pairs, reported as magic_comment
// events, and the coding comment of the first line, which switches the source encoding.
#include <string.h>

#include <string>

#include "vevuzi_internal.h"
#include "zolt/st.h"

namespace vevuzi {

namespace {

// Finds settings written in source comments and acts on them. parser_magic_comment cuts out the
// text between two markers and dispatches each name and value as an event, without touching the
// encoding itself. set_file_encoding searches for "coding" followed by '=' or ':', trims a
// line-ending suffix from the name and lets set_encode switch the parser's encoding or raise.
// comment_at_top tells whether a comment stands early enough in the source.
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_punct_sep(char c) { return c && strchr("\"';:", c) != nullptr; }
inline bool ascii_alnum_byte(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The position just after the first "-*-" in [str, str+len), or null.
const char *magic_comment_marker(const char *str, long len) {
  // i is where the last byte of a marker could be, so most bytes are skipped. In "# -*- x", index
  // 2 is a '-' that ends nothing, the step of 2 lands on index 4, which completes the marker, and
  // str + 5 is returned.
  long i = 2;
  while (i < len) {
    switch (str[i]) {
      case '-':
        if (str[i - 1] == '*' && str[i - 2] == '-') return str + i + 1;
        i += 2;
        break;
      case '*':
        if (i + 1 >= len) return nullptr;
        if (str[i + 1] != '-') {
          // The byte after this '*' is not '-', so a marker can start at i + 2 at the earliest and
          // end at i + 4.
          i += 4;
        } else if (str[i - 1] != '-') {
          i += 2;
        } else {
          return str + i + 2;
        }
        break;
      default:
        i += 3;
        break;
    }
  }
  return nullptr;
}

// Folds ASCII letters only, independent of the locale, and compares exactly n bytes without
// stopping at a NUL.
int memcicmp(const char *a, const char *b, long n) {
  for (long i = 0; i < n; i++) {
    int x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Length of the name without a "-unix", "-dos" or "-mac" ending: "utf-8-unix" goes from 10 to 5.
// "utf8-mac" is an encoding name in its own right and keeps all 8.
long encode_length(const char *name, long len) {
  if (len > 5 && name[len - 5] == '-') {
    if (memcicmp(name + len - 4, "unix", 4) == 0) return len - 5;
  }
  if (len > 4 && name[len - 4] == '-') {
    if (memcicmp(name + len - 3, "dos", 3) == 0) return len - 4;
    if (memcicmp(name + len - 3, "mac", 3) == 0 &&
        !(len == 8 && memcicmp(name, "utf8-mac", len) == 0))
      return len - 4;
  }
  return len;
}

// Puts the file and line being parsed at the front of the backtrace, so the error points at the
// source text.
[[noreturn]] void raise_at_source(parser_record *p, zt_value msg) {
  zt_value bt = zt_make_backtrace();
  if (zt_type(bt) != T_ARRAY) bt = zt_ary_new();
  zt_ary_unshift(bt, zt_sprintf("%s:%d", p->source_file_name ? p->source_file_name : "",
                                p->source_line));
  zt_value exc = zt_exc_new3(zt_eArgError, msg);
  zt_funcall(exc, zt_intern("set_backtrace"), 1, bt);
  zt_exc_raise(exc);
}

void set_encode(parser_record *p, const char *name) {
  int idx = zt_enc_find_index(name);
  if (idx < 0) raise_at_source(p, zt_sprintf("unknown encoding name: %s", name));
  zt_encoding_def *enc = zt_enc_from_index(idx);
  if (enc->min_length != 1 || zt_enc_dummy_p(enc))
    raise_at_source(p, zt_sprintf("%s is not ASCII compatible", enc->name));
  // Reached only after both checks, so a rejected name leaves the encoding as it was.
  p->encoding = enc;
}

}  // namespace

bool comment_at_top(parser_record *p) {
  // A "#!" line moves the allowed position from the first line to the second.
  if (p->lines_read != (p->shebang_seen ? 2 : 1)) return false;
  // Stops before lex_p - 1, the last byte read, so only what precedes it must be blank.
  for (const char *ptr = p->line_start; ptr < p->lex_p - 1; ptr++)
    if (!is_space((unsigned char)*ptr)) return false;
  return true;
}

// Emacs-style pairs between two "-*-" markers; each pair gets strings of its own.
bool parser_magic_comment(parser_record *p, const char *str, long len) {
  if (len <= 7) return false;
  const char *beg = magic_comment_marker(str, len);
  if (!beg) return false;
  const char *end = magic_comment_marker(beg, str + len - beg);
  if (!end) return false;
  // The search returns the position after a marker; stepping back 3 excludes the closing marker
  // from the text.
  end -= 3;
  str = beg;
  len = end - beg;
  while (len > 0) {
    for (; len > 0 && *str; str++, --len) {
      if (!(is_space((unsigned char)*str) || is_punct_sep(*str))) break;
    }
    const char *name = str;
    for (; len > 0; str++, --len) {
      if (is_space((unsigned char)*str) || is_punct_sep(*str)) break;
    }
    long n = str - name;
    for (; len > 0 && is_space((unsigned char)*str); str++, --len) {
    }
    if (!len) break;
    // A word without a colon is dropped and scanning resumes at the next one: "foo bar: 1" reports
    // just bar.
    if (*str != ':') continue;
    do {
      str++;
    } while (--len > 0 && is_space((unsigned char)*str));
    if (!len) break;
    const char *vbeg, *vend;
    if (*str == '"') {
      for (vbeg = ++str; --len > 0 && *str != '"'; str++) {
        // A backslash keeps the next byte from ending the value; the backslash itself stays in the
        // reported text.
        if (*str == '\\') {
          --len;
          ++str;
        }
      }
      vend = str;
      if (len) {
        --len;
        ++str;
      }
    } else {
      for (vbeg = str; len > 0 && *str != '"' && *str != ';' && !is_space((unsigned char)*str);
           --len, str++) {
      }
      vend = str;
    }
    while (len > 0 && (*str == ';' || is_space((unsigned char)*str))) --len, str++;

    zt_value nstr = zt_enc_str_new(name, n, p->encoding);
    char *s = zt_string_ptr(nstr);
    // Changes the new string, not the source line: "file-name" is reported as "file_name".
    for (long i = 0; i < n; i++)
      if (s[i] == '-') s[i] = '_';
    zt_value vstr = zt_enc_str_new(vbeg, vend - vbeg, p->encoding);
    dispatch2(p, EV_magic_comment, nstr, vstr);
  }
  return true;
}

void set_file_encoding(parser_record *p, const char *str, const char *send) {
  bool sep = false;
  const char *beg;
  for (;;) {
    if (send - str <= 6) return;
    // str[6] is the byte after a candidate "coding", and a letter of that word shows how far to
    // shift. In "# encoding: utf-8" it is 'd', so str moves by 4 onto "coding:", where str[6] is
    // ':' and the comparison succeeds.
    switch (str[6]) {
      case 'C': case 'c': str += 6; continue;
      case 'O': case 'o': str += 5; continue;
      case 'D': case 'd': str += 4; continue;
      case 'I': case 'i': str += 3; continue;
      case 'N': case 'n': str += 2; continue;
      case 'G': case 'g': str += 1; continue;
      case '=': case ':':
        sep = true;
        [[fallthrough]];
      default:
        if (is_space((unsigned char)str[6])) break;
        if (!sep) {
          str += 6;
          continue;
        }
        break;
    }
    if (st_strncasecmp(str, "coding", 6) == 0) break;
    sep = false;
    str += 6;
  }
  str += 6;
  // Allows blanks on both sides of the separator. In "coding : utf-8" the first pass finds ':' and
  // sets sep, and the second skips the blank and stops at 'u'.
  for (;;) {
    do {
      if (++str >= send) return;
    } while (is_space((unsigned char)*str));
    if (sep) break;
    if (*str != '=' && *str != ':') return;
    sep = true;
    str++;
    if (str >= send) return;
    if (!is_space((unsigned char)*str)) break;
  }
  beg = str;
  while ((*str == '-' || *str == '_' || ascii_alnum_byte(*str)) && ++str < send) {
  }
  long len = encode_length(beg, str - beg);
  // The name lies inside the source line without a NUL after it, so a terminated copy is made for
  // the lookup.
  std::string name(beg, (size_t)len);
  set_encode(p, name.c_str());
}

}  // namespace vevuzi
