// Pagestore < Object, including Enumerable: the Hash-like class over the Pagestore engine.
// PagestoreError < StandardError reports the engine's failures.
#include <fcntl.h>

#include "dbm_class.h"
#include "pagestore.h"
#include "zolt/encoding.h"
#include "zolt/io.h"

namespace {

using dbmclass::Bytes;

struct PagestoreBackend {
  using Handle = pagestore_handle;
  using Count = int32_t;
  static constexpr const char *kName = "Pagestore";
  static constexpr const char *kIndexWarning = "Pagestore#index is deprecated; use Pagestore#key";
  static constexpr bool kBlockOnAref = true, kBlockGetsPrepared = true, kNilStoreDeletes = true,
                        kDeleteLowersCount = false, kShiftLowersCount = true,
                        kFrozenWalkKeys = false, kLookupBeforeModify = false,
                        kSkipGoneKeys = false, kReprepareCollected = true;
  static zt_value klass, error;

  [[noreturn]] static void closed() { zt_raise(error, "closed Pagestore file"); }
  [[noreturn]] static void store_failed() { zt_raise(error, "pagestore_store failed"); }
  [[noreturn]] static void delete_failed(const char *what) { zt_raise(error, "%s", what); }

  // (file, mode = 0666): created when a mode is in force, else opened for writing, else
  // for reading
  static Handle *open_args(int argc, const zt_value *argv, bool *nil_result) {
    zt_value file, vmode;
    int mode = 0666;
    if (zt_scan_args(argc, argv, "11", &file, &vmode) == 2)
      mode = ZT_NIL_P(vmode) ? -1 : zt_num2int_inline(vmode);
    file = zt_get_path(file);
    const char *path = zt_string_value_cstr(&file);
    Handle *h = nullptr;
    if (mode >= 0) h = pagestore_open(path, O_RDWR | O_CREAT, mode);
    if (!h) h = pagestore_open(path, O_RDWR, 0);
    if (!h) h = pagestore_open(path, O_RDONLY, 0);
    zt_gc_guarded_ptr(&file);
    if (!h) {
      if (mode == -1) {
        *nil_result = true;
        return nullptr;
      }
      zt_sys_fail_str(file);
    }
    return h;
  }
  static void close(Handle *h) { pagestore_close(h); }
  static void release(Bytes) {}

  static pagestore_item item(Bytes b) { return {b.data, (int32_t)b.size}; }

  static bool fetch(Handle *h, Bytes key, Bytes *val) {
    pagestore_item v = pagestore_fetch(h, item(key));
    if (!v.data) return false;
    *val = {v.data, v.size};
    return true;
  }
  static int store(Handle *h, Bytes key, Bytes val) {
    return pagestore_store(h, item(key), item(val), PAGESTORE_REPLACE);
  }
  static int remove(Handle *h, Bytes key) { return pagestore_delete(h, item(key)); }
  static bool exists(Handle *h, Bytes key) { return pagestore_fetch(h, item(key)).data != nullptr; }
  static bool first(Handle *h, Bytes *key) {
    pagestore_item k = pagestore_firstkey(h);
    *key = {k.data, k.size};
    return k.data != nullptr;
  }
  static bool next(Handle *h, Bytes *key) {
    pagestore_item k = pagestore_nextkey(h);
    *key = {k.data, k.size};
    return k.data != nullptr;
  }

  // Strings handed out are new tainted strings in the default external encoding (converted
  // to the default internal one when that is set); keys and values taken in are exported
  // to the default external encoding first, so the files hold that encoding's bytes.
  static zt_value str_out(const char *p, long n) { return zt_external_str_new(p, n); }
  static zt_value prepare_store(zt_value v) { return prepare(v); }
  static zt_value prepare(zt_value v) {
    zt_string_value(&v);
    zt_check_safe_obj(v);
    return zt_str_export(v);
  }
};

zt_value PagestoreBackend::klass, PagestoreBackend::error;

}  // namespace

extern "C" ZT_API void Init_pagestore(void) {
  PagestoreBackend::klass = zt_define_class("Pagestore", zt_cObject);
  PagestoreBackend::error = zt_define_class("PagestoreError", zt_eStandardError);
  dbmclass::Db<PagestoreBackend>::define();
}
