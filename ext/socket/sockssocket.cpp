// No proxy socket class is built on this platform.
#include "sock.h"

void ztsock_init_sockssocket() {}
