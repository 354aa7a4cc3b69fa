#pragma once
// Page questions of a document: the pages in order, their inherited
// attributes (MediaBox, CropBox, Resources, Rotate), boxes, rotation matrix
// and resources, and the named paper sizes.
//
// Every operation is a read-only query through the store (so it sees the
// change set) and never fails: broken trees degrade to defined results.
// Nothing is cached; each call walks the objects again.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::core {

// Resolves the reference and copies the dictionary (or a stream's
// dictionary); none on any error or for any other kind of object.
std::optional<Dictionary> resolve_dict(DocumentStore& store, ObjectRef ref);

}  // namespace pagewren::core

namespace pagewren::core::pagetree {

// Why resources_checked found no resource dictionary.
enum class ResourceLookupIssue : std::uint8_t {
  ParentCycle,          // "page_resource_parent_cycle"
  DepthExceeded,        // "page_resource_depth_exceeded"
  ReferenceUnresolved,  // "page_resource_reference_unresolved"
  WrongType,            // "page_resources_wrong_type"
  ParentInvalid,        // "page_resource_parent_invalid"
};

std::string_view issue_code(ResourceLookupIssue issue);

struct ResourcesFound {
  Dictionary resources;
  bool inherited = false;  // found on an ancestor, not on the page itself
};

// Neither the page nor an ancestor has /Resources (callers use an empty,
// not inherited dictionary).
struct NoResources {};

using ResourceLookup = std::variant<ResourcesFound, NoResources, ResourceLookupIssue>;

// All pages in document order; empty when none is found. Falls back to a scan
// for /Type /Page objects when the tree yields nothing, unless the tree
// lists no page on purpose (lists_no_page).
std::vector<ObjectRef> page_refs(DocumentStore& store);

// Whether the catalog and its page-tree root can be read and the root's
// /Kids is an empty array: a document whose pages were all removed. Its old
// page objects are not its pages; the scan for /Type /Page is only for a
// catalog or tree that cannot be read.
bool lists_no_page(DocumentStore& store);

// Declares `refs`, the list page_refs gave before an edit, still current
// after it: for edits that change no node of the page tree beyond entries
// the walk does not read (a page's /Annots, say), so that the next
// page_refs need not walk the tree again. The caller holds the store's edit
// mutex from the page_refs call to this one, so no other edit came between.
void keep_page_refs(DocumentStore& store, std::vector<ObjectRef> refs);

// The tree walk from `node` (depth-first, document order). `visited` is keyed
// by object number, so shared and cyclic nodes are walked once.
void collect_kids(DocumentStore& store, ObjectRef node, std::uint64_t depth, std::uint64_t max_depth,
                  std::uint64_t page_cap, std::unordered_set<std::uint32_t>& visited, std::vector<ObjectRef>& out);

// The key's value on the page or, for MediaBox, CropBox, Resources and
// Rotate, on the nearest ancestor that has it; references resolved.
std::optional<PdfObject> inherited_attribute(DocumentStore& store, ObjectRef page, BytesView key);

// An array of exactly four numbers (elements may be references to numbers),
// as written: not normalised.
std::optional<Rect> rect_from_object(DocumentStore& store, const PdfObject& value);

// The effective MediaBox, normalised; letter size when absent or malformed.
Rect mediabox(DocumentStore& store, ObjectRef page);
// The effective CropBox, normalised and clipped to the MediaBox.
Rect cropbox(DocumentStore& store, ObjectRef page);
// The page's own TrimBox, BleedBox or ArtBox (`key`), normalised, not
// clipped; the CropBox when the page has none.
Rect page_box(DocumentStore& store, ObjectRef page, BytesView key);
// The matrix of the page's /Rotate over its CropBox.
Matrix rotation_matrix(DocumentStore& store, ObjectRef page);
// The page's /Rotate as displayed: 0, 90, 180 or 270; anything but an
// integer multiple of 90 counts as 0.
int rotation(DocumentStore& store, ObjectRef page);
// The page's displayed space (its CropBox and rotation), in which page
// methods take and return coordinates.
PageSpace page_space(DocumentStore& store, ObjectRef page);

// The inherited resource dictionary (a stream's dictionary copied too).
std::optional<Dictionary> resources(DocumentStore& store, ObjectRef page);
// The resource dictionary with a diagnosis of broken trees.
ResourceLookup resources_checked(DocumentStore& store, ObjectRef page);

// A named paper size (a0..a6, b4, b5, letter, legal, ledger, tabloid,
// executive) in points, as (width, height); "-l" or "-landscape" swaps them.
// Case-insensitive, surrounding white space ignored.
std::optional<std::pair<std::uint32_t, std::uint32_t>> paper_size(std::string_view name);

}  // namespace pagewren::core::pagetree
