#pragma once
// Test helpers of the page-content editors: a one-page document built from
// text, and readers of what an edit left in the store.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/test_pdf.h"
#include "core/pagetree.h"
#include "core/store.h"

namespace pagewren::testing {

// Catalog 1, pages 2, page 3 with the given entries (a MediaBox of letter
// size unless they name one).
inline testpdf::PdfBuilder one_page(const std::string& page_entries = "") {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R " +
                  std::string(page_entries.find("/MediaBox") == std::string::npos ? "/MediaBox [0 0 612 792] " : "") +
                  page_entries + " >>");
  return b;
}

// The object stored under `num` in PDF syntax.
inline std::string object_text(core::DocumentStore& store, std::uint32_t num) {
  auto t = store.xref_object(num);
  return t ? *t : "<error: " + t.error().display() + ">";
}

// PDF text without the spaces before a name, array, string or dictionary,
// which the writer leaves out between entries: lets tests write
// expectations with the spaces a reader expects.
inline std::string squeeze(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool next_opens = i + 1 < text.size() && std::string_view("/[(<").find(text[i + 1]) != std::string_view::npos;
    if (text[i] == ' ' && next_opens) continue;
    out.push_back(text[i]);
  }
  return out;
}

// The value of `key` of object `num` in PDF syntax, "<absent>" when none.
inline std::string key_text(core::DocumentStore& store, std::uint32_t num, std::string_view key) {
  auto v = store.xref_get_key(num, key);
  if (!v) return "<error: " + v.error().display() + ">";
  return v->value_or("<absent>");
}

// The decoded bytes of stream `num`.
inline std::string stream_text(core::DocumentStore& store, std::uint32_t num) {
  auto s = store.xref_stream(num);
  return s ? *s : "<error: " + s.error().display() + ">";
}

// The object numbers of the page's /Contents array.
inline std::vector<std::uint32_t> content_numbers(core::DocumentStore& store, std::uint32_t page = 3) {
  std::vector<std::uint32_t> out;
  auto d = core::resolve_dict(store, {page, 0});
  if (!d) return out;
  const core::PdfObject* c = d->get("Contents");
  if (c == nullptr) return out;
  if (auto r = c->as_ref()) return {r->num};
  if (const core::Array* a = c->as_array())
    for (const core::PdfObject& o : *a)
      if (auto r = o.as_ref()) out.push_back(r->num);
  return out;
}

// The page's content streams decoded and joined with line feeds.
inline std::string page_content(core::DocumentStore& store, std::uint32_t page = 3) {
  std::string out;
  for (std::uint32_t n : content_numbers(store, page)) {
    if (!out.empty()) out += "|";
    out += stream_text(store, n);
  }
  return out;
}

}  // namespace pagewren::testing
