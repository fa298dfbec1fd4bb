/* The library calls behind bench/openssl/pkcs.zt, in C loops: PKCS#7 sign and verify of
 * 1 KiB, PKCS#12 parse of a default container, and an OCSP request and response built,
 * signed and verified. Prints "<sign s> <verify s> <p12 s> <ocsp s>".
 * Usage: pkcs_raw CA_PEM CA_KEY LEAF_PEM LEAF_KEY P12 */
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { SIGNS = 300, VERIFIES = 1000, PARSES = 100, OCSPS = 200 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* A readable copy of bytes, as the plug-in makes of a script string. */
static BIO *input(const void *p, int len) {
  BIO *b = BIO_new(BIO_s_mem());
  BIO_write(b, p, len);
  BIO_set_mem_eof_return(b, 0);
  return b;
}

static void *read_pem(const char *path, int key) {
  FILE *f = fopen(path, "r");
  if (!f) exit(1);
  void *x = key ? (void *)PEM_read_PrivateKey(f, NULL, NULL, NULL) : (void *)PEM_read_X509(f, NULL, NULL, NULL);
  fclose(f);
  if (!x) exit(1);
  return x;
}

int main(int argc, char **argv) {
  if (argc < 6) return 2;
  /* the providers the plug-in loads at start-up */
  OSSL_PROVIDER_load(NULL, "legacy");
  OSSL_PROVIDER_load(NULL, "default");
  X509 *ca = read_pem(argv[1], 0), *leaf = read_pem(argv[3], 0);
  EVP_PKEY *ca_key = read_pem(argv[2], 1), *leaf_key = read_pem(argv[4], 1);
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  char data[1024];
  memset(data, 'x', sizeof data);
  double t[4];

  double t0 = now();
  PKCS7 *signed_msg = NULL;
  for (int i = 0; i < SIGNS; i++) {
    BIO *in = input(data, sizeof data);
    PKCS7 *p7 = PKCS7_sign(leaf, leaf_key, NULL, in, 0);
    BIO_free(in);
    if (!p7) return 1;
    PKCS7_free(signed_msg);
    signed_msg = p7;
  }
  t[0] = now() - t0;

  t0 = now();
  for (int i = 0; i < VERIFIES; i++) {
    /* the message keeps its content, which the verification reads as the input */
    BIO *in = input(data, sizeof data);
    BIO *out = BIO_new(BIO_s_mem());
    if (PKCS7_verify(signed_msg, NULL, store, in, out, 0) != 1) return 1;
    char *text;
    long len = BIO_get_mem_data(out, &text);
    if (len != sizeof data) return 1;
    BIO_free(in);
    BIO_free(out);
  }
  t[1] = now() - t0;

  FILE *f = fopen(argv[5], "rb");
  if (!f) return 1;
  PKCS12 *stored = d2i_PKCS12_fp(f, NULL);
  fclose(f);
  unsigned char *der = NULL;
  int der_len = i2d_PKCS12(stored, &der);
  t0 = now();
  for (int i = 0; i < PARSES; i++) {
    BIO *in = input(der, der_len);
    PKCS12 *p12 = d2i_PKCS12_bio(in, NULL);
    BIO_free(in);
    EVP_PKEY *key = NULL;
    X509 *cert = NULL;
    STACK_OF(X509) *cas = NULL;
    if (!p12 || !PKCS12_parse(p12, "secret", &key, &cert, &cas)) return 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(cas, X509_free);
    PKCS12_free(p12);
  }
  t[2] = now() - t0;

  t0 = now();
  for (int i = 0; i < OCSPS; i++) {
    OCSP_REQUEST *req = OCSP_REQUEST_new();
    OCSP_request_add0_id(req, OCSP_cert_to_id(NULL, leaf, ca));
    OCSP_request_add1_nonce(req, NULL, -1);
    OCSP_BASICRESP *bs = OCSP_BASICRESP_new();
    OCSP_copy_nonce(bs, req);
    OCSP_CERTID *id = OCSP_cert_to_id(NULL, leaf, ca);
    ASN1_TIME *ths = X509_gmtime_adj(NULL, 0), *nxt = X509_gmtime_adj(NULL, 3600);
    OCSP_basic_add1_status(bs, id, V_OCSP_CERTSTATUS_GOOD, 0, NULL, ths, nxt);
    ASN1_TIME_free(ths);
    ASN1_TIME_free(nxt);
    OCSP_CERTID_free(id);
    STACK_OF(X509) *none = sk_X509_new_null();
    if (!OCSP_basic_sign(bs, ca, ca_key, EVP_sha1(), none, 0)) return 1;
    OCSP_RESPONSE *res = OCSP_response_create(0, bs);
    unsigned char *rder = NULL;
    int rlen = i2d_OCSP_RESPONSE(res, &rder);
    const unsigned char *p = rder;
    OCSP_RESPONSE *back = d2i_OCSP_RESPONSE(NULL, &p, rlen);
    OCSP_BASICRESP *bs2 = OCSP_response_get1_basic(back);
    if (OCSP_basic_verify(bs2, none, store, 0) <= 0 || OCSP_check_nonce(req, bs2) != 1) return 1;
    sk_X509_free(none);
    OCSP_BASICRESP_free(bs2);
    OCSP_RESPONSE_free(back);
    OPENSSL_free(rder);
    OCSP_RESPONSE_free(res);
    OCSP_BASICRESP_free(bs);
    OCSP_REQUEST_free(req);
  }
  t[3] = now() - t0;
  printf("%.4f %.4f %.4f %.4f\n", t[0], t[1], t[2], t[3]);
  return 0;
}
