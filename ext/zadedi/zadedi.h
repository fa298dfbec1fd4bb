// Shared declarations of the zadedi plug-in.
#ifndef ZOLT_ZADEDI_H
#define ZOLT_ZADEDI_H

#include <ffi.h>


#include "../dl/ffi_common.h"

extern "C" {
ZT_API extern zt_value mZadedi, zt_eZadediError, cZadediFunction, cZadediClosure, zt_cHandle, zt_cPointer;
ZT_API ffi_type *int_to_ffi_type(int type);
ZT_API void Init_zadedi_function(void);
ZT_API void Init_zadedi_closure(void);
ZT_API void Init_zadedi_handle(void);
ZT_API void Init_zadedi_pointer(void);
ZT_API zt_value zt_zadedi_new_function(zt_value address, zt_value arg_types, zt_value ret_type);
}

namespace zolt::zadedi {

union generic_cell {
  int8_t schar;
  uint8_t uchar;
  int16_t sshort;
  uint16_t ushort;
  int32_t sint;
  uint32_t uint;
  int64_t slong;
  uint64_t ulong;
  void *pointer;
  float ffloat;
  double ddouble;
};

void value_to_generic(int type, zt_value src, generic_cell *dst);
zt_value generic_to_value(zt_value rettype, generic_cell retval);
// Zadedi::Pointer[address] for address words: made directly while Pointer.[] is this
// plug-in's own and integers have no to_ptr (what that method would make), else called. The
// check is made once, at the first word, so one maker serves one conversion step.
class PointerMaker {
 public:
  zt_value operator()(uintptr_t address);

 private:
  zt_value klass_ = ZT_VALUE_NIL;
  bool own_aref_ = false;
  int direct_[2] = {-1, -1};  // per kind of word (fixnum, big integer): unknown, no, yes
};
zt_value pointer_at(uintptr_t address);

zt_value generic_to_value(int type, generic_cell retval);

// An exception raised inside a closure entry (or a dl/callback entry point) is kept as the
// current thread's deferred exception (the core's) until the foreign call under way returns:
// no exception crosses libffi's or the native caller's frames. Either plug-in's call raises
// what either kind of callback kept. Raises and clears the kept exception, if any.
void raise_deferred();

// The current thread's error number of its last Zadedi::Function call (nil before the first).
void set_last_error(int err);
zt_value last_error();

}  // namespace zolt::zadedi

#endif
