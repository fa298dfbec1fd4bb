// dl/callback: 900 native entry points (generated, tool/gen_dl_callbacks.py) through which
// native code calls the objects of DL::CdeclCallbackProcs, and the two tables.
//
// No exception crosses the native caller's frames: an entry point runs the call under
// zt_protect, keeps an exception for the foreign call under way on this thread (the core's
// deferred exception, which DL::CFunc#call raises when the native function returns), returns
// zero, and runs no script code while one is kept.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callback_entry.h"
#include "zolt/thread.h"

extern "C" {
// These declarations give the definitions below C linkage.
ZT_API extern zt_value zt_DLCdeclCallbackProcs;
ZT_API extern zt_value zt_DLCdeclCallbackAddrs;
ZT_API extern zt_ident zt_dl_cb_call;
ZT_API void zt_dl_init_callbacks_0(void);
ZT_API void zt_dl_init_callbacks_1(void);
ZT_API void zt_dl_init_callbacks_2(void);
ZT_API void zt_dl_init_callbacks_3(void);
ZT_API void zt_dl_init_callbacks_4(void);
ZT_API void zt_dl_init_callbacks_5(void);
ZT_API void zt_dl_init_callbacks_6(void);
ZT_API void zt_dl_init_callbacks_7(void);
ZT_API void zt_dl_init_callbacks_8(void);
}

zt_value zt_DLCdeclCallbackProcs;
zt_value zt_DLCdeclCallbackAddrs;
zt_ident zt_dl_cb_call;

namespace zolt::dlcb {

namespace {

// State of one callback. zt_protect passes a single value, so run hands over the address of this
// struct, which lives in the frame of entry until the call is over.
struct Call {
  long position;
  int argc;
  int type;
  const uint64_t *words;
  union {
    void *ptr;
    signed char c;
    short s;
    int i;
    long l;
    long long ll;
    float f;
    double d;
  } result;
};

zt_value call_slot(zt_value arg) {
  auto *c = reinterpret_cast<Call *>(arg);
  // Sets the limit on argc: an entry point may pass at most 19 words.
  zt_value args[19];
  for (int k = 0; k < c->argc; k++) args[k] = zt_ulong2num_inline(c->words[k]);
  // The tables are read at each call, so an object stored in a slot takes effect at the next
  // callback. Scripts can reach the outer array through its constant, hence the check that the row
  // is still an array.
  zt_value row = zt_ary_entry(zt_DLCdeclCallbackProcs, c->type);
  if (zt_type(row) != T_ARRAY) zt_raise(zt_eTypeError, "callback row %d is not an array", c->type);
  zt_value target = zt_ary_entry(row, c->position);
  zt_value ret = zt_funcall2(target, zt_dl_cb_call, c->argc, c->argc ? args : nullptr);
  // The conversion happens inside the protected call, so a return value of the wrong type raises
  // here and is kept like any other exception.
  switch (c->type) {
    case 0: break;
    case 1: c->result.ptr = reinterpret_cast<void *>(zt_num2ulong_inline(ret)); break;
    case 2: c->result.c = zt_num2char_inline(ret); break;
    // Keeps the low 16 bits instead of rejecting a larger int: 40000 comes back as -25536.
    case 3: c->result.s = static_cast<short>(zt_num2int_inline(ret) & 0xffff); break;
    case 4: c->result.i = zt_num2int_inline(ret); break;
    case 5: c->result.l = zt_num2long_inline(ret); break;
    case 6: c->result.ll = zt_num2ll_inline(ret); break;
    case 7: c->result.f = static_cast<float>(zt_num2dbl(ret)); break;
    case 8: c->result.d = zt_num2dbl(ret); break;
  }
  // Keeps both objects visible to the collector until the conversion is done.
  zt_gc_guarded_ptr(&ret);
  zt_gc_guarded_ptr(&target);
  return ZT_VALUE_NIL;
}

// Without the interpreter lock no script exception can be raised, so this writes a fixed message
// and ends the process.
[[noreturn]] void not_on_an_interpreter_thread() {
  static const char msg[] =
      "[FATAL] DL callback called from a thread without the interpreter lock; script code cannot run there\n";
  fwrite(msg, 1, sizeof msg - 1, stderr);
  abort();
}

// Runs the call; answers false when an exception was kept instead.
bool run(Call &c) {
  // Comes before the other steps because they use interpreter state.
  if (!zt_thread_current_holds_gvl()) not_on_an_interpreter_thread();
  if (zt_thread_deferred_p()) return false;
  int state = 0;
  zt_protect(call_slot, reinterpret_cast<zt_value>(&c), &state);
  if (!state) return true;
  zt_value exc = zt_errinfo();
  // A jump can leave the call without an exception object; a substitute is made so that the
  // foreign call still fails.
  if (ZT_NIL_P(exc)) exc = zt_exc_new2(zt_eRuntimeError, "callback left by a jump");
  // The exception moves from the current error slot to the deferred one, so it is not pending in
  // both places.
  zt_set_errinfo(ZT_VALUE_NIL);
  zt_thread_defer_exception(exc);
  return false;
}

}  // namespace

template <int T>
typename Result<T>::type entry(long i, int n, const uint64_t *words) {
  Call c{i, n, T, words, {}};
  // Supplies the zero that native code gets when run keeps an exception or skips the call, which
  // is why the answer of run can be ignored.
  std::memset(&c.result, 0, sizeof c.result);
  run(c);
  if constexpr (T == 1) return c.result.ptr;
  else if constexpr (T == 2) return c.result.c;
  else if constexpr (T == 3) return c.result.s;
  else if constexpr (T == 4) return c.result.i;
  else if constexpr (T == 5) return c.result.l;
  else if constexpr (T == 6) return c.result.ll;
  else if constexpr (T == 7) return c.result.f;
  else if constexpr (T == 8) return c.result.d;
}

// The body of entry is visible only here, so the nine versions that the generated code links
// against must be instantiated explicitly.
template void entry<0>(long, int, const uint64_t *);
template void *entry<1>(long, int, const uint64_t *);
template signed char entry<2>(long, int, const uint64_t *);
template short entry<3>(long, int, const uint64_t *);
template int entry<4>(long, int, const uint64_t *);
template long entry<5>(long, int, const uint64_t *);
template long long entry<6>(long, int, const uint64_t *);
template float entry<7>(long, int, const uint64_t *);
template double entry<8>(long, int, const uint64_t *);

// Slot k of the new procs row belongs to the entry point whose address is word k of the new
// address row. Rows go on the end and the row number is ignored, so they must be added in type
// order, 0 to 8, for the lookup in call_slot to match.
void init_row(int, void *const addrs[100]) {
  zt_value nils[100];
  for (zt_value &v : nils) v = ZT_VALUE_NIL;
  zt_ary_push(zt_DLCdeclCallbackProcs, zt_ary_new4(100, nils));
  zt_value words[100];
  for (int k = 0; k < 100; k++) words[k] = zt_ulong2num_inline(reinterpret_cast<uintptr_t>(addrs[k]));
  zt_ary_push(zt_DLCdeclCallbackAddrs, zt_ary_new4(100, words));
}

}  // namespace zolt::dlcb

extern "C" ZT_API void Init_callback(void) {
  zt_value mDL = zt_path2class("DL");
  zt_dl_cb_call = zt_intern("call");
  // Both arrays must exist before the calls below, which push rows onto them. Registering the
  // variables keeps the arrays alive independently of the script constants.
  zt_DLCdeclCallbackProcs = zt_ary_new();
  zt_gc_register_address(&zt_DLCdeclCallbackProcs);
  zt_define_const(mDL, "CdeclCallbackProcs", zt_DLCdeclCallbackProcs);
  zt_DLCdeclCallbackAddrs = zt_ary_new();
  zt_gc_register_address(&zt_DLCdeclCallbackAddrs);
  zt_define_const(mDL, "CdeclCallbackAddrs", zt_DLCdeclCallbackAddrs);
  zt_dl_init_callbacks_0();
  zt_dl_init_callbacks_1();
  zt_dl_init_callbacks_2();
  zt_dl_init_callbacks_3();
  zt_dl_init_callbacks_4();
  zt_dl_init_callbacks_5();
  zt_dl_init_callbacks_6();
  zt_dl_init_callbacks_7();
  zt_dl_init_callbacks_8();
}
