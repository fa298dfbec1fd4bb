// Etc: the user and group databases of the system library.
//
//   Etc               module functions over getpw* / getgr*
//   Etc::Passwd       structure of a user entry (name passwd uid gid gecos dir shell age comment)
//   Etc::Group        structure of a group entry (name passwd gid mem)
//
// Entries are read at the moment of the call; nothing is cached. The whole-database walks hold
// a flag so that a second walk of the same database inside the first is refused.
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "zolt/zolt.h"
#include "zolt/cxx.h"

namespace {

// Looks up users and groups through libc and hands each record out as a struct object. A libc
// pointer goes straight to setup_passwd or setup_group, whose argument order must match the field
// lists in Init_etc, which creates the two struct classes. Walks with a block run through
// each_passwd or each_group, which rewind first and close under zt_ensure. The setpwent, getpwent
// and endpwent methods move the same libc cursor by hand, so calling them inside a walk changes
// what it sees next.
zt_value sPasswd, sGroup;
// Nonzero while a block walk of that database is running. The two are separate, so walking the
// groups from inside a passwd walk is allowed, while a second passwd walk there is not.
int32_t passwd_blocking, group_blocking;

// A null field becomes an empty string, so it reads as "" and not as nil.
zt_value safe_setup_str(const char *s) { return zt_tainted_str_new_cstr(s ? s : ""); }

// Ids pass through uint32_t so that a large one stays positive: uid 4294967294 is delivered as
// that number and not as -2. libc may reuse the record's memory on its next getpw* call, so
// callers convert at once, before a block runs.
zt_value setup_passwd(const struct passwd *pw) {
  // glibc's record has no aging or comment field: both read as the empty field
  return zt_struct_new(sPasswd, safe_setup_str(pw->pw_name), safe_setup_str(pw->pw_passwd),
                       ZT_ULONG2NUM((uint32_t)pw->pw_uid), ZT_ULONG2NUM((uint32_t)pw->pw_gid),
                       safe_setup_str(pw->pw_gecos), safe_setup_str(pw->pw_dir),
                       safe_setup_str(pw->pw_shell), safe_setup_str(nullptr),
                       safe_setup_str(nullptr));
}

// gr_mem is a null-terminated array of names. A null gr_mem and an immediate terminator both give
// an empty mem array, not nil.
zt_value setup_group(const struct group *gr) {
  zt_value mem = zt_ary_new();
  if (gr->gr_mem)
    for (char **m = gr->gr_mem; *m; m++) zt_ary_push(mem, safe_setup_str(*m));
  return zt_struct_new(sGroup, safe_setup_str(gr->gr_name), safe_setup_str(gr->gr_passwd),
                       ZT_ULONG2NUM((uint32_t)gr->gr_gid), mem);
}

// "can't find ... for NAME": the name's text, whatever bytes it holds
[[noreturn]] void raise_not_found(const char *what, zt_value name) {
  zt_raise(zt_eArgError, "can't find %s for %.*s", what, (int)zt_string_length(name),
           zt_string_ptr(name));
}

zt_value etc_getlogin(zt_value) {
  zt_secure(4);
  // USER is only a fallback and anyone can set it: not a proof of identity
  const char *login = getlogin();
  if (!login) login = getenv("USER");
  return login ? zt_tainted_str_new_cstr(login) : ZT_VALUE_NIL;
}

zt_value etc_getpwuid(int argc, const zt_value *argv, zt_value) {
  zt_value id;
  zt_secure(4);
  uid_t uid;
  // The count tells a given argument from an omitted one: an explicit nil goes to the number
  // conversion and does not select the real uid of the process.
  if (zt_scan_args(argc, argv, "01", &id) == 1)
    uid = (uid_t)(uint32_t)zt_num2uint(id);
  else
    uid = getuid();
  struct passwd *pw = getpwuid(uid);
  // The message prints the id as signed 32 bits, unlike the struct field: a failed lookup of
  // 4294967294 reads "can't find user for -2".
  if (!pw) zt_raise(zt_eArgError, "can't find user for %d", (int)(int32_t)uid);
  return setup_passwd(pw);
}

zt_value etc_getpwnam(zt_value, zt_value name) {
  zt_string_value(&name);
  zt_check_safe_obj(name);
  struct passwd *pw = getpwnam(zt_string_ptr(name));
  if (!pw) raise_not_found("user", name);
  return setup_passwd(pw);
}

zt_value etc_getgrgid(int argc, const zt_value *argv, zt_value) {
  zt_value id;
  zt_secure(4);
  gid_t gid;
  if (zt_scan_args(argc, argv, "01", &id) == 1)
    gid = (gid_t)(uint32_t)zt_num2uint(id);
  else
    gid = getgid();
  struct group *gr = getgrgid(gid);
  if (!gr) zt_raise(zt_eArgError, "can't find group for %d", (int)(int32_t)gid);
  return setup_group(gr);
}

zt_value etc_getgrnam(zt_value, zt_value name) {
  zt_secure(4);
  zt_string_value(&name);
  zt_check_safe_obj(name);
  struct group *gr = getgrnam(zt_string_ptr(name));
  if (!gr) raise_not_found("group", name);
  return setup_group(gr);
}

zt_value passwd_iterate(zt_value) {
  // Rewinds first, since earlier getpwent calls may have left the cursor in the middle; without
  // this the walk would miss the entries already read.
  setpwent();
  while (struct passwd *pw = getpwent()) zt_yield(setup_passwd(pw));
  return ZT_VALUE_NIL;
}
// Runs however the walk ends, including by an exception from the block. If the flag were not
// cleared here, every later walk would be refused.
zt_value passwd_ensure(zt_value) {
  endpwent();
  passwd_blocking = 0;
  return ZT_VALUE_NIL;
}
void each_passwd() {
  // The refusal comes before zt_ensure is entered, so a nested attempt raises without running
  // passwd_ensure and leaves the outer walk's cursor and flag alone.
  if (passwd_blocking) zt_raise(zt_eRuntimeError, "parallel passwd iteration");
  passwd_blocking = 1;
  zt_ensure(passwd_iterate, ZT_VALUE_NIL, passwd_ensure, ZT_VALUE_NIL);
}

zt_value group_iterate(zt_value) {
  setgrent();
  while (struct group *gr = getgrent()) zt_yield(setup_group(gr));
  return ZT_VALUE_NIL;
}
zt_value group_ensure(zt_value) {
  endgrent();
  group_blocking = 0;
  return ZT_VALUE_NIL;
}
void each_group() {
  if (group_blocking) zt_raise(zt_eRuntimeError, "parallel group iteration");
  group_blocking = 1;
  zt_ensure(group_iterate, ZT_VALUE_NIL, group_ensure, ZT_VALUE_NIL);
}

zt_value etc_passwd(zt_value) {
  zt_secure(4);
  if (zt_block_given_p()) {
    each_passwd();
    return ZT_VALUE_NIL;
  }
  // Without a block this reads one entry at the cursor and does not rewind: repeated calls step
  // through the database and give nil at its end.
  struct passwd *pw = getpwent();
  return pw ? setup_passwd(pw) : ZT_VALUE_NIL;
}

zt_value etc_group(zt_value) {
  zt_secure(4);
  if (zt_block_given_p()) {
    each_group();
    return ZT_VALUE_NIL;
  }
  struct group *gr = getgrent();
  return gr ? setup_group(gr) : ZT_VALUE_NIL;
}

zt_value etc_setpwent(zt_value) {
  setpwent();
  return ZT_VALUE_NIL;
}
zt_value etc_endpwent(zt_value) {
  endpwent();
  return ZT_VALUE_NIL;
}
zt_value etc_getpwent(zt_value) {
  struct passwd *pw = getpwent();
  return pw ? setup_passwd(pw) : ZT_VALUE_NIL;
}
zt_value etc_setgrent(zt_value) {
  setgrent();
  return ZT_VALUE_NIL;
}
zt_value etc_endgrent(zt_value) {
  endgrent();
  return ZT_VALUE_NIL;
}
zt_value etc_getgrent(zt_value) {
  struct group *gr = getgrent();
  return gr ? setup_group(gr) : ZT_VALUE_NIL;
}

// a path string as the core makes those of the file system
zt_value filesystem_str(const char *s) { return zt_str_new_cstr(s); }

zt_value etc_sysconfdir(zt_value) { return filesystem_str("/usr/local/etc"); }
zt_value etc_systmpdir(zt_value) {
  zt_value dir = filesystem_str("/tmp");
  ZT_HEADER(dir)->flags &= ~(ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  return dir;
}

zt_value each_enumerator(zt_value klass) {
  // The enumerator will call the method that is running now, whose name is read from the frame, so
  // this helper belongs directly in the method it stands for. The null size function leaves the
  // size unknown.
  return zt_enumeratorize_with_size(klass, ZT_ID_TO_SYM(zt_frame_this_func()), 0, nullptr,
                                    nullptr);
}

zt_value etc_each_passwd(zt_value klass) {
  if (!zt_block_given_p()) return each_enumerator(klass);
  each_passwd();
  return klass;
}
zt_value etc_each_group(zt_value klass) {
  if (!zt_block_given_p()) return each_enumerator(klass);
  each_group();
  return klass;
}

}  // namespace

extern "C" ZT_API void Init_etc(void) {
  using zolt::method_fn;
  zt_value mEtc = zt_define_module("Etc");
  zolt::define_module_functions(mEtc, {
                                          {"getlogin", method_fn(etc_getlogin), 0},
                                          {"getpwuid", method_fn(etc_getpwuid), -1},
                                          {"getpwnam", method_fn(etc_getpwnam), 1},
                                          {"setpwent", method_fn(etc_setpwent), 0},
                                          {"endpwent", method_fn(etc_endpwent), 0},
                                          {"getpwent", method_fn(etc_getpwent), 0},
                                          {"passwd", method_fn(etc_passwd), 0},
                                          {"getgrgid", method_fn(etc_getgrgid), -1},
                                          {"getgrnam", method_fn(etc_getgrnam), 1},
                                          {"group", method_fn(etc_group), 0},
                                          {"setgrent", method_fn(etc_setgrent), 0},
                                          {"endgrent", method_fn(etc_endgrent), 0},
                                          {"getgrent", method_fn(etc_getgrent), 0},
                                          {"sysconfdir", method_fn(etc_sysconfdir), 0},
                                          {"systmpdir", method_fn(etc_systmpdir), 0},
                                      });

  // The field names stand in the order in which setup_passwd passes its nine values; changing one
  // list without the other would put values under the wrong names. The null pointer ends the list.
  sPasswd = zt_struct_define("Passwd", "name", "passwd", "uid", "gid", "gecos", "dir", "shell",
                             "age", "comment", nullptr);
  zt_define_const(mEtc, "Passwd", sPasswd);
  zt_extend_object(sPasswd, zt_mEnumerable);
  zt_define_singleton_method(sPasswd, "each", method_fn(etc_each_passwd), 0);

  sGroup = zt_struct_define("Group", "name", "passwd", "gid", "mem", nullptr);
  zt_define_const(mEtc, "Group", sGroup);
  zt_extend_object(sGroup, zt_mEnumerable);
  zt_define_singleton_method(sGroup, "each", method_fn(etc_each_group), 0);
}
