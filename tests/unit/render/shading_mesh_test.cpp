// Mesh shading data: triangles and patches as the decoder reads them, edge
// flags that continue the last triangle or patch, and what it refuses.
#include "render/shading_mesh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagewren::render {
namespace {

// Packs (value, bits) fields most significant bit first, padding the last
// byte; each call is one vertex or patch.
std::string packed(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  std::string out;
  std::uint64_t acc = 0;
  int n = 0;
  for (auto [v, bits] : fields) {
    for (int b = bits - 1; b >= 0; --b) {
      acc = (acc << 1) | ((v >> b) & 1);
      if (++n == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  if (n > 0) out.push_back(static_cast<char>(acc << (8 - n)));
  return out;
}

MeshFormat format(int type, std::uint32_t values = 1) {
  MeshFormat f;
  f.type = type;
  f.bits_per_coordinate = 8;
  f.bits_per_component = 8;
  f.bits_per_flag = 8;
  f.vertices_per_row = 2;
  f.values = values;
  f.decode = {0, 255, 0, 255};
  for (std::uint32_t i = 0; i < values; ++i) f.decode.insert(f.decode.end(), {0, 1});
  return f;
}

std::string vertex4(int flag, int x, int y, int c) {
  return packed({{std::uint32_t(flag), 8}, {std::uint32_t(x), 8}, {std::uint32_t(y), 8}, {std::uint32_t(c), 8}});
}

TEST(MeshDecode, FreeFormFlags) {
  // A triangle, one continuing from its last two vertices (flag 1), one
  // from the first and last vertices of that (flag 2); the flags of the
  // second and third vertices of a fresh triangle are not read as flags.
  const std::string data = vertex4(0, 0, 0, 0) + vertex4(7, 10, 0, 255) + vertex4(9, 0, 10, 51) +
                           vertex4(1, 10, 10, 102) + vertex4(2, 20, 20, 153);
  auto mesh = decode_mesh(format(4), data);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->points.size(), 5u);
  const std::vector<std::array<std::uint32_t, 3>> want = {{0, 1, 2}, {1, 2, 3}, {1, 3, 4}};
  EXPECT_EQ(mesh->triangles, want);
  EXPECT_EQ(mesh->points[3].x, 10.0);
  EXPECT_FLOAT_EQ(mesh->values[1], 1.0f);
  EXPECT_FLOAT_EQ(mesh->values[2], 0.2f);
}

TEST(MeshDecode, SizesAndDecodeRanges) {
  // 4-bit coordinates over [-10, 20], 12-bit components over [0, 2]; each
  // vertex starts on a whole byte.
  MeshFormat f = format(4);
  f.bits_per_coordinate = 4;
  f.bits_per_component = 12;
  f.bits_per_flag = 2;
  f.decode = {-10, 20, -10, 20, 0, 2};
  std::string data;
  for (std::uint32_t k : {0u, 5u, 15u}) data += packed({{0, 2}, {k, 4}, {15 - k, 4}, {4095, 12}});
  auto mesh = decode_mesh(f, data);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->points.size(), 3u);
  EXPECT_DOUBLE_EQ(mesh->points[0].x, -10.0);
  EXPECT_DOUBLE_EQ(mesh->points[0].y, 20.0);
  EXPECT_DOUBLE_EQ(mesh->points[1].x, 0.0);
  EXPECT_FLOAT_EQ(mesh->values[2], 2.0f);
}

TEST(MeshDecode, Lattice) {
  MeshFormat f = format(5);
  f.vertices_per_row = 3;
  std::string data;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) data += packed({{std::uint32_t(i * 10), 8}, {std::uint32_t(j * 10), 8}, {0, 8}});
  }
  data += packed({{1, 8}, {1, 8}});  // a vertex cut short is dropped
  auto mesh = decode_mesh(f, data);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->points.size(), 9u);
  ASSERT_EQ(mesh->triangles.size(), 8u);
  EXPECT_EQ(mesh->triangles[0], (std::array<std::uint32_t, 3>{0, 1, 3}));
  EXPECT_EQ(mesh->triangles[1], (std::array<std::uint32_t, 3>{1, 4, 3}));
  // A row alone makes no triangle.
  f.vertices_per_row = 9;
  EXPECT_FALSE(decode_mesh(f, data));
}

std::string patch_data(int flag, const std::vector<std::pair<int, int>>& points, const std::vector<int>& colours) {
  std::string out = packed({{std::uint32_t(flag), 8}});
  for (auto [x, y] : points) out += packed({{std::uint32_t(x), 8}, {std::uint32_t(y), 8}});
  for (int c : colours) out += packed({{std::uint32_t(c), 8}});
  return out;
}

TEST(MeshDecode, CoonsPatchesAndSharedEdges) {
  // A flat square from (0,0) to (90,90) with its boundary points at thirds:
  // the inner points of the equivalent tensor patch are at thirds too.
  const std::vector<std::pair<int, int>> square = {{0, 0},  {0, 30},  {0, 60},  {0, 90},  {30, 90}, {60, 90},
                                                   {90, 90}, {90, 60}, {90, 30}, {90, 0}, {60, 0},  {30, 0}};
  // Flag 1: the next patch takes the first one's top side (p03 .. p33) and
  // its colours there.
  const std::vector<std::pair<int, int>> above = {{90, 120}, {90, 150}, {90, 180}, {60, 180},
                                                  {30, 180}, {0, 180},  {0, 150},  {0, 120}};
  const std::string data = patch_data(0, square, {10, 20, 30, 40}) + patch_data(1, above, {50, 60});
  auto mesh = decode_mesh(format(6), data);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->patches.size(), 2u);
  const auto& p = mesh->patches[0].points;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(p[i * 4 + j].x, i * 30.0, 1e-9) << i << j;
      EXPECT_NEAR(p[i * 4 + j].y, j * 30.0, 1e-9) << i << j;
    }
  }
  const auto& q = mesh->patches[1].points;
  EXPECT_EQ(q[0].x, p[3].x);
  EXPECT_EQ(q[1].y, p[7].y);
  EXPECT_EQ(q[3].x, p[15].x);
  ASSERT_EQ(mesh->corner_values.size(), 8u);
  // Corners (0,0), (0,1), (1,1), (1,0): the second patch starts with the
  // first one's (0,1) and (1,1) colours.
  EXPECT_NEAR(mesh->corner_values[4], 20 / 255.0, 1e-6);
  EXPECT_NEAR(mesh->corner_values[5], 30 / 255.0, 1e-6);
  EXPECT_NEAR(mesh->corner_values[6], 50 / 255.0, 1e-6);
}

TEST(MeshDecode, TensorPatchKeepsItsInnerPoints) {
  std::vector<std::pair<int, int>> points = {{0, 0},  {0, 30},  {0, 60},  {0, 90},  {30, 90}, {60, 90},
                                             {90, 90}, {90, 60}, {90, 30}, {90, 0}, {60, 0},  {30, 0},
                                             {11, 12}, {13, 14}, {15, 16}, {17, 18}};
  auto mesh = decode_mesh(format(7), patch_data(0, points, {0, 0, 0, 0}));
  ASSERT_TRUE(mesh);
  const auto& p = mesh->patches[0].points;
  // The data gives p11, p12, p22, p21 last.
  EXPECT_EQ(p[5].x, 11);
  EXPECT_EQ(p[6].x, 13);
  EXPECT_EQ(p[10].x, 15);
  EXPECT_EQ(p[9].x, 17);
}

TEST(MeshDecode, RefusalsAndEndings) {
  const std::string one = vertex4(0, 0, 0, 0) + vertex4(0, 10, 0, 0) + vertex4(0, 0, 10, 0);
  auto bad_format = [&](auto change) {
    MeshFormat f = format(4);
    change(f);
    return !decode_mesh(f, one);
  };
  EXPECT_TRUE(bad_format([](MeshFormat& f) { f.bits_per_coordinate = 7; }));
  EXPECT_TRUE(bad_format([](MeshFormat& f) { f.bits_per_component = 32; }));
  EXPECT_TRUE(bad_format([](MeshFormat& f) { f.bits_per_flag = 1; }));
  EXPECT_TRUE(bad_format([](MeshFormat& f) { f.decode.pop_back(); }));
  EXPECT_TRUE(bad_format([](MeshFormat& f) { f.values = 33; }));
  EXPECT_TRUE(bad_format([](MeshFormat& f) { f.type = 3; }));
  EXPECT_TRUE(decode_mesh(format(4), one));
  // A flag that continues nothing, or no flag of the type, ends the data
  // there; what came before is kept.
  EXPECT_FALSE(decode_mesh(format(4), vertex4(1, 0, 0, 0) + one));
  auto kept = decode_mesh(format(4), one + vertex4(3, 0, 0, 0) + one);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->triangles.size(), 1u);
  EXPECT_FALSE(decode_mesh(format(6), packed({{2, 8}}) + std::string(40, '\0')));
  EXPECT_FALSE(decode_mesh(format(6), std::string(20, '\0'))) << "a patch cut short";
  // Counts are bounded: a long run of zero bytes stops at the vertex cap.
  auto many = decode_mesh(format(4), std::string((kMaxMeshVertices + 30) * 4, '\0'));
  ASSERT_TRUE(many);
  EXPECT_LE(many->points.size(), kMaxMeshVertices);
  EXPECT_GE(many->points.size(), kMaxMeshVertices - 2);
}

}  // namespace
}  // namespace pagewren::render
