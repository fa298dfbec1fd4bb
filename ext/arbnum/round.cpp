// Rounding: at a digit position, to significant digits, to the precision limit, by the
// first dropped word, and the unit increment.
#include <cstring>

#include "engine.h"

namespace arbnum {

namespace {

constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};

int digits_of(uint32_t w) {
  int n = 0;
  while (w) {
    ++n;
    w /= 10;
  }
  return n;
}

}  // namespace

int VpMidRound(VpNumber *y, int mode, int64_t pos) {
  int64_t d_kept;
  int64_t extra = 0;
  if (__builtin_mul_overflow(y->exponent, (int64_t)BASE_FIG, &d_kept) ||
      __builtin_add_overflow(d_kept, pos, &d_kept)) {
    if (pos > 0) return 0;  // far right of every digit: nothing dropped
    d_kept = -1;            // far left of every digit
    if (mode == ROUND_CEILING || mode == ROUND_FLOOR || mode == ROUND_UP) {
      // such a scale cannot be represented either
      SetInf(y, SignOf(y));
      return VpException(EXCEPTION_INFINITY, "Exponent overflow", 0);
    }
  }
  // Left of every digit: the modes that round a non-zero value away from zero give a unit
  // at the position, scaled in below; the others give zero.
  if (d_kept < 0) {
    if (mode != ROUND_CEILING && mode != ROUND_FLOOR && mode != ROUND_UP) {
      SetZero(y, SignOf(y));
      return 0;
    }
    extra = -d_kept;
    d_kept = 0;
  }
  const size_t w = (size_t)(d_kept / BASE_FIG);
  if (w >= y->length) return 0;
  const uint32_t v = y->words[w];
  const int o = (int)(d_kept % BASE_FIG);
  const uint64_t scale = kPow10[8 - o];
  bool nonzero_from = v % (10 * scale) != 0;
  bool nonzero_after = v % scale != 0;
  for (size_t i = w + 1; i < y->length; ++i) {
    if (y->words[i]) {
      nonzero_from = nonzero_after = true;
      break;
    }
  }
  for (size_t i = w + 1; i < y->length; ++i) y->words[i] = 0;
  const uint64_t d = (v / scale) % 10;
  uint64_t div = v / scale / 10;
  bool up = false;
  switch (mode) {
    case ROUND_UP:
      up = nonzero_from;
      break;
    case ROUND_HALF_UP:
      up = d >= 5;
      break;
    case ROUND_HALF_DOWN:
      up = d > 5 || (d == 5 && nonzero_after);
      break;
    case ROUND_CEILING:
      up = nonzero_from && y->sign > 0;
      break;
    case ROUND_FLOOR:
      up = nonzero_from && y->sign < 0;
      break;
    case ROUND_HALF_EVEN:
      if (d > 5 || (d == 5 && nonzero_after)) {
        up = true;
      } else if (d == 5) {
        if (o > 0)
          up = (div % 10) & 1;
        else if (w > 0)
          up = y->words[w - 1] & 1;
      }
      break;
    default:  // ROUND_DOWN and anything else
      break;
  }
  if (up) ++div;
  const uint64_t nw = div * 10 * scale;
  if (nw < BASE) {
    y->words[w] = (uint32_t)nw;
    VpNmlz(y);
  } else if (w > 0) {
    y->words[w] = 0;
    VpRdup(y, w);
  } else {
    int16_t s = y->sign;
    if (!AddExponent(y, 1)) return 0;
    y->length = 1;
    y->words[0] = 1;
    y->sign = s;
  }
  if (extra > 0 && IsDef(y) && !IsZero(y)) {
    if (!AddExponent(y, extra / BASE_FIG)) return 0;
    for (int64_t i = 0; i < extra % BASE_FIG; ++i) {
      y->words[0] *= 10;
      if (y->words[0] >= BASE) {
        y->words[0] /= BASE;
        if (!AddExponent(y, 1)) return 0;
      }
    }
  }
  return 1;
}

int VpLeftRound(VpNumber *y, int mode, int64_t digits) {
  if (y->words[0] == 0) return 0;
  int k = digits_of(y->words[0]);
  int64_t ex9;
  if (__builtin_mul_overflow(y->exponent, (int64_t)BASE_FIG, &ex9)) return 0;
  int64_t pos;
  if (__builtin_sub_overflow(digits, ex9, &pos) || __builtin_add_overflow(pos, (int64_t)(9 - k), &pos))
    return 0;
  return VpMidRound(y, mode, pos);
}

int VpActiveRound(VpNumber *y, const VpNumber *x, int mode, int64_t pos) {
  if (!VpAsgn(y, x, 10)) return 0;  // NaN and infinities
  if (IsZero(y)) return 0;
  return VpMidRound(y, mode, pos);
}

int VpLimitRound(VpNumber *c, size_t index) {
  if (!VpNmlz(c)) return -1;
  size_t limit = VpGetPrecLimit();
  if (!limit) return 0;
  if (!index) index = c->length - 1;
  size_t need = limit / BASE_FIG + (limit % BASE_FIG ? 1 : 0);
  if (need > index + 1) return 0;
  return VpLeftRound(c, VpGetRoundMode(), (int64_t)limit);
}

void VpInternalRound(VpNumber *c, size_t kept, uint32_t prev, uint32_t v) {
  // The word to round is the caller's last kept one; normalising may move it.
  size_t lead = 0;
  while (lead < c->length && c->words[lead] == 0) ++lead;
  const size_t target = (kept ? kept : c->length) - 1;
  if (VpLimitRound(c, kept) != 0) return;
  if (!v) return;
  const uint32_t d = v / BASE1;
  bool up = false;
  switch (VpGetRoundMode()) {
    case ROUND_UP:
      up = d != 0;
      break;
    case ROUND_HALF_UP:
      up = d >= 5;
      break;
    case ROUND_HALF_DOWN:
      up = d >= 6;
      break;
    case ROUND_CEILING:
      up = d != 0 && c->sign > 0;
      break;
    case ROUND_FLOOR:
      up = d != 0 && c->sign < 0;
      break;
    case ROUND_HALF_EVEN:
      up = d > 5 || (d == 5 && (prev & 1));
      break;
    default:
      break;
  }
  if (!up) return;
  if (target < lead) return;  // cannot happen for a non-zero result
  size_t at = target - lead;
  if (at >= c->length) {
    // trailing zero words were cut by the normalisation: put them back
    if (at >= c->capacity) return;
    memset(c->words + c->length, 0, (at + 1 - c->length) * sizeof(uint32_t));
    c->length = at + 1;
  }
  VpRdup(c, at + 1);
  VpNmlz(c);
}

int VpRdup(VpNumber *m, size_t upto) {
  if (!upto) upto = m->length;
  uint32_t carry = 1;
  while (carry && upto > 0) {
    --upto;
    m->words[upto] += carry;
    if (m->words[upto] >= BASE) {
      m->words[upto] -= BASE;
      carry = 1;
    } else {
      carry = 0;
    }
  }
  if (carry) {
    if (!AddExponent(m, 1)) return 0;
    m->length = 1;
    m->words[0] = 1;
  } else {
    VpNmlz(m);
  }
  return 1;
}

}  // namespace arbnum
