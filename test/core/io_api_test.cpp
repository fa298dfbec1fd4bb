// The IO record layout and the lock-releasing and waiting calls plug-ins make.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <thread>

#include "zolt/io.h"
#include "zolt/object_space.h"
#include "zolt/thread.h"
#include "zolt/zolt.h"

namespace {

// Owns both ends of a pipe. A test that closes an end itself, or hands it to a record that closes
// it, sets that slot to -1, so the destructor cannot close a descriptor number that has since been
// reused.
struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(0, pipe2(fd, O_CLOEXEC)); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

// The offsets rest on 8-byte pointers: fd takes 4 bytes and pads to 8, then mode at 16 and the two
// int32 end at 28, which pads to 32 for path.
TEST(IoRecord, FieldsInTheSharedOrder) {
  // fd, stdio_stream, mode, two private int32, path, ... write_io
  EXPECT_EQ(0u, offsetof(zt_io_record, fd));
  EXPECT_EQ(8u, offsetof(zt_io_record, stdio_stream));
  EXPECT_EQ(16u, offsetof(zt_io_record, mode));
  EXPECT_EQ(32u, offsetof(zt_io_record, path));
  EXPECT_LT(offsetof(zt_io_record, path), offsetof(zt_io_record, write_io));
  EXPECT_EQ(0x1, ZT_IO_READABLE);
  EXPECT_EQ(0x2, ZT_IO_WRITABLE);
  EXPECT_EQ(0x8, ZT_IO_SYNC);
  EXPECT_EQ(0x10, ZT_IO_TTY);
  EXPECT_EQ(0x20, ZT_IO_DUPLEX);
  EXPECT_EQ(0x40, ZT_IO_APPEND);
}

TEST(IoRecord, AttachCheckAndClose) {
  Pipe p;
  zt_value io = zt_obj_alloc(zt_cIO);
  zt_io_record *r = zt_io_make_record(io);
  EXPECT_EQ(-1, r->fd);
  EXPECT_EQ(ZT_VALUE_NIL, r->path);
  EXPECT_EQ(0u, r->write_io);
  r->fd = p.fd[0];
  r->mode = ZT_IO_READABLE;
  EXPECT_EQ(r, zt_io_get_record(io));
  EXPECT_EQ(0, zt_io_read_pending(r));
  // Asserted because the blocking read below would hang on an empty pipe if these bytes were
  // missing.
  ASSERT_EQ(3, write(p.fd[1], "abc", 3));
  EXPECT_EQ(ZT_INT2FIX('a'), zt_io_getbyte(io));
  EXPECT_EQ(2, zt_io_read_pending(r));  // the rest is buffered: "bc"
  // The pushed-back byte has to come out ahead of the buffered "bc".
  zt_io_ungetbyte(io, ZT_INT2FIX('z'));
  EXPECT_EQ(ZT_INT2FIX('z'), zt_io_getbyte(io));
  zt_io_close(io);
  // The record held the pipe's read end, so closing the io has already closed this descriptor.
  p.fd[0] = -1;
  EXPECT_EQ(-1, r->fd);
  EXPECT_ANY_THROW(zt_io_check_closed(r));
}

TEST(IoModes, StringsAndFlags) {
  EXPECT_EQ(ZT_IO_READABLE, zt_io_modestr_fmode("r"));
  EXPECT_EQ(ZT_IO_READWRITE | ZT_IO_BINMODE, zt_io_modestr_fmode("r+b"));
  EXPECT_EQ(ZT_IO_WRITABLE | ZT_IO_CREATE | ZT_IO_TRUNC, zt_io_modestr_fmode("w"));
  EXPECT_EQ(ZT_IO_WRITABLE | ZT_IO_APPEND | ZT_IO_CREATE, zt_io_modestr_fmode("a"));
  EXPECT_EQ(O_WRONLY | O_CREAT | O_TRUNC, zt_io_modestr_oflags("w"));
  // O_CREAT is absent from these flags, so the create bit is absent from the answer, unlike mode
  // "a" above.
  EXPECT_EQ(ZT_IO_READWRITE | ZT_IO_APPEND, zt_io_oflags_fmode(O_RDWR | O_APPEND));
  EXPECT_ANY_THROW(zt_io_modestr_fmode("x"));
}

TEST(Waits, ReadinessAndHangUp) {
  Pipe p;
  // A zero timeout makes each wait a plain poll, so the empty pipe answers 0 at once.
  struct timeval zero = {0, 0};
  EXPECT_EQ(0, zt_wait_for_single_fd(p.fd[0], ZT_FD_EVENT_IN, &zero));
  EXPECT_EQ(ZT_FD_EVENT_OUT, zt_wait_for_single_fd(p.fd[1], ZT_FD_EVENT_OUT, &zero));
  close(p.fd[1]);
  p.fd[1] = -1;
  // a hang-up answers as the requested events
  EXPECT_EQ(ZT_FD_EVENT_IN | ZT_FD_EVENT_OUT,
            zt_wait_for_single_fd(p.fd[0], ZT_FD_EVENT_IN | ZT_FD_EVENT_OUT, &zero));
}

TEST(Waits, RetryAnswersFromErrno) {
  Pipe p;
  // With a byte waiting, the read end is already readable, so the retry cases can return without
  // blocking.
  ASSERT_EQ(1, write(p.fd[1], "x", 1));
  // The answer depends on errno at the moment of the call, so it is set afresh before each one.
  errno = EAGAIN;
  EXPECT_NE(0, zt_io_wait_readable(p.fd[0]));
  errno = EINTR;
  EXPECT_NE(0, zt_io_wait_readable(p.fd[0]));
  errno = EBADF;
  EXPECT_EQ(0, zt_io_wait_readable(p.fd[0]));
  errno = EPIPE;
  EXPECT_EQ(0, zt_io_wait_writable(p.fd[1]));
}

TEST(Regions, ErrnoIsKeptAndLockReleased) {
  // The region writes 1 here if it still holds the lock and 2 if it does not; 0 would mean it
  // never ran.
  int seen = 0;
  void *r = zt_thread_call_without_gvl(
      [](void *arg) -> void * {
        *(int *)arg = zt_thread_current_holds_gvl() ? 1 : 2;
        errno = ENOSPC;
        return arg;
      },
      &seen, ZT_UNBLOCK_IO, nullptr);
  // Checked first, before later calls get a chance to change errno.
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_EQ(&seen, r);
  EXPECT_EQ(2, seen);
  EXPECT_EQ(1, zt_thread_current_holds_gvl());
  Pipe p;
  ASSERT_EQ(2, write(p.fd[1], "hi", 2));
  struct Arg {
    int fd;
    char buf[4];
  } a{p.fd[0], {}};
  zt_value n = zt_thread_io_blocking_region([](void *d) -> zt_value {
    auto *x = (Arg *)d;
    // A failed read gives -1, which becomes a huge unsigned value and so cannot pass for the
    // expected 2.
    return (zt_value)read(x->fd, x->buf, sizeof x->buf);
  }, &a, p.fd[0]);
  EXPECT_EQ(2u, n);
  EXPECT_EQ('h', a.buf[0]);
}

TEST(Regions, CallWithGvlFromInside) {
  // The inner callback stores 7 when it holds the lock again and 8 when it does not.
  int v = 0;
  zt_thread_call_without_gvl(
      [](void *arg) -> void * {
        return zt_thread_call_with_gvl(
            [](void *a) -> void * {
              *(int *)a = zt_thread_current_holds_gvl() ? 7 : 8;
              return nullptr;
            },
            arg);
      },
      &v, nullptr, nullptr);
  EXPECT_EQ(7, v);
}

TEST(Regions, UnblockFunctionRunsOnInterrupt) {
  // a second interpreter thread raises into this one while it waits in a region
  static std::atomic<bool> stop{false};
  // The flag is static so the captureless callbacks can reach it, which means a repeated run would
  // otherwise start with it already true.
  stop = false;
  zt_value me = zt_thread_current();
  zt_value killer = zt_thread_create(
      [](void *self) -> zt_value {
        // Waits 50 ms to give the main thread time to enter its region before the raise.
        zt_thread_wait_for({0, 50000});
        zt_value args[1] = {zt_str_new_cstr("interrupted")};
        zt_funcall2((zt_value)(uintptr_t)self, zt_intern("raise"), 1, args);
        return ZT_VALUE_NIL;
      },
      (void *)(uintptr_t)me);
  bool raised = false;
  try {
    // The loop ends only when the unblock function sets the flag. The exception then surfaces from
    // this call, once the region has returned.
    zt_thread_call_without_gvl(
        [](void *) -> void * {
          while (!stop) usleep(1000);
          errno = EINTR;
          return nullptr;
        },
        nullptr, [](void *) { stop = true; }, nullptr);
  } catch (...) {
    raised = true;
  }
  EXPECT_TRUE(raised);
  // Joins the helper so that it does not outlive the test.
  zt_funcall(killer, zt_intern("join"), 0);
}

TEST(HeapWalk, AreasAndChildren) {
  size_t slots = 0, live = 0;
  struct W {
    size_t *slots, *live;
  } w{&slots, &live};
  zt_heapwalk_each_objects(
      [](void *start, void *end, size_t stride, void *d) -> int {
        auto *ww = (W *)d;
        // Each area is walked in stride steps, and a slot counts as live when its first eight
        // bytes are not zero.
        for (char *p = (char *)start; p < (char *)end; p += stride) {
          (*ww->slots)++;
          if (*(uint64_t *)p) (*ww->live)++;
        }
        return 0;
      },
      &w);
  EXPECT_EQ(40u, sizeof(zt_heap_slot));
  EXPECT_GT(slots, live);
  EXPECT_GT(live, 100u);
  zt_value a = zt_ary_new();
  zt_value s = zt_str_new_cstr("child");
  zt_ary_push(a, s);
  // Carries the wanted child and the answer through the callback's void pointer, as the callback
  // cannot capture.
  struct Seek {
    zt_value want;
    bool found;
  } seek{s, false};
  zt_heapwalk_reachable_objects_from(
      a, [](zt_value c, void *d) {
        auto *k = (Seek *)d;
        if (c == k->want) k->found = true;
      }, &seek);
  EXPECT_TRUE(seek.found);
  EXPECT_TRUE(zt_heapwalk_markable_object_p(a));
  EXPECT_FALSE(zt_heapwalk_markable_object_p(ZT_INT2FIX(1)));
  EXPECT_FALSE(zt_heapwalk_internal_object_p(a));
  EXPECT_TRUE(zt_heapwalk_internal_object_p(zt_ary_tmp_new(1)));
  zt_gc_guarded_ptr(&s);
}

}  // namespace
