// IPSocket.
#include "sock.h"

void ztsock_init_ipsocket() { zt_cIPSocket = zt_define_class("IPSocket", zt_cBasicSocket); }
