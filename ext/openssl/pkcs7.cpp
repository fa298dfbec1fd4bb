// OpenSSL::PKCS7 with SignerInfo and RecipientInfo: signed and enveloped messages, their
// S/MIME, PEM and DER forms, step-by-step building, verification and decryption.
#include "pkcs.h"

#include <openssl/pkcs7.h>

#include <cstring>

// Reads, builds, checks and decrypts signed and enveloped messages, with each script object owning
// one library record. A message comes from one of the class methods, from parsing in
// p7_initialize, or step by step: the type is set first, because it decides which parts exist,
// then signers and certificates are added, and p7_add_data comes last because finishing the
// content is what computes the signatures. Signers and recipients go in and out as copies, so
// their objects never share a record with the message. The content travels beside the record in
// @data, which p7_verify and p7_s_write_smime use when no data is given.
zt_value cPKCS7, ePKCS7Error;

namespace {

zt_value cPKCS7Signer, cPKCS7Recipient;

using X509StackPtr = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>;
void free_x509_stack(STACK_OF(X509) *sk) { sk_X509_pop_free(sk, X509_free); }
// A nil argument gives an empty owner, so the library receives a null stack, meaning no extra
// certificates. The owner frees the stack and its certificates on every way out, including a
// raise.
X509StackPtr certs_stack(zt_value certs) {
  return X509StackPtr(ZT_NIL_P(certs) ? nullptr : ossl_x509_ary2sk(certs), free_x509_stack);
}

void p7_free(void *p) { PKCS7_free(static_cast<PKCS7 *>(p)); }
void si_free(void *p) { PKCS7_SIGNER_INFO_free(static_cast<PKCS7_SIGNER_INFO *>(p)); }
void ri_free(void *p) { PKCS7_RECIP_INFO_free(static_cast<PKCS7_RECIP_INFO *>(p)); }

zt_value p7_alloc(zt_value klass) {
  PKCS7 *p = PKCS7_new();
  // With a null format the message consists only of the last error the library queued, as
  // make_error appends that text by itself.
  if (!p) ossl_raise(ePKCS7Error, nullptr);
  return wrap_record(klass, p, p7_free);
}
zt_value si_alloc(zt_value klass) {
  PKCS7_SIGNER_INFO *p = PKCS7_SIGNER_INFO_new();
  if (!p) ossl_raise(ePKCS7Error, nullptr);
  return wrap_record(klass, p, si_free);
}
zt_value ri_alloc(zt_value klass) {
  PKCS7_RECIP_INFO *p = PKCS7_RECIP_INFO_new();
  if (!p) ossl_raise(ePKCS7Error, nullptr);
  return wrap_record(klass, p, ri_free);
}

// A failed parse in p7_initialize leaves the object's slot null, and that is the state this
// message describes.
PKCS7 *get_p7(zt_value self) { return data_record<PKCS7>(self, "PKCS7 wasn't initialized."); }
PKCS7_SIGNER_INFO *get_si(zt_value self) {
  return data_record<PKCS7_SIGNER_INFO>(self, "PKCS7si wasn't initialized.");
}
PKCS7_RECIP_INFO *get_ri(zt_value self) {
  return data_record<PKCS7_RECIP_INFO>(self, "PKCS7ri wasn't initialized.");
}

// Copies by encoding the record and decoding it again, so the result shares no memory with the
// source, but fields outside the encoding are lost. A null source yields a new, empty record. The
// caller owns the result.
PKCS7_SIGNER_INFO *dup_si(const PKCS7_SIGNER_INFO *si) {
  PKCS7_SIGNER_INFO *copy =
      si ? static_cast<PKCS7_SIGNER_INFO *>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_SIGNER_INFO),
                                                          const_cast<PKCS7_SIGNER_INFO *>(si)))
         : PKCS7_SIGNER_INFO_new();
  if (!copy) ossl_raise(ePKCS7Error, nullptr);
  return copy;
}
PKCS7_RECIP_INFO *dup_ri(const PKCS7_RECIP_INFO *ri) {
  PKCS7_RECIP_INFO *copy =
      ri ? static_cast<PKCS7_RECIP_INFO *>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_RECIP_INFO),
                                                         const_cast<PKCS7_RECIP_INFO *>(ri)))
         : PKCS7_RECIP_INFO_new();
  if (!copy) ossl_raise(ePKCS7Error, nullptr);
  return copy;
}

zt_value ossl_pkcs7si_new(const PKCS7_SIGNER_INFO *si) {
  return wrap_record(cPKCS7Signer, dup_si(si), si_free);
}
zt_value ossl_pkcs7ri_new(const PKCS7_RECIP_INFO *ri) {
  return wrap_record(cPKCS7Recipient, dup_ri(ri), ri_free);
}

int flags_of(zt_value v) { return ZT_NIL_P(v) ? 0 : zt_num2int_inline(v); }

zt_value new_message(PKCS7 *p7) { return wrap_record(cPKCS7, p7, p7_free); }

// ---- class methods ----

zt_value p7_s_read_smime(zt_value, zt_value arg) {
  // For a message whose content travels in a separate part, the library stores a stream with that
  // content here. It stays null when the content is inside the message, and @data then becomes
  // nil.
  BIO *out = nullptr;
  PKCS7 *p7;
  {
    BioPtr in(ossl_obj2bio(arg));
    p7 = SMIME_read_PKCS7(in.get(), &out);
  }
  if (!p7) {
    // The stream may have been set before the failure, and nothing else owns it; BIO_free accepts
    // null.
    BIO_free(out);
    ossl_raise(ePKCS7Error, nullptr);
  }
  zt_value obj = new_message(p7);
  zt_value data = out ? ossl_membio2str(out) : ZT_VALUE_NIL;
  zt_iv_set(obj, "@data", data);
  zt_iv_set(obj, "@error_string", ZT_VALUE_NIL);
  return obj;
}

zt_value p7_s_write_smime(int argc, const zt_value *argv, zt_value) {
  zt_value pkcs7, data, flags;
  zt_scan_args(argc, argv, "12", &pkcs7, &data, &flags);
  int flg = flags_of(flags);
  if (ZT_NIL_P(data)) data = zt_iv_get(pkcs7, "@data");
  ossl_check_kind(pkcs7, cPKCS7);
  PKCS7 *p7 = get_p7(pkcs7);
  // A detached signature does not hold its content, so the flag is added for the caller to have
  // the data written as a part of its own. With flags omitted, flg goes from 0 to PKCS7_DETACHED;
  // flags the caller did give are kept.
  if (!ZT_NIL_P(data) && PKCS7_type_is_signed(p7) && PKCS7_is_detached(p7)) flg |= PKCS7_DETACHED;
  BioPtr in(ZT_NIL_P(data) ? nullptr : ossl_obj2bio(data));
  BIO *out = BIO_new(BIO_s_mem());
  if (!out) ossl_raise(ePKCS7Error, nullptr);
  if (!SMIME_write_PKCS7(out, p7, in.get(), flg)) {
    BIO_free(out);
    ossl_raise(ePKCS7Error, nullptr);
  }
  in.reset();
  return ossl_membio2str(out);
}

zt_value p7_s_sign(int argc, const zt_value *argv, zt_value) {
  zt_value cert, key, data, certs, flags;
  zt_scan_args(argc, argv, "32", &cert, &key, &data, &certs, &flags);
  X509 *x509 = GetX509CertPtr(cert);
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  const int flg = flags_of(flags);
  BioPtr in(ossl_obj2bio(data));
  X509StackPtr x509s = certs_stack(certs);
  PKCS7 *p7 = PKCS7_sign(x509, pkey, x509s.get(), in.get(), flg);
  if (!p7) ossl_raise(ePKCS7Error, nullptr);
  zt_value obj = new_message(p7);
  // Keeping the signed data lets p7_verify check a detached signature without being handed the
  // content again.
  zt_iv_set(obj, "@data", data);
  zt_iv_set(obj, "@error_string", ZT_VALUE_NIL);
  return obj;
}

zt_value p7_s_encrypt(int argc, const zt_value *argv, zt_value) {
  zt_value certs, data, cipher, flags;
  zt_scan_args(argc, argv, "22", &certs, &data, &cipher, &flags);
  // Without a cipher: AES-128-CBC (an explicit cipher, weak ones included, is honoured).
  const EVP_CIPHER *ciph = ZT_NIL_P(cipher) ? EVP_aes_128_cbc() : GetCipherPtr(cipher);
  const int flg = flags_of(flags);
  BioPtr in(ossl_obj2bio(data));
  // The recipients are a required argument, so they are converted directly, without the nil case
  // that certs_stack handles.
  X509StackPtr x509s(ossl_x509_ary2sk(certs), free_x509_stack);
  PKCS7 *p7 = PKCS7_encrypt(x509s.get(), in.get(), ciph, flg);
  if (!p7) ossl_raise(ePKCS7Error, nullptr);
  in.reset();
  zt_value obj = new_message(p7);
  zt_iv_set(obj, "@data", data);
  return obj;
}

// ---- instance methods ----

zt_value p7_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  if (zt_scan_args(argc, argv, "01", &arg) == 0) return self;
  arg = ossl_to_der_if_possible(arg);
  BioPtr in(ossl_obj2bio(arg));
  // The decoders may reuse, replace or free the record behind this pointer, so they work on a
  // local copy of it, and the slot is updated afterwards in both outcomes.
  PKCS7 *p7 = static_cast<PKCS7 *>(ZT_DATA_PTR(self));
  PKCS7 *got = PEM_read_bio_PKCS7(in.get(), &p7, nullptr, nullptr);
  if (!got) {
    // The PEM attempt has consumed input while looking for a header, so DER decoding must start
    // again from the first byte.
    bio_rewind(in.get());
    got = d2i_PKCS7_bio(in.get(), &p7);
  }
  if (!got) {
    in.reset();
    PKCS7_free(p7);
    // The record is gone at this point; a slot still pointing to it would make the object's free
    // hook release it a second time.
    ZT_DATA_PTR(self) = nullptr;
    ERR_clear_error();
    zt_raise(zt_eArgError, "Could not parse the PKCS7");
  }
  ZT_DATA_PTR(self) = p7;
  // DER input that parses well has still queued an error from the PEM attempt, which would
  // otherwise show up in a later message.
  ERR_clear_error();
  zt_iv_set(self, "@data", ZT_VALUE_NIL);
  zt_iv_set(self, "@error_string", ZT_VALUE_NIL);
  return self;
}

zt_value p7_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  PKCS7 *old = get_p7(self);
  ossl_check_kind(other, cPKCS7);
  // The duplicate is made before the old record is released, so a failure here leaves self as it
  // was. Copying an object onto itself has already returned above, since freeing would then
  // destroy the source.
  PKCS7 *copy = PKCS7_dup(get_p7(other));
  if (!copy) ossl_raise(ePKCS7Error, nullptr);
  ZT_DATA_PTR(self) = copy;
  PKCS7_free(old);
  return self;
}

struct TypeEntry {
  const char *name;
  int nid;
};
// The null name ends the search in p7_set_type, so new entries must go before it.
const TypeEntry kTypes[] = {
    {"signed", NID_pkcs7_signed},       {"data", NID_pkcs7_data},
    {"signedAndEnveloped", NID_pkcs7_signedAndEnveloped},
    {"enveloped", NID_pkcs7_enveloped}, {"encrypted", NID_pkcs7_encrypted},
    {"digest", NID_pkcs7_digest},       {nullptr, 0},
};

// Accepts a symbol or a string and compares exactly: signed matches the first entry, while Signed
// runs to the end marker and raises. Setting a type gives the message new, empty content of that
// kind, so this belongs before signers, certificates and data.
zt_value p7_set_type(zt_value self, zt_value type) {
  PKCS7 *p7 = get_p7(self);
  const char *name =
      ZT_SYMBOL_P(type) ? zt_id2name(zt_sym_to_id(type)) : zt_string_value_ptr(&type);
  const TypeEntry *e = kTypes;
  while (e->name && strcmp(e->name, name) != 0) e++;
  if (!e->name) ossl_raise(ePKCS7Error, "unknown type \"%s\"", name);
  if (!PKCS7_set_type(p7, e->nid)) ossl_raise(ePKCS7Error, nullptr);
  return type;
}

// Returns the same spellings that p7_set_type accepts, as symbols. A type outside the five tested
// here, such as digest, gives nil.
zt_value p7_get_type(zt_value self) {
  PKCS7 *p7 = get_p7(self);
  if (PKCS7_type_is_signed(p7)) return ZT_ID_TO_SYM(zt_intern("signed"));
  if (PKCS7_type_is_encrypted(p7)) return ZT_ID_TO_SYM(zt_intern("encrypted"));
  if (PKCS7_type_is_enveloped(p7)) return ZT_ID_TO_SYM(zt_intern("enveloped"));
  if (PKCS7_type_is_signedAndEnveloped(p7)) return ZT_ID_TO_SYM(zt_intern("signedAndEnveloped"));
  if (PKCS7_type_is_data(p7)) return ZT_ID_TO_SYM(zt_intern("data"));
  return ZT_VALUE_NIL;
}

zt_value p7_set_detached(zt_value self, zt_value flag) {
  PKCS7 *p7 = get_p7(self);
  // Only the two boolean values pass; nil or 1 raises instead of being read as false or true.
  if (flag != ZT_VALUE_TRUE && flag != ZT_VALUE_FALSE)
    ossl_raise(ePKCS7Error, "must specify a boolean");
  if (!PKCS7_set_detached(p7, flag == ZT_VALUE_TRUE ? 1 : 0)) ossl_raise(ePKCS7Error, nullptr);
  return flag;
}

zt_value p7_get_detached(zt_value self) {
  const long detached = PKCS7_get_detached(get_p7(self));
  ERR_clear_error();  // the query fails on types without the flag
  return ZT_BOOL(detached);
}

// Testing the type first keeps the detached query away from messages without that flag, so unlike
// p7_get_detached it has no queue to clear.
zt_value p7_detached_p(zt_value self) {
  PKCS7 *p7 = get_p7(self);
  return ZT_BOOL(PKCS7_type_is_signed(p7) && PKCS7_is_detached(p7));
}

zt_value p7_set_cipher(zt_value self, zt_value cipher) {
  if (!PKCS7_set_cipher(get_p7(self), GetCipherPtr(cipher))) ossl_raise(ePKCS7Error, nullptr);
  return cipher;
}

zt_value p7_add_signer(zt_value self, zt_value signer) {
  ossl_check_kind(signer, cPKCS7Signer);
  PKCS7_SIGNER_INFO *orig = get_si(signer);
  // The message gets its own copy because PKCS7_add_signer takes ownership on success, while the
  // script object goes on owning the original.
  PKCS7_SIGNER_INFO *si = dup_si(orig);
  // The encoded copy leaves the signing key behind; without it the content is never signed.
  if (orig->pkey && EVP_PKEY_up_ref(orig->pkey)) si->pkey = orig->pkey;
  PKCS7 *p7;
  // The copy has no owner yet, so a raise from get_p7 must release it on the way out. After
  // PKCS7_add_signer succeeds the message frees it, and freeing it here as well would be a double
  // free.
  try {
    p7 = get_p7(self);
  } catch (...) {
    PKCS7_SIGNER_INFO_free(si);
    throw;
  }
  if (!PKCS7_add_signer(p7, si)) {
    PKCS7_SIGNER_INFO_free(si);
    ossl_raise(ePKCS7Error, "Could not add signer.");
  }
  // Signed attributes must name the type of the content they cover; here that is plain data, the
  // same type p7_add_data creates inside a signed message.
  if (PKCS7_type_is_signed(p7))
    PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                               OBJ_nid2obj(NID_pkcs7_data));
  return self;
}

zt_value p7_signers(zt_value self) {
  STACK_OF(PKCS7_SIGNER_INFO) *sk = PKCS7_get_signer_info(get_p7(self));
  zt_value ary = zt_ary_new();
  // A type that has no signers yields a null stack; the caller gets an empty array, and the error
  // queued by the query is dropped.
  if (!sk) {
    OSSL_Debug("OpenSSL::PKCS7#get_signer_info == NULL!");
    ERR_clear_error();
    return ary;
  }
  const int n = sk_PKCS7_SIGNER_INFO_num(sk);
  if (n < 0) ossl_raise(ePKCS7Error, "Negative number of signers!");
  for (int i = 0; i < n; i++) zt_ary_push(ary, ossl_pkcs7si_new(sk_PKCS7_SIGNER_INFO_value(sk, i)));
  return ary;
}

zt_value p7_add_recipient(zt_value self, zt_value recip) {
  ossl_check_kind(recip, cPKCS7Recipient);
  PKCS7_RECIP_INFO *ri = dup_ri(get_ri(recip));
  PKCS7 *p7;
  try {
    p7 = get_p7(self);
  } catch (...) {
    PKCS7_RECIP_INFO_free(ri);
    throw;
  }
  if (!PKCS7_add_recipient_info(p7, ri)) {
    PKCS7_RECIP_INFO_free(ri);
    ossl_raise(ePKCS7Error, "Could not add recipient.");
  }
  return self;
}

// The content pointers share a union, so the type has to be tested before one is read. Only the
// two enveloped kinds carry recipients; the others give an empty array. Each entry is a copy, so
// changing it does not alter the message.
zt_value p7_recipients(zt_value self) {
  PKCS7 *p7 = get_p7(self);
  STACK_OF(PKCS7_RECIP_INFO) *sk = nullptr;
  if (PKCS7_type_is_enveloped(p7))
    sk = p7->d.enveloped->recipientinfo;
  else if (PKCS7_type_is_signedAndEnveloped(p7))
    sk = p7->d.signed_and_enveloped->recipientinfo;
  zt_value ary = zt_ary_new();
  if (!sk) return ary;
  const int n = sk_PKCS7_RECIP_INFO_num(sk);
  if (n < 0) ossl_raise(ePKCS7Error, "Negative number of recipient!");
  for (int i = 0; i < n; i++) zt_ary_push(ary, ossl_pkcs7ri_new(sk_PKCS7_RECIP_INFO_value(sk, i)));
  return ary;
}

zt_value p7_add_certificate(zt_value self, zt_value cert) {
  PKCS7 *p7 = get_p7(self);
  if (!PKCS7_add_certificate(p7, GetX509CertPtr(cert))) ossl_raise(ePKCS7Error, nullptr);
  return self;
}

// Returns the address of the stack field rather than the stack, as the field itself is null until
// a first certificate is added. Callers must test both levels: a null result means the type holds
// no certificates, a null field means there are none yet.
STACK_OF(X509) **cert_stack(PKCS7 *p7) {
  if (PKCS7_type_is_signed(p7) && p7->d.sign) return &p7->d.sign->cert;
  if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped)
    return &p7->d.signed_and_enveloped->cert;
  return nullptr;
}
STACK_OF(X509_CRL) **crl_stack(PKCS7 *p7) {
  if (PKCS7_type_is_signed(p7) && p7->d.sign) return &p7->d.sign->crl;
  if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped)
    return &p7->d.signed_and_enveloped->crl;
  return nullptr;
}

// Adapts p7_add_certificate to a block: the element comes first, and self arrives as the extra
// value given to zt_block_call.
zt_value add_each_cert(zt_value elem, zt_value self, int, const zt_value *, zt_value) {
  return p7_add_certificate(self, elem);
}

// Replaces the whole list: existing certificates are popped and freed, then those from ary are
// added one by one. The stack itself is kept for reuse. An element that raises ends the loop,
// leaving the message with the elements added before it.
zt_value p7_set_certificates(zt_value self, zt_value ary) {
  STACK_OF(X509) **sk = cert_stack(get_p7(self));
  if (sk && *sk) {
    X509 *x;
    while ((x = sk_X509_pop(*sk)) != nullptr) X509_free(x);
  }
  zt_block_call(ary, zt_intern("each"), 0, nullptr, add_each_cert, self);
  return ary;
}

// Gives nil, not an empty array, both for types without certificates and for a message where none
// was ever added.
zt_value p7_certificates(zt_value self) {
  STACK_OF(X509) **sk = cert_stack(get_p7(self));
  return (sk && *sk) ? ossl_x509_sk2ary(*sk) : ZT_VALUE_NIL;
}

zt_value p7_add_crl(zt_value self, zt_value crl) {
  PKCS7 *p7 = get_p7(self);
  if (!PKCS7_add_crl(p7, GetX509CRLPtr(crl))) ossl_raise(ePKCS7Error, nullptr);
  return self;
}

zt_value add_each_crl(zt_value elem, zt_value self, int, const zt_value *, zt_value) {
  return p7_add_crl(self, elem);
}

// Works like p7_set_certificates, with p7_add_crl doing each insertion.
zt_value p7_set_crls(zt_value self, zt_value ary) {
  STACK_OF(X509_CRL) **sk = crl_stack(get_p7(self));
  if (sk && *sk) {
    X509_CRL *c;
    while ((c = sk_X509_CRL_pop(*sk)) != nullptr) X509_CRL_free(c);
  }
  zt_block_call(ary, zt_intern("each"), 0, nullptr, add_each_crl, self);
  return ary;
}

zt_value p7_crls(zt_value self) {
  STACK_OF(X509_CRL) **sk = crl_stack(get_p7(self));
  if (!sk || !*sk) return ZT_VALUE_NIL;
  zt_value ary = zt_ary_new();
  for (int i = 0; i < sk_X509_CRL_num(*sk); i++)
    zt_ary_push(ary, ossl_x509crl_new(sk_X509_CRL_value(*sk, i)));
  return ary;
}

// Feeds the content through the message's processing chain, then finishes it, which computes the
// signatures. Signers therefore have to be present beforehand. Failures from the steps after the
// clear are collected in the library's error queue and raised together at the end, once both
// streams are released.
zt_value p7_add_data(zt_value self, zt_value data) {
  // Errors queued before the call are not this call's failures.
  ERR_clear_error();
  BioPtr in(ossl_obj2bio(data));
  PKCS7 *p7 = get_p7(self);
  // A signed message needs an inner content record to receive the bytes, and this makes one of
  // plain data type.
  if (PKCS7_type_is_signed(p7) && !PKCS7_content_new(p7, NID_pkcs7_data))
    ossl_raise(ePKCS7Error, nullptr);
  BIO *stream = PKCS7_dataInit(p7, nullptr);
  if (stream) {
    char buf[4096];
    bool ok = true;
    for (;;) {
      // If reads fill the buffer, 10000 bytes pass in pieces of 4096, 4096 and 1808, and the next
      // read returns 0 or less and ends the loop. A short write ends it too, and ok then keeps the
      // message from being finished.
      const int len = BIO_read(in.get(), buf, sizeof buf);
      if (len <= 0) break;
      if (BIO_write(stream, buf, len) != len) {
        ok = false;
        break;
      }
    }
    // Only a finished message resets @data, since content remembered from earlier no longer
    // matches it.
    if (ok && PKCS7_dataFinal(p7, stream)) zt_iv_set(self, "@data", ZT_VALUE_NIL);
    BIO_free_all(stream);
  }
  in.reset();
  if (ERR_peek_error()) ossl_raise(ePKCS7Error, nullptr);
  return data;
}

// Three outcomes are kept apart: a negative result raises, 0 returns false with the reason in
// @error_string, and 1 returns true. Without indata the content remembered in @data is used, which
// a detached signature needs.
zt_value p7_verify(int argc, const zt_value *argv, zt_value self) {
  zt_value certs, store, indata, flags;
  zt_scan_args(argc, argv, "22", &certs, &store, &indata, &flags);
  const int flg = flags_of(flags);
  if (ZT_NIL_P(indata)) indata = zt_iv_get(self, "@data");
  BioPtr in(ZT_NIL_P(indata) ? nullptr : ossl_obj2bio(indata));
  X509StackPtr x509s = certs_stack(certs);
  X509_STORE *x509st = GetX509StorePtr(store);
  PKCS7 *p7 = get_p7(self);
  BIO *out = BIO_new(BIO_s_mem());
  if (!out) ossl_raise(ePKCS7Error, nullptr);
  BioPtr out_owner(out);
  const int ok = PKCS7_verify(p7, x509s.get(), x509st, in.get(), out, flg);
  (void)zt_gc_guarded_ptr(&store);  // the store object outlives the library's use of its record
  in.reset();
  if (ok < 0) ossl_raise(ePKCS7Error, nullptr);
  // ERR_get_error takes the oldest entry, the first failure rather than what followed from it. The
  // text is nil if the queue is empty or the code has no reason text.
  const unsigned long err = ERR_get_error();
  const char *msg = err ? ERR_reason_error_string(err) : nullptr;
  zt_iv_set(self, "@error_string", msg ? zt_str_new_cstr(msg) : ZT_VALUE_NIL);
  ERR_clear_error();
  // @data is replaced by what the library wrote to out, whether the result is true or false.
  // Releasing the owner passes the stream on, so it is not freed twice.
  zt_iv_set(self, "@data", ossl_membio2str(out_owner.release()));
  return ZT_BOOL(ok == 1);
}

zt_value p7_decrypt(int argc, const zt_value *argv, zt_value self) {
  zt_value key, cert, flags;
  zt_scan_args(argc, argv, "21", &key, &cert, &flags);
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  X509 *x509 = GetX509CertPtr(cert);
  const int flg = flags_of(flags);
  PKCS7 *p7 = get_p7(self);
  BIO *out = BIO_new(BIO_s_mem());
  if (!out) ossl_raise(ePKCS7Error, nullptr);
  // The stream is not held by an owner, so the failure branch has to free it before raising.
  if (!PKCS7_decrypt(p7, pkey, x509, out, flg)) {
    BIO_free(out);
    ossl_raise(ePKCS7Error, nullptr);
  }
  return ossl_membio2str(out);
}

zt_value p7_to_der(zt_value self) { return der_string(i2d_PKCS7, get_p7(self), ePKCS7Error); }

zt_value p7_to_pem(zt_value self) {
  PKCS7 *p7 = get_p7(self);
  BIO *out = new_mem_bio(ePKCS7Error);
  // The write is an argument, so it has completed before bio_result runs, and that call receives
  // both the stream and the write's status.
  return bio_result(out, PEM_write_bio_PKCS7(out, p7), ePKCS7Error);
}

// ---- SignerInfo ----

zt_value si_initialize(zt_value self, zt_value cert, zt_value key, zt_value digest) {
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  X509 *x509 = GetX509CertPtr(cert);
  const EVP_MD *md = GetDigestPtr(digest);
  // Besides issuer, serial and digest, this stores a reference to the private key in the record.
  // p7_add_signer carries that reference over by hand, because the encoded copy lacks it.
  if (!PKCS7_SIGNER_INFO_set(get_si(self), x509, pkey, md)) ossl_raise(ePKCS7Error, nullptr);
  return self;
}

zt_value si_issuer(zt_value self) {
  return ossl_x509name_new(get_si(self)->issuer_and_serial->issuer);
}
zt_value si_serial(zt_value self) {
  return asn1integer_to_num(get_si(self)->issuer_and_serial->serial);
}

// A signer without the attribute raises, whereas a signing time in another encoding than UTCTIME
// gives nil.
zt_value si_signed_time(zt_value self) {
  ASN1_TYPE *t = PKCS7_get_signed_attribute(get_si(self), NID_pkcs9_signingTime);
  if (!t) ossl_raise(ePKCS7Error, nullptr);
  if (t->type == V_ASN1_UTCTIME) return asn1time_to_time(t->value.utctime);
  return ZT_VALUE_NIL;
}

// ---- RecipientInfo ----

zt_value ri_initialize(zt_value self, zt_value cert) {
  X509 *x509 = GetX509CertPtr(cert);
  if (!PKCS7_RECIP_INFO_set(get_ri(self), x509)) ossl_raise(ePKCS7Error, nullptr);
  return self;
}

zt_value ri_issuer(zt_value self) {
  return ossl_x509name_new(get_ri(self)->issuer_and_serial->issuer);
}
zt_value ri_serial(zt_value self) {
  return asn1integer_to_num(get_ri(self)->issuer_and_serial->serial);
}
zt_value ri_enc_key(zt_value self) { return asn1str_to_str(get_ri(self)->enc_key); }

}  // namespace

// Relies on mOSSL and eOSSLError, which Init_openssl creates before calling the unit entries.
// Methods registered with -1 receive argc and argv and sort out optional arguments themselves with
// zt_scan_args.
void Init_ossl_pkcs7() {
  using zolt::method_fn;
  cPKCS7 = zt_define_class_under(mOSSL, "PKCS7", zt_cObject);
  ePKCS7Error = zt_define_class_under(cPKCS7, "PKCS7Error", eOSSLError);
  zolt::define_singleton_methods(cPKCS7, {
      {"read_smime", method_fn(p7_s_read_smime), 1},
      {"write_smime", method_fn(p7_s_write_smime), -1},
      {"sign", method_fn(p7_s_sign), -1},
      {"encrypt", method_fn(p7_s_encrypt), -1},
  });
  zt_attr(cPKCS7, zt_intern("data"), 1, 0, 0);
  zt_attr(cPKCS7, zt_intern("error_string"), 1, 1, 0);
  zt_define_alloc_func(cPKCS7, p7_alloc);
  zolt::define_methods(cPKCS7, {
      {"initialize_copy", method_fn(p7_copy), 1},
      {"initialize", method_fn(p7_initialize), -1},
      {"type=", method_fn(p7_set_type), 1},
      {"type", method_fn(p7_get_type), 0},
      {"detached=", method_fn(p7_set_detached), 1},
      {"detached", method_fn(p7_get_detached), 0},
      {"detached?", method_fn(p7_detached_p), 0},
      {"cipher=", method_fn(p7_set_cipher), 1},
      {"add_signer", method_fn(p7_add_signer), 1},
      {"signers", method_fn(p7_signers), 0},
      {"add_recipient", method_fn(p7_add_recipient), 1},
      {"recipients", method_fn(p7_recipients), 0},
      {"add_certificate", method_fn(p7_add_certificate), 1},
      {"certificates=", method_fn(p7_set_certificates), 1},
      {"certificates", method_fn(p7_certificates), 0},
      {"add_crl", method_fn(p7_add_crl), 1},
      {"crls=", method_fn(p7_set_crls), 1},
      {"crls", method_fn(p7_crls), 0},
      {"add_data", method_fn(p7_add_data), 1},
  });
  // Assignment through data= therefore runs p7_add_data, processing the content instead of just
  // storing it in @data. The alias has to follow the definition of add_data above.
  zt_define_alias(cPKCS7, "data=", "add_data");
  zolt::define_methods(cPKCS7, {
      {"verify", method_fn(p7_verify), -1},
      {"decrypt", method_fn(p7_decrypt), -1},
      {"to_pem", method_fn(p7_to_pem), 0},
  });
  zt_define_alias(cPKCS7, "to_s", "to_pem");
  zt_define_method(cPKCS7, "to_der", method_fn(p7_to_der), 0);

  cPKCS7Signer = zt_define_class_under(cPKCS7, "SignerInfo", zt_cObject);
  // Signer is a second name for the same class, so objects made through either pass the kind check
  // in p7_add_signer.
  zt_define_const(cPKCS7, "Signer", cPKCS7Signer);
  zt_define_alloc_func(cPKCS7Signer, si_alloc);
  zolt::define_methods(cPKCS7Signer, {
      {"initialize", method_fn(si_initialize), 3},
      {"issuer", method_fn(si_issuer), 0},
  });
  zt_define_alias(cPKCS7Signer, "name", "issuer");
  zolt::define_methods(cPKCS7Signer, {
      {"serial", method_fn(si_serial), 0},
      {"signed_time", method_fn(si_signed_time), 0},
  });

  cPKCS7Recipient = zt_define_class_under(cPKCS7, "RecipientInfo", zt_cObject);
  zt_define_alloc_func(cPKCS7Recipient, ri_alloc);
  zolt::define_methods(cPKCS7Recipient, {
      {"initialize", method_fn(ri_initialize), 1},
      {"issuer", method_fn(ri_issuer), 0},
      {"serial", method_fn(ri_serial), 0},
      {"enc_key", method_fn(ri_enc_key), 0},
  });

  struct {
    const char *name;
    int value;
  } const flags[] = {
      {"TEXT", PKCS7_TEXT},         {"NOCERTS", PKCS7_NOCERTS},   {"NOSIGS", PKCS7_NOSIGS},
      {"NOCHAIN", PKCS7_NOCHAIN},   {"NOINTERN", PKCS7_NOINTERN}, {"NOVERIFY", PKCS7_NOVERIFY},
      {"DETACHED", PKCS7_DETACHED}, {"BINARY", PKCS7_BINARY},     {"NOATTR", PKCS7_NOATTR},
      {"NOSMIMECAP", PKCS7_NOSMIMECAP},
  };
  // These are the library's own bit values, and flags_of passes them on unchanged, so scripts
  // combine them with a bitwise or.
  for (const auto &f : flags) zt_define_const(cPKCS7, f.name, ZT_LONG2NUM(f.value));
}
