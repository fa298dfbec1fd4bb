// TCPSocket.
#include "sock.h"

void ztsock_init_tcpsocket() { zt_cTCPSocket = zt_define_class("TCPSocket", zt_cIPSocket); }
