#pragma once
// The text builders of the SVG writer: numbers, colours, matrices, path
// data of recorded paths, glyph outlines as path data, and XML text.
//
// Numbers are kept short: at most three decimals, no trailing zeros, never
// an exponent; NaN and infinities print as 0 and values beyond the 64-bit
// integer range saturate, so no input yields text a reader cannot parse.
// Path commands follow each other without separators. Everything here is
// a pure function or a builder owned by one caller.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "content/interp.h"
#include "core/geometry.h"
#include "render/glyph_outline.h"

namespace pagewren::render::svg {

// x rounded half away from zero to three decimals: "0.5", "612", "-2.25",
// "0.123"; NaN, infinities and |x| < 0.0005 give "0"; integral results
// saturate to the 64-bit signed range.
void append_number(std::string& out, double x);
std::string format_number(double x);

// The shortest decimal text that reads back as x, never in exponent form
// (612.0 gives "612", 595.28 gives "595.28").
void append_plain_decimal(std::string& out, double x);
std::string plain_decimal(double x);

// x rounded half away from zero to two decimals; a result that is not
// positive, or an x that is not finite, gives 1. Page sizes, stroke widths
// and font sizes go through it.
double round_size(double x);

// a,b,c,d,e,f as numbers joined by "," (the value of "matrix(...)").
void append_matrix(std::string& out, const core::Matrix& m);
std::string matrix_text(const core::Matrix& m);

// "#rrggbb" of a packed 0xRRGGBB colour.
void append_color(std::string& out, std::uint32_t rgb);

// Path data of recorded segments. A line or curve whose start differs from
// the current point (compared before formatting) begins with "M"; a
// rectangle is "M L L L Z" and leaves no current point; `close` appends one
// "Z" unless the text is empty or already ends in one. `matrix` maps every
// point first (the identity leaves them as recorded).
void append_path_data(std::string& out, std::span<const content::interp::PathItem> items, bool close,
                      const core::Matrix& matrix = {});
std::string path_data(std::span<const content::interp::PathItem> items, bool close,
                      const core::Matrix& matrix = {});

// Glyph outlines as path data in ems: every coordinate is divided by
// `scale` (the program's units per em, at least 1).
class SvgPathSink final : public GlyphOutlineSink {
 public:
  explicit SvgPathSink(double scale) : scale_(scale >= 1.0 ? scale : 1.0) {}
  void move(float x, float y) override;
  void line(float x, float y) override;
  void quad(float x1, float y1, float x, float y) override;
  void curve(float x1, float y1, float x2, float y2, float x, float y) override;
  void close() override;

  const std::string& text() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  void point(float x, float y);

  double scale_;
  std::string text_;
};

// UTF-8 text as XML character data or attribute value: the five markup
// characters escaped; C0 controls other than tab, line feed and carriage
// return, U+FFFE and U+FFFF dropped (XML 1.0 allows none of them);
// ill-formed UTF-8 read as U+FFFD.
void append_xml_text(std::string& out, std::string_view text);

}  // namespace pagewren::render::svg
