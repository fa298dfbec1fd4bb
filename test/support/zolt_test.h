// Helpers for native tests that call into the core.
// Values must stay in locals (the collector scans the stack, not gtest's heap objects).
#pragma once

#include <functional>
#include <string>

#include "zolt/zolt.h"

namespace zolt::test {

// The result of running code under zt_protect: the jump state (0 when nothing was raised)
// and the exception that was raised.
struct Outcome {
  int state = 0;
  zt_value error = ZT_VALUE_NIL;
  bool raised() const { return state != 0; }
};

inline Outcome protect(const std::function<void()> &body) {
  Outcome out;
  auto trampoline = [](zt_value arg) -> zt_value {
    (*reinterpret_cast<const std::function<void()> *>(static_cast<uintptr_t>(arg)))();
    return ZT_VALUE_NIL;
  };
  zt_protect(trampoline, static_cast<zt_value>(reinterpret_cast<uintptr_t>(&body)), &out.state);
  if (out.state) {
    out.error = zt_errinfo();
    zt_set_errinfo(ZT_VALUE_NIL);
  }
  return out;
}

inline std::string to_string(zt_value str) {
  return std::string(zt_string_ptr(str), static_cast<size_t>(zt_string_length(str)));
}

inline std::string class_name(zt_value obj) { return zt_obj_classname(obj); }

inline std::string message(zt_value exc) {
  return to_string(zt_funcall(exc, zt_intern("message"), 0));
}

inline bool kind_of(zt_value obj, zt_value klass) {
  return zt_obj_is_kind_of(obj, klass) == ZT_VALUE_TRUE;
}

}  // namespace zolt::test
