// File: opening with modes and permissions, path arithmetic, file operations, the
// predicates shared with FileTest, fnmatch, and File::Constants.
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include "io/io_internal.h"
#include "thread/thread_internal.h"
#include "vm/vm.h"

namespace zt {

// Opens files and carries out path and file system calls for scripts. Nearly everything starts in
// file_path_string, which turns a string, an open file or a convertible object into a path; the
// system call follows, and failures raise with the path named. Predicates differ in that a failed
// stat gives false or nil. Path arithmetic works on text alone, apart from the home and working
// directory lookups and the realpath calls. Instance methods act mostly on the descriptor in the
// IO record and flush buffered output where size, truncation or locking depends on it. init_file
// installs one predicate table on two targets.
bool glob_fnmatch(std::string_view pat, std::string_view str, int flags);  // dir.cpp

// Gives back a string argument as the same object, so callers that keep it make their own copy. An
// open file answers with its recorded path; anything else is asked for id_to_path first and must
// then pass check_string.
zt_value file_path_string(zt_value obj) {
  if (zt_type(obj) == T_STRING) return obj;
  if (zt_type(obj) == T_FILE) {
    zt_io_record *r = ZT_IO_RECORD(obj);
    if (r && r->path != ZT_VALUE_NIL) return r->path;
  }
  zt_value v = zt_check_funcall(obj, id_to_path, 0, nullptr);
  // ZT_VALUE_UNDEF means the object has no such method; it then goes to check_string as it is.
  if (v != ZT_VALUE_UNDEF) obj = v;
  zt_value s = check_string(obj);
  // A C path ends at its first NUL, so a converted value that holds one is refused rather than
  // silently cut short.
  if (memchr(zt_string_ptr(s), '\0', (size_t)zt_string_length(s)))
    zt_raise(zt_eArgError, "string contains null byte");
  return s;
}

// Opens a path with arguments that are already parsed and wraps the descriptor in a new object of
// klass. file_initialize takes the same steps but attaches to an object that exists, so a change
// to one usually belongs in the other.
zt_value file_open_with(zt_value klass, zt_value path, const OpenArgs &oa) {
  std::string p = to_std_string(path);
  int fd = zt_cloexec_open(p.c_str(), oa.oflags, oa.perm);
  // No descriptor is left in the process or the system. A collection can release unreachable
  // objects that hold one, such as Dir streams, which makes a single retry worthwhile.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    zt_gc();
    fd = zt_cloexec_open(p.c_str(), oa.oflags, oa.perm);
  }
  if (fd < 0) sys_fail_path(path);
  zt_update_max_fd(fd);
  // The record keeps a frozen string, so later edits to the caller's string do not alter the path
  // this file reports.
  zt_value pathv = zt_str_new_frozen(path);
  // Creating and truncating concern the act of opening only; they are cleared so that the stored
  // mode describes how the open file may be used.
  zt_value io = io_new_fd(klass, fd, oa.fmode & ~(ZT_IO_CREATE | ZT_IO_TRUNC), pathv);
  zt_io_record *r = ZT_IO_RECORD(io);
  r->enc = oa.enc;
  r->enc2 = oa.enc2;
  if (!oa.autoclose) r->mode |= IO_PREP;
  return io;
}

namespace {

std::string path_arg(zt_value v) { return to_std_string(file_path_string(v)); }

// Accepts either a path or a descriptor number as the first argument. The path form parses mode,
// permissions and options into OpenArgs before it opens anything, so a bad mode cannot leave a
// descriptor behind.
zt_value file_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = take_opts(argc, argv);
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  if (ZT_FIXNUM_P(argv[0])) {
    // File.new(fd, mode): like IO.new
    zt_value args[3] = {argv[0], argc > 1 ? argv[1] : ZT_VALUE_NIL, opt};
    int n = argc > 1 ? 2 : 1;
    // Options go right after the last positional argument: with a descriptor and options only,
    // they land in args[1] and n becomes 2; with a mode as well, in args[2] and n becomes 3.
    if (opt != ZT_VALUE_NIL) args[n++] = opt;
    return io_initialize_fd(n, args, self);
  }
  zt_value path = file_path_string(argv[0]);
  OpenArgs oa;
  parse_open_args(argc > 1 ? argv[1] : ZT_VALUE_NIL, argc > 2 ? argv[2] : ZT_VALUE_NIL, opt, oa);
  std::string p = to_std_string(path);
  int fd = zt_cloexec_open(p.c_str(), oa.oflags, oa.perm);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    zt_gc();
    fd = zt_cloexec_open(p.c_str(), oa.oflags, oa.perm);
  }
  if (fd < 0) sys_fail_path(path);
  zt_update_max_fd(fd);
  io_attach(self, fd, oa.fmode & ~(ZT_IO_CREATE | ZT_IO_TRUNC), zt_str_new_frozen(path));
  zt_io_record *r = ZT_IO_RECORD(self);
  r->enc = oa.enc;
  r->enc2 = oa.enc2;
  // IO_PREP marks a descriptor that this object is not to close by itself.
  if (!oa.autoclose) r->mode |= IO_PREP;
  return self;
}

zt_value file_path_m(zt_value self) {
  zt_io_record *r = io_rec_any(self);
  // Hands out a duplicate, as the recorded path itself is shared and frozen.
  return r->path == ZT_VALUE_NIL ? ZT_VALUE_NIL : zt_str_dup(r->path);
}

// -------------------------------------------------------------- path pieces

zt_value path_str(const std::string &s, zt_value like) {
  // Results take the encoding of the source path when that is a string, and UTF-8 otherwise.
  // zt_obj_infect then carries over marks such as taint from the source.
  zt_value r = str_new(s, zt_type(like) == T_STRING ? enc_index(like) : ENCIDX_UTF8);
  zt_obj_infect(r, like);
  return r;
}

// Stops at one character, so "///" becomes "/" and the root is not turned into an empty string.
std::string strip_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// "/a/b//" is stripped to "/a/b" and gives "b". The root gives "/", and an empty path stays empty.
std::string basename_of(const std::string &path) {
  if (path.empty()) return "";
  std::string s = strip_trailing_slashes(path);
  if (s == "/") return "/";
  size_t i = s.rfind('/');
  return i == std::string::npos ? s : s.substr(i + 1);
}

// "a//b" gives "a", because the whole run of slashes before the last name is dropped. A path
// without a directory part gives ".", and "/a" gives "/".
std::string dirname_of(const std::string &path) {
  std::string s = strip_trailing_slashes(path);
  size_t i = s.rfind('/');
  if (i == std::string::npos) return ".";
  while (i > 0 && s[i - 1] == '/') i--;
  if (i == 0) return "/";
  return s.substr(0, i);
}

std::string extname_of(const std::string &path) {
  std::string b = basename_of(path);
  // leading dots do not start an extension
  size_t start = 0;
  while (start < b.size() && b[start] == '.') start++;
  size_t dot = b.rfind('.');
  // Three cases have no extension: no dot at all, a last dot inside the leading run as in
  // ".profile", and a dot at the very end as in "a.". For "x.tar.gz" only ".gz" is returned.
  if (dot == std::string::npos || dot < start || dot + 1 == b.size()) return "";
  return b.substr(dot);
}

zt_value file_s_basename(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_value pv = file_path_string(argv[0]);
  std::string b = basename_of(to_std_string(pv));
  if (argc == 2) {
    std::string suf = to_std_string(check_string(argv[1]));
    if (suf == ".*") {
      size_t dot = b.rfind('.');
      // A dot at index 0 does not count as an extension, so ".profile" with the suffix ".*" stays
      // whole.
      if (dot != std::string::npos && dot > 0) b = b.substr(0, dot);
    } else if (!suf.empty() && b.size() > suf.size() && b.compare(b.size() - suf.size(), suf.size(), suf) == 0) {
      b = b.substr(0, b.size() - suf.size());
    }
  }
  return path_str(b, pv);
}
zt_value file_s_dirname(zt_value, zt_value path) {
  zt_value pv = file_path_string(path);
  return path_str(dirname_of(to_std_string(pv)), pv);
}
zt_value file_s_extname(zt_value, zt_value path) {
  zt_value pv = file_path_string(path);
  return path_str(extname_of(to_std_string(pv)), pv);
}
zt_value file_s_split(zt_value, zt_value path) {
  zt_value pv = file_path_string(path);
  std::string p = to_std_string(pv);
  return zt_ary_new_from_args(2, path_str(dirname_of(p), pv), path_str(basename_of(p), pv));
}

// Appends one argument to out and descends into arrays. The flag first marks the very first
// component, which is taken as it stands instead of getting a separator in front.
void join_into(std::string &out, zt_value v, zt_value seen, bool first) {
  if (zt_type(v) == T_ARRAY) {
    // seen is the stack of arrays now being entered, not a list of all arrays met. As each is
    // popped on the way out, the same array may appear twice side by side, and only one that
    // contains itself raises.
    for (long i = 0; i < zt_array_length(seen); i++)
      if (zt_array_ptr(seen)[i] == v) zt_raise(zt_eArgError, "recursive array");
    zt_ary_push(seen, v);
    for (long i = 0; i < zt_array_length(v); i++) join_into(out, zt_array_ptr(v)[i], seen, first && i == 0);
    zt_ary_pop(seen);
    return;
  }
  std::string part = to_std_string(file_path_string(v));
  // Without this case join("a") would become "/a". An empty first component still counts, so
  // join("", "a") gives "/a".
  if (first && out.empty()) {
    out = part;
    return;
  }
  bool out_slash = !out.empty() && out.back() == '/';
  bool part_slash = !part.empty() && part.front() == '/';
  // With slashes on both sides the one already in out stays and those leading the part are
  // dropped: "a/" and "//b" give "a/b". With a slash on one side only, the two are simply put
  // together.
  if (out_slash && part_slash) {
    size_t k = 0;
    while (k < part.size() && part[k] == '/') k++;
    out += part.substr(k);
  } else if (out_slash || part_slash) {
    out += part;
  } else {
    out += '/';
    out += part;
  }
}
zt_value file_s_join(int argc, const zt_value *argv, zt_value) {
  std::string out;
  zt_value seen = ary_new_hidden(2);
  for (int i = 0; i < argc; i++) join_into(out, argv[i], seen, i == 0);
  return str_new(out);
}

std::string home_dir(const std::string &user) {
  if (user.empty()) {
    const char *h = getenv("HOME");
    if (!h) zt_raise(zt_eArgError, "couldn't find HOME environment -- expanding `~'");
    return h;
  }
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // The call returns 0 with res null when the user does not exist. pw.pw_dir points into buf and
  // is copied into the returned string before buf goes away.
  if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res)
    zt_raise(zt_eArgError, "user %s doesn't exist", user.c_str());
  return pw.pw_dir;
}

std::string cwd_string() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) zt_sys_fail("getcwd");
  return buf;
}

// Resolves "." and ".." lexically over an absolute path.
std::string normalize_abs(const std::string &abs) {
  // Keeps the names that survive so far; ".." removes the last one. At the root there is nothing
  // to remove, so "/a/../../b" gives "/b". Repeated and trailing slashes disappear because empty
  // pieces are skipped.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < abs.size()) {
    while (i < abs.size() && abs[i] == '/') i++;
    size_t j = i;
    while (j < abs.size() && abs[j] != '/') j++;
    std::string seg = abs.substr(i, j - i);
    i = j;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto &p : parts) out += "/" + p;
  // When every name has been cancelled, the result is the root rather than an empty string.
  return out.empty() ? "/" : out;
}

// Makes a path absolute in three steps: home prefix, base directory, normalisation. The order
// matters, since an expanded home is already absolute and must not get the base put in front of
// it.
std::string expand(const std::string &path, const zt_value dir, bool tilde) {
  std::string p = path;
  if (tilde && !p.empty() && p[0] == '~') {
    size_t slash = p.find('/');
    // For "~u/x" the slash is at 2, so user is one character, "u", and rest is "/x". For "~/x"
    // user is empty, which home_dir reads as the current user's HOME.
    std::string user = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : p.substr(slash);
    std::string h = home_dir(user);
    if (h.empty() || h[0] != '/') zt_raise(zt_eArgError, "non-absolute home");
    p = h + rest;
  }
  if (p.empty() || p[0] != '/') {
    // A given base is itself expanded with no further base, so a relative one is taken from the
    // working directory. The recursion therefore goes one level deep at most.
    std::string base = dir == ZT_VALUE_NIL ? cwd_string() : expand(to_std_string(file_path_string(dir)), ZT_VALUE_NIL, tilde);
    p = base + "/" + p;
  }
  return normalize_abs(p);
}

// Here "~" stands for a home directory. file_s_absolute_path passes false instead and treats "~"
// as an ordinary name, so "~/x" under "/w" becomes "/w/~/x".
zt_value file_s_expand_path(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_value pv = file_path_string(argv[0]);
  return path_str(expand(to_std_string(pv), argc > 1 ? argv[1] : ZT_VALUE_NIL, true), pv);
}
zt_value file_s_absolute_path(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_value pv = file_path_string(argv[0]);
  return path_str(expand(to_std_string(pv), argc > 1 ? argv[1] : ZT_VALUE_NIL, false), pv);
}
// Unlike expand, this asks the file system, so symbolic links are resolved and the path has to
// exist. With last_may_miss the final name may be absent.
zt_value realpath_common(int argc, const zt_value *argv, bool last_may_miss) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_value pv = file_path_string(argv[0]);
  std::string p = to_std_string(pv);
  // The base is used only for a relative path, since an absolute one would be spoiled by a prefix.
  if (argc > 1 && argv[1] != ZT_VALUE_NIL && (p.empty() || p[0] != '/'))
    p = to_std_string(file_path_string(argv[1])) + "/" + p;
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf)) return path_str(buf, pv);
  if (last_may_miss && errno == ENOENT) {
    std::string abs = expand(p, ZT_VALUE_NIL, false);
    // Splits off the missing last name and resolves its parent, which must exist. The name is then
    // put back unresolved.
    std::string d = dirname_of(abs), b = basename_of(abs);
    // The root already ends in a slash, so no second one is added: parent "/" and name "b" give
    // "/b", not "//b".
    if (realpath(d.c_str(), buf)) return path_str(std::string(buf) + (std::string(buf) == "/" ? "" : "/") + b, pv);
  }
  sys_fail_str(p);
}
zt_value file_s_realpath(int argc, const zt_value *argv, zt_value) { return realpath_common(argc, argv, false); }
zt_value file_s_realdirpath(int argc, const zt_value *argv, zt_value) { return realpath_common(argc, argv, true); }

// ------------------------------------------------------------- operations

zt_value file_s_readlink(zt_value, zt_value path) {
  std::string p = path_arg(path);
  char buf[PATH_MAX];
  ssize_t n = readlink(p.c_str(), buf, sizeof buf);
  if (n < 0) sys_fail_str(p);
  // readlink does not write a terminating NUL, so the length has to come from n.
  return str_new(std::string_view(buf, (size_t)n));
}
// Shared frame for system calls on two paths. The error text names both, since errno alone does
// not tell which one caused the failure.
zt_value two_paths(zt_value a, zt_value b, int (*op)(const char *, const char *)) {
  std::string x = path_arg(a), y = path_arg(b);
  if (op(x.c_str(), y.c_str()) < 0) sys_fail_str("(" + x + ", " + y + ")");
  return ZT_INT2FIX(0);
}
zt_value file_s_symlink(zt_value, zt_value a, zt_value b) { return two_paths(a, b, symlink); }
zt_value file_s_link(zt_value, zt_value a, zt_value b) { return two_paths(a, b, link); }
zt_value file_s_rename(zt_value, zt_value a, zt_value b) { return two_paths(a, b, rename); }

// Applies op to the paths in order and raises at the first failure, so paths before that one stay
// changed. On success the result is the number of paths, which is 0 for an empty list.
template <typename F>
zt_value each_path(int argc, const zt_value *argv, F op) {
  for (int i = 0; i < argc; i++) {
    std::string p = path_arg(argv[i]);
    if (op(p.c_str()) < 0) sys_fail_str(p);
  }
  return ZT_INT2FIX(argc);
}
zt_value file_s_unlink(int argc, const zt_value *argv, zt_value) {
  return each_path(argc, argv, [](const char *p) { return unlink(p); });
}
zt_value file_s_chmod(int argc, const zt_value *argv, zt_value) {
  if (argc < 1) raise_arity(argc, 1, -1);
  // The mode is converted once, before any file is touched, so a bad mode argument changes
  // nothing.
  mode_t m = (mode_t)to_long(argv[0]);
  return each_path(argc - 1, argv + 1, [m](const char *p) { return chmod(p, m); });
}
zt_value file_s_lchmod(int argc, const zt_value *argv, zt_value) {
  if (argc < 1) raise_arity(argc, 1, -1);
  mode_t m = (mode_t)to_long(argv[0]);
  // AT_SYMLINK_NOFOLLOW aims the change at the link itself instead of its target.
  return each_path(argc - 1, argv + 1, [m](const char *p) { return fchmodat(AT_FDCWD, p, m, AT_SYMLINK_NOFOLLOW); });
}
zt_value chown_common(int argc, const zt_value *argv, bool follow) {
  if (argc < 2) raise_arity(argc, 2, -1);
  // An id of -1 tells chown to leave that value alone, so nil for the owner changes the group
  // only, and the other way round.
  uid_t u = argv[0] == ZT_VALUE_NIL ? (uid_t)-1 : (uid_t)to_long(argv[0]);
  gid_t g = argv[1] == ZT_VALUE_NIL ? (gid_t)-1 : (gid_t)to_long(argv[1]);
  return each_path(argc - 2, argv + 2, [=](const char *p) { return follow ? chown(p, u, g) : lchown(p, u, g); });
}
zt_value file_s_chown(int argc, const zt_value *argv, zt_value) { return chown_common(argc, argv, true); }
zt_value file_s_lchown(int argc, const zt_value *argv, zt_value) { return chown_common(argc, argv, false); }

struct timespec timespec_of(zt_value t) {
  struct timespec ts;
  if (t == ZT_VALUE_NIL) {
    ts.tv_sec = 0;
    // UTIME_NOW makes the kernel use its current time and ignore tv_sec.
    ts.tv_nsec = UTIME_NOW;
    return ts;
  }
  if (ZT_FIXNUM_P(t) || zt_type(t) == T_FLOAT || zt_type(t) == T_BIGNUM || zt_type(t) == T_RATIONAL) {
    double d = zt_num2dbl(t);
    // The bounds keep the cast to time_t defined. The test is written as a negated condition
    // because comparisons with NaN are false, so NaN is caught here too.
    if (!(d > -9.2e18 && d < 9.2e18)) zt_raise(zt_eRangeError, "time %s out of range", d != d ? "NaN" : "value");
    ts.tv_sec = (time_t)d;
    ts.tv_nsec = (long)((d - (double)ts.tv_sec) * 1e9);
    // The cast rounds towards zero, but tv_nsec may not be negative. For -1.5 the cast gives -1
    // second and -500000000 ns; borrowing a second turns this into -2 and 500000000.
    if (ts.tv_nsec < 0) {
      ts.tv_sec--;
      ts.tv_nsec += 1000000000L;
    }
    return ts;
  }
  // a Time: whole seconds and nanoseconds
  ts.tv_sec = (time_t)to_long(zt_funcall(t, zt_intern("to_i"), 0));
  ts.tv_nsec = (long)to_long(zt_funcall(t, zt_intern("nsec"), 0));
  return ts;
}
zt_value file_s_utime(int argc, const zt_value *argv, zt_value) {
  if (argc < 2) raise_arity(argc, 2, -1);
  // utimensat expects the access time first and the modification time second, which is also the
  // argument order.
  struct timespec ts[2] = {timespec_of(argv[0]), timespec_of(argv[1])};
  return each_path(argc - 2, argv + 2, [&ts](const char *p) { return utimensat(AT_FDCWD, p, ts, 0); });
}
zt_value file_s_truncate(zt_value, zt_value path, zt_value len) {
  std::string p = path_arg(path);
  if (truncate(p.c_str(), (off_t)to_long(len)) < 0) sys_fail_str(p);
  return ZT_INT2FIX(0);
}
zt_value file_s_mkfifo(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  std::string p = path_arg(argv[0]);
  // The umask applies here too: 0666 under 022 creates the pipe with 0644.
  mode_t m = argc > 1 ? (mode_t)to_long(argv[1]) : 0666;
  if (mkfifo(p.c_str(), m) < 0) sys_fail_str(p);
  return ZT_INT2FIX(0);
}
zt_value file_s_umask(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  mode_t old;
  if (argc == 0) {
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    old = umask(0);
    umask(old);
  } else {
    old = umask((mode_t)to_long(argv[0]));
  }
  return ZT_INT2FIX(old);
}

// ------------------------------------------------------------------ stat

bool stat_of(zt_value v, struct stat *st, bool follow = true) {
  if (zt_type(v) == T_FILE) {
    zt_io_record *r = io_rec(v);
    return fstat(r->fd, st) == 0;
  }
  std::string p = path_arg(v);
  return (follow ? stat(p.c_str(), st) : lstat(p.c_str(), st)) == 0;
}
zt_value file_s_stat(zt_value, zt_value path) {
  struct stat st;
  std::string p = path_arg(path);
  if (stat(p.c_str(), &st) < 0) sys_fail_str(p);
  return stat_new_from(st);
}
zt_value file_s_lstat(zt_value, zt_value path) {
  struct stat st;
  std::string p = path_arg(path);
  if (lstat(p.c_str(), &st) < 0) sys_fail_str(p);
  return stat_new_from(st);
}
zt_value file_s_ftype(zt_value, zt_value path) {
  struct stat st;
  std::string p = path_arg(path);
  // lstat makes a symbolic link report its own type rather than that of its target.
  if (lstat(p.c_str(), &st) < 0) sys_fail_str(p);
  return zt_funcall(stat_new_from(st), zt_intern("ftype"), 0);
}
// Fills a stat object and calls the named method on it, so the class methods and the stat object
// agree on the type of the result.
zt_value stat_or_fail(zt_value path, const char *meth) {
  struct stat st;
  if (!stat_of(path, &st)) {
    if (zt_type(path) == T_FILE) sys_fail_path(ZT_IO_RECORD(path)->path);
    sys_fail_str(path_arg(path));
  }
  return zt_funcall(stat_new_from(st), zt_intern(meth), 0);
}
zt_value file_s_size(zt_value, zt_value path) { return stat_or_fail(path, "size"); }
zt_value file_s_atime(zt_value, zt_value path) { return stat_or_fail(path, "atime"); }
zt_value file_s_mtime(zt_value, zt_value path) { return stat_or_fail(path, "mtime"); }
zt_value file_s_ctime(zt_value, zt_value path) { return stat_or_fail(path, "ctime"); }

// Predicates answer false (or nil) when stat fails.
template <bool (*P)(const struct stat &)>
zt_value stat_test(zt_value, zt_value path) {
  struct stat st;
  // P looks at st only after stat_of has succeeded; on failure the structure holds nothing usable.
  return ZT_BOOL(stat_of(path, &st) && P(st));
}
bool is_file(const struct stat &s) { return S_ISREG(s.st_mode); }
bool is_dir(const struct stat &s) { return S_ISDIR(s.st_mode); }
bool is_pipe(const struct stat &s) { return S_ISFIFO(s.st_mode); }
bool is_socket(const struct stat &s) { return S_ISSOCK(s.st_mode); }
bool is_chardev(const struct stat &s) { return S_ISCHR(s.st_mode); }
bool is_blockdev(const struct stat &s) { return S_ISBLK(s.st_mode); }
bool is_setuid(const struct stat &s) { return s.st_mode & S_ISUID; }
bool is_setgid(const struct stat &s) { return s.st_mode & S_ISGID; }
bool is_sticky(const struct stat &s) { return s.st_mode & S_ISVTX; }
bool is_zero(const struct stat &s) { return s.st_size == 0; }
bool is_owned(const struct stat &s) { return s.st_uid == geteuid(); }
bool is_grpowned(const struct stat &s) { return s.st_gid == getegid(); }
// Leaves the success of stat as the whole answer for "exist?". As stat follows links, a link whose
// target is gone counts as not existing.
bool always(const struct stat &) { return true; }

zt_value file_s_symlink_p(zt_value, zt_value path) {
  struct stat st;
  // An open descriptor already refers to what the link led to, so the answer is false without a
  // system call.
  if (zt_type(path) == T_FILE) return ZT_VALUE_FALSE;
  std::string p = path_arg(path);
  return ZT_BOOL(lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}
// access checks with the real user and group ids, eaccess with the effective ones. They differ in
// a setuid program, hence the separate names ending in "_real?".
template <int MODE, bool REAL>
zt_value access_test(zt_value, zt_value path) {
  std::string p = path_arg(path);
  return ZT_BOOL((REAL ? access(p.c_str(), MODE) : eaccess(p.c_str(), MODE)) == 0);
}
zt_value file_s_size_p(zt_value, zt_value path) {
  struct stat st;
  // An empty file gives nil just as a missing one does, so the result works as a test for content.
  if (!stat_of(path, &st) || st.st_size == 0) return ZT_VALUE_NIL;
  return zt_ll2inum((long long)st.st_size);
}
// Returns the permission bits instead of true. With mode 0644 the readable test gives 420, which
// is 0644 in decimal, and the writable test gives nil.
zt_value world_test(zt_value path, mode_t bit) {
  struct stat st;
  if (!stat_of(path, &st) || !(st.st_mode & bit)) return ZT_VALUE_NIL;
  return ZT_INT2FIX(st.st_mode & 0777);
}
zt_value file_s_world_readable_p(zt_value, zt_value path) { return world_test(path, S_IROTH); }
zt_value file_s_world_writable_p(zt_value, zt_value path) { return world_test(path, S_IWOTH); }
zt_value file_s_identical_p(zt_value, zt_value a, zt_value b) {
  struct stat x, y;
  if (!stat_of(a, &x) || !stat_of(b, &y)) return ZT_VALUE_FALSE;
  // Inode numbers are unique only within one file system, so the device has to agree as well. Hard
  // links to one file are therefore identical, and so is a symbolic link and its target.
  return ZT_BOOL(x.st_dev == y.st_dev && x.st_ino == y.st_ino);
}

zt_value file_s_fnmatch(int argc, const zt_value *argv, zt_value) {
  if (argc < 2 || argc > 3) raise_arity(argc, 2, 3);
  zt_value pat = check_string(argv[0]);
  zt_value path = file_path_string(argv[1]);
  int flags = argc > 2 ? (int)to_long(argv[2]) : 0;
  // The numbers in flags are tested by glob_fnmatch directly, not by the C library's fnmatch.
  return ZT_BOOL(glob_fnmatch(str_view(pat), str_view(path), flags));
}

zt_value file_s_path(zt_value, zt_value obj) { return zt_str_dup(file_path_string(obj)); }

// ------------------------------------------------------- instance methods

zt_value file_size_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  // Bytes still in the write buffer are unknown to the kernel, so without the flush the size would
  // come out too small.
  if (r->mode & ZT_IO_WRITABLE) io_flush(r);
  struct stat st;
  if (fstat(r->fd, &st) < 0) sys_fail_path(r->path);
  return zt_ll2inum((long long)st.st_size);
}
zt_value file_lstat_m(zt_value self) {
  zt_io_record *r = io_rec(self);
  // This needs the path, because fstat on the descriptor would describe the target of a link. A
  // file without a recorded path gives nil.
  if (r->path == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  struct stat st;
  std::string p = to_std_string(r->path);
  if (lstat(p.c_str(), &st) < 0) sys_fail_path(r->path);
  return stat_new_from(st);
}
// Asks the descriptor rather than the path, so the answer concerns the file that was opened even
// if another now has its name.
zt_value fstat_attr(zt_value self, const char *meth) {
  zt_io_record *r = io_rec(self);
  struct stat st;
  if (fstat(r->fd, &st) < 0) sys_fail_path(r->path);
  return zt_funcall(stat_new_from(st), zt_intern(meth), 0);
}
zt_value file_atime_m(zt_value self) { return fstat_attr(self, "atime"); }
zt_value file_mtime_m(zt_value self) { return fstat_attr(self, "mtime"); }
zt_value file_ctime_m(zt_value self) { return fstat_attr(self, "ctime"); }
zt_value file_chmod_m(zt_value self, zt_value mode) {
  zt_io_record *r = io_rec(self);
  if (fchmod(r->fd, (mode_t)to_long(mode)) < 0) sys_fail_path(r->path);
  return ZT_INT2FIX(0);
}
zt_value file_chown_m(zt_value self, zt_value u, zt_value g) {
  zt_io_record *r = io_rec(self);
  // As in chown_common, nil becomes -1 and leaves that id as it is.
  uid_t uu = u == ZT_VALUE_NIL ? (uid_t)-1 : (uid_t)to_long(u);
  gid_t gg = g == ZT_VALUE_NIL ? (gid_t)-1 : (gid_t)to_long(g);
  if (fchown(r->fd, uu, gg) < 0) sys_fail_path(r->path);
  return ZT_INT2FIX(0);
}
zt_value file_truncate_m(zt_value self, zt_value len) {
  zt_io_record *r = io_rec(self);
  if (!(r->mode & ZT_IO_WRITABLE)) raise_str(zt_eIOError, "not opened for writing");
  // Pending output has to reach the file before the cut; written afterwards, it could make the
  // file longer again.
  io_flush(r);
  if (ftruncate(r->fd, (off_t)to_long(len)) < 0) sys_fail_path(r->path);
  return ZT_INT2FIX(0);
}
zt_value file_flock_m(zt_value self, zt_value op) {
  zt_io_record *r = io_rec(self);
  int o = (int)to_long(op);
  // Flushing before the lock changes means that data written under a lock is in the file before
  // LOCK_UN lets another process in.
  if (r->mode & ZT_IO_WRITABLE) io_flush(r);
  for (;;) {
    int fd = r->fd;
    // A request with LOCK_NB returns at once and is made directly. Any other may wait for a long
    // time and goes through blocking.
    int res = (o & LOCK_NB) ? flock(fd, o) : blocking(fd, [&] { return flock(fd, o); });
    if (res == 0) return ZT_INT2FIX(0);
    // A signal ended the wait without granting the lock, so the request is made again.
    if (errno == EINTR) continue;
    // Somebody else holds the lock and LOCK_NB was given. This is an expected outcome, so it is
    // reported as false and not raised.
    if (errno == EWOULDBLOCK) return ZT_VALUE_FALSE;
    sys_fail_path(r->path);
  }
}

// Registers the same functions on FileTest as module functions and on File as singleton methods.
// Adding a predicate here gives it to both.
void define_predicates(zt_value target, bool module_functions) {
  auto def = [&](const char *name, zt_value (*f)(), int arity) {
    if (module_functions) zt_define_module_function(target, name, f, arity);
    else zt_define_singleton_method(target, name, f, arity);
  };
  def("exist?", fn(stat_test<always>), 1);
  def("exists?", fn(stat_test<always>), 1);
  def("file?", fn(stat_test<is_file>), 1);
  def("directory?", fn(stat_test<is_dir>), 1);
  def("pipe?", fn(stat_test<is_pipe>), 1);
  def("socket?", fn(stat_test<is_socket>), 1);
  def("chardev?", fn(stat_test<is_chardev>), 1);
  def("blockdev?", fn(stat_test<is_blockdev>), 1);
  def("setuid?", fn(stat_test<is_setuid>), 1);
  def("setgid?", fn(stat_test<is_setgid>), 1);
  def("sticky?", fn(stat_test<is_sticky>), 1);
  def("zero?", fn(stat_test<is_zero>), 1);
  def("empty?", fn(stat_test<is_zero>), 1);
  def("owned?", fn(stat_test<is_owned>), 1);
  def("grpowned?", fn(stat_test<is_grpowned>), 1);
  def("symlink?", fn(file_s_symlink_p), 1);
  def("readable?", fn(access_test<R_OK, false>), 1);
  def("writable?", fn(access_test<W_OK, false>), 1);
  def("executable?", fn(access_test<X_OK, false>), 1);
  def("readable_real?", fn(access_test<R_OK, true>), 1);
  def("writable_real?", fn(access_test<W_OK, true>), 1);
  def("executable_real?", fn(access_test<X_OK, true>), 1);
  def("world_readable?", fn(file_s_world_readable_p), 1);
  def("world_writable?", fn(file_s_world_writable_p), 1);
  def("size?", fn(file_s_size_p), 1);
  def("size", fn(file_s_size), 1);
  def("identical?", fn(file_s_identical_p), 2);
}

struct IntConst {
  const char *name;
  long value;
};
// The FNM values up to 0x08 must equal the FNM_ constants in dir.cpp, since scripts pass these
// numbers straight to the matcher. BINARY is 0, so adding it to a mode has no effect.
constexpr IntConst file_constants[] = {
    {"RDONLY", O_RDONLY},     {"WRONLY", O_WRONLY},       {"RDWR", O_RDWR},
    {"APPEND", O_APPEND},     {"CREAT", O_CREAT},         {"EXCL", O_EXCL},
    {"NONBLOCK", O_NONBLOCK}, {"TRUNC", O_TRUNC},         {"NOCTTY", O_NOCTTY},
    {"BINARY", 0},            {"SYNC", O_SYNC},           {"DSYNC", O_DSYNC},
    {"RSYNC", O_RSYNC},       {"NOFOLLOW", O_NOFOLLOW},   {"DIRECTORY", O_DIRECTORY},
    {"NOATIME", O_NOATIME},   {"CLOEXEC", O_CLOEXEC},     {"LOCK_SH", LOCK_SH},
    {"LOCK_EX", LOCK_EX},     {"LOCK_NB", LOCK_NB},       {"LOCK_UN", LOCK_UN},
    {"FNM_SYSCASE", 0},       {"FNM_NOESCAPE", 0x01},     {"FNM_PATHNAME", 0x02},
    {"FNM_DOTMATCH", 0x04},   {"FNM_CASEFOLD", 0x08},     {"FNM_EXTGLOB", 0x10},
};

}  // namespace

// zt_cFile and zt_cIO must be set before this runs, because both classes are extended here and not
// created.
void init_file() {
  zt_value c = zt_cFile;
  zt_mFileTest = zt_define_module("FileTest");
  define_predicates(zt_mFileTest, true);
  define_predicates(c, false);
  zt_value consts = zt_define_module_under(c, "Constants");
  for (const IntConst &k : file_constants) zt_define_const(consts, k.name, ZT_INT2FIX(k.value));
  zt_define_const(consts, "NULL", zt_str_freeze(str_new("/dev/null")));
  // Including the module in IO makes the constants reachable from IO and the classes below it,
  // while they are defined only once.
  zt_include_module(zt_cIO, consts);
  zt_define_const(c, "SEPARATOR", zt_str_freeze(str_new("/")));
  zt_define_const(c, "Separator", zt_str_freeze(str_new("/")));
  // nil says that this platform has no second separator character.
  zt_define_const(c, "ALT_SEPARATOR", ZT_VALUE_NIL);
  zt_define_const(c, "PATH_SEPARATOR", zt_str_freeze(str_new(":")));
  define_singleton_methods(c, {
                                  {"basename", fn(file_s_basename), -1},
                                  {"dirname", fn(file_s_dirname), 1},
                                  {"extname", fn(file_s_extname), 1},
                                  {"split", fn(file_s_split), 1},
                                  {"join", fn(file_s_join), -1},
                                  {"expand_path", fn(file_s_expand_path), -1},
                                  {"absolute_path", fn(file_s_absolute_path), -1},
                                  {"realpath", fn(file_s_realpath), -1},
                                  {"realdirpath", fn(file_s_realdirpath), -1},
                                  {"readlink", fn(file_s_readlink), 1},
                                  {"symlink", fn(file_s_symlink), 2},
                                  {"link", fn(file_s_link), 2},
                                  {"rename", fn(file_s_rename), 2},
                                  {"unlink", fn(file_s_unlink), -1},
                                  {"delete", fn(file_s_unlink), -1},
                                  {"chmod", fn(file_s_chmod), -1},
                                  {"lchmod", fn(file_s_lchmod), -1},
                                  {"chown", fn(file_s_chown), -1},
                                  {"lchown", fn(file_s_lchown), -1},
                                  {"utime", fn(file_s_utime), -1},
                                  {"truncate", fn(file_s_truncate), 2},
                                  {"mkfifo", fn(file_s_mkfifo), -1},
                                  {"umask", fn(file_s_umask), -1},
                                  {"stat", fn(file_s_stat), 1},
                                  {"lstat", fn(file_s_lstat), 1},
                                  {"ftype", fn(file_s_ftype), 1},
                                  {"atime", fn(file_s_atime), 1},
                                  {"mtime", fn(file_s_mtime), 1},
                                  {"ctime", fn(file_s_ctime), 1},
                                  {"fnmatch", fn(file_s_fnmatch), -1},
                                  {"fnmatch?", fn(file_s_fnmatch), -1},
                                  {"path", fn(file_s_path), 1},
                              });
  define_methods(c, {
                        {"initialize", fn(file_initialize), -1},
                        {"path", fn(file_path_m), 0},
                        {"to_path", fn(file_path_m), 0},
                        {"size", fn(file_size_m), 0},
                        {"lstat", fn(file_lstat_m), 0},
                        {"atime", fn(file_atime_m), 0},
                        {"mtime", fn(file_mtime_m), 0},
                        {"ctime", fn(file_ctime_m), 0},
                        {"chmod", fn(file_chmod_m), 1},
                        {"chown", fn(file_chown_m), 2},
                        {"truncate", fn(file_truncate_m), 1},
                        {"flock", fn(file_flock_m), 1},
                    });
}

}  // namespace zt

using namespace zt;

extern "C" {
zt_value zt_mFileTest;

zt_value zt_file_open(const char *fname, const char *modestr) {
  return zt_file_open_str(str_new(fname), modestr);
}
zt_value zt_file_open_str(zt_value fname, const char *modestr) {
  OpenArgs oa;
  // Permissions and options are passed as nil, so parse_open_args decides on them from the mode
  // string and its own defaults.
  parse_open_args(str_new(modestr), ZT_VALUE_NIL, ZT_VALUE_NIL, oa);
  return file_open_with(zt_cFile, file_path_string(fname), oa);
}
// stat_test ignores its receiver, so nil serves for it. A path that cannot be examined gives false
// rather than an error.
zt_value zt_file_directory_p(zt_value, zt_value fname) { return stat_test<is_dir>(ZT_VALUE_NIL, fname); }
zt_value zt_get_path(zt_value obj) { return file_path_string(obj); }
zt_value zt_file_expand_path(zt_value fname, zt_value dname) {
  // The count is fixed at two; a nil dname means the working directory, just as if the argument
  // had been left out.
  zt_value args[2] = {fname, dname};
  return file_s_expand_path(2, args, zt_cFile);
}
zt_value zt_file_absolute_path(zt_value fname, zt_value dname) {
  zt_value args[2] = {fname, dname};
  return file_s_absolute_path(2, args, zt_cFile);
}
}
