// The socket descriptor layer below the classes: wrapping, connecting, receiving, and the
// mode bits, over socket pairs and loopback.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sock.h"

// Exercises the native socket functions on raw descriptors, without going through script code.
// Calls that may raise run inside catching, which turns an exception into a class name and message
// that can be compared. listening_socket supplies a loopback address whose port the kernel picks,
// used both for connects that succeed and, once closed, for refused ones. Init_socket has to run
// before any test, because the wrappers need the socket classes.
extern "C" void Init_socket(void);

namespace {

class SocketLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool loaded = false;
    // The flag lives for the whole process, so repeated runs of the suite do not initialise the
    // extension twice.
    if (!loaded) Init_socket();
    loaded = true;
  }
};

struct Caught {
  int state = 0;
  std::string klass, message;
};

template <typename F>
Caught catching(F f) {
  // zt_protect takes a plain function and one value, so the callable travels as its address; f
  // stays alive in this frame during the call. If nothing is raised, state stays 0 and both
  // strings stay empty.
  Caught c;
  zt_protect([](zt_value p) -> zt_value { (*reinterpret_cast<F *>(p))(); return ZT_VALUE_NIL; },
             reinterpret_cast<zt_value>(&f), &c.state);
  if (c.state) {
    zt_value e = zt_errinfo();
    c.klass = zt_class2name(zt_obj_class(e));
    zt_value m = zt_exc_message(e);
    c.message = zt_string_value_cstr(&m);
    // Clearing the pending exception keeps it from showing up in a later check.
    zt_set_errinfo(ZT_VALUE_NIL);
  }
  return c;
}

// Binds but does not listen; a caller that wants connections calls listen itself. The zeroed port
// asks the kernel for a free one, and getsockname then writes the chosen port back into addr.
int listening_socket(sockaddr_in *addr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  std::memset(addr, 0, sizeof(*addr));
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(*addr);
  bind(fd, reinterpret_cast<sockaddr *>(addr), sizeof(*addr));
  getsockname(fd, reinterpret_cast<sockaddr *>(addr), &len);
  return fd;
}

TEST_F(SocketLayer, WrapsOnlySocketsAndSetsModeBits) {
  int fd = open("/dev/null", O_RDONLY);
  Caught c = catching([&] { ztsock_init_sock(zt_obj_alloc(zt_cBasicSocket), fd); });
  EXPECT_EQ("ArgumentError", c.klass);
  EXPECT_EQ("not a socket file descriptor", c.message);
  EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "a refused descriptor stays open";
  close(fd);
  // The number was closed just above, so the same call now fails on the descriptor itself and not
  // on its type.
  c = catching([&] { ztsock_init_sock(zt_obj_alloc(zt_cBasicSocket), fd); });
  EXPECT_EQ("Errno::EBADF", c.klass);

  int sv[2];
  ASSERT_EQ(0, ztsock_socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  EXPECT_TRUE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC);
  for (int on : {1, 0}) {
    // The loop variable sets the flag and also picks the end to wrap, so each descriptor gets one
    // owner: sv[1] with the flag on, then sv[0] with it off.
    ztsock_do_not_reverse_lookup = on;
    zt_value s = ztsock_init_sock(zt_obj_alloc(zt_cBasicSocket), sv[on]);
    int mode = ZT_IO_RECORD(s)->mode;
    EXPECT_EQ(on ? ZT_IO_NO_REVERSE_LOOKUP : 0, mode & ZT_IO_NO_REVERSE_LOOKUP);
    EXPECT_EQ(ZT_IO_READABLE | ZT_IO_WRITABLE | ZT_IO_DUPLEX, mode & 0x23);
    EXPECT_TRUE(mode & ZT_IO_SYNC);
  }
  // The flag is process-wide; the loop left it at 0.
  ztsock_do_not_reverse_lookup = 1;
  int s = ztsock_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
  close(s);
}

TEST_F(SocketLayer, ConnectRules) {
  sockaddr_in addr;
  int lfd = listening_socket(&addr);
  ASSERT_EQ(0, listen(lfd, 4));
  // a non-blocking connect in progress is waited for, then reported connected
  int c = ztsock_socket(AF_INET, SOCK_STREAM, 0);
  fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
  EXPECT_EQ(0, ztsock_connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof(addr), 0));
  // already connected counts as success
  EXPECT_EQ(0, ztsock_connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof(addr), 0));
  close(c);
  close(lfd);
  // refused: the pending error, not EINPROGRESS
  int r = listening_socket(&addr);
  // Closing the bound socket leaves a port with no listener, which is what makes the connects
  // below fail.
  close(r);
  for (bool nonblock : {false, true}) {
    c = ztsock_socket(AF_INET, SOCK_STREAM, 0);
    if (nonblock) fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
    errno = 0;
    EXPECT_EQ(-1, ztsock_connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof(addr), 0));
    EXPECT_EQ(ECONNREFUSED, errno) << nonblock;
    close(c);
  }
}

TEST_F(SocketLayer, ReceiveShapesAndWouldBlock) {
  int sv[2];
  ASSERT_EQ(0, ztsock_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv));
  zt_value a = ztsock_init_sock(zt_obj_alloc(zt_cSocket), sv[0]);
  zt_value b = ztsock_init_sock(zt_obj_alloc(zt_cSocket), sv[1]);
  zt_value len = ZT_INT2FIX(10);
  // Nothing has been sent yet, so a non-blocking receive has to report that it would block.
  Caught c = catching([&] { ztsock_s_recvfrom_nonblock(b, 1, &len, RECV_PLAIN); });
  EXPECT_EQ("Errno::EAGAIN", c.klass);
  EXPECT_NE(std::string::npos, c.message.find("recvfrom(2) would block"));
  ASSERT_EQ(3, send(sv[0], "abc", 3, 0));
  zt_value got = ztsock_s_recvfrom(b, 1, &len, RECV_PLAIN);
  EXPECT_EQ("abc", std::string(zt_string_ptr(got), zt_string_length(got)));
  EXPECT_TRUE(ZT_OBJ_TAINTED(got));
  EXPECT_EQ(zt_cString, zt_obj_class(got)) << "the buffer is revealed";
  ASSERT_EQ(2, send(sv[0], "de", 2, 0));
  zt_value pair = ztsock_s_recvfrom(b, 1, &len, RECV_FROM_SOCKET);
  zt_value ai = zt_ary_entry(pair, 1);
  zt_value text = zt_funcall(ai, zt_intern("inspect"), 0);
  EXPECT_EQ("#<Addrinfo: empty-sockaddr SOCK_DGRAM>", std::string(zt_string_value_cstr(&text)));
  zt_value neg = ZT_INT2FIX(-1);
  c = catching([&] { ztsock_s_recvfrom(b, 1, &neg, RECV_PLAIN); });
  EXPECT_EQ("ArgumentError", c.klass);
  // After wrapping, sv[0] is used by number alone; this keeps a reachable until the sends are
  // done.
  keep_alive(a);
}

TEST_F(SocketLayer, ResolverErrors) {
  Caught c = catching([] { ztsock_raise_socket_error("getaddrinfo", EAI_NONAME); });
  EXPECT_EQ("SocketError", c.klass);
  EXPECT_EQ(std::string("getaddrinfo: ") + gai_strerror(EAI_NONAME), c.message);
  // EAI_SYSTEM means the cause is in errno, so errno is set right before the call.
  errno = ECONNRESET;
  c = catching([] { ztsock_raise_socket_error("getnameinfo", EAI_SYSTEM); });
  EXPECT_EQ("Errno::ECONNRESET", c.klass);
  int sv[2];
  ASSERT_EQ(0, ztsock_socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  EXPECT_EQ(AF_UNIX, ztsock_getfamily(sv[0]));
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(0, ztsock_getfamily(sv[0]));
}

}  // namespace
