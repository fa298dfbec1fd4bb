// The socket plug-in's entry and its descriptor layer: wrapping descriptors in IO objects,
// creating them, and the connect, accept, receive and send calls that run without the
// interpreter lock.
//
//   IO
//     BasicSocket              basicsocket.cpp
//       Socket                 socket.cpp
//       IPSocket               ipsocket.cpp
//         TCPSocket            tcpsocket.cpp
//           TCPServer          tcpserver.cpp
//         UDPSocket            udpsocket.cpp
//       UNIXSocket             unixsocket.cpp
//         UNIXServer           unixserver.cpp
//   StandardError
//     SocketError
//   Object
//     Socket::Option           option.cpp
//   Data
//     Addrinfo                 ztaddrinfo.cpp
//   Socket::Constants          constants.cpp
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sock.h"

// Loads the extension and carries out its descriptor calls. A call that may block packs its
// arguments into a struct on the stack and runs through a small callback in
// zt_thread_io_blocking_region; the caller then reads the result and errno to decide whether to
// return, wait, retry or raise. New descriptors are made close-on-exec and reported to the
// interpreter, and ztsock_init_sock ties them to an IO object. Init_socket sets these class
// variables in dependency order, parents before children.
zt_value zt_cBasicSocket, zt_cSocket, zt_eSocket, zt_cIPSocket, zt_cTCPSocket, zt_cTCPServer,
    zt_cUDPSocket, zt_cUNIXSocket, zt_cUNIXServer, zt_cSockOpt, zt_cAddrinfo;
// ztsock_init_sock copies this into the mode of a new socket, so a change affects sockets made
// afterwards and leaves existing ones as they were.
int32_t ztsock_do_not_reverse_lookup = 1;

namespace {

// The blocking region passes a zt_value through, so the raw system result travels in that type. It
// is not an interpreter object and must be unpacked with result_int.
inline zt_value int_result(long r) { return static_cast<zt_value>(r); }
inline long result_int(zt_value v) { return static_cast<long>(v); }

// The region callback takes a single pointer, so the arguments are bundled; the struct must
// outlive the region call.
struct socket_connect_args {
  int fd;
  const struct sockaddr *addr;
  socklen_t len;
};

zt_value connect_blocking(void *data) {
  auto *a = static_cast<socket_connect_args *>(data);
  return int_result(connect(a->fd, a->addr, a->len));
}

struct socket_accept_args {
  int fd;
  struct sockaddr *addr;
  socklen_t *len;
};

// accept4 with close-on-exec set atomically; a length the system reports above the
// caller's buffer is lowered to it.
int cloexec_accept(int fd, struct sockaddr *addr, socklen_t *len, int flags) {
  // accept4 overwrites *len, so the buffer size is saved first. With a 16-byte buffer and a
  // reported length of 110, the caller gets 16.
  socklen_t given = len ? *len : 0;
  int ret = accept4(fd, addr, len, SOCK_CLOEXEC | flags);
  if (ret >= 0) {
    if (len && *len > given) *len = given;
    // This function runs both without the interpreter lock, from accept_blocking, and with it,
    // from ztsock_s_accept_nonblock, so the call made here has to suit both.
    zt_maygvl_fd_fix_cloexec(ret);
  }
  return ret;
}

zt_value accept_blocking(void *data) {
  auto *a = static_cast<socket_accept_args *>(data);
  return int_result(cloexec_accept(a->fd, a->addr, a->len, 0));
}

// alen is the buffer size going in and the address length coming out, so it must be set again
// before another attempt.
struct socket_recv_args {
  int fd;
  int flags;
  zt_value str;
  socklen_t alen;
  sockaddr_buf buf;
};

zt_value recvfrom_blocking(void *data) {
  auto *a = static_cast<socket_recv_args *>(data);
  // the string is hidden: no other thread can reach it while the lock is released
  return int_result(recvfrom(a->fd, zt_string_ptr(a->str), static_cast<size_t>(zt_string_length(a->str)),
                             a->flags, &a->buf.addr, &a->alen));
}

// Reading SO_ERROR also clears it, so the caller must act on the value in err. The return value
// tells only whether getsockopt itself worked.
int pending_error(int fd, int *err) {
  socklen_t len = sizeof(*err);
  *err = 0;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &len);
}

// Returns 0 once the connection is established, or -1 with errno holding the cause. There is no
// time limit.
int wait_connectable(int fd) {
  for (;;) {
    int revents = zt_wait_for_single_fd(fd, ZT_FD_EVENT_IN | ZT_FD_EVENT_OUT, nullptr);
    if (revents < 0) return -1;
    if (!(revents & (ZT_FD_EVENT_IN | ZT_FD_EVENT_OUT))) continue;
    int err;
    int ret = pending_error(fd, &err);
    if (ret < 0) return ret;
    if (err) {
      // The socket's own error goes into errno, so a refused connection reaches the caller as
      // ECONNREFUSED.
      errno = err;
      return -1;
    }
    // A failed connect also reports writable, hence the error check above. Readable alone does not
    // show that the connect finished, so the loop goes round again.
    if (revents & ZT_FD_EVENT_OUT) return 0;
  }
}

// The receive buffer at its full length; the bytes are filled by the call, so they are not
// cleared first.
zt_value new_recv_buffer(long len) {
  if (len < 0) return zt_tainted_str_new(nullptr, len);  // the core's ArgumentError
  zt_value str = zt_str_buf_new(len);
  // The length is set before any data arrives because recvfrom_blocking uses it as the buffer
  // size; callers cut the string to the received count afterwards.
  zt_str_set_len(str, len);
  zt_obj_taint(str);
  return str;
}

zt_value bsock_do_not_rev_lookup(zt_value) { return ZT_BOOL(ztsock_do_not_reverse_lookup); }
zt_value bsock_do_not_rev_lookup_set(zt_value, zt_value val) {
  zt_secure(4);
  ztsock_do_not_reverse_lookup = ZT_TEST(val) ? 1 : 0;
  return val;
}

void wrap_fd_nonblock(int fd) {
  // The current flags are read first so that adding O_NONBLOCK keeps the others.
  int fl = fcntl(fd, F_GETFL);
  if (fl == -1) zt_sys_fail(nullptr);
  if (fcntl(fd, F_SETFL, fl | O_NONBLOCK) == -1) zt_sys_fail(nullptr);
}

// The shared last step of both receive functions: kind decides whether the string is returned
// alone or paired with the sender's address.
zt_value recv_result(zt_value sock, zt_io_record *fptr, int kind, zt_value str,
                     const sockaddr_buf &buf, socklen_t alen, const char *bad) {
  switch (kind) {
    case RECV_PLAIN:
      return str;
    case RECV_FROM_IP:
      // A length of 0, or one still at its initial kSockaddrMax, is taken as no sender address,
      // and nil is paired with the data.
      if (alen != 0 && alen != kSockaddrMax)
        return zt_assoc_new(str, ztsock_ipaddr(&buf.addr, fptr->mode & ZT_IO_NO_REVERSE_LOOKUP));
      return zt_assoc_new(str, ZT_VALUE_NIL);
    case RECV_FROM_UNIX:
      return zt_assoc_new(str, ztsock_unixaddr(&buf.un, ztsock_clamp_unix_len(&buf, alen)));
    case RECV_FROM_SOCKET:
      return zt_assoc_new(str, ztsock_io_socket_addrinfo(sock, &buf.addr,
                                                         ztsock_clamp_unix_len(&buf, alen)));
    default:
      zt_bug("%s", bad);
  }
}

}  // namespace

void fd_guard::reset() {
  if (fd >= 0) {
    // close may change errno, and the guard often runs while an error is being reported, so the
    // value is put back.
    int e = errno;
    close(fd);
    errno = e;
  }
  // Makes a second reset do nothing, so the descriptor is not closed twice.
  fd = -1;
}

// The open check holds just for this moment; code that blocks afterwards has to check again, as
// ztsock_s_recvfrom does.
zt_io_record *io_record_of(zt_value sock) {
  zt_io_taint_check(sock);
  zt_io_record *fptr = ZT_IO_RECORD(sock);
  zt_io_check_closed(fptr);
  return fptr;
}

socklen_t ztsock_clamp_unix_len(const void *addr, socklen_t len) {
  const auto *sa = static_cast<const struct sockaddr *>(addr);
  // Below 2 bytes the family field cannot be relied on, so the length is returned unchanged, as it
  // is for other families.
  if (len < 2 || sa->sa_family != AF_UNIX || len <= sizeof(struct sockaddr_un)) return len;
  const auto *p = static_cast<const unsigned char *>(addr);
  // Lowers the length only if the extra bytes are all zero. With a 110-byte sockaddr_un, a length
  // of 111 becomes 110 when byte 110 is zero and stays 111 otherwise. The buffer must be readable
  // up to the smaller of len and kSockaddrMax.
  for (socklen_t i = sizeof(struct sockaddr_un); i < len && i < kSockaddrMax; i++)
    if (p[i]) return len;
  return sizeof(struct sockaddr_un);
}

// If a check raises before fp->fd is set, the object does not hold the descriptor and closing it
// is still up to the caller.
ZTSOCK_EXPORT zt_value ztsock_init_sock(zt_value sock, int fd) {
  struct stat sbuf;
  if (fstat(fd, &sbuf) < 0) zt_sys_fail(nullptr);
  zt_update_max_fd(fd);
  if ((sbuf.st_mode & S_IFMT) != S_IFSOCK) zt_raise(zt_eArgError, "not a socket file descriptor");
  zt_io_record *fp = zt_io_make_record(sock);
  fp->fd = fd;
  fp->mode = ZT_IO_READABLE | ZT_IO_WRITABLE | ZT_IO_DUPLEX;
  zt_io_ascii8bit_binmode(sock);
  if (ztsock_do_not_reverse_lookup) fp->mode |= ZT_IO_NO_REVERSE_LOOKUP;
  zt_io_synchronized(fp);
  return sock;
}

ZTSOCK_EXPORT int ztsock_socket(int domain, int type, int proto) {
  int fd = socket(domain, type | SOCK_CLOEXEC, proto);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    // A collection can close descriptors held by unreachable IO objects, so one retry may succeed.
    // If not, -1 is returned with errno from the second attempt.
    zt_gc();
    fd = socket(domain, type | SOCK_CLOEXEC, proto);
  }
  if (fd >= 0) {
    zt_fd_fix_cloexec(fd);
    zt_update_max_fd(fd);
  }
  return fd;
}

// Uses the same single retry as ztsock_socket. sv is read only after success, and both ends are
// then registered.
ZTSOCK_EXPORT int ztsock_socketpair(int domain, int type, int proto, int sv[2]) {
  int ret = socketpair(domain, type | SOCK_CLOEXEC, proto, sv);
  if (ret < 0 && (errno == EMFILE || errno == ENFILE)) {
    zt_gc();
    ret = socketpair(domain, type | SOCK_CLOEXEC, proto, sv);
  }
  if (ret == 0) {
    for (int i = 0; i < 2; i++) {
      zt_fd_fix_cloexec(sv[i]);
      zt_update_max_fd(sv[i]);
    }
  }
  return ret;
}

ZTSOCK_EXPORT int ztsock_connect(int fd, const struct sockaddr *addr, int len, int /*socks*/) {
  // Counts how many EINVAL answers may still be looked into: none until a wait has taken place,
  // one after it.
  int wait_in_progress = -1;
  socket_connect_args arg{fd, addr, static_cast<socklen_t>(len)};
  for (;;) {
    long status = result_int(zt_thread_io_blocking_region(connect_blocking, &arg, fd));
    if (status >= 0) return static_cast<int>(status);
    int err;
    switch (errno) {
      case EINTR:
#ifdef ERESTART
      case ERESTART:
#endif
        // If the interrupted connect is still under way, the repeated call answers EALREADY and
        // control moves to the wait below.
        continue;
      case EAGAIN:
      case EINPROGRESS: {
        int ret = pending_error(fd, &err);
        if (ret < 0) return ret;
        if (err) {
          errno = err;
          return -1;
        }
      }
        [[fallthrough]];
      case EALREADY: {
        // After the wait connect is called once more to learn the outcome, usually 0 or EISCONN.
        wait_in_progress = 1;
        int ret = wait_connectable(fd);
        if (ret) return ret;
        errno = 0;
        continue;
      }
      case EINVAL:
        // At -1 the test fails and EINVAL is returned at once. After a wait the value is 1, so the
        // first EINVAL passes and leaves 0, and the next one fails.
        if (wait_in_progress-- > 0) {
          // a connect already under way may answer EINVAL once: look at its error
          int ret = pending_error(fd, &err);
          if (ret == 0 && err == 0) {
            // Pauses for a tenth of a second before trying again.
            zt_thread_wait_for(timeval{0, 100000});
            continue;
          }
          if (ret == 0) errno = err;
          return -1;
        }
        return -1;
      // The repeated call after a wait finds the socket connected, so this counts as success.
      case EISCONN:
        errno = 0;
        return 0;
      default:
        return -1;
    }
  }
}

ZTSOCK_EXPORT zt_value ztsock_s_accept(zt_value klass, int fd, struct sockaddr *addr,
                                       socklen_t *len) {
  zt_secure(3);
  bool retried = false;
  socket_accept_args arg{fd, addr, len};
  socklen_t given = len ? *len : 0;
  for (;;) {
    zt_thread_wait_fd(fd);
    // An earlier attempt may have changed the length, so the buffer size is restored.
    if (len) *len = given;
    long fd2 = result_int(zt_thread_io_blocking_region(accept_blocking, &arg, fd));
    if (fd2 >= 0) {
      zt_update_max_fd(static_cast<int>(fd2));
      // Without a class the caller gets the bare descriptor number and has to manage it.
      if (!klass) return ZT_INT2FIX(fd2);
      return ztsock_init_sock(zt_obj_alloc(klass), static_cast<int>(fd2));
    }
    // One collection is tried per shortage. A second failure in a row raises, while a completed
    // wait resets retried and allows another collection.
    if (errno == EMFILE || errno == ENFILE) {
      if (retried) zt_sys_fail(nullptr);
      zt_gc();
      retried = true;
      continue;
    }
    if (!zt_io_wait_readable(fd)) zt_sys_fail(nullptr);
    retried = false;
  }
}

ZTSOCK_EXPORT zt_value ztsock_s_accept_nonblock(zt_value klass, zt_io_record *fptr,
                                                struct sockaddr *addr, socklen_t *len) {
  zt_secure(3);
  zt_io_set_nonblock(fptr);
  int fd2 = cloexec_accept(fptr->fd, addr, len, SOCK_NONBLOCK);
  if (fd2 < 0) {
    // EPROTO and ECONNABORTED mean the pending connection went away before it was accepted, so
    // they are reported like an empty queue: wait and try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EPROTO || errno == ECONNABORTED)
      zt_mod_sys_fail(zt_mWaitReadable, "accept(2) would block");
    zt_sys_fail("accept(2)");
  }
  zt_update_max_fd(fd2);
  fd_guard guard(fd2);  // the descriptor closes if wrapping fails
  wrap_fd_nonblock(fd2);
  zt_value sock = ztsock_init_sock(zt_obj_alloc(klass), fd2);
  // From here the IO object owns the descriptor; without the release both would close it.
  guard.release();
  return sock;
}

ZTSOCK_EXPORT zt_value ztsock_s_recvfrom(zt_value sock, int argc, const zt_value *argv, int kind) {
  zt_value len, flg;
  zt_scan_args(argc, argv, "11", &len, &flg);
  int flags = ZT_NIL_P(flg) ? 0 : zt_num2int_inline(flg);
  long buflen = zt_num2long_inline(len);
  zt_io_record *fptr = io_record_of(sock);
  // Bytes already in the read buffer came earlier in the stream, and receiving past them would
  // break the order.
  if (zt_io_read_pending(fptr)) zt_raise(zt_eIOError, "recv for buffered IO");
  socket_recv_args arg;
  arg.fd = fptr->fd;
  arg.flags = flags;
  arg.alen = kSockaddrMax;
  std::memset(&arg.buf, 0, sizeof(arg.buf));
  arg.str = new_recv_buffer(buflen);
  zt_value klass = ZT_HEADER(arg.str)->cls;
  zt_obj_hide(arg.str);
  long slen;
  for (;;) {
    // Another thread may have closed the socket while this one waited, so it is checked on each
    // pass.
    zt_io_check_closed(fptr);
    // No readiness wait first: the call blocks in the region (where a close or an
    // interrupt from another thread reaches it), and a descriptor in non-blocking mode
    // answers EAGAIN, which zt_io_wait_readable waits out. This halves the system calls.
    arg.alen = kSockaddrMax;
    slen = result_int(zt_thread_io_blocking_region(recvfrom_blocking, &arg, arg.fd));
    if (slen >= 0) break;
    if (!zt_io_wait_readable(arg.fd)) {
      // The string gets its class back before the raise, so it does not stay hidden.
      zt_obj_reveal(arg.str, klass);
      zt_sys_fail("recvfrom(2)");
    }
    // The next attempt writes as many bytes as the string's length, so the string must still be
    // hidden and of the requested size.
    if (ZT_HEADER(arg.str)->cls != 0 || zt_string_length(arg.str) != buflen)
      zt_raise(zt_eRuntimeError, "buffer string modified");
  }
  zt_obj_reveal(arg.str, klass);
  // Asking for 100 bytes and receiving 30 leaves a 30-byte string; receiving 0 leaves an empty
  // one.
  if (slen < buflen) zt_str_set_len(arg.str, slen);
  zt_obj_taint(arg.str);
  return recv_result(sock, fptr, kind, arg.str, arg.buf, arg.alen,
                     "ztsock_s_recvfrom called with bad value");
}

ZTSOCK_EXPORT zt_value ztsock_s_recvfrom_nonblock(zt_value sock, int argc, const zt_value *argv,
                                                  int kind) {
  zt_value len, flg;
  zt_scan_args(argc, argv, "11", &len, &flg);
  // MSG_DONTWAIT covers this call, and zt_io_set_nonblock below covers the descriptor.
  int flags = (ZT_NIL_P(flg) ? 0 : zt_num2int_inline(flg)) | MSG_DONTWAIT;
  long buflen = zt_num2long_inline(len);
  zt_io_record *fptr = io_record_of(sock);
  if (zt_io_read_pending(fptr)) zt_raise(zt_eIOError, "recvfrom for buffered IO");
  zt_value str = new_recv_buffer(buflen);
  zt_io_check_closed(fptr);
  zt_io_set_nonblock(fptr);
  sockaddr_buf buf;
  std::memset(&buf, 0, sizeof(buf));
  socklen_t alen = kSockaddrMax;
  long slen = recvfrom(fptr->fd, zt_string_ptr(str), static_cast<size_t>(buflen), flags, &buf.addr, &alen);
  if (slen < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      zt_mod_sys_fail(zt_mWaitReadable, "recvfrom(2) would block");
    zt_sys_fail("recvfrom(2)");
  }
  if (slen < buflen) zt_str_set_len(str, slen);
  zt_obj_taint(str);
  if (kind == RECV_FROM_UNIX) kind = -1;  // no path socket method receives without blocking
  return recv_result(sock, fptr, kind, str, buf, alen,
                     "ztsock_s_recvfrom_nonblock called with bad value");
}

// Meant for the blocking region: the result is the raw count or -1, to be unpacked by the caller.
// The count may be less than the message length.
ZTSOCK_EXPORT zt_value ztsock_send_blocking(void *data) {
  auto *a = static_cast<socket_send_args *>(data);
  return int_result(send(a->fd, zt_string_ptr(a->mesg), static_cast<size_t>(zt_string_length(a->mesg)),
                         a->flags));
}

ZTSOCK_EXPORT zt_value ztsock_sendto_blocking(void *data) {
  auto *a = static_cast<socket_send_args *>(data);
  return int_result(sendto(a->fd, zt_string_ptr(a->mesg), static_cast<size_t>(zt_string_length(a->mesg)),
                           a->flags, a->to, a->tolen));
}

ZTSOCK_EXPORT void ztsock_raise_socket_error(const char *reason, int error) {
  // For EAI_SYSTEM the real cause is in errno, so errno must not be disturbed before this call.
  if (error == EAI_SYSTEM) zt_sys_fail(reason);
  zt_raise(zt_eSocket, "%s: %s", reason, gai_strerror(error));
}

// A failure gives AF_UNSPEC, which the argument functions treat as a family other than IP.
ZTSOCK_EXPORT int ztsock_getfamily(int fd) {
  sockaddr_buf buf;
  socklen_t len = sizeof(buf);
  std::memset(&buf, 0, sizeof(buf));
  if (getsockname(fd, &buf.addr, &len) < 0) return AF_UNSPEC;
  return buf.addr.sa_family;
}

// Needs zt_cBasicSocket and zt_cSocket to be set. Parent classes are initialised before their
// subclasses, so the order of these calls matters.
void ztsock_init_socket_init() {
  zt_eSocket = zt_define_class("SocketError", zt_eStandardError);
  ztsock_init_ipsocket();
  ztsock_init_tcpsocket();
  ztsock_init_tcpserver();
  ztsock_init_sockssocket();
  ztsock_init_udpsocket();
  ztsock_init_unixsocket();
  ztsock_init_unixserver();
  ztsock_init_sockopt();
  ztsock_init_ancdata();
  ztsock_init_addrinfo();
  ztsock_init_socket_constants();
}

// The interpreter finds this entry by its unmangled name when the extension is loaded. The base
// class is created first because the singleton methods and Socket depend on it.
extern "C" ZT_API void Init_socket(void) {
  ztsock_init_basicsocket();
  zt_define_singleton_method(zt_cBasicSocket, "do_not_reverse_lookup",
                             zolt::method_fn(bsock_do_not_rev_lookup), 0);
  zt_define_singleton_method(zt_cBasicSocket, "do_not_reverse_lookup=",
                             zolt::method_fn(bsock_do_not_rev_lookup_set), 1);
  zt_cSocket = zt_define_class("Socket", zt_cBasicSocket);
  ztsock_init_socket_init();
  ztsock_init_socket();
}
