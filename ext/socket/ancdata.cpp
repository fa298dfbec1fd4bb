// sendmsg and recvmsg without control messages.
#include "sock.h"

ZTSOCK_EXPORT zt_value ztsock_bsock_sendmsg(int, const zt_value *, zt_value) { zt_notimplement(); }
ZTSOCK_EXPORT zt_value ztsock_bsock_sendmsg_nonblock(int, const zt_value *, zt_value) { zt_notimplement(); }
ZTSOCK_EXPORT zt_value ztsock_bsock_recvmsg(int, const zt_value *, zt_value) { zt_notimplement(); }
ZTSOCK_EXPORT zt_value ztsock_bsock_recvmsg_nonblock(int, const zt_value *, zt_value) { zt_notimplement(); }

void ztsock_init_ancdata() {}
