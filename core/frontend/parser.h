// Recursive-descent parser of the Zolt front end (entry points are declared in ast.h).
#pragma once

#include "frontend/ast.h"

namespace zt::frontend {
// Set by the core: true when compile warnings are not to be printed ($VERBOSE nil).
extern bool (*parse_warnings_off)();
}  // namespace zt::frontend
