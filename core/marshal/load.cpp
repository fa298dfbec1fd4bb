// Marshal.load: reads the 4.8 form from a String or a port. Every length and index is
// checked against what is left, so damaged input raises ArgumentError or TypeError.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "array/array.h"
#include "marshal/marshal.h"
#include "numeric/numeric.h"
#include "vm/vm.h"

namespace zt::marshal {

namespace {

// Being noreturn, it lets a caller stop here without making up a value to return.
[[noreturn]] void too_short() { raise_str(zt_eArgError, "marshal data too short"); }

// At 4 bytes an entry this is a reservation of 64 MiB; a longer list still grows through push.
constexpr size_t kReserveMax = (size_t)1 << 24;  // objects reserved up front at most

// The objects read so far, by link index, in 4 bytes each: a heap object by its slot ordinal
// (low bit set), any other value by its place in others_. Each entry has two bits of state
// besides. The collector keeps every object of the list while it lives.
class ObjectList : public RootList {
 public:
  // LINKED once a link has returned the entry; KEY_COPY when it is a string frozen in place as
  // a hash key, whose links get an unfrozen copy instead
  enum : uint8_t { LINKED = 1, KEY_COPY = 2 };

  size_t size() const { return e_.size(); }
  void reserve(size_t n) { e_.reserve(n); }
  void push(zt_value v) {
    // A fresh zero word is added at entries 0, 32, 64 and so on, so every index of e_ has its two
    // state bits, both clear to begin with.
    if (e_.size() % 32 == 0) state_.push_back(0);
    e_.push_back(encode(v));
  }
  // There is no range check here: the index must be below size(), which the LINK case of r_object0
  // and hash_store test before they ask.
  zt_value operator[](size_t at) const {
    uint32_t x = e_[at];
    return x & 1 ? heap_slot_at(x >> 1) : others_[x >> 1];
  }
  // Replaces the value behind an index already given out. The old place in others_ is emptied but
  // not removed, since the places held by other entries must not shift. The state bits stay as
  // they were, so a caller that needs them changed calls set_state too.
  void set(size_t at, zt_value v) {
    uint32_t x = e_[at];
    if (!(x & 1)) others_[x >> 1] = ZT_VALUE_NIL;  // no longer held
    e_[at] = encode(v);
  }
  // Entry 35, for example, is in word 1 at bit 6 (35 % 32 = 3, two bits each).
  uint8_t state(size_t at) const { return (uint8_t)(state_[at / 32] >> (at % 32 * 2) & 3); }
  // Overwrites both bits; to add a flag, pass the old state or'ed with it, as linked does.
  void set_state(size_t at, uint8_t st) {
    uint64_t &w = state_[at / 32];
    unsigned sh = (unsigned)(at % 32 * 2);
    w = (w & ~((uint64_t)3 << sh)) | (uint64_t)st << sh;
  }
  // A value replaced by set is not marked from here any more: its slot number was overwritten or
  // its place in others_ set to nil.
  void mark() override {
    size_t n = 0;
    for (uint32_t x : e_)
      if (x & 1) {
        mark_value(heap_slot_at(x >> 1));
        mark_run(++n);
      }
    for (zt_value v : others_) {
      mark_value(v);
      mark_run(++n);
    }
  }

 private:
  // Slot 5 is stored as 11 (5 << 1 | 1), others_[5] as 10, so the low bit alone tells which way to
  // decode.
  std::vector<uint32_t> e_;
  std::vector<zt_value> others_;
  std::vector<uint64_t> state_;  // 32 entries a word

  // A heap object whose ordinal needs more than 31 bits goes to others_ like a non-heap value.
  // Each call for such a value appends a new place, even if the same value is there already.
  uint32_t encode(zt_value v) {
    long ord = heap_slot_ordinal(v);
    if (ord >= 0 && ord < (1L << 31)) return (uint32_t)ord << 1 | 1;
    // A place must fit in 31 bits as well, or the shift below would drop its top bit and the entry
    // would name another value.
    if (others_.size() >= ((size_t)1 << 31)) zt_memerror();
    others_.push_back(v);
    return (uint32_t)(others_.size() - 1) << 1;
  }
};

// Recursive reader of one dump. r_object0 takes a type byte, builds the value and calls back for
// its parts. Links are bare indexes, so entry must be called in the same order in which Dumper
// numbered its objects; one call too many or too few shifts every later link. Symbols have their
// own numbering in symbols_.
class Loader {
 public:
  // A nil port means the bytes come from a String, and set_source must then be called before
  // anything is read.
  Loader(zt_value port, zt_value proc) : port_(port), proc_(proc) {}
  // Reads a frozen view of str: a proc that changes str can't change what is read.
  void set_source(zt_value str) {
    src_.v.push_back(zt_str_new_frozen(str));
    data_ = str_view(src_.v.back());
    // An object read takes two bytes or more, so half the length bounds the list: reserved
    // once (pages never written cost no memory), it is not copied as it grows.
    size_t most = std::min<size_t>(data_.size() / 2, kReserveMax);
    // A 10-byte source reserves 5 entries; from 32 MiB up the fixed maximum applies. A port has no
    // known length, so its list starts without a reservation.
    objects_.reserve(most);
  }

  // Must run before the first object, as it consumes the two version bytes. Another major or a
  // newer minor is refused, while an older minor only warns: with 4.8 expected, 4.9 and 3.8 raise,
  // 4.7 goes on.
  void header() {
    int major = r_byte(), minor = r_byte();
    if (major != MAJOR || minor > MINOR)
      raise_fmt(zt_eTypeError,
                "incompatible marshal file format (can't be read)\n\tformat version %d.%d required; %d.%d given",
                MAJOR, MINOR, major, minor);
    if (minor != MINOR)
      zt_warning("incompatible marshal file format (can be read)\n\tformat version %d.%d required; %d.%d given",
                 MAJOR, MINOR, major, minor);
  }

  // Reads one complete value and hands it to the proc. The wrappers (IVAR, EXTENDED, UCLASS)
  // recurse into r_object0 instead, so the proc sees the value once, after its variables, modules
  // and class are set.
  zt_value r_object() { return leave(r_object0(nullptr, nullptr)); }

 private:
  zt_value port_;  // nil when reading data_
  zt_value proc_;
  RootedVector src_;       // the frozen source string, whose bytes data_ views
  std::string_view data_;
  // Never passes data_.size(), as every advance is checked first; the subtraction data_.size() -
  // pos_ therefore can't wrap.
  size_t pos_ = 0;
  ObjectList objects_;
  // Indexed by symbol link; 0 stands for a symbol whose name is still being read.
  std::vector<zt_ident> symbols_;

  using Mods = std::vector<zt_value>;

  // Gives 0 to 255 from either source; r_long casts to signed char where the sign matters. Running
  // out raises ArgumentError for a String but EOFError for a port.
  int r_byte() {
    if (port_ == ZT_VALUE_NIL) {
      if (pos_ >= data_.size()) too_short();
      return (unsigned char)data_[pos_++];
    }
    zt_value v = zt_funcall(port_, ids.getbyte, 0);
    if (v == ZT_VALUE_NIL) raise_str(zt_eEOFError, "end of file reached");
    return (int)(zt_num2long(v) & 0xff);
  }

  // Inverse of Dumper::w_long. The first byte, taken as signed, is zero, a small number moved away
  // from zero by 5, or, from 1 to 4 and -1 to -4, the count of little-endian bytes that follow.
  int64_t r_long() {
    int c = (signed char)r_byte();
    if (c == 0) return 0;
    if (c > 0) {
      // Byte 6 is 1 and byte 127 is 122.
      if (4 < c && c < 128) return c - 5;
      int64_t x = 0;
      // The bytes 02 2c 01 give 0x2c + 0x100 = 300. Four bytes at most are read, so the result
      // can't turn negative.
      for (int i = 0; i < c; i++) x |= (int64_t)r_byte() << (8 * i);
      return x;
    }
    // Byte 0xfa is -6 as signed, which gives -1.
    if (-129 < c && c < -4) return c + 5;
    c = -c;
    // Starting from all ones leaves the bytes not present as sign extension: ff 7f clears the low
    // byte, puts 0x7f there and gives -129.
    int64_t x = -1;
    for (int i = 0; i < c; i++) {
      x &= ~((int64_t)0xff << (8 * i));
      x |= (int64_t)r_byte() << (8 * i);
    }
    return x;
  }

  // The bytes view the source, or buf when reading a port.
  std::string_view r_bytes0(int64_t len, std::string &buf) {
    if (len < 0) raise_str(zt_eArgError, "negative string size (or size too big)");
    if (port_ == ZT_VALUE_NIL) {
      // Tested before any use of the length, so a huge claimed size allocates nothing.
      if ((uint64_t)len > data_.size() - pos_) too_short();
      std::string_view s = data_.substr(pos_, (size_t)len);
      pos_ += (size_t)len;
      return s;
    }
    // An empty read doesn't call the port at all.
    if (len == 0) return {};
    zt_value n = ZT_LONG2NUM(len);
    zt_value s = zt_funcall(port_, ids.read, 1, n);
    if (s == ZT_VALUE_NIL) too_short();
    s = check_string(s);
    // A port that returns more than was asked for is refused just like one that returns less.
    if (zt_string_length(s) != len) too_short();
    // Copied so that the view doesn't depend on s staying alive; the caller's buf must outlive the
    // view.
    buf.assign(zt_string_ptr(s), (size_t)len);
    return buf;
  }
  std::string_view r_bytes(std::string &buf) { return r_bytes0(r_long(), buf); }
  // A lower bound on the entries still to read (n): what is left of the source, each entry
  // taking at least per bytes; a port gives no bound, so a modest one.
  int64_t room_for(int64_t n, size_t per) const {
    // With 10 bytes left and 2 per entry, a claimed count of 1000 reserves 5. The caller still
    // loops to the full count and fails when the bytes run out, so a false length costs no memory.
    int64_t most = port_ == ZT_VALUE_NIL ? (int64_t)((data_.size() - pos_) / per) : 64;
    return n < 0 ? 0 : n < most ? n : most;
  }

  // ---------------------------------------------------------------- symbols
  zt_ident r_symreal(bool ivar) {
    std::string buf;
    std::string_view name = r_bytes(buf);
    size_t idx = symbols_.size();
    // The index is taken before the variables are read, because they contain symbols themselves:
    // for a non-ASCII first symbol the name is 0 and its :E is 1, as the dump numbers them.
    symbols_.push_back(0);
    if (ivar) {
      int64_t n = r_long();
      for (int64_t i = 0; i < n; i++) {
        r_symbol();
        // Read in full although the value is dropped: the stream must move past it, and any object
        // in it takes its link index.
        r_object();  // the encoding of the name: names are kept as their bytes
      }
    }
    zt_ident id = zt_intern2(name.data(), (long)name.size());
    symbols_[idx] = id;
    return id;
  }
  zt_ident r_symlink() {
    int64_t n = r_long();
    // The test for 0 catches a symbol linked from inside its own variables, before its name is
    // interned.
    if (n < 0 || (uint64_t)n >= symbols_.size() || symbols_[(size_t)n] == 0)
      raise_str(zt_eArgError, "bad symbol");
    return symbols_[(size_t)n];
  }
  // For places where the format allows nothing but a symbol, such as class and variable names.
  // These symbols aren't passed to the proc.
  zt_ident r_symbol() {
    int type = r_byte();
    switch (type) {
      case IVAR: {
        int t = r_byte();
        if (t != SYMBOL) raise_fmt(zt_eArgError, "dump format error for symbol(0x%x)", t);
        return r_symreal(true);
      }
      case SYMBOL: return r_symreal(false);
      case SYMLINK: return r_symlink();
      default: raise_fmt(zt_eArgError, "dump format error for symbol(0x%x)", type);
    }
  }

  // ---------------------------------------------------------------- classes
  zt_value path2class(zt_ident id) {
    std::string_view p = id_name(id);
    // zt_path2class takes a C string, and a string_view promises no terminating NUL.
    std::string path(p);
    return zt_path2class(path.c_str());
  }
  zt_value r_class(bool module) {
    zt_ident id = r_symbol();
    zt_value k = path2class(id);
    int t = ZT_BUILTIN_TYPE(k);
    if (module ? t != T_MODULE : t != T_CLASS)
      raise_fmt(zt_eArgError, "%s does not refer to %s", std::string(id_name(id)).c_str(),
                module ? "module" : "class");
    return k;
  }

  // --------------------------------------------------------------- objects
  long entry(zt_value v) {
    // Gives v the next link index. Containers are entered before their parts are read, so that a
    // part can link back to the container, as in an array that holds itself. The returned index
    // serves callers that enter a placeholder and replace it later.
    objects_.push(v);
    return (long)objects_.size() - 1;
  }

  zt_value linked(size_t at) {
    if (objects_.state(at) & ObjectList::KEY_COPY) {  // the key's own identity stays in the hash
      zt_value copy = zt_str_new_shared(objects_[at]);
      objects_.set(at, copy);
      // Cleared so that the next link returns this same copy: all links to one object must give
      // one identity.
      objects_.set_state(at, 0);
    }
    // Tells hash_store that something besides the hash may refer to this string, so it must not be
    // frozen in place.
    objects_.set_state(at, objects_.state(at) | ObjectList::LINKED);
    return objects_[at];
  }

  // As zt_hash_aset, but a plain string key read just now and not linked yet is frozen in
  // place instead of copied: the hash holds the only reference. A later link to it gets a
  // copy, as it would have got the unfrozen original. A proc may hold the string: no.
  void hash_store(zt_value h, zt_value key, zt_value val, size_t key_at) {
    // key_at is the list's size before the key was read. If the key was itself a link it made no
    // entry, and that index may belong to the value instead, hence the comparison with key. The
    // state must be tested after the value is read: a value that links to its own key sets LINKED.
    if (proc_ == ZT_VALUE_NIL && key_at < objects_.size() && objects_[key_at] == key &&
        objects_.state(key_at) == 0 && !ZT_SPECIAL_CONST_P(key) && ZT_BUILTIN_TYPE(key) == T_STRING &&
        zt_class_of(key) == zt_cString &&
        !(ZT_HEADER(key)->flags & (ZT_FLAG_FROZEN | ZT_FLAG_EXTERNAL_IVARS))) {
      ZT_HEADER(key)->flags |= ZT_FLAG_FROZEN;
      objects_.set_state(key_at, ObjectList::KEY_COPY);
      coll::hash_store_raw(h, key, val);
      return;
    }
    zt_hash_aset(h, key, val);
  }

  // The proc's result is dropped; it can observe or change a value but not substitute another.
  zt_value leave(zt_value v) {
    if (proc_ != ZT_VALUE_NIL) zt_funcall(proc_, ids.call, 1, v);
    return v;
  }

  static void extend(zt_value obj, Mods *mods) {
    if (!mods || mods->empty()) return;
    if (ZT_SPECIAL_CONST_P(obj)) raise_str(zt_eArgError, "dump format error (extended)");
    // Modules are written most recent first, so they are applied from the back: for B, A in the
    // stream, A is extended first and B ends up in front.
    for (size_t i = mods->size(); i > 0; --i) zt_extend_object(obj, (*mods)[i - 1]);
  }

  // Returns -1 when the pair names no encoding to set, and r_ivar then leaves the string as it is.
  int encoding_from(zt_ident id, zt_value val) {
    if (id == ids.E) return val == ZT_VALUE_TRUE ? ENCIDX_UTF8 : val == ZT_VALUE_FALSE ? ENCIDX_USASCII : -1;
    if (id == ids.encoding && zt_type(val) == T_STRING) {
      std::string name = to_std_string(val);
      // The lookup takes a C string and would stop at the NUL, matching just the part before it.
      if (name.find('\0') != std::string::npos) return -1;
      return zt_enc_find_index(name.c_str());
    }
    return -1;
  }

  // Reads a count, then name and value pairs. The encoding pair is always consumed but sets no
  // variable, and it has an effect on strings alone. A count of zero or less reads nothing.
  void r_ivar(zt_value obj) {
    int64_t n = r_long();
    for (int64_t i = 0; i < n; i++) {
      zt_ident id = r_symbol();
      zt_value val = r_object();
      if (id == ids.E || id == ids.encoding) {
        int idx = encoding_from(id, val);
        if (idx >= 0 && !ZT_SPECIAL_CONST_P(obj) &&
            (ZT_BUILTIN_TYPE(obj) == T_STRING))
          set_enc_index(obj, idx);
        continue;
      }
      if (ZT_SPECIAL_CONST_P(obj)) raise_str(zt_eArgError, "dump format error (instance variable)");
      ivar_set(obj, id, val);
    }
  }

  // ivp is non-null inside an IVAR wrapper; a case that reads the variables itself sets it to
  // false, so the wrapper doesn't read them a second time. mods gathers the modules of enclosing
  // EXTENDED marks, to be applied once the object exists.
  zt_value r_object0(bool *ivp, Mods *mods) {
    check_stack();
    int type = r_byte();
    zt_value v = ZT_VALUE_NIL;
    switch (type) {
      case LINK: {
        int64_t id = r_long();
        if (id < 0 || (uint64_t)id >= objects_.size()) raise_str(zt_eArgError, "dump format error (unlinked)");
        v = linked((size_t)id);
        break;
      }
      case IVAR: {
        bool ivar = true;
        v = r_object0(&ivar, mods);
        // The variables follow the whole value, so a string first exists as binary and gets its
        // encoding here.
        if (ivar) r_ivar(v);
        break;
      }
      case EXTENDED: {
        zt_value m = r_class(true);
        Mods local;
        // The outermost EXTENDED owns the list, and those nested directly in it add to the same
        // one.
        if (!mods) mods = &local;
        mods->push_back(m);
        v = r_object0(ivp, mods);
        if (mods == &local) extend(v, mods);
        break;
      }
      case UCLASS: {
        zt_value c = r_class(false);
        if (is_singleton(c)) raise_str(zt_eTypeError, "singleton can't be loaded");
        v = r_object0(ivp, nullptr);  // extended after the class is set
        if (ZT_SPECIAL_CONST_P(v)) raise_str(zt_eArgError, "dump format error (user class)");
        int t = ZT_BUILTIN_TYPE(v);
        // The class must descend from the built-in class of the value read, since its methods will
        // rely on that memory layout.
        zt_value base = t == T_STRING ? zt_cString : t == T_ARRAY ? zt_cArray : t == T_HASH ? zt_cHash
                        : t == T_REGEXP ? zt_cRegexp : 0;
        if (!base || !ZT_TEST(zt_class_inherited_p(c, base)))
          raise_str(zt_eArgError, "dump format error (user class)");
        // This overwrites the class pointer outright. Had the modules been applied before, the
        // singleton class carrying them would be lost.
        ZT_HEADER(v)->cls = c;
        break;
      }
      // nil, true, false, FIXNUM and symbols take no link index, just as Dumper registers none for
      // them.
      case NIL: v = ZT_VALUE_NIL; break;
      case TRUE: v = ZT_VALUE_TRUE; break;
      case FALSE: v = ZT_VALUE_FALSE; break;
      case FIXNUM: v = ZT_LONG2NUM(r_long()); break;
      case FLOAT: {
        std::string buf;
        std::string_view s = r_bytes(buf);
        double d;
        if (s == "nan") d = std::nan("");
        else if (s == "inf") d = HUGE_VAL;
        else if (s == "-inf") d = -HUGE_VAL;
        else {
          std::string text(s.substr(0, s.find('\0')));  // an older writer put mantissa bytes after a NUL
          d = zolt_strtod(text.c_str(), nullptr);
        }
        v = zt_float_new(d);
        entry(v);
        break;
      }
      case BIGNUM: {
        int sign = r_byte();
        int64_t len = r_long();
        // The length counts 16-bit words; the limit keeps the doubling below from overflowing, and
        // r_bytes0 then checks it against the real data.
        if (len < 0 || len > ((int64_t)1 << 40)) too_short();
        std::string buf;
        std::string_view b = r_bytes0(len * 2, buf);
        Mpz z;
        // Least significant byte first: 00 00 00 40 is 2 to the 30th. No bytes leave z at zero.
        if (!b.empty()) mpz_import(z, b.size(), -1, 1, 0, 0, b.data());
        if (sign == '-') mpz_neg(z, z);
        v = from_mpz(z);
        // Needed even for a number Dumper held as a fixnum too wide for FIXNUM, as it counted an
        // index for that too.
        entry(v);
        break;
      }
      case STRING: {
        std::string buf;
        // Stays binary if no encoding pair follows, which is how Dumper writes a binary string.
        v = str_new(r_bytes(buf), ENCIDX_ASCII8BIT);
        entry(v);
        break;
      }
      case REGEXP: {
        std::string buf;
        std::string_view s = r_bytes(buf);
        int opts = r_byte();
        zt_value src = str_new(s, ENCIDX_ASCII8BIT);
        // The source's encoding has to be known before the pattern is compiled, so the pairs are
        // read onto src now and not onto the finished regexp.
        if (ivp && *ivp) {
          r_ivar(src);
          *ivp = false;
        }
        // the fixed-encoding bit follows from the source's encoding here
        v = zt_reg_new_str(src, opts & 0x2f);
        entry(v);
        break;
      }
      case ARRAY: {
        int64_t len = r_long();
        // An element takes at least one byte. The capacity is just a hint, and a negative length
        // gives an empty array.
        v = zt_ary_new_capa((long)room_for(len, 1));
        entry(v);
        for (int64_t i = 0; i < len; i++) zt_ary_push(v, r_object());
        break;
      }
      case HASH:
      case HASH_DEF: {
        int64_t len = r_long();
        v = zt_hash_new();
        // Key and value take a byte each at the least, so 2 per entry.
        if (len > 0) coll::hash_reserve(v, (long)room_for(len, 2));
        entry(v);
        for (int64_t i = 0; i < len; i++) {
          // Taken before the key is read: if the key is a new object, this is its index.
          size_t key_at = objects_.size();
          zt_value key = r_object();
          zt_value val = r_object();
          hash_store(v, key, val, key_at);
        }
        if (type == HASH_DEF) zt_hash_set_ifnone(v, r_object());
        break;
      }
      case STRUCT: {
        zt_ident name = r_symbol();
        zt_value k = path2class(name);
        std::string kname(id_name(name));
        if (ZT_BUILTIN_TYPE(k) != T_CLASS || !ZT_TEST(zt_class_inherited_p(k, zt_cStruct)) || k == zt_cStruct)
          raise_fmt(zt_eTypeError, "class %s not a struct", kname.c_str());
        zt_value mem = zt_struct_s_members(k);
        int64_t len = r_long();
        // Checked before allocation; the loop below relies on len matching both the member list
        // and the slots.
        if (len != zt_array_length(mem))
          raise_fmt(zt_eTypeError, "struct %s not compatible (struct size differs)", kname.c_str());
        v = zt_obj_alloc(k);
        // The slots are written directly, so the allocated object must really be a struct of this
        // length.
        if (ZT_BUILTIN_TYPE(v) != T_STRUCT || struct_len(v) != len)
          raise_str(zt_eArgError, "dump format error (struct)");
        entry(v);
        extend(v, mods);
        mods = nullptr;
        for (int64_t i = 0; i < len; i++) {
          zt_ident slot = r_symbol();
          zt_ident want = ZT_SYM_TO_ID(zt_array_ptr(mem)[i]);
          // Members must come in the order the class defines them; the same names in another order
          // are refused.
          if (slot != want)
            raise_fmt(zt_eTypeError, "struct %s not compatible (:%s for :%s)", kname.c_str(),
                      std::string(id_name(slot)).c_str(), std::string(id_name(want)).c_str());
          zt_value val = r_object();
          struct_ptr(v)[i] = val;
        }
        break;
      }
      case USERDEF: {
        zt_ident name = r_symbol();
        zt_value k = path2class(name);
        std::string buf;
        zt_value data = str_new(r_bytes(buf), ENCIDX_ASCII8BIT);
        // The string must have its encoding before _load sees it, and the variables belong to it,
        // not to the object _load returns.
        if (ivp && *ivp) {
          r_ivar(data);
          *ivp = false;
        }
        if (!zt_obj_respond_to(k, ids.load, 1))
          raise_fmt(zt_eTypeError, "class %s needs to have method `_load'", std::string(id_name(name)).c_str());
        v = zt_funcall(k, ids.load, 1, data);
        // Entered last, as Dumper registers a _dump object after its string and variables; objects
        // among those variables have the lower indexes. The data string itself has no index.
        entry(v);
        break;
      }
      case USRMARSHAL: {
        zt_ident name = r_symbol();
        zt_value k = path2class(name);
        if (ZT_BUILTIN_TYPE(k) != T_CLASS)
          raise_fmt(zt_eArgError, "%s does not refer to class", std::string(id_name(name)).c_str());
        if (k == zt_cRational || k == zt_cComplex) {
          // A Rational or Complex can't be made before its parts are known, so nil holds its index
          // meanwhile. The parts take the indexes after it, and the number replaces nil once
          // built.
          long at = entry(ZT_VALUE_NIL);
          zt_value data = r_object();
          v = number_pair(k, data);
          objects_.set((size_t)at, v);
          break;
        }
        v = zt_obj_alloc(k);
        entry(v);
        extend(v, mods);
        mods = nullptr;
        // Asked of the object after extending it, so a module it was extended with may supply the
        // method.
        if (!zt_obj_respond_to(v, ids.marshal_load, 1))
          raise_fmt(zt_eTypeError, "instance of %s needs to have method `marshal_load'",
                    std::string(id_name(name)).c_str());
        zt_value data = r_object();
        zt_funcall(v, ids.marshal_load, 1, data);
        break;
      }
      case OBJECT: {
        zt_ident name = r_symbol();
        zt_value k = path2class(name);
        if (ZT_BUILTIN_TYPE(k) != T_CLASS)
          raise_fmt(zt_eArgError, "%s does not refer to class", std::string(id_name(name)).c_str());
        // Ranges are dumped as plain objects with three variables, but need their own
        // construction.
        if (ZT_TEST(zt_class_inherited_p(k, zt_cRange))) {
          v = r_range(k);
          break;
        }
        v = zt_obj_alloc(k);
        // A class whose instances have a built-in layout, such as a String subclass, is refused in
        // this form.
        if (ZT_BUILTIN_TYPE(v) != T_OBJECT) raise_str(zt_eArgError, "dump format error");
        entry(v);
        extend(v, mods);
        mods = nullptr;
        r_ivar(v);
        break;
      }
      case DATA: {
        zt_ident name = r_symbol();
        zt_value k = path2class(name);
        if (ZT_BUILTIN_TYPE(k) != T_CLASS)
          raise_fmt(zt_eArgError, "%s does not refer to class", std::string(id_name(name)).c_str());
        v = zt_obj_alloc(k);
        if (ZT_BUILTIN_TYPE(v) != T_DATA) raise_str(zt_eArgError, "dump format error");
        entry(v);
        extend(v, mods);
        mods = nullptr;
        if (!zt_obj_respond_to(v, ids.load_data, 1))
          raise_fmt(zt_eTypeError, "class %s needs to have instance method `_load_data'",
                    std::string(id_name(name)).c_str());
        zt_value data = r_object();
        zt_funcall(v, ids.load_data, 1, data);
        break;
      }
      // The old mark doesn't tell classes from modules, so either is accepted.
      case MODULE_OLD: {
        std::string buf;
        std::string path(r_bytes(buf));
        if (path.find('\0') != std::string::npos) raise_str(zt_eArgError, "dump format error (class name)");
        v = zt_path2class(path.c_str());
        entry(v);
        break;
      }
      case CLASS:
      case MODULE: {
        std::string buf;
        std::string path(r_bytes(buf));
        // A NUL would cut the path short in the C string and look up a different name.
        if (path.find('\0') != std::string::npos) raise_str(zt_eArgError, "dump format error (class name)");
        v = zt_path2class(path.c_str());
        bool want_module = type == MODULE;
        if (want_module ? ZT_BUILTIN_TYPE(v) != T_MODULE : ZT_BUILTIN_TYPE(v) != T_CLASS)
          raise_fmt(zt_eArgError, "%s does not refer to %s", path.c_str(), want_module ? "module" : "class");
        entry(v);
        break;
      }
      case SYMBOL:
        // A symbol's encoding pair is read inside r_symreal, after the symbol has taken its index;
        // the wrapper must then not look for it again.
        if (ivp && *ivp) {
          v = ZT_ID_TO_SYM(r_symreal(true));
          *ivp = false;
        } else {
          v = ZT_ID_TO_SYM(r_symreal(false));
        }
        break;
      case SYMLINK: v = ZT_ID_TO_SYM(r_symlink()); break;
      default: raise_fmt(zt_eArgError, "dump format error(0x%x)", type);
    }
    // Cases that extended v early have set mods to null. For the others it is done here, and the
    // list is emptied so that the EXTENDED frame that owns it doesn't apply it again.
    if (mods && type != EXTENDED) extend(v, mods), mods->clear();
    return v;
  }

  // Builds the number from its two parts. A Rational is first brought to lowest terms with a
  // positive denominator: 6 and -4 become -6 and 4, then, divided by 2, -3 and 2. A zero
  // denominator raises.
  zt_value number_pair(zt_value k, zt_value data) {
    if (zt_type(data) != T_ARRAY || zt_array_length(data) != 2)
      raise_str(zt_eArgError, "marshaled number must have an array of two parts");
    zt_value a = zt_array_ptr(data)[0], b = zt_array_ptr(data)[1];
    if (k == zt_cRational) {
      if (!int_p(a) || !int_p(b)) raise_str(zt_eArgError, "dump format error (rational)");
      if (int_sign(b) == 0) zt_num_zerodiv();
      if (int_sign(b) < 0) a = int_neg(a), b = int_neg(b);
      zt_value g = int_gcd(a, b);
      if (!(ZT_FIXNUM_P(g) && ZT_FIX2LONG(g) == 1)) a = int_div(a, g), b = int_div(b, g);
      return zt_rational_raw(a, b);
    }
    // Both parts must be built-in real numbers; a Complex inside a Complex is refused.
    if (!builtin_num_p(a) || !builtin_num_p(b) || complex_p(a) || complex_p(b))
      raise_str(zt_eArgError, "dump format error (complex)");
    return zt_complex_raw(a, b);
  }

  // k is Range or a subclass, checked by the caller. The variables may come in any order: unknown
  // names are read and dropped, a repeated one takes its last value, and a missing one leaves nil
  // for an end or false for excl.
  zt_value r_range(zt_value k) {
    long at = entry(ZT_VALUE_NIL);
    int64_t n = r_long();
    zt_value b = ZT_VALUE_NIL, e = ZT_VALUE_NIL, excl = ZT_VALUE_FALSE;
    for (int64_t i = 0; i < n; i++) {
      zt_ident id = r_symbol();
      zt_value val = r_object();
      if (id == ids.excl) excl = val;
      else if (id == ids.begin) b = val;
      else if (id == ids.end) e = val;
    }
    zt_value r = zt_range_new(b, e, ZT_TEST(excl));
    ZT_HEADER(r)->cls = k;
    // Replaces the nil that held the index while the ends were read, so later links find the
    // range.
    objects_.set((size_t)at, r);
    return r;
  }
};

}  // namespace

// Anything convertible to a String is read as one; otherwise the source must offer both getbyte
// and read. One object is read and what follows it is left alone, so a port can hold several dumps
// in a row.
zt_value load(zt_value source, zt_value proc) {
  zt_value str = zt_check_string_type(source);
  if (str != ZT_VALUE_NIL) {
    Loader l(ZT_VALUE_NIL, proc);
    l.set_source(str);
    l.header();
    return l.r_object();
  }
  if (zt_respond_to(source, ids.getbyte) && zt_respond_to(source, ids.read)) {
    // Done before the first byte is read, and skipped for ports that don't have it.
    if (zt_respond_to(source, ids.binmode)) zt_funcall(source, ids.binmode, 0);
    Loader l(source, proc);
    l.header();
    return l.r_object();
  }
  raise_str(zt_eTypeError, "instance of IO needed");
}

}  // namespace zt::marshal
