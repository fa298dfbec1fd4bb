// DL::CFunc: a native function address called with up to 20 word arguments and one of nine
// return types. The 189 call shapes (0..20 words x 9 results) are made by templates: each
// casts the address to R(*)(uint64_t x n) and passes exactly n words.
#include <array>
#include <cerrno>
#include <type_traits>
#include <utility>

#include "call_shapes.h"
#include "dl.h"
#include "zolt/thread.h"

zt_value zt_cDLCFunc;

namespace {

using namespace zolt::dl;

// Key of the thread-local slot that holds the errno of the latest completed call, so threads do
// not see each other's values.
zt_ident id_last_error;

// name is a private copy owned by the record. ptr is only an address and is not freed. wrap is the
// script object the address came from, or 0, and is kept so that the object outlives its use here.
struct cfunc_record {
  void *ptr;
  char *name;
  int32_t type;
  zt_ident calltype;
  zt_value wrap;
};

// wrap is the one script object the record refers to; without this mark it could be collected
// while ptr still depends on it.
void dlcfunc_mark(void *p) {
  auto *data = static_cast<cfunc_record *>(p);
  if (data->wrap) zt_gc_mark(data->wrap);
}
void dlcfunc_free(void *p) {
  auto *data = static_cast<cfunc_record *>(p);
  if (!data) return;
  if (data->name) zolt_xfree(data->name);
  zolt_xfree(data);
}
size_t dlcfunc_memsize(const void *p) {
  auto *data = static_cast<const cfunc_record *>(p);
  if (!data) return 0;
  return sizeof(cfunc_record) + (data->name ? std::strlen(data->name) + 1 : 0);
}

}  // namespace

// Its address identifies CFunc objects: record and zt_dlcfunc_kind_p both test against it, so
// subclasses are accepted too.
const zt_data_descriptor dlcfunc_data_type = {"dl/cfunc", dlcfunc_mark, dlcfunc_free, dlcfunc_memsize, {}, nullptr, nullptr};

namespace {

using namespace zolt::dl;

cfunc_record *record(zt_value self) {
  return static_cast<cfunc_record *>(zt_check_typeddata(self, &dlcfunc_data_type));
}

// Zeroed memory already gives a null address, no name, type 0 (void) and no wrapped object, so
// only the call type needs a default. An object whose initialize has not run can therefore be
// marked and freed, and call rejects its null address.
zt_value allocate(zt_value klass) {
  auto *data = static_cast<cfunc_record *>(zolt_xcalloc(1, sizeof(cfunc_record)));
  data->calltype = ztdl_id_cdecl;
  return zt_data_typed_object_alloc(klass, data, &dlcfunc_data_type);
}

zt_value initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value addr = ZT_VALUE_NIL, type = ZT_VALUE_NIL, name = ZT_VALUE_NIL, calltype = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "13", &addr, &type, &name, &calltype);
  // The address and the name are converted before the record is touched, so a failure in either
  // leaves the old contents in place.
  zt_value addrnum = zt_Integer(addr);
  void *saddr = reinterpret_cast<void *>(zt_num2ulong_inline(addrnum));
  const char *sname = ZT_NIL_P(name) ? nullptr : zt_string_value_ptr(&name);
  cfunc_record *data = record(self);
  // initialize can run again on the same object, so the earlier copy of the name is released here.
  if (data->name) zolt_xfree(data->name);
  data->ptr = saddr;
  data->name = sname ? zolt_strdup(sname) : nullptr;
  data->type = ZT_NIL_P(type) ? 0 : zt_num2int_inline(type);
  data->calltype = ZT_NIL_P(calltype) ? ztdl_id_cdecl : zt_sym_to_id(calltype);
  // An integer address converts to itself and needs no owner. Any other object may own the memory
  // behind the address, so it is kept.
  data->wrap = addrnum == addr ? 0 : addr;
  return ZT_VALUE_NIL;
}

zt_value call(zt_value self, zt_value ary) {
  zt_secure_update(self);
  uint64_t stack[kStackSize] = {};
  zt_check_type(ary, T_ARRAY);
  cfunc_record *data = record(self);
  if (!data->ptr) zt_raise(zt_eDLError, "can't call null-function");
  long i = 0;
  // Length and element pointer are read afresh in each round, because converting an argument may
  // run script code that changes the array.
  for (; i < zt_array_length(ary); i++) {
    // Checked before the write: twenty arguments pass, and the twenty-first, at i = 20, raises.
    if (i >= kStackSize) zt_raise(zt_eDLError, "too many arguments (stack overflow)");
    zt_value arg = zt_to_int(zt_array_ptr(ary)[i]);
    zt_check_safe_obj(arg);
    if (zt_type(arg) == T_BIGNUM) {
      stack[i] = zt_big2ulong_pack(arg);
    } else {
      zt_check_type(arg, T_FIXNUM);
      // Negative values are sign-extended to the full word, so -1 is passed as 64 one bits.
      stack[i] = static_cast<uint64_t>(ZT_FIX2LONG(arg));
    }
  }
  // Both accepted call types use the same shapes below; the call type only decides whether the
  // call is allowed.
  if (data->calltype != ztdl_id_cdecl && data->calltype != ztdl_id_stdcall) {
    const char *name = zt_id2name(data->calltype);
    if (name) zt_raise(zt_eDLError, "unsupported call type: %s", name);
    zt_raise(zt_eDLError, "unsupported call type: %lx", static_cast<unsigned long>(data->calltype));
  }
  // The type is stored unchecked by initialize and ctype=, so it is checked here before it indexes
  // the table. The unsigned cast also catches negatives: -1 becomes 4294967295.
  if (static_cast<uint32_t>(data->type) > 8) zt_raise(zt_eDLTypeError, "unknown type %d", data->type);
  Outcome outcome;
  // i is now the number of arguments and selects the shape that passes exactly that many words.
  kShapes[data->type][i](data->ptr, stack, outcome);
  // an exception a callback kept while native code ran
  if (zt_thread_deferred_p()) zt_thread_raise_deferred();
  // Runs after the check for a kept exception, so the zero a failed callback returned does not
  // reach the script as a result. errno was already saved in outcome, so creating objects here
  // cannot disturb it.
  zt_value result = outcome.finish(outcome.result);
  zt_thread_local_aset(zt_thread_current(), id_last_error, ZT_INT2FIX(outcome.err));
  // Keeps the argument array alive across the native call, which sees only raw words.
  zt_gc_guarded_ptr(&ary);
  return result;
}

zt_value last_error(zt_value) { return zt_thread_local_aref(zt_thread_current(), id_last_error); }

zt_value name(zt_value self) {
  cfunc_record *data = record(self);
  return data->name ? zt_tainted_str_new_cstr(data->name) : ZT_VALUE_NIL;
}
zt_value ctype(zt_value self) { return ZT_INT2FIX(record(self)->type); }
zt_value set_ctype(zt_value self, zt_value t) {
  record(self)->type = zt_num2int_inline(t);
  return t;
}
zt_value calltype(zt_value self) { return ZT_ID_TO_SYM(record(self)->calltype); }
zt_value set_calltype(zt_value self, zt_value sym) {
  record(self)->calltype = zt_sym_to_id(sym);
  return sym;
}
zt_value ptr(zt_value self) { return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(record(self)->ptr)); }
zt_value set_ptr(zt_value self, zt_value addr) {
  cfunc_record *data = record(self);
  data->ptr = reinterpret_cast<void *>(zt_num2ulong_inline(addr));
  return ZT_VALUE_NIL;
}
zt_value inspect(zt_value self) {
  cfunc_record *data = record(self);
  zt_value s = zt_sprintf("#<DL::CFunc:%p ptr=%p type=%d name='%s'>", static_cast<void *>(data), data->ptr,
                          data->type, data->name ? data->name : "");
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

}  // namespace

// Native counterpart of allocate plus initialize. A null function gives nil, which zt_dlcfunc2ptr
// turns back into null. wrap stays 0 because the address has no script owner.
zt_value zt_dlcfunc_new(void (*func)(), int type, const char *name, zt_ident calltype) {
  zt_secure(4);
  if (!func) return ZT_VALUE_NIL;
  zt_value obj = allocate(zt_cDLCFunc);
  cfunc_record *data = record(obj);
  data->ptr = reinterpret_cast<void *>(func);
  data->name = name ? zolt_strdup(name) : nullptr;
  data->type = type;
  data->calltype = calltype;
  return obj;
}

// Returns the bare address, so the caller must keep val alive if the function's memory depends on
// its wrapped object.
void *zt_dlcfunc2ptr(zt_value val) {
  if (ZT_NIL_P(val)) return nullptr;
  if (!zt_dlcfunc_kind_p(val)) zt_raise(zt_eTypeError, "DL::CFunc was expected");
  return record(val)->ptr;
}

int zt_dlcfunc_kind_p(zt_value obj) { return zt_typeddata_is_kind_of(obj, &dlcfunc_data_type); }

// zt_mDL must be set before this runs, since the class is defined under it.
extern "C" ZT_API void Init_dlcfunc(void) {
  id_last_error = zt_intern("__DL2_LAST_ERROR__");
  zt_cDLCFunc = zt_define_class_under(zt_mDL, "CFunc", zt_cObject);
  zt_define_alloc_func(zt_cDLCFunc, allocate);
  zt_define_module_function(zt_cDLCFunc, "last_error", zolt::method_fn(last_error), 0);
  zolt::define_methods(zt_cDLCFunc, {
      {"initialize", zolt::method_fn(initialize), -1},
      {"call", zolt::method_fn(call), 1},
      {"[]", zolt::method_fn(call), 1},
      {"name", zolt::method_fn(name), 0},
      {"ctype", zolt::method_fn(ctype), 0},
      {"ctype=", zolt::method_fn(set_ctype), 1},
      {"calltype", zolt::method_fn(calltype), 0},
      {"calltype=", zolt::method_fn(set_calltype), 1},
      {"ptr", zolt::method_fn(ptr), 0},
      {"ptr=", zolt::method_fn(set_ptr), 1},
      {"inspect", zolt::method_fn(inspect), 0},
      {"to_s", zolt::method_fn(inspect), 0},
      {"to_i", zolt::method_fn(ptr), 0},
  });
}
