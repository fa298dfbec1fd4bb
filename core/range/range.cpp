// Range, kept as a three-member struct object: [begin, end, exclude_end]; and the
// allocation of struct objects in general.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "array/array.h"

// Implements the language's interval object: building it, iterating over it, testing membership,
// simple arithmetic, and the C calls that let other code build or take apart a range. Construction
// goes through struct_alloc and then range_init, which refuses ends that do not compare, and later
// calls read the members back through rbeg, rend and rexcl. Element-wise work goes through
// range_walk, whose callback can stop it early, while fixnum ranges have direct loops in each and
// step. Operations that need the elements as a list collect them with range_to_a and forward to
// the array's method. init_range has to run before the rest, because it interns the method names
// used for calls and defines the class.
ZT_API zt_value zt_cRange = 0;

using namespace zt::coll;

namespace zt {

// Small structs keep their members in the object itself, with the count in the flag bits. Larger
// ones leave those bits clear and keep the count in payload[0] and a pointer to a separate block
// in payload[1]. Members start as nil in both forms.
zt_value struct_alloc(zt_value klass, long n) {
  if (n < 0) zt_raise(zt_eArgError, "negative struct size");
  if (n == 0) return new_object(klass, T_STRUCT);  // count 0, no member array
  if (n <= ZT_STRUCT_EMBED_LEN_MAX) {
    zt_value s = new_object(klass, T_STRUCT | ((uint64_t)n << ZT_STRUCT_EMBED_LEN_SHIFT));
    // All three payload slots are set whatever n is, so a struct of one member leaves no stale
    // word in the other two.
    for (long i = 0; i < 3; i++) ZT_SLOT(s)->payload[i] = ZT_VALUE_NIL;
    return s;
  }
  // The block is allocated and filled before the object exists, so the object is never seen with a
  // missing or unset member array. Until payload[1] is set nothing else owns the block, which is
  // why a failed new_object must release it.
  auto *mem = static_cast<zt_value *>(zolt_xmalloc2((size_t)n, sizeof(zt_value)));
  std::fill_n(mem, n, ZT_VALUE_NIL);
  zt_value s;
  try {
    s = new_object(klass, T_STRUCT);
  } catch (...) {
    zolt_xfree(mem);
    throw;
  }
  ZT_SLOT(s)->payload[0] = (uint64_t)n;
  ZT_SLOT(s)->payload[1] = (uint64_t)(uintptr_t)mem;
  return s;
}

}  // namespace zt

namespace {

zt_ident id_cmp, id_succ, id_eq, id_eql, id_each, id_begin, id_end, id_excl, id_plus, id_minus,
    id_lt, id_le, id_to_s, id_length, id_hash;

// These accessors do not check the type. A value that comes from outside must pass is_range first.
inline zt_value rbeg(zt_value r) { return zt::struct_ptr(r)[0]; }
inline zt_value rend(zt_value r) { return zt::struct_ptr(r)[1]; }
inline bool rexcl(zt_value r) { return ZT_TEST(zt::struct_ptr(r)[2]); }

// Immediate values are ruled out before the built-in type is read. The exact class comparison
// settles the common case, and the kind_of test admits subclasses.
bool is_range(zt_value v) {
  if (ZT_SPECIAL_CONST_P(v) || ZT_BUILTIN_TYPE(v) != T_STRUCT) return false;
  zt_value k = zt_class_of(v);
  return k == zt_cRange || ZT_TEST(zt_obj_is_kind_of(v, zt_cRange));
}

bool is_integer(zt_value v) { return ZT_FIXNUM_P(v) || zt_type(v) == T_BIGNUM; }
bool is_float(zt_value v) { return zt_type(v) == T_FLOAT; }
bool is_numeric(zt_value v) {
  return is_integer(v) || is_float(v) || ZT_TEST(zt_obj_is_kind_of(v, zt_cNumeric));
}

// a <=> b, or 2 when they do not compare
int cmp_or_none(zt_value a, zt_value b) {
  // Two fixnums are compared directly, without a method call.
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    auto x = ZT_FIX2LONG(a), y = ZT_FIX2LONG(b);
    return x < y ? -1 : x > y;
  }
  // The answer 2 lies outside the -1, 0, 1 of an ordering and is also greater than 0, so callers
  // must test for it wherever "greater" and "not comparable" differ.
  zt_value r = zt::obj_cmp(a, b);
  if (ZT_NIL_P(r)) return 2;
  return zt_cmpint(r, a, b);
}

// Both ways of making a range, initialize and zt_range_new, end here. Two fixnums always compare,
// and a nil end means an open side, so neither needs the <=> call. For other ends a missing <=> or
// a nil answer raises before any member is written.
void range_init(zt_value r, zt_value b, zt_value e, bool excl) {
  if (!(ZT_FIXNUM_P(b) && ZT_FIXNUM_P(e)) && !ZT_NIL_P(b) && !ZT_NIL_P(e)) {
    zt_value c = zt_check_funcall(b, id_cmp, 1, &e);
    if (c == ZT_VALUE_UNDEF || ZT_NIL_P(c)) zt_raise(zt_eArgError, "bad value for range");
  }
  zt_value *p = zt::struct_ptr(r);
  p[0] = b;
  p[1] = e;
  p[2] = ZT_BOOL(excl);
}

zt_value range_alloc(zt_value klass) { return zt::struct_alloc(klass, 3); }

zt_value range_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc < 2 || argc > 3) zt_error_arity(argc, 2, 3);
  zt_check_frozen(self);
  range_init(self, argv[0], argv[1], argc == 3 && ZT_TEST(argv[2]));
  return self;
}

// The members are copied as they stand, with no second <=> check on the ends.
zt_value range_initialize_copy(zt_value self, zt_value orig) {
  if (!is_range(orig)) zt_raise(zt_eTypeError, "initialize_copy should take same class object");
  zt_value *p = zt::struct_ptr(self), *q = zt::struct_ptr(orig);
  std::copy_n(q, 3, p);
  return self;
}

zt_value range_begin(zt_value self) { return rbeg(self); }
zt_value range_end(zt_value self) { return rend(self); }
zt_value range_excl_p(zt_value self) { return ZT_BOOL(rexcl(self)); }

// ------------------------------------------------------------ iteration
void check_iterable(zt_value b) {
  // Floats and nil are refused as starting points. range_walk calls this before it compares the
  // ends, so a float range raises even when it is empty.
  if (is_float(b) || ZT_NIL_P(b) || !zt_respond_to(b, id_succ))
    zt_raise(zt_eTypeError, "can't iterate from %s", zt_obj_classname(b));
}

// Calls f(v) for each element; f answers false to stop.
template <typename F>
void range_walk(zt_value self, F &&f) {
  // Three strategies follow: counting for a fixnum start with a fixnum or open end, succ with a
  // length bound for two strings, and succ with <=> for the rest.
  zt_value b = rbeg(self), e = rend(self);
  bool excl = rexcl(self);
  if (ZT_FIXNUM_P(b) && (ZT_FIXNUM_P(e) || ZT_NIL_P(e))) {
    int64_t lim = ZT_NIL_P(e) ? ZT_FIXNUM_MAX : ZT_FIX2LONG(e);
    if (!ZT_NIL_P(e) && !excl && lim == ZT_FIXNUM_MAX) {
      // the last fixnum: stop before the step that would overflow
      for (int64_t i = ZT_FIX2LONG(b);; i++) {
        if (!f(ZT_INT2FIX(i)) || i == lim) return;
      }
    }
    // The limit becomes exclusive here, so 1..3 runs with lim 4 and 1...3 with lim 3. An open end
    // ignores lim, and only the callback's false ends that loop.
    if (!ZT_NIL_P(e) && !excl) lim++;
    for (int64_t i = ZT_FIX2LONG(b); i < lim || ZT_NIL_P(e); i++)
      if (!f(ZT_LONG2NUM(i))) return;
    return;
  }
  check_iterable(b);
  if (is_string(b) && is_string(e)) {
    int c = cmp_or_none(b, e);
    // Strings that do not compare or are in reverse order yield nothing, and neither does an
    // exclusive range with equal ends.
    if (c == 2 || c > 0 || (excl && c == 0)) return;
    // Successive strings may step past e without ever equalling it, so the loop also ends once cur
    // grows longer than e.
    long maxlen = (long)zt_string_length(e);
    zt_value cur = b;
    for (;;) {
      // The test is made before the callback so that an exclusive range leaves e out, and it is
      // reused afterwards so that succ is not called on the last element.
      bool at_end = zt::obj_equal(cur, e);
      if (excl && at_end) return;
      if (!f(cur)) return;
      if (at_end) return;
      cur = zt_funcall(cur, id_succ, 0);
      if ((long)zt_string_length(cur) > maxlen || zt_string_length(cur) == 0) return;
    }
  }
  zt_value cur = b;
  for (;;) {
    // With an open end there is no comparison at all, so the callback has to stop the walk.
    if (!ZT_NIL_P(e)) {
      int c = cmp_or_none(cur, e);
      if (c == 2 || c > 0 || (excl && c == 0)) return;
    }
    if (!f(cur)) return;
    cur = zt_funcall(cur, id_succ, 0);
  }
}

zt_value range_size_fn(zt_value self, zt_value, zt_value);

// Without a block the enumerator gets range_size_fn, so its size can be worked out without
// iterating.
zt_value range_each(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each", 0, nullptr, range_size_fn);
  if (zt_value b = rbeg(self), e = rend(self); ZT_FIXNUM_P(b) && ZT_FIXNUM_P(e)) {
    struct Count {
      int64_t i, last;  // (last + 1 is still an int64_t)
    } st{ZT_FIX2LONG(b), ZT_FIX2LONG(e) - (rexcl(self) ? 1 : 0)};
    // one block for every number, its frame set up once
    zt::yield_block_each(zt::current_block(), [](void *d) -> zt_value {
      auto &s = *static_cast<Count *>(d);
      // The undefined value marks the end of the sequence. For 1...4 last is 3, so 1, 2 and 3 are
      // handed out and the fourth call ends it; for 5..1 the first call already does.
      return s.i <= s.last ? ZT_INT2FIX(s.i++) : ZT_VALUE_UNDEF;
    }, &st);
    return self;
  }
  range_walk(self, [](zt_value v) {
    zt_yield(v);
    return true;
  });
  return self;
}

zt_value range_to_a(zt_value self) {
  // This must come before the walk, which would never finish on an open end.
  if (ZT_NIL_P(rend(self))) zt_raise(zt_eRangeError, "cannot convert endless range to an array");
  zt_value a = zt_ary_new();
  range_walk(self, [&](zt_value v) {
    zt_ary_push(a, v);
    return true;
  });
  return a;
}

zt_value range_first(int argc, const zt_value *argv, zt_value self) {
  // The begin is returned even when the range holds no elements.
  if (argc == 0) return rbeg(self);
  if (argc != 1) zt_error_arity(argc, 0, 1);
  long n = ZT_NUM2LONG(argv[0]);
  if (n < 0) zt_raise(zt_eArgError, "negative array size (or size too big)");
  zt_value a = zt_ary_new();
  // The callback below pushes before it checks the length, so a request for zero elements has to
  // leave here or it would get one.
  if (n == 0) return a;
  range_walk(self, [&](zt_value v) {
    zt_ary_push(a, v);
    // Answering false at n elements is what makes this work on an endless range: first(3) on 1..
    // pushes 1, 2 and 3 and stops.
    return ary_len(a) < n;
  });
  return a;
}

zt_value range_last(int argc, const zt_value *argv, zt_value self) {
  // Without an argument this is the stored end, even when the range excludes it. With one, the
  // whole array is built first, so an endless range raises in range_to_a.
  if (argc == 0) return rend(self);
  static zt_ident id_last = zt_intern("last");
  zt_value a = range_to_a(self);
  return zt_funcall2(a, id_last, argc, argv);
}

// Number of steps of unit from b to e for floats, allowing for rounding.
double float_step_count(double b, double e, double unit, bool excl) {
  double n = (e - b) / unit;
  // The tolerance grows with the size of the operands relative to the unit. For 0.0..0.3 by 0.1
  // the quotient is 2.9999999999999996; adding err lifts it past 3, so the count is 4 and the end
  // is not lost.
  double err = (std::fabs(b) + std::fabs(e) + std::fabs(e - b)) / std::fabs(unit) * DBL_EPSILON;
  if (std::isinf(unit)) return unit > 0 ? (b <= e ? 1 : 0) : (b >= e ? 1 : 0);
  if (err > 0.5) err = 0.5;
  // An exclusive end subtracts the tolerance instead, so that a quotient that is whole does not
  // count the end. For 0.0...1.0 by 0.1, n is 10, floor(n - err) is 9, and the count is 10.
  if (excl) {
    if (n <= 0) return 0;
    if (n < 1)
      n = 0;
    else
      n = std::floor(n - err);
    if (b + (n + 1) * unit < e) n++;  // the last step still falls short of e
    return n + 1;
  }
  if (n < 0) return 0;
  return std::floor(n + err) + 1;
}

// The two unused parameters give it the signature an enumerator's size callback needs. Ranges that
// are not numeric answer nil, meaning the size is not known.
zt_value range_size_fn(zt_value self, zt_value, zt_value) {
  zt_value b = rbeg(self), e = rend(self);
  if (ZT_FIXNUM_P(b) && ZT_FIXNUM_P(e)) {
    int64_t n = ZT_FIX2LONG(e) - ZT_FIX2LONG(b) + (rexcl(self) ? 0 : 1);
    // A reversed range gives a negative count, which is raised to 0: 5..1 computes 1 - 5 + 1 = -3.
    return ZT_LONG2NUM(std::max<int64_t>(n, 0));
  }
  if (is_numeric(b) && ZT_NIL_P(e)) return zt_float_new(HUGE_VAL);
  if (is_integer(b) && is_integer(e)) {
    // Ends beyond the fixnum range are subtracted through the integers' own methods, since the
    // difference may not fit a machine word.
    zt_value d = zt_funcall(e, id_minus, 1, b);
    if (!rexcl(self)) d = zt_funcall(d, id_plus, 1, ZT_INT2FIX(1));
    if (cmp_or_none(d, ZT_INT2FIX(0)) < 0) return ZT_INT2FIX(0);
    return d;
  }
  if (is_numeric(b) && is_numeric(e) && (is_float(b) || is_float(e))) {
    double n = float_step_count(zt_num2dbl(b), zt_num2dbl(e), 1.0, rexcl(self));
    // Infinity has to be returned as a float before the cast below, because converting it to an
    // integer is undefined.
    if (std::isinf(n)) return zt_float_new(n);
    return ZT_LONG2NUM((int64_t)n);
  }
  return ZT_VALUE_NIL;
}

zt_value range_size(zt_value self) { return range_size_fn(self, ZT_VALUE_NIL, ZT_VALUE_NIL); }

zt_value range_step(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  zt_value step = argc ? argv[0] : ZT_INT2FIX(1);
  // The enumerator is returned before the step is looked at, so a bad step raises only once
  // iteration starts.
  if (!zt_block_given_p()) return enum_for(self, "step", argc, argv);
  zt_value b = rbeg(self), e = rend(self);
  bool excl = rexcl(self);
  if (!is_numeric(step)) step = zt_to_int(step);
  if (cmp_or_none(step, ZT_INT2FIX(0)) < 0) zt_raise(zt_eArgError, "step can't be negative");
  if (cmp_or_none(step, ZT_INT2FIX(0)) == 0) zt_raise(zt_eArgError, "step can't be 0");
  if (ZT_FIXNUM_P(b) && ZT_FIXNUM_P(e) && ZT_FIXNUM_P(step)) {
    int64_t i = ZT_FIX2LONG(b), end = ZT_FIX2LONG(e), u = ZT_FIX2LONG(step);
    for (; excl ? i < end : i <= end; i += u) {
      zt_yield(ZT_LONG2NUM(i));
      // Leaving when less than one step remains keeps i += u from overflowing near the top of the
      // range. For 1..10 by 4 the values are 1, 5 and 9, and 10 - 9 < 4 ends the loop.
      if (end - i < u) break;
    }
    return self;
  }
  if (is_numeric(b) && (is_float(b) || is_float(e) || is_float(step))) {
    double db = zt_num2dbl(b), de = zt_num2dbl(e), du = zt_num2dbl(step);
    double n = float_step_count(db, de, du, excl);
    for (int64_t i = 0; i < (int64_t)n; i++) {
      // Each value is computed from the index rather than by repeated addition, so rounding errors
      // do not build up.
      double d = (double)i * du + db;
      // Rounding may carry the last value just past an inclusive end: 3 * 0.1 is
      // 0.30000000000000004, which is brought back to 0.3.
      if (!excl && d > de) d = de;
      zt_yield(zt_float_new(d));
    }
    return self;
  }
  if (is_numeric(b)) {
    zt_value cur = b;
    for (;;) {
      int c = cmp_or_none(cur, e);
      if (c == 2 || c > 0 || (excl && c == 0)) break;
      zt_yield(cur);
      cur = zt_funcall(cur, id_plus, 1, step);
    }
    return self;
  }
  long every = ZT_NUM2LONG(step), k = 0;
  range_walk(self, [&](zt_value v) {
    if (k++ % every == 0) zt_yield(v);
    return true;
  });
  return self;
}

// ------------------------------------------------------------ membership
bool covers(zt_value self, zt_value v) {
  zt_value b = rbeg(self), e = rend(self);
  if (!ZT_NIL_P(b)) {
    int c = cmp_or_none(b, v);
    if (c == 2 || c > 0) return false;
  }
  if (ZT_NIL_P(e)) return true;
  int c = cmp_or_none(v, e);
  if (c == 2) return false;
  return rexcl(self) ? c < 0 : c <= 0;
}

zt_value range_cover_p(zt_value self, zt_value v) { return ZT_BOOL(covers(self, v)); }

zt_value range_include_p(zt_value self, zt_value v) {
  zt_value b = rbeg(self), e = rend(self);
  // Only a range that starts with a string and has both ends is searched element by element. "bb"
  // sorts between "a" and "z", so cover? accepts it, but the walk never produces it and include?
  // answers false.
  if (is_numeric(b) || is_numeric(e) || ZT_NIL_P(b) || ZT_NIL_P(e) || !is_string(b))
    return ZT_BOOL(covers(self, v));
  bool found = false;
  range_walk(self, [&](zt_value x) {
    if (zt::obj_equal(x, v)) found = true;
    return !found;
  });
  return ZT_BOOL(found);
}

zt_value range_eqq(zt_value self, zt_value v) { return ZT_BOOL(covers(self, v)); }

zt_value range_min(int argc, const zt_value *argv, zt_value self) {
  static zt_ident id_min = zt_intern("min");
  // A block may order elements differently and a count needs several of them, so both cases go
  // through the array, which an endless range refuses.
  if (zt_block_given_p() || argc > 0) {
    zt_value a = range_to_a(self);
    return zt_funcall_passing_block(a, id_min, argc, argv);
  }
  zt_value b = rbeg(self), e = rend(self);
  if (ZT_NIL_P(e)) return b;
  int c = cmp_or_none(b, e);
  // Ranges without elements, such as 3..1 and 3...3, have no minimum.
  if (c == 2 || c > 0 || (c == 0 && rexcl(self))) return ZT_VALUE_NIL;
  return b;
}

zt_value range_max(int argc, const zt_value *argv, zt_value self) {
  static zt_ident id_max = zt_intern("max");
  zt_value b = rbeg(self), e = rend(self);
  // An exclusive end that is not an integer has no computable predecessor, so "a"..."d" finds its
  // maximum through the array. A float end raises instead when there is no block.
  if (zt_block_given_p() || argc > 0 || (rexcl(self) && !is_integer(e))) {
    if (rexcl(self) && is_float(e) && !zt_block_given_p())
      zt_raise(zt_eTypeError, "cannot exclude non Integer end value");
    zt_value a = range_to_a(self);
    return zt_funcall_passing_block(a, id_max, argc, argv);
  }
  if (ZT_NIL_P(e)) zt_raise(zt_eRangeError, "cannot get the maximum of endless range");
  int c = cmp_or_none(b, e);
  if (c == 2 || c > 0 || (c == 0 && rexcl(self))) return ZT_VALUE_NIL;
  if (rexcl(self)) {
    // Subtracting 1 from the end gives an element only when counting started at an integer: 1...5
    // gives 4, but from 1.5 the value 4 is never reached.
    if (!is_integer(b)) zt_raise(zt_eTypeError, "cannot exclude end value with non Integer begin value");
    return zt_funcall(e, id_minus, 1, ZT_INT2FIX(1));
  }
  return e;
}

zt_value range_sum(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  zt_value init = argc ? argv[0] : ZT_INT2FIX(0);
  zt_value b = rbeg(self), e = rend(self);
  if (!zt_block_given_p() && is_integer(b) && is_integer(e) && is_integer(init)) {
    // The end is made inclusive first, so that the formula below serves both kinds of range.
    if (rexcl(self)) e = zt_funcall(e, id_minus, 1, ZT_INT2FIX(1));
    if (cmp_or_none(e, b) < 0) return init;
    // (b + e) * (e - b + 1) / 2 + init
    zt_value n = zt_funcall(zt_funcall(e, id_minus, 1, b), id_plus, 1, ZT_INT2FIX(1));
    // For 1..4 this is (1 + 4) * 4 = 20, then 10. The division is exact, because when the count n
    // is odd, b + e is even. The operators are called as methods so that large products need not
    // fit a machine word.
    zt_value s = zt_funcall(zt_funcall(b, id_plus, 1, e), zt_intern("*"), 1, n);
    s = zt_funcall(s, zt_intern("/"), 1, ZT_INT2FIX(2));
    return zt_funcall(init, id_plus, 1, s);
  }
  static zt_ident id_sum = zt_intern("sum");
  zt_value a = range_to_a(self);
  return zt_funcall_passing_block(a, id_sum, argc, argv);
}

zt_value range_count(int argc, const zt_value *argv, zt_value self) {
  if (argc == 0 && !zt_block_given_p()) {
    if (ZT_NIL_P(rend(self))) return zt_float_new(HUGE_VAL);
    // Counting from an integer is arithmetic, so no array is built. A float end works too: 1..2.5
    // counts 2.
    if (is_integer(rbeg(self))) return range_size(self);
  }
  static zt_ident id_count = zt_intern("count");
  zt_value a = range_to_a(self);
  return zt_funcall_passing_block(a, id_count, argc, argv);
}

// ------------------------------------------------------------ comparison and text
zt_value range_equal(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (!is_range(other)) return ZT_VALUE_FALSE;
  return ZT_BOOL(zt::obj_equal(rbeg(self), rbeg(other)) && zt::obj_equal(rend(self), rend(other)) &&
                 rexcl(self) == rexcl(other));
}

zt_value range_eql(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (!is_range(other)) return ZT_VALUE_FALSE;
  return ZT_BOOL(zt::eql_value(rbeg(self), rbeg(other)) &&
                 zt::eql_value(rend(self), rend(other)) && rexcl(self) == rexcl(other));
}

// Uses the same three parts as range_eql, and must stay in step with it, since objects that are
// eql? need equal hashes to work as hash keys.
zt_value range_hash(zt_value self) {
  uint64_t h = zt::hash_value(rbeg(self));
  h = h * 31 + zt::hash_value(rend(self));
  h = h * 2 + (rexcl(self) ? 1 : 0);
  h ^= h >> 29;
  // The cast makes the shift signed and leaves a 62-bit value to tag as a fixnum.
  return ZT_INT2FIX((int64_t)h >> 2);
}

zt_value range_text(zt_value self, bool insp) {
  std::string s;
  zt_value b = rbeg(self), e = rend(self);
  // When inspecting, a nil end is left out, so 1..nil shows as "1..". The to_s form converts both
  // ends whatever they are.
  if (!ZT_NIL_P(b) || !insp) s = insp ? zt::inspect(b) : zt::to_s(b);
  s += rexcl(self) ? "..." : "..";
  if (!ZT_NIL_P(e) || !insp) s += insp ? zt::inspect(e) : zt::to_s(e);
  return zt::str_new(s);
}
zt_value range_inspect(zt_value self) { return range_text(self, true); }
zt_value range_to_s(zt_value self) { return range_text(self, false); }

}  // namespace

extern "C" {

zt_value zt_range_new(zt_value beg, zt_value end, int exclude_end) {
  zt_value r = zt::struct_alloc(zt_cRange, 3);
  range_init(r, beg, end, exclude_end != 0);
  return r;
}

// Accepts ranges and also other objects that answer begin, end and exclude_end?. On a 0 result the
// output variables are not written.
int zt_range_values(zt_value range, zt_value *begp, zt_value *endp, int *exclp) {
  if (is_range(range)) {
    *begp = rbeg(range);
    *endp = rend(range);
    *exclp = rexcl(range);
    return 1;
  }
  if (ZT_SPECIAL_CONST_P(range) || !zt_respond_to(range, id_begin) ||
      !zt_respond_to(range, id_end) || !zt_respond_to(range, id_excl))
    return 0;
  *begp = zt_funcall(range, id_begin, 0);
  *endp = zt_funcall(range, id_end, 0);
  *exclp = ZT_TEST(zt_funcall(range, id_excl, 0));
  return 1;
}

// Resolves a range against a sequence of len elements into a start and a count. The answer is
// false when the value is not a range and nil when it does not fit and err is 0; a nonzero err
// raises instead. *begp and *lenp are set only on success.
zt_value zt_range_beg_len(zt_value range, long *begp, long *lenp, long len, int err) {
  zt_value b, e;
  int excl;
  if (!zt_range_values(range, &b, &e, &excl)) return ZT_VALUE_FALSE;
  long beg = ZT_NIL_P(b) ? 0 : ZT_NUM2LONG(b);
  long end = ZT_NIL_P(e) ? -1 : ZT_NUM2LONG(e);
  // A missing end was read as -1, the last element, so it has to count as included even when the
  // range was written with three dots.
  if (ZT_NIL_P(e)) excl = 0;
  long origbeg = beg, origend = end;
  if (beg < 0) {
    beg += len;
    if (beg < 0) goto out_of_range;
  }
  // With len 10, 2..-2 becomes end 8, then 9 once the end point is included, which gives a start
  // of 2 and a count of 7.
  if (end < 0) end += len;
  if (!excl) end++;  // include the end point
  // Only err 0 and 2 tie the result to the sequence: 8..20 on 10 elements is cut to a count of 2,
  // and a start equal to len is allowed and gives 0. For another err the start and count may reach
  // past the end.
  if (err == 0 || err == 2) {
    if (beg > len) goto out_of_range;
    if (end > len) end = len;
  }
  len = end - beg;
  if (len < 0) len = 0;
  *begp = beg;
  *lenp = len;
  return ZT_VALUE_TRUE;

out_of_range:
  if (err)
    zt_raise(zt_eRangeError, "%ld..%s%ld out of range", origbeg, excl ? "." : "", origend);
  return ZT_VALUE_NIL;
}

}  // extern "C"

namespace zt {

void init_range() {
  // The names come first because range_init and the iteration code call methods through them.
  id_cmp = zt_intern("<=>");
  id_succ = zt_intern("succ");
  id_eq = zt_intern("==");
  id_eql = zt_intern("eql?");
  id_each = zt_intern("each");
  id_begin = zt_intern("begin");
  id_end = zt_intern("end");
  id_excl = zt_intern("exclude_end?");
  id_plus = zt_intern("+");
  id_minus = zt_intern("-");
  id_lt = zt_intern("<");
  id_le = zt_intern("<=");
  id_to_s = zt_intern("to_s");
  id_length = zt_intern("length");
  id_hash = zt_intern("hash");

  // struct members are marked and released by the collector itself (T_STRUCT layout)
  zt_cRange = zt_define_class("Range", zt_cObject);
  zt_include_module(zt_cRange, enumerable_module());
  zt_define_alloc_func(zt_cRange, range_alloc);
  // Allocation only creates three nil members. These two fill them in, for new objects and for
  // copies.
  define_private_methods(zt_cRange, {
      {"initialize", fn(range_initialize), -1},
      {"initialize_copy", fn(range_initialize_copy), 1},
  });
  // An arity of -1 means the function takes argc, argv and self, and checks the count itself or
  // leaves that to the array method it forwards to.
  define_methods(zt_cRange, {
      {"begin", fn(range_begin), 0},
      {"end", fn(range_end), 0},
      {"first", fn(range_first), -1},
      {"last", fn(range_last), -1},
      {"min", fn(range_min), -1},
      {"max", fn(range_max), -1},
      {"exclude_end?", fn(range_excl_p), 0},
      {"each", fn(range_each), 0},
      {"step", fn(range_step), -1},
      {"to_a", fn(range_to_a), 0},
      {"entries", fn(range_to_a), 0},
      {"size", fn(range_size), 0},
      {"count", fn(range_count), -1},
      {"include?", fn(range_include_p), 1},
      {"member?", fn(range_include_p), 1},
      {"===", fn(range_eqq), 1},
      {"cover?", fn(range_cover_p), 1},
      {"==", fn(range_equal), 1},
      {"eql?", fn(range_eql), 1},
      {"hash", fn(range_hash), 0},
      {"inspect", fn(range_inspect), 0},
      {"to_s", fn(range_to_s), 0},
      {"sum", fn(range_sum), -1},
  });
}

}  // namespace zt
