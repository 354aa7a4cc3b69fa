/*
 * Reads JPEG headers, decodes images row by row into memory the caller supplies, and re-encodes
 * samples using the settings of an existing JPEG. Each entry point fetches the library table,
 * installs its own error handlers and then sets a jump point, because libjpeg reports fatal errors
 * by calling a handler that must not return. Apart from PW_JPEG_NO_LIBRARY, results are 0 for
 * success and 1 for any failure.
 */
#include "image/jpeg_shim.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "image/jpeg_library.h"

#include <jerror.h>

typedef struct {
  /* Must stay the first member: the handlers cast libjpeg's err pointer back to the whole struct. */
  struct jpeg_error_mgr base;
  jmp_buf jump;
  int premature_end; /* the data ended inside the image */
} pw_jpeg_errors;

static void on_fatal(j_common_ptr cinfo) {
  pw_jpeg_errors* e = (pw_jpeg_errors*)cinfo->err;
  longjmp(e->jump, 1);
}

/* Warnings are only noted; the one that matters is a premature end, which
 * libjpeg otherwise papers over with gray rows. */
static void on_message(j_common_ptr cinfo, int level) {
  pw_jpeg_errors* e = (pw_jpeg_errors*)cinfo->err;
  /* Warnings arrive with a negative level; trace messages, at zero or above, are dropped. */
  if (level < 0 && e->base.msg_code == JWRN_JPEG_EOF) e->premature_end = 1;
}

/* Replaces libjpeg's default, which prints to stderr. */
static void on_output(j_common_ptr cinfo) { (void)cinfo; }

/* std_error fills in the default handlers, so the three overrides have to follow it. */
static void quiet_errors(const pw_jpeg_library* lib, pw_jpeg_errors* e) {
  memset(e, 0, sizeof *e);
  lib->std_error(&e->base);
  e->base.error_exit = on_fatal;
  e->base.emit_message = on_message;
  e->base.output_message = on_output;
}

static int transform_of(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE: return PW_JPEG_GRAY;
    case JCS_RGB: return PW_JPEG_RGB;
    case JCS_YCbCr: return PW_JPEG_YCC;
    case JCS_CMYK: return PW_JPEG_CMYK;
    case JCS_YCCK: return PW_JPEG_YCCK;
    default: return PW_JPEG_UNKNOWN;
  }
}

/* Fills `out` only when it returns 0. A side exactly equal to max_side is accepted. */
int pw_jpeg_read_header(const unsigned char* data, size_t size, uint32_t max_side, pw_jpeg_header* out) {
  const pw_jpeg_library* const lib = pw_jpeg_library_get(NULL);
  if (!lib) return PW_JPEG_NO_LIBRARY;
  struct jpeg_decompress_struct cinfo;
  pw_jpeg_errors errors;
  quiet_errors(lib, &errors);
  /* Set before CreateDecompress, which keeps this pointer while clearing the rest of the struct
     and reports its own errors through it. */
  cinfo.err = &errors.base;
  if (setjmp(errors.jump)) {
    lib->destroy_decompress(&cinfo);
    return 1;
  }
  lib->CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(struct jpeg_decompress_struct));
  lib->mem_src(&cinfo, data, (unsigned long)size);
  int status = lib->read_header(&cinfo, TRUE) == JPEG_HEADER_OK ? 0 : 1;
  if (status == 0 && (cinfo.image_width > max_side || cinfo.image_height > max_side)) status = 1;
  if (status == 0) {
    out->width = cinfo.image_width;
    out->height = cinfo.image_height;
    out->components = cinfo.num_components;
    out->transform = transform_of(cinfo.jpeg_color_space);
  }
  lib->destroy_decompress(&cinfo);
  return status;
}

/* Rows may already have been written through the callback when this returns 1, so the result
   decides whether they count as an image. */
int pw_jpeg_decode(const unsigned char* data, size_t size, uint32_t max_side, int components, size_t max_memory,
                   pw_jpeg_rows rows, void* ctx) {
  const pw_jpeg_library* const lib = pw_jpeg_library_get(NULL);
  if (!lib) return PW_JPEG_NO_LIBRARY;
  struct jpeg_decompress_struct cinfo;
  pw_jpeg_errors errors;
  quiet_errors(lib, &errors);
  cinfo.err = &errors.base;
  if (setjmp(errors.jump)) {
    lib->destroy_decompress(&cinfo);
    return 1;
  }
  lib->CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(struct jpeg_decompress_struct));
  /* The memory manager exists only once CreateDecompress has run, and the limit has to be in place
     before decoding allocates its buffers. */
  cinfo.mem->max_memory_to_use = (long)max_memory;
  lib->mem_src(&cinfo, data, (unsigned long)size);
  if (lib->read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width > max_side ||
      cinfo.image_height > max_side) {
    lib->destroy_decompress(&cinfo);
    return 1;
  }
  cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  lib->start_decompress(&cinfo);
  /* Any count other than 1 or 3 asked for CMYK above, so components = 2 fails here against 4
     output components. A multi-scan file is read whole by start_decompress, so its premature end
     can show already. */
  if (cinfo.output_components != components || errors.premature_end) {
    lib->destroy_decompress(&cinfo);
    return 1;
  }
  const size_t row_bytes = (size_t)cinfo.output_width * (size_t)components;
  while (cinfo.output_scanline < cinfo.output_height) {
    const uint32_t first = cinfo.output_scanline;
    uint32_t want = cinfo.rec_outbuf_height > 0 ? (uint32_t)cinfo.rec_outbuf_height : 1;
    if (want > cinfo.output_height - first) want = cinfo.output_height - first;
    /* The callback returns room for `want` consecutive rows of row_bytes each. With 10 rows and a
       recommended height of 4, it is asked for 4, 4 and 2 if every read is filled; after a short
       read, the next request starts at the first row still missing. */
    unsigned char* out = rows(ctx, first, want);
    if (!out) {
      lib->destroy_decompress(&cinfo);
      return 1;
    }
    JSAMPROW lines[16];
    if (want > 16) want = 16;
    for (uint32_t i = 0; i < want; ++i) lines[i] = out + (size_t)i * row_bytes;
    JDIMENSION got = lib->read_scanlines(&cinfo, lines, want);
    /* Zero rows would leave output_scanline unchanged and the loop would never end. */
    if (got == 0 || errors.premature_end) {
      lib->destroy_decompress(&cinfo);
      return 1;
    }
  }
  /* This reads on to the end marker, so data lacking only that marker still sets premature_end and
     gives 1. */
  lib->finish_decompress(&cinfo);
  const int premature = errors.premature_end;
  lib->destroy_decompress(&cinfo);
  return premature ? 1 : 0;
}

/* `samples` holds height rows of width * components bytes without padding. The source's dimensions
   are not compared with width and height. On success the caller owns the malloc'd buffer in
   `*out`; with no library, neither output is written. */
int pw_jpeg_encode_like(const unsigned char* source, size_t source_size, const unsigned char* samples,
                        uint32_t width, uint32_t height, int components, unsigned char** out,
                        unsigned long* out_size) {
  const pw_jpeg_library* const lib = pw_jpeg_library_get(NULL);
  if (!lib) return PW_JPEG_NO_LIBRARY;
  *out = NULL;
  *out_size = 0;
  /* Both objects live for the whole call, so that one jump cleans up. */
  struct jpeg_decompress_struct src;
  struct jpeg_compress_struct dst;
  pw_jpeg_errors errors;
  int have_dst = 0;
  quiet_errors(lib, &errors);
  src.err = &errors.base;
  dst.err = &errors.base;
  if (setjmp(errors.jump)) {
    if (have_dst) lib->destroy_compress(&dst);
    lib->destroy_decompress(&src);
    if (*out) {
      free(*out);
      *out = NULL;
    }
    return 1;
  }
  lib->CreateDecompress(&src, JPEG_LIB_VERSION, sizeof(struct jpeg_decompress_struct));
  lib->mem_src(&src, source, (unsigned long)source_size);
  /* Only gray and YCbCr sources are accepted; a CMYK source returns 1 even when components is 4. */
  if (lib->read_header(&src, TRUE) != JPEG_HEADER_OK || src.num_components != components ||
      !((components == 1 && src.jpeg_color_space == JCS_GRAYSCALE) ||
        (components == 3 && src.jpeg_color_space == JCS_YCbCr))) {
    lib->destroy_decompress(&src);
    return 1;
  }
  lib->CreateCompress(&dst, JPEG_LIB_VERSION, sizeof(struct jpeg_compress_struct));
  have_dst = 1;
  lib->mem_dest(&dst, out, out_size);
  dst.image_width = width;
  dst.image_height = height;
  dst.input_components = components;
  dst.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  /* set_defaults reads the input color space and component count, so those come first. It and
     set_colorspace also reset the tables and component settings, so the copying from the source
     must come after both. */
  lib->set_defaults(&dst);
  lib->set_colorspace(&dst, src.jpeg_color_space);
  for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
    if (!src.quant_tbl_ptrs[t]) continue;
    if (!dst.quant_tbl_ptrs[t]) dst.quant_tbl_ptrs[t] = lib->alloc_quant_table((j_common_ptr)&dst);
    memcpy(dst.quant_tbl_ptrs[t]->quantval, src.quant_tbl_ptrs[t]->quantval, sizeof src.quant_tbl_ptrs[t]->quantval);
    dst.quant_tbl_ptrs[t]->sent_table = FALSE;
  }
  /* Keeps the source's chroma subsampling and which quantization table each component uses; a
     source with 2x2 luma sampling gives an output with the same. */
  for (int c = 0; c < components && c < dst.num_components; ++c) {
    dst.comp_info[c].h_samp_factor = src.comp_info[c].h_samp_factor;
    dst.comp_info[c].v_samp_factor = src.comp_info[c].v_samp_factor;
    dst.comp_info[c].quant_tbl_no = src.comp_info[c].quant_tbl_no;
  }
  /* TRUE has all tables written, so the result is a complete JPEG by itself. */
  lib->start_compress(&dst, TRUE);
  const size_t row_bytes = (size_t)width * (size_t)components;
  while (dst.next_scanline < dst.image_height) {
    JSAMPROW row = (JSAMPROW)(samples + (size_t)dst.next_scanline * row_bytes);
    lib->write_scanlines(&dst, &row, 1);
  }
  /* Flushes the remaining data and stores the final buffer and length in `*out` and `*out_size`,
     so it must run before dst is destroyed. */
  lib->finish_compress(&dst);
  lib->destroy_compress(&dst);
  lib->destroy_decompress(&src);
  return 0;
}
