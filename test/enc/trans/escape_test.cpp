// The XML escaping decorators against Python's xml.sax.saxutils over every byte.
#include <gtest/gtest.h>

#include "walker.h"

using namespace trans_test;

// Runs the decorators, which are registered with an empty source name, on one string holding every
// byte value. Python computes the expected text for the three escapes, and the quoting decorator
// is checked by hand, alone and after the attribute escape.
TRANS_TEST_REGISTRY
extern "C" void Init_escape(void);

namespace {

class Escape : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (records().empty()) Init_escape();
  }
};

// The tail puts the special characters between letters and ends with two ampersands in a row, the
// last at the very end of input.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; i++) s += static_cast<char>(i);
  return s + "a&b<c>d\"e'f&&";
}

TEST_F(Escape, EveryByteAsPython) {
  // Must build the same bytes as all_bytes(). Latin-1 maps each byte to one character and back, so
  // Python's string functions can work on them.
  const std::string prelude =
      "import sys; from xml.sax.saxutils import escape; "
      "s = (bytes(range(256)) + b\"a&b<c>d\\\"e\\x27f&&\").decode(\"latin-1\"); ";
  struct Case {
    const char *name, *expr;
  } cases[] = {
      {"amp_escape", "s.replace(\"&\", \"&amp;\")"},
      {"xml_text_escape", "escape(s)"},
      {"xml_attr_content_escape", "escape(s, {\"\\\"\": \"&quot;\"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string expect =
        python(prelude + "sys.stdout.buffer.write((" + c.expr + ").encode(\"latin-1\"))");
    Result r = convert(record("", c.name), all_bytes());
    ASSERT_EQ(r.status, "OK");
    EXPECT_EQ(hex(r.out), hex(expect));
  }
}

// The quotes are added even around empty input, so they cannot depend on a first character
// arriving.
TEST_F(Escape, AttributeQuote) {
  const zt_transcoder_def &q = record("", "xml_attr_quote");
  EXPECT_EQ(q.compat_kind, COMPAT_ENCODER);
  EXPECT_EQ(convert(q, "abc").out, "\"abc\"");
  EXPECT_EQ(convert(q, "").out, "\"\"");
  EXPECT_EQ(convert(q, "a\"b").out, "\"a\"b\"");  // no escaping of its own
  // after the content escape, a quote in the value cannot end the attribute
  Result content = convert(record("", "xml_attr_content_escape"), "a\"<b");
  EXPECT_EQ(convert(q, content.out).out, "\"a&quot;&lt;b\"");
}

}  // namespace
