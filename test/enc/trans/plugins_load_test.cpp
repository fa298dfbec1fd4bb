// Every transcoder plug-in loads with all its symbols bound, exports its entry and keeps its
// tables to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Opens each listed library below ZOLT_LIBPATH and looks up names built from the library's own.
// For gbk, Init_gbk must resolve, while gbk_word_array and gbk_byte_array must not.
TEST(TranscoderPlugins, LoadAndExportOnlyTheirEntry) {
  const char *dir = getenv("ZOLT_LIBPATH");
  ASSERT_NE(dir, nullptr);
  for (const char *name : {"big5", "chinese", "convreg", "emoji", "escape", "gb18030", "gbk",
                           "iso2022", "japanese", "kanatab_a", "kanatab_b", "korean", "octetwise",
                           "pictab_a", "pictab_b", "pictab_c", "pictab_d", "utf8_mac",
                           "utf_16_32"}) {
    std::string path = std::string(dir) + "/enc/trans/" + name + ".so";
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps these symbols from serving libraries loaded later.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlsym(h, ("Init_" + std::string(name)).c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(h, (std::string(name) + "_word_array").c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(h, (std::string(name) + "_byte_array").c_str()), nullptr) << name;
    dlclose(h);
  }
}

}  // namespace
