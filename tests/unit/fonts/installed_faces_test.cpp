/*
 * Checks which installed CJK face is chosen for a character collection and a serif or sans style,
 * and which glyphs of a face have a vertical form. The helpers open a face's bytes with FreeType
 * at its face index, so the tests compare what FreeType itself reports. Both tests depend on fonts
 * installed on the machine and stop at the null check when a face is not found.
 */
#include "fonts/installed_faces.h"

#include <gtest/gtest.h>

#include <string>

#include "fonts/ft_library.h"
#include "mapper_test_support.h"
#include "sfnt_builder.h"

namespace pagewren::fonts {
namespace {

// The face a collection draws from, as FreeType names it.
std::string family_of(const InstalledFace& face) {
  FT_Face f = nullptr;
  const auto b = face.bytes();
  // FreeType reads from the given buffer without copying it, so the bytes must stay valid until
  // FT_Done_Face. The face index picks one font out of a collection file.
  if (ft().FT_New_Memory_Face(thread_ft_library(), b.data(), static_cast<FT_Long>(b.size()),
                              static_cast<FT_Long>(face.face_index()), &f) != 0)
    return "<unreadable>";
  // The name belongs to the FT_Face, so it is copied before the face is released. A face without a
  // family name gives an empty string.
  std::string name = f->family_name ? f->family_name : "";
  ft().FT_Done_Face(f);
  return name;
}

// Gives 0 both for an unreadable face and for a character the face lacks, since glyph 0 is the
// missing glyph. The loop in VerticalForms rules 0 out before asking for a vertical form.
std::uint16_t glyph_of(const InstalledFace& face, char32_t u) {
  FT_Face f = nullptr;
  const auto b = face.bytes();
  if (ft().FT_New_Memory_Face(thread_ft_library(), b.data(), static_cast<FT_Long>(b.size()),
                              static_cast<FT_Long>(face.face_index()), &f) != 0)
    return 0;
  const auto g = static_cast<std::uint16_t>(ft().FT_Get_Char_Index(f, u));
  ft().FT_Done_Face(f);
  return g;
}

TEST(InstalledFaces, FaceOfEachCollection) {
  struct Case {
    std::optional<CidCollection> collection;
    bool serif;
    const char* family;
  };
  // Without a collection the Japanese face is expected, as the last case shows.
  const Case cases[] = {
      {CidCollection::Japan1, false, "Noto Sans CJK JP"}, {CidCollection::Japan1, true, "Noto Serif CJK JP"},
      {CidCollection::Gb1, false, "Noto Sans CJK SC"},    {CidCollection::Cns1, true, "Noto Serif CJK TC"},
      {CidCollection::Korea1, false, "Noto Sans CJK KR"}, {std::nullopt, false, "Noto Sans CJK JP"},
  };
  for (const Case& c : cases) {
    const InstalledFace* face = fontsubst::cjk_face_for(c.collection, c.serif);
    ASSERT_NE(face, nullptr) << c.family << " (scripts/install-deps installs fonts-noto-cjk)";
    EXPECT_EQ(family_of(*face), c.family);
    EXPECT_EQ(face, fontsubst::cjk_face_for(c.collection, c.serif));  // made once
  }
  // The two families share one mapping each.
  EXPECT_EQ(fontsubst::cjk_face_for(CidCollection::Gb1, false)->bytes().data(),
            fontsubst::cjk_face_for(CidCollection::Korea1, false)->bytes().data());
}

TEST(InstalledFaces, VerticalForms) {
  const InstalledFace* face = fontsubst::cjk_face_for(CidCollection::Japan1, false);
  ASSERT_NE(face, nullptr);
  // Punctuation and the long-vowel mark turn or move; letters do not.
  for (char32_t u : {U'\u3001', U'\u3002', U'\u300C', U'\u30FC'}) {
    const std::uint16_t g = glyph_of(*face, u);
    ASSERT_NE(g, 0);
    const auto v = face->vertical_form(g);
    ASSERT_TRUE(v) << std::hex << static_cast<std::uint32_t>(u);
    EXPECT_NE(*v, g);
  }
  EXPECT_FALSE(face->vertical_form(glyph_of(*face, U'A')));
  EXPECT_FALSE(face->vertical_form(glyph_of(*face, U'\u65E5')));
  // Faces without the feature, and what is no font, have none.
  const std::string liberation = pagewren::testing::liberation_sans();
  EXPECT_TRUE(fontsubst::read_vertical_forms(fonts::testing::bytes_of(liberation), 0).empty());
  const std::string junk(64, 'x');
  EXPECT_TRUE(fontsubst::read_vertical_forms(fonts::testing::bytes_of(junk), 0).empty());
  EXPECT_TRUE(fontsubst::read_vertical_forms(face->bytes(), 70000).empty());
}

}  // namespace
}  // namespace pagewren::fonts
