// Page rendering. The input is the content stream of the only page of a
// small document whose resources offer what the rasteriser draws: shadings
// (axial and radial, with a Separation space, /Extend, /Domain, /BBox and a
// function array; a triangle mesh coloured by a function, a Coons patch, a
// function-based shading with a PostScript calculator function), graphics states with opacity, caps, joins and miter
// limits and soft masks (luminosity with /BC and /TR, alpha, none),
// patterns (a tiling cell that paints with itself, an uncoloured one, a
// shading pattern), a form XObject that draws itself again, images (gray, CMYK with a
// soft mask, a stencil mask) and an annotation appearance. The page renders at 36 dpi, once plainly and once
// rotated in gray with alpha and a device clip, and is written as SVG,
// whose groups must balance whatever the content.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "core/store.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"
#include "render/render.h"
#include "render/svg_page.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

using testpdf::stream;

Bytes build_document(BytesView content) {
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1/Rotate 90>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/CropBox[10 10 600 780]/Contents 4 0 R/Resources<<"
      "/XObject<</Fm1 5 0 R/Im1 6 0 R/Im2 9 0 R/Im3 10 0 R>>"
      "/ExtGState<</GS1<</CA 0.5/ca 0.25/LC 1/LJ 2/ML 1.5>>/GS2<</LC 7/LJ -1/ML 0.2/ca 2>>"
      "/GS3<</SMask<</S/Luminosity/G 13 0 R/BC[0.5]/TR 8 0 R>>>>/GS4<</SMask<</S/Alpha/G 13 0 R>>>>"
      "/GS5<</SMask/None>>>>"
      "/Pattern<</P1 12 0 R/P2 14 0 R/P3<</PatternType 2/Shading<</ShadingType 2/Coords[0 0 90 0]"
      "/ColorSpace/DeviceRGB/Function 8 0 R>>/Matrix[2 0 0 2 10 10]>>>>"
      "/ColorSpace<</CS1[/Separation/Spot/DeviceCMYK 7 0 R]/CS2[/Pattern/DeviceRGB]>>"
      "/Shading<</Ax<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 0 300 0]/Extend[true false]"
      "/Function 8 0 R>>/Ra<</ShadingType 3/ColorSpace/CS1/Coords[100 100 10 200 200 150]/Domain[0 2]"
      "/BBox[0 0 400 400]/Function 7 0 R>>/Sp<</ShadingType 2/ColorSpace[/Separation/S/DeviceCMYK 7 0 R]"
      "/Coords[0 0 0 500]/Function[7 0 R]>>/Fa<</ShadingType 3/ColorSpace/DeviceRGB/Coords[0 0 0 1 1 0]"
      "/Extend[true true]/Function[8 0 R 8 0 R 8 0 R]>>/Me 15 0 R/Co 16 0 R"
      "/Fb<</ShadingType 1/ColorSpace/DeviceRGB/Domain[0 1 0 1]/Matrix[300 100 -50 300 20 30]/Function 17 0 R>>"
      ">>>>"
      "/Annots[<</Type/Annot/Subtype/Square/Rect[0 0 100 100]/AP<</N 5 0 R>>>>]>>",
      /* 4 */ stream("", content),
      /* 5 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 100 100]/Matrix[0.5 0 0 0.5 5 5]"
                 "/Resources<</XObject<</Fm1 5 0 R>>>>",
                 "q 0 0 m 100 100 l 0 100 l h W n 0 0 1 rg 0 0 100 100 re f 3 w [2] 0 d 0 0 m 90 10 l S /Fm1 Do Q"),
      /* 6 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8",
                         "\x00\x40\x80\xff"),
      /* 7 */ "<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[0 0 0 1]/N 1>>",
      /* 8 */ "<</FunctionType 2/Domain[0 1]/C0[1 0 0]/C1[0 0 1]/N 2>>",
      /* 9 */
      stream("/Type/XObject/Subtype/Image/Width 3/Height 2/ColorSpace/DeviceCMYK/BitsPerComponent 8"
                 "/SMask 11 0 R/Decode[1 0 0 1 0 1 0 1]",
                 std::string(24, '\x40')),
      /* 10 */ stream("/Type/XObject/Subtype/Image/Width 9/Height 2/ImageMask true/Decode[1 0]",
                          "\x0f\x80\xf0\x00"),
      /* 11 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8",
                          "\x00\x80\xc0\xff"),
      /* 12 */
      stream("/PatternType 1/PaintType 1/TilingType 1/BBox[0 0 20 20]/XStep 25/YStep 20/Matrix[1 0.5 0 1 3 4]"
                 "/Resources<</Pattern<</P1 12 0 R>>>>",
                 "1 0 0 rg 0 0 10 10 re f /Pattern cs /P1 scn 10 10 10 10 re f"),
      /* 13 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 300 300]/Group<</S/Transparency/CS/DeviceGray>>"
                 "/Resources<</ExtGState<</GS3 <</SMask<</S/Luminosity/G 13 0 R>>>>>>>>",
                 "0.7 g 0 0 200 200 re f /GS3 gs 1 g 50 50 100 100 re f"),
      /* 14 */
      stream("/PatternType 1/PaintType 2/TilingType 2/BBox[0 0 4 4]/XStep 6/YStep 6", "0 0 2 2 re f"),
      /* 15: three triangles, coloured through object 8 */
      stream("/ShadingType 4/ColorSpace/DeviceRGB/BitsPerCoordinate 8/BitsPerComponent 8/BitsPerFlag 8"
                 "/Decode[0 600 0 800 0 1]/Function 8 0 R",
             std::string("\x00\x10\x10\x00\x00\xf0\x20\x80\x00\x40\xe0\xff"
                         "\x01\xf0\xf0\x40\x02\x10\x80\xc0", 20)),
      /* 16: a Coons patch in Gray */
      stream("/ShadingType 6/ColorSpace/DeviceGray/BitsPerCoordinate 8/BitsPerComponent 8/BitsPerFlag 8"
                 "/Decode[0 600 0 800 0 1]",
             std::string("\x00\x10\x10\x00\x50\x20\xa0\x10\xf0\x50\xe0\xa0\xf0\xf0\xf0\xf0\xa0"
                         "\xe0\x50\xf0\x10\xa0\x00\x50\x10\x00\x80\xff\x40",
                         29)),
      /* 17: a PostScript calculator function of two inputs */
      stream("/FunctionType 4/Domain[0 1 0 1]/Range[0 1 0 1 0 1]", "{ 2 copy mul 3 1 roll exch 360 mul sin }"),
  };
  return testpdf::numbered(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView content(reinterpret_cast<const char*>(raw), size);
  auto opened = core::DocumentStore::open(core::make_shared_bytes(build_document(content)), false,
                                          fuzz::fuzz_limits());
  if (!opened) return 0;
  render::RenderOptions plain;
  plain.dpi = 36;
  (void)render::render_page(*opened, core::ObjectRef{3, 0}, plain);
  render::RenderOptions other;
  other.matrix = core::Matrix{0.2, 0.1, -0.1, 0.3, 5, -7};
  other.alpha = true;
  other.colorspace = image::PixmapColorspace::Gray;
  other.clip = core::Rect{3, 5, 90, 120};
  (void)render::render_page(*opened, core::ObjectRef{3, 0}, other);
  if (auto svg = render::svg::get_svg_image(*opened, core::ObjectRef{3, 0}, core::Matrix{2, 0, 0, 2, 0, 0})) {
    std::size_t open = 0, close = 0;
    for (std::size_t at = svg->find("<g"); at != std::string::npos; at = svg->find("<g", at + 2)) ++open;
    for (std::size_t at = svg->find("</g>"); at != std::string::npos; at = svg->find("</g>", at + 4)) ++close;
    if (open != close) std::abort();
  }
  return 0;
}
