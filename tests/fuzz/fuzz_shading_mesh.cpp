// Mesh shading data. The first four bytes choose the layout: the shading
// type (4 to 7) and the values per vertex (one, through a function, or the
// three of DeviceRGB), the bits per coordinate and per component, the bits
// per flag, and the vertices per lattice row; the rest is the data, read
// with a /Decode over [-50, 150] for the coordinates. A mesh that decodes
// is drawn on a 64 x 64 canvas under a turning matrix, so the triangle
// filler and the patch subdivision see every mesh the decoder keeps.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/colorspace.h"
#include "render/canvas_state.h"
#include "render/gradient.h"
#include "render/shading.h"
#include "render/shading_mesh.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (size < 4) return 0;
  static constexpr std::uint32_t kCoordinateBits[] = {1, 2, 4, 8, 12, 16, 24, 32};
  static constexpr std::uint32_t kComponentBits[] = {1, 2, 4, 8, 12, 16};
  static constexpr std::uint32_t kFlagBits[] = {2, 4, 8};
  render::MeshFormat f;
  f.type = 4 + (raw[0] & 3);
  const bool parametric = (raw[0] & 4) != 0;
  f.values = parametric ? 1 : 3;
  f.bits_per_coordinate = kCoordinateBits[raw[1] % 8];
  f.bits_per_component = kComponentBits[(raw[1] >> 3) % 6];
  f.bits_per_flag = kFlagBits[raw[2] % 3];
  f.vertices_per_row = raw[3];
  f.decode = {-50, 150, -50, 150};
  for (std::uint32_t i = 0; i < f.values; ++i) f.decode.insert(f.decode.end(), {0, 1});
  auto mesh = render::decode_mesh(f, core::BytesView(reinterpret_cast<const char*>(raw + 4), size - 4));
  if (!mesh) return 0;
  render::Shading sh;
  sh.kind = render::Shading::Kind::Mesh;
  sh.color.space = core::ColorSpace{core::colorspace::DeviceRGB{}};
  if (parametric) {
    core::colorspace::Exponential red_to_blue;
    red_to_blue.c0 = {1, 0, 0};
    red_to_blue.c1 = {0, 0, 1};
    sh.color.functions.push_back(core::PdfFunction{red_to_blue});
  }
  sh.mesh = std::make_shared<const render::Mesh>(std::move(*mesh));
  sh.matrix = core::Matrix{0.3, 0.2, -0.2, 0.3, 20, 10};
  sh.alpha = 200;
  auto canvas = render::Canvas::blank(64, 64, core::Matrix{1, 0, 0, -1, 0, 64});
  if (canvas) render::draw_shading(*canvas, sh);
  return 0;
}
