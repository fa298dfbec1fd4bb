// The gzip container: the gzfile record, raw transfer to and from the wrapped object, the
// header and footer (RFC 1952, little-endian fields written byte by byte), the end and
// close routines, and Zlib::GzipFile.
#include <cstring>
#include <ctime>

#include "zolt/io.h"
#include "zlib_internal.h"

namespace zolt::zlib {

namespace {

// A zt_value kept in the record has to be marked here, or the collector may free its object while
// the record still points at it. The embedded stream's own values go through zstream_mark_fields.
void gzfile_mark(void *p) {
  auto *gz = static_cast<gzfile *>(p);
  zt_gc_mark(gz->io);
  zt_gc_mark(gz->orig_name);
  zt_gc_mark(gz->comment);
  zstream_mark_fields(&gz->z);
  zt_gc_mark(gz->ecopts);
  zt_gc_mark(gz->path);
}

// Runs when the collector drops the object. A stream that is still ready was not closed: for a
// writer that earns a warning, because the end routine is not called from here and so no footer
// gets written. The converter and the character buffer are made on demand, hence the null checks,
// and the record itself goes last because the other steps read it.
void gzfile_free(void *p) {
  auto *gz = static_cast<gzfile *>(p);
  if (zs_is_ready(&gz->z)) {
    if (gz->z.func == &deflate_funcs)
      finalizer_warn("Zlib::GzipWriter object must be closed explicitly.");
    zstream_finalize(&gz->z);
  }
  if (gz->ec) zt_econv_close(gz->ec);
  if (gz->cbuf) zolt_xfree(gz->cbuf);
  zolt_xfree(gz);
}

// The registered name of an encoding (a dummy encoding's record carries the name of the
// record it was copied from).
zt_value encoding_name(zt_encoding_def *enc) {
  zt_value name = zt_funcall(zt_enc_from_encoding(enc), zt_intern("name"), 0);
  zt_string_value_cstr(&name);
  return name;
}

// A converter from the file's encoding to the text's; none is needed when either side is
// binary (bytes pass as they are). A pair the core cannot convert is refused here rather
// than handing out (or writing) unconverted text later.
void open_converter(gzfile *gz) {
  // Leaving gz->ec null here is a valid state: gzfile_newstr and gzfile_getc test it before they
  // use the converter.
  if (gz->enc2 == zt_ascii8bit_encoding() || gz->enc == zt_ascii8bit_encoding()) return;
  zt_value from = encoding_name(gz->enc2), to = encoding_name(gz->enc);
  gz->ec = zt_econv_open_opts(zt_string_ptr(from), zt_string_ptr(to), gz->ecflags, gz->ecopts);
  if (!gz->ec) {
    // the object never becomes usable: end its library stream now (a writer would
    // otherwise warn about a missing close when it is collected)
    if (zs_is_ready(&gz->z)) zstream_finalize(&gz->z);
    zt_value klass = zt_const_get_at(zt_cEncoding, zt_intern("ConverterNotFoundError"));
    zt_raise(klass, "code converter not found (%s to %s)", zt_string_ptr(from), zt_string_ptr(to));
  }
  // The converter was opened with raw pointers into these two strings, so both must stay reachable
  // up to this point.
  keep_alive(from);
  keep_alive(to);
}

// Least significant byte first, whatever the host's own byte order: the bytes 78 56 34 12 give
// 0x12345678. The casts come before the shifts so that a high byte shifted by 24 does not overflow
// a signed int.
uint32_t get_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}

// Keeps the low 32 bits of v and drops the rest, which is what the footer's length field needs: a
// total of 4294967301 bytes (2^32 + 5) is stored as 5. gzfile_check_footer narrows its own total
// in the same way before comparing.
void put_le32(unsigned char *p, uint64_t v) {
  p[0] = (unsigned char)(v & 0xff);
  p[1] = (unsigned char)((v >> 8) & 0xff);
  p[2] = (unsigned char)((v >> 16) & 0xff);
  p[3] = (unsigned char)((v >> 24) & 0xff);
}

// The pointer is good until the input buffer is appended to or discarded from, so callers fetch it
// again after those calls. The buffer must be a string here, not nil; in_len is the one that
// accepts nil and answers 0.
const unsigned char *in_ptr(gzfile *gz) {
  return (const unsigned char *)zt_string_ptr(gz->z.in_buffer);
}
long in_len(gzfile *gz) {
  return gz->z.in_buffer == ZT_VALUE_NIL ? 0 : (long)zt_string_length(gz->z.in_buffer);
}

zt_value read_partial(zt_value io) {
  return zt_funcall(io, ids.readpartial, 1, ZT_INT2FIX(2048));
}

// State of one raw read, shared between the body and the rescue function. It lives on the stack of
// gzfile_read_raw and travels through zt_rescue2 as an integer-sized value.
struct RawRead {
  zt_value io;
  bool used_read;
  bool eof;
};

zt_value read_body(zt_value arg) {
  auto *r = reinterpret_cast<RawRead *>((uintptr_t)arg);
  return read_partial(r->io);
}

// Chooses by the exception's class. A wrapped object without readpartial raises NoMethodError, and
// its plain read is tried instead; the other class that gzfile_read_raw lets through is EOFError,
// which becomes nil with eof set.
zt_value read_rescue(zt_value arg, zt_value exc) {
  auto *r = reinterpret_cast<RawRead *>((uintptr_t)arg);
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eNoMethodError))) {
    r->used_read = true;
    return zt_funcall(r->io, ids.read, 1, ZT_INT2FIX(2048));
  }
  r->eof = true;
  return ZT_VALUE_NIL;
}

const char *kUnexpectedEof = "unexpected end of file";

// Returns the index of the first zero byte at or after offset, reading more input until there is
// one. After a miss the search resumes at the old end, so bytes already searched are not searched
// again: with "ab" held and "c" plus a zero arriving next, offset becomes 2 and the result is 3.
long read_raw_until_zero(gzfile *gz, long offset) {
  for (;;) {
    const void *p = memchr(in_ptr(gz) + offset, 0, (size_t)(in_len(gz) - offset));
    if (p) return (long)((const unsigned char *)p - in_ptr(gz));
    zt_value str = gzfile_read_raw(gz);
    if (str == ZT_VALUE_NIL) zt_raise(cGzError, "%s", kUnexpectedEof);
    offset = in_len(gz);
    zstream_append_input(&gz->z, zt_string_ptr(str), (long)zt_string_length(str));
    keep_alive(str);
  }
}

// Header name and comment fields: the bytes up to the zero byte, tainted.
zt_value read_zero_terminated(gzfile *gz) {
  // At least one byte must be held before the search, since in_ptr needs a real buffer. A field
  // that is just the zero byte gives an empty string, which differs from the nil of an absent
  // field.
  if (!gzfile_read_raw_ensure(gz, 1)) zt_raise(cGzError, "%s", kUnexpectedEof);
  long p = read_raw_until_zero(gz, 0);
  zt_value str = new_bytes((const char *)in_ptr(gz), p);
  mark_tainted(str);
  // The terminator is dropped along with the text, hence p + 1, so that the next header field or
  // the compressed data starts at the front of the buffer.
  zstream_discard_input(&gz->z, p + 1);
  return str;
}

zt_value end_stream(zt_value arg) {
  return zstream_end(&reinterpret_cast<gzfile *>((uintptr_t)arg)->z);
}

// The order of these steps is the layout of the file: header, the last compressed bytes, footer. A
// writer that was closed before anything was written still gets its header here, so the result is
// a complete, empty member. The footer needs the final total_in and therefore follows the Z_FINISH
// run.
zt_value writer_end_body(zt_value arg) {
  auto *gz = reinterpret_cast<gzfile *>((uintptr_t)arg);
  if (!(gz->z.flags & GZ_HEADER_DONE)) gzfile_make_header(gz);
  zstream_run(&gz->z, "", 0, Z_FINISH);
  gzfile_make_footer(gz);
  gzfile_write_raw(gz);
  return ZT_VALUE_NIL;
}

// Checks the footer at close when the data was read to its end but no read has looked at the
// footer yet. A reader closed halfway, or with bytes still held, skips the check, because its CRC
// covers only the part handed out.
zt_value reader_end_body(zt_value arg) {
  auto *gz = reinterpret_cast<gzfile *>((uintptr_t)arg);
  if (zs_is_finished(&gz->z) && zs_buf_filled(&gz->z) == 0 && !(gz->z.flags & GZ_FOOTER_DONE))
    gzfile_check_footer(gz);
  return ZT_VALUE_NIL;
}

}  // namespace

// Builds the record with its fields set before zt_data_object_alloc makes it visible to the
// collector, so gzfile_mark does not meet a half-filled one. The stream is not ready yet: the
// initializer has to open the library stream and set ZS_READY, and until then get_gzfile refuses
// the object. endfunc is what gzfile_close calls to finish, and is where readers and writers
// differ.
zt_value gzfile_new(zt_value klass, const zstream_funcs *funcs, void (*endfunc)(gzfile *)) {
  auto *gz = static_cast<gzfile *>(zolt_xcalloc(1, sizeof(gzfile)));
  zstream_init(&gz->z, funcs);
  gz->z.flags |= ZS_GZIP;
  gz->io = ZT_VALUE_NIL;
  gz->level = 0;
  gz->mtime = 0;
  gz->os_code = 3;  // OS_CODE
  gz->orig_name = ZT_VALUE_NIL;
  gz->comment = ZT_VALUE_NIL;
  gzfile_crc_reset(gz);
  gz->lineno = 0;
  gz->unget_count = 0;
  gz->end = endfunc;
  gz->enc = zt_default_external_encoding();
  gz->enc2 = nullptr;
  gz->ec = nullptr;
  gz->ecflags = 0;
  gz->ecopts = ZT_VALUE_NIL;
  gz->cbuf = nullptr;
  gz->path = ZT_VALUE_NIL;
  return zt_data_object_alloc(klass, gz, gzfile_mark, gzfile_free);
}

// Accepts an object whose stream is not ready, which initializers and the calls that must work
// after a close depend on. Other methods go through get_gzfile, which also raises for a closed
// stream and calls zstream_check_idle.
gzfile *get_gzfile_raw(zt_value obj) {
  zt_check_type(obj, T_DATA);
  auto *gz = static_cast<gzfile *>(ZT_DATA_PTR(obj));
  if (!gz) zt_raise(cGzError, "closed gzip stream");
  return gz;
}

gzfile *get_gzfile(zt_value obj) {
  gzfile *gz = get_gzfile_raw(obj);
  if (!zs_is_ready(&gz->z)) zt_raise(cGzError, "closed gzip stream");
  zstream_check_idle(&gz->z);
  return gz;
}

// Attaches a copy of the unread input to the exception, so a caller can still get at bytes that
// turned out not to be gzip data. With no input pending the variable stays unset and Error#input
// answers nil.
void gzfile_raise(gzfile *gz, zt_value klass, const char *msg) {
  zt_value exc = zt_exc_new2(klass, msg);
  if (in_len(gz) > 0)
    zt_ivar_set(exc, ids.input, new_bytes((const char *)in_ptr(gz), in_len(gz)));
  zt_exc_raise(exc);
}

// Hands the output buffer to the wrapped object's write in one string; with nothing buffered,
// write is not called at all. The buffer is detached before that call, which may run script code.
// In sync mode a flush follows, provided the wrapped object has one.
void gzfile_write_raw(gzfile *gz) {
  if (gz->z.out_filled <= 0) return;
  zt_value str = zstream_detach_buffer(&gz->z);
  mark_tainted(str);
  zt_funcall(gz->io, ids.write, 1, str);
  if ((gz->z.flags & GZ_SYNC) && zt_respond_to(gz->io, ids.flush))
    zt_funcall(gz->io, ids.flush, 0);
}

// Returns the next chunk from the wrapped object, or nil at its end. readpartial is tried first on
// each call, with read as the fallback. A result of another type raises here, before callers take
// its pointer and length.
zt_value gzfile_read_raw(gzfile *gz) {
  RawRead r{gz->io, false, false};
  zt_value str = zt_rescue2(read_body, (zt_value)(uintptr_t)&r, read_rescue,
                            (zt_value)(uintptr_t)&r, zt_eEOFError, zt_eNoMethodError,
                            (zt_value)0);
  // readpartial must answer a string; read may also answer nil at the end
  if (!r.eof && (!r.used_read || str != ZT_VALUE_NIL)) zt_check_type(str, T_STRING);
  return str;
}

// Answers whether n bytes of input are held, reading as long as there are fewer. On false the
// bytes that did arrive stay in the buffer, where gzfile_raise can pick them up.
bool gzfile_read_raw_ensure(gzfile *gz, long n) {
  while (in_len(gz) < n) {
    zt_value str = gzfile_read_raw(gz);
    if (str == ZT_VALUE_NIL) return false;
    zstream_append_input(&gz->z, zt_string_ptr(str), (long)zt_string_length(str));
    keep_alive(str);
  }
  return true;
}

void gzfile_make_header(gzfile *gz) {
  unsigned char buf[10];
  unsigned char flags = 0, extraflags = 0;
  // The two flag bits announce the optional fields, so they must agree with the nil tests in the
  // loop below, which writes the name before the comment as the format demands.
  if (gz->orig_name != ZT_VALUE_NIL) flags |= 0x08;
  if (gz->comment != ZT_VALUE_NIL) flags |= 0x10;
  // 0 counts as not set and is replaced by the current time. The value is stored back, so the
  // mtime method later answers what the header holds.
  if (gz->mtime == 0) gz->mtime = (int64_t)time(nullptr);
  if (gz->level == Z_BEST_SPEED)
    extraflags = 0x04;
  else if (gz->level == Z_BEST_COMPRESSION)
    extraflags = 0x02;
  buf[0] = 0x1f;
  buf[1] = 0x8b;
  buf[2] = Z_DEFLATED;
  buf[3] = flags;
  put_le32(buf + 4, (uint64_t)gz->mtime);
  buf[8] = extraflags;
  buf[9] = (unsigned char)gz->os_code;
  zstream_append_buffer(&gz->z, (const char *)buf, 10);
  for (zt_value field : {gz->orig_name, gz->comment}) {
    if (field == ZT_VALUE_NIL) continue;
    zstream_append_buffer(&gz->z, zt_string_ptr(field), (long)zt_string_length(field));
    zstream_append_buffer(&gz->z, "\0", 1);
  }
  // From here on the setters for mtime, name and comment refuse to run, as a change could no
  // longer reach the output.
  gz->z.flags |= GZ_HEADER_DONE;
}

void gzfile_make_footer(gzfile *gz) {
  unsigned char buf[8];
  put_le32(buf, gz->crc);
  put_le32(buf + 4, (uint64_t)gz->z.stream.total_in);
  zstream_append_buffer(&gz->z, (const char *)buf, 8);
  gz->z.flags |= GZ_FOOTER_DONE;
}

// Parses the header from the front of the input buffer, then removes the fixed part and each
// optional field in file order. What is left afterwards is compressed data.
void gzfile_read_header(gzfile *gz) {
  if (!gzfile_read_raw_ensure(gz, 10)) gzfile_raise(gz, cGzError, "not in gzip format");
  const unsigned char *head = in_ptr(gz);
  // These failures go through gzfile_raise, with the ten bytes not yet discarded, so the exception
  // carries the input from its start.
  if (head[0] != 0x1f || head[1] != 0x8b) gzfile_raise(gz, cGzError, "not in gzip format");
  if (head[2] != Z_DEFLATED) zt_raise(cGzError, "unsupported compression method %d", head[2]);
  unsigned char flags = head[3];
  if (flags & 0x02) zt_raise(cGzError, "multi-part gzip file is not supported");
  if (flags & 0x20) zt_raise(cGzError, "encrypted gzip file is not supported");
  if (flags & 0xC0) zt_raise(cGzError, "unknown flags 0x%02x", (unsigned)flags);
  if (head[8] & 0x04)
    gz->level = Z_BEST_SPEED;
  else if (head[8] & 0x02)
    gz->level = Z_BEST_COMPRESSION;
  else
    gz->level = Z_DEFAULT_COMPRESSION;
  gz->mtime = (int64_t)get_le32(head + 4);
  gz->os_code = head[9];
  // This discard ends the use of head, which points into the buffer. The flags were copied to a
  // local above because they are still needed below.
  zstream_discard_input(&gz->z, 10);

  if (flags & 0x04) {
    if (!gzfile_read_raw_ensure(gz, 2)) zt_raise(cGzError, "%s", kUnexpectedEof);
    // The length is little-endian: bytes 05 01 mean 5 + 256 = 261. Its own two bytes are still in
    // the buffer, so 2 + len bytes are required and discarded together.
    long len = (long)in_ptr(gz)[0] | ((long)in_ptr(gz)[1] << 8);
    if (!gzfile_read_raw_ensure(gz, 2 + len)) zt_raise(cGzError, "%s", kUnexpectedEof);
    zstream_discard_input(&gz->z, 2 + len);
  }
  if (flags & 0x08) gz->orig_name = read_zero_terminated(gz);
  if (flags & 0x10) gz->comment = read_zero_terminated(gz);
  // Reads come in chunks, so the one that completed the header may have brought compressed data
  // too. It is inflated now, from the input buffer, with no new bytes passed.
  if (in_len(gz) > 0) zstream_run(&gz->z, "", 0, Z_SYNC_FLUSH);
}

void gzfile_check_footer(gzfile *gz) {
  // Set before the check, so that a footer that fails raises once and a following close does not
  // raise for it again.
  gz->z.flags |= GZ_FOOTER_DONE;
  if (!gzfile_read_raw_ensure(gz, 8)) gzfile_raise(gz, cNoFooter, "footer is not found");
  uint32_t crc = get_le32(in_ptr(gz));
  uint32_t length = get_le32(in_ptr(gz) + 4);
  // The footer does not pass through inflate, so its 8 bytes are added by hand.
  // gzfile_reader_rewind relies on total_in to know how far to seek back.
  gz->z.stream.total_in += 8;
  zstream_discard_input(&gz->z, 8);
  // gzfile_crc_value folds in the bytes still waiting in crc_pend; gz->crc alone could lag behind
  // what was read.
  if (gzfile_crc_value(gz) != crc) zt_raise(cCRCError, "invalid compressed data -- crc error");
  if ((uint32_t)gz->z.stream.total_out != length)
    zt_raise(cLengthError, "invalid compressed data -- length error");
}

// ZS_CLOSING makes a second entry return at once, for instance when the wrapped object's write
// closes this same object. zt_ensure ends the library stream even if the final write raises.
void gzfile_writer_end(gzfile *gz) {
  if (gz->z.flags & ZS_CLOSING) return;
  gz->z.flags |= ZS_CLOSING;
  zt_ensure(writer_end_body, (zt_value)(uintptr_t)gz, end_stream, (zt_value)(uintptr_t)gz);
}

void gzfile_reader_end(gzfile *gz) {
  if (gz->z.flags & ZS_CLOSING) return;
  gz->z.flags |= ZS_CLOSING;
  zt_ensure(reader_end_body, (zt_value)(uintptr_t)gz, end_stream, (zt_value)(uintptr_t)gz);
}

// Shared end of close and finish; closeflag says whether the wrapped object is closed as well. If
// the end routine raises, the wrapped object is left open and the exception goes on. gz->io is
// cleared first and the local copy used for the last call, so closed? already answers true while
// that close runs.
void gzfile_close(gzfile *gz, bool closeflag) {
  zt_value io = gz->io;
  // the object counts as closed even when the end routine raises (the wrapped write failed)
  try {
    gz->end(gz);
  } catch (...) {
    gz->io = ZT_VALUE_NIL;
    gz->orig_name = ZT_VALUE_NIL;
    gz->comment = ZT_VALUE_NIL;
    throw;
  }
  gz->io = ZT_VALUE_NIL;
  gz->orig_name = ZT_VALUE_NIL;
  gz->comment = ZT_VALUE_NIL;
  if (closeflag && zt_respond_to(io, ids.close)) zt_funcall(io, ids.close, 0);
  keep_alive(io);
}

// Returns the record to the start of the data. A converter may hold state from the middle of the
// text, so it is closed and opened anew; the pointer is nulled in between because open_converter
// can raise, and gzfile_free would otherwise close it twice.
void gzfile_reset(gzfile *gz) {
  zstream_reset(&gz->z);
  gzfile_crc_reset(gz);
  gz->lineno = 0;
  gz->unget_count = 0;
  if (gz->ec) {
    zt_econv_close(gz->ec);
    gz->ec = nullptr;
    open_converter(gz);
  }
}

// Encodings from the options hash: the text encoding is the internal one when given, else
// the external one; with both, the external one is the file's, and text is converted
// between them.
void gzfile_ecopts(gzfile *gz, zt_value opts) {
  if (opts == ZT_VALUE_NIL || zt_type(opts) != T_HASH) return;
  zt_encoding_def *ext = nullptr, *intern = nullptr;
  zt_io_extract_encoding_option(opts, &ext, &intern);
  // Two equal encodings need no conversion, and enc2 stays null. With EUC-JP outside and UTF-8
  // inside, enc2 becomes EUC-JP and enc UTF-8; with EUC-JP alone, enc becomes EUC-JP and enc2
  // stays null.
  if (intern && ext && intern != ext) gz->enc2 = ext;
  if (intern)
    gz->enc = intern;
  else if (ext)
    gz->enc = ext;
  if (!gz->enc2) return;
  zt_value ecopts = ZT_VALUE_NIL;
  gz->ecflags = zt_econv_prepare_opts(opts, &ecopts);
  gz->ecopts = ecopts;
  open_converter(gz);
}

// The encoding used to find character boundaries in the held bytes. A dummy encoding has no usable
// character rules, so the text encoding stands in for it.
zt_encoding_def *gzfile_byte_enc(const gzfile *gz) {
  return gz->enc2 && !zt_enc_dummy_p(gz->enc2) ? gz->enc2 : gz->enc;
}

namespace {
// Uses the raw lookup, and gzfile_close leaves the path alone, so path still answers after a
// close.
zt_value gzfile_path(zt_value obj) { return get_gzfile_raw(obj)->path; }
}  // namespace

void gzfile_set_path(gzfile *gz, zt_value self) {
  // The path method is defined on the single object, not the class, so respond_to? on a gzip
  // object tells the truth about the wrapped one.
  if (!zt_respond_to(gz->io, ids.path)) return;
  gz->path = zt_funcall(gz->io, ids.path, 0);
  zt_define_singleton_method(self, "path", zolt::method_fn(gzfile_path), 0);
}

namespace {

struct WrapArgs {
  int argc;
  const zt_value *argv;
  zt_value klass;
};

zt_value new_instance(zt_value arg) {
  auto *a = reinterpret_cast<WrapArgs *>((uintptr_t)arg);
  return zt_class_new_instance(a->argc, a->argv, a->klass);
}

zt_value yield_obj(zt_value obj) { return zt_yield(obj); }

zt_value ensure_close(zt_value obj) {
  // The block may have closed the object itself. The ready test then skips the close, where
  // get_gzfile would raise.
  gzfile *gz = get_gzfile_raw(obj);
  if (zs_is_ready(&gz->z)) gzfile_close(gz, true);
  return ZT_VALUE_NIL;
}

}  // namespace

// Creates the object and, given a block, yields it and closes it however the block ends. With
// close_io_on_error, a failing constructor closes argv[0] before the error continues, since the
// caller of open never saw that file and could not close it. wrap passes false: there the wrapped
// object belongs to the caller.
zt_value gzfile_wrap(int argc, const zt_value *argv, zt_value klass, bool close_io_on_error) {
  zt_value obj;
  WrapArgs args{argc, argv, klass};
  if (close_io_on_error) {
    int state = 0;
    obj = zt_protect(new_instance, (zt_value)(uintptr_t)&args, &state);
    if (state) {
      zt_io_close(argv[0]);
      zt_jump_tag(state);
    }
  } else {
    obj = new_instance((zt_value)(uintptr_t)&args);
  }
  if (zt_block_given_p()) return zt_ensure(yield_obj, obj, ensure_close, obj);
  return obj;
}

zt_value gzfile_s_open(int argc, const zt_value *argv, zt_value klass, const char *mode) {
  if (argc < 1) zt_raise(zt_eArgError, "wrong number of arguments (0 for 1)");
  zt_value args[16];
  if (argc > 16) zt_error_arity(argc, 1, 16);
  // The arguments are copied because argv is const and its first entry, the file name, has to be
  // replaced by the opened file.
  for (int i = 0; i < argc; i++) args[i] = argv[i];
  args[0] = zt_file_open_str(argv[0], mode);
  return gzfile_wrap(argc, args, klass, true);
}

// ---- methods shared by the reader and the writer ----

zt_value gzfile_lineno(zt_value obj) { return ZT_INT2FIX(get_gzfile(obj)->lineno); }

zt_value gzfile_set_lineno(zt_value obj, zt_value lineno) {
  get_gzfile(obj)->lineno = zt_num2int_inline(lineno);
  return lineno;
}

namespace {
void check_header_unwritten(gzfile *gz) {
  if (gz->z.flags & GZ_HEADER_DONE) zt_raise(cGzError, "header is already written");
}
}  // namespace

// MTIME is an unsigned 32-bit field: an integer up to 2^32-1 is stored as it is, the same
// as a Time of that moment (a 32-bit signed conversion would refuse times after 2038).
zt_value gzfile_set_mtime(zt_value obj, zt_value mtime) {
  gzfile *gz = get_gzfile(obj);
  check_header_unwritten(gz);
  // Anything but a small integer goes through zt_Integer, which is how a Time is accepted.
  zt_value val = ZT_FIXNUM_P(mtime) ? mtime : zt_Integer(mtime);
  if (ZT_FIXNUM_P(val))
    gz->mtime = (int64_t)(uint32_t)zt_fix2uint(val);
  else
    gz->mtime = (int64_t)zt_big2ulong(val);
  return mtime;
}

namespace {
// The field ends at its first zero byte in the file, so the text is cut there: "ab", a zero and
// "cd" are stored as "ab". Working on a copy leaves the caller's string unchanged.
zt_value header_string(zt_value str) {
  zt_value s = zt_str_dup(zt_str_to_str(str));
  const char *p = zt_string_ptr(s);
  const void *nul = memchr(p, 0, (size_t)zt_string_length(s));
  if (nul) zt_str_resize(s, (long)((const char *)nul - p));
  return s;
}
}  // namespace

zt_value gzfile_set_orig_name(zt_value obj, zt_value str) {
  gzfile *gz = get_gzfile(obj);
  check_header_unwritten(gz);
  gz->orig_name = header_string(str);
  return str;
}

zt_value gzfile_set_comment(zt_value obj, zt_value str) {
  gzfile *gz = get_gzfile(obj);
  check_header_unwritten(gz);
  gz->comment = header_string(str);
  return str;
}

// Looks at the present state without reading. Bytes still held, including pushed-back ones, keep
// the answer false even after inflate has finished.
zt_value gzfile_eof_p(zt_value obj) {
  gzfile *gz = get_gzfile(obj);
  return ZT_BOOL(zs_is_finished(&gz->z) && zs_buf_filled(&gz->z) == 0);
}

zt_value gzfile_total_in(zt_value obj) { return zt_uint2inum(get_gzfile(obj)->z.stream.total_in); }

// Bytes pushed back before they were read make the held count exceed total_out: the
// position is signed.
zt_value gzfile_total_out(zt_value obj) {
  gzfile *gz = get_gzfile(obj);
  int64_t pos = (int64_t)gz->z.stream.total_out - zs_buf_filled(&gz->z);
  return zt_long2num_inline(pos);
}

namespace {

zt_value gzfile_s_wrap(int argc, const zt_value *argv, zt_value klass) {
  return gzfile_wrap(argc, argv, klass, false);
}

zt_value gzfile_to_io(zt_value obj) { return get_gzfile(obj)->io; }
zt_value gzfile_crc(zt_value obj) {
  return zt_uint2inum(gzfile_crc_value(get_gzfile(obj)));
}
zt_value gzfile_mtime(zt_value obj) { return zt_time_new(get_gzfile(obj)->mtime, 0); }
zt_value gzfile_level(zt_value obj) { return ZT_INT2FIX(get_gzfile(obj)->level); }
zt_value gzfile_os_code(zt_value obj) { return ZT_INT2FIX(get_gzfile(obj)->os_code); }

// Hands out a copy, so that a script changing the result does not change the stored header field.
zt_value tainted_copy(zt_value str) {
  if (str == ZT_VALUE_NIL) return str;
  zt_value s = zt_str_dup(str);
  mark_tainted(s);
  return s;
}
zt_value gzfile_orig_name(zt_value obj) { return tainted_copy(get_gzfile(obj)->orig_name); }
zt_value gzfile_comment(zt_value obj) { return tainted_copy(get_gzfile(obj)->comment); }

zt_value gzfile_m_close(zt_value obj) {
  gzfile *gz = get_gzfile(obj);
  // Taken before the close, which sets gz->io to nil.
  zt_value io = gz->io;
  gzfile_close(gz, true);
  return io;
}

zt_value gzfile_m_finish(zt_value obj) {
  gzfile *gz = get_gzfile(obj);
  zt_value io = gz->io;
  gzfile_close(gz, false);
  return io;
}

// Avoids get_gzfile, which would raise for the closed object that this method exists to report.
zt_value gzfile_closed_p(zt_value obj) {
  zt_check_type(obj, T_DATA);
  auto *gz = static_cast<gzfile *>(ZT_DATA_PTR(obj));
  return ZT_BOOL(!gz || gz->io == ZT_VALUE_NIL);
}

zt_value gzfile_sync(zt_value obj) { return ZT_BOOL(get_gzfile(obj)->z.flags & GZ_SYNC); }

zt_value gzfile_set_sync(zt_value obj, zt_value mode) {
  gzfile *gz = get_gzfile(obj);
  if (ZT_TEST(mode))
    gz->z.flags |= GZ_SYNC;
  else
    gz->z.flags &= ~(uint64_t)GZ_SYNC;
  return mode;
}

// Zlib::GzipFile::Error#inspect: the input pending when it was raised, if any.
zt_value gzfile_error_inspect(zt_value error) {
  zt_value str = zt_call_super(0, nullptr);
  zt_value input = zt_ivar_get(error, ids.input);
  if (input == ZT_VALUE_NIL) return str;
  str = zt_str_dup(str);
  long len = (long)zt_string_length(str);
  // Removes the closing ">" so the input can go inside it: "#<E: msg>" becomes "#<E: msg,
  // input=\"ab\">". An empty string has nothing to remove.
  if (len > 0) zt_str_resize(str, len - 1);
  zt_str_cat_cstr(str, ", input=");
  zt_str_append(str, zt_str_inspect(input));
  zt_str_cat_cstr(str, ">");
  return str;
}

zt_value gzfile_error_input(zt_value error) { return zt_ivar_get(error, ids.input); }

}  // namespace

void setup_gzfile() {
  cGzipFile = zt_define_class_under(mZlib, "GzipFile", zt_cObject);
  cGzError = zt_define_class_under(cGzipFile, "Error", cZError);
  zt_define_method(cGzError, "input", zolt::method_fn(gzfile_error_input), 0);
  zt_define_method(cGzError, "inspect", zolt::method_fn(gzfile_error_inspect), 0);
  cNoFooter = zt_define_class_under(cGzipFile, "NoFooter", cGzError);
  cCRCError = zt_define_class_under(cGzipFile, "CRCError", cGzError);
  cLengthError = zt_define_class_under(cGzipFile, "LengthError", cGzError);
  cGzipWriter = zt_define_class_under(mZlib, "GzipWriter", cGzipFile);
  cGzipReader = zt_define_class_under(mZlib, "GzipReader", cGzipFile);
  zt_include_module(cGzipReader, zt_mEnumerable);

  // GzipFile itself cannot be instantiated. Its wrap is inherited and builds whichever subclass it
  // is called on.
  zt_undef_alloc_func(cGzipFile);
  zt_define_singleton_method(cGzipFile, "wrap", zolt::method_fn(gzfile_s_wrap), -1);
  zolt::define_methods(cGzipFile, {
      {"to_io", zolt::method_fn(gzfile_to_io), 0},
      {"crc", zolt::method_fn(gzfile_crc), 0},
      {"mtime", zolt::method_fn(gzfile_mtime), 0},
      {"level", zolt::method_fn(gzfile_level), 0},
      {"os_code", zolt::method_fn(gzfile_os_code), 0},
      {"orig_name", zolt::method_fn(gzfile_orig_name), 0},
      {"comment", zolt::method_fn(gzfile_comment), 0},
      {"close", zolt::method_fn(gzfile_m_close), 0},
      {"finish", zolt::method_fn(gzfile_m_finish), 0},
      {"closed?", zolt::method_fn(gzfile_closed_p), 0},
      {"sync", zolt::method_fn(gzfile_sync), 0},
      {"sync=", zolt::method_fn(gzfile_set_sync), 1},
  });
}

}  // namespace zolt::zlib
