/* libyaml's own view of YAML, for the oracle: prints the event stream of a file, one
 * event per line, or emits YAML from such lines.
 *
 *   yaml_events parse FILE [ENCODING]   ENCODING is libyaml's code (0 detects)
 *   yaml_events emit FILE               writes to standard output (unicode on, indent 2)
 *
 * Lines: "+STR enc", "-STR", "+DOC implicit version tags...", "-DOC implicit",
 * "=ALI anchor", "=VAL anchor tag plain quoted style value", "+SEQ|+MAP anchor tag implicit
 * style", "-SEQ", "-MAP". Strings are hex, "~" for none, "." for empty; version "~" or M.m;
 * a tag directive is handle,prefix in hex. Errors: "ERR line column offset problem|context". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <yaml.h>

/* Writes its own leading space, so a caller prints the event name and then just chains fields. The
   null test comes first because a missing string also arrives with length 0, and "~" must stay
   distinct from ".". The bytes "a" and newline print as " 610a". */
static void hex(const unsigned char *s, size_t n) {
  if (!s) { fputs(" ~", stdout); return; }
  if (n == 0) { fputs(" .", stdout); return; }
  putchar(' ');
  for (size_t i = 0; i < n; i++) printf("%02x", s[i]);
}
static void hexz(const unsigned char *s) { hex(s, s ? strlen((const char *)s) : 0); }
/* a field glued to the previous one: no leading space */
static void hexz_glued(const unsigned char *s) {
  if (!s) { putchar('~'); return; }
  if (!*s) { putchar('.'); return; }
  for (; *s; s++) printf("%02x", *s);
}

/* Returns 2 only when the file can't be opened. A YAML error becomes a last ERR line after the
   events already printed, and the result is still 0. */
static int parse(const char *path, int encoding) {
  FILE *f = fopen(path, "rb");
  if (!f) return 2;
  /* The parser keeps a pointer into this buffer rather than a copy, so it has to stay unchanged
     until yaml_parser_delete. */
  static unsigned char buf[1 << 20];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  /* Has to come before the first yaml_parser_parse, which settles the encoding when it starts
     reading. */
  if (encoding) yaml_parser_set_encoding(&p, (yaml_encoding_t)encoding);
  yaml_parser_set_input_string(&p, buf, n);
  for (;;) {
    yaml_event_t e;
    /* A failed call yields no event, so this exit skips yaml_event_delete but still reaches
       yaml_parser_delete. */
    if (!yaml_parser_parse(&p, &e)) {
      /* libyaml counts lines and columns from 0: a mark of 0, 4 prints as "1 5". The position is
         the context mark's, so an error that sets none prints "1 1". */
      printf("ERR %zu %zu %zu %s|%s\n", p.context_mark.line + 1, p.context_mark.column + 1,
             p.problem_offset, p.problem ? p.problem : "~", p.context ? p.context : "~");
      break;
    }
    /* Taken now because yaml_event_delete clears the event before the loop tests for the end. */
    int done = e.type == YAML_STREAM_END_EVENT;
    switch (e.type) {
      case YAML_STREAM_START_EVENT: printf("+STR %d", e.data.stream_start.encoding); break;
      case YAML_STREAM_END_EVENT: printf("-STR"); break;
      case YAML_DOCUMENT_START_EVENT: {
        printf("+DOC %d", e.data.document_start.implicit == 1);
        if (e.data.document_start.version_directive)
          printf(" %d.%d", e.data.document_start.version_directive->major,
                 e.data.document_start.version_directive->minor);
        else
          printf(" ~");
        for (yaml_tag_directive_t *t = e.data.document_start.tag_directives.start;
             t && t != e.data.document_start.tag_directives.end; t++) {
          hexz(t->handle);
          putchar(',');
          /* The comma takes the place of the separating space, keeping handle and prefix one
             token: "!e!" with "tag:" prints " 216521,7461673a". */
          hexz_glued(t->prefix);
        }
        break;
      }
      case YAML_DOCUMENT_END_EVENT: printf("-DOC %d", e.data.document_end.implicit == 1); break;
      case YAML_ALIAS_EVENT: printf("=ALI"); hexz(e.data.alias.anchor); break;
      case YAML_SCALAR_EVENT:
        printf("=VAL");
        hexz(e.data.scalar.anchor);
        hexz(e.data.scalar.tag);
        printf(" %d %d %d", e.data.scalar.plain_implicit != 0, e.data.scalar.quoted_implicit != 0,
               e.data.scalar.style);
        /* Passes the length libyaml reports, since an escaped NUL inside a scalar would stop
           strlen early. */
        hex(e.data.scalar.value, e.data.scalar.length);
        break;
      case YAML_SEQUENCE_START_EVENT:
        printf("+SEQ");
        hexz(e.data.sequence_start.anchor);
        hexz(e.data.sequence_start.tag);
        printf(" %d %d", e.data.sequence_start.implicit != 0, e.data.sequence_start.style);
        break;
      case YAML_SEQUENCE_END_EVENT: printf("-SEQ"); break;
      case YAML_MAPPING_START_EVENT:
        printf("+MAP");
        hexz(e.data.mapping_start.anchor);
        hexz(e.data.mapping_start.tag);
        printf(" %d %d", e.data.mapping_start.implicit != 0, e.data.mapping_start.style);
        break;
      case YAML_MAPPING_END_EVENT: printf("-MAP"); break;
      default: printf("NONE"); break;
    }
    putchar('\n');
    yaml_event_delete(&e);
    if (done) break;
  }
  yaml_parser_delete(&p);
  return 0;
}

/* one hex field into a fresh buffer; "~" gives NULL, "." an empty string */
static unsigned char *unhex(const char *s, size_t *len) {
  if (strcmp(s, "~") == 0) { *len = 0; return NULL; }
  size_t n = strcmp(s, ".") == 0 ? 0 : strlen(s) / 2;
  /* The extra zero byte ends the string, so the result also serves as a C string for anchors and
     tags, and "." gives a non-null empty one. The caller frees it. */
  unsigned char *out = calloc(n + 1, 1);
  for (size_t i = 0; i < n; i++) sscanf(s + 2 * i, "%2hhx", &out[i]);
  *len = n;
  return out;
}

/* Output callback of the emitter: 1 means success, and a short write returns 0, which makes the
   emitter fail. */
static int write_out(void *data, unsigned char *buf, size_t size) {
  (void)data;
  return fwrite(buf, 1, size, stdout) == size;
}

/* Rebuilds one event per line and feeds it to the emitter in file order; the emitter rejects an
   event out of place, which ends the loop with an ERR line. */
static int emit(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) return 2;
  yaml_emitter_t em;
  yaml_emitter_initialize(&em);
  yaml_emitter_set_unicode(&em, 1);
  yaml_emitter_set_indent(&em, 2);
  yaml_emitter_set_output(&em, write_out, NULL);
  char line[1 << 16];
  while (fgets(line, sizeof line, f)) {
    char *tok[16];
    int nt = 0;
    /* The tokens point into the line buffer and last until the next fgets. strtok merges adjacent
       spaces, so an empty field would vanish and shift the rest; "." and "~" prevent that. */
    for (char *t = strtok(line, " \n"); t && nt < 16; t = strtok(NULL, " \n")) tok[nt++] = t;
    if (nt == 0) continue;
    yaml_event_t e;
    size_t l1, l2, l3;
    /* Start as NULL so that the frees below do nothing for events without strings. */
    unsigned char *a = NULL, *b = NULL, *c = NULL;
    if (!strcmp(tok[0], "+STR")) yaml_stream_start_event_initialize(&e, (yaml_encoding_t)atoi(tok[1]));
    else if (!strcmp(tok[0], "-STR")) yaml_stream_end_event_initialize(&e);
    else if (!strcmp(tok[0], "+DOC")) {
      yaml_version_directive_t v;
      int has = strcmp(tok[2], "~") != 0;
      if (has) sscanf(tok[2], "%d.%d", &v.major, &v.minor);
      yaml_tag_directive_t tags[8];
      int ntags = 0;
      for (int i = 3; i < nt && ntags < 8; i++) {
        /* Hex digits never contain a comma, so cutting there splits the token in place into handle
           and prefix. */
        char *comma = strchr(tok[i], ',');
        *comma = 0;
        tags[ntags].handle = unhex(tok[i], &l1);
        tags[ntags].prefix = unhex(comma + 1, &l2);
        ntags++;
      }
      yaml_document_start_event_initialize(&e, has ? &v : NULL, tags, tags + ntags, atoi(tok[1]));
    } else if (!strcmp(tok[0], "-DOC")) yaml_document_end_event_initialize(&e, atoi(tok[1]));
    else if (!strcmp(tok[0], "=ALI")) { a = unhex(tok[1], &l1); yaml_alias_event_initialize(&e, a); }
    else if (!strcmp(tok[0], "=VAL")) {
      a = unhex(tok[1], &l1); b = unhex(tok[2], &l2); c = unhex(tok[6], &l3);
      /* A "~" value has length 0 and is emitted as an empty scalar. */
      yaml_scalar_event_initialize(&e, a, b, c ? c : (unsigned char *)"", (int)l3, atoi(tok[3]),
                                   atoi(tok[4]), (yaml_scalar_style_t)atoi(tok[5]));
    } else if (!strcmp(tok[0], "+SEQ") || !strcmp(tok[0], "+MAP")) {
      a = unhex(tok[1], &l1); b = unhex(tok[2], &l2);
      if (tok[0][1] == 'S')
        yaml_sequence_start_event_initialize(&e, a, b, atoi(tok[3]), (yaml_sequence_style_t)atoi(tok[4]));
      else
        yaml_mapping_start_event_initialize(&e, a, b, atoi(tok[3]), (yaml_mapping_style_t)atoi(tok[4]));
    } else if (!strcmp(tok[0], "-SEQ")) yaml_sequence_end_event_initialize(&e);
    else if (!strcmp(tok[0], "-MAP")) yaml_mapping_end_event_initialize(&e);
    else continue;
    /* The emitter takes over the event, even on failure, so there is no yaml_event_delete here.
       The event holds its own copies of the strings, which is why a, b and c can be freed at once. */
    int ok = yaml_emitter_emit(&em, &e);
    free(a); free(b); free(c);
    if (!ok) { printf("ERR %s\n", em.problem ? em.problem : "~"); break; }
  }
  fclose(f);
  yaml_emitter_delete(&em);
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && !strcmp(argv[1], "parse")) return parse(argv[2], argc > 3 ? atoi(argv[3]) : 0);
  if (argc >= 3 && !strcmp(argv[1], "emit")) return emit(argv[2]);
  fprintf(stderr, "usage: yaml_events parse|emit FILE\n");
  return 2;
}
