// OpenSSL::Cipher: one library cipher context per object.
//
// The wrapper remembers the key and IV it was given and hands them to the library again
// whenever the direction changes: the library computes a key schedule for the direction
// in force when the key arrives, so key=, iv= and encrypt in any order give the standard
// result. Until a key is set (key=, pkcs5_keyivgen or the password form), update and final
// refuse to run rather than encrypt under a built-in key.
#include "ossl.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Drives the library's cipher contexts from script objects, from choosing an algorithm to
// streaming data and handling GCM tags. Each object gets a CipherRec, attached when it is
// initialised or copied, and get_rec stops the other methods until that record has a cipher.
// Methods that supply a key or IV store it in the record and call apply, which restarts the
// context from the stored values. Data then flows through update and ends with final, both of
// which go through check_key first.
zt_value cCipher, eCipherError;

namespace {

// The IV (and, by its first 8 bytes, the salt) of the deprecated password form of
// encrypt/decrypt when no IV is given.
constexpr char kDefaultPasswordIV[] = "OpenSSL for Zolt rulez.";
// The password form copies kMaxIV bytes out of this text, so it must never become shorter than 16.
static_assert(sizeof kDefaultPasswordIV - 1 == 23);

constexpr int kMaxKey = EVP_MAX_KEY_LENGTH;  // 64
constexpr int kMaxIV = EVP_MAX_IV_LENGTH;    // 16
constexpr int kDefaultTagLength = 16;

// The state behind one object. The flags say whether key and iv hold values to be given to the
// library; until then the zeroed arrays are not used.
struct CipherRec {
  EVP_CIPHER_CTX *ctx = nullptr;
  unsigned char key[kMaxKey] = {};
  unsigned char iv[kMaxIV] = {};
  bool key_set = false;
  bool iv_set = false;
  // The key is wiped before its memory is returned; the library clears its own copy when the
  // context is freed.
  ~CipherRec() {
    OPENSSL_cleanse(key, sizeof key);
    EVP_CIPHER_CTX_free(ctx);
  }
};

void cipher_free(void *p) { delete static_cast<CipherRec *>(p); }

// The object starts with a null record, which is how cipher_initialize tells a new object from one
// already set up.
zt_value cipher_alloc(zt_value klass) {
  return zt_data_object_alloc(klass, nullptr, nullptr, cipher_free);
}

// May return null, for an object that was allocated but not initialised; callers that need a
// usable cipher go through get_rec.
CipherRec *raw_rec(zt_value self) {
  zt_check_type(self, T_DATA);
  return static_cast<CipherRec *>(ZT_DATA_PTR(self));
}

// A record whose context has a cipher; anything else is "not initialised".
CipherRec *get_rec(zt_value self) {
  CipherRec *rec = raw_rec(self);
  // Three states fail here: no record, a record whose context could not be allocated, and a
  // context left without a cipher because its name was not supported.
  if (!rec || !rec->ctx || !EVP_CIPHER_CTX_get0_cipher(rec->ctx))
    zt_raise(zt_eRuntimeError, "Cipher not inititalized!");
  return rec;
}

CipherRec *new_rec(zt_value self) {
  auto *rec = new CipherRec;
  // The record is attached before the context is allocated, so if that step raises, the object
  // already owns the record and cipher_free releases it.
  ZT_DATA_PTR(self) = rec;
  rec->ctx = EVP_CIPHER_CTX_new();
  if (!rec->ctx) ossl_raise(eCipherError, nullptr);
  return rec;
}

const EVP_CIPHER *cipher_of(CipherRec *rec) { return EVP_CIPHER_CTX_get0_cipher(rec->ctx); }

// Ciphers with a key length of 0, such as the null cipher, can run without a key.
bool needs_key(CipherRec *rec) { return EVP_CIPHER_CTX_get_key_length(rec->ctx) > 0; }

// Gives the library the remembered key and IV, with a direction (-1 keeps it).
void apply(CipherRec *rec, int enc) {
  // Null arguments mean "leave as is": the cipher stays, and so does a key or IV that was not
  // remembered. Giving the remembered ones again also drops any partly filled block, so calling
  // this in mid-stream starts the stream over.
  if (!EVP_CipherInit_ex(rec->ctx, nullptr, nullptr, rec->key_set ? rec->key : nullptr,
                         rec->iv_set ? rec->iv : nullptr, enc))
    ossl_raise(eCipherError, nullptr);
}

// Relies on the flag and not on the key bytes, since an all-zero key given by the caller is still
// a key.
void check_key(CipherRec *rec) {
  if (!rec->key_set && needs_key(rec)) ossl_raise(eCipherError, "key not set");
}

// Only the three AES-GCM ciphers count as authenticated; the tag methods and authenticated? all
// depend on this answer.
bool is_gcm(CipherRec *rec) {
  switch (EVP_CIPHER_CTX_get_nid(rec->ctx)) {
    case NID_aes_128_gcm:
    case NID_aes_192_gcm:
    case NID_aes_256_gcm:
      return true;
    default:
      return false;
  }
}

zt_value cipher_initialize(zt_value self, zt_value name) {
  const char *cname = zt_string_value_ptr(&name);
  // An object can be set up only once, and a failed attempt counts: new_rec runs before the name
  // is looked up, so after an unsupported name a second initialize raises here.
  if (raw_rec(self)) zt_raise(zt_eRuntimeError, "Cipher already inititalized!");
  CipherRec *rec = new_rec(self);
  const EVP_CIPHER *cipher = EVP_get_cipherbyname(cname);
  if (!cipher) zt_raise(zt_eRuntimeError, "unsupported cipher algorithm (%s)", cname);
  // Only the cipher is chosen here. Key and IV are null and -1 names no direction, so those come
  // later through apply.
  if (!EVP_CipherInit_ex(rec->ctx, cipher, nullptr, nullptr, nullptr, -1))
    ossl_raise(eCipherError, nullptr);
  return self;
}

zt_value cipher_copy(zt_value self, zt_value other) {
  zt_check_frozen_inline(self);
  if (self == other) return self;
  // initialize_copy runs on an object with no record yet, so one is made; a cipher already set up
  // reuses its own.
  CipherRec *rec = raw_rec(self);
  if (!rec) rec = new_rec(self);
  ossl_check_kind(other, cCipher);
  CipherRec *src = get_rec(other);
  // The library copy carries over the key schedule and any buffered bytes, so both objects can go
  // on from the same point. No apply is needed, and calling it would restart the stream.
  if (!EVP_CIPHER_CTX_copy(rec->ctx, src->ctx)) ossl_raise(eCipherError, nullptr);
  memcpy(rec->key, src->key, sizeof rec->key);
  memcpy(rec->iv, src->iv, sizeof rec->iv);
  // The flags must travel with the bytes, or a later encrypt or reset on the copy would leave out
  // its key or IV.
  rec->key_set = src->key_set;
  rec->iv_set = src->iv_set;
  return self;
}

zt_value cipher_s_ciphers(zt_value) {
  std::vector<std::string> names;
  OBJ_NAME_do_all_sorted(
      OBJ_NAME_TYPE_CIPHER_METH,
      [](const OBJ_NAME *name, void *arg) {
        // The callback is called from C code, through which a C++ exception must not pass, so a
        // name that cannot be stored is dropped from the list.
        try {
          static_cast<std::vector<std::string> *>(arg)->emplace_back(name->name);
        } catch (...) {
        }
      },
      &names);
  zt_value ary = zt_ary_new();
  for (const std::string &n : names) zt_ary_push(ary, zt_str_new(n.data(), (long)n.size()));
  return ary;
}

zt_value cipher_reset(zt_value self) {
  // Restarts from the remembered key and IV in the same direction, ready for a new message.
  apply(get_rec(self), -1);
  return self;
}

// Shared by encrypt (enc 1) and decrypt (enc 0). Without arguments it only sets the direction;
// with a password it also derives a key, replacing a key and IV set earlier.
zt_value cipher_init(int argc, const zt_value *argv, zt_value self, int enc) {
  zt_value pass, init_v;
  const int n = zt_scan_args(argc, argv, "02", &pass, &init_v);
  if (n == 0) {
    apply(get_rec(self), enc);
    return self;
  }
  const char *cname = zt_class2name(zt_obj_class(self));
  zt_warn("arguments for %s#encrypt and %s#decrypt were deprecated; use %s#pkcs5_keyivgen to "
          "derive key and IV",
          cname, cname, cname);
  zt_string_value(&pass);
  CipherRec *rec = get_rec(self);
  unsigned char iv[kMaxIV];
  // The default fills the IV with the first 16 characters, "OpenSSL for Zolt", and the first 8 of
  // those act as the salt.
  if (n < 2 || ZT_NIL_P(init_v)) {
    memcpy(iv, kDefaultPasswordIV, sizeof iv);
  } else {
    zt_string_value(&init_v);
    // An IV shorter than 16 bytes is padded with zeros and a longer one is cut: 10 bytes given
    // leave 6 zero bytes at the end.
    memset(iv, 0, sizeof iv);
    const size_t len = (size_t)zt_string_length(init_v);
    memcpy(iv, zt_string_ptr(init_v), len < sizeof iv ? len : sizeof iv);
  }
  const int passlen = zt_long2int_inline(zt_string_length(pass));
  // One MD5 round, with the first 8 bytes of iv as salt. The null last argument discards the
  // derived IV, because the one built above is used instead.
  EVP_BytesToKey(cipher_of(rec), EVP_md5(), iv,
                 reinterpret_cast<const unsigned char *>(zt_string_ptr(pass)), passlen, 1,
                 rec->key, nullptr);
  memcpy(rec->iv, iv, sizeof iv);
  rec->key_set = rec->iv_set = true;
  apply(rec, enc);
  return self;
}

zt_value cipher_encrypt(int argc, const zt_value *argv, zt_value self) {
  return cipher_init(argc, argv, self, 1);
}
zt_value cipher_decrypt(int argc, const zt_value *argv, zt_value self) {
  return cipher_init(argc, argv, self, 0);
}

// Derives both key and IV from a password and remembers them, so a later encrypt or decrypt can
// hand them over again. The direction stays as it was, and the method returns nil.
zt_value cipher_pkcs5_keyivgen(int argc, const zt_value *argv, zt_value self) {
  zt_value pass, salt_v, iter_v, digest_v;
  zt_scan_args(argc, argv, "13", &pass, &salt_v, &iter_v, &digest_v);
  zt_string_value(&pass);
  const unsigned char *salt = nullptr;
  if (!ZT_NIL_P(salt_v)) {
    zt_string_value(&salt_v);
    // EVP_BytesToKey reads exactly 8 salt bytes and takes no length, so any other size must be
    // refused here. With nil the salt pointer stays null and no salt is mixed in.
    if (zt_string_length(salt_v) != PKCS5_SALT_LEN)
      ossl_raise(eCipherError, "salt must be an 8-octet string");
    salt = reinterpret_cast<const unsigned char *>(zt_string_ptr(salt_v));
  }
  const int iter = ZT_NIL_P(iter_v) ? 2048 : ZT_NUM2INT(iter_v);
  const EVP_MD *md = ZT_NIL_P(digest_v) ? EVP_md5() : GetDigestPtr(digest_v);
  CipherRec *rec = get_rec(self);
  const int passlen = zt_long2int_inline(zt_string_length(pass));
  unsigned char key[kMaxKey], iv[kMaxIV];
  EVP_BytesToKey(cipher_of(rec), md, salt,
                 reinterpret_cast<const unsigned char *>(zt_string_ptr(pass)), passlen, iter,
                 key, iv);
  memcpy(rec->key, key, sizeof key);
  memcpy(rec->iv, iv, sizeof iv);
  // The working copies on the stack are wiped; OPENSSL_cleanse is used because a plain memset on
  // dying variables may be optimised away.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  rec->key_set = rec->iv_set = true;
  apply(rec, -1);
  return ZT_VALUE_NIL;
}

// Returns the output ready so far, which can be shorter than the input or empty, because a block
// cipher holds back an incomplete block for the next call or for final.
zt_value cipher_update(int argc, const zt_value *argv, zt_value self) {
  zt_value data, buf;
  const int n = zt_scan_args(argc, argv, "11", &data, &buf);
  zt_string_value(&data);
  const int64_t len = zt_string_length(data);
  if (len == 0) zt_raise(zt_eArgError, "data must not be empty");
  CipherRec *rec = get_rec(self);
  const int block = EVP_CIPHER_CTX_get_block_size(rec->ctx);
  // Checked while the length is still 64 bits wide: past this point both len and len + block fit
  // an int.
  if (len > INT_MAX - block) zt_raise(zt_eArgError, "data too big to make output buffer");
  check_key(rec);
  // One block more than the input, since bytes held from earlier calls may come out too.
  // Encrypting 20 bytes first with AES-CBC reserves 36, writes 16 and holds 4 back.
  const int out_size = (int)len + block;
  if (n < 2 || ZT_NIL_P(buf)) {
    buf = zt_str_new(nullptr, out_size);
  } else {
    zt_string_value(&buf);
    zt_str_resize(buf, out_size);
  }
  int out_len = 0;
  if (!EVP_CipherUpdate(rec->ctx, reinterpret_cast<unsigned char *>(zt_string_ptr(buf)), &out_len,
                        reinterpret_cast<const unsigned char *>(zt_string_ptr(data)), (int)len))
    ossl_raise(eCipherError, nullptr);
  // Cuts the string to what was written, so the unused end of the buffer never reaches the caller.
  zt_str_set_len(buf, out_len);
  return buf;
}

// Writes out the held-back bytes, one block at most: with AES-CBC and padding on, 4 left over get
// 12 bytes of padding and come out as 16. When decrypting, bad padding or a GCM tag that does not
// match makes the library fail, which raises.
zt_value cipher_final(zt_value self) {
  CipherRec *rec = get_rec(self);
  check_key(rec);
  zt_value str = zt_str_new(nullptr, EVP_CIPHER_CTX_get_block_size(rec->ctx));
  int out_len = 0;
  if (!EVP_CipherFinal_ex(rec->ctx, reinterpret_cast<unsigned char *>(zt_string_ptr(str)),
                          &out_len))
    ossl_raise(eCipherError, nullptr);
  zt_str_set_len(str, out_len);
  return str;
}

zt_value cipher_name(zt_value self) {
  return zt_str_new_cstr(OBJ_nid2sn(EVP_CIPHER_get_nid(cipher_of(get_rec(self)))));
}

zt_value cipher_set_key(zt_value self, zt_value key) {
  zt_string_value(&key);
  CipherRec *rec = get_rec(self);
  // Asks the context and not the cipher, so a length set through key_len= is respected.
  const int need = EVP_CIPHER_CTX_get_key_length(rec->ctx);
  if (zt_string_length(key) < need) ossl_raise(eCipherError, "key length too short");
  // Clears what a longer earlier key may have left behind the new one. A key may be longer than
  // needed: of 40 bytes for AES-256 all are stored, but the library reads the first 32.
  memset(rec->key, 0, sizeof rec->key);
  const size_t len = (size_t)zt_string_length(key);
  memcpy(rec->key, zt_string_ptr(key), len < sizeof rec->key ? len : sizeof rec->key);
  rec->key_set = true;
  apply(rec, -1);
  return key;
}

zt_value cipher_set_iv(zt_value self, zt_value iv) {
  zt_string_value(&iv);
  CipherRec *rec = get_rec(self);
  // Ciphers without an IV, such as ECB modes, need 0 bytes here, so any string passes.
  const int need = EVP_CIPHER_CTX_get_iv_length(rec->ctx);
  if (zt_string_length(iv) < need) ossl_raise(eCipherError, "iv length too short");
  memset(rec->iv, 0, sizeof rec->iv);
  const size_t len = (size_t)zt_string_length(iv);
  memcpy(rec->iv, zt_string_ptr(iv), len < sizeof rec->iv ? len : sizeof rec->iv);
  rec->iv_set = true;
  // Hands over the remembered key along with the IV, so a new IV in mid-stream begins a new
  // message.
  apply(rec, -1);
  return iv;
}

zt_value cipher_set_auth_data(zt_value self, zt_value data) {
  zt_string_value(&data);
  const int len = zt_long2int_inline(zt_string_length(data));
  CipherRec *rec = get_rec(self);
  int out_len = 0;
  // A null output buffer tells the library that these bytes are authenticated but not encrypted.
  // They must come after key and IV, as apply restarts the message, and before the first update.
  if (!EVP_CipherUpdate(rec->ctx, nullptr, &out_len,
                        reinterpret_cast<const unsigned char *>(zt_string_ptr(data)), len))
    ossl_raise(eCipherError, "couldn't set additional authenticated data");
  return data;
}

// Gives the tag computed while encrypting, which the library has ready only after final. A shorter
// length returns the leading bytes of the 16-byte tag.
zt_value cipher_get_auth_tag(int argc, const zt_value *argv, zt_value self) {
  zt_value len_v;
  int len = kDefaultTagLength;
  if (zt_scan_args(argc, argv, "01", &len_v) == 1) len = ZT_NUM2INT(len_v);
  CipherRec *rec = get_rec(self);
  if (!is_gcm(rec)) ossl_raise(eCipherError, "authentication tag not supported by this cipher");
  // Keeps the length within the 16-byte local buffer.
  if (len < 1 || len > 16) ossl_raise(eCipherError, "retrieving the authentication tag failed");
  unsigned char tag[16];
  if (!EVP_CIPHER_CTX_ctrl(rec->ctx, EVP_CTRL_GCM_GET_TAG, len, tag))
    ossl_raise(eCipherError, "retrieving the authentication tag failed");
  return zt_str_new(reinterpret_cast<char *>(tag), len);
}

zt_value cipher_set_auth_tag(zt_value self, zt_value tag) {
  zt_string_value(&tag);
  const int len = zt_long2int_inline(zt_string_length(tag));
  CipherRec *rec = get_rec(self);
  if (!is_gcm(rec)) ossl_raise(eCipherError, "authentication tag not supported by this cipher");
  // Stores the expected tag for the library to compare in final, so it has to be set before final.
  // The library accepts it only when decrypting and only with a length from 1 to 16.
  if (!EVP_CIPHER_CTX_ctrl(rec->ctx, EVP_CTRL_GCM_SET_TAG, len, zt_string_ptr(tag)))
    ossl_raise(eCipherError, "unable to set GCM tag");
  return tag;
}

zt_value cipher_authenticated_p(zt_value self) { return ZT_BOOL(is_gcm(get_rec(self))); }

zt_value cipher_set_key_length(zt_value self, zt_value len_v) {
  const int len = ZT_NUM2INT(len_v);
  CipherRec *rec = get_rec(self);
  if (!EVP_CIPHER_CTX_set_key_length(rec->ctx, len)) ossl_raise(eCipherError, nullptr);
  rec->key_set = false;  // a key of the old length no longer fits
  return len_v;
}

zt_value cipher_key_length(zt_value self) {
  return ZT_INT2NUM(EVP_CIPHER_get_key_length(cipher_of(get_rec(self))));
}
zt_value cipher_iv_length(zt_value self) {
  return ZT_INT2NUM(EVP_CIPHER_get_iv_length(cipher_of(get_rec(self))));
}
zt_value cipher_block_size(zt_value self) {
  return ZT_INT2NUM(EVP_CIPHER_get_block_size(cipher_of(get_rec(self))));
}

// Passed on to the library: 0 turns block padding off, and then the total length must be a
// multiple of the block size or final raises; any other number turns it on.
zt_value cipher_set_padding(zt_value self, zt_value flag) {
  const int pad = ZT_NUM2INT(flag);
  if (!EVP_CIPHER_CTX_set_padding(get_rec(self)->ctx, pad)) ossl_raise(eCipherError, nullptr);
  return flag;
}

}  // namespace

// The returned cipher is borrowed from the object's context, so the object must outlive its use.
const EVP_CIPHER *GetCipherPtr(zt_value v) {
  ossl_check_kind(v, cCipher);
  return cipher_of(get_rec(v));
}

// Builds an object from a library cipher without running initialize. It has no key yet, so the
// caller must set one before update or final.
zt_value ossl_cipher_new(const EVP_CIPHER *cipher) {
  zt_value obj = cipher_alloc(cCipher);
  CipherRec *rec = new_rec(obj);
  if (!EVP_CipherInit_ex(rec->ctx, cipher, nullptr, nullptr, nullptr, -1))
    ossl_raise(eCipherError, nullptr);
  return obj;
}

void Init_ossl_cipher() {
  cCipher = zt_define_class_under(mOSSL, "Cipher", zt_cObject);
  // CipherError is nested under Cipher, so the class must exist first.
  eCipherError = zt_define_class_under(cCipher, "CipherError", eOSSLError);
  zt_define_alloc_func(cCipher, cipher_alloc);
  using zolt::method_fn;
  zt_define_method(cCipher, "initialize_copy", method_fn(cipher_copy), 1);
  zt_define_module_function(cCipher, "ciphers", method_fn(cipher_s_ciphers), 0);
  zolt::define_methods(cCipher, {
      {"initialize", method_fn(cipher_initialize), 1},
      {"reset", method_fn(cipher_reset), 0},
      {"encrypt", method_fn(cipher_encrypt), -1},
      {"decrypt", method_fn(cipher_decrypt), -1},
      {"pkcs5_keyivgen", method_fn(cipher_pkcs5_keyivgen), -1},
      {"update", method_fn(cipher_update), -1},
      {"final", method_fn(cipher_final), 0},
      {"name", method_fn(cipher_name), 0},
      {"key=", method_fn(cipher_set_key), 1},
      {"auth_data=", method_fn(cipher_set_auth_data), 1},
      {"auth_tag=", method_fn(cipher_set_auth_tag), 1},
      {"auth_tag", method_fn(cipher_get_auth_tag), -1},
      {"authenticated?", method_fn(cipher_authenticated_p), 0},
      {"key_len=", method_fn(cipher_set_key_length), 1},
      {"key_len", method_fn(cipher_key_length), 0},
      {"iv=", method_fn(cipher_set_iv), 1},
      {"iv_len", method_fn(cipher_iv_length), 0},
      {"block_size", method_fn(cipher_block_size), 0},
      {"padding=", method_fn(cipher_set_padding), 1},
  });
}
