// Parsing text into records, printing the E and F forms, grouping, and doubles.
#include <cmath>
#include <cstring>

#include "engine.h"

namespace arbnum {

namespace {

// Converts between text, doubles and records whose words hold nine decimal digits each, with the
// decimal point standing before the first word and the exponent counting words. VpAlloc cleans and
// scans the text, sizes the record and lets VpCtoV pack the digits. The printers append to the
// caller's string: special values are settled first by VpToSpecialString, and grouping is applied
// last, to the newly added part only. VpVtoD and VpDtoV carry values to and from doubles by
// scaling with the word base.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The extra word is for alignment: digits are packed around the decimal point, so the five digits
// of 123.45 already need two words.
size_t words_for_digits(size_t digits) { return digits / BASE_FIG + (digits % BASE_FIG ? 1 : 0) + 1; }

VpNumber *new_record(size_t words) {
  auto *a = static_cast<VpNumber *>(VpMemAlloc(RecordBytes(words)));
  // The sign is left to the caller, which must set it before the record is used.
  a->capacity = words;
  a->length = 1;
  return a;
}

// Counts within the full nine digits, so 123 gives 6 and 0 gives 9.
int leading_zeros(uint32_t w) {
  int n = 0;
  for (uint32_t m = BASE1; m > 0 && (w / m) % 10 == 0; m /= 10) ++n;
  return n;
}

void put_sign(std::string &out, const VpNumber *a, int plus_mode) {
  if (a->sign < 0)
    out += '-';
  else if (plus_mode == 1)
    out += ' ';
  else if (plus_mode == 2)
    out += '+';
}

// Writes all nine digits, because zeros inside a number count: 5 comes out as 000000005.
void put_word9(std::string &out, uint32_t w) {
  char buf[9];
  for (int i = 8; i >= 0; --i) {
    buf[i] = (char)('0' + w % 10);
    w /= 10;
  }
  out.append(buf, 9);
}

void put_word(std::string &out, uint32_t w) {
  char buf[10];
  int i = 10;
  do {
    buf[--i] = (char)('0' + w % 10);
    w /= 10;
  } while (w);
  out.append(buf + i, 10 - i);
}

// All digits of the words, leading zeros suppressed, trailing zeros removed.
void put_significant(std::string &out, const VpNumber *a) {
  // The string may already hold the caller's text, which the trimming below must not reach.
  size_t start = out.size();
  bool started = false;
  for (size_t i = 0; i < a->length; ++i) {
    uint32_t w = a->words[i];
    if (started) {
      put_word9(out, w);
    } else if (w) {
      put_word(out, w);
      started = true;
    }
  }
  size_t end = out.size();
  while (end > start + 1 && out[end - 1] == '0') --end;
  out.resize(end);
}

}  // namespace

// Builds a record the caller owns; null text gives a positive zero. The digits argument is a
// minimum, raised later to whatever the text needs. A leading '#' keeps the precision limit from
// reducing it.
VpNumber *VpAlloc(size_t digits, const char *text) {
  size_t cap = words_for_digits(digits);
  if (!text) {
    if (cap > kMaxWords) VpNoMemory();
    VpNumber *a = new_record(cap);
    a->sign = ARBN_ZERO_POS;
    return a;
  }
  const char *p = text;
  while (*p && zt_isspace((unsigned char)*p)) ++p;
  if (*p == '#') {
    ++p;
  } else if (size_t limit = VpGetPrecLimit()) {
    // A limit of 20 digits allows 2 + 1 + 2 = 5 words.
    size_t most = limit / BASE_FIG + (limit % BASE_FIG ? 1 : 0) + 2;
    if (cap > most) cap = most;
  }

  // The texts the class layer makes its results from.
  if ((p[0] == '0' || p[0] == '1') && p[1] == '\0') {
    if (cap < 2) cap = 2;
    if (cap > kMaxWords) VpNoMemory();
    VpNumber *a = new_record(cap);
    if (p[0] == '0')
      SetZero(a, 1);
    else
      SetOne(a);
    return a;
  }

  // The text without its '_' separators; a '_' before any digit ends it.
  std::string t;
  // "1_000" reads as 1000, while "_1" leaves no text at all and ends up as zero.
  bool digit_seen = false;
  for (; *p; ++p) {
    char c = *p;
    if (c == '_') {
      if (digit_seen) continue;
      break;
    }
    if (is_digit(c)) digit_seen = true;
    t += c;
  }
  while (t.size() > 1 && zt_isspace((unsigned char)t.back())) t.pop_back();

  // The match is exact. Other spellings such as "nan" go on to the scan, which finds no digits and
  // gives zero.
  if (t == "+Infinity" || t == "Infinity" || t == "-Infinity" || t == "NaN") {
    VpNumber *a = new_record(1);
    if (t == "NaN")
      SetNaN(a);
    else
      SetInf(a, t[0] == '-' ? -1 : 1);
    return a;
  }

  // The scan stops at the first character that does not fit, so "12abc" reads as 12 and an
  // exponent letter without digits has no effect.
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t int_at = i, ni = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++ni;
  size_t frac_at = i, nf = 0;
  if (i < t.size() && t[i] == '.') {
    frac_at = ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++nf;
  }
  size_t exp_at = i, ne = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    exp_at = ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++ne;
  }
  // The text's own digits win over the limited capacity, so none are dropped for lack of room.
  size_t need = words_for_digits(sat_add(ni, nf));
  if (need > cap) cap = need;
  if (cap > kMaxWords) VpNoMemory();

  VpNumber *a = new_record(cap);
  a->sign = (!t.empty() && t[0] == '-') ? ARBN_ZERO_NEG : ARBN_ZERO_POS;
  // VpCtoV can raise on exponent overflow, so the guard holds the record until it is handed over.
  Temp guard(a);
  VpCtoV(a, t.c_str() + int_at, ni, t.c_str() + frac_at, nf, t.c_str() + exp_at, ne);
  return guard.release();
}

// Packs scanned digits into a. The caller sets the sign beforehand, and ne counts only the
// exponent's digits although exp_chr may start at its sign.
int VpCtoV(VpNumber *a, const char *int_chr, size_t ni, const char *frac, size_t nf,
           const char *exp_chr, size_t ne) {
  memset(a->words, 0, a->capacity * sizeof(uint32_t));
  const int msign = a->sign < 0 ? -1 : 1;

  int64_t x = 0;
  int esign = 1;
  bool overflow = false;
  if (ne) {
    const char *q = exp_chr;
    if (*q == '+' || *q == '-') {
      if (*q == '-') esign = -1;
      ++q;
    }
    constexpr int64_t kMaxExp = INT64_MAX / BASE_FIG;
    for (size_t j = 0; j < ne; ++j) {
      int64_t nx;
      if (__builtin_mul_overflow(x, (int64_t)10, &nx) ||
          __builtin_add_overflow(nx, (int64_t)(q[j] - '0'), &nx) || nx > kMaxExp) {
        overflow = true;
        break;
      }
      x = nx;
    }
  }
  if (overflow) {
    // A zero mantissa stays zero however large its exponent, so this is checked before choosing
    // infinity.
    bool all_zero = true;
    for (size_t j = 0; j < ni && all_zero; ++j) all_zero = int_chr[j] == '0';
    for (size_t j = 0; j < nf && all_zero; ++j) all_zero = frac[j] == '0';
    if (all_zero || esign < 0) {
      SetZero(a, msign);
    } else {
      SetInf(a, msign);
      VpException(EXCEPTION_INFINITY, "exponent overflow", 0);
    }
    return 1;
  }

  // Moves the decimal exponent up to a multiple of nine and counts the steps as leading zeros of
  // the first word. For 123.45, e goes from 3 to 9 and nd to 6, so 123 fills the first word and 45
  // starts the second.
  int64_t e = (int64_t)ni + esign * x;
  int nd = 0;  // digits already in the current word
  while (e % BASE_FIG != 0) ++e, ++nd;

  size_t wi = 0;
  bool full = false;
  auto put = [&](char ch) {
    // Once the record is full the remaining digits are skipped, so the warning appears once.
    if (full) return;
    if (nd == BASE_FIG) {
      if (wi + 1 >= a->capacity) {
        zt_warn("Conversion from String to Arbnum overflow (last few digits discarded).");
        full = true;
        return;
      }
      ++wi;
      nd = 0;
    }
    a->words[wi] = a->words[wi] * 10 + (uint32_t)(ch - '0');
    ++nd;
  };
  for (size_t j = 0; j < ni; ++j) put(int_chr[j]);
  for (size_t j = 0; j < nf; ++j) put(frac[j]);
  // Pads the last word on the right, turning 45 into 450000000.
  for (; nd < BASE_FIG; ++nd) a->words[wi] *= 10;

  a->length = wi + 1;
  a->exponent = e / BASE_FIG;
  // Set before VpNmlz, which returns early for a record still marked zero; if every word is zero
  // it restores the signed zero.
  a->sign = msign > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  VpNmlz(a);
  return 1;
}

// Returns 1 when a was special or zero and its text was added, 0 with out untouched otherwise.
int VpToSpecialString(const VpNumber *a, std::string &out, int plus_mode) {
  if (IsNaN(a)) {
    out += "NaN";
    return 1;
  }
  if (IsPosInf(a)) {
    if (plus_mode == 1) out += ' ';
    else if (plus_mode == 2) out += '+';
    out += "Infinity";
    return 1;
  }
  if (IsNegInf(a)) {
    out += "-Infinity";
    return 1;
  }
  if (IsPosZero(a)) {
    out += plus_mode == 1 ? " 0.0" : plus_mode == 2 ? "+0.0" : "0.0";
    return 1;
  }
  if (IsNegZero(a)) {
    out += "-0.0";
    return 1;
  }
  return 0;
}

// Writes 123.45 as 0.12345E3.
void VpToString(const VpNumber *a, std::string &out, size_t group, int plus_mode) {
  if (VpToSpecialString(a, out, plus_mode)) return;
  size_t start = out.size();
  put_sign(out, a, plus_mode);
  out += "0.";
  put_significant(out, a);
  out += 'E';
  out += std::to_string(VpExponent10(a));
  if (group) {
    std::string tail = out.substr(start);
    VpFormatSt(tail, group);
    out.resize(start);
    out += tail;
  }
}

void VpToFString(const VpNumber *a, std::string &out, size_t group, int plus_mode) {
  if (VpToSpecialString(a, out, plus_mode)) return;
  // a huge exponent written out in full: refuse it as the records refuse their sizes
  if (VpNumOfChars(a, "F") > kMaxText) VpNoMemory();
  size_t start = out.size();
  put_sign(out, a, plus_mode);
  int64_t ex = a->exponent;
  // No whole words: each step of the exponent below zero is nine zeros after the point. Setting ex
  // to -1 keeps the loop below from writing a second point.
  if (ex <= 0) {
    out += "0.";
    for (int64_t i = 0; i < -ex; ++i) out.append(9, '0');
    ex = -1;
  }
  for (size_t i = 0; i < a->length; ++i) {
    --ex;
    // Only the leading integer word drops its zeros: {123, 450000000} with exponent 1 gives
    // 123.450000000, trimmed later to 123.45.
    if (i == 0 && ex >= 0)
      put_word(out, a->words[i]);
    else
      put_word9(out, a->words[i]);
    if (ex == 0) out += '.';
  }
  // The exponent reaches past the stored words, so the missing ones are written as zeros.
  while (ex > 0) {
    out.append(9, '0');
    if (--ex == 0) out += '.';
  }
  // A point has been written by now, so the trimming stops there at the latest and leaves integer
  // zeros alone.
  size_t end = out.size();
  while (end > start && out[end - 1] == '0') --end;
  out.resize(end);
  if (out.back() == '.') out += '0';
  if (group) {
    std::string tail = out.substr(start);
    VpFormatSt(tail, group);
    out.resize(start);
    out += tail;
  }
}

void VpSzMantissa(const VpNumber *a, std::string &out) {
  if (IsNaN(a)) {
    out += "NaN";
  } else if (IsPosInf(a)) {
    out += "Infinity";
  } else if (IsNegInf(a)) {
    out += "-Infinity";
  } else if (IsPosZero(a)) {
    out += "0";
  } else if (IsNegZero(a)) {
    out += "-0";
  } else {
    if (a->sign < 0) out += '-';
    put_significant(out, a);
  }
}

// Decimal exponent for a mantissa written as 0.ddd: 123.45 gives 9 - 6 = 3.
int64_t VpExponent10(const VpNumber *a) {
  if (a->words[0] == 0) return 0;
  return a->exponent * BASE_FIG - leading_zeros(a->words[0]);
}

// Counts groups from the left on both sides of the point and copies everything from 'E' on
// unchanged. With group 3, 1234567.1234 becomes 123 456 7.123 4.
void VpFormatSt(std::string &text, size_t group) {
  if (!group) return;
  std::string r;
  r.reserve(text.size() + text.size() / group + 1);
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == 'E') {
      r.append(text, i, std::string::npos);
      break;
    }
    if (zt_isspace((unsigned char)ch) || ch == '+' || ch == '-') {
      r += ch;
    } else if (ch == '.') {
      count = 0;
      r += ch;
    } else {
      if (++count > group) {
        r += ' ';
        count = 1;
      }
      r += ch;
    }
  }
  text.swap(r);
}

// Splits m so that its value is about d times ten to the power e, using at most the first two
// words. 123.45 gives 1.2345e-7 and 9. Returns 1 for finite values, 0 for zeros, 2 for infinities
// and -1 for NaN.
int VpVtoD(double *d, int64_t *e, const VpNumber *m) {
  if (IsNaN(m)) {
    *d = VpGetDoubleNaN();
    *e = 0;
    return -1;
  }
  if (IsPosZero(m)) {
    *d = 0.0;
    *e = 0;
    return 0;
  }
  if (IsNegZero(m)) {
    *d = VpGetDoubleNegZero();
    *e = 0;
    return 0;
  }
  if (IsInf(m)) {
    *d = IsPosInf(m) ? VpGetDoublePosInf() : VpGetDoubleNegInf();
    *e = 0;
    return 2;
  }
  size_t fig = m->length < 2 ? m->length : 2;
  double v = 0.0, div = 1.0;
  for (size_t i = 0; i < fig; ++i) {
    div /= (double)BASE;
    v += (double)m->words[i] * div;
  }
  *e = m->exponent * BASE_FIG;
  *d = v * SignOf(m);
  return 1;
}

void VpDtoV(VpNumber *m, double v) {
  if (std::isnan(v)) {
    SetNaN(m);
    return;
  }
  if (std::isinf(v)) {
    SetInf(m, v > 0 ? 1 : -1);
    return;
  }
  if (v == 0.0) {
    SetZero(m, 1);
    return;
  }
  double a = std::fabs(v);
  int64_t k = 0;
  if (a >= 1.0) {
    while (a >= 1.0) {
      a /= (double)BASE;
      ++k;
    }
  } else {
    // Scaling until a is at least 1/BASE makes the first word extracted non-zero.
    while (a < 1.0 / (double)BASE) {
      a *= (double)BASE;
      --k;
    }
  }
  memset(m->words, 0, m->capacity * sizeof(uint32_t));
  size_t n = 0;
  // Each pass moves nine digits in front of the point and peels them off, until nothing is left or
  // the record is full.
  while (a > 0.0 && n < m->capacity) {
    a *= (double)BASE;
    uint32_t w = (uint32_t)a;
    a -= (double)w;
    m->words[n++] = w;
  }
  m->length = n + 1 < m->capacity ? n + 1 : m->capacity;
  m->sign = v > 0 ? ARBN_FINITE_POS : ARBN_FINITE_NEG;
  m->exponent = k;
  // What remains of a supplies the first dropped word; it is zero if the fraction ran out. The
  // call also applies the precision limit and cuts the spare zero word.
  VpInternalRound(m, 0, m->words[m->length - 1], (uint32_t)(a * (double)BASE));
}

}  // namespace arbnum
