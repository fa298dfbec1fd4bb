// UNIXServer: a listening path socket whose connections are UNIXSocket objects. It never
// removes its path.
#include "sock.h"

namespace {

// Binds a path, listens on it and accepts connections. The constructor runs the shared path set-up
// with the server flag on, and the accept methods differ in whether they may block and in whether
// they name UNIXSocket or 0 as the class of the result. UNIXSocket must be registered first, being
// the parent class.
zt_value unix_svr_init(zt_value sock, zt_value path) { return ztsock_init_unixsock(sock, path, 1); }

zt_value unix_accept(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  // Offers the size of a path address, not that of the larger general buffer.
  socklen_t len = sizeof(struct sockaddr_un);
  return ztsock_s_accept(zt_cUNIXSocket, fptr->fd, &buf.addr, &len);
}

zt_value unix_accept_nonblock(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(struct sockaddr_un);
  return ztsock_s_accept_nonblock(zt_cUNIXSocket, fptr, &buf.addr, &len);
}

zt_value unix_sysaccept(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(struct sockaddr_un);
  return ztsock_s_accept(0, fptr->fd, &buf.addr, &len);
}

}  // namespace

void ztsock_init_unixserver() {
  using zolt::method_fn;
  zt_cUNIXServer = zt_define_class("UNIXServer", zt_cUNIXSocket);
  zolt::define_methods(zt_cUNIXServer, {
      {"initialize", method_fn(unix_svr_init), 1},
      {"accept", method_fn(unix_accept), 0},
      {"accept_nonblock", method_fn(unix_accept_nonblock), 0},
      {"sysaccept", method_fn(unix_sysaccept), 0},
      {"listen", method_fn(ztsock_sock_listen), 1},
  });
}
