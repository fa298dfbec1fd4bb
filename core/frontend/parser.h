// Recursive-descent parser of the Zolt front end (entry points are declared in ast.h).
#pragma once

#include "frontend/ast.h"
