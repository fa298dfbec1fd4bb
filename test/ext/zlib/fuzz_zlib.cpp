// libFuzzer target for the zlib plug-in, built with its sources under the address and
// undefined-behaviour sanitizers. The first input byte picks the case:
//   even: Zlib::Inflate with window bits 15, -15, 31 or 47, the input fed in pieces whose
//         sizes come from the input itself;
//   odd:  Zlib::GzipReader over an in-memory source, with or without an encoding conversion
//         (EUC-JP, ISO-2022-JP, UTF-16LE, Shift_JIS to UTF-8): read, each_line with a
//         separator and a limit from the input, getc, ungetc, rewind, unused.
// Every exception the plug-in raises is expected; a crash or a sanitizer report is a find.
#include <cstddef>
#include <cstdint>

#include "zolt/zolt.h"

extern "C" void Init_zlib(void);

namespace {

const char *kDriver = R"ZT(
class FuzzSource
  def initialize(b); @b = b; @pos = 0; end
  def readpartial(n)
    raise EOFError, "end" if @pos >= @b.size
    s = @b[@pos, n]; @pos += s.size; s
  end
  def seek(off, whence); @pos = whence == 1 ? @pos + off : off; @pos = 0 if @pos < 0; 0; end
end

def fuzz_inflate(data, mode, step)
  z = Zlib::Inflate.new([15, -15, 31, 47][mode % 4])
  i = 0
  while i < data.size
    n = 1 + (data[i].ord * step) % 97
    z.inflate(data[i, n]) rescue break
    i += n
  end
  z.finish rescue nil
  z.flush_next_in
  z.close rescue nil
end

ENCODINGS = [nil, "EUC-JP:UTF-8", "ISO-2022-JP:UTF-8", "UTF-16LE:UTF-8", "Shift_JIS:UTF-8"]

def fuzz_gzip(data, mode, step)
  enc = ENCODINGS[(mode / 10) % ENCODINGS.size]
  src = FuzzSource.new(data)
  r = (enc ? Zlib::GzipReader.new(src, encoding: enc) : Zlib::GzipReader.new(src)) rescue return
  sep = ["\n", "ab", "", nil, "\n\n\n"][mode % 5]
  limit = [nil, 1, 2, 7, 0, -1][step % 6]
  begin
    r.getc
    r.ungetc("xy")
    limit ? r.each_line(sep, limit) { } : r.each_line(sep) { }
    r.rewind
    3.times { r.getc }
    r.read(step % 50)
    r.read
    r.unused
  rescue Zlib::Error, ArgumentError, EOFError, NoMethodError, EncodingError
  end
  r.close rescue nil
end
)ZT";

zt_value run_case(zt_value arg) {
  auto *v = reinterpret_cast<zt_value *>((uintptr_t)arg);
  return zt_funcall(zt_cObject, zt_intern(ZT_FIXNUM_P(v[1]) && (ZT_FIX2LONG(v[1]) & 1)
                                             ? "fuzz_gzip"
                                             : "fuzz_inflate"),
                    3, v[0], v[1], v[2]);
}

bool booted = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  volatile zt_value base = 0;
  if (!booted) {
    static int argc = 1;
    static char arg0[] = "fuzz_zlib";
    static char *argv0[] = {arg0, nullptr};
    char **argv = argv0;
    zolt_sysinit(&argc, &argv);
    zolt_init_stack(&base);
    zolt_init();
    Init_zlib();
    zt_eval_string(kDriver);
    booted = true;
  }
  if (size < 2) return 0;
  zt_value args[3] = {zt_str_new((const char *)data + 2, (long)size - 2),
                      ZT_INT2FIX(data[0]), ZT_INT2FIX(data[1])};
  int state = 0;
  zt_protect(run_case, (zt_value)(uintptr_t)args, &state);
  zt_set_errinfo(ZT_VALUE_NIL);
  return 0;
}
