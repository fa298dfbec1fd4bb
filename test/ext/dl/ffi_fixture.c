/* A library for the foreign-call tests: every integer width at its limits, floats and
 * doubles, pointers, a struct filled through a pointer, a 20-word weighted sum, callers of a
 * function pointer, and a caller from a thread it starts. */
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#define ID(name, type) type name(type x) { return x; }
ID(id_s8, int8_t)
ID(id_u8, uint8_t)
ID(id_s16, int16_t)
ID(id_u16, uint16_t)
ID(id_s32, int32_t)
ID(id_u32, uint32_t)
ID(id_s64, int64_t)
ID(id_u64, uint64_t)
ID(id_float, float)
ID(id_double, double)

int bench_inc(int x) { return x + 1; }
double mix(int a, double b, float c, long d) { return a + b * 2 + c * 4 + (double)d * 8; }
float add_f(float a, float b) { return a + b; }

struct point {
  int32_t x;
  int64_t y;
  double z;
  char tag[8];
};
void fill_point(struct point *p, int32_t x) {
  p->x = x;
  p->y = (int64_t)x * 1000000007LL;
  p->z = x / 4.0;
  strcpy(p->tag, "pt");
}
const char *skip(const char *s, long n) { return s + n; }

long sum20(long a1, long a2, long a3, long a4, long a5, long a6, long a7, long a8, long a9,
           long a10, long a11, long a12, long a13, long a14, long a15, long a16, long a17,
           long a18, long a19, long a20) {
  long a[20] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
                a19, a20};
  long s = 0;
  for (int i = 0; i < 20; i++) s += (i + 1) * a[i];
  return s;
}

/* calls f with the first n of the words 1..19 */
typedef long (*wordfn)();
long call_words(wordfn f, int n) {
  switch (n) {
    case 0: return f();
    case 1: return f(1L);
    case 2: return f(1L, 2L);
    case 3: return f(1L, 2L, 3L);
    case 5: return f(1L, 2L, 3L, 4L, 5L);
    case 8: return f(1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L);
    default: return f(1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 14L, 15L, 16L, 17L, 18L, 19L);
  }
}

/* calls f(x) n times and sums the results */
long call_n_times(long (*f)(long), long n) {
  long s = 0;
  for (long i = 0; i < n; i++) s += f(i);
  return s;
}

static void *run(void *arg) {
  ((void (*)(void))arg)();
  return 0;
}
/* calls cb from a thread it starts, and waits for it */
int call_from_thread(void (*cb)(void)) {
  pthread_t t;
  if (pthread_create(&t, 0, run, (void *)cb)) return -1;
  pthread_join(t, 0);
  return 0;
}
