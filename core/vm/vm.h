// Declarations shared by the units of core/vm.
#pragma once
#include <functional>
#include "internal.h"

namespace zt {

void collect();
void class_mark(zt_value klass);
bool gc_marked(zt_value v);   // during a collection, after marking: whether v stays
void classes_before_sweep();  // drops classes about to be freed from the subclass lists
void class_free(zt_value klass);
void mark_method_entry(const MethodEntry *me);  // what an entry's body needs kept
bool gc_marking();  // a collection is marking (not a walk of an object's children)
// Retired entries around a collection's marking: the stack scans test each word against
// [retired_lo, retired_hi) before looking one up; after marking, those not held are freed.
extern uintptr_t retired_lo, retired_hi;
void method_entries_before_mark();
void mark_retired_entry_at(uintptr_t w);
void method_entries_after_mark();
void crefs_before_sweep();  // drops the scope records of classes about to be freed
void mark_vm_roots();        // frames, thread state, symbol strings, globals, live exceptions
void mark_threads_extra();   // stacks of other interpreter threads (none yet)
void run_pending_finalizers();
void heap_each_object(const std::function<void(zt_value)> &fn);
// Heap walk: each page's slot range (stops when fn answers false; allocation allowed), and
// the direct children of one object as the collector sees them (collection off meanwhile).
void heap_each_page(const std::function<bool(void *start, void *end)> &fn);
void heap_children_of(zt_value obj, void (*cb)(zt_value child, void *data), void *data);
// Flag bit of objects with an ObjectSpace finalizer; the sweep calls the hook for them.
constexpr uint64_t FLAG_FINALIZER = 0x80;
void object_space_finalizer_sweep_hook(zt_value obj);
void heap_stat(size_t *total, size_t *free_count, size_t *pages);
// A heap slot's place among all slots, fixed while the process lives (the page's number in
// order of creation, times slots per page, plus the slot's index); -1 for anything else.
long heap_slot_ordinal(zt_value v);
zt_value heap_slot_at(size_t ordinal);  // the slot of an ordinal heap_slot_ordinal answered
// Called by a root list's mark after its n-th value: every few thousand values, what they
// hold is marked at once, so that a long list never has all its entries on the mark stack.
void mark_run(size_t n);
bool gc_stress();
void gc_set_stress(bool on);
void gc_stress_from_env();

void mark_symbols();
void mark_variables();
void mark_live_exceptions();
void mark_load_state();

// identifiers
zt_ident id_for(std::string_view name);  // zt_intern2 on a view
extern zt_ident id_initialize, id_initialize_copy, id_to_s, id_inspect, id_method_missing,
    id_respond_to, id_respond_to_missing, id_to_str, id_to_ary, id_to_int, id_to_hash, id_call,
    id_each, id_hash, id_eql, id_eq, id_cmp, id_mesg, id_bt, id_inherited, id_included,
    id_extended, id_method_added, id_singleton_method_added, id_coerce, id_to_proc, id_new,
    id_message, id_backtrace, id_exception, id_to_a, id_to_i, id_to_f, id_to_sym, id_lt, id_gt;

const char *stable_class_name(zt_value klass);

// method objects
int method_entry_arity(const MethodEntry *me);
MethodEntry *method_object_entry(zt_value m);
void init_method_objects();
void init_thread_state(volatile zt_value *base);

// objects
zt_value obj_alloc_default(zt_value klass);
void init_object_ids();

// errors
[[noreturn]] void raise_frozen(zt_value obj);
zt_value errno_class(int e);

// start-up state
struct Options {
  std::vector<std::string> e_scripts;
  std::vector<std::string> require_list;
  std::vector<std::string> include_dirs;
  std::string script;        // path or "-"
  std::vector<std::string> argv;
  bool verbose = false;
  bool version = false;
  bool has_script = false;
};
extern Options options;
extern zt_value verbose_flag;  // $VERBOSE: nil, false or true
std::string program_name();

}  // namespace zt
