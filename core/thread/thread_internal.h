// Interpreter threads, the interpreter lock and interrupts, for the units of the core.
#pragma once
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <pthread.h>

#include "internal.h"
#include "zolt/thread.h"

namespace zt {

struct ZThread;

// Set when the lock holder should look at interrupts: a switch is wanted, a signal
// arrived, or an exception or kill is queued for the holder. One load at safe points.
enum : uint32_t { INT_TIMER = 1, INT_SIGNAL = 2, INT_PENDING = 4, INT_FINALIZE = 8 };
extern std::atomic<uint32_t> interrupt_flag;
void handle_interrupts();
inline void check_interrupts() {
  if (__builtin_expect(interrupt_flag.load(std::memory_order_relaxed) != 0, 0)) handle_interrupts();
}

// Blocking regions for core code: enter checks interrupts and releases the lock; leave
// takes it back and, when the call failed, raises a pending interrupt.
void blocking_enter(zt_unblock_func_t ubf, void *arg, int fd, const int *fds = nullptr, size_t nfds = 0);
void blocking_leave(bool failed);
template <typename F>
inline auto blocking(int fd, F &&f) {
  blocking_enter(ZT_UNBLOCK_IO, nullptr, fd);
  errno = 0;
  auto r = f();
  int e = errno;
  blocking_leave(r < 0);
  errno = e;
  return r;
}

// The same over several descriptors (select): closing any of them wakes the caller.
template <typename F>
inline auto blocking_on(const int *fds, size_t nfds, F &&f) {
  blocking_enter(ZT_UNBLOCK_IO, nullptr, -1, fds, nfds);
  errno = 0;
  auto r = f();
  int e = errno;
  blocking_leave(r < 0);
  errno = e;
  return r;
}

// Sleeps without the lock until woken (wakeup, an interrupt) or the deadline (a
// CLOCK_MONOTONIC time; null for ever). Answers false on timeout. Does not raise.
bool thread_sleep_until(const timespec *deadline);
void thread_sleep_interruptible(const timespec *deadline);  // then checks interrupts
void wakeup_thread(ZThread *th);
ZThread *current_thread();
ZThread *main_zthread();
zt_value thread_object(ZThread *th);
bool thread_alive(ZThread *th);
timespec deadline_after(double seconds);
double seconds_from(zt_value v, const char *what);  // Integer/Float/Rational; ArgumentError when negative

// IO close: wakes threads blocked on fd with IOError "stream closed" and waits until
// they have left their system call.
void thread_fd_close(int fd);

// Signals: the handler records the number; the main thread runs trap handlers.
void signal_arrived(int sig);  // async-signal-safe
void timer_poke_async();       // async-signal-safe: wakes the timer thread
int signo_of(zt_value v, bool allow_negative = false);
std::string signal_name(int sig);
extern std::atomic<int> signals_waiting;
bool run_signal_handlers();  // core/process; main thread, holding the lock
void signal_init();
void mark_signal_handlers();

// Fork: call before and after fork in the parent and in the child.
void thread_before_fork();
void thread_after_fork_parent();
void thread_after_fork_child();

void mark_other_threads();
// Fibers: the thread's own state, switching the running thread's state, the fiber objects
// a thread refers to (marked with the thread).
ThreadState *thread_root_state(ZThread *th);
void thread_switch_state(ThreadState *t);
// After a fiber switch: whether the state left was unwinding this thread's kill (an ensure
// clause switched away); the kill then goes on in the running state.
bool thread_kill_moves_here(uint64_t left_state);
zt_value &thread_fiber_slot(ZThread *th);
zt_value &thread_root_fiber_slot(ZThread *th);
void init_fiber();
void mark_thread_state(const ThreadState &t);  // a thread's frames, blocks and pending values
void thread_terminate_all();  // main thread at exit: kills the others and waits briefly
void init_thread();
void init_thread_sync();
void init_process();
void init_signal();
void init_env();
void init_object_space();
void object_space_run_finalizers();
void object_space_finalizer_sweep_hook(zt_value obj);

// Waiters of Mutex, ConditionVariable and Queue (lists of sleeping threads).
struct WaitList {
  std::deque<ZThread *> q;
  void add(ZThread *th) { q.push_back(th); }
  void remove(ZThread *th);
  bool wake_one();  // false when nobody waited
  void wake_all();
};
// Releases mutexes a dying thread still holds.
void mutexes_release_all(ZThread *th);

}  // namespace zt
