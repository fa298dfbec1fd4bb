// libFuzzer target of the YAML plug-in, with the core booted once in main: Vizur::Parser over
// random bytes, as a string (first byte even) or through a read answering chunks of the size
// the second byte gives (first byte odd), into a handler that keeps nothing.
#include <cstdint>

#include "zolt/zolt.h"

extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*cb)(const uint8_t *data, size_t size));

namespace {

zt_value cParser, cChunked;
zt_ident id_new, id_parse;

struct Input {
  const uint8_t *data;
  size_t size;
};

zt_value run(zt_value arg) {
  const auto *in = reinterpret_cast<const Input *>(arg);
  if (in->size < 2) return ZT_VALUE_NIL;
  zt_value text = zt_str_new(reinterpret_cast<const char *>(in->data) + 2, static_cast<long>(in->size - 2));
  zt_value parser = zt_funcall(cParser, id_new, 0);
  if (in->data[0] & 1) {
    zt_value io = zt_funcall(cChunked, id_new, 2, text, ZT_INT2FIX(in->data[1]));
    zt_funcall(parser, id_parse, 1, io);
  } else {
    zt_enc_associate_index(text, zt_utf8_encindex());
    zt_funcall(parser, id_parse, 1, text);
  }
  return ZT_VALUE_NIL;
}

int one_input(const uint8_t *data, size_t size) {
  Input in{data, size};
  int state = 0;
  zt_protect(run, reinterpret_cast<zt_value>(&in), &state);
  if (state) zt_set_errinfo(ZT_VALUE_NIL);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  volatile zt_value stack_base = 0;
  zolt_sysinit(&argc, &argv);
  zolt_init_stack(&stack_base);
  zolt_init();
  zt_require("vizur");
  zt_eval_string(
      "class FuzzChunked\n"
      "  def initialize(s, n) @s = s; @n = n end\n"
      "  def external_encoding; nil end\n"
      "  def read(len)\n"
      "    return nil if @s.empty?\n"
      "    n = @n == 0 ? len * 2 : @n\n"
      "    part = @s[0, n]; @s = @s[n..-1] || ''; part\n"
      "  end\n"
      "end\n");
  cParser = zt_path2class("Vizur::Parser");
  cChunked = zt_path2class("FuzzChunked");
  id_new = zt_intern("new");
  id_parse = zt_intern("parse");
  return LLVMFuzzerRunDriver(&argc, &argv, one_input);
}
