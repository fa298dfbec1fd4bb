// Shared declarations of the X.509 units: certificates, names, extensions, revocation
// lists, entries, attributes, requests, the trust store and signed public keys.
#ifndef ZOLT_EXT_OPENSSL_X509_H
#define ZOLT_EXT_OPENSSL_X509_H

#include "pkey.h"

extern zt_value mX509;
extern zt_value cX509Cert, eX509CertError, cX509Name, eX509NameError, cX509Ext, eX509ExtError,
    cX509CRL, eX509CRLError, cX509Rev, eX509RevError, cX509Attr, eX509AttrError, cX509Req,
    eX509ReqError, cX509Store, cX509StoreContext, eX509StoreError;

// ---- hand-over between units ----
zt_value ossl_x509_new(X509 *x);
X509 *GetX509CertPtr(zt_value obj);
X509 *DupX509CertPtr(zt_value obj);
zt_value ossl_x509name_new(const X509_NAME *name);
X509_NAME *GetX509NamePtr(zt_value obj);
zt_value ossl_x509ext_new(X509_EXTENSION *ext);
X509_EXTENSION *GetX509ExtPtr(zt_value obj);
X509_EXTENSION *DupX509ExtPtr(zt_value obj);
zt_value ossl_x509crl_new(X509_CRL *crl);
X509_CRL *GetX509CRLPtr(zt_value obj);
zt_value ossl_x509revoked_new(X509_REVOKED *rev);
X509_REVOKED *DupX509RevokedPtr(zt_value obj);
zt_value ossl_x509attr_new(X509_ATTRIBUTE *attr);
X509_ATTRIBUTE *DupX509AttrPtr(zt_value obj);
X509_REQ *GetX509ReqPtr(zt_value obj);
X509_STORE *GetX509StorePtr(zt_value obj);
zt_value ossl_x509stctx_new(X509_STORE_CTX *ctx);
zt_value ossl_x509stctx_clear_ptr(zt_value obj);
STACK_OF(X509) *ossl_x509_ary2sk(zt_value ary);
zt_value ossl_x509_sk2ary(const STACK_OF(X509) *sk);
int ossl_verify_cb(int ok, X509_STORE_CTX *ctx);

// ---- small shared patterns ----
// The record of a data object, or RuntimeError msg when it has none.
template <typename T>
T *data_record(zt_value self, const char *msg) {
  zt_check_type(self, T_DATA);
  auto *p = static_cast<T *>(ZT_DATA_PTR(self));
  if (!p) zt_raise(zt_eRuntimeError, "%s", msg);
  return p;
}

// A new data object of klass owning p (freed with free_fn when the object dies).
zt_value wrap_record(zt_value klass, void *p, void (*free_fn)(void *));

// Two-pass DER: ask for the length, then encode into a new string.
template <typename T, typename U>
zt_value der_string(int (*i2d)(const T *, unsigned char **), U *obj, zt_value err) {
  const int len = i2d(obj, nullptr);
  if (len <= 0) ossl_raise(err, nullptr);
  zt_value str = zt_str_new(nullptr, len);
  auto *p = reinterpret_cast<unsigned char *>(zt_string_ptr(str));
  const int written = i2d(obj, &p);
  if (written <= 0) ossl_raise(err, nullptr);
  zt_str_set_len(str, written);
  return str;
}

// The name of an identifier: its short name, or the dotted text.
zt_value object_name(const ASN1_OBJECT *obj, zt_value err);
// The text i2a_ASN1_OBJECT writes for an identifier.
zt_value object_text(const ASN1_OBJECT *obj, zt_value err);
// Checks every element of an array is a kind of klass before anything changes.
void check_elements(zt_value ary, zt_value klass);

void Init_ossl_x509();
void Init_ossl_x509attr();
void Init_ossl_x509cert();
void Init_ossl_x509crl();
void Init_ossl_x509ext();
void Init_ossl_x509name();
void Init_ossl_x509req();
void Init_ossl_x509revoked();
void Init_ossl_x509store();
void Init_ossl_ns_spki();

#endif
