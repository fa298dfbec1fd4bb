// The zadedi plug-in: calls of any libffi signature and closures native code can call.
//
//   Zadedi                  module: type constants, sizes, alignments, dlwrap, dlunwrap,
//                           malloc, realloc, free
//   Zadedi::DLError < StandardError
//   Zadedi::Function        a prepared call interface and its call (function.cpp)
//   Zadedi::Closure         a native entry address running the object's call (closure.cpp)
//   Zadedi::Handle          a library opened by the dynamic linker (../dl/ffi_common.h)
//   Zadedi::Pointer         native memory (../dl/ffi_common.h)
#include "zadedi.h"

// Sets up the Zadedi module and turns native addresses into its pointer objects. Init_zadedi
// creates the module and DLError first, then the constants and memory functions, and last runs the
// setup of the four classes, which need mZadedi to exist. The two traits structs give the shared
// handle and pointer templates this plug-in's classes, error and messages. Function results and
// closure arguments of pointer type are made through PointerMaker, which looks up Zadedi::Pointer
// at run time and so respects a script's replacement of it.
zt_value mZadedi, zt_eZadediError, zt_cHandle, zt_cPointer;

namespace {

struct HandleTraits {
  static zt_value &klass() { return zt_cHandle; }
  static zt_value error() { return zt_eZadediError; }
  static constexpr const char *handle_name = "zadedi/handle";
};

struct PointerTraits {
  static zt_value &klass() { return zt_cPointer; }
  static zt_value error() { return zt_eZadediError; }
  static constexpr const char *ptr_name = "zadedi/pointer";
  static constexpr const char *expected_message = "Zadedi::Pointer was expected";
  static constexpr const char *to_ptr_message = "to_ptr should return a Zadedi::Pointer object";

  // Turns a free function given as nil, an integer or an object into an address. keep gets the
  // object only when conversion produced a different value, so the caller can hold on to what the
  // address came from; for an integer or nil it stays 0.
  static zolt::ffi::freefunc_t get_freefunc(zt_value func, zt_value *keep) {
    *keep = 0;
    if (ZT_NIL_P(func)) return nullptr;
    zt_value addrnum = zt_Integer(func);
    if (addrnum != func) *keep = func;
    return reinterpret_cast<zolt::ffi::freefunc_t>(zt_num2ulong_inline(addrnum));
  }
  static zt_value free_getter(const zolt::ffi::pointer_record *data) {
    if (!data->free) return ZT_VALUE_NIL;
    zt_value address = zt_ulong2num_inline(reinterpret_cast<uintptr_t>(data->free));
    // A new Function is built on each call, with the signature of a free function: one pointer
    // argument (code 1) and a void result (code 0).
    return zt_zadedi_new_function(address, zt_ary_new3(1, ZT_INT2FIX(1)), ZT_INT2FIX(0));
  }
};

void define_int(const char *name, long value) { zt_define_const(mZadedi, name, ZT_INT2FIX(value)); }

}  // namespace

zt_value zolt::zadedi::PointerMaker::operator()(uintptr_t address) {
  static const zt_ident id_pointer = zt_intern("Pointer"), id_aref = zt_intern("[]"), id_to_ptr = zt_intern("to_ptr");
  zt_value word = zt_ulong2num_inline(address);
  if (ZT_NIL_P(klass_)) {
    klass_ = zt_const_get(mZadedi, id_pointer);
    // The short cut holds only if the constant still names this plug-in's class and its [] method
    // has not been redefined.
    own_aref_ = klass_ == zt_cPointer && zt_method_basic_definition_p(zt_singleton_class(klass_), id_aref);
  }
  // Small and big integers may differ in whether they have to_ptr, so each kind has its own
  // answer: address 4096 uses slot 0, an address too large for a fixnum uses slot 1.
  int &direct = direct_[ZT_FIXNUM_P(word) ? 0 : 1];
  if (direct < 0) direct = own_aref_ && !zt_respond_to(word, id_to_ptr);
  if (direct) return zolt::ffi::Pointer<PointerTraits>::make(reinterpret_cast<void *>(address), 0, nullptr);
  return zt_funcall(klass_, id_aref, 1, word);
}

zt_value zolt::zadedi::pointer_at(uintptr_t address) { return PointerMaker()(address); }

extern "C" ZT_API void Init_zadedi_handle(void) { zolt::ffi::Handle<HandleTraits>::setup(mZadedi, true); }
extern "C" ZT_API void Init_zadedi_pointer(void) {
  zolt::ffi::Pointer<PointerTraits>::setup(mZadedi, "Pointer");
}

extern "C" ZT_API void Init_zadedi(void) {
  mZadedi = zt_define_module("Zadedi");
  zt_eZadediError = zt_define_class_under(mZadedi, "DLError", zt_eStandardError);
  // The TYPE values are the codes that int_to_ffi_type switches on, where a negative code means
  // unsigned: TYPE_SIZE_T is -5 and becomes a 64-bit unsigned type.
  const std::pair<const char *, long> types[] = {
      {"TYPE_VOID", 0}, {"TYPE_VOIDP", 1}, {"TYPE_CHAR", 2}, {"TYPE_SHORT", 3}, {"TYPE_INT", 4},
      {"TYPE_LONG", 5}, {"TYPE_LONG_LONG", 6}, {"TYPE_FLOAT", 7}, {"TYPE_DOUBLE", 8},
      {"TYPE_SIZE_T", -5}, {"TYPE_SSIZE_T", 5}, {"TYPE_PTRDIFF_T", 5}, {"TYPE_INTPTR_T", 5},
      {"TYPE_UINTPTR_T", -5},
      {"ALIGN_VOIDP", alignof(void *)}, {"ALIGN_CHAR", alignof(char)}, {"ALIGN_SHORT", alignof(short)},
      {"ALIGN_INT", alignof(int)}, {"ALIGN_LONG", alignof(long)}, {"ALIGN_LONG_LONG", alignof(long long)},
      {"ALIGN_FLOAT", alignof(float)}, {"ALIGN_DOUBLE", alignof(double)}, {"ALIGN_SIZE_T", alignof(size_t)},
      {"ALIGN_SSIZE_T", alignof(ssize_t)}, {"ALIGN_PTRDIFF_T", alignof(ptrdiff_t)},
      {"ALIGN_INTPTR_T", alignof(intptr_t)}, {"ALIGN_UINTPTR_T", alignof(uintptr_t)}};
  for (auto [name, value] : types) define_int(name, value);
  zt_define_const(mZadedi, "WINDOWS", ZT_VALUE_FALSE);
  const std::pair<const char *, long> sizes[] = {
      {"SIZEOF_VOIDP", sizeof(void *)}, {"SIZEOF_CHAR", sizeof(char)}, {"SIZEOF_SHORT", sizeof(short)},
      {"SIZEOF_INT", sizeof(int)}, {"SIZEOF_LONG", sizeof(long)}, {"SIZEOF_LONG_LONG", sizeof(long long)},
      {"SIZEOF_FLOAT", sizeof(float)}, {"SIZEOF_DOUBLE", sizeof(double)}, {"SIZEOF_SIZE_T", sizeof(size_t)},
      {"SIZEOF_SSIZE_T", sizeof(ssize_t)}, {"SIZEOF_PTRDIFF_T", sizeof(ptrdiff_t)},
      {"SIZEOF_INTPTR_T", sizeof(intptr_t)}, {"SIZEOF_UINTPTR_T", sizeof(uintptr_t)}};
  for (auto [name, value] : sizes) define_int(name, value);
  // An address may exceed the fixnum range, so it does not go through define_int. get_freefunc
  // accepts such an integer as it stands.
  zt_define_const(mZadedi, "ZOLT_FREE", zt_ulong2num_inline(reinterpret_cast<uintptr_t>(&zolt_xfree)));
  zt_define_const(mZadedi, "BUILD_ZOLT_PLATFORM", zt_str_new_cstr("unknown-unknown"));
  zolt::define_module_functions(mZadedi, {
      {"dlwrap", zolt::method_fn(zolt::ffi::value2ptr), 1},
      {"dlunwrap", zolt::method_fn(zolt::ffi::ptr2value), 1},
      {"malloc", zolt::method_fn(zolt::ffi::dl_malloc), 1},
      {"realloc", zolt::method_fn(zolt::ffi::dl_realloc), 2},
      {"free", zolt::method_fn(zolt::ffi::dl_free), 1},
  });
  Init_zadedi_function();
  Init_zadedi_closure();
  Init_zadedi_handle();
  Init_zadedi_pointer();
}
