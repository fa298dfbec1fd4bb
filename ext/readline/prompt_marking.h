// Brackets the terminal control sequences of a prompt (ESC [ digits/semicolons letter) with
// the library's invisible-text markers 0x01 and 0x02, so that its width on screen is
// measured right. Regions the prompt marks itself are left as they are; the walk ends at
// the first NUL byte.
#ifndef ZOLT_EXT_READLINE_PROMPT_MARKING_H
#define ZOLT_EXT_READLINE_PROMPT_MARKING_H

#include <cctype>
#include <string>
#include <string_view>

namespace zolt::readline {

inline std::string mark_prompt(std::string_view prompt) {
  constexpr char kStart = '\001', kEnd = '\002', kEsc = '\033';
  enum { NONE, EXPLICIT, AUTOMATIC } state = NONE;
  std::string out;
  out.reserve(prompt.size() + 8);
  size_t n = prompt.find('\0');
  if (n == std::string_view::npos) n = prompt.size();
  size_t cur = 0, mark = 0;
  auto copy_to = [&](size_t pos) {
    out.append(prompt.substr(mark, pos - mark));
    mark = pos;
  };
  while (cur < n) {
    char c = prompt[cur];
    if (c == kStart) {
      state = EXPLICIT;
      copy_to(++cur);
    } else if (c == kEnd) {
      state = NONE;
      copy_to(++cur);
    } else if (c == kEsc) {
      cur++;
      if (cur < n && prompt[cur] == '[') {
        copy_to(cur - 1);
        size_t look = cur + 1;
        while (look < n) {
          auto b = static_cast<unsigned char>(prompt[look]);
          if (isalpha(b)) {
            if (state == NONE) {
              out.push_back(kStart);
              state = AUTOMATIC;
            }
            copy_to(look + 1);
            cur = look + 1;
            break;
          }
          if (isdigit(b) || b == ';') {
            look++;
            continue;
          }
          cur = look;  // not a sequence: the walk goes on at this byte
          break;
        }
        if (look >= n) cur = look;
      }
    } else {
      if (state == AUTOMATIC) {
        out.push_back(kEnd);
        state = NONE;
      }
      cur++;
    }
  }
  if (state == AUTOMATIC) out.push_back(kEnd);
  copy_to(cur);
  return out;
}

}  // namespace zolt::readline

#endif
