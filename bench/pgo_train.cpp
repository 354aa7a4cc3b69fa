// The training run of the profile-guided build: reads the text of a set of
// pages the way text extraction does, in an instrumented build of the
// libraries of the text road (core, fonts, content, text), so that the
// optimised build lays out and inlines their code for what they usually
// run. The pages are generated here (dense prose in columns, the text
// operators in their usual forms, headings, rotated pages, overlapping
// runs) and read from every PDF below the folders given as arguments (the
// test fixtures); each page is read for the plain-text forms and in full
// detail (the dictionary forms), and recorded for drawing.
//
// usage: pgo_train [FOLDER...]
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/support/test_pdf.h"
#include "core/pagetree.h"
#include "content/interp.h"
#include "core/store.h"
#include "text/layout.h"

namespace {

using namespace pagewren;

const std::string kWords =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip "
    "ex ea commodo consequat.";

std::string line_of(std::size_t i, std::size_t width) {
  const std::size_t at = (i * 37) % kWords.size();
  std::string s = (kWords + " " + kWords).substr(at, width);
  // A literal string holds no unbalanced parentheses or backslashes.
  for (char& c : s) {
    if (c == '(' || c == ')' || c == '\\') c = ' ';
  }
  return s;
}

// The content streams of the generated pages.
std::vector<std::string> page_contents() {
  std::vector<std::string> pages;
  // Lines of one run each, moved by T* (a typeset document).
  {
    std::string s = "BT /F1 10 Tf 12 TL 1 0 0 1 40 752 Tm\n";
    for (std::size_t i = 0; i < 60; ++i) s += "(" + line_of(i, 95) + ") Tj T*\n";
    pages.push_back(s + "ET\n");
  }
  // Two columns, a heading, the ' operator, kerned TJ arrays, word and
  // character spacing, a superscript.
  {
    std::string s = "BT /F2 16 Tf 1 0 0 1 40 770 Tm (A heading across the columns) Tj ET\n";
    for (int col = 0; col < 2; ++col) {
      s += "BT /F1 9 Tf 11 TL 1 0 0 1 " + std::to_string(40 + col * 280) + " 740 Tm\n";
      for (std::size_t i = 0; i < 55; ++i) {
        const std::string t = line_of(i + static_cast<std::size_t>(col) * 7, 48);
        if (i % 5 == 0) {
          s += "[(" + t.substr(0, 20) + ") -250 (" + t.substr(20) + ")] TJ T*\n";
        } else if (i % 5 == 1) {
          s += "0.5 Tw (" + t + ") ' 0 Tw\n";
        } else if (i % 5 == 2) {
          s += "0.2 Tc (" + t.substr(0, 30) + ") Tj 0 Tc 3 Ts (2) Tj 0 Ts T*\n";
        } else {
          s += "(" + t + ") Tj T*\n";
        }
      }
      s += "ET\n";
    }
    pages.push_back(s);
  }
  // Words placed one by one with Td, and a table of short cells.
  {
    std::string s = "BT /F3 10 Tf 50 760 Td\n";
    for (std::size_t i = 0; i < 400; ++i) {
      s += "(" + line_of(i, 6 + i % 5) + ") Tj " + std::to_string(45 + static_cast<int>(i % 3)) + " 0 Td\n";
      if (i % 10 == 9) s += "-460 -14 Td\n";
    }
    s += "ET\n";
    for (int r = 0; r < 20; ++r) {
      for (int c = 0; c < 5; ++c) {
        s += "BT /F1 8 Tf " + std::to_string(60 + c * 100) + " " + std::to_string(180 - r * 9) + " Td (" +
             std::to_string(r * 5 + c) + ".25) Tj ET\n";
      }
    }
    pages.push_back(s);
  }
  // Short runs on overlapping lines a point apart.
  {
    std::string s = "BT /F1 4 Tf\n";
    for (std::size_t i = 0; i < 1500; ++i) {
      s += "1 0 0 1 " + std::to_string(20 + static_cast<int>(i % 7) * 80) + " " + std::to_string(780 - static_cast<int>(i % 700)) +
           " Tm (" + line_of(i, 12) + ") Tj\n";
    }
    pages.push_back(s + "ET\n");
  }
  return pages;
}

core::StoreHandle generated_document() {
  const std::vector<std::string> contents = page_contents();
  testpdf::PdfBuilder b;
  std::string kids;
  // 1 catalog, 2 pages, 3-5 fonts, then a page and its content each, every
  // page once upright and once rotated.
  int next = 6;
  std::vector<std::pair<int, std::string>> objects;
  for (int rotate : {0, 90}) {
    for (const std::string& content : contents) {
      const int page = next++, stream = next++;
      kids += std::to_string(page) + " 0 R ";
      objects.emplace_back(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Rotate " + std::to_string(rotate) +
                                     "/Contents " + std::to_string(stream) +
                                     " 0 R/Resources<</Font<</F1 3 0 R/F2 4 0 R/F3 5 0 R>>>>>>");
      objects.emplace_back(stream, "<</Length " + std::to_string(content.size()) + ">>stream\n" + content +
                                       "\nendstream");
    }
  }
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(objects.size() / 2) + ">>")
      .add(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>")
      .add(4, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica-Bold>>")
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Times-Roman>>");
  for (const auto& [num, body] : objects) b.add(num, body);
  b.trailer("/Root 1 0 R");
  return *core::DocumentStore::open(b.bytes(), true);
}

// Every page read for the plain-text forms and in full detail, and
// recorded for drawing as rendering records it; the number of lines made
// and operations recorded.
std::size_t read_document(const core::StoreHandle& store) {
  std::size_t count = 0;
  for (const core::ObjectRef& page : core::pagetree::page_refs(*store)) {
    for (text::TextDetail detail : {text::TextDetail::kSpanText, text::TextDetail::kFull}) {
      const text::TextPage tp = text::layout::text_page_for_page(store, page, 0, detail);
      for (const text::TextBlock& block : tp.blocks) count += block.lines.size();
    }
    if (auto dict = core::resolve_dict(*store, page)) {
      count += content::interp::capture_display_ops(store, *dict).size();
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0, files = 0;
  const core::StoreHandle generated = generated_document();
  for (int round = 0; round < 3; ++round) count += read_document(generated);
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[i], ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".pdf") continue;
      std::ifstream in(it->path(), std::ios::binary);
      core::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      auto store = core::DocumentStore::open(core::make_shared_bytes(std::move(bytes)), true);
      if (!store) continue;
      count += read_document(*store);
      ++files;
    }
  }
  std::cout << "pgo_train: " << files << " files and the generated pages read (" << count << " lines and drawing operations)\n";
  return 0;
}
