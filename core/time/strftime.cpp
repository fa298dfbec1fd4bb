// Time#strftime: the directives, flags (- _ 0 ^ #), widths and colons of the language.
#include <cctype>
#include <string>

#include "time/time.h"

namespace zt::time {

namespace {

constexpr const char *day_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Indexed by mon - 1. The three-letter forms of %a and %b are the first three bytes of these
// tables, so the entries must stay ASCII and at least three letters long.
constexpr const char *month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// Rounds toward minus infinity, which keeps fmod in 0..b-1 for a positive b. Year -1 therefore
// gives century -1 and two-digit year 99, where plain division would give 0 and -1.
int64_t fdiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t fmod(int64_t a, int64_t b) { return a - fdiv(a, b) * b; }

// weekday of 31 December of year y (0 = Sunday): the ISO week count depends on it
int64_t dec31_wday(int64_t y) { return fmod(y + fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400), 7); }
// A year has 53 ISO weeks when it ends on a Thursday, or begins on one because the year before
// ended on a Wednesday. For 2020 the sum is 2020 + 505 - 20 + 5 = 2510, which is 4 modulo 7, so it
// has 53.
int iso_weeks(int64_t y) { return 52 + (dec31_wday(y) == 4 || dec31_wday(y - 1) == 3); }

void iso_week(const Fields &f, int64_t &year, int &week) {
  int iso_wday = f.wday == 0 ? 7 : f.wday;
  year = f.year;
  // yday counts from 1 and iso_wday runs from Monday = 1 to Sunday = 7, so the dividend is at
  // least 4. Friday 1 January 2021 gives (1 - 5 + 10) / 7 = 0 and thus falls in week 53 of 2020.
  week = (f.yday - iso_wday + 10) / 7;
  if (week < 1) {
    --year;
    week = iso_weeks(year);
  } else if (week > iso_weeks(year)) {
    // Late December can belong to the next year: Tuesday 31 December 2024 gives (366 - 2 + 10) / 7
    // = 53, but 2024 has only 52 weeks, so it is week 1 of 2025.
    ++year;
    week = 1;
  }
}

// What stood between the % and the conversion letter. A width of -1 means none was given; space
// and zero exclude each other, and the later flag wins.
struct Spec {
  bool no_pad = false, space = false, zero = false, upper = false, swap = false;
  int width = -1;
  int colons = 0;
};

// Keeps references into the TimeData, which must outlive it. run parses and directive writes;
// composite calls run again for the compound directives, whose formats contain no compound
// directive themselves, so the recursion is one level deep.
class Formatter {
 public:
  Formatter(const TimeData &t) : t_(t), f_(t.f) {}

  void run(std::string_view fmt, std::string &out) {
    size_t i = 0;
    while (i < fmt.size()) {
      char c = fmt[i];
      if (c != '%') {
        out += c;
        ++i;
        continue;
      }
      // Remembers the % so that an unknown or unfinished directive can be copied out unchanged.
      size_t start = i++;
      Spec s;
      // Flags may repeat and come in any order. A leading 0 is taken here as a flag, so in "%010d"
      // the width is 10.
      for (; i < fmt.size(); ++i) {
        char g = fmt[i];
        if (g == '-') s.no_pad = true;
        else if (g == '_') s.space = true, s.zero = false;
        else if (g == '0') s.zero = true, s.space = false;
        else if (g == '^') s.upper = true;
        else if (g == '#') s.swap = true;
        else break;
      }
      if (i < fmt.size() && std::isdigit((unsigned char)fmt[i])) {
        long w = 0;
        while (i < fmt.size() && std::isdigit((unsigned char)fmt[i])) {
          w = w * 10 + (fmt[i] - '0');
          // Checked after each digit, so w cannot overflow however long the digit run is.
          if (w > 1024 * 1024) raise_str(zt_eArgError, "strftime width too large");
          ++i;
        }
        s.width = (int)w;
      }
      while (i < fmt.size() && fmt[i] == ':' && s.colons < 3) ++s.colons, ++i;
      // E or O is skipped only before a letter that accepts it. Otherwise it becomes the
      // conversion itself, is unknown to directive, and appears literally.
      if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O') && i + 1 < fmt.size() &&
          std::string_view("cCxXyYdeHImMSuUVwWy").find(fmt[i + 1]) != std::string_view::npos)
        ++i;  // locale modifiers: the plain directive
      if (i >= fmt.size()) {
        out.append(fmt.substr(start));
        break;
      }
      char conv = fmt[i++];
      // directive must write nothing when it returns false, because the source text is appended in
      // its place. Colons before anything but z also make the directive unknown.
      if ((s.colons && conv != 'z') || !directive(conv, s, out)) out.append(fmt.substr(start, i - start));
    }
  }

 private:
  const TimeData &t_;
  const Fields &f_;

  static void pad_to(std::string &s, int width, char pad, bool after_sign) {
    if (width < 0 || (int)s.size() >= width) return;
    size_t n = (size_t)width - s.size();
    // Zeros go between the sign and the digits: "-5" padded to 4 becomes "-005".
    size_t at = after_sign && !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    s.insert(at, n, pad);
  }

  void number(int64_t v, int defwidth, char defpad, const Spec &s, std::string &out) {
    std::string d = std::to_string(v);
    // The - flag drops an explicit width as well as the default one.
    if (!s.no_pad) {
      char pad = s.space ? ' ' : s.zero ? '0' : defpad;
      int w = s.width >= 0 ? s.width : defwidth;
      pad_to(d, w, pad, pad == '0');
    }
    out += d;
  }

  // ^ wins over #. With swap_lowers, # turns the text to lower case, as for %p and %Z; otherwise
  // it turns it to upper case.
  static void text(std::string v, const Spec &s, bool swap_lowers, std::string &out) {
    if (s.upper || (s.swap && !swap_lowers))
      for (char &c : v) c = (char)std::toupper((unsigned char)c);
    else if (s.swap)
      for (char &c : v) c = (char)std::tolower((unsigned char)c);
    if (!s.no_pad && s.width > 0) pad_to(v, s.width, s.zero ? '0' : ' ', false);
    out += v;
  }

  // The parts are formatted with their own defaults; flags and width then apply to the whole text,
  // so %10T puts two spaces before the eight characters of the time.
  void composite(const char *fmt, const Spec &s, std::string &out) {
    std::string sub;
    run(fmt, sub);
    Spec t = s;
    text(std::move(sub), t, false, out);
  }

  void offset(const Spec &s, std::string &out) {
    int32_t off = f_.utc_offset;
    char sign = off < 0 ? '-' : '+';
    int32_t a = off < 0 ? -off : off;
    int h = a / 3600, m = a / 60 % 60, sec = a % 60;
    char buf[32];
    std::string rest;
    int colons = s.colons;
    if (colons == 3) colons = sec ? 2 : m ? 1 : 0;  // %:::z: as few fields as exact
    // Tests s.colons, not the adjusted count: with %:::z and a whole-hour offset, colons is 0 but
    // rest must stay empty, giving "+09".
    if (s.colons == 0) {
      std::snprintf(buf, sizeof buf, "%02d", m);
      rest = buf;
    } else if (colons >= 1) {
      std::snprintf(buf, sizeof buf, ":%02d", m);
      rest = buf;
      if (colons == 2) {
        std::snprintf(buf, sizeof buf, ":%02d", sec);
        rest += buf;
      }
    }
    std::string hours = std::to_string(h);
    if (!s.no_pad && hours.size() < 2) hours.insert(0, 1, '0');
    std::string r = std::string(1, sign) + hours + rest;
    if (s.width > 0 && (int)r.size() < s.width) {
      size_t n = (size_t)s.width - r.size();
      // Spaces go before the sign, zeros after it: %10z of "+0900" gives "+000000900".
      if (s.space) r.insert(0, n, ' ');
      else if (!s.no_pad) r.insert(1, n, '0');
    }
    out += r;
  }

  bool directive(char c, const Spec &s, std::string &out) {
    const Fields &f = f_;
    int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    switch (c) {
      case 'Y':
        // The default width of 4 would count the sign; with 5, year -5 prints as "-0005".
        if (f.year < 0 && s.width < 0 && !s.no_pad) {
          Spec t = s;
          t.width = 5;
          number(f.year, 5, '0', t, out);
        } else {
          number(f.year, 4, '0', s, out);
        }
        return true;
      case 'C': number(fdiv(f.year, 100), 2, '0', s, out); return true;
      case 'y': number(fmod(f.year, 100), 2, '0', s, out); return true;
      case 'm': number(f.mon, 2, '0', s, out); return true;
      case 'd': number(f.mday, 2, '0', s, out); return true;
      case 'e': number(f.mday, 2, ' ', s, out); return true;
      case 'j': number(f.yday, 3, '0', s, out); return true;
      case 'H': number(f.hour, 2, '0', s, out); return true;
      case 'k': number(f.hour, 2, ' ', s, out); return true;
      case 'I': number(hour12, 2, '0', s, out); return true;
      case 'l': number(hour12, 2, ' ', s, out); return true;
      case 'M': number(f.min, 2, '0', s, out); return true;
      case 'S': number(f.sec, 2, '0', s, out); return true;
      case 'u': number(f.wday == 0 ? 7 : f.wday, 1, '0', s, out); return true;
      case 'w': number(f.wday, 1, '0', s, out); return true;
      // Days before the first Sunday are week 0. If 1 January is a Sunday this gives 7 / 7 = 1, if
      // a Monday 6 / 7 = 0. %W does the same with Monday as day 0.
      case 'U': number((f.yday - 1 + 7 - f.wday) / 7, 2, '0', s, out); return true;
      case 'W': number((f.yday - 1 + 7 - (f.wday + 6) % 7) / 7, 2, '0', s, out); return true;
      case 'G': case 'g': case 'V': {
        int64_t y;
        int w;
        iso_week(f, y, w);
        if (c == 'G') number(y, 4, '0', s, out);
        else if (c == 'g') number(fmod(y, 100), 2, '0', s, out);
        else number(w, 2, '0', s, out);
        return true;
      }
      case 's': {
        std::string v = floor_seconds_text(t_.timev);
        if (!s.no_pad && s.width > 0) pad_to(v, s.width, s.space ? ' ' : '0', !s.space);
        out += v;
        return true;
      }
      case 'L': case 'N': {
        // Here the width is the number of digits, not a padding; further digits are cut off, not
        // rounded.
        int n = s.width > 0 ? s.width : (c == 'L' ? 3 : 9);
        out += subsec_digits(t_.timev, n);
        return true;
      }
      case 'z': offset(s, out); return true;
      case 'Z': text(f.zone, s, true, out); return true;
      case 'A': text(day_names[f.wday], s, false, out); return true;
      case 'a': text(std::string(day_names[f.wday], 3), s, false, out); return true;
      case 'B': text(month_names[f.mon - 1], s, false, out); return true;
      case 'b': case 'h': text(std::string(month_names[f.mon - 1], 3), s, false, out); return true;
      case 'p': text(f.hour < 12 ? "AM" : "PM", s, true, out); return true;
      case 'P': text(f.hour < 12 ? "am" : "pm", s, false, out); return true;
      case 'c': composite("%a %b %e %H:%M:%S %Y", s, out); return true;
      case 'D': case 'x': composite("%m/%d/%y", s, out); return true;
      case 'F': composite("%Y-%m-%d", s, out); return true;
      case 'T': case 'X': composite("%H:%M:%S", s, out); return true;
      case 'R': composite("%H:%M", s, out); return true;
      case 'r': composite("%I:%M:%S %p", s, out); return true;
      case 'v': composite("%e-%^b-%4Y", s, out); return true;
      case '+': composite("%a %b %e %H:%M:%S %Z %Y", s, out); return true;
      case 'n': text("\n", s, false, out); return true;
      case 't': text("\t", s, false, out); return true;
      case '%': text("%", s, false, out); return true;
      default: return false;
    }
  }
};

}  // namespace

std::string format(const TimeData &t, std::string_view fmt) {
  std::string out;
  Formatter(t).run(fmt, out);
  return out;
}

}  // namespace zt::time
