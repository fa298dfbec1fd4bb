// Shared declarations of the cryptography plug-in: the error path, the stream bridges,
// big numbers, digests, ciphers and the ASN.1 conversions every unit uses.
#ifndef ZOLT_EXT_OPENSSL_OSSL_H
#define ZOLT_EXT_OPENSSL_OSSL_H

#include <zolt/zolt.h>
#include <zolt/io.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

// ---- owners for library objects ----
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T *p) const {
    if (p) Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

using BioPtr = Owned<BIO, BIO_free_all>;
using BnPtr = Owned<BIGNUM, BN_clear_free>;
using Asn1ObjPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1IntPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1TypePtr = Owned<ASN1_TYPE, ASN1_TYPE_free>;
using ConfPtr = Owned<CONF, NCONF_free>;

// ---- module entry and error path (openssl.cpp) ----
extern zt_value mOSSL, eOSSLError;
extern zt_ident ossl_s_to_der;
extern int ossl_verify_cb_idx;

bool ossl_debug_on();
[[noreturn]] void ossl_raise(zt_value exc, const char *fmt, ...) ZT_PRINTF(2, 3);
zt_value ossl_exc_new(zt_value exc, const char *fmt, ...) ZT_PRINTF(2, 3);
void ossl_debug(const char *file, int line, const char *fmt, ...) ZT_PRINTF(3, 4);
#define OSSL_Debug(...) ossl_debug(__FILE__, __LINE__, __VA_ARGS__)

zt_value ossl_str_new(long size);
zt_value ossl_buf2str(char *buf, int len);
zt_value ossl_to_der(zt_value obj);
zt_value ossl_to_der_if_possible(zt_value obj);
int string2hex(const unsigned char *buf, int len, char **out, int *outlen);
[[noreturn]] void ossl_wrong_kind(zt_value obj, zt_value klass);
void ossl_check_kind(zt_value obj, zt_value klass);
int ossl_pem_passwd_cb(char *buf, int size, int rwflag, void *userdata);

// ---- streams (bio.cpp) ----
BIO *ossl_obj2bio(zt_value obj);
zt_value ossl_membio2str(BIO *bio);

// ---- big numbers (bn.cpp) ----
extern zt_value cBN, eBNError;
extern BN_CTX *ossl_bn_ctx;
zt_value ossl_bn_new(const BIGNUM *bn);
// The BIGNUM of a BN or Integer; for an Integer the temporary BN object is stored in
// *keep, which the caller keeps on its stack until it is done with the number.
BIGNUM *GetBNPtr(zt_value v, volatile zt_value *keep);

// ---- ASN.1 conversions (asn1.cpp) ----
extern zt_value mASN1, eASN1Error;
zt_value asn1time_to_time(const ASN1_TIME *t);
int64_t time_to_time_t(zt_value v);
zt_value asn1str_to_str(const ASN1_STRING *s);
zt_value asn1integer_to_num(const ASN1_INTEGER *ai);
ASN1_INTEGER *num_to_asn1integer(zt_value v, ASN1_INTEGER *ai);
ASN1_TYPE *ossl_asn1_get_asn1type(zt_value obj);

// ---- digests and ciphers (digest.cpp, cipher.cpp) ----
extern zt_value cDigest, eDigestError, cCipher, eCipherError;
const EVP_MD *GetDigestPtr(zt_value v);
zt_value ossl_digest_new(const EVP_MD *md);
const EVP_CIPHER *GetCipherPtr(zt_value v);
zt_value ossl_cipher_new(const EVP_CIPHER *cipher);

// ---- configuration (config.cpp) ----
extern zt_value cConfig, eConfigError;
CONF *GetConfigPtr(zt_value obj);

// ---- unit entries, in the order Init_openssl calls them ----
void Init_ossl_bn();
void Init_ossl_cipher();
void Init_ossl_config();
void Init_ossl_digest();
void Init_ossl_hmac();
void Init_ossl_pkcs5();
void Init_ossl_pkey();
void Init_ossl_rand();
void Init_ossl_asn1();

#endif
