// OpenSSL::PKey::DSA: parameters and keys, generation, PEM/DER, raw signatures and the
// five numbers.
#include "pkey.h"

// Wraps DSA keys for scripts: an object holds an EVP_PKEY whose DSA structure is generated, read
// from one of several PEM and DER encodings, or left empty. The getters and predicates go through
// the kDSA table, which gives the shared key code the order of the five numbers and the functions
// to read and rebuild a key. Whether priv_key is present decides which encoding an export
// produces. Signing and verifying work on a digest the caller has already computed.
zt_value cDSA, eDSAError;

namespace {

// The DSA remains owned by pkey and is null when pkey holds another kind of key.
DSA *dsa_of(EVP_PKEY *pkey) { return const_cast<DSA *>(EVP_PKEY_get0_DSA(pkey)); }

// Fills p, q, g, pub_key, priv_key in the order of kNames. Without a DSA key nothing is written,
// so the array must be zeroed beforehand.
void dsa_get(EVP_PKEY *pkey, const BIGNUM **out) {
  DSA *dsa = dsa_of(pkey);
  if (!dsa) return;
  DSA_get0_pqg(dsa, &out[0], &out[1], &out[2]);
  DSA_get0_key(dsa, &out[3], &out[4]);
}

// Absent numbers pass through as null, so optional ones such as priv_key need no test at the call.
// The copy belongs to the caller, who hands it to a set0 function.
BIGNUM *dup_bn(const BIGNUM *bn) {
  if (!bn) return nullptr;
  BIGNUM *d = BN_dup(bn);
  if (!d) ossl_raise(eBNError, nullptr);
  return d;
}

// p, q, g; pub_key (with priv_key): each complete group goes into a fresh key.
void dsa_rebuild(EVP_PKEY *pkey, const BIGNUM *const *n) {
  DsaPtr dsa(DSA_new());
  if (!dsa) ossl_raise(eDSAError, nullptr);
  // A fresh key accepts the parameters only as a full set of three. With p and q set but g still
  // missing, for instance, the new key gets no parameters at all.
  if (n[0] && n[1] && n[2]) DSA_set0_pqg(dsa.get(), dup_bn(n[0]), dup_bn(n[1]), dup_bn(n[2]));
  // The library requires a public value in a fresh key before it takes a private one, so a
  // priv_key without pub_key is not put into the library key.
  if (n[3]) DSA_set0_key(dsa.get(), dup_bn(n[3]), dup_bn(n[4]));
  if (!EVP_PKEY_assign_DSA(pkey, dsa.get())) ossl_raise(eDSAError, nullptr);
  // The assign made pkey the owner, so the local pointer has to let go.
  dsa.release();
}

constexpr const char *kNames[] = {"p", "q", "g", "pub_key", "priv_key"};
// The 5 is repeated in kNames, dsa_get, number() and the integer sequence in Init_ossl_dsa, and
// these must change together.
constexpr KeyKind kDSA = {EVP_PKEY_DSA, "THIS IS NOT A DSA!", &eDSAError, 5, kNames, dsa_get,
                          dsa_rebuild};

DSA *get_dsa(zt_value self) {
  DSA *dsa = dsa_of(kind_key(self, kDSA));
  if (!dsa) ossl_raise(zt_eRuntimeError, "THIS IS NOT A DSA!");
  return dsa;
}

// The pointer is borrowed, and null means not set. Index 3 is pub_key, 4 is priv_key.
const BIGNUM *number(zt_value self, int i) {
  const BIGNUM *n[5] = {};
  kind_numbers(self, kDSA, n);
  return n[i];
}

struct DsaGen {
  DSA *dsa;
  int bits;
  BN_GENCB *cb;
};

// The library draws its own seed: a fixed 20-byte one fails for 2048 bits.
int dsa_blocking_gen(void *p) {
  auto *g = static_cast<DsaGen *>(p);
  // The library reports its search counter and h here; neither is used afterwards.
  int counter = 0;
  unsigned long h = 0;
  return DSA_generate_parameters_ex(g->dsa, g->bits, nullptr, 0, &counter, &h, g->cb);
}

// Returns null on failure so that each caller can raise. The key pair is drawn from the
// parameters, so these are generated first.
DSA *dsa_generate(int bits) {
  DsaPtr dsa(DSA_new());
  if (!dsa) return nullptr;
  GenCb cb;
  DsaGen gen{dsa.get(), bits, cb.get()};
  if (!cb.run(dsa_blocking_gen, &gen)) return nullptr;
  if (!DSA_generate_key(dsa.get())) return nullptr;
  return dsa.release();
}

zt_value dsa_s_generate(zt_value klass, zt_value size) {
  DSA *dsa = dsa_generate(ZT_NUM2INT(size));
  if (!dsa) ossl_raise(eDSAError, nullptr);
  EVP_PKEY *pkey = pkey_assign_new(EVP_PKEY_DSA, dsa);
  if (!pkey) {
    DSA_free(dsa);
    ossl_raise(eDSAError, nullptr);
  }
  return pkey_wrap(klass, pkey);
}

// Tries five encodings in turn: PEM private key, PEM public key, DER private key, DER public key,
// and finally PEM holding a bare "DSA PUBLIC KEY". The passphrase serves only the first. Each
// attempt may consume input, hence the rewind before the next. Null means none matched.
DSA *dsa_read(zt_value arg, const char *pw) {
  arg = ossl_to_der_if_possible(arg);
  BioPtr bio(ossl_obj2bio(arg));
  DSA *dsa = PEM_read_bio_DSAPrivateKey(bio.get(), nullptr, ossl_pem_passwd_cb, (void *)pw);
  if (!dsa) {
    bio_rewind(bio.get());
    dsa = PEM_read_bio_DSA_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  }
  if (!dsa) {
    bio_rewind(bio.get());
    dsa = d2i_DSAPrivateKey_bio(bio.get(), nullptr);
  }
  if (!dsa) {
    bio_rewind(bio.get());
    dsa = d2i_DSA_PUBKEY_bio(bio.get(), nullptr);
  }
  if (!dsa) {
    bio_rewind(bio.get());
    dsa = static_cast<DSA *>(PEM_ASN1_read_bio(
        reinterpret_cast<d2i_of_void *>(d2i_DSAPublicKey), "DSA PUBLIC KEY", bio.get(), nullptr,
        nullptr, nullptr));
  }
  return dsa;
}

zt_value dsa_initialize(int argc, const zt_value *argv, zt_value self) {
  EVP_PKEY *pkey = pkey_container(self);
  zt_value arg, pass;
  const int n = zt_scan_args(argc, argv, "02", &arg, &pass);
  DSA *dsa;
  if (n == 0) {
    // An empty key, to be filled through the number setters.
    dsa = DSA_new();
    if (!dsa) ossl_raise(eDSAError, nullptr);
  } else if (ZT_FIXNUM_P(arg)) {
    dsa = dsa_generate(ZT_NUM2INT(arg));
    if (!dsa) ossl_raise(eDSAError, nullptr);
  } else {
    const char *pw = pass_or_null(&pass);
    dsa = dsa_read(arg, pw);
    if (!dsa) {
      // The failed attempts each leave entries in the library's error queue; they are dropped in
      // favour of the one summary message.
      ERR_clear_error();
      ossl_raise(eDSAError, "Neither PUB key nor PRIV key");
    }
  }
  if (!EVP_PKEY_assign_DSA(pkey, dsa)) {
    // On failure the key was not taken over and is still ours to free.
    DSA_free(dsa);
    ossl_raise(eDSAError, nullptr);
  }
  // Done last, so that numbers kept for the old key survive a failed initialize.
  pkey_drop_numbers(self);
  return self;
}

zt_value dsa_is_public(zt_value self) {
  get_dsa(self);
  return ZT_BOOL(number(self, 3) != nullptr);
}

zt_value dsa_is_private(zt_value self) {
  get_dsa(self);
  // The flag covers a key marked private whose private number cannot be read.
  return ZT_BOOL(number(self, 4) != nullptr || pkey_private_flag(self));
}

zt_value dsa_to_text(zt_value self) {
  DSA *dsa = get_dsa(self);
  BIO *bio = new_mem_bio(eDSAError);
  return bio_result(bio, DSA_print(bio, dsa, 0), eDSAError);
}

zt_value dsa_export(int argc, const zt_value *argv, zt_value self) {
  DSA *dsa = get_dsa(self);
  zt_value cipher, pass;
  zt_scan_args(argc, argv, "02", &cipher, &pass);
  const char *pw = nullptr;
  const EVP_CIPHER *ciph = export_cipher(cipher, &pass, &pw);
  BIO *bio = new_mem_bio(eDSAError);
  // Only a readable priv_key selects the private form; the private flag alone leads to the public
  // one. The cipher and passphrase have no effect on a public key, which is written in the clear.
  const int ok = number(self, 4) ? PEM_write_bio_DSAPrivateKey(bio, dsa, ciph, nullptr, 0,
                                                               ossl_pem_passwd_cb, (void *)pw)
                                 : PEM_write_bio_DSA_PUBKEY(bio, dsa);
  return bio_result(bio, ok, eDSAError);
}

zt_value dsa_to_der(zt_value self) {
  DSA *dsa = get_dsa(self);
  // Decided once, so the measuring call and the writing call use the same encoding and the buffer
  // fits.
  const bool priv = number(self, 4) != nullptr;
  const int len = priv ? i2d_DSAPrivateKey(dsa, nullptr) : i2d_DSA_PUBKEY(dsa, nullptr);
  if (len <= 0) ossl_raise(eDSAError, nullptr);
  zt_value str = zt_str_new(nullptr, len);
  auto *p = reinterpret_cast<unsigned char *>(zt_string_ptr(str));
  // The encoder advances p past what it wrote, so the string pointer is not passed directly.
  const int written = priv ? i2d_DSAPrivateKey(dsa, &p) : i2d_DSA_PUBKEY(dsa, &p);
  if (written < 0) ossl_raise(eDSAError, nullptr);
  zt_str_set_len(str, written);
  return str;
}

// Builds a separate key from copies of the parameters and pub_key, passing null for the private
// value. Copies are needed because the source keeps its numbers and the set0 calls take ownership.
// Missing numbers are skipped, so an empty key gives an empty key.
zt_value dsa_public_key(zt_value self) {
  DSA *src = get_dsa(self);
  const BIGNUM *p, *q, *g, *pub;
  DSA_get0_pqg(src, &p, &q, &g);
  DSA_get0_key(src, &pub, nullptr);
  DsaPtr copy(DSA_new());
  if (!copy) ossl_raise(eDSAError, nullptr);
  if (p && q && g) DSA_set0_pqg(copy.get(), dup_bn(p), dup_bn(q), dup_bn(g));
  if (pub) DSA_set0_key(copy.get(), dup_bn(pub), nullptr);
  EVP_PKEY *pkey = pkey_assign_new(EVP_PKEY_DSA, copy.get());
  if (!pkey) ossl_raise(eDSAError, nullptr);
  copy.release();
  return pkey_wrap(zt_obj_class(self), pkey);
}

zt_value dsa_syssign(zt_value self, zt_value digest) {
  DSA *dsa = get_dsa(self);
  zt_string_value(&digest);
  // Checked up front so that a public key gets a clear message instead of a library error.
  if (!number(self, 4) && !pkey_private_flag(self)) ossl_raise(eDSAError, "Private DSA key needed!");
  const int dlen = zt_long2int_inline(zt_string_length(digest));
  // DSA_size is the upper bound for the DER signature and the real length comes back in len. With
  // a 256-bit q the bound is 72, so 88 bytes are reserved and the string is then cut to what was
  // written, often 70 to 72.
  zt_value sig = zt_str_new(nullptr, DSA_size(dsa) + 16);
  unsigned int len = 0;
  if (!DSA_sign(0, reinterpret_cast<const unsigned char *>(zt_string_ptr(digest)), dlen,
                reinterpret_cast<unsigned char *>(zt_string_ptr(sig)), &len, dsa))
    ossl_raise(eDSAError, nullptr);
  zt_str_set_len(sig, len);
  return sig;
}

zt_value dsa_sysverify(zt_value self, zt_value digest, zt_value sig) {
  DSA *dsa = get_dsa(self);
  zt_string_value(&digest);
  zt_string_value(&sig);
  const int r = DSA_verify(0, reinterpret_cast<const unsigned char *>(zt_string_ptr(digest)),
                           zt_long2int_inline(zt_string_length(digest)),
                           reinterpret_cast<const unsigned char *>(zt_string_ptr(sig)),
                           zt_long2int_inline(zt_string_length(sig)), dsa);
  // The library answers 1 for a match, 0 for a mismatch and a negative value when it could not
  // decide, for example on a malformed signature. Only the last raises; a mismatch is an ordinary
  // false.
  if (r < 0) ossl_raise(eDSAError, nullptr);
  ERR_clear_error();
  return ZT_BOOL(r == 1);
}

}  // namespace

// Takes ownership of pkey and frees it when it is not a DSA key, so the caller must not touch it
// after the type error. Null produces an object around an empty DSA.
zt_value ossl_dsa_new(EVP_PKEY *pkey) {
  if (!pkey) {
    DSA *dsa = DSA_new();
    if (!dsa) ossl_raise(eDSAError, nullptr);
    pkey = pkey_assign_new(EVP_PKEY_DSA, dsa);
    if (!pkey) {
      DSA_free(dsa);
      ossl_raise(eDSAError, nullptr);
    }
  } else if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_DSA) {
    EVP_PKEY_free(pkey);
    ossl_raise(zt_eTypeError, "Not a DSA key!");
  }
  return pkey_wrap(cDSA, pkey);
}

void Init_ossl_dsa() {
  eDSAError = zt_define_class_under(mPKey, "DSAError", ePKeyError);
  cDSA = zt_define_class_under(mPKey, "DSA", cPKey);
  using zolt::method_fn;
  zt_define_singleton_method(cDSA, "generate", method_fn(dsa_s_generate), 1);
  zolt::define_methods(cDSA, {
      {"initialize", method_fn(dsa_initialize), -1},
      {"public?", method_fn(dsa_is_public), 0},
      {"private?", method_fn(dsa_is_private), 0},
      {"to_text", method_fn(dsa_to_text), 0},
      {"export", method_fn(dsa_export), -1},
  });
  // Both aliases refer to export, which has to be defined already.
  zt_define_alias(cDSA, "to_pem", "export");
  zt_define_alias(cDSA, "to_s", "export");
  zolt::define_methods(cDSA, {
      {"to_der", method_fn(dsa_to_der), 0},
      {"public_key", method_fn(dsa_public_key), 0},
      {"syssign", method_fn(dsa_syssign), 1},
      {"sysverify", method_fn(dsa_sysverify), 2},
  });
  define_numbers<&kDSA>(cDSA, std::make_integer_sequence<int, 5>{});
}
