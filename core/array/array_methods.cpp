// Array's script methods.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "array/array.h"
#include "encoding/enc_internal.h"

using namespace zt::coll;

namespace {

// Implements the behaviour of script arrays, from creation, joining and comparison to editing,
// iteration, set operations and combining. init_array binds the functions to method names on
// zt_cArray and fills the identifiers declared here, so it has to run before ary_dig or
// to_ary_or_each uses one. Insertions, range assignments and shift with a count go through splice,
// while uniq!, compact!, flatten! and sort_by! build a new array and hand it to ary_replace.
// Blocks and element methods can run script code that changes the array in mid-walk, so walks such
// as ary_select read length and pointer anew at each step.
zt_ident id_eq, id_eql, id_to_a, id_cmp, id_dig, id_hash, id_inspect, id_join, id_flatten;

// Gives an empty array with no reserved room; ary_initialize sets the contents afterwards.
zt_value ary_alloc(zt_value klass) { return ary_new_class(klass, 0); }

// Adapter with the callback signature that zt_get_values_at takes in ary_values_at.
zt_value elt_at(zt_value ary, long i) { return zt_ary_entry(ary, i); }

long to_len(zt_value v) { return ZT_NUM2LONG(v); }

// A negative max means no upper limit, as in check_arity(argc, 1, -1) for insert and dig.
void check_arity(int argc, int min, int max) {
  if (argc < min || (max >= 0 && argc > max)) zt_error_arity(argc, min, max);
}

// Replaces len elements at beg by the elements of rpl (an array).
void splice(zt_value ary, long beg, long len, zt_value rpl) {
  // The length before the edit; the bounds, the padding and the size of the tail are all worked
  // out from it.
  long n = ary_len(ary);
  if (len < 0) zt_raise(zt_eIndexError, "negative length (%ld)", len);
  if (beg < 0) {
    beg += n;
    // beg already has n added here, so the message subtracts it again: with n = 3 and an index of
    // -5, beg is -2 and the text reports -5 with a minimum of -3.
    if (beg < 0) zt_raise(zt_eIndexError, "index %ld too small for array; minimum: -%ld", beg - n, n);
  }
  // Testing n < len first catches a huge len before beg + len is computed. When beg lies past the
  // end, n - beg is negative, and the next line turns that into 0.
  if (n < len || n < beg + len) len = n - beg;
  if (len < 0) len = 0;
  zt_ary_modify(ary);
  // A nil replacement counts as zero elements, which makes the call a plain deletion; ary_shift_m
  // and ary_slice_bang use it that way.
  long rlen = ZT_NIL_P(rpl) ? 0 : ary_len(rpl);
  zt_value keep = rpl;
  if (rpl == ary) keep = zt_ary_dup(rpl);  // self-splice reads from a copy
  // Writing at or past the end has no tail to move. With n = 2, beg = 4 and one new element, slots
  // 2 and 3 become nil, slot 4 gets the element and the length becomes 5.
  if (beg >= n) {
    ary_reserve(ary, beg + rlen);
    std::fill(ary_ptr(ary) + n, ary_ptr(ary) + beg, ZT_VALUE_NIL);
    if (rlen) std::copy_n(ary_ptr(keep), rlen, ary_ptr(ary) + beg);
    ary_set_len(ary, beg + rlen);
    return;
  }
  // With n = 5, beg = 1, len = 2 and one replacement element, the new length is 4, and the two
  // elements from slot 3 on end up at slot 2.
  long newlen = n - len + rlen;
  ary_reserve(ary, newlen);
  // The pointer is taken after the reserve, because making room can move the buffer.
  zt_value *p = ary_ptr(ary);
  if (rlen != len) std::copy(p + beg + len, p + n, p + beg + rlen);
  if (rlen) std::copy_n(ary_ptr(keep), rlen, p + beg);
  // The length is set last, once the slots it covers have been filled.
  ary_set_len(ary, newlen);
}

// ------------------------------------------------------------ construction
zt_value ary_initialize(int argc, const zt_value *argv, zt_value self) {
  // Comes before the arity check and the conversions, so an array that may not be changed is
  // refused whatever the arguments are.
  zt_ary_modify(self);
  check_arity(argc, 0, 2);
  if (argc == 0) {
    ary_set_len(self, 0);
    return self;
  }
  // A lone argument that is not a Fixnum is first tried as an array to copy. If it does not
  // convert, it falls through and is read as a size.
  if (argc == 1 && !ZT_FIXNUM_P(argv[0])) {
    zt_value a = zt_check_array_type(argv[0]);
    if (!ZT_NIL_P(a)) {
      ary_replace_contents(self, ary_ptr(a), ary_len(a));
      return self;
    }
  }
  long n = to_len(argv[0]);
  if (n < 0) zt_raise(zt_eArgError, "negative array size");
  zt_value fillv = argc == 2 ? argv[1] : ZT_VALUE_NIL;
  // The old contents are dropped before filling, so the block form below builds up from length 0.
  ary_set_len(self, 0);
  ary_reserve(self, n);
  if (zt_block_given_p()) {
    // Each store extends the length by one, so a block that breaks out leaves the elements made so
    // far. A block also takes precedence over a fill value, which is not read on this path.
    for (long i = 0; i < n; i++) zt_ary_store(self, i, zt_yield(ZT_LONG2NUM(i)));
  } else {
    // The slots are filled while the length is still 0 and become visible through ary_set_len on
    // the next line.
    std::fill_n(ary_ptr(self), n, fillv);
    ary_set_len(self, n);
  }
  return self;
}

zt_value ary_s_create(int argc, const zt_value *argv, zt_value klass) {
  zt_value a = ary_new_class(klass, argc);
  ary_replace_contents(a, argv, argc);
  return a;
}

zt_value ary_s_try_convert(zt_value, zt_value obj) { return zt_check_array_type(obj); }

zt_value ary_replace(zt_value self, zt_value other) {
  // Runs even when other turns out to be self, so replacing an array by itself is still treated as
  // a modification.
  zt_ary_modify(self);
  other = zt::check_array(other);
  if (self == other) return self;
  ary_replace_contents(self, ary_ptr(other), ary_len(other));
  return self;
}

// ------------------------------------------------------------ conversion
zt_value ary_inspect(zt_value self) {
  if (ary_len(self) == 0) return zt::str_new("[]");
  static zt_ident tag = zt_intern("inspect");
  zt_value r = exec_recursive(tag, self, 0, ZT_VALUE_UNDEF, [&]() -> zt_value {
    std::string s = "[";
    // Length and pointer are read at every step, since inspecting an element can run script code
    // that alters the array.
    for (long i = 0; i < ary_len(self); i++) {
      if (i) s += ", ";
      s += zt::inspect(ary_ptr(self)[i]);
    }
    s += "]";
    return zt::str_new(s);
  });
  return r == ZT_VALUE_UNDEF ? zt::str_new("[...]") : r;
}

// A plain Array answers itself, so callers can receive the same object and not a copy. An instance
// of a subclass gives the result of zt_ary_dup.
zt_value ary_to_a(zt_value self) {
  if (zt_class_of(self) == zt_cArray) return self;
  return zt_ary_dup(self);
}
zt_value ary_to_ary_m(zt_value self) { return self; }

zt_value ary_to_h(zt_value self) {
  zt_value h = zt_hash_new();
  bool blk = zt_block_given_p();
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i];
    // With a block, its result takes the place of the element and must itself convert to a
    // two-element array.
    if (blk) e = zt_yield(e);
    zt_value pair = zt_check_array_type(e);
    if (ZT_NIL_P(pair))
      zt_raise(zt_eTypeError, "wrong element type %s at %ld (expected array)", zt_obj_classname(e), i);
    if (ary_len(pair) != 2)
      zt_raise(zt_eArgError, "wrong array length at %ld (expected 2, was %ld)", i, ary_len(pair));
    zt_hash_aset(h, ary_ptr(pair)[0], ary_ptr(pair)[1]);
  }
  return h;
}

void join_into(zt_value result, zt_value ary, zt_value sep, bool &first);

// Appends one element to the result, trying string, then array, then string conversion. first is
// shared by reference through all nesting levels, so separators also fall between elements of
// different levels: [1, [2, 3]] with "," gives "1,2,3".
void join_elem(zt_value result, zt_value e, zt_value sep, bool &first) {
  if (is_string(e)) {
    if (!first && !ZT_NIL_P(sep)) zt_str_buf_append(result, sep);
    // While the result is still empty it takes on the encoding of the first string, so the appends
    // start from that encoding and not from the buffer's default.
    if (first && zt_string_length(result) == 0) zt::set_enc_index(result, zt::enc_index(e));
    first = false;
    zt_str_buf_append(result, e);
    return;
  }
  zt_value sub = is_array(e) ? e : zt_check_array_type(e);
  if (!ZT_NIL_P(sub)) {
    static zt_ident tag = zt_intern("join");
    // Uses the same "join" tag as zt_ary_join, so a nested array that leads back to the outermost
    // one is caught too. The body answers nil, which keeps a finished join distinct from the
    // ZT_VALUE_UNDEF of a cycle.
    zt_value r = exec_recursive(tag, sub, 0, ZT_VALUE_UNDEF, [&]() -> zt_value {
      join_into(result, sub, sep, first);
      return ZT_VALUE_NIL;
    });
    if (r == ZT_VALUE_UNDEF) zt_raise(zt_eArgError, "recursive array join");
    return;
  }
  zt_value s = zt_check_string_type(e);
  if (ZT_NIL_P(s)) s = zt_obj_as_string(e);
  // The element is now a string, so this second call ends in the first branch, where the separator
  // and encoding rules are applied.
  join_elem(result, s, sep, first);
}

void join_into(zt_value result, zt_value ary, zt_value sep, bool &first) {
  for (long i = 0; i < ary_len(ary); i++) join_elem(result, ary_ptr(ary)[i], sep, first);
}

// Joins an array of strings in one copy when no encoding needs negotiating: every string
// (the separator included) has the first one's encoding, is empty, or is 7-bit text joining
// ASCII-compatible text. Answers 0 when the general path must run (nothing done then).
zt_value join_strings(zt_value ary, zt_value sep) {
  namespace enc = zt::enc;
  // Must not be 0, because v[0] is read without a check; zt_ary_join answers empty arrays before
  // it gets here.
  const long n = ary_len(ary);
  const zt_value *v = ary_ptr(ary);
  if (!is_string(v[0])) return 0;
  const int idx = zt::enc_index(v[0]);
  int compat = -1;  // whether the result's encoding is ASCII-compatible, looked up once
  // Starts at the narrowest code range and only widens: valid text replaces 7-bit, and broken text
  // replaces either and then stays.
  int cr = enc::CR_7BIT;
  bool tainted = false;
  long total = 0;
  // Adds s's share to the total and the code range; false when s needs negotiating.
  auto admit = [&](zt_value s, long times) {
    long l = zt_string_length(s);
    // An empty string adds no bytes, so its encoding does not matter and it is accepted at once.
    if (l == 0) return true;
    int c = enc::coderange(s);
    if (zt::enc_index(s) != idx) {
      // A string in another encoding passes only if it is pure 7-bit and both encodings are
      // ASCII-compatible, since its bytes then mean the same in the result's encoding.
      if (c != enc::CR_7BIT) return false;
      if (compat < 0) compat = enc::ascii_compat(enc::of_str(v[0]));
      if (!compat || !enc::ascii_compat(enc::of_str(s))) return false;
    }
    if (c == enc::CR_BROKEN)
      cr = c;
    else if (c == enc::CR_VALID && cr == enc::CR_7BIT)
      cr = c;
    // The same test as total + l * times > LONG_MAX, rearranged so that it cannot overflow itself.
    // times is at least 1 here, because the separator is admitted only when n > 1.
    if (l > (LONG_MAX - total) / times) zt_raise(zt_eArgError, "string sizes too big");
    total += l * times;
    tainted |= ZT_OBJ_TAINTED(s);
    return true;
  };
  // The separator occurs n - 1 times. Four 2-byte strings with a 2-byte separator give 3 * 2 + 4 *
  // 2 = 14 bytes. Answering 0 is harmless at this point, as no result string has been created.
  if (n > 1 && !ZT_NIL_P(sep) && !admit(sep, n - 1)) return 0;
  for (long i = 0; i < n; i++)
    if (!is_string(v[i]) || !admit(v[i], 1)) return 0;
  // The first pass fixed the exact size, so the copying below writes total bytes without growing
  // the buffer.
  zt_value r = zt_str_buf_new(total);
  char *out = zt_string_ptr(r);
  // A nil separator leaves sp null and sl 0, and the loop then skips the separator copy.
  const char *sp = ZT_NIL_P(sep) ? nullptr : zt_string_ptr(sep);
  const long sl = sp ? zt_string_length(sep) : 0;
  for (long i = 0; i < n; i++) {
    if (i && sl) {
      memcpy(out, sp, (size_t)sl);
      out += sl;
    }
    long l = zt_string_length(v[i]);
    memcpy(out, zt_string_ptr(v[i]), (size_t)l);
    out += l;
  }
  // The bytes were written straight into the buffer, so the string learns its length only here.
  zt_str_set_len(r, total);
  zt::set_enc_index(r, idx);
  // a join of valid pieces is valid, except in a dummy (stateful) encoding
  if (cr == enc::CR_7BIT || (cr == enc::CR_VALID && !enc::is_dummy(idx))) enc::set_coderange(r, cr);
  if (tainted) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

}  // namespace

// Tries join_strings first and falls back to the element-by-element join_into when that answers 0.
// Both run inside the recursion guard, so arrays met further down are checked against this one.
extern "C" zt_value zt_ary_join(zt_value ary, zt_value sep) {
  // An empty array gives an empty US-ASCII string and leaves the separator unchecked, even one of
  // the wrong type.
  if (ary_len(ary) == 0) return zt_usascii_str_new("", 0);
  if (!ZT_NIL_P(sep)) sep = zt::check_string(sep);
  static zt_ident tag = zt_intern("join");
  zt_value r = exec_recursive(tag, ary, 0, ZT_VALUE_UNDEF, [&]() -> zt_value {
    if (zt_value joined = join_strings(ary, sep)) return joined;
    // Four bytes per element is just a starting capacity; the appends extend the string as needed.
    zt_value result = zt_str_buf_new(ary_len(ary) * 4);
    bool first = true;
    join_into(result, ary, sep, first);
    return result;
  });
  if (r == ZT_VALUE_UNDEF) zt_raise(zt_eArgError, "recursive array join");
  return r;
}

extern "C" zt_value zt_ary_to_s(zt_value ary) { return ary_inspect(ary); }

namespace {

zt_value ary_join_m(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  // Without an argument the separator is the global zt_output_fs, which may be nil; zt_ary_join
  // then puts nothing between the elements.
  zt_value sep = argc ? argv[0] : zt_output_fs;
  return zt_ary_join(self, sep);
}

// ------------------------------------------------------------ equality and hashing
zt_value ary_equal(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (!is_array(other)) {
    static zt_ident id_to_ary = zt_intern("to_ary");
    if (!zt_respond_to(other, id_to_ary)) return ZT_VALUE_FALSE;
    // An object that is no array but offers to_ary decides for itself: the comparison is turned
    // round and its own == is asked.
    return ZT_BOOL(zt::obj_equal(other, self));
  }
  if (ary_len(self) != ary_len(other)) return ZT_VALUE_FALSE;
  static zt_ident tag = zt_intern("==");
  // Guarded on the pair of self and other. Meeting the same pair again inside itself answers true,
  // so a cyclic structure counts as equal unless some other element differs.
  return exec_recursive(tag, self, other, ZT_VALUE_TRUE, [&]() -> zt_value {
    for (long i = 0; i < ary_len(self); i++) {
      // An element's == can shorten other during the loop, so the index is checked before each
      // read and the lengths are compared once more at the end.
      if (i >= ary_len(other)) return ZT_VALUE_FALSE;
      if (!zt::obj_equal(ary_ptr(self)[i], ary_ptr(other)[i])) return ZT_VALUE_FALSE;
    }
    return ZT_BOOL(ary_len(self) == ary_len(other));
  });
}

// Stricter than ary_equal: elements are compared with eql_value, and an object that merely
// responds to to_ary is never equal.
zt_value ary_eql(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (!is_array(other) || ary_len(self) != ary_len(other)) return ZT_VALUE_FALSE;
  static zt_ident tag = zt_intern("eql?");
  return exec_recursive(tag, self, other, ZT_VALUE_TRUE, [&]() -> zt_value {
    for (long i = 0; i < ary_len(self) && i < ary_len(other); i++)
      if (!zt::eql_value(ary_ptr(self)[i], ary_ptr(other)[i])) return ZT_VALUE_FALSE;
    return ZT_BOOL(ary_len(self) == ary_len(other));
  });
}

zt_value ary_hash_m(zt_value self) {
  static zt_ident tag = zt_intern("hash");
  // An array that contains itself contributes 0 for the inner occurrence, which ends the recursion
  // and still gives the same hash on each call.
  return exec_recursive(tag, self, 0, ZT_INT2FIX(0), [&]() -> zt_value {
    uint64_t h = 0x345678ULL + (uint64_t)ary_len(self);
    for (long i = 0; i < ary_len(self); i++) {
      // h feeds into its own next value, so the order of the elements affects the result. The seed
      // also takes in the length.
      h ^= zt::hash_value(ary_ptr(self)[i]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    // The signed shift brings the 64-bit mix down to 62 significant bits before it becomes a
    // Fixnum.
    return ZT_INT2FIX((int64_t)h >> 2);
  });
}

zt_value ary_cmp_m(zt_value self, zt_value other) { return zt_ary_cmp(self, other); }

// ------------------------------------------------------------ element access
zt_value ary_aref_m(int argc, const zt_value *argv, zt_value self) {
  return zt_ary_aref(argc, argv, self);
}

// Answers the assigned value and not the array. Three arguments mean start, length and
// replacement; with two, the first is tried as a Fixnum, then as a range, then as something
// convertible to an integer.
zt_value ary_aset(int argc, const zt_value *argv, zt_value self) {
  if (argc == 3) {
    // The value is converted before start and length are, and the conversion feeds splice only;
    // the caller still gets the original argv[2] back.
    zt_value rpl = zt_ary_to_ary(argv[2]);
    splice(self, to_len(argv[0]), to_len(argv[1]), rpl);
    return argv[2];
  }
  check_arity(argc, 2, 3);
  if (ZT_FIXNUM_P(argv[0])) {
    zt_ary_store(self, ZT_FIX2LONG(argv[0]), argv[1]);
    return argv[1];
  }
  long beg, len;
  // ZT_VALUE_TRUE means that argv[0] was a range and that beg and len now describe it against the
  // current length. Other values go on to the integer conversion below.
  if (zt_range_beg_len(argv[0], &beg, &len, ary_len(self), 1) == ZT_VALUE_TRUE) {
    splice(self, beg, len, zt_ary_to_ary(argv[1]));
    return argv[1];
  }
  zt_ary_store(self, to_len(argv[0]), argv[1]);
  return argv[1];
}

zt_value ary_at_m(zt_value self, zt_value pos) { return zt_ary_entry(self, to_len(pos)); }

zt_value ary_fetch(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 1, 2);
  long idx = to_len(argv[0]);
  long n = ary_len(self);
  // With n = 3, an index of -1 becomes 2 and -4 becomes -1, which the next test rejects.
  long i = idx < 0 ? idx + n : idx;
  if (i < 0 || i >= n) {
    // The block wins over a default value and receives the index as it was passed, before any
    // conversion or adjustment.
    if (zt_block_given_p()) return zt_yield(argv[0]);
    if (argc == 2) return argv[1];
    zt_raise(zt_eIndexError, "index %ld outside of array bounds: %ld...%ld", idx, -n, n);
  }
  return ary_ptr(self)[i];
}

zt_value ary_first(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (argc == 0) return zt_ary_entry(self, 0);
  long n = to_len(argv[0]);
  if (n < 0) zt_raise(zt_eArgError, "negative array size");
  return zt_ary_subseq(self, 0, std::min(n, ary_len(self)));
}

zt_value ary_last(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  long len = ary_len(self);
  if (argc == 0) return len ? ary_ptr(self)[len - 1] : ZT_VALUE_NIL;
  long n = to_len(argv[0]);
  if (n < 0) zt_raise(zt_eArgError, "negative array size");
  // Clamped so that the start len - n cannot go negative: last(5) on three elements takes all
  // three, and last(2) starts at slot 1.
  n = std::min(n, len);
  return zt_ary_subseq(self, len - n, n);
}

zt_value ary_values_at(int argc, const zt_value *argv, zt_value self) {
  return zt_get_values_at(self, ary_len(self), argc, argv, elt_at);
}

zt_value ary_dig(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 1, -1);
  zt_value v = zt_ary_entry(self, to_len(argv[0]));
  // A nil on the way ends the search with nil, so dig is not sent to nil. Otherwise the remaining
  // keys are passed on to the element's own dig.
  if (argc == 1 || ZT_NIL_P(v)) return v;
  return zt_funcall2(v, id_dig, argc - 1, argv + 1);
}

// ------------------------------------------------------------ adding and removing
zt_value ary_push_m(int argc, const zt_value *argv, zt_value self) {
  zt_ary_modify(self);
  return zt_ary_cat(self, argv, argc);
}
zt_value ary_lshift(zt_value self, zt_value v) { return zt_ary_push(self, v); }

zt_value ary_pop_m(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  zt_ary_modify(self);
  if (argc == 0) return zt_ary_pop(self);
  long n = to_len(argv[0]);
  if (n < 0) zt_raise(zt_eArgError, "negative array size");
  // Read after to_len, because converting the count can run script code that changes the length.
  long len = ary_len(self);
  n = std::min(n, len);
  // The removed elements are collected before the array is cut, as the caller is handed them in
  // their original order.
  zt_value r = zt_ary_subseq(self, len - n, n);
  ary_set_len(self, len - n);
  return r;
}

zt_value ary_shift_m(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  zt_ary_modify(self);
  if (argc == 0) return zt_ary_shift(self);
  long n = to_len(argv[0]);
  if (n < 0) zt_raise(zt_eArgError, "negative array size");
  n = std::min(n, ary_len(self));
  zt_value r = zt_ary_subseq(self, 0, n);
  // A nil replacement deletes the first n slots and closes the gap, after r has already captured
  // them.
  splice(self, 0, n, ZT_VALUE_NIL);
  return r;
}

zt_value ary_unshift_m(int argc, const zt_value *argv, zt_value self) {
  zt_ary_modify(self);
  if (argc == 0) return self;
  zt_value ins = zt_ary_new4(argc, argv);
  splice(self, 0, 0, ins);
  return self;
}

zt_value ary_insert(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 1, -1);
  zt_ary_modify(self);
  if (argc == 1) return self;
  long pos = to_len(argv[0]);
  // A negative position means after that element. For -2 on [a, b, c], pos becomes -1, which
  // splice reads as slot 2, giving [a, b, x, c]. -1 has its own case because adding 1 would give 0
  // and insert at the front.
  if (pos == -1) {
    pos = ary_len(self);
  } else if (pos < 0) {
    pos++;
  }
  zt_value ins = zt_ary_new4(argc - 1, argv + 1);
  splice(self, pos, 0, ins);
  return self;
}

zt_value ary_concat_m(zt_value self, zt_value other) {
  return zt_ary_concat(self, zt::check_array(other));
}

zt_value ary_delete_m(zt_value self, zt_value item) {
  zt_value r = zt_ary_delete(self, item);
  // A nil answer from zt_ary_delete is taken as not found, and the block then supplies the result.
  if (ZT_NIL_P(r) && zt_block_given_p()) return zt_yield(item);
  return r;
}

zt_value ary_delete_at_m(zt_value self, zt_value pos) {
  return zt_ary_delete_at(self, to_len(pos));
}

zt_value ary_slice_bang(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 1, 2);
  zt_ary_modify(self);
  long n = ary_len(self);
  if (argc == 2) {
    long beg = to_len(argv[0]), len = to_len(argv[1]);
    if (beg < 0) beg += n;
    // Positions outside the array answer nil and leave it untouched, where splice would raise or
    // pad. beg == n is allowed and gives an empty array.
    if (beg < 0 || beg > n || len < 0) return ZT_VALUE_NIL;
    len = std::min(len, n - beg);
    zt_value r = zt_ary_subseq(self, beg, len);
    splice(self, beg, len, ZT_VALUE_NIL);
    return r;
  }
  if (!ZT_FIXNUM_P(argv[0])) {
    long beg, len;
    // Three outcomes: nil ends the call with nil, true means a range whose part is cut out, and
    // anything else falls through to treating the argument as a single index.
    zt_value ok = zt_range_beg_len(argv[0], &beg, &len, n, 0);
    if (ok == ZT_VALUE_NIL) return ZT_VALUE_NIL;
    if (ok == ZT_VALUE_TRUE) {
      len = std::min(len, n - beg);
      zt_value r = zt_ary_subseq(self, beg, len);
      splice(self, beg, len, ZT_VALUE_NIL);
      return r;
    }
  }
  return zt_ary_delete_at(self, to_len(argv[0]));
}

zt_value ary_clear_m(zt_value self) { return zt_ary_clear(self); }

zt_value ary_fill(int argc, const zt_value *argv, zt_value self) {
  bool blk = zt_block_given_p();
  zt_value item = ZT_VALUE_NIL;
  int i = 0;
  if (!blk) {
    check_arity(argc, 1, 3);
    item = argv[0];
    // Without a block the first argument is the fill value, so start and length begin one place
    // later. With a block they begin at argv[0].
    i = 1;
  } else {
    check_arity(argc, 0, 2);
  }
  zt_ary_modify(self);
  long n = ary_len(self), beg = 0, len = n;
  int rest = argc - i;
  // When the single position argument is a range, zt_range_beg_len sets beg and len inside the
  // condition, and the branch has nothing left to do.
  if (rest == 1 && !ZT_NIL_P(argv[i]) && !ZT_FIXNUM_P(argv[i]) &&
      zt_range_beg_len(argv[i], &beg, &len, n, 1) == ZT_VALUE_TRUE) {
  } else if (rest >= 1) {
    beg = ZT_NIL_P(argv[i]) ? 0 : to_len(argv[i]);
    if (beg < 0) {
      beg += n;
      // A start further back than the first element is clamped to 0 here and does not raise.
      if (beg < 0) beg = 0;
    }
    len = rest == 2 && !ZT_NIL_P(argv[i + 1]) ? to_len(argv[i + 1]) : n - beg;
  }
  if (len <= 0) return self;
  long end = beg + len;
  // Filling past the end grows the array first. The new slots are set to nil, so a block that
  // looks at the array while filling finds defined values there.
  if (end > n) {
    ary_reserve(self, end);
    std::fill(ary_ptr(self) + n, ary_ptr(self) + end, ZT_VALUE_NIL);
    ary_set_len(self, end);
  }
  for (long k = beg; k < end; k++) {
    zt_value v = blk ? zt_yield(ZT_LONG2NUM(k)) : item;
    // The block may have shortened the array, and writing to slot k would then land beyond its
    // length, so the fill stops.
    if (k >= ary_len(self)) break;
    ary_ptr(self)[k] = v;
  }
  return self;
}

// ------------------------------------------------------------ size and search
zt_value ary_length(zt_value self) { return ZT_LONG2NUM(ary_len(self)); }
zt_value ary_empty_p(zt_value self) { return ZT_BOOL(ary_len(self) == 0); }
zt_value ary_includes_m(zt_value self, zt_value item) { return zt_ary_includes(self, item); }

zt_value ary_index(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (argc == 0 && !zt_block_given_p()) return enum_for(self, "index");
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i];
    // An argument is compared with ==, and a block given as well is not called.
    if (argc ? zt::obj_equal(e, argv[0]) : rtest(zt_yield(e))) return ZT_LONG2NUM(i);
  }
  return ZT_VALUE_NIL;
}

zt_value ary_rindex(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (argc == 0 && !zt_block_given_p()) return enum_for(self, "rindex");
  for (long i = ary_len(self) - 1; i >= 0; i--) {
    if (i >= ary_len(self)) {
      // The block may have shortened the array. Setting i to the new length lets the loop's i--
      // land on the last element still there: at i = 7 with 3 elements left, the next one visited
      // is 2.
      i = ary_len(self);
      continue;
    }
    zt_value e = ary_ptr(self)[i];
    if (argc ? zt::obj_equal(e, argv[0]) : rtest(zt_yield(e))) return ZT_LONG2NUM(i);
  }
  return ZT_VALUE_NIL;
}

zt_value ary_count(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (argc == 0 && !zt_block_given_p()) return ZT_LONG2NUM(ary_len(self));
  long c = 0;
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i];
    if (argc ? zt::obj_equal(e, argv[0]) : rtest(zt_yield(e))) c++;
  }
  return ZT_LONG2NUM(c);
}

zt_value ary_assoc_m(zt_value self, zt_value key) { return zt_ary_assoc(self, key); }

zt_value ary_rassoc(zt_value self, zt_value val) {
  for (long i = 0; i < ary_len(self); i++) {
    zt_value v = zt_check_array_type(ary_ptr(self)[i]);
    // Elements that do not convert to an array, or have fewer than two entries, are skipped. The
    // answer is the converted array, which can be a different object from the element.
    if (!ZT_NIL_P(v) && ary_len(v) > 1 && zt::obj_equal(ary_ptr(v)[1], val)) return v;
  }
  return ZT_VALUE_NIL;
}

// ------------------------------------------------------------ iteration
zt_value ary_each(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each", 0, nullptr, enum_size_of_array);
  struct Walk {
    zt_value a;
    long i;
  } st{self, 0};
  // one block for every element (the length is read anew each time: the block may change it)
  zt::yield_block_each(zt::current_block(), [](void *d) -> zt_value {
    auto &s = *static_cast<Walk *>(d);
    // The index moves on before the block sees the element, and ZT_VALUE_UNDEF tells the caller
    // that there are no more.
    return s.i < ary_len(s.a) ? ary_ptr(s.a)[s.i++] : ZT_VALUE_UNDEF;
  }, &st);
  return self;
}

zt_value ary_each_index(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_index", 0, nullptr, enum_size_of_array);
  for (long i = 0; i < ary_len(self); i++) zt_yield(ZT_LONG2NUM(i));
  return self;
}

zt_value ary_reverse_each(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "reverse_each", 0, nullptr, enum_size_of_array);
  for (long i = ary_len(self) - 1; i >= 0; i--) {
    if (i >= ary_len(self)) {
      // Same adjustment as in ary_rindex: after the array shrinks, the walk resumes at its new
      // last element.
      i = ary_len(self);
      continue;
    }
    zt_yield(ary_ptr(self)[i]);
  }
  return self;
}

zt_value ary_map(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "map", 0, nullptr, enum_size_of_array);
  zt_value r = zt_ary_new2(ary_len(self));
  for (long i = 0; i < ary_len(self); i++) zt_ary_push(r, zt_yield(ary_ptr(self)[i]));
  return r;
}

zt_value ary_map_bang(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "map!", 0, nullptr, enum_size_of_array);
  zt_ary_modify(self);
  for (long i = 0; i < ary_len(self); i++) zt_ary_store(self, i, zt_yield(ary_ptr(self)[i]));
  return self;
}

zt_value ary_select(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "select", 0, nullptr, enum_size_of_array);
  zt_value r = zt_ary_new();
  for (long i = 0; i < ary_len(self); i++) {
    // Held in a local so that the element pushed is the one the block judged, even if the block
    // overwrites the slot.
    zt_value e = ary_ptr(self)[i];
    if (rtest(zt_yield(e))) zt_ary_push(r, e);
  }
  return r;
}

zt_value ary_reject(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "reject", 0, nullptr, enum_size_of_array);
  zt_value r = zt_ary_new();
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i];
    if (!rtest(zt_yield(e))) zt_ary_push(r, e);
  }
  return r;
}

// Keeps the elements for which the block's truth equals keep; answers whether any went.
bool filter_in_place(zt_value self, bool keep) {
  zt_ary_modify(self);
  // i is the next element to read and j the next slot to write, with j <= i. Slots from j up to i
  // hold leftovers until Compact closes the gap.
  long j = 0, i = 0;
  struct Compact {
    zt_value self;
    long &i, &j;
    ~Compact() {  // also when the block breaks out: keep what was not yet visited
      // the length is read again: the block may have shrunk or replaced the array
      long n = ary_len(self);
      // Nothing has been dropped, so the elements are already in place.
      if (j >= i) return;
      if (i < n) {
        zt_value *p = ary_ptr(self);
        // With 5 elements, an exit at i = 3 and j = 1, slots 3 and 4 move to 1 and 2 and the
        // length becomes 3. After a break, i is still the element the block was judging, so that
        // one stays too.
        std::copy(p + i, p + n, p + j);
        ary_set_len(self, j + (n - i));
      } else {
        // Everything was read, so the kept prefix is the result. min covers a block that cut the
        // array below j.
        ary_set_len(self, std::min(j, n));
      }
    }
  } compact{self, i, j};
  for (; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i];
    bool t = rtest(zt_yield(e));
    if (i >= ary_len(self)) break;
    if (t == keep) {
      // Repeated before each write, because the block has run since the check at the top and may
      // have changed the array's state.
      zt_ary_modify(self);
      ary_ptr(self)[j++] = e;
    }
  }
  // Worked out before Compact's destructor runs, which changes the array but neither i nor j. A
  // full walk with nothing dropped ends with j == i.
  return j < i;
}

zt_value ary_select_bang(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "select!", 0, nullptr, enum_size_of_array);
  // Answers nil when nothing was removed; ary_keep_if does the same filtering but answers the
  // array in either case.
  return filter_in_place(self, true) ? self : ZT_VALUE_NIL;
}
zt_value ary_keep_if(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "keep_if", 0, nullptr, enum_size_of_array);
  filter_in_place(self, true);
  return self;
}
zt_value ary_reject_bang(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "reject!", 0, nullptr, enum_size_of_array);
  return filter_in_place(self, false) ? self : ZT_VALUE_NIL;
}
zt_value ary_delete_if(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "delete_if", 0, nullptr, enum_size_of_array);
  filter_in_place(self, false);
  return self;
}

zt_value ary_take(zt_value self, zt_value n) {
  long len = to_len(n);
  if (len < 0) zt_raise(zt_eArgError, "attempt to take negative size");
  return zt_ary_subseq(self, 0, std::min(len, ary_len(self)));
}

zt_value ary_drop(zt_value self, zt_value n) {
  long len = to_len(n);
  if (len < 0) zt_raise(zt_eArgError, "attempt to drop negative size");
  // A count beyond the end gives an empty array. A count equal to the length falls through to a
  // subsequence of zero elements.
  if (len > ary_len(self)) return zt_ary_new();
  return zt_ary_subseq(self, len, ary_len(self) - len);
}

zt_value ary_take_while(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "take_while");
  long i = 0;
  for (; i < ary_len(self); i++)
    if (!rtest(zt_yield(ary_ptr(self)[i]))) break;
  // min is needed because the block can shorten the array below the i elements already accepted.
  return zt_ary_subseq(self, 0, std::min(i, ary_len(self)));
}

zt_value ary_drop_while(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "drop_while");
  long i = 0;
  for (; i < ary_len(self); i++)
    if (!rtest(zt_yield(ary_ptr(self)[i]))) break;
  if (i >= ary_len(self)) return zt_ary_new();
  return zt_ary_subseq(self, i, ary_len(self) - i);
}

zt_value ary_cycle(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (!zt_block_given_p()) return enum_for(self, "cycle", argc, argv);
  // -1 stands for no limit, which is also what a nil argument means.
  long times = -1;
  if (argc == 1 && !ZT_NIL_P(argv[0])) {
    times = to_len(argv[0]);
    if (times <= 0) return ZT_VALUE_NIL;
  }
  // The length is tested before each round, so even an unlimited cycle ends once the block empties
  // the array. The counter goes down only when a limit is set: times = 2 passes at 2 and at 1,
  // then stops at 0.
  while (ary_len(self) > 0 && (times < 0 || times-- > 0))
    for (long i = 0; i < ary_len(self); i++) zt_yield(ary_ptr(self)[i]);
  return ZT_VALUE_NIL;
}

// ------------------------------------------------------------ reordering
zt_value ary_reverse_m(zt_value self) {
  long n = ary_len(self);
  zt_value r = zt_ary_new2(n);
  for (long i = 0; i < n; i++) ary_ptr(r)[i] = ary_ptr(self)[n - 1 - i];
  // The slots were written directly, so the length is set once all n of them hold values.
  ary_set_len(r, n);
  return r;
}
zt_value ary_reverse_bang(zt_value self) { return zt_ary_reverse(self); }

long rotate_count(int argc, const zt_value *argv, long len) {
  check_arity(argc, 0, 1);
  long cnt = argc ? to_len(argv[0]) : 1;
  // Leaves before the modulo, which would divide by zero. The argument has been checked and
  // converted by then, so a bad one raises for an empty array too.
  if (len == 0) return 0;
  cnt %= len;
  // In C++ the remainder takes the sign of the dividend: -1 % 4 is -1, and adding 4 gives 3, so
  // rotating back by one equals rotating forward by three.
  if (cnt < 0) cnt += len;
  return cnt;
}

zt_value ary_rotate(int argc, const zt_value *argv, zt_value self) {
  long n = ary_len(self);
  long cnt = rotate_count(argc, argv, n);
  zt_value r = zt_ary_new2(n);
  // Slot i takes the element cnt places further on, wrapping at the end: [a, b, c, d] with cnt = 1
  // becomes [b, c, d, a].
  for (long i = 0; i < n; i++) ary_ptr(r)[i] = ary_ptr(self)[(i + cnt) % n];
  ary_set_len(r, n);
  return r;
}

zt_value ary_rotate_bang(int argc, const zt_value *argv, zt_value self) {
  zt_ary_modify(self);
  long n = ary_len(self);
  long cnt = rotate_count(argc, argv, n);
  std::rotate(ary_ptr(self), ary_ptr(self) + cnt, ary_ptr(self) + n);
  return self;
}

zt_value ary_sort_bang_m(zt_value self) { return zt_ary_sort_bang(self); }
zt_value ary_sort(zt_value self) {
  zt_value r = zt_ary_dup(self);
  return zt_ary_sort_bang(r);
}

zt_value ary_sort_by_bang(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "sort_by!", 0, nullptr, enum_size_of_array);
  zt_ary_modify(self);
  static zt_ident id_sort_by = zt_intern("sort_by");
  // The block is passed on to sort_by, which answers a new order; self is not touched until
  // ary_replace, so an exception in the block leaves it as it was.
  zt_value sorted = zt_funcall_passing_block(self, id_sort_by, 0, nullptr);
  return ary_replace(self, sorted);
}

zt_value ary_shuffle_bang(zt_value self) {
  zt_ary_modify(self);
  long n = ary_len(self);
  zt_value *p = ary_ptr(self);
  // Goes from the last slot down and swaps it with one from 0 to i inclusive, so a slot may stay
  // where it is and a slot once passed is not moved again.
  for (long i = n - 1; i > 0; i--) std::swap(p[i], p[random() % (i + 1)]);
  return self;
}
zt_value ary_shuffle(zt_value self) { return ary_shuffle_bang(zt_ary_dup(self)); }

zt_value ary_sample(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  long n = ary_len(self);
  if (argc == 0) return n ? ary_ptr(self)[random() % n] : ZT_VALUE_NIL;
  long k = to_len(argv[0]);
  if (k < 0) zt_raise(zt_eArgError, "negative sample number");
  // Shuffling a copy and cutting it to k elements means that no position is drawn twice. With k >=
  // n the whole shuffled copy is the answer.
  zt_value r = ary_shuffle(self);
  if (k < n) ary_set_len(r, k);
  return r;
}

// ------------------------------------------------------------ set-like operations
zt_value hash_of_elements(zt_value ary) {
  zt_value h = hash_new_hidden();
  for (long i = 0; i < ary_len(ary); i++) {
    zt_value e = ary_ptr(ary)[i];
    zt_value old;
    if (!hash_lookup(h, e, &old)) hash_store_raw(h, e, e);
  }
  return h;
}

zt_value uniq_of(zt_value self) {
  zt_value h = hash_new_hidden();
  zt_value r = zt_ary_new();
  bool blk = zt_block_given_p();
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i];
    // With a block, its result decides what counts as a duplicate, while the element itself goes
    // into the result. The first element for each key wins.
    zt_value key = blk ? zt_yield(e) : e;
    zt_value old;
    if (hash_lookup(h, key, &old)) continue;
    hash_store_raw(h, key, e);
    zt_ary_push(r, e);
  }
  return r;
}

zt_value ary_uniq(zt_value self) { return uniq_of(self); }
zt_value ary_uniq_bang(zt_value self) {
  zt_ary_modify(self);
  zt_value r = uniq_of(self);
  // Equal lengths are taken to mean that nothing was dropped, so the array is left alone and the
  // answer is nil.
  if (ary_len(r) == ary_len(self)) return ZT_VALUE_NIL;
  return ary_replace(self, r);
}

zt_value ary_minus(zt_value self, zt_value other) {
  other = zt::check_array(other);
  zt_value h = hash_of_elements(other);
  zt_value r = zt_ary_new();
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i], old;
    // Elements are tested one by one and not merged, so repeats survive: [1, 1, 2] - [2] gives [1,
    // 1].
    if (!hash_lookup(h, e, &old)) zt_ary_push(r, e);
  }
  return r;
}

zt_value ary_and(zt_value self, zt_value other) {
  other = zt::check_array(other);
  zt_value h = hash_of_elements(other);
  zt_value r = zt_ary_new();
  for (long i = 0; i < ary_len(self); i++) {
    zt_value e = ary_ptr(self)[i], old;
    // Taking the key out of the table on its first match keeps later repeats out: [1, 1, 2] & [1,
    // 2] gives [1, 2], in the order of self.
    if (hash_delete_key(h, e, &old)) zt_ary_push(r, e);
  }
  return r;
}

zt_value ary_or(zt_value self, zt_value other) {
  other = zt::check_array(other);
  // One table serves both arrays, so an element of other is dropped if it has already appeared in
  // either.
  zt_value h = hash_new_hidden();
  zt_value r = zt_ary_new();
  for (zt_value a : {self, other}) {
    for (long i = 0; i < ary_len(a); i++) {
      zt_value e = ary_ptr(a)[i], old;
      if (hash_lookup(h, e, &old)) continue;
      hash_store_raw(h, e, e);
      zt_ary_push(r, e);
    }
  }
  return r;
}

zt_value ary_plus_m(zt_value self, zt_value other) { return zt_ary_plus(self, other); }

zt_value ary_times(zt_value self, zt_value times) {
  zt_value s = zt_check_string_type(times);
  // An argument that converts to a string turns the operation into a join with that string as
  // separator.
  if (!ZT_NIL_P(s)) return zt_ary_join(self, s);
  long n = to_len(times);
  if (n < 0) zt_raise(zt_eArgError, "negative argument");
  long len = ary_len(self);
  // Limits the result to 2^40 elements. Dividing keeps the check from overflowing, and an empty
  // array skips it to avoid dividing by zero.
  if (len && n > (1L << 40) / len) zt_raise(zt_eArgError, "argument too big");
  zt_value r = zt_ary_new2(len * n);
  for (long i = 0; i < n; i++) std::copy_n(ary_ptr(self), len, ary_ptr(r) + i * len);
  ary_set_len(r, len * n);
  return r;
}

zt_value compact_of(zt_value self) {
  // Room for the whole length is reserved up front, so ary_push_fast in the loop has space even if
  // no element is nil.
  zt_value r = zt_ary_new2(ary_len(self));
  for (long i = 0; i < ary_len(self); i++)
    if (!ZT_NIL_P(ary_ptr(self)[i])) ary_push_fast(r, ary_ptr(self)[i]);
  return r;
}
zt_value ary_compact(zt_value self) { return compact_of(self); }
zt_value ary_compact_bang(zt_value self) {
  zt_ary_modify(self);
  zt_value r = compact_of(self);
  if (ary_len(r) == ary_len(self)) return ZT_VALUE_NIL;
  return ary_replace(self, r);
}

// Appends the elements of ary to result, flattening nested arrays to the given depth. The
// arrays being flattened are kept in `stack` (which marks them) and `open` (which finds them).
bool flatten_into(zt_value result, zt_value ary, long depth, zt_value stack,
                  std::unordered_set<zt_value> &open) {
  zt::check_stack();  // deeply nested arrays recurse once per level
  bool changed = false;
  // Only arrays on the current path count as recursive. One array appearing twice side by side is
  // fine, because it leaves open when its own walk ends.
  if (open.count(ary)) zt_raise(zt_eArgError, "tried to flatten recursive array");
  ary_push_fast(stack, ary);
  open.insert(ary);
  for (long i = 0; i < ary_len(ary); i++) {
    zt_value e = ary_ptr(ary)[i];
    // At depth 0 nested arrays are copied as they are. A start of -1 counts away from 0 and so
    // flattens without limit, while 1 opens one level and copies what that level holds.
    zt_value sub = depth == 0 ? ZT_VALUE_NIL : (is_array(e) ? e : zt_check_array_type(e));
    if (ZT_NIL_P(sub)) {
      zt_ary_push(result, e);
    } else {
      changed = true;
      // The inner answer can be ignored, since finding a nested array has already set changed.
      flatten_into(result, sub, depth - 1, stack, open);
    }
  }
  // Undoes both entries in step, so stack and open describe the same path when the caller goes on.
  open.erase(ary);
  ary_set_len(stack, ary_len(stack) - 1);
  return changed;
}

zt_value ary_flatten(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  long depth = argc && !ZT_NIL_P(argv[0]) ? to_len(argv[0]) : -1;
  // Nothing would be opened at depth 0, so a copy is enough; ary_flatten_bang answers nil in the
  // same case, as it has nothing to change.
  if (depth == 0) return zt_ary_dup(self);
  zt_value r = zt_ary_new2(ary_len(self));
  zt_value stack = zt::ary_new_hidden(4);
  std::unordered_set<zt_value> open;
  flatten_into(r, self, depth, stack, open);
  return r;
}

zt_value ary_flatten_bang(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  zt_ary_modify(self);
  long depth = argc && !ZT_NIL_P(argv[0]) ? to_len(argv[0]) : -1;
  if (depth == 0) return ZT_VALUE_NIL;
  zt_value r = zt_ary_new2(ary_len(self));
  zt_value stack = zt::ary_new_hidden(4);
  std::unordered_set<zt_value> open;
  // All work goes into r, so self stays unchanged if a recursive array raises, and r is dropped
  // when no nested array was found.
  if (!flatten_into(r, self, depth, stack, open)) return ZT_VALUE_NIL;
  return ary_replace(self, r);
}

// ------------------------------------------------------------ combining
zt_value to_ary_or_each(zt_value v) {
  zt_value a = zt_check_array_type(v);
  if (!ZT_NIL_P(a)) return a;
  static zt_ident id_each = zt_intern("each");
  if (!zt_respond_to(v, id_each))
    zt_raise(zt_eTypeError, "wrong argument type %s (must respond to :each)", zt_obj_classname(v));
  // An object that is no array is accepted if it has each, but its elements are fetched through
  // to_a.
  return zt_funcall(v, id_to_a, 0);
}

zt_value ary_zip(int argc, const zt_value *argv, zt_value self) {
  // Holds the converted arguments in a hidden array for the whole loop, since a conversion may
  // have created objects that nothing else refers to.
  zt_value others = zt::ary_new_hidden(argc);
  for (int i = 0; i < argc; i++) ary_push_fast(others, to_ary_or_each(argv[i]));
  bool blk = zt_block_given_p();
  zt_value r = blk ? ZT_VALUE_NIL : zt_ary_new2(ary_len(self));
  for (long i = 0; i < ary_len(self); i++) {
    zt_value t = zt_ary_new2(argc + 1);
    ary_push_fast(t, ary_ptr(self)[i]);
    // An argument may be shorter than self, so its elements are read through zt_ary_entry and not
    // straight from the pointer.
    for (int j = 0; j < argc; j++) ary_push_fast(t, zt_ary_entry(ary_ptr(others)[j], i));
    if (blk)
      zt_yield(t);
    else
      zt_ary_push(r, t);
  }
  return r;
}

zt_value ary_transpose(zt_value self) {
  long n = ary_len(self);
  if (n == 0) return zt_ary_new();
  // -1 marks the width as not yet known; the first row sets it, and every later row has to match.
  long width = -1;
  zt_value rows = zt::ary_new_hidden(n);
  for (long i = 0; i < n; i++) {
    zt_value row = zt::check_array(ary_ptr(self)[i]);
    if (width < 0) width = ary_len(row);
    else if (ary_len(row) != width)
      zt_raise(zt_eIndexError, "element size differs (%ld should be %ld)", ary_len(row), width);
    ary_push_fast(rows, row);
  }
  zt_value r = zt_ary_new2(width);
  for (long j = 0; j < width; j++) {
    zt_value col = zt_ary_new2(n);
    // Column j collects slot j of each row, so 2 rows of 3 become 3 rows of 2.
    for (long i = 0; i < n; i++) ary_push_fast(col, ary_ptr(ary_ptr(rows)[i])[j]);
    zt_ary_push(r, col);
  }
  return r;
}

zt_value ary_product(int argc, const zt_value *argv, zt_value self) {
  zt_value arys = zt::ary_new_hidden(argc + 1);
  ary_push_fast(arys, self);
  for (int i = 0; i < argc; i++) ary_push_fast(arys, zt::check_array(argv[i]));
  long total = 1;
  for (long i = 0; i < ary_len(arys); i++) {
    long l = ary_len(ary_ptr(arys)[i]);
    // Caps the product at 2^40 combinations, dividing so that the check cannot overflow. An empty
    // input skips the division and makes total 0, so the loop below does not run.
    if (l && total > (1L << 40) / l) zt_raise(zt_eRangeError, "too big to product");
    total *= l;
  }
  bool blk = zt_block_given_p();
  zt_value r = blk ? ZT_VALUE_NIL : zt_ary_new2(total);
  long k = ary_len(arys);
  // One position per input array, counted like the digits of a number with the last one fastest.
  // For [1, 2] and [3, 4] the positions run 00, 01, 10, 11, giving [1,3], [1,4], [2,3], [2,4].
  std::vector<long> idx(k, 0);
  for (long c = 0; c < total; c++) {
    zt_value t = zt_ary_new2(k);
    // Read through zt_ary_entry, because the block may have shortened an input since the total was
    // computed.
    for (long i = 0; i < k; i++) ary_push_fast(t, zt_ary_entry(ary_ptr(arys)[i], idx[i]));
    if (blk)
      zt_yield(t);
    else
      ary_push_fast(r, t);
    // Adds one to the last position; a position that reaches its array's length returns to 0 and
    // carries into the one before it.
    for (long i = k - 1; i >= 0; i--) {
      if (++idx[i] < ary_len(ary_ptr(arys)[i])) break;
      idx[i] = 0;
    }
  }
  return blk ? self : r;
}

zt_value ary_combination(zt_value self, zt_value num) {
  if (!zt_block_given_p()) return enum_for(self, "combination", 1, &num);
  long k = to_len(num), n = ary_len(self);
  // A size that cannot be met yields nothing. k = 0 is allowed and yields one empty array.
  if (k < 0 || k > n) return self;
  // The positions in idx were worked out for n elements, so the walk uses a copy that the block
  // cannot shorten through self.
  zt_value snapshot = zt_ary_dup(self);
  std::vector<long> idx(k);
  for (long i = 0; i < k; i++) idx[i] = i;
  for (;;) {
    zt_value t = zt_ary_new2(k);
    for (long i = 0; i < k; i++) ary_push_fast(t, ary_ptr(snapshot)[idx[i]]);
    zt_yield(t);
    // Looks from the right for a position below its highest value, n - k + i. For n = 4 and k = 2,
    // the positions 0,3 have slot 1 at its limit of 3, so slot 0 goes to 1 and slot 1 restarts at
    // 2.
    long i = k - 1;
    while (i >= 0 && idx[i] == n - k + i) i--;
    // Every position is at its limit, so the last combination has been yielded.
    if (i < 0) break;
    idx[i]++;
    for (long j = i + 1; j < k; j++) idx[j] = idx[j - 1] + 1;
  }
  return self;
}

// Picks one unused index per recursion level until cur holds k of them, then yields the matching
// elements. Indexes are tried in ascending order: n = 3 and k = 2 gives 01, 02, 10, 12, 20, 21.
void permute(zt_value snapshot, long k, std::vector<long> &cur, std::vector<bool> &used) {
  long n = ary_len(snapshot);
  if ((long)cur.size() == k) {
    zt_value t = zt_ary_new2(k);
    for (long i : cur) ary_push_fast(t, ary_ptr(snapshot)[i]);
    zt_yield(t);
    return;
  }
  for (long i = 0; i < n; i++) {
    // Tracks positions and not values, so equal elements at different positions each take part.
    if (used[i]) continue;
    used[i] = true;
    cur.push_back(i);
    permute(snapshot, k, cur, used);
    // Takes back the choice made before the call, so the next i starts from the same cur and used.
    cur.pop_back();
    used[i] = false;
  }
}

zt_value ary_permutation(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (!zt_block_given_p()) return enum_for(self, "permutation", argc, argv);
  long n = ary_len(self);
  long k = argc && !ZT_NIL_P(argv[0]) ? to_len(argv[0]) : n;
  if (k < 0 || k > n) return self;
  zt_value snapshot = zt_ary_dup(self);
  std::vector<long> cur;
  std::vector<bool> used(n, false);
  permute(snapshot, k, cur, used);
  return self;
}

zt_value ary_initialize_copy(zt_value self, zt_value orig) { return ary_replace(self, orig); }

}  // namespace

namespace zt {

// Interns the identifiers, sets up the class and then registers the methods.
void init_array() {
  id_eq = zt_intern("==");
  id_eql = zt_intern("eql?");
  id_to_a = zt_intern("to_a");
  id_cmp = zt_intern("<=>");
  id_dig = zt_intern("dig");
  id_hash = zt_intern("hash");
  id_inspect = zt_intern("inspect");
  id_join = zt_intern("join");
  id_flatten = zt_intern("flatten");

  // Comes ahead of every use of zt_cArray in this function.
  array_class();
  zt_include_module(zt_cArray, enumerable_module());
  zt_define_alloc_func(zt_cArray, ary_alloc);
  // Hands over the mark and free functions for objects of type T_ARRAY.
  set_type_ops(T_ARRAY, ary_mark, ary_free_buffer);

  define_singleton_methods(zt_cArray, {
      {"[]", fn(ary_s_create), -1},
      {"try_convert", fn(ary_s_try_convert), 1},
  });
  define_private_methods(zt_cArray, {
      {"initialize", fn(ary_initialize), -1},
      {"initialize_copy", fn(ary_initialize_copy), 1},
  });
  // The number is the argument count and has to fit the function's signature: -1 for functions
  // taking argc, argv and self, otherwise the arguments after self, such as 1 for ary_equal. Names
  // listed with the same function, such as map and collect, are aliases.
  define_methods(zt_cArray, {
      {"inspect", fn(ary_inspect), 0},
      {"to_s", fn(ary_inspect), 0},
      {"to_a", fn(ary_to_a), 0},
      {"to_ary", fn(ary_to_ary_m), 0},
      {"to_h", fn(ary_to_h), 0},
      {"==", fn(ary_equal), 1},
      {"eql?", fn(ary_eql), 1},
      {"hash", fn(ary_hash_m), 0},
      {"<=>", fn(ary_cmp_m), 1},
      {"[]", fn(ary_aref_m), -1},
      {"slice", fn(ary_aref_m), -1},
      {"[]=", fn(ary_aset), -1},
      {"at", fn(ary_at_m), 1},
      {"fetch", fn(ary_fetch), -1},
      {"first", fn(ary_first), -1},
      {"last", fn(ary_last), -1},
      {"values_at", fn(ary_values_at), -1},
      {"dig", fn(ary_dig), -1},
      {"concat", fn(ary_concat_m), 1},
      {"<<", fn(ary_lshift), 1},
      {"push", fn(ary_push_m), -1},
      {"append", fn(ary_push_m), -1},
      {"pop", fn(ary_pop_m), -1},
      {"shift", fn(ary_shift_m), -1},
      {"unshift", fn(ary_unshift_m), -1},
      {"prepend", fn(ary_unshift_m), -1},
      {"insert", fn(ary_insert), -1},
      {"length", fn(ary_length), 0},
      {"size", fn(ary_length), 0},
      {"empty?", fn(ary_empty_p), 0},
      {"include?", fn(ary_includes_m), 1},
      {"index", fn(ary_index), -1},
      {"find_index", fn(ary_index), -1},
      {"rindex", fn(ary_rindex), -1},
      {"count", fn(ary_count), -1},
      {"join", fn(ary_join_m), -1},
      {"reverse", fn(ary_reverse_m), 0},
      {"reverse!", fn(ary_reverse_bang), 0},
      {"rotate", fn(ary_rotate), -1},
      {"rotate!", fn(ary_rotate_bang), -1},
      {"sort", fn(ary_sort), 0},
      {"sort!", fn(ary_sort_bang_m), 0},
      {"sort_by!", fn(ary_sort_by_bang), 0},
      {"each", fn(ary_each), 0},
      {"each_index", fn(ary_each_index), 0},
      {"reverse_each", fn(ary_reverse_each), 0},
      {"map", fn(ary_map), 0},
      {"collect", fn(ary_map), 0},
      {"map!", fn(ary_map_bang), 0},
      {"collect!", fn(ary_map_bang), 0},
      {"select", fn(ary_select), 0},
      {"filter", fn(ary_select), 0},
      {"select!", fn(ary_select_bang), 0},
      {"filter!", fn(ary_select_bang), 0},
      {"keep_if", fn(ary_keep_if), 0},
      {"reject", fn(ary_reject), 0},
      {"reject!", fn(ary_reject_bang), 0},
      {"delete_if", fn(ary_delete_if), 0},
      {"delete", fn(ary_delete_m), 1},
      {"delete_at", fn(ary_delete_at_m), 1},
      {"slice!", fn(ary_slice_bang), -1},
      {"clear", fn(ary_clear_m), 0},
      {"replace", fn(ary_replace), 1},
      {"fill", fn(ary_fill), -1},
      {"take", fn(ary_take), 1},
      {"drop", fn(ary_drop), 1},
      {"take_while", fn(ary_take_while), 0},
      {"drop_while", fn(ary_drop_while), 0},
      {"cycle", fn(ary_cycle), -1},
      {"zip", fn(ary_zip), -1},
      {"product", fn(ary_product), -1},
      {"transpose", fn(ary_transpose), 0},
      {"assoc", fn(ary_assoc_m), 1},
      {"rassoc", fn(ary_rassoc), 1},
      {"uniq", fn(ary_uniq), 0},
      {"uniq!", fn(ary_uniq_bang), 0},
      {"compact", fn(ary_compact), 0},
      {"compact!", fn(ary_compact_bang), 0},
      {"flatten", fn(ary_flatten), -1},
      {"flatten!", fn(ary_flatten_bang), -1},
      {"+", fn(ary_plus_m), 1},
      {"-", fn(ary_minus), 1},
      {"*", fn(ary_times), 1},
      {"&", fn(ary_and), 1},
      {"|", fn(ary_or), 1},
      {"combination", fn(ary_combination), 1},
      {"permutation", fn(ary_permutation), -1},
      {"shuffle", fn(ary_shuffle), 0},
      {"shuffle!", fn(ary_shuffle_bang), 0},
      {"sample", fn(ary_sample), -1},
  });
  // The functions behind these names just read the length and call neither a block nor an
  // element's method; one that does would not fit this list.
  mark_leaf_methods(zt_cArray, {"length", "size", "empty?"});
}

}  // namespace zt
