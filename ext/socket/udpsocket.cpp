// UDPSocket.
#include "sock.h"

void ztsock_init_udpsocket() { zt_cUDPSocket = zt_define_class("UDPSocket", zt_cIPSocket); }
