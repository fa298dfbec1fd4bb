// libFuzzer harness for the Pagestore engine: the input is split into a directory file, a
// page file and a list of operations; the engine opens the pair, runs fetch, store and
// delete of keys taken from the input and a bounded walk. Damaged pages must come back as
// the empty item with PAGESTORE_IO_ERROR set, never as a crash or an access outside a buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pagestore.h"

namespace {

std::string dir_path() {
  static std::string base = [] {
    char tmpl[] = "/tmp/pagestore-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl)) + "/db";
  }();
  return base;
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) abort();
  if (size && write(fd, data, size) != (ssize_t)size) abort();
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  // sizes of the two files from the first bytes, in pages and directory bytes
  size_t dir_len = (size_t)data[0] * 16;
  size_t pag_len = (size_t)(data[1] % 8) * 1024 + data[2];
  data += 3;
  size -= 3;
  if (dir_len > size) dir_len = size;
  write_file(dir_path() + ".dir", data, dir_len);
  data += dir_len;
  size -= dir_len;
  if (pag_len > size) pag_len = size;
  write_file(dir_path() + ".pag", data, pag_len);
  data += pag_len;
  size -= pag_len;

  pagestore_handle *db = pagestore_open(dir_path().c_str(), O_RDWR, 0);
  if (!db) return 0;
  // operations: one byte of kind, one of key length, then the key (and a value of that
  // length from the following bytes)
  while (size >= 2) {
    int kind = data[0] % 4;
    size_t klen = data[1] % 32;
    data += 2;
    size -= 2;
    if (klen > size) klen = size;
    pagestore_item key{reinterpret_cast<const char *>(data), (int32_t)klen};
    data += klen;
    size -= klen;
    switch (kind) {
      case 0: {
        pagestore_item v = pagestore_fetch(db, key);
        if (v.data) {
          volatile char sink = 0;
          for (int32_t i = 0; i < v.size; ++i) sink ^= v.data[i];
        }
        break;
      }
      case 1: {
        size_t vlen = size < 200 ? size : 200;
        pagestore_item val{reinterpret_cast<const char *>(data), (int32_t)vlen};
        pagestore_store(db, key, val, PAGESTORE_REPLACE);
        break;
      }
      case 2:
        pagestore_delete(db, key);
        break;
      default: {
        int n = 0;
        for (pagestore_item k = pagestore_firstkey(db); k.data && n < 300; k = pagestore_nextkey(db), ++n) {
          volatile char sink = 0;
          for (int32_t i = 0; i < k.size; ++i) sink ^= k.data[i];
          pagestore_fetch(db, k);
        }
      }
    }
  }
  pagestore_close(db);
  return 0;
}
