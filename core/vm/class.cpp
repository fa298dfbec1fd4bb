// Classes, modules, singleton classes, inclusion and method tables.
#include <algorithm>
#include <cstdio>

#include "internal.h"
#include "zolt/st.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Direct-mapped method cache, invalidated as a whole by a serial.
struct CacheEntry {
  // A hit needs klass, id and serial to match together, so bumping the global serial makes
  // existing entries stale without touching the array.
  zt_value klass = 0;
  zt_ident id = 0;
  uint64_t serial = 0;
  MethodEntry *me = nullptr;
  // Class or iclass whose table held the entry, kept so that a hit can answer defined_class
  // without walking the ancestors again.
  zt_value defined = 0;
};
// Must stay a power of two, because find_method reduces its hash with CACHE_SIZE - 1 as a bit
// mask.
constexpr size_t CACHE_SIZE = 8192;
CacheEntry method_cache[CACHE_SIZE];

ClassExt *new_ext() { return new ClassExt; }

// Every class, module and iclass, for the pass before each sweep.
std::vector<zt_value> &class_slots() {
  // Allocated once and not deleted, so no static destructor takes the list away while other code
  // is still shutting down.
  static auto *v = new std::vector<zt_value>;
  return *v;
}

// Builds the common part of classes, metaclasses and iclasses. The extension record goes into
// payload[0], and the slot is registered for classes_before_sweep. An iclass gets no table here,
// since iclass_new lends it the module's.
zt_value alloc_class_slot(zt_value metaclass, int type, ClassExt *ext) {
  zt_value k = new_object(metaclass, (uint64_t)type);
  ZT_SLOT(k)->payload[0] = (uint64_t)(uintptr_t)ext;
  if (type != T_ICLASS) method_table(k) = st_init_numtable();
  class_slots().push_back(k);
  return k;
}

}  // namespace

// Starts at 1 while cache entries start with serial 0, so an untouched entry can't pass for a hit.
uint64_t g_method_serial = 1;
void clear_method_cache() { g_method_serial++; }

// ------------------------------------------------------------ retired entries
// An entry leaves its table when it is replaced or removed, but it may still run: in a frame
// of any thread or suspended fiber, through a Method object, or in a native caller between
// its lookup and its frame. Frames and Method objects mark it; the conservative stack scans
// keep it while any word on a stack points into it. The method caches only hand out entries
// found since the last change of the cache serial, which every retirement bumps.
namespace {
std::vector<MethodEntry *> &retired() {
  static auto *v = new std::vector<MethodEntry *>;
  return *v;
}
// Lets collect_if_many_retired wait until the list has at least doubled since the last collection,
// instead of collecting again over entries that are still in use.
size_t retired_kept = 0;  // left after the last collection
}  // namespace

// Bounds for a quick test of stack words. The initial pair is an empty range (low end at the
// maximum, high end 0), so no word falls inside while nothing is retired.
uintptr_t retired_lo = UINTPTR_MAX, retired_hi = 0;

// Only flags and queues the entry. The caller takes it out of its table and bumps the cache
// serial; deletion is left to method_entries_after_mark.
void retire_method_entry(MethodEntry *me) {
  me->gc.retired = true;
  retired().push_back(me);
}

// Replacing methods may allocate nothing the collector counts: past a bound that grows with
// the heap (so the cost per replaced entry stays flat), collect.
static void collect_if_many_retired() {
  size_t n = retired().size();
  // With 20000 entries left after the last collection, nothing happens below 40000; with few left,
  // the floor of 16384 applies.
  if (n < 16384 || n < 2 * retired_kept) return;
  size_t total, free_count, pages;
  heap_stat(&total, &free_count, &pages);
  // The list must also reach half the number of occupied heap slots: with 100000 slots in use,
  // collection starts at 50000 retired entries.
  if (n >= (total - free_count) / 2) collect();
}

// Runs before marking. It sorts the list by address, which the binary search in
// mark_retired_entry_at depends on, and sets the bounds to span from the first entry to the end of
// the last.
void method_entries_before_mark() {
  auto &v = retired();
  if (v.empty()) {
    retired_lo = UINTPTR_MAX;
    retired_hi = 0;
    return;
  }
  std::sort(v.begin(), v.end());
  retired_lo = (uintptr_t)v.front();
  retired_hi = (uintptr_t)v.back() + sizeof(MethodEntry);
}

// A stack word in [retired_lo, retired_hi): keeps the retired entry it points into.
void mark_retired_entry_at(uintptr_t w) {
  auto &v = retired();
  // Finds the first entry that starts above w; the one before it is the only candidate that can
  // contain w. If w lies below the first entry there is no candidate.
  auto it = std::upper_bound(v.begin(), v.end(), w, [](uintptr_t a, MethodEntry *e) { return a < (uintptr_t)e; });
  if (it == v.begin()) return;
  MethodEntry *me = *--it;
  // The range also covers gaps between separately allocated entries, so a word counts only if it
  // falls inside the candidate. Pointers into the middle of an entry count too.
  if (w < (uintptr_t)me + sizeof(MethodEntry)) mark_method_entry(me);
}

// Runs after marking. Entries that were reached lose their mark, ready for the next cycle, and are
// packed to the front of the list; the others are deleted. The bounds go back to the empty range
// until the next method_entries_before_mark.
void method_entries_after_mark() {
  auto &v = retired();
  size_t k = 0;
  for (MethodEntry *me : v) {
    if (me->gc.marked) {
      me->gc.marked = false;
      v[k++] = me;
    } else {
      delete me;
    }
  }
  v.resize(k);
  retired_kept = k;
  retired_lo = UINTPTR_MAX;
  retired_hi = 0;
}

// Subclass lists hold their classes weakly: a class nothing else reaches is freed, and the
// method caches, which name classes by address, start again.
void classes_before_sweep() {
  // Has to run while mark bits are valid and dead slots are still readable, since it looks into
  // the extension records of classes about to be freed. Survivors are packed in place, k trailing
  // the read position.
  auto &v = class_slots();
  size_t k = 0;
  bool freed = false, scope_freed = false;
  for (zt_value c : v) {
    if (!gc_marked(c)) {
      freed = true;
      if (ClassExt *e = class_ext(c); e && e->in_scope) scope_freed = true;
      continue;
    }
    if (ClassExt *e = class_ext(c)) {
      auto &s = e->subclasses;
      // Drops dead subclasses from each surviving class, so that no list keeps the address of a
      // slot that may be reused.
      s.erase(std::remove_if(s.begin(), s.end(), [](zt_value x) { return !gc_marked(x); }), s.end());
    }
    v[k++] = c;
  }
  v.resize(k);
  // a freed scope record's address may come back: constant caches name records by address
  if (scope_freed) crefs_before_sweep();
  if (freed) {
    // A new class could be given a freed class's address and would then match cache entries left
    // by the old one.
    clear_method_cache();
    const_serial++;
  }
}

static std::unordered_map<zt_value, std::string> &anon_names() {
  static auto *m = new std::unordered_map<zt_value, std::string>;
  return *m;
}

// Releases what a class slot owns. A slot without an extension record is left alone, and
// payload[0] is cleared at the end so the deleted record is no longer referenced.
void class_free(zt_value k) {
  ClassExt *e = class_ext(k);
  if (!e) return;
  // The map is keyed by address, so an entry left behind would be found by a later class in the
  // same slot.
  anon_names().erase(k);
  st_table *&mt = method_table(k);
  // an iclass shares its module's table
  if (ZT_BUILTIN_TYPE(k) != T_ICLASS) free_entry_table<MethodEntry>(mt);
  // For an iclass this only drops the borrowed pointer; the table remains with the module.
  mt = nullptr;
  if (ZT_BUILTIN_TYPE(k) != T_ICLASS) e->clear_consts();
  if (e->iv_tbl) st_free_table(e->iv_tbl);
  delete e;
  ZT_SLOT(k)->payload[0] = 0;
  auto *ko = (zt_class_object *)ZT_SLOT(k);
  if (ko->iv_index_tbl) st_free_table(ko->iv_index_tbl);  // the slots of its instances' variables
  ko->iv_index_tbl = nullptr;
}

// Marks what an entry refers to: owner, proc, the classes along its cref chain and, for an Ast
// method, the program holding its body. Entries in a table are reached through class_mark, retired
// ones through whatever still uses them.
void mark_method_entry(const MethodEntry *me) {
  // The mark flag is used only for retired entries and only during marking. It stops repeated
  // traversal and is what method_entries_after_mark tests to decide which entries survive.
  if (me->gc.retired && gc_marking()) {
    if (me->gc.marked) return;
    const_cast<MethodEntry *>(me)->gc.marked = true;
  }
  mark_value(me->owner);
  mark_value(me->proc);
  for (auto *c = static_cast<const Cref *>(me->cref); c; c = c->next) mark_value(c->klass);
  if (me->kind == MethodKind::Ast && me->body) frontend::mark_body_program(me->body);
}

// Marks everything a class refers to strongly. The subclasses list is left out on purpose, because
// marking it would keep every subclass alive as long as its parent.
void class_mark(zt_value k) {
  ClassExt *e = class_ext(k);
  if (!e) return;
  mark_value(e->super);
  mark_value(e->module);
  mark_value(e->attached);
  mark_value(e->name);
  mark_value(e->lexical_parent);
  // An iclass skips the table because it marks its module above, and the module marks the shared
  // entries itself.
  if (ZT_BUILTIN_TYPE(k) != T_ICLASS && method_table(k))
    st_foreach(method_table(k), [](st_data_t, st_data_t me, st_data_t) -> int {
      mark_method_entry((MethodEntry *)me);
      return ST_CONTINUE;
    }, 0);
  if (e->const_tbl)
    st_foreach(e->const_tbl, [](st_data_t, st_data_t c, st_data_t) -> int {
      mark_value(((ConstEntry *)c)->value);
      return ST_CONTINUE;
    }, 0);
  if (e->iv_tbl)
    st_foreach(e->iv_tbl, [](st_data_t, st_data_t v, st_data_t) -> int {
      mark_value((zt_value)v);
      return ST_CONTINUE;
    }, 0);
  for (auto &c : e->cvars) mark_value(c.second);
}

// Makes a bare class without a metaclass and without entering it in the parent's subclasses;
// zt_class_new does both afterwards.
zt_value class_boot(zt_value super) {
  ClassExt *e = new_ext();
  e->super = super;
  zt_value k = alloc_class_slot(zt_cClass, T_CLASS, e);
  return k;
}

// An iclass stands for a module inside one ancestor chain: it has its own super link but the
// module's table. Methods added to the module later are therefore visible through it, while
// modules included into the module later are not, as the chain was copied at inclusion.
zt_value iclass_new(zt_value module, zt_value super) {
  ClassExt *e = new ClassExt;
  e->module = module;
  e->super = super;
  zt_value ic = alloc_class_slot(0, T_ICLASS, e);
  method_table(ic) = method_table(module);  // shared with the module
  ZT_HEADER(ic)->cls = module;
  return ic;
}

// Skips singletons and iclasses up to the first ordinary class or module. For an object with a
// singleton class that includes M, the walk is singleton, iclass of M, then the object's class.
// Returns 0 for 0.
zt_value real_class(zt_value k) {
  while (k && (is_singleton(k) || ZT_BUILTIN_TYPE(k) == T_ICLASS)) k = class_ext(k)->super;
  return k;
}

// Metaclass of a class: its singleton, whose superclass is the metaclass of the superclass.
zt_value make_metaclass(zt_value klass) {
  ClassExt *e = new_ext();
  zt_value meta = alloc_class_slot(zt_cClass, T_CLASS, e);
  ZT_HEADER(meta)->flags |= ZT_FLAG_SINGLETON;
  e->attached = klass;
  ZT_HEADER(klass)->cls = meta;
  zt_value super = real_class(class_ext(klass)->super);
  if (ZT_BUILTIN_TYPE(klass) == T_CLASS) {
    if (super) {
      zt_value smeta = ZT_HEADER(super)->cls;
      // The superclass's header may point to a class that is not its own metaclass, so attached is
      // compared too. If it has none, it is made first, and the recursion climbs until a
      // superclass already has one or the root is reached.
      if (!smeta || !is_singleton(smeta) || class_ext(smeta)->attached != super)
        smeta = make_metaclass(super);
      e->super = smeta;
    } else {
      // A root class has no parent metaclass, so lookup of its class methods continues in the
      // instance methods of zt_cClass.
      e->super = zt_cClass;
    }
  } else {
    e->super = zt_cModule;
  }
  // The metaclass gets no metaclass of its own here; singleton_class_of makes that one when it is
  // asked for.
  ZT_HEADER(meta)->cls = zt_cClass;
  return meta;
}

// Returns the object's own singleton class, creating it on first use. It is inserted between the
// object and its former class, so existing methods are still found through super.
zt_value singleton_class_of(zt_value obj) {
  if (ZT_FIXNUM_P(obj) || ZT_FLONUM_P(obj) || ZT_SYMBOL_P(obj) || (ZT_IMMEDIATE_P(obj) && obj != ZT_VALUE_TRUE))
    raise_str(zt_eTypeError, "can't define singleton");
  // These three values have no header to hang a singleton on, so their ordinary classes serve as
  // one. The test above exempts true so that it gets this far.
  if (obj == ZT_VALUE_NIL) return zt_cNilClass;
  if (obj == ZT_VALUE_TRUE) return zt_cTrueClass;
  if (obj == ZT_VALUE_FALSE) return zt_cFalseClass;
  zt_value k = ZT_HEADER(obj)->cls;
  int t = ZT_BUILTIN_TYPE(obj);
  // A singleton in the header counts only if it is attached to this very object.
  if (k && is_singleton(k) && class_ext(k)->attached == obj) return k;
  // Classes go through make_metaclass so that their singletons inherit from the superclass's
  // singleton, which is how class methods are inherited. Modules take the general path below.
  if (t == T_CLASS) return make_metaclass(obj);
  ClassExt *e = new_ext();
  e->super = k;
  e->attached = obj;
  zt_value meta = alloc_class_slot(zt_cClass, T_CLASS, e);
  ZT_HEADER(meta)->flags |= ZT_FLAG_SINGLETON;
  ZT_HEADER(obj)->cls = meta;
  // Passing the flag on makes add_method refuse singleton methods on a frozen object.
  if (ZT_HEADER(obj)->flags & ZT_FLAG_FROZEN) ZT_HEADER(meta)->flags |= ZT_FLAG_FROZEN;
  // the metaclass of a singleton class stays lazy
  clear_method_cache();
  return meta;
}

// Uncached walk up the super links; the first entry found wins. It may be an Undef entry, which
// callers have to test for, and defined_class may be an iclass and is left unset when nothing is
// found.
MethodEntry *search_method(zt_value klass, zt_ident id, zt_value *defined_class) {
  for (zt_value k = klass; k; k = class_ext(k)->super) {
    if (MethodEntry *me = method_at(k, id)) {
      if (defined_class) *defined_class = k;
      return me;
    }
  }
  return nullptr;
}

// Cached lookup that treats an Undef entry as no method. A failed search is stored as well, so
// asking again for an absent method is also a hit until the serial changes.
MethodEntry *find_method(zt_value klass, zt_ident id, zt_value *defined_class) {
  // The low three bits of the class address are shifted out and the id is scrambled by a
  // multiplication, so that neighbouring ids spread over the slots. Two pairs that share a slot
  // simply overwrite each other.
  size_t h = (size_t)((klass >> 3) ^ (id * 0x9E3779B97F4A7C15ULL >> 20)) & (CACHE_SIZE - 1);
  CacheEntry &c = method_cache[h];
  if (c.klass == klass && c.id == id && c.serial == g_method_serial) {
    if (defined_class) *defined_class = c.defined;
    return c.me;
  }
  zt_value dc = 0;
  MethodEntry *me = search_method(klass, id, &dc);
  if (me && me->kind == MethodKind::Undef) me = nullptr;
  c.klass = klass;
  c.id = id;
  c.serial = g_method_serial;
  c.me = me;
  c.defined = dc;
  if (defined_class) *defined_class = dc;
  return me;
}

MethodEntry *new_cfunc_entry(zt_ident id, zt_value (*f)(), int arity, int visi) {
  // Checked before the entry is allocated, so a rejected arity leaves nothing to free.
  if (arity < -2 || arity > 15) zt_raise(zt_eArgError, "arity out of range: %d for -2..15", arity);
  MethodEntry *me = new MethodEntry;
  me->kind = MethodKind::CFunc;
  me->cfunc = f;
  me->arity = arity;
  me->id = me->original_id = id;
  me->visi = (uint8_t)visi;
  return me;
}

// Copies the class's own entries, without those of ancestors, into a vector, so callers can change
// the table while going through it. Undef entries are included.
std::vector<std::pair<zt_ident, MethodEntry *>> method_list(zt_value klass) {
  std::vector<std::pair<zt_ident, MethodEntry *>> out;
  if (st_table *t = method_table(klass)) {
    out.reserve(t->num_entries & (~0ULL >> 1));
    st_foreach(t, [](st_data_t id, st_data_t me, st_data_t arg) -> int {
      ((std::vector<std::pair<zt_ident, MethodEntry *>> *)arg)->emplace_back((zt_ident)id, (MethodEntry *)me);
      return ST_CONTINUE;
    }, (st_data_t)&out);
  }
  return out;
}

// Swaps the entry and retires the one it replaces, but leaves the cache serial alone. A caller
// must call clear_method_cache afterwards, as add_method does.
void method_table_put(zt_value klass, zt_ident id, MethodEntry *me) {
  st_table *t = method_table(klass);
  st_data_t old;
  if (st_lookup(t, (st_data_t)id, &old)) retire_method_entry((MethodEntry *)old);
  st_insert(t, (st_data_t)id, (st_data_t)me);  // a replacement keeps its place
}

// Takes over the entry: the table owns it afterwards, and on a frozen class it is deleted before
// the error is raised. No method_added hook runs from here; that is left to method_defined_hook.
void add_method(zt_value klass, zt_ident id, MethodEntry *me) {
  if (!klass) zt_raise(zt_eTypeError, "no class to add method");
  if (ZT_HEADER(klass)->flags & ZT_FLAG_FROZEN) {
    delete me;
    raise_frozen(klass);
  }
  // initialize and friends are always private
  if (id == id_initialize || id == id_initialize_copy || id == id_respond_to_missing ||
      id == zt_intern("initialize_clone") || id == zt_intern("initialize_dup"))
    me->visi = ZT_NOEX_PRIVATE;
  me->owner = klass;
  if (!me->id) me->id = id;
  // Has to be read before the put, after which the lookup would find the new entry.
  bool replaced = method_at(klass, id) != nullptr;
  method_table_put(klass, id, me);
  clear_method_cache();
  // Collection comes last, when the table holds the new entry and the cache no longer offers the
  // old one.
  if (replaced) collect_if_many_retired();
}

static void method_added(zt_value klass, zt_ident id) {
  // The hooks are method calls and need a running frame; without one they are skipped.
  if (!current || !current->cfp) return;
  // For a singleton class the hook goes to the object it belongs to, and only if that object
  // responds to it; otherwise the class itself is told.
  if (is_singleton(klass)) {
    zt_value obj = class_ext(klass)->attached;
    zt_value arg = ZT_ID_TO_SYM(id);
    if (find_method(zt_class_of(obj), id_singleton_method_added))
      zt_funcall2(obj, id_singleton_method_added, 1, &arg);
  } else {
    zt_value arg = ZT_ID_TO_SYM(id);
    zt_funcall2(klass, id_method_added, 1, &arg);
  }
}

void method_defined_hook(zt_value klass, zt_ident id) { method_added(klass, id); }

// A singleton is named after what it is attached to, recursively: the metaclass of Foo gives
// #<Class:Foo>, and that one's metaclass #<Class:#<Class:Foo>>. Unnamed classes and modules are
// shown by address.
std::string class_name_of(zt_value klass) {
  if (!klass) return "";
  ClassExt *e = class_ext(klass);
  if (e->name != ZT_VALUE_NIL) return to_std_string(e->name);
  // The longest result is 28 characters, 11 for "#<Module:0x", 16 digits and the closing bracket,
  // so it fits with room to spare.
  char buf[64];
  if (is_singleton(klass)) {
    zt_value att = e->attached;
    std::string inner;
    if (!ZT_SPECIAL_CONST_P(att) && (ZT_BUILTIN_TYPE(att) == T_CLASS || ZT_BUILTIN_TYPE(att) == T_MODULE))
      inner = class_name_of(att);
    else
      inner = to_s(zt_any_to_s(att));
    return "#<Class:" + inner + ">";
  }
  snprintf(buf, sizeof buf, "#<%s:0x%016lx>", ZT_BUILTIN_TYPE(klass) == T_MODULE ? "Module" : "Class",
           (unsigned long)klass);
  return buf;
}

// A class name as a C string that stays valid: the class's own frozen name, or for an anonymous
// class a string kept while the class lives.
const char *stable_class_name(zt_value klass) {
  ClassExt *e = class_ext(klass);
  if (e->name != ZT_VALUE_NIL) return zt_string_ptr(e->name);
  auto &anon = anon_names();  // an entry goes with its class
  auto it = anon.find(klass);
  std::string now = class_name_of(klass);
  if (it == anon.end()) it = anon.emplace(klass, now).first;
  else if (it->second != now) it->second = now;
  return it->second.c_str();
}

// Gives a class its permanent name, and the first one wins: a class later assigned to another
// constant keeps its path. Under A, id B gives A::B; directly under zt_cObject it is just B.
void set_class_path(zt_value klass, zt_value under, zt_ident id) {
  ClassExt *e = class_ext(klass);
  if (e->name != ZT_VALUE_NIL) return;
  std::string path;
  if (under && under != zt_cObject) {
    ClassExt *u = class_ext(under);
    if (u->name == ZT_VALUE_NIL) return;  // stays anonymous until the outer one is named
    path = to_std_string(u->name) + "::";
  }
  path += std::string(id_name(id));
  zt_value s = str_new(path, ENCIDX_USASCII);
  // Frozen because stable_class_name hands out a pointer into this string.
  ZT_HEADER(s)->flags |= ZT_FLAG_FROZEN;
  e->name = s;
  e->basename = id;
  e->lexical_parent = under;
  // name nested anonymous classes now that this one has a name
  for (auto &c : e->const_list()) {
    zt_value v = c.second->value;
    if (!ZT_SPECIAL_CONST_P(v) && (ZT_BUILTIN_TYPE(v) == T_CLASS || ZT_BUILTIN_TYPE(v) == T_MODULE) &&
        class_ext(v)->name == ZT_VALUE_NIL && v != klass)
      set_class_path(v, klass, c.first);
  }
}

static bool ancestry_has(zt_value klass, zt_value module) {
  for (zt_value k = klass; k; k = class_ext(k)->super)
    if (k == module || (ZT_BUILTIN_TYPE(k) == T_ICLASS && class_ext(k)->module == module)) return true;
  return false;
}

void include_module_at(zt_value klass, zt_value module) {
  if (ZT_SPECIAL_CONST_P(module) || ZT_BUILTIN_TYPE(module) != T_MODULE)
    raise_fmt(zt_eTypeError, "wrong argument type %s (expected Module)", zt_obj_classname(module));
  if (ZT_HEADER(klass)->flags & ZT_FLAG_FROZEN) raise_frozen(klass);
  if (klass == module) raise_str(zt_eArgError, "cyclic include detected");
  // Inclusion changes which constants are reachable through the ancestors, so lookups cached under
  // the old serial must not be used again.
  const_serial++;
  // the module's own chain: the module, then its iclasses
  std::vector<zt_value> chain;
  chain.push_back(module);
  for (zt_value k = class_ext(module)->super; k; k = class_ext(k)->super)
    if (ZT_BUILTIN_TYPE(k) == T_ICLASS) chain.push_back(class_ext(k)->module);
  // New iclasses go in directly after this position, which moves along with each one. If M
  // includes N and class C has superclass S, the chain is M, N and the result is C, iclass of M,
  // iclass of N, S.
  zt_value at = klass;
  for (zt_value m : chain) {
    if (m == klass) raise_str(zt_eArgError, "cyclic include detected");
    if (ancestry_has(klass, m)) {
      // already there: later modules go after it
      for (zt_value k = klass; k; k = class_ext(k)->super)
        if (ZT_BUILTIN_TYPE(k) == T_ICLASS && class_ext(k)->module == m) {
          if (!is_singleton(klass) && ZT_BUILTIN_TYPE(klass) != T_MODULE) at = k;
          break;
        }
      continue;
    }
    ClassExt *ae = class_ext(at);
    // The new iclass takes over the old super link before it is hooked in, so the rest of the
    // chain stays attached.
    zt_value ic = iclass_new(m, ae->super);
    ae->super = ic;
    at = ic;
  }
  clear_method_cache();
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_cBasicObject, zt_cObject, zt_cModule, zt_cClass, zt_mKernel;
zt_value zt_cNilClass, zt_cTrueClass, zt_cFalseClass, zt_cData;

// Creates an unnamed class together with its metaclass and records it with its parent. Without a
// superclass it makes a root class; the usual default of zt_cObject is supplied by the callers
// below.
zt_value zt_class_new(zt_value super) {
  if (super) {
    if (ZT_SPECIAL_CONST_P(super) || ZT_BUILTIN_TYPE(super) != T_CLASS)
      raise_fmt(zt_eTypeError, "superclass must be a Class (%s given)", zt_obj_classname(super));
    if (is_singleton(super)) raise_str(zt_eTypeError, "can't make subclass of singleton class");
    if (super == zt_cClass) raise_str(zt_eTypeError, "can't make subclass of Class");
  }
  zt_value k = class_boot(super);
  make_metaclass(k);
  if (super) class_ext(super)->subclasses.push_back(k);
  return k;
}

// No metaclass is made here: the header points to zt_cModule until singleton_class_of is called on
// the module.
zt_value zt_module_new(void) {
  ClassExt *e = new ClassExt;
  zt_value m = new_object(zt_cModule, T_MODULE);
  ZT_SLOT(m)->payload[0] = (uint64_t)(uintptr_t)e;
  method_table(m) = st_init_numtable();
  class_slots().push_back(m);
  return m;
}

static zt_value inherited(zt_value super, zt_value klass) {
  if (!super) super = zt_cObject;
  zt_value arg = klass;
  return zt_funcall2(super, id_inherited, 1, &arg);
}

// The id is ignored: the class returned has no name and no constant, and the inherited hook does
// not run.
zt_value zt_define_class_id(zt_ident id, zt_value super) {
  (void)id;
  return zt_class_new(super ? super : zt_cObject);
}

zt_value zt_define_class_under(zt_value outer, const char *name, zt_value super) {
  zt_ident id = zt_intern(name);
  // An existing constant is reopened rather than redefined. It must be a class, and its superclass
  // must match unless the caller passed none; real_class leaves included modules out of that
  // comparison.
  if (zt_const_defined_at(outer, id)) {
    zt_value k = zt_const_get_at(outer, id);
    if (ZT_SPECIAL_CONST_P(k) || ZT_BUILTIN_TYPE(k) != T_CLASS)
      raise_fmt(zt_eTypeError, "%s is not a class", name);
    if (super && real_class(class_ext(k)->super) != super)
      raise_fmt(zt_eTypeError, "superclass mismatch for class %s", name);
    return k;
  }
  if (!super) zt_warn("no super class for `%s', Object assumed", name);
  zt_value k = zt_class_new(super ? super : zt_cObject);
  set_class_path(k, outer, id);
  zt_const_set(outer, id, k);
  // The hook runs last, so that it sees a class that already has its name and constant.
  inherited(super, k);
  return k;
}

zt_value zt_define_class(const char *name, zt_value super) {
  return zt_define_class_under(zt_cObject, name, super);
}

zt_value zt_define_module_under(zt_value outer, const char *name) {
  zt_ident id = zt_intern(name);
  if (zt_const_defined_at(outer, id)) {
    zt_value m = zt_const_get_at(outer, id);
    if (ZT_SPECIAL_CONST_P(m) || ZT_BUILTIN_TYPE(m) != T_MODULE)
      raise_fmt(zt_eTypeError, "%s is not a module", name);
    return m;
  }
  zt_value m = zt_module_new();
  set_class_path(m, outer, id);
  zt_const_set(outer, id, m);
  return m;
}

zt_value zt_define_module(const char *name) { return zt_define_module_under(zt_cObject, name); }

zt_value zt_singleton_class(zt_value obj) { return singleton_class_of(obj); }

zt_value zt_class_real(zt_value cls) { return real_class(cls); }

// Skips iclasses but not singletons, unlike real_class, so the superclass of a metaclass is the
// parent's metaclass. A root class gives nil.
zt_value zt_class_superclass(zt_value cls) {
  zt_value s = class_ext(cls)->super;
  while (s && ZT_BUILTIN_TYPE(s) == T_ICLASS) s = class_ext(s)->super;
  return s ? s : ZT_VALUE_NIL;
}

// Names the nearest ordinary class, so a singleton class reports the class behind it, whereas
// zt_class_path describes the singleton itself.
zt_value zt_class_name(zt_value cls) { return zt_class_path(real_class(cls)); }
zt_value zt_class_path(zt_value cls) {
  return str_new(class_name_of(cls), ENCIDX_USASCII);
}
const char *zt_class2name(zt_value cls) { return stable_class_name(real_class(cls)); }

// Resolves one segment at a time, each inside the class found before it. For "A::B" the first
// round takes "A" (i = 0, j = 1), the second starts at i = 3, finds no further separator and ends
// with "B".
zt_value zt_path2class(const char *path) {
  std::string_view p(path);
  zt_value k = zt_cObject;
  size_t i = 0;
  if (p.substr(0, 2) == "::") i = 2;
  // The end position itself is allowed, so that an empty path or a trailing "::" gives an empty
  // segment and raises instead of being accepted.
  while (i <= p.size()) {
    size_t j = p.find("::", i);
    std::string_view part = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty()) raise_fmt(zt_eArgError, "can't retrieve anonymous class %s", path);
    zt_ident id = id_for(part);
    if (!zt_const_defined_at(k, id))
      raise_fmt(zt_eArgError, "undefined class/module %.*s", (int)(j == std::string_view::npos ? p.size() : j), path);
    k = zt_const_get_at(k, id);
    if (ZT_SPECIAL_CONST_P(k) || (ZT_BUILTIN_TYPE(k) != T_CLASS && ZT_BUILTIN_TYPE(k) != T_MODULE))
      raise_fmt(zt_eTypeError, "%s does not refer to class/module", path);
    if (j == std::string_view::npos) break;
    i = j + 2;
  }
  return k;
}

zt_value zt_path_to_class(zt_value path) {
  zt_value s = zt_string_value(&path);
  std::string p = to_std_string(s);
  return zt_path2class(p.c_str());
}

void zt_include_module(zt_value klass, zt_value module) { include_module_at(klass, module); }

void zt_extend_object(zt_value obj, zt_value module) {
  include_module_at(singleton_class_of(obj), module);
}

zt_value zt_mod_ancestors(zt_value mod) {
  zt_value ary = zt_ary_new();
  for (zt_value k = mod; k; k = class_ext(k)->super) {
    // Iclasses are listed as the modules they stand for, and singleton classes are left out of the
    // result.
    if (ZT_BUILTIN_TYPE(k) == T_ICLASS)
      zt_ary_push(ary, class_ext(k)->module);
    else if (!is_singleton(k))
      zt_ary_push(ary, k);
  }
  return ary;
}

zt_value zt_mod_include_p(zt_value mod, zt_value mod2) {
  // Starts above mod, so a module does not count as included in itself.
  for (zt_value k = class_ext(mod)->super; k; k = class_ext(k)->super)
    if (ZT_BUILTIN_TYPE(k) == T_ICLASS && class_ext(k)->module == mod2) return ZT_VALUE_TRUE;
  return ZT_VALUE_FALSE;
}

zt_value zt_obj_class(zt_value obj) { return real_class(zt_class_of(obj)); }

zt_value zt_obj_is_kind_of(zt_value obj, zt_value cls) {
  if (ZT_SPECIAL_CONST_P(cls) || (ZT_BUILTIN_TYPE(cls) != T_CLASS && ZT_BUILTIN_TYPE(cls) != T_MODULE))
    raise_str(zt_eTypeError, "class or module required");
  // Starts at the actual class, singleton included, so modules added by zt_extend_object count.
  // zt_obj_is_instance_of strips those and compares the ordinary class only.
  for (zt_value k = zt_class_of(obj); k; k = class_ext(k)->super)
    if (k == cls || (ZT_BUILTIN_TYPE(k) == T_ICLASS && class_ext(k)->module == cls)) return ZT_VALUE_TRUE;
  return ZT_VALUE_FALSE;
}

zt_value zt_obj_is_instance_of(zt_value obj, zt_value cls) {
  if (ZT_SPECIAL_CONST_P(cls) || (ZT_BUILTIN_TYPE(cls) != T_CLASS && ZT_BUILTIN_TYPE(cls) != T_MODULE))
    raise_str(zt_eTypeError, "class or module required");
  return ZT_BOOL(real_class(zt_class_of(obj)) == cls);
}

// Has three answers: true if mod is arg or descends from it, false if arg descends from mod, and
// nil if they are unrelated.
zt_value zt_class_inherited_p(zt_value mod, zt_value arg) {
  if (mod == arg) return ZT_VALUE_TRUE;
  // either side may be the argument (a > b asks b <= a)
  for (zt_value v : {mod, arg})
    if (ZT_SPECIAL_CONST_P(v) || (ZT_BUILTIN_TYPE(v) != T_CLASS && ZT_BUILTIN_TYPE(v) != T_MODULE))
      raise_str(zt_eTypeError, "compared with non class/module");
  for (zt_value k = class_ext(mod)->super; k; k = class_ext(k)->super)
    if (k == arg || (ZT_BUILTIN_TYPE(k) == T_ICLASS && class_ext(k)->module == arg)) return ZT_VALUE_TRUE;
  for (zt_value k = class_ext(arg)->super; k; k = class_ext(k)->super)
    if (k == mod || (ZT_BUILTIN_TYPE(k) == T_ICLASS && class_ext(k)->module == mod)) return ZT_VALUE_FALSE;
  return ZT_VALUE_NIL;
}

void zt_define_alloc_func(zt_value klass, zt_alloc_func_t func) {
  ClassExt *e = class_ext(klass);
  e->allocator = func;
  e->alloc_undefined = false;
}
// The flag is needed besides the null pointer: null alone means "ask the superclass", while
// alloc_undefined stops the search in zt_get_alloc_func.
void zt_undef_alloc_func(zt_value klass) {
  ClassExt *e = class_ext(klass);
  e->allocator = nullptr;
  e->alloc_undefined = true;
}
zt_alloc_func_t zt_get_alloc_func(zt_value klass) {
  for (zt_value k = klass; k; k = class_ext(k)->super) {
    if (ZT_BUILTIN_TYPE(k) == T_ICLASS) continue;
    ClassExt *e = class_ext(k);
    if (e->alloc_undefined) return nullptr;
    if (e->allocator) return e->allocator;
  }
  return nullptr;
}
zt_value zt_obj_alloc(zt_value klass) {
  if (is_singleton(klass)) raise_str(zt_eTypeError, "can't create instance of singleton class");
  zt_alloc_func_t f = zt_get_alloc_func(klass);
  if (!f) raise_fmt(zt_eTypeError, "allocator undefined for %s", class_name_of(klass).c_str());
  // The allocator may come from an ancestor, so it is told which class was actually asked for.
  return f(klass);
}

static void define_with_visi(zt_value klass, zt_ident id, zt_value (*f)(), int arity, int visi) {
  add_method(klass, id, new_cfunc_entry(id, f, arity, visi));
}

void zt_define_method_id(zt_value klass, zt_ident id, zt_value (*f)(), int arity) {
  define_with_visi(klass, id, f, arity, ZT_NOEX_PUBLIC);
}
void zt_define_method(zt_value klass, const char *name, zt_value (*f)(), int arity) {
  define_with_visi(klass, zt_intern(name), f, arity, ZT_NOEX_PUBLIC);
}
void zt_define_private_method(zt_value klass, const char *name, zt_value (*f)(), int arity) {
  define_with_visi(klass, zt_intern(name), f, arity, ZT_NOEX_PRIVATE);
}
void zt_define_protected_method(zt_value klass, const char *name, zt_value (*f)(), int arity) {
  define_with_visi(klass, zt_intern(name), f, arity, ZT_NOEX_PROTECTED);
}
void zt_define_singleton_method(zt_value obj, const char *name, zt_value (*f)(), int arity) {
  define_with_visi(singleton_class_of(obj), zt_intern(name), f, arity, ZT_NOEX_PUBLIC);
}
// Defines the function twice, as a private instance method for includers and as a public method on
// the module itself, with a separate entry for each.
void zt_define_module_function(zt_value module, const char *name, zt_value (*f)(), int arity) {
  zt_define_private_method(module, name, f, arity);
  zt_define_singleton_method(module, name, f, arity);
}
void zt_define_global_function(const char *name, zt_value (*f)(), int arity) {
  zt_define_module_function(zt_mKernel, name, f, arity);
}

void zt_alias(zt_value klass, zt_ident name, zt_ident def) {
  zt_value dc = 0;
  MethodEntry *orig = search_method(klass, def, &dc);
  // A module's chain does not lead to zt_cObject, so methods that its includers would get from
  // there are looked up separately.
  if ((!orig || orig->kind == MethodKind::Undef) && ZT_BUILTIN_TYPE(klass) == T_MODULE)
    orig = search_method(zt_cObject, def, &dc);
  if (!orig || orig->kind == MethodKind::Undef)
    zt_name_error(def, "undefined method `%s' for %s `%s'", zt_id2name(def),
                  ZT_BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class", class_name_of(klass).c_str());
  // The alias gets its own copy, so replacing or removing the original later does not affect it.
  // The copy keeps original_id and takes the new name as id.
  MethodEntry *me = new MethodEntry(*orig);
  me->id = name;
  // This sets the owner to klass, so the original's owner has to be put back afterwards.
  add_method(klass, name, me);
  me->owner = orig->owner;  // super from an alias looks up from the original's class
}

void zt_define_alias(zt_value klass, const char *name1, const char *name2) {
  zt_alias(klass, zt_intern(name1), zt_intern(name2));
}

// Stores an Undef entry instead of deleting anything: the search stops there, which hides
// inherited methods as well. Unlike zt_undef_method, it raises if there is no method to hide.
void zt_undef(zt_value klass, zt_ident id) {
  if (!find_method(klass, id) && !(ZT_BUILTIN_TYPE(klass) == T_MODULE && find_method(zt_cObject, id)))
    zt_name_error(id, "undefined method `%s' for %s `%s'", zt_id2name(id),
                  ZT_BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class", class_name_of(klass).c_str());
  MethodEntry *me = new MethodEntry;
  me->kind = MethodKind::Undef;
  add_method(klass, id, me);
}

void zt_undef_method(zt_value klass, const char *name) {
  MethodEntry *me = new MethodEntry;
  me->kind = MethodKind::Undef;
  add_method(klass, zt_intern(name), me);
}

// Takes away only the class's own entry, so an inherited method of the same name becomes visible
// again. An Undef entry counts as not defined.
void zt_remove_method(zt_value klass, const char *name) {
  zt_ident id = zt_intern(name);
  MethodEntry *me = method_at(klass, id);
  if (!me || me->kind == MethodKind::Undef)
    zt_name_error(id, "method `%s' not defined in %s", name, class_name_of(klass).c_str());
  st_data_t key = (st_data_t)id;
  st_delete(method_table(klass), &key, nullptr);
  retire_method_entry(me);
  clear_method_cache();
  collect_if_many_retired();
}

// For id "x" the variable is "@x", the reader "x" and the writer "x=" with one argument. Either
// accessor can be left out.
void zt_attr(zt_value klass, zt_ident id, int read, int write, int ex) {
  (void)ex;
  std::string name(id_name(id));
  zt_ident ivar = id_for("@" + name);
  if (read) {
    MethodEntry *me = new MethodEntry;
    me->kind = MethodKind::AttrReader;
    me->attr_id = ivar;
    me->id = me->original_id = id;
    add_method(klass, id, me);
  }
  if (write) {
    zt_ident wid = id_for(name + "=");
    MethodEntry *me = new MethodEntry;
    me->kind = MethodKind::AttrWriter;
    me->attr_id = ivar;
    me->arity = 1;
    me->id = me->original_id = wid;
    add_method(klass, wid, me);
  }
}

void zt_define_attr(zt_value klass, const char *name, int read, int write) {
  zt_attr(klass, zt_intern(name), read, write, 0);
}

int zt_method_boundp(zt_value klass, zt_ident id, int ex) {
  MethodEntry *me = find_method(klass, id);
  if (!me) return 0;
  // With ex set, private and protected methods count as not bound.
  if (ex && me->visi != ZT_NOEX_PUBLIC) return 0;
  return 1;
}

// Tests only the kind of entry found, so any method implemented as a C function passes, whichever
// class defines it.
int zt_method_basic_definition_p(zt_value klass, zt_ident id) {
  MethodEntry *me = find_method(klass, id);
  return me && me->kind == MethodKind::CFunc;
}

}  // extern "C"

namespace zt {

void define_methods(zt_value klass, std::initializer_list<MethodDef> defs) {
  for (const MethodDef &d : defs) zt_define_method(klass, d.name, d.fn, d.arity);
}
void define_singleton_methods(zt_value obj, std::initializer_list<MethodDef> defs) {
  for (const MethodDef &d : defs) zt_define_singleton_method(obj, d.name, d.fn, d.arity);
}
void define_private_methods(zt_value klass, std::initializer_list<MethodDef> defs) {
  for (const MethodDef &d : defs) zt_define_private_method(klass, d.name, d.fn, d.arity);
}
// Sets the flag only on C functions without arguments in the class's own table and passes over
// other names silently. It must come after the methods are defined, and an entry that replaces a
// marked one does not inherit the flag.
void mark_leaf_methods(zt_value klass, std::initializer_list<const char *> names) {
  for (const char *name : names)
    if (MethodEntry *me = method_at(klass, zt_intern(name)); me && me->kind == MethodKind::CFunc && me->arity == 0)
      me->leaf = true;
}

}  // namespace zt
