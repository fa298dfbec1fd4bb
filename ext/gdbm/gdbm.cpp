// GDBM < Object, including Enumerable: the Hash-like class over a GDBM database file.
// GDBMError < StandardError reports GDBM's failures; GDBMFatalError < Exception its fatal
// errors. The class shares its design with Pagestore (dbm_class.h); the variation points
// are the policy below.
#include <gdbm.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dbm_class.h"
#include "zolt/io.h"

namespace {

using dbmclass::Bytes;

// Supplies the GDBM side of the shared database class: GdbmBackend wraps the library calls, and
// Db<GdbmBackend> builds the class on top of it. When GDBM meets a fatal error, on_fatal stores
// the message in two globals, and check_fatal turns it into an exception after the library has
// returned, so a wrapper needs that check right after its call. Keys and values travel as Bytes;
// those that GDBM hands out are malloc memory, which release frees. Init_gdbm creates the three
// classes before it calls Db::define.
constexpr int kExplicit = 0x20000000;
constexpr int kBlockSize = 2048;

// GDBM's fatal-error callback must not throw through GDBM's frames: it keeps the message,
// and the call that met it raises GDBMFatalError once GDBM has returned.
std::string fatal_message;
bool fatal_pending = false;
void on_fatal(const char *msg) {
  fatal_message = msg ? msg : "";
  fatal_pending = true;
}

struct GdbmBackend {
  using Handle = struct gdbm_file_info;
  using Count = int32_t;
  static constexpr const char *kName = "GDBM";
  static constexpr const char *kIndexWarning = "GDBM#index is deprecated; use GDBM#key";
  static constexpr bool kBlockOnAref = false, kBlockGetsPrepared = false,
                        kNilStoreDeletes = false, kDeleteLowersCount = true,
                        kShiftLowersCount = true, kFrozenWalkKeys = true,
                        kLookupBeforeModify = true, kSkipGoneKeys = true,
                        kReprepareCollected = true;
  static zt_value klass, error, fatal;

  static void check_fatal() {
    if (!fatal_pending) return;
    // Cleared before the raise, which does not return; left set, it would make the next successful
    // call raise the old message.
    fatal_pending = false;
    zt_raise(fatal, "%s", fatal_message.c_str());
  }
  [[noreturn]] static void gdbm_failed() { zt_raise(error, "%s", gdbm_strerror(gdbm_errno)); }

  [[noreturn]] static void closed() { zt_raise(zt_eRuntimeError, "closed GDBM file"); }
  [[noreturn]] static void store_failed() { gdbm_failed(); }
  [[noreturn]] static void delete_failed(const char *) { gdbm_failed(); }

  // Without mmap: a file cut under an open handle then fails the calls that reach past its
  // end instead of ending the process with SIGBUS.
  static Handle *try_open(const char *name, int flags, int mode) {
    // Zeroed so that a system error read after a failed open stems from this attempt and not from
    // something earlier.
    errno = 0;
    GDBM_FILE h = gdbm_open(name, kBlockSize, flags | GDBM_NOMMAP, mode, on_fatal);
    check_fatal();
    return h;
  }

  // (file, mode = 0666, flags = nil)
  static Handle *open_args(int argc, const zt_value *argv, bool *nil_result) {
    zt_value file, vmode, vflags;
    int n = zt_scan_args(argc, argv, "12", &file, &vmode, &vflags);
    int mode = 0666, flags = 0;
    // A nil mode becomes -1, which means do not create: the creating attempt below is skipped, and
    // a failed open gives nil instead of an exception.
    if (n >= 2) mode = ZT_NIL_P(vmode) ? -1 : zt_num2int_inline(vmode);
    if (n >= 3 && !ZT_NIL_P(vflags)) flags = zt_num2int_inline(vflags);
    zt_string_value(&file);
    zt_check_safe_obj(file);
    const char *name = zt_string_value_cstr(&file);
    Handle *h = nullptr;
    // Open modes that carry kExplicit get exactly one attempt, with the bit masked off before GDBM
    // sees it. Other flags, such as NOLOCK, are joined to each step of the default sequence: write
    // and create, then write, then read only.
    if (flags & kExplicit) {
      h = try_open(name, flags & ~kExplicit, mode);
    } else {
      if (mode >= 0) h = try_open(name, flags | GDBM_WRCREAT, mode);
      if (!h) h = try_open(name, flags | GDBM_WRITER, 0);
      if (!h) h = try_open(name, flags | GDBM_READER, 0);
    }
    if (!h) {
      if (mode == -1) {
        *nil_result = true;
        return nullptr;
      }
      int e = gdbm_errno;
      // These codes stem from the operating system's refusal, so the exception is a system error
      // that names the file; other codes are reported with GDBM's own text.
      if (e == GDBM_FILE_OPEN_ERROR || e == GDBM_CANT_BE_READER || e == GDBM_CANT_BE_WRITER)
        zt_sys_fail_str(file);
      gdbm_failed();
    }
    // Marks the descriptor close-on-exec, so programs started later do not inherit the open
    // database.
    zt_fd_fix_cloexec(gdbm_fdesc(h));
    return h;
  }
  static void close(Handle *h) {
    gdbm_close(h);
    // A fatal error met while closing is dropped here, so that it cannot surface in a later call
    // on another database.
    fatal_pending = false;
  }
  static void release(Bytes b) { free(const_cast<char *>(b.data)); }

  static datum d(Bytes b) { return {const_cast<char *>(b.data), (int)b.size}; }

  static bool fetch(Handle *h, Bytes key, Bytes *val) {
    // A datum holds its size in an int, so a longer key cannot be looked up and counts as missing.
    if (key.size > INT32_MAX) return false;
    datum v = gdbm_fetch(h, d(key));
    check_fatal();
    if (!v.dptr) return false;
    *val = {v.dptr, v.dsize};
    return true;
  }
  static bool exists(Handle *h, Bytes key) {
    bool r = gdbm_exists(h, d(key)) != 0;
    check_fatal();
    return r;
  }
  static int store(Handle *h, Bytes key, Bytes val) {
    int r = gdbm_store(h, d(key), d(val), GDBM_REPLACE);
    check_fatal();
    if (r != 0 && gdbm_errno == GDBM_READER_CANT_STORE) errno = EPERM;
    return r;
  }
  static int remove(Handle *h, Bytes key) {
    int r = gdbm_delete(h, d(key));
    check_fatal();
    return r;
  }
  static bool first(Handle *h, Bytes *key) {
    datum k = gdbm_firstkey(h);
    check_fatal();
    *key = {k.dptr, k.dsize};
    return k.dptr != nullptr;
  }
  // the key after *key, whose buffer is released
  static bool next(Handle *h, Bytes *key) {
    datum k = gdbm_nextkey(h, d(*key));
    // gdbm_nextkey needs the old key, so it is freed only afterwards, yet before check_fatal,
    // whose exception would otherwise leak it.
    release(*key);
    check_fatal();
    *key = {k.dptr, k.dsize};
    return k.dptr != nullptr;
  }

  static zt_value str_out(const char *p, long n) {
    zt_value s = zt_str_new(p, n);
    ZT_FL_SET(s, ZT_FLAG_TAINTED);
    return s;
  }
  static zt_value prepare_store(zt_value v) { return prepare(v); }
  static zt_value prepare(zt_value v) {
    zt_string_value(&v);
    return v;
  }
};

zt_value GdbmBackend::klass, GdbmBackend::error, GdbmBackend::fatal;
using Db = dbmclass::Db<GdbmBackend>;

zt_value fgdbm_reorganize(zt_value obj) {
  Db::modify(obj);
  GDBM_FILE h = Db::handle(obj);
  gdbm_reorganize(h);
  GdbmBackend::check_fatal();
  // Reorganizing writes a new file in place of the old one, so the handle has a new descriptor
  // that needs the close-on-exec mark again.
  zt_fd_fix_cloexec(gdbm_fdesc(h));
  return obj;
}

zt_value fgdbm_sync(zt_value obj) {
  Db::modify(obj);
  gdbm_sync(Db::handle(obj));
  GdbmBackend::check_fatal();
  return obj;
}

void set_option(zt_value obj, int option, int value) {
  GDBM_FILE h = Db::handle(obj);
  int v = value;
  int r = gdbm_setopt(h, option, &v, sizeof v);
  GdbmBackend::check_fatal();
  if (r == -1) GdbmBackend::gdbm_failed();
}

zt_value fgdbm_set_cachesize(zt_value obj, zt_value size) {
  Db::handle(obj);
  set_option(obj, GDBM_CACHESIZE, zt_num2int_inline(size));
  return size;
}
zt_value fgdbm_set_fastmode(zt_value obj, zt_value flag) {
  set_option(obj, GDBM_FASTMODE, ZT_TEST(flag) ? 1 : 0);
  return flag;
}
zt_value fgdbm_set_syncmode(zt_value obj, zt_value flag) {
  set_option(obj, GDBM_SYNCMODE, ZT_TEST(flag) ? 1 : 0);
  return flag;
}

}  // namespace

extern "C" ZT_API void Init_gdbm(void) {
  GdbmBackend::klass = zt_define_class("GDBM", zt_cObject);
  GdbmBackend::error = zt_define_class("GDBMError", zt_eStandardError);
  GdbmBackend::fatal = zt_define_class("GDBMFatalError", zt_eException);
  Db::define();
  zolt::define_methods(GdbmBackend::klass, {
      {"reorganize", zolt::method_fn(fgdbm_reorganize), 0},
      {"sync", zolt::method_fn(fgdbm_sync), 0},
      {"cachesize=", zolt::method_fn(fgdbm_set_cachesize), 1},
      {"fastmode=", zolt::method_fn(fgdbm_set_fastmode), 1},
      {"syncmode=", zolt::method_fn(fgdbm_set_syncmode), 1},
  });
  // This constant and the next three carry kExplicit and choose the open mode. FAST, SYNC and
  // NOLOCK lack it, so they can be added to one of these, or given alone, which leaves the default
  // attempts of open_args in force.
  zt_define_const(GdbmBackend::klass, "READER", ZT_INT2FIX(kExplicit | GDBM_READER));
  zt_define_const(GdbmBackend::klass, "WRITER", ZT_INT2FIX(kExplicit | GDBM_WRITER));
  zt_define_const(GdbmBackend::klass, "WRCREAT", ZT_INT2FIX(kExplicit | GDBM_WRCREAT));
  zt_define_const(GdbmBackend::klass, "NEWDB", ZT_INT2FIX(kExplicit | GDBM_NEWDB));
  zt_define_const(GdbmBackend::klass, "FAST", ZT_INT2FIX(GDBM_FAST));
  zt_define_const(GdbmBackend::klass, "SYNC", ZT_INT2FIX(GDBM_SYNC));
  zt_define_const(GdbmBackend::klass, "NOLOCK", ZT_INT2FIX(GDBM_NOLOCK));
  zt_define_const(GdbmBackend::klass, "VERSION", zt_str_new_cstr(gdbm_version));
}
