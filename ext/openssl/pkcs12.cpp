// OpenSSL::PKCS12: containers of a key, its certificate and CA certificates.
#include "pkcs.h"

#include <openssl/pkcs12.h>

// Builds a key container from script objects and opens an encoded one back into them. Creating
// makes one library call and wraps the result; opening decodes bytes into the record that
// p12_alloc put in the object, then splits it into key, certificate and CA list. Both paths end by
// storing those three in instance variables, which the attributes expose, while p12_to_der encodes
// the record itself.
zt_value cPKCS12, ePKCS12Error;

namespace {

void p12_free(void *p) { PKCS12_free(static_cast<PKCS12 *>(p)); }

zt_value p12_alloc(zt_value klass) {
  PKCS12 *p = PKCS12_new();
  if (!p) ossl_raise(ePKCS12Error, nullptr);
  return wrap_record(klass, p, p12_free);
}

PKCS12 *get_p12(zt_value self) { return data_record<PKCS12>(self, "PKCS12 wasn't initialized."); }

const char *cstr_or_null(zt_value *v) { return ZT_NIL_P(*v) ? nullptr : zt_string_value_ptr(v); }

// Maps nil to 0, which tells PKCS12_create to pick its default algorithm. OBJ_txt2nid takes short
// names, long names and dotted numbers, so PBE-SHA1-3DES resolves, while unknown text raises
// before the container is built.
int pbe_nid(zt_value *v) {
  if (ZT_NIL_P(*v)) return 0;
  const char *name = zt_string_value_ptr(v);
  const int nid = OBJ_txt2nid(name);
  if (nid == NID_undef) zt_raise(zt_eArgError, "Unknown PBE algorithm %s", name);
  return nid;
}

int int_or_zero(zt_value v) { return ZT_NIL_P(v) ? 0 : zt_num2int_inline(v); }

using X509StackPtr = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>;
void free_x509_stack(STACK_OF(X509) *sk) { sk_X509_pop_free(sk, X509_free); }

zt_value p12_s_create(int argc, const zt_value *argv, zt_value) {
  zt_value pass, name, pkey, cert, ca, key_pbe, cert_pbe, key_iter, mac_iter, keytype;
  zt_scan_args(argc, argv, "46", &pass, &name, &pkey, &cert, &ca, &key_pbe, &cert_pbe, &key_iter,
               &mac_iter, &keytype);
  const char *passwd = cstr_or_null(&pass);
  const char *friendly = cstr_or_null(&name);
  EVP_PKEY *key = GetPKeyPtr(pkey);
  X509 *x509 = GetX509CertPtr(cert);
  X509StackPtr x509s(ZT_NIL_P(ca) ? nullptr : ossl_x509_ary2sk(ca), free_x509_stack);
  const int nkey = pbe_nid(&key_pbe);
  const int ncert = pbe_nid(&cert_pbe);
  const int kiter = int_or_zero(key_iter);
  const int miter = int_or_zero(mac_iter);
  const int ktype = int_or_zero(keytype);
  PKCS12 *p12 = PKCS12_create(passwd, friendly, key, x509, x509s.get(), nkey, ncert, kiter, miter,
                              ktype);
  x509s.reset();
  if (!p12) ossl_raise(ePKCS12Error, nullptr);
  zt_value obj = wrap_record(cPKCS12, p12, p12_free);
  // The caller's own objects are stored, not ones read back from the container, so key returns the
  // very object passed as pkey.
  zt_iv_set(obj, "@key", pkey);
  zt_iv_set(obj, "@certificate", cert);
  zt_iv_set(obj, "@ca_certs", ca);
  return obj;
}

// Carries the raw pointers that PKCS12_parse allocates until p12_initialize frees them. The
// results are key, certificate and CA list in that order, and an entry stays nil when its step is
// not reached.
struct Parsed {
  EVP_PKEY *key = nullptr;
  X509 *x509 = nullptr;
  STACK_OF(X509) *ca = nullptr;
  zt_value results[3] = {ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL};
};

// zt_protect hands its callback a single zt_value, so these three callbacks receive the address of
// Parsed as an integer. The struct must outlive the call, which it does on the stack of
// p12_initialize.
zt_value make_key(zt_value arg) {
  auto *p = reinterpret_cast<Parsed *>(ZT_NUM2LONG(arg));
  EVP_PKEY *key = p->key;
  p->key = nullptr;  // taken over, even when the wrapping raises
  return ossl_pkey_new(key);
}
zt_value make_cert(zt_value arg) {
  return ossl_x509_new(reinterpret_cast<Parsed *>(ZT_NUM2LONG(arg))->x509);
}
zt_value make_ca(zt_value arg) {
  return ossl_x509_sk2ary(reinterpret_cast<Parsed *>(ZT_NUM2LONG(arg))->ca);
}

zt_value p12_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg, pass;
  if (zt_scan_args(argc, argv, "02", &arg, &pass) == 0) return self;
  const char *passwd = cstr_or_null(&pass);
  {
    BioPtr in(ossl_obj2bio(arg));
    auto *rec = reinterpret_cast<PKCS12 **>(&ZT_DATA_PTR(self));
    (void)d2i_PKCS12_bio(in.get(), rec);
  }
  Parsed p;
  if (!PKCS12_parse(static_cast<PKCS12 *>(ZT_DATA_PTR(self)), passwd, &p.key, &p.x509, &p.ca))
    ossl_raise(ePKCS12Error, "PKCS12_parse");
  // A parse that succeeds can still leave entries queued, and make_error would append the last of
  // them to some later, unrelated message.
  ERR_clear_error();
  const zt_value arg_p = ZT_LONG2NUM(reinterpret_cast<long>(&p));
  int state = 0;
  p.results[0] = zt_protect(make_key, arg_p, &state);
  if (!state) p.results[1] = zt_protect(make_cert, arg_p, &state);
  if (!state && p.ca) p.results[2] = zt_protect(make_ca, arg_p, &state);
  // The raw pointers are released whether or not a step raised, and only then does zt_jump_tag
  // resume the pending raise. p.key is null once make_key has run, so the key is not freed twice.
  EVP_PKEY_free(p.key);
  X509_free(p.x509);
  sk_X509_pop_free(p.ca, X509_free);
  zt_iv_set(self, "@key", p.results[0]);
  zt_iv_set(self, "@certificate", p.results[1]);
  zt_iv_set(self, "@ca_certs", p.results[2]);
  if (state) zt_jump_tag(state);
  return self;
}

zt_value p12_to_der(zt_value self) { return der_string(i2d_PKCS12, get_p12(self), ePKCS12Error); }

}  // namespace

void Init_ossl_pkcs12() {
  cPKCS12 = zt_define_class_under(mOSSL, "PKCS12", zt_cObject);
  ePKCS12Error = zt_define_class_under(cPKCS12, "PKCS12Error", eOSSLError);
  zt_define_singleton_method(cPKCS12, "create", zolt::method_fn(p12_s_create), -1);
  zt_define_alloc_func(cPKCS12, p12_alloc);
  zt_attr(cPKCS12, zt_intern("key"), 1, 0, 0);
  zt_attr(cPKCS12, zt_intern("certificate"), 1, 0, 0);
  zt_attr(cPKCS12, zt_intern("ca_certs"), 1, 0, 0);
  using zolt::method_fn;
  zolt::define_methods(cPKCS12, {
      {"initialize", method_fn(p12_initialize), -1},
      {"to_der", method_fn(p12_to_der), 0},
  });
}
