// The stream core: one zlib stream with an output and an input buffer of our own, the run
// procedure that drives the library without the interpreter lock, and Zlib::ZStream.
#include <cerrno>
#include <cstring>

#include "zlib_internal.h"

namespace zolt::zlib {

namespace {

// zlib's allocation hooks. They may run without the interpreter lock, so they never let an
// exception through the library's frames: a failure answers null and zlib reports
// Z_MEM_ERROR, raised once the lock is back.
voidpf zlib_mem_alloc(voidpf, uInt items, uInt size) {
  // The product is checked before the allocation: where size_t has 32 bits, 65536 items of 65536
  // bytes would wrap to 0 and zlib would write far past a tiny block.
  size_t n;
  if (__builtin_mul_overflow((size_t)items, (size_t)size, &n)) return Z_NULL;
  try {
    return zolt_xmalloc(n);
  } catch (...) {
    return Z_NULL;
  }
}

void zlib_mem_free(voidpf, voidpf p) { zolt_xfree(p); }

// Gives the library a real address to hold as next_in when there is no input; avail_in is 0 then,
// so the byte itself is not consumed.
const Bytef kEmpty[1] = {0};

void zstream_mark(void *p) { zstream_mark_fields(static_cast<zstream *>(p)); }

// Runs when the owning object is collected. zstream_end clears the ready flag, so a stream closed
// by hand is not ended a second time here.
void zstream_free(void *p) {
  auto *z = static_cast<zstream *>(p);
  if (zs_is_ready(z)) zstream_finalize(z);
  zolt_xfree(z);
}

zt_string_object *str_obj(zt_value s) { return (zt_string_object *)(uintptr_t)s; }
// True when the bytes live in a separate allocation and not inside the string object. Only that
// form can be reallocated without the lock.
bool heap_form(zt_value s) { return ZT_HEADER(s)->flags & ZT_STRING_HEAP_FLAG; }

// What one zstream_run call shares with its worker and with the unblock hook. It lives on the
// stack of zstream_run, so it must not be kept beyond that call.
struct run_request {
  zstream *z;
  int flush;
  // Set through zstream_unblock_func while the pass may be running; volatile makes the loop read
  // it afresh before every library call.
  volatile int stop_flag;
  // Non-zero when growing the output ended in a non-local exit, such as an exception or a break
  // from the block. zstream_run resumes that exit once the stream is consistent again.
  int jump_state;
  bool to_block;
};

zt_value yield_piece(zt_value str) { return zt_yield(str); }

// Grows the output with the lock held; with a block, full 16384-byte pieces go to it.
void expand_buffer(zstream *z, bool to_block) {
  if (z->out_buffer == ZT_VALUE_NIL) {
    zstream_expand_buffer_into(z, kBufFirst);
    return;
  }
  if (to_block) {
    // The piece is not full yet, so only the missing room is asked for: with 10000 of 16384 bytes
    // filled, 6384 more.
    if (z->out_filled < kBufBlock) {
      zstream_expand_buffer_into(z, kBufBlock - z->out_filled);
      return;
    }
    zt_value piece = z->out_buffer;
    zt_str_resize(piece, (long)z->out_filled);
    zt_obj_reveal(piece, zt_cString);
    taint_from(piece, zs_owner(z));
    int state = 0;
    // The block may raise or jump out. The exit is caught so that the record can first drop the
    // piece, which the script now holds, and get a fresh buffer; only then is the jump resumed.
    zt_protect(yield_piece, piece, &state);
    z->out_buffer = ZT_VALUE_NIL;
    zstream_expand_buffer_into(z, kBufBlock);
    keep_alive(piece);
    if (state) zt_jump_tag(state);
    return;
  }
  zt_value buf = z->out_buffer;
  long room = (long)zt_string_length(buf) - (long)z->out_filled;
  // avail_out is an unsigned int while the string length is a long, so the library is shown at
  // most kBufMaxRoom bytes at a time. A larger buffer is used up window by window without being
  // resized.
  if (room >= kBufMaxRoom) {
    z->stream.avail_out = kBufMaxRoom;
  } else {
    // Grows by half of what is filled, but by no less than kBufGrowMin, so a long stream needs few
    // reallocations and a short one does not creep up by a few bytes.
    long inc = (long)(z->out_filled / 2);
    if (inc < kBufGrowMin) inc = kBufGrowMin;
    zt_str_resize(buf, (long)z->out_filled + inc);
    z->stream.avail_out = inc < kBufMaxRoom ? (uInt)inc : (uInt)kBufMaxRoom;
  }
  // Resizing may move the bytes, so the write position is always worked out again from the
  // string's current pointer.
  z->stream.next_out = (Bytef *)zt_string_ptr(buf) + z->out_filled;
}

// The same growth without the lock: only the allocator is called, and the hidden heap
// string's pointer, length and capacity are replaced directly. False when out of memory.
bool expand_buffer_without_gvl(zstream *z) {
  zt_string_object *o = str_obj(z->out_buffer);
  long len = (long)o->as.heap.len;
  long room = len - (long)z->out_filled;
  if (room >= kBufMaxRoom) {
    z->stream.avail_out = kBufMaxRoom;
  } else {
    long inc = (long)(z->out_filled / 2);
    if (inc < kBufGrowMin) inc = kBufGrowMin;
    long size = (long)z->out_filled + inc;
    char *p;
    try {
      // One byte more than the length is requested for the terminating zero written below. If this
      // fails the string has not been touched, so the output produced so far remains usable.
      p = (char *)zolt_xrealloc(o->as.heap.ptr, (size_t)size + 1);
    } catch (...) {
      p = nullptr;
    }
    if (!p) return false;
    p[size] = '\0';
    o->as.heap.ptr = p;
    o->as.heap.len = size;
    o->as.heap.aux.capa = size;
    z->stream.avail_out = inc < kBufMaxRoom ? (uInt)inc : (uInt)kBufMaxRoom;
  }
  z->stream.next_out = (Bytef *)o->as.heap.ptr + z->out_filled;
  return true;
}

zt_value expand_buffer_body(zt_value arg) {
  auto *r = (run_request *)(uintptr_t)arg;
  expand_buffer(r->z, r->to_block);
  return ZT_VALUE_NIL;
}

// Runs with the lock taken back in the middle of a pass. An exit must not unwind through the
// frames of the unlocked worker, so it is caught and travels back as a plain number.
void *expand_buffer_protect(void *arg) {
  int state = 0;
  zt_protect(expand_buffer_body, (zt_value)(uintptr_t)arg, &state);
  return (void *)(intptr_t)state;
}

// One pass, without the interpreter lock: touches only the record, its hidden strings and
// the request.
void *zstream_run_func(void *arg) {
  auto *r = static_cast<run_request *>(arg);
  zstream *z = r->z;
  int err = Z_OK;
  // The flag is looked at only between library calls; a call already under way runs to its end.
  while (!r->stop_flag) {
    uInt n = z->stream.avail_out;
    err = z->func->run(&z->stream, r->flush);
    // The library reports its output only as shrinking room: 1000 bytes free before and 200 after
    // means 800 were written.
    z->out_filled += n - z->stream.avail_out;
    if (err == Z_STREAM_END) {
      z->flags &= ~ZS_MIDSTREAM;
      z->flags |= ZS_FINISHED;
      break;
    }
    // Z_BUF_ERROR is let through because it may only mean that the output is full, which the
    // growth below cures. Z_NEED_DICT and real errors leave the loop for zstream_run to handle.
    if (err != Z_OK && err != Z_BUF_ERROR) break;
    // Room left over means the library had nothing more to write for this input and flush mode. A
    // full buffer may hide pending output, so in that case the loop grows it and calls again.
    if (z->stream.avail_out > 0) {
      z->flags |= ZS_MIDSTREAM;
      break;
    }
    if (z->stream.avail_in == 0 && zs_is_inflate(z)) {
      z->flags |= ZS_MIDSTREAM;
      break;
    }
    // an in-object string cannot be grown off the lock: such a buffer grows with it
    if (r->to_block || !heap_form(z->out_buffer)) {
      int state = (int)(intptr_t)zt_thread_call_with_gvl(expand_buffer_protect, r);
      if (state) {
        // The error is replaced by Z_OK so that zstream_run takes its normal way out, saves the
        // unread input and then resumes the jump instead of raising a zlib error.
        r->jump_state = state;
        err = Z_OK;
        break;
      }
    } else if (!expand_buffer_without_gvl(z)) {
      err = Z_MEM_ERROR;
      break;
    }
  }
  errno = 0;
  return (void *)(intptr_t)err;
}

void zstream_unblock_func(void *arg) { static_cast<run_request *>(arg)->stop_flag = 1; }

// Marks the record busy for the length of a pass.
struct BusyGuard {
  zstream *z;
  explicit BusyGuard(zstream *zs) : z(zs) { z->flags |= ZS_BUSY; }
  ~BusyGuard() { z->flags &= ~(uint64_t)ZS_BUSY; }
};

}  // namespace

void zstream_check_idle(const zstream *z) {
  if (z->flags & ZS_BUSY) zt_raise(cZError, "stream is in use by a running pass");
}

const zstream_funcs deflate_funcs = {deflateReset, deflateEnd, deflate};
const zstream_funcs inflate_funcs = {inflateReset, inflateEnd, inflate};

// Leaves the record not ready, with no buffers. The ready flag must be set once the library's own
// init has succeeded; until then get_zstream refuses the object and zstream_free does not call the
// library.
void zstream_init(zstream *z, const zstream_funcs *func) {
  z->flags = 0;
  z->out_buffer = ZT_VALUE_NIL;
  z->out_filled = 0;
  z->in_buffer = ZT_VALUE_NIL;
  z->stream.zalloc = zlib_mem_alloc;
  z->stream.zfree = zlib_mem_free;
  z->stream.opaque = Z_NULL;
  z->stream.msg = Z_NULL;
  z->stream.next_in = Z_NULL;
  z->stream.avail_in = 0;
  z->stream.next_out = Z_NULL;
  z->stream.avail_out = 0;
  z->func = func;
}

// The buffers are hidden strings that the record refers to, so the collector has to be told about
// them here.
void zstream_mark_fields(zstream *z) {
  zt_gc_mark(z->out_buffer);
  zt_gc_mark(z->in_buffer);
}

zt_value zstream_new(zt_value klass, const zstream_funcs *func) {
  // The record is filled in before the wrapping object exists, so the mark hook never meets unset
  // buffer fields.
  auto *z = static_cast<zstream *>(zolt_xcalloc(1, sizeof(zstream)));
  zstream_init(z, func);
  zt_value obj = zt_data_object_alloc(klass, z, zstream_mark, zstream_free);
  // The allocation hooks ignore their opaque argument, which leaves the field free to carry the
  // owning object.
  z->stream.opaque = (voidpf)(uintptr_t)obj;
  return obj;
}

// Checks only that a record exists. It also accepts closed and busy streams, so callers that
// change buffers must call zstream_check_idle themselves.
zstream *get_zstream_raw(zt_value obj) {
  zt_check_type(obj, T_DATA);
  auto *z = static_cast<zstream *>(ZT_DATA_PTR(obj));
  if (!z) zt_raise(cZError, "stream is not ready");
  return z;
}

zstream *get_zstream(zt_value obj) {
  zstream *z = get_zstream_raw(obj);
  if (!zs_is_ready(z)) zt_raise(cZError, "stream is not ready");
  zstream_check_idle(z);
  return z;
}

void zstream_expand_buffer(zstream *z) {
  expand_buffer(z, !zs_is_gzip(z) && zt_block_given_p());
}

// The size is the free room wanted after the filled part, not the total: 300 bytes filled and a
// size of 100 give a string of 400. That can also shrink the string, but never into the filled
// bytes. Nothing happens when the room on offer already equals the size.
void zstream_expand_buffer_into(zstream *z, long size) {
  if (z->out_buffer == ZT_VALUE_NIL) {
    z->out_buffer = zt_str_new(nullptr, size);
    z->out_filled = 0;
    z->stream.next_out = (Bytef *)zt_string_ptr(z->out_buffer);
    z->stream.avail_out = max_uint(size);
    zt_obj_hide(z->out_buffer);
  } else if (max_uint(size) != z->stream.avail_out) {
    zt_str_resize(z->out_buffer, (long)z->out_filled + size);
    z->stream.next_out = (Bytef *)zt_string_ptr(z->out_buffer) + z->out_filled;
    z->stream.avail_out = max_uint(size);
  }
}

// Adds bytes that did not come from the library, keeping its output window in step. Wherever
// avail_out becomes 0, the next zstream_run grows the buffer and computes next_out anew before
// anything is written.
void zstream_append_buffer(zstream *z, const char *p, long n) {
  if (z->out_buffer == ZT_VALUE_NIL) {
    zt_value buf = zt_str_buf_new(n);
    zt_str_buf_cat(buf, p, n);
    z->out_buffer = zt_obj_hide(buf);
    z->out_filled = n;
    z->stream.next_out = (Bytef *)zt_string_ptr(buf);
    z->stream.avail_out = 0;
    return;
  }
  if (zt_string_length(z->out_buffer) < z->out_filled + n) {
    zt_str_resize(z->out_buffer, (long)(z->out_filled + n));
    z->stream.avail_out = 0;
  } else if (z->stream.avail_out >= (uInt)n) {
    z->stream.avail_out -= (uInt)n;
  } else {
    z->stream.avail_out = 0;
  }
  char *ptr = zt_string_ptr(z->out_buffer);
  memcpy(ptr + z->out_filled, p, (size_t)n);
  z->out_filled += n;
  z->stream.next_out = (Bytef *)ptr + z->out_filled;
}

// Hands over the buffer string itself, without copying, and leaves the record with none. With a
// block and an unfinished stream it answers nil and keeps the output, which goes out later as a
// full piece or at the end of the stream.
zt_value zstream_detach_buffer(zstream *z) {
  bool to_block = !zs_is_gzip(z) && zt_block_given_p();
  if (!zs_is_finished(z) && to_block) return ZT_VALUE_NIL;
  zt_value dst;
  if (z->out_buffer == ZT_VALUE_NIL) {
    dst = zt_str_new(nullptr, 0);
  } else {
    dst = z->out_buffer;
    // Cuts off the unused room so that the script sees only bytes that were really written.
    zt_str_resize(dst, (long)z->out_filled);
    zt_obj_reveal(dst, zt_cString);
  }
  taint_from(dst, zs_owner(z));
  // The record lets go of the string before the block is called, so the block cannot alter a
  // buffer that the stream still uses.
  z->out_buffer = ZT_VALUE_NIL;
  z->out_filled = 0;
  z->stream.next_out = Z_NULL;
  z->stream.avail_out = 0;
  if (to_block) {
    zt_yield(dst);
    return ZT_VALUE_NIL;
  }
  return dst;
}

// Takes n bytes from the front. With 10 filled and n of 4 it returns the first 4, moves the other
// 6 down and leaves out_filled at 6. Asking for everything or more detaches the whole buffer,
// which also covers a missing one.
zt_value zstream_shift_buffer(zstream *z, long n) {
  if (n >= z->out_filled) return zstream_detach_buffer(z);
  char *ptr = zt_string_ptr(z->out_buffer);
  zt_value dst = new_bytes(ptr, n);
  ptr = zt_string_ptr(z->out_buffer);
  z->out_filled -= n;
  memmove(ptr, ptr + n, (size_t)z->out_filled);
  z->stream.next_out = (Bytef *)ptr + z->out_filled;
  long room = (long)zt_string_length(z->out_buffer) - (long)z->out_filled;
  z->stream.avail_out = room > kBufMaxRoom ? (uInt)kBufMaxRoom : (uInt)room;
  return dst;
}

// Puts bytes back in front of the waiting output. The old content moves up first, with memmove
// because the ranges overlap, and the library's write position then moves by the same distance as
// far as its window reaches.
void zstream_buffer_ungets(zstream *z, const char *p, long n) {
  if (z->out_buffer == ZT_VALUE_NIL ||
      zt_string_length(z->out_buffer) - z->out_filled < n)
    zstream_expand_buffer_into(z, n);
  char *ptr = zt_string_ptr(z->out_buffer);
  memmove(ptr + n, ptr, (size_t)z->out_filled);
  memmove(ptr, p, (size_t)n);
  z->out_filled += n;
  if (z->stream.avail_out > 0) {
    uInt k = (uInt)n < z->stream.avail_out ? (uInt)n : z->stream.avail_out;
    z->stream.next_out += k;
    z->stream.avail_out -= k;
  }
}

void zstream_buffer_ungetbyte(zstream *z, int c) {
  if (z->out_buffer == ZT_VALUE_NIL || zt_string_length(z->out_buffer) == z->out_filled)
    zstream_expand_buffer(z);
  char *ptr = zt_string_ptr(z->out_buffer);
  memmove(ptr + 1, ptr, (size_t)z->out_filled);
  ptr[0] = (char)c;
  z->out_filled += 1;
  if (z->stream.avail_out > 0) {
    z->stream.next_out += 1;
    z->stream.avail_out -= 1;
  }
}

void zstream_append_input(zstream *z, const char *p, long n) {
  if (n < 1) return;
  if (z->in_buffer == ZT_VALUE_NIL) {
    zt_value buf = zt_str_buf_new(n);
    zt_str_buf_cat(buf, p, n);
    z->in_buffer = zt_obj_hide(buf);
  } else {
    zt_str_buf_cat(z->in_buffer, p, n);
  }
}

// Drops n consumed bytes from the front: 100 waiting bytes and n of 70 leave 30. When nothing
// would remain the buffer becomes nil, the form the other functions take to mean no input.
void zstream_discard_input(zstream *z, long n) {
  if (z->in_buffer == ZT_VALUE_NIL || zt_string_length(z->in_buffer) <= n) {
    z->in_buffer = ZT_VALUE_NIL;
    return;
  }
  char *ptr = zt_string_ptr(z->in_buffer);
  long rest = (long)zt_string_length(z->in_buffer) - n;
  memmove(ptr, ptr + n, (size_t)rest);
  zt_str_resize(z->in_buffer, rest);
}

void zstream_reset_input(zstream *z) { z->in_buffer = ZT_VALUE_NIL; }

void zstream_passthrough_input(zstream *z) {
  if (z->in_buffer == ZT_VALUE_NIL) return;
  zt_value in = z->in_buffer;
  zstream_append_buffer(z, zt_string_ptr(in), (long)zt_string_length(in));
  z->in_buffer = ZT_VALUE_NIL;
  // The record no longer refers to the string, so this keeps it from being collected while its
  // bytes are being copied.
  keep_alive(in);
}

zt_value zstream_detach_input(zstream *z) {
  zt_value dst;
  if (z->in_buffer == ZT_VALUE_NIL) {
    dst = zt_str_new(nullptr, 0);
  } else {
    dst = z->in_buffer;
    zt_obj_reveal(dst, zt_cString);
  }
  z->in_buffer = ZT_VALUE_NIL;
  return dst;
}

// Feeds kept input followed by the n new bytes to the library. Output gathers in out_buffer or
// goes to the block, and unread input returns to in_buffer for the next call. Zlib errors are
// raised only after that input has been saved.
void zstream_run(zstream *z, const char *p, long n, int flush) {
  run_request r{z, flush, 0, 0, !zs_is_gzip(z) && zt_block_given_p()};
  zt_value guard = ZT_VALUE_NIL;
  auto copy_input = [&] {
    zstream_append_input(z, p, n);
    // The local reference keeps the string alive after in_buffer is cleared below, while next_in
    // still points into it.
    guard = z->in_buffer;
    z->stream.next_in = (Bytef *)zt_string_ptr(guard);
    z->stream.avail_in = max_uint(zt_string_length(guard));
  };
  // Without a block to call, an output buffer that grows off the lock and no other
  // interpreter thread, no script code runs until the pass ends, so nothing can change or
  // free the caller's bytes: the library reads them in place instead of a copy (the
  // caller keeps the string referenced). What it leaves unconsumed is copied into the
  // input buffer afterwards, as always.
  bool in_place = z->in_buffer == ZT_VALUE_NIL && n > 0 && !r.to_block;
  if (z->in_buffer == ZT_VALUE_NIL && n == 0) {
    z->stream.next_in = (Bytef *)kEmpty;
    z->stream.avail_in = 0;
  } else if (!in_place) {
    copy_input();
  }
  // Comes before the choice of input form, because that choice depends on which kind of string the
  // output buffer turned out to be.
  if (z->stream.avail_out == 0) expand_buffer(z, r.to_block);
  if (in_place) {
    if (heap_form(z->out_buffer) && zt_thread_alone()) {
      z->stream.next_in = (Bytef *)p;
      z->stream.avail_in = max_uint(n);
    } else {
      copy_input();
    }
  }

  for (;;) {
    int err;
    {
      BusyGuard busy(z);
      err = (int)(intptr_t)zt_thread_call_without_gvl(zstream_run_func, &r,
                                                     zstream_unblock_func, &r);
    }
    if (flush != Z_FINISH && err == Z_BUF_ERROR && z->stream.avail_out > 0)
      z->flags |= ZS_MIDSTREAM;
    // Clearing first means the unread tail is copied into a new string rather than onto itself. If
    // 30 of 100 bytes are unread, in_buffer ends up holding just those 30.
    zstream_reset_input(z);
    if (err == Z_OK || err == Z_STREAM_END) break;
    if (z->stream.avail_in > 0)
      zstream_append_input(z, (const char *)z->stream.next_in, (long)z->stream.avail_in);
    if (err == Z_NEED_DICT) {
      zt_value self = zs_owner(z);
      if (self) {
        zt_value dicts = zt_ivar_get(self, ids.dictionaries);
        if (zt_type(dicts) == T_HASH) {
          // When the library stops with Z_NEED_DICT, adler holds the checksum of the dictionary it
          // wants, and that number is the key in the hash. Without a match the error is raised.
          zt_value dict = zt_hash_aref(dicts, zt_uint2inum(z->stream.adler));
          if (dict != ZT_VALUE_NIL) {
            inflate_set_dictionary(self, dict);
            // go on from the saved copy of the unconsumed input: setting the dictionary
            // may have run script code
            if (z->in_buffer != ZT_VALUE_NIL) {
              guard = z->in_buffer;
              z->stream.next_in = (Bytef *)zt_string_ptr(guard);
              z->stream.avail_in = max_uint(zt_string_length(guard));
            }
            continue;
          }
        }
      }
    }
    raise_zlib_error(err, z->stream.msg);
  }
  if (z->stream.avail_in > 0)
    zstream_append_input(z, (const char *)z->stream.next_in, (long)z->stream.avail_in);
  // the library's input position must not stay in the caller's string
  if (z->in_buffer != ZT_VALUE_NIL && z->stream.avail_in > 0 && guard == ZT_VALUE_NIL) {
    z->stream.next_in = (Bytef *)zt_string_ptr(z->in_buffer);
    z->stream.avail_in = max_uint(zt_string_length(z->in_buffer));
  }
  keep_alive(guard);
  // Comes last, so that the block's exception or break leaves a stream whose unread input is
  // already stored.
  if (r.jump_state) zt_jump_tag(r.jump_state);
}

// Looks for a flush point in the kept input first and then in the new bytes. On success everything
// from that point on is in in_buffer. Z_DATA_ERROR only means that no point was found, so those
// bytes are dropped and the search goes on or answers false.
bool zstream_sync(zstream *z, const char *p, long n) {
  if (z->in_buffer != ZT_VALUE_NIL) {
    zt_value in = z->in_buffer;
    z->stream.next_in = (Bytef *)zt_string_ptr(in);
    z->stream.avail_in = max_uint(zt_string_length(in));
    int err = inflateSync(&z->stream);
    if (err == Z_OK) {
      zstream_discard_input(z, (long)zt_string_length(in) - (long)z->stream.avail_in);
      zstream_append_input(z, p, n);
      keep_alive(in);
      return true;
    }
    zstream_reset_input(z);
    if (err != Z_DATA_ERROR) raise_zlib_error(err, z->stream.msg);
  }
  if (n <= 0) return false;
  z->stream.next_in = (Bytef *)p;
  z->stream.avail_in = max_uint(n);
  int err = inflateSync(&z->stream);
  if (err == Z_OK) {
    zstream_append_input(z, (const char *)z->stream.next_in, (long)z->stream.avail_in);
    return true;
  }
  if (err != Z_DATA_ERROR) raise_zlib_error(err, z->stream.msg);
  return false;
}

// The library is reset first; if that fails, the buffers and flags stay as they were. Otherwise
// all pending input and output is discarded, and only the gzip mark outlives the reset.
void zstream_reset(zstream *z) {
  int err = z->func->reset(&z->stream);
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  z->flags = ZS_READY | (z->flags & ZS_GZIP);
  z->out_buffer = ZT_VALUE_NIL;
  z->out_filled = 0;
  z->stream.next_out = Z_NULL;
  z->stream.avail_out = 0;
  z->in_buffer = ZT_VALUE_NIL;
}

zt_value zstream_end(zstream *z) {
  if (!zs_is_ready(z)) {
    zt_warning("attempt to close uninitialized zstream; ignored.");
    return ZT_VALUE_NIL;
  }
  // deflateEnd reports Z_DATA_ERROR for a stream stopped midway, so such a stream is reset first.
  // That also throws away output not yet fetched, whereas a normal close keeps out_buffer for
  // flush_next_out.
  if (z->flags & ZS_MIDSTREAM) {
    zt_warning("attempt to close unfinished zstream; reset forced.");
    zstream_reset(z);
  }
  zstream_reset_input(z);
  int err = z->func->end(&z->stream);
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  z->flags = 0;
  return ZT_VALUE_NIL;
}

// Reached from the collector through zstream_free, so problems are given as warnings and not
// raised.
void zstream_finalize(zstream *z) {
  int err = z->func->end(&z->stream);
  if (err == Z_STREAM_ERROR) finalizer_warn("the stream state was inconsistent.");
  if (err == Z_DATA_ERROR) finalizer_warn("the stream was freed prematurely.");
  z->flags = 0;
}

namespace {

// ---- Zlib::ZStream methods ----

zt_value zstream_m_avail_out(zt_value obj) {
  return zt_uint2inum(get_zstream_raw(obj)->stream.avail_out);
}

zt_value zstream_m_set_avail_out(zt_value obj, zt_value size) {
  zstream *z = get_zstream(obj);
  zt_check_type(size, T_FIXNUM);
  long n = zt_fix2int(size);
  if (n < 0) zt_raise(zt_eArgError, "negative buffer size");
  // The room is set on the real buffer, not just noted; with 0 the next run grows the buffer by
  // its own rule.
  zstream_expand_buffer_into(z, n);
  return size;
}

zt_value zstream_m_avail_in(zt_value obj) {
  zstream *z = get_zstream_raw(obj);
  return ZT_INT2FIX(z->in_buffer == ZT_VALUE_NIL ? 0 : zt_string_length(z->in_buffer));
}

zt_value zstream_m_total_in(zt_value obj) { return zt_uint2inum(get_zstream(obj)->stream.total_in); }
zt_value zstream_m_total_out(zt_value obj) {
  return zt_uint2inum(get_zstream(obj)->stream.total_out);
}
zt_value zstream_m_data_type(zt_value obj) { return ZT_INT2FIX(get_zstream(obj)->stream.data_type); }
zt_value zstream_m_adler(zt_value obj) { return zt_uint2inum(get_zstream(obj)->stream.adler); }
zt_value zstream_m_finished_p(zt_value obj) { return ZT_BOOL(zs_is_finished(get_zstream(obj))); }
// Does not go through get_zstream, which raises for a closed stream, the very case this has to
// answer true for.
zt_value zstream_m_closed_p(zt_value obj) {
  zt_check_type(obj, T_DATA);
  auto *z = static_cast<zstream *>(ZT_DATA_PTR(obj));
  return ZT_BOOL(!z || !zs_is_ready(z));
}
zt_value zstream_m_end(zt_value obj) { return zstream_end(get_zstream(obj)); }
zt_value zstream_m_reset(zt_value obj) {
  zstream_reset(get_zstream(obj));
  return ZT_VALUE_NIL;
}
zt_value zstream_m_finish(zt_value obj) {
  zstream *z = get_zstream(obj);
  // The empty string adds nothing, but input kept from earlier calls is still fed to the library.
  // With a block the result goes there and the method returns nil.
  zstream_run(z, "", 0, Z_FINISH);
  return zstream_detach_buffer(z);
}
zt_value zstream_m_flush_next_in(zt_value obj) {
  zstream *z = get_zstream_raw(obj);
  zstream_check_idle(z);
  zt_value dst = zstream_detach_input(z);
  taint_from(dst, obj);
  return dst;
}
// Uses the raw lookup so that output left in the buffer can still be fetched after the stream is
// closed.
zt_value zstream_m_flush_next_out(zt_value obj) {
  zstream *z = get_zstream_raw(obj);
  zstream_check_idle(z);
  return zstream_detach_buffer(z);
}

}  // namespace

void setup_zstream() {
  cZStream = zt_define_class_under(mZlib, "ZStream", zt_cObject);
  // Scripts cannot create a bare ZStream, which would have no compression direction.
  zt_undef_alloc_func(cZStream);
  zolt::define_methods(cZStream, {
      {"avail_out", zolt::method_fn(zstream_m_avail_out), 0},
      {"avail_out=", zolt::method_fn(zstream_m_set_avail_out), 1},
      {"avail_in", zolt::method_fn(zstream_m_avail_in), 0},
      {"total_in", zolt::method_fn(zstream_m_total_in), 0},
      {"total_out", zolt::method_fn(zstream_m_total_out), 0},
      {"data_type", zolt::method_fn(zstream_m_data_type), 0},
      {"adler", zolt::method_fn(zstream_m_adler), 0},
      {"finished?", zolt::method_fn(zstream_m_finished_p), 0},
      {"stream_end?", zolt::method_fn(zstream_m_finished_p), 0},
      {"closed?", zolt::method_fn(zstream_m_closed_p), 0},
      {"ended?", zolt::method_fn(zstream_m_closed_p), 0},
      {"close", zolt::method_fn(zstream_m_end), 0},
      {"end", zolt::method_fn(zstream_m_end), 0},
      {"reset", zolt::method_fn(zstream_m_reset), 0},
      {"finish", zolt::method_fn(zstream_m_finish), 0},
      {"flush_next_in", zolt::method_fn(zstream_m_flush_next_in), 0},
      {"flush_next_out", zolt::method_fn(zstream_m_flush_next_out), 0},
  });
}

}  // namespace zolt::zlib
