/* Insertion-ordered entry tables of the Zolt core.
 *
 * The same table holds a Hash object's entries. Plug-ins read one field in
 * place: the entry count, the low 63 bits of the table's third word. */
#ifndef ZOLT_ST_H
#define ZOLT_ST_H

#include <stdint.h>
#include <stddef.h>
#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t st_data_t;
typedef uint64_t st_index_t;

/* compare answers 0 when the two keys are equal */
struct st_hash_type {
  int (*compare)(st_data_t a, st_data_t b);
  st_index_t (*hash)(st_data_t key);
};

typedef struct st_table_entry {
  st_index_t hash;
  st_data_t key;
  st_data_t record;
} st_table_entry;

typedef struct st_table {
  const struct st_hash_type *type;
  st_index_t num_bins;    /* 0 while the table is small and searched linearly */
  st_index_t num_entries; /* low 63 bits: live entries */
  /* core-private from here */
  uint32_t entries_start, entries_bound, entries_capa; /* below 2^31 */
  uint32_t iter_lev; /* st_foreach calls running over the table */
  int32_t *bins; /* entry positions (with hash bits above them), or -1 (empty) and -2 (removed) */
  st_table_entry *entries;
  st_index_t gen; /* bumped by every change; a search whose compare ran script code checks it */
} st_table;

#define ST_DATA_T_DEFINED 1

enum st_retval { ST_CONTINUE = 0, ST_STOP = 1, ST_DELETE = 2, ST_CHECK = 3 };

typedef int st_foreach_callback_func(st_data_t key, st_data_t value, st_data_t arg);
typedef int st_update_callback_func(st_data_t *key, st_data_t *value, st_data_t arg, int existing);

ZT_API st_table *st_init_table(const struct st_hash_type *type);
ZT_API st_table *st_init_table_with_size(const struct st_hash_type *type, st_index_t size);
ZT_API st_table *st_init_numtable(void);
ZT_API st_table *st_init_numtable_with_size(st_index_t size);
ZT_API st_table *st_init_strtable(void);
ZT_API st_table *st_init_strtable_with_size(st_index_t size);
ZT_API st_table *st_init_strcasetable(void);
ZT_API st_table *st_init_strcasetable_with_size(st_index_t size);
ZT_API void st_free_table(st_table *table);
ZT_API void st_clear(st_table *table);
ZT_API st_table *st_copy(st_table *table);
ZT_API size_t st_memsize(const st_table *table);

/* st_insert answers 1 when the key was present (its record is replaced), else 0 */
ZT_API int st_insert(st_table *table, st_data_t key, st_data_t value);
/* adds without looking for the key first */
ZT_API void st_add_direct(st_table *table, st_data_t key, st_data_t value);
/* answer 1 when found and store the record (and the stored key) */
ZT_API int st_lookup(st_table *table, st_data_t key, st_data_t *value);
ZT_API int st_get_key(st_table *table, st_data_t key, st_data_t *result);
/* removes the entry; *key receives the stored key, *value its record */
ZT_API int st_delete(st_table *table, st_data_t *key, st_data_t *value);
/* calls func for each entry in insertion order; ST_DELETE removes the entry just visited */
ZT_API int st_foreach(st_table *table, st_foreach_callback_func *func, st_data_t arg);
ZT_API int st_foreach_check(st_table *table, st_foreach_callback_func *func, st_data_t arg,
                            st_data_t never);
ZT_API int st_update(st_table *table, st_data_t key, st_update_callback_func *func,
                     st_data_t arg);

ZT_API int st_strcasecmp(const char *s1, const char *s2);
ZT_API int st_strncasecmp(const char *s1, const char *s2, size_t n);
ZT_API st_index_t st_hash(const void *ptr, size_t len, st_index_t seed);
ZT_API int st_numcmp(st_data_t a, st_data_t b);
ZT_API st_index_t st_numhash(st_data_t n);

/* a Hash object's entry table (made on first use) */
ZT_API st_table *zt_hash_tbl(zt_value hash);

#ifdef __cplusplus
}
#endif

#endif
