// Digest::MD5 over libcrypto's MD5.
#include <openssl/md5.h>

#include "zolt/digest.h"
#include "zolt/zolt.h"

namespace {

MD5_CTX *ctx_of(void *c) { return static_cast<MD5_CTX *>(c); }

void md5_init(void *c) { MD5_Init(ctx_of(c)); }
void md5_update(void *c, const unsigned char *data, size_t len) { MD5_Update(ctx_of(c), data, len); }

}  // namespace

// The library's final step takes the output first; the record wants the context first.
extern "C" ZT_API void MD5_Finish(void *c, unsigned char *out) { MD5_Final(out, ctx_of(c)); }

namespace {

constexpr zt_digest_algorithm_t md5_algorithm = {
    ZT_DIGEST_API_VERSION, MD5_DIGEST_LENGTH, MD5_CBLOCK, sizeof(MD5_CTX),
    md5_init,              md5_update,        MD5_Finish,
};

}  // namespace

extern "C" ZT_API void Init_md5(void) {
  zt_require("digest");
  zt_value mDigest = zt_path2class("Digest");
  zt_value cDigest_Base = zt_path2class("Digest::Base");
  zt_digest_define_algorithm_class(mDigest, cDigest_Base, "MD5", &md5_algorithm,
                                   zt_intern(ZT_DIGEST_METADATA_NAME));
}
