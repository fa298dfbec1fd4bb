// String's script methods. Everything that steps over characters does so through the
// string's encoding record.
#include <crypt.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "string/str_internal.h"
#include "encoding/builtin_encodings.h"
#include "regexp/regexp_internal.h"
#include "thread/thread_internal.h"

namespace zt::str {

namespace {

using enc::ascii_compat;
using enc::mbclen;

// v is a local copy of the argument, so a conversion done through its address does not reach the
// caller's variable. Callers have to go on with the returned string, not with the value they
// passed in.
zt_value to_string(zt_value v) { return zt_string_value(&v); }

// Replaces the whole content of s (modify checks included).
void replace_content(zt_value s, const char *p, long n) {
  // p may point into the buffer of s, as when strip_bang passes beg(self) + a. Making s modifiable
  // or reserving room can move that buffer, so such bytes are first copied to tmp, which is
  // declared out here to live until the memcpy.
  std::string tmp;
  const char *b = beg(s);
  if (p >= b && p <= b + capacity(s)) {
    tmp.assign(p, (size_t)n);
    p = tmp.data();
  }
  modify(s);
  reserve(s, n);
  // With n == 0 the copy is skipped, so p is not read at all; str_clear comes through here with an
  // empty source.
  if (n) memcpy(zt_string_ptr(s), p, (size_t)n);
  set_length(s, n);
}
void replace_content(zt_value s, const std::string &v) { replace_content(s, v.data(), (long)v.size()); }

zt_value new_str(zt_value like, const std::string &s) { return new_like(like, s.data(), (long)s.size()); }

const zt_encoding_def *encof(zt_value s) { return enc::of_str(s); }

bool is_regexp(zt_value v) { return zt_type(v) == T_REGEXP; }

// ------------------------------------------------------------- construction

zt_value str_alloc(zt_value klass) { return alloc_with(klass, nullptr, 0, ENCIDX_ASCII8BIT); }

// Copies bytes, encoding index and code range from the converted argument. It also serves as
// initialize_copy and does the work of str_initialize.
zt_value str_replace(zt_value self, zt_value other) {
  zt_value o = to_string(other);
  // Replacing a string with itself would change nothing, so it returns before any modify check
  // runs.
  if (self == o) return self;
  replace_content(self, beg(o), len(o));
  set_enc_index(self, enc_index(o));
  // The code range bits are ORed in, not assigned, so this must follow the content and encoding
  // steps, which have to leave those bits clear. The copied range holds for self because bytes and
  // encoding now equal those of o.
  ZT_HEADER(self)->flags |= ZT_HEADER(o)->flags & CR_MASK;
  if (ZT_OBJ_TAINTED(o)) ZT_HEADER(self)->flags |= ZT_FLAG_TAINTED;
  return self;
}

zt_value str_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  // Without an argument the string stays as the allocator made it: empty and binary.
  if (argc == 1) str_replace(self, argv[0]);
  return self;
}

// ------------------------------------------------------------- operators

zt_value str_plus(zt_value self, zt_value o) { return zt_str_plus(self, o); }
zt_value str_times(zt_value self, zt_value n) { return zt_str_times(self, n); }

zt_value str_format_op(zt_value self, zt_value arg) {
  // An argument that converts to an array is spread over the format's fields, so "%d-%d" % [1, 2]
  // fills two. Anything else is passed as a single argument.
  zt_value ary = zt_check_array_type(arg);
  if (!ZT_NIL_P(ary)) {
    return zt_str_format((int)zt_array_length(ary), zt_array_ptr(ary), self);
  }
  return zt_str_format(1, &arg, self);
}

zt_value str_concat(zt_value self, zt_value o) { return zt_str_concat(self, o); }

zt_value str_eq(zt_value self, zt_value o) { return zt_str_equal(self, o); }

// Unlike str_cmp_m, this tries no conversion and asks nothing of o: an object that is not a String
// is simply unequal. Equal lengths are established first, so memcmp can use one length for both
// buffers.
zt_value str_eql(zt_value self, zt_value o) {
  if (self == o) return ZT_VALUE_TRUE;
  if (!is_string(o)) return ZT_VALUE_FALSE;
  if (len(self) != len(o) || !enc::str_comparable(self, o)) return ZT_VALUE_FALSE;
  return ZT_BOOL(memcmp(beg(self), beg(o), (size_t)len(self)) == 0);
}

zt_value str_cmp_m(zt_value self, zt_value o) {
  if (is_string(o)) return ZT_INT2FIX(zt_str_cmp(self, o));
  // A foreign object takes part only if it answers both to_str and the comparison message;
  // otherwise the two have no order and the result is nil.
  if (!zt_respond_to(o, ids().to_str) || !zt_respond_to(o, ids().cmp)) return ZT_VALUE_NIL;
  // The comparison is asked the other way round, o against self, so the sign must be turned. If o
  // answers 1, meaning it is greater, self answers -1.
  zt_value r = zt_funcall(o, ids().cmp, 1, self);
  if (ZT_NIL_P(r)) return r;
  if (ZT_FIXNUM_P(r)) return ZT_INT2FIX(-ZT_FIX2LONG(r));
  static zt_ident id_minus = zt_intern("-");
  // A result that is not a Fixnum is negated by sending "-" to 0, which lets its own arithmetic
  // decide.
  return zt_funcall(ZT_INT2FIX(0), id_minus, 1, r);
}

zt_value str_hash_m(zt_value self) { return zt_str_hash(self); }

// Hands the match to the other operand with self as its argument, so a pattern or a user object
// decides the result. A String operand is refused with a TypeError before anything is sent.
zt_value str_match_op(zt_value self, zt_value o) {
  if (is_string(o)) zt_raise(zt_eTypeError, "type mismatch: String given");
  return zt_funcall(o, ids().match, 1, self);
}

zt_value str_match_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  zt_value re = argv[0];
  if (!is_regexp(re)) {
    // A pattern given as text is compiled by calling new on the Regexp class, so both kinds of
    // argument go through the same match call below.
    static zt_ident id_new = zt_intern("new");
    zt_value pat = to_string(re);
    re = zt_funcall(zt_cRegexp, id_new, 1, pat);
  }
  static zt_ident id_m = zt_intern("match");
  zt_value args[2] = {self, argc == 2 ? argv[1] : ZT_VALUE_NIL};
  // argc is passed on unchanged, so the nil in args[1] is a mere filler that the callee does not
  // receive when no position was given. The block runs only for a successful match, and its value
  // then becomes the result.
  zt_value m = zt_funcall2(re, id_m, argc, args);
  if (!ZT_NIL_P(m) && zt_block_given_p()) return zt_yield(m);
  return m;
}

// ------------------------------------------------------------- searching

// First match of the needle at or after p (a character boundary) that starts a character,
// or null. A byte match inside a character is skipped by walking characters from its head,
// so every round moves forward; long scans still reach an interrupt check.
const char *find_on_boundary(const char *b, const char *p, const char *pe, const char *needle, size_t n,
                             const zt_encoding_def *e) {
  // Once fewer than n bytes remain there can be no match, which also ends the loop after p has
  // moved to the end.
  while ((size_t)(pe - p) >= n) {
    check_interrupts();
    const char *hit = (const char *)memmem(p, (size_t)(pe - p), needle, n);
    if (!hit) return nullptr;
    const char *c = (const char *)e->left_adjust_char_head((const zt_uchar *)b, (const zt_uchar *)hit,
                                                           (const zt_uchar *)pe, e);
    // The head is found from b, so it can lie before p. The walk must not start there, as p is
    // already known to be a boundary.
    if (c < p) c = p;
    while (c < hit) {
      // A length of zero or less still moves one byte, which keeps the walk from standing still.
      int l = mbclen(c, pe, e);
      c += l > 0 ? l : 1;
    }
    if (c == hit) return hit;
    // c has stepped over hit, so hit lay inside a character, and c is the next boundary to search
    // from. In Shift_JIS a needle "A" (0x41) matches the second byte of 0x83 0x41: the head is
    // offset 0, the walk lands on 2, and the search resumes there.
    p = c;
  }
  return nullptr;
}

// Character index of sub in s at or after character pos, or -1.
long str_index(zt_value s, zt_value sub, long pos) {
  long slen = char_count(s);
  if (pos < 0) {
    // A negative position counts from the end: with 3 characters, -1 becomes 2, while -4 becomes
    // -1 and is out of range. A position equal to the length is allowed, since an empty needle can
    // still be found there.
    pos += slen;
    if (pos < 0) return -1;
  }
  if (pos > slen) return -1;
  zt_enc_check(s, sub);
  const zt_encoding_def *e = encof(s);
  // Callers think in characters but the search works on bytes, so pos is converted on the way in
  // and the hit is converted back on the way out.
  long bpos = char_to_byte(s, pos);
  const char *b = beg(s), *en = end(s);
  const char *p = b + bpos;
  long n = len(sub);
  // An empty needle is found at the requested position itself, so no search is run.
  if (n == 0) return pos;
  const char *q = find_on_boundary(b, p, en, beg(sub), (size_t)n, e);
  return q ? byte_to_char(s, (long)(q - b)) : -1;
}

long str_rindex(zt_value s, zt_value sub, long pos) {
  long slen = char_count(s), sublen = char_count(sub);
  zt_enc_check(s, sub);
  if (slen < sublen) return -1;
  // A match needs sublen characters after its start, so later positions are pulled back to the
  // last one with room. With 5 characters, a needle of 2 and pos 5, the search starts at 3.
  if (slen - pos < sublen) pos = slen - sublen;
  if (pos < 0) return -1;
  const zt_encoding_def *e = encof(s);
  const char *b = beg(s), *en = end(s);
  long n = len(sub);
  const char *p = b + char_to_byte(s, pos);
  for (;;) {
    // p is kept on a character boundary, so a plain byte comparison is enough for the start of the
    // match. The length test keeps memcmp inside the buffer, because equal character counts need
    // not mean equal byte counts.
    if (p + n <= en && memcmp(p, beg(sub), (size_t)n) == 0) return byte_to_char(s, (long)(p - b));
    if (p <= b) break;
    // Steps back one character: p - 1 is the last byte of the previous one, and its head is the
    // new p. The test above stops at b, so p - 1 stays within the string.
    p = (const char *)e->left_adjust_char_head((const zt_uchar *)b, (const zt_uchar *)(p - 1),
                                               (const zt_uchar *)en, e);
  }
  return -1;
}

// Searches by character position pos; sets $~ and answers the character index or nil.
zt_value regexp_search(zt_value re, zt_value s, long pos, bool reverse) {
  // Positions are characters outside and bytes inside the regexp search. On this path $~ is
  // written whether or not a match is found, so a failed search does not leave an earlier call's
  // result behind.
  long bpos = char_to_byte(s, pos);
  if (bpos < 0) {
    zt_backref_set(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  zt_value m = ZT_VALUE_NIL;
  long at = reverse ? reg_search_backward(re, s, bpos, &m) : reg_search(re, s, bpos, false, &m);
  zt_backref_set(m);
  if (at < 0) return ZT_VALUE_NIL;
  return ZT_LONG2NUM(byte_to_char(s, at));
}

zt_value str_index_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  long pos = argc == 2 ? (long)zt_num2long(argv[1]) : 0;
  zt_value sub = argv[0];
  if (is_regexp(sub)) {
    long slen = char_count(self);
    // regexp_search takes no negative positions, so the pattern branch settles them and the upper
    // bound here. For plain text str_index applies the same rules itself.
    if (pos < 0) {
      pos += slen;
      if (pos < 0) return ZT_VALUE_NIL;
    }
    if (pos > slen) return ZT_VALUE_NIL;
    return regexp_search(sub, self, pos, false);
  }
  // A Fixnum gets its own error message here, before to_string can try to convert it.
  if (ZT_FIXNUM_P(sub)) zt_raise(zt_eTypeError, "type mismatch: Fixnum given");
  long r = str_index(self, to_string(sub), pos);
  return r < 0 ? ZT_VALUE_NIL : ZT_LONG2NUM(r);
}

zt_value str_rindex_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  long slen = char_count(self);
  // The default is the end of the string, and a larger position is lowered to it, where
  // str_index_m would answer nil. Searching backwards from beyond the end is the same as searching
  // from the end.
  long pos = slen;
  if (argc == 2) {
    pos = (long)zt_num2long(argv[1]);
    if (pos < 0) {
      pos += slen;
      if (pos < 0) return ZT_VALUE_NIL;
    }
    if (pos > slen) pos = slen;
  }
  zt_value sub = argv[0];
  if (is_regexp(sub)) return regexp_search(sub, self, pos, true);
  if (ZT_FIXNUM_P(sub)) zt_raise(zt_eTypeError, "type mismatch: Fixnum given");
  long r = str_rindex(self, to_string(sub), pos);
  return r < 0 ? ZT_VALUE_NIL : ZT_LONG2NUM(r);
}

zt_value str_include_p(zt_value self, zt_value sub) {
  return ZT_BOOL(str_index(self, to_string(sub), 0) >= 0);
}

zt_value str_start_with_p(int argc, const zt_value *argv, zt_value self) {
  for (int i = 0; i < argc; i++) {
    if (zt_type(argv[i]) == T_REGEXP) {
      // a pattern matches at the start; its match becomes $~
      zt_value m = ZT_VALUE_NIL;
      // Arguments are tried in order and the first hit decides. $~ is written for each pattern
      // tried, so after a miss it holds what the last of them left.
      bool hit = reg_match_at(argv[i], self, 0, &m) >= 0;
      zt_backref_set(m);
      if (hit) return ZT_VALUE_TRUE;
      continue;
    }
    zt_value t = zt_check_string_type(argv[i]);
    // An argument that cannot be converted to a string is skipped, not rejected.
    if (ZT_NIL_P(t)) continue;
    zt_enc_check(self, t);
    if (len(self) >= len(t) && memcmp(beg(self), beg(t), (size_t)len(t)) == 0) return ZT_VALUE_TRUE;
  }
  return ZT_VALUE_FALSE;
}

zt_value str_end_with_p(int argc, const zt_value *argv, zt_value self) {
  const zt_encoding_def *e = encof(self);
  for (int i = 0; i < argc; i++) {
    zt_value t = zt_check_string_type(argv[i]);
    if (ZT_NIL_P(t)) continue;
    zt_enc_check(self, t);
    if (len(self) < len(t)) continue;
    const char *b = beg(self), *p = end(self) - len(t);
    if (memcmp(p, beg(t), (size_t)len(t)) != 0) continue;
    // Equal bytes at the end are not enough, as the suffix must also begin a character. In
    // Shift_JIS the bytes 0x83 0x41 end with the byte of "A", yet they are one character, so
    // end_with?("A") is false.
    if ((const char *)e->left_adjust_char_head((const zt_uchar *)b, (const zt_uchar *)p,
                                               (const zt_uchar *)end(self), e) == p)
      return ZT_VALUE_TRUE;
  }
  return ZT_VALUE_FALSE;
}

// ------------------------------------------------------------- indexing

zt_value substr_or_nil_empty(zt_value self, long i) {
  // Turns an empty one-character piece into nil, for single-index access. The two-argument form in
  // str_aref returns the result of zt_str_substr as it is, so there an empty piece stays an empty
  // string.
  zt_value r = zt_str_substr(self, i, 1);
  if (!ZT_NIL_P(r) && len(r) == 0) return ZT_VALUE_NIL;
  return r;
}

zt_value regexp_subpat(zt_value self, zt_value re, zt_value nth) {
  zt_value m = ZT_VALUE_NIL;
  reg_search(re, self, 0, true, &m);
  if (ZT_NIL_P(m)) return ZT_VALUE_NIL;
  // A Fixnum picks the group directly. Any other key is sent to the match object's own index
  // method, which leaves the handling of names to it.
  if (ZT_FIXNUM_P(nth)) return zt_reg_nth_match((int)ZT_FIX2LONG(nth), m);
  return zt_funcall(m, ids().aref, 1, nth);
}

zt_value str_aref1(zt_value self, zt_value idx) {
  if (ZT_FIXNUM_P(idx)) return substr_or_nil_empty(self, (long)ZT_FIX2LONG(idx));
  if (is_regexp(idx)) return regexp_subpat(self, idx, ZT_INT2FIX(0));
  if (is_string(idx)) {
    // The result is a copy of the index string and not a piece of self, since both have the same
    // text.
    if (str_index(self, idx, 0) >= 0) return zt_str_dup(idx);
    return ZT_VALUE_NIL;
  }
  long b, l;
  // The answer has three cases: false means idx is no range and is treated as a number, nil means
  // the range lies outside the string, and anything else means b and l are set, counted in
  // characters.
  zt_value r = zt_range_beg_len(idx, &b, &l, char_count(self), 0);
  if (r == ZT_VALUE_FALSE) return substr_or_nil_empty(self, (long)zt_num2long(idx));
  if (ZT_NIL_P(r)) return ZT_VALUE_NIL;
  return zt_str_substr(self, b, l);
}

zt_value str_aref(int argc, const zt_value *argv, zt_value self) {
  if (argc == 2) {
    // With a pattern the second argument selects a group; otherwise the two arguments are a start
    // and a length in characters.
    if (is_regexp(argv[0])) return regexp_subpat(self, argv[0], argv[1]);
    return zt_str_substr(self, (long)zt_num2long(argv[0]), (long)zt_num2long(argv[1]));
  }
  if (argc != 1) zt_error_arity(argc, 1, 2);
  return str_aref1(self, argv[0]);
}

void regexp_subpat_set(zt_value self, zt_value re, zt_value nth, zt_value val) {
  zt_value m = ZT_VALUE_NIL;
  reg_search(re, self, 0, true, &m);
  if (ZT_NIL_P(m)) zt_raise(zt_eIndexError, "regexp not matched");
  // The group's bounds come from the match object's begin and end methods. A nil begin means the
  // pattern matched without this group, so there is nothing to replace and an IndexError is
  // raised.
  zt_value b = zt_funcall(m, ids().begin, 1, nth);
  zt_value e = zt_funcall(m, ids().end, 1, nth);
  if (ZT_NIL_P(b)) zt_raise(zt_eIndexError, "regexp group %ld not matched", (long)zt_num2long(nth));
  long bi = (long)zt_num2long(b), ei = (long)zt_num2long(e);
  zt_str_update(self, bi, ei - bi, val);
}

zt_value str_aset(int argc, const zt_value *argv, zt_value self) {
  // Mirrors the index forms of str_aref, but writes. The result is the assigned value and not the
  // string, as an assignment expression needs.
  if (argc == 3) {
    if (is_regexp(argv[0])) {
      regexp_subpat_set(self, argv[0], argv[1], argv[2]);
    } else {
      zt_str_update(self, (long)zt_num2long(argv[0]), (long)zt_num2long(argv[1]), argv[2]);
    }
    return argv[2];
  }
  if (argc != 2) zt_error_arity(argc, 2, 3);
  zt_value idx = argv[0], val = argv[1];
  if (ZT_FIXNUM_P(idx)) {
    zt_str_update(self, (long)ZT_FIX2LONG(idx), 1, val);
  } else if (is_regexp(idx)) {
    regexp_subpat_set(self, idx, ZT_INT2FIX(0), val);
  } else if (is_string(idx)) {
    // Replaces the first occurrence of the index string. Both the start and the length are counted
    // in characters, as zt_str_update is given them in the other branches too.
    long b = str_index(self, idx, 0);
    if (b < 0) zt_raise(zt_eIndexError, "string not matched");
    zt_str_update(self, b, char_count(idx), val);
  } else {
    long b, l;
    // Passes 2 where str_aref1 passes 0. Apart from false, any answer leads straight to the use of
    // b and l, so this mode has to deal with a range outside the string itself.
    zt_value r = zt_range_beg_len(idx, &b, &l, char_count(self), 2);
    if (r == ZT_VALUE_FALSE)
      zt_str_update(self, (long)zt_num2long(idx), 1, val);
    else
      zt_str_update(self, b, l, val);
  }
  return val;
}

zt_value str_slice_bang(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  // The piece is read before anything is changed. A nil result returns at once, so an index that
  // is not found gives nil here where str_aset would raise.
  zt_value r = str_aref(argc, argv, self);
  if (ZT_NIL_P(r)) return r;
  zt_value buf[3] = {argv[0], argc > 1 ? argv[1] : ZT_VALUE_NIL, ZT_VALUE_NIL};
  // Removal is an assignment of an empty string with the same index arguments. The slot after them
  // takes it: one index gives {idx, ""} with argc 2, a start and length give {start, len, ""} with
  // argc 3.
  buf[argc] = alloc_with(zt_cString, nullptr, 0, enc_index(self));
  str_aset(argc + 1, buf, self);
  return r;
}

zt_value str_insert(zt_value self, zt_value idx, zt_value other) {
  long pos = (long)zt_num2long(idx);
  if (pos == -1) return zt_str_append(self, other);
  // Negative positions count from behind the last character, so -1 appends and the others move up
  // by one. "abcd".insert(-2, "X") updates at -1, before the d, and gives "abcXd".
  if (pos < 0) pos++;
  zt_str_update(self, pos, 0, other);
  return self;
}

zt_value str_prepend(zt_value self, zt_value other) {
  zt_str_update(self, 0, 0, other);
  return self;
}

// ------------------------------------------------------------- sizes and conversions

zt_value str_length_m(zt_value self) { return zt_str_length(self); }
zt_value str_bytesize(zt_value self) { return ZT_LONG2NUM(len(self)); }
zt_value str_empty_p(zt_value self) { return ZT_BOOL(len(self) == 0); }

zt_value str_to_s(zt_value self) {
  // An instance of String itself is returned without a copy. An object of a subclass is copied
  // into a plain String, which must be given the taint flag by hand.
  if (zt::real_class(zt_class_of(self)) == zt_cString) return self;
  zt_value s = alloc_with(zt_cString, beg(self), len(self), enc_index(self));
  if (ZT_OBJ_TAINTED(self)) ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

zt_value str_inspect_m(zt_value self) { return zt_str_inspect(self); }
zt_value str_dump_m(zt_value self) { return zt_str_dump(self); }
zt_value str_to_sym(zt_value self) { return zt_str_intern(self); }

zt_value str_to_i(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  long base = argc ? (long)zt_num2long(argv[0]) : 10;
  // Accepts 0 and 2 to 36; 36 is the limit because ten digits and 26 letters are all there is to
  // write digits with.
  if (base < 0 || base == 1 || base > 36) zt_raise(zt_eArgError, "invalid radix %ld", base);
  return zt_str_to_inum(self, (int)base, 0);
}

zt_value str_to_f(zt_value self) { return zt_float_new(zt_str_to_dbl(self, 0)); }

zt_value str_hex(zt_value self) { return zt_str_to_inum(self, 16, 0); }

zt_value str_oct(zt_value self) {
  // base from the prefix: 0x, 0b, 0o, 0d or plain octal
  std::string s = zt::to_std_string(self);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) i++;
  std::string sign;
  // The sign stands before the prefix, so it is set aside and put back once the prefix is gone.
  // "-0x1F" becomes "-1F" in base 16, which is -31.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) sign = s[i++];
  int base = 8;
  if (i + 1 < s.size() && s[i] == '0') {
    // Setting bit 0x20 folds upper-case letters to lower case, so 0X is accepted like 0x.
    char c = (char)(s[i + 1] | 0x20);
    if (c == 'x') base = 16, i += 2;
    else if (c == 'b') base = 2, i += 2;
    else if (c == 'o') base = 8, i += 2;
    else if (c == 'd') base = 10, i += 2;
  }
  std::string rest = sign + s.substr(i);
  // After a prefix that changed the base a digit has to follow directly: "0x" and "0x_1" both give
  // 0. The test runs before parsing because, with the prefix cut off, the parser could no longer
  // tell.
  if (base != 8 && (rest.size() == sign.size() || rest[sign.size()] == '_')) return ZT_INT2FIX(0);
  zt_value t = zt::str_new(rest, ENCIDX_USASCII);
  return zt_str_to_inum(t, base, 0);
}

// ------------------------------------------------------------- case mapping

enum class CaseOp { Up, Down, Swap, Capitalize };

// Case in ASCII differs by 32. Values outside the tested range come back unchanged, so both
// helpers accept any code.
inline int up(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline int down(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// ASCII letters change; every other character is copied as it is.
std::string case_map(zt_value s, CaseOp op) {
  const zt_encoding_def *e = encof(s);
  const char *p = beg(s), *pe = end(s);
  std::string out;
  out.reserve((size_t)(pe - p));
  // Cleared after the first character of whatever kind, so capitalizing "1ABC" gives "1abc": the
  // digit has used up the one chance for an upper-case letter.
  bool first = true;
  auto map = [&](int c) {
    switch (op) {
      case CaseOp::Up: return up(c);
      case CaseOp::Down: return down(c);
      case CaseOp::Swap: return c >= 'a' && c <= 'z' ? up(c) : down(c);
      case CaseOp::Capitalize: return first ? up(c) : down(c);
    }
    return c;
  };
  // In single-byte encodings and in UTF-8 a byte below 0x80 is a whole character, so bytes can be
  // mapped one by one. Elsewhere such a byte may belong to a longer character, and the slower path
  // below decodes first.
  bool bytewise = ascii_compat(e) && (enc::single_byte(e) || e == &enc::utf8_def);
  while (p < pe) {
    if (bytewise) {
      unsigned char c = (unsigned char)*p++;
      out += (char)(c < 0x80 ? map(c) : c);
      first = false;
      continue;
    }
    int n = mbclen(p, pe, e);
    int vl = enc::valid_len(p, pe, e);
    // An invalid sequence gets the code 0x80, just outside ASCII, and is thus copied unchanged
    // instead of being mapped.
    zt_codepoint c = vl ? enc::code_at(p, pe, e) : 0x80;
    if (vl && c < 0x80 && map((int)c) != (int)c) {
      zt_uchar buf[8];
      // The mapped letter is written by the encoding itself, because an ASCII letter can take more
      // than one byte, such as two in UTF-16.
      int w = e->code_to_mbc((zt_codepoint)map((int)c), buf, e);
      out.append((const char *)buf, (size_t)w);
    } else {
      out.append(p, (size_t)n);
    }
    p += n;
    first = false;
  }
  return out;
}

zt_value case_new(zt_value self, CaseOp op) { return new_str(self, case_map(self, op)); }
zt_value case_bang(zt_value self, CaseOp op) {
  // The modify check comes before the work, so it applies even when the text turns out unchanged
  // and the answer is nil. The other methods with a bang follow the same order.
  modify_keep_cr(self);
  std::string r = case_map(self, op);
  if (r.size() == (size_t)len(self) && memcmp(r.data(), beg(self), r.size()) == 0) return ZT_VALUE_NIL;
  replace_content(self, r);
  return self;
}

zt_value str_upcase(zt_value s) { return case_new(s, CaseOp::Up); }
zt_value str_downcase(zt_value s) { return case_new(s, CaseOp::Down); }
zt_value str_swapcase(zt_value s) { return case_new(s, CaseOp::Swap); }
zt_value str_capitalize(zt_value s) { return case_new(s, CaseOp::Capitalize); }
zt_value str_upcase_bang(zt_value s) { return case_bang(s, CaseOp::Up); }
zt_value str_downcase_bang(zt_value s) { return case_bang(s, CaseOp::Down); }
zt_value str_swapcase_bang(zt_value s) { return case_bang(s, CaseOp::Swap); }
zt_value str_capitalize_bang(zt_value s) { return case_bang(s, CaseOp::Capitalize); }

zt_value str_casecmp(zt_value self, zt_value other) {
  zt_value o = to_string(other);
  if (!zt_enc_compatible(self, o)) return ZT_VALUE_NIL;
  std::string a = case_map(self, CaseOp::Down), b = case_map(o, CaseOp::Down);
  // std::string compares bytes as unsigned values, so non-ASCII bytes sort after ASCII ones.
  // Folding to lower case also fixes the place of the characters between Z and a: "_" (0x5F) sorts
  // before "A", which is compared as 0x61.
  int r = a.compare(b);
  return ZT_INT2FIX(r < 0 ? -1 : r > 0 ? 1 : 0);
}

// ------------------------------------------------------------- strip, chomp, chop

inline bool space_code(zt_codepoint c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte offsets [l, r) of the text without leading / trailing white space.
void strip_bounds(zt_value s, bool left, bool right, long &l, long &r) {
  const zt_encoding_def *e = encof(s);
  const char *b = beg(s), *pe = end(s);
  l = 0;
  r = len(s);
  if (left) {
    const char *p = b;
    while (p < pe) {
      int n = enc::valid_len(p, pe, e);
      if (!n || !space_code(enc::code_at(p, pe, e))) break;
      p += n;
    }
    l = (long)(p - b);
  }
  if (right) {
    const char *t = pe;
    if (single_byte_optimizable(s) || ascii_compat(e)) {
      // The bound is b + l and not b, so text made of spaces alone ends with l == r, an empty
      // range, instead of r falling below l.
      while (t > b + l && (t[-1] == '\0' || space_code((unsigned char)t[-1]))) {
        // in a multibyte encoding a trailing byte < 0x80 might be a trail byte
        if (!enc::single_byte(e) && e != &enc::utf8_def) {
          const char *h = (const char *)e->left_adjust_char_head(
              (const zt_uchar *)b, (const zt_uchar *)(t - 1), (const zt_uchar *)pe, e);
          // The byte looks like a space or NUL but belongs to a longer character, so the text ends
          // here.
          if (h != t - 1) break;
        }
        t--;
      }
    } else {
      while (t > b + l) {
        // Here a space can be several bytes wide, so the walk goes back by whole characters. It
        // stops at a sequence that does not decode, as that cannot be shown to be space.
        const char *h = (const char *)e->left_adjust_char_head(
            (const zt_uchar *)b, (const zt_uchar *)(t - 1), (const zt_uchar *)pe, e);
        int n = enc::valid_len(h, pe, e);
        if (!n) break;
        zt_codepoint c = enc::code_at(h, pe, e);
        if (c && !space_code(c)) break;
        t = h;
      }
    }
    r = (long)(t - b);
  }
}

zt_value strip_new(zt_value self, bool l, bool r) {
  long a, b;
  strip_bounds(self, l, r, a, b);
  return new_like(self, beg(self) + a, b - a);
}
zt_value strip_bang(zt_value self, bool l, bool r) {
  modify_keep_cr(self);
  long a, b;
  strip_bounds(self, l, r, a, b);
  if (a == 0 && b == len(self)) return ZT_VALUE_NIL;
  // The source lies inside self's own buffer; replace_content copies such bytes out before it
  // touches the string.
  replace_content(self, beg(self) + a, b - a);
  return self;
}
zt_value str_strip(zt_value s) { return strip_new(s, true, true); }
zt_value str_lstrip(zt_value s) { return strip_new(s, true, false); }
zt_value str_rstrip(zt_value s) { return strip_new(s, false, true); }
zt_value str_strip_bang(zt_value s) { return strip_bang(s, true, true); }
zt_value str_lstrip_bang(zt_value s) { return strip_bang(s, true, false); }
zt_value str_rstrip_bang(zt_value s) { return strip_bang(s, false, true); }

// Length after chomping, or -1 when nothing is removed.
long chomp_len(zt_value self, int argc, const zt_value *argv) {
  const char *b = beg(self);
  long n = len(self);
  if (n == 0) return -1;
  zt_value rs;
  bool smart;
  if (argc == 0) {
    rs = zt_rs;
    if (ZT_NIL_P(rs)) return -1;
    // A separator of exactly "\n" stands for any one line ending. The configured separator is
    // tested for being a String first, while an explicit argument has been converted by then.
    smart = is_string(rs) && len(rs) == 1 && beg(rs)[0] == '\n';
  } else {
    rs = argv[0];
    if (ZT_NIL_P(rs)) return -1;
    rs = to_string(rs);
    smart = len(rs) == 1 && beg(rs)[0] == '\n';
  }
  if (smart) {
    // Removes one ending: "\r\n", "\n" or a lone "\r". "a\r\n" and "a\r" both come down to length
    // 1, but "a\n\n" loses just its last byte and keeps length 2.
    if (b[n - 1] == '\n') {
      if (n >= 2 && b[n - 2] == '\r') return n - 2;
      return n - 1;
    }
    if (b[n - 1] == '\r') return n - 1;
    return -1;
  }
  long rl = len(rs);
  // An empty separator removes the whole run of line ends, each "\n" with the "\r" before it.
  // "a\r\n\n" goes from 4 to 3, then to 2 and 1. A "\r" with no "\n" after it stays.
  if (rl == 0) {
    long m = n;
    while (m > 0 && b[m - 1] == '\n') {
      m--;
      if (m > 0 && b[m - 1] == '\r') m--;
    }
    return m == n ? -1 : m;
  }
  if (rl > n) return -1;
  if (memcmp(b + n - rl, beg(rs), (size_t)rl) != 0) return -1;
  const zt_encoding_def *e = encof(self);
  const char *p = b + n - rl;
  // The matching bytes must begin a character, or the cut would leave half of one behind.
  if ((const char *)e->left_adjust_char_head((const zt_uchar *)b, (const zt_uchar *)p,
                                             (const zt_uchar *)(b + n), e) != p)
    return -1;
  return n - rl;
}

zt_value str_chomp(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  long n = chomp_len(self, argc, argv);
  // -1 means nothing to remove, and the copy then takes the full length.
  return new_like(self, beg(self), n < 0 ? len(self) : n);
}
zt_value str_chomp_bang(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  modify_keep_cr(self);
  long n = chomp_len(self, argc, argv);
  if (n < 0) return ZT_VALUE_NIL;
  // The first check left the code range alone for the case that nothing is removed. Now the
  // content does change, so the full modify has to run before the length is set.
  modify(self);
  set_length(self, n);
  return self;
}

long chop_len(zt_value self) {
  long n = len(self);
  if (n == 0) return -1;
  const char *b = beg(self), *pe = end(self);
  const zt_encoding_def *e = encof(self);
  const char *h = (const char *)e->left_adjust_char_head((const zt_uchar *)b, (const zt_uchar *)(pe - 1),
                                                         (const zt_uchar *)pe, e);
  // The offset of the last character's head is the length without it. A final "\r\n" counts as
  // one: for "a\r\n" the head is at 2 and m drops to 1.
  long m = (long)(h - b);
  if (m > 0 && b[m] == '\n' && b[m - 1] == '\r') m--;
  return m;
}
zt_value str_chop(zt_value self) {
  long n = chop_len(self);
  // Chopping an empty string gives an empty string, so -1 becomes 0 here, while the bang form
  // turns it into nil.
  return new_like(self, beg(self), n < 0 ? 0 : n);
}
zt_value str_chop_bang(zt_value self) {
  modify_keep_cr(self);
  long n = chop_len(self);
  if (n < 0) return ZT_VALUE_NIL;
  modify(self);
  set_length(self, n);
  return self;
}

zt_value str_chr(zt_value self) {
  // There is no first character to measure in an empty string, so it is answered before mbclen
  // would read one.
  if (len(self) == 0) return new_like(self, nullptr, 0);
  return new_like(self, beg(self), mbclen(beg(self), end(self), encof(self)));
}

zt_value str_clear(zt_value self) {
  modify(self);
  replace_content(self, "", 0);
  return self;
}

// ------------------------------------------------------------- iteration

zt_value enum_for(zt_value self, const char *meth, int argc, const zt_value *argv) {
  return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern(meth)), argc, argv);
}

zt_value str_chars(zt_value self) {
  zt_value ary = zt_ary_new();
  const zt_encoding_def *e = encof(self);
  long off = 0;
  while (off < len(self)) {
    const char *p = beg(self) + off;
    int n = mbclen(p, end(self), e);
    zt_ary_push(ary, new_like(self, p, n));
    off += n;
  }
  return ary;
}

zt_value str_each_char(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_char", 0, nullptr);
  const zt_encoding_def *e = encof(self);
  long off = 0;
  // The block can change the string while the loop runs. The position is therefore a byte offset,
  // and the length and buffer address are read again for each character.
  while (off < len(self)) {
    const char *p = beg(self) + off;
    int n = mbclen(p, end(self), e);
    zt_yield(new_like(self, p, n));
    off += n;
  }
  return self;
}

zt_value str_bytes(zt_value self) {
  zt_value ary = zt_ary_new2(len(self));
  // The cast to unsigned char keeps bytes from 0x80 up in the range 128 to 255; a plain char could
  // turn them negative.
  for (long i = 0; i < len(self); i++) zt_ary_push(ary, ZT_INT2FIX((unsigned char)beg(self)[i]));
  return ary;
}

zt_value str_each_byte(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_byte", 0, nullptr);
  for (long i = 0; i < len(self); i++) zt_yield(ZT_INT2FIX((unsigned char)beg(self)[i]));
  return self;
}

zt_value str_codepoints(zt_value self) {
  zt_value ary = zt_ary_new();
  const zt_encoding_def *e = encof(self);
  long off = 0;
  while (off < len(self)) {
    int n = 0;
    zt_codepoint c = zt_enc_codepoint_len(beg(self) + off, end(self), &n,
                                          const_cast<zt_encoding_def *>(e));
    zt_ary_push(ary, ZT_LONG2NUM((long)c));
    off += n;
  }
  return ary;
}

zt_value str_each_codepoint(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_codepoint", 0, nullptr);
  // The codes are all decoded into an array before the first yield, so changes the block makes to
  // the string have no effect on the values it is given.
  zt_value ary = str_codepoints(self);
  for (long i = 0; i < zt_array_length(ary); i++) zt_yield(zt_array_ptr(ary)[i]);
  return self;
}

// Splits into lines after each separator (kept); "" is paragraph mode, nil the whole text.
template <typename F>
void each_line_impl(zt_value self, int argc, const zt_value *argv, F f) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  zt_value rs = argc ? argv[0] : zt_rs;
  // Empty text has no lines, so f is not called, not even with nil as the separator.
  if (len(self) == 0) return;
  if (ZT_NIL_P(rs)) {
    f(new_like(self, beg(self), len(self)));
    return;
  }
  rs = to_string(rs);
  zt_value keep = rs;
  bool para = len(rs) == 0;
  // The separator's bytes are copied, so a block that changes the separator string does not alter
  // the splitting that is under way.
  std::string sep = para ? std::string("\n\n") : zt::to_std_string(rs);
  const zt_encoding_def *e = encof(self);
  long off = 0;
  while (off < len(self)) {
    // f may run script code that changes the string, so the pointers are taken afresh from the
    // byte offset in each round.
    const char *b = beg(self), *pe = end(self);
    const char *p = b + off;
    const char *hit = find_on_boundary(b, p, pe, sep.data(), sep.size(), e);
    long stop;
    if (!hit) {
      stop = len(self);
    } else {
      // The separator stays at the end of its line. In paragraph mode further newlines are added
      // to it: "a\n\n\nb" gives "a\n\n\n" and "b", so no paragraph begins with a blank line.
      stop = (long)(hit - b) + (long)sep.size();
      if (para)
        while (stop < len(self) && b[stop] == '\n') stop++;
    }
    zt_value line = new_like(self, p, stop - off);
    off = stop;
    f(line);
  }
  (void)keep;
}

zt_value str_each_line(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_line", argc, argv);
  each_line_impl(self, argc, argv, [](zt_value line) { zt_yield(line); });
  return self;
}

zt_value str_lines(int argc, const zt_value *argv, zt_value self) {
  // With a block this behaves as each_line and returns the string; without one it collects the
  // same lines in an array.
  if (zt_block_given_p()) return str_each_line(argc, argv, self);
  zt_value ary = zt_ary_new();
  each_line_impl(self, argc, argv, [&](zt_value line) { zt_ary_push(ary, line); });
  return ary;
}

// ------------------------------------------------------------- split

// Splits on a pattern; answers the byte offset where the rest begins. An empty match
// splits between characters.
long split_regexp(zt_value self, zt_value re, long lim, bool limited, zt_value ary) {
  // Matching runs on a frozen string made from self, and p, pe and the pieces refer to that one.
  // The offset returned is applied to self by str_split_m.
  zt_value src = zt_str_new_frozen(self);
  SubjectHold hold(src);
  MatchWarningOnce warn_once;
  const zt_encoding_def *enc = encof(src);
  const char *p = beg(src), *pe = end(src);
  long slen = len(src);
  long start = 0, fbeg = 0, i = 1;
  bool last_null = false;
  zt_value m = ZT_VALUE_NIL;
  for (;;) {
    long mb = reg_search(re, src, start, false, &m);
    if (mb < 0) break;
    long me = zt_reg_match_end(m, 0);
    // An empty match where the search began splits between characters in two steps. The first time
    // start moves on one character; the second time the character at fbeg is added. For "ab" that
    // adds "a" with fbeg 1, then "b" with fbeg 2.
    if (start == mb && mb == me) {
      // An empty subject adds one empty field and stops; str_split_m drops it again when no limit
      // was given.
      if (slen == 0) {
        zt_ary_push(ary, new_like(src, nullptr, 0));
        break;
      } else if (last_null) {
        zt_ary_push(ary, new_like(src, p + fbeg, mbclen(p + fbeg, pe, enc)));
        fbeg = start;
      } else {
        // At the end of the text start goes one past it, so that the next search can fail and end
        // the loop.
        start += start < slen ? mbclen(p + start, pe, enc) : 1;
        last_null = true;
        continue;
      }
    } else {
      // The field runs from fbeg up to the match, and both offsets then jump behind the match,
      // which leaves the separator out of the result.
      zt_ary_push(ary, new_like(src, p + fbeg, mb - fbeg));
      fbeg = start = me;
    }
    last_null = false;
    // Captured groups become fields of their own, so splitting "a,b" on /(,)/ gives "a", ",", "b".
    // Groups that took no part in the match are left out, and captures do not count towards the
    // limit.
    int ncap = zt_reg_match_count(m) - 1;
    for (int k = 1; k <= ncap; k++) {
      long b = zt_reg_match_begin(m, k);
      if (b < 0) continue;
      zt_ary_push(ary, new_like(src, p + b, zt_reg_match_end(m, k) - b));
    }
    // i starts at 1 to count the rest as a field: with a limit of 2 it reaches 2 after the first
    // split and the loop ends.
    if (limited && lim <= ++i) break;
  }
  return fbeg;
}

// Whether white space splitting can look at bytes alone: every byte below 0x80 is a
// character of its own and no longer character holds one.
bool awk_bytewise(const zt_encoding_def *e) {
  // Comparing the length function and not the encoding record also admits encodings that share
  // UTF-8's character structure.
  return e->mbc_enc_len == enc::utf8_def.mbc_enc_len || (enc::single_byte(e) && ascii_compat(e));
}

inline bool space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Splits on runs of white space in one walk over the bytes (awk_bytewise encodings), giving
// each field its code range where the walk knows it; answers the byte offset where the rest
// begins.
long split_awk_bytes(zt_value self, long lim, bool limited, zt_value ary) {
  const zt_encoding_def *e = enc::of_str(self);
  const bool utf8 = e->mbc_enc_len == enc::utf8_def.mbc_enc_len;
  const int scr = enc::coderange_known(self);
  const int idx = enc_index(self);
  const bool tainted = ZT_OBJ_TAINTED(self);
  const zt_value klass = zt::real_class(zt_class_of(self));
  const long n = len(self);
  // n means nothing is left over, which is the answer for empty text and for text that ends in
  // white space.
  long off = 0, i = 1, rest = n;
  // Gathered over all fields so that a full walk can settle the range of the whole string. The
  // skipped white space is ASCII and cannot affect either flag.
  bool any_high = false, any_broken = false;
  while (off < n) {
    const unsigned char *b = (const unsigned char *)beg(self);
    while (off < n && space_byte(b[off])) off++;
    if (off == n) break;
    // Stops at the first byte of the next field. For " a b c" with limit 2, "a" is added, i
    // becomes 2 and offset 3 is returned, so the rest is "b c".
    if (limited && lim <= i) return off;  // the rest is not walked
    long f = off;
    bool high = false, broken = false;
    while (off < n && !space_byte(b[off])) {
      if (b[off] < 0x80) {
        off++;
        continue;
      }
      high = true;
      // Sequences are checked only where validity is still open. In a string known to be valid, or
      // in a single-byte encoding, stepping over high bytes one at a time is enough, since none of
      // them is white space.
      if (utf8 && scr != enc::CR_VALID) {
        int k = enc::valid_len((const char *)b + off, (const char *)b + n, e);
        if (k) {
          off += k;
        } else {
          broken = true;
          off++;
        }
      } else {
        off++;
      }
    }
    any_high |= high;
    any_broken |= broken;
    if (off == n) {
      // A field that touches the end is not added here; str_split_m adds everything from the
      // returned offset as the last field.
      rest = f;  // the last field is the rest
      break;
    }
    // Without high bytes a field is plain ASCII. High bytes in a single-byte encoding were not
    // checked, so that range stays unknown and is not stored. In UTF-8 the field is valid unless
    // the walk found a bad sequence in it.
    int cr = !high                       ? enc::CR_7BIT
             : !utf8                     ? enc::CR_UNKNOWN
             : scr == enc::CR_VALID      ? enc::CR_VALID
             : broken                    ? enc::CR_BROKEN
                                         : enc::CR_VALID;
    zt_value piece = alloc_with(klass, beg(self) + f, off - f, idx);
    if (cr != enc::CR_UNKNOWN) enc::set_coderange(piece, cr);
    if (tainted) ZT_HEADER(piece)->flags |= ZT_FLAG_TAINTED;
    zt_ary_push(ary, piece);
    if (limited) ++i;
  }
  // the whole text was walked: remember its code range
  if (scr == enc::CR_UNKNOWN && (utf8 || !any_high))
    enc::set_coderange(self, !any_high ? enc::CR_7BIT : any_broken ? enc::CR_BROKEN : enc::CR_VALID);
  return rest;
}

zt_value str_split_m(int argc, const zt_value *argv, zt_value self) {
  if (argc > 2) zt_error_arity(argc, 0, 2);
  zt_value spat = argc > 0 ? argv[0] : ZT_VALUE_NIL;
  long lim = 0;
  bool limited = false;
  long i = 1;
  if (argc == 2) {
    // A positive limit caps the number of fields, zero drops empty fields at the end, and a
    // negative one sets no cap but keeps them.
    lim = (long)zt_num2long(argv[1]);
    if (lim > 0) {
      limited = true;
      if (lim == 1) {
        if (len(self) == 0) return zt_ary_new();
        // With a limit of 1 nothing is split, and the array holds the string object itself, not a
        // copy.
        return zt_ary_new_from_values(1, &self);
      }
    }
  }
  // A missing or nil pattern falls back to the configured field separator; if that is nil as well,
  // the mode stays AWK.
  if (ZT_NIL_P(spat)) spat = zt_fs;
  enum { AWK, STRING, CHARS, REGEXP } mode = AWK;
  if (!ZT_NIL_P(spat)) {
    if (is_regexp(spat)) {
      mode = REGEXP;
    } else {
      spat = to_string(spat);
      zt_enc_check(self, spat);
      // Two patterns are special: an empty one splits into characters, and a single space means
      // runs of white space with leading space ignored. A longer run of spaces is ordinary text.
      if (len(spat) == 0)
        mode = CHARS;
      else if (len(spat) == 1 && beg(spat)[0] == ' ')
        mode = AWK;
      else
        mode = STRING;
    }
  }
  zt_value ary = zt_ary_new();
  const zt_encoding_def *e = encof(self);
  long begb = 0;  // byte offset where the rest starts
  if (mode == AWK && awk_bytewise(e)) {
    begb = split_awk_bytes(self, lim, limited, ary);
  } else if (mode == AWK) {
    const char *b = beg(self), *p = b, *pe = end(self);
    // skip is true while between fields. fbeg then follows the white space, so trailing space
    // leaves it at the end of the text with no rest; fend marks the end of the field being read.
    bool skip = true;
    long fbeg = 0, fend = 0;
    while (p < pe) {
      int n = mbclen(p, pe, e);
      int vl = enc::valid_len(p, pe, e);
      bool sp = vl && space_code(enc::code_at(p, pe, e));
      p += n;
      if (skip) {
        if (sp) {
          fbeg = (long)(p - b);
        } else {
          fend = (long)(p - b);
          skip = false;
          // The limit is tested once the next field has begun, so fbeg already points at its first
          // character and the rest has no leading space.
          if (limited && lim <= i) break;
        }
      } else if (sp) {
        zt_ary_push(ary, new_like(self, b + fbeg, fend - fbeg));
        b = beg(self);
        skip = true;
        fbeg = (long)(p - b);
        if (limited) ++i;
      } else {
        fend = (long)(p - b);
      }
    }
    begb = fbeg;
  } else if (mode == STRING) {
    const char *b = beg(self), *p = b, *pe = end(self);
    long sl = len(spat);
    while (p < pe) {
      const char *hit = find_on_boundary(b, p, pe, beg(spat), (size_t)sl, e);
      if (!hit) break;
      // Separators side by side give an empty field between them: "a,,b" on "," becomes "a", "",
      // "b". The text behind the last separator is left to the code after the mode branches.
      zt_ary_push(ary, new_like(self, p, (long)(hit - p)));
      p = hit + sl;
      if (limited && lim <= ++i) break;
    }
    begb = (long)(p - b);
  } else if (mode == CHARS) {
    const char *b = beg(self), *p = b, *pe = end(self);
    while (p < pe) {
      // Tested before a character is taken, so "abc" with limit 2 adds "a" and leaves "bc" as the
      // rest.
      if (limited && lim <= i) break;
      int n = mbclen(p, pe, e);
      zt_ary_push(ary, new_like(self, p, n));
      p += n;
      i++;
    }
    begb = (long)(p - b);
  } else {
    begb = split_regexp(self, spat, lim, limited, ary);
    // Keeps the length of the rest from going negative.
    if (begb > len(self)) begb = len(self);
  }
  // The rest is added if text remains, and also when empty if any non-zero limit was given. "a,b,"
  // with -1 ends in an empty field; with 0 it gives just "a" and "b".
  if (len(self) > 0 && (limited || len(self) > begb || lim < 0)) {
    zt_value rest = new_like(self, beg(self) + begb, len(self) - begb);
    // Part of a string that is ASCII throughout is ASCII too, so its code range can be set without
    // a scan.
    if (enc::coderange_known(self) == enc::CR_7BIT) enc::set_coderange(rest, enc::CR_7BIT);
    zt_ary_push(ary, rest);
  }
  // Empty fields are dropped from the end only, up to the first one with text: "a,b,," becomes
  // "a", "b", while empty fields further forward stay.
  if (!limited && lim == 0) {
    while (zt_array_length(ary) > 0) {
      zt_value last = zt_array_ptr(ary)[zt_array_length(ary) - 1];
      if (len(last) != 0) break;
      zt_ary_pop(ary);
    }
  }
  return ary;
}

// ------------------------------------------------------------- justification

zt_value justify(int argc, const zt_value *argv, zt_value self, char how) {
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  long width = (long)zt_num2long(argv[0]);
  zt_value pad = argc == 2 ? to_string(argv[1]) : ZT_VALUE_NIL;
  std::string padbytes = ZT_NIL_P(pad) ? std::string(" ") : zt::to_std_string(pad);
  if (!ZT_NIL_P(pad)) zt_enc_check(self, pad);
  // Empty padding could not fill any width, and padchars would be 0, so the loop in padding would
  // run for ever.
  if (padbytes.empty()) zt_raise(zt_eArgError, "zero width padding");
  const zt_encoding_def *e = ZT_NIL_P(pad) ? encof(self) : encof(pad);
  long padchars = ZT_NIL_P(pad) ? 1 : char_count(pad);
  long slen = char_count(self);
  // Text that is already wide enough is not cut; the caller still gets a new string.
  if (width <= slen) return zt_str_dup(self);
  long total = width - slen;
  long left = 0, right = 0;
  if (how == 'l') right = total;
  else if (how == 'r') left = total;
  else {
    // When centring, an odd character goes to the right: "ab" in width 5 has 3 to fill, 1 on the
    // left and 2 on the right.
    left = total / 2;
    right = (total + 1) / 2;
  }
  if (total > (1L << 30)) zt_raise(zt_eArgError, "argument too big");
  auto padding = [&](long n) {
    std::string out;
    const char *pp = padbytes.data(), *pe = pp + padbytes.size();
    while (n >= padchars) {
      out += padbytes;
      n -= padchars;
    }
    // The last repeat is cut at a character boundary and not at a byte: 5 characters of "xyz" give
    // "xyzxy".
    if (n > 0) out.append(pp, (size_t)(nth_char(pp, pe, n, e) - pp));
    return out;
  };
  std::string out = padding(left);
  out.append(beg(self), (size_t)len(self));
  out += padding(right);
  zt_value r = new_str(self, out);
  if (!ZT_NIL_P(pad) && ZT_OBJ_TAINTED(pad)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}
zt_value str_center(int argc, const zt_value *argv, zt_value self) { return justify(argc, argv, self, 'c'); }
zt_value str_ljust(int argc, const zt_value *argv, zt_value self) { return justify(argc, argv, self, 'l'); }
zt_value str_rjust(int argc, const zt_value *argv, zt_value self) { return justify(argc, argv, self, 'r'); }

// ------------------------------------------------------------- reverse, succ, upto

std::string reversed(zt_value self) {
  const zt_encoding_def *e = encof(self);
  const char *b = beg(self), *pe = end(self);
  std::string out((size_t)(pe - b), '\0');
  if (single_byte_optimizable(self)) {
    std::reverse_copy(b, pe, out.begin());
    return out;
  }
  // w is the write position, moving from the end to the front, while each character keeps its own
  // byte order. The lengths from mbclen have to add up to the size of out, or w would wrap below
  // zero.
  size_t w = out.size();
  const char *p = b;
  while (p < pe) {
    int n = mbclen(p, pe, e);
    w -= (size_t)n;
    memcpy(&out[w], p, (size_t)n);
    p += n;
  }
  return out;
}
zt_value str_reverse(zt_value self) { return new_str(self, reversed(self)); }
zt_value str_reverse_bang(zt_value self) {
  modify_keep_cr(self);
  // One byte or none reads the same in both directions, so no rewrite is made. Unlike most methods
  // with a bang, this one answers self and not nil when nothing changes.
  if (len(self) > 1) replace_content(self, reversed(self));
  return self;
}

bool is_alnum_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string succ_bytes(zt_value self) {
  std::string s = zt::to_std_string(self);
  if (s.empty()) return s;
  const zt_encoding_def *e = encof(self);
  // character starts, so only whole ASCII characters count as letters and digits
  std::vector<size_t> starts;
  {
    const char *b = s.data(), *p = b, *pe = b + s.size();
    while (p < pe) {
      starts.push_back((size_t)(p - b));
      p += mbclen(p, pe, e);
    }
  }
  auto char_len_at = [&](size_t k) {
    size_t next = k + 1 < starts.size() ? starts[k + 1] : s.size();
    return next - starts[k];
  };
  auto alnum_at = [&](size_t k) { return char_len_at(k) == 1 && is_alnum_byte((unsigned char)s[starts[k]]); };
  bool any_alnum = false;
  for (size_t k = 0; k < starts.size(); k++)
    if (alnum_at(k)) any_alnum = true;
  // With at least one letter or digit, only those are counted up and the rest stays: "<<koala>>"
  // becomes "<<koalb>>". The carry runs to the left: "az" gives "ba", "a9" gives "b0".
  if (any_alnum) {
    long last_alnum = -1;  // index into starts of the last wrapped alnum
    bool prev_not_alnum = false;
    long carry_pos = -1;
    char carry = 0;
    for (long k = (long)starts.size() - 1; k >= 0; k--) {
      if (!alnum_at((size_t)k)) {
        prev_not_alnum = true;
        continue;
      }
      char c = s[starts[(size_t)k]];
      // Once other characters lie between, the carry passes only to the same kind. "1.9" becomes
      // "2.0", but in "a.9" the letter stops it and the result is "a.10". The character read at
      // last_alnum has already wrapped, which leaves its kind unchanged.
      if (prev_not_alnum && last_alnum >= 0) {
        char la = s[starts[(size_t)last_alnum]];
        bool la_alpha = !(la >= '0' && la <= '9');
        bool c_digit = c >= '0' && c <= '9';
        if (la_alpha ? c_digit : !c_digit) break;  // a different kind stops the carry
      }
      prev_not_alnum = false;
      char &ref = s[starts[(size_t)k]];
      if (c == '9') {
        ref = '0';
        carry = '1';
      } else if (c == 'z') {
        ref = 'a';
        carry = 'a';
      } else if (c == 'Z') {
        ref = 'A';
        carry = 'A';
      } else {
        // A character that does not wrap takes the carry, and the number is complete.
        ref = (char)(c + 1);
        return s;
      }
      last_alnum = k;
      carry_pos = (long)starts[(size_t)k];
    }
    // Each letter or digit the carry reached has wrapped, so the text grows by one at the leftmost
    // of them: "zz" becomes "aaa" and "Zz" becomes "AAa". The break and the loop's end both come
    // after at least one wrap, so carry_pos is set.
    s.insert((size_t)carry_pos, 1, carry);
    return s;
  }
  // no letters or digits: increment the last character, carrying leftwards
  for (long k = (long)starts.size() - 1; k >= 0; k--) {
    size_t at = starts[(size_t)k], n = char_len_at((size_t)k);
    if (n == 1) {
      unsigned char c = (unsigned char)s[at];
      if (c != 0xff) {
        s[at] = (char)(c + 1);
        // Adding one may produce a byte that is no character in this encoding, so the result is
        // kept only if it is valid.
        if (enc::valid_len(&s[at], &s[at] + 1, e)) return s;
        // US-ASCII and friends: 0x7f wraps
        s[at] = '\0';
        if (k == 0) {
          s.insert(0, 1, '\x01');
          return s;
        }
        continue;
      }
      // 0xff wraps to zero and the carry moves left. At the first character a new byte 1 goes in
      // front, so the single byte "\xff" becomes "\x01\x00".
      s[at] = '\0';
      if (k == 0) {
        s.insert(0, 1, '\x01');
        return s;
      }
      continue;
    }
    zt_codepoint c = enc::code_at(&s[at], &s[at] + n, e);
    zt_uchar buf[8];
    // Looks for the next code that the encoding writes in the same number of bytes, so it can
    // overwrite the old character in place. In UTF-8, U+00FF is followed by U+0100, and both take
    // two bytes.
    for (zt_codepoint d = c + 1; d < c + 0x800; d++) {
      int w = e->code_to_mbclen(d, e);
      if (w == (int)n && e->code_to_mbc(d, buf, e) == (int)n) {
        memcpy(&s[at], buf, n);
        return s;
      }
      if (w > (int)n) break;
    }
    if (k == 0) {
      s.insert(0, 1, '\x01');
      return s;
    }
  }
  return s;
}

zt_value str_succ(zt_value self) { return new_str(self, succ_bytes(self)); }
zt_value str_succ_bang(zt_value self) {
  modify_keep_cr(self);
  replace_content(self, succ_bytes(self));
  return self;
}

// An empty string counts as not numeric, so str_upto does not read it as 0.
bool all_digits(zt_value s) {
  if (len(s) == 0) return false;
  for (long i = 0; i < len(s); i++)
    if (beg(s)[i] < '0' || beg(s)[i] > '9') return false;
  return true;
}

zt_value str_upto(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  if (!zt_block_given_p()) return enum_for(self, "upto", argc, argv);
  zt_value last = to_string(argv[0]);
  bool excl = argc == 2 && ZT_TEST(argv[1]);
  zt_encoding_def *e = zt_enc_check(self, last);
  int eidx = e->index & ZT_ENC_INDEX_MASK;
  // Two single ASCII characters are walked by byte value, so a range from "9" to "A" also passes
  // the punctuation between them. The general path would carry from "9" to "10" instead.
  if (len(self) == 1 && len(last) == 1 && !((unsigned char)beg(self)[0] & 0x80) &&
      !((unsigned char)beg(last)[0] & 0x80)) {
    unsigned char c = (unsigned char)beg(self)[0], en = (unsigned char)beg(last)[0];
    if (c > en || (excl && c == en)) return self;
    for (;;) {
      char ch = (char)c;
      zt_yield(alloc_with(zt_cString, &ch, 1, eidx));
      // The inclusive end is tested before c is raised and the exclusive end after, so "a" to "c"
      // yields a, b, c or, without the end, a and b.
      if (!excl && c == en) break;
      c++;
      if (excl && c == en) break;
    }
    return self;
  }
  if (all_digits(self) && all_digits(last)) {
    // numeric strings count as numbers, keeping the first one's width
    zt_value b = zt_str_to_inum(self, 10, 0), en = zt_str_to_inum(last, 10, 0);
    // Numbers too large for a Fixnum drop through to the successor walk below.
    if (ZT_FIXNUM_P(b) && ZT_FIXNUM_P(en)) {
      // The first string's length is the minimum number of digits: "08" up to "11" yields "08",
      // "09", "10", "11".
      int width = (int)len(self);
      for (long i = (long)ZT_FIX2LONG(b); excl ? i < (long)ZT_FIX2LONG(en) : i <= (long)ZT_FIX2LONG(en); i++) {
        char buf[64];
        int n = snprintf(buf, sizeof buf, "%.*ld", width, i);
        zt_yield(alloc_with(zt_cString, buf, n, eidx));
      }
      return self;
    }
  }
  int n = zt_str_cmp(self, last);
  if (n > 0 || (excl && n == 0)) return self;
  // Marks where an inclusive walk has gone one too far.
  zt_value after_end = str_succ(last);
  zt_value current = zt_str_dup(self);
  while (!ZT_TEST(zt_str_equal(current, after_end))) {
    zt_value next = ZT_VALUE_NIL;
    // The successor is worked out before the yield, so a block that changes the yielded string
    // does not disturb the walk. In an inclusive walk next stays nil at the last string, which
    // ends the loop after that yield.
    if (excl || !ZT_TEST(zt_str_equal(current, last))) next = str_succ(current);
    zt_yield(current);
    if (ZT_NIL_P(next)) break;
    current = next;
    if (excl && ZT_TEST(zt_str_equal(current, last))) break;
    // Successors do not get shorter, so once current is longer than last it can no longer meet it.
    // Without this test a walk that misses last would not end.
    if (len(current) > len(last) || len(current) == 0) break;
  }
  return self;
}

zt_value str_ord(zt_value self) {
  if (len(self) == 0) zt_raise(zt_eArgError, "empty string");
  int n;
  zt_codepoint c = zt_enc_codepoint_len(beg(self), end(self), &n, const_cast<zt_encoding_def *>(encof(self)));
  return ZT_LONG2NUM((long)c);
}

zt_value str_sum(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  long bits = argc ? (long)zt_num2long(argv[0]) : 16;
  const unsigned char *p = (const unsigned char *)beg(self);
  long n = len(self);
  // A uint64_t cannot be shifted by 64 or more, so such widths are summed and masked with script
  // integers.
  if (bits >= 64) {
    // wide sums go through Integer arithmetic
    static zt_ident id_plus = zt_intern("+"), id_and = zt_intern("&"), id_minus = zt_intern("-"),
                    id_lshift = zt_intern("<<");
    zt_value sum = ZT_INT2FIX(0);
    for (long i = 0; i < n; i++) sum = zt_funcall(sum, id_plus, 1, ZT_INT2FIX(p[i]));
    if (bits > 0) {
      zt_value mod = zt_funcall(ZT_INT2FIX(1), id_lshift, 1, ZT_LONG2NUM(bits));
      mod = zt_funcall(mod, id_minus, 1, ZT_INT2FIX(1));
      sum = zt_funcall(sum, id_and, 1, mod);
    }
    return sum;
  }
  uint64_t sum = 0;
  for (long i = 0; i < n; i++) sum += p[i];
  // Keeps the sum modulo 2 to the power of bits: bytes 200 and 100 with 8 bits give 300 & 255 =
  // 44. With bits at zero or below the sum is not masked.
  if (bits > 0) sum &= (((uint64_t)1) << bits) - 1;
  return ZT_ULONG2NUM(sum);
}

// ------------------------------------------------------------- character sets (tr, count, ...)

struct CharSet {
  // The order is significant, because translate pairs characters by position. Ranges may overlap,
  // and a code listed twice takes up two positions.
  std::vector<std::pair<zt_codepoint, zt_codepoint>> ranges;  // in order of appearance
  // Affects contains alone; size, position, at and last work on the codes as they are listed.
  bool negate = false;

  bool contains(zt_codepoint c) const {
    bool in = false;
    for (auto &r : ranges)
      if (c >= r.first && c <= r.second) {
        in = true;
        break;
      }
    return negate ? !in : in;
  }
  // number of codes listed (without negation)
  uint64_t size() const {
    uint64_t n = 0;
    for (auto &r : ranges) n += (uint64_t)(r.second - r.first) + 1;
    return n;
  }
  // position of c in the listed order, or -1
  int64_t position(zt_codepoint c) const {
    int64_t base = 0, found = -1;
    for (auto &r : ranges) {
      // For the set "a-ca" the letter a is at 0 and again at 3, and 3 is returned. Translating
      // with "a-ca" to "wxyz" therefore turns a into z.
      if (c >= r.first && c <= r.second) found = base + (int64_t)(c - r.first);  // last wins
      base += (int64_t)(r.second - r.first) + 1;
    }
    return found;
  }
  zt_codepoint at(uint64_t k) const {
    for (auto &r : ranges) {
      // k is reduced by each range it lies beyond: with "a-cx", position 3 passes the three codes
      // of the first range and finds x. Past the end the last code is returned.
      uint64_t n = (uint64_t)(r.second - r.first) + 1;
      if (k < n) return r.first + (zt_codepoint)k;
      k -= n;
    }
    return ranges.empty() ? 0 : ranges.back().second;
  }
  zt_codepoint last() const { return ranges.empty() ? 0 : ranges.back().second; }
};

std::vector<zt_codepoint> decode_codes(zt_value s) {
  std::vector<zt_codepoint> out;
  const zt_encoding_def *e = encof(s);
  const char *p = beg(s), *pe = end(s);
  while (p < pe) {
    int n = 0;
    zt_codepoint c = zt_enc_codepoint_len(p, pe, &n, const_cast<zt_encoding_def *>(e));
    out.push_back(c);
    p += n;
  }
  return out;
}

CharSet parse_set(zt_value s, bool allow_negate) {
  CharSet cs;
  std::vector<zt_codepoint> c = decode_codes(s);
  size_t i = 0;
  // A leading ^ negates only when something follows it; a lone ^ is an ordinary character. The
  // target set of translate does not allow negation and takes ^ literally.
  if (allow_negate && c.size() > 1 && c[0] == '^') {
    cs.negate = true;
    i = 1;
  }
  while (i < c.size()) {
    zt_codepoint a = c[i];
    // A backslash makes the next character literal, including ^ and -. A backslash at the very end
    // stands for itself.
    if (a == '\\' && i + 1 < c.size()) {
      a = c[++i];
      i++;
      // an escaped character may still start a range
    } else {
      i++;
    }
    // A hyphen makes a range only with a character on both sides, so in "a-" it is taken
    // literally. The end of a range may be escaped too, which uses three codes instead of two.
    if (i + 1 < c.size() && c[i] == '-') {
      zt_codepoint b = c[i + 1];
      size_t skip = 2;
      if (b == '\\' && i + 2 < c.size()) {
        b = c[i + 2];
        skip = 3;
      }
      if (a > b) {
        zt_raise(zt_eArgError, "invalid range \"%c-%c\" in string transliteration", (int)a, (int)b);
      }
      cs.ranges.emplace_back(a, b);
      i += skip;
    } else {
      cs.ranges.emplace_back(a, a);
    }
  }
  return cs;
}

// All sets must contain a character (count, delete, squeeze).
struct SetList {
  std::vector<CharSet> sets;
  bool contains(zt_codepoint c) const {
    // An empty list contains every character, as no set objects.
    for (auto &s : sets)
      if (!s.contains(c)) return false;
    return true;
  }
};

SetList set_list(int argc, const zt_value *argv, zt_value self) {
  SetList l;
  for (int i = 0; i < argc; i++) {
    zt_value s = to_string(argv[i]);
    // Each set is checked against self's encoding before it is parsed, because its codes are
    // compared directly with codes decoded from self.
    zt_enc_check(self, s);
    l.sets.push_back(parse_set(s, true));
  }
  return l;
}

// Strict walk over self: an invalid sequence raises an ArgumentError, where the methods that step
// with mbclen go on. f receives the code, its address and its byte length. The pointers are taken
// once, so f must not change self.
template <typename F>
void each_code(zt_value self, F f) {
  const zt_encoding_def *e = encof(self);
  const char *p = beg(self), *pe = end(self);
  while (p < pe) {
    int n = enc::valid_len(p, pe, e);
    if (!n) {
      std::string name(enc::name_of(enc_index(self)));
      zt_raise(zt_eArgError, "invalid byte sequence in %s", name.c_str());
    }
    f(enc::code_at(p, pe, e), p, n);
    p += n;
  }
}

zt_value str_count(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1) zt_raise(zt_eArgError, "wrong number of arguments (at least 1)");
  SetList l = set_list(argc, argv, self);
  long n = 0;
  each_code(self, [&](zt_codepoint c, const char *, int) {
    // Several sets narrow each other: counting "lo" and "o" in "hello world" finds only the two
    // letters o.
    if (l.contains(c)) n++;
  });
  return ZT_LONG2NUM(n);
}

std::string deleted(zt_value self, const SetList &l) {
  std::string out;
  each_code(self, [&](zt_codepoint c, const char *p, int n) {
    if (!l.contains(c)) out.append(p, (size_t)n);
  });
  return out;
}
zt_value str_delete(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1) zt_raise(zt_eArgError, "wrong number of arguments (at least 1)");
  return new_str(self, deleted(self, set_list(argc, argv, self)));
}
zt_value str_delete_bang(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1) zt_raise(zt_eArgError, "wrong number of arguments (at least 1)");
  modify_keep_cr(self);
  std::string r = deleted(self, set_list(argc, argv, self));
  // Deleting can only shorten the text, so an equal length proves that nothing was removed.
  if ((long)r.size() == len(self)) return ZT_VALUE_NIL;
  replace_content(self, r);
  return self;
}

std::string squeezed(zt_value self, int argc, const SetList &l) {
  std::string out;
  bool have = false;
  zt_codepoint prev = 0;
  each_code(self, [&](zt_codepoint c, const char *p, int n) {
    // Drops a character equal to the one before it if the sets contain it. Without arguments
    // repeats of any character are dropped; "aaabbb" squeezed with "a" gives "abbb".
    if (have && c == prev && (argc == 0 || l.contains(c))) return;
    out.append(p, (size_t)n);
    prev = c;
    have = true;
  });
  return out;
}
zt_value str_squeeze(int argc, const zt_value *argv, zt_value self) {
  return new_str(self, squeezed(self, argc, set_list(argc, argv, self)));
}
zt_value str_squeeze_bang(int argc, const zt_value *argv, zt_value self) {
  modify_keep_cr(self);
  std::string r = squeezed(self, argc, set_list(argc, argv, self));
  if ((long)r.size() == len(self)) return ZT_VALUE_NIL;
  replace_content(self, r);
  return self;
}

// tr and tr_s: returns false when nothing changed.
bool translate(zt_value self, zt_value from, zt_value to, bool squeeze, std::string &out) {
  zt_value f = to_string(from), t = to_string(to);
  zt_enc_check(self, f);
  // te is the encoding that self and the target set agree on, and replacement characters are
  // written in it.
  zt_encoding_def *te = zt_enc_check(self, t);
  CharSet fs = parse_set(f, true);
  CharSet ts = parse_set(t, false);
  // An empty target set means deletion: matched characters are left out.
  bool del = ts.ranges.empty();
  bool changed = false;
  bool have_last = false;
  zt_codepoint last_out = 0;
  uint64_t tsize = ts.size();
  each_code(self, [&](zt_codepoint c, const char *p, int n) {
    bool hit = fs.contains(c);
    if (!hit) {
      out.append(p, (size_t)n);
      // An untouched character ends the run, so equal replacements on either side of it are not
      // squeezed together.
      have_last = false;
      return;
    }
    // Set by a match alone, without comparing the replacement with the original character.
    changed = true;
    if (del) return;
    zt_codepoint r;
    if (fs.negate) {
      // A negated set has no order to pair by, so all its characters become the last one of the
      // target.
      r = ts.last();
    } else {
      int64_t k = fs.position(c);
      // Characters are paired by position, and a target that is too short is extended with its
      // last character. "hello" from "el" to "ip" gives "hippo"; from "a-y" to "*" it gives five
      // stars.
      r = (uint64_t)k < tsize ? ts.at((uint64_t)k) : ts.last();
    }
    // Squeezing compares replacements and not the originals, so "aabb" from "ab" to "x" becomes a
    // single "x".
    if (squeeze && have_last && r == last_out) return;
    zt_uchar buf[8];
    int w = te->code_to_mbc(r, buf, te);
    if (w <= 0) zt_raise(zt_eRangeError, "invalid codepoint 0x%X", r);
    out.append((const char *)buf, (size_t)w);
    have_last = true;
    last_out = r;
  });
  return changed;
}

zt_value tr_common(zt_value self, zt_value from, zt_value to, bool squeeze, bool bang) {
  std::string out;
  if (bang) modify_keep_cr(self);
  bool changed = translate(self, from, to, squeeze, out);
  zt_value t = to_string(to);
  // The replacement characters can call for another encoding than self had, so the index is taken
  // from the check against the target and set after the content is in place.
  int idx = zt_enc_check(self, t)->index & ZT_ENC_INDEX_MASK;
  if (!bang) {
    zt_value r = new_str(self, out);
    set_enc_index(r, idx);
    return r;
  }
  if (!changed) return ZT_VALUE_NIL;
  replace_content(self, out);
  set_enc_index(self, idx);
  return self;
}
zt_value str_tr(zt_value s, zt_value f, zt_value t) { return tr_common(s, f, t, false, false); }
zt_value str_tr_bang(zt_value s, zt_value f, zt_value t) { return tr_common(s, f, t, false, true); }
zt_value str_tr_s(zt_value s, zt_value f, zt_value t) { return tr_common(s, f, t, true, false); }
zt_value str_tr_s_bang(zt_value s, zt_value f, zt_value t) { return tr_common(s, f, t, true, true); }

// ------------------------------------------------------------- encodings and bytes

zt_value str_encoding(zt_value self) { return zt::enc::object_of(enc_index(self)); }

zt_value str_force_encoding(zt_value self, zt_value e) {
  int idx = zt_to_encoding_index(e);
  // The encoding argument is resolved before the frozen check, so a bad encoding is reported
  // first. The bytes stay as they are, and only their interpretation changes.
  zt_check_frozen(self);
  set_enc_index(self, idx);
  return self;
}

// Plain ASCII counts as valid too, so the test is for not broken and not for CR_VALID.
zt_value str_valid_encoding_p(zt_value self) { return ZT_BOOL(enc::coderange(self) != enc::CR_BROKEN); }
zt_value str_ascii_only_p(zt_value self) { return ZT_BOOL(enc::coderange(self) == enc::CR_7BIT); }

zt_value str_b(zt_value self) {
  zt_value r = alloc_with(zt_cString, beg(self), len(self), ENCIDX_ASCII8BIT);
  if (ZT_OBJ_TAINTED(self)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

zt_value str_getbyte(zt_value self, zt_value idx) {
  long i = (long)zt_num2long(idx);
  if (i < 0) i += len(self);
  if (i < 0 || i >= len(self)) return ZT_VALUE_NIL;
  return ZT_INT2FIX((unsigned char)beg(self)[i]);
}

zt_value str_setbyte(zt_value self, zt_value idx, zt_value val) {
  long n = len(self);
  long i = (long)zt_num2long(idx);
  // Valid indexes run from -n to n - 1. Outside them this raises, where str_getbyte answers nil.
  if (i < -n || i >= n) zt_raise(zt_eIndexError, "index %ld out of string", i);
  if (i < 0) i += n;
  int64_t b = zt_num2long(val);
  modify(self);
  // Only the low eight bits are stored: 300 is written as 44 and -1 as 255. The result is still
  // the value that was passed in.
  zt_string_ptr(self)[i] = (char)(b & 0xff);
  return val;
}

zt_value byte_substr(zt_value self, long b, long l) {
  long n = len(self);
  // A start equal to the length is allowed and gives an empty piece. With 5 bytes, start -2 and
  // length 10 become 3 and 2.
  if (l < 0 || b > n) return ZT_VALUE_NIL;
  if (b < 0) {
    b += n;
    if (b < 0) return ZT_VALUE_NIL;
  }
  if (l > n - b) l = n - b;
  return zt_str_subseq(self, b, l);
}

zt_value str_byteslice(int argc, const zt_value *argv, zt_value self) {
  if (argc == 2) return byte_substr(self, (long)zt_num2long(argv[0]), (long)zt_num2long(argv[1]));
  if (argc != 1) zt_error_arity(argc, 1, 2);
  zt_value idx = argv[0];
  if (ZT_FIXNUM_P(idx)) {
    zt_value r = byte_substr(self, (long)ZT_FIX2LONG(idx), 1);
    // As with character indexes, a single index at the end answers nil, while the form with a
    // start and length keeps the empty string.
    if (!ZT_NIL_P(r) && len(r) == 0) return ZT_VALUE_NIL;
    return r;
  }
  long b, l;
  zt_value r = zt_range_beg_len(idx, &b, &l, len(self), 0);
  if (r == ZT_VALUE_FALSE) {
    zt_value s = byte_substr(self, (long)zt_num2long(idx), 1);
    if (!ZT_NIL_P(s) && len(s) == 0) return ZT_VALUE_NIL;
    return s;
  }
  if (ZT_NIL_P(r)) return r;
  return byte_substr(self, b, l);
}

zt_value str_crypt(zt_value self, zt_value salt) {
  zt_value s = to_string(salt);
  if (len(s) < 2) zt_raise(zt_eArgError, "salt too short (need >=2 bytes)");
  std::string key = zt::to_std_string(self), sl = zt::to_std_string(s);
  // crypt_r takes C strings, which end at the first NUL, so the bytes after one would be ignored
  // without notice. Such input is refused.
  if (key.find('\0') != std::string::npos || sl.find('\0') != std::string::npos)
    zt_raise(zt_eArgError, "string contains null byte");
  struct crypt_data data;
  // crypt_r needs its work area cleared before first use. The area is local, so calls do not share
  // state as they would with crypt.
  memset(&data, 0, sizeof data);
  const char *r = crypt_r(key.c_str(), sl.c_str(), &data);
  if (!r || r[0] == '*') zt_sys_fail("crypt");
  // r may point into data, which ends with this call, so the hash is copied into a new string.
  zt_value out = zt::str_new(r, ENCIDX_ASCII8BIT);
  if (ZT_OBJ_TAINTED(self) || ZT_OBJ_TAINTED(s)) ZT_HEADER(out)->flags |= ZT_FLAG_TAINTED;
  return out;
}

zt_value str_partition(zt_value self, zt_value sep) {
  if (is_regexp(sep)) {
    zt_value pos = regexp_search(sep, self, 0, false);
    if (ZT_NIL_P(pos)) goto none;
    // regexp_search has just set $~, so the match is read back from there for its end and its
    // text. Offsets are in characters, as zt_str_substr needs.
    zt_value m = zt_backref_get();
    long b = (long)zt_num2long(pos);
    long e = (long)zt_num2long(zt_funcall(m, ids().end, 1, ZT_INT2FIX(0)));
    zt_value parts[3] = {zt_str_substr(self, 0, b), zt_funcall(m, ids().aref, 1, ZT_INT2FIX(0)),
                         zt_str_substr(self, e, char_count(self) - e)};
    return zt_ary_new_from_values(3, parts);
  }
  {
    zt_value s = to_string(sep);
    long i = str_index(self, s, 0);
    if (i < 0) goto none;
    long sl = char_count(s);
    // Splits at the first separator: "a=b=c" on "=" gives "a", "=", "b=c". Lengths are counted in
    // characters.
    zt_value parts[3] = {zt_str_substr(self, 0, i), zt_str_dup(s),
                         zt_str_substr(self, i + sl, char_count(self) - i - sl)};
    return zt_ary_new_from_values(3, parts);
  }
none:
  // Without a separator the whole text comes first, followed by two empty strings; str_rpartition
  // puts it last instead.
  zt_value parts[3] = {zt_str_dup(self), new_like(self, nullptr, 0), new_like(self, nullptr, 0)};
  return zt_ary_new_from_values(3, parts);
}

zt_value str_rpartition(zt_value self, zt_value sep) {
  zt_value s = to_string(sep);
  // Searching from the end finds the last separator, so "a=b=c" on "=" gives "a=b", "=", "c".
  long i = str_rindex(self, s, char_count(self));
  if (i < 0) {
    zt_value parts[3] = {new_like(self, nullptr, 0), new_like(self, nullptr, 0), zt_str_dup(self)};
    return zt_ary_new_from_values(3, parts);
  }
  long sl = char_count(s);
  zt_value parts[3] = {zt_str_substr(self, 0, i), zt_str_dup(s),
                       zt_str_substr(self, i + sl, char_count(self) - i - sl)};
  return zt_ary_new_from_values(3, parts);
}

zt_value str_freeze_m(zt_value self) { return zt_str_freeze(self); }

zt_value str_s_try_convert(zt_value, zt_value obj) { return zt_check_string_type(obj); }

zt_value f_sprintf(int argc, const zt_value *argv, zt_value) { return zt_f_sprintf(argc, argv); }

}  // namespace

// Binds script names to the functions above. The number is the argument count; with -1 the
// function takes argc and argv and has to check the count itself. Aliases such as succ and next
// share one function, so a change to it shows under both names.
void init_string_methods() {
  // The allocator makes an empty binary string, which initialize then fills.
  zt_define_alloc_func(zt_cString, str_alloc);
  zt::define_singleton_methods(zt_cString, {{"try_convert", fn(str_s_try_convert), 1}});
  zt::define_methods(
      zt_cString,
      {
          {"initialize", fn(str_initialize), -1},
          {"initialize_copy", fn(str_replace), 1},
          {"replace", fn(str_replace), 1},
          {"+", fn(str_plus), 1},
          {"*", fn(str_times), 1},
          {"%", fn(str_format_op), 1},
          {"<<", fn(str_concat), 1},
          {"concat", fn(str_concat), 1},
          {"==", fn(str_eq), 1},
          {"===", fn(str_eq), 1},
          {"eql?", fn(str_eql), 1},
          {"<=>", fn(str_cmp_m), 1},
          {"hash", fn(str_hash_m), 0},
          {"=~", fn(str_match_op), 1},
          {"match", fn(str_match_m), -1},
          {"[]", fn(str_aref), -1},
          {"slice", fn(str_aref), -1},
          {"[]=", fn(str_aset), -1},
          {"slice!", fn(str_slice_bang), -1},
          {"insert", fn(str_insert), 2},
          {"prepend", fn(str_prepend), 1},
          {"length", fn(str_length_m), 0},
          {"size", fn(str_length_m), 0},
          {"bytesize", fn(str_bytesize), 0},
          {"empty?", fn(str_empty_p), 0},
          {"to_s", fn(str_to_s), 0},
          {"to_str", fn(str_to_s), 0},
          {"inspect", fn(str_inspect_m), 0},
          {"dump", fn(str_dump_m), 0},
          {"to_sym", fn(str_to_sym), 0},
          {"intern", fn(str_to_sym), 0},
          {"to_i", fn(str_to_i), -1},
          {"to_f", fn(str_to_f), 0},
          {"hex", fn(str_hex), 0},
          {"oct", fn(str_oct), 0},
          {"upcase", fn(str_upcase), 0},
          {"downcase", fn(str_downcase), 0},
          {"capitalize", fn(str_capitalize), 0},
          {"swapcase", fn(str_swapcase), 0},
          {"upcase!", fn(str_upcase_bang), 0},
          {"downcase!", fn(str_downcase_bang), 0},
          {"capitalize!", fn(str_capitalize_bang), 0},
          {"swapcase!", fn(str_swapcase_bang), 0},
          {"casecmp", fn(str_casecmp), 1},
          {"strip", fn(str_strip), 0},
          {"lstrip", fn(str_lstrip), 0},
          {"rstrip", fn(str_rstrip), 0},
          {"strip!", fn(str_strip_bang), 0},
          {"lstrip!", fn(str_lstrip_bang), 0},
          {"rstrip!", fn(str_rstrip_bang), 0},
          {"chomp", fn(str_chomp), -1},
          {"chomp!", fn(str_chomp_bang), -1},
          {"chop", fn(str_chop), 0},
          {"chop!", fn(str_chop_bang), 0},
          {"chr", fn(str_chr), 0},
          {"clear", fn(str_clear), 0},
          {"start_with?", fn(str_start_with_p), -1},
          {"end_with?", fn(str_end_with_p), -1},
          {"include?", fn(str_include_p), 1},
          {"index", fn(str_index_m), -1},
          {"rindex", fn(str_rindex_m), -1},
          {"partition", fn(str_partition), 1},
          {"rpartition", fn(str_rpartition), 1},
          {"split", fn(str_split_m), -1},
          {"lines", fn(str_lines), -1},
          {"each_line", fn(str_each_line), -1},
          {"chars", fn(str_chars), 0},
          {"each_char", fn(str_each_char), 0},
          {"bytes", fn(str_bytes), 0},
          {"each_byte", fn(str_each_byte), 0},
          {"codepoints", fn(str_codepoints), 0},
          {"each_codepoint", fn(str_each_codepoint), 0},
          {"center", fn(str_center), -1},
          {"ljust", fn(str_ljust), -1},
          {"rjust", fn(str_rjust), -1},
          {"reverse", fn(str_reverse), 0},
          {"reverse!", fn(str_reverse_bang), 0},
          {"succ", fn(str_succ), 0},
          {"next", fn(str_succ), 0},
          {"succ!", fn(str_succ_bang), 0},
          {"next!", fn(str_succ_bang), 0},
          {"upto", fn(str_upto), -1},
          {"ord", fn(str_ord), 0},
          {"sum", fn(str_sum), -1},
          {"count", fn(str_count), -1},
          {"delete", fn(str_delete), -1},
          {"delete!", fn(str_delete_bang), -1},
          {"squeeze", fn(str_squeeze), -1},
          {"squeeze!", fn(str_squeeze_bang), -1},
          {"tr", fn(str_tr), 2},
          {"tr!", fn(str_tr_bang), 2},
          {"tr_s", fn(str_tr_s), 2},
          {"tr_s!", fn(str_tr_s_bang), 2},
          {"freeze", fn(str_freeze_m), 0},
          {"encoding", fn(str_encoding), 0},
          {"force_encoding", fn(str_force_encoding), 1},
          {"valid_encoding?", fn(str_valid_encoding_p), 0},
          {"ascii_only?", fn(str_ascii_only_p), 0},
          {"b", fn(str_b), 0},
          {"getbyte", fn(str_getbyte), 1},
          {"setbyte", fn(str_setbyte), 2},
          {"byteslice", fn(str_byteslice), -1},
          {"crypt", fn(str_crypt), 1},
      });
  zt::mark_leaf_methods(zt_cString, {"bytesize", "empty?"});
  zt::define_private_methods(zt_mKernel, {{"format", fn(f_sprintf), -1}, {"sprintf", fn(f_sprintf), -1}});
  // Registered on the Kernel object as well as privately for its includers, so both format(...)
  // and Kernel.format(...) work.
  zt::define_singleton_methods(zt_mKernel, {{"format", fn(f_sprintf), -1}, {"sprintf", fn(f_sprintf), -1}});
  init_string_regexp_methods();
}

}  // namespace zt::str
