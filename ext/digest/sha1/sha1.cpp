// Digest::SHA1 over libcrypto's SHA-1.
#include <openssl/sha.h>

#include "zolt/digest.h"
#include "zolt/zolt.h"

namespace {

SHA_CTX *ctx_of(void *c) { return static_cast<SHA_CTX *>(c); }

void sha1_init(void *c) { SHA1_Init(ctx_of(c)); }
void sha1_update(void *c, const unsigned char *data, size_t len) { SHA1_Update(ctx_of(c), data, len); }

}  // namespace

// The library's final step takes the output first; the record wants the context first.
extern "C" ZT_API void SHA1_Finish(void *c, unsigned char *out) { SHA1_Final(out, ctx_of(c)); }

namespace {

constexpr zt_digest_algorithm_t sha1_algorithm = {
    ZT_DIGEST_API_VERSION, SHA_DIGEST_LENGTH, SHA_CBLOCK, sizeof(SHA_CTX),
    sha1_init,             sha1_update,       SHA1_Finish,
};

}  // namespace

extern "C" ZT_API void Init_sha1(void) {
  zt_require("digest");
  zt_value mDigest = zt_path2class("Digest");
  zt_value cDigest_Base = zt_path2class("Digest::Base");
  zt_digest_define_algorithm_class(mDigest, cDigest_Base, "SHA1", &sha1_algorithm,
                                   zt_intern(ZT_DIGEST_METADATA_NAME));
}
