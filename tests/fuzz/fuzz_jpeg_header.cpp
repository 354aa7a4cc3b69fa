// JPEG files from outside as image insertion reads them: the marker scan up
// to the frame header, then placing the file on a page and replacing an
// image with it. The input is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store.h"
#include "edit/image.h"
#include "edit/page_images.h"
#include "fuzz_limits.h"

using namespace pagewren;

namespace {

constexpr std::string_view kDocument =
    "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> >>\n"
    "endobj\n4 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream\nendobj\n"
    "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const std::string data(reinterpret_cast<const char*>(raw), size);
  auto header = edit::image::read_jpeg_header(data, "insert_image");
  if (!header) return 0;
  auto store = core::DocumentStore::open(core::make_shared_bytes(std::string(kDocument)), true, fuzz::fuzz_limits());
  if (!store) return 0;
  (void)edit::image::insert_jpeg_image(**store, 0, {0, 0, 100, 100}, data, 0);
  (void)edit::page_images::replace_image(**store, 0, "Im1", data);
  return 0;
}
