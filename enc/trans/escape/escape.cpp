// XML escaping decorators: the ampersand alone, text, attribute content, and the quotes
// around an attribute value.
#include <cstddef>
#include <cstdint>

#include "escape_tables.h"
#include "zolt/transcode.h"

namespace {

// One state byte: 0 until the opening quote is written.
int escape_xml_attr_quote_init(void *state) {
  *static_cast<unsigned char *>(state) = 0;
  // Clearing the byte makes the next character, or the finish call if none comes, write the
  // opening quote.
  return 0;
}

// Copies one byte and puts the opening quote before the first. For the input ab, the first call
// writes "a and returns 2, the second writes b and returns 1. The byte is copied as it stands, so
// escaping has to happen before this step.
int fun_so_escape_xml_attr_quote(void *state, const unsigned char *s, size_t, unsigned char *o,
                                 size_t) {
  // A reference, so that setting open changes the caller's state and lasts until the next call.
  unsigned char &open = *static_cast<unsigned char *>(state);
  if (!open) {
    open = 1;
    o[0] = '"';
    o[1] = s[0];
    return 2;
  }
  o[0] = s[0];
  return 1;
}

// Closes the value. If no character was written the opening quote is still due, so empty input
// gives "" and returns 2; otherwise one quote is written.
int escape_xml_attr_quote_finish(void *state, unsigned char *o, size_t) {
  unsigned char &open = *static_cast<unsigned char *>(state);
  int n = 0;
  if (!open) o[n++] = '"';
  o[n++] = '"';
  // Back to the initial value, so the same state can serve another attribute value.
  open = 0;
  return n;
}

// Builds the records of the decorators that work from tables alone: no state, and null in every
// function slot.
constexpr zt_transcoder_def record(const char *name, uint32_t tree, int max_out, int kind) {
  return zt_transcoder_def{"",
                           name,
                           tree,
                           escape_byte_array,
                           sizeof escape_byte_array,
                           escape_word_array,
                           sizeof escape_word_array / sizeof escape_word_array[0],
                           4,
                           1,
                           1,
                           max_out,
                           kind,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};
}

// The limit 5 is the length of &amp;.
constexpr zt_transcoder_def zt_from__to_amp_escape =
    record("amp_escape", kTree_amp_escape, 5, COMPAT_CONVERTER);
constexpr zt_transcoder_def zt_from__to_xml_text_escape =
    record("xml_text_escape", kTree_xml_text_escape, 5, COMPAT_CONVERTER);
// Here the limit is 6, the length of &quot;, which attribute content needs and plain text does
// not.
constexpr zt_transcoder_def zt_from__to_xml_attr_content_escape =
    record("xml_attr_content_escape", kTree_xml_attr_content_escape, 6, COMPAT_CONVERTER);
// Written out in full because, unlike the others, it has one byte of state and functions. The
// initialiser fills both slots after the state size, and the finish function supplies the closing
// quote.
constexpr zt_transcoder_def zt_escape_xml_attr_quote = {
    "",
    "xml_attr_quote",
    kTree_xml_attr_quote,
    escape_byte_array,
    sizeof escape_byte_array,
    escape_word_array,
    sizeof escape_word_array / sizeof escape_word_array[0],
    4,
    1,
    1,
    7,
    COMPAT_ENCODER,
    1,
    escape_xml_attr_quote_init,
    escape_xml_attr_quote_init,
    nullptr,
    nullptr,
    nullptr,
    fun_so_escape_xml_attr_quote,
    escape_xml_attr_quote_finish,
    nullptr,
    nullptr,
    nullptr};

}  // namespace

extern "C" ZT_API void Init_escape(void) {
  zt_register_transcoder(&zt_from__to_amp_escape);
  zt_register_transcoder(&zt_from__to_xml_text_escape);
  zt_register_transcoder(&zt_from__to_xml_attr_content_escape);
  // The quoting decorator is registered separately from the content escaper, so a caller wanting a
  // complete attribute value combines the two.
  zt_register_transcoder(&zt_escape_xml_attr_quote);
}
