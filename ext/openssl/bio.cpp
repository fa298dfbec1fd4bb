// Library streams over script values: a readable BIO over an IO or a string, and the
// contents of a memory BIO as a new string.
#include "ossl.h"

#include <cstdio>
#include <unistd.h>

BIO *ossl_obj2bio(zt_value obj) {
  if (zt_type(obj) == T_FILE) {
    zt_io_taint_check(obj);
    zt_io_record *fptr = zt_io_get_record(obj);
    zt_io_check_closed(fptr);
    zt_io_check_readable(fptr);
    const int fd = zt_cloexec_dup(fptr->fd);
    if (fd < 0) zt_sys_fail(nullptr);
    zt_update_max_fd(fd);
    FILE *fp = fdopen(fd, "r");
    if (!fp) {
      close(fd);
      zt_sys_fail(nullptr);
    }
    BIO *bio = BIO_new_fp(fp, BIO_CLOSE);
    if (!bio) {
      fclose(fp);
      ossl_raise(eOSSLError, nullptr);
    }
    return bio;
  }
  // A copy: the library may read after script code ran (a pass-phrase block), and a
  // converted value lives only here.
  zt_string_value(&obj);
  const int len = zt_long2int_inline(zt_string_length(obj));
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio) ossl_raise(eOSSLError, nullptr);
  if (len > 0 && BIO_write(bio, zt_string_ptr(obj), len) != len) {
    BIO_free(bio);
    ossl_raise(eOSSLError, nullptr);
  }
  BIO_set_mem_eof_return(bio, 0);
  // Readers try several formats on one stream: a reset rewinds instead of emptying it.
  BIO_set_flags(bio, BIO_FLAGS_NONCLEAR_RST);
  return bio;
}

zt_value ossl_membio2str(BIO *bio) {
  BioPtr owner(bio);
  BUF_MEM *buf = nullptr;
  BIO_get_mem_ptr(bio, &buf);
  if (!buf) return zt_str_new(nullptr, 0);
  return zt_str_new(buf->data, (long)buf->length);
}
