// Interpreter threads: real pthreads under one interpreter lock (a mutex and a condition
// variable). The lock is released around blocking calls, waits and sleeps; a timer thread
// asks a busy holder to let waiting threads in, and wakes threads with queued interrupts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "thread/thread_internal.h"
#include "vm/vm.h"

namespace zt {

// Runs each script thread on its own pthread and passes one interpreter lock between them.
// thread_spawn enters a record in the table and starts thread_start, which takes the lock, runs
// the body, stores its result or exception and wakes the joiners. A thread about to block saves
// its registers and stack position for the collector, gives up the lock, waits, and takes the lock
// back. Requests from other threads are left in the target's record and announced by its
// interrupted flag; taking the lock copies that into interrupt_flag, and handle_interrupts acts on
// it.
std::atomic<uint32_t> interrupt_flag{0};

// Belongs to its Thread object, which frees it through thread_free. Unless noted otherwise, fields
// are used under the interpreter lock; the blocking and sleeping fields need Core::tm because the
// timer thread reads them without that lock.
struct ZThread {
  ThreadState own;
  // The state being executed now: the thread's own or that of a fiber. The main thread uses the
  // state that existed before init_thread instead of own.
  ThreadState *ts = &own;
  pthread_t pth{};
  zt_value self = 0;
  zt_value proc = ZT_VALUE_NIL, args = ZT_VALUE_NIL, value = ZT_VALUE_NIL;
  zt_value exception = ZT_VALUE_NIL;
  ThreadState *root = &own;  // the state of the thread's own stack
  zt_value fiber = ZT_VALUE_NIL;       // the fiber it runs (nil: none yet)
  zt_value root_fiber = ZT_VALUE_NIL;  // its root fiber, made on first use
  zt_value deferred = ZT_VALUE_NIL;  // kept by a callback for its caller to raise
  zt_value (*cfunc)(void *) = nullptr;
  void *carg = nullptr;
  enum class St : uint8_t { Created, Runnable, Sleeping, Dead } status = St::Created;
  bool killed = false;    // ended by kill
  bool aborting = false;  // kill requested
  uint64_t kill_state = 0;  // id of the state (the thread's own or a fiber's) the kill unwinds
  bool abort_on_exception = false;
  // False until the lock is first given up; regs and saved_sp mean nothing before that.
  bool has_context = false;
  bool holds_gvl = false;
  std::vector<zt_value> pending;  // exceptions queued by Thread#raise (under the lock)
  // Atomic because the timer and a sleeper's wait condition read it without the interpreter lock.
  std::atomic<bool> interrupted{false};
  // guarded by Core::tm
  zt_unblock_func_t ubf = nullptr;
  void *ubf_arg = nullptr;
  int blocking_fd = -1;
  const int *blocking_fds = nullptr;  // select's descriptors
  size_t n_blocking_fds = 0;
  bool in_region = false;
  bool sleeping = false;
  // Cleared at the start of a sleep and set by wakeup_thread, so the sleeper can tell a real
  // wake-up from a spurious one.
  bool woken = false;
  std::condition_variable cv;
  // for the collector while the lock is released
  jmp_buf regs;
  // Low end of the stack range the collector scans; the high end is the stack_base of the current
  // state.
  uintptr_t saved_sp = 0;
  WaitList joiners;
  std::vector<zt_value> held_mutexes;
};

namespace {

// gm covers the handover of the interpreter lock, tm the thread table and blocking state. No
// function here takes one while holding the other, so there is no order between them to keep.
struct Core {
  std::mutex gm;                 // the interpreter lock's own state
  std::condition_variable gcv;   // lock released
  // Tells threads in gvl_yield that some other thread has taken the lock.
  std::condition_variable switched;
  bool locked = false;
  // Threads queued on gcv. The timer asks the holder to yield only when this is above zero.
  int waiting = 0;
  int yielders = 0;
  // Goes up at each acquisition, so a yielding thread can see that the lock changed hands even if
  // it has been released again since.
  uint64_t serial = 0;
  std::mutex tm;  // thread table, blocking fields, sleeps
  std::condition_variable region_exit;
  // Number of thread_fd_close calls waiting for regions to end; blocking_leave skips the
  // notification when it is zero.
  int closers = 0;
  std::vector<ZThread *> threads;
  ZThread *running = nullptr;
  ZThread *main = nullptr;
  int pipe_r = -1, pipe_w = -1;
  bool timer_running = false;
  bool abort_on_exception = false;
};
Core *C = nullptr;  // never destroyed: other threads may still touch it at exit

// The calling thread's record, readable without the interpreter lock, when C->running may name
// another thread. Null on threads not set up here.
thread_local ZThread *tl_self __attribute__((tls_model("initial-exec"))) = nullptr;

zt_value cThread = 0;
constexpr int WAKE_SIGNAL = SIGVTALRM;

// Empty on purpose: having a handler makes the signal interrupt a system call, where the default
// action would end the process.
void wake_signal_handler(int) {}

// ---------------------------------------------------------------- the lock

__attribute__((noinline)) void save_context(ZThread *th) {
  // Used only to store the registers, which may hold the sole reference to an object; nothing here
  // jumps back.
  setjmp(th->regs);
  // The address of a local in this frame lies below the caller's frame on a stack that grows down.
  // As the function is not inlined, the scanned range covers the whole caller.
  volatile uintptr_t here = 0;
  th->saved_sp = (uintptr_t)&here;
  th->has_context = true;
}

void gvl_acquire(ZThread *th) {
  {
    std::unique_lock<std::mutex> lk(C->gm);
    // A newcomer can take the lock before a notified waiter wakes, so waiters test locked again in
    // a loop.
    if (C->locked) {
      C->waiting++;
      do C->gcv.wait(lk);
      while (C->locked);
      C->waiting--;
    }
    C->locked = true;
    C->serial++;
    if (C->yielders) C->switched.notify_all();
  }
  th->holds_gvl = true;
  C->running = th;
  // Must be reloaded at each acquisition, because the previous holder left current pointing at its
  // own state.
  current = th->ts;
  uint32_t f = 0;
  if (th->interrupted.load(std::memory_order_acquire)) f |= INT_PENDING;
  if (th == C->main && signals_waiting.load()) f |= INT_SIGNAL;
  // interrupt_flag is shared by all threads. The timer and pending bits were meant for the
  // previous holder and are dropped; signal and finalizer bits concern the process and stay. The
  // new holder's own bits are then added, so a thread with nothing pending does not inherit its
  // predecessor's request.
  interrupt_flag.fetch_and(INT_SIGNAL | INT_FINALIZE);
  interrupt_flag.fetch_or(f);
}

void gvl_release(ZThread *th) {
  // Must come before the release: from then on another thread may run the collector and scan this
  // stack.
  save_context(th);
  th->holds_gvl = false;
  bool notify;
  {
    std::lock_guard<std::mutex> lk(C->gm);
    C->locked = false;
    notify = C->waiting > 0;
  }
  if (notify) C->gcv.notify_one();
}

// Lets one waiting thread take the lock, then queues for it again.
void gvl_yield(ZThread *th) {
  save_context(th);
  std::unique_lock<std::mutex> lk(C->gm);
  // With nobody queued the lock is simply kept, so yielding in a lone thread costs little.
  if (C->waiting == 0) return;
  th->holds_gvl = false;
  C->locked = false;
  // Without waiting for the serial to change, this thread could retake the lock before the
  // notified one woke. If the serial is 7 here, the waiter's acquisition makes it 8 and notifies
  // switched; this thread then queues on gcv if the lock is still held.
  uint64_t s = C->serial;
  C->gcv.notify_one();
  C->yielders++;
  while (C->serial == s && C->waiting > 0) C->switched.wait(lk);
  C->yielders--;
  if (C->locked) {
    C->waiting++;
    do C->gcv.wait(lk);
    while (C->locked);
    C->waiting--;
  }
  C->locked = true;
  C->serial++;
  if (C->yielders) C->switched.notify_all();
  lk.unlock();
  th->holds_gvl = true;
  C->running = th;
  current = th->ts;
  uint32_t f = 0;
  if (th->interrupted.load(std::memory_order_acquire)) f |= INT_PENDING;
  if (th == C->main && signals_waiting.load()) f |= INT_SIGNAL;
  interrupt_flag.fetch_and(INT_SIGNAL | INT_FINALIZE);
  interrupt_flag.fetch_or(f);
}

void timer_poke() {
  if (C && C->pipe_w >= 0) {
    // One byte ends the timer's poll. The pipe is non-blocking, so a full pipe makes the write
    // fail instead of stall, and the unread bytes wake the timer anyway.
    char b = 1;
    ssize_t r = ::write(C->pipe_w, &b, 1);
    (void)r;
  }
}

// Interrupts a thread blocked in a region: its unblocking function. Under tm.
void kick_locked(ZThread *th) {
  if (th->sleeping) th->cv.notify_one();
  if (!th->in_region || !th->ubf) return;
  // ZT_UNBLOCK_IO is a marker and not a function to call: the thread gets the wake signal, and its
  // system call fails with EINTR.
  if (th->ubf == ZT_UNBLOCK_IO)
    pthread_kill(th->pth, WAKE_SIGNAL);
  else
    th->ubf(th->ubf_arg);
}

void interrupt_thread(ZThread *th) {
  std::lock_guard<std::mutex> lk(C->tm);
  // Set under tm, where the sleeper also evaluates its wait condition, so the change cannot slip
  // between its test and its wait.
  th->interrupted.store(true, std::memory_order_release);
  kick_locked(th);
  timer_poke();
}

bool needs_tick() {
  // Call with tm held. Several threads need time slices, and undelivered signals or interrupts
  // need repeated kicks; otherwise the timer can block without a timeout and an idle process stays
  // asleep.
  if (C->threads.size() > 1 || signals_waiting.load()) return true;
  for (ZThread *th : C->threads)
    if (th->interrupted.load() && th->in_region) return true;
  return false;
}

void *timer_main(void *) {
  sigset_t all;
  sigfillset(&all);
  // Process signals are left to the main thread, but faults stay unblocked because they are raised
  // in the thread that causes them.
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    bool tick;
    {
      std::lock_guard<std::mutex> lk(C->tm);
      tick = needs_tick();
    }
    pollfd p{C->pipe_r, POLLIN, 0};
    // Ticks every 10 ms while there is work, otherwise waits for a byte in the pipe.
    int r = poll(&p, 1, tick ? 10 : -1);
    if (r > 0 && (p.revents & POLLIN)) {
      char buf[64];
      // Empties the pipe so that old bytes do not end the next poll at once; the non-blocking read
      // fails when nothing is left.
      while (::read(C->pipe_r, buf, sizeof buf) > 0) {
      }
    }
    {
      std::lock_guard<std::mutex> lk(C->gm);
      // Gives a thread that computes without blocking a time slice: when others wait, the holder
      // sees this bit at its next interrupt check and calls gvl_yield.
      if (C->locked && C->waiting > 0) interrupt_flag.fetch_or(INT_TIMER);
    }
    std::lock_guard<std::mutex> lk(C->tm);
    // Repeats kicks on each pass, because a wake signal that arrives just before the system call
    // starts interrupts nothing.
    for (ZThread *th : C->threads)
      if (th->interrupted.load() && (th->in_region || th->sleeping)) kick_locked(th);
    // Signal handlers run on the main thread, so a sleeping or blocked main thread has to be
    // brought back to run them.
    if (signals_waiting.load() && C->main) {
      ZThread *m = C->main;
      if (m->sleeping) m->cv.notify_one();
      if (m->in_region) kick_locked(m);
    }
  }
  return nullptr;
}

void start_timer() {
  if (C->timer_running) return;
  if (C->pipe_r < 0) {
    int fds[2];
    // On failure timer_running stays false, and the next thread_spawn tries again.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    C->pipe_r = fds[0];
    C->pipe_w = fds[1];
  }
  pthread_t t;
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&a, 64 * 1024);
  if (pthread_create(&t, &a, timer_main, nullptr) == 0) C->timer_running = true;
  pthread_attr_destroy(&a);
}

void install_wake_signal() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = wake_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call fails with EINTR
  sigaction(WAKE_SIGNAL, &sa, nullptr);
}

// ------------------------------------------------------------- thread objects

void thread_mark(void *p) {
  auto *th = (ZThread *)p;
  mark_value(th->proc);
  mark_value(th->args);
  mark_value(th->value);
  mark_value(th->exception);
  mark_value(th->root->locals);
  mark_value(th->fiber);
  mark_value(th->root_fiber);
  mark_value(th->deferred);
  for (zt_value v : th->pending) mark_value(v);
  for (zt_value v : th->held_mutexes) mark_value(v);
}
void thread_free(void *p) {
  auto *th = (ZThread *)p;
  // In the other states a pthread may still be using the record, so it is left in place.
  if (th->status == ZThread::St::Dead || th->status == ZThread::St::Created) delete th;
}
size_t thread_memsize(const void *) { return sizeof(ZThread); }

const zt_data_descriptor thread_type = {
    "thread", (zt_data_func)thread_mark, (zt_data_func)thread_free,
    (size_t(*)(const void *))thread_memsize, {nullptr, nullptr}, nullptr, nullptr};

ZThread *get_thread(zt_value obj) {
  auto *th = (ZThread *)zt_check_typeddata(obj, &thread_type);
  if (!th) zt_raise(zt_eThreadError, "uninitialized thread");
  return th;
}


void thread_finish(ZThread *th) {
  // Runs with the interpreter lock held. Dead is set before the joiners are woken, so each of them
  // finds the final status when its turn comes.
  th->status = ZThread::St::Dead;
  mutexes_release_all(th);
  th->joiners.wake_all();
  std::lock_guard<std::mutex> lk(C->tm);
  C->threads.erase(std::remove(C->threads.begin(), C->threads.end(), th), C->threads.end());
}

// Hands an exception to the main thread (abort_on_exception, exit from a thread).
void raise_in_main(zt_value exc) {
  ZThread *m = C->main;
  // The exception is dropped when there is no live main thread to take it.
  if (!m || m->status == ZThread::St::Dead) return;
  m->pending.push_back(exc);
  interrupt_thread(m);
}

// Turns each way the body can end into fields of the record: a normal result into value, an
// exception into exception, a kill into killed. thread_join_common reads them later.
void thread_run_body(ZThread *th) {
  Frame top;
  top.kind = FrameKind::Top;
  top.self = main_object;
  top.cref = top_cref();
  top.file = "<thread>";
  FramePush push(top);
  try {
    // Inside the try, so a kill or exception sent before the thread first ran ends it in the same
    // way as a later one.
    check_interrupts();
    if (th->cfunc) {
      th->value = th->cfunc(th->carg);
    } else {
      zt_value args = th->args;
      th->value = proc_call(th->proc, (int)zt_array_length(args), zt_array_ptr(args), nullptr);
    }
  } catch (Raise &e) {
    th->exception = e.exc;
  } catch (Jump &j) {
    // Only a fatal jump aimed at this thread is its kill. Another jump that reaches the bottom
    // ends the thread with the jump's value as its result.
    if (j.tag == ZT_TAG_FATAL && j.target == th) th->killed = true;
    else th->value = j.value;
  }
  current->cfp = nullptr;
}

void *thread_start(void *p) {
  auto *th = (ZThread *)p;
  tl_self = th;
  pthread_attr_t a;
  void *addr = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstack(&a, &addr, &size);
    pthread_attr_destroy(&a);
  }
  th->own.stack_base = (uintptr_t)addr + size;
  // Keeps a reserve at the low end: an eighth of the stack, but at least 128 KiB and at most 1
  // MiB. The 8 MiB stack requested by thread_spawn gives 1 MiB; a 512 KiB stack would give 128
  // KiB.
  size_t margin = std::min<size_t>(std::max<size_t>(size / 8, 128 * 1024), 1 << 20);
  th->own.stack_limit = (uintptr_t)addr + margin;
  th->own.stack_lo = (uintptr_t)addr;
  // Gives each state id its own range of 2^32 serials, so frames of different states do not share
  // one. Id 3 starts at 12884901888.
  th->own.frame_serial = th->own.id << 32;
  sigset_t s;
  sigemptyset(&s);
  // The thread inherits a mask that blocks this signal; without unblocking it, kick_locked could
  // not interrupt its system calls.
  sigaddset(&s, WAKE_SIGNAL);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  gvl_acquire(th);
  th->status = ZThread::St::Runnable;
  thread_run_body(th);
  zt_value exc = th->exception;
  // An exit request ends the program, so it goes to the main thread whatever the settings. Other
  // exceptions go there only with abort_on_exception set, and otherwise wait for a join.
  if (exc != ZT_VALUE_NIL && !th->killed) {
    if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eSystemExit)))
      raise_in_main(exc);
    else if (th->abort_on_exception || C->abort_on_exception)
      raise_in_main(exc);
  }
  thread_finish(th);
  // the record may be freed as soon as the lock is released
  {
    std::lock_guard<std::mutex> lk(C->gm);
    C->locked = false;
  }
  C->gcv.notify_one();
  return nullptr;
}

ZThread *thread_spawn(ZThread *th) {
  {
    std::lock_guard<std::mutex> lk(C->tm);
    // Entered before the pthread exists, so the collector keeps the object and its arguments alive
    // while the new thread waits for its first turn.
    C->threads.push_back(th);
  }
  start_timer();
  timer_poke();
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  size_t stack = 8u << 20;
  pthread_attr_setstacksize(&a, stack);
  // new threads start with signals blocked (the main thread takes the process's signals),
  // all but the synchronous ones: a fault in a thread must still reach its handler
  sigset_t all, old;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, s);
  // A new pthread inherits its creator's mask, so signals are blocked around the creation and the
  // creator's mask is restored right after.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int err = pthread_create(&th->pth, &a, thread_start, th);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&a);
  if (err != 0) {
    std::lock_guard<std::mutex> lk(C->tm);
    // Undoes the registration. Marking the record Dead lets thread_free delete it and makes a join
    // return.
    C->threads.erase(std::remove(C->threads.begin(), C->threads.end(), th), C->threads.end());
    th->status = ZThread::St::Dead;
    errno = err;
    zt_sys_fail("pthread_create");
  }
  return th;
}

zt_value thread_alloc_object(ZThread *th) {
  zt_value obj = zt_data_typed_object_alloc(cThread, th, &thread_type);
  th->self = obj;
  return obj;
}

// ------------------------------------------------------------ script methods

zt_value thread_s_new(int argc, const zt_value *argv, zt_value klass) {
  if (!zt_block_given_p()) zt_raise(zt_eThreadError, "must be called with a block");
  zt_value proc = zt_block_proc();
  zt_value args = zt_ary_new_from_values(argc, argv);
  auto *th = new ZThread;
  th->proc = proc;
  th->args = args;
  th->own.stack_base = 0;
  th->own.safe_level = current->safe_level;  // a thread cannot leave its creator's level
  zt_value obj = zt_data_typed_object_alloc(klass, th, &thread_type);
  // Must be set before thread_spawn, since the collector reaches the object through the table
  // entry's self.
  th->self = obj;
  thread_spawn(th);
  return obj;
}

zt_value thread_s_current(zt_value) { return C->running->self; }
zt_value thread_s_main(zt_value) { return C->main->self; }
zt_value thread_s_list(zt_value) {
  zt_value ary = zt_ary_new();
  std::vector<ZThread *> list;
  {
    std::lock_guard<std::mutex> lk(C->tm);
    // Copied so that no array is built, and no object allocated, while tm is held.
    list = C->threads;
  }
  for (ZThread *th : list)
    if (th->status != ZThread::St::Dead) zt_ary_push(ary, th->self);
  return ary;
}
zt_value thread_s_pass(zt_value) {
  gvl_yield(C->running);
  check_interrupts();
  return ZT_VALUE_NIL;
}
zt_value thread_s_stop(zt_value) {
  thread_sleep_interruptible(nullptr);
  return ZT_VALUE_NIL;
}
zt_value thread_s_abort_get(zt_value) { return ZT_BOOL(C->abort_on_exception); }
zt_value thread_s_abort_set(zt_value, zt_value v) {
  C->abort_on_exception = ZT_TEST(v);
  return v;
}

// Shared by join and value. Returns nil on timeout and the thread object once the target is dead,
// or raises in the caller the exception that ended it; that exception stays stored, so a later
// join raises it again.
zt_value thread_join_common(ZThread *target, const timespec *deadline) {
  ZThread *me = C->running;
  if (target == me) zt_raise(zt_eThreadError, "Target thread must not be current thread");
  if (target == C->main) zt_raise(zt_eThreadError, "Target thread must not be main thread");
  // Something other than the target's end can wake this thread, so the status decides. The
  // deadline is an absolute time, and going round again does not extend it.
  while (target->status != ZThread::St::Dead) {
    target->joiners.add(me);
    bool ok = thread_sleep_until(deadline);
    target->joiners.remove(me);
    check_interrupts();
    // A target that died just as the time ran out counts as joined.
    if (!ok && target->status != ZThread::St::Dead) return ZT_VALUE_NIL;
  }
  if (target->exception != ZT_VALUE_NIL && !target->killed) raise_exc(target->exception);
  return target->self;
}

zt_value thread_join_m(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  ZThread *th = get_thread(self);
  if (argc == 1 && argv[0] != ZT_VALUE_NIL) {
    double secs = zt_num2dbl(argv[0]);
    // A negative limit becomes 0, which polls the target instead of raising an error.
    timespec d = deadline_after(secs < 0 ? 0 : secs);
    return thread_join_common(th, &d);
  }
  return thread_join_common(th, nullptr);
}
zt_value thread_value_m(zt_value self) {
  ZThread *th = get_thread(self);
  // Passes on the target's exception, if it had one; a killed thread gives the nil that value
  // started with.
  thread_join_common(th, nullptr);
  return th->value;
}

// No argument or a lone string gives a RuntimeError. Otherwise the first argument must respond to
// exception, which gets the second as its message, and a third becomes the backtrace.
zt_value exception_from_args(int argc, const zt_value *argv) {
  if (argc == 0) return make_exception(zt_eRuntimeError, "unhandled exception");
  if (argc > 3) raise_arity(argc, 0, 3);
  zt_value a0 = argv[0];
  if (zt_type(a0) == T_STRING && argc == 1) return zt_exc_new3(zt_eRuntimeError, a0);
  zt_ident id_exception = zt_intern("exception");
  if (!zt_respond_to(a0, id_exception)) zt_raise(zt_eTypeError, "exception class/object expected");
  zt_value e = argc > 1 ? zt_funcall(a0, id_exception, 1, argv[1]) : zt_funcall(a0, id_exception, 0);
  if (!ZT_TEST(zt_obj_is_kind_of(e, zt_eException)))
    zt_raise(zt_eTypeError, "exception object expected");
  if (argc > 2) zt_funcall(e, zt_intern("set_backtrace"), 1, argv[2]);
  return e;
}

zt_value thread_raise_m(int argc, const zt_value *argv, zt_value self) {
  ZThread *th = get_thread(self);
  if (th->status == ZThread::St::Dead) return ZT_VALUE_NIL;
  zt_value exc = exception_from_args(argc, argv);
  if (th == C->running) raise_exc(exc);
  // The target raises it at its next interrupt check, and several queued exceptions arrive in
  // order. A thread raising in itself took the direct path above.
  th->pending.push_back(exc);
  interrupt_thread(th);
  return ZT_VALUE_NIL;
}

[[noreturn]] void throw_kill(ZThread *th) {
  // Records which stack is unwinding, so that thread_kill_moves_here can carry the kill over when
  // a fiber is left. The jump names th as its target, by which thread_run_body recognises it.
  th->kill_state = th->ts->id;
  throw Jump(ZT_TAG_FATAL, ZT_VALUE_NIL, th);
}

zt_value thread_kill_m(zt_value self) {
  ZThread *th = get_thread(self);
  if (th->status == ZThread::St::Dead) return self;
  // Killing the main thread means ending the program with status 0: directly when it is the
  // caller, otherwise through a SystemExit queued for it.
  if (th == C->main) {
    if (th == C->running) zt_exit(0);
    zt_value args[1] = {ZT_INT2FIX(0)};
    raise_in_main(zt_class_new_instance(1, args, zt_eSystemExit));
    return self;
  }
  th->aborting = true;
  if (th == C->running) throw_kill(th);
  interrupt_thread(th);
  return self;
}
zt_value thread_s_kill(zt_value, zt_value th) { return thread_kill_m(th); }
zt_value thread_s_exit(zt_value) { return thread_kill_m(C->running->self); }

zt_value thread_wakeup_m(zt_value self) {
  ZThread *th = get_thread(self);
  if (th->status == ZThread::St::Dead) zt_raise(zt_eThreadError, "killed thread");
  wakeup_thread(th);
  return self;
}
zt_value thread_run_m(zt_value self) {
  thread_wakeup_m(self);
  thread_s_pass(ZT_VALUE_NIL);
  return self;
}

// False means the thread finished or was killed, nil that an exception ended it. A live thread
// with a kill requested reads as aborting, whether asleep or not.
zt_value thread_status_m(zt_value self) {
  ZThread *th = get_thread(self);
  switch (th->status) {
    case ZThread::St::Dead:
      return th->exception != ZT_VALUE_NIL && !th->killed ? ZT_VALUE_NIL : ZT_VALUE_FALSE;
    case ZThread::St::Sleeping:
      return str_new(th->aborting ? "aborting" : "sleep");
    default:
      return str_new(th->aborting ? "aborting" : "run");
  }
}
zt_value thread_alive_m(zt_value self) { return ZT_BOOL(get_thread(self)->status != ZThread::St::Dead); }
zt_value thread_stop_p(zt_value self) {
  ZThread *th = get_thread(self);
  return ZT_BOOL(th->status == ZThread::St::Dead || th->status == ZThread::St::Sleeping);
}

zt_value locals_of(ZThread *th, bool create) {
  // Locals live in the current state, so a thread that is running a fiber sees that fiber's locals
  // and not those of its root.
  ThreadState *t = th->ts;
  if (t->locals == ZT_VALUE_NIL && create) t->locals = zt_hash_new();
  return t->locals;
}
zt_value local_key(zt_value k) { return ZT_ID_TO_SYM(to_id(k)); }
zt_value thread_aref(zt_value self, zt_value k) {
  zt_value h = locals_of(get_thread(self), false);
  return h == ZT_VALUE_NIL ? ZT_VALUE_NIL : zt_hash_lookup(h, local_key(k));
}
zt_value thread_aset(zt_value self, zt_value k, zt_value v) {
  zt_check_frozen(self);
  zt_value h = locals_of(get_thread(self), true);
  // Storing nil removes the entry, so key? then answers false.
  if (v == ZT_VALUE_NIL) zt_hash_delete(h, local_key(k));
  else zt_hash_aset(h, local_key(k), v);
  return v;
}
zt_value thread_key_p(zt_value self, zt_value k) {
  zt_value h = locals_of(get_thread(self), false);
  return h == ZT_VALUE_NIL ? ZT_VALUE_FALSE : zt_hash_has_key(h, local_key(k));
}
zt_value thread_keys(zt_value self) {
  zt_value h = locals_of(get_thread(self), false);
  return h == ZT_VALUE_NIL ? zt_ary_new() : zt_hash_keys(h);
}
zt_value thread_abort_get(zt_value self) { return ZT_BOOL(get_thread(self)->abort_on_exception); }
zt_value thread_abort_set(zt_value self, zt_value v) {
  get_thread(self)->abort_on_exception = ZT_TEST(v);
  return v;
}
zt_value thread_inspect(zt_value self) {
  ZThread *th = get_thread(self);
  zt_value st = thread_status_m(self);
  std::string s = "#<" + class_name_of(real_class(zt_class_of(self)));
  char buf[32];
  snprintf(buf, sizeof buf, ":%p ", (void *)self);
  s += buf;
  s += st == ZT_VALUE_NIL || st == ZT_VALUE_FALSE ? std::string("dead") : to_std_string(st);
  (void)th;
  return str_new(s + ">");
}

zt_value f_sleep(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  if (argc == 0 || argv[0] == ZT_VALUE_NIL) {
    thread_sleep_interruptible(nullptr);
  } else {
    double secs = seconds_from(argv[0], "time interval");
    timespec d = deadline_after(secs);
    thread_sleep_interruptible(&d);
  }
  struct timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // Measures the time really slept, which is shorter after an early wake-up. From 1.9 s to 3.1 s
  // this is 2 - 0.8 = 1.2, rounded to 1.
  double slept = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  return ZT_LONG2NUM((int64_t)std::llround(slept));
}

}  // namespace

void mark_thread_state(const ThreadState &t) {
  mark_value(t.errinfo);
  mark_value(t.locals);
  for (zt_value v : t.catch_tags) mark_value(v);
  if (t.passed_block) t.passed_block->mark();
  if (t.running_cblock) t.running_cblock->mark();
  // Values held in frames are found by walking the chain, including the blocks and method entries
  // that frames point to.
  for (Frame *f = t.cfp; f; f = f->prev) {
    mark_value(f->self);
    mark_value(f->defined_class);
    mark_value(f->backref);
    mark_value(f->lastline);
    if (f->argv)
      for (int i = 0; i < f->argc; i++) mark_value(f->argv[i]);
    if (f->block) f->block->mark();
    for (const Cref *c = f->cref; c; c = c->next) mark_value(c->klass);
    if (f->me) mark_method_entry(f->me);
  }
}

// ------------------------------------------------------------ core interface

void timer_poke_async() { timer_poke(); }

void WaitList::remove(ZThread *th) { q.erase(std::remove(q.begin(), q.end(), th), q.end()); }
bool WaitList::wake_one() {
  while (!q.empty()) {
    ZThread *th = q.front();
    // Removed before it is woken, so the next wake_one reaches a different thread. The woken
    // thread's own remove then finds nothing, which is harmless.
    q.pop_front();
    if (th->status == ZThread::St::Dead) continue;
    wakeup_thread(th);
    return true;
  }
  return false;
}
void WaitList::wake_all() {
  // Ends because a woken thread needs the interpreter lock, which the caller holds, before it
  // could add itself again.
  while (wake_one()) {
  }
}

ZThread *current_thread() { return C->running; }
ZThread *main_zthread() { return C->main; }
zt_value thread_object(ZThread *th) { return th->self; }
bool thread_alive(ZThread *th) { return th->status != ZThread::St::Dead; }

// Has no lasting effect on a thread that is not asleep, since the next thread_sleep_until clears
// woken.
void wakeup_thread(ZThread *th) {
  std::lock_guard<std::mutex> lk(C->tm);
  th->woken = true;
  th->cv.notify_one();
}

timespec deadline_after(double seconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // about 30 years: the deadline stays representable in nanoseconds of an int64
  if (!(seconds < 1e9)) seconds = 1e9;
  double whole = std::floor(seconds);
  t.tv_sec += (time_t)whole;
  t.tv_nsec += (long)((seconds - whole) * 1e9);
  // Carries the overflow into seconds: 10.7 s plus 1.6 s gives 11 s and 1300000000 ns, which
  // becomes 12 s and 300000000 ns.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

double seconds_from(zt_value v, const char *what) {
  double d;
  if (ZT_FIXNUM_P(v)) d = (double)ZT_FIX2LONG(v);
  else if (zt_type(v) == T_FLOAT || zt_type(v) == T_BIGNUM || zt_type(v) == T_RATIONAL) d = zt_num2dbl(v);
  else zt_raise(zt_eTypeError, "can't convert %s into %s", zt_obj_classname(v), what);
  // NaN compares false here and is caught by the next test. Infinity passes and is capped in
  // deadline_after.
  if (d < 0) zt_raise(zt_eArgError, "%s must be positive", what);
  if (d != d) zt_raise(zt_eFloatDomainError, "NaN");
  return d;
}

// Returns false only when the deadline passed without a wake-up, interrupt or signal. It does not
// act on interrupts, so callers run check_interrupts afterwards.
bool thread_sleep_until(const timespec *deadline) {
  ZThread *th = C->running;
  {
    std::lock_guard<std::mutex> lk(C->tm);
    // Cleared while the interpreter lock is still held, so a wake-up from a thread that takes the
    // lock next is not erased.
    th->woken = false;
    th->sleeping = true;
    th->status = ZThread::St::Sleeping;
  }
  gvl_release(th);
  bool timed_out = false;
  {
    std::unique_lock<std::mutex> lk(C->tm);
    auto cond = [&] {
      return th->woken || th->interrupted.load() || (th == C->main && signals_waiting.load() > 0);
    };
    if (deadline) {
      auto tp = std::chrono::steady_clock::time_point(std::chrono::seconds(deadline->tv_sec) +
                                                      std::chrono::nanoseconds(deadline->tv_nsec));
      timed_out = !th->cv.wait_until(lk, tp, cond);
    } else {
      th->cv.wait(lk, cond);
    }
    // tm is given up at the end of this block, before waiting for the interpreter lock. The holder
    // of that lock may need tm, and keeping it would deadlock both.
    th->sleeping = false;
  }
  gvl_acquire(th);
  th->status = ZThread::St::Runnable;
  return !timed_out;
}

void thread_sleep_interruptible(const timespec *deadline) {
  // A request already waiting is handled before the sleep, and the check after it handles one that
  // ended the sleep.
  check_interrupts();
  thread_sleep_until(deadline);
  check_interrupts();
}

void blocking_enter(zt_unblock_func_t ubf, void *arg, int fd, const int *fds, size_t nfds) {
  ZThread *th = C->running;
  // May raise, so it runs before the region is registered; an exception here leaves nothing to
  // undo.
  check_interrupts();
  {
    std::lock_guard<std::mutex> lk(C->tm);
    th->ubf = ubf;
    th->ubf_arg = arg;
    th->blocking_fd = fd;
    // Only the pointer is kept, so the array must stay valid until blocking_leave. thread_fd_close
    // reads it from another thread.
    th->blocking_fds = fds;
    th->n_blocking_fds = nfds;
    th->in_region = true;
  }
  th->status = ZThread::St::Sleeping;  // blocked in a call reads as asleep
  gvl_release(th);
}

void blocking_leave(bool failed) {
  // The interpreter lock is not held yet, so C->running may be another thread.
  ZThread *th = tl_self;
  bool notify;
  {
    std::lock_guard<std::mutex> lk(C->tm);
    th->in_region = false;
    th->ubf = nullptr;
    th->blocking_fd = -1;
    th->blocking_fds = nullptr;
    th->n_blocking_fds = 0;
    notify = C->closers > 0;
  }
  // Notified before queuing for the interpreter lock, because the closing thread holds that lock
  // while it waits for this region to end.
  if (notify) C->region_exit.notify_all();
  gvl_acquire(th);
  th->status = ZThread::St::Runnable;
  // After a successful call the check is left for later, since raising now would lose its result,
  // such as data already read. A pending request stays flagged by gvl_acquire.
  if (failed) check_interrupts();
}

void handle_interrupts() {
  ZThread *th = C->running;
  // Takes all bits at once and works from the copy, so a yield below, which rebuilds the flag,
  // does not lose the finalizer request.
  uint32_t f = interrupt_flag.exchange(0);
  if (f & INT_TIMER) gvl_yield(th);
  if (f & INT_FINALIZE) object_space_run_finalizers();
  if (th == C->main && signals_waiting.load() > 0) run_signal_handlers();
  if (th->interrupted.load()) {
    if (th->aborting && !th->killed) {
      // Set before the throw, so interrupt checks in cleanup code during the unwinding do not
      // start the kill a second time.
      th->killed = true;
      th->interrupted.store(!th->pending.empty());
      throw_kill(th);
    }
    if (!th->pending.empty()) {
      // Raises one exception per call, oldest first. If more are queued, both flags are set again
      // so that a later check delivers the next.
      zt_value e = th->pending.front();
      th->pending.erase(th->pending.begin());
      th->interrupted.store(!th->pending.empty());
      if (!th->pending.empty()) interrupt_flag.fetch_or(INT_PENDING);
      raise_exc(e);
    }
    th->interrupted.store(false);
  }
}

// Whether th (blocked in a region) waits on fd. Called holding Core::tm.
bool blocked_on(const ZThread *th, int fd) {
  if (!th->in_region) return false;
  if (th->blocking_fd == fd) return true;
  for (size_t i = 0; i < th->n_blocking_fds; i++)
    if (th->blocking_fds[i] == fd) return true;
  return false;
}

void thread_fd_close(int fd) {
  if (fd < 0 || !C) return;
  ZThread *me = C->running;
  std::unique_lock<std::mutex> lk(C->tm);
  bool any = false;
  for (ZThread *th : C->threads) {
    if (th == me || !blocked_on(th, fd)) continue;
    // Queued for each thread blocked on the descriptor, which raises it once back from its call.
    th->pending.push_back(make_exception(zt_eIOError, "stream closed"));
    th->interrupted.store(true);
    kick_locked(th);
    any = true;
  }
  if (!any) return;
  C->closers++;
  // Waits for those threads to leave their calls, since a closed descriptor number can be reused
  // while a call still refers to it. It kicks them again on each round and gives up after 1000
  // rounds of up to 5 ms, about 5 seconds.
  for (int i = 0; i < 1000; i++) {
    bool still = false;
    for (ZThread *th : C->threads)
      if (th != me && blocked_on(th, fd)) {
        still = true;
        kick_locked(th);
      }
    if (!still) break;
    C->region_exit.wait_for(lk, std::chrono::milliseconds(5));
  }
  C->closers--;
}

void mark_other_threads() {
  if (!C) return;
  for (ZThread *th : C->threads) {
    mark_value(th->self);
    thread_mark(th);
    // The saved context of the running thread is out of date, and a thread that has not yet given
    // up the lock has none.
    if (th == C->running || !th->has_context) continue;
    zt_gc_mark_locations((const zt_value *)&th->regs, (const zt_value *)((char *)&th->regs + sizeof th->regs));
    // Treats each word between the saved stack position and the stack's base as a possible object
    // reference. On a fiber both ends belong to the fiber's stack.
    if (th->ts->stack_base > th->saved_sp)
      zt_gc_mark_locations((const zt_value *)th->saved_sp, (const zt_value *)th->ts->stack_base);
    mark_thread_state(*th->ts);
  }
}

void thread_before_fork() {}
void thread_after_fork_parent() {}

void io_sync_after_fork();  // core/io

void thread_after_fork_child() {
  ZThread *me = C->running;
  Core *old = C;
  // A fork copies mutexes in whatever state they were, possibly locked by threads that do not
  // exist in the child. A new Core starts with usable ones, and the old one is not destroyed.
  C = new Core;
  C->locked = true;
  C->running = me;
  // The thread that called fork is the only one left, so it becomes the main thread even if it was
  // not before.
  C->main = me;
  C->threads.push_back(me);
  C->pipe_r = old->pipe_r;
  C->pipe_w = old->pipe_w;
  C->abort_on_exception = old->abort_on_exception;
  for (ZThread *th : old->threads)
    if (th != me) {
      // Makes joins on them return and frees the mutexes they owned; with killed set, a join does
      // not raise their exceptions.
      th->status = ZThread::St::Dead;
      th->killed = true;
    }
  me->pth = pthread_self();
  me->holds_gvl = true;
  tl_self = me;
  // Built in place without destroying the old one, whose copied state may still refer to waiters
  // that are gone.
  new (&me->cv) std::condition_variable();
  signals_waiting.store(0);
  interrupt_flag.store(0);
  io_sync_after_fork();
  // the timer thread did not survive the fork; signals need it to wake sleeps
  start_timer();
}

// Asks the other threads to unwind and gives them time to do so, from the main thread only. It
// stops after 100 rounds of about 10 ms, so a stuck thread cannot hold up the exit indefinitely.
void thread_terminate_all() {
  if (!C) return;
  ZThread *me = C->running;
  if (me != C->main) return;
  for (int round = 0; round < 100; round++) {
    std::vector<ZThread *> others;
    {
      std::lock_guard<std::mutex> lk(C->tm);
      for (ZThread *th : C->threads)
        if (th != me && th->status != ZThread::St::Dead) others.push_back(th);
    }
    if (others.empty()) return;
    for (ZThread *th : others)
      if (!th->aborting) {
        th->aborting = true;
        interrupt_thread(th);
      }
    timespec d = deadline_after(0.01);
    // Sleeping gives up the interpreter lock, which the other threads need to run their cleanup.
    thread_sleep_until(&d);
    // Drops what dying threads sent to the main thread; a flag left set would make each following
    // sleep return at once.
    me->interrupted.store(false);
    me->pending.clear();
  }
}

void init_thread() {
  C = new Core;
  auto *m = new ZThread;
  // The main thread takes over the interpreter state already in use, and its own member stays
  // idle.
  m->ts = current;
  m->root = current;
  m->pth = pthread_self();
  m->status = ZThread::St::Runnable;
  m->own.stack_base = 0;
  C->main = m;
  C->threads.push_back(m);
  tl_self = m;
  install_wake_signal();
  gvl_acquire(m);
  cThread = zt_cThread = zt_define_class("Thread", zt_cObject);
  // Threads come from new, start and fork, which attach a record; a bare allocation would have
  // none.
  zt_undef_alloc_func(cThread);
  thread_alloc_object(m);
  // The main thread's object is kept alive as a root, independently of the thread table.
  zt_gc_register_address(&m->self);
  define_singleton_methods(cThread, {
                                        {"new", fn(thread_s_new), -1},
                                        {"start", fn(thread_s_new), -1},
                                        {"fork", fn(thread_s_new), -1},
                                        {"current", fn(thread_s_current), 0},
                                        {"main", fn(thread_s_main), 0},
                                        {"list", fn(thread_s_list), 0},
                                        {"pass", fn(thread_s_pass), 0},
                                        {"stop", fn(thread_s_stop), 0},
                                        {"kill", fn(thread_s_kill), 1},
                                        {"exit", fn(thread_s_exit), 0},
                                        {"abort_on_exception", fn(thread_s_abort_get), 0},
                                        {"abort_on_exception=", fn(thread_s_abort_set), 1},
                                    });
  define_methods(cThread, {
                              {"join", fn(thread_join_m), -1},
                              {"value", fn(thread_value_m), 0},
                              {"raise", fn(thread_raise_m), -1},
                              {"kill", fn(thread_kill_m), 0},
                              {"terminate", fn(thread_kill_m), 0},
                              {"exit", fn(thread_kill_m), 0},
                              {"wakeup", fn(thread_wakeup_m), 0},
                              {"run", fn(thread_run_m), 0},
                              {"status", fn(thread_status_m), 0},
                              {"alive?", fn(thread_alive_m), 0},
                              {"stop?", fn(thread_stop_p), 0},
                              {"[]", fn(thread_aref), 1},
                              {"[]=", fn(thread_aset), 2},
                              {"key?", fn(thread_key_p), 1},
                              {"keys", fn(thread_keys), 0},
                              {"abort_on_exception", fn(thread_abort_get), 0},
                              {"abort_on_exception=", fn(thread_abort_set), 1},
                              {"inspect", fn(thread_inspect), 0},
                              {"to_s", fn(thread_inspect), 0},
                          });
  define_private_methods(zt_mKernel, {{"sleep", fn(f_sleep), -1}});
  zt_define_module_function(zt_mKernel, "sleep", fn(f_sleep), -1);
  start_timer();
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_cThread;

void *zt_thread_call_without_gvl(zt_blocking_func_t func, void *data1, zt_unblock_func_t ubf,
                                 void *data2) {
  blocking_enter(ubf, data2, -1);
  // Cleared so that an EINTR left from earlier is not taken for an interruption of func.
  errno = 0;
  void *r = func(data1);
  // Saved because taking the interpreter lock back can change errno before the caller reads it.
  int e = errno;
  blocking_leave(e == EINTR);
  errno = e;
  return r;
}

void *zt_thread_call_without_gvl2(zt_blocking_func_t func, void *data1, zt_unblock_func_t ubf,
                                  void *data2) {
  blocking_enter(ubf, data2, -1);
  void *r = func(data1);
  int e = errno;
  // Does not check interrupts after func, even if one cut it short, so the caller always gets the
  // result and has to check for itself.
  blocking_leave(false);
  errno = e;
  return r;
}

void *zt_thread_call_with_gvl(void *(*func)(void *), void *data) {
  ZThread *th = tl_self;
  if (!th) {
    fprintf(stderr, "[BUG] zt_thread_call_with_gvl from a thread the core does not know\n");
    abort();
  }
  // The thread already holds the lock, and acquiring it again would wait for itself.
  if (th->holds_gvl) return func(data);
  int e = errno;
  gvl_acquire(th);
  void *r = nullptr;
  try {
    r = func(data);
  } catch (...) {
    // an exception may not cross the lock-free caller's frames
    gvl_release(th);
    fprintf(stderr, "[BUG] exception escaped zt_thread_call_with_gvl\n");
    abort();
  }
  gvl_release(th);
  errno = e;
  return r;
}

zt_value zt_thread_io_blocking_region(zt_value (*func)(void *), void *data, int fd) {
  blocking_enter(ZT_UNBLOCK_IO, nullptr, fd);
  errno = 0;
  zt_value r = func(data);
  int e = errno;
  // A negative result counts as failure, and only then may a pending interrupt be raised in place
  // of the result.
  blocking_leave((int64_t)r < 0);
  errno = e;
  return r;
}

int zt_wait_for_single_fd(int fd, int events, struct timeval *tv) {
  struct pollfd p;
  p.fd = fd;
  p.events = (short)(((events & ZT_FD_EVENT_IN) ? POLLIN : 0) | ((events & ZT_FD_EVENT_PRI) ? POLLPRI : 0) |
                     ((events & ZT_FD_EVENT_OUT) ? POLLOUT : 0));
  timespec deadline{};
  // Fixed once as an absolute time, so retries after EINTR wait only for what remains. With a
  // deadline of 12.3 s and the clock at 11.8 s, the next poll gets 500000000 ns.
  if (tv) deadline = deadline_after((double)tv->tv_sec + tv->tv_usec / 1e6);
  for (;;) {
    timespec rel{}, *relp = nullptr;
    if (tv) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      int64_t ns = (int64_t)(deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
      if (ns < 0) ns = 0;
      rel.tv_sec = ns / 1000000000LL;
      rel.tv_nsec = ns % 1000000000LL;
      relp = &rel;
    }
    p.revents = 0;
    int r = blocking(fd, [&] { return ppoll(&p, 1, relp, nullptr); });
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    int res = 0;
    // Reports the requested events as ready on an error or hang-up, so the caller goes on to its
    // read or write and meets the real condition there.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return events & (ZT_FD_EVENT_IN | ZT_FD_EVENT_OUT | ZT_FD_EVENT_PRI);
    if (p.revents & POLLIN) res |= ZT_FD_EVENT_IN;
    if (p.revents & POLLPRI) res |= ZT_FD_EVENT_PRI;
    if (p.revents & POLLOUT) res |= ZT_FD_EVENT_OUT;
    return res;
  }
}

void zt_thread_wait_fd(int fd) { zt_wait_for_single_fd(fd, ZT_FD_EVENT_IN, nullptr); }
int zt_thread_fd_writable(int fd) {
  zt_wait_for_single_fd(fd, ZT_FD_EVENT_OUT, nullptr);
  return 1;
}

// After a failed call on fd: nonzero when the caller should retry (interrupted, or would block and
// the descriptor became ready).
static int wait_after_failure(int fd, int events) {
  // errno must still be that of the failed call, so nothing may run between the failure and this
  // function.
  switch (errno) {
    case EINTR:
      check_interrupts();
      return 1;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two constants differ; equal case labels would not compile.
    case EWOULDBLOCK:
#endif
      zt_wait_for_single_fd(fd, events, nullptr);
      return 1;
    default:
      return 0;
  }
}

int zt_io_wait_readable(int fd) { return wait_after_failure(fd, ZT_FD_EVENT_IN); }
int zt_io_wait_writable(int fd) { return wait_after_failure(fd, ZT_FD_EVENT_OUT); }

void zt_thread_wait_for(struct timeval tv) {
  timespec d = deadline_after((double)tv.tv_sec + tv.tv_usec / 1e6);
  for (;;) {
    check_interrupts();
    // False means the time is up. After an early wake-up the loop checks interrupts and sleeps
    // again until the same deadline.
    if (!thread_sleep_until(&d)) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > d.tv_sec || (now.tv_sec == d.tv_sec && now.tv_nsec >= d.tv_nsec)) break;
  }
  check_interrupts();
}
void zt_thread_sleep(int sec) {
  struct timeval tv = {sec, 0};
  zt_thread_wait_for(tv);
}
void zt_thread_sleep_forever(void) { thread_sleep_interruptible(nullptr); }
void zt_thread_polling(void) {
  struct timeval tv = {0, 100000};
  zt_thread_wait_for(tv);
}
void zt_thread_schedule(void) {
  gvl_yield(C->running);
  check_interrupts();
}
void zt_thread_check_ints(void) { check_interrupts(); }
int zt_thread_interrupted(zt_value th) { return get_thread(th)->interrupted.load() ? 1 : 0; }
int zt_thread_alone(void) {
  std::lock_guard<std::mutex> lk(C->tm);
  return C->threads.size() <= 1;
}
zt_value zt_thread_current(void) { return C->running->self; }
zt_value zt_thread_main(void) { return C->main->self; }
zt_value zt_thread_local_aref(zt_value thread, zt_ident id) {
  zt_value h = locals_of(get_thread(thread), false);
  return h == ZT_VALUE_NIL ? ZT_VALUE_NIL : zt_hash_lookup(h, ZT_ID_TO_SYM(id));
}
zt_value zt_thread_local_aset(zt_value thread, zt_ident id, zt_value val) {
  zt_value h = locals_of(get_thread(thread), true);
  if (val == ZT_VALUE_NIL) zt_hash_delete(h, ZT_ID_TO_SYM(id));
  else zt_hash_aset(h, ZT_ID_TO_SYM(id), val);
  return val;
}
// Runs f with the interpreter lock held and keeps its result as the thread's value. The collector
// does not look at arg, so the caller must keep objects reachable through it alive.
zt_value zt_thread_create(zt_value (*f)(void *), void *arg) {
  auto *th = new ZThread;
  th->cfunc = f;
  th->carg = arg;
  th->own.safe_level = current->safe_level;
  zt_value obj = thread_alloc_object(th);
  thread_spawn(th);
  return obj;
}
zt_value zt_thread_run(zt_value thread) { return thread_run_m(thread); }
zt_value zt_thread_wakeup(zt_value thread) { return thread_wakeup_m(thread); }
zt_value zt_thread_kill(zt_value thread) { return thread_kill_m(thread); }
void zt_thread_atfork(void) { thread_after_fork_child(); }
void zt_thread_defer_exception(zt_value exc) {
  // Keeps the first exception; later ones are dropped until it has been raised.
  if (C->running->deferred == ZT_VALUE_NIL) C->running->deferred = exc;
}
int zt_thread_deferred_p(void) { return C->running->deferred != ZT_VALUE_NIL; }
void zt_thread_raise_deferred(void) {
  zt_value e = C->running->deferred;
  if (e == ZT_VALUE_NIL) return;
  // Cleared before raising, because zt_exc_raise does not return and the exception would otherwise
  // be raised again.
  C->running->deferred = ZT_VALUE_NIL;
  zt_exc_raise(e);
}
// Can be called from any thread: one that was not set up here has no record and gets 0.
int zt_thread_current_holds_gvl(void) { return tl_self && tl_self->holds_gvl; }

}  // extern "C"

namespace zt {
// Whether the frame still runs in another interpreter thread (a block that thread created,
// run by this one).
bool frame_alive_in_other_thread(const Frame *f, uint64_t serial) {
  if (!C) return false;
  for (ZThread *th : C->threads)
    if (th->ts && th != C->running && frame_on_chain(*th->ts, f, serial)) return true;
  return frame_alive_in_fiber(f, serial);
}

// For fibers (core/thread/fiber.cpp).
ThreadState *thread_root_state(ZThread *th) { return th->root; }
bool thread_kill_moves_here(uint64_t left_state) {
  ZThread *th = C->running;
  // The kill moves only if the state being left is the one it was unwinding. With kill_state 5,
  // leaving state 5 for state 2 stores 2 and returns true; leaving any other state changes
  // nothing.
  if (!th->aborting || !left_state || th->kill_state != left_state) return false;
  th->kill_state = th->ts->id;
  return true;
}
void thread_switch_state(ThreadState *t) {
  // Both must change together: gvl_acquire reloads current from ts, so setting current alone would
  // be undone at the next handover.
  C->running->ts = t;
  current = t;
}
zt_value &thread_fiber_slot(ZThread *th) { return th->fiber; }
zt_value &thread_root_fiber_slot(ZThread *th) { return th->root_fiber; }
}  // namespace zt
