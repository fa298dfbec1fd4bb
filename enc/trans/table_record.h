// The record of a pair converted by its tree alone, over a plug-in's generated arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"

template <size_t NB, size_t NW>
constexpr zt_transcoder_def zt_table_record(const char *src, const char *dst, uint32_t tree,
                                            const unsigned char (&bytes)[NB],
                                            const uint32_t (&words)[NW], int max_in,
                                            int max_out) {
  return zt_transcoder_def{src,     dst,     tree,    bytes,   NB,      words,   NW,
                           4,       1,       max_in,  max_out, COMPAT_CONVERTER, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr};
}
