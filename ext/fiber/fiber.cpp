// Requiring this feature switches on the coroutine operations of the core's fibers.
#include "zolt/zolt.h"

extern "C" ZT_API void zolt_Init_Fiber_as_Coroutine(void) __attribute__((weak));

extern "C" ZT_API void Init_fiber(void) {
  if (!zolt_Init_Fiber_as_Coroutine)
    zt_raise(zt_eNotImpError, "fibers as coroutines are not available in this core");
  zolt_Init_Fiber_as_Coroutine();
}
