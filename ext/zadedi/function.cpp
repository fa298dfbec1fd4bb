// Zadedi::Function: a libffi call interface prepared once, and the conversions between
// script values, type codes and libffi's types.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "zadedi.h"
#include "zolt/thread.h"

zt_value cZadediFunction;

namespace zolt::zadedi {

void raise_deferred() {
  if (zt_thread_deferred_p()) zt_thread_raise_deferred();
}

// The error number of this thread's last call. Interpreter threads are system threads, so a
// thread-local here is the interpreter thread's own; nil until the thread's first call. It
// holds a number, never a value the collector would have to see.
namespace {
struct LastError {
  bool set = false;
  long number = 0;
};
thread_local LastError last_error_slot;
}  // namespace

void set_last_error(int err) { last_error_slot = {true, err}; }
zt_value last_error() { return last_error_slot.set ? zt_long2num_inline(last_error_slot.number) : ZT_VALUE_NIL; }

void value_to_generic(int type, zt_value src, generic_cell *dst) {
  switch (type) {
    case 0: break;
    case 1: dst->pointer = reinterpret_cast<void *>(zt_num2ulong_inline(zt_Integer(src))); break;
    case 2: dst->schar = static_cast<int8_t>(zt_num2int_inline(src)); break;
    case -2: dst->uchar = static_cast<uint8_t>(zt_num2uint(src)); break;
    case 3: dst->sshort = static_cast<int16_t>(zt_num2int_inline(src)); break;
    case -3: dst->ushort = static_cast<uint16_t>(zt_num2uint(src)); break;
    case 4: dst->sint = zt_num2int_inline(src); break;
    case -4: dst->uint = static_cast<uint32_t>(zt_num2uint(src)); break;
    case 5: dst->slong = zt_num2long_inline(src); break;
    case -5: dst->ulong = zt_num2ulong_inline(src); break;
    case 6: dst->slong = zt_num2ll_inline(src); break;
    case -6: dst->ulong = zt_num2ull(src); break;
    case 7: dst->ffloat = static_cast<float>(zt_num2dbl(src)); break;
    case 8: dst->ddouble = zt_num2dbl(src); break;
    default: zt_raise(zt_eRuntimeError, "unknown type %d", type);
  }
}

zt_value generic_to_value(zt_value rettype, generic_cell retval) {
  return generic_to_value(zt_num2int_inline(rettype), retval);
}

zt_value generic_to_value(int type, generic_cell retval) {
  switch (type) {
    case 0: return ZT_VALUE_NIL;
    case 1:
      return pointer_at(reinterpret_cast<uintptr_t>(retval.pointer));
    // integer results narrower than a word fill the whole word: read the low bits
    case 2: return ZT_INT2FIX(static_cast<int8_t>(retval.ulong & 0xff));
    case -2: return ZT_INT2FIX(retval.ulong & 0xff);
    case 3: return ZT_INT2FIX(static_cast<int16_t>(retval.ulong & 0xffff));
    case -3: return ZT_INT2FIX(retval.ulong & 0xffff);
    case 4: return ZT_INT2FIX(static_cast<int32_t>(retval.ulong & 0xffffffff));
    case -4: return ZT_INT2FIX(retval.ulong & 0xffffffff);
    case 5: return zt_long2num_inline(retval.slong);
    case -5: return zt_ulong2num_inline(retval.ulong);
    case 6: return zt_ll2inum(retval.slong);
    case -6: return zt_ull2inum(retval.ulong);
    case 7: return zt_float_new(static_cast<double>(retval.ffloat));
    case 8: return zt_float_new(retval.ddouble);
    default: zt_raise(zt_eRuntimeError, "unknown type %d", type);
  }
}

}  // namespace zolt::zadedi

ffi_type *int_to_ffi_type(int type) {
  int is_signed = type >= 0;
  switch (std::abs(type)) {
    case 0: return &ffi_type_void;
    case 1: return &ffi_type_pointer;
    case 2: return is_signed ? &ffi_type_sint8 : &ffi_type_uint8;
    case 3: return is_signed ? &ffi_type_sint16 : &ffi_type_uint16;
    case 4: return is_signed ? &ffi_type_sint32 : &ffi_type_uint32;
    case 5:
    case 6: return is_signed ? &ffi_type_sint64 : &ffi_type_uint64;
    case 7: return &ffi_type_float;
    case 8: return &ffi_type_double;
    default: zt_raise(zt_eRuntimeError, "unknown type %d", std::abs(type));
  }
}

namespace {

using namespace zolt::zadedi;

// The call interface with what it was prepared for: a call converts by these argument and
// return codes and calls this address (when @ptr was a fixnum), whatever a script has since
// stored in @args, @return_type or @ptr.
struct function_record {
  ffi_cif cif;
  ffi_type **arg_types;
  int *codes;
  int nargs;
  int ret_code;
  void *address;
  bool address_known;  // else @ptr is converted at each call
};

void release_arrays(function_record *f) {
  if (f->arg_types) zolt_xfree(f->arg_types);
  if (f->codes) zolt_xfree(f->codes);
  f->arg_types = nullptr;
  f->codes = nullptr;
}

void deallocate(void *p) {
  auto *f = static_cast<function_record *>(p);
  if (!f) return;
  release_arrays(f);
  zolt_xfree(f);
}

size_t function_memsize(const void *p) {
  auto *f = static_cast<const function_record *>(p);
  return f ? sizeof(function_record) + ffi_raw_size(const_cast<ffi_cif *>(&f->cif)) : 0;
}

}  // namespace

extern "C" ZT_API const zt_data_descriptor function_data_type = {
    "zadedi/function", nullptr, deallocate, function_memsize, {}, nullptr, nullptr};

namespace {

function_record *record(zt_value self) {
  return static_cast<function_record *>(zt_check_typeddata(self, &function_data_type));
}

zt_value allocate(zt_value klass) {
  auto *f = static_cast<function_record *>(zolt_xcalloc(1, sizeof(function_record)));
  return zt_data_typed_object_alloc(klass, f, &function_data_type);
}

int parse_keyword_arg_i(zt_value key, zt_value value, zt_value self) {
  if (key == ZT_ID_TO_SYM(zt_intern("name"))) {
    zt_iv_set(self, "@name", value);
    return ZT_ST_CONTINUE;
  }
  zt_raise(zt_eArgError, "unknown keyword: %li", static_cast<long>(key));
}

zt_value initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value ptr = ZT_VALUE_NIL, args = ZT_VALUE_NIL, ret_type = ZT_VALUE_NIL, abi = ZT_VALUE_NIL,
           kwds = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "31:", &ptr, &args, &ret_type, &abi, &kwds);
  if (ZT_NIL_P(abi)) abi = ZT_INT2FIX(FFI_DEFAULT_ABI);
  zt_check_type(args, T_ARRAY);
  zt_iv_set(self, "@ptr", ptr);
  zt_iv_set(self, "@args", args);
  zt_iv_set(self, "@return_type", ret_type);
  zt_iv_set(self, "@abi", abi);
  if (!ZT_NIL_P(kwds)) zt_hash_foreach(kwds, parse_keyword_arg_i, self);
  function_record *f = record(self);
  int n = zt_long2int_inline(zt_array_length(args));
  // the types and codes are converted before the record's arrays change
  std::vector<ffi_type *> types(static_cast<size_t>(n) + 1, nullptr);
  std::vector<int> codes(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    codes[i] = zt_num2int_inline(zt_ary_entry(args, i));
    types[i] = int_to_ffi_type(codes[i]);
  }
  int ret_code = zt_num2int_inline(ret_type);
  ffi_type *rtype = int_to_ffi_type(ret_code);
  int abi_code = zt_num2int_inline(abi);
  release_arrays(f);
  f->arg_types = static_cast<ffi_type **>(zolt_xcalloc(static_cast<size_t>(n) + 1, sizeof(ffi_type *)));
  f->codes = static_cast<int *>(zolt_xcalloc(static_cast<size_t>(n) + 1, sizeof(int)));
  std::copy(types.begin(), types.end(), f->arg_types);
  std::copy(codes.begin(), codes.end(), f->codes);
  f->nargs = n;
  f->ret_code = ret_code;
  f->address_known = ZT_FIXNUM_P(ptr);
  f->address = f->address_known ? reinterpret_cast<void *>(zt_num2ulong_inline(ptr)) : nullptr;
  ffi_status result = ffi_prep_cif(&f->cif, static_cast<ffi_abi>(abi_code), static_cast<unsigned>(n), rtype,
                                   f->arg_types);
  if (result) {
    f->nargs = -1;  // a call through a refused interface is not made
    zt_raise(zt_eRuntimeError, "error creating CIF %d", static_cast<int>(result));
  }
  return self;
}

struct CallIds {
  zt_ident ptr, pointer, aref;
};
CallIds call_ids;

// Up to this many arguments convert in arrays on the machine stack; longer lists use the heap.
constexpr int kLocalArgs = 16;

template <typename T>
struct ArgArray {
  T local[kLocalArgs];
  std::vector<T> heap;
  T *data = local;
  explicit ArgArray(size_t n) {
    if (n > kLocalArgs) {
      heap.assign(n, T{});
      data = heap.data();
    }
  }
};

void *function_address(zt_value self, const function_record *f) {
  if (f->address_known) return f->address;
  zt_value cfunc = zt_ivar_get(self, call_ids.ptr);
  return reinterpret_cast<void *>(zt_num2ulong_inline(ZT_FIXNUM_P(cfunc) ? cfunc : zt_Integer(cfunc)));
}

zt_value function_call(int argc, const zt_value *argv, zt_value self) {
  function_record *f = record(self);
  if (f->nargs < 0 || !f->arg_types) zt_raise(zt_eRuntimeError, "function not prepared");
  if (argc != f->nargs) zt_raise(zt_eArgError, "wrong number of arguments (%d for %d)", argc, f->nargs);
  if (zt_safe_level() >= 1)
    for (int i = 0; i < argc; i++)
      if (ZT_FL_ABLE(argv[i]) && ZT_OBJ_TAINTED(argv[i]))
        zt_raise(zt_eSecurityError, "tainted parameter not allowed");
  ArgArray<generic_cell> cells(static_cast<size_t>(argc));
  ArgArray<void *> values(static_cast<size_t>(argc));
  // pointer objects made for arguments stay on this frame while the call runs
  ArgArray<zt_value> converted(static_cast<size_t>(argc));
  zt_value cPointer = ZT_VALUE_NIL;  // looked up when a pointer argument needs it
  for (int i = 0; i < argc; i++) {
    zt_value src = argv[i];
    int code = f->codes[i];
    converted.data[i] = ZT_VALUE_NIL;
    if (code == 1) {
      if (ZT_NIL_P(src)) {
        src = ZT_INT2FIX(0);
      } else {
        if (ZT_NIL_P(cPointer)) cPointer = zt_const_get(mZadedi, call_ids.pointer);
        if (zt_class_of(src) != cPointer) {
          src = zt_funcall(cPointer, call_ids.aref, 1, src);
          converted.data[i] = src;
        }
      }
      if (!ZT_FIXNUM_P(src)) src = zt_Integer(src);
    }
    value_to_generic(code, src, &cells.data[i]);
    values.data[i] = &cells.data[i];
  }
  void *fn = function_address(self, f);
  generic_cell retval;
  retval.ulong = 0;
  ffi_call(&f->cif, FFI_FN(fn), &retval, argc ? values.data : nullptr);
  int err = errno;
  raise_deferred();
  set_last_error(err);
  for (int i = 0; i < argc; i++) zt_gc_guarded_ptr(&converted.data[i]);
  return generic_to_value(f->ret_code, retval);
}

zt_value s_last_error(zt_value) { return last_error(); }
// nil forgets the number; anything else must convert to one
zt_value s_set_last_error(zt_value, zt_value err) {
  if (ZT_NIL_P(err)) last_error_slot = {};
  else last_error_slot = {true, zt_num2long_inline(err)};
  return err;
}

}  // namespace

zt_value zt_zadedi_new_function(zt_value address, zt_value arg_types, zt_value ret_type) {
  const zt_value args[] = {address, arg_types, ret_type};
  return zt_class_new_instance(3, args, cZadediFunction);
}

extern "C" ZT_API void Init_zadedi_function(void) {
  call_ids = {zt_intern("@ptr"), zt_intern("Pointer"), zt_intern("[]")};
  // the error number of each thread's last call, kept natively
  zolt::define_module_functions(mZadedi, {
      {"last_error", zolt::method_fn(s_last_error), 0},
      {"last_error=", zolt::method_fn(s_set_last_error), 1},
  });
  cZadediFunction = zt_define_class_under(mZadedi, "Function", zt_cObject);
  zt_define_const(cZadediFunction, "DEFAULT", ZT_INT2FIX(FFI_DEFAULT_ABI));
  zt_define_alloc_func(cZadediFunction, allocate);
  zolt::define_methods(cZadediFunction, {
      {"call", zolt::method_fn(function_call), -1},
      {"initialize", zolt::method_fn(initialize), -1},
  });
}
