// Copies out of hostile documents: opens the input (repair allowed) as the
// source, imports its pages into a fresh document, places its first page on
// a new page there, makes restricted copies of its first objects, edits its
// own page order and saves it with a garbage pass, and saves and reopens the
// result.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pagetree.h"
#include "core/store.h"
#include "core/writer.h"
#include "edit/merge.h"
#include "edit/page_ops.h"
#include "fuzz_limits.h"

using namespace pagewren;
using namespace pagewren::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Limits limits = fuzz::fuzz_limits();
  auto opened = DocumentStore::open(make_shared_bytes(Bytes(reinterpret_cast<const char*>(data), size)), true, limits);
  if (!opened) return 0;
  const StoreHandle& source = *opened;
  auto fresh = DocumentStore::open(make_shared_bytes(core::writer::empty_pdf_bytes()), false, limits);
  if (!fresh) return 0;
  const StoreHandle& target = *fresh;

  (void)edit::merge::insert_pdf(target, source, {{}, std::uint64_t{7}, {}, std::int64_t{90}});
  if (auto root = edit::page_ops::flatten_page_tree(target)) {
    if (auto page = edit::page_ops::new_page(*root, 0, 300, 400)) {
      (void)edit::merge::show_pdf_page(target, *page, source, 0, Rect{10, 10, 200, 300}, 0);
    }
  }

  std::vector<PdfObject> objects;
  for (std::uint32_t num = 1; num < 16; ++num) objects.push_back(PdfObject::ref(num));
  (void)edit::merge::copy_pages_to_scratch(source, objects);

  if (auto root = edit::page_ops::flatten_page_tree(source)) {
    (void)edit::page_ops::select(*root, {0, 0, 1});
    (void)edit::page_ops::move_page(*root, 0, 5);
    (void)edit::page_ops::copy_page(*root, 1, 0);
    (void)edit::page_ops::delete_page(*root, 0);
  }
  // The edited source saved with a garbage pass: destinations of the pages
  // the edits removed are written as null.
  writer::SaveOptions collected;
  collected.garbage = 3;
  (void)writer::write_full(*source, collected);

  writer::SaveOptions plain;
  if (auto full = writer::write_full(*target, plain)) {
    if (auto again = DocumentStore::open(make_shared_bytes(*full), false, limits))
      (void)pagetree::page_refs(**again);
  }
  return 0;
}
