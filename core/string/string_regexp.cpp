// String methods that take patterns: sub, gsub (replacement text, hash or block), scan.
// They search by byte offsets through the Regexp unit and read groups from the MatchData.
// A String pattern matches literally.
#include "regexp/regexp_internal.h"
#include "string/str_internal.h"

namespace zt::str {

namespace {

// A Regexp for the pattern argument (a String matches literally).
zt_value get_pattern(zt_value pat) {
  if (zt_type(pat) == T_REGEXP) return pat;
  zt_value s = zt_string_value(&pat);
  if (!zt_cRegexp) zt_raise(zt_eNotImpError, "regular expressions are not available");
  return zt_reg_new_str(zt_reg_quote(s), 0);
}

// Appends the bytes of group n (nothing when the group took no part).
void cat_group(zt_value out, const Regs &r, zt_value src, long n) {
  if (n < 0 || n >= (long)r.beg.size()) return;
  long b = r.beg[(size_t)n], e = r.end[(size_t)n];
  if (b >= 0 && e > b) zt_str_buf_cat(out, beg(src) + b, e - b);
}

// Appends repl with \0..\9, \&, \`, \', \+, \\ and \k<name> expanded from the match of re on
// src with spans r. repl is read by its characters (a trail byte may look like a backslash).
void expand_into(zt_value out, zt_value repl, zt_value re, const Regs &r, zt_value src) {
  const char *p = beg(repl), *e = end(repl), *prev = p;
  const zt_encoding_def *renc = enc::of_str(repl);
  bool multibyte = renc && renc->max_length > 1;
  if (!memchr(p, '\\', (size_t)(e - p))) {
    zt_str_buf_append(out, repl);
    return;
  }
  zt_value m = ZT_VALUE_NIL;  // made for a named reference only
  int ngroups = (int)r.beg.size();
  auto flush = [&](const char *upto) {
    if (upto > prev) zt_str_buf_append(out, new_like(repl, prev, (long)(upto - prev)));
  };
  while (p < e) {
    if (multibyte && (unsigned char)*p >= 0x80) {
      int n = enc::mbclen(p, e, renc);
      p += n > 0 ? n : 1;
      continue;
    }
    if (*p != '\\' || p + 1 >= e) {
      p++;
      continue;
    }
    char c = p[1];
    const char *after = p + 2;
    if (c >= '0' && c <= '9') {
      flush(p);
      if (c - '0' < ngroups) cat_group(out, r, src, c - '0');
    } else if (c == '&') {
      flush(p);
      cat_group(out, r, src, 0);
    } else if (c == '+') {
      // the last group that took part
      flush(p);
      for (int i = ngroups - 1; i > 0; i--)
        if (r.beg[(size_t)i] >= 0) {
          cat_group(out, r, src, i);
          break;
        }
    } else if (c == '`') {
      flush(p);
      zt_str_buf_cat(out, beg(src), r.beg[0]);
    } else if (c == '\'') {
      flush(p);
      long e0 = r.end[0];
      zt_str_buf_cat(out, beg(src) + e0, len(src) - e0);
    } else if (c == '\\') {
      flush(p);
      zt_str_cat(out, "\\", 1);
    } else if (c == 'k' && after < e && *after == '<' && memchr(after, '>', (size_t)(e - after))) {
      const char *q = (const char *)memchr(after, '>', (size_t)(e - after));
      zt_value name = new_like(repl, after + 1, (long)(q - after - 1));
      if (ZT_NIL_P(m)) m = reg_match_of(re, src, r);
      long n = zt_reg_backref_number(m, name);
      flush(p);
      cat_group(out, r, src, n);
      after = q + 1;
    } else {
      p = after;
      continue;
    }
    prev = p = after;
  }
  flush(e);
}

int known_cr(zt_value s) { return (int)((ZT_HEADER(s)->flags & CR_MASK) >> CR_SHIFT); }

// The code range of a result made of whole characters of a valid subject and a replacement
// string that is ASCII or valid in the subject's encoding: valid, or 7-bit without a high
// byte. Unknown (0) otherwise.
int joined_cr(zt_value src, zt_value repl, zt_value re, zt_value out) {
  int sc = known_cr(src), rc = enc::coderange(repl);
  if ((sc != enc::CR_7BIT && sc != enc::CR_VALID) || (zt_reg_options(re) & 32)) return 0;  // 32: /n
  if (rc != enc::CR_7BIT && !(rc == enc::CR_VALID && enc_index(repl) == enc_index(src))) return 0;
  if (enc_index(out) != enc_index(src)) return 0;
  for (const char *p = beg(out), *e = end(out); p < e; p++)
    if ((unsigned char)*p >= 0x80) return enc::CR_VALID;
  return enc::CR_7BIT;
}

// The common loop of sub and gsub; nil when nothing matched.
zt_value substitute(int argc, const zt_value *argv, zt_value self, bool global) {
  bool block = argc == 1 && zt_block_given_p();
  if (argc != 2 && !block) zt_error_arity(argc, 1, 2);
  zt_value re = get_pattern(argv[0]);
  zt_value repl = ZT_VALUE_NIL, hash = ZT_VALUE_NIL;
  if (argc == 2) {
    hash = zt_check_hash_type(argv[1]);
    zt_value r = argv[1];
    if (ZT_NIL_P(hash)) repl = zt_string_value(&r);
  }
  zt_value src = zt_str_new_frozen(self);  // the block may change self
  // gsub searches the whole subject; sub looks only as far as its match needs
  std::unique_ptr<SubjectHold> hold;
  if (global) hold = std::make_unique<SubjectHold>(src);
  MatchWarningOnce warn_once;
  const zt_encoding_def *enc = enc::of_str(src);
  long slen = len(src);
  zt_value out = ZT_VALUE_NIL;
  long pos = 0, last = 0;
  // a replacement string needs only the spans; a block or hash sees each match as $~
  bool spans = !block && ZT_NIL_P(hash);
  Regs regs;
  bool matched = false, repl_checked = false;
  zt_value m = ZT_VALUE_NIL, last_m = ZT_VALUE_NIL;
  while (pos <= slen) {
    long b;
    if (spans) {
      if (!reg_search_regs(re, src, pos, regs)) break;
      b = regs.beg[0];
    } else {
      b = reg_search(re, src, pos, false, &m);
      if (b < 0) break;
      last_m = m;
    }
    matched = true;
    if (ZT_NIL_P(out)) {
      out = new_like(src, nullptr, 0);
      reserve(out, slen + slen / 8 + 16);
    }
    long e = spans ? regs.end[0] : zt_reg_match_end(m, 0);
    if (b > last) zt_str_buf_cat(out, beg(src) + last, b - last);
    // a replacement joins the subject's text as `+` would: both non-ASCII in different
    // encodings is an error (checked against the whole subject: the result so far may
    // still be empty)
    if (block) {
      zt_backref_set(m);
      zt_value v = zt_obj_as_string(zt_yield(zt_reg_nth_match(0, m)));
      zt_enc_check(src, v);
      zt_str_buf_append(out, v);
    } else if (!ZT_NIL_P(hash)) {
      zt_value v = zt_obj_as_string(zt_hash_aref(hash, zt_reg_nth_match(0, m)));
      zt_enc_check(src, v);
      zt_str_buf_append(out, v);
    } else {
      if (!repl_checked) zt_enc_check(src, repl);
      repl_checked = true;
      expand_into(out, repl, re, regs, src);
    }
    last = e;
    if (b == e) {
      // an empty match: keep the next character and move past it
      if (e >= slen) break;
      int n = enc::mbclen(beg(src) + e, end(src), enc);
      zt_str_buf_cat(out, beg(src) + e, n);
      last = pos = e + n;
    } else {
      pos = e;
    }
    if (!global) break;
  }
  if (spans && matched) last_m = reg_match_of(re, src, regs);
  if (ZT_NIL_P(out)) {
    zt_backref_set(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  if (last < slen) zt_str_buf_cat(out, beg(src) + last, slen - last);
  // known now without a scan of the result by characters (sub! in a loop stays cheap)
  if (spans)
    if (int cr = joined_cr(src, repl, re, out)) enc::set_coderange(out, cr);
  zt_backref_set(last_m);
  if (ZT_OBJ_TAINTED(repl) || ZT_OBJ_TAINTED(self)) ZT_HEADER(out)->flags |= ZT_FLAG_TAINTED;
  return out;
}

zt_value bang_result(zt_value self, zt_value r) {
  if (ZT_NIL_P(r)) return r;
  zt_value keep = r;
  modify(self);
  zt_str_resize(self, 0);
  zt_str_buf_append(self, r);
  set_enc_index(self, enc_index(keep));
  if (int cr = known_cr(keep)) enc::set_coderange(self, cr);
  return self;
}

zt_value str_sub(int argc, const zt_value *argv, zt_value self) {
  zt_value r = substitute(argc, argv, self, false);
  return ZT_NIL_P(r) ? zt_str_dup(self) : r;
}
zt_value str_gsub(int argc, const zt_value *argv, zt_value self) {
  if (argc == 1 && !zt_block_given_p())
    return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("gsub")), argc, argv);
  zt_value r = substitute(argc, argv, self, true);
  return ZT_NIL_P(r) ? zt_str_dup(self) : r;
}
zt_value str_sub_bang(int argc, const zt_value *argv, zt_value self) {
  zt_check_frozen(self);
  return bang_result(self, substitute(argc, argv, self, false));
}
zt_value str_gsub_bang(int argc, const zt_value *argv, zt_value self) {
  zt_check_frozen(self);
  return bang_result(self, substitute(argc, argv, self, true));
}

zt_value str_scan(zt_value self, zt_value pat) {
  zt_value re = get_pattern(pat);
  zt_value src = zt_str_new_frozen(self);
  SubjectHold hold(src);
  MatchWarningOnce warn_once;
  const zt_encoding_def *enc = enc::of_str(src);
  long slen = len(src);
  bool block = zt_block_given_p();
  zt_value ary = block ? ZT_VALUE_NIL : zt_ary_new();
  long pos = 0;
  zt_value m = ZT_VALUE_NIL, last_m = ZT_VALUE_NIL;
  Regs regs;  // without a block only the last match becomes a MatchData
  bool matched = false;
  while (pos <= slen) {
    long b, e;
    int groups;
    if (block) {
      b = reg_search(re, src, pos, false, &m);
      if (b < 0) break;
      last_m = m;
      e = zt_reg_match_end(m, 0);
      groups = zt_reg_match_count(m) - 1;
    } else {
      if (!reg_search_regs(re, src, pos, regs)) break;
      matched = true;
      b = regs.beg[0];
      e = regs.end[0];
      groups = (int)regs.beg.size() - 1;
    }
    auto group = [&](int i) -> zt_value {
      if (block) return zt_reg_nth_match(i, m);
      long gb = regs.beg[(size_t)i];
      return gb < 0 ? ZT_VALUE_NIL : zt_str_subseq(src, gb, regs.end[(size_t)i] - gb);
    };
    zt_value item;
    if (groups > 0) {
      item = zt_ary_new_capa(groups);
      for (int i = 1; i <= groups; i++) zt_ary_push(item, group(i));
    } else {
      item = group(0);
    }
    if (block) {
      zt_backref_set(m);
      zt_yield(item);
    } else {
      zt_ary_push(ary, item);
    }
    if (b == e) pos = e < slen ? e + enc::mbclen(beg(src) + e, end(src), enc) : e + 1;
    else pos = e;
  }
  if (!block && matched) last_m = reg_match_of(re, src, regs);
  zt_backref_set(last_m);
  return block ? self : ary;
}

}  // namespace

void init_string_regexp_methods() {
  zt::define_methods(zt_cString, {
                                     {"sub", fn(str_sub), -1},
                                     {"gsub", fn(str_gsub), -1},
                                     {"sub!", fn(str_sub_bang), -1},
                                     {"gsub!", fn(str_gsub_bang), -1},
                                     {"scan", fn(str_scan), 1},
                                 });
}

}  // namespace zt::str
