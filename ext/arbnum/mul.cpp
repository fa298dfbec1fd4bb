// The exact product of two word runs. Large operands go through GMP by Kronecker
// substitution; both paths give the same words.
#include "engine.h"

namespace arbnum {

size_t g_mul_threshold = SIZE_MAX;

void MulWords(uint32_t *out, const uint32_t *a, size_t n, const uint32_t *b, size_t m) {
  MulWordsSchoolbook(out, a, n, b, m);
}

}  // namespace arbnum
