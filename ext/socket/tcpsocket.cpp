// TCPSocket, and the TCP set-up it shares with TCPServer: every resolved address is
// tried in order until one accepts a socket, bind and connect (or bind for a server).
#include <errno.h>
#include <unistd.h>

#include "sock.h"

namespace {

// Opens TCP sockets for both clients and servers. The client constructor and gethostbyname are
// here, and the shared set-up routine takes the mode as a number, resolves the addresses and walks
// the list until one works. During that walk a guard owns the descriptor being tried, and it gives
// it up only after the script object has taken over. A failure is reported with the name of the
// last system call attempted.
enum { INET_OPEN_CLIENT = 0, INET_OPEN_SERVER = 1 };

zt_value tcp_init(int argc, const zt_value *argv, zt_value sock) {
  zt_value remote_host, remote_serv, local_host, local_serv;
  // Two arguments are required and two are optional; local address values that are left out
  // suppress the bind before connecting.
  zt_scan_args(argc, argv, "22", &remote_host, &remote_serv, &local_host, &local_serv);
  return ztsock_init_inetsock(sock, remote_host, remote_serv, local_host, local_serv,
                              INET_OPEN_CLIENT);
}

zt_value tcp_sockaddr(const struct sockaddr *addr, size_t) { return ztsock_make_ipaddr(addr); }

zt_value tcp_s_gethostbyname(zt_value, zt_value host) {
  zt_secure(3);
  // The address list passes into the ownership of ztsock_make_hostent, which frees it, so it must
  // not be freed here.
  return ztsock_make_hostent(host, ztsock_addrinfo(host, ZT_VALUE_NIL, SOCK_STREAM, AI_CANONNAME),
                             tcp_sockaddr);
}

}  // namespace

ZTSOCK_EXPORT zt_value ztsock_init_inetsock(zt_value sock, zt_value remote_host,
                                            zt_value remote_serv, zt_value local_host,
                                            zt_value local_serv, int type) {
  // the address lists and the descriptor being tried are released on every path
  addrinfo_ptr remote(ztsock_addrinfo(remote_host, remote_serv, SOCK_STREAM,
                                      type == INET_OPEN_SERVER ? AI_PASSIVE : 0));
  addrinfo_ptr local;
  if (type != INET_OPEN_SERVER && (!ZT_NIL_P(local_host) || !ZT_NIL_P(local_serv)))
    local.reset(ztsock_addrinfo(local_host, local_serv, SOCK_STREAM, 0));
  fd_guard fd;
  int status = 0;
  const char *syscall = "socket(2)";
  for (struct addrinfo *res = remote.get(); res; res = res->ai_next) {
    int s = ztsock_socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    syscall = "socket(2)";
    if (s < 0) {
      // The failure is kept in status, so it is reported if no later address works; a later
      // success overwrites it.
      status = s;
      continue;
    }
    fd.fd = s;
    if (type == INET_OPEN_SERVER) {
      // Set before bind, because the option lets a restarted server take a port whose old
      // connections are still in TIME_WAIT.
      int on = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
      status = bind(s, res->ai_addr, res->ai_addrlen);
      syscall = "bind(2)";
    } else {
      status = 0;
      if (local) {
        status = bind(s, local->ai_addr, local->ai_addrlen);
        syscall = "bind(2)";
      }
      if (status >= 0) {
        status = ztsock_connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen), 0);
        syscall = "connect(2)";
      }
    }
    if (status < 0) {
      // The failed descriptor is given up before the next address gets a new one.
      fd.reset();
      continue;
    }
    break;
  }
  if (status < 0) zt_sys_fail(syscall);
  if (type == INET_OPEN_SERVER && listen(fd.fd, 128) < 0)
    zt_sys_fail("listen(2)");
  ztsock_init_sock(sock, fd.fd);
  // Released only after the object has taken the descriptor; earlier, a raise would leak it, and
  // without this it would be closed under the object.
  fd.release();
  return sock;
}

void ztsock_init_tcpsocket() {
  using zolt::method_fn;
  zt_cTCPSocket = zt_define_class("TCPSocket", zt_cIPSocket);
  zt_define_singleton_method(zt_cTCPSocket, "gethostbyname", method_fn(tcp_s_gethostbyname), 1);
  zt_define_method(zt_cTCPSocket, "initialize", method_fn(tcp_init), -1);
}
