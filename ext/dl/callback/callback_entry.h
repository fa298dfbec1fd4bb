// The dispatcher the generated entry points of dl/callback call.
#ifndef ZOLT_DL_CALLBACK_ENTRY_H
#define ZOLT_DL_CALLBACK_ENTRY_H

#include <cstdint>

#include "zolt/zolt.h"

namespace zolt::dlcb {

template <int T>
struct Result;
template <> struct Result<0> { using type = void; };
template <> struct Result<1> { using type = void *; };
template <> struct Result<2> { using type = signed char; };
template <> struct Result<3> { using type = short; };
template <> struct Result<4> { using type = int; };
template <> struct Result<5> { using type = long; };
template <> struct Result<6> { using type = long long; };
template <> struct Result<7> { using type = float; };
template <> struct Result<8> { using type = double; };

// Calls the object at row t, position i of DL::CdeclCallbackProcs with the n words.
template <int T>
typename Result<T>::type entry(long i, int n, const uint64_t *words);

// Appends row t of both tables.
void init_row(int t, void *const addrs[100]);

}  // namespace zolt::dlcb

#endif
