/* Value layout of the Zolt core and the inline helpers every plug-in carries.
 *
 * A zt_value is a tagged 64-bit word: fixnums (bit 0), immediate floats
 * (low bits 10), symbols (low byte 0x0C), the special constants, or the
 * address of a 40-byte heap slot whose first two words are flags and class. */
#ifndef ZOLT_VALUE_H
#define ZOLT_VALUE_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t zt_value;
typedef uint64_t zt_ident;

#define ZT_API __attribute__((visibility("default")))

/* special constants */
#define ZT_VALUE_FALSE ((zt_value)0x00)
#define ZT_VALUE_NIL ((zt_value)0x08)
#define ZT_VALUE_TRUE ((zt_value)0x14)
#define ZT_VALUE_UNDEF ((zt_value)0x34)
#define ZT_FIXNUM_FLAG 0x01
#define ZT_FLONUM_MASK 0x03
#define ZT_FLONUM_FLAG 0x02
#define ZT_SYMBOL_FLAG 0x0C
#define ZT_IMMEDIATE_MASK 0x07

#define ZT_FIXNUM_MAX ((int64_t)((1ULL << 62) - 1))
#define ZT_FIXNUM_MIN (-(int64_t)(1ULL << 62))

/* type numbers (bits 0-4 of the flags word) */
enum {
  T_NONE = 0x00,
  T_OBJECT = 0x01,
  T_CLASS = 0x02,
  T_MODULE = 0x03,
  T_FLOAT = 0x04,
  T_STRING = 0x05,
  T_REGEXP = 0x06,
  T_ARRAY = 0x07,
  T_HASH = 0x08,
  T_STRUCT = 0x09,
  T_BIGNUM = 0x0a,
  T_FILE = 0x0b,
  T_DATA = 0x0c,
  T_MATCH = 0x0d,
  T_COMPLEX = 0x0e,
  T_RATIONAL = 0x0f,
  T_NIL = 0x11,
  T_TRUE = 0x12,
  T_FALSE = 0x13,
  T_SYMBOL = 0x14,
  T_FIXNUM = 0x15,
  T_UNDEF = 0x1b,
  T_NODE = 0x1c,
  T_ICLASS = 0x1d,
  T_ZOMBIE = 0x1e,
  T_MASK = 0x1f
};

/* flag bits */
#define ZT_FLAG_TAINTED ((uint64_t)0x100)
#define ZT_FLAG_UNTRUSTED ((uint64_t)0x200)
#define ZT_FLAG_EXTERNAL_IVARS ((uint64_t)0x400)
#define ZT_FLAG_FROZEN ((uint64_t)0x800)
#define ZT_FLAG_USHIFT 12
#define ZT_FLAG_USER(n) ((uint64_t)1 << (ZT_FLAG_USHIFT + (n)))
#define ZT_FLAG_SINGLETON ZT_FLAG_USER(0) /* on a class */

/* heap object header and the layouts plug-ins read in place */
typedef struct zt_object_header {
  uint64_t flags;
  zt_value cls;
} zt_object_header;

typedef struct zt_heap_slot {
  zt_object_header basic;
  uint64_t payload[3];
} zt_heap_slot;

#define ZT_HEADER(v) ((zt_object_header *)(uintptr_t)(v))
#define ZT_SLOT(v) ((zt_heap_slot *)(uintptr_t)(v))

/* plain objects: up to 3 instance variables in the payload words under ZT_OBJECT_EMBED_FLAG;
   else payload word 1 is the slot count and word 2 the slots (null when there are none) */
#define ZT_OBJECT_EMBED_FLAG ZT_FLAG_USER(1) /* 0x2000 */
#define ZT_OBJECT_EMBED_LEN_MAX 3

/* strings */
#define ZT_STRING_HEAP_FLAG ZT_FLAG_USER(1) /* 0x2000 */
#define ZT_STRING_EMBED_LEN_SHIFT 14
#define ZT_STRING_EMBED_LEN_MASK ((uint64_t)0x1f << ZT_STRING_EMBED_LEN_SHIFT)
#define ZT_STRING_EMBED_CAPA 23 /* 24 payload bytes, one kept for the NUL */

typedef struct zt_string_object {
  zt_object_header basic;
  union {
    struct {
      int64_t len;
      char *ptr;
      union {
        int64_t capa;
        zt_value shared;
      } aux;
    } heap;
    char ary[24];
  } as;
} zt_string_object;

/* arrays */
#define ZT_ARRAY_INPLACE_FLAG ZT_FLAG_USER(1) /* 0x2000 */
#define ZT_ARRAY_INPLACE_LEN_SHIFT 15
#define ZT_ARRAY_INPLACE_LEN_MASK ((uint64_t)3 << ZT_ARRAY_INPLACE_LEN_SHIFT)
#define ZT_ARRAY_INPLACE_MAX 3

typedef struct zt_array_object {
  zt_object_header basic;
  union {
    struct {
      int64_t len;
      int64_t capa; /* core-private */
      zt_value *ptr;
    } heap;
    zt_value ary[3];
  } as;
} zt_array_object;

/* structs: 1 to 3 members in place, their count in user flags 1 and 2; else payload word 1
   is the member count and word 2 the member array (null when there are none) */
#define ZT_STRUCT_EMBED_LEN_SHIFT 13
#define ZT_STRUCT_EMBED_LEN_MASK ((uint64_t)3 << ZT_STRUCT_EMBED_LEN_SHIFT) /* 0x6000 */
#define ZT_STRUCT_EMBED_LEN_MAX 3

/* big integers: 32-bit digits, least significant first */
#define ZT_BIGNUM_SIGN_FLAG ZT_FLAG_USER(1)  /* set when non-negative */
#define ZT_BIGNUM_EMBED_FLAG ZT_FLAG_USER(2) /* digits in place */
#define ZT_BIGNUM_EMBED_LEN_SHIFT 15
#define ZT_BIGNUM_EMBED_LEN_MASK ((uint64_t)7 << ZT_BIGNUM_EMBED_LEN_SHIFT)
#define ZT_BIGNUM_EMBED_MAX 6

typedef struct zt_bignum_object {
  zt_object_header basic;
  union {
    struct {
      int64_t len;
      uint32_t *digits;
    } heap;
    uint32_t ary[6];
  } as;
} zt_bignum_object;

typedef struct zt_float_object {
  zt_object_header basic;
  double value;
} zt_float_object;

typedef struct zt_rational_object {
  zt_object_header basic;
  zt_value num;
  zt_value den;
} zt_rational_object;

typedef struct zt_complex_object {
  zt_object_header basic;
  zt_value real;
  zt_value imag;
} zt_complex_object;

typedef struct zt_regexp_object {
  zt_object_header basic;
  void *ptr;       /* compiled pattern */
  zt_value src;    /* source string */
  uint64_t usecnt; /* raised around a match on the pattern */
} zt_regexp_object;

typedef struct zt_hash_object {
  zt_object_header basic;
  struct st_table *ntbl;
  int64_t iter_lev; /* core-private */
  zt_value ifnone;
} zt_hash_object;

/* classes and modules: every one has its extension record; each table is an entry table
 * (st_memsize measures it) or null */
typedef struct zt_class_ext_record {
  zt_value super;             /* next in the ancestry */
  struct st_table *iv_tbl;    /* the class's own instance variables */
  struct st_table *const_tbl; /* constants */
  void *reserved[3];          /* core-private */
} zt_class_ext_record;
#define ZT_CLASS_EXT_RECORD_SIZE 48

typedef struct zt_class_object {
  zt_object_header basic;
  zt_class_ext_record *ext;
  struct st_table *m_tbl;        /* methods */
  struct st_table *iv_index_tbl; /* instance-variable name -> slot of its instances */
} zt_class_object;

typedef struct zt_file_object {
  zt_object_header basic;
  struct zt_io_record *fptr;
} zt_file_object;

/* data objects */
typedef void (*zt_data_func)(void *);
#define ZT_FREE_BY_CORE ((zt_data_func)(intptr_t)-1)

typedef struct zt_data_descriptor {
  const char *name;
  zt_data_func mark;
  zt_data_func free;
  size_t (*size)(const void *);
  void *reserved[2];
  const struct zt_data_descriptor *parent;
  void *data;
} zt_data_descriptor;

typedef struct zt_data_object {
  zt_object_header basic;
  zt_data_func dmark; /* or the descriptor of a typed object */
  zt_data_func dfree; /* 1 in a typed object */
  void *data;
} zt_data_object;

typedef struct zt_typed_data_object {
  zt_object_header basic;
  const zt_data_descriptor *type;
  uintptr_t typed_flag; /* 1 */
  void *data;
} zt_typed_data_object;

#define ZT_DATA_PTR(v) (((zt_data_object *)(uintptr_t)(v))->data)

/* core calls the helpers make */
ZT_API extern zt_value zt_cFixnum, zt_cFloat, zt_cTrueClass, zt_cSymbol, zt_cNilClass,
    zt_cFalseClass;
ZT_API void zt_out_of_int(int64_t num);
ZT_API int64_t zt_num2long(zt_value v);
ZT_API uint64_t zt_num2ulong(zt_value v);
ZT_API int64_t zt_num2ll(zt_value v);
ZT_API long zt_num2int(zt_value v);
ZT_API long zt_fix2int(zt_value v);
/* To unsigned 32 bits: RangeError above 2**32-1 and below -2**31 (negatives wrap, as C does). */
ZT_API unsigned long zt_fix2uint(zt_value v);
ZT_API short zt_num2short(zt_value v);
ZT_API short zt_fix2short(zt_value v);
ZT_API zt_value zt_int2big(int64_t n);
ZT_API zt_value zt_uint2big(uint64_t n);
ZT_API zt_value zt_float_new_in_heap(double d);
ZT_API const char *zt_obj_classname(zt_value v);
ZT_API void zt_error_frozen(const char *what) __attribute__((noreturn));
ZT_API void zt_error_untrusted(zt_value v);

/* value tests */
static inline int ZT_FIXNUM_P(zt_value v) { return (v & ZT_FIXNUM_FLAG) != 0; }
static inline int ZT_FLONUM_P(zt_value v) { return (v & ZT_FLONUM_MASK) == ZT_FLONUM_FLAG; }
static inline int ZT_SYMBOL_P(zt_value v) { return (v & 0xff) == ZT_SYMBOL_FLAG; }
static inline int ZT_IMMEDIATE_P(zt_value v) { return (v & ZT_IMMEDIATE_MASK) != 0; }
static inline int ZT_SPECIAL_CONST_P(zt_value v) {
  return ZT_IMMEDIATE_P(v) || (v & ~ZT_VALUE_NIL) == 0;
}
static inline int ZT_TEST(zt_value v) { return (v & ~ZT_VALUE_NIL) != 0; }
static inline int ZT_NIL_P(zt_value v) { return v == ZT_VALUE_NIL; }
static inline int ZT_BUILTIN_TYPE(zt_value v) { return (int)(ZT_HEADER(v)->flags & T_MASK); }
static inline int ZT_FL_ABLE(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) != T_NODE;
}

static inline zt_value ZT_INT2FIX(int64_t n) { return ((zt_value)n << 1) | ZT_FIXNUM_FLAG; }
static inline int64_t ZT_FIX2LONG(zt_value v) { return ((int64_t)v) >> 1; }
static inline int ZT_POSFIXABLE(int64_t n) { return n <= ZT_FIXNUM_MAX; }
static inline int ZT_NEGFIXABLE(int64_t n) { return n >= ZT_FIXNUM_MIN; }
static inline int ZT_FIXABLE(int64_t n) { return ZT_POSFIXABLE(n) && ZT_NEGFIXABLE(n); }
static inline zt_value ZT_ID_TO_SYM(zt_ident id) { return ((zt_value)id << 8) | ZT_SYMBOL_FLAG; }
static inline zt_ident ZT_SYM_TO_ID(zt_value v) { return (zt_ident)(v >> 8); }
static inline zt_value ZT_BOOL(int b) { return b ? ZT_VALUE_TRUE : ZT_VALUE_FALSE; }

static inline int64_t zt_string_length(zt_value s) {
  const zt_string_object *o = (const zt_string_object *)(uintptr_t)s;
  if (o->basic.flags & ZT_STRING_HEAP_FLAG) return o->as.heap.len;
  return (int64_t)((o->basic.flags & ZT_STRING_EMBED_LEN_MASK) >> ZT_STRING_EMBED_LEN_SHIFT);
}
static inline char *zt_string_ptr(zt_value s) {
  zt_string_object *o = (zt_string_object *)(uintptr_t)s;
  if (o->basic.flags & ZT_STRING_HEAP_FLAG) return o->as.heap.ptr;
  return o->as.ary;
}
static inline char *zt_string_end(zt_value s) { return zt_string_ptr(s) + zt_string_length(s); }

static inline int64_t zt_array_length(zt_value a) {
  const zt_array_object *o = (const zt_array_object *)(uintptr_t)a;
  if (o->basic.flags & ZT_ARRAY_INPLACE_FLAG)
    return (int64_t)((o->basic.flags & ZT_ARRAY_INPLACE_LEN_MASK) >> ZT_ARRAY_INPLACE_LEN_SHIFT);
  return o->as.heap.len;
}
static inline zt_value *zt_array_ptr(zt_value a) {
  zt_array_object *o = (zt_array_object *)(uintptr_t)a;
  if (o->basic.flags & ZT_ARRAY_INPLACE_FLAG) return o->as.ary;
  return o->as.heap.ptr;
}

/* ---- the seventeen helpers, in their fixed order ---- */

static inline int32_t zt_long2int_inline(int64_t n) {
  if (n != (int64_t)(int32_t)n) zt_out_of_int(n);
  return (int32_t)n;
}

static inline zt_value *zt_gc_guarded_ptr(zt_value *ptr) {
  zt_value *volatile tmp = ptr;
  return tmp;
}

static inline int64_t zt_num2long_inline(zt_value v) {
  if (ZT_FIXNUM_P(v)) return ZT_FIX2LONG(v);
  return zt_num2long(v);
}

static inline uint64_t zt_num2ulong_inline(zt_value v) {
  if (ZT_FIXNUM_P(v)) return (uint64_t)ZT_FIX2LONG(v);
  return zt_num2ulong(v);
}

static inline int32_t zt_num2int_inline(zt_value v) {
  if (ZT_FIXNUM_P(v)) return (int32_t)zt_fix2int(v);
  return (int32_t)zt_num2int(v);
}

static inline int16_t zt_num2short_inline(zt_value v) {
  if (ZT_FIXNUM_P(v)) return (int16_t)zt_fix2short(v);
  return (int16_t)zt_num2short(v);
}

static inline int64_t zt_num2ll_inline(zt_value v) {
  if (ZT_FIXNUM_P(v)) return ZT_FIX2LONG(v);
  return zt_num2ll(v);
}

static inline double zt_float_value(zt_value v) {
  if ((v & ZT_FLONUM_MASK) != ZT_FLONUM_FLAG) return ((const zt_float_object *)(uintptr_t)v)->value;
  if (v == (zt_value)0x8000000000000002ULL) return 0.0;
  uint64_t b2 = (v & ~(uint64_t)3) | (uint64_t)(2 - (v >> 63));
  uint64_t b = (b2 >> 3) | (b2 << 61);
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

static inline zt_value zt_float_new(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  int t = (int)((b >> 60) & 7);
  if (b != 0x3000000000000000ULL && (t == 3 || t == 4)) {
    uint64_t r = (b << 3) | (b >> 61);
    return (r & ~(uint64_t)1) | 2;
  }
  if (b == 0) return (zt_value)0x8000000000000002ULL;
  return zt_float_new_in_heap(d);
}

static inline zt_value zt_long2num_inline(int64_t n) {
  if (n >= ZT_FIXNUM_MIN && n <= ZT_FIXNUM_MAX) return ZT_INT2FIX(n);
  return zt_int2big(n);
}

static inline zt_value zt_ulong2num_inline(uint64_t n) {
  if (n < (1ULL << 62)) return ((zt_value)n << 1) | ZT_FIXNUM_FLAG;
  return zt_uint2big(n);
}

static inline int zt_type(zt_value v);

static inline signed char zt_num2char_inline(zt_value v) {
  if (zt_type(v) == T_STRING && zt_string_length(v) >= 1) return (signed char)zt_string_ptr(v)[0];
  return (signed char)(zt_num2int_inline(v) & 0xff);
}

static inline zt_value zt_class_of(zt_value v) {
  if (ZT_IMMEDIATE_P(v)) {
    if (ZT_FIXNUM_P(v)) return zt_cFixnum;
    if (ZT_FLONUM_P(v)) return zt_cFloat;
    if (v == ZT_VALUE_TRUE) return zt_cTrueClass;
    if (ZT_SYMBOL_P(v)) return zt_cSymbol;
  } else if (v == ZT_VALUE_NIL) {
    return zt_cNilClass;
  } else if (v == ZT_VALUE_FALSE) {
    return zt_cFalseClass;
  }
  return ZT_HEADER(v)->cls;
}

static inline int zt_type(zt_value v) {
  if (ZT_IMMEDIATE_P(v)) {
    if (ZT_FIXNUM_P(v)) return T_FIXNUM;
    if (ZT_FLONUM_P(v)) return T_FLOAT;
    if (v == ZT_VALUE_TRUE) return T_TRUE;
    if (ZT_SYMBOL_P(v)) return T_SYMBOL;
    if (v == ZT_VALUE_UNDEF) return T_UNDEF;
  } else if (v == ZT_VALUE_NIL) {
    return T_NIL;
  } else if (v == ZT_VALUE_FALSE) {
    return T_FALSE;
  }
  return ZT_BUILTIN_TYPE(v);
}

static inline zt_value zt_special_const_p(zt_value v) {
  return ZT_SPECIAL_CONST_P(v) ? ZT_VALUE_TRUE : ZT_VALUE_FALSE;
}

static inline void zt_check_frozen_inline(zt_value v) {
  int frozen;
  if (ZT_FL_ABLE(v))
    frozen = (ZT_HEADER(v)->flags & ZT_FLAG_FROZEN) != 0;
  else
    frozen = ZT_FIXNUM_P(v) || ZT_FLONUM_P(v);
  if (frozen) zt_error_frozen(zt_obj_classname(v));
}

static inline void zt_check_trusted_inline(zt_value v) {
  if (ZT_FL_ABLE(v) && (ZT_HEADER(v)->flags & ZT_FLAG_UNTRUSTED)) return;
  zt_error_untrusted(v);
}

/* ---- short forms used throughout ---- */
#define ZT_NUM2LONG(v) zt_num2long_inline(v)
#define ZT_NUM2ULONG(v) zt_num2ulong_inline(v)
#define ZT_NUM2INT(v) zt_num2int_inline(v)
#define ZT_LONG2NUM(n) zt_long2num_inline(n)
#define ZT_ULONG2NUM(n) zt_ulong2num_inline(n)
#define ZT_INT2NUM(n) ZT_INT2FIX((int64_t)(n))
#define ZT_DBL2NUM(d) zt_float_new(d)
#define ZT_NUM2DBL(v) zt_num2dbl(v)
#define ZT_FL_TEST(v, f) (ZT_FL_ABLE(v) ? (ZT_HEADER(v)->flags & (f)) : 0)
#define ZT_FL_SET(v, f) \
  do {                                          \
    if (ZT_FL_ABLE(v)) ZT_HEADER(v)->flags |= (f); \
  } while (0)
#define ZT_FL_UNSET(v, f) \
  do {                                           \
    if (ZT_FL_ABLE(v)) ZT_HEADER(v)->flags &= ~(uint64_t)(f); \
  } while (0)
#define ZT_OBJ_FROZEN(v) (ZT_SPECIAL_CONST_P(v) || (ZT_HEADER(v)->flags & ZT_FLAG_FROZEN))
#define ZT_OBJ_TAINTED(v) ZT_FL_TEST(v, ZT_FLAG_TAINTED)

#ifdef __cplusplus
}
#endif

#endif
