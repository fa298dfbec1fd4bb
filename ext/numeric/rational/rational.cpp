// Requiring this feature switches on the canonical form of rational results.
#include "zolt/zolt.h"

extern "C" ZT_API void Init_rational(void) { nurat_canonicalization(1); }
