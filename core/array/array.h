// Helpers shared by the collection units (arrays, hashes, ranges, enumerables).
#pragma once

#include <type_traits>
#include <utility>

#include "internal.h"

namespace zt::coll {

// ------------------------------------------------------------ array storage
inline bool ary_embedded(zt_value a) {
  return (ZT_HEADER(a)->flags & ZT_ARRAY_INPLACE_FLAG) != 0;
}
inline long ary_len(zt_value a) { return (long)zt_array_length(a); }
inline zt_value *ary_ptr(zt_value a) { return zt_array_ptr(a); }
inline zt_value ary_at(zt_value a, long i) { return i < ary_len(a) ? ary_ptr(a)[i] : ZT_VALUE_NIL; }
long ary_capa(zt_value a);
void ary_set_len(zt_value a, long n);
void ary_reserve(zt_value a, long n);  // capacity for n elements, no frozen check
void ary_push_fast(zt_value a, zt_value v);  // push without frozen check
zt_value ary_new_class(zt_value klass, long capa);
void ary_replace_contents(zt_value dst, const zt_value *src, long n);  // dst must be modifiable
inline void ary_check_modify(zt_value a) {
  if (ZT_HEADER(a)->flags & ZT_FLAG_FROZEN) zt_ary_modify(a);
}
inline bool is_array(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_ARRAY; }
inline bool is_hash(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_HASH; }
inline bool is_string(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_STRING; }

// ------------------------------------------------------------ comparisons
// a <=> b as an int; ArgumentError "comparison of X with Y failed" when it answers nil.
int compare_values(zt_value a, zt_value b);
// Stable merge sort of n values; cmp(a, b) answers <0, 0, >0 and may call script code.
// The values must stay reachable elsewhere while it runs (the buffer is native memory).
template <typename Cmp>
void merge_sort(zt_value *v, long n, zt_value *tmp, Cmp &cmp) {
  if (n < 2) return;
  if (n <= 8) {
    for (long i = 1; i < n; i++) {
      zt_value x = v[i];
      long j = i;
      while (j > 0 && cmp(v[j - 1], x) > 0) {
        v[j] = v[j - 1];
        j--;
      }
      v[j] = x;
    }
    return;
  }
  long m = n / 2;
  merge_sort(v, m, tmp, cmp);
  merge_sort(v + m, n - m, tmp, cmp);
  long i = 0, j = m, k = 0;
  while (i < m && j < n) tmp[k++] = cmp(v[i], v[j]) <= 0 ? v[i++] : v[j++];
  while (i < m) tmp[k++] = v[i++];
  while (j < n) tmp[k++] = v[j++];
  for (long x = 0; x < n; x++) v[x] = tmp[x];
}

// ------------------------------------------------------------ recursion guard
// Runs f() unless (obj, paired) is already being processed under the same tag, in which
// case it answers on_recursion. Used by inspect, join, ==, hash of nested containers.
struct RecursionEntry {
  zt_ident tag;
  zt_value obj;
  zt_value paired;
};
bool recursion_push(zt_ident tag, zt_value obj, zt_value paired);  // false when already in
void recursion_pop();
template <typename F>
zt_value exec_recursive(zt_ident tag, zt_value obj, zt_value paired, zt_value on_recursion, F &&f) {
  zt::check_stack();  // nesting without a cycle still recurses once per level
  if (!recursion_push(tag, obj, paired)) return on_recursion;
  struct Pop {
    ~Pop() { recursion_pop(); }
  } pop;
  return f();
}

// ------------------------------------------------------------ iteration
// Calls obj.meth(args) with a native block that forwards each yield to f(argc, argv).
// f answers the block's value. The closure's address travels as a fixnum.
template <typename F>
zt_value block_call(zt_value obj, zt_ident meth, int argc, const zt_value *argv, F &&f) {
  using Fn = std::remove_reference_t<F>;
  auto tramp = [](zt_value yielded, zt_value data, int n, const zt_value *v, zt_value) -> zt_value {
    Fn *fp = reinterpret_cast<Fn *>((intptr_t)ZT_FIX2LONG(data));
    if (n == 0) return (*fp)(1, &yielded);
    return (*fp)(n, v);
  };
  return zt_block_call(obj, meth, argc, argv, tramp, ZT_INT2FIX((intptr_t)&f));
}
template <typename F>
zt_value each(zt_value obj, F &&f) {
  static zt_ident id_each = zt_intern("each");
  return block_call(obj, id_each, 0, nullptr, std::forward<F>(f));
}

zt_value array_class();  // zt_cArray, made on first use
zt_value hash_class();   // zt_cHash, made on first use

// The Enumerable module, made on first use (the collections include it before its methods exist).
zt_value enumerable_module();

// The yielded values as one value: nil, the value, or an array of them.
zt_value pack_args(int argc, const zt_value *argv);

// Enumerator for a method called without a block.
zt_value enum_for(zt_value self, const char *meth, int argc = 0, const zt_value *argv = nullptr,
                  zt_enumerator_size_func size = nullptr);
zt_value enum_size_of_array(zt_value obj, zt_value args, zt_value eobj);  // obj.length
zt_value enum_size_of_hash(zt_value obj, zt_value args, zt_value eobj);   // obj.size

inline zt_ident id(const char *name) { return zt_intern(name); }
inline bool rtest(zt_value v) { return ZT_TEST(v); }


// Lookups that compute the key's hash once: find answers the entry position or -1.
uint64_t st_key_hash(struct st_table *t, uintptr_t key);
int64_t st_find_hashed(struct st_table *t, uint64_t h, uintptr_t key);
// The same with a compare that runs no script code: it answers 0 for the entry sought, a
// positive number for another, a negative one to give up the search (then -2).
int64_t st_find_hashed_by(struct st_table *t, uint64_t h, uintptr_t key,
                          int (*cmp)(uintptr_t key, uintptr_t stored));
void st_append_hashed(struct st_table *t, uint64_t h, uintptr_t key, uintptr_t value);
// Removes the entry at a position of the entry array (no key comparison).
void st_remove_position(struct st_table *t, uint64_t ix);
// Replaces the record at a position found by st_find_hashed.
void st_set_record(struct st_table *t, uint64_t ix, uintptr_t value);
// Exchanges two tables' entries, index and kind; a search running on either starts again.
void st_swap_contents(struct st_table *dst, struct st_table *src);

// Hash internals shared with arrays (to_h, uniq, &, |, -).
zt_value hash_new_hidden();
bool hash_lookup(zt_value hash, zt_value key, zt_value *val);
void hash_store_raw(zt_value hash, zt_value key, zt_value val);  // no string key copy
void hash_reserve(zt_value hash, long n);  // room for n entries in a hash with none yet
bool hash_delete_key(zt_value hash, zt_value key, zt_value *val);

// h[lit] and h[lit] = val for a Hash whose [] and []= are the built-in ones, where lit is a
// frozen plain String that must not reach script code. Both answer false, having done nothing,
// when the general way must run: the hash compares by identity, has a default proc (aref
// only), or holds a key of the same hash that is not a plain String (its eql? would run).
// A new key is a frozen copy of lit.
bool hash_aref_literal(zt_value h, zt_value lit, zt_value *val);
bool hash_aset_literal(zt_value h, zt_value lit, zt_value val);
// The same for a new plain String key that nothing else refers to: a new entry keeps it,
// frozen, in place of a copy. Also false for a hash with a default proc.
bool hash_aset_fresh(zt_value h, zt_value key, zt_value val);
// True while Hash#[] (Hash#[]=) is the built-in method and public.
bool hash_aref_builtin();
bool hash_aset_builtin();

}  // namespace zt::coll
