/* The core's parser record as plug-in parsers share it: the prefix of their own records,
 * the record's data object, blocks owned by a parser, and parse-tree nodes. */
#ifndef ZOLT_PARSER_H
#define ZOLT_PARSER_H

#include "zolt/encoding.h"
#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zt_parser_common {
  int32_t event_mode;
  zt_value alloc_chain; /* node */
  zt_value *lval;
  zt_value eof_flag;
  zt_value string_term; /* node */
  int32_t lexer_state;
  uint64_t condition_stack, command_arg_stack;
  int32_t class_depth, paren_depth, lambda_paren_depth, in_singleton, in_method, brace_depth,
      eval_mode;
  uint64_t current_method;
  int32_t in_defined;
  char *token_buffer;
  int32_t token_length, token_capacity, token_line;
  zt_value source_input, current_line, pending_line;
  char *line_start, *lex_p, *line_end;
  int32_t heredoc_end_line, command_start;
  zt_value deferred_list; /* node */
  int64_t input_offset;
  zt_value (*line_reader)(struct zt_parser_common *, zt_value);
  void *local_scope;
  int32_t end_seen, lines_read, shebang_seen;
  char *source_file_name;
  int32_t source_line;
  zt_encoding_def *encoding;
  int32_t yydebug;
} zt_parser_common;

/* The record's descriptor ("parser"): the parent of a plug-in parser's own descriptor. */
ZT_API extern const zt_data_descriptor zt_parser_data_type;

/* A parser data object over a zeroed record. */
ZT_API zt_value zt_parser_new(void);
/* The record of a parser object (TypeError for anything else). */
ZT_API zt_parser_common *zt_parser_record(zt_value self);

/* Methods, bindable with zt_define_method (arity 0, and 1 for the setter). */
ZT_API zt_value zt_parser_end_seen_p(zt_value self);
ZT_API zt_value zt_parser_encoding(zt_value self);
ZT_API zt_value zt_parser_get_yydebug(zt_value self);
ZT_API zt_value zt_parser_set_yydebug(zt_value self, zt_value flag);

/* Blocks owned by a parser: chained from alloc_chain, scanned conservatively by the
 * collector while the parser lives, released with it (or one by one, or all at once). */
ZT_API void *zt_parser_malloc(zt_parser_common *p, size_t n);
ZT_API void zt_parser_free(zt_parser_common *p, void *ptr);
ZT_API void zt_parser_free_all(zt_parser_common *p);
/* Marks the record's values and its block chain (for a plug-in descriptor's mark). */
ZT_API void zt_parser_mark(zt_parser_common *p);

/* Parse-tree nodes: heap objects of type T_NODE, the kind in flag bits 8-14, the line in
 * the upper flag bits, three operands. The collector marks operand 2 of kind 21, operands 1
 * and 3 of kind 40, none of kind 41, all three of kind 100, and the others conservatively. */
#define ZT_NODE_KIND_SHIFT 8
#define ZT_NODE_KIND_MASK ((uint64_t)0x7f << ZT_NODE_KIND_SHIFT)
#define ZT_NODE_LINE_SHIFT 32
ZT_API zt_value zt_node_newnode(int kind, zt_value a, zt_value b, zt_value c);
ZT_API int zt_nd_kind(zt_value n);
ZT_API int zt_nd_line(zt_value n);
ZT_API void zt_nd_set_line(zt_value n, int line);
ZT_API zt_value zt_nd_1st(zt_value n);
ZT_API zt_value zt_nd_2nd(zt_value n);
ZT_API zt_value zt_nd_3rd(zt_value n);
ZT_API void zt_nd_set_1st(zt_value n, zt_value v);
ZT_API void zt_nd_set_2nd(zt_value n, zt_value v);
ZT_API void zt_nd_set_3rd(zt_value n, zt_value v);

/* The address of $VERBOSE's value. */
ZT_API zt_value *zt_zolt_verbose_ptr(void);

#ifdef __cplusplus
}
#endif

#endif
