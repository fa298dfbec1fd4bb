// TCPServer.
#include "sock.h"

void ztsock_init_tcpserver() { zt_cTCPServer = zt_define_class("TCPServer", zt_cTCPSocket); }
