// Text page building on synthetic captures: records, spans, spaces,
// rotation, clipping, images, line grouping and block formation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "text/layout.h"
#include "text/layout_util.h"
#include "text/line_metrics.h"
#include "text/page_memory.h"
#include "text_test_doc.h"

namespace pagewren::text::layout {
namespace {

using content::interp::GlyphList;
using content::interp::GlyphRecord;
using content::interp::CapturedImage;

// Glyphs as text showing records them for an upright font at `size`, one per
// string element, advancing by the given widths (thousandths).
struct Shower {
  double x = 0, y = 0, size = 12, asc = 0.8, desc = -0.2;
  std::string font = "Helvetica";
  std::uint32_t color = 0;
  double char_spacing = 0;
  std::vector<GlyphRecord>* out;

  void show(const std::string& text, double width = 500) { show_one(text, width); }
  void show_each(const std::string& s, double width = 500) {
    for (char c : s) show_one(std::string(1, c), width);
  }
  void show_one(const std::string& text, double width) {
    GlyphRecord g;
    g.trm = Matrix{size, 0, 0, size, x, y};
    g.glyph_box = {0, desc, width / 1000.0, asc};
    g.bbox = Rect{x, y + desc * size, x + width / 1000.0 * size, y + asc * size};
    g.origin = {x, y};
    g.dir = {1, 0};
    g.spacing = {char_spacing, 0};
    g.size = size;
    g.ascender = asc;
    g.descender = desc;
    g.text = text;
    g.font = font;
    g.color = color;
    out->push_back(g);
    x += width / 1000.0 * size + char_spacing;
  }
};

const Rect kLetter{0, 0, 612, 792};

TextPage build(const std::vector<GlyphRecord>& g, std::uint32_t flags = 0, std::int32_t rotation = 0,
               const std::vector<CapturedImage>& images = {}) {
  return build_text_page(GlyphList(g), images, kLetter, rotation, kLetter, std::nullopt, flags);
}

std::string page_text(const TextPage& p) {
  std::string s;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) {
      for (const TextSpan& sp : l.spans) s += sp.text;
      s += "\n";
    }
  }
  return s;
}

TEST(TextPageBuilder, HelloWorldSpan) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 72, .y = 720, .out = &g};
  const double widths[] = {722, 556, 222, 222, 556, 278, 944, 556, 333, 222, 556};
  const std::string text = "Hello World";
  for (std::size_t i = 0; i < text.size(); ++i) sh.show_one(text.substr(i, 1), widths[i]);
  const TextPage p = build(g);
  EXPECT_EQ(p.width, 612);
  EXPECT_EQ(p.height, 792);
  ASSERT_EQ(p.blocks.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines[0].spans.size(), 1u);
  const TextSpan& s = p.blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.text, "Hello World");
  EXPECT_EQ(s.font, "Helvetica");
  EXPECT_EQ(s.flags, 0u);
  EXPECT_DOUBLE_EQ(s.origin.x, 72);
  EXPECT_DOUBLE_EQ(s.origin.y, 72);
  EXPECT_NEAR(s.bbox.x0, 72, 1e-9);
  EXPECT_NEAR(s.bbox.y0, 62.4, 1e-9);
  EXPECT_NEAR(s.bbox.x1, 134.004, 1e-9);
  EXPECT_NEAR(s.bbox.y1, 74.4, 1e-9);
  EXPECT_EQ(s.chars.size(), 11u);
  for (const TextChar& c : s.chars) EXPECT_FALSE(c.synthetic);
  EXPECT_EQ(p.blocks[0].number, 0u);
  EXPECT_EQ(p.blocks[0].type, 0);
  EXPECT_EQ(p.blocks[0].lines[0].number, 0u);
  // The span quad covers the glyph quads along the direction.
  EXPECT_NEAR(s.quad().ul.x, 72, 1e-9);
  EXPECT_NEAR(s.quad().lr.x, 134.004, 1e-9);
  EXPECT_NEAR(s.quad().ul.y, 62.4, 1e-9);
  EXPECT_NEAR(s.quad().lr.y, 74.4, 1e-9);
}

TEST(TextPageBuilder, FontFlags) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"Times-Bold", 20},     {"Arial-BoldItalicMT", 18}, {"Helvetica-Oblique", 2}, {"CourierNewPSMT", 8},
      {"DejaVuSansMono", 8},  {"NotoSerif-Regular", 4},   {"PT Sans Serif", 0},     {"TimesNewRomanPS", 4},
      {"Helvetica-Black", 16}, {"F1", 0},                  {"ARIAL-BOLD", 16},       {"Garamond-Italic", 6},
  };
  for (auto [name, flags] : cases) EXPECT_EQ(font_flags(name), flags) << name;
}

TEST(TextPageBuilder, DisplayFontNameFromResources) {
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>")
      .add(4, "<</Type/Font/Subtype/Type1/BaseFont/ABCDEF+Garamond-Italic>>");
  auto store = testdoc::open(b);
  ASSERT_TRUE(store);
  core::Dictionary fonts;
  fonts.set("F1", core::PdfObject(core::ObjectRef{4, 0}));
  const FontContext ctx{fonts, store};
  EXPECT_EQ(display_font_name("F1", ctx), std::make_pair(std::string("Garamond-Italic"), 6u));
  EXPECT_EQ(display_font_name("F1", std::nullopt), std::make_pair(std::string("F1"), 0u));
  EXPECT_EQ(display_font_name("F9", ctx), std::make_pair(std::string("F9"), 0u));
}

TEST(TextPageBuilder, EmptyTextAndLigatures) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 72, .y = 700, .out = &g};
  sh.show("");
  sh.show("fi");
  const TextPage p = build(g);
  ASSERT_EQ(p.blocks.size(), 1u);
  const TextSpan& s = p.blocks[0].lines[0].spans[0];
  ASSERT_EQ(s.chars.size(), 3u);
  EXPECT_EQ(s.chars[0].c, 0xFFFDu);
  EXPECT_EQ(s.chars[1].c, U'f');
  EXPECT_EQ(s.chars[2].c, U'i');
  EXPECT_EQ(s.chars[1].bbox, s.chars[2].bbox);
  EXPECT_EQ(s.chars[1].quad(), s.chars[2].quad());
  EXPECT_EQ(s.chars[1].origin, s.chars[2].origin);
  EXPECT_EQ(s.chars[1].seq, s.chars[2].seq);
  EXPECT_EQ(s.text, "\xEF\xBF\xBD" "fi");
}

// Two glyphs of size 10 (ascender 1, descender 0) with a gap between them.
std::vector<GlyphRecord> two_glyphs(double gap) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 100, .y = 700, .size = 10, .asc = 1, .desc = 0, .out = &g};
  sh.show("a");
  sh.x += gap;
  sh.show("b");
  return g;
}

TEST(TextPageBuilder, SyntheticSpaceThreshold) {
  struct Case {
    double gap;
    std::uint32_t flags;
    const char* text;
  } cases[] = {
      {0.15 * 10, 0, "ab"},
      {0.15 * 10 + 1e-9, 0, "a b"},
      {5, 0, "a b"},
      {5, TEXT_INHIBIT_SPACES, "ab"},
  };
  for (const Case& c : cases) {
    const TextPage p = build(two_glyphs(c.gap), c.flags);
    EXPECT_EQ(page_text(p), std::string(c.text) + "\n") << c.gap;
  }
  // The space carries the seq of the glyph before it; boxes do not grow.
  const TextPage p = build(two_glyphs(5));
  const TextSpan& s = p.blocks[0].lines[0].spans[0];
  ASSERT_EQ(s.chars.size(), 3u);
  EXPECT_TRUE(s.chars[1].synthetic);
  EXPECT_EQ(s.chars[1].seq, 0u);
  EXPECT_DOUBLE_EQ(s.chars[1].bbox.x0, 105);
  EXPECT_DOUBLE_EQ(s.chars[1].bbox.x1, 110);
  EXPECT_DOUBLE_EQ(s.bbox.x1, 115);
}

// A character's matrix, quad, rendered size and subset name come from its
// glyph (a synthetic space: the next glyph's, with its own box as quad), and
// stay readable in a copy of the span after the page is gone.
TEST(TextPageBuilder, CharacterShapesOutliveThePage) {
  std::vector<GlyphRecord> g = two_glyphs(5);
  g[1].subset_name = std::make_shared<const std::string>("ABCDEF+Helvetica");
  std::optional<TextSpan> copy;
  {
    const TextPage p = build(g);
    copy = p.blocks[0].lines[0].spans[0];
  }
  const TextSpan& s = *copy;
  ASSERT_EQ(s.text, "a b");
  const TextChar &a = s.chars[0], &space = s.chars[1], &b = s.chars[2];
  // Upright glyphs of size 10 in text space (y down): ascender 1, descender 0.
  EXPECT_EQ(a.matrix(), (Matrix{10, 0, 0, -10, 100, 92}));
  EXPECT_EQ(a.quad(), (Quad{{100, 82}, {105, 82}, {100, 92}, {105, 92}}));
  EXPECT_EQ(b.matrix(), (Matrix{10, 0, 0, -10, 110, 92}));
  EXPECT_EQ(b.quad(), (Quad{{110, 82}, {115, 82}, {110, 92}, {115, 92}}));
  EXPECT_EQ(space.matrix(), b.matrix());
  EXPECT_EQ(space.quad(), (Quad{{105, 82}, {110, 82}, {105, 92}, {110, 92}}));
  for (const TextChar& c : s.chars) EXPECT_EQ(c.rendered_size(), 10);
  EXPECT_EQ(a.subset_name(), nullptr);
  ASSERT_NE(b.subset_name(), nullptr);
  EXPECT_EQ(*b.subset_name(), "ABCDEF+Helvetica");
  EXPECT_EQ(space.subset_name(), b.subset_name());
  // Hand-made from its values, a character reads back the same.
  TextSpan other;
  const TextChar made = make_char(other, char_values(space));
  EXPECT_EQ(made.quad(), space.quad());
  EXPECT_EQ(made.matrix(), space.matrix());
  EXPECT_EQ(made.bbox, space.bbox);
  EXPECT_TRUE(made.synthetic);
  EXPECT_EQ(*made.subset_name(), "ABCDEF+Helvetica");
}

TEST(TextPageBuilder, ShapeRecordsStayPutAndKeepTheirNames) {
  // Records are added past the first chunk (room for 2) and past several
  // more; names come first, alternate and repeat. Every record keeps its
  // values where it was written and its name alive after the callers let
  // theirs go; hand-made values stay put as more are added.
  auto shapes = std::make_shared<CharShapes>(2);
  std::vector<const CharShape*> made;
  std::vector<const std::string*> names;
  for (int i = 0; i < 100; ++i) {
    SharedName name;
    if (i % 3 != 0) name = std::make_shared<const std::string>("ABCDEF+Font" + std::to_string(i % 7));
    made.push_back(shapes->add(LinearPart{double(i), 0, 0, 1}, Rect{0, 0, 1, 1}, i, name));
    names.push_back(made.back()->subset_name);
  }
  std::vector<const CharValues*> given;
  for (int i = 0; i < 50; ++i) {
    CharValues v;
    v.c = 'a' + i % 26;
    v.subset_name = std::make_shared<const std::string>("GHIJKL+Hand");
    given.push_back(shapes->add(v));
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(made[i]->linear.a, i) << i;
    EXPECT_EQ(made[i]->rendered_size, i) << i;
    EXPECT_EQ(made[i]->subset_name, names[i]) << i;
    if (i % 3 == 0) {
      EXPECT_EQ(names[i], nullptr) << i;
    } else {
      ASSERT_NE(names[i], nullptr) << i;
      EXPECT_EQ(*names[i], "ABCDEF+Font" + std::to_string(i % 7)) << i;
    }
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(given[i]->c, std::uint32_t('a' + i % 26)) << i;
    EXPECT_EQ(*given[i]->subset_name, "GHIJKL+Hand") << i;
  }
}

TEST(TextPageBuilder, LetterSpacedWordHasNoSpaces) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 100, .y = 700, .size = 10, .asc = 1, .desc = 0, .char_spacing = 2.5, .out = &g};
  sh.show_each("WORD");
  EXPECT_EQ(page_text(build(g)), "WORD\n");
}

TEST(TextPageBuilder, SuperscriptGetsOwnSpan) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 100, .y = 700, .size = 10, .asc = 1, .desc = 0, .out = &g};
  sh.show_each("xyz");
  sh.y = 703;
  sh.show("2");
  const TextPage p = build(g);
  ASSERT_EQ(p.blocks.size(), 1u);
  const TextLine& l = p.blocks[0].lines[0];
  ASSERT_EQ(l.spans.size(), 2u);
  EXPECT_EQ(l.spans[0].flags, 0u);
  EXPECT_EQ(l.spans[1].flags, FLAG_SUPERSCRIPT);
  EXPECT_EQ(l.spans[1].text, "2");
}

TEST(TextPageBuilder, RightToLeftLine) {
  // Hebrew shown left to right on the page (visual order) with a Latin word.
  std::vector<GlyphRecord> g;
  Shower sh{.x = 100, .y = 700, .size = 10, .asc = 1, .desc = 0, .out = &g};
  sh.show("\xD7\x91");  // bet
  sh.show("\xD7\x90");  // alef
  sh.x += 5;
  sh.show("A");
  sh.show("B");
  sh.x += 5;
  sh.show("\xD7\x93");  // dalet
  sh.show("\xD7\x92");  // gimel
  const TextPage p = build(g);
  // Reading order right to left, the Latin word kept left to right, and the
  // word gaps still become spaces.
  EXPECT_EQ(page_text(p), "\xD7\x92\xD7\x93 AB \xD7\x90\xD7\x91\n");
  // A line of one glyph is never reordered.
  std::vector<GlyphRecord> one;
  Shower s1{.x = 100, .y = 700, .out = &one};
  s1.show("\xD7\x90");
  EXPECT_EQ(page_text(build(one)), "\xD7\x90\n");
}

TEST(TextPageBuilder, RepeatedSpaceGlyphIsDropped) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 100, .y = 700, .size = 10, .asc = 1, .desc = 0, .out = &g};
  sh.show("a");
  sh.show(" ");
  sh.show("b");
  // Other text, then the same space drawn again over the first one.
  Shower other{.x = 100, .y = 600, .size = 10, .asc = 1, .desc = 0, .out = &g};
  other.show_each("zz");
  Shower again{.x = 105, .y = 700, .size = 10, .asc = 1, .desc = 0, .out = &g};
  again.show(" ");
  EXPECT_EQ(page_text(build(g)), "a b\nzz\n");
}

TEST(TextPageBuilder, RotationAndPageBox) {
  struct Case {
    Rect box;
    std::int32_t rot;
    Matrix m;
    double w, h;
  } cases[] = {
      {{0, 0, 612, 792}, 0, {1, 0, 0, -1, 0, 792}, 612, 792},
      {{612, 792, 0, 0}, 0, {1, 0, 0, -1, 0, 792}, 612, 792},
      {{0, 0, 612, 792}, 90, {0, 1, 1, 0, 0, 0}, 792, 612},
      {{0, 0, 612, 792}, -270, {0, 1, 1, 0, 0, 0}, 792, 612},
      {{0, 0, 612, 792}, 45, {1, 0, 0, -1, 0, 792}, 612, 792},
      {{10, 20, 110, 220}, 180, {-1, 0, 0, 1, 110, -20}, 100, 200},
      {{10, 20, 110, 220}, -90, {0, -1, -1, 0, 220, 110}, 200, 100},
  };
  for (const Case& c : cases) {
    const PageTransform t = page_transform(c.box, c.rot);
    EXPECT_EQ(t.matrix, c.m) << c.rot;
    EXPECT_EQ(t.width, c.w);
    EXPECT_EQ(t.height, c.h);
  }
  // Rotation 90: a glyph at the page's lower-left corner lands at (0, 0).
  std::vector<GlyphRecord> g;
  Shower sh{.x = 0, .y = 0, .out = &g};
  sh.show("x");
  const TextPage p = build(g, 0, 90);
  EXPECT_EQ(p.width, 792);
  EXPECT_EQ(p.height, 612);
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].lines[0].spans[0].origin, (Point{0, 0}));
  EXPECT_NEAR(p.blocks[0].lines[0].dir.y, 1, 1e-12);
}

TEST(TextPageBuilder, ClipKeepsSeqNumbers) {
  std::vector<GlyphRecord> g;
  Shower sh{.x = 100, .y = 700, .out = &g};
  sh.show("a");
  sh.x = -1;  // exactly 1 unit outside: kept
  sh.show("b");
  sh.x = -1.5;  // dropped
  sh.y = 500;
  sh.show("c");
  sh.x = 300;
  sh.show("d");
  const TextPage p = build(g);
  std::vector<std::uint64_t> seqs;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) {
      for (const TextSpan& s : l.spans) {
        for (const TextChar& c : s.chars) {
          if (!c.synthetic) seqs.push_back(c.seq);
        }
      }
    }
  }
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{0, 1, 3}));
}

TEST(TextPageBuilder, ImageBlocksAndNumbering) {
  std::vector<GlyphRecord> g;
  for (int i = 0; i < 3; ++i) {
    Shower sh{.x = 72, .y = 700.0 - 100 * i, .out = &g};
    sh.show_each("line");
    sh.x = 72;
    sh.y -= 14;
    sh.show_each("more");
  }
  std::vector<CapturedImage> images(2);
  images[0].ctm = Matrix{100, 0, 0, 50, 300, 100};
  images[0].width = 10;
  images[0].key = "Im1";
  images[1].ctm = Matrix{10, 0, 0, 10, 0, 0};
  const TextPage p = build(g, 0, 0, images);
  ASSERT_EQ(p.blocks.size(), 5u);
  std::uint64_t line_no = 0;
  for (std::size_t i = 0; i < p.blocks.size(); ++i) {
    EXPECT_EQ(p.blocks[i].number, i);
    for (const TextLine& l : p.blocks[i].lines) EXPECT_EQ(l.number, line_no++);
  }
  EXPECT_EQ(line_no, 6u);
  const TextBlock& im = p.blocks[3];
  EXPECT_EQ(im.type, 1);
  EXPECT_TRUE(im.lines.empty());
  EXPECT_EQ(im.seq, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(im.image);
  EXPECT_EQ(im.image->width, 10u);
  EXPECT_EQ(im.image->key, "Im1");
  EXPECT_EQ(im.bbox, (Rect{300, 642, 400, 692}));
  EXPECT_EQ(p.blocks[4].bbox, (Rect{0, 782, 10, 792}));

  // With a target, an image that only touches it along an edge gets no block.
  const TextPage t = build_text_page_from_capture({}, images, kLetter, 0, Matrix{}, Rect{400, 0, 612, 792}, 0);
  EXPECT_TRUE(t.blocks.empty());
  EXPECT_EQ(t.width, 212);
}

// A huge page whose caller hands its captured list over frees the list
// before its lines are assembled, below full detail, and reads exactly as
// it does without: the glyphs' texts (inline ones, ones kept in the list's
// pool, empty ones) are copied out first.
TEST(TextPageBuilder, HugePageLetsGoOfItsCapture) {
  std::vector<GlyphRecord> recs;
  Shower sh{.size = 2, .out = &recs};
  for (int row = 0; row < 280; ++row) {
    sh.x = 20;
    sh.y = 780 - 2.6 * row;
    sh.show_each("lines of text", 500);
    sh.show("\xC3\xA9");     // two bytes, kept inline
    sh.show("longer text");  // kept in the pool
    sh.show("");             // none: U+FFFD
    sh.x += 4;
    for (int k = 0; k < 110; ++k) sh.show_each(k % 7 ? "a" : "Z", 500);
  }
  ASSERT_GE(recs.size(), kHugePageGlyphs);
  const PageTransform t = page_transform(kLetter, 0);
  for (TextDetail detail : {TextDetail::kSpanText, TextDetail::kPlain, TextDetail::kFull}) {
    GlyphList kept(recs), handed(recs);
    const TextPage a =
        assemble_text_page(kept, {}, t.matrix, t.width, t.height, kLetter, std::nullopt, std::nullopt, 0, detail);
    const TextPage b = assemble_text_page(handed, {}, t.matrix, t.width, t.height, kLetter, std::nullopt, std::nullopt,
                                          0, detail, &handed);
    EXPECT_EQ(page_text(b), page_text(a)) << static_cast<int>(detail);
    EXPECT_NE(page_text(a).find("lines of text\xC3\xA9longer text\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(kept.size(), recs.size());
    EXPECT_EQ(handed.size(), detail == TextDetail::kFull ? recs.size() : 0u) << static_cast<int>(detail);
  }
  // A page under the huge size keeps its list.
  recs.resize(1000);
  GlyphList small(recs);
  assemble_text_page(small, {}, t.matrix, t.width, t.height, kLetter, std::nullopt, std::nullopt, 0,
                     TextDetail::kSpanText, &small);
  EXPECT_EQ(small.size(), recs.size());
}

// Everything a page holds that a caller reads, numbers exactly: blocks,
// lines, spans and their characters with their quads.
std::string page_shape(const TextPage& p) {
  std::string s;
  const auto num = [&](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %a", v);
    s += buf;
  };
  const auto rect = [&](const Rect& r) {
    num(r.x0);
    num(r.y0);
    num(r.x1);
    num(r.y1);
  };
  const auto point = [&](Point q) {
    num(q.x);
    num(q.y);
  };
  for (const TextBlock& b : p.blocks) {
    s += "block";
    rect(b.bbox);
    for (const TextLine& l : b.lines) {
      s += "\n line";
      rect(l.bbox);
      point(l.dir);
      for (const TextSpan& sp : l.spans) {
        s += "\n  span " + sp.text + " " + sp.font;
        rect(sp.bbox);
        point(sp.origin);
        num(sp.rendered_size);
        for (const TextChar& c : sp.chars) {
          s += "\n   char " + std::to_string(c.c) + (c.synthetic ? "s" : "");
          point(c.origin);
          rect(c.bbox);
          const Quad q = c.quad();
          for (Point corner : {q.ul, q.ur, q.ll, q.lr}) point(corner);
        }
      }
    }
    s += "\n";
  }
  return s;
}

// A huge page whose caller can capture it again lets go of each captured
// record as soon as the builder has read it, and reads exactly as it does
// with its list kept. A page with a header row to merge, whose line reads
// the records again, is built from a new capture instead (taken once); a
// page at full detail keeps its list and never captures again.
TEST(TextPageBuilder, HugePageLettingGoOfItsRecordsReadsTheSame) {
  // Columns of 2-point text under a title that runs across their gutter:
  // the two columns on one set of baselines, a third between them on
  // baselines half a line lower. Without the title, only the columns.
  constexpr double kHeight = 7700;
  const auto page = [&](bool title) {
    std::vector<GlyphRecord> recs;
    Shower sh{.size = 16, .out = &recs};
    if (title) {
      sh.x = 60;
      sh.y = kHeight - 40;
      sh.show_each("TITLEACROSS", 500);
      sh.x = 153;
      sh.show_each("THECOLUMNSOFTHEWHOLEPAGES", 500);
    }
    sh.size = 10;
    for (int k = 0; k < 620; ++k) {
      for (const auto& [x, y] : {std::pair{50.0, 100.0 + 12 * k}, std::pair{290.0, 100.0 + 12 * k},
                                 std::pair{156.0, 106.0 + 12 * k}}) {
        sh.x = x;
        sh.y = kHeight - y;
        sh.show_each("abcdefghijklmnopqrs" + std::to_string(k % 10), 500);
      }
    }
    return recs;
  };
  const PageTransform t = page_transform(Rect{0, 0, 612, kHeight}, 0);
  for (const bool title : {false, true}) {
    const std::vector<GlyphRecord> recs = page(title);
    ASSERT_GE(recs.size(), kHugePageGlyphs);
    for (TextDetail detail : {TextDetail::kSpanText, TextDetail::kPlain, TextDetail::kFull}) {
      const std::string name = std::string(title ? "title" : "columns") + " " + std::to_string(int(detail));
      GlyphList kept(recs), handed(recs);
      int captures = 0;
      const auto recapture = [&] {
        ++captures;
        return GlyphList(recs);
      };
      const TextPage a =
          assemble_text_page(kept, {}, t.matrix, t.width, t.height, std::nullopt, std::nullopt, std::nullopt, 0, detail);
      const TextPage b = assemble_text_page(handed, {}, t.matrix, t.width, t.height, std::nullopt, std::nullopt,
                                            std::nullopt, 0, detail, &handed, recapture);
      EXPECT_EQ(page_shape(b), page_shape(a)) << name;
      EXPECT_NE(page_text(a).find("abcdefghijklmnopqrs3"), std::string::npos) << name;
      EXPECT_EQ(page_text(a).find("TITLEACROSS") != std::string::npos, title) << name;
      EXPECT_EQ(captures, title && detail != TextDetail::kFull ? 1 : 0) << name;
      EXPECT_EQ(handed.size(), detail == TextDetail::kFull ? recs.size() : 0u) << name;
    }
  }
}

// The same through a document's page, captured again by the page builder
// itself: the page of the test above, in a content stream, reads exactly
// as the page built from a capture that is kept, its title merged whole.
TEST(TextPageBuilder, HugeDocumentPageWithAHeaderReadsAsItsKeptCapture) {
  std::string content = "BT /F1 16 Tf 1 0 0 1 60 7660 Tm (TITLEACROSS) Tj 1 0 0 1 153 7660 Tm "
                        "(THECOLUMNSOFTHEWHOLEPAGES) Tj /F1 10 Tf\n";
  for (int k = 0; k < 620; ++k) {
    const std::string text = "(abcdefghijklmnopqrs" + std::to_string(k % 10) + ") Tj\n";
    const std::string y = std::to_string(7600 - 12 * k), lower = std::to_string(7594 - 12 * k);
    content += "1 0 0 1 50 " + y + " Tm " + text + "1 0 0 1 290 " + y + " Tm " + text + "1 0 0 1 156 " + lower +
               " Tm " + text;
  }
  content += "ET\n";
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += "500 ";
  widths += "]";
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 7700]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/FirstChar 32/LastChar 126/Widths" + widths + ">>");
  auto store = testdoc::open(b);
  ASSERT_TRUE(store);
  const core::ObjectRef ref{3, 0};
  for (TextDetail detail : {TextDetail::kSpanText, TextDetail::kPlain}) {
    const TextPage handed = text_page_for_page(store, ref, 0, detail);
    const std::optional<PageRun> run = run_page(store, ref);
    ASSERT_TRUE(run);
    ASSERT_GE(run->capture.glyphs.size(), kHugePageGlyphs);
    const TextPage kept = text_page_for_run(store, *run, 0, detail);
    EXPECT_EQ(page_shape(handed), page_shape(kept)) << int(detail);
    // The title's line is the merge's, assembled in full: its characters
    // have their quads.
    ASSERT_FALSE(kept.blocks.empty());
    const TextLine& title = kept.blocks[0].lines.at(0);
    ASSERT_FALSE(title.spans.empty());
    EXPECT_EQ(title.spans[0].text, "TITLEACROSS THECOLUMNSOFTHEWHOLEPAGES");
    ASSERT_FALSE(title.spans[0].chars.empty());
    EXPECT_NE(title.spans[0].chars[0].quad(), Quad{}) << int(detail);
  }
}

// The builder hands its records to the line grouping a stretch at a time
// as it makes them, and leaves out glyphs outside the clip: a page whose
// every other line lies off the page reads exactly as the page made of the
// lines on it, at every detail.
TEST(TextPageBuilder, GlyphsLeftOutByTheClipLeaveTheRestAsTheyRead) {
  std::vector<GlyphRecord> all, on_page;
  Shower sh{.size = 9, .out = &all};
  Shower only{.size = 9, .out = &on_page};
  for (int row = 0; row < 40; ++row) {
    const bool off = row % 2 == 1 || row >= 34;
    const std::string text = "row of text " + std::to_string(row) + " with some words in it";
    sh.x = only.x = 30;
    sh.y = only.y = off ? 900 + row : 760 - 11.0 * row;
    sh.show_each(text);
    if (!off) only.show_each(text);
  }
  ASSERT_GT(all.size(), 1200u);
  const PageTransform t = page_transform(kLetter, 0);
  for (TextDetail detail : {TextDetail::kSpanText, TextDetail::kPlain, TextDetail::kFull}) {
    const TextPage a = assemble_text_page(GlyphList(all), {}, t.matrix, t.width, t.height, kLetter, std::nullopt,
                                          std::nullopt, 0, detail);
    const TextPage b = assemble_text_page(GlyphList(on_page), {}, t.matrix, t.width, t.height, kLetter,
                                          std::nullopt, std::nullopt, 0, detail);
    EXPECT_EQ(page_text(a), page_text(b)) << static_cast<int>(detail);
    for (int row = 0; row < 40; ++row) {
      const std::string text = "row of text " + std::to_string(row) + " with some words in it\n";
      const bool off = row % 2 == 1 || row >= 34;
      EXPECT_EQ(page_text(a).find(text) == std::string::npos, off) << row << " " << static_cast<int>(detail);
    }
  }
}

TEST(TextPageBuilder, EmptyCapture) {
  const TextPage p = build({});
  EXPECT_TRUE(p.blocks.empty());
  EXPECT_EQ(p.width, 612);
}

LayoutGlyph lg(double x0, double y0, double x1, double y1, double base, double size, std::string text = "x") {
  LayoutGlyph g;
  g.text = std::move(text);
  g.own_run().font = "F";
  g.bbox = {x0, y0, x1, y1};
  g.origin = {x0, base};
  g.own_run().size = size;
  g.own_run().ascender = 1;
  g.own_run().descender = 0;
  g.own_run().matrix = Matrix{size, 0, 0, -size, x0, base};
  g.own_run().box = Rect{0, (base - y1) / size, (x1 - x0) / size, (base - y0) / size};
  return g;
}

// Layout records stay small: text and font name are views, not strings, and
// what a run's glyphs share is kept once, in the run.
static_assert(sizeof(GlyphString) == 16);
static_assert(sizeof(LayoutGlyph) <= 80);

// A glyph string set from a string owns a copy that survives the string
// and every copy of the glyph; a borrowed one points at what it was given.
TEST(LayoutGlyphText, OwnedAndBorrowed) {
  std::vector<LayoutGlyph> glyphs;
  {
    std::string text = "\xEF\xAC\x83 and more than a few bytes";
    std::string font = "Helvetica-Bold";
    LayoutGlyph g;
    g.text = text;
    g.own_run().font = font;
    text.assign(text.size(), 'x');
    font.assign(font.size(), 'y');
    glyphs.push_back(g);
    glyphs.push_back(std::move(g));
    EXPECT_TRUE(g.text.empty());  // moved from
  }
  glyphs.reserve(100);  // moves them
  std::vector<LayoutGlyph> copies = glyphs;
  glyphs.clear();
  for (const LayoutGlyph& g : copies) {
    EXPECT_EQ(g.text, std::string_view("\xEF\xAC\x83 and more than a few bytes"));
    EXPECT_EQ(g.font().str(), "Helvetica-Bold");
  }
  EXPECT_TRUE(copies[0].font() == copies[1].font());
  copies[1] = copies[0];
  copies[0] = copies[0];
  EXPECT_EQ(copies[1].text, copies[0].text);

  const std::string kept = "abc";
  const GlyphString b = GlyphString::borrowed(kept);
  EXPECT_EQ(b.data(), kept.data());
  const GlyphString c = b;
  EXPECT_EQ(c.data(), kept.data());
  EXPECT_TRUE(c == GlyphString("abc"));
  EXPECT_FALSE(c == GlyphString("abd"));
  EXPECT_TRUE(GlyphString() == GlyphString(""));
}

TEST(LineGrouping, EffectiveSize) {
  LayoutGlyph g = lg(0, 490, 5, 500, 500, 100);
  EXPECT_DOUBLE_EQ(effective_size(g), 10);
  g.own_run().dir = {0.6, 0.8};
  g.own_run().size = 12;
  EXPECT_DOUBLE_EQ(effective_size(g), 12);
  LayoutGlyph flat = lg(0, 500, 5, 500, 500, std::nan(""));
  EXPECT_EQ(effective_size(flat), kEps);
}

TEST(LineGrouping, ShortFragmentJoinsHole) {
  std::vector<LayoutGlyph> g;
  for (double x = 100; x < 180; x += 8) g.push_back(lg(x, 490, x + 8, 500, 500, 10));
  for (double x = 186; x < 300; x += 8) g.push_back(lg(x, 490, x + 8, 500, 500, 10));
  g.push_back(lg(182, 488, 184, 494, 494, 6, "B"));
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  auto [lines, merges] = group_lines(g, true);
  ASSERT_EQ(lines.size(), 1u);
  std::string text;
  for (const TextSpan& s : lines[0].spans) text += s.text;
  EXPECT_EQ(text.size(), g.size());
  EXPECT_EQ(text.substr(10, 1), "B");
  // A fragment over a glyph of the long line stays apart.
  g.back() = lg(150, 488, 152, 494, 494, 6, "B");
  EXPECT_EQ(group_lines(g, true).first.size(), 2u);
}

// Glyphs whose facts are not read off their boxes (an origin or box edge
// on an axis) group and assemble exactly as those that are: a page
// touching the axes reads as the same page moved clear of them, where every
// glyph is read off its box.
TEST(LineGrouping, GlyphsOnTheAxesReadAsTheSamePageMovedOff) {
  auto page = [](double d) {
    std::vector<LayoutGlyph> g;
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < 8; ++i) {
        const double x = d + 6 * i + (i >= 4 ? 6 : 0), base = d + 14 * r;
        g.push_back(lg(x, base - 10, x + 6, base, base, 10, std::string(1, static_cast<char>('a' + i))));
      }
    }
    g.push_back(lg(d + 20, d - 13, d + 22, d - 7, d - 7, 6, "s"));  // a subscript under the first row
    for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
    return g;
  };
  const auto on_axes = group_lines(page(0), false, TextDetail::kFull);
  const auto moved = group_lines(page(100), false, TextDetail::kFull);
  ASSERT_EQ(on_axes.first.size(), moved.first.size());
  for (std::size_t i = 0; i < moved.first.size(); ++i) {
    const TextLine& a = on_axes.first[i];
    const TextLine& b = moved.first[i];
    ASSERT_EQ(a.spans.size(), b.spans.size()) << i;
    for (std::size_t k = 0; k < a.spans.size(); ++k) {
      EXPECT_EQ(a.spans[k].text, b.spans[k].text) << i;
      EXPECT_EQ(a.spans[k].flags, b.spans[k].flags) << i;
    }
    EXPECT_EQ(a.bbox.x0 + 100, b.bbox.x0) << i;
    EXPECT_EQ(a.bbox.y0 + 100, b.bbox.y0) << i;
    EXPECT_EQ(a.bbox.x1 + 100, b.bbox.x1) << i;
  }
  EXPECT_EQ(moved.first.size(), 7u);
}

TEST(LineGrouping, ClusterToleranceAndSubSplit) {
  // Offsets differ by exactly the tolerance: one line; a hair more: two.
  const double tol = 0.5 * 10 + 1e-6;
  for (auto [d, n] : {std::pair{tol, 1u}, std::pair{tol + 1e-5, 2u}}) {
    std::vector<LayoutGlyph> g{lg(0, 490, 5, 500, 500, 10), lg(5, 490 + d, 10, 500 + d, 500 + d, 10)};
    g[1].seq = 1;
    EXPECT_EQ(group_lines(g, false).first.size(), n) << d;
  }
  // A big glyph's cluster takes small glyphs on two baselines; the segment
  // splits into two lines.
  std::vector<LayoutGlyph> g{lg(0, 480, 10, 500, 500, 20), lg(10, 496.2, 12, 500.2, 500.2, 4),
                             lg(12, 505.5, 14, 509.5, 509.5, 4)};
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  auto [lines, merges] = group_lines(g, true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].seq, 0u);
  EXPECT_EQ(lines[1].seq, 2u);
  EXPECT_TRUE(merges.empty());
}

// The text of each grouped line, its synthetic spaces included.
std::vector<std::string> line_texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const TextLine& l : lines) {
    std::string& t = out.emplace_back();
    for (const TextSpan& s : l.spans) t += s.text;
  }
  return out;
}

// Glyphs 6 wide and 10 high on baseline `base`, one per letter of each
// word, words `space` apart, from x.
std::vector<LayoutGlyph> words_at(double x, double base, std::initializer_list<std::pair<const char*, double>> words) {
  std::vector<LayoutGlyph> g;
  for (const auto& [word, space] : words) {
    for (const char* c = word; *c != 0; ++c) {
      g.push_back(lg(x, base - 10, x + 6, base, base, 10, std::string(1, *c)));
      x += 6;
    }
    x += space;
  }
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  return g;
}

TEST(LineGrouping, WideGapsCutRowsUnlessTheyAreStretchedWordSpaces) {
  struct Case {
    const char* name;
    double word_space, wide_gap;
    std::size_t lines;
  } cases[] = {
      {"justified: 4-point word spaces, 9-point sentence space", 4, 9, 1},
      {"a gap of 2.5 word spaces cuts", 4, 10, 2},
      {"tight word spaces, a column's gap", 2, 8, 2},
  };
  for (const Case& c : cases) {
    auto g = words_at(100, 500, {{"ab", c.word_space}, {"cd", c.word_space}, {"ef.", c.wide_gap}, {"gh", c.word_space},
                                 {"ij", 0}});
    EXPECT_EQ(group_lines(g, false).first.size(), c.lines) << c.name;
  }
  // Fewer than three word spaces: any gap of 0.8 sizes cuts, as before.
  auto g = words_at(100, 500, {{"ab", 4}, {"cd", 9}, {"ef", 0}});
  EXPECT_EQ(group_lines(g, false).first.size(), 2u);
}

TEST(LineGrouping, TextDrawnTwiceAtOnePlaceCountsOnce) {
  auto first = words_at(100, 500, {{"self", 0}});
  auto again = words_at(100.4, 500.2, {{"self", 0}});
  for (LayoutGlyph& g : again) first.push_back(g);
  for (std::size_t i = 0; i < first.size(); ++i) first[i].seq = i;
  EXPECT_EQ(line_texts(group_lines(first, false).first), std::vector<std::string>{"self"});
  // Glyphs without width drawn at one advance all stay.
  std::vector<LayoutGlyph> dots;
  for (int i = 0; i < 3; ++i) dots.push_back(lg(100, 490, 100, 500, 500, 10, "."));
  for (std::size_t i = 0; i < dots.size(); ++i) dots[i].seq = i;
  EXPECT_EQ(line_texts(group_lines(dots, false).first), std::vector<std::string>{"..."});
}

// The capture order (seq) of each line's characters, synthetic ones left out.
std::vector<std::vector<std::uint64_t>> line_seqs(const std::vector<TextLine>& lines) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const TextLine& l : lines) {
    auto& seqs = out.emplace_back();
    for (const TextSpan& s : l.spans) {
      for (const TextChar& c : s.chars) {
        if (!c.synthetic) seqs.push_back(c.seq);
      }
    }
  }
  return out;
}

TEST(LineGrouping, GlyphJoinsOldestClusterEvenWhenMeasuredLikeAnEarlierGlyph) {
  // Size-10 glyphs (tolerance 5) on offsets 0, 4, 8, 4, 8, 12: the one at 8
  // is too far from the cluster opened at 0 and opens its own; a later glyph
  // at 4 still goes to the first cluster, and the later ones at 8 and 12 to
  // the second, whatever cluster the glyph before them took.
  const double offsets[] = {0, 4, 8, 4, 8, 12};
  std::vector<LayoutGlyph> g;
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    const double x = 5.0 * static_cast<double>(i), base = 500 + offsets[i];
    g.push_back(lg(x, base - 10, x + 5, base, base, 10));
    g.back().seq = i;
  }
  const auto [lines, merges] = group_lines(g, true);
  EXPECT_EQ(line_seqs(lines), (std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {2, 4, 5}}));
}

TEST(LineGrouping, StrayBlankNeighboursMustBeOnTheLine) {
  // An "a" and a blank drawn over its right half (no room of its own) on
  // one baseline. The blank stays only when the glyph drawn just before or
  // after it is on its line and overlaps it.
  struct Case {
    const char* name;
    bool other_line_between;  // a glyph of another line drawn between "a" and the blank
    bool reversed;            // the glyphs drawn right to left
    const char* want;
  };
  const Case cases[] = {
      {"blank drawn right after the a", false, false, "a "},
      {"blank drawn after a glyph of another line", true, false, "a"},
      {"drawn right to left, blank right before the a", false, true, "a "},
      {"drawn right to left, another line's glyph between", true, true, "a"},
  };
  for (const Case& c : cases) {
    std::vector<LayoutGlyph> g{lg(100, 490, 110, 500, 500, 10, "a")};
    // Over the blank in x, but 100 below: a line of its own.
    if (c.other_line_between) g.push_back(lg(103, 590, 108, 600, 600, 10, "Z"));
    g.push_back(lg(102, 490, 107, 500, 500, 10, " "));
    if (c.reversed) std::reverse(g.begin(), g.end());
    for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
    const auto [lines, merges] = group_lines(g, true);
    std::string text;
    for (const TextSpan& s : lines.at(0).spans) text += s.text;
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(LineGrouping, WorkingListsOfAHugePageLeaveNoTrace) {
  // The same small page grouped before and after pages that fill and
  // overflow the lists a thread keeps between pages.
  std::vector<LayoutGlyph> small;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 6; ++i) {
      const double x = 100 + 6 * i + (i >= 3 ? 10 : 0), base = 500 + 14 * k;
      small.push_back(lg(x, base - 10, x + 6, base, base, 10, i == 2 && k == 1 ? " " : "m"));
    }
  }
  for (std::size_t i = 0; i < small.size(); ++i) small[i].seq = i;
  auto summary = [](const std::vector<TextLine>& lines) {
    std::string out;
    for (const TextLine& l : lines) {
      for (const TextSpan& s : l.spans) out += s.text;
      out += "|" + std::to_string(l.bbox.x0) + "," + std::to_string(l.bbox.y1) + "\n";
    }
    return out;
  };
  const std::string before = summary(group_lines(small, false).first);
  for (int rows : {40, 400}) {
    std::vector<LayoutGlyph> big;
    for (int r = 0; r < rows; ++r) {
      for (int i = 0; i < 60; ++i) big.push_back(lg(50 + 5 * i, 10 + 2 * r, 55 + 5 * i, 12 + 2 * r, 12 + 2 * r, 2));
    }
    for (std::size_t i = 0; i < big.size(); ++i) big[i].seq = i;
    EXPECT_EQ(group_lines(big, false).first.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(summary(group_lines(small, false).first), before) << rows;
  }
}

TEST(LayoutUtilities, MedianCountAndLabels) {
  const std::uint32_t v[] = {5, 1, 3, 4, 1};
  EXPECT_EQ(median_count(v, 0, 0), 0u);
  EXPECT_EQ(median_count(v, 0, 3), 3u);
  EXPECT_EQ(median_count(v, 3, 5), 4u);
  EXPECT_TRUE(is_label_reference("Fig", " 3.2"));
  EXPECT_TRUE(is_label_reference("Table", "4/5"));
  EXPECT_FALSE(is_label_reference("Fig ure", "3.2"));
  EXPECT_FALSE(is_label_reference("Fig", "3.2 more"));
  EXPECT_FALSE(is_label_reference("Fig", "12"));
  EXPECT_FALSE(is_label_reference("", "1.2"));
}

TextLine text_line(const std::string& text, double x, double base, double size = 10, double width = 100) {
  std::vector<LayoutGlyph> g;
  const double w = width / static_cast<double>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    LayoutGlyph x_ = lg(x + w * static_cast<double>(i), base - size, x + w * static_cast<double>(i + 1), base, base,
                        size, text.substr(i, 1));
    g.push_back(x_);
  }
  GlyphIndices idx;
  for (std::size_t i = 0; i < g.size(); ++i) idx.push_back(i);
  return assemble_line(idx, g, true);
}

TEST(BlockFormation, TrailingBlankLines) {
  for (auto [x, n] : {std::pair{300.0, 2u}, std::pair{150.0, 1u}}) {
    std::vector<TextBlock> blocks;
    std::vector<TextLine> lines{text_line("abc", 100, 100), text_line("  ", x, 112)};
    make_block(std::move(lines), blocks);
    EXPECT_EQ(blocks.size(), n) << x;
  }
}

TEST(BlockFormation, ParagraphBreaks) {
  struct Case {
    double step, indent;
    std::string first;
    std::size_t blocks;
  } cases[] = {
      {20, 0, "abc", 2}, {12, 3, "abc", 2}, {12, 3, "1bc", 1}, {12, 0, "abc", 1},
  };
  for (const Case& c : cases) {
    std::vector<TextLine> lines{text_line(c.first, 100, 100), text_line("def", 100 + c.indent, 100 + c.step)};
    lines[1].seq = 1;
    EXPECT_EQ(blocks_from_lines(std::move(lines)).size(), c.blocks) << c.step << " " << c.indent << " " << c.first;
  }
  // A horizontal line followed by a vertical one.
  std::vector<TextLine> lines{text_line("abc", 100, 100), text_line("def", 100, 110)};
  lines[1].dir = {0, 1};
  EXPECT_EQ(blocks_from_lines(std::move(lines)).size(), 2u);
}

TEST(BlockFormation, GridPage) {
  std::vector<TextLine> table;
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 4; ++c) table.push_back(text_line("cell", 100 + 120 * c, 100 + 30 * r, 10, 40));
  }
  EXPECT_TRUE(is_grid_page(table, non_blank_lines(table)));
  std::vector<TextLine> column;
  for (int r = 0; r < 30; ++r) column.push_back(text_line("text line", 100, 100 + 12 * r));
  EXPECT_FALSE(is_grid_page(column, non_blank_lines(column)));
  std::vector<TextLine> eleven(table.begin(), table.begin() + 11);
  EXPECT_EQ(blocks_from_lines(eleven).size(), blocks_from_lines(eleven).size());
}

TEST(LineMetricsTest, AnchorStartScaleMarker) {
  std::vector<LayoutGlyph> g{lg(100, 690, 105, 700, 700, 10, "a"), lg(105, 690, 110, 700, 700, 10, "b"),
                             lg(110, 686, 113, 692, 692, 6, "2")};
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  const TextLine l = assemble_line({0, 1, 2}, g, true);
  const LineMetrics m = line_metrics(l);
  EXPECT_EQ(m.anchor.y, 700);
  EXPECT_EQ(m.start.x, 100);
  EXPECT_EQ(m.scale, 10);
  EXPECT_FALSE(m.marker);
  const std::pair<const char*, bool> markers[] = {{"  1.", true}, {" \xE2\x80\xA2 x", true}, {"a", false},
                                                  {"\xE2\x80\x93", false}, {"   ", false}};
  for (auto [text, want] : markers) {
    std::vector<LayoutGlyph> one{lg(100, 690, 105, 700, 700, 10, text)};
    EXPECT_EQ(line_metrics(assemble_line({0}, one, true)).marker, want) << text;
  }
  // No ascender or descender: the declared size; neither: 1.
  TextLine bare;
  bare.spans.emplace_back().declared_size = 9;
  EXPECT_EQ(line_metrics(bare).scale, 9);
  bare.spans[0].declared_size = 0;
  bare.bbox = {5, 6, 7, 8};
  bare.spans[0].origin = {std::nan(""), 0};
  const LineMetrics mb = line_metrics(bare);
  EXPECT_EQ(mb.scale, 1);
  EXPECT_EQ(mb.anchor, (Point{5, 6}));
}

// Lines made by hand, char by char: the median baseline and the anchor when
// baselines repeat, differ late or cannot be measured, and the scale when
// spans of one height differ in their ascent.
TEST(LineMetricsTest, BaselinesAndScalesByHand) {
  struct HandChar {
    double x, y, height;
  };
  struct HandSpan {
    double ascender, descender;
    std::vector<HandChar> chars;
  };
  struct Case {
    const char* name;
    Point dir;
    std::vector<HandSpan> spans;
    Point anchor, start;
    double scale;
  };
  const double nan = std::nan(""), big = 1.7e308;
  const Case cases[] = {
      {"one baseline", {1, 0}, {{0.8, -0.2, {{10, 700, 10}, {20, 700, 10}, {30, 700, 10}}}}, {10, 700}, {10, 700}, 10},
      {"an unmeasurable first origin", {1, 0}, {{0.8, -0.2, {{nan, 700, 10}, {20, 700, 10}}}}, {20, 700}, {20, 700}, 10},
      // The first origin's offset across (0.6, 0.8) overflows: it can start
      // the line but is no baseline.
      {"an overflowing offset",
       {0.6, 0.8},
       {{0.8, -0.2, {{big, -big, 10}, {20, 700, 10}, {30, 700, 10}}}},
       {20, 700},
       {big, -big},
       6},
      // Three baselines at 700 then two at 690: the median is 700, which the
      // repeated first value must count in full.
      {"a late change of baseline",
       {1, 0},
       {{0.8, -0.2, {{10, 700, 10}, {20, 700, 10}, {30, 700, 10}, {40, 690, 10}, {50, 690, 10}}}},
       {10, 700},
       {10, 700},
       10},
      {"a majority below",
       {1, 0},
       {{0.8, -0.2, {{10, 700, 10}, {20, 690, 10}, {30, 690, 10}}}},
       {20, 690},
       {10, 700},
       10},
      // One glyph height over two ascents: scales 10, 10, 5, 5, 5.
      {"spans of different ascent",
       {1, 0},
       {{0.8, -0.2, {{10, 700, 10}, {20, 700, 10}}}, {1.6, -0.4, {{30, 700, 10}, {40, 700, 10}, {50, 700, 10}}}},
       {10, 700},
       {10, 700},
       5},
  };
  for (const Case& c : cases) {
    TextLine line;
    line.dir = c.dir;
    for (const HandSpan& hs : c.spans) {
      TextSpan& s = line.spans.emplace_back();
      s.ascender = hs.ascender;
      s.descender = hs.descender;
      s.declared_size = 3;
      for (const HandChar& hc : hs.chars) {
        CharValues v;
        v.origin = {hc.x, hc.y};
        v.bbox = {0, 0, 0, hc.height};
        v.c = 'a';
        push_char(s, v);
      }
    }
    const LineMetrics m = line_metrics(line);
    EXPECT_EQ(m.anchor, c.anchor) << c.name;
    EXPECT_EQ(m.start, c.start) << c.name;
    EXPECT_EQ(m.scale, c.scale) << c.name;
    // The same line given to a builder span by span, its characters kept
    // apart from the line.
    std::vector<std::vector<TextChar>> chars;
    for (TextSpan& s : line.spans) chars.push_back(std::exchange(s.chars, {}));
    MetricsScratch scratch;
    LineMetricsBuilder builder(line, scratch);
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
      builder.begin_span(line.spans[i]);
      for (const TextChar& ch : chars[i]) builder.add(ch.origin, ch.bbox, ch.c);
    }
    const LineMetrics apart = builder.finish(line);
    EXPECT_EQ(apart.anchor, c.anchor) << c.name;
    EXPECT_EQ(apart.start, c.start) << c.name;
    EXPECT_EQ(apart.scale, c.scale) << c.name;
  }
}

// Values kept as distinct values and counts, or spilled into the list past
// eight of them: the median is the full list's, bit for bit.
TEST(MedianInputTest, GivesTheMedianOfTheFullList) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> cases = {
      {},
      {3},
      {2, 2, 2, 2},
      {1, 2},
      {2, 1, 1},
      {0.0, -0.0, 0.0, -0.0, -0.0},
      {nan, 1, inf, -inf, 1, 1},
      {5, 4, 3, 2, 1, 0, -1, -2},
      {5, 4, 3, 2, 1, 0, -1, -2, -3},  // nine distinct: spilled
      {7, 7, 7, 1, 2, 3, 4, 5, 6, 8, 9, 7, 7},
  };
  std::vector<double> mixed;  // a few sizes, then many more
  for (int i = 0; i < 200; ++i) mixed.push_back(i < 150 ? 8 + (i * 7) % 3 : 0.5 * (i % 23));
  cases.push_back(mixed);
  for (const std::vector<double>& values : cases) {
    std::vector<double> list;
    MedianInput in(list);
    for (double v : values) in.add(v);
    std::vector<double> copy = values;
    const double want = median_total_in_place(copy);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(in.median()), std::bit_cast<std::uint64_t>(want)) << values.size();
    EXPECT_EQ(in.empty(), values.empty());
  }
}

// A page of span texts keeps, for each line, what the layout reads of its
// characters: the metrics, the blank test and the count must be those of
// the same line made with its characters.
TEST(LineMetricsTest, SpanTextLinesSummariseTheirCharacters) {
  std::vector<LayoutGlyph> g{lg(100, 690, 105, 700, 700, 10, "1"),  lg(105, 690, 108, 700, 700, 10, "."),
                             lg(120, 690, 125, 700, 700, 10, "a"),  lg(125, 690, 130, 700, 700, 10, "b"),
                             lg(100, 660, 105, 670, 670, 10, " "),  lg(108, 660, 112, 670, 670, 10, " "),
                             lg(100, 630, 105, 640, 640, 10, "\xE2\x80\xA2"), lg(110, 634, 113, 640, 636, 6, "x"),
                             lg(113, 626, 120, 640, 640, 14, "Y\xC3\xA9")};
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  auto plain = group_lines(g, false, TextDetail::kPlain).first;
  auto text = group_lines(g, false, TextDetail::kSpanText).first;
  ASSERT_GE(plain.size(), 3u);
  ASSERT_EQ(text.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    ASSERT_TRUE(text[i].summary.has_value()) << i;
    EXPECT_FALSE(plain[i].summary.has_value()) << i;
    const LineMetrics want = line_metrics(plain[i]), got = line_metrics(text[i]);
    EXPECT_EQ(got.anchor, want.anchor) << i;
    EXPECT_EQ(got.start, want.start) << i;
    EXPECT_EQ(got.scale, want.scale) << i;
    EXPECT_EQ(got.marker, want.marker) << i;
    std::size_t count = 0;
    ASSERT_EQ(text[i].spans.size(), plain[i].spans.size()) << i;
    for (std::size_t k = 0; k < plain[i].spans.size(); ++k) {
      EXPECT_TRUE(text[i].spans[k].chars.empty());
      EXPECT_EQ(text[i].spans[k].text, plain[i].spans[k].text);
      EXPECT_EQ(text[i].spans[k].bbox, plain[i].spans[k].bbox);
      count += plain[i].spans[k].chars.size();
    }
    EXPECT_EQ(text[i].summary->chars, count) << i;
    EXPECT_EQ(text[i].bbox, plain[i].bbox) << i;
  }
  EXPECT_EQ(non_blank_lines(text), non_blank_lines(plain));
  EXPECT_EQ(non_blank_lines(text).size(), plain.size() - 1);  // the line of spaces
  EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](const TextLine& l) { return line_metrics(l).marker; }));
}

}  // namespace
}  // namespace pagewren::text::layout

namespace pagewren::text::layout {
namespace {

// The four-corner box of `r` (corners in any order) through `m`, NaN
// coordinates skipped: what a glyph's box in text space must be.
Rect corners_through(const Rect& r, const Matrix& m) {
  const Rect o{min_num(r.x0, r.x1), min_num(r.y0, r.y1), max_num(r.x0, r.x1), max_num(r.y0, r.y1)};
  const double inf = std::numeric_limits<double>::infinity();
  Rect b{inf, inf, -inf, -inf};
  for (Point p : {Point{o.x0, o.y0}, Point{o.x1, o.y0}, Point{o.x0, o.y1}, Point{o.x1, o.y1}}) {
    const Point q = core::transform(m, p);
    if (!std::isnan(q.x)) {
      b.x0 = min_num(b.x0, q.x);
      b.x1 = max_num(b.x1, q.x);
    }
    if (!std::isnan(q.y)) {
      b.y0 = min_num(b.y0, q.y);
      b.y1 = max_num(b.y1, q.y);
    }
  }
  return b;
}

// A captured glyph's box in text space is its page box's corners through
// the page matrix, bit for bit (signed zeros included), on every page turn,
// for coordinates at the edges (zeros of either sign, tiny, huge, and the
// zeros the capture makes of infinite and NaN ones), with and without a
// clip.
TEST(TextBuilder, GlyphBoxesAreTheCornersThroughThePageMatrix) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Matrix ctm;
    double e, f, advance;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 1, 0, 0}, 100, 700, 0.5},    {{1, 0, 0, 1, 0, 0}, -0.0, 0.0, 0.5},
      {{1, 0, 0, 1, 0, 0}, 0.0, -0.0, -0.5},  {{1, 0, 0, 1, 0, 0}, 612, 792, 0.0},
      {{1, 0, 0, 1, 0, 0}, 1e-310, 5, 1e-3},  {{1, 0, 0, 1, 0, 0}, 1e300, -1e300, 1e10},
      {{1, 0, 0, 1, 0, 0}, inf, 100, 0.5},    {{1, 0, 0, 1, 0, 0}, nan, nan, 0.5},
      {{-1, 0, 0, -1, 612, 792}, 50, 50, 0.5}, {{0, 1, -1, 0, 612, 0}, 300, -0.0, 0.5},
      {{-0.0, 1, 1, -0.0, 0, 0}, 20, 30, 0.5}, {{0.7, 0.3, -0.3, 0.7, 0, 0}, 100, 100, 0.5},
      {{1, 0, 0, 1, -0.0, -0.0}, -0.0, -0.0, 0.5}, {{-0.0, -1, 1, -0.0, -0.0, -0.0}, -0.0, -0.0, -0.0},
  };
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  const Rect letter{0, 0, 612, 792};
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    GlyphList list;
    content::interp::GlyphRun run;
    run.ctm = c.ctm;
    run.size = 10;
    run.ascender = 0.8;
    run.descender = -0.2;
    run.font = list.add_font("F1", nullptr);
    run.prepare();
    content::interp::CapturedGlyph g;
    g.run = list.add_run(run);
    g.tm_e = c.e;
    g.tm_f = c.f;
    g.advance = c.advance;
    g.code = 'a';
    list.push(g, "a");
    const Rect page_box = list.placement(list[0]).bbox;
    for (std::int32_t rotation : {0, 90, 180, 270}) {
      for (bool clip : {false, true}) {
        const TextPage page = build_text_page(list, {}, letter, rotation, clip ? std::optional<Rect>(letter) : std::nullopt,
                                              std::nullopt, 0);
        const Rect want = corners_through(page_box, page_transform(letter, rotation).matrix);
        std::size_t seen = 0;
        for (const TextBlock& b : page.blocks) {
          for (const TextLine& l : b.lines) {
            for (const TextSpan& s : l.spans) {
              for (const TextChar& ch : s.chars) {
                if (ch.synthetic) continue;
                ++seen;
                const double got_v[] = {ch.bbox.x0, ch.bbox.y0, ch.bbox.x1, ch.bbox.y1};
                const double want_v[] = {want.x0, want.y0, want.x1, want.y1};
                for (int k = 0; k < 4; ++k) {
                  EXPECT_EQ(bits(got_v[k]), bits(want_v[k]))
                      << "case " << ci << " rotation " << rotation << " clip " << clip << " edge " << k;
                }
              }
            }
          }
        }
        if (!clip) {
          EXPECT_EQ(seen, 1u) << "case " << ci << " rotation " << rotation;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pagewren::text::layout
