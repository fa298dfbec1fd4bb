// Shared records of the zlib plug-in: the compression stream (zstream) and the gzip
// file (gzfile), and the functions the units call across.
#ifndef ZOLT_EXT_ZLIB_INTERNAL_H
#define ZOLT_EXT_ZLIB_INTERNAL_H

#include <zlib.h>

#include <cstdint>

#include "zolt/econv.h"
#include "zolt/encoding.h"
#include "zolt/thread.h"
#include "zolt/zolt.h"

namespace zolt::zlib {

// ---- module statics (zlib.cpp) ----
extern zt_value mZlib, cZError, cStreamEnd, cNeedDict, cDataError, cStreamError, cMemError,
    cBufError, cVersionError, cGzError, cNoFooter, cCRCError, cLengthError;
extern zt_value cZStream, cDeflate, cInflate, cGzipFile, cGzipWriter, cGzipReader;

struct Ids {
  zt_ident dictionaries, write, read, readpartial, flush, seek, close, path, input;
};
extern Ids ids;

[[noreturn]] void raise_zlib_error(int err, const char *msg);
void finalizer_warn(const char *msg);
uInt max_uint(int64_t n);
// CRC-32 or Adler-32 over any length, in pieces the library's 32-bit length can take.
using checksum_fn = uLong (*)(uLong, const Bytef *, uInt);
uLong checksum_long(checksum_fn fn, uLong sum, const Bytef *ptr, int64_t len);
extern uint64_t checksum_chunk;  // largest piece; lowered only by tests

// ---- the stream record (zstream.cpp) ----
enum : uint64_t {
  ZS_READY = 0x01,
  ZS_MIDSTREAM = 0x02,
  ZS_FINISHED = 0x04,
  ZS_CLOSING = 0x08,
  ZS_GZIP = 0x10,
  GZ_SYNC = 0x20,
  GZ_HEADER_DONE = 0x40,
  GZ_FOOTER_DONE = 0x80,
  ZS_BUSY = 0x100,  // a pass is running: the stream refuses to be entered again
};

struct zstream_funcs {
  int (*reset)(z_streamp);
  int (*end)(z_streamp);
  int (*run)(z_streamp, int);
};
extern const zstream_funcs deflate_funcs, inflate_funcs;

struct zstream {
  uint64_t flags;
  zt_value out_buffer;  // nil or a hidden string; its length is the buffer's capacity
  int64_t out_filled;
  zt_value in_buffer;  // nil or a hidden string
  z_stream stream;
  const zstream_funcs *func;
};

constexpr long kBufFirst = 1024;
constexpr long kBufMaxRoom = 16384;
constexpr long kBufGrowMin = 2048;
constexpr long kBufBlock = 16384;

inline bool zs_is_ready(const zstream *z) { return z->flags & ZS_READY; }
inline bool zs_is_finished(const zstream *z) { return z->flags & ZS_FINISHED; }
inline bool zs_is_gzip(const zstream *z) { return z->flags & ZS_GZIP; }
inline bool zs_is_inflate(const zstream *z) { return z->func == &inflate_funcs; }
inline int64_t zs_buf_filled(const zstream *z) {
  return z->out_buffer == ZT_VALUE_NIL ? 0 : z->out_filled;
}
inline zt_value zs_owner(const zstream *z) { return (zt_value)(uintptr_t)z->stream.opaque; }

void zstream_init(zstream *z, const zstream_funcs *func);
zt_value zstream_new(zt_value klass, const zstream_funcs *func);
zstream *get_zstream(zt_value obj);
zstream *get_zstream_raw(zt_value obj);  // no readiness check
void zstream_mark_fields(zstream *z);
void zstream_expand_buffer(zstream *z);
void zstream_expand_buffer_into(zstream *z, long size);
void zstream_append_buffer(zstream *z, const char *p, long n);
zt_value zstream_detach_buffer(zstream *z);
zt_value zstream_shift_buffer(zstream *z, long n);
void zstream_buffer_ungets(zstream *z, const char *p, long n);
void zstream_buffer_ungetbyte(zstream *z, int c);
void zstream_append_input(zstream *z, const char *p, long n);
void zstream_discard_input(zstream *z, long n);
void zstream_reset_input(zstream *z);
void zstream_passthrough_input(zstream *z);
zt_value zstream_detach_input(zstream *z);
void zstream_run(zstream *z, const char *p, long n, int flush);
bool zstream_sync(zstream *z, const char *p, long n);
void zstream_reset(zstream *z);
zt_value zstream_end(zstream *z);
void zstream_finalize(zstream *z);
void zstream_check_idle(const zstream *z);  // Zlib::Error while a pass runs
// Copies the taint bits of src onto dst.
inline void taint_from(zt_value dst, zt_value src) {
  if (!ZT_SPECIAL_CONST_P(src) && !ZT_SPECIAL_CONST_P(dst))
    ZT_HEADER(dst)->flags |= ZT_HEADER(src)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
}
inline void mark_tainted(zt_value v) { ZT_HEADER(v)->flags |= ZT_FLAG_TAINTED; }
// Keeps a value live (in a register or a stack slot the collector scans) up to this
// point, so that its bytes stay valid across the allocations before it. Storing the
// address in a volatile (zt_gc_guarded_ptr) does not force the value itself to be kept.
inline void keep_alive(zt_value v) { asm volatile("" : : "g"(v) : "memory"); }
// A new visible string copied from bytes.
inline zt_value new_bytes(const char *p, long n) { return zt_str_new(p, n); }

void setup_zstream();
void setup_deflate_inflate();
zt_value inflate_set_dictionary(zt_value obj, zt_value dic);
zt_value do_checksum(int argc, const zt_value *argv, checksum_fn fn);

// ---- the gzip record (gzfile.cpp, gzreader.cpp, gzwriter.cpp) ----
struct gzfile {
  zstream z;
  zt_value io;
  int32_t level;
  int64_t mtime;
  int32_t os_code;
  zt_value orig_name;
  zt_value comment;
  uint64_t crc;
  int32_t lineno;
  int64_t unget_count;
  void (*end)(gzfile *);
  zt_encoding_def *enc;   // text encoding (strings handed to scripts)
  zt_encoding_def *enc2;  // file encoding when a conversion is asked for
  zt_econv_t *ec;         // converter from enc2 to enc, or null
  int ecflags;
  zt_value ecopts;
  char *cbuf;
  zt_value path;
  // Bytes handed out whose CRC is not taken yet: short reads (lines) are summed in one
  // call per few kilobytes, where the library's CRC is many times faster than per line.
  uint32_t crc_pend_len;
  unsigned char crc_pend[4096];
};

zt_value gzfile_new(zt_value klass, const zstream_funcs *funcs, void (*endfunc)(gzfile *));
gzfile *get_gzfile(zt_value obj);
gzfile *get_gzfile_raw(zt_value obj);
void gzfile_write(gzfile *gz, const char *p, long n);
void gzfile_write_raw(gzfile *gz);
zt_value gzfile_read_raw(gzfile *gz);
bool gzfile_read_raw_ensure(gzfile *gz, long n);
void gzfile_make_header(gzfile *gz);
void gzfile_make_footer(gzfile *gz);
void gzfile_read_header(gzfile *gz);
void gzfile_check_footer(gzfile *gz);
void gzfile_close(gzfile *gz, bool closeflag);
void gzfile_reset(gzfile *gz);
void gzfile_writer_end(gzfile *gz);
void gzfile_reader_end(gzfile *gz);
[[noreturn]] void gzfile_raise(gzfile *gz, zt_value klass, const char *msg);
void gzfile_ecopts(gzfile *gz, zt_value opts);
// The encoding the held (file) bytes are in: the file's when it is converted, else the text's.
zt_encoding_def *gzfile_byte_enc(const gzfile *gz);
void gzfile_set_path(gzfile *gz, zt_value self);
zt_value gzfile_wrap(int argc, const zt_value *argv, zt_value klass, bool close_io_on_error);
zt_value gzfile_s_open(int argc, const zt_value *argv, zt_value klass, const char *mode);

// reading layer (gzreader.cpp)
long gzfile_read_more(gzfile *gz);
void gzfile_calc_crc(gzfile *gz, zt_value str);
uLong gzfile_crc_value(gzfile *gz);  // the CRC so far, pending bytes included
void gzfile_crc_reset(gzfile *gz);
long gzfile_fill(gzfile *gz, long len);
zt_value gzfile_read(gzfile *gz, long len);
zt_value gzfile_newstr(gzfile *gz, zt_value str);

void setup_gzfile();
void setup_gzwriter();
void setup_gzreader();
// shared methods bound by both subclasses
zt_value gzfile_lineno(zt_value obj);
zt_value gzfile_set_lineno(zt_value obj, zt_value lineno);
zt_value gzfile_set_mtime(zt_value obj, zt_value mtime);
zt_value gzfile_set_orig_name(zt_value obj, zt_value str);
zt_value gzfile_set_comment(zt_value obj, zt_value str);
zt_value gzfile_eof_p(zt_value obj);
zt_value gzfile_total_in(zt_value obj);
zt_value gzfile_total_out(zt_value obj);

}  // namespace zolt::zlib

#endif
