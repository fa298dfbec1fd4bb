// Socket::Option.
#include "sock.h"

ZTSOCK_EXPORT zt_value ztsock_sockopt_new(int, int, int, zt_value data) { return data; }

void ztsock_init_sockopt() { zt_cSockOpt = zt_define_class_under(zt_cSocket, "Option", zt_cObject); }
