// UNIXServer.
#include "sock.h"

void ztsock_init_unixserver() { zt_cUNIXServer = zt_define_class("UNIXServer", zt_cUNIXSocket); }
