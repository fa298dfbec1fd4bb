// Curses::Window and Curses::Pad: window records, the window check and the operations.
#include <cstring>
#include <memory>
#include "curses_internal.h"

namespace zolt::curses {

namespace {

// Wraps library windows and pads as script objects. Each record holds the window pointer, a count
// of readers waiting on it and a doomed window that is due for deletion. Operations on an open
// window fetch the record through get_window, which refuses a closed one, and then call the
// library. A read runs without the interpreter lock, so another thread can close the window
// meanwhile; drop_window then parks it in `doomed` and the last ReadGuard to leave deletes it.
// setup_window binds the operations to the classes, with Pad inheriting from Window.
void window_free(void *p) {
  auto *wd = static_cast<WinData *>(p);
  if (!wd) return;
  // a reader still inside the library keeps its window (it cannot be collected meanwhile)
  if (!wd->readers) {
    if (wd->win && wd->win != stdscr) delwin(wd->win);
    if (wd->doomed && wd->doomed != stdscr) delwin(wd->doomed);
  }
  zolt_xfree(wd);
}

// The window counts as one pointer here, not at its real size, and stdscr adds nothing because the
// record does not own it.
size_t window_memsize(const void *p) {
  auto *wd = static_cast<const WinData *>(p);
  if (!wd) return 0;
  return sizeof(WinData) + (wd->win && wd->win != stdscr ? sizeof(void *) : 0);
}

}  // namespace

const zt_data_descriptor windata_type = {
    "windata", nullptr, window_free, window_memsize, {nullptr, nullptr}, nullptr, nullptr};

[[noreturn]] void no_window() { zt_raise(zt_eRuntimeError, "already closed window"); }

// Gate for operations that need an open window. It returns the record rather than the bare window
// because closing and reading also need `readers` and `doomed`.
WinData *get_window(zt_value obj) {
  if (!tainted(obj) && zt_safe_level() >= 4)
    zt_raise(zt_eSecurityError, "Insecure: operation on untainted window");
  auto *wd = static_cast<WinData *>(zt_check_typeddata(obj, &windata_type));
  if (!wd->win) no_window();
  return wd;
}

// Wraps a window that already exists, as window_subwin needs. The new record still has a null win,
// which get_window would refuse, so it is fetched with the plain type check.
zt_value prep_window(zt_value klass, WINDOW *win) {
  if (!win) zt_raise(zt_eRuntimeError, "failed to create window");
  zt_value obj = zt_obj_alloc(klass);
  static_cast<WinData *>(zt_check_typeddata(obj, &windata_type))->win = win;
  return obj;
}

namespace {

zt_value window_s_allocate(zt_value klass) {
  // The record starts out closed: win is null until initialize or prep_window sets it, so an
  // operation called before that raises in get_window.
  auto *wd = static_cast<WinData *>(zolt_xmalloc(sizeof(WinData)));
  *wd = WinData{nullptr, nullptr, 0};
  return zt_data_typed_object_alloc(klass, wd, &windata_type);
}

// Deletes a window now, or hands it to the reader that is waiting in it.
void drop_window(WinData *wd) {
  WINDOW *w = wd->win;
  // Cleared first, so get_window refuses the record from here on even if a reader is still waiting
  // in w.
  wd->win = nullptr;
  if (!w || w == stdscr) return;  // the standard screen belongs to the library
  if (wd->readers)
    wd->doomed = w;
  else
    delwin(w);
}

// Calling initialize again replaces the window. The arguments are converted before drop_window, so
// a conversion that raises leaves the old window in place. If newwin fails, win is null and the
// object counts as closed.
zt_value window_initialize(zt_value self, zt_value h, zt_value w, zt_value top, zt_value left) {
  zt_secure(4);
  init_screen();
  auto *wd = static_cast<WinData *>(zt_check_typeddata(self, &windata_type));
  int hh = zt_num2int_inline(h), ww = zt_num2int_inline(w);
  int tt = zt_num2int_inline(top), ll = zt_num2int_inline(left);
  drop_window(wd);
  WINDOW *win = newwin(hh, ww, tt, ll);
  if (win) wclear(win);
  wd->win = win;
  return self;
}

// Keeps the order of window_initialize, but a pad has no fixed place on the screen, so it takes
// only a size.
zt_value pad_initialize(zt_value self, zt_value h, zt_value w) {
  zt_secure(4);
  init_screen();
  auto *wd = static_cast<WinData *>(zt_check_typeddata(self, &windata_type));
  int hh = zt_num2int_inline(h), ww = zt_num2int_inline(w);
  drop_window(wd);
  WINDOW *win = newpad(hh, ww);
  if (win) wclear(win);
  wd->win = win;
  return self;
}

zt_value window_subwin(zt_value self, zt_value h, zt_value w, zt_value top, zt_value left) {
  int hh = zt_num2int_inline(h), ww = zt_num2int_inline(w);
  int tt = zt_num2int_inline(top), ll = zt_num2int_inline(left);
  WinData *wd = get_window(self);
  // ncurses makes sub-windows of pads only with subpad (pad-relative positions)
  WINDOW *sub = is_pad(wd->win) ? subpad(wd->win, hh, ww, tt, ll) : subwin(wd->win, hh, ww, tt, ll);
  // The result gets the receiver's class, so a Pad yields a Pad. prep_window raises if the library
  // returned null.
  return prep_window(zt_obj_class(self), sub);
}

// A second close raises, because get_window refuses the null win left by the first. Closing an
// object that holds stdscr only detaches it.
zt_value window_close(zt_value self) {
  drop_window(get_window(self));
  return ZT_VALUE_NIL;
}

// Turns a library call that needs only the window into a script method; the call's status is
// dropped and the script gets nil.
template <int (*F)(WINDOW *)>
zt_value win_nil(zt_value self) {
  F(get_window(self)->win);
  return ZT_VALUE_NIL;
}

// These small functions give win_nil an address to use even where the library supplies the call as
// a macro.
int do_clear(WINDOW *w) { return wclear(w); }
int do_clrtoeol(WINDOW *w) { return wclrtoeol(w); }
int do_refresh(WINDOW *w) { return wrefresh(w); }
int do_noutrefresh(WINDOW *w) { return wnoutrefresh(w); }
// wattrset replaces the whole attribute set, so standout also drops attributes such as bold that
// were on before, and standend drops them all.
int do_standout(WINDOW *w) { return wattrset(w, A_STANDOUT); }
int do_standend(WINDOW *w) { return wattrset(w, 0); }
int do_delch(WINDOW *w) { return wdelch(w); }
// The sign picks the direction: -1 deletes the cursor line and pulls the lines below up, +1 opens
// a blank line and pushes them down.
int do_deleteln(WINDOW *w) { return winsdelln(w, -1); }
int do_insertln(WINDOW *w) { return winsdelln(w, 1); }

// Moves the cursor inside the window, whereas window_move shifts the window itself on the screen.
// Both take y before x and ignore the library's status, so a position out of range raises nothing.
zt_value window_setpos(zt_value self, zt_value y, zt_value x) {
  WinData *wd = get_window(self);
  wmove(wd->win, zt_num2int_inline(y), zt_num2int_inline(x));
  return ZT_VALUE_NIL;
}
zt_value window_move(zt_value self, zt_value y, zt_value x) {
  WinData *wd = get_window(self);
  mvwin(wd->win, zt_num2int_inline(y), zt_num2int_inline(x));
  return ZT_VALUE_NIL;
}
zt_value window_color_set(zt_value self, zt_value pair) {
  WinData *wd = get_window(self);
  return ok(wcolor_set(wd->win, zt_num2short_inline(pair), nullptr));
}

zt_value window_cury(zt_value self) { return ZT_INT2NUM(getcury(get_window(self)->win)); }
zt_value window_curx(zt_value self) { return ZT_INT2NUM(getcurx(get_window(self)->win)); }
// maxy and maxx are sizes, not last indexes: a window of 24 lines gives 24, and its bottom row is
// 23.
zt_value window_maxy(zt_value self) { return ZT_INT2NUM(getmaxy(get_window(self)->win)); }
zt_value window_maxx(zt_value self) { return ZT_INT2NUM(getmaxx(get_window(self)->win)); }
zt_value window_begy(zt_value self) { return ZT_INT2NUM(getbegy(get_window(self)->win)); }
zt_value window_begx(zt_value self) { return ZT_INT2NUM(getbegx(get_window(self)->win)); }

// winch returns the character together with its attributes and colour; the mask keeps only the low
// 8 bits.
zt_value window_inch(zt_value self) { return ZT_INT2NUM(winch(get_window(self)->win) & 0xff); }
zt_value window_addch(zt_value self, zt_value c) {
  WinData *wd = get_window(self);
  waddch(wd->win, to_char(c));
  return ZT_VALUE_NIL;
}
zt_value window_insch(zt_value self, zt_value c) {
  WinData *wd = get_window(self);
  winsch(wd->win, to_char(c));
  return ZT_VALUE_NIL;
}

// nil is accepted and writes nothing, even on a closed window, because it returns before the
// window check. The text is converted before the window is looked up, so a failed conversion
// leaves the screen alone.
zt_value window_addstr(zt_value self, zt_value str) {
  if (ZT_NIL_P(str)) return ZT_VALUE_NIL;
  zt_string_value(&str);
  zt_value text = export_locale(str);
  WinData *wd = get_window(self);
  write_text(wd->win, text);
  return ZT_VALUE_NIL;
}
// Bound to `<<`; returning self lets calls be chained.
zt_value window_addstr2(zt_value self, zt_value str) {
  window_addstr(self, str);
  return self;
}

zt_value window_getch(zt_value self) { return read_key(get_window(self)); }
zt_value window_getstr(zt_value self) { return read_line(get_window(self)); }

// Moves the contents up one line. The library refuses this unless scrollok has been turned on for
// the window.
zt_value window_scroll(zt_value self) { return ok(wscrl(get_window(self)->win, 1)); }
zt_value window_scrollok(zt_value self, zt_value flag) {
  scrollok(get_window(self)->win, ZT_TEST(flag));
  return ZT_VALUE_NIL;
}
zt_value window_idlok(zt_value self, zt_value flag) {
  idlok(get_window(self)->win, ZT_TEST(flag));
  return ZT_VALUE_NIL;
}
zt_value window_setscrreg(zt_value self, zt_value top, zt_value bottom) {
  WinData *wd = get_window(self);
  int t = zt_num2int_inline(top), b = zt_num2int_inline(bottom);
  return ok(wsetscrreg(wd->win, t, b));
}
zt_value window_scrl(zt_value self, zt_value n) {
  WinData *wd = get_window(self);
  return ok(wscrl(wd->win, zt_num2int_inline(n)));
}
zt_value window_resize(zt_value self, zt_value lines, zt_value cols) {
  WinData *wd = get_window(self);
  int l = zt_num2int_inline(lines), c = zt_num2int_inline(cols);
  return ok(wresize(wd->win, l, c));
}
zt_value window_keypad(zt_value self, zt_value flag) {
  return ok(keypad(get_window(self)->win, ZT_TEST(flag)));
}
// With the flag set, a read that finds no key waiting ends at once with ERR, which read_key turns
// into nil.
zt_value window_nodelay(zt_value self, zt_value flag) {
  return ok(nodelay(get_window(self)->win, ZT_TEST(flag)));
}
// The delay is in milliseconds; 0 does not wait and a negative value waits without limit. When it
// runs out, read_key returns nil.
zt_value window_timeout(zt_value self, zt_value delay) {
  WinData *wd = get_window(self);
  wtimeout(wd->win, zt_num2int_inline(delay));
  return ZT_VALUE_NIL;
}

// Applies to characters written from now on, whereas window_bkgd also changes the cells already in
// the window.
zt_value window_bkgdset(zt_value self, zt_value c) {
  WinData *wd = get_window(self);
  wbkgdset(wd->win, to_char(c));
  return ZT_VALUE_NIL;
}
zt_value window_bkgd(zt_value self, zt_value c) {
  WinData *wd = get_window(self);
  return ok(wbkgd(wd->win, to_char(c)));
}
zt_value window_getbkgd(zt_value) { return ZT_VALUE_NIL; }

// Going through uint32_t stops sign extension where attr_t is 64 bits wide: -2147483648 becomes
// 0x80000000, with no higher bits set.
attr_t to_attrs(zt_value v) { return static_cast<uint32_t>(zt_num2int_inline(v)); }

// The third argument is optional. The zeros passed to wborder select the library's default corner
// characters, which `corn`, if given, then overwrites.
zt_value window_box(int argc, const zt_value *argv, zt_value self) {
  zt_value vert, hor, corn = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "21", &vert, &hor, &corn);
  WinData *wd = get_window(self);
  chtype v = to_char(vert), h = to_char(hor);
  wborder(wd->win, v, v, h, h, 0, 0, 0, 0);
  if (!ZT_NIL_P(corn)) {
    chtype c = to_char(corn);
    // Writing the corners moves the cursor, so its position is saved here and restored after the
    // loop.
    int cy = getcury(wd->win), cx = getcurx(wd->win);
    // Turns the size into the last row and column: a window of 24 by 80 gives y = 23 and x = 79.
    int y = zt_num2int_inline(window_maxy(self)) - 1;
    int x = zt_num2int_inline(window_maxx(self)) - 1;
    WINDOW *w = get_window(self)->win;
    const int spots[4][2] = {{0, 0}, {y, 0}, {y, x}, {0, x}};
    for (const auto &s : spots) {
      wmove(w, s[0], s[1]);
      waddch(w, c);
    }
    wmove(w, cy, cx);
  }
  return ZT_VALUE_NIL;
}

// Shared by both pad refreshes, which differ only in the library call passed as f. All six numbers
// are converted before the window is looked up; they are the pad's top-left corner, then the
// top-left and bottom-right corners of the screen area.
zt_value pad_refresh_with(zt_value self, zt_value *a, int (*f)(WINDOW *, int, int, int, int, int, int)) {
  int v[6];
  for (int i = 0; i < 6; i++) v[i] = zt_num2int_inline(a[i]);
  WinData *wd = get_window(self);
  f(wd->win, v[0], v[1], v[2], v[3], v[4], v[5]);
  return ZT_VALUE_NIL;
}
zt_value pad_refresh(zt_value self, zt_value a, zt_value b, zt_value c, zt_value d, zt_value e,
                     zt_value f) {
  zt_value args[6] = {a, b, c, d, e, f};
  return pad_refresh_with(self, args, prefresh);
}
zt_value pad_noutrefresh(zt_value self, zt_value a, zt_value b, zt_value c, zt_value d,
                         zt_value e, zt_value f) {
  zt_value args[6] = {a, b, c, d, e, f};
  return pad_refresh_with(self, args, pnoutrefresh);
}

}  // namespace

// Writes the text in runs of at most 256 ASCII characters: 600 of them go out as 256, 256 and 88.
// Empty text never enters the loop.
void write_text(WINDOW *win, zt_value text) {
  const char *p = zt_string_value_cstr(&text);  // refuses an embedded NUL
  auto n = static_cast<size_t>(zt_string_length(text));
  // ASCII text goes through the wide call, which ncursesw takes without decoding each byte
  // again; the cells and the cursor come out as waddnstr leaves them.
  constexpr size_t kChunk = 256;
  wchar_t wide[kChunk];
  size_t i = 0;
  while (i < n) {
    size_t k = 0;
    while (k < kChunk && i + k < n && static_cast<unsigned char>(p[i + k]) < 0x80) {
      wide[k] = static_cast<wchar_t>(p[i + k]);
      k++;
    }
    if (k == 0) {
      waddnstr(win, p + i, static_cast<int>(n - i));
      return;
    }
    waddnwstr(win, wide, static_cast<int>(k));
    i += k;
  }
}

zt_value window_attroff(zt_value self, zt_value attrs) {
  WinData *wd = get_window(self);
  return ZT_INT2NUM(wattr_off(wd->win, to_attrs(attrs), nullptr));
}

// Without a block the attributes stay on. With one, they are switched off again once the block
// returns, and the result is still the status of switching them on.
zt_value window_attron(zt_value self, zt_value attrs) {
  WinData *wd = get_window(self);
  zt_value r = ZT_INT2NUM(wattr_on(wd->win, to_attrs(attrs), nullptr));
  if (zt_block_given_p()) {
    zt_yield(r);
    // The block may have closed the window. That is no error here, so the record is fetched
    // without get_window's check and a null win just skips the switch-off.
    auto *after = static_cast<WinData *>(zt_check_typeddata(self, &windata_type));
    attr_t a = to_attrs(attrs);
    if (after->win) wattr_off(after->win, a, nullptr);
  }
  return r;
}

// Replaces the whole attribute set, unlike attron and attroff, and returns 0 whatever the library
// reports.
zt_value window_attrset(zt_value self, zt_value attrs) {
  WinData *wd = get_window(self);
  wattrset(wd->win, to_attrs(attrs));
  return ZT_INT2NUM(0);
}

// The reads wait in the library without the interpreter lock; the record lives in the
// caller's frame and the window stays alive while `readers` holds it.
namespace {

// Carries the window in and the key out, because the call made without the lock passes just one
// pointer.
struct KeyRead {
  WINDOW *win;
  int key;
};
struct LineRead {
  WINDOW *win;
  // Room for the 1023 bytes that getstr_func asks for, plus the terminator.
  char buf[1024];
};

// Runs without the interpreter lock, so it touches only its record and the library, no script
// values.
void *getch_func(void *p) {
  auto *r = static_cast<KeyRead *>(p);
  r->key = wgetch(r->win ? r->win : stdscr);
  return nullptr;
}
void *getstr_func(void *p) {
  auto *r = static_cast<LineRead *>(p);
  wgetnstr(r->win ? r->win : stdscr, r->buf, 1023);
  return nullptr;
}

// Holds a window open for one read; deletes it afterwards when it was closed meanwhile.
struct ReadGuard {
  WinData *wd;
  // Must be built before the lock is given up and destroyed after it is taken back: `readers` and
  // `doomed` are plain fields that drop_window also uses.
  explicit ReadGuard(WinData *w) : wd(w) { wd->readers++; }
  ~ReadGuard() {
    // With two readers in one window, the first to leave takes the count from 2 to 1 and deletes
    // nothing; the second reaches 0 and deletes the doomed window.
    if (--wd->readers == 0 && wd->doomed) {
      delwin(wd->doomed);
      wd->doomed = nullptr;
    }
  }
};

}  // namespace

// Returns nil when no key came, a one-character string for a printable key, and a number for other
// keys: 97 gives "a", Escape gives 27. The window is copied into r first, since a close during the
// wait sets wd->win to null.
zt_value read_key(WinData *wd) {
  KeyRead r{wd->win, ERR};
  {
    ReadGuard g(wd);
    zt_thread_call_without_gvl(getch_func, &r, ZT_UNBLOCK_IO, nullptr);
  }
  if (r.key == ERR) return ZT_VALUE_NIL;
  if (zt_isprint(r.key)) {
    char c = static_cast<char>(r.key);
    return locale_str(&c, 1);
  }
  return ZT_ULONG2NUM(static_cast<uint32_t>(r.key));
}

zt_value read_line(WinData *wd) {
  auto r = std::make_unique<LineRead>();
  r->win = wd->win;
  // Makes the result an empty string if the read ends without storing anything.
  r->buf[0] = '\0';
  {
    ReadGuard g(wd);
    zt_thread_call_without_gvl(getstr_func, r.get(), ZT_UNBLOCK_IO, nullptr);
  }
  r->buf[1023] = '\0';
  return locale_cstr(r->buf);
}

void setup_window() {
  cWindow = zt_define_class_under(mCurses, "Window", zt_cData);
  zt_define_alloc_func(cWindow, window_s_allocate);
  define_methods(cWindow, {
      {"initialize", method_fn(window_initialize), 4},
      {"subwin", method_fn(window_subwin), 4},
      {"close", method_fn(window_close), 0},
      {"clear", method_fn(win_nil<do_clear>), 0},
      {"clrtoeol", method_fn(win_nil<do_clrtoeol>), 0},
      {"refresh", method_fn(win_nil<do_refresh>), 0},
      {"noutrefresh", method_fn(win_nil<do_noutrefresh>), 0},
      {"box", method_fn(window_box), -1},
      {"move", method_fn(window_move), 2},
      {"setpos", method_fn(window_setpos), 2},
      {"color_set", method_fn(window_color_set), 1},
      {"cury", method_fn(window_cury), 0},
      {"curx", method_fn(window_curx), 0},
      {"maxy", method_fn(window_maxy), 0},
      {"maxx", method_fn(window_maxx), 0},
      {"begy", method_fn(window_begy), 0},
      {"begx", method_fn(window_begx), 0},
      {"standout", method_fn(win_nil<do_standout>), 0},
      {"standend", method_fn(win_nil<do_standend>), 0},
      {"inch", method_fn(window_inch), 0},
      {"addch", method_fn(window_addch), 1},
      {"insch", method_fn(window_insch), 1},
      {"addstr", method_fn(window_addstr), 1},
      {"<<", method_fn(window_addstr2), 1},
      {"getch", method_fn(window_getch), 0},
      {"getstr", method_fn(window_getstr), 0},
      {"delch", method_fn(win_nil<do_delch>), 0},
      {"deleteln", method_fn(win_nil<do_deleteln>), 0},
      {"insertln", method_fn(win_nil<do_insertln>), 0},
      {"scroll", method_fn(window_scroll), 0},
      {"scrollok", method_fn(window_scrollok), 1},
      {"idlok", method_fn(window_idlok), 1},
      {"setscrreg", method_fn(window_setscrreg), 2},
      {"scrl", method_fn(window_scrl), 1},
      {"resize", method_fn(window_resize), 2},
      {"keypad", method_fn(window_keypad), 1},
      {"keypad=", method_fn(window_keypad), 1},
      {"attroff", method_fn(window_attroff), 1},
      {"attron", method_fn(window_attron), 1},
      {"attrset", method_fn(window_attrset), 1},
      {"bkgdset", method_fn(window_bkgdset), 1},
      {"bkgd", method_fn(window_bkgd), 1},
      {"getbkgd", method_fn(window_getbkgd), 0},
      {"nodelay=", method_fn(window_nodelay), 1},
      {"timeout=", method_fn(window_timeout), 1},
  });

  // Pad inherits the Window methods and the allocator, and replaces those that differ for a pad,
  // such as refresh with its six coordinates.
  cPad = zt_define_class_under(mCurses, "Pad", cWindow);
  define_methods(cPad, {
      {"initialize", method_fn(pad_initialize), 2},
      {"subpad", method_fn(window_subwin), 4},
      {"refresh", method_fn(pad_refresh), 6},
      {"noutrefresh", method_fn(pad_noutrefresh), 6},
  });
  // Pads offer the same function under the name subpad, so the inherited name is taken away.
  zt_undef_method(cPad, "subwin");
}

}  // namespace zolt::curses
