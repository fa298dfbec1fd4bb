// Zlib::GzipWriter: raw deflate into any object that answers write, with the gzip header
// before the first data and the footer at the end.
#include "zlib_internal.h"

namespace zolt::zlib {

namespace {

// Nil, which is also what an argument left out looks like here, gives def. Anything else must
// already be a fixnum, since the type check tries no conversion.
int int_arg(zt_value v, int def) {
  if (v == ZT_VALUE_NIL) return def;
  zt_check_type(v, T_FIXNUM);
  return (int)zt_fix2int(v);
}

zt_value gzwriter_s_allocate(zt_value klass) {
  return gzfile_new(klass, &deflate_funcs, gzfile_writer_end);
}

zt_value gzwriter_s_open(int argc, const zt_value *argv, zt_value klass) {
  return gzfile_s_open(argc, argv, klass, "wb");
}

zt_value gzwriter_initialize(int argc, const zt_value *argv, zt_value obj) {
  gzfile *gz = get_gzfile_raw(obj);
  zt_value opts = ZT_VALUE_NIL;
  // The last argument is tried as an options hash only when it is not the sole one, so a lone io
  // is never taken for options. With (io, 9, hash) argc drops to 2, level becomes 9 and strategy
  // stays nil.
  if (argc > 1) {
    zt_value opt = zt_check_convert_type(argv[argc - 1], T_HASH, "Hash", "to_hash");
    if (opt != ZT_VALUE_NIL) {
      opts = opt;
      argc--;
    }
  }
  zt_value io = ZT_VALUE_NIL, level = ZT_VALUE_NIL, strategy = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "12", &io, &level, &strategy);
  gz->level = int_arg(level, Z_DEFAULT_COMPRESSION);
  int strat = int_arg(strategy, Z_DEFAULT_STRATEGY);
  // Negative window bits make zlib emit bare deflate data without its own header and trailer,
  // because the gzip framing is written separately.
  int err = deflateInit2(&gz->z.stream, gz->level, Z_DEFLATED, -MAX_WBITS, 8, strat);
  if (err != Z_OK) raise_zlib_error(err, gz->z.stream.msg);
  gz->io = io;
  // Set only once deflateInit2 has succeeded; a failed start raises above and leaves the stream
  // not ready.
  gz->z.flags |= ZS_READY;
  gzfile_ecopts(gz, opts);
  gzfile_set_path(gz, obj);
  keep_alive(obj);
  return obj;
}

zt_value gzwriter_flush(int argc, const zt_value *argv, zt_value obj) {
  gzfile *gz = get_gzfile(obj);
  zt_value v_flush = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &v_flush);
  int flush = int_arg(v_flush, Z_SYNC_FLUSH);
  // Z_NO_FLUSH skips the compressor and only passes on what is already buffered. Any other mode
  // can produce deflate bytes, so the header has to be made first.
  if (flush != Z_NO_FLUSH) {
    if (!(gz->z.flags & GZ_HEADER_DONE)) gzfile_make_header(gz);
    zstream_run(&gz->z, "", 0, flush);
  }
  gzfile_write_raw(gz);
  if (zt_respond_to(gz->io, ids.flush)) zt_funcall(gz->io, ids.flush, 0);
  return obj;
}

zt_value gzwriter_write(zt_value obj, zt_value str) {
  gzfile *gz = get_gzfile(obj);
  if (zt_type(str) != T_STRING) str = zt_obj_as_string(str);
  if (gz->enc2 && gz->enc2 != zt_ascii8bit_encoding())
    str = zt_str_conv_enc(str, zt_enc_get(str), gz->enc2);
  gzfile_write(gz, zt_string_ptr(str), (long)zt_string_length(str));
  // The count is taken after conversion: a two-byte UTF-8 "é" written to an ISO-8859-1 file
  // returns 1.
  long n = (long)zt_string_length(str);
  keep_alive(str);
  return ZT_INT2FIX(n);
}

zt_value gzwriter_putc(zt_value obj, zt_value ch) {
  gzfile *gz = get_gzfile(obj);
  // One byte goes out without the enc2 conversion that write applies, and the caller gets its own
  // argument back, not a count.
  char c = (char)zt_num2char_inline(ch);
  gzfile_write(gz, &c, 1);
  return ch;
}

}  // namespace

void gzfile_write(gzfile *gz, const char *p, long n) {
  if (!(gz->z.flags & GZ_HEADER_DONE)) gzfile_make_header(gz);
  // An empty write still makes the header above, but reaches the compressor only under GZ_SYNC,
  // where it forces a sync flush.
  if (n > 0 || (gz->z.flags & GZ_SYNC)) {
    // The gzip footer needs the CRC of the plain bytes, so it is summed from p and not from the
    // compressed output.
    gz->crc = checksum_long([](uLong s, const Bytef *b, uInt k) { return crc32(s, b, k); },
                            (uLong)gz->crc, (const Bytef *)p, n);
    zstream_run(&gz->z, p, n, (gz->z.flags & GZ_SYNC) ? Z_SYNC_FLUSH : Z_NO_FLUSH);
  }
  gzfile_write_raw(gz);
}

void setup_gzwriter() {
  zt_define_singleton_method(cGzipWriter, "open", zolt::method_fn(gzwriter_s_open), -1);
  zt_define_alloc_func(cGzipWriter, gzwriter_s_allocate);
  zolt::define_methods(cGzipWriter, {
      {"initialize", zolt::method_fn(gzwriter_initialize), -1},
      {"flush", zolt::method_fn(gzwriter_flush), -1},
      {"write", zolt::method_fn(gzwriter_write), 1},
      {"putc", zolt::method_fn(gzwriter_putc), 1},
      {"<<", zolt::method_fn(zt_io_addstr), 1},
      {"printf", zolt::method_fn(zt_io_printf), -1},
      {"print", zolt::method_fn(zt_io_print), -1},
      {"puts", zolt::method_fn(zt_io_puts), -1},
      {"mtime=", zolt::method_fn(gzfile_set_mtime), 1},
      {"orig_name=", zolt::method_fn(gzfile_set_orig_name), 1},
      {"comment=", zolt::method_fn(gzfile_set_comment), 1},
      {"pos", zolt::method_fn(gzfile_total_in), 0},
      {"tell", zolt::method_fn(gzfile_total_in), 0},
  });
}

}  // namespace zolt::zlib
