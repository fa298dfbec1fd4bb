#!/usr/bin/env python3
"""Checks the calendar plug-in against independent implementations on this machine.

Python's datetime (proleptic Gregorian), calendar, zoneinfo, email.utils and dateutil, GNU
`date` and `ncal` compute the same things for the cases they share: day numbers, ISO weeks,
week numbers, leap years, month steps, exact differences, Time conversions, strftime and
strptime directives, RFC 2822 / HTTP-date / ISO 8601 texts and free-form dates.
Big years and day numbers go through the integer Julian Day Number formulas in Python's
big integers.

Usage: oracle_test.py [PATH_TO_ZOLT]   (or the environment variable ZOLT; default build/zolt)
Ends with the line "N passed, N failed"; exits 1 when anything failed.
"""
import calendar
import datetime as dt
import email.utils
import os
import random
import re
import subprocess
import sys
from fractions import Fraction

from dateutil import parser as duparser
from dateutil.relativedelta import relativedelta

ZOLT = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("ZOLT", "build/zolt")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
passed = failed = 0


def check(name, want, got):
    global passed, failed
    if want == got:
        passed += 1
    else:
        failed += 1
        if failed <= 40:
            print(f"FAIL {name}: want {want!r} got {got!r}")


def run(script, env_extra=None, pre=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    cmd = (pre or []) + [ZOLT, "-e", 'require "kalendo"\n' + script]
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=240)
    if out.returncode != 0:
        print(out.stderr[-3000:])
        raise SystemExit("zolt failed")
    return out.stdout.splitlines()


def jdn_gregorian(y, m, d):
    a = (14 - m) // 12
    yy, mm = y + 4800 - a, m + 12 * a - 3
    return d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045


def jdn_julian(y, m, d):
    a = (14 - m) // 12
    yy, mm = y + 4800 - a, m + 12 * a - 3
    return d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - 32083


def gregorian_from_jdn(j):
    a = j + 32044
    b = (4 * a + 3) // 146097
    c = a - 146097 * b // 4
    d = (4 * c + 3) // 1461
    e = c - 1461 * d // 4
    m = (5 * e + 2) // 153
    return 100 * b + d - 4800 + m // 10, m + 3 - 12 * (m // 10), e - (153 * m + 2) // 5 + 1


rng = random.Random(20)


def random_date():
    return dt.date.fromordinal(rng.randint(1, dt.date(9999, 12, 31).toordinal()))


# ---- day numbers, weeks, leap years (proleptic Gregorian) ----
dates = [random_date() for _ in range(400)] + [dt.date(2008, 12, 29), dt.date(2001, 1, 1),
                                                dt.date(2004, 12, 31), dt.date(2005, 1, 2)]
lines = run("\n".join(
    f"d = Date.new({d.year}, {d.month}, {d.day}, Date::GREGORIAN); "
    f"puts [d.jd, d.yday, d.cwyear, d.cweek, d.cwday, d.wday, d.strftime('%U %W %j'), d.leap?].join(' ')"
    for d in dates))
for d, line in zip(dates, lines):
    iso = d.isocalendar()
    want = " ".join(map(str, [d.toordinal() + 1721425, d.timetuple().tm_yday, iso[0], iso[1],
                              iso[2], (d.weekday() + 1) % 7])) + " " + d.strftime("%U %W %j") + \
        " " + str(calendar.isleap(d.year)).lower()
    check(f"fields {d}", want, line)

# commercial and ordinal constructors, valid_commercial? against fromisocalendar
weeks = [(rng.randint(1, 9998), rng.randint(1, 53), rng.randint(1, 7)) for _ in range(300)]
lines = run("\n".join(
    f"puts Date.valid_commercial?({y}, {w}, {c}, Date::GREGORIAN) ? Date.commercial({y}, {w}, {c}, Date::GREGORIAN).jd : 'no'"
    for y, w, c in weeks))
for (y, w, c), line in zip(weeks, lines):
    try:
        want = str(dt.date.fromisocalendar(y, w, c).toordinal() + 1721425)
    except ValueError:
        want = "no"
    check(f"commercial {y}-W{w}-{c}", want, line)

# month steps against relativedelta (end-of-month clamping), on the Gregorian side of ITALY
steps = [(random_date(), rng.randint(-40, 40)) for _ in range(300)]
steps = [(d, n) for d, n in steps if d.year >= 1590 and d.year <= 9990]
lines = run("\n".join(f"puts (Date.new({d.year}, {d.month}, {d.day}) >> {n}).jd" for d, n in steps))
for (d, n), line in zip(steps, lines):
    check(f"{d} >> {n}", str((d + relativedelta(months=n)).toordinal() + 1721425), line)

# ---- the reform months against ncal ----
for country, month, year, start in [("IT", 10, 1582, "Date::ITALY"), ("GB", 9, 1752, "Date::ENGLAND")]:
    out = subprocess.run(["ncal", "-s", country, str(month), str(year)], capture_output=True,
                         text=True).stdout.splitlines()[1:8]
    want = sorted((int(n), i) for i, row in enumerate(out) for n in row[2:].split())
    lines = run(f"(1..31).each {{ |d| puts \"#{{d}} #{{Date.new({year}, {month}, d, {start}).wday}}\" if Date.valid_civil?({year}, {month}, d, {start}) }}")
    got = sorted(tuple(map(int, l.split())) for l in lines)
    check(f"ncal {country} {month} {year}", want, got)
out = subprocess.run(["ncal", "-J", "2", "1500"], capture_output=True, text=True).stdout.splitlines()[1:8]
want = sorted((int(n), i) for i, row in enumerate(out) for n in row[2:].split())
got = sorted(tuple(map(int, l.split())) for l in run(
    "(1..31).each { |d| puts \"#{d} #{Date.new(1500, 2, d, Date::JULIAN).wday}\" if Date.valid_civil?(1500, 2, d, Date::JULIAN) }"))
check("ncal -J 2 1500", want, got)

# ---- big years and day numbers through the integer formulas ----
bigs = [rng.choice([-1, 1]) * rng.randint(10 ** 19, 10 ** 20) for _ in range(30)]
lines = run("\n".join(
    f"puts Date.new({y}, 3, 1, Date::GREGORIAN).jd, Date.new({y}, 3, 1, Date::JULIAN).jd" for y in bigs))
for i, y in enumerate(bigs):
    check(f"gregorian jd of {y}-03-01", str(jdn_gregorian(y, 3, 1)), lines[2 * i])
    check(f"julian jd of {y}-03-01", str(jdn_julian(y, 3, 1)), lines[2 * i + 1])
days = [rng.choice([-1, 1]) * rng.randint(10 ** 29, 10 ** 30) for _ in range(30)]
lines = run("\n".join(
    f"d = Date.jd({j}, Date::GREGORIAN); puts [d.year, d.mon, d.mday, d.wday].join(' ')" for j in days))
for j, line in zip(days, lines):
    y, m, d = gregorian_from_jdn(j)
    check(f"civil of jd {j}", f"{y} {m} {d} {(j + 1) % 7}", line)

# ---- offsets, instants and exact differences ----
pairs = []
for _ in range(150):
    a = dt.datetime(2000, 1, 1) + dt.timedelta(seconds=rng.randint(0, 10 ** 9), microseconds=rng.randint(0, 999999))
    off = rng.randint(-18, 18) * 1800
    pairs.append((a, off))
lines = run("\n".join(
    f"x = DateTime.new({a.year}, {a.month}, {a.day}, {a.hour}, {a.minute}, Rational({a.second * 10 ** 6 + a.microsecond}, 10**6), Rational({off}, 86400)); "
    f"y = DateTime.new(2000, 1, 1, 0, 0, 0, 0); puts [(x - y).numerator, (x - y).denominator, x.new_offset(0).hour, x.new_offset(0).min].join(' ')"
    for a, off in pairs))
for (a, off), line in zip(pairs, lines):
    aware = a.replace(tzinfo=dt.timezone(dt.timedelta(seconds=off)))
    diff = aware - dt.datetime(2000, 1, 1, tzinfo=dt.timezone.utc)
    f = Fraction(diff.days * 86400 * 10 ** 6 + diff.seconds * 10 ** 6 + diff.microseconds, 86400 * 10 ** 6)
    u = aware.astimezone(dt.timezone.utc)
    check(f"difference {aware}", f"{f.numerator} {f.denominator} {u.hour} {u.minute}", line)

# ---- Time conversions under pinned zones ----
from zoneinfo import ZoneInfo
for tz in ["Asia/Tokyo", "America/New_York"]:
    secs = [rng.randint(-2 * 10 ** 9, 2 * 10 ** 9) for _ in range(40)]
    lines = run("\n".join(
        f"t = Time.at({s}); d = t.to_datetime; puts [d.year, d.mon, d.mday, d.hour, d.min, d.sec, (d.offset * 86400).to_i, d.to_time.to_i, t.to_date.jd].join(' ')"
        for s in secs), {"TZ": tz})
    for s, line in zip(secs, lines):
        x = dt.datetime.fromtimestamp(s, ZoneInfo(tz))
        jd = x.date().toordinal() + 1721425
        check(f"Time.at({s}) in {tz}",
              f"{x.year} {x.month} {x.day} {x.hour} {x.minute} {x.second} {int(x.utcoffset().total_seconds())} {s} {jd}", line)
    # the day read before and after the run: either may be today across a midnight
    before = dt.datetime.now(ZoneInfo(tz))
    today = run("puts Date.today.jd, DateTime.now.offset * 86400", {"TZ": tz})
    now = dt.datetime.now(ZoneInfo(tz))
    days = {str(x.date().toordinal() + 1721425) for x in (before, now)}
    check(f"today in {tz}", today[0] if today[0] in days else min(days), today[0])
    check(f"now offset in {tz}", str(int(now.utcoffset().total_seconds())), today[1].split("/")[0])
    got = run("puts Date.new(2001, 2, 3).to_time.to_i", {"TZ": tz})[0]
    want = subprocess.run(["date", "-d", "2001-02-03 00:00", "+%s"], capture_output=True, text=True,
                          env=dict(os.environ, TZ=tz)).stdout.strip()
    check(f"Date#to_time in {tz}", want, got)

# ---- strftime against GNU date for the shared directives ----
FORMATS = ["%Y-%m-%d %H:%M:%S", "%a %A %b %B %h", "%e|%-d|%_m|%3m|%j|%y|%C", "%10A|%-10A|%010A",
           "%^a|%#b|%p|%P|%I|%l|%k", "%U %W %V %G %g %u %w", "%s", "%z|%:z|%::z|%10z", "%-z|%_10z",
           "%D %F %R %r %T %c %x %X", "%N|%3N|%6N|%12N", "%n%t%%", "%^B %#A %#p"]
instants = [(rng.randint(0, 2 * 10 ** 9), rng.randint(0, 10 ** 9 - 1), rng.randint(-24, 24) * 1800) for _ in range(25)]
instants.append((981173106, 123456789, 19800))
fmt_lit = "[" + ", ".join(repr(f) for f in FORMATS) + "]"
lines = run("\n".join(
    f"d = DateTime.jd(2440588, 0, 0, 0, 0) + Rational({s} * 10**9 + {ns}, 86400 * 10**9); d = d.new_offset(Rational({off}, 86400)); "
    f"{fmt_lit}.each {{ |f| puts d.strftime(f).inspect }}" for s, ns, off in instants))
for i, (s, ns, off) in enumerate(instants):
    sign = "-" if off > 0 else "+"
    tz = f"XXX{sign}{abs(off) // 3600:02d}:{abs(off) % 3600 // 60:02d}"
    for j, f in enumerate(FORMATS):
        if f.startswith("%-z") and abs(off) < 3600:
            continue  # GNU drops a zero hour there; the engine writes one digit
        want = subprocess.run(["date", "-d", f"@{s}.{ns:09d}", "+" + f], capture_output=True, text=True,
                              env=dict(os.environ, TZ=tz, LC_ALL="C")).stdout[:-1]
        got = lines[i * len(FORMATS) + j]
        check(f"strftime {f!r} at {s}.{ns:09d} {off}", repr(want).replace("'", '"'), got)

# ---- strptime against datetime.strptime for shared directives ----
SP = ["%Y-%m-%d %H:%M:%S", "%d/%m/%y", "%j %Y", "%a %b %d %Y", "%I:%M %p", "%Y%m%d", "%b %d %Y %H:%M %z",
      "%U %w %Y", "%W %w %Y", "%G-W%V-%u"]
cases = []
for _ in range(150):
    d = dt.datetime.combine(random_date(), dt.time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)))
    if d.year < 1900:
        continue
    f = rng.choice(SP)
    d = d.replace(tzinfo=dt.timezone(dt.timedelta(minutes=rng.randint(-20, 20) * 30)))
    cases.append((d.strftime(f), f))
lines = run("\n".join(
    f"d = DateTime.strptime({t!r}, {f!r}); puts [d.year, d.mon, d.mday, d.hour, d.min, d.sec, (d.offset*86400).to_i].join(' ')"
    .replace("'", '"') for t, f in cases))
for (t, f), line in zip(cases, lines):
    p = dt.datetime.strptime(t, f)
    off = int(p.utcoffset().total_seconds()) if p.tzinfo else 0
    want = f"{p.year} {p.month} {p.day} {p.hour} {p.minute} {p.second} {off}"
    if "%Y" not in f and "%y" not in f and "%G" not in f:  # a bare time falls on today here
        want, line = want.split(" ", 3)[3], line.split(" ", 3)[3]
    check(f"strptime {t!r} {f!r}", want, line)

# ---- RFC 2822, HTTP-date and ISO 8601 against email.utils and fromisoformat ----
texts = []
for _ in range(80):
    d = dt.datetime.combine(random_date(), dt.time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)))
    if d.year < 1000:
        continue
    off = rng.randint(-24, 24) * 1800
    texts.append(email.utils.format_datetime(d.replace(tzinfo=dt.timezone(dt.timedelta(seconds=off)))))
texts += ["Fri, 21 Nov 1997 09:55:06 -0600", "21 Nov 97 09:55:06 GMT", "Thu, 13 Feb 1969 23:32:54 -0330",
          "Sat, 3 Feb 01 04:05:06 +0700", "Mon, 5 Jan 49 00:00:00 +0000"]
lines = run("\n".join(
    f"h = Date._rfc2822({t!r}); puts [h[:year], h[:mon], h[:mday], h[:hour], h[:min], h[:sec], h[:offset]].join(' ')".replace("'", '"')
    for t in texts))
for t, line in zip(texts, lines):
    p = email.utils.parsedate_tz(t)
    check(f"rfc2822 {t!r}", " ".join(map(str, list(p[:6]) + [p[9]])), line)
http = ["Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"]
lines = run("\n".join(f"puts DateTime.httpdate({t!r}).to_time.to_i".replace("'", '"') for t in http))
for t, line in zip(http, lines):
    check(f"httpdate {t!r}", "784111777", line)
dts = [dt.datetime.combine(random_date(), dt.time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59), rng.randint(0, 999999)),
                           dt.timezone(dt.timedelta(minutes=rng.randint(-24, 24) * 30))) for _ in range(80)]
dts = [x for x in dts if x.year >= 1600]  # Python's calendar is proleptic Gregorian
lines = run("\n".join(
    f"d = DateTime.iso8601({x.isoformat()!r}); puts [d.rfc2822, d.httpdate, d.iso8601(6), d.sec_fraction].join('|')".replace("'", '"')
    for x in dts))
for x, line in zip(dts, lines):
    r, h, iso, frac = line.split("|")
    check(f"rfc2822 of {x}", email.utils.format_datetime(x).replace(f" {x.day:02d} ", f" {x.day} ", 1), r)
    check(f"httpdate of {x}", email.utils.format_datetime(x.astimezone(dt.timezone.utc), usegmt=True), h)
    check(f"iso8601(6) of {x}", x.isoformat(), iso)
    check(f"fraction of {x}", str(Fraction(x.microsecond, 10 ** 6)).replace("/", "/") if x.microsecond else "0",
          frac.strip("()") if "/" in frac else frac)
    check(f"fromisoformat of {x}", x, dt.datetime.fromisoformat(iso))

# ---- free-form dates against dateutil (unambiguous forms) and GNU date ----
free = ["Sat Aug 28 02:55:50 +09:00 1999", "3rd Feb 2001", "20010203T040506", "2001-02-03T04:05:06Z",
        "Feb 3 2001 4:05 pm", "3 February 2001 04:05:06", "2001-02-03 04:05:06.25 +0530",
        "Tue, 13 Nov 2007 12:00:00 -0500", "November 5, 1955 01:21", "1999-12-31 23:59:59 -0800"]
lines = run("\n".join(
    f"d = DateTime.parse({t!r}); puts [d.year, d.mon, d.mday, d.hour, d.min, d.sec, (d.offset*86400).to_i].join(' ')".replace("'", '"')
    for t in free))
for t, line in zip(free, lines):
    p = duparser.parse(t)
    off = int(p.utcoffset().total_seconds()) if p.tzinfo else 0
    check(f"parse {t!r} (dateutil)", f"{p.year} {p.month} {p.day} {p.hour} {p.minute} {p.second} {off}", line)
    g = subprocess.run(["date", "-u", "-d", t, "+%s"], capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    if g.returncode == 0:
        got = run(f"puts DateTime.parse({t!r}).to_time.to_i".replace("'", '"'))[0]
        check(f"parse {t!r} (date -d)", g.stdout.strip(), got)

# ---- completion from today, with the clock fixed by faketime ----
# (faketime's preload and the sanitizer runtime do not mix: the sanitizer build skips it)
for now, tz in [] if "ASAN_OPTIONS" in os.environ else [("2001-02-03 12:00:00", "UTC"), ("2000-12-31 23:30:00", "Asia/Tokyo")]:
    script = """
[["5th", nil], ["mar", nil], ["2001", "%Y"], ["2001 5", "%Y %d"], ["1", "%w"]].each do |t, f|
  d = f ? Date.strptime(t, f) : Date.parse(t)
  puts d.jd
end
puts DateTime.parse("10:00").jd, Date.today.jd
"""
    got = run(script, {"TZ": tz, "FAKETIME_DONT_FAKE_MONOTONIC": "1"}, pre=["faketime", now])
    local = dt.datetime.fromisoformat(now)  # faketime takes the time as local to TZ
    today = local.date()
    jd = lambda d: d.toordinal() + 1721425
    sunday_week = today - dt.timedelta(days=(today.weekday() + 1) % 7)
    want = [jd(today.replace(day=5)), jd(dt.date(today.year, 3, 1)), jd(dt.date(2001, 1, 1)),
            jd(dt.date(2001, 1, 5)), jd(sunday_week + dt.timedelta(days=1)), jd(today), jd(today)]
    check(f"completion at {now} {tz}", list(map(str, want)), got)

# ---- the C classifiers follow LC_CTYPE: bytes from 0x80 are no letters in C nor C.UTF-8 ----
script = r"""
["10:00 \xc9ST", "3 f\xe9b 2001 EST", "\xc0\xc1 12 jan 2001", "Sat\xa0Aug 28 1999"].each do |t|
  h = Date._parse(t.b)
  puts h.keys.sort.map { |k| "#{k}=#{h[k].inspect}" }.join(",")
end
puts (DateTime.new(2001, 2, 3, 0, 0, 0, "\xc9ST".b).offset * 86400).to_i
"""
outs = [run(script, {"LC_ALL": loc}) for loc in ("C", "C.UTF-8")]
check("parsing under LC_ALL=C and C.UTF-8", outs[0], outs[1])
check("high bytes are no zone letters", "0", outs[0][-1])

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
