// Zadedi::Closure: a libffi closure whose native entry runs the object's call method.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "zadedi.h"
#include "zolt/thread.h"

// Lets native code call a script object through a plain function address. allocate reserves the
// libffi closure and its address; initialize then turns the type codes into a call interface and
// binds the address to callback, with the object itself as context. A native call enters callback,
// which checks the thread and runs run_entry under zt_protect; run_callback converts the arguments
// and calls the object's call method, and store_result writes the return value. The address is fit
// for calling only after initialize has succeeded.
zt_value cZadediClosure;

namespace {

using namespace zolt::zadedi;

// The closure with the codes its call interface was prepared for: the entry converts by
// these, whatever a script has since stored in @args or @ctype (libffi hands it exactly as
// many arguments as the interface has).
struct closure_record {
  void *code;
  ffi_closure *pcl;
  ffi_cif cif;
  ffi_type **argv;
  int *codes;
  int nargs;
  int ret_code;
};

// allocate zero-fills the record, so a field that was never set is null here and is skipped.
// ffi_closure_free wants the writable pointer that ffi_closure_alloc returned, not the code
// address.
void dealloc(void *p) {
  auto *cls = static_cast<closure_record *>(p);
  if (!cls) return;
  if (cls->pcl) ffi_closure_free(cls->pcl);
  if (cls->argv) zolt_xfree(cls->argv);
  if (cls->codes) zolt_xfree(cls->codes);
  zolt_xfree(cls);
}

size_t closure_memsize(const void *p) {
  auto *cls = static_cast<const closure_record *>(p);
  return cls ? sizeof(closure_record) + ffi_raw_size(const_cast<ffi_cif *>(&cls->cif)) : 0;
}

}  // namespace

extern "C" ZT_API const zt_data_descriptor closure_data_type = {
    "zadedi/closure", nullptr, dealloc, closure_memsize, {}, nullptr, nullptr};

namespace {

closure_record *record(zt_value self) {
  return static_cast<closure_record *>(zt_check_typeddata(self, &closure_data_type));
}

zt_ident id_call;

// Reads one native argument by its code; a negative code is the unsigned twin of the positive one.
// Eight bytes of 0xff give -1 for code 5 and 18446744073709551615 for code -5.
zt_value convert_argument(int type, void *arg, PointerMaker &pointer) {
  switch (type) {
    case 1: return pointer(reinterpret_cast<uintptr_t>(*static_cast<void **>(arg)));
    case 2: return ZT_INT2FIX(*static_cast<int8_t *>(arg));
    case -2: return ZT_INT2FIX(*static_cast<uint8_t *>(arg));
    case 3: return ZT_INT2FIX(*static_cast<int16_t *>(arg));
    case -3: return ZT_INT2FIX(*static_cast<uint16_t *>(arg));
    case 4: return ZT_INT2FIX(*static_cast<int32_t *>(arg));
    case -4: return ZT_INT2FIX(*static_cast<uint32_t *>(arg));
    case 5: return zt_long2num_inline(*static_cast<int64_t *>(arg));
    case -5: return zt_ulong2num_inline(*static_cast<uint64_t *>(arg));
    case 6: return zt_ll2inum(*static_cast<int64_t *>(arg));
    case -6: return zt_ull2inum(*static_cast<uint64_t *>(arg));
    case 7: return zt_float_new(static_cast<double>(*static_cast<float *>(arg)));
    case 8: return zt_float_new(*static_cast<double *>(arg));
    default: zt_raise(zt_eRuntimeError, "closure args: %d", type);
  }
}

// libffi expects integer results narrower than a register widened to a full ffi_arg. So -1 under
// code 2 fills the whole word with set bits, while code -4 goes through uint32_t and is widened
// with zeros. A float fills only its own four bytes.
void store_result(int type, zt_value ret, void *resp) {
  switch (type) {
    case 0: break;
    case 1: *static_cast<uint64_t *>(resp) = zt_num2ulong_inline(ret); break;
    case 2:
    case 3:
    case 4: *static_cast<ffi_sarg *>(resp) = zt_num2int_inline(ret); break;
    case -2:
    case -3:
    case -4: *static_cast<ffi_arg *>(resp) = static_cast<uint32_t>(zt_num2uint(ret)); break;
    case 5: *static_cast<int64_t *>(resp) = zt_num2long_inline(ret); break;
    case -5: *static_cast<uint64_t *>(resp) = zt_num2ulong_inline(ret); break;
    case 6: *static_cast<int64_t *>(resp) = zt_num2ll_inline(ret); break;
    case -6: *static_cast<uint64_t *>(resp) = zt_num2ull(ret); break;
    case 7: *static_cast<float *>(resp) = static_cast<float>(zt_num2dbl(ret)); break;
    case 8: *static_cast<double *>(resp) = zt_num2dbl(ret); break;
    default: zt_raise(zt_eRuntimeError, "closure retval: %d", type);
  }
}

constexpr int kLocalArgs = 16;

void run_callback(void *resp, void **args, zt_value self) {
  const closure_record *cls = record(self);
  int argc = cls->nargs;
  // the converted arguments stay on this frame, where the collector sees them
  zt_value local[kLocalArgs];
  zt_value more = ZT_VALUE_NIL;  // a hidden array for longer lists
  zt_value *params = local;
  if (argc > kLocalArgs) {
    more = zt_ary_tmp_new(argc);
    // Filling with nil gives the array its full length, with a valid value in each slot should the
    // collector run while arguments are still being converted.
    for (int i = 0; i < argc; i++) zt_ary_push(more, ZT_VALUE_NIL);
    params = zt_array_ptr(more);
  }
  PointerMaker pointer;
  for (int i = 0; i < argc; i++) {
    int type = cls->codes[i];
    if (type == 0) {
      // One void code drops the whole list, even values already converted: codes {4, 0} call the
      // method with no arguments.
      argc = 0;
      break;
    }
    params[i] = convert_argument(type, args[i], pointer);
  }
  zt_value ret = zt_funcall2(self, id_call, argc, params);
  for (int i = 0; i < argc && i < kLocalArgs; i++) zt_gc_guarded_ptr(&local[i]);
  zt_gc_guarded_ptr(&more);
  store_result(cls->ret_code, ret, resp);
}

struct Entry {
  void *resp;
  void **args;
  zt_value self;
};

zt_value run_entry(zt_value arg) {
  auto *e = reinterpret_cast<Entry *>(arg);
  run_callback(e->resp, e->args, e->self);
  return ZT_VALUE_NIL;
}

// libffi's closure function. Script code runs only on a thread that holds the interpreter
// lock; an exception is kept for the foreign call under way and a zero result returned.
void callback(ffi_cif *cif, void *resp, void **args, void *ctx) {
  if (!zt_thread_current_holds_gvl()) {
    static const char msg[] = "[FATAL] Zadedi::Closure called from a thread without the interpreter lock\n";
    fwrite(msg, 1, sizeof msg - 1, stderr);
    abort();
  }
  // store_result may write a full ffi_arg even for a one-byte result, so at least that much is
  // cleared: a code 2 result has size 1, but sizeof(ffi_arg) bytes are zeroed.
  size_t size = cif->rtype->size < sizeof(ffi_arg) ? sizeof(ffi_arg) : cif->rtype->size;
  std::memset(resp, 0, size);
  // With an exception already waiting, further callbacks of the same foreign call return zero and
  // run no script code.
  if (zt_thread_deferred_p()) return;
  Entry entry{resp, args, reinterpret_cast<zt_value>(ctx)};
  int state = 0;
  zt_protect(run_entry, reinterpret_cast<zt_value>(&entry), &state);
  if (!state) return;
  zt_value exc = zt_errinfo();
  // A nonzero state without an exception object means a non-local exit; it gets a RuntimeError so
  // that there is something to raise once the foreign call returns.
  if (ZT_NIL_P(exc)) exc = zt_exc_new2(zt_eRuntimeError, "closure left by a jump");
  zt_set_errinfo(ZT_VALUE_NIL);
  zt_thread_defer_exception(exc);
  std::memset(resp, 0, size);
}

zt_value allocate(zt_value klass) {
  auto *cls = static_cast<closure_record *>(zolt_xcalloc(1, sizeof(closure_record)));
  // The object owns the record before the closure is reserved, so the raise below leaves nothing
  // behind that dealloc cannot free.
  zt_value obj = zt_data_typed_object_alloc(klass, cls, &closure_data_type);
  cls->pcl = static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &cls->code));
  if (!cls->pcl) zt_raise(zt_eNoMemError, "cannot allocate a closure");
  return obj;
}

struct XFree {
  void operator()(void *p) const { zolt_xfree(p); }
};

// Everything is converted and the new call interface prepared before the record changes: a
// refused re-initialisation leaves the closure callable as it was.
zt_value initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value ret = ZT_VALUE_NIL, args = ZT_VALUE_NIL, abi = ZT_VALUE_NIL;
  if (zt_scan_args(argc, argv, "21", &ret, &args, &abi) == 2) abi = ZT_INT2FIX(FFI_DEFAULT_ABI);
  zt_check_type(args, T_ARRAY);
  int n = zt_long2int_inline(zt_array_length(args));
  closure_record *cls = record(self);
  // One slot more than needed keeps the allocation nonzero for an empty argument list.
  std::unique_ptr<ffi_type *[], XFree> types(
      static_cast<ffi_type **>(zolt_xcalloc(static_cast<size_t>(n) + 1, sizeof(ffi_type *))));
  std::unique_ptr<int[], XFree> codes(static_cast<int *>(zolt_xcalloc(static_cast<size_t>(n) + 1, sizeof(int))));
  for (int i = 0; i < n; i++) {
    codes[i] = zt_num2int_inline(zt_ary_entry(args, i));
    types[i] = int_to_ffi_type(codes[i]);
  }
  int ret_code = zt_num2int_inline(ret);
  zt_iv_set(self, "@ctype", ret);
  zt_iv_set(self, "@args", args);
  ffi_cif cif;
  ffi_status result = ffi_prep_cif(&cif, static_cast<ffi_abi>(zt_num2int_inline(abi)), static_cast<unsigned>(n),
                                   int_to_ffi_type(ret_code), types.get());
  if (result) zt_raise(zt_eRuntimeError, "error prepping CIF %d", static_cast<int>(result));
  if (cls->argv) zolt_xfree(cls->argv);
  if (cls->codes) zolt_xfree(cls->codes);
  // The interface points at the types array; release() passes on that same array, so the copied
  // pointer stays valid.
  cls->cif = cif;
  cls->argv = types.release();
  cls->codes = codes.release();
  cls->nargs = n;
  cls->ret_code = ret_code;
  // libffi keeps the address of the interface, so it gets the record's copy, not the local one.
  result = ffi_prep_closure_loc(cls->pcl, &cls->cif, callback, reinterpret_cast<void *>(self), cls->code);
  if (result) zt_raise(zt_eRuntimeError, "error prepping closure %d", static_cast<int>(result));
  return self;
}

zt_value to_i(zt_value self) { return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(record(self)->code)); }

}  // namespace

extern "C" ZT_API void Init_zadedi_closure(void) {
  id_call = zt_intern("call");
  cZadediClosure = zt_define_class_under(mZadedi, "Closure", zt_cObject);
  zt_define_alloc_func(cZadediClosure, allocate);
  zolt::define_methods(cZadediClosure, {
      {"initialize", zolt::method_fn(initialize), -1},
      {"to_i", zolt::method_fn(to_i), 0},
  });
}
