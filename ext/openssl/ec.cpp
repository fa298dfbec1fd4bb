// OpenSSL::PKey::EC with EC::Group and EC::Point: elliptic-curve keys, ECDH, ECDSA, and
// arithmetic on curve points.
#include "pkey.h"

#include <vector>

// Wraps OpenSSL EC_KEY, EC_GROUP and EC_POINT as script objects. A key lives inside the EVP_PKEY
// of its object and is reached through key_of, while groups and points sit in small records that
// their free functions release. Points keep their group in @group, because the library needs the
// group for point arithmetic, and a key caches there the group object it has handed out. That
// cached group borrows the key's own EC_GROUP, so replacing the key's group must detach it first.
// Library failures are raised as script errors, and the error queue is cleared where a failed call
// is an accepted outcome.
zt_value cEC, eECError;

namespace {

zt_value cEC_GROUP, cEC_POINT, eEC_GROUP, eEC_POINT;
zt_ident s_GFp, s_GF2m, s_GFp_simple, s_GFp_mont, s_GFp_nist, s_GF2m_simple, ID_uncompressed,
    ID_compressed, ID_hybrid;
// The same @group name serves keys, where it is a cache that may be nil, and points, where it must
// hold a group. @key is set on borrowed groups.
zt_ident id_group_ivar, id_key_ivar, id_group_set, id_group;

struct GroupRec {
  // Null until initialize succeeds, and null again once ec_set_group has detached the object from
  // its key.
  EC_GROUP *group = nullptr;
  // Nonzero when group points into an EC_KEY. The key then frees it, and group_free must leave it
  // alone.
  int borrowed = 0;
};
struct PointRec {
  EC_POINT *point = nullptr;
};

void group_free(void *p) {
  auto *rec = static_cast<GroupRec *>(p);
  // Freeing a borrowed group here would leave the key with a dangling pointer and free the group a
  // second time along with the key.
  if (!rec->borrowed && rec->group) EC_GROUP_clear_free(rec->group);
  delete rec;
}
void point_free(void *p) {
  auto *rec = static_cast<PointRec *>(p);
  if (rec->point) EC_POINT_clear_free(rec->point);
  delete rec;
}

// Gives the object an empty record, so group_rec works at once while get_group raises until a
// group is stored.
zt_value group_alloc(zt_value klass) {
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, group_free);
  ZT_DATA_PTR(obj) = new GroupRec;
  return obj;
}
zt_value point_alloc(zt_value klass) {
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, point_free);
  ZT_DATA_PTR(obj) = new PointRec;
  return obj;
}

// Returns the record even when it holds no group yet, which initialize and ec_group rely on.
// Callers that need a usable group go through get_group.
GroupRec *group_rec(zt_value obj) {
  zt_check_type(obj, T_DATA);
  auto *rec = static_cast<GroupRec *>(ZT_DATA_PTR(obj));
  if (!rec) ossl_raise(eEC_GROUP, "missing ossl_ec_group structure");
  return rec;
}
EC_GROUP *get_group(zt_value obj) {
  GroupRec *rec = group_rec(obj);
  if (!rec->group) ossl_raise(eEC_GROUP, "EC_GROUP is not initialized");
  return rec->group;
}
// For values that come from a script: the class is checked before the data pointer is read as a
// GroupRec, since another class's object would hold a different struct there.
EC_GROUP *arg_group(zt_value obj) {
  ossl_check_kind(obj, cEC_GROUP);
  return get_group(obj);
}
PointRec *point_rec(zt_value obj) {
  zt_check_type(obj, T_DATA);
  auto *rec = static_cast<PointRec *>(ZT_DATA_PTR(obj));
  if (!rec) ossl_raise(eEC_POINT, "missing ossl_ec_point structure");
  return rec;
}
EC_POINT *get_point(zt_value obj) {
  PointRec *rec = point_rec(obj);
  if (!rec->point) ossl_raise(eEC_POINT, "EC_POINT is not initialized");
  return rec->point;
}
// The counterpart of arg_group for points: class check first, then the cast, then the check that a
// point is present.
EC_POINT *arg_point(zt_value obj) {
  ossl_check_kind(obj, cEC_POINT);
  return get_point(obj);
}

// The group of a point, from its "@group".
EC_GROUP *point_group(zt_value self, EC_POINT **point) {
  zt_value g = zt_ivar_get(self, id_group_ivar);
  *point = get_point(self);
  // get_point has run by now, so an uninitialized point raises its own error before its missing
  // @group can fail the kind check.
  return arg_group(g);
}

// Makes an independent copy, so in-place changes such as invert! on the result do not reach the
// key or group the point came from. The new point shares the group object group_v.
zt_value point_dup(const EC_POINT *point, zt_value group_v) {
  // The object comes first so that the copy has an owner as soon as it exists. Were the allocation
  // to fail after EC_POINT_dup, nothing would free the copy.
  zt_value obj = point_alloc(cEC_POINT);
  EC_GROUP *group = arg_group(group_v);
  EC_POINT *copy = EC_POINT_dup(point, group);
  if (!copy) ossl_raise(eEC_POINT, "EC_POINT_dup");
  point_rec(obj)->point = copy;
  zt_ivar_set(obj, id_group_ivar, group_v);
  return obj;
}

// ---- keys ----
EC_KEY *key_of(zt_value self) {
  // The EC_KEY returned stays owned by the EVP_PKEY: use it while self is alive and do not free
  // it.
  EVP_PKEY *pkey = pkey_container(self);
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) ossl_raise(zt_eRuntimeError, "THIS IS NOT A EC PKEY!");
  // The library's getter returns a const pointer, but the setters and generate_key change the key
  // in place, hence the cast.
  EC_KEY *ec = const_cast<EC_KEY *>(EVP_PKEY_get0_EC_KEY(pkey));
  if (!ec) ossl_raise(eECError, "EC_KEY is not initialized");
  return ec;
}

zt_value ec_s_builtin_curves(zt_value) {
  // Called with no buffer, the library only reports how many curves it has; the second call fills
  // an array of that size.
  const size_t n = EC_get_builtin_curves(nullptr, 0);
  std::vector<EC_builtin_curve> curves(n);
  if (!EC_get_builtin_curves(curves.data(), n)) ossl_raise(zt_eRuntimeError, "EC_get_builtin_curves");
  zt_value ary = zt_ary_new();
  for (const EC_builtin_curve &c : curves)
    zt_ary_push(ary, zt_ary_new3(2, zt_str_new_cstr(OBJ_nid2sn(c.nid)),
                                 c.comment ? zt_str_new_cstr(c.comment) : ZT_VALUE_NIL));
  return ary;
}

// Tries PEM private, PEM public, DER private and DER public in turn. Returns a key the caller
// owns, or null without raising when none of them fits, so that ec_initialize can go on to read
// the argument as a curve name.
EC_KEY *ec_read(zt_value arg, const char *pw) {
  BioPtr bio(ossl_obj2bio(arg));
  EC_KEY *ec = PEM_read_bio_ECPrivateKey(bio.get(), nullptr, ossl_pem_passwd_cb, (void *)pw);
  if (!ec) {
    // The failed reader has consumed input. Without rewinding, the next one would start partway
    // through or at the end.
    bio_rewind(bio.get());
    ec = PEM_read_bio_EC_PUBKEY(bio.get(), nullptr, ossl_pem_passwd_cb, (void *)pw);
  }
  if (!ec) {
    bio_rewind(bio.get());
    ec = d2i_ECPrivateKey_bio(bio.get(), nullptr);
  }
  if (!ec) {
    bio_rewind(bio.get());
    ec = d2i_EC_PUBKEY_bio(bio.get(), nullptr);
  }
  return ec;
}

// Accepts nothing, another key, a group, encoded key text or a curve name. Each branch only builds
// an EC_KEY; attaching it to the object's EVP_PKEY happens once, at the end, so a failure before
// that leaves the object uninitialized.
zt_value ec_initialize(int argc, const zt_value *argv, zt_value self) {
  EVP_PKEY *pkey = pkey_container(self);
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_NONE) ossl_raise(eECError, "EC_KEY already initialized");
  zt_value arg, pass;
  const int n = zt_scan_args(argc, argv, "02", &arg, &pass);
  EC_KEY *ec = nullptr;
  bool with_group = false;
  if (n == 0 || ZT_NIL_P(arg)) {
    // This key has no group yet. One must be set before the key can be generated or checked.
    ec = EC_KEY_new();
  } else if (ZT_TEST(zt_obj_is_kind_of(arg, cEC))) {
    ec = EC_KEY_dup(key_of(arg));
  } else if (ZT_TEST(zt_obj_is_kind_of(arg, cEC_GROUP))) {
    ec = EC_KEY_new();
    // The group cannot be set yet: ec_set_group finds the key through key_of, which raises until
    // the EVP_PKEY holds an EC key.
    with_group = true;
  } else {
    const char *pw = pass_or_null(&pass);
    ec = ec_read(arg, pw);
    if (!ec) {
      // A curve name; the readers' failures are no part of its error.
      ERR_clear_error();
      const char *name = zt_string_value_cstr(&arg);
      // Looks up short names only: "prime256v1" is found, while the NIST alias "P-256" is not and
      // ends in the unknown curve error.
      const int nid = OBJ_sn2nid(name);
      ERR_clear_error();
      if (nid == NID_undef) ossl_raise(eECError, "unknown curve name (%s)\n", name);
      ec = EC_KEY_new_by_curve_name(nid);
      if (!ec) ossl_raise(eECError, "unable to create curve (%s)\n", name);
      // With this flag exports write the curve's object identifier instead of its full parameters.
      EC_KEY_set_asn1_flag(ec, OPENSSL_EC_NAMED_CURVE);
      EC_KEY_set_conv_form(ec, POINT_CONVERSION_UNCOMPRESSED);
    }
  }
  if (!ec) ossl_raise(eECError, nullptr);
  // On success the EVP_PKEY owns ec, so it is freed here only when the assignment fails.
  if (!EVP_PKEY_assign_EC_KEY(pkey, ec)) {
    EC_KEY_free(ec);
    ossl_raise(eECError, "EVP_PKEY_assign_EC_KEY");
  }
  zt_ivar_set(self, id_group_ivar, ZT_VALUE_NIL);
  // Goes through the script method group=, which copies the group into the key, so the key and arg
  // do not share an EC_GROUP.
  if (with_group) zt_funcall(self, id_group_set, 1, arg);
  return self;
}

// Returns the same group object on repeated calls, until group= drops it. A key without a group
// gives nil, and that nil is not cached.
zt_value ec_group(zt_value self) {
  EC_KEY *ec = key_of(self);
  zt_value kept = zt_ivar_get(self, id_group_ivar);
  if (!ZT_NIL_P(kept)) return kept;
  const EC_GROUP *group = EC_KEY_get0_group(ec);
  if (!group) return ZT_VALUE_NIL;
  zt_value g = group_alloc(cEC_GROUP);
  GroupRec *rec = group_rec(g);
  rec->group = const_cast<EC_GROUP *>(group);
  // The flag goes with the pointer set above: the EC_GROUP still belongs to the key.
  rec->borrowed = 1;
  // Keeps the key reachable for as long as the group object is, since collecting the key would
  // free the EC_GROUP the group points to.
  zt_ivar_set(g, id_key_ivar, self);
  zt_ivar_set(self, id_group_ivar, g);
  return g;
}

// Copies g's group into the key. The group object handed out earlier becomes uninitialized, so
// points that still refer to it raise when they need their group. The next call to group wraps the
// key's new group.
zt_value ec_set_group(zt_value self, zt_value g) {
  EC_KEY *ec = key_of(self);
  EC_GROUP *group = arg_group(g);
  zt_value kept = zt_ivar_get(self, id_group_ivar);
  if (!ZT_NIL_P(kept)) {
    ossl_check_kind(kept, cEC_GROUP);
    // The old object pointed into the key; it is cut loose before the group goes.
    GroupRec *rec = group_rec(kept);
    rec->group = nullptr;
    rec->borrowed = 0;
    zt_ivar_set(kept, id_key_ivar, ZT_VALUE_NIL);
  }
  // The cache is emptied rather than set to g, because g owns a separate EC_GROUP. Caching g would
  // make later changes to key.group miss the key.
  zt_ivar_set(self, id_group_ivar, ZT_VALUE_NIL);
  if (EC_KEY_set_group(ec, group) != 1) ossl_raise(eECError, "EC_KEY_set_group");
  return g;
}

// Returns nil for a key that holds just a public half.
zt_value ec_private_key(zt_value self) {
  const BIGNUM *bn = EC_KEY_get0_private_key(key_of(self));
  return bn ? ossl_bn_new(bn) : ZT_VALUE_NIL;
}

// Nil removes the private key. The number is copied into the key, so later changes to v have no
// effect on it.
zt_value ec_set_private_key(zt_value self, zt_value v) {
  EC_KEY *ec = key_of(self);
  // GetBNPtr may convert v into a new number object. This volatile local keeps that object visible
  // to the collector until the library has copied the value.
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *bn = ZT_NIL_P(v) ? nullptr : GetBNPtr(v, &keep);
  const int r = EC_KEY_set_private_key(ec, bn);
  keep = ZT_VALUE_NIL;
  // For a null number the library clears the field and still returns 0, so 0 counts as success in
  // that case alone. The same holds for the public key setter.
  if (r == 1 || (r == 0 && !bn)) {
    ERR_clear_error();
    return v;
  }
  ossl_raise(eECError, "EC_KEY_set_private_key");
}

zt_value ec_public_key(zt_value self) {
  EC_KEY *ec = key_of(self);
  const EC_POINT *point = EC_KEY_get0_public_key(ec);
  if (!point) return ZT_VALUE_NIL;
  // Asking through the script method reuses the cached group object, so the points taken from one
  // key share a single group.
  zt_value g = zt_funcall(self, id_group, 0);
  if (ZT_NIL_P(g)) ossl_raise(eECError, "EC_KEY_get0_get0_group (has public_key but no group???");
  return point_dup(point, g);
}

// Copies the point into the key, or removes the public key when v is nil. Whether it fits the
// private key is tested by check_key, not here.
zt_value ec_set_public_key(zt_value self, zt_value v) {
  EC_KEY *ec = key_of(self);
  EC_POINT *point = ZT_NIL_P(v) ? nullptr : arg_point(v);
  const int r = EC_KEY_set_public_key(ec, point);
  if (r == 1 || (r == 0 && !point)) {
    ERR_clear_error();
    return v;
  }
  ossl_raise(eECError, "EC_KEY_set_public_key");
}

zt_value ec_has_private(zt_value self) { return ZT_BOOL(EC_KEY_get0_private_key(key_of(self)) != nullptr); }
zt_value ec_has_public(zt_value self) { return ZT_BOOL(EC_KEY_get0_public_key(key_of(self)) != nullptr); }

// Needs a group. Replaces both the private and the public key in place.
zt_value ec_generate_key(zt_value self) {
  if (EC_KEY_generate_key(key_of(self)) != 1) ossl_raise(eECError, "EC_KEY_generate_key");
  return self;
}

// Checks that the public point is valid on the curve and, when a private key is present, that the
// two belong together. The answer is true or a raised error, never false.
zt_value ec_check_key(zt_value self) {
  if (EC_KEY_check_key(key_of(self)) != 1) ossl_raise(eECError, "EC_KEY_check_key");
  return ZT_VALUE_TRUE;
}

// Multiplies the peer's point by this key's private number and returns the x coordinate of the
// result as raw bytes. For a 256-bit curve that is 32 bytes.
zt_value ec_dh_compute_key(zt_value self, zt_value pub) {
  EC_KEY *ec = key_of(self);
  EC_POINT *point = arg_point(pub);
  zt_value str = zt_str_new(nullptr, 1024);
  // The last argument is the key derivation function. With null the shared value is not hashed, so
  // callers must derive their keys from it themselves.
  const int len = ECDH_compute_key(zt_string_ptr(str), 1024, point, ec, nullptr);
  if (len < 0) ossl_raise(eECError, "ECDH_compute_key");
  zt_str_resize(str, len);
  return str;
}

// Signs data as it stands, without hashing, so callers pass a finished digest. The result is a DER
// encoded pair of integers.
zt_value ec_dsa_sign_asn1(zt_value self, zt_value data) {
  EC_KEY *ec = key_of(self);
  zt_string_value(&data);
  if (!EC_KEY_get0_private_key(ec)) ossl_raise(eECError, "Private EC key needed!");
  const int dlen = zt_long2int_inline(zt_string_length(data));
  // ECDSA_size is an upper bound, because DER drops leading zero bytes. For a 256-bit curve it is
  // 72, so 88 bytes are reserved, and the string is later cut to the length actually written.
  zt_value sig = zt_str_new(nullptr, ECDSA_size(ec) + 16);
  unsigned int len = 0;
  if (ECDSA_sign(0, reinterpret_cast<const unsigned char *>(zt_string_ptr(data)), dlen,
                 reinterpret_cast<unsigned char *>(zt_string_ptr(sig)), &len, ec) != 1)
    ossl_raise(eECError, "ECDSA_sign");
  zt_str_resize(sig, len);
  return sig;
}

// Takes the same digest that was given to dsa_sign_asn1. A well-formed signature that does not
// match gives false, while one that cannot be parsed as DER makes the library return -1 and
// raises.
zt_value ec_dsa_verify_asn1(zt_value self, zt_value data, zt_value sig) {
  EC_KEY *ec = key_of(self);
  zt_string_value(&data);
  zt_string_value(&sig);
  const int r = ECDSA_verify(0, reinterpret_cast<const unsigned char *>(zt_string_ptr(data)),
                             zt_long2int_inline(zt_string_length(data)),
                             reinterpret_cast<const unsigned char *>(zt_string_ptr(sig)),
                             zt_long2int_inline(zt_string_length(sig)), ec);
  if (r == 1) return ZT_VALUE_TRUE;
  if (r == 0) {
    // A mismatch is an ordinary answer here, so nothing from it may stay queued and surface in a
    // later, unrelated error.
    ERR_clear_error();
    return ZT_VALUE_FALSE;
  }
  ossl_raise(eECError, "ECDSA_verify");
}

// Shared by export and to_der. A key with a private half is written as a private key, otherwise as
// a public one. The cipher applies only to private PEM output and is ignored for DER and public
// keys.
zt_value ec_to_string(zt_value self, zt_value cipher, zt_value pass, bool pem) {
  EC_KEY *ec = key_of(self);
  if (!EC_KEY_get0_public_key(ec)) ossl_raise(eECError, "can't export - no public key set");
  // An incomplete or inconsistent pair is refused before anything is written.
  if (EC_KEY_check_key(ec) != 1) ossl_raise(eECError, "can't export - EC_KEY_check_key failed");
  const bool priv = EC_KEY_get0_private_key(ec) != nullptr;
  const char *pw = nullptr;
  // Resolved before the BIO is created, so an error over the cipher or password leaves no BIO
  // behind.
  const EVP_CIPHER *ciph = pem && priv ? export_cipher(cipher, &pass, &pw) : nullptr;
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(eECError, "BIO_new(BIO_s_mem())");
  int r;
  if (pem)
    r = priv ? PEM_write_bio_ECPrivateKey(bio, ec, ciph, nullptr, 0, nullptr, (void *)pw)
             : PEM_write_bio_EC_PUBKEY(bio, ec);
  else
    r = priv ? i2d_ECPrivateKey_bio(bio, ec) : i2d_EC_PUBKEY_bio(bio, ec);
  if (r != 1) {
    // ossl_raise does not return, so the BIO has to be freed before it. On success the BIO is
    // handed to ossl_membio2str.
    BIO_free(bio);
    ossl_raise(eECError, "outlen=%d", r);
  }
  return ossl_membio2str(bio);
}

zt_value ec_export(int argc, const zt_value *argv, zt_value self) {
  zt_value cipher, pass;
  zt_scan_args(argc, argv, "02", &cipher, &pass);
  return ec_to_string(self, cipher, pass, true);
}

zt_value ec_to_der(zt_value self) { return ec_to_string(self, ZT_VALUE_NIL, ZT_VALUE_NIL, false); }

// The text includes the private number when the key has one. Unlike export, it runs no check on
// the key first.
zt_value ec_to_text(zt_value self) {
  EC_KEY *ec = key_of(self);
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(eECError, "BIO_new(BIO_s_mem())");
  if (!EC_KEY_print(bio, ec, 0)) {
    BIO_free(bio);
    ossl_raise(eECError, "EC_KEY_print");
  }
  return ossl_membio2str(bio);
}

// ---- groups ----
zt_value group_initialize(int argc, const zt_value *argv, zt_value self) {
  GroupRec *rec = group_rec(self);
  if (rec->group) ossl_raise(zt_eRuntimeError, "EC_GROUP is already initialized");
  zt_value a1, a2, a3, a4;
  const int n = zt_scan_args(argc, argv, "13", &a1, &a2, &a3, &a4);
  EC_GROUP *group = nullptr;
  if (n == 1) {
    if (ZT_SYMBOL_P(a1)) {
      const zt_ident id = ZT_SYM_TO_ID(a1);
      const EC_METHOD *method = nullptr;
      if (id == s_GFp_simple) method = EC_GFp_simple_method();
      else if (id == s_GFp_mont) method = EC_GFp_mont_method();
      else if (id == s_GFp_nist) method = EC_GFp_nist_method();
#ifndef OPENSSL_NO_EC2M
      else if (id == s_GF2m_simple) method = EC_GF2m_simple_method();
#endif
      if (!method)
        ossl_raise(zt_eArgError, "unknown symbol, must be :GFp_simple, :GFp_mont, :GFp_nist or :GF2m_simple");
      // This group has an arithmetic method but no curve, generator or order yet.
      group = EC_GROUP_new(method);
      if (!group) ossl_raise(eEC_GROUP, "EC_GROUP_new");
    } else if (ZT_TEST(zt_obj_is_kind_of(a1, cEC_GROUP))) {
      // A full copy that this object owns, even when a1 was borrowed from a key. It is the way to
      // keep a group independent of its key.
      group = EC_GROUP_dup(get_group(a1));
      if (!group) ossl_raise(eEC_GROUP, "EC_GROUP_dup");
    } else {
      BioPtr bio(ossl_obj2bio(a1));
      group = PEM_read_bio_ECPKParameters(bio.get(), nullptr, nullptr, nullptr);
      if (!group) {
        // The PEM attempt has consumed the input, so the DER reader needs it from the start again.
        bio_rewind(bio.get());
        group = d2i_ECPKParameters_bio(bio.get(), nullptr);
      }
      bio.reset();
      if (!group) {
        ERR_clear_error();
        const char *name = zt_string_value_cstr(&a1);
        const int nid = OBJ_sn2nid(name);
        ERR_clear_error();
        if (nid == NID_undef) ossl_raise(eEC_GROUP, "unknown curve name (%s)", name);
        group = EC_GROUP_new_by_curve_name(nid);
        if (!group) ossl_raise(eEC_GROUP, "unable to create curve (%s)", name);
        EC_GROUP_set_asn1_flag(group, OPENSSL_EC_NAMED_CURVE);
        EC_GROUP_set_point_conversion_form(group, POINT_CONVERSION_UNCOMPRESSED);
      }
    }
  } else if (n == 4) {
    if (!ZT_SYMBOL_P(a1)) ossl_raise(zt_eArgError, "unknown argument, must be :GFp or :GF2m");
    // These hold any numbers GetBNPtr converts, so the collector cannot take them while the curve
    // is being built.
    volatile zt_value k1 = ZT_VALUE_NIL, k2 = ZT_VALUE_NIL, k3 = ZT_VALUE_NIL;
    // Every number is required; nil would reach the library as a missing one.
    for (zt_value v : {a2, a3, a4})
      if (ZT_NIL_P(v)) zt_raise(zt_eTypeError, "Cannot convert into OpenSSL::BN");
    BIGNUM *p = GetBNPtr(a2, &k1), *a = GetBNPtr(a3, &k2), *b = GetBNPtr(a4, &k3);
    const zt_ident id = ZT_SYM_TO_ID(a1);
    if (id == s_GFp) {
      // The curve is y^2 = x^3 + ax + b modulo the prime p. No generator or order is set, so
      // generator and order raise until set_generator has been called.
      group = EC_GROUP_new_curve_GFp(p, a, b, ossl_bn_ctx);
#ifndef OPENSSL_NO_EC2M
    } else if (id == s_GF2m) {
      // Here p encodes the reduction polynomial of the binary field, and the curve is y^2 + xy =
      // x^3 + ax^2 + b.
      group = EC_GROUP_new_curve_GF2m(p, a, b, ossl_bn_ctx);
#endif
    } else {
      ossl_raise(zt_eArgError, "unknown symbol, must be :GFp or :GF2m");
    }
    k1 = ZT_VALUE_NIL;
    k2 = ZT_VALUE_NIL;
    k3 = ZT_VALUE_NIL;
    if (!group) ossl_raise(eEC_GROUP, "EC_GROUP_new_by_GF*");
  } else {
    ossl_raise(zt_eArgError, "wrong number of arguments");
  }
  rec->group = group;
  rec->borrowed = 0;
  return self;
}

// Both sides must hold a group; an uninitialized one raises instead of comparing unequal.
// point_eql also calls this directly, with the @group values of its two points.
zt_value group_eql(zt_value self, zt_value other) {
  EC_GROUP *a = get_group(self);
  EC_GROUP *b = arg_group(other);
  const int r = EC_GROUP_cmp(a, b, ossl_bn_ctx);
  ERR_clear_error();
  return ZT_BOOL(r != 1);
}

// Returns a copy, so changing the point leaves the group's generator as it was. Groups built from
// a bare equation have none until set_generator and raise here.
zt_value group_generator(zt_value self) {
  const EC_POINT *gen = EC_GROUP_get0_generator(get_group(self));
  if (!gen) ossl_raise(eEC_POINT, "EC_POINT_dup");
  return point_dup(gen, self);
}

// The library copies all three values. If this group was obtained from a key, the change is made
// to the key's own group.
zt_value group_set_generator(zt_value self, zt_value gen, zt_value order, zt_value cofactor) {
  EC_GROUP *group = get_group(self);
  EC_POINT *point = arg_point(gen);
  volatile zt_value k1 = ZT_VALUE_NIL, k2 = ZT_VALUE_NIL;
  BIGNUM *o = GetBNPtr(order, &k1), *c = GetBNPtr(cofactor, &k2);
  const int r = EC_GROUP_set_generator(group, point, o, c);
  k1 = ZT_VALUE_NIL;
  k2 = ZT_VALUE_NIL;
  if (r != 1) ossl_raise(eEC_GROUP, "EC_GROUP_set_generator");
  return self;
}

// The library writes into the number inside a fresh object. An order that was never set reads as
// zero, which the library reports as failure, so it raises.
zt_value group_order(zt_value self) {
  EC_GROUP *group = get_group(self);
  zt_value bn = ossl_bn_new(nullptr);
  if (EC_GROUP_get_order(group, GetBNPtr(bn, nullptr), ossl_bn_ctx) != 1)
    ossl_raise(eEC_GROUP, "EC_GROUP_get_order");
  return bn;
}

zt_value group_cofactor(zt_value self) {
  EC_GROUP *group = get_group(self);
  zt_value bn = ossl_bn_new(nullptr);
  if (EC_GROUP_get_cofactor(group, GetBNPtr(bn, nullptr), ossl_bn_ctx) != 1)
    ossl_raise(eEC_GROUP, "EC_GROUP_get_cofactor");
  return bn;
}

// A detached or uninitialized group gives nil here, where get_group would raise. A group without a
// known name gives "UNDEF", the short name of the undefined identifier.
zt_value group_curve_name(zt_value self) {
  GroupRec *rec = group_rec(self);
  if (!rec->group) return ZT_VALUE_NIL;
  return zt_str_new_cstr(OBJ_nid2sn(EC_GROUP_get_curve_name(rec->group)));
}

zt_value group_asn1_flag(zt_value self) {
  return ZT_INT2NUM(EC_GROUP_get_asn1_flag(get_group(self)));
}

// NAMED_CURVE makes exports write just the curve's identifier; 0 makes them write the full
// parameters.
zt_value group_set_asn1_flag(zt_value self, zt_value flag) {
  EC_GROUP_set_asn1_flag(get_group(self), ZT_NUM2INT(flag));
  return flag;
}

zt_value group_conv_form(zt_value self) {
  const int form = EC_GROUP_get_point_conversion_form(get_group(self));
  switch (form) {
    case POINT_CONVERSION_UNCOMPRESSED: return ZT_ID_TO_SYM(ID_uncompressed);
    case POINT_CONVERSION_COMPRESSED: return ZT_ID_TO_SYM(ID_compressed);
    case POINT_CONVERSION_HYBRID: return ZT_ID_TO_SYM(ID_hybrid);
    default:
      ossl_raise(eEC_GROUP, "unsupported point conversion form: %d, this module should be updated",
                 form);
  }
}

// Sets how points of this group are encoded, which to_bn follows. On a 256-bit curve a compressed
// point takes 33 bytes, and an uncompressed or hybrid one 65.
zt_value group_set_conv_form(zt_value self, zt_value form_v) {
  EC_GROUP *group = get_group(self);
  point_conversion_form_t form;
  // Symbols are compared by identity, so a string such as "compressed" matches none of the
  // branches and raises.
  if (form_v == ZT_ID_TO_SYM(ID_uncompressed)) form = POINT_CONVERSION_UNCOMPRESSED;
  else if (form_v == ZT_ID_TO_SYM(ID_compressed)) form = POINT_CONVERSION_COMPRESSED;
  else if (form_v == ZT_ID_TO_SYM(ID_hybrid)) form = POINT_CONVERSION_HYBRID;
  else ossl_raise(zt_eArgError, "form must be :compressed, :uncompressed, or :hybrid");
  EC_GROUP_set_point_conversion_form(group, form);
  return form_v;
}

// The seed is binary and may contain zero bytes, so the string is built from its length. A group
// without a seed gives nil.
zt_value group_seed(zt_value self) {
  EC_GROUP *group = get_group(self);
  const size_t len = EC_GROUP_get_seed_len(group);
  if (len == 0) return ZT_VALUE_NIL;
  return zt_str_new(reinterpret_cast<const char *>(EC_GROUP_get0_seed(group)), (long)len);
}

zt_value group_set_seed(zt_value self, zt_value seed) {
  EC_GROUP *group = get_group(self);
  zt_string_value(&seed);
  const size_t len = (size_t)zt_string_length(seed);
  // The library returns the number of bytes stored, not 1, so success means getting the full
  // length back.
  if (EC_GROUP_set_seed(group, reinterpret_cast<const unsigned char *>(zt_string_ptr(seed)), len) != len)
    ossl_raise(eEC_GROUP, "EC_GROUP_set_seed");
  return seed;
}

// The size of the field in bits, for example 256 for prime256v1.
zt_value group_degree(zt_value self) { return ZT_INT2NUM(EC_GROUP_get_degree(get_group(self))); }

// The output can be passed to Group.new, which reads both forms. Whether it holds a name or the
// full parameters depends on the group's asn1_flag.
zt_value group_to_string(zt_value self, bool pem) {
  EC_GROUP *group = get_group(self);
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(eEC_GROUP, "BIO_new(BIO_s_mem())");
  const int r = pem ? PEM_write_bio_ECPKParameters(bio, group) : i2d_ECPKParameters_bio(bio, group);
  if (r != 1) {
    BIO_free(bio);
    ossl_raise(eECError, nullptr);
  }
  return ossl_membio2str(bio);
}
zt_value group_to_pem(zt_value self) { return group_to_string(self, true); }
zt_value group_to_der(zt_value self) { return group_to_string(self, false); }

zt_value group_to_text(zt_value self) {
  EC_GROUP *group = get_group(self);
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(eEC_GROUP, "BIO_new(BIO_s_mem())");
  if (!ECPKParameters_print(bio, group, 0)) {
    BIO_free(bio);
    ossl_raise(eEC_GROUP, nullptr);
  }
  return ossl_membio2str(bio);
}

// ---- points ----
zt_value point_initialize(int argc, const zt_value *argv, zt_value self) {
  PointRec *rec = point_rec(self);
  if (rec->point) ossl_raise(eEC_POINT, "EC_POINT already initialized");
  zt_value a1, a2;
  const int n = zt_scan_args(argc, argv, "11", &a1, &a2);
  EC_POINT *point = nullptr;
  zt_value group_v;
  if (n == 1) {
    if (ZT_TEST(zt_obj_is_kind_of(a1, cEC_POINT))) {
      group_v = zt_ivar_get(a1, id_group_ivar);
      EC_GROUP *group = arg_group(group_v);
      // The coordinates are copied but the group object is shared, so a later change to that group
      // is seen by both points.
      point = EC_POINT_dup(get_point(a1), group);
    } else if (ZT_TEST(zt_obj_is_kind_of(a1, cEC_GROUP))) {
      group_v = a1;
      point = EC_POINT_new(get_group(a1));
    } else {
      ossl_raise(eEC_POINT,
                 "wrong argument type: must be OpenSSL::PKey::EC::Point or OpenSSL::Pkey::EC::Group");
    }
  } else {
    if (!ZT_TEST(zt_obj_is_kind_of(a1, cEC_GROUP)))
      ossl_raise(zt_eArgError, "1st argument must be OpenSSL::PKey::EC::Group");
    group_v = a1;
    EC_GROUP *group = get_group(a1);
    if (!ZT_TEST(zt_obj_is_kind_of(a2, cBN))) ossl_raise(eEC_POINT, "unknown type for 2nd arg");
    // The number is read as the bytes of an encoded point, the reverse of to_bn. An encoding that
    // does not give a point on the curve yields null and raises below.
    point = EC_POINT_bn2point(group, GetBNPtr(a2, nullptr), nullptr, ossl_bn_ctx);
  }
  if (!point) ossl_raise(eEC_POINT, nullptr);
  rec->point = point;
  zt_ivar_set(self, id_group_ivar, group_v);
  return self;
}

zt_value point_eql(zt_value self, zt_value other) {
  zt_value g1 = zt_ivar_get(self, id_group_ivar);
  zt_value g2 = zt_ivar_get(other, id_group_ivar);
  // Coordinates can be compared only within one curve, so points of different groups are unequal
  // without being looked at.
  if (group_eql(g1, g2) == ZT_VALUE_FALSE) return ZT_VALUE_FALSE;
  EC_POINT *a = get_point(self);
  EC_POINT *b = arg_point(other);
  EC_GROUP *group = arg_group(g1);
  const int r = EC_POINT_cmp(group, a, b, ossl_bn_ctx);
  ERR_clear_error();
  return ZT_BOOL(r != 1);
}

zt_value point_is_infinity(zt_value self) {
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  const int r = EC_POINT_is_at_infinity(group, point);
  if (r == 1) return ZT_VALUE_TRUE;
  if (r == 0) return ZT_VALUE_FALSE;
  ossl_raise(eEC_POINT, "EC_POINT_is_at_infinity");
}

// The point at infinity counts as being on the curve.
zt_value point_is_on_curve(zt_value self) {
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  const int r = EC_POINT_is_on_curve(group, point, ossl_bn_ctx);
  if (r == 1) return ZT_VALUE_TRUE;
  if (r == 0) return ZT_VALUE_FALSE;
  ossl_raise(eEC_POINT, "EC_POINT_is_on_curve");
}

// Rescales the internal projective coordinates so that Z is 1. The point keeps its value, and self
// is changed in place.
zt_value point_make_affine(zt_value self) {
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  if (EC_POINT_make_affine(group, point, ossl_bn_ctx) != 1) ossl_raise(eEC_POINT, "EC_POINT_make_affine");
  return self;
}

// Negates the point in place; over a prime field (x, y) becomes (x, p - y). Adding the result to
// the original gives infinity.
zt_value point_invert(zt_value self) {
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  if (EC_POINT_invert(group, point, ossl_bn_ctx) != 1) ossl_raise(eEC_POINT, "EC_POINT_invert");
  return self;
}

zt_value point_set_to_infinity(zt_value self) {
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  if (EC_POINT_set_to_infinity(group, point) != 1) ossl_raise(eEC_POINT, "EC_POINT_set_to_infinity");
  return self;
}

zt_value point_to_bn(zt_value self) {
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  zt_value bn = zt_obj_alloc(cBN);
  // The encoding follows the group's conversion form, so the same point gives different numbers
  // under different forms. Decoding accepts each of them.
  if (!EC_POINT_point2bn(group, point, EC_GROUP_get_point_conversion_form(group),
                         GetBNPtr(bn, nullptr), ossl_bn_ctx))
    ossl_raise(eEC_POINT, "EC_POINT_point2bn");
  return bn;
}

// With a number, computes s1 * self plus s2 * generator if s2 is given. With arrays, sums each
// number times its point, self being the first point, plus s3 * generator if given. The result is
// a new point in the same group.
zt_value point_mul(int argc, const zt_value *argv, zt_value self) {
  zt_value s1, s2, s3;
  const int n = zt_scan_args(argc, argv, "12", &s1, &s2, &s3);
  zt_value group_v = zt_ivar_get(self, id_group_ivar);
  EC_POINT *point;
  EC_GROUP *group = point_group(self, &point);
  zt_value r = point_alloc(cEC_POINT);
  // Called directly to build the result in the group object of self; the library then overwrites
  // its value.
  point_initialize(1, &group_v, r);
  EC_POINT *rp = get_point(r);
  if (ZT_TEST(zt_obj_is_kind_of(s1, cBN))) {
    volatile zt_value k = ZT_VALUE_NIL;
    BIGNUM *k1 = GetBNPtr(s1, nullptr);
    BIGNUM *k2 = n >= 2 && !ZT_NIL_P(s2) ? GetBNPtr(s2, &k) : nullptr;
    // The generator's factor comes before the point. For mul(3, 5), k2 is 5 and k1 is 3, which
    // gives 5 * generator + 3 * self.
    const int ok = EC_POINT_mul(group, rp, k2, point, k1, ossl_bn_ctx);
    k = ZT_VALUE_NIL;
    if (ok != 1) ossl_raise(eEC_POINT, "Multiplication failed");
    return r;
  }
  zt_check_type(s1, T_ARRAY);
  if (!ZT_TEST(zt_obj_is_kind_of(s2, zt_cArray))) zt_raise(zt_eTypeError, "Argument2 must be an array");
  // The numbers stay reachable through keep while the library reads them.
  zt_value keep = zt_ary_new();
  std::vector<const BIGNUM *> nums;
  for (long i = 0; i < zt_array_length(s1); i++) {
    zt_value v = zt_array_ptr(s1)[i];
    if (ZT_NIL_P(v)) zt_raise(zt_eTypeError, "Cannot convert into OpenSSL::BN");
    volatile zt_value tmp = ZT_VALUE_NIL;
    // The vector stores bare pointers that the collector does not follow, so each converted number
    // is also pushed to keep.
    nums.push_back(GetBNPtr(v, &tmp));
    zt_ary_push(keep, tmp);
  }
  // Self takes the first place, so the first number belongs to it: mul([2, 3], [q]) computes 2 *
  // self + 3 * q.
  zt_ary_unshift(s2, self);
  std::vector<const EC_POINT *> points;
  for (long i = 0; i < zt_array_length(s2); i++) points.push_back(arg_point(zt_array_ptr(s2)[i]));
  // The library reads one number for each point, so a shorter list would be read past its end.
  // Surplus numbers are ignored: with three numbers and two points the third has no effect.
  if (nums.size() < points.size())
    zt_raise(zt_eArgError, "%zu numbers for %zu points", nums.size(), points.size());
  volatile zt_value k = ZT_VALUE_NIL;
  BIGNUM *k2 = n == 3 && !ZT_NIL_P(s3) ? GetBNPtr(s3, &k) : nullptr;
  const int ok = EC_POINTs_mul(group, rp, k2, points.size(), points.data(), nums.data(), ossl_bn_ctx);
  k = ZT_VALUE_NIL;
  (void)keep;
  if (ok != 1) ossl_raise(eEC_POINT, "Multiplication failed");
  return r;
}

// The constructors do the copying instead: new with an existing key, group or point duplicates it
// through the library's own function.
void no_copy(zt_value klass) {
  for (const char *name : {"copy", "clone", "dup", "initialize_copy"}) zt_undef_method(klass, name);
}

}  // namespace

// Takes over the caller's reference to pkey, even when it raises over a wrong key type. A null
// pkey gives an object with an empty key that has no group.
zt_value ossl_ec_new(EVP_PKEY *pkey) {
  if (!pkey) {
    EC_KEY *ec = EC_KEY_new();
    if (!ec) ossl_raise(eECError, nullptr);
    pkey = pkey_assign_new(EVP_PKEY_EC, ec);
    if (!pkey) {
      EC_KEY_free(ec);
      ossl_raise(eECError, nullptr);
    }
  } else if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) {
    // The reference was handed to this function, so it has to be dropped before the raise.
    EVP_PKEY_free(pkey);
    ossl_raise(zt_eTypeError, "Not a EC key!");
  }
  return pkey_wrap(cEC, pkey);
}

void Init_ossl_ec() {
  // The classes are created from the outside in, since Group and Point are nested in EC and each
  // error class in its own class. The symbols must be interned before a method can compare against
  // them.
  eECError = zt_define_class_under(mPKey, "ECError", ePKeyError);
  cEC = zt_define_class_under(mPKey, "EC", cPKey);
  cEC_GROUP = zt_define_class_under(cEC, "Group", zt_cObject);
  cEC_POINT = zt_define_class_under(cEC, "Point", zt_cObject);
  eEC_GROUP = zt_define_class_under(cEC_GROUP, "Error", eOSSLError);
  eEC_POINT = zt_define_class_under(cEC_POINT, "Error", eOSSLError);
  s_GFp = zt_intern("GFp");
  s_GF2m = zt_intern("GF2m");
  s_GFp_simple = zt_intern("GFp_simple");
  s_GFp_mont = zt_intern("GFp_mont");
  s_GFp_nist = zt_intern("GFp_nist");
  s_GF2m_simple = zt_intern("GF2m_simple");
  ID_uncompressed = zt_intern("uncompressed");
  ID_compressed = zt_intern("compressed");
  ID_hybrid = zt_intern("hybrid");
  id_group_ivar = zt_intern("@group");
  id_key_ivar = zt_intern("@key");
  id_group_set = zt_intern("group=");
  id_group = zt_intern("group");
  zt_define_const(cEC, "NAMED_CURVE", ZT_INT2NUM(OPENSSL_EC_NAMED_CURVE));

  using zolt::method_fn;
  zt_define_singleton_method(cEC, "builtin_curves", method_fn(ec_s_builtin_curves), 0);
  zolt::define_methods(cEC, {
      {"initialize", method_fn(ec_initialize), -1},
      {"group", method_fn(ec_group), 0},
      {"group=", method_fn(ec_set_group), 1},
      {"private_key", method_fn(ec_private_key), 0},
      {"private_key=", method_fn(ec_set_private_key), 1},
      {"public_key", method_fn(ec_public_key), 0},
      {"public_key=", method_fn(ec_set_public_key), 1},
      {"private_key?", method_fn(ec_has_private), 0},
      {"public_key?", method_fn(ec_has_public), 0},
      {"generate_key", method_fn(ec_generate_key), 0},
      {"check_key", method_fn(ec_check_key), 0},
      {"dh_compute_key", method_fn(ec_dh_compute_key), 1},
      {"dsa_sign_asn1", method_fn(ec_dsa_sign_asn1), 1},
      {"dsa_verify_asn1", method_fn(ec_dsa_verify_asn1), 2},
      {"export", method_fn(ec_export), -1},
  });
  zt_define_alias(cEC, "to_pem", "export");
  // The key base's sign asks private?: an EC key answers it as private_key?.
  zt_define_alias(cEC, "private?", "private_key?");
  zt_define_alias(cEC, "public?", "public_key?");
  zolt::define_methods(cEC, {
      {"to_der", method_fn(ec_to_der), 0},
      {"to_text", method_fn(ec_to_text), 0},
  });

  zt_define_alloc_func(cEC_GROUP, group_alloc);
  zolt::define_methods(cEC_GROUP, {
      {"initialize", method_fn(group_initialize), -1},
      {"eql?", method_fn(group_eql), 1},
  });
  zt_define_alias(cEC_GROUP, "==", "eql?");
  zolt::define_methods(cEC_GROUP, {
      {"generator", method_fn(group_generator), 0},
      {"set_generator", method_fn(group_set_generator), 3},
      {"order", method_fn(group_order), 0},
      {"cofactor", method_fn(group_cofactor), 0},
      {"curve_name", method_fn(group_curve_name), 0},
      {"asn1_flag", method_fn(group_asn1_flag), 0},
      {"asn1_flag=", method_fn(group_set_asn1_flag), 1},
      {"point_conversion_form", method_fn(group_conv_form), 0},
      {"point_conversion_form=", method_fn(group_set_conv_form), 1},
      {"seed", method_fn(group_seed), 0},
      {"seed=", method_fn(group_set_seed), 1},
      {"degree", method_fn(group_degree), 0},
      {"to_pem", method_fn(group_to_pem), 0},
      {"to_der", method_fn(group_to_der), 0},
      {"to_text", method_fn(group_to_text), 0},
  });

  zt_define_alloc_func(cEC_POINT, point_alloc);
  zt_define_method(cEC_POINT, "initialize", method_fn(point_initialize), -1);
  // Readable but not writable from scripts: a point's coordinates make sense only in the group it
  // was created with.
  zt_define_attr(cEC_POINT, "group", 1, 0);
  zt_define_method(cEC_POINT, "eql?", method_fn(point_eql), 1);
  zt_define_alias(cEC_POINT, "==", "eql?");
  zolt::define_methods(cEC_POINT, {
      {"infinity?", method_fn(point_is_infinity), 0},
      {"on_curve?", method_fn(point_is_on_curve), 0},
      {"make_affine!", method_fn(point_make_affine), 0},
      {"invert!", method_fn(point_invert), 0},
      {"set_to_infinity!", method_fn(point_set_to_infinity), 0},
      {"to_bn", method_fn(point_to_bn), 0},
      {"mul", method_fn(point_mul), -1},
  });
  no_copy(cEC);
  no_copy(cEC_GROUP);
  no_copy(cEC_POINT);
}
