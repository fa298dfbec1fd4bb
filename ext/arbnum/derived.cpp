// Square root, integer power and fractional part, built on the four operations.
#include <cmath>
#include <cstring>

#include "engine.h"

namespace arbnum {

// Newton's iteration y + (x / y - y) / 2, started from the square root of a double. y must be a
// separate record, as x is read again after y is written.
int VpSqrt(VpNumber *y, VpNumber *x) {
  // Zeros, infinities and NaN all have a first word of 0. Either zero and positive infinity are
  // their own roots; NaN and negative infinity are errors.
  if (x->words[0] == 0) {
    if (IsZero(x) || IsPosInf(x)) {
      VpAsgn(y, x, 1);
      return 1;
    }
    SetNaN(y);
    return VpException(ARBN_EXCEPTION_OP, "(VpSqrt) SQRT(NaN or negative value)", 0);
  }
  if (x->sign < 0) {
    SetNaN(y);
    return VpException(ARBN_EXCEPTION_OP, "(VpSqrt) SQRT(negative value)", 0);
  }
  if (IsOne(x)) {
    SetOne(y);
    return 1;
  }
  const size_t P = y->capacity;
  const size_t N = P > x->capacity ? P : x->capacity;
  Temp f(VpAlloc(sat_add(sat_mul(P, 11), 27), "#1"));
  const size_t f_room = f->capacity;
  Temp r(VpAlloc(sat_mul(sat_mul(2, N), 11), "#1"));

  // The exponent, in words, at which a correction is too small to matter. With x->exponent = 1 and
  // P = 4 it is -2.
  int64_t prec = x->exponent - (int64_t)P;
  prec += x->exponent > 0 ? 1 : -1;

  double d;
  int64_t e;
  VpVtoD(&d, &e, x);
  e /= BASE_FIG;
  int64_t h = e / 2;
  // Halving needs an even exponent, so an odd one moves a word into d: for e = 3, d is divided by
  // 10^9 and h becomes 2.
  if (e - h * 2 != 0) {
    d /= (double)BASE;
    h = (e + 1) / 2;
  }
  VpDtoV(y, std::sqrt(d));
  y->exponent += h;

  // Restores y's capacity however the iteration ends.
  struct CapacityBack {
    VpNumber *y;
    size_t cap;
    ~CapacityBack() { y->capacity = cap; }
  } back{y, P};

  y->capacity = P < 2 ? P : 2;
  f->capacity = y->capacity + 1;
  const size_t rounds = 9 * P > 100 ? 9 * P : 100;
  for (size_t n = 0; n < rounds; ++n) {
    // The working size doubles before each pass, as Newton's method roughly doubles the correct
    // digits. It stops growing at P.
    y->capacity *= 2;
    if (y->capacity > P) y->capacity = P;
    // The quotient's first words lie above y's first word and stay empty: give f as
    // many more words as that, so x / y carries all of y's words.
    int64_t empty = x->exponent - 2 * y->exponent + 2;
    if (empty < 1) empty = 1;
    f->capacity = y->capacity + (size_t)empty;
    if (f->capacity > f_room) f->capacity = f_room;
    VpDivd(f.get(), r.get(), x, y);
    VpAddSub(r.get(), f.get(), y, -1);
    VpMult(f.get(), VpPt5(), r.get());
    if (IsZero(f.get())) break;
    VpAddSub(r.get(), y, f.get(), 1);
    VpAsgn(y, r.get(), 1);
    if (f->exponent <= prec) break;
  }
  y->capacity = P;
  if (y->length > P) y->length = P;
  if (IsDef(y) && !IsZero(y)) y->sign = ARBN_FINITE_POS;
  return 1;
}

// Multiplies x into y by repeated squaring, then takes the reciprocal for a negative n. The
// capacity of y bounds the digits kept.
int VpPower(VpNumber *y, const VpNumber *x, int64_t n) {
  if (IsZero(x)) {
    int s = (IsNegZero(x) && (n & 1)) ? -1 : 1;
    if (n == 0)
      SetOne(y);
    else if (n < 0)
      SetInf(y, s);
    else
      SetZero(y, s);
    return 1;
  }
  if (IsNaN(x)) {
    SetNaN(y);
    return 1;
  }
  if (IsInf(x)) {
    int s = ((n & 1) == 0 || IsPosInf(x)) ? 1 : -1;
    if (n == 0)
      SetOne(y);
    else if (n > 0)
      SetInf(y, s);
    else
      SetZero(y, s);
    return 1;
  }
  if (IsOne(x)) {
    SetOne(y, (x->sign < 0 && (n & 1)) ? -1 : 1);
    return 1;
  }
  if (n == 0) {
    SetOne(y);
    return 1;
  }
  bool negative = n < 0;
  // Negating as unsigned also handles the most negative n, whose magnitude does not fit int64_t.
  uint64_t m = negative ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;

  Temp w1(VpAlloc(sat_mul(y->capacity + 2, BASE_FIG), "#0"));
  Temp w2(VpAlloc(sat_mul(2 * w1->capacity + 1, BASE_FIG), "#0"));
  VpAsgn(y, x, 1);
  --m;
  // y already holds one factor. For n = 7, m starts at 6: x^4 makes y = x^5, then x^2 makes it
  // x^7.
  while (m > 0) {
    VpAsgn(w1.get(), x, 1);
    uint64_t s = 1;
    while (2 * s <= m) {
      VpMult(w2.get(), w1.get(), w1.get());
      VpAsgn(w1.get(), w2.get(), 1);
      s *= 2;
    }
    m -= s;
    VpMult(w2.get(), y, w1.get());
    VpAsgn(y, w2.get(), 1);
  }
  if (negative) {
    VpDivd(w1.get(), w2.get(), VpOne(), y);
    VpAsgn(y, w1.get(), 1);
  }
  return 1;
}

// The first x->exponent words are the integer part, so the fraction is whatever follows them. A
// whole number gives a zero with the sign of x.
void VpFrac(VpNumber *y, const VpNumber *x) {
  if (x->words[0] == 0) {
    VpAsgn(y, x, 1);
    return;
  }
  if (x->exponent > 0 && (size_t)x->exponent >= x->length) {
    SetZero(y, SignOf(x));
    return;
  }
  if (x->exponent <= 0) {
    VpAsgn(y, x, 1);
    return;
  }
  size_t from = (size_t)x->exponent;
  size_t n = x->length - from;
  if (n > y->capacity) n = y->capacity;
  memcpy(y->words, x->words + from, n * sizeof(uint32_t));
  y->length = n;
  y->exponent = 0;
  y->sign = x->sign > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  // The copied run may begin with zero words: 5, 0, 7 with exponent 1 leaves 0, 7. A first word of
  // 0 is kept for zeros and specials.
  VpNmlz(y);
}

}  // namespace arbnum
