// Signals: Signal.trap / Kernel#trap, Signal.list, Process.kill's names. The handler only
// counts the signal and wakes the timer thread; the main thread runs the trap at a safe
// point. SIGINT raises Interrupt unless trapped.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cstring>
#include <string>

#include "thread/thread_internal.h"
#include "vm/vm.h"

namespace zt {

// Carries a signal from the asynchronous handler to Ruby-level code. signal_arrived, called from
// sighandler, raises a per-signal count and this total and sets interrupt_flag;
// run_signal_handlers later drains the counts and, by what handlers holds, calls a Proc, exits,
// skips or raises. trap_m changes the handlers slot and the system's disposition together, so the
// two stay in step. init_signal must run first, since it fills the slots with nil and makes them
// GC roots. For an uncaught signal exception, signal_of_exception finds the number and
// end_by_signal ends the process with it.
std::atomic<int> signals_waiting{0};

namespace {

// Valid indexes are 0 to 64. Slot 0 is not a real signal but holds the EXIT trap.
constexpr int NSIG_ = 65;
std::atomic<int> sig_count[NSIG_];
zt_value handlers[NSIG_];  // nil: default; a Proc; the strings "IGNORE", "EXIT", "DEFAULT"
// Set once trap has been used on a signal, so that a later trap can report "DEFAULT" where the
// slot is nil again.
bool trapped[NSIG_];

struct SigName {
  const char *name;
  int num;
};
// Order matters where two names share a number: lookups by number take the first match, so ABRT
// wins over IOT, CHLD over CLD and IO over POLL. Lookups by name accept either.
constexpr SigName sig_names[] = {
    {"EXIT", 0},       {"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT},
    {"ILL", SIGILL},   {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},     {"IOT", SIGIOT},
    {"BUS", SIGBUS},   {"FPE", SIGFPE},       {"KILL", SIGKILL},     {"USR1", SIGUSR1},
    {"SEGV", SIGSEGV}, {"USR2", SIGUSR2},     {"PIPE", SIGPIPE},     {"ALRM", SIGALRM},
    {"TERM", SIGTERM}, {"STKFLT", SIGSTKFLT}, {"CHLD", SIGCHLD},     {"CLD", SIGCHLD},
    {"CONT", SIGCONT}, {"STOP", SIGSTOP},     {"TSTP", SIGTSTP},     {"TTIN", SIGTTIN},
    {"TTOU", SIGTTOU}, {"URG", SIGURG},       {"XCPU", SIGXCPU},     {"XFSZ", SIGXFSZ},
    {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"WINCH", SIGWINCH},   {"IO", SIGIO},
    {"POLL", SIGPOLL}, {"PWR", SIGPWR},       {"SYS", SIGSYS},
};

// Can interrupt the program between a failed call and its reading of errno, so errno is put back
// on the way out.
void sighandler(int sig) {
  int e = errno;
  signal_arrived(sig);
  errno = e;
}

// Signals that raise SignalException (SIGINT: Interrupt) in the main thread unless trapped; an
// uncaught one ends the process by the same signal once its report is printed.
bool raises_by_default(int sig) {
  return sig == SIGINT || sig == SIGHUP || sig == SIGQUIT || sig == SIGTERM || sig == SIGALRM || sig == SIGUSR1 ||
         sig == SIGUSR2;
}

// The empty mask lets other signals interrupt the handler; the signal being handled stays blocked
// until it returns.
void install(int sig, void (*h)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = h;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocked calls fail with EINTR and see the signal
  sigaction(sig, &sa, nullptr);
}

// A number without a name gives its digits, so 40 becomes "40" and callers that add the prefix
// show "SIG40".
std::string signame_of(int sig) {
  for (const SigName &s : sig_names)
    if (s.num == sig) return s.name;
  return std::to_string(sig);
}

}  // namespace

void signal_arrived(int sig) {
  if (sig <= 0 || sig >= NSIG_) return;
  // The per-signal count rises before the total, so a drain loop that sees the total above zero
  // finds something to deliver. The flag is set after both, so whoever reacts to it finds the
  // counts in place.
  sig_count[sig].fetch_add(1);
  signals_waiting.fetch_add(1);
  interrupt_flag.fetch_or(INT_SIGNAL);
  timer_poke_async();
}

// Accepts a number, a symbol or a string and returns 0 for "EXIT". With allow_negative, the number
// -15 comes back as 15, while the name "-TERM" comes back as -15.
int signo_of(zt_value v, bool allow_negative) {
  if (ZT_FIXNUM_P(v)) {
    long n = ZT_FIX2LONG(v);
    if (allow_negative && n < 0) n = -n;
    if (n < 0 || n >= NSIG_) zt_raise(zt_eArgError, "invalid signal number (%ld)", n);
    return (int)n;
  }
  std::string name;
  if (ZT_SYMBOL_P(v)) name = std::string(id_name(ZT_SYM_TO_ID(v)));
  else name = to_std_string(check_string(v));
  std::string orig = name;
  bool neg = false;
  if (allow_negative && !name.empty() && name[0] == '-') {
    neg = true;
    name = name.substr(1);
  }
  // The minus sign is already gone here, so "-SIGTERM", "SIGTERM" and "TERM" all reach the table
  // as "TERM".
  if (name.compare(0, 3, "SIG") == 0) name = name.substr(3);
  for (const SigName &s : sig_names)
    if (name == s.name) return neg ? -s.num : s.num;
  zt_raise(zt_eArgError, "unsupported signal `SIG%s'", name.c_str());
}

std::string signal_name(int sig) { return signame_of(sig); }

bool run_signal_handlers() {
  bool ran = false;
  while (signals_waiting.load() > 0) {
    for (int sig = 1; sig < NSIG_; sig++) {
      while (sig_count[sig].load() > 0) {
        // Both counts drop before the handler runs. If it raises, this arrival is not delivered
        // twice, and the remaining ones stay counted for the next call.
        sig_count[sig].fetch_sub(1);
        signals_waiting.fetch_sub(1);
        ran = true;
        zt_value h = handlers[sig];
        if (h != ZT_VALUE_NIL && zt_type(h) != T_STRING) {
          zt_value arg = ZT_INT2FIX(sig);
          // Runs once per arrival: three counted signals mean three calls. The loop then reads the
          // count again, so arrivals during the handler are picked up too.
          proc_call(h, 1, &arg, nullptr);
          continue;
        }
        if (h != ZT_VALUE_NIL && str_view(h) == "EXIT") zt_exit(0);
        // Reached when a signal was counted before trap switched it to ignored.
        if (h != ZT_VALUE_NIL && str_view(h) == "IGNORE") continue;
        // A nil slot means the default action, which at this point is an exception.
        if (sig == SIGINT) raise_exc(zt_class_new_instance(0, nullptr, zt_eInterrupt));
        zt_value args[1] = {str_new("SIG" + signame_of(sig))};
        raise_exc(zt_class_new_instance(1, args, zt_eSignal));
      }
    }
  }
  return ran;
}

void mark_signal_handlers() {
  for (int i = 0; i < NSIG_; i++) mark_value(handlers[i]);
}

namespace {

zt_value trap_m(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  int sig = signo_of(argv[0]);
  zt_value cmd;
  if (argc == 2) cmd = argv[1];
  else if (zt_block_given_p()) cmd = zt_block_proc();
  else zt_raise(zt_eArgError, "tried to create Proc object without a block");
  // The system does not let KILL and STOP be caught. After a fault such as SEGV, a handler that
  // merely counts would return to the failing instruction and fault again.
  if (sig == SIGKILL || sig == SIGSTOP || sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE ||
      sig == SIGVTALRM)
    zt_raise(zt_eArgError, "can't trap reserved signal: SIG%s", signame_of(sig).c_str());
  zt_value old = handlers[sig];
  // A first trap on CHLD returns nil, as nothing was set; after a trap to "DEFAULT" the next one
  // returns "DEFAULT". TERM gives "DEFAULT" from the start because it raises by default.
  zt_value old_out = old == ZT_VALUE_NIL ? (trapped[sig] || raises_by_default(sig) ? str_new("DEFAULT") : ZT_VALUE_NIL) : old;
  // Number 0 has no system signal behind it, so nothing is installed; run_exit_trap reads the slot
  // at the end.
  if (sig == 0) {
    // EXIT: an at_exit-like handler
    handlers[0] = cmd;
    return old_out;
  }
  void (*h)(int) = sighandler;
  zt_value stored = cmd;
  if (cmd == ZT_VALUE_NIL) {
    h = SIG_IGN;
    // Stored as a string because nil in the slot would mean the default action.
    stored = str_new("IGNORE");
  } else if (zt_type(cmd) == T_STRING) {
    std::string c = to_std_string(cmd);
    if (c == "" || c == "SIG_IGN" || c == "IGNORE") {
      h = SIG_IGN;
      stored = str_new("IGNORE");
    } else if (c == "SIG_DFL" || c == "DEFAULT") {
      // TERM keeps sighandler here, so it still becomes an exception; CHLD goes back to the
      // system's own action.
      h = raises_by_default(sig) ? sighandler : SIG_DFL;
      stored = ZT_VALUE_NIL;
    } else if (c == "SYSTEM_DEFAULT") {
      // Unlike "DEFAULT", this hands even INT to the system, with no exception raised.
      h = SIG_DFL;
      stored = ZT_VALUE_NIL;
    } else if (c == "EXIT") {
      stored = str_new("EXIT");
    } else {
      zt_raise(zt_eArgError, "wrong trap - %s", c.c_str());
    }
  } else if (!zt_obj_is_proc(cmd)) {
    // run_signal_handlers passes the slot to proc_call, so another callable object is turned into
    // a Proc first.
    if (!zt_respond_to(cmd, zt_intern("call"))) zt_raise(zt_eArgError, "wrong trap handler");
    stored = zt_funcall(cmd, zt_intern("to_proc"), 0);
  }
  // The slot is filled before the handler is installed, so a signal arriving at once already finds
  // the new command.
  handlers[sig] = stored;
  trapped[sig] = true;
  install(sig, h);
  return old_out;
}

zt_value signal_list(zt_value) {
  zt_value h = zt_hash_new();
  for (const SigName &s : sig_names) zt_hash_aset(h, str_new(s.name), ZT_INT2FIX(s.num));
  return h;
}

// Gives nil for a number without a name, where signame_of would give digits.
zt_value signal_signame(zt_value, zt_value n) {
  int sig = (int)to_long(n);
  for (const SigName &s : sig_names)
    if (s.num == sig) return str_new(s.name);
  return ZT_VALUE_NIL;
}

zt_value signal_exc_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  int sig;
  zt_value msg;
  // A number may come with its own message; a name may not. The message for a name is rebuilt from
  // the number, so "CLD" yields "SIGCHLD".
  if (ZT_FIXNUM_P(argv[0])) {
    sig = signo_of(argv[0]);
    msg = argc > 1 ? argv[1] : str_new("SIG" + signame_of(sig));
  } else {
    if (argc > 1) raise_arity(argc, 1, 1);
    sig = signo_of(argv[0]);
    msg = str_new("SIG" + signame_of(sig));
  }
  ivar_set(self, id_mesg, msg);
  zt_ivar_set(self, zt_intern("signo"), ZT_INT2FIX(sig));
  return self;
}
zt_value signal_exc_signo(zt_value self) { return zt_ivar_get(self, zt_intern("signo")); }
zt_value interrupt_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  ivar_set(self, id_mesg, argc > 0 ? argv[0] : str_new("Interrupt"));
  zt_ivar_set(self, zt_intern("signo"), ZT_INT2FIX(SIGINT));
  return self;
}

// An EXIT trap runs when the interpreter ends.
void run_exit_trap(zt_value) {
  zt_value h = handlers[0];
  // A string in slot 0 runs nothing. A Proc gets 0 as its signal number.
  if (h != ZT_VALUE_NIL && zt_type(h) != T_STRING) {
    zt_value arg = ZT_INT2FIX(0);
    proc_call(h, 1, &arg, nullptr);
  }
}

}  // namespace

// Returns 0 when there is no signal to end by: another kind of exception, or a signo that is unset
// or out of range.
int signal_of_exception(zt_value exc) {
  if (!ZT_TEST(zt_obj_is_kind_of(exc, zt_eSignal))) return 0;
  zt_value no = zt_ivar_get(exc, zt_intern("signo"));
  return ZT_FIXNUM_P(no) && ZT_FIX2LONG(no) > 0 && ZT_FIX2LONG(no) < NSIG_ ? (int)ZT_FIX2LONG(no) : 0;
}

// Output is flushed first because death by a signal skips the flush of a normal exit. The default
// action must be back before the kill, or sighandler would just count the signal.
void end_by_signal(int sig) {
  fflush(nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A blocked signal would stay pending and the process would run on.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), sig);
}

void signal_init() {
  for (int i = 0; i < NSIG_; i++) handlers[i] = ZT_VALUE_NIL;
  for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) {
    // a signal ignored when the process started stays ignored (nohup, background jobs)
    struct sigaction old;
    // INT is exempt from this check and gets sighandler even if it was ignored at the start.
    if (sig != SIGINT && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    install(sig, sighandler);
  }
  // writes to a closed pipe fail with EPIPE instead of ending the process
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  // The PIPE slot stays nil, so a first trap on PIPE returns nil, and trapping it to "DEFAULT"
  // restores the system's action.
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

void init_signal() {
  // The slots get a proper value before the GC learns their addresses.
  for (int i = 0; i < NSIG_; i++) handlers[i] = ZT_VALUE_NIL;
  for (int i = 0; i < NSIG_; i++) zt_gc_register_address(&handlers[i]);
  signal_init();
  zt_value m = zt_define_module("Signal");
  zt_define_module_function(m, "trap", fn(trap_m), -1);
  zt_define_module_function(m, "list", fn(signal_list), 0);
  zt_define_module_function(m, "signame", fn(signal_signame), 1);
  define_private_methods(zt_mKernel, {{"trap", fn(trap_m), -1}});
  define_methods(zt_eSignal, {
                                 {"initialize", fn(signal_exc_initialize), -1},
                                 {"signo", fn(signal_exc_signo), 0},
                             });
  define_methods(zt_eInterrupt, {{"initialize", fn(interrupt_initialize), -1}});
  // Registered once; it looks at slot 0 when it runs, so a later trap on EXIT still takes effect.
  zt_set_end_proc(run_exit_trap, ZT_VALUE_NIL);
}

}  // namespace zt
