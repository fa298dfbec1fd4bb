// The constants of Curses and Curses::Key, from the library's header.
#include <cstdio>
#include "curses_internal.h"

namespace zolt::curses {

namespace {

// The value is an unsigned long so that attribute and mouse masks with high bits fit. A negative
// constant in the tables below would be a narrowing error at compile time.
struct Const {
  const char *name;
  unsigned long value;
};

// The colour numbers share this table with the attribute masks, since both are defined under
// Curses alone. The numbers are plain indexes, not masks to be combined with the attributes.
constexpr Const kAttributes[] = {
    {"A_ATTRIBUTES", A_ATTRIBUTES}, {"A_NORMAL", A_NORMAL},     {"A_STANDOUT", A_STANDOUT},
    {"A_UNDERLINE", A_UNDERLINE},   {"A_REVERSE", A_REVERSE},   {"A_BLINK", A_BLINK},
    {"A_DIM", A_DIM},               {"A_BOLD", A_BOLD},         {"A_PROTECT", A_PROTECT},
    {"A_INVIS", A_INVIS},           {"A_ALTCHARSET", A_ALTCHARSET}, {"A_CHARTEXT", A_CHARTEXT},
    {"A_HORIZONTAL", A_HORIZONTAL}, {"A_LEFT", A_LEFT},         {"A_LOW", A_LOW},
    {"A_RIGHT", A_RIGHT},           {"A_TOP", A_TOP},           {"A_VERTICAL", A_VERTICAL},
    {"A_COLOR", A_COLOR},
    {"COLOR_BLACK", COLOR_BLACK},   {"COLOR_RED", COLOR_RED},   {"COLOR_GREEN", COLOR_GREEN},
    {"COLOR_YELLOW", COLOR_YELLOW}, {"COLOR_BLUE", COLOR_BLUE}, {"COLOR_MAGENTA", COLOR_MAGENTA},
    {"COLOR_CYAN", COLOR_CYAN},     {"COLOR_WHITE", COLOR_WHITE},
};

// These are bit masks that can be combined with a bitwise or, for instance to choose the events
// passed to `mousemask`.
constexpr Const kMouse[] = {
    {"BUTTON1_PRESSED", BUTTON1_PRESSED},
    {"BUTTON1_RELEASED", BUTTON1_RELEASED},
    {"BUTTON1_CLICKED", BUTTON1_CLICKED},
    {"BUTTON1_DOUBLE_CLICKED", BUTTON1_DOUBLE_CLICKED},
    {"BUTTON1_TRIPLE_CLICKED", BUTTON1_TRIPLE_CLICKED},
    {"BUTTON2_PRESSED", BUTTON2_PRESSED},
    {"BUTTON2_RELEASED", BUTTON2_RELEASED},
    {"BUTTON2_CLICKED", BUTTON2_CLICKED},
    {"BUTTON2_DOUBLE_CLICKED", BUTTON2_DOUBLE_CLICKED},
    {"BUTTON2_TRIPLE_CLICKED", BUTTON2_TRIPLE_CLICKED},
    {"BUTTON3_PRESSED", BUTTON3_PRESSED},
    {"BUTTON3_RELEASED", BUTTON3_RELEASED},
    {"BUTTON3_CLICKED", BUTTON3_CLICKED},
    {"BUTTON3_DOUBLE_CLICKED", BUTTON3_DOUBLE_CLICKED},
    {"BUTTON3_TRIPLE_CLICKED", BUTTON3_TRIPLE_CLICKED},
    {"BUTTON4_PRESSED", BUTTON4_PRESSED},
    {"BUTTON4_RELEASED", BUTTON4_RELEASED},
    {"BUTTON4_CLICKED", BUTTON4_CLICKED},
    {"BUTTON4_DOUBLE_CLICKED", BUTTON4_DOUBLE_CLICKED},
    {"BUTTON4_TRIPLE_CLICKED", BUTTON4_TRIPLE_CLICKED},
    {"BUTTON_SHIFT", BUTTON_SHIFT},
    {"BUTTON_CTRL", BUTTON_CTRL},
    {"BUTTON_ALT", BUTTON_ALT},
    {"ALL_MOUSE_EVENTS", ALL_MOUSE_EVENTS},
    {"REPORT_MOUSE_POSITION", REPORT_MOUSE_POSITION},
};

// Key names without the KEY_ prefix; the function keys follow BACKSPACE.
constexpr Const kKeys[] = {
    {"MOUSE", KEY_MOUSE},
    {"MIN", KEY_MIN},
    {"BREAK", KEY_BREAK},
    {"DOWN", KEY_DOWN},
    {"UP", KEY_UP},
    {"LEFT", KEY_LEFT},
    {"RIGHT", KEY_RIGHT},
    {"HOME", KEY_HOME},
    {"BACKSPACE", KEY_BACKSPACE},
    {"DL", KEY_DL},
    {"IL", KEY_IL},
    {"DC", KEY_DC},
    {"IC", KEY_IC},
    {"EIC", KEY_EIC},
    {"CLEAR", KEY_CLEAR},
    {"EOS", KEY_EOS},
    {"EOL", KEY_EOL},
    {"SF", KEY_SF},
    {"SR", KEY_SR},
    {"NPAGE", KEY_NPAGE},
    {"PPAGE", KEY_PPAGE},
    {"STAB", KEY_STAB},
    {"CTAB", KEY_CTAB},
    {"CATAB", KEY_CATAB},
    {"ENTER", KEY_ENTER},
    {"SRESET", KEY_SRESET},
    {"RESET", KEY_RESET},
    {"PRINT", KEY_PRINT},
    {"LL", KEY_LL},
    {"A1", KEY_A1},
    {"A3", KEY_A3},
    {"B2", KEY_B2},
    {"C1", KEY_C1},
    {"C3", KEY_C3},
    {"BTAB", KEY_BTAB},
    {"BEG", KEY_BEG},
    {"CANCEL", KEY_CANCEL},
    {"CLOSE", KEY_CLOSE},
    {"COMMAND", KEY_COMMAND},
    {"COPY", KEY_COPY},
    {"CREATE", KEY_CREATE},
    {"END", KEY_END},
    {"EXIT", KEY_EXIT},
    {"FIND", KEY_FIND},
    {"HELP", KEY_HELP},
    {"MARK", KEY_MARK},
    {"MESSAGE", KEY_MESSAGE},
    {"MOVE", KEY_MOVE},
    {"NEXT", KEY_NEXT},
    {"OPEN", KEY_OPEN},
    {"OPTIONS", KEY_OPTIONS},
    {"PREVIOUS", KEY_PREVIOUS},
    {"REDO", KEY_REDO},
    {"REFERENCE", KEY_REFERENCE},
    {"REFRESH", KEY_REFRESH},
    {"REPLACE", KEY_REPLACE},
    {"RESTART", KEY_RESTART},
    {"RESUME", KEY_RESUME},
    {"SAVE", KEY_SAVE},
    {"SBEG", KEY_SBEG},
    {"SCANCEL", KEY_SCANCEL},
    {"SCOMMAND", KEY_SCOMMAND},
    {"SCOPY", KEY_SCOPY},
    {"SCREATE", KEY_SCREATE},
    {"SDC", KEY_SDC},
    {"SDL", KEY_SDL},
    {"SELECT", KEY_SELECT},
    {"SEND", KEY_SEND},
    {"SEOL", KEY_SEOL},
    {"SEXIT", KEY_SEXIT},
    {"SFIND", KEY_SFIND},
    {"SHELP", KEY_SHELP},
    {"SHOME", KEY_SHOME},
    {"SIC", KEY_SIC},
    {"SLEFT", KEY_SLEFT},
    {"SMESSAGE", KEY_SMESSAGE},
    {"SMOVE", KEY_SMOVE},
    {"SNEXT", KEY_SNEXT},
    {"SOPTIONS", KEY_SOPTIONS},
    {"SPREVIOUS", KEY_SPREVIOUS},
    {"SPRINT", KEY_SPRINT},
    {"SREDO", KEY_SREDO},
    {"SREPLACE", KEY_SREPLACE},
    {"SRIGHT", KEY_SRIGHT},
    {"SRSUME", KEY_SRSUME},
    {"SSAVE", KEY_SSAVE},
    {"SSUSPEND", KEY_SSUSPEND},
    {"SUNDO", KEY_SUNDO},
    {"SUSPEND", KEY_SUSPEND},
    {"UNDO", KEY_UNDO},
    {"RESIZE", KEY_RESIZE},
    {"MAX", KEY_MAX},
};

// The conversion is unsigned, so a mask with its top bit set reaches scripts as a positive
// Integer.
void define_int(zt_value mod, const char *name, unsigned long v) {
  zt_define_const(mod, name, ZT_ULONG2NUM(v));
}

}  // namespace

// Both modules must exist before this runs; `Init_curses` creates them first.
void setup_constants() {
  for (const Const &c : kAttributes) define_int(mCurses, c.name, c.value);
  for (const Const &c : kMouse) define_int(mCurses, c.name, c.value);
  // One buffer is refilled for each built name. The longest ones from the table, such as
  // KEY_BACKSPACE, take 14 bytes with the terminator, well within the 32.
  char name[32];
  for (const Const &k : kKeys) {
    // Each key gets two constants with the same value: UP becomes KEY_UP under Curses and plain UP
    // under Curses::Key. The table therefore has to leave the prefix out.
    snprintf(name, sizeof name, "KEY_%s", k.name);
    define_int(mCurses, name, k.value);
    define_int(mKey, k.name, k.value);
    // The view compares characters, where comparing the two pointers would not be reliable. The
    // function keys hang on this one entry: if BACKSPACE were renamed or removed from the table,
    // none of them would be defined.
    if (std::string_view(k.name) == "BACKSPACE") {
      // Covers F0 to F63, where `KEY_F(i)` is the code of F0 plus `i`. Overwriting `name` does no
      // harm, because both BACKSPACE constants are already defined and `k.name` points to a
      // literal, not to this buffer.
      for (int i = 0; i < 64; i++) {
        snprintf(name, sizeof name, "KEY_F%d", i);
        define_int(mCurses, name, KEY_F(i));
        snprintf(name, sizeof name, "F%d", i);
        define_int(mKey, name, KEY_F(i));
      }
    }
  }
  // An array, not a pointer to the literal, so that its last letter can be replaced in place.
  char ctrl[] = "KEY_CTRL_x";
  for (char c = 'A'; c <= 'Z'; c++) {
    // Index 9 is the `x`, after the nine characters of KEY_CTRL_. A change to the prefix has to
    // change this index too.
    ctrl[9] = c;
    // Control codes count from 1: A gives 1, C gives 3 and Z gives 26. They are defined under
    // Curses only, not under Curses::Key.
    define_int(mCurses, ctrl, static_cast<unsigned long>(c - 'A' + 1));
  }
}

}  // namespace zolt::curses
