#include "api/page_structure.h"

#include <limits>
#include <utility>

#include "api/page_edit.h"
#include "core/pagetree.h"
#include "edit/merge.h"
#include "edit/page_ops.h"
#include "edit/removed_pages.h"

namespace pagewren::api {

namespace {

using edit::page_ops::PageTreeRoot;

ApiError page_out_of_range(std::uint64_t pno) {
  return ApiError::syntax("page index " + std::to_string(pno) + " out of range");
}

// Flattens, runs `edit` on the flat tree and, when it succeeded, makes the
// root's kids the page list, all under the edit mutex. On a flat tree the
// kids are the pages; reading them back costs no walk, and a tree left
// without pages reads as empty (a walk would fall back to a scan for page
// objects and find the pages just removed).
template <class Edit>
Status tree_edit(const Document& doc, Edit&& edit) {
  auto lock = doc.store->lock_edits();
  auto root = edit::page_ops::flatten_page_tree(doc.store);
  if (!root) return fail(ApiError::from_core(std::move(root.error())));
  core::Status done = std::forward<Edit>(edit)(*root);
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  // Every edit here leaves the tree flat.
  edit::page_ops::remember_flat_tree(*root);
  doc.pages->replace(edit::page_ops::root_kids(*root));
  return {};
}

// Runs an edit that may take pages out of the tree, then drops the outline
// items, named destinations and links that lead to the pages it took out.
template <class Edit>
core::Status removing_pages(const PageTreeRoot& root, Edit&& edit) {
  const std::vector<core::ObjectRef> before = edit::page_ops::root_kids(root);
  if (auto done = std::forward<Edit>(edit)(); !done) return done;
  const std::vector<core::ObjectRef> after = edit::page_ops::root_kids(root);
  edit::removed_pages::NumberSet removed;
  for (const core::ObjectRef& r : before) removed.insert(r.num);
  for (const core::ObjectRef& r : after) removed.erase(r.num);
  return edit::removed_pages::drop_references(*root.store, removed, after);
}

}  // namespace

Status delete_page(const Document& doc, std::uint64_t pno) {
  // What leads to the page is read from the outline and the name tables,
  // which a locked document cannot show.
  if (auto ok = require_unlocked(doc); !ok) return ok;
  return tree_edit(doc, [&](const PageTreeRoot& root) {
    return removing_pages(root, [&] { return edit::page_ops::delete_page(root, pno); });
  });
}

Status select(const Document& doc, const std::vector<std::uint64_t>& pages) {
  if (auto ok = require_unlocked(doc); !ok) return ok;
  return tree_edit(doc, [&](const PageTreeRoot& root) {
    return removing_pages(root, [&] { return edit::page_ops::select(root, pages); });
  });
}

Status new_page(const Document& doc, std::optional<std::uint64_t> pno, double width, double height) {
  return tree_edit(doc, [&](const PageTreeRoot& root) -> core::Status {
    // A position past the last page appends; the insertion clamps it, so the
    // kids are not read an extra time for their count.
    const std::uint64_t at = pno.value_or(std::numeric_limits<std::uint64_t>::max());
    auto page = edit::page_ops::new_page(root, at, width, height);
    if (!page) return std::unexpected(std::move(page.error()));
    return {};
  });
}

Status copy_page(const Document& doc, std::uint64_t from, std::uint64_t to) {
  return tree_edit(doc, [&](const PageTreeRoot& root) { return edit::page_ops::copy_page(root, from, to); });
}

Status move_page(const Document& doc, std::uint64_t from, std::uint64_t to) {
  return tree_edit(doc, [&](const PageTreeRoot& root) { return edit::page_ops::move_page(root, from, to); });
}

Result<std::uint64_t> fullcopy_page(const Document& doc, std::uint64_t pno, std::int64_t to) {
  if (pno >= doc.page_count()) return fail(page_out_of_range(pno));
  auto copied = edit::merge::insert_pdf(doc.store, doc.store, edit::merge::InsertOptions{pno, pno, {}, {}});
  if (!copied) return fail(ApiError::from_core(std::move(copied.error())));
  if (auto s = tree_edit(doc, [](const PageTreeRoot&) { return core::Status{}; }); !s) return fail(std::move(s.error()));
  const std::uint64_t count = doc.page_count();
  const std::uint64_t copy = count == 0 ? 0 : count - 1;
  if (to < 0 || static_cast<std::uint64_t>(to) >= count) return copy;
  const auto target = static_cast<std::uint64_t>(to);
  if (auto moved = move_page(doc, copy, target); !moved) return fail(std::move(moved.error()));
  return target;
}

Status insert_pdf(const Document& doc, const Document& src, std::optional<std::uint64_t> from_page,
                  std::optional<std::uint64_t> to_page, std::optional<std::uint64_t> start_at) {
  auto done = edit::merge::insert_pdf(doc.store, src.store, edit::merge::InsertOptions{from_page, to_page, start_at, {}});
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return tree_edit(doc, [](const PageTreeRoot&) { return core::Status{}; });
}

Result<core::Rect> page_mediabox(const Document& doc, std::uint64_t pno) {
  const auto ref = doc.page_ref(pno);
  if (!ref) return fail(page_out_of_range(pno));
  return core::pagetree::mediabox(*doc.store, *ref);
}

Result<core::Rect> page_cropbox(const Document& doc, std::uint64_t pno) {
  const auto ref = doc.page_ref(pno);
  if (!ref) return fail(page_out_of_range(pno));
  return core::pagetree::cropbox(*doc.store, *ref);
}

std::vector<edit::annot::AnnotXref> page_annot_xrefs(const Document& doc, std::uint64_t pno) {
  return edit::annot::page_annot_xrefs(*doc.store, pno);
}

Result<std::string> show_pdf_page(const Page& page, core::Rect rect, const Document& src, std::uint64_t pno,
                                  std::uint32_t oc) {
  const std::vector<core::ObjectRef> refs = core::pagetree::page_refs(*page.store);
  if (page.index >= refs.size()) return fail(page_out_of_range(page.index));
  // The same exception as every other oc argument: RuntimeError for a
  // missing object, ValueError for one that is no group.
  if (auto ok = check_oc(*page.store, oc); !ok) return fail(std::move(ok.error()));
  auto name = edit::merge::show_pdf_page(page.store, refs[page.index], src.store, pno, rect, oc);
  if (!name) return fail(ApiError::from_core(std::move(name.error())));
  return std::move(*name);
}

}  // namespace pagewren::api
