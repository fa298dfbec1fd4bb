// Heap calls made by StringScanner's attempts, counted by malloc, calloc and realloc of this
// executable (they stand in front of the C library's for every library in the process): a
// failed attempt makes none, and a scanner reuses its match region from one match to the next.
#include <gtest/gtest.h>

#include <cstddef>

#include "zolt/zolt.h"
#include "zolt_test.h"

extern "C" void Init_lexcursor(void);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNTS_HEAP_CALLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define COUNTS_HEAP_CALLS 0
#endif
#endif
#ifndef COUNTS_HEAP_CALLS
#define COUNTS_HEAP_CALLS 1
#endif

namespace {

thread_local bool counting = false;
thread_local long heap_calls = 0;

}  // namespace

#if COUNTS_HEAP_CALLS
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t n) {
  if (counting) heap_calls++;
  return __libc_malloc(n);
}
void *calloc(size_t k, size_t n) {
  if (counting) heap_calls++;
  return __libc_calloc(k, n);
}
void *realloc(void *p, size_t n) {
  if (counting) heap_calls++;
  return __libc_realloc(p, n);
}
}
#endif

namespace {

using zolt::test::protect;

zt_value scanner_class() {
  static bool loaded = false;
  if (!loaded) {
    Init_lexcursor();
    loaded = true;
  }
  return zt_const_get(zt_cObject, zt_intern("StringScanner"));
}

zt_value new_scanner(const char *text) {
  return zt_funcall(scanner_class(), zt_intern("new"), 1, zt_utf8_str_new_cstr(text));
}

zt_value regexp(const char *src) { return zt_eval_string(src); }

// Heap calls made by `rounds` calls of method on the scanner, the cursor put back to pos
// before each (after one call that is not counted: method caches and the region settle).
long heap_calls_of(zt_value sc, const char *method, zt_value re, long pos, int rounds) {
  zt_ident mid = zt_intern(method);
  zt_ident pos_set = zt_intern("pos=");
  zt_value at = ZT_INT2FIX(pos);
  zt_funcall(sc, pos_set, 1, at);
  zt_funcall(sc, mid, 1, re);
  heap_calls = 0;
  counting = true;
  for (int i = 0; i < rounds; i++) {
    zt_funcall(sc, pos_set, 1, at);
    zt_funcall(sc, mid, 1, re);
  }
  counting = false;
  return heap_calls;
}

TEST(ScannerHeap, FailedAttemptsMakeNoHeapCalls) {
  if (!COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizer's allocator stands in front of malloc";
  auto out = protect([] {
    zt_value sc = new_scanner("let x = foo(bar) + baz;\n");
    // one match of three groups first: the region has room for them
    zt_value groups = regexp("/(\\w+) (\\w) (=)/");
    EXPECT_NE(ZT_VALUE_NIL, zt_funcall(sc, zt_intern("match?"), 1, groups));
    for (const char *src : {"/\\d+/", "/(\\d)(x)?/", "/\\Ax/", "/[A-Z]+/"}) {
      zt_value re = regexp(src);
      for (const char *m : {"scan", "skip", "match?", "check", "scan_until", "skip_until",
                            "exist?", "check_until"}) {
        EXPECT_EQ(ZT_VALUE_NIL, zt_funcall(sc, zt_intern(m), 1, re)) << src << " " << m;
        EXPECT_EQ(0, heap_calls_of(sc, m, re, 3, 200)) << src << " " << m;
      }
    }
  });
  ASSERT_FALSE(out.raised()) << zolt::test::message(out.error);
}

TEST(ScannerHeap, TheCountSeesAStringResult) {
  if (!COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizer's allocator stands in front of malloc";
  auto out = protect([] {
    zt_value sc = new_scanner("a line longer than a string holds in its object\n");
    EXPECT_LE(200, heap_calls_of(sc, "scan", regexp("/.{40}/"), 0, 200));
  });
  ASSERT_FALSE(out.raised()) << zolt::test::message(out.error);
}

// A successful match fills the scanner's region in place.
TEST(ScannerHeap, LengthResultsReuseTheRegion) {
  if (!COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizer's allocator stands in front of malloc";
  auto out = protect([] {
    zt_value sc = new_scanner("let x = foo(bar) + baz;\n");
    for (const char *src : {"/\\w+/", "/(\\w+) (=) (\\w+)/", "/(y)|(x)/"}) {
      zt_value re = regexp(src);
      for (const char *m : {"skip", "match?", "skip_until", "exist?"}) {
        zt_funcall(sc, zt_intern("pos="), 1, ZT_INT2FIX(4));
        EXPECT_NE(ZT_VALUE_NIL, zt_funcall(sc, zt_intern(m), 1, re)) << src << " " << m;
        EXPECT_EQ(0, heap_calls_of(sc, m, re, 4, 200)) << src << " " << m;
      }
    }
  });
  ASSERT_FALSE(out.raised()) << zolt::test::message(out.error);
}

}  // namespace
