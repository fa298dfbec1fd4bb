// The curses plug-in: screens, windows and pads over ncurses.
//
//   Curses               module functions on the standard screen (functions.cpp)
//   Curses::Key          key codes without the KEY_ prefix (constants.cpp)
//   Curses::MouseEvent   events from getmouse (mouse.cpp)
//   Curses::Window < Data  windows (window.cpp)
//   Curses::Pad < Window   pads (window.cpp)
//
// This unit holds the standard screen's life: start, close and the exit hook.
#include <unistd.h>
#include "curses_internal.h"

namespace zolt::curses {

zt_value mCurses, mKey, cMouseEvent, cWindow, cPad;

namespace {

zt_value zt_stdscr = 0;  // the wrapper of the library's standard screen, or 0
SCREEN *screen = nullptr;

void curses_finalize(zt_value) {
  if (stdscr && !isendwin()) endwin();
  zt_stdscr = 0;
  zt_gc_unregister_address(&zt_stdscr);
}

}  // namespace

zt_value curses_close_screen(zt_value) {
  init_screen();
  if (!isendwin()) endwin();
  zt_stdscr = 0;
  return ZT_VALUE_NIL;
}

zt_value curses_closed(zt_value) {
  init_screen();
  return ZT_BOOL(isendwin());
}

zt_value curses_init_screen(zt_value) { return init_screen(); }

zt_value init_screen() {
  zt_secure(4);
  if (zt_stdscr) return zt_stdscr;
  // ncurses writes through libc's stream: the core's buffered output goes first.
  zt_io_flush_all();
  fflush(stdout);
  if (!screen) {
    // newterm, unlike initscr, answers null for a terminal it cannot start.
    screen = newterm(nullptr, stdout, stdin);
    if (!screen) zt_raise(zt_eRuntimeError, "can't initialize curses");
    def_prog_mode();
  } else {
    // a later start after close_screen: the library resumes its screen
    set_term(screen);
    refresh();
  }
  if (!stdscr) zt_raise(zt_eRuntimeError, "can't initialize curses");
  wclear(stdscr);
  zt_stdscr = prep_window(cWindow, stdscr);
  return zt_stdscr;
}

namespace {
zt_encoding_def *locale_enc;  // the launcher sets the locale before any plug-in loads
}

zt_value locale_str(const char *p, long len) { return zt_enc_str_new(p, len, locale_enc); }
zt_value locale_cstr(const char *p) { return locale_str(p, static_cast<long>(strlen(p))); }
zt_value export_locale(zt_value str) {
  if (zt_enc_get(str) == locale_enc) return str;  // already in the locale's encoding
  return zt_str_export_to_enc(str, locale_enc);
}

}  // namespace zolt::curses

using namespace zolt::curses;

extern "C" ZT_API void Init_curses(void) {
  locale_enc = zt_locale_encoding();
  mCurses = zt_define_module("Curses");
  mKey = zt_define_module_under(mCurses, "Key");
  zt_gc_register_address(&zt_stdscr);
  setup_mouse();
  setup_functions();
  zt_define_const(mCurses, "VERSION", zt_str_new_cstr(curses_version()));
  setup_window();
  setup_constants();
  zt_set_end_proc(curses_finalize, 0);
}
