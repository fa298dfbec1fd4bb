#!/usr/bin/env python3
"""Time in local zones against Python's datetime and zoneinfo (the system's zone files).

For each zone, zolt runs with TZ set and reports, for instants around every DST change
and random instants, the calendar fields, offset, zone name and DST flag, Time.local of
wall-clock times (skipped and repeated ones included: the earlier instant of a repeated
hour, the offset before the change for a skipped one, as fold=0 does), and strftime.

usage: time_oracle_test.py path/to/zolt
"""
import datetime as dt
import os
import random
import subprocess
import sys
import tempfile
from zoneinfo import ZoneInfo

ZONES = ["America/New_York", "Asia/Tokyo", "Europe/London", "Australia/Lord_Howe"]
FORMAT = "%a %A %b %B %c %d %e %H %I %j %m %M %p %S %U %w %W %y %Y %Z %z %G %V %u %C %g %D %F %T %R %r %%"
UTC = dt.timezone.utc


def transitions(tz, first_year, last_year):
    """Instants (seconds) where the zone's offset changes, found by bisection."""
    out = []
    start = int(dt.datetime(first_year, 1, 1, tzinfo=UTC).timestamp())
    end = int(dt.datetime(last_year, 12, 31, tzinfo=UTC).timestamp())
    step = 6 * 3600

    def off(s):
        return dt.datetime.fromtimestamp(s, tz).utcoffset()

    prev = off(start)
    s = start
    while s < end:
        nxt = s + step
        o = off(nxt)
        if o != prev:
            lo, hi = s, nxt
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if off(mid) == prev:
                    lo = mid
                else:
                    hi = mid
            out.append(hi)
            prev = o
        s = nxt
    return out


def fields(ts, tz):
    t = dt.datetime.fromtimestamp(ts, tz)
    dst = t.dst()
    return "%d %d %d %d %d %d %d %d %d %s %s" % (
        t.year, t.month, t.day, t.hour, t.minute, t.second, (t.weekday() + 1) % 7,
        t.timetuple().tm_yday, int(t.utcoffset().total_seconds()),
        "true" if dst and dst.total_seconds() != 0 else "false", t.tzname())


def cases_for(zone, rng):
    tz = ZoneInfo(zone)
    trans = transitions(tz, 1965, 2032)
    instants = set()
    for t in trans:
        for d in (-3601, -1, 0, 1, 3599, 86400):
            instants.add(t + d)
    for _ in range(300):
        instants.add(rng.randrange(-2**31, 2**31))
    for y in (1800, 1901, 1950, 2040, 2100):
        instants.add(int(dt.datetime(y, 7, 1, 12, tzinfo=UTC).timestamp()))
    instants = sorted(instants)

    walls = set()
    for t in trans:
        before = dt.datetime.fromtimestamp(t - 1, tz).utcoffset()
        after = dt.datetime.fromtimestamp(t, tz).utcoffset()
        for o in (before, after):
            w = dt.datetime.fromtimestamp(t, UTC).replace(tzinfo=None) + o
            for d in (-1800, -1, 0, 1, 1799):
                walls.add(w + dt.timedelta(seconds=d))
    for _ in range(200):
        walls.add(dt.datetime(1970, 1, 1) + dt.timedelta(seconds=rng.randrange(0, 2**31)))
    walls = sorted(walls)

    expect = [fields(s, tz) for s in instants]
    expect += ["%d" % int(w.replace(tzinfo=tz, fold=0).timestamp()) for w in walls]
    stamps = [s for s in instants if 0 <= s < 2**31 and dt.datetime.fromtimestamp(s, tz).year >= 1000]
    expect += [dt.datetime.fromtimestamp(s, tz).strftime(FORMAT) for s in stamps]

    script = ["INSTANTS = [%s]" % ", ".join(str(s) for s in instants),
              "WALLS = [%s]" % ", ".join("[%d, %d, %d, %d, %d, %d]" % (w.year, w.month, w.day, w.hour,
                                                                     w.minute, w.second) for w in walls),
              "STAMPS = [%s]" % ", ".join(str(s) for s in stamps),
              "INSTANTS.each do |s|",
              "  t = Time.at(s)",
              "  puts [t.year, t.mon, t.day, t.hour, t.min, t.sec, t.wday, t.yday, t.utc_offset, t.isdst, t.zone].join(' ')",
              "end",
              "WALLS.each { |w| puts Time.local(*w).to_i }",
              "STAMPS.each { |s| puts Time.at(s).strftime(%s) }" % repr(FORMAT).replace("'", '"'),
              ""]
    return "\n".join(script), expect


def main():
    zolt = sys.argv[1]
    rng = random.Random(20261221)
    passed = failed = 0
    for zone in ZONES:
        script, expect = cases_for(zone, rng)
        with tempfile.NamedTemporaryFile("w", suffix=".zt", delete=False) as f:
            f.write(script)
            path = f.name
        try:
            env = dict(os.environ, TZ=zone)
            r = subprocess.run([zolt, path], capture_output=True, text=True, env=env, timeout=240)
        finally:
            os.unlink(path)
        got = r.stdout.splitlines()
        if r.returncode != 0:
            print("%s: zolt failed (%d): %s" % (zone, r.returncode, r.stderr.strip()[:500]))
            failed += 1
            continue
        shown = 0
        for i, want in enumerate(expect):
            have = got[i] if i < len(got) else "<missing>"
            if have == want:
                passed += 1
            else:
                failed += 1
                if shown < 10:
                    print("%s case %d: expected %r, got %r" % (zone, i, want, have))
                    shown += 1
        if len(got) > len(expect):
            print("%s: %d extra lines" % (zone, len(got) - len(expect)))
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
