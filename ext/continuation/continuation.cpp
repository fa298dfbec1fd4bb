// Requiring this feature switches on the core's continuations.
#include "zolt/zolt.h"

extern "C" ZT_API void zolt_Init_Continuation_body(void) __attribute__((weak));

extern "C" ZT_API void Init_continuation(void) {
  if (!zolt_Init_Continuation_body)
    zt_raise(zt_eNotImpError, "continuations are not available in this core");
  zolt_Init_Continuation_body();
}
