// BasicObject, Object, Kernel, Module, Class, nil, true and false; data objects; conversions.
#include <cstdio>
#include <map>

#include "internal.h"
#include "vm/vm.h"

namespace zt {

// Receiver of top-level code. It stays nil until the end of init_object, which also registers its
// address with the collector.
zt_value main_object = ZT_VALUE_NIL;

// All of these are zero until init_object_ids has filled them, so code that dispatches through
// them must run after it.
zt_ident id_initialize, id_initialize_copy, id_to_s, id_inspect, id_method_missing, id_respond_to,
    id_respond_to_missing, id_to_str, id_to_ary, id_to_int, id_to_hash, id_call, id_each, id_hash,
    id_eql, id_eq, id_cmp, id_mesg, id_bt, id_inherited, id_included, id_extended, id_method_added,
    id_singleton_method_added, id_coerce, id_to_proc, id_new, id_message, id_backtrace,
    id_exception, id_to_a, id_to_i, id_to_f, id_to_sym, id_lt, id_gt;

// Called as the first step of init_object, because later steps and the built-in methods use these
// IDs without checking them.
void init_object_ids() {
  id_initialize = zt_intern("initialize");
  id_initialize_copy = zt_intern("initialize_copy");
  id_to_s = zt_intern("to_s");
  id_inspect = zt_intern("inspect");
  id_method_missing = zt_intern("method_missing");
  id_respond_to = zt_intern("respond_to?");
  id_respond_to_missing = zt_intern("respond_to_missing?");
  id_to_str = zt_intern("to_str");
  id_to_ary = zt_intern("to_ary");
  id_to_int = zt_intern("to_int");
  id_to_hash = zt_intern("to_hash");
  id_call = zt_intern("call");
  id_each = zt_intern("each");
  id_hash = zt_intern("hash");
  id_eql = zt_intern("eql?");
  id_eq = ZT_ID_EQ;
  id_cmp = ZT_ID_CMP;
  id_mesg = zt_intern("mesg");
  id_bt = zt_intern("bt");
  id_inherited = zt_intern("inherited");
  id_included = zt_intern("included");
  id_extended = zt_intern("extended");
  id_method_added = zt_intern("method_added");
  id_singleton_method_added = zt_intern("singleton_method_added");
  id_coerce = zt_intern("coerce");
  id_to_proc = zt_intern("to_proc");
  id_new = zt_intern("new");
  id_message = zt_intern("message");
  id_backtrace = zt_intern("backtrace");
  id_exception = zt_intern("exception");
  id_to_a = zt_intern("to_a");
  id_to_i = zt_intern("to_i");
  id_to_f = zt_intern("to_f");
  id_to_sym = zt_intern("to_sym");
  // The ID of a one-character operator is its character code, so nothing has to be interned.
  id_lt = '<';
  id_gt = '>';
}

// ------------------------------------------------------------------ crefs

static std::map<std::pair<zt_value, const Cref *>, Cref *> &crefs() {
  // Allocated on the heap and not destroyed at exit, so no static destructor can take it away from
  // late users. The key is the pair of class and enclosing record.
  static auto *m = new std::map<std::pair<zt_value, const Cref *>, Cref *>;
  return *m;
}

// Scope records are interned: the same class pushed on the same outer record gives back the same
// pointer. Running instance_eval on one object in a loop therefore adds one record, not one per
// pass.
const Cref *cref_push(zt_value klass, const Cref *next) {
  auto key = std::make_pair(klass, next);
  auto it = crefs().find(key);
  if (it != crefs().end()) return it->second;
  Cref *c = new Cref{klass, next};
  crefs()[key] = c;  // its classes are kept by the methods, blocks and frames that use it
  // Needed on creation alone, since a record found in the map has already set it.
  class_ext(klass)->in_scope = true;
  return c;
}

// What holds a scope record marks every class of its chain, so a record with a class about
// to be freed in its chain is held by nothing.
void crefs_before_sweep() {
  // Has to run after marking and before the sweep: it reads the mark bits, and the classes it asks
  // about must still be there.
  auto &m = crefs();
  std::vector<Cref *> dead;  // found first: a dead record may be the next of another
  for (auto it = m.begin(); it != m.end();) {
    bool gone = false;
    // The whole chain is walked because one unmarked class anywhere in it is enough to drop the
    // record.
    for (const Cref *c = it->second; c && !gone; c = c->next) gone = !gc_marked(c->klass);
    if (gone) {
      dead.push_back(it->second);
      it = m.erase(it);
    } else {
      ++it;
    }
  }
  // Deleting waits until the scan is over, since the loop above follows next pointers that may
  // lead into dead records.
  for (Cref *c : dead) delete c;
}

const Cref *top_cref() {
  // Built once, on the first call, and then kept. That call must come after zt_cObject has been
  // created.
  static const Cref *top = cref_push(zt_cObject, nullptr);
  return top;
}

// ------------------------------------------------------------- conversions

static zt_value convert_with(zt_value val, zt_ident mid, const char *tname, bool raise, int type) {
  // UNDEF says that val has no such method, which differs from a method that ran and returned nil.
  // The raise flag decides whether a missing method is an error or gives nil.
  zt_value r = zt_check_funcall(val, mid, 0, nullptr);
  if (r == ZT_VALUE_UNDEF) {
    if (!raise) return ZT_VALUE_NIL;
    raise_type_conversion(val, tname);
  }
  // A negative type switches the result check off. If Foo#to_str returns an array, the message
  // reads "can't convert Foo to String (Foo#to_str gives Array)".
  if (type >= 0 && r != ZT_VALUE_NIL && zt_type(r) != type) {
    std::string cname = class_name_of(real_class(zt_class_of(val)));
    zt_raise(zt_eTypeError, "can't convert %s to %s (%s#%s gives %s)", cname.c_str(), tname, cname.c_str(),
             zt_id2name(mid), class_name_of(real_class(zt_class_of(r))).c_str());
  }
  return r;
}

// A String comes back as the same object, not as a copy. Other values are asked for to_str, the
// implicit conversion; to_s is not tried, so a plain object raises a TypeError.
zt_value check_string(zt_value v) {
  if (zt_type(v) == T_STRING) return v;
  return convert_with(v, id_to_str, "String", true, T_STRING);
}
zt_value check_array(zt_value v) {
  if (zt_type(v) == T_ARRAY) return v;
  return convert_with(v, id_to_ary, "Array", true, T_ARRAY);
}
zt_value check_hash(zt_value v) {
  if (zt_type(v) == T_HASH) return v;
  return convert_with(v, id_to_hash, "Hash", true, T_HASH);
}
int64_t to_long(zt_value v) { return zt_num2long_inline(v); }

// Accepts a Symbol, a String, or an object whose to_str returns a String. Strings are interned, so
// a name that was not known before gets an ID here; other values raise a TypeError.
zt_ident to_id(zt_value name) {
  if (ZT_SYMBOL_P(name)) return ZT_SYM_TO_ID(name);
  if (zt_type(name) == T_STRING) return zt_intern_str(name);
  zt_value s = zt_check_funcall(name, id_to_str, 0, nullptr);
  if (s == ZT_VALUE_UNDEF || zt_type(s) != T_STRING) {
    std::string d = to_std_string(zt_inspect(name));
    zt_raise(zt_eTypeError, "%s is not a symbol", d.c_str());
  }
  return zt_intern_str(s);
}

// Identity is a shortcut for true except with floats, because NaN is not equal to itself. What the
// shortcuts cannot settle goes to the == method of a.
bool obj_equal(zt_value a, zt_value b) {
  if (a == b && !ZT_FLONUM_P(a) && !(zt_type(a) == T_FLOAT)) return true;
  // Equal fixnums have identical bits and were caught above, so two that get here differ. The same
  // holds for symbols on the next line, and neither case calls ==.
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) return false;
  if (ZT_SYMBOL_P(a) && ZT_SYMBOL_P(b)) return false;
  return ZT_TEST(zt_funcall2(a, id_eq, 1, &b));
}

// Returns whatever <=> gave, unchecked. Operands that cannot be compared may give nil, which the
// caller has to handle.
zt_value obj_cmp(zt_value a, zt_value b) { return zt_funcall2(a, id_cmp, 1, &b); }

// Installed on BasicObject in init_object, as the allocator for classes that define none of their
// own.
zt_value obj_alloc_default(zt_value klass) { return new_object(klass, T_OBJECT); }

// ---------------------------------------------------------------- Kernel

static zt_value obj_equal_m(zt_value self, zt_value other) { return ZT_BOOL(self == other); }
static zt_value obj_not(zt_value self) { return ZT_BOOL(!ZT_TEST(self)); }
// Goes through ==, so a class that redefines == gets a matching != without defining it.
static zt_value obj_not_equal(zt_value self, zt_value other) {
  return ZT_BOOL(!ZT_TEST(zt_funcall2(self, id_eq, 1, &other)));
}
// Shared default body for the one-argument hooks such as included, inherited and method_added. It
// does nothing, so those hooks can be called without testing whether they exist.
static zt_value obj_dummy1(zt_value, zt_value) { return ZT_VALUE_NIL; }
// Takes any number of arguments, so new does not raise for a class that defines no initialize.
static zt_value basic_init(int argc, const zt_value *, zt_value) {
  (void)argc;
  return ZT_VALUE_NIL;
}
// The first argument must be the Symbol of the missing method. raise_no_method does not return,
// which is why there is no return statement.
static zt_value obj_method_missing(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || !ZT_SYMBOL_P(argv[0])) raise_str(zt_eArgError, "no id given");
  // the caller's kind is unknown here: a receiverless call reads as a variable
  raise_no_method(self, ZT_SYM_TO_ID(argv[0]), CallType::Normal);
}
static zt_value obj_eqq(zt_value self, zt_value other) { return ZT_BOOL(obj_equal(self, other)); }
static zt_value obj_match(zt_value, zt_value) { return ZT_VALUE_NIL; }
// Dispatches =~ and negates its result, so an overridden =~ is respected.
static zt_value obj_not_match(zt_value self, zt_value other) {
  return ZT_BOOL(!ZT_TEST(zt_funcall(self, ZT_ID_MATCH, 1, other)));
}
// Mixes the object's own value, which fits eql? being identity in Kernel. The final shift by 2
// leaves 62 bits, so the signed result cannot be negative.
static zt_value obj_hash_m(zt_value self) {
  uint64_t h = (uint64_t)self * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return ZT_LONG2NUM((int64_t)(h >> 2));
}
// The header may point to a singleton class; real_class skips it, so user code sees the ordinary
// class.
static zt_value obj_class_m(zt_value self) { return real_class(zt_class_of(self)); }
static zt_value obj_singleton_class_m(zt_value self) { return singleton_class_of(self); }
static zt_value obj_nil_p(zt_value self) { return ZT_BOOL(self == ZT_VALUE_NIL); }
// The block's result is dropped and self is returned, which lets tap sit inside a call chain.
static zt_value obj_tap(zt_value self) {
  zt_yield(self);
  return self;
}
static zt_value obj_itself(zt_value self) { return self; }
static zt_value obj_freeze_m(zt_value self) { return zt_obj_freeze(self); }
static zt_value obj_frozen_m(zt_value self) { return zt_obj_frozen_p(self); }
static zt_value obj_to_s_m(zt_value self) { return zt_any_to_s(self); }

// Only plain objects with at least one instance variable are written out in full. Everything else
// ends in to_s, so a redefined to_s also changes inspect.
static zt_value obj_inspect_m(zt_value self) {
  if (!ZT_SPECIAL_CONST_P(self) && ZT_BUILTIN_TYPE(self) == T_OBJECT) {
    std::vector<std::pair<zt_ident, zt_value>> items;
    ivar_list(self, items);
    // Internal entries, such as the backtrace that f_raise stores under "bt", have no instance
    // variable name. They neither count here nor get printed below.
    bool any = false;
    for (auto &p : items)
      if (zt_is_instance_id(p.first)) any = true;
    if (any) {
      // Objects whose inspect is running now, shared by nested calls. If @a leads back to the
      // object itself, the inner call finds it here and prints " ...>" instead of recursing
      // without end.
      static std::vector<zt_value> in_progress;
      char buf[64];
      snprintf(buf, sizeof buf, "#<%s:0x%016lx", class_name_of(real_class(zt_class_of(self))).c_str(),
               (unsigned long)self);
      std::string out = buf;
      for (zt_value v : in_progress)
        if (v == self) return str_new(out + " ...>");
      in_progress.push_back(self);
      // A destructor does the pop, so the entry is removed on return and also when a C++ exception
      // unwinds the scope. A leftover entry would make later calls print the short form.
      struct Pop {
        ~Pop() { in_progress.pop_back(); }
      } pop;
      std::string body;
      for (auto &p : items) {
        if (!zt_is_instance_id(p.first)) continue;
        // The separator depends on what is already written: @a=1 and @b=2 give " @a=1, @b=2", with
        // the leading space setting the list off from the address.
        body += body.empty() ? " " : ", ";
        body += std::string(id_name(p.first)) + "=" + to_std_string(zt_inspect(p.second));
      }
      return str_new(out + body + ">");
    }
  }
  return zt_funcall(self, id_to_s, 0);
}

static zt_value obj_is_kind_of_m(zt_value self, zt_value c) { return zt_obj_is_kind_of(self, c); }
static zt_value obj_instance_of_m(zt_value self, zt_value c) { return zt_obj_is_instance_of(self, c); }

// A private or protected method counts only when the second argument is true. Once an entry is
// found the answer is final; respond_to_missing? is asked only when the lookup finds nothing.
static zt_value obj_respond_to_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_ident id = to_id(argv[0]);
  bool priv = argc > 1 && ZT_TEST(argv[1]);
  MethodEntry *me = find_method(zt_class_of(self), id);
  if (me) {
    // The entry exists but stands for something that is not implemented, so the answer is false
    // even when private methods are asked for.
    if (me->kind == MethodKind::NotImpl) return ZT_VALUE_FALSE;
    if (me->visi == ZT_NOEX_PRIVATE && !priv) return ZT_VALUE_FALSE;
    if (me->visi == ZT_NOEX_PROTECTED && !priv) return ZT_VALUE_FALSE;
    return ZT_VALUE_TRUE;
  }
  zt_value args[2] = {ZT_ID_TO_SYM(id), ZT_BOOL(priv)};
  return ZT_BOOL(ZT_TEST(zt_funcall2(self, id_respond_to_missing, 2, args)));
}
static zt_value obj_respond_to_missing_m(zt_value, zt_value, zt_value) { return ZT_VALUE_FALSE; }

// Common part of send and public_send. The first argument names the method and is cut off:
// send(:foo, 1, 2) reaches foo with argc 2 and the arguments 1 and 2. The current block goes
// along.
static zt_value send_impl(int argc, const zt_value *argv, zt_value self, CallType type) {
  if (argc < 1) raise_str(zt_eArgError, "no method name given");
  zt_ident id = to_id(argv[0]);
  return dispatch(self, id, argc - 1, argv + 1, current_block(), type);
}
// FCall is the call type used for calls without a receiver, so private methods can be reached;
// public_send uses Normal instead.
static zt_value obj_send(int argc, const zt_value *argv, zt_value self) {
  return send_impl(argc, argv, self, CallType::FCall);
}
static zt_value obj_public_send(int argc, const zt_value *argv, zt_value self) {
  return send_impl(argc, argv, self, CallType::Normal);
}

// Requires a proper instance variable name. This also keeps internal slots with plain names, such
// as "bt", out of reach of the reflection methods.
static zt_ident check_ivar_name(zt_value name) {
  zt_ident id = to_id(name);
  if (!zt_is_instance_id(id))
    zt_name_error(id, "`%s' is not allowed as an instance variable name", zt_id2name(id));
  return id;
}
static zt_value obj_ivar_get_m(zt_value self, zt_value name) { return ivar_get(self, check_ivar_name(name)); }
static zt_value obj_ivar_set_m(zt_value self, zt_value name, zt_value v) {
  return ivar_set(self, check_ivar_name(name), v);
}
static zt_value obj_ivar_defined_m(zt_value self, zt_value name) {
  return ZT_BOOL(ivar_defined(self, check_ivar_name(name)));
}
static zt_value obj_ivars_m(zt_value self) { return zt_obj_instance_variables(self); }
static zt_value obj_remove_ivar_m(zt_value self, zt_value name) {
  return zt_obj_remove_instance_variable(self, name);
}

// Each module does the work through its own extend_object and is then told through extended, so a
// module can override either step.
static zt_value obj_extend_m(int argc, const zt_value *argv, zt_value self) {
  if (argc == 0) raise_arity(argc, 1, -1);
  // All arguments are checked before the first is applied, so a wrong one leaves the object
  // unchanged.
  for (int i = 0; i < argc; i++) zt_check_type(argv[i], T_MODULE);
  // Runs from last to first. For extend(A, B) the index goes 1, 0, so A is added after B and comes
  // first in method lookup.
  for (int i = argc; i-- > 0;) {
    zt_funcall(argv[i], zt_intern("extend_object"), 1, self);
    zt_funcall(argv[i], id_extended, 1, self);
  }
  return self;
}

static zt_value obj_id_m(zt_value self) { return zt_obj_id(self); }
static zt_value obj_taint_m(zt_value self) { return zt_obj_taint(self); }
static zt_value obj_untaint_m(zt_value self) { return zt_obj_untaint(self); }
static zt_value obj_tainted_m(zt_value self) { return zt_obj_tainted(self); }
static zt_value obj_untrust_m(zt_value self) { return zt_obj_untrust(self); }
static zt_value obj_trust_m(zt_value self) { return zt_obj_trust(self); }
static zt_value obj_untrusted_m(zt_value self) { return zt_obj_untrusted(self); }
static zt_value obj_dup_m(zt_value self) { return zt_obj_dup(self); }
static zt_value obj_clone_m(zt_value self) { return zt_obj_clone(self); }
static zt_value obj_init_copy_m(zt_value self, zt_value orig) { return zt_obj_init_copy(self, orig); }

// Walks from the singleton class up through the ancestors and lists each name once. A false
// argument stops the walk after the first class in the chain that is not a singleton class.
static zt_value obj_methods_m(int argc, const zt_value *argv, zt_value self) {
  bool all = argc == 0 || ZT_TEST(argv[0]);
  zt_value ary = zt_ary_new();
  std::vector<zt_ident> seen;
  for (zt_value k = zt_class_of(self); k; k = class_ext(k)->super) {
    for (auto &p : method_list(k)) {
      bool dup = false;
      for (zt_ident s : seen) dup |= s == p.first;
      if (dup) continue;
      // Recorded before the filter below, so that a private or undefined entry in a subclass hides
      // a public one of the same name higher up.
      seen.push_back(p.first);
      if (p.second->kind == MethodKind::Undef || p.second->visi == ZT_NOEX_PRIVATE) continue;
      zt_ary_push(ary, ZT_ID_TO_SYM(p.first));
    }
    if (!all && !is_singleton(k)) break;
  }
  return ary;
}
static zt_value obj_singleton_methods_m(int argc, const zt_value *argv, zt_value self) {
  (void)argc;
  (void)argv;
  zt_value ary = zt_ary_new();
  zt_value k = zt_class_of(self);
  // Immediates and objects without a singleton class have nothing to list. The test is also needed
  // because the table read below would otherwise be that of the ordinary class.
  if (ZT_SPECIAL_CONST_P(self) || !is_singleton(k)) return ary;
  for (auto &p : method_list(k))
    if (p.second->kind != MethodKind::Undef && p.second->visi != ZT_NOEX_PRIVATE)
      zt_ary_push(ary, ZT_ID_TO_SYM(p.first));
  return ary;
}

// The receiver's scope for definitions, then the scope the block was written in.
static const Cref *block_cref(const Block *b, zt_value klass) {
  // Picks the outer scope by preference: the one the block was written in, then that of the
  // calling frame, then the top level. The current frame belongs to the built-in method, hence the
  // step to prev. klass goes on top, so definitions land there.
  const Cref *outer = b && b->kind == BlockKind::Ast && b->cref ? b->cref : nullptr;
  if (!outer) outer = current->cfp && current->cfp->prev && current->cfp->prev->cref ? current->cfp->prev->cref : top_cref();
  return cref_push(klass, outer);
}

// Backs the eval and exec methods of both objects and modules. klass is where definitions go. A
// block wins over source text; exec hands its arguments to the block, while eval passes self as
// the single argument.
static zt_value specific_eval(int argc, const zt_value *argv, zt_value self, zt_value klass, bool exec) {
  const Block *b = current_block();
  const Cref *cref = block_cref(b, klass);
  if (b && b->kind != BlockKind::None) {
    // With a block, the source, file and line arguments have no meaning, so eval rejects any
    // argument.
    if (!exec && argc > 0) raise_arity(argc, 0, 0);
    if (exec) return yield_block(b, argc, argv, nullptr, self, cref);
    return yield_block(b, 1, &self, nullptr, self, cref);
  }
  // The exec forms have no string variant, so a missing block is an error for them.
  if (exec) raise_str(zt_eLocalJumpError, "no block given (yield)");
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  zt_value src = check_string(argv[0]);
  std::string file = argc > 1 ? to_std_string(check_string(argv[1])) : "(eval)";
  int line = argc > 2 ? (int)zt_num2long_inline(argv[2]) : 1;
  return frontend::eval_string(self, str_view(src), file, line, cref, enc_index(src));
}
// Methods defined inside go to the singleton class of self. Immediates, such as small integers,
// take their ordinary class instead.
static zt_value obj_instance_eval(int argc, const zt_value *argv, zt_value self) {
  zt_value k = ZT_SPECIAL_CONST_P(self) ? zt_class_of(self) : singleton_class_of(self);
  return specific_eval(argc, argv, self, k, false);
}
static zt_value obj_instance_exec(int argc, const zt_value *argv, zt_value self) {
  zt_value k = ZT_SPECIAL_CONST_P(self) ? zt_class_of(self) : singleton_class_of(self);
  return specific_eval(argc, argv, self, k, true);
}
// self is both the receiver and the definition target, so a def inside adds an instance method to
// the module.
static zt_value mod_module_eval(int argc, const zt_value *argv, zt_value self) {
  return specific_eval(argc, argv, self, self, false);
}
static zt_value mod_module_exec(int argc, const zt_value *argv, zt_value self) {
  return specific_eval(argc, argv, self, self, true);
}

// Evaluates in the constant scope of the calling frame and keeps self. The current frame is that
// of eval, so the caller is one step back; without a usable frame the top scope is taken.
static zt_value f_eval(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 4) raise_arity(argc, 1, 4);
  zt_value src = check_string(argv[0]);
  std::string file = argc > 2 ? to_std_string(check_string(argv[2])) : "(eval)";
  int line = argc > 3 ? (int)zt_num2long_inline(argv[3]) : 1;
  Frame *caller = current->cfp ? current->cfp->prev : nullptr;
  return frontend::eval_string(self, str_view(src), file, line, caller && caller->cref ? caller->cref : top_cref(),
                               enc_index(src));
}

// With no argument it raises the current error again, or a RuntimeError if there is none. One
// String becomes the message of a RuntimeError. Otherwise the first argument is asked for
// exception, the second is passed to it as the message, and the third is the backtrace.
static zt_value f_raise(int argc, const zt_value *argv, zt_value) {
  zt_value exc;
  if (argc == 0) {
    exc = current->errinfo;
    if (exc == ZT_VALUE_NIL) exc = make_exception(zt_eRuntimeError, "unhandled exception");
  } else if (argc == 1 && zt_type(argv[0]) == T_STRING) {
    exc = zt_class_new_instance(1, argv, zt_eRuntimeError);
  } else {
    if (argc > 3) raise_arity(argc, 0, 3);
    // The count passed is 1 or 0, so raise(Foo, "x") calls Foo.exception("x") and raise(Foo) calls
    // it without arguments. UNDEF means that the object has no such method.
    zt_value r = zt_check_funcall(argv[0], id_exception, argc > 1 ? 1 : 0, argv + 1);
    if (r == ZT_VALUE_UNDEF) raise_str(zt_eTypeError, "exception class/object expected");
    exc = r;
    // Set before the default below, which fills the backtrace in only when it is still nil.
    if (argc > 2) zt_funcall(exc, zt_intern("set_backtrace"), 1, argv[2]);
  }
  // An exception method can return anything, so its result is tested before the code below treats
  // it as an exception. An error raised again keeps the backtrace it already has.
  if (ZT_SPECIAL_CONST_P(exc) || !ZT_TEST(zt_obj_is_kind_of(exc, zt_eException)))
    raise_str(zt_eTypeError, "exception object expected");
  // the backtrace starts at the caller, not in raise itself
  if (ivar_get(exc, id_bt) == ZT_VALUE_NIL) ivar_set(exc, id_bt, backtrace_array(1));
  raise_exc(exc);
}

// Blocks are followed to the method they were written in. original_id is used, so after "alias bar
// foo" a call through bar still reports foo. Outside a method the result is nil.
static zt_value f_method_name(zt_value) {
  Frame *f = current->cfp ? current->cfp->prev : nullptr;
  while (f && f->kind == FrameKind::Block) f = f->home;
  if (!f || !f->me) return ZT_VALUE_NIL;
  return ZT_ID_TO_SYM(f->me->original_id);
}

static zt_value f_caller(int argc, const zt_value *argv, zt_value) {
  int level = argc > 0 ? (int)zt_num2long_inline(argv[0]) : 1;
  if (level < 0) zt_raise(zt_eArgError, "negative level (%d)", level);
  // The extra level skips the frame that called caller: the default 1 becomes 2, and caller(0)
  // starts at level 1, the same level f_raise uses.
  return backtrace_array(level + 1);
}

static zt_value f_String(zt_value, zt_value v) { return zt_String(v); }
static zt_value f_Array(zt_value, zt_value v) { return zt_Array(v); }
static zt_value f_Hash(zt_value, zt_value v) { return zt_Hash(v); }

static zt_value obj_method_m(zt_value self, zt_value name) { return zt_obj_method(self, name); }

// Leaves the work to define_method on the singleton class, with the arguments and the block
// unchanged, so both the block form and the body argument work.
static zt_value obj_define_singleton_method(int argc, const zt_value *argv, zt_value self) {
  zt_value k = singleton_class_of(self);
  return zt_funcall_passing_block(k, zt_intern("define_method"), argc, argv);
}

// ---------------------------------------------------------------- Module

static zt_value mod_to_s(zt_value self) { return str_new(class_name_of(self), ENCIDX_USASCII); }
// An anonymous module gives nil. The name is duplicated, so changing the returned string does not
// rename the module.
static zt_value mod_name(zt_value self) {
  ClassExt *e = class_ext(self);
  if (e->name == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return zt_str_dup(e->name);
}
// The operands swap places: "String === x" asks whether x is a kind of String.
static zt_value mod_eqq(zt_value self, zt_value obj) { return zt_obj_is_kind_of(obj, self); }
// Answers true, false, or nil when the two are unrelated. The strict forms first rule out equality
// and otherwise share this result.
static zt_value mod_le(zt_value self, zt_value other) { return zt_class_inherited_p(self, other); }
static zt_value mod_lt(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_FALSE;
  return zt_class_inherited_p(self, other);
}
static zt_value mod_ge(zt_value self, zt_value other) { return zt_class_inherited_p(other, self); }
static zt_value mod_gt(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_FALSE;
  return zt_class_inherited_p(other, self);
}
// A descendant sorts before its ancestor: String <=> Object is -1 and Object <=> String is 1.
// Unrelated modules, and operands that are no module at all, give nil instead of raising.
static zt_value mod_cmp(zt_value self, zt_value other) {
  if (self == other) return ZT_INT2FIX(0);
  if (ZT_SPECIAL_CONST_P(other) || (ZT_BUILTIN_TYPE(other) != T_CLASS && ZT_BUILTIN_TYPE(other) != T_MODULE))
    return ZT_VALUE_NIL;
  zt_value r = zt_class_inherited_p(self, other);
  if (r == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return ZT_INT2FIX(ZT_TEST(r) ? -1 : 1);
}
static zt_value mod_ancestors_m(zt_value self) { return zt_mod_ancestors(self); }
// Follows the scheme of obj_extend_m: all arguments are checked first, then applied from last to
// first. include(A, B) therefore leaves A ahead of B in lookup.
static zt_value mod_include_m(int argc, const zt_value *argv, zt_value self) {
  if (argc == 0) raise_arity(argc, 1, -1);
  for (int i = 0; i < argc; i++) zt_check_type(argv[i], T_MODULE);
  for (int i = argc; i-- > 0;) {
    zt_funcall(argv[i], zt_intern("append_features"), 1, self);
    zt_funcall(argv[i], id_included, 1, self);
  }
  return self;
}
// Default step behind include. The receiver is the module and the argument is the class that takes
// it in; extend_object below has the same direction.
static zt_value mod_append_features(zt_value self, zt_value klass) {
  include_module_at(klass, self);
  return self;
}
static zt_value mod_extend_object(zt_value self, zt_value obj) {
  zt_extend_object(obj, self);
  return obj;
}
static zt_value mod_include_p_m(zt_value self, zt_value mod) {
  zt_check_type(mod, T_MODULE);
  return zt_mod_include_p(self, mod);
}
// An included module sits in the superclass chain as a T_ICLASS node that points to the real
// module. The walk starts at super, so self is not listed.
static zt_value mod_included_modules(zt_value self) {
  zt_value ary = zt_ary_new();
  for (zt_value k = class_ext(self)->super; k; k = class_ext(k)->super)
    if (ZT_BUILTIN_TYPE(k) == T_ICLASS) zt_ary_push(ary, class_ext(k)->module);
  return ary;
}
// A name containing "::" is resolved one part at a time, each in the module the last part gave. A
// plain name must be a valid constant name. The second argument, true by default, decides whether
// ancestors are searched, at every step of a path.
static zt_value mod_const_get(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  bool inherit = argc < 2 || ZT_TEST(argv[1]);
  if (zt_type(argv[0]) == T_STRING && str_view(argv[0]).find("::") != std::string_view::npos) {
    std::string path = to_std_string(argv[0]);
    zt_value k = self;
    size_t i = path.rfind("::", 0) == 0 ? 2 : 0;
    // A leading "::" is skipped, and the search starts at Object whatever self is.
    if (i == 2) k = zt_cObject;
    while (i < path.size()) {
      // For "A::B", i = 0 and j = 1 give "A"; then i = 3 finds no further "::", so the rest, "B",
      // is taken and the loop ends.
      size_t j = path.find("::", i);
      std::string part = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
      k = inherit ? zt_const_get(k, zt_intern(part.c_str())) : zt_const_get_at(k, zt_intern(part.c_str()));
      if (j == std::string::npos) break;
      i = j + 2;
    }
    return k;
  }
  zt_ident id = to_id(argv[0]);
  if (!zt_is_const_id(id)) zt_name_error(id, "wrong constant name %s", zt_id2name(id));
  return inherit ? zt_const_get(self, id) : zt_const_get_at(self, id);
}
static zt_value mod_const_set_m(zt_value self, zt_value name, zt_value v) {
  zt_ident id = to_id(name);
  if (!zt_is_const_id(id)) zt_name_error(id, "wrong constant name %s", zt_id2name(id));
  zt_const_set(self, id, v);
  return v;
}
static zt_value mod_const_defined_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_ident id = to_id(argv[0]);
  if (!zt_is_const_id(id)) zt_name_error(id, "wrong constant name %s", zt_id2name(id));
  bool inherit = argc < 2 || ZT_TEST(argv[1]);
  return ZT_BOOL(inherit ? zt_const_defined(self, id) : zt_const_defined_at(self, id));
}
static zt_value mod_constants_m(int argc, const zt_value *argv, zt_value self) {
  return zt_mod_constants(argc, argv, self);
}
// Default hook, which raises a NameError. For self Foo the name reads "Foo::Bar"; for Object the
// prefix is left out and it reads "Bar".
static zt_value mod_const_missing(zt_value self, zt_value name) {
  zt_ident id = to_id(name);
  if (self != zt_cObject)
    zt_name_error(id, "uninitialized constant %s::%s", class_name_of(self).c_str(), zt_id2name(id));
  zt_name_error(id, "uninitialized constant %s", zt_id2name(id));
}
static zt_value mod_remove_const_m(zt_value self, zt_value name) { return zt_const_remove(self, to_id(name)); }
static zt_value mod_autoload_m(zt_value self, zt_value name, zt_value file) {
  std::string f = to_std_string(check_string(file));
  zt_autoload(self, to_id(name), f.c_str());
  return ZT_VALUE_NIL;
}
static zt_value mod_autoload_p_m(zt_value self, zt_value name) { return zt_autoload_p(self, to_id(name)); }

// Lists the names in self and, unless the first argument is false, in its ancestors. A want of -1
// means everything but private; other values must match exactly.
static zt_value methods_with_visi(zt_value self, int argc, const zt_value *argv, int want) {
  bool inherit = argc == 0 || ZT_TEST(argv[0]);
  zt_value ary = zt_ary_new();
  std::vector<zt_ident> seen;
  for (zt_value k = self; k; k = class_ext(k)->super) {
    for (auto &p : method_list(k)) {
      bool dup = false;
      for (zt_ident s : seen) dup |= s == p.first;
      if (dup) continue;
      // Noted even if the entry is then skipped: the nearest definition decides, so a method made
      // private in a subclass is not listed as public because of its parent.
      seen.push_back(p.first);
      if (p.second->kind == MethodKind::Undef) continue;
      int v = p.second->visi;
      if (want == -1 ? v == ZT_NOEX_PRIVATE : v != want) continue;
      zt_ary_push(ary, ZT_ID_TO_SYM(p.first));
    }
    if (!inherit) break;
  }
  return ary;
}
static zt_value mod_instance_methods(int argc, const zt_value *argv, zt_value self) {
  return methods_with_visi(self, argc, argv, -1);
}
static zt_value mod_public_instance_methods(int argc, const zt_value *argv, zt_value self) {
  return methods_with_visi(self, argc, argv, ZT_NOEX_PUBLIC);
}
static zt_value mod_private_instance_methods(int argc, const zt_value *argv, zt_value self) {
  return methods_with_visi(self, argc, argv, ZT_NOEX_PRIVATE);
}
static zt_value mod_protected_instance_methods(int argc, const zt_value *argv, zt_value self) {
  return methods_with_visi(self, argc, argv, ZT_NOEX_PROTECTED);
}
// Uses the normal lookup, so inherited methods count. As in methods_with_visi, a want of -1
// accepts public and protected.
static zt_value method_defined_with(zt_value self, zt_value name, int want) {
  MethodEntry *me = find_method(self, to_id(name));
  if (!me) return ZT_VALUE_FALSE;
  if (want == -1) return ZT_BOOL(me->visi != ZT_NOEX_PRIVATE);
  return ZT_BOOL(me->visi == want);
}
static zt_value mod_method_defined(zt_value self, zt_value name) { return method_defined_with(self, name, -1); }
static zt_value mod_public_method_defined(zt_value self, zt_value name) {
  return method_defined_with(self, name, ZT_NOEX_PUBLIC);
}
static zt_value mod_private_method_defined(zt_value self, zt_value name) {
  return method_defined_with(self, name, ZT_NOEX_PRIVATE);
}
static zt_value mod_protected_method_defined(zt_value self, zt_value name) {
  return method_defined_with(self, name, ZT_NOEX_PROTECTED);
}

// Creates a reader, a writer or both for each name. Names are handled one by one, so those before
// an invalid one are already defined when the error is raised.
static zt_value attr_define(int argc, const zt_value *argv, zt_value self, bool r, bool w) {
  for (int i = 0; i < argc; i++) {
    zt_ident id = to_id(argv[i]);
    if (!zt_is_local_id(id) && !zt_is_const_id(id))
      zt_name_error(id, "invalid attribute name `%s'", zt_id2name(id));
    zt_attr(self, id, r, w, 1);
    Frame *caller = current->cfp ? current->cfp->prev : nullptr;
    // The default visibility of the caller applies only when its frame runs with this module as
    // self and is not a method body. Elsewhere the accessors stay public.
    int visi = caller && caller->self == self && caller->kind != FrameKind::Method ? (int)caller->visi : (int)ZT_NOEX_PUBLIC;
    if (visi != ZT_NOEX_PUBLIC) {
      // Corrects the entries zt_attr has just made. The writer is stored under its own ID, so
      // after a bare "private" attr_accessor :x makes both x and x= private.
      if (r) method_at(self, id)->visi = (uint8_t)visi;
      if (w) method_at(self, zt_id_attrset(id))->visi = (uint8_t)visi;
    }
  }
  return ZT_VALUE_NIL;
}
static zt_value mod_attr_reader(int argc, const zt_value *argv, zt_value self) {
  return attr_define(argc, argv, self, true, false);
}
static zt_value mod_attr_writer(int argc, const zt_value *argv, zt_value self) {
  return attr_define(argc, argv, self, false, true);
}
static zt_value mod_attr_accessor(int argc, const zt_value *argv, zt_value self) {
  return attr_define(argc, argv, self, true, true);
}
static zt_value mod_attr(int argc, const zt_value *argv, zt_value self) {
  // The two-argument form with true or false: attr(:x, true) also creates the writer. In any other
  // case all arguments are names of readers.
  if (argc == 2 && (argv[1] == ZT_VALUE_TRUE || argv[1] == ZT_VALUE_FALSE))
    return attr_define(1, argv, self, true, argv[1] == ZT_VALUE_TRUE);
  return attr_define(argc, argv, self, true, false);
}

// The body comes from a Method or UnboundMethod, from a proc, or from the block of the call. Every
// path ends with add_method, then the method_defined_hook, and returns the name as a Symbol.
static zt_value mod_define_method(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_ident id = to_id(argv[0]);
  zt_value body;
  if (argc == 2) {
    body = argv[1];
    if (zt_obj_is_method(body)) {
      MethodEntry *src = method_object_entry(body);
      // A copy, because id is changed here and the source method still uses its own entry.
      // original_id is left alone, so __method__ keeps reporting the source name.
      MethodEntry *me = new MethodEntry(*src);
      me->id = id;
      add_method(self, id, me);
      method_defined_hook(self, id);
      return ZT_ID_TO_SYM(id);
    }
    if (!zt_obj_is_proc(body))
      zt_raise(zt_eTypeError, "wrong argument type %s (expected Proc/Method)", zt_obj_classname(body));
  } else {
    const Block *b = current_block();
    if (!b || b->kind == BlockKind::None) raise_str(zt_eArgError, "tried to create Proc object without a block");
    body = proc_from_block(b, true);
  }
  MethodEntry *me = new MethodEntry;
  me->kind = MethodKind::BlockMethod;
  me->proc = body;
  me->id = me->original_id = id;
  me->arity = zt_proc_arity(body);
  Frame *caller = current->cfp ? current->cfp->prev : nullptr;
  // Follows a bare "private" in the class body under the same condition as attr_define. In other
  // places the entry keeps its initial visibility.
  if (caller && caller->self == self && caller->kind != FrameKind::Method) me->visi = caller->visi;
  add_method(self, id, me);
  method_defined_hook(self, id);
  return ZT_ID_TO_SYM(id);
}
static zt_value mod_alias_method(zt_value self, zt_value newname, zt_value oldname) {
  zt_alias(self, to_id(newname), to_id(oldname));
  return self;
}
static zt_value mod_remove_method_m(int argc, const zt_value *argv, zt_value self) {
  for (int i = 0; i < argc; i++) {
    zt_ident id = to_id(argv[i]);
    zt_remove_method(self, zt_id2name(id));
  }
  return self;
}
static zt_value mod_undef_method_m(int argc, const zt_value *argv, zt_value self) {
  for (int i = 0; i < argc; i++) zt_undef(self, to_id(argv[i]));
  return self;
}

// Changes named methods to visi and raises a NameError for one that cannot be found. Earlier names
// in the list have been changed by then.
static void set_method_visibility(zt_value self, int argc, const zt_value *argv, int visi) {
  for (int i = 0; i < argc; i++) {
    zt_ident id = to_id(argv[i]);
    zt_value dc = 0;
    MethodEntry *me = search_method(self, id, &dc);
    // The ancestors of a module do not include Object, so its methods are looked up there
    // separately.
    if ((!me || me->kind == MethodKind::Undef) && ZT_BUILTIN_TYPE(self) == T_MODULE)
      me = search_method(zt_cObject, id, &dc);
    if (!me || me->kind == MethodKind::Undef)
      zt_name_error(id, "undefined method `%s' for %s `%s'", zt_id2name(id),
                    ZT_BUILTIN_TYPE(self) == T_MODULE ? "module" : "class", class_name_of(self).c_str());
    if (me->visi == visi) continue;
    if (dc == self) {
      // The entry belongs to self and can be changed in place, but cached lookups may depend on
      // the old state and must be dropped.
      me->visi = (uint8_t)visi;
      clear_method_cache();
    } else {
      // An inherited entry must not be touched, or the parent would change too. A ZSuper entry in
      // self carries the new visibility and stands for the method above it: "private :foo" in B <
      // A leaves A#foo public.
      MethodEntry *z = new MethodEntry;
      z->kind = MethodKind::ZSuper;
      z->visi = (uint8_t)visi;
      z->id = z->original_id = id;
      add_method(self, id, z);
    }
  }
}

// Without arguments this sets the default for later definitions in the calling frame, which
// attr_define and define_method read. It also ends a module_function section. With arguments only
// the named methods change.
static zt_value visibility_m(int argc, const zt_value *argv, zt_value self, int visi) {
  if (argc == 0) {
    Frame *caller = current->cfp ? current->cfp->prev : nullptr;
    if (caller) {
      caller->visi = (uint8_t)visi;
      caller->module_function = false;
    }
  } else {
    set_method_visibility(self, argc, argv, visi);
  }
  return self;
}
static zt_value mod_public(int argc, const zt_value *argv, zt_value self) {
  return visibility_m(argc, argv, self, ZT_NOEX_PUBLIC);
}
static zt_value mod_private(int argc, const zt_value *argv, zt_value self) {
  return visibility_m(argc, argv, self, ZT_NOEX_PRIVATE);
}
static zt_value mod_protected(int argc, const zt_value *argv, zt_value self) {
  return visibility_m(argc, argv, self, ZT_NOEX_PROTECTED);
}
// Without names it switches the calling frame to module_function mode. With names, each method
// becomes private in the module and gets a public copy on the module itself.
static zt_value mod_module_function(int argc, const zt_value *argv, zt_value self) {
  if (ZT_BUILTIN_TYPE(self) != T_MODULE) raise_str(zt_eTypeError, "module_function must be called for modules");
  if (argc == 0) {
    Frame *caller = current->cfp ? current->cfp->prev : nullptr;
    if (caller) {
      caller->visi = ZT_NOEX_PRIVATE;
      caller->module_function = true;
    }
    return self;
  }
  // Runs before the copying, so a name that does not exist raises before anything is added to the
  // singleton class.
  set_method_visibility(self, argc, argv, ZT_NOEX_PRIVATE);
  zt_value meta = singleton_class_of(self);
  for (int i = 0; i < argc; i++) {
    zt_ident id = to_id(argv[i]);
    // Receives the class in which the entry was found. The loop below goes on from its superclass
    // to get past ZSuper entries, which hold no body worth copying.
    zt_value dc = 0;
    MethodEntry *me = search_method(self, id, &dc);
    while (me && me->kind == MethodKind::ZSuper && dc) me = search_method(class_ext(dc)->super, id, &dc);
    if (!me) continue;
    // The copy is independent: redefining the instance method later does not change the one on the
    // module.
    MethodEntry *copy = new MethodEntry(*me);
    copy->visi = ZT_NOEX_PUBLIC;
    add_method(meta, id, copy);
  }
  return self;
}
// Class methods live in the singleton class, so that is where the visibility changes. An inherited
// class method gets a ZSuper entry there and stays as it was in the parent.
static zt_value mod_private_class_method(int argc, const zt_value *argv, zt_value self) {
  set_method_visibility(singleton_class_of(self), argc, argv, ZT_NOEX_PRIVATE);
  return ZT_VALUE_NIL;
}
static zt_value mod_public_class_method(int argc, const zt_value *argv, zt_value self) {
  set_method_visibility(singleton_class_of(self), argc, argv, ZT_NOEX_PUBLIC);
  return ZT_VALUE_NIL;
}
static zt_value mod_private_constant(int argc, const zt_value *argv, zt_value self) {
  for (int i = 0; i < argc; i++) {
    zt_ident id = to_id(argv[i]);
    // Looks in the module's own table only, so an inherited constant cannot be made private from
    // here and raises a NameError.
    ConstEntry *c = class_ext(self)->find_const(id);
    if (!c) zt_name_error(id, "constant %s::%s not defined", class_name_of(self).c_str(), zt_id2name(id));
    c->is_private = true;
    // Privacy affects which lookups succeed, so the serial moves on as it does for the other
    // constant changes in this code.
    const_serial++;
  }
  return ZT_VALUE_NIL;
}

static zt_value mod_cvar_get_m(zt_value self, zt_value name) { return zt_cvar_get(self, to_id(name)); }
static zt_value mod_cvar_set_m(zt_value self, zt_value name, zt_value v) {
  zt_cvar_set(self, to_id(name), v);
  return v;
}
static zt_value mod_cvar_defined_m(zt_value self, zt_value name) { return zt_cvar_defined(self, to_id(name)); }
// Lists the module's own table; class variables of ancestors are not included.
static zt_value mod_cvars_m(zt_value self) {
  zt_value ary = zt_ary_new();
  for (auto &p : class_ext(self)->cvars) zt_ary_push(ary, ZT_ID_TO_SYM(p.first));
  return ary;
}
static zt_value mod_freeze(zt_value self) { return zt_obj_freeze(self); }
// Fills self with the contents of orig. For a class being copied it runs twice: directly from
// zt_obj_clone or zt_obj_dup, so that super is set before make_metaclass, and again through
// initialize_copy unless that is overridden.
static zt_value mod_init_copy(zt_value self, zt_value orig) {
  zt_obj_init_copy(self, orig);
  ClassExt *d = class_ext(self), *s = class_ext(orig);
  d->super = s->super;
  for (auto &p : method_list(orig)) {
    // Every entry is duplicated and gets self as owner. With shared entries, changing the
    // visibility in one class would also change it in the other.
    MethodEntry *me = new MethodEntry(*p.second);
    me->owner = self;
    method_table_put(self, p.first, me);
  }
  // The table is emptied first, so a second run starts afresh and does not add to what the first
  // one left.
  d->clear_consts();
  for (auto &c : s->const_list()) d->add_const(c.first, *c.second);
  const_serial++;
  d->cvars = s->cvars;
  d->allocator = s->allocator;
  clear_method_cache();
  return self;
}
// zt_module_new makes a plain Module, so the class is set afterwards; an instance of a Module
// subclass would otherwise lose its class.
static zt_value mod_s_alloc(zt_value klass) {
  zt_value m = zt_module_new();
  ZT_HEADER(m)->cls = klass;
  return m;
}
static zt_value mod_initialize(zt_value self) {
  const Block *b = current_block();
  // The block of Module.new runs like a class body: the module is self, the single argument, and
  // the target for definitions.
  if (b && b->kind != BlockKind::None) yield_block(b, 1, &self, nullptr, self, block_cref(b, self));
  return self;
}
static zt_value mod_instance_method(zt_value self, zt_value name) { return zt_mod_instance_method(self, name); }

// ---------------------------------------------------------------- Class

static zt_value class_s_alloc(zt_value klass) {
  (void)klass;
  // The new class has no superclass yet, which is how class_initialize recognizes that it may
  // still be set up.
  return class_boot(0);
}
// Sets up a class made by class_s_alloc; the default superclass is Object. A missing super marks a
// class as not initialized, except for BasicObject, which has none by design and needs its own
// test.
static zt_value class_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  ClassExt *e = class_ext(self);
  if (e->super || self == zt_cBasicObject) raise_str(zt_eTypeError, "already initialized class");
  zt_value super = argc > 0 ? argv[0] : zt_cObject;
  if (ZT_SPECIAL_CONST_P(super) || ZT_BUILTIN_TYPE(super) != T_CLASS)
    raise_fmt(zt_eTypeError, "superclass must be a Class (%s given)", zt_obj_classname(super));
  if (is_singleton(super)) raise_str(zt_eTypeError, "can't make subclass of singleton class");
  if (super == zt_cClass) raise_str(zt_eTypeError, "can't make subclass of Class");
  // Order matters: super is in place before make_metaclass, and the class is complete and listed
  // with its parent before inherited runs.
  e->super = super;
  const_serial++;
  make_metaclass(self);
  class_ext(super)->subclasses.push_back(self);
  // The hook comes before the block, so it sees the class without the methods its body is about to
  // define.
  zt_funcall(super, id_inherited, 1, self);
  const Block *b = current_block();
  if (b && b->kind != BlockKind::None) yield_block(b, 1, &self, nullptr, self, block_cref(b, self));
  return self;
}
// initialize is private and is therefore called as FCall. It gets the arguments and the block, but
// its return value is ignored and the new object is returned.
static zt_value class_new_instance_m(int argc, const zt_value *argv, zt_value klass) {
  zt_value obj = zt_obj_alloc(klass);
  zt_value o = obj;
  dispatch(o, id_initialize, argc, argv, current_block(), CallType::FCall);
  return obj;
}
static zt_value class_allocate_m(zt_value klass) { return zt_obj_alloc(klass); }
// A class other than BasicObject without a superclass was allocated but not initialized, which is
// an error. A singleton class in that state gives nil.
static zt_value class_superclass_m(zt_value klass) {
  if (!class_ext(klass)->super && klass != zt_cBasicObject) {
    if (is_singleton(klass)) return ZT_VALUE_NIL;
    raise_str(zt_eTypeError, "uninitialized class");
  }
  return zt_class_superclass(klass);
}

// ------------------------------------------------------- nil, true, false

static zt_value nil_to_s(zt_value) { return str_new("", ENCIDX_USASCII); }
static zt_value nil_to_a(zt_value) { return zt_ary_new(); }
static zt_value nil_to_i(zt_value) { return ZT_INT2FIX(0); }
static zt_value nil_to_f(zt_value) { return zt_float_new(0.0); }
static zt_value nil_nil_p(zt_value) { return ZT_VALUE_TRUE; }
static zt_value nil_inspect(zt_value) { return str_new("nil", ENCIDX_USASCII); }
// Also serves as & for false. The operand is not looked at, since the result is false either way.
static zt_value nil_and(zt_value, zt_value) { return ZT_VALUE_FALSE; }
// Used for both | and ^ of nil: with a false left side, both come down to the truth of the
// operand.
static zt_value nil_or(zt_value, zt_value o) { return ZT_BOOL(ZT_TEST(o)); }
static zt_value true_to_s(zt_value) { return str_new("true", ENCIDX_USASCII); }
static zt_value true_and(zt_value, zt_value o) { return ZT_BOOL(ZT_TEST(o)); }
static zt_value true_or(zt_value, zt_value) { return ZT_VALUE_TRUE; }
// With true on the left, exclusive or is the negation of the operand.
static zt_value true_xor(zt_value, zt_value o) { return ZT_BOOL(!ZT_TEST(o)); }
static zt_value false_to_s(zt_value) { return str_new("false", ENCIDX_USASCII); }
static zt_value false_xor(zt_value, zt_value o) { return ZT_BOOL(ZT_TEST(o)); }
static zt_value main_to_s(zt_value) { return str_new("main", ENCIDX_USASCII); }
// At the top level, include and the visibility methods act on Object, since the main object is no
// module itself.
static zt_value main_include(int argc, const zt_value *argv, zt_value) { return mod_include_m(argc, argv, zt_cObject); }
static zt_value main_public(int argc, const zt_value *argv, zt_value) { return visibility_m(argc, argv, zt_cObject, ZT_NOEX_PUBLIC); }
static zt_value main_private(int argc, const zt_value *argv, zt_value) {
  return visibility_m(argc, argv, zt_cObject, ZT_NOEX_PRIVATE);
}

}  // namespace zt

using namespace zt;

extern "C" {

// Allocates without calling initialize; zt_class_new_instance is the counterpart that does.
zt_value zt_obj_new(zt_value klass) { return zt_obj_alloc(klass); }

// Does for C code what new does, including the return of the object and not of initialize's
// result.
zt_value zt_class_new_instance(int argc, const zt_value *argv, zt_value klass) {
  zt_value obj = zt_obj_alloc(klass);
  zt_obj_call_init(obj, argc, argv);
  return obj;
}

void zt_obj_call_init(zt_value obj, int argc, const zt_value *argv) {
  current->passed_block = nullptr;
  // FCall is needed because initialize is private. The block is whatever current_block reports at
  // this point.
  dispatch(obj, id_initialize, argc, argv, current_block(), CallType::FCall);
}

// Immediates have no storage to copy, so clone and dup raise a TypeError for them. The callers
// rely on that and ignore the result.
static bool immediate_copy_error(zt_value obj, const char *what) {
  if (ZT_SPECIAL_CONST_P(obj))
    zt_raise(zt_eTypeError, "can't %s %s", what, class_name_of(real_class(zt_class_of(obj))).c_str());
  return false;
}

// Makes the shell that clone and dup complete. It has the ordinary class, without singleton
// methods, plus the instance variables. Classes and modules start empty here and get their tables
// from mod_init_copy.
static zt_value copy_object(zt_value obj) {
  zt_value klass = real_class(zt_class_of(obj));
  int t = ZT_BUILTIN_TYPE(obj);
  zt_value copy;
  if (t == T_CLASS || t == T_MODULE) {
    if (t == T_CLASS) {
      copy = class_boot(0);
      // class_boot leaves the class pointer for the caller to set. Class serves until
      // make_metaclass has run.
      ZT_HEADER(copy)->cls = zt_cClass;
    } else {
      copy = zt_module_new();
    }
  } else {
    copy = zt_obj_alloc(klass);
  }
  // Only the taint and trust flags are taken over. The frozen flag must not be, as
  // zt_obj_init_copy checks the copy and would raise.
  ZT_HEADER(copy)->flags |= ZT_HEADER(obj)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  ivar_copy(copy, obj);
  return copy;
}

// Unlike dup, clone also carries over the singleton class and the frozen state. The methods go in
// before initialize_copy runs, so that hook can already use them.
zt_value zt_obj_clone(zt_value obj) {
  immediate_copy_error(obj, "clone");
  zt_value copy = copy_object(obj);
  zt_value k = ZT_HEADER(obj)->cls;
  int t = ZT_BUILTIN_TYPE(obj);
  if (t == T_CLASS) {
    mod_init_copy(copy, obj);
    make_metaclass(copy);
  }
  // the singleton class comes along
  if (k && is_singleton(k) && class_ext(k)->attached == obj) {
    // Reached only if the singleton class belongs to this very object. Its entries are duplicated,
    // so changes to one object's methods do not show up in the other.
    zt_value meta = singleton_class_of(copy);
    for (auto &p : method_list(k)) method_table_put(meta, p.first, new MethodEntry(*p.second));
    zt_value sup = class_ext(k)->super;
    // Taking over the parent keeps modules added by extend. For a class, make_metaclass has
    // already chosen the parent, and that link must stay.
    if (t != T_CLASS) class_ext(meta)->super = sup;
    clear_method_cache();
  }
  zt_funcall(copy, id_initialize_copy, 1, obj);
  // Freezing comes last, because initialize_copy has to be able to write to the copy.
  if (ZT_HEADER(obj)->flags & ZT_FLAG_FROZEN) ZT_HEADER(copy)->flags |= ZT_FLAG_FROZEN;
  return copy;
}

// Leaves singleton methods and the frozen flag behind, so the dup of a frozen object can be
// changed.
zt_value zt_obj_dup(zt_value obj) {
  immediate_copy_error(obj, "dup");
  zt_value copy = copy_object(obj);
  if (ZT_BUILTIN_TYPE(obj) == T_CLASS) {
    mod_init_copy(copy, obj);
    make_metaclass(copy);
  }
  zt_funcall(copy, id_initialize_copy, 1, obj);
  return copy;
}

// The default initialize_copy copies nothing, as the instance variables are already there. It
// checks that the target is not frozen and that both have the same type and real class. Copying an
// object onto itself passes even when it is frozen.
zt_value zt_obj_init_copy(zt_value obj, zt_value orig) {
  if (obj == orig) return obj;
  zt_check_frozen(obj);
  if (ZT_SPECIAL_CONST_P(orig) || zt_type(obj) != zt_type(orig) ||
      real_class(zt_class_of(obj)) != real_class(zt_class_of(orig)))
    zt_raise(zt_eTypeError, "initialize_copy should take same class object");
  return obj;
}

// Immediates have no header to hold the flag and are returned as they are.
zt_value zt_obj_freeze(zt_value obj) {
  if (!ZT_SPECIAL_CONST_P(obj)) ZT_HEADER(obj)->flags |= ZT_FLAG_FROZEN;
  return obj;
}
zt_value zt_obj_frozen_p(zt_value obj) { return ZT_BOOL(ZT_OBJ_FROZEN(obj)); }
zt_value zt_obj_is_frozen(zt_value obj) { return zt_obj_frozen_p(obj); }
zt_value zt_obj_taint(zt_value obj) {
  if (!ZT_SPECIAL_CONST_P(obj)) {
    // A frozen object raises only if the flag would really change; tainting one that is tainted
    // already is allowed. The other taint and trust setters keep the same rule.
    if (!(ZT_HEADER(obj)->flags & ZT_FLAG_TAINTED)) zt_check_frozen(obj);
    ZT_HEADER(obj)->flags |= ZT_FLAG_TAINTED;
  }
  return obj;
}
zt_value zt_obj_tainted(zt_value obj) { return ZT_BOOL(ZT_FL_TEST(obj, ZT_FLAG_TAINTED)); }
zt_value zt_obj_untaint(zt_value obj) {
  if (ZT_FL_TEST(obj, ZT_FLAG_TAINTED)) {
    zt_check_frozen(obj);
    ZT_HEADER(obj)->flags &= ~ZT_FLAG_TAINTED;
  }
  return obj;
}
zt_value zt_obj_untrust(zt_value obj) {
  if (!ZT_SPECIAL_CONST_P(obj)) {
    if (!(ZT_HEADER(obj)->flags & ZT_FLAG_UNTRUSTED)) zt_check_frozen(obj);
    ZT_HEADER(obj)->flags |= ZT_FLAG_UNTRUSTED;
  }
  return obj;
}
zt_value zt_obj_untrusted(zt_value obj) { return ZT_BOOL(ZT_FL_TEST(obj, ZT_FLAG_UNTRUSTED)); }
zt_value zt_obj_trust(zt_value obj) {
  if (ZT_FL_TEST(obj, ZT_FLAG_UNTRUSTED)) {
    zt_check_frozen(obj);
    ZT_HEADER(obj)->flags &= ~ZT_FLAG_UNTRUSTED;
  }
  return obj;
}
// Adds the flags of src to those of dest and clears none. If either value cannot carry flags,
// nothing happens.
void zt_obj_infect(zt_value dest, zt_value src) {
  if (ZT_FL_ABLE(dest) && ZT_FL_ABLE(src))
    ZT_HEADER(dest)->flags |= ZT_HEADER(src)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
}
// Sets the flag without the frozen check that zt_obj_taint makes.
void zt_flag_taint(zt_value obj) {
  if (ZT_FL_ABLE(obj)) ZT_HEADER(obj)->flags |= ZT_FLAG_TAINTED;
}

zt_value zt_obj_id(zt_value obj) {
  if (ZT_FIXNUM_P(obj)) return ZT_LONG2NUM((int64_t)obj);
  // The lowest bit of an aligned heap address is zero, so the shift loses nothing: address 0x1000
  // gives 0x800. Fixnums keep their full bit pattern above.
  return ZT_LONG2NUM((int64_t)(obj >> 1));
}

zt_value zt_equal(zt_value a, zt_value b) { return ZT_BOOL(obj_equal(a, b)); }
// Identity settles it without a call, and unlike in obj_equal this holds for floats too. Otherwise
// the object's own eql? decides.
int zt_eql(zt_value a, zt_value b) {
  if (a == b) return 1;
  return ZT_TEST(zt_funcall2(a, id_eql, 1, &b));
}
zt_value zt_hash(zt_value obj) { return zt_funcall(obj, id_hash, 0); }
// Clears the class pointer, so the object has no class to find methods in. The old class is not
// saved; the caller must know it and give it to zt_obj_reveal.
zt_value zt_obj_hide(zt_value obj) {
  if (!ZT_SPECIAL_CONST_P(obj)) ZT_HEADER(obj)->cls = 0;
  return obj;
}
zt_value zt_obj_reveal(zt_value obj, zt_value klass) {
  if (!ZT_SPECIAL_CONST_P(obj)) ZT_HEADER(obj)->cls = klass;
  return obj;
}
// A type an object of the heap can have: a zero flags word marks a free slot, and the
// immediates' types are never an object's.
static void check_object_type(uint64_t flags) {
  // Only the type bits are judged, so other flags in the word do not matter.
  unsigned t = (unsigned)(flags & T_MASK);
  if (t == T_NONE || (t > T_RATIONAL && t < T_NODE) || t > T_ZOMBIE)
    zt_raise(zt_eArgError, "wrong object type 0x%x", t);
}
zt_value zt_newobj_of(zt_value klass, uint64_t flags) {
  check_object_type(flags);
  // a new plain object has no variable slots yet, whatever layout bits come with its type
  if ((flags & T_MASK) == T_OBJECT) flags &= ~(uint64_t)(ZT_OBJECT_EMBED_FLAG | ZT_FLAG_USER(2));
  return new_object(klass, flags);
}
// The flags word is replaced, not merged, so earlier bits such as frozen or tainted are lost. The
// type is checked first, so a bad one leaves the object untouched.
zt_value zt_obj_setup(zt_value obj, zt_value klass, uint64_t type) {
  check_object_type(type);
  ZT_HEADER(obj)->flags = type;
  ZT_HEADER(obj)->cls = klass;
  return obj;
}

const char *zt_obj_classname(zt_value v) { return stable_class_name(real_class(zt_class_of(v))); }

// If respond_to? is still the built-in one owned by Kernel, its body is called directly. A
// redefined one is dispatched, so that it has the final say.
int zt_obj_respond_to(zt_value obj, zt_ident id, int priv) {
  zt_value args[2] = {ZT_ID_TO_SYM(id), ZT_BOOL(priv)};
  MethodEntry *rt = find_method(zt_class_of(obj), id_respond_to);
  if (rt && rt->kind == MethodKind::CFunc && rt->owner == zt_mKernel)
    return ZT_TEST(obj_respond_to_m(2, args, obj));
  // The second argument is passed only when private methods are wanted, so overrides that take a
  // single parameter still work.
  return ZT_TEST(zt_funcall2(obj, id_respond_to, priv ? 2 : 1, args));
}
int zt_respond_to(zt_value obj, zt_ident id) { return zt_obj_respond_to(obj, id, 0); }
int zt_mod_method_arity(zt_value mod, zt_ident id) {
  MethodEntry *me = find_method(mod, id);
  if (!me) zt_name_error(id, "undefined method `%s'", zt_id2name(id));
  return method_entry_arity(me);
}

// The strict form: a missing method, or a result of any other type, nil included, raises a
// TypeError. A value that already has the type is returned without a call.
zt_value zt_convert_type(zt_value val, int type, const char *tname, const char *method) {
  if (zt_type(val) == type) return val;
  zt_value r = zt_check_funcall(val, zt_intern(method), 0, nullptr);
  if (r == ZT_VALUE_UNDEF) raise_type_conversion(val, tname);
  if (zt_type(r) != type) {
    std::string cname = class_name_of(real_class(zt_class_of(val)));
    zt_raise(zt_eTypeError, "can't convert %s to %s (%s#%s gives %s)", cname.c_str(), tname, cname.c_str(), method,
             class_name_of(real_class(zt_class_of(r))).c_str());
  }
  return r;
}
// The lenient form: a missing method or a nil result gives nil. A result of the wrong type is
// still an error.
zt_value zt_check_convert_type(zt_value val, int type, const char *tname, const char *method) {
  // T_DATA covers data objects of every kind, so the tag alone does not show that val is the
  // wanted one, and the method is asked anyway.
  if (zt_type(val) == type && type != T_DATA) return val;
  zt_value r = zt_check_funcall(val, zt_intern(method), 0, nullptr);
  if (r == ZT_VALUE_UNDEF || r == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  if (zt_type(r) != type) {
    std::string cname = class_name_of(real_class(zt_class_of(val)));
    zt_raise(zt_eTypeError, "can't convert %s to %s (%s#%s gives %s)", cname.c_str(), tname, cname.c_str(), method,
             class_name_of(real_class(zt_class_of(r))).c_str());
  }
  return r;
}

// ---------------------------------------------------------------- data objects

zt_value zt_data_object_alloc(zt_value klass, void *datap, zt_data_func dmark, zt_data_func dfree) {
  // The older layout, with the mark and free functions stored in each object. Such an object has
  // no descriptor, so zt_check_typeddata rejects it.
  zt_value obj = new_object(klass, T_DATA);
  auto *d = (zt_data_object *)ZT_SLOT(obj);
  d->dmark = dmark;
  d->dfree = dfree;
  d->data = datap;
  return obj;
}
// The descriptor is stored by address, so it must live as long as the object. typed_flag tells
// this layout from the untyped one, which has the same T_DATA tag.
zt_value zt_data_typed_object_alloc(zt_value klass, void *datap, const zt_data_descriptor *type) {
  zt_value obj = new_object(klass, T_DATA);
  auto *d = (zt_typed_data_object *)ZT_SLOT(obj);
  d->type = type;
  d->typed_flag = 1;
  d->data = datap;
  return obj;
}
// Compares descriptor addresses along the parent chain, so two descriptors with the same name are
// still different types. A null child gives 0.
int zt_typeddata_inherited_p(const zt_data_descriptor *child, const zt_data_descriptor *parent) {
  for (; child; child = child->parent)
    if (child == parent) return 1;
  return 0;
}
int zt_typed_data_p(zt_value obj) {
  return !ZT_SPECIAL_CONST_P(obj) && ZT_BUILTIN_TYPE(obj) == T_DATA && ZT_TYPED_DATA_P(obj);
}
// Returns 0 for anything that is not typed data, so it can be asked about any value;
// zt_check_typeddata raises in the same case.
int zt_typeddata_is_kind_of(zt_value obj, const zt_data_descriptor *type) {
  if (!zt_typed_data_p(obj)) return 0;
  return zt_typeddata_inherited_p(((zt_typed_data_object *)ZT_SLOT(obj))->type, type);
}
// Returns the data pointer once the type, or one of its parents, has matched. A mismatch raises,
// so callers can cast the result without testing it.
void *zt_check_typeddata(zt_value obj, const zt_data_descriptor *type) {
  if (!zt_typed_data_p(obj)) {
    std::string actual = ZT_SPECIAL_CONST_P(obj) ? (obj == ZT_VALUE_NIL ? "nil" : zt_obj_classname(obj))
                                                 : zt_obj_classname(obj);
    zt_raise(zt_eTypeError, "wrong argument type %s (expected %s)", actual.c_str(), type->name);
  }
  // Typed data of the wrong kind is reported by the names in the two descriptors, not by class
  // name as above.
  const zt_data_descriptor *t = ((zt_typed_data_object *)ZT_SLOT(obj))->type;
  if (!zt_typeddata_inherited_p(t, type))
    zt_raise(zt_eTypeError, "wrong argument type %s (expected %s)", t->name, type->name);
  return ZT_DATA_PTR(obj);
}

// Tries to_str first and falls back to to_s when that is missing or gives no String. The result of
// to_s must be a String, or a TypeError is raised.
zt_value zt_String(zt_value v) {
  if (zt_type(v) == T_STRING) return v;
  zt_value r = zt_check_funcall(v, id_to_str, 0, nullptr);
  if (r != ZT_VALUE_UNDEF && zt_type(r) == T_STRING) return r;
  return zt_convert_type(v, T_STRING, "String", "to_s");
}
// Tries to_ary, then to_a, where a missing method or nil means going on and any other non-array
// raises. A value with neither is wrapped, so an object x gives [x], while nil has to_a and gives
// an empty array.
zt_value zt_Array(zt_value v) {
  if (zt_type(v) == T_ARRAY) return v;
  zt_value r = zt_check_funcall(v, id_to_ary, 0, nullptr);
  if (r != ZT_VALUE_UNDEF && r != ZT_VALUE_NIL) {
    if (zt_type(r) != T_ARRAY) zt_raise(zt_eTypeError, "can't convert %s to Array", zt_obj_classname(v));
    return r;
  }
  r = zt_check_funcall(v, id_to_a, 0, nullptr);
  if (r != ZT_VALUE_UNDEF && r != ZT_VALUE_NIL) {
    if (zt_type(r) != T_ARRAY) zt_raise(zt_eTypeError, "can't convert %s to Array", zt_obj_classname(v));
    return r;
  }
  return zt_ary_new_from_values(1, &v);
}
// nil and the empty array both give a new empty hash. Anything else must convert through
// zt_check_hash_type; a nil from there becomes a TypeError.
zt_value zt_Hash(zt_value v) {
  if (v == ZT_VALUE_NIL) return zt_hash_new();
  if (zt_type(v) == T_ARRAY && zt_array_length(v) == 0) return zt_hash_new();
  zt_value r = zt_check_hash_type(v);
  if (r == ZT_VALUE_NIL) raise_type_conversion(v, "Hash");
  return r;
}

}  // extern "C"

namespace zt {

// Builds the object model, then fills in the built-in methods. The order is strict: IDs, the four
// core classes, String, the class names, Kernel with the allocators, and only then the method
// tables.
void init_object() {
  init_object_ids();
  // the four classes of the object model, wired by hand
  zt_cBasicObject = class_boot(0);
  // Each class takes the one before it as its superclass, so they can only be created in this
  // order.
  zt_cObject = class_boot(zt_cBasicObject);
  zt_cModule = class_boot(zt_cObject);
  zt_cClass = class_boot(zt_cModule);
  // Done in a second pass because zt_cClass did not exist when the first of them were created.
  for (zt_value k : {zt_cBasicObject, zt_cObject, zt_cModule, zt_cClass}) ZT_HEADER(k)->cls = zt_cClass;
  zt_gc_register_mark_object(zt_cBasicObject);
  zt_value metas[4];
  int i = 0;
  // Superclasses come first, so the metaclass of the parent is there when that of the child is
  // made.
  for (zt_value k : {zt_cBasicObject, zt_cObject, zt_cModule, zt_cClass}) metas[i++] = make_metaclass(k);
  (void)metas;
  // String comes next so that every class name is a real String from the start
  zt_cString = zt_class_new(zt_cObject);
  // Object is named on its own, without an enclosing module; the names in the loop below are set
  // inside it and so need it first.
  set_class_path(zt_cObject, 0, zt_intern("Object"));
  zt_const_set(zt_cObject, zt_intern("Object"), zt_cObject);
  for (auto [k, n] : {std::pair{zt_cBasicObject, "BasicObject"}, {zt_cModule, "Module"}, {zt_cClass, "Class"},
                      {zt_cString, "String"}}) {
    set_class_path(k, zt_cObject, zt_intern(n));
    zt_const_set(zt_cObject, zt_intern(n), k);
  }
  zt_mKernel = zt_define_module("Kernel");
  // Kernel goes into Object and not BasicObject, so direct subclasses of BasicObject do without
  // its methods.
  include_module_at(zt_cObject, zt_mKernel);
  zt_define_alloc_func(zt_cBasicObject, obj_alloc_default);
  zt_define_alloc_func(zt_cModule, mod_s_alloc);
  zt_define_alloc_func(zt_cClass, class_s_alloc);

  // Private, so they are reached by calls without a receiver or by FCall. The hooks do nothing by
  // default and are there to be overridden.
  define_private_methods(zt_cBasicObject, {
                                              {"initialize", fn(basic_init), -1},
                                              {"method_missing", fn(obj_method_missing), -1},
                                              {"singleton_method_added", fn(obj_dummy1), 1},
                                              {"singleton_method_removed", fn(obj_dummy1), 1},
                                              {"singleton_method_undefined", fn(obj_dummy1), 1},
                                          });
  // The small set that even a bare BasicObject has. Both == and equal? are plain identity here.
  define_methods(zt_cBasicObject, {
                                      {"==", fn(obj_equal_m), 1},
                                      {"equal?", fn(obj_equal_m), 1},
                                      {"!", fn(obj_not), 0},
                                      {"!=", fn(obj_not_equal), 1},
                                      {"instance_eval", fn(obj_instance_eval), -1},
                                      {"instance_exec", fn(obj_instance_exec), -1},
                                      {"__send__", fn(obj_send), -1},
                                      {"__id__", fn(obj_id_m), 0},
                                  });
  // eql? and hash are both based on identity and must stay in step, or objects would get lost as
  // hash keys. The respond_to? entry is the one zt_obj_respond_to recognizes by its owner.
  define_methods(zt_mKernel, {
                                 {"nil?", fn(obj_nil_p), 0},
                                 {"===", fn(obj_eqq), 1},
                                 {"=~", fn(obj_match), 1},
                                 {"!~", fn(obj_not_match), 1},
                                 {"eql?", fn(obj_equal_m), 1},
                                 {"hash", fn(obj_hash_m), 0},
                                 {"class", fn(obj_class_m), 0},
                                 {"singleton_class", fn(obj_singleton_class_m), 0},
                                 {"clone", fn(obj_clone_m), 0},
                                 {"dup", fn(obj_dup_m), 0},
                                 {"tap", fn(obj_tap), 0},
                                 {"itself", fn(obj_itself), 0},
                                 {"taint", fn(obj_taint_m), 0},
                                 {"tainted?", fn(obj_tainted_m), 0},
                                 {"untaint", fn(obj_untaint_m), 0},
                                 {"untrust", fn(obj_untrust_m), 0},
                                 {"untrusted?", fn(obj_untrusted_m), 0},
                                 {"trust", fn(obj_trust_m), 0},
                                 {"freeze", fn(obj_freeze_m), 0},
                                 {"frozen?", fn(obj_frozen_m), 0},
                                 {"to_s", fn(obj_to_s_m), 0},
                                 {"inspect", fn(obj_inspect_m), 0},
                                 {"methods", fn(obj_methods_m), -1},
                                 {"public_methods", fn(obj_methods_m), -1},
                                 {"singleton_methods", fn(obj_singleton_methods_m), -1},
                                 {"instance_variable_get", fn(obj_ivar_get_m), 1},
                                 {"instance_variable_set", fn(obj_ivar_set_m), 2},
                                 {"instance_variable_defined?", fn(obj_ivar_defined_m), 1},
                                 {"instance_variables", fn(obj_ivars_m), 0},
                                 {"remove_instance_variable", fn(obj_remove_ivar_m), 1},
                                 {"instance_of?", fn(obj_instance_of_m), 1},
                                 {"kind_of?", fn(obj_is_kind_of_m), 1},
                                 {"is_a?", fn(obj_is_kind_of_m), 1},
                                 {"respond_to?", fn(obj_respond_to_m), -1},
                                 {"send", fn(obj_send), -1},
                                 {"public_send", fn(obj_public_send), -1},
                                 {"object_id", fn(obj_id_m), 0},
                                 {"extend", fn(obj_extend_m), -1},
                                 {"method", fn(obj_method_m), 1},
                                 {"define_singleton_method", fn(obj_define_singleton_method), -1},
                             });
  // These read like functions, since they are called without a receiver. initialize_copy is the
  // hook that clone and dup call.
  define_private_methods(zt_mKernel, {
                                         {"initialize_copy", fn(obj_init_copy_m), 1},
                                         {"respond_to_missing?", fn(obj_respond_to_missing_m), 2},
                                         {"raise", fn(f_raise), -1},
                                         {"fail", fn(f_raise), -1},
                                         {"eval", fn(f_eval), -1},
                                         {"__method__", fn(f_method_name), 0},
                                         {"caller", fn(f_caller), -1},
                                         {"String", fn(f_String), 1},
                                         {"Array", fn(f_Array), 1},
                                         {"Hash", fn(f_Hash), 1},
                                     });
  // Defined once more as a module function, so that it can also be called as Kernel.raise.
  zt_define_module_function(zt_mKernel, "raise", fn(f_raise), -1);

  // Class inherits all of these through Module. Aliases such as class_eval and module_eval share
  // one function, so a change affects both names.
  define_methods(zt_cModule, {
                                 {"to_s", fn(mod_to_s), 0},
                                 {"inspect", fn(mod_to_s), 0},
                                 {"name", fn(mod_name), 0},
                                 {"===", fn(mod_eqq), 1},
                                 {"==", fn(obj_equal_m), 1},
                                 {"<", fn(mod_lt), 1},
                                 {"<=", fn(mod_le), 1},
                                 {">", fn(mod_gt), 1},
                                 {">=", fn(mod_ge), 1},
                                 {"<=>", fn(mod_cmp), 1},
                                 {"ancestors", fn(mod_ancestors_m), 0},
                                 {"include?", fn(mod_include_p_m), 1},
                                 {"included_modules", fn(mod_included_modules), 0},
                                 {"const_get", fn(mod_const_get), -1},
                                 {"const_set", fn(mod_const_set_m), 2},
                                 {"const_defined?", fn(mod_const_defined_m), -1},
                                 {"constants", fn(mod_constants_m), -1},
                                 {"const_missing", fn(mod_const_missing), 1},
                                 {"autoload", fn(mod_autoload_m), 2},
                                 {"autoload?", fn(mod_autoload_p_m), 1},
                                 {"instance_methods", fn(mod_instance_methods), -1},
                                 {"public_instance_methods", fn(mod_public_instance_methods), -1},
                                 {"private_instance_methods", fn(mod_private_instance_methods), -1},
                                 {"protected_instance_methods", fn(mod_protected_instance_methods), -1},
                                 {"method_defined?", fn(mod_method_defined), 1},
                                 {"public_method_defined?", fn(mod_public_method_defined), 1},
                                 {"private_method_defined?", fn(mod_private_method_defined), 1},
                                 {"protected_method_defined?", fn(mod_protected_method_defined), 1},
                                 {"instance_method", fn(mod_instance_method), 1},
                                 {"module_eval", fn(mod_module_eval), -1},
                                 {"class_eval", fn(mod_module_eval), -1},
                                 {"module_exec", fn(mod_module_exec), -1},
                                 {"class_exec", fn(mod_module_exec), -1},
                                 {"class_variable_get", fn(mod_cvar_get_m), 1},
                                 {"class_variable_set", fn(mod_cvar_set_m), 2},
                                 {"class_variable_defined?", fn(mod_cvar_defined_m), 1},
                                 {"class_variables", fn(mod_cvars_m), 0},
                                 {"freeze", fn(mod_freeze), 0},
                                 {"private_class_method", fn(mod_private_class_method), -1},
                                 {"public_class_method", fn(mod_public_class_method), -1},
                                 {"private_constant", fn(mod_private_constant), -1},
                                 {"attr", fn(mod_attr), -1},
                                 {"attr_reader", fn(mod_attr_reader), -1},
                                 {"attr_writer", fn(mod_attr_writer), -1},
                                 {"attr_accessor", fn(mod_attr_accessor), -1},
                                 {"define_method", fn(mod_define_method), -1},
                                 {"alias_method", fn(mod_alias_method), 2},
                                 {"remove_method", fn(mod_remove_method_m), -1},
                                 {"undef_method", fn(mod_undef_method_m), -1},
                                 {"public", fn(mod_public), -1},
                                 {"private", fn(mod_private), -1},
                                 {"protected", fn(mod_protected), -1},
                                 {"module_function", fn(mod_module_function), -1},
                                 {"remove_const", fn(mod_remove_const_m), 1},
                             });
  // initialize_copy replaces Kernel's version for modules and classes, as they have tables to
  // copy. append_features and extend_object are the steps that include and extend call.
  define_private_methods(zt_cModule, {
                                         {"initialize", fn(mod_initialize), 0},
                                         {"initialize_copy", fn(mod_init_copy), 1},
                                         {"append_features", fn(mod_append_features), 1},
                                         {"extend_object", fn(mod_extend_object), 1},
                                         {"included", fn(obj_dummy1), 1},
                                         {"extended", fn(obj_dummy1), 1},
                                         {"method_added", fn(obj_dummy1), 1},
                                         {"include", fn(mod_include_m), -1},
                                     });
  define_methods(zt_cClass, {
                                {"new", fn(class_new_instance_m), -1},
                                {"allocate", fn(class_allocate_m), 0},
                                {"superclass", fn(class_superclass_m), 0},
                            });
  define_private_methods(zt_cClass, {
                                        {"initialize", fn(class_initialize), -1},
                                        {"inherited", fn(obj_dummy1), 1},
                                    });
  // Class would inherit these three from Module, but a class can be neither included nor used to
  // extend an object, and module_function is for modules.
  zt_undef_method(zt_cClass, "append_features");
  zt_undef_method(zt_cClass, "extend_object");
  zt_undef_method(zt_cClass, "module_function");

  zt_cNilClass = zt_define_class("NilClass", zt_cObject);
  // nil? is overridden with a constant true, and ^ shares the function of |, since nil counts as
  // false.
  define_methods(zt_cNilClass, {
                                   {"to_s", fn(nil_to_s), 0},
                                   {"to_a", fn(nil_to_a), 0},
                                   {"to_i", fn(nil_to_i), 0},
                                   {"to_f", fn(nil_to_f), 0},
                                   {"inspect", fn(nil_inspect), 0},
                                   {"&", fn(nil_and), 1},
                                   {"|", fn(nil_or), 1},
                                   {"^", fn(nil_or), 1},
                                   {"nil?", fn(nil_nil_p), 0},
                               });
  zt_cTrueClass = zt_define_class("TrueClass", zt_cObject);
  define_methods(zt_cTrueClass, {
                                    {"to_s", fn(true_to_s), 0},
                                    {"inspect", fn(true_to_s), 0},
                                    {"&", fn(true_and), 1},
                                    {"|", fn(true_or), 1},
                                    {"^", fn(true_xor), 1},
                                });
  zt_cFalseClass = zt_define_class("FalseClass", zt_cObject);
  // The operators & and | are the ones nil uses, as both values count as false.
  define_methods(zt_cFalseClass, {
                                     {"to_s", fn(false_to_s), 0},
                                     {"inspect", fn(false_to_s), 0},
                                     {"&", fn(nil_and), 1},
                                     {"|", fn(nil_or), 1},
                                     {"^", fn(false_xor), 1},
                                 });
  // nil, true and false are immediates with one value each, so no further instances may be
  // created.
  for (zt_value k : {zt_cNilClass, zt_cTrueClass, zt_cFalseClass}) {
    zt_undef_alloc_func(k);
    zt_undef_method(singleton_class_of(k), "new");
  }
  zt_define_global_const("NIL", ZT_VALUE_NIL);
  zt_define_global_const("TRUE", ZT_VALUE_TRUE);
  zt_define_global_const("FALSE", ZT_VALUE_FALSE);
  zt_cData = zt_define_class("Data", zt_cObject);
  // A data object needs a C structure behind it, which the default allocator cannot supply.
  // Extensions have to create such objects through their own functions.
  zt_undef_alloc_func(zt_cData);

  main_object = new_object(zt_cObject, T_OBJECT);
  // The variable is registered by address, so the collector finds the object through it for the
  // whole run.
  zt_gc_register_address(&main_object);
  // Singleton methods, so they exist on the main object alone and other objects do not gain a
  // public include.
  define_singleton_methods(main_object, {{"to_s", fn(main_to_s), 0},
                                         {"inspect", fn(main_to_s), 0},
                                         {"include", fn(main_include), -1},
                                         {"public", fn(main_public), -1},
                                         {"private", fn(main_private), -1}});
}

}  // namespace zt
