// Native helpers of the script-level tree visitors.
#include "vizur.h"

zt_value cVizurVisitorsToZolt, cVizurVisitorsYamlTree;

namespace {

// An exception object with its message, made without running the class's initializer.
zt_value build_exception(zt_value, zt_value klass, zt_value message) {
  zt_value e = zt_obj_alloc(klass);
  zt_iv_set(e, "mesg", message);
  return e;
}

zt_value path2class(zt_value, zt_value path) { return zt_path_to_class(path); }

// The instance variable whose name is exactly the given string (no "@" added).
zt_value private_iv_get(zt_value, zt_value target, zt_value name) {
  zt_string_value(&name);
  // zt_ivar_get takes the name as it is (the core's zt_attr_get puts an "@" in front)
  return zt_ivar_get(target, zt_intern_str(name));
}

zt_value visitor_class(zt_value visitors) {
  return zt_define_class_under(visitors, "Visitor", zt_cObject);
}

}  // namespace

extern "C" ZT_API void Init_vizur_to_zolt(void) {
  zt_value vizur = zt_define_module("Vizur");
  zt_value visitors = zt_define_module_under(vizur, "Visitors");
  zt_value visitor = visitor_class(visitors);
  cVizurVisitorsToZolt = zt_define_class_under(visitors, "ToZolt", visitor);
  zt_define_private_method(cVizurVisitorsToZolt, "build_exception", zolt::method_fn(build_exception), 2);
  zt_define_private_method(cVizurVisitorsToZolt, "path2class", zolt::method_fn(path2class), 1);
}

extern "C" ZT_API void Init_vizur_yaml_tree(void) {
  zt_value vizur = zt_define_module("Vizur");
  zt_value visitors = zt_define_module_under(vizur, "Visitors");
  zt_value visitor = visitor_class(visitors);
  cVizurVisitorsYamlTree = zt_define_class_under(visitors, "YAMLTree", visitor);
  zt_define_private_method(cVizurVisitorsYamlTree, "private_iv_get", zolt::method_fn(private_iv_get), 2);
}
