// The GC and ObjectSpace modules.
#include "internal.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Bound to both GC.start and ObjectSpace.garbage_collect. The -1 arity lets callers pass
// arguments, which are ignored.
zt_value gc_start_m(int, const zt_value *, zt_value) {
  collect();
  return ZT_VALUE_NIL;
}
zt_value gc_count_m(zt_value) { return ZT_LONG2NUM((int64_t)gc_count()); }
zt_value gc_stress_m(zt_value) { return ZT_BOOL(gc_stress()); }
// Only the truth of v reaches the collector, but the caller gets v itself back, so setting 1
// returns 1 and not true.
zt_value gc_set_stress_m(zt_value, zt_value v) {
  gc_set_stress(ZT_TEST(v));
  return v;
}
zt_value gc_enable_m(zt_value) { return ZT_BOOL(zt_gc_enable()); }
zt_value gc_disable_m(zt_value) { return ZT_BOOL(zt_gc_disable()); }
// The heap figures are read before the result hash is allocated, so that hash is not part of them.
// Live slots are derived rather than counted: 1000 slots with 300 free give heap_live_num 700.
// heap_length is a number of pages, not of slots.
zt_value gc_stat_m(int, const zt_value *, zt_value) {
  size_t total, free_count, pages;
  heap_stat(&total, &free_count, &pages);
  zt_value h = zt_hash_new();
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("count")), ZT_LONG2NUM((int64_t)gc_count()));
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("heap_length")), ZT_LONG2NUM((int64_t)pages));
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("heap_live_num")), ZT_LONG2NUM((int64_t)(total - free_count)));
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("heap_free_num")), ZT_LONG2NUM((int64_t)free_count));
  return h;
}

// Filter for each_object: slots without a class, internal node types and singleton classes must
// not be handed to a script as ordinary objects. count_objects does not use it and counts those
// slots too.
bool visible(zt_value v) {
  zt_value k = ZT_HEADER(v)->cls;
  int t = ZT_BUILTIN_TYPE(v);
  if (!k || t == T_ICLASS || t == T_NODE || t == T_ZOMBIE) return false;
  if ((t == T_CLASS) && is_singleton(v)) return false;
  return true;
}

zt_value os_each_object(int argc, const zt_value *argv, zt_value self) {
  // A nil class, passed or left out, means no filter.
  zt_value klass = argc > 0 ? argv[0] : ZT_VALUE_NIL;
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_object")), argc, argv);
  // Matches are gathered first and yielded after the walk, so a block that allocates or starts a
  // collection cannot disturb the heap while it is being walked. Objects the block creates are not
  // visited, and the returned count is fixed before the first yield.
  zt_value list = zt_ary_new();
  heap_each_object([&](zt_value v) {
    if (!visible(v)) return;
    if (klass != ZT_VALUE_NIL && !ZT_TEST(zt_obj_is_kind_of(v, klass))) return;
    zt_ary_push(list, v);
  });
  long n = zt_array_length(list);
  for (long i = 0; i < n; i++) zt_yield(zt_array_ptr(list)[i]);
  return ZT_LONG2NUM(n);
}

// TOTAL and FREE slots, then the live objects of each type present, in type order; into the
// given hash (its other keys set to 0) or a new one.
zt_value os_count_objects(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  zt_value h = ZT_VALUE_NIL;
  if (argc == 1) {
    h = argv[0];
    if (ZT_SPECIAL_CONST_P(h) || ZT_BUILTIN_TYPE(h) != T_HASH) zt_raise(zt_eTypeError, "non-hash given");
  }
  // Indexed by type tag, so the order must follow the tag values. Tags with a null name are
  // counted but left out of the result.
  static const char *const names[32] = {
      nullptr,     "T_OBJECT", "T_CLASS", "T_MODULE", "T_FLOAT",  "T_STRING", "T_REGEXP",  "T_ARRAY",
      "T_HASH",    "T_STRUCT", "T_BIGNUM", "T_FILE",  "T_DATA",   "T_MATCH",  "T_COMPLEX", "T_RATIONAL",
      nullptr,     "T_NIL",    "T_TRUE",  "T_FALSE",  "T_SYMBOL", "T_FIXNUM", nullptr,     nullptr,
      nullptr,     nullptr,    nullptr,   "T_UNDEF",  "T_NODE",   "T_ICLASS", "T_ZOMBIE",  nullptr};
  size_t counts[32] = {};
  // Counting ends before a new result hash is made, so that hash does not appear in its own T_HASH
  // figure.
  heap_each_object([&](zt_value v) { counts[ZT_HEADER(v)->flags & T_MASK]++; });
  size_t total, free_count, pages;
  heap_stat(&total, &free_count, &pages);
  if (ZT_NIL_P(h)) {
    h = zt_hash_new();
  } else {
    // A reused hash may hold types that have since vanished: an old T_STRUCT of 5 becomes 0 here
    // and stays 0, because the last loop writes only types with a nonzero count. Walking a
    // separate key array avoids storing into the hash while iterating over it.
    zt_value keys = zt_funcall(h, zt_intern("keys"), 0);
    for (long i = 0; i < zt_array_length(keys); i++) zt_hash_aset(h, zt_array_ptr(keys)[i], ZT_INT2FIX(0));
  }
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("TOTAL")), ZT_LONG2NUM((int64_t)total));
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("FREE")), ZT_LONG2NUM((int64_t)free_count));
  for (int t = 0; t < 32; t++)
    if (counts[t] && names[t]) zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern(names[t])), ZT_LONG2NUM((int64_t)counts[t]));
  return h;
}

}  // namespace

void init_gc_module() {
  zt_mGC = zt_define_module("GC");
  define_singleton_methods(zt_mGC, {
                                       {"start", fn(gc_start_m), -1},
                                       {"count", fn(gc_count_m), 0},
                                       {"stress", fn(gc_stress_m), 0},
                                       {"stress=", fn(gc_set_stress_m), 1},
                                       {"enable", fn(gc_enable_m), 0},
                                       {"disable", fn(gc_disable_m), 0},
                                       {"stat", fn(gc_stat_m), -1},
                                   });
  zt_mObjectSpace = zt_define_module("ObjectSpace");
  zt_define_module_function(zt_mObjectSpace, "garbage_collect", fn(gc_start_m), -1);
  zt_define_module_function(zt_mObjectSpace, "each_object", fn(os_each_object), -1);
  zt_define_module_function(zt_mObjectSpace, "count_objects", fn(os_count_objects), -1);
}

}  // namespace zt

extern "C" {
zt_value zt_mGC, zt_mObjectSpace;
}
