// Terminal modes for IO objects: raw, cooked and no-echo modes, a keystroke, the window
// size, input and output flushing, the controlling terminal (IO.console) and
// IO::readable#getch.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include "zolt/zolt.h"
#include "zolt/io.h"
#include "zolt/cxx.h"

namespace {

// Switches terminal settings through termios, either for the length of a block or one read, or
// lastingly for the methods ending in an exclamation mark and echo=. A setter edits a termios
// copy; ttymode saves the old settings, applies the setter to the read and write descriptors, runs
// the body and restores them, while set_mode_for_good applies it without restoring. Window size
// and queue flushing go straight to the descriptor. console_dev caches one open terminal object as
// a constant of the class. Init_console fills these two ids before it registers the methods that
// use them.
zt_ident id_getc, id_console;

// VMIN and VTIME for raw modes; a field below 0 leaves that control character alone.
struct RawmodeLimits {
  int32_t min_count;
  int32_t time_tenths;
};

using Setter = void (*)(termios *, const RawmodeLimits *);

void set_rawmode(termios *t, const RawmodeLimits *lim) {
  t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t->c_oflag &= ~OPOST;
  t->c_cflag &= ~(CSIZE | PARENB);
  t->c_cflag |= CS8;
  t->c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // Without limits VMIN and VTIME keep their current values. Only the low 8 bits of a limit are
  // stored, so 256 ends up as 0.
  if (lim) {
    if (lim->min_count >= 0) t->c_cc[VMIN] = static_cast<cc_t>(lim->min_count & 0xff);
    if (lim->time_tenths >= 0) t->c_cc[VTIME] = static_cast<cc_t>(lim->time_tenths & 0xff);
  }
}

void set_cookedmode(termios *t, const RawmodeLimits *) {
  t->c_iflag |= (BRKINT | ISTRIP | ICRNL | IXON);
  t->c_oflag |= OPOST;
  t->c_lflag |= (ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
}

void set_noecho(termios *t, const RawmodeLimits *) { t->c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL); }
void set_echo(termios *t, const RawmodeLimits *) { t->c_lflag |= (ECHO | ECHOE | ECHOK | ECHONL); }
// Looks at two of the four bits that set_noecho clears: ECHOE and ECHOK alone do not count as
// echoing.
bool echo_p(const termios *t) { return (t->c_lflag & (ECHO | ECHONL)) != 0; }

// tcsetattr, retried while a signal interrupts it.
bool setattr(int fd, const termios *t) {
  // TCSAFLUSH lets pending output drain and discards unread input, so changing the mode also drops
  // what was typed ahead.
  while (tcsetattr(fd, TCSAFLUSH, t) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Fills saved before changing anything, so it can serve for the restore. On false, errno still
// belongs to the call that failed.
bool set_ttymode(int fd, termios *saved, Setter setter, const RawmodeLimits *lim) {
  if (tcgetattr(fd, saved) != 0) return false;
  termios scratch = *saved;
  setter(&scratch, lim);
  return setattr(fd, &scratch);
}

int get_write_fd(const zt_io_record *fptr) {
  if (fptr->write_io && !ZT_NIL_P(fptr->write_io)) return zt_io_get_record(fptr->write_io)->fd;
  return fptr->fd;
}

zt_value getc_call(zt_value io) { return zt_funcall2(io, id_getc, 0, nullptr); }
zt_value yield_io(zt_value io) { return zt_yield(io); }

zt_value ttymode(zt_value io, zt_value (*body)(zt_value), Setter setter, const RawmodeLimits *lim) {
  int status = -1, saved_errno = 0;
  zt_value result = ZT_VALUE_NIL;
  termios t[2];
  zt_io_record *fptr = zt_io_get_record(io);
  // both descriptors are looked up before either changes, so a closed write IO raises
  // with nothing changed
  int r = fptr->fd;
  int w = get_write_fd(fptr);
  if (r != -1) {
    // One descriptor that accepts the mode is enough to go on, as when only one side is a
    // terminal. Setting r or w to -1 marks that side as having nothing to restore.
    if (set_ttymode(r, &t[0], setter, lim)) {
      status = 0;
    } else {
      saved_errno = errno;
      r = -1;
    }
  }
  // When both descriptors are the same, a second pass would save the already changed settings and
  // restore those at the end.
  if (w != -1 && w != r) {
    if (set_ttymode(w, &t[1], setter, lim)) {
      status = 0;
    } else {
      saved_errno = errno;
      w = -1;
    }
  }
  // zt_protect turns an exception from the body into a nonzero status, so the restore below still
  // runs before the exception continues.
  if (status == 0) result = zt_protect(body, io, &status);
  // The body may have given the IO another descriptor, so the record is read again and settings go
  // back only where the number still matches.
  fptr = zt_io_get_record(io);
  if (r != -1 && r == fptr->fd) {
    if (!setattr(r, &t[0])) {
      saved_errno = errno;
      status = -1;
    }
  }
  if (w != -1 && w != r && w == get_write_fd(fptr)) {
    if (!setattr(w, &t[1])) {
      saved_errno = errno;
      status = -1;
    }
  }
  // A failed restore sets -1 and so takes precedence over an exception from the body, which
  // otherwise continues through zt_jump_tag.
  if (status == -1) {
    errno = saved_errno;
    zt_sys_fail(nullptr);
  }
  if (status) zt_jump_tag(status);
  return result;
}

// Returns lim or null, so the caller's struct must outlive the result. Null means neither option
// was given and the terminal's own limits stay. With time 0.5 alone, min_count is 1 and
// time_tenths 5; a negative min leaves VMIN untouched.
RawmodeLimits *rawmode_opt(int argc, const zt_value *argv, RawmodeLimits *lim) {
  zt_value opts = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "0:", &opts);
  if (ZT_NIL_P(opts)) return nullptr;
  zt_value vmin = zt_hash_aref(opts, ZT_ID_TO_SYM(zt_intern("min")));
  zt_value vtime = zt_hash_aref(opts, ZT_ID_TO_SYM(zt_intern("time")));
  RawmodeLimits *answer = nullptr;
  lim->min_count = 1;
  lim->time_tenths = 0;
  if (!ZT_NIL_P(vmin)) {
    lim->min_count = zt_num2int_inline(vmin);
    answer = lim;
  }
  if (!ZT_NIL_P(vtime)) {
    // Multiplying through the value's own method, before converting to an integer, keeps fractions
    // of a second: 0.25 becomes 2.5 and then 2.
    zt_value ten = ZT_INT2FIX(10);
    lim->time_tenths = zt_num2int_inline(zt_funcall3(vtime, zt_intern("*"), 1, &ten));
    answer = lim;
  }
  return answer;
}

zt_value console_raw(int argc, const zt_value *argv, zt_value io) {
  RawmodeLimits lim;
  const RawmodeLimits *p = rawmode_opt(argc, argv, &lim);
  return ttymode(io, yield_io, set_rawmode, p);
}

// The one-shot modes change the read descriptor only and leave the change in force.
zt_value set_mode_for_good(zt_value io, Setter setter, const RawmodeLimits *lim) {
  zt_io_record *fptr = zt_io_get_record(io);
  termios t;
  if (tcgetattr(fptr->fd, &t) != 0) zt_sys_fail(nullptr);
  setter(&t, lim);
  if (!setattr(fptr->fd, &t)) zt_sys_fail(nullptr);
  return io;
}

zt_value console_set_raw(int argc, const zt_value *argv, zt_value io) {
  RawmodeLimits lim;
  const RawmodeLimits *p = rawmode_opt(argc, argv, &lim);
  return set_mode_for_good(io, set_rawmode, p);
}

zt_value console_cooked(zt_value io) { return ttymode(io, yield_io, set_cookedmode, nullptr); }
zt_value console_set_cooked(zt_value io) { return set_mode_for_good(io, set_cookedmode, nullptr); }

zt_value console_getch(int argc, const zt_value *argv, zt_value io) {
  RawmodeLimits lim;
  const RawmodeLimits *p = rawmode_opt(argc, argv, &lim);
  // The terminal is raw just for this one getc call, and the previous settings return even if it
  // raises.
  return ttymode(io, getc_call, set_rawmode, p);
}

zt_value console_set_echo(zt_value io, zt_value f) {
  return set_mode_for_good(io, ZT_TEST(f) ? set_echo : set_noecho, nullptr);
}

zt_value console_echo_p(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  termios t;
  if (tcgetattr(fptr->fd, &t) != 0) zt_sys_fail(nullptr);
  return ZT_BOOL(echo_p(&t));
}

zt_value console_noecho(zt_value io) { return ttymode(io, yield_io, set_noecho, nullptr); }

zt_value console_winsize(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  winsize ws;
  // The size is asked of the write descriptor, which may differ from the one used for reading.
  if (ioctl(get_write_fd(fptr), TIOCGWINSZ, &ws) != 0) zt_sys_fail(nullptr);
  return zt_assoc_new(ZT_INT2FIX(ws.ws_row), ZT_INT2FIX(ws.ws_col));
}

zt_value console_set_winsize(zt_value io, zt_value size) {
  zt_io_record *fptr = zt_io_get_record(io);
  zt_value ary = zt_Array(size);
  zt_value row = ZT_VALUE_NIL, col = ZT_VALUE_NIL, xpix = ZT_VALUE_NIL, ypix = ZT_VALUE_NIL;
  // Takes two to four elements. [24, 80] sets 24 rows and 80 columns, and the missing pixel sizes
  // become 0.
  zt_scan_args(static_cast<int>(zt_array_length(ary)), zt_array_ptr(ary), "22", &row, &col, &xpix,
               &ypix);
  int fd = get_write_fd(fptr);
  winsize ws{};
  auto field = [](zt_value v) {
    return ZT_NIL_P(v) ? static_cast<unsigned short>(0) : static_cast<unsigned short>(zt_num2uint(v));
  };
  ws.ws_row = field(row);
  ws.ws_col = field(col);
  ws.ws_xpixel = field(xpix);
  ws.ws_ypixel = field(ypix);
  if (ioctl(fd, TIOCSWINSZ, &ws) != 0) zt_sys_fail(nullptr);
  return io;
}

zt_value console_iflush(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  // tcflush discards input the terminal has received but nobody has read; it does not touch the IO
  // object's own buffer.
  if (tcflush(fptr->fd, TCIFLUSH) != 0) zt_sys_fail(nullptr);
  return io;
}

zt_value console_oflush(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  // Discards output that was written but not yet transmitted, rather than waiting for it to go
  // out.
  if (tcflush(get_write_fd(fptr), TCOFLUSH) != 0) zt_sys_fail(nullptr);
  return io;
}

zt_value console_ioflush(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  int r = fptr->fd, w = get_write_fd(fptr);
  // Separate descriptors each lose only their own direction. A shared one, or a missing write
  // side, is handled by a single call for both directions.
  if (w != -1 && w != r) {
    if (tcflush(r, TCIFLUSH) != 0) zt_sys_fail(nullptr);
    if (tcflush(w, TCOFLUSH) != 0) zt_sys_fail(nullptr);
  } else if (tcflush(r, TCIOFLUSH) != 0) {
    zt_sys_fail(nullptr);
  }
  return io;
}

zt_value console_dev(zt_value klass) {
  // IO and File share one cached console, while another subclass keeps its own.
  if (klass == zt_cIO) klass = zt_cFile;
  if (zt_const_defined(klass, id_console)) {
    zt_value con = zt_const_get(klass, id_console);
    // The cached object is reused only while it is a file with an open descriptor. Otherwise the
    // constant is removed, so that the new console can be stored under the same name.
    if (!ZT_SPECIAL_CONST_P(con) && ZT_BUILTIN_TYPE(con) == T_FILE && ZT_IO_RECORD(con) &&
        ZT_IO_RECORD(con)->fd != -1)
      return con;
    zt_const_remove(klass, id_console);
  }
  int fd = zt_cloexec_open("/dev/tty", O_RDWR, 0);
  // A process without a controlling terminal gets nil and no constant is set, so the next call
  // tries again.
  if (fd < 0) return ZT_VALUE_NIL;
  zt_update_max_fd(fd);
  zt_value args[2] = {ZT_INT2FIX(fd), ZT_INT2FIX(O_RDWR)};
  zt_value con = zt_class_new_instance(2, args, klass);
  zt_io_record *fptr = zt_io_get_record(con);
  fptr->path = zt_obj_freeze(zt_str_new_cstr("/dev/tty"));
  // Sync mode keeps prompts and other short writes from waiting in the buffer.
  fptr->mode |= ZT_IO_SYNC;
  zt_const_set(klass, id_console, con);
  return con;
}

// Changes no terminal mode: it forwards its arguments to the object's own getc, so it also suits
// readers that are not terminals.
zt_value io_getch(int argc, const zt_value *argv, zt_value io) {
  return zt_funcall2(io, zt_intern("getc"), argc, argv);
}

}  // namespace

extern "C" ZT_API void InitVM_console(void) {
  using zolt::method_fn;
  zolt::define_methods(zt_cIO, {
      {"raw", method_fn(console_raw), -1},
      {"raw!", method_fn(console_set_raw), -1},
      {"cooked", method_fn(console_cooked), 0},
      {"cooked!", method_fn(console_set_cooked), 0},
      {"getch", method_fn(console_getch), -1},
      {"echo=", method_fn(console_set_echo), 1},
      {"echo?", method_fn(console_echo_p), 0},
      {"noecho", method_fn(console_noecho), 0},
      {"winsize", method_fn(console_winsize), 0},
      {"winsize=", method_fn(console_set_winsize), 1},
      {"iflush", method_fn(console_iflush), 0},
      {"oflush", method_fn(console_oflush), 0},
      {"ioflush", method_fn(console_ioflush), 0},
  });
  zt_define_singleton_method(zt_cIO, "console", method_fn(console_dev), 0);
  zt_value readable = zt_define_module_under(zt_cIO, "readable");
  zt_define_method(readable, "getch", method_fn(io_getch), -1);
}

extern "C" ZT_API void Init_console(void) {
  id_getc = zt_intern("getc");
  id_console = zt_intern("console");
  InitVM_console();
}
