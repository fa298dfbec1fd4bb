// ObjectSpace finalizers and _id2ref, and the heap walk of the introspection plug-in.
// A finalizer is noted on the object by a flag bit; the sweep hands the object's id and
// procs over, and they run later at a safe point (and, for live objects, at exit).
#include <unordered_map>

#include "thread/thread_internal.h"
#include "vm/vm.h"
#include "zolt/object_space.h"

namespace zt {

namespace {

// Holds finalizer procs in a side table keyed by object, with a queue for objects that have died.
// Registering fills the table, the sweep hook moves an entry to the queue while the object's id
// can still be worked out, and object_space_run_finalizers drains the queue later, since script
// code must not run inside a sweep. At exit the queue is drained first, then whatever the table
// still holds. The rest turns ids back into values and lets a plug-in walk and classify heap
// slots.
struct Finalizers : RootList {
  std::unordered_map<zt_value, zt_value> table;        // object (not marked) -> procs array
  std::vector<std::pair<zt_value, zt_value>> pending;  // (object id, procs) of dead objects
  void mark() override {
    for (auto &p : table) mark_value(p.second);
    for (auto &p : pending) mark_value(p.second);
  }
};
Finalizers &fin() {
  // Never deleted, so the table outlives static destruction at process exit.
  static Finalizers *f = new Finalizers;
  return *f;
}
bool running_finalizers = false;

void run_list(zt_value id, zt_value procs) {
  for (long i = 0; i < zt_array_length(procs); i++) {
    zt_value p = zt_array_ptr(procs)[i];
    // zt_protect passes on a single word, so both values travel by the address of this local,
    // which outlives the call.
    struct Call {
      zt_value p, id;
    } c{p, id};
    int st = 0;
    zt_protect([](zt_value a) -> zt_value {
      auto *cc = (Call *)(uintptr_t)a;
      return zt_funcall(cc->p, zt_intern("call"), 1, cc->id);
    }, (zt_value)(uintptr_t)&c, &st);
    // A proc that raises loses only its own run: the error is dropped and the loop goes on to the
    // next proc.
    if (st) current->pending = nullptr;
  }
}

zt_value os_define_finalizer(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_value proc = argc > 1 ? argv[1] : (zt_block_given_p() ? zt_block_proc() : ZT_VALUE_NIL);
  if (argc == 1 && proc == ZT_VALUE_NIL) zt_raise(zt_eArgError, "tried to create Proc object without a block");
  return zt_define_finalizer(argv[0], proc);
}
zt_value os_undefine_finalizer(zt_value, zt_value obj) { return zt_undefine_finalizer(obj); }

zt_value os_id2ref(zt_value, zt_value idv) {
  int64_t id = to_long(idv);
  auto bad = [&](const char *what) -> zt_value {
    zt_raise(zt_eRangeError, "0x%016llx is %s", (unsigned long long)id, what);
  };
  if (id & 1) return (zt_value)id;  // a fixnum's id is its own word
  // Undoes an id that is half the word: id 8 gives word 16. Constants and symbols are sorted out
  // before the pointer test, and the header is read only once that test has passed.
  zt_value v = (zt_value)id << 1;
  if (v == ZT_VALUE_FALSE || v == ZT_VALUE_NIL || v == ZT_VALUE_TRUE) return v;
  if (ZT_SYMBOL_P(v)) return v;
  if (!is_heap_pointer(v)) return bad("not id value");
  int t = ZT_BUILTIN_TYPE(v);
  if (!ZT_HEADER(v)->cls || t == T_ICLASS || t == T_NODE || t == T_ZOMBIE) return bad("recycled object");
  return v;
}

void run_remaining_at_exit(zt_value) {
  object_space_run_finalizers();
  // objects still alive at exit have their finalizers run too; the procs stay rooted
  // in the table until the keep array holds them
  zt_value keep = zt_ary_new();
  // Copied first because a proc may define or undefine finalizers, which would upset a walk over
  // the table.
  std::vector<std::pair<zt_value, zt_value>> items;
  for (auto &p : fin().table) items.emplace_back(zt_obj_id(p.first), p.second);
  for (auto &it : items) zt_ary_push(keep, it.second);
  // With the entries gone, an object swept during the runs below finds nothing to queue, so its
  // procs don't run twice.
  fin().table.clear();
  for (auto &it : items) run_list(it.first, it.second);
  zt_gc_guarded_ptr(&keep);
}

}  // namespace

void object_space_finalizer_sweep_hook(zt_value obj) {
  auto &f = fin();
  auto it = f.table.find(obj);
  // The flag can outlast the entry, as after the clearing at exit, so a miss is normal.
  if (it == f.table.end()) return;
  f.pending.emplace_back(zt_obj_id(obj), it->second);
  // A later object at the same address must not inherit these procs.
  f.table.erase(it);
  interrupt_flag.fetch_or(INT_FINALIZE);
}

void object_space_run_finalizers() {
  // A nested call returns at once; the outer loop rechecks the queue and picks up anything added
  // meanwhile.
  if (running_finalizers) return;
  running_finalizers = true;
  while (!fin().pending.empty()) {
    // Copied and popped before the call, because a collection during it may append to the vector.
    // The last queued runs first.
    auto item = fin().pending.back();
    fin().pending.pop_back();
    zt_value id = item.first, procs = item.second;
    run_list(id, procs);
    // Once popped, the array is rooted only by this local, so it must stay visible to the
    // collector until run_list is done.
    zt_gc_guarded_ptr(&procs);
  }
  running_finalizers = false;
}

void init_object_space() {
  zt_value m = zt_mObjectSpace;
  zt_define_module_function(m, "define_finalizer", fn(os_define_finalizer), -1);
  zt_define_module_function(m, "undefine_finalizer", fn(os_undefine_finalizer), 1);
  zt_define_module_function(m, "_id2ref", fn(os_id2ref), 1);
  zt_set_end_proc(run_remaining_at_exit, ZT_VALUE_NIL);
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_define_finalizer(zt_value obj, zt_value proc) {
  if (ZT_SPECIAL_CONST_P(obj)) zt_raise(zt_eArgError, "cannot define finalizer for %s", zt_obj_classname(obj));
  zt_check_frozen(obj);
  if (!zt_respond_to(proc, zt_intern("call")))
    zt_raise(zt_eArgError, "wrong type argument %s (should be callable)", zt_obj_classname(proc));
  auto &f = fin();
  zt_value &procs = f.table[obj];
  // A new key starts at zero, which marks the first registration. The reference survives a
  // collection in zt_ary_new, since erasing other keys doesn't move this entry.
  if (!procs) procs = zt_ary_new();
  zt_ary_push(procs, proc);
  ZT_HEADER(obj)->flags |= FLAG_FINALIZER;
  return zt_ary_new_from_args(2, ZT_INT2FIX(0), proc);
}

zt_value zt_undefine_finalizer(zt_value obj) {
  fin().table.erase(obj);
  if (!ZT_SPECIAL_CONST_P(obj)) ZT_HEADER(obj)->flags &= ~FLAG_FINALIZER;
  return obj;
}

void zt_gc_copy_finalizer(zt_value dest, zt_value src) {
  auto &f = fin();
  auto it = f.table.find(src);
  if (it == f.table.end() || ZT_SPECIAL_CONST_P(dest)) return;
  // A separate array, so procs added later to one object don't show up on the other.
  zt_value copy = zt_ary_dup(it->second);
  f.table[dest] = copy;
  ZT_HEADER(dest)->flags |= FLAG_FINALIZER;
}

void zt_heapwalk_each_objects(int (*cb)(void *, void *, size_t, void *), void *data) {
  // The callback gets whole slot ranges, not single objects, and its zero result is turned into
  // true here.
  heap_each_page([&](void *start, void *end) { return cb(start, end, sizeof(zt_heap_slot), data) == 0; });
}

void zt_heapwalk_reachable_objects_from(zt_value obj, void (*cb)(zt_value, void *), void *data) {
  if (!zt_heapwalk_markable_object_p(obj)) return;
  heap_children_of(obj, cb, data);
}

int zt_heapwalk_markable_object_p(zt_value obj) {
  return !ZT_SPECIAL_CONST_P(obj) && obj != 0 && is_heap_pointer(obj) ? 1 : 0;
}

int zt_heapwalk_internal_object_p(zt_value obj) {
  if (ZT_SPECIAL_CONST_P(obj)) return 0;
  int t = ZT_BUILTIN_TYPE(obj);
  switch (t) {
    case T_NONE:
    case T_ICLASS:
    case T_NODE:
    case T_ZOMBIE:
      return 1;
    case T_CLASS:
      if (is_singleton(obj)) return 1;
      break;
    default:
      break;
  }
  return ZT_HEADER(obj)->cls == 0 ? 1 : 0;
}

const char *zt_heapwalk_data_type_name(zt_value obj) {
  if (ZT_SPECIAL_CONST_P(obj) || ZT_BUILTIN_TYPE(obj) != T_DATA || !zt_typed_data_p(obj)) return nullptr;
  const auto *td = (const zt_typed_data_object *)ZT_SLOT(obj);
  return td->type ? td->type->name : nullptr;
}

size_t zt_heapwalk_data_type_memsize(zt_value obj) {
  if (ZT_SPECIAL_CONST_P(obj) || ZT_BUILTIN_TYPE(obj) != T_DATA || !zt_typed_data_p(obj)) return 0;
  const auto *td = (const zt_typed_data_object *)ZT_SLOT(obj);
  // Without a size function or a data pointer the answer is 0.
  if (td->type && td->type->size && td->data) return td->type->size(td->data);
  return 0;
}

}  // extern "C"
