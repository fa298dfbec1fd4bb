// The exact product of two word runs, and the conversions of word runs to and from GMP
// integers. Large operands multiply by Kronecker substitution through mpn_mul: each
// base-10^9 word goes into a 128-bit slot, so every column sum of the product (below
// n x 10^18) stays inside its slot; the columns are then carried back into base 10^9.
// Both paths give the same words.
#include <gmp.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine.h"

namespace arbnum {

size_t g_mul_threshold = 256;

namespace {

struct LimbFree {
  void operator()(mp_limb_t *p) const { VpFree(p); }
};
using Limbs = std::unique_ptr<mp_limb_t[], LimbFree>;

Limbs limbs(size_t n) {
  return Limbs(static_cast<mp_limb_t *>(VpMemAlloc(sat_mul(n, sizeof(mp_limb_t)))));
}

void MulWordsKronecker(uint32_t *out, const uint32_t *a, size_t n, const uint32_t *b, size_t m) {
  if (n < m) {
    std::swap(a, b);
    std::swap(n, m);
  }
  Limbs ap = limbs(2 * n), bp = limbs(2 * m), rp = limbs(2 * (n + m));
  for (size_t i = 0; i < n; ++i) ap[2 * (n - 1 - i)] = a[i];
  for (size_t i = 0; i < m; ++i) bp[2 * (m - 1 - i)] = b[i];
  mpn_mul(rp.get(), ap.get(), (mp_size_t)(2 * n), bp.get(), (mp_size_t)(2 * m));
  // column k (from the least significant end) belongs to out[n + m - 1 - k]
  unsigned __int128 carry = 0;
  const size_t cols = n + m - 1;
  for (size_t k = 0; k < cols; ++k) {
    unsigned __int128 v = ((unsigned __int128)rp[2 * k + 1] << 64 | rp[2 * k]) + carry;
    out[n + m - 1 - k] = (uint32_t)(v % BASE);
    carry = v / BASE;
  }
  out[0] = (uint32_t)carry;
}

}  // namespace

void MulWords(uint32_t *out, const uint32_t *a, size_t n, const uint32_t *b, size_t m) {
  if ((n < m ? n : m) >= g_mul_threshold)
    MulWordsKronecker(out, a, n, b, m);
  else
    MulWordsSchoolbook(out, a, n, b, m);
}

// ---- word runs and GMP integers ----

void WordsToMpz(mpz_t z, const uint32_t *w, size_t n) {
  // two words per step (10^18 fits a limb) below the size where GMP's own conversion wins
  if (n <= 80) {
    mpz_set_ui(z, 0);
    size_t i = 0;
    if (n % 2) mpz_set_ui(z, w[i++]);
    for (; i < n; i += 2) {
      mpz_mul_ui(z, z, 1000000000000000000UL);
      mpz_add_ui(z, z, (unsigned long)w[i] * BASE + w[i + 1]);
    }
    return;
  }
  std::string digits;
  digits.resize(n * 9);
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = w[i];
    for (int j = 8; j >= 0; --j) {
      digits[i * 9 + j] = (char)('0' + v % 10);
      v /= 10;
    }
  }
  mpz_set_str(z, digits.c_str(), 10);
}

// Writes z (>= 0) into the n words ending at out[n - 1]; answers false when it needs more.
bool MpzToWords(uint32_t *out, size_t n, const mpz_t z) {
  memset(out, 0, n * sizeof(uint32_t));
  if (mpz_sgn(z) == 0) return true;
  size_t bits = mpz_sizeinbase(z, 2);
  if (bits < 2600) {
    mpz_t t;
    mpz_init_set(t, z);
    size_t i = n;
    while (mpz_sgn(t) != 0) {
      uint64_t two = mpz_tdiv_q_ui(t, t, 1000000000000000000UL);
      if (i == 0) {
        mpz_clear(t);
        return false;
      }
      out[--i] = (uint32_t)(two % BASE);
      uint32_t hi = (uint32_t)(two / BASE);
      if (hi || mpz_sgn(t) != 0) {
        if (i == 0) {
          mpz_clear(t);
          return hi == 0 && mpz_sgn(t) == 0;
        }
        out[--i] = hi;
      }
    }
    mpz_clear(t);
    return true;
  }
  std::string digits(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(digits.data(), 10, z);
  size_t len = strlen(digits.c_str());
  size_t words = (len + 8) / 9;
  if (words > n) return false;
  size_t at = n;
  for (size_t end = len; end > 0;) {
    size_t start = end >= 9 ? end - 9 : 0;
    uint32_t v = 0;
    for (size_t j = start; j < end; ++j) v = v * 10 + (uint32_t)(digits[j] - '0');
    out[--at] = v;
    end = start;
  }
  return true;
}

}  // namespace arbnum
