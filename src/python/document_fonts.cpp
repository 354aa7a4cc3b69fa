// The Document members on font objects: the embedded program of a font, the
// widths of a simple font and the count of fonts that carry a program. None
// of them raises once its arguments are converted.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/fonts.h"
#include "python/document.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Result;

Result<std::tuple<std::string, std::string, std::string, py::Object>> extract_font(const Document& self,
                                                                                   Given<std::uint32_t> xref,
                                                                                   Given<bool> info_only) {
  api::ExtractedFont f = api::extract_font(self, xref.value_or(0), info_only.value_or(false));
  py::Object buffer = py::Object::steal(
      PyBytes_FromStringAndSize(f.buffer.data(), static_cast<Py_ssize_t>(f.buffer.size())));
  if (!buffer) return py::fail();
  return std::tuple{std::move(f.basefont), std::move(f.ext), std::move(f.subtype), std::move(buffer)};
}

std::vector<std::tuple<std::int64_t, double>> get_char_widths(const Document& self, std::uint32_t xref) {
  std::vector<std::tuple<std::int64_t, double>> out;
  for (const auto& [code, width] : api::get_char_widths(self, xref)) out.emplace_back(code, width);
  return out;
}

std::uint64_t subset_fonts(const Document& self) { return api::subset_fonts(self); }

}  // namespace

std::vector<PyMethodDef> document_font_methods() {
  using py::def;
  return {
      def<&Unlocked<&extract_font>::call, "extract_font($self, xref=0, info_only=False)",
          "(basefont, ext, type, buffer) of a font object; empty values for a non-font.">(),
      def<&Unlocked<&get_char_widths>::call, "get_char_widths($self, xref)",
          "(character code, width) pairs of the font's /Widths, widths in text-space units.">(),
      def<&subset_fonts, "subset_fonts($self, *_args, **_kwargs)",
          "The number of fonts carrying an embedded font program; nothing is changed.">(),
  };
}

}  // namespace pagewren::pyapi
