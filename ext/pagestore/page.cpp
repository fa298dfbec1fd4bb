// Operations on one 1024-byte page: entry count and offsets are int16 in host order at the
// front, pairs packed from the end downward, key above value.
#include <cstring>

#include "pagestore.h"

namespace {

// Keeps key/value pairs inside one page buffer, with offset slots growing up from the front and
// the bytes growing down from the end. A pair takes two slots, key start then value start, and an
// item ends where the one before it starts, or at 1024 for the first. Storing ab => xyz on an
// empty page gives count 2 and offsets 1022 and 1019. putpair does not test for room, so fitpair
// has to pass first. Returned items point into the page and go stale when it changes.
constexpr int kPage = PAGESTORE_PAGE;

inline int16_t ld(const char *page, int i) {
  int16_t v;
  memcpy(&v, page + 2 * i, 2);
  return v;
}
inline void st(char *page, int i, int v) {
  int16_t s = (int16_t)v;
  memcpy(page + 2 * i, &s, 2);
}
// ld(page, 0) is the count; ld(page, i) for i >= 1 is offsets[i]
inline int count(const char *page) { return ld(page, 0); }
inline int top(const char *page) {
  int n = count(page);
  return n > 0 ? ld(page, n) : kPage;
}

}  // namespace

extern "C" {

int chkpage(const char *page) {
  int n = count(page);
  // 510 is the largest even count whose offset table, 2 + 2 * 510 = 1022 bytes, still fits in the
  // page.
  if (n < 0 || (n & 1) || n > 510) return 0;
  if (n == 0) return 1;
  int bound = kPage;
  for (int i = 1; i < n; i += 2) {
    int k = ld(page, i), v = ld(page, i + 1);
    if (k > bound || v > bound || v > k) return 0;
    bound = v;
  }
  // The loop has shown that offsets never rise, so testing the last one against the end of the
  // table covers them all, negative ones included.
  return ld(page, n) >= 2 + 2 * n;
}

int fitpair(const char *page, int32_t need) {
  int n = count(page);
  int room = top(page) - 2 * (n + 1);
  // The 4 bytes are the pair's two new slots. An empty page has 1022 bytes of room, so need can
  // reach 1018.
  return (int64_t)need + 4 <= room;
}

void putpair(char *page, pagestore_item key, pagestore_item val) {
  int n = count(page);
  int t = top(page);
  t -= key.size;
  if (key.size) memcpy(page + t, key.data, (size_t)key.size);
  st(page, n + 1, t);
  t -= val.size;
  if (val.size) memcpy(page + t, val.data, (size_t)val.size);
  st(page, n + 2, t);
  st(page, 0, n + 2);
}

int seepair(const char *page, int32_t n, const char *key, int32_t size) {
  int end = kPage;
  for (int i = 1; i < n; i += 2) {
    int off = ld(page, i);
    if (size == end - off && (size == 0 || memcmp(key, page + off, (size_t)size) == 0)) return i;
    end = ld(page, i + 1);
  }
  return 0;
}

pagestore_item getpair(const char *page, pagestore_item key) {
  int n = count(page);
  int i;
  if (n == 0 || (i = seepair(page, n, key.data, key.size)) == 0) return nullitem;
  int k = ld(page, i), v = ld(page, i + 1);
  return {page + v, k - v};
}

int duppair(const char *page, pagestore_item key) {
  int n = count(page);
  return n > 0 && seepair(page, n, key.data, key.size) > 0;
}

pagestore_item getnkey(const char *page, int32_t k) {
  int n = count(page);
  if (k < 1 || n == 0) return nullitem;
  // Computed in 64 bits because doubling a large k would overflow int32.
  int64_t i = 2 * (int64_t)k - 1;
  if (i > n) return nullitem;
  int end = i > 1 ? ld(page, (int)i - 1) : kPage;
  int off = ld(page, (int)i);
  return {page + off, end - off};
}

int delpair(char *page, pagestore_item key) {
  int n = count(page);
  int i;
  if (n == 0 || (i = seepair(page, n, key.data, key.size)) == 0) return 0;
  if (i < n - 1) {
    int upper = i == 1 ? kPage : ld(page, i - 1);
    int lower = ld(page, i + 1);
    int gap = upper - lower;
    int from = ld(page, n);
    memmove(page + from + gap, page + from, (size_t)(lower - from));
    // Later pairs move down two slots and their bytes have moved up by gap. Deleting the first of
    // two pairs with offsets 1022, 1019, 1017, 1010 gives gap 5 and leaves 1022, 1015.
    for (int j = i; j <= n - 2; ++j) st(page, j, ld(page, j + 2) + gap);
  }
  st(page, 0, n - 2);
  return 1;
}

void splpage(char *page, char *second, int64_t sbit) {
  char scratch[kPage];
  // page is also a destination, so the pairs are read from a copy; key and val point into scratch
  // while putpair writes.
  memcpy(scratch, page, kPage);
  memset(page, 0, kPage);
  memset(second, 0, kPage);
  int n = count(scratch);
  int end = kPage;
  for (int i = 1; i < n; i += 2) {
    int k = ld(scratch, i), v = ld(scratch, i + 1);
    pagestore_item key{scratch + k, end - k}, val{scratch + v, k - v};
    char *to = (pagestore_hash(key.data, key.size) & (uint64_t)sbit) ? second : page;
    putpair(to, key, val);
    end = v;
  }
}

}  // extern "C"
