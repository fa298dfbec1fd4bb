// The parser record plug-in parsers share (include/zolt/parser.h): its data object, the
// blocks a parser owns, parse-tree nodes, and $VERBOSE's address.
#include <algorithm>
#include <vector>

#include "internal.h"
#include "vm/vm.h"
#include "zolt/parser.h"

namespace zt {

namespace {

// The blocks of one parser: scanned word by word while the chain object lives.
struct BlockChain {
  struct Block {
    void *p;
    size_t n;
  };
  // The chain owns each p in this list: zt_parser_malloc adds blocks, zt_parser_free and
  // zt_parser_free_all take them out as they release them, and chain_free releases what is left.
  std::vector<Block> blocks;
};

// Values that a parser keeps only inside its own blocks stay alive through this scan. The end
// pointer counts whole words: with 8-byte values, a 24-byte block gives 3.
void chain_mark(void *d) {
  for (auto &b : ((BlockChain *)d)->blocks)
    zt_gc_mark_locations((const zt_value *)b.p, (const zt_value *)b.p + b.n / sizeof(zt_value));
}
void chain_free(void *d) {
  auto *c = (BlockChain *)d;
  for (auto &b : c->blocks) zolt_xfree(b.p);
  delete c;
}
size_t chain_size(const void *d) {
  size_t n = sizeof(BlockChain);
  for (auto &b : ((const BlockChain *)d)->blocks) n += b.n;
  return n;
}
const zt_data_descriptor chain_type = {"parser_blocks", chain_mark, chain_free, chain_size,
                                       {nullptr, nullptr}, nullptr, nullptr};

void record_mark(void *d) { zt_parser_mark((zt_parser_common *)d); }
// Frees the record alone; the blocks belong to the chain object, which has its own free function.
void record_free(void *d) { zolt_xfree(d); }
size_t record_size(const void *) { return sizeof(zt_parser_common); }

// Both 0 and nil in alloc_chain mean that no chain exists yet. With create false the answer is
// then null, so the freeing calls do not build a chain just to find it empty.
BlockChain *chain_of(zt_parser_common *p, bool create) {
  if (!p->alloc_chain || p->alloc_chain == ZT_VALUE_NIL) {
    if (!create) return nullptr;
    // Storing the object in the record is what keeps it reachable, since zt_parser_mark visits
    // alloc_chain.
    p->alloc_chain = zt_data_typed_object_alloc(0, new BlockChain, &chain_type);
  }
  return (BlockChain *)ZT_DATA_PTR(p->alloc_chain);
}

int node_kind(zt_value n) { return (int)((ZT_HEADER(n)->flags & ZT_NODE_KIND_MASK) >> ZT_NODE_KIND_SHIFT); }

zt_value *node_ops(zt_value n) { return (zt_value *)((zt_heap_slot *)(uintptr_t)n)->payload; }

zt_value check_node(zt_value n) {
  if (ZT_SPECIAL_CONST_P(n) || ZT_BUILTIN_TYPE(n) != T_NODE) zt_raise(zt_eTypeError, "not a node");
  return n;
}

}  // namespace

// The collector's part: operands by kind.
void node_mark(zt_value n) {
  zt_value *op = node_ops(n);
  switch (node_kind(n)) {
    case 21: mark_value(op[1]); break;
    case 40:
      mark_value(op[0]);
      mark_value(op[2]);
      break;
    // Values stored in a node of kind 41 are not kept alive by that node.
    case 41: break;
    case 100:
      for (int i = 0; i < 3; i++) mark_value(op[i]);
      break;
    // Nothing here tells which operands of the other kinds are values, so all three go through
    // zt_gc_mark_maybe.
    default:
      for (int i = 0; i < 3; i++) zt_gc_mark_maybe(op[i]);
  }
}

}  // namespace zt

using namespace zt;

extern "C" {

const zt_data_descriptor zt_parser_data_type = {"parser", record_mark, record_free, record_size,
                                                {nullptr, nullptr}, nullptr, nullptr};

// The fields are set to nil before the record is wrapped, so record_mark finds a complete record
// if a collection runs from then on.
zt_value zt_parser_new(void) {
  auto *p = (zt_parser_common *)zolt_xcalloc(1, sizeof(zt_parser_common));
  p->alloc_chain = ZT_VALUE_NIL;
  p->eof_flag = p->string_term = p->source_input = p->current_line = p->pending_line = ZT_VALUE_NIL;
  p->deferred_list = ZT_VALUE_NIL;
  return zt_data_typed_object_alloc(0, p, &zt_parser_data_type);
}

zt_parser_common *zt_parser_record(zt_value self) {
  return (zt_parser_common *)zt_check_typeddata(self, &zt_parser_data_type);
}

void zt_parser_mark(zt_parser_common *p) {
  if (!p) return;
  zt_gc_mark_maybe(p->alloc_chain);
  zt_gc_mark_maybe(p->eof_flag);
  zt_gc_mark_maybe(p->string_term);
  zt_gc_mark_maybe(p->source_input);
  zt_gc_mark_maybe(p->current_line);
  zt_gc_mark_maybe(p->pending_line);
  zt_gc_mark_maybe(p->deferred_list);
}

zt_value zt_parser_end_seen_p(zt_value self) { return ZT_BOOL(zt_parser_record(self)->end_seen); }

zt_value zt_parser_encoding(zt_value self) {
  zt_parser_common *p = zt_parser_record(self);
  return p->encoding ? zt_enc_from_encoding(p->encoding) : ZT_VALUE_NIL;
}

zt_value zt_parser_get_yydebug(zt_value self) { return ZT_BOOL(zt_parser_record(self)->yydebug); }

zt_value zt_parser_set_yydebug(zt_value self, zt_value flag) {
  zt_parser_record(self)->yydebug = ZT_TEST(flag) ? 1 : 0;
  return flag;
}

void *zt_parser_malloc(zt_parser_common *p, size_t n) {
  BlockChain *c = chain_of(p, true);
  // Rounds up to whole words because chain_mark reads the block as values: with 8-byte values, 10
  // bytes become 2 words. A request for 0 bytes still gets one word, and the zero fill leaves no
  // stale data to scan.
  size_t words = (n + sizeof(zt_value) - 1) / sizeof(zt_value);
  void *b = zolt_xcalloc(words ? words : 1, sizeof(zt_value));
  c->blocks.push_back({b, (words ? words : 1) * sizeof(zt_value)});
  return b;
}

// Null, a parser without a chain and a pointer missing from the list are all ignored. The search
// is linear in the number of live blocks.
void zt_parser_free(zt_parser_common *p, void *ptr) {
  if (!ptr) return;
  BlockChain *c = chain_of(p, false);
  if (!c) return;
  auto it = std::find_if(c->blocks.begin(), c->blocks.end(), [&](const BlockChain::Block &b) { return b.p == ptr; });
  if (it == c->blocks.end()) return;  // not this parser's block
  zolt_xfree(it->p);
  c->blocks.erase(it);
}

void zt_parser_free_all(zt_parser_common *p) {
  BlockChain *c = chain_of(p, false);
  if (!c) return;
  for (auto &b : c->blocks) zolt_xfree(b.p);
  // The empty chain stays in place for later allocations; clearing it keeps chain_mark and
  // chain_free away from the released blocks.
  c->blocks.clear();
}

zt_value zt_node_newnode(int kind, zt_value a, zt_value b, zt_value c) {
  // The kind shares the flags word with other bits, so it is held to 0 through 127 before it is
  // shifted in.
  if (kind < 0 || kind > 0x7f) zt_raise(zt_eArgError, "node kind out of range: %d", kind);
  zt_value n = new_object(0, T_NODE | ((uint64_t)kind << ZT_NODE_KIND_SHIFT));
  zt_value *op = node_ops(n);
  op[0] = a;
  op[1] = b;
  op[2] = c;
  return n;
}

int zt_nd_kind(zt_value n) { return node_kind(check_node(n)); }
int zt_nd_line(zt_value n) { return (int)(uint32_t)(ZT_HEADER(check_node(n))->flags >> ZT_NODE_LINE_SHIFT); }
void zt_nd_set_line(zt_value n, int line) {
  uint64_t &f = ZT_HEADER(check_node(n))->flags;
  // Keeps the low 32 bits of the flags and replaces the line above them. The cast through uint32_t
  // stops a negative line from being sign-extended.
  f = (f & 0xffffffffULL) | ((uint64_t)(uint32_t)line << ZT_NODE_LINE_SHIFT);
}
zt_value zt_nd_1st(zt_value n) { return node_ops(check_node(n))[0]; }
zt_value zt_nd_2nd(zt_value n) { return node_ops(check_node(n))[1]; }
zt_value zt_nd_3rd(zt_value n) { return node_ops(check_node(n))[2]; }
void zt_nd_set_1st(zt_value n, zt_value v) { node_ops(check_node(n))[0] = v; }
void zt_nd_set_2nd(zt_value n, zt_value v) { node_ops(check_node(n))[1] = v; }
void zt_nd_set_3rd(zt_value n, zt_value v) { node_ops(check_node(n))[2] = v; }

// Hands out the address of the flag itself, so a write through the pointer takes effect at once.
zt_value *zt_zolt_verbose_ptr(void) { return &verbose_flag; }

}  // extern "C"
