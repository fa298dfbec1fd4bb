// Shared declarations of the dl plug-in.
#ifndef ZOLT_DL_H
#define ZOLT_DL_H

#include "ffi_common.h"

extern "C" {
// The class variables are filled in by the Init functions, so they are usable only after Init_dl
// has run.
ZT_API extern zt_value zt_mDL, zt_eDLError, zt_eDLTypeError, zt_cDLHandle, zt_cDLCFunc, zt_cDLCPtr;
ZT_API extern zt_ident ztdl_id_cdecl, ztdl_id_stdcall;
// A const object has internal linkage in C++ unless declared extern, so this line is what lets
// other sources share the descriptor.
ZT_API extern const zt_data_descriptor dlcfunc_data_type;
ZT_API zt_value zt_dlcfunc_new(void (*func)(), int type, const char *name, zt_ident calltype);
ZT_API void *zt_dlcfunc2ptr(zt_value val);
ZT_API int zt_dlcfunc_kind_p(zt_value obj);
ZT_API zt_value zt_dlptr_new(void *ptr, long size, void (*func)(void *));
ZT_API zt_value zt_dlptr_new2(zt_value klass, void *ptr, long size, void (*func)(void *));
ZT_API zt_value zt_dlptr_malloc(long size, void (*func)(void *));
ZT_API void *zt_dlptr2cptr(zt_value val);
ZT_API void Init_dlhandle(void);
ZT_API void Init_dlcfunc(void);
ZT_API void Init_dlptr(void);
}

#endif
