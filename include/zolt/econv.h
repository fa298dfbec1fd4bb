/* Character conversion through the core's converter (the engine behind String#encode and
 * Encoding::Converter), for plug-ins that convert streams. */
#ifndef ZOLT_ECONV_H
#define ZOLT_ECONV_H

#include "zolt/encoding.h"
#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zt_econv zt_econv_t;

typedef enum {
  zt_econv_invalid_byte_sequence = 0,
  zt_econv_undefined_conversion = 1,
  zt_econv_destination_buffer_full = 2,
  zt_econv_source_buffer_empty = 3,
  zt_econv_finished = 4,
  zt_econv_after_output = 5,
  zt_econv_incomplete_input = 6
} zt_econv_result_t;

/* flags (as Encoding::Converter's constants) */
#define ZT_ECONV_INVALID_MASK 0x0f
#define ZT_ECONV_INVALID_REPLACE 0x02
#define ZT_ECONV_UNDEF_MASK 0xf0
#define ZT_ECONV_UNDEF_REPLACE 0x20
#define ZT_ECONV_UNDEF_HEX_CHARREF 0x30
#define ZT_ECONV_DECORATOR_MASK 0xff00
#define ZT_ECONV_UNIVERSAL_NEWLINE_DECORATOR 0x100
#define ZT_ECONV_CRLF_NEWLINE_DECORATOR 0x1000
#define ZT_ECONV_CR_NEWLINE_DECORATOR 0x2000
#define ZT_ECONV_XML_TEXT_DECORATOR 0x4000
#define ZT_ECONV_XML_ATTR_CONTENT_DECORATOR 0x8000
#define ZT_ECONV_XML_ATTR_QUOTE_DECORATOR 0x100000
#define ZT_ECONV_PARTIAL_INPUT 0x10000
#define ZT_ECONV_AFTER_OUTPUT 0x20000

/* The flags an options hash asks for (invalid:, undef:, replace:, xml:, *_newline:); *ecopts
   receives the options the converter keeps (a frozen hash with :replace, or nil). Raises
   ArgumentError/TypeError on bad options. */
ZT_API int zt_econv_prepare_opts(zt_value opthash, zt_value *ecopts);
/* A converter between two encodings (by name), or null when no path of transcoders exists. */
ZT_API zt_econv_t *zt_econv_open_opts(const char *source, const char *destination, int ecflags,
                                      zt_value ecopts);
ZT_API zt_econv_t *zt_econv_open(const char *source, const char *destination, int ecflags);
/* Converts from *src (null source_buffer_ptr: the input has ended) into *dst, advancing both;
   flags may add ZT_ECONV_PARTIAL_INPUT (more input follows) and ZT_ECONV_AFTER_OUTPUT (stop
   once something was written). Input that was not used is left at *src. */
ZT_API zt_econv_result_t zt_econv_convert(zt_econv_t *ec, const unsigned char **source_buffer_ptr,
                                          const unsigned char *source_buffer_end,
                                          unsigned char **destination_buffer_ptr,
                                          unsigned char *destination_buffer_end, int flags);
/* Converts all of src; an error stops the conversion and waits for zt_econv_check_error. */
ZT_API zt_value zt_econv_str_convert(zt_econv_t *ec, zt_value src, int flags);
/* Raises the error the last conversion stopped at, if any. */
ZT_API void zt_econv_check_error(zt_econv_t *ec);
ZT_API void zt_econv_close(zt_econv_t *ec);
/* str converted from `from` (null: its own) to `to` with flags and options; str itself when
   no converter exists or the conversion fails. */
ZT_API zt_value zt_str_conv_enc_opts(zt_value str, zt_encoding_def *from, zt_encoding_def *to,
                                     int ecflags, zt_value ecopts);

#ifdef __cplusplus
}
#endif

#endif
