// The resolver calls (run without the interpreter lock), the conversions between socket
// addresses and script values, and the Addrinfo class with its marshal form.
#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <string_view>

#include "sock.h"

// ---------------------------------------------------------------- resolver calls

namespace {

// Resolves names, converts between kernel addresses and script values, and implements Addrinfo.
// Host and service values are first copied into C buffers, and the resolver then runs on these
// without the interpreter lock. An Addrinfo holds a record with the raw address bytes, their
// length and the family, type and protocol; the object has no record until a constructor or the
// marshal loader attaches one, and the accessors rely on that to detect uninitialized objects.
// Resolver lists are held by owning pointers, so a raise during conversion still frees them.
struct getaddrinfo_arg {
  const char *node;
  const char *service;
  const struct addrinfo *hints;
  struct addrinfo **res;
};

// Runs without the interpreter lock, so it must touch no script values; it reads plain C pointers
// and returns the resolver's status packed into the pointer result.
void *nogvl_getaddrinfo(void *p) {
  auto *a = static_cast<getaddrinfo_arg *>(p);
  return reinterpret_cast<void *>(static_cast<intptr_t>(getaddrinfo(a->node, a->service, a->hints, a->res)));
}

// Lives on the caller's stack for the length of the call; the output buffers belong to the caller
// as well.
struct getnameinfo_arg {
  const struct sockaddr *sa;
  socklen_t salen;
  char *host;
  size_t hostlen;
  char *serv;
  size_t servlen;
  int flags;
};

void *nogvl_getnameinfo(void *p) {
  auto *a = static_cast<getnameinfo_arg *>(p);
  return reinterpret_cast<void *>(static_cast<intptr_t>(
      getnameinfo(a->sa, a->salen, a->host, static_cast<socklen_t>(a->hostlen), a->serv,
                  static_cast<socklen_t>(a->servlen), a->flags)));
}

// A NUL inside a host or service text would cut it short where the resolver reads it.
void check_no_nul(zt_value str) {
  if (std::memchr(zt_string_ptr(str), '\0', static_cast<size_t>(zt_string_length(str))))
    zt_raise(zt_eArgError, "string contains null byte");
}

// Writes the numeric form and asks for no name lookup, so it needs no name server. The length
// comes from the family, so the address must be a complete IPv4 or IPv6 structure.
void make_ipaddr0(const struct sockaddr *addr, char *buf, size_t len) {
  int error = zt_getnameinfo(addr, ztsock_ip_sockaddr_len(addr->sa_family), buf, len, nullptr, 0,
                             NI_NUMERICHOST);
  if (error) ztsock_raise_socket_error("getnameinfo", error);
}

// Expects the address in network byte order, as it is stored unchanged.
void make_inetaddr(uint32_t host, char *buf, size_t len) {
  struct sockaddr_in sin;
  std::memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = host;
  make_ipaddr0(reinterpret_cast<struct sockaddr *>(&sin), buf, len);
}

// True when the whole text parses as decimal: "80" passes, while "http", "80x", an empty text and
// null do not.
int str_is_number(const char *p) {
  if (!p || *p == '\0') return 0;
  char *ep = nullptr;
  zolt_strtoul(p, &ep, 10);
  return ep && *ep == '\0' ? 1 : 0;
}

}  // namespace

// Families other than IPv6 get the IPv4 size, so callers should pass IP addresses.
socklen_t ztsock_ip_sockaddr_len(int family) {
  return family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
}

ZTSOCK_EXPORT int zt_getaddrinfo(const char *node, const char *service,
                                 const struct addrinfo *hints, struct addrinfo **res) {
  // The argument bundle can stay on the stack because the call returns only when the resolver has
  // finished.
  getaddrinfo_arg arg{node, service, hints, res};
  return static_cast<int>(reinterpret_cast<intptr_t>(
      zt_thread_call_without_gvl(nogvl_getaddrinfo, &arg, ZT_UNBLOCK_IO, nullptr)));
}

ZTSOCK_EXPORT int zt_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host,
                                 size_t hostlen, char *serv, size_t servlen, int flags) {
  getnameinfo_arg arg{sa, salen, host, hostlen, serv, servlen, flags};
  return static_cast<int>(reinterpret_cast<intptr_t>(
      zt_thread_call_without_gvl(nogvl_getnameinfo, &arg, ZT_UNBLOCK_IO, nullptr)));
}

// Turns a host value into text for the resolver, using the caller's buffer; nil gives null, which
// the resolver reads as no host. Where the text is generated from a number or a special name, the
// numeric-host flag is added so that no lookup takes place. A null flags pointer is accepted.
char *host_str(zt_value host, char *hbuf, size_t hbuflen, int *flags_ptr) {
  if (ZT_NIL_P(host)) return nullptr;
  if (ZT_TEST(zt_obj_is_kind_of(host, zt_cInteger))) {
    uint32_t i = static_cast<uint32_t>(zt_num2uint(host));
    make_inetaddr(htonl(i), hbuf, hbuflen);
    if (flags_ptr) *flags_ptr |= AI_NUMERICHOST;
    return hbuf;
  }
  zt_string_value(&host);
  zt_check_safe_obj(host);
  // Must come before the copy, since the resolver would stop at an inner NUL and look up a
  // different, shorter name.
  check_no_nul(host);
  std::string_view name(zt_string_ptr(host), static_cast<size_t>(zt_string_length(host)));
  if (name.empty() || name == "<any>") {
    make_inetaddr(INADDR_ANY, hbuf, hbuflen);
    if (flags_ptr) *flags_ptr |= AI_NUMERICHOST;
  } else if (name == "<broadcast>") {
    make_inetaddr(INADDR_BROADCAST, hbuf, hbuflen);
    if (flags_ptr) *flags_ptr |= AI_NUMERICHOST;
  } else if (name.size() >= hbuflen) {
    // Equal length is rejected too, because the terminating NUL needs one more byte.
    zt_raise(zt_eArgError, "hostname too long (%zu)", name.size());
  } else {
    std::memcpy(hbuf, name.data(), name.size());
    hbuf[name.size()] = '\0';
  }
  // The string must stay reachable until its bytes are copied, as the raw pointer alone does not
  // hold it.
  keep_alive(host);
  return hbuf;
}

// Service counterpart of host_str. A small integer such as 80 becomes "80" with the
// numeric-service flag, while text is copied unchanged and may be a name such as "http". Nil gives
// null.
char *port_str(zt_value port, char *pbuf, size_t pbuflen, int *flags_ptr) {
  if (ZT_NIL_P(port)) return nullptr;
  if (ZT_FIXNUM_P(port)) {
    zolt_snprintf(pbuf, pbuflen, "%ld", static_cast<long>(ZT_FIX2LONG(port)));
    if (flags_ptr) *flags_ptr |= AI_NUMERICSERV;
    return pbuf;
  }
  zt_string_value(&port);
  zt_check_safe_obj(port);
  // Same rule as for hosts: an inner NUL would make the resolver see a shortened service.
  check_no_nul(port);
  size_t len = static_cast<size_t>(zt_string_length(port));
  if (len >= pbuflen) zt_raise(zt_eArgError, "service name too long (%zu)", len);
  std::memcpy(pbuf, zt_string_ptr(port), len);
  pbuf[len] = '\0';
  keep_alive(port);
  return pbuf;
}

// Converts both values, merges the flags gained on the way into the caller's hints and returns a
// list the caller must free. The hints are modified, so a caller that reuses them sees the added
// flags and possibly a changed socket type.
ZTSOCK_EXPORT struct addrinfo *ztsock_getaddrinfo(zt_value host, zt_value port,
                                                  struct addrinfo *hints, int socktype_hack) {
  char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
  int additional_flags = 0;
  char *hostp = host_str(host, hbuf, sizeof(hbuf), &additional_flags);
  char *portp = port_str(port, pbuf, sizeof(pbuf), &additional_flags);
  // With a numeric port and no socket type the resolver can return the same address once per type;
  // fixing one type avoids the repeats. Callers that want these variants pass 0 for socktype_hack.
  if (socktype_hack && hints->ai_socktype == 0 && str_is_number(portp))
    hints->ai_socktype = SOCK_DGRAM;
  hints->ai_flags |= additional_flags;
  struct addrinfo *res = nullptr;
  int error = zt_getaddrinfo(hostp, portp, hints, &res);
  if (error) {
    // Checked after the failure, to give a clearer message for a name read from input with its
    // line end still attached.
    size_t hlen = hostp ? std::strlen(hostp) : 0;
    if (hlen && hostp[hlen - 1] == '\n') zt_raise(zt_eSocket, "newline at the end of hostname");
    ztsock_raise_socket_error("getaddrinfo", error);
  }
  return res;
}

// Shorthand for callers without their own hints. It leaves the family open, so IPv4 and IPv6
// results can both appear, and it turns the socket type adjustment on.
ZTSOCK_EXPORT struct addrinfo *ztsock_addrinfo(zt_value host, zt_value port, int socktype,
                                               int flags) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = flags;
  return ztsock_getaddrinfo(host, port, &hints, 1);
}

ZTSOCK_EXPORT zt_value ztsock_ipaddr(const struct sockaddr *sockaddr, int norevlookup) {
  zt_ident id = ztsock_intern_family(sockaddr->sa_family);
  zt_value family = id ? zt_str_dup(zt_id2str(id)) : zt_sprintf("unknown:%d", sockaddr->sa_family);
  socklen_t len = ztsock_ip_sockaddr_len(sockaddr->sa_family);
  char hbuf[1024], pbuf[1024];
  zt_value addr1 = ZT_VALUE_NIL;
  if (!norevlookup) {
    // A failed reverse lookup is not an error; the name then falls back to the numeric address
    // below.
    if (zt_getnameinfo(sockaddr, len, hbuf, sizeof(hbuf), nullptr, 0, 0) == 0)
      addr1 = zt_str_new_cstr(hbuf);
  }
  // Reuses hbuf, which is possible because the name was already made into a string.
  int error = zt_getnameinfo(sockaddr, len, hbuf, sizeof(hbuf), pbuf, sizeof(pbuf),
                             NI_NUMERICHOST | NI_NUMERICSERV);
  if (error) ztsock_raise_socket_error("getnameinfo", error);
  zt_value addr2 = zt_str_new_cstr(hbuf);
  if (ZT_NIL_P(addr1)) addr1 = addr2;
  // The service was requested in numeric form, so the text is decimal and atoi yields the port.
  return zt_ary_new_from_args(4, family, ZT_INT2FIX(atoi(pbuf)), addr1, addr2);
}

ZTSOCK_EXPORT zt_value ztsock_make_ipaddr(const struct sockaddr *addr) {
  char buf[1024];
  make_ipaddr0(addr, buf, sizeof(buf));
  return zt_str_new_cstr(buf);
}

// Extracts the path from an address whose length counts the two family bytes. A shorter length
// gives an empty string, as when the peer socket has no name.
ZTSOCK_EXPORT zt_value ztsock_unixpath_str(const struct sockaddr_un *sockaddr, socklen_t len) {
  if (len < 2) return zt_str_new(nullptr, 0);
  const char *p = sockaddr->sun_path;
  // Padding NULs at the end are trimmed, so "/tmp/s" in a full 110-byte Linux structure goes from
  // 108 path bytes to 6. A leading NUL stays when other bytes follow it.
  long n = static_cast<long>(len) - 2;
  while (n > 0 && p[n - 1] == '\0') n--;
  return zt_str_new(p, n);
}

ZTSOCK_EXPORT zt_value ztsock_unixaddr(const struct sockaddr_un *sockaddr, socklen_t len) {
  return zt_assoc_new(zt_str_new_cstr("AF_UNIX"), ztsock_unixpath_str(sockaddr, len));
}

// The full structure size is used whatever the path, so the zero padding counts as part of the
// address; readers of paths trim it again.
ZTSOCK_EXPORT socklen_t ztsock_unix_sockaddr_len(zt_value) { return sizeof(struct sockaddr_un); }

// Allows NULs that only pad the end, as in "/a\0\0", and raises when a non-NUL byte follows one,
// as in "/a\0b". With allow_leading_nul set, a path that begins with NUL is accepted whole, since
// abstract names may contain NULs anywhere.
void ztsock_check_unix_path(zt_value path, bool allow_leading_nul) {
  const char *p = zt_string_ptr(path);
  size_t len = static_cast<size_t>(zt_string_length(path));
  if (len == 0 || (allow_leading_nul && p[0] == '\0')) return;
  const void *nul = std::memchr(p, '\0', len);
  if (!nul) return;
  // Starts at the first NUL and looks for content behind it.
  for (const char *q = static_cast<const char *>(nul); q < p + len; q++)
    if (*q) zt_raise(zt_eArgError, "string contains null byte");
}

ZTSOCK_EXPORT zt_value ztsock_freeaddrinfo(struct addrinfo *addr) {
  freeaddrinfo(addr);
  return ZT_VALUE_NIL;
}

// Builds [name, aliases, family, address...] and takes ownership of the list, which is freed on
// return or raise. The ipaddr callback turns each address into the caller's preferred form.
ZTSOCK_EXPORT zt_value ztsock_make_hostent(zt_value host, struct addrinfo *addr,
                                           zt_value (*ipaddr)(const struct sockaddr *, size_t)) {
  addrinfo_ptr holder(addr);
  char hbuf[NI_MAXHOST];
  const char *name = addr->ai_canonname;
  // Without a canonical name the host value itself is used; no flags are needed because nothing is
  // resolved from this text.
  if (!name) name = host_str(host, hbuf, sizeof(hbuf), nullptr);
  zt_value ary = zt_ary_new();
  zt_ary_push(ary, zt_str_new_cstr(name ? name : ""));
  zt_value names = zt_ary_new();
  if (addr->ai_canonname) {
    // The resolver list has no aliases, so they come from a second lookup; if that fails, the
    // alias array stays empty.
    struct hostent *h = gethostbyname(addr->ai_canonname);
    if (h && h->h_aliases)
      for (char **pch = h->h_aliases; *pch; pch++) zt_ary_push(names, zt_str_new_cstr(*pch));
  }
  zt_ary_push(ary, names);
  zt_ary_push(ary, ZT_INT2FIX(addr->ai_family));
  for (struct addrinfo *ai = addr; ai; ai = ai->ai_next)
    zt_ary_push(ary, ipaddr(ai->ai_addr, ai->ai_addrlen));
  return ary;
}

// ---------------------------------------------------------------- Addrinfo

namespace {

// State behind an Addrinfo. The family in addr and pfamily are separate values and may differ, and
// sockaddr_len tells how many bytes of addr are meaningful, which can be fewer than its family
// would need.
struct addrinfo_record {
  zt_value inspectname;
  zt_value canonname;
  int32_t pfamily;
  int32_t socktype;
  int32_t protocol;
  int32_t sockaddr_len;
  sockaddr_buf addr;
};

// The two names are the record's only script values, so they must be marked here or the collector
// could free them. The null test covers objects that have no record yet.
void addrinfo_mark(void *p) {
  if (!p) return;
  auto *rec = static_cast<addrinfo_record *>(p);
  zt_gc_mark(rec->inspectname);
  zt_gc_mark(rec->canonname);
}

size_t addrinfo_memsize(const void *p) { return p ? sizeof(addrinfo_record) : 0; }

const zt_data_descriptor addrinfo_type = {
    "socket/addrinfo", addrinfo_mark, ZT_FREE_BY_CORE, addrinfo_memsize, {nullptr, nullptr}, nullptr, nullptr};

// Creates the object with a null record; the constructors below attach one, and the null marks it
// as uninitialized until then.
zt_value addrinfo_s_allocate(zt_value klass) {
  return zt_data_typed_object_alloc(klass, nullptr, &addrinfo_type);
}

// Returns a record that can be marked at once: several callers attach it to the object before its
// fields are filled, and a collection may run in between. Zeroed address bytes also make a short
// address read as zeros past its end.
addrinfo_record *alloc_addrinfo() {
  auto *rec = static_cast<addrinfo_record *>(zolt_xmalloc(sizeof(addrinfo_record)));
  std::memset(rec, 0, sizeof(*rec));
  rec->inspectname = ZT_VALUE_NIL;
  rec->canonname = ZT_VALUE_NIL;
  return rec;
}

// Checks the type but lets a null record through, which the constructor and the marshal loader
// need to tell a fresh object from a used one.
addrinfo_record *check_addrinfo(zt_value self) {
  return static_cast<addrinfo_record *>(zt_check_typeddata(self, &addrinfo_type));
}

// Entry point for methods that need an address; it raises where check_addrinfo would return null.
addrinfo_record *get_addrinfo(zt_value self) {
  addrinfo_record *rec = check_addrinfo(self);
  if (!rec) zt_raise(zt_eTypeError, "uninitialized socket address");
  return rec;
}

void init_addrinfo(addrinfo_record *rec, const void *sa, size_t len, int pfamily, int socktype,
                   int protocol, zt_value canonname, zt_value inspectname) {
  // The address can come straight from a script string, so its length is limited before the copy
  // into the fixed buffer. Shorter addresses are accepted as they are, and readers check the
  // length.
  if (len > kSockaddrMax) zt_raise(zt_eArgError, "sockaddr string too big");
  std::memcpy(&rec->addr, sa, len);
  rec->sockaddr_len = static_cast<int32_t>(len);
  rec->pfamily = pfamily;
  rec->socktype = socktype;
  rec->protocol = protocol;
  rec->canonname = canonname;
  rec->inspectname = inspectname;
}

// The family field takes the first two bytes, so a shorter address counts as AF_UNSPEC.
int ai_get_afamily(const addrinfo_record *rec) {
  return rec->sockaddr_len >= 2 ? rec->addr.addr.sa_family : AF_UNSPEC;
}

// Builds resolver hints from script values, where nil leaves a field at zero, meaning no
// restriction. The result is never null, so callers may read the first entry without a test.
addrinfo_ptr call_getaddrinfo(zt_value node, zt_value service, zt_value family, zt_value socktype,
                              zt_value protocol, zt_value flags, int socktype_hack) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = ZT_NIL_P(family) ? AF_UNSPEC : ztsock_family_arg(family);
  if (!ZT_NIL_P(socktype)) hints.ai_socktype = ztsock_socktype_arg(socktype);
  if (!ZT_NIL_P(protocol)) hints.ai_protocol = zt_num2int_inline(protocol);
  if (!ZT_NIL_P(flags)) hints.ai_flags = zt_num2int_inline(flags);
  addrinfo_ptr res(ztsock_getaddrinfo(node, service, &hints, socktype_hack));
  if (!res) zt_raise(zt_eSocket, "host not found");
  return res;
}

// Immediate values such as nil or small integers have no header to read flags from, so they are
// skipped.
void copy_taint(zt_value dst, zt_value src) {
  if (!ZT_SPECIAL_CONST_P(src))
    ZT_HEADER(dst)->flags |= ZT_HEADER(src)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
}

zt_value make_inspectname(zt_value node, zt_value service, const struct addrinfo *res) {
  char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
  // If the numeric form cannot be had, nothing is dropped and the requested node and service are
  // shown as given.
  if (getnameinfo(res->ai_addr, res->ai_addrlen, hbuf, sizeof(hbuf), pbuf, sizeof(pbuf),
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    if (zt_type(node) == T_STRING && std::string_view(zt_string_ptr(node), zt_string_length(node)) == hbuf)
      node = ZT_VALUE_NIL;
    if (zt_type(service) == T_STRING &&
        std::string_view(zt_string_ptr(service), zt_string_length(service)) == pbuf)
      service = ZT_VALUE_NIL;
    else if (ZT_FIXNUM_P(service) && ZT_FIX2LONG(service) == atoi(pbuf))
      service = ZT_VALUE_NIL;
  }
  zt_value inspectname = ZT_VALUE_NIL;
  // The copy is needed because the service may be appended, which must not change the caller's
  // string.
  if (zt_type(node) == T_STRING) inspectname = zt_str_dup(node);
  if (zt_type(service) == T_STRING) {
    if (ZT_NIL_P(inspectname))
      inspectname = zt_sprintf(":%s", zt_string_value_cstr(&service));
    else
      zt_str_catf(inspectname, ":%s", zt_string_value_cstr(&service));
  } else if (ZT_FIXNUM_P(service) && ZT_FIX2LONG(service) != 0) {
    if (ZT_NIL_P(inspectname))
      inspectname = zt_sprintf(":%d", static_cast<int>(ZT_FIX2LONG(service)));
    else
      zt_str_catf(inspectname, ":%d", static_cast<int>(ZT_FIX2LONG(service)));
  }
  // Frozen because one string can be shared by several Addrinfo objects; the taint flags have to
  // be set before that.
  if (!ZT_NIL_P(inspectname)) {
    copy_taint(inspectname, node);
    copy_taint(inspectname, service);
    zt_obj_freeze(inspectname);
  }
  return inspectname;
}

zt_value canonname_of(const struct addrinfo *ai) {
  if (!ai->ai_canonname) return ZT_VALUE_NIL;
  zt_value s = zt_tainted_str_new_cstr(ai->ai_canonname);
  zt_obj_freeze(s);
  return s;
}

// Fills a record from the first result. The family, type and protocol stored are the ones asked
// for, not the resolver's, so a type of 0 stays 0 even though the lookup may have been narrowed to
// a datagram type.
void init_addrinfo_getaddrinfo(addrinfo_record *rec, zt_value node, zt_value service,
                               zt_value family, zt_value socktype, zt_value protocol,
                               zt_value flags, zt_value inspectnode, zt_value inspectservice) {
  addrinfo_ptr res = call_getaddrinfo(node, service, family, socktype, protocol, flags, 1);
  // A name equal to the numeric node adds nothing to inspect, so it is dropped.
  zt_value inspectname = ZT_TEST(zt_str_equal(node, inspectnode))
                             ? ZT_VALUE_NIL
                             : make_inspectname(inspectnode, inspectservice, res.get());
  zt_value canonname = canonname_of(res.get());
  init_addrinfo(rec, res->ai_addr, res->ai_addrlen, zt_num2int_inline(family),
                zt_num2int_inline(socktype), zt_num2int_inline(protocol), canonname, inspectname);
}

// Fills a record from a path. The length test comes before the copy into the fixed field, and a
// path that fills the field exactly is allowed.
void init_unix_addrinfo(addrinfo_record *rec, zt_value path, int socktype) {
  zt_string_value(&path);
  size_t len = static_cast<size_t>(zt_string_length(path));
  struct sockaddr_un un;
  if (len > sizeof(un.sun_path))
    zt_raise(zt_eArgError, "too long unix socket path (%zu bytes given but %zu bytes max)", len,
             sizeof(un.sun_path));
  ztsock_check_unix_path(path, true);
  std::memset(&un, 0, sizeof(un));
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, zt_string_ptr(path), len);
  init_addrinfo(rec, &un, ztsock_unix_sockaddr_len(path), PF_UNIX, socktype, 0, ZT_VALUE_NIL,
                ZT_VALUE_NIL);
}

zt_value addrinfo_new_from(const struct addrinfo *ai, zt_value canonname, zt_value inspectname) {
  return ztsock_addrinfo_new(ai->ai_addr, ai->ai_addrlen, ai->ai_family, ai->ai_socktype,
                             ai->ai_protocol, canonname, inspectname);
}

// Makes one object from the first result and frees the rest of the list. The socket type
// adjustment is off, so the caller's type, or the lack of one, reaches the resolver unchanged.
zt_value addrinfo_firstonly_new(zt_value node, zt_value service, zt_value family,
                                zt_value socktype, zt_value protocol, zt_value flags) {
  addrinfo_ptr res = call_getaddrinfo(node, service, family, socktype, protocol, flags, 0);
  zt_value inspectname = make_inspectname(node, service, res.get());
  return addrinfo_new_from(res.get(), canonname_of(res.get()), inspectname);
}

// Makes one object for each result. The inspect text is worked out from the first result and
// shared by the whole list, while the canonical name is read entry by entry.
zt_value addrinfo_list_new(zt_value node, zt_value service, zt_value family, zt_value socktype,
                           zt_value protocol, zt_value flags) {
  addrinfo_ptr res = call_getaddrinfo(node, service, family, socktype, protocol, flags, 0);
  zt_value inspectname = make_inspectname(node, service, res.get());
  zt_value ret = zt_ary_new();
  for (const struct addrinfo *r = res.get(); r; r = r->ai_next)
    zt_ary_push(ret, addrinfo_new_from(r, canonname_of(r), inspectname));
  return ret;
}

// ---- methods

zt_value addrinfo_initialize(int argc, const zt_value *argv, zt_value self) {
  // A second call would replace the record while the first is still allocated, so it is refused.
  if (check_addrinfo(self)) zt_raise(zt_eTypeError, "already initialized socket address");
  addrinfo_record *rec = alloc_addrinfo();
  // Attached before the arguments are parsed, so the object owns the record if a conversion below
  // raises.
  ZT_DATA_PTR(self) = rec;
  zt_value sockaddr_arg, sfamily, ssocktype, sprotocol;
  zt_scan_args(argc, argv, "13", &sockaddr_arg, &sfamily, &ssocktype, &sprotocol);
  // For a raw address string the protocol family defaults to unspecified; it is not read from the
  // address bytes.
  int i_pfamily = ZT_NIL_P(sfamily) ? PF_UNSPEC : ztsock_family_arg(sfamily);
  int i_socktype = ZT_NIL_P(ssocktype) ? 0 : ztsock_socktype_arg(ssocktype);
  int i_protocol = ZT_NIL_P(sprotocol) ? 0 : zt_num2int_inline(sprotocol);
  // An array is taken as [family, port, name, numeric address] or [family, path]; other values are
  // treated as a raw address string.
  zt_value sockaddr_ary = zt_check_array_type(sockaddr_arg);
  if (!ZT_NIL_P(sockaddr_ary)) {
    zt_value afamily = zt_ary_entry(sockaddr_ary, 0);
    zt_string_value(&afamily);
    int af;
    if (ztsock_family_to_int(zt_string_ptr(afamily), static_cast<long>(zt_string_length(afamily)), &af) == -1)
      zt_raise(zt_eSocket, "unknown address family: %s", zt_string_value_cstr(&afamily));
    if (af == AF_UNIX) {
      zt_value path = zt_ary_entry(sockaddr_ary, 1);
      zt_string_value(&path);
      init_unix_addrinfo(rec, path, SOCK_STREAM);
    } else if (af == AF_INET || af == AF_INET6) {
      // The port must convert to an integer, so a service name is refused in this form.
      zt_value service = ZT_INT2FIX(zt_num2int_inline(zt_ary_entry(sockaddr_ary, 1)));
      zt_value nodename = zt_ary_entry(sockaddr_ary, 2);
      zt_value numericnode = zt_ary_entry(sockaddr_ary, 3);
      if (!ZT_NIL_P(nodename)) zt_string_value(&nodename);
      zt_string_value(&numericnode);
      init_addrinfo_getaddrinfo(rec, numericnode, service, ZT_INT2FIX(i_pfamily ? i_pfamily : af),
                                ZT_INT2FIX(i_socktype), ZT_INT2FIX(i_protocol),
                                ZT_INT2FIX(AI_NUMERICHOST | AI_NUMERICSERV), nodename, service);
    } else {
      zt_raise(zt_eSocket, "unexpected address family");
    }
  } else {
    zt_string_value(&sockaddr_arg);
    // The bytes are stored without checking that they form a complete address, which is why
    // inspect and ip_port test the length.
    init_addrinfo(rec, zt_string_ptr(sockaddr_arg),
                  static_cast<size_t>(zt_long2int_inline(zt_string_length(sockaddr_arg))), i_pfamily,
                  i_socktype, i_protocol, ZT_VALUE_NIL, ZT_VALUE_NIL);
  }
  return self;
}

// Spaces count as unprintable here, because a path containing one would be hard to tell from the
// rest of the inspect text.
bool all_printable_path(const char *p, long n) {
  for (long i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (!zt_isprint(c) || zt_isspace(c)) return false;
  }
  return true;
}

// Appends a readable form of the address to ret. Scripts can supply truncated or oversized
// addresses, so each known format is measured before its fields are read, and surplus bytes are
// reported as a count.
void inspect_sockaddr(const addrinfo_record *rec, zt_value ret) {
  long len = rec->sockaddr_len;
  if (len == 0) {
    zt_str_cat2(ret, "empty-sockaddr");
    return;
  }
  if (len < 2) {
    zt_str_cat2(ret, "too-short-sockaddr");
    return;
  }
  // Gives access to the path bytes through a plain offset past the two-byte family field.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&rec->addr);
  switch (rec->addr.addr.sa_family) {
    case AF_INET: {
      if (len < static_cast<long>(sizeof(struct sockaddr_in))) {
        zt_str_cat2(ret, "too-short-AF_INET-sockaddr");
        return;
      }
      const unsigned char *a = reinterpret_cast<const unsigned char *>(&rec->addr.in.sin_addr);
      zt_str_catf(ret, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
      int port = ntohs(rec->addr.in.sin_port);
      if (port) zt_str_catf(ret, ":%d", port);
      if (len > static_cast<long>(sizeof(struct sockaddr_in)))
        zt_str_catf(ret, "(sockaddr %d bytes too long)", static_cast<int>(len - sizeof(struct sockaddr_in)));
      return;
    }
    case AF_INET6: {
      if (len < static_cast<long>(sizeof(struct sockaddr_in6))) {
        zt_str_cat2(ret, "too-short-AF_INET6-sockaddr");
        return;
      }
      char hbuf[1024];
      // Passes the exact structure size, not the stored length, which may be longer.
      int error = getnameinfo(&rec->addr.addr, sizeof(struct sockaddr_in6), hbuf, sizeof(hbuf),
                              nullptr, 0, NI_NUMERICHOST | NI_NUMERICSERV);
      if (error) ztsock_raise_socket_error("getnameinfo", error);
      int port = ntohs(rec->addr.in6.sin6_port);
      // Brackets separate the port from the colons of the address, as in "[::1]:80".
      if (port)
        zt_str_catf(ret, "[%s]:%d", hbuf, port);
      else
        zt_str_cat2(ret, hbuf);
      if (len > static_cast<long>(sizeof(struct sockaddr_in6)))
        zt_str_catf(ret, "(sockaddr %d bytes too long)", static_cast<int>(len - sizeof(struct sockaddr_in6)));
      return;
    }
    case AF_UNIX: {
      // The path begins after the family bytes; trailing NULs are padding and are not shown.
      const char *p = reinterpret_cast<const char *>(bytes) + 2;
      long n = len - 2;
      while (n > 0 && p[n - 1] == '\0') n--;
      if (n == 0) {
        zt_str_cat2(ret, "empty-path-AF_UNIX-sockaddr");
      } else if (all_printable_path(p, n)) {
        // An absolute path identifies itself by its slash; other printable names get the prefix,
        // as in "AF_UNIX sock".
        if (p[0] != '/') zt_str_cat2(ret, "AF_UNIX ");
        zt_str_cat(ret, p, n);
      } else {
        zt_str_cat2(ret, "AF_UNIX");
        // Other paths are shown byte by byte in hex, so an abstract name of NUL, a, b prints as
        // "AF_UNIX:00:61:62".
        for (long i = 0; i < n; i++) zt_str_catf(ret, ":%02x", static_cast<unsigned char>(p[i]));
      }
      if (len > static_cast<long>(sizeof(struct sockaddr_un)))
        zt_str_catf(ret, "(sockaddr %d bytes too long)", static_cast<int>(len - sizeof(struct sockaddr_un)));
      return;
    }
    default: {
      zt_ident id = ztsock_intern_family(rec->addr.addr.sa_family);
      if (id)
        zt_str_catf(ret, "%s address format unknown", zt_id2name(id));
      else
        zt_str_catf(ret, "unknown address family %d", rec->addr.addr.sa_family);
    }
  }
}

zt_value addrinfo_inspect(zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  zt_value ret = zt_sprintf("#<%s: ", zt_class2name(zt_obj_class(self)));
  inspect_sockaddr(rec, ret);
  int afamily = ai_get_afamily(rec);
  // An unset family, or one equal to the address family, says nothing new and is left out.
  if (rec->pfamily && rec->pfamily != afamily) {
    // The question marks in the fallback text are escaped because two of them before a parenthesis
    // would form a trigraph.
    zt_ident id = ztsock_intern_protocol_family(rec->pfamily);
    if (id)
      zt_str_catf(ret, " %s", zt_id2name(id));
    else
      zt_str_catf(ret, " PF_\?\?\?(%d)", rec->pfamily);
  }
  // Judged by the protocol family, so a raw address string given without one prints its socket
  // type by name and not as TCP or UDP.
  bool internet = rec->pfamily == PF_INET || rec->pfamily == PF_INET6;
  if (internet && rec->socktype == SOCK_STREAM && (rec->protocol == 0 || rec->protocol == IPPROTO_TCP)) {
    zt_str_cat2(ret, " TCP");
  } else if (internet && rec->socktype == SOCK_DGRAM &&
             (rec->protocol == 0 || rec->protocol == IPPROTO_UDP)) {
    zt_str_cat2(ret, " UDP");
  } else {
    if (rec->socktype) {
      zt_ident id = ztsock_intern_socktype(rec->socktype);
      if (id)
        zt_str_catf(ret, " %s", zt_id2name(id));
      else
        zt_str_catf(ret, " SOCK_\?\?\?(%d)", rec->socktype);
    }
    if (rec->protocol) {
      // Protocol numbers are looked up as IP protocols, which has meaning only for the internet
      // families; others print the number.
      zt_ident id = internet ? ztsock_intern_ipproto(rec->protocol) : 0;
      if (id)
        zt_str_catf(ret, " %s", zt_id2name(id));
      else
        zt_str_catf(ret, " UNKNOWN_PROTOCOL(%d)", rec->protocol);
    }
  }
  if (!ZT_NIL_P(rec->canonname)) {
    // A local copy is passed because the conversion takes a pointer and could replace the value in
    // the record.
    zt_value name = rec->canonname;
    zt_str_catf(ret, " %s", zt_string_value_cstr(&name));
  }
  if (!ZT_NIL_P(rec->inspectname)) {
    zt_value name = rec->inspectname;
    zt_str_catf(ret, " (%s)", zt_string_value_cstr(&name));
  }
  zt_str_cat2(ret, ">");
  return ret;
}

zt_value addrinfo_inspect_sockaddr(zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  zt_value ret = zt_str_new(nullptr, 0);
  inspect_sockaddr(rec, ret);
  return ret;
}

zt_value addrinfo_s_getaddrinfo(int argc, const zt_value *argv, zt_value) {
  zt_value node, service, family, socktype, protocol, flags;
  zt_scan_args(argc, argv, "24", &node, &service, &family, &socktype, &protocol, &flags);
  return addrinfo_list_new(node, service, family, socktype, protocol, flags);
}

// Resolves without a service and then clears type and protocol, since the first result carries
// whichever socket type the resolver listed first and that would be misleading for a plain host
// address.
zt_value addrinfo_s_ip(zt_value, zt_value host) {
  zt_value ret = addrinfo_firstonly_new(host, ZT_VALUE_NIL, ZT_INT2FIX(0), ZT_INT2FIX(0),
                                        ZT_INT2FIX(0), ZT_INT2FIX(0));
  addrinfo_record *rec = get_addrinfo(ret);
  rec->socktype = 0;
  rec->protocol = 0;
  return ret;
}

// Fixes type and protocol in the hints, so the single result is a stream address; the port may be
// a number or a service name.
zt_value addrinfo_s_tcp(zt_value, zt_value host, zt_value port) {
  return addrinfo_firstonly_new(host, port, ZT_INT2FIX(0), ZT_INT2FIX(SOCK_STREAM),
                                ZT_INT2FIX(IPPROTO_TCP), ZT_INT2FIX(0));
}

zt_value addrinfo_s_udp(zt_value, zt_value host, zt_value port) {
  return addrinfo_firstonly_new(host, port, ZT_INT2FIX(0), ZT_INT2FIX(SOCK_DGRAM),
                                ZT_INT2FIX(IPPROTO_UDP), ZT_INT2FIX(0));
}

// Path counterpart of the constructors above, with a stream socket as the default type. The object
// takes on the taint of the path it was built from.
zt_value addrinfo_s_unix(int argc, const zt_value *argv, zt_value) {
  zt_value path, vsocktype;
  zt_scan_args(argc, argv, "11", &path, &vsocktype);
  int socktype = ZT_NIL_P(vsocktype) ? SOCK_STREAM : ztsock_socktype_arg(vsocktype);
  // The object exists before the path is checked, so a raise there leaves the record owned by the
  // object.
  zt_value addr = addrinfo_s_allocate(zt_cAddrinfo);
  addrinfo_record *rec = alloc_addrinfo();
  ZT_DATA_PTR(addr) = rec;
  init_unix_addrinfo(rec, path, socktype);
  zt_obj_infect(addr, path);
  return addr;
}

// The address family comes from the stored bytes, the protocol family from its own field, so the
// two can give different answers.
zt_value addrinfo_afamily(zt_value self) { return ZT_INT2FIX(ai_get_afamily(get_addrinfo(self))); }
zt_value addrinfo_pfamily(zt_value self) { return ZT_INT2FIX(get_addrinfo(self)->pfamily); }
zt_value addrinfo_socktype(zt_value self) { return ZT_INT2FIX(get_addrinfo(self)->socktype); }
zt_value addrinfo_protocol(zt_value self) { return ZT_INT2FIX(get_addrinfo(self)->protocol); }
zt_value addrinfo_canonname(zt_value self) { return get_addrinfo(self)->canonname; }

// Shared by the family tests below; an address too short to hold a family answers false to them.
int afamily_of(zt_value self) { return ai_get_afamily(get_addrinfo(self)); }
zt_value addrinfo_ipv4_p(zt_value self) { return ZT_BOOL(afamily_of(self) == AF_INET); }
zt_value addrinfo_ipv6_p(zt_value self) { return ZT_BOOL(afamily_of(self) == AF_INET6); }
zt_value addrinfo_unix_p(zt_value self) { return ZT_BOOL(afamily_of(self) == AF_UNIX); }
zt_value addrinfo_ip_p(zt_value self) {
  int f = afamily_of(self);
  return ZT_BOOL(f == AF_INET || f == AF_INET6);
}

zt_value addrinfo_getnameinfo(int argc, const zt_value *argv, zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  zt_value vflags;
  zt_scan_args(argc, argv, "01", &vflags);
  int flags = ZT_NIL_P(vflags) ? 0 : zt_num2int_inline(vflags);
  // Some port numbers have different service names for UDP and TCP; this flag makes the lookup use
  // the UDP name for datagram addresses.
  if (rec->socktype == SOCK_DGRAM) flags |= NI_DGRAM;
  char hbuf[1024], pbuf[1024];
  int error = getnameinfo(&rec->addr.addr, static_cast<socklen_t>(rec->sockaddr_len), hbuf,
                          sizeof(hbuf), pbuf, sizeof(pbuf), flags);
  if (error) ztsock_raise_socket_error("getnameinfo", error);
  return zt_assoc_new(zt_str_new_cstr(hbuf), zt_str_new_cstr(pbuf));
}

void require_ip(zt_value self) {
  int f = afamily_of(self);
  if (f != AF_INET && f != AF_INET6) zt_raise(zt_eSocket, "need IPv4 or IPv6 address");
}

zt_value addrinfo_ip_unpack(zt_value self) {
  require_ip(self);
  // The variable serves as a one-element argument array for the method called next.
  zt_value vflags = ZT_INT2FIX(NI_NUMERICHOST | NI_NUMERICSERV);
  zt_value ret = addrinfo_getnameinfo(1, &vflags, self);
  zt_value port = zt_ary_entry(ret, 1);
  zt_ary_store(ret, 1, ZT_INT2FIX(atoi(zt_string_value_cstr(&port))));
  return ret;
}

zt_value addrinfo_ip_address(zt_value self) {
  require_ip(self);
  zt_value vflags = ZT_INT2FIX(NI_NUMERICHOST | NI_NUMERICSERV);
  return zt_ary_entry(addrinfo_getnameinfo(1, &vflags, self), 0);
}

// Reads the port directly from the structure. The length must match the family's structure
// exactly, so truncated and oversized addresses raise here although inspect can still describe
// them.
zt_value addrinfo_ip_port(zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  int family = ai_get_afamily(rec);
  int port;
  if (family == AF_INET) {
    if (rec->sockaddr_len != sizeof(struct sockaddr_in))
      zt_raise(zt_eSocket, "unexpected sockaddr size for IPv4");
    port = ntohs(rec->addr.in.sin_port);
  } else if (family == AF_INET6) {
    if (rec->sockaddr_len != sizeof(struct sockaddr_in6))
      zt_raise(zt_eSocket, "unexpected sockaddr size for IPv6");
    port = ntohs(rec->addr.in6.sin6_port);
  } else {
    zt_raise(zt_eSocket, "need IPv4 or IPv6 address");
  }
  return ZT_INT2FIX(port);
}

// ---- address predicates, read byte by byte (network order)

const addrinfo_record *ipv4_rec(zt_value self) {
  const addrinfo_record *rec = get_addrinfo(self);
  return ai_get_afamily(rec) == AF_INET ? rec : nullptr;
}
uint32_t ipv4_word(const addrinfo_record *rec) {
  const auto *a = reinterpret_cast<const unsigned char *>(&rec->addr.in.sin_addr);
  return (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
}
// Null for other families, as with ipv4_rec; otherwise points to the 16 address bytes inside the
// record, so it is valid while the record lives.
const unsigned char *ipv6_bytes(zt_value self) {
  const addrinfo_record *rec = get_addrinfo(self);
  if (ai_get_afamily(rec) != AF_INET6) return nullptr;
  return reinterpret_cast<const unsigned char *>(&rec->addr.in6.sin6_addr);
}
bool all_zero(const unsigned char *b, int n) {
  for (int i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}
bool v4mapped(const unsigned char *b) { return all_zero(b, 10) && b[10] == 0xff && b[11] == 0xff; }
bool v4compat(const unsigned char *b) {
  if (!all_zero(b, 12)) return false;
  uint32_t w3 = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
  return w3 != 0 && w3 != 1;
}

// Wraps a test on a 32-bit word as a script method. The family is checked first, so the tests
// themselves need not handle other addresses.
template <bool (*Test)(uint32_t)>
zt_value ipv4_pred(zt_value self) {
  const addrinfo_record *rec = ipv4_rec(self);
  return ZT_BOOL(rec && Test(ipv4_word(rec)));
}
// IPv6 counterpart, handing the test a pointer to all 16 bytes.
template <bool (*Test)(const unsigned char *)>
zt_value ipv6_pred(zt_value self) {
  const unsigned char *b = ipv6_bytes(self);
  return ZT_BOOL(b && Test(b));
}

bool t_private(uint32_t a) {
  return (a & 0xff000000) == 0x0a000000 || (a & 0xfff00000) == 0xac100000 ||
         (a & 0xffff0000) == 0xc0a80000;
}
// The whole 127/8 block counts, not just 127.0.0.1.
bool t_loopback4(uint32_t a) { return (a & 0xff000000) == 0x7f000000; }
bool t_multicast4(uint32_t a) { return (a & 0xf0000000) == 0xe0000000; }
bool t_unspecified(const unsigned char *b) { return all_zero(b, 16); }
bool t_loopback6(const unsigned char *b) { return all_zero(b, 15) && b[15] == 1; }
bool t_multicast6(const unsigned char *b) { return b[0] == 0xff; }
// A ten-bit prefix: the second byte may run from 0x80 to 0xbf. The site-local test below takes
// 0xc0 to 0xff in the same way.
bool t_linklocal(const unsigned char *b) { return b[0] == 0xfe && (b[1] & 0xc0) == 0x80; }
bool t_sitelocal(const unsigned char *b) { return b[0] == 0xfe && (b[1] & 0xc0) == 0xc0; }
// The two values together are the seven-bit prefix fc00::/7.
bool t_unique_local(const unsigned char *b) { return b[0] == 0xfc || b[0] == 0xfd; }
// The scope is the low half of the second byte, and the flag bits in the upper half are ignored,
// so ff02::1 and ff12::1 both have scope 2.
template <int Scope>
bool t_mc_scope(const unsigned char *b) { return b[0] == 0xff && (b[1] & 0x0f) == Scope; }

zt_value addrinfo_ipv6_to_ipv4(zt_value self) {
  const addrinfo_record *rec = get_addrinfo(self);
  const unsigned char *b = ipv6_bytes(self);
  if (!b || !(v4mapped(b) || v4compat(b))) return ZT_VALUE_NIL;
  struct sockaddr_in sin;
  std::memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  std::memcpy(&sin.sin_addr, b + 12, 4);
  return ztsock_addrinfo_new(reinterpret_cast<struct sockaddr *>(&sin), sizeof(sin), PF_INET,
                             rec->socktype, rec->protocol, rec->canonname, rec->inspectname);
}

zt_value addrinfo_unix_path(zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  if (ai_get_afamily(rec) != AF_UNIX) zt_raise(zt_eSocket, "need AF_UNIX address");
  size_t len = static_cast<size_t>(rec->sockaddr_len);
  // The family check has shown that at least two bytes are present, so len - 2 in the message
  // cannot wrap around.
  if (len > sizeof(struct sockaddr_un))
    zt_raise(zt_eSocket, "too long AF_UNIX path (%zu bytes given but %zu bytes max)", len - 2,
             sizeof(rec->addr.un.sun_path));
  return ztsock_unixpath_str(&rec->addr.un, static_cast<socklen_t>(len));
}

// Returns just the stored length, not the whole buffer, so a raw address string given to the
// constructor comes back with the same bytes.
zt_value addrinfo_to_sockaddr(zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  zt_value ret = zt_str_new(reinterpret_cast<const char *>(&rec->addr), rec->sockaddr_len);
  zt_obj_infect(ret, self);
  return ret;
}

// ---- marshal form

zt_value id_name(zt_ident id) { return zt_str_dup(zt_id2str(id)); }

// Writes names instead of numbers, because the values of these constants differ between platforms.
// The result is [address family, address, protocol family, type, protocol, canonical name, inspect
// name], the order in which the loader reads it.
zt_value addrinfo_mdump(zt_value self) {
  addrinfo_record *rec = get_addrinfo(self);
  int afamily_int = ai_get_afamily(rec);
  zt_ident id = ztsock_intern_protocol_family(rec->pfamily);
  if (!id) zt_raise(zt_eSocket, "unknown protocol family: %d", rec->pfamily);
  zt_value pfamily = id_name(id);
  // A zero type or protocol is written as the integer 0, which the loader tells apart from a name.
  zt_value socktype = ZT_INT2FIX(0);
  if (rec->socktype) {
    id = ztsock_intern_socktype(rec->socktype);
    if (!id) zt_raise(zt_eSocket, "unknown socktype: %d", rec->socktype);
    socktype = id_name(id);
  }
  zt_value protocol = ZT_INT2FIX(0);
  if (rec->protocol) {
    // Protocol names are looked up for IP addresses; for other families a nonzero protocol cannot
    // be written and raises.
    if (afamily_int == AF_INET || afamily_int == AF_INET6) {
      id = ztsock_intern_ipproto(rec->protocol);
      if (!id) zt_raise(zt_eSocket, "unknown IP protocol: %d", rec->protocol);
      protocol = id_name(id);
    } else {
      zt_raise(zt_eSocket, "unknown protocol: %d", rec->protocol);
    }
  }
  id = ztsock_intern_family(afamily_int);
  if (!id) zt_raise(zt_eSocket, "unknown address family: %d", afamily_int);
  zt_value afamily = id_name(id);
  zt_value sockaddr;
  // A path address is stored as its trimmed path, other addresses as a numeric [host, service]
  // pair that can be loaded without a name lookup.
  if (afamily_int == AF_UNIX) {
    sockaddr = ztsock_unixpath_str(&rec->addr.un, static_cast<socklen_t>(rec->sockaddr_len));
  } else {
    char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
    int error = getnameinfo(&rec->addr.addr, static_cast<socklen_t>(rec->sockaddr_len), hbuf,
                            sizeof(hbuf), pbuf, sizeof(pbuf), NI_NUMERICHOST | NI_NUMERICSERV);
    if (error) ztsock_raise_socket_error("getnameinfo", error);
    sockaddr = zt_assoc_new(zt_str_new_cstr(hbuf), zt_str_new_cstr(pbuf));
  }
  return zt_ary_new_from_args(7, afamily, sockaddr, pfamily, socktype, protocol, rec->canonname,
                              rec->inspectname);
}

// Shared by the loader's fields: the value must convert to a string, and the converter passed in
// signals an unknown name with -1.
int name_lookup(zt_value v, name_converter conv, const char *err) {
  zt_string_value(&v);
  int ret;
  if (conv(zt_string_ptr(v), static_cast<long>(zt_string_length(v)), &ret) == -1)
    zt_raise(zt_eTypeError, "%s", err);
  return ret;
}

// Rebuilds an object from the array made by addrinfo_mdump. The array may come from elsewhere, so
// each element is converted or checked before use, and the record is attached last; a raise on the
// way leaves the object uninitialized.
zt_value addrinfo_mload(zt_value self, zt_value ary) {
  if (check_addrinfo(self)) zt_raise(zt_eTypeError, "already initialized socket address");
  ary = zt_convert_type(ary, T_ARRAY, "Array", "to_ary");
  int afamily = name_lookup(zt_ary_entry(ary, 0), ztsock_family_to_int, "unexpected address family");
  int pfamily = name_lookup(zt_ary_entry(ary, 2), ztsock_family_to_int, "unexpected protocol family");
  zt_value v = zt_ary_entry(ary, 3);
  // The integer 0 stands for an unset type, as the dump writes it; other values must be known
  // names.
  int socktype = v == ZT_INT2FIX(0) ? 0 : name_lookup(v, ztsock_socktype_to_int, "unexpected socktype");
  v = zt_ary_entry(ary, 4);
  int protocol = 0;
  if (v != ZT_INT2FIX(0)) {
    zt_string_value(&v);
    if (afamily == AF_INET || afamily == AF_INET6)
      protocol = name_lookup(v, ztsock_ipproto_to_int, "unexpected protocol");
    else
      zt_raise(zt_eTypeError, "unexpected protocol");
  }
  zt_value canonname = zt_ary_entry(ary, 5);
  if (!ZT_NIL_P(canonname)) zt_string_value(&canonname);
  zt_value inspectname = zt_ary_entry(ary, 6);
  if (!ZT_NIL_P(inspectname)) zt_string_value(&inspectname);
  v = zt_ary_entry(ary, 1);
  sockaddr_buf ss;
  // Zeroing supplies the padding behind a path shorter than the field.
  std::memset(&ss, 0, sizeof(ss));
  size_t len;
  if (afamily == AF_UNIX) {
    ss.un.sun_family = AF_UNIX;
    zt_string_value(&v);
    size_t plen = static_cast<size_t>(zt_string_length(v));
    // Tested before the copy below, since the length comes from the loaded data.
    if (plen > sizeof(ss.un.sun_path))
      zt_raise(zt_eSocket, "too long AF_UNIX path (%zu bytes given but %zu bytes max)", plen,
               sizeof(ss.un.sun_path));
    ztsock_check_unix_path(v, true);
    std::memcpy(ss.un.sun_path, zt_string_ptr(v), plen);
    // The full structure is counted, which matches ztsock_unix_sockaddr_len and gives a loaded
    // address the same length as one built from a path.
    len = sizeof(struct sockaddr_un);
  } else {
    zt_value pair = zt_convert_type(v, T_ARRAY, "Array", "to_ary");
    // The numeric flags refuse host names, so loading does not query a name server. The last
    // argument narrows an unset type for the lookup, while the value from the array is what gets
    // stored.
    addrinfo_ptr res = call_getaddrinfo(zt_ary_entry(pair, 0), zt_ary_entry(pair, 1),
                                        ZT_INT2FIX(pfamily), ZT_INT2FIX(socktype),
                                        ZT_INT2FIX(protocol),
                                        ZT_INT2FIX(AI_NUMERICHOST | AI_NUMERICSERV), 1);
    if (res->ai_addrlen > sizeof(ss)) zt_raise(zt_eArgError, "sockaddr string too big");
    std::memcpy(&ss, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
  }
  addrinfo_record *rec = alloc_addrinfo();
  ZT_DATA_PTR(self) = rec;
  init_addrinfo(rec, &ss, len, pfamily, socktype, protocol, canonname, inspectname);
  return self;
}

}  // namespace

// Way to make an Addrinfo from a kernel address, for the other socket code and for the helpers
// above. The bytes are copied, so the caller may free its address list afterwards. The length is
// tested before anything is allocated.
ZTSOCK_EXPORT zt_value ztsock_addrinfo_new(const struct sockaddr *addr, socklen_t len, int family,
                                           int socktype, int protocol, zt_value canonname,
                                           zt_value inspectname) {
  if (len > kSockaddrMax) zt_raise(zt_eArgError, "sockaddr string too big");
  zt_value a = addrinfo_s_allocate(zt_cAddrinfo);
  addrinfo_record *rec = alloc_addrinfo();
  ZT_DATA_PTR(a) = rec;
  init_addrinfo(rec, addr, len, family, socktype, protocol, canonname, inspectname);
  return a;
}

// Takes the socket type from the descriptor itself, as an address does not carry it. The protocol
// is left at 0, and the family comes from the address, or is unspecified when that is under two
// bytes.
ZTSOCK_EXPORT zt_value ztsock_fd_socket_addrinfo(int fd, const struct sockaddr *addr,
                                                 socklen_t len) {
  int family = len < 2 ? AF_UNSPEC : addr->sa_family;
  int socktype;
  socklen_t optlen = sizeof(socktype);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &socktype, &optlen) == -1)
    zt_sys_fail("getsockopt(SO_TYPE)");
  return ztsock_addrinfo_new(addr, len, family, socktype, 0, ZT_VALUE_NIL, ZT_VALUE_NIL);
}

// Accepts a descriptor number or an IO object. An IO must still be open, since the descriptor in
// its record is used for a system call.
ZTSOCK_EXPORT zt_value ztsock_io_socket_addrinfo(zt_value io, const struct sockaddr *addr,
                                                 socklen_t len) {
  if (ZT_FIXNUM_P(io)) return ztsock_fd_socket_addrinfo(static_cast<int>(ZT_FIX2LONG(io)), addr, len);
  if (zt_type(io) == T_BIGNUM) return ztsock_fd_socket_addrinfo(zt_num2int_inline(io), addr, len);
  if (zt_type(io) == T_FILE) {
    zt_io_taint_check(io);
    zt_io_record *fptr = ZT_IO_RECORD(io);
    // Must come before the descriptor is read, because a closed object has no usable one.
    zt_io_check_closed(fptr);
    return ztsock_fd_socket_addrinfo(fptr->fd, addr, len);
  }
  zt_raise(zt_eTypeError, "neither IO nor file descriptor");
}

// Lets methods take an Addrinfo wherever an address string is expected. The converted string is
// written back through v, so the caller's variable keeps the new string alive while its bytes are
// in use.
ZTSOCK_EXPORT zt_value ztsock_sockaddr_string_value(volatile zt_value *v) {
  zt_value val = *v;
  if (zt_typeddata_is_kind_of(val, &addrinfo_type)) *v = addrinfo_to_sockaddr(val);
  return zt_string_value(v);
}

// The pointer refers to the string now held in *v, so it stays usable only while that value is
// kept and unchanged.
ZTSOCK_EXPORT char *ztsock_sockaddr_string_value_ptr(volatile zt_value *v) {
  ztsock_sockaddr_string_value(v);
  return zt_string_ptr(*v);
}

// Variant that does not write back; an Addrinfo gives its raw bytes, and other values go through
// the general string check.
ZTSOCK_EXPORT zt_value zt_check_sockaddr_string_type(zt_value v) {
  if (zt_typeddata_is_kind_of(v, &addrinfo_type)) return addrinfo_to_sockaddr(v);
  return zt_check_string_type(v);
}

ZTSOCK_EXPORT zt_value ztsock_addrinfo_inspect_sockaddr(zt_value self) {
  return addrinfo_inspect_sockaddr(self);
}

// Registers the class. The allocator has to be set here, since it is what gives new objects the
// null record that the constructor and the loader test for.
void ztsock_init_addrinfo() {
  using zolt::method_fn;
  zt_cAddrinfo = zt_define_class("Addrinfo", zt_cData);
  zt_define_alloc_func(zt_cAddrinfo, addrinfo_s_allocate);
  zolt::define_methods(zt_cAddrinfo, {
      {"initialize", method_fn(addrinfo_initialize), -1},
      {"inspect", method_fn(addrinfo_inspect), 0},
      {"inspect_sockaddr", method_fn(addrinfo_inspect_sockaddr), 0},
  });
  zolt::define_singleton_methods(zt_cAddrinfo, {
      {"getaddrinfo", method_fn(addrinfo_s_getaddrinfo), -1},
      {"ip", method_fn(addrinfo_s_ip), 1},
      {"tcp", method_fn(addrinfo_s_tcp), 2},
      {"udp", method_fn(addrinfo_s_udp), 2},
      {"unix", method_fn(addrinfo_s_unix), -1},
  });
  // The address predicates are template instances, one for each test function, so a new predicate
  // needs just a test and an entry here. An arity of -1 marks methods that receive an argument
  // count and array.
  zolt::define_methods(zt_cAddrinfo, {
      {"afamily", method_fn(addrinfo_afamily), 0},
      {"pfamily", method_fn(addrinfo_pfamily), 0},
      {"socktype", method_fn(addrinfo_socktype), 0},
      {"protocol", method_fn(addrinfo_protocol), 0},
      {"canonname", method_fn(addrinfo_canonname), 0},
      {"ipv4?", method_fn(addrinfo_ipv4_p), 0},
      {"ipv6?", method_fn(addrinfo_ipv6_p), 0},
      {"unix?", method_fn(addrinfo_unix_p), 0},
      {"ip?", method_fn(addrinfo_ip_p), 0},
      {"ip_unpack", method_fn(addrinfo_ip_unpack), 0},
      {"ip_address", method_fn(addrinfo_ip_address), 0},
      {"ip_port", method_fn(addrinfo_ip_port), 0},
      {"ipv4_private?", method_fn(ipv4_pred<t_private>), 0},
      {"ipv4_loopback?", method_fn(ipv4_pred<t_loopback4>), 0},
      {"ipv4_multicast?", method_fn(ipv4_pred<t_multicast4>), 0},
      {"ipv6_unspecified?", method_fn(ipv6_pred<t_unspecified>), 0},
      {"ipv6_loopback?", method_fn(ipv6_pred<t_loopback6>), 0},
      {"ipv6_multicast?", method_fn(ipv6_pred<t_multicast6>), 0},
      {"ipv6_linklocal?", method_fn(ipv6_pred<t_linklocal>), 0},
      {"ipv6_sitelocal?", method_fn(ipv6_pred<t_sitelocal>), 0},
      {"ipv6_unique_local?", method_fn(ipv6_pred<t_unique_local>), 0},
      {"ipv6_v4mapped?", method_fn(ipv6_pred<v4mapped>), 0},
      {"ipv6_v4compat?", method_fn(ipv6_pred<v4compat>), 0},
      {"ipv6_mc_nodelocal?", method_fn(ipv6_pred<t_mc_scope<1>>), 0},
      {"ipv6_mc_linklocal?", method_fn(ipv6_pred<t_mc_scope<2>>), 0},
      {"ipv6_mc_sitelocal?", method_fn(ipv6_pred<t_mc_scope<5>>), 0},
      {"ipv6_mc_orglocal?", method_fn(ipv6_pred<t_mc_scope<8>>), 0},
      {"ipv6_mc_global?", method_fn(ipv6_pred<t_mc_scope<0xe>>), 0},
      {"ipv6_to_ipv4", method_fn(addrinfo_ipv6_to_ipv4), 0},
      {"unix_path", method_fn(addrinfo_unix_path), 0},
      {"to_sockaddr", method_fn(addrinfo_to_sockaddr), 0},
      {"to_s", method_fn(addrinfo_to_sockaddr), 0},
      {"getnameinfo", method_fn(addrinfo_getnameinfo), -1},
      {"marshal_dump", method_fn(addrinfo_mdump), 0},
      {"marshal_load", method_fn(addrinfo_mload), 1},
  });
}
