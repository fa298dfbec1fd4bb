// OpenSSL::Engine: the library's pluggable engines, their control commands, and the
// ciphers, digests and keys they provide.
#include "pkcs.h"

// The engine interface is deprecated in this library version but still present.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/engine.h>

#include <cstring>

// Wraps OpenSSL ENGINE handles as script objects and looks up ciphers, digests and keys through
// them. Engines come from a walk over the library's list or from by_id, which also initializes the
// engine it finds. Each object owns one structural reference, and a flag records whether it holds
// a functional one too. finish gives the functional reference back early; otherwise engine_free
// does so when the object is collected.
zt_value cEngine, eEngineError;

namespace {

// One structural reference for the object's life; a functional one from by_id until finish.
struct EngineRec {
  ENGINE *engine;
  // True only between a successful ENGINE_init and the matching ENGINE_finish, so that the
  // functional reference is released exactly once.
  bool functional;
};

void engine_free(void *p) {
  auto *rec = static_cast<EngineRec *>(p);
  if (!rec) return;
  // The functional reference is given up first, while the object's structural one still keeps the
  // ENGINE alive.
  if (rec->functional) ENGINE_finish(rec->engine);
  ENGINE_free(rec->engine);
  delete rec;
}

// Takes over a structural reference the caller already holds; it does not add one. The object
// starts without a functional reference.
zt_value wrap_engine(zt_value klass, ENGINE *e) {
  return wrap_record(klass, new EngineRec{e, false}, engine_free);
}

EngineRec *get_rec(zt_value self) {
  return data_record<EngineRec>(self, "ENGINE wasn't initialized.");
}
ENGINE *get_engine(zt_value self) { return get_rec(self)->engine; }

zt_value engine_s_alloc(zt_value klass) {
  ENGINE *e = ENGINE_new();
  if (!e) ossl_raise(eEngineError, nullptr);
  return wrap_engine(klass, e);
}

// Without a name, or with nil, loads all the built-in engines. The one name it knows is "openssl";
// others give a warning and nil, not an error.
zt_value engine_s_load(int argc, const zt_value *argv, zt_value) {
  zt_value name;
  if (zt_scan_args(argc, argv, "01", &name) == 0 || ZT_NIL_P(name)) {
    ENGINE_load_builtin_engines();
    return ZT_VALUE_TRUE;
  }
  zt_string_value(&name);
  const char *s = zt_string_ptr(name);
  if (zt_string_length(name) == 7 && memcmp(s, "openssl", 7) == 0) {
    ENGINE_load_openssl();
    return ZT_VALUE_TRUE;
  }
  zt_warning("no such builtin loader for `%s'", s);
  return ZT_VALUE_NIL;
}

zt_value engine_s_cleanup(zt_value) {
  ENGINE_cleanup();
  return ZT_VALUE_NIL;
}

zt_value engine_s_engines(zt_value klass) {
  zt_value ary = zt_ary_new();
  for (ENGINE *e = ENGINE_get_first(); e; e = ENGINE_get_next(e)) {
    // ENGINE_get_next releases the reference to the engine it is given, so the object needs one of
    // its own. Without it, the wrapped engine could be freed as the walk moves on.
    if (!ENGINE_up_ref(e)) ossl_raise(eEngineError, nullptr);
    zt_ary_push(ary, wrap_engine(klass, e));
  }
  return ary;
}

zt_value engine_s_by_id(zt_value klass, zt_value id) {
  zt_string_value(&id);
  // An engine id can load a shared object.
  zt_check_safe_obj(id);
  zt_value arg = id;
  // The result is ignored: a name without a built-in loader only warns, and ENGINE_by_id may still
  // find the engine.
  engine_s_load(1, &arg, klass);
  ENGINE *e = ENGINE_by_id(zt_string_value_ptr(&id));
  if (!e) ossl_raise(eEngineError, nullptr);
  zt_value obj = wrap_engine(klass, e);
  // The block runs after the lookup but before ENGINE_init, so it can send control commands the
  // engine needs before it starts. The object already owns the reference if the block raises.
  if (zt_block_given_p()) zt_yield(obj);
  EngineRec *rec = get_rec(obj);
  if (!ENGINE_init(rec->engine)) ossl_raise(eEngineError, nullptr);
  // Set only after ENGINE_init succeeds, because engine_free must not finish an engine that was
  // never initialized.
  rec->functional = true;
  // Engines need not support this command, so its result is not checked and the error it may queue
  // is cleared.
  ENGINE_ctrl(rec->engine, ENGINE_CTRL_SET_PASSWORD_CALLBACK, 0, nullptr,
              reinterpret_cast<void (*)(void)>(ossl_pem_passwd_cb));
  ERR_clear_error();
  return obj;
}

zt_value engine_get_id(zt_value self) { return zt_str_new_cstr(ENGINE_get_id(get_engine(self))); }

zt_value engine_get_name(zt_value self) {
  return zt_str_new_cstr(ENGINE_get_name(get_engine(self)));
}

zt_value engine_finish(zt_value self) {
  EngineRec *rec = get_rec(self);
  // Only the reference by_id took may be given back, and only once.
  if (!rec->functional) ossl_raise(eEngineError, "engine holds no functional reference");
  // Cleared before the call, so that if ENGINE_finish fails, engine_free does not try again. The
  // structural reference remains, and id and name still work.
  rec->functional = false;
  if (!ENGINE_finish(rec->engine)) ossl_raise(eEngineError, nullptr);
  return ZT_VALUE_NIL;
}

// The library's own table only turns the name into a numeric identifier; the engine is then asked
// for its implementation under that identifier. A known cipher that this engine lacks therefore
// also raises.
zt_value engine_get_cipher(zt_value self, zt_value name) {
  const char *s = zt_string_value_ptr(&name);
  const EVP_CIPHER *c = EVP_get_cipherbyname(s);
  if (!c) ossl_raise(eEngineError, "no such cipher `%s'", s);
  const int nid = EVP_CIPHER_nid(c);
  const EVP_CIPHER *impl = ENGINE_get_cipher(get_engine(self), nid);
  if (!impl) ossl_raise(eEngineError, nullptr);
  return ossl_cipher_new(impl);
}

// Works like engine_get_cipher: the name must be known to the library, and the engine must
// implement that digest.
zt_value engine_get_digest(zt_value self, zt_value name) {
  const char *s = zt_string_value_ptr(&name);
  const EVP_MD *md = EVP_get_digestbyname(s);
  if (!md) ossl_raise(eEngineError, "no such digest `%s'", s);
  const int nid = EVP_MD_type(md);
  const EVP_MD *impl = ENGINE_get_digest(get_engine(self), nid);
  if (!impl) ossl_raise(eEngineError, nullptr);
  return ossl_digest_new(impl);
}

// Both arguments are optional, and nil reaches the engine as a null pointer. What the key id means
// is up to the engine.
zt_value load_key(int argc, const zt_value *argv, zt_value self, bool priv) {
  zt_value id, data;
  zt_scan_args(argc, argv, "02", &id, &data);
  const char *sid = ZT_NIL_P(id) ? nullptr : zt_string_value_ptr(&id);
  const char *sdata = ZT_NIL_P(data) ? nullptr : zt_string_value_ptr(&data);
  ENGINE *e = get_engine(self);
  // No user interface method is given; sdata is passed as the data for the engine's prompt
  // callback.
  EVP_PKEY *pkey = priv ? ENGINE_load_private_key(e, sid, nullptr, (void *)sdata)
                        : ENGINE_load_public_key(e, sid, nullptr, (void *)sdata);
  if (!pkey) ossl_raise(eEngineError, nullptr);
  zt_value obj = ossl_pkey_new(pkey);
  // Marks the object as holding a private key; load_public_key sets no such mark.
  if (priv) zt_ivar_set(obj, zt_intern("private"), ZT_VALUE_TRUE);
  return obj;
}

zt_value engine_load_privkey(int argc, const zt_value *argv, zt_value self) {
  return load_key(argc, argv, self, true);
}
zt_value engine_load_pubkey(int argc, const zt_value *argv, zt_value self) {
  return load_key(argc, argv, self, false);
}

// The flags are METHOD_ constants joined with |, and say for which kinds of algorithm this engine
// becomes the default. METHOD_RSA | METHOD_DSA is 1 | 2 = 3.
zt_value engine_set_default(zt_value self, zt_value flags) {
  const int f = zt_num2int_inline(flags);
  ENGINE_set_default(get_engine(self), (unsigned int)f);
  return ZT_VALUE_TRUE;
}

// The value is optional, for commands that take no input. Numeric commands also get theirs as a
// string, which the library converts.
zt_value engine_ctrl_cmd(int argc, const zt_value *argv, zt_value self) {
  ENGINE *e = get_engine(self);
  zt_value cmd, val;
  zt_scan_args(argc, argv, "11", &cmd, &val);
  zt_string_value(&cmd);
  // Commands such as SO_PATH and LOAD load shared objects.
  zt_check_safe_obj(cmd);
  if (!ZT_NIL_P(val)) {
    zt_string_value(&val);
    zt_check_safe_obj(val);
  }
  const char *v = ZT_NIL_P(val) ? nullptr : zt_string_value_ptr(&val);
  // The final 0 means the command is not optional, so one the engine does not know is an error.
  if (!ENGINE_ctrl_cmd_string(e, zt_string_value_ptr(&cmd), v, 0))
    ossl_raise(eEngineError, nullptr);
  return self;
}

// Matches single flags only. A combination such as NUMERIC with STRING, 1 | 2 = 3, is reported as
// "UNKNOWN".
zt_value cmd_flag_to_name(int flag) {
  switch (flag) {
    case ENGINE_CMD_FLAG_NUMERIC: return zt_str_new_cstr("NUMERIC");
    case ENGINE_CMD_FLAG_STRING: return zt_str_new_cstr("STRING");
    case ENGINE_CMD_FLAG_NO_INPUT: return zt_str_new_cstr("NO_INPUT");
    case ENGINE_CMD_FLAG_INTERNAL: return zt_str_new_cstr("INTERNAL");
    default: return zt_str_new_cstr("UNKNOWN");
  }
}

zt_value engine_get_cmds(zt_value self) {
  ENGINE *e = get_engine(self);
  zt_value ary = zt_ary_new();
  const ENGINE_CMD_DEFN *p = ENGINE_get_cmd_defns(e);
  if (p) {
    // The table has no length; an entry with command number 0 ends it. An engine without commands
    // has no table and gives an empty array.
    for (; p->cmd_num != 0; p++) {
      zt_value entry = zt_ary_new();
      zt_ary_push(entry, zt_str_new_cstr(p->cmd_name));
      zt_ary_push(entry, zt_str_new_cstr(p->cmd_desc));
      zt_ary_push(entry, cmd_flag_to_name((int)p->cmd_flags));
      zt_ary_push(ary, entry);
    }
  }
  return ary;
}

zt_value engine_inspect(zt_value self) {
  ENGINE *e = get_engine(self);
  return zt_sprintf("#<%s id=\"%s\" name=\"%s\">", zt_obj_classname(self), ENGINE_get_id(e),
                    ENGINE_get_name(e));
}

}  // namespace

void Init_ossl_engine() {
  using zolt::method_fn;
  cEngine = zt_define_class_under(mOSSL, "Engine", zt_cObject);
  eEngineError = zt_define_class_under(cEngine, "EngineError", eOSSLError);
  zt_define_alloc_func(cEngine, engine_s_alloc);
  zolt::define_singleton_methods(cEngine, {
      {"load", method_fn(engine_s_load), -1},
      {"cleanup", method_fn(engine_s_cleanup), 0},
      {"engines", method_fn(engine_s_engines), 0},
      {"by_id", method_fn(engine_s_by_id), 1},
  });
  // With new removed, scripts get their engines from by_id or engines, which wrap handles the
  // library has registered.
  zt_undef_method(zt_singleton_class(cEngine), "new");
  zolt::define_methods(cEngine, {
      {"id", method_fn(engine_get_id), 0},
      {"name", method_fn(engine_get_name), 0},
      {"finish", method_fn(engine_finish), 0},
      {"cipher", method_fn(engine_get_cipher), 1},
      {"digest", method_fn(engine_get_digest), 1},
      {"load_private_key", method_fn(engine_load_privkey), -1},
      {"load_public_key", method_fn(engine_load_pubkey), -1},
      {"set_default", method_fn(engine_set_default), 1},
      {"ctrl_cmd", method_fn(engine_ctrl_cmd), -1},
      {"cmds", method_fn(engine_get_cmds), 0},
      {"inspect", method_fn(engine_inspect), 0},
  });
  struct {
    const char *name;
    long value;
  } const consts[] = {
      {"METHOD_RSA", ENGINE_METHOD_RSA},         {"METHOD_DSA", ENGINE_METHOD_DSA},
      {"METHOD_DH", ENGINE_METHOD_DH},           {"METHOD_RAND", ENGINE_METHOD_RAND},
      {"METHOD_CIPHERS", ENGINE_METHOD_CIPHERS}, {"METHOD_DIGESTS", ENGINE_METHOD_DIGESTS},
      {"METHOD_ALL", ENGINE_METHOD_ALL},         {"METHOD_NONE", ENGINE_METHOD_NONE},
  };
  for (const auto &c : consts) zt_define_const(cEngine, c.name, ZT_LONG2NUM(c.value));
}
