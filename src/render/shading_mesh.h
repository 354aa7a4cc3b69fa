#pragma once
// Mesh shadings (ShadingType 4 to 7) decoded from their stream data:
// free-form (4) and lattice-form (5) triangle meshes into vertices and
// triangles, Coons (6) and tensor-product (7) patch meshes into patches of
// 16 control points (a Coons patch's four inner points worked out from its
// boundary) with the colours of their four corners.
//
// The data is outside input, read most significant bit first with the
// sizes and /Decode ranges of a MeshFormat; each vertex of a triangle mesh
// and each patch starts on a whole byte. Bounds: at most kMaxMeshVertices
// vertices and kMaxMeshPatches patches are kept and the rest of the data is
// not read; a vertex or patch cut short by the end of the data is dropped;
// an edge flag outside the type's set, or one that continues a triangle or
// patch when there is none, ends the reading there. A format with bit sizes
// the types do not allow, too short a /Decode, or fewer than two vertices
// per lattice row gives no mesh. Nothing here fails otherwise.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.h"
#include "core/object.h"

namespace pagewren::render {

inline constexpr std::size_t kMaxMeshVertices = std::size_t{1} << 20;
inline constexpr std::size_t kMaxMeshPatches = std::size_t{1} << 17;
inline constexpr std::uint32_t kMaxMeshValues = 32;

struct Mesh {
  // Values per vertex or corner: the colour components, or one (the input
  // of the shading's function).
  std::uint32_t values_per_vertex = 1;
  // Triangle meshes.
  std::vector<core::Point> points;
  std::vector<float> values;  // values_per_vertex per point
  std::vector<std::array<std::uint32_t, 3>> triangles;
  // Patch meshes: control point p(i, j) at i * 4 + j, i along u and j along
  // v, so the surface is the sum of p(i, j) B_i(u) B_j(v) over the cubic
  // Bernstein polynomials.
  struct Patch {
    std::array<core::Point, 16> points;
  };
  std::vector<Patch> patches;
  // values_per_vertex per corner, four corners per patch, in the order
  // (u, v) = (0, 0), (0, 1), (1, 1), (1, 0).
  std::vector<float> corner_values;

  bool empty() const { return triangles.empty() && patches.empty(); }
};

// How the data of a mesh shading is laid out.
struct MeshFormat {
  int type = 4;  // 4 to 7
  std::uint32_t bits_per_coordinate = 0;
  std::uint32_t bits_per_component = 0;
  std::uint32_t bits_per_flag = 0;      // types 4, 6, 7
  std::uint32_t vertices_per_row = 0;   // type 5
  std::uint32_t values = 1;             // per vertex: components, or 1 with a function
  std::vector<double> decode;           // xmin xmax ymin ymax, then a pair per value
};

std::optional<Mesh> decode_mesh(const MeshFormat& format, core::BytesView data);

}  // namespace pagewren::render
