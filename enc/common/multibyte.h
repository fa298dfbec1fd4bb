// Byte-rule helpers of the multibyte encodings: state tables and lead-byte tables built
// from byte-range rules, the state-table length walk, and the two head-finding rules.
// Everything here has internal linkage: each plug-in gets its own copy.
#pragma once

#include <cstddef>

#include "zolt/onigenc.h"

namespace {
namespace mb {

constexpr signed char ACCEPT = -1;
constexpr signed char FAIL = -2;

// One rule of a state table: in state `state`, bytes lo..hi go to `to` (a state, ACCEPT).
struct Rule {
  int state;
  int lo, hi;
  signed char to;
};

template <int N>
struct Trans {
  signed char t[N][256];
};

// Every byte not named for a state fails.
template <int N, std::size_t R>
constexpr Trans<N> build_trans(const Rule (&rules)[R]) {
  Trans<N> tr{};
  for (auto &row : tr.t)
    for (auto &c : row) c = FAIL;
  for (const Rule &r : rules)
    for (int b = r.lo; b <= r.hi; b++) tr.t[r.state][b] = r.to;
  return tr;
}

// A byte-indexed table: `dflt` for every byte but the listed ranges.
struct Range {
  int lo, hi, value;
};

template <typename T>
struct ByteTable {
  T v[256];
  constexpr T operator[](zt_uchar b) const { return v[b]; }
};

template <typename T, std::size_t R>
constexpr ByteTable<T> build_table(T dflt, const Range (&ranges)[R]) {
  ByteTable<T> t{};
  for (auto &x : t.v) x = dflt;
  for (const Range &r : ranges)
    for (int b = r.lo; b <= r.hi; b++) t.v[b] = (T)r.value;
  return t;
}

// The state-table length walk from `start`. `missing(i, p)` is the number of bytes still
// needed when the first i bytes are a valid beginning and end follows them.
template <int N, typename Missing>
constexpr int walk(const Trans<N> &tr, int start, int max_len, const zt_uchar *p,
                   const zt_uchar *e, Missing missing) {
  int s = start;
  for (int i = 0;; i++) {
    signed char t = tr.t[s][p[i]];
    if (t == ACCEPT) return i + 1;
    if (t == FAIL || i + 1 >= max_len) return -1;
    if (p + i + 1 >= e) {
      int k = missing(i + 1, p);
      return -1 - (k > 0 ? k : 1);
    }
    s = t;
  }
}

// Two-byte families: back over possible lead bytes from a possible trail byte, then step
// forward by whole characters.
inline zt_uchar *head_two_byte(const ByteTable<signed char> &trail, const ByteTable<int> &lead_len,
                               const zt_uchar *start, const zt_uchar *s, const zt_uchar *end,
                               const zt_encoding_def *enc) {
  if (s <= start) return (zt_uchar *)s;
  const zt_uchar *p = s;
  if (trail[*p])
    while (p > start && lead_len[p[-1]] > 1) p--;
  int len = onigenc_mbclen_approximate(p, end, enc);
  if (p + len > s) return (zt_uchar *)p;
  p += len;
  return (zt_uchar *)(p + ((s - p) & ~(std::ptrdiff_t)1));
}

// EUC families: back over bytes 0xA1-0xFE, then step forward by whole characters.
inline zt_uchar *head_euc(const zt_uchar *start, const zt_uchar *s, const zt_uchar *end,
                          const zt_encoding_def *enc) {
  if (s <= start) return (zt_uchar *)s;
  const zt_uchar *p = s;
  while (p > start && *p >= 0xa1 && *p <= 0xfe) p--;
  int len = onigenc_mbclen_approximate(p, end, enc);
  if (p + len > s) return (zt_uchar *)p;
  p += len;
  return (zt_uchar *)(p + ((s - p) & ~(std::ptrdiff_t)1));
}

// Big-endian bytes of a character (at most n, never past end), as its code.
inline zt_codepoint bytes_code(const zt_uchar *p, const zt_uchar *end, int n) {
  zt_codepoint c = *p++;
  for (int i = 1; i < n && p < end; i++) c = (c << 8) | *p++;
  return c;
}

}  // namespace mb
}  // namespace
