#pragma once
// A dense text page for the text-page and text-rendering benchmarks: two
// columns of 11-point prose in Times-Roman (not embedded), ~5,000 glyphs,
// as a one-page document whose page is object 3.
#include <string>
#include <string_view>

#include "../tests/support/test_pdf.h"
#include "core/store.h"

namespace pagewren::bench {

inline std::string dense_text_content() {
  std::string s = "BT /F1 11 Tf 13 TL\n";
  const std::string words = "Lorem ipsum dolor sit amet, consectetur adipiscing elit sed do eiusmod";
  for (int col = 0; col < 2; ++col) {
    s += "1 0 0 1 ";
    s += std::to_string(40 + col * 290);
    s += " 760 Tm\n";
    for (int line = 0; line < 56; ++line) {
      s += "(";
      s += std::string_view(words).substr(0, 45);
      s += ") Tj T*\n";
    }
  }
  return s + "ET\n";
}

// The page's content defaults to the dense prose above.
inline core::StoreHandle dense_text_document(const std::string& content = dense_text_content()) {
  testpdf::PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>")
      .add(4, "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream")
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Times-Roman>>")
      .trailer("/Root 1 0 R");
  return *core::DocumentStore::open(b.bytes(), true);
}

}  // namespace pagewren::bench
