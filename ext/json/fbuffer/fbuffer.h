// The growable byte buffer both JSON plug-ins build text in. Each plug-in compiles its own
// copy: every function has internal linkage.
#ifndef ZOLT_JSON_FBUFFER_H
#define ZOLT_JSON_FBUFFER_H

#include <array>
#include <cstdint>
#include <cstring>

#include "zolt/zolt.h"

namespace zolt::json {

// Collects bytes in a doubling heap block and turns them into a UTF-8 string. fbuffer_alloc leaves
// bytes null until the first append, and the append functions have fbuffer_inc_capa make or
// enlarge the block when the free space is too small. length stays at or below capacity. A buffer
// ends in fbuffer_free or fbuffer_to_s, which frees it too, and FbufferHolder covers the time
// before that.
struct fbuffer {
  uint64_t initial_capacity;
  char *bytes;
  uint64_t length;
  uint64_t capacity;
};

inline constexpr uint64_t kFbufferDefaultCapacity = 1024;

[[maybe_unused]] static fbuffer *fbuffer_alloc(uint64_t initial_capacity) {
  auto *fb = static_cast<fbuffer *>(zolt_xmalloc(sizeof(fbuffer)));
  std::memset(fb, 0, sizeof *fb);
  fb->initial_capacity = initial_capacity ? initial_capacity : kFbufferDefaultCapacity;
  return fb;
}

[[maybe_unused]] static void fbuffer_free(fbuffer *fb) {
  if (fb->bytes) zolt_xfree(fb->bytes);
  zolt_xfree(fb);
}

// Keeps the block and its capacity for the next text.
[[maybe_unused]] static void fbuffer_clear(fbuffer *fb) { fb->length = 0; }

[[maybe_unused]] static void fbuffer_inc_capa(fbuffer *fb, uint64_t n) {
  if (!fb->bytes) {
    fb->bytes = static_cast<char *>(zolt_xmalloc2(fb->initial_capacity, 1));
    fb->capacity = fb->initial_capacity;
  }
  uint64_t required = fb->capacity;
  // Subtracting avoids the overflow that length + n could have. With 1024 bytes, 1000 used and 100
  // wanted, 24 are free, so one doubling to 2048 suffices. The capacity must not be 0, or doubling
  // would not end; fbuffer_alloc sees to that.
  while (required - fb->length < n) {
    if (required > UINT64_MAX / 2) zt_memerror();
    required *= 2;
  }
  if (required > fb->capacity) {
    fb->bytes = static_cast<char *>(zolt_xrealloc2(fb->bytes, required, 1));
    fb->capacity = required;
  }
}

// p must not point into fb's own block, because growing may move it. A zero n returns before p is
// used, so p may then be null.
[[maybe_unused]] static inline void fbuffer_append(fbuffer *fb, const char *p, uint64_t n) {
  if (n == 0) return;
  if (!fb->bytes || fb->capacity - fb->length < n) fbuffer_inc_capa(fb, n);
  std::memcpy(fb->bytes + fb->length, p, n);
  fb->length += n;
}

// The conversion may put another object in str, so the length is read afterwards. The guard keeps
// that object alive while its bytes are copied.
[[maybe_unused]] static void fbuffer_append_str(fbuffer *fb, zt_value str) {
  const char *p = zt_string_value_ptr(&str);
  fbuffer_append(fb, p, static_cast<uint64_t>(zt_string_length(str)));
  zt_gc_guarded_ptr(&str);
}

[[maybe_unused]] static inline void fbuffer_append_char(fbuffer *fb, char c) {
  if (!fb->bytes || fb->capacity == fb->length) fbuffer_inc_capa(fb, 1);
  fb->bytes[fb->length++] = c;
}

[[maybe_unused]] static void freverse(char *start, char *end) {
  while (end > start) {
    char c = *end;
    *end-- = *start;
    *start++ = c;
  }
}

// Writes digits backwards, then the sign, then reverses: -120 becomes "021-" and then "-120",
// returning 4. No terminator is written.
[[maybe_unused]] static long fltoa(int64_t number, char *buf) {
  static const char digits[] = "0123456789";
  // the magnitude in unsigned arithmetic, so that the most negative value has one too
  uint64_t m = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  char *p = buf;
  do {
    *p++ = digits[m % 10];
    m /= 10;
  } while (m);
  if (number < 0) *p++ = '-';
  freverse(buf, p - 1);
  return p - buf;
}

[[maybe_unused]] static void fbuffer_append_long(fbuffer *fb, int64_t number) {
  // Enough for the longest case, 19 digits and a minus sign.
  char buf[20];
  long len = fltoa(number, buf);
  fbuffer_append(fb, buf, static_cast<uint64_t>(len));
}

[[maybe_unused]] static fbuffer *fbuffer_dup(const fbuffer *fb) {
  fbuffer *copy = fbuffer_alloc(fb->length);
  fbuffer_append(copy, fb->bytes, fb->length);
  return copy;
}

// Consumes fb, so the caller must not use or free it afterwards.
[[maybe_unused]] static zt_value fbuffer_to_s(fbuffer *fb) {
  zt_value result = zt_str_new(fb->bytes, static_cast<long>(fb->length));
  fbuffer_free(fb);
  zt_enc_associate(result, zt_utf8_encoding());
  return result;
}

}  // namespace zolt::json

namespace {

using zolt::json::fbuffer;

// Owns a buffer until it is handed on; releases it when an exception leaves the scope.
class FbufferHolder {
 public:
  explicit FbufferHolder(fbuffer *fb) : fb_(fb) {}
  // A copy would free the same buffer a second time.
  FbufferHolder(const FbufferHolder &) = delete;
  FbufferHolder &operator=(const FbufferHolder &) = delete;
  ~FbufferHolder() {
    if (fb_) zolt::json::fbuffer_free(fb_);
  }
  fbuffer *get() const { return fb_; }
  // Needed before giving the buffer to fbuffer_to_s, which frees it; afterwards the destructor has
  // nothing to do.
  fbuffer *release() {
    fbuffer *fb = fb_;
    fb_ = nullptr;
    return fb;
  }

 private:
  fbuffer *fb_;
};

}  // namespace

#endif
