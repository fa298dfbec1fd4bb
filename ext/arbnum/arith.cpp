// Addition, subtraction, multiplication, division with remainder, comparison.
#include <gmp.h>

#include <cstring>

#include "engine.h"

namespace arbnum {

// Measured in words of nine digits: when the shorter of the divisor and the quotient room has at
// least 16 words, VpDivd tries GMP first.
size_t g_div_threshold = 16;

namespace {

// Returned in place of a word shift when the exponent overflows, so callers must test for it
// before using the shift.
constexpr size_t kOverflowMarker = SIZE_MAX;

// Ties mpz_clear to scope, so the early returns in DivdGmp leak nothing. Copying is deleted
// because two holders would clear the same limbs.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz &) = delete;
  Mpz &operator=(const Mpz &) = delete;
};

// The same truncated quotient and exact remainder as the long division, through GMP.
bool DivdGmp(VpNumber *c, VpNumber *r, const VpNumber *a, const VpNumber *b) {
  // Scaling by a power of BASE makes the integer quotient end exactly at c's last word. With wa 3,
  // wb 2 and wc 6, s is 3: the dividend grows to 6 words and the quotient has 4 or 5, leaving a
  // leading zero word as the long division does.
  const size_t wa = a->length, wb = b->length, wc = c->capacity, wr = r->capacity;
  Mpz A, B, P, Q, R;
  WordsToMpz(A.z, a->words, wa);
  WordsToMpz(B.z, b->words, wb);
  const int64_t s = (int64_t)wc - 2 - (int64_t)wa + (int64_t)wb;
  mpz_ui_pow_ui(P.z, 10, (unsigned long)(9 * (s < 0 ? -s : s)));
  // A negative s means c cannot hold even the whole-word quotient, so the divisor is scaled
  // instead and the surplus low words stay in the remainder.
  if (s >= 0)
    mpz_mul(A.z, A.z, P.z);
  else
    mpz_mul(B.z, B.z, P.z);
  mpz_tdiv_qr(Q.z, R.z, A.z, B.z);
  const size_t rend = wa + (size_t)(s > 0 ? s : 0);  // index of the remainder's last word
  // Returning false here or below is recoverable: the long division rewrites both word arrays from
  // the start.
  if (rend >= wr) return false;
  if (!MpzToWords(c->words, wc, Q.z)) return false;
  memset(r->words, 0, wr * sizeof(uint32_t));
  return MpzToWords(r->words, rend + 1, R.z);
}

// Aligns a and b (|a| >= |b|) for a magnitude operation into c; see VpAddSub.
size_t VpSetPTR(const VpNumber *a, const VpNumber *b, VpNumber *c, size_t *a_at, long long *b_at,
                size_t *c_at, uint32_t *a_lost, uint32_t *b_lost) {
  // k is how many words b sits to the right of a. Word 0 of c is kept free for a carry, which is
  // why the exponent is raised by one below.
  size_t k = (size_t)(a->exponent - b->exponent);
  c->words[0] = 0;
  *a_lost = *b_lost = 0;
  size_t r = b->length + k;
  if (r < a->length) r = a->length;
  // Everything fits, so no word is lost. Otherwise c is filled to capacity and the first word cut
  // from each operand is reported for rounding.
  if (r + 1 <= c->capacity) {
    *a_at = a->length;
    *b_at = (long long)b->length;
    *c_at = r + 1;
  } else {
    *c_at = c->capacity;
    if (a->length < c->capacity) {
      *a_at = a->length;
    } else {
      *a_at = c->capacity - 1;
      *a_lost = a->words[*a_at];
    }
    // With two words in each operand, k 1 and capacity 3, b_at becomes 1 and b's second word is
    // the lost one. A b_at of -1 means b lies entirely below c's last word.
    if (b->length + k < c->capacity) {
      *b_at = (long long)b->length;
    } else if (c->capacity >= k + 1) {
      *b_at = (long long)(c->capacity - k - 1);
      *b_lost = b->words[*b_at];
    } else {
      *b_at = -1;
    }
  }
  c->length = *c_at;
  c->exponent = a->exponent;
  if (!AddExponent(c, 1)) return kOverflowMarker;
  return k;
}

// c = |a| + |b|; answers the first dropped word. *failed when the exponent overflowed.
uint32_t VpAddAbs(const VpNumber *a, const VpNumber *b, VpNumber *c, bool *failed) {
  size_t ap, cp;
  long long bp;
  uint32_t av, bv;
  size_t k = VpSetPTR(a, b, c, &ap, &bp, &cp, &av, &bv);
  if (k == kOverflowMarker) {
    *failed = true;
    return 0;
  }
  // No word of b reaches c, so the result is a alone.
  if (bp < 0) {
    VpAsgn(c, a, 1);
    return 0;
  }
  uint32_t lost = av + bv;
  size_t bpos = (size_t)bp;
  // Handles the part of b beyond a's end. Once b's words run out, k counts down through the gap
  // and zeros are written. One word each with k 3 gives c the words 0, a, 0, 0, b.
  while (bpos + k > ap) {
    --cp;
    if (bpos > 0) {
      c->words[cp] = b->words[--bpos];
    } else {
      --k;
      c->words[cp] = 0;
    }
  }
  while (ap > bpos + k) c->words[--cp] = a->words[--ap];
  uint32_t carry = 0;
  while (bpos > 0) {
    // The sum is at most 1999999999, so it fits in 32 bits and one subtraction of BASE is enough.
    uint32_t s = a->words[--ap] + b->words[--bpos] + carry;
    if (s >= BASE) {
      s -= BASE;
      carry = 1;
    } else {
      carry = 0;
    }
    c->words[--cp] = s;
  }
  while (ap > 0) {
    uint32_t s = a->words[--ap] + carry;
    if (s >= BASE) {
      s -= BASE;
      carry = 1;
    } else {
      carry = 0;
    }
    c->words[--cp] = s;
  }
  // The final carry lands in the spare word 0: 999999999 plus 1 gives the words 1 and 0.
  if (cp > 0) c->words[cp - 1] += carry;
  return lost;
}

// c = |a| - |b| with |a| >= |b|; answers the first dropped word.
uint32_t VpSubAbs(const VpNumber *a, const VpNumber *b, VpNumber *c, bool *failed) {
  size_t ap, cp;
  long long bp;
  uint32_t av, bv;
  size_t k = VpSetPTR(a, b, c, &ap, &bp, &cp, &av, &bv);
  if (k == kOverflowMarker) {
    *failed = true;
    return 0;
  }
  if (bp < 0) {
    VpAsgn(c, a, 1);
    return 0;
  }
  uint32_t lost, borrow;
  // When the cut part of b is the larger, the kept words must lend it one.
  if (av >= bv) {
    lost = av - bv;
    borrow = 0;
  } else {
    lost = 0;
    borrow = 1;
  }
  size_t bpos = (size_t)bp;
  // b reaches beyond a: a's words are zero there. A zero word with no borrow stays
  // zero (never a word of 10^9).
  while (bpos + k > ap) {
    --cp;
    uint32_t bw = 0;
    if (bpos > 0)
      bw = b->words[--bpos];
    else
      --k;
    // A b word of 5 gives 999999995 and starts a borrow; a zero word under a borrow gives
    // 999999999 and passes it on.
    if (bw == 0 && borrow == 0) {
      c->words[cp] = 0;
    } else {
      c->words[cp] = BASE - bw - borrow;
      borrow = 1;
    }
  }
  while (ap > bpos + k) c->words[--cp] = a->words[--ap];
  while (bpos > 0) {
    uint32_t aw = a->words[--ap], bw = b->words[--bpos];
    // For example 3 minus 5 stores 999999998 and borrows one from the next word.
    if (aw < bw + borrow) {
      c->words[--cp] = BASE + aw - bw - borrow;
      borrow = 1;
    } else {
      c->words[--cp] = aw - bw - borrow;
      borrow = 0;
    }
  }
  while (ap > 0) {
    uint32_t aw = a->words[--ap];
    if (aw < borrow) {
      c->words[--cp] = BASE + aw - borrow;
      borrow = 1;
    } else {
      c->words[--cp] = aw - borrow;
      borrow = 0;
    }
  }
  // Because |a| >= |b|, the borrow is used up by now and word 0 stays zero; the test keeps it from
  // wrapping below zero.
  if (cp > 0 && c->words[cp - 1] >= borrow) c->words[cp - 1] -= borrow;
  return lost;
}

}  // namespace

// Subtraction is addition with b's sign flipped: a positive op adds, a negative one subtracts. The
// result is the digit room used, or 0 when VpIsDefOP settles the case or the exponent overflows.
size_t VpAddSub(VpNumber *c, const VpNumber *a, const VpNumber *b, int op) {
  if (!VpIsDefOP(c, a, b, op > 0 ? 1 : 2)) return 0;
  if (IsZero(a)) {
    if (IsZero(b)) {
      // Only -0 + -0 and -0 - +0 give negative zero; other pairs of zeros give positive zero.
      if (IsNegZero(a) && op * SignOf(b) < 0)
        SetZero(c, -1);
      else
        SetZero(c, 1);
      return 1;
    }
    VpAsgn(c, b, op);
    return (size_t)BASE_FIG * c->length;
  }
  if (IsZero(b)) {
    VpAsgn(c, a, 1);
    return (size_t)BASE_FIG * c->length;
  }
  const int op_sign = op < 0 ? -1 : 1;
  // Zero when the effective signs differ, otherwise 2 or -2. For 5 - (-3) it is 2, so the
  // magnitudes are added.
  const int signsum = SignOf(a) + op_sign * SignOf(b);

  // which magnitude is larger
  int cmp = 0;
  // This comparison relies on normalized operands: a nonzero first word lets the exponent decide,
  // and no trailing zero words lets the longer one win after an equal prefix.
  if (a->exponent != b->exponent) {
    cmp = a->exponent > b->exponent ? 1 : -1;
  } else {
    size_t n = a->length < b->length ? a->length : b->length;
    for (size_t i = 0; i < n && !cmp; ++i)
      if (a->words[i] != b->words[i]) cmp = a->words[i] > b->words[i] ? 1 : -1;
    if (!cmp && a->length != b->length) cmp = a->length > b->length ? 1 : -1;
  }
  if (!cmp) {
    if (signsum == 0) {
      SetZero(c, 1);
      return (size_t)BASE_FIG;
    }
    cmp = 1;
  }
  const VpNumber *l = cmp > 0 ? a : b;
  const VpNumber *s = cmp > 0 ? b : a;
  bool failed = false;
  uint32_t lost;
  if (signsum != 0) {
    lost = VpAddAbs(l, s, c, &failed);
    if (failed) return 0;
    c->sign = signsum > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  } else {
    lost = VpSubAbs(l, s, c, &failed);
    if (failed) return 0;
    // The larger magnitude decides the sign, with op applied if that is b: 3 - 5 gives -2.
    int sg = (l == a) ? SignOf(a) : SignOf(b) * op_sign;
    c->sign = sg > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  }
  // Rounding needs the last kept word and the first dropped one, so it must come after the sign
  // and words are set.
  VpInternalRound(c, 0, c->length > 0 ? c->words[c->length - 1] : 0, lost);
  return (size_t)BASE_FIG * c->length;
}

size_t VpMult(VpNumber *c, const VpNumber *a, const VpNumber *b) {
  if (!VpIsDefOP(c, a, b, 3)) return 0;
  if (IsZero(a) || IsZero(b)) {
    SetZero(c, SignOf(a) * SignOf(b));
    return 1;
  }
  if (IsOne(a)) {
    VpAsgn(c, b, SignOf(a));
    return (size_t)BASE_FIG * c->length;
  }
  if (IsOne(b)) {
    VpAsgn(c, a, SignOf(b));
    return (size_t)BASE_FIG * c->length;
  }
  if (b->length > a->length) std::swap(a, b);
  const size_t n = a->length + b->length - 1;  // index of the last product word
  Temp w;
  VpNumber *t = c;
  // When c cannot hold the full product, it is computed in a temporary first, so no low word is
  // missing when the value is brought down to c's size. Operands of 3 and 2 words need a capacity
  // of 5.
  if (c->capacity - 1 < n) {
    w.reset(VpAlloc(sat_mul(n + 1, BASE_FIG), "#0"));
    t = w.get();
  }
  t->exponent = a->exponent;
  if (!AddExponent(t, b->exponent)) {
    if (t != c) VpAsgn(c, t, 10);
    return 0;
  }
  t->sign = SignOf(a) * SignOf(b) > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  t->length = n + 1;
  MulWords(t->words, a->words, a->length, b->words, b->length);
  if (t != c) {
    // The top product word is zero when nothing carried into it; it is stripped first so it does
    // not take up one of c's words.
    VpNmlz(t);
    VpAsgn(c, t, 1);
  } else {
    VpLimitRound(c, 0);
  }
  return (size_t)BASE_FIG * c->length;
}

// Both lengths must be at least 1, and out must not overlap a or b, since it is written while they
// are still being read.
void MulWordsSchoolbook(uint32_t *out, const uint32_t *a, size_t n, const uint32_t *b, size_t m) {
  // Column sums from the least significant end; 128-bit accumulators hold any column.
  const size_t last = n + m - 1;  // out has n + m words; out[0] takes carries only
  unsigned __int128 carry = 0;
  for (size_t t = last; t >= 1; --t) {
    // pairs i + j == t - 1
    size_t s = t - 1;
    // The bounds keep both indexes inside their arrays. With n and m both 2, the columns for t 3,
    // 2 and 1 sum one, two and one products.
    size_t i0 = s >= m ? s - (m - 1) : 0;
    size_t i1 = s < n ? s : n - 1;
    unsigned __int128 col = carry;
    for (size_t i = i0; i <= i1; ++i) col += (uint64_t)a[i] * b[s - i];
    out[t] = (uint32_t)(col % BASE);
    carry = col / BASE;
  }
  out[0] = (uint32_t)carry;
}

// Leaves a truncated quotient in c and the matching remainder in r. r becomes NaN first so that
// the special-case exits do not leave an old value in it.
size_t VpDivd(VpNumber *c, VpNumber *r, const VpNumber *a, const VpNumber *b) {
  SetNaN(r);
  if (!VpIsDefOP(c, a, b, 4)) return 0;
  if (IsZero(a) && IsZero(b)) {
    SetNaN(c);
    return VpException(EXCEPTION_NaN, "(VpDivd) 0/0 not defined(NaN)", 0);
  }
  if (IsZero(b)) {
    SetInf(c, SignOf(a) * SignOf(b));
    return VpException(EXCEPTION_ZERODIVIDE, "(VpDivd) Divide by zero", 0);
  }
  if (IsZero(a)) {
    SetZero(c, SignOf(a) * SignOf(b));
    SetZero(r, SignOf(a) * SignOf(b));
    return (size_t)BASE_FIG * c->length;
  }
  if (IsOne(b)) {
    VpAsgn(c, a, SignOf(b));
    SetZero(r, SignOf(a));
    return (size_t)BASE_FIG * c->length;
  }
  const size_t wa = a->length, wb = b->length, wc = c->capacity, wr = r->capacity;
  // The remainder starts as a shifted right by one word, so r needs at least wa + 1 words.
  if (wa >= wr) zt_bug("ERROR(VpDivd): space for remainder too small.");

  // The fast path needs the room the long division would touch.
  const size_t shorter = wb < wc ? wb : wc;
  // The braces below confine the long division's locals, because C++ forbids a goto that jumps
  // past their initialization.
  if (shorter >= g_div_threshold && wr >= wc + wb && DivdGmp(c, r, a, b)) goto finish;
  {
  uint32_t *rw = r->words;
  rw[0] = 0;
  memcpy(rw + 1, a->words, wa * sizeof(uint32_t));
  memset(rw + wa + 1, 0, (wr - wa - 1) * sizeof(uint32_t));
  memset(c->words, 0, wc * sizeof(uint32_t));

  // Estimates divide by a leading part of b rounded up where words are left out, so a quotient
  // guess is never too large and the remainder never goes negative. For the words 5, 7, 1, b1_up
  // is 6 and b12_up is 5000000008.
  const uint64_t b1 = b->words[0];
  uint64_t b1_up, b12, b12_up;
  if (wb == 1) {
    b1_up = b1;
    b12 = b12_up = b1 * BASE;
  } else {
    b1_up = b1 + 1;
    b12 = b1 * BASE + b->words[1];
    b12_up = wb > 2 ? b12 + 1 : b12;
  }
  // Stopping before r's last word keeps the read of rw[i + 1] in bounds.
  const size_t end = wc < wr - 1 ? wc : wr - 1;

  // r[at - wb + 1 .. at] -= q * b
  auto subtract = [&](uint64_t q, size_t at) {
    if (at >= wr) zt_bug("ERROR(VpDivd): space for remainder too small.");
    uint64_t borrow = 0;
    size_t t = at + 1;
    for (size_t j = wb; j-- > 0;) {
      --t;
      // borrow carries the product's high part as well as the borrow. With q 2, a b word of
      // 600000000 and rw[t] 100000000, the word becomes 900000000 and borrow 2.
      uint64_t p = q * b->words[j] + borrow;
      uint64_t lo = p % BASE, hi = p / BASE;
      if (rw[t] < lo) {
        rw[t] = (uint32_t)(rw[t] + BASE - lo);
        borrow = hi + 1;
      } else {
        rw[t] = (uint32_t)(rw[t] - lo);
        borrow = hi;
      }
    }
    while (borrow && t > 0) {
      --t;
      uint64_t lo = borrow % BASE, hi = borrow / BASE;
      if (rw[t] < lo) {
        rw[t] = (uint32_t)(rw[t] + BASE - lo);
        borrow = hi + 1;
      } else {
        rw[t] = (uint32_t)(rw[t] - lo);
        borrow = hi;
      }
    }
  };
  // Low guesses are corrected by adding to the same quotient word, which can push it past BASE;
  // the excess moves left.
  auto carry_up = [&](size_t i) {
    while (i > 0 && c->words[i] >= BASE) {
      c->words[i] -= BASE;
      ++c->words[--i];
    }
  };

  size_t i = 1;
  // i advances only once rw[i] is zero, so a position is revisited until its estimates have used
  // it up. Dividing 7 by 2 puts 3 in c[1], then 500000000 in c[2], which is 3.5.
  while (i < end) {
    if (rw[i] == 0) {
      ++i;
      continue;
    }
    uint64_t r12 = (uint64_t)rw[i] * BASE + rw[i + 1];
    // With equal leading words the rounded-up divisor could give 0, so the tails are compared and
    // b is subtracted once if it fits.
    if (r12 == b12) {
      int rel = 0;  // r's tail against b's tail
      for (size_t j = 2; j < wb && !rel; ++j) {
        uint32_t rv = i + j < wr ? rw[i + j] : 0;
        if (rv != b->words[j]) rel = rv < b->words[j] ? -1 : 1;
      }
      if (rel >= 0) {
        subtract(1, i + wb - 1);
        c->words[i] += 1;
        carry_up(i);
        continue;
      }
    }
    if (r12 >= b12_up) {
      uint64_t q = r12 / b12_up;
      c->words[i] += (uint32_t)q;
      subtract(q, i + wb - 1);
      carry_up(i);
    } else {
      // The remainder's lead is too small for this position, so the quotient goes one word to the
      // right. If c has no such word, what is left is the remainder.
      if (i + 1 >= wc) break;
      // At least 1, because r12 is no less than BASE and b1_up no more, so the loop makes
      // progress.
      uint64_t q = r12 / b1_up;
      c->words[i + 1] += (uint32_t)q;
      subtract(q, i + wb);
      carry_up(i + 1);
    }
  }

  }
finish:
  c->length = wc;
  // The quotient's units are offset by the zero word in front and by the one-word shift of the
  // dividend, hence the 2. The remainder has only the shift, hence its 1.
  c->exponent = a->exponent;
  if (!AddExponent(c, 2)) return 0;
  if (!AddExponent(c, -b->exponent)) return 0;
  c->sign = SignOf(a) * SignOf(b) > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  VpNmlz(c);
  r->length = wr;
  r->exponent = a->exponent;
  if (!AddExponent(r, 1)) return 0;
  // The remainder takes the dividend's sign, as truncated division requires.
  r->sign = SignOf(a) > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  VpNmlz(r);
  return (size_t)BASE_FIG * c->length;
}

// Answers 1, 0 or -1, but 999 if either side is NaN, so callers must rule that out before reading
// the result as an order. Zeros compare equal whatever their signs.
int VpComp(const VpNumber *a, const VpNumber *b) {
  if (IsNaN(a) || IsNaN(b)) return 999;
  if (IsInf(a)) {
    if (IsInf(b)) {
      int d = a->sign - b->sign;
      return d > 0 ? 1 : d < 0 ? -1 : 0;
    }
    return IsPosInf(a) ? 1 : -1;
  }
  if (IsInf(b)) return IsNegInf(b) ? 1 : -1;
  if (IsZero(a)) {
    if (IsZero(b)) return 0;
    return b->sign < 0 ? 1 : -1;
  }
  if (IsZero(b)) return SignOf(a);
  if (SignOf(a) != SignOf(b)) return SignOf(a);
  int mag = 0;
  if (a->exponent != b->exponent) {
    mag = a->exponent > b->exponent ? 1 : -1;
  } else {
    size_t n = a->length < b->length ? a->length : b->length;
    for (size_t i = 0; i < n && !mag; ++i)
      if (a->words[i] != b->words[i]) mag = a->words[i] > b->words[i] ? 1 : -1;
    if (!mag && a->length != b->length) mag = a->length > b->length ? 1 : -1;
  }
  // Between negatives the larger magnitude is the smaller number: for -5 and -3, mag is 1 and the
  // answer -1.
  return SignOf(a) > 0 ? mag : -mag;
}

}  // namespace arbnum
