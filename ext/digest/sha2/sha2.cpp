// Digest::SHA256, Digest::SHA384 and Digest::SHA512 over libcrypto's SHA-2.
#include <openssl/sha.h>

#include "zolt/digest.h"
#include "zolt/zolt.h"

namespace {

SHA256_CTX *ctx256(void *c) { return static_cast<SHA256_CTX *>(c); }
// A SHA-384 context is the library's SHA-512 context, set up by SHA384_Init.
SHA512_CTX *ctx512(void *c) { return static_cast<SHA512_CTX *>(c); }

void sha256_init(void *c) { SHA256_Init(ctx256(c)); }
void sha256_update(void *c, const unsigned char *data, size_t len) { SHA256_Update(ctx256(c), data, len); }
void sha384_init(void *c) { SHA384_Init(ctx512(c)); }
void sha384_update(void *c, const unsigned char *data, size_t len) { SHA384_Update(ctx512(c), data, len); }
void sha512_init(void *c) { SHA512_Init(ctx512(c)); }
void sha512_update(void *c, const unsigned char *data, size_t len) { SHA512_Update(ctx512(c), data, len); }

}  // namespace

// The library's final steps take the output first; the record wants the context first.
// SHA-384 finishes through the SHA-512 step, which writes the length its context records.
extern "C" {
ZT_API void SHA256_Finish(void *c, unsigned char *out) { SHA256_Final(out, ctx256(c)); }
ZT_API void SHA384_Finish(void *c, unsigned char *out) { SHA512_Final(out, ctx512(c)); }
ZT_API void SHA512_Finish(void *c, unsigned char *out) { SHA512_Final(out, ctx512(c)); }
}

namespace {

constexpr zt_digest_algorithm_t sha256_algorithm = {
    ZT_DIGEST_API_VERSION, SHA256_DIGEST_LENGTH, SHA256_CBLOCK, sizeof(SHA256_CTX),
    sha256_init,           sha256_update,        SHA256_Finish,
};
constexpr zt_digest_algorithm_t sha384_algorithm = {
    ZT_DIGEST_API_VERSION, SHA384_DIGEST_LENGTH, SHA512_CBLOCK, sizeof(SHA512_CTX),
    sha384_init,           sha384_update,        SHA384_Finish,
};
constexpr zt_digest_algorithm_t sha512_algorithm = {
    ZT_DIGEST_API_VERSION, SHA512_DIGEST_LENGTH, SHA512_CBLOCK, sizeof(SHA512_CTX),
    sha512_init,           sha512_update,        SHA512_Finish,
};

}  // namespace

extern "C" ZT_API void Init_sha2(void) {
  zt_require("digest");
  zt_ident id_metadata = zt_intern(ZT_DIGEST_METADATA_NAME);
  zt_value mDigest = zt_path2class("Digest");
  zt_value cDigest_Base = zt_path2class("Digest::Base");
  zt_digest_define_algorithm_class(mDigest, cDigest_Base, "SHA256", &sha256_algorithm, id_metadata);
  zt_digest_define_algorithm_class(mDigest, cDigest_Base, "SHA384", &sha384_algorithm, id_metadata);
  zt_digest_define_algorithm_class(mDigest, cDigest_Base, "SHA512", &sha512_algorithm, id_metadata);
}
