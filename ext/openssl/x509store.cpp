// OpenSSL::X509::Store and StoreContext: trusted certificates and revocation lists, and
// verification runs over them with an optional script procedure.
#include "x509.h"

// Wraps X509_STORE as a script object that gathers trust material and settings, and X509_STORE_CTX
// as one that carries out a single verification over it. Store#verify creates a context, gives it
// the callback, runs it and copies error, text and chain back to the store. A context object
// either owns its library context or borrows one from a run in progress, and CtxRec records which.
// A borrowed one must be detached with ossl_x509stctx_clear_ptr before the library's context goes
// away. Time and callback pass from store to context when the context is initialized.
zt_value cX509Store, cX509StoreContext, eX509StoreError;

namespace {

zt_ident id_verify_callback, id_error, id_error_string, id_chain, id_time, id_cert, id_store;

// ---- Store ----
void store_free(void *p) { X509_STORE_free(static_cast<X509_STORE *>(p)); }

zt_value store_alloc(zt_value klass) {
  X509_STORE *s = X509_STORE_new();
  if (!s) ossl_raise(eX509StoreError, nullptr);
  return wrap_record(klass, s, store_free);
}

X509_STORE *get_store(zt_value self) { return data_record<X509_STORE>(self, "STORE wasn't initialized!"); }

// The slot holds the raw value; @verify_callback keeps it reachable.
zt_value store_set_verify_cb(zt_value self, zt_value cb) {
  X509_STORE_set_ex_data(get_store(self), ossl_verify_cb_idx, reinterpret_cast<void *>(cb));
  zt_ivar_set(self, id_verify_callback, cb);
  return cb;
}

zt_value store_initialize(int, const zt_value *, zt_value self) {
  X509_STORE *store = get_store(self);
  // Contexts set up over this store inherit the native callback, so it is installed once here. The
  // script procedure is kept separately in the ex_data slot.
  X509_STORE_set_verify_cb(store, ossl_verify_cb);
  store_set_verify_cb(self, ZT_VALUE_NIL);
  // Sets the result variables to nil, so the readers give nil until a verify has run, and no fixed
  // time applies.
  for (zt_ident id : {id_error, id_error_string, id_chain, id_time}) zt_ivar_set(self, id, ZT_VALUE_NIL);
  return self;
}

zt_value store_set_flags(zt_value self, zt_value v) {
  const unsigned long flags = (unsigned long)ZT_NUM2LONG(v);
  X509_STORE_set_flags(get_store(self), flags);
  return v;
}

zt_value store_set_purpose(zt_value self, zt_value v) {
  const int p = ZT_NUM2INT(v);
  X509_STORE_set_purpose(get_store(self), p);
  ERR_clear_error();
  return v;
}

zt_value store_set_trust(zt_value self, zt_value v) {
  const int t = ZT_NUM2INT(v);
  X509_STORE_set_trust(get_store(self), t);
  ERR_clear_error();
  return v;
}

// Only remembers the time. ctx_initialize applies it, so a change affects contexts made afterwards
// and not existing ones.
zt_value store_set_time(zt_value self, zt_value v) {
  zt_ivar_set(self, id_time, v);
  return v;
}

// Takes the address of the caller's variable because conversion may replace the value: the
// returned pointer lies inside that string, which the caller must keep while using it. Nil gives a
// null pointer.
const char *path_arg(zt_value *v) {
  if (ZT_NIL_P(*v)) return nullptr;
  zt_string_value(v);
  zt_check_safe_obj(*v);
  return zt_string_value_cstr(v);
}

zt_value store_add_file(zt_value self, zt_value file) {
  const char *path = path_arg(&file);
  // The store owns the lookup, and asking again for the same method returns the one already there,
  // so nothing is freed here.
  X509_LOOKUP *lookup = X509_STORE_add_lookup(get_store(self), X509_LOOKUP_file());
  if (!lookup) ossl_raise(eX509StoreError, nullptr);
  // The file is read at once, so its PEM certificates and revocation lists are in the store when
  // this returns, and a file that cannot be loaded raises here.
  if (X509_LOOKUP_ctrl(lookup, X509_L_FILE_LOAD, path, X509_FILETYPE_PEM, nullptr) != 1)
    ossl_raise(eX509StoreError, nullptr);
  return self;
}

zt_value store_add_path(zt_value self, zt_value dir) {
  const char *path = path_arg(&dir);
  X509_LOOKUP *lookup = X509_STORE_add_lookup(get_store(self), X509_LOOKUP_hash_dir());
  if (!lookup) ossl_raise(eX509StoreError, nullptr);
  // Only records the directory. Files are looked for during verification under names made from the
  // subject hash, such as 1a2b3c4d.0, so a missing certificate shows up there and not here.
  if (X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, path, X509_FILETYPE_PEM, nullptr) != 1)
    ossl_raise(eX509StoreError, nullptr);
  return self;
}

zt_value store_set_default_paths(zt_value self) {
  if (X509_STORE_set_default_paths(get_store(self)) != 1) ossl_raise(eX509StoreError, nullptr);
  return ZT_VALUE_NIL;
}

zt_value store_add_cert(zt_value self, zt_value cert) {
  X509 *x = GetX509CertPtr(cert);
  // The store takes its own reference, so the certificate object may be collected afterwards.
  if (X509_STORE_add_cert(get_store(self), x) != 1) ossl_raise(eX509StoreError, nullptr);
  return self;
}

zt_value store_add_crl(zt_value self, zt_value crl) {
  X509_CRL *c = GetX509CRLPtr(crl);
  if (X509_STORE_add_crl(get_store(self), c) != 1) ossl_raise(eX509StoreError, nullptr);
  return self;
}

// ---- StoreContext ----
struct CtxRec {
  X509_STORE_CTX *ctx = nullptr;
  bool owned = false;        // made by the allocator: freed with what it holds
  bool initialized = false;  // set up over a store (the library crashes on an unset one)
  // The library context only points at cert and untrusted, so this record owns both and must keep
  // them as long as the context is set up over them.
  X509 *cert = nullptr;
  STACK_OF(X509) *untrusted = nullptr;

  // Resets both pointers, so a second call, such as the destructor's after a failed initialize,
  // finds nothing left to free.
  void release_inputs() {
    sk_X509_pop_free(untrusted, X509_free);
    untrusted = nullptr;
    X509_free(cert);
    cert = nullptr;
  }
  ~CtxRec() {
    if (owned && ctx) {
      // The context goes first because it still points at the inputs. A borrowed context is not
      // touched: the library frees it.
      X509_STORE_CTX_free(ctx);
      release_inputs();
    }
  }
};

void ctx_free(void *p) { delete static_cast<CtxRec *>(p); }

zt_value ctx_alloc(zt_value klass) {
  auto *rec = new CtxRec;
  // Wrapped before the library context is made, so if that fails the object already owns rec. The
  // destructor then finds a null ctx and frees nothing more.
  zt_value obj = wrap_record(klass, rec, ctx_free);
  rec->ctx = X509_STORE_CTX_new();
  if (!rec->ctx) ossl_raise(eX509StoreError, nullptr);
  rec->owned = true;
  return obj;
}

CtxRec *ctx_rec(zt_value self) {
  CtxRec *rec = data_record<CtxRec>(self, "STORE_CTX is out of scope!");
  // A null pointer means that a borrowed context was detached; a script that kept the object
  // beyond its callback gets this error instead of freed memory.
  if (!rec->ctx) zt_raise(zt_eRuntimeError, "STORE_CTX is out of scope!");
  return rec;
}

X509_STORE_CTX *get_ctx(zt_value self) { return ctx_rec(self)->ctx; }

// For calls that need the parameters which X509_STORE_CTX_init creates. Methods that only read or
// set result fields use get_ctx, which also works before initialize.
X509_STORE_CTX *ready_ctx(zt_value self) {
  CtxRec *rec = ctx_rec(self);
  if (!rec->initialized) zt_raise(zt_eRuntimeError, "STORE_CTX wasn't initialized!");
  return rec->ctx;
}

zt_value ctx_set_time(zt_value self, zt_value v) {
  const time_t t = (time_t)zt_num2long_inline(zt_Integer(v));
  // The 0 is a flags argument; the time replaces the current clock when validity periods are
  // checked.
  X509_STORE_CTX_set_time(ready_ctx(self), 0, t);
  return v;
}

zt_value ctx_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value store_v, cert_v, chain_v;
  zt_scan_args(argc, argv, "12", &store_v, &cert_v, &chain_v);
  CtxRec *rec = ctx_rec(self);
  // A borrowed context belongs to a run in progress, and setting it up again would pull the state
  // from under the library.
  if (!rec->owned) zt_raise(zt_eRuntimeError, "STORE_CTX is out of scope!");
  X509_STORE *store = GetX509StorePtr(store_v);
  X509 *cert = ZT_NIL_P(cert_v) ? nullptr : DupX509CertPtr(cert_v);
  STACK_OF(X509) *chain = nullptr;
  if (!ZT_NIL_P(chain_v)) {
    // The arguments are converted before the record is changed, so a bad chain leaves an earlier
    // setup intact. The certificate copy has no owner yet and has to be freed by hand.
    try {
      chain = ossl_x509_ary2sk(chain_v);
    } catch (...) {
      X509_free(cert);
      throw;
    }
  }
  // A second initialize lets go of what the first one took.
  if (rec->initialized) X509_STORE_CTX_cleanup(rec->ctx);
  rec->release_inputs();
  // Stays false until the init succeeds, so after a failure ready_ctx refuses the context.
  rec->initialized = false;
  rec->cert = cert;
  rec->untrusted = chain;
  if (X509_STORE_CTX_init(rec->ctx, store, cert, chain) != 1) {
    // The context may point at them: it is cleaned before they go.
    X509_STORE_CTX_cleanup(rec->ctx);
    rec->release_inputs();
    ossl_raise(eX509StoreError, nullptr);
  }
  rec->initialized = true;
  zt_ivar_set(self, id_store, store_v);  // the store outlives the context
  zt_value t = zt_ivar_get(store_v, id_time);
  if (!ZT_NIL_P(t)) ctx_set_time(self, t);
  // Copied from the store at this moment. store_verify replaces it afterwards when a block is
  // given.
  zt_ivar_set(self, id_verify_callback, zt_ivar_get(store_v, id_verify_callback));
  zt_ivar_set(self, id_cert, cert_v);
  return self;
}

zt_value ctx_verify(zt_value self) {
  X509_STORE_CTX *ctx = ready_ctx(self);
  // Set right before the run so that the procedure now in @verify_callback is the one used, even
  // if it was changed after initialize.
  X509_STORE_CTX_set_ex_data(ctx, ossl_verify_cb_idx,
                             reinterpret_cast<void *>(zt_ivar_get(self, id_verify_callback)));
  const int r = X509_verify_cert(ctx);
  ERR_clear_error();
  // A negative result, where the run itself failed, also gives false. The reason is read from
  // error and error_string, not from the library's queue, which is cleared above.
  return ZT_BOOL(r > 0);
}

zt_value ctx_chain(zt_value self) {
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(get_ctx(self));
  // No chain exists before a verification has built one.
  if (!chain) return ZT_VALUE_NIL;
  return ossl_x509_sk2ary(chain);
}

zt_value ctx_error(zt_value self) { return ZT_INT2NUM(X509_STORE_CTX_get_error(get_ctx(self))); }

zt_value ctx_set_error(zt_value self, zt_value v) {
  X509_STORE_CTX_set_error(get_ctx(self), ZT_NUM2INT(v));
  return v;
}

zt_value ctx_error_string(zt_value self) {
  return zt_str_new_cstr(X509_verify_cert_error_string(X509_STORE_CTX_get_error(get_ctx(self))));
}

zt_value ctx_error_depth(zt_value self) { return ZT_INT2NUM(X509_STORE_CTX_get_error_depth(get_ctx(self))); }

zt_value ctx_current_cert(zt_value self) { return ossl_x509_new(X509_STORE_CTX_get_current_cert(get_ctx(self))); }

zt_value ctx_current_crl(zt_value self) {
  X509_CRL *crl = X509_STORE_CTX_get0_current_crl(get_ctx(self));
  return crl ? ossl_x509crl_new(crl) : ZT_VALUE_NIL;
}

zt_value ctx_set_flags(zt_value self, zt_value v) {
  const unsigned long flags = (unsigned long)ZT_NUM2LONG(v);
  X509_STORE_CTX_set_flags(ready_ctx(self), flags);
  return v;
}

zt_value ctx_set_purpose(zt_value self, zt_value v) {
  const int p = ZT_NUM2INT(v);
  X509_STORE_CTX_set_purpose(ready_ctx(self), p);
  ERR_clear_error();
  return v;
}

zt_value ctx_set_trust(zt_value self, zt_value v) {
  const int t = ZT_NUM2INT(v);
  X509_STORE_CTX_set_trust(ready_ctx(self), t);
  ERR_clear_error();
  return v;
}

// Runs one verification in a fresh context, so several calls on one store do not share run state.
// An omitted chain is passed on as nil, which ctx_initialize takes as no extra certificates.
zt_value store_verify(int argc, const zt_value *argv, zt_value self) {
  zt_value cert, chain;
  zt_scan_args(argc, argv, "11", &cert, &chain);
  zt_value ctx = zt_funcall(cX509StoreContext, zt_intern("new"), 3, self, cert, chain);
  // A block takes precedence over the store's own callback, for this run only: it is set on the
  // context and the store keeps its setting.
  zt_value proc = zt_block_given_p() ? zt_block_proc() : zt_ivar_get(self, id_verify_callback);
  zt_ivar_set(ctx, id_verify_callback, proc);
  zt_value result = zt_funcall(ctx, zt_intern("verify"), 0);
  // Copied out because the context is dropped on return. The next verify overwrites these values.
  zt_ivar_set(self, id_error, ctx_error(ctx));
  zt_ivar_set(self, id_error_string, ctx_error_string(ctx));
  zt_ivar_set(self, id_chain, ctx_chain(ctx));
  return result;
}

}  // namespace

X509_STORE *GetX509StorePtr(zt_value obj) {
  ossl_check_kind(obj, cX509Store);
  return get_store(obj);
}

// Wraps a context that the library is using, for the length of a callback. owned stays false, so
// collecting the object does not free the context.
zt_value ossl_x509stctx_new(X509_STORE_CTX *ctx) {
  if (!ctx) zt_raise(zt_eRuntimeError, "STORE_CTX wasn't initialized!");
  auto *rec = new CtxRec;
  zt_value obj = wrap_record(cX509StoreContext, rec, ctx_free);
  rec->ctx = ctx;
  rec->initialized = true;  // the library's own run, borrowed
  return obj;
}

zt_value ossl_x509stctx_clear_ptr(zt_value obj) {
  ossl_check_kind(obj, cX509StoreContext);
  // Reads the record directly because ctx_rec raises once ctx is null; detaching the same object
  // twice is therefore harmless. An object that owns its context is left as it is.
  auto *rec = static_cast<CtxRec *>(ZT_DATA_PTR(obj));
  if (rec && !rec->owned) rec->ctx = nullptr;
  return obj;
}

void Init_ossl_x509store() {
  id_verify_callback = zt_intern("@verify_callback");
  id_error = zt_intern("@error");
  id_error_string = zt_intern("@error_string");
  id_chain = zt_intern("@chain");
  id_time = zt_intern("@time");
  id_cert = zt_intern("@cert");
  // Has no "@", unlike the others: it exists only to keep the store alive and is not meant for
  // scripts.
  id_store = zt_intern("store");

  eX509StoreError = zt_define_class_under(mX509, "StoreError", eOSSLError);
  cX509Store = zt_define_class_under(mX509, "Store", zt_cObject);
  // verify_callback gets just a reader here; its setter is native because the ex_data slot must
  // change together with the variable. The other three are written by verify.
  for (const char *name : {"verify_callback", "error", "error_string", "chain"})
    zt_define_attr(cX509Store, name, 1, 0);
  zt_define_alloc_func(cX509Store, store_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509Store, {
      {"initialize", method_fn(store_initialize), -1},
      {"verify_callback=", method_fn(store_set_verify_cb), 1},
      {"flags=", method_fn(store_set_flags), 1},
      {"purpose=", method_fn(store_set_purpose), 1},
      {"trust=", method_fn(store_set_trust), 1},
      {"time=", method_fn(store_set_time), 1},
      {"add_path", method_fn(store_add_path), 1},
      {"add_file", method_fn(store_add_file), 1},
      {"set_default_paths", method_fn(store_set_default_paths), 0},
      {"add_cert", method_fn(store_add_cert), 1},
      {"add_crl", method_fn(store_add_crl), 1},
      {"verify", method_fn(store_verify), -1},
  });

  cX509StoreContext = zt_define_class_under(mX509, "StoreContext", zt_cObject);
  // Gives script-made contexts their owned record; borrowed ones are built by ossl_x509stctx_new
  // and bypass both this and initialize.
  zt_define_alloc_func(cX509StoreContext, ctx_alloc);
  zolt::define_methods(cX509StoreContext, {
      {"initialize", method_fn(ctx_initialize), -1},
      {"verify", method_fn(ctx_verify), 0},
      {"chain", method_fn(ctx_chain), 0},
      {"error", method_fn(ctx_error), 0},
      {"error=", method_fn(ctx_set_error), 1},
      {"error_string", method_fn(ctx_error_string), 0},
      {"error_depth", method_fn(ctx_error_depth), 0},
      {"current_cert", method_fn(ctx_current_cert), 0},
      {"current_crl", method_fn(ctx_current_crl), 0},
      {"flags=", method_fn(ctx_set_flags), 1},
      {"purpose=", method_fn(ctx_set_purpose), 1},
      {"trust=", method_fn(ctx_set_trust), 1},
      {"time=", method_fn(ctx_set_time), 1},
  });
}
