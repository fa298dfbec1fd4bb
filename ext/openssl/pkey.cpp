// OpenSSL::PKey: the key base class, PKey.read, generic sign and verify, and the shared
// machinery of the key kinds (containers, progress reports, number accessors).
//
//   OpenSSL::PKey              module, PKey.read
//   OpenSSL::PKey::PKey        abstract base: sign, verify
//   OpenSSL::PKey::RSA, DSA, DH, EC (rsa.cpp, dsa.cpp, dh.cpp, ec.cpp)
#include "pkey.h"

#include <cstring>
#include <unordered_map>

#include <zolt/thread.h>

zt_value mPKey, cPKey, ePKeyError;

namespace {

zt_ident id_private, id_private_q, id_numbers;

using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// ---- verification contexts kept per RSA key ----
// Making and initialising a library context costs about a tenth of an RSA verification, so
// each RSA container keeps one for the digest it last verified with. Only RSA: this plug-in
// never changes an RSA key in place (every change puts a fresh RSA into the container), so
// the inner key tells whether the context still fits. The key and the digest are held by a
// reference so that their addresses are not reused meanwhile. The context holds the
// container: the container's free drops it.
struct VerifyCache {
  RSA *rsa = nullptr;
  EVP_MD *md = nullptr;
  EVP_PKEY_CTX *ctx = nullptr;
  EVP_MD_CTX *mdctx = nullptr;  // for the data's digest, reused
  VerifyCache() = default;
  VerifyCache(const VerifyCache &) = delete;
  VerifyCache &operator=(const VerifyCache &) = delete;
  ~VerifyCache() { clear(); }
  void clear() {
    EVP_PKEY_CTX_free(ctx);
    EVP_MD_CTX_free(mdctx);
    RSA_free(rsa);
    EVP_MD_free(md);
    ctx = nullptr;
    mdctx = nullptr;
    rsa = nullptr;
    md = nullptr;
  }
};

std::unordered_map<EVP_PKEY *, VerifyCache> &verify_caches() {
  static auto *caches = new std::unordered_map<EVP_PKEY *, VerifyCache>;
  return *caches;
}

// The contexts for pkey and md, made when missing or stale; null for other key kinds, for
// digests that are not the library's own, and when the library refuses (the caller then
// takes the one-shot way, which reports the failure).
VerifyCache *rsa_verify_cache(EVP_PKEY *pkey, const EVP_MD *md) {
  const bool own_md = EVP_MD_get0_provider(md) || EVP_get_digestbynid(EVP_MD_get_type(md)) == md;
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || !own_md) return nullptr;
  RSA *rsa = const_cast<RSA *>(EVP_PKEY_get0_RSA(pkey));
  if (!rsa) return nullptr;
  VerifyCache &c = verify_caches()[pkey];
  if (c.ctx && c.rsa == rsa && c.md == md) return &c;
  c.clear();
  c.ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  c.mdctx = EVP_MD_CTX_new();
  if (!c.ctx || !c.mdctx || EVP_PKEY_verify_init(c.ctx) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(c.ctx, md) <= 0 || !RSA_up_ref(rsa)) {
    verify_caches().erase(pkey);
    ERR_clear_error();
    return nullptr;
  }
  c.rsa = rsa;
  if (EVP_MD_up_ref(const_cast<EVP_MD *>(md))) c.md = const_cast<EVP_MD *>(md);
  return c.md ? &c : nullptr;
}

void pkey_free(void *p) {
  auto *pkey = static_cast<EVP_PKEY *>(p);
  if (pkey) verify_caches().erase(pkey);
  EVP_PKEY_free(pkey);
}

zt_value pkey_alloc(zt_value klass) {
  PKeyPtr pkey(EVP_PKEY_new());
  if (!pkey) ossl_raise(ePKeyError, nullptr);
  return pkey_wrap(klass, pkey.release());
}

zt_value pkey_initialize(zt_value self) {
  if (zt_obj_class(self) == cPKey)
    zt_raise(zt_eNotImpError, "OpenSSL::PKey::PKey is an abstract class.");
  return self;
}

zt_value pkey_s_read(int argc, const zt_value *argv, zt_value) {
  zt_value data, pass;
  zt_scan_args(argc, argv, "11", &data, &pass);
  const char *pw = pass_or_null(&pass);
  BioPtr bio(ossl_obj2bio(data));
  EVP_PKEY *pkey = d2i_PrivateKey_bio(bio.get(), nullptr);
  if (!pkey) {
    bio_rewind(bio.get());
    pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, ossl_pem_passwd_cb, (void *)pw);
  }
  if (!pkey) {
    bio_rewind(bio.get());
    pkey = d2i_PUBKEY_bio(bio.get(), nullptr);
  }
  if (!pkey) {
    bio_rewind(bio.get());
    pkey = PEM_read_bio_PUBKEY(bio.get(), nullptr, ossl_pem_passwd_cb, (void *)pw);
  }
  bio.reset();
  if (!pkey) ossl_raise(zt_eArgError, "Could not parse PKey");
  return ossl_pkey_new(pkey);
}

zt_value pkey_sign(zt_value self, zt_value digest, zt_value data) {
  if (zt_funcall(self, id_private_q, 0) != ZT_VALUE_TRUE)
    zt_raise(zt_eArgError, "Private key is needed.");
  EVP_PKEY *pkey = pkey_container(self);
  const EVP_MD *md = GetDigestPtr(digest);
  zt_string_value(&data);
  const int size = EVP_PKEY_get_size(pkey) + 16;
  zt_value sig = zt_str_new(nullptr, size);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  if (!ctx || !EVP_SignInit_ex(ctx.get(), md, nullptr) ||
      !EVP_SignUpdate(ctx.get(), zt_string_ptr(data), (size_t)zt_string_length(data)) ||
      !EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char *>(zt_string_ptr(sig)), &len, pkey))
    ossl_raise(ePKeyError, nullptr);
  zt_str_set_len(sig, len);
  return sig;
}

zt_value pkey_verify(zt_value self, zt_value digest, zt_value sig, zt_value data) {
  EVP_PKEY *pkey = pkey_container(self);
  const EVP_MD *md = GetDigestPtr(digest);
  zt_string_value(&sig);
  zt_string_value(&data);
  const int siglen = zt_long2int_inline(zt_string_length(sig));
  const auto *sigp = reinterpret_cast<unsigned char *>(zt_string_ptr(sig));
  int r;
  // The same steps as the one-shot way below: the digest of the data, then the key's check.
  if (VerifyCache *c = rsa_verify_cache(pkey, md)) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hlen = 0;
    if (!EVP_DigestInit_ex(c->mdctx, md, nullptr) ||
        !EVP_DigestUpdate(c->mdctx, zt_string_ptr(data), (size_t)zt_string_length(data)) ||
        !EVP_DigestFinal_ex(c->mdctx, hash, &hlen)) {
      verify_caches().erase(pkey);
      ossl_raise(ePKeyError, nullptr);
    }
    r = EVP_PKEY_verify(c->ctx, sigp, (size_t)siglen, hash, hlen);
    if (r < 0) verify_caches().erase(pkey);
  } else {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_VerifyInit_ex(ctx.get(), md, nullptr) ||
        !EVP_VerifyUpdate(ctx.get(), zt_string_ptr(data), (size_t)zt_string_length(data)))
      ossl_raise(ePKeyError, nullptr);
    r = EVP_VerifyFinal(ctx.get(), sigp, siglen, pkey);
  }
  if (r == 1) return ZT_VALUE_TRUE;
  if (r == 0) {
    ERR_clear_error();
    return ZT_VALUE_FALSE;
  }
  ossl_raise(ePKeyError, nullptr);
}

// ---- progress reports ----
zt_value yield_progress(zt_value packed) {
  const int64_t v = ZT_FIX2LONG(packed);
  return zt_yield(zt_ary_new3(2, ZT_INT2NUM((int32_t)(v >> 32)), ZT_INT2NUM((int32_t)(uint32_t)v)));
}

int generate_cb_2(int p, int n, BN_GENCB *cb) {
  auto *rec = static_cast<KeygenProgress *>(BN_GENCB_get_arg(cb));
  if (rec->yield && !rec->stop) {
    int state = 0;
    const int64_t packed = ((int64_t)p << 32) | (uint32_t)n;
    zt_protect(yield_progress, ZT_INT2NUM(packed), &state);
    if (state) {
      rec->stop = 1;
      rec->state = state;
    }
  }
  return rec->stop ? 0 : 1;
}

void generate_cb_stop(void *p) { static_cast<KeygenProgress *>(p)->stop = 1; }

struct BlockingCall {
  int (*fn)(void *);
  void *arg;
  int result;
};

void *blocking_call(void *p) {
  auto *call = static_cast<BlockingCall *>(p);
  call->result = call->fn(call->arg);
  return nullptr;
}

}  // namespace

GenCb::GenCb() : cb_(BN_GENCB_new()) {
  if (!cb_) zt_memerror();
  BN_GENCB_set(cb_, generate_cb_2, &rec_);
}

int GenCb::run(int (*fn)(void *), void *arg) {
  rec_.yield = zt_block_given_p() ? 1 : 0;
  BlockingCall call{fn, arg, 0};
  if (rec_.yield)
    blocking_call(&call);
  else
    zt_thread_call_without_gvl(blocking_call, &call, generate_cb_stop, &rec_);
  if (!call.result && rec_.state) zt_jump_tag(rec_.state);
  // Stopped from another thread: what stopped it (Thread#raise, kill) is raised here.
  if (!call.result && rec_.stop) zt_thread_check_ints();
  return call.result;
}

// ---- containers ----
zt_value pkey_wrap(zt_value klass, EVP_PKEY *pkey) {
  PKeyPtr owner(pkey);
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, pkey_free);
  ZT_DATA_PTR(obj) = owner.release();
  zt_ivar_set(obj, id_private, ZT_VALUE_FALSE);
  return obj;
}

EVP_PKEY *pkey_assign_new(int type, void *key) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  if (!pkey) return nullptr;
  if (!EVP_PKEY_assign(pkey, type, key)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

EVP_PKEY *pkey_container(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *pkey = static_cast<EVP_PKEY *>(ZT_DATA_PTR(self));
  if (!pkey) zt_raise(zt_eRuntimeError, "PKEY wasn't initialized!");
  return pkey;
}

bool pkey_private_flag(zt_value obj) { return zt_ivar_get(obj, id_private) == ZT_VALUE_TRUE; }

void pkey_drop_numbers(zt_value self) { zt_ivar_set(self, id_numbers, ZT_VALUE_NIL); }

// A key the library decoded itself lends out cached copies of its inner key, so changes
// to those never reach it: every RSA, DSA, DH and EC key is re-wrapped as one whose inner
// key is its own.
zt_value ossl_pkey_new(EVP_PKEY *pkey) {
  if (!pkey) ossl_raise(ePKeyError, "Cannot make new key from NULL.");
  PKeyPtr owner(pkey);
  const int type = EVP_PKEY_get_base_id(pkey);
  void *inner = nullptr;
  switch (type) {
    case EVP_PKEY_RSA:
      inner = EVP_PKEY_get1_RSA(pkey);
      break;
    case EVP_PKEY_DSA:
      inner = EVP_PKEY_get1_DSA(pkey);
      break;
    case EVP_PKEY_DH:
      inner = EVP_PKEY_get1_DH(pkey);
      break;
    case EVP_PKEY_EC:
      inner = EVP_PKEY_get1_EC_KEY(pkey);
      break;
    default:
      ossl_raise(ePKeyError, "unsupported key type");
  }
  if (!inner) ossl_raise(ePKeyError, nullptr);
  EVP_PKEY *own = pkey_assign_new(type, inner);
  if (!own) {
    switch (type) {
      case EVP_PKEY_RSA: RSA_free(static_cast<RSA *>(inner)); break;
      case EVP_PKEY_DSA: DSA_free(static_cast<DSA *>(inner)); break;
      case EVP_PKEY_DH: DH_free(static_cast<DH *>(inner)); break;
      default: EC_KEY_free(static_cast<EC_KEY *>(inner)); break;
    }
    ossl_raise(ePKeyError, nullptr);
  }
  switch (type) {
    case EVP_PKEY_RSA: return ossl_rsa_new(own);
    case EVP_PKEY_DSA: return ossl_dsa_new(own);
    case EVP_PKEY_DH: return ossl_dh_new(own);
    default: return ossl_ec_new(own);
  }
}

EVP_PKEY *GetPKeyPtr(zt_value obj) {
  ossl_check_kind(obj, cPKey);
  return pkey_container(obj);
}

EVP_PKEY *GetPrivPKeyPtr(zt_value obj) {
  if (zt_funcall(obj, id_private_q, 0) != ZT_VALUE_TRUE)
    zt_raise(zt_eArgError, "Private key is needed.");
  return GetPKeyPtr(obj);
}

EVP_PKEY *DupPKeyPtr(zt_value obj) {
  EVP_PKEY *pkey = GetPKeyPtr(obj);
  EVP_PKEY_up_ref(pkey);
  return pkey;
}

const char *pass_or_null(zt_value *pass) {
  if (ZT_NIL_P(*pass)) return nullptr;
  return zt_string_value_cstr(pass);
}

const EVP_CIPHER *export_cipher(zt_value cipher, zt_value *pass, const char **pw) {
  *pw = nullptr;
  if (ZT_NIL_P(cipher)) {
    // A pass phrase alone would leave the key in the clear without a word.
    if (!ZT_NIL_P(*pass)) zt_warn("a password without a cipher is ignored; the key is not encrypted");
    return nullptr;
  }
  const EVP_CIPHER *ciph = GetCipherPtr(cipher);
  if (!ZT_NIL_P(*pass)) {
    zt_string_value(pass);
    if (zt_long2int_inline(zt_string_length(*pass)) < 4)
      ossl_raise(eOSSLError, "OpenSSL requires passwords to be at least four characters long");
    *pw = zt_string_value_cstr(pass);
  }
  return ciph;
}

BIO *new_mem_bio(zt_value err) {
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(err, nullptr);
  return bio;
}

zt_value bio_result(BIO *bio, int ok, zt_value err) {
  if (!ok) {
    BIO_free(bio);
    ossl_raise(err, nullptr);
  }
  return ossl_membio2str(bio);
}

// ---- numbers ----
EVP_PKEY *kind_key(zt_value self, const KeyKind &kind) {
  EVP_PKEY *pkey = pkey_container(self);
  if (EVP_PKEY_get_base_id(pkey) != kind.type) ossl_raise(zt_eRuntimeError, "%s", kind.not_this);
  return pkey;
}

void kind_numbers(zt_value self, const KeyKind &kind, const BIGNUM **out) {
  EVP_PKEY *pkey = kind_key(self, kind);
  zt_value kept = zt_ivar_get(self, id_numbers);
  if (ZT_NIL_P(kept)) {
    kind.get(pkey, out);
    return;
  }
  for (int i = 0; i < kind.count; i++) {
    zt_value bn = zt_array_ptr(kept)[i];
    out[i] = ZT_NIL_P(bn) ? nullptr : GetBNPtr(bn, nullptr);
  }
}

zt_value kind_get(zt_value self, const KeyKind &kind, int i) {
  const BIGNUM *nums[8] = {};
  kind_numbers(self, kind, nums);
  return nums[i] ? ossl_bn_new(nums[i]) : ZT_VALUE_NIL;
}

zt_value kind_set(zt_value self, const KeyKind &kind, int i, zt_value v) {
  EVP_PKEY *pkey = kind_key(self, kind);
  volatile zt_value keep = ZT_VALUE_NIL;
  zt_value copy = ZT_VALUE_NIL;
  if (!ZT_NIL_P(v)) {
    BIGNUM *bn = GetBNPtr(v, &keep);
    copy = ossl_bn_new(bn);
  }
  zt_value kept = zt_ivar_get(self, id_numbers);
  if (ZT_NIL_P(kept)) {
    const BIGNUM *nums[8] = {};
    kind.get(pkey, nums);
    kept = zt_ary_new();
    for (int j = 0; j < kind.count; j++)
      zt_ary_push(kept, nums[j] ? ossl_bn_new(nums[j]) : ZT_VALUE_NIL);
    zt_ivar_set(self, id_numbers, kept);
  }
  zt_ary_store(kept, i, copy);
  const BIGNUM *nums[8] = {};
  for (int j = 0; j < kind.count; j++) {
    zt_value bn = zt_array_ptr(kept)[j];
    nums[j] = ZT_NIL_P(bn) ? nullptr : GetBNPtr(bn, nullptr);
  }
  kind.rebuild(pkey, nums);
  keep = ZT_VALUE_NIL;
  return v;
}

zt_value kind_params(zt_value self, const KeyKind &kind) {
  const BIGNUM *nums[8] = {};
  kind_numbers(self, kind, nums);
  zt_value hash = zt_hash_new();
  for (int i = 0; i < kind.count; i++)
    zt_hash_aset(hash, zt_str_new_cstr(kind.names[i]), ossl_bn_new(nums[i]));
  return hash;
}

void Init_ossl_pkey() {
  mPKey = zt_define_module_under(mOSSL, "PKey");
  ePKeyError = zt_define_class_under(mPKey, "PKeyError", eOSSLError);
  cPKey = zt_define_class_under(mPKey, "PKey", zt_cObject);
  zt_define_module_function(mPKey, "read", zolt::method_fn(pkey_s_read), -1);
  zt_define_alloc_func(cPKey, pkey_alloc);
  zolt::define_methods(cPKey, {
      {"initialize", zolt::method_fn(pkey_initialize), 0},
      {"sign", zolt::method_fn(pkey_sign), 2},
      {"verify", zolt::method_fn(pkey_verify), 3},
  });
  id_private = zt_intern("private");
  id_private_q = zt_intern("private?");
  id_numbers = zt_intern("numbers");
  Init_ossl_rsa();
  Init_ossl_dsa();
  Init_ossl_dh();
  Init_ossl_ec();
}
