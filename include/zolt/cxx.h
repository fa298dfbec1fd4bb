// C++ conveniences for plug-ins: declarative method tables and small holders.
#ifndef ZOLT_CXX_H
#define ZOLT_CXX_H

#include <initializer_list>
#include <string_view>

namespace zolt {

// Casts a method function of any arity to the form zt_define_method takes.
template <typename F>
inline zt_value (*method_fn(F *f))() {
  // through a generic function pointer: the table stores every arity in one type
  return reinterpret_cast<zt_value (*)()>(reinterpret_cast<void (*)()>(f));
}

struct Method {
  const char *name;
  zt_value (*fn)();
  int arity;
};

inline void define_methods(zt_value klass, std::initializer_list<Method> table) {
  for (const Method &m : table) zt_define_method(klass, m.name, m.fn, m.arity);
}
inline void define_singleton_methods(zt_value obj, std::initializer_list<Method> table) {
  for (const Method &m : table) zt_define_singleton_method(obj, m.name, m.fn, m.arity);
}
inline void define_module_functions(zt_value mod, std::initializer_list<Method> table) {
  for (const Method &m : table) zt_define_module_function(mod, m.name, m.fn, m.arity);
}

inline std::string_view str_view(zt_value s) {
  return {zt_string_ptr(s), (size_t)zt_string_length(s)};
}

}  // namespace zolt

#endif
