// Locale-independent character tests and small helpers of the C API.
#include "internal.h"
#include "vm/vm.h"

using namespace zt;

extern "C" {

// Character tests that look at ASCII ranges only, whatever the locale, followed by
// case-insensitive comparison built on them and a few calls that pass work on to the interpreter.
int zt_isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int zt_isdigit(int c) { return c >= '0' && c <= '9'; }
int zt_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int zt_islower(int c) { return c >= 'a' && c <= 'z'; }
int zt_isalpha(int c) { return zt_isupper(c) || zt_islower(c); }
int zt_isalnum(int c) { return zt_isalpha(c) || zt_isdigit(c); }
int zt_isprint(int c) { return c >= 0x20 && c < 0x7f; }
int zt_tolower(int c) { return zt_isupper(c) ? c + ('a' - 'A') : c; }
int zt_toupper(int c) { return zt_islower(c) ? c - ('a' - 'A') : c; }

int zolt_strnicmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // The casts keep bytes from 0x80 up positive, so they sort after ASCII.
    int x = zt_tolower((unsigned char)a[i]), y = zt_tolower((unsigned char)b[i]);
    if (x != y) return x < y ? -1 : 1;
    // Both strings ended together, which also stops zolt_stricmp, whose limit is the largest
    // size_t.
    if (!x) return 0;
  }
  return 0;
}
int zolt_stricmp(const char *a, const char *b) { return zolt_strnicmp(a, b, (size_t)-1); }

zt_value zt_p(zt_value obj) {
  zt_value s = zt_inspect(obj);
  // The newline joins the text first, so both go out in one write.
  zt_str_cat(s, "\n", 1);
  zt_io_write(zt_stdout, s);
  return obj;
}

zt_value zt_eval_string(const char *str) {
  // Runs at top level with the main object as self, counting lines from 1.
  return frontend::eval_string(main_object, str, "(eval)", 1, top_cref());
}

zt_value zt_obj_instance_eval(int argc, const zt_value *argv, zt_value self) {
  return zt_funcall_passing_block(self, zt_intern("instance_eval"), argc, argv);
}

}  // extern "C"
