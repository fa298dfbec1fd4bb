// MemStream: a script string read and written in place as an IO stream.
//
//   MemStream < Data     includes Enumerable, IO::readable, IO::writable
//   IO::readable         the raising read methods (readchar, readline, sysread, ...)
//   IO::writable         the core's output functions (<<, print, printf, puts, syswrite)
//
// Objects made by dup, clone or reopen share one record (string, position, line number,
// mode); each object keeps its own open marks in its flags word.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "zolt/encoding.h"
#include "zolt/io.h"
#include "zolt/zolt.h"

namespace {

// Backs the script class with one string that is read and written at a byte position, both kept in
// a heap record that several objects may share. A direction is open only while the object's own
// mark and the record's mode both allow it, which readable and writable check before handing out
// the record. Reads clip to the string's length; writes grow the string and fill a gap before the
// position with NULs. Line reading goes through membuf_getline, and the raising readers call the
// ordinary ones by name and turn nil into EOFError. Allocation leaves the data pointer null, so
// initialize or a copy must run before the record is used.
struct membuf_record {
  // Nil until initialize has set it, and nil again once the block form of open has ended.
  zt_value string;
  // Byte offset, not a character index. It is kept at zero or above but may lie past the string's
  // end; reads then find nothing and writes pad up to it.
  int64_t pos;
  // Goes up by one for a line returned by membuf_getline; byte and character reads leave it alone.
  int64_t lineno;
  // Mode bits in the core's ZT_IO_ form, append included. Clearing the read and write bits here
  // closes the stream for every sharer at once.
  int32_t flags;
  // Number of objects pointing at this record. membuf_copy adds one, and membuf_free takes one off
  // and releases the memory at zero.
  int32_t count;
};

// These two marks live in the object's header, whereas IO_READWRITE below tests the record's mode.
// Mixing the two sets up would test unrelated bits.
constexpr uint64_t MEMBUF_READABLE = ZT_FLAG_USER(4);
constexpr uint64_t MEMBUF_WRITABLE = ZT_FLAG_USER(5);
constexpr uint64_t MEMBUF_READWRITE = MEMBUF_READABLE | MEMBUF_WRITABLE;
constexpr int32_t IO_READWRITE = ZT_IO_READABLE | ZT_IO_WRITABLE;

zt_value cMemStream;

// An empty asm statement that takes the value as input, so the compiler must keep it until this
// point. Without it, a value whose raw bytes alone are still in use could vanish from the stack
// and be collected too early.
inline void keep_alive(zt_value v) { asm volatile("" : : "g"(v) : "memory"); }

// Starts the count at one for the object about to hold the record. The string is nil from the
// start so that a mark during the rest of initialize meets a valid value.
membuf_record *membuf_alloc() {
  auto *r = static_cast<membuf_record *>(zolt_xmalloc(sizeof(membuf_record)));
  r->string = ZT_VALUE_NIL;
  r->pos = 0;
  r->lineno = 0;
  r->flags = 0;
  r->count = 1;
  return r;
}

// The data pointer is null between allocation and initialize, and a collection can happen in that
// window.
void membuf_mark(void *p) {
  if (p) zt_gc_mark(static_cast<membuf_record *>(p)->string);
}

// Called by the collector for a dead object and by membuf_copy for a record being replaced. With
// two sharers the first call lowers the count from 2 to 1 and keeps the memory; the second reaches
// 0 and frees it.
void membuf_free(void *p) {
  auto *r = static_cast<membuf_record *>(p);
  if (r && --r->count <= 0) zolt_xfree(r);
}

size_t membuf_memsize(const void *p) { return p ? sizeof(membuf_record) : 0; }

const zt_data_descriptor membuf_data_type = {
    "membuf", membuf_mark, membuf_free, membuf_memsize, {nullptr, nullptr}, nullptr, nullptr};

uint64_t &obj_flags(zt_value obj) { return ZT_HEADER(obj)->flags; }
// Returns a reference so that callers can replace the pointer. It checks nothing, so the object
// must already be known to be one of this type.
membuf_record *&record_of(zt_value obj) {
  return reinterpret_cast<membuf_record *&>(ZT_DATA_PTR(obj));
}

// The record of a stream; anything that is not one goes to the core's check, which raises.
membuf_record *typed_record(zt_value obj) {
  if (!ZT_SPECIAL_CONST_P(obj) && ZT_BUILTIN_TYPE(obj) == T_DATA) {
    auto *o = reinterpret_cast<const zt_typed_data_object *>(obj);
    if (o->typed_flag == 1 && o->type == &membuf_data_type) return static_cast<membuf_record *>(o->data);
  }
  return static_cast<membuf_record *>(zt_check_typeddata(obj, &membuf_data_type));
}

// The usual way to the record: it turns the null pointer of an uninitialized object into an
// IOError, so callers can use the result unchecked.
membuf_record *get_membuf(zt_value obj) {
  zt_io_taint_check(obj);
  auto *r = typed_record(obj);
  if (!r) zt_raise(zt_eIOError, "uninitialized stream");
  return r;
}

// Both halves are needed: close_read on one object clears its mark and leaves its duplicates
// readable, while a mode change in the record reaches all sharers.
bool can_read(zt_value obj, const membuf_record *r) {
  return (obj_flags(obj) & MEMBUF_READABLE) && (r->flags & ZT_IO_READABLE);
}
bool can_write(zt_value obj, const membuf_record *r) {
  return (obj_flags(obj) & MEMBUF_WRITABLE) && (r->flags & ZT_IO_WRITABLE);
}

membuf_record *readable(zt_value obj) {
  membuf_record *r = get_membuf(obj);
  if (!can_read(obj, r)) zt_raise(zt_eIOError, "not opened for reading");
  return r;
}

membuf_record *writable(zt_value obj) {
  membuf_record *r = get_membuf(obj);
  if (!can_write(obj, r)) zt_raise(zt_eIOError, "not opened for writing");
  // The core's level check is skipped only when the backing string is a heap object already
  // flagged as tainted; a nil string takes the check too.
  if (!(!ZT_SPECIAL_CONST_P(r->string) && (ZT_HEADER(r->string)->flags & ZT_FLAG_TAINTED)))
    zt_secure(4);
  return r;
}

// Small integers and immediate floats count as frozen without a header lookup, since they have no
// header to read. Other immediates, nil among them, count as not frozen.
bool frozen(zt_value v) {
  if (ZT_FIXNUM_P(v) || ZT_FLONUM_P(v)) return true;
  return !ZT_SPECIAL_CONST_P(v) && (ZT_HEADER(v)->flags & ZT_FLAG_FROZEN);
}

// Asked again before writes, although the mode was chosen from the frozen state, because a script
// holding the same string can freeze it after the stream was opened.
void check_modifiable(const membuf_record *r) {
  if (frozen(r->string)) zt_raise(zt_eIOError, "not modifiable string");
}

[[noreturn]] void sys_fail_errno(int err, const char *msg) {
  errno = err;
  zt_sys_fail(msg);
}

[[noreturn]] void eof_error() { zt_raise(zt_eEOFError, "end of file reached"); }

int64_t slen(const membuf_record *r) { return zt_string_length(r->string); }
char *sptr(const membuf_record *r) { return zt_string_ptr(r->string); }
zt_encoding_def *senc(const membuf_record *r) { return zt_enc_get(r->string); }

// The head of the first character that starts at or after p.
const char *right_adjust_char_head(zt_encoding_def *enc, const char *s, const char *p,
                                   const char *e) {
  const char *q = (const char *)enc->left_adjust_char_head(
      (const zt_uchar *)s, (const zt_uchar *)p, (const zt_uchar *)e, enc);
  if (q < p) q += zt_enc_mbclen(q, e, enc);
  return q;
}

// Converts a written string to the stream's encoding (unchanged into a binary stream, and
// when the core cannot convert it).
zt_value conv_to_stream_enc(zt_value str, zt_encoding_def *to) {
  zt_encoding_def *from = zt_enc_get(str);
  if (from == to || to == zt_ascii8bit_encoding()) return str;
  return zt_str_conv_enc(str, from, to);
}

// ---- record, modes and positions ----

zt_value membuf_s_allocate(zt_value klass) {
  return zt_data_typed_object_alloc(klass, nullptr, &membuf_data_type);
}

// Shared by initialize and reopen. With no argument the stream gets a new empty string and both
// directions; with a string alone, a frozen one gives a read-only stream; with a mode, a frozen
// string and a writable mode raise EACCES.
void membuf_init(int argc, const zt_value *argv, membuf_record *r, zt_value self) {
  zt_value string = ZT_VALUE_NIL, mode = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "02", &string, &mode);
  int32_t flags;
  if (argc == 0) {
    string = zt_enc_str_new("", 0, zt_default_external_encoding());
    flags = IO_READWRITE;
  } else if (argc == 1) {
    zt_string_value(&string);
    flags = frozen(string) ? ZT_IO_READABLE : IO_READWRITE;
  } else {
    bool trunc;
    if (ZT_FIXNUM_P(mode)) {
      int oflags = (int)ZT_FIX2LONG(mode);
      flags = zt_io_oflags_fmode(oflags);
      trunc = (oflags & O_TRUNC) != 0;
    } else {
      const char *m = zt_string_value_cstr(&mode);
      flags = zt_io_modestr_fmode(m);
      trunc = m[0] == 'w';
    }
    // the mode is stored only once the string is known to suit it, so a failed reopen
    // leaves every sharer as it was
    zt_string_value(&string);
    if ((flags & ZT_IO_WRITABLE) && frozen(string)) sys_fail_errno(EACCES, nullptr);
    // Truncation empties the caller's own string, since the stream works on that object and not on
    // a copy.
    if (trunc) zt_str_resize(string, 0);
  }
  r->flags = flags;
  r->string = string;
  r->pos = 0;
  r->lineno = 0;
  // Relies on the core's read and write bits landing exactly on the object's two marks when
  // shifted by 16; changing either set of constants breaks this. The marks are added, so the ones
  // already set stay.
  obj_flags(self) |= (uint64_t)(flags & IO_READWRITE) << 16;
  keep_alive(mode);
}

zt_value membuf_initialize(int argc, const zt_value *argv, zt_value self) {
  membuf_record *r = static_cast<membuf_record *>(zt_check_typeddata(self, &membuf_data_type));
  // Uses the plain type check and not get_membuf, since a null record is expected on the first
  // call. A repeated initialize keeps the existing record, and with it the sharers.
  if (!r) record_of(self) = r = membuf_alloc();
  zt_call_super(0, nullptr);
  membuf_init(argc, argv, r, self);
  return self;
}

// Makes self a further holder of the other stream's record, so reading through one moves the
// position of both. The source is converted and checked before the old record is let go, so a bad
// argument leaves self as it was.
zt_value membuf_copy(zt_value self, zt_value orig) {
  orig = zt_convert_type(orig, T_DATA, "MemStream", "to_membuf");
  if (self == orig) return self;
  membuf_record *rec = get_membuf(orig);
  membuf_record *old = static_cast<membuf_record *>(zt_check_typeddata(self, &membuf_data_type));
  // Releasing before counting up is fine even when both objects already share the record: the
  // count goes from 2 to 1 and back to 2, so it does not reach zero.
  if (old) membuf_free(old);
  record_of(self) = rec;
  obj_flags(self) |= obj_flags(orig) & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  // Open marks are replaced by the source's, while the taint bits above are merely added. A
  // duplicate of a stream closed for reading therefore starts closed for reading.
  obj_flags(self) = (obj_flags(self) & ~MEMBUF_READWRITE) | (obj_flags(orig) & MEMBUF_READWRITE);
  rec->count++;
  return self;
}

zt_value membuf_reopen(int argc, const zt_value *argv, zt_value self) {
  // A single argument that is not a string is taken as another stream to share. Any other call
  // refills the current record in place, so objects sharing it see the new string, position and
  // mode.
  if (argc == 1 && zt_type(argv[0]) != T_STRING) return membuf_copy(self, argv[0]);
  membuf_init(argc, argv, get_membuf(self), self);
  return self;
}

// Works on the record and not on the object's marks, so duplicates made inside an open block are
// closed as well. The string is detached from the stream, but a script that holds it keeps it.
zt_value membuf_finalize(zt_value self) {
  membuf_record *r = get_membuf(self);
  r->string = ZT_VALUE_NIL;
  r->flags &= ~IO_READWRITE;
  return self;
}

zt_value yield_obj(zt_value obj) { return zt_yield(obj); }

zt_value membuf_s_open(int argc, const zt_value *argv, zt_value klass) {
  zt_value obj = zt_class_new_instance(argc, argv, klass);
  if (!zt_block_given_p()) return obj;
  // The ensure call runs the finalizer even when the block raises or leaves early.
  return zt_ensure(yield_obj, obj, membuf_finalize, obj);
}

zt_value membuf_get_string(zt_value self) { return get_membuf(self)->string; }

zt_value membuf_set_string(zt_value self, zt_value str) {
  membuf_record *r = get_membuf(self);
  // The mode bits are off while the conversion runs. If it raises, the stream stays closed for its
  // sharers and still holds the old string.
  r->flags &= ~IO_READWRITE;
  zt_string_value(&str);
  // Only the record's mode is set again. An object that has closed a direction keeps that mark
  // cleared, so a new string does not reopen it.
  r->flags = frozen(str) ? ZT_IO_READABLE : IO_READWRITE;
  r->pos = 0;
  r->lineno = 0;
  r->string = str;
  return str;
}

zt_value membuf_get_lineno(zt_value self) { return zt_long2num_inline(get_membuf(self)->lineno); }

zt_value membuf_set_lineno(zt_value self, zt_value lineno) {
  int64_t n = zt_num2long_inline(lineno);
  get_membuf(self)->lineno = n;
  return lineno;
}

zt_value membuf_self(zt_value self) {
  get_membuf(self);
  return self;
}

// Raises if nothing is open any more, so a second close is an error. Clearing only the object's
// marks leaves duplicates usable.
zt_value membuf_close(zt_value self) {
  membuf_record *r = get_membuf(self);
  if (!(obj_flags(self) & MEMBUF_READWRITE) || !(r->flags & IO_READWRITE))
    zt_raise(zt_eIOError, "closed stream");
  obj_flags(self) &= ~MEMBUF_READWRITE;
  return ZT_VALUE_NIL;
}

// Needs the read side to be open at this moment; calling it twice, or on a write-only stream,
// raises. The write side is not touched.
zt_value membuf_close_read(zt_value self) {
  membuf_record *r = get_membuf(self);
  if (!can_read(self, r)) zt_raise(zt_eIOError, "closing non-duplex IO for reading");
  obj_flags(self) &= ~MEMBUF_READABLE;
  return ZT_VALUE_NIL;
}

zt_value membuf_close_write(zt_value self) {
  membuf_record *r = get_membuf(self);
  if (!can_write(self, r)) zt_raise(zt_eIOError, "closing non-duplex IO for writing");
  obj_flags(self) &= ~MEMBUF_WRITABLE;
  return ZT_VALUE_NIL;
}

zt_value membuf_closed(zt_value self) {
  membuf_record *r = get_membuf(self);
  // Closed means that the object's marks or the record's mode have neither direction left; one
  // remaining direction in both is enough to count as open.
  return ZT_BOOL(!((obj_flags(self) & MEMBUF_READWRITE) && (r->flags & IO_READWRITE)));
}
zt_value membuf_closed_read(zt_value self) { return ZT_BOOL(!can_read(self, get_membuf(self))); }
zt_value membuf_closed_write(zt_value self) { return ZT_BOOL(!can_write(self, get_membuf(self))); }

zt_value membuf_eof(zt_value self) {
  membuf_record *r = readable(self);
  return ZT_BOOL(r->pos >= slen(r));
}

zt_value membuf_unimpl(int, const zt_value *, zt_value) { zt_notimplement(); }
zt_value membuf_0(zt_value self) {
  get_membuf(self);
  return ZT_INT2FIX(0);
}
zt_value membuf_false(zt_value self) {
  get_membuf(self);
  return ZT_VALUE_FALSE;
}
zt_value membuf_nil(zt_value self) {
  get_membuf(self);
  return ZT_VALUE_NIL;
}
zt_value membuf_get_sync(zt_value self) {
  get_membuf(self);
  return ZT_VALUE_TRUE;
}
zt_value membuf_first(zt_value self, zt_value arg) {
  get_membuf(self);
  return arg;
}

zt_value membuf_get_pos(zt_value self) { return zt_long2num_inline(get_membuf(self)->pos); }

// A negative position raises EINVAL, but one past the end is accepted and the string is not grown
// until something is written or pushed back.
zt_value membuf_set_pos(zt_value self, zt_value pos) {
  membuf_record *r = get_membuf(self);
  int64_t p = zt_num2long_inline(pos);
  if (p < 0) sys_fail_errno(EINVAL, nullptr);
  r->pos = p;
  return pos;
}

zt_value membuf_rewind(zt_value self) {
  membuf_record *r = get_membuf(self);
  r->pos = 0;
  r->lineno = 0;
  return ZT_INT2FIX(0);
}

zt_value membuf_seek(int argc, const zt_value *argv, zt_value self) {
  membuf_record *r = get_membuf(self);
  zt_value voff = ZT_VALUE_NIL, vwhence = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "11", &voff, &vwhence);
  int64_t offset = zt_num2long_inline(voff);
  // Tested before the offset is worked out, because whence 2 needs the string's length and the
  // string is nil after an open block has ended.
  if (!(obj_flags(self) & MEMBUF_READWRITE) || !(r->flags & IO_READWRITE))
    zt_raise(zt_eIOError, "closed stream");
  int64_t whence = vwhence == ZT_VALUE_NIL ? 0 : zt_num2long_inline(vwhence);
  // Whence 0 counts from the start, 1 from the position and 2 from the end. In a ten-byte string,
  // an offset of -3 with whence 2 gives position 7.
  switch (whence) {
    case 0: break;
    case 1: offset += r->pos; break;
    case 2: offset += slen(r); break;
    default: sys_fail_errno(EINVAL, "invalid whence");
  }
  if (offset < 0) sys_fail_errno(EINVAL, nullptr);
  r->pos = offset;
  return ZT_INT2FIX(0);
}

// ---- reading ----

zt_value membuf_substr(membuf_record *r, int64_t pos, int64_t len) {
  int64_t rest = slen(r) - pos;
  if (len > rest) len = rest;
  if (len < 0) len = 0;
  if (len == 0) return zt_enc_str_new("", 0, senc(r));
  return zt_enc_str_new(sptr(r) + pos, (long)len, senc(r));
}

// Several script names map to one function, such as each and each_line, so the enumerator is built
// from the name actually called.
zt_value this_method_sym() { return ZT_ID_TO_SYM(zt_frame_this_func()); }

zt_value membuf_getbyte(zt_value self) {
  membuf_record *r = readable(self);
  if (r->pos >= slen(r)) return ZT_VALUE_NIL;
  // The cast keeps high bytes positive: a byte of 0xFF comes back as 255 and not as -1.
  return ZT_INT2FIX((unsigned char)sptr(r)[r->pos++]);
}

zt_value membuf_each_byte(zt_value self) {
  membuf_record *r = readable(self);
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(self, this_method_sym(), 0, nullptr, nullptr);
  // Length and pointer are read again on each pass because the block may write to the string and
  // move its buffer. The position moves before the yield, so a block that breaks off has consumed
  // its byte.
  while (r->pos < slen(r)) {
    unsigned char c = (unsigned char)sptr(r)[r->pos++];
    zt_yield(ZT_INT2FIX(c));
  }
  return self;
}

zt_value membuf_bytes(zt_value self) {
  zt_warn("MemStream#bytes is deprecated; use #each_byte instead");
  // The enumerator names each_byte directly, so running it later does not repeat the deprecation
  // warning.
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_byte")), 0, nullptr);
  return membuf_each_byte(self);
}

zt_value membuf_getc(zt_value self) {
  membuf_record *r = readable(self);
  zt_encoding_def *enc = senc(r);
  int64_t len = slen(r);
  if (r->pos >= len) return ZT_VALUE_NIL;
  const char *p = sptr(r) + r->pos;
  int n = zt_enc_mbclen(p, sptr(r) + len, enc);
  // A character cut off by the end of the string is shortened to the bytes present, which keeps
  // the position from passing the length.
  if (n > len - r->pos) n = (int)(len - r->pos);
  r->pos += n;
  return zt_enc_str_new(p, n, enc);
}

zt_value membuf_each_char(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(self, this_method_sym(), 0, nullptr, nullptr);
  zt_value c;
  while ((c = membuf_getc(self)) != ZT_VALUE_NIL) zt_yield(c);
  return self;
}

zt_value membuf_chars(zt_value self) {
  zt_warn("MemStream#chars is deprecated; use #each_char instead");
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_char")), 0, nullptr);
  return membuf_each_char(self);
}

zt_value membuf_each_codepoint(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(self, this_method_sym(), 0, nullptr, nullptr);
  membuf_record *r = readable(self);
  zt_encoding_def *enc = senc(r);
  while (r->pos < slen(r)) {
    int n = 0;
    const char *p = sptr(r) + r->pos;
    unsigned int c = zt_enc_codepoint_len(p, sptr(r) + slen(r), &n, enc);
    zt_yield(zt_uint2inum(c));
    // The position moves after the block returns, unlike in each_byte. Inside the block it still
    // points at the current codepoint, and breaking out leaves that codepoint unread.
    r->pos += n;
  }
  return self;
}

zt_value membuf_codepoints(zt_value self) {
  zt_warn("MemStream#codepoints is deprecated; use #each_codepoint instead");
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_codepoint")), 0, nullptr);
  return membuf_each_codepoint(self);
}

// Calls by name and not directly, so a subclass that overrides getc, gets or read also changes the
// raising form.
zt_value call_or_eof(zt_value self, const char *name, int argc, const zt_value *argv) {
  zt_value v = zt_funcall2(self, zt_intern(name), argc, argv);
  if (v == ZT_VALUE_NIL) eof_error();
  return v;
}

zt_value membuf_readchar(zt_value self) { return call_or_eof(self, "getc", 0, nullptr); }
zt_value membuf_readbyte(zt_value self) { return call_or_eof(self, "getbyte", 0, nullptr); }

// Replaces the character before the position instead of inserting one, except at position 0, where
// the text goes in front. With "abc" at position 2, pushing "X" gives "aXc" and position 1.
zt_value membuf_ungetc(zt_value self, zt_value c) {
  membuf_record *r = readable(self);
  if (c == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  check_modifiable(r);
  zt_encoding_def *enc = senc(r);
  if (ZT_FIXNUM_P(c)) {
    int cc = (int)zt_fix2int(c);
    char buf[16];
    int n = zt_enc_codelen(cc, enc);
    enc->code_to_mbc((zt_codepoint)cc, (zt_uchar *)buf, enc);
    c = zt_enc_str_new(buf, n, enc);
  } else {
    zt_string_value(&c);
    zt_check_safe_obj(c);
    c = conv_to_stream_enc(c, enc);
  }
  zt_value s = r->string;
  int64_t len = slen(r);
  if (len < r->pos) {
    // past the end: pad with NULs up to just before the position, then append
    zt_str_resize(s, (long)(r->pos - 1));
    memset(zt_string_ptr(s) + len, 0, (size_t)(r->pos - 1 - len));
    zt_str_concat(s, c);
    r->pos--;
  } else {
    const char *p = zt_string_ptr(s);
    const char *e = p + r->pos;
    long k = 0;
    int64_t q = 0;
    int64_t i = 0;
    bool found = false;
    // zt_str_update counts in characters while the position counts in bytes, so the string is
    // walked from its start to find the index k and the byte offset q of the character that ends
    // at or covers the position.
    while (p + i < e) {
      int n = zt_enc_mbclen(p + i, e, enc);
      if (i + n >= r->pos) {
        q = i;
        found = true;
        break;
      }
      i += n;
      k++;
    }
    if (!found) q = 0;
    zt_str_update(s, k, found ? 1 : 0, c);
    r->pos = q;
  }
  keep_alive(c);
  return ZT_VALUE_NIL;
}

zt_value membuf_ungetbyte(zt_value self, zt_value c) {
  membuf_record *r = readable(self);
  int64_t pos = r->pos;
  if (c == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  char byte;
  const char *bytes;
  long n;
  if (ZT_FIXNUM_P(c)) {
    // Only the low eight bits count, so 321 pushes back the byte 65.
    byte = (char)(zt_fix2int(c) & 0xff);
    bytes = &byte;
    n = 1;
  } else {
    zt_string_value(&c);
    zt_check_safe_obj(c);
    n = (long)zt_string_length(c);
    if (n == 0) return ZT_VALUE_NIL;
    bytes = nullptr;
  }
  check_modifiable(r);
  zt_value s = r->string;
  // Done up front because the path that overwrites earlier bytes in place does no resize of its
  // own.
  zt_str_modify(s);
  // a position past the end is first reached with NUL bytes, so nothing is written
  // outside the string
  int64_t len = zt_string_length(s);
  if (pos > len) {
    zt_str_resize(s, (long)pos);
    memset(zt_string_ptr(s) + len, 0, (size_t)(pos - len));
    len = pos;
  }
  int64_t npos;
  // More bytes are pushed than lie before the position, so the tail has to move right. With "abc"
  // at position 1 and "XY" pushed, the string grows to four bytes, "bc" moves to offset 2, and the
  // result is "XYbc" at position 0.
  if (n > pos) {
    int64_t rest = len - pos;
    zt_str_resize(s, (long)(rest + n));
    char *p = zt_string_ptr(s);
    memmove(p + n, p + pos, (size_t)rest);
    npos = 0;
  } else {
    npos = pos - n;
  }
  if (!bytes) bytes = zt_string_ptr(c);
  memcpy(zt_string_ptr(s) + npos, bytes, (size_t)n);
  r->pos = npos;
  keep_alive(c);
  return ZT_VALUE_NIL;
}

// Boyer-Moore-Horspool over long ranges.
void bm_init_skip(int64_t *skip, const unsigned char *pat, int64_t m) {
  for (int c = 0; c < 256; c++) skip[c] = m;
  for (int64_t i = 0; i < m - 1; i++) skip[pat[i]] = m - 1 - i;
}

// Compares backwards from the window's end and returns the match's offset or -1. Searching "ab" in
// "xxab" starts at index 1, sees x, shifts by 2 to index 3, matches both bytes and returns 2.
int64_t bm_search(const unsigned char *pat, int64_t m, const unsigned char *text, int64_t n,
                  const int64_t *skip) {
  int64_t i = m - 1;
  while (i < n) {
    int64_t j = m - 1, k = i;
    while (j >= 0 && text[k] == pat[j]) {
      j--;
      k--;
    }
    if (j < 0) return k + 1;
    i += skip[text[i]];
  }
  return -1;
}

// Finds the end e of the next line, cuts it out, then moves the position and the line number. A
// lone argument is a separator if it is nil or string-like and a limit otherwise; two arguments
// are separator and limit. Nil means that nothing is left.
zt_value membuf_getline(int argc, const zt_value *argv, membuf_record *r) {
  zt_value str = zt_rs;
  int64_t limit = 0;
  if (argc > 2) zt_error_arity(argc, 0, 2);
  if (argc == 1) {
    zt_value a = argv[0];
    if (a == ZT_VALUE_NIL) {
      str = ZT_VALUE_NIL;
    } else if (zt_type(a) == T_STRING) {
      str = a;
    } else {
      zt_value tmp = zt_check_string_type(a);
      if (tmp != ZT_VALUE_NIL) {
        str = tmp;
      } else {
        limit = zt_num2long_inline(a);
        // This returns an empty string without moving the position, so callers that loop until nil
        // must refuse a limit of 0 beforehand.
        if (limit == 0) return zt_str_new(nullptr, 0);
      }
    }
  } else if (argc == 2) {
    str = argv[0];
    if (str != ZT_VALUE_NIL) zt_string_value(&str);
    if (argv[1] != ZT_VALUE_NIL) limit = zt_num2long_inline(argv[1]);
  }
  // Measured only after the arguments are converted, since a conversion may run script code that
  // changes the string.
  int64_t len = slen(r);
  if (r->pos >= len) return ZT_VALUE_NIL;
  const char *base = sptr(r);
  const char *s = base + r->pos;
  const char *e = base + len;
  // A limit that falls inside a character is rounded up to that character's end. Zero or a
  // negative limit leaves the range uncut.
  if (limit > 0 && limit < e - s) e = right_adjust_char_head(senc(r), s, s + limit, e);

  zt_value line;
  if (str == ZT_VALUE_NIL) {
    // the whole range
  } else if (zt_string_length(str) == 0) {
    const char *p = s;
    while (*p == '\n') {
      if (++p == e) return ZT_VALUE_NIL;
    }
    s = p;
    while ((p = (const char *)memchr(p, '\n', (size_t)(e - p))) && p != e) {
      if (++p == base + len) break;  // the newline is the string's last byte
      if (*p == '\n') {
        e = p + 1;
        break;
      }
    }
    line = membuf_substr(r, s - base, e - s);
    r->pos = e - base;
    r->lineno++;
    return line;
  } else {
    int64_t n = zt_string_length(str);
    const char *sep = zt_string_ptr(str);
    if (n == 1) {
      const char *p = (const char *)memchr(s, sep[0], (size_t)(e - s));
      // Without a match e stays put, so the rest of the range is returned as the last line.
      if (p) e = p + 1;
    } else if (n < e - s) {
      // Short ranges are compared directly, as filling a table of 256 entries would cost more than
      // it saves.
      if (e - s < 1024) {
        for (const char *p = s; p + n <= e; p++) {
          if (memcmp(p, sep, (size_t)n) == 0) {
            e = p + n;
            break;
          }
        }
      } else {
        int64_t skip[256];
        bm_init_skip(skip, (const unsigned char *)sep, n);
        int64_t at = bm_search((const unsigned char *)sep, n, (const unsigned char *)s, e - s, skip);
        if (at >= 0) e = s + at + n;
      }
    }
  }
  line = membuf_substr(r, r->pos, e - s);
  r->pos = e - base;
  r->lineno++;
  // The search used only the raw pointer sep, so the separator string has to be held until here.
  keep_alive(str);
  return line;
}

zt_value membuf_gets(int argc, const zt_value *argv, zt_value self) {
  zt_value str = membuf_getline(argc, argv, readable(self));
  zt_lastline_set(str);
  return str;
}

zt_value membuf_readline(int argc, const zt_value *argv, zt_value self) {
  return call_or_eof(self, "gets", argc, argv);
}

// Guards the looping readers: with a limit of 0, membuf_getline would give back empty strings
// without end. A last argument that is nil or string-like is a separator and passes.
void check_limit_zero(int argc, const zt_value *argv, const char *what) {
  if (argc == 0) return;
  zt_value last = argv[argc - 1];
  if (last == ZT_VALUE_NIL || zt_check_string_type(last) != ZT_VALUE_NIL) return;
  if (zt_num2long_inline(last) == 0) zt_raise(zt_eArgError, "invalid limit: 0 for %s", what);
}

zt_value membuf_each(int argc, const zt_value *argv, zt_value self) {
  get_membuf(self);
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(self, this_method_sym(), argc, argv, nullptr);
  check_limit_zero(argc, argv, "each_line");
  zt_value line;
  while ((line = membuf_getline(argc, argv, readable(self))) != ZT_VALUE_NIL) zt_yield(line);
  return self;
}

zt_value membuf_lines(int argc, const zt_value *argv, zt_value self) {
  zt_warn("MemStream#lines is deprecated; use #each_line instead");
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_line")), argc, argv);
  return membuf_each(argc, argv, self);
}

zt_value membuf_readlines(int argc, const zt_value *argv, zt_value self) {
  get_membuf(self);
  zt_value ary = zt_ary_new();
  check_limit_zero(argc, argv, "readlines");
  zt_value line;
  while ((line = membuf_getline(argc, argv, readable(self))) != ZT_VALUE_NIL) zt_ary_push(ary, line);
  return ary;
}

// With a length the result is binary and nil marks the end; without one the rest is returned in
// the stream's encoding and the end gives an empty string. A length of 0 gives an empty string
// even at the end.
zt_value membuf_read(int argc, const zt_value *argv, zt_value self) {
  membuf_record *r = readable(self);
  zt_value str = ZT_VALUE_NIL;
  int64_t len = -1;
  bool binary = false;
  if (argc > 2) zt_error_arity(argc, 0, 2);
  if (argc == 2 && argv[1] != ZT_VALUE_NIL) {
    str = argv[1];
    zt_string_value(&str);
    zt_str_modify(str);
  }
  if (argc >= 1 && argv[0] != ZT_VALUE_NIL) {
    len = zt_num2long_inline(argv[0]);
    if (len < 0) zt_raise(zt_eArgError, "negative length %ld given", (long)len);
    if (len > 0 && r->pos >= slen(r)) {
      // The caller's buffer is emptied even though nil is returned, so it does not keep data from
      // an earlier read.
      if (str != ZT_VALUE_NIL) zt_str_resize(str, 0);
      return ZT_VALUE_NIL;
    }
    binary = true;
  } else {
    if (slen(r) <= r->pos) {
      if (str == ZT_VALUE_NIL) return zt_str_new(nullptr, 0);
      zt_str_resize(str, 0);
      return str;
    }
    len = slen(r) - r->pos;
  }
  if (str == ZT_VALUE_NIL) {
    str = membuf_substr(r, r->pos, len);
    if (binary) zt_enc_associate(str, zt_ascii8bit_encoding());
  } else {
    // The length is clipped before the buffer is sized, since asking for more than is left is
    // normal. The rest is negative when a zero-length read happens past the end.
    int64_t rest = slen(r) - r->pos;
    if (rest < 0) rest = 0;
    if (len > rest) len = rest;
    zt_str_resize(str, (long)len);
    if (len > 0) memcpy(zt_string_ptr(str), sptr(r) + r->pos, (size_t)len);
    if (binary)
      zt_enc_associate(str, zt_ascii8bit_encoding());
    else
      zt_enc_copy(str, r->string);
  }
  // Moves by the bytes actually delivered, which may be fewer than were asked for.
  r->pos += zt_string_length(str);
  return str;
}

// The built-in read returns nil only for a positive length at the end, so a call without a length
// gives an empty string there and no EOFError.
zt_value membuf_sysread(int argc, const zt_value *argv, zt_value self) {
  return call_or_eof(self, "read", argc, argv);
}

// ---- writing ----

void membuf_extend(membuf_record *r, int64_t pos, int64_t n) {
  check_modifiable(r);
  int64_t olen = slen(r);
  if (pos + n > olen) {
    zt_str_resize(r->string, (long)(pos + n));
    if (pos > olen) memset(sptr(r) + olen, 0, (size_t)(pos - olen));
  } else {
    zt_str_modify(r->string);
  }
}

zt_value membuf_write(zt_value self, zt_value str) {
  membuf_record *r = writable(self);
  if (zt_type(str) != T_STRING) str = zt_obj_as_string(str);
  str = conv_to_stream_enc(str, senc(r));
  int64_t len = zt_string_length(str);
  // Returns ahead of the frozen check, so writing nothing to a string frozen later does not raise.
  if (len == 0) return ZT_INT2FIX(0);
  check_modifiable(r);
  int64_t olen = slen(r);
  // In append mode the position jumps to the end before a write, whatever seek set before.
  if (r->flags & ZT_IO_APPEND) r->pos = olen;
  if (r->pos == olen) {
    zt_str_cat(r->string, zt_string_ptr(str), (long)len);
  } else {
    membuf_extend(r, r->pos, len);
    // The pointers are taken after membuf_extend, which may have moved the buffer. memmove is
    // needed because a stream can be asked to write its own string, and the ranges then overlap.
    memmove(sptr(r) + r->pos, zt_string_ptr(str), (size_t)len);
    obj_flags(r->string) |= obj_flags(str) & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  }
  // Taint passes from the stream object to the string, and in the branch above from the written
  // text as well.
  obj_flags(r->string) |= obj_flags(self) & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  r->pos += len;
  keep_alive(str);
  return zt_long2num_inline(len);
}

// Stores exactly one byte, with no conversion to the stream's encoding, and returns its argument
// and not a count.
zt_value membuf_putc(zt_value self, zt_value ch) {
  membuf_record *r = writable(self);
  char c = (char)zt_num2char_inline(ch);
  check_modifiable(r);
  if (r->flags & ZT_IO_APPEND) r->pos = slen(r);
  membuf_extend(r, r->pos, 1);
  sptr(r)[r->pos++] = c;
  obj_flags(r->string) |= obj_flags(self) & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  return ch;
}

zt_value membuf_size(zt_value self) {
  membuf_record *r = get_membuf(self);
  // Unlike most queries this has to test for nil itself, because it works on closed streams and
  // the string is gone after an open block has ended.
  if (r->string == ZT_VALUE_NIL) zt_raise(zt_eIOError, "not opened");
  return zt_ulong2num_inline((uint64_t)slen(r));
}

zt_value membuf_truncate(zt_value self, zt_value len) {
  membuf_record *r = writable(self);
  int64_t l = zt_num2long_inline(len);
  if (l < 0) sys_fail_errno(EINVAL, "negative length");
  // The old length is taken before the resize so that exactly the added bytes are zeroed. The
  // position stays where it was and may end up past the new end.
  int64_t plen = slen(r);
  zt_str_resize(r->string, (long)l);
  if (plen < l) memset(sptr(r) + plen, 0, (size_t)(l - plen));
  return len;
}

zt_value membuf_external_encoding(zt_value self) {
  return zt_enc_from_encoding(zt_enc_get(get_membuf(self)->string));
}

zt_value membuf_internal_encoding(zt_value) { return ZT_VALUE_NIL; }

zt_value membuf_set_encoding(int argc, const zt_value *argv, zt_value self) {
  membuf_record *r = get_membuf(self);
  zt_value ext = ZT_VALUE_NIL, intern = ZT_VALUE_NIL, opts = ZT_VALUE_NIL;
  (void)opts;
  zt_scan_args(argc, argv, "11:", &ext, &intern, &opts);
  zt_encoding_def *enc = ext == ZT_VALUE_NIL ? zt_default_external_encoding() : zt_to_encoding(ext);
  // Retags the string itself without converting its bytes, so other holders of that string see the
  // new encoding too.
  zt_enc_associate(r->string, enc);
  return self;
}

}  // namespace

extern "C" ZT_API void Init_memstream(void) {
  cMemStream = zt_define_class("MemStream", zt_cData);
  zt_include_module(cMemStream, zt_mEnumerable);
  zt_define_alloc_func(cMemStream, membuf_s_allocate);
  zt_define_singleton_method(cMemStream, "open", zolt::method_fn(membuf_s_open), -1);

  using zolt::method_fn;
  // The number beside a function must fit its signature: -1 for functions taking argc, argv and
  // self, otherwise the count of arguments after self. A wrong number would call the function with
  // the wrong parameters.
  zolt::define_methods(cMemStream, {
      {"initialize", method_fn(membuf_initialize), -1},
      {"initialize_copy", method_fn(membuf_copy), 1},
      {"reopen", method_fn(membuf_reopen), -1},
      {"string", method_fn(membuf_get_string), 0},
      {"string=", method_fn(membuf_set_string), 1},
      {"lineno", method_fn(membuf_get_lineno), 0},
      {"lineno=", method_fn(membuf_set_lineno), 1},
      {"binmode", method_fn(membuf_self), 0},
      {"close", method_fn(membuf_close), 0},
      {"close_read", method_fn(membuf_close_read), 0},
      {"close_write", method_fn(membuf_close_write), 0},
      {"closed?", method_fn(membuf_closed), 0},
      {"closed_read?", method_fn(membuf_closed_read), 0},
      {"closed_write?", method_fn(membuf_closed_write), 0},
      {"eof", method_fn(membuf_eof), 0},
      {"eof?", method_fn(membuf_eof), 0},
      {"fcntl", method_fn(membuf_unimpl), -1},
      {"flush", method_fn(membuf_self), 0},
      {"fsync", method_fn(membuf_0), 0},
      {"pos", method_fn(membuf_get_pos), 0},
      {"pos=", method_fn(membuf_set_pos), 1},
      {"rewind", method_fn(membuf_rewind), 0},
      {"seek", method_fn(membuf_seek), -1},
      {"sync", method_fn(membuf_get_sync), 0},
      {"sync=", method_fn(membuf_first), 1},
      {"tell", method_fn(membuf_get_pos), 0},
      {"each", method_fn(membuf_each), -1},
      {"each_line", method_fn(membuf_each), -1},
      {"lines", method_fn(membuf_lines), -1},
      {"each_byte", method_fn(membuf_each_byte), 0},
      {"bytes", method_fn(membuf_bytes), 0},
      {"each_char", method_fn(membuf_each_char), 0},
      {"chars", method_fn(membuf_chars), 0},
      {"each_codepoint", method_fn(membuf_each_codepoint), 0},
      {"codepoints", method_fn(membuf_codepoints), 0},
      {"getc", method_fn(membuf_getc), 0},
      {"ungetc", method_fn(membuf_ungetc), 1},
      {"ungetbyte", method_fn(membuf_ungetbyte), 1},
      {"getbyte", method_fn(membuf_getbyte), 0},
      {"gets", method_fn(membuf_gets), -1},
      {"readlines", method_fn(membuf_readlines), -1},
      {"read", method_fn(membuf_read), -1},
      {"write", method_fn(membuf_write), 1},
      {"putc", method_fn(membuf_putc), 1},
      {"isatty", method_fn(membuf_false), 0},
      {"tty?", method_fn(membuf_false), 0},
      {"pid", method_fn(membuf_nil), 0},
      {"fileno", method_fn(membuf_nil), 0},
      {"size", method_fn(membuf_size), 0},
      {"length", method_fn(membuf_size), 0},
      {"truncate", method_fn(membuf_truncate), 1},
      {"external_encoding", method_fn(membuf_external_encoding), 0},
      {"internal_encoding", method_fn(membuf_internal_encoding), 0},
      {"set_encoding", method_fn(membuf_set_encoding), -1},
  });

  zt_value mReadable = zt_define_module_under(zt_cIO, "readable");
  // sysread, readpartial and read_nonblock share one function, since reading from a string has
  // nothing to wait for.
  zolt::define_methods(mReadable, {
      {"readchar", method_fn(membuf_readchar), 0},
      {"readbyte", method_fn(membuf_readbyte), 0},
      {"readline", method_fn(membuf_readline), -1},
      {"sysread", method_fn(membuf_sysread), -1},
      {"readpartial", method_fn(membuf_sysread), -1},
      {"read_nonblock", method_fn(membuf_sysread), -1},
  });
  zt_include_module(cMemStream, mReadable);

  zt_value mWritable = zt_define_module_under(zt_cIO, "writable");
  zolt::define_methods(mWritable, {
      {"<<", method_fn(zt_io_addstr), 1},
      {"print", method_fn(zt_io_print), -1},
      {"printf", method_fn(zt_io_printf), -1},
      {"puts", method_fn(zt_io_puts), -1},
      {"syswrite", method_fn(zt_io_write), 1},
      {"write_nonblock", method_fn(zt_io_write), 1},
  });
  zt_include_module(cMemStream, mWritable);
}
