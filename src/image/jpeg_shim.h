/* A C interface over libjpeg(-turbo) for the DCT decoder. libjpeg reports
 * fatal errors by calling a handler that must not return; the handler here
 * longjmps back into these functions, so no C++ frame is ever jumped over.
 * Messages are never printed. Callbacks must not throw and are never on the
 * stack when the decoder jumps.
 *
 * Thread safety: every call uses its own decoder; any number may run at
 * once. */
#ifndef PAGEWREN_IMAGE_JPEG_SHIM_H
#define PAGEWREN_IMAGE_JPEG_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The colour transform a JPEG header announces. */
enum {
  PW_JPEG_UNKNOWN = 0,
  PW_JPEG_GRAY = 1,
  PW_JPEG_RGB = 2,
  PW_JPEG_YCC = 3,
  PW_JPEG_CMYK = 4,
  PW_JPEG_YCCK = 5,
};

typedef struct {
  uint32_t width;
  uint32_t height;
  int components;
  int transform; /* PW_JPEG_* */
} pw_jpeg_header;

/* Where to store `count` decoded rows starting at row `first` (contiguous,
 * width x components bytes each); null stops the decoding. */
typedef unsigned char* (*pw_jpeg_rows)(void* ctx, uint32_t first, uint32_t count);

/* Both functions below open libjpeg on their first call (see
 * jpeg_library.h) and return PW_JPEG_NO_LIBRARY when it cannot be loaded;
 * pw_jpeg_unavailable() then names the library and what failed. */
enum { PW_JPEG_NO_LIBRARY = 3 };

/* Null when libjpeg can be used (opening it if need be); otherwise why not. */
const char* pw_jpeg_unavailable(void);

/* Reads the header. Returns 0 on success; 1 when the data has no readable
 * header or a side is larger than `max_side`. */
int pw_jpeg_read_header(const unsigned char* data, size_t size, uint32_t max_side, pw_jpeg_header* out);

/* Decodes the whole image into rows of `components` 8-bit samples per pixel
 * (1 grayscale, 3 RGB, 4 CMYK as stored). libjpeg's working memory is held
 * to `max_memory` bytes. Returns 0 on success; 1 on any decoder error, when
 * the data ends before the image does, when the output cannot have
 * `components` components, or when `rows` refuses. */
int pw_jpeg_decode(const unsigned char* data, size_t size, uint32_t max_side, int components, size_t max_memory,
                   pw_jpeg_rows rows, void* ctx);

/* Encodes rows of `components` 8-bit samples (1 grayscale, 3 RGB) as a
 * JPEG made like `source`: the same quantisation tables, sampling factors
 * and colour transform, so that it keeps the source's quality. The result
 * is malloc'ed into `*out` (`*out_size` bytes; the caller frees it).
 * Returns 0 on success; 1 when the source cannot be read, is not a
 * grayscale or YCbCr JPEG of that many components, or encoding fails. */
int pw_jpeg_encode_like(const unsigned char* source, size_t source_size, const unsigned char* samples,
                        uint32_t width, uint32_t height, int components, unsigned char** out,
                        unsigned long* out_size);

#ifdef __cplusplus
}
#endif

#endif
