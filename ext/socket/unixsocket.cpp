// UNIXSocket.
#include "sock.h"

void ztsock_init_unixsocket() { zt_cUNIXSocket = zt_define_class("UNIXSocket", zt_cBasicSocket); }
