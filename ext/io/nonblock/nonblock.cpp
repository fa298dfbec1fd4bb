// IO#nonblock?, nonblock= and the block form nonblock: the O_NONBLOCK bit of the descriptor.
#include <errno.h>
#include <fcntl.h>

#include "zolt/zolt.h"
#include "zolt/cxx.h"
#include "zolt/io.h"

namespace {

// Reads and changes the O_NONBLOCK bit of an IO's descriptor, lastingly or for one block. Each
// change starts from flags just read with F_GETFL, because F_SETFL replaces the whole set. The
// block form keeps descriptor and old flags in this record, which the restore step receives as an
// address cast to a value.
struct RestoreRecord {
  int32_t fd;
  int32_t flags;
};

int io_nonblock_mode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) zt_sys_fail(nullptr);
  return flags;
}

// Does nothing when the bit already has the wanted state, which saves a system call. Other flag
// bits pass through unchanged.
void io_nonblock_set(int fd, int flags, bool nb) {
  if (nb) {
    if (flags & O_NONBLOCK) return;
    flags |= O_NONBLOCK;
  } else {
    if (!(flags & O_NONBLOCK)) return;
    flags &= ~O_NONBLOCK;
  }
  if (fcntl(fd, F_SETFL, flags) == -1) zt_sys_fail(nullptr);
}

// Writes back the complete old flags, so other status flags the block changed are undone as well.
zt_value io_nonblock_restore(zt_value arg) {
  auto *rec = reinterpret_cast<const RestoreRecord *>(static_cast<uintptr_t>(arg));
  if (fcntl(rec->fd, F_SETFL, rec->flags) == -1) zt_sys_fail(nullptr);
  return ZT_VALUE_NIL;
}

zt_value nonblock_yield(zt_value io) { return zt_yield(io); }

zt_value nonblock_p(zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  return ZT_BOOL(io_nonblock_mode(fptr->fd) & O_NONBLOCK);
}

zt_value nonblock_set(zt_value io, zt_value nb) {
  zt_io_record *fptr = zt_io_get_record(io);
  io_nonblock_set(fptr->fd, io_nonblock_mode(fptr->fd), ZT_TEST(nb));
  return io;
}

zt_value nonblock_block(int argc, const zt_value *argv, zt_value io) {
  zt_io_record *fptr = zt_io_get_record(io);
  bool nb = true;
  if (argc > 0) {
    zt_value v;
    zt_scan_args(argc, argv, "01", &v);
    nb = ZT_TEST(v);
  }
  RestoreRecord rec;
  rec.fd = fptr->fd;
  rec.flags = io_nonblock_mode(rec.fd);
  // Runs before zt_ensure, so a failure here raises with nothing to restore. rec can live on the
  // stack because zt_ensure returns only after the restore.
  io_nonblock_set(rec.fd, rec.flags, nb);
  return zt_ensure(nonblock_yield, io, io_nonblock_restore,
                   static_cast<zt_value>(reinterpret_cast<uintptr_t>(&rec)));
}

}  // namespace

extern "C" ZT_API void Init_nonblock(void) {
  using zolt::method_fn;
  zolt::define_methods(zt_cIO, {
                                   {"nonblock?", method_fn(nonblock_p), 0},
                                   {"nonblock=", method_fn(nonblock_set), 1},
                                   {"nonblock", method_fn(nonblock_block), -1},
                               });
}
