// libFuzzer target of the event parser, with the core booted once in main: random bytes as a
// String source, and (first byte odd) line by line through a File. Every event's text must
// start with the source's bytes at its line and column, nothing reported twice; the only exceptions allowed are the source-encoding
// ArgumentErrors. A long run by hand: build with clang and ZOLT_SANITIZE, then
//   build-vevuzi-asan/test/ext/vevuzi/vevuzi_fuzz -max_len=4096 corpus_dir
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "zolt/zolt.h"

// Feeds fuzzer bytes to the event parser and checks in script code that the reported texts fit the
// source. main boots the core, loads the recorder class and fills cRecorder and file_path before
// it hands control to libFuzzer. For each input, one_input calls run under zt_protect; run builds
// the source and calls FuzzRecorder.check, which raises on a mismatch. An exception that allowed
// does not accept ends the process.
extern "C" void Init_vevuzi(void);
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*cb)(const uint8_t *data, size_t size));

namespace {

const char kRecorder[] = R"(
  class FuzzRecorder < Vevuzi
    PARSER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |*a| a[0] } }
    SCANNER_EVENT_TABLE.each_key do |ev|
      define_method("on_#{ev}") do |t|
        @toks << [lineno, column, @toks.size, t]
        t
      end
    end
    # after a compile error (an unterminated literal and the like) the scan is wound up
    def compile_error(m)
      @cut ||= @toks.size
    end
    def warn(*a) end
    def warning(*a) end
    # Each event's text starts with the source's bytes at the event's line and column (up to
    # its first line end: text that a literal carries on past a here-document's body continues
    # after the terminator), those first pieces never overlap, and no more bytes are reported
    # than the source has.
    def self.check(src, input)
      v = new(input)
      v.instance_variable_set(:@toks, [])
      v.parse
      b = src.b
      starts = [0]
      b.bytesize.times { |i| starts << i + 1 if b.getbyte(i) == 10 }
      bom = b.start_with?("\xEF\xBB\xBF".b) ? 3 : 0
      last = 0
      total = 0
      toks = v.instance_variable_get(:@toks)
      toks = toks[0, v.instance_variable_get(:@cut) || toks.size]
      toks.sort_by { |t| t[0, 3] }.each do |line, col, i, t|
        next if t.bytesize == 0
        total += t.bytesize
        head = t.b
        nl = head.index("\n")
        head = head[0, nl + 1] if nl
        off = starts[line - 1] + col + (line == 1 ? bom : 0)
        raise "byte coverage broken at #{line}:#{col}" unless off >= last && b[off, head.bytesize] == head
        last = off + head.bytesize
      end
      raise "more bytes reported than the source has" if total > b.bytesize
    end
  end
)";

zt_value cRecorder;
char file_path[64];

struct Input {
  const uint8_t *data;
  size_t size;
};

zt_value run(zt_value arg) {
  const auto *in = reinterpret_cast<const Input *>(arg);
  if (in->size == 0) return ZT_VALUE_NIL;
  // The first byte is the selector and is not part of the source, so a one-byte input tests an
  // empty source.
  zt_value src = zt_str_new(reinterpret_cast<const char *>(in->data) + 1, (long)(in->size - 1));
  zt_value input = src;
  // For example, a first byte of 'a' (97) reads through a File and 'b' (98) uses the String
  // directly.
  if (in->data[0] & 1) {
    FILE *f = fopen(file_path, "wb");
    fwrite(in->data + 1, 1, in->size - 1, f);
    fclose(f);
    zt_value args[] = {zt_str_new_cstr(file_path), zt_str_new_cstr("rb")};
    input = zt_funcall2(zt_cFile, zt_intern("open"), 2, args);
  }
  zt_funcall(cRecorder, zt_intern("check"), 2, src, input);
  if (input != src) zt_funcall(input, zt_intern("close"), 0);
  return ZT_VALUE_NIL;
}

// Both the class and the message must match. The messages raised by check fit none of the three
// patterns, so broken coverage reaches abort.
bool allowed(zt_value exc) {
  if (!ZT_TEST(zt_obj_is_kind_of(exc, zt_eArgError))) return false;
  zt_value m = zt_exc_message(exc);
  const char *s = zt_string_value_cstr(&m);
  return strcmp(s, "invalid source encoding") == 0 || strncmp(s, "unknown encoding name: ", 23) == 0 ||
         strstr(s, " is not ASCII compatible") != nullptr;
}

int one_input(const uint8_t *data, size_t size) {
  Input in{data, size};
  int state = 0;
  zt_protect(run, reinterpret_cast<zt_value>(&in), &state);
  if (state) {
    zt_value exc = zt_errinfo();
    if (!allowed(exc)) {
      zt_value m = zt_inspect(exc);
      fprintf(stderr, "unexpected exception: %s\n", zt_string_value_cstr(&m));
      // libFuzzer treats the abort as a crash and keeps the input that led to it.
      abort();
    }
    zt_set_errinfo(ZT_VALUE_NIL);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  volatile zt_value stack_base = 0;
  zolt_sysinit(&argc, &argv);
  zolt_init_stack(&stack_base);
  zolt_init();
  Init_vevuzi();
  // The script subclasses Vevuzi and walks its event tables, so it can be evaluated only after
  // Init_vevuzi.
  zt_eval_string(kRecorder);
  cRecorder = zt_path2class("FuzzRecorder");
  // The process id keeps parallel runs from overwriting each other's source file.
  snprintf(file_path, sizeof file_path, "/tmp/vevuzi_fuzz_%d.zt", (int)getpid());
  return LLVMFuzzerRunDriver(&argc, &argv, one_input);
}
