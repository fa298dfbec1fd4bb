// UDPSocket: datagrams over IP, connected or sent to a host and service per call.
#include <errno.h>

#include "sock.h"

namespace {

// Creates datagram sockets and points them at a host and service, either once through connect or
// bind, or for a single send. Each of these resolves the host to a list and tries its entries in
// order, returning at the first success and raising with the system call's name when the list runs
// out. Resolver lists and new descriptors sit in owning holders, so a raise midway does not leak
// them.
zt_value udp_init(int argc, const zt_value *argv, zt_value sock) {
  zt_secure(3);
  zt_value arg;
  zt_scan_args(argc, argv, "01", &arg);
  // IPv4 is the default family; an address of another family needs a socket created with that
  // family as argument.
  int family = AF_INET;
  if (argc == 1) family = ztsock_family_arg(arg);
  int fd = ztsock_socket(family, SOCK_DGRAM, 0);
  if (fd < 0) zt_sys_fail("socket(2) - udp");
  fd_guard guard(fd);
  ztsock_init_sock(sock, fd);
  // From here the socket object owns the descriptor, so the guard must not close it as well.
  guard.release();
  return sock;
}

zt_value udp_connect(zt_value sock, zt_value host, zt_value port) {
  zt_secure(3);
  addrinfo_ptr res(ztsock_addrinfo(host, port, SOCK_DGRAM, 0));
  zt_io_record *fptr = io_record_of(sock);
  for (struct addrinfo *r = res.get(); r; r = r->ai_next)
    if (ztsock_connect(fptr->fd, r->ai_addr, static_cast<int>(r->ai_addrlen), 0) >= 0)
      return ZT_INT2FIX(0);
  zt_sys_fail("connect(2)");
}

zt_value udp_bind(zt_value sock, zt_value host, zt_value port) {
  zt_secure(3);
  addrinfo_ptr res(ztsock_addrinfo(host, port, SOCK_DGRAM, 0));
  zt_io_record *fptr = io_record_of(sock);
  for (struct addrinfo *r = res.get(); r; r = r->ai_next)
    if (bind(fptr->fd, r->ai_addr, r->ai_addrlen) >= 0) return ZT_INT2FIX(0);
  zt_sys_fail("bind(2)");
}

zt_value udp_send(int argc, const zt_value *argv, zt_value sock) {
  // Two or three arguments carry no host and port pair, so the general send handles them; from
  // here on exactly four are accepted.
  if (argc == 2 || argc == 3) return ztsock_bsock_send(argc, argv, sock);
  zt_secure(4);
  zt_value flags, host, port;
  socket_send_args arg;
  zt_value mesg;
  zt_scan_args(argc, argv, "4", &mesg, &flags, &host, &port);
  zt_string_value(&mesg);
  // A frozen string keeps the bytes stable while the send may be blocked.
  arg.mesg = zt_str_new_frozen(mesg);
  addrinfo_ptr res(ztsock_addrinfo(host, port, SOCK_DGRAM, 0));
  zt_io_record *fptr = io_record_of(sock);
  arg.fd = fptr->fd;
  arg.flags = zt_num2int_inline(flags);
  for (struct addrinfo *r = res.get(); r; r = r->ai_next) {
    arg.to = r->ai_addr;
    arg.tolen = r->ai_addrlen;
    for (;;) {
      long n = static_cast<long>(zt_thread_io_blocking_region(ztsock_sendto_blocking, &arg, arg.fd));
      if (n >= 0) {
        keep_alive(arg.mesg);
        return ZT_LONG2NUM(n);
      }
      // A successful wait repeats the send to the same address; otherwise the next address is
      // tried.
      if (!zt_io_wait_writable(arg.fd)) break;
    }
  }
  zt_sys_fail("sendto(2)");
}

zt_value udp_recvfrom_nonblock(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom_nonblock(sock, argc, argv, RECV_FROM_IP);
}

}  // namespace

void ztsock_init_udpsocket() {
  using zolt::method_fn;
  zt_cUDPSocket = zt_define_class("UDPSocket", zt_cIPSocket);
  zolt::define_methods(zt_cUDPSocket, {
      {"initialize", method_fn(udp_init), -1},
      {"connect", method_fn(udp_connect), 2},
      {"bind", method_fn(udp_bind), 2},
      {"send", method_fn(udp_send), -1},
      {"recvfrom_nonblock", method_fn(udp_recvfrom_nonblock), -1},
  });
}
