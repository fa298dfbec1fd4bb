#!/usr/bin/env python3
"""Generates the socket plug-in's constant list from this platform's headers.

Each name is probed by compiling `long long x = NAME;` (some are enum members that no
#ifdef sees); names the headers lack are left out. The values themselves come from the
headers when the plug-in is compiled.

usage: gen_constants.py CXX OUTPUT
"""
import os
import re
import subprocess
import sys
import tempfile

# group, short-form prefix (None: no short form), names in list order
GROUPS = [
    ("SOCKTYPE", "SOCK_", "SOCK_STREAM SOCK_DGRAM SOCK_RAW SOCK_RDM SOCK_SEQPACKET"),
    ("FAMILY", None,
     "AF_UNSPEC PF_UNSPEC AF_INET PF_INET AF_INET6 PF_INET6 AF_UNIX PF_UNIX AF_IPX PF_IPX "
     "AF_APPLETALK PF_APPLETALK AF_LOCAL PF_LOCAL AF_IMPLINK PF_IMPLINK AF_PUP PF_PUP "
     "AF_CHAOS PF_CHAOS AF_NS PF_NS AF_OSI PF_OSI AF_ECMA PF_ECMA AF_DATAKIT PF_DATAKIT "
     "AF_CCITT PF_CCITT AF_SNA PF_SNA AF_DLI PF_DLI AF_LAT PF_LAT AF_HYLINK PF_HYLINK "
     "AF_ROUTE PF_ROUTE AF_LINK PF_LINK AF_MAX PF_MAX AF_PACKET PF_PACKET PF_KEY"),
    ("MSG", None, "MSG_OOB MSG_PEEK MSG_DONTROUTE MSG_EOR MSG_TRUNC MSG_CTRUNC MSG_WAITALL MSG_DONTWAIT"),
    ("SOL", None, "SOL_SOCKET"),
    ("IPPROTO", "IPPROTO_",
     "IPPROTO_IP IPPROTO_ICMP IPPROTO_IGMP IPPROTO_GGP IPPROTO_TCP IPPROTO_EGP IPPROTO_PUP "
     "IPPROTO_UDP IPPROTO_IDP IPPROTO_HELLO IPPROTO_ND IPPROTO_EON IPPROTO_AH IPPROTO_DSTOPTS "
     "IPPROTO_ESP IPPROTO_FRAGMENT IPPROTO_HOPOPTS IPPROTO_ICMPV6 IPPROTO_IPV6 IPPROTO_NONE "
     "IPPROTO_ROUTING IPPROTO_RAW IPPROTO_MAX"),
    ("PORT", None, "IPPORT_RESERVED IPPORT_USERRESERVED"),
    ("INADDR", None,
     "INADDR_ANY INADDR_BROADCAST INADDR_LOOPBACK INADDR_UNSPEC_GROUP INADDR_ALLHOSTS_GROUP "
     "INADDR_MAX_LOCAL_GROUP INADDR_NONE"),
    ("IPOPT", "IP_",
     "IP_OPTIONS IP_HDRINCL IP_TOS IP_TTL IP_RECVOPTS IP_RECVRETOPTS IP_RECVDSTADDR IP_RETOPTS "
     "IP_DONTFRAG IP_RECVTTL IP_RECVIF IP_RECVSLLA IP_MULTICAST_IF IP_MULTICAST_TTL "
     "IP_MULTICAST_LOOP IP_ADD_MEMBERSHIP IP_DROP_MEMBERSHIP IP_DEFAULT_MULTICAST_TTL "
     "IP_DEFAULT_MULTICAST_LOOP IP_PKTINFO IP_UNBLOCK_SOURCE IP_BLOCK_SOURCE "
     "IP_ADD_SOURCE_MEMBERSHIP IP_DROP_SOURCE_MEMBERSHIP"),
    ("MCAST", None,
     "MCAST_JOIN_GROUP MCAST_BLOCK_SOURCE MCAST_UNBLOCK_SOURCE MCAST_LEAVE_GROUP "
     "MCAST_JOIN_SOURCE_GROUP MCAST_LEAVE_SOURCE_GROUP MCAST_EXCLUDE MCAST_INCLUDE"),
    ("SOOPT", "SO_",
     "SO_DEBUG SO_REUSEADDR SO_REUSEPORT SO_TYPE SO_ERROR SO_DONTROUTE SO_BROADCAST SO_SNDBUF "
     "SO_RCVBUF SO_KEEPALIVE SO_OOBINLINE SO_LINGER SO_RCVLOWAT SO_SNDLOWAT SO_RCVTIMEO "
     "SO_SNDTIMEO SO_ACCEPTCONN SO_USELOOPBACK SO_ATTACH_FILTER SO_DETACH_FILTER SO_TIMESTAMP "
     "SO_RECVUCRED SO_MAC_EXEMPT SO_ALLZONES"),
    ("TCPOPT", "TCP_", "TCP_NODELAY TCP_MAXSEG TCP_CORK TCP_INFO TCP_LINGER2"),
    ("EAI", None,
     "EAI_ADDRFAMILY EAI_AGAIN EAI_BADFLAGS EAI_FAIL EAI_FAMILY EAI_MEMORY EAI_NODATA "
     "EAI_NONAME EAI_OVERFLOW EAI_SERVICE EAI_SOCKTYPE EAI_SYSTEM EAI_PROTOCOL EAI_MAX"),
    ("AI", None,
     "AI_PASSIVE AI_CANONNAME AI_NUMERICHOST AI_NUMERICSERV AI_ALL AI_ADDRCONFIG AI_V4MAPPED "
     "AI_DEFAULT"),
    ("NI", None, "NI_MAXHOST NI_MAXSERV NI_NOFQDN NI_NUMERICHOST NI_NAMEREQD NI_NUMERICSERV NI_DGRAM"),
    ("SHUT", "SHUT_", "SHUT_RD SHUT_WR SHUT_RDWR"),
    ("IPV6OPT", "IPV6_",
     "IPV6_JOIN_GROUP IPV6_LEAVE_GROUP IPV6_MULTICAST_HOPS IPV6_MULTICAST_IF "
     "IPV6_MULTICAST_LOOP IPV6_UNICAST_HOPS IPV6_V6ONLY IPV6_CHECKSUM IPV6_DONTFRAG "
     "IPV6_DSTOPTS IPV6_HOPLIMIT IPV6_HOPOPTS IPV6_NEXTHOP IPV6_PATHMTU IPV6_PKTINFO "
     "IPV6_RECVDSTOPTS IPV6_RECVHOPLIMIT IPV6_RECVHOPOPTS IPV6_RECVPKTINFO IPV6_RECVRTHDR "
     "IPV6_RECVTCLASS IPV6_RTHDR IPV6_RTHDRDSTOPTS IPV6_RTHDR_TYPE_0 IPV6_RECVPATHMTU "
     "IPV6_TCLASS IPV6_USE_MIN_MTU"),
    ("SIZE", None, "INET_ADDRSTRLEN INET6_ADDRSTRLEN IFNAMSIZ IF_NAMESIZE SOMAXCONN"),
    ("SCM", "SCM_", "SCM_RIGHTS SCM_TIMESTAMP SCM_UCRED"),
]

HEADERS = """#define _GNU_SOURCE 1
#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <net/if.h>
"""


def probe(cxx, names):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "probe.cpp")
        with open(src, "w") as f:
            f.write(HEADERS)
            for i, n in enumerate(names):
                f.write("long long probe_%d = (long long)(%s);\n" % (i, n))
        r = subprocess.run([cxx, "-fsyntax-only", "-fmax-errors=0", src],
                           capture_output=True, text=True)
    missing = set(re.findall(r"['\u2018`](\w+)['\u2019] was not declared", r.stderr))
    missing |= set(re.findall(r"use of undeclared identifier '(\w+)'", r.stderr))
    if r.returncode != 0 and not missing:
        sys.exit("constant probe failed:\n" + r.stderr)
    return missing


def main():
    cxx, out = sys.argv[1], sys.argv[2]
    entries = [(g, p, n) for g, p, names in GROUPS for n in names.split()]
    missing = probe(cxx, [n for _, _, n in entries])
    lines = ["// Generated by ext/socket/gen_constants.py from this platform's headers: do not edit.",
             "// Left out (the headers lack them): " + " ".join(n for _, _, n in entries if n in missing)]
    for g, p, n in entries:
        if n in missing:
            continue
        short = n[len(p):] if p and n.startswith(p) else ""
        lines.append('ZTSOCK_CONST(%s, "%s", "%s", static_cast<long long>(%s))' % (g, n, short, n))
    data = "\n".join(lines) + "\n"
    if not os.path.exists(out) or open(out).read() != data:
        with open(out, "w") as f:
            f.write(data)


main()
