// The Readline module: edited input lines over GNU Readline.
//
//   Readline            readline, the input and output streams, hooks, the line buffer,
//                       screen size and editing modes (this unit)
//   completion          the completion callback and its settings (completion.cpp)
//   Readline::HISTORY   the library's history list (history.cpp)
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "prompt_marking.h"
#include "readline_internal.h"

namespace zolt::readline {

// Runs the library's line editor for scripts and registers the module's methods. A readline call
// marks and locks the prompt, checks both streams, then enters the library, which calls back into
// readline_getc for input and into the pre-input hook. C++ exceptions must not unwind through the
// library's C frames, so these callbacks park them in pending, and readline_readline rethrows once
// the library has returned. A stream set by a script is held twice, as the library's FILE pointer
// and as the IO object, so that a closed IO is noticed before its pointer is used.
zt_value mReadline;
int completion_append_character_saved;
zt_ident id_completion_proc, id_completion_case_fold, id_pre_input_hook, id_special_prefixes;
std::exception_ptr pending;

namespace {

// Zero means that no IO object has been set. Init_readline registers both addresses with the
// garbage collector, which would not otherwise know of references held in C++ globals.
zt_value readline_instream = 0;
zt_value readline_outstream = 0;
zt_ident id_orig_prompt, id_last_prompt, id_call;

#ifdef ZOLT_READLINE_EDITLINE
int library_getc(FILE *input) { return fgetc(input); }
#else
int library_getc(FILE *input) { return rl_getc(input); }
#endif

// Reads through the IO object as long as the library's stream is still that object's FILE, so
// bytes the IO has already buffered are not passed over. Otherwise the library's own reader is
// used.
int readline_getc(FILE *input) {
  if (pending) return EOF;  // a callback failed: the line ends here
  try {
    if (!readline_instream) return library_getc(input);
    zt_io_record *fptr = zt_io_get_record(readline_instream);
    if (rl_instream != fptr->stdio_stream) return library_getc(input);
    zt_value c = zt_io_getbyte(readline_instream);
    if (ZT_NIL_P(c)) return EOF;
#ifndef ZOLT_READLINE_EDITLINE
    // The next byte is examined only if one is already waiting, so a lone escape is delivered at
    // once and does not block for a second key.
    if (zt_fix2int(c) == 27 && (rl_readline_state & RL_STATE_ISEARCH) && zt_io_read_pending(fptr)) {
      // an escape ends the incremental search; a key sequence that starts with it goes on
      zt_value next = zt_io_getbyte(readline_instream);
      // The byte was read just to look at it, and goes back so that the next call delivers it in
      // its turn.
      zt_io_ungetbyte(readline_instream, next);
      // For ESC [ A, the returned 27 ends the search, the queued 27 then starts the key sequence,
      // and "[" and "A" follow from the IO.
      if (!ZT_NIL_P(next) && zt_fix2int(next) < 0x80) rl_execute_next(27);
      return 27;
    }
#endif
    return static_cast<int>(zt_fix2int(c));
  } catch (...) {
    // EOF makes the library give the line up; readline_readline then finds the exception and
    // raises it.
    pending = std::current_exception();
    return EOF;
  }
}

int readline_pre_input_hook() {
  try {
    zt_value proc = zt_ivar_get(mReadline, id_pre_input_hook);
    if (!ZT_NIL_P(proc)) zt_funcall(proc, id_call, 0);
  } catch (...) {
    // The hook has no return value that could stop the edit, so the failure goes through
    // abandon_line, which also marks the line as done.
    abandon_line(std::current_exception());
  }
  return 0;
}

// Builds the marked prompt in one string that is reused from call to call. The two instance
// variables keep the original and the marked text reachable while the library works with a bare
// pointer into the latter.
zt_value mark_prompt_on(zt_value self, zt_value prompt) {
  zt_value orig = zt_str_new_shared(prompt);
  zt_value last = zt_ivar_get(self, id_last_prompt);
  std::string marked = mark_prompt(str_view(prompt));
  if (ZT_NIL_P(last)) last = zt_str_tmp_new(static_cast<long>(marked.size()));
  zt_str_modify(last);  // raises while a running call holds it locked
  zt_str_set_len(last, 0);
  zt_str_cat(last, marked.data(), static_cast<long>(marked.size()));
  zt_ivar_set(self, id_orig_prompt, orig);
  zt_ivar_set(self, id_last_prompt, last);
  return last;
}

// Without an IO object there is nothing to compare, so the stream counts as open. A missing
// record, a negative descriptor or a FILE other than the library's counts as closed.
bool stream_closed(zt_value io, FILE *stream) {
  if (!io) return false;
  zt_io_record *fptr = ZT_IO_RECORD(io);
  return !fptr || fptr->fd < 0 || fptr->stdio_stream != stream;
}

// Unlocks the prompt on every way out of readline_readline, raised errors included. It does
// nothing while str is 0.
struct PromptLock {
  zt_value str = 0;
  ~PromptLock() {
    if (str) zt_str_unlocktmp(str);
  }
};

zt_value readline_readline(int argc, const zt_value *argv, zt_value self) {
  zt_secure(4);
  zt_value tmp = ZT_VALUE_NIL, add_hist = ZT_VALUE_NIL;
  const char *prompt = nullptr;
  PromptLock lock;
  // Without arguments prompt stays null and nothing is locked.
  if (zt_scan_args(argc, argv, "02", &tmp, &add_hist) > 0) {
    tmp = locale_prepare(tmp);
    zt_value marked = mark_prompt_on(self, tmp);
    zt_str_locktmp(marked);
    // Recorded only after locking has succeeded. If zt_str_locktmp raises, the destructor must not
    // release a lock that this call does not hold.
    lock.str = marked;
    prompt = zt_string_ptr(marked);
  }
  // Closing an IO closes its stream: the library's pointer to it is then left dangling and
  // must not be touched.
  if (stream_closed(readline_instream, rl_instream)) zt_raise(zt_eIOError, "closed stdin");
  if (stream_closed(readline_outstream, rl_outstream)) zt_raise(zt_eIOError, "closed stdout");
  // isatty also answers 0 for an ordinary file or pipe, which is fine as input. Only EBADF means a
  // dead descriptor, so errno must not carry an older value into the test.
  errno = 0;
  if (!isatty(fileno(rl_instream)) && errno == EBADF) zt_raise(zt_eIOError, "closed stdin");
  if (rl_outstream) {
    struct stat st;
    int fd = fileno(rl_outstream);
    if (fd < 0 || fstat(fd, &st) != 0) zt_raise(zt_eIOError, "closed stdout");
  }
  // the library writes through its own stream: what the core buffered goes out first
  zt_io_flush_all();

  completion_append_character_saved = rl_completion_append_character;
  // readline_getc answers EOF as long as this is set, so a leftover exception would end the new
  // line before its first byte.
  pending = nullptr;
  char *buff = ::readline(prompt);
  if (pending) {
    // The exception is moved to a local and pending cleared before the rethrow, so the next call
    // starts afresh. The unfinished line's state and the terminal are also reset first, because
    // the rethrow leaves this function.
    std::exception_ptr e = pending;
    pending = nullptr;
    free(buff);
    rl_free_line_state();
    rl_cleanup_after_signal();
    std::rethrow_exception(e);
  }
  // An empty line is still a line and is added when asked for; a null buffer, which means end of
  // input, is not.
  if (ZT_TEST(add_hist) && buff) add_history(buff);
  if (!buff) return ZT_VALUE_NIL;
  zt_value result;
  // The library allocated buff with malloc and gave it up to the caller, so it is freed whether or
  // not the conversion raises.
  try {
    result = locale_cstr(buff);
  } catch (...) {
    free(buff);
    throw;
  }
  free(buff);
  return result;
}

FILE *stream_of(zt_value io) {
  zt_check_type(io, T_FILE);
  return zt_io_stdio_file(zt_io_get_record(io));
}

zt_value readline_s_set_input(zt_value, zt_value input) {
  zt_secure(4);
  // stream_of raises for anything that is not an IO, and does so before either variable changes.
  // The FILE and the object are then set together, since readline_getc and stream_closed compare
  // them.
  FILE *f = stream_of(input);
  rl_instream = f;
  readline_instream = input;
  return input;
}

zt_value readline_s_set_output(zt_value, zt_value output) {
  zt_secure(4);
  FILE *f = stream_of(output);
  rl_outstream = f;
  readline_outstream = output;
  return output;
}

void check_callable(zt_value proc) {
  // Nil is let through so that a script can remove its hook; readline_pre_input_hook skips a nil
  // value.
  if (!ZT_NIL_P(proc) && !zt_respond_to(proc, id_call))
    zt_raise(zt_eArgError, "argument must respond to `call'");
}

zt_value readline_s_set_pre_input_hook(zt_value self, zt_value proc) {
  zt_secure(4);
  check_callable(proc);
  zt_ivar_set(self, id_pre_input_hook, proc);
  return proc;
}
zt_value readline_s_get_pre_input_hook(zt_value self) {
  zt_secure(4);
  return zt_ivar_get(self, id_pre_input_hook);
}

zt_value readline_s_insert_text(zt_value self, zt_value str) {
  zt_secure(4);
  str = locale_prepare(str);
  rl_insert_text(zt_string_value_cstr(&str));
  return self;
}
zt_value readline_s_redisplay(zt_value self) {
  zt_secure(4);
  rl_redisplay();
  return self;
}
zt_value readline_s_refresh_line(zt_value) {
  zt_secure(4);
#ifdef ZOLT_READLINE_EDITLINE
  rl_redisplay();
#else
  rl_refresh_line(0, 0);
#endif
  return ZT_VALUE_NIL;
}
zt_value readline_s_get_line_buffer(zt_value) {
  zt_secure(4);
  // The library may have no line buffer yet, and strlen in locale_cstr needs a real pointer.
  return rl_line_buffer ? locale_cstr(rl_line_buffer) : ZT_VALUE_NIL;
}
zt_value readline_s_get_point(zt_value) {
  zt_secure(4);
  return ZT_INT2NUM(rl_point);
}
zt_value readline_s_set_screen_size(zt_value self, zt_value rows, zt_value cols) {
  zt_secure(4);
  // Both numbers are converted before the library is called, so a bad column count leaves the size
  // as it was.
  int r = zt_num2int_inline(rows), c = zt_num2int_inline(cols);
  rl_set_screen_size(r, c);
  return self;
}
zt_value readline_s_get_screen_size(zt_value) {
  zt_secure(4);
  int rows, cols;
  rl_get_screen_size(&rows, &cols);
  return zt_assoc_new(ZT_INT2NUM(rows), ZT_INT2NUM(cols));
}
#ifdef ZOLT_READLINE_EDITLINE
int rl_editing_mode = 1;  // libedit keeps its mode to itself
void rl_vi_editing_mode(int, int) {
  rl_parse_and_bind("bind -v");
  rl_editing_mode = 0;
}
void rl_emacs_editing_mode(int, int) {
  rl_parse_and_bind("bind -e");
  rl_editing_mode = 1;
}
#endif

zt_value readline_s_vi_editing_mode(zt_value) {
  zt_secure(4);
  // The arguments are the count and key that the library passes to a bound command; here it is
  // called directly, with a count of 1 and no key.
  rl_vi_editing_mode(1, 0);
  return ZT_VALUE_NIL;
}
zt_value readline_s_vi_editing_mode_p(zt_value) {
  zt_secure(4);
  // The mode is 0 for vi and 1 for emacs, with either library.
  return ZT_BOOL(rl_editing_mode == 0);
}
zt_value readline_s_emacs_editing_mode(zt_value) {
  zt_secure(4);
  rl_emacs_editing_mode(1, 0);
  return ZT_VALUE_NIL;
}
zt_value readline_s_emacs_editing_mode_p(zt_value) {
  zt_secure(4);
  return ZT_BOOL(rl_editing_mode == 1);
}

}  // namespace

// Keeps the first exception when several callbacks fail on one line, since later ones are often
// only its consequences. rl_done ends the edit, and the non-null pending makes readline_getc
// answer EOF if the library still asks for input.
void abandon_line(std::exception_ptr e) {
  if (!pending) pending = e;
  rl_done = 1;
}

// Both the implicit conversion and the re-encoding may yield another object, so callers must go on
// with the returned string and not with their argument.
zt_value locale_prepare(zt_value str) {
  zt_string_value(&str);
  zt_check_safe_obj(str);
  return zt_str_conv_enc(str, zt_enc_get(str), zt_locale_encoding());
}
zt_value locale_str(const char *p, long len) { return zt_enc_str_new(p, len, zt_locale_encoding()); }
// Stops at the first NUL byte; text that may contain one needs locale_str with its length.
zt_value locale_cstr(const char *p) { return locale_str(p, static_cast<long>(strlen(p))); }

zt_value readline_s_set_completion_proc(zt_value, zt_value);
zt_value readline_s_get_completion_proc(zt_value);
zt_value readline_s_set_completion_case_fold(zt_value, zt_value);
zt_value readline_s_get_completion_case_fold(zt_value);
zt_value readline_s_set_completion_append_character(zt_value, zt_value);
zt_value readline_s_get_completion_append_character(zt_value);
zt_value readline_s_set_special_prefixes(zt_value, zt_value);
zt_value readline_s_get_special_prefixes(zt_value);
zt_value charset_setter(int which, zt_value self, zt_value str);
zt_value charset_getter(int which);
// A method table entry is a plain function with no room for extra data, so the setting's number is
// part of the function itself: charset_set<2> calls charset_setter(2, self, str). The getter for
// the same setting must use the same number.
template <int N>
zt_value charset_set(zt_value self, zt_value str) { return charset_setter(N, self, str); }
template <int N>
zt_value charset_get(zt_value) { return charset_getter(N); }

}  // namespace zolt::readline

using namespace zolt::readline;
using zolt::method_fn;

extern "C" ZT_API void Init_readline(void) {
  rl_readline_name = const_cast<char *>("Zolt");
  rl_getc_function = readline_getc;
  // The history list has to be initialised before probe_history adds its test entry further down.
  using_history();
  id_completion_proc = zt_intern("completion_proc");
  id_completion_case_fold = zt_intern("completion_case_fold");
  id_pre_input_hook = zt_intern("pre_input_hook");
  id_special_prefixes = zt_intern("special_prefixes");
  id_call = zt_intern("call");
  mReadline = zt_define_module("Readline");
  zt_define_module_function(mReadline, "readline", method_fn(readline_readline), -1);
  zolt::define_singleton_methods(mReadline, {
      {"input=", method_fn(readline_s_set_input), 1},
      {"output=", method_fn(readline_s_set_output), 1},
      {"completion_proc=", method_fn(readline_s_set_completion_proc), 1},
      {"completion_proc", method_fn(readline_s_get_completion_proc), 0},
      {"completion_case_fold=", method_fn(readline_s_set_completion_case_fold), 1},
      {"completion_case_fold", method_fn(readline_s_get_completion_case_fold), 0},
      {"line_buffer", method_fn(readline_s_get_line_buffer), 0},
      {"point", method_fn(readline_s_get_point), 0},
      {"set_screen_size", method_fn(readline_s_set_screen_size), 2},
      {"get_screen_size", method_fn(readline_s_get_screen_size), 0},
      {"vi_editing_mode", method_fn(readline_s_vi_editing_mode), 0},
      {"vi_editing_mode?", method_fn(readline_s_vi_editing_mode_p), 0},
      {"emacs_editing_mode", method_fn(readline_s_emacs_editing_mode), 0},
      {"emacs_editing_mode?", method_fn(readline_s_emacs_editing_mode_p), 0},
      {"completion_append_character=", method_fn(readline_s_set_completion_append_character), 1},
      {"completion_append_character", method_fn(readline_s_get_completion_append_character), 0},
      {"basic_word_break_characters=", method_fn(charset_set<0>), 1},
      {"basic_word_break_characters", method_fn(charset_get<0>), 0},
      {"completer_word_break_characters=", method_fn(charset_set<1>), 1},
      {"completer_word_break_characters", method_fn(charset_get<1>), 0},
      {"basic_quote_characters=", method_fn(charset_set<2>), 1},
      {"basic_quote_characters", method_fn(charset_get<2>), 0},
      {"completer_quote_characters=", method_fn(charset_set<3>), 1},
      {"completer_quote_characters", method_fn(charset_get<3>), 0},
      {"filename_quote_characters=", method_fn(charset_set<4>), 1},
      {"filename_quote_characters", method_fn(charset_get<4>), 0},
      {"refresh_line", method_fn(readline_s_refresh_line), 0},
      {"pre_input_hook=", method_fn(readline_s_set_pre_input_hook), 1},
      {"pre_input_hook", method_fn(readline_s_get_pre_input_hook), 0},
      {"insert_text", method_fn(readline_s_insert_text), 1},
      {"redisplay", method_fn(readline_s_redisplay), 0},
      {"special_prefixes=", method_fn(readline_s_set_special_prefixes), 1},
      {"special_prefixes", method_fn(readline_s_get_special_prefixes), 0},
  });
  id_orig_prompt = zt_intern2("orig_prompt", 11);
  id_last_prompt = zt_intern2("last_prompt", 11);
  setup_history();
  setup_completion_procs();
  zt_value version = zt_str_new_cstr(rl_library_version);
  probe_history();
  zt_define_const(mReadline, "VERSION", version);
  setup_completion();
  rl_pre_input_hook = readline_pre_input_hook;
  // Keeps the library from installing its own signal handlers over those of the host program.
  rl_catch_signals = 0;
#ifndef ZOLT_READLINE_EDITLINE
  rl_clear_signals();
#endif
  zt_gc_register_address(&readline_instream);
  zt_gc_register_address(&readline_outstream);
  // Going through the setter stores the FILE and the IO object as a pair. No output object is set
  // here, so readline_outstream stays 0 until a script assigns one.
  readline_s_set_input(mReadline, zt_stdin);
}
