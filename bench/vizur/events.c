/* libyaml's own event loop over FILE: parses every event and deletes it; prints the count
 * and the seconds of the loop. Usage: events FILE */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <yaml.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *f = fopen(argv[1], "rb");
  if (!f) return 2;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char *buf = malloc((size_t)n);
  if (fread(buf, 1, (size_t)n, f) != (size_t)n) return 2;
  fclose(f);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  yaml_parser_set_input_string(&p, buf, (size_t)n);
  long count = 0;
  for (;;) {
    yaml_event_t e;
    if (!yaml_parser_parse(&p, &e)) return 1;
    int done = e.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&e);
    count++;
    if (done) break;
  }
  yaml_parser_delete(&p);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("events %ld\nseconds %.3f\n", count, (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
