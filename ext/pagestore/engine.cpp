// The Pagestore engine: opening a store, lookups through the split bitmap, fetch, store
// with page splits, delete, and the iteration over every key.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "pagestore.h"

extern "C" PAGESTORE_API const pagestore_item nullitem = {nullptr, 0};

namespace {

constexpr int kPage = PAGESTORE_PAGE;
constexpr int kBlock = PAGESTORE_DIR_BLOCK;
constexpr int64_t kBlockBits = (int64_t)kBlock * 8;
constexpr int kSplits = 10;
constexpr int kMaxDepth = 31;

constexpr int64_t mask_of(int d) { return ((int64_t)1 << d) - 1; }

// Reads a whole page or block at off into buf, zero where the file holds nothing.
bool read_at(int fd, char *buf, size_t size, off_t off) {
  memset(buf, 0, size);
  size_t got = 0;
  while (got < size) {
    ssize_t r = pread(fd, buf + got, size - got, off + (off_t)got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    got += (size_t)r;
  }
  return true;
}

bool write_at(int fd, const char *buf, size_t size, off_t off) {
  size_t put = 0;
  while (put < size) {
    ssize_t w = pwrite(fd, buf + put, size - put, off + (off_t)put);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    put += (size_t)w;
  }
  return true;
}

int fd_set_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  if (fd <= 2 || (flags & FD_CLOEXEC)) return 0;
  return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

// The cached buffer of a directory block, reading it when its slot holds another block;
// null when the read failed.
char *load_dir_block(pagestore_handle *db, int64_t block) {
  const int slot = (int)(block % PAGESTORE_DIR_SLOTS);
  char *buf = db->dir_buf[slot];
  if (block == db->cached_dir_block[slot]) return buf;
  if (!read_at(db->dir_fd, buf, kBlock, (off_t)block * kBlock)) {
    db->cached_dir_block[slot] = -1;
    return nullptr;
  }
  db->cached_dir_block[slot] = block;
  return buf;
}

bool setdbit(pagestore_handle *db, int64_t bit) {
  int64_t byte = bit / 8, block = byte / kBlock;
  char *buf = load_dir_block(db, block);
  if (!buf) return false;
  buf[byte % kBlock] |= (char)(1 << (bit % 8));
  if (bit >= db->dir_bits) db->dir_bits = (block + 1) * kBlockBits;
  if (!write_at(db->dir_fd, buf, kBlock, (off_t)block * kBlock)) {
    db->cached_dir_block[block % PAGESTORE_DIR_SLOTS] = -1;
    return false;
  }
  return true;
}

// Loads page p into page_buf unless it is the cached one.
bool load_page(pagestore_handle *db, int64_t p) {
  if (p == db->cached_page) return true;
  if (!read_at(db->page_fd, db->page_buf, kPage, (off_t)p * kPage) || !chkpage(db->page_buf)) {
    db->cached_page = -1;
    return false;
  }
  db->cached_page = p;
  return true;
}

bool getpage(pagestore_handle *db, uint64_t hash) {
  // the directory walk, holding the block of the bits it is reading
  uint64_t b = 0;
  const uint64_t bits = (uint64_t)db->dir_bits;
  int d = 0;
  int64_t block = -1;
  const char *buf = nullptr;
  while (b < bits) {
    if ((int64_t)(b / kBlockBits) != block) {
      block = (int64_t)(b / kBlockBits);
      if (!(buf = load_dir_block(db, block))) return false;
    }
    if (!((buf[(b / 8) % kBlock] >> (b % 8)) & 1)) break;
    b = (hash & ((uint64_t)1 << d)) ? 2 * b + 2 : 2 * b + 1;
    ++d;
    if (d > kMaxDepth) return false;  // a directory deeper than any split can make
  }
  db->cur_bit = (int64_t)b;
  db->hash_mask = mask_of(d);
  return load_page(db, (int64_t)(hash & (uint64_t)db->hash_mask));
}

bool write_page(pagestore_handle *db, const char *buf, int64_t p) {
  bool ok = write_at(db->page_fd, buf, kPage, (off_t)p * kPage);
  if (db->ahead_first >= 0 && p >= db->ahead_first && p < db->ahead_first + db->ahead_pages) {
    if (ok)
      memcpy(db->ahead_buf[p - db->ahead_first], buf, kPage);
    else
      db->ahead_first = -1;  // the file may hold part of it: read again
  }
  return ok;
}

// Splits the key's page until the pair fits. Each split writes the half that moves to the
// sibling first, then the split bit, then the half that stays, so that a pair already
// stored is on some page the directory leads to at every moment.
bool makroom(pagestore_handle *db, uint64_t hash, int32_t need) {
  for (int n = 0; n < kSplits; ++n) {
    if (db->hash_mask == mask_of(kMaxDepth)) return false;  // depth 31 never splits
    const int64_t p = db->cached_page;
    const int64_t s = db->hash_mask + 1;
    const int64_t q = p + s;
    char sibling[kPage];
    splpage(db->page_buf, sibling, s);
    if (!write_page(db, sibling, q)) return false;
    if (!setdbit(db, db->cur_bit)) return false;
    if (!write_page(db, db->page_buf, p)) return false;
    if (hash & (uint64_t)s) {
      memcpy(db->page_buf, sibling, kPage);
      db->cached_page = q;
    }
    if (fitpair(db->page_buf, need)) return true;
    db->cur_bit = (hash & (uint64_t)s) ? 2 * db->cur_bit + 2 : 2 * db->cur_bit + 1;
    db->hash_mask |= s;
  }
  return false;
}

bool bad_key(const pagestore_handle *db, pagestore_item key) {
  return !db || !key.data || key.size < 0;
}

// Reads pages from p on into the read-ahead buffer: the number of pages the file holds there
// (a short last one zero-filled), 0 at its end, -1 when the read fails.
int64_t read_ahead(pagestore_handle *db, int64_t p) {
  db->ahead_first = -1;
  char *buf = db->ahead_buf[0];
  const size_t size = sizeof db->ahead_buf;
  size_t got = 0;
  while (got < size) {
    ssize_t r = pread(db->page_fd, buf + got, size - got, (off_t)p * kPage + (off_t)got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += (size_t)r;
  }
  int64_t pages = (int64_t)((got + kPage - 1) / kPage);
  memset(buf + got, 0, (size_t)pages * kPage - got);
  db->ahead_first = p;
  db->ahead_pages = pages;
  return pages;
}

pagestore_item getnext(pagestore_handle *db) {
  for (;;) {
    // a fetch or change of another key may have loaded another page: resume on ours
    if (db->cached_page != db->page_cursor && !load_page(db, db->page_cursor)) {
      db->flags |= PAGESTORE_IO_ERROR;
      return nullitem;
    }
    pagestore_item key = getnkey(db->page_buf, ++db->key_cursor);
    if (key.data) return key;
    db->key_cursor = 0;
    int64_t next = db->page_cursor + 1;
    if (db->ahead_first < 0 || next < db->ahead_first || next >= db->ahead_first + db->ahead_pages) {
      // Holes read as empty pages: skip them whole. Deep splits leave page files sparse.
      off_t data = lseek(db->page_fd, (off_t)next * kPage, SEEK_DATA);
      if (data < 0 && errno == ENXIO) {
        db->page_cursor = next;
        memset(db->page_buf, 0, kPage);
        db->cached_page = next;  // past the end: the cleared buffer is that empty page
        return nullitem;
      }
      if (data > 0 && data / kPage > next) next = data / kPage;
      if (next > mask_of(kMaxDepth)) return nullitem;
      int64_t pages = read_ahead(db, next);
      if (pages == 0) {
        db->page_cursor = next;
        memset(db->page_buf, 0, kPage);
        db->cached_page = next;  // past the end: the cleared buffer is that empty page
        return nullitem;
      }
      if (pages < 0) {
        db->page_cursor = next;
        db->cached_page = -1;
        db->flags |= PAGESTORE_IO_ERROR;
        return nullitem;
      }
    }
    db->page_cursor = next;
    memcpy(db->page_buf, db->ahead_buf[next - db->ahead_first], kPage);
    if (!chkpage(db->page_buf)) {
      db->cached_page = -1;
      db->flags |= PAGESTORE_IO_ERROR;
      return nullitem;
    }
    db->cached_page = next;
  }
}

}  // namespace

extern "C" {

uint64_t pagestore_hash(const char *data, int32_t len) {
  uint64_t h = 0;
  const auto *p = reinterpret_cast<const unsigned char *>(data);
  for (int32_t i = 0; i < len; ++i) h = p[i] + 65587 * h;
  return h;
}

pagestore_handle *pagestore_open(const char *name, int flags, int mode) {
  if (!name || !*name) {
    errno = EINVAL;
    return nullptr;
  }
  size_t n = strlen(name);
  char *buf = static_cast<char *>(malloc(2 * n + 10));
  if (!buf) {
    errno = ENOMEM;
    return nullptr;
  }
  memcpy(buf, name, n);
  memcpy(buf + n, ".dir", 5);
  char *pag = buf + n + 5;
  memcpy(pag, name, n);
  memcpy(pag + n, ".pag", 5);
  pagestore_handle *db = pagestore_prep(buf, pag, flags, mode);
  int saved = errno;
  free(buf);
  errno = saved;
  return db;
}

pagestore_handle *pagestore_prep(const char *dirname, const char *pagname, int flags, int mode) {
  // zeroed: the directory buffers are an empty directory's blocks (a large allocation is
  // zeroed by the system, page by page, only where it is touched)
  auto *db = static_cast<pagestore_handle *>(calloc(1, sizeof(pagestore_handle)));
  if (!db) {
    errno = ENOMEM;
    return nullptr;
  }
  db->page_fd = db->dir_fd = -1;
  db->flags = 0;
  db->hash_mask = db->page_cursor = 0;
  db->key_cursor = 0;
  if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  if ((flags & O_ACCMODE) == O_RDONLY) db->flags = PAGESTORE_READ_ONLY;
  flags |= O_CLOEXEC;
  struct stat st;
  if ((db->page_fd = open(pagname, flags, mode)) < 0 || fd_set_cloexec(db->page_fd) < 0 ||
      (db->dir_fd = open(dirname, flags, mode)) < 0 || fd_set_cloexec(db->dir_fd) < 0 ||
      fstat(db->dir_fd, &st) < 0) {
    int saved = errno;
    if (db->dir_fd >= 0) close(db->dir_fd);
    if (db->page_fd >= 0) close(db->page_fd);
    free(db);
    errno = saved;
    return nullptr;
  }
  db->dir_bits = (int64_t)st.st_size * 8;
  // an empty directory: the cleared buffers are its blocks, all clear
  for (int i = 0; i < PAGESTORE_DIR_SLOTS; ++i) db->cached_dir_block[i] = st.st_size == 0 ? i : -1;
  db->cached_page = -1;
  db->cur_bit = 0;
  db->ahead_first = -1;
  return db;
}

void pagestore_close(pagestore_handle *db) {
  if (!db) {
    errno = EINVAL;
    return;
  }
  close(db->dir_fd);
  close(db->page_fd);
  free(db);
}

pagestore_item pagestore_fetch(pagestore_handle *db, pagestore_item key) {
  if (bad_key(db, key)) {
    errno = EINVAL;
    return nullitem;
  }
  if (!getpage(db, pagestore_hash(key.data, key.size))) {
    db->flags |= PAGESTORE_IO_ERROR;
    return nullitem;
  }
  return getpair(db->page_buf, key);
}

int pagestore_store(pagestore_handle *db, pagestore_item key, pagestore_item val, int mode) {
  if (bad_key(db, key) || val.size < 0 || (!val.data && val.size)) {
    errno = EINVAL;
    return -1;
  }
  if (db->flags & PAGESTORE_READ_ONLY) {
    errno = EPERM;
    return -1;
  }
  int32_t need;
  if (__builtin_add_overflow(key.size, val.size, &need) || need > PAGESTORE_PAIR_MAX) {
    errno = EINVAL;
    return -1;
  }
  const uint64_t hash = pagestore_hash(key.data, key.size);
  if (!getpage(db, hash)) {
    db->flags |= PAGESTORE_IO_ERROR;
    return -1;
  }
  // the old pair of a replace, kept to put back should no room be found
  char old[PAGESTORE_PAIR_MAX];
  int32_t old_size = -1;
  if (mode == PAGESTORE_REPLACE) {
    pagestore_item v = getpair(db->page_buf, key);
    if (v.data) {
      old_size = v.size;
      memcpy(old, v.data, (size_t)v.size);
    }
    delpair(db->page_buf, key);
  } else if (duppair(db->page_buf, key)) {
    return 1;
  }
  if (!fitpair(db->page_buf, need) && !makroom(db, hash, need)) {
    int saved = errno;
    if (old_size >= 0 && db->cached_page >= 0 &&
        fitpair(db->page_buf, key.size + old_size)) {
      putpair(db->page_buf, key, {old, old_size});
      if (!write_page(db, db->page_buf, db->cached_page)) db->cached_page = -1;
    }
    db->cached_page = -1;
    db->flags |= PAGESTORE_IO_ERROR;
    errno = saved;
    return -1;
  }
  putpair(db->page_buf, key, val);
  if (!write_page(db, db->page_buf, db->cached_page)) {
    db->cached_page = -1;
    db->flags |= PAGESTORE_IO_ERROR;
    return -1;
  }
  return 0;
}

int pagestore_delete(pagestore_handle *db, pagestore_item key) {
  if (bad_key(db, key)) {
    errno = EINVAL;
    return -1;
  }
  if (db->flags & PAGESTORE_READ_ONLY) {
    errno = EPERM;
    return -1;
  }
  if (!getpage(db, pagestore_hash(key.data, key.size))) {
    db->flags |= PAGESTORE_IO_ERROR;
    return -1;
  }
  if (!delpair(db->page_buf, key)) return -1;
  if (!write_page(db, db->page_buf, db->cached_page)) {
    db->cached_page = -1;
    db->flags |= PAGESTORE_IO_ERROR;
    return -1;
  }
  return 0;
}

pagestore_item pagestore_firstkey(pagestore_handle *db) {
  if (!db) {
    errno = EINVAL;
    return nullitem;
  }
  db->cached_page = -1;
  db->ahead_first = -1;  // a new walk reads the file afresh
  if (!load_page(db, 0)) {
    db->flags |= PAGESTORE_IO_ERROR;
    return nullitem;
  }
  db->page_cursor = 0;
  db->key_cursor = 0;
  return getnext(db);
}

pagestore_item pagestore_nextkey(pagestore_handle *db) {
  if (!db) {
    errno = EINVAL;
    return nullitem;
  }
  return getnext(db);
}

}  // extern "C"
