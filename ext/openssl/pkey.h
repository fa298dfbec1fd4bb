// Shared declarations of the key units: the key base, key generation with progress
// reports, and the number accessors of RSA, DSA and DH keys.
#ifndef ZOLT_EXT_OPENSSL_PKEY_H
#define ZOLT_EXT_OPENSSL_PKEY_H

#include "ossl.h"

#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <atomic>

using PKeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using RsaPtr = Owned<RSA, RSA_free>;
using DsaPtr = Owned<DSA, DSA_free>;
using DhPtr = Owned<DH, DH_free>;
using EcKeyPtr = Owned<EC_KEY, EC_KEY_free>;

extern zt_value mPKey, cPKey, ePKeyError;
extern zt_value cRSA, eRSAError, cDSA, eDSAError, cDH, eDHError, cEC, eECError;

// ---- key objects ----
zt_value ossl_pkey_new(EVP_PKEY *pkey);  // takes the reference over
EVP_PKEY *GetPKeyPtr(zt_value obj);
EVP_PKEY *GetPrivPKeyPtr(zt_value obj);
EVP_PKEY *DupPKeyPtr(zt_value obj);
// The container of a key object (data check, "PKEY wasn't initialized!").
EVP_PKEY *pkey_container(zt_value self);
// A new key object of klass over pkey (taken over), "private" false.
zt_value pkey_wrap(zt_value klass, EVP_PKEY *pkey);
// A new container holding key (taken over) as type; null when the library refuses.
EVP_PKEY *pkey_assign_new(int type, void *key);
bool pkey_private_flag(zt_value obj);
// Forgets the numbers the setters kept beside the library key (after it was replaced).
void pkey_drop_numbers(zt_value self);

zt_value ossl_rsa_new(EVP_PKEY *pkey);
zt_value ossl_dsa_new(EVP_PKEY *pkey);
zt_value ossl_dh_new(EVP_PKEY *pkey);
zt_value ossl_ec_new(EVP_PKEY *pkey);

// Reads with the PEM pass-phrase callback: pass is a NUL-terminated pass phrase or null.
inline void bio_rewind(BIO *bio) {
  (void)BIO_reset(bio);
  ERR_clear_error();
}

// The pass phrase argument of the readers: nil for none.
const char *pass_or_null(zt_value *pass);
// The cipher and pass phrase of the PEM writers; the pass phrase only with a cipher.
const EVP_CIPHER *export_cipher(zt_value cipher, zt_value *pass, const char **pw);

// ---- key generation with progress reports ----
struct KeygenProgress {
  int yield = 0;
  std::atomic<int> stop{0};
  int state = 0;
};

class GenCb {
 public:
  GenCb();
  ~GenCb() { BN_GENCB_free(cb_); }
  BN_GENCB *get() { return cb_; }
  KeygenProgress &progress() { return rec_; }
  // Runs fn(arg): holding the lock with a block (its reports go to the block), else without
  // the lock, stoppable from another thread. Re-raises what the block raised.
  int run(int (*fn)(void *), void *arg);

 private:
  KeygenProgress rec_;
  BN_GENCB *cb_;
};

// ---- numbers of RSA, DSA and DH keys ----
// The library cannot hold a partial set of numbers (n without e, q without p), so the
// setters keep every number beside the key and build a fresh library key from the
// complete groups after each change; the getters read what the setters kept.
struct KeyKind {
  int type;                 // EVP_PKEY_RSA, ...
  const char *not_this;     // "THIS IS NOT A RSA!"
  zt_value *error;          // the kind's error class
  int count;
  const char *const *names; // in the order of params
  void (*get)(EVP_PKEY *, const BIGNUM **);
  void (*rebuild)(EVP_PKEY *, const BIGNUM *const *);
};

// Checks the container holds a key of the kind.
EVP_PKEY *kind_key(zt_value self, const KeyKind &kind);
// The current numbers (kept ones first): borrowed pointers, null when absent.
void kind_numbers(zt_value self, const KeyKind &kind, const BIGNUM **out);
zt_value kind_get(zt_value self, const KeyKind &kind, int i);
zt_value kind_set(zt_value self, const KeyKind &kind, int i, zt_value v);
zt_value kind_params(zt_value self, const KeyKind &kind);
void define_number_accessors(zt_value klass, const KeyKind &kind);

// Text, PEM or DER of a memory BIO the writer filled; raises err when ok is false.
zt_value bio_result(BIO *bio, int ok, zt_value err);
BIO *new_mem_bio(zt_value err);

void Init_ossl_rsa();
void Init_ossl_dsa();
void Init_ossl_dh();
void Init_ossl_ec();

#endif

#include <string>
#include <utility>

template <const KeyKind *K, int I>
zt_value number_getter(zt_value self) {
  return kind_get(self, *K, I);
}
template <const KeyKind *K, int I>
zt_value number_setter(zt_value self, zt_value v) {
  return kind_set(self, *K, I, v);
}
template <const KeyKind *K>
zt_value number_params(zt_value self) {
  return kind_params(self, *K);
}
// Getter and setter of each number in turn, then params.
template <const KeyKind *K, int... I>
void define_numbers(zt_value klass, std::integer_sequence<int, I...>) {
  (
      [&] {
        zt_define_method(klass, K->names[I], zolt::method_fn(number_getter<K, I>), 0);
        const std::string setter = std::string(K->names[I]) + "=";
        zt_define_method(klass, setter.c_str(), zolt::method_fn(number_setter<K, I>), 1);
      }(),
      ...);
  zt_define_method(klass, "params", zolt::method_fn(number_params<K>), 0);
}
