// OpenSSL::SSL: module entry and SSLSocket, one TLS connection over an IO's descriptor.
// The library sends and receives through a BIO that never blocks; every wait is one of the
// core's descriptor waits, which let other threads run.
#include "ssl.h"

#include <zolt/parser.h>
#include <zolt/thread.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// Runs a TLS connection over the descriptor of an IO object. The socket object starts without an
// SSL; the first connect, accept or session= builds one from the context and the instance
// variables, and sysclose frees it again. Handshake, read and write share one pattern: call the
// library, save errno, raise whatever a callback kept, then act on SSL_get_error by returning,
// waiting and retrying, or raising. Before the SSL exists, reads and writes go to the plain IO
// with a warning, and the query methods warn and return nil.
zt_value mSSL, eSSLError, cSSLSocket;
zt_ident ID_callback_state;
// Extra-data slot numbers, assigned once in Init_ossl_ssl and shared through ssl.h. With them a
// library callback that receives only an SSL can find the Zolt values stored on it.
int ossl_ssl_ex_vcb_idx, ossl_ssl_ex_store_p, ossl_ssl_ex_ptr_idx, ossl_ssl_ex_client_cert_cb_idx,
    ossl_ssl_ex_tmp_dh_callback_idx;

namespace {

// ---- a descriptor BIO that never blocks (the IO's own flags stay as they are) ----
BIO_METHOD *g_fd_method;

// MSG_DONTWAIT makes just this one call non-blocking, so the descriptor's own mode is not changed
// for other users. recv refuses anything but a socket with ENOTSOCK, and read then takes over, as
// for a pipe.
int fdbio_read(BIO *b, char *out, int len) {
  const int fd = BIO_get_fd(b, nullptr);
  ssize_t n = recv(fd, out, (size_t)len, MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) n = read(fd, out, (size_t)len);
  BIO_clear_retry_flags(b);
  // The retry flag is what makes SSL_get_error answer WANT_READ; without it an empty socket would
  // look like a failed system call. An interrupted call counts as a retry too.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return (int)n;
}

int fdbio_write(BIO *b, const char *in, int len) {
  const int fd = BIO_get_fd(b, nullptr);
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
  // could end the process.
  ssize_t n = send(fd, in, (size_t)len, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, in, (size_t)len);
  BIO_clear_retry_flags(b);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return (int)n;
}

long fdbio_ctrl(BIO *b, int cmd, long num, void *ptr) {
  switch (cmd) {
    case BIO_C_SET_FD:
      // The descriptor number itself is kept in the BIO's data pointer, so there is nothing to
      // allocate or free. The library refuses reads and writes on a BIO until its init flag is
      // set.
      BIO_set_data(b, reinterpret_cast<void *>((intptr_t)*static_cast<int *>(ptr)));
      BIO_set_init(b, 1);
      return 1;
    case BIO_C_GET_FD: {
      const int fd = (int)reinterpret_cast<intptr_t>(BIO_get_data(b));
      // fdbio_read and fdbio_write ask with a null pointer and use the return value instead, hence
      // the test.
      if (ptr) *static_cast<int *>(ptr) = fd;
      return fd;
    }
    // Nothing is buffered here, but the handshake flushes its BIO and takes a result of 0 for
    // failure, so this must report success.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      (void)num;
      return 0;
  }
}

// The descriptor still belongs to the IO object: freeing this BIO does not close it.
BIO *fdbio_new(int fd) {
  BIO *b = BIO_new(g_fd_method);
  if (b) BIO_set_fd(b, fd, BIO_NOCLOSE);
  return b;
}

// ---- the socket ----
void ssl_free(void *p) { SSL_free(static_cast<SSL *>(p)); }

// The data pointer stays null until ssl_setup, and that null is how the other methods recognise a
// connection not yet started. SSL_free ignores null, so an unused object can be released as well.
zt_value ssl_alloc(zt_value klass) { return zt_data_object_alloc(klass, nullptr, nullptr, ssl_free); }

SSL *record(zt_value self) {
  zt_check_type(self, T_DATA);
  return static_cast<SSL *>(ZT_DATA_PTR(self));
}

SSL *started(zt_value self) {
  SSL *ssl = record(self);
  if (!ssl) zt_warning("SSL session is not started yet.");
  return ssl;
}

int io_fd(zt_value self) {
  zt_io_record *fptr = zt_io_get_record(zt_iv_get(self, "@io"));
  return fptr->fd;
}

// Raises what a callback kept during the last library call.
void check_callback_state(zt_value self) {
  // Nil means no callback kept anything, an integer is a jump tag to resume, and any other value
  // is an exception to raise. The variable is reset first so that the same event is not raised
  // again by the next call. The library's error queue is cleared because control leaves here, and
  // stale entries would mislead a later SSL_get_error.
  zt_value st = zt_ivar_get(self, ID_callback_state);
  if (ZT_NIL_P(st)) return;
  zt_ivar_set(self, ID_callback_state, ZT_VALUE_NIL);
  ERR_clear_error();
  if (ZT_FIXNUM_P(st)) zt_jump_tag((int)ZT_FIX2LONG(st));
  zt_exc_raise(st);
}

// Used by the non-blocking variants. The exception is extended with the module for its direction,
// so a caller can tell whether to wait for reading or for writing.
[[noreturn]] void would_block(bool read) {
  zt_value err = ossl_exc_new(eSSLError, read ? "read would block" : "write would block");
  zt_extend_object(err, read ? zt_mWaitReadable : zt_mWaitWritable);
  zt_exc_raise(err);
}

void wait_for(int fd, bool read) {
  if (read)
    zt_thread_wait_fd(fd);
  else
    zt_thread_fd_writable(fd);
}

// True when the context's @verify_mode is nil, meaning nobody chose a mode; it does not say that
// one was chosen.
bool is_client_verify(zt_value ctx) { return ZT_NIL_P(zt_iv_get(ctx, "@verify_mode")); }

// Builds the SSL once; later calls return at once. Hostname and callbacks are therefore read a
// single time, and a hostname assigned after the first connect, accept or session= has no effect
// on this connection.
zt_value ssl_setup(zt_value self, bool client) {
  if (record(self)) return ZT_VALUE_TRUE;
  zt_value hostname = zt_iv_get(self, "@hostname");
  zt_value ctx_obj = zt_iv_get(self, "@context");
  SSL *ssl = SSL_new(ossl_sslctx_get(ctx_obj));
  if (!ssl) ossl_raise(eSSLError, "SSL_new");
  ZT_DATA_PTR(self) = ssl;
  if (!ZT_NIL_P(hostname) && SSL_set_tlsext_host_name(ssl, zt_string_value_ptr(&hostname)) != 1)
    ossl_raise(eSSLError, "SSL_set_tlsext_host_name");
  zt_value io = zt_io_taint_check(zt_iv_get(self, "@io"));
  zt_io_record *fptr = ZT_IO_RECORD(io);
  zt_io_check_closed(fptr);
  // Both directions are required even for a caller that only reads, because the handshake sends
  // and receives.
  zt_io_check_readable(fptr);
  zt_io_check_writable(fptr);
  BIO *bio = fdbio_new(fptr->fd);
  if (!bio) ossl_raise(eSSLError, "SSL_set_fd");
  // The same BIO serves both directions and its single reference passes to the SSL, so SSL_free
  // releases it.
  SSL_set_bio(ssl, bio, bio);
  // The slots hold bare values, taken from the context at this moment.
  SSL_set_ex_data(ssl, ossl_ssl_ex_ptr_idx, ossl_value_slot(self));
  SSL_set_ex_data(ssl, ossl_ssl_ex_vcb_idx, ossl_value_slot(zt_iv_get(ctx_obj, "@verify_callback")));
  SSL_set_ex_data(ssl, ossl_ssl_ex_client_cert_cb_idx, ossl_value_slot(zt_iv_get(ctx_obj, "@client_cert_cb")));
  SSL_set_ex_data(ssl, ossl_ssl_ex_tmp_dh_callback_idx, ossl_value_slot(zt_iv_get(ctx_obj, "@tmp_dh_callback")));
  SSL_set_info_callback(ssl, ssl_info_cb);
  // Fewer, larger reads from the descriptor.
  SSL_set_read_ahead(ssl, 1);
  if (client) {
    // A client verifies its peer unless told VERIFY_NONE, and checks the host name it asked for.
    const bool unset = is_client_verify(ctx_obj);
    if (unset) SSL_set_verify(ssl, SSL_VERIFY_PEER, ossl_ssl_verify_callback);
    // The name is checked when no mode was set or when the chosen mode includes VERIFY_PEER. With
    // no hostname there is nothing to compare, and only the chain is verified.
    if ((unset || (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER)) && !ZT_NIL_P(hostname))
    {
      // An address is matched against the certificate's IP entries, a name against its DNS ones.
      const char *name = zt_string_value_ptr(&hostname);
      X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
      // The address parser doubles as the test: text that is no IP address makes it fail, its
      // error is dropped, and the text is set as a DNS name. Length 0 tells the library to measure
      // the string itself.
      if (!X509_VERIFY_PARAM_set1_ip_asc(param, name)) {
        ERR_clear_error();
        if (!X509_VERIFY_PARAM_set1_host(param, name, 0)) ossl_raise(eSSLError, "SSL_set1_host");
      }
    }
  }
  return ZT_VALUE_TRUE;
}

// Drives the handshake for both roles. It returns self once the handshake completes; a wait loops
// back to call the library again, which resumes where it stopped.
zt_value start_ssl(zt_value self, bool client, bool nonblock) {
  ssl_setup(self, client);
  zt_ivar_set(self, ID_callback_state, ZT_VALUE_NIL);
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  const char *fname = client ? "SSL_connect" : "SSL_accept";
  for (;;) {
    // Looked up again on every turn, since other threads can run during a wait.
    const int fd = io_fd(self);
    // Cleared so that a nonzero value afterwards comes from this call. It is saved straight after,
    // before any other code can overwrite it.
    errno = 0;
    const int ret = client ? SSL_connect(ssl) : SSL_accept(ssl);
    const int saved = errno;
    // A callback cannot raise through the library's own frames, so its exception is kept and
    // raised here, ahead of the less specific handshake error it caused.
    check_callback_state(self);
    if (ret > 0) return self;
    const int err = SSL_get_error(ssl, ret);
    switch (err) {
      case SSL_ERROR_WANT_READ:
        if (nonblock) would_block(true);
        wait_for(fd, true);
        continue;
      case SSL_ERROR_WANT_WRITE:
        if (nonblock) would_block(false);
        wait_for(fd, false);
        continue;
      case SSL_ERROR_SYSCALL:
        // With an errno the system error is raised under the call's name. Without one, no system
        // call reported a reason, so an SSLError carries the state instead.
        if (saved) {
          errno = saved;
          zt_sys_fail(fname);
        }
        ossl_raise(eSSLError, "%s SYSCALL returned=%d errno=%d state=%s", fname, err, saved,
                   SSL_state_string_long(ssl));
      default:
        // The number after returned= is the SSL_get_error code, not the value the handshake call
        // returned.
        ossl_raise(eSSLError, "%s returned=%d errno=%d state=%s", fname, err, saved, SSL_state_string_long(ssl));
    }
  }
}

zt_value ssl_connect(zt_value self) { return start_ssl(self, true, false); }
zt_value ssl_connect_nonblock(zt_value self) { return start_ssl(self, true, true); }
zt_value ssl_accept(zt_value self) { return start_ssl(self, false, false); }
zt_value ssl_accept_nonblock(zt_value self) { return start_ssl(self, false, true); }

// Only records the IO and context and prepares the context. The SSL is left to ssl_setup, which
// gives the caller time to set hostname and session first. Without a second argument a new default
// context is made.
zt_value ssl_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc < 1 || argc > 2) zt_raise(zt_eArgError, "wrong number of arguments (%d for 1..2)", argc);
  zt_value io = argv[0];
  zt_value ctx = argc == 2 ? argv[1] : zt_class_new_instance(0, nullptr, cSSLContext);
  ossl_check_kind(ctx, cSSLContext);
  zt_check_type(io, T_FILE);
  zt_iv_set(self, "@io", io);
  zt_iv_set(self, "@context", ctx);
  zt_iv_set(self, "@sync_close", ZT_VALUE_FALSE);
  ossl_sslctx_setup(ctx);
  zt_iv_set(self, "@hostname", ZT_VALUE_NIL);
  zt_call_super(0, nullptr);
  return self;
}

[[noreturn]] void raise_eof() { zt_raise(zt_eEOFError, "end of file reached"); }

// Room for len bytes without clearing them: the read fills them, and only what it filled
// becomes the string's length.
void reserve_room(zt_value str, int len) {
  zt_str_modify(str);
  const int64_t have = zt_string_length(str);
  if (have < len) zt_str_modify_expand(str, len - have);
}

// Returns between 1 and len bytes, or raises at end of stream. A caller's buffer is filled in
// place and returned. With len 0 the result is an empty string and the connection is not touched.
zt_value read_internal(int argc, const zt_value *argv, zt_value self, bool nonblock) {
  if (argc < 1 || argc > 2) zt_raise(zt_eArgError, "wrong number of arguments (%d for 1..2)", argc);
  const int len = zt_num2int_inline(argv[0]);
  if (len < 0) zt_raise(zt_eArgError, "negative length %d given", len);
  zt_value str;
  if (argc == 2 && !ZT_NIL_P(argv[1])) {
    str = argv[1];
    zt_string_value(&str);
    zt_str_modify(str);
    // A read that completes at once sets the length; any other way out sizes it first.
    if (len == 0) zt_str_resize(str, 0);
  } else {
    str = zt_str_buf_new(len);
  }
  if (len == 0) return str;
  SSL *ssl = record(self);
  const int fd = io_fd(self);
  if (!ssl) {
    zt_warning("SSL session is not started yet.");
    // The plain IO gets a buffer already sized to len and the same kind of read, blocking or not.
    zt_str_resize(str, len);
    return zt_funcall(zt_iv_get(self, "@io"), zt_intern(nonblock ? "read_nonblock" : "sysread"), 2,
                      argv[0], str);
  }
  // The descriptor never blocks: read first, wait only when the library asks for bytes.
  (void)fd;
  // Before a wait or an error the caller's buffer holds len bytes, as after a resize.
  auto sized = [str, len] { zt_str_resize(str, len); };
  for (;;) {
    // The buffer may move while this thread waits: take its bytes afresh every time.
    reserve_room(str, len);
    errno = 0;
    const int n = SSL_read(ssl, zt_string_ptr(str), len);
    const int saved = errno;
    // Asked before check_callback_state, because the answer depends on the error queue, which that
    // function may clear.
    const int err = SSL_get_error(ssl, n);
    // The length is settled before anything below can raise or wait, so the string is consistent
    // on every way out.
    if (err == SSL_ERROR_NONE)
      zt_str_set_len(str, n);
    else
      sized();
    check_callback_state(self);
    switch (err) {
      case SSL_ERROR_NONE: {
        // Records the library already holds fill the rest without another wait; a failure
        // there stays in the connection for the next call.
        int total = n;
        // With len 100 and a first record of 30 bytes, up to 70 more are taken from what is
        // already here. SSL_has_pending also sees bytes read ahead but not yet decrypted, which
        // SSL_pending leaves out.
        while (total < len && SSL_has_pending(ssl)) {
          const int more = SSL_read(ssl, zt_string_ptr(str) + total, len - total);
          if (more <= 0) {
            // This read succeeds with what it has, so errors of the extra attempt must not stay
            // queued for the next SSL_get_error.
            ERR_clear_error();
            break;
          }
          total += more;
        }
        zt_str_set_len(str, total);
        // Bytes from the peer are outside input.
        zt_flag_taint(str);
        // The extra reads may have run callbacks too, so their state is checked once more, after
        // the string is complete.
        check_callback_state(self);
        return str;
      }
      // The peer sent close_notify, the orderly end of the stream.
      case SSL_ERROR_ZERO_RETURN:
        raise_eof();
      // A read may have to send first, for example during a renegotiation, so either direction can
      // be waited for.
      case SSL_ERROR_WANT_WRITE:
        if (nonblock) would_block(false);
        wait_for(io_fd(self), false);
        continue;
      case SSL_ERROR_WANT_READ:
        if (nonblock) would_block(true);
        wait_for(io_fd(self), true);
        continue;
      case SSL_ERROR_SYSCALL:
        // An empty error queue with a zero result or no errno means that the connection simply
        // ended, and this is reported as end of file. Otherwise errno is put back for the system
        // error.
        if (ERR_peek_error() == 0 && (n == 0 || saved == 0)) raise_eof();
        errno = saved;
        zt_sys_fail(nullptr);
      case SSL_ERROR_SSL:
        // A close without close_notify: 3.0 reports it as a protocol error.
        if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          raise_eof();
        }
        ossl_raise(eSSLError, "SSL_read");
      default:
        ossl_raise(eSSLError, "SSL_read");
    }
  }
}

zt_value ssl_read(int argc, const zt_value *argv, zt_value self) { return read_internal(argc, argv, self, false); }
zt_value ssl_read_nonblock(int argc, const zt_value *argv, zt_value self) {
  return read_internal(argc, argv, self, true);
}

// Returns the number of bytes written as reported by the library. After a would-block error the
// caller must repeat the call with the same data, because the library may already have encrypted
// part of it.
zt_value write_internal(zt_value self, zt_value str, bool nonblock) {
  zt_string_value(&str);
  SSL *ssl = record(self);
  io_fd(self);
  if (!ssl) {
    zt_warning("SSL session is not started yet.");
    return zt_funcall(zt_iv_get(self, "@io"), zt_intern("syswrite"), 1, str);
  }
  // SSL_write has no defined result for zero bytes, so the empty string is answered without
  // calling it.
  if (zt_string_length(str) == 0) return ZT_INT2FIX(0);
  for (;;) {
    const int len = zt_long2int_inline(zt_string_length(str));
    errno = 0;
    const int n = SSL_write(ssl, zt_string_ptr(str), len);
    const int saved = errno;
    const int err = SSL_get_error(ssl, n);
    check_callback_state(self);
    switch (err) {
      case SSL_ERROR_NONE:
        return ZT_INT2FIX(n);
      case SSL_ERROR_WANT_WRITE:
        if (nonblock) would_block(false);
        wait_for(io_fd(self), false);
        continue;
      // A write can need input from the peer first, so both directions are handled here as well.
      case SSL_ERROR_WANT_READ:
        if (nonblock) would_block(true);
        wait_for(io_fd(self), true);
        continue;
      case SSL_ERROR_SYSCALL:
        if (saved) {
          errno = saved;
          zt_sys_fail(nullptr);
        }
        ossl_raise(eSSLError, "SSL_write");
      default:
        ossl_raise(eSSLError, "SSL_write");
    }
  }
}

zt_value ssl_write(zt_value self, zt_value s) { return write_internal(self, s, false); }
zt_value ssl_write_nonblock(zt_value self, zt_value s) { return write_internal(self, s, true); }

// Ends the TLS session and returns nil. If the IO is already closed, no alert can be sent and the
// SSL is left for ssl_free to release with the object.
zt_value ssl_close(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  zt_value io = zt_iv_get(self, "@io");
  if (ZT_TEST(zt_funcall(io, zt_intern("closed?"), 0))) return ZT_VALUE_NIL;
  // Sends the close alert; takes the peer's only if it has already arrived.
  for (int i = 0; i < 4 && SSL_shutdown(ssl) == 0; i++) {
  }
  SSL_clear(ssl);
  // A failed shutdown leaves errors queued that would otherwise be blamed on the next library
  // call.
  ERR_clear_error();
  // Cleared before the free so that ssl_free cannot release it a second time. From here the object
  // counts as not started.
  ZT_DATA_PTR(self) = nullptr;
  SSL_free(ssl);
  // Closing the IO comes last, since the alert above still needed the descriptor.
  if (ZT_TEST(zt_iv_get(self, "@sync_close"))) zt_funcall(io, zt_intern("close"), 0);
  return ZT_VALUE_NIL;
}

zt_value ssl_get_cert(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  // This pointer is borrowed from the SSL and must not be freed, unlike the one in
  // ssl_get_peer_cert.
  X509 *x = SSL_get_certificate(ssl);
  return x ? ossl_x509_new(x) : ZT_VALUE_NIL;
}

zt_value ssl_get_peer_cert(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  X509 *x = SSL_get1_peer_certificate(ssl);
  if (!x) return ZT_VALUE_NIL;
  // The get1 call hands over a reference of our own; owner drops it on return and also if wrapping
  // raises.
  Owned<X509, X509_free> owner(x);
  return ossl_x509_new(x);
}

zt_value ssl_get_peer_cert_chain(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  // The stack and its certificates belong to the SSL. On the server side the library leaves the
  // peer's own certificate out of it, so peer_cert is needed for that one.
  STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl);
  if (!chain) return ZT_VALUE_NIL;
  zt_value ary = zt_ary_new();
  for (int i = 0; i < sk_X509_num(chain); i++) zt_ary_push(ary, ossl_x509_new(sk_X509_value(chain, i)));
  return ary;
}

zt_value ssl_get_version(zt_value self) {
  SSL *ssl = started(self);
  return ssl ? zt_str_new_cstr(SSL_get_version(ssl)) : ZT_VALUE_NIL;
}

zt_value ssl_get_cipher(zt_value self) {
  SSL *ssl = started(self);
  return ssl ? ossl_ssl_cipher_to_ary(SSL_get_current_cipher(ssl)) : ZT_VALUE_NIL;
}

zt_value ssl_get_state(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  zt_value s = zt_str_new_cstr(SSL_state_string(ssl));
  // The long description follows the short code unless the verbose setting is false.
  if (*zt_zolt_verbose_ptr() != ZT_VALUE_FALSE) {
    zt_str_buf_cat2(s, ": ");
    zt_str_buf_cat2(s, SSL_state_string_long(ssl));
  }
  return s;
}

// Counts decrypted bytes only. Because read-ahead is on, zero does not prove that nothing more is
// buffered.
zt_value ssl_pending(zt_value self) {
  SSL *ssl = started(self);
  return ssl ? ZT_INT2FIX(SSL_pending(ssl)) : ZT_VALUE_NIL;
}

zt_value ssl_session_reused(zt_value self) {
  SSL *ssl = started(self);
  return ssl ? ZT_BOOL(SSL_session_reused(ssl) == 1) : ZT_VALUE_NIL;
}

zt_value ssl_set_session(zt_value self, zt_value sess) {
  // The session has to be in place before the handshake that offers it, so this builds the SSL
  // early and in the client role. Set hostname before calling it.
  ssl_setup(self, true);
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  if (SSL_set_session(ssl, ossl_get_session(sess)) != 1) ossl_raise(eSSLError, "SSL_set_session");
  return sess;
}

// The library also answers X509_V_OK when the peer sent no certificate at all, so this result
// means little without looking at peer_cert.
zt_value ssl_get_verify_result(zt_value self) {
  SSL *ssl = started(self);
  return ssl ? zt_long2num_inline(SSL_get_verify_result(ssl)) : ZT_VALUE_NIL;
}

zt_value ssl_get_client_ca_list(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  // On a client these are the names the server sent; on a server they are the configured ones. The
  // list is borrowed.
  STACK_OF(X509_NAME) *names = SSL_get_client_CA_list(ssl);
  if (!names) return ZT_VALUE_NIL;
  zt_value ary = zt_ary_new();
  for (int i = 0; i < sk_X509_NAME_num(names); i++) zt_ary_push(ary, ossl_x509name_new(sk_X509_NAME_value(names, i)));
  return ary;
}

zt_value ssl_npn_protocol(zt_value self) {
  SSL *ssl = started(self);
  if (!ssl) return ZT_VALUE_NIL;
  const unsigned char *data = nullptr;
  unsigned int len = 0;
  // The name is not NUL-terminated, so its length travels with it; length 0 means that nothing was
  // negotiated and gives nil.
  SSL_get0_next_proto_negotiated(ssl, &data, &len);
  return len ? zt_str_new(reinterpret_cast<const char *>(data), len) : ZT_VALUE_NIL;
}

}  // namespace

// Runs once at load. The slot numbers and the BIO method must exist before any socket is set up,
// because ssl_setup uses them without checking.
void Init_ossl_ssl() {
  ID_callback_state = zt_intern("@callback_state");
  ossl_ssl_ex_vcb_idx = SSL_get_ex_new_index(0, (void *)"ossl_ssl_ex_vcb_idx", nullptr, nullptr, nullptr);
  ossl_ssl_ex_store_p = SSL_get_ex_new_index(0, (void *)"ossl_ssl_ex_store_p", nullptr, nullptr, nullptr);
  ossl_ssl_ex_ptr_idx = SSL_get_ex_new_index(0, (void *)"ossl_ssl_ex_ptr_idx", nullptr, nullptr, nullptr);
  ossl_ssl_ex_client_cert_cb_idx =
      SSL_get_ex_new_index(0, (void *)"ossl_ssl_ex_client_cert_cb_idx", nullptr, nullptr, nullptr);
  ossl_ssl_ex_tmp_dh_callback_idx =
      SSL_get_ex_new_index(0, (void *)"ossl_ssl_ex_tmp_dh_callback_idx", nullptr, nullptr, nullptr);

  // One method table serves every connection. The descriptor bit in its type lets the library find
  // this BIO when asked for the connection's descriptor.
  g_fd_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zolt descriptor");
  BIO_meth_set_read(g_fd_method, fdbio_read);
  BIO_meth_set_write(g_fd_method, fdbio_write);
  BIO_meth_set_ctrl(g_fd_method, fdbio_ctrl);

  // The module and its error class are set before the session and context units are initialised,
  // so that both can build on them.
  mSSL = zt_define_module_under(mOSSL, "SSL");
  eSSLError = zt_define_class_under(mSSL, "SSLError", eOSSLError);
  Init_ossl_ssl_session();
  Init_ossl_sslctx();

  cSSLSocket = zt_define_class_under(mSSL, "SSLSocket", zt_cObject);
  zt_define_alloc_func(cSSLSocket, ssl_alloc);
  zt_attr(cSSLSocket, zt_intern("io"), 1, 0, 0);
  zt_attr(cSSLSocket, zt_intern("context"), 1, 0, 0);
  zt_attr(cSSLSocket, zt_intern("hostname"), 1, 1, 0);
  zt_attr(cSSLSocket, zt_intern("sync_close"), 1, 1, 0);
  zt_define_alias(cSSLSocket, "to_io", "io");
  zolt::define_methods(cSSLSocket, {
                                       {"initialize", zolt::method_fn(ssl_initialize), -1},
                                       {"connect", zolt::method_fn(ssl_connect), 0},
                                       {"connect_nonblock", zolt::method_fn(ssl_connect_nonblock), 0},
                                       {"accept", zolt::method_fn(ssl_accept), 0},
                                       {"accept_nonblock", zolt::method_fn(ssl_accept_nonblock), 0},
                                       {"sysread", zolt::method_fn(ssl_read), -1},
                                       {"syswrite", zolt::method_fn(ssl_write), 1},
                                       {"sysclose", zolt::method_fn(ssl_close), 0},
                                       {"cert", zolt::method_fn(ssl_get_cert), 0},
                                       {"peer_cert", zolt::method_fn(ssl_get_peer_cert), 0},
                                       {"peer_cert_chain", zolt::method_fn(ssl_get_peer_cert_chain), 0},
                                       {"ssl_version", zolt::method_fn(ssl_get_version), 0},
                                       {"cipher", zolt::method_fn(ssl_get_cipher), 0},
                                       {"state", zolt::method_fn(ssl_get_state), 0},
                                       {"pending", zolt::method_fn(ssl_pending), 0},
                                       {"session_reused?", zolt::method_fn(ssl_session_reused), 0},
                                       {"session=", zolt::method_fn(ssl_set_session), 1},
                                       {"verify_result", zolt::method_fn(ssl_get_verify_result), 0},
                                       {"client_ca", zolt::method_fn(ssl_get_client_ca_list), 0},
                                       {"npn_protocol", zolt::method_fn(ssl_npn_protocol), 0},
                                   });
  zt_define_private_method(cSSLSocket, "sysread_nonblock", zolt::method_fn(ssl_read_nonblock), -1);
  zt_define_private_method(cSSLSocket, "syswrite_nonblock", zolt::method_fn(ssl_write_nonblock), 1);

  static const struct {
    const char *name;
    // OpenSSL 3.0 option masks are 64 bits wide, so a plain int could lose the upper ones. Options
    // the library has retired, such as SSL_OP_NO_SSLv2, are defined as 0: the names still resolve,
    // but setting them changes nothing.
    uint64_t value;
  } kConsts[] = {
      {"VERIFY_NONE", SSL_VERIFY_NONE},
      {"VERIFY_PEER", SSL_VERIFY_PEER},
      {"VERIFY_FAIL_IF_NO_PEER_CERT", SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
      {"VERIFY_CLIENT_ONCE", SSL_VERIFY_CLIENT_ONCE},
      {"OP_MICROSOFT_SESS_ID_BUG", SSL_OP_MICROSOFT_SESS_ID_BUG},
      {"OP_NETSCAPE_CHALLENGE_BUG", SSL_OP_NETSCAPE_CHALLENGE_BUG},
      {"OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG", SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG},
      {"OP_SSLREF2_REUSE_CERT_TYPE_BUG", SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG},
      {"OP_MICROSOFT_BIG_SSLV3_BUFFER", SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER},
      {"OP_MSIE_SSLV2_RSA_PADDING", SSL_OP_MSIE_SSLV2_RSA_PADDING},
      {"OP_SSLEAY_080_CLIENT_DH_BUG", SSL_OP_SSLEAY_080_CLIENT_DH_BUG},
      {"OP_TLS_D5_BUG", SSL_OP_TLS_D5_BUG},
      {"OP_TLS_BLOCK_PADDING_BUG", SSL_OP_TLS_BLOCK_PADDING_BUG},
      {"OP_DONT_INSERT_EMPTY_FRAGMENTS", SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
      {"OP_ALL", SSL_OP_ALL},
      {"OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION", SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION},
      {"OP_SINGLE_ECDH_USE", SSL_OP_SINGLE_ECDH_USE},
      {"OP_SINGLE_DH_USE", SSL_OP_SINGLE_DH_USE},
      {"OP_EPHEMERAL_RSA", SSL_OP_EPHEMERAL_RSA},
      {"OP_CIPHER_SERVER_PREFERENCE", SSL_OP_CIPHER_SERVER_PREFERENCE},
      {"OP_TLS_ROLLBACK_BUG", SSL_OP_TLS_ROLLBACK_BUG},
      {"OP_NO_SSLv2", SSL_OP_NO_SSLv2},
      {"OP_NO_SSLv3", SSL_OP_NO_SSLv3},
      {"OP_NO_TLSv1", SSL_OP_NO_TLSv1},
      {"OP_NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
      {"OP_NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
      {"OP_NO_TICKET", SSL_OP_NO_TICKET},
      {"OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
      {"OP_PKCS1_CHECK_1", SSL_OP_PKCS1_CHECK_1},
      {"OP_PKCS1_CHECK_2", SSL_OP_PKCS1_CHECK_2},
      {"OP_NETSCAPE_CA_DN_BUG", SSL_OP_NETSCAPE_CA_DN_BUG},
      {"OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG", SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG},
  };
  for (const auto &c : kConsts) zt_define_const(mSSL, c.name, zt_uint2inum(c.value));
}
