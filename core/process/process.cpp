// Processes: Process and Process::Status, fork, wait, spawn, system, backticks, exec,
// IO.popen, kill, clocks and resource limits. Commands given as an argument vector run
// without a shell; one command string runs through /bin/sh when it holds shell syntax.
#include <alloca.h>
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <optional>

#include "io/io_internal.h"
#include "thread/thread_internal.h"
#include "vm/vm.h"

// Runs external commands for the script and reports how they ended. An argument list is parsed by
// execarg_make into a zt_exec_arg, execarg_fixup then builds the C arrays, and exec_in_child
// applies the settings and execs, normally in a child from zt_fork_async_signal_safe, or in place
// for exec. Parsing and fixup must come before the fork, because the child may not allocate. The
// waiting functions turn a raw status into a Status object, usually kept in last_status, the value
// behind $?. The extern "C" functions offer the same steps to native callers.
extern char **environ;

// Holds one parsed command with its settings. The raw pointers lead into the struct's own strings:
// argv_c into args and argv0, envp_c into env_store. After execarg_fixup those strings must not
// change and the struct must not be copied, or the pointers would dangle. Redirects are read
// straight from their vector, so callers may still add some until the fork.
struct zt_exec_arg {
  struct Redirect {
    int child_fd;
    enum Kind { Fd, Path, Close } kind;
    // For Fd the sign matters: 0 and up is a parent's descriptor, -1 is none, and -2 or less
    // encodes a descriptor of the child as -2 - fd.
    int src_fd = -1;  // Fd: the parent's descriptor; Path: opened in the child
    std::string path;
    int oflags = 0;
    mode_t perm = 0644;
  };
  std::vector<std::string> args;  // argv, shell form included
  std::string prog;               // resolved program path
  std::string argv0;              // when given as [prog, argv0]
  bool use_shell = false;
  // A missing second value means the variable is removed from the child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool unsetenv_others = false;
  std::vector<Redirect> redirects;
  std::optional<std::string> chdir_to;
  std::optional<mode_t> umask_to;
  // Left unset, the child stays in the parent's group; a positive number joins that group.
  std::optional<pid_t> pgroup;  // 0: a new group
  bool close_others = false;
  std::vector<std::pair<int, struct rlimit>> rlimits;
  // prepared by fixup for the child, which may not allocate
  std::vector<char *> argv_c;
  std::vector<std::string> env_store;
  std::vector<char *> envp_c;
  bool fixed = false;
  zt_value keep = 0;  // IO objects the redirections name, kept alive until the child runs
};

namespace zt {

namespace {

zt_value cStatus = 0;
// A plain static, so threads share it. init_process registers its address with the collector,
// since nothing else need refer to the object.
zt_value last_status = ZT_VALUE_NIL;  // $?

// ------------------------------------------------------------- Process::Status

zt_value status_new(pid_t pid, int status) {
  zt_value st = new_object(cStatus, T_OBJECT);
  // The raw wait status is stored undecoded, and the accessors below apply the wait macros to it.
  // On Linux an exit code of 1 is held as 256, and death by signal 9 as 9.
  zt_ivar_set(st, zt_intern("status"), ZT_INT2FIX(status));
  zt_ivar_set(st, zt_intern("pid"), ZT_INT2FIX(pid));
  return st;
}
int raw_status(zt_value self) { return (int)to_long(zt_ivar_get(self, zt_intern("status"))); }
zt_value st_to_i(zt_value self) { return ZT_INT2FIX(raw_status(self)); }
zt_value st_pid(zt_value self) { return zt_ivar_get(self, zt_intern("pid")); }
zt_value st_exited(zt_value self) { return ZT_BOOL(WIFEXITED(raw_status(self))); }
// Answers nil unless the child exited by itself, so callers must tell nil from 0. A raw 768 gives
// 3, as the exit code sits above the low eight bits.
zt_value st_exitstatus(zt_value self) {
  int s = raw_status(self);
  return WIFEXITED(s) ? ZT_INT2FIX(WEXITSTATUS(s)) : ZT_VALUE_NIL;
}
// There are three outcomes: true for exit code 0, false for another exit code, and nil for a child
// that was killed or stopped.
zt_value st_success(zt_value self) {
  int s = raw_status(self);
  return WIFEXITED(s) ? ZT_BOOL(WEXITSTATUS(s) == 0) : ZT_VALUE_NIL;
}
zt_value st_signaled(zt_value self) { return ZT_BOOL(WIFSIGNALED(raw_status(self))); }
zt_value st_termsig(zt_value self) {
  int s = raw_status(self);
  return WIFSIGNALED(s) ? ZT_INT2FIX(WTERMSIG(s)) : ZT_VALUE_NIL;
}
zt_value st_stopped(zt_value self) { return ZT_BOOL(WIFSTOPPED(raw_status(self))); }
zt_value st_stopsig(zt_value self) {
  int s = raw_status(self);
  return WIFSTOPPED(s) ? ZT_INT2FIX(WSTOPSIG(s)) : ZT_VALUE_NIL;
}
zt_value st_coredump(zt_value self) { return ZT_BOOL(WCOREDUMP(raw_status(self))); }
// Two Status objects are equal when their raw words are, whatever their pids. Any other value is
// compared with the raw word as an integer, so a child that exited with 1 equals 256, not 1.
zt_value st_eq(zt_value self, zt_value other) {
  if (ZT_TEST(zt_obj_is_kind_of(other, cStatus))) return ZT_BOOL(raw_status(self) == raw_status(other));
  return zt_equal(ZT_INT2FIX(raw_status(self)), other);
}
zt_value st_and(zt_value self, zt_value mask) { return ZT_INT2FIX(raw_status(self) & (int)to_long(mask)); }
// Works on the raw word, so shifting 256 by 8 gives the exit code 1.
zt_value st_rshift(zt_value self, zt_value n) { return ZT_INT2FIX(raw_status(self) >> (int)to_long(n)); }
// Builds text such as "pid 42 exit 3" from a raw 768. Stopped, signaled and exited exclude each
// other, so at most one of those parts is added.
std::string status_text(zt_value self) {
  int s = raw_status(self);
  std::string out = "pid " + std::to_string((long)to_long(st_pid(self)));
  if (WIFSTOPPED(s)) out += " stopped SIG" + signal_name(WSTOPSIG(s)) + " (signal " + std::to_string(WSTOPSIG(s)) + ")";
  if (WIFSIGNALED(s)) out += " SIG" + signal_name(WTERMSIG(s)) + " (signal " + std::to_string(WTERMSIG(s)) + ")";
  if (WIFEXITED(s)) out += " exit " + std::to_string(WEXITSTATUS(s));
  if (WCOREDUMP(s)) out += " (core dumped)";
  return out;
}
zt_value st_to_s(zt_value self) { return str_new(status_text(self)); }
zt_value st_inspect(zt_value self) { return str_new("#<Process::Status: " + status_text(self) + ">"); }

zt_value last_status_get(zt_ident, void *) { return last_status; }

// ----------------------------------------------------------------- waiting

pid_t wait_for(pid_t pid, int *status, int flags) {
  for (;;) {
    // A WNOHANG call returns at once and is made directly, while one that may sleep goes through
    // blocking. The test below reads errno, so blocking has to leave waitpid's value in place.
    pid_t r = (flags & WNOHANG) ? waitpid(pid, status, flags)
                                : blocking(-1, [&] { return waitpid(pid, status, flags); });
    // A signal can end waitpid early. Interrupts are checked before the wait starts again, so one
    // that arrives during a long wait is not left until the child ends.
    if (r < 0 && errno == EINTR) {
      check_interrupts();
      continue;
    }
    return r;
  }
}

// A missing or nil pid becomes -1, which waitpid takes as any child, and missing or nil flags
// become 0, a wait that blocks.
void wait_args(int argc, const zt_value *argv, pid_t *pid, int *flags) {
  if (argc > 2) raise_arity(argc, 0, 2);
  *pid = argc > 0 && argv[0] != ZT_VALUE_NIL ? (pid_t)to_long(argv[0]) : -1;
  *flags = argc > 1 && argv[1] != ZT_VALUE_NIL ? (int)to_long(argv[1]) : 0;
}

zt_value proc_wait(int argc, const zt_value *argv, zt_value) {
  pid_t pid;
  int flags, status = 0;
  wait_args(argc, argv, &pid, &flags);
  pid_t r = wait_for(pid, &status, flags);
  if (r < 0) zt_sys_fail(nullptr);
  // waitpid answers 0 under WNOHANG when children exist but none has changed state. $? is reset so
  // that an older status is not taken for this call's result.
  if (r == 0) {
    last_status = ZT_VALUE_NIL;
    return ZT_VALUE_NIL;
  }
  last_status = status_new(r, status);
  return ZT_INT2FIX(r);
}
// Depends on proc_wait having just stored the status of the same child in last_status.
zt_value proc_wait2(int argc, const zt_value *argv, zt_value self) {
  zt_value pid = proc_wait(argc, argv, self);
  if (pid == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return zt_ary_new_from_args(2, pid, last_status);
}
zt_value proc_waitall(zt_value) {
  zt_value res = zt_ary_new();
  for (;;) {
    int status = 0;
    pid_t r = wait_for(-1, &status, 0);
    if (r < 0) {
      // ECHILD is the normal end: no child is left to wait for. A process without children gets an
      // empty array, and another error raises.
      if (errno == ECHILD) break;
      zt_sys_fail(nullptr);
    }
    last_status = status_new(r, status);
    zt_ary_push(res, zt_ary_new_from_args(2, ZT_INT2FIX(r), last_status));
  }
  return res;
}

// Body of the waiting thread. The pid travels inside the pointer argument itself, so there is
// nothing to allocate or free. If waitpid fails, for example because the child was reaped
// elsewhere, the thread's value is nil. $? is left alone here.
zt_value detach_body(void *arg) {
  pid_t pid = (pid_t)(intptr_t)arg;
  int status = 0;
  pid_t r = wait_for(pid, &status, 0);
  if (r < 0) return ZT_VALUE_NIL;
  return status_new(r, status);
}
zt_value proc_detach(zt_value, zt_value pid) {
  zt_value th = zt_thread_create(detach_body, (void *)(intptr_t)to_long(pid));
  zt_ivar_set(th, zt_intern("pid"), pid);
  return th;
}

// -------------------------------------------------------------- exec args

void execarg_mark(void *p) { mark_value(((zt_exec_arg *)p)->keep); }
// The wrapper object owns the struct, so a raw pointer from execarg_of is valid only while that
// object stays reachable.
void execarg_free(void *p) { delete (zt_exec_arg *)p; }
size_t execarg_size(const void *) { return sizeof(zt_exec_arg); }
const zt_data_descriptor execarg_type = {"exec_arg", (zt_data_func)execarg_mark, (zt_data_func)execarg_free, execarg_size,
                                         {nullptr, nullptr}, nullptr, nullptr};

// Decides whether a command string needs /bin/sh. One special character anywhere is enough;
// otherwise just the first word is compared with the list. So "exit 3" goes to the shell, while
// "echo if" runs directly.
bool has_shell_syntax(std::string_view s) {
  // A zero byte would match as well, because strchr also finds the terminator of its string;
  // execarg_make rejects such commands before it asks.
  for (char c : s)
    if (strchr("*?{}[]<>()~&|\\$;'`\"\n#=%", c)) return true;
  // reserved words and special built-ins need the shell too
  static constexpr std::string_view shell_words[] = {
      "case", "do",   "done",  "elif",   "else",     "esac",   "fi",    "for",   "if",     "in",
      "then", "until", "while", "!",     ".",        ":",      "break", "continue", "eval", "exec",
      "exit", "export", "readonly", "return", "set", "shift", "times", "trap", "unset"};
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return false;
  size_t e = s.find_first_of(" \t", b);
  std::string_view first = s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  for (std::string_view w : shell_words)
    if (first == w) return true;
  return false;
}

// Maps a value to a descriptor and answers a negative number when it names none, which callers
// have to test. With as_key an object must be a T_FILE; a redirect's source may also be something
// zt_io_check_io converts.
int redirect_fd_of(zt_value v, bool as_key) {
  if (ZT_FIXNUM_P(v)) return (int)ZT_FIX2LONG(v);
  if (ZT_SYMBOL_P(v)) {
    std::string_view n = id_name(ZT_SYM_TO_ID(v));
    if (n == "in") return 0;
    if (n == "out") return 1;
    if (n == "err") return 2;
    return -1;
  }
  if (zt_type(v) == T_FILE || (!as_key && zt_io_check_io(v) != ZT_VALUE_NIL)) {
    zt_value io = zt_type(v) == T_FILE ? v : zt_io_check_io(v);
    zt_io_record *r = io_rec(io);
    // Output still in the buffer has to go out first, or it would appear after what the child
    // writes to the same descriptor.
    if (r->mode & ZT_IO_WRITABLE) io_flush(r);
    return r->fd;
  }
  return -1;
}

// Turns one option value into a Redirect. An array that begins with a string is taken as path,
// mode and permissions, so the :child form is told apart by its leading symbol. What fits no form
// must yield a descriptor or it raises.
void add_redirect(zt_exec_arg *e, int child_fd, zt_value val, zt_value keep) {
  zt_exec_arg::Redirect rd;
  rd.child_fd = child_fd;
  if (ZT_SYMBOL_P(val) && id_name(ZT_SYM_TO_ID(val)) == "close") {
    rd.kind = zt_exec_arg::Redirect::Close;
  } else if (zt_type(val) == T_STRING || (zt_type(val) == T_ARRAY && zt_array_length(val) > 0 &&
                                          zt_type(zt_array_ptr(val)[0]) == T_STRING)) {
    rd.kind = zt_exec_arg::Redirect::Path;
    zt_value path = zt_type(val) == T_STRING ? val : zt_array_ptr(val)[0];
    rd.path = to_std_string(file_path_string(path));
    // Defaults when no mode is given: descriptor 0 is opened for reading, another one for writing
    // with create and truncate. A value of ["log", "a", 0600] takes its flags from "a" and
    // replaces the 0644 permissions.
    rd.oflags = child_fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    if (zt_type(val) == T_ARRAY && zt_array_length(val) > 1) {
      zt_value m = zt_array_ptr(val)[1];
      OpenArgs oa;
      parse_open_args(m, ZT_VALUE_NIL, ZT_VALUE_NIL, oa);
      rd.oflags = oa.oflags;
    }
    if (zt_type(val) == T_ARRAY && zt_array_length(val) > 2) rd.perm = (mode_t)to_long(zt_array_ptr(val)[2]);
  } else if (zt_type(val) == T_ARRAY && zt_array_length(val) == 2 && ZT_SYMBOL_P(zt_array_ptr(val)[0]) &&
             id_name(ZT_SYM_TO_ID(zt_array_ptr(val)[0])) == "child") {
    // [:child, fd]: the child's own descriptor after the other redirections
    rd.kind = zt_exec_arg::Redirect::Fd;
    // For [:child, :out] the descriptor is 1 and the stored value -2 - 1 = -3. exec_in_child
    // reverses it with -2 - (-3) = 1.
    rd.src_fd = -2 - redirect_fd_of(zt_array_ptr(val)[1], false);
  } else {
    int fd = redirect_fd_of(val, false);
    if (fd < 0) zt_raise(zt_eArgError, "wrong exec redirect action");
    rd.kind = zt_exec_arg::Redirect::Fd;
    rd.src_fd = fd;
    // The redirect holds just a number. Without this reference the IO object could be collected,
    // and its descriptor closed, before the child runs.
    zt_ary_push(keep, val);
  }
  e->redirects.push_back(rd);
}

constexpr std::pair<const char *, int> rlimit_names[] = {
    {"AS", RLIMIT_AS},           {"CORE", RLIMIT_CORE},     {"CPU", RLIMIT_CPU},
    {"DATA", RLIMIT_DATA},       {"FSIZE", RLIMIT_FSIZE},   {"MEMLOCK", RLIMIT_MEMLOCK},
    {"MSGQUEUE", RLIMIT_MSGQUEUE}, {"NICE", RLIMIT_NICE},   {"NOFILE", RLIMIT_NOFILE},
    {"NPROC", RLIMIT_NPROC},     {"RSS", RLIMIT_RSS},       {"RTPRIO", RLIMIT_RTPRIO},
    {"RTTIME", RLIMIT_RTTIME},   {"SIGPENDING", RLIMIT_SIGPENDING}, {"STACK", RLIMIT_STACK},
};

// A number passes through unchecked and is left for the kernel to reject. Names are raised to
// upper case first, so :core and "CORE" both find RLIMIT_CORE.
int rlimit_resource(zt_value v) {
  if (ZT_FIXNUM_P(v)) return (int)ZT_FIX2LONG(v);
  std::string n = ZT_SYMBOL_P(v) ? std::string(id_name(ZT_SYM_TO_ID(v))) : to_std_string(check_string(v));
  for (auto &c : n) c = (char)toupper((unsigned char)c);
  for (auto &p : rlimit_names)
    if (n == p.first) return p.second;
  zt_raise(zt_eArgError, "invalid resource name: %s", n.c_str());
}
rlim_t rlimit_value(zt_value v) {
  if (ZT_SYMBOL_P(v) || zt_type(v) == T_STRING) {
    std::string n = ZT_SYMBOL_P(v) ? std::string(id_name(ZT_SYM_TO_ID(v))) : to_std_string(v);
    // On Linux the two saved limits have the same value as RLIM_INFINITY, so the three names share
    // one answer. Other text raises instead of being read as a number.
    if (n == "INFINITY" || n == "SAVED_MAX" || n == "SAVED_CUR") return RLIM_INFINITY;
    zt_raise(zt_eArgError, "invalid resource value: %s", n.c_str());
  }
  return (rlim_t)zt_num2ull(v);
}

// Known symbols set their field and continue with the next key. What remains is read as a
// descriptor to redirect, so :out, 2 or a File reach the end of the loop, and an unknown symbol
// yields -1 there and raises.
void parse_exec_options(zt_exec_arg *e, zt_value opts, zt_value keep) {
  zt_value keys = zt_hash_keys(opts);
  for (long i = 0; i < zt_array_length(keys); i++) {
    zt_value k = zt_array_ptr(keys)[i];
    zt_value v = zt_hash_aref(opts, k);
    if (ZT_SYMBOL_P(k)) {
      std::string_view n = id_name(ZT_SYM_TO_ID(k));
      if (n == "chdir") {
        e->chdir_to = to_std_string(file_path_string(v));
        continue;
      }
      if (n == "umask") {
        e->umask_to = (mode_t)to_long(v);
        continue;
      }
      if (n == "pgroup") {
        // true becomes 0, which setpgid reads as the child's own pid. nil and false leave pgroup
        // unset, so no setpgid call is made.
        if (v == ZT_VALUE_TRUE) e->pgroup = 0;
        else if (v != ZT_VALUE_NIL && v != ZT_VALUE_FALSE) e->pgroup = (pid_t)to_long(v);
        continue;
      }
      if (n == "unsetenv_others") {
        e->unsetenv_others = ZT_TEST(v);
        continue;
      }
      if (n == "close_others") {
        e->close_others = ZT_TEST(v);
        continue;
      }
      if (n.substr(0, 7) == "rlimit_") {
        // The key rlimit_core leaves "core" after its seven-character prefix, which then goes
        // through the same lookup as getrlimit and setrlimit.
        int res = rlimit_resource(str_new(n.substr(7)));
        struct rlimit rl;
        if (zt_type(v) == T_ARRAY) {
          rl.rlim_cur = rlimit_value(zt_array_ptr(v)[0]);
          // With a single value the soft and hard limits become equal. An unprivileged process
          // cannot raise a hard limit again once it is lowered.
          rl.rlim_max = zt_array_length(v) > 1 ? rlimit_value(zt_array_ptr(v)[1]) : rl.rlim_cur;
        } else {
          rl.rlim_cur = rl.rlim_max = rlimit_value(v);
        }
        e->rlimits.push_back({res, rl});
        continue;
      }
    }
    if (zt_type(k) == T_ARRAY) {
      // A key such as [:out, :err] gives the same value to the listed descriptors, with one
      // redirect entry for each.
      for (long j = 0; j < zt_array_length(k); j++) {
        int fd = redirect_fd_of(zt_array_ptr(k)[j], true);
        if (fd < 0) zt_raise(zt_eArgError, "wrong exec option");
        add_redirect(e, fd, v, keep);
      }
      continue;
    }
    int fd = redirect_fd_of(k, true);
    if (fd < 0) zt_raise(zt_eArgError, "wrong exec option symbol: %s", to_s(k).c_str());
    add_redirect(e, fd, v, keep);
  }
}

// Looks the command up in the parent's PATH, even when the command's own env sets another. A name
// with a slash is returned unchecked, so execve reports its errors. Otherwise the first executable
// regular file wins. An empty answer means not found, and exec_in_child turns it into ENOENT.
std::string find_program(const std::string &prog) {
  if (prog.find('/') != std::string::npos) return prog;
  const char *path = getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t s = 0;
  while (true) {
    size_t c = p.find(':', s);
    std::string dir = p.substr(s, c == std::string::npos ? std::string::npos : c - s);
    // An empty element, as in "/bin::/usr/bin", stands for the current directory by Unix
    // convention.
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + prog;
    struct stat st;
    // access alone would also accept a directory, where the execute bit means permission to
    // search, so the file type is tested too.
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
    if (c == std::string::npos) break;
    s = c + 1;
  }
  return "";
}

// Applies the exec arguments in a forked child and execs. Only async-signal-safe calls.
int exec_in_child(const zt_exec_arg *e, char *errmsg, size_t buflen) {
  // Copies the text into the caller's buffer without allocating, cut to buflen - 1 bytes plus the
  // terminator. The failed call's errno is left as it is, because callers read it after the -1.
  auto fail = [&](const char *what) {
    if (errmsg && buflen) {
      size_t n = strlen(what);
      if (n >= buflen) n = buflen - 1;
      memcpy(errmsg, what, n);
      errmsg[n] = '\0';
    }
    return -1;
  };
  // Limits come first, so a lowered NOFILE already applies to the descriptor copies below. That is
  // one way move_away comes to need its fallback.
  for (auto &rl : e->rlimits)
    if (setrlimit(rl.first, &rl.second) < 0) return fail("setrlimit");
  if (e->pgroup && setpgid(0, *e->pgroup) < 0) return fail("setpgid");
  // Set before the redirections, so that files they create get the new mask.
  if (e->umask_to) umask(*e->umask_to);
  // Move the sources out of the way of the targets first: above every target when the
  // descriptor limit allows, else to low numbers that are no target.
  size_t nr = e->redirects.size();
  // Stack memory is used because malloc in a forked child can wait on a lock held by a thread that
  // was not carried over.
  int *moved = (int *)alloca((nr ? nr : 1) * sizeof(int));
  // Starting at 2 keeps the copies off the standard descriptors even when no target is that high.
  int top = 2;
  for (size_t i = 0; i < nr; i++) top = std::max(top, e->redirects[i].child_fd);
  auto is_target = [&](int fd) {
    for (size_t k = 0; k < nr; k++)
      if (e->redirects[k].child_fd == fd) return true;
    return false;
  };
  auto move_away = [&](int src) {
    // F_DUPFD picks the lowest free descriptor from the given number upward, so with targets 1 and
    // 2 the copies start at 3 or above.
    int f = fcntl(src, F_DUPFD_CLOEXEC, top + 1);
    // EINVAL says that top + 1 lies beyond the descriptor limit, and EMFILE that nothing is free.
    // Other errors, such as a source that is not open, are final.
    if (f >= 0 || (errno != EINVAL && errno != EMFILE)) return f;
    f = fcntl(src, F_DUPFD_CLOEXEC, 0);
    while (f >= 0 && is_target(f)) {
      // The next copy is made before the current one is closed and starts at f + 1, so the search
      // moves upward and cannot pick the same number again.
      int g = fcntl(src, F_DUPFD_CLOEXEC, f + 1);
      close(f);
      f = g;
    }
    return f;
  };
  // the child's descriptor becomes fd (close-on-exec cleared even when they are the same)
  auto install = [&](int fd, int child) {
    // dup2 on equal numbers does nothing and would leave close-on-exec set, so the flag is cleared
    // by hand; otherwise the descriptor would be gone after execve.
    if (fd == child) return fcntl(fd, F_SETFD, 0);
    return dup2(fd, child) < 0 ? -1 : 0;
  };
  // The parent's descriptors are copied before a target is overwritten. To swap 1 and 2, source 2
  // is copied to, say, 5 and source 1 to 6; then 5 is installed on 1 and 6 on 2. Without the
  // copies the second step would read the replaced descriptor 1.
  for (size_t i = 0; i < nr; i++) {
    moved[i] = -1;
    const auto &rd = e->redirects[i];
    if (rd.kind == zt_exec_arg::Redirect::Fd && rd.src_fd >= 0) {
      moved[i] = move_away(rd.src_fd);
      if (moved[i] < 0) return fail("dup");
    }
  }
  for (size_t i = 0; i < nr; i++) {
    const auto &rd = e->redirects[i];
    switch (rd.kind) {
      case zt_exec_arg::Redirect::Close:
        close(rd.child_fd);
        break;
      case zt_exec_arg::Redirect::Path: {
        // This comes before the chdir below, so a relative path is resolved in the old directory.
        // O_CLOEXEC keeps the temporary descriptor from the new program, and install leaves the
        // target without that flag.
        int fd = open(rd.path.c_str(), rd.oflags | O_CLOEXEC, rd.perm);
        if (fd < 0) return fail(rd.path.c_str());
        if (install(fd, rd.child_fd) < 0) return fail("dup2");
        // open may have returned the target number itself, and closing it would then undo the
        // redirect.
        if (fd != rd.child_fd) close(fd);
        break;
      }
      case zt_exec_arg::Redirect::Fd:
        if (rd.src_fd >= 0 && install(moved[i], rd.child_fd) < 0) return fail("dup2");
        break;
    }
  }
  for (size_t i = 0; i < nr; i++) {
    const auto &rd = e->redirects[i];
    // References to the child's own descriptors wait for this second pass, when the ordinary
    // redirects are in place. With 1 => "log" and 2 => [:child, 1], both end up in the log file.
    if (rd.kind == zt_exec_arg::Redirect::Fd && rd.src_fd <= -2) {
      if (install(-2 - rd.src_fd, rd.child_fd) < 0) return fail("dup2");
    }
    if (moved[i] >= 0 && !is_target(moved[i])) close(moved[i]);
  }
  if (e->close_others) {
    for (int fd = 3; fd < 1024; fd++) {
      bool keep = false;
      keep = is_target(fd);
      if (!keep) close(fd);
    }
  }
  if (e->chdir_to && chdir(e->chdir_to->c_str()) < 0) return fail(e->chdir_to->c_str());
  // the child starts with default signal dispositions and nothing blocked
  signal(SIGPIPE, SIG_DFL);
  // The signal mask survives execve, so signals blocked in the caller would otherwise stay blocked
  // in the new program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A built envp_c holds at least its closing null, so an empty vector means that no environment
  // was prepared and the current one is inherited.
  char *const *envp = e->envp_c.empty() ? environ : (char *const *)e->envp_c.data();
  // find_program found nothing. No system call has failed at this point, so errno is set by hand.
  if (e->prog.empty()) {
    errno = ENOENT;
    return fail(e->args.empty() ? "" : e->args[0].c_str());
  }
  execve(e->prog.c_str(), (char *const *)e->argv_c.data(), envp);
  if (errno == ENOEXEC && !e->use_shell) {
    // a script without #!: run it with the shell
    const char *sh_argv[66];
    size_t n = 0;
    // The shell gets the program's path as its script, followed by the arguments from index 1.
    // argv_c[0] is left out because it is the program's own name.
    sh_argv[n++] = "sh";
    sh_argv[n++] = e->prog.c_str();
    for (size_t i = 1; i < e->argv_c.size() && e->argv_c[i] && n < 65; i++) sh_argv[n++] = e->argv_c[i];
    sh_argv[n] = nullptr;
    execve("/bin/sh", (char *const *)sh_argv, envp);
  }
  return fail(e->args.empty() ? "" : e->args[0].c_str());
}

// Runs once per object: later calls return at once, so entries added to args or env after the
// first call do not reach the C arrays.
void execarg_fixup(zt_exec_arg *e) {
  if (e->fixed) return;
  e->fixed = true;
  if (e->use_shell) {
    e->prog = "/bin/sh";
  } else if (!e->args.empty()) {
    e->prog = find_program(e->args[0]);
  }
  e->argv_c.clear();
  for (size_t i = 0; i < e->args.size(); i++) {
    // argv0 changes just the name the program sees as its own; the lookup above has already used
    // args[0].
    if (i == 0 && !e->argv0.empty()) e->argv_c.push_back(e->argv0.data());
    else e->argv_c.push_back(e->args[i].data());
  }
  e->argv_c.push_back(nullptr);
  if (!e->env.empty() || e->unsetenv_others) {
    e->env_store.clear();
    if (!e->unsetenv_others)
      for (char **p = environ; p && *p; p++) {
        std::string kv = *p;
        std::string k = kv.substr(0, kv.find('='));
        bool overridden = false;
        // An inherited entry is dropped when env names the same variable. This avoids a duplicate
        // name, and it is also how a nil value unsets a variable.
        for (auto &pr : e->env)
          if (pr.first == k) overridden = true;
        if (!overridden) e->env_store.push_back(kv);
      }
    for (auto &pr : e->env)
      if (pr.second) e->env_store.push_back(pr.first + "=" + *pr.second);
    e->envp_c.clear();
    // Pointers are taken only once env_store is complete, since a growing vector may move its
    // strings.
    for (auto &s : e->env_store) e->envp_c.push_back(s.data());
    e->envp_c.push_back(nullptr);
  }
}

// [env,] command..., [options]
zt_value execarg_make(int argc, const zt_value *argv, bool accept_shell) {
  auto *e = new zt_exec_arg;
  // The wrapper takes ownership before parsing starts, so a raise further down leaves the struct
  // to the collector.
  zt_value obj = zt_data_typed_object_alloc(0, e, &execarg_type);
  zt_value keep = ary_new_hidden(2);
  e->keep = keep;
  int i = 0;
  if (argc > 0 && zt_type(argv[0]) == T_HASH) {
    zt_value env = argv[0];
    zt_value keys = zt_hash_keys(env);
    for (long j = 0; j < zt_array_length(keys); j++) {
      zt_value k = zt_array_ptr(keys)[j];
      zt_value v = zt_hash_aref(env, k);
      std::string ks = to_std_string(check_string(k));
      if (ks.find('=') != std::string::npos) zt_raise(zt_eArgError, "environment name contains a equal : %s", ks.c_str());
      // nil is recorded as a removal, not as a value; execarg_fixup then leaves the name out.
      if (v == ZT_VALUE_NIL) e->env.push_back({ks, std::nullopt});
      else e->env.push_back({ks, to_std_string(check_string(v))});
    }
    i = 1;
  }
  int n = argc;
  zt_value opts = ZT_VALUE_NIL;
  // A hash in last place holds options. For spawn({"A" => "1"}, "ls", {chdir: "/"}) argc is 3, i
  // is 1 and n becomes 2, which leaves one command string.
  if (n > i && zt_type(argv[n - 1]) == T_HASH) opts = argv[--n];
  if (n <= i) zt_raise(zt_eArgError, "wrong number of arguments (0 for 1+)");
  zt_value first = argv[i];
  // The [prog, argv0] form is taken literally: no shell and no splitting on blanks, even when no
  // further arguments follow.
  if (zt_type(first) == T_ARRAY) {
    if (zt_array_length(first) != 2) zt_raise(zt_eArgError, "wrong first argument");
    e->args.push_back(to_std_string(check_string(zt_array_ptr(first)[0])));
    e->argv0 = to_std_string(check_string(zt_array_ptr(first)[1]));
    for (int j = i + 1; j < n; j++) e->args.push_back(to_std_string(check_string(argv[j])));
  } else if (n - i == 1) {
    std::string cmd = to_std_string(check_string(first));
    // exec takes C strings, so what follows a zero byte would be silently lost.
    if (cmd.find('\0') != std::string::npos) zt_raise(zt_eArgError, "string contains null byte");
    if (accept_shell && has_shell_syntax(cmd)) {
      e->use_shell = true;
      e->args = {"sh", "-c", cmd};
    } else {
      // split on blanks and run directly
      size_t s = 0;
      while (s < cmd.size()) {
        while (s < cmd.size() && (cmd[s] == ' ' || cmd[s] == '\t')) s++;
        size_t t = s;
        while (t < cmd.size() && cmd[t] != ' ' && cmd[t] != '\t') t++;
        if (t > s) e->args.push_back(cmd.substr(s, t - s));
        s = t;
      }
      // A command made of blanks alone fails as a missing program would, with ENOENT.
      if (e->args.empty()) {
        errno = ENOENT;
        zt_sys_fail(cmd.c_str());
      }
    }
  } else {
    for (int j = i; j < n; j++) {
      std::string a = to_std_string(check_string(argv[j]));
      if (a.find('\0') != std::string::npos) zt_raise(zt_eArgError, "string contains null byte");
      e->args.push_back(a);
    }
  }
  if (opts != ZT_VALUE_NIL) parse_exec_options(e, opts, keep);
  return obj;
}

zt_exec_arg *execarg_of(zt_value obj) { return (zt_exec_arg *)zt_check_typeddata(obj, &execarg_type); }

int exec_chfunc(void *arg, char *errmsg, size_t len) { return exec_in_child((const zt_exec_arg *)arg, errmsg, len); }

// Forks and execs; answers the pid, or raises the child's exec error.
pid_t spawn_execarg(zt_value eobj) {
  zt_exec_arg *e = execarg_of(eobj);
  execarg_fixup(e);
  char errmsg[512] = "";
  int state = 0;
  pid_t pid = zt_fork_async_signal_safe(&state, exec_chfunc, e, ZT_VALUE_NIL, errmsg, sizeof errmsg);
  if (pid < 0) {
    int err = errno;
    errno = err;
    // Text from the child is preferred, as it can name the step that failed, such as the directory
    // of a chdir. Without it the command's name is reported.
    zt_sys_fail(errmsg[0] ? errmsg : (e->args.empty() ? nullptr : e->args[0].c_str()));
  }
  // e is a raw pointer into this object, so the reference has to last until the fork is done.
  zt_gc_guarded_ptr(&eobj);
  return pid;
}

zt_value f_spawn(int argc, const zt_value *argv, zt_value) {
  zt_value e = execarg_make(argc, argv, true);
  return ZT_INT2FIX(spawn_execarg(e));
}

// Unlike spawn, it waits for the child and answers nil, without raising, when the command cannot
// be started.
zt_value f_system(int argc, const zt_value *argv, zt_value) {
  zt_value e = execarg_make(argc, argv, true);
  zt_exec_arg *ea = execarg_of(e);
  execarg_fixup(ea);
  char errmsg[512] = "";
  int state = 0;
  pid_t pid = zt_fork_async_signal_safe(&state, exec_chfunc, ea, ZT_VALUE_NIL, errmsg, sizeof errmsg);
  // 127 << 8 is 32512, the raw form of a normal exit with code 127. The pid is recorded as 0.
  if (pid < 0) {
    // the command could not run: answer nil with a status of 127
    last_status = status_new(0, 127 << 8);
    return ZT_VALUE_NIL;
  }
  int status = 0;
  if (wait_for(pid, &status, 0) < 0) zt_sys_fail(nullptr);
  last_status = status_new(pid, status);
  zt_gc_guarded_ptr(&e);
  return ZT_BOOL(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

zt_value f_exec(int argc, const zt_value *argv, zt_value) {
  zt_value e = execarg_make(argc, argv, true);
  zt_exec_arg *ea = execarg_of(e);
  execarg_fixup(ea);
  // A successful execve discards this process's memory, and buffered output with it.
  flush_std_streams();
  char errmsg[512] = "";
  exec_in_child(ea, errmsg, sizeof errmsg);
  // signal_init may change errno, so the exec error is saved around it.
  int err = errno;
  signal_init();  // the failed exec reset our dispositions
  errno = err;
  zt_sys_fail(errmsg[0] ? errmsg : nullptr);
}

// Reads a child's output for backticks and IO.popen "r".
zt_value f_backtick(zt_value, zt_value cmd) {
  zt_value c = check_string(cmd);
  int fds[2];
  if (zt_cloexec_pipe(fds) < 0) zt_sys_fail(nullptr);
  zt_value e = execarg_make(1, &c, true);
  zt_exec_arg *ea = execarg_of(e);
  // Just the child's standard output goes into the pipe; its input and error output stay those of
  // the parent.
  zt_exec_arg::Redirect rd;
  rd.child_fd = 1;
  rd.kind = zt_exec_arg::Redirect::Fd;
  rd.src_fd = fds[1];
  ea->redirects.push_back(rd);
  pid_t pid;
  try {
    pid = spawn_execarg(e);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // While the parent holds the write end open, the read below would never see the end of the
  // output.
  close(fds[1]);
  zt_value io = io_new_fd(zt_cIO, fds[0], ZT_IO_READABLE, ZT_VALUE_NIL);
  // Reading to the end comes before the wait: a child with more output than the pipe holds would
  // block in write, never exit, and leave the wait hanging. zt_ensure closes the read end even if
  // reading raises.
  zt_value out = zt_ensure([](zt_value i) { return io_read_all(io_rec(i), ZT_VALUE_NIL, io_read_encidx(io_rec(i))); }, io,
                           [](zt_value i) {
                             io_close_m(i);
                             return ZT_VALUE_NIL;
                           },
                           io);
  int status = 0;
  wait_for(pid, &status, 0);
  last_status = status_new(pid, status);
  return out;
}

// Starts the command with a pipe on its output, its input or both, depending on the mode. The
// returned IO carries the child's pid, so that process_wait_popen can reap it later.
zt_value io_s_popen(int argc, const zt_value *argv, zt_value klass) {
  zt_value opt = take_opts(argc, argv);
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  OpenArgs oa;
  parse_open_args(argc > 1 ? argv[1] : ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, oa);
  zt_value cmd = argv[0];
  zt_value e;
  if (zt_type(cmd) == T_ARRAY) {
    // an argument vector: never a shell; an env hash may lead, options may close it
    e = execarg_make((int)zt_array_length(cmd), zt_array_ptr(cmd), false);
  } else {
    zt_value c = check_string(cmd);
    if (str_view(c) == "-") zt_raise(zt_eNotImpError, "fork() function is unimplemented for IO.popen(\"-\")");
    e = execarg_make(1, &c, true);
  }
  zt_exec_arg *ea = execarg_of(e);
  if (opt != ZT_VALUE_NIL) parse_exec_options(ea, opt, ea->keep);
  // rp carries the child's output to the parent and wp the parent's data to the child. -1 marks a
  // pipe that was not made, so the cleanup can skip it.
  int rp[2] = {-1, -1}, wp[2] = {-1, -1};
  bool rd = oa.fmode & ZT_IO_READABLE, wr = oa.fmode & ZT_IO_WRITABLE;
  if (rd && zt_cloexec_pipe(rp) < 0) zt_sys_fail(nullptr);
  if (wr && zt_cloexec_pipe(wp) < 0) {
    int err = errno;
    if (rd) {
      close(rp[0]);
      close(rp[1]);
    }
    errno = err;
    zt_sys_fail(nullptr);
  }
  // The pipes are appended after the caller's own redirects, so they win over an ordinary redirect
  // of descriptor 0 or 1.
  if (rd) ea->redirects.push_back({1, zt_exec_arg::Redirect::Fd, rp[1], "", 0, 0});
  if (wr) ea->redirects.push_back({0, zt_exec_arg::Redirect::Fd, wp[0], "", 0, 0});
  pid_t pid;
  try {
    pid = spawn_execarg(e);
  } catch (...) {
    for (int fd : {rp[0], rp[1], wp[0], wp[1]})
      if (fd >= 0) close(fd);
    throw;
  }
  // The parent drops the child's ends. Otherwise reading would not reach end of file, and writing
  // after the child is gone would not fail with EPIPE.
  if (rd) close(rp[1]);
  if (wr) close(wp[0]);
  zt_value io;
  if (rd) {
    io = io_new_fd(klass, rp[0], ZT_IO_READABLE | (oa.fmode & ZT_IO_BINMODE), ZT_VALUE_NIL);
    if (wr) {
      zt_value w = io_new_fd(klass, wp[1], ZT_IO_WRITABLE | ZT_IO_SYNC | (oa.fmode & ZT_IO_BINMODE), ZT_VALUE_NIL);
      // With both directions the caller gets the reading object, and the writer hangs off it. The
      // pid and encodings below are likewise set on that one object.
      ZT_IO_RECORD(io)->write_io = w;
      ZT_IO_RECORD(io)->mode |= ZT_IO_DUPLEX;
    }
  } else {
    io = io_new_fd(klass, wp[1], ZT_IO_WRITABLE | ZT_IO_SYNC | (oa.fmode & ZT_IO_BINMODE), ZT_VALUE_NIL);
  }
  zt_io_record *r = ZT_IO_RECORD(io);
  r->pid = pid;
  r->enc = oa.enc;
  r->enc2 = oa.enc2;
  zt_update_max_fd(r->fd);
  if (!zt_block_given_p()) return io;
  return zt_ensure([](zt_value i) { return zt_yield(i); }, io,
                   [](zt_value i) -> zt_value {
                     zt_io_record *rr = ZT_IO_RECORD(i);
                     // The block may already have closed the IO. With no open descriptor and no
                     // pid left to wait for, the second close is skipped.
                     if (rr && (rr->fd >= 0 || rr->pid > 0)) io_close_m(i);
                     return ZT_VALUE_NIL;
                   },
                   io);
}

// ------------------------------------------------------------------- fork

int child_signal = 0;  // an uncaught signal exception: the child ends by that signal

// Turns an uncaught exception into an exit code. SystemExit gives its integer status, or 0 if that
// is no small integer; another exception is reported on stderr and gives 1. A signal found here is
// remembered in child_signal, which child_exit prefers to the code.
int exit_status_from(zt_value exc) {
  if (int sig = signal_of_exception(exc)) child_signal = sig;
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eSystemExit))) {
    zt_value st = zt_ivar_get(exc, zt_intern("status"));
    return ZT_FIXNUM_P(st) ? (int)ZT_FIX2LONG(st) : 0;
  }
  flush_std_streams();
  fputs(format_error_report(exc).c_str(), stderr);
  fflush(stderr);
  return 1;
}

// Runs fn under protection in a forked child; answers its exit status.
int child_protected(zt_value (*fn)(zt_value), zt_value arg) {
  int state = 0;
  zt_protect(fn, arg, &state);
  if (!state) return 0;
  // The exception is dealt with here, so it must not still be pending when child_exit runs more
  // script code.
  current->pending = nullptr;
  if (state == ZT_TAG_RAISE) return exit_status_from(current->errinfo);
  return 1;
}

[[noreturn]] void child_exit(int status) {
  // An at_exit handler may raise too. Its exception replaces the status and the handlers are run
  // again, until a pass ends normally; a handler that calls exit(3) thus turns a status of 0 into
  // 3.
  for (;;) {
    int st = 0;
    zt_protect([](zt_value) -> zt_value {
      at_exit_run();
      return ZT_VALUE_NIL;
    }, ZT_VALUE_NIL, &st);
    if (!st) break;
    current->pending = nullptr;
    if (st == ZT_TAG_RAISE) status = exit_status_from(current->errinfo);
  }
  flush_std_streams();
  // Ending by the signal itself lets the parent see a signaled child, not an exit code. _exit
  // skips the C library's own exit work, hence the flush just above.
  if (child_signal) end_by_signal(child_signal);
  _exit(status);
}

zt_value f_fork(zt_value) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  flush_std_streams();
  // Each outcome of the fork has its matching call: the parent's one after failure or success, the
  // child's one in the child. A new return path must keep this pairing.
  thread_before_fork();
  pid_t pid = fork();
  if (pid < 0) {
    thread_after_fork_parent();
    zt_sys_fail("fork(2)");
  }
  if (pid == 0) {
    thread_after_fork_child();
    last_status = ZT_VALUE_NIL;
    // With a block the child ends inside child_exit and does not return to the script. Without
    // one, fork answers nil in the child and the pid in the parent.
    if (zt_block_given_p()) {
      int status = child_protected([](zt_value) { return zt_yield(ZT_VALUE_NIL); }, ZT_VALUE_NIL);
      child_exit(status);
    }
    return ZT_VALUE_NIL;
  }
  thread_after_fork_parent();
  return ZT_INT2FIX(pid);
}

// ------------------------------------------------------------------ misc

zt_value proc_pid(zt_value) { return ZT_INT2FIX(getpid()); }
zt_value proc_ppid(zt_value) { return ZT_INT2FIX(getppid()); }
zt_value proc_kill(int argc, const zt_value *argv, zt_value) {
  if (argc < 2) raise_arity(argc, 2, -1);
  int sig = signo_of(argv[0], true);
  // A negative signal number addresses process groups: -15 becomes killpg(pid, 15).
  bool group = sig < 0;
  if (group) sig = -sig;
  bool self_hit = false;
  for (int i = 1; i < argc; i++) {
    pid_t pid = (pid_t)to_long(argv[i]);
    // The first failure raises, so pids earlier in the list have already been signaled by then.
    if ((group ? killpg(pid, sig) : kill(pid, sig)) < 0) zt_sys_fail(nullptr);
    // A pid of 0 means the caller's own process group, which includes this process.
    if (pid == getpid() || pid == 0) self_hit = true;
  }
  // a signal sent to ourselves is handled before kill returns
  if (self_hit) check_interrupts();
  return ZT_INT2FIX(argc - 1);
}
zt_value proc_getpgrp(zt_value) { return ZT_INT2FIX(getpgrp()); }
zt_value proc_getpgid(zt_value, zt_value pid) {
  pid_t r = getpgid((pid_t)to_long(pid));
  if (r < 0) zt_sys_fail(nullptr);
  return ZT_INT2FIX(r);
}
zt_value proc_setpgid(zt_value, zt_value pid, zt_value pg) {
  if (setpgid((pid_t)to_long(pid), (pid_t)to_long(pg)) < 0) zt_sys_fail(nullptr);
  return ZT_INT2FIX(0);
}
zt_value proc_setsid(zt_value) {
  pid_t r = setsid();
  if (r < 0) zt_sys_fail(nullptr);
  return ZT_INT2FIX(r);
}
zt_value proc_uid(zt_value) { return ZT_INT2FIX(getuid()); }
zt_value proc_gid(zt_value) { return ZT_INT2FIX(getgid()); }
zt_value proc_euid(zt_value) { return ZT_INT2FIX(geteuid()); }
zt_value proc_egid(zt_value) { return ZT_INT2FIX(getegid()); }

zt_value rlim_num(rlim_t v) { return v == RLIM_INFINITY ? zt_ull2inum((unsigned long long)RLIM_INFINITY) : zt_ull2inum(v); }
zt_value proc_getrlimit(zt_value, zt_value res) {
  struct rlimit rl;
  if (getrlimit(rlimit_resource(res), &rl) < 0) zt_sys_fail("getrlimit");
  return zt_ary_new_from_args(2, rlim_num(rl.rlim_cur), rlim_num(rl.rlim_max));
}
zt_value proc_setrlimit(int argc, const zt_value *argv, zt_value) {
  if (argc < 2 || argc > 3) raise_arity(argc, 2, 3);
  struct rlimit rl;
  rl.rlim_cur = rlimit_value(argv[1]);
  rl.rlim_max = argc > 2 ? rlimit_value(argv[2]) : rl.rlim_cur;
  if (setrlimit(rlimit_resource(argv[0]), &rl) < 0) zt_sys_fail("setrlimit");
  return ZT_VALUE_NIL;
}

zt_value proc_clock_gettime(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  clockid_t id = (clockid_t)to_long(argv[0]);
  struct timespec ts;
  if (clock_gettime(id, &ts) < 0) zt_sys_fail("clock_gettime");
  std::string unit = "float_second";
  if (argc > 1 && argv[1] != ZT_VALUE_NIL) {
    if (!ZT_SYMBOL_P(argv[1])) zt_raise(zt_eArgError, "unexpected unit: %s", to_s(argv[1]).c_str());
    unit = std::string(id_name(ZT_SYM_TO_ID(argv[1])));
  }
  // The integer units are cut down from one nanosecond count, so 1 second and 999999999
  // nanoseconds gives 1999 milliseconds. The float units are computed from the two fields instead.
  long long ns = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
  if (unit == "float_second") return zt_float_new((double)ts.tv_sec + ts.tv_nsec / 1e9);
  if (unit == "float_millisecond") return zt_float_new((double)ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
  if (unit == "float_microsecond") return zt_float_new((double)ts.tv_sec * 1e6 + ts.tv_nsec / 1e3);
  if (unit == "second") return zt_ll2inum(ts.tv_sec);
  if (unit == "millisecond") return zt_ll2inum(ns / 1000000LL);
  if (unit == "microsecond") return zt_ll2inum(ns / 1000LL);
  if (unit == "nanosecond") return zt_ll2inum(ns);
  zt_raise(zt_eArgError, "unexpected unit: %s", unit.c_str());
}
zt_value proc_clock_getres(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  struct timespec ts;
  if (clock_getres((clockid_t)to_long(argv[0]), &ts) < 0) zt_sys_fail("clock_getres");
  return zt_float_new((double)ts.tv_sec + ts.tv_nsec / 1e9);
}

zt_value proc_times(zt_value) {
  struct rusage self, kids;
  getrusage(RUSAGE_SELF, &self);
  // The kernel counts just those children that have ended and been waited for.
  getrusage(RUSAGE_CHILDREN, &kids);
  auto secs = [](const struct timeval &tv) { return zt_float_new((double)tv.tv_sec + tv.tv_usec / 1e6); };
  zt_value tms = zt_const_get(zt_mProcess, zt_intern("Tms"));
  return zt_funcall(tms, zt_intern("new"), 4, secs(self.ru_utime), secs(self.ru_stime), secs(kids.ru_utime),
                    secs(kids.ru_stime));
}

constexpr std::pair<const char *, long> process_consts[] = {
    {"WNOHANG", WNOHANG},
    {"WUNTRACED", WUNTRACED},
    {"PRIO_PROCESS", PRIO_PROCESS},
    {"PRIO_PGRP", PRIO_PGRP},
    {"PRIO_USER", PRIO_USER},
    {"CLOCK_REALTIME", CLOCK_REALTIME},
    {"CLOCK_MONOTONIC", CLOCK_MONOTONIC},
    {"CLOCK_PROCESS_CPUTIME_ID", CLOCK_PROCESS_CPUTIME_ID},
    {"CLOCK_THREAD_CPUTIME_ID", CLOCK_THREAD_CPUTIME_ID},
    {"CLOCK_MONOTONIC_RAW", CLOCK_MONOTONIC_RAW},
    {"CLOCK_REALTIME_COARSE", CLOCK_REALTIME_COARSE},
    {"CLOCK_MONOTONIC_COARSE", CLOCK_MONOTONIC_COARSE},
    {"CLOCK_BOOTTIME", CLOCK_BOOTTIME},
};

}  // namespace

void process_wait_popen(zt_io_record *r) {
  pid_t pid = r->pid;
  // Cleared before the wait, so closing the same IO twice does not wait for a pid that is already
  // reaped.
  r->pid = 0;
  if (pid <= 0) return;
  int status = 0;
  // If the wait fails, $? keeps its earlier value.
  if (wait_for(pid, &status, 0) == pid) last_status = status_new(pid, status);
}

void init_process() {
  zt_gc_register_address(&last_status);
  zt_define_virtual_variable("$?", last_status_get, nullptr);
  zt_value m = zt_mProcess = zt_define_module("Process");
  cStatus = zt_define_class_under(m, "Status", zt_cObject);
  // Without an allocator scripts cannot create a Status that lacks the raw word raw_status reads.
  zt_undef_alloc_func(cStatus);
  define_methods(cStatus, {
                              {"to_i", fn(st_to_i), 0},
                              {"pid", fn(st_pid), 0},
                              {"exited?", fn(st_exited), 0},
                              {"exitstatus", fn(st_exitstatus), 0},
                              {"success?", fn(st_success), 0},
                              {"signaled?", fn(st_signaled), 0},
                              {"termsig", fn(st_termsig), 0},
                              {"stopped?", fn(st_stopped), 0},
                              {"stopsig", fn(st_stopsig), 0},
                              {"coredump?", fn(st_coredump), 0},
                              {"==", fn(st_eq), 1},
                              {"&", fn(st_and), 1},
                              {">>", fn(st_rshift), 1},
                              {"to_s", fn(st_to_s), 0},
                              {"inspect", fn(st_inspect), 0},
                          });
  for (auto &c : process_consts) zt_define_const(m, c.first, ZT_LONG2NUM(c.second));
  // The table also serves rlimit_resource, so one new entry there adds both the constant and the
  // accepted name.
  for (auto &r : rlimit_names) zt_define_const(m, ("RLIMIT_" + std::string(r.first)).c_str(), ZT_INT2FIX(r.second));
  zt_define_const(m, "RLIM_INFINITY", zt_ull2inum((unsigned long long)RLIM_INFINITY));
  zt_define_const(m, "RLIM_SAVED_MAX", zt_ull2inum((unsigned long long)RLIM_SAVED_MAX));
  zt_define_const(m, "RLIM_SAVED_CUR", zt_ull2inum((unsigned long long)RLIM_SAVED_CUR));
  zt_define_const(m, "Tms", zt_struct_define("Tms", "utime", "stime", "cutime", "cstime", nullptr));
  struct Fn {
    const char *name;
    zt_value (*f)();
    int arity;
  };
  const Fn fns[] = {
      {"pid", fn(proc_pid), 0},
      {"ppid", fn(proc_ppid), 0},
      {"fork", fn(f_fork), 0},
      {"wait", fn(proc_wait), -1},
      {"waitpid", fn(proc_wait), -1},
      {"wait2", fn(proc_wait2), -1},
      {"waitpid2", fn(proc_wait2), -1},
      {"waitall", fn(proc_waitall), 0},
      {"detach", fn(proc_detach), 1},
      {"kill", fn(proc_kill), -1},
      {"spawn", fn(f_spawn), -1},
      {"exec", fn(f_exec), -1},
      {"getpgrp", fn(proc_getpgrp), 0},
      {"getpgid", fn(proc_getpgid), 1},
      {"setpgid", fn(proc_setpgid), 2},
      {"setsid", fn(proc_setsid), 0},
      {"uid", fn(proc_uid), 0},
      {"gid", fn(proc_gid), 0},
      {"euid", fn(proc_euid), 0},
      {"egid", fn(proc_egid), 0},
      {"getrlimit", fn(proc_getrlimit), 1},
      {"setrlimit", fn(proc_setrlimit), -1},
      {"clock_gettime", fn(proc_clock_gettime), -1},
      {"clock_getres", fn(proc_clock_getres), -1},
      {"times", fn(proc_times), 0},
  };
  for (const Fn &f : fns) zt_define_module_function(m, f.name, f.f, f.arity);
  // exit, exit! and abort are Kernel's; Process answers them too
  zt_ident ids[] = {zt_intern("exit"), zt_intern("exit!"), zt_intern("abort")};
  // A name that is missing or not a C function is passed over silently, so Kernel's methods must
  // be defined before this runs.
  for (zt_ident id : ids) {
    MethodEntry *me = find_method(zt_class_of(zt_mKernel), id);
    if (me && me->kind == MethodKind::CFunc) zt_define_module_function(m, zt_id2name(id), me->cfunc, me->arity);
  }
  define_private_methods(zt_mKernel, {
                                         {"fork", fn(f_fork), 0},
                                         {"spawn", fn(f_spawn), -1},
                                         {"system", fn(f_system), -1},
                                         {"exec", fn(f_exec), -1},
                                         {"`", fn(f_backtick), 1},
                                     });
  zt_define_singleton_method(zt_cIO, "popen", fn(io_s_popen), -1);
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_mProcess;

// status may be null. On failure $? is left unchanged, while a 0 from WNOHANG resets it to nil.
pid_t zt_waitpid(pid_t pid, int *status, int flags) {
  int st = 0;
  pid_t r = wait_for(pid, &st, flags);
  if (status) *status = st;
  if (r > 0) last_status = status_new(r, st);
  else if (r == 0) last_status = ZT_VALUE_NIL;
  return r;
}
zt_value zt_last_status_get(void) { return last_status; }
void zt_last_status_set(int status, pid_t pid) { last_status = status_new(pid, status); }
zt_value zt_detach_process(pid_t pid) { return proc_detach(ZT_VALUE_NIL, ZT_INT2FIX(pid)); }
void zt_syswait(pid_t pid) {
  int st;
  zt_waitpid(pid, &st, 0);
}
zt_value zt_proc_exec(const char *cmd) {
  zt_value c = str_new(cmd);
  return f_exec(1, &c, ZT_VALUE_NIL);
}
zt_value zt_f_exec(int argc, const zt_value *argv) { return f_exec(argc, argv, ZT_VALUE_NIL); }

zt_value zt_execarg_new(int argc, const zt_value *argv, int accept_shell) {
  return execarg_make(argc, argv, accept_shell != 0);
}
struct zt_exec_arg *zt_execarg_get(zt_value execarg_obj) { return execarg_of(execarg_obj); }
void zt_execarg_fixup(zt_value execarg_obj) { execarg_fixup(execarg_of(execarg_obj)); }
int zt_exec_async_signal_safe(const struct zt_exec_arg *e, char *errmsg, size_t errmsg_buflen) {
  return exec_in_child(e, errmsg, errmsg_buflen);
}

// Forks, runs chfunc in the child and reports its failure through a close-on-exec pipe. A
// successful exec closes the pipe, so the parent reads nothing and answers the pid. Otherwise the
// child sends its errno as an int, then the message: for a missing program, 2 and the name. The
// parent then answers -1 with that errno and text.
pid_t zt_fork_async_signal_safe(int *status, int (*chfunc)(void *, char *, size_t), void *charg, zt_value fds,
                                char *errmsg, size_t errmsg_buflen) {
  (void)fds;
  if (status) *status = 0;
  flush_std_streams();
  int ep[2];
  if (zt_cloexec_pipe(ep) < 0) return -1;
  pid_t pid;
  for (int tries = 0;; tries++) {
    pid = fork();
    // EAGAIN and ENOMEM may pass, so up to three retries follow, each after a pause of 100
    // milliseconds. Other errors end the loop at once.
    if (pid >= 0 || (errno != EAGAIN && errno != ENOMEM) || tries >= 3) break;
    struct timeval tv = {0, 100000};
    zt_thread_wait_for(tv);
  }
  if (pid < 0) {
    int e = errno;
    close(ep[0]);
    close(ep[1]);
    errno = e;
    return -1;
  }
  if (pid == 0) {
    close(ep[0]);
    // With an exec function this returns only on failure. errmsg is the child's own copy of the
    // buffer, which is why the text must go through the pipe.
    chfunc(charg, errmsg, errmsg_buflen);
    int e = errno;
    ssize_t w = write(ep[1], &e, sizeof e);
    if (errmsg && errmsg_buflen) w = write(ep[1], errmsg, strnlen(errmsg, errmsg_buflen));
    (void)w;
    _exit(127);
  }
  // The parent's write end must be closed first, or the read below would wait forever after a
  // successful exec.
  close(ep[1]);
  int child_errno = 0;
  ssize_t n;
  do n = blocking(ep[0], [&] { return read(ep[0], &child_errno, sizeof child_errno); });
  while (n < 0 && errno == EINTR);
  if (n == (ssize_t)sizeof child_errno) {
    if (errmsg && errmsg_buflen) {
      ssize_t m;
      do m = read(ep[0], errmsg, errmsg_buflen - 1);
      while (m < 0 && errno == EINTR);
      // A missing message or a failed read leaves an empty string, and callers then fall back to
      // their own text.
      errmsg[m > 0 ? m : 0] = '\0';
    }
    close(ep[0]);
    int st;
    // The failed child is reaped here, because the caller never learns its pid. errno is set
    // afterwards, since the wait may change it.
    wait_for(pid, &st, 0);
    errno = child_errno;
    return -1;
  }
  close(ep[0]);
  return pid;
}

// In the child, chfunc's result becomes the exit status. Without chfunc the function returns in
// both processes, with 0 in the child.
pid_t zt_fork(int *status, int (*chfunc)(void *), void *charg, zt_value fds) {
  (void)fds;
  if (status) *status = 0;
  flush_std_streams();
  pid_t pid = fork();
  if (pid == 0) {
    thread_after_fork_child();
    if (chfunc) _exit(chfunc(charg));
  }
  return pid;
}

pid_t zt_spawn(int argc, const zt_value *argv) {
  zt_value e = execarg_make(argc, argv, true);
  return spawn_execarg(e);
}

}  // extern "C"
