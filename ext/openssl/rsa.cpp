// OpenSSL::PKey::RSA: generation, six readable forms, PEM/DER output, the raw operations
// and the eight numbers.
#include "pkey.h"

// Turns OpenSSL RSA keys into Zolt objects and back into text, bytes and numbers. A key is
// generated, read from input or left empty, then assigned to an EVP_PKEY, which owns the RSA from
// that moment; until then the code that made it must free it on failure. Instance methods reach
// the RSA again through get_rsa, which raises for a key of another kind. The kRSA record hands the
// shared key code this type's number names with the functions that read and replace them.
zt_value cRSA, eRSAError;

namespace {

RSA *rsa_of(EVP_PKEY *pkey) { return const_cast<RSA *>(EVP_PKEY_get0_RSA(pkey)); }

// Fills out in the order of kNames with borrowed numbers; a part the key lacks comes back null.
// Without an RSA the array stays untouched, so callers pass it zeroed, as has_private does.
void rsa_get(EVP_PKEY *pkey, const BIGNUM **out) {
  RSA *rsa = rsa_of(pkey);
  if (!rsa) return;
  RSA_get0_key(rsa, &out[0], &out[1], &out[2]);
  RSA_get0_factors(rsa, &out[3], &out[4]);
  RSA_get0_crt_params(rsa, &out[5], &out[6], &out[7]);
}

// The RSA_set0_ calls take ownership of what they are given, so each number is copied first. Null
// stays null, which lets a public key pass through with no d.
BIGNUM *dup_or_null(const BIGNUM *bn) {
  if (!bn) return nullptr;
  BIGNUM *d = BN_dup(bn);
  if (!d) ossl_raise(eBNError, nullptr);
  return d;
}

// n, e, d; p, q; dmp1, dmq1, iqmp: each complete group goes into a fresh key.
void rsa_rebuild(EVP_PKEY *pkey, const BIGNUM *const *n) {
  RsaPtr rsa(RSA_new());
  if (!rsa) ossl_raise(eRSAError, nullptr);
  // The library needs n and e together on a fresh key, but d may be null. A key of only n and e
  // therefore takes this branch and skips the next two.
  if (n[0] && n[1]) RSA_set0_key(rsa.get(), dup_or_null(n[0]), dup_or_null(n[1]), dup_or_null(n[2]));
  if (n[3] && n[4]) RSA_set0_factors(rsa.get(), dup_or_null(n[3]), dup_or_null(n[4]));
  if (n[5] && n[6] && n[7])
    RSA_set0_crt_params(rsa.get(), dup_or_null(n[5]), dup_or_null(n[6]), dup_or_null(n[7]));
  // Assigning takes no extra reference: on success pkey owns the RSA, so the smart pointer must
  // let go or it would be freed twice. The numbers were copied above, so dropping the RSA that
  // pkey held before does not harm them.
  if (!EVP_PKEY_assign_RSA(pkey, rsa.get())) ossl_raise(eRSAError, nullptr);
  rsa.release();
}

// The positions are a contract: rsa_get, rsa_rebuild and has_private all index by them, so p and q
// must stay at 3 and 4.
constexpr const char *kNames[] = {"n", "e", "d", "p", "q", "dmp1", "dmq1", "iqmp"};
constexpr KeyKind kRSA = {EVP_PKEY_RSA, "THIS IS NOT A RSA!", &eRSAError, 8, kNames, rsa_get,
                          rsa_rebuild};

RSA *get_rsa(zt_value self) {
  RSA *rsa = rsa_of(kind_key(self, kRSA));
  if (!rsa) ossl_raise(zt_eRuntimeError, "THIS IS NOT A RSA!");
  return rsa;
}

// Decides by p and q, not by d. A key holding only n, e and d gives false here, so rsa_export and
// rsa_to_der write its public form, while rsa_is_private and rsa_raw also consult
// pkey_private_flag.
bool has_private(zt_value self) {
  const BIGNUM *n[8] = {};
  kind_numbers(self, kRSA, n);
  return n[3] && n[4];
}

// Bundles the generation arguments, since GenCb::run passes its function a single pointer. All of
// them are borrowed from rsa_generate's frame.
struct RsaGen {
  RSA *rsa;
  BIGNUM *e;
  int bits;
  BN_GENCB *cb;
};

int rsa_blocking_gen(void *p) {
  auto *g = static_cast<RsaGen *>(p);
  return RSA_generate_key_ex(g->rsa, g->bits, g->e, g->cb);
}

RSA *rsa_generate(int bits, uint64_t exp) {
  RsaPtr rsa(RSA_new());
  BnPtr e(BN_new());
  if (!rsa || !e) return nullptr;
  // Copies the exponent bit by bit, whatever the library's word size. For 65537 only bits 0 and 16
  // are set, giving 1 + 65536.
  for (int i = 0; i < 64; i++)
    if ((exp >> i) & 1)
      if (!BN_set_bit(e.get(), i)) return nullptr;
  GenCb cb;
  RsaGen gen{rsa.get(), e.get(), bits, cb.get()};
  if (!cb.run(rsa_blocking_gen, &gen)) return nullptr;
  return rsa.release();
}

uint64_t exponent_of(zt_value v) { return ZT_NIL_P(v) ? RSA_F4 : zt_num2ull(v); }

zt_value rsa_s_generate(int argc, const zt_value *argv, zt_value klass) {
  zt_value size, exp;
  zt_scan_args(argc, argv, "11", &size, &exp);
  const int bits = ZT_NUM2INT(size);
  RSA *rsa = rsa_generate(bits, exponent_of(exp));
  if (!rsa) ossl_raise(eRSAError, nullptr);
  EVP_PKEY *pkey = pkey_assign_new(EVP_PKEY_RSA, rsa);
  if (!pkey) {
    RSA_free(rsa);
    ossl_raise(eRSAError, nullptr);
  }
  return pkey_wrap(klass, pkey);
}

// Tries private PEM, public PEM, private DER, public DER, then the bare RSAPublicKey form as PEM
// and DER. Each failed try has consumed input, hence the rewind before the next. Only the private
// PEM try uses the password, and null means that no form matched.
RSA *rsa_read(zt_value arg, const char *pw) {
  arg = ossl_to_der_if_possible(arg);
  BioPtr bio(ossl_obj2bio(arg));
  RSA *rsa = PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, ossl_pem_passwd_cb, (void *)pw);
  if (!rsa) {
    bio_rewind(bio.get());
    rsa = PEM_read_bio_RSA_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  }
  if (!rsa) {
    bio_rewind(bio.get());
    rsa = d2i_RSAPrivateKey_bio(bio.get(), nullptr);
  }
  if (!rsa) {
    bio_rewind(bio.get());
    rsa = d2i_RSA_PUBKEY_bio(bio.get(), nullptr);
  }
  if (!rsa) {
    bio_rewind(bio.get());
    rsa = PEM_read_bio_RSAPublicKey(bio.get(), nullptr, nullptr, nullptr);
  }
  if (!rsa) {
    bio_rewind(bio.get());
    rsa = d2i_RSAPublicKey_bio(bio.get(), nullptr);
  }
  return rsa;
}

// The second argument depends on the first: after an integer size it is the public exponent,
// otherwise the password for the key text. With no arguments the object gets an empty RSA.
zt_value rsa_initialize(int argc, const zt_value *argv, zt_value self) {
  EVP_PKEY *pkey = pkey_container(self);
  zt_value arg, pass;
  const int n = zt_scan_args(argc, argv, "02", &arg, &pass);
  RSA *rsa;
  if (n == 0) {
    rsa = RSA_new();
  } else if (ZT_FIXNUM_P(arg)) {
    rsa = rsa_generate(ZT_NUM2INT(arg), exponent_of(pass));
    if (!rsa) ossl_raise(eRSAError, nullptr);
  } else {
    const char *pw = pass_or_null(&pass);
    rsa = rsa_read(arg, pw);
    if (!rsa) ossl_raise(eRSAError, "Neither PUB key nor PRIV key");
  }
  if (!rsa) ossl_raise(eRSAError, nullptr);
  if (!EVP_PKEY_assign_RSA(pkey, rsa)) {
    RSA_free(rsa);
    ossl_raise(eRSAError, nullptr);
  }
  pkey_drop_numbers(self);
  return self;
}

// Any RSA key counts as public, so get_rsa is called just for the error it raises on a wrong kind.
zt_value rsa_is_public(zt_value self) {
  get_rsa(self);
  return ZT_VALUE_TRUE;
}

zt_value rsa_is_private(zt_value self) {
  get_rsa(self);
  return ZT_BOOL(has_private(self) || pkey_private_flag(self));
}

zt_value rsa_to_text(zt_value self) {
  RSA *rsa = get_rsa(self);
  BIO *bio = new_mem_bio(eRSAError);
  return bio_result(bio, RSA_print(bio, rsa, 0), eRSAError);
}

zt_value rsa_export(int argc, const zt_value *argv, zt_value self) {
  RSA *rsa = get_rsa(self);
  zt_value cipher, pass;
  zt_scan_args(argc, argv, "02", &cipher, &pass);
  const char *pw = nullptr;
  const EVP_CIPHER *ciph = export_cipher(cipher, &pass, &pw);
  BIO *bio = new_mem_bio(eRSAError);
  // Cipher and password matter only for the private form; a public key is written unencrypted even
  // if they are given.
  const int ok = has_private(self)
                     ? PEM_write_bio_RSAPrivateKey(bio, rsa, ciph, nullptr, 0, ossl_pem_passwd_cb,
                                                   (void *)pw)
                     : PEM_write_bio_RSA_PUBKEY(bio, rsa);
  return bio_result(bio, ok, eRSAError);
}

zt_value rsa_to_der(zt_value self) {
  RSA *rsa = get_rsa(self);
  const bool priv = has_private(self);
  // The first pass, with no buffer, only measures. The second writes and moves p past the bytes,
  // so the result is taken from str and not from p.
  const int len = priv ? i2d_RSAPrivateKey(rsa, nullptr) : i2d_RSA_PUBKEY(rsa, nullptr);
  if (len <= 0) ossl_raise(eRSAError, nullptr);
  zt_value str = zt_str_new(nullptr, len);
  auto *p = reinterpret_cast<unsigned char *>(zt_string_ptr(str));
  const int written = priv ? i2d_RSAPrivateKey(rsa, &p) : i2d_RSA_PUBKEY(rsa, &p);
  if (written < 0) ossl_raise(eRSAError, nullptr);
  zt_str_set_len(str, written);
  return str;
}

zt_value rsa_public_key(zt_value self) {
  // The copy carries just n and e, so the returned object has no private part.
  RSA *copy = RSAPublicKey_dup(get_rsa(self));
  if (!copy) ossl_raise(eRSAError, nullptr);
  EVP_PKEY *pkey = pkey_assign_new(EVP_PKEY_RSA, copy);
  if (!pkey) {
    RSA_free(copy);
    ossl_raise(eRSAError, nullptr);
  }
  return pkey_wrap(zt_obj_class(self), pkey);
}

using RawOp = int (*)(int, const unsigned char *, unsigned char *, RSA *, int);

// One body serves four library calls; Private is fixed at compile time and adds the check for a
// private key.
template <RawOp Op, bool Private>
zt_value rsa_raw(int argc, const zt_value *argv, zt_value self) {
  RSA *rsa = get_rsa(self);
  if (Private && !(has_private(self) || pkey_private_flag(self)))
    ossl_raise(eRSAError, "private key needed.");
  zt_value data, pad_v;
  const int n = zt_scan_args(argc, argv, "11", &data, &pad_v);
  const int pad = n == 1 ? RSA_PKCS1_PADDING : ZT_NUM2INT(pad_v);
  zt_string_value(&data);
  const int len = zt_long2int_inline(zt_string_length(data));
  // The library writes at most RSA_size bytes, 256 for a 2048-bit key, and the string is then cut
  // to the r bytes produced. Zero is a valid result, an empty plaintext; only a negative one is a
  // failure.
  zt_value out = zt_str_new(nullptr, RSA_size(rsa) + 16);
  const int r = Op(len, reinterpret_cast<const unsigned char *>(zt_string_ptr(data)),
                   reinterpret_cast<unsigned char *>(zt_string_ptr(out)), rsa, pad);
  if (r < 0) ossl_raise(eRSAError, nullptr);
  zt_str_set_len(out, r);
  return out;
}

}  // namespace

// Takes ownership of pkey: it is freed here if it is not RSA, and wrapped otherwise. Null yields
// an object with an empty key.
zt_value ossl_rsa_new(EVP_PKEY *pkey) {
  if (!pkey) {
    RSA *rsa = RSA_new();
    if (!rsa) ossl_raise(eRSAError, nullptr);
    pkey = pkey_assign_new(EVP_PKEY_RSA, rsa);
    if (!pkey) {
      RSA_free(rsa);
      ossl_raise(eRSAError, nullptr);
    }
  } else if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    EVP_PKEY_free(pkey);
    ossl_raise(zt_eTypeError, "Not a RSA key!");
  }
  return pkey_wrap(cRSA, pkey);
}

void Init_ossl_rsa() {
  eRSAError = zt_define_class_under(mPKey, "RSAError", ePKeyError);
  cRSA = zt_define_class_under(mPKey, "RSA", cPKey);
  using zolt::method_fn;
  zt_define_singleton_method(cRSA, "generate", method_fn(rsa_s_generate), -1);
  zolt::define_methods(cRSA, {
      {"initialize", method_fn(rsa_initialize), -1},
      {"public?", method_fn(rsa_is_public), 0},
      {"private?", method_fn(rsa_is_private), 0},
      {"to_text", method_fn(rsa_to_text), 0},
      {"export", method_fn(rsa_export), -1},
  });
  // The aliases need export to be defined already, so they follow the first method table.
  zt_define_alias(cRSA, "to_pem", "export");
  zt_define_alias(cRSA, "to_s", "export");
  zolt::define_methods(cRSA, {
      {"to_der", method_fn(rsa_to_der), 0},
      {"public_key", method_fn(rsa_public_key), 0},
      {"public_encrypt", method_fn(rsa_raw<RSA_public_encrypt, false>), -1},
      {"public_decrypt", method_fn(rsa_raw<RSA_public_decrypt, false>), -1},
      {"private_encrypt", method_fn(rsa_raw<RSA_private_encrypt, true>), -1},
      {"private_decrypt", method_fn(rsa_raw<RSA_private_decrypt, true>), -1},
  });
  define_numbers<&kRSA>(cRSA, std::make_integer_sequence<int, 8>{});
  zt_define_const(cRSA, "PKCS1_PADDING", ZT_INT2NUM(RSA_PKCS1_PADDING));
  // The library no longer has this padding; using it raises RSAError with its reason.
  zt_define_const(cRSA, "SSLV23_PADDING", ZT_INT2NUM(2));
  zt_define_const(cRSA, "NO_PADDING", ZT_INT2NUM(RSA_NO_PADDING));
  zt_define_const(cRSA, "PKCS1_OAEP_PADDING", ZT_INT2NUM(RSA_PKCS1_OAEP_PADDING));
}
