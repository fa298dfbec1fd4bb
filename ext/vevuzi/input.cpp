// Source input: lines from a String or a File, bytes with one byte of push-back (CR LF reads
// as one newline), the delayed token of text left unreported at a line end, and the start of
// the source (byte-order mark, "#!").
#include "vevuzi_internal.h"

namespace vevuzi {

namespace {

zt_encoding_def *must_be_ascii_compatible(zt_value s) {
  zt_encoding_def *enc = zt_enc_get(s);
  if (enc->min_length != 1 || zt_enc_dummy_p(enc))
    zt_raise(zt_eArgError, "invalid source encoding");
  return enc;
}

zt_value lex_getline(parser_record *p) {
  zt_value line = p->line_reader(p, p->source_input);
  if (line == ZT_VALUE_NIL) return line;
  must_be_ascii_compatible(line);
  return line;
}

}  // namespace

zt_value lex_get_str(parser_record *, zt_value input);

// The next line of a String source. An offset at or past the end (the source shrank during
// the parse) is the end of input.
zt_value lex_get_str(parser_record *p, zt_value s) {
  zt_encoding_def *enc = must_be_ascii_compatible(s);
  const char *beg = zt_string_ptr(s);
  int64_t len = zt_string_length(s);
  if (p->input_offset != 0 && p->input_offset >= len) return ZT_VALUE_NIL;
  int64_t start = p->input_offset < len ? p->input_offset : len;
  const char *b = beg + start, *e = beg + len;
  const char *nl = static_cast<const char *>(memchr(b, '\n', (size_t)(e - b)));
  const char *end = nl ? nl + 1 : e;
  p->input_offset = end - beg;
  return zt_enc_str_new(b, (long)(end - b), enc);
}

int parser_nextc(parser_record *p) {
  if (p->lex_p == p->line_end) {
    zt_value v = p->pending_line;
    p->pending_line = 0;
    if (!v) {
      if (ZT_TEST(p->eof_flag)) return -1;
      if (!p->source_input || (v = lex_getline(p)) == ZT_VALUE_NIL) {
        p->eof_flag = ZT_VALUE_TRUE;
        p->lex_p = p->line_end;
        return -1;
      }
    }
    if (p->tokp < p->line_end) {
      if (p->delayed_token == ZT_VALUE_NIL) {
        p->delayed_token = zt_str_buf_new(1024);
        zt_enc_associate(p->delayed_token, p->encoding);
        zt_enc_str_buf_cat(p->delayed_token, p->tokp, (long)(p->line_end - p->tokp), p->encoding);
        p->delayed_line = p->source_line;
        p->delayed_column = (int32_t)(p->tokp - p->line_start);
      } else {
        zt_enc_str_buf_cat(p->delayed_token, p->tokp, (long)(p->line_end - p->tokp), p->encoding);
      }
    }
    if (p->heredoc_end_line > 0) {
      p->source_line = p->heredoc_end_line;
      p->heredoc_end_line = 0;
    }
    p->source_line++;
    p->lines_read++;
    p->line_start = p->lex_p = p->tokp = zt_string_ptr(v);
    p->line_end = p->line_start + zt_string_length(v);
    p->current_line = v;
  }
  int c = (unsigned char)*p->lex_p++;
  if (c == '\r' && p->lex_p < p->line_end && *p->lex_p == '\n') {
    p->lex_p++;
    c = '\n';
  }
  return c;
}

void parser_pushback(parser_record *p, int c) {
  if (c == -1) return;
  p->lex_p--;
  if (p->lex_p > p->line_start && p->lex_p[0] == '\n' && p->lex_p[-1] == '\r') p->lex_p--;
}

void parser_prepare(parser_record *p) {
  int c = parser_nextc(p);
  switch (c) {
    case '#':
      if (p->lex_p < p->line_end && *p->lex_p == '!') p->shebang_seen = 1;
      break;
    case 0xef:
      if (p->line_end - p->lex_p >= 2 && (unsigned char)p->lex_p[0] == 0xbb &&
          (unsigned char)p->lex_p[1] == 0xbf) {
        p->encoding = zt_utf8_encoding();
        p->lex_p += 2;
        p->line_start = p->lex_p;
        return;
      }
      break;
    case -1:
      return;
  }
  parser_pushback(p, c);
  p->encoding = zt_enc_get(p->current_line);
}

}  // namespace vevuzi
