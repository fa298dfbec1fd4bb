// Standard streams, the Kernel output and input functions, and the IO output calls (puts,
// print, printf, <<) that call the receiver's own write, so plug-ins can bind them as
// methods of classes that are not IO. init_kernel_io also starts the IO, file, process and
// thread families.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "io/io_internal.h"
#include "thread/thread_internal.h"
#include "vm/vm.h"

namespace zt {

// Output calls settle on one of two routes: bytes go straight into the stream's buffer, or the
// receiver's write method is called. zt_io_puts asks direct_writer once and hands the resulting
// record, or null, down through puts_one and write_to; print, printf, p and putc go through
// zt_io_write instead. Kernel input calls dispatch to whatever zt_stdin holds at that moment. The
// zt_std* globals are the shared state, filled by init_kernel_io, which has to run before the
// stream functions are used.
zt_value io_write_method(zt_value self, zt_value str);

namespace {

// The streams made at startup, which the STDIN, STDOUT and STDERR constants keep naming. Assigning
// $stdout changes zt_stdout and leaves these alone.
zt_value stdout_v = ZT_VALUE_NIL, stderr_v = ZT_VALUE_NIL, stdin_v = ZT_VALUE_NIL;

zt_value make_std(int fd, int mode, const char *name) {
  zt_value io = io_new_fd(zt_cIO, fd, mode | IO_PREP, str_new(name));
  // The sync flag also steers puts_one, which then joins a line and its newline into one string
  // before writing.
  if (fd == 2) ZT_IO_RECORD(io)->mode |= ZT_IO_SYNC;
  return io;
}

// The check comes before the store, so a rejected assignment leaves the previous stream in place.
// var is the address of the global behind the variable that id names.
void stdout_setter(zt_value v, zt_ident id, void *var) {
  if (!zt_respond_to(v, id_write_s))
    zt_raise(zt_eTypeError, "%s must have write method, %s given", zt_id2name(id), zt_obj_classname(v));
  *(zt_value *)var = v;
}

// The record to write to directly when out's write is the core's own; else null.
zt_io_record *direct_writer(zt_value out) {
  if (zt_type(out) != T_FILE) return nullptr;
  static NativeMethodCheck write_check;
  // A write overridden in a plug-in or script must still be called, so the buffer is used only
  // while the class resolves write to io_write_method.
  if (!native_method_p(write_check, zt_class_of(out), id_write_s, (zt_value(*)())io_write_method)) return nullptr;
  zt_io_record *r = ZT_IO_RECORD(io_write_target(out));
  if (!r || r->fd < 0) return nullptr;  // let write raise
  return r;
}

// r must be direct_writer's answer for this same out; null means dispatch to out's write.
void write_to(zt_value out, zt_io_record *r, zt_value s) {
  if (r) io_write_bytes(r, zt_string_ptr(s), (size_t)zt_string_length(s));
  else zt_io_write(out, s);
}

zt_value f_puts(int argc, const zt_value *argv, zt_value) { return zt_io_puts(argc, argv, zt_stdout); }
zt_value f_print(int argc, const zt_value *argv, zt_value) { return zt_io_print(argc, argv, zt_stdout); }
// A first argument that is not a string is the destination: printf(io, "%d", 5) drops io and
// passes on two arguments, the format and 5.
zt_value f_printf(int argc, const zt_value *argv, zt_value) {
  if (argc == 0) return ZT_VALUE_NIL;
  if (zt_type(argv[0]) == T_STRING) return zt_io_printf(argc, argv, zt_stdout);
  return zt_io_printf(argc - 1, argv + 1, argv[0]);
}
// Returns nil for no arguments, the argument itself for one, and a new array for more. The newline
// is appended to the inspected text so both go out in one write.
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
  zt_value s;
  if (zt_type(c) == T_STRING) {
    s = zt_str_substr(c, 0, 1);
  } else {
    char ch = zt_num2char_inline(c);
    s = str_new(std::string_view(&ch, 1));
  }
  zt_io_write(zt_stdout, s);
  return c;
}
// With no arguments this prints nothing, whereas zt_io_puts would write an empty line.
zt_value f_warn(int argc, const zt_value *argv, zt_value) {
  if (verbose_flag == ZT_VALUE_NIL || argc == 0) return ZT_VALUE_NIL;
  zt_io_puts(argc, argv, zt_stderr);
  return ZT_VALUE_NIL;
}

// Kernel#gets and friends read the standard input.
zt_value input_io() {
  zt_value in = zt_stdin;
  return in;
}
zt_value f_gets(int argc, const zt_value *argv, zt_value) {
  zt_value in = input_io();
  // Pending output, such as a prompt without a newline, is flushed before the read can block.
  // Either stream may have been replaced by an object that is not an IO, hence the type tests
  // before the record is touched.
  if (zt_type(in) == T_FILE && zt_type(zt_stdout) == T_FILE) {
    zt_io_record *o = ZT_IO_RECORD(zt_stdout);
    if (o && o->fd >= 0 && o->wbuf.len > 0) io_flush(o);
  }
  zt_value line = zt_funcall2(in, zt_intern("gets"), argc, argv);
  // Stored even when nil, and zt_io_print reads it back when called without arguments.
  zt_lastline_set(line);
  return line;
}
zt_value f_readline(int argc, const zt_value *argv, zt_value self) {
  zt_value line = f_gets(argc, argv, self);
  if (line == ZT_VALUE_NIL) raise_str(zt_eEOFError, "end of file reached");
  return line;
}
zt_value f_readlines(int argc, const zt_value *argv, zt_value) {
  return zt_funcall2(input_io(), zt_intern("readlines"), argc, argv);
}

zt_value f_open(int argc, const zt_value *argv, zt_value) {
  if (argc >= 1) {
    zt_ident id_to_open = zt_intern("to_open");
    if (zt_type(argv[0]) != T_STRING && zt_respond_to(argv[0], id_to_open)) {
      zt_value io = zt_funcall2(argv[0], id_to_open, argc - 1, argv + 1);
      if (!zt_block_given_p()) return io;
      // The ensure step closes the object even when the block raises, and the block's value
      // becomes the result. Objects without a close method are left alone.
      return zt_ensure([](zt_value o) { return zt_yield(o); }, io,
                       [](zt_value o) -> zt_value {
                         if (zt_respond_to(o, zt_intern("close"))) zt_funcall(o, zt_intern("close"), 0);
                         return ZT_VALUE_NIL;
                       },
                       io);
    }
  }
  // files only: a leading "|" names a file here, never a command
  return zt_funcall_passing_block(zt_cFile, zt_intern("open"), argc, argv);
}

// Recurses through arrays until it reaches strings. "ab" goes out as the three bytes "ab\n",
// "ab\n" goes out unchanged, and an empty string gives a bare newline.
void puts_one(zt_value out, zt_io_record *r, zt_value arg, zt_value seen) {
  if (zt_type(arg) == T_STRING) {
    // a line and its newline go out together, so threads never tear each other's lines
    long n = zt_string_length(arg);
    if (n > 0 && zt_string_ptr(arg)[n - 1] == '\n') {
      write_to(out, r, arg);
    } else if (r && !(r->mode & ZT_IO_SYNC)) {
      // The guard spans both writes, which keeps the newline attached to its text without building
      // a joined copy.
      IoWriteGuard g(r);
      io_write_bytes(r, zt_string_ptr(arg), (size_t)n);
      io_write_bytes(r, "\n", 1);
    } else {
      zt_value line = str_new(std::string_view(zt_string_ptr(arg), (size_t)n), enc_index(arg));
      zt_str_cat(line, "\n", 1);
      write_to(out, r, line);
    }
    return;
  }
  zt_value ary = zt_type(arg) == T_ARRAY ? arg : zt_check_array_type(arg);
  if (ary != ZT_VALUE_NIL) {
    // seen is a stack of the arrays now being printed, compared by identity. If a is [1, a], the
    // output is 1 and then [...]. Popping afterwards lets the same array appear twice side by side
    // and print in full both times.
    for (long i = 0; i < zt_array_length(seen); i++)
      if (zt_array_ptr(seen)[i] == ary) {
        puts_one(out, r, str_new("[...]"), seen);
        return;
      }
    zt_ary_push(seen, ary);
    // Length and pointer are fetched again on each pass, because converting or writing an element
    // can run code that resizes the array.
    for (long i = 0; i < zt_array_length(ary); i++) puts_one(out, r, zt_array_ptr(ary)[i], seen);
    zt_ary_pop(seen);
    return;
  }
  // nil turns into an empty string and so prints a blank line.
  zt_value s = arg == ZT_VALUE_NIL ? str_new("") : zt_obj_as_string(arg);
  puts_one(out, r, s, seen);
}

}  // namespace

void init_kernel_io() {
  init_thread();
  // The streams are instances of zt_cIO, so the class setup has to precede make_std.
  init_io_class();
  init_io_methods();
  stdin_v = make_std(0, ZT_IO_READABLE, "<STDIN>");
  stdout_v = make_std(1, ZT_IO_WRITABLE, "<STDOUT>");
  stderr_v = make_std(2, ZT_IO_WRITABLE, "<STDERR>");
  zt_gc_register_address(&stdin_v);
  zt_gc_register_address(&stdout_v);
  zt_gc_register_address(&stderr_v);
  // Registering the variable's address, not its value, keeps whichever stream is assigned later
  // alive too.
  zt_gc_register_address(&zt_stdin);
  zt_gc_register_address(&zt_stdout);
  zt_gc_register_address(&zt_stderr);
  zt_stdin = stdin_v;
  zt_stdout = stdout_v;
  zt_stderr = stderr_v;
  zt_define_hooked_variable("$stdout", &zt_stdout, nullptr, stdout_setter);
  zt_define_hooked_variable("$stderr", &zt_stderr, nullptr, stdout_setter);
  // $> and $stdout share one variable, so assigning either changes both.
  zt_define_hooked_variable("$>", &zt_stdout, nullptr, stdout_setter);
  zt_define_variable("$stdin", &zt_stdin);
  zt_define_global_const("STDIN", stdin_v);
  zt_define_global_const("STDOUT", stdout_v);
  zt_define_global_const("STDERR", stderr_v);
  // Both names start on one string, frozen so that editing $/ in place cannot alter the default.
  // Assigning $/ replaces zt_rs only.
  zt_rs = zt_default_rs = str_new("\n");
  ZT_HEADER(zt_rs)->flags |= ZT_FLAG_FROZEN;
  zt_gc_register_address(&zt_rs);
  zt_gc_register_address(&zt_default_rs);
  zt_gc_register_address(&zt_output_fs);
  zt_gc_register_address(&zt_output_rs);
  zt_gc_register_address(&zt_fs);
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
                                         {"gets", fn(f_gets), -1},
                                         {"readline", fn(f_readline), -1},
                                         {"readlines", fn(f_readlines), -1},
                                         {"open", fn(f_open), -1},
                                     });
  init_filestat();
  init_file();
  init_dir();
  init_thread_sync();
  init_fiber();
  init_process();
  init_signal();
  init_env();
  init_object_space();
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_stdout = ZT_VALUE_NIL, zt_stderr = ZT_VALUE_NIL, zt_stdin = ZT_VALUE_NIL, zt_fs = ZT_VALUE_NIL,
         zt_output_fs = ZT_VALUE_NIL, zt_rs = ZT_VALUE_NIL, zt_default_rs = ZT_VALUE_NIL,
         zt_output_rs = ZT_VALUE_NIL;
zt_value zt_cIO;

zt_value zt_io_write(zt_value io, zt_value str) { return zt_funcall(io, id_write_s, 1, str); }

// Returns the receiver so that << calls can be chained.
zt_value zt_io_addstr(zt_value io, zt_value str) {
  zt_io_write(io, str);
  return io;
}

zt_value zt_io_puts(int argc, const zt_value *argv, zt_value out) {
  zt_io_record *r = direct_writer(out);
  if (argc == 0) {
    // Uses the default separator, so a changed $/ has no effect on an empty puts.
    write_to(out, r, zt_default_rs);
    return ZT_VALUE_NIL;
  }
  if (argc == 1 && zt_type(argv[0]) == T_STRING) {
    // No cycle list is needed, since the string branch of puts_one returns before it looks at
    // seen.
    puts_one(out, r, argv[0], ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  zt_value seen = ary_new_hidden(2);
  for (int i = 0; i < argc; i++) puts_one(out, r, argv[i], seen);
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

void zt_io_flush_all(void) { flush_std_streams(); }

zt_value zt_gets(void) { return f_gets(0, nullptr, ZT_VALUE_NIL); }

// Unlike zt_gets, this neither flushes standard output nor sets the last line itself; it just
// calls io's own gets.
zt_value zt_io_getline(int argc, const zt_value *argv, zt_value io) {
  return zt_funcall2(io, zt_intern("gets"), argc, argv);
}

}  // extern "C"
