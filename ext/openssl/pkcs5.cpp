// OpenSSL::PKCS5: PBKDF2 (RFC 2898) through the library.
#include "ossl.h"

namespace {

// Derives key bytes from a pass phrase and a salt by repeated HMAC. Both script functions lead
// into pbkdf2, which converts the arguments, lets the library write straight into a new string of
// the requested length and returns that string.
zt_value mPKCS5, ePKCS5;

const unsigned char *bytes(zt_value s) {
  return reinterpret_cast<const unsigned char *>(zt_string_ptr(s));
}

// With sha1 set the digest argument is ignored, which is why the SHA-1 entry can pass nil for it;
// the flag also selects the name shown in the error. Lengths are narrowed to int because the
// library takes them so, and 1 is its only success result.
zt_value pbkdf2(zt_value pass, zt_value salt, zt_value iter, zt_value keylen_v, zt_value digest,
                bool sha1) {
  const int keylen = ZT_NUM2INT(keylen_v);
  zt_string_value(&pass);
  zt_string_value(&salt);
  const EVP_MD *md = sha1 ? EVP_sha1() : GetDigestPtr(digest);
  zt_value out = zt_str_new(nullptr, keylen);
  const int passlen = zt_long2int_inline(zt_string_length(pass));
  const int saltlen = zt_long2int_inline(zt_string_length(salt));
  const int iterations = ZT_NUM2INT(iter);
  if (PKCS5_PBKDF2_HMAC(zt_string_ptr(pass), passlen, bytes(salt), saltlen, iterations, md,
                        keylen, reinterpret_cast<unsigned char *>(zt_string_ptr(out))) != 1)
    ossl_raise(ePKCS5, sha1 ? "PKCS5_PBKDF2_HMAC_SHA1" : "PKCS5_PBKDF2_HMAC");
  return out;
}

zt_value pkcs5_pbkdf2_hmac(zt_value, zt_value pass, zt_value salt, zt_value iter,
                           zt_value keylen, zt_value digest) {
  return pbkdf2(pass, salt, iter, keylen, digest, false);
}

zt_value pkcs5_pbkdf2_hmac_sha1(zt_value, zt_value pass, zt_value salt, zt_value iter,
                                zt_value keylen) {
  return pbkdf2(pass, salt, iter, keylen, ZT_VALUE_NIL, true);
}

}  // namespace

void Init_ossl_pkcs5() {
  mPKCS5 = zt_define_module_under(mOSSL, "PKCS5");
  ePKCS5 = zt_define_class_under(mPKCS5, "PKCS5Error", eOSSLError);
  zolt::define_module_functions(mPKCS5, {
      {"pbkdf2_hmac", zolt::method_fn(pkcs5_pbkdf2_hmac), 5},
      {"pbkdf2_hmac_sha1", zolt::method_fn(pkcs5_pbkdf2_hmac_sha1), 4},
  });
}
