// The IO class's script methods: reading, writing, positioning, descriptor control,
// pipes, select, and the class-level file shortcuts (IO.read, IO.write, IO.copy_stream...).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>

#include "io/io_internal.h"
#include "thread/thread_internal.h"
#include "vm/vm.h"

namespace zt {

// Implements the script-level IO methods on top of the record's descriptor, read buffer and write
// buffer, and binds them to their names in init_io_methods. An instance method typically gets the
// open record from io_rec, checks the direction, then holds the read or write guard while it works
// on a buffer. Reads drain rbuf (len bytes at ptr + off) before asking the descriptor for more, so
// positioning has to allow for bytes fetched but not yet consumed. The class-level shortcuts open
// a file, run the same instance methods under zt_ensure and close the file afterwards. Line
// readers publish the latest line number through the shared lineno_v.
zt_value io_initialize_fd(int argc, const zt_value *argv, zt_value self);

namespace {

// Sets the flag in the object's header in place and hands back the same value, so it can wrap a
// str_new call. The header access requires a heap object, not an immediate.
zt_value tainted(zt_value s) {
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

// One number shared by all IOs: gets_common and io_each_line_m copy the record's own lineno here
// after a line was read. Reaching end of file leaves the previous number standing.
zt_value lineno_v = ZT_VALUE_NIL;  // $.

// ------------------------------------------------------------------ creation

}  // namespace

// Wraps a descriptor that is already open. With a mode the caller's access bits are used; without
// one they are derived from the descriptor itself.
zt_value io_initialize_fd(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = take_opts(argc, argv);
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  int fd = (int)to_long(argv[0]);
  // Fetching the status flags also tests the number: a descriptor that is not open fails here,
  // before the object is attached to anything.
  int fl = fcntl(fd, F_GETFL);
  if (fl == -1) zt_sys_fail(nullptr);
  OpenArgs oa;
  parse_open_args(argc > 1 ? argv[1] : ZT_VALUE_NIL, ZT_VALUE_NIL, opt, oa);
  if (!oa.has_mode) {
    // A descriptor opened for both directions gives both access bits, a write-only one just the
    // writable bit. If neither bit comes out, the next line falls back to readable, so the record
    // always has a direction.
    oa.fmode = zt_io_oflags_fmode(fl) & ZT_IO_READWRITE;
    oa.fmode |= oa.fmode & ZT_IO_READWRITE ? 0 : ZT_IO_READABLE;
  }
  // Create and truncate describe how a path is to be opened. The descriptor is already open, so
  // these bits are dropped rather than kept in the record's mode.
  io_attach(self, fd, oa.fmode & ~(ZT_IO_CREATE | ZT_IO_TRUNC), ZT_VALUE_NIL);
  zt_io_record *r = ZT_IO_RECORD(self);
  r->enc = oa.enc;
  r->enc2 = oa.enc2;
  if (!oa.autoclose) r->mode |= IO_PREP;
  // Descriptor 2 is standard error, whose output should not wait in a buffer.
  if (fd == 2) r->mode |= ZT_IO_SYNC;
  zt_update_max_fd(fd);
  return self;
}

namespace {

zt_value io_s_new(int argc, const zt_value *argv, zt_value klass) {
  zt_value obj = zt_obj_alloc(klass);
  zt_obj_call_init(obj, argc, argv);
  return obj;
}

// Cleanup half of the zt_ensure calls below. It closes only when a record exists and its
// descriptor is still open, so a block that closed its IO itself passes through quietly.
zt_value io_close_ensure(zt_value io) {
  zt_io_record *r = ZT_IO_RECORD(io);
  if (r && r->fd >= 0) io_close_m(io);
  return ZT_VALUE_NIL;
}

// Runs the block with obj and closes it afterwards; without a block answers obj.
zt_value yield_and_close(zt_value obj) {
  if (!zt_block_given_p()) return obj;
  // The block's value becomes the result, and the close runs even when the block raises.
  return zt_ensure([](zt_value o) { return zt_yield(o); }, obj, io_close_ensure, obj);
}

zt_value io_s_open(int argc, const zt_value *argv, zt_value klass) {
  zt_value obj = zt_class_new_instance(argc, argv, klass);
  return yield_and_close(obj);
}

zt_value io_s_sysopen(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  zt_value path = file_path_string(argv[0]);
  OpenArgs oa;
  parse_open_args(argc > 1 ? argv[1] : ZT_VALUE_NIL, argc > 2 ? argv[2] : ZT_VALUE_NIL, ZT_VALUE_NIL, oa);
  std::string p = to_std_string(path);
  int fd = zt_cloexec_open(p.c_str(), oa.oflags, oa.perm);
  if (fd < 0) sys_fail_path(path);
  zt_update_max_fd(fd);
  // Answers the bare number. No IO object owns this descriptor, so the script has to close it or
  // wrap it.
  return ZT_INT2FIX(fd);
}

zt_value io_s_pipe(int argc, const zt_value *argv, zt_value klass) {
  zt_value opt = take_opts(argc, argv);
  (void)opt;
  if (argc > 2) raise_arity(argc, 0, 2);
  int fds[2];
  if (zt_cloexec_pipe(fds) != 0) {
    // Running out of descriptors may be due to unreachable IO objects not yet collected. A
    // collection can release theirs, so the pipe is tried once more after it; any other error
    // raises at once.
    if (errno == EMFILE || errno == ENFILE) {
      zt_gc();
      if (zt_cloexec_pipe(fds) != 0) zt_sys_fail(nullptr);
    } else {
      zt_sys_fail(nullptr);
    }
  }
  zt_update_max_fd(fds[0]);
  zt_update_max_fd(fds[1]);
  zt_value r = io_new_fd(klass, fds[0], ZT_IO_READABLE, ZT_VALUE_NIL);
  // The write end starts in sync mode, so that data does not sit in its write buffer while the
  // reader at the other end waits for it.
  zt_value w = io_new_fd(klass, fds[1], ZT_IO_WRITABLE | ZT_IO_SYNC, ZT_VALUE_NIL);
  if (argc > 0 && argv[0] != ZT_VALUE_NIL) {
    OpenArgs oa;
    // Reuses the mode-string parser for the encodings: "utf-8" becomes "r:utf-8", and "a:b"
    // becomes "r:a:b" with external a and internal b. The result is stored in the read end's
    // record.
    std::string encspec = "r:" + to_s(argv[0]);
    zt_encoding_def *e1 = nullptr, *e2 = nullptr;
    zt_value encspecv = str_new(encspec);
    parse_open_args(encspecv, ZT_VALUE_NIL, ZT_VALUE_NIL, oa);
    e1 = oa.enc;
    e2 = oa.enc2;
    ZT_IO_RECORD(r)->enc = e1;
    ZT_IO_RECORD(r)->enc2 = e2;
  }
  zt_value pair = zt_ary_new_from_args(2, r, w);
  if (!zt_block_given_p()) return pair;
  // Both ends go through io_close_ensure, so the block may close either one early, which is usual
  // for the write end when the reader needs to see end of file.
  return zt_ensure([](zt_value p) { return zt_yield(p); }, pair,
                   [](zt_value p) -> zt_value {
                     io_close_ensure(zt_array_ptr(p)[0]);
                     io_close_ensure(zt_array_ptr(p)[1]);
                     return ZT_VALUE_NIL;
                   },
                   pair);
}

zt_value io_s_for_fd(int argc, const zt_value *argv, zt_value klass) { return io_s_new(argc, argv, klass); }

zt_value io_s_try_convert(zt_value, zt_value obj) {
  if (zt_type(obj) == T_FILE) return obj;
  // An undefined result means the object has no to_io; that is answered with nil here instead of
  // an error.
  zt_value v = zt_check_funcall(obj, id_to_io, 0, nullptr);
  return v == ZT_VALUE_UNDEF ? ZT_VALUE_NIL : v;
}

// ------------------------------------------------------------------ reading

long len_arg(zt_value v) {
  long n = (long)to_long(v);
  if (n < 0) zt_raise(zt_eArgError, "negative length %ld given", n);
  return n;
}

// Prepares the caller's string for being overwritten. The read methods call this before consuming
// input, so a failure here loses no bytes.
zt_value buf_arg(zt_value v) {
  if (v == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  zt_value s = check_string(v);
  zt_str_modify(s);
  return s;
}

// Replaces the whole content of the caller's string with n bytes from p. The resize comes first
// and may move the string's storage, so p must not point into buf.
zt_value fill_buf(zt_value buf, const char *p, long n) {
  zt_str_resize(buf, n);
  if (n) memcpy((char *)zt_string_ptr(buf), p, (size_t)n);
  return tainted(buf);
}

// A nil length reads everything in the read encoding, while a number reads raw bytes. A positive
// length comes back short only at end of file and gives nil when nothing is left; length 0 gives
// an empty string even there.
zt_value io_read_m(int argc, const zt_value *argv, zt_value self) {
  if (argc > 2) raise_arity(argc, 0, 2);
  zt_io_record *r = io_rec(self);
  zt_value buf = argc > 1 ? buf_arg(argv[1]) : ZT_VALUE_NIL;
  if (argc == 0 || argv[0] == ZT_VALUE_NIL) return io_read_all(r, buf, io_read_encidx(r));
  long n = len_arg(argv[0]);
  io_check_readable(r);
  IoReadGuard g(r);
  if (n == 0) return buf != ZT_VALUE_NIL ? fill_buf(buf, "", 0) : str_new("", ENCIDX_ASCII8BIT);
  if (n > RBUF_CAPA) {
    // a long read collects chunk by chunk: the buffer never grows beyond what arrives
    std::string acc;
    while ((long)acc.size() < n) {
      if (r->rbuf.len == 0 && io_fill(r) == 0) break;
      // Takes no more than is still missing. For n = 100000 and fills of 65536 bytes, the first
      // round takes 65536 and the second 34464; the other 31072 bytes stay in rbuf for the next
      // reader.
      long take = std::min<long>(r->rbuf.len, n - (long)acc.size());
      acc.append(r->rbuf.ptr + r->rbuf.off, (size_t)take);
      r->rbuf.off += (int32_t)take;
      r->rbuf.len -= (int32_t)take;
    }
    if (acc.empty()) {
      // At end of file the caller's string is emptied, so it does not keep the bytes of an earlier
      // read.
      if (buf != ZT_VALUE_NIL) zt_str_resize(buf, 0);
      return ZT_VALUE_NIL;
    }
    if (buf != ZT_VALUE_NIL) return fill_buf(buf, acc.data(), (long)acc.size());
    return tainted(str_new(acc, ENCIDX_ASCII8BIT));
  }
  // Up to RBUF_CAPA bytes are gathered in the read buffer itself. The loop goes on through short
  // fills, such as from a pipe, until n bytes are there or the input ends.
  while (r->rbuf.len < n) {
    if (io_fill(r) == 0) break;
  }
  long got = r->rbuf.len < n ? r->rbuf.len : n;
  if (got == 0) {
    if (buf != ZT_VALUE_NIL) zt_str_resize(buf, 0);
    return ZT_VALUE_NIL;
  }
  zt_value s;
  if (buf != ZT_VALUE_NIL) {
    s = fill_buf(buf, r->rbuf.ptr + r->rbuf.off, got);
  } else {
    s = tainted(str_new(std::string_view(r->rbuf.ptr + r->rbuf.off, (size_t)got), ENCIDX_ASCII8BIT));
  }
  // Consumption happens after the copy. off moves forward by what len loses, so their sum, the end
  // of the buffered data, stays put: off 10, len 50 and got 20 become off 30 and len 30.
  r->rbuf.off += (int32_t)got;
  r->rbuf.len -= (int32_t)got;
  return s;
}

// Bytes to make room for in one read of at most n: what the descriptor says it holds (a
// pipe's or socket's queue, a file's remaining size), at least a buffer's worth.
size_t read_room(int fd, size_t n) {
  size_t want = (size_t)RBUF_CAPA;
  int avail = 0;
  struct stat st;
  if (ioctl(fd, FIONREAD, &avail) == 0 && avail > 0) {
    want = std::max(want, (size_t)avail);
  } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos >= 0 && st.st_size > pos) want = std::max(want, (size_t)(st.st_size - pos));
  }
  // For n = 1000000, a pipe holding 100000 bytes gives 100000 and one holding 10 gives 65536. For
  // n = 100 the result is 100, so a huge request does not allocate its full size up front.
  return std::min(want, n);
}

// One read of at most n bytes, from the buffer when it holds any.
zt_value read_some(zt_value self, int argc, const zt_value *argv, bool nonblock, bool sys) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_io_record *r = io_rec(self);
  long n = len_arg(argv[0]);
  zt_value buf = argc > 1 ? buf_arg(argv[1]) : ZT_VALUE_NIL;
  io_check_readable(r);
  IoReadGuard g(r);
  // A sysread goes straight to the descriptor. With bytes still in rbuf it would return later data
  // ahead of earlier data, so it refuses instead.
  if (sys && r->rbuf.len > 0) raise_str(zt_eIOError, "sysread for buffered IO");
  if (n == 0) return buf != ZT_VALUE_NIL ? fill_buf(buf, "", 0) : str_new("", ENCIDX_ASCII8BIT);
  // Buffered bytes are answered at once, even if fewer than asked for: 5 buffered bytes and n =
  // 100 give 5. The descriptor is not touched, so this path cannot block on input.
  if (r->rbuf.len > 0) {
    long got = r->rbuf.len < n ? r->rbuf.len : n;
    zt_value s = buf != ZT_VALUE_NIL ? fill_buf(buf, r->rbuf.ptr + r->rbuf.off, got)
                                     : tainted(str_new(std::string_view(r->rbuf.ptr + r->rbuf.off, (size_t)got), ENCIDX_ASCII8BIT));
    r->rbuf.off += (int32_t)got;
    r->rbuf.len -= (int32_t)got;
    return s;
  }
  if (nonblock) zt_io_set_nonblock(r);
  // The read lands in a private string and reaches the caller's buffer only once it has succeeded,
  // so interrupts and retries in between leave buf as it was.
  std::string tmp;
  for (;;) {
    int fd = r->fd;
    // room for what the descriptor holds now (at least one buffer's worth), never more than n
    size_t room = read_room(fd, (size_t)n);
    if (tmp.size() < room) tmp.resize(room);
    char *dst = tmp.data();
    ssize_t got;
    if (nonblock) got = ::read(fd, dst, room);
    else got = blocking(fd, [&] { return ::read(fd, dst, room); });
    // Another thread may have closed the IO while this one waited. The record is therefore looked
    // at again before the result of the read is used.
    if (r->fd < 0) raise_str(zt_eIOError, "closed stream");
    if (got < 0) {
      // A signal cut the read short before any data came. Pending interrupts are handled, which
      // may raise; otherwise the loop starts over and measures the room again.
      if (errno == EINTR) {
        check_interrupts();
        continue;
      }
      // Blocking calls can land here too, because an earlier nonblocking call leaves the
      // descriptor in nonblocking mode. They wait until it is readable and retry, while the
      // nonblocking variant raises an error tagged WaitReadable.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (nonblock) zt_mod_sys_fail(zt_mWaitReadable, "read would block");
        zt_thread_wait_fd(fd);
        continue;
      }
      sys_fail_path(r->path);
    }
    // Length 0 was answered earlier, so room is at least 1 and a result of 0 can only mean end of
    // file. This raises, where read with a length gives nil.
    if (got == 0) {
      if (buf != ZT_VALUE_NIL) zt_str_resize(buf, 0);
      raise_str(zt_eEOFError, "end of file reached");
    }
    if (buf != ZT_VALUE_NIL) return fill_buf(buf, tmp.data(), (long)got);
    return tainted(str_new(std::string_view(tmp.data(), (size_t)got), ENCIDX_ASCII8BIT));
  }
}
zt_value io_readpartial(int argc, const zt_value *argv, zt_value self) { return read_some(self, argc, argv, false, false); }
zt_value io_read_nonblock(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = take_opts(argc, argv);
  // Only a literal false for the exception option selects the quiet form; otherwise the errors of
  // read_some reach the caller unchanged.
  bool no_exc = opt != ZT_VALUE_NIL && zt_hash_lookup(opt, ZT_ID_TO_SYM(zt_intern("exception"))) == ZT_VALUE_FALSE;
  if (!no_exc) return read_some(self, argc, argv, true, false);
  // zt_protect passes a single value to its callback, so the arguments travel as a pointer to this
  // struct. It lives on this stack frame, which outlasts the call.
  struct Args {
    zt_value self;
    int argc;
    const zt_value *argv;
  } a{self, argc, argv};
  int st = 0;
  zt_value r = zt_protect([](zt_value p) -> zt_value {
    auto *x = (Args *)(uintptr_t)p;
    return read_some(x->self, x->argc, x->argv, true, false);
  }, (zt_value)(uintptr_t)&a, &st);
  if (st) {
    zt_value e = zt_errinfo();
    // Turns the exception into a plain result. Both the thread's pending exception and the error
    // info have to be cleared, or the handled error would still be around after the return.
    if (ZT_TEST(zt_obj_is_kind_of(e, zt_mWaitReadable))) {
      current->pending = nullptr;
      zt_set_errinfo(ZT_VALUE_NIL);
      return ZT_ID_TO_SYM(zt_intern("wait_readable"));
    }
    if (ZT_TEST(zt_obj_is_kind_of(e, zt_eEOFError))) {
      current->pending = nullptr;
      zt_set_errinfo(ZT_VALUE_NIL);
      return ZT_VALUE_NIL;
    }
    // Anything other than "would block" or end of file is not handled here and continues to
    // unwind.
    zt_jump_tag(st);
  }
  return r;
}
zt_value io_sysread(int argc, const zt_value *argv, zt_value self) { return read_some(self, argc, argv, false, true); }

// gets-style arguments: (), (sep), (limit), (sep, limit)
void line_args(int argc, const zt_value *argv, zt_value *rs, long *limit) {
  *rs = zt_rs;
  *limit = -1;
  if (argc > 2) raise_arity(argc, 0, 2);
  if (argc == 1) {
    zt_value a = argv[0];
    // A lone argument is a separator if it is nil or a string, and a limit if it is a small
    // integer. Other objects are tried as a string first and as an integer only when that fails. A
    // nil separator is kept as nil, distinct from the default zt_rs; limit -1 means no limit.
    if (a == ZT_VALUE_NIL || zt_type(a) == T_STRING) *rs = a;
    else if (ZT_FIXNUM_P(a)) *limit = (long)ZT_FIX2LONG(a);
    else {
      zt_value s = zt_check_string_type(a);
      if (s != ZT_VALUE_NIL) *rs = s;
      else *limit = (long)to_long(a);
    }
  } else if (argc == 2) {
    *rs = argv[0] == ZT_VALUE_NIL ? ZT_VALUE_NIL : check_string(argv[0]);
    *limit = argv[1] == ZT_VALUE_NIL ? -1 : (long)to_long(argv[1]);
  }
}

// Reads one line for gets and readlines. nil from the buffered shortcut only means that it could
// not decide, so io_getline is asked next; nil from io_getline means end of file.
zt_value gets_common(zt_value self, int argc, const zt_value *argv) {
  zt_value rs;
  long limit;
  line_args(argc, argv, &rs, &limit);
  zt_io_record *r = io_rec(self);
  zt_value line = ZT_VALUE_NIL;
  if (int sep = io_quick_sep(rs, limit); sep >= 0) line = io_getline_buffered(r, (char)sep);
  if (line == ZT_VALUE_NIL) line = io_getline(self, r, rs, limit);
  if (line != ZT_VALUE_NIL) lineno_v = ZT_INT2FIX(r->lineno);
  return line;
}

zt_value io_gets_m(int argc, const zt_value *argv, zt_value self) {
  zt_value line = gets_common(self, argc, argv);
  // Set for nil as well, so after the last line the script's last-line variable no longer holds an
  // old line.
  zt_lastline_set(line);
  return line;
}
zt_value io_readline_m(int argc, const zt_value *argv, zt_value self) {
  zt_value line = io_gets_m(argc, argv, self);
  if (line == ZT_VALUE_NIL) raise_str(zt_eEOFError, "end of file reached");
  return line;
}
// Collects through gets_common rather than io_gets_m, so $. advances but the last-line variable is
// left alone. The arguments are parsed here just to reject a zero limit, which would never reach
// the nil that ends the loop.
zt_value io_readlines_m(int argc, const zt_value *argv, zt_value self) {
  zt_value rs;
  long limit;
  line_args(argc, argv, &rs, &limit);
  if (limit == 0) zt_raise(zt_eArgError, "invalid limit: 0 for readlines");
  zt_value ary = zt_ary_new();
  for (;;) {
    zt_value line = gets_common(self, argc, argv);
    if (line == ZT_VALUE_NIL) break;
    zt_ary_push(ary, line);
  }
  return ary;
}
zt_value io_each_line_m(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_line")), argc, argv);
  zt_value rs;
  long limit;
  line_args(argc, argv, &rs, &limit);
  // a zero limit would yield empty lines forever
  if (limit == 0) zt_raise(zt_eArgError, "invalid limit: 0 for each_line");
  struct Lines {
    zt_value self, rs;
    long limit;
  } st{self, rs, limit};
  // one block for every line, its frame set up once
  yield_block_each(current_block(), [](void *d) -> zt_value {
    auto &s = *static_cast<Lines *>(d);
    // The record is fetched again for every line because the block may have closed the IO, in
    // which case io_rec raises.
    zt_io_record *r = io_rec(s.self);
    // (the separator is looked at anew for every line: the block may change it)
    zt_value line = ZT_VALUE_NIL;
    if (int sep = io_quick_sep(s.rs, s.limit); sep >= 0) line = io_getline_buffered(r, (char)sep);
    if (line == ZT_VALUE_NIL) line = io_getline(s.self, r, s.rs, s.limit);
    // The undefined value ends the iteration, and each_line then answers the IO itself.
    if (line == ZT_VALUE_NIL) return ZT_VALUE_UNDEF;
    lineno_v = ZT_INT2FIX(r->lineno);
    return line;
  }, &st);
  return self;
}

// Byte length of the character at the read position; at least one byte must be buffered. E2 82 AC
// gives 3. E2 followed by 41 gives 1, so a malformed lead byte comes out alone and 41 is read
// next. A stray continuation byte also gives 1, as does any byte in an encoding other than UTF-8.
int char_len_at(zt_io_record *r, int encidx) {
  unsigned char c = (unsigned char)r->rbuf.ptr[r->rbuf.off];
  if (encidx != ENCIDX_UTF8 || c < 0x80) return 1;
  int want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A character may straddle two fills, so more input is fetched until all its bytes are buffered.
  // The bytes are then read through rbuf afresh, since filling may have moved them.
  while (r->rbuf.len < want)
    if (io_fill(r) == 0) break;
  // The input ended inside a character: E2 82 at end of file gives 2, and the remainder is
  // returned as one piece.
  if (r->rbuf.len < want) return r->rbuf.len;
  for (int i = 1; i < want; i++)
    if (((unsigned char)r->rbuf.ptr[r->rbuf.off + i] & 0xC0) != 0x80) return 1;
  return want;
}

zt_value io_getc_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  io_check_readable(r);
  IoReadGuard g(r);
  // The buffer has to hold a byte before char_len_at may look at it. An empty buffer and a failed
  // fill mean end of file, which io_readchar_m turns into an exception.
  if (r->rbuf.len == 0 && io_fill(r) == 0) return ZT_VALUE_NIL;
  int encidx = io_read_encidx(r);
  int n = char_len_at(r, encidx);
  zt_value s = tainted(str_new(std::string_view(r->rbuf.ptr + r->rbuf.off, (size_t)n), encidx));
  r->rbuf.off += n;
  r->rbuf.len -= n;
  return s;
}
zt_value io_readchar_m(zt_value self) {
  zt_value c = io_getc_m(self);
  if (c == ZT_VALUE_NIL) raise_str(zt_eEOFError, "end of file reached");
  return c;
}
zt_value io_getbyte_m(zt_value self) { return zt_io_getbyte(self); }
zt_value io_readbyte_m(zt_value self) {
  zt_value b = zt_io_getbyte(self);
  if (b == ZT_VALUE_NIL) raise_str(zt_eEOFError, "end of file reached");
  return b;
}
zt_value io_ungetbyte_m(zt_value self, zt_value b) { return zt_io_ungetbyte(self, b); }
zt_value io_each_byte_m(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_byte")), 0, nullptr);
  for (;;) {
    zt_value b = zt_io_getbyte(self);
    if (b == ZT_VALUE_NIL) break;
    zt_yield(b);
  }
  return self;
}
zt_value io_each_char_m(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_char")), 0, nullptr);
  // The read lock is held inside io_getc_m only, not while the block runs, so the block may itself
  // read from this IO and thereby move the iteration on.
  for (;;) {
    zt_value c = io_getc_m(self);
    if (c == ZT_VALUE_NIL) break;
    zt_yield(c);
  }
  return self;
}
zt_value io_eof_m(zt_value self) { return zt_io_eof(self); }

// ------------------------------------------------------------------ writing

zt_value io_write_m(zt_value self, zt_value str) {
  zt_value w = io_write_target(self);
  zt_io_record *r = io_rec(w);
  zt_value s = zt_type(str) == T_STRING ? str : zt_obj_as_string(str);
  io_write_bytes(r, zt_string_ptr(s), (size_t)zt_string_length(s));
  return ZT_LONG2NUM(zt_string_length(s));
}
zt_value io_syswrite_m(zt_value self, zt_value str) {
  zt_value w = io_write_target(self);
  zt_io_record *r = io_rec(w);
  zt_value s = zt_type(str) == T_STRING ? str : zt_obj_as_string(str);
  io_check_writable(r);
  IoWriteGuard g(r);
  // Buffered bytes are not written out first, so they will reach the descriptor after this string
  // although they were written earlier; hence the warning.
  if (r->wbuf.len > 0) zt_warn("syswrite for buffered IO");
  for (;;) {
    int fd = r->fd;
    // Pointer and length are taken again on every attempt, as the string may have changed while
    // the thread was waiting.
    const char *p = zt_string_ptr(s);
    size_t n = (size_t)zt_string_length(s);
    ssize_t got = blocking(fd, [&] { return ::write(fd, p, n); });
    if (r->fd < 0) raise_str(zt_eIOError, "closed stream");
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        zt_thread_fd_writable(fd);
        continue;
      }
      sys_fail_path(r->path);
    }
    // Makes one successful write and reports its count, which can be smaller than the string. The
    // caller has to send the rest.
    return ZT_LONG2NUM((int64_t)got);
  }
}
zt_value io_write_nonblock_m(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = take_opts(argc, argv);
  if (argc != 1) raise_arity(argc, 1, 1);
  zt_value w = io_write_target(self);
  zt_io_record *r = io_rec(w);
  zt_value s = zt_type(argv[0]) == T_STRING ? argv[0] : zt_obj_as_string(argv[0]);
  io_check_writable(r);
  IoWriteGuard g(r);
  // Earlier buffered output has to leave first to keep the order. This happens before the switch
  // to nonblocking mode.
  io_flush(r);
  zt_io_set_nonblock(r);
  ssize_t got;
  do got = ::write(r->fd, zt_string_ptr(s), (size_t)zt_string_length(s));
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // With exception: false a full pipe or socket is an ordinary answer, the symbol
      // wait_writable. Otherwise it raises an error tagged WaitWritable.
      if (opt != ZT_VALUE_NIL && zt_hash_lookup(opt, ZT_ID_TO_SYM(zt_intern("exception"))) == ZT_VALUE_FALSE)
        return ZT_ID_TO_SYM(zt_intern("wait_writable"));
      zt_mod_sys_fail(zt_mWaitWritable, "write would block");
    }
    sys_fail_path(r->path);
  }
  return ZT_LONG2NUM((int64_t)got);
}
zt_value io_putc_m(zt_value self, zt_value c) {
  zt_value s;
  if (zt_type(c) == T_STRING) {
    // A string contributes its first character, which may be several bytes. A number contributes
    // its low byte: 321 & 0xff is 65, so "A" is written. In both cases the argument itself is
    // returned.
    s = zt_str_substr(c, 0, 1);
  } else {
    char ch = (char)(to_long(c) & 0xff);
    s = str_new(std::string_view(&ch, 1), ENCIDX_ASCII8BIT);
  }
  zt_io_write(self, s);
  return c;
}
zt_value io_flush_m(zt_value self) { return zt_io_flush(self); }
zt_value io_sync_m(zt_value self) {
  zt_io_record *r = io_rec(io_write_target(self));
  return ZT_BOOL(r->mode & ZT_IO_SYNC);
}
zt_value io_set_sync_m(zt_value self, zt_value v) {
  zt_io_record *r = io_rec(io_write_target(self));
  if (ZT_TEST(v)) {
    r->mode |= ZT_IO_SYNC;
    // Switching sync on also writes out what is already buffered, so older output does not stay
    // behind once writes stop being held back.
    if (r->wbuf.len > 0) io_flush(r);
  } else {
    r->mode &= ~ZT_IO_SYNC;
  }
  return v;
}
zt_value io_fsync_m(zt_value self) {
  zt_io_record *r = io_rec(io_write_target(self));
  // fsync covers only what the kernel has been given, so the write buffer is handed over first. A
  // read-only IO has nothing to flush.
  if (r->mode & ZT_IO_WRITABLE) io_flush(r);
  int fd = r->fd;
  if (blocking(fd, [&] { return fsync(fd); }) < 0) sys_fail_path(r->path);
  return ZT_INT2FIX(0);
}
zt_value io_fdatasync_m(zt_value self) {
  zt_io_record *r = io_rec(io_write_target(self));
  if (r->mode & ZT_IO_WRITABLE) io_flush(r);
  int fd = r->fd;
  if (blocking(fd, [&] { return fdatasync(fd); }) < 0) sys_fail_path(r->path);
  return ZT_INT2FIX(0);
}

// ----------------------------------------------------------------- position

int whence_arg(zt_value v) {
  if (ZT_SYMBOL_P(v)) {
    std::string_view n = id_name(ZT_SYM_TO_ID(v));
    if (n == "SET") return SEEK_SET;
    if (n == "CUR") return SEEK_CUR;
    if (n == "END") return SEEK_END;
    zt_raise(zt_eArgError, "unknown whence: %s", std::string(n).c_str());
  }
  return (int)to_long(v);
}

// The kernel's offset runs ahead of the script's position by the unread bytes in rbuf. If 8192
// bytes were fetched and 100 consumed, lseek says 8192, len is 8092 and the answer is 100. Pending
// writes go out first so that they count as well.
off_t io_tell(zt_io_record *r) {
  if (r->wbuf.len > 0) io_flush(r);
  IoReadGuard g(r);
  off_t pos = lseek(r->fd, 0, SEEK_CUR);
  if (pos < 0) sys_fail_path(r->path);
  return pos - r->rbuf.len;
}
void io_seek(zt_io_record *r, off_t off, int whence) {
  if (r->wbuf.len > 0) io_flush(r);
  IoReadGuard g(r);
  // A relative move is meant from the script's position, not the kernel's. With the kernel at 8192
  // and 8092 bytes unread, a move by 10 becomes -8082 and lands on 110, which is 100 + 10.
  if (whence == SEEK_CUR) off -= r->rbuf.len;
  if (lseek(r->fd, off, whence) < 0) sys_fail_path(r->path);
  // The buffer belongs to the old position and is dropped. This comes after lseek has succeeded,
  // so a failed seek, for instance on a pipe, loses no buffered input.
  r->rbuf.off = r->rbuf.len = 0;
}
zt_value io_seek_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_io_record *r = io_rec(self);
  io_seek(r, (off_t)to_long(argv[0]), argc > 1 ? whence_arg(argv[1]) : SEEK_SET);
  return ZT_INT2FIX(0);
}
zt_value io_sysseek_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_io_record *r = io_rec(self);
  // Moves the raw descriptor without adjusting for buffers. Unread bytes would then no longer
  // match the position, so this raises, while pending writes draw only a warning.
  if (r->rbuf.len > 0) raise_str(zt_eIOError, "sysseek for buffered IO");
  if (r->wbuf.len > 0) zt_warn("sysseek for buffered IO");
  off_t pos = lseek(r->fd, (off_t)to_long(argv[0]), argc > 1 ? whence_arg(argv[1]) : SEEK_SET);
  if (pos < 0) sys_fail_path(r->path);
  return ZT_LONG2NUM((int64_t)pos);
}
zt_value io_tell_m(zt_value self) { return ZT_LONG2NUM((int64_t)io_tell(io_rec(self))); }
zt_value io_set_pos_m(zt_value self, zt_value pos) {
  io_seek(io_rec(self), (off_t)to_long(pos), SEEK_SET);
  return pos;
}
zt_value io_rewind_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  io_seek(r, 0, SEEK_SET);
  // Resets this IO's own counter. $. keeps its value until the next line is read.
  r->lineno = 0;
  return ZT_INT2FIX(0);
}
zt_value io_lineno_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  io_check_readable(r);
  return ZT_INT2FIX(r->lineno);
}
zt_value io_set_lineno_m(zt_value self, zt_value n) {
  zt_io_record *r = io_rec(self);
  io_check_readable(r);
  r->lineno = (int32_t)to_long(n);
  return n;
}

// ------------------------------------------------------------------- closing

bool is_socket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Two-way IOs come in two forms: a pair with a separate write IO, or one descriptor open both
// ways. Of the second form only a socket can shut down a single direction; others raise. A purely
// readable IO is simply closed as a whole.
zt_value io_close_read_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  zt_value wio = r->write_io;
  if (wio && wio != ZT_VALUE_NIL) {
    // keep the write side: the object takes over its record
    zt_io_record *wr = ZT_IO_RECORD(wio);
    io_close_m(self);
    zt_io_record *mine = ZT_IO_RECORD(self);
    int pid = mine->pid;
    mine->pid = 0;
    // This slot holds the record's own lock state. Copying the struct would make both records
    // share one, so each pointer is saved and put back after the copy.
    void *my_sync = mine->readconv, *w_sync = wr->readconv;
    *mine = *wr;
    mine->readconv = my_sync;
    mine->pid = mine->pid ? mine->pid : pid;
    // The write side now belongs to this object, so the old record is blanked to leave a single
    // owner of the descriptor. Zero would name descriptor 0, hence fd -1 for closed, and the path
    // must be nil because other code compares it with nil.
    memset(wr, 0, sizeof *wr);
    wr->readconv = w_sync;
    wr->fd = -1;
    wr->path = ZT_VALUE_NIL;
    mine->write_io = 0;
    return ZT_VALUE_NIL;
  }
  if ((r->mode & ZT_IO_READWRITE) == ZT_IO_READWRITE) {
    if (is_socket(r->fd)) {
      if (shutdown(r->fd, SHUT_RD) < 0) sys_fail_path(r->path);
      // Without this bit the IO counts as one-directional, so a later close_write no longer shuts
      // down half of it but closes the descriptor completely.
      r->mode &= ~ZT_IO_READABLE;
      return ZT_VALUE_NIL;
    }
    raise_str(zt_eIOError, "closing non-duplex IO for reading");
  }
  if (!(r->mode & ZT_IO_READABLE)) raise_str(zt_eIOError, "closing non-duplex IO for reading");
  return io_close_m(self);
}

zt_value io_close_write_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  zt_value wio = r->write_io;
  if (wio && wio != ZT_VALUE_NIL) {
    // The write side is a separate IO here. It is closed and unlinked, and the read side stays
    // usable.
    io_close_m(wio);
    r->write_io = 0;
    return ZT_VALUE_NIL;
  }
  if ((r->mode & ZT_IO_READWRITE) == ZT_IO_READWRITE) {
    if (is_socket(r->fd)) {
      // Nothing can be sent after SHUT_WR, so buffered output has to leave before it.
      io_flush(r);
      if (shutdown(r->fd, SHUT_WR) < 0) sys_fail_path(r->path);
      r->mode &= ~ZT_IO_WRITABLE;
      return ZT_VALUE_NIL;
    }
    raise_str(zt_eIOError, "closing non-duplex IO for writing");
  }
  if (!(r->mode & ZT_IO_WRITABLE)) raise_str(zt_eIOError, "closing non-duplex IO for writing");
  return io_close_m(self);
}

// Works on closed records too, unlike io_rec, which raises for them. An IO with a separate write
// side counts as closed only when both descriptors are gone.
zt_value io_closed_m(zt_value self) {
  zt_io_record *r = io_rec_any(self);
  zt_value wio = r->write_io;
  if (wio && wio != ZT_VALUE_NIL && ZT_IO_RECORD(wio) && ZT_IO_RECORD(wio)->fd >= 0) return ZT_VALUE_FALSE;
  return ZT_BOOL(r->fd < 0);
}

// ---------------------------------------------------------------- descriptor

zt_value io_fileno_m(zt_value self) { return ZT_INT2FIX(io_rec(self)->fd); }
zt_value io_to_io_m(zt_value self) { return self; }
zt_value io_pid_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  return r->pid > 0 ? ZT_INT2FIX(r->pid) : ZT_VALUE_NIL;
}
zt_value io_isatty_m(zt_value self) { return ZT_BOOL(isatty(io_rec(self)->fd)); }
zt_value io_binmode_m(zt_value self) {
  zt_io_ascii8bit_binmode(self);
  zt_value w = io_write_target(self);
  if (w != self) zt_io_ascii8bit_binmode(w);
  return self;
}
zt_value io_binmode_p(zt_value self) { return ZT_BOOL(io_rec(self)->mode & ZT_IO_BINMODE); }
// Autoclose is stored inverted: the IO_PREP bit means that the descriptor survives a close, so a
// set bit answers false here and the setter below clears it for true.
zt_value io_autoclose_p(zt_value self) { return ZT_BOOL(!(io_rec(self)->mode & IO_PREP)); }
zt_value io_set_autoclose(zt_value self, zt_value v) {
  zt_io_record *r = io_rec(self);
  if (ZT_TEST(v)) r->mode &= ~IO_PREP;
  else r->mode |= IO_PREP;
  return v;
}
zt_value io_close_on_exec_p(zt_value self) {
  zt_io_record *r = io_rec(self);
  int fl = fcntl(r->fd, F_GETFD);
  if (fl == -1) sys_fail_path(r->path);
  return ZT_BOOL(fl & FD_CLOEXEC);
}
zt_value io_set_close_on_exec(zt_value self, zt_value v) {
  zt_io_record *r = io_rec(self);
  int fl = fcntl(r->fd, F_GETFD);
  if (fl == -1) sys_fail_path(r->path);
  // Changes just the close-on-exec bit and keeps the other descriptor flags. If the bit is already
  // as wanted, the second fcntl is skipped.
  int nf = ZT_TEST(v) ? (fl | FD_CLOEXEC) : (fl & ~FD_CLOEXEC);
  if (nf != fl && fcntl(r->fd, F_SETFD, nf) == -1) sys_fail_path(r->path);
  return v;
}

// Shared by fcntl and ioctl. nil and false are passed as 0, true as 1 and integers by value. Any
// other argument must be a string, whose bytes serve as memory that the call can read and fill.
zt_value ctl_common(zt_value self, int argc, const zt_value *argv, bool is_ioctl) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_io_record *r = io_rec(self);
  unsigned long cmd = (unsigned long)to_long(argv[0]);
  zt_value arg = argc > 1 ? argv[1] : ZT_VALUE_NIL;
  long res;
  if (arg == ZT_VALUE_NIL || arg == ZT_VALUE_FALSE || arg == ZT_VALUE_TRUE || ZT_FIXNUM_P(arg) ||
      zt_type(arg) == T_BIGNUM) {
    long a = arg == ZT_VALUE_TRUE ? 1 : (arg == ZT_VALUE_NIL || arg == ZT_VALUE_FALSE) ? 0 : (long)to_long(arg);
    res = is_ioctl ? ioctl(r->fd, cmd, a) : fcntl(r->fd, (int)cmd, a);
  } else {
    zt_value s = check_string(arg);
    zt_str_modify(s);
    long len = zt_string_length(s);
    // How much the kernel writes depends on the command, so a short string is enlarged to 1024
    // bytes for the call and cut back afterwards. An 8-byte string is 1024 long during the call
    // and 8 again after it, with whatever was written into those 8 bytes.
    if (len < 1024) {
      zt_str_resize(s, 1024);
    }
    res = is_ioctl ? ioctl(r->fd, cmd, (char *)zt_string_ptr(s)) : fcntl(r->fd, (int)cmd, (char *)zt_string_ptr(s));
    if (len < 1024) zt_str_resize(s, len);
  }
  if (res < 0) sys_fail_path(r->path);
  return ZT_LONG2NUM(res);
}
zt_value io_fcntl_m(int argc, const zt_value *argv, zt_value self) { return ctl_common(self, argc, argv, false); }
zt_value io_ioctl_m(int argc, const zt_value *argv, zt_value self) { return ctl_common(self, argc, argv, true); }

zt_value io_external_encoding_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  // An explicitly set encoding wins, then binary mode. Failing both, an IO that cannot be read
  // reports nil and a readable one the process-wide default.
  if (r->enc) return zt_enc_from_encoding((zt_encoding_def *)r->enc);
  if (r->mode & ZT_IO_BINMODE) return zt_enc_from_encoding(zt_ascii8bit_encoding());
  if (!(r->mode & ZT_IO_READABLE)) return ZT_VALUE_NIL;
  return zt_enc_from_encoding(zt_default_external_encoding());
}
zt_value io_internal_encoding_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  return r->enc2 ? zt_enc_from_encoding((zt_encoding_def *)r->enc2) : ZT_VALUE_NIL;
}
zt_value io_set_encoding_m(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = take_opts(argc, argv);
  (void)opt;
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_io_record *r = io_rec(self);
  auto enc_of = [](zt_value v) -> zt_encoding_def * {
    if (v == ZT_VALUE_NIL) return nullptr;
    if (zt_type(v) == T_STRING) {
      std::string n = to_std_string(v);
      if (n == "-") return nullptr;
      return zt_enc_find(n.c_str());
    }
    return zt_to_encoding(v);
  };
  // One string with a colon names both encodings and is split at the first colon: "utf-8:utf-16le"
  // gives utf-8 outside and utf-16le inside. Without a second name the other branch clears the
  // internal encoding.
  if (argc == 1 && zt_type(argv[0]) == T_STRING && memchr(zt_string_ptr(argv[0]), ':', (size_t)zt_string_length(argv[0]))) {
    std::string encspec = to_std_string(argv[0]);
    size_t c = encspec.find(':');
    r->enc = zt_enc_find(encspec.substr(0, c).c_str());
    r->enc2 = zt_enc_find(encspec.substr(c + 1).c_str());
  } else {
    r->enc = enc_of(argv[0]);
    r->enc2 = argc > 1 ? enc_of(argv[1]) : nullptr;
  }
  return self;
}

zt_value io_stat_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  struct stat st;
  if (fstat(r->fd, &st) < 0) sys_fail_path(r->path);
  return stat_new_from(st);
}

zt_value io_inspect_m(zt_value self) {
  // Reads the record directly, since inspect must also work for uninitialized and closed objects,
  // for which io_rec raises. Typical results are "#<IO:fd 5>" and "#<File:a.txt (closed)>".
  zt_io_record *r = ZT_IO_RECORD(self);
  std::string s = "#<" + class_name_of(real_class(zt_class_of(self))) + ":";
  if (!r) return str_new(s + "(uninitialized)>");
  if (r->path != ZT_VALUE_NIL) s += to_std_string(r->path);
  else s += "fd " + std::to_string(r->fd);
  if (r->fd < 0) s += " (closed)";
  return str_new(s + ">");
}

// Points an existing IO at another IO or at a path. An open receiver keeps its descriptor number,
// because the new target is duplicated onto it, so whoever uses that number sees the new target.
zt_value io_reopen_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_io_record *r = io_rec_any(self);
  zt_value other = zt_type(argv[0]) == T_FILE ? argv[0] : zt_io_check_io(argv[0]);
  if (other != ZT_VALUE_NIL && argc == 1) {
    zt_io_record *o = io_rec(other);
    if (o->mode & ZT_IO_WRITABLE) io_flush(o);
    // Output already written to the receiver belongs to its old target, so it has to go out before
    // the descriptor is redirected.
    if (r->fd >= 0 && (r->mode & ZT_IO_WRITABLE)) io_flush(r);
    if (r->fd >= 0 && r->fd == o->fd) return self;
    if (r->fd < 0) {
      int nfd = zt_cloexec_dup(o->fd);
      if (nfd < 0) sys_fail_path(o->path);
      io_attach(self, nfd, o->mode & ~IO_PREP, o->path);
    } else {
      if (zt_cloexec_dup2(o->fd, r->fd) < 0) sys_fail_path(o->path);
      // Everything but IO_PREP comes from the other IO. Whether the descriptor survives a close is
      // a property of the receiver and stays as it was.
      r->mode = (o->mode & ~IO_PREP) | (r->mode & IO_PREP);
      r->path = o->path;
      // Unread bytes came from the old target and must not be mixed with input from the new one.
      r->rbuf.off = r->rbuf.len = 0;
    }
    zt_io_record *nr = ZT_IO_RECORD(self);
    if (o->rbuf.len == 0) {
      off_t pos = lseek(o->fd, 0, SEEK_CUR);
      if (pos >= 0) lseek(nr->fd, pos, SEEK_SET);
    }
    if (nr->fd == 2) nr->mode |= ZT_IO_SYNC;
    return self;
  }
  zt_value path = file_path_string(argv[0]);
  OpenArgs oa;
  if (argc > 1) parse_open_args(argv[1], ZT_VALUE_NIL, ZT_VALUE_NIL, oa);
  else if (r->fd >= 0) {
    // With no mode given the receiver's current access, append and binary bits are reused for the
    // new file.
    oa.fmode = r->mode & (ZT_IO_READWRITE | ZT_IO_APPEND | ZT_IO_BINMODE);
    oa.oflags = io_oflags_of_fmode(oa.fmode);
    if ((oa.fmode & ZT_IO_WRITABLE) && !(oa.fmode & ZT_IO_READABLE)) oa.oflags |= O_CREAT | O_TRUNC;
  }
  std::string p = to_std_string(path);
  // The new file is opened under a temporary descriptor first, so a failed open leaves the
  // receiver attached to its old target.
  int nfd = zt_cloexec_open(p.c_str(), oa.oflags, oa.perm);
  if (nfd < 0) sys_fail_path(path);
  zt_update_max_fd(nfd);
  if (r->fd >= 0) {
    if (r->mode & ZT_IO_WRITABLE) io_flush(r);
    int old = r->fd;
    if (zt_cloexec_dup2(nfd, old) < 0) {
      close(nfd);
      sys_fail_path(path);
    }
    // The receiver's descriptor now refers to the new file as well, so the temporary one is no
    // longer needed and would otherwise leak.
    close(nfd);
    r->mode = (oa.fmode & ~(ZT_IO_CREATE | ZT_IO_TRUNC)) | (r->mode & (IO_PREP | ZT_IO_SYNC));
    r->path = path;
    r->rbuf.off = r->rbuf.len = 0;
  } else {
    io_attach(self, nfd, oa.fmode & ~(ZT_IO_CREATE | ZT_IO_TRUNC), path);
  }
  return self;
}

zt_value io_init_copy(zt_value self, zt_value orig) {
  if (self == orig) return self;
  zt_io_record *o = io_rec(orig);
  // Flushing before the descriptor is duplicated puts earlier output ahead of anything the copy
  // writes.
  if (o->mode & ZT_IO_WRITABLE) io_flush(o);
  int nfd = zt_cloexec_dup(o->fd);
  if (nfd < 0) sys_fail_path(o->path);
  zt_update_max_fd(nfd);
  // IO_PREP is not inherited: the duplicate is a new descriptor belonging to the copy, which is to
  // close it even if the original leaves its own open.
  io_attach(self, nfd, o->mode & ~IO_PREP, o->path);
  zt_io_record *r = ZT_IO_RECORD(self);
  r->enc = o->enc;
  r->enc2 = o->enc2;
  r->lineno = o->lineno;
  off_t pos = lseek(o->fd, 0, SEEK_CUR);
  if (pos >= 0) lseek(nfd, pos - o->rbuf.len, SEEK_SET);
  // The separate write side is duplicated too, so closing the copy does not close the original's
  // write end.
  if (o->write_io && o->write_io != ZT_VALUE_NIL) r->write_io = zt_obj_dup(o->write_io);
  return self;
}

// -------------------------------------------------------------------- select

struct SelEntry {
  zt_value obj;  // the object as given
  int fd;
  int which;  // 0 read, 1 write, 2 error
};

zt_value io_s_select(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 4) raise_arity(argc, 1, 4);
  timespec deadline{}, *dl = nullptr;
  if (argc > 3 && argv[3] != ZT_VALUE_NIL) {
    // The timeout becomes a fixed point in time once, so waits restarted after a signal do not
    // lengthen it.
    deadline = deadline_after(seconds_from(argv[3], "time interval"));
    dl = &deadline;
  }
  zt_value keep = zt_ary_new();  // keeps the objects visible to the collector
  std::vector<SelEntry> ents;
  zt_value ready[3] = {zt_ary_new(), zt_ary_new(), zt_ary_new()};
  bool any_ready = false;
  for (int w = 0; w < 3 && w < argc; w++) {
    if (argv[w] == ZT_VALUE_NIL) continue;
    zt_value list = check_array(argv[w]);
    zt_ary_push(keep, list);
    for (long i = 0; i < zt_array_length(list); i++) {
      zt_value obj = zt_array_ptr(list)[i];
      zt_value io = io_to_io(obj);
      // Readiness is tested on the write side, but the entry keeps the object the caller passed,
      // so the result contains what the caller can recognise.
      if (w == 1) io = io_write_target(io);
      zt_io_record *r = io_rec(io);
      // poll sees only the kernel's queue and not bytes already in rbuf. Such an IO is readable
      // now, so after the lists are gathered the call answers without polling and leaves the other
      // two result lists empty.
      if (w == 0 && r->rbuf.len > 0) {
        zt_ary_push(ready[0], obj);
        any_ready = true;
      }
      ents.push_back({obj, r->fd, w});
    }
  }
  if (any_ready) return zt_ary_new_from_values(3, ready);
  std::vector<pollfd> pfds(ents.size());
  std::vector<int> fds(ents.size());
  for (size_t i = 0; i < ents.size(); i++) fds[i] = ents[i].fd;
  for (;;) {
    for (size_t i = 0; i < ents.size(); i++) {
      pfds[i].fd = ents[i].fd;
      pfds[i].events = ents[i].which == 0 ? POLLIN : ents[i].which == 1 ? POLLOUT : POLLPRI;
      pfds[i].revents = 0;
    }
    timespec rel{}, *relp = nullptr;
    if (dl) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Time left in nanoseconds. A deadline of 10.2 s at 9.9 s gives 1000000000 + (200000000 -
      // 900000000) = 300000000, or 0.3 s. A deadline already past is clamped to 0, which makes
      // ppoll check once without waiting.
      int64_t ns = (int64_t)(dl->tv_sec - now.tv_sec) * 1000000000LL + (dl->tv_nsec - now.tv_nsec);
      if (ns < 0) ns = 0;
      rel.tv_sec = ns / 1000000000LL;
      rel.tv_nsec = ns % 1000000000LL;
      relp = &rel;
    }
    pollfd *pp = pfds.data();
    nfds_t np = pfds.size();
    // closing a watched IO from another thread wakes this one with IOError
    int n = blocking_on(fds.data(), fds.size(), [&] { return ppoll(pp, np, relp, nullptr); });
    if (n < 0) {
      if (errno == EINTR) continue;
      zt_sys_fail("select(2)");
    }
    if (n == 0) return ZT_VALUE_NIL;
    for (size_t i = 0; i < ents.size(); i++) {
      short re = pfds[i].revents;
      // poll flags a bad descriptor in its entry instead of failing as a whole, so the flag is
      // turned into an EBADF error here.
      if (re & POLLNVAL) {
        errno = EBADF;
        zt_sys_fail("select(2)");
      }
      // Hang-up and error count as ready for reading and writing, because the next call would
      // return at once: a pipe whose writer is gone reads as end of file. The third list reacts to
      // urgent data only.
      bool hit = ents[i].which == 2 ? (re & POLLPRI) != 0 : (re & (pfds[i].events | POLLHUP | POLLERR)) != 0;
      if (hit) zt_ary_push(ready[ents[i].which], ents[i].obj);
    }
    // Using keep after the loop stops the compiler from dropping it early, which would leave the
    // lists unprotected during the wait.
    zt_gc_guarded_ptr(&keep);
    return zt_ary_new_from_values(3, ready);
  }
}

// ------------------------------------------------- class-level file shortcuts

zt_value open_path_for(zt_value path, const char *mode, zt_value opt) {
  zt_value p = file_path_string(path);
  OpenArgs oa;
  zt_value m = mode ? str_new(mode) : ZT_VALUE_NIL;
  // A mode in the options replaces the default one, so the positional mode is withdrawn to avoid
  // giving two. The undefined default tells a missing key from one set to nil.
  if (opt != ZT_VALUE_NIL && zt_hash_lookup2(opt, ZT_ID_TO_SYM(zt_intern("mode")), ZT_VALUE_UNDEF) != ZT_VALUE_UNDEF) m = ZT_VALUE_NIL;
  parse_open_args(m, ZT_VALUE_NIL, opt, oa);
  return file_open_with(zt_cFile, p, oa);
}

// Arguments for read_body, passed as a pointer through zt_ensure's single value. The struct stays
// on the caller's stack until zt_ensure returns.
struct ReadArgs {
  zt_value io;
  zt_value len, offset;
};

zt_value read_body(zt_value p) {
  auto *a = (ReadArgs *)(uintptr_t)p;
  // The offset goes through the ordinary seek, so a file that cannot be positioned raises here,
  // and the surrounding zt_ensure still closes it.
  if (a->offset != ZT_VALUE_NIL) {
    zt_value args[1] = {a->offset};
    io_seek_m(1, args, a->io);
  }
  if (a->len == ZT_VALUE_NIL) return io_read_m(0, nullptr, a->io);
  zt_value args[1] = {a->len};
  return io_read_m(1, args, a->io);
}

zt_value s_read_common(int argc, const zt_value *argv, const char *mode) {
  zt_value opt = take_opts(argc, argv);
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  // Length and offset are checked before the file is opened, so a bad argument leaves nothing to
  // clean up.
  if (argc > 1 && argv[1] != ZT_VALUE_NIL) len_arg(argv[1]);
  if (argc > 2 && argv[2] != ZT_VALUE_NIL && to_long(argv[2]) < 0)
    zt_raise(zt_eArgError, "negative offset %ld given", (long)to_long(argv[2]));
  ReadArgs a{open_path_for(argv[0], mode, opt), argc > 1 ? argv[1] : ZT_VALUE_NIL, argc > 2 ? argv[2] : ZT_VALUE_NIL};
  return zt_ensure(read_body, (zt_value)(uintptr_t)&a, io_close_ensure, a.io);
}
zt_value io_s_read(int argc, const zt_value *argv, zt_value) { return s_read_common(argc, argv, "r"); }
zt_value io_s_binread(int argc, const zt_value *argv, zt_value) { return s_read_common(argc, argv, "rb"); }

struct LinesArgs {
  zt_value io;
  int argc;
  const zt_value *argv;
  bool each;
};
zt_value lines_body(zt_value p) {
  auto *a = (LinesArgs *)(uintptr_t)p;
  if (a->each) return io_each_line_m(a->argc, a->argv, a->io);
  return io_readlines_m(a->argc, a->argv, a->io);
}
zt_value s_lines_common(int argc, const zt_value *argv, bool each) {
  zt_value opt = take_opts(argc, argv);
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  // Skips the path and leaves the gets-style arguments: foreach("f", "\n", 80) passes on a
  // separator and a limit with argc 2.
  LinesArgs a{open_path_for(argv[0], "r", opt), argc - 1, argv + 1, each};
  return zt_ensure(lines_body, (zt_value)(uintptr_t)&a, io_close_ensure, a.io);
}
zt_value io_s_readlines(int argc, const zt_value *argv, zt_value) { return s_lines_common(argc, argv, false); }
zt_value io_s_foreach(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("foreach")), argc, argv);
  // each_line would answer the IO, which is closed by now, so foreach returns nil instead.
  s_lines_common(argc, argv, true);
  return ZT_VALUE_NIL;
}

struct WriteArgs {
  zt_value io, str, offset;
};
zt_value write_body(zt_value p) {
  auto *a = (WriteArgs *)(uintptr_t)p;
  if (a->offset != ZT_VALUE_NIL) {
    zt_value args[1] = {a->offset};
    io_seek_m(1, args, a->io);
  }
  return io_write_m(a->io, a->str);
}
zt_value s_write_common(int argc, const zt_value *argv, bool bin) {
  zt_value opt = take_opts(argc, argv);
  if (argc < 2 || argc > 3) raise_arity(argc, 2, 3);
  zt_value offset = argc > 2 ? argv[2] : ZT_VALUE_NIL;
  // Without an offset the file is truncated. With one it is opened read-write and keeps its
  // content, so writing "X" at offset 3 into "abcdef" gives "abcXef".
  const char *mode = offset != ZT_VALUE_NIL ? (bin ? "r+b" : "r+") : (bin ? "wb" : "w");
  zt_value io;
  if (offset != ZT_VALUE_NIL) {
    // write into an existing file, creating it when missing
    zt_value p = file_path_string(argv[0]);
    OpenArgs oa;
    parse_open_args(str_new(mode), ZT_VALUE_NIL, opt, oa);
    oa.oflags |= O_CREAT;
    io = file_open_with(zt_cFile, p, oa);
  } else {
    io = open_path_for(argv[0], mode, opt);
  }
  WriteArgs a{io, argv[1], offset};
  return zt_ensure(write_body, (zt_value)(uintptr_t)&a, io_close_ensure, io);
}
zt_value io_s_write(int argc, const zt_value *argv, zt_value) { return s_write_common(argc, argv, false); }
zt_value io_s_binwrite(int argc, const zt_value *argv, zt_value) { return s_write_common(argc, argv, true); }

struct CopyArgs {
  zt_value src, dst;
  int64_t length;  // -1: to the end
  int64_t offset;  // -1: current position
  // nil unless copy_stream opened the stream itself from a path; streams passed in by the caller
  // stay open.
  zt_value close_src, close_dst;
};

// Copies in chunks of up to 64 KiB and returns the bytes copied. With an offset it uses pread on
// the source descriptor, bypassing the read buffer; otherwise it consumes the source through its
// buffer or its own read methods.
zt_value copy_body(zt_value p) {
  auto *a = (CopyArgs *)(uintptr_t)p;
  int64_t total = 0;
  bool src_io = zt_type(a->src) == T_FILE, dst_io = zt_type(a->dst) == T_FILE;
  zt_io_record *sr = src_io ? io_rec(a->src) : nullptr;
  zt_io_record *dr = dst_io ? io_rec(io_write_target(a->dst)) : nullptr;
  if (sr) io_check_readable(sr);
  if (dr) io_check_writable(dr);
  if (a->offset >= 0) {
    if (!sr) zt_raise(zt_eArgError, "cannot specify src_offset for non-IO");
    // copying from an offset leaves the source position alone
    std::string buf(64 * 1024, '\0');
    int64_t off = a->offset;
    for (;;) {
      size_t want = buf.size();
      // Limits the last chunk to what is missing. With a length of 100000 and full reads the sizes
      // are 65536 and 34464, then want is 0 and the loop ends. A negative length copies to the
      // end.
      if (a->length >= 0 && (int64_t)want > a->length - total) want = (size_t)(a->length - total);
      if (want == 0) break;
      int fd = sr->fd;
      char *dst = buf.data();
      ssize_t n = blocking(fd, [&] { return pread(fd, dst, want, off); });
      if (n < 0) {
        if (errno == EINTR) continue;
        sys_fail_path(sr->path);
      }
      if (n == 0) break;
      zt_value chunk = str_new(std::string_view(buf.data(), (size_t)n), ENCIDX_ASCII8BIT);
      if (dr) io_write_bytes(dr, buf.data(), (size_t)n);
      else zt_funcall(a->dst, id_write_s, 1, chunk);
      off += n;
      total += n;
    }
    return ZT_LONG2NUM(total);
  }
  for (;;) {
    long want = 64 * 1024;
    if (a->length >= 0 && want > a->length - total) want = (long)(a->length - total);
    if (want == 0) break;
    zt_value chunk;
    if (sr) {
      // the chunk leaves the source's buffer before the write, which may block
      IoReadGuard g(sr);
      if (sr->rbuf.len == 0 && io_fill(sr) == 0) break;
      // Takes what is buffered even if it is less than want, so data from a slow source is passed
      // on as it arrives.
      long n = sr->rbuf.len < want ? sr->rbuf.len : want;
      chunk = str_new(std::string_view(sr->rbuf.ptr + sr->rbuf.off, (size_t)n), ENCIDX_ASCII8BIT);
      sr->rbuf.off += (int32_t)n;
      sr->rbuf.len -= (int32_t)n;
    } else {
      zt_value args[1] = {ZT_LONG2NUM(want)};
      // readpartial is preferred because it returns what is available rather than waiting for a
      // full chunk. The two signal the end differently, by EOFError or by nil, and both are
      // handled below.
      zt_ident mid = zt_respond_to(a->src, zt_intern("readpartial")) ? zt_intern("readpartial") : zt_intern("read");
      int st = 0;
      struct RP {
        zt_value src;
        zt_ident mid;
        zt_value *args;
      } rp{a->src, mid, args};
      chunk = zt_protect([](zt_value q) -> zt_value {
        auto *x = (RP *)(uintptr_t)q;
        return zt_funcall2(x->src, x->mid, 1, x->args);
      }, (zt_value)(uintptr_t)&rp, &st);
      if (st) {
        if (ZT_TEST(zt_obj_is_kind_of(zt_errinfo(), zt_eEOFError))) {
          // EOFError is the normal end of the source here, so it is cleared and the copy finishes
          // with its total. Other exceptions continue.
          current->pending = nullptr;
          zt_set_errinfo(ZT_VALUE_NIL);
          break;
        }
        zt_jump_tag(st);
      }
      if (chunk == ZT_VALUE_NIL) break;
      chunk = check_string(chunk);
      if (zt_string_length(chunk) == 0) break;
    }
    if (dr) io_write_bytes(dr, zt_string_ptr(chunk), (size_t)zt_string_length(chunk));
    else zt_funcall(a->dst, id_write_s, 1, chunk);
    total += zt_string_length(chunk);
  }
  // The chunks may still be in the destination's write buffer. A sync IO is not supposed to hold
  // output back, so it is flushed before returning; others keep normal buffering.
  if (dr && (dr->mode & ZT_IO_SYNC)) io_flush(dr);
  return ZT_LONG2NUM(total);
}

zt_value copy_ensure(zt_value p) {
  auto *a = (CopyArgs *)(uintptr_t)p;
  if (a->close_dst != ZT_VALUE_NIL) io_close_ensure(a->close_dst);
  if (a->close_src != ZT_VALUE_NIL) io_close_ensure(a->close_src);
  return ZT_VALUE_NIL;
}

zt_value io_s_copy_stream(int argc, const zt_value *argv, zt_value) {
  if (argc < 2 || argc > 4) raise_arity(argc, 2, 4);
  CopyArgs a{argv[0], argv[1], -1, -1, ZT_VALUE_NIL, ZT_VALUE_NIL};
  if (argc > 2 && argv[2] != ZT_VALUE_NIL) a.length = to_long(argv[2]);
  if (argc > 3 && argv[3] != ZT_VALUE_NIL) a.offset = to_long(argv[3]);
  // Returns the stream to use and whether it was opened here and so must be closed here. IOs and
  // objects convertible to one are used as they are, strings and path objects are opened as files,
  // and anything else is used through its own read or write methods.
  auto as_io = [](zt_value v, bool write) -> std::pair<zt_value, bool> {
    if (zt_type(v) == T_FILE) return {v, false};
    zt_value io = zt_io_check_io(v);
    if (io != ZT_VALUE_NIL) return {io, false};
    if (zt_type(v) == T_STRING || zt_respond_to(v, id_to_path))
      return {open_path_for(v, write ? "wb" : "rb", ZT_VALUE_NIL), true};
    return {v, false};
  };
  // The source is opened before the destination, so a missing source file raises before the
  // destination is created or truncated.
  auto s = as_io(a.src, false);
  a.src = s.first;
  if (s.second) a.close_src = a.src;
  auto d = as_io(a.dst, true);
  a.dst = d.first;
  if (d.second) a.close_dst = a.dst;
  return zt_ensure(copy_body, (zt_value)(uintptr_t)&a, copy_ensure, (zt_value)(uintptr_t)&a);
}

// --------------------------------------------------------- output callers

zt_value io_puts_m(int argc, const zt_value *argv, zt_value io) { return zt_io_puts(argc, argv, io); }
zt_value io_print_m(int argc, const zt_value *argv, zt_value io) { return zt_io_print(argc, argv, io); }
zt_value io_printf_m(int argc, const zt_value *argv, zt_value io) { return zt_io_printf(argc, argv, io); }
zt_value io_addstr_m(zt_value io, zt_value s) { return zt_io_addstr(io, s); }

zt_value lineno_get(zt_ident, void *) { return lineno_v; }
// Assigning $. converts the value to an integer and changes only the shared number, not the
// counter of any IO.
void lineno_set(zt_value v, zt_ident, void *) { lineno_v = ZT_INT2FIX(to_long(v)); }

}  // namespace

// Makes io_write_m callable from outside, as the function itself is local to the unnamed
// namespace.
zt_value io_write_method(zt_value self, zt_value str) { return io_write_m(self, str); }

void init_io_methods() {
  zt_value c = zt_cIO;
  // lineno_v is a plain static variable, so it is registered with the collector before the script
  // can reach it through $.
  zt_gc_register_address(&lineno_v);
  lineno_v = ZT_INT2FIX(0);
  zt_define_virtual_variable("$.", lineno_get, lineno_set);
  define_singleton_methods(c, {
                                  {"new", fn(io_s_new), -1},
                                  {"for_fd", fn(io_s_for_fd), -1},
                                  {"open", fn(io_s_open), -1},
                                  {"sysopen", fn(io_s_sysopen), -1},
                                  {"pipe", fn(io_s_pipe), -1},
                                  {"select", fn(io_s_select), -1},
                                  {"try_convert", fn(io_s_try_convert), 1},
                                  {"read", fn(io_s_read), -1},
                                  {"binread", fn(io_s_binread), -1},
                                  {"readlines", fn(io_s_readlines), -1},
                                  {"foreach", fn(io_s_foreach), -1},
                                  {"write", fn(io_s_write), -1},
                                  {"binwrite", fn(io_s_binwrite), -1},
                                  {"copy_stream", fn(io_s_copy_stream), -1},
                              });
  // An arity of -1 marks functions that take argc and argv and check the count themselves; the
  // others get a fixed number of arguments. Aliases such as each and lines share one function, so
  // a change affects every name bound to it.
  define_methods(c, {
                        {"initialize", fn(io_initialize_fd), -1},
                        {"initialize_copy", fn(io_init_copy), 1},
                        {"read", fn(io_read_m), -1},
                        {"readpartial", fn(io_readpartial), -1},
                        {"read_nonblock", fn(io_read_nonblock), -1},
                        {"sysread", fn(io_sysread), -1},
                        {"gets", fn(io_gets_m), -1},
                        {"readline", fn(io_readline_m), -1},
                        {"readlines", fn(io_readlines_m), -1},
                        {"to_a", fn(io_readlines_m), -1},
                        {"each_line", fn(io_each_line_m), -1},
                        {"each", fn(io_each_line_m), -1},
                        {"lines", fn(io_each_line_m), -1},
                        {"getc", fn(io_getc_m), 0},
                        {"readchar", fn(io_readchar_m), 0},
                        {"getbyte", fn(io_getbyte_m), 0},
                        {"readbyte", fn(io_readbyte_m), 0},
                        {"ungetc", fn(zt_io_ungetc), 1},
                        {"ungetbyte", fn(io_ungetbyte_m), 1},
                        {"each_byte", fn(io_each_byte_m), 0},
                        {"bytes", fn(io_each_byte_m), 0},
                        {"each_char", fn(io_each_char_m), 0},
                        {"chars", fn(io_each_char_m), 0},
                        {"eof?", fn(io_eof_m), 0},
                        {"eof", fn(io_eof_m), 0},
                        {"write", fn(io_write_m), 1},
                        {"syswrite", fn(io_syswrite_m), 1},
                        {"write_nonblock", fn(io_write_nonblock_m), -1},
                        {"print", fn(io_print_m), -1},
                        {"puts", fn(io_puts_m), -1},
                        {"printf", fn(io_printf_m), -1},
                        {"putc", fn(io_putc_m), 1},
                        {"<<", fn(io_addstr_m), 1},
                        {"flush", fn(io_flush_m), 0},
                        {"sync", fn(io_sync_m), 0},
                        {"sync=", fn(io_set_sync_m), 1},
                        {"fsync", fn(io_fsync_m), 0},
                        {"fdatasync", fn(io_fdatasync_m), 0},
                        {"seek", fn(io_seek_m), -1},
                        {"sysseek", fn(io_sysseek_m), -1},
                        {"pos", fn(io_tell_m), 0},
                        {"tell", fn(io_tell_m), 0},
                        {"pos=", fn(io_set_pos_m), 1},
                        {"rewind", fn(io_rewind_m), 0},
                        {"lineno", fn(io_lineno_m), 0},
                        {"lineno=", fn(io_set_lineno_m), 1},
                        {"close", fn(io_close_m), 0},
                        {"close_read", fn(io_close_read_m), 0},
                        {"close_write", fn(io_close_write_m), 0},
                        {"closed?", fn(io_closed_m), 0},
                        {"fileno", fn(io_fileno_m), 0},
                        {"to_i", fn(io_fileno_m), 0},
                        {"to_io", fn(io_to_io_m), 0},
                        {"pid", fn(io_pid_m), 0},
                        {"isatty", fn(io_isatty_m), 0},
                        {"tty?", fn(io_isatty_m), 0},
                        {"binmode", fn(io_binmode_m), 0},
                        {"binmode?", fn(io_binmode_p), 0},
                        {"autoclose?", fn(io_autoclose_p), 0},
                        {"autoclose=", fn(io_set_autoclose), 1},
                        {"close_on_exec?", fn(io_close_on_exec_p), 0},
                        {"close_on_exec=", fn(io_set_close_on_exec), 1},
                        {"fcntl", fn(io_fcntl_m), -1},
                        {"ioctl", fn(io_ioctl_m), -1},
                        {"external_encoding", fn(io_external_encoding_m), 0},
                        {"internal_encoding", fn(io_internal_encoding_m), 0},
                        {"set_encoding", fn(io_set_encoding_m), -1},
                        {"stat", fn(io_stat_m), 0},
                        {"reopen", fn(io_reopen_m), -1},
                        {"inspect", fn(io_inspect_m), 0},
                    });
  // The platform's own values are exported, so whence_arg can pass them to lseek without
  // translation.
  zt_define_const(c, "SEEK_SET", ZT_INT2FIX(SEEK_SET));
  zt_define_const(c, "SEEK_CUR", ZT_INT2FIX(SEEK_CUR));
  zt_define_const(c, "SEEK_END", ZT_INT2FIX(SEEK_END));
  // Kernel's select uses the same function, which ignores its receiver.
  define_private_methods(zt_mKernel, {{"select", fn(io_s_select), -1}});
}

}  // namespace zt
