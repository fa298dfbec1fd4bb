// Struct: classes with named members stored in place.
#include <cstdarg>

#include "internal.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Key under which a struct class stores its array of member symbols. init_struct sets it, which
// must happen before a struct class is defined or looked up.
zt_ident id_members;

// Walks up from klass to the nearest class holding a member list, so a subclass of a struct class
// shares its parent's members. Struct itself ends the walk and has no list, hence the error. The
// stored array is returned, not a copy: code that hands it to scripts must duplicate it, since
// slot positions depend on it.
zt_value struct_members_of_class(zt_value klass) {
  for (zt_value k = klass; k && k != zt_cStruct; k = zt_class_superclass(k) == ZT_VALUE_NIL ? 0 : zt_class_superclass(k)) {
    zt_value m = ivar_get(k, id_members);
    if (m != ZT_VALUE_NIL) return m;
  }
  zt_raise(zt_eTypeError, "uninitialized struct");
}

// A member's position in the list is also its slot number in struct_ptr. The search is linear, and
// -1 means no such member; each caller turns that into its own name error.
long member_index(zt_value self, zt_ident id) {
  zt_value m = struct_members_of_class(real_class(zt_class_of(self)));
  for (long i = 0; i < zt_array_length(m); i++)
    if (ZT_SYM_TO_ID(zt_array_ptr(m)[i]) == id) return i;
  return -1;
}

zt_value struct_s_alloc(zt_value klass) {
  // The slot count is fixed here from the member list, so the list has to be stored on the class
  // before the first instance is made.
  zt_value m = struct_members_of_class(klass);
  return struct_alloc(klass, zt_array_length(m));
}

zt_value struct_initialize(int argc, const zt_value *argv, zt_value self) {
  long n = struct_len(self);
  if (argc > n) zt_raise(zt_eArgError, "struct size differs");
  zt_value *p = struct_ptr(self);
  // Missing arguments become nil: with three members and one argument, slots 1 and 2 are nil. Too
  // many arguments were refused above, before any slot was written.
  for (long i = 0; i < n; i++) p[i] = i < argc ? argv[i] : ZT_VALUE_NIL;
  return ZT_VALUE_NIL;
}



// Turns a symbol, string or number into a valid slot number, or raises. Names go through
// member_index; negative numbers count from the end. With n = 3, -1 becomes 2 and -3 becomes 0,
// while -4 gives -1 (too small) and 3 is too large. The messages show the index as the caller gave
// it.
long checked_index(zt_value self, zt_value idx) {
  long n = struct_len(self);
  if (ZT_SYMBOL_P(idx) || zt_type(idx) == T_STRING) {
    zt_ident id = to_id(idx);
    long i = member_index(self, id);
    if (i < 0) zt_name_error(id, "no member '%s' in struct", zt_id2name(id));
    return i;
  }
  long i = zt_num2long_inline(idx);
  long j = i < 0 ? i + n : i;
  if (j < 0) zt_raise(zt_eIndexError, "offset %ld too small for struct(size:%ld)", i, n);
  if (j >= n) zt_raise(zt_eIndexError, "offset %ld too large for struct(size:%ld)", i, n);
  return j;
}

zt_value struct_aref_m(zt_value self, zt_value idx) { return struct_ptr(self)[checked_index(self, idx)]; }
zt_value struct_aset_m(zt_value self, zt_value idx, zt_value v) {
  // The index is resolved before the frozen check, so a bad index on a frozen struct reports the
  // index error.
  long i = checked_index(self, idx);
  zt_check_frozen(self);
  struct_ptr(self)[i] = v;
  return v;
}

// accessors are native functions that find their member by the called name
zt_value struct_getter(zt_value self) {
  // define_struct registers this one function under every member's id, so the method entry of the
  // running frame is what tells which slot to read.
  zt_ident id = current->cfp->me->original_id;
  long i = member_index(self, id);
  if (i < 0) zt_name_error(id, "`%s' is not a struct member", zt_id2name(id));
  return struct_ptr(self)[i];
}
zt_value struct_setter(zt_value self, zt_value v) {
  std::string n(id_name(current->cfp->me->original_id));
  // The setter's id is the attribute form of the member's name, so "width=" must lose its last
  // character before the lookup of "width".
  n.pop_back();
  zt_ident id = id_for(n);
  long i = member_index(self, id);
  if (i < 0) zt_name_error(id, "`%s' is not a struct member", zt_id2name(id));
  zt_check_frozen(self);
  struct_ptr(self)[i] = v;
  return v;
}

// Shared by Struct.new and the C API: turns a plain class into a struct class. It keeps the
// members array itself, so callers pass a fresh one and leave it unchanged afterwards.
zt_value define_struct(zt_value klass, zt_value members) {
  ivar_set(klass, id_members, members);
  zt_define_alloc_func(klass, struct_s_alloc);
  zt_value meta = singleton_class_of(klass);
  // On Struct, "new" defines a class. Without this override a struct class would inherit that, and
  // calling new on it would define another class instead of making an instance.
  zt_define_method(meta, "new", fn(zt_class_new_instance), -1);
  zt_define_method(meta, "[]", fn(zt_class_new_instance), -1);
  zt_define_method(meta, "members", fn(zt_struct_s_members), 0);
  for (long i = 0; i < zt_array_length(members); i++) {
    zt_ident id = ZT_SYM_TO_ID(zt_array_ptr(members)[i]);
    add_method(klass, id, new_cfunc_entry(id, fn(struct_getter), 0, ZT_NOEX_PUBLIC));
    zt_ident wid = zt_id_attrset(id);
    add_method(klass, wid, new_cfunc_entry(wid, fn(struct_setter), 1, ZT_NOEX_PUBLIC));
  }
  return klass;
}

zt_value struct_s_def(int argc, const zt_value *argv, zt_value klass) {
  int i = 0;
  zt_value name = ZT_VALUE_NIL;
  // A leading string is the constant name, not a member. With a name alone the arity check passes
  // and the class has no members; with no arguments at all it raises.
  if (argc > 0 && zt_type(argv[0]) == T_STRING) name = argv[i++];
  if (i >= argc && name == ZT_VALUE_NIL) raise_arity(argc, 1, -1);
  zt_value members = zt_ary_new();
  for (; i < argc; i++) {
    zt_ident id = to_id(argv[i]);
    // A repeated name is refused because member_index stops at the first match, which would leave
    // the second slot out of reach by name.
    for (long j = 0; j < zt_array_length(members); j++)
      if (ZT_SYM_TO_ID(zt_array_ptr(members)[j]) == id) zt_raise(zt_eArgError, "duplicate member: %s", zt_id2name(id));
    zt_ary_push(members, ZT_ID_TO_SYM(id));
  }
  zt_value st;
  if (name == ZT_VALUE_NIL) {
    st = zt_class_new(klass);
  } else {
    zt_ident cid = zt_intern_str(name);
    if (!zt_is_const_id(cid)) zt_name_error(cid, "identifier %s needs to be constant", zt_id2name(cid));
    if (zt_const_defined_at(klass, cid)) {
      zt_warn("redefining constant Struct::%s", zt_id2name(cid));
      // The old constant is removed before the new class is bound. Instances of the old class keep
      // their class; just the name moves.
      zt_const_remove(klass, cid);
    }
    st = zt_class_new(klass);
    zt_const_set(klass, cid, st);
  }
  define_struct(st, members);
  // The hook runs after define_struct, so it can already see the members and accessors.
  zt_funcall(klass, id_inherited, 1, st);
  const Block *b = current_block();
  // The block runs last, with the new class as its argument and as self, and with that class
  // pushed on the cref, so methods defined in the block belong to it.
  if (b && b->kind != BlockKind::None) yield_block(b, 1, &st, nullptr, st, cref_push(st, top_cref()));
  return st;
}

zt_value struct_members_m(zt_value self) {
  // A copy, because a script changing the stored list would shift the mapping from names to slots.
  return zt_ary_dup(struct_members_of_class(real_class(zt_class_of(self))));
}
zt_value struct_to_a(zt_value self) { return zt_ary_new_from_values(struct_len(self), struct_ptr(self)); }
zt_value struct_size(zt_value self) { return ZT_LONG2NUM(struct_len(self)); }
zt_value struct_each(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(id_each), 0, nullptr);
  // Length and slot are read afresh on each turn, so a member the block assigns ahead of the loop
  // is yielded with its new value.
  for (long i = 0; i < struct_len(self); i++) zt_yield(struct_ptr(self)[i]);
  return self;
}
zt_value struct_each_pair(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_pair")), 0, nullptr);
  zt_value m = struct_members_of_class(real_class(zt_class_of(self)));
  // Yields one two-element array per member, not two separate arguments.
  for (long i = 0; i < struct_len(self); i++) zt_yield(zt_assoc_new(zt_array_ptr(m)[i], struct_ptr(self)[i]));
  return self;
}
zt_value struct_to_h(zt_value self) {
  zt_value m = struct_members_of_class(real_class(zt_class_of(self)));
  zt_value h = zt_hash_new();
  for (long i = 0; i < struct_len(self); i++) zt_hash_aset(h, zt_array_ptr(m)[i], struct_ptr(self)[i]);
  return h;
}
zt_value struct_equal(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  // Both must have the same class; equal values in two different struct classes do not make equal
  // structs.
  if (zt_type(other) != T_STRUCT || real_class(zt_class_of(self)) != real_class(zt_class_of(other)))
    return ZT_VALUE_FALSE;
  if (struct_len(self) != struct_len(other)) return ZT_VALUE_FALSE;
  for (long i = 0; i < struct_len(self); i++)
    if (!obj_equal(struct_ptr(self)[i], struct_ptr(other)[i])) return ZT_VALUE_FALSE;
  return ZT_VALUE_TRUE;
}
// Stricter partner of struct_equal: members are compared with eql_value, the comparison that
// belongs with struct_hash for hash keys.
zt_value struct_eql(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (zt_type(other) != T_STRUCT || real_class(zt_class_of(self)) != real_class(zt_class_of(other)))
    return ZT_VALUE_FALSE;
  for (long i = 0; i < struct_len(self); i++)
    if (!eql_value(struct_ptr(self)[i], struct_ptr(other)[i])) return ZT_VALUE_FALSE;
  return ZT_VALUE_TRUE;
}
zt_value struct_hash(zt_value self) {
  // Seeding with the class makes structs of different classes with the same values hash apart as a
  // rule. Multiplying before each xor makes the order of members count.
  uint64_t h = (uint64_t)real_class(zt_class_of(self)) * 31;
  for (long i = 0; i < struct_len(self); i++) h = h * 1000003 ^ hash_value(struct_ptr(self)[i]);
  // Dropping two bits keeps the result between 0 and 2^62 - 1, so the signed conversion cannot
  // turn negative.
  return ZT_LONG2NUM((int64_t)(h >> 2));
}
zt_value struct_inspect(zt_value self) {
  // Structs whose inspect is in progress, outermost first. A struct that contains itself, directly
  // or through others, is found here and printed in a short form ending in ":...>" instead of
  // recursing without end.
  static std::vector<zt_value> active;
  zt_value klass = real_class(zt_class_of(self));
  std::string out = "#<struct ";
  ClassExt *e = class_ext(klass);
  if (e->name != ZT_VALUE_NIL) out += to_std_string(e->name) + " ";
  for (zt_value v : active)
    if (v == self) return str_new(out + ":...>");
  active.push_back(self);
  // The destructor removes the entry on return and when a C++ exception unwinds; a leftover entry
  // would make later calls print the short form.
  struct Pop {
    ~Pop() { active.pop_back(); }
  } pop;
  zt_value m = struct_members_of_class(klass);
  for (long i = 0; i < struct_len(self); i++) {
    if (i) out += ", ";
    out += std::string(id_name(ZT_SYM_TO_ID(zt_array_ptr(m)[i]))) + "=" + to_std_string(zt_inspect(struct_ptr(self)[i]));
  }
  return str_new(out + ">");
}
zt_value struct_init_copy(zt_value self, zt_value orig) {
  if (self == orig) return self;
  zt_obj_init_copy(self, orig);
  long n = struct_len(orig);
  // The copy loop writes n slots into self, so the lengths must agree first.
  if (struct_len(self) != n) zt_raise(zt_eTypeError, "struct size mismatch");
  for (long i = 0; i < n; i++) struct_ptr(self)[i] = struct_ptr(orig)[i];
  return self;
}
zt_value struct_values_at(int argc, const zt_value *argv, zt_value self) {
  zt_value out = zt_ary_new();
  // Going through struct_aref_m lets names and negative indexes work here too; one bad index
  // raises and no partial array is returned.
  for (int i = 0; i < argc; i++) zt_ary_push(out, struct_aref_m(self, argv[i]));
  return out;
}

}  // namespace

void init_struct() {
  id_members = zt_intern("__members__");
  zt_cStruct = zt_define_class("Struct", zt_cObject);
  zt_include_module(zt_cStruct, zt_mEnumerable);
  // Struct itself has no member list to size an instance from; define_struct gives each struct
  // class its own allocator.
  zt_undef_alloc_func(zt_cStruct);
  define_singleton_methods(zt_cStruct, {{"new", fn(struct_s_def), -1}});
  define_methods(zt_cStruct, {
                                 {"initialize", fn(struct_initialize), -1},
                                 {"initialize_copy", fn(struct_init_copy), 1},
                                 {"==", fn(struct_equal), 1},
                                 {"eql?", fn(struct_eql), 1},
                                 {"hash", fn(struct_hash), 0},
                                 {"to_s", fn(struct_inspect), 0},
                                 {"inspect", fn(struct_inspect), 0},
                                 {"to_a", fn(struct_to_a), 0},
                                 {"values", fn(struct_to_a), 0},
                                 {"to_h", fn(struct_to_h), 0},
                                 {"size", fn(struct_size), 0},
                                 {"length", fn(struct_size), 0},
                                 {"each", fn(struct_each), 0},
                                 {"each_pair", fn(struct_each_pair), 0},
                                 {"[]", fn(struct_aref_m), 1},
                                 {"[]=", fn(struct_aset_m), 2},
                                 {"members", fn(struct_members_m), 0},
                                 {"values_at", fn(struct_values_at), -1},
                             });
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_cStruct;

static zt_value struct_define_va(zt_value outer, const char *name, va_list ap) {
  zt_value members = zt_ary_new();
  for (;;) {
    // The variable arguments are C strings closed by a null pointer. The caller must supply that
    // terminator, as nothing else ends the loop.
    const char *m = va_arg(ap, const char *);
    if (!m) break;
    zt_ary_push(members, ZT_ID_TO_SYM(zt_intern(m)));
  }
  zt_value st = zt_class_new(zt_cStruct);
  // A null name leaves the class without a constant, and outer is then unused.
  if (name) {
    zt_ident cid = zt_intern(name);
    zt_const_set(outer, cid, st);
  }
  define_struct(st, members);
  return st;
}

// Binds the class as a constant under Struct; zt_struct_define_under takes the outer module from
// the caller.
zt_value zt_struct_define(const char *name, ...) {
  va_list ap;
  va_start(ap, name);
  zt_value st = struct_define_va(zt_cStruct, name, ap);
  va_end(ap);
  return st;
}
zt_value zt_struct_define_under(zt_value outer, const char *name, ...) {
  va_list ap;
  va_start(ap, name);
  zt_value st = struct_define_va(outer, name, ap);
  va_end(ap);
  return st;
}
// Fills the slots directly without calling initialize. The caller must pass exactly one zt_value
// per member, in member order: the count comes from the class, and reading more arguments than
// were passed is undefined in C.
zt_value zt_struct_new(zt_value klass, ...) {
  long n = zt_array_length(struct_members_of_class(klass));
  zt_value obj = struct_alloc(klass, n);
  va_list ap;
  va_start(ap, klass);
  for (long i = 0; i < n; i++) struct_ptr(obj)[i] = va_arg(ap, zt_value);
  va_end(ap);
  return obj;
}
zt_value zt_struct_aref(zt_value s, zt_value idx) { return struct_aref_m(s, idx); }
zt_value zt_struct_aset(zt_value s, zt_value idx, zt_value val) { return struct_aset_m(s, idx, val); }
zt_value zt_struct_getmember(zt_value s, zt_ident id) {
  long i = member_index(s, id);
  if (i < 0) zt_name_error(id, "`%s' is not a struct member", zt_id2name(id));
  return struct_ptr(s)[i];
}
zt_value zt_struct_members(zt_value s) { return struct_members_m(s); }
// Takes the class, not an instance; define_struct also installs it as the class's own "members"
// method.
zt_value zt_struct_s_members(zt_value klass) { return zt_ary_dup(struct_members_of_class(klass)); }

}  // extern "C"
