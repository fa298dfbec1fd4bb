// The Hash-like database class over a key/value back end, one template for every back end.
// A back end B supplies its handle and its variation points:
//
//   using Handle; using Count;                       handle type, width of the pair count
//   static const char *const kName                   class name ("Pagestore")
//   static zt_value klass, error                     the class and its error class
//   [[noreturn]] static void closed()                the closed-store error
//   static Handle *open(const char *path, int flags, int mode)      null with errno on failure
//   static void close(Handle *)
//   static bool fetch(Handle *, Bytes key, Bytes *value)             false when absent
//   static int store(Handle *, Bytes key, Bytes value)               0 on success
//   static int remove(Handle *, Bytes key)                           0 on success
//   static bool first(Handle *, Bytes *key), next(Handle *, Bytes *key)
//   static zt_value str_out(const char *, long)     a string handed to scripts
//   static zt_value prepare(zt_value), prepare_store(zt_value)   a key or value argument
//   [[noreturn]] static void store_failed()         after a failed store (errno as left)
//   static const char *const kIndexWarning
//   static void release(Bytes)                       frees an item the back end handed over
//   static Handle *open_args(int argc, const zt_value *argv, bool *nil_result)
//                                                    the open chain for initialize's arguments
//   [[noreturn]] static void delete_failed(const char *what)
//   constants: kBlockOnAref (a block gets missing keys in [] and values_at), kNilStoreDeletes,
//   kDeleteLowersCount, kShiftLowersCount, kFrozenWalkKeys, kLookupBeforeModify, kSkipGoneKeys,
//   kReprepareCollected (delete_if prepares each collected key again before removing it)
#ifndef PAGESTORE_DBM_CLASS_H
#define PAGESTORE_DBM_CLASS_H

#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include "zolt/io.h"
#include "zolt/zolt.h"

namespace dbmclass {

struct Bytes {
  const char *data;
  long size;
};

template <class B>
struct Db {
  using Handle = typename B::Handle;
  struct Record {
    typename B::Count count;
    Handle *handle;
  };

  static void free_record(void *p) {
    auto *r = static_cast<Record *>(p);
    if (!r) return;
    if (r->handle) B::close(r->handle);
    zolt_xfree(r);
  }

  static zt_value alloc(zt_value klass) {
    return zt_data_object_alloc(klass, nullptr, nullptr, free_record);
  }

  static Record *record(zt_value obj) {
    zt_check_type(obj, T_DATA);
    return static_cast<Record *>(ZT_DATA_PTR(obj));
  }

  // The open handle; the closed error for an object without record or with a closed store.
  static Handle *handle(zt_value obj) {
    Record *r = record(obj);
    if (!r || !r->handle) B::closed();
    return r->handle;
  }

  static void modify(zt_value obj) {
    zt_secure(4);
    if (ZT_OBJ_FROZEN(obj)) zt_error_frozen(B::kName);
  }

  static Bytes bytes(zt_value s) {
    return {zt_string_ptr(s), (long)zt_long2int_inline(zt_string_length(s))};
  }

  static zt_value out(Bytes b) { return B::str_out(b.data, b.size); }

  // ---- opening and closing ----

  static zt_value initialize(int argc, const zt_value *argv, zt_value obj) {
    bool nil_result = false;
    Handle *h = B::open_args(argc, argv, &nil_result);
    if (!h) return ZT_VALUE_NIL;  // open_args raised unless nil is the answer
    // a second initialize closes the store the object held before
    if (Record *old = record(obj)) {
      if (old->handle) B::close(old->handle);
      old->handle = h;
      old->count = -1;
      return obj;
    }
    auto *r = static_cast<Record *>(zolt_xmalloc(sizeof(Record)));
    r->handle = h;
    r->count = -1;
    ZT_DATA_PTR(obj) = r;
    return obj;
  }

  static zt_value close_m(zt_value obj) {
    Handle *h = handle(obj);
    B::close(h);
    record(obj)->handle = nullptr;
    return ZT_VALUE_NIL;
  }

  static zt_value s_open(int argc, const zt_value *argv, zt_value klass) {
    zt_value obj = alloc(klass);
    if (ZT_NIL_P(initialize(argc, argv, obj))) return ZT_VALUE_NIL;
    if (zt_block_given_p()) return zt_ensure(zt_yield, obj, close_m, obj);
    return obj;
  }

  static zt_value closed_p(zt_value obj) {
    zt_check_type(obj, T_DATA);
    Record *r = static_cast<Record *>(ZT_DATA_PTR(obj));
    return ZT_BOOL(!r || !r->handle);
  }

  // ---- look-ups ----

  static bool fetch_bytes(Handle *h, Bytes key, Bytes *val) {
    errno = 0;
    return B::fetch(h, key, val);
  }

  // The value as a string, or nil; owned items are released.
  static zt_value value_of(Handle *h, Bytes key) {
    Bytes v;
    if (!fetch_bytes(h, key, &v)) return ZT_VALUE_NIL;
    zt_value s = out(v);
    B::release(v);
    return s;
  }

  static zt_value lookup(zt_value obj, zt_value key, zt_value ifnone, bool block = true) {
    zt_value given = key;
    key = B::prepare(key);
    Handle *h = handle(obj);
    zt_value v = value_of(h, bytes(key));
    if (!ZT_NIL_P(v)) return v;
    if (block && ZT_NIL_P(ifnone) && zt_block_given_p())
      return zt_yield(B::kBlockGetsPrepared ? out(bytes(key)) : given);
    return ifnone;
  }

  static zt_value aref(zt_value obj, zt_value key) {
    return lookup(obj, key, ZT_VALUE_NIL, B::kBlockOnAref);
  }

  static zt_value fetch_m(int argc, const zt_value *argv, zt_value obj) {
    zt_value key, ifnone;
    int n = zt_scan_args(argc, argv, "11", &key, &ifnone);
    zt_value r = lookup(obj, key, ifnone);
    if (n == 1 && !zt_block_given_p() && ZT_NIL_P(r)) zt_raise(zt_eIndexError, "key not found");
    return r;
  }

  static zt_value values_at(int argc, const zt_value *argv, zt_value obj) {
    zt_value ary = zt_ary_new2(argc);
    for (int i = 0; i < argc; ++i)
      zt_ary_push(ary, lookup(obj, argv[i], ZT_VALUE_NIL, B::kBlockOnAref));
    return ary;
  }

  static zt_value has_key(zt_value obj, zt_value key) {
    key = B::prepare(key);
    Bytes k = bytes(key);
    Handle *h = handle(obj);
    errno = 0;
    return ZT_BOOL(B::exists(h, k));
  }

  // ---- walks ----

  // Calls fn(handle, key bytes) for every key, in the back end's order; fn answers false to
  // stop. With recheck the closed check runs after each call.
  template <typename Fn>
  static void walk(zt_value obj, bool recheck, Fn fn) {
    Handle *h = handle(obj);
    Bytes k;
    errno = 0;
    for (bool more = B::first(h, &k); more; more = B::next(h, &k)) {
      if (!fn(h, k)) {
        B::release(k);
        return;
      }
      if (recheck) h = handle(obj);
      errno = 0;
    }
  }

  static zt_value pair_of(Handle *h, Bytes k) {
    zt_value ks = out(k);
    zt_value vs = value_of(h, k);
    return zt_assoc_new(ks, vs);
  }

  static zt_value find_value(zt_value obj, zt_value val, bool want_key) {
    val = B::prepare(val);
    Bytes want = bytes(val);
    zt_value found = ZT_VALUE_NIL;
    bool hit = false;
    walk(obj, false, [&](Handle *h, Bytes k) {
      Bytes v;
      if (!fetch_bytes(h, k, &v)) return true;
      bool same = v.size == want.size &&
                  (want.size == 0 || memcmp(v.data, want.data, (size_t)want.size) == 0);
      B::release(v);
      if (same) {
        hit = true;
        if (want_key) found = out(k);
        return false;
      }
      return true;
    });
    if (want_key) return found;
    return ZT_BOOL(hit);
  }

  static zt_value key_m(zt_value obj, zt_value val) { return find_value(obj, val, true); }
  static zt_value index_m(zt_value obj, zt_value val) {
    zt_warn("%s", B::kIndexWarning);
    return find_value(obj, val, true);
  }
  static zt_value has_value(zt_value obj, zt_value val) { return find_value(obj, val, false); }

  static zt_value enumerator(zt_value obj) {
    return zt_enumeratorize_with_size(obj, zt_id_to_sym(zt_frame_this_func()), 0, nullptr, nullptr);
  }

  static zt_value each_pair(zt_value obj) {
    if (!zt_block_given_p()) return enumerator(obj);
    walk(obj, true, [&](Handle *h, Bytes k) {
      zt_yield(pair_of(h, k));
      return true;
    });
    return obj;
  }

  static zt_value each_key(zt_value obj) {
    if (!zt_block_given_p()) return enumerator(obj);
    walk(obj, true, [&](Handle *, Bytes k) {
      zt_yield(out(k));
      return true;
    });
    return obj;
  }

  static zt_value each_value(zt_value obj) {
    if (!zt_block_given_p()) return enumerator(obj);
    walk(obj, true, [&](Handle *h, Bytes k) {
      zt_yield(value_of(h, k));
      return true;
    });
    return obj;
  }

  static zt_value select(zt_value obj) {
    zt_value ary = zt_ary_new();
    walk(obj, true, [&](Handle *h, Bytes k) {
      zt_value pair = pair_of(h, k);
      if (ZT_TEST(zt_yield(pair))) zt_ary_push(ary, pair);
      return true;
    });
    return ary;
  }

  template <int Kind>  // 0 keys, 1 values, 2 pairs
  static zt_value collect(zt_value obj) {
    zt_value ary = zt_ary_new();
    walk(obj, false, [&](Handle *h, Bytes k) {
      if (Kind == 0) {
        zt_ary_push(ary, out(k));
      } else if (Kind == 1) {
        zt_ary_push(ary, value_of(h, k));
      } else {
        zt_ary_push(ary, pair_of(h, k));
      }
      return true;
    });
    return ary;
  }

  template <bool Invert>
  static zt_value to_hash(zt_value obj) {
    zt_value hash = zt_hash_new();
    walk(obj, false, [&](Handle *h, Bytes k) {
      zt_value ks = out(k);
      zt_value vs = value_of(h, k);
      if (Invert)
        zt_hash_aset(hash, vs, ks);
      else
        zt_hash_aset(hash, ks, vs);
      return true;
    });
    return hash;
  }

  static zt_value reject(zt_value obj) { return zt_hash_delete_if(to_hash<false>(obj)); }

  static zt_value length(zt_value obj) {
    Record *r = record(obj);
    handle(obj);
    if (r->count > 0) return zt_long2num_inline(r->count);
    typename B::Count n = 0;
    walk(obj, false, [&](Handle *, Bytes) {
      ++n;
      return true;
    });
    r->count = n;
    return zt_long2num_inline(n);
  }

  static zt_value empty_p(zt_value obj) {
    Record *r = record(obj);
    Handle *h = handle(obj);
    if (r->count < 0) {
      Bytes k;
      errno = 0;
      bool any = B::first(h, &k);
      if (any) B::release(k);
      return ZT_BOOL(!any);
    }
    return ZT_BOOL(r->count == 0);
  }

  // ---- changes ----

  static zt_value delete_m(zt_value obj, zt_value key) {
    if (!B::kLookupBeforeModify) modify(obj);
    zt_value given = key;
    key = B::prepare(key);
    Handle *h = handle(obj);
    if (!B::kDeleteLowersCount) record(obj)->count = -1;
    zt_value vs = value_of(h, bytes(key));
    if (ZT_NIL_P(vs)) {
      zt_value r = ZT_VALUE_NIL;
      if (zt_block_given_p()) r = zt_yield(B::kBlockGetsPrepared ? key : given);
      if (B::kLookupBeforeModify) modify(obj);
      return r;
    }
    if (B::kLookupBeforeModify) modify(obj);
    h = handle(obj);
    errno = 0;
    if (B::remove(h, bytes(key)) != 0) {
      record(obj)->count = -1;
      B::delete_failed("dbm_delete failed");
    }
    if (B::kDeleteLowersCount && record(obj)->count >= 0) --record(obj)->count;
    return vs;
  }

  static zt_value store_m(zt_value obj, zt_value key, zt_value val) {
    if (B::kNilStoreDeletes && ZT_NIL_P(val)) {
      delete_m(obj, key);
      return ZT_VALUE_NIL;
    }
    modify(obj);
    key = B::prepare_store(key);
    val = B::prepare_store(val);
    Handle *h = handle(obj);
    record(obj)->count = -1;
    errno = 0;  // a stale EPERM must not read as a refusal
    if (B::store(h, bytes(key), bytes(val)) != 0) {
      if (errno == EPERM) zt_sys_fail(nullptr);
      B::store_failed();
    }
    return val;
  }

  static zt_value shift(zt_value obj) {
    modify(obj);
    Handle *h = handle(obj);
    Bytes k;
    errno = 0;
    if (!B::first(h, &k)) return ZT_VALUE_NIL;
    zt_value pair = pair_of(h, k);
    B::release(k);
    zt_value ks = zt_array_ptr(pair)[0];
    errno = 0;
    // a removal that fails raises, so a read-only store never hands out one pair for ever
    if (B::remove(h, bytes(ks)) != 0) {
      record(obj)->count = -1;
      B::delete_failed("dbm_delete failed");
    }
    Record *r = record(obj);
    if (!B::kShiftLowersCount)
      r->count = -1;
    else if (r->count >= 0)
      --r->count;
    return pair;
  }

  static zt_value yield_value(zt_value v) { return zt_yield(v); }

  static zt_value delete_if(zt_value obj) {
    zt_value keys = B::kFrozenWalkKeys ? zt_ary_tmp_new(0) : zt_ary_new();
    int state = 0;
    modify(obj);
    Handle *h = handle(obj);
    Record *r = record(obj);
    typename B::Count saved = r->count;
    r->count = -1;
    Bytes k;
    errno = 0;
    for (bool more = B::first(h, &k); more; more = B::next(h, &k)) {
      zt_value ks = out(k);
      if (B::kFrozenWalkKeys) ZT_FL_SET(ks, ZT_FLAG_FROZEN);
      zt_value vs = value_of(h, k);
      zt_value pair = zt_assoc_new(zt_str_dup(ks), vs);
      zt_value res = zt_protect(yield_value, pair, &state);
      if (state) {
        B::release(k);
        break;
      }
      if (ZT_TEST(res)) zt_ary_push(keys, ks);
      h = handle(obj);
      errno = 0;
    }
    long n = zt_array_length(keys);
    long removed = 0;
    for (long i = 0; i < n; ++i) {
      zt_value ks = zt_array_ptr(keys)[i];
      if (B::kReprepareCollected) ks = B::prepare(ks);
      Handle *hh = handle(obj);
      errno = 0;
      if (B::kSkipGoneKeys && !B::exists(hh, bytes(ks))) continue;
      if (B::remove(hh, bytes(ks)) != 0) B::delete_failed("pagestore_delete failed");
      ++removed;
    }
    if (state) zt_jump_tag(state);
    if (saved > 0) record(obj)->count = saved - (typename B::Count)removed;
    if (B::kFrozenWalkKeys) zt_ary_clear(keys);
    return obj;
  }

  static zt_value clear(zt_value obj) {
    modify(obj);
    Handle *h = handle(obj);
    Record *r = record(obj);
    r->count = -1;
    Bytes k;
    for (;;) {
      errno = 0;
      if (!B::first(h, &k)) break;
      // the key points into the engine's buffer: copy it before the removal
      zt_value ks = out(k);
      B::release(k);
      errno = 0;
      if (B::remove(h, bytes(ks)) != 0) {
        r->count = -1;
        B::delete_failed("pagestore_delete failed");
      }
    }
    r->count = 0;
    return obj;
  }

  static zt_value update_i(zt_value pair, zt_value obj, int, const zt_value *, zt_value) {
    zt_check_type(pair, T_ARRAY);
    if (zt_array_length(pair) < 2) zt_raise(zt_eArgError, "pair must be [key, value]");
    store_m(obj, zt_array_ptr(pair)[0], zt_array_ptr(pair)[1]);
    return ZT_VALUE_NIL;
  }

  static zt_value update(zt_value obj, zt_value other) {
    zt_block_call(other, zt_intern("each_pair"), 0, nullptr, update_i, obj);
    return obj;
  }

  static zt_value replace(zt_value obj, zt_value other) {
    clear(obj);
    return update(obj, other);
  }

  static void define() {
    zt_include_module(B::klass, zt_mEnumerable);
    zt_define_alloc_func(B::klass, alloc);
    zt_define_singleton_method(B::klass, "open", zolt::method_fn(s_open), -1);
    zolt::define_methods(B::klass, {
        {"initialize", zolt::method_fn(initialize), -1},
        {"close", zolt::method_fn(close_m), 0},
        {"closed?", zolt::method_fn(closed_p), 0},
        {"[]", zolt::method_fn(aref), 1},
        {"fetch", zolt::method_fn(fetch_m), -1},
        {"[]=", zolt::method_fn(store_m), 2},
        {"store", zolt::method_fn(store_m), 2},
        {"index", zolt::method_fn(index_m), 1},
        {"key", zolt::method_fn(key_m), 1},
        {"select", zolt::method_fn(select), 0},
        {"values_at", zolt::method_fn(values_at), -1},
        {"length", zolt::method_fn(length), 0},
        {"size", zolt::method_fn(length), 0},
        {"empty?", zolt::method_fn(empty_p), 0},
        {"each", zolt::method_fn(each_pair), 0},
        {"each_value", zolt::method_fn(each_value), 0},
        {"each_key", zolt::method_fn(each_key), 0},
        {"each_pair", zolt::method_fn(each_pair), 0},
        {"keys", zolt::method_fn(collect<0>), 0},
        {"values", zolt::method_fn(collect<1>), 0},
        {"shift", zolt::method_fn(shift), 0},
        {"delete", zolt::method_fn(delete_m), 1},
        {"delete_if", zolt::method_fn(delete_if), 0},
        {"reject!", zolt::method_fn(delete_if), 0},
        {"reject", zolt::method_fn(reject), 0},
        {"clear", zolt::method_fn(clear), 0},
        {"invert", zolt::method_fn(to_hash<true>), 0},
        {"update", zolt::method_fn(update), 1},
        {"replace", zolt::method_fn(replace), 1},
        {"has_key?", zolt::method_fn(has_key), 1},
        {"include?", zolt::method_fn(has_key), 1},
        {"key?", zolt::method_fn(has_key), 1},
        {"member?", zolt::method_fn(has_key), 1},
        {"has_value?", zolt::method_fn(has_value), 1},
        {"value?", zolt::method_fn(has_value), 1},
        {"to_a", zolt::method_fn(collect<2>), 0},
        {"to_hash", zolt::method_fn(to_hash<false>), 0},
    });
  }
};

}  // namespace dbmclass

#endif
