// Array storage and the array calls of the C interface.
#include <algorithm>
#include <cstdarg>
#include <string>
#include <unordered_set>

#include "array/array.h"

// Keeps the elements of an array either inside the object or in a heap buffer, with a header flag
// telling which, and builds the C array calls on that. Writers reserve room, fill the slots and
// set the length last, because marking reads the slots below the length. The ary_ helpers make no
// frozen check; the zt_ary_ calls do that through zt_ary_modify before they write. The value
// comparison used by sorting and the per-thread recursion guard also live here.
ZT_API zt_value zt_cArray = 0;

namespace zt::coll {
// Units initialised before init_array may already make arrays: the class is made on first use.
zt_value array_class() {
  if (!zt_cArray) zt_cArray = zt_define_class("Array", zt_cObject);
  return zt_cArray;
}
}  // namespace zt::coll

namespace zt::coll {

long ary_capa(zt_value a) {
  if (ary_embedded(a)) return ZT_ARRAY_INPLACE_MAX;
  return (long)reinterpret_cast<zt_array_object *>(a)->as.heap.capa;
}

// The in-place length sits in the header flags, so its old bits are cleared before the new ones go
// in. Nothing is checked: n must lie between 0 and the capacity.
void ary_set_len(zt_value a, long n) {
  auto *o = reinterpret_cast<zt_array_object *>(a);
  if (ary_embedded(a)) {
    o->basic.flags = (o->basic.flags & ~ZT_ARRAY_INPLACE_LEN_MASK) |
                     ((uint64_t)n << ZT_ARRAY_INPLACE_LEN_SHIFT);
  } else {
    o->as.heap.len = n;
  }
}

void ary_reserve(zt_value a, long n) {
  if (n <= ary_capa(a)) return;
  // Bounds the request to 2^60 bytes of elements, so neither the growth by half nor the
  // multiplication by the element size can overflow.
  if (n > (long)(((size_t)1 << 60) / sizeof(zt_value))) zt_raise(zt_eArgError, "array size too big");
  auto *o = reinterpret_cast<zt_array_object *>(a);
  long cur = ary_capa(a);
  // Growing by half keeps repeated pushes cheap on average. From capacity 16, a request for 17
  // gives 24, while a request for 100 gives exactly 100.
  long capa = std::max<long>(n, cur < 16 ? 16 : cur + cur / 2);
  if (ary_embedded(a)) {
    // The length is read while the flag is still set, and the elements are copied out before the
    // heap fields are written, since both layouts occupy the same space in the object.
    long len = ary_len(a);
    auto *buf = static_cast<zt_value *>(zolt_xmalloc2((size_t)capa, sizeof(zt_value)));
    std::copy_n(o->as.ary, len, buf);
    o->basic.flags &= ~(ZT_ARRAY_INPLACE_FLAG | ZT_ARRAY_INPLACE_LEN_MASK);
    o->as.heap.len = len;
    o->as.heap.capa = capa;
    o->as.heap.ptr = buf;
  } else {
    o->as.heap.ptr =
        static_cast<zt_value *>(zolt_xrealloc2(o->as.heap.ptr, (size_t)capa, sizeof(zt_value)));
    o->as.heap.capa = capa;
  }
}

void ary_push_fast(zt_value a, zt_value v) {
  long n = ary_len(a);
  if (n >= ary_capa(a)) ary_reserve(a, n + 1);
  ary_ptr(a)[n] = v;
  ary_set_len(a, n + 1);
}

// The array starts in place with length 0; capa only sets room aside. A klass of 0 makes a hidden
// array without a class.
zt_value ary_new_class(zt_value klass, long capa) {
  if (capa < 0) zt_raise(zt_eArgError, "negative array size (or size too big)");
  zt_value a = zt::new_object(klass, T_ARRAY | ZT_ARRAY_INPLACE_FLAG);
  if (capa > ZT_ARRAY_INPLACE_MAX) ary_reserve(a, capa);
  return a;
}

// Reserving may move the buffer of dst, so src must not point into dst when n exceeds its
// capacity.
void ary_replace_contents(zt_value dst, const zt_value *src, long n) {
  ary_reserve(dst, n);
  std::copy_n(src, n, ary_ptr(dst));
  ary_set_len(dst, n);
}

zt_value pack_args(int argc, const zt_value *argv) {
  if (argc == 0) return ZT_VALUE_NIL;
  if (argc == 1) return argv[0];
  return zt_ary_new_from_values(argc, argv);
}

int compare_values(zt_value a, zt_value b) {
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    int64_t x = ZT_FIX2LONG(a), y = ZT_FIX2LONG(b);
    return x < y ? -1 : x > y;
  }
  // Only plain Strings take the short way. A subclass or a singleton may have its own <=>, so
  // those go through the general comparison.
  if (is_string(a) && is_string(b) && zt_class_of(a) == zt_cString && zt_class_of(b) == zt_cString) {
    int r = zt_str_cmp(a, b);
    return r < 0 ? -1 : r > 0;
  }
  zt_value r = zt::obj_cmp(a, b);
  return zt_cmpint(r, a, b);
}

namespace {
// Serves the set as both hash and equality. Objects are compared by identity, so a lookup runs no
// script code.
struct RecursionKey {
  bool operator()(const RecursionEntry &a, const RecursionEntry &b) const {
    return a.tag == b.tag && a.obj == b.obj && a.paired == b.paired;
  }
  size_t operator()(const RecursionEntry &e) const {
    uint64_t h = (uint64_t)e.obj * 0x9e3779b97f4a7c15ULL;
    h ^= ((uint64_t)e.paired + 0x632be59bd9b4e019ULL) * 0xbf58476d1ce4e5b9ULL;
    h ^= (uint64_t)e.tag * 0x94d049bb133111ebULL;
    return (size_t)(h ^ (h >> 29));
  }
};
// Per thread: the entries in nesting order, and a set of them so that a deep nesting is not
// searched level by level at every level.
thread_local std::vector<RecursionEntry> recursion_stack;
thread_local std::unordered_set<RecursionEntry, RecursionKey, RecursionKey> recursion_set;
}  // namespace

// False means the entry was already there and nothing changed. Each true answer needs one matching
// recursion_pop.
bool recursion_push(zt_ident tag, zt_value obj, zt_value paired) {
  RecursionEntry e{tag, obj, paired};
  if (!recursion_set.insert(e).second) return false;
  recursion_stack.push_back(e);
  return true;
}
// Removes the newest entry, so pops must run in reverse order of the pushes and never on an empty
// stack.
void recursion_pop() {
  recursion_set.erase(recursion_stack.back());
  recursion_stack.pop_back();
}

// A fiber's own guard entries while it does not run (core/thread/fiber.cpp).
struct RecursionState {
  std::vector<RecursionEntry> stack;
  std::unordered_set<RecursionEntry, RecursionKey, RecursionKey> set;
};
void *recursion_state_new() { return new RecursionState; }
void recursion_state_free(void *p) { delete (RecursionState *)p; }
// Parks the running context's entries in out (which is empty) and installs in's.
void recursion_state_switch(void *out, void *in) {
  auto *o = (RecursionState *)out, *i = (RecursionState *)in;
  // As out starts empty, the first pair of swaps leaves the thread's containers empty, and the
  // second pair hands that emptiness to in, which can then serve as a later out.
  o->stack.swap(recursion_stack);
  o->set.swap(recursion_set);
  recursion_stack.swap(i->stack);
  recursion_set.swap(i->set);
}

zt_value enum_size_of_array(zt_value obj, zt_value, zt_value) {
  return ZT_LONG2NUM(ary_len(obj));
}

}  // namespace zt::coll

using namespace zt::coll;

namespace zt {

zt_value ary_new_hidden(long capa) { return ary_new_class(0, capa); }

void ary_free_buffer(zt_value ary) {
  if (!ary_embedded(ary)) {
    zolt_xfree(reinterpret_cast<zt_array_object *>(ary)->as.heap.ptr);
    reinterpret_cast<zt_array_object *>(ary)->as.heap.ptr = nullptr;
  }
}

void ary_mark(zt_value ary) {
  const zt_value *p = ary_ptr(ary);
  long n = ary_len(ary);
  for (long i = 0; i < n; i++) mark_value(p[i]);
}

}  // namespace zt

extern "C" {

// Bytes of the element buffer outside the slot (0 while the elements lie in place).
ZT_API size_t zt_ary_memsize(zt_value ary);
// Counts capacity, not length: 17 elements in a buffer for 24 report 24 slots.
size_t zt_ary_memsize(zt_value ary) {
  if (ary_embedded(ary)) return 0;
  return (size_t)ary_capa(ary) * sizeof(zt_value);
}

void zt_ary_modify(zt_value ary) {
  if (ZT_HEADER(ary)->flags & ZT_FLAG_FROZEN) zt_check_frozen(ary);
}

zt_value zt_ary_new(void) { return ary_new_class(array_class(), 0); }
zt_value zt_ary_new2(long capa) { return ary_new_class(array_class(), capa); }
zt_value zt_ary_new_capa(long capa) { return ary_new_class(array_class(), capa); }
zt_value zt_ary_tmp_new(long capa) { return ary_new_class(0, capa); }

zt_value zt_ary_new3(long n, ...) {
  zt_value a = zt_ary_new2(n);
  va_list ap;
  va_start(ap, n);
  for (long i = 0; i < n; i++) ary_ptr(a)[i] = va_arg(ap, zt_value);
  va_end(ap);
  // Until this point the length is 0, so the unfilled slots are never taken for elements.
  ary_set_len(a, n);
  return a;
}

zt_value zt_ary_new_from_args(long n, ...) {
  zt_value a = zt_ary_new2(n);
  va_list ap;
  va_start(ap, n);
  for (long i = 0; i < n; i++) ary_ptr(a)[i] = va_arg(ap, zt_value);
  va_end(ap);
  ary_set_len(a, n);
  return a;
}

// With null elts the result is an empty array with room for n, not n nils.
zt_value zt_ary_new4(long n, const zt_value *elts) {
  zt_value a = zt_ary_new2(n);
  if (n > 0 && elts) ary_replace_contents(a, elts, n);
  return a;
}
zt_value zt_ary_new_from_values(long n, const zt_value *elts) { return zt_ary_new4(n, elts); }

zt_value zt_assoc_new(zt_value car, zt_value cdr) { return zt_ary_new3(2, car, cdr); }

zt_value zt_ary_push(zt_value ary, zt_value item) {
  zt_ary_modify(ary);
  ary_push_fast(ary, item);
  return ary;
}

// ptr must not point into ary itself if the call has to grow it, since the old buffer may be gone
// before the copy.
zt_value zt_ary_cat(zt_value ary, const zt_value *ptr, long len) {
  zt_ary_modify(ary);
  long n = ary_len(ary);
  ary_reserve(ary, n + len);
  std::copy_n(ptr, len, ary_ptr(ary) + n);
  ary_set_len(ary, n + len);
  return ary;
}

zt_value zt_ary_pop(zt_value ary) {
  zt_ary_modify(ary);
  long n = ary_len(ary);
  if (n == 0) return ZT_VALUE_NIL;
  zt_value v = ary_ptr(ary)[n - 1];
  ary_set_len(ary, n - 1);
  return v;
}

zt_value zt_ary_shift(zt_value ary) {
  zt_ary_modify(ary);
  long n = ary_len(ary);
  if (n == 0) return ZT_VALUE_NIL;
  zt_value *p = ary_ptr(ary);
  zt_value v = p[0];
  std::copy(p + 1, p + n, p);
  ary_set_len(ary, n - 1);
  return v;
}

zt_value zt_ary_unshift(zt_value ary, zt_value item) {
  zt_ary_modify(ary);
  long n = ary_len(ary);
  ary_reserve(ary, n + 1);
  zt_value *p = ary_ptr(ary);
  // The target overlaps the source one slot higher, so the copy runs from the end; a forward copy
  // would overwrite elements not yet moved.
  std::copy_backward(p, p + n, p + n + 1);
  p[0] = item;
  ary_set_len(ary, n + 1);
  return ary;
}

zt_value zt_ary_entry(zt_value ary, long offset) {
  long n = ary_len(ary);
  // With 3 elements, -1 becomes 2, while -4 becomes -1 and answers nil.
  if (offset < 0) offset += n;
  if (offset < 0 || offset >= n) return ZT_VALUE_NIL;
  return ary_ptr(ary)[offset];
}

void zt_ary_store(zt_value ary, long idx, zt_value val) {
  long n = ary_len(ary);
  if (idx < 0) {
    idx += n;
    if (idx < 0)
      zt_raise(zt_eIndexError, "index %ld too small for array; minimum: -%ld", idx - n, n);
  }
  zt_ary_modify(ary);
  if (idx >= n) {
    ary_reserve(ary, idx + 1);
    // The gap must hold nil before the length covers it. Storing at 5 in an array of 2 fills slots
    // 2 to 4 and makes the length 6.
    std::fill(ary_ptr(ary) + n, ary_ptr(ary) + idx, ZT_VALUE_NIL);
    ary_set_len(ary, idx + 1);
  }
  ary_ptr(ary)[idx] = val;
}

zt_value zt_ary_subseq(zt_value ary, long beg, long len) {
  long n = ary_len(ary);
  // A start equal to the length gives an empty array; only a start beyond it gives nil.
  if (beg > n || beg < 0 || len < 0) return ZT_VALUE_NIL;
  if (beg + len > n) len = n - beg;
  zt_value klass = zt_class_of(ary);
  // A subclass is kept for the result, but a singleton class belongs to one object and a hidden
  // array has none, so both fall back to Array.
  if (klass == 0 || zt::is_singleton(klass)) klass = zt_cArray;
  zt_value r = ary_new_class(zt::real_class(klass), len);
  if (len > 0) ary_replace_contents(r, ary_ptr(ary) + beg, len);
  return r;
}

zt_value zt_ary_aref(int argc, const zt_value *argv, zt_value ary) {
  if (argc == 2) {
    long beg = ZT_NUM2LONG(argv[0]);
    long len = ZT_NUM2LONG(argv[1]);
    if (beg < 0) beg += ary_len(ary);
    return zt_ary_subseq(ary, beg, len);
  }
  if (argc != 1) zt_error_arity(argc, 1, 2);
  zt_value arg = argv[0];
  if (ZT_FIXNUM_P(arg)) return zt_ary_entry(ary, ZT_FIX2LONG(arg));
  long beg, len;
  zt_value r = zt_range_beg_len(arg, &beg, &len, ary_len(ary), 0);
  // False means the argument is no range and is read as an integer index; nil means a range
  // outside the array.
  if (r == ZT_VALUE_FALSE) return zt_ary_entry(ary, ZT_NUM2LONG(arg));
  if (r == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return zt_ary_subseq(ary, beg, len);
}

// The copy is a plain Array even when ary is of a subclass.
zt_value zt_ary_dup(zt_value ary) {
  zt_value r = zt_ary_new2(ary_len(ary));
  ary_replace_contents(r, ary_ptr(ary), ary_len(ary));
  return r;
}

zt_value zt_ary_clear(zt_value ary) {
  zt_ary_modify(ary);
  ary_set_len(ary, 0);
  return ary;
}

zt_value zt_ary_concat(zt_value x, zt_value y) {
  zt_ary_modify(x);
  y = zt_ary_to_ary(y);
  long ny = ary_len(y);
  if (ny > 0) {
    zt_value keep = y;  // y may be x itself
    long nx = ary_len(x);
    // Both pointers are taken after this call, so appending an array to itself reads from the
    // buffer's new place. ny was read earlier, so [1, 2] ends with 4 elements.
    ary_reserve(x, nx + ny);
    std::copy_n(ary_ptr(keep), ny, ary_ptr(x) + nx);
    ary_set_len(x, nx + ny);
  }
  return x;
}

zt_value zt_ary_plus(zt_value x, zt_value y) {
  y = zt::check_array(y);
  long nx = ary_len(x), ny = ary_len(y);
  zt_value r = zt_ary_new2(nx + ny);
  std::copy_n(ary_ptr(x), nx, ary_ptr(r));
  std::copy_n(ary_ptr(y), ny, ary_ptr(r) + nx);
  ary_set_len(r, nx + ny);
  return r;
}

zt_value zt_ary_reverse(zt_value ary) {
  zt_ary_modify(ary);
  std::reverse(ary_ptr(ary), ary_ptr(ary) + ary_len(ary));
  return ary;
}

zt_value zt_ary_includes(zt_value ary, zt_value item) {
  // Length and pointer are read again on each round, because a comparison may run code that
  // changes the array.
  for (long i = 0; i < ary_len(ary); i++)
    if (zt::obj_equal(ary_ptr(ary)[i], item)) return ZT_VALUE_TRUE;
  return ZT_VALUE_FALSE;
}

// Closes the gaps in one pass: deleting 1 from [1, 2, 1, 3] moves 2 to slot 0 and 3 to slot 1,
// then cuts the length to 2. It answers the last element that matched, not item. A frozen array
// without a match gives nil and raises nothing.
zt_value zt_ary_delete(zt_value ary, zt_value item) {
  zt_value found = ZT_VALUE_UNDEF;
  long j = 0;
  for (long i = 0; i < ary_len(ary); i++) {
    zt_value e = ary_ptr(ary)[i];
    if (zt::obj_equal(e, item)) {
      found = e;
      continue;
    }
    if (i != j) {
      zt_ary_modify(ary);
      ary_ptr(ary)[j] = e;
    }
    j++;
  }
  if (found == ZT_VALUE_UNDEF) return ZT_VALUE_NIL;
  zt_ary_modify(ary);
  // A comparison may have shortened the array meanwhile, and the length must not be raised again
  // over dropped slots.
  if (j < ary_len(ary)) ary_set_len(ary, j);
  return found;
}

zt_value zt_ary_delete_at(zt_value ary, long pos) {
  long n = ary_len(ary);
  if (pos < 0) pos += n;
  if (pos < 0 || pos >= n) return ZT_VALUE_NIL;
  zt_ary_modify(ary);
  zt_value *p = ary_ptr(ary);
  zt_value v = p[pos];
  std::copy(p + pos + 1, p + n, p + pos);
  ary_set_len(ary, n - 1);
  return v;
}

zt_value zt_check_array_type(zt_value obj) {
  return zt_check_convert_type(obj, T_ARRAY, "Array", "to_ary");
}

zt_value zt_ary_to_ary(zt_value obj) {
  if (is_array(obj)) return obj;
  zt_value a = zt_check_array_type(obj);
  if (!ZT_NIL_P(a)) return a;
  return zt_ary_new3(1, obj);
}

// zt_Array lives with the other Kernel conversions (vm/object.cpp).

zt_value zt_ary_sort_bang(zt_value ary) {
  zt_ary_modify(ary);
  long n = ary_len(ary);
  if (n < 2) return ary;
  // The anchor keeps every value reachable while the native buffers are sorted.
  zt_value anchor = zt::ary_new_hidden(n * 2);
  ary_replace_contents(anchor, ary_ptr(ary), n);
  // Sorting works on a copy, so a block that changes ary cannot disturb the merge; such changes
  // are overwritten at the end.
  std::vector<zt_value> work(ary_ptr(ary), ary_ptr(ary) + n), tmp(n);
  bool block = zt_block_given_p();
  auto cmp = [block](zt_value a, zt_value b) -> int {
    if (block) {
      zt_value r = zt_yield_values(2, a, b);
      return zt_cmpint(r, a, b);
    }
    return compare_values(a, b);
  };
  merge_sort(work.data(), n, tmp.data(), cmp);
  // Checked a second time because the block may have frozen ary during the sort.
  zt_ary_modify(ary);
  ary_replace_contents(ary, work.data(), n);
  (void)zt_gc_guarded_ptr(&anchor);
  return ary;
}

zt_value zt_ary_freeze(zt_value ary) { return zt_obj_freeze(ary); }

zt_value zt_ary_resize(zt_value ary, long len) {
  zt_ary_modify(ary);
  long n = ary_len(ary);
  if (len < 0) {
    // A negative len counts from the end: -2 on 5 elements keeps 3, and -6 raises.
    len += n;
    if (len < 0) zt_raise(zt_eIndexError, "index %ld too small for array; minimum: -%ld", len - n, n);
  }
  if (len > n) {
    ary_reserve(ary, len);
    std::fill(ary_ptr(ary) + n, ary_ptr(ary) + len, ZT_VALUE_NIL);
  }
  ary_set_len(ary, len);
  return ary;
}

// Elements that are not arrays and do not convert to one are skipped, as are empty ones. The
// answer is the converted pair.
zt_value zt_ary_assoc(zt_value ary, zt_value key) {
  for (long i = 0; i < ary_len(ary); i++) {
    zt_value v = zt_check_array_type(ary_ptr(ary)[i]);
    if (!ZT_NIL_P(v) && ary_len(v) > 0 && zt::obj_equal(ary_ptr(v)[0], key)) return v;
  }
  return ZT_VALUE_NIL;
}

zt_value zt_ary_cmp(zt_value a, zt_value b) {
  b = zt_check_array_type(b);
  if (ZT_NIL_P(b)) return ZT_VALUE_NIL;
  if (a == b) return ZT_INT2FIX(0);
  static zt_ident tag = zt_intern("<=>");
  // Undef comes back both when the shared prefix is equal and when this pair is already being
  // compared; the lengths then decide. [1, 2] against [1, 2, 3] gives -1.
  zt_value r = exec_recursive(tag, a, b, ZT_VALUE_UNDEF, [&]() -> zt_value {
    long n = std::min(ary_len(a), ary_len(b));
    for (long i = 0; i < n && i < ary_len(a) && i < ary_len(b); i++) {
      zt_value c = zt::obj_cmp(ary_ptr(a)[i], ary_ptr(b)[i]);
      // The first result other than 0 is passed on as it is, including nil for elements that
      // cannot be compared.
      if (c != ZT_INT2FIX(0)) return c;
    }
    return ZT_VALUE_UNDEF;
  });
  if (r != ZT_VALUE_UNDEF) return r;
  long d = ary_len(a) - ary_len(b);
  return ZT_INT2FIX(d == 0 ? 0 : d > 0 ? 1 : -1);
}

zt_value zt_get_values_at(zt_value obj, long olen, int argc, const zt_value *argv,
                          zt_value (*func)(zt_value, long)) {
  zt_value result = zt_ary_new2(argc);
  for (int i = 0; i < argc; i++) {
    if (ZT_FIXNUM_P(argv[i])) {
      zt_ary_push(result, func(obj, ZT_FIX2LONG(argv[i])));
      continue;
    }
    long beg, len;
    zt_value r = zt_range_beg_len(argv[i], &beg, &len, olen, 1);
    if (r == ZT_VALUE_FALSE) {
      zt_ary_push(result, func(obj, ZT_NUM2LONG(argv[i])));
    } else if (r == ZT_VALUE_TRUE) {
      // Positions past olen become nil without calling func: beg 1 and len 4 with olen 3 give two
      // fetched values and two nils. A nil answer for a range adds nothing.
      for (long j = beg; j < beg + len; j++)
        zt_ary_push(result, j < olen ? func(obj, j) : ZT_VALUE_NIL);
    }
  }
  return result;
}

}  // extern "C"
