// The IO record's core side: buffers, opening, reading lines, shared by io, file and process.
#pragma once
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "internal.h"
#include "zolt/io.h"
#include "zolt/thread.h"
#include "thread/thread_internal.h"

namespace zt {

// Core-private mode bits (the low ones are the shared ZT_IO_*; 0x100 is the socket's).
constexpr int IO_PREP = 0x10000;  // the descriptor survives close (standard streams, autoclose off)
constexpr int32_t RBUF_CAPA = 64 * 1024;
constexpr int32_t WBUF_CAPA = 8 * 1024;

struct OpenArgs {
  int oflags = O_RDONLY;
  int fmode = ZT_IO_READABLE;
  mode_t perm = 0666;
  zt_encoding_def *enc = nullptr;   // external
  zt_encoding_def *enc2 = nullptr;  // internal
  bool autoclose = true;
  bool has_mode = false;
};
// Mode (string, Integer flags or nil), permission and options hash of open calls.
void parse_open_args(zt_value vmode, zt_value vperm, zt_value opt, OpenArgs &oa);
// Splits trailing options hash off an argument list (argc is reduced).
zt_value take_opts(int &argc, const zt_value *argv);

// Per-IO serialisation: one reader and one writer at a time (recursive, so a trap handler
// may use the IO its thread is blocked on). Kept in the record's core-private readconv slot.
struct IoLock {
  ZThread *owner = nullptr;
  int depth = 0;
  uint64_t epoch = 0;  // a lock taken before a fork is free in the child
  WaitList waiters;
};
struct IoSync {
  IoLock rd, wr;
  uint64_t rgen = 0;  // bumped whenever a reader takes the read lock
};
IoSync *io_sync(zt_io_record *r);
void io_lock(IoLock &l);  // waits without the interpreter lock; interrupts are raised
void io_unlock(IoLock &l);
struct IoReadGuard {
  IoSync *s;
  explicit IoReadGuard(zt_io_record *r) : s(io_sync(r)) {
    io_lock(s->rd);
    s->rgen++;
  }
  ~IoReadGuard() { io_unlock(s->rd); }
  IoReadGuard(const IoReadGuard &) = delete;
  IoReadGuard &operator=(const IoReadGuard &) = delete;
};
struct IoWriteGuard {
  IoSync *s;
  explicit IoWriteGuard(zt_io_record *r) : s(io_sync(r)) { io_lock(s->wr); }
  ~IoWriteGuard() { io_unlock(s->wr); }
  IoWriteGuard(const IoWriteGuard &) = delete;
  IoWriteGuard &operator=(const IoWriteGuard &) = delete;
};
void io_sync_after_fork();  // child: locks of the parent's threads are free

zt_value io_alloc(zt_value klass);
zt_value io_initialize_fd(int argc, const zt_value *argv, zt_value self);  // IO.new(fd, mode, opts)
zt_io_record *io_rec_checked(zt_value io);  // io_rec's general case
// open record; raises for uninitialized and closed (inline: each_line and gets ask for every line)
inline zt_io_record *io_rec(zt_value io) {
  if (!ZT_SPECIAL_CONST_P(io) && ZT_BUILTIN_TYPE(io) == T_FILE)
    if (zt_io_record *r = ZT_IO_RECORD(io); r && r->fd >= 0) return r;
  return io_rec_checked(io);
}
zt_io_record *io_rec_any(zt_value io);  // record, open or closed; raises when uninitialized
void io_attach(zt_value io, int fd, int fmode, zt_value path);
zt_value io_new_fd(zt_value klass, int fd, int fmode, zt_value path);
void io_check_readable(zt_io_record *r);
void io_check_writable(zt_io_record *r);
void io_flush(zt_io_record *r);  // writes out the write buffer; raises on failure
void io_unread(zt_io_record *r);  // gives the read buffer back to the descriptor position
long io_fill(zt_io_record *r);    // reads more into the read buffer; 0 at end of file (read lock held)
void io_write_bytes(zt_io_record *r, const char *p, size_t n);
zt_value io_read_all(zt_io_record *r, zt_value buf, int encidx);
zt_value io_getline(zt_value io, zt_io_record *r, zt_value rs, long limit);
// The next line when the read buffer holds all of it up to the one-byte separator sep and no
// check or lock stands in the way; nil when only io_getline can tell.
zt_value io_getline_buffered(zt_io_record *r, char sep);
// The one byte of a separator that io_getline_buffered can cut on, or -1.
inline int io_quick_sep(zt_value rs, long limit) {
  if (limit >= 0 || ZT_SPECIAL_CONST_P(rs) || ZT_BUILTIN_TYPE(rs) != T_STRING || zt_string_length(rs) != 1) return -1;
  return (unsigned char)zt_string_ptr(rs)[0];
}
int io_read_encidx(zt_io_record *r);
zt_value io_to_io(zt_value obj);  // IO, or obj.to_io; TypeError otherwise
zt_value io_write_target(zt_value io);  // write_io when set, else io
zt_value io_close_m(zt_value io);
int io_oflags_of_fmode(int fmode);
zt_value file_open_with(zt_value klass, zt_value path, const OpenArgs &oa);
zt_value file_path_string(zt_value obj);  // to_path / to_str, as a String
[[noreturn]] void sys_fail_path(zt_value path);
[[noreturn]] void sys_fail_str(const std::string &s);
void flush_std_streams();  // before fork and exec
void init_io_class();
void init_io_methods();
void init_file();
void init_dir();
void init_filestat();
zt_value stat_new_from(const struct stat &st);
zt_value time_from_timespec(const struct timespec &ts);
extern zt_value cFileStat;
extern zt_ident id_to_io, id_to_path, id_write_s;

// Process side of IO.popen and backticks (core/process).
zt_value popen_spawn(zt_value cmd, int fmode, zt_value opts, pid_t *pid_out, int *wfd_out);
void process_wait_popen(zt_io_record *r);

}  // namespace zt
