// Socket: the low-level socket class and the resolver class methods.
#include "sock.h"

void ztsock_init_socket() {}
