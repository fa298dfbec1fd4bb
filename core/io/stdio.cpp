// Standard streams and the IO output calls (puts, print, printf, <<) that call the receiver's write.
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "internal.h"
#include "vm/vm.h"
#include "zolt/io.h"

namespace zt {

namespace {

zt_ident id_write;

zt_io_record *io_record_new(int fd, int mode) {
  auto *r = (zt_io_record *)zolt_xcalloc(1, sizeof(zt_io_record));
  r->fd = fd;
  r->mode = mode;
  r->path = ZT_VALUE_NIL;
  r->ecopts = ZT_VALUE_NIL;
  r->writeconv_asciicompat = ZT_VALUE_NIL;
  r->writeconv_pre_ecopts = ZT_VALUE_NIL;
  return r;
}

void io_mark(zt_value io) {
  zt_io_record *r = ZT_IO_RECORD(io);
  if (!r) return;
  mark_value(r->path);
  mark_value(r->write_io);
  mark_value(r->ecopts);
  mark_value(r->writeconv_asciicompat);
  mark_value(r->writeconv_pre_ecopts);
  mark_value(r->write_lock);
}

void io_free(zt_value io) {
  zt_io_record *r = ZT_IO_RECORD(io);
  if (!r) return;
  if (r->fd > 2) close(r->fd);
  zolt_xfree(r->wbuf.ptr);
  zolt_xfree(r->rbuf.ptr);
  zolt_xfree(r);
}

zt_io_record *checked_record(zt_value io) {
  if (zt_type(io) != T_FILE) zt_raise(zt_eTypeError, "expected IO");
  zt_io_record *r = ZT_IO_RECORD(io);
  if (!r) raise_str(zt_eIOError, "uninitialized stream");
  if (r->fd < 0) raise_str(zt_eIOError, "closed stream");
  return r;
}

void flush_record(zt_io_record *r) {
  if (r->wbuf.len <= 0) return;
  const char *p = r->wbuf.ptr + r->wbuf.off;
  int64_t left = r->wbuf.len;
  while (left > 0) {
    ssize_t n = ::write(r->fd, p, (size_t)left);
    if (n < 0) {
      if (errno == EINTR) continue;
      r->wbuf.off = r->wbuf.len = 0;
      zt_sys_fail(r->fd == 1 ? "<STDOUT>" : r->fd == 2 ? "<STDERR>" : nullptr);
    }
    p += n;
    left -= n;
  }
  r->wbuf.off = r->wbuf.len = 0;
}

void write_bytes(zt_io_record *r, const char *p, size_t n) {
  if (!(r->mode & ZT_IO_WRITABLE)) raise_str(zt_eIOError, "not opened for writing");
  constexpr int32_t CAPA = 8192;
  if ((r->mode & ZT_IO_SYNC) || n >= (size_t)CAPA) {
    flush_record(r);
    while (n > 0) {
      ssize_t w = ::write(r->fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        zt_sys_fail(nullptr);
      }
      p += w;
      n -= (size_t)w;
    }
    return;
  }
  if (!r->wbuf.ptr) {
    r->wbuf.ptr = (char *)zolt_xmalloc(CAPA);
    r->wbuf.capa = CAPA;
  }
  if (r->wbuf.len + (int64_t)n > r->wbuf.capa) flush_record(r);
  memcpy(r->wbuf.ptr + r->wbuf.len, p, n);
  r->wbuf.len += (int32_t)n;
}

zt_value io_write_m(zt_value io, zt_value str) {
  zt_io_record *r = checked_record(io);
  zt_value s = zt_type(str) == T_STRING ? str : zt_obj_as_string(str);
  write_bytes(r, zt_string_ptr(s), (size_t)zt_string_length(s));
  if (r->fd == 2) flush_record(r);
  return ZT_LONG2NUM(zt_string_length(s));
}
zt_value io_flush_m(zt_value io) {
  flush_record(checked_record(io));
  return io;
}
zt_value io_sync_m(zt_value io) { return ZT_BOOL(checked_record(io)->mode & ZT_IO_SYNC); }
zt_value io_set_sync_m(zt_value io, zt_value v) {
  zt_io_record *r = checked_record(io);
  if (ZT_TEST(v)) {
    flush_record(r);
    r->mode |= ZT_IO_SYNC;
  } else {
    r->mode &= ~ZT_IO_SYNC;
  }
  return v;
}
zt_value io_fileno_m(zt_value io) { return ZT_INT2FIX(checked_record(io)->fd); }
zt_value io_isatty_m(zt_value io) { return ZT_BOOL(isatty(checked_record(io)->fd)); }

zt_value stdout_v = ZT_VALUE_NIL, stderr_v = ZT_VALUE_NIL, stdin_v = ZT_VALUE_NIL;

zt_value make_std(int fd, int mode, const char *name) {
  zt_value io = new_object(zt_cIO, T_FILE);
  zt_io_record *r = io_record_new(fd, mode);
  r->path = str_new(name);
  if (fd == 2) r->mode |= ZT_IO_SYNC;
  ZT_SLOT(io)->payload[0] = (uint64_t)(uintptr_t)r;
  return io;
}

void stdout_setter(zt_value v, zt_ident id, void *var) {
  if (!zt_respond_to(v, id_write))
    zt_raise(zt_eTypeError, "%s must have write method, %s given", zt_id2name(id), zt_obj_classname(v));
  *(zt_value *)var = v;
}

zt_value f_puts(int argc, const zt_value *argv, zt_value) { return zt_io_puts(argc, argv, zt_stdout); }
zt_value f_print(int argc, const zt_value *argv, zt_value) { return zt_io_print(argc, argv, zt_stdout); }
zt_value f_printf(int argc, const zt_value *argv, zt_value) {
  if (argc == 0) return ZT_VALUE_NIL;
  if (zt_type(argv[0]) == T_STRING) return zt_io_printf(argc, argv, zt_stdout);
  return zt_io_printf(argc - 1, argv + 1, argv[0]);
}
zt_value f_p(int argc, const zt_value *argv, zt_value) {
  for (int i = 0; i < argc; i++) {
    zt_value s = zt_inspect(argv[i]);
    zt_str_cat(s, "\n", 1);
    zt_io_write(zt_stdout, s);
  }
  if (argc == 0) return ZT_VALUE_NIL;
  if (argc == 1) return argv[0];
  return zt_ary_new_from_values(argc, argv);
}
zt_value f_putc(zt_value, zt_value c) {
  char ch = zt_num2char_inline(c);
  zt_io_write(zt_stdout, str_new(std::string_view(&ch, 1)));
  return c;
}
zt_value f_warn(int argc, const zt_value *argv, zt_value) {
  if (verbose_flag == ZT_VALUE_NIL || argc == 0) return ZT_VALUE_NIL;
  zt_io_puts(argc, argv, zt_stderr);
  return ZT_VALUE_NIL;
}

zt_value io_puts_m(int argc, const zt_value *argv, zt_value io) { return zt_io_puts(argc, argv, io); }
zt_value io_print_m(int argc, const zt_value *argv, zt_value io) { return zt_io_print(argc, argv, io); }
zt_value io_printf_m(int argc, const zt_value *argv, zt_value io) { return zt_io_printf(argc, argv, io); }
zt_value io_addstr_m(zt_value io, zt_value s) { return zt_io_addstr(io, s); }
zt_value io_inspect_m(zt_value io) {
  zt_io_record *r = ZT_IO_RECORD(io);
  std::string s = "#<" + class_name_of(real_class(zt_class_of(io))) + ":" +
                  (r && r->path != ZT_VALUE_NIL ? to_std_string(r->path) : std::string("fd ") + std::to_string(r ? r->fd : -1)) + ">";
  return str_new(s);
}

void puts_one(zt_value out, zt_value arg, std::vector<zt_value> &seen) {
  if (zt_type(arg) == T_STRING) {
    zt_value s = arg;
    zt_io_write(out, s);
    if (zt_string_length(s) == 0 || zt_string_ptr(s)[zt_string_length(s) - 1] != '\n')
      zt_io_write(out, zt_rs);
    return;
  }
  zt_value ary = zt_type(arg) == T_ARRAY ? arg : zt_check_array_type(arg);
  if (ary != ZT_VALUE_NIL) {
    for (zt_value v : seen)
      if (v == ary) {
        puts_one(out, str_new("[...]"), seen);
        return;
      }
    seen.push_back(ary);
    for (long i = 0; i < zt_array_length(ary); i++) puts_one(out, zt_array_ptr(ary)[i], seen);
    seen.pop_back();
    return;
  }
  zt_value s = arg == ZT_VALUE_NIL ? str_new("") : zt_obj_as_string(arg);
  puts_one(out, s, seen);
}

}  // namespace

void init_kernel_io() {
  id_write = zt_intern("write");
  zt_cIO = zt_define_class("IO", zt_cObject);
  set_type_ops(T_FILE, io_mark, io_free);
  define_methods(zt_cIO, {
                             {"write", fn(io_write_m), 1},
                             {"flush", fn(io_flush_m), 0},
                             {"sync", fn(io_sync_m), 0},
                             {"sync=", fn(io_set_sync_m), 1},
                             {"fileno", fn(io_fileno_m), 0},
                             {"to_i", fn(io_fileno_m), 0},
                             {"isatty", fn(io_isatty_m), 0},
                             {"tty?", fn(io_isatty_m), 0},
                             {"puts", fn(io_puts_m), -1},
                             {"print", fn(io_print_m), -1},
                             {"printf", fn(io_printf_m), -1},
                             {"<<", fn(io_addstr_m), 1},
                             {"inspect", fn(io_inspect_m), 0},
                         });
  stdin_v = make_std(0, ZT_IO_READABLE, "<STDIN>");
  stdout_v = make_std(1, ZT_IO_WRITABLE, "<STDOUT>");
  stderr_v = make_std(2, ZT_IO_WRITABLE, "<STDERR>");
  zt_gc_register_address(&stdin_v);
  zt_gc_register_address(&stdout_v);
  zt_gc_register_address(&stderr_v);
  zt_stdin = stdin_v;
  zt_stdout = stdout_v;
  zt_stderr = stderr_v;
  zt_define_hooked_variable("$stdout", &zt_stdout, nullptr, stdout_setter);
  zt_define_hooked_variable("$stderr", &zt_stderr, nullptr, stdout_setter);
  zt_define_hooked_variable("$>", &zt_stdout, nullptr, stdout_setter);
  zt_define_variable("$stdin", &zt_stdin);
  zt_define_global_const("STDIN", stdin_v);
  zt_define_global_const("STDOUT", stdout_v);
  zt_define_global_const("STDERR", stderr_v);
  zt_rs = zt_default_rs = str_new("\n");
  ZT_HEADER(zt_rs)->flags |= ZT_FLAG_FROZEN;
  zt_gc_register_address(&zt_rs);
  zt_gc_register_address(&zt_default_rs);
  zt_define_variable("$/", &zt_rs);
  zt_define_variable("$-0", &zt_rs);
  zt_define_variable("$,", &zt_output_fs);
  zt_define_variable("$\\", &zt_output_rs);
  zt_define_variable("$;", &zt_fs);
  zt_define_variable("$-F", &zt_fs);
  define_private_methods(zt_mKernel, {
                                         {"puts", fn(f_puts), -1},
                                         {"print", fn(f_print), -1},
                                         {"printf", fn(f_printf), -1},
                                         {"p", fn(f_p), -1},
                                         {"putc", fn(f_putc), 1},
                                         {"warn", fn(f_warn), -1},
                                     });
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_cIO;
zt_value zt_stdout = ZT_VALUE_NIL, zt_stderr = ZT_VALUE_NIL, zt_stdin = ZT_VALUE_NIL, zt_fs = ZT_VALUE_NIL,
         zt_output_fs = ZT_VALUE_NIL, zt_rs = ZT_VALUE_NIL, zt_default_rs = ZT_VALUE_NIL,
         zt_output_rs = ZT_VALUE_NIL;

zt_value zt_io_write(zt_value io, zt_value str) { return zt_funcall(io, id_write, 1, str); }

zt_value zt_io_addstr(zt_value io, zt_value str) {
  zt_io_write(io, str);
  return io;
}

zt_value zt_io_puts(int argc, const zt_value *argv, zt_value out) {
  if (argc == 0) {
    zt_io_write(out, zt_rs);
    return ZT_VALUE_NIL;
  }
  std::vector<zt_value> seen;
  for (int i = 0; i < argc; i++) puts_one(out, argv[i], seen);
  return ZT_VALUE_NIL;
}

zt_value zt_io_print(int argc, const zt_value *argv, zt_value out) {
  zt_value line;
  if (argc == 0) {
    line = zt_lastline_get();
    argc = 1;
    argv = &line;
  }
  for (int i = 0; i < argc; i++) {
    if (i > 0 && zt_output_fs != ZT_VALUE_NIL) zt_io_write(out, zt_output_fs);
    zt_io_write(out, argv[i]);
  }
  if (zt_output_rs != ZT_VALUE_NIL) zt_io_write(out, zt_output_rs);
  return ZT_VALUE_NIL;
}

zt_value zt_io_printf(int argc, const zt_value *argv, zt_value out) {
  zt_io_write(out, zt_f_sprintf(argc, argv));
  return ZT_VALUE_NIL;
}

void zt_io_flush_all(void) {
  for (zt_value io : {stdout_v, stderr_v}) {
    if (io == ZT_VALUE_NIL) continue;
    zt_io_record *r = ZT_IO_RECORD(io);
    if (r && r->fd >= 0) {
      int st = 0;
      zt_protect(
          [](zt_value v) -> zt_value {
            flush_record(ZT_IO_RECORD(v));
            return ZT_VALUE_NIL;
          },
          io, &st);
      if (st) current->pending = nullptr;
    }
  }
  fflush(stdout);
  fflush(stderr);
}

}  // extern "C"
