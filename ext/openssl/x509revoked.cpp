// OpenSSL::X509::Revoked: one entry of a revocation list. Entries cross to and from lists
// as copies made through their DER form.
#include "x509.h"

#include <ctime>

// Wraps X509_REVOKED records as script objects holding a serial number, a revocation date and
// extensions. A new object starts empty and is filled through its setters. Each object owns its
// record: entries handed in or out are duplicated, so editing one after it was read from a list
// does not change that list. Extensions are exchanged with the Extension class as copies too.
zt_value cX509Rev, eX509RevError;

namespace {

void rev_free(void *p) { X509_REVOKED_free(static_cast<X509_REVOKED *>(p)); }

zt_value rev_alloc(zt_value klass) {
  X509_REVOKED *r = X509_REVOKED_new();
  if (!r) ossl_raise(eX509RevError, nullptr);
  return wrap_record(klass, r, rev_free);
}

X509_REVOKED *get_rev(zt_value self) { return data_record<X509_REVOKED>(self, "REV wasn't initialized!"); }

// Encodes the entry and decodes the result, so the copy shares no memory with the source. An entry
// that cannot be encoded raises here, which means the function never returns null.
X509_REVOKED *copy_of(X509_REVOKED *rev) {
  X509_REVOKED *copy = static_cast<X509_REVOKED *>(
      ASN1_dup(reinterpret_cast<i2d_of_void *>(i2d_X509_REVOKED),
               reinterpret_cast<d2i_of_void *>(d2i_X509_REVOKED), rev));
  if (!copy) ossl_raise(eX509RevError, nullptr);
  return copy;
}

// Accepts and ignores arguments; the allocator has already made the record.
zt_value rev_initialize(int, const zt_value *, zt_value self) { return self; }

// Without this a copy would be an empty entry.
zt_value rev_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  X509_REVOKED *old = get_rev(self);
  // DupX509RevokedPtr raises before the assignment if other has the wrong class or cannot be
  // copied, so self then keeps its old record. That record is freed last.
  ZT_DATA_PTR(self) = DupX509RevokedPtr(other);
  X509_REVOKED_free(old);
  return self;
}

zt_value rev_serial(zt_value self) { return asn1integer_to_num(X509_REVOKED_get0_serialNumber(get_rev(self))); }

zt_value rev_set_serial(zt_value self, zt_value v) {
  X509_REVOKED *rev = get_rev(self);
  // The null asks for a new integer. The entry copies its value, and ai releases the temporary.
  Asn1IntPtr ai(num_to_asn1integer(v, nullptr));
  if (!X509_REVOKED_set_serialNumber(rev, ai.get())) ossl_raise(eX509RevError, nullptr);
  return v;
}

zt_value rev_time(zt_value self) { return asn1time_to_time(X509_REVOKED_get0_revocationDate(get_rev(self))); }

zt_value rev_set_time(zt_value self, zt_value v) {
  const time_t sec = (time_t)time_to_time_t(v);
  X509_REVOKED *rev = get_rev(self);
  // The library picks the encoding by year: UTCTime from 1950 to 2049, GeneralizedTime outside
  // that range. The entry stores a copy, so t is released here.
  Owned<ASN1_TIME, ASN1_TIME_free> t(ASN1_TIME_set(nullptr, sec));
  if (!t || !X509_REVOKED_set_revocationDate(rev, t.get())) ossl_raise(eX509RevError, nullptr);
  return v;
}

// Returns a new array of copies in stored order, empty if there are none. To change an extension
// of the entry, edit the copies and assign them with extensions=.
zt_value rev_extensions(zt_value self) {
  X509_REVOKED *rev = get_rev(self);
  zt_value ary = zt_ary_new();
  for (int i = 0; i < X509_REVOKED_get_ext_count(rev); i++)
    zt_ary_push(ary, ossl_x509ext_new(X509_REVOKED_get_ext(rev, i)));
  return ary;
}

void add_ext(X509_REVOKED *rev, zt_value ext_v) {
  X509_EXTENSION *ext = DupX509ExtPtr(ext_v);
  // The -1 appends at the end. The library adds a copy, so the duplicate is freed on success and
  // on failure alike, before any raise.
  const int ok = X509_REVOKED_add_ext(rev, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) ossl_raise(eX509RevError, nullptr);
}

zt_value rev_set_extensions(zt_value self, zt_value ary) {
  // Must come before the removal: a wrong element then raises while the old extensions are still
  // there.
  check_elements(ary, cX509Ext);
  X509_REVOKED *rev = get_rev(self);
  while (X509_REVOKED_get_ext_count(rev) > 0) X509_EXTENSION_free(X509_REVOKED_delete_ext(rev, 0));
  // Array order becomes the order in the entry.
  for (long i = 0; i < zt_array_length(ary); i++) add_ext(rev, zt_array_ptr(ary)[i]);
  return ary;
}

zt_value rev_add_extension(zt_value self, zt_value ext) {
  add_ext(get_rev(self), ext);
  return ext;
}

}  // namespace

// Does not take over rev, which stays with the caller. Null gives an empty entry.
zt_value ossl_x509revoked_new(X509_REVOKED *rev) {
  X509_REVOKED *copy = rev ? copy_of(rev) : X509_REVOKED_new();
  if (!copy) ossl_raise(eX509RevError, nullptr);
  return wrap_record(cX509Rev, copy, rev_free);
}

// The caller owns the result and must free it or hand it on, as rev_copy does by storing it in an
// object.
X509_REVOKED *DupX509RevokedPtr(zt_value obj) {
  ossl_check_kind(obj, cX509Rev);
  return copy_of(get_rev(obj));
}

void Init_ossl_x509revoked() {
  eX509RevError = zt_define_class_under(mX509, "RevokedError", eOSSLError);
  cX509Rev = zt_define_class_under(mX509, "Revoked", zt_cObject);
  zt_define_alloc_func(cX509Rev, rev_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509Rev, {
      {"initialize", method_fn(rev_initialize), -1},
      {"initialize_copy", method_fn(rev_copy), 1},
      {"serial", method_fn(rev_serial), 0},
      {"serial=", method_fn(rev_set_serial), 1},
      {"time", method_fn(rev_time), 0},
      {"time=", method_fn(rev_set_time), 1},
      {"extensions", method_fn(rev_extensions), 0},
      {"extensions=", method_fn(rev_set_extensions), 1},
      {"add_extension", method_fn(rev_add_extension), 1},
  });
}
