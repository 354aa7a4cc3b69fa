// The strict paint profile. The input is the content of the only page of a
// small document and, again, of a form XObject that the input may paint
// (itself included), so hostile content is walked at every nesting level.
// The resources offer graphics states of every strictness, colour spaces,
// patterns, shadings, properties, fonts, an image, a form that paints
// itself and one that cannot be decoded. Besides crashes, the target checks
// that the profile keeps its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "content/paint_profile.h"
#include "core/store.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

using testpdf::stream;

Bytes build_document(BytesView content) {
  const std::string resources =
      "<</Font<</F1 5 0 R/F2 6 0 R/F3 99 0 R>>/XObject<</Fm1 11 0 R/Fm2 13 0 R/Im1 12 0 R/Bad 14 0 R/Int 6 0 R>>"
      "/ExtGState<</GS0<</Type/ExtGState/CA 1/ca 0/BM/Normal/SMask/None>>/GS1<</CA 0.5/LW 2/BM/Multiply>>"
      "/GS2 7 0 R/GS3 99 0 R/GS4 6 0 R>>"
      "/ColorSpace<</CS1[/Indexed/DeviceRGB 1<000000FFFFFF>]/CS2/DeviceGray>>"
      "/Pattern<</P1<</PatternType 2>>>>/Shading<</Sh1<</ShadingType 2>>>>"
      "/Properties<</MC1<</Type/OCG/Name(Layer)>>>>>>";
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents[4 0 R 99 0 R 8 0 R]"
      "/Group<</Type/Group/S/Transparency/CS/DeviceRGB>>/Resources 9 0 R>>",
      /* 4 */ stream("", content),
      /* 5 */ "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      /* 6 */ "42",
      /* 7 */ "<</Type/ExtGState/SMask<</S/Luminosity>>/Font[5 0 R 12]>>",
      /* 8 */ stream("", "q Q"),
      /* 9 */ resources,
      /* 10 */ "null",
      /* 11 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 100 100]/Matrix[1 0 0 1 5 5]"
                 "/Resources<</XObject<</Fm1 11 0 R/Fm2 13 0 R>>/Font<</F1 5 0 R>>>>",
                 "q 0 0 m 100 100 l S BT /F1 9 Tf (form) Tj ET /Fm1 Do Q"),
      /* 12 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8",
                          "\x00\x40\x80\xff"),
      /* 13 */ stream("/Subtype/Form/BBox[0 0 1 1]/OC 10 0 R/Group<</S/Transparency>>", content),
      /* 14 */ stream("/Subtype/Form/BBox[0 0 1 1]/Filter/FlateDecode", "not flate"),
  };
  return testpdf::numbered(objects);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView content(reinterpret_cast<const char*>(raw), size);
  auto opened = core::DocumentStore::open(core::make_shared_bytes(build_document(content)), false,
                                          fuzz::fuzz_limits());
  if (!opened) return 0;
  auto page = (*opened)->resolve(3, 0);
  auto resources = (*opened)->resolve(9, 0);
  if (!page || !(*page)->is_dict() || !resources || !(*resources)->is_dict()) return 0;
  using namespace content::paint_profile;
  const PaintProfile p = get_paint_profile(*opened, core::ObjectRef{3, 0}, (*page)->as_dict(),
                                           *(*resources)->as_dict(), ScopeOrigin::Direct);

  // The rules every profile keeps.
  check(p.version == kVersion);
  check(p.complete == p.diagnostics.empty());
  check(!p.resource_scopes.empty() && p.resource_scopes[0].scope_id == "page:3");
  check(p.resource_scopes.size() <= kMaxFormRuns + 1);
  for (const auto& s : p.resource_scopes) {
    check(s.resource_sha256.size() == 64);
    for (std::size_t i = 1; i < s.entries.size(); ++i) {
      const auto& a = s.entries[i - 1];
      const auto& b = s.entries[i];
      check(a.category < b.category || (a.category == b.category && a.name <= b.name));
    }
  }
  for (const auto& o : p.operators) {
    if (o.disposition != Disposition::Supported) check(!p.complete);
    check(o.numeric_operands.size() <= kMaxOperands);
  }
  check(p.inline_images.size() <= p.operators.size());
  return 0;
}
