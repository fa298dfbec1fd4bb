// Marshal.dump: writes the 4.8 form, links repeated objects ('@') and symbols (';').
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "marshal/marshal.h"
#include "numeric/numeric.h"
#include "vm/vm.h"

namespace zt::marshal {

namespace {

constexpr size_t FLUSH_AT = 64 * 1024;
// how many elements ahead a container's identity entries are brought into the cache
constexpr long AHEAD = 8;

// The dump's side memory (its tables, its buffer) lives only as long as the dump or passes to
// the result String, which counts it then: its growth is not counted towards the next
// collection, which could free none of it.
void *side_realloc(void *p, size_t n) {
  void *q = realloc(p, n);
  if (!q) {
    zt_gc();
    q = realloc(p, n);
    if (!q) zt_memerror();
  }
  return q;
}
void *side_calloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) zt_memerror();
  void *p = side_realloc(nullptr, n * size);
  memset(p, 0, n * size);
  return p;
}

// Word -> link index, open addressing with linear probes; key 0 marks an empty entry (0 is
// false, never registered). With marks set, the keys are collector roots: a registered
// object stays alive for the dump, so its address is never reused and taken for a link.
class WordTable : public RootList {
 public:
  explicit WordTable(bool marks) : marks_(marks) {}
  ~WordTable() override { free(e_); }
  long find(uint64_t k) const {
    if (!e_) return -1;
    for (size_t j = slot(k);; j = (j + 1) & mask_) {
      if (e_[j].key == k) return e_[j].index;
      if (e_[j].key == 0) return -1;
    }
  }
  void insert(uint64_t k, long index) {
    if ((count_ + 1) * 10 > (mask_ + 1) * 7) grow();
    size_t j = slot(k);
    while (e_[j].key) j = (j + 1) & mask_;
    e_[j] = {k, index};
    count_++;
  }
  size_t size() const { return count_; }
  // Brings k's first entry into the cache ahead of its find.
  void prefetch(uint64_t k) const {
    if (e_) __builtin_prefetch(&e_[slot(k)]);
  }
  void mark() override {
    if (!marks_ || !e_) return;
    for (size_t i = 0; i <= mask_; i++)
      if (e_[i].key) mark_value((zt_value)e_[i].key);
  }

 private:
  struct Entry {
    uint64_t key;
    long index;
  };
  Entry *e_ = nullptr;
  size_t mask_ = 0, count_ = 0;
  bool marks_;
  // every bit counts: flonum keys differ mostly in their high bits
  size_t slot(uint64_t k) const {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return (size_t)k & mask_;
  }
  void grow() {
    size_t cap = e_ ? (mask_ + 1) * 2 : 256;
    auto *n = static_cast<Entry *>(side_calloc(cap, sizeof(Entry)));
    Entry *old = e_;
    size_t old_cap = e_ ? mask_ + 1 : 0;
    e_ = n;
    mask_ = cap - 1;
    for (size_t i = 0; i < old_cap; i++)
      if (old[i].key) {
        size_t j = slot(old[i].key);
        while (e_[j].key) j = (j + 1) & mask_;
        e_[j] = old[i];
      }
    free(old);
  }
};

// Heap object -> link index, mapped directly by the object's slot ordinal: the objects of one
// record lie side by side in the heap, so their entries share cache lines. An entry holds
// index + 1 (0: none); blocks of entries are made on first use. Every object entered stays
// alive while the table lives, so its slot is never reused for a new object during the dump
// and mistaken for a link.
class SlotTable : public RootList {
 public:
  ~SlotTable() override {
    for (uint32_t *b : blocks_) free(b);
  }
  long find(size_t ord) const {
    size_t b = ord >> SHIFT;
    if (b >= blocks_.size() || !blocks_[b]) return -1;
    return (long)blocks_[b][ord & MASK] - 1;
  }
  // index < UINT32_MAX
  void insert(size_t ord, long index) {
    size_t b = ord >> SHIFT;
    if (b >= blocks_.size()) blocks_.resize(b + 1, nullptr);
    if (!blocks_[b]) blocks_[b] = static_cast<uint32_t *>(side_calloc(MASK + 1, sizeof(uint32_t)));
    blocks_[b][ord & MASK] = (uint32_t)(index + 1);
  }
  void mark() override {
    size_t n = 0;
    for (size_t b = 0; b < blocks_.size(); b++) {
      const uint32_t *e = blocks_[b];
      if (!e) continue;
      for (size_t i = 0; i <= MASK; i++)
        if (e[i]) {
          mark_value(heap_slot_at(b << SHIFT | i));
          mark_run(++n);
        }
    }
  }

 private:
  static constexpr size_t SHIFT = 12, MASK = (1 << SHIFT) - 1;
  std::vector<uint32_t *> blocks_;
};

int push_pair(zt_value key, zt_value val, zt_value arg) {
  auto *v = reinterpret_cast<std::vector<zt_value> *>(arg);
  v->push_back(key);
  v->push_back(val);
  return ZT_ST_CONTINUE;
}

class Dumper {
 public:
  explicit Dumper(zt_value port) : port_(port) {}
  ~Dumper() { free(buf_); }

  void header() {
    byte((char)MAJOR);
    byte((char)MINOR);
  }

  void object(zt_value obj, int limit);

  zt_value finish() {
    if (port_ == ZT_VALUE_NIL) {
      buf_ = static_cast<char *>(side_realloc(buf_, len_ + 1));
      cap_ = len_;
      add_heap_pressure(len_ + 1);
      zt_value s = str_new_owned(buf_, (long)len_, (long)len_, ENCIDX_ASCII8BIT);
      buf_ = nullptr;
      return s;
    }
    flush();
    return port_;
  }

 private:
  zt_value port_;
  // the bytes written; the result String takes this buffer (cap_ + 1 bytes, for the NUL)
  char *buf_ = nullptr;
  size_t len_ = 0, cap_ = 0;
  WordTable symbols_{false};
  // heap objects by slot; the rest (flonums) by value word
  SlotTable slots_;
  WordTable objects_{true};
  bool words_hold_slots_ = false;  // a heap object's index outgrew the slot table's entries
  long next_index_ = 0;
  std::unordered_map<int, zt_value> encoding_names_;
  // what the dump made (the results of hooks, encoding names), alive until it ends
  RootedVector keep_;
  // the entries of the hashes being written, keys and values by turns
  RootedVector pairs_;

  void flush() {
    if (port_ == ZT_VALUE_NIL || len_ == 0) return;
    zt_value s = str_new(std::string_view(buf_, len_), ENCIDX_ASCII8BIT);
    len_ = 0;
    zt_funcall(port_, ids.write, 1, s);
  }
  void room(size_t n) {
    if (cap_ - len_ >= n) return;
    size_t cap = cap_ ? cap_ * 2 : 256;
    while (cap - len_ < n) cap *= 2;
    buf_ = static_cast<char *>(side_realloc(buf_, cap + 1));
    cap_ = cap;
  }
  void byte(char c) {
    room(1);
    buf_[len_++] = c;
  }
  void put(const void *p, size_t n) {
    room(n);
    memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void w_long(int64_t x);
  void w_bytes(std::string_view b) {
    w_long((int64_t)b.size());
    put(b.data(), b.size());
    if (len_ >= FLUSH_AT) flush();
  }
  void prefetch(zt_value v) const {
    if (ZT_FLONUM_P(v)) objects_.prefetch(v);
  }
  void w_float(double d);
  void w_symbol(zt_ident id);
  void w_unique(zt_value klass, bool is_module);
  void w_extended(zt_value klass, bool check);
  void w_class(char type, zt_value obj, bool check);
  void w_uclass(zt_value obj, zt_value base);
  long find_obj(zt_value obj) const {
    if (long ord = heap_slot_ordinal(obj); ord >= 0) {
      if (long at = slots_.find((size_t)ord); at >= 0 || !words_hold_slots_) return at;
    }
    return objects_.find(obj);
  }
  // The hook obj's class offers, as respond_to?(name, true) answers: 1 marshal_dump, 2 _dump,
  // 0 neither. While respond_to? and respond_to_missing? are the built-in ones, the answer
  // follows from the method tables alone: it is kept per class until the method serial moves.
  struct HookEntry {
    zt_value klass = 0;
    uint64_t serial = 0;
    int hook = 0;
  };
  HookEntry hooks_[64];
  int hook_of(zt_value obj);
  void register_obj(zt_value obj) {
    long index = next_index_++;
    long ord = heap_slot_ordinal(obj);
    if (ord < 0) return objects_.insert(obj, index);
    if (index < (long)UINT32_MAX) return slots_.insert((size_t)ord, index);
    words_hold_slots_ = true;
    objects_.insert(obj, index);
  }
  int encoding_of(zt_value obj);  // -1: none to record
  bool has_ivars(zt_value obj, IvarTable *&tbl);
  void w_ivars(zt_value enc_src, IvarTable *tbl, int limit);
  void w_encoding_pair(int encidx, int limit);
  void w_bignum(zt_value v);
  void w_range(zt_value obj, int limit);
};

void Dumper::w_long(int64_t x) {
  if (x == 0) return byte(0);
  if (0 < x && x < 123) return byte((char)(x + 5));
  if (-124 < x && x < 0) return byte((char)((x - 5) & 0xff));
  char buf[9];
  int i = 1;
  for (; i <= 8; i++) {
    buf[i] = (char)(x & 0xff);
    x >>= 8;  // arithmetic
    if (x == 0) {
      buf[0] = (char)i;
      break;
    }
    if (x == -1) {
      buf[0] = (char)-i;
      break;
    }
  }
  put(buf, (size_t)i + 1);
}

// Shortest digits that read back; "inf", "-inf", "nan", "0", "-0".
void Dumper::w_float(double d) {
  std::string s;
  if (std::isinf(d)) s = d < 0 ? "-inf" : "inf";
  else if (std::isnan(d)) s = "nan";
  else if (d == 0.0) s = std::signbit(d) ? "-0" : "0";
  else {
    std::string digits;
    int decpt;
    float_shortest(std::fabs(d), digits, decpt);
    if (d < 0) s += '-';
    int digs = (int)digits.size();
    if (decpt < -3 || decpt > digs) {
      s += digits[0];
      if (digs > 1) {
        s += '.';
        s.append(digits, 1, std::string::npos);
      }
      s += 'e';
      s += std::to_string(decpt - 1);
    } else if (decpt > 0) {
      s.append(digits, 0, (size_t)decpt);
      if (digs > decpt) {
        s += '.';
        s.append(digits, (size_t)decpt, std::string::npos);
      }
    } else {
      s += "0.";
      s.append((size_t)-decpt, '0');
      s += digits;
    }
  }
  w_bytes(s);
}

void Dumper::w_symbol(zt_ident id) {
  if (long at = symbols_.find(id); at >= 0) {
    byte(SYMLINK);
    w_long(at);
    return;
  }
  std::string_view name = id_name(id);
  bool ascii = true;
  for (char c : name) ascii &= (unsigned char)c < 0x80;
  if (!ascii) byte(IVAR);
  byte(SYMBOL);
  w_bytes(name);
  symbols_.insert(id, (long)symbols_.size());
  if (!ascii) {
    w_long(1);
    w_symbol(ids.E);
    byte(TRUE);
  }
}

void Dumper::w_unique(zt_value klass, bool is_module) {
  ClassExt *e = class_ext(klass);
  if (e->name == ZT_VALUE_NIL)
    raise_fmt(zt_eTypeError, "can't dump anonymous %s %s", is_module ? "module" : "class",
              class_name_of(klass).c_str());
  w_symbol(zt_intern2(zt_string_ptr(e->name), (long)zt_string_length(e->name)));
}

// Modules extended into obj's singleton class, most recent first.
void Dumper::w_extended(zt_value klass, bool check) {
  if (check && is_singleton(klass)) {
    ClassExt *e = class_ext(klass);
    st_table *mt = method_table(klass), *iv = e->iv_tbl;
    if ((mt && (mt->num_entries & (~0ULL >> 1))) || (iv && (iv->num_entries & (~0ULL >> 1))))
      raise_str(zt_eTypeError, "singleton can't be dumped");
    klass = e->super;
  }
  while (klass && ZT_BUILTIN_TYPE(klass) == T_ICLASS) {
    byte(EXTENDED);
    w_unique(class_ext(klass)->module, true);
    klass = class_ext(klass)->super;
  }
}

void Dumper::w_class(char type, zt_value obj, bool check) {
  zt_value klass = zt_class_of(obj);
  w_extended(klass, check);
  byte(type);
  w_unique(real_class(klass), false);
}

void Dumper::w_uclass(zt_value obj, zt_value base) {
  zt_value klass = zt_class_of(obj);
  w_extended(klass, true);
  klass = real_class(klass);
  if (klass != base) {
    byte(UCLASS);
    w_unique(klass, false);
  }
}

int Dumper::encoding_of(zt_value obj) {
  int t = ZT_BUILTIN_TYPE(obj);
  if (t == T_STRING) {
    int idx = enc_index(obj);
    return idx == ENCIDX_ASCII8BIT ? -1 : idx;
  }
  if (t == T_REGEXP) {
    auto *o = (zt_regexp_object *)ZT_SLOT(obj);
    if (zt_reg_options(obj) & 32) return -1;
    std::string_view src = o->src ? str_view(o->src) : std::string_view();
    for (char c : src)
      if ((unsigned char)c >= 0x80) return o->src ? enc_index(o->src) : ENCIDX_UTF8;
    return ENCIDX_USASCII;
  }
  return -1;
}

bool Dumper::has_ivars(zt_value obj, IvarTable *&tbl) {
  tbl = nullptr;
  int t = ZT_BUILTIN_TYPE(obj);
  if (t == T_CLASS || t == T_MODULE) {  // its own table, read by w_ivars
    st_table *iv = class_ext(obj)->iv_tbl;
    if (iv && (iv->num_entries & (~0ULL >> 1))) return true;
  } else if (t != T_OBJECT) {
    IvarTable *g = ivar_table(obj, false);
    if (g && !g->items.empty()) tbl = g;
  }
  return tbl || encoding_of(obj) >= 0;
}

void Dumper::w_encoding_pair(int encidx, int limit) {
  if (encidx == ENCIDX_USASCII || encidx == ENCIDX_UTF8) {
    w_symbol(ids.E);
    object(encidx == ENCIDX_UTF8 ? ZT_VALUE_TRUE : ZT_VALUE_FALSE, limit);
    return;
  }
  w_symbol(ids.encoding);
  auto it = encoding_names_.find(encidx);
  zt_value name;
  if (it != encoding_names_.end()) {
    name = it->second;
  } else {
    zt_encoding_def *enc = zt_enc_from_index(encidx);
    name = str_new(enc && enc->name ? enc->name : "ASCII-8BIT", ENCIDX_ASCII8BIT);
    keep_.v.push_back(name);
    encoding_names_.emplace(encidx, name);
  }
  object(name, limit);
}

// The encoding first, then the instance variables.
void Dumper::w_ivars(zt_value enc_src, IvarTable *tbl, int limit) {
  int enc = encoding_of(enc_src);
  // copy: dumping a value may run code that changes the table
  RootedVector items;
  std::vector<zt_ident> names;
  std::vector<std::pair<zt_ident, zt_value>> own;
  int t = ZT_BUILTIN_TYPE(enc_src);
  if (!tbl && (t == T_CLASS || t == T_MODULE)) ivar_list(enc_src, own);
  for (auto &p : tbl ? tbl->items : own) {
    if (p.first == ids.E || p.first == ids.encoding) continue;
    names.push_back(p.first);
    items.v.push_back(p.second);
  }
  w_long((int64_t)names.size() + (enc >= 0 ? 1 : 0));
  if (enc >= 0) w_encoding_pair(enc, limit < 0 ? limit : limit + 1);
  for (size_t i = 0; i < names.size(); i++) {
    w_symbol(names[i]);
    object(items.v[i], limit);
  }
}

// sign, the count of 16-bit words, then the magnitude's bytes, least significant first
void Dumper::w_bignum(zt_value v) {
  Mpz z(v);
  byte(mpz_sgn(z) < 0 ? '-' : '+');
  size_t count = 0;
  std::string bytes((mpz_sizeinbase(z, 2) + 7) / 8 + 2, '\0');
  mpz_export(bytes.data(), &count, -1, 1, 0, 0, z);
  bytes.resize(count);
  if (bytes.size() % 2) bytes += '\0';
  w_long((int64_t)bytes.size() / 2);
  put(bytes.data(), bytes.size());
}

// Range: an object of three instance variables
void Dumper::w_range(zt_value obj, int limit) {
  zt_value b, e;
  int excl;
  zt_range_values(obj, &b, &e, &excl);
  w_class(OBJECT, obj, true);
  w_long(3);
  w_symbol(ids.excl);
  object(ZT_BOOL(excl), limit);
  w_symbol(ids.begin);
  object(b, limit);
  w_symbol(ids.end);
  object(e, limit);
}

int Dumper::hook_of(zt_value obj) {
  zt_value klass = zt_class_of(obj);
  uint64_t serial = method_cache_serial();
  HookEntry &e = hooks_[(klass / sizeof(zt_heap_slot)) & 63];
  if (e.klass == klass && e.serial == serial) return e.hook;
  auto builtin = [&](zt_ident id) {
    MethodEntry *me = find_method(klass, id);
    return me && me->kind == MethodKind::CFunc && me->owner == zt_mKernel;
  };
  if (!builtin(id_respond_to) || !builtin(id_respond_to_missing))
    return zt_obj_respond_to(obj, ids.marshal_dump, 1) ? 1 : zt_obj_respond_to(obj, ids.dump, 1) ? 2 : 0;
  auto defined = [&](zt_ident id) {
    MethodEntry *me = find_method(klass, id);
    return me && me->kind != MethodKind::NotImpl;
  };
  e = {klass, serial, defined(ids.marshal_dump) ? 1 : defined(ids.dump) ? 2 : 0};
  return e.hook;
}

void Dumper::object(zt_value obj, int limit) {
  check_stack();
  if (limit == 0) raise_str(zt_eArgError, "exceed depth limit");
  --limit;
  if (!ZT_SPECIAL_CONST_P(obj) || ZT_FLONUM_P(obj)) {
    if (long at = find_obj(obj); at >= 0) {
      byte(LINK);
      w_long(at);
      return;
    }
  }
  if (obj == ZT_VALUE_NIL) return byte(NIL);
  if (obj == ZT_VALUE_TRUE) return byte(TRUE);
  if (obj == ZT_VALUE_FALSE) return byte(FALSE);
  if (ZT_FIXNUM_P(obj)) {
    int64_t n = ZT_FIX2LONG(obj);
    if (n >= -(1LL << 30) && n < (1LL << 30)) {
      byte(FIXNUM);
      w_long(n);
      return;
    }
    // written as a big integer, which takes an index of its own and is never linked
    if (limit == 0) raise_str(zt_eArgError, "exceed depth limit");
    ++next_index_;
    byte(BIGNUM);
    return w_bignum(obj);
  }
  if (ZT_SYMBOL_P(obj)) return w_symbol(ZT_SYM_TO_ID(obj));
  if (ZT_FLONUM_P(obj)) {
    register_obj(obj);
    byte(FLOAT);
    return w_float(zt_float_value(obj));
  }
  if (ZT_SPECIAL_CONST_P(obj)) raise_fmt(zt_eTypeError, "can't dump %s", zt_obj_classname(obj));

  int type = ZT_BUILTIN_TYPE(obj);
  if (type != T_CLASS && type != T_MODULE) {
    int hook = hook_of(obj);
    if (hook == 1) {
      register_obj(obj);
      zt_value v = zt_funcall(obj, ids.marshal_dump, 0);
      keep_.v.push_back(v);
      w_class(USRMARSHAL, obj, false);
      return object(v, limit);
    }
    if (hook == 2) {
      zt_value v = zt_funcall(obj, ids.dump, 1, ZT_INT2FIX(limit));
      keep_.v.push_back(v);
      if (zt_type(v) != T_STRING) raise_str(zt_eTypeError, "_dump() must return string");
      IvarTable *tbl = nullptr, *tbl2 = nullptr;
      bool hasiv = has_ivars(obj, tbl);
      if (!hasiv && has_ivars(v, tbl2)) {
        hasiv = true;
        tbl = tbl2;
      }
      if (hasiv) byte(IVAR);
      w_class(USERDEF, obj, false);
      w_bytes(str_view(v));
      if (hasiv) w_ivars(v, tbl, limit);  // the string's encoding, either's variables
      register_obj(obj);
      return;
    }
  }

  register_obj(obj);
  IvarTable *tbl = nullptr;
  bool hasiv = has_ivars(obj, tbl);
  if (hasiv) byte(IVAR);

  switch (type) {
    case T_CLASS:
      if (is_singleton(obj)) raise_str(zt_eTypeError, "singleton class can't be dumped");
      byte(CLASS);
      if (class_ext(obj)->name == ZT_VALUE_NIL)
        raise_fmt(zt_eTypeError, "can't dump anonymous class %s", class_name_of(obj).c_str());
      w_bytes(str_view(class_ext(obj)->name));
      break;
    case T_MODULE:
      byte(MODULE);
      if (class_ext(obj)->name == ZT_VALUE_NIL)
        raise_fmt(zt_eTypeError, "can't dump anonymous module %s", class_name_of(obj).c_str());
      w_bytes(str_view(class_ext(obj)->name));
      break;
    case T_FLOAT:
      byte(FLOAT);
      w_float(zt_float_value(obj));
      break;
    case T_BIGNUM:
      byte(BIGNUM);
      w_bignum(obj);
      break;
    case T_STRING:
      w_uclass(obj, zt_cString);
      byte(STRING);
      w_bytes(str_view(obj));
      break;
    case T_REGEXP: {
      w_uclass(obj, zt_cRegexp);
      byte(REGEXP);
      auto *o = (zt_regexp_object *)ZT_SLOT(obj);
      w_bytes(o->src ? str_view(o->src) : std::string_view());
      int opts = zt_reg_options(obj);
      int enc = encoding_of(obj);
      if (enc >= 0 && enc != ENCIDX_USASCII) opts |= 16;  // non-ASCII source: fixed encoding
      byte((char)opts);
      break;
    }
    case T_ARRAY: {
      w_uclass(obj, zt_cArray);
      byte(ARRAY);
      long n = (long)zt_array_length(obj);
      w_long(n);
      for (long i = 0; i < n && i < (long)zt_array_length(obj) && i < AHEAD; i++)
        prefetch(zt_array_ptr(obj)[i]);
      for (long i = 0; i < n && i < (long)zt_array_length(obj); i++) {
        if (i + AHEAD < (long)zt_array_length(obj)) prefetch(zt_array_ptr(obj)[i + AHEAD]);
        object(zt_array_ptr(obj)[i], limit);
      }
      break;
    }
    case T_HASH: {
      w_uclass(obj, zt_cHash);
      if (zt_funcall(obj, ids.default_proc, 0) != ZT_VALUE_NIL)
        raise_str(zt_eTypeError, "can't dump hash with default proc");
      zt_value ifnone = ((zt_hash_object *)ZT_SLOT(obj))->ifnone;
      byte(ifnone == ZT_VALUE_NIL ? HASH : HASH_DEF);
      // copied: dumping a value may run code that changes the hash
      size_t base = pairs_.v.size();
      zt_hash_foreach(obj, push_pair, (zt_value)&pairs_.v);
      size_t n = (pairs_.v.size() - base) / 2;
      w_long((int64_t)n);
      for (size_t i = base; i < pairs_.v.size() && i < base + 2 * AHEAD; i++) prefetch(pairs_.v[i]);
      for (size_t i = 0; i < n; i++) {
        size_t at = base + 2 * i;
        if (i + AHEAD < n) {
          prefetch(pairs_.v[at + 2 * AHEAD]);
          prefetch(pairs_.v[at + 2 * AHEAD + 1]);
        }
        object(pairs_.v[at], limit);
        object(pairs_.v[at + 1], limit);
      }
      pairs_.v.resize(base);
      if (ifnone != ZT_VALUE_NIL) object(ifnone, limit);
      break;
    }
    case T_STRUCT: {
      if (ZT_TEST(zt_obj_is_kind_of(obj, zt_cRange))) {
        w_range(obj, limit);
        break;
      }
      w_class(STRUCT, obj, true);
      zt_value mem = zt_struct_members(obj);
      long n = struct_len(obj);
      w_long(n);
      for (long i = 0; i < n; i++) {
        w_symbol(ZT_SYM_TO_ID(zt_array_ptr(mem)[i]));
        object(struct_ptr(obj)[i], limit);
      }
      break;
    }
    case T_OBJECT: {
      w_class(OBJECT, obj, true);
      std::vector<std::pair<zt_ident, zt_value>> list;
      ivar_list(obj, list);
      RootedVector items;
      std::vector<zt_ident> names;
      for (auto &p : list) {
        names.push_back(p.first);
        items.v.push_back(p.second);
      }
      w_long((int64_t)names.size());
      for (size_t i = 0; i < names.size(); i++) {
        w_symbol(names[i]);
        object(items.v[i], limit);
      }
      break;
    }
    case T_RATIONAL:
    case T_COMPLEX: {
      // the pair of parts, as their marshal_dump gives it
      w_class(USRMARSHAL, obj, false);
      zt_value pair = zt_ary_new_from_args(2, ZT_SLOT(obj)->payload[0], ZT_SLOT(obj)->payload[1]);
      keep_.v.push_back(pair);
      object(pair, limit);
      break;
    }
    case T_DATA: {
      if (!zt_obj_respond_to(obj, ids.dump_data, 1))
        raise_fmt(zt_eTypeError, "no _dump_data is defined for class %s", zt_obj_classname(obj));
      zt_value v = zt_funcall(obj, ids.dump_data, 0);
      keep_.v.push_back(v);
      w_class(DATA, obj, true);
      object(v, limit);
      break;
    }
    default:
      raise_fmt(zt_eTypeError, "can't dump %s", zt_obj_classname(obj));
  }
  if (hasiv) w_ivars(obj, tbl, limit);
}

}  // namespace

zt_value dump(zt_value obj, zt_value port, int limit) {
  Dumper d(port);
  d.header();
  d.object(obj, limit);
  return d.finish();
}

}  // namespace zt::marshal
