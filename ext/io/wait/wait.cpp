// IO#nread, ready?, wait, wait_readable and wait_writable: input readiness of a descriptor.
#include <sys/ioctl.h>

#include "zolt/zolt.h"
#include "zolt/cxx.h"
#include "zolt/io.h"
#include "zolt/thread.h"

namespace {

// bytes buffered in the record, 0 when none
int buffered(zt_io_record *fptr) {
  // Takes the larger of the two figures once something is pending: 3 pending with a buffer length
  // of 8 gives 8. With nothing pending, the buffer length is not consulted.
  int pending = zt_io_read_pending(fptr);
  if (pending > 0 && fptr->rbuf.len > pending) pending = fptr->rbuf.len;
  return pending;
}

zt_value io_nread(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  zt_io_check_readable(fptr);
  int len = buffered(fptr);
  if (len > 0) return ZT_INT2FIX(len);
  int n = 0;
  // The descriptor is asked only when nothing is buffered, so the two amounts are not added. A
  // failed query counts as 0 here, whereas io_ready_p answers nil.
  if (ioctl(fptr->fd, FIONREAD, &n) != 0) return ZT_INT2FIX(0);
  return ZT_INT2FIX(n > 0 ? n : 0);
}

zt_value io_ready_p(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  zt_io_check_readable(fptr);
  if (buffered(fptr)) return ZT_VALUE_TRUE;
  int n = 0;
  if (ioctl(fptr->fd, FIONREAD, &n) != 0) return ZT_VALUE_NIL;
  return ZT_BOOL(n > 0);
}

// nil or no argument: no limit
struct timeval *time_limit(int argc, const zt_value *argv, struct timeval *tv) {
  zt_value timeout = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &timeout);
  // The result is null or points into the caller's timeval, which must therefore outlive the wait.
  if (ZT_NIL_P(timeout)) return nullptr;
  *tv = zt_time_interval(timeout);
  return tv;
}

zt_value io_wait_readable(int argc, const zt_value *argv, zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  zt_io_check_readable(fptr);
  struct timeval tv;
  struct timeval *limit = time_limit(argc, argv, &tv);
  // Buffered data answers true at once instead of io, since waiting on the descriptor could block
  // although bytes are at hand. The timeout has been converted by then, so a bad one raises either
  // way.
  if (buffered(fptr)) return ZT_VALUE_TRUE;
  if (zt_wait_for_single_fd(fptr->fd, ZT_FD_EVENT_IN, limit) < 0) zt_sys_fail(nullptr);
  // another thread may have closed the IO while this one waited
  fptr = zt_io_get_record(io);
  int n = 0;
  // The byte count decides, not the wait's result. A timeout and an end of file both leave n at 0
  // and give nil.
  if (ioctl(fptr->fd, FIONREAD, &n) != 0) zt_sys_fail(nullptr);
  return n > 0 ? io : ZT_VALUE_NIL;
}

zt_value io_wait_writable(int argc, const zt_value *argv, zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  zt_io_check_writable(fptr);
  struct timeval tv;
  struct timeval *limit = time_limit(argc, argv, &tv);
  int r = zt_wait_for_single_fd(fptr->fd, ZT_FD_EVENT_OUT, limit);
  if (r < 0) zt_sys_fail(nullptr);
  // Called for its check alone: an IO closed during the wait raises here instead of being
  // returned.
  zt_io_get_record(io);
  return (r & ZT_FD_EVENT_OUT) ? io : ZT_VALUE_NIL;
}

}  // namespace

extern "C" ZT_API void Init_wait(void) {
  using zolt::method_fn;
  zolt::define_methods(zt_cIO, {
                                   {"nread", method_fn(io_nread), 0},
                                   {"ready?", method_fn(io_ready_p), 0},
                                   {"wait", method_fn(io_wait_readable), -1},
                                   {"wait_readable", method_fn(io_wait_readable), -1},
                                   {"wait_writable", method_fn(io_wait_writable), -1},
                               });
}
