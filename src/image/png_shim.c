/*
 * Encodes and decodes PNG data through the libpng table, taking rows from a callback and passing
 * bytes to a sink, or reading a memory buffer into memory the target callback supplies. Each call
 * keeps its state in a writer or reader struct on its own stack, which libpng hands back to the
 * callbacks. An error callback copies the message to the caller's buffer and then jumps to the
 * setjmp of the running call, which releases the libpng structures and returns nonzero.
 */
#include "image/png_shim.h"

#include "image/png_library.h"
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  pw_png_sink sink;
  void* sink_ctx;
  char* error;
  size_t error_size;
} pw_png_writer;

/* Cuts a long text to fit and terminates it; a null or zero-size buffer is left alone, and a null
   text becomes the empty string. */
static void set_error(char* error, size_t size, const char* text) {
  if (error && size) {
    snprintf(error, size, "%s", text ? text : "");
  }
}

/* libpng, opened on first use; null with the reason in `error`. */
static const pw_png_library* library(char* error, size_t error_size) {
  const char* why = "libpng could not be loaded";
  const pw_png_library* lib = pw_png_library_get(&why);
  if (!lib) set_error(error, error_size, why);
  return lib;
}

/* The library for callbacks, which libpng only calls once it is open. */
static const pw_png_library* opened(void) { return pw_png_library_get(NULL); }

/* libpng requires that an error handler not return, so this ends in a jump to the setjmp in
   pw_png_encode. */
static void on_error(png_structp png, png_const_charp message) {
  pw_png_writer* w = (pw_png_writer*)opened()->get_error_ptr(png);
  if (w) set_error(w->error, w->error_size, message);
  opened()->longjmp(png, 1);
}

static void on_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void on_write(png_structp png, png_bytep data, size_t size) {
  pw_png_writer* w = (pw_png_writer*)opened()->get_io_ptr(png);
  if (w->sink(w->sink_ctx, data, size) != 0) opened()->error(png, "output refused");
}

/* An explicit empty flush is needed: given null, libpng would install its stdio flush and treat
   the writer struct as a FILE. */
static void on_flush(png_structp png) { (void)png; }

/* The cost of a filtered byte: its distance from 0 as a signed byte. */
static inline unsigned cost(unsigned v) {
  /* Differences arrive wrapped: 5 - 10 is masked to 251, which costs 256 - 251 = 5. */
  v &= 0xFF;
  return v < 128 ? v : 256 - v;
}

/* The PNG filter (as a PNG_FILTER_* bit) whose output for `row` has the
 * smallest cost, earlier filters winning ties; `prev` is the row above. One
 * pass over the row, written so the compiler
 * can run the main loop on vectors. */
static int choose_filter(const unsigned char* row, const unsigned char* prev, size_t n, unsigned bpp) {
  if (memcmp(row, prev, n) == 0) return PNG_FILTER_UP;
  unsigned none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
  size_t head = bpp < n ? bpp : n;
  /* The first pixel has no left neighbour, so a and c count as 0: Sub keeps the raw byte, Average
     predicts b / 2 and Paeth predicts b. */
  for (size_t i = 0; i < head; ++i) {
    unsigned x = row[i], b = prev[i];
    none += cost(x);
    sub += cost(x);
    up += cost(x - b);
    avg += cost(x - (b >> 1));
    paeth += cost(x - b);
  }
  for (size_t i = head; i < n; ++i) {
    int x = row[i], a = row[i - bpp], b = prev[i], c = prev[i - bpp];
    /* Distances of the estimate a + b - c from a, b and c. With a = 10, b = 20 and c = 12 they are
       8, 2 and 6, so b is the prediction. */
    int pa = b - c, pb = a - c, pc = a + b - 2 * c;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    none += cost((unsigned)x);
    sub += cost((unsigned)(x - a));
    up += cost((unsigned)(x - b));
    avg += cost((unsigned)(x - ((a + b) >> 1)));
    paeth += cost((unsigned)(x - pred));
  }
  int best = PNG_FILTER_NONE;
  unsigned least = none;
  if (sub < least) { least = sub; best = PNG_FILTER_SUB; }
  if (up < least) { least = up; best = PNG_FILTER_UP; }
  if (avg < least) { least = avg; best = PNG_FILTER_AVG; }
  if (paeth < least) { best = PNG_FILTER_PAETH; }
  return best;
}

int pw_png_encode(uint32_t width, uint32_t height, int color_type, int level, pw_png_row_source rows,
                  void* row_ctx, pw_png_sink sink, void* sink_ctx, char* error, size_t error_size) {
  pw_png_writer writer = {sink, sink_ctx, error, error_size};
  const unsigned bpp = color_type == PW_PNG_GRAY ? 1 : color_type == PW_PNG_GRAY_ALPHA ? 2
                     : color_type == PW_PNG_RGB ? 3 : 4;
  const size_t row_bytes = (size_t)width * bpp;

  set_error(error, error_size, "");
  const pw_png_library* const lib = library(error, error_size);
  if (!lib) return PW_PNG_NO_LIBRARY;
  png_structp png = lib->create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
  if (!png) {
    set_error(error, error_size, "cannot create PNG writer");
    return 1;
  }
  png_infop info = lib->create_info_struct(png);
  if (!info) {
    lib->destroy_write_struct(&png, NULL);
    set_error(error, error_size, "cannot create PNG writer");
    return 1;
  }
  /* Nothing below keeps state in locals that a jump back would need. */
  if (setjmp(*lib->set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    lib->destroy_write_struct(&png, &info);
    return 1;
  }
  lib->set_write_fn(png, &writer, on_write, on_flush);
  lib->set_compression_level(png, level);
  lib->set_compression_buffer_size(png, 1 << 18);
  /* All filters first: libpng allocates the buffers of every filter when it
   * writes the first row (which it filters by its own choice), and each
   * later row then names the one filter chosen for it. A one-pixel-wide
   * image is left to libpng throughout, as it drops the filters that need a
   * left neighbour. */
  lib->set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  lib->set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  lib->write_info(png, info);
  const unsigned char* prev = NULL;
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = rows(row_ctx, y);
    if (!row) lib->error(png, "row source failed");
    /* Row 0 has no row above to compare with, so choosing starts at row 1; the filter has to be
       set before the write_row it applies to. */
    if (y > 0 && width > 1) lib->set_filter(png, PNG_FILTER_TYPE_BASE, choose_filter(row, prev, row_bytes, bpp));
    lib->write_row(png, (png_const_bytep)row);
    prev = row;
  }
  lib->write_end(png, NULL);
  lib->destroy_write_struct(&png, &info);
  return 0;
}

/* ---- decoding ---- */

typedef struct {
  const unsigned char* data;
  size_t size;
  size_t pos;
  char* error;
  size_t error_size;
} pw_png_reader;

/* Separate from on_error because the error pointer is a pw_png_reader here, with a different
   layout. */
static void on_read_error(png_structp png, png_const_charp message) {
  pw_png_reader* r = (pw_png_reader*)opened()->get_error_ptr(png);
  if (r) set_error(r->error, r->error_size, message);
  opened()->longjmp(png, 1);
}

static void on_read(png_structp png, png_bytep out, size_t size) {
  pw_png_reader* r = (pw_png_reader*)opened()->get_io_ptr(png);
  /* pos never exceeds size, so the subtraction cannot wrap: with 4 bytes left, a request for 8
     ends in the error jump and nothing is copied. */
  if (size > r->size - r->pos) opened()->error(png, "truncated PNG data");
  memcpy(out, r->data + r->pos, size);
  r->pos += size;
}

int pw_png_decode(const unsigned char* data, size_t size, uint32_t max_side, size_t max_chunk, pw_png_target target,
                  void* target_ctx, char* error, size_t error_size) {
  pw_png_reader reader = {data, size, 0, error, error_size};
  const pw_png_library* const lib = library(error, error_size);
  if (!lib) return PW_PNG_NO_LIBRARY;
  png_structp png = lib->create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_read_error, on_warning);
  if (!png) {
    set_error(error, error_size, "cannot create PNG reader");
    return 1;
  }
  png_infop info = lib->create_info_struct(png);
  /* Volatile because it changes after setjmp; otherwise its value would be indeterminate when a
     jump lands in the cleanup that frees it. */
  png_bytep* volatile rows = NULL;
  if (!info || setjmp(*lib->set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    free((void*)rows);
    lib->destroy_read_struct(&png, info ? &info : NULL, NULL);
    return 1;
  }
  lib->set_read_fn(png, &reader, on_read);
  /* The limits must be set before read_info, which checks the header against them. */
  lib->set_user_limits(png, max_side, max_side);
  lib->set_chunk_malloc_max(png, max_chunk);
  lib->read_info(png, info);
  /* Taken before read_update_info, after which a palette image would be reported as RGB. */
  const int color_type = lib->get_color_type(png, info);
  const int source_alpha = (color_type & PNG_COLOR_MASK_ALPHA) || lib->get_valid(png, info, PNG_INFO_tRNS);
  lib->set_expand(png);
  lib->set_strip_16(png);
  lib->set_packing(png);
  const int passes = lib->set_interlace_handling(png);
  (void)passes;
  lib->read_update_info(png, info);
  const uint32_t width = lib->get_image_width(png, info);
  const uint32_t height = lib->get_image_height(png, info);
  const int channels = lib->get_channels(png, info);
  /* The buffer stays the target's: a later failure can leave it partly written, and nothing here
     frees it. */
  unsigned char* out = target(target_ctx, width, height, channels, color_type == PNG_COLOR_TYPE_PALETTE,
                              source_alpha);
  if (!out) {
    set_error(error, error_size, "output refused");
    lib->destroy_read_struct(&png, &info, NULL);
    return 2;
  }
  /* At least one entry, so that a null result means failure and not a zero-size request. */
  rows = (png_bytep*)malloc(sizeof(png_bytep) * (height ? height : 1));
  if (!rows) lib->error(png, "out of memory");
  const size_t stride = (size_t)width * (size_t)channels;
  for (uint32_t y = 0; y < height; ++y) rows[y] = out + stride * y;
  lib->read_image(png, rows);
  free((void*)rows);
  /* Cleared so that a jump after this point cannot free the array twice. */
  rows = NULL;
  lib->destroy_read_struct(&png, &info, NULL);
  return 0;
}
