// The zlib plug-in: compression streams and gzip files over the system's zlib.
//
//   Zlib                         module: checksums, version texts, constants
//   Zlib::Error < StandardError  and one subclass per library result code
//   Zlib::ZStream < Object       the stream core (zstream.cpp)
//     Zlib::Deflate, Zlib::Inflate                        (deflate.cpp)
//   Zlib::GzipFile < Object      gzip container (gzfile.cpp)
//     Zlib::GzipFile::Error < Zlib::Error, NoFooter, CRCError, LengthError
//     Zlib::GzipWriter                                    (gzwriter.cpp)
//     Zlib::GzipReader  includes Enumerable               (gzreader.cpp)
#include <cstdio>
#include <cstdlib>

#include "zlib_internal.h"

namespace zolt::zlib {

// Init_zlib fills mZlib and the classes for result codes before it runs any setup function, so
// raise_zlib_error has its classes from then on.
zt_value mZlib, cZError, cStreamEnd, cNeedDict, cDataError, cStreamError, cMemError, cBufError,
    cVersionError, cGzError, cNoFooter, cCRCError, cLengthError;
zt_value cZStream, cDeflate, cInflate, cGzipFile, cGzipWriter, cGzipReader;
Ids ids;
// The default is the largest length a 32-bit uInt can hold, so a piece size always survives the
// cast in checksum_long.
uint64_t checksum_chunk = 0xFFFFFFFFULL;

// The one way a library result code becomes an exception.
void raise_zlib_error(int err, const char *msg) {
  // A stream's msg is null when zlib has no detail to give; the library's fixed text for the code
  // is used then.
  if (!msg) msg = zError(err);
  zt_value klass;
  switch (err) {
    case Z_STREAM_END: klass = cStreamEnd; break;
    case Z_NEED_DICT: klass = cNeedDict; break;
    // There is no break because zt_sys_fail leaves by raising the system error, so klass is not
    // needed on this path.
    case Z_ERRNO: zt_sys_fail(msg);
    case Z_STREAM_ERROR: klass = cStreamError; break;
    case Z_DATA_ERROR: klass = cDataError; break;
    case Z_MEM_ERROR: klass = cMemError; break;
    case Z_BUF_ERROR: klass = cBufError; break;
    case Z_VERSION_ERROR: klass = cVersionError; break;
    // A code outside the list has no class of its own, so the base Error is raised with the number
    // kept in its text.
    default: {
      char buf[1024];
      zolt_snprintf(buf, sizeof buf, "unknown zlib error %d: %s", err, msg);
      zt_exc_raise(zt_exc_new2(cZError, buf));
    }
  }
  zt_exc_raise(zt_exc_new2(klass, msg));
}

// Free functions run inside the collector: they may only report.
void finalizer_warn(const char *msg) { fprintf(stderr, "zlib(finalizer): %s\n", msg); }

// Clamps a 64-bit length to what one zlib call can take: -1 gives 0, and 5 GiB gives 0xFFFFFFFF. A
// caller with more data than that has to come back for the rest.
uInt max_uint(int64_t n) {
  if (n < 0) return 0;
  return n > (int64_t)0xFFFFFFFFLL ? (uInt)0xFFFFFFFFU : (uInt)n;
}

// Each piece continues from the sum of the one before, so the result equals a single pass. With a
// chunk of 4 and len 10 the calls take 4, 4 and 2 bytes; with len 4 the loop is skipped and the
// tail call takes everything. A len of 0 returns sum unchanged. len must not be negative, because
// the loop compares it as unsigned.
uLong checksum_long(checksum_fn fn, uLong sum, const Bytef *ptr, int64_t len) {
  while ((uint64_t)len > checksum_chunk) {
    sum = fn(sum, ptr, (uInt)checksum_chunk);
    ptr += checksum_chunk;
    len -= (int64_t)checksum_chunk;
  }
  if (len > 0) sum = fn(sum, ptr, (uInt)len);
  return sum;
}

// Backs both adler32 and crc32, with the string and the starting sum optional. Without a sum, a
// string starts from the library's initial value, which is 1 for Adler-32 and 0 for CRC-32.
zt_value do_checksum(int argc, const zt_value *argv, checksum_fn fn) {
  zt_value str = ZT_VALUE_NIL, vsum = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "02", &str, &vsum);
  uLong sum;
  if (vsum != ZT_VALUE_NIL)
    sum = (uLong)zt_num2ulong_inline(vsum);
  else if (str == ZT_VALUE_NIL)
    sum = 0;
  else
    sum = fn(0, Z_NULL, 0);
  if (str == ZT_VALUE_NIL) {
    // A null buffer makes zlib return its initial value whatever sum is passed, so crc32(nil, 5)
    // gives 0 and adler32(nil, 5) gives 1.
    sum = fn(sum, Z_NULL, 0);
  } else {
    // This may replace str with a converted string, so pointer and length are read only
    // afterwards.
    zt_string_value(&str);
    sum = checksum_long(fn, sum, (const Bytef *)zt_string_ptr(str), zt_string_length(str));
  }
  // checksum_long sees only a raw pointer, so the string itself has to be held until the sum is
  // done.
  keep_alive(str);
  return zt_uint2inum(sum);
}

namespace {

// These wrappers give the library's functions the exact checksum_fn type that do_checksum expects.
uLong adler_fn(uLong s, const Bytef *p, uInt n) { return adler32(s, p, n); }
uLong crc_fn(uLong s, const Bytef *p, uInt n) { return crc32(s, p, n); }

zt_value zlib_s_version(zt_value) {
  // Reports the zlib loaded at run time, which can differ from the ZLIB_VERSION constant taken
  // from the header at build time.
  zt_value str = zt_str_new_cstr(zlibVersion());
  mark_tainted(str);
  return str;
}

zt_value zlib_s_adler32(int argc, const zt_value *argv, zt_value) {
  return do_checksum(argc, argv, adler_fn);
}

zt_value zlib_s_crc32(int argc, const zt_value *argv, zt_value) {
  return do_checksum(argc, argv, crc_fn);
}

// Joins two checksums without the data: from the sums of "ab" and "cd" and len2 = 2 it gives the
// sum of "abcd". len2 is the byte length of the second part only, and the 64-bit variant lets it
// pass 2 GiB.
zt_value zlib_s_adler32_combine(zt_value, zt_value a1, zt_value a2, zt_value len2) {
  return zt_ulong2num_inline(adler32_combine64((uLong)zt_num2ulong_inline(a1),
                                               (uLong)zt_num2ulong_inline(a2),
                                               (z_off64_t)zt_num2long_inline(len2)));
}

zt_value zlib_s_crc32_combine(zt_value, zt_value c1, zt_value c2, zt_value len2) {
  return zt_ulong2num_inline(crc32_combine64((uLong)zt_num2ulong_inline(c1),
                                             (uLong)zt_num2ulong_inline(c2),
                                             (z_off64_t)zt_num2long_inline(len2)));
}

zt_value zlib_s_crc_table(zt_value) {
  const z_crc_t *table = get_crc_table();
  zt_value ary = zt_ary_new2(256);
  // One entry per byte value; the entries are unsigned 32-bit numbers, hence the unsigned
  // conversion.
  for (int i = 0; i < 256; i++) zt_ary_push(ary, zt_uint2inum(table[i]));
  return ary;
}

// Tests lower the largest checksum piece (ZOLT_ZLIB_CHECKSUM_CHUNK) to reach the chunking
// without a 4 GiB string.
void read_checksum_chunk() {
  const char *s = getenv("ZOLT_ZLIB_CHECKSUM_CHUNK");
  if (!s || !*s) return;
  long long v = strtoll(s, nullptr, 10);
  // Text that is not a number parses as 0 and is ignored like any value out of range, so the
  // default stays. The bounds allow only lowering: a chunk of 0 would keep checksum_long looping
  // forever, and a larger one would not fit uInt.
  if (v >= 1 && v < 0xFFFFFFFFLL) checksum_chunk = (uint64_t)v;
}

void define_int(const char *name, long v) { zt_define_const(mZlib, name, ZT_INT2FIX(v)); }

}  // namespace

}  // namespace zolt::zlib

using namespace zolt::zlib;

// Order matters throughout: mZlib comes first because the classes and define_int hang on it, and a
// parent class has to exist before its subclasses.
extern "C" ZT_API void Init_zlib(void) {
  mZlib = zt_define_module("Zlib");
  ids.dictionaries = zt_intern("@dictionaries");

  cZError = zt_define_class_under(mZlib, "Error", zt_eStandardError);
  cStreamEnd = zt_define_class_under(mZlib, "StreamEnd", cZError);
  cNeedDict = zt_define_class_under(mZlib, "NeedDict", cZError);
  cDataError = zt_define_class_under(mZlib, "DataError", cZError);
  cStreamError = zt_define_class_under(mZlib, "StreamError", cZError);
  cMemError = zt_define_class_under(mZlib, "MemError", cZError);
  cBufError = zt_define_class_under(mZlib, "BufError", cZError);
  cVersionError = zt_define_class_under(mZlib, "VersionError", cZError);

  zolt::define_module_functions(mZlib, {
      {"zlib_version", zolt::method_fn(zlib_s_version), 0},
      {"adler32", zolt::method_fn(zlib_s_adler32), -1},
      {"adler32_combine", zolt::method_fn(zlib_s_adler32_combine), 3},
      {"crc32", zolt::method_fn(zlib_s_crc32), -1},
      {"crc32_combine", zolt::method_fn(zlib_s_crc32_combine), 3},
      {"crc_table", zolt::method_fn(zlib_s_crc_table), 0},
  });
  // Read once at load, so later changes to the environment have no effect.
  read_checksum_chunk();

  zt_define_const(mZlib, "VERSION", zt_str_new_cstr("0.6.0"));
  zt_define_const(mZlib, "ZLIB_VERSION", zt_str_new_cstr(ZLIB_VERSION));

  setup_zstream();
  define_int("BINARY", Z_BINARY);
  define_int("ASCII", Z_ASCII);
  define_int("TEXT", Z_TEXT);
  define_int("UNKNOWN", Z_UNKNOWN);

  setup_deflate_inflate();

  define_int("NO_COMPRESSION", Z_NO_COMPRESSION);
  define_int("BEST_SPEED", Z_BEST_SPEED);
  define_int("BEST_COMPRESSION", Z_BEST_COMPRESSION);
  define_int("DEFAULT_COMPRESSION", Z_DEFAULT_COMPRESSION);
  define_int("FILTERED", Z_FILTERED);
  define_int("HUFFMAN_ONLY", Z_HUFFMAN_ONLY);
  define_int("RLE", Z_RLE);
  define_int("FIXED", Z_FIXED);
  define_int("DEFAULT_STRATEGY", Z_DEFAULT_STRATEGY);
  define_int("MAX_WBITS", MAX_WBITS);
  // Written as a number because zlib.h does not export this default; gzwriter_initialize passes
  // the same 8 to deflateInit2.
  define_int("DEF_MEM_LEVEL", 8);
  define_int("MAX_MEM_LEVEL", MAX_MEM_LEVEL);
  define_int("NO_FLUSH", Z_NO_FLUSH);
  define_int("SYNC_FLUSH", Z_SYNC_FLUSH);
  define_int("FULL_FLUSH", Z_FULL_FLUSH);
  define_int("FINISH", Z_FINISH);

  // Interned before the gzip setup below; gzwriter_flush, for one, looks up and calls the io's
  // method through ids.flush.
  ids.write = zt_intern("write");
  ids.read = zt_intern("read");
  ids.readpartial = zt_intern("readpartial");
  ids.flush = zt_intern("flush");
  ids.seek = zt_intern("seek");
  ids.close = zt_intern("close");
  ids.path = zt_intern("path");
  ids.input = zt_intern("@input");

  setup_gzfile();
  // setup_gzwriter only attaches methods to cGzipWriter and does not create it, so the class has
  // to be defined by the time this runs.
  setup_gzwriter();
  setup_gzreader();

  // The OS_ values are those of the operating system byte in a gzip header; OS_CODE is the one for
  // this platform and equals OS_UNIX.
  define_int("OS_CODE", 3);  // Unix
  define_int("OS_MSDOS", 0);
  define_int("OS_AMIGA", 1);
  define_int("OS_VMS", 2);
  define_int("OS_UNIX", 3);
  define_int("OS_ATARI", 5);
  define_int("OS_OS2", 6);
  define_int("OS_MACOS", 7);
  define_int("OS_TOPS20", 10);
  define_int("OS_WIN32", 11);
  define_int("OS_VMCMS", 4);
  define_int("OS_ZSYSTEM", 8);
  define_int("OS_CPM", 9);
  define_int("OS_QDOS", 12);
  define_int("OS_RISCOS", 13);
  define_int("OS_UNKNOWN", 255);
}
