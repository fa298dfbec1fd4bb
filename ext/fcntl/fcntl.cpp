// Fcntl: the platform's numbers for fcntl commands, descriptor flags, lock types and open flags.
#include <fcntl.h>

#include "zolt/zolt.h"

// At load time, walks one static table of names and values and defines each pair as an integer
// constant of module Fcntl, with the numbers taken from the system header.
extern "C" ZT_API void Init_fcntl(void) {
  zt_value mFcntl = zt_define_module("Fcntl");
  static const struct {
    const char *name;
    long value;
  } constants[] = {
      {"F_DUPFD", F_DUPFD},     {"F_GETFD", F_GETFD},       {"F_GETLK", F_GETLK},
      {"F_SETFD", F_SETFD},     {"F_GETFL", F_GETFL},       {"F_SETFL", F_SETFL},
      {"F_SETLK", F_SETLK},     {"F_SETLKW", F_SETLKW},     {"FD_CLOEXEC", FD_CLOEXEC},
      {"F_RDLCK", F_RDLCK},     {"F_UNLCK", F_UNLCK},       {"F_WRLCK", F_WRLCK},
      {"O_CREAT", O_CREAT},     {"O_EXCL", O_EXCL},         {"O_NOCTTY", O_NOCTTY},
      {"O_TRUNC", O_TRUNC},     {"O_APPEND", O_APPEND},     {"O_NONBLOCK", O_NONBLOCK},
      {"O_NDELAY", O_NDELAY},   {"O_RDONLY", O_RDONLY},     {"O_RDWR", O_RDWR},
      {"O_WRONLY", O_WRONLY},   {"O_ACCMODE", O_ACCMODE},
  };
  // Commands, lock types and open flags are separate number sets, so values may repeat: on Linux
  // F_DUPFD and O_RDONLY are both 0.
  for (const auto &c : constants) zt_define_const(mFcntl, c.name, ZT_INT2FIX(c.value));
}
