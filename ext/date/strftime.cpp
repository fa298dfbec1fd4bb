// The strftime engine: expands a format into a fixed buffer through an accessor table, a
// driver that retries with larger heap buffers, and the two string entry points.
// Widths saturate and every size check compares remaining room, never pointers past the end.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "date_internal.h"
#include "strftime.h"

namespace zolt::date {

namespace {

// ---- accessors over a date record ----

zt_value tmx_m_secs(DateData *x) {
  // Seconds count from day 2440588, so that day gives 0 and earlier days go negative. Only complex
  // records hold a separate df, which is added on top of the whole days.
  zt_value s = day_to_sec(f_sub(m_real_jd(x), ZT_INT2FIX(2440588)));
  if (complex_p(x)) {
    int df = m_df(x);
    if (df) s = f_add(s, ZT_INT2FIX(df));
  }
  return s;
}

zt_value tmx_m_msecs(DateData *x) {
  zt_value s = sec_to_ms(tmx_m_secs(x));
  if (complex_p(x)) {
    // sf is divided by 1000000 before it joins a millisecond count, so it has to be in
    // nanoseconds: an sf of 5000000 adds 5.
    zt_value sf = m_sf(x);
    if (!f_zero_p(sf)) s = f_add(s, zt_funcall(sf, zt_intern("/"), 1, ZT_INT2FIX(1000000)));
  }
  return s;
}

int tmx_m_of(DateData *x) { return m_of(x); }
zt_value tmx_m_zone(DateData *x) { return m_zone(x); }

}  // namespace

// Entries are positional and must follow the member order of TmxFuncs. Many slots share the same
// function type, so swapping two of them, such as m_mon and m_mday, still compiles and silently
// prints wrong fields.
const TmxFuncs tmx_funcs = {
    m_real_year, m_yday,  m_mon,  m_mday,       m_real_cwyear, m_cweek,
    m_cwday,     m_wnum0, m_wnum1, m_wday,      m_hour,        m_min,
    m_sec,       m_sf_in_sec, tmx_m_secs, tmx_m_msecs, tmx_m_of, tmx_m_zone,
};

// The Tmx only borrows the record pointer and does nothing to keep obj alive. Whoever fills one
// must hold the object until the last directive has been expanded, as the string entry points do
// with their guard on self.
void set_tmx(zt_value obj, Tmx *tmx) {
  tmx->record = get_d(obj);
  tmx->funcs = &tmx_funcs;
}

namespace {

// SF_ALT_E, SF_ALT_O and SF_COLONS do not change the output themselves. They record that a
// modifier was seen, so that a padding or case flag coming after it makes the directive unknown.
enum : int {
  SF_NO_PAD = 0x01,
  SF_SWAP_CASE = 0x02,
  SF_DOWNCASE = 0x04,
  SF_UPCASE = 0x08,
  SF_ALT_O = 0x10,
  SF_ALT_E = 0x20,
  SF_COLONS = 0x40,
};

constexpr const char *day_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char *month_names[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
constexpr const char *ampm[] = {"AM", "PM"};

// Widths saturate well below INT_MAX so that width arithmetic never overflows.
constexpr long kMaxWidth = INT_MAX / 2;

void upcase(char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (zt_islower((unsigned char)p[i])) p[i] = (char)zt_toupper((unsigned char)p[i]);
}
void downcase(char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (zt_isupper((unsigned char)p[i])) p[i] = (char)zt_tolower((unsigned char)p[i]);
}

// Expands one format into one buffer. run() resets the per-directive fields at each '%', parses
// flags and width into them, then calls one emit method, which writes at s_ and moves it forward.
// The emit methods return true or throw, so their callers ignore the result.
class Engine {
 public:
  Engine(char *buf, size_t maxsize, const Tmx *tmx)
      : start_(buf), s_(buf), end_(buf + maxsize), tmx_(tmx) {}

  size_t run(const char *format);

 private:
  char *start_, *s_, *end_;
  const Tmx *tmx_;

  // per directive
  int flags_ = 0;
  // -1 means no width was given. The emitters test for a width above 0 or above the text length,
  // so an explicit 0, as in "%0e", also leaves the directive's default width in force.
  long width_ = -1;
  // 0 leaves the choice to the directive; otherwise it holds the pad byte itself, '0' or ' '.
  int padding_ = 0;
  int colons_ = 0;

  [[nodiscard]] long left() const { return end_ - s_; }
  // Strict on purpose: besides the n bytes it keeps space for the terminating NUL and one more
  // byte. With 10 bytes left, room(8) holds and room(9) does not.
  [[nodiscard]] bool room(long n) const { return s_ < end_ && n < left() - 1; }
  [[noreturn]] static void fail_range();

  bool emit_number_int(long v, long w0, int p0);
  bool emit_number_value(zt_value v, long w0, int p0);
  bool emit_text(const char *p, long n);
  bool emit_literal(char c);
  bool emit_composite(const char *sub);
  bool emit_fraction(int conv);
  bool emit_offset();
  zt_value slot_value(int which);
};

// Failures unwind through this exception to run(): 0 with errno ERANGE.
struct RangeFailure {};
// Also makes run() return 0 but leaves errno untouched, so the outer call reports the same errno
// state as the nested expansion that failed.
struct QuietFailure {};

void Engine::fail_range() { throw RangeFailure{}; }

// w0 and p0 are the directive's default width and pad byte; a parsed width or padding overrides
// them, and the '-' flag cuts the width to 1. For day 5, "%d" gives "05", "%e" gives " 5", "%-d"
// gives "5" and "%05d" gives "00005".
bool Engine::emit_number_int(long v, long w0, int p0) {
  long w = width_ > 0 ? width_ : w0;
  if (flags_ & SF_NO_PAD) w = 1;
  bool zero = padding_ == '0' || (padding_ == 0 && p0 == '0');
  // Checked before formatting because a saturated width can be far larger than the buffer. The
  // later check on n catches values whose own digits exceed the width.
  if (w >= left()) fail_range();
  int n = zolt_snprintf(s_, (size_t)left(), zero ? "%0*ld" : "%*ld", (int)w, v);
  if (n < 0 || n >= left()) fail_range();
  s_ += n;
  return true;
}

// Integers that are not fixnums do not fit the long path, so the core's formatter builds a String
// that is then copied. Width and padding follow the same rules as in emit_number_int.
bool Engine::emit_number_value(zt_value v, long w0, int p0) {
  if (fix_p(v)) return emit_number_int((long)fix(v), w0, p0);
  long w = width_ > 0 ? width_ : w0;
  if (flags_ & SF_NO_PAD) w = 1;
  bool zero = padding_ == '0' || (padding_ == 0 && p0 == '0');
  if (w >= left()) fail_range();
  zt_value args[2] = {ZT_INT2FIX(w), v};
  zt_value str = zt_str_format(2, args, zt_usascii_str_new_cstr(zero ? "%0*d" : "%*d"));
  long n = zt_string_length(str);
  if (n >= left()) fail_range();
  std::memcpy(s_, zt_string_ptr(str), (size_t)n);
  // Keeps str reachable until the copy above is done, since only its raw byte pointer is used
  // there.
  zt_gc_guarded_ptr(&str);
  s_ += n;
  return true;
}

// Pads on the left, with spaces unless a pad byte was given, and never truncates. Empty text
// writes nothing even when a width is set. Case conversion runs on the copied bytes only, after
// the padding, and is skipped if both case flags are set.
bool Engine::emit_text(const char *p, long n) {
  if (n == 0) return true;
  if (!(flags_ & SF_NO_PAD) && width_ > n) {
    if (!room(width_)) fail_range();
    std::memset(s_, padding_ ? padding_ : ' ', (size_t)(width_ - n));
    s_ += width_ - n;
  } else if (!room(n)) {
    fail_range();
  }
  std::memcpy(s_, p, (size_t)n);
  int c = flags_ & (SF_DOWNCASE | SF_UPCASE);
  if (c == SF_DOWNCASE) downcase(s_, (size_t)n);
  else if (c == SF_UPCASE) upcase(s_, (size_t)n);
  s_ += n;
  return true;
}

bool Engine::emit_literal(char c) {
  if (!(flags_ & SF_NO_PAD) && width_ > 1) {
    if (!room(width_)) fail_range();
    std::memset(s_, padding_ ? padding_ : ' ', (size_t)(width_ - 1));
    s_ += width_ - 1;
  } else if (!room(1)) {
    fail_range();
  }
  *s_++ = c;
  return true;
}

// The nested engine writes straight into the remaining room with fresh flags, so the outer width,
// padding and '^' are applied to the finished text. For "%12F" the 10 bytes of the date move right
// by 2 and two pad bytes fill the gap.
bool Engine::emit_composite(const char *sub) {
  Engine inner(s_, (size_t)left(), tmx_);
  size_t len = inner.run(sub);
  if (len == 0) throw QuietFailure{};  // errno as the inner call left it
  if (flags_ & SF_UPCASE) upcase(s_, len);
  if (!(flags_ & SF_NO_PAD) && width_ > (long)len) {
    if (width_ > left()) fail_range();
    // Source and destination overlap whenever the shift is shorter than the text, hence memmove.
    // The move must come before the fill, which overwrites the old start of the text.
    std::memmove(s_ + (width_ - (long)len), s_, len);
    std::memset(s_, padding_ ? padding_ : ' ', (size_t)(width_ - (long)len));
    s_ += width_;
  } else {
    s_ += len;
  }
  return true;
}

// Here the width is the number of fraction digits, by default 3 for L and 9 for N; flags and
// padding are not consulted. The fraction is scaled by 10 to that power and cut to an integer: 1/8
// with "%6N" becomes 125000.
bool Engine::emit_fraction(int conv) {
  long digits = width_ > 0 ? width_ : (conv == 'L' ? 3 : 9);
  if (!room(digits)) fail_range();
  zt_value v = tmx_->funcs->sec_fraction(tmx_->record);
  long n = digits;
  // Scaling goes in steps of nine digits so that no single factor exceeds 1000000000. For 12
  // digits the value is multiplied by 1000000000 and then by 1000.
  while (n >= 9) {
    v = f_mul(v, ZT_INT2FIX(1000000000));
    n -= 9;
  }
  if (n > 0) {
    long factor = 1;
    while (n-- > 0) factor *= 10;
    v = f_mul(v, ZT_INT2FIX(factor));
  }
  v = f_idiv(v, ZT_INT2FIX(1));
  if (fix_p(v)) {
    zolt_snprintf(s_, (size_t)left(), "%0*ld", (int)digits, (long)fix(v));
  } else {
    zt_value args[2] = {ZT_INT2FIX(digits), v};
    zt_value str = zt_str_format(2, args, zt_usascii_str_new_cstr("%0*d"));
    long len = zt_string_length(str);
    long cp = len < left() - 1 ? len : left() - 1;
    std::memcpy(s_, zt_string_ptr(str), (size_t)cp);
    s_[cp] = '\0';
    zt_gc_guarded_ptr(&str);
  }
  // Moving by digits rather than by the written length relies on the fraction being at least 0 and
  // below 1: the scaled value then has at most that many digits, and zero padding fills it up to
  // exactly that many.
  s_ += digits;
  return true;
}

// w starts as the width of the whole field and is reduced to that of the hour part by subtracting
// the sign, colons, minutes and seconds. For an offset of 32400, "%10z" leaves 7 for the hours and
// gives "+000000900".
bool Engine::emit_offset() {
  long off = tmx_->funcs->offset(tmx_->record);
  long a = off < 0 ? -off : off;
  int hl = a / 3600 < 10 ? 1 : 2;
  long hw = 2;
  if ((flags_ & SF_NO_PAD) && hl == 1) hw = 1;
  long w = width_;
  int c = colons_;
  if (c == 3) {
    // Three colons pick the shortest exact form: hours alone for 32400, "+05:30" for 19800, and
    // seconds as well when the offset is not a whole number of minutes.
    if (a % 3600 == 0) {
      w = w <= hw + 1 ? hw : w - 1;
      if (!room(w + 3)) fail_range();
    } else {
      c = (a % 60 == 0) ? 1 : 2;
    }
  }
  if (c == 0) {
    w = w <= hw + 3 ? hw : w - 3;
    if (!room(w + 3)) fail_range();
  } else if (c == 1) {
    w = w <= hw + 4 ? hw : w - 4;
    if (!room(w + 4)) fail_range();
  } else if (c == 2) {
    w = w <= hw + 7 ? hw : w - 7;
    if (!room(w + 7)) fail_range();
  }
  // Space padding goes before the sign, so the blanks are written first and the hour shrinks to
  // its bare digits. For 32400, "%_10z" gives six spaces and then "+900".
  if (padding_ == ' ' && w > hl) {
    int n = zolt_snprintf(s_, (size_t)left(), "%*s", (int)(w - hl), "");
    if (n < 0) fail_range();
    s_ += n;
    w = hl;
  }
  *s_++ = off < 0 ? '-' : '+';
  int n = zolt_snprintf(s_, (size_t)left(), "%.*ld", (int)w, a / 3600);
  if (n < 0) fail_range();
  s_ += n;
  long rest = a % 3600;
  if (colons_ == 3 && rest == 0) return true;
  if (c >= 1) *s_++ = ':';
  n = zolt_snprintf(s_, (size_t)left(), "%02d", (int)(rest / 60));
  if (n < 0) fail_range();
  s_ += n;
  rest %= 60;
  if (colons_ == 3 && rest == 0) return true;
  if (c >= 2) {
    *s_++ = ':';
    n = zolt_snprintf(s_, (size_t)left(), "%02d", (int)rest);
    if (n < 0) fail_range();
    s_ += n;
  }
  return true;
}

size_t Engine::run(const char *format) {
  if (!start_ || !format || !tmx_ || end_ == start_) return 0;
  try {
    // A format without directives has a known length, so it can be refused before anything is
    // written. With 100 bytes, 98 literal bytes pass and 99 fail with ERANGE.
    if (!std::strchr(format, '%') && std::strlen(format) + 1 >= (size_t)(end_ - start_))
      fail_range();
    const TmxFuncs *f = tmx_->funcs;
    DateData *rec = tmx_->record;
    for (; *format && s_ < end_ - 1; format++) {
      if (*format != '%') {
        *s_++ = *format;
        continue;
      }
      const char *sp = format;
      flags_ = 0;
      width_ = -1;
      padding_ = 0;
      colons_ = 0;
      bool unknown = false;
      for (bool done = false; !done;) {
        char ch = *++format;
        switch (ch) {
          case '-': case '_': case '0': case '^': case '#':
            // Flags must come before the width and the modifiers. "%5-d" is therefore unknown, and
            // its text is echoed instead of formatted.
            if (width_ > 0 || (flags_ & (SF_ALT_E | SF_ALT_O | SF_COLONS))) {
              unknown = true;
              done = true;
              break;
            }
            if (ch == '-') flags_ |= SF_NO_PAD;
            else if (ch == '_') padding_ = ' ';
            else if (ch == '^') flags_ |= SF_UPCASE;
            else if (ch == '#') flags_ |= SF_SWAP_CASE;
            else {
              padding_ = '0';
              // The '0' flag is also the first digit of the width scan, so "%010d" sets zero
              // padding and then reads 010 as width 10.
              goto digits;
            }
            break;
          case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
          case '9':
          digits: {
            long w = 0;
            while (*format >= '0' && *format <= '9') {
              if (w < kMaxWidth) w = w * 10 + (*format - '0');
              if (w > kMaxWidth) w = kMaxWidth;
              format++;
            }
            // Steps back to the last digit because the parse loop advances before it reads the
            // next byte.
            format--;
            width_ = w;
            break;
          }
          case 'E':
            flags_ |= SF_ALT_E;
            // Only the listed conversions accept this modifier. For "%Ed" the text "%E" is echoed,
            // and the d is then copied as an ordinary byte.
            if (!format[1] || !std::strchr("cCxXyY", format[1])) {
              unknown = true;
              done = true;
            }
            break;
          case 'O':
            flags_ |= SF_ALT_O;
            if (!format[1] || !std::strchr("deHkIlmMSuUVwWy", format[1])) {
              unknown = true;
              done = true;
            }
            break;
          case ':': {
            size_t l = std::strspn(format, ":");
            if (format[l] != 'z') {
              unknown = true;
              done = true;
              break;
            }
            flags_ |= SF_COLONS;
            colons_ = (int)l;
            format += l - 1;
            break;
          }
          case '\0':
            // Backs off the terminator so that the echo ends at the last real byte and the outer
            // loop's increment lands on the NUL instead of passing it.
            format--;
            unknown = true;
            done = true;
            break;
          default: {
            done = true;
            int wday, mon;
            switch (ch) {
              case 'A': case 'a':
                if (flags_ & SF_SWAP_CASE) {
                  flags_ &= ~(SF_SWAP_CASE | SF_DOWNCASE);
                  flags_ |= SF_UPCASE;
                }
                wday = f->wday(rec);
                if (wday < 0 || wday > 6) emit_text("?", 1);
                else emit_text(day_names[wday], ch == 'A' ? (long)std::strlen(day_names[wday]) : 3);
                break;
              case 'B': case 'b': case 'h':
                if (flags_ & SF_SWAP_CASE) {
                  flags_ &= ~(SF_SWAP_CASE | SF_DOWNCASE);
                  flags_ |= SF_UPCASE;
                }
                mon = f->mon(rec);
                if (mon < 1 || mon > 12) emit_text("?", 1);
                else
                  emit_text(month_names[mon - 1],
                            ch == 'B' ? (long)std::strlen(month_names[mon - 1]) : 3);
                break;
              case 'C':
                emit_number_value(f_idiv(f->year(rec), ZT_INT2FIX(100)), 2, '0');
                break;
              case 'c': emit_composite("%a %b %e %H:%M:%S %Y"); break;
              case 'D': case 'x': emit_composite("%m/%d/%y"); break;
              case 'd': emit_number_int(f->mday(rec), 2, '0'); break;
              case 'e': emit_number_int(f->mday(rec), 2, ' '); break;
              case 'F': emit_composite("%Y-%m-%d"); break;
              case 'G': case 'Y': {
                zt_value y = ch == 'Y' ? f->year(rec) : f->cwyear(rec);
                // A negative year gets one more column for its sign, so four digits remain: -1
                // prints as "-0001" and 33 as "0033".
                long w0 = (fix_p(y) && fix(y) < 0) ? 5 : 4;
                emit_number_value(y, w0, '0');
                break;
              }
              case 'g': case 'y': {
                zt_value y = ch == 'y' ? f->year(rec) : f->cwyear(rec);
                emit_number_int(zt_num2int_inline(f_mod(y, ZT_INT2FIX(100))), 2, '0');
                break;
              }
              case 'H': emit_number_int(f->hour(rec), 2, '0'); break;
              case 'k': emit_number_int(f->hour(rec), 2, ' '); break;
              case 'I': case 'l': {
                int h = f->hour(rec);
                // Maps the hour to a 12-hour clock: 0 becomes 12, 12 stays and 13 becomes 1.
                h = h == 0 ? 12 : h > 12 ? h - 12 : h;
                emit_number_int(h, 2, ch == 'I' ? '0' : ' ');
                break;
              }
              case 'j': emit_number_int(f->yday(rec), 3, '0'); break;
              case 'L': case 'N': emit_fraction(ch); break;
              case 'M': emit_number_int(f->min(rec), 2, '0'); break;
              case 'm': emit_number_int(f->mon(rec), 2, '0'); break;
              case 'n': emit_literal('\n'); break;
              case 't': emit_literal('\t'); break;
              case '%': emit_literal('%'); break;
              case 'P': case 'p':
                // The table holds capitals, so lowercase has to be requested: "%P" and "%#p" give
                // "am", while "%^P" and "%#P" keep "AM".
                if ((ch == 'p' && (flags_ & SF_SWAP_CASE)) ||
                    (ch == 'P' && !(flags_ & (SF_SWAP_CASE | SF_UPCASE)))) {
                  flags_ &= ~(SF_UPCASE | SF_SWAP_CASE);
                  flags_ |= SF_DOWNCASE;
                }
                emit_text(ampm[f->hour(rec) < 12 ? 0 : 1], 2);
                break;
              case 'Q': emit_number_value(f->msecs(rec), 1, '0'); break;
              case 'R': emit_composite("%H:%M"); break;
              case 'r': emit_composite("%I:%M:%S %p"); break;
              case 'S': emit_number_int(f->sec(rec), 2, '0'); break;
              case 's': emit_number_value(f->secs(rec), 1, '0'); break;
              case 'T': case 'X': emit_composite("%H:%M:%S"); break;
              case 'U': emit_number_int(f->wnum0(rec), 2, '0'); break;
              case 'W': emit_number_int(f->wnum1(rec), 2, '0'); break;
              case 'u': emit_number_int(f->cwday(rec), 1, '0'); break;
              case 'V': emit_number_int(f->cweek(rec), 2, '0'); break;
              case 'v': emit_composite("%e-%b-%Y"); break;
              case 'w': emit_number_int(f->wday(rec), 1, '0'); break;
              case '+': emit_composite("%a %b %e %H:%M:%S %Z %Y"); break;
              case 'Z': {
                if (flags_ & SF_SWAP_CASE) {
                  flags_ &= ~(SF_UPCASE | SF_SWAP_CASE);
                  flags_ |= SF_DOWNCASE;
                }
                zt_value zone = f->zone(rec);
                // A nil zone writes nothing, so a format of just "%Z" can succeed with length 0.
                // strftime_alloc has to tell that apart from a failure.
                if (ZT_NIL_P(zone)) break;
                std::string bytes(zt_string_ptr(zone), std::strlen(zt_string_ptr(zone)));
                zt_gc_guarded_ptr(&zone);
                emit_text(bytes.data(), (long)bytes.size());
                break;
              }
              case 'z':
                if (colons_ > 3) unknown = true;
                else emit_offset();
                break;
              default:
                unknown = true;
            }
          }
        }
      }
      if (unknown) {
        // Cleared so that the unknown directive is echoed byte for byte, without the padding or
        // case change its own flags would cause.
        flags_ = 0;
        width_ = -1;
        padding_ = 0;
        colons_ = 0;
        emit_text(sp, (long)(format - sp + 1));
      }
    }
    // A padded composite whose width equals the remaining room leaves s_ at end_, with no byte for
    // the NUL, so it has to fail here.
    if (s_ >= end_) fail_range();
    // The loop also stops when the buffer is nearly full. Format bytes left over then mean a cut
    // result, returned as 0 without setting errno.
    if (*format != '\0') return 0;
    *s_ = '\0';
    return (size_t)(s_ - start_);
  } catch (const RangeFailure &) {
    errno = ERANGE;
    return 0;
  } catch (const QuietFailure &) {
    return 0;
  }
}

// On entry *buf must point to at least kFirst writable bytes. If that is too small, *buf is
// replaced by a heap block that the caller must free with zolt_xfree; it is replaced only after a
// successful expansion.
size_t strftime_alloc(char **buf, const char *format, const Tmx *tmx) {
  constexpr size_t kFirst = 100;
  (*buf)[0] = '\0';
  size_t flen = std::strlen(format);
  if (flen == 0) return 0;
  errno = 0;
  size_t len = date_strftime_with_tmx(*buf, kFirst, format, tmx);
  // Length 0 is ambiguous. An empty first byte without ERANGE is accepted as an empty result;
  // ERANGE or partly written output leads to a retry on the heap.
  if (len != 0 || ((*buf)[0] == '\0' && errno != ERANGE)) return len;
  for (size_t size = 1024;; size *= 2) {
    char *p = static_cast<char *>(zolt_xmalloc(size));
    p[0] = '\0';
    errno = 0;
    len = date_strftime_with_tmx(p, size, format, tmx);
    if (len > 0) {
      *buf = p;
      return len;
    }
    int e = errno;
    zolt_xfree(p);
    // Bounds the retries for widths that could never fit. With a 3-byte format the sizes are 1024,
    // 2048 and 4096, and the last one, being at least 3072, ends the attempts.
    if (size >= 1024 * flen) {
      errno = e ? e : ERANGE;
      zt_sys_fail(format);
    }
  }
}

// Expands a NUL-free format into `out` (appending).
void expand_into(zt_value out, const char *fmt, const Tmx *tmx) {
  char stack[100];
  char *buf = stack;
  size_t len;
  try {
    len = strftime_alloc(&buf, fmt, tmx);
  } catch (...) {
    if (buf != stack) zolt_xfree(buf);
    throw;
  }
  // Comparing buf with the stack array is what tells whether a heap block was handed over and has
  // to be freed.
  zt_str_cat(out, buf, (long)len);
  if (buf != stack) zolt_xfree(buf);
}

}  // namespace

}  // namespace zolt::date

extern "C" ZT_API size_t date_strftime(char *s, size_t maxsize, const char *format,
                                       const zolt::date::Tmx *tmx) {
  return zolt::date::date_strftime_with_tmx(s, maxsize, format, tmx);
}

namespace zolt::date {

// maxsize includes the terminating NUL, while the returned length does not. 0 stands for failure
// as well as for an empty result.
size_t date_strftime_with_tmx(char *s, size_t maxsize, const char *format, const Tmx *tmx) {
  if (!s || !format || !tmx || maxsize == 0) return 0;
  Engine e(s, maxsize, tmx);
  return e.run(format);
}

// The engine searches the format byte by byte for '%' and ASCII letters, which needs an encoding
// with one-byte units that is not a dummy.
bool ascii_compatible_p(zt_value str) {
  zt_encoding_def *enc = zt_enc_get(str);
  return enc->min_length == 1 && !zt_enc_dummy_p(enc);
}

zt_value date_strftime_internal(int argc, const zt_value *argv, zt_value self, const char *default_fmt,
                                void (*filler)(zt_value, Tmx *)) {
  zt_value vfmt;
  if (zt_scan_args(argc, argv, "01", &vfmt) < 1) {
    vfmt = zt_usascii_str_new_cstr(default_fmt);
  } else {
    zt_string_value(&vfmt);
    if (!ascii_compatible_p(vfmt))
      zt_raise(zt_eArgError, "format should have ASCII compatible encoding");
  }
  Tmx tmx;
  filler(self, &tmx);
  // copy the format: the expansion calls back into the core
  std::string fmt(zt_string_ptr(vfmt), (size_t)zt_string_length(vfmt));
  zt_value str = zt_str_new(nullptr, 0);
  size_t i = 0;
  // The engine stops at a NUL, so the format is split there: each stretch between NULs is expanded
  // on its own and the NUL runs are copied unchanged. "%Y\0%m" yields the year, a NUL and the
  // month.
  while (i < fmt.size()) {
    size_t nul = fmt.find('\0', i);
    size_t seg_end = nul == std::string::npos ? fmt.size() : nul;
    if (seg_end > i) expand_into(str, std::string(fmt, i, seg_end - i).c_str(), &tmx);
    i = seg_end;
    size_t run = i;
    while (run < fmt.size() && fmt[run] == '\0') run++;
    if (run > i) zt_str_cat(str, fmt.data() + i, (long)(run - i));
    i = run;
  }
  zt_gc_guarded_ptr(&self);  // the record is read until here
  zt_enc_copy(str, vfmt);
  // The result takes over the format's taint and untrusted bits. Special constants have no header
  // to read them from, hence the test.
  if (!ZT_SPECIAL_CONST_P(vfmt))
    ZT_FL_SET(str, ZT_HEADER(vfmt)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED));
  return str;
}

zt_value strftimev(const char *fmt, zt_value self, void (*filler)(zt_value, Tmx *)) {
  Tmx tmx;
  filler(self, &tmx);
  zt_value str = zt_usascii_str_new(nullptr, 0);
  expand_into(str, fmt, &tmx);
  zt_gc_guarded_ptr(&self);  // the record is read until here
  return str;
}

}  // namespace zolt::date
