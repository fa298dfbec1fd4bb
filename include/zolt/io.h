/* The IO record behind every IO object, shared with plug-ins. */
#ifndef ZOLT_IO_H
#define ZOLT_IO_H

#include <stdio.h>
#include "zolt/value.h"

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

#ifdef __cplusplus
}
#endif

#endif
