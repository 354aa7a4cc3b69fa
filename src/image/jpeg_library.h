/* The libjpeg entry points jpeg_shim.c uses, from the library opened on
 * first use (see platform/shared_library.h): a process that never decodes a
 * JPEG never maps libjpeg. Each entry is typed from libjpeg's own
 * declaration and named after it without the jpeg_ prefix.
 *
 * Thread safety: the first call of pw_jpeg_library_get opens the library
 * and fills the table once, whichever thread makes it; the table is only
 * read afterwards. */
#ifndef PAGEWREN_IMAGE_JPEG_LIBRARY_H
#define PAGEWREN_IMAGE_JPEG_LIBRARY_H

#include <stddef.h>
#include <stdio.h>

#include <jpeglib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pw_jpeg_library {
  __typeof__(&jpeg_std_error) std_error;
  __typeof__(&jpeg_CreateDecompress) CreateDecompress;
  __typeof__(&jpeg_destroy_decompress) destroy_decompress;
  __typeof__(&jpeg_mem_src) mem_src;
  __typeof__(&jpeg_read_header) read_header;
  __typeof__(&jpeg_start_decompress) start_decompress;
  __typeof__(&jpeg_read_scanlines) read_scanlines;
  __typeof__(&jpeg_finish_decompress) finish_decompress;
  __typeof__(&jpeg_CreateCompress) CreateCompress;
  __typeof__(&jpeg_destroy_compress) destroy_compress;
  __typeof__(&jpeg_mem_dest) mem_dest;
  __typeof__(&jpeg_set_defaults) set_defaults;
  __typeof__(&jpeg_set_colorspace) set_colorspace;
  __typeof__(&jpeg_alloc_quant_table) alloc_quant_table;
  __typeof__(&jpeg_start_compress) start_compress;
  __typeof__(&jpeg_write_scanlines) write_scanlines;
  __typeof__(&jpeg_finish_compress) finish_compress;
} pw_jpeg_library;

/* The table, or null when libjpeg cannot be used; then `*why` (when `why`
 * is not null) names the library and what failed. */
const pw_jpeg_library* pw_jpeg_library_get(const char** why);

#ifdef __cplusplus
}
#endif

#endif
