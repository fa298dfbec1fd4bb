/* The library calls behind bench/openssl/x509.zt, in a C loop: read a certificate 10,000
 * times from PEM and from DER and verify each against a store. Prints "<pem s> <der s>". */
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Times two passes of 10,000 rounds, where a round decodes the leaf certificate and verifies it
   against a store holding the CA. The leaf is encoded once to PEM and once to DER before the clock
   starts, so file reading and encoding stay out of the figures. A failed decode or verification
   ends the run with status 1 and prints no times. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static X509 *read_pem(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) exit(1);
  X509 *x = PEM_read_X509(f, NULL, NULL, NULL);
  fclose(f);
  if (!x) exit(1);
  return x;
}

static int verify(X509_STORE *store, X509 *x) {
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, x, NULL);
  int ok = X509_verify_cert(ctx);
  X509_STORE_CTX_free(ctx);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  X509 *ca = read_pem(argv[1]), *leaf = read_pem(argv[2]);
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  BIO *mem = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(mem, leaf);
  /* Points into the buffer of mem, so mem has to stay allocated for as long as the PEM pass reads
     it. */
  char *pem;
  long pem_len = BIO_get_mem_data(mem, &pem);
  unsigned char *der = NULL;
  int der_len = i2d_X509(leaf, &der);
  double times[2];
  for (int pass = 0; pass < 2; pass++) {
    double t0 = now();
    for (int i = 0; i < 10000; i++) {
      X509 *x;
      if (pass == 0) {
        BIO *b = BIO_new_mem_buf(pem, (int)pem_len);
        x = PEM_read_bio_X509(b, NULL, NULL, NULL);
        BIO_free(b);
      } else {
        /* d2i_X509 advances the pointer it is given, so a fresh copy keeps der at the start for
           the next round. */
        const unsigned char *p = der;
        x = d2i_X509(NULL, &p, der_len);
      }
      if (!x || verify(store, x) != 1) return 1;
      X509_free(x);
    }
    times[pass] = now() - t0;
  }
  printf("%.4f %.4f\n", times[0], times[1]);
  return 0;
}
