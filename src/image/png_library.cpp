/*
 * Binds the libpng functions the shim calls by symbol name at run time and hands them out as one
 * table of pointers through a C function. The table sits in a function-local static, so concurrent
 * first callers wait for a single initialisation and later calls use the same object.
 */
#include "image/png_library.h"

#include "platform/shared_library.h"

namespace {

struct PngTable : pw_png_library {
  bool bind(pagewren::platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, "png_" #entry)
    // The && chain stops at the first entry that fails to bind, so true means the whole table is
    // filled.
    return PW_BIND(create_info_struct) && PW_BIND(create_read_struct) && PW_BIND(create_write_struct) &&
           PW_BIND(destroy_read_struct) && PW_BIND(destroy_write_struct) && PW_BIND(error) &&
           PW_BIND(get_channels) && PW_BIND(get_color_type) && PW_BIND(get_error_ptr) &&
           PW_BIND(get_image_height) && PW_BIND(get_image_width) && PW_BIND(get_io_ptr) && PW_BIND(get_valid) &&
           PW_BIND(longjmp) && PW_BIND(read_image) && PW_BIND(read_info) && PW_BIND(read_update_info) &&
           PW_BIND(set_IHDR) && PW_BIND(set_chunk_malloc_max) && PW_BIND(set_compression_buffer_size) &&
           PW_BIND(set_compression_level) && PW_BIND(set_expand) && PW_BIND(set_filter) &&
           PW_BIND(set_interlace_handling) && PW_BIND(set_longjmp_fn) && PW_BIND(set_packing) &&
           PW_BIND(set_read_fn) && PW_BIND(set_strip_16) && PW_BIND(set_user_limits) && PW_BIND(set_write_fn) &&
           PW_BIND(write_end) && PW_BIND(write_info) && PW_BIND(write_row);
#undef PW_BIND
  }
};

}  // namespace

extern "C" const pw_png_library* pw_png_library_get(const char** why) {
  static const pagewren::platform::LibraryTable<PngTable> lib(PAGEWREN_PNG_SONAME);
  // `*why` is written only on failure, so a caller's default text survives success.
  if (lib.get() == nullptr && why != nullptr) *why = lib.error().c_str();
  return lib.get();
}
