#!/usr/bin/env python3
"""The foreign-call plug-ins (dl, zadedi) against Python's ctypes making the same calls.

zolt prints one "name value" line per case; ctypes computes the same case; both must agree.
Floats are compared by their bits. Cases: libc and libm (strlen, atoi read at three widths,
strtol overflow and its errno, snprintf with 17 variadic words and with a double, sin, pow,
floor, powf, ldexp, gmtime_r into a struct read at ctypes' offsets), a fixture library
(every integer width at its limits, floats, doubles, mixed arguments, a struct filled through a
pointer, a 20-word sum, a callback called n times, qsort with a closure), the SIZEOF_/ALIGN_ and
RTLD_ constants, and the address of a symbol (qsort; strlen is an IFUNC) against readelf.

Usage: oracle_test.py ZOLT FIXTURE_LIBRARY. Ends with "N passed, N failed".
"""
import ctypes
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

ZOLT, FIXTURE = sys.argv[1], sys.argv[2]
rng = random.Random(28)
INTS = [rng.randint(-2**31, 2**31 - 1) for _ in range(200)]

SCRIPT = r'''
require "dl"
require "zadedi"
FIX = ARGV[0]
def out(name, v) puts "#{name} #{v}" end
def bits(f) [f].pack("G").unpack("H*")[0] end
libc = DL::Handle.new("libc.so.6")
fix = DL::Handle.new(FIX)
zc = Zadedi::Handle.new("libc.so.6")
zm = Zadedi::Handle.new("libm.so.6")
zf = Zadedi::Handle.new(FIX)
def dl(h, name, type) DL::CFunc.new(h[name], type, name) end
def zd(h, name, args, ret) Zadedi::Function.new(h[name], args, ret) end

out "strlen", dl(libc, "strlen", DL::TYPE_LONG).call([DL::CPtr["hello, world"]])
atoi = dl(libc, "atoi", DL::TYPE_CHAR)
out "atoi_char", atoi.call([DL::CPtr["-1"]])
atoi.ctype = DL::TYPE_SHORT
out "atoi_short", atoi.call([DL::CPtr["-1"]])
atoi.ctype = DL::TYPE_INT
out "atoi_int", atoi.call([DL::CPtr["-2147483648"]])
out "strtol", dl(libc, "strtol", DL::TYPE_LONG).call([DL::CPtr["-99999999999999999999"], 0, 10])
out "strtol_errno", DL::CFunc.last_error
buf = DL::CPtr.malloc(256)
fmt = "%ld|" * 14
out "snprintf17", dl(libc, "snprintf", DL::TYPE_INT).call([buf, 256, DL::CPtr[fmt]] + (1..14).map { |i| -i * 1000003 })
out "snprintf17_text", buf.to_s
zbuf = Zadedi::Pointer.malloc(64)
zd(zc, "snprintf", [1, -5, 1, 8], 4).call(zbuf, 64, "%.17g", 0.1)
out "snprintf_double", zbuf.to_s
out "sin", bits(zd(zm, "sin", [8], 8).call(1.0))
out "pow", bits(zd(zm, "pow", [8, 8], 8).call(3.0, 0.7))
out "floor", bits(zd(zm, "floor", [8], 8).call(-2.5))
out "powf", bits(zd(zm, "powf", [7, 7], 7).call(3.0, 0.7))
out "ldexp", bits(zd(zm, "ldexp", [8, 4], 8).call(0.75, -3))
t = DL::CPtr.malloc(8); t[0, 8] = [1700000000].pack("q")
tm = DL::CPtr.malloc(64)
dl(libc, "gmtime_r", DL::TYPE_VOIDP).call([t, tm])
out "gmtime", ARGV[1].split(",").map { |o| tm[o.to_i, 4].unpack("l")[0] }.join(",")
{"s8" => [2, [-128, 127]], "u8" => [-2, [0, 255]], "s16" => [3, [-32768, 32767]], "u16" => [-3, [0, 65535]],
 "s32" => [4, [-2**31, 2**31 - 1]], "u32" => [-4, [0, 2**32 - 1]], "s64" => [6, [-2**63, 2**63 - 1]],
 "u64" => [-6, [0, 2**64 - 1]]}.each do |name, (code, values)|
  f = zd(zf, "id_#{name}", [code], code)
  out "id_#{name}", values.map { |v| f.call(v) }.join(",")
end
out "id_float", bits(zd(zf, "id_float", [7], 7).call(0.1))
out "id_double", bits(zd(zf, "id_double", [8], 8).call(0.1))
out "mix", bits(zd(zf, "mix", [4, 8, 7, 5], 8).call(-3, 0.25, 1.5, 2**40))
out "add_f", bits(zd(zf, "add_f", [7, 7], 7).call(0.1, 0.2))
pt = Zadedi::Pointer.malloc(32)
zd(zf, "fill_point", [1, 4], 0).call(pt, 12345)
offs = ARGV[2].split(",").map(&:to_i)
out "point", [pt[offs[0], 4].unpack("l")[0], pt[offs[1], 8].unpack("q")[0], bits(pt[offs[2], 8].unpack("d")[0]), pt[offs[3], 8].unpack("Z*")[0]].join(",")
out "skip", zd(zf, "skip", [1, 5], 1).call("abcdef", 2).to_s
out "sum20_dl", dl(fix, "sum20", DL::TYPE_LONG).call((1..20).map { |i| i * 7 - 50 })
class Square < Zadedi::Closure; def call(x) x * x end end
sq = Square.new(5, [5])
out "call_n_times", zd(zf, "call_n_times", [1, 5], 5).call(sq.to_i, 1000)
class Cmp < Zadedi::Closure; def call(a, b) a[0, 4].unpack("l")[0] <=> b[0, 4].unpack("l")[0] end end
cmp = Cmp.new(4, [1, 1])
ints = ARGV[3].split(",").map(&:to_i)
mem = Zadedi::Pointer.malloc(4 * ints.size)
mem[0, 4 * ints.size] = ints.pack("l*")
zd(zc, "qsort", [1, -5, -5, 1], 0).call(mem, ints.size, 4, cmp)
out "qsort", mem[0, 4 * ints.size].unpack("l*").join(",")
DL::CdeclCallbackProcs[4][2] = lambda { |a, b| DL::CPtr.new(a)[0, 4].unpack("l")[0] <=> DL::CPtr.new(b)[0, 4].unpack("l")[0] }
dmem = DL::CPtr.malloc(4 * ints.size)
dmem[0, 4 * ints.size] = ints.pack("l*")
dl(libc, "qsort", DL::TYPE_VOID).call([dmem, ints.size, 4, DL::CdeclCallbackAddrs[4][2]])
out "qsort_dl", dmem[0, 4 * ints.size].unpack("l*").join(",")
call_words = dl(fix, "call_words", DL::TYPE_LONG)
[0, 1, 2, 3, 5, 8, 19].each do |n|
  DL::CdeclCallbackProcs[5][20 + n] = lambda { |*a| k = 0; s = 0; a.each { |x| k += 1; s += k * x }; s * 10 + a.size }
  out "call_words_#{n}", call_words.call([DL::CdeclCallbackAddrs[5][20 + n], n])
end
%w[VOIDP CHAR SHORT INT LONG LONG_LONG FLOAT DOUBLE SIZE_T SSIZE_T PTRDIFF_T INTPTR_T UINTPTR_T].each do |t|
  out "sizeof_#{t}", "#{DL.const_get("SIZEOF_#{t}")},#{Zadedi.const_get("SIZEOF_#{t}")}"
  out "align_#{t}", "#{DL.const_get("ALIGN_#{t}")},#{Zadedi.const_get("ALIGN_#{t}")}"
end
out "rtld", [DL::RTLD_LAZY, DL::RTLD_NOW, DL::RTLD_GLOBAL, Zadedi::Handle::RTLD_LAZY].join(",")
addr = libc["qsort"]
File.open("/proc/self/maps") { |f| f.read }.split("\n").each do |line|
  next unless line =~ /libc\.so\.6/
  range, _, offset = line.split(" ")
  lo = range.split("-")[0].to_i(16)
  if offset.to_i(16) == 0
    out "qsort_offset", addr - lo
    break
  end
end
'''


KEEP = []


def bits(f):
    return struct.pack(">d", f).hex()


def expected():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libm = ctypes.CDLL("libm.so.6")
    fix = ctypes.CDLL(FIXTURE)
    e = {}
    libc.strlen.restype = ctypes.c_size_t
    e["strlen"] = libc.strlen(b"hello, world")
    for name, t in (("char", ctypes.c_ubyte), ("short", ctypes.c_short), ("int", ctypes.c_int)):
        libc.atoi.restype = t
        e["atoi_" + name] = libc.atoi(b"-2147483648" if name == "int" else b"-1")
    libc.strtol.restype = ctypes.c_long
    libc.strtol.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
    ctypes.set_errno(0)
    e["strtol"] = libc.strtol(b"-99999999999999999999", None, 10)
    e["strtol_errno"] = ctypes.get_errno()
    buf = ctypes.create_string_buffer(256)
    e["snprintf17"] = libc.snprintf(buf, 256, b"%ld|" * 14, *[ctypes.c_long(-i * 1000003) for i in range(1, 15)])
    e["snprintf17_text"] = buf.value.decode()
    buf = ctypes.create_string_buffer(64)
    libc.snprintf(buf, 64, b"%.17g", ctypes.c_double(0.1))
    e["snprintf_double"] = buf.value.decode()
    for name, args, t in (("sin", [1.0], ctypes.c_double), ("pow", [3.0, 0.7], ctypes.c_double),
                          ("floor", [-2.5], ctypes.c_double), ("powf", [3.0, 0.7], ctypes.c_float)):
        f = getattr(libm, name)
        f.restype = t
        f.argtypes = [t] * len(args)
        e[name] = bits(f(*args))
    libm.ldexp.restype = ctypes.c_double
    libm.ldexp.argtypes = [ctypes.c_double, ctypes.c_int]
    e["ldexp"] = bits(libm.ldexp(0.75, -3))

    class TM(ctypes.Structure):
        _fields_ = [(n, ctypes.c_int) for n in ("tm_sec", "tm_min", "tm_hour", "tm_mday", "tm_mon",
                                                "tm_year", "tm_wday", "tm_yday", "tm_isdst")]
    tm = TM()
    t = ctypes.c_int64(1700000000)
    libc.gmtime_r(ctypes.byref(t), ctypes.byref(tm))
    e["gmtime"] = ",".join(str(getattr(tm, n)) for n, _ in TM._fields_)
    tm_offsets = ",".join(str(getattr(TM, n).offset) for n, _ in TM._fields_)
    widths = {"s8": (ctypes.c_int8, [-128, 127]), "u8": (ctypes.c_uint8, [0, 255]),
              "s16": (ctypes.c_int16, [-32768, 32767]), "u16": (ctypes.c_uint16, [0, 65535]),
              "s32": (ctypes.c_int32, [-2**31, 2**31 - 1]), "u32": (ctypes.c_uint32, [0, 2**32 - 1]),
              "s64": (ctypes.c_int64, [-2**63, 2**63 - 1]), "u64": (ctypes.c_uint64, [0, 2**64 - 1])}
    for name, (t, values) in widths.items():
        f = getattr(fix, "id_" + name)
        f.restype, f.argtypes = t, [t]
        e["id_" + name] = ",".join(str(f(v)) for v in values)
    for name, t in (("float", ctypes.c_float), ("double", ctypes.c_double)):
        f = getattr(fix, "id_" + name)
        f.restype, f.argtypes = t, [t]
        e["id_" + name] = bits(f(0.1))
    fix.mix.restype = ctypes.c_double
    fix.mix.argtypes = [ctypes.c_int, ctypes.c_double, ctypes.c_float, ctypes.c_long]
    e["mix"] = bits(fix.mix(-3, 0.25, 1.5, 2**40))
    fix.add_f.restype = ctypes.c_float
    fix.add_f.argtypes = [ctypes.c_float, ctypes.c_float]
    e["add_f"] = bits(fix.add_f(0.1, 0.2))

    class Point(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int64), ("z", ctypes.c_double), ("tag", ctypes.c_char * 8)]
    p = Point()
    fix.fill_point(ctypes.byref(p), 12345)
    e["point"] = f"{p.x},{p.y},{bits(p.z)},{p.tag.decode()}"
    point_offsets = ",".join(str(getattr(Point, n).offset) for n in ("x", "y", "z", "tag"))
    fix.skip.restype = ctypes.c_char_p
    fix.skip.argtypes = [ctypes.c_char_p, ctypes.c_long]
    e["skip"] = fix.skip(b"abcdef", 2).decode()
    fix.sum20.restype = ctypes.c_long
    fix.sum20.argtypes = [ctypes.c_long] * 20
    e["sum20_dl"] = fix.sum20(*[i * 7 - 50 for i in range(1, 21)])
    CB = ctypes.CFUNCTYPE(ctypes.c_long, ctypes.c_long)
    fix.call_n_times.restype = ctypes.c_long
    fix.call_n_times.argtypes = [CB, ctypes.c_long]
    square = CB(lambda x: x * x)
    KEEP.append(square)  # ctypes callbacks must outlive every native use
    e["call_n_times"] = fix.call_n_times(square, 1000)
    e["qsort"] = e["qsort_dl"] = ",".join(str(v) for v in sorted(INTS))
    for n in (0, 1, 2, 3, 5, 8, 19):  # the fixture passes the words 1..n
        e[f"call_words_{n}"] = sum((k + 1) * (k + 1) for k in range(n)) * 10 + n
    for name, t in (("VOIDP", ctypes.c_void_p), ("CHAR", ctypes.c_char), ("SHORT", ctypes.c_short),
                    ("INT", ctypes.c_int), ("LONG", ctypes.c_long), ("LONG_LONG", ctypes.c_longlong),
                    ("FLOAT", ctypes.c_float), ("DOUBLE", ctypes.c_double), ("SIZE_T", ctypes.c_size_t),
                    ("SSIZE_T", ctypes.c_ssize_t), ("PTRDIFF_T", ctypes.c_ssize_t),
                    ("INTPTR_T", ctypes.c_ssize_t), ("UINTPTR_T", ctypes.c_size_t)):
        e["sizeof_" + name] = f"{ctypes.sizeof(t)},{ctypes.sizeof(t)}"
        e["align_" + name] = f"{ctypes.alignment(t)},{ctypes.alignment(t)}"
    e["rtld"] = f"{os.RTLD_LAZY},{os.RTLD_NOW},{os.RTLD_GLOBAL},{os.RTLD_LAZY}"
    return e, tm_offsets, point_offsets


def symbol_offset(symbol):
    path = None
    with open("/proc/self/maps") as f:
        for line in f:
            if "libc.so.6" in line:
                path = line.split()[-1]
                break
    out = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[7].split("@")[0] == symbol:
            return int(fields[1], 16)
    return None


def main():
    e, tm_offsets, point_offsets = expected()
    e["qsort_offset"] = symbol_offset("qsort")
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "ffi.zt")
        with open(script, "w") as f:
            f.write(SCRIPT)
        run = subprocess.run([ZOLT, script, FIXTURE, tm_offsets, point_offsets, ",".join(map(str, INTS))],
                             capture_output=True, text=True)
    got = {}
    for line in run.stdout.splitlines():
        name, _, value = line.partition(" ")
        got[name] = value
    passed = failed = 0
    for name, want in e.items():
        if str(want) == got.get(name):
            passed += 1
        else:
            failed += 1
            print(f"FAIL {name}: zolt {got.get(name)!r}, ctypes {want!r}")
    if run.returncode != 0:
        failed += 1
        print("zolt failed:", run.stderr[-2000:])
    # the callback plug-in exports its entry, the nine row initialisers and the three holders;
    # the 900 entry points are local
    plugin = os.path.join(os.path.dirname(ZOLT), "lib", "dl", "callback.so")
    dyn = subprocess.run(["nm", "-D", "--defined-only", plugin], capture_output=True, text=True).stdout
    exported = sorted(line.split()[-1] for line in dyn.splitlines() if line.split()[1] in "BDT" and not line.split()[-1].startswith("_"))
    want = sorted(["Init_callback", "zt_DLCdeclCallbackAddrs", "zt_DLCdeclCallbackProcs", "zt_dl_cb_call"] +
                  [f"zt_dl_init_callbacks_{t}" for t in range(9)])
    local = subprocess.run(["nm", plugin], capture_output=True, text=True).stdout
    entries = {line.split()[-1] for line in local.splitlines()
               if re.search(r" t zt_dl_callback_[a-z_]+_\d+_\d_cdecl$", line)}
    for name, ok, detail in (("exports", exported == want, exported), ("entry_points", len(entries) == 900, len(entries))):
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL nm {name}: {detail}")
    # a callback entered on a thread the interpreter did not make ends the process
    threaded = {
        "dl": 'require "dl"; fix = DL::Handle.new(ARGV[0]); DL::CdeclCallbackProcs[0][0] = lambda { puts "ran" }; '
              'DL::CFunc.new(fix["call_from_thread"], DL::TYPE_INT).call([DL::CdeclCallbackAddrs[0][0]])',
        "zadedi": 'require "zadedi"; fix = Zadedi::Handle.new(ARGV[0]); '
                  'c = Class.new(Zadedi::Closure) { def call; puts "ran" end }.new(0, []); '
                  'Zadedi::Function.new(fix["call_from_thread"], [1], 4).call(c.to_i)',
    }
    for name, code in threaded.items():
        r = subprocess.run([ZOLT, "-e", code, FIXTURE], capture_output=True, text=True)
        ok = r.returncode != 0 and "[FATAL]" in r.stderr and "ran" not in r.stdout
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL native-thread {name}: status {r.returncode}, stderr {r.stderr[-300:]!r}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    os._exit(code)  # skip the interpreter's teardown of the ctypes objects
