// OpenSSL::PKey::DH: parameters and key pairs, generation, PEM/DER parameters, shared
// secrets and the four numbers; the two built-in default groups.
#include "pkey.h"

// Wraps Diffie-Hellman keys for scripts: an object holds an EVP_PKEY whose DH structure is
// generated from a bit size, read from PEM or DER parameters, or left empty. The getters and
// predicates see the numbers p, g, pub_key and priv_key through the kDH table, which also tells
// the shared key code how to read them and how to build a new library key from changed ones. Keys
// read from parameters have no key pair, so generate_key! must run, or priv_key be supplied,
// before compute_key works. The two default groups are null until Init_ossl_dh has run.
zt_value cDH, eDHError;
DH *OSSL_DEFAULT_DH_512, *OSSL_DEFAULT_DH_1024;

namespace {

constexpr unsigned char kDH512Prime[] = {
    0xf4, 0xcd, 0x71, 0xe5, 0x8d, 0x18, 0x3f, 0x98, 0x9f, 0x4f, 0x60, 0xb0, 0x02, 0x2e, 0xfe,
    0x7c, 0x09, 0xdf, 0x15, 0xc4, 0x1c, 0x71, 0x63, 0xba, 0x04, 0xb8, 0x27, 0x94, 0x44, 0xc8,
    0x93, 0xa8, 0x48, 0x4c, 0xca, 0x6d, 0x7a, 0xae, 0x18, 0x4a, 0x81, 0x91, 0xb6, 0xce, 0x4d,
    0x8e, 0xf6, 0xe5, 0x08, 0x04, 0x8c, 0x52, 0x8f, 0xe3, 0x4a, 0x31, 0x44, 0x47, 0x19, 0xa1,
    0x4a, 0xc8, 0x8b, 0xcb};
constexpr unsigned char kDH1024Prime[] = {
    0x9d, 0x25, 0x39, 0x5c, 0xb4, 0x54, 0x8a, 0xff, 0x25, 0xe6, 0xd6, 0x9f, 0x4c, 0xc3, 0xc1,
    0x8d, 0xa1, 0xfa, 0xba, 0x88, 0x4c, 0x53, 0xa9, 0x74, 0xda, 0xfa, 0xba, 0x0b, 0x20, 0xbe,
    0x40, 0xd7, 0xba, 0xe7, 0x1d, 0x70, 0x28, 0x61, 0x60, 0x4c, 0x49, 0x01, 0x5f, 0xd9, 0x0f,
    0x60, 0x16, 0x3d, 0xba, 0xd3, 0xa9, 0x5e, 0xfa, 0x98, 0x64, 0x60, 0x26, 0x0e, 0x04, 0x75,
    0xd8, 0x13, 0xd7, 0x31, 0xb4, 0x8e, 0xad, 0xeb, 0x9c, 0x57, 0x4c, 0x8f, 0x65, 0xf3, 0x90,
    0x16, 0x31, 0xdc, 0x15, 0x6f, 0x7d, 0x1d, 0x00, 0xae, 0x76, 0xf2, 0xd1, 0x11, 0xd1, 0x4f,
    0x88, 0x7b, 0x29, 0x9f, 0xf6, 0xce, 0x68, 0xef, 0x57, 0xe7, 0x85, 0xf2, 0x40, 0x54, 0x1c,
    0x12, 0x40, 0xa2, 0x35, 0x25, 0xcf, 0x12, 0xa3, 0xe1, 0x07, 0x8e, 0xdb, 0x1d, 0xb4, 0x14,
    0xff, 0x57, 0xe7, 0x19, 0x8d, 0x51, 0x77, 0x83};
constexpr unsigned char kDHGenerator[] = {2};

// The DH stays owned by pkey, so callers must not free it. The result is null when pkey holds no
// DH key, and the const_cast is there because the library calls below take a non-const pointer.
DH *dh_of(EVP_PKEY *pkey) { return const_cast<DH *>(EVP_PKEY_get0_DH(pkey)); }

// The slots are p, g, pub_key, priv_key, in the order of kNames. With no DH key the array is left
// untouched, so callers have to zero it first, as number() does.
void dh_get(EVP_PKEY *pkey, const BIGNUM **out) {
  DH *dh = dh_of(pkey);
  if (!dh) return;
  DH_get0_pqg(dh, &out[0], nullptr, &out[1]);
  DH_get0_key(dh, &out[2], &out[3]);
}

BIGNUM *dup_bn(const BIGNUM *bn) {
  if (!bn) return nullptr;
  BIGNUM *d = BN_dup(bn);
  if (!d) ossl_raise(eBNError, nullptr);
  return d;
}

// p and g (with the library's q, which scripts do not see); pub_key and priv_key.
void dh_rebuild(EVP_PKEY *pkey, const BIGNUM *const *n) {
  // q is borrowed from the old key, which the assign further down frees, so it has to be copied
  // into the new DH before that point. Skipping it would silently lose q each time a script
  // changes another number.
  const BIGNUM *q = nullptr;
  if (DH *old = dh_of(pkey)) DH_get0_pqg(old, nullptr, &q, nullptr);
  DhPtr dh(DH_new());
  if (!dh) ossl_raise(eDHError, nullptr);
  // The library refuses a fresh key that gets only one of p and g, so both must be present. The
  // set0 calls take ownership of what they are given, hence the copies.
  if (n[0] && n[1]) DH_set0_pqg(dh.get(), dup_bn(n[0]), dup_bn(q), dup_bn(n[1]));
  if (n[2] || n[3]) DH_set0_key(dh.get(), dup_bn(n[2]), dup_bn(n[3]));
  if (!EVP_PKEY_assign_DH(pkey, dh.get())) ossl_raise(eDHError, nullptr);
  // After a successful assign pkey owns the DH; without this release it would be freed twice.
  dh.release();
}

constexpr const char *kNames[] = {"p", "g", "pub_key", "priv_key"};
// The count 4 must agree with kNames, the slots filled by dh_get, the array in number() and the
// integer sequence in Init_ossl_dh. Adding a number means changing all of them.
constexpr KeyKind kDH = {EVP_PKEY_DH, "THIS IS NOT A DH!", &eDHError, 4, kNames, dh_get,
                         dh_rebuild};

DH *get_dh(zt_value self) {
  DH *dh = dh_of(kind_key(self, kDH));
  if (!dh) ossl_raise(zt_eRuntimeError, "THIS IS NOT A DH!");
  return dh;
}

// Gives a borrowed pointer, or null when the number is not set. Index 2 is pub_key and 3 is
// priv_key.
const BIGNUM *number(zt_value self, int i) {
  const BIGNUM *n[4] = {};
  kind_numbers(self, kDH, n);
  return n[i];
}

struct DhGen {
  DH *dh;
  int bits, gen;
  BN_GENCB *cb;
};

int dh_blocking_gen(void *p) {
  auto *g = static_cast<DhGen *>(p);
  return DH_generate_parameters_ex(g->dh, g->bits, g->gen, g->cb);
}

// Reports failure by returning null and leaves raising to the callers. The args structure lives on
// this stack frame and is handed to cb.run as a void pointer. Parameters must exist before
// DH_generate_key can derive the key pair from them.
DH *dh_generate(int bits, int gen) {
  DhPtr dh(DH_new());
  if (!dh) return nullptr;
  GenCb cb;
  DhGen args{dh.get(), bits, gen, cb.get()};
  if (!cb.run(dh_blocking_gen, &args)) return nullptr;
  if (!DH_generate_key(dh.get())) return nullptr;
  return dh.release();
}

zt_value dh_s_generate(int argc, const zt_value *argv, zt_value klass) {
  zt_value size, gen_v;
  const int n = zt_scan_args(argc, argv, "11", &size, &gen_v);
  const int gen = n == 2 ? ZT_NUM2INT(gen_v) : 2;
  DH *dh = dh_generate(ZT_NUM2INT(size), gen);
  if (!dh) ossl_raise(eDHError, nullptr);
  EVP_PKEY *pkey = pkey_assign_new(EVP_PKEY_DH, dh);
  if (!pkey) {
    // A failed pkey_assign_new leaves the DH with the caller, so it is freed here before raising.
    DH_free(dh);
    ossl_raise(eDHError, nullptr);
  }
  return pkey_wrap(klass, pkey);
}

zt_value dh_initialize(int argc, const zt_value *argv, zt_value self) {
  EVP_PKEY *pkey = pkey_container(self);
  zt_value arg, gen_v;
  const int n = zt_scan_args(argc, argv, "02", &arg, &gen_v);
  DH *dh = nullptr;
  if (n == 0) {
    // An empty DH without numbers; a failed allocation is caught by the shared null check below.
    dh = DH_new();
  } else if (ZT_FIXNUM_P(arg)) {
    // An omitted generator and an explicit nil both give 2.
    const int gen = ZT_NIL_P(gen_v) ? 2 : ZT_NUM2INT(gen_v);
    dh = dh_generate(ZT_NUM2INT(arg), gen);
  } else {
    arg = ossl_to_der_if_possible(arg);
    BioPtr bio(ossl_obj2bio(arg));
    dh = PEM_read_bio_DHparams(bio.get(), nullptr, nullptr, nullptr);
    if (!dh) {
      // The failed PEM attempt has consumed input, so the DER attempt must start again from the
      // beginning.
      bio_rewind(bio.get());
      dh = d2i_DHparams_bio(bio.get(), nullptr);
    }
  }
  if (!dh) ossl_raise(eDHError, nullptr);
  if (!EVP_PKEY_assign_DH(pkey, dh)) {
    DH_free(dh);
    ossl_raise(eDHError, nullptr);
  }
  // Numbers kept from earlier setters belong to the replaced key. They are dropped only after the
  // assign succeeded, so a failed initialize leaves them in place.
  pkey_drop_numbers(self);
  return self;
}

zt_value dh_is_public(zt_value self) {
  get_dh(self);
  return ZT_BOOL(number(self, 2) != nullptr);
}

zt_value dh_is_private(zt_value self) {
  DH *dh = get_dh(self);
  // A key handled by an engine may have no readable priv_key and still count as private.
  return ZT_BOOL(number(self, 3) != nullptr || DH_get0_engine(dh) != nullptr);
}

zt_value dh_to_text(zt_value self) {
  DH *dh = get_dh(self);
  BIO *bio = new_mem_bio(eDHError);
  return bio_result(bio, DHparams_print(bio, dh), eDHError);
}

zt_value dh_export(zt_value self) {
  DH *dh = get_dh(self);
  BIO *bio = new_mem_bio(eDHError);
  return bio_result(bio, PEM_write_bio_DHparams(bio, dh), eDHError);
}

zt_value dh_to_der(zt_value self) {
  DH *dh = get_dh(self);
  // The first call only measures. The second writes and moves p past the output, which is why p is
  // a separate variable and not the string's own pointer.
  const int len = i2d_DHparams(dh, nullptr);
  if (len <= 0) ossl_raise(eDHError, nullptr);
  zt_value str = zt_str_new(nullptr, len);
  auto *p = reinterpret_cast<unsigned char *>(zt_string_ptr(str));
  const int written = i2d_DHparams(dh, &p);
  if (written < 0) ossl_raise(eDHError, nullptr);
  zt_str_set_len(str, written);
  return str;
}

// DHparams_dup copies the parameters alone, so the new object has neither pub_key nor priv_key.
zt_value dh_public_key(zt_value self) {
  DH *copy = DHparams_dup(get_dh(self));
  if (!copy) ossl_raise(eDHError, nullptr);
  EVP_PKEY *pkey = pkey_assign_new(EVP_PKEY_DH, copy);
  if (!pkey) {
    DH_free(copy);
    ossl_raise(eDHError, nullptr);
  }
  return pkey_wrap(zt_obj_class(self), pkey);
}

zt_value dh_params_ok(zt_value self) {
  int codes = 0;
  // A zero return means the check itself could not be carried out and is answered as false, with
  // its errors dropped. Otherwise each problem found sets a bit in codes, so only 0 means good
  // parameters.
  if (!DH_check(get_dh(self), &codes)) {
    ERR_clear_error();
    return ZT_VALUE_FALSE;
  }
  return ZT_BOOL(codes == 0);
}

// If a private value is already present the library keeps it and only recomputes the public one;
// otherwise it draws a new pair.
zt_value dh_generate_key(zt_value self) {
  DH *dh = get_dh(self);
  // The library key holds every number the setters gave it, so the kept ones can go.
  if (!DH_generate_key(dh)) ossl_raise(eDHError, "Failed to generate key");
  pkey_drop_numbers(self);
  return self;
}

zt_value dh_compute_key(zt_value self, zt_value pub) {
  DH *dh = get_dh(self);
  if (ZT_NIL_P(pub)) zt_raise(zt_eTypeError, "Cannot convert into OpenSSL::BN");
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *peer = GetBNPtr(pub, &keep);
  // Without parameters or a private value the library would read null numbers.
  const BIGNUM *p = nullptr, *priv = nullptr;
  DH_get0_pqg(dh, &p, nullptr, nullptr);
  DH_get0_key(dh, nullptr, &priv);
  if (!p) ossl_raise(eDHError, "incomplete DH: no parameters");
  if (!priv) ossl_raise(eDHError, "incomplete DH: no priv_key");
  zt_value str = zt_str_new(nullptr, DH_size(dh));
  const int len = DH_compute_key(reinterpret_cast<unsigned char *>(zt_string_ptr(str)), peer, dh);
  // The store after the computation, on a volatile variable, keeps the converted value referenced
  // until the library has finished reading peer.
  keep = ZT_VALUE_NIL;
  if (len < 0) ossl_raise(eDHError, nullptr);
  // The library strips leading zero bytes, so the secret can be shorter than the buffer: with a
  // 1024-bit p the buffer is 128 bytes, and a secret starting with one zero byte gives len 127.
  zt_str_set_len(str, len);
  return str;
}

DH *create_dh(const unsigned char *prime, int plen, const unsigned char *gen, int glen) {
  DhPtr dh(DH_new());
  if (!dh) ossl_raise(eDHError, nullptr);
  BIGNUM *p = BN_bin2bn(prime, plen, nullptr);
  BIGNUM *g = BN_bin2bn(gen, glen, nullptr);
  // DH_set0_pqg takes ownership only on success, so on failure both numbers still have to be freed
  // here; BN_free accepts null. The bytes are read as big-endian numbers.
  if (!p || !g || !DH_set0_pqg(dh.get(), p, nullptr, g)) {
    BN_free(p);
    BN_free(g);
    ossl_raise(eDHError, nullptr);
  }
  return dh.release();
}

}  // namespace

// Takes over pkey: it is wrapped on success and freed when it is of another type, so callers must
// not use it after a type error. Null gives an object with an empty key.
zt_value ossl_dh_new(EVP_PKEY *pkey) {
  if (!pkey) {
    DH *dh = DH_new();
    if (!dh) ossl_raise(eDHError, nullptr);
    pkey = pkey_assign_new(EVP_PKEY_DH, dh);
    if (!pkey) {
      DH_free(dh);
      ossl_raise(eDHError, nullptr);
    }
  } else if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_DH) {
    EVP_PKEY_free(pkey);
    ossl_raise(zt_eTypeError, "Not a DH key!");
  }
  return pkey_wrap(cDH, pkey);
}

void Init_ossl_dh() {
  eDHError = zt_define_class_under(mPKey, "DHError", ePKeyError);
  cDH = zt_define_class_under(mPKey, "DH", cPKey);
  using zolt::method_fn;
  zt_define_singleton_method(cDH, "generate", method_fn(dh_s_generate), -1);
  zolt::define_methods(cDH, {
      {"initialize", method_fn(dh_initialize), -1},
      {"public?", method_fn(dh_is_public), 0},
      {"private?", method_fn(dh_is_private), 0},
      {"to_text", method_fn(dh_to_text), 0},
      {"export", method_fn(dh_export), 0},
  });
  // An alias needs its target to exist, so export is defined in the batch before this line.
  zt_define_alias(cDH, "to_pem", "export");
  zt_define_alias(cDH, "to_s", "export");
  zolt::define_methods(cDH, {
      {"to_der", method_fn(dh_to_der), 0},
      {"public_key", method_fn(dh_public_key), 0},
      {"params_ok?", method_fn(dh_params_ok), 0},
      {"generate_key!", method_fn(dh_generate_key), 0},
      {"compute_key", method_fn(dh_compute_key), 1},
  });
  define_numbers<&kDH>(cDH, std::make_integer_sequence<int, 4>{});
  // Built last because create_dh raises eDHError, which must be defined by then.
  OSSL_DEFAULT_DH_512 = create_dh(kDH512Prime, sizeof kDH512Prime, kDHGenerator, 1);
  OSSL_DEFAULT_DH_1024 = create_dh(kDH1024Prime, sizeof kDH1024Prime, kDHGenerator, 1);
}
