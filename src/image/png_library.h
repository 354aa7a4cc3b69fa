/* The libpng entry points png_shim.c uses, from the library opened on first
 * use (see platform/shared_library.h): a process that never reads or
 * writes a PNG never maps libpng. Each entry is typed from libpng's own
 * declaration and named after it without the png_ prefix.
 *
 * Thread safety: the first call of pw_png_library opens the library and
 * fills the table once, whichever thread makes it; the table is only read
 * afterwards. */
#ifndef PAGEWREN_IMAGE_PNG_LIBRARY_H
#define PAGEWREN_IMAGE_PNG_LIBRARY_H

#include <png.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pw_png_library {
  __typeof__(&png_create_info_struct) create_info_struct;
  __typeof__(&png_create_read_struct) create_read_struct;
  __typeof__(&png_create_write_struct) create_write_struct;
  __typeof__(&png_destroy_read_struct) destroy_read_struct;
  __typeof__(&png_destroy_write_struct) destroy_write_struct;
  __typeof__(&png_error) error;
  __typeof__(&png_get_channels) get_channels;
  __typeof__(&png_get_color_type) get_color_type;
  __typeof__(&png_get_error_ptr) get_error_ptr;
  __typeof__(&png_get_image_height) get_image_height;
  __typeof__(&png_get_image_width) get_image_width;
  __typeof__(&png_get_io_ptr) get_io_ptr;
  __typeof__(&png_get_valid) get_valid;
  __typeof__(&png_longjmp) longjmp;
  __typeof__(&png_read_image) read_image;
  __typeof__(&png_read_info) read_info;
  __typeof__(&png_read_update_info) read_update_info;
  __typeof__(&png_set_IHDR) set_IHDR;
  __typeof__(&png_set_chunk_malloc_max) set_chunk_malloc_max;
  __typeof__(&png_set_compression_buffer_size) set_compression_buffer_size;
  __typeof__(&png_set_compression_level) set_compression_level;
  __typeof__(&png_set_expand) set_expand;
  __typeof__(&png_set_filter) set_filter;
  __typeof__(&png_set_interlace_handling) set_interlace_handling;
  __typeof__(&png_set_longjmp_fn) set_longjmp_fn;
  __typeof__(&png_set_packing) set_packing;
  __typeof__(&png_set_read_fn) set_read_fn;
  __typeof__(&png_set_strip_16) set_strip_16;
  __typeof__(&png_set_user_limits) set_user_limits;
  __typeof__(&png_set_write_fn) set_write_fn;
  __typeof__(&png_write_end) write_end;
  __typeof__(&png_write_info) write_info;
  __typeof__(&png_write_row) write_row;
} pw_png_library;

/* The table, or null when libpng cannot be used; then `*why` (when `why`
 * is not null) names the library and what failed. */
const pw_png_library* pw_png_library_get(const char** why);

#ifdef __cplusplus
}
#endif

#endif
