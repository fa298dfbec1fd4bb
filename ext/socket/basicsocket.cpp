// BasicSocket: what every socket shares (half-closing, options, addresses, peer
// credentials, sending and receiving with flags, the per-socket reverse-lookup bit).
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "sock.h"

namespace {

// Turns script arguments into socket calls on the descriptor in the socket's IO record. The
// record's mode word is shared state: closing one direction clears its bit, closing the remaining
// direction closes the whole IO, and the reverse-lookup setting is another bit of the same word.
// Addresses are read into a zeroed sockaddr_buf and cut to a valid length before they become
// strings or address objects. Sending works on frozen copies and repeats until the kernel takes
// the data or reports an error that waiting cannot cure.
zt_value bsock_s_for_fd(zt_value klass, zt_value fd) {
  zt_value sock = zt_obj_alloc(klass);
  ztsock_init_sock(sock, zt_num2int_inline(fd));
  io_record_of(sock);
  return sock;
}

void check_close_safe(zt_value sock, const char *msg) {
  // Raises only above safe level 3, and only for a socket that is not tainted.
  if (zt_safe_level() > 3 && !ZT_OBJ_TAINTED(sock)) zt_raise(zt_eSecurityError, "%s", msg);
}

zt_value bsock_close_read(zt_value sock) {
  check_close_safe(sock, "Insecure: can't close socket");
  zt_io_record *fptr = io_record_of(sock);
  // The result is not examined, so on a socket that was never connected the call may fail and
  // reading is still closed on the script's side.
  shutdown(fptr->fd, SHUT_RD);
  // If writing was closed before, no direction is left and the whole IO is closed. Otherwise only
  // the readable bit goes, and the descriptor stays open for writing.
  if (!(fptr->mode & ZT_IO_WRITABLE)) return zt_io_close(sock);
  fptr->mode &= ~ZT_IO_READABLE;
  return ZT_VALUE_NIL;
}

zt_value bsock_close_write(zt_value sock) {
  check_close_safe(sock, "Insecure: can't close socket");
  zt_io_record *fptr = io_record_of(sock);
  // The mirror image of bsock_close_read, except that a socket with no reading side is closed
  // outright, with no separate shutdown before it.
  if (!(fptr->mode & ZT_IO_READABLE)) return zt_io_close(sock);
  shutdown(fptr->fd, SHUT_WR);
  fptr->mode &= ~ZT_IO_WRITABLE;
  return ZT_VALUE_NIL;
}

zt_value bsock_shutdown(int argc, const zt_value *argv, zt_value sock) {
  check_close_safe(sock, "Insecure: can't shutdown socket");
  zt_value howto;
  zt_scan_args(argc, argv, "01", &howto);
  // Without an argument both directions are shut down.
  int how = SHUT_RDWR;
  if (!ZT_NIL_P(howto)) {
    how = ztsock_shutdown_how_arg(howto);
    if (how != SHUT_WR && how != SHUT_RD && how != SHUT_RDWR)
      zt_raise(zt_eArgError, "`how' should be either :SHUT_RD, :SHUT_WR, :SHUT_RDWR");
  }
  zt_io_record *fptr = io_record_of(sock);
  // Unlike close_read and close_write, this leaves the mode bits alone and never closes the
  // descriptor.
  if (shutdown(fptr->fd, how) == -1) zt_sys_fail(nullptr);
  return ZT_INT2FIX(0);
}

// Names the socket's recorded path in the error, where other methods here name the system call.
ZT_NORETURN void fail_with_path(zt_io_record *fptr) {
  zt_value path = fptr->path;
  zt_sys_fail_str(path);
}

zt_value bsock_setsockopt(int argc, const zt_value *argv, zt_value sock) {
  zt_value lev, optname, val;
  // A single argument is an option object that supplies level, name and data itself. Any other
  // count must be exactly three.
  if (argc == 1) {
    lev = zt_funcall(argv[0], zt_intern("level"), 0);
    optname = zt_funcall(argv[0], zt_intern("optname"), 0);
    val = zt_funcall(argv[0], zt_intern("data"), 0);
  } else {
    zt_scan_args(argc, argv, "30", &lev, &optname, &val);
  }
  zt_secure(2);
  zt_io_record *fptr = io_record_of(sock);
  // Names for levels and options are resolved in the context of the address family, and the option
  // name also needs the level, so the three lookups have to run in this order.
  int family = ztsock_getfamily(fptr->fd);
  int level = ztsock_level_arg(family, lev);
  int option = ztsock_optname_arg(family, level, optname);
  int i;
  const void *v;
  socklen_t vlen;
  // Integers and booleans are passed as a C int, so true becomes 1 in sizeof(int) bytes.
  // Everything else must convert to a string, whose bytes go to the kernel as they are, as for a
  // packed struct.
  if (ZT_FIXNUM_P(val)) {
    i = zt_num2int_inline(val);
    v = &i;
    vlen = sizeof(i);
  } else if (val == ZT_VALUE_FALSE || val == ZT_VALUE_TRUE) {
    i = val == ZT_VALUE_TRUE ? 1 : 0;
    v = &i;
    vlen = sizeof(i);
  } else {
    zt_string_value(&val);
    v = zt_string_ptr(val);
    vlen = static_cast<socklen_t>(zt_long2int_inline(zt_string_length(val)));
  }
  // The conversions above can run script code, which may have closed the socket since the record
  // was fetched.
  zt_io_check_closed(fptr);
  if (setsockopt(fptr->fd, level, option, v, vlen) < 0) fail_with_path(fptr);
  // For a string, v points into val's own bytes, so val must outlive the system call.
  keep_alive(val);
  return ZT_INT2FIX(0);
}

zt_value bsock_getsockopt(zt_value sock, zt_value lev, zt_value optname) {
  zt_io_record *fptr = io_record_of(sock);
  int family = ztsock_getfamily(fptr->fd);
  int level = ztsock_level_arg(family, lev);
  int option = ztsock_optname_arg(family, level, optname);
  char buf[kSockaddrMax];
  // Goes in as the room available and comes back as the size of the value; the result string takes
  // just that many bytes.
  socklen_t len = sizeof(buf);
  zt_io_check_closed(fptr);
  if (getsockopt(fptr->fd, level, option, buf, &len) < 0) fail_with_path(fptr);
  return ztsock_sockopt_new(family, level, option, zt_str_new(buf, len));
}

// getsockname and getpeername have the same signature, so one body serves both, with the system
// call chosen at compile time. It also hands back the descriptor, which the address methods need
// to build their result.
template <int (*Call)(int, struct sockaddr *, socklen_t *)>
socklen_t get_name(zt_value sock, sockaddr_buf *buf, const char *msg, int *fd) {
  zt_io_record *fptr = io_record_of(sock);
  socklen_t len = sizeof(*buf);
  std::memset(buf, 0, sizeof(*buf));
  if (Call(fptr->fd, &buf->addr, &len) < 0) zt_sys_fail(msg);
  // The kernel reports the full address length even when it had to truncate, so the length may
  // exceed the buffer and is cut back before anything reads that far.
  if (len > sizeof(*buf)) len = sizeof(*buf);
  *fd = fptr->fd;
  return ztsock_clamp_unix_len(buf, len);
}

zt_value bsock_getsockname(zt_value sock) {
  sockaddr_buf buf;
  int fd;
  socklen_t len = get_name<getsockname>(sock, &buf, "getsockname(2)", &fd);
  return zt_str_new(buf.place_holder, len);
}
zt_value bsock_getpeername(zt_value sock) {
  sockaddr_buf buf;
  int fd;
  socklen_t len = get_name<getpeername>(sock, &buf, "getpeername(2)", &fd);
  return zt_str_new(buf.place_holder, len);
}
zt_value bsock_local_address(zt_value sock) {
  sockaddr_buf buf;
  int fd;
  socklen_t len = get_name<getsockname>(sock, &buf, "getsockname(2)", &fd);
  return ztsock_fd_socket_addrinfo(fd, &buf.addr, len);
}
zt_value bsock_remote_address(zt_value sock) {
  sockaddr_buf buf;
  int fd;
  socklen_t len = get_name<getpeername>(sock, &buf, "getpeername(2)", &fd);
  return ztsock_fd_socket_addrinfo(fd, &buf.addr, len);
}

// Linux keeps the peer's effective ids from connect time in SO_PEERCRED. A socket without
// credentials answers uid -1 there: that is reported as unsupported, never as an id.
zt_value bsock_getpeereid(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fptr->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == -1) zt_sys_fail("getpeerucred");
  if (cred.uid == static_cast<uid_t>(-1)) {
    // getsockopt succeeded and left errno without meaning here, so it is set by hand for
    // zt_sys_fail to report.
    errno = EOPNOTSUPP;
    zt_sys_fail("getpeerucred");
  }
  return zt_assoc_new(zt_uint2inum(cred.uid), zt_uint2inum(cred.gid));
}

zt_value bsock_recv(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom(sock, argc, argv, RECV_PLAIN);
}
zt_value bsock_recv_nonblock(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom_nonblock(sock, argc, argv, RECV_PLAIN);
}

zt_value bsock_do_not_reverse_lookup(zt_value sock) {
  return ZT_BOOL(io_record_of(sock)->mode & ZT_IO_NO_REVERSE_LOOKUP);
}
zt_value bsock_do_not_reverse_lookup_set(zt_value sock, zt_value state) {
  zt_secure(4);
  zt_io_record *fptr = io_record_of(sock);
  // Any value other than nil and false sets the bit, and the other mode bits are left unchanged.
  if (ZT_TEST(state))
    fptr->mode |= ZT_IO_NO_REVERSE_LOOKUP;
  else
    fptr->mode &= ~ZT_IO_NO_REVERSE_LOOKUP;
  return sock;
}

}  // namespace

ZTSOCK_EXPORT zt_value ztsock_bsock_send(int argc, const zt_value *argv, zt_value sock) {
  zt_secure(4);
  zt_value mesg, flags, to;
  // The message and flags are required and the destination is optional.
  zt_scan_args(argc, argv, "21", &mesg, &flags, &to);
  zt_string_value(&mesg);
  socket_send_args arg;
  arg.mesg = zt_str_new_frozen(mesg);  // the bytes sent stay as they were when send began
  // Plain send is the default; a destination switches to the sendto variant below, which also uses
  // arg.to and arg.tolen.
  zt_value (*func)(void *) = ztsock_send_blocking;
  zt_value to_copy = ZT_VALUE_NIL;
  arg.to = nullptr;
  arg.tolen = 0;
  if (!ZT_NIL_P(to)) {
    ztsock_sockaddr_string_value(&to);
    to_copy = zt_str_new_frozen(to);
    // arg.to points into to_copy and not into the caller's string, so to_copy has to stay alive
    // until the last attempt is over.
    arg.to = reinterpret_cast<const struct sockaddr *>(zt_string_ptr(to_copy));
    arg.tolen = static_cast<socklen_t>(zt_long2int_inline(zt_string_length(to_copy)));
    func = ztsock_sendto_blocking;
  }
  // Fetched after the string conversions, which may run script code that affects the socket.
  zt_io_record *fptr = io_record_of(sock);
  arg.fd = fptr->fd;
  arg.flags = zt_num2int_inline(flags);
  // The call blocks in the region (no writability wait first); a descriptor in
  // non-blocking mode answers EAGAIN, which zt_io_wait_writable waits out.
  for (;;) {
    // Each attempt passes the same arguments, and a short count is returned to the script as it
    // is; only failures are repeated.
    long n = static_cast<long>(zt_thread_io_blocking_region(func, &arg, arg.fd));
    if (n >= 0) {
      keep_alive(arg.mesg);
      keep_alive(to_copy);
      return ZT_LONG2NUM(n);
    }
    // A false answer means that errno holds a real error, which is raised; otherwise the socket
    // can be tried again.
    if (!zt_io_wait_writable(arg.fd)) zt_sys_fail("send(2)");
  }
}

void ztsock_init_basicsocket() {
  using zolt::method_fn;
  zt_cBasicSocket = zt_define_class("BasicSocket", zt_cIO);
  // The base class cannot be set up through new. Subclasses bring their own initialize, and for_fd
  // allocates and initialises the object directly.
  zt_undef_method(zt_cBasicSocket, "initialize");
  zt_define_singleton_method(zt_cBasicSocket, "for_fd", method_fn(bsock_s_for_fd), 1);
  // A count of -1 marks a function that takes argc and argv and checks its arguments itself; the
  // other numbers are exact argument counts.
  zolt::define_methods(zt_cBasicSocket, {
      {"close_read", method_fn(bsock_close_read), 0},
      {"close_write", method_fn(bsock_close_write), 0},
      {"shutdown", method_fn(bsock_shutdown), -1},
      {"setsockopt", method_fn(bsock_setsockopt), -1},
      {"getsockopt", method_fn(bsock_getsockopt), 2},
      {"getsockname", method_fn(bsock_getsockname), 0},
      {"getpeername", method_fn(bsock_getpeername), 0},
      {"getpeereid", method_fn(bsock_getpeereid), 0},
      {"local_address", method_fn(bsock_local_address), 0},
      {"remote_address", method_fn(bsock_remote_address), 0},
      {"send", method_fn(ztsock_bsock_send), -1},
      {"recv", method_fn(bsock_recv), -1},
      {"recv_nonblock", method_fn(bsock_recv_nonblock), -1},
      {"do_not_reverse_lookup", method_fn(bsock_do_not_reverse_lookup), 0},
      {"do_not_reverse_lookup=", method_fn(bsock_do_not_reverse_lookup_set), 1},
      {"sendmsg", method_fn(ztsock_bsock_sendmsg), -1},
      {"sendmsg_nonblock", method_fn(ztsock_bsock_sendmsg_nonblock), -1},
      {"recvmsg", method_fn(ztsock_bsock_recvmsg), -1},
      {"recvmsg_nonblock", method_fn(ztsock_bsock_recvmsg_nonblock), -1},
  });
}
