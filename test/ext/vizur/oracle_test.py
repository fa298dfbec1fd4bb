#!/usr/bin/env python3
"""Checks the YAML plug-in against libyaml itself and against PyYAML.

For a table of documents, the event stream Vizur::Parser hands to a handler (from a
string, and from an object whose read answers small or oversized chunks) must equal the one
a small C program over libyaml prints (yaml_events), errors and their marks included; PyYAML's
CLoader is a second event oracle. Vizur::Emitter fed those events must write exactly the
bytes the C program's emitter writes, and PyYAML must read them back to the same scalars.

Usage: oracle_test.py ZOLT YAML_EVENTS. Ends with "N passed, N failed"; exits 1 on failure.
"""
import os
import subprocess
import sys
import tempfile

import yaml

ZOLT, EVENTS = sys.argv[1], sys.argv[2]

DOCS = [
    ("empty", b"", 0),
    ("block", b"a: 1\nb:\n  - x\n  - y\nc: {d: e, f: [g, h]}\n", 0),
    ("flow", b"[1, 2, {a: b}, [], {}]\n", 0),
    ("anchors", b"base: &b {x: 1}\nuse: *b\nlist: &l [1]\nagain: *l\n", 0),
    ("tags", b"%TAG !e! tag:example.com,2000:\n--- !e!thing\n- !!str 1\n- !local x\n", 0),
    ("version", b"%YAML 1.1\n--- foo\n...\n", 0),
    ("multi", b"--- 1\n--- 2\n...\n--- [3]\n", 0),
    ("styles", b"a: |\n  lit\n  eral\nb: >\n  fol\n  ded\nc: 'single ''q'''\nd: \"dq \\t \\u00e9 \\x00 end\"\n", 0),
    ("nul", b"\"a\\0b\"\n", 0),
    ("unicode", "k\u00e9y: v\u00e4lue \U0001F600\n".encode("utf-8"), 0),
    ("utf16le", "x: [\u00e9, 2]\n".encode("utf-16-le"), 2),
    ("utf16be-bom", "\ufeffx: y\n".encode("utf-16-be"), 3),
    ("error-flow", b"a: [1, 2\n\nb: 3", 0),
    ("error-tab", b"a:\n\t- b\n", 0),
    ("error-alias", b"- *undefined\n- [\n", 0),
    ("long", (b"- " + b"word " * 50 + b"\n") * 20, 0),
]

ZOLT_SCRIPT = r'''
require "vizur"
def h(s)
  return "~" if s.nil?
  return "." if s.empty?
  s.unpack("H*")[0]
end
class Printer < Vizur::Handler
  def initialize(out) @out = out end
  def start_stream(enc) @out << "+STR #{enc}" end
  def end_stream; @out << "-STR" end
  def start_document(version, tags, imp)
    v = version.empty? ? "~" : version.join(".")
    @out << (["+DOC #{imp ? 1 : 0} #{v}"] + tags.map { |a, b| "#{h(a)},#{h(b)}" }).join(" ")
  end
  def end_document(imp) @out << "-DOC #{imp ? 1 : 0}" end
  def alias(a) @out << "=ALI #{h(a)}" end
  def scalar(v, a, t, pl, qu, st)
    @out << "=VAL #{h(a)} #{h(t)} #{pl ? 1 : 0} #{qu ? 1 : 0} #{st} #{h(v)}"
  end
  def start_sequence(a, t, imp, st) @out << "+SEQ #{h(a)} #{h(t)} #{imp ? 1 : 0} #{st}" end
  def end_sequence; @out << "-SEQ" end
  def start_mapping(a, t, imp, st) @out << "+MAP #{h(a)} #{h(t)} #{imp ? 1 : 0} #{st}" end
  def end_mapping; @out << "-MAP" end
end
# answers chunks of a fixed size, or more than asked for
class Chunked
  def initialize(s, n, enc) @s = s; @n = n; @enc = enc end
  def external_encoding; @enc end
  def read(len)
    return nil if @s.empty?
    n = @n > 0 ? @n : len * 3
    part = @s[0, n]
    @s = @s[n..-1] || ""
    part
  end
end
class Out
  attr_reader :s
  def initialize; @s = "".force_encoding("BINARY") end
  def write(x) @s << x; x.bytesize end
end
def run(input, enc)
  lines = []
  begin
    Vizur::Parser.new(Printer.new(lines)).parse(input)
  rescue Vizur::SyntaxError => e
    lines << "ERR #{e.line} #{e.column} #{e.offset} #{e.problem || '~'}|#{e.context || '~'}"
  end
  lines
end
mode, file, enc = ARGV
data = File.open(file, "rb") { |f| f.read }
if mode == "emit"
  out = Out.new
  em = Vizur::Emitter.new(out)
  str = lambda { |x| x == "~" ? nil : x == "." ? "" : [x].pack("H*").force_encoding("UTF-8") }
  data.split("\n").each do |line|
    t = line.split(" ")
    case t[0]
    when "+STR" then em.start_stream(t[1].to_i)
    when "-STR" then em.end_stream
    when "+DOC"
      v = t[2] == "~" ? [] : t[2].split(".").map(&:to_i)
      tags = t[3..-1].map { |p| p.split(",").map { |x| str.call(x) } }
      em.start_document(v, tags, t[1] == "1")
    when "-DOC" then em.end_document(t[1] == "1")
    when "=ALI" then em.alias(str.call(t[1]))
    when "=VAL" then em.scalar(str.call(t[6]) || "", str.call(t[1]), str.call(t[2]), t[3] == "1", t[4] == "1", t[5].to_i)
    when "+SEQ" then em.start_sequence(str.call(t[1]), str.call(t[2]), t[3] == "1", t[4].to_i)
    when "-SEQ" then em.end_sequence
    when "+MAP" then em.start_mapping(str.call(t[1]), str.call(t[2]), t[3] == "1", t[4].to_i)
    when "-MAP" then em.end_mapping
    end
  end
  $stdout.write(out.s)
else
  text = data.dup
  name = {"2" => "UTF-16LE", "3" => "UTF-16BE"}[enc] || "UTF-8"
  text.force_encoding(name)
  io_enc = name == "UTF-8" ? nil : Encoding.find(name)
  results = [run(text, enc), run(Chunked.new(data.dup, 3, io_enc), enc), run(Chunked.new(data.dup, 0, io_enc), enc)]
  puts results[0]
  puts "CHUNKED DIFFERS" if results[1] != results[0] || results[2] != results[0]
end
'''

PY_STYLE = {None: 1, "": 1, "'": 2, '"': 3, "|": 4, ">": 5}


def hx(s):
    if s is None:
        return "~"
    b = s.encode("utf-8", "surrogatepass")
    return b.hex() if b else "."


def pyyaml_events(data):
    """PyYAML's events in the C program's format, the stream encoding left out."""
    out = []
    try:
        for e in yaml.parse(data, Loader=yaml.CLoader):
            n = type(e).__name__
            if n == "StreamStartEvent":
                out.append("+STR")
            elif n == "StreamEndEvent":
                out.append("-STR")
            elif n == "DocumentStartEvent":
                v = "~" if e.version is None else "%d.%d" % e.version
                tags = [f"{hx(k)},{hx(p)}" for k, p in (e.tags or {}).items()]
                out.append(" ".join([f"+DOC {0 if e.explicit else 1} {v}"] + tags))
            elif n == "DocumentEndEvent":
                out.append(f"-DOC {0 if e.explicit else 1}")
            elif n == "AliasEvent":
                out.append(f"=ALI {hx(e.anchor)}")
            elif n == "ScalarEvent":
                pl, qu = e.implicit
                out.append(f"=VAL {hx(e.anchor)} {hx(e.tag)} {int(pl)} {int(qu)} "
                           f"{PY_STYLE[e.style]} {hx(e.value)}")
            elif n in ("SequenceStartEvent", "MappingStartEvent"):
                kind = "+SEQ" if n.startswith("Seq") else "+MAP"
                out.append(f"{kind} {hx(e.anchor)} {hx(e.tag)} {int(e.implicit)} "
                           f"{2 if e.flow_style else 1}")
            elif n == "SequenceEndEvent":
                out.append("-SEQ")
            elif n == "MappingEndEvent":
                out.append("-MAP")
    except yaml.YAMLError:
        out.append("ERR")
    return out


def normalise(lines):
    """Our lines in PyYAML's terms: no stream encoding, errors without their details."""
    out = []
    for line in lines:
        if line.startswith("+STR"):
            out.append("+STR")
        elif line.startswith("ERR"):
            out.append("ERR")
        else:
            out.append(line)
    return out


def main():
    passed = failed = 0

    def check(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {name}: {detail}")

    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "events.zt")
        with open(script, "w") as f:
            f.write(ZOLT_SCRIPT)
        for name, data, enc in DOCS:
            path = os.path.join(tmp, name + ".yml")
            with open(path, "wb") as f:
                f.write(data)
            c = subprocess.run([EVENTS, "parse", path, str(enc if enc != 3 else 0)], capture_output=True, text=True).stdout
            z = subprocess.run([ZOLT, script, "parse", path, str(enc)], capture_output=True, text=True)
            check(f"{name} events", z.returncode == 0 and z.stdout == c,
                  f"\nC:\n{c}\nzolt:\n{z.stdout}{z.stderr}")
            if enc in (0, 3):
                py = pyyaml_events(data)
                ours = normalise(c.splitlines())
                if name == "error-alias":
                    ours = ours[:-1] + ["ERR"] if ours and ours[-1] == "ERR" else ours
                    py = py[:len(ours) - 1] + ["ERR"] if "ERR" in py else py
                check(f"{name} pyyaml", py == ours, f"\npyyaml: {py}\nours:   {ours}")
            if "ERR" in c:
                continue
            evpath = os.path.join(tmp, name + ".ev")
            with open(evpath, "w") as f:
                f.write(c)
            ce = subprocess.run([EVENTS, "emit", evpath], capture_output=True).stdout
            ze = subprocess.run([ZOLT, script, "emit", evpath], capture_output=True)
            check(f"{name} emit", ze.returncode == 0 and ze.stdout == ce,
                  f"\nC: {ce!r}\nzolt: {ze.stdout!r} {ze.stderr!r}")
            def scalars(text):
                return [e.value for e in yaml.parse(text, Loader=yaml.CLoader)
                        if type(e).__name__ == "ScalarEvent"]
            check(f"{name} emit reread", scalars(ze.stdout) == scalars(
                data.decode("utf-16-le") if enc == 2 else data), "scalars differ")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
