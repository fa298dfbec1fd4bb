// The shared parser record: its data object and child descriptors, the accessor methods,
// parser-owned blocks and nodes as the collector sees them.
#include <gtest/gtest.h>

#include <string>

#include "zolt/parser.h"
#include "zolt/zolt.h"

namespace {

// Exercises the parser's C-side record and what the collector does with memory reached from it.
// Tests get the struct behind an object with zt_parser_record, change it, and compare it with what
// the accessor functions return. For liveness, strings are made in a separate frame and stored in
// a parser block or a node, the collector runs, and the strings are read back.
std::string bytes(zt_value s) { return std::string(zt_string_ptr(s), (size_t)zt_string_length(s)); }

// A value the stack does not hold: built in a frame that is gone when the collector runs.
__attribute__((noinline)) zt_value fresh_string(const char *text) {
  // The digit at the end comes from the address of the text and can differ between runs, so
  // callers compare a prefix, such as the first five bytes for "first".
  return zt_str_new_cstr((std::string(text) + " " + std::to_string((long)text % 7)).c_str());
}

TEST(ParserRecord, MethodsReadTheRecord) {
  zt_value obj = zt_parser_new();
  zt_parser_common *p = zt_parser_record(obj);
  EXPECT_EQ(ZT_VALUE_FALSE, zt_parser_end_seen_p(obj));
  EXPECT_EQ(ZT_VALUE_NIL, zt_parser_encoding(obj));
  p->end_seen = 1;
  p->encoding = zt_utf8_encoding();
  EXPECT_EQ(ZT_VALUE_TRUE, zt_parser_end_seen_p(obj));
  EXPECT_EQ(zt_enc_from_encoding(zt_utf8_encoding()), zt_parser_encoding(obj));
  EXPECT_EQ(ZT_INT2FIX(3), zt_parser_set_yydebug(obj, ZT_INT2FIX(3)));
  // The setter returned the 3 it was given, but the field holds just its truth, as 1.
  EXPECT_EQ(1, p->yydebug);
  EXPECT_EQ(ZT_VALUE_TRUE, zt_parser_get_yydebug(obj));
  zt_parser_set_yydebug(obj, ZT_VALUE_NIL);
  EXPECT_EQ(ZT_VALUE_FALSE, zt_parser_get_yydebug(obj));
}

TEST(ParserRecord, ChildDescriptorsAreAccepted) {
  // The parent entry points to zt_parser_data_type; through that link an object of this type
  // passes both checks below.
  static const zt_data_descriptor child = {"my_parser", nullptr, nullptr, nullptr, {nullptr, nullptr},
                                           &zt_parser_data_type, nullptr};
  auto *rec = (zt_parser_common *)zolt_xcalloc(1, sizeof(zt_parser_common));
  zt_value obj = zt_data_typed_object_alloc(0, rec, &child);
  EXPECT_EQ(rec, zt_parser_record(obj));
  EXPECT_EQ(rec, zt_check_typeddata(obj, &zt_parser_data_type));
}

TEST(ParserRecord, BlocksKeepTheirValuesAlive) {
  volatile zt_value obj = zt_parser_new();  // the parser lives on: its blocks with it
  zt_parser_common *p = zt_parser_record(obj);
  auto *slots = (zt_value *)zt_parser_malloc(p, 4 * sizeof(zt_value));
  // New blocks must be zeroed: the collector may run before the slots are filled.
  for (int i = 0; i < 4; i++) EXPECT_EQ(0u, slots[i]);
  slots[2] = fresh_string("kept by a block");
  zt_gc();
  zt_gc();
  EXPECT_EQ(T_STRING, zt_type(slots[2]));
  EXPECT_EQ("kept by a block", bytes(slots[2]).substr(0, 15));
  void *other = zt_parser_malloc(p, 10);
  zt_parser_free(p, slots);
  zt_parser_free(p, other);
  zt_parser_free_all(p);
  EXPECT_EQ(p, zt_parser_record(obj));
}

TEST(ParserRecord, NodesMarkTheirOperandsByKind) {
  // The kind decides which operands are marked, so strings stand in varying positions: all three
  // for 100, the middle for 21, both ends for 40.
  zt_value all = zt_node_newnode(100, fresh_string("first"), fresh_string("second"), fresh_string("third"));
  zt_value two = zt_node_newnode(21, ZT_INT2FIX(7), fresh_string("middle"), ZT_INT2FIX(9));
  zt_value ends = zt_node_newnode(40, fresh_string("left"), ZT_INT2FIX(5), fresh_string("right"));
  zt_gc();
  EXPECT_EQ(T_NODE, zt_type(all));
  EXPECT_EQ(100, zt_nd_kind(all));
  EXPECT_EQ("first", bytes(zt_nd_1st(all)).substr(0, 5));
  EXPECT_EQ("third", bytes(zt_nd_3rd(all)).substr(0, 5));
  EXPECT_EQ("middle", bytes(zt_nd_2nd(two)).substr(0, 6));
  EXPECT_EQ(ZT_INT2FIX(9), zt_nd_3rd(two));
  EXPECT_EQ("left", bytes(zt_nd_1st(ends)).substr(0, 4));
  EXPECT_EQ("right", bytes(zt_nd_3rd(ends)).substr(0, 5));
  zt_nd_set_line(ends, 12345);
  EXPECT_EQ(12345, zt_nd_line(ends));
  EXPECT_EQ(40, zt_nd_kind(ends));
  zt_nd_set_2nd(ends, ZT_INT2FIX(6));
  EXPECT_EQ(ZT_INT2FIX(6), zt_nd_2nd(ends));
}

TEST(ParserRecord, VerbosePointerIsTheGlobal) {
  zt_value *v = zt_zolt_verbose_ptr();
  zt_value old = *v;
  *v = ZT_VALUE_TRUE;
  EXPECT_EQ(ZT_VALUE_TRUE, zt_gv_get("$VERBOSE"));
  *v = old;
}

}  // namespace
