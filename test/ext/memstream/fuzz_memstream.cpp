// libFuzzer target for MemStream and StringScanner, built with both plug-ins' sources under
// the address and undefined-behaviour sanitizers: the input is a program of operations on
// one MemStream and one StringScanner, with the strings under them changed between calls
// (shrunk, grown, replaced). Raised errors are expected; a crash or sanitizer report is a
// find.
#include <cstddef>
#include <cstdint>

#include "zolt/zolt.h"

// The first input boots the core, both plug-ins and the script; every input is then passed as one
// string to fuzz_ops, which runs it as a list of operations.
extern "C" void Init_memstream(void);
extern "C" void Init_lexcursor(void);

namespace {

// Bytes are used in pairs, operation then argument, and an odd last byte is ignored. The operation
// is taken modulo 32, with 31 falling to the else branch: the pair 5, 7 calls m.seek(2, 1), from 7
// % 40 - 5 and 7 % 3. Operations 11 to 13 change s under the stream, 26, 27 and 29 change t under
// the scanner, and 14 and 15 change s from inside an iteration. The rescue sits inside the loop,
// so an error ends one operation and the rest still run on the same objects.
const char *kDriver = R"ZT(
PATTERNS = [/\w+/, /\s*/, /(a)(b)?/, /\z/, /.{3}/m, /[^x]+?x/, /\A/, /(?<=a)b/]
def fuzz_ops(prog)
  s = String.new("abc\ndef\n\nghi é€ xyz")
  m = MemStream.new(s)
  t = String.new("ab ab xabx b a")
  sc = StringScanner.new(t)
  i = 0
  while i + 1 < prog.size
    op = prog[i].ord
    a = prog[i + 1].ord
    i += 2
    begin
      case op % 32
      when 0 then m.getc
      when 1 then m.gets
      when 2 then m.gets(["\n", "", "ab", nil][a % 4], a % 5 - 1)
      when 3 then m.read(a % 9)
      when 4 then m.write("Z" * (a % 4))
      when 5 then m.seek(a % 40 - 5, a % 3)
      when 6 then m.pos = a % 60
      when 7 then m.ungetc(["X", "éé", 0x20AC, ""][a % 4])
      when 8 then m.ungetbyte(a % 2 == 0 ? "QRS"[0, a % 4] : a)
      when 9 then m.truncate(a % 30)
      when 10 then m.putc(a)
      when 11 then s.replace("x" * (a % 7))
      when 12 then s << ("y" * (a % 50))
      when 13 then s.slice!(0, a % 5)
      when 14 then m.each_line(a % 3 + 1) { |l| s << "!" if l.size > 5 }
      when 15 then m.each_char { |c| s.slice!(0, 1) if c == "a" }
      when 16 then m = m.dup
      when 17 then m.readlines("b")
      when 18 then sc.scan(PATTERNS[a % PATTERNS.size])
      when 19 then sc.scan_until(PATTERNS[a % PATTERNS.size])
      when 20 then sc.check_until(PATTERNS[a % PATTERNS.size])
      when 21 then sc.getch
      when 22 then sc.get_byte
      when 23 then sc.peek(a % 10)
      when 24 then sc.pos = a % 30 - 10
      when 25 then sc.unscan
      when 26 then t.replace("é" * (a % 5))
      when 27 then t << "ab x"
      when 28 then [sc.matched, sc.pre_match, sc.post_match, sc[a % 4 - 1], sc.rest, sc.inspect]
      when 29 then t.slice!(0, a % 6)
      when 30 then sc.skip(PATTERNS[a % PATTERNS.size]); sc.charpos
      else m.each_codepoint { |c| m.pos += 1 if c > 200 }
      end
    rescue StandardError
    end
  end
end
)ZT";

// A method defined at the top level of the script belongs to Object, so the class object
// zt_cObject can receive the call too.
zt_value run_case(zt_value str) { return zt_funcall(zt_cObject, zt_intern("fuzz_ops"), 1, str); }

bool booted = false;

}  // namespace

// There is no main here to boot from, so the booted flag makes the first call do it and later
// calls reuse the same core.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  volatile zt_value base = 0;
  if (!booted) {
    // Static storage keeps the argument strings in place after this first call returns.
    static int argc = 1;
    static char arg0[] = "memstream_fuzzer";
    static char *argv0[] = {arg0, nullptr};
    char **argv = argv0;
    zolt_sysinit(&argc, &argv);
    zolt_init_stack(&base);
    zolt_init();
    Init_memstream();
    Init_lexcursor();
    zt_eval_string(kDriver);
    booted = true;
  }
  // state is not examined, because a raised error is an accepted outcome; clearing the error info
  // afterwards is enough for both endings.
  int state = 0;
  zt_protect(run_case, zt_str_new((const char *)data, (long)size), &state);
  zt_set_errinfo(ZT_VALUE_NIL);
  return 0;
}
