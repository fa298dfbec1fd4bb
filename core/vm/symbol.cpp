// Identifiers: operator names up to 163, then (serial << 3) | class.
#include <string>
#include <unordered_map>

#include "internal.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Maps names to numeric idents and back. Interning goes through id_for, which tries the operators
// first, then the names already known, and otherwise builds an ident from a serial number and the
// class that id_class_of reads from the spelling. Both maps sit in one SymbolTable made on first
// use, and entries are never erased, so the text zt_id2name returns stays valid. The C functions
// at the end add encodings, cached frozen strings and tests that read the class back out of an
// ident.
struct IdEntry {
  std::string name;
  int encidx = ENCIDX_USASCII;
  zt_value str = 0;  // frozen String, made on first zt_id2str
};

struct SymbolTable {
  std::unordered_map<std::string, zt_ident> by_name;
  std::unordered_map<zt_ident, IdEntry> by_id;
  uint64_t next_serial = 4096;  // far above the parser's token numbers and internal ids
};

SymbolTable &table() {
  static SymbolTable *t = new SymbolTable;
  return *t;
}

struct OpName {
  const char *name;
  zt_ident id;
};
constexpr OpName op_names[] = {
    {"..", ZT_ID_DOT2}, {"...", ZT_ID_DOT3}, {"+@", ZT_ID_UPLUS}, {"-@", ZT_ID_UMINUS},
    {"**", ZT_ID_POW},  {"<=>", ZT_ID_CMP},  {"<<", ZT_ID_LSHFT}, {">>", ZT_ID_RSHFT},
    {"<=", ZT_ID_LEQ},  {">=", ZT_ID_GEQ},   {"==", ZT_ID_EQ},    {"===", ZT_ID_EQQ},
    {"!=", ZT_ID_NEQ},  {"=~", ZT_ID_MATCH}, {"!~", ZT_ID_NMATCH}, {"[]", ZT_ID_AREF},
    {"[]=", ZT_ID_ASET},
};

// Bytes from 0x80 up count as identifier characters, so UTF-8 names pass without decoding. The
// unsigned subtraction turns anything below 'a' into a large number, so one comparison checks both
// ends of the letter range.
bool ident_char(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || (unsigned)((c | 0x20) - 'a') < 26u || c >= 0x80; }

bool all_ident(std::string_view s) {
  for (unsigned char c : s)
    if (!ident_char(c)) return false;
  return !s.empty();
}

// Decides by the first and last characters: "$x" is global, "@x" instance, "@@x" class, "X"
// constant and "x" local. A name that fits no form, such as "@1" or "", is junk.
int id_class_of(std::string_view s) {
  if (s.empty()) return ZT_ID_JUNK;
  unsigned char c = s[0];
  if (c == '$') {
    std::string_view rest = s.substr(1);
    // Accepts one punctuation character after the dollar sign, as in "$!"; the next test accepts
    // forms such as "$-w".
    if (rest.size() == 1 && !ident_char(rest[0])) return ZT_ID_GLOBAL;
    if (rest.size() == 2 && rest[0] == '-') return ZT_ID_GLOBAL;
    if (all_ident(rest)) return ZT_ID_GLOBAL;
    return ZT_ID_JUNK;
  }
  if (c == '@') {
    if (s.size() > 1 && s[1] == '@') return all_ident(s.substr(2)) && !isdigit((unsigned char)s[2]) ? ZT_ID_CLASS : ZT_ID_JUNK;
    return s.size() > 1 && all_ident(s.substr(1)) && !isdigit((unsigned char)s[1]) ? ZT_ID_INSTANCE : ZT_ID_JUNK;
  }
  std::string_view body = s;
  char last = s.back();
  bool setter = false;
  if (last == '?' || last == '!' || last == '=') {
    body = s.substr(0, s.size() - 1);
    setter = last == '=';
    if (!all_ident(body) || isdigit((unsigned char)body[0])) return ZT_ID_JUNK;
    // So "foo=" is an attribute setter, while "foo?" and "foo!" count as junk.
    return setter ? ZT_ID_ATTRSET : ZT_ID_JUNK;
  }
  if (!all_ident(body) || isdigit(c)) return ZT_ID_JUNK;
  if (c >= 'A' && c <= 'Z') return ZT_ID_CONST;
  return ZT_ID_LOCAL;
}

// A single punctuation character is its own ident, so "+" gives 43. Zero means not an operator,
// which is also the answer for a space, a control character or DEL.
zt_ident op_id(std::string_view s) {
  if (s.size() == 1) {
    unsigned char c = s[0];
    if (!ident_char(c) && c > ' ' && c < 0x7f) return c;
    return 0;
  }
  for (const auto &o : op_names)
    if (s == o.name) return o.id;
  return 0;
}

}  // namespace

zt_ident id_for(std::string_view name) {
  if (zt_ident op = op_id(name)) {
    SymbolTable &t = table();
    // Operators go into by_id only; op_id finds them again without by_name.
    if (!t.by_id.count(op)) t.by_id[op] = IdEntry{std::string(name), ENCIDX_USASCII, 0};
    return op;
  }
  SymbolTable &t = table();
  auto it = t.by_name.find(std::string(name));
  if (it != t.by_name.end()) return it->second;
  // A new ident holds the serial above the class bits: with a shift of 3, serial 4096 gives 32768
  // plus the class.
  zt_ident id;
  if (name == "_")
    id = ZT_ID_UNDERSCORE;
  else
    id = (t.next_serial++ << ZT_ID_SCOPE_SHIFT) | (zt_ident)id_class_of(name);
  bool ascii = true;
  for (unsigned char c : name)
    if (c >= 0x80) ascii = false;
  t.by_name.emplace(std::string(name), id);
  t.by_id[id] = IdEntry{std::string(name), ascii ? ENCIDX_USASCII : ENCIDX_UTF8, 0};
  return id;
}

// Keeps the cached strings alive, as the table lies outside the collected heap.
void mark_symbols() {
  for (auto &p : table().by_id) mark_value(p.second.str);
}

static const IdEntry *entry(zt_ident id) {
  auto &m = table().by_id;
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

std::string_view id_name(zt_ident id) {
  const IdEntry *e = entry(id);
  return e ? std::string_view(e->name) : std::string_view();
}

void init_symbols() {
  for (const auto &o : op_names) id_for(o.name);
  id_for("_");
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_ident zt_intern(const char *name) { return id_for(name); }
zt_ident zt_intern2(const char *name, long len) { return id_for(std::string_view(name, (size_t)len)); }
zt_ident zt_intern3(const char *name, long len, zt_encoding_def *enc) {
  zt_ident id = id_for(std::string_view(name, (size_t)len));
  if (enc) {
    auto it = table().by_id.find(id);
    int idx = enc->index & ZT_ENC_INDEX_MASK;
    // The lookup goes by bytes alone, so one ident serves equal bytes in different encodings. Only
    // an entry still tagged UTF-8 is retagged, so the first other encoding stays.
    if (it != table().by_id.end() && it->second.encidx == ENCIDX_UTF8 && idx != ENCIDX_UTF8) {
      it->second.encidx = idx;
      it->second.str = 0;  // made again in its encoding
    }
  }
  return id;
}
zt_ident zt_intern_str(zt_value str) {
  zt_value s = zt_string_value(&str);
  zt_ident id = id_for(str_view(s));
  int idx = enc_index(s);
  auto it = table().by_id.find(id);
  // Unlike zt_intern3, US-ASCII and binary strings leave the UTF-8 tag as it is.
  if (it != table().by_id.end() && it->second.encidx == ENCIDX_UTF8 && idx != ENCIDX_UTF8 &&
      idx != ENCIDX_USASCII && idx != ENCIDX_ASCII8BIT) {
    it->second.encidx = idx;
    it->second.str = 0;
  }
  return id;
}
const char *zt_id2name(zt_ident id) {
  const IdEntry *e = entry(id);
  return e ? e->name.c_str() : nullptr;
}
// Makes the string once and returns the same frozen object afterwards; an unknown ident gives
// false.
zt_value zt_id2str(zt_ident id) {
  auto &m = table().by_id;
  auto it = m.find(id);
  if (it == m.end()) return ZT_VALUE_FALSE;
  if (!it->second.str) {
    zt_value s = str_new_class(zt_cString, it->second.name, it->second.encidx);
    ZT_HEADER(s)->flags |= ZT_FLAG_FROZEN;
    m[id].str = s;
  }
  return m[id].str;
}
zt_value zt_id_to_sym(zt_ident id) { return ZT_ID_TO_SYM(id); }
zt_ident zt_sym_to_id(zt_value sym) { return ZT_SYM_TO_ID(sym); }
// Returns a duplicate because the cached string is shared and frozen. An unknown symbol gives an
// empty string.
zt_value zt_sym_to_s(zt_value sym) {
  zt_value s = zt_id2str(ZT_SYM_TO_ID(sym));
  if (!ZT_TEST(s)) return str_new("");
  return zt_str_dup(s);
}
zt_value zt_sym_all_symbols(void) {
  zt_value ary = zt_ary_new();
  for (auto &p : table().by_id) zt_ary_push(ary, ZT_ID_TO_SYM(p.first));
  return ary;
}

// Operator idents carry no class bits, so they get -1 and fail each of the tests below, the junk
// test included.
static int id_scope(zt_ident id) { return id > ZT_ID_LAST_OP ? (int)(id & ZT_ID_SCOPE_MASK) : -1; }
int zt_is_const_id(zt_ident id) { return id_scope(id) == ZT_ID_CONST; }
int zt_is_instance_id(zt_ident id) { return id_scope(id) == ZT_ID_INSTANCE; }
int zt_is_class_id(zt_ident id) { return id_scope(id) == ZT_ID_CLASS; }
int zt_is_local_id(zt_ident id) { return id_scope(id) == ZT_ID_LOCAL; }
int zt_is_global_id(zt_ident id) { return id_scope(id) == ZT_ID_GLOBAL; }
int zt_is_attrset_id(zt_ident id) { return id_scope(id) == ZT_ID_ATTRSET; }
int zt_is_junk_id(zt_ident id) { return id_scope(id) == ZT_ID_JUNK; }
// Goes back through the name, so "foo" leads to "foo=" and "[]" to the operator "[]=".
zt_ident zt_id_attrset(zt_ident id) {
  std::string n(id_name(id));
  n += '=';
  return id_for(n);
}

zt_ident zt_to_id(zt_value name) { return zt::to_id(name); }

}  // extern "C"
