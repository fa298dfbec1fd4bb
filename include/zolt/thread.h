/* Interpreter threads and the interpreter lock, as plug-ins see them.
 *
 * Native code runs holding the interpreter lock. The calls below release it around a
 * function that touches no script-visible object (only hidden strings and native
 * records), and take it back before returning. errno is kept as the function left it. */
#ifndef ZOLT_THREAD_H
#define ZOLT_THREAD_H

#include <sys/time.h>
#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *(*zt_blocking_func_t)(void *data);
typedef void (*zt_unblock_func_t)(void *data);

/* As the unblocking function: interrupt a blocking system call the standard way (a
   signal without SA_RESTART, so the call fails with EINTR). */
#define ZT_UNBLOCK_IO ((zt_unblock_func_t)(intptr_t)-1)

/* Runs func(data1) without the lock. ubf(data2) is called from another thread when this
   one must be interrupted (Thread#raise, kill, a signal). A pending interrupt is raised on
   return only when the function failed (errno EINTR); else at the next safe point. */
ZT_API void *zt_thread_call_without_gvl(zt_blocking_func_t func, void *data1,
                                        zt_unblock_func_t ubf, void *data2);
ZT_API void *zt_thread_call_without_gvl2(zt_blocking_func_t func, void *data1,
                                         zt_unblock_func_t ubf, void *data2);
/* From inside a lock-free function: runs func(data) holding the lock. */
ZT_API void *zt_thread_call_with_gvl(void *(*func)(void *), void *data);
/* One system call on fd without the lock; closing fd from another thread wakes the caller
   with IOError "stream closed". The function answers -1 (with errno) when it failed. */
ZT_API zt_value zt_thread_io_blocking_region(zt_value (*func)(void *), void *data, int fd);
/* Waits without the lock until fd is readable / writable (interrupts are checked). */
ZT_API void zt_thread_wait_fd(int fd);
ZT_API int zt_thread_fd_writable(int fd);
#define ZT_FD_EVENT_IN 0x001
#define ZT_FD_EVENT_PRI 0x002
#define ZT_FD_EVENT_OUT 0x004
/* Waits for the events on fd; answers the ready events (errors and hang-ups answer as the
   requested ones), 0 on timeout, -1 with errno on failure. timeout null waits for ever. */
ZT_API int zt_wait_for_single_fd(int fd, int events, struct timeval *timeout);
/* After a failed call with errno intact: nonzero when the caller should retry (EINTR:
   interrupts were checked; EAGAIN: the descriptor is now ready). */
ZT_API int zt_io_wait_readable(int fd);
ZT_API int zt_io_wait_writable(int fd);
ZT_API void zt_thread_wait_for(struct timeval tv);
ZT_API void zt_thread_sleep(int sec);
ZT_API void zt_thread_sleep_forever(void);
ZT_API void zt_thread_polling(void);
ZT_API void zt_thread_schedule(void);
ZT_API void zt_thread_check_ints(void);
ZT_API int zt_thread_interrupted(zt_value th);
ZT_API int zt_thread_alone(void);

ZT_API zt_value zt_thread_current(void);
ZT_API zt_value zt_thread_main(void);
ZT_API zt_value zt_thread_local_aref(zt_value thread, zt_ident id);
ZT_API zt_value zt_thread_local_aset(zt_value thread, zt_ident id, zt_value val);
ZT_API zt_value zt_thread_create(zt_value (*fn)(void *), void *arg);
ZT_API zt_value zt_thread_run(zt_value thread);
ZT_API zt_value zt_thread_wakeup(zt_value thread);
ZT_API zt_value zt_thread_kill(zt_value thread);
ZT_API void zt_thread_atfork(void);
ZT_API int zt_thread_current_holds_gvl(void); /* 0 on a thread the core did not make */
/* An exception a callback keeps for its caller, per thread: the first one is kept (and
   marked); raise_deferred raises and clears it (nothing when none). */
ZT_API void zt_thread_defer_exception(zt_value exc);
ZT_API int zt_thread_deferred_p(void);
ZT_API void zt_thread_raise_deferred(void);

ZT_API zt_value zt_mutex_new(void);
ZT_API zt_value zt_mutex_lock(zt_value mutex);
ZT_API zt_value zt_mutex_unlock(zt_value mutex);
ZT_API zt_value zt_mutex_trylock(zt_value mutex);
ZT_API zt_value zt_mutex_locked_p(zt_value mutex);
ZT_API zt_value zt_mutex_synchronize(zt_value mutex, zt_value (*func)(zt_value), zt_value arg);

#ifdef __cplusplus
}
#endif

#endif
