// What leads to removed pages is dropped: named destinations in both
// tables, outline items (their children moving up), links; loops in the
// outline and the name tree end.
#include "edit/removed_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serialize.h"
#include "edit/names.h"
#include "edit/toc.h"
#include "../../support/test_pdf.h"

namespace pagewren::edit::removed_pages {
namespace {

// Pages 3 and 4; the catalog gets `catalog` entries; objects 10.. are extra.
core::StoreHandle two_pages(const std::string& catalog, const std::vector<std::string>& extra,
                            const std::string& page3 = "") {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + page3 + " >>")
      .add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  for (std::size_t i = 0; i < extra.size(); ++i) b.add(static_cast<std::uint32_t>(10 + i), extra[i]);
  return b.open();
}

std::string text_of(core::DocumentStore& store, std::uint32_t num) {
  auto obj = store.resolve(core::ObjectRef{num, 0});
  return obj && *obj ? core::serialize::to_bytes(**obj) : "<none>";
}

std::vector<std::string> names_of(core::DocumentStore& store) {
  std::vector<std::string> out;
  for (const auto& [name, dest] : names::resolve_names(store)) out.push_back(name);
  return out;
}

std::vector<std::string> titles(core::DocumentStore& store) {
  std::vector<std::string> out;
  for (const auto& row : toc::get_toc(store)) out.push_back(std::to_string(row.level) + row.title);
  return out;
}

const std::vector<core::ObjectRef> kPage3{{3, 0}};

TEST(RemovedPages, NamedDestinationsOfBothTables) {
  // /Dests held directly; a name tree with a direct kid, a referenced kid
  // and an array held apart; a destination behind /D and one behind a
  // reference.
  // A leaf left without names leaves its parent's kids.
  auto store = two_pages("/Dests << /a [3 0 R /Fit] /b [4 0 R /Fit] >> /Names << /Dests 10 0 R >>",
                         {"<< /Kids [ << /Names [(c) [4 0 R /Fit] (d) [3 0 R /Fit]] >> 11 0 R 14 0 R ] >>",
                          "<< /Names 12 0 R /Limits [(e) (f)] >>", "[(e) << /D [4 0 R /XYZ 0 0 0] >> (f) 13 0 R]",
                          "[3 0 R /Fit]", "<< /Names [(g) [4 0 R /Fit]] /Limits [(g) (g)] >>"});
  ASSERT_TRUE(drop_references(*store, {4}, kPage3));
  EXPECT_EQ(names_of(*store), (std::vector<std::string>{"a", "d", "f"}));
  EXPECT_EQ(text_of(*store, 10), "<</Kids [<</Names [(d) [3 0 R /Fit]]>> 11 0 R]>>");
  EXPECT_EQ(text_of(*store, 11), "<</Limits [(e) (f)]/Names [(f) 13 0 R]>>");
  // A tree left with no name at all leaves the catalog.
  auto gone = two_pages("/Names << /Dests 10 0 R >>", {"<< /Kids [11 0 R] >>", "<< /Names [(x) [4 0 R /Fit]] >>"});
  ASSERT_TRUE(drop_references(*gone, {4}, kPage3));
  EXPECT_EQ(text_of(*gone, 1), "<</Pages 2 0 R/Type /Catalog>>");
}

TEST(RemovedPages, OutlineItemsLeaveTheirChildrenInTheirPlace) {
  // A (page 4; children A1 on page 3, A2 by the name "gone" on page 4 with
  // the child A2a on page 3), B (page 3, by a go-to action).
  auto store = two_pages(
      "/Outlines 10 0 R /Dests << /gone [4 0 R /Fit] >>",
      {"<< /Type /Outlines /First 11 0 R /Last 15 0 R /Count 5 >>",
       "<< /Title (A) /Parent 10 0 R /Next 15 0 R /First 12 0 R /Last 13 0 R /Count 3 /Dest [4 0 R /Fit] >>",
       "<< /Title (A1) /Parent 11 0 R /Next 13 0 R /Dest [3 0 R /Fit] >>",
       "<< /Title (A2) /Parent 11 0 R /Prev 12 0 R /First 14 0 R /Last 14 0 R /Count 1 /Dest /gone >>",
       "<< /Title (A2a) /Parent 13 0 R /Dest [3 0 R /Fit] >>",
       "<< /Title (B) /Parent 10 0 R /Prev 11 0 R /A << /S /GoTo /D [3 0 R /Fit] >> >>"});
  ASSERT_TRUE(drop_references(*store, {4}, kPage3));
  EXPECT_EQ(titles(*store), (std::vector<std::string>{"1A1", "1A2a", "1B"}));
  EXPECT_EQ(text_of(*store, 10), "<</Count 3/First 12 0 R/Last 15 0 R/Type /Outlines>>");
  EXPECT_EQ(text_of(*store, 14), "<</Dest [3 0 R /Fit]/Next 15 0 R/Parent 10 0 R/Prev 12 0 R/Title (A2a)>>");
  // Nothing leads to page 3's removal here: nothing is written.
  auto untouched = two_pages("/Outlines 10 0 R", {"<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>",
                                                  "<< /Title (A) /Parent 10 0 R /Dest [3 0 R /Fit] >>"});
  ASSERT_TRUE(drop_references(*untouched, {4}, kPage3));
  EXPECT_TRUE(untouched->change_set_entries().empty());
}

TEST(RemovedPages, LoopsEnd) {
  // An outline whose /Next and /First chains lead back, and a name tree
  // whose kids list each other.
  auto store = two_pages("/Outlines 10 0 R /Names << /Dests 13 0 R >>",
                         {"<< /First 11 0 R >>",
                          "<< /Title (X) /Next 12 0 R /First 11 0 R /Dest [4 0 R /Fit] >>",
                          "<< /Title (Y) /Next 11 0 R /Dest [3 0 R /Fit] >>",
                          "<< /Kids [14 0 R] /Names [(p) [4 0 R /Fit]] >>",
                          "<< /Kids [13 0 R 14 0 R] /Names [(q) [3 0 R /Fit]] >>"});
  ASSERT_TRUE(drop_references(*store, {4}, kPage3));
  EXPECT_EQ(titles(*store), (std::vector<std::string>{"1Y"}));
  EXPECT_EQ(names_of(*store), (std::vector<std::string>{"q"}));
}

TEST(RemovedPages, LinksOfTheRemainingPages) {
  auto store = two_pages("/Dests << /four [4 0 R /Fit] >>",
                         {"<< /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>",
                          "<< /Subtype /Link /Rect [0 0 1 1] /Dest (four) >>",
                          "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoToR /F (x.pdf) /D [4 0 R /Fit] >> >>",
                          "<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>",
                          "<< /Subtype /Text /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>"},
                         "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]");
  ASSERT_TRUE(drop_references(*store, {4}, kPage3));
  // The remote go-to names a page of another file; a note is no link.
  auto page = store->resolve(core::ObjectRef{3, 0});
  ASSERT_TRUE(page && *page);
  EXPECT_EQ(core::serialize::to_bytes(*(*page)->as_dict()->get("Annots")), "[12 0 R 13 0 R 14 0 R]");
}

}  // namespace
}  // namespace pagewren::edit::removed_pages
