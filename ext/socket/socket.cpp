// Socket: the low-level socket class and the resolver class methods.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <cstring>

#include "sock.h"

namespace {

// Takes a domain and a type, plus an optional protocol. The arguments are resolved before the
// descriptor is opened, so a bad name raises with nothing to clean up.
zt_value sock_initialize(int argc, const zt_value *argv, zt_value sock) {
  zt_value domain, type, protocol;
  zt_scan_args(argc, argv, "21", &domain, &type, &protocol);
  // Protocol 0 asks the system for the default protocol of the given domain and type.
  if (ZT_NIL_P(protocol)) protocol = ZT_INT2FIX(0);
  zt_secure(3);
  int d = ztsock_family_arg(domain);
  int t = ztsock_socktype_arg(type);
  int fd = ztsock_socket(d, t, zt_num2int_inline(protocol));
  if (fd < 0) zt_sys_fail("socket(2)");
  // Holds the descriptor while ztsock_init_sock runs; the release afterwards hands it over to the
  // socket object.
  fd_guard guard(fd);
  ztsock_init_sock(sock, fd);
  guard.release();
  return sock;
}

// Connects with a packed address and may wait until the connection is made. A failure raises, so
// the returned value is the success result of the call.
zt_value sock_connect(zt_value sock, zt_value addr) {
  ztsock_sockaddr_string_value(&addr);
  // The call works on a frozen copy, so a change to the caller's string while connect waits cannot
  // alter the bytes being read.
  zt_value copy = zt_str_new_frozen(addr);
  zt_io_record *fptr = io_record_of(sock);
  int n = ztsock_connect(fptr->fd, reinterpret_cast<const struct sockaddr *>(zt_string_ptr(copy)),
                         zt_long2int_inline(zt_string_length(copy)), 0);
  if (n < 0) zt_sys_fail("connect(2)");
  // After the pointer has been taken, nothing else refers to copy, and the compiler could drop it
  // early. This keeps it visible to the garbage collector until the call is over.
  keep_alive(copy);
  return ZT_INT2FIX(n);
}

// Starts a connection without waiting. The descriptor is switched to non-blocking mode first, as
// connect would otherwise wait, and the mode is not switched back here.
zt_value sock_connect_nonblock(zt_value sock, zt_value addr) {
  ztsock_sockaddr_string_value(&addr);
  zt_value copy = zt_str_new_frozen(addr);
  zt_io_record *fptr = io_record_of(sock);
  zt_io_set_nonblock(fptr);
  int n = connect(fptr->fd, reinterpret_cast<const struct sockaddr *>(zt_string_ptr(copy)),
                  static_cast<socklen_t>(zt_string_length(copy)));
  if (n < 0) {
    // EINPROGRESS means the attempt has started, not failed. The error raised for it carries
    // zt_mWaitWritable, so a caller can tell it apart, wait until the socket is writable and go
    // on.
    if (errno == EINPROGRESS) zt_mod_sys_fail(zt_mWaitWritable, "connect(2) would block");
    zt_sys_fail("connect(2)");
  }
  keep_alive(copy);
  return ZT_INT2FIX(n);
}

// Binds to a packed address such as the ones sock_s_pack_sockaddr_in and sock_s_pack_sockaddr_un
// build. The family inside the bytes has to suit the socket, which the system checks.
zt_value sock_bind(zt_value sock, zt_value addr) {
  ztsock_sockaddr_string_value(&addr);
  zt_io_record *fptr = io_record_of(sock);
  if (bind(fptr->fd, reinterpret_cast<const struct sockaddr *>(zt_string_ptr(addr)),
           static_cast<socklen_t>(zt_string_length(addr))) < 0)
    zt_sys_fail("bind(2)");
  return ZT_INT2FIX(0);
}

// Answers a pair of the new socket and the peer's address object.
zt_value sock_accept(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  // Has to be set to the full capacity before the call, because accept reads it as the buffer size
  // and then overwrites it with the address length.
  socklen_t len = sizeof(buf);
  zt_value sock2 = ztsock_s_accept(zt_cSocket, fptr->fd, &buf.addr, &len);
  // The length is clamped first, since a Unix peer with a full-length path can report one byte
  // more than its record holds.
  return zt_assoc_new(sock2, ztsock_io_socket_addrinfo(sock2, &buf.addr, ztsock_clamp_unix_len(&buf, len)));
}

// Same result as sock_accept, but through the non-blocking call, which needs the open record and
// not just the descriptor.
zt_value sock_accept_nonblock(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(buf);
  zt_value sock2 = ztsock_s_accept_nonblock(zt_cSocket, fptr, &buf.addr, &len);
  return zt_assoc_new(sock2, ztsock_io_socket_addrinfo(sock2, &buf.addr, ztsock_clamp_unix_len(&buf, len)));
}

zt_value sock_sysaccept(zt_value sock) {
  zt_io_record *fptr = io_record_of(sock);
  sockaddr_buf buf;
  socklen_t len = sizeof(buf);
  // Class 0 requests the descriptor itself, so the first element of the pair is not wrapped in a
  // socket object.
  zt_value fd = ztsock_s_accept(0, fptr->fd, &buf.addr, &len);
  return zt_assoc_new(fd, ztsock_io_socket_addrinfo(fd, &buf.addr, ztsock_clamp_unix_len(&buf, len)));
}

zt_value sock_recvfrom(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom(sock, argc, argv, RECV_FROM_SOCKET);
}
zt_value sock_recvfrom_nonblock(int argc, const zt_value *argv, zt_value sock) {
  return ztsock_s_recvfrom_nonblock(sock, argc, argv, RECV_FROM_SOCKET);
}

// ---- socket pairs

zt_value call_close(zt_value sock) { return zt_funcall(sock, zt_intern("close"), 0); }
zt_value ignore_error(zt_value, zt_value) { return ZT_VALUE_NIL; }
// Swallows an error from close. The block may have closed its socket already, and an error raised
// during clean-up would hide the one the block raised.
zt_value close_quietly(zt_value sock) { return zt_rescue(call_close, sock, ignore_error, ZT_VALUE_NIL); }
zt_value pair_yield_inner(zt_value pair) { return zt_yield(pair); }
// Yields the pair and then closes its second socket, even when the block raises. The first socket
// is closed by the outer ensure in ztsock_sock_s_socketpair, so a failure with one does not keep
// the other open.
zt_value pair_yield(zt_value pair) {
  return zt_ensure(pair_yield_inner, pair, close_quietly, zt_ary_entry(pair, 1));
}

zt_value sock_gethostname(zt_value) {
  zt_secure(3);
  char buf[NI_MAXHOST];
  // One byte is held back and set to NUL below, because gethostname need not terminate a name it
  // had to cut.
  if (gethostname(buf, sizeof(buf) - 1) < 0) zt_sys_fail("gethostname");
  buf[sizeof(buf) - 1] = '\0';
  return zt_str_new_cstr(buf);
}

zt_value sock_sockaddr(const struct sockaddr *addr, size_t) {
  switch (addr->sa_family) {
    case AF_INET:
      return zt_str_new(reinterpret_cast<const char *>(&reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr), 4);
    case AF_INET6:
      return zt_str_new(reinterpret_cast<const char *>(&reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr), 16);
    default:
      zt_raise(zt_eSocket, "unknown socket family:%d", addr->sa_family);
  }
}

// AI_CANONNAME makes the resolver supply the official host name along with the addresses. The list
// goes straight to ztsock_make_hostent, and this function keeps no holder of its own.
zt_value sock_s_gethostbyname(zt_value, zt_value host) {
  zt_secure(3);
  return ztsock_make_hostent(host, ztsock_addrinfo(host, ZT_VALUE_NIL, SOCK_STREAM, AI_CANONNAME),
                             sock_sockaddr);
}

// Expects the raw address bytes, not text. The result is a flat array of name, alias list, address
// type and then the addresses, so a host with two addresses gives five elements.
zt_value sock_s_gethostbyaddr(int argc, const zt_value *argv, zt_value) {
  zt_value addr, family;
  zt_scan_args(argc, argv, "11", &addr, &family);
  zt_string_value(&addr);
  int t;
  if (ZT_NIL_P(family))
    t = zt_string_length(addr) == 16 ? AF_INET6 : AF_INET;
  else
    t = ztsock_family_arg(family);
  struct hostent *h = gethostbyaddr(zt_string_ptr(addr), static_cast<socklen_t>(zt_string_length(addr)), t);
  if (!h) zt_raise(zt_eSocket, "host not found");
  zt_value ary = zt_ary_new();
  zt_ary_push(ary, zt_str_new_cstr(h->h_name));
  zt_value names = zt_ary_new();
  // Both lists in the record end with a null pointer, which stops the loops.
  for (char **p = h->h_aliases; p && *p; p++) zt_ary_push(names, zt_str_new_cstr(*p));
  zt_ary_push(ary, names);
  zt_ary_push(ary, ZT_INT2FIX(h->h_addrtype));
  for (char **p = h->h_addr_list; p && *p; p++) zt_ary_push(ary, zt_str_new(*p, h->h_length));
  return ary;
}

// Looks in the service database first and treats the name as a number if it is not found there.
zt_value sock_s_getservbyname(int argc, const zt_value *argv, zt_value) {
  zt_value service, proto;
  zt_scan_args(argc, argv, "11", &service, &proto);
  if (ZT_NIL_P(proto)) proto = zt_str_new_cstr("tcp");
  const char *servicename = zt_string_value_cstr(&service);
  const char *protoname = zt_string_value_cstr(&proto);
  struct servent *sp = getservbyname(servicename, protoname);
  // The database keeps the port in network byte order, so it is swapped back for the caller.
  if (sp) return ZT_INT2FIX(ntohs(sp->s_port));
  char *end = nullptr;
  // Base 0 accepts decimal, octal and hex: "8080" gives 8080 and "0x50" gives 80. With "80a"
  // parsing stops at the letter, end does not point at the terminator, and the name is reported as
  // unknown.
  unsigned long port = zolt_strtoul(servicename, &end, 0);
  if (*end != '\0') zt_raise(zt_eSocket, "no such service %s/%s", servicename, protoname);
  return ZT_INT2FIX(port);
}

zt_value sock_s_getservbyport(int argc, const zt_value *argv, zt_value) {
  zt_value port, proto;
  zt_scan_args(argc, argv, "11", &port, &proto);
  // Read as a long so that the range test can see values beyond 16 bits. 65536 would turn into 0
  // and -1 into 65535; both differ from the original and raise.
  long portnum = zt_num2long_inline(port);
  // ports are unsigned 16-bit numbers: 0 to 65535
  if (portnum != static_cast<uint16_t>(portnum))
    zt_raise(zt_eRangeError, "integer %ld too %s to convert into `int16_t'", portnum,
             portnum > 0 ? "big" : "small");
  if (ZT_NIL_P(proto)) proto = zt_str_new_cstr("tcp");
  const char *protoname = zt_string_value_cstr(&proto);
  // The lookup wants network byte order, the reverse of the swap in sock_s_getservbyname.
  struct servent *sp = getservbyport(htons(static_cast<uint16_t>(portnum)), protoname);
  if (!sp) zt_raise(zt_eSocket, "no such service for port %d/%s", static_cast<int>(portnum), protoname);
  return zt_tainted_str_new_cstr(sp->s_name);
}

// Host and port are required and the five arguments after them may be nil, in which case the
// matching hint stays zero and does not restrict the search. The answer has one array per address
// found.
zt_value sock_s_getaddrinfo(int argc, const zt_value *argv, zt_value) {
  zt_value host, port, family, socktype, protocol, flags, revlookup;
  zt_scan_args(argc, argv, "25", &host, &port, &family, &socktype, &protocol, &flags, &revlookup);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = ZT_NIL_P(family) ? AF_UNSPEC : ztsock_family_arg(family);
  if (!ZT_NIL_P(socktype)) hints.ai_socktype = ztsock_socktype_arg(socktype);
  if (!ZT_NIL_P(protocol)) hints.ai_protocol = zt_num2int_inline(protocol);
  if (!ZT_NIL_P(flags)) hints.ai_flags = zt_num2int_inline(flags);
  int norevlookup;
  // The global default applies both when the argument is nil and when it is not a recognised
  // choice.
  if (ZT_NIL_P(revlookup) || !ztsock_revlookup_flag(revlookup, &norevlookup))
    norevlookup = ztsock_do_not_reverse_lookup;
  // The holder frees the list on return, so the loop below may borrow its nodes.
  addrinfo_ptr res(ztsock_getaddrinfo(host, port, &hints, 0));
  if (!res) zt_raise(zt_eSocket, "host not found");
  zt_value base = zt_ary_new();
  for (struct addrinfo *r = res.get(); r; r = r->ai_next) {
    zt_value ary = ztsock_ipaddr(r->ai_addr, norevlookup);
    // Index 2 is replaced by the official name if the resolver supplied one. This has to precede
    // the pushes, which append family, socket type and protocol at the end.
    if (r->ai_canonname) zt_ary_store(ary, 2, zt_str_new_cstr(r->ai_canonname));
    zt_ary_push(ary, ZT_INT2FIX(r->ai_family));
    zt_ary_push(ary, ZT_INT2FIX(r->ai_socktype));
    zt_ary_push(ary, ZT_INT2FIX(r->ai_protocol));
    zt_ary_push(base, ary);
  }
  return base;
}

// Accepts a packed address string, or an array that is first resolved to an address. Both ways set
// sap, and the lookup further down is shared.
zt_value sock_s_getnameinfo(int argc, const zt_value *argv, zt_value) {
  zt_value sa, vflags;
  zt_scan_args(argc, argv, "11", &sa, &vflags);
  int flags = ZT_NIL_P(vflags) ? 0 : zt_num2int_inline(vflags);
  sockaddr_buf ss;
  std::memset(&ss, 0, sizeof(ss));
  const struct sockaddr *sap = &ss.addr;
  // Stays empty for a packed string. For an array it owns the memory sap points to, so it has to
  // outlive the name lookups.
  addrinfo_ptr res;
  zt_value tmp = zt_check_sockaddr_string_type(sa);
  if (!ZT_NIL_P(tmp)) {
    size_t len = static_cast<size_t>(zt_string_length(tmp));
    // Checked before the copy, which would otherwise overrun the buffer.
    if (len > sizeof(ss)) zt_raise(zt_eTypeError, "sockaddr length too big");
    std::memcpy(&ss, zt_string_ptr(tmp), len);
    // The family field takes up the first two bytes, so a shorter string has none to judge by.
    // Beyond that, the length has to match the record size of the family exactly.
    if (len < 2 || len != ztsock_ip_sockaddr_len(ss.addr.sa_family))
      zt_raise(zt_eTypeError, "sockaddr size differs - should not happen");
  } else {
    tmp = zt_check_array_type(sa);
    if (ZT_NIL_P(tmp)) zt_raise(zt_eTypeError, "expecting String or Array");
    long n = zt_array_length(tmp);
    zt_value af, port, host;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Three elements are family, port and host. With four or more, the element at index 3 is
    // preferred as a numeric address and index 2 is the fallback when it is nil.
    if (n == 3) {
      af = zt_ary_entry(tmp, 0);
      port = zt_ary_entry(tmp, 1);
      host = zt_ary_entry(tmp, 2);
    } else if (n >= 4) {
      af = zt_ary_entry(tmp, 0);
      port = zt_ary_entry(tmp, 1);
      host = zt_ary_entry(tmp, 3);
      if (ZT_NIL_P(host))
        host = zt_ary_entry(tmp, 2);
      else
        hints.ai_flags |= AI_NUMERICHOST;
    } else {
      zt_raise(zt_eArgError, "array size should be 3 or 4, %ld given", n);
    }
    char hbuf[1024], pbuf[1024];
    const char *hptr = nullptr, *pptr = nullptr;
    if (!ZT_NIL_P(host)) {
      zt_string_value(&host);
      size_t l = static_cast<size_t>(zt_string_length(host));
      // The resolver takes C strings and would stop at an embedded NUL, silently looking up a
      // shorter name than the one given.
      if (std::memchr(zt_string_ptr(host), '\0', l)) zt_raise(zt_eArgError, "string contains null byte");
      if (l > sizeof(hbuf) - 1) l = sizeof(hbuf) - 1;
      std::memcpy(hbuf, zt_string_ptr(host), l);
      hbuf[l] = '\0';
      hptr = hbuf;
    }
    if (!ZT_NIL_P(port)) {
      if (ZT_FIXNUM_P(port)) {
        // The resolver wants the service as text, so 80 becomes "80".
        zolt_snprintf(pbuf, sizeof(pbuf), "%ld", static_cast<long>(ZT_FIX2LONG(port)));
      } else {
        zt_string_value(&port);
        size_t l = static_cast<size_t>(zt_string_length(port));
        if (std::memchr(zt_string_ptr(port), '\0', l)) zt_raise(zt_eArgError, "string contains null byte");
        if (l > sizeof(pbuf) - 1) l = sizeof(pbuf) - 1;
        std::memcpy(pbuf, zt_string_ptr(port), l);
        pbuf[l] = '\0';
      }
      pptr = pbuf;
    }
    // Naming one socket type keeps the resolver from listing the same address once per type. It
    // follows NI_DGRAM, so the service name is looked up for the matching protocol.
    hints.ai_socktype = (flags & NI_DGRAM) ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_family = ZT_NIL_P(af) ? AF_UNSPEC : ztsock_family_arg(af);
    struct addrinfo *r = nullptr;
    int error = zt_getaddrinfo(hptr, pptr, &hints, &r);
    // Ownership is taken before the error test, so the list has a holder before anything else can
    // raise.
    res.reset(r);
    if (error) ztsock_raise_socket_error("getaddrinfo", error);
    sap = res->ai_addr;
  }
  char hbuf[1024], pbuf[1024];
  int error = zt_getnameinfo(sap, ztsock_ip_sockaddr_len(sap->sa_family), hbuf, sizeof(hbuf), pbuf,
                             sizeof(pbuf), flags);
  if (error) ztsock_raise_socket_error("getnameinfo", error);
  // An array may resolve to several addresses. The further ones have to give the same host and
  // service text as the first, or there is no single answer and the call raises. For a packed
  // string res is empty and this is skipped.
  if (res) {
    for (struct addrinfo *r = res->ai_next; r; r = r->ai_next) {
      char hbuf2[1024], pbuf2[1024];
      error = zt_getnameinfo(r->ai_addr, ztsock_ip_sockaddr_len(r->ai_addr->sa_family), hbuf2,
                             sizeof(hbuf2), pbuf2, sizeof(pbuf2), flags);
      if (error) ztsock_raise_socket_error("getnameinfo", error);
      if (std::strcmp(hbuf, hbuf2) != 0 || std::strcmp(pbuf, pbuf2) != 0)
        zt_raise(zt_eSocket, "sockaddr resolved to multiple nodename");
    }
  }
  return zt_assoc_new(zt_str_new_cstr(hbuf), zt_str_new_cstr(pbuf));
}

// Resolves host and port and answers the bytes of the first address found; further results are
// dropped. The taint of both arguments carries over to the string.
zt_value sock_s_pack_sockaddr_in(zt_value, zt_value port, zt_value host) {
  addrinfo_ptr res(ztsock_addrinfo(host, port, 0, 0));
  zt_value addr = zt_str_new(reinterpret_cast<const char *>(res->ai_addr), res->ai_addrlen);
  zt_obj_infect(addr, port);
  zt_obj_infect(addr, host);
  return addr;
}

// Reverses sock_s_pack_sockaddr_in and answers port and host. The checks run from cheap to
// specific: enough bytes for a family, an IP family, then enough bytes for that family's record.
zt_value sock_s_unpack_sockaddr_in(zt_value, zt_value addr) {
  const char *p = ztsock_sockaddr_string_value_ptr(&addr);
  size_t len = static_cast<size_t>(zt_string_length(addr));
  if (len < 2) zt_raise(zt_eArgError, "too short sockaddr");
  sockaddr_buf buf;
  std::memset(&buf, 0, sizeof(buf));
  // Copying into the zeroed union gives proper alignment, and bytes missing from a short string
  // read as zero. Input beyond 256 bytes is cut, which does not matter because an IP record ends
  // well before that.
  std::memcpy(&buf, p, len < sizeof(buf) ? len : sizeof(buf));
  int family = buf.addr.sa_family;
  if (family != AF_INET && family != AF_INET6)
    zt_raise(zt_eArgError, "not an AF_INET/AF_INET6 sockaddr");
  // the port and address are read only from a record long enough for its family
  if (len < ztsock_ip_sockaddr_len(family)) zt_raise(zt_eArgError, "too short sockaddr");
  zt_value host = ztsock_make_ipaddr(&buf.addr);
  zt_obj_infect(host, addr);
  // The port sits in a different member for each family, and is stored in network byte order in
  // both.
  int port = ntohs(family == AF_INET ? buf.in.sin_port : buf.in6.sin6_port);
  return zt_assoc_new(ZT_INT2FIX(port), host);
}

// Builds a Unix socket address from a path.
zt_value sock_s_pack_sockaddr_un(zt_value, zt_value path) {
  zt_string_value(&path);
  struct sockaddr_un sun;
  std::memset(&sun, 0, sizeof(sun));
  sun.sun_family = AF_UNIX;
  size_t len = static_cast<size_t>(zt_string_length(path));
  // A path that fills sun_path exactly is accepted, without room for a terminator. On Linux that
  // means 108 bytes pass and 109 raise.
  if (len > sizeof(sun.sun_path))
    zt_raise(zt_eArgError, "too long unix socket path (%zu bytes given but %zu bytes max)", len,
             sizeof(sun.sun_path));
  // A leading NUL is allowed because Linux uses it to mark names in the abstract namespace, which
  // have no file.
  ztsock_check_unix_path(path, true);
  std::memcpy(sun.sun_path, zt_string_ptr(path), len);
  // The string is cut to the length computed for this path, since the length of a Unix address is
  // part of its meaning, above all for abstract names.
  zt_value addr = zt_str_new(reinterpret_cast<const char *>(&sun), ztsock_unix_sockaddr_len(path));
  zt_obj_infect(addr, path);
  return addr;
}

// Reverses sock_s_pack_sockaddr_un and answers the path.
zt_value sock_s_unpack_sockaddr_un(zt_value, zt_value addr) {
  const char *p = ztsock_sockaddr_string_value_ptr(&addr);
  size_t len = static_cast<size_t>(zt_string_length(addr));
  if (len < 2) zt_raise(zt_eArgError, "too short sockaddr");
  sockaddr_buf buf;
  std::memset(&buf, 0, sizeof(buf));
  std::memcpy(&buf, p, len < sizeof(buf) ? len : sizeof(buf));
  if (buf.addr.sa_family != AF_UNIX) zt_raise(zt_eArgError, "not an AF_UNIX sockaddr");
  // The buffer is larger than sockaddr_un, so an oversized string has been copied by now, but it
  // is refused before its path is read. On Linux the record has 110 bytes, so 111 raise.
  if (len > sizeof(struct sockaddr_un))
    zt_raise(zt_eTypeError, "too long sockaddr_un - %ld longer than %d", static_cast<long>(len),
             static_cast<int>(sizeof(struct sockaddr_un)));
  // The real length is passed along because the path need not end in a NUL; the length tells where
  // it stops.
  zt_value path = ztsock_unixpath_str(&buf.un, static_cast<socklen_t>(len));
  zt_obj_infect(path, addr);
  return path;
}

// Derives the record length from the family, as an interface entry carries no length of its own on
// Linux. Null gives nil.
zt_value sockaddr_obj(const struct sockaddr *addr) {
  if (!addr) return ZT_VALUE_NIL;
  socklen_t len = addr->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6)
                  : addr->sa_family == AF_UNIX ? sizeof(struct sockaddr_un)
                                               : sizeof(struct sockaddr_in);
  return ztsock_addrinfo_new(addr, len, addr->sa_family, 0, 0, ZT_VALUE_NIL, ZT_VALUE_NIL);
}

// Lets unique_ptr release the whole interface list with the call that matches getifaddrs.
struct ifaddrs_deleter {
  void operator()(struct ifaddrs *p) const { freeifaddrs(p); }
};

zt_value sock_s_ip_address_list(zt_value) {
  struct ifaddrs *ifp = nullptr;
  if (getifaddrs(&ifp) == -1) zt_sys_fail("getifaddrs");
  // Owns the list from here on, so it is freed on return. The loop pointer only borrows its nodes.
  std::unique_ptr<struct ifaddrs, ifaddrs_deleter> holder(ifp);
  zt_value list = zt_ary_new();
  for (struct ifaddrs *p = ifp; p; p = p->ifa_next) {
    // An interface can have no address at all, so null is tested before the family is read.
    // Entries of other families, such as link-layer ones, are skipped. An interface with several
    // addresses appears once for each.
    if (p->ifa_addr && (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6))
      zt_ary_push(list, sockaddr_obj(p->ifa_addr));
  }
  return list;
}

}  // namespace

// Exported as well as bound as the listen method, so other units can share it. The backlog is
// converted before the record is fetched, and a failing listen raises.
ZTSOCK_EXPORT zt_value ztsock_sock_listen(zt_value sock, zt_value log) {
  zt_secure(4);
  int backlog = zt_num2int_inline(log);
  zt_io_record *fptr = io_record_of(sock);
  if (listen(fptr->fd, backlog) < 0) zt_sys_fail("listen(2)");
  return ZT_INT2FIX(0);
}

// Creates two connected sockets of the given class. Without a block it returns them as a pair that
// the caller must close; with one it yields the pair and closes both afterwards.
ZTSOCK_EXPORT zt_value ztsock_sock_s_socketpair(int argc, const zt_value *argv, zt_value klass) {
  zt_value domain, type, protocol;
  zt_scan_args(argc, argv, "21", &domain, &type, &protocol);
  int d = ztsock_family_arg(domain);
  int t = ztsock_socktype_arg(type);
  int p = ZT_NIL_P(protocol) ? 0 : zt_num2int_inline(protocol);
  int sp[2];
  if (ztsock_socketpair(d, t, p, sp) < 0) zt_sys_fail("socketpair(2)");
  // Both descriptors are guarded before the first object is made. If wrapping one fails, the other
  // is still held, and each guard is released just after its own socket has taken over.
  fd_guard g0(sp[0]), g1(sp[1]);
  zt_value s1 = ztsock_init_sock(zt_obj_alloc(klass), sp[0]);
  g0.release();
  zt_value s2 = ztsock_init_sock(zt_obj_alloc(klass), sp[1]);
  g1.release();
  zt_value r = zt_assoc_new(s1, s2);
  // The inner ensure closes s2 and this one closes s1, in that order. The block's value becomes
  // the result of the call.
  if (zt_block_given_p()) return zt_ensure(pair_yield, r, close_quietly, s1);
  return r;
}

// Binds the methods to an existing class. A count of -1 marks functions that take argc and argv
// and sort out optional arguments themselves through zt_scan_args or a helper.
void ztsock_init_socket() {
  using zolt::method_fn;
  zolt::define_methods(zt_cSocket, {
      {"initialize", method_fn(sock_initialize), -1},
      {"connect", method_fn(sock_connect), 1},
      {"connect_nonblock", method_fn(sock_connect_nonblock), 1},
      {"bind", method_fn(sock_bind), 1},
      {"listen", method_fn(ztsock_sock_listen), 1},
      {"accept", method_fn(sock_accept), 0},
      {"accept_nonblock", method_fn(sock_accept_nonblock), 0},
      {"sysaccept", method_fn(sock_sysaccept), 0},
      {"recvfrom", method_fn(sock_recvfrom), -1},
      {"recvfrom_nonblock", method_fn(sock_recvfrom_nonblock), -1},
  });
  // Some names share one function: pair with socketpair, sockaddr_in with pack_sockaddr_in, and
  // sockaddr_un with pack_sockaddr_un. A change to one therefore changes its twin.
  zolt::define_singleton_methods(zt_cSocket, {
      {"socketpair", method_fn(ztsock_sock_s_socketpair), -1},
      {"pair", method_fn(ztsock_sock_s_socketpair), -1},
      {"gethostname", method_fn(sock_gethostname), 0},
      {"gethostbyname", method_fn(sock_s_gethostbyname), 1},
      {"gethostbyaddr", method_fn(sock_s_gethostbyaddr), -1},
      {"getservbyname", method_fn(sock_s_getservbyname), -1},
      {"getservbyport", method_fn(sock_s_getservbyport), -1},
      {"getaddrinfo", method_fn(sock_s_getaddrinfo), -1},
      {"getnameinfo", method_fn(sock_s_getnameinfo), -1},
      {"sockaddr_in", method_fn(sock_s_pack_sockaddr_in), 2},
      {"pack_sockaddr_in", method_fn(sock_s_pack_sockaddr_in), 2},
      {"unpack_sockaddr_in", method_fn(sock_s_unpack_sockaddr_in), 1},
      {"sockaddr_un", method_fn(sock_s_pack_sockaddr_un), 1},
      {"pack_sockaddr_un", method_fn(sock_s_pack_sockaddr_un), 1},
      {"unpack_sockaddr_un", method_fn(sock_s_unpack_sockaddr_un), 1},
      {"ip_address_list", method_fn(sock_s_ip_address_list), 0},
  });
}
