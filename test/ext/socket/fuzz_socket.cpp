// libFuzzer target for the socket plug-in, built with its sources under the address and
// undefined-behaviour sanitizers. The first input byte picks the case:
//   0: Addrinfo.new over the packed bytes (with a family and type from the input), then
//      inspect, the predicates, the accessors and marshal_dump;
//   1: Addrinfo#marshal_load over a seven-element array made of the input's pieces;
//   2: Socket::Option over every inspect dispatch entry and other families and levels;
//   3: the Addrinfo of a received address of any length, as the receive calls make it.
// Every exception the plug-in raises is expected; a crash or a sanitizer report is a find.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sock.h"

extern "C" void Init_socket(void);

namespace {

const char *kDriver = R"ZT(
FUZZ_PREDICATES = %w[inspect inspect_sockaddr afamily pfamily socktype protocol canonname ipv4? ipv6?
  unix? ip? ipv4_private? ipv4_loopback? ipv4_multicast? ipv6_unspecified? ipv6_loopback?
  ipv6_multicast? ipv6_linklocal? ipv6_sitelocal? ipv6_unique_local? ipv6_v4mapped? ipv6_v4compat?
  ipv6_mc_nodelocal? ipv6_mc_linklocal? ipv6_mc_sitelocal? ipv6_mc_orglocal? ipv6_mc_global?
  ipv6_to_ipv4 to_sockaddr marshal_dump ip_unpack ip_port unix_path getnameinfo]
FUZZ_NAMES = ["AF_INET", "AF_INET6", "AF_UNIX", "PF_INET", "PF_UNIX", "SOCK_STREAM", "SOCK_DGRAM",
  "IPPROTO_TCP", "IPPROTO_UDP", "INET", "STREAM", "TCP", 0, nil, "AF_APPLETALK", "x"]
FUZZ_OPTS = [[:SOCKET, :TYPE], [:SOCKET, :ERROR], [:SOCKET, :LINGER], [:SOCKET, :RCVTIMEO],
  [:SOCKET, :KEEPALIVE], [:IP, :ADD_MEMBERSHIP], [:TCP, :NODELAY], [:IPV6, :V6ONLY],
  [:IPV6, :MULTICAST_LOOP], [:IPV6, :MULTICAST_IF], [:IPV6, :JOIN_GROUP], [0, 99], [255, 1]]
FUZZ_FAMILIES = [:INET, :INET6, :UNIX, :UNSPEC, :APPLETALK, 99]

def fuzz_addrinfo(data, a, b)
  fam = [nil, :INET, :INET6, :UNIX, 7][a % 5]
  st = [nil, :STREAM, :DGRAM, :RAW, 77][b % 5]
  ai = Addrinfo.new(data, fam, st, b % 3 == 0 ? 0 : a) rescue return
  FUZZ_PREDICATES.each { |m| ai.send(m) rescue nil }
end

def fuzz_mload(data, a, b)
  parts = data.split("\xff".b)
  pick = lambda { |i| i < parts.size && parts[i].size > 0 && parts[i].getbyte(0) < 128 ? parts[i] : FUZZ_NAMES[(a + i * b) % FUZZ_NAMES.size] }
  addr = (a & 1) == 0 ? [pick.call(1).to_s, pick.call(2).to_s] : pick.call(1)
  ary = [pick.call(0), addr, pick.call(3), pick.call(4), pick.call(5), nil, nil]
  Addrinfo.allocate.marshal_load(ary).inspect rescue nil
end

def fuzz_option(data, a, b)
  fam = FUZZ_FAMILIES[a % FUZZ_FAMILIES.size]
  lev, name = FUZZ_OPTS[b % FUZZ_OPTS.size]
  o = Socket::Option.new(fam, lev, name, data) rescue (o = Socket::Option.new(fam, a % 300, b, data) rescue return)
  o.inspect
  o.int rescue nil
  o.bool rescue nil
  o.linger rescue nil
end
)ZT";

int pair[2] = {-1, -1};

zt_value run_case(zt_value arg) {
  auto *v = reinterpret_cast<zt_value *>(static_cast<uintptr_t>(arg));
  static const char *names[] = {"fuzz_addrinfo", "fuzz_mload", "fuzz_option"};
  long mode = ZT_FIX2LONG(v[1]) & 3;
  if (mode == 3) {
    // a received address: any length up to the buffer's, any content
    sockaddr_buf buf;
    std::memset(&buf, 0, sizeof(buf));
    long len = zt_string_length(v[0]);
    if (len > static_cast<long>(sizeof(buf))) len = sizeof(buf);
    std::memcpy(&buf, zt_string_ptr(v[0]), static_cast<size_t>(len));
    zt_value ai = ztsock_fd_socket_addrinfo(pair[0], &buf.addr, ztsock_clamp_unix_len(&buf, static_cast<socklen_t>(len)));
    return zt_funcall(ai, zt_intern("inspect"), 0);
  }
  return zt_funcall(zt_cObject, zt_intern(names[mode]), 3, v[0], v[1], v[2]);
}

bool booted = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  volatile zt_value base = 0;
  if (!booted) {
    static int argc = 1;
    static char arg0[] = "fuzz_socket";
    static char *argv0[] = {arg0, nullptr};
    char **argv = argv0;
    zolt_sysinit(&argc, &argv);
    zolt_init_stack(&base);
    zolt_init();
    Init_socket();
    zt_eval_string(kDriver);
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair);
    booted = true;
  }
  if (size < 2) return 0;
  zt_value args[3] = {zt_str_new(reinterpret_cast<const char *>(data) + 2, static_cast<long>(size) - 2),
                      ZT_INT2FIX(data[0]), ZT_INT2FIX(data[1])};
  int state = 0;
  zt_protect(run_case, static_cast<zt_value>(reinterpret_cast<uintptr_t>(args)), &state);
  zt_set_errinfo(ZT_VALUE_NIL);
  return 0;
}
