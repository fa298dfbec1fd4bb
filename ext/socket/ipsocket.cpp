// IPSocket: local and peer addresses as address arrays, with a per-call reverse lookup.
#include <cstring>

#include "sock.h"

namespace {

// Reports socket addresses and resolves host names. The address methods fetch a raw address into a
// local buffer and hand it to ztsock_ipaddr with a flag, taken from the argument or else from the
// socket's mode. These two identifiers are compared in ztsock_revlookup_flag and are set by
// ztsock_init_ipsocket.
zt_ident id_numeric, id_hostname;

template <int (*Call)(int, struct sockaddr *, socklen_t *)>
zt_value ip_address_of(int argc, const zt_value *argv, zt_value sock, const char *msg) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  std::memset(&buf, 0, sizeof(buf));
  socklen_t len = sizeof(buf);
  int norevlookup;
  // With no argument, or nil, the flag function writes nothing and the socket's own setting
  // decides.
  if (argc < 1 || !ztsock_revlookup_flag(argv[0], &norevlookup))
    norevlookup = fptr->mode & ZT_IO_NO_REVERSE_LOOKUP;
  if (Call(fptr->fd, &buf.addr, &len) < 0) zt_sys_fail(msg);
  return ztsock_ipaddr(&buf.addr, norevlookup);
}

zt_value ip_addr(int argc, const zt_value *argv, zt_value sock) {
  return ip_address_of<getsockname>(argc, argv, sock, "getsockname(2)");
}
zt_value ip_peeraddr(int argc, const zt_value *argv, zt_value sock) {
  return ip_address_of<getpeername>(argc, argv, sock, "getpeername(2)");
}
zt_value ip_recvfrom(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom(sock, argc, argv, RECV_FROM_IP);
}

// Uses the first address of the result list. It is copied out so that the list can be freed before
// the address is formatted.
zt_value ip_s_getaddress(zt_value, zt_value host) {
  addrinfo_ptr res(ztsock_addrinfo(host, ZT_VALUE_NIL, SOCK_STREAM, 0));
  sockaddr_buf buf;
  std::memset(&buf, 0, sizeof(buf));
  // The copy is limited to the smaller size so that it cannot run past buf.
  size_t len = res->ai_addrlen < sizeof(buf) ? res->ai_addrlen : sizeof(buf);
  std::memcpy(&buf, res->ai_addr, len);
  res.reset();
  return ztsock_make_ipaddr(&buf.addr);
}

}  // namespace

// Returns 1 after writing the flag, or 0 for nil with the flag untouched. The sense is inverted:
// true and :hostname store 0, while false and :numeric store 1. Other symbols raise.
ZTSOCK_EXPORT int ztsock_revlookup_flag(zt_value revlookup, int *norevlookup) {
  if (revlookup == ZT_VALUE_TRUE) {
    *norevlookup = 0;
    return 1;
  }
  if (revlookup == ZT_VALUE_FALSE) {
    *norevlookup = 1;
    return 1;
  }
  if (ZT_NIL_P(revlookup)) return 0;
  zt_check_type(revlookup, T_SYMBOL);
  zt_ident id = zt_sym_to_id(revlookup);
  if (id == id_numeric) {
    *norevlookup = 1;
    return 1;
  }
  if (id == id_hostname) {
    *norevlookup = 0;
    return 1;
  }
  zt_raise(zt_eArgError, "invalid reverse_lookup flag: :%s", zt_id2name(id));
}

void ztsock_init_ipsocket() {
  using zolt::method_fn;
  zt_cIPSocket = zt_define_class("IPSocket", zt_cBasicSocket);
  zolt::define_methods(zt_cIPSocket, {
      {"addr", method_fn(ip_addr), -1},
      {"peeraddr", method_fn(ip_peeraddr), -1},
      {"recvfrom", method_fn(ip_recvfrom), -1},
  });
  zt_define_singleton_method(zt_cIPSocket, "getaddress", method_fn(ip_s_getaddress), 1);
  // Removes the inherited method from IP sockets and their subclasses.
  zt_undef_method(zt_cIPSocket, "getpeereid");
  id_numeric = zt_intern("numeric");
  id_hostname = zt_intern("hostname");
}
