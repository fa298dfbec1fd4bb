// The pool of line strings' buffers, shared by the string unit and the collector's sweep.
#pragma once
#include <vector>

#include "internal.h"

namespace zt {

constexpr uint64_t STR_POOLED = ZT_FLAG_USER(11);  // the buffer may go back to the line pool

// Buffers of line strings by size class, recycled through the collector's sweep: a line costs
// a pop and a push instead of a malloc and a free (sweep frees in bursts, which glibc's caches
// do not absorb). Each is an ordinary malloc block of its class's size, so any other path may
// realloc or free it; only a string still flagged and still of its class's size comes back.
// Under the interpreter lock only. Without caching under AddressSanitizer, which should see
// every free.
struct LinePool {
  static constexpr long kSize[] = {32, 48, 64, 96, 128, 192, 256, 384, 512};
  static constexpr int kClasses = (int)(sizeof kSize / sizeof kSize[0]);
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kCacheBytes = 0;
#else
  static constexpr size_t kCacheBytes = 16u << 20;
#endif
  // the sizes are multiples of 16: the class of a size by its 16-byte step
  static constexpr signed char kStep[kSize[kClasses - 1] / 16] = {
      0, 0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8};
  // pool takes reported to the collector's pacing in batches of about this many bytes
  static constexpr size_t kPressureBatch = 16u << 10;

  // the free blocks of each class, kept apart from the blocks: a pop touches no cold memory
  std::vector<void *> free_list[kClasses];
  size_t cached = 0;
  size_t unreported = 0;  // bytes taken from the pool not yet reported as heap pressure

  // the smallest class of at least `bytes` (> 0), -1 above the largest (read for every line
  // made and freed)
  static constexpr int class_of(long bytes) {
    return bytes > kSize[kClasses - 1] ? -1 : kStep[(bytes - 1) >> 4];
  }
  char *take(int k) {
    if (!free_list[k].empty()) {
      void *p = free_list[k].back();
      free_list[k].pop_back();
      // the class's next buffer, last written a collection ago, is fetched meanwhile
      if (!free_list[k].empty()) {
        char *next = (char *)free_list[k].back();
        __builtin_prefetch(next, 1);
        if (kSize[k] > 64) __builtin_prefetch(next + 64, 1);
      }
      cached -= (size_t)kSize[k];
      if ((unreported += (size_t)kSize[k]) >= kPressureBatch) {
        zt::add_heap_pressure(unreported);
        unreported = 0;
      }
      return (char *)p;
    }
    return (char *)zolt_xmalloc((size_t)kSize[k]);
  }
  // false: not a class's size, or the cache is full
  bool give(char *p, long capa) {
    int k = capa > 0 ? class_of(capa + 1) : -1;
    if (k < 0 || kSize[k] != capa + 1 || cached + (size_t)kSize[k] > kCacheBytes) return false;
    free_list[k].push_back(p);
    cached += (size_t)kSize[k];
    return true;
  }
};
constexpr bool classes_follow_sizes() {
  for (long b = 1; b <= LinePool::kSize[LinePool::kClasses - 1]; b++) {
    int k = LinePool::class_of(b);
    if (LinePool::kSize[k] < b || (k > 0 && LinePool::kSize[k - 1] >= b)) return false;
  }
  return LinePool::class_of(LinePool::kSize[LinePool::kClasses - 1] + 1) == -1;
}
static_assert(classes_follow_sizes(), "LinePool::kStep gives the smallest class of each size");
// Never destroyed: strings are freed until the process ends.
union LinePoolHolder {
  LinePool pool;
  constexpr LinePoolHolder() : pool() {}
  ~LinePoolHolder() {}
};
inline constinit LinePoolHolder line_pool_holder;
inline LinePool &line_pool() { return line_pool_holder.pool; }  // (read for every line made and freed)

// A new String of the n bytes at p (a line just cut from a read buffer): in the slot when they
// fit, else in a buffer of the pool (above its largest class, an ordinary one). `extra`: more
// header flags (the taint).
inline __attribute__((always_inline)) zt_value line_string_new(const char *p, long n, int encidx, uint64_t extra) {
  uint64_t f = T_STRING | ((uint64_t)encidx << ENC_SHIFT) | extra;
  if (n <= ZT_STRING_EMBED_CAPA) {
    zt_value s = new_object(zt_cString, f | ((uint64_t)n << ZT_STRING_EMBED_LEN_SHIFT));
    auto *o = (zt_string_object *)(uintptr_t)s;
    memcpy(o->as.ary, p, (size_t)n);
    o->as.ary[n] = '\0';
    return s;
  }
  int k = LinePool::class_of(n + 1);
  if (k < 0) {
    zt_value s = str_new(std::string_view(p, (size_t)n), encidx);
    ZT_HEADER(s)->flags |= extra;
    return s;
  }
  zt_value s = new_object(zt_cString, f | ZT_STRING_HEAP_FLAG | STR_POOLED);
  char *buf = line_pool().take(k);
  memcpy(buf, p, (size_t)n);
  buf[n] = '\0';
  auto *o = (zt_string_object *)(uintptr_t)s;
  o->as.heap.len = n;
  o->as.heap.ptr = buf;
  o->as.heap.aux.capa = LinePool::kSize[k] - 1;
  return s;
}

}  // namespace zt
