// The socket constants of this platform, the name-to-number converters and the
// number-to-name tables. The list is generated from the headers (constants.inc); names the
// platform lacks are absent from constants, converters and tables alike.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/tcp.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sock.h"

namespace {

// Turns socket constant rows into script constants and lookup tables, then uses the tables to
// accept names where a number is wanted. The group tag on a row decides which tables it enters.
// ztsock_init_socket_constants fills the converters and readers from the row list. After that, the
// argument functions pick a converter by family and level and pass it to constant_arg, while the
// reader functions answer from the number tables. Before that call the tables are empty, so names
// fail to convert and numbers have no name.
enum Group {
  SOCKTYPE, FAMILY, MSG, SOL, IPPROTO, PORT, INADDR, IPOPT, MCAST, SOOPT, TCPOPT, EAI, AI, NI,
  SHUT, IPV6OPT, SIZE, SCM
};

struct Constant {
  Group group;
  const char *name;
  const char *short_name;  // "" when the kind has no short form
  long long value;
};

// Row order matters: when two rows of one table share a number, the earlier row names it, and when
// they share a name, the earlier row's number is kept.
const Constant kConstants[] = {
#define ZTSOCK_CONST(g, n, s, v) {g, n, s, v},
#include "constants.inc"
#undef ZTSOCK_CONST
};

zt_value mSockConst;

using NameMap = std::unordered_map<std::string_view, int>;
using NumberMap = std::unordered_map<int, zt_ident>;

// The short form of an address-family name: AF_ names only (PF_KEY has none).
std::string_view family_short(const Constant &c) {
  // "AF_INET" gives "INET", while "PF_INET" gives an empty view, which add_group and insert_run
  // skip.
  std::string_view n = c.name;
  return n.substr(0, 3) == "AF_" ? n.substr(3) : std::string_view{};
}
std::string_view short_of(const Constant &c) {
  // For families the short_name column is ignored and the short form is cut from the name itself.
  return c.group == FAMILY ? family_short(c) : std::string_view{c.short_name};
}

// Indexed by ConvIndex, so the size must match its enumerators. The keys are views that own no
// characters, so they must point at storage that lasts as long as the map, such as string
// literals.
NameMap converters[12];
enum ConvIndex {
  C_FAMILY, C_SOCKTYPE, C_IPPROTO, C_IP_LEVEL, C_UNKNOWN_LEVEL, C_SO, C_IP, C_IPV6, C_TCP, C_UDP,
  C_SHUT, C_SCM
};

void add_group(NameMap &m, Group g) {
  for (const Constant &c : kConstants) {
    if (c.group != g) continue;
    // emplace leaves an existing key alone, so the first number entered for a name stays.
    m.emplace(c.name, static_cast<int>(c.value));
    std::string_view s = short_of(c);
    if (!s.empty()) m.emplace(s, static_cast<int>(c.value));
  }
}

// Matches exactly len bytes and is case-sensitive, so str needs no terminator. On a miss *valp is
// left unwritten and the result is -1.
int convert(const NameMap &m, const char *str, long len, int *valp) {
  auto it = m.find(std::string_view(str, static_cast<size_t>(len)));
  if (it == m.end()) return -1;
  *valp = it->second;
  return 0;
}

// Indexed by ReaderIndex, whose enumerators must match the size.
NumberMap readers[13];
enum ReaderIndex {
  R_FAMILY, R_FAMILY_NOPREFIX, R_PROTOCOL_FAMILY, R_SOCKTYPE, R_IPPROTO, R_IPLEVEL, R_SO, R_IP,
  R_IPV6, R_TCP, R_UDP, R_SCM, R_LOCAL
};

// Inserts names in the reverse of list order, so the name earliest in the list wins a shared
// number; a later run (short forms) replaces the earlier one's entries.
template <typename Pred, typename Name>
void insert_run(NumberMap &m, Pred pred, Name name) {
  // The test comes before the decrement, so i runs from the last row down to 0 and the unsigned
  // counter stops without wrapping into the body.
  for (size_t i = sizeof(kConstants) / sizeof(kConstants[0]); i-- > 0;) {
    const Constant &c = kConstants[i];
    if (!pred(c)) continue;
    std::string_view n = name(c);
    // A row without a short form must not replace a full name entered by an earlier run.
    if (n.empty()) continue;
    // Assignment overwrites, and that gives the last write the number. If AF_UNIX is listed before
    // AF_LOCAL and both are 1, AF_LOCAL is stored first and AF_UNIX then replaces it.
    m[static_cast<int>(c.value)] = zt_intern2(n.data(), static_cast<long>(n.size()));
  }
}

// AF_ and PF_ names share numbers on common platforms, so they are split here to keep one spelling
// from hiding the other in a table.
bool is_af(const Constant &c) { return c.group == FAMILY && std::string_view(c.name).substr(0, 3) == "AF_"; }
bool is_pf(const Constant &c) { return c.group == FAMILY && std::string_view(c.name).substr(0, 3) == "PF_"; }
std::string_view full(const Constant &c) { return c.name; }

// The full names go in first as a fallback: a number keeps its full name when none of its rows has
// a short form.
void fill_full_and_short(NumberMap &m, Group g) {
  auto in_group = [g](const Constant &c) { return c.group == g; };
  insert_run(m, in_group, full);
  insert_run(m, in_group, short_of);
}

void build_tables() {
  insert_run(readers[R_FAMILY], is_af, full);
  insert_run(readers[R_FAMILY_NOPREFIX], is_af, full);
  insert_run(readers[R_FAMILY_NOPREFIX], is_af, family_short);
  insert_run(readers[R_PROTOCOL_FAMILY], is_pf, full);
  insert_run(readers[R_SOCKTYPE], [](const Constant &c) { return c.group == SOCKTYPE; }, full);
  insert_run(readers[R_IPPROTO], [](const Constant &c) { return c.group == IPPROTO; }, full);
  {
    // Here the runs overlap, so their order sets the preference: a protocol's short form beats a
    // SOL name, which beats the full protocol name.
    NumberMap &m = readers[R_IPLEVEL];
    auto proto = [](const Constant &c) { return c.group == IPPROTO; };
    auto sol = [](const Constant &c) { return c.group == SOL; };
    insert_run(m, proto, full);
    insert_run(m, sol, full);
    insert_run(m, proto, short_of);
    // Must come last. Where SOL_SOCKET equals a protocol number, as on x86 Linux where it and
    // IPPROTO_ICMP are both 1, the level then reads as SOCKET.
    m[SOL_SOCKET] = zt_intern("SOCKET");
  }
  fill_full_and_short(readers[R_SO], SOOPT);
  fill_full_and_short(readers[R_IP], IPOPT);
  fill_full_and_short(readers[R_IPV6], IPV6OPT);
  fill_full_and_short(readers[R_TCP], TCPOPT);
  fill_full_and_short(readers[R_SCM], SCM);
  // the UDP and local option tables stay empty
}

void build_converters() {
  add_group(converters[C_FAMILY], FAMILY);
  add_group(converters[C_SOCKTYPE], SOCKTYPE);
  add_group(converters[C_IPPROTO], IPPROTO);
  // Protocol rows are entered before SOL rows, so the protocol's number is kept if both groups
  // offer the same name.
  add_group(converters[C_IP_LEVEL], IPPROTO);
  add_group(converters[C_IP_LEVEL], SOL);
  converters[C_IP_LEVEL].emplace("SOCKET", SOL_SOCKET);
  // Protocol rows are left out here, so a name found solely among them is refused for families
  // other than IP.
  add_group(converters[C_UNKNOWN_LEVEL], SOL);
  converters[C_UNKNOWN_LEVEL].emplace("SOCKET", SOL_SOCKET);
  add_group(converters[C_SO], SOOPT);
  add_group(converters[C_IP], IPOPT);
  add_group(converters[C_IPV6], IPV6OPT);
  add_group(converters[C_TCP], TCPOPT);
  add_group(converters[C_SHUT], SHUT);
  add_group(converters[C_SCM], SCM);
}

// Uses find rather than indexing, so an unknown number gives 0 without adding an entry.
zt_ident lookup(const NumberMap &m, int n) {
  auto it = m.find(n);
  return it == m.end() ? 0 : it->second;
}

// Symbols and string-like values go through conv, and anything else is converted as an integer.
// Given an AF_INET row, the family converter takes "AF_INET", :INET and 2 alike to 2.
int constant_arg(zt_value arg, name_converter conv, const char *errmsg) {
  zt_value str = ZT_VALUE_NIL;
  if (ZT_SYMBOL_P(arg)) {
    str = zt_sym_to_s(arg);
  } else {
    str = zt_check_string_type(arg);
    if (ZT_NIL_P(str)) return zt_num2int_inline(arg);
  }
  zt_check_safe_obj(str);
  // Set by conv on success alone; the -1 branch leaves through zt_raise before ret could be read.
  int ret;
  if (conv(zt_string_ptr(str), static_cast<long>(zt_string_length(str)), &ret) == -1) {
    zt_value msg = zt_str_new(zt_string_ptr(str), static_cast<long>(zt_string_length(str)));
    zt_raise(zt_eSocket, "%s: %s", errmsg, zt_string_value_cstr(&msg));
  }
  // conv works on a raw pointer into str, so this later use keeps the string referenced until the
  // conversion is over.
  keep_alive(str);
  return ret;
}

bool ip_family(int family) { return family == AF_INET || family == AF_INET6; }

}  // namespace

// The generated functions share one signature, which lets constant_arg take any of them as its
// name_converter.
#define ZTSOCK_DEFINE_CONVERTER(k, idx)                                   \
  ZTSOCK_EXPORT int ztsock_##k##_to_int(const char *str, long len, int *valp) { \
    return convert(converters[idx], str, len, valp);                      \
  }
ZTSOCK_DEFINE_CONVERTER(family, C_FAMILY)
ZTSOCK_DEFINE_CONVERTER(socktype, C_SOCKTYPE)
ZTSOCK_DEFINE_CONVERTER(ipproto, C_IPPROTO)
ZTSOCK_DEFINE_CONVERTER(ip_level, C_IP_LEVEL)
ZTSOCK_DEFINE_CONVERTER(unknown_level, C_UNKNOWN_LEVEL)
ZTSOCK_DEFINE_CONVERTER(so_optname, C_SO)
ZTSOCK_DEFINE_CONVERTER(ip_optname, C_IP)
ZTSOCK_DEFINE_CONVERTER(ipv6_optname, C_IPV6)
ZTSOCK_DEFINE_CONVERTER(tcp_optname, C_TCP)
ZTSOCK_DEFINE_CONVERTER(udp_optname, C_UDP)
ZTSOCK_DEFINE_CONVERTER(shutdown_how, C_SHUT)
ZTSOCK_DEFINE_CONVERTER(scm_optname, C_SCM)
#undef ZTSOCK_DEFINE_CONVERTER

#define ZTSOCK_DEFINE_READER(k, idx) \
  ZTSOCK_EXPORT zt_ident ztsock_intern_##k(int n) { return lookup(readers[idx], n); }
ZTSOCK_DEFINE_READER(family, R_FAMILY)
ZTSOCK_DEFINE_READER(family_noprefix, R_FAMILY_NOPREFIX)
ZTSOCK_DEFINE_READER(protocol_family, R_PROTOCOL_FAMILY)
ZTSOCK_DEFINE_READER(socktype, R_SOCKTYPE)
ZTSOCK_DEFINE_READER(ipproto, R_IPPROTO)
ZTSOCK_DEFINE_READER(iplevel, R_IPLEVEL)
ZTSOCK_DEFINE_READER(so_optname, R_SO)
ZTSOCK_DEFINE_READER(ip_optname, R_IP)
ZTSOCK_DEFINE_READER(ipv6_optname, R_IPV6)
ZTSOCK_DEFINE_READER(tcp_optname, R_TCP)
ZTSOCK_DEFINE_READER(udp_optname, R_UDP)
ZTSOCK_DEFINE_READER(scm_optname, R_SCM)
ZTSOCK_DEFINE_READER(local_optname, R_LOCAL)
#undef ZTSOCK_DEFINE_READER

ZTSOCK_EXPORT int ztsock_family_arg(zt_value domain) {
  return constant_arg(domain, ztsock_family_to_int, "unknown socket domain");
}
ZTSOCK_EXPORT int ztsock_socktype_arg(zt_value type) {
  return constant_arg(type, ztsock_socktype_to_int, "unknown socket type");
}
ZTSOCK_EXPORT int ztsock_level_arg(int family, zt_value level) {
  // For AF_INET the name "IPPROTO_TCP" is looked up among protocol and SOL rows; for AF_UNIX it is
  // looked up among SOL rows alone.
  if (ip_family(family))
    return constant_arg(level, ztsock_ip_level_to_int, "unknown protocol level");
  return constant_arg(level, ztsock_unknown_level_to_int, "unknown protocol level");
}
// level must already be a number, so a level given by name has to pass through ztsock_level_arg
// first.
ZTSOCK_EXPORT int ztsock_optname_arg(int family, int level, zt_value optname) {
  if (ip_family(family)) {
    switch (level) {
      case SOL_SOCKET:
        return constant_arg(optname, ztsock_so_optname_to_int, "unknown socket level option name");
      case IPPROTO_IP:
        return constant_arg(optname, ztsock_ip_optname_to_int, "unknown IP level option name");
      case IPPROTO_IPV6:
        return constant_arg(optname, ztsock_ipv6_optname_to_int, "unknown IPv6 level option name");
      case IPPROTO_TCP:
        return constant_arg(optname, ztsock_tcp_optname_to_int, "unknown TCP level option name");
      case IPPROTO_UDP:
        // Nothing is loaded into the UDP converter, so a string or symbol raises here while a
        // number passes.
        return constant_arg(optname, ztsock_udp_optname_to_int, "unknown UDP level option name");
      default:
        // No name table belongs to this level, so the option is converted as a number.
        return zt_num2int_inline(optname);
    }
  }
  if (level == SOL_SOCKET)
    return constant_arg(optname, ztsock_so_optname_to_int, "unknown socket level option name");
  return zt_num2int_inline(optname);
}
// Follows ztsock_optname_arg, except that SOL_SOCKET uses the SCM names. The IP, IPv6 and TCP
// levels reuse their option tables, since control messages such as IP_PKTINFO carry the option's
// name.
ZTSOCK_EXPORT int ztsock_cmsg_type_arg(int family, int level, zt_value type) {
  if (ip_family(family)) {
    switch (level) {
      case SOL_SOCKET:
        return constant_arg(type, ztsock_scm_optname_to_int, "unknown UNIX control message");
      case IPPROTO_IP:
        return constant_arg(type, ztsock_ip_optname_to_int, "unknown IP control message");
      case IPPROTO_IPV6:
        return constant_arg(type, ztsock_ipv6_optname_to_int, "unknown IPv6 control message");
      case IPPROTO_TCP:
        return constant_arg(type, ztsock_tcp_optname_to_int, "unknown TCP control message");
      case IPPROTO_UDP:
        return constant_arg(type, ztsock_udp_optname_to_int, "unknown UDP control message");
      default:
        return zt_num2int_inline(type);
    }
  }
  if (level == SOL_SOCKET)
    return constant_arg(type, ztsock_scm_optname_to_int, "unknown UNIX control message");
  return zt_num2int_inline(type);
}
ZTSOCK_EXPORT int ztsock_shutdown_how_arg(zt_value how) {
  return constant_arg(how, ztsock_shutdown_how_to_int, "unknown shutdown argument");
}

// zt_cSocket must exist before this runs, because the constants are defined on it and on the
// module beneath it.
void ztsock_init_socket_constants() {
  mSockConst = zt_define_module_under(zt_cSocket, "Constants");
  for (const Constant &c : kConstants) {
    // The whole long long is used here, so a value above the int range keeps its size, unlike in
    // the tables, which hold int.
    zt_value v = zt_ll2inum(c.value);
    zt_define_const(zt_cSocket, c.name, v);
    zt_define_const(mSockConst, c.name, v);
  }
  build_converters();
  build_tables();
}
