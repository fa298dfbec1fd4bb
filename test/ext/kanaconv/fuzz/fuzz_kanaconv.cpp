// libFuzzer harness: random bytes converted under random option words, with and without
// a named input code, and guessed. Built by run.sh with ASan and UBSan.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kanaconv_internal.h"

namespace {

const char *const kWords[] = {
    "-j", "-e", "-s", "-w", "-w8", "-w80", "-w16", "-w16L0", "-w32", "-w32B0", "-J", "-E", "-S",
    "-W", "-W16", "-W16L", "-W32", "-W32L", "-l", "-x", "-X", "-Z", "-Z1", "-Z2", "-Z3", "-Z4",
    "-h1", "-h2", "-h3", "-r", "-f", "-f10", "-f1-0", "-F20-3", "-c", "-d", "-Lu", "-Lm", "-Lw",
    "-I", "-B", "-B1", "-B2", "-m0", "-mN", "-mB", "-mQ", "-M", "-MB", "-MQ", "-i@", "-oJ",
    "--cp932", "--no-cp932", "--x0212", "--ms-ucs-map", "--fb-html", "--fb-xml", "--fb-perl",
    "--fb-java", "--fb-subchar", "--fb-subchar=0x3013", "--fb-subchar=1114111",
    "--no-cp932ext", "--no-best-fit-chars", "--cp932inv", "--prefix=\\@ab", "--ic=CP932",
    "--ic=EUC-JIS-2004", "--ic=Shift_JIS-2004", "--ic=CP50221", "--ic=CP10001",
    "--ic=ISO-2022-JP-3", "--ic=eucJP-MS", "--ic=UTF-16", "--ic=UTF-32LE", "--oc=CP932",
    "--oc=EUC-JIS-2004", "--oc=ISO-2022-JP-2004", "--oc=Shift_JIS-2004", "--oc=CP50221",
    "--oc=CP10001", "--oc=eucJP-MS", "--oc=EUC-JP", "--oc=UTF-16", "--oc=UTF-32", "--",
    "-mS", "-u", "--cap-input", "--url-input", "--numchar-input", "--utf8mac-input",
    "--ic=UTF8-MAC",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

void grow(unsigned char **buf, int64_t *cap) {
  static std::vector<unsigned char> *store = nullptr;
  if (!store) store = new std::vector<unsigned char>;
  store->assign(*buf, *buf + *cap);
  store->resize(*cap * 2 + 32);
  *cap = (int64_t)store->size();
  *buf = store->data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // the first bytes choose up to four option words; the rest is the text
  size_t nwords = data[0] % 5;
  if (size < 1 + nwords) return 0;
  std::string opts = "-w";
  const char *outs[] = {"-w", "-e", "-s", "-j", "-w16", "-w32", "--oc=CP932", "--oc=EUC-JIS-2004"};
  opts = outs[data[0] >> 5];
  for (size_t i = 0; i < nwords; i++) opts += std::string(" ") + kWords[data[1 + i] % kWordCount];
  const uint8_t *text = data + 1 + nwords;
  size_t len = size - 1 - nwords;
  std::vector<unsigned char> in(text, text + len);  // exact size: any over-read is caught

  kanaconv::reinit();
  kanaconv::split_options(opts.c_str());
  if (!kanaconv::output_encoding()) return 0;
  std::vector<unsigned char> out(3 * len + 10);
  kanaconv::set_input(in.data(), (int32_t)in.size());
  kanaconv::set_output(out.data(), (int64_t)out.size(), grow);
  kanaconv::convert();

  kanaconv::reinit();
  kanaconv::set_input(in.data(), (int32_t)in.size());
  std::vector<unsigned char> sink(16);
  kanaconv::set_output(sink.data(), (int64_t)sink.size(), grow);
  kanaconv::set_guess(1);
  kanaconv::convert();
  kanaconv::set_guess(0);
  (void)kanaconv::guessed_code();
  return 0;
}

// The engine reports an internal failure through the core's raise; nothing reaches it.
extern "C" void zt_raise(zt_value, const char *fmt, ...) {
  (void)fmt;
  abort();
}
extern "C" {
zt_value zt_eRuntimeError;
}
