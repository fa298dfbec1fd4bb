// Object counts per type, node kind and data class; the objects one object references.
#include "zolt/object_space.h"
#include "zolt/st.h"
#include "heapwalk.h"
#include "zolt/cxx.h"

namespace zolt::heapwalk {

// Walks the heap to total bytes or objects per type, node kind or data class, and lists what one
// object refers to. The three counts share an optional hash argument, which is checked, has its
// old entries zeroed and is returned filled. Two of them gather numbers in stack arrays and fill
// the hash after the walk, while count_tdata_objects updates it as it goes. The reference listing
// collects into a table keyed by object and puts internal objects in wrappers that keep their
// target marked. setup_counts has to run before a wrapper is made, since it sets the class
// iow_newobj allocates with.
zt_value mInternalObjectWrapper;

namespace {

constexpr int kTypes = 32;
constexpr int kNodeCounters = 107;
constexpr int kNodeKinds = 106;

const char *const kTypeNames[kTypes] = {
    "T_NONE",   "T_OBJECT", "T_CLASS",   "T_MODULE",  "T_FLOAT",   "T_STRING",  "T_REGEXP",
    "T_ARRAY",  "T_HASH",   "T_STRUCT",  "T_BIGNUM",  "T_FILE",    "T_DATA",    "T_MATCH",
    "T_COMPLEX", "T_RATIONAL", nullptr,  "T_NIL",     "T_TRUE",    "T_FALSE",   "T_SYMBOL",
    "T_FIXNUM", nullptr,    nullptr,     nullptr,     nullptr,     nullptr,     "T_UNDEF",
    "T_NODE",   "T_ICLASS", "T_ZOMBIE",  nullptr,
};

const char *const kNodeNames[kNodeKinds] = {
    "NODE_SCOPE", "NODE_BLOCK", "NODE_IF", "NODE_CASE", "NODE_WHEN", "NODE_OPT_N",
    "NODE_WHILE", "NODE_UNTIL", "NODE_ITER", "NODE_FOR", "NODE_BREAK", "NODE_NEXT",
    "NODE_REDO", "NODE_RETRY", "NODE_BEGIN", "NODE_RESCUE", "NODE_RESBODY", "NODE_ENSURE",
    "NODE_AND", "NODE_OR", "NODE_MASGN", "NODE_LASGN", "NODE_DASGN", "NODE_DASGN_CURR",
    "NODE_GASGN", "NODE_IASGN", "NODE_IASGN2", "NODE_CDECL", "NODE_CVASGN", "NODE_CVDECL",
    "NODE_OP_ASGN1", "NODE_OP_ASGN2", "NODE_OP_ASGN_AND", "NODE_OP_ASGN_OR", "NODE_OP_CDECL",
    "NODE_CALL", "NODE_FCALL", "NODE_VCALL", "NODE_SUPER", "NODE_ZSUPER", "NODE_ARRAY",
    "NODE_ZARRAY", "NODE_VALUES", "NODE_HASH", "NODE_RETURN", "NODE_YIELD", "NODE_LVAR",
    "NODE_DVAR", "NODE_GVAR", "NODE_IVAR", "NODE_CONST", "NODE_CVAR", "NODE_NTH_REF",
    "NODE_BACK_REF", "NODE_MATCH", "NODE_MATCH2", "NODE_MATCH3", "NODE_LIT", "NODE_STR",
    "NODE_DSTR", "NODE_XSTR", "NODE_DXSTR", "NODE_EVSTR", "NODE_DREGX", "NODE_DREGX_ONCE",
    "NODE_ARGS", "NODE_ARGS_AUX", "NODE_OPT_ARG", "NODE_KW_ARG", "NODE_POSTARG",
    "NODE_ARGSCAT", "NODE_ARGSPUSH", "NODE_SPLAT", "NODE_TO_ARY", "NODE_BLOCK_ARG",
    "NODE_BLOCK_PASS", "NODE_DEFN", "NODE_DEFS", "NODE_ALIAS", "NODE_VALIAS", "NODE_UNDEF",
    "NODE_CLASS", "NODE_MODULE", "NODE_SCLASS", "NODE_COLON2", "NODE_COLON3", "NODE_CREF",
    "NODE_DOT2", "NODE_DOT3", "NODE_FLIP2", "NODE_FLIP3", "NODE_SELF", "NODE_NIL",
    "NODE_TRUE", "NODE_FALSE", "NODE_ERRINFO", "NODE_DEFINED", "NODE_POSTEXE", "NODE_ALLOCA",
    "NODE_BMETHOD", "NODE_MEMO", "NODE_IFUNC", "NODE_DSYM", "NODE_ATTRASGN", "NODE_PRELUDE",
    "NODE_LAMBDA",
};

zt_value sym(const char *name) { return ZT_ID_TO_SYM(zt_intern(name)); }

zt_value type2sym(int type) {
  // The range test comes first so the lookup stays inside the table. A gap counts as unknown too:
  // 5 gives T_STRING, while 16 has no name and ends in zt_bug.
  const char *name = type >= 0 && type < kTypes ? kTypeNames[type] : nullptr;
  if (!name) zt_bug("type2sym: unknown type (%d)", type);
  return sym(name);
}

int set_zero_i(st_data_t key, st_data_t, st_data_t hash) {
  // The key is already in the hash, so this overwrites a value and adds no entry, which keeps the
  // running st_foreach undisturbed.
  zt_hash_aset((zt_value)hash, (zt_value)key, ZT_INT2FIX(0));
  return ST_CONTINUE;
}

// the optional hash argument of the three counts; nil when none was given
zt_value count_arg(int argc, const zt_value *argv) {
  zt_value hash = ZT_VALUE_NIL;
  // zt_scan_args returns how many arguments came, so an explicit nil differs from no argument and
  // raises. The special-constant test precedes the type test because the latter reads an object
  // header.
  if (zt_scan_args(argc, argv, "01", &hash) == 1 &&
      (ZT_SPECIAL_CONST_P(hash) || ZT_BUILTIN_TYPE(hash) != T_HASH))
    zt_raise(zt_eTypeError, "non-hash given");
  return hash;
}

// Keys of a passed hash stay and drop to 0, so a type with nothing to report this time does not
// show its old figure.
zt_value prepare_hash(zt_value hash) {
  if (ZT_NIL_P(hash)) return zt_hash_new();
  st_table *tbl = zt_hash_tbl(hash);
  if (tbl && tbl->num_entries) st_foreach(tbl, set_zero_i, (st_data_t)hash);
  return hash;
}

zt_value count_objects_size(int argc, const zt_value *argv, zt_value) {
  zt_value hash = count_arg(argc, argv);
  // Sums build up on the stack, so the caller's hash is neither zeroed nor filled until the walk
  // is over.
  uint64_t totals[kTypes] = {};
  each_slot([&totals](zt_value v) {
    uint64_t flags = ZT_HEADER(v)->flags;
    if (flags) totals[flags & T_MASK] += memsize_of(v);
  });
  hash = prepare_hash(hash);
  uint64_t total = 0;
  for (int t = 0; t < kTypes; t++) {
    // A type that owns no outside bytes gets no new entry. With 120 bytes for strings and 80 for
    // arrays, the hash receives T_STRING 120, T_ARRAY 80 and TOTAL 200.
    if (!totals[t]) continue;
    zt_hash_aset(hash, type2sym(t), ZT_ULONG2NUM(totals[t]));
    total += totals[t];
  }
  zt_hash_aset(hash, sym("TOTAL"), ZT_ULONG2NUM(total));
  return hash;
}

zt_value count_nodes(int argc, const zt_value *argv, zt_value) {
  zt_value hash = count_arg(argc, argv);
  uint64_t counts[kNodeCounters] = {};
  each_slot([&counts](zt_value v) {
    uint64_t flags = ZT_HEADER(v)->flags;
    if (!flags || (flags & T_MASK) != T_NODE) return;
    // The kind sits in bits 8 to 14 of the flags word: 0x300 there gives 3, NODE_CASE. Seven bits
    // reach 127, past the end of counts, so the index is bounded before use.
    unsigned kind = (unsigned)((flags >> 8) & 0x7f);
    if (kind < kNodeCounters) counts[kind]++;  // kinds the core never makes are not counted
  });
  hash = prepare_hash(hash);
  for (int k = 0; k < kNodeKinds; k++)
    if (counts[k]) zt_hash_aset(hash, sym(kNodeNames[k]), ZT_ULONG2NUM(counts[k]));
  return hash;
}

zt_value count_tdata_objects(int argc, const zt_value *argv, zt_value) {
  // The hash must be ready before the walk here, because the callback reads and rewrites its
  // entries directly.
  zt_value hash = prepare_hash(count_arg(argc, argv));
  each_slot([hash](zt_value v) {
    uint64_t flags = ZT_HEADER(v)->flags;
    if (!flags || (flags & T_MASK) != T_DATA) return;
    zt_value key = ZT_HEADER(v)->cls;
    // An object without a class is filed under a symbol made from its data type name, or under
    // "unknown" when that name is null.
    if (!key) {
      const char *name = zt_heapwalk_data_type_name(v);
      key = sym(name ? name : "unknown");
    }
    // A key not yet present yields the hash's default: nil starts the count at 1, a default of 5
    // makes it 6. The addition is unsigned because signed overflow would be undefined.
    zt_value count = zt_hash_aref(hash, key);
    // a default that is no integer raises instead of being read as one
    int32_t n = ZT_NIL_P(count) ? 1 : (int32_t)((uint32_t)zt_num2int(count) + 1u);
    zt_hash_aset(hash, key, ZT_INT2FIX(n));
  });
  return hash;
}

// ---------------------------------------------------------------- references

void iow_mark(void *ptr) { zt_gc_mark((zt_value)(uintptr_t)ptr); }
size_t iow_size(const void *ptr) { return memsize_of((zt_value)(uintptr_t)ptr); }

// The mark callback keeps the wrapped object alive as long as its wrapper is, and the size
// callback answers with the target's outside bytes.
const zt_data_descriptor iow_data_type = {
    "ObjectSpace::InternalObjectWrapper", iow_mark, nullptr, iow_size, {nullptr, nullptr}, nullptr,
    nullptr,
};

zt_value iow_newobj(zt_value obj) {
  return zt_data_typed_object_alloc(mInternalObjectWrapper, (void *)(uintptr_t)obj, &iow_data_type);
}

// the wrapped object; a wrapper made by the inherited allocator has none
zt_value wrapped(zt_value self) {
  // The data pointer is an object reference only under this descriptor, so the check has to
  // precede the read.
  if (!zt_typeddata_is_kind_of(self, &iow_data_type))
    zt_raise(zt_eArgError, "no internal object wrapped");
  return (zt_value)(uintptr_t)ZT_DATA_PTR(self);
}

zt_value iow_type(zt_value self) { return type2sym(ZT_BUILTIN_TYPE(wrapped(self))); }

zt_value iow_inspect(zt_value self) {
  zt_value obj = wrapped(self);
  zt_value type = type2sym(ZT_BUILTIN_TYPE(obj));
  return zt_sprintf("#<InternalObject:%p %s>", (void *)(uintptr_t)obj, zt_id2name(ZT_SYM_TO_ID(type)));
}

zt_value iow_internal_object_id(zt_value self) { return zt_obj_id(wrapped(self)); }

// seen maps each object to the value handed out for it, so one reached twice is listed once.
// internals holds the wrappers in an array the collector knows, since the table alone does not
// protect them.
struct Reachability {
  st_table *seen;
  zt_value internals;
};

void reachable_object_from_i(zt_value obj, void *data) {
  auto *rec = static_cast<Reachability *>(data);
  if (!zt_heapwalk_markable_object_p(obj)) return;
  zt_value value = obj;
  if (zt_heapwalk_internal_object_p(obj)) {
    value = iow_newobj(obj);
    zt_ary_push(rec->internals, value);
  }
  // The key is the object itself, not its wrapper. A repeat visit replaces the stored value, and
  // the earlier wrapper remains only in internals.
  st_insert(rec->seen, (st_data_t)obj, (st_data_t)value);
}

int collect_values(st_data_t, st_data_t value, st_data_t ary) {
  zt_ary_push((zt_value)ary, (zt_value)value);
  return ST_CONTINUE;
}

zt_value reachable_objects_from(zt_value, zt_value obj) {
  // A value that cannot be marked answers nil, which differs from the empty array given for an
  // object without references.
  if (!zt_heapwalk_markable_object_p(obj)) return ZT_VALUE_NIL;
  zt_value result = zt_ary_new();
  // A wrapper is swapped for its target, so a caller can pass a returned wrapper back in and
  // follow references through internal objects.
  if (zt_typeddata_is_kind_of(obj, &iow_data_type)) obj = (zt_value)(uintptr_t)ZT_DATA_PTR(obj);
  Reachability rec{st_init_numtable(), zt_ary_new()};
  zt_heapwalk_reachable_objects_from(obj, reachable_object_from_i, &rec);
  st_foreach(rec.seen, collect_values, (st_data_t)result);
  st_free_table(rec.seen);
  volatile zt_value keep = rec.internals;  // the wrappers stay alive until result holds them
  (void)keep;
  return result;
}

}  // namespace

void setup_counts(zt_value mObjectSpace) {
  zolt::define_module_functions(mObjectSpace,
                                {
                                    {"count_objects_size", zolt::method_fn(count_objects_size), -1},
                                    {"count_nodes", zolt::method_fn(count_nodes), -1},
                                    {"count_tdata_objects", zolt::method_fn(count_tdata_objects), -1},
                                    {"reachable_objects_from", zolt::method_fn(reachable_objects_from), 1},
                                });
  mInternalObjectWrapper = zt_define_class_under(mObjectSpace, "InternalObjectWrapper", zt_cObject);
  zolt::define_methods(mInternalObjectWrapper,
                       {
                           {"type", zolt::method_fn(iow_type), 0},
                           {"inspect", zolt::method_fn(iow_inspect), 0},
                           {"internal_object_id", zolt::method_fn(iow_internal_object_id), 0},
                       });
}

}  // namespace zolt::heapwalk
