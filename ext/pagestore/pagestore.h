/* The Pagestore engine: a key/value store in two files (name.dir, a bitmap of page
 * splits, and name.pag, 1024-byte pages of pairs), grown by extendible hashing.
 *
 * A plain C library over the system calls: it never calls the interpreter and reports
 * failures through its results, errno and PAGESTORE_IO_ERROR in the handle. Every change
 * is written before the call returns; nothing is synced, and nothing is locked.
 * The hash is invertible, so chosen keys can force splits; a pair holds at most 1008
 * bytes. */
#ifndef PAGESTORE_H
#define PAGESTORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAGESTORE_API __attribute__((visibility("default")))

typedef struct {
  const char *data;
  int32_t size;
} pagestore_item;

enum { PAGESTORE_PAGE = 1024, PAGESTORE_DIR_BLOCK = 4096, PAGESTORE_PAIR_MAX = 1008 };
/* directory blocks cached, by block number modulo this: a directory of up to 1 MiB (the
 * bits of depths 0 to 22) is held whole, so a lookup in a large store reads one page and no
 * block; a walk touches one block per depth beyond 14, and fewer slots made them evict
 * each other */
enum { PAGESTORE_DIR_SLOTS = 256 };
/* pages the iteration reads at once, from the start of the next run of data */
enum { PAGESTORE_AHEAD = 32 };
enum { PAGESTORE_INSERT = 0, PAGESTORE_REPLACE = 1 };
enum { PAGESTORE_READ_ONLY = 1, PAGESTORE_IO_ERROR = 2 };

typedef struct pagestore_handle {
  int32_t dir_fd;
  int32_t page_fd;
  int32_t flags;
  int32_t key_cursor;
  int64_t dir_bits;
  int64_t cur_bit;
  int64_t hash_mask;
  int64_t page_cursor;
  int64_t cached_page;
  char page_buf[PAGESTORE_PAGE];
  int64_t cached_dir_block[PAGESTORE_DIR_SLOTS];
  char dir_buf[PAGESTORE_DIR_SLOTS][PAGESTORE_DIR_BLOCK];
  /* the iteration's read-ahead: pages ahead_first .. ahead_first + ahead_pages - 1 as the
   * file holds them (every page write of the handle updates its copy); ahead_first -1 for
   * none */
  int64_t ahead_first;
  int64_t ahead_pages;
  char ahead_buf[PAGESTORE_AHEAD][PAGESTORE_PAGE];
} pagestore_handle;

PAGESTORE_API extern const pagestore_item nullitem;

PAGESTORE_API pagestore_handle *pagestore_open(const char *name, int flags, int mode);
PAGESTORE_API pagestore_handle *pagestore_prep(const char *dirname, const char *pagname, int flags,
                                               int mode);
PAGESTORE_API void pagestore_close(pagestore_handle *db);
PAGESTORE_API pagestore_item pagestore_fetch(pagestore_handle *db, pagestore_item key);
PAGESTORE_API int pagestore_store(pagestore_handle *db, pagestore_item key, pagestore_item val,
                                  int mode);
PAGESTORE_API int pagestore_delete(pagestore_handle *db, pagestore_item key);
PAGESTORE_API pagestore_item pagestore_firstkey(pagestore_handle *db);
PAGESTORE_API pagestore_item pagestore_nextkey(pagestore_handle *db);
PAGESTORE_API uint64_t pagestore_hash(const char *data, int32_t len);

/* page operations on one 1024-byte page in memory (page.cpp) */
int chkpage(const char *page);
int fitpair(const char *page, int32_t need);
void putpair(char *page, pagestore_item key, pagestore_item val);
int seepair(const char *page, int32_t n, const char *key, int32_t size);
pagestore_item getpair(const char *page, pagestore_item key);
int duppair(const char *page, pagestore_item key);
pagestore_item getnkey(const char *page, int32_t k);
int delpair(char *page, pagestore_item key);
void splpage(char *page, char *second, int64_t sbit);

#ifdef __cplusplus
}
#endif

#endif
