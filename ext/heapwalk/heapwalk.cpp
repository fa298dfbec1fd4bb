// Sizes, counts and references of the live heap, added to ObjectSpace.
//
//   ObjectSpace.memsize_of, memsize_of_all              (this unit)
//   ObjectSpace.count_objects_size, count_nodes, count_tdata_objects,
//   ObjectSpace.reachable_objects_from, ObjectSpace::InternalObjectWrapper   (counts.cpp)
#include <string.h>

#include "zolt/object_space.h"
#include "zolt/onig.h"
#include "zolt/io.h"
#include "zolt/st.h"
#include "heapwalk.h"
#include "zolt/cxx.h"

namespace zolt::heapwalk {

namespace {

// Measures the memory an object owns beyond its heap slot and sums it over the heap. memsize_of
// switches on the type bits of the flags word and adds the tables, buffers or records hanging off
// the slot, treating null pointers as zero bytes. memsize_of_all walks the slots, drops internal
// ones, applies an optional class filter and adds up memsize_of. Init_heapwalk registers both on
// ObjectSpace and then has setup_counts add the counting methods, which rely on the same
// memsize_of.
constexpr size_t kClassExtSize = 48;
#ifdef ZT_CLASS_EXT_RECORD_SIZE
static_assert(ZT_CLASS_EXT_RECORD_SIZE == kClassExtSize, "class extension record size");
#endif
constexpr uint64_t kBignumInPlace = ZT_FLAG_USER(2);
constexpr uint64_t kStructInPlaceMask = ZT_FLAG_USER(1) | ZT_FLAG_USER(2);
#ifdef ZT_STRUCT_EMBED_LEN_MASK
static_assert(ZT_STRUCT_EMBED_LEN_MASK == kStructInPlaceMask, "struct in-place count bits");
#endif

// A filter of false means no filter, so passing false explicitly acts like passing nothing.
struct TotalWalk {
  uint64_t total = 0;
  zt_value filter = ZT_VALUE_FALSE;
};

zt_value memsize_of_m(zt_value, zt_value obj) { return ZT_ULONG2NUM(memsize_of(obj)); }

zt_value memsize_of_all_m(int argc, const zt_value *argv, zt_value) {
  TotalWalk walk;
  if (argc > 0) zt_scan_args(argc, argv, "01", &walk.filter);
  each_slot([&walk](zt_value v) {
    uint64_t flags = ZT_HEADER(v)->flags;
    if (!flags) return;
    // Internal slots and singleton classes are dropped before the class test, so they stay out of
    // the total with or without a filter. T_NONE must not get through, as memsize_of treats it as
    // a bug.
    switch (flags & T_MASK) {
      case T_NONE:
      case T_NODE:
      case T_ICLASS:
      case T_ZOMBIE:
        return;
      case T_CLASS:
        if (flags & ZT_FLAG_SINGLETON) return;
        break;
      default:
        break;
    }
    if (walk.filter == ZT_VALUE_FALSE || ZT_TEST(zt_obj_is_kind_of(v, walk.filter)))
      walk.total += memsize_of(v);
  });
  return ZT_ULONG2NUM(walk.total);
}

}  // namespace

size_t memsize_of(zt_value obj) {
  // Immediates have no header to read, so they leave first. The second test catches values whose
  // bits all lie within nil's, nil included.
  if ((obj & ZT_IMMEDIATE_MASK) || !(obj & ~ZT_VALUE_NIL)) return 0;
  const uint64_t flags = ZT_HEADER(obj)->flags;
  const int type = (int)(flags & T_MASK);
  const zt_heap_slot *slot = ZT_SLOT(obj);
  size_t size = 0;
  // Instance variables kept outside the object come on top of whatever the type adds below.
  if (type != T_NODE && (flags & ZT_FLAG_EXTERNAL_IVARS)) size = zt_generic_ivar_memsize(obj);

  switch (type) {
    case T_OBJECT:
#ifdef ZT_OBJECT_EMBED_FLAG
      // out of place: word 1 the slot count, word 2 the slots or null
      if (!(flags & ZT_OBJECT_EMBED_FLAG) && slot->payload[1])
        size += sizeof(zt_value) * (size_t)(int64_t)slot->payload[0];
#endif
      break;
    // The tables are added where they exist, then the fixed record size. Two tables of 200 and 100
    // bytes give 348; without ZT_CLASS_EXT_RECORD_SIZE only the 48 are counted.
    case T_CLASS:
    case T_MODULE: {
#ifdef ZT_CLASS_EXT_RECORD_SIZE
      const auto *k = (const zt_class_object *)slot;
      if (k->m_tbl) size += st_memsize(k->m_tbl);
      if (k->ext && k->ext->iv_tbl) size += st_memsize(k->ext->iv_tbl);
      if (k->iv_index_tbl) size += st_memsize(k->iv_index_tbl);
      if (k->ext && k->ext->const_tbl) size += st_memsize(k->ext->const_tbl);
#endif
      // every class and module has its extension record
      size += kClassExtSize;
      break;
    }
    case T_FLOAT:
      break;
    case T_STRING:
      size += zt_str_memsize(obj);
      break;
    case T_REGEXP: {
      auto *pattern = static_cast<const OnigRegexType *>(((const zt_regexp_object *)slot)->ptr);
      if (pattern) size += onig_memsize(pattern);
      break;
    }
    case T_ARRAY:
      size += zt_ary_memsize(obj);
      break;
    case T_HASH: {
      const st_table *tbl = ((const zt_hash_object *)slot)->ntbl;
      if (tbl) size += st_memsize(tbl);
      break;
    }
    // With both count bits clear, the member count is read from the slot: 5 members of 8 bytes add
    // 40. A struct whose count is in the flags adds nothing, its members being inside the slot.
    case T_STRUCT:
      // in place: user flags 1 and 2 hold the member count
      if (!(flags & kStructInPlaceMask)) {
#ifdef ZT_STRUCT_EMBED_LEN_MASK
        // word 1 the member count, word 2 the member array or null
        if (slot->payload[1]) size += sizeof(zt_value) * (size_t)(int64_t)slot->payload[0];
#else
        // the core keeps the member array elsewhere; an out-of-place struct always has one
        size += sizeof(zt_value) * (size_t)(int64_t)slot->payload[0];
#endif
      }
      break;
    case T_BIGNUM:
      // Digits are 32 bits wide, so a length of 3 adds 12 bytes. An in-place number must skip
      // this, because the heap fields then do not apply.
      if (!(flags & kBignumInPlace)) {
        const auto *big = (const zt_bignum_object *)slot;
        if (big->as.heap.digits) size += sizeof(uint32_t) * (size_t)big->as.heap.len;
      }
      break;
    case T_FILE: {
      const zt_io_record *fptr = ((const zt_file_object *)slot)->fptr;
      if (fptr) size += zt_io_memsize(fptr);
      break;
    }
    case T_DATA:
      size += zt_heapwalk_data_type_memsize(obj);
      break;
    // The record hangs off the second payload word. Each allocated character offset adds 16 bytes,
    // so 4 of them add 64 to the regions and the record itself.
    case T_MATCH: {
#ifdef ZT_MATCH_RECORD_SIZE
      const auto *rec = (const zt_match_record *)slot->payload[1];
      if (rec)
        size += onig_region_memsize(&rec->regs) + 16 * (size_t)rec->char_offset_num_allocated +
                ZT_MATCH_RECORD_SIZE;
#endif
      break;
    }
    case T_COMPLEX:
    case T_RATIONAL:
    case T_NODE:
    case T_ICLASS:
    case T_ZOMBIE:
      break;
    // T_NONE has no case and ends here, which is why heap walks test for a zero flags word before
    // calling.
    default:
      zt_bug("heapwalk/memsize_of(): unknown data type 0x%x(%p)", type, (void *)(uintptr_t)obj);
  }
  return size;
}

}  // namespace zolt::heapwalk

using namespace zolt::heapwalk;

extern "C" ZT_API void Init_heapwalk(void) {
  zt_value mObjectSpace = zt_const_get(zt_cObject, zt_intern("ObjectSpace"));
  zt_define_module_function(mObjectSpace, "memsize_of", zolt::method_fn(memsize_of_m), 1);
  zt_define_module_function(mObjectSpace, "memsize_of_all", zolt::method_fn(memsize_of_all_m), -1);
  setup_counts(mObjectSpace);
}
