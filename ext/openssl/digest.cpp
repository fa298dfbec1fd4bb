// OpenSSL::Digest: any digest the library knows by name, over the Digest framework.
#include "ossl.h"

#include <string>
#include <unordered_map>

// Implements streaming digests as objects that each own one EVP_MD_CTX, and resolves names to
// digest algorithms for the rest of the extension. Allocation creates a context without an
// algorithm; initialize or initialize_copy gives it one, and the other methods refuse to work
// before that. Data then goes through update, finish writes the result, and reset restarts the
// same algorithm. GetDigestPtr does the name lookup behind two process-wide caches, one by
// spelling and one by algorithm number.
zt_value cDigest, eDigestError;

namespace {

void md_ctx_free(void *p) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(p)); }

// The object comes first with a null pointer, so a failure to allocate it cannot leak a context.
// Once the pointer is stored, md_ctx_free releases the context with the object.
zt_value digest_alloc(zt_value klass) {
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, md_ctx_free);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx) zt_raise(zt_eRuntimeError, "EVP_MD_CTX_create() failed");
  ZT_DATA_PTR(obj) = ctx;
  return obj;
}

// For the places where a context without an algorithm is legitimate because it is about to receive
// one: initialize, the target of a copy, and ossl_digest_new. Others go through get_ctx.
EVP_MD_CTX *raw_ctx(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *ctx = static_cast<EVP_MD_CTX *>(ZT_DATA_PTR(self));
  if (!ctx) zt_raise(zt_eRuntimeError, "Digest CTX wasn't initialized!");
  return ctx;
}

// A context without a digest (an allocated, never initialised object) counts as missing:
// the library crashes or answers -1 on it.
EVP_MD_CTX *get_ctx(zt_value self) {
  EVP_MD_CTX *ctx = raw_ctx(self);
  if (!EVP_MD_CTX_get0_md(ctx)) zt_raise(zt_eRuntimeError, "Digest CTX wasn't initialized!");
  return ctx;
}

zt_value digest_update(zt_value self, zt_value data) {
  zt_string_value(&data);
  EVP_MD_CTX *ctx = get_ctx(self);
  if (!EVP_DigestUpdate(ctx, zt_string_ptr(data), (size_t)zt_string_length(data)))
    ossl_raise(eDigestError, "EVP_DigestUpdate");
  return self;
}

zt_value digest_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value type, data;
  zt_scan_args(argc, argv, "11", &type, &data);
  const EVP_MD *md = GetDigestPtr(type);
  // Conversion of the data happens before the context is touched, so a bad argument leaves a
  // running digest as it was.
  if (!ZT_NIL_P(data)) zt_string_value(&data);
  if (!EVP_DigestInit_ex(raw_ctx(self), md, nullptr))
    ossl_raise(eDigestError, "Digest initialization failed.");
  if (!ZT_NIL_P(data)) digest_update(self, data);
  return self;
}

zt_value digest_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  EVP_MD_CTX *ctx = raw_ctx(self);
  ossl_check_kind(other, cDigest);
  // The target may be freshly allocated and so uses raw_ctx, while the source must have an
  // algorithm. The copy takes the running state too, so both objects can continue independently
  // from the same input.
  if (!EVP_MD_CTX_copy(ctx, get_ctx(other))) ossl_raise(eDigestError, nullptr);
  return self;
}

zt_value digest_reset(zt_value self) {
  EVP_MD_CTX *ctx = get_ctx(self);
  // Starting again with the context's own algorithm discards the input so far and also makes a
  // finished context usable again.
  if (!EVP_DigestInit_ex(ctx, EVP_MD_CTX_get0_md(ctx), nullptr))
    ossl_raise(eDigestError, "Digest initialization failed.");
  return self;
}

// With a string argument the result replaces that string's contents and the same object is
// returned; otherwise a new string is made. Either way it must have the full digest length
// beforehand, for example 32 bytes for SHA-256, because the library writes without knowing the
// buffer size. The context needs a reset before it takes more data.
zt_value digest_finish(int argc, const zt_value *argv, zt_value self) {
  zt_value str;
  const int n = zt_scan_args(argc, argv, "01", &str);
  EVP_MD_CTX *ctx = get_ctx(self);
  const int len = EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx));
  if (n == 0 || ZT_NIL_P(str)) {
    str = zt_str_new(nullptr, len);
  } else {
    zt_string_value(&str);
    zt_str_resize(str, len);
  }
  if (!EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char *>(zt_string_ptr(str)), nullptr))
    ossl_raise(eDigestError, "EVP_DigestFinal_ex");
  return str;
}

zt_value digest_size(zt_value self) {
  return ZT_INT2NUM(EVP_MD_get_size(EVP_MD_CTX_get0_md(get_ctx(self))));
}

zt_value digest_block_length(zt_value self) {
  return ZT_INT2NUM(EVP_MD_get_block_size(EVP_MD_CTX_get0_md(get_ctx(self))));
}

// Gives the library's short name, not the spelling used to create the object: "sha256" comes back
// as "SHA256".
zt_value digest_name(zt_value self) {
  return zt_str_new_cstr(OBJ_nid2sn(EVP_MD_get_type(EVP_MD_CTX_get0_md(get_ctx(self)))));
}

}  // namespace

namespace {

// Digests found by name are the library's compatibility records, which look their provider
// implementation up again at every use; the implementation is fetched once here and kept.
const EVP_MD *fetched(const EVP_MD *md) {
  static std::unordered_map<int, EVP_MD *> cache;
  const int nid = EVP_MD_get_type(md);
  auto it = cache.find(nid);
  if (it != cache.end()) return it->second;
  EVP_MD *impl = EVP_MD_fetch(nullptr, OBJ_nid2sn(nid), nullptr);
  ERR_clear_error();
  // With no provider implementation the compatibility record is returned instead and not entered
  // in this cache. Fetched entries are never freed, so the pointers handed out stay valid and
  // callers must not free them.
  if (!impl) return md;
  cache.emplace(nid, impl);
  return impl;
}

}  // namespace

// Accepts a name or a Digest object; for an object it returns the algorithm its context is
// running.
const EVP_MD *GetDigestPtr(zt_value v) {
  if (zt_type(v) == T_STRING) {
    const char *name = zt_string_value_cstr(&v);
    // The library's name lookup takes a lock and compares without case: names already
    // resolved (a bounded number of spellings) answer from here.
    static std::unordered_map<std::string, const EVP_MD *> by_name;
    constexpr size_t kNamesKept = 64;
    const std::string key(name, (size_t)zt_string_length(v));
    if (auto it = by_name.find(key); it != by_name.end()) {
      ERR_clear_error();  // as after a lookup
      return it->second;
    }
    const EVP_MD *md = EVP_get_digestbyname(name);
    if (!md) {
      // A name the table lacks may still be an object identifier or long name:
      // "2.16.840.1.101.3.4.2.1" becomes an object, then its number, then "SHA256", which the
      // table knows.
      Asn1ObjPtr obj(OBJ_txt2obj(name, 0));
      if (obj) md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(obj.get())));
    }
    ERR_clear_error();
    if (!md) zt_raise(zt_eRuntimeError, "Unsupported digest algorithm (%s).", name);
    md = fetched(md);
    // Unknown names have raised already and are not stored. "sha256" and "SHA256" take two of the
    // 64 places but share one implementation. Once full, new spellings still resolve, only through
    // the slower lookup each time.
    if (by_name.size() < kNamesKept) by_name.emplace(key, md);
    return md;
  }
  ossl_check_kind(v, cDigest);
  return EVP_MD_CTX_get0_md(get_ctx(v));
}

zt_value ossl_digest_new(const EVP_MD *md) {
  zt_value obj = digest_alloc(cDigest);
  if (!EVP_DigestInit_ex(raw_ctx(obj), md, nullptr))
    ossl_raise(eDigestError, "Digest initialization failed.");
  return obj;
}

void Init_ossl_digest() {
  // The framework must be loaded first, since Digest::Class is looked up as the superclass on the
  // next line.
  zt_require("digest");
  cDigest = zt_define_class_under(mOSSL, "Digest", zt_path2class("Digest::Class"));
  eDigestError = zt_define_class_under(cDigest, "DigestError", eOSSLError);
  zt_define_alloc_func(cDigest, digest_alloc);
  using zolt::method_fn;
  zolt::define_methods(cDigest, {
      {"initialize", method_fn(digest_initialize), -1},
      {"initialize_copy", method_fn(digest_copy), 1},
      {"reset", method_fn(digest_reset), 0},
      {"update", method_fn(digest_update), 1},
  });
  zt_define_alias(cDigest, "<<", "update");
  zt_define_private_method(cDigest, "finish", method_fn(digest_finish), -1);
  zolt::define_methods(cDigest, {
      {"digest_length", method_fn(digest_size), 0},
      {"block_length", method_fn(digest_block_length), 0},
      {"name", method_fn(digest_name), 0},
  });
}
