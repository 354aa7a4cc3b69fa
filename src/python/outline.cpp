#include "python/outline.h"

#include <Python.h>

#include <cstdio>
#include <optional>
#include <string>

namespace pagewren::pyapi {

namespace {

using Self = const api::OutlineItem&;

std::string title(Self self) { return self.entry().title; }
std::int32_t page(Self self) { return self.entry().page; }
std::optional<std::string> uri(Self self) { return self.entry().uri; }
bool is_external(Self self) { return self.entry().uri.has_value(); }
bool is_open(Self self) { return self.entry().is_open; }
std::optional<api::OutlineItem> next(Self self) { return self.next(); }
std::optional<api::OutlineItem> down(Self self) { return self.down(); }

bool combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c == 0xAD ||
         (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF);
}

// The title quoted with escapes: quote, backslash, tab, CR, LF and NUL by
// their short forms, other invisible characters and combining marks as
// \u{hex}.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const std::string_view raw(text.data() + i, std::min(len, text.size() - i));
    i += len;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (unprintable(c) || combining_mark(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += raw;
    }
  }
  out += '"';
  return out;
}

std::string outline_repr(Self self) { return "<pagewren._core.Outline title=" + quoted(self.entry().title) + ">"; }

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::api::OutlineItem>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::OutlineItem>([] {
    static PyGetSetDef getset[] = {
        attribute<&title, "title", "The item's title.">(),
        attribute<&page, "page", "The 0-based target page, -1 when none.">(),
        attribute<&uri, "uri", "The URI of a URI action, else None.">(),
        attribute<&is_external, "is_external", "Whether the item has a URI.">(),
        attribute<&is_open, "is_open", "False when the item is shown collapsed.">(),
        attribute<&next, "next", "The next item at the same level, or None.">(),
        attribute<&down, "down", "The first child item, or None.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.Outline",
        .doc = "One outline (bookmark) item, read-only; made by Document.outline.",
        .getset = getset,
        .slots = {repr<&outline_repr>()},
    };
  });
}
