// The cryptography plug-in: module OpenSSL and the helpers every unit shares.
//
//   OpenSSL                      module: VERSION, OPENSSL_VERSION, debug, errors, fips_mode=
//   OpenSSL::OpenSSLError        base of every error class below
//   OpenSSL::BN, BNError         big numbers (bn.cpp)
//   OpenSSL::Cipher              symmetric ciphers (cipher.cpp)
//   OpenSSL::Config, ConfigError configuration text (config.cpp, script half in openssl.zt)
//   OpenSSL::Digest              digests on the Digest framework (digest.cpp)
//   OpenSSL::HMAC, HMACError     keyed digests (hmac.cpp)
//   OpenSSL::PKCS5               PBKDF2 (pkcs5.cpp)
//   OpenSSL::PKey                keys: RSA, DSA, DH, EC with EC::Group and EC::Point (pkey.cpp...)
//   OpenSSL::Random              the random generator (rand.cpp)
//   OpenSSL::X509                certificates, names, extensions, CRLs, requests, store (x509*.cpp)
//   OpenSSL::Netscape::SPKI      signed public keys and challenges (ns_spki.cpp)
//   OpenSSL::ASN1                decoder, value classes, encoder (asn1.cpp)
//   OpenSSL::PKCS12, PKCS7       containers and signed or enveloped messages (pkcs12.cpp, pkcs7.cpp)
//   OpenSSL::OCSP, Engine        certificate status messages, engines (ocsp.cpp, engine.cpp)
//   OpenSSL::SSL                 TLS contexts, sockets, sessions (ssl.cpp, sslctx.cpp, sslcb.cpp,
//                                sslsession.cpp)
#include "pkcs.h"
#include "ssl.h"

#include <openssl/opensslv.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

zt_value mOSSL, eOSSLError;
zt_ident ossl_s_to_der;
int ossl_verify_cb_idx = -1;

namespace {

zt_value dOSSL = ZT_VALUE_FALSE;

// Reason of one queued error; the library has no text for some codes.
const char *reason_of(unsigned long e) {
  const char *r = ERR_reason_error_string(e);
  return r ? r : ERR_error_string(e, nullptr);
}

zt_value make_error(zt_value exc, const char *fmt, va_list args) {
  char buf[1024];
  int len = 0;
  const unsigned long e = ERR_peek_last_error();
  if (fmt) {
    len = vsnprintf(buf, sizeof buf, fmt, args);
    if (len < 0) len = 0;
  }
  if (len < (int)sizeof buf && e) {
    const char *msg = ossl_debug_on() ? ERR_error_string(e, nullptr) : reason_of(e);
    const int n = snprintf(buf + len, sizeof buf - len, "%s%s", len ? ": " : "", msg);
    if (n > 0) len += n;
  }
  if (ossl_debug_on()) {
    unsigned long queued;
    while ((queued = ERR_get_error()) != 0)
      zt_warn("error on stack: %s", ERR_error_string(queued, nullptr));
  }
  ERR_clear_error();
  if (len >= (int)sizeof buf) len = (int)strlen(buf);
  return zt_exc_new(exc, buf, len);
}

zt_value ossl_fips_mode_set(zt_value, zt_value enabled) {
  if (ZT_TEST(enabled))
    ossl_raise(eOSSLError, "This version of OpenSSL does not support FIPS mode");
  return enabled;
}

zt_value ossl_debug_get(zt_value) { return dOSSL; }

zt_value ossl_debug_set(zt_value, zt_value val) {
  const zt_value old = dOSSL;
  dOSSL = val;
  if (old != val) {
    // The library's memory checker is compiled out of this OpenSSL; only the lines remain.
    if (val == ZT_VALUE_TRUE)
      fputs("OSSL_DEBUG: IS NOW ON!\n", stderr);
    else if (old == ZT_VALUE_TRUE)
      fputs("OSSL_DEBUG: IS NOW OFF!\n", stderr);
  }
  return val;
}

zt_value ossl_get_errors(zt_value) {
  zt_value ary = zt_ary_new();
  unsigned long e;
  while ((e = ERR_get_error()) != 0) zt_ary_push(ary, zt_str_new_cstr(ERR_error_string(e, nullptr)));
  return ary;
}

// ---- the PEM pass-phrase callback ----
zt_value passwd_cb0(zt_value flag) {
  zt_value pass = zt_yield(flag);
  zt_string_value(&pass);
  zt_check_safe_obj(pass);
  return pass;
}

// A block that keeps answering unusable pass phrases is asked this many times at most.
constexpr int kPassphraseTries = 3;

}  // namespace

bool ossl_debug_on() { return dOSSL == ZT_VALUE_TRUE; }

void ossl_raise(zt_value exc, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  zt_value err = make_error(exc, fmt, args);
  va_end(args);
  zt_exc_raise(err);
}

zt_value ossl_exc_new(zt_value exc, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  zt_value err = make_error(exc, fmt, args);
  va_end(args);
  return err;
}

void ossl_debug(const char *file, int line, const char *fmt, ...) {
  if (!ossl_debug_on()) return;
  const char *base = strrchr(file, '/');
  fputs("OSSL_DEBUG: ", stderr);
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
  fprintf(stderr, " [%s:%d]\n", base ? base + 1 : file, line);
}

void ossl_wrong_kind(zt_value obj, zt_value klass) {
  zt_raise(zt_eTypeError, "wrong argument (%s)! (Expected kind of %s)", zt_obj_classname(obj),
           zt_class2name(klass));
}

void ossl_check_kind(zt_value obj, zt_value klass) {
  if (!ZT_TEST(zt_obj_is_kind_of(obj, klass))) ossl_wrong_kind(obj, klass);
}

int ossl_pem_passwd_cb(char *buf, int size, int rwflag, void *userdata) {
  if (userdata || !zt_block_given_p()) return PEM_def_callback(buf, size, rwflag, userdata);
  for (int tries = 0; tries < kPassphraseTries; tries++) {
    int state = 0;
    zt_value pass = zt_protect(passwd_cb0, ZT_BOOL(rwflag), &state);
    if (state) {
      zt_set_errinfo(ZT_VALUE_NIL);
      return -1;
    }
    const int64_t len = zt_string_length(pass);
    if (len < 4) {
      zt_warning("password must be longer than 4 bytes");
      continue;
    }
    if (len > size) {
      zt_warning("password must be shorter then %d bytes", size - 1);
      continue;
    }
    memcpy(buf, zt_string_ptr(pass), (size_t)len);
    return (int)len;
  }
  return -1;
}

zt_value ossl_str_new(long size) { return zt_str_new(nullptr, zt_long2int_inline(size)); }

zt_value ossl_buf2str(char *buf, int len) {
  // The copy may raise (memory); the library buffer is released either way.
  struct Guard {
    char *p;
    ~Guard() { OPENSSL_free(p); }
  } guard{buf};
  zt_value str = ossl_str_new(len);
  if (len > 0) memcpy(zt_string_ptr(str), buf, (size_t)len);
  return str;
}

zt_value ossl_to_der(zt_value obj) {
  zt_value der = zt_funcall(obj, ossl_s_to_der, 0);
  zt_string_value(&der);
  return der;
}

zt_value ossl_to_der_if_possible(zt_value obj) {
  if (zt_respond_to(obj, ossl_s_to_der)) return ossl_to_der(obj);
  return obj;
}

int string2hex(const unsigned char *buf, int len, char **out, int *outlen) {
  static const char hex[] = "0123456789abcdef";
  if (len < 0 || len > INT32_MAX / 2) return -1;
  if (out) {
    char *p = static_cast<char *>(OPENSSL_malloc((size_t)len * 2 + 1));
    if (!p) return -1;
    for (int i = 0; i < len; i++) {
      p[2 * i] = hex[buf[i] >> 4];
      p[2 * i + 1] = hex[buf[i] & 15];
    }
    p[2 * len] = '\0';
    *out = p;
  }
  if (outlen) *outlen = 2 * len;
  return 2 * len;
}

extern "C" ZT_API void Init_openssl(void) {
  // Honour the system's openssl.cnf (3.0 reads it on the first init call). The legacy
  // provider brings BF, CAST5, DES, RC2, RC4, SEED, MD4 and their kin back by name; loading
  // any provider explicitly stops the implicit default one, so load that too.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  ERR_clear_error();

  mOSSL = zt_define_module("OpenSSL");
  zt_define_const(mOSSL, "VERSION", zt_str_new_cstr("1.1.0"));
  zt_define_const(mOSSL, "OPENSSL_VERSION", zt_str_new_cstr(OPENSSL_VERSION_TEXT));
  zt_define_const(mOSSL, "OPENSSL_VERSION_NUMBER", zt_uint2inum(OPENSSL_VERSION_NUMBER));
  zt_define_const(mOSSL, "OPENSSL_FIPS", ZT_VALUE_FALSE);
  zt_define_module_function(mOSSL, "fips_mode=", zolt::method_fn(ossl_fips_mode_set), 1);

  eOSSLError = zt_define_class_under(mOSSL, "OpenSSLError", zt_eStandardError);

  ossl_verify_cb_idx = X509_STORE_CTX_get_ex_new_index(0, (void *)"ossl_verify_cb_idx", nullptr,
                                                       nullptr, nullptr);
  if (ossl_verify_cb_idx < 0) ossl_raise(eOSSLError, "X509_STORE_CTX_get_ex_new_index");

  dOSSL = ZT_VALUE_FALSE;
  zt_global_variable(&dOSSL);
  zolt::define_module_functions(mOSSL, {
                                           {"debug", zolt::method_fn(ossl_debug_get), 0},
                                           {"debug=", zolt::method_fn(ossl_debug_set), 1},
                                           {"errors", zolt::method_fn(ossl_get_errors), 0},
                                       });
  ossl_s_to_der = zt_intern("to_der");

  Init_ossl_bn();
  Init_ossl_cipher();
  Init_ossl_config();
  Init_ossl_digest();
  Init_ossl_hmac();
  Init_ossl_ns_spki();
  Init_ossl_pkcs12();
  Init_ossl_pkcs7();
  Init_ossl_pkcs5();
  Init_ossl_pkey();
  Init_ossl_rand();
  Init_ossl_x509();
  Init_ossl_ocsp();
  Init_ossl_engine();
  Init_ossl_ssl();
  Init_ossl_asn1();
  ERR_clear_error();
}
