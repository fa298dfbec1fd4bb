// OpenSSL::Netscape::SPKI: signed public keys and challenges (SPKAC).
#include "x509.h"

#include <string>

namespace {

// Lets scripts read, build, sign and check a signed public key with its challenge string. Each
// object owns one NETSCAPE_SPKI record, created empty at allocation and replaced when initialize
// parses a text or DER string. The other methods fetch that record through get_spki and work on it
// directly. To build one, set the public key and challenge before signing, because the signature
// covers both.
zt_value mNetscape, eSPKIError, cSPKI;

void spki_free(void *p) { NETSCAPE_SPKI_free(static_cast<NETSCAPE_SPKI *>(p)); }

zt_value spki_alloc(zt_value klass) {
  NETSCAPE_SPKI *s = NETSCAPE_SPKI_new();
  if (!s) ossl_raise(eSPKIError, nullptr);
  return wrap_record(klass, s, spki_free);
}

NETSCAPE_SPKI *get_spki(zt_value self) { return data_record<NETSCAPE_SPKI>(self, "SPKI wasn't initialized!"); }

zt_value spki_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value arg;
  // Without an argument the empty record from spki_alloc stays in place, ready for the setters.
  if (zt_scan_args(argc, argv, "01", &arg) == 0) return self;
  zt_string_value(&arg);
  // The base64 reader takes a NUL-terminated text: it gets a copy that ends in the string.
  const std::string text(zt_string_ptr(arg), strnlen(zt_string_ptr(arg), (size_t)zt_string_length(arg)));
  // The length -1 makes the decoder measure the text itself, which is why it needs the terminator.
  // Input "abc\0def" is tried as "abc".
  NETSCAPE_SPKI *spki = NETSCAPE_SPKI_b64_decode(text.c_str(), -1);
  if (!spki) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(arg));
    // The fallback reads the original string with its full length, since DER is binary and may
    // contain NUL bytes.
    spki = d2i_NETSCAPE_SPKI(nullptr, &p, zt_string_length(arg));
  }
  if (!spki) ossl_raise(eSPKIError, nullptr);
  // The old record is freed only after parsing succeeded, so unreadable input leaves the object
  // with what it had.
  NETSCAPE_SPKI_free(get_spki(self));
  ZT_DATA_PTR(self) = spki;
  // When base64 failed but DER worked, the first attempt left errors in the library's queue; they
  // would otherwise surface in a later, unrelated call.
  ERR_clear_error();
  return self;
}

zt_value spki_to_der(zt_value self) { return der_string(i2d_NETSCAPE_SPKI, get_spki(self), eSPKIError); }

// Gives bare base64 on one line, without PEM header and footer lines; spki_initialize accepts it
// back.
zt_value spki_to_pem(zt_value self) {
  char *b64 = NETSCAPE_SPKI_b64_encode(get_spki(self));
  if (!b64) ossl_raise(eSPKIError, nullptr);
  return ossl_buf2str(b64, zt_long2int_inline((int64_t)strlen(b64)));
}

zt_value spki_to_text(zt_value self) {
  NETSCAPE_SPKI *spki = get_spki(self);
  BIO *bio = new_mem_bio(eSPKIError);
  return bio_result(bio, NETSCAPE_SPKI_print(bio, spki), eSPKIError);
}

zt_value spki_public_key(zt_value self) {
  // The library hands out a reference of its own, which goes on to the new key object.
  EVP_PKEY *pkey = NETSCAPE_SPKI_get_pubkey(get_spki(self));
  if (!pkey) ossl_raise(eSPKIError, nullptr);
  return ossl_pkey_new(pkey);
}

zt_value spki_set_public_key(zt_value self, zt_value key) {
  if (!NETSCAPE_SPKI_set_pubkey(get_spki(self), GetPKeyPtr(key))) ossl_raise(eSPKIError, nullptr);
  return key;
}

zt_value spki_sign(zt_value self, zt_value key, zt_value digest) {
  // Key and digest are resolved first, so a bad argument raises before the record is signed.
  EVP_PKEY *pkey = GetPrivPKeyPtr(key);
  const EVP_MD *md = GetDigestPtr(digest);
  if (!NETSCAPE_SPKI_sign(get_spki(self), pkey, md)) ossl_raise(eSPKIError, nullptr);
  return self;
}

zt_value spki_verify(zt_value self, zt_value key) {
  // Three outcomes: 1 is a match, 0 a mismatch whose queued errors are dropped, and a negative
  // result, meaning the check could not be done, raises instead of answering false.
  const int r = NETSCAPE_SPKI_verify(get_spki(self), GetPKeyPtr(key));
  if (r == 1) return ZT_VALUE_TRUE;
  if (r == 0) {
    ERR_clear_error();
    return ZT_VALUE_FALSE;
  }
  ossl_raise(eSPKIError, nullptr);
}

zt_value spki_challenge(zt_value self) {
  ASN1_IA5STRING *c = get_spki(self)->spkac->challenge;
  // A missing challenge and an empty one both give an empty string, not nil.
  if (!c || ASN1_STRING_length(c) <= 0) {
    OSSL_Debug("Challenge.length <= 0?");
    return zt_str_new(nullptr, 0);
  }
  return asn1str_to_str(c);
}

zt_value spki_set_challenge(zt_value self, zt_value str) {
  zt_string_value(&str);
  NETSCAPE_SPKI *spki = get_spki(self);
  if (!ASN1_STRING_set(spki->spkac->challenge, zt_string_ptr(str), zt_long2int_inline(zt_string_length(str))))
    ossl_raise(eSPKIError, nullptr);
  return str;
}

}  // namespace

void Init_ossl_ns_spki() {
  mNetscape = zt_define_module_under(mOSSL, "Netscape");
  eSPKIError = zt_define_class_under(mNetscape, "SPKIError", eOSSLError);
  cSPKI = zt_define_class_under(mNetscape, "SPKI", zt_cObject);
  zt_define_alloc_func(cSPKI, spki_alloc);
  using zolt::method_fn;
  zolt::define_methods(cSPKI, {
      {"initialize", method_fn(spki_initialize), -1},
      {"to_der", method_fn(spki_to_der), 0},
      {"to_pem", method_fn(spki_to_pem), 0},
  });
  zt_define_alias(cSPKI, "to_s", "to_pem");
  zolt::define_methods(cSPKI, {
      {"to_text", method_fn(spki_to_text), 0},
      {"public_key", method_fn(spki_public_key), 0},
      {"public_key=", method_fn(spki_set_public_key), 1},
      {"sign", method_fn(spki_sign), 2},
      {"verify", method_fn(spki_verify), 1},
      {"challenge", method_fn(spki_challenge), 0},
      {"challenge=", method_fn(spki_set_challenge), 1},
  });
}
