# The same lines read by input() with Python's readline.
import readline, sys, time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
sys.stdout.write("READY\n"); sys.stdout.flush()
t0 = time.monotonic()
i = 0
while i < n:
    input("")
    i += 1
t1 = time.monotonic()
sys.stderr.write("RESULT %f %d\n" % (t1 - t0, i))
