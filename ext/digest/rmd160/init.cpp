// Digest::RMD160 over the plug-in's own RIPEMD-160.
#include "rmd160.h"
#include "zolt/digest.h"
#include "zolt/zolt.h"

namespace {

// The digest is 20 bytes because the state is five 32-bit words; input is consumed in 64-byte
// blocks.
constexpr zt_digest_algorithm_t rmd160_algorithm = {
    ZT_DIGEST_API_VERSION,  20, 64, sizeof(zt_rmd160_context), zt_Digest_RMD160_Init,
    zt_Digest_RMD160_Update, zt_Digest_RMD160_Finish,
};
// 20 + 8 + 64 + 4 bytes, so there is no padding.
static_assert(sizeof(zt_rmd160_context) == 96, "the context is a plain 96-byte block");

}  // namespace

extern "C" ZT_API void Init_rmd160(void) {
  // Must come first: the two lookups below need the Digest classes to exist.
  zt_require("digest");
  zt_value mDigest = zt_path2class("Digest");
  zt_value cDigest_Base = zt_path2class("Digest::Base");
  zt_digest_define_algorithm_class(mDigest, cDigest_Base, "RMD160", &rmd160_algorithm,
                                   zt_intern(ZT_DIGEST_METADATA_NAME));
}
