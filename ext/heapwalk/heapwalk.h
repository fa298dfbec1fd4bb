// Shared between the size and the count units of the heap walk plug-in.
#ifndef ZOLT_EXT_HEAPWALK_H
#define ZOLT_EXT_HEAPWALK_H

#include "zolt/zolt.h"

namespace zolt::heapwalk {

extern zt_value mInternalObjectWrapper;

// bytes an object owns outside its own slot
size_t memsize_of(zt_value obj);

// walks every slot of the heap, free ones included (flags word 0)
template <typename F>
void each_slot(F &&f) {
  struct Walk {
    static int area(void *start, void *end, size_t stride, void *data) {
      auto &fn = *static_cast<F *>(data);
      for (char *p = static_cast<char *>(start); p < static_cast<char *>(end); p += stride)
        fn(static_cast<zt_value>(reinterpret_cast<uintptr_t>(p)));
      return 0;
    }
  };
  zt_heapwalk_each_objects(Walk::area, &f);
}

void setup_counts(zt_value mObjectSpace);

}  // namespace zolt::heapwalk

#endif
