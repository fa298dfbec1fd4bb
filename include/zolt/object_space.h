/* The heap walk the introspection plug-in uses: slot areas, per-object children,
 * and what kind of object a slot holds. */
#ifndef ZOLT_OBJECT_SPACE_H
#define ZOLT_OBJECT_SPACE_H

#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls cb(start, end, stride, data) for each area of heap slots; free slots have a zero
   flags word. Stops when cb answers nonzero. Allocation is allowed from cb. */
ZT_API void zt_heapwalk_each_objects(int (*cb)(void *start, void *end, size_t stride, void *data),
                                     void *data);
/* Calls cb(child, data) for each object obj references directly. Collection is off meanwhile. */
ZT_API void zt_heapwalk_reachable_objects_from(zt_value obj, void (*cb)(zt_value child, void *data),
                                               void *data);
ZT_API int zt_heapwalk_markable_object_p(zt_value obj);
ZT_API int zt_heapwalk_internal_object_p(zt_value obj);
ZT_API const char *zt_heapwalk_data_type_name(zt_value obj);
ZT_API size_t zt_heapwalk_data_type_memsize(zt_value obj);
ZT_API zt_value zt_define_finalizer(zt_value obj, zt_value proc);
ZT_API zt_value zt_undefine_finalizer(zt_value obj);

#ifdef __cplusplus
}
#endif

#endif
