# Reads `perf script` output of a call-graph recording on stdin and prints the top symbols by
# self time, each with its most frequent callers, and the inclusive share of the collector and
# of the allocator. Usage: perf script -F ip,sym --no-inline | python3 profile_report.py [TOP]
import collections
import re
import sys

top = int(sys.argv[1]) if len(sys.argv) > 1 else 5
alloc = {"malloc", "_int_malloc", "free", "cfree@GLIBC_2.2.5", "_int_free", "realloc", "_int_realloc",
         "malloc_consolidate", "operator new", "operator delete"}


def short(s):
    s = re.sub(r"std::_Hashtable<unsigned long, unsigned long,.*>::(\w+)", r"std::unordered_set<ulong>::\1", s)
    s = re.sub(r"std::_Hashtable<unsigned long, std::pair<unsigned long const, (\w+)>,.*>::(\w+)",
               r"std::unordered_map<ulong, \1>::\2", s)
    s = re.sub(r"std::_Hashtable<.*>::(\w+)", r"std::_Hashtable<...>::\1", s)
    return s.replace("(anonymous namespace)::", "")


own = collections.Counter()
callers = collections.defaultdict(collections.Counter)
samples = in_gc = in_alloc = 0
for block in sys.stdin.read().split("\n\n"):
    frames = [short(f[1]) if len(f) > 1 else "?" for f in
              (line.split(None, 1) for line in block.strip().splitlines())]
    if not frames:
        continue
    samples += 1
    leaf = frames[0]
    own[leaf] += 1
    in_gc += "zt::collect" in frames
    in_alloc += any(f in alloc for f in frames)
    up = [f for f in frames[1:] if f != leaf and f not in alloc and not f.startswith("std::")]
    if up:
        callers[leaf][up[0]] += 1
if not samples:
    sys.exit("profile_report.py: no samples")
for sym, n in own.most_common(top):
    by = ", ".join("%s %d%%" % (k, 100 * v // n) for k, v in callers[sym].most_common(2))
    print("  %5.1f%%  %s%s" % (100 * n / samples, sym, "  <- " + by if by else ""))
print("  (inclusive: collector %.0f%%, malloc/free %.0f%%; %d samples)" %
      (100 * in_gc / samples, 100 * in_alloc / samples, samples))
