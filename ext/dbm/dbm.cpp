// DBM < Object, including Enumerable: the Hash-like class over the ndbm interface, here
// libgdbm-compat's (a GDBM database in name.pag beside a small name.dir). DBMError <
// StandardError reports its failures. The design is Pagestore's (dbm_class.h); the
// variation points are the policy below.
#include <fcntl.h>
#include <gdbm.h>
extern "C" {  // the header declares C functions without saying so
#include <ndbm.h>
}

#include <cerrno>

#include "dbm_class.h"
#include "zolt/encoding.h"
#include "zolt/io.h"

namespace {

using dbmclass::Bytes;

constexpr int kExplicit = 0x20000000;

struct DbmBackend {
  using Handle = DBM;
  using Count = int64_t;
  static constexpr const char *kName = "DBM";
  static constexpr const char *kIndexWarning = "DBM#index is deprecated; use DBM#key";
  static constexpr bool kBlockOnAref = true, kBlockGetsPrepared = true, kNilStoreDeletes = false,
                        kDeleteLowersCount = true, kShiftLowersCount = false,
                        kFrozenWalkKeys = true, kLookupBeforeModify = false,
                        kSkipGoneKeys = false, kReprepareCollected = false;
  static zt_value klass, error;

  [[noreturn]] static void closed() { zt_raise(error, "closed DBM file"); }
  [[noreturn]] static void store_failed() { zt_raise(error, "dbm_store failed"); }
  [[noreturn]] static void delete_failed(const char *) { zt_raise(error, "dbm_delete failed"); }

  // (file, mode = 0666, flags = nil); flags count only with the explicit bit
  static Handle *open_args(int argc, const zt_value *argv, bool *nil_result) {
    zt_value file, vmode, vflags;
    int n = zt_scan_args(argc, argv, "12", &file, &vmode, &vflags);
    int mode = 0666, flags = 0;
    if (n >= 2) mode = ZT_NIL_P(vmode) ? -1 : zt_num2int_inline(vmode);
    if (n >= 3 && !ZT_NIL_P(vflags)) flags = zt_num2int_inline(vflags);
    file = zt_get_path(file);
    char *path = zt_string_value_cstr(&file);
    DBM *h = nullptr;
    if (flags & kExplicit) {
      h = dbm_open(path, (flags & ~kExplicit) | O_CLOEXEC, mode);
    } else {
      if (mode >= 0) h = dbm_open(path, O_RDWR | O_CREAT | O_CLOEXEC, mode);
      if (!h) h = dbm_open(path, O_RDWR | O_CLOEXEC, 0);
      if (!h) h = dbm_open(path, O_RDONLY | O_CLOEXEC, 0);
    }
    zt_gc_guarded_ptr(&file);
    if (!h) {
      if (mode == -1) {
        *nil_result = true;
        return nullptr;
      }
      zt_sys_fail_str(file);
    }
    zt_fd_fix_cloexec(dbm_pagfno(h));
    zt_fd_fix_cloexec(dbm_dirfno(h));
    // no mmap: a file cut under the handle fails calls instead of raising SIGBUS
    int off = 0;
    gdbm_setopt(h->file, GDBM_SETMMAP, &off, sizeof off);
    return h;
  }
  static void close(Handle *h) { dbm_close(h); }
  static void release(Bytes) {}

  static datum d(Bytes b) { return {const_cast<char *>(b.data), (int)b.size}; }

  static bool fetch(Handle *h, Bytes key, Bytes *val) {
    datum v = dbm_fetch(h, d(key));
    if (!v.dptr) return false;
    *val = {v.dptr, v.dsize};
    return true;
  }
  static bool exists(Handle *h, Bytes key) { return dbm_fetch(h, d(key)).dptr != nullptr; }
  static int store(Handle *h, Bytes key, Bytes val) {
    int r = dbm_store(h, d(key), d(val), DBM_REPLACE);
    if (r != 0) {
      // a reader's store is refused with errno 0: report it as the refusal it is
      int e = errno;
      if (gdbm_errno == GDBM_READER_CANT_STORE) e = EPERM;
      dbm_clearerr(h);
      errno = e;
    }
    return r;
  }
  static int remove(Handle *h, Bytes key) { return dbm_delete(h, d(key)); }
  static bool first(Handle *h, Bytes *key) {
    datum k = dbm_firstkey(h);
    *key = {k.dptr, k.dsize};
    return k.dptr != nullptr;
  }
  static bool next(Handle *h, Bytes *key) {
    datum k = dbm_nextkey(h);
    *key = {k.dptr, k.dsize};
    return k.dptr != nullptr;
  }

  static zt_value str_out(const char *p, long n) { return zt_tainted_str_new(p, n); }
  // Look-ups and removals export their keys to the default external encoding; store takes
  // any object's string form as it is.
  static zt_value prepare(zt_value v) {
    zt_string_value(&v);
    zt_check_safe_obj(v);
    return zt_str_export(v);
  }
  static zt_value prepare_store(zt_value v) { return zt_obj_as_string(v); }
};

zt_value DbmBackend::klass, DbmBackend::error;

}  // namespace

extern "C" ZT_API void Init_dbm(void) {
  DbmBackend::klass = zt_define_class("DBM", zt_cObject);
  DbmBackend::error = zt_define_class("DBMError", zt_eStandardError);
  dbmclass::Db<DbmBackend>::define();
  zt_define_const(DbmBackend::klass, "READER", ZT_INT2FIX(kExplicit | O_RDONLY));
  zt_define_const(DbmBackend::klass, "WRITER", ZT_INT2FIX(kExplicit | O_RDWR));
  zt_define_const(DbmBackend::klass, "WRCREAT", ZT_INT2FIX(kExplicit | O_RDWR | O_CREAT));
  zt_define_const(DbmBackend::klass, "NEWDB", ZT_INT2FIX(kExplicit | O_RDWR | O_CREAT | O_TRUNC));
  zt_define_const(DbmBackend::klass, "VERSION", zt_str_new_cstr("ndbm (4.3BSD)"));
}
