// File::Stat and the FileTest predicates over stat(2) results.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>

#include "io/io_internal.h"
#include "vm/vm.h"

// Time is another unit's; until it links, times come back as Float seconds.
extern "C" zt_value zt_time_nano_new(int64_t sec, long nsec) __attribute__((weak));

namespace zt {

// Holds the same class value as zt_cStat. It stays 0 until init_filestat runs, and both
// stat_new_from and st_cmp depend on it being set.
zt_value cFileStat = 0;

// Tries three results in turn: a native Time when that unit is linked, then Time.at if the
// constant exists, then a plain Float.
zt_value time_from_timespec(const struct timespec &ts) {
  // The weak declaration gives the function a null address when nothing defines it, so this tests
  // for linkage, not for a return value.
  if (zt_time_nano_new) return zt_time_nano_new((int64_t)ts.tv_sec, ts.tv_nsec);
  zt_ident id_time = zt_intern("Time");
  if (zt_const_defined(zt_cObject, id_time)) {
    zt_value t = zt_const_get(zt_cObject, id_time);
    // The second argument is in microseconds as a Float, so nanoseconds are divided by 1000: 1500
    // ns is passed as 1.5 and the sub-microsecond part survives.
    return zt_funcall(t, zt_intern("at"), 2, ZT_LONG2NUM((int64_t)ts.tv_sec),
                      zt_float_new((double)ts.tv_nsec / 1000.0));
  }
  // Seconds and fraction share one double here. For present-day times that leaves a resolution of
  // about a quarter of a microsecond, so the last nanosecond digits are lost.
  return zt_float_new((double)ts.tv_sec + ts.tv_nsec / 1e9);
}

namespace {

// Releases the heap record. It pairs with zolt_xmalloc, so every record stored in a File::Stat has
// to come from that allocator.
void stat_free(void *p) { zolt_xfree(p); }
size_t stat_size(const void *) { return sizeof(struct stat); }
// The same descriptor is used by both allocation paths and by the check in st_of. An object
// created with a different descriptor would not match that check.
const zt_data_descriptor stat_type = {"stat", nullptr, (zt_data_func)stat_free, stat_size,
                                      {nullptr, nullptr}, nullptr, nullptr};

// Common entry for the instance methods that read the record. The returned pointer is borrowed
// from self, so callers must neither free it nor keep it beyond the object's life.
struct stat *st_of(zt_value self) {
  auto *st = (struct stat *)zt_check_typeddata(self, &stat_type);
  // An object that was allocated but not initialized still has the null pointer from stat_alloc,
  // and it ends here as a TypeError instead of a null dereference.
  if (!st) raise_str(zt_eTypeError, "uninitialized File::Stat");
  return st;
}

// Starts with no record. stat_initialize or stat_init_copy attaches one later.
zt_value stat_alloc(zt_value klass) { return zt_data_typed_object_alloc(klass, nullptr, &stat_type); }

// Fills a local struct first and touches self only after stat has succeeded, so a failing path
// leaves a record from an earlier initialize in place.
zt_value stat_initialize(zt_value self, zt_value fname) {
  zt_value path = file_path_string(fname);
  struct stat st;
  std::string p = to_std_string(path);
  // stat follows symbolic links, so an object built this way describes the link's target, and a
  // dangling link fails here.
  if (stat(p.c_str(), &st) < 0) sys_fail_path(path);
  auto *copy = (struct stat *)zolt_xmalloc(sizeof st);
  *copy = st;
  // A second initialize on the same object replaces its record, so the old one is freed before its
  // pointer is overwritten.
  if (ZT_SLOT(self)->payload[2]) zolt_xfree((void *)ZT_SLOT(self)->payload[2]);
  // This payload word must be the one st_of gets back through zt_check_typeddata. The object owns
  // the copy from here on.
  ZT_SLOT(self)->payload[2] = (uint64_t)(uintptr_t)copy;
  return self;
}
// Gives the new object its own copy of the record. Sharing the pointer would make both objects
// free the same memory. An uninitialized orig raises in st_of before anything is allocated.
zt_value stat_init_copy(zt_value self, zt_value orig) {
  struct stat *o = st_of(orig);
  auto *copy = (struct stat *)zolt_xmalloc(sizeof *o);
  *copy = *o;
  ZT_SLOT(self)->payload[2] = (uint64_t)(uintptr_t)copy;
  return self;
}

bool in_groups(gid_t g) {
  // Checked apart from the list because POSIX leaves it open whether getgroups includes the
  // effective group.
  if (g == getegid()) return true;
  gid_t groups[256];
  // A failing getgroups returns -1, in which case the loop does not run and the answer is false.
  int n = getgroups(256, groups);
  for (int i = 0; i < n; i++)
    if (groups[i] == g) return true;
  return false;
}

// access(2)-like test against the stat's permission bits for the effective ids
bool perm_ok(const struct stat *st, int rbit, int wbit, int xbit, bool real) {
  uid_t uid = real ? getuid() : geteuid();
  // Callers set exactly one of the three flags, and it selects the matching bit for each class.
  // With wbit set, usr, grp and oth become S_IWUSR, S_IWGRP and S_IWOTH.
  int usr = rbit ? S_IRUSR : wbit ? S_IWUSR : S_IXUSR;
  int grp = rbit ? S_IRGRP : wbit ? S_IWGRP : S_IXGRP;
  int oth = rbit ? S_IROTH : wbit ? S_IWOTH : S_IXOTH;
  // Root reads and writes regardless of mode, but execution needs at least one x bit or a
  // directory: a regular file with mode 0644 gives false, one with 0100 gives true.
  if (uid == 0) {
    if (!xbit) return true;
    return (st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || S_ISDIR(st->st_mode);
  }
  // The first class that matches decides alone, with no fall-through to a wider one. For mode 0077
  // the non-root owner is refused even though group and others have every bit.
  if (st->st_uid == uid) return st->st_mode & usr;
  if (in_groups(st->st_gid)) return st->st_mode & grp;
  return st->st_mode & oth;
}

// The S_IS macros compare the whole file type field, so at most one matches and their order does
// not matter. The results are string literals and need no freeing.
const char *ftype_of(mode_t m) {
  if (S_ISREG(m)) return "file";
  if (S_ISDIR(m)) return "directory";
  if (S_ISCHR(m)) return "characterSpecial";
  if (S_ISBLK(m)) return "blockSpecial";
  if (S_ISFIFO(m)) return "fifo";
  if (S_ISLNK(m)) return "link";
  if (S_ISSOCK(m)) return "socket";
  return "unknown";
}

// Methods over one field or test of the stat record.
template <long long (*F)(const struct stat *)>
zt_value stat_int(zt_value self) {
  // The accessor is a template argument, so stat_int<field_dev> is an ordinary function taking
  // just self, which can go straight into the method table.
  return zt_ll2inum(F(st_of(self)));
}
template <bool (*F)(const struct stat *)>
zt_value stat_pred(zt_value self) {
  // Same scheme as stat_int, with the C++ bool turned into a language-level true or false.
  return ZT_BOOL(F(st_of(self)));
}



long long field_dev(const struct stat *st) { return (long long)(st->st_dev); }
// major and minor split the packed device number; they come from sys/sysmacros.h.
long long field_dev_major(const struct stat *st) { return (long long)(major(st->st_dev)); }
long long field_dev_minor(const struct stat *st) { return (long long)(minor(st->st_dev)); }
long long field_ino(const struct stat *st) { return (long long)(st->st_ino); }
// The file type bits are kept along with the permissions, so a regular file with 0644 reports
// 0100644.
long long field_mode(const struct stat *st) { return (long long)(st->st_mode); }
long long field_nlink(const struct stat *st) { return (long long)(st->st_nlink); }
long long field_uid(const struct stat *st) { return (long long)(st->st_uid); }
long long field_gid(const struct stat *st) { return (long long)(st->st_gid); }
// Describes the device that a special file stands for, whereas st_dev is the device the file is
// stored on.
long long field_rdev(const struct stat *st) { return (long long)(st->st_rdev); }
long long field_rdev_major(const struct stat *st) { return (long long)(major(st->st_rdev)); }
long long field_rdev_minor(const struct stat *st) { return (long long)(minor(st->st_rdev)); }
long long field_size(const struct stat *st) { return (long long)(st->st_size); }
long long field_blksize(const struct stat *st) { return (long long)(st->st_blksize); }
// Counted in 512-byte units on Linux, independent of st_blksize.
long long field_blocks(const struct stat *st) { return (long long)(st->st_blocks); }
bool field_is_file(const struct stat *st) { return S_ISREG(st->st_mode); }
bool field_is_directory(const struct stat *st) { return S_ISDIR(st->st_mode); }
// True only for records taken without following links, which can arrive through stat_new_from but
// not through stat_initialize.
bool field_is_symlink(const struct stat *st) { return S_ISLNK(st->st_mode); }
bool field_is_pipe(const struct stat *st) { return S_ISFIFO(st->st_mode); }
bool field_is_socket(const struct stat *st) { return S_ISSOCK(st->st_mode); }
bool field_is_chardev(const struct stat *st) { return S_ISCHR(st->st_mode); }
bool field_is_blockdev(const struct stat *st) { return S_ISBLK(st->st_mode); }
bool field_is_setuid(const struct stat *st) { return st->st_mode & S_ISUID; }
bool field_is_setgid(const struct stat *st) { return st->st_mode & S_ISGID; }
bool field_is_sticky(const struct stat *st) { return st->st_mode & S_ISVTX; }
// Ownership is judged by the effective user id at call time, not at the time the record was taken.
bool field_is_owned(const struct stat *st) { return st->st_uid == geteuid(); }
bool field_is_grpowned(const struct stat *st) { return in_groups(st->st_gid); }
bool field_is_zero(const struct stat *st) { return st->st_size == 0; }
// The three numbers are the rbit, wbit and xbit flags of perm_ok, and the last argument chooses
// between real and effective user id.
bool field_is_readable(const struct stat *st) { return perm_ok(st, 1, 0, 0, false); }
bool field_is_writable(const struct stat *st) { return perm_ok(st, 0, 1, 0, false); }
bool field_is_executable(const struct stat *st) { return perm_ok(st, 0, 0, 1, false); }
// Passing true makes perm_ok compare against getuid() instead of geteuid().
bool field_is_readable_real(const struct stat *st) { return perm_ok(st, 1, 0, 0, true); }
bool field_is_writable_real(const struct stat *st) { return perm_ok(st, 0, 1, 0, true); }
bool field_is_executable_real(const struct stat *st) { return perm_ok(st, 0, 0, 1, true); }

zt_value stat_atime(zt_value self) { return time_from_timespec(st_of(self)->st_atim); }
zt_value stat_mtime(zt_value self) { return time_from_timespec(st_of(self)->st_mtim); }
zt_value stat_ctime(zt_value self) { return time_from_timespec(st_of(self)->st_ctim); }
zt_value st_ftype(zt_value self) { return str_new(ftype_of(st_of(self)->st_mode)); }


// Returns nil for an empty file, so the result serves both as a truth test and as the size.
zt_value st_size_p(zt_value self) {
  struct stat *st = st_of(self);
  return st->st_size == 0 ? ZT_VALUE_NIL : zt_ll2inum((long long)st->st_size);
}
// Returns the permission bits when others may read, else nil. Mode 0100644 yields 0644, which is
// 420 in decimal, and 0100640 yields nil.
zt_value st_world_readable_p(zt_value self) {
  struct stat *st = st_of(self);
  return (st->st_mode & S_IROTH) ? ZT_INT2FIX(st->st_mode & 0777) : ZT_VALUE_NIL;
}
// Works like st_world_readable_p but tests the write bit for others: 0666 is returned as is, while
// 0644 gives nil.
zt_value st_world_writable_p(zt_value self) {
  struct stat *st = st_of(self);
  return (st->st_mode & S_IWOTH) ? ZT_INT2FIX(st->st_mode & 0777) : ZT_VALUE_NIL;
}
// Orders two records by modification time. Anything that is not a File::Stat gives nil, and this
// test must come first because st_of would reject such a value.
zt_value st_cmp(zt_value self, zt_value other) {
  if (!ZT_TEST(zt_obj_is_kind_of(other, cFileStat))) return ZT_VALUE_NIL;
  struct timespec a = st_of(self)->st_mtim, b = st_of(other)->st_mtim;
  // Nanoseconds count only when the seconds are equal: 10 s 900 ns sorts before 11 s 0 ns, giving
  // -1.
  if (a.tv_sec != b.tv_sec) return ZT_INT2FIX(a.tv_sec < b.tv_sec ? -1 : 1);
  if (a.tv_nsec != b.tv_nsec) return ZT_INT2FIX(a.tv_nsec < b.tv_nsec ? -1 : 1);
  return ZT_INT2FIX(0);
}
zt_value st_inspect(zt_value self) {
  struct stat *st = st_of(self);
  char buf[512];
  // The literal 0 before %llo marks the mode as octal, as in 0100644. Seven numbers and the labels
  // stay well under 512 bytes, and snprintf bounds the write anyway.
  snprintf(buf, sizeof buf,
           "#<File::Stat dev=0x%llx, ino=%llu, mode=0%llo, nlink=%llu, uid=%llu, gid=%llu, size=%lld>",
           (unsigned long long)st->st_dev, (unsigned long long)st->st_ino, (unsigned long long)st->st_mode,
           (unsigned long long)st->st_nlink, (unsigned long long)st->st_uid, (unsigned long long)st->st_gid,
           (long long)st->st_size);
  return str_new(buf);
}

}  // namespace

// Wraps a record the caller has already filled, for instance from lstat or fstat. It is copied to
// the heap, so the caller's struct may live on the stack.
zt_value stat_new_from(const struct stat &st) {
  auto *copy = (struct stat *)zolt_xmalloc(sizeof st);
  *copy = st;
  return zt_data_typed_object_alloc(cFileStat, copy, &stat_type);
}

// Needs zt_cIO and zt_mComparable to be set up beforehand, since File derives from the one and
// File::Stat includes the other.
void init_filestat() {
  zt_cFile = zt_define_class("File", zt_cIO);
  cFileStat = zt_cStat = zt_define_class_under(zt_cFile, "Stat", zt_cObject);
  // Comparable builds its operators on the <=> method registered below, which st_cmp provides.
  zt_include_module(cFileStat, zt_mComparable);
  zt_define_alloc_func(cFileStat, stat_alloc);
  // The last number in each entry is the argument count without self, and it must agree with the
  // C++ signature: 1 for stat_initialize, stat_init_copy and st_cmp, 0 for the rest.
  define_methods(cFileStat, {
                                {"initialize", fn(stat_initialize), 1},
                                {"initialize_copy", fn(stat_init_copy), 1},
                                {"dev", fn(stat_int<field_dev>), 0},
                                {"dev_major", fn(stat_int<field_dev_major>), 0},
                                {"dev_minor", fn(stat_int<field_dev_minor>), 0},
                                {"ino", fn(stat_int<field_ino>), 0},
                                {"mode", fn(stat_int<field_mode>), 0},
                                {"nlink", fn(stat_int<field_nlink>), 0},
                                {"uid", fn(stat_int<field_uid>), 0},
                                {"gid", fn(stat_int<field_gid>), 0},
                                {"rdev", fn(stat_int<field_rdev>), 0},
                                {"rdev_major", fn(stat_int<field_rdev_major>), 0},
                                {"rdev_minor", fn(stat_int<field_rdev_minor>), 0},
                                {"size", fn(stat_int<field_size>), 0},
                                {"blksize", fn(stat_int<field_blksize>), 0},
                                {"blocks", fn(stat_int<field_blocks>), 0},
                                {"atime", fn(stat_atime), 0},
                                {"mtime", fn(stat_mtime), 0},
                                {"ctime", fn(stat_ctime), 0},
                                {"ftype", fn(st_ftype), 0},
                                {"file?", fn(stat_pred<field_is_file>), 0},
                                {"directory?", fn(stat_pred<field_is_directory>), 0},
                                {"symlink?", fn(stat_pred<field_is_symlink>), 0},
                                {"pipe?", fn(stat_pred<field_is_pipe>), 0},
                                {"socket?", fn(stat_pred<field_is_socket>), 0},
                                {"chardev?", fn(stat_pred<field_is_chardev>), 0},
                                {"blockdev?", fn(stat_pred<field_is_blockdev>), 0},
                                {"setuid?", fn(stat_pred<field_is_setuid>), 0},
                                {"setgid?", fn(stat_pred<field_is_setgid>), 0},
                                {"sticky?", fn(stat_pred<field_is_sticky>), 0},
                                {"owned?", fn(stat_pred<field_is_owned>), 0},
                                {"grpowned?", fn(stat_pred<field_is_grpowned>), 0},
                                {"zero?", fn(stat_pred<field_is_zero>), 0},
                                {"size?", fn(st_size_p), 0},
                                {"readable?", fn(stat_pred<field_is_readable>), 0},
                                {"writable?", fn(stat_pred<field_is_writable>), 0},
                                {"executable?", fn(stat_pred<field_is_executable>), 0},
                                {"readable_real?", fn(stat_pred<field_is_readable_real>), 0},
                                {"writable_real?", fn(stat_pred<field_is_writable_real>), 0},
                                {"executable_real?", fn(stat_pred<field_is_executable_real>), 0},
                                {"world_readable?", fn(st_world_readable_p), 0},
                                {"world_writable?", fn(st_world_writable_p), 0},
                                {"<=>", fn(st_cmp), 1},
                                {"inspect", fn(st_inspect), 0},
                            });
}

}  // namespace zt

extern "C" {
// Defined with C linkage for use from outside the namespace. Both are zero until init_filestat
// assigns them.
zt_value zt_cFile, zt_cStat;
// Dereferences st without a test, so it must not be null. The caller keeps ownership of its
// struct.
zt_value zt_stat_new(const struct stat *st) { return zt::stat_new_from(*st); }
}
