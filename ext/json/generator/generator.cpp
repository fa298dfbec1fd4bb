// The JSON generator plug-in.
//
//   JSON::Ext::Generator::State             options of a run, and generate (state.cpp)
//   JSON::Ext::Generator::GeneratorMethods  to_json of Object, Hash, Array, Fixnum, Bignum,
//                                           Float, String (with String::Extend), TrueClass,
//                                           FalseClass, NilClass (generate.cpp)
#include "generator.h"

namespace zolt::json {

// Holds the variables shared by the plug-in's sources and fills them when the extension is loaded.
// Init_generator creates the modules, looks up the error classes, has the State class and the
// to_json modules set up, and then interns the method names. Both setup functions only register
// functions, so the ids may still be empty while they run, but they must be filled before a
// registered method is called.
Ids ids;
zt_value mJSON, mExt, mGenerator, mGeneratorMethods, cState;
zt_value eGeneratorError, eNestingError;
zt_value utf8_encoding_object;

}  // namespace zolt::json

using namespace zolt::json;

extern "C" ZT_API void Init_generator(void) {
  zt_require("json/common");
  mJSON = zt_define_module("JSON");
  mExt = zt_define_module_under(mJSON, "Ext");
  mGenerator = zt_define_module_under(mExt, "Generator");
  // The error classes are looked up by path, not defined here, so they have to exist by now.
  eGeneratorError = zt_path2class("JSON::GeneratorError");
  eNestingError = zt_path2class("JSON::NestingError");

  setup_state();
  setup_generator_methods();

  const std::pair<zt_ident *, const char *> names[] = {
      {&ids.to_s, "to_s"}, {&ids.to_json, "to_json"}, {&ids.new_, "new"},
      {&ids.indent, "indent"}, {&ids.space, "space"}, {&ids.space_before, "space_before"},
      {&ids.object_nl, "object_nl"}, {&ids.array_nl, "array_nl"},
      {&ids.max_nesting, "max_nesting"}, {&ids.allow_nan, "allow_nan"},
      {&ids.ascii_only, "ascii_only"}, {&ids.quirks_mode, "quirks_mode"},
      {&ids.depth, "depth"}, {&ids.buffer_initial_length, "buffer_initial_length"},
      {&ids.pack, "pack"}, {&ids.unpack, "unpack"}, {&ids.create_id, "create_id"},
      {&ids.extend, "extend"}, {&ids.key_p, "key?"}, {&ids.send, "__send__"},
      {&ids.respond_to_p, "respond_to?"}, {&ids.keys, "keys"}, {&ids.dup, "dup"},
      {&ids.encode, "encode"}, {&ids.safe_state_prototype, "SAFE_STATE_PROTOTYPE"},
      {&ids.find, "find"}};
  for (auto [id, name] : names) *id = zt_intern(name);

  // Uses ids.find, so it has to follow the loop above.
  utf8_encoding_object =
      zt_funcall(zt_path2class("Encoding"), ids.find, 1, zt_str_new_cstr("utf-8"));
  // The collector does not see a plain C++ variable, so the object is registered to stay alive.
  zt_gc_register_mark_object(utf8_encoding_object);
}
