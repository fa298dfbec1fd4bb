// UNIXSocket: stream sockets on file-system (or abstract) paths, and descriptor passing.
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sock.h"

namespace {

// Connects or binds stream sockets to paths, reports their addresses and passes open descriptors
// between processes. The constructor here and the server's share one set-up routine, told apart by
// a flag, and the path is kept in the socket's record for later reads. Descriptor passing builds a
// control message around a single data byte and runs the system call through a small argument
// bundle, retrying after a wait. A received descriptor has one owner at a time: the local list,
// then a guard, then the new object.
struct msg_args {
  int fd;
  struct msghdr *msg;
  int flags;
};

zt_value sendmsg_blocking(void *data) {
  auto *a = static_cast<msg_args *>(data);
  return static_cast<zt_value>(sendmsg(a->fd, a->msg, a->flags));
}
zt_value recvmsg_blocking(void *data) {
  auto *a = static_cast<msg_args *>(data);
  return static_cast<zt_value>(ztsock_recvmsg(a->fd, a->msg, a->flags));
}

zt_value unix_init(zt_value sock, zt_value path) { return ztsock_init_unixsock(sock, path, 0); }

zt_value unix_path(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  // A server's path was stored at set-up; for other sockets the first call asks the kernel and
  // stores the answer, so later calls make no system call.
  if (ZT_NIL_P(fptr->path)) {
    sockaddr_buf buf;
    std::memset(&buf, 0, sizeof(buf));
    socklen_t len = sizeof(buf);
    if (getsockname(fptr->fd, &buf.addr, &len) < 0) zt_sys_fail(nullptr);
    len = ztsock_clamp_unix_len(&buf, len);
    // The kernel may report a longer address than the structure holds, and the path reader trusts
    // the length it is given.
    if (len > sizeof(struct sockaddr_un)) len = sizeof(struct sockaddr_un);
    fptr->path = zt_obj_freeze(ztsock_unixpath_str(&buf.un, len));
  }
  // A copy is returned because the cached string is frozen and shared by later calls.
  return zt_str_dup(fptr->path);
}

// The system call is a template argument, so the local and the peer address go through the same
// clamping. The buffer is zeroed first, so bytes the kernel does not fill read as NUL and not as
// stack content.
template <int (*Call)(int, struct sockaddr *, socklen_t *)>
zt_value unix_address_of(zt_value sock, const char *msg) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  std::memset(&buf, 0, sizeof(buf));
  socklen_t len = sizeof(buf);
  if (Call(fptr->fd, &buf.addr, &len) < 0) zt_sys_fail(msg);
  len = ztsock_clamp_unix_len(&buf, len);
  if (len > sizeof(struct sockaddr_un)) len = sizeof(struct sockaddr_un);
  return ztsock_unixaddr(&buf.un, len);
}

zt_value unix_addr(zt_value sock) { return unix_address_of<getsockname>(sock, "getsockname(2)"); }
zt_value unix_peeraddr(zt_value sock) { return unix_address_of<getpeername>(sock, "getpeername(2)"); }

zt_value unix_recvfrom(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom(sock, argc, argv, RECV_FROM_UNIX);
}

// One SCM_RIGHTS control message with one descriptor, over one NUL data byte.
zt_value unix_send_io(zt_value sock, zt_value val) {
  int fd;
  if (ZT_TEST(zt_obj_is_kind_of(val, zt_cIO))) {
    fd = io_record_of(val)->fd;
  } else if (ZT_FIXNUM_P(val)) {
    fd = zt_num2int_inline(val);
  } else {
    zt_raise(zt_eTypeError, "neither IO nor file descriptor");
  }
  zt_io_record *fptr = io_record_of(sock);
  char byte = '\0';
  // A stream socket needs at least one byte of ordinary data to carry a control message, so a
  // dummy byte goes along.
  struct iovec vec = {&byte, 1};
  // The union gives the byte buffer the alignment of a control header, which the CMSG macros rely
  // on.
  union {
    struct cmsghdr hdr;
    char pad[CMSG_SPACE(sizeof(int))];
  } cmsg;
  std::memset(&cmsg, 0, sizeof(cmsg));
  struct msghdr msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &vec;
  msg.msg_iovlen = 1;
  msg.msg_control = &cmsg;
  // The total length includes trailing padding, while cmsg_len below counts just the header and
  // the one descriptor.
  msg.msg_controllen = CMSG_SPACE(sizeof(int));
  cmsg.hdr.cmsg_len = CMSG_LEN(sizeof(int));
  cmsg.hdr.cmsg_level = SOL_SOCKET;
  cmsg.hdr.cmsg_type = SCM_RIGHTS;
  // Copied bytewise because the data area is not promised to be aligned for an int.
  std::memcpy(CMSG_DATA(&cmsg.hdr), &fd, sizeof(int));
  msg_args arg{fptr->fd, &msg, 0};
  while (static_cast<long>(zt_thread_io_blocking_region(sendmsg_blocking, &arg, arg.fd)) == -1) {
    if (!zt_io_wait_writable(arg.fd)) zt_sys_fail("sendmsg(2)");
  }
  return ZT_VALUE_NIL;
}

// Every descriptor that came in SCM_RIGHTS messages.
std::vector<int> received_fds(struct msghdr *msg) {
  std::vector<int> fds;
  if (msg->msg_controllen < sizeof(struct cmsghdr)) return fds;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    // The payload size gives the count: on 64-bit Linux the header takes 16 bytes, so a cmsg_len
    // of 24 means (24 - 16) / 4 = 2 descriptors.
    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; i++) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      fds.push_back(fd);
    }
  }
  return fds;
}

zt_value unix_recv_io(int argc, const zt_value *argv, zt_value sock) {
  zt_value klass, mode;
  zt_scan_args(argc, argv, "02", &klass, &mode);
  // The count is tested, not the value, because an explicit nil class has its own meaning: return
  // the bare number.
  if (argc == 0) klass = zt_cIO;
  if (argc <= 1) mode = ZT_VALUE_NIL;
  zt_io_record *fptr = io_record_of(sock);
  char byte;
  struct iovec vec = {&byte, 1};
  // room for more than one descriptor, so that whatever a peer sends is seen and closed
  union {
    struct cmsghdr hdr;
    char pad[CMSG_SPACE(sizeof(int) * 16)];
  } cmsg;
  std::memset(&cmsg, 0, sizeof(cmsg));
  struct msghdr msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &vec;
  msg.msg_iovlen = 1;
  msg.msg_control = &cmsg;
  msg.msg_controllen = sizeof(cmsg);
  // Close-on-exec is requested in the receive itself, which leaves no gap in which another
  // thread's fork and exec could inherit the descriptor.
  msg_args arg{fptr->fd, &msg, MSG_CMSG_CLOEXEC};
  while (static_cast<long>(zt_thread_io_blocking_region(recvmsg_blocking, &arg, arg.fd)) == -1) {
    if (!zt_io_wait_readable(arg.fd)) zt_sys_fail("recvmsg(2)");
    // The call uses this field for both input and output, so the full buffer size is restored
    // before a retry.
    msg.msg_controllen = sizeof(cmsg);
  }
  // Collected before the message is judged, because the descriptors are already open in this
  // process and must be closed if it is rejected.
  std::vector<int> fds = received_fds(&msg);
  struct cmsghdr *first = msg.msg_controllen >= sizeof(struct cmsghdr) ? CMSG_FIRSTHDR(&msg) : nullptr;
  // Accepts exactly one untruncated SCM_RIGHTS message holding one descriptor. Two descriptors in
  // one message fail both the length and the count test, and both get closed.
  bool ok = !(msg.msg_flags & MSG_CTRUNC) && msg.msg_controllen >= CMSG_LEN(sizeof(int)) && first &&
            first->cmsg_level == SOL_SOCKET && first->cmsg_type == SCM_RIGHTS &&
            first->cmsg_len == CMSG_LEN(sizeof(int)) && fds.size() == 1 &&
            !CMSG_NXTHDR(&msg, first);
  if (!ok) {
    for (int fd : fds) close(fd);
    zt_raise(zt_eSocket, "file descriptor was not passed (msg_controllen) : %d != %d",
             static_cast<int>(msg.msg_controllen), static_cast<int>(CMSG_LEN(sizeof(int))));
  }
  int fd = fds[0];
  zt_fd_fix_cloexec(fd);
  zt_update_max_fd(fd);
  // With a nil class the caller receives the number and with it the duty to close it.
  if (ZT_NIL_P(klass)) return ZT_INT2FIX(fd);
  fd_guard guard(fd);  // closed when for_fd raises
  static zt_ident for_fd = zt_intern("for_fd");
  zt_value io = ZT_NIL_P(mode) ? zt_funcall(klass, for_fd, 1, ZT_INT2FIX(fd))
                               : zt_funcall(klass, for_fd, 2, ZT_INT2FIX(fd), mode);
  guard.release();
  return io;
}

zt_value unix_s_socketpair(int argc, const zt_value *argv, zt_value klass) {
  zt_value type, protocol;
  zt_scan_args(argc, argv, "02", &type, &protocol);
  if (argc == 0) type = ZT_INT2FIX(SOCK_STREAM);
  if (argc <= 1) protocol = ZT_INT2FIX(0);
  zt_value args[3] = {ZT_INT2FIX(PF_UNIX), type, protocol};
  return ztsock_sock_s_socketpair(3, args, klass);
}

}  // namespace

zt_value ztsock_init_unixsock(zt_value sock, zt_value path, int server) {
  zt_string_value(&path);
  zt_check_safe_obj(path);
  // a NUL inside the path would cut it where the kernel reads it (a leading one names the
  // abstract namespace)
  ztsock_check_unix_path(path, true);
  int fd = ztsock_socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) zt_sys_fail("socket(2)");
  fd_guard guard(fd);
  struct sockaddr_un sun;
  std::memset(&sun, 0, sizeof(sun));
  sun.sun_family = AF_UNIX;
  size_t len = static_cast<size_t>(zt_string_length(path));
  // A path that fills sun_path exactly is accepted and then has no terminating NUL; the address
  // length passed to the kernel bounds it.
  if (len > sizeof(sun.sun_path))
    zt_raise(zt_eArgError, "too long unix socket path (%ldbytes given but %dbytes max)",
             static_cast<long>(len), static_cast<int>(sizeof(sun.sun_path)));
  std::memcpy(sun.sun_path, zt_string_ptr(path), len);
  socklen_t salen = ztsock_unix_sockaddr_len(path);
  int status;
  if (server)
    status = bind(fd, reinterpret_cast<struct sockaddr *>(&sun), salen);
  else
    status = ztsock_connect(fd, reinterpret_cast<struct sockaddr *>(&sun), static_cast<int>(salen), 0);
  if (status < 0) {
    // Building the message may run calls that change errno, so the bind or connect error is saved
    // and put back.
    int e = errno;
    zt_value msg = zt_inspect(path);
    errno = e;
    zt_sys_fail_str(msg);
  }
  if (server && listen(fd, 128) < 0) zt_sys_fail("listen(2)");
  ztsock_init_sock(sock, fd);
  guard.release();
  // Done after the socket is attached, since the record is reached through the object. A frozen
  // copy keeps later changes to the caller's string out.
  if (server) io_record_of(sock)->path = zt_str_new_frozen(path);
  return sock;
}

void ztsock_init_unixsocket() {
  using zolt::method_fn;
  zt_cUNIXSocket = zt_define_class("UNIXSocket", zt_cBasicSocket);
  zolt::define_methods(zt_cUNIXSocket, {
      {"initialize", method_fn(unix_init), 1},
      {"path", method_fn(unix_path), 0},
      {"addr", method_fn(unix_addr), 0},
      {"peeraddr", method_fn(unix_peeraddr), 0},
      {"recvfrom", method_fn(unix_recvfrom), -1},
      {"send_io", method_fn(unix_send_io), 1},
      {"recv_io", method_fn(unix_recv_io), -1},
  });
  zt_define_singleton_method(zt_cUNIXSocket, "socketpair", method_fn(unix_s_socketpair), -1);
  zt_define_singleton_method(zt_cUNIXSocket, "pair", method_fn(unix_s_socketpair), -1);
}
