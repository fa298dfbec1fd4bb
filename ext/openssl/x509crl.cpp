// OpenSSL::X509::CRL: revocation lists, read, changed, signed and written.
#include "x509.h"

#include <ctime>

// Wraps a library revocation list in a script object that can be read from PEM or DER, edited,
// signed and written out. Each object owns its record alone, since lists from other units are
// copied on the way in, so setters change it in place. After a change they call changed to drop
// the cached encoding. Replacing the entries is the exception: it moves to a rebuilt record. Edits
// do not renew the signature, so signing comes last.
zt_value cX509CRL, eX509CRLError;

namespace {

void crl_free(void *p) { X509_CRL_free(static_cast<X509_CRL *>(p)); }

zt_value crl_alloc(zt_value klass) {
  X509_CRL *c = X509_CRL_new();
  if (!c) ossl_raise(eX509CRLError, nullptr);
  return wrap_record(klass, c, crl_free);
}

X509_CRL *get_crl(zt_value self) { return data_record<X509_CRL>(self, "CRL wasn't initialized!"); }

// A list read from DER keeps that encoding until it is marked changed.
void changed(X509_CRL *crl) {
  // A half-built one cannot be encoded yet: that is no failure, and leaves no error behind.
  if (i2d_re_X509_CRL_tbs(crl, nullptr) <= 0) ERR_clear_error();
}

zt_value crl_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  if (zt_scan_args(argc, argv, "01", &arg) == 0) return self;
  arg = ossl_to_der_if_possible(arg);
  BioPtr bio(ossl_obj2bio(arg));
  // PEM is tried first and DER second, with the BIO rewound between them because the PEM scan has
  // consumed the input.
  X509_CRL *crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr);
  if (!crl) {
    bio_rewind(bio.get());
    crl = d2i_X509_CRL_bio(bio.get(), nullptr);
  }
  if (!crl) ossl_raise(eX509CRLError, nullptr);
  // The old record goes after one of the two reads has worked; when both fail the object keeps
  // what it had.
  X509_CRL_free(get_crl(self));
  ZT_DATA_PTR(self) = crl;
  return self;
}

zt_value crl_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  X509_CRL *old = get_crl(self);
  // The copy is made before the old record is freed, so a failure here changes nothing.
  X509_CRL *copy = X509_CRL_dup(GetX509CRLPtr(other));
  if (!copy) ossl_raise(eX509CRLError, nullptr);
  ZT_DATA_PTR(self) = copy;
  X509_CRL_free(old);
  return self;
}

// The number is the encoded one: a v2 list answers 1, and a list without a version field answers
// 0.
zt_value crl_version(zt_value self) { return ZT_LONG2NUM(X509_CRL_get_version(get_crl(self))); }

zt_value crl_set_version(zt_value self, zt_value v) {
  const int64_t ver = ZT_NUM2LONG(v);
  if (ver < 0) ossl_raise(eX509CRLError, "version must be >= 0!");
  X509_CRL *crl = get_crl(self);
  if (!X509_CRL_set_version(crl, ver)) ossl_raise(eX509CRLError, nullptr);
  changed(crl);
  return v;
}

zt_value crl_signature_algorithm(zt_value self) {
  const X509_ALGOR *alg = nullptr;
  // This is the algorithm stored beside the signature, whereas the certificate class reads the one
  // inside the signed part.
  X509_CRL_get0_signature(get_crl(self), nullptr, &alg);
  const ASN1_OBJECT *obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return object_text(obj, eX509CRLError);
}

zt_value crl_issuer(zt_value self) { return ossl_x509name_new(X509_CRL_get_issuer(get_crl(self))); }

zt_value crl_set_issuer(zt_value self, zt_value name) {
  X509_CRL *crl = get_crl(self);
  if (!X509_CRL_set_issuer_name(crl, GetX509NamePtr(name))) ossl_raise(eX509CRLError, nullptr);
  changed(crl);
  return name;
}

zt_value crl_last_update(zt_value self) { return asn1time_to_time(X509_CRL_get0_lastUpdate(get_crl(self))); }
zt_value crl_next_update(zt_value self) { return asn1time_to_time(X509_CRL_get0_nextUpdate(get_crl(self))); }

// Shared by both time setters; last selects the field. The list copies the time it is given, so
// the temporary t is freed on return.
zt_value set_update(zt_value self, zt_value v, bool last) {
  const time_t sec = (time_t)time_to_time_t(v);
  X509_CRL *crl = get_crl(self);
  Owned<ASN1_TIME, ASN1_TIME_free> t(ASN1_TIME_set(nullptr, sec));
  if (!t) ossl_raise(eX509CRLError, nullptr);
  if (!(last ? X509_CRL_set1_lastUpdate(crl, t.get()) : X509_CRL_set1_nextUpdate(crl, t.get())))
    ossl_raise(eX509CRLError, nullptr);
  changed(crl);
  return v;
}
zt_value crl_set_last_update(zt_value self, zt_value v) { return set_update(self, v, true); }
zt_value crl_set_next_update(zt_value self, zt_value v) { return set_update(self, v, false); }

zt_value crl_revoked(zt_value self) {
  STACK_OF(X509_REVOKED) *sk = X509_CRL_get_REVOKED(get_crl(self));
  zt_value ary = zt_ary_new();
  // A list without entries may have no stack at all. That case becomes -1, which logs a debug
  // line, skips the loop and returns an empty array.
  const int n = sk ? sk_X509_REVOKED_num(sk) : -1;
  if (n < 0) OSSL_Debug("num < 0???");
  for (int i = 0; i < n; i++) zt_ary_push(ary, ossl_x509revoked_new(sk_X509_REVOKED_value(sk, i)));
  return ary;
}

// Adds an entry without sorting or marking the list changed. Callers do both afterwards, so a
// batch needs just one sort.
void add_revoked(X509_CRL *crl, zt_value rev_v) {
  X509_REVOKED *rev = DupX509RevokedPtr(rev_v);
  // On success the list takes over rev itself, with no copy made, so it must not be freed here. On
  // failure it still belongs to this function.
  if (!X509_CRL_add0_revoked(crl, rev)) {
    X509_REVOKED_free(rev);
    ossl_raise(eX509CRLError, nullptr);
  }
}

// The library cannot drop the list of entries once it exists, and an empty list is no
// valid encoding: the list is rebuilt without it, every other field copied over.
X509_CRL *without_entries(X509_CRL *crl) {
  Owned<X509_CRL, X509_CRL_free> fresh(X509_CRL_new());
  if (!fresh) ossl_raise(eX509CRLError, nullptr);
  X509_CRL *c = fresh.get();
  // An absent version reads as 0 and is left absent in the new record.
  if (X509_CRL_get_version(crl) && !X509_CRL_set_version(c, X509_CRL_get_version(crl)))
    ossl_raise(eX509CRLError, nullptr);
  if (!X509_CRL_set_issuer_name(c, X509_CRL_get_issuer(crl))) ossl_raise(eX509CRLError, nullptr);
  // Either time may be unset in the old list, so each is copied only when present.
  if (X509_CRL_get0_lastUpdate(crl) && !X509_CRL_set1_lastUpdate(c, X509_CRL_get0_lastUpdate(crl)))
    ossl_raise(eX509CRLError, nullptr);
  if (X509_CRL_get0_nextUpdate(crl) && !X509_CRL_set1_nextUpdate(c, X509_CRL_get0_nextUpdate(crl)))
    ossl_raise(eX509CRLError, nullptr);
  // Extensions keep their order, as -1 appends. Like the setters above, X509_CRL_add_ext copies,
  // so the new list holds no pointer into the old one and the caller may free that.
  for (int i = 0; i < X509_CRL_get_ext_count(crl); i++)
    if (!X509_CRL_add_ext(c, X509_CRL_get_ext(crl, i), -1)) ossl_raise(eX509CRLError, nullptr);
  // The signature stays behind with the old record, so the rebuilt list has to be signed again.
  return fresh.release();
}

zt_value crl_set_revoked(zt_value self, zt_value ary) {
  // The element check comes before the rebuild, so an array with a wrong element leaves the old
  // entries in place.
  check_elements(ary, cX509Rev);
  X509_CRL *old = get_crl(self);
  X509_CRL *crl = without_entries(old);
  // The object points to the new record before the old one is freed, so an error while adding
  // entries does not leave it with a dangling pointer.
  ZT_DATA_PTR(self) = crl;
  X509_CRL_free(old);
  for (long i = 0; i < zt_array_length(ary); i++) add_revoked(crl, zt_array_ptr(ary)[i]);
  // Sorting puts the entries in ascending order of serial number: 9 added before 4 comes back from
  // revoked as 4, 9. With an empty array no entry list is created, so none is encoded.
  X509_CRL_sort(crl);
  changed(crl);
  return ary;
}

zt_value crl_add_revoked(zt_value self, zt_value rev) {
  X509_CRL *crl = get_crl(self);
  // Existing entries are kept and no check for an equal serial number is made here.
  add_revoked(crl, rev);
  X509_CRL_sort(crl);
  changed(crl);
  return rev;
}

zt_value crl_sign(zt_value self, zt_value key, zt_value digest) {
  X509_CRL *crl = get_crl(self);
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  const EVP_MD *md = GetDigestPtr(digest);
  // X509_CRL_sign marks the encoding as outdated itself, so changed is not called.
  if (!X509_CRL_sign(crl, pkey, md)) ossl_raise(eX509CRLError, nullptr);
  return self;
}

zt_value crl_verify(zt_value self, zt_value key) {
  const int r = X509_CRL_verify(get_crl(self), GetPKeyPtr(key));
  if (r < 0) ossl_raise(eX509CRLError, nullptr);
  // A signature that does not match gives 0 and leaves errors queued. They are cleared because
  // false is a normal answer here; a result below 0 has already raised.
  ERR_clear_error();
  return ZT_BOOL(r == 1);
}

zt_value crl_to_der(zt_value self) { return der_string(i2d_X509_CRL, get_crl(self), eX509CRLError); }

zt_value crl_to_pem(zt_value self) {
  // Fetched before the BIO is created, because get_crl may raise and nothing would then free the
  // BIO.
  X509_CRL *crl = get_crl(self);
  BIO *bio = new_mem_bio(eX509CRLError);
  return bio_result(bio, PEM_write_bio_X509_CRL(bio, crl), eX509CRLError);
}

zt_value crl_to_text(zt_value self) {
  X509_CRL *crl = get_crl(self);
  BIO *bio = new_mem_bio(eX509CRLError);
  return bio_result(bio, X509_CRL_print(bio, crl), eX509CRLError);
}

zt_value crl_extensions(zt_value self) {
  X509_CRL *crl = get_crl(self);
  zt_value ary = zt_ary_new();
  for (int i = 0; i < X509_CRL_get_ext_count(crl); i++)
    zt_ary_push(ary, ossl_x509ext_new(X509_CRL_get_ext(crl, i)));
  return ary;
}

void add_ext(X509_CRL *crl, zt_value ext_v) {
  // X509_CRL_add_ext stores its own copy, so this one is freed on success and failure alike, ahead
  // of the raise.
  X509_EXTENSION *ext = DupX509ExtPtr(ext_v);
  const int ok = X509_CRL_add_ext(crl, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) ossl_raise(eX509CRLError, nullptr);
}

zt_value crl_set_extensions(zt_value self, zt_value ary) {
  // Checking first means a wrong element raises while the old extensions are still there.
  check_elements(ary, cX509Ext);
  X509_CRL *crl = get_crl(self);
  while (X509_CRL_get_ext_count(crl) > 0) X509_EXTENSION_free(X509_CRL_delete_ext(crl, 0));
  // By now the old extensions are gone, removed from index 0 until the count was 0. The new ones
  // follow in array order, and changed runs once after the last.
  for (long i = 0; i < zt_array_length(ary); i++) add_ext(crl, zt_array_ptr(ary)[i]);
  changed(crl);
  return ary;
}

zt_value crl_add_extension(zt_value self, zt_value ext) {
  X509_CRL *crl = get_crl(self);
  add_ext(crl, ext);
  changed(crl);
  return ext;
}

}  // namespace

// The caller keeps ownership of crl, since the object gets a duplicate. A null pointer gives an
// empty list to be filled in.
zt_value ossl_x509crl_new(X509_CRL *crl) {
  X509_CRL *copy = crl ? X509_CRL_dup(crl) : X509_CRL_new();
  if (!copy) ossl_raise(eX509CRLError, nullptr);
  return wrap_record(cX509CRL, copy, crl_free);
}

// Borrowed pointer: the object still frees it, and revoked=, initialize or initialize_copy replace
// the record behind it.
X509_CRL *GetX509CRLPtr(zt_value obj) {
  ossl_check_kind(obj, cX509CRL);
  return get_crl(obj);
}

void Init_ossl_x509crl() {
  eX509CRLError = zt_define_class_under(mX509, "CRLError", eOSSLError);
  cX509CRL = zt_define_class_under(mX509, "CRL", zt_cObject);
  // The allocator gives new objects a record, so methods work on a list created without arguments.
  zt_define_alloc_func(cX509CRL, crl_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509CRL, {
      {"initialize", method_fn(crl_initialize), -1},
      {"initialize_copy", method_fn(crl_copy), 1},
      {"version", method_fn(crl_version), 0},
      {"version=", method_fn(crl_set_version), 1},
      {"signature_algorithm", method_fn(crl_signature_algorithm), 0},
      {"issuer", method_fn(crl_issuer), 0},
      {"issuer=", method_fn(crl_set_issuer), 1},
      {"last_update", method_fn(crl_last_update), 0},
      {"last_update=", method_fn(crl_set_last_update), 1},
      {"next_update", method_fn(crl_next_update), 0},
      {"next_update=", method_fn(crl_set_next_update), 1},
      {"revoked", method_fn(crl_revoked), 0},
      {"revoked=", method_fn(crl_set_revoked), 1},
      {"add_revoked", method_fn(crl_add_revoked), 1},
      {"sign", method_fn(crl_sign), 2},
      {"verify", method_fn(crl_verify), 1},
      {"to_der", method_fn(crl_to_der), 0},
      {"to_pem", method_fn(crl_to_pem), 0},
  });
  zt_define_alias(cX509CRL, "to_s", "to_pem");
  zolt::define_methods(cX509CRL, {
      {"to_text", method_fn(crl_to_text), 0},
      {"extensions", method_fn(crl_extensions), 0},
      {"extensions=", method_fn(crl_set_extensions), 1},
      {"add_extension", method_fn(crl_add_extension), 1},
  });
}
