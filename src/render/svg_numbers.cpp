/*
 * Formats numbers, matrices, colours, path data and text for SVG output, appending to a string the
 * caller owns. Path data, from path items or through SvgPathSink, and matrices take their numbers
 * from append_number, which rounds to thousandths, trims trailing zeros and writes non-finite
 * values as 0. append_plain_decimal is the separate route that keeps full precision. The functions
 * that return a string wrap their appending counterparts.
 */
#include "render/svg_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/utf8.h"

namespace pagewren::render::svg {

namespace {

using content::interp::PathItem;
using core::Matrix;
using core::Point;

void append_integer(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A value already rounded to whole thousandths, beyond the range where the
// digits can be read off an integer: the general rule, through printf.
void append_large_number(std::string& out, double r) {
  if (r == std::trunc(r)) {
    // Converting a double outside the 64-bit range is undefined, so such values are held at the
    // limits. An infinity from an overflowing x * 1000 ends here too.
    if (r >= 9223372036854775808.0) return append_integer(out, std::numeric_limits<std::int64_t>::max());
    if (r <= -9223372036854775808.0) return append_integer(out, std::numeric_limits<std::int64_t>::min());
    return append_integer(out, static_cast<std::int64_t>(r));
  }
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.3f", r);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return out.push_back('0');
  std::string_view text(buf, static_cast<std::size_t>(n));
  while (text.ends_with('0')) text.remove_suffix(1);
  if (text.ends_with('.')) text.remove_suffix(1);
  out.append(text);
}

// An exact comparison: a matrix off by a rounding error is still applied.
bool is_identity(const Matrix& m) { return m == Matrix{}; }

void append_point(std::string& out, char command, double x, double y) {
  out.push_back(command);
  append_number(out, x);
  out.push_back(' ');
  append_number(out, y);
}

void append_pair(std::string& out, Point p) {
  out.push_back(' ');
  append_number(out, p.x);
  out.push_back(' ');
  append_number(out, p.y);
}

}  // namespace

// Works on whole thousandths held in an integer: -12.34 becomes -12340, written as the sign, then
// 12, then .34.
void append_number(std::string& out, double x) {
  if (!std::isfinite(x)) return out.push_back('0');
  const double scaled = std::round(x * 1000.0);
  // Below 2^43 thousandths every result's three decimals are exactly the
  // integer's last digits.
  if (!(std::fabs(scaled) < 8796093022208.0)) return append_large_number(out, scaled / 1000.0);
  std::int64_t n = static_cast<std::int64_t>(scaled);
  // Small values of either sign end here, so -0.0004 is written as 0 and not as -0.
  if (n == 0) return out.push_back('0');
  // The sign is written by itself because the whole part may be 0 and would lose it, as in -0.5.
  if (n < 0) {
    out.push_back('-');
    n = -n;
  }
  append_integer(out, n / 1000);
  int rest = static_cast<int>(n % 1000);
  // Besides ending whole numbers here, this guarantees a nonzero digit for the trimming loop below
  // to stop at.
  if (rest == 0) return;
  // All three places are filled before trimming, which keeps leading zeros: a rest of 50 gives
  // .050, then .05.
  char digits[4] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                    static_cast<char>('0' + rest % 10)};
  std::size_t len = 4;
  while (digits[len - 1] == '0') --len;
  out.append(digits, len);
}

std::string format_number(double x) {
  std::string out;
  append_number(out, x);
  return out;
}

// For finite values, writes the fewest digits that read back as the same double, without an
// exponent: 1e-7 becomes 0.0000001. The buffer has room for the longest such expansion.
void append_plain_decimal(std::string& out, double x) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (r.ec != std::errc{}) return out.push_back('0');
  out.append(buf, r.ptr);
}

std::string plain_decimal(double x) {
  std::string out;
  append_plain_decimal(out, x);
  return out;
}

double round_size(double x) {
  if (!std::isfinite(x)) return 1.0;
  const double r = std::round(x * 100.0) / 100.0;
  return std::isfinite(r) && r > 0.0 ? r : 1.0;
}

// Writes only the six comma-separated values, without any surrounding function name.
void append_matrix(std::string& out, const Matrix& m) {
  const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) out.push_back(',');
    append_number(out, v[i]);
  }
}

std::string matrix_text(const Matrix& m) {
  std::string out;
  append_matrix(out, m);
  return out;
}

void append_color(std::string& out, std::uint32_t rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[7] = {'#'};
  // Takes four bits at a time from the top of the low 24, so 0x1a2b3c gives #1a2b3c and higher
  // bits are ignored.
  for (int i = 0; i < 6; ++i) text[1 + i] = kHex[(rgb >> (20 - 4 * i)) & 15];
  // The array has no terminating zero, hence the explicit length.
  out.append(text, 7);
}

void append_path_data(std::string& out, std::span<const PathItem> items, bool close, const Matrix& matrix) {
  // The string may already hold other text; the closing test at the end must look only at what
  // this call added.
  const std::size_t start = out.size();
  const bool identity = is_identity(matrix);
  auto map = [&](Point p) { return identity ? p : core::transform(matrix, p); };
  // The current point, when there is one (a plain flag and point: the
  // compiler cannot see through an optional here).
  bool has_current = false;
  Point current{};
  // Starts a new subpath only where an item does not begin at the current point. Lines (0,0)-(5,0)
  // and (5,0)-(5,5) give M0 0L5 0L5 5, one joined path. The caller updates the current point
  // afterwards.
  auto move_to = [&](Point p) {
    // Compared exactly, before formatting; NaN never equals.
    if (!has_current || current.x != p.x || current.y != p.y) append_point(out, 'M', p.x, p.y);
  };
  for (const PathItem& item : items) {
    if (item.kind == content::interp::kItemLine) {
      const Point p0 = map(item.points[0]), p1 = map(item.points[1]);
      move_to(p0);
      append_point(out, 'L', p1.x, p1.y);
      current = p1;
      has_current = true;
    } else if (item.kind == content::interp::kItemCurve) {
      const Point p0 = map(item.points[0]);
      move_to(p0);
      out.push_back('C');
      const Point p1 = map(item.points[1]), p2 = map(item.points[2]), p3 = map(item.points[3]);
      append_number(out, p1.x);
      out.push_back(' ');
      append_number(out, p1.y);
      append_pair(out, p2);
      append_pair(out, p3);
      current = p3;
      has_current = true;
    } else {
      const double x0 = item.points[0].x, y0 = item.points[0].y;
      const double x1 = item.points[1].x, y1 = item.points[1].y;
      // All four corners are mapped separately, so a rotation or skew gives the correct
      // parallelogram.
      const Point c[4] = {map({x0, y0}), map({x1, y0}), map({x1, y1}), map({x0, y1})};
      append_point(out, 'M', c[0].x, c[0].y);
      for (int i = 1; i < 4; ++i) append_point(out, 'L', c[i].x, c[i].y);
      out.push_back('Z');
      // Forces the next line or curve to open with its own M after the Z.
      has_current = false;
    }
  }
  // Closes only the last subpath, and adds no second Z when a rectangle has just written one.
  if (close && out.size() > start && out.back() != 'Z') out.push_back('Z');
}

std::string path_data(std::span<const PathItem> items, bool close, const Matrix& matrix) {
  std::string out;
  append_path_data(out, items, close, matrix);
  return out;
}

// Widened to double before dividing, so the division adds no float rounding. With a scale_ of 64,
// an x of 96 is written as 1.5.
void SvgPathSink::point(float x, float y) {
  append_number(text_, static_cast<double>(x) / scale_);
  text_.push_back(' ');
  append_number(text_, static_cast<double>(y) / scale_);
}

void SvgPathSink::move(float x, float y) {
  text_.push_back('M');
  point(x, y);
}

void SvgPathSink::line(float x, float y) {
  text_.push_back('L');
  point(x, y);
}

// The control point comes before the end point, and a space keeps the two pairs apart; a command
// letter needs none.
void SvgPathSink::quad(float x1, float y1, float x, float y) {
  text_.push_back('Q');
  point(x1, y1);
  text_.push_back(' ');
  point(x, y);
}

void SvgPathSink::curve(float x1, float y1, float x2, float y2, float x, float y) {
  text_.push_back('C');
  point(x1, y1);
  text_.push_back(' ');
  point(x2, y2);
  text_.push_back(' ');
  point(x, y);
}

void SvgPathSink::close() { text_.push_back('Z'); }

// Escapes the five characters XML reserves and drops control characters other than tab, line feed
// and carriage return, which XML 1.0 does not allow even when escaped.
void append_xml_text(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
          if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(static_cast<char>(c));
      }
      continue;
    }
    // The loop relies on this call to move i past the sequence it reads.
    const char32_t cp = core::next_code_point(text, i);
    // XML 1.0 excludes these two code points, so they are left out.
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    core::append_utf8(out, cp);
  }
}

}  // namespace pagewren::render::svg
