/*
 * Finds a document's pages and reads the attributes a page may take from its ancestors in the page
 * tree. page_refs answers from a list kept in the store; on a miss it walks down from the
 * catalog's Pages and, if that finds nothing, may scan the cross-reference table. The box,
 * rotation and resource queries go the other way, climbing Parent links from a page through
 * inherited_attribute. resources_checked makes its own climb so that it can report why a lookup
 * failed, where the other queries fall back to a default or an empty result. Walks in both
 * directions remember visited nodes and obey the store's recursion limit, so a cyclic tree ends.
 */
#include "core/pagetree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/utf8.h"

namespace pagewren::core {

// Returns a copy, so the result does not depend on the resolved object staying alive. A failed
// resolve and an object of another type both give nullopt.
std::optional<Dictionary> resolve_dict(DocumentStore& store, ObjectRef ref) {
  auto obj = store.resolve(ref);
  if (!obj || !*obj) return std::nullopt;
  if (const Dictionary* d = (*obj)->dict_or_stream_dict()) return *d;
  return std::nullopt;
}

}  // namespace pagewren::core

namespace pagewren::core::pagetree {

namespace {

constexpr Rect kLetter{0.0, 0.0, 612.0, 792.0};

// Any other key, such as ArtBox, is read from the page itself and never from a parent.
bool is_inheritable(BytesView key) {
  return key == "MediaBox" || key == "CropBox" || key == "Resources" || key == "Rotate";
}

// The node's dictionary, kept alive by `holder`; nullptr when the reference
// does not resolve to a dictionary or stream.
const Dictionary* node_dict(DocumentStore& store, ObjectRef ref, SharedObject& holder) {
  auto obj = store.resolve(ref);
  if (!obj || !*obj) return nullptr;
  holder = std::move(*obj);
  return holder->dict_or_stream_dict();
}

// Goes through the paper table so that the default page and the named size agree; kLetter is used
// just when the table has no such entry.
Rect letter_box() {
  if (auto size = paper_size("letter")) return Rect{0.0, 0.0, double(size->first), double(size->second)};
  return kLetter;
}

// Works by code point because a Unicode space may take several bytes. The result is a view into
// the argument, which must outlive it. For " a4 " the first loop leaves "a4 " and the second sets
// end to 2, giving "a4".
std::string_view trim_unicode_space(std::string_view s) {
  // Leading.
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const std::size_t after = decode_utf8(s, i, cp);
    if (!is_white_space(cp)) break;
    i = after;
  }
  s.remove_prefix(i);
  // Trailing: walk forward, remembering where the last non-space ends.
  std::size_t end = 0;
  for (std::size_t j = 0; j < s.size();) {
    char32_t cp;
    j = decode_utf8(s, j, cp);
    if (!is_white_space(cp)) end = j;
  }
  return s.substr(0, end);
}

struct PaperEntry {
  std::string_view name;
  std::uint32_t width;
  std::uint32_t height;
};

// Names must be lower case, since paper_size lowers its input before comparing. Sizes are in
// points. ledger is listed wide, so its landscape form swaps to the tall 792 by 1224.
constexpr PaperEntry kPaperSizes[] = {
    {"a0", 2384, 3370}, {"a1", 1684, 2384}, {"a2", 1191, 1684},   {"a3", 842, 1191},   {"a4", 595, 842},
    {"a5", 420, 595},   {"a6", 298, 420},   {"b4", 729, 1032},    {"b5", 516, 729},    {"letter", 612, 792},
    {"legal", 612, 1008}, {"ledger", 1224, 792}, {"tabloid", 792, 1224}, {"executive", 522, 756},
};

}  // namespace

std::string_view issue_code(ResourceLookupIssue issue) {
  switch (issue) {
    case ResourceLookupIssue::ParentCycle: return "page_resource_parent_cycle";
    case ResourceLookupIssue::DepthExceeded: return "page_resource_depth_exceeded";
    case ResourceLookupIssue::ReferenceUnresolved: return "page_resource_reference_unresolved";
    case ResourceLookupIssue::WrongType: return "page_resources_wrong_type";
    case ResourceLookupIssue::ParentInvalid: return "page_resource_parent_invalid";
  }
  // Reached for a value that matches no enumerator. The switch has no default, so a compiler can
  // warn when a new issue lacks a case.
  return "page_resource_parent_invalid";
}

// Appends to out, and page_cap counts what out already holds. The start node may itself be a page,
// in which case it is the one entry added.
void collect_kids(DocumentStore& store, ObjectRef node, std::uint64_t depth, std::uint64_t max_depth,
                  std::uint64_t page_cap, std::unordered_set<std::uint32_t>& visited, std::vector<ObjectRef>& out) {
  // Depth-first in document order with an explicit stack, so a deep tree
  // cannot exhaust the call stack whatever the depth limit.
  struct Pending {
    ObjectRef ref;
    std::uint64_t depth;
  };
  std::vector<Pending> stack{{node, depth}};
  while (!stack.empty()) {
    Pending cur = stack.back();
    stack.pop_back();
    // Tested before the node is marked visited, so a node dropped for its depth can still be taken
    // if a shorter path leads to it. A node exactly at max_depth is still read.
    if (cur.depth > max_depth || out.size() >= page_cap) continue;
    // Keyed by object number alone. Besides ending cycles, this lists a page once even if several
    // Kids arrays name it.
    if (!visited.insert(cur.ref.num).second) continue;
    SharedObject holder;
    const Dictionary* dict = node_dict(store, cur.ref, holder);
    if (dict == nullptr) continue;
    bool intermediate;
    const PdfObject* type = dict->get("Type");
    if (type != nullptr && type->is_name("Pages")) {
      intermediate = true;
    } else if (type != nullptr && type->is_name("Page")) {
      intermediate = false;
    } else {
      // With a missing or unknown Type, the presence of Kids decides: a dictionary without it is
      // taken as a page.
      intermediate = dict->contains("Kids");
    }
    if (!intermediate) {
      out.push_back(cur.ref);
      continue;
    }
    auto kids = store.dict_get(*dict, "Kids");
    if (!kids || !*kids) continue;
    const Array* arr = (*kids)->as_array();
    if (arr == nullptr) continue;
    // Pushed in reverse because the stack pops the last entry first. Kids 4, 5, 6 go on as 6, 5,
    // 4, so 4 and its whole subtree are handled before 5. Entries that are not references are
    // skipped.
    for (auto it = arr->rbegin(); it != arr->rend(); ++it) {
      if (auto r = it->as_ref()) stack.push_back({*r, cur.depth + 1});
    }
  }
}

namespace {

std::vector<ObjectRef> find_page_refs(DocumentStore& store) {
  const std::uint64_t cap = store.limits().max_objects;
  std::vector<ObjectRef> out;
  if (auto root = store.root_ref()) {
    SharedObject holder;
    if (const Dictionary* catalog = node_dict(store, *root, holder)) {
      const PdfObject* pages = catalog->get("Pages");
      if (pages != nullptr && pages->is_ref()) {
        std::unordered_set<std::uint32_t> visited;
        collect_kids(store, *pages->as_ref(), 0, store.limits().max_recursion_depth, cap, visited, out);
      }
    }
  }
  // An explicitly empty Kids array means the document has no pages; scanning then would bring back
  // page objects that the tree no longer lists.
  if (!out.empty() || lists_no_page(store)) return out;

  // Scan every object of the cross-reference table for /Type /Page.
  std::vector<std::uint32_t> numbers;
  if (const auto& xref = store.xref()) {
    numbers.reserve(xref->entries.size());
    for (const auto& entry : xref->entries) numbers.push_back(entry.first);
  }
  // Ascending object numbers make the result repeatable, though this need not be the reading order
  // of the pages.
  std::sort(numbers.begin(), numbers.end());
  for (std::uint32_t num : numbers) {
    if (out.size() >= cap) break;
    auto obj = store.load_object(num);
    if (!obj || !*obj) continue;
    const Dictionary* dict = (*obj)->dict_or_stream_dict();
    if (dict == nullptr) continue;
    const PdfObject* type = dict->get("Type");
    // Stricter than collect_kids: an explicit Type is required, since here a missing Kids would
    // make nearly any dictionary look like a page.
    if (type != nullptr && type->is_name("Page")) out.push_back(ObjectRef{num, 0});
  }
  return out;
}

}  // namespace

// True only if the catalog, its Pages reference and the Kids array can all be read and the array
// is empty. Each failure on the way gives false, so find_page_refs still tries its scan on a
// damaged tree.
bool lists_no_page(DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return false;
  SharedObject catalog_holder;
  const Dictionary* catalog = node_dict(store, *root, catalog_holder);
  if (catalog == nullptr) return false;
  const PdfObject* pages = catalog->get("Pages");
  if (pages == nullptr || !pages->is_ref()) return false;
  SharedObject tree_holder;
  const Dictionary* tree = node_dict(store, *pages->as_ref(), tree_holder);
  if (tree == nullptr) return false;
  auto kids = store.dict_get(*tree, "Kids");
  if (!kids || !*kids) return false;
  const Array* arr = (*kids)->as_array();
  return arr != nullptr && arr->empty();
}

namespace {
// The page list is a value of the whole document, kept under object 0.
constexpr ObjectRef kPageListKey{0, 0};
}  // namespace

std::vector<ObjectRef> page_refs(DocumentStore& store) {
  // Listing the pages resolves every node of the tree; on a long document
  // that parses most page objects again, as the arena keeps only so many.
  // The list is kept until the next edit, so that callers asking per page
  // or per copied page (page import, named destinations, the outline) do not
  // pay for the whole tree each time.
  const std::uint64_t epoch = store.epoch();
  if (auto kept = store.derived_value(kPageListKey, DerivedKind::PageList))
    return *std::static_pointer_cast<const std::vector<ObjectRef>>(kept);
  std::vector<ObjectRef> out = find_page_refs(store);
  // The epoch was read before the walk, so the list is filed under the state the walk started
  // from.
  store.keep_derived_value(kPageListKey, DerivedKind::PageList, std::make_shared<const std::vector<ObjectRef>>(out),
                           epoch);
  return out;
}

// Lets a caller that already knows the page list spare the next page_refs a walk. The list is
// filed under the current epoch, so it must be in page order, match the document as it is now, and
// be handed over after the edit it reflects.
void keep_page_refs(DocumentStore& store, std::vector<ObjectRef> refs) {
  store.keep_derived_value(kPageListKey, DerivedKind::PageList,
                           std::make_shared<const std::vector<ObjectRef>>(std::move(refs)), store.epoch());
}

namespace {

// The object numbers met on a walk up the page tree. Real trees are a few
// levels deep: those are kept inline and searched in order; a longer
// (hostile) chain moves to a hash set.
class VisitedNodes {
 public:
  // False when the number was met before.
  bool insert(std::uint32_t num) {
    // An empty spill_ means the inline phase still holds. Once the set is in use, it alone is
    // consulted.
    if (spill_.empty()) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (inline_[i] == num) return false;
      }
      if (count_ < inline_.size()) {
        inline_[count_++] = num;
        return true;
      }
      // The 17th distinct number lands here. The 16 inline ones are copied first, or a cycle back
      // to one of them would go unnoticed.
      spill_.insert(inline_.begin(), inline_.end());
    }
    return spill_.insert(num).second;
  }

 private:
  std::array<std::uint32_t, 16> inline_{};
  std::size_t count_ = 0;
  std::unordered_set<std::uint32_t> spill_;
};

}  // namespace

// The nearest value wins: the page is asked first, then each ancestor if the key is inheritable. A
// cycle, an unreadable node or a missing Parent ends the climb with nullopt.
std::optional<PdfObject> inherited_attribute(DocumentStore& store, ObjectRef page, BytesView key) {
  const std::uint64_t limit = store.limits().max_recursion_depth;
  if (limit == 0) return std::nullopt;
  const bool inheritable = is_inheritable(key);
  VisitedNodes visited;
  ObjectRef node = page;
  std::uint64_t count = 1;
  for (;;) {
    if (!visited.insert(node.num)) return std::nullopt;
    SharedObject holder;
    const Dictionary* dict = node_dict(store, node, holder);
    if (dict == nullptr) return std::nullopt;
    // The value, a reference followed; copied once, into the result.
    if (const PdfObject* value = dict->get(key)) {
      if (auto r = value->as_ref()) {
        auto target = store.resolve(*r);
        // A reference that fails to resolve, or leads to null, counts as absent, so the climb goes
        // on to the parent.
        if (target && *target && !(*target)->is_null()) return **target;
      } else if (!value->is_null()) {
        return *value;
      }
    }
    if (!inheritable) return std::nullopt;
    const PdfObject* parent = dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return std::nullopt;
    node = *parent->as_ref();
    ++count;
    // count includes the page itself, so a limit of 3 reads the page, its parent and its
    // grandparent.
    if (count > limit) return std::nullopt;
  }
}

// The array itself must already be resolved, but each of its elements may be a reference. Corners
// keep the order written; callers normalize them.
std::optional<Rect> rect_from_object(DocumentStore& store, const PdfObject& value) {
  const Array* arr = value.as_array();
  if (arr == nullptr || arr->size() != 4) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const PdfObject& el = (*arr)[i];
    std::optional<double> n;
    if (auto r = el.as_ref()) {
      auto target = store.resolve(*r);
      if (!target || !*target) return std::nullopt;
      n = (*target)->as_number();
    } else {
      n = el.as_number();
    }
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

// A MediaBox that is found but malformed gives the letter default; the search does not resume at a
// higher ancestor.
Rect mediabox(DocumentStore& store, ObjectRef page) {
  if (auto v = inherited_attribute(store, page, "MediaBox")) {
    if (auto r = rect_from_object(store, *v)) return normalized(*r);
  }
  return letter_box();
}

Rect cropbox(DocumentStore& store, ObjectRef page) {
  const Rect media = mediabox(store, page);
  auto v = inherited_attribute(store, page, "CropBox");
  if (!v) return media;
  auto crop = rect_from_object(store, *v);
  if (!crop) return media;
  const Rect c = normalized(*crop);
  // Clips the crop box to the media box. With media 0 0 612 792, a crop of -10 50 700 700 becomes
  // 0 50 612 700.
  Rect r{std::fmax(c.x0, media.x0), std::fmax(c.y0, media.y0), std::fmin(c.x1, media.x1),
         std::fmin(c.y1, media.y1)};
  // Boxes that do not overlap would give inverted corners, so a default Rect is returned. The test
  // is strict: boxes that merely touch keep a zero width or height.
  if (r.x1 < r.x0 || r.y1 < r.y0) return Rect{};
  return r;
}

// Falls back to the crop box when the key is missing or malformed. A box that is found is returned
// as it stands, without clipping to the crop or media box.
Rect page_box(DocumentStore& store, ObjectRef page, BytesView key) {
  if (auto v = inherited_attribute(store, page, key)) {
    if (auto r = rect_from_object(store, *v)) return normalized(*r);
  }
  return cropbox(store, page);
}

// Just the crop box's width and height enter, so points are taken relative to its corner. The
// translation brings the turned page back to the origin: for 612 by 792 at 90 degrees, (x, y) maps
// to (792 - y, x), filling 792 by 612.
Matrix rotation_matrix(DocumentStore& store, ObjectRef page) {
  const Rect crop = cropbox(store, page);
  const double w = crop.x1 - crop.x0;
  const double h = crop.y1 - crop.y0;
  std::int64_t rotate = 0;
  if (auto v = inherited_attribute(store, page, "Rotate")) rotate = v->as_int().value_or(0);
  if (rotate % 90 != 0) return Matrix{};
  std::int64_t r = rotate % 360;
  // The remainder keeps the sign of the dividend in C++, so -90 stays -90 and becomes 270 here.
  if (r < 0) r += 360;
  switch (r) {
    case 90: return Matrix{0, 1, -1, 0, h, 0};
    case 180: return Matrix{-1, 0, 0, -1, w, h};
    case 270: return Matrix{0, -1, 1, 0, 0, w};
    default: return Matrix{};
  }
}

int rotation(DocumentStore& store, ObjectRef page) {
  auto v = inherited_attribute(store, page, "Rotate");
  if (!v) return 0;
  auto r = v->as_int();
  if (!r || *r % 90 != 0) return 0;
  // Brings the angle into 0 to 270: -90 gives 270 and 450 gives 90.
  return static_cast<int>(((*r % 360) + 360) % 360);
}

PageSpace page_space(DocumentStore& store, ObjectRef page) {
  return PageSpace::of(cropbox(store, page), rotation(store, page));
}

std::optional<Dictionary> resources(DocumentStore& store, ObjectRef page) {
  auto v = inherited_attribute(store, page, "Resources");
  if (!v) return std::nullopt;
  // Moving out is fine because v is this function's own copy, not the store's object.
  if (Dictionary* d = v->dict_or_stream_dict_mut()) return std::move(*d);
  return std::nullopt;
}

// Climbs like inherited_attribute but stops at the first Resources entry that is not a direct
// null, usable or not. A broken reference there is reported instead of being passed over.
// NoResources means that the climb reached a node without a Parent.
ResourceLookup resources_checked(DocumentStore& store, ObjectRef page) {
  const std::uint64_t limit = store.limits().max_recursion_depth;
  if (limit == 0) return ResourceLookupIssue::DepthExceeded;
  std::set<ObjectRef> visited;
  ObjectRef node = page;
  std::uint64_t count = 1;
  for (;;) {
    if (!visited.insert(node).second) return ResourceLookupIssue::ParentCycle;
    auto obj = store.resolve(node);
    if (!obj || !*obj) return ResourceLookupIssue::ReferenceUnresolved;
    const Dictionary* dict = (*obj)->dict_or_stream_dict();
    if (dict == nullptr) return ResourceLookupIssue::WrongType;
    const PdfObject* res = dict->get("Resources");
    if (res != nullptr && !res->is_null()) {
      SharedObject target;
      const PdfObject* value = res;
      if (auto r = res->as_ref()) {
        auto resolved = store.resolve(*r);
        if (!resolved || !*resolved || (*resolved)->is_null()) return ResourceLookupIssue::ReferenceUnresolved;
        target = std::move(*resolved);
        value = target.get();
      }
      // The second field is true when the dictionary came from an ancestor rather than the page
      // itself.
      if (const Dictionary* d = value->dict_or_stream_dict()) return ResourcesFound{*d, node != page};
      return ResourceLookupIssue::WrongType;
    }
    const PdfObject* parent = dict->get("Parent");
    if (parent == nullptr) return NoResources{};
    if (!parent->is_ref()) return ResourceLookupIssue::ParentInvalid;
    node = *parent->as_ref();
    ++count;
    if (count > limit) return ResourceLookupIssue::DepthExceeded;
  }
}

// Ignores ASCII case and outer white space, then strips a landscape suffix and needs an exact
// match. "A4-L" becomes "a4-l", base "a4", and returns 842 by 595.
std::optional<std::pair<std::uint32_t, std::uint32_t>> paper_size(std::string_view name) {
  std::string s(trim_unicode_space(name));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool landscape = false;
  std::string_view base = s;
  if (base.ends_with("-l")) {
    base.remove_suffix(2);
    landscape = true;
  } else if (base.size() >= 10 && base.ends_with("-landscape")) {
    base.remove_suffix(10);
    landscape = true;
  }
  for (const PaperEntry& e : kPaperSizes) {
    if (e.name == base) {
      return landscape ? std::pair{e.height, e.width} : std::pair{e.width, e.height};
    }
  }
  return std::nullopt;
}

}  // namespace pagewren::core::pagetree
