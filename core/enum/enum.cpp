// Enumerable: every method is built on the receiver's #each.
//
// The block given to an Enumerable method is captured once on entry (the native block
// passed to #each replaces it as the innermost block) and called through yield_block.
#include <cmath>
#include <string>

#include "array/array.h"

// Implements the collection methods on top of one primitive: run the receiver's #each with a
// native lambda that updates locals of the calling function by reference. The lambda sees the raw
// yielded values, hands them to the script block, and folds them with pack_args when one element
// is needed. Methods that can finish early leave #each through stop, after which control continues
// behind the each call and reads those locals. ZT_VALUE_UNDEF marks "nothing seen yet" where nil
// could be a real element or key. init_enum must run first, as it interns the method names used
// here.
ZT_API zt_value zt_mEnumerable = 0;

using namespace zt::coll;

namespace {

using zt::Block;

zt_ident id_eqq, id_plus, id_to_a, id_each, id_cmp, id_size;

// Passes the yielded values on as they came, so a block with two parameters receives both values
// of a two-value yield; call1 passes a single value instead.
inline zt_value call(const Block *blk, int argc, const zt_value *argv) {
  return zt::yield_block(blk, argc, argv);
}
inline zt_value call1(const Block *blk, zt_value v) { return zt::yield_block(blk, 1, &v); }
inline zt_value call2(const Block *blk, zt_value a, zt_value b) {
  zt_value v[2] = {a, b};
  return zt::yield_block(blk, 2, v);
}

// A negative max means there is no upper limit.
void check_arity(int argc, int min, int max) {
  if (argc < min || (max >= 0 && argc > max)) zt_error_arity(argc, min, max);
}

// Stops the running #each from inside its native block.
[[noreturn]] void stop() { zt_iter_break(); }

// Extra arguments go on to #each. One yield makes one element, however many values it carried.
zt_value enum_to_a(int argc, const zt_value *argv, zt_value self) {
  zt_value r = zt_ary_new();
  block_call(self, id_each, argc, argv, [&](int n, const zt_value *v) {
    zt_ary_push(r, pack_args(n, v));
    return ZT_VALUE_NIL;
  });
  return r;
}

// An array comes back as itself, not as a copy, so callers that reorder the result must duplicate
// it first.
zt_value to_array(zt_value self) {
  if (is_array(self)) return self;
  return enum_to_a(0, nullptr, self);
}

// ------------------------------------------------------------ mapping and filtering
zt_value enum_map(zt_value self) {
  // Without a block the method returns an enumerator that remembers the method name, and #each is
  // not run yet.
  if (!zt_block_given_p()) return enum_for(self, "map");
  const Block *blk = zt::current_block();
  zt_value r = zt_ary_new();
  each(self, [&](int n, const zt_value *v) {
    zt_ary_push(r, call(blk, n, v));
    return ZT_VALUE_NIL;
  });
  return r;
}

zt_value enum_flat_map(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "flat_map");
  const Block *blk = zt::current_block();
  zt_value r = zt_ary_new();
  each(self, [&](int n, const zt_value *v) {
    zt_value x = call(blk, n, v);
    // Flattens one level: a block result of [2, [3]] adds 2 and [3], and a result that is no array
    // is added whole.
    zt_value a = zt_check_array_type(x);
    if (ZT_NIL_P(a))
      zt_ary_push(r, x);
    else
      zt_ary_concat(r, a);
    return ZT_VALUE_NIL;
  });
  return r;
}

// Serves select with want true and reject with want false. The block gets the raw values while the
// result keeps the packed element.
zt_value select_common(zt_value self, const char *name, bool want) {
  if (!zt_block_given_p()) return enum_for(self, name);
  const Block *blk = zt::current_block();
  zt_value r = zt_ary_new();
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    if (rtest(call(blk, n, v)) == want) zt_ary_push(r, e);
    return ZT_VALUE_NIL;
  });
  return r;
}
zt_value enum_select(zt_value self) { return select_common(self, "select", true); }
zt_value enum_reject(zt_value self) { return select_common(self, "reject", false); }

zt_value enum_filter_map(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "filter_map");
  const Block *blk = zt::current_block();
  zt_value r = zt_ary_new();
  each(self, [&](int n, const zt_value *v) {
    zt_value x = call(blk, n, v);
    // Keeps the block's result, not the element, so nil and false results drop out.
    if (rtest(x)) zt_ary_push(r, x);
    return ZT_VALUE_NIL;
  });
  return r;
}

zt_value enum_partition(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "partition");
  const Block *blk = zt::current_block();
  zt_value yes = zt_ary_new(), no = zt_ary_new();
  each(self, [&](int n, const zt_value *v) {
    // Packed before the block runs, so one and the same element goes into whichever list the block
    // chooses.
    zt_value e = pack_args(n, v);
    zt_ary_push(rtest(call(blk, n, v)) ? yes : no, e);
    return ZT_VALUE_NIL;
  });
  return zt_assoc_new(yes, no);
}

zt_value enum_group_by(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "group_by");
  const Block *blk = zt::current_block();
  zt_value h = zt_hash_new();
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_value k = call(blk, n, v);
    zt_value list;
    if (hash_lookup(h, k, &list)) {
      // list is the array already stored in the hash, so appending to it is enough and the key
      // need not be set again.
      zt_ary_push(list, e);
    } else {
      list = zt_ary_new3(1, e);
      zt_hash_aset(h, k, list);
    }
    return ZT_VALUE_NIL;
  });
  return h;
}

zt_value enum_tally(zt_value self) {
  zt_value h = zt_hash_new();
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_value c;
    if (hash_lookup(h, e, &c))
      zt_hash_aset(h, e, zt_funcall(c, id_plus, 1, ZT_INT2FIX(1)));
    else
      zt_hash_aset(h, e, ZT_INT2FIX(1));
    return ZT_VALUE_NIL;
  });
  return h;
}

// Keeps the first element for each key. The key is the block's result, or the element itself when
// there is no block.
zt_value enum_uniq(zt_value self) {
  const Block *blk = zt_block_given_p() ? zt::current_block() : nullptr;
  zt_value seen = hash_new_hidden();
  zt_value r = zt_ary_new();
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_value k = blk ? call(blk, n, v) : e;
    if (!hash_lookup(seen, k, nullptr)) {
      hash_store_raw(seen, k, ZT_VALUE_TRUE);
      zt_ary_push(r, e);
    }
    return ZT_VALUE_NIL;
  });
  return r;
}

// Each element, or block result, must be an array of exactly two items, or the conversion raises.
// When a key comes twice, the later value replaces the earlier one.
zt_value enum_to_h(int argc, const zt_value *argv, zt_value self) {
  const Block *blk = zt_block_given_p() ? zt::current_block() : nullptr;
  zt_value h = zt_hash_new();
  block_call(self, id_each, argc, argv, [&](int n, const zt_value *v) {
    zt_value e = blk ? call(blk, n, v) : pack_args(n, v);
    zt_value pair = zt_check_array_type(e);
    if (ZT_NIL_P(pair))
      zt_raise(zt_eTypeError, "wrong element type %s (expected array)", zt_obj_classname(e));
    if (ary_len(pair) != 2)
      zt_raise(zt_eArgError, "element has wrong array length (expected 2, was %ld)", ary_len(pair));
    zt_hash_aset(h, ary_ptr(pair)[0], ary_ptr(pair)[1]);
    return ZT_VALUE_NIL;
  });
  return h;
}

// ------------------------------------------------------------ searching
zt_value enum_find(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (!zt_block_given_p()) return enum_for(self, "find", argc, argv);
  const Block *blk = zt::current_block();
  // Undefined instead of nil, so a matching element that is nil is not mistaken for no match.
  zt_value found = ZT_VALUE_UNDEF;
  each(self, [&](int n, const zt_value *v) -> zt_value {
    if (rtest(call(blk, n, v))) {
      found = pack_args(n, v);
      // Leaves #each at once, so found has to be set before this call and later elements are not
      // produced.
      stop();
    }
    return ZT_VALUE_NIL;
  });
  if (found != ZT_VALUE_UNDEF) return found;
  // Without a match, a non-nil argument is called with no arguments to supply the result.
  if (argc && !ZT_NIL_P(argv[0])) {
    static zt_ident id_call = zt_intern("call");
    return zt_funcall(argv[0], id_call, 0);
  }
  return ZT_VALUE_NIL;
}

// An argument takes the place of the block. The position counts from 0, since i is raised after
// the test: a match on the third element gives 2.
zt_value enum_find_index(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (argc == 0 && !zt_block_given_p()) return enum_for(self, "find_index");
  const Block *blk = argc ? nullptr : zt::current_block();
  long i = 0;
  zt_value found = ZT_VALUE_NIL;
  each(self, [&](int n, const zt_value *v) -> zt_value {
    bool hit = argc ? zt::obj_equal(pack_args(n, v), argv[0]) : rtest(call(blk, n, v));
    if (hit) {
      found = ZT_LONG2NUM(i);
      stop();
    }
    i++;
    return ZT_VALUE_NIL;
  });
  return found;
}

zt_value enum_include_p(zt_value self, zt_value obj) {
  bool found = false;
  each(self, [&](int n, const zt_value *v) -> zt_value {
    // The element is the left side of the comparison, which matters when its class defines its own
    // equality.
    if (zt::obj_equal(pack_args(n, v), obj)) {
      found = true;
      stop();
    }
    return ZT_VALUE_NIL;
  });
  return ZT_BOOL(found);
}

zt_value enum_count(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  // Left null when an argument is given, so the argument decides and a block is ignored.
  const Block *blk = (argc == 0 && zt_block_given_p()) ? zt::current_block() : nullptr;
  long c = 0;
  each(self, [&](int n, const zt_value *v) {
    if (argc) {
      if (zt::obj_equal(pack_args(n, v), argv[0])) c++;
    } else if (blk) {
      if (rtest(call(blk, n, v))) c++;
    } else {
      c++;
    }
    return ZT_VALUE_NIL;
  });
  return ZT_LONG2NUM(c);
}

// all?, any?, none?, one?: kind 0 all, 1 any, 2 none, 3 one
zt_value quantifier(int argc, const zt_value *argv, zt_value self, int kind) {
  check_arity(argc, 0, 1);
  const Block *blk = (argc == 0 && zt_block_given_p()) ? zt::current_block() : nullptr;
  long hits = 0;
  // The answer for an empty receiver: true for all? and none?, false for any?. one? does not use
  // it and looks at the hit count.
  bool result = kind != 1;
  each(self, [&](int n, const zt_value *v) -> zt_value {
    bool t;
    // A pattern is tried first, as pattern === element; then the block is asked, and without
    // either the element's own truth counts.
    if (argc)
      t = rtest(zt_funcall(argv[0], id_eqq, 1, pack_args(n, v)));
    else if (blk)
      t = rtest(call(blk, n, v));
    else
      t = rtest(pack_args(n, v));
    switch (kind) {
      case 0:
        if (!t) {
          result = false;
          stop();
        }
        break;
      case 1:
        if (t) {
          result = true;
          stop();
        }
        break;
      case 2:
        if (t) {
          result = false;
          stop();
        }
        break;
      default:
        // hits grows on true tests alone. The second one makes it 2, so the answer is settled and
        // the rest is not visited.
        if (t && ++hits > 1) {
          result = false;
          stop();
        }
        break;
    }
    return ZT_VALUE_NIL;
  });
  if (kind == 3) return ZT_BOOL(hits == 1);
  return ZT_BOOL(result);
}
zt_value enum_all_p(int argc, const zt_value *argv, zt_value self) { return quantifier(argc, argv, self, 0); }
zt_value enum_any_p(int argc, const zt_value *argv, zt_value self) { return quantifier(argc, argv, self, 1); }
zt_value enum_none_p(int argc, const zt_value *argv, zt_value self) { return quantifier(argc, argv, self, 2); }
zt_value enum_one_p(int argc, const zt_value *argv, zt_value self) { return quantifier(argc, argv, self, 3); }

// ------------------------------------------------------------ prefixes
zt_value enum_first(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (argc == 0) {
    zt_value found = ZT_VALUE_NIL;
    each(self, [&](int n, const zt_value *v) -> zt_value {
      found = pack_args(n, v);
      stop();
    });
    return found;
  }
  long want = ZT_NUM2LONG(argv[0]);
  if (want < 0) zt_raise(zt_eArgError, "attempt to take negative size");
  zt_value r = zt_ary_new();
  // Must return before #each runs, since the length test below follows the push and would let one
  // element in.
  if (want == 0) return r;
  each(self, [&](int n, const zt_value *v) -> zt_value {
    zt_ary_push(r, pack_args(n, v));
    // Stops as soon as the last wanted element is in, so no further one is requested, which
    // matters for endless or costly sources.
    if (ary_len(r) >= want) stop();
    return ZT_VALUE_NIL;
  });
  return r;
}

zt_value enum_take(zt_value self, zt_value num) { return enum_first(1, &num, self); }

zt_value enum_take_while(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "take_while");
  const Block *blk = zt::current_block();
  zt_value r = zt_ary_new();
  each(self, [&](int n, const zt_value *v) -> zt_value {
    // stop does not return, so the failing element is not added.
    if (!rtest(call(blk, n, v))) stop();
    zt_ary_push(r, pack_args(n, v));
    return ZT_VALUE_NIL;
  });
  return r;
}

zt_value enum_drop(zt_value self, zt_value num) {
  long skip = ZT_NUM2LONG(num);
  if (skip < 0) zt_raise(zt_eArgError, "attempt to drop negative size");
  zt_value r = zt_ary_new();
  long i = 0;
  each(self, [&](int n, const zt_value *v) {
    // With skip = 2 the elements at i = 0 and 1 are passed over and the one at i = 2 is the first
    // kept.
    if (i++ >= skip) zt_ary_push(r, pack_args(n, v));
    return ZT_VALUE_NIL;
  });
  return r;
}

zt_value enum_drop_while(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "drop_while");
  const Block *blk = zt::current_block();
  zt_value r = zt_ary_new();
  bool dropping = true;
  each(self, [&](int n, const zt_value *v) {
    // Once dropping is false the block is not called again, so later elements are kept even if it
    // would accept them.
    if (dropping && rtest(call(blk, n, v))) return ZT_VALUE_NIL;
    dropping = false;
    zt_ary_push(r, pack_args(n, v));
    return ZT_VALUE_NIL;
  });
  return r;
}

// ------------------------------------------------------------ iteration helpers
zt_value enum_each_with_index(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_with_index", argc, argv);
  const Block *blk = zt::current_block();
  long i = 0;
  block_call(self, id_each, argc, argv, [&](int n, const zt_value *v) {
    // The element is packed into one argument so that the index is the second block argument even
    // when #each yields several values.
    call2(blk, pack_args(n, v), ZT_LONG2NUM(i++));
    return ZT_VALUE_NIL;
  });
  return self;
}

zt_value enum_each_with_object(zt_value self, zt_value memo) {
  if (!zt_block_given_p()) return enum_for(self, "each_with_object", 1, &memo);
  const Block *blk = zt::current_block();
  each(self, [&](int n, const zt_value *v) {
    call2(blk, pack_args(n, v), memo);
    return ZT_VALUE_NIL;
  });
  // The block's results are ignored; what comes back is the very object passed in, with whatever
  // the block did to it.
  return memo;
}

zt_value enum_each_entry(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_entry", argc, argv);
  const Block *blk = zt::current_block();
  block_call(self, id_each, argc, argv, [&](int n, const zt_value *v) {
    // Where #each yields several values at once, the block here gets them as one packed element.
    call1(blk, pack_args(n, v));
    return ZT_VALUE_NIL;
  });
  return self;
}

zt_value enum_each_slice(zt_value self, zt_value size) {
  long sz = ZT_NUM2LONG(size);
  // Checked before the block test, so a bad size raises here even when an enumerator was wanted.
  if (sz <= 0) zt_raise(zt_eArgError, "invalid slice size");
  if (!zt_block_given_p()) return enum_for(self, "each_slice", 1, &size);
  const Block *blk = zt::current_block();
  zt_value cur = zt_ary_new2(sz);
  each(self, [&](int n, const zt_value *v) {
    zt_ary_push(cur, pack_args(n, v));
    if (ary_len(cur) == sz) {
      // cur is replaced before the block runs, so the block owns the finished slice and may keep
      // or change it.
      zt_value done = cur;
      cur = zt_ary_new2(sz);
      call1(blk, done);
    }
    return ZT_VALUE_NIL;
  });
  // Hands over the shorter rest: five elements in slices of 2 give two full slices and one of
  // length 1.
  if (ary_len(cur) > 0) call1(blk, cur);
  return self;
}

// Slides one window over the elements: 1, 2, 3, 4 with size 3 gives [1, 2, 3] and [2, 3, 4]. With
// fewer elements than the size, the block is not called.
zt_value enum_each_cons(zt_value self, zt_value size) {
  long sz = ZT_NUM2LONG(size);
  if (sz <= 0) zt_raise(zt_eArgError, "invalid size");
  if (!zt_block_given_p()) return enum_for(self, "each_cons", 1, &size);
  const Block *blk = zt::current_block();
  zt_value win = zt::ary_new_hidden(sz);
  each(self, [&](int n, const zt_value *v) {
    if (ary_len(win) == sz) zt_ary_shift(win);
    ary_push_fast(win, pack_args(n, v));
    // The block gets a fresh array each time, because win is reused and shifted for the next
    // element.
    if (ary_len(win) == sz) call1(blk, zt_ary_new4(sz, ary_ptr(win)));
    return ZT_VALUE_NIL;
  });
  return self;
}

zt_value enum_reverse_each(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "reverse_each", argc, argv);
  // Order can be reversed only after everything is collected, so the receiver must be finite.
  // #each has ended by the time of the yields, so zt_yield reaches the caller's block.
  zt_value a = enum_to_a(argc, argv, self);
  for (long i = ary_len(a) - 1; i >= 0; i--) zt_yield(ary_ptr(a)[i]);
  return self;
}

zt_value enum_cycle(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (!zt_block_given_p()) return enum_for(self, "cycle", argc, argv);
  // -1 stands for no limit. A count of zero or less returns before the receiver is touched.
  long times = -1;
  if (argc && !ZT_NIL_P(argv[0])) {
    times = ZT_NUM2LONG(argv[0]);
    if (times <= 0) return ZT_VALUE_NIL;
  }
  const Block *blk = zt::current_block();
  zt_value saved = zt_ary_new();
  // The first round runs over #each and saves the elements; later rounds use the saved copy and do
  // not call #each again.
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_ary_push(saved, e);
    call1(blk, e);
    return ZT_VALUE_NIL;
  });
  // Without this an empty receiver and no limit would loop forever with nothing to do.
  if (ary_len(saved) == 0) return ZT_VALUE_NIL;
  // The round over #each counts as the first: a count of 3 becomes 2, and the loop below runs
  // twice. A negative count is not lowered, so it stays endless.
  if (times > 0) times--;
  while (times < 0 || times-- > 0)
    for (long i = 0; i < ary_len(saved); i++) call1(blk, ary_ptr(saved)[i]);
  return ZT_VALUE_NIL;
}

// The receiver sets the number of rows: [1, 2, 3] zipped with [4] gives [1, 4], [2, nil], [3,
// nil], and surplus items of an argument are dropped.
zt_value enum_zip(int argc, const zt_value *argv, zt_value self) {
  // Holds the converted arguments in one array, so arrays made by to_a stay reachable while the
  // receiver is walked.
  zt_value others = zt::ary_new_hidden(argc);
  for (int i = 0; i < argc; i++) {
    zt_value a = zt_check_array_type(argv[i]);
    if (ZT_NIL_P(a)) {
      if (!zt_respond_to(argv[i], id_each))
        zt_raise(zt_eTypeError, "wrong argument type %s (must respond to :each)",
                 zt_obj_classname(argv[i]));
      // Reads the argument completely before the receiver starts, so an argument that is not an
      // array must be finite.
      a = zt_funcall(argv[i], id_to_a, 0);
    }
    ary_push_fast(others, a);
  }
  const Block *blk = zt_block_given_p() ? zt::current_block() : nullptr;
  zt_value r = blk ? ZT_VALUE_NIL : zt_ary_new();
  long i = 0;
  each(self, [&](int n, const zt_value *v) {
    zt_value t = zt_ary_new2(argc + 1);
    zt_ary_push(t, pack_args(n, v));
    for (int j = 0; j < argc; j++) zt_ary_push(t, zt_ary_entry(ary_ptr(others)[j], i));
    i++;
    if (blk)
      call1(blk, t);
    else
      zt_ary_push(r, t);
    return ZT_VALUE_NIL;
  });
  return r;
}

// chunk_while / slice_when: the groups are materialised, and an enumerator over them returned.
zt_value chunk_common(zt_value self, bool split_when_true) {
  // There is no enumerator form here; a missing block is an error. The block runs during this
  // call, not when the result is read.
  if (!zt_block_given_p()) zt_raise(zt_eArgError, "tried to create Proc object without a block");
  const Block *blk = zt::current_block();
  zt_value groups = zt_ary_new();
  zt_value cur = ZT_VALUE_NIL, prev = ZT_VALUE_UNDEF;
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    if (prev == ZT_VALUE_UNDEF) {
      cur = zt_ary_new3(1, e);
      zt_ary_push(groups, cur);
    } else {
      bool t = rtest(call2(blk, prev, e));
      // Compares each element with its neighbour before it. For 1, 2, 4, 5 and a chunk_while block
      // testing b == a + 1, the pair 2, 4 gives false and opens a new group: [1, 2], [4, 5].
      // slice_when opens one on true.
      if (t == split_when_true) {
        cur = zt_ary_new3(1, e);
        zt_ary_push(groups, cur);
      } else {
        // cur is already in groups, so this extends the stored group in place.
        zt_ary_push(cur, e);
      }
    }
    prev = e;
    return ZT_VALUE_NIL;
  });
  return enum_for(groups, "each", 0, nullptr, enum_size_of_array);
}
zt_value enum_chunk_while(zt_value self) { return chunk_common(self, false); }
zt_value enum_slice_when(zt_value self) { return chunk_common(self, true); }

// ------------------------------------------------------------ folding
zt_value enum_inject(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 2);
  zt_value acc = ZT_VALUE_UNDEF;
  zt_ident op = 0;
  const Block *blk = nullptr;
  if (argc == 2) {
    acc = argv[0];
    op = zt::to_id(argv[1]);
  } else if (argc == 1 && !zt_block_given_p()) {
    op = zt::to_id(argv[0]);
  } else {
    if (argc == 1) acc = argv[0];
    blk = zt::current_block();
    if (!blk || blk->kind == zt::BlockKind::None) zt_raise(zt_eLocalJumpError, "no block given");
  }
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    // Without a start value the first element becomes it and nothing is called: 1, 2, 3 with +
    // goes 1, 3, 6. An empty receiver then gives nil.
    if (acc == ZT_VALUE_UNDEF)
      acc = e;
    else if (op)
      acc = zt_funcall(acc, op, 1, e);
    else
      acc = call2(blk, acc, e);
    return ZT_VALUE_NIL;
  });
  return acc == ZT_VALUE_UNDEF ? ZT_VALUE_NIL : acc;
}

// Sum with Kahan-Babuska compensation once the total is a Float.
zt_value enum_sum(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  // The start value is also the result for an empty receiver, so the sum of nothing is 0.
  zt_value v = argc ? argv[0] : ZT_INT2FIX(0);
  const Block *blk = zt_block_given_p() ? zt::current_block() : nullptr;
  bool float_mode = false;
  double f = 0.0, c = 0.0;
  // Folds the running sum and its correction back into v. It does nothing outside float mode, so
  // it can also be called at the end whatever the mode.
  auto leave_float = [&]() {
    if (float_mode) {
      v = zt_float_new(f + c);
      float_mode = false;
    }
  };
  each(self, [&](int n, const zt_value *a) {
    zt_value x = blk ? call(blk, n, a) : pack_args(n, a);
    // Float mode begins when the total is a Float and the next value is a Float or fixnum, or when
    // a fixnum total meets a Float. Other pairs go through the + method, whose result may qualify
    // on the next element.
    if (!float_mode && zt_type(v) == T_FLOAT && (zt_type(x) == T_FLOAT || ZT_FIXNUM_P(x))) {
      float_mode = true;
      f = zt_float_value(v);
      c = 0.0;
    } else if (!float_mode && ZT_FIXNUM_P(v) && zt_type(x) == T_FLOAT) {
      float_mode = true;
      f = (double)ZT_FIX2LONG(v);
      c = 0.0;
    }
    if (float_mode) {
      double xd;
      if (zt_type(x) == T_FLOAT)
        xd = zt_float_value(x);
      else if (ZT_FIXNUM_P(x) || zt_type(x) == T_BIGNUM)
        xd = zt_num2dbl(x);
      else {
        // A value that is neither Float nor integer ends float mode, so its own + rules apply to
        // the corrected total.
        leave_float();
        v = zt_funcall(v, id_plus, 1, x);
        return ZT_VALUE_NIL;
      }
      // With infinities the correction would compute infinity minus infinity and turn the result
      // into NaN, so the value is added plainly.
      if (std::isnan(f) || std::isinf(xd) || std::isinf(f)) {
        f += xd;
        return ZT_VALUE_NIL;
      }
      double t = f + xd;
      // c gathers what rounding loses, taken from the smaller operand. For 1e16, 1, -1e16 the 1
      // vanishes in t and lands in c; the sum ends as f = 0 and c = 1, giving 1.0 where plain
      // addition gives 0.0.
      if (std::fabs(f) >= std::fabs(xd))
        c += ((f - t) + xd);
      else
        c += ((xd - t) + f);
      f = t;
      return ZT_VALUE_NIL;
    }
    // Once the total outgrows a fixnum this test fails, and later values are added through the +
    // method below.
    if (ZT_FIXNUM_P(v) && ZT_FIXNUM_P(x)) {
      v = ZT_LONG2NUM(ZT_FIX2LONG(v) + ZT_FIX2LONG(x));  // fixnums sum within 63 bits
      return ZT_VALUE_NIL;
    }
    v = zt_funcall(v, id_plus, 1, x);
    return ZT_VALUE_NIL;
  });
  leave_float();
  return v;
}

// ------------------------------------------------------------ ordering
int order(const Block *blk, zt_value a, zt_value b) {
  if (blk) return zt_cmpint(call2(blk, a, b), a, b);
  return compare_values(a, b);
}

zt_value min_max_n(zt_value self, zt_value num, const Block *blk, bool max) {
  long k = ZT_NUM2LONG(num);
  if (k < 0) zt_raise(zt_eArgError, "negative size (%ld)", k);
  // Duplicated because to_array hands back an array receiver itself.
  zt_value a = zt_ary_dup(to_array(self));
  long n = ary_len(a);
  // The sort moves values between plain vectors, so this array keeps the elements visible to the
  // collector. The guard after the sort keeps it alive until the result array exists.
  zt_value anchor = zt::ary_new_hidden(n);
  ary_replace_contents(anchor, ary_ptr(a), n);
  std::vector<zt_value> work(ary_ptr(a), ary_ptr(a) + n), tmp(n);
  // For max the operands are swapped, which sorts in descending order, so in both cases the wanted
  // values are at the front.
  auto cmp = [&](zt_value x, zt_value y) { return max ? order(blk, y, x) : order(blk, x, y); };
  merge_sort(work.data(), n, tmp.data(), cmp);
  // A count above the number of elements gives all of them, and 0 gives an empty array.
  zt_value r = zt_ary_new4(std::min(k, n), work.data());
  (void)zt_gc_guarded_ptr(&anchor);
  return r;
}

zt_value min_max(int argc, const zt_value *argv, zt_value self, bool max) {
  check_arity(argc, 0, 1);
  const Block *blk = zt_block_given_p() ? zt::current_block() : nullptr;
  // A nil count is treated like none, giving a single value instead of an array.
  if (argc && !ZT_NIL_P(argv[0])) return min_max_n(self, argv[0], blk, max);
  zt_value best = ZT_VALUE_UNDEF;
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    if (best == ZT_VALUE_UNDEF) {
      best = e;
    } else {
      int c = order(blk, e, best);
      // Strict comparison, so among equal elements the one met first stays.
      if (max ? c > 0 : c < 0) best = e;
    }
    return ZT_VALUE_NIL;
  });
  return best == ZT_VALUE_UNDEF ? ZT_VALUE_NIL : best;
}
zt_value enum_min(int argc, const zt_value *argv, zt_value self) { return min_max(argc, argv, self, false); }
zt_value enum_max(int argc, const zt_value *argv, zt_value self) { return min_max(argc, argv, self, true); }

zt_value enum_minmax(zt_value self) {
  const Block *blk = zt_block_given_p() ? zt::current_block() : nullptr;
  zt_value lo = ZT_VALUE_UNDEF, hi = ZT_VALUE_UNDEF;
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    if (lo == ZT_VALUE_UNDEF) {
      // The first element serves as both ends, so a single element comes back twice.
      lo = hi = e;
    } else {
      if (order(blk, e, lo) < 0) lo = e;
      if (order(blk, e, hi) > 0) hi = e;
    }
    return ZT_VALUE_NIL;
  });
  if (lo == ZT_VALUE_UNDEF) return zt_assoc_new(ZT_VALUE_NIL, ZT_VALUE_NIL);
  return zt_assoc_new(lo, hi);
}

// The block supplies a key, not a comparison, and runs once for each element; the best key is kept
// beside its element so it is not computed again.
zt_value by_common(zt_value self, const char *name, bool max) {
  if (!zt_block_given_p()) return enum_for(self, name);
  const Block *blk = zt::current_block();
  zt_value best = ZT_VALUE_NIL, best_key = ZT_VALUE_UNDEF;
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_value k = call(blk, n, v);
    // The key marks the first round, because nil may be a real element.
    if (best_key == ZT_VALUE_UNDEF) {
      best = e;
      best_key = k;
    } else {
      int c = compare_values(k, best_key);
      if (max ? c > 0 : c < 0) {
        best = e;
        best_key = k;
      }
    }
    return ZT_VALUE_NIL;
  });
  return best;
}
zt_value enum_min_by(zt_value self) { return by_common(self, "min_by", false); }
zt_value enum_max_by(zt_value self) { return by_common(self, "max_by", true); }

zt_value enum_minmax_by(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "minmax_by");
  const Block *blk = zt::current_block();
  // With lo and hi starting as nil, an empty receiver gives [nil, nil] without a test of its own.
  zt_value lo = ZT_VALUE_NIL, hi = ZT_VALUE_NIL, lok = ZT_VALUE_UNDEF, hik = ZT_VALUE_UNDEF;
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_value k = call(blk, n, v);
    if (lok == ZT_VALUE_UNDEF) {
      lo = hi = e;
      lok = hik = k;
    } else {
      if (compare_values(k, lok) < 0) lo = e, lok = k;
      if (compare_values(k, hik) > 0) hi = e, hik = k;
    }
    return ZT_VALUE_NIL;
  });
  return zt_assoc_new(lo, hi);
}

zt_value enum_sort(zt_value self) {
  // The copy keeps the in-place sort below from reordering an array receiver.
  zt_value a = zt_ary_dup(to_array(self));
  return zt_ary_sort_bang(a);
}

// Computes each key once, then sorts positions instead of elements. For "ccc", "a", "bb" by length
// the keys are 3, 1, 2, the positions sort to 1, 2, 0, and the result is "a", "bb", "ccc".
zt_value enum_sort_by(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "sort_by");
  const Block *blk = zt::current_block();
  zt_value keys = zt::ary_new_hidden(8), vals = zt::ary_new_hidden(8);
  each(self, [&](int n, const zt_value *v) {
    zt_value e = pack_args(n, v);
    zt_value k = call(blk, n, v);
    // keys and vals grow in step, so one position addresses both; pushing to just one of them
    // would mix up the pairs.
    ary_push_fast(vals, e);
    ary_push_fast(keys, k);
    return ZT_VALUE_NIL;
  });
  long n = ary_len(vals);
  std::vector<zt_value> idx(n), tmp(n);
  // Positions are stored as fixnums because merge_sort moves zt_value items; being immediates,
  // they give the collector nothing to track in the vectors.
  for (long i = 0; i < n; i++) idx[i] = ZT_INT2FIX(i);
  auto cmp = [&](zt_value x, zt_value y) {
    // The array pointers are fetched on each comparison, not held across calls into script code.
    return compare_values(ary_ptr(keys)[ZT_FIX2LONG(x)], ary_ptr(keys)[ZT_FIX2LONG(y)]);
  };
  merge_sort(idx.data(), n, tmp.data(), cmp);
  zt_value r = zt_ary_new2(n);
  for (long i = 0; i < n; i++) ary_push_fast(r, ary_ptr(vals)[ZT_FIX2LONG(idx[i])]);
  return r;
}

}  // namespace

namespace zt::coll {

// Creates the module on the first request, so other setup code can ask for it before init_enum has
// run.
zt_value enumerable_module() {
  if (!zt_mEnumerable) zt_mEnumerable = zt_define_module("Enumerable");
  return zt_mEnumerable;
}

}  // namespace zt::coll

namespace zt {

void init_enum() {
  // Makes sure the module exists before methods are added to it.
  enumerable_module();
  id_eqq = zt_intern("===");
  id_plus = zt_intern("+");
  id_to_a = zt_intern("to_a");
  id_each = zt_intern("each");
  id_cmp = zt_intern("<=>");
  id_size = zt_intern("size");

  // An argument count of -1 delivers argc and argv to the function, which then checks them itself
  // or passes them to #each. Names that share a function behave identically, but the enumerator
  // returned without a block carries the name written in that function, so collect reports map.
  define_methods(zt_mEnumerable, {
      {"to_a", fn(enum_to_a), -1},
      {"entries", fn(enum_to_a), -1},
      {"to_h", fn(enum_to_h), -1},
      {"map", fn(enum_map), 0},
      {"collect", fn(enum_map), 0},
      {"flat_map", fn(enum_flat_map), 0},
      {"collect_concat", fn(enum_flat_map), 0},
      {"select", fn(enum_select), 0},
      {"filter", fn(enum_select), 0},
      {"find_all", fn(enum_select), 0},
      {"reject", fn(enum_reject), 0},
      {"filter_map", fn(enum_filter_map), 0},
      {"partition", fn(enum_partition), 0},
      {"group_by", fn(enum_group_by), 0},
      {"tally", fn(enum_tally), 0},
      {"uniq", fn(enum_uniq), 0},
      {"find", fn(enum_find), -1},
      {"detect", fn(enum_find), -1},
      {"find_index", fn(enum_find_index), -1},
      {"include?", fn(enum_include_p), 1},
      {"member?", fn(enum_include_p), 1},
      {"count", fn(enum_count), -1},
      {"all?", fn(enum_all_p), -1},
      {"any?", fn(enum_any_p), -1},
      {"none?", fn(enum_none_p), -1},
      {"one?", fn(enum_one_p), -1},
      {"first", fn(enum_first), -1},
      {"take", fn(enum_take), 1},
      {"take_while", fn(enum_take_while), 0},
      {"drop", fn(enum_drop), 1},
      {"drop_while", fn(enum_drop_while), 0},
      {"each_with_index", fn(enum_each_with_index), -1},
      {"each_with_object", fn(enum_each_with_object), 1},
      {"each_entry", fn(enum_each_entry), -1},
      {"each_slice", fn(enum_each_slice), 1},
      {"each_cons", fn(enum_each_cons), 1},
      {"reverse_each", fn(enum_reverse_each), -1},
      {"cycle", fn(enum_cycle), -1},
      {"zip", fn(enum_zip), -1},
      {"chunk_while", fn(enum_chunk_while), 0},
      {"slice_when", fn(enum_slice_when), 0},
      {"inject", fn(enum_inject), -1},
      {"reduce", fn(enum_inject), -1},
      {"sum", fn(enum_sum), -1},
      {"min", fn(enum_min), -1},
      {"max", fn(enum_max), -1},
      {"minmax", fn(enum_minmax), 0},
      {"min_by", fn(enum_min_by), 0},
      {"max_by", fn(enum_max_by), 0},
      {"minmax_by", fn(enum_minmax_by), 0},
      {"sort", fn(enum_sort), 0},
      {"sort_by", fn(enum_sort_by), 0},
  });
}

}  // namespace zt
