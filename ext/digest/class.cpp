// Digest::Class: includes Digest::Instance and adds the one-call class methods.
#include "digest_internal.h"

namespace zolt::digest {

namespace {

zt_value class_initialize(zt_value self) { return self; }

// Digest of one string by a new instance; further arguments go to initialize.
zt_value class_s_digest(int argc, const zt_value *argv, zt_value klass) {
  if (argc < 1) zt_raise(zt_eArgError, "no data given");
  zt_value str = argv[0];
  zt_string_value(&str);
  zt_value obj = zt_obj_alloc(klass);
  zt_obj_call_init(obj, argc - 1, argv + 1);
  return zt_funcall(obj, ids.digest, 1, str);
}

zt_value class_s_hexdigest(int argc, const zt_value *argv, zt_value klass) {
  return hexencode_str_new(zt_funcall2(klass, ids.digest, argc, argv));
}

}  // namespace

void setup_class() {
  cDigest_Class = zt_define_class_under(mDigest, "Class", zt_cObject);
  zt_define_method(cDigest_Class, "initialize", method_fn(class_initialize), 0);
  zt_include_module(cDigest_Class, mDigest_Instance);
  zt_define_singleton_method(cDigest_Class, "digest", method_fn(class_s_digest), -1);
  zt_define_singleton_method(cDigest_Class, "hexdigest", method_fn(class_s_hexdigest), -1);
}

}  // namespace zolt::digest
