// The dl plug-in: calls into shared libraries with word signatures.
//
//   DL                 module: type constants, sizes, alignments, dynamic-linker flags, and
//                      dlwrap, dlunwrap, dlopen, malloc, realloc, free
//   DL::DLError < StandardError, DL::DLTypeError < DL::DLError
//   DL::Handle         a library opened by the dynamic linker (ffi_common.h)
//   DL::CFunc          a function address and its call (cfunc.cpp)
//   DL::CPtr           native memory (ffi_common.h)
//   DL::CdeclCallbackProcs, DL::CdeclCallbackAddrs: autoloaded from dl/callback
#include "dl.h"

// Binds the shared handle and pointer templates of ffi_common.h to the DL module and builds that
// module when the plug-in is loaded. The two traits structs hand each template its class variable,
// error class and texts, and the script-visible work then happens inside the templates. The
// zt_dlptr functions are thin C entry points onto the same pointer code, so C callers meet the
// same checks as scripts. Init_dl creates zt_mDL before it calls the other Init functions, because
// the handle and pointer classes are defined under it.
zt_value zt_mDL, zt_eDLError, zt_eDLTypeError, zt_cDLHandle, zt_cDLCPtr;
zt_ident ztdl_id_cdecl, ztdl_id_stdcall;

namespace {

struct DLTraits {
  // Returned by reference because Handle::setup stores the new class through it.
  static zt_value &klass() { return zt_cDLHandle; }
  static zt_value error() { return zt_eDLError; }
  static constexpr const char *handle_name = "dl/handle";
};
using DLHandle = zolt::ffi::Handle<DLTraits>;

struct DLPtrTraits {
  static zt_value &klass() { return zt_cDLCPtr; }
  static zt_value error() { return zt_eDLError; }
  static constexpr const char *ptr_name = "dl/ptr";
  static constexpr const char *expected_message = "DL::PtrData was expected";
  static constexpr const char *to_ptr_message = "to_ptr should return a CPtr object";

  // Turns a script-side free function into a native address: nil means none, a CFunc gives its
  // function address, and other objects go through zt_Integer. keep receives the object the
  // pointer record must hold on to, so that it is not collected while its address is in use.
  static zolt::ffi::freefunc_t get_freefunc(zt_value func, zt_value *keep) {
    *keep = 0;
    if (ZT_NIL_P(func)) return nullptr;
    if (zt_dlcfunc_kind_p(func)) {
      *keep = func;
      return reinterpret_cast<zolt::ffi::freefunc_t>(zt_dlcfunc2ptr(func));
    }
    zt_value addrnum = zt_Integer(func);
    // An integer such as DL::ZOLT_FREE converts to itself and needs no keeping; another kind of
    // object supplied the address and has to outlive it.
    if (addrnum != func) *keep = func;
    return reinterpret_cast<zolt::ffi::freefunc_t>(zt_num2ulong_inline(addrnum));
  }
  // Builds a new CFunc on each call, with type 0 (TYPE_VOID) and the cdecl convention, so two
  // reads of one free function give different objects.
  static zt_value free_getter(const zolt::ffi::pointer_record *data) {
    if (!data->free) return ZT_VALUE_NIL;
    return zt_dlcfunc_new(reinterpret_cast<void (*)()>(data->free), 0, "free<anonymous>", ztdl_id_cdecl);
  }
};
using DLPtr = zolt::ffi::Pointer<DLPtrTraits>;

zt_value dlopen_handle(int argc, const zt_value *argv, zt_value) {
  return zt_class_new_instance(argc, argv, zt_cDLHandle);
}

void define_int(const char *name, long value) { zt_define_const(zt_mDL, name, ZT_INT2FIX(value)); }

}  // namespace

// ---- exported C functions of the pointer class ----
zt_value zt_dlptr_new2(zt_value klass, void *ptr, long size, void (*func)(void *)) {
  return DLPtr::new2(klass, ptr, size, func);
}
zt_value zt_dlptr_new(void *ptr, long size, void (*func)(void *)) { return DLPtr::make(ptr, size, func); }
zt_value zt_dlptr_malloc(long size, void (*func)(void *)) {
  return DLPtr::malloc_ptr(static_cast<size_t>(size), func);
}
// nil gives a null pointer, and an object that is not a CPtr raises a type error.
void *zt_dlptr2cptr(zt_value val) { return DLPtr::cptr_of(val); }

extern "C" ZT_API void Init_dlhandle(void) { DLHandle::setup(zt_mDL, false); }
extern "C" ZT_API void Init_dlptr(void) { DLPtr::setup(zt_mDL, "CPtr"); }

extern "C" ZT_API void Init_dl(void) {
  ztdl_id_cdecl = zt_intern2("cdecl", 5);
  ztdl_id_stdcall = zt_intern2("stdcall", 7);
  zt_mDL = zt_define_module("DL");
  zt_eDLError = zt_define_class_under(zt_mDL, "DLError", zt_eStandardError);
  zt_eDLTypeError = zt_define_class_under(zt_mDL, "DLTypeError", zt_eDLError);
  define_int("MAX_CALLBACK", 5);
  define_int("DLSTACK_SIZE", 20);
  zt_autoload(zt_mDL, zt_intern2("CdeclCallbackAddrs", 18), "dl/callback.so");
  zt_autoload(zt_mDL, zt_intern2("CdeclCallbackProcs", 18), "dl/callback.so");

  // The flags sit on the module itself, which is why Init_dlhandle passes false for
  // flag_constants.
  define_int("RTLD_GLOBAL", RTLD_GLOBAL);
  define_int("RTLD_LAZY", RTLD_LAZY);
  define_int("RTLD_NOW", RTLD_NOW);
  // An unsigned type has the negated code of its signed partner: size_t is -5 beside ssize_t at 5.
  // The codes are written out, not computed, and ssize_t, ptrdiff_t and intptr_t share the code of
  // long, which fits platforms where they are as wide as long.
  const std::pair<const char *, long> types[] = {
      {"TYPE_VOID", 0}, {"TYPE_VOIDP", 1}, {"TYPE_CHAR", 2}, {"TYPE_SHORT", 3}, {"TYPE_INT", 4},
      {"TYPE_LONG", 5}, {"TYPE_LONG_LONG", 6}, {"TYPE_FLOAT", 7}, {"TYPE_DOUBLE", 8},
      {"TYPE_SIZE_T", -5}, {"TYPE_SSIZE_T", 5}, {"TYPE_PTRDIFF_T", 5}, {"TYPE_INTPTR_T", 5},
      {"TYPE_UINTPTR_T", -5},
      {"ALIGN_VOIDP", alignof(void *)}, {"ALIGN_CHAR", alignof(char)}, {"ALIGN_SHORT", alignof(short)},
      {"ALIGN_INT", alignof(int)}, {"ALIGN_LONG", alignof(long)}, {"ALIGN_LONG_LONG", alignof(long long)},
      {"ALIGN_FLOAT", alignof(float)}, {"ALIGN_DOUBLE", alignof(double)}, {"ALIGN_SIZE_T", alignof(size_t)},
      {"ALIGN_SSIZE_T", alignof(ssize_t)}, {"ALIGN_PTRDIFF_T", alignof(ptrdiff_t)},
      {"ALIGN_INTPTR_T", alignof(intptr_t)}, {"ALIGN_UINTPTR_T", alignof(uintptr_t)},
      {"SIZEOF_VOIDP", sizeof(void *)}, {"SIZEOF_CHAR", sizeof(char)}, {"SIZEOF_SHORT", sizeof(short)},
      {"SIZEOF_INT", sizeof(int)}, {"SIZEOF_LONG", sizeof(long)}, {"SIZEOF_LONG_LONG", sizeof(long long)},
      {"SIZEOF_FLOAT", sizeof(float)}, {"SIZEOF_DOUBLE", sizeof(double)}, {"SIZEOF_SIZE_T", sizeof(size_t)},
      {"SIZEOF_SSIZE_T", sizeof(ssize_t)}, {"SIZEOF_PTRDIFF_T", sizeof(ptrdiff_t)},
      {"SIZEOF_INTPTR_T", sizeof(intptr_t)}, {"SIZEOF_UINTPTR_T", sizeof(uintptr_t)}};
  for (auto [name, value] : types) define_int(name, value);

  zolt::define_module_functions(zt_mDL, {
      {"dlwrap", zolt::method_fn(zolt::ffi::value2ptr), 1},
      {"dlunwrap", zolt::method_fn(zolt::ffi::ptr2value), 1},
      {"dlopen", zolt::method_fn(dlopen_handle), -1},
      {"malloc", zolt::method_fn(zolt::ffi::dl_malloc), 1},
      {"realloc", zolt::method_fn(zolt::ffi::dl_realloc), 2},
      {"free", zolt::method_fn(zolt::ffi::dl_free), 1},
  });
  // The address of zolt_xfree as an integer, usable as the free function for memory from malloc
  // above, since both belong to the same allocator.
  zt_define_const(zt_mDL, "ZOLT_FREE", zt_ulong2num_inline(reinterpret_cast<uintptr_t>(&zolt_xfree)));
  zt_define_const(zt_mDL, "BUILD_ZOLT_PLATFORM", zt_str_new_cstr("unknown-unknown"));
  zt_define_const(zt_mDL, "BUILD_ZOLT_VERSION", zt_str_new_cstr("2.0.0"));

  Init_dlhandle();
  Init_dlcfunc();
  Init_dlptr();
}
