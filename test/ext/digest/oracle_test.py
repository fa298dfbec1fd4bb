#!/usr/bin/env python3
"""Checks the digest plug-ins against independent implementations on this machine.

Random messages of many lengths are fed to each digest class in every chunk size from 1
to 130 bytes; every result must equal Python's hashlib, which is itself checked against
`openssl dgst`. Bubble Babble is checked against `ssh-keygen -B` on keys made in a
temporary directory.

Usage: oracle_test.py [PATH_TO_ZOLT]   (or the environment variable ZOLT; default build/zolt)
Ends with the line "N passed, N failed"; exits 1 when anything failed.
"""
import base64
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

ALGORITHMS = [  # class, feature, hashlib name, openssl dgst option
    ("Digest::MD5", "digest/md5", "md5", "-md5"),
    ("Digest::SHA1", "digest/sha1", "sha1", "-sha1"),
    ("Digest::SHA256", "digest/sha2", "sha256", "-sha256"),
    ("Digest::SHA384", "digest/sha2", "sha384", "-sha384"),
    ("Digest::SHA512", "digest/sha2", "sha512", "-sha512"),
    ("Digest::RMD160", "digest/rmd160", "ripemd160", "-rmd160"),
]

# Lengths around the block sizes (64 and 128) and the padding limits (55/56, 111/112).
LENGTHS = sorted(set(list(range(0, 20)) + [55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120,
                                            127, 128, 129, 130, 131, 191, 192, 255, 256, 257,
                                            700, 1031]))
MAX_CHUNK = 130

# Feeds each message whole, in every chunk size, and split across a clone; prints
# "<class> <index> <prefix digest> <cloned full digest> <distinct digests...>".
SCRIPT = r'''
%(requires)s
MESSAGES = [%(messages)s].map { |h| [h].pack("H*") }
[%(classes)s].each do |klass|
  MESSAGES.each_with_index do |m, idx|
    seen = [klass.hexdigest(m)]
    (1..%(max_chunk)d).each do |size|
      d = klass.new
      i = 0
      while i < m.length
        d.update(m[i, size])
        i += size
      end
      h = d.hexdigest
      seen << h unless seen.include?(h)
    end
    half = m.length / 2
    d = klass.new
    d << m[0, half]
    copy = d.clone
    copy << m[half, m.length - half]
    puts "#{klass} #{idx} #{d.hexdigest} #{copy.hexdigest} #{seen.join(' ')}"
  end
end
'''


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what}")


def zolt_path():
    return os.path.abspath(_zolt_path())


def _zolt_path():
    if len(sys.argv) > 1:
        return sys.argv[1]
    return os.environ.get("ZOLT", os.path.join(os.path.dirname(__file__), "../../../build/zolt"))


def run_zolt(zolt, source, tmp):
    path = os.path.join(tmp, "oracle.zt")
    with open(path, "w") as f:
        f.write(source)
    proc = subprocess.run([zolt, path], capture_output=True, text=True, timeout=1200, cwd=tmp)
    if proc.returncode != 0:
        raise RuntimeError(f"zolt failed ({proc.returncode}):\n{proc.stderr}")
    return proc.stdout


def openssl_digests(option, files):
    """Digests of the files by `openssl dgst`, or None when it cannot run."""
    if shutil.which("openssl") is None:
        return None
    proc = subprocess.run(["openssl", "dgst", option, *files], capture_output=True, text=True)
    if proc.returncode != 0:
        return None
    return [line.rsplit("= ", 1)[1] for line in proc.stdout.splitlines()]


def reference(name, message):
    try:
        return hashlib.new(name, message).hexdigest()
    except ValueError:
        return None


def check_digests(zolt, tmp, results):
    rng = random.Random(20240601)
    messages = [bytes(rng.randrange(256) for _ in range(n)) for n in LENGTHS]
    files = []
    for i, m in enumerate(messages):
        files.append(os.path.join(tmp, f"m{i}.bin"))
        with open(files[-1], "wb") as f:
            f.write(m)

    features = sorted({feature for _, feature, _, _ in ALGORITHMS})
    source = SCRIPT % {
        "requires": "\n".join(f'require "{f}"' for f in features),
        "messages": ", ".join(f'"{m.hex()}"' for m in messages),
        "classes": ", ".join(cls for cls, _, _, _ in ALGORITHMS),
        "max_chunk": MAX_CHUNK,
    }
    lines = run_zolt(zolt, source, tmp).splitlines()
    by_key = {}
    for line in lines:
        cls, idx, *rest = line.split()
        by_key[(cls, int(idx))] = rest

    for cls, _, name, option in ALGORITHMS:
        expected = [reference(name, m) for m in messages]
        from_openssl = openssl_digests(option, files)
        if expected[0] is None:  # this Python's hashlib lacks the algorithm
            results.check(from_openssl is not None, f"{cls}: neither hashlib nor openssl has it")
            if from_openssl is None:
                continue
            expected = from_openssl
        elif from_openssl is not None:
            results.check(from_openssl == expected, f"hashlib and openssl dgst {option} agree")
        for i, m in enumerate(messages):
            got = by_key.get((cls, i))
            if got is None:
                results.check(False, f"{cls}: no result for {len(m)} bytes")
                continue
            prefix, cloned, *seen = got
            half = len(m) // 2
            results.check(seen == [expected[i]],
                          f"{cls} of {len(m)} bytes, whole and in every chunk size: {seen}")
            if reference(name, m[:half]) is not None:
                results.check(prefix == reference(name, m[:half]),
                              f"{cls} of the first {half} bytes")
            results.check(cloned == expected[i], f"{cls} of {len(m)} bytes through a clone")


def check_bubblebabble(zolt, tmp, results):
    if shutil.which("ssh-keygen") is None:
        print("skipped: ssh-keygen not found")
        return
    blobs, expected = [], []
    for kind in ["ed25519", "ecdsa", "rsa"]:
        key = os.path.join(tmp, f"id_{kind}")
        args = ["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", "oracle", "-f", key]
        if kind == "rsa":
            args[4:4] = ["-b", "1024"]
        subprocess.run(args, check=True, capture_output=True)
        with open(key + ".pub") as f:
            blobs.append(base64.b64decode(f.read().split()[1]))
        out = subprocess.run(["ssh-keygen", "-B", "-f", key + ".pub"], check=True,
                             capture_output=True, text=True).stdout
        expected.append(out.split()[1])
    source = 'require "digest/sha1"\nrequire "digest/bubblebabble"\n' + "".join(
        f'puts Digest::SHA1.bubblebabble(["{b.hex()}"].pack("H*"))\n' for b in blobs)
    got = run_zolt(zolt, source, tmp).split()
    for kind, g, e in zip(["ed25519", "ecdsa", "rsa"], got, expected):
        results.check(g == e, f"bubblebabble of a {kind} key: {g} != ssh-keygen {e}")
    results.check(len(got) == len(expected), "one bubblebabble line per key")


def main():
    zolt = zolt_path()
    results = Results()
    with tempfile.TemporaryDirectory(prefix="zolt-digest-") as tmp:
        check_digests(zolt, tmp, results)
        check_bubblebabble(zolt, tmp, results)
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
