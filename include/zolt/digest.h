/* The digest algorithm record.
 *
 * An algorithm plug-in keeps one static, constant record per algorithm and hands it to
 * Digest::Base by storing it, wrapped in a plain data object, as the hidden instance
 * variable "metadata" of its class. Digest::Base allocates context_size bytes per object,
 * hands them to the three functions and copies them whole (clone, dup): a context block
 * must therefore hold no pointers and no resources. */
#ifndef ZOLT_DIGEST_H
#define ZOLT_DIGEST_H

#include <stddef.h>
#include <stdint.h>
#include "zolt/zolt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_DIGEST_API_VERSION 2

/* Puts a context block into its initial state. */
typedef void (*zt_digest_init_func_t)(void *context);
/* Absorbs length bytes. */
typedef void (*zt_digest_update_func_t)(void *context, const unsigned char *data, size_t length);
/* Writes digest_length bytes to output; the framework calls init again before further use. */
typedef void (*zt_digest_finish_func_t)(void *context, unsigned char *output);

typedef struct zt_digest_algorithm {
  int32_t api_version; /* ZT_DIGEST_API_VERSION */
  size_t digest_length;
  size_t block_length;
  size_t context_size;
  zt_digest_init_func_t init;
  zt_digest_update_func_t update;
  zt_digest_finish_func_t finish;
} zt_digest_algorithm_t;

/* The name of the hidden class instance variable that carries a record (no "@": scripts
 * cannot see or set it). */
#define ZT_DIGEST_METADATA_NAME "metadata"

/* Defines Digest::<name> under digest_module with superclass digest_base and attaches the
 * record to it. The wrapper never frees the static record. */
static inline zt_value zt_digest_define_algorithm_class(zt_value digest_module,
                                                        zt_value digest_base, const char *name,
                                                        const zt_digest_algorithm_t *algorithm,
                                                        zt_ident id_metadata) {
  zt_value klass = zt_define_class_under(digest_module, name, digest_base);
  zt_value wrapper = zt_data_object_alloc(zt_cObject, (void *)algorithm, NULL, NULL);
  zt_ivar_set(klass, id_metadata, wrapper);
  return klass;
}

#ifdef __cplusplus
}
#endif

#endif
