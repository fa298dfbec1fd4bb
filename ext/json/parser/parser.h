// Shared declarations of the JSON parser plug-in.
#ifndef ZOLT_JSON_PARSER_H
#define ZOLT_JSON_PARSER_H

#include "../fbuffer/fbuffer.h"
#include "zolt/zolt.h"

namespace zolt::json {

struct json_parser {
  zt_value source;
  const char *source_bytes;
  int64_t source_length;
  const char *token_start;
  zt_value create_id;
  int32_t max_nesting;
  int32_t nesting;
  int32_t allow_nan;
  int32_t parsing_key;
  int32_t symbolize_names;
  int32_t quirks_mode;
  zt_value object_class;
  zt_value array_class;
  int32_t create_additions;
  zt_value match_string;
  fbuffer *number_buffer;
};

struct ParserIds {
  zt_ident json_creatable_p, json_create, create_id, create_additions, max_nesting, allow_nan,
      symbolize_names, quirks_mode, object_class, array_class, match, match_string, key_p,
      deep_const_get, aset, aref, leftshift, encoding, encode;
};
extern ParserIds pids;

extern zt_value mJSON, mExt, cParser, eParserError, eNestingError;
extern zt_value CNaN, CInfinity, CMinusInfinity;
extern zt_value enc_utf8, enc_utf16be, enc_utf16le, enc_utf32be, enc_utf32le, enc_ascii8bit;

// scanner.cpp: the recognisers; each answers the position after what it recognised, or
// null when it recognised nothing.
const char *JSON_parse_value(json_parser *json, const char *p, const char *pe, zt_value *result);
const char *JSON_parse_array(json_parser *json, const char *p, const char *pe, zt_value *result);
const char *JSON_parse_object(json_parser *json, const char *p, const char *pe, zt_value *result);
// Skips ignorable text; on a bad comment answers null and leaves *stop at its '/'.
const char *JSON_skip_space(const char *p, const char *pe, const char **stop);
[[noreturn]] void raise_parse_error(unsigned code, const char *p);

}  // namespace zolt::json

#endif
