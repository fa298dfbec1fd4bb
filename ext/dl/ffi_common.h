// What the two foreign-call plug-ins (dl and zadedi) share at compile time: the library
// handle and the native pointer, one template each over the plug-in's traits, and the
// memory and value-word module functions. Each plug-in instantiates them for itself.
#ifndef ZOLT_FFI_COMMON_H
#define ZOLT_FFI_COMMON_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "zolt/io.h"
#include "zolt/object_space.h"
#include "zolt/zolt.h"

namespace zolt::ffi {

// A value word must be an immediate or a live heap object before it is handed back.
inline zt_value checked_value_word(uint64_t word) {
  zt_value v = static_cast<zt_value>(word);
  // An immediate carries its value in the word itself, so it is accepted before anything is
  // dereferenced.
  if (ZT_SPECIAL_CONST_P(v)) return v;
  // The order matters: the heap check must pass before ZT_HEADER reads through the word. A slot
  // whose flags are 0 holds no live object and is refused.
  if (zt_heapwalk_markable_object_p(v) && ZT_HEADER(v)->flags != 0) return v;
  zt_raise(zt_eArgError, "0x%llx is not a value", static_cast<unsigned long long>(word));
}

// ---- module functions on raw memory and value words ----
inline zt_value value2ptr(zt_value, zt_value val) { return zt_ulong2num_inline(val); }

// The reverse of value2ptr. Only this direction needs the security check and the validation,
// because it turns an arbitrary number into an object reference.
inline zt_value ptr2value(zt_value, zt_value addr) {
  zt_secure(4);
  return checked_value_word(zt_num2ulong_inline(addr));
}

inline zt_value dl_malloc(zt_value, zt_value size) {
  zt_secure(4);
  int64_t n = zt_num2int_inline(size);
  // The size is read as signed so that a negative one is caught here; cast to a 64-bit size_t, -1
  // would ask for 2^64 - 1 bytes.
  if (n < 0) zt_raise(zt_eNoMemError, "negative allocation size %lld", static_cast<long long>(n));
  return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(zolt_xmalloc(static_cast<size_t>(n))));
}

// The block may move, so the caller must go on with the returned address and drop the old one.
inline zt_value dl_realloc(zt_value, zt_value addr, zt_value size) {
  void *ptr = reinterpret_cast<void *>(zt_num2ulong_inline(addr));
  zt_secure(4);
  int64_t n = zt_num2int_inline(size);
  if (n < 0) zt_raise(zt_eNoMemError, "negative allocation size %lld", static_cast<long long>(n));
  return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(zolt_xrealloc(ptr, static_cast<size_t>(n))));
}

// The address must have come from the zolt_xmalloc family, as the results of dl_malloc and
// dl_realloc do.
inline zt_value dl_free(zt_value, zt_value addr) {
  void *ptr = reinterpret_cast<void *>(zt_num2ulong_inline(addr));
  zt_secure(4);
  zolt_xfree(ptr);
  return ZT_VALUE_NIL;
}

// ---------------------------------------------------------------- library handles

struct handle_record {
  void *ptr;
  // 1 from a successful dlopen until close; sym and close refuse the handle while it is 0.
  int32_t open;
  // Decides whether the collector, or a second initialize, may call dlclose. An explicit close
  // ignores it.
  int32_t enable_close;
};

// The dynamic linker's pseudo-handles are never handed to dlclose (glibc crashes on them).
inline bool pseudo_handle(const handle_record *h) { return h->ptr == RTLD_NEXT || h->ptr == RTLD_DEFAULT; }

// Traits: static zt_value &klass(); static zt_value error(); static const char *handle_name.
template <class T>
struct Handle {
  // Runs when the collector drops the object. The library is unloaded only if it is still open and
  // enable_close was set, so by default addresses obtained from it stay valid after the Handle is
  // gone.
  static void free_record(void *p) {
    auto *h = static_cast<handle_record *>(p);
    if (!h) return;
    if (h->ptr && h->open && h->enable_close && !pseudo_handle(h)) dlclose(h->ptr);
    zolt_xfree(h);
  }
  static size_t memsize(const void *p) { return p ? sizeof(handle_record) : 0; }
  // The mark slot is null because a handle_record holds no script values. Each plug-in's
  // instantiation has its own descriptor.
  static inline const zt_data_descriptor type = {T::handle_name, nullptr, free_record, memsize, {}, nullptr, nullptr};

  static handle_record *record(zt_value self) {
    return static_cast<handle_record *>(zt_check_typeddata(self, &type));
  }
  static zt_value allocate(zt_value klass) {
    // The zero fill makes an uninitialized handle count as closed, so collecting it does nothing
    // and sym raises.
    auto *h = static_cast<handle_record *>(zolt_xcalloc(1, sizeof(handle_record)));
    return zt_data_typed_object_alloc(klass, h, &type);
  }

  // Works once per open. A pseudo-handle is refused before dlclose is reached.
  static zt_value close(zt_value self) {
    handle_record *h = record(self);
    if (h->open == 0) zt_raise(T::error(), "dlclose() called too many times");
    if (pseudo_handle(h)) zt_raise(T::error(), "a pseudo-handle cannot be closed");
    int ret = dlclose(h->ptr);
    // Cleared before the result is tested, so a failed dlclose is not tried again by the collector
    // or by a second close.
    h->open = 0;
    if (ret) {
      const char *err = dlerror();
      zt_raise(T::error(), "%s", err ? err : "dlclose() failed");
    }
    return ZT_INT2FIX(ret);
  }
  static zt_value close_value(zt_value self) { return close(self); }
  static zt_value yield_self(zt_value self) { return zt_yield(self); }

  // Opens the library, and with a block yields the handle and closes it afterwards. The arguments
  // are converted and the new library opened before the record is touched, so a failure leaves an
  // earlier library in place.
  static zt_value initialize(int argc, const zt_value *argv, zt_value self) {
    zt_value lib = ZT_VALUE_NIL, flag = ZT_VALUE_NIL;
    int n = zt_scan_args(argc, argv, "02", &lib, &flag);
    // A nil or absent name becomes a null pointer, for which dlopen returns a handle on the main
    // program.
    const char *name = ZT_NIL_P(lib) ? nullptr : zt_string_value_ptr(&lib);
    int flags = n < 2 ? RTLD_LAZY | RTLD_GLOBAL : zt_num2int_inline(flag);
    zt_secure(2);
    void *ptr = dlopen(name, flags);
    if (!ptr) {
      const char *err = dlerror();
      zt_raise(T::error(), "%s", err ? err : "dlopen() failed");
    }
    handle_record *h = record(self);
    // On a repeated initialize the previous library is released only under the conditions
    // free_record uses.
    if (h->ptr && h->open && h->enable_close && !pseudo_handle(h)) dlclose(h->ptr);
    h->ptr = ptr;
    h->open = 1;
    h->enable_close = 0;
    // zt_ensure closes the handle even when the block raises. A block that closes it itself makes
    // this second close raise.
    if (zt_block_given_p()) zt_ensure(yield_self, self, close_value, self);
    // name points into the string held by lib, so lib has to stay reachable while dlopen reads it.
    zt_gc_guarded_ptr(&lib);
    return ZT_VALUE_NIL;
  }

  // Shared by the instance and class forms of sym; returns the symbol's address as an integer.
  static zt_value lookup(void *handle, zt_value sym) {
    const char *name = zt_string_value_cstr(&sym);
    zt_secure(2);
    // Discards any error left by an earlier call, so that the dlerror test after dlsym reports on
    // this lookup alone.
    dlerror();
    void *addr = dlsym(handle, name);
    if (dlerror()) addr = nullptr;
    // A symbol that exists but resolves to a null address is reported as unknown too.
    if (!addr) zt_raise(T::error(), "unknown symbol \"%s\"", name);
    return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(addr));
  }
  static zt_value sym(zt_value self, zt_value name) {
    handle_record *h = record(self);
    if (h->open == 0) zt_raise(T::error(), "closed handle");
    return lookup(h->ptr, name);
  }
  // RTLD_NEXT searches the objects that come after the calling one in the linker's search order.
  static zt_value s_sym(zt_value, zt_value name) { return lookup(RTLD_NEXT, name); }
  static zt_value enable_close(zt_value self) {
    record(self)->enable_close = 1;
    return ZT_VALUE_NIL;
  }
  static zt_value disable_close(zt_value self) {
    record(self)->enable_close = 0;
    return ZT_VALUE_NIL;
  }
  static zt_value close_enabled_p(zt_value self) { return ZT_BOOL(record(self)->enable_close); }
  // Gives the address of the handle_record, not the linker's handle stored in its ptr field.
  static zt_value to_i(zt_value self) {
    return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(record(self)));
  }

  // Wraps a pseudo-handle without dlopen. open is set so that sym accepts it, and the object is
  // frozen because it is shared as a class constant.
  static zt_value predefined(zt_value klass, void *ptr) {
    zt_value obj = allocate(klass);
    handle_record *h = record(obj);
    h->ptr = ptr;
    h->open = 1;
    h->enable_close = 0;
    ZT_HEADER(obj)->flags |= ZT_FLAG_FROZEN;
    return obj;
  }

  // Defines the class under mod; flag_constants puts the dynamic-linker flags on it.
  static zt_value setup(zt_value mod, bool flag_constants) {
    zt_value klass = zt_define_class_under(mod, "Handle", zt_cObject);
    T::klass() = klass;
    zt_define_alloc_func(klass, allocate);
    zt_define_singleton_method(klass, "sym", method_fn(s_sym), 1);
    zt_define_singleton_method(klass, "[]", method_fn(s_sym), 1);
    zt_define_const(klass, "NEXT", predefined(klass, RTLD_NEXT));
    zt_define_const(klass, "DEFAULT", predefined(klass, RTLD_DEFAULT));
    if (flag_constants) {
      zt_define_const(klass, "RTLD_GLOBAL", ZT_INT2FIX(RTLD_GLOBAL));
      zt_define_const(klass, "RTLD_LAZY", ZT_INT2FIX(RTLD_LAZY));
      zt_define_const(klass, "RTLD_NOW", ZT_INT2FIX(RTLD_NOW));
    }
    define_methods(klass, {
        {"initialize", method_fn(initialize), -1},
        {"to_i", method_fn(to_i), 0},
        {"close", method_fn(close), 0},
        {"sym", method_fn(sym), 1},
        {"[]", method_fn(sym), 1},
        {"disable_close", method_fn(disable_close), 0},
        {"enable_close", method_fn(enable_close), 0},
        {"close_enabled?", method_fn(close_enabled_p), 0},
    });
    return klass;
  }
};

}  // namespace zolt::ffi

#endif

namespace zolt::ffi {

// ---------------------------------------------------------------- native pointers

using freefunc_t = void (*)(void *);

// One native address with its declared size and optional free function. A null free means the
// record does not own the memory, and nothing is released when it is collected.
struct pointer_record {
  void *ptr;
  int64_t size;
  freefunc_t free;
  // Objects that must live as long as the record: slot 0 holds the source of the address, slot 1
  // the object behind the free function. 0 marks an empty slot.
  zt_value wrap[2];
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPoolRecords = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang is asked through __has_feature, in a nested #if because a preprocessor without it could
// not parse the call.
inline constexpr bool kPoolRecords = false;
#else
inline constexpr bool kPoolRecords = true;
#endif
#else
inline constexpr bool kPoolRecords = true;
#endif

// Pointer records are small and made in great numbers (one per pointer argument of every
// closure call), so freed ones are kept for reuse instead of going back to the allocator. Both
// ends run with the interpreter lock held (allocation, and the collector's free step). The
// address sanitizer build hands every record back, so it still sees a use after free.
class RecordPool {
 public:
  // Returns a record with all fields zero, whether recycled or newly allocated. Callers depend on
  // that, since a collection may mark the record before they fill it in.
  pointer_record *take() {
    if (kPoolRecords && head_) {
      Node *n = head_;
      head_ = n->next;
      count_--;
      auto *r = reinterpret_cast<pointer_record *>(n);
      *r = pointer_record{};
      return r;
    }
    return static_cast<pointer_record *>(zolt_xcalloc(1, sizeof(pointer_record)));
  }
  // Pushes the record on the free list, overwriting its contents with the link, so the caller must
  // not touch it again. Once the list is full, records go back to the allocator.
  void give(pointer_record *r) {
    if (kPoolRecords && count_ < kMax) {
      auto *n = reinterpret_cast<Node *>(r);
      n->next = head_;
      head_ = n;
      count_++;
      return;
    }
    zolt_xfree(r);
  }

 private:
  // Bounds the idle memory: with 8-byte words a record takes 40 bytes, so a full list holds about
  // 2.6 million bytes.
  static constexpr size_t kMax = 65536;  // records freed by one collection are many
  // The link lies over the record's own storage, so the list needs no extra memory.
  union Node {
    Node *next;
    pointer_record record;
  };
  Node *head_ = nullptr;
  size_t count_ = 0;
};

// Traits: klass(), error(), ptr_name, expected_message, to_ptr_message,
// get_freefunc(value, &keep), free_getter(record).
template <class T>
struct Pointer {
  // One pool for each traits type, so the plug-ins do not share records.
  static inline RecordPool pool;

  static void mark(void *p) {
    auto *data = static_cast<pointer_record *>(p);
    for (zt_value w : data->wrap)
      if (w) zt_gc_mark(w);
  }
  // Calls the free function only when both it and the address are set, then recycles the record.
  static void free_record(void *p) {
    auto *data = static_cast<pointer_record *>(p);
    if (!data) return;
    if (data->ptr && data->free) data->free(data->ptr);
    pool.give(data);
  }
  static size_t memsize(const void *p) {
    auto *data = static_cast<const pointer_record *>(p);
    return data ? sizeof(pointer_record) + static_cast<size_t>(data->size) : 0;
  }
  static inline const zt_data_descriptor type = {T::ptr_name, mark, free_record, memsize, {}, nullptr, nullptr};

  static pointer_record *record(zt_value self) {
    return static_cast<pointer_record *>(zt_check_typeddata(self, &type));
  }
  // Accepts instances of subclasses as well.
  static bool kind_p(zt_value v) { return ZT_TEST(zt_obj_is_kind_of(v, T::klass())); }

  // The common constructor for pointers made by native code. The record goes into the object while
  // still zeroed and is filled afterwards, so a collection during the allocation sees nothing to
  // mark or free.
  static zt_value new2(zt_value klass, void *ptr, int64_t size, freefunc_t func) {
    zt_secure(4);
    auto *data = pool.take();
    zt_value obj = zt_data_typed_object_alloc(klass, data, &type);
    data->ptr = ptr;
    data->free = func;
    data->size = size;
    // The address came from outside the interpreter, so the object starts out tainted.
    ZT_HEADER(obj)->flags |= ZT_FLAG_TAINTED;
    return obj;
  }
  static zt_value make(void *ptr, int64_t size, freefunc_t func) { return new2(T::klass(), ptr, size, func); }
  // Allocates zeroed memory. With a null func the collector leaves the block alone, and someone
  // has to release it explicitly.
  static zt_value malloc_ptr(size_t size, freefunc_t func) {
    zt_secure(4);
    void *ptr = zolt_xmalloc(size);
    std::memset(ptr, 0, size);
    return make(ptr, static_cast<int64_t>(size), func);
  }
  static void *cptr_of(zt_value v) {
    if (ZT_NIL_P(v)) return nullptr;
    if (!kind_p(v)) zt_raise(zt_eTypeError, "%s", T::expected_message);
    return record(v)->ptr;
  }

  static zt_value allocate(zt_value klass) {
    zt_secure(4);
    auto *data = pool.take();
    return zt_data_typed_object_alloc(klass, data, &type);
  }

  // Converts all arguments before touching the record, so one that raises leaves the object as it
  // was.
  static zt_value initialize(int argc, const zt_value *argv, zt_value self) {
    zt_value addr = ZT_VALUE_NIL, size = ZT_VALUE_NIL, sym = ZT_VALUE_NIL;
    int n = zt_scan_args(argc, argv, "12", &addr, &size, &sym);
    zt_value integer = zt_Integer(addr);
    // If the conversion gave a different value, addr is an object that supplied the address and is
    // kept alive; a plain integer needs no slot.
    zt_value wrap0 = integer == addr ? 0 : addr;
    void *p = reinterpret_cast<void *>(zt_num2ulong_inline(integer));
    int64_t s = n >= 2 ? zt_num2long_inline(size) : 0;
    freefunc_t f = nullptr;
    zt_value wrap1 = 0;
    if (n >= 3) f = T::get_freefunc(sym, &wrap1);
    // A zero address skips the update, so a new object keeps size 0 and no free function whatever
    // was passed.
    if (p) {
      pointer_record *data = record(self);
      // A repeated initialize releases the old memory first, while wrap[1] still protects the old
      // free function.
      if (data->ptr && data->free) data->free(data->ptr);
      data->wrap[0] = wrap0;
      data->wrap[1] = wrap1;
      data->ptr = p;
      data->size = s;
      data->free = f;
    }
    return ZT_VALUE_NIL;
  }

  static zt_value s_malloc(int argc, const zt_value *argv, zt_value) {
    zt_value size = ZT_VALUE_NIL, sym = ZT_VALUE_NIL;
    int n = zt_scan_args(argc, argv, "11", &size, &sym);
    int64_t s = zt_num2long_inline(size);
    if (s < 0) zt_raise(zt_eArgError, "negative size");
    zt_value wrap = 0;
    // Resolved before the memory is allocated, so a bad free function raises without leaving a
    // block behind.
    freefunc_t f = n >= 2 ? T::get_freefunc(sym, &wrap) : nullptr;
    zt_value obj = malloc_ptr(static_cast<size_t>(s), f);
    record(obj)->wrap[1] = wrap;
    return obj;
  }

  // Replaces the free function without calling the old one. nil makes the pointer give up
  // ownership.
  static zt_value set_free(zt_value self, zt_value val) {
    pointer_record *data = record(self);
    zt_value wrap = 0;
    data->free = T::get_freefunc(val, &wrap);
    data->wrap[1] = wrap;
    return ZT_VALUE_NIL;
  }
  static zt_value get_free(zt_value self) { return T::free_getter(record(self)); }
  static zt_value to_i(zt_value self) {
    return zt_ulong2num_inline(reinterpret_cast<uintptr_t>(record(self)->ptr));
  }
  // Reads the stored address itself as a value word, not the memory it points to.
  static zt_value to_value(zt_value self) {
    return checked_value_word(reinterpret_cast<uintptr_t>(record(self)->ptr));
  }
  static void *deref(const pointer_record *data) {
    if (!data->ptr) zt_raise(T::error(), "NULL pointer dereference");
    return data->ptr;
  }
  // Follows one level: for a pointer to a char pointer, the result holds that inner address, with
  // size 0 and no ownership.
  static zt_value ptr(zt_value self) {
    void *p = deref(record(self));
    void *target;
    // Copied bytewise, so the address need not be aligned for a pointer.
    std::memcpy(&target, p, sizeof target);
    return make(target, 0, nullptr);
  }
  // Points at the ptr field inside self's record, so writing through the result retargets self.
  // The result is meaningful only while self is alive.
  static zt_value ref(zt_value self) { return make(&record(self)->ptr, 0, nullptr); }
  static zt_value null_p(zt_value self) { return ZT_BOOL(record(self)->ptr == nullptr); }

  // Without a length it reads up to the first NUL byte and ignores size; with one it copies
  // exactly that many bytes.
  static zt_value to_s(int argc, const zt_value *argv, zt_value self) {
    pointer_record *data = record(self);
    zt_value len = ZT_VALUE_NIL;
    const char *p = static_cast<const char *>(deref(data));
    if (zt_scan_args(argc, argv, "01", &len) == 0) return zt_tainted_str_new_cstr(p);
    return zt_tainted_str_new(p, static_cast<long>(zt_num2int_inline(len)));
  }
  // Defaults to size bytes, NULs included. For a fresh 8-byte malloc, to_s gives an empty string
  // and to_str gives eight NUL bytes.
  static zt_value to_str(int argc, const zt_value *argv, zt_value self) {
    pointer_record *data = record(self);
    zt_value len = ZT_VALUE_NIL;
    const char *p = static_cast<const char *>(deref(data));
    if (zt_scan_args(argc, argv, "01", &len) == 0) return zt_tainted_str_new(p, static_cast<long>(data->size));
    return zt_tainted_str_new(p, static_cast<long>(zt_num2int_inline(len)));
  }
  static zt_value inspect(zt_value self) {
    pointer_record *data = record(self);
    char buf[1024];
    zolt_snprintf(buf, 1023, "#<%s:%p ptr=%p size=%ld free=%p>", zt_class2name(zt_class_of(self)),
                  static_cast<void *>(data), data->ptr, static_cast<long>(data->size),
                  reinterpret_cast<void *>(data->free));
    return zt_str_new_cstr(buf);
  }
  // Compares addresses only; size and free function play no part.
  static zt_value eql(zt_value self, zt_value other) {
    if (!kind_p(other)) return ZT_VALUE_FALSE;
    return ZT_BOOL(cptr_of(self) == cptr_of(other));
  }
  static zt_value cmp(zt_value self, zt_value other) {
    if (!kind_p(other)) return ZT_VALUE_NIL;
    // The sign of the wrapped difference gives the order: 0x1000 against 0x2000 yields -0x1000,
    // hence -1. This holds for addresses less than 2^63 apart.
    auto diff = static_cast<int64_t>(reinterpret_cast<uintptr_t>(cptr_of(self)) -
                                     reinterpret_cast<uintptr_t>(cptr_of(other)));
    return ZT_INT2FIX(diff > 0 ? 1 : diff < 0 ? -1 : 0);
  }
  // The size shrinks by the step, so 16 bytes advanced by 4 leave 12. The result has no free
  // function, as self still owns the block and it must not be released twice.
  static zt_value plus(zt_value self, zt_value other) {
    pointer_record *data = record(self);
    int64_t n = zt_num2long_inline(other);
    return make(static_cast<char *>(data->ptr) + n, data->size - n, nullptr);
  }
  // The mirror of plus: stepping back by 4 turns a size of 12 into 16.
  static zt_value minus(zt_value self, zt_value other) {
    pointer_record *data = record(self);
    int64_t n = zt_num2long_inline(other);
    return make(static_cast<char *>(data->ptr) - n, data->size + n, nullptr);
  }
  static zt_value aref(int argc, const zt_value *argv, zt_value self) {
    pointer_record *data = record(self);
    char *p = static_cast<char *>(deref(data));
    zt_value off = ZT_VALUE_NIL, len = ZT_VALUE_NIL;
    // the common counts are split here; zt_scan_args reports a wrong one
    int n = argc == 1 || argc == 2 ? argc : zt_scan_args(argc, argv, "11", &off, &len);
    off = argv[0];
    uint64_t offset = zt_num2ulong_inline(off);
    // A single byte is read as signed, so 0xFF comes back as -1.
    if (n == 1) return ZT_INT2FIX(static_cast<signed char>(p[offset]));
    len = argv[1];
    return zt_tainted_str_new(p + offset, static_cast<long>(zt_num2ulong_inline(len)));
  }
  static zt_value aset(int argc, const zt_value *argv, zt_value self) {
    pointer_record *data = record(self);
    char *p = static_cast<char *>(deref(data));
    zt_value off = ZT_VALUE_NIL, len = ZT_VALUE_NIL, val = ZT_VALUE_NIL;
    int n = zt_scan_args(argc, argv, "21", &off, &len, &val);
    uint64_t offset = zt_num2ulong_inline(off);
    if (n == 2) {
      // In the two-argument form len holds the byte value, of which the low eight bits are stored:
      // 300 becomes 44, and 200 is read back by aref as -56.
      p[offset] = static_cast<char>(zt_num2uint(len) & 0xff);
      return len;
    }
    uint64_t length = zt_num2ulong_inline(len);
    const void *src;
    if (zt_type(val) == T_STRING) {
      // never read past the source string
      if (length > static_cast<uint64_t>(zt_string_length(val)))
        zt_raise(zt_eArgError, "string of %ld bytes is shorter than %llu", static_cast<long>(zt_string_length(val)),
                 static_cast<unsigned long long>(length));
      src = zt_string_ptr(val);
    } else if (kind_p(val)) {
      src = cptr_of(val);
    } else {
      // Any other value is taken as a raw source address.
      src = reinterpret_cast<const void *>(zt_num2ulong_inline(val));
    }
    // memcpy requires that source and destination do not overlap.
    std::memcpy(p + offset, src, length);
    return val;
  }
  static zt_value size(zt_value self) { return zt_long2num_inline(record(self)->size); }
  static zt_value set_size(zt_value self, zt_value n) {
    // Changes the recorded size only; the memory is not reallocated.
    record(self)->size = zt_num2long_inline(n);
    return n;
  }

  // Accepts an IO, a string, an object with to_ptr, or something zt_Integer converts. wrap starts
  // as val, so the source is kept alive unless a branch finds that unnecessary.
  static zt_value s_to_ptr(zt_value, zt_value val) {
    zt_value wrap = val, result;
    if (ZT_TEST(zt_obj_is_kind_of(val, zt_cIO))) {
      zt_io_taint_check(val);
      zt_io_record *fptr = ZT_IO_RECORD(val);
      zt_io_check_closed(fptr);
      result = make(zt_io_stdio_file(fptr), 0, nullptr);
    } else if (ZT_TEST(zt_obj_is_kind_of(val, zt_cString))) {
      char *str = zt_string_value_ptr(&val);
      // The pointer aims into the string's own buffer, which is why the string stays in wrap.
      result = make(str, zt_string_length(val), nullptr);
    } else {
      zt_value vptr = zt_check_funcall(val, zt_intern("to_ptr"), 0, nullptr);
      // An undefined result means val has no to_ptr method, so it is tried as an address.
      if (vptr == ZT_VALUE_UNDEF) {
        zt_value num = zt_Integer(val);
        if (num == val) wrap = 0;
        result = make(reinterpret_cast<void *>(zt_num2ulong_inline(num)), 0, nullptr);
      } else if (kind_p(vptr)) {
        result = vptr;
        // The object's own pointer is returned as it is, and clearing wrap keeps its slot 0 from
        // being overwritten.
        wrap = 0;
      } else {
        zt_raise(T::error(), "%s", T::to_ptr_message);
      }
    }
    // Taint follows the source into the result; immediates carry no flags and a frozen result must
    // not be changed.
    if (ZT_FL_ABLE(val) && ZT_FL_ABLE(result) && !ZT_OBJ_FROZEN(result))
      ZT_HEADER(result)->flags |= ZT_HEADER(val)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
    if (wrap) record(result)->wrap[0] = wrap;
    return result;
  }

  static zt_value setup(zt_value mod, const char *name) {
    zt_value klass = zt_define_class_under(mod, name, zt_cObject);
    // Must be set before NULL is created at the end, because make reads the class through
    // T::klass().
    T::klass() = klass;
    zt_define_alloc_func(klass, allocate);
    zt_define_singleton_method(klass, "malloc", method_fn(s_malloc), -1);
    zt_define_singleton_method(klass, "to_ptr", method_fn(s_to_ptr), 1);
    zt_define_singleton_method(klass, "[]", method_fn(s_to_ptr), 1);
    define_methods(klass, {
        {"initialize", method_fn(initialize), -1},
        {"free=", method_fn(set_free), 1},
        {"free", method_fn(get_free), 0},
        {"to_i", method_fn(to_i), 0},
        {"to_int", method_fn(to_i), 0},
        {"to_value", method_fn(to_value), 0},
        {"ptr", method_fn(ptr), 0},
        {"+@", method_fn(ptr), 0},
        {"ref", method_fn(ref), 0},
        {"-@", method_fn(ref), 0},
        {"null?", method_fn(null_p), 0},
        {"to_s", method_fn(to_s), -1},
        {"to_str", method_fn(to_str), -1},
        {"inspect", method_fn(inspect), 0},
        {"<=>", method_fn(cmp), 1},
        {"==", method_fn(eql), 1},
        {"eql?", method_fn(eql), 1},
        {"+", method_fn(plus), 1},
        {"-", method_fn(minus), 1},
        {"[]", method_fn(aref), -1},
        {"[]=", method_fn(aset), -1},
        {"size", method_fn(size), 0},
        {"size=", method_fn(set_size), 1},
    });
    zt_define_const(mod, "NULL", make(nullptr, 0, nullptr));
    return klass;
  }
};

}  // namespace zolt::ffi
