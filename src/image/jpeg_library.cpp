/*
 * Binds the libjpeg entry points by name into one process-wide table and exposes it to C callers.
 * Both exported functions go through the same local static, so they agree on whether the library
 * is usable.
 */
#include "image/jpeg_library.h"

#include "image/jpeg_shim.h"
#include "platform/shared_library.h"

namespace {

// Deriving from the C struct lets a pointer to this table be returned directly as the pointer C
// code expects.
struct JpegTable : pw_jpeg_library {
  bool bind(pagewren::platform::SharedLibrary& lib) {
// PW_BIND(std_error) fills the member std_error from the symbol "jpeg_std_error".
#define PW_BIND(entry) lib.bind(entry, "jpeg_" #entry)
    return PW_BIND(std_error) && PW_BIND(CreateDecompress) && PW_BIND(destroy_decompress) && PW_BIND(mem_src) &&
           PW_BIND(read_header) && PW_BIND(start_decompress) && PW_BIND(read_scanlines) &&
           PW_BIND(finish_decompress) && PW_BIND(CreateCompress) && PW_BIND(destroy_compress) && PW_BIND(mem_dest) &&
           PW_BIND(set_defaults) && PW_BIND(set_colorspace) && PW_BIND(alloc_quant_table) &&
           PW_BIND(start_compress) && PW_BIND(write_scanlines) && PW_BIND(finish_compress);
#undef PW_BIND
  }
};

const pagewren::platform::LibraryTable<JpegTable>& jpeg() {
  static const pagewren::platform::LibraryTable<JpegTable> lib(PAGEWREN_JPEG_SONAME);
  return lib;
}

}  // namespace

extern "C" const pw_jpeg_library* pw_jpeg_library_get(const char** why) {
  if (jpeg().get() == nullptr && why != nullptr) *why = jpeg().error().c_str();
  return jpeg().get();
}

// Null here means libjpeg is usable.
extern "C" const char* pw_jpeg_unavailable(void) { return jpeg().get() == nullptr ? jpeg().error().c_str() : NULL; }
