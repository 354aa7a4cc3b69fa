// The facade's paint-profile request: the strict /Resources lookup along
// the /Parent chain, and how a broken chain shows in the profile.
#include "api/paint_profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

using testdoc::stream;

// Page 3 with `entries`, painting "/F1 12 Tf" (one resource lookup) and an
// unknown operator (a profiler diagnostic of its own); `tree` goes on the
// page-tree node.
Page page_with(const std::string& entries, const std::string& tree = {}) {
  auto b = testdoc::one_page();
  b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1" + tree + ">>");
  b.add(3, "<</Type/Page/MediaBox[0 0 612 792]/Contents 4 0 R" + entries + ">>");
  b.add(4, stream("", "BT /F1 12 Tf ET zz"));
  b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

TEST(FacadePaintProfile, BrokenParentChainsLeadTheDiagnostics) {
  struct Case {
    std::string entries;
    std::optional<std::string> lookup_code;  // the diagnostic put first
  };
  const Case cases[] = {
      {"/Parent 3 0 R", "page_resource_parent_cycle"},
      {"/Parent 2 0 R/Resources 5", "page_resources_wrong_type"},
      {"/Parent 2 0 R/Resources 99 0 R", "page_resource_reference_unresolved"},
      {"/Parent<</Type/Pages>>", "page_resource_parent_invalid"},
      {"/Parent 2 0 R", std::nullopt},  // no resources anywhere: no lookup problem
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const PaintProfile p = get_paint_profile(page_with(c.entries));
    EXPECT_EQ(p.version, "strict-paint-profile-v1");
    EXPECT_FALSE(p.complete);
    ASSERT_FALSE(p.diagnostics.empty());
    if (c.lookup_code) {
      EXPECT_EQ(p.diagnostics[0], (ProfileDiagnostic{*c.lookup_code, "page:3", std::nullopt}));
      ASSERT_GE(p.diagnostics.size(), 2u);  // the profiler's own follow
      EXPECT_TRUE(p.diagnostics[1].operator_ordinal.has_value());
    } else {
      EXPECT_TRUE(p.diagnostics[0].operator_ordinal.has_value());
    }
    // Profiled with empty resources: the font is not found.
    ASSERT_EQ(p.resource_scopes.size(), 1u);
    EXPECT_TRUE(p.resource_scopes[0].entries.empty());
    EXPECT_EQ(p.resource_scopes[0].scope_id, "page:3");
    ASSERT_FALSE(p.operators.empty());
    EXPECT_EQ(p.operators[0].mnemonic, "BT");
  }
}

TEST(FacadePaintProfile, DepthLimitOfTheParentChain) {
  // 300 intermediate nodes: more than the store's recursion limit of 256.
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 10 0 R/MediaBox[0 0 612 792]>>");
  for (std::uint32_t n = 10; n < 310; ++n) b.add(n, "<</Type/Pages/Parent " + std::to_string(n + 1) + " 0 R>>");
  b.add(310, "<</Type/Pages/Resources<<>>>>");
  const PaintProfile p = get_paint_profile(Page{testdoc::open(b), 0, core::ObjectRef{3, 0}});
  ASSERT_FALSE(p.diagnostics.empty());
  EXPECT_EQ(p.diagnostics[0].code, "page_resource_depth_exceeded");
  EXPECT_FALSE(p.complete);
}

TEST(FacadePaintProfile, ResourcesOnThePageOrInherited) {
  const PaintProfile direct = get_paint_profile(page_with("/Parent 2 0 R/Resources<</Font<</F1 5 0 R>>>>"));
  const PaintProfile inherited = get_paint_profile(page_with("/Parent 2 0 R", "/Resources<</Font<</F1 5 0 R>>>>"));
  for (const PaintProfile* p : {&direct, &inherited}) {
    ASSERT_EQ(p->resource_scopes.size(), 1u);
    ASSERT_EQ(p->resource_scopes[0].entries.size(), 1u);
    EXPECT_EQ(p->resource_scopes[0].entries[0].name, "F1");
    EXPECT_TRUE(p->resource_scopes[0].entries[0].selected);
    // Only the unknown operator is reported.
    ASSERT_EQ(p->diagnostics.size(), 1u);
    EXPECT_EQ(p->diagnostics[0].scope_id, "page:3");
  }
  EXPECT_EQ(direct.resource_scopes[0].origin, content::paint_profile::ScopeOrigin::Direct);
  EXPECT_EQ(inherited.resource_scopes[0].origin, content::paint_profile::ScopeOrigin::Inherited);
}

}  // namespace
}  // namespace pagewren::api
