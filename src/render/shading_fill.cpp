/*
 * Paints function-based and mesh shadings onto a canvas. Both drawing functions map the shading to
 * device space, find the pixel box it touches and build a clip path, then hand the band painter a
 * callback. For each band of rows the callback writes premultiplied RGBA into a zeroed buffer, and
 * the clip path is rasterised with that buffer as its colour source. Function shadings take their
 * pixels from a colour grid computed once beforehand; meshes are broken down into triangles that a
 * scanline filler writes into the buffer. The callback runs once per band, so whatever does not
 * depend on the band is prepared before painting starts.
 */
#include "render/shading_fill.h"

#include <agg_path_storage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "render/agg_driver.h"

namespace pagewren::render {

namespace {

using agg_driver::Area;
using core::Matrix;
using core::Point;

constexpr double kLimit = 1e9;  // device coordinates are kept within this

// NaN becomes 0 and infinities become the limit. Since 1e9 fits in 32 bits, the triangle filler
// can cast rounded coordinates to int32 without overflow.
double tame(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kLimit, kLimit); }

Point device_point(const Matrix& t, Point p) {
  return Point{tame(t.a * p.x + t.c * p.y + t.e), tame(t.b * p.x + t.d * p.y + t.f)};
}

// The pixels a device-space box touches, cut to the canvas's visible part.
PixelBox pixel_box(const Area& a, const Canvas& canvas) {
  // Edges round outwards: a box from x 2.3 to 5.1 gives x0 = 2 and an exclusive x1 = 6. Clamping
  // to the visible part happens in double, before the casts, and the negated test turns NaN as
  // well as inverted boxes into an empty result.
  const PixelBox v = canvas.visible();
  const double x0 = std::max<double>(std::floor(a.x0), v.x0), y0 = std::max<double>(std::floor(a.y0), v.y0);
  const double x1 = std::min<double>(std::ceil(a.x1), v.x1), y1 = std::min<double>(std::ceil(a.y1), v.y1);
  if (!(x0 < x1 && y0 < y1)) return PixelBox{};
  return PixelBox{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
                  static_cast<std::int32_t>(y1)};
}

void include(Area& a, Point p) {
  a.x0 = std::min(a.x0, p.x);
  a.y0 = std::min(a.y0, p.y);
  a.x1 = std::max(a.x1, p.x);
  a.y1 = std::max(a.y1, p.y);
}

// Inside out on purpose: the first point included sets all four sides, and an area that received
// no point comes out of pixel_box empty.
constexpr Area kEmptyArea{1e300, 1e300, -1e300, -1e300};

// A quadrilateral of device points as a closed path.
void add_quad(agg::path_storage& path, const std::array<Point, 4>& q) {
  path.move_to(q[0].x, q[0].y);
  for (int i = 1; i < 4; ++i) path.line_to(q[i].x, q[i].y);
  path.close_polygon();
}

// The corners follow the outline, so the quadrilateral does not cross itself. Each one is mapped
// separately, which keeps the shape right under rotation and skew.
std::array<Point, 4> rect_corners(const core::Rect& r, const Matrix& t) {
  return {device_point(t, {r.x0, r.y0}), device_point(t, {r.x1, r.y0}), device_point(t, {r.x1, r.y1}),
          device_point(t, {r.x0, r.y1})};
}

// Rows of premultiplied RGBA over the columns of a box, zeroed.
struct Band {
  // In canvas coordinates, so rows are counted from box.y0: with y0 = 100, row 102 starts 2 *
  // width * 4 bytes into the buffer.
  PixelBox box;
  std::vector<std::uint8_t> rgba;

  std::uint8_t* row(std::int32_t y) {
    return rgba.data() + static_cast<std::size_t>(y - box.y0) * static_cast<std::size_t>(box.width()) * 4;
  }
};

// Span source for the AGG renderer: copies the band's pixels for a run starting at (x, y). It does
// no bounds check, so runs have to stay inside the band's box; the rasteriser's clip box in
// paint_bands sees to that. It keeps a reference, so the band must outlive it.
class BandSpans {
 public:
  explicit BandSpans(const Band& b) : b_(b) {}
  void prepare() {}
  void generate(agg::rgba8* span, int x, int y, unsigned len) {
    const std::uint8_t* p = b_.rgba.data() + (static_cast<std::size_t>(y - b_.box.y0) *
                                                  static_cast<std::size_t>(b_.box.width()) +
                                              static_cast<std::size_t>(x - b_.box.x0)) *
                                                 4;
    for (unsigned i = 0; i < len; ++i, p += 4) span[i] = agg::rgba8(p[0], p[1], p[2], p[3]);
  }

 private:
  const Band& b_;
};

// Paints `box` a band of rows at a time: `fill` writes a band's pixels, and
// `area` (device space) limits what reaches the canvas, anti-aliased at its
// edges.
template <class Fill>
void paint_bands(Canvas& canvas, const PixelBox& box, agg::path_storage& area, Fill&& fill) {
  const std::int64_t w = box.width();
  if (w <= 0 || box.height() <= 0) return;
  // A box wider than kBandPixels still gets one row per band, so the loop advances.
  const std::int64_t rows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kBandPixels) / w);
  Band band;
  // The row counter is 64 bits wide so that y0 + rows cannot overflow near the top of the int32
  // range.
  for (std::int64_t y0 = box.y0; y0 < box.y1; y0 += rows) {
    const auto y1 = static_cast<std::int32_t>(std::min<std::int64_t>(box.y1, y0 + rows));
    band.box = PixelBox{box.x0, static_cast<std::int32_t>(y0), box.x1, y1};
    try {
      // Clears the reused buffer for each band. Pixels the callback leaves alone stay transparent,
      // which the bounding-box test and uncovered mesh areas depend on. If memory runs out,
      // painting stops and the bands already drawn remain.
      band.rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(y1 - y0) * 4, 0);
    } catch (const std::bad_alloc&) {
      return;
    }
    fill(band);
    // Each band rasterises the whole path again, clipped to its own rows, so coverage is produced
    // only where the buffer has pixels.
    agg_driver::Rasterizer ras;
    ras.clip_box(band.box.x0, band.box.y0, band.box.x1, band.box.y1);
    ras.add_path(area);
    BandSpans spans(band);
    agg_driver::render_spans(ras, canvas, spans);
  }
}

// Device pixel (x, y) centre to a space through `inv`.
Point centre_in(const Matrix& inv, std::int32_t x, std::int32_t y) {
  const double px = x + 0.5, py = y + 0.5;
  return Point{inv.a * px + inv.c * py + inv.e, inv.b * px + inv.d * py + inv.f};
}

bool inside(const core::Rect& r, Point p) { return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1; }

// v limited to 0..1; NaN as 0.
double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// ---- function-based ----

// The function's colours on a grid over part of its domain.
class ColourGrid {
 public:
  // Needs w and h of at least 2, because the spacing divides by w - 1 and h - 1. Grid points lie
  // on the edges of the part: w = 3 over 0 to 1 samples 0, 0.5 and 1.
  ColourGrid(const Shading& sh, core::Rect part, std::uint32_t w, std::uint32_t h)
      : part_(part), w_(w), h_(h), rgb_(std::size_t{w} * h * 3) {
    for (std::uint32_t j = 0; j < h; ++j) {
      for (std::uint32_t i = 0; i < w; ++i) {
        const float in[2] = {static_cast<float>(part.x0 + (part.x1 - part.x0) * i / (w - 1)),
                             static_cast<float>(part.y0 + (part.y1 - part.y0) * j / (h - 1))};
        const auto c = sh.color.at(in);
        std::copy(c.begin(), c.end(), rgb_.begin() + (std::size_t{j} * w + i) * 3);
      }
    }
  }

  // The colour at a domain point, interpolated between grid points.
  std::array<std::uint32_t, 3> at(Point p) const {
    // Points outside the part are pulled to its edge and take the colour there.
    const double gx = unit((p.x - part_.x0) / (part_.x1 - part_.x0)) * (w_ - 1);
    const double gy = unit((p.y - part_.y0) / (part_.y1 - part_.y0)) * (h_ - 1);
    // Stopping at w - 2 keeps the right-hand neighbour inside the grid. On the far edge with w =
    // 5, gx is 4, i0 is 3 and fx is 256, so the whole weight falls on the last grid point.
    const auto i0 = std::min(static_cast<std::uint32_t>(gx), w_ - 2);
    const auto j0 = std::min(static_cast<std::uint32_t>(gy), h_ - 2);
    const auto fx = static_cast<std::uint32_t>((gx - i0) * 256.0), fy = static_cast<std::uint32_t>((gy - j0) * 256.0);
    const std::uint8_t* p00 = &rgb_[(std::size_t{j0} * w_ + i0) * 3];
    const std::uint8_t* p10 = p00 + 3;
    const std::uint8_t* p01 = p00 + std::size_t{w_} * 3;
    const std::uint8_t* p11 = p01 + 3;
    std::array<std::uint32_t, 3> out{};
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t top = p00[k] * (256 - fx) + p10[k] * fx;
      const std::uint32_t bottom = p01[k] * (256 - fx) + p11[k] * fx;
      // The weights add up to 256 in each direction, 65536 together; adding 32768 rounds to
      // nearest, and the shift brings the result back to 0 to 255.
      out[k] = (top * (256 - fy) + bottom * fy + 32768) >> 16;
    }
    return out;
  }

 private:
  core::Rect part_;
  std::uint32_t w_, h_;
  std::vector<std::uint8_t> rgb_;
};

// ---- meshes ----

// A mesh vertex on the device: position and either its colour (red, green,
// blue, 0 to 255) or its parameter step (0 to kParameterSteps - 1) first.
struct DeviceVertex {
  double x = 0;
  double y = 0;
  std::array<float, 3> a{};
};

class TriangleFiller {
 public:
  // `table`: the premultiplied colours of the parameter steps, for meshes
  // coloured by a function; empty otherwise.
  TriangleFiller(const std::vector<agg::rgba8>& table, std::uint8_t alpha) : table_(table), alpha_(alpha) {}

  // Sorts the vertices by y, derives how the attributes change per pixel and per row, then fills
  // row by row. A pixel belongs to the triangle when its centre lies between the edges, with the
  // upper and left limits included and the lower and right ones not, so neighbours sharing an edge
  // do not both claim a pixel on it. Pixels are overwritten, not blended: what is filled later
  // wins.
  void fill(Band& band, DeviceVertex a, DeviceVertex b, DeviceVertex c) const {
    if (b.y < a.y) std::swap(a, b);
    if (c.y < a.y) std::swap(a, c);
    if (c.y < b.y) std::swap(b, c);
    // The first row whose centre is at or below a.y: 2.3 gives row 2 (centre 2.5), 2.6 gives row
    // 3. `end` is the same for c.y and is exclusive.
    const std::int32_t top = std::max<std::int32_t>(band.box.y0, static_cast<std::int32_t>(std::ceil(a.y - 0.5)));
    const std::int32_t end = std::min<std::int32_t>(band.box.y1, static_cast<std::int32_t>(std::ceil(c.y - 0.5)));
    if (top >= end) return;
    const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // Triangles with almost no area are dropped before the divisions by det; the negated form
    // drops a NaN too.
    if (!(std::fabs(det) > 1e-9)) return;
    const int n = table_.empty() ? 3 : 1;
    std::array<double, 3> dx{}, dy{}, lo{}, hi{};
    for (int k = 0; k < n; ++k) {
      const double ab = b.a[k] - a.a[k], ac = c.a[k] - a.a[k];
      // Each attribute is a plane through the three vertices. With a = (0,0) at 0, b = (10,0) at
      // 100 and c = (0,10) at 0, det is 100, dx is 10 and dy is 0.
      dx[k] = (ab * (c.y - a.y) - ac * (b.y - a.y)) / det;
      dy[k] = (ac * (b.x - a.x) - ab * (c.x - a.x)) / det;
      lo[k] = std::min({a.a[k], b.a[k], c.a[k]});
      hi[k] = std::max({a.a[k], b.a[k], c.a[k]});
    }
    for (std::int32_t y = top; y < end; ++y) {
      const double cy = y + 0.5;
      // The long edge a-c crosses every row, and the short side changes from a-b to b-c at b.y.
      // Because cy is at least a.y and less than c.y, the edge chosen is not horizontal and edge_x
      // does not divide by zero.
      const double x_long = edge_x(a, c, cy);
      const double x_short = cy < b.y ? edge_x(a, b, cy) : edge_x(b, c, cy);
      const double xl = std::min(x_long, x_short), xr = std::max(x_long, x_short);
      const std::int32_t x0 = std::max<std::int32_t>(band.box.x0, static_cast<std::int32_t>(std::ceil(xl - 0.5)));
      const std::int32_t x1 = std::min<std::int32_t>(band.box.x1, static_cast<std::int32_t>(std::ceil(xr - 0.5)));
      if (x0 >= x1) continue;
      std::uint8_t* out = band.row(y) + static_cast<std::size_t>(x0 - band.box.x0) * 4;
      std::array<double, 3> v{};
      // Evaluated at the centre of the first pixel; after that the loop just adds dx per pixel.
      for (int k = 0; k < n; ++k) v[k] = a.a[k] + dx[k] * (x0 + 0.5 - a.x) + dy[k] * (cy - a.y);
      for (std::int32_t x = x0; x < x1; ++x, out += 4) {
        if (n == 1) {
          // Far outside a sliver of a triangle the gradients may overflow.
          const double t = std::isnan(v[0]) ? lo[0] : std::clamp(v[0], lo[0], hi[0]);
          // Adding 0.5 rounds to the nearest step. The clamp to the vertices' own range keeps the
          // index inside the table.
          const agg::rgba8 p = table_[static_cast<std::size_t>(t + 0.5)];
          out[0] = p.r;
          out[1] = p.g;
          out[2] = p.b;
          out[3] = p.a;
        } else {
          for (int k = 0; k < 3; ++k) {
            const double c = std::isnan(v[k]) ? lo[k] : std::clamp(v[k], lo[k], hi[k]);
            const auto byte = static_cast<std::uint32_t>(c + 0.5);
            // The band holds premultiplied colours, so the alpha is applied here. Table entries
            // already contain it and are copied as they are.
            out[k] = alpha_ == 255 ? static_cast<std::uint8_t>(byte) : mul_255(byte, alpha_);
          }
          out[3] = alpha_;
        }
        for (int k = 0; k < n; ++k) v[k] += dx[k];
      }
    }
  }

 private:
  // Where the edge from p to q (p above q) crosses the row centre cy.
  static double edge_x(const DeviceVertex& p, const DeviceVertex& q, double cy) {
    return p.x + (cy - p.y) * (q.x - p.x) / (q.y - p.y);
  }

  // Refers to the table inside MeshColours, which has to outlive the filler.
  const std::vector<agg::rgba8>& table_;
  std::uint8_t alpha_;
};

// The vertex attributes of a mesh: colour, or the parameter step.
class MeshColours {
 public:
  // With a function, the vertices carry a parameter step and the colour is looked up per pixel.
  // Interpolating the end colours instead would lose whatever the function does between two
  // vertices. The table also limits the function calls to kParameterSteps, however many pixels are
  // painted.
  explicit MeshColours(const Shading& sh) : sh_(sh), parametric_(!sh.color.functions.empty()) {
    if (!parametric_) return;
    table_.resize(kParameterSteps);
    for (std::uint32_t i = 0; i < kParameterSteps; ++i) {
      const double s = static_cast<double>(i) / (kParameterSteps - 1);
      const auto rgb = sh.color.at(static_cast<float>(sh.t0 + s * (sh.t1 - sh.t0)));
      table_[i] = agg_driver::premultiplied(rgb[0], rgb[1], rgb[2], sh.alpha);
    }
  }
  const std::vector<agg::rgba8>& table() const { return table_; }

  std::array<float, 3> of(const float* values) const {
    if (parametric_) {
      // Maps the value's place in t0 to t1 onto the table: with t0 = 2 and t1 = 8, a value of 5
      // gives s = 0.5, the middle of the table. Values outside the range take the end colours, and
      // a range of zero length gives step 0.
      const double span = sh_.t1 - sh_.t0;
      double s = span != 0.0 ? (values[0] - sh_.t0) / span : 0.0;
      s = std::isnan(s) ? 0.0 : std::clamp(s, 0.0, 1.0);
      return {static_cast<float>(s * (kParameterSteps - 1)), 0.0f, 0.0f};
    }
    // Reads values_per_vertex floats from the pointer, so the caller must have checked that the
    // arrays are long enough.
    const auto rgb = sh_.color.of_components(std::span<const float>(values, sh_.mesh->values_per_vertex));
    return {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])};
  }

 private:
  const Shading& sh_;
  bool parametric_;
  std::vector<agg::rgba8> table_;
};

// Cubic Bernstein weights at t.
std::array<double, 4> bernstein(double t) {
  // The weights are non-negative for t in 0 to 1 and add up to 1; t = 0.5 gives 0.125, 0.375,
  // 0.375, 0.125. A patch point is thus an average of the control points and stays within their
  // extent.
  const double u = 1.0 - t;
  return {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
}

// A patch cut into an n x n grid on the device.
struct DevicePatch {
  std::array<Point, 16> points;  // control points on the device
  double y0 = 0, y1 = 0;         // rows the control points span
  std::uint32_t divisions = 1;
};

// Evaluates the surface at (n + 1) x (n + 1) points, gives each a colour mixed from the four
// corners, and fills two triangles per cell. This is repeated for each band the patch reaches;
// `grid` and `mixed` belong to the caller so that their memory is reused.
void fill_patch(Band& band, const DevicePatch& dp, const float* corners, std::uint32_t values,
                const MeshColours& colours, const TriangleFiller& filler, std::vector<DeviceVertex>& grid,
                std::vector<float>& mixed) {
  const std::uint32_t n = dp.divisions;
  grid.resize(std::size_t{n + 1} * (n + 1));
  mixed.resize(values);
  for (std::uint32_t jv = 0; jv <= n; ++jv) {
    const double v = static_cast<double>(jv) / n;
    const auto bv = bernstein(v);
    for (std::uint32_t iu = 0; iu <= n; ++iu) {
      const double u = static_cast<double>(iu) / n;
      const auto bu = bernstein(u);
      double x = 0, y = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          const double w = bu[i] * bv[j];
          // The first index of the control points goes with u and the second with v.
          x += dp.points[i * 4 + j].x * w;
          y += dp.points[i * 4 + j].y * w;
        }
      }
      // Corners in the order (0,0), (0,1), (1,1), (1,0).
      const double w00 = (1 - u) * (1 - v), w01 = (1 - u) * v, w11 = u * v, w10 = u * (1 - v);
      for (std::uint32_t k = 0; k < values; ++k) {
        mixed[k] = static_cast<float>(w00 * corners[k] + w01 * corners[values + k] + w11 * corners[2 * values + k] +
                                      w10 * corners[3 * values + k]);
      }
      DeviceVertex& dv = grid[std::size_t{jv} * (n + 1) + iu];
      dv.x = x;
      dv.y = y;
      // The raw corner values are mixed first and converted afterwards, so with a function it is
      // the parameter that varies evenly over the patch, not the colour.
      dv.a = colours.of(mixed.data());
    }
  }
  // Rows of larger v over smaller, and within a row larger u over smaller.
  for (std::uint32_t jv = 0; jv < n; ++jv) {
    // The order matters where a patch folds over itself, since later cells overwrite earlier ones.
    for (std::uint32_t iu = 0; iu < n; ++iu) {
      const DeviceVertex& p00 = grid[std::size_t{jv} * (n + 1) + iu];
      const DeviceVertex& p10 = grid[std::size_t{jv} * (n + 1) + iu + 1];
      const DeviceVertex& p01 = grid[std::size_t{jv + 1} * (n + 1) + iu];
      const DeviceVertex& p11 = grid[std::size_t{jv + 1} * (n + 1) + iu + 1];
      // Both triangles use the diagonal p00-p11, so together they cover the cell.
      filler.fill(band, p00, p10, p11);
      filler.fill(band, p00, p11, p01);
    }
  }
}

}  // namespace

void draw_function_shading(Canvas& canvas, const Shading& sh) {
  if (sh.alpha == 0 || sh.color.functions.empty()) return;
  // The coordinates are stored as x0 x1 y0 y1 and have to be reordered for a Rect: 0 2 0 1 becomes
  // the corners (0,0) and (2,1). Normalising accepts a reversed domain.
  const core::Rect domain = core::normalized(core::Rect{sh.coords[0], sh.coords[2], sh.coords[1], sh.coords[3]});
  if (!(domain.x1 > domain.x0 && domain.y1 > domain.y0)) return;
  auto t = agg_driver::device_matrix(core::concat(sh.function_matrix, sh.matrix), canvas.transform);
  // Refuses a matrix that flattens the domain to a line, and one with NaN, before it is inverted.
  if (!t || !(std::fabs(t->a * t->d - t->b * t->c) >= 1e-12)) return;
  auto inv = agg_driver::invert(*t);
  if (!inv) return;
  std::optional<Matrix> to_shading;
  // The /BBox lives in shading space, but `inv` leads past it to the domain, so the test needs an
  // inverse without the function matrix. If there is none, nothing is painted rather than painting
  // unclipped.
  if (sh.bbox) {
    auto ts = agg_driver::device_matrix(sh.matrix, canvas.transform);
    if (ts) to_shading = agg_driver::invert(*ts);
    if (!to_shading) return;
  }
  agg::path_storage area;
  const auto corners = rect_corners(domain, *t);
  add_quad(area, corners);
  Area bounds = kEmptyArea;
  for (const Point& p : corners) include(bounds, p);
  const PixelBox box = pixel_box(bounds, canvas);
  if (box.empty()) return;
  // The grid covers the part of the domain the box shows, as finely as
  // that part's device size asks for.
  core::Rect part{1e300, 1e300, -1e300, -1e300};
  // The mapping is affine, so the four mapped corners bound everything the box can reach in the
  // domain, even when rotated.
  for (const Point& p : {centre_in(*inv, box.x0, box.y0), centre_in(*inv, box.x1, box.y0),
                         centre_in(*inv, box.x1, box.y1), centre_in(*inv, box.x0, box.y1)}) {
    part = core::Rect{std::min(part.x0, p.x), std::min(part.y0, p.y), std::max(part.x1, p.x), std::max(part.y1, p.y)};
  }
  part = core::Rect{std::max(part.x0, domain.x0), std::max(part.y0, domain.y0), std::min(part.x1, domain.x1),
                    std::min(part.y1, domain.y1)};
  // Where the overlap has no extent along an axis, the full domain is used, so that the grid's
  // divisions by the part's width and height stay valid.
  if (!(part.x1 > part.x0)) part = core::Rect{domain.x0, part.y0, domain.x1, part.y1};
  if (!(part.y1 > part.y0)) part = core::Rect{part.x0, domain.y0, part.x1, domain.y1};
  // About one grid cell per device pixel: a length of 100.2 gives 102 points, subject to the upper
  // limit. The lower limit of 2 is what ColourGrid requires.
  auto steps = [](double device_length) {
    const double n = std::ceil(std::isfinite(device_length) ? device_length : 0.0) + 1.0;
    return static_cast<std::uint32_t>(std::clamp(n, 2.0, static_cast<double>(kMaxFunctionGrid)));
  };
  const ColourGrid grid(sh, part, steps(std::hypot(t->a, t->b) * (part.x1 - part.x0)),
                        steps(std::hypot(t->c, t->d) * (part.y1 - part.y0)));
  paint_bands(canvas, box, area, [&](Band& band) {
    for (std::int32_t y = band.box.y0; y < band.box.y1; ++y) {
      std::uint8_t* out = band.row(y);
      for (std::int32_t x = band.box.x0; x < band.box.x1; ++x, out += 4) {
        // Decided per pixel centre, so the /BBox has hard edges here, while the edges of the
        // domain are anti-aliased through `area`.
        if (to_shading && !inside(*sh.bbox, centre_in(*to_shading, x, y))) continue;
        const auto c = grid.at(centre_in(*inv, x, y));
        for (int k = 0; k < 3; ++k) out[k] = sh.alpha == 255 ? static_cast<std::uint8_t>(c[k]) : mul_255(c[k], sh.alpha);
        out[3] = sh.alpha;
      }
    }
  });
}

void draw_mesh_shading(Canvas& canvas, const Shading& sh) {
  if (sh.alpha == 0 || !sh.mesh) return;
  const Mesh& mesh = *sh.mesh;
  auto t = agg_driver::device_matrix(sh.matrix, canvas.transform);
  if (!t || !(std::fabs(t->a * t->d - t->b * t->c) >= 1e-12)) return;
  const std::uint32_t values = mesh.values_per_vertex;
  // The loops below index these arrays without further checks: one group of values per vertex and
  // four per patch.
  if (mesh.values.size() < mesh.points.size() * values || mesh.corner_values.size() < mesh.patches.size() * 4 * values) {
    return;
  }
  const MeshColours colours(sh);
  Area bounds = kEmptyArea;
  // Triangle meshes: every vertex on the device once.
  std::vector<DeviceVertex> vertices;
  try {
    vertices.resize(mesh.points.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (std::size_t i = 0; i < mesh.points.size(); ++i) {
    const Point p = device_point(*t, mesh.points[i]);
    vertices[i] = DeviceVertex{p.x, p.y, colours.of(&mesh.values[i * values])};
  }
  for (const auto& tri : mesh.triangles) {
    // Only vertices that a triangle uses widen the bounds; stray ones do not enlarge the painted
    // box.
    for (std::uint32_t v : tri) {
      if (v < vertices.size()) include(bounds, Point{vertices[v].x, vertices[v].y});
    }
  }
  // Patch meshes: control points on the device, and how finely each patch
  // is cut (about three pixels a cell), within the whole shading's budget.
  std::vector<DevicePatch> patches(mesh.patches.size());
  std::uint64_t cells = 0;
  for (std::size_t k = 0; k < mesh.patches.size(); ++k) {
    DevicePatch& dp = patches[k];
    Area own = kEmptyArea;
    for (int i = 0; i < 16; ++i) {
      dp.points[i] = device_point(*t, mesh.patches[k].points[i]);
      include(own, dp.points[i]);
    }
    include(bounds, Point{own.x0, own.y0});
    include(bounds, Point{own.x1, own.y1});
    dp.y0 = own.y0;
    dp.y1 = own.y1;
    // The diagonal of the patch's box stands for its size: 30 by 40 pixels gives 50, a third of
    // that rounds up to 17 divisions, which makes 289 cells, if kMaxPatchDivisions allows it.
    const double size = std::hypot(own.x1 - own.x0, own.y1 - own.y0) / 3.0;
    dp.divisions = static_cast<std::uint32_t>(std::clamp(std::ceil(size), 1.0, double{kMaxPatchDivisions}));
    cells += std::uint64_t{dp.divisions} * dp.divisions;
  }
  if (cells > kMaxPatchCells) {
    // Cells grow with the square of the divisions, hence the root: four times over the budget
    // halves the divisions. A patch keeps at least one cell.
    const double shrink = std::sqrt(static_cast<double>(kMaxPatchCells) / static_cast<double>(cells));
    for (DevicePatch& dp : patches) {
      dp.divisions = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(dp.divisions * shrink));
    }
  }
  agg::path_storage area;
  if (sh.bbox) {
    const auto corners = rect_corners(*sh.bbox, *t);
    add_quad(area, corners);
    Area b = kEmptyArea;
    for (const Point& p : corners) include(b, p);
    // If the mesh and the /BBox do not overlap, this leaves an inverted area, which pixel_box
    // reports as empty.
    bounds = Area{std::max(bounds.x0, b.x0), std::max(bounds.y0, b.y0), std::min(bounds.x1, b.x1),
                  std::min(bounds.y1, b.y1)};
  }
  const PixelBox box = pixel_box(bounds, canvas);
  if (box.empty()) return;
  // Without a /BBox the path is the pixel box itself, on whole pixels, so it cuts nothing off and
  // the filled triangles alone give the mesh its outline.
  if (!sh.bbox) {
    add_quad(area, {Point{double(box.x0), double(box.y0)}, Point{double(box.x1), double(box.y0)},
                    Point{double(box.x1), double(box.y1)}, Point{double(box.x0), double(box.y1)}});
  }
  const TriangleFiller filler(colours.table(), sh.alpha);
  std::vector<DeviceVertex> grid;
  std::vector<float> mixed;
  paint_bands(canvas, box, area, [&](Band& band) {
    const double top = band.box.y0, bottom = band.box.y1;
    for (const auto& tri : mesh.triangles) {
      // One bad index drops the whole triangle; the others are still painted.
      if (tri[0] >= vertices.size() || tri[1] >= vertices.size() || tri[2] >= vertices.size()) continue;
      const DeviceVertex &a = vertices[tri[0]], &b = vertices[tri[1]], &c = vertices[tri[2]];
      if (std::max({a.y, b.y, c.y}) < top || std::min({a.y, b.y, c.y}) > bottom) continue;
      filler.fill(band, a, b, c);
    }
    for (std::size_t k = 0; k < patches.size(); ++k) {
      // The control points' rows bound the patch, so one that misses the band is skipped before
      // its grid is computed.
      if (patches[k].y1 < top || patches[k].y0 > bottom) continue;
      fill_patch(band, patches[k], &mesh.corner_values[k * 4 * values], values, colours, filler, grid, mixed);
    }
  });
}

}  // namespace pagewren::render
