// libFuzzer target for the decimal engine and the text the class reads: the input's first
// bytes are a digit count and a precision limit, the rest is parser text. Every parsed value
// prints in the E, F and grouped forms and parses back to the same value and text; the bytes
// also go to Arbnum._load and serve as a to_s format.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arbnum.h"

extern "C" void Init_arbnum(void);

using namespace arbnum;

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
};

zt_value run_case(zt_value arg) {
  const Input &in = *reinterpret_cast<const Input *>(arg);
  if (in.size < 3) return ZT_VALUE_NIL;
  size_t digits = (size_t)in.data[0] << 4;  // up to 4080 digits
  size_t limit = in.data[1] % 40;
  std::string text(reinterpret_cast<const char *>(in.data + 2), in.size - 2);
  text = text.c_str();  // the parser reads a C string

  VpSetPrecLimit(limit);
  Temp a(VpAlloc(digits, text.c_str()));
  VpSetPrecLimit(0);
  std::string e, f, g;
  VpToString(a.get(), e, 0, 0);
  // the F form of a huge exponent is refused above 2^31 characters; keep the fuzzer's
  // memory well below that
  if (VpNumOfChars(a.get(), "F") > 100000) return ZT_VALUE_NIL;
  VpToFString(a.get(), f, 0, 0);
  VpToString(a.get(), g, 1 + in.data[0] % 12, 1 + in.data[1] % 2);
  Temp back_e(VpAlloc(0, ("#" + e).c_str()));
  Temp back_f(VpAlloc(0, ("#" + f).c_str()));
  std::string e2, f2;
  VpToString(back_e.get(), e2, 0, 0);
  VpToString(back_f.get(), f2, 0, 0);
  if (e2 != e || f2 != e || VpComp(a.get(), back_e.get()) != (IsNaN(a.get()) ? 999 : 0)) {
    fprintf(stderr, "round trip: %s -> %s / %s -> %s\n", e.c_str(), e2.c_str(), f.c_str(), f2.c_str());
    abort();
  }

  // the class layer: _load of the bytes (records of up to 2^31 digits are allowed; keep
  // the fuzzer's to a million), and the bytes as a to_s format
  zt_value s = zt_str_new(text.data(), (long)text.size());
  int state = 0;
  size_t prefix = strspn(text.c_str(), "0123456789");
  if (prefix < 7) {
    zt_value loaded = zt_protect([](zt_value str) -> zt_value {
      return zt_funcall(zt_cArbnum, zt_intern("_load"), 1, str);
    }, s, &state);
    if (!state) {
      zt_funcall(loaded, zt_intern("to_s"), 0);
      auto *p = static_cast<VpNumber *>(ZT_DATA_PTR(loaded));
      if (p->length > p->capacity) abort();
      if (VpNumOfChars(p, "F") <= 100000)
        zt_funcall(zt_funcall(loaded, zt_intern("dup"), 0), zt_intern("to_s"), 1, zt_str_new_cstr("F"));
    }
  }
  zt_value x = zt_funcall(zt_mKernel, zt_intern("Arbnum"), 1, zt_str_new_cstr("-1234567.890123"));
  zt_protect([](zt_value pair) -> zt_value {
    zt_value *v = reinterpret_cast<zt_value *>(pair);
    return zt_funcall(v[0], zt_intern("to_s"), 1, v[1]);
  }, (zt_value)(uintptr_t)(zt_value[]){x, s}, &state);
  return ZT_VALUE_NIL;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  volatile zt_value base = 0;
  zolt_sysinit(argc, argv);
  zolt_init_stack(&base);
  zolt_init();
  Init_arbnum();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  volatile zt_value base = 0;
  zolt_init_stack(&base);  // the collector scans from this frame down
  Input in{data, size};
  int state = 0;
  zt_protect(run_case, (zt_value)(uintptr_t)&in, &state);
  VpSetPrecLimit(0);
  return 0;
}
