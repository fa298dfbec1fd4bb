// The YAML plug-in: libyaml's events to a script handler and back.
//
//   Vizur                            module, with libyaml_version
//   Vizur::Parser                    events of a string or a readable object (parser.cpp)
//   Vizur::Handler < Object
//   Vizur::Emitter < Handler         YAML text from events (emitter.cpp)
//   Vizur::Visitors::Visitor
//   Vizur::Visitors::ToZolt          private build_exception, path2class (visitors.cpp)
//   Vizur::Visitors::YAMLTree        private private_iv_get (visitors.cpp)
#include "vizur.h"

zt_value mVizur;

namespace zolt::vizur {

zt_value export_to_enc(zt_value str, zt_encoding_def *enc) {
  if (zt_enc_get_index(str) == (enc->index & ZT_ENC_INDEX_MASK)) return str;
  zt_value result = zt_funcall(str, zt_intern("encode"), 1, zt_enc_from_encoding(enc));
  zt_check_type(result, T_STRING);
  return result;
}

namespace {

zt_value libyaml_version(zt_value) {
  int major = 0, minor = 0, patch = 0;
  yaml_get_version(&major, &minor, &patch);
  const zt_value parts[] = {ZT_INT2FIX(major), ZT_INT2FIX(minor), ZT_INT2FIX(patch)};
  return zt_ary_new4(3, parts);
}

}  // namespace

}  // namespace zolt::vizur

extern "C" ZT_API void Init_vizur(void) {
  mVizur = zt_define_module("Vizur");
  zt_define_singleton_method(mVizur, "libyaml_version", zolt::method_fn(zolt::vizur::libyaml_version), 0);
  Init_vizur_parser();
  Init_vizur_emitter();
  Init_vizur_to_zolt();
  Init_vizur_yaml_tree();
}
