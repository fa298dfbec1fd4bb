// Requiring this feature switches on the canonical form of complex results.
#include "zolt/zolt.h"

extern "C" ZT_API void Init_complex(void) { nucomp_canonicalization(1); }
