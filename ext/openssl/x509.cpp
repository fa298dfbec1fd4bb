// OpenSSL::X509: the module, its verification constants and default locations, and the
// helpers its units share (certificate lists, the verification bridge).
//
//   OpenSSL::X509::Attribute, Certificate, CRL, Extension, ExtensionFactory, Name,
//   Request, Revoked, Store, StoreContext  (x509attr.cpp ... x509store.cpp)
#include "x509.h"

// Sets up the X509 module and holds helpers for certificate lists, object identifiers and
// verification. Init_ossl_x509 creates the module, lets the other units add their classes and then
// defines the constants. During verification the library calls ossl_verify_cb, which takes a
// script procedure from the verification context or its store, runs it protected with a temporary
// wrapper, and turns the answer into accept or reject.
zt_value mX509;

// The object takes over p and passes it to free_fn when collected. If the allocation raises, p
// still belongs to the caller.
zt_value wrap_record(zt_value klass, void *p, void (*free_fn)(void *)) {
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, free_fn);
  ZT_DATA_PTR(obj) = p;
  return obj;
}

// Prints the identifier into a memory buffer, which ossl_membio2str consumes. The caller supplies
// the error class, so a failure appears as an error of its own kind.
zt_value object_text(const ASN1_OBJECT *obj, zt_value err) {
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(err, nullptr);
  if (i2a_ASN1_OBJECT(bio, obj) <= 0) {
    // ossl_raise does not return, so the buffer has to be freed first.
    BIO_free(bio);
    ossl_raise(err, nullptr);
  }
  return ossl_membio2str(bio);
}

zt_value object_name(const ASN1_OBJECT *obj, zt_value err) {
  const int nid = OBJ_obj2nid(obj);
  if (nid != NID_undef) return zt_str_new_cstr(OBJ_nid2sn(nid));
  return object_text(obj, err);
}

void check_elements(zt_value ary, zt_value klass) {
  zt_check_type(ary, T_ARRAY);
  // Length and element pointer are read anew on each pass, so no pointer is held across the check.
  for (long i = 0; i < zt_array_length(ary); i++) ossl_check_kind(zt_array_ptr(ary)[i], klass);
}

namespace {

struct VerifyCall {
  // Bundles the procedure and its two arguments, because zt_protect passes only one value;
  // call_verify_proc unpacks them.
  zt_value proc, ok, ctx;
};

zt_value call_verify_proc(zt_value arg) {
  auto *call = reinterpret_cast<VerifyCall *>(ZT_NUM2LONG(arg));
  return zt_funcall(call->proc, zt_intern("call"), 2, call->ok, call->ctx);
}

zt_value wrap_ctx(zt_value arg) {
  return ossl_x509stctx_new(reinterpret_cast<X509_STORE_CTX *>(ZT_NUM2LONG(arg)));
}

}  // namespace

// Builds a stack that holds its own reference to each certificate. The caller receives it and has
// to free both the stack and the certificates.
STACK_OF(X509) *ossl_x509_ary2sk(zt_value ary) {
  zt_check_type(ary, T_ARRAY);
  struct Guard {
    STACK_OF(X509) *sk;
    // Runs when a raise leaves the function halfway and frees the certificates pushed so far.
    // After success the pointer is null and this does nothing.
    ~Guard() { sk_X509_pop_free(sk, X509_free); }
  } guard{sk_X509_new_null()};
  if (!guard.sk) ossl_raise(eOSSLError, nullptr);
  for (long i = 0; i < zt_array_length(ary); i++) {
    zt_value v = zt_array_ptr(ary)[i];
    if (!ZT_TEST(zt_obj_is_kind_of(v, cX509Cert)))
      ossl_raise(eOSSLError, "object not X509 cert in array");
    X509 *x = DupX509CertPtr(v);
    if (!sk_X509_push(guard.sk, x)) {
      // A certificate that could not be pushed is not in the stack, so the guard would miss it.
      X509_free(x);
      ossl_raise(eOSSLError, nullptr);
    }
  }
  STACK_OF(X509) *sk = guard.sk;
  // Detaches the stack from the guard; without this the caller would receive freed memory.
  guard.sk = nullptr;
  return sk;
}

zt_value ossl_x509_sk2ary(const STACK_OF(X509) *sk) {
  // A missing stack gives nil, while a stack that exists but has no certificates gives an empty
  // array.
  if (!sk) {
    OSSL_Debug("empty sk!");
    return ZT_VALUE_NIL;
  }
  const int n = sk_X509_num(sk);
  zt_value ary = zt_ary_new();
  if (n < 0) {
    OSSL_Debug("items in sk < -1???");
    return ary;
  }
  for (int i = 0; i < n; i++) zt_ary_push(ary, ossl_x509_new(sk_X509_value(sk, i)));
  return ary;
}

// Called by the library for each check while it verifies; script code runs protected, and
// the context wrapper never outlives the call.
int ossl_verify_cb(int ok, X509_STORE_CTX *ctx) {
  void *slot = X509_STORE_CTX_get_ex_data(ctx, ossl_verify_cb_idx);
  // A procedure on the verification context comes first; the one on the store is used only if the
  // context's entry is null. A stored nil is not null, so it stops this search.
  if (!slot) slot = X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(ctx), ossl_verify_cb_idx);
  const zt_value proc = reinterpret_cast<zt_value>(slot);
  // Without a procedure the library's own verdict stands, and the recorded error is left alone.
  if (!slot || ZT_NIL_P(proc)) return ok;
  int state = 0;
  // Starting from false means that a wrapper that could not be created rejects the certificate.
  zt_value answer = ZT_VALUE_FALSE;
  const zt_value ctx_obj =
      zt_protect(wrap_ctx, ZT_LONG2NUM(reinterpret_cast<intptr_t>(ctx)), &state);
  if (state) {
    zt_set_errinfo(ZT_VALUE_NIL);
    zt_warn("StoreContext initialization failure");
  } else {
    VerifyCall call{proc, ZT_BOOL(ok), ctx_obj};
    answer = zt_protect(call_verify_proc, ZT_LONG2NUM(reinterpret_cast<intptr_t>(&call)), &state);
    if (state) {
      // The exception is cleared because it must not pass through the library; the check then
      // counts as failed.
      zt_set_errinfo(ZT_VALUE_NIL);
      zt_warn("exception in verify_callback is ignored");
      answer = ZT_VALUE_FALSE;
    }
    // Script code may have kept the wrapper, and the library's context is gone once verification
    // ends, so the wrapper must lose its pointer now.
    ossl_x509stctx_clear_ptr(ctx_obj);
  }
  // Only the value true accepts; other truthy answers such as 1 reject. The answer replaces the
  // library's verdict, so true also accepts a certificate that had failed, and the error is reset
  // to match.
  if (answer == ZT_VALUE_TRUE) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  // A specific error from the library is kept. If the library was satisfied and the procedure
  // refused, the code would still read V_OK, so it becomes V_ERR_CERT_REJECTED.
  if (X509_STORE_CTX_get_error(ctx) == X509_V_OK) X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
  return 0;
}

void Init_ossl_x509() {
  // The module has to exist before the calls below, whose units define their classes under it.
  mX509 = zt_define_module_under(mOSSL, "X509");
  Init_ossl_x509attr();
  Init_ossl_x509cert();
  Init_ossl_x509crl();
  Init_ossl_x509ext();
  Init_ossl_x509name();
  Init_ossl_x509req();
  Init_ossl_x509revoked();
  Init_ossl_x509store();

  // The values are this library's: V_ERR_INVALID_CA is 79 here (24 now names another error).
  const struct {
    const char *name;
    int value;
  } constants[] = {
      {"V_OK", X509_V_OK},
      {"V_ERR_UNABLE_TO_GET_ISSUER_CERT", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT},
      {"V_ERR_UNABLE_TO_GET_CRL", X509_V_ERR_UNABLE_TO_GET_CRL},
      {"V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE", X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE},
      {"V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE", X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE},
      {"V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY", X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY},
      {"V_ERR_CERT_SIGNATURE_FAILURE", X509_V_ERR_CERT_SIGNATURE_FAILURE},
      {"V_ERR_CRL_SIGNATURE_FAILURE", X509_V_ERR_CRL_SIGNATURE_FAILURE},
      {"V_ERR_CERT_NOT_YET_VALID", X509_V_ERR_CERT_NOT_YET_VALID},
      {"V_ERR_CERT_HAS_EXPIRED", X509_V_ERR_CERT_HAS_EXPIRED},
      {"V_ERR_CRL_NOT_YET_VALID", X509_V_ERR_CRL_NOT_YET_VALID},
      {"V_ERR_CRL_HAS_EXPIRED", X509_V_ERR_CRL_HAS_EXPIRED},
      {"V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD", X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD},
      {"V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD", X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD},
      {"V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD", X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD},
      {"V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD", X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD},
      {"V_ERR_OUT_OF_MEM", X509_V_ERR_OUT_OF_MEM},
      {"V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"V_ERR_SELF_SIGNED_CERT_IN_CHAIN", X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {"V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE", X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE},
      {"V_ERR_CERT_CHAIN_TOO_LONG", X509_V_ERR_CERT_CHAIN_TOO_LONG},
      {"V_ERR_CERT_REVOKED", X509_V_ERR_CERT_REVOKED},
      {"V_ERR_INVALID_CA", X509_V_ERR_INVALID_CA},
      {"V_ERR_PATH_LENGTH_EXCEEDED", X509_V_ERR_PATH_LENGTH_EXCEEDED},
      {"V_ERR_INVALID_PURPOSE", X509_V_ERR_INVALID_PURPOSE},
      {"V_ERR_CERT_UNTRUSTED", X509_V_ERR_CERT_UNTRUSTED},
      {"V_ERR_CERT_REJECTED", X509_V_ERR_CERT_REJECTED},
      {"V_ERR_SUBJECT_ISSUER_MISMATCH", X509_V_ERR_SUBJECT_ISSUER_MISMATCH},
      {"V_ERR_AKID_SKID_MISMATCH", X509_V_ERR_AKID_SKID_MISMATCH},
      {"V_ERR_AKID_ISSUER_SERIAL_MISMATCH", X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH},
      {"V_ERR_KEYUSAGE_NO_CERTSIGN", X509_V_ERR_KEYUSAGE_NO_CERTSIGN},
      {"V_ERR_APPLICATION_VERIFICATION", X509_V_ERR_APPLICATION_VERIFICATION},
      {"V_FLAG_CRL_CHECK", X509_V_FLAG_CRL_CHECK},
      {"V_FLAG_CRL_CHECK_ALL", X509_V_FLAG_CRL_CHECK_ALL},
      {"PURPOSE_SSL_CLIENT", X509_PURPOSE_SSL_CLIENT},
      {"PURPOSE_SSL_SERVER", X509_PURPOSE_SSL_SERVER},
      {"PURPOSE_NS_SSL_SERVER", X509_PURPOSE_NS_SSL_SERVER},
      {"PURPOSE_SMIME_SIGN", X509_PURPOSE_SMIME_SIGN},
      {"PURPOSE_SMIME_ENCRYPT", X509_PURPOSE_SMIME_ENCRYPT},
      {"PURPOSE_CRL_SIGN", X509_PURPOSE_CRL_SIGN},
      {"PURPOSE_ANY", X509_PURPOSE_ANY},
      {"PURPOSE_OCSP_HELPER", X509_PURPOSE_OCSP_HELPER},
      {"TRUST_COMPAT", X509_TRUST_COMPAT},
      {"TRUST_SSL_CLIENT", X509_TRUST_SSL_CLIENT},
      {"TRUST_SSL_SERVER", X509_TRUST_SSL_SERVER},
      {"TRUST_EMAIL", X509_TRUST_EMAIL},
      {"TRUST_OBJECT_SIGN", X509_TRUST_OBJECT_SIGN},
      {"TRUST_OCSP_SIGN", X509_TRUST_OCSP_SIGN},
      {"TRUST_OCSP_REQUEST", X509_TRUST_OCSP_REQUEST},
  };
  // Taking the numbers from the library's headers keeps them equal to the codes it reports during
  // verification.
  for (const auto &c : constants) zt_define_const(mX509, c.name, ZT_INT2NUM(c.value));
  zt_define_const(mX509, "DEFAULT_CERT_AREA", zt_str_new_cstr(X509_get_default_cert_area()));
  zt_define_const(mX509, "DEFAULT_CERT_DIR", zt_str_new_cstr(X509_get_default_cert_dir()));
  zt_define_const(mX509, "DEFAULT_CERT_FILE", zt_str_new_cstr(X509_get_default_cert_file()));
  // The two constants ending in _ENV hold the names of environment variables, not the paths those
  // variables contain.
  zt_define_const(mX509, "DEFAULT_CERT_DIR_ENV", zt_str_new_cstr(X509_get_default_cert_dir_env()));
  zt_define_const(mX509, "DEFAULT_CERT_FILE_ENV",
                  zt_str_new_cstr(X509_get_default_cert_file_env()));
  zt_define_const(mX509, "DEFAULT_PRIVATE_DIR", zt_str_new_cstr(X509_get_default_private_dir()));
}
