// Socket::Option: one socket option (family, level, name) with its raw bytes, its
// constructors and readers for the common shapes, and an inspect that decodes it.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <string.h>

#include <cstring>

#include "sock.h"

namespace {

// These are the keys under which an option object stores its state. They stay unset until
// ztsock_init_sockopt interns them, so that function has to run before an option is built or read.
zt_ident id_family, id_level, id_optname, id_data;

// Resolves family, then level, then option name, because each later lookup takes the earlier
// results as input. The instance variables are written after the conversions, so an argument that
// raises leaves the object without a half-filled state.
zt_value sockopt_initialize(zt_value self, zt_value vfamily, zt_value vlevel, zt_value voptname,
                            zt_value data) {
  int family = ztsock_family_arg(vfamily);
  int level = ztsock_level_arg(family, vlevel);
  int optname = ztsock_optname_arg(family, level, voptname);
  // Taken by address, so a converted string replaces the argument before it is stored below.
  zt_string_value(&data);
  zt_ivar_set(self, id_family, ZT_INT2FIX(family));
  zt_ivar_set(self, id_level, ZT_INT2FIX(level));
  zt_ivar_set(self, id_optname, ZT_INT2FIX(optname));
  zt_ivar_set(self, id_data, data);
  return self;
}

// The int readers serve the C++ code here, while the variants ending in _m are the methods bound
// to the class and answer language values.
int sockopt_family(zt_value self) { return zt_num2int_inline(zt_ivar_get(self, id_family)); }
int sockopt_level(zt_value self) { return zt_num2int_inline(zt_ivar_get(self, id_level)); }
int sockopt_optname(zt_value self) { return zt_num2int_inline(zt_ivar_get(self, id_optname)); }

zt_value sockopt_family_m(zt_value self) { return zt_ivar_get(self, id_family); }
zt_value sockopt_level_m(zt_value self) { return ZT_INT2FIX(sockopt_level(self)); }
zt_value sockopt_optname_m(zt_value self) { return ZT_INT2FIX(sockopt_optname(self)); }
// Runs the string conversion on every read, so callers can take the length and pointer of the
// result without checking what the instance variable holds.
zt_value sockopt_data(zt_value self) {
  zt_value v = zt_ivar_get(self, id_data);
  zt_string_value(&v);
  return v;
}

// Packs the number as a native int, the layout setsockopt expects. With a four-byte int on a
// little-endian machine, 1 becomes the bytes 01 00 00 00.
zt_value sockopt_s_int(zt_value, zt_value vfamily, zt_value vlevel, zt_value voptname, zt_value vint) {
  int family = ztsock_family_arg(vfamily);
  int level = ztsock_level_arg(family, vlevel);
  int optname = ztsock_optname_arg(family, level, voptname);
  int i = zt_num2int_inline(vint);
  return ztsock_sockopt_new(family, level, optname, zt_str_new(reinterpret_cast<char *>(&i), sizeof(i)));
}

// Stores the flag as a full int holding 1 or 0, not as a single byte, which is why sockopt_bool
// checks for the size of an int.
zt_value sockopt_s_bool(zt_value, zt_value vfamily, zt_value vlevel, zt_value voptname, zt_value vbool) {
  int family = ztsock_family_arg(vfamily);
  int level = ztsock_level_arg(family, vlevel);
  int optname = ztsock_optname_arg(family, level, voptname);
  int i = ZT_TEST(vbool) ? 1 : 0;
  return ztsock_sockopt_new(family, level, optname, zt_str_new(reinterpret_cast<char *>(&i), sizeof(i)));
}

// Needs no family, level or name from the caller, since a linger record belongs to one fixed
// option. The first argument may be an integer or a plain truth value.
zt_value sockopt_s_linger(zt_value, zt_value vonoff, zt_value vsecs) {
  struct linger l;
  std::memset(&l, 0, sizeof(l));
  // A nil answer means the argument has no integer form, and its truth value decides instead. So
  // true gives l_onoff 1, while 2 is kept as 2.
  zt_value i = zt_check_to_integer(vonoff, "to_int");
  if (ZT_NIL_P(i))
    l.l_onoff = ZT_TEST(vonoff) ? 1 : 0;
  else
    l.l_onoff = zt_num2int_inline(i);
  l.l_linger = zt_num2int_inline(vsecs);
  // AF_UNSPEC fits here because SOL_SOCKET options are not tied to an address family.
  return ztsock_sockopt_new(AF_UNSPEC, SOL_SOCKET, SO_LINGER,
                            zt_str_new(reinterpret_cast<char *>(&l), sizeof(l)));
}

// Demands an exact length, so the memcpy in the readers neither runs past the string nor leaves
// part of the target unset. One byte read as a four-byte int raises with "=4 but 1" in the
// message.
void check_size(zt_value data, long want, const char *what) {
  if (zt_string_length(data) != want)
    zt_raise(zt_eTypeError, "size differ.  expected as sizeof(%s)=%d but %ld", what,
             static_cast<int>(want), static_cast<long>(zt_string_length(data)));
}

zt_value sockopt_int(zt_value self) {
  zt_value data = sockopt_data(self);
  check_size(data, sizeof(int), "int");
  int i;
  // Copied instead of cast, because string bytes need not be aligned for an int.
  std::memcpy(&i, zt_string_ptr(data), sizeof(i));
  return ZT_INT2FIX(i);
}

// Any nonzero int counts as true, so a kernel answer other than 1 still reads as set.
zt_value sockopt_bool(zt_value self) {
  zt_value data = sockopt_data(self);
  check_size(data, sizeof(int), "int");
  int i;
  std::memcpy(&i, zt_string_ptr(data), sizeof(i));
  return ZT_BOOL(i != 0);
}

// Unlike the int and bool readers, this one checks level and name before it looks at the bytes.
// The family is left out of the test, which lets options from sockopt_s_linger, built with
// AF_UNSPEC, and ones with a concrete family both pass.
zt_value sockopt_linger(zt_value self) {
  if (sockopt_level(self) != SOL_SOCKET || sockopt_optname(self) != SO_LINGER)
    zt_raise(zt_eTypeError, "linger socket option expected");
  zt_value data = sockopt_data(self);
  check_size(data, sizeof(struct linger), "struct linger");
  struct linger l;
  std::memcpy(&l, zt_string_ptr(data), sizeof(l));
  // 0 and 1 become false and true, and another value stays an integer. A record made with 2
  // therefore reads back as 2 and can be handed to sockopt_s_linger again without loss.
  zt_value onoff = l.l_onoff == 0 ? ZT_VALUE_FALSE : l.l_onoff == 1 ? ZT_VALUE_TRUE : ZT_INT2FIX(l.l_onoff);
  return zt_assoc_new(onoff, ZT_INT2FIX(l.l_linger));
}

// Hands the template to the string's own unpack method, so the format rules are those of strings.
zt_value sockopt_unpack(zt_value self, zt_value tmpl) {
  return zt_funcall(sockopt_data(self), zt_intern("unpack"), 1, tmpl);
}

// ---- inspect formatters: each answers false when the data has another length

template <typename T>
bool read_exact(zt_value data, T *out) {
  // Answers false instead of raising, unlike check_size, so that inspect can fall back to a dump.
  // T must be trivially copyable, as its bytes are overwritten directly.
  if (zt_string_length(data) != static_cast<long>(sizeof(T))) return false;
  std::memcpy(out, zt_string_ptr(data), sizeof(T));
  return true;
}

// As in the other formatters, the size test comes before the first append. A false answer thus
// leaves ret untouched, which sockopt_inspect relies on when it adds the dump.
bool inspect_int(zt_value data, zt_value ret) {
  int i;
  if (!read_exact(data, &i)) return false;
  zt_str_catf(ret, " %d", i);
  return true;
}
bool inspect_uint(zt_value data, zt_value ret) {
  unsigned int i;
  if (!read_exact(data, &i)) return false;
  zt_str_catf(ret, " %u", i);
  return true;
}
// Shows the message and the number together. On Linux the value 111 gives " Connection refused
// (111)".
bool inspect_errno(zt_value data, zt_value ret) {
  int i;
  if (!read_exact(data, &i)) return false;
  zt_str_catf(ret, " %s (%d)", strerror(i), i);
  return true;
}
bool inspect_socktype(zt_value data, zt_value ret) {
  int i;
  if (!read_exact(data, &i)) return false;
  // An ident of 0 means the number has no known name, and the plain number is printed.
  zt_ident id = ztsock_intern_socktype(i);
  if (id)
    zt_str_catf(ret, " %s", zt_id2name(id));
  else
    zt_str_catf(ret, " %d", i);
  return true;
}
// An l_onoff of 1 with l_linger 10 prints " on 10sec". An unusual l_onoff such as 2 is shown as "
// on(2)" so the raw value stays visible.
bool inspect_linger(zt_value data, zt_value ret) {
  struct linger l;
  if (!read_exact(data, &l)) return false;
  if (l.l_onoff == 0)
    zt_str_cat2(ret, " off");
  else if (l.l_onoff == 1)
    zt_str_cat2(ret, " on");
  else
    zt_str_catf(ret, " on(%d)", l.l_onoff);
  zt_str_catf(ret, " %dsec", l.l_linger);
  return true;
}
bool inspect_timeval(zt_value data, zt_value ret) {
  struct timeval tv;
  if (!read_exact(data, &tv)) return false;
  // Microseconds are padded to six digits to keep the decimal places right: 1 second and 5
  // microseconds print as " 1.000005sec".
  zt_str_catf(ret, " %ld.%06ldsec", static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
  return true;
}
void append_ntop(int af, const void *addr, zt_value ret) {
  // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator, so IPv4 text fits as well.
  char buf[INET6_ADDRSTRLEN];
  if (inet_ntop(af, addr, buf, sizeof(buf)))
    zt_str_catf(ret, " %s", buf);
  else
    zt_str_cat2(ret, " invalid-address");
}
bool inspect_ipv4_mreq(zt_value data, zt_value ret) {
  struct ip_mreq m;
  if (!read_exact(data, &m)) return false;
  append_ntop(AF_INET, &m.imr_multiaddr, ret);
  append_ntop(AF_INET, &m.imr_interface, ret);
  return true;
}
// Takes two prefixes because a name explains itself while a bare index may need a label. With "
// interface:" as the missing prefix, an unknown index 7 prints as " interface:7".
void append_ifname(const char *found, const char *missing, unsigned int ifindex, zt_value ret) {
  char ifbuf[IF_NAMESIZE];
  // The longest numeric form is the 11 characters of " interface:", 10 digits of a 32-bit index
  // and the terminator, 22 bytes in all.
  char buf[48];
  if (if_indextoname(ifindex, ifbuf))
    zolt_snprintf(buf, sizeof(buf), "%s%s", found, ifbuf);
  else
    zolt_snprintf(buf, sizeof(buf), "%s%u", missing, ifindex);
  zt_str_cat2(ret, buf);
}
bool inspect_ipv6_multicast_if(zt_value data, zt_value ret) {
  unsigned int ifindex;
  if (!read_exact(data, &ifindex)) return false;
  append_ifname(" ", " ", ifindex, ret);
  return true;
}
bool inspect_ipv6_mreq(zt_value data, zt_value ret) {
  struct ipv6_mreq m;
  if (!read_exact(data, &m)) return false;
  append_ntop(AF_INET6, &m.ipv6mr_multiaddr, ret);
  append_ifname(" ", " interface:", m.ipv6mr_interface, ret);
  return true;
}

using formatter = bool (*)(zt_value, zt_value);

// Chooses the decoder by level before option name, because option numbers repeat between levels. A
// null result means there is no decoder, and sockopt_inspect then dumps the bytes.
formatter pick_formatter(int family, int level, int optname) {
  // Socket-level options have the same layout in each family, so the family is dropped.
  // SO_KEEPALIVE on an AF_INET or AF_UNIX option thus reaches the same case.
  if (level == SOL_SOCKET) family = AF_UNSPEC;
  if (family == AF_UNSPEC && level == SOL_SOCKET) {
    switch (optname) {
      case SO_DEBUG: case SO_ACCEPTCONN: case SO_REUSEADDR: case SO_KEEPALIVE: case SO_DONTROUTE:
      case SO_BROADCAST: case SO_OOBINLINE: case SO_SNDBUF: case SO_RCVBUF: case SO_SNDLOWAT:
      case SO_RCVLOWAT:
        return inspect_int;
      case SO_LINGER: return inspect_linger;
      case SO_SNDTIMEO: case SO_RCVTIMEO: return inspect_timeval;
      case SO_ERROR: return inspect_errno;
      case SO_TYPE: return inspect_socktype;
      default: return nullptr;
    }
  }
  // The protocol levels below are decoded just for the two IP families; with another family the
  // same level number could mean something else.
  if (family != AF_INET && family != AF_INET6) return nullptr;
  switch (level) {
    case IPPROTO_IP:
      return optname == IP_ADD_MEMBERSHIP || optname == IP_DROP_MEMBERSHIP ? inspect_ipv4_mreq : nullptr;
    case IPPROTO_TCP:
      return optname == TCP_NODELAY ? inspect_int : nullptr;
    case IPPROTO_IPV6:
      switch (optname) {
        case IPV6_UNICAST_HOPS: case IPV6_MULTICAST_HOPS: case IPV6_V6ONLY: return inspect_int;
        case IPV6_MULTICAST_LOOP: return inspect_uint;
        case IPV6_MULTICAST_IF: return inspect_ipv6_multicast_if;
        case IPV6_JOIN_GROUP: case IPV6_LEAVE_GROUP: return inspect_ipv6_mreq;
        default: return nullptr;
      }
    default:
      return nullptr;
  }
}

// Picks the name table that belongs to the level. The answer is 0 for a level without a table
// here, which the caller prints as a number.
zt_ident optname_name(int level, int optname) {
  switch (level) {
    case SOL_SOCKET: return ztsock_intern_so_optname(optname);
    case IPPROTO_IP: return ztsock_intern_ip_optname(optname);
    case IPPROTO_TCP: return ztsock_intern_tcp_optname(optname);
    case IPPROTO_UDP: return ztsock_intern_udp_optname(optname);
    case IPPROTO_IPV6: return ztsock_intern_ipv6_optname(optname);
    default: return 0;
  }
}

// Builds the text in a fixed order: class, family, level, option name, then the value. A part
// without a known name falls back to a labelled number, such as " family:99" or " optname:3", so
// unknown options still print.
zt_value sockopt_inspect(zt_value self) {
  int family = sockopt_family(self);
  int level = sockopt_level(self);
  int optname = sockopt_optname(self);
  zt_value data = sockopt_data(self);
  zt_value ret = zt_sprintf("#<%s:", zt_class2name(zt_obj_class(self)));
  zt_ident id = ztsock_intern_family_noprefix(family);
  if (id)
    zt_str_catf(ret, " %s", zt_id2name(id));
  else
    zt_str_catf(ret, " family:%d", family);
  // Tested ahead of the family, so that a socket-level option gets its name even when the family
  // is AF_UNSPEC or unknown.
  if (level == SOL_SOCKET) {
    zt_str_cat2(ret, " SOCKET");
    id = ztsock_intern_so_optname(optname);
    if (id)
      zt_str_catf(ret, " %s", zt_id2name(id));
    else
      zt_str_catf(ret, " optname:%d", optname);
  } else if (family == AF_UNIX) {
    zt_str_catf(ret, " level:%d", level);
    id = ztsock_intern_local_optname(optname);
    if (id)
      zt_str_catf(ret, " %s", zt_id2name(id));
    else
      zt_str_catf(ret, " optname:%d", optname);
  } else if (family == AF_INET || family == AF_INET6) {
    id = ztsock_intern_iplevel(level);
    if (id)
      zt_str_catf(ret, " %s", zt_id2name(id));
    else
      zt_str_catf(ret, " level:%d", level);
    id = optname_name(level, optname);
    if (id)
      zt_str_catf(ret, " %s", zt_id2name(id));
    else
      zt_str_catf(ret, " optname:%d", optname);
  } else {
    zt_str_catf(ret, " level:%d", level);
    zt_str_catf(ret, " optname:%d", optname);
  }
  formatter f = pick_formatter(family, level, optname);
  // The dump covers both a missing decoder and data whose length does not match the decoder's
  // type.
  if (!f || !f(data, ret)) {
    zt_str_cat2(ret, " ");
    zt_str_append(ret, zt_str_dump(data));
  }
  zt_str_cat2(ret, ">");
  return ret;
}

}  // namespace

// Builds an option from numbers that are already resolved, without going through initialize. It
// fills the same instance variables as sockopt_initialize, so a field added to one has to be added
// to the other.
ZTSOCK_EXPORT zt_value ztsock_sockopt_new(int family, int level, int optname, zt_value data) {
  zt_value obj = zt_newobj_of(zt_cSockOpt, T_OBJECT);
  zt_string_value(&data);
  zt_ivar_set(obj, id_family, ZT_INT2FIX(family));
  zt_ivar_set(obj, id_level, ZT_INT2FIX(level));
  zt_ivar_set(obj, id_optname, ZT_INT2FIX(optname));
  zt_ivar_set(obj, id_data, data);
  return obj;
}

// Defines the class below zt_cSocket, which therefore has to exist already.
void ztsock_init_sockopt() {
  using zolt::method_fn;
  id_family = zt_intern("family");
  id_level = zt_intern("level");
  id_optname = zt_intern("optname");
  id_data = zt_intern("data");
  zt_cSockOpt = zt_define_class_under(zt_cSocket, "Option", zt_cObject);
  zolt::define_methods(zt_cSockOpt, {
      {"initialize", method_fn(sockopt_initialize), 4},
      {"family", method_fn(sockopt_family_m), 0},
      {"level", method_fn(sockopt_level_m), 0},
      {"optname", method_fn(sockopt_optname_m), 0},
      {"data", method_fn(sockopt_data), 0},
      {"inspect", method_fn(sockopt_inspect), 0},
  });
  // The names int, bool and linger are bound twice: on the class as a constructor that packs a
  // value, and on instances as the reader that unpacks it.
  zt_define_singleton_method(zt_cSockOpt, "int", method_fn(sockopt_s_int), 4);
  zt_define_method(zt_cSockOpt, "int", method_fn(sockopt_int), 0);
  zt_define_singleton_method(zt_cSockOpt, "bool", method_fn(sockopt_s_bool), 4);
  zt_define_method(zt_cSockOpt, "bool", method_fn(sockopt_bool), 0);
  zt_define_singleton_method(zt_cSockOpt, "linger", method_fn(sockopt_s_linger), 2);
  zt_define_method(zt_cSockOpt, "linger", method_fn(sockopt_linger), 0);
  zt_define_method(zt_cSockOpt, "unpack", method_fn(sockopt_unpack), 1);
  // Bound to the same function as data, so converting an option to a string gives its raw bytes,
  // not the inspect text.
  zt_define_method(zt_cSockOpt, "to_s", method_fn(sockopt_data), 0);
}
