// sendmsg and recvmsg, without control messages on this platform. A receive without a
// size limit on a message socket peeks with a growing buffer first, so that a whole
// datagram arrives. The peek and the consuming receive are two calls: another thread
// reading the same socket in between may take the datagram that was peeked.
#include <errno.h>

#include <cstring>

#include "sock.h"

namespace {

// Sends and receives single messages for the socket methods, with one worker per direction serving
// both the blocking and the non-blocking form. Arguments travel in this struct through a void
// pointer, so the system call can run with the interpreter lock released and leave its result for
// the caller. In the blocking form a failed call is repeated when the wait helper allows it; in
// the non-blocking form a call that would block raises an error marked as waitable. Receiving may
// take several passes, peeking until the buffer is large enough and then consuming the message.
struct msg_call {
  int fd;
  struct msghdr *msg;
  int flags;
  ssize_t result;
};

void *nogvl_sendmsg(void *p) {
  auto *a = static_cast<msg_call *>(p);
  a->result = sendmsg(a->fd, a->msg, a->flags);
  return nullptr;
}
void *nogvl_recvmsg(void *p) {
  auto *a = static_cast<msg_call *>(p);
  a->result = ztsock_recvmsg(a->fd, a->msg, a->flags);
  return nullptr;
}

ssize_t zt_sendmsg(int fd, struct msghdr *msg, int flags) {
  // The struct lives on this stack frame, which is enough because the call returns only when the
  // worker is done. The result starts at -1, so a worker that never ran reads as a failure.
  msg_call a{fd, msg, flags, -1};
  zt_thread_call_without_gvl(nogvl_sendmsg, &a, ZT_UNBLOCK_IO, nullptr);
  return a.result;
}
ssize_t zt_recvmsg(int fd, struct msghdr *msg, int flags) {
  msg_call a{fd, msg, flags, -1};
  zt_thread_call_without_gvl(nogvl_recvmsg, &a, ZT_UNBLOCK_IO, nullptr);
  return a.result;
}

zt_value bsock_sendmsg_internal(int argc, const zt_value *argv, zt_value sock, bool nonblock) {
  zt_secure(4);
  zt_io_record *fptr = io_record_of(sock);
  if (argc == 0) zt_raise(zt_eArgError, "mesg argument required");
  zt_value data = argv[0];
  zt_string_value(&data);
  // The arguments are message, flags and destination; a fourth would be a control message.
  if (argc > 3) zt_raise(zt_eNotImpError, "control message for sendmsg is unimplemented");
  zt_value vflags = argc > 1 ? argv[1] : ZT_VALUE_NIL;
  zt_value dest = argc > 2 ? argv[2] : ZT_VALUE_NIL;
  int flags = ZT_NIL_P(vflags) ? 0 : zt_num2int_inline(vflags);
  if (nonblock) flags |= MSG_DONTWAIT;
  // the bytes sent are private frozen copies, unchanged while the lock is released
  zt_value mesg = zt_str_new_frozen(data);
  zt_value to = ZT_VALUE_NIL;
  if (!ZT_NIL_P(dest)) {
    ztsock_sockaddr_string_value(&dest);
    to = zt_str_new_frozen(dest);
  }
  ssize_t ss;
  for (;;) {
    // Checked on every pass, because another thread may close the socket while this one waits
    // without the lock.
    zt_io_check_closed(fptr);
    struct msghdr mh;
    // Zeroing leaves the name and control fields empty, so without a destination the kernel uses
    // the connected peer.
    std::memset(&mh, 0, sizeof(mh));
    struct iovec iov = {zt_string_ptr(mesg), static_cast<size_t>(zt_string_length(mesg))};
    if (!ZT_NIL_P(to)) {
      mh.msg_name = zt_string_ptr(to);
      mh.msg_namelen = static_cast<socklen_t>(zt_long2int_inline(zt_string_length(to)));
    }
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    zt_io_check_closed(fptr);
    if (nonblock) zt_io_set_nonblock(fptr);
    ss = zt_sendmsg(fptr->fd, &mh, flags);
    // The wait helper goes by errno, so nothing that could change it may come between the send and
    // this test.
    if (ss == -1 && !nonblock && zt_io_wait_writable(fptr->fd)) {
      zt_io_check_closed(fptr);
      continue;
    }
    break;
  }
  if (ss == -1) {
    if (nonblock && (errno == EAGAIN || errno == EWOULDBLOCK))
      zt_mod_sys_fail(zt_mWaitWritable, "sendmsg(2) would block");
    zt_sys_fail("sendmsg(2)");
  }
  // The msghdr holds only raw pointers into these strings, which the collector does not see as
  // references; this keeps both alive past the last send.
  keep_alive(mesg);
  keep_alive(to);
  return ZT_LONG2NUM(ss);
}

// Serves both as the first size tried when none is given and as the limit up to which the stack
// buffer is used.
constexpr size_t kStackBuf = 4096;

zt_value bsock_recvmsg_internal(int argc, const zt_value *argv, zt_value sock, bool nonblock) {
  zt_secure(4);
  if (argc > 0 && !ZT_SPECIAL_CONST_P(argv[argc - 1]) && zt_type(argv[argc - 1]) == T_HASH)
    argc--;  // the options hash changes nothing here
  zt_value vmaxdatlen, vflags, vmaxctllen;
  zt_scan_args(argc, argv, "03", &vmaxdatlen, &vflags, &vmaxctllen);
  size_t maxdatlen = ZT_NIL_P(vmaxdatlen) ? kStackBuf : zt_num2ulong_inline(vmaxdatlen);
  if (!ZT_NIL_P(vmaxctllen)) zt_raise(zt_eArgError, "control message not supported");
  int flags = ZT_NIL_P(vflags) ? 0 : zt_num2int_inline(vflags);
  if (nonblock) flags |= MSG_DONTWAIT;
  int orig_flags = flags;
  // vmaxctllen is always nil at this point, so this starts out true even with an explicit size. On
  // a message socket such a call peeks once and then receives.
  bool grow_buffer = ZT_NIL_P(vmaxdatlen) || ZT_NIL_P(vmaxctllen);
  zt_io_record *fptr = io_record_of(sock);
  // Bytes already in the IO's read buffer came earlier than whatever the kernel would return now,
  // so reading past them would break the order.
  if (zt_io_read_pending(fptr)) zt_raise(zt_eIOError, "recvmsg for buffered IO");
  if (grow_buffer) {
    int socktype;
    socklen_t optlen = sizeof(socktype);
    if (getsockopt(fptr->fd, SOL_SOCKET, SO_TYPE, &socktype, &optlen) == -1)
      zt_sys_fail("getsockopt(SO_TYPE)");
    // A stream has no message boundaries, so a full buffer says nothing about a message having
    // been cut off.
    if (socktype == SOCK_STREAM) grow_buffer = false;
  }
  char datbuf0[kStackBuf];
  zt_value dat_str = ZT_VALUE_NIL;
  sockaddr_buf namebuf;
  struct msghdr mh;
  ssize_t ss;
  for (;;) {
    char *datbuf;
    // maxdatlen never shrinks, so once dat_str is in use it stays in use, and its being nil
    // afterwards tells that the data lies in datbuf0.
    if (maxdatlen <= sizeof(datbuf0)) {
      datbuf = datbuf0;
    } else {
      if (ZT_NIL_P(dat_str))
        dat_str = zt_str_tmp_new(static_cast<long>(maxdatlen));
      else
        zt_str_resize(dat_str, static_cast<long>(maxdatlen));
      datbuf = zt_string_ptr(dat_str);
    }
    std::memset(&mh, 0, sizeof(mh));
    std::memset(&namebuf, 0, sizeof(namebuf));
    mh.msg_name = &namebuf;
    mh.msg_namelen = sizeof(namebuf);
    struct iovec iov = {datbuf, maxdatlen};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    if (grow_buffer) flags |= MSG_PEEK;
    zt_io_check_closed(fptr);
    if (nonblock) zt_io_set_nonblock(fptr);
    ss = zt_recvmsg(fptr->fd, &mh, flags);
    if (ss == -1) {
      if (!nonblock && zt_io_wait_readable(fptr->fd)) {
        zt_io_check_closed(fptr);
        continue;
      }
      if (nonblock && (errno == EAGAIN || errno == EWOULDBLOCK))
        zt_mod_sys_fail(zt_mWaitReadable, "recvmsg(2) would block");
      zt_sys_fail("recvmsg(2)");
    }
    if (grow_buffer) {
      // A completely filled buffer may hold a truncated datagram. For one of 5000 bytes, the peek
      // at 4096 is full, the peek at 8192 returns 5000 and ends the growth. One of exactly 4096
      // bytes also costs a second peek.
      if (ZT_NIL_P(vmaxdatlen) && static_cast<size_t>(ss) == iov.iov_len) {
        // Tested before doubling, so that the size cannot pass INT64_MAX.
        if (maxdatlen > static_cast<size_t>(INT64_MAX) / 2) zt_raise(zt_eArgError, "max data length too big");
        maxdatlen *= 2;
        continue;
      }
      grow_buffer = false;
      // The last pass runs without the added MSG_PEEK and takes the datagram off the queue. If the
      // script asked for MSG_PEEK itself, the flags are equal and the peeked data is already the
      // answer.
      if (flags != orig_flags) {
        flags = orig_flags;
        continue;
      }
    }
    break;
  }
  zt_value dat;
  if (ZT_NIL_P(dat_str)) {
    dat = zt_tainted_str_new(datbuf0, ss);
  } else {
    // The buffer string is cut to the bytes received and becomes the result itself, which saves a
    // copy of a large message.
    zt_str_resize(dat_str, ss);
    zt_obj_taint(dat_str);
    dat = zt_obj_reveal(dat_str, zt_cString);
  }
  socklen_t namelen = ztsock_clamp_unix_len(&namebuf, mh.msg_namelen);
  // The kernel can report an address longer than the room it was given, and bytes past namebuf
  // must not be read.
  if (namelen > sizeof(namebuf)) namelen = sizeof(namebuf);
  return zt_ary_new_from_args(3, dat, ztsock_io_socket_addrinfo(sock, &namebuf.addr, namelen),
                              ZT_VALUE_NIL);
}

}  // namespace

ZTSOCK_EXPORT ssize_t ztsock_recvmsg(int fd, struct msghdr *msg, int flags) {
  return recvmsg(fd, msg, flags);
}

ZTSOCK_EXPORT zt_value ztsock_bsock_sendmsg(int argc, const zt_value *argv, zt_value sock) {
  return bsock_sendmsg_internal(argc, argv, sock, false);
}
ZTSOCK_EXPORT zt_value ztsock_bsock_sendmsg_nonblock(int argc, const zt_value *argv, zt_value sock) {
  return bsock_sendmsg_internal(argc, argv, sock, true);
}
ZTSOCK_EXPORT zt_value ztsock_bsock_recvmsg(int argc, const zt_value *argv, zt_value sock) {
  return bsock_recvmsg_internal(argc, argv, sock, false);
}
ZTSOCK_EXPORT zt_value ztsock_bsock_recvmsg_nonblock(int argc, const zt_value *argv, zt_value sock) {
  return bsock_recvmsg_internal(argc, argv, sock, true);
}

// Registers nothing: ztsock_init_basicsocket puts this unit's functions in its method table.
void ztsock_init_ancdata() {}
