// Pages and saving: opens the input (repair allowed), walks the page tree
// and asks each page for its boxes, rotation and resources, then saves the
// document in full (plain, and compressed with garbage collection),
// reopens every output and reads it back, and saves incrementally.
#include <cstddef>
#include <cstdint>

#include "core/pagetree.h"
#include "core/store.h"
#include "core/writer.h"
#include "core/xref.h"
#include "fuzz_limits.h"

using namespace pagewren::core;

namespace {

constexpr std::size_t kMaxPages = 64;
constexpr std::size_t kMaxNumbers = 2048;

void read_back(const Bytes& saved) {
  auto again = DocumentStore::open(make_shared_bytes(saved), false, pagewren::fuzz::fuzz_limits());
  if (!again) return;
  std::size_t seen = 0;
  for (std::uint32_t num : xref::sorted_numbers(*(*again)->xref())) {
    if (++seen > kMaxNumbers) break;
    auto obj = (*again)->load_object(num);
    if (obj && (*obj)->is_stream()) (void)(*again)->stream_data(*(*obj)->as_stream());
  }
  (void)pagetree::page_refs(**again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opened = DocumentStore::open(make_shared_bytes(Bytes(reinterpret_cast<const char*>(data), size)), true,
                                    pagewren::fuzz::fuzz_limits());
  if (!opened) return 0;
  DocumentStore& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) (void)s.authenticate("");

  const auto pages = pagetree::page_refs(s);
  for (std::size_t i = 0; i < pages.size() && i < kMaxPages; ++i) {
    const ObjectRef page = pages[i];
    (void)pagetree::mediabox(s, page);
    (void)pagetree::cropbox(s, page);
    (void)pagetree::page_box(s, page, "TrimBox");
    (void)pagetree::rotation_matrix(s, page);
    (void)pagetree::resources_checked(s, page);
  }

  writer::SaveOptions plain;
  if (auto full = writer::write_full(s, plain)) read_back(*full);
  writer::SaveOptions packed;
  packed.deflate = true;
  packed.garbage = 4;
  if (auto full = writer::write_full(s, packed)) read_back(*full);
  Dictionary extra;
  extra.set("Producer", PdfObject::string("fuzz"));
  (void)s.add_object(PdfObject(std::move(extra)));
  if (writer::can_save_incrementally(s)) {
    if (auto inc = writer::write_incremental(s, plain)) read_back(*inc);
  }
  return 0;
}
