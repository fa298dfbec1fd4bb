// OpenSSL::X509::Request: certificate signing requests (PKCS#10).
#include "x509.h"

// Wraps X509_REQ records as script objects that can be read from PEM or DER, edited, signed,
// verified and written out. Methods that edit the signed part finish with changed(), which renews
// the encoding the library keeps of it. The usual order is to set version, subject, key and
// attributes first and sign last, because a later edit leaves the old signature over different
// content. Replacing the whole record, in initialize and in copying, frees the old one only once
// the new one exists.
zt_value cX509Req, eX509ReqError;

namespace {

void req_free(void *p) { X509_REQ_free(static_cast<X509_REQ *>(p)); }

zt_value req_alloc(zt_value klass) {
  X509_REQ *r = X509_REQ_new();
  if (!r) ossl_raise(eX509ReqError, nullptr);
  return wrap_record(klass, r, req_free);
}

X509_REQ *get_req(zt_value self) { return data_record<X509_REQ>(self, "Req wasn't initialized!"); }

// The library caches the DER of the part that is signed. Encoding again with a null output renews
// that cache without writing anything, so to_der and verify work on the edited fields and not on
// the bytes first parsed.
void changed(X509_REQ *req) {
  // A half-built one cannot be encoded yet: that is no failure, and leaves no error behind.
  if (i2d_re_X509_REQ_tbs(req, nullptr) <= 0) ERR_clear_error();
}

zt_value req_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  // Without an argument the empty request from the allocator stays, to be filled by the setters.
  if (zt_scan_args(argc, argv, "01", &arg) == 0) return self;
  arg = ossl_to_der_if_possible(arg);
  BioPtr bio(ossl_obj2bio(arg));
  X509_REQ *req = PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr);
  if (!req) {
    // The PEM reader has consumed input while looking for its header, so the DER attempt must
    // start again from the beginning.
    bio_rewind(bio.get());
    req = d2i_X509_REQ_bio(bio.get(), nullptr);
  }
  if (!req) ossl_raise(eX509ReqError, nullptr);
  X509_REQ_free(get_req(self));
  ZT_DATA_PTR(self) = req;
  return self;
}

zt_value req_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  X509_REQ *old = get_req(self);
  // The copy is made before self is touched, so a raise here leaves the old request in place and
  // still owned.
  X509_REQ *copy = X509_REQ_dup(GetX509ReqPtr(other));
  if (!copy) ossl_raise(eX509ReqError, nullptr);
  ZT_DATA_PTR(self) = copy;
  X509_REQ_free(old);
  return self;
}

zt_value req_to_pem(zt_value self) {
  X509_REQ *req = get_req(self);
  BIO *bio = new_mem_bio(eX509ReqError);
  return bio_result(bio, PEM_write_bio_X509_REQ(bio, req), eX509ReqError);
}

zt_value req_to_der(zt_value self) { return der_string(i2d_X509_REQ, get_req(self), eX509ReqError); }

zt_value req_to_text(zt_value self) {
  X509_REQ *req = get_req(self);
  BIO *bio = new_mem_bio(eX509ReqError);
  return bio_result(bio, X509_REQ_print(bio, req), eX509ReqError);
}

zt_value req_version(zt_value self) { return ZT_LONG2NUM(X509_REQ_get_version(get_req(self))); }

zt_value req_set_version(zt_value self, zt_value v) {
  const int64_t ver = ZT_NUM2LONG(v);
  // Checked before the library sees it. The number is the encoded one, which starts at 0: version
  // 1 of the request format is stored as 0.
  if (ver < 0) ossl_raise(eX509ReqError, "version must be >= 0!");
  X509_REQ *req = get_req(self);
  if (!X509_REQ_set_version(req, ver)) ossl_raise(eX509ReqError, nullptr);
  changed(req);
  return v;
}

// Returns a copy. Adding entries to it does not alter the request; the name has to be assigned
// back with subject=.
zt_value req_subject(zt_value self) {
  X509_NAME *name = X509_REQ_get_subject_name(get_req(self));
  if (!name) ossl_raise(eX509ReqError, nullptr);
  return ossl_x509name_new(name);
}

// The request takes its own copy of the name, so later changes to the argument have no effect on
// it.
zt_value req_set_subject(zt_value self, zt_value name) {
  X509_REQ *req = get_req(self);
  if (!X509_REQ_set_subject_name(req, GetX509NamePtr(name))) ossl_raise(eX509ReqError, nullptr);
  changed(req);
  return name;
}

zt_value req_signature_algorithm(zt_value self) {
  const X509_ALGOR *alg = nullptr;
  // The algorithm is lent by the request and must not be freed here.
  X509_REQ_get0_signature(get_req(self), nullptr, &alg);
  const ASN1_OBJECT *obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return object_text(obj, eX509ReqError);
}

zt_value req_public_key(zt_value self) {
  // This call returns a counted reference, unlike the get0 calls; it is passed on to the new key
  // object and not released here.
  EVP_PKEY *pkey = X509_REQ_get_pubkey(get_req(self));
  if (!pkey) ossl_raise(eX509ReqError, nullptr);
  return ossl_pkey_new(pkey);
}

zt_value req_set_public_key(zt_value self, zt_value key) {
  X509_REQ *req = get_req(self);
  if (!X509_REQ_set_pubkey(req, GetPKeyPtr(key))) ossl_raise(eX509ReqError, nullptr);
  changed(req);
  return key;
}

zt_value req_sign(zt_value self, zt_value key, zt_value digest) {
  X509_REQ *req = get_req(self);
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  const EVP_MD *md = GetDigestPtr(digest);
  // Signing encodes the request information afresh by itself, so no changed() is needed. The
  // private-key getter is used because a public key cannot sign.
  if (!X509_REQ_sign(req, pkey, md)) ossl_raise(eX509ReqError, nullptr);
  return self;
}

// Separates three outcomes: 1 is a match and gives true, 0 is a mismatch and gives false, and a
// negative result means the check could not be carried out and raises.
zt_value req_verify(zt_value self, zt_value key) {
  X509_REQ *req = get_req(self);
  const int r = X509_REQ_verify(req, GetPKeyPtr(key));
  if (r < 0) ossl_raise(eX509ReqError, nullptr);
  // A mismatch can leave entries in the library's error queue, which a later, unrelated failure
  // would otherwise report.
  ERR_clear_error();
  return ZT_BOOL(r > 0);
}

zt_value req_attributes(zt_value self) {
  X509_REQ *req = get_req(self);
  zt_value ary = zt_ary_new();
  const int n = X509_REQ_get_attr_count(req);
  // A negative count is only logged; the loop then does not run and the result is an empty array.
  if (n < 0) OSSL_Debug("count < 0???");
  for (int i = 0; i < n; i++) zt_ary_push(ary, ossl_x509attr_new(X509_REQ_get_attr(req, i)));
  return ary;
}

void add_attr(X509_REQ *req, zt_value attr_v) {
  X509_ATTRIBUTE *attr = DupX509AttrPtr(attr_v);
  // add1 stores a copy of its own, so the duplicate made here is freed whether or not the call
  // worked, and before the raise that would skip it.
  const int ok = X509_REQ_add1_attr(req, attr);
  X509_ATTRIBUTE_free(attr);
  if (!ok) ossl_raise(eX509ReqError, nullptr);
}

zt_value req_set_attributes(zt_value self, zt_value ary) {
  // The elements are checked before the old attributes are removed, so an array with a wrong
  // element leaves the request as it was.
  check_elements(ary, cX509Attr);
  X509_REQ *req = get_req(self);
  while (X509_REQ_get_attr_count(req) > 0) X509_ATTRIBUTE_free(X509_REQ_delete_attr(req, 0));
  // Attributes are added in array order, and the encoding is renewed once afterwards instead of
  // after each one.
  for (long i = 0; i < zt_array_length(ary); i++) add_attr(req, zt_array_ptr(ary)[i]);
  changed(req);
  return ary;
}

zt_value req_add_attribute(zt_value self, zt_value attr) {
  X509_REQ *req = get_req(self);
  add_attr(req, attr);
  changed(req);
  return attr;
}

}  // namespace

X509_REQ *GetX509ReqPtr(zt_value obj) {
  ossl_check_kind(obj, cX509Req);
  return get_req(obj);
}

void Init_ossl_x509req() {
  eX509ReqError = zt_define_class_under(mX509, "RequestError", eOSSLError);
  cX509Req = zt_define_class_under(mX509, "Request", zt_cObject);
  zt_define_alloc_func(cX509Req, req_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509Req, {
      {"initialize", method_fn(req_initialize), -1},
      {"initialize_copy", method_fn(req_copy), 1},
      {"to_pem", method_fn(req_to_pem), 0},
  });
  // An alias needs its target to exist, which is why to_pem is registered in a list of its own
  // before this line.
  zt_define_alias(cX509Req, "to_s", "to_pem");
  zolt::define_methods(cX509Req, {
      {"to_der", method_fn(req_to_der), 0},
      {"to_text", method_fn(req_to_text), 0},
      {"version", method_fn(req_version), 0},
      {"version=", method_fn(req_set_version), 1},
      {"subject", method_fn(req_subject), 0},
      {"subject=", method_fn(req_set_subject), 1},
      {"signature_algorithm", method_fn(req_signature_algorithm), 0},
      {"public_key", method_fn(req_public_key), 0},
      {"public_key=", method_fn(req_set_public_key), 1},
      {"sign", method_fn(req_sign), 2},
      {"verify", method_fn(req_verify), 1},
      {"attributes", method_fn(req_attributes), 0},
      {"attributes=", method_fn(req_set_attributes), 1},
      {"add_attribute", method_fn(req_add_attribute), 1},
  });
}
