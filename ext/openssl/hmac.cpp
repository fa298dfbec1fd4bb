// OpenSSL::HMAC: keyed digests, incremental or in one call.
#include "ossl.h"

#include <cstring>

namespace {

// Wraps a library HMAC context in a script object and feeds it data piece by piece, or computes a
// code in one call without an object. Allocation attaches an empty context, initialize gives it a
// key and digest, and update adds data. Reading a code finishes a duplicate, so more data can
// follow. Reset, update and the instance digests go through get_ctx, which raises until initialize
// has set a digest.
zt_value cHMAC, eHMACError;

using HmacCtxPtr = Owned<HMAC_CTX, HMAC_CTX_free>;

void hmac_free(void *p) { HMAC_CTX_free(static_cast<HMAC_CTX *>(p)); }

// The object exists before its context, so a failed HMAC_CTX_new raises while the object holds
// null; HMAC_CTX_free accepts null, so hmac_free copes with that.
zt_value hmac_alloc(zt_value klass) {
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, hmac_free);
  HMAC_CTX *ctx = HMAC_CTX_new();
  if (!ctx) ossl_raise(eHMACError, nullptr);
  ZT_DATA_PTR(obj) = ctx;
  return obj;
}

// Checks only that a context is attached, not that it has a digest. hmac_initialize and hmac_copy
// need this looser check because their target may not have been keyed yet.
HMAC_CTX *raw_ctx(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *ctx = static_cast<HMAC_CTX *>(ZT_DATA_PTR(self));
  if (!ctx) zt_raise(zt_eRuntimeError, "HMAC wasn't initialized");
  return ctx;
}

// Without a digest (never initialised) there is no code to compute.
HMAC_CTX *get_ctx(zt_value self) {
  HMAC_CTX *ctx = raw_ctx(self);
  if (!HMAC_CTX_get_md(ctx)) zt_raise(zt_eRuntimeError, "HMAC wasn't initialized");
  return ctx;
}

zt_value hmac_initialize(zt_value self, zt_value key, zt_value digest) {
  // The call gets the address of key and may replace it, so length and pointer are read only
  // afterwards.
  zt_string_value(&key);
  const int keylen = zt_long2int_inline(zt_string_length(key));
  const EVP_MD *md = GetDigestPtr(digest);
  if (!HMAC_Init_ex(raw_ctx(self), zt_string_ptr(key), keylen, md, nullptr))
    ossl_raise(eHMACError, "HMAC_Init_ex");
  return self;
}

zt_value hmac_copy(zt_value self, zt_value other) {
  // Comes before the self test, so copying a frozen object onto itself is checked too.
  zt_check_frozen(self);
  if (self == other) return self;
  ossl_check_kind(other, cHMAC);
  if (!HMAC_CTX_copy(raw_ctx(self), raw_ctx(other))) ossl_raise(eHMACError, "HMAC_CTX_copy");
  return self;
}

zt_value hmac_reset(zt_value self) {
  // A null key and null digest make the library restart with the ones it already holds. get_ctx
  // ensures that a digest was set before.
  if (!HMAC_Init_ex(get_ctx(self), nullptr, 0, nullptr, nullptr))
    ossl_raise(eHMACError, "HMAC_Init_ex");
  return self;
}

zt_value hmac_update(zt_value self, zt_value data) {
  zt_string_value(&data);
  if (!HMAC_Update(get_ctx(self), reinterpret_cast<const unsigned char *>(zt_string_ptr(data)),
                   (size_t)zt_string_length(data)))
    ossl_raise(eHMACError, "HMAC_Update");
  // Returning self lets calls chain: h << "a" << "b" gives the same code as one update with "ab".
  return self;
}

// The code so far, from a copy: the object's own state goes on.
unsigned int hmac_final(zt_value self, unsigned char *out) {
  HMAC_CTX *ctx = get_ctx(self);
  HmacCtxPtr copy(HMAC_CTX_new());
  if (!copy) ossl_raise(eHMACError, "Cannot allocate memory for hmac");
  unsigned int len = 0;
  // Finishing ends a context, so only the duplicate is finished. After update "a", digest, update
  // "b", the next digest covers "ab". The caller's buffer must hold EVP_MAX_MD_SIZE bytes.
  if (!HMAC_CTX_copy(copy.get(), ctx) || !HMAC_Final(copy.get(), out, &len))
    ossl_raise(eHMACError, "HMAC_Final");
  return len;
}

zt_value hex_str(const unsigned char *buf, unsigned int len) {
  char *hex = nullptr;
  // Each byte becomes two hex digits, so a 32-byte SHA-256 code must report 64; a different count
  // is treated as failure.
  if (string2hex(buf, (int)len, &hex, nullptr) != 2 * (int)len)
    ossl_raise(eHMACError, "Memory alloc error");
  return ossl_buf2str(hex, 2 * (int)len);
}

zt_value hmac_digest(zt_value self) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  const unsigned int len = hmac_final(self, buf);
  return zt_str_new(reinterpret_cast<char *>(buf), len);
}

zt_value hmac_hexdigest(zt_value self) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  const unsigned int len = hmac_final(self, buf);
  return hex_str(buf, len);
}

// One-shot code into a local buffer (the library's static one is shared).
unsigned int hmac_oneshot(zt_value digest, zt_value key, zt_value data, unsigned char *out) {
  // Both strings are converted before their pointers are taken. Only the key length is narrowed to
  // int, as the library's parameter demands; the data length stays size_t.
  zt_string_value(&key);
  zt_string_value(&data);
  const EVP_MD *md = GetDigestPtr(digest);
  const int keylen = zt_long2int_inline(zt_string_length(key));
  unsigned int len = 0;
  if (!HMAC(md, zt_string_ptr(key), keylen,
            reinterpret_cast<const unsigned char *>(zt_string_ptr(data)),
            (size_t)zt_string_length(data), out, &len))
    ossl_raise(eHMACError, "HMAC");
  return len;
}

zt_value hmac_s_digest(zt_value, zt_value digest, zt_value key, zt_value data) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  const unsigned int len = hmac_oneshot(digest, key, data, buf);
  return zt_str_new(reinterpret_cast<char *>(buf), len);
}

zt_value hmac_s_hexdigest(zt_value, zt_value digest, zt_value key, zt_value data) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  const unsigned int len = hmac_oneshot(digest, key, data, buf);
  char *hex = nullptr;
  if (string2hex(buf, (int)len, &hex, nullptr) != 2 * (int)len)
    ossl_raise(eHMACError, "Cannot convert buf to hexbuf");
  return ossl_buf2str(hex, 2 * (int)len);
}

}  // namespace

void Init_ossl_hmac() {
  eHMACError = zt_define_class_under(mOSSL, "HMACError", eOSSLError);
  cHMAC = zt_define_class_under(mOSSL, "HMAC", zt_cObject);
  zt_define_alloc_func(cHMAC, hmac_alloc);
  using zolt::method_fn;
  zolt::define_singleton_methods(cHMAC, {
      {"digest", method_fn(hmac_s_digest), 3},
      {"hexdigest", method_fn(hmac_s_hexdigest), 3},
  });
  zolt::define_methods(cHMAC, {
      {"initialize", method_fn(hmac_initialize), 2},
      {"initialize_copy", method_fn(hmac_copy), 1},
      {"reset", method_fn(hmac_reset), 0},
      {"update", method_fn(hmac_update), 1},
  });
  zt_define_alias(cHMAC, "<<", "update");
  zolt::define_methods(cHMAC, {
      {"digest", method_fn(hmac_digest), 0},
      {"hexdigest", method_fn(hmac_hexdigest), 0},
  });
  // Inspecting or printing an object computes its code so far. This leaves the running state
  // alone, but raises if no digest has been set.
  zt_define_alias(cHMAC, "inspect", "hexdigest");
  zt_define_alias(cHMAC, "to_s", "hexdigest");
}
