#pragma once
// The shape of the page tree while it is edited.
//
// Before a page-structure edit or a page-box setter the tree is flattened:
// one root /Pages node whose /Kids lists every page leaf in document order,
// each leaf holding its own copy of the attributes it used to inherit
// (/Resources, /MediaBox, /CropBox, /Rotate). On the flat tree a page index
// is a position in the root's /Kids. Everything is written through the
// store's change set; nothing is rolled back after a failure.
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::page_ops {

// The store and the root /Pages node (the catalog's /Pages reference).
struct PageTreeRoot {
  core::StoreHandle store;
  core::ObjectRef root;
};

// Flattens the page tree. Errors (cross-reference kind, offset 0): "no /Root",
// "/Root is not a dictionary", "catalog /Pages is not an indirect reference",
// "root /Pages is not a dictionary"; resolution and change-set errors pass
// through. Leaves that cannot be read are skipped but stay in /Kids.
core::Result<PageTreeRoot> flatten_page_tree(const core::StoreHandle& store);

// The reference items of the root's /Kids; empty when unreadable.
std::vector<core::ObjectRef> root_kids(const PageTreeRoot& root);
// Writes /Kids and /Count of the root.
core::Status write_root_kids(const PageTreeRoot& root, const std::vector<core::ObjectRef>& kids);

// Sets `key` on the leaf at `index` of the flat tree. Unsupported "page index
// out of range"; cross-reference "page leaf is not a dictionary".
core::Status set_page_entry(const PageTreeRoot& root, std::uint64_t index, core::BytesView key,
                            core::PdfObject value);

// Writes /CropBox on the leaf at `index`: the rectangle normalised and clipped
// to the page's effective MediaBox, [0 0 0 0] when nothing is left.
core::Status set_cropbox(const PageTreeRoot& root, std::uint64_t index, core::Rect rect);

// A box written as four reals.
core::PdfObject box_array(const core::Rect& r);

}  // namespace pagewren::edit::page_ops
