// Shared by the image fuzz targets: a document store to decode in (a
// minimal document, opened once) and the split of an input into a leading
// PDF dictionary and the data after the line "\nDATA\n".
#pragma once

#include <string_view>

#include "core/parse.h"
#include "core/store.h"
#include "fuzz_limits.h"

namespace pagewren::fuzz {

inline core::DocumentStore& image_store() {
  static core::StoreHandle store = [] {
    static const char kPdf[] =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n0000000000 65535 f \n"
        "0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n45\n%%EOF\n";
    return *core::DocumentStore::open(core::make_shared_bytes(kPdf), true, fuzz_limits());
  }();
  return *store;
}

struct DictAndData {
  core::Dictionary dict;
  core::BytesView data;
};

inline DictAndData split_dict(core::BytesView input) {
  constexpr core::BytesView kSplit = "\nDATA\n";
  DictAndData out;
  const std::size_t split = input.find(kSplit);
  if (split == core::BytesView::npos) {
    out.data = input;
    return out;
  }
  if (auto parsed = core::parse::parse_object_at(input.substr(0, split), 0); parsed && parsed->is_dict())
    out.dict = *parsed->as_dict();
  out.data = input.substr(split + kSplit.size());
  return out;
}

}  // namespace pagewren::fuzz
