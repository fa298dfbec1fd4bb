// OpenSSL::X509::Certificate: one certificate, read, inspected, built, signed and written.
//
// A certificate read from DER keeps that encoding for its to-be-signed part; every setter
// marks it changed, so to_der, dup and chains carry the new fields.
//
// Certificates handed out by other units (chains, current_cert) share the library record
// until a setter runs: the setter first takes a copy of its own, so the objects stay
// independent without the cost of copying every chain.
#include "x509.h"

#include <ctime>

// Gives scripts an object around a library certificate record, with readers that query the record
// and setters that change it. Setters fetch the record through writable, which replaces a shared
// one by a private copy, and then call changed so that the cached encoding is dropped. The marker
// named by id_shared links this to ossl_x509_new, which sets it for records received from
// elsewhere. Changing a field does not renew the signature, so signing has to come after the last
// setter.
zt_value cX509Cert, eX509CertError;

namespace {

void cert_free(void *p) { X509_free(static_cast<X509 *>(p)); }

// An object made by the script starts with an empty record of its own and no marker, which
// writable treats as not shared.
zt_value cert_alloc(zt_value klass) {
  X509 *x = X509_new();
  if (!x) ossl_raise(eX509CertError, nullptr);
  return wrap_record(klass, x, cert_free);
}

// Names the marker on the object. It is filled in by Init_ossl_x509cert, which must run before a
// certificate object is used.
zt_ident id_shared;

X509 *get_cert(zt_value self) { return data_record<X509>(self, "CERT wasn't initialized!"); }

// The record, made the object's own before a change.
X509 *writable(zt_value self) {
  X509 *x = get_cert(self);
  // A missing marker and a false one both mean that the record belongs to this object alone. After
  // the first setter on a chain certificate the marker is false, so a second setter changes the
  // same copy and makes no other.
  if (zt_ivar_get(self, id_shared) != ZT_VALUE_TRUE) return x;
  X509 *copy = X509_dup(x);
  if (!copy) ossl_raise(eX509CertError, nullptr);
  // The copy exists before the old record is let go, so a failed X509_dup leaves the object
  // intact. X509_free then drops just this object's reference; other holders keep the record.
  ZT_DATA_PTR(self) = copy;
  X509_free(x);
  zt_ivar_set(self, id_shared, ZT_VALUE_FALSE);
  return copy;
}

// The call is made for its side effect: i2d_re_X509_tbs marks the cached encoding as outdated and
// encodes the fields anew. With a null output pointer it merely reports the length. Without it,
// to_der on a certificate read from DER would still write the old bytes.
void changed(X509 *x) {
  // A half-built one cannot be encoded yet: that is no failure, and leaves no error behind.
  if (i2d_re_X509_tbs(x, nullptr) <= 0) ERR_clear_error();
}

zt_value cert_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  if (zt_scan_args(argc, argv, "01", &arg) == 0) return self;
  arg = ossl_to_der_if_possible(arg);
  // Bytes that open a DER SEQUENCE are tried as DER first: a failed PEM scan costs more than
  // the decoding. Either way both forms are tried.
  const bool der_first = zt_type(arg) == T_STRING && zt_string_length(arg) > 0 &&
                         static_cast<unsigned char>(zt_string_ptr(arg)[0]) == 0x30;
  // 0x30 is also the character "0", so text before a PEM block can pass the test above. The second
  // attempt below covers that case.
  BioPtr bio(ossl_obj2bio(arg));
  X509 *x = get_cert(self);
  X509 *read = der_first ? d2i_X509_bio(bio.get(), nullptr)
                         : PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!read) {
    // The first attempt has consumed bytes from the BIO, so the second must start again from the
    // beginning.
    bio_rewind(bio.get());
    read = der_first ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                     : d2i_X509_bio(bio.get(), nullptr);
  }
  if (!read) ossl_raise(eX509CertError, nullptr);
  // A failed read leaves the old certificate in place.
  X509_free(x);
  ZT_DATA_PTR(self) = read;
  // The record just read has no other holder, so a marker left from an earlier shared record must
  // be cleared, or the next setter would copy for nothing.
  zt_ivar_set(self, id_shared, ZT_VALUE_FALSE);
  return self;
}

zt_value cert_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  X509 *old = get_cert(self);
  // This is a full copy, not another reference, so the marker is cleared below and setters on
  // either object do not reach the other.
  X509 *copy = X509_dup(GetX509CertPtr(other));
  if (!copy) ossl_raise(eX509CertError, nullptr);
  ZT_DATA_PTR(self) = copy;
  X509_free(old);
  zt_ivar_set(self, id_shared, ZT_VALUE_FALSE);
  return self;
}

zt_value cert_to_der(zt_value self) { return der_string(i2d_X509, get_cert(self), eX509CertError); }

zt_value cert_to_pem(zt_value self) {
  // The record is fetched before the BIO is made: get_cert may raise, and the BIO is a plain
  // pointer that would then be left behind.
  X509 *x = get_cert(self);
  BIO *bio = new_mem_bio(eX509CertError);
  return bio_result(bio, PEM_write_bio_X509(bio, x), eX509CertError);
}

zt_value cert_to_text(zt_value self) {
  X509 *x = get_cert(self);
  BIO *bio = new_mem_bio(eX509CertError);
  return bio_result(bio, X509_print(bio, x), eX509CertError);
}

// The number is the encoded one, which is one less than the usual name: a v3 certificate answers
// 2.
zt_value cert_version(zt_value self) { return ZT_LONG2NUM(X509_get_version(get_cert(self))); }

zt_value cert_set_version(zt_value self, zt_value v) {
  const int64_t ver = ZT_NUM2LONG(v);
  // The check runs before writable, so a rejected number does not cost a shared certificate its
  // copy.
  if (ver < 0) ossl_raise(eX509CertError, "version must be >= 0!");
  X509 *x = writable(self);
  if (!X509_set_version(x, ver)) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return v;
}

zt_value cert_signature_algorithm(zt_value self) {
  // This reads the algorithm from inside the signed part, not the one stored beside the signature.
  const X509_ALGOR *alg = X509_get0_tbs_sigalg(get_cert(self));
  const ASN1_OBJECT *obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return object_text(obj, eX509CertError);
}

zt_value cert_serial(zt_value self) { return asn1integer_to_num(X509_get_serialNumber(get_cert(self))); }

zt_value cert_set_serial(zt_value self, zt_value v) {
  X509 *x = writable(self);
  // The certificate copies the number, so the converted one is freed when serial goes out of
  // scope.
  Asn1IntPtr serial(num_to_asn1integer(v, nullptr));
  if (!X509_set_serialNumber(x, serial.get())) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return v;
}

zt_value cert_subject(zt_value self) {
  X509_NAME *name = X509_get_subject_name(get_cert(self));
  if (!name) ossl_raise(eX509CertError, nullptr);
  return ossl_x509name_new(name);
}

zt_value cert_set_subject(zt_value self, zt_value name) {
  X509 *x = writable(self);
  if (!X509_set_subject_name(x, GetX509NamePtr(name))) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return name;
}

zt_value cert_issuer(zt_value self) {
  X509_NAME *name = X509_get_issuer_name(get_cert(self));
  if (!name) ossl_raise(eX509CertError, nullptr);
  return ossl_x509name_new(name);
}

zt_value cert_set_issuer(zt_value self, zt_value name) {
  X509 *x = writable(self);
  if (!X509_set_issuer_name(x, GetX509NamePtr(name))) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return name;
}

// Turns a missing time field into a CertificateError before the conversion sees a null pointer.
zt_value time_of(const ASN1_TIME *t) {
  if (!t) ossl_raise(eX509CertError, nullptr);
  return asn1time_to_time(t);
}

zt_value cert_not_before(zt_value self) { return time_of(X509_get0_notBefore(get_cert(self))); }
zt_value cert_not_after(zt_value self) { return time_of(X509_get0_notAfter(get_cert(self))); }

zt_value set_time(zt_value self, zt_value v, bool before) {
  // The value is converted first, so one that cannot be read as a time leaves the certificate
  // untouched.
  time_t sec = (time_t)time_to_time_t(v);
  X509 *x = writable(self);
  // These return the field inside the record, which is then changed in place. That is why writable
  // must come first: on a shared record the new time would show up in the other holders too.
  ASN1_TIME *field = before ? X509_getm_notBefore(x) : X509_getm_notAfter(x);
  // The offset is 0, so the field becomes exactly sec. A null pointer in place of &sec would mean
  // the current time.
  if (!X509_time_adj(field, 0, &sec)) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return v;
}
zt_value cert_set_not_before(zt_value self, zt_value v) { return set_time(self, v, true); }
zt_value cert_set_not_after(zt_value self, zt_value v) { return set_time(self, v, false); }

zt_value cert_public_key(zt_value self) {
  // X509_get_pubkey returns a reference of its own, which is handed on to ossl_pkey_new.
  EVP_PKEY *pkey = X509_get_pubkey(get_cert(self));
  if (!pkey) ossl_raise(eX509CertError, nullptr);
  return ossl_pkey_new(pkey);
}

zt_value cert_set_public_key(zt_value self, zt_value key) {
  X509 *x = writable(self);
  if (!X509_set_pubkey(x, GetPKeyPtr(key))) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return key;
}

zt_value cert_sign(zt_value self, zt_value key, zt_value digest) {
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  const EVP_MD *md = GetDigestPtr(digest);
  // X509_sign marks the encoding as outdated itself, so changed is not needed here. Key and digest
  // are resolved first, so a wrong argument raises before a shared record is copied.
  if (!X509_sign(writable(self), pkey, md)) ossl_raise(eX509CertError, nullptr);
  return self;
}

zt_value cert_verify(zt_value self, zt_value key) {
  EVP_PKEY *pkey = GetPKeyPtr(key);
  // The result has three cases: 1 is a match, 0 a signature that does not fit the key, and below 0
  // a failure to check, which raises. Only the signature is tested, not dates or issuer.
  const int r = X509_verify(get_cert(self), pkey);
  if (r < 0) ossl_raise(eX509CertError, nullptr);
  // A mismatch leaves entries in the error queue although it is an ordinary false answer; they
  // would otherwise surface in a later, unrelated error.
  ERR_clear_error();
  return ZT_BOOL(r > 0);
}

zt_value cert_check_private_key(zt_value self, zt_value key) {
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  if (X509_check_private_key(get_cert(self), pkey)) return ZT_VALUE_TRUE;
  // ERR_get_error takes the oldest entry, and its text may be null, hence the empty string below.
  const char *reason = ERR_reason_error_string(ERR_get_error());
  // The rest of the queue would otherwise be reported by the next raise.
  ERR_clear_error();
  if (!reason) reason = "";
  OSSL_Debug("Check private key:%s", reason);
  zt_warning("Check private key:%s", reason);
  return ZT_VALUE_FALSE;
}

zt_value cert_extensions(zt_value self) {
  X509 *x = get_cert(self);
  const int n = X509_get_ext_count(x);
  zt_value ary = zt_ary_new();
  for (int i = 0; i < n; i++) zt_ary_push(ary, ossl_x509ext_new(X509_get_ext(x, i)));
  return ary;
}

zt_value cert_set_extensions(zt_value self, zt_value ary) {
  // The whole array is checked before the old extensions are removed, so a wrong element leaves
  // the certificate as it was. An empty array simply removes them.
  check_elements(ary, cX509Ext);
  X509 *x = writable(self);
  while (X509_get_ext_count(x) > 0) X509_EXTENSION_free(X509_delete_ext(x, 0));
  // The loop above deletes at index 0 because the rest move down: with three extensions it runs
  // three times.
  for (long i = 0; i < zt_array_length(ary); i++) {
    X509_EXTENSION *ext = DupX509ExtPtr(zt_array_ptr(ary)[i]);
    const int ok = X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy of its own, so this one is freed whether or not the call worked,
    // and before the raise.
    X509_EXTENSION_free(ext);
    if (!ok) ossl_raise(eX509CertError, nullptr);
  }
  changed(x);
  return ary;
}

zt_value cert_add_extension(zt_value self, zt_value ext_v) {
  X509 *x = writable(self);
  X509_EXTENSION *ext = DupX509ExtPtr(ext_v);
  // Position -1 appends. An extension with the same identifier is not replaced, so adding it twice
  // gives two entries.
  const int ok = X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) ossl_raise(eX509CertError, nullptr);
  changed(x);
  return ext_v;
}

zt_value cert_inspect(zt_value self) {
  zt_value str = zt_str_new_cstr("#<");
  zt_str_cat_cstr(str, zt_class2name(zt_obj_class(self)));
  const struct {
    const char *label;
    zt_value (*get)(zt_value);
  } parts[] = {{" subject=", cert_subject}, {", issuer=", cert_issuer}, {", serial=", cert_serial},
               {", not_before=", cert_not_before}, {", not_after=", cert_not_after}};
  // The labels carry their own separators, so the first field needs no special case. The values
  // come from the same getters scripts use.
  for (const auto &p : parts) {
    zt_str_cat_cstr(str, p.label);
    zt_str_append(str, zt_inspect(p.get(self)));
  }
  zt_str_cat_cstr(str, ">");
  return str;
}

}  // namespace

zt_value ossl_x509_new(X509 *x) {
  if (!x) {
    X509 *fresh = X509_new();
    if (!fresh) ossl_raise(eX509CertError, nullptr);
    return wrap_record(cX509Cert, fresh, cert_free);
  }
  // The new object takes a reference of its own and the caller keeps its own. With a count of 1 on
  // entry it is 2 here, and a later setter on the object brings it back to 1 by moving to a copy.
  X509_up_ref(x);
  zt_value obj = wrap_record(cX509Cert, x, cert_free);
  zt_ivar_set(obj, id_shared, ZT_VALUE_TRUE);
  return obj;
}

// The pointer is borrowed: do not free it, and do not keep it past a setter, initialize or
// initialize_copy, which may replace the record.
X509 *GetX509CertPtr(zt_value obj) {
  ossl_check_kind(obj, cX509Cert);
  return get_cert(obj);
}

// Despite the name this adds a reference to the same record and copies nothing. The caller must
// release it with X509_free.
X509 *DupX509CertPtr(zt_value obj) {
  X509 *x = GetX509CertPtr(obj);
  X509_up_ref(x);
  return x;
}

void Init_ossl_x509cert() {
  id_shared = zt_intern("shared");
  eX509CertError = zt_define_class_under(mX509, "CertificateError", eOSSLError);
  cX509Cert = zt_define_class_under(mX509, "Certificate", zt_cObject);
  zt_define_alloc_func(cX509Cert, cert_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509Cert, {
      {"initialize", method_fn(cert_initialize), -1},
      {"initialize_copy", method_fn(cert_copy), 1},
      {"to_der", method_fn(cert_to_der), 0},
      {"to_pem", method_fn(cert_to_pem), 0},
  });
  // The table above has defined to_pem by the time the alias is made.
  zt_define_alias(cX509Cert, "to_s", "to_pem");
  zolt::define_methods(cX509Cert, {
      {"to_text", method_fn(cert_to_text), 0},
      {"version", method_fn(cert_version), 0},
      {"version=", method_fn(cert_set_version), 1},
      {"signature_algorithm", method_fn(cert_signature_algorithm), 0},
      {"serial", method_fn(cert_serial), 0},
      {"serial=", method_fn(cert_set_serial), 1},
      {"subject", method_fn(cert_subject), 0},
      {"subject=", method_fn(cert_set_subject), 1},
      {"issuer", method_fn(cert_issuer), 0},
      {"issuer=", method_fn(cert_set_issuer), 1},
      {"not_before", method_fn(cert_not_before), 0},
      {"not_before=", method_fn(cert_set_not_before), 1},
      {"not_after", method_fn(cert_not_after), 0},
      {"not_after=", method_fn(cert_set_not_after), 1},
      {"public_key", method_fn(cert_public_key), 0},
      {"public_key=", method_fn(cert_set_public_key), 1},
      {"sign", method_fn(cert_sign), 2},
      {"verify", method_fn(cert_verify), 1},
      {"check_private_key", method_fn(cert_check_private_key), 1},
      {"extensions", method_fn(cert_extensions), 0},
      {"extensions=", method_fn(cert_set_extensions), 1},
      {"add_extension", method_fn(cert_add_extension), 1},
      {"inspect", method_fn(cert_inspect), 0},
  });
}
