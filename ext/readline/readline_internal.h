// Shared declarations of the readline plug-in's units.
#ifndef ZOLT_EXT_READLINE_INTERNAL_H
#define ZOLT_EXT_READLINE_INTERNAL_H

#include <cstdio>
#include <exception>
#ifdef ZOLT_READLINE_EDITLINE
// a test-only build over libedit's readline interface
#include <editline/readline.h>
#else
#include <readline/readline.h>
#include <readline/history.h>
#endif
#include "zolt/zolt.h"
#include "zolt/encoding.h"
#include "zolt/io.h"
#include "zolt/cxx.h"

namespace zolt::readline {

extern zt_value mReadline;
extern int completion_append_character_saved;
extern zt_ident id_completion_proc, id_completion_case_fold, id_pre_input_hook, id_special_prefixes;

// An exception raised in a library callback, kept until the library returns.
extern std::exception_ptr pending;
// Makes the library finish the line it edits: no more input, and done.
void abandon_line(std::exception_ptr e);

// Script strings for the library: implicit conversion, safe-level check, locale encoding.
zt_value locale_prepare(zt_value str);
zt_value locale_str(const char *p, long len);
zt_value locale_cstr(const char *p);

void setup_completion();
void setup_completion_procs();
void setup_history();
void probe_history();

}  // namespace zolt::readline

#endif
