// The whole-pair oracle (whole_pairs.h) through the core's converter, the engine behind
// String#encode and Encoding::Converter: it finds each pair, loads its plug-in and walks the
// same tables, so every character must come out as the oracles (and the tables) say.
// ZOLT_TRANS_FULL=1 and ZOLT_TRANS_REPORT=FILE as for whole_pairs_test; ZOLT_TRANS_STRIDE=N
// takes only every N-th input (each conversion opens a converter of its own).
#include <memory>

#include "whole_pairs.h"
#include "zolt/econv.h"

namespace {

trans_test::Result through_engine(const char *src, const char *dst, const std::string &in) {
  trans_test::Result r;
  std::unique_ptr<zt_econv_t, decltype(&zt_econv_close)> ec(zt_econv_open(src, dst, 0),
                                                            zt_econv_close);
  if (!ec) throw std::runtime_error(std::string("no converter ") + src + " -> " + dst);
  unsigned char buf[256];
  const auto *sp = reinterpret_cast<const unsigned char *>(in.data());
  unsigned char *dp = buf;
  zt_econv_result_t res = zt_econv_convert(ec.get(), &sp, sp + in.size(), &dp, buf + sizeof buf, 0);
  r.out.assign(reinterpret_cast<char *>(buf), dp - buf);
  switch (res) {
    case zt_econv_finished:
      r.status = "OK";
      break;
    case zt_econv_invalid_byte_sequence:
      r.status = "INVALID";
      break;
    case zt_econv_undefined_conversion:
      r.status = "UNDEF";
      break;
    case zt_econv_incomplete_input:
      r.status = "INCOMPLETE";
      break;
    default:
      r.status = "result " + std::to_string(res);
  }
  return r;
}

TEST(WholePairsEngine, EveryCharacterAsTheOracles) {
  const char *stride = getenv("ZOLT_TRANS_STRIDE");
  whole_pairs::every_character_as_oracles(through_engine, stride ? std::stoul(stride) : 1);
}

}  // namespace
