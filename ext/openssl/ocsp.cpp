// OpenSSL::OCSP: requests, responses, basic responses and certificate identifiers.
//
//   OpenSSL::OCSP::Request, Response, BasicResponse, CertificateId, OCSPError
#include "pkcs.h"

#include <openssl/ocsp.h>

// Exposes OCSP requests, responses, basic responses and certificate identifiers as four script
// classes, each object owning one library record. A client builds identifiers, adds them to a
// request and encodes it; a responder adds a status per identifier to a basic response, signs it
// and wraps it in a response. Identifiers are duplicated when they pass between objects, so no two
// objects free the same record. Signing and verifying share argument parsing, and failures of the
// library mostly raise OCSPError, while a failed verification warns and returns false.
zt_value mOCSP, eOCSPError;

namespace {

zt_value cOCSPReq, cOCSPRes, cOCSPBasicRes, cOCSPCertId;

using X509StackPtr = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>;
// Frees the certificates as well as the stack, so a stack held by X509StackPtr must own a
// reference to each of its members.
void free_x509_stack(STACK_OF(X509) *sk) { sk_X509_pop_free(sk, X509_free); }

// These adapters give the typed library destructors the void pointer signature that wrap_record
// and alloc_record take.
void req_free(void *p) { OCSP_REQUEST_free(static_cast<OCSP_REQUEST *>(p)); }
void res_free(void *p) { OCSP_RESPONSE_free(static_cast<OCSP_RESPONSE *>(p)); }
void bres_free(void *p) { OCSP_BASICRESP_free(static_cast<OCSP_BASICRESP *>(p)); }
void cid_free(void *p) { OCSP_CERTID_free(static_cast<OCSP_CERTID *>(p)); }

// One allocator for the four classes: the constructor and destructor are template arguments, so
// each instantiation is a plain function that can be registered. Objects start with an empty
// record, which initialize then fills or replaces.
template <typename T, T *(*New)(), void (*Free)(void *)>
zt_value alloc_record(zt_value klass) {
  T *p = New();
  if (!p) ossl_raise(eOCSPError, nullptr);
  return wrap_record(klass, p, Free);
}

OCSP_REQUEST *get_req(zt_value v) { return data_record<OCSP_REQUEST>(v, "Request wasn't initialized!"); }
OCSP_RESPONSE *get_res(zt_value v) { return data_record<OCSP_RESPONSE>(v, "Response wasn't initialized!"); }
OCSP_BASICRESP *get_bres(zt_value v) {
  return data_record<OCSP_BASICRESP>(v, "Response wasn't initialized!");
}
OCSP_CERTID *get_cid(zt_value v) { return data_record<OCSP_CERTID>(v, "Cert ID wasn't initialized!"); }

// An argument of one of the classes: kind check first, then the record.
OCSP_BASICRESP *arg_bres(zt_value v) {
  ossl_check_kind(v, cOCSPBasicRes);
  return get_bres(v);
}
OCSP_CERTID *arg_cid(zt_value v) {
  ossl_check_kind(v, cOCSPCertId);
  return get_cid(v);
}

// The new object takes over id and frees it through cid_free, so callers must pass a duplicate,
// not a pointer borrowed from a request or response.
zt_value new_certid(OCSP_CERTID *id) { return wrap_record(cOCSPCertId, id, cid_free); }

// An omitted or nil flags argument counts as 0, meaning no special behaviour.
int flags_of(zt_value v) { return ZT_NIL_P(v) ? 0 : zt_num2int_inline(v); }

// ---- Request ----

zt_value req_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  if (zt_scan_args(argc, argv, "01", &arg) == 0 || ZT_NIL_P(arg)) return self;
  arg = ossl_to_der_if_possible(arg);
  zt_string_value(&arg);
  auto *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(arg));
  // The decoder receives the address of the object's own data pointer. It may fill, replace or
  // clear the record there, and the object always sees the outcome rather than a stale pointer.
  auto *rec = reinterpret_cast<OCSP_REQUEST **>(&ZT_DATA_PTR(self));
  if (!d2i_OCSP_REQUEST(rec, &p, (long)zt_string_length(arg)))
    ossl_raise(eOCSPError, "cannot load DER encoded request");
  return self;
}

// A nonce of the given bytes, or a random one when none (or nil) is given.
template <typename Rec, Rec *(*get)(zt_value), int (*add)(Rec *, unsigned char *, int)>
zt_value add_nonce(int argc, const zt_value *argv, zt_value self) {
  zt_value val;
  int ok;
  if (zt_scan_args(argc, argv, "01", &val) == 0 || ZT_NIL_P(val)) {
    // A null value with length -1 asks the library to generate random bytes at its default length.
    // An empty string is different: it takes the other branch with length 0.
    ok = add(get(self), nullptr, -1);
  } else {
    zt_string_value(&val);
    ok = add(get(self), reinterpret_cast<unsigned char *>(zt_string_ptr(val)),
             zt_long2int_inline(zt_string_length(val)));
  }
  if (!ok) ossl_raise(eOCSPError, nullptr);
  return self;
}

zt_value req_add_nonce(int argc, const zt_value *argv, zt_value self) {
  return add_nonce<OCSP_REQUEST, get_req, OCSP_request_add1_nonce>(argc, argv, self);
}

zt_value req_check_nonce(zt_value self, zt_value basic) {
  OCSP_REQUEST *req = get_req(self);
  const int r = OCSP_check_nonce(req, arg_bres(basic));
  // The outcome is reported through the return value alone, so leftover queue entries are dropped.
  ERR_clear_error();
  // The library's number is passed on unchanged rather than as true or false, because it
  // distinguishes matching nonces, differing ones and nonces absent on one or both sides.
  return ZT_LONG2NUM(r);
}

zt_value req_add_certid(zt_value self, zt_value certid) {
  OCSP_REQUEST *req = get_req(self);
  // The request takes ownership of what is added, while the script's identifier object keeps its
  // own record; hence the duplicate.
  OCSP_CERTID *id = OCSP_CERTID_dup(arg_cid(certid));
  if (!id) ossl_raise(eOCSPError, nullptr);
  if (!OCSP_request_add0_id(req, id)) {
    // Ownership passes only on success, so after a failed add the duplicate is still ours to free.
    OCSP_CERTID_free(id);
    ossl_raise(eOCSPError, nullptr);
  }
  return self;
}

zt_value req_get_certid(zt_value self) {
  OCSP_REQUEST *req = get_req(self);
  const int count = OCSP_request_onereq_count(req);
  // A request without entries yields nil, not an empty array.
  if (count <= 0) return ZT_VALUE_NIL;
  zt_value ary = zt_ary_new();
  for (int i = 0; i < count; i++) {
    // The get0 calls return pointers that belong to the request. Duplicating keeps each returned
    // identifier valid after the request is gone.
    OCSP_CERTID *id = OCSP_CERTID_dup(OCSP_onereq_get0_id(OCSP_request_onereq_get0(req, i)));
    if (!id) ossl_raise(eOCSPError, nullptr);
    zt_ary_push(ary, new_certid(id));
  }
  return ary;
}

// The signer's certificate, key, extra certificates and flags of both sign methods.
struct SignArgs {
  X509 *signer;
  EVP_PKEY *key;
  X509StackPtr certs{nullptr, free_x509_stack};
  unsigned long flags;
};

// Takes two required arguments and two optional ones: signer, key, then extra certificates and
// flags. Shared by req_sign and bres_sign.
SignArgs sign_args(int argc, const zt_value *argv) {
  zt_value signer_cert, signer_key, certs, flags;
  zt_scan_args(argc, argv, "22", &signer_cert, &signer_key, &certs, &flags);
  SignArgs a;
  a.signer = GetX509CertPtr(signer_cert);
  a.key = GetPrivPKeyPtr(signer_key);
  // The detour through unsigned int stops sign extension where long has 64 bits: -1 becomes
  // 0xFFFFFFFF, not a value with the upper 32 bits set as well.
  a.flags = (unsigned long)(unsigned int)flags_of(flags);
  if (ZT_NIL_P(certs)) {
    a.certs.reset(sk_X509_new_null());
    if (!a.certs) ossl_raise(eOCSPError, nullptr);
    // With nil certificates the signed result carries none, not even the signer's. An empty array
    // takes the other branch and leaves this flag unset, so the signer's certificate is still
    // included.
    a.flags |= OCSP_NOCERTS;
  } else {
    a.certs.reset(ossl_x509_ary2sk(certs));
  }
  return a;
}

zt_value req_sign(int argc, const zt_value *argv, zt_value self) {
  SignArgs a = sign_args(argc, argv);
  OCSP_REQUEST *req = get_req(self);
  const int ok = OCSP_request_sign(req, a.signer, a.key, EVP_sha1(), a.certs.get(), a.flags);
  // The stack is no longer needed once signing returns, and is released before the error branch
  // can raise.
  a.certs.reset();
  if (!ok) ossl_raise(eOCSPError, nullptr);
  return self;
}

struct VerifyArgs {
  X509_STORE *store;
  unsigned long flags;
  X509StackPtr certs{nullptr, free_x509_stack};
};

// The store object is returned through a pointer as well as its record, so that the caller can
// keep the object alive while the library uses the record.
VerifyArgs verify_args(int argc, const zt_value *argv, zt_value *store) {
  zt_value certs, flags;
  zt_scan_args(argc, argv, "21", &certs, store, &flags);
  VerifyArgs a;
  a.store = GetX509StorePtr(*store);
  a.flags = (unsigned long)(unsigned int)flags_of(flags);
  a.certs.reset(ossl_x509_ary2sk(certs));
  return a;
}

void warn_failed_verify() {
  // Peeking reads the earliest queued error and leaves the queue as it is.
  const unsigned long e = ERR_peek_error();
  zt_warn("%s", ERR_error_string(e, nullptr));
}

zt_value req_verify(int argc, const zt_value *argv, zt_value self) {
  zt_value store = ZT_VALUE_NIL;
  VerifyArgs a = verify_args(argc, argv, &store);
  OCSP_REQUEST *req = get_req(self);
  const int r = OCSP_request_verify(req, a.certs.get(), a.store, a.flags);
  (void)zt_gc_guarded_ptr(&store);  // the store object outlives the library's use of its record
  a.certs.reset();
  // Only a positive answer is a good signature; a negative one is an error.
  if (r <= 0) {
    warn_failed_verify();
    return ZT_VALUE_FALSE;
  }
  return ZT_VALUE_TRUE;
}

zt_value req_to_der(zt_value self) { return der_string(i2d_OCSP_REQUEST, get_req(self), eOCSPError); }

// ---- Response ----

zt_value res_s_create(zt_value klass, zt_value status, zt_value basic) {
  const int st = zt_num2int_inline(status);
  // A nil basic response is allowed, as for an error status such as "try later", which has no body
  // to carry.
  OCSP_BASICRESP *bs = ZT_NIL_P(basic) ? nullptr : arg_bres(basic);
  // The library stores an encoded copy of the basic response, so later changes to that object do
  // not reach this response.
  OCSP_RESPONSE *res = OCSP_response_create(st, bs);
  if (!res) ossl_raise(eOCSPError, nullptr);
  return wrap_record(klass, res, res_free);
}

zt_value res_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  if (zt_scan_args(argc, argv, "01", &arg) == 0 || ZT_NIL_P(arg)) return self;
  arg = ossl_to_der_if_possible(arg);
  zt_string_value(&arg);
  auto *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(arg));
  auto *rec = reinterpret_cast<OCSP_RESPONSE **>(&ZT_DATA_PTR(self));
  if (!d2i_OCSP_RESPONSE(rec, &p, (long)zt_string_length(arg)))
    ossl_raise(eOCSPError, "cannot load DER encoded response");
  return self;
}

zt_value res_status(zt_value self) { return ZT_LONG2NUM(OCSP_response_status(get_res(self))); }

zt_value res_status_string(zt_value self) {
  return zt_str_new_cstr(OCSP_response_status_str(OCSP_response_status(get_res(self))));
}

zt_value res_basic(zt_value self) {
  // The get1 call decodes a separate record that we own, so the wrapper can free it independently
  // of the response.
  OCSP_BASICRESP *bs = OCSP_response_get1_basic(get_res(self));
  if (!bs) {
    // Having no usable basic response is an ordinary answer here: the caller gets nil and the
    // queued error is discarded.
    ERR_clear_error();
    return ZT_VALUE_NIL;
  }
  return wrap_record(cOCSPBasicRes, bs, bres_free);
}

zt_value res_to_der(zt_value self) { return der_string(i2d_OCSP_RESPONSE, get_res(self), eOCSPError); }

// ---- BasicResponse ----

zt_value bres_initialize(int, const zt_value *, zt_value self) { return self; }

zt_value bres_copy_nonce(zt_value self, zt_value req) {
  OCSP_BASICRESP *bs = get_bres(self);
  ossl_check_kind(req, cOCSPReq);
  const int r = OCSP_copy_nonce(bs, get_req(req));
  // The library's result is returned as a number, so a failed copy shows up in the value and does
  // not raise.
  return ZT_LONG2NUM(r);
}

zt_value bres_add_nonce(int argc, const zt_value *argv, zt_value self) {
  return add_nonce<OCSP_BASICRESP, get_bres, OCSP_basic_add1_nonce>(argc, argv, self);
}

using TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;

// Gives the conversion the one-argument function form that zt_protect calls.
zt_value to_integer(zt_value v) { return zt_Integer(v); }

zt_value bres_add_status(zt_value self, zt_value cid, zt_value status, zt_value reason,
                         zt_value revtime, zt_value thisupd, zt_value nextupd, zt_value ext) {
  const int st = zt_num2int_inline(status);
  // A nil reason becomes 0, which is the "unspecified" code, not the -1 that stands for no reason
  // given. The library uses it only for a revoked status.
  const int rsn = ZT_NIL_P(reason) ? 0 : zt_num2int_inline(reason);
  // Extensions are checked before the response is touched, so a wrong element type raises without
  // leaving a new entry behind.
  if (!ZT_NIL_P(ext)) check_elements(ext, cX509Ext);

  TimePtr rev, ths, nxt;
  int state = 0;
  // Turns a number of seconds relative to now into a time: -3600 gives one hour ago, 0 the present
  // moment. Conversion runs under zt_protect and records a failure in state; once that is set,
  // later calls return at once, so the first error is the one that is reported.
  auto offset_time = [&state](zt_value v, TimePtr &out) {
    if (state) return;
    zt_value n = zt_protect(to_integer, v, &state);
    if (state) return;
    // the narrowing may raise too (out of range)
    zt_value arg = n;
    zt_value secs = zt_protect(
        [](zt_value x) { return ZT_LONG2NUM(zt_num2int_inline(x)); }, arg, &state);
    if (state) return;
    out.reset(X509_gmtime_adj(nullptr, (long)ZT_NUM2LONG(secs)));
  };
  // Only the revocation time may be left out as nil; it then reaches the library as a null
  // pointer.
  if (!ZT_NIL_P(revtime)) offset_time(revtime, rev);
  offset_time(thisupd, ths);
  offset_time(nextupd, nxt);
  // Continues the error caught above, before the response has been changed.
  if (state) zt_jump_tag(state);

  OCSP_BASICRESP *bs = get_bres(self);
  OCSP_CERTID *id = arg_cid(cid);
  OCSP_SINGLERESP *single =
      OCSP_basic_add1_status(bs, id, st, rsn, rev.get(), ths.get(), nxt.get());
  if (!single) ossl_raise(eOCSPError, nullptr);
  if (!ZT_NIL_P(ext)) {
    // Index 0 is deleted repeatedly because the rest move down: with three extensions, three
    // rounds empty the list. Each deleted extension is handed to us to free.
    while (OCSP_SINGLERESP_get_ext_count(single) > 0)
      X509_EXTENSION_free(OCSP_SINGLERESP_delete_ext(single, 0));
    for (long i = 0; i < zt_array_length(ext); i++) {
      X509_EXTENSION *x = DupX509ExtPtr(zt_array_ptr(ext)[i]);
      // Position -1 appends, keeping the array's order. The library adds its own copy, so ours is
      // freed whether or not the call succeeded.
      const int ok = OCSP_SINGLERESP_add_ext(single, x, -1);
      X509_EXTENSION_free(x);
      if (!ok) ossl_raise(eOCSPError, nullptr);
    }
  }
  return self;
}

// Builds one seven-element array per entry: identifier, status, reason, revocation time, this
// update, next update, extensions. A response without entries gives an empty array.
zt_value bres_get_status(zt_value self) {
  OCSP_BASICRESP *bs = get_bres(self);
  zt_value ret = zt_ary_new();
  const int count = OCSP_resp_count(bs);
  for (int i = 0; i < count; i++) {
    OCSP_SINGLERESP *single = OCSP_resp_get0(bs, i);
    if (!single) continue;
    ASN1_GENERALIZEDTIME *revtime = nullptr, *thisupd = nullptr, *nextupd = nullptr;
    // Stays at "no status" for a certificate that is not revoked, since the library sets a reason
    // only for revoked ones.
    int reason = OCSP_REVOKED_STATUS_NOSTATUS;
    const int status = OCSP_single_get0_status(single, &reason, &revtime, &thisupd, &nextupd);
    // An entry whose status cannot be read is skipped, so the result can be shorter than count.
    if (status < 0) continue;
    OCSP_CERTID *id = OCSP_CERTID_dup(const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(single)));
    if (!id) ossl_raise(eOCSPError, nullptr);
    zt_value entry = zt_ary_new();
    zt_ary_push(entry, new_certid(id));
    zt_ary_push(entry, ZT_LONG2NUM(status));
    zt_ary_push(entry, ZT_LONG2NUM(reason));
    // The three times are borrowed from the entry and converted at once. A time that is not
    // present becomes nil, which keeps the later positions fixed.
    zt_ary_push(entry, revtime ? asn1time_to_time(revtime) : ZT_VALUE_NIL);
    zt_ary_push(entry, thisupd ? asn1time_to_time(thisupd) : ZT_VALUE_NIL);
    zt_ary_push(entry, nextupd ? asn1time_to_time(nextupd) : ZT_VALUE_NIL);
    zt_value exts = zt_ary_new();
    const int n = OCSP_SINGLERESP_get_ext_count(single);
    for (int j = 0; j < n; j++) zt_ary_push(exts, ossl_x509ext_new(OCSP_SINGLERESP_get_ext(single, j)));
    zt_ary_push(entry, exts);
    zt_ary_push(ret, entry);
  }
  return ret;
}

// Same steps as req_sign on a basic response, with SHA-1 as the digest here too. Add statuses and
// nonce first, since the signature covers the response data as it stands.
zt_value bres_sign(int argc, const zt_value *argv, zt_value self) {
  SignArgs a = sign_args(argc, argv);
  OCSP_BASICRESP *bs = get_bres(self);
  const int ok = OCSP_basic_sign(bs, a.signer, a.key, EVP_sha1(), a.certs.get(), a.flags);
  a.certs.reset();
  if (!ok) ossl_raise(eOCSPError, nullptr);
  return self;
}

zt_value bres_verify(int argc, const zt_value *argv, zt_value self) {
  zt_value store = ZT_VALUE_NIL;
  VerifyArgs a = verify_args(argc, argv, &store);
  OCSP_BASICRESP *bs = get_bres(self);
  const int r = OCSP_basic_verify(bs, a.certs.get(), a.store, a.flags);
  (void)zt_gc_guarded_ptr(&store);  // the store object outlives the library's use of its record
  a.certs.reset();
  // Zero and negative results both end as false with a warning, so a caller cannot tell a bad
  // signature from a check that failed to run.
  if (r <= 0) {
    warn_failed_verify();
    return ZT_VALUE_FALSE;
  }
  return ZT_VALUE_TRUE;
}

// ---- CertificateId ----

zt_value cid_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value subject, issuer, digest;
  zt_scan_args(argc, argv, "21", &subject, &issuer, &digest);
  X509 *x = GetX509CertPtr(subject);
  X509 *i = GetX509CertPtr(issuer);
  // A null digest selects the library's default, SHA-1. Both sides must use the same digest, as
  // identifiers made with different ones do not compare equal.
  const EVP_MD *md = ZT_NIL_P(digest) ? nullptr : GetDigestPtr(digest);
  OCSP_CERTID *id = OCSP_cert_to_id(md, x, i);
  if (!id) ossl_raise(eOCSPError, nullptr);
  OCSP_CERTID *old;
  // get_cid can raise, and at this point nothing else owns the new identifier, so it is freed
  // before the exception goes on.
  try {
    old = get_cid(self);
  } catch (...) {
    OCSP_CERTID_free(id);
    throw;
  }
  // The old record is released only once its replacement exists, so a failure above leaves the
  // object unchanged.
  OCSP_CERTID_free(old);
  ZT_DATA_PTR(self) = id;
  return self;
}

// The library returns 0 for equality, as strcmp does, which becomes true here. This compares
// issuer and serial number.
zt_value cid_cmp(zt_value self, zt_value other) {
  OCSP_CERTID *id = get_cid(self);
  return ZT_BOOL(OCSP_id_cmp(id, arg_cid(other)) == 0);
}

// Leaves the serial number out, so two certificates from one issuer match, provided the same
// digest was used for both.
zt_value cid_cmp_issuer(zt_value self, zt_value other) {
  OCSP_CERTID *id = get_cid(self);
  return ZT_BOOL(OCSP_id_issuer_cmp(id, arg_cid(other)) == 0);
}

zt_value cid_serial(zt_value self) {
  ASN1_INTEGER *serial = nullptr;
  // Null skips the parts that are not wanted. The serial is borrowed from the identifier and must
  // not be freed here.
  OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, get_cid(self));
  return asn1integer_to_num(serial);
}

}  // namespace

// Needs mOSSL and eOSSLError to be set already. Within it, the module comes before the error class
// and the four classes, which are defined under it.
void Init_ossl_ocsp() {
  using zolt::method_fn;
  mOCSP = zt_define_module_under(mOSSL, "OCSP");
  eOCSPError = zt_define_class_under(mOCSP, "OCSPError", eOSSLError);

  cOCSPReq = zt_define_class_under(mOCSP, "Request", zt_cObject);
  zt_define_alloc_func(cOCSPReq, alloc_record<OCSP_REQUEST, OCSP_REQUEST_new, req_free>);
  zolt::define_methods(cOCSPReq, {
      {"initialize", method_fn(req_initialize), -1},
      {"add_nonce", method_fn(req_add_nonce), -1},
      {"check_nonce", method_fn(req_check_nonce), 1},
      {"add_certid", method_fn(req_add_certid), 1},
      {"certid", method_fn(req_get_certid), 0},
      {"sign", method_fn(req_sign), -1},
      {"verify", method_fn(req_verify), -1},
      {"to_der", method_fn(req_to_der), 0},
  });

  cOCSPRes = zt_define_class_under(mOCSP, "Response", zt_cObject);
  // Defined on the class itself: create builds a response from a status, whereas new parses an
  // encoded one.
  zt_define_singleton_method(cOCSPRes, "create", method_fn(res_s_create), 2);
  zt_define_alloc_func(cOCSPRes, alloc_record<OCSP_RESPONSE, OCSP_RESPONSE_new, res_free>);
  zolt::define_methods(cOCSPRes, {
      {"initialize", method_fn(res_initialize), -1},
      {"status", method_fn(res_status), 0},
      {"status_string", method_fn(res_status_string), 0},
      {"basic", method_fn(res_basic), 0},
      {"to_der", method_fn(res_to_der), 0},
  });

  cOCSPBasicRes = zt_define_class_under(mOCSP, "BasicResponse", zt_cObject);
  zt_define_alloc_func(cOCSPBasicRes, alloc_record<OCSP_BASICRESP, OCSP_BASICRESP_new, bres_free>);
  zolt::define_methods(cOCSPBasicRes, {
      {"initialize", method_fn(bres_initialize), -1},
      {"copy_nonce", method_fn(bres_copy_nonce), 1},
      {"add_nonce", method_fn(bres_add_nonce), -1},
      {"add_status", method_fn(bres_add_status), 7},
      {"status", method_fn(bres_get_status), 0},
      {"sign", method_fn(bres_sign), -1},
      {"verify", method_fn(bres_verify), -1},
  });

  cOCSPCertId = zt_define_class_under(mOCSP, "CertificateId", zt_cObject);
  zt_define_alloc_func(cOCSPCertId, alloc_record<OCSP_CERTID, OCSP_CERTID_new, cid_free>);
  zolt::define_methods(cOCSPCertId, {
      {"initialize", method_fn(cid_initialize), -1},
      {"cmp", method_fn(cid_cmp), 1},
      {"cmp_issuer", method_fn(cid_cmp_issuer), 1},
      {"serial", method_fn(cid_serial), 0},
  });

  // Names and values sit in one table that the loop below walks, so a new constant needs only a
  // new row. The values come from the library's macros and so follow its headers.
  struct {
    const char *name;
    long value;
  } const consts[] = {
      {"RESPONSE_STATUS_SUCCESSFUL", OCSP_RESPONSE_STATUS_SUCCESSFUL},
      {"RESPONSE_STATUS_MALFORMEDREQUEST", OCSP_RESPONSE_STATUS_MALFORMEDREQUEST},
      {"RESPONSE_STATUS_INTERNALERROR", OCSP_RESPONSE_STATUS_INTERNALERROR},
      {"RESPONSE_STATUS_TRYLATER", OCSP_RESPONSE_STATUS_TRYLATER},
      {"RESPONSE_STATUS_SIGREQUIRED", OCSP_RESPONSE_STATUS_SIGREQUIRED},
      {"RESPONSE_STATUS_UNAUTHORIZED", OCSP_RESPONSE_STATUS_UNAUTHORIZED},
      {"REVOKED_STATUS_NOSTATUS", OCSP_REVOKED_STATUS_NOSTATUS},
      {"REVOKED_STATUS_UNSPECIFIED", OCSP_REVOKED_STATUS_UNSPECIFIED},
      {"REVOKED_STATUS_KEYCOMPROMISE", OCSP_REVOKED_STATUS_KEYCOMPROMISE},
      {"REVOKED_STATUS_CACOMPROMISE", OCSP_REVOKED_STATUS_CACOMPROMISE},
      {"REVOKED_STATUS_AFFILIATIONCHANGED", OCSP_REVOKED_STATUS_AFFILIATIONCHANGED},
      {"REVOKED_STATUS_SUPERSEDED", OCSP_REVOKED_STATUS_SUPERSEDED},
      {"REVOKED_STATUS_CESSATIONOFOPERATION", OCSP_REVOKED_STATUS_CESSATIONOFOPERATION},
      {"REVOKED_STATUS_CERTIFICATEHOLD", OCSP_REVOKED_STATUS_CERTIFICATEHOLD},
      {"REVOKED_STATUS_REMOVEFROMCRL", OCSP_REVOKED_STATUS_REMOVEFROMCRL},
      {"NOCERTS", OCSP_NOCERTS},
      {"NOINTERN", OCSP_NOINTERN},
      {"NOSIGS", OCSP_NOSIGS},
      {"NOCHAIN", OCSP_NOCHAIN},
      {"NOVERIFY", OCSP_NOVERIFY},
      {"NOEXPLICIT", OCSP_NOEXPLICIT},
      {"NOCASIGN", OCSP_NOCASIGN},
      {"NODELEGATED", OCSP_NODELEGATED},
      {"NOCHECKS", OCSP_NOCHECKS},
      {"TRUSTOTHER", OCSP_TRUSTOTHER},
      {"RESPID_KEY", OCSP_RESPID_KEY},
      {"NOTIME", OCSP_NOTIME},
      {"V_CERTSTATUS_GOOD", V_OCSP_CERTSTATUS_GOOD},
      {"V_CERTSTATUS_REVOKED", V_OCSP_CERTSTATUS_REVOKED},
      {"V_CERTSTATUS_UNKNOWN", V_OCSP_CERTSTATUS_UNKNOWN},
      {"V_RESPID_NAME", V_OCSP_RESPID_NAME},
      {"V_RESPID_KEY", V_OCSP_RESPID_KEY},
  };
  for (const auto &c : consts) zt_define_const(mOCSP, c.name, ZT_LONG2NUM(c.value));
}
