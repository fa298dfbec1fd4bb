// The native dispatch of DL::CFunc#call alone: 10^7 calls of f(int) through the shape
// table (one word, int result, conversion included). Prints nanoseconds per call.
#include <chrono>
#include <cstdio>
#include <dlfcn.h>

#include "call_shapes.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  void *lib = dlopen(argv[1], RTLD_NOW);
  void *f = lib ? dlsym(lib, "f") : nullptr;
  if (!f) return 1;
  constexpr long kCalls = 10'000'000;
  uint64_t words[zolt::dl::kStackSize] = {};
  long check = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < kCalls; i++) {
    words[0] = static_cast<uint64_t>(i);
    zolt::dl::Outcome o;
    zolt::dl::kShapes[4][1](f, words, o);
    check += ZT_FIX2LONG(o.finish(o.result));
  }
  auto t1 = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls;
  std::printf("dispatch_ns %.1f\ncheck %ld\n", ns, check);
  return 0;
}
