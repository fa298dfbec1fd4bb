// Method and UnboundMethod objects.
#include <cstdio>

#include "internal.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Assigned in init_method_objects, so no method object can be made before that has run. It is the
// class given to every object here whose recv is UNDEF.
zt_value cUnboundMethod;

// Payload behind both Method and UnboundMethod. An unbound method is marked by UNDEF and not by
// nil, because nil is itself a legal receiver.
struct MethodData {
  zt_value recv = ZT_VALUE_UNDEF;  // UNDEF for an unbound method
  zt_value klass = 0;              // class the lookup started from
  // Filled in by find_method as it resolves the name, and handed back to call_method on each call
  // together with me.
  zt_value defined_class = 0;
  zt_ident mid = 0;
  // The entry found when the object was made. Calls pass this stored entry on instead of looking
  // the name up again.
  MethodEntry *me = nullptr;
};

// UNDEF is skipped because it is a marker and no object. The entry is a plain pointer rather than
// a value, so it has its own marking function.
void mdata_mark(void *p) {
  auto *m = (MethodData *)p;
  if (m->recv != ZT_VALUE_UNDEF) mark_value(m->recv);
  mark_value(m->klass);
  mark_value(m->defined_class);
  if (m->me) mark_method_entry(m->me);
}
// Frees the payload alone. The MethodEntry is shared with the class's method table and with copies
// made by bind and unbind, so it must not be deleted here.
void mdata_free(void *p) { delete (MethodData *)p; }
// The address of this descriptor is what type checks compare. Both classes share it, so mdata
// accepts bound and unbound objects alike.
const zt_data_descriptor method_type = {"method", mdata_mark, mdata_free, nullptr, {}, nullptr, nullptr};

MethodData *mdata(zt_value m) { return (MethodData *)zt_check_typeddata(m, &method_type); }

// Looks id up in klass and wraps the result; owner_class is just recorded, for inspect. An UNDEF
// recv picks both the UnboundMethod class and the wording of the error: a missing foo in module M
// reads "undefined method `foo' for module `M'".
zt_value make_method(zt_value klass, zt_value recv, zt_ident id, zt_value owner_class) {
  zt_value dc = 0;
  MethodEntry *me = find_method(klass, id, &dc);
  if (!me) {
    std::string desc = recv == ZT_VALUE_UNDEF ? class_name_of(klass) : to_std_string(zt_any_to_s(recv));
    zt_name_error(id, "undefined method `%s' for %s `%s'", zt_id2name(id),
                  recv == ZT_VALUE_UNDEF ? (ZT_BUILTIN_TYPE(klass) == T_MODULE ? "module" : "class") : "class",
                  recv == ZT_VALUE_UNDEF ? desc.c_str() : class_name_of(real_class(klass)).c_str());
  }
  auto *d = new MethodData;
  d->recv = recv;
  d->klass = owner_class;
  d->defined_class = dc;
  d->mid = id;
  d->me = me;
  return zt_data_typed_object_alloc(recv == ZT_VALUE_UNDEF ? cUnboundMethod : zt_cMethod, d, &method_type);
}

// The block given to call is passed on, so the target method can yield to it.
zt_value method_call(int argc, const zt_value *argv, zt_value self) {
  MethodData *d = mdata(self);
  return call_method(d->recv, d->mid, argc, argv, current_block(), d->me, d->defined_class);
}

// Body of the proc made by method_to_proc, which supplies the method object as the second
// argument. A block reaches it as a value, so it is wrapped in a stack Block that lives until
// call_method returns; nil means no block.
zt_value method_to_proc_body(zt_value, zt_value method, int argc, const zt_value *argv, zt_value blockarg) {
  MethodData *d = mdata(method);
  Block b;
  const Block *bp = nullptr;
  if (blockarg != ZT_VALUE_NIL) {
    b.kind = BlockKind::Proc;
    b.proc = blockarg;
    bp = &b;
  }
  return call_method(d->recv, d->mid, argc, argv, bp, d->me, d->defined_class);
}

zt_value method_to_proc(zt_value self) { return zt_proc_new(method_to_proc_body, self); }
zt_value method_arity(zt_value self) { return ZT_INT2FIX(method_entry_arity(mdata(self)->me)); }
zt_value method_name(zt_value self) { return ZT_ID_TO_SYM(mdata(self)->mid); }
zt_value method_owner(zt_value self) { return mdata(self)->me->owner; }
zt_value method_receiver(zt_value self) { return mdata(self)->recv; }
// With a class A whose foo comes from module M this gives "#<Method: A(M)#foo>". The part in
// parentheses is left out when the owner is the class itself, and a singleton owner changes "#" to
// ".".
zt_value method_inspect(zt_value self) {
  MethodData *d = mdata(self);
  std::string owner = class_name_of(real_class(d->me->owner));
  if (ZT_BUILTIN_TYPE(d->me->owner) == T_MODULE) owner = class_name_of(d->me->owner);
  std::string s = std::string("#<") + (d->recv == ZT_VALUE_UNDEF ? "UnboundMethod" : "Method") + ": " +
                  class_name_of(real_class(d->klass));
  if (real_class(d->klass) != d->me->owner) s += "(" + owner + ")";
  s += (is_singleton(d->me->owner) ? "." : "#") + std::string(id_name(d->mid)) + ">";
  return str_new(s);
}
// Works on a copy, so the original object stays bound; only recv is changed.
zt_value method_unbind(zt_value self) {
  MethodData *d = mdata(self);
  auto *u = new MethodData(*d);
  u->recv = ZT_VALUE_UNDEF;
  return zt_data_typed_object_alloc(cUnboundMethod, u, &method_type);
}
// A method owned by a module binds to any receiver. Otherwise recv must be a kind of the owner's
// real class, or a TypeError is raised. The klass field is copied unchanged, so inspect still
// shows the class of the original lookup.
zt_value umethod_bind(zt_value self, zt_value recv) {
  MethodData *d = mdata(self);
  zt_value owner = d->me->owner;
  if (ZT_BUILTIN_TYPE(owner) != T_MODULE && !ZT_TEST(zt_obj_is_kind_of(recv, real_class(owner)))) {
    if (is_singleton(owner)) raise_str(zt_eTypeError, "singleton method called for a different object");
    zt_raise(zt_eTypeError, "bind argument must be an instance of %s", class_name_of(real_class(owner)).c_str());
  }
  auto *b = new MethodData(*d);
  b->recv = recv;
  return zt_data_typed_object_alloc(zt_cMethod, b, &method_type);
}
// Anything that is not a method object compares false instead of raising. Equality needs the
// identical receiver and the identical entry, so a bound method differs from its unbound form.
zt_value method_eq(zt_value self, zt_value other) {
  if (!zt_typeddata_is_kind_of(other, &method_type)) return ZT_VALUE_FALSE;
  MethodData *a = mdata(self), *b = mdata(other);
  return ZT_BOOL(a->recv == b->recv && a->me == b->me);
}
// Methods with a syntax tree report their real parameters. For the rest the list is built from the
// arity: 2 gives two "req" items, and -1 gives one "rest" item and -(-1)-1 = 0 "req" items.
zt_value method_parameters(zt_value self) {
  MethodEntry *me = mdata(self)->me;
  if (me->kind == MethodKind::Ast) return frontend::ast_method_parameters(me);
  zt_value ary = zt_ary_new();
  int a = method_entry_arity(me);
  if (a < 0) zt_ary_push(ary, zt_ary_new_from_args(1, ZT_ID_TO_SYM(zt_intern("rest"))));
  for (int i = 0; i < (a < 0 ? -a - 1 : a); i++) zt_ary_push(ary, zt_ary_new_from_args(1, ZT_ID_TO_SYM(zt_intern("req"))));
  return ary;
}

}  // namespace

// A negative arity of a C function is reduced to -1. The default also covers entry kinds without a
// body of their own, such as ZSuper.
int method_entry_arity(const MethodEntry *me) {
  switch (me->kind) {
    case MethodKind::CFunc: return me->arity < 0 ? -1 : me->arity;
    case MethodKind::Ast: return frontend::ast_method_arity(me);
    case MethodKind::AttrReader: return 0;
    case MethodKind::AttrWriter: return 1;
    case MethodKind::BlockMethod: return zt_proc_arity(me->proc);
    default: return -1;
  }
}

MethodEntry *method_object_entry(zt_value m) { return mdata(m)->me; }

// Both classes lose their allocator and "new", since an instance needs a MethodData that only
// make_method, bind and unbind supply.
void init_method_objects() {
  zt_cMethod = zt_define_class("Method", zt_cObject);
  zt_undef_alloc_func(zt_cMethod);
  zt_undef_method(singleton_class_of(zt_cMethod), "new");
  define_methods(zt_cMethod, {
                                 {"call", fn(method_call), -1},
                                 {"[]", fn(method_call), -1},
                                 {"to_proc", fn(method_to_proc), 0},
                                 {"arity", fn(method_arity), 0},
                                 {"name", fn(method_name), 0},
                                 {"owner", fn(method_owner), 0},
                                 {"receiver", fn(method_receiver), 0},
                                 {"unbind", fn(method_unbind), 0},
                                 {"inspect", fn(method_inspect), 0},
                                 {"to_s", fn(method_inspect), 0},
                                 {"==", fn(method_eq), 1},
                                 {"parameters", fn(method_parameters), 0},
                             });
  cUnboundMethod = zt_define_class("UnboundMethod", zt_cObject);
  zt_undef_alloc_func(cUnboundMethod);
  zt_undef_method(singleton_class_of(cUnboundMethod), "new");
  // Methods that need a receiver, such as call, to_proc and receiver, are left out here, so they
  // do not meet an UNDEF recv.
  define_methods(cUnboundMethod, {
                                     {"bind", fn(umethod_bind), 1},
                                     {"arity", fn(method_arity), 0},
                                     {"name", fn(method_name), 0},
                                     {"owner", fn(method_owner), 0},
                                     {"inspect", fn(method_inspect), 0},
                                     {"to_s", fn(method_inspect), 0},
                                     {"==", fn(method_eq), 1},
                                     {"parameters", fn(method_parameters), 0},
                                 });
}

}  // namespace zt

using namespace zt;

extern "C" {
// Starts at zt_class_of(obj), which may be the singleton class, so singleton methods are found
// too.
zt_value zt_obj_method(zt_value obj, zt_value name) {
  return make_method(zt_class_of(obj), obj, to_id(name), zt_class_of(obj));
}
zt_value zt_mod_instance_method(zt_value mod, zt_value name) {
  return make_method(mod, ZT_VALUE_UNDEF, to_id(name), mod);
}
// Also true for an UnboundMethod, which is how define_method comes to accept either kind.
int zt_obj_is_method(zt_value m) { return zt_typeddata_is_kind_of(m, &method_type); }
}
