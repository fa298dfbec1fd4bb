// libFuzzer target of the LALR driver, with the core booted once in main: the bytes make a
// table array (entries of random kinds and sizes, indices in and out of range) and a token
// list, run in the pull and the push form. Every error must be one of the driver's own or a
// conversion error of the core; nothing may crash or read outside an array.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zolt/zolt.h"

// main loads the driver and the script below once, then gives one_input to libFuzzer. Each input
// becomes one FuzzParser, whose run method builds the tables and starts a parse; allowed then
// judges any exception that comes out.
extern "C" void Init_lalrdrive(void);
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*cb)(const uint8_t *data, size_t size));

namespace {

// Every choice takes the next input byte, wrapping round at the end, so even a one-byte input
// fills whole tables and a token list. int includes both limits: byte 13 in int(1, 6) gives 1 + 13
// % 6 = 2. entry gives nil when its first byte is a multiple of 7 and otherwise spends a second
// byte on the value. FuzzStop bounds the work: next_token, on_error and r share one limit of 200
// calls, while lalrix_next_state has its own of 2000 steps.
const char kDriver[] = R"(
  class FuzzStop < StandardError; end
  class FuzzParser < Lalrix::Parser
    def initialize(bytes)
      @b = bytes
      @i = 0
      @calls = 0
    end
    def byte
      v = @b.getbyte(@i % @b.bytesize)
      @i += 1
      v
    end
    def int(lo, hi)
      lo + byte % (hi - lo + 1)
    end
    def entry(lo, hi)
      k = byte
      k % 7 == 0 ? nil : int(lo, hi)
    end
    def ary(n, lo, hi)
      Array.new(n) { entry(lo, hi) }
    end
    def tables
      ns = int(1, 6)
      nt = int(2, 5)
      nn = int(1, 3)
      nr = int(1, 4)
      rules = []
      (nr + 1).times { rules << int(-1, 3) << int(nt - 1, nt + nn) << [:_reduce_none, :r, "x"][byte % 3] }
      rules = rules[0, int(0, rules.size)] if byte % 5 == 0
      t = [ary(int(0, 24), -nr - 2, ns + 1), ary(int(0, 24), -1, ns), ary(ns, -nr - 2, ns + 1),
           ary(ns, -3, 20), ary(int(0, 12), -1, ns + 1), ary(int(0, 12), -1, nn),
           ary(nn, -1, ns + 1), ary(nn, -3, 10), nt, rules,
           {false => 0, :a => 2, :b => int(0, nt), :c => nil}, ns, nr + 1]
      t << (byte.even?) if byte % 3 == 0
      t
    end
    def token
      case byte % 9
      when 0 then nil
      when 1 then [false, "$"]
      when 2 then [:a]
      when 3 then "x"
      else [[:a, :b, :c, :d][byte % 4], byte]
      end
    end
    def next_token
      raise FuzzStop if (@calls += 1) > 200
      token
    end
    def each_token
      20.times { yield token }
    end
    def on_error(*a)
      raise FuzzStop if (@calls += 1) > 200
    end
    def r(*a)
      raise FuzzStop if (@calls += 1) > 200
      throw :lalrix_jump, byte % 3 if byte % 11 == 0
      a[0]
    end
    def run
      @yydebug = true
      @steps = 0
      t = tables
      byte.odd? ? _lalrix_do_parse_c(t, false) : _lalrix_yyparse_c(self, :each_token, t, false)
    end
    def lalrix_read_token(*a) end
    def lalrix_shift(*a) end
    def lalrix_reduce(*a) end
    def lalrix_accept(*a) end
    def lalrix_next_state(*a)
      raise FuzzStop if (@steps += 1) > 2000  # tables whose empty rules loop for ever
    end
    def lalrix_e_pop(*a) end
  end
)";

zt_value cParser, cStop;

struct Input {
  const uint8_t *data;
  size_t size;
};

zt_value run(zt_value arg) {
  const auto *in = reinterpret_cast<const Input *>(arg);
  // byte in the script takes an index modulo the number of bytes, which must not be zero.
  if (in->size == 0) return ZT_VALUE_NIL;
  zt_value bytes = zt_str_new(reinterpret_cast<const char *>(in->data), (long)in->size);
  zt_value p = zt_class_new_instance(1, &bytes, cParser);
  return zt_funcall(p, zt_intern("run"), 0);
}

// FuzzStop is the script's own way to end a run, so it passes whatever its message. RuntimeError,
// ArgError and NoMethodError pass only with a known text, and a RuntimeError is settled by its own
// test without reaching the later ones. Anything else makes one_input abort.
bool allowed(zt_value exc) {
  if (ZT_TEST(zt_obj_is_kind_of(exc, cStop))) return true;
  zt_value m = zt_exc_message(exc);
  const char *s = zt_string_value_cstr(&m);
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eRuntimeError)))
    return strncmp(s, "[Lalrix Bug] ", 13) == 0 || strcmp(s, "state stack unexpectedly empty") == 0;
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eTypeError))) return true;  // a table entry of a wrong kind
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eArgError)))
    return strstr(s, "wrong size of array") || strstr(s, "EndOfToken") ||
           strcmp(s, "token given after EOF") == 0;
  // The generated rules can name _reduce_none, which FuzzParser itself does not define; a missing
  // method of another name is still reported.
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eNoMethodError))) return strstr(s, "`_reduce_none'") != nullptr;
  return false;
}

int one_input(const uint8_t *data, size_t size) {
  Input in{data, size};
  int state = 0;
  zt_protect(run, reinterpret_cast<zt_value>(&in), &state);
  if (state) {
    // The exception is read before zt_set_errinfo clears it, and clearing it keeps an accepted
    // error from lingering into the next input.
    zt_value exc = zt_errinfo();
    if (!allowed(exc)) {
      zt_value m = zt_inspect(exc);
      fprintf(stderr, "unexpected exception: %s\n", zt_string_value_cstr(&m));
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
  // The script names Lalrix::Parser as a superclass, so the plug-in is set up before the script is
  // evaluated, and the two classes can be looked up only after that.
  Init_lalrdrive();
  zt_eval_string(kDriver);
  cParser = zt_path2class("FuzzParser");
  cStop = zt_path2class("FuzzStop");
  return LLVMFuzzerRunDriver(&argc, &argv, one_input);
}
