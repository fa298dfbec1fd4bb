// Records, the per-thread modes, exception reporting and the small record operations.
#include <cmath>
#include <cstring>

#include "engine.h"
#include "zolt/thread.h"

// Read through these so the compiler cannot fold 0/0 and 1/0 at build time.
extern "C" {
// Keeps the rounding, exception and precision modes in thread-local storage and supplies the
// primitives the other arithmetic rests on. VpInitIds must run before VpInit, since building the
// constants reads the precision limit through an interned id. Operations screen NaN and infinite
// operands with VpIsDefOP, then bring finite results into shape with VpNmlz, which shifts the
// exponent through AddExponent. Special results pass through VpException, which raises or returns
// 0 depending on the thread's mode, so a 0 from these helpers usually means the record already
// holds its final special value.
ZT_API volatile double gZero_ABCED9B1_CE73__00400511F31D = 0.0;
ZT_API volatile double gOne_ABCED9B4_CE73__00400511F31D = 1.0;
}

namespace arbnum {

namespace {

zt_ident id_exception_mode, id_rounding_mode, id_precision_limit;
VpNumber *const_one, *const_pt5;
// The starting values mean "not computed yet". Negative zero compares equal to 0.0, so its cache
// has to start at something non-zero.
double nan_cache = 0.0, pinf_cache = 0.0, minf_cache = 0.0, mzero_cache = 1000.0;

// Within a PinModes scope the modes read once stay in a per-thread cache; the scopes
// cover engine work only, where no script runs that could store new modes.
struct ModeCache {
  // Number of nested PinModes scopes. The getters fill the cache only while this is above zero, so
  // no has_ flag stays set outside a scope.
  int depth = 0;
  bool has_exception = false, has_round = false, has_limit = false;
  unsigned exception = 0;
  int round = 0;
  size_t limit = 0;
};
thread_local ModeCache cache;

constexpr unsigned kDefaultException = 0;
constexpr int kDefaultRound = ROUND_HALF_UP;

// The thread-local value under id, storing the default on first use.
zt_value mode_value(zt_ident id, zt_value dflt) {
  zt_value th = zt_thread_current();
  zt_value v = zt_thread_local_aref(th, id);
  if (ZT_NIL_P(v)) {
    zt_thread_local_aset(th, id, dflt);
    v = dflt;
  }
  return v;
}

}  // namespace

// ---- allocation ----

[[noreturn]] void VpNoMemory() { zt_raise(zt_eNoMemError, "failed to allocate memory"); }

size_t RecordBytes(size_t words) {
  // Checked before the multiplication, so the byte count is only formed for a bounded number of
  // words.
  if (words == 0 || words > kMaxWords) VpNoMemory();
  return kRecordHeader + words * sizeof(uint32_t);
}

void *VpMemAlloc(size_t bytes) {
  void *p = zolt_xcalloc(1, bytes);
  if (!p) VpNoMemory();
  return p;
}

void *VpMemRealloc(void *block, size_t bytes) {
  void *p = zolt_xrealloc(block, bytes);
  if (!p) VpNoMemory();
  return p;
}

void VpFree(void *block) {
  if (block) zolt_xfree(block);
}

// ---- modes ----

void VpInitIds() {
  static const char kExc[] = "Arbnum.exception_mode";
  static const char kRound[] = "Arbnum.rounding_mode";
  static const char kLimit[] = "Arbnum.precision_limit";
  // The length passed leaves out the terminating NUL that sizeof counts.
  id_exception_mode = zt_intern2(kExc, sizeof kExc - 1);
  id_rounding_mode = zt_intern2(kRound, sizeof kRound - 1);
  id_precision_limit = zt_intern2(kLimit, sizeof kLimit - 1);
}

PinModes::PinModes() { ++cache.depth; }
PinModes::~PinModes() {
  // Only the outermost scope drops the cached modes; an inner one ending must leave them for the
  // scope around it.
  if (--cache.depth == 0) cache.has_exception = cache.has_round = cache.has_limit = false;
}

unsigned VpGetException() {
  if (cache.has_exception) return cache.exception;
  unsigned m = (unsigned)(uint16_t)zt_fix2uint(mode_value(id_exception_mode, ZT_INT2FIX(kDefaultException)));
  if (cache.depth) {
    cache.exception = m;
    cache.has_exception = true;
  }
  return m;
}

void VpSetException(unsigned mode) {
  zt_thread_local_aset(zt_thread_current(), id_exception_mode, ZT_INT2FIX((uint16_t)mode));
  // Without this a pinned scope would go on answering with the old mode; the next read fetches the
  // new one from the thread.
  cache.has_exception = false;
}

int VpGetRoundMode() {
  if (cache.has_round) return cache.round;
  int m = (int16_t)zt_fix2uint(mode_value(id_rounding_mode, ZT_INT2FIX(kDefaultRound)));
  if (cache.depth) {
    cache.round = m;
    cache.has_round = true;
  }
  return m;
}

int VpIsRoundMode(long code) {
  // Only the low 16 bits are tested, the same narrowing VpSetRoundMode applies when storing, so
  // 65537 is judged as 1.
  int16_t c = (int16_t)code;
  return c >= ROUND_UP && c <= ROUND_HALF_EVEN;
}

int VpSetRoundMode(long code) {
  // An unknown code changes nothing and returns the mode in force.
  if (!VpIsRoundMode(code)) return VpGetRoundMode();
  zt_thread_local_aset(zt_thread_current(), id_rounding_mode, ZT_INT2FIX((int16_t)code));
  cache.has_round = false;
  return (int16_t)code;
}

size_t VpGetPrecLimit() {
  if (cache.has_limit) return cache.limit;
  size_t l = zt_num2ulong_inline(mode_value(id_precision_limit, ZT_INT2FIX(0)));
  if (cache.depth) {
    cache.limit = l;
    cache.has_limit = true;
  }
  return l;
}

// Returns the previous limit so that a caller can put it back. A limit of 0 means unlimited.
// Inside a pinned scope the cache takes the new value at once.
size_t VpSetPrecLimit(size_t limit) {
  size_t old = VpGetPrecLimit();
  zt_thread_local_aset(zt_thread_current(), id_precision_limit, zt_ulong2num_inline(limit));
  if (cache.depth) {
    cache.limit = limit;
    cache.has_limit = true;
  }
  return old;
}

// ---- special doubles ----

double Zero() { return gZero_ABCED9B1_CE73__00400511F31D; }
double One() { return gOne_ABCED9B4_CE73__00400511F31D; }

double VpGetDoubleNaN() {
  if (nan_cache == 0.0) nan_cache = Zero() / Zero();
  return nan_cache;
}
double VpGetDoublePosInf() {
  if (pinf_cache == 0.0) pinf_cache = One() / Zero();
  return pinf_cache;
}
double VpGetDoubleNegInf() {
  if (minf_cache == 0.0) minf_cache = -(One() / Zero());
  return minf_cache;
}
double VpGetDoubleNegZero() {
  if (mzero_cache != 0.0) mzero_cache = One() / VpGetDoubleNegInf();
  return mzero_cache;
}

// ---- exceptions ----

int VpException(unsigned code, const char *message, int always) {
  // An invalid operation raises whatever the mode says; the other codes raise only if their bit is
  // set or the caller insists.
  if (code == ARBN_EXCEPTION_OP) always = 1;
  if (code == ARBN_EXCEPTION_MEMORY) VpNoMemory();
  if (!always && !(VpGetException() & code)) return 0;
  switch (code) {
    case EXCEPTION_INFINITY:
    case EXCEPTION_NaN:
    case EXCEPTION_UNDERFLOW:
    case EXCEPTION_ZERODIVIDE:
    case ARBN_EXCEPTION_OP:
      zt_raise(zt_eFloatDomainError, "%s", message);
    default:
      zt_fatal("%s", message);
  }
}

// Settles operations with a NaN or infinite operand. Returns 1 with c untouched when both operands
// are finite and the caller must compute; otherwise c holds the result and the return is 0, unless
// VpException raises. The op codes are 1 add, 2 subtract, 3 multiply, and anything else divides.
int VpIsDefOP(VpNumber *c, const VpNumber *a, const VpNumber *b, int op) {
  if (IsDef(a) && IsDef(b)) return 1;
  const int sa = SignOf(a), sb = SignOf(b);
  if (IsNaN(a) || IsNaN(b)) goto nan;
  if (IsInf(a)) {
    if (IsInf(b)) {
      switch (op) {
        case 1:
          if (sa != sb) goto nan;
          SetInf(c, sa);
          goto inf;
        case 2:
          // Infinities of equal sign cancel to NaN under subtraction, those of opposite sign under
          // addition.
          if (sa == sb) goto nan;
          SetInf(c, sa);
          goto inf;
        case 3:
          SetInf(c, sa * sb);
          goto inf;
        default:
          goto nan;
      }
    }
    switch (op) {
      case 1:
      case 2:
        SetInf(c, sa);
        goto inf;
      case 3:
        if (IsZero(b)) goto nan;
        SetInf(c, sa * sb);
        goto inf;
      default:
        SetInf(c, sa * sb);
        goto inf;
    }
  }
  // a finite, b infinite
  switch (op) {
    case 1:
      SetInf(c, sb);
      goto inf;
    case 2:
      SetInf(c, -sb);
      goto inf;
    case 3:
      if (IsZero(a)) goto nan;
      SetInf(c, sa * sb);
      goto inf;
    default:
      SetZero(c, sa * sb);
      goto inf;
  }
inf:
  return VpException(EXCEPTION_INFINITY, "Computation results to 'Infinity'", 0);
nan:
  SetNaN(c);
  return VpException(EXCEPTION_NaN, "Computation results to 'NaN'", 0);
}

// Keeps 9 x exponent within a signed 64-bit digit count.
int AddExponent(VpNumber *a, int64_t n) {
  int64_t e = a->exponent, m, digits;
  if (__builtin_add_overflow(e, n, &m) || __builtin_mul_overflow(m, (int64_t)BASE_FIG, &digits)) {
    // The old exponent was in range, so the sign of n alone tells which end was passed: infinity
    // above, zero below, with the sign kept.
    bool up = (n > 0);
    if (up) {
      SetInf(a, SignOf(a));
      return VpException(EXCEPTION_INFINITY, "Exponent overflow", 0);
    }
    SetZero(a, SignOf(a));
    return VpException(EXCEPTION_UNDERFLOW, "Exponent underflow", 0);
  }
  a->exponent = m;
  return 1;
}

// Copies a into c, negated unless kind is positive; kind 10 also skips the rounding, for callers
// that round themselves. Returns 0 for NaN and infinities, 1 for zero, otherwise the digits held
// by the words of c.
size_t VpAsgn(VpNumber *c, const VpNumber *a, int kind) {
  const int s = (kind > 0 ? 1 : -1) * SignOf(a);
  if (IsNaN(a)) {
    SetNaN(c);
    return 0;
  }
  if (IsInf(a)) {
    SetInf(c, s);
    return 0;
  }
  if (IsZero(a)) {
    SetZero(c, s);
    return 1;
  }
  c->exponent = a->exponent;
  c->sign = s > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  // When c is too small the tail is cut, and the first word left out decides the rounding below.
  size_t n = a->length < c->capacity ? a->length : c->capacity;
  c->length = n;
  memcpy(c->words, a->words, n * sizeof(uint32_t));
  if (kind != 10) {
    if (n < a->length)
      VpInternalRound(c, n, a->words[n - 1], a->words[n]);
    else
      VpLimitRound(c, 0);
  }
  return (size_t)BASE_FIG * c->length;
}

// Strips zero words at both ends. Words {0, 5, 0} with exponent 2 become {5} with exponent 1, the
// same value. Returns 1 only for a finite non-zero result.
int VpNmlz(VpNumber *a) {
  if (!IsDef(a) || IsZero(a)) {
    a->words[0] = 0;
    a->length = 1;
    return 0;
  }
  size_t end = a->length;
  while (end > 0 && a->words[end - 1] == 0) --end;
  if (end == 0) {
    SetZero(a, SignOf(a));
    return 0;
  }
  a->length = end;
  size_t lead = 0;
  while (a->words[lead] == 0) ++lead;
  if (lead) {
    a->length -= lead;
    // Comes before the move because on failure the record has already been turned into a special
    // value, whose words must stay as they are.
    if (!AddExponent(a, -(int64_t)lead)) return 0;
    memmove(a->words, a->words + lead, a->length * sizeof(uint32_t));
  }
  return 1;
}

// Upper estimate of the printed length, saturating instead of wrapping. In F form, 2 words with
// exponent -3 give 18 + 11 digits and extras plus 27 for the zeros after the point, 56 in all.
size_t VpNumOfChars(const VpNumber *a, const char *format) {
  if (!a) return 24;
  if (IsNaN(a) || IsInf(a)) return 32;
  size_t len = a->length;
  if (format && (*format == 'F' || *format == 'f')) {
    size_t n = sat_add(sat_mul(BASE_FIG, len), 11);
    if (a->exponent < 0) n = sat_add(n, sat_mul(BASE_FIG, (size_t)-a->exponent));
    else if ((size_t)a->exponent > len) n = sat_add(sat_mul(BASE_FIG, (size_t)a->exponent), 11);
    return n;
  }
  return sat_add(sat_mul(BASE_FIG, len), 24);
}

size_t VpInit() {
  VpGetDoubleNaN();
  VpGetDoublePosInf();
  VpGetDoubleNegInf();
  VpGetDoubleNegZero();
  const_one = VpAlloc(1, "1");
  const_pt5 = VpAlloc(1, ".5");
  return DBLE_FIG;
}

// Null until VpInit has run. Each call hands out the same shared record, so callers must neither
// change nor free it.
VpNumber *VpOne() { return const_one; }
VpNumber *VpPt5() { return const_pt5; }

}  // namespace arbnum
