// The Pagestore engine alone: N stores of "key%08d" with 100-byte values, then N fetches of
// random keys (each on a page not cached). Prints stores/s and fetches/s.
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "pagestore.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  long n = atol(argv[2]);
  pagestore_handle *db = pagestore_open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (!db) return 1;
  std::string value(100, 'v');
  char key[16];
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    snprintf(key, sizeof key, "key%08ld", i);
    if (pagestore_store(db, {key, 11}, {value.data(), 100}, PAGESTORE_REPLACE) != 0) return 1;
  }
  auto t1 = std::chrono::steady_clock::now();
  std::mt19937 rng(1);
  long found = 0;
  for (long i = 0; i < n; ++i) {
    snprintf(key, sizeof key, "key%08ld", (long)(rng() % n));
    found += pagestore_fetch(db, {key, 11}).data != nullptr;
  }
  auto t2 = std::chrono::steady_clock::now();
  pagestore_close(db);
  double s = std::chrono::duration<double>(t1 - t0).count(), f = std::chrono::duration<double>(t2 - t1).count();
  printf("engine     store      %9.3fs %12.0f\nengine     fetch      %9.3fs %12.0f  (%ld found)\n", s, n / s,
         f, n / f, found);
  return found == n ? 0 : 1;
}
