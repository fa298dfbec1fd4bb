// Shared declarations of the curses plug-in's units.
#ifndef ZOLT_EXT_CURSES_INTERNAL_H
#define ZOLT_EXT_CURSES_INTERNAL_H

#include <curses.h>
#include "zolt/zolt.h"
#include "zolt/encoding.h"
#include "zolt/thread.h"
#include "zolt/cxx.h"

namespace zolt::curses {

// A window object's record. `readers` counts getch/getstr calls that wait in the library
// without the interpreter lock; a close meanwhile parks the window in `doomed`, and the
// last reader deletes it.
struct WinData {
  WINDOW *win;
  WINDOW *doomed;
  int readers;
};

extern zt_value mCurses, mKey, cMouseEvent, cWindow, cPad;
extern const zt_data_descriptor windata_type;

// Starts the standard screen on first use and answers its wrapper.
zt_value init_screen();
// The window check: safe level, record, open window.
WinData *get_window(zt_value obj);
zt_value prep_window(zt_value klass, WINDOW *win);
[[noreturn]] void no_window();

// Strings in the locale encoding.
zt_value locale_str(const char *p, long len);
zt_value locale_cstr(const char *p);
zt_value export_locale(zt_value str);

// Writes a NUL-free string at the cursor, as waddnstr does.
void write_text(WINDOW *win, zt_value text);

// Reads of a key and of a line, without the interpreter lock.
zt_value read_key(WinData *wd);
zt_value read_line(WinData *wd);

// Tainted: a heap object (not a node) with the taint flag.
inline bool tainted(zt_value v) { return ZT_FL_TEST(v, ZT_FLAG_TAINTED) != 0; }
inline zt_value ok(int r) { return ZT_BOOL(r == OK); }
inline chtype to_char(zt_value v) { return static_cast<unsigned char>(zt_num2char_inline(v)); }

// Module functions defined by other units, listed in functions.cpp's table.
zt_value curses_init_screen(zt_value);
zt_value curses_close_screen(zt_value);
zt_value curses_closed(zt_value);
zt_value curses_getmouse(zt_value);
zt_value curses_ungetmouse(zt_value, zt_value);
zt_value curses_mouseinterval(zt_value, zt_value);
zt_value curses_mousemask(zt_value, zt_value);
zt_value window_attroff(zt_value, zt_value);
zt_value window_attron(zt_value, zt_value);
zt_value window_attrset(zt_value, zt_value);

void setup_functions();
void setup_window();
void setup_mouse();
void setup_constants();

}  // namespace zolt::curses

#endif
