// The 189 native call shapes of DL::CFunc#call: 0..20 word arguments x 9 return types, each a
// cast of the address to R(*)(uint64_t x n) that passes exactly n words.
#ifndef ZOLT_DL_CALL_SHAPES_H
#define ZOLT_DL_CALL_SHAPES_H

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "zolt/zolt.h"

namespace zolt::dl {

// Largest argument count. It sizes the word array in DL::CFunc#call and, plus one for the call
// without arguments, the columns of kShapes.
constexpr int kStackSize = 20;

// ---- the call shapes ----
template <size_t>
using word_t = uint64_t;

// word_t ignores its index, so the pack yields one uint64_t per index: two indices give R
// (*)(uint64_t, uint64_t) called with w[0] and w[1].
template <typename R, size_t... I>
R invoke(void *f, const uint64_t *w, std::index_sequence<I...>) {
  return reinterpret_cast<R (*)(word_t<I>...)>(f)(w[I]...);
}

// Has no general definition, so a new return type needs its own specialization.
template <typename R>
zt_value convert(R r);
template <>
inline zt_value convert<void *>(void *r) { return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(r)); }
// Goes through unsigned char, so a returned byte 0xFF becomes 255, not -1.
template <>
inline zt_value convert<char>(char r) { return ZT_INT2FIX(static_cast<unsigned char>(r)); }
template <>
inline zt_value convert<short>(short r) { return ZT_INT2FIX(r); }
template <>
inline zt_value convert<int>(int r) { return ZT_INT2FIX(r); }
template <>
inline zt_value convert<long>(long r) { return zt_long2num_inline(r); }
template <>
inline zt_value convert<long long>(long long r) { return zt_ll2inum(r); }
template <>
inline zt_value convert<float>(float r) { return zt_float_new(static_cast<double>(r)); }
template <>
inline zt_value convert<double>(double r) { return zt_float_new(r); }

// Calls and answers the raw result with the errno right after the call.
struct Outcome {
  // Turns the raw bytes into a script value. It is separate from the call so that the caller can
  // raise a kept exception first.
  zt_value (*finish)(const void *);
  alignas(8) unsigned char result[8];
  int err;
};

template <typename R, size_t N>
void shape(void *f, const uint64_t *w, Outcome &o) {
  if constexpr (std::is_void_v<R>) {
    invoke<R>(f, w, std::make_index_sequence<N>{});
    // Saved before anything else can overwrite errno.
    o.err = errno;
    o.finish = [](const void *) { return ZT_VALUE_NIL; };
  } else {
    R r = invoke<R>(f, w, std::make_index_sequence<N>{});
    o.err = errno;
    std::memcpy(o.result, &r, sizeof r);
    o.finish = [](const void *p) {
      R v;
      std::memcpy(&v, p, sizeof v);
      return convert<R>(v);
    };
  }
}

using Shape = void (*)(void *, const uint64_t *, Outcome &);

template <typename R, size_t... N>
constexpr std::array<Shape, sizeof...(N)> row(std::index_sequence<N...>) {
  // The position in the row is the number of words passed.
  return {&shape<R, N>...};
}

constexpr auto kIndices = std::make_index_sequence<kStackSize + 1>{};
// Rows follow the type codes 0 to 8 of DL::CFunc, so kShapes[3][2] returns short and takes two
// words. Reordering them changes what a type code means.
const std::array<std::array<Shape, kStackSize + 1>, 9> kShapes = {
    row<void>(kIndices), row<void *>(kIndices), row<char>(kIndices),
    row<short>(kIndices), row<int>(kIndices), row<long>(kIndices),
    row<long long>(kIndices), row<float>(kIndices), row<double>(kIndices)};

}  // namespace zolt::dl

#endif
