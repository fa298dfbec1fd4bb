// Zlib::GzipReader and the reading layer under it: inflate as much as a read needs, hand
// out bytes, characters and lines, keep the CRC of what was handed out (pushed-back bytes
// count once), check the footer at the end, rewind, and the bytes after the member.
#include <cstring>

#include "zlib_internal.h"
#include "zolt/onigenc.h"

namespace zolt::zlib {

namespace {

// Gives crc32 the form of a plain function that can be passed to checksum_long.
uLong crc_fn(uLong s, const Bytef *p, uInt n) { return crc32(s, p, n); }

const char *out_ptr(gzfile *gz) { return zt_string_ptr(gz->z.out_buffer); }
long held(gzfile *gz) { return (long)zs_buf_filled(&gz->z); }
// Both halves matter: inflate may have finished while bytes are still held for the caller, and an
// empty buffer before that point just means more input is needed.
bool at_end(gzfile *gz) { return zs_is_finished(&gz->z) && held(gz) == 0; }

// gzfile_check_footer sets the flag before it compares anything, so after a failed check this
// returns quietly the next time.
void check_footer_once(gzfile *gz) {
  if (!(gz->z.flags & GZ_FOOTER_DONE)) gzfile_check_footer(gz);
}

[[noreturn]] void negative_length(long len) {
  zt_raise(zt_eArgError, "negative length %ld given", len);
}

[[noreturn]] void eof_error() { zt_raise(zt_eEOFError, "end of file reached"); }

}  // namespace

// Feeds chunks to inflate until some output is held or the stream ends. One chunk may yield no
// output, and an empty string from the wrapped object is simply followed by another read. Running
// out of input before the stream has finished is an error. The result is the held count, which is
// 0 only at the end; callers that need a certain amount loop around this.
long gzfile_read_more(gzfile *gz) {
  while (!zs_is_finished(&gz->z)) {
    zt_value str = gzfile_read_raw(gz);
    if (str == ZT_VALUE_NIL) {
      if (!zs_is_finished(&gz->z)) zt_raise(cGzError, "unexpected end of file");
      break;
    }
    if (zt_string_length(str) > 0)
      zstream_run(&gz->z, zt_string_ptr(str), (long)zt_string_length(str), Z_SYNC_FLUSH);
    keep_alive(str);
    if (held(gz) > 0) break;
  }
  return held(gz);
}

// Takes the bytes just handed out, as they stand in the file, before any conversion. Pushed-back
// bytes sit at the front and are passed over: with unget_count 3, a string of 5 adds its last 2
// bytes, while a string of 2 adds none and leaves the count at 1.
void gzfile_calc_crc(gzfile *gz, zt_value str) {
  long len = (long)zt_string_length(str);
  if (len <= gz->unget_count) {
    gz->unget_count -= len;
    return;
  }
  const auto *p = (const Bytef *)zt_string_ptr(str) + gz->unget_count;
  long n = len - gz->unget_count;
  gz->unget_count = 0;
  constexpr long room = (long)sizeof gz->crc_pend;
  // Small pieces gather in crc_pend so that reading byte by byte does not call crc32 for each one.
  // A CRC depends on order, so the pending bytes are folded in before a piece that does not fit
  // beside them, and before a large piece is summed directly.
  if (gz->crc_pend_len + n > room) gzfile_crc_value(gz);
  if (n >= room) {
    gz->crc = checksum_long(crc_fn, (uLong)gz->crc, p, n);
    return;
  }
  memcpy(gz->crc_pend + gz->crc_pend_len, p, (size_t)n);
  gz->crc_pend_len += (uint32_t)n;
}

// Brings gz->crc up to date and returns it. Reading the field directly would miss the bytes that
// are still pending.
uLong gzfile_crc_value(gzfile *gz) {
  if (gz->crc_pend_len > 0) {
    gz->crc = crc32((uLong)gz->crc, gz->crc_pend, gz->crc_pend_len);
    gz->crc_pend_len = 0;
  }
  return (uLong)gz->crc;
}

// Pending bytes are forgotten along with the sum; left in place, they would be counted into the
// next pass after a rewind.
void gzfile_crc_reset(gzfile *gz) {
  gz->crc = crc32(0, Z_NULL, 0);
  gz->crc_pend_len = 0;
}

// Makes up to len bytes available without removing them. The result is the smaller of len and what
// is held, or -1 at the end, after the footer check. With 4 bytes left, a request for 10 gives 4
// and, once those are taken, the next gives -1. A request for 0 gives 0 even at the end.
long gzfile_fill(gzfile *gz, long len) {
  if (len < 0) negative_length(len);
  if (len == 0) return 0;
  while (!zs_is_finished(&gz->z) && held(gz) < len) gzfile_read_more(gz);
  if (at_end(gz)) {
    check_footer_once(gz);
    return -1;
  }
  return len < held(gz) ? len : held(gz);
}

// Removes and returns raw bytes: an empty string for a length of 0, nil at the end. The bytes are
// added to the CRC but given no encoding; callers that return text pass the result to
// gzfile_newstr.
zt_value gzfile_read(gzfile *gz, long len) {
  len = gzfile_fill(gz, len);
  if (len == 0) return zt_str_new(nullptr, 0);
  if (len < 0) return ZT_VALUE_NIL;
  zt_value dst = zstream_shift_buffer(&gz->z, len);
  if (dst != ZT_VALUE_NIL) gzfile_calc_crc(gz, dst);
  return dst;
}

// Turns file bytes into the text handed out, in one of three ways: with no file encoding the
// string is just labelled, a stateful file encoding goes through the open converter, and any other
// pair is converted in one call. CRC work must be done before this, since the bytes may change
// here.
zt_value gzfile_newstr(gzfile *gz, zt_value str) {
  if (!gz->enc2) {
    zt_enc_associate(str, gz->enc);
    mark_tainted(str);
    return str;
  }
  if (gz->ec && zt_enc_dummy_p(gz->enc2)) {
    // PARTIAL_INPUT tells the converter that more may follow, so a shift state set by one string
    // carries over to the next.
    str = zt_econv_str_convert(gz->ec, str, ZT_ECONV_PARTIAL_INPUT);
    // a conversion that stopped at bad input must not hand out a silently cut string
    zt_econv_check_error(gz->ec);
    zt_enc_associate(str, gz->enc);
    mark_tainted(str);
    return str;
  }
  str = zt_str_conv_enc_opts(str, gz->enc2, gz->enc, gz->ecflags, gz->ecopts);
  mark_tainted(str);
  return str;
}

namespace {

zt_value gzfile_readpartial(gzfile *gz, long len, zt_value outbuf) {
  if (len < 0) negative_length(len);
  if (outbuf != ZT_VALUE_NIL) mark_tainted(outbuf);
  if (len == 0) {
    if (outbuf == ZT_VALUE_NIL) return zt_str_new(nullptr, 0);
    zt_str_resize(outbuf, 0);
    return outbuf;
  }
  while (!zs_is_finished(&gz->z) && held(gz) == 0) gzfile_read_more(gz);
  if (at_end(gz)) {
    check_footer_once(gz);
    // The buffer is emptied before the error is raised, so the caller does not find old bytes in
    // it.
    if (outbuf != ZT_VALUE_NIL) zt_str_resize(outbuf, 0);
    eof_error();
  }
  zt_value dst = zstream_shift_buffer(&gz->z, len);
  gzfile_calc_crc(gz, dst);
  if (outbuf != ZT_VALUE_NIL) {
    long n = (long)zt_string_length(dst);
    // Resized first so that the copy fits exactly, and dst then becomes the caller's own string.
    zt_str_resize(outbuf, n);
    memcpy(zt_string_ptr(outbuf), zt_string_ptr(dst), (size_t)n);
    dst = outbuf;
  }
  mark_tainted(dst);
  return dst;
}

// Reads to the end of the data and returns all that is held as text. The footer is checked when
// nothing is left to hand out; a call that returns data leaves the check to a later read or to the
// close.
zt_value gzfile_read_all(gzfile *gz) {
  while (!zs_is_finished(&gz->z)) gzfile_read_more(gz);
  if (held(gz) == 0) {
    check_footer_once(gz);
    return zt_str_new(nullptr, 0);
  }
  zt_value dst = zstream_detach_buffer(&gz->z);
  gzfile_calc_crc(gz, dst);
  mark_tainted(dst);
  return gzfile_newstr(gz, dst);
}

// One character of a file in a stateful (dummy) encoding, through the converter: bytes
// that only change its state (escape sequences) are consumed and the conversion goes on
// until a character comes out or the data ends.
zt_value gzfile_getc_converted(gzfile *gz) {
  constexpr long room = 10;
  // Allocated on first use, kept for later calls and freed with the record.
  if (!gz->cbuf) gz->cbuf = static_cast<char *>(zolt_xmalloc(room));
  auto *ds = reinterpret_cast<unsigned char *>(gz->cbuf);
  unsigned char *dp = ds;
  for (;;) {
    // Noted before the conversion: if the data had ended by then, this pass has the last bytes and
    // the converter is told so by leaving out PARTIAL_INPUT.
    bool last = zs_is_finished(&gz->z);
    const auto *ss = reinterpret_cast<const unsigned char *>(held(gz) > 0 ? out_ptr(gz) : "");
    const unsigned char *sp = ss;
    // AFTER_OUTPUT makes the converter return once it has produced something, which is what limits
    // a call to one character.
    int flags = ZT_ECONV_AFTER_OUTPUT | (last ? 0 : ZT_ECONV_PARTIAL_INPUT);
    zt_econv_convert(gz->ec, &sp, ss + held(gz), &dp, ds + room, flags);
    zt_econv_check_error(gz->ec);
    // The converter moved sp past the bytes it used. Exactly those leave the buffer and enter the
    // CRC, including escape sequences that produced no text.
    if (sp > ss) gzfile_calc_crc(gz, zstream_shift_buffer(&gz->z, (long)(sp - ss)));
    if (dp > ds || last) break;
    gzfile_read_more(gz);
  }
  if (dp == ds) {
    check_footer_once(gz);
    return ZT_VALUE_NIL;
  }
  zt_value dst = zt_str_new(gz->cbuf, (long)(dp - ds));
  zt_enc_associate(dst, gz->enc);
  mark_tainted(dst);
  return dst;
}

// Holds enough bytes for the longest possible character before measuring one, so that a character
// split between two chunks is not taken for a broken one. Near the end fewer may be held, and
// zt_enc_mbclen gets the end pointer as its bound.
zt_value gzfile_getc(gzfile *gz) {
  long len = gz->enc->max_length;
  while (!zs_is_finished(&gz->z) && held(gz) < len) gzfile_read_more(gz);
  if (at_end(gz)) {
    check_footer_once(gz);
    return ZT_VALUE_NIL;
  }
  // Bytes in a stateful encoding cannot be measured one character at a time, so the converter
  // decides where the character ends.
  if (gz->ec && zt_enc_dummy_p(gz->enc2)) return gzfile_getc_converted(gz);
  // a converted file's characters are measured in its own encoding
  zt_encoding_def *enc = gzfile_byte_enc(gz);
  while (!zs_is_finished(&gz->z) && held(gz) < enc->max_length) gzfile_read_more(gz);
  const char *p = out_ptr(gz);
  int n = zt_enc_mbclen(p, p + held(gz), enc);
  zt_value dst = gzfile_read(gz, n);
  if (dst == ZT_VALUE_NIL) return dst;
  return gzfile_newstr(gz, dst);
}

// Puts the bytes back at the front of the output. Raising unget_count keeps gzfile_calc_crc from
// counting them when they are handed out.
void gzfile_ungets(gzfile *gz, const char *p, long n) {
  zstream_buffer_ungets(&gz->z, p, n);
  gz->unget_count += n;
}

void gzfile_ungetbyte(gzfile *gz, int c) {
  zstream_buffer_ungetbyte(&gz->z, c);
  gz->unget_count++;
}

// Seeks back from the current position (whence 1) by what was consumed plus what was read but is
// still unused. With 100 compressed bytes, the 8 of the footer and 20 trailing bytes, that is
// -128. The header is not in the sum, so reading resumes at the first compressed byte and the
// header is not parsed again. The sum is taken before gzfile_reset clears the stream.
void gzfile_reader_rewind(gzfile *gz) {
  long n = (long)gz->z.stream.total_in;
  if (gz->z.in_buffer != ZT_VALUE_NIL) n += (long)zt_string_length(gz->z.in_buffer);
  zt_funcall(gz->io, ids.seek, 2, zt_int2inum(-n), ZT_INT2FIX(1));
  gzfile_reset(gz);
}

// Returns a copy of the bytes that follow the member, once the data is fully read and handed out,
// and nil before that. The footer has to be checked first, because that is what removes its 8
// bytes from the input buffer.
zt_value gzfile_reader_get_unused(gzfile *gz) {
  if (!zs_is_ready(&gz->z) || !zs_is_finished(&gz->z) || held(gz) > 0) return ZT_VALUE_NIL;
  check_footer_once(gz);
  if (gz->z.in_buffer == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  zt_value str =
      new_bytes(zt_string_ptr(gz->z.in_buffer), (long)zt_string_length(gz->z.in_buffer));
  mark_tainted(str);
  return str;
}

// ---- the line reader ----

void gzreader_skip_linebreaks(gzfile *gz) {
  while (held(gz) == 0) {
    if (zs_is_finished(&gz->z)) return;
    gzfile_read_more(gz);
  }
  long n = 0;
  const char *p = out_ptr(gz);
  // n runs one ahead of the byte tested, so on leaving the loop n - 1 newlines were seen: with two
  // newlines and then "ab", n ends at 3 and 2 bytes are removed.
  while (p[n++] == '\n') {
    if (n >= held(gz)) {
      // The held bytes were all newlines. They are dropped as a whole, still passing through the
      // CRC, and the count restarts on fresh output, whose address may differ.
      zt_value str = zstream_detach_buffer(&gz->z);
      gzfile_calc_crc(gz, str);
      while (held(gz) == 0) {
        if (zs_is_finished(&gz->z)) return;
        gzfile_read_more(gz);
      }
      n = 0;
      p = out_ptr(gz);
    }
  }
  zt_value str = zstream_shift_buffer(&gz->z, n - 1);
  gzfile_calc_crc(gz, str);
}

// The separator string may change while the wrapped object is being read.
void rscheck(const char *rsptr, long rslen, zt_value rs) {
  if (zt_string_ptr(rs) != rsptr || (long)zt_string_length(rs) != rslen)
    zt_raise(zt_eRuntimeError, "rs modified");
}

// Moves a limit that cuts a character forward to that character's end. In UTF-8, "a" followed by a
// two-byte character with n = 2 finds the head at 1 and returns 1 + 2 = 3. A limit that already
// lies on a boundary is returned unchanged.
long gzreader_charboundary(gzfile *gz, long n) {
  const char *s = out_ptr(gz);
  const char *e = s + held(gz);
  zt_encoding_def *enc = gzfile_byte_enc(gz);
  const char *p = (const char *)onigenc_get_left_adjust_char_head(
      enc, (const zt_uchar *)s, (const zt_uchar *)s + n, (const zt_uchar *)e);
  long l = (long)(p - s);
  if (l >= n) return n;
  int c = zt_enc_precise_mbclen(p, e, enc);
  if (c > 0) return l + c;
  if (c < -1) {
    // the character runs past the held bytes: read its rest when the data has it
    long need = l + (-1 - c);
    if (gzfile_fill(gz, need) >= need) {
      s = out_ptr(gz);
      c = zt_enc_precise_mbclen(s + l, s + held(gz), enc);
      if (c > 0) return l + c;
    }
  }
  return n;
}

// Returns the next line with its separator, or nil at the end. A lone argument is the separator if
// it converts to a string and the limit otherwise; a nil separator means the rest of the data, and
// an empty one means paragraphs.
zt_value gzreader_gets(int argc, const zt_value *argv, zt_value obj) {
  zt_value rs;
  long limit = -1;
  bool limit_given = false;
  if (argc == 0) {
    rs = zt_rs;
  } else if (argc == 1) {
    rs = argv[0];
    if (rs != ZT_VALUE_NIL) {
      zt_value tmp = zt_check_string_type(rs);
      if (tmp == ZT_VALUE_NIL) {
        limit = (long)zt_num2long_inline(rs);
        limit_given = true;
        rs = zt_rs;
      } else {
        rs = tmp;
      }
    }
  } else if (argc == 2) {
    rs = argv[0];
    if (rs != ZT_VALUE_NIL) zt_string_value(&rs);
    if (argv[1] != ZT_VALUE_NIL) {
      limit = (long)zt_num2long_inline(argv[1]);
      limit_given = true;
    }
  } else {
    zt_error_arity(argc, 0, 2);
  }
  // Answered before the stream is looked up, so no data is consumed and lineno stays as it is.
  if (limit_given && limit == 0) return zt_str_new(nullptr, 0);
  // After this line, 0 stands for no limit, which is why the tests below ask for limit > 0.
  if (limit < 0) limit = 0;  // none

  gzfile *gz = get_gzfile(obj);
  // When no character is longer than one byte, a limit cannot cut one, and the boundary step is
  // skipped.
  int maxlen = gzfile_byte_enc(gz)->max_length;

  if (rs == ZT_VALUE_NIL && limit == 0) {
    zt_value dst = gzfile_read_all(gz);
    // gzfile_read_all answers an empty string at the end, but a line loop needs nil to stop.
    if (zt_string_length(dst) == 0) return ZT_VALUE_NIL;
    gz->lineno++;
    return dst;
  }
  if (rs == ZT_VALUE_NIL) {
    long n = gzfile_fill(gz, limit);
    if (n <= 0) return ZT_VALUE_NIL;
    if (maxlen > 1 && n >= limit && !at_end(gz))
      n = gzreader_charboundary(gz, n);
    else
      n = limit;
    zt_value dst = zstream_shift_buffer(&gz->z, n);
    gzfile_calc_crc(gz, dst);
    dst = gzfile_newstr(gz, dst);
    gz->lineno++;
    return dst;
  }

  const char *rsptr;
  long rslen;
  bool rspara;
  if (zt_string_length(rs) == 0) {
    rsptr = "\n\n";
    rslen = 2;
    rspara = true;
  } else {
    rsptr = zt_string_ptr(rs);
    rslen = (long)zt_string_length(rs);
    rspara = false;
  }
  // Blank lines before a paragraph belong to no paragraph and are dropped, so the search starts at
  // its first text byte.
  if (rspara) gzreader_skip_linebreaks(gz);

  while (held(gz) < rslen) {
    if (zs_is_finished(&gz->z)) {
      if (held(gz) > 0) {
        gz->lineno++;
        // Fewer bytes than the separator are left, so it cannot occur. The remainder is the last
        // line, and gzfile_read returns just what is held.
        return gzfile_newstr(gz, gzfile_read(gz, rslen));
      }
      return ZT_VALUE_NIL;
    }
    gzfile_read_more(gz);
  }

  // n is where the line would end if the separator ended there, and p points rslen bytes before
  // that, at the separator's possible start. The loop keeps this distance fixed.
  long n = rslen;
  const char *p = out_ptr(gz);
  for (;;) {
    if (n > held(gz)) {
      if (zs_is_finished(&gz->z)) break;
      gzfile_read_more(gz);
      // Reading may move the buffer, so p is worked out again from n.
      p = out_ptr(gz) + n - rslen;
    }
    if (!rspara) rscheck(rsptr, rslen, rs);
    long filled = held(gz);
    if (limit > 0 && filled >= limit) filled = limit;
    // The number of starting points at which the whole separator still fits into the searched
    // part: 10 bytes filled, n = 2 and a two-byte separator give 9, the offsets 0 to 8.
    long window = filled - n + 1;
    const char *res = window > 0 ? (const char *)memchr(p, rsptr[0], (size_t)window) : nullptr;
    if (!res) {
      n = filled;
      if (limit > 0 && filled >= limit) break;
      // One past the searched part, so the next turn reads more. With a two-byte separator and
      // "ab\r" held, n becomes 4 and p returns to offset 2, where the "\r" is tried again with the
      // byte that follows it.
      n++;
    } else {
      n += (long)(res - p);
      p = res;
      // memchr matched the first byte only. For a longer separator the rest is compared, and a
      // mismatch moves on by one byte.
      if (rslen == 1 || memcmp(p, rsptr, (size_t)rslen) == 0) break;
      p++;
      n++;
    }
  }

  // n can also equal the limit by being one past the last held byte of a finished stream. Nothing
  // is cut in that case, so the step requires that more data exist.
  if (maxlen > 1 && n == limit && (held(gz) > n || !zs_is_finished(&gz->z)))
    n = gzreader_charboundary(gz, n);

  gz->lineno++;
  zt_value dst = gzfile_read(gz, n);
  if (dst == ZT_VALUE_NIL) return dst;
  // Dropping further blank lines now leaves the position at the next paragraph, or at the end of
  // the data. The line itself has already been taken from the buffer.
  if (rspara) gzreader_skip_linebreaks(gz);
  keep_alive(rs);
  return gzfile_newstr(gz, dst);
}

// ---- methods ----

zt_value gzreader_s_allocate(zt_value klass) {
  return gzfile_new(klass, &inflate_funcs, gzfile_reader_end);
}

zt_value gzreader_s_open(int argc, const zt_value *argv, zt_value klass) {
  return gzfile_s_open(argc, argv, klass, "rb");
}

zt_value gzreader_initialize(int argc, const zt_value *argv, zt_value obj) {
  gzfile *gz = get_gzfile_raw(obj);
  zt_value io = ZT_VALUE_NIL, opt = ZT_VALUE_NIL;
  if (argc == 2) opt = zt_check_hash_type(argv[1]);
  // A trailing options hash is taken off before the count is checked. A second argument that is no
  // hash leaves argc at 2, and zt_scan_args rejects it.
  if (argc == 2 && opt != ZT_VALUE_NIL) argc = 1;
  zt_scan_args(argc, argv, "1", &io);
  // Negative window bits select raw deflate data: the gzip header and footer are handled by this
  // code, not by the library.
  int err = inflateInit2(&gz->z.stream, -MAX_WBITS);
  if (err != Z_OK) raise_zlib_error(err, gz->z.stream.msg);
  gz->io = io;
  // Set as soon as the library stream exists, so that gzfile_free ends it if reading the header
  // raises.
  gz->z.flags |= ZS_READY;
  gzfile_read_header(gz);
  gzfile_ecopts(gz, opt);
  gzfile_set_path(gz, obj);
  // the header read calls script code: the object must stay visible to the collector
  keep_alive(obj);
  return obj;
}

zt_value gzreader_rewind(zt_value obj) {
  gzfile_reader_rewind(get_gzfile(obj));
  return ZT_INT2FIX(0);
}

// The raw lookup lets a closed reader answer nil instead of raising.
zt_value gzreader_unused(zt_value obj) { return gzfile_reader_get_unused(get_gzfile_raw(obj)); }

// Without a length the rest comes back as text in the text encoding; with one, as raw bytes that
// may end inside a character.
zt_value gzreader_read(int argc, const zt_value *argv, zt_value obj) {
  gzfile *gz = get_gzfile(obj);
  zt_value vlen = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &vlen);
  if (vlen == ZT_VALUE_NIL) return gzfile_read_all(gz);
  long len = zt_num2int_inline(vlen);
  if (len < 0) negative_length(len);
  return gzfile_read(gz, len);
}

zt_value gzreader_readpartial(int argc, const zt_value *argv, zt_value obj) {
  zt_value vlen = ZT_VALUE_NIL, outbuf = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "11", &vlen, &outbuf);
  gzfile *gz = get_gzfile(obj);
  long len = zt_num2int_inline(vlen);
  if (len < 0) negative_length(len);
  // Checked before any data is taken, so a wrong buffer type does not cost the caller bytes.
  if (outbuf != ZT_VALUE_NIL) zt_check_type(outbuf, T_STRING);
  return gzfile_readpartial(gz, len, outbuf);
}

zt_value gzreader_getc(zt_value obj) { return gzfile_getc(get_gzfile(obj)); }

zt_value gzreader_readchar(zt_value obj) {
  zt_value dst = gzreader_getc(obj);
  if (dst == ZT_VALUE_NIL) eof_error();
  return dst;
}

zt_value gzreader_getbyte(zt_value obj) {
  zt_value dst = gzfile_read(get_gzfile(obj), 1);
  if (dst == ZT_VALUE_NIL) return dst;
  return ZT_INT2FIX((unsigned char)zt_string_ptr(dst)[0]);
}

zt_value gzreader_readbyte(zt_value obj) {
  zt_value dst = gzreader_getbyte(obj);
  if (dst == ZT_VALUE_NIL) eof_error();
  return dst;
}

zt_value sym(const char *name) { return ZT_ID_TO_SYM(zt_intern(name)); }

zt_value gzreader_each_byte(zt_value obj) {
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(obj, sym("each_byte"), 0, nullptr, nullptr);
  zt_value c;
  while ((c = gzreader_getbyte(obj)) != ZT_VALUE_NIL) zt_yield(c);
  return ZT_VALUE_NIL;
}

zt_value gzreader_each_char(zt_value obj) {
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(obj, sym("each_char"), 0, nullptr, nullptr);
  zt_value c;
  while ((c = gzreader_getc(obj)) != ZT_VALUE_NIL) zt_yield(c);
  return ZT_VALUE_NIL;
}

zt_value gzreader_bytes(zt_value obj) {
  zt_warn("Zlib::GzipReader#bytes is deprecated; use #each_byte instead");
  // The enumerator is made for each_byte, so iterating it does not repeat the warning.
  if (!zt_block_given_p()) return zt_enumeratorize(obj, sym("each_byte"), 0, nullptr);
  return gzreader_each_byte(obj);
}

zt_value gzreader_ungetc(zt_value obj, zt_value s) {
  // An integer is pushed back as a single byte, while a string is converted first, because the
  // held bytes are in the file's encoding.
  if (ZT_FIXNUM_P(s)) {
    gzfile_ungetbyte(get_gzfile(obj), zt_num2char_inline(s));
    return ZT_VALUE_NIL;
  }
  gzfile *gz = get_gzfile(obj);
  zt_string_value(&s);
  // pushed-back text goes back in the file's encoding
  if (gz->enc2 && gz->enc2 != zt_ascii8bit_encoding()) s = zt_str_conv_enc(s, zt_enc_get(s), gz->enc2);
  gzfile_ungets(gz, zt_string_ptr(s), (long)zt_string_length(s));
  keep_alive(s);
  return ZT_VALUE_NIL;
}

zt_value gzreader_ungetbyte(zt_value obj, zt_value ch) {
  gzfile_ungetbyte(get_gzfile(obj), zt_num2char_inline(ch));
  return ZT_VALUE_NIL;
}

// Also sets the script's last-line variable, which readline inherits. The line loops and readlines
// call gzreader_gets directly and leave it alone.
zt_value gzreader_m_gets(int argc, const zt_value *argv, zt_value obj) {
  zt_value dst = gzreader_gets(argc, argv, obj);
  if (dst != ZT_VALUE_NIL) zt_lastline_set(dst);
  return dst;
}

zt_value gzreader_readline(int argc, const zt_value *argv, zt_value obj) {
  zt_value dst = gzreader_m_gets(argc, argv, obj);
  if (dst == ZT_VALUE_NIL) eof_error();
  return dst;
}

// A limit of 0 makes every line empty: a loop over lines would never end.
void check_limit_zero(int argc, const zt_value *argv, const char *what) {
  if (argc == 0) return;
  zt_value last = argv[argc - 1];
  // A last argument that is nil or a string is a separator or an absent limit, so there is nothing
  // to test.
  if (last == ZT_VALUE_NIL || zt_check_string_type(last) != ZT_VALUE_NIL) return;
  if (zt_num2long_inline(last) == 0) zt_raise(zt_eArgError, "invalid limit: 0 for %s", what);
}

zt_value each_line_as(const char *name, int argc, const zt_value *argv, zt_value obj) {
  // Without a block the arguments are stored unchecked; the limit test runs when the enumerator
  // calls back with a block.
  if (!zt_block_given_p()) return zt_enumeratorize(obj, sym(name), argc, argv);
  check_limit_zero(argc, argv, "each_line");
  zt_value str;
  while ((str = gzreader_gets(argc, argv, obj)) != ZT_VALUE_NIL) zt_yield(str);
  return obj;
}

zt_value gzreader_each(int argc, const zt_value *argv, zt_value obj) {
  return each_line_as("each", argc, argv, obj);
}

zt_value gzreader_each_line(int argc, const zt_value *argv, zt_value obj) {
  return each_line_as("each_line", argc, argv, obj);
}

zt_value gzreader_lines(int argc, const zt_value *argv, zt_value obj) {
  zt_warn("Zlib::GzipReader#lines is deprecated; use #each_line instead");
  return each_line_as("each_line", argc, argv, obj);
}

zt_value gzreader_readlines(int argc, const zt_value *argv, zt_value obj) {
  check_limit_zero(argc, argv, "readlines");
  zt_value dst = zt_ary_new();
  zt_value str;
  while ((str = gzreader_gets(argc, argv, obj)) != ZT_VALUE_NIL) zt_ary_push(dst, str);
  return dst;
}

}  // namespace

void setup_gzreader() {
  zt_define_singleton_method(cGzipReader, "open", zolt::method_fn(gzreader_s_open), -1);
  // GzipFile has its allocator removed, so the reader needs its own before new can work.
  zt_define_alloc_func(cGzipReader, gzreader_s_allocate);
  zolt::define_methods(cGzipReader, {
      {"initialize", zolt::method_fn(gzreader_initialize), -1},
      {"rewind", zolt::method_fn(gzreader_rewind), 0},
      {"unused", zolt::method_fn(gzreader_unused), 0},
      {"read", zolt::method_fn(gzreader_read), -1},
      {"readpartial", zolt::method_fn(gzreader_readpartial), -1},
      {"getc", zolt::method_fn(gzreader_getc), 0},
      {"getbyte", zolt::method_fn(gzreader_getbyte), 0},
      {"readchar", zolt::method_fn(gzreader_readchar), 0},
      {"readbyte", zolt::method_fn(gzreader_readbyte), 0},
      {"each_byte", zolt::method_fn(gzreader_each_byte), 0},
      {"each_char", zolt::method_fn(gzreader_each_char), 0},
      {"bytes", zolt::method_fn(gzreader_bytes), 0},
      {"ungetc", zolt::method_fn(gzreader_ungetc), 1},
      {"ungetbyte", zolt::method_fn(gzreader_ungetbyte), 1},
      {"gets", zolt::method_fn(gzreader_m_gets), -1},
      {"readline", zolt::method_fn(gzreader_readline), -1},
      {"each", zolt::method_fn(gzreader_each), -1},
      {"each_line", zolt::method_fn(gzreader_each_line), -1},
      {"lines", zolt::method_fn(gzreader_lines), -1},
      {"readlines", zolt::method_fn(gzreader_readlines), -1},
      {"lineno", zolt::method_fn(gzfile_lineno), 0},
      {"lineno=", zolt::method_fn(gzfile_set_lineno), 1},
      {"eof", zolt::method_fn(gzfile_eof_p), 0},
      {"eof?", zolt::method_fn(gzfile_eof_p), 0},
      {"pos", zolt::method_fn(gzfile_total_out), 0},
      {"tell", zolt::method_fn(gzfile_total_out), 0},
  });
}

}  // namespace zolt::zlib
