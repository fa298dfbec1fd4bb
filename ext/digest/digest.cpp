// The digest framework: one protocol for all message digests.
//
//   Digest                  module, with the module function hexencode
//   Digest::Instance        module: generic methods over the primitives update, finish, reset
//                           and block_length (instance.cpp)
//   Digest::Class < Object  includes Digest::Instance; class methods digest, hexdigest (class.cpp)
//   Digest::Base  < Class   primitives for any algorithm record (base.cpp)
#include "digest_internal.h"

namespace zolt::digest {

Ids ids;
zt_value mDigest, mDigest_Instance, cDigest_Class, cDigest_Base;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr uint64_t kMaxHexInput = 0x3FFFFFFFFFFFFFFFULL;

zt_value digest_s_hexencode(zt_value, zt_value str) { return hexencode_str_new(str); }

}  // namespace

zt_value hexencode_str_new(zt_value str) {
  zt_string_value(&str);
  const auto len = static_cast<uint64_t>(zt_string_length(str));
  if (len > kMaxHexInput) zt_raise(zt_eRuntimeError, "digest string too long");
  zt_value out = zt_usascii_str_new(nullptr, static_cast<long>(len * 2));
  const auto *src = reinterpret_cast<const unsigned char *>(zt_string_ptr(str));
  char *dst = zt_string_ptr(out);
  for (uint64_t i = 0; i < len; i++) {
    dst[2 * i] = kHexDigits[src[i] >> 4];
    dst[2 * i + 1] = kHexDigits[src[i] & 15];
  }
  keep_alive(str);
  return out;
}

}  // namespace zolt::digest

using namespace zolt::digest;

extern "C" ZT_API void Init_digest(void) {
  ids.reset = zt_intern("reset");
  ids.update = zt_intern("update");
  ids.finish = zt_intern("finish");
  ids.digest = zt_intern("digest");
  ids.hexdigest = zt_intern("hexdigest");
  ids.digest_length = zt_intern("digest_length");

  mDigest = zt_define_module("Digest");
  zt_define_module_function(mDigest, "hexencode", zolt::method_fn(digest_s_hexencode), 1);

  setup_instance();
  setup_class();

  ids.metadata = zt_intern(ZT_DIGEST_METADATA_NAME);
  setup_base();
}
