// String methods that take patterns: sub, gsub (replacement text, hash or block), scan.
// They drive the pattern through Regexp#match and MatchData, so they work with whatever
// engine the Regexp class sits on. A String pattern matches literally.
#include "string/str_internal.h"

namespace zt::str {

namespace {

struct RIds {
  zt_ident match, escape, new_, pre, post, captures, size;
};
const RIds &rids() {
  static RIds r = {zt_intern("match"),      zt_intern("escape"),     zt_intern("new"),
                   zt_intern("pre_match"),  zt_intern("post_match"), zt_intern("captures"),
                   zt_intern("size")};
  return r;
}

// A Regexp for the pattern argument (a String matches literally).
zt_value get_pattern(zt_value pat) {
  if (zt_type(pat) == T_REGEXP) return pat;
  zt_value s = zt_string_value(&pat);
  if (!zt_cRegexp) zt_raise(zt_eNotImpError, "regular expressions are not available");
  zt_value quoted = zt_funcall(zt_cRegexp, rids().escape, 1, s);
  return zt_funcall(zt_cRegexp, rids().new_, 1, quoted);
}

long mlong(zt_value m, zt_ident which, long n) {
  return (long)zt_num2long(zt_funcall(m, which, 1, ZT_LONG2NUM(n)));
}

// Appends repl with \0..\9, \&, \`, \', \\ and \k<name> expanded from the match.
void expand_into(zt_value out, zt_value repl, zt_value m) {
  const char *p = beg(repl), *e = end(repl), *prev = p;
  auto cat_val = [&](zt_value v) {
    if (!ZT_NIL_P(v)) zt_str_buf_append(out, zt_obj_as_string(v));
  };
  auto flush = [&](const char *upto) {
    if (upto > prev) {
      zt_value piece = new_like(repl, prev, (long)(upto - prev));
      zt_str_buf_append(out, piece);
    }
  };
  while (p < e) {
    if (*p != '\\' || p + 1 >= e) {
      p++;
      continue;
    }
    char c = p[1];
    const char *after = p + 2;
    zt_value v = ZT_VALUE_UNDEF;
    if (c >= '0' && c <= '9') {
      v = zt_funcall(m, ids().aref, 1, ZT_INT2FIX(c - '0'));
    } else if (c == '&') {
      v = zt_funcall(m, ids().aref, 1, ZT_INT2FIX(0));
    } else if (c == '`') {
      v = zt_funcall(m, rids().pre, 0);
    } else if (c == '\'') {
      v = zt_funcall(m, rids().post, 0);
    } else if (c == '\\') {
      flush(p);
      zt_str_cat(out, "\\", 1);
      prev = p = after;
      continue;
    } else if (c == 'k' && after < e && *after == '<') {
      const char *q = after + 1;
      while (q < e && *q != '>') q++;
      if (q < e) {
        zt_value name = new_like(repl, after + 1, (long)(q - after - 1));
        v = zt_funcall(m, ids().aref, 1, name);
        after = q + 1;
      }
    }
    if (v == ZT_VALUE_UNDEF) {
      p = after;
      continue;
    }
    flush(p);
    cat_val(v);
    prev = p = after;
  }
  flush(e);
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
  long slen = char_count(src);
  zt_value out = new_like(src, nullptr, 0);
  long pos = 0, last = 0;
  bool matched = false;
  zt_value m = ZT_VALUE_NIL;
  while (pos <= slen) {
    m = zt_funcall(re, rids().match, 2, src, ZT_LONG2NUM(pos));
    if (ZT_NIL_P(m)) break;
    matched = true;
    long b = mlong(m, ids().begin, 0), e = mlong(m, ids().end, 0);
    zt_value before = zt_str_substr(src, last, b - last);
    if (!ZT_NIL_P(before)) zt_str_buf_append(out, before);
    if (block) {
      zt_backref_set(m);
      zt_value v = zt_yield(zt_funcall(m, ids().aref, 1, ZT_INT2FIX(0)));
      zt_str_buf_append(out, zt_obj_as_string(v));
    } else if (!ZT_NIL_P(hash)) {
      zt_value v = zt_hash_aref(hash, zt_funcall(m, ids().aref, 1, ZT_INT2FIX(0)));
      zt_str_buf_append(out, zt_obj_as_string(v));
    } else {
      expand_into(out, repl, m);
    }
    last = e;
    if (b == e) {
      // an empty match: keep the next character and move past it
      if (e >= slen) break;
      zt_value ch = zt_str_substr(src, e, 1);
      zt_str_buf_append(out, ch);
      last = pos = e + 1;
    } else {
      pos = e;
    }
    if (!global) break;
  }
  if (!matched) {
    zt_backref_set(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  zt_value rest = zt_str_substr(src, last, slen - last);
  if (!ZT_NIL_P(rest)) zt_str_buf_append(out, rest);
  zt_backref_set(m);
  if (ZT_OBJ_TAINTED(repl)) ZT_HEADER(out)->flags |= ZT_FLAG_TAINTED;
  return out;
}

zt_value bang_result(zt_value self, zt_value r) {
  if (ZT_NIL_P(r)) return r;
  zt_value keep = r;
  modify(self);
  zt_str_resize(self, 0);
  zt_str_buf_append(self, r);
  set_enc_index(self, enc_index(keep));
  return self;
}

zt_value str_sub(int argc, const zt_value *argv, zt_value self) {
  zt_value r = substitute(argc, argv, self, false);
  return ZT_NIL_P(r) ? zt_str_dup(self) : r;
}
zt_value str_gsub(int argc, const zt_value *argv, zt_value self) {
  if (argc == 1 && !zt_block_given_p())
    return zt_enumeratorize(self, ZT_ID2SYM(zt_intern("gsub")), argc, argv);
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
  long slen = char_count(src);
  bool block = zt_block_given_p();
  zt_value ary = block ? ZT_VALUE_NIL : zt_ary_new();
  long pos = 0;
  zt_value m = ZT_VALUE_NIL, last_m = ZT_VALUE_NIL;
  while (pos <= slen) {
    m = zt_funcall(re, rids().match, 2, src, ZT_LONG2NUM(pos));
    if (ZT_NIL_P(m)) break;
    last_m = m;
    long b = mlong(m, ids().begin, 0), e = mlong(m, ids().end, 0);
    long groups = (long)zt_num2long(zt_funcall(m, rids().size, 0)) - 1;
    zt_value item = groups > 0 ? zt_funcall(m, rids().captures, 0)
                               : zt_funcall(m, ids().aref, 1, ZT_INT2FIX(0));
    if (block) {
      zt_backref_set(m);
      zt_yield(item);
    } else {
      zt_ary_push(ary, item);
    }
    pos = b == e ? e + 1 : e;
  }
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
