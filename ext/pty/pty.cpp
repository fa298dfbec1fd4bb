// Pseudo-terminals: PTY.spawn runs a command as the session leader of a new pty, PTY.open
// hands out a master and slave pair, PTY.check asks about a child without waiting.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "zolt/zolt.h"
#include "zolt/io.h"
#include "zolt/cxx.h"

namespace {

// Opens pseudo-terminal pairs and wraps their descriptors in IO objects. get_device serves both
// ways in: pty_open wraps the two ends directly, while pty_getpty goes through establish_shell,
// which forks a child that makes the slave its terminal in chfunc and then executes the command.
// The parent keeps just the master there, as one IO for reading and a duplicate for writing.
// pty_check works apart from these: it polls a pid and answers nil, a status, or a raised
// eChildExited that carries the status.
zt_value cPTY, eChildExited;

// Paths of the IO objects keep at most 15 bytes of the slave's name.
constexpr size_t kPathBytes = 15;

// The slave's name: the whole name, used to reopen it, and the shortened path text.
struct SlaveName {
  char full[PATH_MAX];
  char path[kPathBytes + 1];
};

struct SpawnedChild {
  int32_t master_fd;
  int32_t pid;
};

// Lives on the stack of establish_shell and is read by chfunc in the forked child, so everything
// the child needs is worked out before the fork.
struct ChildArgs {
  int32_t master_fd;
  int32_t slave_fd;
  const char *slave_name;
  zt_value exec_arguments;
  const struct zt_exec_arg *exec_record;
};

// Mode 0600 stops other users from writing to the terminal. Without change_mode this does nothing
// and reports success; pty_open asks for the change, spawning does not.
int no_mesg(const char *name, int change_mode) { return change_mode ? chmod(name, 0600) : 0; }

// Fills the outputs only on full success. Each failure goes through fail, which closes whatever is
// open so far and then raises or returns -1, as fail_raises says.
int get_device_once(int *master, int *slave, SlaveName *name, int change_mode, int fail_raises) {
  int m = -1, s = -1;
  struct sigaction dfl{}, old{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  char buf[PATH_MAX];
  auto fail = [&]() {
    if (s >= 0) close(s);
    if (m >= 0) close(m);
    if (fail_raises) zt_raise(zt_eRuntimeError, "can't get Master/Slave device");
    return -1;
  };
  if ((m = posix_openpt(O_RDWR | O_NOCTTY)) == -1) return fail();
  // grantpt may start a helper process and wait for it, and its behaviour is unspecified while a
  // SIGCHLD handler is installed. The default action is therefore in force around that call, and
  // the old one is put back on the failure path as well.
  if (sigaction(SIGCHLD, &dfl, &old) == -1) return fail();
  if (grantpt(m) == -1) {
    sigaction(SIGCHLD, &old, nullptr);
    return fail();
  }
  zt_fd_fix_cloexec(m);
  if (sigaction(SIGCHLD, &old, nullptr) == -1) return fail();
  if (unlockpt(m) == -1) return fail();
  if (ptsname_r(m, buf, sizeof buf) != 0) return fail();
  if (no_mesg(buf, change_mode) == -1) return fail();
  if ((s = zt_cloexec_open(buf, O_RDWR | O_NOCTTY, 0)) == -1) return fail();
  zt_update_max_fd(s);
  // Linux ptys carry their line discipline: there are no terminal modules to push.
  *master = m;
  *slave = s;
  memcpy(name->full, buf, sizeof buf);
  // At most 15 bytes are kept, plus the terminator: /dev/pts/1234567 has 16 and becomes
  // /dev/pts/123456. Reopening the slave needs the uncut name in full.
  size_t n = strnlen(buf, kPathBytes);
  memcpy(name->path, buf, n);
  name->path[n] = '\0';
  return 0;
}

void get_device(int *master, int *slave, SlaveName *name, int change_mode) {
  // The first attempt fails quietly, since a garbage collection may close descriptors held by dead
  // IO objects. Only the second attempt raises.
  if (get_device_once(master, slave, name, change_mode, 0) < 0) {
    zt_gc();
    get_device_once(master, slave, name, change_mode, 1);
  }
}

void copy_msg(char *buf, size_t len, const char *msg) {
  if (!len) return;
  strncpy(buf, msg, len - 1);
  buf[len - 1] = '\0';
}

// Runs in the forked child; answers only on failure.
int chfunc(void *data, char *errbuf, size_t errlen) {
  auto *carg = static_cast<ChildArgs *>(data);
  // A new session starts without a controlling terminal, which is what lets the open below claim
  // the slave. That open leaves out O_NOCTTY for the same reason.
  setsid();
  close(carg->slave_fd);
  // reopened by its whole name: the session leader's first terminal becomes its own
  int slave = zt_cloexec_open(carg->slave_name, O_RDWR, 0);
  if (slave < 0) {
    copy_msg(errbuf, errlen, "open: pty slave");
    return -1;
  }
  zt_update_max_fd(slave);
  close(carg->master_fd);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  // A slave descriptor of 0, 1 or 2 is itself one of the standard streams and has to stay open.
  if (slave > 2) close(slave);
  // never run the command with privileges it was not meant to keep
  if (seteuid(getuid()) != 0) {
    copy_msg(errbuf, errlen, "seteuid");
    return -1;
  }
  // Returns only if the exec failed; the message in errbuf then reaches establish_shell.
  return zt_exec_async_signal_safe(carg->exec_record, errbuf, errlen);
}

void establish_shell(int argc, const zt_value *argv, SpawnedChild *info, SlaveName *name) {
  zt_value v;
  // With no command the user's shell is run: SHELL first, then the password entry, then /bin/sh. v
  // is declared outside this block because argv goes on pointing at it.
  if (argc == 0) {
    const char *shellname = getenv("SHELL");
    if (!shellname) {
      struct passwd *pwent = getpwuid(getuid());
      shellname = (pwent && pwent->pw_shell) ? pwent->pw_shell : "/bin/sh";
    }
    v = zt_str_new_cstr(shellname);
    argc = 1;
    argv = &v;
  }
  zt_value execarg = zt_execarg_new(argc, argv, 1);
  const struct zt_exec_arg *earg = zt_execarg_get(execarg);
  // The arguments are completed before the fork, as the child may only make async-signal-safe
  // calls.
  zt_execarg_fixup(execarg);

  int master, slave;
  get_device(&master, &slave, name, 0);
  ChildArgs carg{master, slave, name->full, execarg, earg};
  char errbuf[32] = "";
  int state = 0;
  pid_t pid = zt_fork_async_signal_safe(&state, chfunc, &carg, ZT_VALUE_NIL, errbuf, sizeof errbuf);
  if (pid < 0) {
    // The two closes may overwrite errno, which zt_sys_fail reports.
    int e = errno;
    close(master);
    close(slave);
    errno = e;
    if (state) zt_jump_tag(state);
    zt_sys_fail(errbuf[0] ? errbuf : "fork failed");
  }
  // While the parent held the slave open, reading the master would not end after the child's last
  // copy was closed.
  close(slave);
  info->master_fd = master;
  info->pid = pid;
  zt_gc_guarded_ptr(&execarg);
}

zt_value new_file(zt_value klass) {
  zt_value io = zt_obj_alloc(klass);
  // With -1 the object owns no descriptor yet, so nothing needs closing if the spawn raises.
  zt_io_make_record(io)->fd = -1;
  return io;
}

zt_value pty_detach_process(zt_value data) {
  auto *info = reinterpret_cast<SpawnedChild *>(static_cast<uintptr_t>(data));
  zt_detach_process(info->pid);
  return ZT_VALUE_NIL;
}

zt_value pty_getpty(int argc, const zt_value *argv, zt_value) {
  zt_value rport = new_file(zt_cFile);
  zt_value wport = new_file(zt_cFile);
  SpawnedChild info{};
  SlaveName name;
  establish_shell(argc, argv, &info, &name);

  zt_io_record *rf = ZT_IO_RECORD(rport);
  rf->mode = zt_io_modestr_fmode("r");
  rf->fd = info.master_fd;
  rf->path = zt_obj_freeze(zt_str_new_cstr(name.path));

  zt_io_record *wf = ZT_IO_RECORD(wport);
  wf->mode = zt_io_modestr_fmode("w") | ZT_IO_SYNC;
  // The writer gets its own descriptor, so closing one IO leaves the other usable.
  wf->fd = zt_cloexec_dup(info.master_fd);
  if (wf->fd == -1) zt_sys_fail("dup()");
  zt_update_max_fd(wf->fd);
  wf->path = rf->path;

  zt_value res = zt_ary_new2(3);
  zt_ary_store(res, 0, rport);
  zt_ary_store(res, 1, wport);
  zt_ary_store(res, 2, ZT_INT2FIX(info.pid));
  if (zt_block_given_p()) {
    // The block form detaches the child even if the block raises, and returns nil. info is on this
    // stack frame, which outlives the zt_ensure call. The two IOs are not closed here.
    zt_ensure(zt_yield, res, pty_detach_process,
              static_cast<zt_value>(reinterpret_cast<uintptr_t>(&info)));
    return ZT_VALUE_NIL;
  }
  return res;
}

zt_value pty_close_pty(zt_value assoc) {
  for (long i = 0; i < 2; i++) {
    zt_value io = zt_ary_entry(assoc, i);
    // The block may have closed either IO or changed the array, so an entry is closed only if it
    // is still a file with a live descriptor.
    if (!ZT_SPECIAL_CONST_P(io) && ZT_BUILTIN_TYPE(io) == T_FILE && ZT_IO_RECORD(io) &&
        ZT_IO_RECORD(io)->fd >= 0)
      zt_io_close(io);
  }
  return ZT_VALUE_NIL;
}

zt_value pty_open(zt_value) {
  int master, slave;
  SlaveName name;
  get_device(&master, &slave, &name, 1);

  zt_value master_io = zt_obj_alloc(zt_cIO);
  zt_io_record *mf = zt_io_make_record(master_io);
  mf->mode = ZT_IO_READABLE | ZT_IO_WRITABLE | ZT_IO_SYNC | ZT_IO_DUPLEX;
  mf->fd = master;
  mf->path = zt_obj_freeze(zt_sprintf("masterpty:%s", name.path));

  zt_value slave_file = zt_obj_alloc(zt_cFile);
  zt_io_record *sf = zt_io_make_record(slave_file);
  sf->mode = ZT_IO_READABLE | ZT_IO_WRITABLE | ZT_IO_SYNC | ZT_IO_DUPLEX | ZT_IO_TTY;
  sf->fd = slave;
  sf->path = zt_obj_freeze(zt_str_new_cstr(name.path));

  zt_value assoc = zt_assoc_new(master_io, slave_file);
  if (zt_block_given_p()) return zt_ensure(zt_yield, assoc, pty_close_pty, assoc);
  return assoc;
}

[[noreturn]] void raise_from_check(pid_t pid, int status) {
  const char *state;
  if (WIFSTOPPED(status)) {
    state = "stopped";
  } else if (kill(pid, 0) == 0) {
    // Signal 0 only tests whether the process exists. A child that zt_waitpid has just reaped is
    // gone, so kill fails and the state is "exited".
    state = "changed";
  } else {
    state = "exited";
  }
  char buf[1024];
  zolt_snprintf(buf, sizeof buf, "pty - %s: %ld", state, static_cast<long>(pid));
  zt_value exc = zt_exc_new2(eChildExited, buf);
  zt_iv_set(exc, "status", zt_last_status_get());
  zt_exc_raise(exc);
}

zt_value pty_check(int argc, const zt_value *argv, zt_value) {
  zt_value pid, exc = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "11", &pid, &exc);
  int status = 0;
  pid_t cpid = zt_waitpid(zt_num2int_inline(pid), &status, WNOHANG | WUNTRACED);
  // 0 means the child has not changed state and -1 that the wait failed; both answer nil.
  if (cpid == -1 || cpid == 0) return ZT_VALUE_NIL;
  if (!ZT_TEST(exc)) return zt_last_status_get();
  raise_from_check(cpid, status);
}

zt_value echild_status(zt_value self) { return zt_ivar_get(self, zt_intern("status")); }

}  // namespace

extern "C" ZT_API void Init_pty(void) {
  using zolt::method_fn;
  cPTY = zt_define_module("PTY");
  zt_define_module_function(cPTY, "getpty", method_fn(pty_getpty), -1);
  zt_define_module_function(cPTY, "spawn", method_fn(pty_getpty), -1);
  zt_define_singleton_method(cPTY, "check", method_fn(pty_check), -1);
  zt_define_singleton_method(cPTY, "open", method_fn(pty_open), 0);
  eChildExited = zt_define_class_under(cPTY, "ChildExited", zt_eRuntimeError);
  zt_define_method(eChildExited, "status", method_fn(echild_status), 0);
}
