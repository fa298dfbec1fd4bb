// Shared declarations of the socket plug-in's units.
#ifndef ZOLT_EXT_SOCKET_SOCK_H
#define ZOLT_EXT_SOCKET_SOCK_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zolt/io.h"
#include "zolt/thread.h"
#include "zolt/zolt.h"

// Without braces, extern "C" also turns a variable line into a mere declaration, so this header
// can be included by several units without defining the variables in each.
#define ZTSOCK_EXPORT extern "C" ZT_API

// IO mode bit that belongs to this plug-in: address queries report numeric hosts.
constexpr int ZT_IO_NO_REVERSE_LOOKUP = 0x100;

// Address buffers keep the historical 256 bytes (larger than any record here).
constexpr size_t kSockaddrMax = 256;
// Lets one buffer be filled as raw bytes or by the kernel and then read through the member that
// fits. Read addr.sa_family first, then use in, in6 or un accordingly. The union also gives the
// bytes the alignment these records need, which a plain char array would not.
union sockaddr_buf {
  struct sockaddr addr;
  struct sockaddr_in in;
  struct sockaddr_in6 in6;
  struct sockaddr_un un;
  struct sockaddr_storage storage;
  char place_holder[kSockaddrMax];
};

// Declarations only; each variable needs one definition in a source file. The class values are
// assigned at start-up, as ztsock_init_sockopt does for zt_cSockOpt, and are not usable before
// that.
ZTSOCK_EXPORT zt_value zt_cBasicSocket, zt_cSocket, zt_eSocket, zt_cIPSocket, zt_cTCPSocket,
    zt_cTCPServer, zt_cUDPSocket, zt_cUNIXSocket, zt_cUNIXServer, zt_cSockOpt, zt_cAddrinfo;
// Default for lookups whose caller gives no usable choice; sock_s_getaddrinfo falls back to it.
ZTSOCK_EXPORT int32_t ztsock_do_not_reverse_lookup;

// Passed as the plain int kind of the recvfrom functions below. Socket itself passes
// RECV_FROM_SOCKET.
enum RecvKind { RECV_PLAIN = 0, RECV_FROM_IP = 1, RECV_FROM_UNIX = 2, RECV_FROM_SOCKET = 3 };

// Owns nothing: to is a borrowed pointer with tolen as its length in bytes, and there is no
// destructor. Whoever fills it keeps the address and the message alive until the send is over.
struct socket_send_args {
  int fd;
  int flags;
  zt_value mesg;
  const struct sockaddr *to;
  socklen_t tolen;
};

// ---- unit initialisers ----
void ztsock_init_basicsocket();
void ztsock_init_socket_init();
// Adds methods to zt_cSocket without creating it, so the class has to be defined before this runs.
void ztsock_init_socket();
void ztsock_init_ipsocket();
void ztsock_init_tcpsocket();
void ztsock_init_tcpserver();
void ztsock_init_sockssocket();
void ztsock_init_udpsocket();
void ztsock_init_unixsocket();
void ztsock_init_unixserver();
// Also needs zt_cSocket, because Option is defined beneath it.
void ztsock_init_sockopt();
void ztsock_init_ancdata();
void ztsock_init_addrinfo();
void ztsock_init_socket_constants();

// ---- descriptors and blocking calls (init.cpp) ----
ZTSOCK_EXPORT zt_value ztsock_init_sock(zt_value sock, int fd);
// Callers in socket.cpp hold the descriptor in an fd_guard across this call and release the guard
// once it has returned, since from then on the socket object is responsible for closing it.
ZTSOCK_EXPORT int ztsock_socket(int domain, int type, int proto);
ZTSOCK_EXPORT int ztsock_socketpair(int domain, int type, int proto, int sv[2]);
// Takes the length as int, so callers convert from the string's long. Socket's own connect passes
// 0 for socks.
ZTSOCK_EXPORT int ztsock_connect(int fd, const struct sockaddr *addr, int len, int socks);
// On entry len holds the capacity of the address buffer, and afterwards the length of the peer
// address. A klass of 0 is how sysaccept asks for the bare descriptor instead of a socket object.
ZTSOCK_EXPORT zt_value ztsock_s_accept(zt_value klass, int fd, struct sockaddr *addr,
                                       socklen_t *len);
// Takes the whole open record where the blocking form takes a bare descriptor.
ZTSOCK_EXPORT zt_value ztsock_s_accept_nonblock(zt_value klass, zt_io_record *fptr,
                                                struct sockaddr *addr, socklen_t *len);
ZTSOCK_EXPORT zt_value ztsock_s_recvfrom(zt_value sock, int argc, const zt_value *argv,
                                         int kind);
ZTSOCK_EXPORT zt_value ztsock_s_recvfrom_nonblock(zt_value sock, int argc, const zt_value *argv,
                                                  int kind);
ZTSOCK_EXPORT zt_value ztsock_send_blocking(void *data);
ZTSOCK_EXPORT zt_value ztsock_sendto_blocking(void *data);
// Does not return, so callers go on without an else branch. The error is a resolver code from
// getaddrinfo or getnameinfo, not an errno value, and reason names the call that failed.
ZTSOCK_EXPORT void ztsock_raise_socket_error(const char *reason, int error) ZT_NORETURN;
ZTSOCK_EXPORT int ztsock_getfamily(int fd);
// The open record of a socket object (IOError "closed stream" otherwise).
zt_io_record *io_record_of(zt_value sock);
// Linux reports 2 + 108 + 1 bytes for a socket bound to a full-length path: the excess
// NUL is dropped so the address fits its record.
socklen_t ztsock_clamp_unix_len(const void *addr, socklen_t len);

// ---- resolver and address conversion (ztaddrinfo.cpp) ----
struct addrinfo_deleter {
  // Frees the whole linked list, not one node, so hold just the head in an addrinfo_ptr. Nodes
  // reached through ai_next are borrowed and die with it.
  void operator()(struct addrinfo *ai) const {
    if (ai) freeaddrinfo(ai);
  }
};
using addrinfo_ptr = std::unique_ptr<struct addrinfo, addrinfo_deleter>;

ZTSOCK_EXPORT int zt_getaddrinfo(const char *node, const char *service,
                                 const struct addrinfo *hints, struct addrinfo **res);
ZTSOCK_EXPORT int zt_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host,
                                 size_t hostlen, char *serv, size_t servlen, int flags);
// The result is a raw list. The callers in socket.cpp that walk or copy it put it into an
// addrinfo_ptr at once, so it is freed on the way out.
ZTSOCK_EXPORT struct addrinfo *ztsock_getaddrinfo(zt_value host, zt_value port,
                                                  struct addrinfo *hints, int socktype_hack);
ZTSOCK_EXPORT struct addrinfo *ztsock_addrinfo(zt_value host, zt_value port, int socktype,
                                               int flags);
ZTSOCK_EXPORT zt_value ztsock_ipaddr(const struct sockaddr *sockaddr, int norevlookup);
ZTSOCK_EXPORT zt_value ztsock_make_ipaddr(const struct sockaddr *addr);
ZTSOCK_EXPORT zt_value ztsock_unixpath_str(const struct sockaddr_un *sockaddr, socklen_t len);
ZTSOCK_EXPORT zt_value ztsock_unixaddr(const struct sockaddr_un *sockaddr, socklen_t len);
ZTSOCK_EXPORT socklen_t ztsock_unix_sockaddr_len(zt_value path);
// The callback turns each address into the form the caller wants. Socket passes sock_sockaddr,
// which yields raw address bytes instead of text.
ZTSOCK_EXPORT zt_value ztsock_make_hostent(zt_value host, struct addrinfo *addr,
                                           zt_value (*ipaddr)(const struct sockaddr *, size_t));
ZTSOCK_EXPORT zt_value ztsock_freeaddrinfo(struct addrinfo *addr);
char *host_str(zt_value host, char *hbuf, size_t hbuflen, int *flags_ptr);
char *port_str(zt_value port, char *pbuf, size_t pbuflen, int *flags_ptr);
// Length of an IP address record of the family, as getnameinfo wants it.
socklen_t ztsock_ip_sockaddr_len(int family);
// ArgumentError "string contains null byte" when bytes after a NUL are not all NUL.
void ztsock_check_unix_path(zt_value path, bool allow_leading_nul);

// ---- Addrinfo (ztaddrinfo.cpp) ----
ZTSOCK_EXPORT zt_value ztsock_addrinfo_new(const struct sockaddr *addr, socklen_t len, int family,
                                           int socktype, int protocol, zt_value canonname,
                                           zt_value inspectname);
ZTSOCK_EXPORT zt_value ztsock_fd_socket_addrinfo(int fd, const struct sockaddr *addr,
                                                 socklen_t len);
ZTSOCK_EXPORT zt_value ztsock_io_socket_addrinfo(zt_value io, const struct sockaddr *addr,
                                                 socklen_t len);
// Works through a pointer, so the caller's variable may hold a different value afterwards. Take
// the length and the bytes from that variable after the call, not from the original argument.
ZTSOCK_EXPORT zt_value ztsock_sockaddr_string_value(volatile zt_value *v);
ZTSOCK_EXPORT char *ztsock_sockaddr_string_value_ptr(volatile zt_value *v);
// The testing counterpart: sock_s_getnameinfo reads a nil answer as "not an address string" and
// goes on to try an array.
ZTSOCK_EXPORT zt_value zt_check_sockaddr_string_type(zt_value v);
ZTSOCK_EXPORT zt_value ztsock_addrinfo_inspect_sockaddr(zt_value self);

// ---- constants (constants.cpp) ----
using name_converter = int (*)(const char *, long, int *);
// One list of names from which declarations are generated. The list macro stays defined after its
// use here, so another unit can expand it with a different X. A name added here declares a
// function that must also be defined.
#define ZTSOCK_CONVERTERS(X)                                                                  \
  X(family) X(socktype) X(ipproto) X(ip_level) X(unknown_level) X(so_optname) X(ip_optname) \
      X(ipv6_optname) X(tcp_optname) X(udp_optname) X(shutdown_how) X(scm_optname)
// Pastes the name into the middle: family becomes ztsock_family_to_int(const char *, long, int *).
#define ZTSOCK_DECLARE_CONVERTER(k) ZTSOCK_EXPORT int ztsock_##k##_to_int(const char *, long, int *);
ZTSOCK_CONVERTERS(ZTSOCK_DECLARE_CONVERTER)
#undef ZTSOCK_DECLARE_CONVERTER
#define ZTSOCK_READERS(X)                                                                   \
  X(family) X(family_noprefix) X(protocol_family) X(socktype) X(ipproto) X(iplevel)        \
      X(so_optname) X(ip_optname) X(ipv6_optname) X(tcp_optname) X(udp_optname) X(scm_optname) \
          X(local_optname)
#define ZTSOCK_DECLARE_READER(k) ZTSOCK_EXPORT zt_ident ztsock_intern_##k(int);
ZTSOCK_READERS(ZTSOCK_DECLARE_READER)
#undef ZTSOCK_DECLARE_READER
ZTSOCK_EXPORT int ztsock_family_arg(zt_value domain);
ZTSOCK_EXPORT int ztsock_socktype_arg(zt_value type);
// Needs the family already resolved to a number, so call ztsock_family_arg first.
ZTSOCK_EXPORT int ztsock_level_arg(int family, zt_value level);
// Needs both the family and the level, which makes it the last step of the three when an option is
// resolved.
ZTSOCK_EXPORT int ztsock_optname_arg(int family, int level, zt_value optname);
ZTSOCK_EXPORT int ztsock_cmsg_type_arg(int family, int level, zt_value type);
ZTSOCK_EXPORT int ztsock_shutdown_how_arg(zt_value how);

// ---- Socket::Option (option.cpp) ----
ZTSOCK_EXPORT zt_value ztsock_sockopt_new(int family, int level, int optname, zt_value data);

// ---- messages (ancdata.cpp) ----
ZTSOCK_EXPORT zt_value ztsock_bsock_sendmsg(int argc, const zt_value *argv, zt_value sock);
ZTSOCK_EXPORT zt_value ztsock_bsock_sendmsg_nonblock(int argc, const zt_value *argv, zt_value sock);
ZTSOCK_EXPORT zt_value ztsock_bsock_recvmsg(int argc, const zt_value *argv, zt_value sock);
ZTSOCK_EXPORT zt_value ztsock_bsock_recvmsg_nonblock(int argc, const zt_value *argv, zt_value sock);

// ---- shared by the socket classes ----
ZTSOCK_EXPORT zt_value ztsock_sock_listen(zt_value sock, zt_value log);
ZTSOCK_EXPORT zt_value ztsock_sock_s_socketpair(int argc, const zt_value *argv, zt_value klass);
// A zero result means the argument was not usable as a choice, and the caller then has to set
// norevlookup itself.
ZTSOCK_EXPORT int ztsock_revlookup_flag(zt_value revlookup, int *norevlookup);
ZTSOCK_EXPORT zt_value ztsock_init_inetsock(zt_value sock, zt_value remote_host,
                                            zt_value remote_serv, zt_value local_host,
                                            zt_value local_serv, int type);
zt_value ztsock_init_unixsock(zt_value sock, zt_value path, int server);
ZTSOCK_EXPORT ssize_t ztsock_recvmsg(int fd, struct msghdr *msg, int flags);

// Closes a descriptor unless released; errno survives the close.
struct fd_guard {
  int fd;
  // A value of -1 stands for "holds nothing", the same state release leaves behind.
  explicit fd_guard(int f = -1) : fd(f) {}
  // Copying is forbidden because two guards on one descriptor would close it twice, and the second
  // close could hit a number the system has since handed out again.
  fd_guard(const fd_guard &) = delete;
  fd_guard &operator=(const fd_guard &) = delete;
  ~fd_guard() { reset(); }
  void reset();
  // Gives up ownership without closing: the destructor then finds -1, and the caller or the new
  // owner must close the descriptor.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// ---- basicsocket.cpp ----
ZTSOCK_EXPORT zt_value ztsock_bsock_send(int argc, const zt_value *argv, zt_value sock);

// Keeps a value visibly alive on the stack until here.
inline void keep_alive(zt_value v) { __asm__ volatile("" : : "g"(v) : "memory"); }

#endif
