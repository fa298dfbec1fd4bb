// libFuzzer targets of the JSON plug-ins, with the core booted once in main.
//   JSON_FUZZ_PARSER:    JSON::Ext::Parser over random bytes, options from the first byte
//                        (quirks mode, max_nesting 0, allow_nan, symbolize_names, create_additions)
//   JSON_FUZZ_ROUNDTRIP: parse, generate, parse again: both texts must agree
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zolt/zolt.h"

// main boots the core first and then hands one_input to this libFuzzer loop, so the classes and
// ids looked up there are ready before the first input arrives.
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*cb)(const uint8_t *data, size_t size));

namespace {

zt_value cParser, mJSON;
zt_ident id_new, id_parse, id_generate;

struct Input {
  const uint8_t *data;
  size_t size;
};

zt_value sym(const char *name) { return zt_id_to_sym(zt_intern(name)); }

// Each of the low five bits sets one option and the top three are ignored: 0x12 gives max_nesting
// 0 and create_additions true, with the rest false.
zt_value options(uint8_t bits) {
  zt_value opts = zt_hash_new();
  zt_hash_aset(opts, sym("quirks_mode"), ZT_BOOL(bits & 1));
  zt_hash_aset(opts, sym("max_nesting"), (bits & 2) ? ZT_INT2FIX(0) : ZT_INT2FIX(100));
  zt_hash_aset(opts, sym("allow_nan"), ZT_BOOL(bits & 4));
  zt_hash_aset(opts, sym("symbolize_names"), ZT_BOOL(bits & 8));
  zt_hash_aset(opts, sym("create_additions"), ZT_BOOL(bits & 16));
  return opts;
}

zt_value parse(zt_value text, zt_value opts) {
  zt_value parser = zt_funcall(cParser, id_new, 2, text, opts);
  return zt_funcall(parser, id_parse, 0);
}

zt_value run(zt_value arg) {
  const auto *in = reinterpret_cast<const Input *>(arg);
  // data[0] is the option byte and size - 1 the text length, so an empty input has to leave here;
  // a single byte parses an empty text.
  if (in->size == 0) return ZT_VALUE_NIL;
  zt_value text = zt_utf8_str_new(reinterpret_cast<const char *>(in->data) + 1, static_cast<long>(in->size - 1));
#ifdef JSON_FUZZ_ROUNDTRIP
  zt_value opts = options(static_cast<uint8_t>(in->data[0] & 5));  // quirks, allow_nan
  zt_value value = parse(text, opts);
  zt_value gen_opts = zt_hash_new();
  zt_hash_aset(gen_opts, sym("quirks_mode"), ZT_VALUE_TRUE);
  zt_hash_aset(gen_opts, sym("allow_nan"), ZT_VALUE_TRUE);
  zt_value first = zt_funcall(mJSON, id_generate, 2, value, gen_opts);
  // The second parse allows quirks mode and NaN whatever the input chose, since gen_opts lets the
  // generator write both. Comparing texts also copes with NaN, which is unequal to itself.
  zt_value second = zt_funcall(mJSON, id_generate, 2, parse(first, options(5)), gen_opts);
  if (!ZT_TEST(zt_str_equal(first, second))) {
    fprintf(stderr, "round trip differs: %s vs %s\n", zt_string_value_cstr(&first),
            zt_string_value_cstr(&second));
    abort();
  }
#else
  parse(text, options(in->data[0]));
#endif
  return ZT_VALUE_NIL;
}

// An error raised while parsing random bytes lands in state and is cleared, so it does not linger
// into the next input. A differing round trip aborts inside run instead.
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
  zt_require("json");
  // These lookups need the classes that the require above brings in.
  mJSON = zt_path2class("JSON");
  cParser = zt_path2class("JSON::Ext::Parser");
  id_new = zt_intern("new");
  id_parse = zt_intern("parse");
  id_generate = zt_intern("generate");
  return LLVMFuzzerRunDriver(&argc, &argv, one_input);
}
