#pragma once
// Copies between documents: objects with everything they reach, pages into
// another document's page tree, image objects into a scratch document, and a
// page placed onto another page as a form XObject.
//
// A copy runs in two phases. First the source is read (under the source's
// edit mutex) and the copies are built in memory, each new object numbered
// by its position in the copy: a reference gets its number when it is first
// met, and the object it names is copied at once, before the next sibling,
// so numbers follow a pre-order walk. Then (under the target's edit mutex)
// the new objects are added to the target in that order and their
// references renumbered. No thread ever holds two stores' edit mutexes, so
// copies A -> B and B -> A running at once cannot deadlock, and a document
// may be copied into itself.
//
// Hostile input: the walk keeps its own stack, so long reference chains
// never exhaust the call stack; every source object is copied once per copy
// (cycles end). Stream bodies are never decoded: a body held in memory is
// shared, a range of the source file is copied as it stands (a range past
// the end fails with "slice past end of source"). A stored object that
// cannot be read (it cannot be parsed, decoded or found, or its body lies
// outside the file) is copied as null by unrestricted copies, as a full save
// writes it, so one damaged object does not fail a page import. Restricted copies keep
// only the keys that decoding an image needs and stop at the store's
// recursion-depth limit. When pages are imported, a reference to a source
// page outside the range becomes null, and so does the /Parent of every
// page-tree node met, so the source's page tree is never copied along.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/seeded_hash.h"
#include "core/store.h"

namespace pagewren::edit::merge {

// Which pages insert_pdf imports and where they go; each optional.
struct InsertOptions {
  std::optional<std::uint64_t> from_page;
  std::optional<std::uint64_t> to_page;
  std::optional<std::uint64_t> start_at;
  std::optional<std::int64_t> rotate;
};

// The state of one copy. The copies live in `objects` until write_copies
// adds them to a target; a reference inside them names its object by
// position in `objects` (generation 0) until then.
struct CopyContext {
  core::StoreHandle source;
  bool restricted = false;
  // Nesting of the copy under way; restricted copies stop at the source's
  // recursion-depth limit.
  std::uint64_t depth = 0;
  // Source object number -> position of its copy in `objects`.
  std::unordered_map<std::uint32_t, std::uint32_t, core::SeededHash> map;
  std::deque<core::PdfObject> objects;
  // Pages of the source: a reference to one of them that is not in `map`
  // becomes null, and a page-tree node's /Parent is not followed.
  std::unordered_set<std::uint32_t, core::SeededHash> source_pages;
  bool page_aware = false;

  CopyContext(core::StoreHandle src, bool restrict_keys) : source(std::move(src)), restricted(restrict_keys) {}
  // Makes the context page-aware with the pages of its source.
  void guard_pages();
};

// The copy of `object` (references followed through the context's map).
core::Result<core::PdfObject> deep_copy_object(CopyContext& ctx, const core::PdfObject& object);
core::Result<core::Dictionary> copy_dictionary(CopyContext& ctx, const core::Dictionary& dict);

// Adds the context's objects to `target` in order and renumbers every
// reference in them and in `extra`; the object numbers, by position.
core::Result<std::vector<core::ObjectRef>> write_copies(CopyContext& ctx, core::DocumentStore& target,
                                                        std::vector<core::PdfObject*> extra = {},
                                                        std::uint32_t leading_dicts = 0,
                                                        std::optional<core::ObjectRef> parent = std::nullopt);

// Renumbers the copy-local references in `object` with `numbers`.
void renumber(core::PdfObject& object, const std::vector<core::ObjectRef>& numbers);

// The key's value on the page or its nearest ancestor (the page-tree walk
// of flattening, on any store); none on any failure.
std::optional<core::PdfObject> inherited_entry(core::DocumentStore& store, core::ObjectRef page,
                                               core::BytesView key);

// Imports source pages into the target's page tree (flattened first): from
// min(from, last) to min(to, last), backwards when from > to; placed from
// start_at (default: the end). Every page of the range is reserved before
// any is copied, so the pages take the first new numbers in copy order. The
// new pages, in copy order. Cross-reference "insert_pdf: source page is not
// a dictionary".
core::Result<std::vector<core::ObjectRef>> insert_pdf(const core::StoreHandle& target,
                                                      const core::StoreHandle& source,
                                                      const InsertOptions& options);

// Restricted copies of `objects` into a new scratch document; a copy that
// fails leaves its slot empty.
struct ScratchCopy {
  core::StoreHandle store;
  std::vector<std::optional<core::PdfObject>> objects;
};
core::Result<ScratchCopy> copy_pages_to_scratch(const core::StoreHandle& source,
                                                const std::vector<core::PdfObject>& objects);
// One optional copy per input; errors (the depth limit included) are dropped.
std::vector<std::optional<core::PdfObject>> copy_object_list(CopyContext& ctx,
                                                             const std::vector<core::PdfObject>& objects);

// first..last inclusive, rising or falling.
std::vector<std::uint64_t> page_range_asc(std::uint64_t first, std::uint64_t last);
std::vector<std::uint64_t> page_range_desc(std::uint64_t first, std::uint64_t last);

// Appends the decoded data of a stream (a line feed first when `out` is not
// empty); anything else, or a stream that fails to decode, adds nothing.
void append_stream_data(core::DocumentStore& source, const core::PdfObject& object, std::string& out);

// Draws page `pno` of `source` into `rect` (page space, see core::PageSpace)
// of the target page, upright as it is displayed, as a form XObject and returns its resource name ("Fm0", ...).
// Unsupported "show_pdf_page: source page out of range" and "show_pdf_page:
// source page has an empty MediaBox"; cross-reference "show_pdf_page: source
// page is not a dictionary"; the `oc` errors of resources::check_oc_xref;
// InvalidArgument "non-finite number" for a NaN or infinite `rect`, before
// anything is written.
core::Result<std::string> show_pdf_page(const core::StoreHandle& target, core::ObjectRef page,
                                        const core::StoreHandle& source, std::uint64_t pno, core::Rect rect,
                                        std::uint32_t oc);

// The six numbers that map the source box, turned by `rotation` (0, 90, 180
// or 270), onto `r` (PDF user space).
core::Matrix placement_matrix(core::Rect box, int rotation, core::Rect r);

}  // namespace pagewren::edit::merge
