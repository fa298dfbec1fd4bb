#!/usr/bin/env python3
"""Fuzz the zolt interpreter with mutated script tests and direct method calls.

A finding is a run that dies by a signal (not the end an untrapped signal the script sent
itself makes once its SignalException is reported), prints a sanitizer report or hangs (no end
within its time limit: an endless C loop shows only so). The exit status is 1 when a run crashed or
printed a report; hangs are listed, and counted apart. Run from
anywhere; scripts run with /work/main (the repo root) as working directory.

  tool/fuzz_scripts.py --zolt build-fuzz/zolt mutate --iterations 500
  tool/fuzz_scripts.py --zolt build-fuzz/zolt calls
  tool/fuzz_scripts.py --zolt build-fuzz/zolt run FILE     # replay one case
"""
import argparse
import concurrent.futures as cf
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SANITIZER_MARKS = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer")
# Signals a script may send itself: untrapped, each raises SignalException (SIGINT: Interrupt)
# and, once that is reported, ends the process by the same signal, as designed.
SCRIPT_SIGNALS = {signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM, signal.SIGALRM,
                  signal.SIGUSR1, signal.SIGUSR2}
SIGNAL_REPORT_RE = re.compile(r"\b(SignalException|Interrupt)\b")

LITERALS = ["nil", "0", "-1", "2**70", "-(2**70)", '""', "[]", "{}", ":sym", "1.5",
            "-0.0", "(0.0/0.0)", "(1.0/0.0)", "true", "Object.new", "(1..3)", '"\\xff"',
            "2**62", "-(2**62)", "4611686018427387903", "Float::MAX"]
ARG_SHAPES = ["nil", "0", "-1", "2**70", '""', "[]", "{}", ":sym", "1.5"]
# Mixed pairs for two-argument methods (index/length, start/count, ...).
ARG_PAIRS = ["0, nil", "nil, 0", "-1, 2**70", "2**70, -1", "0, -(2**62)", "-(2**62), 2**62",
             "1, -1", "4611686018427387903, 1", '"", 0', "0, 1.5", "[], {}", "(1.0/0.0), 0",
             "(0.0/0.0), 1", "-2**63, -1", "1, Object.new"]

# Methods and receivers whose calls would hang, exit, touch the outside world or read stdin.
SKIP_METHODS = {
    "exit", "exit!", "abort", "fork", "exec", "system", "spawn", "sleep", "kill", "trap",
    "syscall", "`", "gets", "getc", "getch", "readline", "readlines", "readchar", "readbyte",
    "readpartial", "read", "read_nonblock", "sysread", "select", "wait", "waitpid", "wait2",
    "waitall", "waitpid2", "detach", "stop", "pass", "join", "value", "exit_value", "raise",
    "throw", "loop", "at_exit", "stress=", "start", "garbage_collect", "daemon", "setsid",
    "setpgid", "setpriority", "setrlimit", "chdir", "chroot", "umask", "open", "popen",
    "pipe", "load", "require", "require_relative", "autoload", "eval", "instance_eval",
    "class_eval", "module_eval", "instance_exec", "class_exec", "module_exec", "binding",
    "set_trace_func", "trace_var", "callcc", "sysopen", "for_fd", "new_seed", "srand",
    "display", "print", "puts", "p", "printf", "putc", "write", "syswrite", "<<", "reopen",
    "close", "close_read", "close_write", "flush", "fsync", "fdatasync", "sync=", "dup2",
    "define_finalizer", "undef_finalizer", "each_object", "remove_const", "remove_method",
    "undef_method", "alias_method", "define_method", "instance_variable_set",
    "class_variable_set", "const_set", "freeze", "extend", "include", "prepend",
    "module_function", "private", "public", "protected", "private_class_method",
    "public_class_method", "attr", "attr_accessor", "attr_reader", "attr_writer",
    "method_missing", "respond_to_missing?", "initialize_copy", "replace", "clear",
    "abort_on_exception=", "report_on_exception=", "critical=", "exclusive", "times",
    "upto", "downto", "step", "cycle", "each", "repeated_permutation", "repeated_combination",
    "permutation", "combination", "product",
}
SKIP_CLASSES = {"Process", "ObjectSpace", "GC", "Signal", "IO", "File", "Dir", "FileTest",
                "Kernel", "Thread", "ThreadGroup", "Marshal", "Continuation", "ARGF",
                "Binding", "TracePoint", "Fiber", "Mutex", "ConditionVariable", "Queue",
                "SizedQueue", "Monitor", "Etc", "Errno", "SystemExit"}


def run(zolt, path, timeout=5):
    """Runs one script; answers (finding, text) where finding is None or a short label."""
    # allocator_may_return_null: huge requests then raise NoMemoryError as in a plain build
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:allocator_may_return_null=1",
               UBSAN_OPTIONS="print_stacktrace=1")
    try:
        proc = subprocess.run([str(zolt), "-I", "test/lib", str(path)], cwd=ROOT, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "hang", f"no end within {timeout} s"
    out = proc.stdout.decode("utf-8", "replace") + proc.stderr.decode("utf-8", "replace")
    # a mutation that drops a test's sanitizer guard lets it set RLIMIT_AS: the sanitizer's
    # own runtime then runs out of address space, which says nothing of the interpreter
    starved = "ERROR: AddressSanitizer failed to allocate" in out or "ERROR: Failed to mmap" in out
    if starved and "ERROR: AddressSanitizer:" not in out and "runtime error:" not in out:
        return None, out
    for mark in SANITIZER_MARKS:
        if mark in out:
            return mark, out
    if proc.returncode < 0:
        if -proc.returncode in SCRIPT_SIGNALS and SIGNAL_REPORT_RE.search(out):
            return None, out
        return f"signal {-proc.returncode}", out
    return None, out


# ---- mutation of existing scripts ----

LITERAL_RE = re.compile(r'(?<![\w@$])(-?\d+(?:\.\d+)?|"[^"\\]*"|:[a-z_]\w*|nil|true|false|\[\])(?![\w])')
CALL_RE = re.compile(r'\.([a-z_]\w*[?!]?)')


def method_pool(sources):
    pool = set()
    for text in sources:
        pool.update(CALL_RE.findall(text))
    return sorted(pool - SKIP_METHODS)


def mutate(text, rng, methods):
    lines = text.split("\n")
    for _ in range(rng.randint(1, 4)):
        if not lines:
            break
        i = rng.randrange(len(lines))
        kind = rng.randrange(7)
        if kind == 0:
            del lines[i]
        elif kind == 1:
            lines.insert(i, lines[i])
        elif kind == 2:
            j = rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        elif kind in (3, 4):
            found = list(LITERAL_RE.finditer(lines[i]))
            if found:
                m = rng.choice(found)
                lines[i] = lines[i][:m.start()] + rng.choice(LITERALS) + lines[i][m.end():]
        elif kind == 5:
            found = list(CALL_RE.finditer(lines[i]))
            if found and methods:
                m = rng.choice(found)
                lines[i] = lines[i][:m.start(1)] + rng.choice(methods) + lines[i][m.end(1):]
        else:
            # Wrong argument types and counts: rewrite an argument list.
            found = list(re.finditer(r'\.([a-z_]\w*[?!]?)\(([^()]*)\)', lines[i]))
            if found:
                m = rng.choice(found)
                args = ", ".join(rng.choice(LITERALS) for _ in range(rng.randint(0, 3)))
                lines[i] = lines[i][:m.start(2)] + args + lines[i][m.end(2):]
    return "\n".join(lines)


CORE_ONLY = False  # --core-only: the core's own tests and the examples (no plug-ins needed)


def seeds():
    pattern = "test/core/test_*.zt" if CORE_ONLY else "test/**/test_*.zt"
    files = sorted(ROOT.glob(pattern)) + sorted(ROOT.glob("examples/**/*.zt"))
    # test_process sends itself signals: a mutant that drops the trap dies by design;
    # test_transcode runs Python over every scalar value: past a run's time limit under the
    # sanitizers, so each of its mutants would only be listed as a hang
    skip = {"test_process.zt", "test_transcode.zt"}
    return [f for f in files if "fixture" not in f.parts and f.name not in skip]


def cmd_mutate(args):
    rng = random.Random(args.seed)
    files = seeds()
    texts = {f: f.read_text(errors="replace") for f in files}
    methods = method_pool(texts.values())
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    jobs = []
    for n in range(args.iterations):
        src = rng.choice(files)
        mutant = mutate(texts[src], rng, methods)
        path = out_dir / f"mut_{n:05d}_{src.stem}.zt"
        path.write_text(mutant)
        jobs.append(path)
    return report(args, jobs)


# ---- direct calls on every class and public method ----

ENUMERATE = r'''
skip_c = %s
skip_m = %s
deep = %s
samples = [0, 2**70, 1.5, "str", :sym, [1, 2], {1 => 2}, (1..3), nil, true, Object.new, /a/]
ObjectSpace.each_object(Module) do |c|
  name = c.name rescue nil
  next if name.nil? || name.empty? || name.include?("#") || skip_c.include?(name.split("::").first)
  begin
    c.singleton_methods.sort.each { |m| puts "S #{name} #{m}" unless skip_m.include?(m.to_s) }
    own = !deep.include?(name)
    c.public_instance_methods(own).sort.each { |m| puts "I #{name} #{m}" unless skip_m.include?(m.to_s) }
  rescue Exception
  end
end
'''

RECEIVERS = {
    "Integer": ["0", "-1", "2**70"], "Fixnum": ["7"], "Bignum": ["2**70"], "Float": ["1.5", "(0.0/0.0)"],
    "String": ['"abc"', '""', '"\\xff\\xfe".force_encoding("BINARY")', '"h\\u00e9llo"', '"abc".freeze'], "Symbol": [":sym"], "Array": ["[1, 2, 3]", "[]"],
    "Hash": ["{1 => 2}", "{}"], "Range": ["(1..3)", "(1...0)"], "NilClass": ["nil"],
    "TrueClass": ["true"], "FalseClass": ["false"], "Regexp": ["/a(b)?/"],
    "Time": ["Time.at(0)"], "Struct": ["Struct.new(:a).new(1)"], "Object": ["Object.new"],
    "Random": ["Random.new(1)"], "MatchData": ['"ab".match(/(a)/)'],
    "Encoding": ["Encoding::UTF_8"], "Proc": ["proc { |x| x }"], "Method": ["1.method(:+)"],
    "Numeric": ["1"], "Enumerator": ["[1, 2].each", "(1..3).each_slice(2)"],
    "Comparable": ["1"], "Enumerable": ["[3, 1]"], "Exception": ["StandardError.new('m')"],
}


def sym(meth):
    return f':"{meth}"'


def cmd_calls(args):
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    enum = out_dir / "enumerate.zt"
    zlist = lambda xs: "[" + ", ".join('"%s"' % x.replace('\\', '\\\\').replace('"', '\\"') for x in sorted(xs)) + "]"
    enum.write_text(ENUMERATE % (zlist(SKIP_CLASSES), zlist(SKIP_METHODS), zlist(RECEIVERS)))
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    proc = subprocess.run([str(args.zolt), str(enum)], cwd=ROOT, env=env, capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL)
    entries = [l.split(" ", 2) for l in proc.stdout.decode().splitlines() if l[:2] in ("S ", "I ")]
    if not entries:
        sys.exit("enumeration failed:\n" + proc.stderr.decode())
    jobs = []
    for n, (kind, cname, meth) in enumerate(entries):
        if args.filter and not re.search(args.filter, f"{cname}#{meth}"):
            continue
        recvs = RECEIVERS.get(cname, [f"({cname}.allocate rescue {cname})"])
        lines = []
        targets = [cname] if kind == "S" else recvs
        for recv in targets:
            for count in range(0, 3):
                for shape in (ARG_SHAPES if count else [""]):
                    args_s = ", ".join([shape] * count)
                    call = f"({recv}).__send__({sym(meth)}{', ' + args_s if args_s else ''})"
                    lines.append(f"begin; {call}; rescue Exception; end")
            for shape in ARG_SHAPES:
                lines.append(f"begin; ({recv}).__send__({sym(meth)}, 1, {shape}) {{ |*a| a }}; rescue Exception; end")
            for pair in ARG_PAIRS:
                lines.append(f"begin; ({recv}).__send__({sym(meth)}, {pair}); rescue Exception; end")
            lines.append(f"begin; ({recv}).__send__({sym(meth)}, 1, 2, 3, 4, 5); rescue Exception; end")
        safe = re.sub(r"\W", "_", f"{cname}_{kind}_{meth}")
        path = out_dir / f"call_{n:05d}_{safe}.zt"
        path.write_text("\n".join(lines) + "\n")
        jobs.append(path)
    return report(args, jobs)


# ---- byte-level input to the parsers inside the core ----

def zstr(data):
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


def flip(rng, data, alphabet=None):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(4)
        pos = rng.randrange(len(data) + 1)
        byte = rng.choice(alphabet) if alphabet else rng.randrange(256)
        if kind == 0 and data:
            data[min(pos, len(data) - 1)] = byte
        elif kind == 1:
            data.insert(pos, byte)
        elif kind == 2 and data:
            del data[min(pos, len(data) - 1)]
        else:
            data[pos:pos] = rng.choice([b"\x7f\xff\xff\xff", b"\xfa", b"\x00", b"99999999999", b"*", b"-1"])
    return bytes(data)


MARSHAL_SEEDS = ['[1, "a", :b, 2**70, 1.5, nil, true, {1 => [2]}, (1..2), /re/i, Time.at(0)]',
                 'Struct.new("FzS", :a).new([1])', '"x".force_encoding("EUC-JP")', 'Exception.new("m")',
                 '[:a, :a, "s", "s"].map { |x| x }', 'Object.new.tap { |o| o.instance_variable_set(:@a, [o]) }']
PACK = b"aAZbBhHcCsSlLqQjJnNvVUwdDfFeEgGmMpPuxX@*<>!_0123456789 "
FORMAT = b"%-+ #0*.$123456789dioxXbBcsSpfFeEgGaA%<>{}n"
STRFTIME = b"%-_^#0123456789:EOaAbBcCdDeFgGhHIjklLmMnNpPrRsStTuUvVwWxXyYzZ+"
REGEX = b"()[]{}*+?|^$\\.-:!=<>,0123456789abcdkpPwWsSdDhHxuUzZAGbB&#"


def cmd_parsers(args):
    rng = random.Random(args.seed)
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    dumps = []
    for src in MARSHAL_SEEDS:
        script = out_dir / "dump.zt"
        script.write_text(f"$stdout.write(Marshal.dump({src}))")
        proc = subprocess.run([str(args.zolt), str(script)], cwd=ROOT, env=env, capture_output=True, timeout=10)
        if proc.returncode == 0:
            dumps.append(proc.stdout)
    pack_seeds = [b"C*", b"a3x2N", b"w*", b"U*", b"m0", b"Q>2", b"@4C", b"Z*Z*", b"b8h4", b"u"]
    text = "h\u00e9llo w\u00f6rld \u3042".encode()
    encodings = ["UTF-8", "EUC-JP", "Shift_JIS", "UTF-16LE", "UTF-16BE", "UTF-32LE", "BINARY",
                 "US-ASCII", "GB18030", "ISO-8859-1"]
    string_ops = ["upcase", "reverse", "chars", "inspect", "succ", "valid_encoding?", "scrub",
                  "length", "codepoints", "unicode_normalize", "swapcase", "capitalize",
                  "each_grapheme_cluster.to_a", "dump", 'encode("UTF-8")', 'center(11, "\\u00e9")',
                  'index("l")', 'split("")', 'tr("a-z", "A")', "squeeze", 'count("^a")', "chop",
                  "[1..-2]", "byteslice(1, 3).valid_encoding?", "=~ /./", "hash", 'unpack("U*")',
                  'encode("UTF-16", invalid: :replace, undef: :replace)', "b.sum", 'ljust(20, "\\xff")']
    regex_seed = b"(a|b)*(?<n>c{1,3})\\k<n>[^x-z]"
    gens = [
        lambda: f"Marshal.load({zstr(flip(rng, rng.choice(dumps)))})" if dumps else "nil",
        lambda: f'[1, -1, 2**70, 1.5, "ab", nil].pack({zstr(flip(rng, rng.choice(pack_seeds), PACK))})',
        lambda: '"\\x01\\xff\\x80abc\\x00\\xe3\\x81\\x82".unpack(' + zstr(flip(rng, rng.choice(pack_seeds), PACK)) + ")",
        lambda: f'format({zstr(flip(rng, b"%5.2f %s %<a>d %{a}", FORMAT))}, 1, 2**70, "s", a: 1)',
        lambda: f'format({zstr(flip(rng, b"%*.*e %c %x", FORMAT))}, 3, 4, 1.5, 65, -(2**70))',
        lambda: f'Time.at(0).utc.strftime({zstr(flip(rng, b"%Y-%m-%d %H:%M:%S %z %N", STRFTIME))})',
        lambda: f'Regexp.new({zstr(flip(rng, regex_seed, REGEX))}) =~ "abccc"',
        lambda: f'{zstr(flip(rng, text))}.force_encoding("{rng.choice(encodings)}").{rng.choice(string_ops)}',
    ]
    jobs = []
    for n in range(args.iterations):
        lines = [f"begin; {rng.choice(gens)()}; rescue Exception; end" for _ in range(40)]
        path = out_dir / f"parse_{n:05d}.zt"
        path.write_text("\n".join(lines) + "\n")
        jobs.append(path)
    return report(args, jobs)


# ---- deep nesting: source the parser must refuse, data the core walks recursively ----

SOURCE_NEST = [("[", "]"), ("(", ")"), ("{a: ", "}"), ("-", ""), ("!", ""), ("not ", ""), ("[[", "]]"),
               ("begin; ", "; end"), ("if true then ", " end"), ("->{ ", " }"), ('"#{', '}"'),
               ("x = ", ""), ("a ? ", " : 1"), ("def m; ", "; end"), ("proc { |x| ", " }"), ("f(", ")")]
DATA_NEST = ["a = [a]", "a = {1 => a}", "a = [[a], {a => 1}]", "a = Struct.new(:x).new(a)", "a = (a..a) rescue a = [a]",
             "a = [a, 1].each_slice(1)", "a = {k: [a]}"]
DATA_WALK = ["flatten", "inspect", "to_s", "hash", "== a.dup", "eql?(a.dup)", "<=> a.dup", "to_a",
             "Marshal.dump(a)", "join", "sort", "uniq", "flatten!", "to_h", "sum", "min", "max",
             "dig(0, 0, 0)", "frozen?", "dup", "clone", "eql?(a)", "p(a)", "[a].flatten(2**70)", "transpose",
             "zip(a)", "include?(1)", "assoc(1)", "rassoc(1)", "compact", "Marshal.load(Marshal.dump(a))"]


def cmd_deep(args):
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    jobs = []
    for n, (open_, close) in enumerate(SOURCE_NEST):
        for depth in (1000, 100000):
            src = open_ * depth + "1" + close * depth
            path = out_dir / f"deep_src_{n:02d}_{depth}.zt"
            path.write_text(src + "\n")
            jobs.append(path)
            path = out_dir / f"deep_eval_{n:02d}_{depth}.zt"
            path.write_text(f"begin; eval({zstr(src.encode())}); rescue Exception; end\n"
                            f"Thread.new {{ begin; eval({zstr(src.encode())}); rescue Exception; end }}.join\n")
            jobs.append(path)
    for n, build in enumerate(DATA_NEST):
        for m, walk in enumerate(DATA_WALK):
            call = walk if walk[0].isupper() or walk.startswith(("p(", "[")) else f"a.{walk}"
            path = out_dir / f"deep_data_{n:02d}_{m:02d}.zt"
            path.write_text(f"a = 1\n1000000.times {{ {build} }}\nbegin; {call}; rescue Exception; end\n")
            jobs.append(path)
    return report(args, jobs)


# ---- shared: run, minimise, report ----

def minimise(zolt, path, label):
    """Greedy line deletion keeping the same finding label."""
    lines = path.read_text().split("\n")
    tmp = Path(tempfile.mkstemp(suffix=".zt", dir=path.parent)[1])
    chunk = max(1, len(lines) // 2)
    while chunk >= 1:
        i = 0
        while i < len(lines):
            trial = lines[:i] + lines[i + chunk:]
            tmp.write_text("\n".join(trial))
            got, _ = run(zolt, tmp)
            if got == label:
                lines = trial
            else:
                i += chunk
        chunk //= 2
    tmp.unlink()
    small = path.with_suffix(".min.zt")
    small.write_text("\n".join(lines))
    return small


def report(args, jobs):
    findings = []
    with cf.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run, args.zolt, p): p for p in jobs}
        for fut in cf.as_completed(futures):
            label, out = fut.result()
            path = futures[fut]
            if label:
                findings.append((path, label, out))
            elif not args.keep:
                path.unlink(missing_ok=True)
    for path, label, out in sorted(findings):
        # a hang is minimised only on request: each try waits for the time limit
        small = minimise(args.zolt, path, label) if args.minimise and label != "hang" else path
        where = next((l.strip() for l in out.splitlines() if "runtime error:" in l or "#1 " in l or "#0 " in l), "")
        print(f"{label}: {small}\n    {where}")
    hangs = sum(1 for _, label, _ in findings if label == "hang")
    print(f"{len(jobs)} runs, {len(findings) - hangs} findings, {hangs} hangs")
    return len(findings) - hangs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zolt", default=str(ROOT / "build-fuzz" / "zolt"))
    ap.add_argument("--out", default=str(Path(tempfile.gettempdir()) / "zolt-fuzz"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--keep", action="store_true", help="keep runs that found nothing")
    ap.add_argument("--no-minimise", dest="minimise", action="store_false")
    ap.add_argument("--core-only", action="store_true", help="mutate only the core's tests and the examples")
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("mutate")
    m.add_argument("--iterations", type=int, default=300)
    m.add_argument("--seed", type=int, default=1)
    c = sub.add_parser("calls")
    c.add_argument("--filter", help="regexp over Class#method")
    q = sub.add_parser("parsers", help="random bytes for Marshal, pack, format, strftime, Regexp, encodings")
    q.add_argument("--iterations", type=int, default=200)
    q.add_argument("--seed", type=int, default=1)
    sub.add_parser("deep", help="deeply nested source and data")
    r = sub.add_parser("run")
    r.add_argument("file")
    args = ap.parse_args()
    args.zolt = Path(args.zolt).resolve()
    global CORE_ONLY
    CORE_ONLY = args.core_only
    commands = {"mutate": cmd_mutate, "calls": cmd_calls, "deep": cmd_deep, "parsers": cmd_parsers}
    if args.cmd in commands:
        sys.exit(1 if commands[args.cmd](args) else 0)
    else:
        label, out = run(args.zolt, Path(args.file).resolve())
        print(label or "no finding")
        print(out[-4000:])


if __name__ == "__main__":
    main()
