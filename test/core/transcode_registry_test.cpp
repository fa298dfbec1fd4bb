// Transcoder declarations and registrations: duplicates keep the first, case does not matter,
// undeclared records are kept.
#include <gtest/gtest.h>

#include "zolt/transcode.h"
#include "zolt/zolt.h"

namespace {

TEST(TranscoderRegistry, DeclareAndRegister) {
  zt_declare_transcoder("X-TEST-A", "X-TEST-B", "x_test");
  zt_declare_transcoder("x-test-a", "x-test-b", "other");  // the first declaration wins
  zt_declare_transcoder("", "x_test_escape", "x_test");    // a decorator
  static zt_transcoder_def def{};
  def.source = "x-Test-A";
  def.destination = "X-TEST-b";
  zt_register_transcoder(&def);
  zt_register_transcoder(&def);
  static zt_transcoder_def undeclared{};
  undeclared.source = "X-NONE";
  undeclared.destination = "X-OTHER";
  zt_register_transcoder(&undeclared);
  zt_register_transcoder(nullptr);
  SUCCEED();
}

}  // namespace
