// Byte-offset matching calls of the Regexp unit for the core's String methods.
#pragma once

#include "internal.h"

namespace zt {

// An anchored match at byte offset pos (no $~); -1 when it does not match there.
long reg_match_at(zt_value re, zt_value str, long pos, zt_value *match_out);
// The last match starting at a character head at or before byte offset pos (no $~); -1 when none.
long reg_search_backward(zt_value re, zt_value str, long pos, zt_value *match_out);

}  // namespace zt
