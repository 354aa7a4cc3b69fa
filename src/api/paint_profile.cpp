/*
 * Builds a page's paint profile in two steps: the resources are looked up first, then the content
 * profiler runs over the page with whatever that lookup gave. A failed lookup does not stop the
 * second step; it is held back and merged into the finished profile.
 */
#include "api/paint_profile.h"

#include <string>
#include <utility>
#include <variant>

#include "core/pagetree.h"

namespace pagewren::api {

namespace pp = content::paint_profile;
namespace pagetree = core::pagetree;

PaintProfile get_paint_profile(const Page& page) {
  core::DocumentStore& store = *page.store;
  // A page reference that gives no dictionary is profiled as an empty one, so there is no error
  // path.
  core::Dictionary page_dict = core::resolve_dict(store, page.page_ref).value_or(core::Dictionary{});

  core::Dictionary resources;
  bool inherited = false;
  std::optional<pagetree::ResourceLookupIssue> issue;
  pagetree::ResourceLookup lookup = pagetree::resources_checked(store, page.page_ref);
  if (auto* found = std::get_if<pagetree::ResourcesFound>(&lookup)) {
    resources = std::move(found->resources);
    inherited = found->inherited;
  } else if (auto* problem = std::get_if<pagetree::ResourceLookupIssue>(&lookup)) {
    issue = *problem;
  }
  // The profiler gets the looked-up resources twice, here and as an argument; setting the entry
  // even when inherited or empty keeps the two in agreement.
  page_dict.set("Resources", core::PdfObject(resources));

  PaintProfile profile = pp::get_paint_profile(page.store, page.page_ref, &page_dict, resources,
                                               inherited ? pp::ScopeOrigin::Inherited : pp::ScopeOrigin::Direct);
  if (issue) {
    // Placed ahead of the profiler's own findings, since those were made with empty resources. For
    // a page with object number 12 the location reads "page:12".
    profile.diagnostics.insert(profile.diagnostics.begin(),
                               pp::ProfileDiagnostic{std::string(pagetree::issue_code(*issue)),
                                                     "page:" + std::to_string(page.page_ref.num), std::nullopt});
    profile.complete = false;
  }
  return profile;
}

}  // namespace pagewren::api
