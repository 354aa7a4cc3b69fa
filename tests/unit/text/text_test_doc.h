#pragma once
// Small documents for the content-interpretation tests (a catalog 1, a page
// tree 2 and pages whose objects the test writes as PDF text), opened with a
// test failure instead of an exception.
#include <gtest/gtest.h>

#include <string>

#include "../../support/test_pdf.h"
#include "core/store.h"

namespace pagewren::testdoc {

using testpdf::one_page;
using testpdf::stream;

inline core::StoreHandle open(const testpdf::PdfBuilder& b) {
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
