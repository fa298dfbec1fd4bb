// The IO record: allocation, buffered reading and writing over a descriptor, closing,
// open modes, and the IO calls of the core's interface.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "encoding/enc_internal.h"
#include "io/io_internal.h"
#include "thread/thread_internal.h"
#include "vm/vm.h"
#include "string/line_pool.h"

namespace zt {

// Keeps one record per IO object, with a descriptor, a read buffer and a write buffer, and moves
// bytes between them. Readers check the mode, take the read lock through a guard, then consume
// rbuf and call io_fill when it runs short; writers append to wbuf, which io_flush empties.
// Switching direction has a cost: reading first flushes wbuf, and writing first seeks back over
// unread bytes. System calls run inside blocking(), where other threads or a trap handler may act,
// so fd and the buffers are examined again afterwards. A descriptor of -1 means closed.
zt_ident id_to_io, id_to_path, id_write_s;

namespace {

void record_init(zt_io_record *r) {
  // io_attach may call this on a record whose locks are still in use, so the pointer is carried
  // across the memset. A freshly allocated record must therefore have readconv set before it gets
  // here.
  void *sync = r->readconv;  // the IO's locks outlive a reopen
  memset(r, 0, sizeof *r);
  r->readconv = sync;
  r->fd = -1;
  r->path = ZT_VALUE_NIL;
  r->write_io = 0;
  r->ecopts = ZT_VALUE_NIL;
  r->writeconv_asciicompat = ZT_VALUE_NIL;
  r->writeconv_pre_ecopts = ZT_VALUE_NIL;
  r->write_lock = 0;
}

void io_mark(zt_value io) {
  zt_io_record *r = ZT_IO_RECORD(io);
  if (!r) return;
  mark_value(r->path);
  mark_value(r->write_io);
  mark_value(r->ecopts);
  mark_value(r->writeconv_asciicompat);
  mark_value(r->writeconv_pre_ecopts);
  mark_value(r->write_lock);
}

// Releases the descriptor and buffers; answers errno of a failed flush or close, else 0.
int record_release(zt_io_record *r, bool flush) {
  int err = 0;
  // These writes go straight to the descriptor, without the write lock or blocking(), so this path
  // also works from io_free. An error other than EINTR ends the loop and the bytes still left are
  // dropped.
  if (r->fd >= 0 && flush && r->wbuf.len > 0) {
    const char *p = r->wbuf.ptr + r->wbuf.off;
    size_t left = (size_t)r->wbuf.len;
    while (left > 0) {
      ssize_t n = ::write(r->fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      p += n;
      left -= (size_t)n;
    }
  }
  r->wbuf.off = r->wbuf.len = 0;
  int fd = r->fd;
  // The record counts as closed from here on, before the descriptor itself is closed, so a check
  // of r->fd no longer passes on a number the system may soon reuse.
  r->fd = -1;
  if (r->stdio_stream) {
    FILE *f = r->stdio_stream;
    r->stdio_stream = nullptr;
    if (fd > 2 && !(r->mode & IO_PREP)) {
      if (fclose(f) != 0 && !err) err = errno;
      // fclose has closed the descriptor too. Clearing fd keeps the close below from hitting a
      // number that may already belong to another open file.
      fd = -1;
    } else {
      // Descriptors 0 to 2 and IO_PREP streams stay open in the process, so their stdio buffer is
      // written out but the stream is not closed.
      fflush(f);
    }
  }
  if (fd > 2 && !(r->mode & IO_PREP)) {
    // EINTR is not reported as a failure and the close is not repeated. An errno kept from the
    // failed flush wins over one from closing.
    if (::close(fd) != 0 && errno != EINTR && !err) err = errno;
  }
  zolt_xfree(r->wbuf.ptr);
  zolt_xfree(r->rbuf.ptr);
  // Cleared pointers and lengths let a second release, or a reopen through io_attach, start from
  // empty buffers instead of freed ones.
  r->wbuf = zt_io_buffer{};
  r->rbuf = zt_io_buffer{};
  return err;
}

void io_free(zt_value io) {
  zt_io_record *r = ZT_IO_RECORD(io);
  if (!r) return;
  // A record closed earlier has already given up its buffers in record_release, so just the locks
  // and the record itself remain to be freed.
  if (r->fd >= 0) record_release(r, true);
  delete (IoSync *)r->readconv;
  zolt_xfree(r);
  ZT_IO_RECORD(io) = nullptr;
}

void ensure_rbuf(zt_io_record *r) {
  if (!r->rbuf.ptr) {
    r->rbuf.ptr = (char *)zolt_xmalloc(RBUF_CAPA);
    r->rbuf.capa = RBUF_CAPA;
    r->rbuf.off = r->rbuf.len = 0;
  }
}

[[noreturn]] void closed_stream() { raise_str(zt_eIOError, "closed stream"); }

}  // namespace

[[noreturn]] void sys_fail_path(zt_value path) {
  if (path == ZT_VALUE_NIL) zt_sys_fail(nullptr);
  zt_sys_fail_str(path);
}
[[noreturn]] void sys_fail_str(const std::string &s) { zt_sys_fail(s.c_str()); }

zt_value io_alloc(zt_value klass) { return new_object(klass, T_FILE); }

namespace {
// Raised after a fork. A lock whose epoch differs was last used before it, and its owner and
// waiters are threads that do not run in the child.
uint64_t lock_epoch = 0;
}

IoSync *io_sync(zt_io_record *r) {
  if (!r->readconv) r->readconv = new IoSync;
  return (IoSync *)r->readconv;
}

namespace {
__attribute__((noinline)) void io_lock_wait(IoLock &l, ZThread *me) {
  // Stale state from before a fork is thrown away once, by the first thread to reach the lock;
  // storing the new epoch makes later calls trust the owner field again.
  if (l.epoch != lock_epoch) {
    l.owner = nullptr;
    l.depth = 0;
    l.waiters.q.clear();
    l.epoch = lock_epoch;
  }
  if (l.owner == me) {
    l.depth++;
    return;
  }
  // A lock held by a thread that has died counts as free. The condition is tested again after each
  // wake-up, since io_unlock frees the lock without handing it over and another thread may take it
  // first.
  while (l.owner && thread_alive(l.owner)) {
    l.waiters.add(me);
    thread_sleep_until(nullptr);
    l.waiters.remove(me);
    try {
      check_interrupts();
    } catch (...) {
      // the wake-up this thread took is passed on
      if (!l.owner || !thread_alive(l.owner)) l.waiters.wake_one();
      throw;
    }
  }
  l.owner = me;
  l.depth = 1;
}
}  // namespace

void io_lock(IoLock &l) {
  ZThread *me = current_thread();
  // The lock is recursive: io_getline holds it while calling io_read_all, which takes it again, so
  // depth goes from 1 to 2 and the inner unlock leaves it held.
  if (l.epoch == lock_epoch && (!l.owner || l.owner == me)) {  // free, or this thread's already
    l.depth = l.owner ? l.depth + 1 : 1;
    l.owner = me;
    return;
  }
  io_lock_wait(l, me);
}

void io_unlock(IoLock &l) {
  // An unlock by a thread that is not the owner, or of a lock from before a fork, is ignored, so a
  // guard that unwinds in the child does no damage to the counts.
  if (l.owner != current_thread() || l.epoch != lock_epoch) return;
  if (--l.depth > 0) return;
  l.owner = nullptr;
  if (!l.waiters.q.empty()) l.waiters.wake_one();
}

void io_sync_after_fork() { lock_epoch++; }

// Accepts a closed IO, unlike io_rec_checked; callers that touch the descriptor must test fd
// themselves. An object whose record was never attached raises IOError.
zt_io_record *io_rec_any(zt_value io) {
  if (zt_type(io) != T_FILE) raise_type_conversion(io, "IO");
  zt_io_record *r = ZT_IO_RECORD(io);
  if (!r) raise_str(zt_eIOError, "uninitialized stream");
  return r;
}

zt_io_record *io_rec_checked(zt_value io) {
  zt_io_record *r = io_rec_any(io);
  if (r->fd < 0) closed_stream();
  return r;
}

void io_attach(zt_value io, int fd, int fmode, zt_value path) {
  zt_io_record *r = ZT_IO_RECORD(io);
  if (r) {
    if (r->fd >= 0) {
      // Threads using the old descriptor are dealt with before it is released. The result of the
      // release is dropped, so a failed flush of the old stream does not stop the reopen.
      thread_fd_close(r->fd);
      record_release(r, true);
    }
  } else {
    r = (zt_io_record *)zolt_xmalloc(sizeof(zt_io_record));
    // The allocated memory holds garbage, and record_init carries this one field over, so it must
    // be null for io_sync to create the locks on first use.
    r->readconv = nullptr;
    ZT_IO_RECORD(io) = r;
  }
  record_init(r);
  r->fd = fd;
  r->mode = fmode;
  r->path = path;
  if (fd >= 0 && isatty(fd)) r->mode |= ZT_IO_TTY;
}

zt_value io_new_fd(zt_value klass, int fd, int fmode, zt_value path) {
  zt_value io = io_alloc(klass);
  io_attach(io, fd, fmode, path);
  return io;
}

void io_check_readable(zt_io_record *r) {
  if (r->fd < 0) closed_stream();
  if (!(r->mode & ZT_IO_READABLE)) raise_str(zt_eIOError, "not opened for reading");
  // Pending output goes out first, so a read on the same descriptor sees it and starts from the
  // position the writes have reached.
  if (r->wbuf.len > 0) io_flush(r);
}

void io_check_writable(zt_io_record *r) {
  if (r->fd < 0) closed_stream();
  if (!(r->mode & ZT_IO_WRITABLE)) raise_str(zt_eIOError, "not opened for writing");
  // reading ahead moved the descriptor: put it back before writing
  if (r->rbuf.len > 0) io_unread(r);
}

void io_unread(zt_io_record *r) {
  if (r->rbuf.len <= 0) return;
  // Another thread is in the middle of reading and owns the buffer, so it is left alone. An owner
  // recorded before a fork does not count.
  if (IoSync *s = (IoSync *)r->readconv)
    if (s->rd.owner && s->rd.owner != current_thread() && s->rd.epoch == lock_epoch) return;
  // The descriptor stands past the bytes the program has consumed. With 100 bytes read from it and
  // 30 still buffered, seeking back 30 puts it at 70, where the next write belongs.
  off_t pos = lseek(r->fd, -(off_t)r->rbuf.len, SEEK_CUR);
  if (pos < 0 && errno == ESPIPE) return;  // a pipe keeps its read-ahead
  r->rbuf.off = r->rbuf.len = 0;
}

void io_flush(zt_io_record *r) {
  if (r->wbuf.len <= 0) return;
  IoWriteGuard g(r);
  // The pointer and length are taken afresh on each pass, because a short write leaves a rest: 100
  // bytes pending and 60 written gives off 60 and len 40.
  while (r->wbuf.len > 0) {
    if (r->fd < 0) closed_stream();
    const char *p = r->wbuf.ptr + r->wbuf.off;
    int fd = r->fd;
    ssize_t n = blocking(fd, [&] { return ::write(fd, p, (size_t)r->wbuf.len); });
    if (r->fd < 0) closed_stream();
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        zt_thread_fd_writable(fd);
        continue;
      }
      // The unwritten bytes are dropped before raising, so a later flush or close does not fail
      // again on the same data.
      r->wbuf.off = r->wbuf.len = 0;
      sys_fail_path(r->path);
    }
    r->wbuf.off += (int32_t)n;
    r->wbuf.len -= (int32_t)n;
  }
  r->wbuf.off = 0;
}

namespace {
// Sends the caller's bytes without buffering them. The callers hold the write lock and have
// emptied wbuf, which keeps the output in order; p must stay valid while other threads run.
void write_direct(zt_io_record *r, const char *p, size_t n) {
  while (n > 0) {
    int fd = r->fd;
    ssize_t w = blocking(fd, [&] { return ::write(fd, p, n); });
    if (r->fd < 0) closed_stream();
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        zt_thread_fd_writable(fd);
        continue;
      }
      sys_fail_path(r->path);
    }
    p += w;
    n -= (size_t)w;
  }
}
}  // namespace

void io_write_bytes(zt_io_record *r, const char *p, size_t n) {
  // The check comes before the test for zero bytes, so an empty write to a closed or read-only
  // stream still raises.
  io_check_writable(r);
  if (n == 0) return;
  IoWriteGuard g(r);
  // Waiting for the lock lets other threads run, and one of them may have closed the stream since
  // the first check.
  if (r->fd < 0) closed_stream();
  if (r->mode & ZT_IO_SYNC) {
    // Bytes buffered before sync mode was switched on must leave first, or the direct write would
    // overtake them.
    io_flush(r);
    write_direct(r, p, n);
    return;
  }
  if (!r->wbuf.ptr) {
    r->wbuf.ptr = (char *)zolt_xmalloc(WBUF_CAPA);
    r->wbuf.capa = WBUF_CAPA;
    r->wbuf.off = r->wbuf.len = 0;
  }
  // Suppose the capacity were 1000 with 900 held: 300 new bytes cause a flush and are then
  // buffered, while 1000 or more are flushed past and written directly, as they would fill the
  // buffer at once.
  if ((size_t)(r->wbuf.capa - r->wbuf.len) < n) {
    io_flush(r);
    if (n >= (size_t)r->wbuf.capa) {
      write_direct(r, p, n);
      return;
    }
  }
  memcpy(r->wbuf.ptr + r->wbuf.off + r->wbuf.len, p, n);
  r->wbuf.len += (int32_t)n;
  // A newline anywhere in the new bytes sends the whole buffer, including what follows the
  // newline, so terminal output appears line by line.
  if ((r->mode & ZT_IO_TTY) && memchr(p, '\n', n)) io_flush(r);
}

// Adds bytes behind those already buffered and answers how many came, or 0 at the end of input.
// When a nested read has refilled the buffer it answers the buffered length instead, so callers
// should test for 0 and then look at rbuf. The caller holds the read lock.
long io_fill(zt_io_record *r) {
  IoSync *sync = io_sync(r);
  uint64_t gen = sync->rgen;
  for (;;) {
    if (r->fd < 0) closed_stream();
    ensure_rbuf(r);
    // compact and grow every round: a trap handler run by an interrupted read may have read too
    if (r->rbuf.len == 0) {
      r->rbuf.off = 0;
    } else if (r->rbuf.off > 0) {
      memmove(r->rbuf.ptr, r->rbuf.ptr + r->rbuf.off, (size_t)r->rbuf.len);
      r->rbuf.off = 0;
    }
    // Still full after compacting, so the caller wants more than fits, such as a very long line.
    // The capacity doubles, and the limit keeps the 32-bit field from overflowing.
    if (r->rbuf.len >= r->rbuf.capa) {
      if (r->rbuf.capa > INT32_MAX / 2) zt_memerror();
      r->rbuf.ptr = (char *)zolt_xrealloc(r->rbuf.ptr, (size_t)r->rbuf.capa * 2);
      r->rbuf.capa *= 2;
    }
    int fd = r->fd;
    // The destination is taken inside the region, after the last interrupt check; only this
    // thread (holding the read lock) changes the buffer, and close waits until it is out.
    ssize_t n = blocking(fd, [&]() -> ssize_t {
      // The stream may have been closed or reattached before the region was entered. A closed one
      // raises IOError below, while a new descriptor in the record leads to the EBADF error.
      if (r->fd != fd || !r->rbuf.ptr) {
        errno = EBADF;
        return -1;
      }
      int32_t used = r->rbuf.off + r->rbuf.len;
      if (used >= r->rbuf.capa) {
        errno = EINTR;  // room was taken meanwhile: compact again
        return -1;
      }
      return ::read(fd, r->rbuf.ptr + used, (size_t)(r->rbuf.capa - used));
    });
    if (r->fd < 0) closed_stream();
    // A trap handler run on the way into the read or by its interruption may have read this
    // IO itself and left what the caller waits for, even when the read then finds the end.
    bool left = sync->rgen != gen && r->rbuf.len > 0;
    if (n == 0 && left) return r->rbuf.len;
    if (n < 0) {
      if (errno == EINTR && left) return r->rbuf.len;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        zt_thread_wait_fd(fd);
        if (sync->rgen != gen && r->rbuf.len > 0) return r->rbuf.len;
        continue;
      }
      sys_fail_path(r->path);
    }
    r->rbuf.len += (int32_t)n;
    return (long)n;
  }
}

// An encoding set on the stream wins over binary mode, and the default external encoding applies
// when neither is given.
int io_read_encidx(zt_io_record *r) {
  if (r->enc) return ((zt_encoding_def *)r->enc)->index & ZT_ENC_INDEX_MASK;
  if (r->mode & ZT_IO_BINMODE) return ENCIDX_ASCII8BIT;
  return enc::default_external_index();
}

namespace {
zt_value tainted(zt_value s) {
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}
__attribute__((always_inline)) inline zt_value take_bytes(zt_io_record *r, long n, int encidx) {
  // The string is built before the buffer advances, so an exception while building it leaves the
  // bytes unread. n must not exceed rbuf.len.
  zt_value s = line_string_new(r->rbuf.ptr + r->rbuf.off, n, encidx, ZT_FLAG_TAINTED);
  r->rbuf.off += (int32_t)n;
  r->rbuf.len -= (int32_t)n;
  return s;
}
}  // namespace

// The rest of a regular file read straight into a new String's buffer, sized from fstat: one
// copy of the bytes at most (what the read buffer already held). nil when the fast path
// does not apply.
zt_value read_all_direct(zt_io_record *r, int encidx) {
  struct stat st;
  if (fstat(r->fd, &st) != 0 || !S_ISREG(st.st_mode)) return ZT_VALUE_NIL;
  off_t pos = lseek(r->fd, 0, SEEK_CUR);
  if (pos < 0) return ZT_VALUE_NIL;
  // For a file of 1000 bytes with the descriptor at 600 and 200 bytes buffered, want is 400 and
  // cap 600. A size at or below the position gives 0, and the loop below still reads until the
  // end.
  size_t want = st.st_size > pos ? (size_t)(st.st_size - pos) : 0;
  long cap = (long)(want + (size_t)r->rbuf.len);
  if (cap < 64) cap = 64;
  zt_value s = zt_str_buf_new(cap);
  auto *o = (zt_string_object *)(uintptr_t)s;
  ZT_HEADER(s)->cls = 0;  // out of ObjectSpace's sight until it is filled
  long len = 0;
  char probe[16384];
  for (;;) {
    // what the read buffer holds (also what a trap handler run by an interrupted read left)
    if (r->rbuf.len > 0) {
      if (o->as.heap.aux.capa - len < r->rbuf.len) {
        // The string's own length field lags behind len during the loop, so it is brought up to
        // date before the string is grown.
        o->as.heap.len = len;
        zt_str_modify_expand(s, std::max<long>(len, (long)r->rbuf.len));
      }
      memcpy(o->as.heap.ptr + len, r->rbuf.ptr + r->rbuf.off, (size_t)r->rbuf.len);
      len += r->rbuf.len;
      r->rbuf.off = r->rbuf.len = 0;
    }
    long room = o->as.heap.aux.capa - len;
    int fd = r->fd;
    // When the string is exactly full the next read goes to the stack. The usual last read, which
    // finds the end, then needs no growth, and if bytes do arrive they are copied in below.
    char *dst = room > 0 ? o->as.heap.ptr + len : probe;
    size_t n_max = room > 0 ? (size_t)room : sizeof probe;
    ssize_t n = blocking(fd, [&]() -> ssize_t {
      if (r->fd != fd) {
        errno = EBADF;
        return -1;
      }
      return ::read(fd, dst, n_max);
    });
    if (r->fd < 0) closed_stream();
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        zt_thread_wait_fd(fd);
        continue;
      }
      sys_fail_path(r->path);
    }
    if (n == 0) break;
    if (room > 0) {
      len += n;
      continue;
    }
    // the file grew: room for twice as much
    o->as.heap.len = len;
    zt_str_modify_expand(s, std::max<long>(len, (long)n));
    memcpy(o->as.heap.ptr + len, probe, (size_t)n);
    len += n;
  }
  o->as.heap.len = len;
  // len can equal the capacity here, so the terminator relies on a byte beyond it.
  o->as.heap.ptr[len] = '\0';
  ZT_HEADER(s)->cls = zt_cString;
  set_enc_index(s, encidx);
  return s;
}

// Reads to the end of input and answers an empty string, not nil, when nothing is left; io_getline
// turns that into nil. With buf given, its content is replaced and buf itself is returned.
zt_value io_read_all(zt_io_record *r, zt_value buf, int encidx) {
  io_check_readable(r);
  IoReadGuard g(r);
  zt_value s = read_all_direct(r, encidx);
  if (s != ZT_VALUE_NIL) {
    if (buf == ZT_VALUE_NIL) return tainted(s);
    // the caller's buffer takes the bytes read (it may have been frozen meanwhile)
    zt_str_modify(buf);
    str_adopt_bytes(buf, s);
    return tainted(buf);
  }
  // Pipes, terminals and other streams that cannot be sized collect here. The buffer is emptied
  // before each io_fill, so it does not have to grow however long the input is.
  std::string acc;
  struct stat st;
  if (fstat(r->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t pos = lseek(r->fd, 0, SEEK_CUR);
    if (pos >= 0 && st.st_size > pos) acc.reserve((size_t)(st.st_size - pos) + (size_t)r->rbuf.len);
  }
  for (;;) {
    if (r->rbuf.len > 0) {
      acc.append(r->rbuf.ptr + r->rbuf.off, (size_t)r->rbuf.len);
      r->rbuf.off = r->rbuf.len = 0;
    }
    if (io_fill(r) == 0) break;
  }
  if (buf != ZT_VALUE_NIL) {
    zt_str_resize(buf, (long)acc.size());
    memcpy((char *)zt_string_ptr(buf), acc.data(), acc.size());
    return tainted(buf);
  }
  return tainted(str_new(acc, encidx));
}

// A lock-free shortcut that never reads from the descriptor. nil means the shortcut does not
// apply, not that the input has ended, so the caller must go on to io_getline.
zt_value io_getline_buffered(zt_io_record *r, char sep) {
  if (r->rbuf.len <= 0 || r->fd < 0 || !(r->mode & ZT_IO_READABLE) || r->wbuf.len > 0) return ZT_VALUE_NIL;
  // a reader inside (another thread's, or this one's under a trap handler) owns the buffer
  if (auto *s = (IoSync *)r->readconv; s && s->rd.owner && s->rd.epoch == lock_epoch) return ZT_VALUE_NIL;
  const char *base = r->rbuf.ptr + r->rbuf.off;
  const char *hit = (const char *)memchr(base, sep, (size_t)r->rbuf.len);
  if (!hit) return ZT_VALUE_NIL;
  // The separator belongs to the line: in "ab\ncd" the hit is at 2 and 3 bytes are taken.
  zt_value line = take_bytes(r, (long)(hit - base + 1), io_read_encidx(r));
  r->lineno++;
  return line;
}

// Answers the next line, or nil at the end. A nil rs means no separator, an empty one means
// paragraphs, and a negative limit means no limit. A limited piece of a line also adds one to
// lineno.
zt_value io_getline(zt_value io, zt_io_record *r, zt_value rs, long limit) {
  (void)io;
  io_check_readable(r);
  IoReadGuard g(r);
  int encidx = io_read_encidx(r);
  if (rs == ZT_VALUE_NIL && limit < 0) {
    zt_value s = io_read_all(r, ZT_VALUE_NIL, encidx);
    if (zt_string_length(s) == 0) return ZT_VALUE_NIL;
    r->lineno++;
    return s;
  }
  std::string_view sep;
  bool paragraph = false;
  if (rs != ZT_VALUE_NIL) {
    sep = str_view(rs);
    if (sep.empty()) {
      paragraph = true;
      sep = "\n\n";
    }
  }
  // A zero limit reads nothing and leaves lineno alone, even at the end of input.
  if (limit == 0) return tainted(str_new("", encidx));
  // the common case: a one-byte separator ends a line the buffer already holds
  if (limit < 0 && sep.size() == 1 && r->rbuf.len > 0) {
    const char *base = r->rbuf.ptr + r->rbuf.off;
    if (const char *hit = (const char *)memchr(base, sep[0], (size_t)r->rbuf.len)) {
      zt_value line = take_bytes(r, (long)(hit - base + 1), encidx);
      r->lineno++;
      return line;
    }
  }
  if (paragraph) {
    // skip leading newlines
    for (;;) {
      // Leading newlines do not form a paragraph of their own, so input made of nothing else ends
      // in nil.
      if (r->rbuf.len == 0 && io_fill(r) == 0) return ZT_VALUE_NIL;
      while (r->rbuf.len > 0 && r->rbuf.ptr[r->rbuf.off] == '\n') {
        r->rbuf.off++;
        r->rbuf.len--;
      }
      if (r->rbuf.len > 0) break;
    }
  }
  // fast path: one-byte separator found in the buffer
  size_t scanned = 0;
  zt_value line = ZT_VALUE_NIL;
  for (;;) {
    if (r->rbuf.len == 0 || scanned >= (size_t)r->rbuf.len) {
      uint64_t gen = g.s->rgen;
      long got = io_fill(r);
      if (g.s->rgen != gen) scanned = 0;  // read meanwhile (a trap handler): look again
      if (got == 0) {
        if (r->rbuf.len == 0) return ZT_VALUE_NIL;
        // The input ended without a separator, so the remaining bytes form the last line.
        line = take_bytes(r, r->rbuf.len, encidx);
        break;
      }
    }
    const char *base = r->rbuf.ptr + r->rbuf.off;
    size_t len = (size_t)r->rbuf.len;
    // With enough bytes buffered the piece ends at the limit, or earlier if a whole separator fits
    // within it. For "ab\ncdef" and limit 5 the line is "ab\n"; with limit 2 it is "ab".
    if (limit > 0 && len >= (size_t)limit) {
      size_t end = (size_t)limit;
      if (!sep.empty()) {
        std::string_view hay(base, len);
        size_t at = hay.find(sep, scanned > sep.size() ? scanned - sep.size() + 1 : 0);
        if (at != std::string_view::npos && at + sep.size() <= end) end = at + sep.size();
      }
      // keep a UTF-8 character whole
      if (encidx == ENCIDX_UTF8)
        while (end < len && ((unsigned char)base[end] & 0xC0) == 0x80 && end < (size_t)limit + 3) end++;
      line = take_bytes(r, (long)end, encidx);
      break;
    }
    if (sep.empty()) {
      scanned = len;
      continue;
    }
    const char *hit;
    if (sep.size() == 1) {
      hit = (const char *)memchr(base + scanned, sep[0], len - scanned);
    } else {
      std::string_view hay(base, len);
      // A separator may straddle two reads, so the search steps back by its length less one. With
      // "\r\n" and 10 bytes scanned it restarts at 9, finding a "\r" at 9 followed by a "\n" at
      // 10.
      size_t from = scanned >= sep.size() ? scanned - sep.size() + 1 : 0;
      size_t at = hay.find(sep, from);
      hit = at == std::string_view::npos ? nullptr : base + at;
    }
    if (hit) {
      line = take_bytes(r, (long)(hit - base + (long)sep.size()), encidx);
      break;
    }
    scanned = len;
  }
  if (paragraph) {
    // swallow the rest of the blank lines
    for (;;) {
      // For "a\n\n\n\nb" the line is "a\n\n" and two more newlines are dropped. Finding where they
      // stop takes a further byte, so on a pipe this may wait for the next data or the end.
      if (r->rbuf.len == 0 && io_fill(r) == 0) break;
      while (r->rbuf.len > 0 && r->rbuf.ptr[r->rbuf.off] == '\n') {
        r->rbuf.off++;
        r->rbuf.len--;
      }
      if (r->rbuf.len > 0) break;
    }
  }
  r->lineno++;
  return line;
}

zt_value io_to_io(zt_value obj) {
  if (zt_type(obj) == T_FILE) return obj;
  zt_value v = zt_check_funcall(obj, id_to_io, 0, nullptr);
  // UNDEF stands for an object without to_io; a to_io that answers something other than an IO
  // raises the same conversion error.
  if (v == ZT_VALUE_UNDEF || zt_type(v) != T_FILE) raise_type_conversion(obj, "IO");
  return v;
}

zt_value io_write_target(zt_value io) {
  zt_io_record *r = io_rec_any(io);
  // No separate write side is stored as 0 by record_init, so both 0 and nil have to be tested.
  if (r->write_io && r->write_io != ZT_VALUE_NIL) return r->write_io;
  return io;
}

// The reverse of zt_io_oflags_fmode for the access, append, truncate and create bits. Binary and
// text mode have no open flag and are lost, and a mode without access bits opens for reading.
int io_oflags_of_fmode(int fmode) {
  int f;
  switch (fmode & ZT_IO_READWRITE) {
    case ZT_IO_READABLE: f = O_RDONLY; break;
    case ZT_IO_WRITABLE: f = O_WRONLY; break;
    case ZT_IO_READWRITE: f = O_RDWR; break;
    default: f = O_RDONLY;
  }
  if (fmode & ZT_IO_APPEND) f |= O_APPEND;
  if (fmode & ZT_IO_TRUNC) f |= O_TRUNC;
  if (fmode & ZT_IO_CREATE) f |= O_CREAT;
  return f;
}

namespace {

[[noreturn]] void invalid_mode(const char *m) { zt_raise(zt_eArgError, "invalid access mode %s", m); }

// Parses "r", "w+b", "a:utf-8:iso-8859-1"... into mode bits and open flags.
void parse_modestr(const char *m, int *fmode, int *oflags, zt_encoding_def **enc, zt_encoding_def **enc2) {
  const char *p = m;
  int fm = 0, of = 0;
  switch (*p++) {
    case 'r': fm = ZT_IO_READABLE; of = O_RDONLY; break;
    case 'w': fm = ZT_IO_WRITABLE | ZT_IO_CREATE | ZT_IO_TRUNC; of = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': fm = ZT_IO_WRITABLE | ZT_IO_APPEND | ZT_IO_CREATE; of = O_WRONLY | O_CREAT | O_APPEND; break;
    // An empty string also lands here on its terminator, and since this does not return, p is not
    // read beyond the end.
    default: invalid_mode(m);
  }
  for (; *p && *p != ':'; p++) {
    switch (*p) {
      case 'b': fm |= ZT_IO_BINMODE; break;
      case 't': fm |= ZT_IO_TEXTMODE; break;
      case '+':
        fm |= ZT_IO_READWRITE;
        // The access mode is a field and not a set of bits, so the old value is cleared first;
        // O_WRONLY combined with O_RDWR would be no valid mode.
        of = (of & ~O_ACCMODE) | O_RDWR;
        break;
      default: invalid_mode(m);
    }
  }
  if ((fm & ZT_IO_BINMODE) && (fm & ZT_IO_TEXTMODE)) invalid_mode(m);
  if (*p == ':') {
    std::string encspec(p + 1);
    std::string ext = encspec, in;
    size_t c = encspec.find(':');
    if (c != std::string::npos) {
      ext = encspec.substr(0, c);
      in = encspec.substr(c + 1);
    }
    // The prefix is removed from the name, so "BOM|utf-8" looks up "utf-8". A "-" or an empty name
    // leaves the caller's encoding untouched, while an unknown one warns and sets it to null.
    if (ext.size() > 4 && zolt_strnicmp(ext.c_str(), "BOM|", 4) == 0) ext = ext.substr(4);
    if (enc && !ext.empty() && ext != "-") {
      *enc = zt_enc_find(ext.c_str());
      if (!*enc) zt_warn("Unsupported encoding: %s ignored", ext.c_str());
    }
    if (enc2 && !in.empty() && in != "-") {
      *enc2 = zt_enc_find(in.c_str());
      if (!*enc2) zt_warn("Unsupported encoding: %s ignored", in.c_str());
    }
  }
  if (fmode) *fmode = fm;
  if (oflags) *oflags = of;
}

// nil and unknown names both give null, the latter with a warning; other objects are left to
// zt_to_encoding.
zt_encoding_def *encoding_arg(zt_value v) {
  if (v == ZT_VALUE_NIL) return nullptr;
  if (zt_type(v) == T_STRING) {
    std::string n = to_std_string(v);
    zt_encoding_def *e = zt_enc_find(n.c_str());
    if (!e) zt_warn("Unsupported encoding: %s ignored", n.c_str());
    return e;
  }
  return zt_to_encoding(v);
}

// Answers UNDEF for a missing key, so callers can tell it from a key given as nil.
zt_value opt_get(zt_value opt, const char *key) {
  return zt_hash_lookup2(opt, ZT_ID_TO_SYM(zt_intern(key)), ZT_VALUE_UNDEF);
}

}  // namespace

// Removes a trailing hash from the arguments by lowering the caller's argc, so positional counting
// afterwards no longer sees it.
zt_value take_opts(int &argc, const zt_value *argv) {
  if (argc > 0 && zt_type(argv[argc - 1]) == T_HASH) {
    argc--;
    return argv[argc];
  }
  return ZT_VALUE_NIL;
}

// Merges positional arguments and options into oa. The order matters: the mode gives the base,
// then flags add to it, then binmode and textmode are checked against the result, and encoding
// options come last so they replace those in the mode string.
void parse_open_args(zt_value vmode, zt_value vperm, zt_value opt, OpenArgs &oa) {
  if (opt != ZT_VALUE_NIL) {
    zt_value m = opt_get(opt, "mode");
    if (m != ZT_VALUE_UNDEF && m != ZT_VALUE_NIL) {
      if (vmode != ZT_VALUE_NIL) zt_raise(zt_eArgError, "mode specified twice");
      vmode = m;
    }
  }
  if (vmode == ZT_VALUE_NIL) {
    oa.fmode = ZT_IO_READABLE;
    oa.oflags = O_RDONLY;
  } else if (ZT_FIXNUM_P(vmode) || zt_type(vmode) == T_BIGNUM) {
    oa.oflags = (int)to_long(vmode);
    oa.fmode = zt_io_oflags_fmode(oa.oflags);
    oa.has_mode = true;
  } else {
    zt_value s = check_string(vmode);
    std::string m = to_std_string(s);
    parse_modestr(m.c_str(), &oa.fmode, &oa.oflags, &oa.enc, &oa.enc2);
    oa.has_mode = true;
  }
  if (vperm != ZT_VALUE_NIL) oa.perm = (mode_t)to_long(vperm);
  if (opt == ZT_VALUE_NIL) return;
  zt_value v;
  if ((v = opt_get(opt, "flags")) != ZT_VALUE_UNDEF && v != ZT_VALUE_NIL) {
    oa.oflags |= (int)to_long(v);
    // The mode bits are rebuilt from the combined flags. Binary and text mode are carried over by
    // hand because open flags cannot express them, so "rb" with extra flags stays binary.
    oa.fmode = zt_io_oflags_fmode(oa.oflags) | (oa.fmode & (ZT_IO_BINMODE | ZT_IO_TEXTMODE));
  }
  if ((v = opt_get(opt, "perm")) != ZT_VALUE_UNDEF && v != ZT_VALUE_NIL) oa.perm = (mode_t)to_long(v);
  if ((v = opt_get(opt, "binmode")) != ZT_VALUE_UNDEF && ZT_TEST(v)) {
    if (oa.fmode & ZT_IO_TEXTMODE) zt_raise(zt_eArgError, "both textmode and binmode specified");
    oa.fmode |= ZT_IO_BINMODE;
  }
  if ((v = opt_get(opt, "textmode")) != ZT_VALUE_UNDEF && ZT_TEST(v)) {
    if (oa.fmode & ZT_IO_BINMODE) zt_raise(zt_eArgError, "both textmode and binmode specified");
    oa.fmode |= ZT_IO_TEXTMODE;
  }
  if ((v = opt_get(opt, "autoclose")) != ZT_VALUE_UNDEF) oa.autoclose = ZT_TEST(v);
  zt_io_extract_encoding_option(opt, &oa.enc, &oa.enc2);
}

void flush_std_streams() {
  for (zt_value io : {zt_stdout, zt_stderr}) {
    if (zt_type(io) != T_FILE) continue;
    zt_io_record *r = ZT_IO_RECORD(io);
    if (r && r->fd >= 0 && r->wbuf.len > 0) {
      int st = 0;
      // Each stream is flushed under protection and its exception discarded, so a broken stdout
      // does not keep stderr or the C streams from being flushed.
      zt_protect(
          [](zt_value v) -> zt_value {
            io_flush(ZT_IO_RECORD(v));
            return ZT_VALUE_NIL;
          },
          io, &st);
      if (st) current->pending = nullptr;
    }
  }
  fflush(stdout);
  fflush(stderr);
}

// Closes the write side first, then this one. Closing an IO that is already closed answers nil and
// does not raise.
zt_value io_close_m(zt_value io) {
  zt_io_record *r = io_rec_any(io);
  zt_value wio = r->write_io;
  if (wio && wio != ZT_VALUE_NIL && zt_type(wio) == T_FILE && ZT_IO_RECORD(wio) &&
      ZT_IO_RECORD(wio)->fd >= 0)
    io_close_m(wio);
  if (r->fd < 0) return ZT_VALUE_NIL;
  int fd = r->fd;
  thread_fd_close(fd);
  // flush first so that a failing write raises while the record is still open
  int err = 0;
  if (r->wbuf.len > 0) {
    int st = 0;
    zt_protect(
        [](zt_value v) -> zt_value {
          io_flush(ZT_IO_RECORD(v));
          return ZT_VALUE_NIL;
        },
        io, &st);
    // The flush failed, yet the descriptor must still be released and a child process waited for;
    // the exception goes on only after that.
    if (st) {
      r->wbuf.len = 0;
      record_release(r, false);
      if (r->pid > 0) process_wait_popen(r);
      zt_jump_tag(st);
    }
  }
  err = record_release(r, false);
  if (r->pid > 0) process_wait_popen(r);
  if (err) {
    // The error was saved because waiting for the child may change errno, from which the exception
    // is made.
    errno = err;
    sys_fail_path(r->path);
  }
  return ZT_VALUE_NIL;
}

void init_io_class() {
  id_to_io = zt_intern("to_io");
  id_to_path = zt_intern("to_path");
  id_write_s = zt_intern("write");
  zt_cIO = zt_define_class("IO", zt_cObject);
  zt_include_module(zt_cIO, zt_mEnumerable);
  zt_define_alloc_func(zt_cIO, io_alloc);
  // Registers the mark and free functions for T_FILE objects; the values held in a record stay
  // reachable through io_mark.
  set_type_ops(T_FILE, io_mark, io_free);
  zt_mWaitReadable = zt_define_module_under(zt_cIO, "WaitReadable");
  zt_mWaitWritable = zt_define_module_under(zt_cIO, "WaitWritable");
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_mWaitReadable, zt_mWaitWritable;

zt_value zt_io_taint_check(zt_value io) {
  zt_check_trusted_inline(io);
  return io;
}

void zt_io_check_closed(zt_io_record *fptr) {
  // The null test has to come first: the readable and writable checks below this one use the
  // record without testing it.
  if (!fptr || fptr->fd < 0) closed_stream();
}

void zt_io_check_readable(zt_io_record *fptr) {
  zt_io_check_closed(fptr);
  io_check_readable(fptr);
}
void zt_io_check_writable(zt_io_record *fptr) {
  zt_io_check_closed(fptr);
  io_check_writable(fptr);
}

zt_io_record *zt_io_get_record(zt_value io) {
  zt_io_taint_check(io);
  return io_rec(io);
}

// Gives the object an unopened record with fd -1, which the caller fills in. An IO that already
// has a record keeps its address, but the old stream is closed first.
zt_io_record *zt_io_make_record(zt_value io) {
  io_attach(io, -1, 0, ZT_VALUE_NIL);
  return ZT_IO_RECORD(io);
}

zt_value zt_io_close(zt_value io) { return io_close_m(io); }

// Answers 1 on success and 0 for a null record or a failed flush or close. The record itself is
// not freed here, just its buffers and descriptor.
int zt_io_fptr_finalize(zt_io_record *fptr) {
  if (!fptr) return 0;
  if (fptr->fd >= 0) thread_fd_close(fptr->fd);
  return record_release(fptr, true) == 0 ? 1 : 0;
}

void zt_io_synchronized(zt_io_record *fptr) {
  fptr->mode |= ZT_IO_SYNC;
  // What was buffered before must not wait any longer once the stream is synchronous.
  if (fptr->wbuf.len > 0 && fptr->fd >= 0) io_flush(fptr);
}

zt_value zt_io_binmode(zt_value io) {
  zt_io_record *r = io_rec(io);
  // Keeps an encoding set earlier, which io_read_encidx still prefers over binary mode;
  // zt_io_ascii8bit_binmode replaces it as well.
  r->mode |= ZT_IO_BINMODE;
  r->mode &= ~ZT_IO_TEXTMODE;
  return io;
}

zt_value zt_io_ascii8bit_binmode(zt_value io) {
  zt_io_record *r = io_rec(io);
  r->mode |= ZT_IO_BINMODE;
  r->mode &= ~ZT_IO_TEXTMODE;
  r->enc = zt_ascii8bit_encoding();
  r->enc2 = nullptr;
  return io;
}

void zt_io_set_nonblock(zt_io_record *fptr) {
  int fl = fcntl(fptr->fd, F_GETFL);
  if (fl == -1) sys_fail_path(fptr->path);
  // The flag belongs to the open file and is shared with duplicates of the descriptor. The read
  // and write loops in this code answer the resulting EAGAIN by waiting for the descriptor.
  if (!(fl & O_NONBLOCK) && fcntl(fptr->fd, F_SETFL, fl | O_NONBLOCK) == -1) sys_fail_path(fptr->path);
}

// Buffered bytes do not show up when the descriptor is polled, so a caller waiting for input has
// to ask here first.
int zt_io_read_pending(zt_io_record *fptr) { return fptr && fptr->rbuf.len > 0 ? fptr->rbuf.len : 0; }

zt_value zt_io_getbyte(zt_value io) {
  zt_io_record *r = io_rec(io);
  io_check_readable(r);
  IoReadGuard g(r);
  if (r->rbuf.len == 0) {
    // stdout before a prompt read from stdin
    if (io == zt_stdin && zt_type(zt_stdout) == T_FILE && ZT_IO_RECORD(zt_stdout) &&
        ZT_IO_RECORD(zt_stdout)->fd >= 0 && (ZT_IO_RECORD(zt_stdout)->mode & ZT_IO_TTY))
      io_flush(ZT_IO_RECORD(zt_stdout));
    if (io_fill(r) == 0) return ZT_VALUE_NIL;
  }
  // The unsigned type keeps byte 0xFF at 255 instead of -1.
  unsigned char c = (unsigned char)r->rbuf.ptr[r->rbuf.off];
  r->rbuf.off++;
  r->rbuf.len--;
  return ZT_INT2FIX(c);
}

// Puts bytes in front of the unread ones so the next read returns them first. Callers hold the
// read lock.
static void unread_bytes(zt_io_record *r, const char *p, size_t n) {
  if (n == 0) return;
  if (!r->rbuf.ptr) {
    r->rbuf.ptr = (char *)zolt_xmalloc(RBUF_CAPA);
    r->rbuf.capa = RBUF_CAPA;
    r->rbuf.off = r->rbuf.len = 0;
  }
  // Consumed bytes leave a gap at the front that can be reused: with off 10 and 3 bytes to put
  // back, off becomes 7 and nothing moves.
  if ((size_t)r->rbuf.off >= n) {
    r->rbuf.off -= (int32_t)n;
  } else {
    size_t need = (size_t)r->rbuf.len + n;
    if (need > (size_t)r->rbuf.capa) {
      // The capacity doubles until old and new bytes fit. The old ones are copied to position n,
      // leaving the front free for the new.
      size_t capa = (size_t)r->rbuf.capa;
      while (capa < need) capa *= 2;
      char *np = (char *)zolt_xmalloc(capa);
      memcpy(np + n, r->rbuf.ptr + r->rbuf.off, (size_t)r->rbuf.len);
      zolt_xfree(r->rbuf.ptr);
      r->rbuf.ptr = np;
      r->rbuf.capa = (int32_t)capa;
    } else {
      // The regions may overlap, hence memmove. With off 1, len 5 and n 3 the old bytes move to
      // position 3 and the new ones fill 0 to 2.
      memmove(r->rbuf.ptr + n, r->rbuf.ptr + r->rbuf.off, (size_t)r->rbuf.len);
    }
    r->rbuf.off = 0;
  }
  memcpy(r->rbuf.ptr + r->rbuf.off, p, n);
  r->rbuf.len += (int32_t)n;
}

zt_value zt_io_ungetbyte(zt_value io, zt_value b) {
  zt_io_record *r = io_rec(io);
  io_check_readable(r);
  IoReadGuard g(r);
  if (b == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  if (ZT_FIXNUM_P(b)) {
    // The low eight bits are kept, so 321 puts back 65 and -1 puts back 255.
    char c = (char)(ZT_FIX2LONG(b) & 0xff);
    unread_bytes(r, &c, 1);
  } else {
    zt_value s = check_string(b);
    unread_bytes(r, zt_string_ptr(s), (size_t)zt_string_length(s));
  }
  return ZT_VALUE_NIL;
}

zt_value zt_io_ungetc(zt_value io, zt_value c) {
  zt_io_record *r = io_rec(io);
  io_check_readable(r);
  IoReadGuard g(r);
  if (c == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  if (ZT_FIXNUM_P(c)) {
    // a code point in the stream's encoding
    long cp = ZT_FIX2LONG(c);
    char buf[8];
    size_t n = 0;
    // Encodes the code point as UTF-8: 0x20AC takes the three-byte branch and gives E2 82 AC. For
    // other encodings, and below 0x80, a single byte with the low eight bits is put back.
    if (io_read_encidx(r) == ENCIDX_UTF8 && cp >= 0x80) {
      if (cp < 0x800) {
        buf[n++] = (char)(0xC0 | (cp >> 6));
      } else if (cp < 0x10000) {
        buf[n++] = (char)(0xE0 | (cp >> 12));
        buf[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      } else {
        buf[n++] = (char)(0xF0 | (cp >> 18));
        buf[n++] = (char)(0x80 | ((cp >> 12) & 0x3F));
        buf[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      }
      buf[n++] = (char)(0x80 | (cp & 0x3F));
    } else {
      buf[n++] = (char)(cp & 0xff);
    }
    unread_bytes(r, buf, n);
  } else {
    zt_value s = check_string(c);
    unread_bytes(r, zt_string_ptr(s), (size_t)zt_string_length(s));
  }
  return ZT_VALUE_NIL;
}

zt_value zt_io_gets(zt_value io) {
  zt_io_record *r = io_rec(io);
  zt_value line = io_getline(io, r, zt_rs, -1);
  // Set at the end of input too, so the last line then becomes nil.
  zt_lastline_set(line);
  return line;
}

zt_value zt_io_flush(zt_value io) {
  zt_value w = io_write_target(io);
  zt_io_record *r = io_rec(w);
  // An IO not open for writing is skipped without an error, and the IO passed in is returned even
  // when a separate write side was flushed.
  if (r->mode & ZT_IO_WRITABLE) io_flush(r);
  return io;
}

zt_value zt_io_eof(zt_value io) {
  zt_io_record *r = io_rec(io);
  io_check_readable(r);
  IoReadGuard g(r);
  if (r->rbuf.len > 0) return ZT_VALUE_FALSE;
  // With an empty buffer the end can be found only by reading, so this may wait. Bytes that arrive
  // stay in rbuf for the next reader.
  return ZT_BOOL(io_fill(r) == 0);
}

// The stream is made once and kept in the record; record_release later closes the descriptor
// through it, so callers must not fclose it themselves.
FILE *zt_io_stdio_file(zt_io_record *fptr) {
  zt_io_check_closed(fptr);
  if (!fptr->stdio_stream) {
    // The FILE has a buffer of its own, so bytes written earlier must reach the descriptor before
    // C code writes through it.
    if (fptr->wbuf.len > 0) io_flush(fptr);
    // fdopen does not truncate, so "w" leaves the file's content as it is.
    const char *m = (fptr->mode & ZT_IO_READWRITE) == ZT_IO_READWRITE ? "r+"
                    : (fptr->mode & ZT_IO_WRITABLE)                  ? "w"
                                                                     : "r";
    if (fptr->fd == 0) fptr->stdio_stream = stdin;
    else if (fptr->fd == 1) fptr->stdio_stream = stdout;
    else if (fptr->fd == 2) fptr->stdio_stream = stderr;
    else fptr->stdio_stream = fdopen(fptr->fd, m);
    if (!fptr->stdio_stream) sys_fail_path(fptr->path);
  }
  return fptr->stdio_stream;
}

int zt_io_modestr_fmode(const char *modestr) {
  int fm;
  // With no encoding pointers given, an encoding part after the colon is ignored.
  parse_modestr(modestr, &fm, nullptr, nullptr, nullptr);
  return fm;
}
int zt_io_modestr_oflags(const char *modestr) {
  int of;
  parse_modestr(modestr, nullptr, &of, nullptr, nullptr);
  return of;
}
int zt_io_oflags_fmode(int oflags) {
  int fm;
  switch (oflags & O_ACCMODE) {
    case O_WRONLY: fm = ZT_IO_WRITABLE; break;
    case O_RDWR: fm = ZT_IO_READWRITE; break;
    default: fm = ZT_IO_READABLE;
  }
  if (oflags & O_APPEND) fm |= ZT_IO_APPEND;
  if (oflags & O_TRUNC) fm |= ZT_IO_TRUNC;
  if (oflags & O_CREAT) fm |= ZT_IO_CREATE;
  return fm;
}
int zt_io_fmode_oflags(int fmode) { return io_oflags_of_fmode(fmode); }

// Answers 1 when the options name an encoding. The separate external and internal keys win, and
// "encoding" is looked at just when both are absent. An explicit nil external encoding counts as
// given and clears *enc_p.
int zt_io_extract_encoding_option(zt_value opt, zt_encoding_def **enc_p, zt_encoding_def **enc2_p) {
  if (opt == ZT_VALUE_NIL || zt_type(opt) != T_HASH) return 0;
  int found = 0;
  zt_value ext = opt_get(opt, "external_encoding");
  zt_value in = opt_get(opt, "internal_encoding");
  zt_value both = opt_get(opt, "encoding");
  if (ext != ZT_VALUE_UNDEF || in != ZT_VALUE_UNDEF) {
    if (ext != ZT_VALUE_UNDEF) {
      if (enc_p) *enc_p = encoding_arg(ext);
      found = 1;
    }
    if (in != ZT_VALUE_UNDEF) {
      if (enc2_p) *enc2_p = encoding_arg(in);
      found = 1;
    }
  } else if (both != ZT_VALUE_UNDEF && both != ZT_VALUE_NIL) {
    if (zt_type(both) == T_STRING) {
      // A dummy "r" mode lets the mode parser split "ext:int" and warn about unknown names; the
      // mode itself is discarded.
      std::string encspec = "r:" + to_std_string(both);
      parse_modestr(encspec.c_str(), nullptr, nullptr, enc_p, enc2_p);
    } else if (enc_p) {
      *enc_p = encoding_arg(both);
    }
    found = 1;
  }
  return found;
}

size_t zt_io_memsize(const zt_io_record *fptr) {
  if (!fptr) return 0;
  return sizeof(zt_io_record) + (size_t)fptr->rbuf.capa + (size_t)fptr->wbuf.capa + (size_t)fptr->cbuf.capa;
}

zt_value zt_io_fdopen(int fd, int oflags, const char *path) {
  zt_value klass = zt_cIO;
  struct stat st;
  // A descriptor on a regular file becomes a File; pipes, terminals and failed fstat calls give a
  // plain IO.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) klass = zt_cFile;
  return io_new_fd(klass, fd, zt_io_oflags_fmode(oflags), path ? str_new(path) : ZT_VALUE_NIL);
}

zt_value zt_io_get_io(zt_value io) { return io_to_io(io); }
zt_value zt_io_check_io(zt_value io) {
  if (zt_type(io) == T_FILE) return io;
  zt_value v = zt_check_funcall(io, id_to_io, 0, nullptr);
  return v == ZT_VALUE_UNDEF ? ZT_VALUE_NIL : v;
}
zt_value zt_io_get_write_io(zt_value io) { return io_write_target(io); }

// ------------------------------------------------------------------ descriptors

static int max_fd_seen = 2;

int zt_cloexec_open(const char *pathname, int flags, mode_t mode) {
  int fd;
  do fd = open(pathname, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  // O_CLOEXEC at open leaves no moment in which another thread's fork and exec could inherit the
  // descriptor. This call then clears the flag again if the number is 0, 1 or 2.
  if (fd >= 0) zt_maygvl_fd_fix_cloexec(fd);
  return fd;
}

// The copy gets a number of at least 3, so it cannot take the place of a closed standard
// descriptor.
int zt_cloexec_dup(int oldfd) { return fcntl(oldfd, F_DUPFD_CLOEXEC, 3); }

int zt_cloexec_dup2(int oldfd, int newfd) {
  // dup3 fails with EINVAL on equal numbers, so that case is answered first and the descriptor's
  // flags stay as they are.
  if (oldfd == newfd) return newfd;
  int r = dup3(oldfd, newfd, O_CLOEXEC);
  if (r >= 0 && newfd <= 2) zt_maygvl_fd_fix_cloexec(newfd);
  return r;
}

int zt_cloexec_pipe(int fildes[2]) { return pipe2(fildes, O_CLOEXEC); }

void zt_maygvl_fd_fix_cloexec(int fd) {
  int fl = fcntl(fd, F_GETFD);
  if (fl == -1) return;
  // the standard descriptors stay open across exec
  int want = fd <= 2 ? (fl & ~FD_CLOEXEC) : (fl | FD_CLOEXEC);
  if (want != fl) fcntl(fd, F_SETFD, want);
}

void zt_fd_fix_cloexec(int fd) {
  zt_maygvl_fd_fix_cloexec(fd);
  zt_update_max_fd(fd);
}

void zt_update_max_fd(int fd) {
  if (fd > max_fd_seen) max_fd_seen = fd;
}

// Closes nothing itself: it marks the descriptors from lowfd up to the larger of the hint and the
// highest seen, and exec then closes them. If exec fails, they are still open.
void zt_close_before_exec(int lowfd, int maxhint, zt_value noclose_fds) {
  (void)noclose_fds;
  int hi = maxhint > max_fd_seen ? maxhint : max_fd_seen;
  for (int fd = lowfd; fd <= hi; fd++) {
    int fl = fcntl(fd, F_GETFD);
    // Numbers that are not open give -1 and are passed over.
    if (fl != -1 && !(fl & FD_CLOEXEC)) fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
  }
}

}  // extern "C"
