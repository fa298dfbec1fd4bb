/* The Zolt core's programming interface, as plug-ins and the launcher see it. */
#ifndef ZOLT_ZOLT_H
#define ZOLT_ZOLT_H

#include <stdarg.h>
#include <sys/time.h>
#include <time.h>
#include "zolt/value.h"
#include "zolt/encoding.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define ZT_NORETURN __attribute__((noreturn))

/* ---- start-up (the launcher's calls) ---- */
ZT_API void zolt_sysinit(int *argc, char ***argv);
ZT_API void zolt_init_stack(volatile zt_value *addr);
ZT_API void zolt_init(void);
ZT_API void *zolt_options(int argc, char **argv);
ZT_API int zolt_run_node(void *node);

/* ---- memory ---- */
ZT_API void *zolt_xmalloc(size_t n);
ZT_API void *zolt_xmalloc2(size_t n, size_t size);
ZT_API void *zolt_xcalloc(size_t n, size_t size);
ZT_API void *zolt_xrealloc(void *p, size_t n);
ZT_API void *zolt_xrealloc2(void *p, size_t n, size_t size);
ZT_API void zolt_xfree(void *p);
ZT_API char *zolt_strdup(const char *s);
ZT_API void zt_memerror(void) ZT_NORETURN;
/* vsnprintf: writes at most n bytes (NUL included); answers the length the whole text needs. */
ZT_API int zolt_snprintf(char *buf, size_t n, const char *fmt, ...) ZT_PRINTF(3, 4);
ZT_API int zolt_vsnprintf(char *buf, size_t n, const char *fmt, va_list ap);
/* SystemStackError "stack level too deep" when this thread's machine stack is nearly full. */
ZT_API void zt_stack_check(void);
/* The core's 64-bit hash of bytes (String#hash's function: equal bytes, equal hashes). */
ZT_API uint64_t zt_memhash(const void *ptr, long len);
/* Heap bytes a string owns (capacity + 1; 0 when embedded, shared or not its own). */
ZT_API size_t zt_str_memsize(zt_value str);
/* Bytes of an object's generic instance-variable table (0 without one). */
ZT_API size_t zt_generic_ivar_memsize(zt_value obj);

/* ---- collector ---- */
ZT_API void zt_gc(void);
ZT_API void zt_gc_start(void);
ZT_API void zt_gc_mark(zt_value v);
ZT_API void zt_gc_mark_maybe(zt_value v);
ZT_API void zt_gc_mark_locations(const zt_value *start, const zt_value *end);
ZT_API void zt_gc_register_address(zt_value *addr);
ZT_API void zt_gc_unregister_address(zt_value *addr);
ZT_API void zt_gc_register_mark_object(zt_value v);
ZT_API void zt_global_variable(zt_value *addr);
ZT_API int zt_gc_enable(void);
ZT_API int zt_gc_disable(void);
ZT_API void zt_gc_force_recycle(zt_value v);
ZT_API void zt_gc_copy_finalizer(zt_value dest, zt_value src);
ZT_API int zt_during_gc(void);

/* ---- identifiers and symbols ---- */
ZT_API zt_ident zt_intern(const char *name);
ZT_API zt_ident zt_intern2(const char *name, long len);
ZT_API zt_ident zt_intern3(const char *name, long len, zt_encoding_def *enc);
ZT_API zt_ident zt_intern_str(zt_value str);
ZT_API const char *zt_id2name(zt_ident id);
ZT_API zt_value zt_id2str(zt_ident id);
ZT_API zt_value zt_id_to_sym(zt_ident id);
ZT_API zt_ident zt_sym_to_id(zt_value sym);
ZT_API zt_ident zt_to_id(zt_value name);
ZT_API zt_value zt_sym_to_s(zt_value sym);
ZT_API int zt_is_const_id(zt_ident id);
ZT_API int zt_is_instance_id(zt_ident id);
ZT_API int zt_is_class_id(zt_ident id);
ZT_API int zt_is_local_id(zt_ident id);
ZT_API int zt_is_global_id(zt_ident id);
ZT_API int zt_is_attrset_id(zt_ident id);
ZT_API int zt_is_junk_id(zt_ident id);
ZT_API zt_ident zt_id_attrset(zt_ident id);

/* identifier classes: operators up to ZT_ID_LAST_OP, then the low 3 bits */
#define ZT_ID_LAST_OP 163
#define ZT_ID_SCOPE_SHIFT 3
#define ZT_ID_SCOPE_MASK 7
enum {
  ZT_ID_LOCAL = 0,
  ZT_ID_INSTANCE = 1,
  ZT_ID_GLOBAL = 3,
  ZT_ID_ATTRSET = 4,
  ZT_ID_CONST = 5,
  ZT_ID_CLASS = 6,
  ZT_ID_JUNK = 7
};
/* multi-character operator identifiers (single characters are their code) */
enum {
  ZT_ID_DOT2 = 128,
  ZT_ID_DOT3 = 129,
  ZT_ID_UPLUS = 130,
  ZT_ID_UMINUS = 131,
  ZT_ID_POW = 132,
  ZT_ID_CMP = 134,
  ZT_ID_LSHFT = 135,
  ZT_ID_RSHFT = 136,
  ZT_ID_LEQ = 137,
  ZT_ID_GEQ = 138,
  ZT_ID_EQ = 139,
  ZT_ID_EQQ = 140,
  ZT_ID_NEQ = 141,
  ZT_ID_MATCH = 142,
  ZT_ID_NMATCH = 143,
  ZT_ID_AREF = 144,
  ZT_ID_ASET = 145,
  ZT_ID_UNDERSCORE = 1440
};

/* ---- class globals ---- */
ZT_API extern zt_value zt_cBasicObject, zt_cObject, zt_cModule, zt_cClass, zt_mKernel,
    zt_mComparable, zt_mEnumerable, zt_cInteger, zt_cBignum, zt_cNumeric, zt_cString, zt_cArray,
    zt_cHash, zt_cRange, zt_cProc, zt_cMethod, zt_cRational, zt_cComplex, zt_cRegexp,
    zt_cMatch, zt_cStruct, zt_cTime, zt_cIO, zt_cFile, zt_cDir, zt_cEncoding, zt_cData,
    zt_cThread, zt_cEnumerator, zt_cBinding, zt_mMath, zt_mGC, zt_mProcess, zt_mObjectSpace,
    zt_cStat, zt_mFileTest, zt_mErrno, zt_mMarshal, zt_mWaitReadable, zt_mWaitWritable;
ZT_API extern zt_value zt_eException, zt_eStandardError, zt_eArgError, zt_eTypeError,
    zt_eNameError, zt_eNoMethodError, zt_eRuntimeError, zt_eIndexError, zt_eKeyError,
    zt_eRangeError, zt_eZeroDivError, zt_eFloatDomainError, zt_eIOError, zt_eEOFError,
    zt_eNotImpError, zt_eSecurityError, zt_eLoadError, zt_eSyntaxError, zt_eScriptError,
    zt_eSystemExit, zt_eStopIteration, zt_eLocalJumpError, zt_eSysStackError,
    zt_eMathDomainError, zt_eNoMemError, zt_eInterrupt, zt_eSignal, zt_eFatal,
    zt_eSystemCallError, zt_eRegexpError, zt_eEncodingError, zt_eEncCompatError,
    zt_eThreadError, zt_eFrozenError, zt_eUncaughtThrow;

/* ---- classes and modules ---- */
ZT_API zt_value zt_define_class(const char *name, zt_value super);
ZT_API zt_value zt_define_module(const char *name);
ZT_API zt_value zt_define_class_under(zt_value outer, const char *name, zt_value super);
ZT_API zt_value zt_define_module_under(zt_value outer, const char *name);
ZT_API zt_value zt_define_class_id(zt_ident id, zt_value super);
ZT_API zt_value zt_class_new(zt_value super);
ZT_API zt_value zt_module_new(void);
ZT_API zt_value zt_singleton_class(zt_value obj);
ZT_API zt_value zt_class_real(zt_value cls);
ZT_API zt_value zt_class_superclass(zt_value cls);
ZT_API zt_value zt_class_name(zt_value cls);
ZT_API zt_value zt_class_path(zt_value cls);
ZT_API const char *zt_class2name(zt_value cls);
ZT_API zt_value zt_path2class(const char *path);
ZT_API zt_value zt_path_to_class(zt_value path);
ZT_API void zt_include_module(zt_value klass, zt_value module);
ZT_API void zt_extend_object(zt_value obj, zt_value module);
ZT_API zt_value zt_mod_ancestors(zt_value mod);
ZT_API zt_value zt_mod_include_p(zt_value mod, zt_value mod2);
ZT_API zt_value zt_obj_class(zt_value obj);
ZT_API zt_value zt_obj_is_kind_of(zt_value obj, zt_value cls);
ZT_API zt_value zt_obj_is_instance_of(zt_value obj, zt_value cls);
ZT_API zt_value zt_class_inherited_p(zt_value mod, zt_value arg);

typedef zt_value (*zt_alloc_func_t)(zt_value klass);
ZT_API void zt_define_alloc_func(zt_value klass, zt_alloc_func_t func);
ZT_API void zt_undef_alloc_func(zt_value klass);
ZT_API zt_alloc_func_t zt_get_alloc_func(zt_value klass);
ZT_API zt_value zt_obj_alloc(zt_value klass);

/* ---- methods ---- */
typedef zt_value (*zt_method_func)(/* arity-dependent */);
#define ZT_METHOD_FUNC(f) ((zt_value(*)())(f))
enum { ZT_NOEX_PUBLIC = 0, ZT_NOEX_PRIVATE = 2, ZT_NOEX_PROTECTED = 4 };
ZT_API void zt_define_method(zt_value klass, const char *name, zt_value (*func)(), int arity);
ZT_API void zt_define_method_id(zt_value klass, zt_ident id, zt_value (*func)(), int arity);
ZT_API void zt_define_private_method(zt_value klass, const char *name, zt_value (*func)(),
                                     int arity);
ZT_API void zt_define_protected_method(zt_value klass, const char *name, zt_value (*func)(),
                                       int arity);
ZT_API void zt_define_singleton_method(zt_value obj, const char *name, zt_value (*func)(),
                                       int arity);
ZT_API void zt_define_module_function(zt_value module, const char *name, zt_value (*func)(),
                                      int arity);
ZT_API void zt_define_global_function(const char *name, zt_value (*func)(), int arity);
ZT_API void zt_define_alias(zt_value klass, const char *name1, const char *name2);
ZT_API void zt_alias(zt_value klass, zt_ident name, zt_ident def);
ZT_API void zt_undef_method(zt_value klass, const char *name);
ZT_API void zt_undef(zt_value klass, zt_ident id);
ZT_API void zt_remove_method(zt_value klass, const char *name);
ZT_API void zt_define_attr(zt_value klass, const char *name, int read, int write);
ZT_API void zt_attr(zt_value klass, zt_ident id, int read, int write, int ex);
ZT_API int zt_method_boundp(zt_value klass, zt_ident id, int ex);
ZT_API int zt_obj_respond_to(zt_value obj, zt_ident id, int priv);
ZT_API int zt_respond_to(zt_value obj, zt_ident id);
ZT_API int zt_mod_method_arity(zt_value mod, zt_ident id);
ZT_API zt_value zt_obj_method(zt_value obj, zt_value name);
ZT_API zt_value zt_mod_instance_method(zt_value mod, zt_value name);
ZT_API int zt_obj_is_method(zt_value m);
ZT_API int zt_method_basic_definition_p(zt_value klass, zt_ident id);

/* ---- calls ---- */
ZT_API zt_value zt_funcall(zt_value recv, zt_ident mid, int n, ...);
ZT_API zt_value zt_funcall2(zt_value recv, zt_ident mid, int argc, const zt_value *argv);
ZT_API zt_value zt_funcall3(zt_value recv, zt_ident mid, int argc, const zt_value *argv);
ZT_API zt_value zt_funcallv(zt_value recv, zt_ident mid, int argc, const zt_value *argv);
ZT_API zt_value zt_funcall_passing_block(zt_value recv, zt_ident mid, int argc,
                                         const zt_value *argv);
ZT_API zt_value zt_funcall_with_block(zt_value recv, zt_ident mid, int argc,
                                      const zt_value *argv, zt_value procval);
ZT_API zt_value zt_apply(zt_value recv, zt_ident mid, zt_value args);
ZT_API zt_value zt_call_super(int argc, const zt_value *argv);
ZT_API zt_value zt_check_funcall(zt_value recv, zt_ident mid, int argc, const zt_value *argv);
ZT_API zt_value zt_eval_string(const char *str);
ZT_API zt_value zt_obj_instance_eval(int argc, const zt_value *argv, zt_value self);
ZT_API zt_value zt_current_receiver(void);
ZT_API zt_ident zt_frame_this_func(void);
ZT_API zt_ident zt_frame_callee(void);

ZT_API int zt_scan_args(int argc, const zt_value *argv, const char *fmt, ...);
ZT_API void zt_error_arity(int argc, int min, int max) ZT_NORETURN;

/* ---- blocks, procs, iteration ---- */
typedef zt_value (*zt_block_call_func)(zt_value yielded_arg, zt_value callback_arg, int argc,
                                       const zt_value *argv, zt_value blockarg);
ZT_API int zt_block_given_p(void);
ZT_API void zt_need_block(void);
ZT_API zt_value zt_yield(zt_value val);
ZT_API zt_value zt_yield_values(int n, ...);
ZT_API zt_value zt_yield_values2(int argc, const zt_value *argv);
ZT_API zt_value zt_yield_splat(zt_value ary);
ZT_API zt_value zt_block_proc(void);
ZT_API zt_value zt_block_lambda(void);
ZT_API zt_value zt_proc_new(zt_block_call_func func, zt_value val);
ZT_API zt_value zt_proc_call(zt_value proc, zt_value args);
ZT_API zt_value zt_proc_call_with_block(zt_value proc, int argc, const zt_value *argv,
                                        zt_value passed_proc);
ZT_API int zt_proc_arity(zt_value proc);
ZT_API zt_value zt_proc_lambda_p(zt_value proc);
ZT_API int zt_obj_is_proc(zt_value proc);
ZT_API zt_value zt_block_call(zt_value obj, zt_ident mid, int argc, const zt_value *argv,
                              zt_block_call_func bl_proc, zt_value data2);
ZT_API zt_value zt_iterate(zt_value (*it_proc)(zt_value), zt_value data1,
                           zt_block_call_func bl_proc, zt_value data2);
ZT_API zt_value zt_each(zt_value obj);
ZT_API void zt_iter_break(void) ZT_NORETURN;
ZT_API void zt_iter_break_value(zt_value val) ZT_NORETURN;
ZT_API zt_value zt_enumeratorize(zt_value obj, zt_value meth, int argc, const zt_value *argv);
typedef zt_value (*zt_enumerator_size_func)(zt_value obj, zt_value args, zt_value eobj);
ZT_API zt_value zt_enumeratorize_with_size(zt_value obj, zt_value meth, int argc,
                                           const zt_value *argv, zt_enumerator_size_func size);
ZT_API zt_value zt_catch(const char *tag, zt_block_call_func func, zt_value data);
ZT_API zt_value zt_catch_obj(zt_value tag, zt_block_call_func func, zt_value data);
ZT_API void zt_throw(const char *tag, zt_value val) ZT_NORETURN;
ZT_API void zt_throw_obj(zt_value tag, zt_value val) ZT_NORETURN;

/* ---- errors ---- */
enum {
  ZT_TAG_RETURN = 1,
  ZT_TAG_BREAK = 2,
  ZT_TAG_NEXT = 3,
  ZT_TAG_RETRY = 4,
  ZT_TAG_REDO = 5,
  ZT_TAG_RAISE = 6,
  ZT_TAG_THROW = 7,
  ZT_TAG_FATAL = 8
};
ZT_API void zt_raise(zt_value exc_class, const char *fmt, ...) ZT_PRINTF(2, 3) ZT_NORETURN;
ZT_API void zt_exc_raise(zt_value exc) ZT_NORETURN;
ZT_API void zt_exc_fatal(zt_value exc) ZT_NORETURN;
ZT_API void zt_fatal(const char *fmt, ...) ZT_PRINTF(1, 2) ZT_NORETURN;
ZT_API void zt_bug(const char *fmt, ...) ZT_PRINTF(1, 2) ZT_NORETURN;
ZT_API void zt_notimplement(void) ZT_NORETURN;
ZT_API void zt_sys_fail(const char *mesg) ZT_NORETURN;
ZT_API void zt_sys_fail_str(zt_value mesg) ZT_NORETURN;
ZT_API void zt_mod_sys_fail(zt_value mod, const char *mesg) ZT_NORETURN;
ZT_API void zt_name_error(zt_ident id, const char *fmt, ...) ZT_PRINTF(2, 3) ZT_NORETURN;
ZT_API void zt_invalid_str(const char *str, const char *type) ZT_NORETURN;
ZT_API void zt_warn(const char *fmt, ...) ZT_PRINTF(1, 2);
ZT_API void zt_warning(const char *fmt, ...) ZT_PRINTF(1, 2);
ZT_API void zt_check_type(zt_value v, int type);
ZT_API void zt_check_frozen(zt_value v);
ZT_API void zt_check_copyable(zt_value obj, zt_value orig);
ZT_API zt_value zt_exc_new(zt_value etype, const char *ptr, long len);
ZT_API zt_value zt_exc_new2(zt_value etype, const char *s);
ZT_API zt_value zt_exc_new3(zt_value etype, zt_value str);
ZT_API zt_value zt_errinfo(void);
ZT_API void zt_set_errinfo(zt_value err);
ZT_API zt_value zt_protect(zt_value (*func)(zt_value), zt_value arg, int *state);
ZT_API void zt_jump_tag(int state) ZT_NORETURN;
ZT_API zt_value zt_rescue(zt_value (*body)(zt_value), zt_value data1,
                          zt_value (*rescue)(zt_value, zt_value), zt_value data2);
ZT_API zt_value zt_rescue2(zt_value (*body)(zt_value), zt_value data1,
                           zt_value (*rescue)(zt_value, zt_value), zt_value data2, ...);
ZT_API zt_value zt_ensure(zt_value (*body)(zt_value), zt_value data1,
                          zt_value (*ensure)(zt_value), zt_value data2);
ZT_API zt_value zt_exc_message(zt_value exc);
ZT_API zt_value zt_exc_backtrace(zt_value exc);
ZT_API zt_value zt_make_backtrace(void);
ZT_API int zt_secure_level(void);
ZT_API void zt_secure(int level);
/* SecurityError "Insecure operation - METHOD" (the calling method's name). */
ZT_API void zt_insecure_operation(void) ZT_NORETURN;
/* zt_insecure_operation when v is tainted and the safe level is above 0. */
ZT_API void zt_check_safe_obj(zt_value v);
/* zt_secure(4) unless obj is tainted. */
ZT_API void zt_secure_update(zt_value obj);
/* EOFError "end of file reached". */
ZT_API void zt_eof_error(void) ZT_NORETURN;
ZT_API void zt_set_safe_level(int level);
ZT_API int zt_safe_level(void);

/* ---- objects ---- */
ZT_API zt_value zt_obj_new(zt_value klass);
ZT_API zt_value zt_class_new_instance(int argc, const zt_value *argv, zt_value klass);
ZT_API void zt_obj_call_init(zt_value obj, int argc, const zt_value *argv);
ZT_API zt_value zt_obj_clone(zt_value obj);
ZT_API zt_value zt_obj_dup(zt_value obj);
ZT_API zt_value zt_obj_init_copy(zt_value obj, zt_value orig);
ZT_API zt_value zt_obj_freeze(zt_value obj);
ZT_API zt_value zt_obj_frozen_p(zt_value obj);
ZT_API zt_value zt_obj_taint(zt_value obj);
ZT_API zt_value zt_obj_tainted(zt_value obj);
ZT_API zt_value zt_obj_untaint(zt_value obj);
ZT_API zt_value zt_obj_untrust(zt_value obj);
ZT_API zt_value zt_obj_untrusted(zt_value obj);
ZT_API zt_value zt_obj_trust(zt_value obj);
ZT_API void zt_obj_infect(zt_value dest, zt_value src);
ZT_API zt_value zt_obj_id(zt_value obj);
ZT_API zt_value zt_obj_as_string(zt_value obj);
ZT_API zt_value zt_obj_is_frozen(zt_value obj);
ZT_API zt_value zt_inspect(zt_value obj);
ZT_API zt_value zt_obj_as_inspect(zt_value obj);
ZT_API zt_value zt_any_to_s(zt_value obj);
ZT_API zt_value zt_obj_inspect(zt_value obj);
ZT_API zt_value zt_equal(zt_value a, zt_value b);
ZT_API int zt_eql(zt_value a, zt_value b);
ZT_API zt_value zt_hash(zt_value obj);
ZT_API zt_value zt_obj_hide(zt_value obj);
ZT_API zt_value zt_obj_reveal(zt_value obj, zt_value klass);
ZT_API void zt_flag_taint(zt_value obj);
ZT_API zt_value zt_newobj_of(zt_value klass, uint64_t flags);
ZT_API zt_value zt_obj_setup(zt_value obj, zt_value klass, uint64_t type);

/* ---- instance, class, constant and global variables ---- */
ZT_API zt_value zt_ivar_get(zt_value obj, zt_ident id);
ZT_API zt_value zt_ivar_set(zt_value obj, zt_ident id, zt_value val);
ZT_API zt_value zt_ivar_defined(zt_value obj, zt_ident id);
ZT_API zt_value zt_iv_get(zt_value obj, const char *name);
ZT_API zt_value zt_iv_set(zt_value obj, const char *name, zt_value val);
ZT_API zt_value zt_attr_get(zt_value obj, zt_ident id);
ZT_API zt_value zt_obj_instance_variables(zt_value obj);
ZT_API zt_value zt_obj_remove_instance_variable(zt_value obj, zt_value name);
ZT_API void zt_ivar_foreach(zt_value obj, int (*func)(zt_ident, zt_value, void *), void *arg);
ZT_API void zt_copy_generic_ivar(zt_value dest, zt_value src);
ZT_API zt_value zt_cvar_get(zt_value klass, zt_ident id);
ZT_API void zt_cvar_set(zt_value klass, zt_ident id, zt_value val);
ZT_API zt_value zt_cvar_defined(zt_value klass, zt_ident id);
ZT_API zt_value zt_cv_get(zt_value klass, const char *name);
ZT_API void zt_cv_set(zt_value klass, const char *name, zt_value val);
ZT_API void zt_define_class_variable(zt_value klass, const char *name, zt_value val);
ZT_API zt_value zt_const_get(zt_value klass, zt_ident id);
ZT_API zt_value zt_const_get_at(zt_value klass, zt_ident id);
ZT_API zt_value zt_const_get_from(zt_value klass, zt_ident id);
ZT_API void zt_const_set(zt_value klass, zt_ident id, zt_value val);
ZT_API int zt_const_defined(zt_value klass, zt_ident id);
ZT_API int zt_const_defined_at(zt_value klass, zt_ident id);
ZT_API int zt_const_defined_from(zt_value klass, zt_ident id);
ZT_API zt_value zt_const_remove(zt_value klass, zt_ident id);
ZT_API void zt_define_const(zt_value klass, const char *name, zt_value val);
ZT_API void zt_define_global_const(const char *name, zt_value val);
ZT_API void zt_autoload(zt_value klass, zt_ident id, const char *file);
ZT_API zt_value zt_autoload_p(zt_value klass, zt_ident id);
ZT_API zt_value zt_mod_constants(int argc, const zt_value *argv, zt_value mod);
ZT_API zt_value zt_gv_get(const char *name);
ZT_API zt_value zt_gv_set(const char *name, zt_value val);
ZT_API void zt_define_variable(const char *name, zt_value *var);
ZT_API void zt_define_readonly_variable(const char *name, const zt_value *var);
typedef zt_value (*zt_gvar_getter_t)(zt_ident id, void *data);
typedef void (*zt_gvar_setter_t)(zt_value val, zt_ident id, void *data);
ZT_API void zt_define_virtual_variable(const char *name, zt_gvar_getter_t getter,
                                       zt_gvar_setter_t setter);
ZT_API void zt_define_hooked_variable(const char *name, zt_value *var, zt_gvar_getter_t getter,
                                      zt_gvar_setter_t setter);

/* ---- data objects ---- */
ZT_API zt_value zt_data_object_alloc(zt_value klass, void *datap, zt_data_func dmark,
                                     zt_data_func dfree);
ZT_API zt_value zt_data_typed_object_alloc(zt_value klass, void *datap,
                                           const zt_data_descriptor *type);
ZT_API int zt_typeddata_inherited_p(const zt_data_descriptor *child,
                                    const zt_data_descriptor *parent);
ZT_API int zt_typeddata_is_kind_of(zt_value obj, const zt_data_descriptor *type);
ZT_API void *zt_check_typeddata(zt_value obj, const zt_data_descriptor *type);
ZT_API int zt_typed_data_p(zt_value obj);
#define ZT_TYPED_DATA_P(v) (ZT_SLOT(v)->payload[1] == 1)

/* ---- strings (basic; encoding-aware calls live in encoding.h) ---- */
ZT_API zt_value zt_str_new(const char *ptr, long len);
ZT_API zt_value zt_str_new_cstr(const char *ptr);
ZT_API zt_value zt_str_new_frozen(zt_value str);
ZT_API zt_value zt_str_new_shared(zt_value str);
ZT_API zt_value zt_str_new_with_class(zt_value obj, const char *ptr, long len);
ZT_API zt_value zt_usascii_str_new(const char *ptr, long len);
ZT_API zt_value zt_usascii_str_new_cstr(const char *ptr);
ZT_API zt_value zt_utf8_str_new(const char *ptr, long len);
ZT_API zt_value zt_utf8_str_new_cstr(const char *ptr);
ZT_API zt_value zt_tainted_str_new(const char *ptr, long len);
ZT_API zt_value zt_tainted_str_new_cstr(const char *ptr);
ZT_API zt_value zt_str_buf_new(long capa);
ZT_API zt_value zt_str_buf_new_cstr(const char *ptr);
ZT_API zt_value zt_str_tmp_new(long len);
ZT_API zt_value zt_str_cat(zt_value str, const char *ptr, long len);
ZT_API zt_value zt_str_cat2(zt_value str, const char *ptr);
ZT_API zt_value zt_str_cat_cstr(zt_value str, const char *ptr);
ZT_API zt_value zt_str_buf_cat(zt_value str, const char *ptr, long len);
ZT_API zt_value zt_str_buf_cat2(zt_value str, const char *ptr);
ZT_API zt_value zt_str_buf_append(zt_value str, zt_value str2);
ZT_API zt_value zt_str_append(zt_value str, zt_value str2);
ZT_API zt_value zt_str_concat(zt_value str, zt_value obj);
ZT_API zt_value zt_str_plus(zt_value a, zt_value b);
ZT_API zt_value zt_str_times(zt_value str, zt_value times);
ZT_API zt_value zt_str_resize(zt_value str, long len);
ZT_API void zt_str_set_len(zt_value str, long len);
ZT_API void zt_str_modify(zt_value str);
ZT_API void zt_str_modify_expand(zt_value str, long expand);
ZT_API zt_value zt_str_locktmp(zt_value str);
ZT_API zt_value zt_str_unlocktmp(zt_value str);
ZT_API zt_value zt_str_dup(zt_value str);
ZT_API zt_value zt_str_resurrect(zt_value str);
ZT_API zt_value zt_str_substr(zt_value str, long beg, long len);
ZT_API zt_value zt_str_subseq(zt_value str, long beg, long len);
ZT_API zt_value zt_str_equal(zt_value a, zt_value b);
ZT_API int zt_str_cmp(zt_value a, zt_value b);
ZT_API zt_value zt_str_hash(zt_value str); /* as an Integer */
ZT_API uint64_t zt_str_hash_raw(zt_value str);
ZT_API zt_value zt_str_inspect(zt_value str);
ZT_API zt_value zt_str_dump(zt_value str);
ZT_API zt_value zt_str_intern(zt_value str);
ZT_API zt_value zt_str_to_str(zt_value obj);
ZT_API zt_value zt_string_value(volatile zt_value *ptr);
ZT_API char *zt_string_value_ptr(volatile zt_value *ptr);
ZT_API char *zt_string_value_cstr(volatile zt_value *ptr);
ZT_API zt_value zt_check_string_type(zt_value obj);
ZT_API zt_value zt_str_freeze(zt_value str);
ZT_API zt_value zt_str_length(zt_value str);
ZT_API long zt_str_strlen(zt_value str);
ZT_API zt_value zt_str_format(int argc, const zt_value *argv, zt_value fmt);
ZT_API zt_value zt_f_sprintf(int argc, const zt_value *argv);
ZT_API zt_value zt_sprintf(const char *fmt, ...);
ZT_API zt_value zt_vsprintf(const char *fmt, va_list ap);
/* As zt_sprintf, the new String in enc. */
ZT_API zt_value zt_enc_sprintf(zt_encoding_def *enc, const char *fmt, ...) ZT_PRINTF(2, 3);
ZT_API zt_value zt_enc_vsprintf(zt_encoding_def *enc, const char *fmt, va_list ap);
ZT_API zt_value zt_str_catf(zt_value str, const char *fmt, ...);
ZT_API zt_value zt_str_vcatf(zt_value str, const char *fmt, va_list ap);
ZT_API zt_value zt_str_split(zt_value str, const char *sep);
ZT_API void zt_str_update(zt_value str, long beg, long len, zt_value val);
ZT_API zt_value zt_str_ellipsize(zt_value str, long len);
ZT_API zt_value zt_str_scrub(zt_value str, zt_value repl);
#define ZT_STRING_VALUE(v) zt_string_value(&(v))
#define ZT_STRING_VALUE_PTR(v) zt_string_value_ptr(&(v))
#define ZT_STRING_VALUE_CSTR(v) zt_string_value_cstr(&(v))
#define ZT_STR_PTR(v) zt_string_ptr(v)
#define ZT_STR_LEN(v) zt_string_length(v)

/* ---- arrays ---- */
ZT_API zt_value zt_ary_new(void);
ZT_API zt_value zt_ary_new2(long capa);
ZT_API zt_value zt_ary_new_capa(long capa);
ZT_API zt_value zt_ary_new3(long n, ...);
ZT_API zt_value zt_ary_new_from_args(long n, ...);
ZT_API zt_value zt_ary_new4(long n, const zt_value *elts);
ZT_API zt_value zt_ary_new_from_values(long n, const zt_value *elts);
ZT_API zt_value zt_ary_tmp_new(long capa);
ZT_API zt_value zt_assoc_new(zt_value car, zt_value cdr);
ZT_API zt_value zt_ary_push(zt_value ary, zt_value item);
ZT_API zt_value zt_ary_pop(zt_value ary);
ZT_API zt_value zt_ary_shift(zt_value ary);
ZT_API zt_value zt_ary_unshift(zt_value ary, zt_value item);
ZT_API zt_value zt_ary_entry(zt_value ary, long offset);
ZT_API void zt_ary_store(zt_value ary, long idx, zt_value val);
ZT_API zt_value zt_ary_aref(int argc, const zt_value *argv, zt_value ary);
ZT_API zt_value zt_ary_dup(zt_value ary);
ZT_API zt_value zt_ary_clear(zt_value ary);
ZT_API zt_value zt_ary_concat(zt_value x, zt_value y);
ZT_API zt_value zt_ary_plus(zt_value x, zt_value y);
ZT_API zt_value zt_ary_join(zt_value ary, zt_value sep);
ZT_API zt_value zt_ary_reverse(zt_value ary);
ZT_API zt_value zt_ary_includes(zt_value ary, zt_value item);
ZT_API zt_value zt_ary_delete(zt_value ary, zt_value item);
ZT_API zt_value zt_ary_delete_at(zt_value ary, long pos);
ZT_API zt_value zt_ary_to_ary(zt_value obj);
ZT_API zt_value zt_ary_to_s(zt_value ary);
ZT_API zt_value zt_ary_subseq(zt_value ary, long beg, long len);
ZT_API zt_value zt_ary_sort_bang(zt_value ary);
ZT_API zt_value zt_ary_freeze(zt_value ary);
ZT_API zt_value zt_ary_cat(zt_value ary, const zt_value *ptr, long len);
ZT_API zt_value zt_ary_resize(zt_value ary, long len);
ZT_API zt_value zt_check_array_type(zt_value obj);
ZT_API zt_value zt_Array(zt_value obj);
ZT_API zt_value zt_ary_assoc(zt_value ary, zt_value key);
ZT_API zt_value zt_ary_cmp(zt_value a, zt_value b);
ZT_API zt_value zt_get_values_at(zt_value obj, long olen, int argc, const zt_value *argv,
                                 zt_value (*func)(zt_value, long));
ZT_API void zt_ary_modify(zt_value ary);
ZT_API size_t zt_ary_memsize(zt_value ary);
#define ZT_ARRAY_LEN(a) zt_array_length(a)
#define ZT_ARRAY_PTR(a) zt_array_ptr(a)

/* ---- hashes ---- */
ZT_API zt_value zt_hash_new(void);
ZT_API zt_value zt_hash_aref(zt_value hash, zt_value key);
ZT_API zt_value zt_hash_aset(zt_value hash, zt_value key, zt_value val);
ZT_API zt_value zt_hash_lookup(zt_value hash, zt_value key);
ZT_API zt_value zt_hash_lookup2(zt_value hash, zt_value key, zt_value def);
ZT_API zt_value zt_hash_fetch(zt_value hash, zt_value key);
ZT_API zt_value zt_hash_delete(zt_value hash, zt_value key);
ZT_API zt_value zt_hash_delete_if(zt_value hash);
ZT_API zt_value zt_hash_clear(zt_value hash);
ZT_API zt_value zt_hash_size(zt_value hash);
ZT_API long zt_hash_size_num(zt_value hash);
ZT_API zt_value zt_hash_keys(zt_value hash);
ZT_API zt_value zt_hash_values(zt_value hash);
ZT_API zt_value zt_hash_dup(zt_value hash);
ZT_API zt_value zt_hash_freeze(zt_value hash);
ZT_API zt_value zt_hash_has_key(zt_value hash, zt_value key);
ZT_API zt_value zt_check_hash_type(zt_value obj);
ZT_API zt_value zt_hash_set_ifnone(zt_value hash, zt_value ifnone);
ZT_API zt_value zt_Hash(zt_value obj);
enum { ZT_ST_CONTINUE = 0, ZT_ST_STOP = 1, ZT_ST_DELETE = 2, ZT_ST_CHECK = 3 };
ZT_API void zt_hash_foreach(zt_value hash, int (*func)(zt_value key, zt_value val, zt_value arg),
                            zt_value arg);
ZT_API zt_value zt_env_clear(void);

/* ---- numbers ---- */
ZT_API double zt_num2dbl(zt_value v);
ZT_API zt_value zt_int2inum(int64_t n);
ZT_API zt_value zt_uint2inum(uint64_t n);
ZT_API zt_value zt_ll2inum(long long n);
ZT_API zt_value zt_ull2inum(unsigned long long n);
ZT_API uint64_t zt_num2ull(zt_value v);
ZT_API unsigned long zt_num2uint(zt_value v);
ZT_API zt_value zt_big2str(zt_value x, int base);
ZT_API int64_t zt_big2long(zt_value x);
ZT_API uint64_t zt_big2ulong(zt_value x);
ZT_API uint64_t zt_big2ulong_pack(zt_value x);
ZT_API double zt_big2dbl(zt_value x);
ZT_API zt_value zt_dbl2big(double d);
ZT_API zt_value zt_big_norm(zt_value x);
ZT_API zt_value zt_big_new(long len, int sign);
ZT_API zt_value zt_big_clone(zt_value x);
ZT_API zt_value zt_big_plus(zt_value x, zt_value y);
ZT_API zt_value zt_big_minus(zt_value x, zt_value y);
ZT_API zt_value zt_big_mul(zt_value x, zt_value y);
ZT_API zt_value zt_big_div(zt_value x, zt_value y);
ZT_API zt_value zt_big_modulo(zt_value x, zt_value y);
ZT_API zt_value zt_big_pow(zt_value x, zt_value y);
ZT_API zt_value zt_big_cmp(zt_value x, zt_value y);
ZT_API zt_value zt_big_eq(zt_value x, zt_value y);
ZT_API zt_value zt_big_and(zt_value x, zt_value y);
ZT_API zt_value zt_big_or(zt_value x, zt_value y);
ZT_API zt_value zt_big_xor(zt_value x, zt_value y);
ZT_API zt_value zt_big_lshift(zt_value x, zt_value y);
ZT_API zt_value zt_big_rshift(zt_value x, zt_value y);
ZT_API zt_value zt_cstr_to_inum(const char *str, int base, int badcheck);
ZT_API zt_value zt_cstr2inum(const char *str, int base);
ZT_API zt_value zt_str_to_inum(zt_value str, int base, int badcheck);
ZT_API zt_value zt_str2inum(zt_value str, int base);
ZT_API double zt_cstr_to_dbl(const char *p, int badcheck);
ZT_API double zt_str_to_dbl(zt_value str, int badcheck);
ZT_API zt_value zt_to_int(zt_value v);
ZT_API zt_value zt_check_to_integer(zt_value v, const char *method);
ZT_API zt_value zt_check_to_int(zt_value v);
ZT_API zt_value zt_to_float(zt_value v);
ZT_API zt_value zt_Integer(zt_value v);
ZT_API zt_value zt_Float(zt_value v);
ZT_API zt_value zt_String(zt_value v);
ZT_API zt_value zt_num_coerce_bin(zt_value x, zt_value y, zt_ident func);
ZT_API zt_value zt_num_coerce_cmp(zt_value x, zt_value y, zt_ident func);
ZT_API zt_value zt_num_coerce_relop(zt_value x, zt_value y, zt_ident func);
ZT_API void zt_num_zerodiv(void) ZT_NORETURN;
ZT_API zt_value zt_fix2str(zt_value x, int base);
ZT_API zt_value zt_rational_new(zt_value num, zt_value den);
ZT_API zt_value zt_rational_raw(zt_value num, zt_value den);
ZT_API zt_value zt_Rational(zt_value num, zt_value den);
ZT_API zt_value zt_complex_new(zt_value real, zt_value imag);
ZT_API zt_value zt_complex_raw(zt_value real, zt_value imag);
ZT_API zt_value zt_Complex(zt_value real, zt_value imag);
ZT_API double zolt_strtod(const char *str, char **endptr);
ZT_API unsigned long zolt_strtoul(const char *str, char **endptr, int base);
ZT_API unsigned long zolt_scan_hex(const char *start, size_t len, size_t *retlen);
ZT_API unsigned long zolt_scan_oct(const char *start, size_t len, size_t *retlen);
ZT_API zt_value zt_int_positive_pow(long x, unsigned long y);
ZT_API zt_value zt_dbl_cmp(double a, double b);
ZT_API zt_value zt_cmpint_value(zt_value val, zt_value a, zt_value b);
ZT_API int zt_cmpint(zt_value val, zt_value a, zt_value b);
ZT_API void zt_cmperr(zt_value x, zt_value y) ZT_NORETURN;
/* canonicalisation switches of the rational and complex plug-ins */
ZT_API extern int canonicalization;
ZT_API extern int complex_canonicalization;
ZT_API void nurat_canonicalization(int on);
ZT_API void nucomp_canonicalization(int on);

/* ---- ranges and structs ---- */
ZT_API zt_value zt_range_new(zt_value beg, zt_value end, int exclude_end);
ZT_API int zt_range_values(zt_value range, zt_value *begp, zt_value *endp, int *exclp);
ZT_API zt_value zt_range_beg_len(zt_value range, long *begp, long *lenp, long len, int err);
ZT_API zt_value zt_struct_define(const char *name, ...);
ZT_API zt_value zt_struct_define_under(zt_value outer, const char *name, ...);
ZT_API zt_value zt_struct_new(zt_value klass, ...);
ZT_API zt_value zt_struct_aref(zt_value s, zt_value idx);
ZT_API zt_value zt_struct_aset(zt_value s, zt_value idx, zt_value val);
ZT_API zt_value zt_struct_getmember(zt_value s, zt_ident id);
ZT_API zt_value zt_struct_members(zt_value s);
ZT_API zt_value zt_struct_s_members(zt_value klass);

/* ---- loading ---- */
ZT_API zt_value zt_require(const char *feature);
ZT_API zt_value zt_f_require(zt_value self, zt_value fname);
ZT_API void zt_provide(const char *feature);
ZT_API int zt_provided(const char *feature);
ZT_API int zt_feature_provided(const char *feature, const char **loading);
ZT_API void zt_load(zt_value path, int wrap);
ZT_API zt_value zt_load_path(void);
ZT_API void zt_set_end_proc(void (*func)(zt_value), zt_value data);
ZT_API void zt_exit(int status) ZT_NORETURN;

/* ---- misc ---- */
ZT_API zt_value zt_io_puts(int argc, const zt_value *argv, zt_value out);
ZT_API zt_value zt_io_print(int argc, const zt_value *argv, zt_value out);
ZT_API zt_value zt_io_printf(int argc, const zt_value *argv, zt_value out);
ZT_API zt_value zt_io_addstr(zt_value io, zt_value str);
ZT_API zt_value zt_io_write(zt_value io, zt_value str);
ZT_API void zt_io_flush_all(void);
ZT_API zt_value zt_p(zt_value obj);
ZT_API extern zt_value zt_stdout, zt_stderr, zt_stdin, zt_fs, zt_output_fs, zt_rs,
    zt_default_rs, zt_output_rs;
ZT_API zt_value zt_convert_type(zt_value val, int type, const char *tname, const char *method);
ZT_API zt_value zt_check_convert_type(zt_value val, int type, const char *tname,
                                      const char *method);
/* regular expressions */
ZT_API zt_value zt_reg_new(const char *src, long len, int options);
ZT_API zt_value zt_reg_new_str(zt_value str, int options);
ZT_API zt_value zt_reg_regcomp(zt_value str);
ZT_API long zt_reg_search(zt_value re, zt_value str, long pos, int reverse);
ZT_API zt_value zt_reg_nth_match(int n, zt_value match);
ZT_API zt_value zt_reg_nth_defined(int n, zt_value match);
ZT_API zt_value zt_reg_last_match(zt_value match);
ZT_API zt_value zt_reg_match_pre(zt_value match);
ZT_API zt_value zt_reg_match_post(zt_value match);
ZT_API zt_value zt_reg_match_last(zt_value match);
ZT_API zt_value zt_reg_match(zt_value re, zt_value str);
ZT_API int zt_reg_options(zt_value re);
ZT_API zt_value zt_reg_quote(zt_value str);
ZT_API zt_value zt_reg_prepare_re(zt_value re, zt_value str);
ZT_API int zt_match_busy(zt_value match);
ZT_API long zt_reg_match_begin(zt_value match, int n); /* byte offsets, -1 when unset */
ZT_API long zt_reg_match_end(zt_value match, int n);
ZT_API int zt_reg_match_count(zt_value match);
ZT_API long zt_reg_backref_number(zt_value match, zt_value backref);
ZT_API zt_value zt_backref_get(void);
ZT_API void zt_backref_set(zt_value val);
ZT_API zt_value zt_lastline_get(void);
ZT_API void zt_lastline_set(zt_value val);
ZT_API zt_value zt_sym_all_symbols(void);
ZT_API int zt_isspace(int c);
ZT_API int zt_isdigit(int c);
ZT_API int zt_isalpha(int c);
ZT_API int zt_isalnum(int c);
ZT_API int zt_isupper(int c);
ZT_API int zt_islower(int c);
ZT_API int zt_isprint(int c);
ZT_API int zt_tolower(int c);
ZT_API int zt_toupper(int c);
ZT_API int zolt_stricmp(const char *a, const char *b);
ZT_API int zolt_strnicmp(const char *a, const char *b, size_t n);
ZT_API zt_value zt_time_new(int64_t sec, long usec);
ZT_API zt_value zt_time_nano_new(int64_t sec, long nsec);
ZT_API zt_value zt_time_num_new(zt_value timev, zt_value off);
ZT_API struct timeval zt_time_interval(zt_value num);
ZT_API struct timeval zt_time_timeval(zt_value time);
ZT_API struct timespec zt_time_timespec(zt_value time);
/* marshal: port is nil (dump to a String) or has write; load reads a String or getbyte/read */
ZT_API zt_value zt_marshal_dump(zt_value obj, zt_value port);
ZT_API zt_value zt_marshal_load(zt_value port);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "zolt/cxx.h"
#endif

#endif
