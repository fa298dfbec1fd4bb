// Prompt marking over byte tables: which bytes the line editor receives for a prompt.
#include <gtest/gtest.h>
#include "../../../ext/readline/prompt_marking.h"

using zolt::readline::mark_prompt;
using namespace std::string_literals;

// Passes each input through mark_prompt and compares raw bytes: complete colour sequences are
// wrapped in \x01 and \x02, neighbours share one pair, and the result ends at a NUL.
TEST(PromptMarking, ByteTables) {
  struct Case {
    std::string in, out;
  };
  // The split before "c" matters: "\x02c" would be read as one longer hex escape.
  const Case cases[] = {
      {"ab\x1b[31mc\x1b[0m", "ab\x01\x1b[31m\x02" "c\x01\x1b[0m\x02"},
      {"\x1b[31m\x1b[1m", "\x01\x1b[31m\x1b[1m\x02"},
      {"\x01\x1b[1m\x02>", "\x01\x1b[1m\x02>"},
      {"\x1b[31", "\x1b[31"},
      {"\x1b[3 x", "\x1b[3 x"},
      {"\x1b[1m\x1bX", "\x01\x1b[1m\x02\x1bX"},
      {"\x1b", "\x1b"},
      {"plain > ", "plain > "},
      {"", ""},
      {"\x1b[1;32mok\x1b[m> ", "\x01\x1b[1;32m\x02ok\x01\x1b[m\x02> "},
      {"a\0b\x1b[1m"s, "a"},
      {"\x1b[1m\0tail"s, "\x01\x1b[1m\x02"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, mark_prompt(c.in)) << "prompt: " << c.in;
}
