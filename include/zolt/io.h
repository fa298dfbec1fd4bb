/* The IO record behind every IO object, shared with plug-ins. */
#ifndef ZOLT_IO_H
#define ZOLT_IO_H

#include <stdio.h>
#include <sys/types.h>
#include <sys/stat.h>
#include "zolt/value.h"
#include "zolt/encoding.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zt_io_buffer {
  char *ptr;
  int32_t off;
  int32_t len;
  int32_t capa;
} zt_io_buffer;

typedef struct zt_io_record {
  int32_t fd;
  FILE *stdio_stream;
  int32_t mode;
  int32_t pid; /* core-private */
  int32_t lineno; /* core-private */
  zt_value path;
  void (*finalize)(struct zt_io_record *, int); /* core-private */
  zt_io_buffer wbuf; /* core-private */
  zt_io_buffer rbuf; /* core-private */
  zt_value write_io;
  void *enc; /* core-private */
  void *enc2; /* core-private */
  int32_t ecflags; /* core-private */
  zt_value ecopts; /* core-private */
  void *readconv; /* core-private */
  zt_io_buffer cbuf; /* core-private */
  void *writeconv; /* core-private */
  zt_value writeconv_asciicompat; /* core-private */
  int32_t writeconv_pre_ecflags; /* core-private */
  zt_value writeconv_pre_ecopts; /* core-private */
  int32_t writeconv_initialized; /* core-private */
  zt_value write_lock; /* core-private */
} zt_io_record;

#define ZT_IO_READABLE 0x00000001
#define ZT_IO_WRITABLE 0x00000002
#define ZT_IO_READWRITE (ZT_IO_READABLE | ZT_IO_WRITABLE)
#define ZT_IO_BINMODE 0x00000004
#define ZT_IO_SYNC 0x00000008
#define ZT_IO_TTY 0x00000010
#define ZT_IO_DUPLEX 0x00000020
#define ZT_IO_APPEND 0x00000040
#define ZT_IO_CREATE 0x00000080
/* 0x100 belongs to the socket plug-in */
#define ZT_IO_TRUNC 0x00000800
#define ZT_IO_TEXTMODE 0x00001000

#define ZT_IO_RECORD(obj) (((zt_file_object *)(uintptr_t)(obj))->fptr)

/* ---- records and checks ---- */
/* Checks that obj is an IO (TypeError otherwise) and answers it. */
ZT_API zt_value zt_io_taint_check(zt_value io);
/* IOError "closed stream" when the record is closed. */
ZT_API void zt_io_check_closed(zt_io_record *fptr);
/* IOError "not opened for reading" / "not opened for writing". */
ZT_API void zt_io_check_readable(zt_io_record *fptr);
ZT_API void zt_io_check_writable(zt_io_record *fptr);
/* The record of an open IO object: taint check, record, closed check. */
ZT_API zt_io_record *zt_io_get_record(zt_value io);
/* A fresh record for io (closing and finalising an old one); sets fd, mode and path. */
ZT_API zt_io_record *zt_io_make_record(zt_value io);
ZT_API zt_value zt_io_close(zt_value io);
/* Flushes and closes the descriptor (not the standard ones when noraise is 2). 0 on success. */
ZT_API int zt_io_fptr_finalize(zt_io_record *fptr);
ZT_API void zt_io_synchronized(zt_io_record *fptr);
ZT_API zt_value zt_io_ascii8bit_binmode(zt_value io);
ZT_API zt_value zt_io_binmode(zt_value io);
/* Sets O_NONBLOCK on the descriptor for good. */
ZT_API void zt_io_set_nonblock(zt_io_record *fptr);
/* The number of bytes the read buffer holds (0 when none). */
ZT_API int zt_io_read_pending(zt_io_record *fptr);
ZT_API zt_value zt_io_getbyte(zt_value io);
ZT_API zt_value zt_io_ungetbyte(zt_value io, zt_value b);
ZT_API zt_value zt_io_ungetc(zt_value io, zt_value c);
ZT_API zt_value zt_io_gets(zt_value io);
ZT_API zt_value zt_io_flush(zt_value io);
ZT_API zt_value zt_io_eof(zt_value io);
/* A stdio stream over the record's descriptor, made on first use (flushes pending output). */
ZT_API FILE *zt_io_stdio_file(zt_io_record *fptr);
/* Mode string ("r", "w+b", ...) or open(2) flags to record mode bits. */
ZT_API int zt_io_modestr_fmode(const char *modestr);
ZT_API int zt_io_modestr_oflags(const char *modestr);
ZT_API int zt_io_oflags_fmode(int oflags);
ZT_API int zt_io_fmode_oflags(int fmode);
/* Reads :external_encoding/:internal_encoding/:encoding from an options hash. */
ZT_API int zt_io_extract_encoding_option(zt_value opt, zt_encoding_def **enc_p,
                                         zt_encoding_def **enc2_p);
ZT_API size_t zt_io_memsize(const zt_io_record *fptr);
ZT_API zt_value zt_io_fdopen(int fd, int oflags, const char *path);
ZT_API zt_value zt_io_get_io(zt_value io);
ZT_API zt_value zt_io_check_io(zt_value io);
ZT_API zt_value zt_io_get_write_io(zt_value io);

/* ---- descriptors ---- */
ZT_API int zt_cloexec_open(const char *pathname, int flags, mode_t mode);
ZT_API int zt_cloexec_dup(int oldfd);
ZT_API int zt_cloexec_dup2(int oldfd, int newfd);
ZT_API int zt_cloexec_pipe(int fildes[2]);
ZT_API void zt_fd_fix_cloexec(int fd);
ZT_API void zt_maygvl_fd_fix_cloexec(int fd); /* callable without the lock */
ZT_API void zt_update_max_fd(int fd);
ZT_API void zt_close_before_exec(int lowfd, int maxhint, zt_value noclose_fds);

/* ---- files ---- */
ZT_API zt_value zt_file_open(const char *fname, const char *modestr);
ZT_API zt_value zt_file_open_str(zt_value fname, const char *modestr);
ZT_API zt_value zt_file_directory_p(zt_value self, zt_value fname);
ZT_API zt_value zt_get_path(zt_value obj);
ZT_API zt_value zt_file_expand_path(zt_value fname, zt_value dname);
ZT_API zt_value zt_file_absolute_path(zt_value fname, zt_value dname);
ZT_API zt_value zt_stat_new(const struct stat *st);

/* ---- processes ---- */
ZT_API pid_t zt_waitpid(pid_t pid, int *status, int flags);
ZT_API zt_value zt_last_status_get(void);
ZT_API void zt_last_status_set(int status, pid_t pid);
ZT_API zt_value zt_detach_process(pid_t pid);
ZT_API void zt_syswait(pid_t pid);
ZT_API zt_value zt_proc_exec(const char *cmd);
ZT_API zt_value zt_f_exec(int argc, const zt_value *argv);
/* Exec arguments: a command (program and arguments, or one string for the shell), an
   environment hash and redirections, made by zt_execarg_new and run in a child. */
struct zt_exec_arg;
ZT_API zt_value zt_execarg_new(int argc, const zt_value *argv, int accept_shell);
ZT_API struct zt_exec_arg *zt_execarg_get(zt_value execarg_obj);
ZT_API void zt_execarg_fixup(zt_value execarg_obj);
/* In the child: applies redirections and environment, then execs; answers -1 with errno
   and a text in errmsg when it could not. */
ZT_API int zt_exec_async_signal_safe(const struct zt_exec_arg *e, char *errmsg,
                                     size_t errmsg_buflen);
/* Forks; the child runs chfunc(charg, errmsg, errmsg_buflen) and exits with 127 when it
   returns. The parent gets the pid, or -1 with errno set to the child's error number and
   its text in errmsg (the pipe of close-on-exec tells exec success). */
ZT_API pid_t zt_fork_async_signal_safe(int *status, int (*chfunc)(void *, char *, size_t),
                                       void *charg, zt_value fds, char *errmsg,
                                       size_t errmsg_buflen);
ZT_API pid_t zt_fork(int *status, int (*chfunc)(void *), void *charg, zt_value fds);
ZT_API pid_t zt_spawn(int argc, const zt_value *argv);

/* ---- standard streams and last line ---- */
ZT_API zt_value zt_gets(void);
ZT_API zt_value zt_io_getline(int argc, const zt_value *argv, zt_value io);

#ifdef __cplusplus
}
#endif

#endif
