#pragma once
// Function-based and mesh shadings painted on a canvas.
//
// Function-based: the /Domain rectangle, through /Matrix and the shading's
// matrix, is filled (its edges anti-aliased); each device pixel takes the
// colour of the point its centre maps to, from the function sampled on a
// grid over the domain as fine as the domain's device size (at most
// kMaxFunctionGrid points a side) and interpolated between grid points.
//
// Meshes: triangles are filled with their vertex colours interpolated
// across them (Gouraud shading); where a function colours the mesh, its
// input is interpolated and looked up in kParameterSteps samples. Patches
// are cut into a grid of small triangles, finer where the patch is larger
// on the device (at most kMaxPatchDivisions a side, and at most
// kMaxPatchCells cells for the whole shading), the surface point and colour
// of each grid point taken from the patch's bicubic surface and its
// corners' colours. A pixel belongs to the triangles that hold its centre
// (shared edges go to one side only), so meshes have no seams; later
// triangles paint over earlier ones.
//
// Both paint row bands of at most kBandPixels pixels at a time through the
// canvas clip, /BBox and opacity, so memory stays bounded whatever the
// canvas size. Degenerate geometry (a singular or non-finite transform, an
// empty domain) draws nothing; nothing here fails.
#include <cstdint>

#include "render/canvas_state.h"
#include "render/shading.h"

namespace pagewren::render {

inline constexpr std::uint32_t kMaxFunctionGrid = 512;
inline constexpr std::uint32_t kParameterSteps = 1024;
inline constexpr std::uint32_t kMaxPatchDivisions = 64;
inline constexpr std::uint64_t kMaxPatchCells = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 22;

void draw_function_shading(Canvas& canvas, const Shading& shading);
void draw_mesh_shading(Canvas& canvas, const Shading& shading);

}  // namespace pagewren::render
