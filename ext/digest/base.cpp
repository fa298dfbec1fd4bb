// Digest::Base: the primitives for any algorithm described by a zt_digest_algorithm_t,
// over one context block per object. The record is found on the object's class (or the
// nearest superclass) under the hidden instance variable "metadata".
#include <cstring>
#include <memory>

#include "digest_internal.h"

namespace zolt::digest {

namespace {

// The record of klass or of its nearest ancestor that carries one; nullptr when none does.
// Raises for a carrier that is not a data object or a record of another layout version.
const zt_digest_algorithm_t *find_metadata(zt_value klass) {
  zt_value obj = ZT_VALUE_NIL;
  bool found = false;
  for (zt_value k = klass; !ZT_NIL_P(k) && k != 0; k = zt_class_superclass(k)) {
    if (ZT_TEST(zt_ivar_defined(k, ids.metadata))) {
      obj = zt_ivar_get(k, ids.metadata);
      found = true;
      break;
    }
  }
  if (!found) return nullptr;
  zt_check_type(obj, T_DATA);
  const auto *algo = static_cast<const zt_digest_algorithm_t *>(ZT_DATA_PTR(obj));
  if (algo == nullptr || ZT_TYPED_DATA_P(obj) || algo->api_version != ZT_DIGEST_API_VERSION)
    zt_raise(zt_eRuntimeError, "Incompatible digest API version");
  return algo;
}

const zt_digest_algorithm_t &get_digest_base_metadata(zt_value klass) {
  const zt_digest_algorithm_t *algo = find_metadata(klass);
  if (algo == nullptr)
    zt_raise(zt_eRuntimeError, "Digest::Base cannot be directly inherited in Zolt");
  return *algo;
}

const zt_digest_algorithm_t &algorithm_of(zt_value self) {
  return get_digest_base_metadata(zt_obj_class(self));
}

void *context_of(zt_value self) {
  zt_check_type(self, T_DATA);
  return ZT_DATA_PTR(self);
}

unsigned char *bytes_of(zt_value str) {
  return reinterpret_cast<unsigned char *>(zt_string_ptr(str));
}

zt_value base_alloc(zt_value klass) {
  if (klass == cDigest_Base) zt_raise(zt_eNotImpError, "Digest::Base is an abstract class");
  const zt_digest_algorithm_t &algo = get_digest_base_metadata(klass);
  std::unique_ptr<void, void (*)(void *)> ctx(zolt_xmalloc(algo.context_size), zolt_xfree);
  algo.init(ctx.get());
  zt_value obj = zt_data_object_alloc(klass, ctx.get(), nullptr, zolt_xfree);
  ctx.release();
  return obj;
}

// Copies another object's running state. The source must carry the very same record as
// the receiver: its context block is then exactly context_size bytes of this algorithm.
zt_value base_initialize_copy(zt_value self, zt_value source) {
  if (self == source) return self;
  zt_check_frozen_inline(self);
  const zt_digest_algorithm_t &algo = algorithm_of(self);
  zt_check_type(source, T_DATA);
  zt_check_type(self, T_DATA);
  const zt_digest_algorithm_t *source_algo =
      ZT_TYPED_DATA_P(source) ? nullptr : find_metadata(zt_obj_class(source));
  if (source_algo != &algo || ZT_DATA_PTR(source) == nullptr)
    zt_raise(zt_eTypeError, "can't copy %s into %s: not a digest of the same algorithm",
             zt_obj_classname(source), zt_obj_classname(self));
  std::memcpy(ZT_DATA_PTR(self), ZT_DATA_PTR(source), algo.context_size);
  return self;
}

zt_value base_reset(zt_value self) {
  const zt_digest_algorithm_t &algo = algorithm_of(self);
  algo.init(context_of(self));
  return self;
}

zt_value base_update(zt_value self, zt_value str) {
  const zt_digest_algorithm_t &algo = algorithm_of(self);
  void *ctx = context_of(self);
  zt_string_value(&str);
  algo.update(ctx, bytes_of(str), static_cast<size_t>(zt_string_length(str)));
  keep_alive(str);
  return self;
}

zt_value base_finish(zt_value self) {
  const zt_digest_algorithm_t &algo = algorithm_of(self);
  void *ctx = context_of(self);
  zt_value str = zt_str_new(nullptr, static_cast<long>(algo.digest_length));
  algo.finish(ctx, bytes_of(str));
  algo.init(ctx);
  return str;
}

zt_value base_digest_length(zt_value self) {
  return ZT_ULONG2NUM(algorithm_of(self).digest_length);
}

zt_value base_block_length(zt_value self) {
  return ZT_ULONG2NUM(algorithm_of(self).block_length);
}

}  // namespace

void setup_base() {
  cDigest_Base = zt_define_class_under(mDigest, "Base", cDigest_Class);
  zt_define_alloc_func(cDigest_Base, base_alloc);
  zt_define_method(cDigest_Base, "initialize_copy", method_fn(base_initialize_copy), 1);
  zt_define_method(cDigest_Base, "reset", method_fn(base_reset), 0);
  zt_define_method(cDigest_Base, "update", method_fn(base_update), 1);
  zt_define_method(cDigest_Base, "<<", method_fn(base_update), 1);
  zt_define_private_method(cDigest_Base, "finish", method_fn(base_finish), 0);
  zt_define_method(cDigest_Base, "digest_length", method_fn(base_digest_length), 0);
  zt_define_method(cDigest_Base, "block_length", method_fn(base_block_length), 0);
}

}  // namespace zolt::digest
