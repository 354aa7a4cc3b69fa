#pragma once
// Small documents for the content-interpretation tests: a catalog 1, a page
// tree 2 and pages whose objects the test writes as PDF text.
#include <gtest/gtest.h>

#include <string>

#include "../core/store_test_pdf.h"
#include "core/store.h"

namespace pagewren::testdoc {

// A stream object's text with /Length filled in.
inline std::string stream(const std::string& dict_entries, const std::string& data) {
  return "<<" + dict_entries + "/Length " + std::to_string(data.size()) + ">>stream\n" + data + "\nendstream";
}

// Catalog 1 and page tree 2 listing page 3; the caller adds object 3 and the rest.
inline core::testpdf::PdfBuilder one_page(const std::string& extra_catalog = {}) {
  core::testpdf::PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R" + extra_catalog + ">>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .trailer("/Root 1 0 R");
  return b;
}

inline core::StoreHandle open(const core::testpdf::PdfBuilder& b) {
  auto s = core::DocumentStore::open(b.bytes(), true);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
  return s ? *s : nullptr;
}

inline core::Dictionary dict_of(core::DocumentStore& store, std::uint32_t num) {
  auto o = store.resolve(core::ObjectRef{num, 0});
  if (!o || !*o || !(*o)->dict_or_stream_dict()) return {};
  return *(*o)->dict_or_stream_dict();
}

}  // namespace pagewren::testdoc
