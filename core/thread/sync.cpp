// Mutex, ConditionVariable, Queue and SizedQueue. Their state is guarded by the
// interpreter lock; waiting threads sleep without it and are woken from a wait list.
#include <algorithm>

#include "thread/thread_internal.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Builds script-level locks, condition variables and queues from small records and wait lists,
// without an operating system lock for each object. A method tests and changes its record while it
// holds the interpreter lock; when it has to block it goes through wait_on, which sleeps and then
// returns. A wake-up hands over nothing, so the mutex and queue methods test their condition again
// in a loop. Condition variables and Mutex#sleep reuse the mutex lock and unlock methods, as do
// the C functions at the end. init_thread_sync must run before zt_mutex_new, which allocates from
// the class it defines.
struct MutexRec {
  ZThread *owner = nullptr;
  WaitList waiters;
};
// No mark function is needed: the wait list holds plain thread pointers, and a sleeping thread is
// in the thread table, which the collector marks separately.
struct CondRec {
  WaitList waiters;
};
struct QueueRec {
  zt_value items = 0;  // hidden array
  long max = 0;        // SizedQueue: capacity; 0 for an unbounded Queue
  WaitList pop_waiters;
  WaitList push_waiters;
  // Counts threads blocked in pop and in push together, so on a SizedQueue it can mean either kind
  // of waiter.
  long num_waiting = 0;
};

void mutex_mark(void *p) {
  // the owner's Thread object keeps its record alive while the mutex names it
  if (ZThread *o = ((MutexRec *)p)->owner) mark_value(thread_object(o));
}
void mutex_free(void *p) { delete (MutexRec *)p; }
void cond_free(void *p) { delete (CondRec *)p; }
void queue_mark(void *p) { mark_value(((QueueRec *)p)->items); }
void queue_free(void *p) { delete (QueueRec *)p; }
size_t mutex_size(const void *) { return sizeof(MutexRec); }
size_t cond_size(const void *) { return sizeof(CondRec); }
size_t queue_size(const void *) { return sizeof(QueueRec); }

const zt_data_descriptor mutex_type = {"mutex", (zt_data_func)mutex_mark, (zt_data_func)mutex_free, mutex_size,
                                       {nullptr, nullptr}, nullptr, nullptr};
const zt_data_descriptor cond_type = {"condvar", nullptr, (zt_data_func)cond_free, cond_size,
                                      {nullptr, nullptr}, nullptr, nullptr};
const zt_data_descriptor queue_type = {"queue", (zt_data_func)queue_mark, (zt_data_func)queue_free,
                                       queue_size, {nullptr, nullptr}, nullptr, nullptr};

zt_value cMutex, cCond, cQueue, cSizedQueue;

MutexRec *mutex_of(zt_value m) { return (MutexRec *)zt_check_typeddata(m, &mutex_type); }
CondRec *cond_of(zt_value c) { return (CondRec *)zt_check_typeddata(c, &cond_type); }
QueueRec *queue_of(zt_value q) { return (QueueRec *)zt_check_typeddata(q, &queue_type); }

zt_value mutex_alloc(zt_value klass) { return zt_data_typed_object_alloc(klass, new MutexRec, &mutex_type); }
zt_value cond_alloc(zt_value klass) { return zt_data_typed_object_alloc(klass, new CondRec, &cond_type); }
zt_value queue_alloc(zt_value klass) {
  auto *q = new QueueRec;
  zt_value obj = zt_data_typed_object_alloc(klass, q, &queue_type);
  // The array is made after the object owns the record. Once stored here it is reachable through
  // queue_mark, and until then items stays 0.
  q->items = ary_new_hidden(4);
  return obj;
}

// Waits on a list until woken, the deadline passes or an interrupt arrives (then raised).
bool wait_on(WaitList &wl, const timespec *deadline) {
  ZThread *me = current_thread();
  // The caller holds the interpreter lock from its own test up to the sleep, so no other
  // interpreter thread can change the condition and send its wake-up before this thread is listed.
  wl.add(me);
  bool ok;
  try {
    ok = thread_sleep_until(deadline);
  } catch (...) {
    wl.remove(me);
    throw;
  }
  // Leaves the list before check_interrupts, which may raise; otherwise a thread that has moved on
  // would stay listed and use up a later wake_one.
  wl.remove(me);
  check_interrupts();
  return ok;
}

// Raises if the caller already owns the mutex, since it would wait for itself. The loop is needed
// because another thread may take the mutex between the wake-up and this thread's turn to run.
zt_value mutex_lock_m(zt_value self) {
  MutexRec *m = mutex_of(self);
  ZThread *me = current_thread();
  if (m->owner == me) zt_raise(zt_eThreadError, "deadlock; recursive locking");
  // a mutex left locked by a thread that died is free again
  while (m->owner && thread_alive(m->owner)) wait_on(m->waiters, nullptr);
  m->owner = me;
  return self;
}
// Does not wait or raise: a live owner gives false, even when that owner is the caller. A dead
// owner is replaced as in mutex_lock_m.
zt_value mutex_try_lock_m(zt_value self) {
  MutexRec *m = mutex_of(self);
  if (m->owner && thread_alive(m->owner)) return ZT_VALUE_FALSE;
  m->owner = current_thread();
  return ZT_VALUE_TRUE;
}
void mutex_release(MutexRec *m) {
  // Clears the owner but does not pass it on. The woken thread competes for the mutex again in
  // mutex_lock_m once it gets the interpreter lock.
  m->owner = nullptr;
  m->waiters.wake_one();
}
zt_value mutex_unlock_m(zt_value self) {
  MutexRec *m = mutex_of(self);
  ZThread *me = current_thread();
  if (!m->owner) zt_raise(zt_eThreadError, "Attempt to unlock a mutex which is not locked");
  if (m->owner != me)
    zt_raise(zt_eThreadError, "Attempt to unlock a mutex which is locked by another thread");
  mutex_release(m);
  return self;
}
zt_value mutex_locked_m(zt_value self) {
  MutexRec *m = mutex_of(self);
  return ZT_BOOL(m->owner != nullptr && thread_alive(m->owner));
}
zt_value mutex_owned_m(zt_value self) { return ZT_BOOL(mutex_of(self)->owner == current_thread()); }
zt_value mutex_synchronize_m(zt_value self) {
  // Locks outside zt_ensure, so that a failed lock does not run the cleanup for a mutex this call
  // did not take.
  mutex_lock_m(self);
  return zt_ensure([](zt_value) { return zt_yield(ZT_VALUE_NIL); }, ZT_VALUE_NIL,
                   [](zt_value m) {
                     // The block may have unlocked the mutex itself; unlocking again would then
                     // raise from the cleanup.
                     if (mutex_of(m)->owner == current_thread()) mutex_unlock_m(m);
                     return ZT_VALUE_NIL;
                   },
                   self);
}
zt_value mutex_sleep_m(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  timespec d, *dp = nullptr;
  if (argc == 1 && argv[0] != ZT_VALUE_NIL) {
    // The interval is converted before the unlock, so a bad argument raises while the mutex is
    // still held.
    d = deadline_after(seconds_from(argv[0], "time interval"));
    dp = &d;
  }
  mutex_unlock_m(self);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  try {
    thread_sleep_interruptible(dp);
  } catch (...) {
    // Takes the mutex back before the exception travels on, because enclosing code such as
    // synchronize expects to own it.
    mutex_lock_m(self);
    throw;
  }
  mutex_lock_m(self);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  return ZT_LONG2NUM((int64_t)((t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec >= 500000000L ? 1 : 0)));
}

// ConditionVariable
zt_value cond_wait_m(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  CondRec *c = cond_of(self);
  zt_value mutex = argv[0];
  timespec d, *dp = nullptr;
  if (argc == 2 && argv[1] != ZT_VALUE_NIL) {
    d = deadline_after(seconds_from(argv[1], "time interval"));
    dp = &d;
  }
  // Raises if the caller does not own the mutex. From here until wait_on sleeps the interpreter
  // lock is kept, so a thread that takes the mutex and signals finds this one already listed.
  mutex_unlock_m(mutex);
  try {
    wait_on(c->waiters, dp);
  } catch (...) {
    mutex_lock_m(mutex);
    throw;
  }
  // The result of wait_on is dropped, so a timeout and a signal look the same to the caller, who
  // has to test its own condition again.
  mutex_lock_m(mutex);
  return self;
}
zt_value cond_signal_m(zt_value self) {
  // A signal with no waiter has no effect and is not remembered for a later wait.
  cond_of(self)->waiters.wake_one();
  return self;
}
zt_value cond_broadcast_m(zt_value self) {
  cond_of(self)->waiters.wake_all();
  return self;
}

// Queue
long qlen(QueueRec *q) { return zt_array_length(q->items); }
zt_value queue_push_m(zt_value self, zt_value v) {
  QueueRec *q = queue_of(self);
  // An unbounded queue has max 0 and skips the loop. With max 2 and two items the pusher sleeps; a
  // pop leaves one item and wakes it, and it tests the length again because another pusher may
  // have filled the slot first.
  while (q->max > 0 && qlen(q) >= q->max) {
    q->num_waiting++;
    try {
      wait_on(q->push_waiters, nullptr);
    } catch (...) {
      q->num_waiting--;
      throw;
    }
    q->num_waiting--;
  }
  zt_ary_push(q->items, v);
  q->pop_waiters.wake_one();
  return self;
}
zt_value queue_pop_m(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  bool non_block = argc == 1 && ZT_TEST(argv[0]);
  QueueRec *q = queue_of(self);
  // Another consumer can take the item before a woken thread runs, so the length is tested after
  // each wait. In non-blocking mode an empty queue raises before the thread is counted as waiting.
  while (qlen(q) == 0) {
    if (non_block) zt_raise(zt_eThreadError, "queue empty");
    q->num_waiting++;
    try {
      wait_on(q->pop_waiters, nullptr);
    } catch (...) {
      q->num_waiting--;
      throw;
    }
    q->num_waiting--;
  }
  zt_value v = zt_ary_shift(q->items);
  q->push_waiters.wake_one();
  return v;
}
zt_value queue_empty_m(zt_value self) { return ZT_BOOL(qlen(queue_of(self)) == 0); }
zt_value queue_clear_m(zt_value self) {
  QueueRec *q = queue_of(self);
  zt_ary_clear(q->items);
  // Clearing can free several slots at once, so every waiting pusher is woken. With max 2 and five
  // pushers, two can go on and the other three sleep again.
  q->push_waiters.wake_all();
  return self;
}
zt_value queue_length_m(zt_value self) { return ZT_LONG2NUM(qlen(queue_of(self))); }
zt_value queue_num_waiting_m(zt_value self) { return ZT_LONG2NUM(queue_of(self)->num_waiting); }

zt_value szq_initialize(zt_value self, zt_value max) {
  long n = (long)to_long(max);
  if (n <= 0) zt_raise(zt_eArgError, "queue size must be positive");
  // Until this is set max is 0, which push takes as unbounded.
  queue_of(self)->max = n;
  return self;
}
zt_value szq_max(zt_value self) { return ZT_LONG2NUM(queue_of(self)->max); }
zt_value szq_set_max(zt_value self, zt_value max) {
  QueueRec *q = queue_of(self);
  long n = (long)to_long(max);
  if (n <= 0) zt_raise(zt_eArgError, "queue size must be positive");
  q->max = n;
  // A larger limit may admit several pushers. A smaller one drops nothing: with five items and a
  // new limit of 2, pushes wait until fewer than two remain.
  q->push_waiters.wake_all();
  return max;
}

}  // namespace

void mutexes_release_all(ZThread *) {}  // a dead owner frees its mutexes (see mutex_lock_m)

void init_thread_sync() {
  cMutex = zt_define_class("Mutex", zt_cObject);
  zt_define_alloc_func(cMutex, mutex_alloc);
  define_methods(cMutex, {
                             {"lock", fn(mutex_lock_m), 0},
                             {"unlock", fn(mutex_unlock_m), 0},
                             {"try_lock", fn(mutex_try_lock_m), 0},
                             {"locked?", fn(mutex_locked_m), 0},
                             {"owned?", fn(mutex_owned_m), 0},
                             {"synchronize", fn(mutex_synchronize_m), 0},
                             {"sleep", fn(mutex_sleep_m), -1},
                         });
  zt_const_set(zt_cThread, zt_intern("Mutex"), cMutex);
  cCond = zt_define_class("ConditionVariable", zt_cObject);
  zt_define_alloc_func(cCond, cond_alloc);
  define_methods(cCond, {
                            {"wait", fn(cond_wait_m), -1},
                            {"signal", fn(cond_signal_m), 0},
                            {"broadcast", fn(cond_broadcast_m), 0},
                        });
  zt_const_set(zt_cThread, zt_intern("ConditionVariable"), cCond);
  cQueue = zt_define_class("Queue", zt_cObject);
  zt_define_alloc_func(cQueue, queue_alloc);
  define_methods(cQueue, {
                             {"push", fn(queue_push_m), 1},
                             {"<<", fn(queue_push_m), 1},
                             {"enq", fn(queue_push_m), 1},
                             {"pop", fn(queue_pop_m), -1},
                             {"shift", fn(queue_pop_m), -1},
                             {"deq", fn(queue_pop_m), -1},
                             {"empty?", fn(queue_empty_m), 0},
                             {"clear", fn(queue_clear_m), 0},
                             {"length", fn(queue_length_m), 0},
                             {"size", fn(queue_length_m), 0},
                             {"num_waiting", fn(queue_num_waiting_m), 0},
                         });
  zt_const_set(zt_cThread, zt_intern("Queue"), cQueue);
  // Inherits the allocator and the push and pop methods of Queue; a positive max is what makes
  // push wait.
  cSizedQueue = zt_define_class("SizedQueue", cQueue);
  define_methods(cSizedQueue, {
                                  {"initialize", fn(szq_initialize), 1},
                                  {"max", fn(szq_max), 0},
                                  {"max=", fn(szq_set_max), 1},
                              });
  zt_const_set(zt_cThread, zt_intern("SizedQueue"), cSizedQueue);
}

}  // namespace zt

using namespace zt;

extern "C" {
zt_value zt_mutex_new(void) { return zt_obj_alloc(cMutex); }
zt_value zt_mutex_lock(zt_value m) { return mutex_lock_m(m); }
zt_value zt_mutex_unlock(zt_value m) { return mutex_unlock_m(m); }
zt_value zt_mutex_trylock(zt_value m) { return mutex_try_lock_m(m); }
zt_value zt_mutex_locked_p(zt_value m) { return mutex_locked_m(m); }
zt_value zt_mutex_synchronize(zt_value m, zt_value (*func)(zt_value), zt_value arg) {
  mutex_lock_m(m);
  // Unlike the script method, the cleanup unlocks without testing the owner, so func must return
  // with the mutex still held.
  return zt_ensure(func, arg, [](zt_value mm) { return mutex_unlock_m(mm); }, m);
}
}
