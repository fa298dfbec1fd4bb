// Module functions of Curses: the operations on the standard screen and the terminal.
#include <cstring>
#include "curses_internal.h"

namespace zolt::curses {

namespace {

// Key-code conversion: an Integer as it is, else a one-byte ASCII string.
int key_code(zt_value v) {
  // An Integer passes through without a range check, since key codes lie beyond one byte.
  if (ZT_FIXNUM_P(v)) return zt_num2int_inline(v);
  // What is not a Fixnum has to be a string of exactly one byte: "a" gives 97, while an empty or
  // longer string raises.
  zt_string_value(&v);
  if (zt_string_length(v) != 1) zt_raise(zt_eArgError, "string not corresponding a character");
  // The byte is read as unsigned; as a signed char, a byte from 0x80 up would be negative and slip
  // past the test below.
  auto c = static_cast<unsigned char>(zt_string_ptr(v)[0]);
  if (c >= 0x80) zt_raise(zt_eArgError, "no multibyte string supported (yet)");
  return c;
}

// Runs a void library call on the started screen and answers nil.
template <auto F>
zt_value screen_call(zt_value) {
  // `F` is a template argument, so every library call gets a wrapper of its own whose address can
  // stand in the method table. The call's own result is dropped.
  init_screen();
  F();
  return ZT_VALUE_NIL;
}
// The same wrapper for calls whose result matters: `OK` becomes true and anything else false.
template <auto F>
zt_value screen_ok(zt_value) {
  init_screen();
  return ok(F());
}

// Works without starting the screen. The answer is read back from the library, so it shows the
// value in force after the call, not simply the argument.
zt_value curses_set_escdelay(zt_value, zt_value v) {
  set_escdelay(zt_num2int_inline(v));
  return ZT_INT2NUM(ESCDELAY);
}
zt_value curses_escdelay(zt_value) { return ZT_INT2NUM(ESCDELAY); }
zt_value curses_tabsize(zt_value) { return ZT_INT2NUM(TABSIZE); }
// Like the escape delay, this leaves the screen unstarted and answers the value that the library
// now holds.
zt_value curses_set_tabsize(zt_value, zt_value v) {
  set_tabsize(zt_num2int_inline(v));
  return ZT_INT2NUM(TABSIZE);
}

// `stdscr` is null until the library has started, so `init_screen` must come before any use of it
// here and in the functions below.
zt_value curses_refresh(zt_value) { init_screen(); wrefresh(stdscr); return ZT_VALUE_NIL; }
zt_value curses_clear(zt_value) { init_screen(); wclear(stdscr); return ZT_VALUE_NIL; }
zt_value curses_clrtoeol(zt_value) { init_screen(); wclrtoeol(stdscr); return ZT_VALUE_NIL; }

zt_value curses_ungetch(zt_value, zt_value key) {
  // The key is converted before the screen starts, so a bad argument raises without touching the
  // terminal.
  int code = key_code(key);
  init_screen();
  ungetch(code);
  return ZT_VALUE_NIL;
}

zt_value curses_setpos(zt_value, zt_value y, zt_value x) {
  init_screen();
  // Both numbers are converted before the move, so an argument that raises leaves the cursor where
  // it was. The row comes first, as in the library.
  int yy = zt_num2int_inline(y), xx = zt_num2int_inline(x);
  // The result is dropped: a position outside the window leaves the cursor in place and still
  // answers nil.
  wmove(stdscr, yy, xx);
  return ZT_VALUE_NIL;
}

zt_value curses_standout(zt_value) {
  init_screen();
  // This replaces the whole attribute set and does not add to it, so colours and bold set earlier
  // are lost.
  if (stdscr) wattrset(stdscr, A_STANDOUT);
  return ZT_VALUE_NIL;
}
zt_value curses_standend(zt_value) { init_screen(); wattrset(stdscr, 0); return ZT_VALUE_NIL; }
// The mask keeps the character's byte and drops the attribute and colour bits that `winch` returns
// with it.
zt_value curses_inch(zt_value) { init_screen(); return ZT_INT2NUM(winch(stdscr) & 0xff); }

zt_value curses_addch(zt_value, zt_value c) {
  init_screen();
  waddch(stdscr, to_char(c));
  return ZT_VALUE_NIL;
}
// Inserting moves the rest of the line one cell to the right, and the character in the last column
// is lost. `addch` overwrites instead and moves the cursor on.
zt_value curses_insch(zt_value, zt_value c) {
  init_screen();
  winsch(stdscr, to_char(c));
  return ZT_VALUE_NIL;
}

zt_value curses_addstr(zt_value, zt_value str) {
  // Nil writes nothing but still starts the screen, as any other argument would.
  if (ZT_NIL_P(str)) {
    init_screen();
    return ZT_VALUE_NIL;
  }
  zt_string_value(&str);
  // The text is converted to the locale's encoding before the screen starts, so a string that
  // cannot be converted raises first.
  zt_value text = export_locale(str);
  init_screen();
  write_text(stdscr, text);
  return ZT_VALUE_NIL;
}

zt_value curses_getch(zt_value) {
  init_screen();
  // The record lives on this call's stack and belongs to no window object, so the read must be
  // finished with it on return.
  WinData wd{nullptr, nullptr, 0};  // null: the standard screen at the time of the read
  return read_key(&wd);
}
zt_value curses_getstr(zt_value) {
  init_screen();
  WinData wd{nullptr, nullptr, 0};
  return read_line(&wd);
}

zt_value curses_delch(zt_value) { init_screen(); wdelch(stdscr); return ZT_VALUE_NIL; }
// `winsdelln` deletes lines when its count is negative and inserts them above the cursor when it
// is positive.
zt_value curses_deleteln(zt_value) { init_screen(); winsdelln(stdscr, -1); return ZT_VALUE_NIL; }
zt_value curses_insertln(zt_value) { init_screen(); winsdelln(stdscr, 1); return ZT_VALUE_NIL; }

zt_value curses_keyname(zt_value, zt_value key) {
  int code = key_code(key);
  init_screen();
  const char *name = keyname(code);
  // The library answers null for a code it has no name for, and scripts then get nil.
  return name ? zt_str_new_cstr(name) : ZT_VALUE_NIL;
}

// Reads the library's variable without starting the screen; the same holds for the columns, the
// colours and the colour pairs.
zt_value curses_lines(zt_value) { return ZT_INT2NUM(LINES); }
zt_value curses_cols(zt_value) { return ZT_INT2NUM(COLS); }

zt_value curses_curs_set(zt_value, zt_value vis) {
  init_screen();
  // Nil means that the terminal does not support the requested visibility. Success is answered
  // with 1, not with the previous visibility that the library returns.
  return curs_set(zt_num2int_inline(vis)) == ERR ? ZT_VALUE_NIL : ZT_INT2NUM(1);
}

// A positive count scrolls the text up and a negative one down. The answer is false while
// scrolling is not enabled for the window.
zt_value curses_scrl(zt_value, zt_value n) { init_screen(); return ok(wscrl(stdscr, zt_num2int_inline(n))); }
// The rows count from 0 and both belong to the region. An invalid pair gives false.
zt_value curses_setscrreg(zt_value, zt_value top, zt_value bottom) {
  init_screen();
  int t = zt_num2int_inline(top), b = zt_num2int_inline(bottom);
  return ok(wsetscrreg(stdscr, t, b));
}

// The window functions expect a window object, not a raw pointer, so the wrapper that
// `init_screen` answers is passed on.
zt_value curses_attroff(zt_value, zt_value attrs) { return window_attroff(init_screen(), attrs); }
zt_value curses_attron(zt_value, zt_value attrs) { return window_attron(init_screen(), attrs); }
zt_value curses_attrset(zt_value, zt_value attrs) { return window_attrset(init_screen(), attrs); }

// Sets the background for what is written later, while `bkgd` also applies it to the cells already
// on the screen.
zt_value curses_bkgdset(zt_value, zt_value c) { init_screen(); wbkgdset(stdscr, to_char(c)); return ZT_VALUE_NIL; }
zt_value curses_bkgd(zt_value, zt_value c) { init_screen(); return ok(wbkgd(stdscr, to_char(c))); }

// Also registered as `resize`. Rows come before columns, and a refused size gives false.
zt_value curses_resizeterm(zt_value, zt_value lines, zt_value cols) {
  init_screen();
  int l = zt_num2int_inline(lines), c = zt_num2int_inline(cols);
  return ok(resizeterm(l, c));
}

// The library's colour calls take shorts: a value outside their range is refused, not wrapped.
short to_short(zt_value v) { return zt_num2short_inline(v); }

zt_value curses_init_pair(zt_value, zt_value pair, zt_value fg, zt_value bg) {
  init_screen();
  // All three numbers are converted before the library is called, so one out of range leaves the
  // pair unchanged.
  short p = to_short(pair), f = to_short(fg), b = to_short(bg);
  return ok(init_pair(p, f, b));
}
// The library takes each component on a scale from 0 to 1000, not 0 to 255; a value outside it
// gives false.
zt_value curses_init_color(zt_value, zt_value color, zt_value r, zt_value g, zt_value b) {
  init_screen();
  short c = to_short(color), rr = to_short(r), gg = to_short(g), bb = to_short(b);
  return ok(init_color(c, rr, gg, bb));
}
zt_value curses_has_colors(zt_value) { init_screen(); return ZT_BOOL(has_colors()); }
zt_value curses_can_change_color(zt_value) { init_screen(); return ZT_BOOL(can_change_color()); }
zt_value curses_colors(zt_value) { return ZT_INT2NUM(COLORS); }
zt_value curses_color_pairs(zt_value) { return ZT_INT2NUM(COLOR_PAIRS); }

zt_value curses_color_content(zt_value, zt_value color) {
  init_screen();
  // Zeroed because the call's result is not looked at: a colour the library refuses is answered as
  // [0, 0, 0], not as leftover stack values.
  short r = 0, g = 0, b = 0;
  color_content(to_short(color), &r, &g, &b);
  zt_value ary = zt_ary_new2(3);
  zt_ary_push(ary, ZT_INT2NUM(r));
  zt_ary_push(ary, ZT_INT2NUM(g));
  zt_ary_push(ary, ZT_INT2NUM(b));
  return ary;
}
// Answers the foreground and then the background, or [0, 0] when the library refuses the pair.
zt_value curses_pair_content(zt_value, zt_value pair) {
  init_screen();
  short f = 0, b = 0;
  pair_content(to_short(pair), &f, &b);
  return zt_assoc_new(ZT_INT2NUM(f), ZT_INT2NUM(b));
}

zt_value curses_color_pair(zt_value, zt_value n) {
  // The pair number sits above the character's eight bits, so pair 3 becomes 768. The shift is
  // done unsigned to keep it defined for large and negative numbers.
  auto v = static_cast<uint32_t>(zt_num2int_inline(n)) << 8;
  return ZT_INT2NUM(static_cast<int32_t>(v));
}
zt_value curses_pair_number(zt_value, zt_value attrs) {
  init_screen();
  // Undoes `color_pair` for pairs 0 to 255: 768 gives 3. Attribute bits above the mask, such as
  // bold, are ignored.
  return ZT_INT2NUM((zt_num2long_inline(attrs) & 0xFF00) >> 8);
}

zt_value curses_timeout(zt_value, zt_value delay) {
  init_screen();
  // The delay is in milliseconds. Zero makes a read return at once when no key is waiting, and a
  // negative delay makes it wait for one.
  wtimeout(stdscr, zt_num2int_inline(delay));
  return ZT_VALUE_NIL;
}

}  // namespace

// Needs `mCurses` to be set already. The numbers count script arguments without the receiver and
// must match the function's parameters. Some names share a function: `crmode` is `cbreak`, and
// `stdscr` is `init_screen`, so asking for the standard screen also starts it.
void setup_functions() {
  define_module_functions(mCurses, {
      {"ESCDELAY=", method_fn(curses_set_escdelay), 1},
      {"ESCDELAY", method_fn(curses_escdelay), 0},
      {"TABSIZE", method_fn(curses_tabsize), 0},
      {"TABSIZE=", method_fn(curses_set_tabsize), 1},
      {"use_default_colors", method_fn(screen_call<use_default_colors>), 0},
      {"init_screen", method_fn(curses_init_screen), 0},
      {"close_screen", method_fn(curses_close_screen), 0},
      {"closed?", method_fn(curses_closed), 0},
      {"stdscr", method_fn(curses_init_screen), 0},
      {"refresh", method_fn(curses_refresh), 0},
      {"doupdate", method_fn(screen_call<doupdate>), 0},
      {"clear", method_fn(curses_clear), 0},
      {"clrtoeol", method_fn(curses_clrtoeol), 0},
      {"echo", method_fn(screen_call<echo>), 0},
      {"noecho", method_fn(screen_call<noecho>), 0},
      {"raw", method_fn(screen_call<raw>), 0},
      {"noraw", method_fn(screen_call<noraw>), 0},
      {"cbreak", method_fn(screen_call<cbreak>), 0},
      {"nocbreak", method_fn(screen_call<nocbreak>), 0},
      {"crmode", method_fn(screen_call<cbreak>), 0},
      {"nocrmode", method_fn(screen_call<nocbreak>), 0},
      {"nl", method_fn(screen_call<nl>), 0},
      {"nonl", method_fn(screen_call<nonl>), 0},
      {"beep", method_fn(screen_call<beep>), 0},
      {"flash", method_fn(screen_call<flash>), 0},
      {"ungetch", method_fn(curses_ungetch), 1},
      {"setpos", method_fn(curses_setpos), 2},
      {"standout", method_fn(curses_standout), 0},
      {"standend", method_fn(curses_standend), 0},
      {"inch", method_fn(curses_inch), 0},
      {"addch", method_fn(curses_addch), 1},
      {"insch", method_fn(curses_insch), 1},
      {"addstr", method_fn(curses_addstr), 1},
      {"getch", method_fn(curses_getch), 0},
      {"getstr", method_fn(curses_getstr), 0},
      {"delch", method_fn(curses_delch), 0},
      {"deleteln", method_fn(curses_deleteln), 0},
      {"insertln", method_fn(curses_insertln), 0},
      {"keyname", method_fn(curses_keyname), 1},
      {"lines", method_fn(curses_lines), 0},
      {"cols", method_fn(curses_cols), 0},
      {"curs_set", method_fn(curses_curs_set), 1},
      {"scrl", method_fn(curses_scrl), 1},
      {"setscrreg", method_fn(curses_setscrreg), 2},
      {"attroff", method_fn(curses_attroff), 1},
      {"attron", method_fn(curses_attron), 1},
      {"attrset", method_fn(curses_attrset), 1},
      {"bkgdset", method_fn(curses_bkgdset), 1},
      {"bkgd", method_fn(curses_bkgd), 1},
      {"resizeterm", method_fn(curses_resizeterm), 2},
      {"resize", method_fn(curses_resizeterm), 2},
      {"start_color", method_fn(screen_ok<start_color>), 0},
      {"init_pair", method_fn(curses_init_pair), 3},
      {"init_color", method_fn(curses_init_color), 4},
      {"has_colors?", method_fn(curses_has_colors), 0},
      {"can_change_color?", method_fn(curses_can_change_color), 0},
      {"colors", method_fn(curses_colors), 0},
      {"color_content", method_fn(curses_color_content), 1},
      {"color_pairs", method_fn(curses_color_pairs), 0},
      {"pair_content", method_fn(curses_pair_content), 1},
      {"color_pair", method_fn(curses_color_pair), 1},
      {"pair_number", method_fn(curses_pair_number), 1},
      {"getmouse", method_fn(curses_getmouse), 0},
      {"ungetmouse", method_fn(curses_ungetmouse), 1},
      {"mouseinterval", method_fn(curses_mouseinterval), 1},
      {"mousemask", method_fn(curses_mousemask), 1},
      {"timeout=", method_fn(curses_timeout), 1},
      {"def_prog_mode", method_fn(screen_ok<def_prog_mode>), 0},
      {"reset_prog_mode", method_fn(screen_ok<reset_prog_mode>), 0},
  });
}

}  // namespace zolt::curses
