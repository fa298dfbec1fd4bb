"""Per-operation times of Python's datetime (and dateutil, pickle) for bench/date: the same
operations as date.zt, net of an empty loop; one "op ns" line each."""
import pickle
import sys
import time
from datetime import date, datetime, timedelta, timezone

from dateutil import parser
from dateutil.relativedelta import relativedelta

N = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000


def nothing(i):
    return i


# The empty loop makes the same call as the measured one, so the figure is the operation alone.
def bench(name, fn, n=N):
    t0 = time.perf_counter_ns()
    for i in range(n):
        fn(i)
    el = time.perf_counter_ns() - t0
    t1 = time.perf_counter_ns()
    for i in range(n):
        nothing(i)
    empty = time.perf_counter_ns() - t1
    print(f"{name} {round((el - empty) / n, 1)}")


d1 = date(2001, 2, 3)
d2 = date(1999, 12, 31)
tz = timezone(timedelta(hours=9))
one = timedelta(1)
month = relativedelta(months=1)
texts = ["Sat Aug 28 02:55:50 +09:00 1999", "3rd Feb 2001", "2001-02-03T04:05:06+07:00",
         "Feb 3 2001 4:05 pm", "Tue, 13 Nov 2007 12:00:00 -0500"]
dt = datetime(2001, 2, 3, 4, 5, 6, tzinfo=timezone(timedelta(hours=7)))


def fields(i):
    d = date.fromordinal(730120 + i)
    d.year, d.month, d.day, d.weekday(), d.timetuple().tm_yday, d.isocalendar()


bench("date_new", lambda i: date(2001, 2, 3))
bench("datetime_new", lambda i: datetime(2001, 2, 3, 4, 5, 6, tzinfo=tz))
bench("plus_day", lambda i: d1 + one)
bench("minus", lambda i: d1 - d2)
bench("rshift", lambda i: d1 + month)
bench("cmp", lambda i: d1 < d2)
bench("fields", fields)
bench("marshal", lambda i: pickle.loads(pickle.dumps(dt)))
bench("_parse", lambda i: parser.parse(texts[i % 5]), N // 10)
bench("parse", lambda i: parser.parse(texts[i % 5]), N // 10)
bench("strptime", lambda i: datetime.strptime("2001-02-03 04:05:06", "%Y-%m-%d %H:%M:%S"), N // 10)
bench("strftime", lambda i: dt.strftime("%Y-%m-%d %H:%M:%S %a %b %j"))
bench("iso8601_parse", lambda i: datetime.fromisoformat("2001-02-03T04:05:06+07:00"), N // 10)
bench("iso8601_out", lambda i: dt.isoformat())
