// Instance, class, constant and global variables; autoload.
#include <algorithm>
#include <unordered_map>

#include "internal.h"
#include "zolt/st.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Stores and looks up the variables of objects, classes and the whole program. Instance variables
// take one of three routes, chosen by the object's type: slots in or beside a T_OBJECT, the iv_tbl
// of a class or module, or this side table for the rest. Constants are searched through the
// enclosing scopes, then the ancestors, then Object, and a pending autoload is run when the search
// reaches it. Globals sit in one map whose entries may hold a value, point to a C variable, call
// hooks or name another entry. The C functions at the end wrap these routines.
std::unordered_map<zt_value, IvarTable *> &generic_ivars() {
  static auto *m = new std::unordered_map<zt_value, IvarTable *>;
  return *m;
}

// Reading tries getter, then var, then value. With alias_of set, global_entry goes on to the entry
// it names and the other fields are not used.
struct GlobalVar {
  zt_value value = ZT_VALUE_NIL;
  zt_value *var = nullptr;  // bound C variable
  zt_gvar_getter_t getter = nullptr;
  zt_gvar_setter_t setter = nullptr;
  bool readonly = false;
  bool defined = false;
  zt_ident alias_of = 0;
};

std::unordered_map<zt_ident, GlobalVar> &globals() {
  static auto *m = new std::unordered_map<zt_ident, GlobalVar>;
  return *m;
}

// Follows aliases to the entry that holds the variable, and makes an empty one for a name not seen
// before. References into the map survive later insertions, so callers may hold the result.
GlobalVar &global_entry(zt_ident id) {
  auto &g = globals();
  auto it = g.find(id);
  while (it != g.end() && it->second.alias_of) it = g.find(it->second.alias_of);
  if (it != g.end()) return it->second;
  return g[id];
}

// Names without the instance form serve internal data: ivar_set lets them through on frozen
// objects and zt_obj_instance_variables leaves them out.
bool hidden_id(zt_ident id) { return !zt_is_instance_id(id); }

}  // namespace

// Generic instance variables: every object but a T_OBJECT keeps them in a side table.
IvarTable *ivar_table(zt_value obj, bool create) {
  // Immediate values have no header to flag and no table. Reading finds nothing, while asking to
  // create raises.
  if (ZT_SPECIAL_CONST_P(obj)) {
    if (create) raise_str(zt_eRuntimeError, "can't modify frozen object");
    return nullptr;
  }
  auto &g = generic_ivars();
  // The flag saves a map lookup for objects that never had a variable stored here.
  if (ZT_HEADER(obj)->flags & ZT_FLAG_EXTERNAL_IVARS) {
    auto it = g.find(obj);
    if (it != g.end()) return it->second;
  }
  if (!create) return nullptr;
  IvarTable *t = new IvarTable;
  g[obj] = t;
  ZT_HEADER(obj)->flags |= ZT_FLAG_EXTERNAL_IVARS;
  return t;
}

// A class or module keeps its own in its record's iv_tbl (id -> value, in the order set).
namespace {
// A class or module without a record fails this test and falls back to the side table.
inline bool class_ivars(zt_value obj) {
  int t = ZT_BUILTIN_TYPE(obj);
  return (t == T_CLASS || t == T_MODULE) && class_ext(obj);
}
inline st_table *class_iv_tbl(zt_value obj) { return class_ext(obj)->iv_tbl; }
}  // namespace

// A T_OBJECT keeps its instance variables in slots, up to ZT_OBJECT_EMBED_LEN_MAX of them in
// its payload words (ZT_OBJECT_EMBED_FLAG), else word 1 the slot count and word 2 the slots.
// The slot of a name is fixed per class by the index table in the class's word 3; an unset
// slot holds ZT_VALUE_UNDEF. A fresh object (no flag, count 0) has no slots yet.
//
// Variables list in the order the object got them. That is the slots' order unless the object
// got a name after one of a later slot: then OBJ_OWN_ORDER is set and own_orders() keeps the
// names in order.
namespace {

constexpr uint64_t OBJ_OWN_ORDER = ZT_FLAG_USER(2);

std::unordered_map<zt_value, std::vector<zt_ident>> &own_orders() {
  static auto *m = new std::unordered_map<zt_value, std::vector<zt_ident>>;
  return *m;
}

inline long obj_slot_count(zt_value obj) {
  if (ZT_HEADER(obj)->flags & ZT_OBJECT_EMBED_FLAG) return ZT_OBJECT_EMBED_LEN_MAX;
  return (long)ZT_SLOT(obj)->payload[0];
}
inline zt_value *obj_slots(zt_value obj) {
  if (ZT_HEADER(obj)->flags & ZT_OBJECT_EMBED_FLAG) return (zt_value *)ZT_SLOT(obj)->payload;
  return (zt_value *)ZT_SLOT(obj)->payload[1];
}

// A singleton class is skipped in favour of the real class, so giving an object a singleton class
// does not change its slot numbers. A hidden object without a class gives null.
inline zt_class_object *index_class(zt_value obj) {
  zt_value k = ZT_HEADER(obj)->cls;
  if (k && is_singleton(k)) k = real_class(k);
  return k ? (zt_class_object *)ZT_SLOT(k) : nullptr;
}

// The slot of id in k's instances, or -1; a few names are scanned, more looked up.
inline long class_slot(zt_class_object *k, zt_ident id) {
  const auto &names = static_cast<ClassExt *>(k->ext)->iv_names;
  size_t n = names.size();
  // Up to 8 names, a scan of the vector is enough; beyond that the index table answers. Both must
  // hold the same names with the same positions, which obj_ivar_set keeps true by adding to them
  // together.
  if (n <= 8) {
    for (size_t i = 0; i < n; i++)
      if (names[i] == id) return (long)i;
    return -1;
  }
  st_data_t i;
  return st_lookup(k->iv_index_tbl, (st_data_t)id, &i) ? (long)i : -1;
}

// The slot of id in obj, or -1.
inline long slot_of(zt_value obj, zt_ident id) {
  zt_class_object *k = index_class(obj);
  if (!k) return -1;
  long i = class_slot(k, id);
  // The class may have gained names after this object's slots were made. If the class has 5 names
  // and the object 3 slots, slot 4 is reported as -1, so callers never read past the end.
  return i < obj_slot_count(obj) ? i : -1;
}

// Makes room for slot i, beyond the object's slots; want is the class's slot count.
void obj_reserve(zt_value obj, long i, long want) {
  auto *s = ZT_SLOT(obj);
  // A first variable in a low slot uses the object's own payload words and needs no allocation.
  if (!(s->basic.flags & ZT_OBJECT_EMBED_FLAG) && s->payload[0] == 0 && i < ZT_OBJECT_EMBED_LEN_MAX) {
    s->payload[0] = s->payload[1] = s->payload[2] = ZT_VALUE_UNDEF;
    s->basic.flags |= ZT_OBJECT_EMBED_FLAG;
    return;
  }
  // Sizing for all the names the class knows avoids growing once per variable: for slot 3 in a
  // class with 6 names, 6 slots are made.
  long n = want > i ? want : i + 1;
  // Must be read before the flag and payload change, because it tells how many slots already hold
  // data.
  long old = obj_slot_count(obj);
  zt_value *p;
  if (s->basic.flags & ZT_OBJECT_EMBED_FLAG) {
    // The flag and payload stay as they were until the new memory exists, so the object still
    // reads as embedded during the allocation.
    p = static_cast<zt_value *>(zolt_xmalloc2((size_t)n, sizeof(zt_value)));
    std::memcpy(p, s->payload, sizeof(zt_value) * ZT_OBJECT_EMBED_LEN_MAX);
    s->basic.flags &= ~ZT_OBJECT_EMBED_FLAG;
    s->payload[2] = 0;
  } else {
    p = static_cast<zt_value *>(zolt_xrealloc2((void *)s->payload[1], (size_t)n, sizeof(zt_value)));
  }
  // The added slots must read as unset before the new count exposes them to readers and to
  // ivars_mark.
  std::fill(p + old, p + n, (zt_value)ZT_VALUE_UNDEF);
  s->payload[0] = (uint64_t)n;
  s->payload[1] = (uint64_t)(uintptr_t)p;
}

// The names set in obj, in slot order.
void slot_names(zt_value obj, std::vector<zt_ident> &out) {
  zt_class_object *k = index_class(obj);
  if (!k) return;
  const auto &names = static_cast<ClassExt *>(k->ext)->iv_names;
  // Either side can be shorter: the object may predate some names, and embedded storage may have
  // more slots than the class has names.
  long n = std::min(obj_slot_count(obj), (long)names.size());
  const zt_value *p = obj_slots(obj);
  for (long i = 0; i < n; i++)
    if (p[i] != ZT_VALUE_UNDEF) out.push_back(names[(size_t)i]);
}

// obj gets id in slot i, which was unset: keeps the names' order when a later slot is set.
void note_new_slot(zt_value obj, long i, zt_ident id) {
  auto &f = ZT_HEADER(obj)->flags;
  // Once an object has its own order it keeps it, and each new name simply goes to the end.
  if (f & OBJ_OWN_ORDER) {
    own_orders()[obj].push_back(id);
    return;
  }
  long n = obj_slot_count(obj);
  const zt_value *p = obj_slots(obj);
  // Say the class has a in slot 0 and b in slot 1, and the object sets b first. Setting a then
  // finds slot 1 in use, so the order b, a is recorded. Without a later slot in use, slot order is
  // still right and nothing is stored.
  for (long j = i + 1; j < n; j++)
    if (p[j] != ZT_VALUE_UNDEF) {
      std::vector<zt_ident> names;
      // Slot i is still unset here, so id is not among the collected names and the push adds it
      // once.
      slot_names(obj, names);
      names.push_back(id);
      own_orders()[obj] = std::move(names);
      f |= OBJ_OWN_ORDER;
      return;
    }
}

zt_value obj_ivar_set(zt_value obj, zt_ident id, zt_value v) {
  zt_class_object *k = index_class(obj);
  if (!k) raise_str(zt_eRuntimeError, "can't set an instance variable of a hidden object");
  long i = class_slot(k, id);
  auto &names = static_cast<ClassExt *>(k->ext)->iv_names;
  if (i < 0) {
    if (!k->iv_index_tbl) k->iv_index_tbl = st_init_numtable();
    i = (long)names.size();
    // st_add_direct does not check for an existing key; class_slot has just shown that there is
    // none.
    st_add_direct(k->iv_index_tbl, (st_data_t)id, (st_data_t)i);
    names.push_back(id);
  }
  if (i >= obj_slot_count(obj)) obj_reserve(obj, i, (long)names.size());
  zt_value *p = obj_slots(obj);
  // This has to come before the store, since note_new_slot relies on slot i being unset.
  // Overwriting a set variable keeps its place in the order.
  if (p[i] == ZT_VALUE_UNDEF) note_new_slot(obj, i, id);
  p[i] = v;
  return v;
}

}  // namespace

// Fills out with a copy of the names and values, hidden names included, in the order they were
// set. Whatever out held before is dropped.
void ivar_list(zt_value obj, std::vector<std::pair<zt_ident, zt_value>> &out) {
  out.clear();
  if (ZT_SPECIAL_CONST_P(obj)) return;
  if (class_ivars(obj)) {
    if (st_table *t = class_iv_tbl(obj))
      st_foreach(t, [](st_data_t id, st_data_t v, st_data_t arg) -> int {
        ((std::vector<std::pair<zt_ident, zt_value>> *)arg)->emplace_back((zt_ident)id, (zt_value)v);
        return ST_CONTINUE;
      }, (st_data_t)&out);
    return;
  }
  if (ZT_BUILTIN_TYPE(obj) != T_OBJECT) {
    if (IvarTable *t = ivar_table(obj, false)) out = t->items;
    return;
  }
  std::vector<zt_ident> names;
  if (ZT_HEADER(obj)->flags & OBJ_OWN_ORDER) names = own_orders()[obj];
  else slot_names(obj, names);
  for (zt_ident id : names) {
    long i = slot_of(obj, id);
    if (i >= 0) out.emplace_back(id, obj_slots(obj)[i]);
  }
}

void ivar_copy(zt_value dest, zt_value src) {
  if (ZT_SPECIAL_CONST_P(src) || ZT_SPECIAL_CONST_P(dest)) return;
  // The slots can be copied whole only if both objects number them alike and dest has none of its
  // own yet. Otherwise the variables are set one by one further down.
  if (ZT_BUILTIN_TYPE(src) == T_OBJECT && ZT_BUILTIN_TYPE(dest) == T_OBJECT &&
      index_class(src) == index_class(dest) && obj_slot_count(dest) == 0 &&
      !(ZT_HEADER(dest)->flags & OBJ_OWN_ORDER)) {
    // same class: the same slots
    long n = obj_slot_count(src);
    if (n == 0) return;
    // Asking for the last slot makes dest choose the same layout as src: embedded for a small
    // count, else a separate array of n.
    obj_reserve(dest, n - 1, n);
    std::memcpy(obj_slots(dest), obj_slots(src), sizeof(zt_value) * (size_t)n);
    if (ZT_HEADER(src)->flags & OBJ_OWN_ORDER) {
      // The slots alone do not show a differing order, so the list and its flag must go along.
      own_orders()[dest] = own_orders()[src];
      ZT_HEADER(dest)->flags |= OBJ_OWN_ORDER;
    }
    return;
  }
  std::vector<std::pair<zt_ident, zt_value>> items;
  ivar_list(src, items);
  if (items.empty()) return;
  if (class_ivars(dest)) {
    for (auto &p : items) ivar_set(dest, p.first, p.second);
    return;
  }
  if (ZT_BUILTIN_TYPE(dest) != T_OBJECT) {
    // The whole list of dest is replaced here, whereas class and T_OBJECT targets keep variables
    // that src does not have.
    ivar_table(dest, true)->items = items;
    return;
  }
  for (auto &p : items) obj_ivar_set(dest, p.first, p.second);
}

// Returns false and leaves out untouched if the variable is not set. On success the old value goes
// to out, which must not be null.
bool ivar_remove(zt_value obj, zt_ident id, zt_value *out) {
  if (ZT_SPECIAL_CONST_P(obj)) return false;
  if (class_ivars(obj)) {
    st_data_t key = (st_data_t)id, v;
    if (!class_iv_tbl(obj) || !st_delete(class_iv_tbl(obj), &key, &v)) return false;
    *out = (zt_value)v;
    return true;
  }
  if (ZT_BUILTIN_TYPE(obj) != T_OBJECT) {
    if (IvarTable *t = ivar_table(obj, false))
      for (auto it = t->items.begin(); it != t->items.end(); ++it)
        if (it->first == id) {
          *out = it->second;
          t->items.erase(it);
          return true;
        }
    return false;
  }
  long i = slot_of(obj, id);
  if (i < 0 || obj_slots(obj)[i] == ZT_VALUE_UNDEF) return false;
  *out = obj_slots(obj)[i];
  // The slot stays reserved for the name in the class; only this object's value goes.
  obj_slots(obj)[i] = ZT_VALUE_UNDEF;
  if (ZT_HEADER(obj)->flags & OBJ_OWN_ORDER) {
    auto &names = own_orders()[obj];
    // Dropping the name here lets a later set put it at the end, as for a new variable.
    names.erase(std::find(names.begin(), names.end(), id));
  }
  return true;
}

void ivars_mark(zt_value obj) {
  if (ZT_BUILTIN_TYPE(obj) == T_OBJECT) {
    long n = obj_slot_count(obj);
    const zt_value *p = obj_slots(obj);
    for (long i = 0; i < n; i++) mark_value(p[i]);
    return;
  }
  auto it = generic_ivars().find(obj);
  if (it != generic_ivars().end())
    for (auto &p : it->second->items) mark_value(p.second);
}

// Leaves a T_OBJECT in the state of a fresh one, with no flags and a count of 0. Entries in the
// side tables are keyed by the object, so they must go with it, before the same key can stand for
// another object.
void ivars_free(zt_value obj) {
  if (ZT_BUILTIN_TYPE(obj) == T_OBJECT) {
    auto *s = ZT_SLOT(obj);
    if (!(s->basic.flags & ZT_OBJECT_EMBED_FLAG)) zolt_xfree((void *)s->payload[1]);
    if (s->basic.flags & OBJ_OWN_ORDER) own_orders().erase(obj);
    s->basic.flags &= ~(ZT_OBJECT_EMBED_FLAG | OBJ_OWN_ORDER);
    s->payload[0] = s->payload[1] = s->payload[2] = 0;
    return;
  }
  auto &g = generic_ivars();
  auto it = g.find(obj);
  if (it != g.end()) {
    delete it->second;
    g.erase(it);
  }
}

// An unset variable reads as nil on each route, so use ivar_defined to tell it from one that holds
// nil.
zt_value ivar_get(zt_value obj, zt_ident id) {
  if (!ZT_SPECIAL_CONST_P(obj) && ZT_BUILTIN_TYPE(obj) == T_OBJECT) {
    long i = slot_of(obj, id);
    if (i < 0) return ZT_VALUE_NIL;
    zt_value v = obj_slots(obj)[i];
    return v == ZT_VALUE_UNDEF ? ZT_VALUE_NIL : v;
  }
  if (!ZT_SPECIAL_CONST_P(obj) && class_ivars(obj)) {
    st_data_t v;
    return class_iv_tbl(obj) && st_lookup(class_iv_tbl(obj), (st_data_t)id, &v) ? (zt_value)v : ZT_VALUE_NIL;
  }
  IvarTable *t = ivar_table(obj, false);
  if (!t) return ZT_VALUE_NIL;
  zt_value *v = t->find(id);
  return v ? *v : ZT_VALUE_NIL;
}

zt_value ivar_set(zt_value obj, zt_ident id, zt_value v) {
  // Only names of the instance form are refused on a frozen object; hidden names can still be
  // written.
  if (!hidden_id(id)) {
    if (!ZT_SPECIAL_CONST_P(obj) && (ZT_HEADER(obj)->flags & ZT_FLAG_FROZEN)) raise_frozen(obj);
  }
  if (!ZT_SPECIAL_CONST_P(obj) && ZT_BUILTIN_TYPE(obj) == T_OBJECT) return obj_ivar_set(obj, id, v);
  if (!ZT_SPECIAL_CONST_P(obj) && class_ivars(obj)) {
    // A reference to the field, so that a table made here on first use is stored in the class
    // record.
    st_table *&t = class_ext(obj)->iv_tbl;
    if (!t) t = st_init_numtable();
    st_insert(t, (st_data_t)id, (st_data_t)v);
    return v;
  }
  IvarTable *t = ivar_table(obj, true);
  if (zt_value *p = t->find(id)) *p = v;
  else t->items.emplace_back(id, v);
  return v;
}

bool ivar_defined(zt_value obj, zt_ident id) {
  if (!ZT_SPECIAL_CONST_P(obj) && ZT_BUILTIN_TYPE(obj) == T_OBJECT) {
    long i = slot_of(obj, id);
    return i >= 0 && obj_slots(obj)[i] != ZT_VALUE_UNDEF;
  }
  if (!ZT_SPECIAL_CONST_P(obj) && class_ivars(obj))
    return class_iv_tbl(obj) && st_lookup(class_iv_tbl(obj), (st_data_t)id, nullptr);
  IvarTable *t = ivar_table(obj, false);
  return t && t->find(id);
}

// ---------------------------------------------------------------- constants

ConstEntry *ClassExt::add_const(zt_ident id, const ConstEntry &ce) {
  if (!const_tbl) const_tbl = st_init_numtable();
  auto *c = new ConstEntry(ce);
  st_add_direct(const_tbl, (st_data_t)id, (st_data_t)c);
  return c;
}

bool ClassExt::remove_const(zt_ident id, zt_value *value) {
  st_data_t key = (st_data_t)id, v;
  if (!const_tbl || !st_delete(const_tbl, &key, &v)) return false;
  *value = ((ConstEntry *)v)->value;
  delete (ConstEntry *)v;
  return true;
}

std::vector<std::pair<zt_ident, ConstEntry *>> ClassExt::const_list() const {
  std::vector<std::pair<zt_ident, ConstEntry *>> out;
  if (const_tbl)
    st_foreach(const_tbl, [](st_data_t id, st_data_t c, st_data_t arg) -> int {
      ((std::vector<std::pair<zt_ident, ConstEntry *>> *)arg)->emplace_back((zt_ident)id, (ConstEntry *)c);
      return ST_CONTINUE;
    }, (st_data_t)&out);
  return out;
}

void ClassExt::clear_consts() { free_entry_table<ConstEntry>(const_tbl); }


static bool is_class_or_module(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && (ZT_BUILTIN_TYPE(v) == T_CLASS || ZT_BUILTIN_TYPE(v) == T_MODULE);
}

// Finds the constant in klass's own table, running a pending autoload.
static bool const_at(zt_value klass, zt_ident id, zt_value *out) {
  ClassExt *e = class_ext(klass);
  ConstEntry *c = e->find_const(id);
  if (!c) return false;
  if (c->value == ZT_VALUE_UNDEF && !c->autoload.empty()) {
    std::string feature = c->autoload;
    // Cleared before loading, so a lookup of the same constant from inside the file finds nothing
    // pending and does not start the load again.
    c->autoload.clear();
    require_feature(feature);
    e = class_ext(klass);
    // The loaded file may have replaced or removed the entry, so the old pointer must not be used
    // again.
    c = e->find_const(id);
    if (!c || c->value == ZT_VALUE_UNDEF) return false;
  }
  if (c->value == ZT_VALUE_UNDEF) return false;
  *out = c->value;
  return true;
}

static bool const_in_ancestry(zt_value klass, zt_ident id, bool exclude_object, zt_value *out) {
  for (zt_value k = klass; k; k = class_ext(k)->super) {
    // An included module appears in the chain as a T_ICLASS, and its constants are in the module
    // behind it.
    zt_value owner = ZT_BUILTIN_TYPE(k) == T_ICLASS ? class_ext(k)->module : k;
    // Stops at Object unless the search began there, so a name qualified with some class does not
    // pick up top-level constants.
    if (exclude_object && owner == zt_cObject && klass != zt_cObject) return false;
    if (const_at(owner, id, out)) return true;
  }
  return false;
}

[[noreturn]] static void uninitialized_constant(zt_value klass, zt_ident id) {
  std::string name(id_name(id));
  if (klass && klass != zt_cObject)
    zt_name_error(id, "uninitialized constant %s::%s", class_name_of(klass).c_str(), name.c_str());
  zt_name_error(id, "uninitialized constant %s", name.c_str());
}

static zt_value const_missing(zt_value klass, zt_ident id) {
  static zt_ident id_const_missing = zt_intern("const_missing");
  MethodEntry *me = find_method(zt_class_of(klass), id_const_missing);
  // The built-in hook of Module would only report the error, so it is raised here directly. An
  // overriding const_missing is called instead, and its result becomes the value of the constant.
  if (me && !(me->kind == MethodKind::CFunc && me->owner == zt_cModule)) {
    zt_value arg = ZT_ID_TO_SYM(id);
    return zt_funcall2(klass, id_const_missing, 1, &arg);
  }
  uninitialized_constant(klass, id);
}

zt_value const_get_under(zt_value klass, zt_ident id, bool exclude_object) {
  zt_value v;
  if (const_in_ancestry(klass, id, exclude_object, &v)) return v;
  // The ancestors of a module do not lead to Object, so top-level constants need a search of their
  // own.
  if (!exclude_object && ZT_BUILTIN_TYPE(klass) == T_MODULE && const_in_ancestry(zt_cObject, id, false, &v))
    return v;
  return const_missing(klass, id);
}

// Goes up when zt_const_set, zt_const_remove or zt_autoload is about to change a table. A saved
// number that still matches shows that none of them has done so since.
uint64_t const_serial = 1;

// Searches as const_lookup does but returns false instead of calling const_missing. It can still
// run an autoload.
bool const_lookup_found(const Cref *cref, zt_ident id, zt_value *out) {
  for (const Cref *c = cref; c && c->next; c = c->next)
    if (const_at(c->klass, id, out)) return true;
  zt_value klass = cref ? cref->klass : zt_cObject;
  if (const_in_ancestry(klass, id, false, out)) return true;
  return const_in_ancestry(zt_cObject, id, false, out);
}

zt_value const_lookup(const Cref *cref, zt_ident id) {
  zt_value v;
  // Enclosing scopes are checked in their own tables only, without their ancestors. The outermost
  // scope, which has no next, is left to the Object search below.
  for (const Cref *c = cref; c && c->next; c = c->next)
    if (const_at(c->klass, id, &v)) return v;
  zt_value klass = cref ? cref->klass : zt_cObject;
  if (is_singleton(klass)) {
    // singleton class bodies look in the attached object's class too
    if (const_in_ancestry(klass, id, false, &v)) return v;
  }
  if (const_in_ancestry(klass, id, false, &v)) return v;
  if (const_in_ancestry(zt_cObject, id, false, &v)) return v;
  return const_missing(klass, id);
}

// ---------------------------------------------------------------- globals

zt_value gvar_get(zt_ident id) {
  GlobalVar &g = global_entry(id);
  if (g.getter) return g.getter(id, g.var);
  if (g.var) return *g.var;
  return g.value;
}

zt_value gvar_set(zt_ident id, zt_value v) {
  GlobalVar &g = global_entry(id);
  // Checked before anything is written, so a read-only variable keeps its value and its setter is
  // not called.
  if (g.readonly) zt_name_error(id, "%s is a read-only variable", zt_id2name(id));
  // Reading can also create an entry, so this flag is what tells an assigned variable from one
  // that was only looked at.
  g.defined = true;
  if (g.setter) {
    g.setter(v, id, g.var);
    return v;
  }
  if (g.var) *g.var = v;
  else g.value = v;
  return v;
}

bool gvar_defined(zt_ident id) {
  auto &m = globals();
  // Looks with find first, because global_entry would create the entry being asked about.
  auto it = m.find(id);
  if (it == m.end()) return false;
  GlobalVar &g = global_entry(id);
  return g.defined || g.getter || g.var;
}

void gvar_alias(zt_ident newname, zt_ident oldname) {
  if (newname == oldname) return;
  // Makes sure the old name has an entry, so the alias leads to something that exists.
  global_entry(oldname);
  GlobalVar &n = globals()[newname];
  // Any value, binding or hook the new name had is dropped.
  n = GlobalVar{};
  n.alias_of = oldname;
}

// Nothing to prepare: the maps are made by their accessor functions on first use.
void init_variables() {}

void mark_variables() {
  for (auto &p : globals()) {
    mark_value(p.second.value);
    // Also covers variables bound by zt_define_readonly_variable, which does not register its
    // address with the collector.
    if (p.second.var) mark_value(*p.second.var);
  }
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_ivar_get(zt_value obj, zt_ident id) { return ivar_get(obj, id); }
zt_value zt_ivar_set(zt_value obj, zt_ident id, zt_value val) { return ivar_set(obj, id, val); }
zt_value zt_ivar_defined(zt_value obj, zt_ident id) { return ZT_BOOL(ivar_defined(obj, id)); }
zt_value zt_iv_get(zt_value obj, const char *name) { return ivar_get(obj, zt_intern(name)); }
zt_value zt_iv_set(zt_value obj, const char *name, zt_value val) {
  return ivar_set(obj, zt_intern(name), val);
}
zt_value zt_attr_get(zt_value obj, zt_ident id) { return ivar_get(obj, id); }
// Counts the side table by its capacity, so space reserved but unused is included. Objects that
// keep their variables elsewhere give 0.
size_t zt_generic_ivar_memsize(zt_value obj) {
  if (ZT_SPECIAL_CONST_P(obj) || !(ZT_HEADER(obj)->flags & ZT_FLAG_EXTERNAL_IVARS)) return 0;
  IvarTable *t = ivar_table(obj, false);
  return t ? sizeof(IvarTable) + t->items.capacity() * sizeof(t->items[0]) : 0;
}
zt_value zt_obj_instance_variables(zt_value obj) {
  zt_value ary = zt_ary_new();
  std::vector<std::pair<zt_ident, zt_value>> items;
  ivar_list(obj, items);
  for (auto &p : items)
    if (zt_is_instance_id(p.first)) zt_ary_push(ary, ZT_ID_TO_SYM(p.first));
  return ary;
}
zt_value zt_obj_remove_instance_variable(zt_value obj, zt_value name) {
  // The name is converted before the frozen check, so a bad name is reported first.
  zt_ident id = to_id(name);
  zt_check_frozen(obj);
  zt_value v;
  if (ivar_remove(obj, id, &v)) return v;
  zt_name_error(id, "instance variable %s not defined", zt_id2name(id));
}
void zt_ivar_foreach(zt_value obj, int (*func)(zt_ident, zt_value, void *), void *arg) {
  std::vector<std::pair<zt_ident, zt_value>> items;
  // The walk runs over a copy, so func may set or remove variables of obj without disturbing it.
  // It still gets the values as they were at the start.
  ivar_list(obj, items);
  for (auto &p : items)
    if (func(p.first, p.second, arg) == ZT_ST_STOP) break;
}
void zt_copy_generic_ivar(zt_value dest, zt_value src) { ivar_copy(dest, src); }

// The singleton class of a class leads to that class, and the singleton class of a plain object to
// its real class. The loop repeats because the attached class may itself be a singleton class.
static zt_value cvar_base(zt_value klass) {
  while (is_singleton(klass)) {
    zt_value att = class_ext(klass)->attached;
    if (is_class_or_module(att)) klass = att;
    else klass = real_class(klass);
  }
  return klass;
}

// The nearest class in the chain wins. The result points into the owner's cvars, so it holds only
// until that list changes.
static std::pair<zt_ident, zt_value> *cvar_find(zt_value klass, zt_ident id) {
  for (zt_value k = cvar_base(klass); k; k = class_ext(k)->super) {
    zt_value owner = ZT_BUILTIN_TYPE(k) == T_ICLASS ? class_ext(k)->module : k;
    for (auto &p : class_ext(owner)->cvars)
      if (p.first == id) return &p;
  }
  return nullptr;
}

zt_value zt_cvar_get(zt_value klass, zt_ident id) {
  auto *p = cvar_find(klass, id);
  if (!p)
    zt_name_error(id, "uninitialized class variable %s in %s", zt_id2name(id),
                  class_name_of(cvar_base(klass)).c_str());
  return p->second;
}
// A variable found in an ancestor is changed there: if a parent has @@n, setting @@n through a
// subclass changes the parent's. Only a name found nowhere is added, to the base class itself.
void zt_cvar_set(zt_value klass, zt_ident id, zt_value val) {
  if (auto *p = cvar_find(klass, id)) {
    p->second = val;
    return;
  }
  zt_value base = cvar_base(klass);
  if (ZT_HEADER(base)->flags & ZT_FLAG_FROZEN) raise_frozen(base);
  class_ext(base)->cvars.emplace_back(id, val);
}
zt_value zt_cvar_defined(zt_value klass, zt_ident id) { return ZT_BOOL(cvar_find(klass, id) != nullptr); }
zt_value zt_cv_get(zt_value klass, const char *name) { return zt_cvar_get(klass, zt_intern(name)); }
void zt_cv_set(zt_value klass, const char *name, zt_value val) { zt_cvar_set(klass, zt_intern(name), val); }
void zt_define_class_variable(zt_value klass, const char *name, zt_value val) {
  zt_cvar_set(klass, zt_intern(name), val);
}

zt_value zt_const_get(zt_value klass, zt_ident id) { return const_get_under(klass, id, false); }
zt_value zt_const_get_from(zt_value klass, zt_ident id) { return const_get_under(klass, id, true); }
// Looks in klass's own table only, without ancestors or Object, before turning to const_missing.
zt_value zt_const_get_at(zt_value klass, zt_ident id) {
  zt_value v;
  if (const_at(klass, id, &v)) return v;
  return const_missing(klass, id);
}

void zt_const_set(zt_value klass, zt_ident id, zt_value val) {
  if (!is_class_or_module(klass))
    zt_raise(zt_eTypeError, "no class/module to define constant %s", zt_id2name(id));
  if (ZT_HEADER(klass)->flags & ZT_FLAG_FROZEN) raise_frozen(klass);
  ClassExt *e = class_ext(klass);
  const_serial++;
  if (ConstEntry *c = e->find_const(id)) {
    // An undefined value marks an autoload still pending, so the file that finally sets the
    // constant causes no warning.
    if (c->value != ZT_VALUE_UNDEF) zt_warn("already initialized constant %s", zt_id2name(id));
    c->value = val;
    // With a value in place, the file must no longer be loaded for this name.
    c->autoload.clear();
  } else {
    ConstEntry ce;
    ce.value = val;
    e->add_const(id, ce);
  }
  // A class or module without a name takes its path from the first constant it is assigned to;
  // later assignments leave the name alone.
  if (is_class_or_module(val) && class_ext(val)->name == ZT_VALUE_NIL) set_class_path(val, klass, id);
}

int zt_const_defined_at(zt_value klass, zt_ident id) {
  ConstEntry *c = class_ext(klass)->find_const(id);
  // A pending autoload counts as defined, and asking does not load the file.
  return c && (c->value != ZT_VALUE_UNDEF || !c->autoload.empty());
}
int zt_const_defined_from(zt_value klass, zt_ident id) {
  for (zt_value k = klass; k; k = class_ext(k)->super) {
    zt_value owner = ZT_BUILTIN_TYPE(k) == T_ICLASS ? class_ext(k)->module : k;
    if (owner == zt_cObject && klass != zt_cObject) return 0;
    if (zt_const_defined_at(owner, id)) return 1;
  }
  return 0;
}
int zt_const_defined(zt_value klass, zt_ident id) {
  for (zt_value k = klass; k; k = class_ext(k)->super) {
    zt_value owner = ZT_BUILTIN_TYPE(k) == T_ICLASS ? class_ext(k)->module : k;
    if (zt_const_defined_at(owner, id)) return 1;
  }
  // Ends after one more step, because Object is a class and not a module.
  if (ZT_BUILTIN_TYPE(klass) == T_MODULE) return zt_const_defined(zt_cObject, id);
  return 0;
}
zt_value zt_const_remove(zt_value klass, zt_ident id) {
  const_serial++;
  zt_value v;
  // Removing a constant whose autoload never ran gives nil instead of the internal undefined
  // marker.
  if (class_ext(klass)->remove_const(id, &v)) return v == ZT_VALUE_UNDEF ? ZT_VALUE_NIL : v;
  zt_name_error(id, "constant %s::%s not defined", class_name_of(klass).c_str(), zt_id2name(id));
}
void zt_define_const(zt_value klass, const char *name, zt_value val) {
  zt_ident id = zt_intern(name);
  // A malformed name only gets a warning; the constant is set all the same.
  if (!zt_is_const_id(id)) zt_warn("zt_define_const: invalid name `%s' for constant", name);
  zt_const_set(klass, id, val);
}
void zt_define_global_const(const char *name, zt_value val) { zt_define_const(zt_cObject, name, val); }

void zt_autoload(zt_value klass, zt_ident id, const char *file) {
  if (!file || !*file) zt_raise(zt_eArgError, "empty file name");
  const_serial++;
  ClassExt *e = class_ext(klass);
  if (ConstEntry *c = e->find_const(id)) {
    // A constant that already has a value is left alone, while a pending autoload takes the new
    // path.
    if (c->value != ZT_VALUE_UNDEF) return;
    c->autoload = file;
    return;
  }
  ConstEntry ce;
  ce.autoload = file;
  e->add_const(id, ce);
}
// Gives the path of a pending autoload without running it, and nil once the constant has a value
// or the load has begun.
zt_value zt_autoload_p(zt_value klass, zt_ident id) {
  ConstEntry *c = class_ext(klass)->find_const(id);
  if (c && c->value == ZT_VALUE_UNDEF && !c->autoload.empty()) return str_new(c->autoload);
  return ZT_VALUE_NIL;
}

zt_value zt_mod_constants(int argc, const zt_value *argv, zt_value mod) {
  // Without an argument, ancestors are included; a false first argument stops after mod's own
  // table.
  bool inherit = argc == 0 || ZT_TEST(argv[0]);
  zt_value ary = zt_ary_new();
  std::vector<zt_ident> seen;
  for (zt_value k = mod; k; k = class_ext(k)->super) {
    zt_value owner = ZT_BUILTIN_TYPE(k) == T_ICLASS ? class_ext(k)->module : k;
    if (owner == zt_cObject && mod != zt_cObject) break;
    for (auto &c : class_ext(owner)->const_list()) {
      // A private name is skipped without being noted as seen, so a public constant of that name
      // further up is still listed.
      if (c.second->is_private) continue;
      bool dup = false;
      // Nearer tables come first, so a name that occurs again in an ancestor is listed once, at
      // its first place.
      for (zt_ident s : seen) dup |= s == c.first;
      if (dup) continue;
      seen.push_back(c.first);
      zt_ary_push(ary, ZT_ID_TO_SYM(c.first));
    }
    if (!inherit) break;
  }
  return ary;
}

zt_value zt_gv_get(const char *name) {
  // The dollar sign is optional in C calls: "stdout" and "$stdout" reach the same variable.
  std::string n = name[0] == '$' ? name : std::string("$") + name;
  return gvar_get(zt_intern(n.c_str()));
}
zt_value zt_gv_set(const char *name, zt_value val) {
  std::string n = name[0] == '$' ? name : std::string("$") + name;
  return gvar_set(zt_intern(n.c_str()), val);
}
void zt_define_variable(const char *name, zt_value *var) {
  std::string n = name[0] == '$' ? name : std::string("$") + name;
  GlobalVar &g = globals()[zt_intern(n.c_str())];
  g.var = var;
  g.defined = true;
  // The variable lives in C memory, so its address is registered to keep the value it holds alive.
  zt_gc_register_address(var);
}
void zt_define_readonly_variable(const char *name, const zt_value *var) {
  std::string n = name[0] == '$' ? name : std::string("$") + name;
  GlobalVar &g = globals()[zt_intern(n.c_str())];
  // The cast only fits the field type; gvar_set refuses the name before it would write through the
  // pointer.
  g.var = const_cast<zt_value *>(var);
  g.readonly = true;
  g.defined = true;
}
void zt_define_virtual_variable(const char *name, zt_gvar_getter_t getter, zt_gvar_setter_t setter) {
  std::string n = name[0] == '$' ? name : std::string("$") + name;
  GlobalVar &g = globals()[zt_intern(n.c_str())];
  g.getter = getter;
  g.setter = setter;
  // Without a setter the variable is read-only, so assigning to it raises instead of storing a
  // value that the getter would not show.
  g.readonly = setter == nullptr;
  g.defined = true;
}
// Either hook may be null: a read or write without one goes straight to *var. The hooks get var as
// an argument, so they can use the same storage.
void zt_define_hooked_variable(const char *name, zt_value *var, zt_gvar_getter_t getter,
                               zt_gvar_setter_t setter) {
  std::string n = name[0] == '$' ? name : std::string("$") + name;
  GlobalVar &g = globals()[zt_intern(n.c_str())];
  g.var = var;
  g.getter = getter;
  g.setter = setter;
  g.defined = true;
  zt_gc_register_address(var);
}

}  // extern "C"
