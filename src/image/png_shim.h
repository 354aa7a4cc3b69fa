/* A C interface over libpng for the image layer. libpng reports errors by
 * longjmp; these functions own the setjmp that catches it, so no C++ frame
 * is ever jumped over. Callbacks they call must not throw and are never on
 * the stack when libpng jumps.
 *
 * Thread safety: every call uses its own libpng structures; any number may
 * run at once. */
#ifndef PAGEWREN_IMAGE_PNG_SHIM_H
#define PAGEWREN_IMAGE_PNG_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives encoded bytes; returns 0 when they were kept, nonzero to stop. */
typedef int (*pw_png_sink)(void* ctx, const unsigned char* data, size_t size);
/* The bytes of row y (top to bottom), width x channels long; null stops.
 * A row must stay readable until the next row has been written (the filter
 * choice compares each row with the one before). */
typedef const unsigned char* (*pw_png_row_source)(void* ctx, uint32_t y);

/* PNG colour types of 8-bit samples. */
enum {
  PW_PNG_GRAY = 0,
  PW_PNG_RGB = 2,
  PW_PNG_GRAY_ALPHA = 4,
  PW_PNG_RGB_ALPHA = 6,
};

/* Both functions open libpng on their first call (see png_library.h); when
 * it cannot be loaded they return PW_PNG_NO_LIBRARY with the reason, naming
 * the library, in `error`. */
enum { PW_PNG_NO_LIBRARY = 3 };

/* Writes a PNG with IHDR, IDAT and IEND only: 8-bit samples, no
 * interlacing, zlib level `level`, and for each row the filter whose output
 * has the smallest sum of absolute values (a row equal to the one above
 * takes Up at once). Returns 0 on
 * success; otherwise nonzero, with libpng's message (or the reason) in
 * `error` (always terminated). */
int pw_png_encode(uint32_t width, uint32_t height, int color_type, int level, pw_png_row_source rows,
                  void* row_ctx, pw_png_sink sink, void* sink_ctx, char* error, size_t error_size);


/* Receives the decoded size (8-bit samples, `channels` per pixel: 1 gray, 2
 * gray + alpha, 3 RGB, 4 RGB + alpha) before any row is read, whether the
 * file is a palette image and whether it has an alpha channel or a tRNS
 * chunk; returns width x height x channels writable bytes, or null to stop. */
typedef unsigned char* (*pw_png_target)(void* ctx, uint32_t width, uint32_t height, int channels, int palette,
                                        int source_alpha);

/* Decodes a PNG file to 8-bit samples (palettes and low bit depths
 * expanded, transparency chunks as alpha, 16-bit samples keep their high
 * byte, interlacing undone). Sides above `max_side` and ancillary chunks
 * above `max_chunk` bytes are refused by libpng. Returns 0 on success, 2
 * when the target refused, otherwise nonzero with libpng's message in
 * `error`. */
int pw_png_decode(const unsigned char* data, size_t size, uint32_t max_side, size_t max_chunk, pw_png_target target,
                  void* target_ctx, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
