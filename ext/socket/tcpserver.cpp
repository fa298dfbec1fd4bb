// TCPServer: a listening TCP socket whose connections are TCPSocket objects.
#include "sock.h"

namespace {

// Turns a port, with or without a host, into a listening socket and hands out its connections. The
// constructor runs the shared TCP set-up in server mode; the accept methods then pass the
// listening socket on with a stack buffer for the peer address. Two of them name TCPSocket as the
// class of the result, while sysaccept passes 0 instead. TCPSocket must be registered first,
// because it is the parent class.
zt_value tcp_svr_init(int argc, const zt_value *argv, zt_value sock) {
  // (port) or (host, port)
  if (argc < 1 || argc > 2) zt_error_arity(argc, 1, 2);
  zt_value hostname = argc == 2 ? argv[0] : ZT_VALUE_NIL;
  // The port is the last argument in both forms, so (80) gives a nil host with port 80.
  zt_value port = argv[argc - 1];
  return ztsock_init_inetsock(sock, hostname, port, ZT_VALUE_NIL, ZT_VALUE_NIL, 1);
}

zt_value tcp_accept(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(buf);
  return ztsock_s_accept(zt_cTCPSocket, fptr->fd, &buf.addr, &len);
}

zt_value tcp_accept_nonblock(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(buf);
  return ztsock_s_accept_nonblock(zt_cTCPSocket, fptr, &buf.addr, &len);
}

zt_value tcp_sysaccept(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(buf);
  return ztsock_s_accept(0, fptr->fd, &buf.addr, &len);
}

}  // namespace

void ztsock_init_tcpserver() {
  using zolt::method_fn;
  zt_cTCPServer = zt_define_class("TCPServer", zt_cTCPSocket);
  zolt::define_methods(zt_cTCPServer, {
      {"accept", method_fn(tcp_accept), 0},
      {"accept_nonblock", method_fn(tcp_accept_nonblock), 0},
      {"sysaccept", method_fn(tcp_sysaccept), 0},
      {"initialize", method_fn(tcp_svr_init), -1},
      {"listen", method_fn(ztsock_sock_listen), 1},
  });
}
