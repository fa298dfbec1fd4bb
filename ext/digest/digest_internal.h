// Shared state and helpers of the digest framework plug-in.
#ifndef ZOLT_EXT_DIGEST_INTERNAL_H
#define ZOLT_EXT_DIGEST_INTERNAL_H

#include "zolt/digest.h"
#include "zolt/zolt.h"

namespace zolt::digest {

// Set once by the entry.
struct Ids {
  zt_ident reset, update, finish, digest, hexdigest, digest_length, metadata;
};
extern Ids ids;
extern zt_value mDigest, mDigest_Instance, cDigest_Class, cDigest_Base;

// Lower-case hexadecimal text of a byte string, as a new US-ASCII string.
zt_value hexencode_str_new(zt_value str);

// Keeps v visibly alive to the conservative collector up to this point.
inline void keep_alive(zt_value &v) { zt_gc_guarded_ptr(&v); }

// The generic bodies that ==, inspect and digest_length run directly.
zt_value instance_digest(int argc, const zt_value *argv, zt_value self);
zt_value instance_hexdigest(int argc, const zt_value *argv, zt_value self);
zt_value instance_to_s(zt_value self);

void setup_instance();
void setup_class();
void setup_base();

}  // namespace zolt::digest

#endif
