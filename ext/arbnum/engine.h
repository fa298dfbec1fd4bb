// The decimal engine: records of base-10^9 words, the per-thread modes, text conversion,
// the four operations, rounding, square root and integer power. It knows nothing of the
// Arbnum class; the class layer (arbnum.h) wraps records in objects.
#ifndef ARBNUM_ENGINE_H
#define ARBNUM_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <gmp.h>

#include "zolt/zolt.h"

namespace arbnum {

constexpr uint32_t BASE = 1000000000U;  // one word
constexpr uint32_t BASE1 = 100000000U;  // value of a word's first digit
constexpr int BASE_FIG = 9;             // digits per word
constexpr int DBLE_FIG = 16;            // digits a double is taken to carry

// A record may not exceed this many words: precs reports digit counts as 32-bit integers.
constexpr size_t kMaxWords = 0x7fffffffU / BASE_FIG;
constexpr size_t kMaxText = 0x7fffffffU;  // longest text form written

enum : int16_t {
  ARBN_NAN = 0,
  ARBN_ZERO_POS = 1,
  ARBN_ZERO_NEG = -1,
  ARBN_FINITE_POS = 2,
  ARBN_FINITE_NEG = -2,
  ARBN_INF_POS = 3,
  ARBN_INF_NEG = -3
};

enum : unsigned {
  EXCEPTION_INFINITY = 1,
  EXCEPTION_NaN = 2,
  EXCEPTION_UNDERFLOW = 4,
  EXCEPTION_OVERFLOW = 1,
  EXCEPTION_ZERODIVIDE = 16,
  ARBN_EXCEPTION_OP = 32,
  ARBN_EXCEPTION_MEMORY = 64
};

enum : int {
  ROUND_UP = 1,
  ROUND_DOWN = 2,
  ROUND_HALF_UP = 3,
  ROUND_HALF_DOWN = 4,
  ROUND_CEILING = 5,
  ROUND_FLOOR = 6,
  ROUND_HALF_EVEN = 7
};

struct VpNumber {
  zt_value owner;    // the wrapping object, 0 for a temporary
  size_t capacity;   // words allocated
  size_t length;     // words in use
  int64_t exponent;  // in words
  int16_t sign;
  int16_t flag;
  uint32_t words[];  // most significant first
};

constexpr size_t kRecordHeader = offsetof(VpNumber, words);

// ---- record tests and setters ----
inline bool IsNaN(const VpNumber *a) { return a->sign == ARBN_NAN; }
inline bool IsPosInf(const VpNumber *a) { return a->sign == ARBN_INF_POS; }
inline bool IsNegInf(const VpNumber *a) { return a->sign == ARBN_INF_NEG; }
inline bool IsInf(const VpNumber *a) { return IsPosInf(a) || IsNegInf(a); }
inline bool IsPosZero(const VpNumber *a) { return a->sign == ARBN_ZERO_POS; }
inline bool IsNegZero(const VpNumber *a) { return a->sign == ARBN_ZERO_NEG; }
inline bool IsZero(const VpNumber *a) { return IsPosZero(a) || IsNegZero(a); }
inline bool IsDef(const VpNumber *a) { return !(IsNaN(a) || IsInf(a)); }
inline bool IsOne(const VpNumber *a) {
  return a->length == 1 && a->words[0] == 1 && a->exponent == 1 &&
         (a->sign == ARBN_FINITE_POS || a->sign == ARBN_FINITE_NEG);
}
inline int SignOf(const VpNumber *a) { return a->sign > 0 ? 1 : -1; }
inline void SetSpecial(VpNumber *a, int16_t s) {
  a->words[0] = 0;
  a->length = 1;
  a->sign = s;
}
inline void SetNaN(VpNumber *a) { SetSpecial(a, ARBN_NAN); }
inline void SetInf(VpNumber *a, int s) { SetSpecial(a, s > 0 ? ARBN_INF_POS : ARBN_INF_NEG); }
inline void SetZero(VpNumber *a, int s) { SetSpecial(a, s > 0 ? ARBN_ZERO_POS : ARBN_ZERO_NEG); }
inline void SetOne(VpNumber *a, int s = 1) {
  a->length = 1;
  a->exponent = 1;
  a->words[0] = 1;
  a->sign = s > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
}

// ---- allocation (record.cpp) ----
void *VpMemAlloc(size_t bytes);
void *VpMemRealloc(void *block, size_t bytes);
void VpFree(void *block);
size_t RecordBytes(size_t words);  // raises NoMemoryError beyond kMaxWords
[[noreturn]] void VpNoMemory();

struct RecordFree {
  void operator()(VpNumber *p) const { VpFree(p); }
};
using Temp = std::unique_ptr<VpNumber, RecordFree>;

// Digit-count arithmetic for sizes taken from script data: saturates, so that an
// impossible size reaches VpAlloc's check instead of wrapping.
inline size_t sat_mul(size_t a, size_t b) {
  size_t r;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}
inline size_t sat_add(size_t a, size_t b) {
  size_t r;
  return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}

// ---- modes (record.cpp) ----
void VpInitIds();
unsigned VpGetException();
void VpSetException(unsigned mode);
int VpGetRoundMode();
int VpIsRoundMode(long code);
int VpSetRoundMode(long code);
size_t VpGetPrecLimit();
size_t VpSetPrecLimit(size_t limit);

// Modes read inside this scope are read once (engine work only: no script runs inside).
class PinModes {
 public:
  PinModes();
  ~PinModes();
  PinModes(const PinModes &) = delete;
  PinModes &operator=(const PinModes &) = delete;
};

// The precision limit switched off for a scope, restored on every exit.
class LimitOff {
 public:
  LimitOff() : saved_(VpSetPrecLimit(0)) {}
  ~LimitOff() { VpSetPrecLimit(saved_); }
  LimitOff(const LimitOff &) = delete;
  LimitOff &operator=(const LimitOff &) = delete;

 private:
  size_t saved_;
};

double Zero();
double One();
double VpGetDoubleNaN();
double VpGetDoublePosInf();
double VpGetDoubleNegInf();
double VpGetDoubleNegZero();

// ---- record operations (record.cpp) ----
int VpException(unsigned code, const char *message, int always);
int VpIsDefOP(VpNumber *c, const VpNumber *a, const VpNumber *b, int op);
int AddExponent(VpNumber *a, int64_t n);
size_t VpAsgn(VpNumber *c, const VpNumber *a, int kind);
int VpNmlz(VpNumber *a);
size_t VpNumOfChars(const VpNumber *a, const char *format);
size_t VpInit();
VpNumber *VpOne();
VpNumber *VpPt5();

// ---- text (text.cpp) ----
VpNumber *VpAlloc(size_t digits, const char *text);
int VpCtoV(VpNumber *a, const char *int_chr, size_t ni, const char *frac, size_t nf,
           const char *exp_chr, size_t ne);
void VpToString(const VpNumber *a, std::string &out, size_t group, int plus_mode);
void VpToFString(const VpNumber *a, std::string &out, size_t group, int plus_mode);
int VpToSpecialString(const VpNumber *a, std::string &out, int plus_mode);
void VpSzMantissa(const VpNumber *a, std::string &out);
int64_t VpExponent10(const VpNumber *a);
void VpFormatSt(std::string &text, size_t group);
int VpVtoD(double *d, int64_t *e, const VpNumber *m);
void VpDtoV(VpNumber *m, double d);

// ---- arithmetic (arith.cpp) ----
size_t VpAddSub(VpNumber *c, const VpNumber *a, const VpNumber *b, int op);
size_t VpMult(VpNumber *c, const VpNumber *a, const VpNumber *b);
size_t VpDivd(VpNumber *c, VpNumber *r, const VpNumber *a, const VpNumber *b);
int VpComp(const VpNumber *a, const VpNumber *b);
// The exact product of two word runs (n and m words) into n + m words, most significant
// first; the schoolbook and the fast paths give the same words.
void MulWords(uint32_t *out, const uint32_t *a, size_t n, const uint32_t *b, size_t m);
void MulWordsSchoolbook(uint32_t *out, const uint32_t *a, size_t n, const uint32_t *b, size_t m);
extern size_t g_mul_threshold;  // words of the shorter operand where the fast path starts
extern size_t g_div_threshold;  // words of divisor and quotient where GMP's division starts
void WordsToMpz(__mpz_struct *z, const uint32_t *w, size_t n);
bool MpzToWords(uint32_t *out, size_t n, const __mpz_struct *z);

// ---- rounding (round.cpp) ----
int VpMidRound(VpNumber *y, int mode, int64_t pos);
int VpLeftRound(VpNumber *y, int mode, int64_t digits);
int VpActiveRound(VpNumber *y, const VpNumber *x, int mode, int64_t pos);
int VpLimitRound(VpNumber *c, size_t index);
void VpInternalRound(VpNumber *c, size_t kept, uint32_t prev, uint32_t v);
int VpRdup(VpNumber *m, size_t upto);

// ---- derived operations (derived.cpp) ----
int VpSqrt(VpNumber *y, VpNumber *x);
int VpPower(VpNumber *y, const VpNumber *x, int64_t n);
void VpFrac(VpNumber *y, const VpNumber *x);

}  // namespace arbnum

#endif
