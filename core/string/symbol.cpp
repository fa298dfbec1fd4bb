// Symbol's script methods.
#include "string/str_internal.h"

// The identifier table's unit may define the class global itself.
ZT_API zt_value zt_cSymbol __attribute__((weak)) = 0;

namespace zt::str {

namespace {

// Looks the name up in the identifier table for methods that read it without calling script code.
// When zt_id2str gives a false value, an empty US-ASCII string takes its place, so callers still
// have a string to measure or compare.
zt_value sym_str(zt_value sym) {
  zt_value s = zt_id2str(ZT_SYM_TO_ID(sym));
  if (!ZT_TEST(s)) return zt::str_new("", ENCIDX_USASCII);
  return s;
}

// Setting bit 0x20 folds upper case onto lower, and the unsigned compare checks both ends of the
// range at once: 'A' gives 0 and passes, '[' gives 26 and fails, '@' gives -1, which wraps to a
// huge value and fails. Bytes from 0x80 up pass unchecked, so sym_inspect has to test for broken
// text itself.
bool ident_start(unsigned char c) { return c == '_' || (unsigned)((c | 0x20) - 'a') < 26u || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// An empty name is false, which plain_symbol relies on for a bare "$" or "@". Digits are accepted
// after the first byte: "a1" passes, "1a" does not.
bool all_ident(std::string_view s) {
  if (s.empty() || !ident_start((unsigned char)s[0])) return false;
  for (unsigned char c : s)
    if (!ident_char(c)) return false;
  return true;
}

// Names that print as :name without quotes.
bool plain_symbol(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view ops[] = {
      "+",  "-",  "*",  "/",   "%",  "**", "==", "===", "=~", "!~", "!",  "!=", "<=>", "<",
      "<=", ">",  ">=", "<<",  ">>", "[]", "[]=", "+@", "-@", "~",  "&",  "|",  "^",   "`"};
  // Operators have to match before the suffix rule at the end, where "!" would lose its last
  // character and leave an empty body that fails.
  for (auto op : ops)
    if (s == op) return true;
  if (s[0] == '$') {
    // Four forms print bare: one listed character ("$~"), a dash with one identifier character
    // ("$-w"), digits alone ("$12"), or an identifier. "$1a" fits none of them and gets quotes.
    std::string_view r = s.substr(1);
    if (r.size() == 1 && std::string_view("~*$?!@/\\;,.=:<>\"&`'+0123456789_").find(r[0]) !=
                             std::string_view::npos)
      return true;
    if (r.size() == 2 && r[0] == '-' && ident_char((unsigned char)r[1])) return true;
    bool digits = !r.empty();
    for (char c : r)
      if (c < '0' || c > '9') digits = false;
    return digits || all_ident(r);
  }
  if (s[0] == '@') {
    std::string_view r = s.substr(1);
    // A second "@" is dropped, a third is not: "@@a" is tested as "a", while "@@@a" leaves "@a"
    // and fails. No suffix is removed on this path, so "@a=" is quoted too.
    if (!r.empty() && r[0] == '@') r = r.substr(1);
    return all_ident(r);
  }
  char last = s.back();
  std::string_view body = s;
  // At most one suffix character comes off, so "a=" is plain but "a?=" leaves "a?" and is quoted.
  if (last == '?' || last == '!' || last == '=') body = s.substr(0, s.size() - 1);
  return all_ident(body);
}

zt_value sym_to_s(zt_value self) { return zt_sym_to_s(self); }
zt_value sym_to_sym(zt_value self) { return self; }

zt_value sym_inspect(zt_value self) {
  zt_value s = sym_str(self);
  std::string_view name = str_view(s);
  std::string out = ":";
  // The code range test is needed because the identifier test accepts high bytes without decoding
  // them; a name with broken bytes goes to inspect_bytes instead.
  if (plain_symbol(name) && enc::coderange(s) != enc::CR_BROKEN) {
    out.append(name);
  } else {
    out += inspect_bytes(s);
  }
  return zt::str_new(out, enc_index(s) == ENCIDX_USASCII && out.size() == name.size() + 1
                              ? ENCIDX_USASCII
                              : enc_index(s));
}

// Compares the two values themselves and never reads the names.
zt_value sym_eq(zt_value self, zt_value o) { return ZT_BOOL(self == o); }

zt_value sym_cmp(zt_value self, zt_value o) {
  // nil tells the caller that the two cannot be ordered; no conversion of a string operand is
  // tried.
  if (!ZT_SYMBOL_P(o)) return ZT_VALUE_NIL;
  return ZT_INT2FIX(zt_str_cmp(sym_str(self), sym_str(o)));
}

zt_value sym_length(zt_value self) { return zt_str_length(sym_str(self)); }

// Runs a String method on the symbol's name, dispatched by method name at call time. The result
// comes back as the method returned it, so callers that must answer a symbol intern it themselves.
zt_value via_string(zt_value self, const char *meth, int argc, const zt_value *argv) {
  zt_value s = zt_sym_to_s(self);
  return zt_funcall2(s, zt_intern(meth), argc, argv);
}

zt_value sym_upcase(zt_value self) { return zt_str_intern(via_string(self, "upcase", 0, nullptr)); }
zt_value sym_downcase(zt_value self) {
  return zt_str_intern(via_string(self, "downcase", 0, nullptr));
}
zt_value sym_capitalize(zt_value self) {
  return zt_str_intern(via_string(self, "capitalize", 0, nullptr));
}
zt_value sym_swapcase(zt_value self) {
  return zt_str_intern(via_string(self, "swapcase", 0, nullptr));
}
zt_value sym_succ(zt_value self) { return zt_str_intern(via_string(self, "succ", 0, nullptr)); }
zt_value sym_aref(int argc, const zt_value *argv, zt_value self) {
  // Not interned, unlike the case methods and succ: a piece of a symbol's name is handed back just
  // as String's "[]" returned it.
  return via_string(self, "[]", argc, argv);
}
zt_value sym_empty_p(zt_value self) { return ZT_BOOL(len(sym_str(self)) == 0); }
zt_value sym_encoding(zt_value self) { return enc::object_of(enc_index(sym_str(self))); }
zt_value sym_casecmp(zt_value self, zt_value o) {
  if (!ZT_SYMBOL_P(o)) return ZT_VALUE_NIL;
  zt_value a = zt_sym_to_s(self), b = zt_sym_to_s(o);
  // Interned on the first call and kept for later ones.
  static zt_ident id_casecmp = zt_intern("casecmp");
  return zt_funcall(a, id_casecmp, 1, b);
}
zt_value sym_match(zt_value self, zt_value o) {
  return zt_funcall(zt_sym_to_s(self), ids().match, 1, o);
}

// The block of Symbol#to_proc: calls the method on its first argument.
zt_value sym_proc_call(zt_value yielded, zt_value sym, int argc, const zt_value *argv, zt_value) {
  if (argc < 1) {
    // With no arguments the yielded value serves as receiver; ZT_VALUE_UNDEF marks that there was
    // none, which differs from yielding nil.
    if (yielded == ZT_VALUE_UNDEF) zt_raise(zt_eArgError, "no receiver given");
    return zt_funcall2(yielded, ZT_SYM_TO_ID(sym), 0, nullptr);
  }
  // The first argument is the receiver and the rest are passed on: for :+ called with 3 and 4,
  // this sends + to 3 with the argument 4.
  return zt_funcall2(argv[0], ZT_SYM_TO_ID(sym), argc - 1, argv + 1);
}

// The symbol travels as the proc's data value and reaches sym_proc_call as its sym parameter.
zt_value sym_to_proc(zt_value self) { return zt_proc_new(sym_proc_call, self); }

zt_value sym_s_all_symbols(zt_value) { return zt_sym_all_symbols(); }

}  // namespace

void init_symbol_methods() {
  // The weak definition above starts at 0, so the class is created here unless another unit has
  // already set the global.
  if (!zt_cSymbol) zt_cSymbol = zt_define_class("Symbol", zt_cObject);
  zt_include_module(zt_cSymbol, zt_mComparable);
  // Removing both the allocator and "new" leaves scripts no way to construct a symbol object
  // directly.
  zt_undef_alloc_func(zt_cSymbol);
  zt_undef_method(zt_singleton_class(zt_cSymbol), "new");
  zt::define_singleton_methods(zt_cSymbol, {{"all_symbols", fn(sym_s_all_symbols), 0}});
  zt::define_methods(zt_cSymbol, {
                                     {"to_s", fn(sym_to_s), 0},
                                     {"id2name", fn(sym_to_s), 0},
                                     {"name", fn(sym_to_s), 0},
                                     {"to_sym", fn(sym_to_sym), 0},
                                     {"to_proc", fn(sym_to_proc), 0},
                                     {"inspect", fn(sym_inspect), 0},
                                     {"==", fn(sym_eq), 1},
                                     {"===", fn(sym_eq), 1},
                                     {"<=>", fn(sym_cmp), 1},
                                     {"casecmp", fn(sym_casecmp), 1},
                                     {"=~", fn(sym_match), 1},
                                     {"length", fn(sym_length), 0},
                                     {"size", fn(sym_length), 0},
                                     {"empty?", fn(sym_empty_p), 0},
                                     {"upcase", fn(sym_upcase), 0},
                                     {"downcase", fn(sym_downcase), 0},
                                     {"capitalize", fn(sym_capitalize), 0},
                                     {"swapcase", fn(sym_swapcase), 0},
                                     {"succ", fn(sym_succ), 0},
                                     {"next", fn(sym_succ), 0},
                                     {"[]", fn(sym_aref), -1},
                                     {"slice", fn(sym_aref), -1},
                                     {"encoding", fn(sym_encoding), 0},
                                 });
}

}  // namespace zt::str
