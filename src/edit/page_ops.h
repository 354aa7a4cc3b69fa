#pragma once
// The shape of the page tree while it is edited.
//
// Before a page-structure edit or a page-box setter the tree is flattened:
// one root /Pages node whose /Kids lists every page leaf in document order,
// each leaf holding its own copy of the attributes it used to inherit
// (/Resources, /MediaBox, /CropBox, /Rotate). On the flat tree a page index
// is a position in the root's /Kids. Everything is written through the
// store's change set; nothing is rolled back after a failure.
//
// Flattening a tree that is already flat writes nothing, and a tree that an
// edit of this unit left flat (with no other edit of the store since) is not
// walked again, so a run of edits costs no walk per edit. Walks up /Parent chains stop at the
// store's recursion-depth limit and at the first node met twice.
//
// Locking: a process-wide mutex guards the memo of flat trees; otherwise none of its own; callers that make one edit out of several of
// these calls hold the store's edit mutex across them (the facade does).
#include <array>
#include <string_view>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::page_ops {

// The page attributes a leaf may inherit from its ancestors, which flattening
// copies into every leaf and a page import carries along.
inline constexpr std::array<std::string_view, 4> kInheritable = {"Resources", "MediaBox", "CropBox", "Rotate"};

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

// Records that the tree is flat as the store stands now, after an edit that
// keeps it so; the next flattening then checks no leaf (until the store is
// edited otherwise).
void remember_flat_tree(const PageTreeRoot& root);

// The reference items of the root's /Kids; empty when unreadable.
std::vector<core::ObjectRef> root_kids(const PageTreeRoot& root);
// Writes /Kids and /Count of the root.
core::Status write_root_kids(const PageTreeRoot& root, const std::vector<core::ObjectRef>& kids);

// Removes the kid at `index`: Unsupported "delete_page: index out of range".
// The leaf object stays in the document, unreferenced.
core::Status delete_page(const PageTreeRoot& root, std::uint64_t index);
// Inserts `kid` at min(position, count).
core::Status insert_kid(const PageTreeRoot& root, core::ObjectRef kid, std::uint64_t position);
// Points the leaf's /Parent at the root, then insert_kid. Cross-reference
// "insert_page: leaf is not a dictionary".
core::Status insert_page(const PageTreeRoot& root, core::ObjectRef leaf, std::uint64_t position);
// A new leaf object copied from `leaf` with /Parent the root; it shares
// /Contents, /Resources, /Annots and every other indirect object with the
// original. Cross-reference "copy_page: leaf is not a dictionary".
core::Result<core::ObjectRef> clone_leaf(const PageTreeRoot& root, core::ObjectRef leaf);
// A clone of kid `from` inserted at min(to, count). Unsupported "copy_page:
// from index out of range".
core::Status copy_page(const PageTreeRoot& root, std::uint64_t from, std::uint64_t to);
// Kid `from` moved to final position min(to, count - 1). Unsupported
// "move_page: from index out of range".
core::Status move_page(const PageTreeRoot& root, std::uint64_t from, std::uint64_t to);
// The kids become the pages at `indices`, in that order; a page named again
// becomes a clone. Every index is checked before anything is written:
// Unsupported "select: index out of range".
core::Status select(const PageTreeRoot& root, const std::vector<std::uint64_t>& indices);
// A blank page (an empty content stream, /MediaBox [0 0 width height], empty
// /Resources) inserted at min(position, count). Width and height must be
// positive and finite: Unsupported "new_page: width and height must be
// positive and finite".
core::Result<core::ObjectRef> new_page(const PageTreeRoot& root, std::uint64_t position, double width,
                                       double height);

// Sets `key` on the leaf at `index` of the flat tree. Unsupported "page index
// out of range"; cross-reference "page leaf is not a dictionary".
core::Status set_page_entry(const PageTreeRoot& root, std::uint64_t index, core::BytesView key,
                            core::PdfObject value);

// Writes /CropBox on the leaf at `index`: the rectangle normalised and clipped
// to the page's effective MediaBox, [0 0 0 0] when nothing is left.
core::Status set_cropbox(const PageTreeRoot& root, std::uint64_t index, core::Rect rect);

// The key's value on the leaf or on its nearest ancestor that has one other
// than null, resolved; none when the walk fails. At most the store's
// recursion-depth limit of nodes are visited, each once.
std::optional<core::PdfObject> ancestor_value(core::DocumentStore& store, core::ObjectRef leaf,
                                              core::BytesView key);

// A copy of the dictionary (or stream dictionary) the reference resolves to;
// none for another kind; a failed resolution is returned.
core::Result<std::optional<core::Dictionary>> resolve_dict_copy(core::DocumentStore& store, core::ObjectRef ref);

// A box written as four reals.
core::PdfObject box_array(const core::Rect& r);

}  // namespace pagewren::edit::page_ops
