/*
 * Unpacks the bit stream of a mesh shading into a Mesh. decode_mesh checks the format, then a
 * Decoder runs one of three loops chosen by the type. Each loop pulls raw integers from the shared
 * BitReader, maps them through the /Decode ranges and appends to the Mesh the Decoder holds, until
 * the data, a bound or a bad flag stops it. Whatever was complete by then is moved out. The loops
 * index the ranges and fill fixed arrays without checking sizes, so they depend on the checks in
 * decode_mesh coming first.
 */
#include "render/shading_mesh.h"

#include <algorithm>
#include <cmath>

namespace pagewren::render {

namespace {

using core::Point;

// Reads unsigned numbers of up to 32 bits, most significant bit first.
class BitReader {
 public:
  explicit BitReader(core::BytesView data) : data_(data) {}

  // The whole length is checked up front, so a failed read changes neither the position nor `out`,
  // and the loops below need no check per byte.
  bool read(std::uint32_t bits, std::uint32_t& out) {
    if (bits > remaining()) return false;
    if ((pos_ & 7) == 0 && (bits & 7) == 0) {
      // Whole bytes from a byte boundary, the common layout.
      const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + (pos_ >> 3);
      std::uint32_t v = 0;
      for (std::uint32_t k = 0; k < bits / 8; ++k) v = (v << 8) | p[k];
      out = v;
      pos_ += bits;
      return true;
    }
    std::uint64_t v = 0;
    for (std::uint32_t left = bits; left > 0;) {
      const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
      const std::uint32_t used = static_cast<std::uint32_t>(pos_ & 7);
      // Takes what the current byte still holds, or less if less is wanted: 12 bits from position
      // 4 come as the low 4 bits of byte 0, then all 8 of byte 1.
      const std::uint32_t take = std::min(left, 8 - used);
      const std::uint32_t b = static_cast<unsigned char>(data_[byte]);
      v = (v << take) | ((b >> (8 - used - take)) & ((1u << take) - 1));
      pos_ += take;
      left -= take;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  // Rounds up to a whole byte: 13 becomes 16, while 16 stays 16.
  void align() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  std::uint64_t remaining() const {
    const std::uint64_t total = std::uint64_t{data_.size()} * 8;
    return pos_ < total ? total - pos_ : 0;
  }

 private:
  core::BytesView data_;
  std::uint64_t pos_ = 0;
};

bool allowed(std::uint32_t bits, std::initializer_list<std::uint32_t> set) {
  return std::find(set.begin(), set.end(), bits) != set.end();
}

// Keeps a reference to the format, which must outlive it. It serves for one decoding: run one
// loop, then take().
class Decoder {
 public:
  Decoder(const MeshFormat& f, core::BytesView data) : f_(f), in_(data) {
    // The largest raw value, so that it lands exactly on the upper end of its range (8 bits give
    // 255). Working in double avoids shifting a 32-bit integer by 32.
    coord_scale_ = std::ldexp(1.0, static_cast<int>(f.bits_per_coordinate)) - 1.0;
    value_scale_ = std::ldexp(1.0, static_cast<int>(f.bits_per_component)) - 1.0;
    mesh_.values_per_vertex = f.values;
  }

  Mesh take() { return std::move(mesh_); }

  void free_form() {
    // The vertices of the triangle being read, and of the last one.
    std::array<std::uint32_t, 3> last{};
    bool have_last = false;
    // A fresh triangle appends three vertices, so room for three is required before its flag is
    // read.
    while (mesh_.points.size() + 3 <= kMaxMeshVertices) {
      std::uint32_t flag = 0;
      if (!in_.read(f_.bits_per_flag, flag)) return;
      if (flag > 2 || (flag != 0 && !have_last)) return;
      std::array<std::uint32_t, 3> tri{};
      std::size_t fresh = 3;
      // Flag 1 continues from the last triangle's second and third vertices, flag 2 from its first
      // and third. After {0, 1, 2}, a new vertex 3 gives {1, 2, 3} or {0, 2, 3}.
      if (flag == 1) {
        tri = {last[1], last[2], 0};
        fresh = 1;
      } else if (flag == 2) {
        tri = {last[0], last[2], 0};
        fresh = 1;
      }
      // The first vertex's flag was read above; the flags of the other new
      // vertices of a fresh triangle are read and ignored.
      for (std::size_t k = 3 - fresh; k < 3; ++k) {
        if (k > 3 - fresh) {
          std::uint32_t ignored = 0;
          if (!in_.read(f_.bits_per_flag, ignored)) return;
        }
        if (!vertex(tri[k])) return;
        in_.align();
      }
      mesh_.triangles.push_back(tri);
      last = tri;
      have_last = true;
    }
  }

  void lattice() {
    const std::uint32_t per_row = f_.vertices_per_row;
    while (mesh_.points.size() < kMaxMeshVertices) {
      std::uint32_t index = 0;
      if (!vertex(index)) break;
      in_.align();
    }
    // The division drops an unfinished last row: 8 points at 3 per row make 2 rows, hence 4
    // triangles. decode_mesh has ruled out a zero per_row.
    const std::size_t rows = mesh_.points.size() / per_row;
    for (std::size_t r = 0; r + 1 < rows; ++r) {
      for (std::uint32_t c = 0; c + 1 < per_row; ++c) {
        // a and b are neighbours in row r, d and e the points below them. With 3 per row, r = 0
        // and c = 1 give {1, 2, 4} and {2, 5, 4}.
        const auto a = static_cast<std::uint32_t>(r * per_row + c);
        const std::uint32_t b = a + 1, d = a + per_row, e = d + 1;
        mesh_.triangles.push_back({a, b, d});
        mesh_.triangles.push_back({b, e, d});
      }
    }
  }

  void patches() {
    const bool tensor = f_.type == 7;
    const std::uint32_t n = f_.values;
    // The order in which the data gives the control points, as grid
    // indices i * 4 + j: the boundary anticlockwise from p(0,0) up the
    // u = 0 side, then (tensor patches) the four inner points.
    static constexpr std::array<int, 16> kOrder = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4, 5, 6, 10, 9};
    // The boundary positions a continuing patch takes from the last one
    // for flags 1, 2 and 3, and the corners whose colours it takes.
    static constexpr std::array<std::array<int, 4>, 3> kShared = {{{3, 7, 11, 15}, {15, 14, 13, 12}, {12, 8, 4, 0}}};
    static constexpr std::array<std::array<int, 2>, 3> kSharedCorners = {{{1, 2}, {2, 3}, {3, 0}}};
    // Rewritten in full for each patch: four corners read, or two copied and two read.
    std::vector<float> corners(std::size_t{4} * n);
    while (mesh_.patches.size() < kMaxMeshPatches) {
      std::uint32_t flag = 0;
      if (!in_.read(f_.bits_per_flag, flag)) return;
      if (flag > 3 || (flag != 0 && mesh_.patches.empty())) return;
      Mesh::Patch patch;
      std::size_t first_point = 0, first_corner = 0;
      if (flag != 0) {
        const Mesh::Patch& prev = mesh_.patches.back();
        // The last patch's colours start at (count - 1) * 4 * n, which holds because each stored
        // patch adds exactly 4 * n floats. The pointer is used up before the insert below can
        // reallocate the vector.
        const float* prev_corners = mesh_.corner_values.data() + (mesh_.patches.size() - 1) * 4 * n;
        // With flag 1 the new points 0, 1, 2, 3 are the last patch's 3, 7, 11, 15: its v = 1 side
        // becomes the new patch's u = 0 side.
        for (int k = 0; k < 4; ++k) patch.points[kOrder[k]] = prev.points[kShared[flag - 1][k]];
        for (int k = 0; k < 2; ++k) {
          std::copy_n(prev_corners + kSharedCorners[flag - 1][k] * n, n, corners.begin() + k * n);
        }
        first_point = 4;
        first_corner = 2;
      }
      const std::size_t points = tensor ? 16 : 12;
      for (std::size_t k = first_point; k < points; ++k) {
        if (!point(patch.points[kOrder[k]])) return;
      }
      for (std::size_t k = first_corner; k < 4; ++k) {
        if (!read_values(corners.data() + k * n)) return;
      }
      in_.align();
      // Needs all twelve boundary points in place, shared ones included.
      if (!tensor) coons_inner(patch.points);
      // Stored only once everything has been read, so a patch cut short leaves points and colours
      // in step.
      mesh_.patches.push_back(patch);
      mesh_.corner_values.insert(mesh_.corner_values.end(), corners.begin(), corners.end());
    }
  }

 private:
  // Pair 0 is x, pair 1 is y and pair 2 + k is value k. A raw 51 of 8 bits over the range 0 to 10
  // gives 51 * 10 / 255 = 2. A range with lo above hi simply runs backwards.
  double scaled(std::uint32_t raw, double scale, std::size_t pair) const {
    const double lo = f_.decode[pair * 2], hi = f_.decode[pair * 2 + 1];
    return lo + static_cast<double>(raw) * (hi - lo) / scale;
  }

  bool point(Point& p) {
    std::uint32_t x = 0, y = 0;
    if (!in_.read(f_.bits_per_coordinate, x) || !in_.read(f_.bits_per_coordinate, y)) return false;
    p = Point{scaled(x, coord_scale_, 0), scaled(y, coord_scale_, 1)};
    return true;
  }

  bool read_values(float* out) {
    for (std::uint32_t k = 0; k < f_.values; ++k) {
      std::uint32_t raw = 0;
      if (!in_.read(f_.bits_per_component, raw)) return false;
      out[k] = static_cast<float>(scaled(raw, value_scale_, 2 + k));
    }
    return true;
  }

  // Reads a vertex's point and values and appends it; its index in `index`.
  bool vertex(std::uint32_t& index) {
    Point p;
    float v[kMaxMeshValues];
    // Nothing is appended until the point and all its values are read, which keeps both vectors in
    // step.
    if (!point(p) || !read_values(v)) return false;
    index = static_cast<std::uint32_t>(mesh_.points.size());
    mesh_.points.push_back(p);
    mesh_.values.insert(mesh_.values.end(), v, v + f_.values);
    return true;
  }

  // The inner control points of a Coons patch, from its boundary: the
  // tensor-product patch that draws the same surface.
  static void coons_inner(std::array<Point, 16>& p) {
    auto at = [&](int i, int j) -> Point& { return p[i * 4 + j]; };
    // c is the nearest corner, s1 and s2 the boundary points beside it, f1 and f2 the two adjacent
    // corners, n1 and n2 points on the far sides, o the opposite corner. The weights add up to 9,
    // so moving the boundary moves the result equally.
    auto inner = [&](Point c, Point s1, Point s2, Point f1, Point f2, Point n1, Point n2, Point o) {
      return Point{(-4 * c.x + 6 * (s1.x + s2.x) - 2 * (f1.x + f2.x) + 3 * (n1.x + n2.x) - o.x) / 9,
                   (-4 * c.y + 6 * (s1.y + s2.y) - 2 * (f1.y + f2.y) + 3 * (n1.y + n2.y) - o.y) / 9};
    };
    at(1, 1) = inner(at(0, 0), at(0, 1), at(1, 0), at(0, 3), at(3, 0), at(3, 1), at(1, 3), at(3, 3));
    at(1, 2) = inner(at(0, 3), at(0, 2), at(1, 3), at(0, 0), at(3, 3), at(3, 2), at(1, 0), at(3, 0));
    at(2, 1) = inner(at(3, 0), at(3, 1), at(2, 0), at(3, 3), at(0, 0), at(0, 1), at(2, 3), at(0, 3));
    at(2, 2) = inner(at(3, 3), at(3, 2), at(2, 3), at(3, 0), at(0, 3), at(0, 2), at(2, 0), at(0, 0));
  }

  const MeshFormat& f_;
  BitReader in_;
  Mesh mesh_;
  double coord_scale_ = 1.0;
  double value_scale_ = 1.0;
};

}  // namespace

std::optional<Mesh> decode_mesh(const MeshFormat& f, core::BytesView data) {
  if (f.type < 4 || f.type > 7) return std::nullopt;
  if (f.values == 0 || f.values > kMaxMeshValues) return std::nullopt;
  if (!allowed(f.bits_per_coordinate, {1, 2, 4, 8, 12, 16, 24, 32})) return std::nullopt;
  if (!allowed(f.bits_per_component, {1, 2, 4, 8, 12, 16})) return std::nullopt;
  // Lattice data carries no edge flags, so their size is not checked for type 5.
  if (f.type != 5 && !allowed(f.bits_per_flag, {2, 4, 8})) return std::nullopt;
  if (f.type == 5 && (f.vertices_per_row < 2 || f.vertices_per_row > kMaxMeshVertices)) return std::nullopt;
  // Two pairs for x and y, then one per value: three components need 10 numbers.
  if (f.decode.size() < 4 + 2 * std::size_t{f.values}) return std::nullopt;
  for (double d : f.decode) {
    if (!std::isfinite(d)) return std::nullopt;
  }
  Decoder d(f, data);
  switch (f.type) {
    case 4: d.free_form(); break;
    case 5: d.lattice(); break;
    default: d.patches(); break;
  }
  Mesh mesh = d.take();
  // Vertices alone do not count: a single lattice row forms no triangle and gives no mesh.
  if (mesh.empty()) return std::nullopt;
  return mesh;
}

}  // namespace pagewren::render
