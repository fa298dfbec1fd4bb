// Big integers: 32-bit digits in the public layout, arithmetic through GMP.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "numeric/numeric.h"

namespace zt {

namespace {

constexpr uint64_t kEmbedFlag = ZT_BIGNUM_EMBED_FLAG;
// Set means non-negative. The digits hold only the magnitude, least significant digit first.
constexpr uint64_t kSignFlag = ZT_BIGNUM_SIGN_FLAG;

// A bignum slot with room for len digits (zeroed), in place when they fit.
zt_value big_alloc(size_t len, bool nonneg) {
  // The sign is fixed here from nonneg, and the digits are left for the caller to fill in.
  uint64_t flags = T_BIGNUM | (nonneg ? kSignFlag : 0);
  if (len <= ZT_BIGNUM_EMBED_MAX) {
    flags |= kEmbedFlag | ((uint64_t)len << ZT_BIGNUM_EMBED_LEN_SHIFT);
    return new_object(zt_cBignum, flags);
  }
  zt_value big = new_object(zt_cBignum, flags);
  auto *o = (zt_bignum_object *)(uintptr_t)big;
  // an even count of digits: the buffer reads as whole 64-bit limbs, the digit above an odd len is 0
  o->as.heap.digits = (uint32_t *)zolt_xcalloc((len + 1) & ~(size_t)1, sizeof(uint32_t));
  // The length is stored only after the buffer exists, so the slot never claims digits it does not
  // have.
  o->as.heap.len = (int64_t)len;
  return big;
}

// Changes the recorded length only: nothing is reallocated and a heap bignum stays on the heap,
// however short it gets. The new length must therefore fit the existing storage, which holds for
// zt_big_norm because it only shrinks.
void set_big_len(zt_value big, size_t len) {
  auto *o = (zt_bignum_object *)(uintptr_t)big;
  if (o->basic.flags & kEmbedFlag) {
    o->basic.flags = (o->basic.flags & ~ZT_BIGNUM_EMBED_LEN_MASK) |
                     ((uint64_t)len << ZT_BIGNUM_EMBED_LEN_SHIFT);
  } else {
    o->as.heap.len = (int64_t)len;
  }
}

}  // namespace

// The embed flag, not the size of the number, decides where the length lives: in the flag bits or
// in the heap header.
size_t big_len(zt_value big) {
  auto *o = (const zt_bignum_object *)(uintptr_t)big;
  if (o->basic.flags & kEmbedFlag)
    return (size_t)((o->basic.flags & ZT_BIGNUM_EMBED_LEN_MASK) >> ZT_BIGNUM_EMBED_LEN_SHIFT);
  return (size_t)o->as.heap.len;
}

// For an embedded bignum the pointer leads into the object itself, so it must not be freed or kept
// longer than the object.
uint32_t *big_digits(zt_value big) {
  auto *o = (zt_bignum_object *)(uintptr_t)big;
  if (o->basic.flags & kEmbedFlag) return o->as.ary;
  return o->as.heap.digits;
}

// Releases the digit buffer but not the slot. Embedded digits need no release, and clearing the
// pointer makes a second call harmless.
void bignum_free(zt_value big) {
  auto *o = (zt_bignum_object *)(uintptr_t)big;
  if (!(o->basic.flags & kEmbedFlag) && o->as.heap.digits) {
    zolt_xfree(o->as.heap.digits);
    o->as.heap.digits = nullptr;
  }
}

Mpz::Mpz(zt_value v) {
  // to_mpz writes into an existing GMP number, so the init has to come first.
  mpz_init(z);
  to_mpz(v, z);
}

// Copies the digits straight into GMP's limbs, which relies on little-endian order: two 32-bit
// digits, low one first, read as one 64-bit limb. out must already be initialised.
void to_mpz(zt_value v, mpz_t out) {
  if (ZT_FIXNUM_P(v)) {
    mpz_set_si(out, (long)ZT_FIX2LONG(v));
    return;
  }
  static_assert(sizeof(mp_limb_t) == 8 && GMP_NAIL_BITS == 0, "digits pair into 64-bit limbs");
  size_t len = big_len(v);
  uint32_t *d = big_digits(v);
  // This writes to v itself even though v is only a source. Three digits are read as two limbs, so
  // a stale fourth digit would become part of the number.
  if (len & 1) d[len] = 0;  // the pad digit (inside the even-sized buffer)
  size_t n = (len + 1) / 2;
  mp_limb_t *p = mpz_limbs_write(out, (mp_size_t)n);
  memcpy(p, d, n * sizeof(mp_limb_t));
  while (n > 0 && p[n - 1] == 0) n--;
  // GMP keeps the sign in the limb count, so a negative value is finished with -n. High zero limbs
  // were dropped first to give GMP the true size.
  mpz_limbs_finish(out, big_nonneg(v) ? (mp_size_t)n : -(mp_size_t)n);
}

// The one way back from GMP, and what keeps integers normalised: a value that fits a fixnum comes
// back as one. int_eq and int_sign depend on this.
zt_value from_mpz(mpz_srcptr z) {
  if (mpz_fits_slong_p(z)) {
    long n = mpz_get_si(z);
    if (ZT_FIXABLE(n)) return ZT_INT2FIX(n);
  }
  size_t n = mpz_size(z);
  const mp_limb_t *p = mpz_limbs_read(z);
  // Zero has already left as a fixnum, so n is at least 1 and p[n - 1] exists. 2^64 has two limbs
  // and an empty top half, so len is 2 * 2 - 1 = 3.
  size_t len = 2 * n - ((p[n - 1] >> 32) == 0 ? 1 : 0);
  zt_value big = big_alloc(len, mpz_sgn(z) >= 0);
  memcpy(big_digits(big), p, len * sizeof(uint32_t));
  return big;
}

int int_sign(zt_value v) {
  if (ZT_FIXNUM_P(v)) {
    int64_t n = ZT_FIX2LONG(v);
    return n < 0 ? -1 : n > 0;
  }
  return big_nonneg(v) ? 1 : -1;  // normalised: never zero
}

zt_value int_from_double(double d) {
  if (std::isnan(d)) raise_str(zt_eFloatDomainError, "NaN");
  if (std::isinf(d)) raise_str(zt_eFloatDomainError, d < 0 ? "-Infinity" : "Infinity");
  d = std::trunc(d);
  // The bound lies just under 2^62, about 4.61e18, so the cast to int64_t is defined. Larger
  // values go through GMP, where d converts exactly because its fraction is already cut off.
  if (d > -4.6e18 && d < 4.6e18) {
    auto n = (int64_t)d;
    if (ZT_FIXABLE(n)) return ZT_INT2FIX(n);
  }
  Mpz z;
  mpz_set_d(z, d);
  return from_mpz(z);
}

// Divides two integers into the nearest double, ties to even, using integer arithmetic until the
// final ldexp so that rounding happens once. d must be positive, since the sign is taken from n_in
// alone.
double ratio_to_double(mpz_srcptr n_in, mpz_srcptr d) {
  int sign = mpz_sgn(n_in);
  if (sign == 0) return 0.0;
  Mpz n, q, r;
  mpz_abs(n, n_in);
  // Difference in bit lengths, which places the quotient's leading bit to within one position. For
  // 1/3 it is 1 - 2 = -1, so s is 58 and q is 2^58 / 3 rounded down, a 57-bit number.
  long e = (long)mpz_sizeinbase(n, 2) - (long)mpz_sizeinbase(d, 2);
  // Scale so the quotient has at least 56 significant bits.
  long s = 57 - e;
  if (s >= 0) {
    mpz_mul_2exp(n, n, (unsigned long)s);
    mpz_tdiv_qr(q, r, n, d);
  } else {
    // The dropped bits stay visible as a non-zero remainder.
    Mpz dd;
    mpz_mul_2exp(dd, d, (unsigned long)-s);
    mpz_tdiv_qr(q, r, n, dd);
  }
  long qb = (long)mpz_sizeinbase(q, 2);
  // For 1/3 this is 57 - 1 - 58 = -2, matching 1/3 = 1.33 * 2^-2.
  long lead = qb - 1 - s;  // binary exponent of the leading bit
  if (lead > 1023) return sign < 0 ? -HUGE_VAL : HUGE_VAL;
  long p = 53;
  // Below 2^-1022 doubles lose one bit of precision per step: lead -1023 leaves 52 bits and lead
  // -1074 leaves one. At p = 0 no bit is kept, but rounding can still give the smallest subnormal;
  // below that the result is a signed zero.
  if (lead < -1022) p = 53 - (-1022 - lead);
  if (p < 0) return sign < 0 ? -0.0 : 0.0;
  long drop = qb - p;
  // A remainder means the true value lies slightly above q, so what looks like a tie in the
  // dropped bits is really more than half.
  bool sticky = mpz_sgn(r) != 0;
  Mpz keep;
  bool up = false;
  if (drop > 0) {
    mpz_tdiv_q_2exp(keep, q, (unsigned long)drop);
    // Compare the dropped bits against one half.
    Mpz low;
    mpz_tdiv_r_2exp(low, q, (unsigned long)drop);
    Mpz half;
    mpz_setbit(half, (unsigned long)(drop - 1));
    int c = mpz_cmp(low, half);
    // Exactly half with no remainder goes to the even neighbour: up if keep is odd, otherwise
    // down.
    if (c > 0 || (c == 0 && (sticky || mpz_odd_p(keep)))) up = true;
  } else {
    mpz_mul_2exp(keep, q, (unsigned long)-drop);
  }
  if (up) mpz_add_ui(keep, keep, 1);
  double m = (double)mpz_get_ui(keep);  // at most 2^53: exact
  // Undoes both shifts: drop bits were cut from q, and q was scaled by 2^s. For 1/3 the exponent
  // is 4 - 58 = -54. Rounding up at the top of the range may still overflow to infinity here.
  double v = std::ldexp(m, (int)(drop - s));
  return sign < 0 ? -v : v;
}

double mpz_to_double(mpz_srcptr z) {
  // Up to 53 bits convert exactly. Beyond that mpz_get_d would truncate, so longer values go
  // through ratio_to_double with denominator 1 to be rounded to nearest.
  if (mpz_sizeinbase(z, 2) <= 53) return mpz_get_d(z);
  Mpz one;
  mpz_set_ui(one, 1);
  return ratio_to_double(z, one);
}

double int_to_double(zt_value v) {
  if (ZT_FIXNUM_P(v)) return (double)ZT_FIX2LONG(v);
  Mpz z(v);
  return mpz_to_double(z);
}

std::string int_to_string(zt_value v, int base) {
  if (base < 2 || base > 36) raise_fmt(zt_eArgError, "invalid radix %d", base);
  if (ZT_FIXNUM_P(v)) {
    int64_t n = ZT_FIX2LONG(v);
    if (base == 10) return std::to_string(n);
    char buf[72];
    char *e = buf + sizeof buf, *p = e;
    // Negated as unsigned, so the most negative value cannot overflow. The do loop then still
    // produces one digit for zero.
    uint64_t u = n < 0 ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
    do {
      *--p = "0123456789abcdefghijklmnopqrstuvwxyz"[u % (unsigned)base];
      u /= (unsigned)base;
    } while (u);
    if (n < 0) *--p = '-';
    return std::string(p, e);
  }
  Mpz z(v);
  // mpz_sizeinbase counts neither the sign nor the closing NUL, hence + 2. It may also be one too
  // large for bases that are not powers of two, so the string is cut to its real length
  // afterwards.
  std::string s(mpz_sizeinbase(z, base) + 2, '\0');
  mpz_get_str(s.data(), base, z);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// ------------------------------------------------------------ arithmetic

zt_value int_add(zt_value a, zt_value b) {
  // Fixnums are at most 2^62 in magnitude, so the sum fits in int64_t. It may no longer be a
  // fixnum, which zt_long2num_inline takes care of.
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) return zt_long2num_inline(ZT_FIX2LONG(a) + ZT_FIX2LONG(b));
  Mpz x(a), y(b);
  mpz_add(x, x, y);
  return from_mpz(x);
}

zt_value int_sub(zt_value a, zt_value b) {
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) return zt_long2num_inline(ZT_FIX2LONG(a) - ZT_FIX2LONG(b));
  Mpz x(a), y(b);
  mpz_sub(x, x, y);
  return from_mpz(x);
}

zt_value int_mul(zt_value a, zt_value b) {
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    int64_t r;
    // A product can exceed 64 bits even for two fixnums; on overflow r is discarded and GMP
    // computes it afresh.
    if (!__builtin_mul_overflow(ZT_FIX2LONG(a), ZT_FIX2LONG(b), &r)) return zt_long2num_inline(r);
  }
  Mpz x(a), y(b);
  mpz_mul(x, x, y);
  return from_mpz(x);
}

// Rounds toward negative infinity, as int_mod does, so that a == b * (a / b) + a % b holds for
// every sign combination.
zt_value int_div(zt_value a, zt_value b) {
  if (b == ZT_INT2FIX(0)) zt_num_zerodiv();
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    int64_t x = ZT_FIX2LONG(a), y = ZT_FIX2LONG(b);
    int64_t q = x / y, r = x % y;
    // C++ truncates toward zero. For -7 / 2 it gives q = -3 and r = -1; the signs of r and the
    // divisor differ, so q becomes -4.
    if (r != 0 && ((r < 0) != (y < 0))) --q;
    return zt_long2num_inline(q);
  }
  Mpz x(a), y(b);
  mpz_fdiv_q(x, x, y);
  return from_mpz(x);
}

zt_value int_mod(zt_value a, zt_value b) {
  if (b == ZT_INT2FIX(0)) zt_num_zerodiv();
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    int64_t x = ZT_FIX2LONG(a), y = ZT_FIX2LONG(b);
    int64_t r = x % y;
    // Gives the remainder the sign of the divisor: -7 % 2 has r = -1 and becomes 1, while 7 % -2
    // has r = 1 and becomes -1. The result is smaller in magnitude than y, so it is a fixnum.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return ZT_INT2FIX(r);
  }
  Mpz x(a), y(b);
  mpz_fdiv_r(x, x, y);
  return from_mpz(x);
}

zt_value int_neg(zt_value a) {
  // Negating the lowest fixnum, -2^62, gives 2^62, which needs a bignum; hence no direct
  // ZT_INT2FIX.
  if (ZT_FIXNUM_P(a)) return zt_long2num_inline(-ZT_FIX2LONG(a));
  Mpz x(a);
  mpz_neg(x, x);
  return from_mpz(x);
}

// b must not be negative: below it is cast to unsigned. zt_big_pow checks this before calling.
zt_value int_pow(zt_value a, zt_value b) {
  // Only 0, 1 and -1 survive a huge exponent exactly; anything else would not fit in memory.
  auto too_big = [&]() {
    zt_warning("in a**b, b may be too big");
    return zt_float_new(std::pow(int_to_double(a), int_to_double(b)));
  };
  if (!ZT_FIXNUM_P(b)) {
    if (a == ZT_INT2FIX(0) || a == ZT_INT2FIX(1)) return a;
    // Parity decides the sign of a power of -1, and the lowest digit alone holds it.
    if (a == ZT_INT2FIX(-1)) return (big_digits(b)[0] & 1) ? a : ZT_INT2FIX(1);
    return too_big();
  }
  unsigned long e = (unsigned long)ZT_FIX2LONG(b);
  Mpz x(a);
  // Exponents 0 and 1, and bases 0, 1 and -1, skip the size check because their results cannot
  // grow.
  if (e > 1 && mpz_cmpabs_ui(x, 1) > 0) {
    double bits = (double)mpz_sizeinbase(x, 2) * (double)e;
    // The limit is 2^30 bits. The estimate is bit length times exponent and runs high: 2 counts as
    // two bits, so 2 ** (2^29 + 1) already takes the float path.
    if (bits > 32.0 * 1024 * 1024 * 32) return too_big();
  }
  mpz_pow_ui(x, x, e);
  return from_mpz(x);
}

int int_cmp(zt_value a, zt_value b) {
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    int64_t x = ZT_FIX2LONG(a), y = ZT_FIX2LONG(b);
    return x < y ? -1 : x > y;
  }
  Mpz x(a), y(b);
  int c = mpz_cmp(x, y);
  return c < 0 ? -1 : c > 0;
}

bool int_eq(zt_value a, zt_value b) {
  // A number that fits a fixnum is never held as a bignum, so mixed kinds cannot be equal and
  // comparing the words is enough.
  if (ZT_FIXNUM_P(a) || ZT_FIXNUM_P(b)) return a == b;  // normalised values
  return int_cmp(a, b) == 0;
}

zt_value int_gcd(zt_value a, zt_value b) {
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    uint64_t x = (uint64_t)std::llabs(ZT_FIX2LONG(a)), y = (uint64_t)std::llabs(ZT_FIX2LONG(b));
    // Euclid's algorithm on magnitudes. For 12 and 18 the first round merely swaps them, then (18,
    // 12), (12, 6) and (6, 0) give 6. gcd(x, 0) is x, and two zeros give 0.
    while (y) {
      uint64_t t = x % y;
      x = y;
      y = t;
    }
    return zt_ulong2num_inline(x);
  }
  Mpz x(a), y(b);
  mpz_gcd(x, x, y);
  return from_mpz(x);
}

// Returns -1, 0 or 1, and 2 when d is NaN and no order exists, so callers must test for 2 before
// using the sign.
int int_cmp_double(zt_value a, double d) {
  if (std::isnan(d)) return 2;
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  if (ZT_FIXNUM_P(a)) {
    int64_t n = ZT_FIX2LONG(a);
    // Exact when n fits the mantissa.
    if (n > -(1LL << 53) && n < (1LL << 53)) {
      double x = (double)n;
      return x < d ? -1 : x > d;
    }
  }
  Mpz x(a);
  mpq_t q, qx;
  mpq_init(q);
  mpq_init(qx);
  // Both sides become exact rationals. As a double, 2^53 + 1 would round to 2^53 and wrongly
  // compare equal to it; here it compares greater.
  mpq_set_d(q, d);
  mpq_set_z(qx, x);
  int c = mpq_cmp(qx, q);
  mpq_clear(q);
  mpq_clear(qx);
  return c < 0 ? -1 : c > 0;
}

}  // namespace zt

// ---------------------------------------------------------------- C API
using namespace zt;

namespace {

[[noreturn]] void big_too_big(const char *type) {
  raise_fmt(zt_eRangeError, "bignum too big to convert into `%s'", type);
}

[[noreturn]] void float_out_of_range(double d) {
  char buf[40];
  if (std::isnan(d))
    snprintf(buf, sizeof buf, "NaN");
  else if (std::isinf(d))
    snprintf(buf, sizeof buf, "%s", d < 0 ? "-Infinity" : "Infinity");
  else
    snprintf(buf, sizeof buf, "%-.10g", d);
  raise_fmt(zt_eRangeError, "float %s out of range of integer", buf);
}

// Integer (or convertible) to a signed 64-bit word.
int64_t to_int64(zt_value v, const char *type) {
  for (;;) {
    if (ZT_FIXNUM_P(v)) return ZT_FIX2LONG(v);
    if (v == ZT_VALUE_NIL) raise_str(zt_eTypeError, "no implicit conversion from nil to integer");
    if (float_p(v)) {
      double d = zt_float_value(v);
      // Both bounds are powers of two and exact as doubles: 2^63 is excluded and -2^63 included.
      // NaN fails both tests and so reaches the error too.
      if (d < 9223372036854775808.0 && d >= -9223372036854775808.0) return (int64_t)d;
      float_out_of_range(d);
    }
    if (bignum_p(v)) {
      Mpz z(v);
      if (!mpz_fits_slong_p(z)) big_too_big(type);
      return mpz_get_si(z);
    }
    v = zt_to_int(v);
  }
}

uint64_t to_uint64(zt_value v, const char *type) {
  for (;;) {
    if (ZT_FIXNUM_P(v)) return (uint64_t)ZT_FIX2LONG(v);
    if (v == ZT_VALUE_NIL) raise_str(zt_eTypeError, "no implicit conversion from nil to integer");
    if (float_p(v)) {
      double d = zt_float_value(v);
      if (d < 18446744073709551616.0 && d > -9223372036854775809.0) {
        // Casting a negative double directly to unsigned is undefined, so it goes through int64_t
        // and wraps: -1.0 becomes 2^64 - 1.
        if (d < 0) return (uint64_t)(int64_t)d;
        return (uint64_t)d;
      }
      float_out_of_range(d);
    }
    if (bignum_p(v)) {
      Mpz z(v);
      // Negative values wrap, as long as their magnitude fits.
      if (mpz_sizeinbase(z, 2) > 64) big_too_big(type);
      Mpz a;
      mpz_abs(a, z);
      uint64_t u = 0;
      // The export carries only the magnitude, so the sign is applied below. u has room for it
      // because the bit length was checked first.
      mpz_export(&u, nullptr, -1, sizeof u, 0, 0, a);
      if (mpz_sgn(z) < 0) {
        // A negative value may reach down to -2^63, the lowest signed word, while positive ones
        // may use all 64 bits.
        if (u > (1ULL << 63)) raise_fmt(zt_eRangeError, "bignum out of range of %s", type);
        u = (uint64_t)0 - u;
      }
      return u;
    }
    v = zt_to_int(v);
  }
}

void check_range(int64_t n, int64_t lo, int64_t hi, const char *type) {
  if (n > hi) raise_fmt(zt_eRangeError, "integer %lld too big to convert to `%s'", (long long)n, type);
  if (n < lo) raise_fmt(zt_eRangeError, "integer %lld too small to convert to `%s'", (long long)n, type);
}

}  // namespace

extern "C" {

ZT_API void zt_out_of_int(int64_t num) {
  raise_fmt(zt_eRangeError, "integer %lld too %s to convert to `int'", (long long)num,
            num < 0 ? "small" : "big");
}

ZT_API int64_t zt_num2long(zt_value v) { return to_int64(v, "long"); }
ZT_API uint64_t zt_num2ulong(zt_value v) { return to_uint64(v, "unsigned long"); }
ZT_API int64_t zt_num2ll(zt_value v) { return to_int64(v, "long long"); }
ZT_API uint64_t zt_num2ull(zt_value v) { return to_uint64(v, "unsigned long long"); }

// Returns a long, but the value is guaranteed to fit 32 bits. A bignum too wide for 64 bits fails
// earlier, in to_int64, with a message that names long.
ZT_API long zt_num2int(zt_value v) {
  int64_t n = to_int64(v, "long");
  if (n != (int32_t)n) zt_out_of_int(n);
  return (long)n;
}

// Despite the fix in their names, these two accept whatever zt_num2int and zt_num2uint accept,
// with the same range checks.
ZT_API long zt_fix2int(zt_value v) { return zt_num2int(v); }
ZT_API unsigned long zt_fix2uint(zt_value v) { return zt_num2uint(v); }

ZT_API unsigned long zt_num2uint(zt_value v) {
  uint64_t u = to_uint64(v, "unsigned long");
  // The sign must come from v, since u has already wrapped. For -1, u is 2^64 - 1; read as signed
  // it is -1, not below INT32_MIN, so it is accepted and returned wrapped.
  bool negative = (int_p(v) && int_sign(v) < 0) || (float_p(v) && zt_float_value(v) < 0);
  if (negative) {
    if ((int64_t)u < INT32_MIN)
      raise_fmt(zt_eRangeError, "integer %lld too small to convert to `unsigned int'",
                (long long)(int64_t)u);
  } else if (u > UINT32_MAX) {
    raise_fmt(zt_eRangeError, "integer %llu too big to convert to `unsigned int'",
              (unsigned long long)u);
  }
  return (unsigned long)u;
}

ZT_API short zt_num2short(zt_value v) {
  int64_t n = to_int64(v, "long");
  check_range(n, INT16_MIN, INT16_MAX, "short");
  return (short)n;
}

ZT_API short zt_fix2short(zt_value v) { return zt_num2short(v); }

// from_mpz normalises, so a small n comes back as a fixnum and the caller must not assume a bignum
// slot.
ZT_API zt_value zt_int2big(int64_t n) {
  Mpz z;
  mpz_set_si(z, (long)n);
  return from_mpz(z);
}

ZT_API zt_value zt_uint2big(uint64_t n) {
  Mpz z;
  mpz_set_ui(z, (unsigned long)n);
  return from_mpz(z);
}

ZT_API zt_value zt_int2inum(int64_t n) { return zt_long2num_inline(n); }
ZT_API zt_value zt_uint2inum(uint64_t n) { return zt_ulong2num_inline(n); }
ZT_API zt_value zt_ll2inum(long long n) { return zt_long2num_inline(n); }
ZT_API zt_value zt_ull2inum(unsigned long long n) { return zt_ulong2num_inline(n); }

ZT_API zt_value zt_big2str(zt_value x, int base) {
  if (!int_p(x)) raise_type_conversion(x, "Integer");
  return str_new(int_to_string(x, base), ENCIDX_USASCII);
}

ZT_API zt_value zt_fix2str(zt_value x, int base) { return zt_big2str(x, base); }

ZT_API int64_t zt_big2long(zt_value x) { return to_int64(x, "long"); }
ZT_API uint64_t zt_big2ulong(zt_value x) { return to_uint64(x, "unsigned long"); }

// Never fails on size: higher digits are ignored, so 2^64 + 5 gives 5 and its negative gives 2^64
// - 5.
ZT_API uint64_t zt_big2ulong_pack(zt_value x) {
  if (ZT_FIXNUM_P(x)) return (uint64_t)ZT_FIX2LONG(x);
  if (!bignum_p(x)) return zt_num2ulong(x);
  // The low 64 bits of the two's complement.
  size_t n = big_len(x);
  const uint32_t *d = big_digits(x);
  uint64_t u = (n > 0 ? d[0] : 0) | ((uint64_t)(n > 1 ? d[1] : 0) << 32);
  return big_nonneg(x) ? u : (uint64_t)0 - u;
}

ZT_API double zt_big2dbl(zt_value x) {
  double d = int_to_double(x);
  if (std::isinf(d)) zt_warning("Bignum out of Float range");
  return d;
}

ZT_API zt_value zt_dbl2big(double d) { return int_from_double(d); }

// Restores the normal form after digits were written by hand, for instance into a zt_big_new
// result. The other integer functions expect that form, so use the returned value, which may be a
// fixnum instead of x.
ZT_API zt_value zt_big_norm(zt_value x) {
  if (!bignum_p(x)) return x;
  size_t n = big_len(x);
  const uint32_t *d = big_digits(x);
  size_t m = n;
  while (m > 0 && d[m - 1] == 0) --m;
  if (m <= 2) {
    uint64_t u = (m > 0 ? d[0] : 0) | ((uint64_t)(m > 1 ? d[1] : 0) << 32);
    // Digits {5, 0} shrink to m = 1 and u = 5, a fixnum. A zero magnitude takes this branch
    // whatever its sign flag, so there is no negative zero.
    if (big_nonneg(x) || u == 0) {
      if (u <= (uint64_t)ZT_FIXNUM_MAX) return ZT_INT2FIX((int64_t)u);
    } else if (u <= (uint64_t)1 << 62) {
      return ZT_INT2FIX(-(int64_t)u);
    }
  }
  if (m == n) return x;
  // Shortens x in place, so other references to it see the new length as well.
  set_big_len(x, m);
  return x;
}

// The digits start as zero and the result is not normalised; fill them in, then call zt_big_norm.
// A non-zero sign means non-negative.
ZT_API zt_value zt_big_new(long len, int sign) {
  if (len < 0) raise_str(zt_eArgError, "negative bignum size");
  return big_alloc((size_t)len, sign != 0);
}

// x must be a bignum, since its slot is read directly. The copy has its own digits and is not
// normalised.
ZT_API zt_value zt_big_clone(zt_value x) {
  size_t n = big_len(x);
  zt_value y = big_alloc(n, big_nonneg(x));
  memcpy(big_digits(y), big_digits(x), n * sizeof(uint32_t));
  return y;
}

// Computes exactly for every y, without int_pow's switch to a float for huge results. x may be
// negative, and y = 0 gives 1.
ZT_API zt_value zt_int_positive_pow(long x, unsigned long y) {
  Mpz z;
  mpz_set_si(z, x);
  mpz_pow_ui(z, z, y);
  return from_mpz(z);
}

}  // extern "C"

// The big-integer operators of the C API; non-Integer operands go through the method.
namespace {

// Two Integers skip method dispatch and use the exact function. Anything else, such as a Float
// operand, is sent to x as a method call.
zt_value big_op(zt_value x, zt_value y, zt_value (*exact)(zt_value, zt_value), const char *name) {
  if (int_p(x) && int_p(y)) return exact(x, y);
  return zt_funcall(x, zt_intern(name), 1, y);
}

}  // namespace

extern "C" {

ZT_API zt_value zt_big_plus(zt_value x, zt_value y) { return big_op(x, y, int_add, "+"); }
ZT_API zt_value zt_big_minus(zt_value x, zt_value y) { return big_op(x, y, int_sub, "-"); }
ZT_API zt_value zt_big_mul(zt_value x, zt_value y) { return big_op(x, y, int_mul, "*"); }
ZT_API zt_value zt_big_div(zt_value x, zt_value y) { return big_op(x, y, int_div, "/"); }
ZT_API zt_value zt_big_modulo(zt_value x, zt_value y) { return big_op(x, y, int_mod, "%"); }

ZT_API zt_value zt_big_pow(zt_value x, zt_value y) {
  // A negative exponent goes to the method, because int_pow would read it as a huge unsigned
  // number.
  if (int_p(x) && int_p(y) && int_sign(y) >= 0) return int_pow(x, y);
  return zt_funcall(x, zt_intern("**"), 1, y);
}

ZT_API zt_value zt_big_cmp(zt_value x, zt_value y) {
  if (int_p(x) && int_p(y)) return ZT_INT2FIX(int_cmp(x, y));
  // Here the method's own answer is returned as it is, so it need not be -1, 0 or 1.
  return zt_funcall(x, zt_intern("<=>"), 1, y);
}

ZT_API zt_value zt_big_eq(zt_value x, zt_value y) {
  if (int_p(x) && int_p(y)) return ZT_BOOL(int_eq(x, y));
  return ZT_BOOL(obj_equal(x, y));
}

// A single-character operator uses its character code as the method id; << and >> have two
// characters and must be interned.
ZT_API zt_value zt_big_and(zt_value x, zt_value y) { return zt_funcall(x, '&', 1, y); }
ZT_API zt_value zt_big_or(zt_value x, zt_value y) { return zt_funcall(x, '|', 1, y); }
ZT_API zt_value zt_big_xor(zt_value x, zt_value y) { return zt_funcall(x, '^', 1, y); }
ZT_API zt_value zt_big_lshift(zt_value x, zt_value y) { return zt_funcall(x, zt_intern("<<"), 1, y); }
ZT_API zt_value zt_big_rshift(zt_value x, zt_value y) { return zt_funcall(x, zt_intern(">>"), 1, y); }

}  // extern "C"
