/*
 * Copies object graphs from one document store to another, and builds page import, page placement
 * as a form, and image-only scratch copies on that. Copier walks a value without deep recursion
 * and puts each referenced object into the CopyContext once, with references holding local indexes
 * into ctx.objects. write_copies then gives those objects numbers in the target and rewrites the
 * references, so a copied value is usable there only after that step. Context flags choose the
 * mode: a page-aware copy does not follow references into the source's page tree, and a restricted
 * copy keeps only image keys and enforces the recursion limit. The page operations read under the
 * source lock, release it, and then write under the target lock.
 */
#include "edit/merge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "core/pagetree.h"
#include "core/writer.h"
#include "edit/edit_util.h"
#include "edit/page_ops.h"
#include "edit/resources.h"

namespace pagewren::edit::merge {

namespace {

using core::CoreError;
using core::Dictionary;
using core::DocumentStore;
using core::ObjectRef;
using core::PdfObject;


// The keys that decoding an image needs: the image dictionary, its colour
// space and functions, filter parameters and the inline abbreviations.
constexpr std::array<std::string_view, 52> kImageKeys = {
    "D",          "F",           "H",           "K",          "N",           "W",
    "CS",         "DP",          "IM",          "C0",         "C1",          "BPC",
    "Type",       "Mask",        "Size",        "Rows",       "Width",       "SMask",
    "Matte",      "Range",       "Gamma",       "Order",      "Height",      "Decode",
    "Filter",     "Matrix",      "Domain",      "Bounds",     "Encode",      "Colors",
    "Subtype",    "Columns",     "BlackIs1",    "ImageMask",  "Alternate",   "Functions",
    "Predictor",  "EndOfLine",   "ColorSpace",  "WhitePoint", "BlackPoint",  "EndOfBlock",
    "DecodeParms", "SMaskInData", "Interpolate", "EarlyChange", "FunctionType", "JBIG2Globals",
    "BitsPerSample", "BitsPerComponent", "EncodedByteAlign", "DamagedRowsBeforeError"};

// Both skeleton and step filter with this test in a restricted copy; if they used different tests,
// values would land under the wrong keys.
bool is_image_key(std::string_view key) {
  return std::find(kImageKeys.begin(), kImageKeys.end(), key) != kImageKeys.end();
}

// Matches leaf pages and inner tree nodes alike, since the /Parent of either leads up to the whole
// page tree.
bool is_page_node(const Dictionary& d) {
  const PdfObject* type = d.get("Type");
  return type != nullptr && (type->is_name("Page") || type->is_name("Pages"));
}

// One container under copy: the source value, its copy (already of the
// same kind and shape) and the position of the next item.
struct Frame {
  // Points into the caller's value or into the object held by keep.
  const PdfObject* src = nullptr;
  // Points at a slot inside the copy, so the copied container must not grow or move while its
  // frame is on the stack. Arrays are therefore sized, and dictionaries given all their keys,
  // before the frame is pushed.
  PdfObject* dst = nullptr;
  std::size_t next = 0;       // next item or entry of the source
  std::size_t next_dst = 0;   // next entry of the copy (dictionaries)
  // Nesting level of this container; its items are placed one level deeper.
  std::uint64_t depth = 0;
  core::SharedObject keep;    // keeps `src` alive when it came from a resolve
  // Set only in a page-aware copy; the dictionary's /Parent is then written as null.
  bool page_node = false;
};

const Dictionary* frame_dict(const PdfObject& o) { return o.dict_or_stream_dict(); }

// Depth-first copy driven by an explicit stack of containers, so deeply nested input does not use
// up the call stack. place starts a value, and step moves the topmost container on by one item
// until the stack is empty.
class Copier {
 public:
  explicit Copier(CopyContext& ctx) : ctx_(ctx), limit_(ctx.source->limits().max_recursion_depth) {}

  // Copies `value` into `slot` at nesting `depth`; `keep` holds the value's
  // owner alive.
  core::Status run(const PdfObject& value, PdfObject& slot, std::uint64_t depth, core::SharedObject keep) {
    if (auto s = place(value, slot, depth, std::move(keep)); !s) return s;
    while (!stack_.empty()) {
      if (auto s = step(); !s) return s;
    }
    return {};
  }

 private:
  core::Status depth_check(std::uint64_t depth) const {
    // Only restricted copies are limited. With a limit of 3, containers at depth 0 to 2 may have
    // their items copied; one at depth 3 fails unless nothing in it is left to copy, because step
    // tests for the end first.
    if (ctx_.restricted && depth >= limit_)
      return std::unexpected(CoreError::limit_exceeded(core::LimitKind::RecursionDepth));
    return {};
  }

  // Starts the copy of one value: scalars are done at once, containers get
  // a frame, references are mapped or resolved and copied into a new slot.
  core::Status place(const PdfObject& value, PdfObject& slot, std::uint64_t depth, core::SharedObject keep) {
    switch (value.kind()) {
      case core::ObjectKind::Array: {
        slot = PdfObject(core::Array(value.as_array()->size()));
        stack_.push_back(Frame{&value, &slot, 0, 0, depth, std::move(keep), false});
        return {};
      }
      case core::ObjectKind::Dictionary:
        slot = PdfObject(skeleton(*value.as_dict()));
        stack_.push_back(Frame{&value, &slot, 0, 0, depth, std::move(keep), page_node(*value.as_dict())});
        return {};
      case core::ObjectKind::Stream: {
        const core::PdfStream& s = *value.as_stream();
        // The body is fetched before the slot is set and the frame pushed, so a failure here
        // leaves no half-started frame on the stack.
        auto body = copy_body(s.body);
        if (!body) return std::unexpected(std::move(body.error()));
        slot = PdfObject(core::PdfStream{std::move(*body), skeleton(s.dict)});
        stack_.push_back(Frame{&value, &slot, 0, 0, depth, std::move(keep), page_node(s.dict)});
        return {};
      }
      case core::ObjectKind::Reference:
        return place_ref(*value.as_ref(), slot, depth);
      default:
        slot = value;
        return {};
    }
  }

  core::Status place_ref(ObjectRef ref, PdfObject& slot, std::uint64_t depth) {
    // Comes before the page test, so a page that was reserved in the map is linked to its copy,
    // while any other source page becomes null. It also makes objects that are referenced
    // repeatedly share one copy.
    if (auto it = ctx_.map.find(ref.num); it != ctx_.map.end()) {
      slot = PdfObject::ref(it->second);
      return {};
    }
    if (ctx_.page_aware && ctx_.source_pages.contains(ref.num)) {
      slot = PdfObject();
      return {};
    }
    auto resolved = ctx_.source->resolve(ref);
    if (!resolved && !unreadable_as_null(resolved.error())) return std::unexpected(std::move(resolved.error()));
    if (auto s = depth_check(depth); !s) return s;
    if (ctx_.objects.size() >= std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(CoreError::unsupported("copy: too many objects"));
    const auto index = static_cast<std::uint32_t>(ctx_.objects.size());
    // The index is registered before the object's content is copied. A cycle, such as an
    // annotation pointing to its popup and back, then meets the map entry and ends.
    ctx_.map.emplace(ref.num, index);
    ctx_.objects.emplace_back();
    // The number in this reference is an index into ctx.objects, not an object number of either
    // document; renumber replaces it later.
    slot = PdfObject::ref(index);
    if (!resolved) return {};  // copied as null
    core::SharedObject owner = *resolved;
    if (!owner) return {};
    // Following a reference costs a level of its own: in an array at depth 0, a reference is
    // placed at depth 1 and the object it names at depth 2.
    auto s = place(*owner, ctx_.objects[index], depth + 1, owner);
    if (!s && unreadable_as_null(s.error())) {
      ctx_.objects[index] = PdfObject();  // a stream whose body cannot be read
      return {};
    }
    return s;
  }

  // An unrestricted copy (a page import, a placed page) takes a stored
  // object that cannot be read, or that names nothing, as null and goes on,
  // as a full save writes it: one damaged object does not fail the whole
  // copy. Restricted copies report it, and their caller drops that input.
  bool unreadable_as_null(const CoreError& e) const {
    return !ctx_.restricted && (core::is_damage(e) || e.kind == core::CoreErrorKind::MissingObject);
  }

  // Copies the next item of the frame on top, or pops it when done.
  core::Status step() {
    // place can push a frame and so reallocate stack_, which would leave f dangling. The position
    // is advanced, and depth and keep are copied out, before the call, and f is not touched after
    // it.
    Frame& f = stack_.back();
    if (const core::Array* arr = f.src->as_array()) {
      if (f.next >= arr->size()) {
        stack_.pop_back();
        return {};
      }
      const std::size_t i = f.next++;
      if (auto s = depth_check(f.depth); !s) return s;
      PdfObject& slot = (*f.dst->as_array_mut())[i];
      const std::uint64_t depth = f.depth + 1;
      core::SharedObject keep = f.keep;
      return place((*arr)[i], slot, depth, std::move(keep));
    }
    const Dictionary& src = *frame_dict(*f.src);
    // Keys that skeleton left out have to be passed over here too, because source and copy are
    // matched by position. For a restricted copy of Width, Foo, Height the skeleton holds Width
    // and Height: Width fills entry 0, Foo is skipped and Height fills entry 1.
    const auto& entries = src.entries();
    while (f.next < entries.size() && ctx_.restricted && !is_image_key(entries[f.next].first)) ++f.next;
    if (f.next >= entries.size()) {
      stack_.pop_back();
      return {};
    }
    const auto& entry = entries[f.next++];
    Dictionary& dst = *f.dst->dict_or_stream_dict_mut();
    PdfObject& slot = (dst.begin() + static_cast<std::ptrdiff_t>(f.next_dst++))->second;
    // Following /Parent would pull the source's page tree into the copy. The key stays with a null
    // value, which in PDF equals a missing entry, and both positions have already moved on.
    if (f.page_node && std::string_view(entry.first) == "Parent") {
      slot = PdfObject();
      return {};
    }
    if (auto s = depth_check(f.depth); !s) return s;
    const std::uint64_t depth = f.depth + 1;
    core::SharedObject keep = f.keep;
    return place(entry.second, slot, depth, std::move(keep));
  }

  // The copy's dictionary with every key it will hold, values still null,
  // so that the value slots stay where they are while they are filled.
  Dictionary skeleton(const Dictionary& src) const {
    std::vector<Dictionary::Entry> entries;
    entries.reserve(src.size());
    for (const auto& e : src) {
      // Must leave out the same keys as step and keep the source order, as step finds the slots by
      // counting.
      if (ctx_.restricted && !is_image_key(e.first)) continue;
      entries.emplace_back(e.first, PdfObject());
    }
    return Dictionary::from_entries(std::move(entries));
  }

  bool page_node(const Dictionary& d) const { return ctx_.page_aware && is_page_node(d); }

  core::Result<core::StreamBody> copy_body(const core::StreamBody& body) {
    if (std::holds_alternative<core::StreamSource>(body)) {
      // The body still lies in the source's file data, so its bytes are read out and held by the
      // copy. They stay encoded, matching the filters in the copied dictionary.
      auto raw = ctx_.source->stream_raw_bytes(body);
      if (!raw) return std::unexpected(std::move(raw.error()));
      return core::StreamBody(core::StreamEncoded{core::make_shared_bytes(raw->to_bytes())});
    }
    // Held bytes are shared; a decoded body stays decoded, so that it is not
    // run through its dictionary's filters a second time.
    return body;
  }

  CopyContext& ctx_;
  std::uint64_t limit_;
  std::vector<Frame> stack_;
};

using page_ops::resolve_dict_copy;

// Reduces a rotation to 0, 90, 180 or 270: 450 gives 90, and -90 gives 270 because the remainder
// of a negative number is negative in C++. Values that are not multiples of 90, such as 45, count
// as 0.
int normalized_rotation(std::int64_t r) {
  if (r % 90 != 0) return 0;
  std::int64_t m = r % 360;
  if (m < 0) m += 360;
  return static_cast<int>(m);
}

}  // namespace

// Makes references to source pages copy as null unless the map already holds the page. Call it
// before copying; what was copied earlier is not revisited.
void CopyContext::guard_pages() {
  page_aware = true;
  for (const ObjectRef& r : core::pagetree::page_refs(*source)) source_pages.insert(r.num);
}

// The result's references are local to ctx. Pass the value to write_copies as an extra, with the
// same context, before storing it in a document.
core::Result<PdfObject> deep_copy_object(CopyContext& ctx, const PdfObject& object) {
  PdfObject out;
  Copier copier(ctx);
  if (auto s = copier.run(object, out, ctx.depth, nullptr); !s) return std::unexpected(std::move(s.error()));
  return out;
}

core::Result<Dictionary> copy_dictionary(CopyContext& ctx, const Dictionary& dict) {
  PdfObject holder(dict);
  auto copy = deep_copy_object(ctx, holder);
  if (!copy) return std::unexpected(std::move(copy.error()));
  // The copy has the same kind as the holder, so a successful result is a dictionary.
  return std::move(*copy->as_dict_mut());
}

// Run this once per value. Local indexes and final numbers look alike, so a second pass would take
// a final number for an index. The collected pointers stay valid because only references, which
// have no children, are overwritten.
void renumber(PdfObject& object, const std::vector<ObjectRef>& numbers) {
  std::vector<PdfObject*> stack{&object};
  while (!stack.empty()) {
    PdfObject* o = stack.back();
    stack.pop_back();
    switch (o->kind()) {
      case core::ObjectKind::Reference: {
        const std::uint32_t local = o->as_ref()->num;
        *o = local < numbers.size() ? PdfObject(numbers[local]) : PdfObject();
        break;
      }
      case core::ObjectKind::Array:
        for (PdfObject& item : *o->as_array_mut()) stack.push_back(&item);
        break;
      case core::ObjectKind::Dictionary:
      case core::ObjectKind::Stream:
        for (auto& e : *o->dict_or_stream_dict_mut()) stack.push_back(&e.second);
        break;
      default:
        break;
    }
  }
}

// Moves the context's objects into the target and returns their references in local index order.
// Values in extra are only renumbered in place and stay with the caller, so they must not be
// elements of ctx.objects, which are renumbered here anyway. The first leading_dicts objects
// become pages under parent.
core::Result<std::vector<ObjectRef>> write_copies(CopyContext& ctx, DocumentStore& target,
                                                  std::vector<PdfObject*> extra, std::uint32_t leading_dicts,
                                                  std::optional<ObjectRef> parent) {
  std::vector<ObjectRef> numbers;
  numbers.reserve(ctx.objects.size());
  for (std::size_t i = 0; i < ctx.objects.size(); ++i) {
    // Each object gets a null placeholder first, so that all numbers are known before any
    // reference is rewritten; objects may refer to later ones or to each other.
    auto ref = target.add_object(PdfObject());
    if (!ref) return std::unexpected(std::move(ref.error()));
    numbers.push_back(*ref);
  }
  for (PdfObject* o : extra) renumber(*o, numbers);
  for (std::size_t i = 0; i < ctx.objects.size(); ++i) {
    PdfObject& o = ctx.objects[i];
    renumber(o, numbers);
    if (i < leading_dicts && parent) {
      if (Dictionary* d = o.as_dict_mut()) {
        // Set after renumbering, because parent is already a real number of the target and must
        // not be read as a local index.
        d->set("Parent", PdfObject(*parent));
        d->set("Type", PdfObject::name("Page"));
      }
    }
    if (auto s = target.update_object(numbers[i].num, std::move(o)); !s) return std::unexpected(std::move(s.error()));
  }
  // The local indexes are spent. A further copy with this context starts at index 0 and copies
  // shared objects afresh.
  ctx.objects.clear();
  ctx.map.clear();
  return numbers;
}

std::optional<PdfObject> inherited_entry(DocumentStore& store, ObjectRef page, core::BytesView key) {
  return page_ops::ancestor_value(store, page, key);
}

std::vector<std::uint64_t> page_range_asc(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  if (last < first) return out;
  out.reserve(last - first + 1);
  for (std::uint64_t i = first;; ++i) {
    out.push_back(i);
    // Ending on equality rather than on a comparison keeps the counter from stepping past last,
    // even at the largest value.
    if (i == last) break;
  }
  return out;
}

// Counterpart for reversed ranges: 3 to 1 gives 3, 2, 1. The test for equality matters when last
// is 0, since decrementing an unsigned 0 wraps round and a loop on i >= last would never end.
std::vector<std::uint64_t> page_range_desc(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  if (first < last) return out;
  out.reserve(first - last + 1);
  for (std::uint64_t i = first;; --i) {
    out.push_back(i);
    if (i == last) break;
  }
  return out;
}

core::Result<std::vector<ObjectRef>> insert_pdf(const core::StoreHandle& target, const core::StoreHandle& source,
                                                const InsertOptions& options) {
  // A locked source lists no pages; copying nothing would pass for success.
  if (source->lacks_file_key()) return std::unexpected(core::CoreError::document_locked());
  CopyContext ctx(source, false);
  std::uint32_t page_count = 0;
  {
    auto source_lock = source->lock_edits();
    const std::vector<ObjectRef> pages = core::pagetree::page_refs(*source);
    if (!pages.empty()) {
      const std::uint64_t last = pages.size() - 1;
      const std::uint64_t first = options.from_page ? std::min(*options.from_page, last) : 0;
      const std::uint64_t end = options.to_page ? std::min(*options.to_page, last) : last;
      // Both ends are clamped to the last page, and a start after the end reverses the order. For
      // five pages, 3 to 99 gives 3, 4, while 9 to 1 gives 4, 3, 2, 1.
      const std::vector<std::uint64_t> order = end < first ? page_range_desc(first, end) : page_range_asc(first, end);
      const bool rotate = options.rotate.has_value();
      const int rotation = rotate ? normalized_rotation(*options.rotate) : 0;
      ctx.page_aware = true;
      for (const ObjectRef& r : pages) ctx.source_pages.insert(r.num);

      // Reserve every page of the range first: they take the first numbers,
      // and a reference from one page to a later one finds its copy.
      for (std::uint64_t index : order) {
        const ObjectRef src = pages[index];
        ctx.map.insert_or_assign(src.num, static_cast<std::uint32_t>(ctx.objects.size()));
        ctx.objects.emplace_back(Dictionary{});
      }
      // Taken before any content is copied, because fonts, images and other shared objects are
      // appended to ctx.objects from here on.
      page_count = static_cast<std::uint32_t>(ctx.objects.size());
      for (std::uint32_t i = 0; i < page_count; ++i) {
        const ObjectRef src = pages[order[i]];
        auto dict = resolve_dict_copy(*source, src);
        if (!dict) return std::unexpected(std::move(dict.error()));
        if (!*dict) return std::unexpected(CoreError::xref(0, "insert_pdf: source page is not a dictionary"));
        Dictionary page = std::move(**dict);
        // Attributes that a page may take from its ancestors are written into the page itself, as
        // the ancestors are not copied. An explicit null counts as missing. The lookup starts from
        // the source reference, so removing /Parent from this copy does not disturb it.
        for (std::string_view key : page_ops::kInheritable) {
          const PdfObject* own = page.get(key);
          if (own != nullptr && !own->is_null()) continue;
          if (auto v = inherited_entry(*source, src, key)) page.set(key, std::move(*v));
        }
        page.remove("Parent");
        if (rotate) page.set("Rotate", PdfObject(static_cast<std::int64_t>(rotation)));
        auto copy = copy_dictionary(ctx, page);
        if (!copy) return std::unexpected(std::move(copy.error()));
        // Fills the reserved slot. While the page was being copied, references back to it already
        // resolved to index i through the map.
        ctx.objects[i] = PdfObject(std::move(*copy));
      }
    }
  }

  // The source lock ended with the block above, so this function does not hold both locks at once;
  // the copied objects travel in ctx.
  auto target_lock = target->lock_edits();
  auto root = page_ops::flatten_page_tree(target);
  if (!root) return std::unexpected(std::move(root.error()));
  if (page_count == 0) return std::vector<ObjectRef>{};
  auto numbers = write_copies(ctx, *target, {}, page_count, root->root);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  // Pages hold the lowest local indexes, so their references come first. With two pages and one
  // shared font stored as 20, 21 and 22, the result is 20 and 21.
  std::vector<ObjectRef> result(numbers->begin(), numbers->begin() + page_count);

  std::vector<ObjectRef> kids = page_ops::root_kids(*root);
  // Without a position the pages go to the end, and a position past the end is treated the same
  // way.
  const std::uint64_t at = std::min<std::uint64_t>(options.start_at.value_or(kids.size()), kids.size());
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), result.begin(), result.end());
  if (auto s = page_ops::write_root_kids(*root, kids); !s) return std::unexpected(std::move(s.error()));
  return result;
}

// Copies each value separately and leaves an empty entry for one that fails, so result i belongs
// to input i. All share ctx, so an object that several inputs refer to is copied once.
std::vector<std::optional<PdfObject>> copy_object_list(CopyContext& ctx, const std::vector<PdfObject>& objects) {
  std::vector<std::optional<PdfObject>> out;
  out.reserve(objects.size());
  const std::uint64_t limit = ctx.source->limits().max_recursion_depth;
  for (const PdfObject& o : objects) {
    if (ctx.restricted && ctx.depth >= limit) {
      out.emplace_back();
      continue;
    }
    // Each input starts one level below the context's depth, and the level is given back whether
    // or not the copy succeeds.
    ++ctx.depth;
    auto copy = deep_copy_object(ctx, o);
    --ctx.depth;
    if (copy) {
      out.emplace_back(std::move(*copy));
    } else {
      out.emplace_back();
    }
  }
  return out;
}

// Builds an empty document with the source's limits and fills it with restricted copies of the
// given values. The returned copies refer to objects in that scratch document, so the two belong
// together.
core::Result<ScratchCopy> copy_pages_to_scratch(const core::StoreHandle& source, const std::vector<PdfObject>& objects) {
  auto scratch = DocumentStore::open(core::make_shared_bytes(core::writer::empty_pdf_bytes()), true, source->limits());
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  CopyContext ctx(source, true);
  std::vector<std::optional<PdfObject>> copies;
  {
    auto source_lock = source->lock_edits();
    copies = copy_object_list(ctx, objects);
  }
  // These pointers lead into copies, which must not change size until write_copies has renumbered
  // the values.
  std::vector<PdfObject*> extra;
  for (auto& c : copies) {
    if (c) extra.push_back(&*c);
  }
  auto numbers = write_copies(ctx, **scratch, std::move(extra));
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  return ScratchCopy{std::move(*scratch), std::move(copies)};
}

void append_stream_data(DocumentStore& source, const PdfObject& object, std::string& out) {
  const core::PdfStream* s = object.as_stream();
  if (s == nullptr) return;
  auto data = source.stream_data(*s);
  if (!data) return;
  // Content streams are joined with a separator so that tokens do not fuse: a part ending in 10
  // followed by one starting with 20 would otherwise read 1020. A stream that cannot be decoded
  // adds nothing, not even the newline.
  if (!out.empty()) out.push_back('\n');
  out += data->data;
}

// Maps box, turned clockwise by rotation, onto r, scaling each axis on its own, so proportions may
// change. For box 0 0 200 100, rotation 90 and r 0 0 50 100, the turned box is 100 by 200, both
// scales are 0.5 and the matrix is {0, -0.5, 0.5, 0, 0, 100}. It sends (0, 0) to (0, 100) and
// (200, 100) to (50, 0).
core::Matrix placement_matrix(core::Rect box, int rotation, core::Rect r) {
  constexpr double kTiny = 2.2250738585072014e-308;
  const double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
  // The smallest normal double as a lower bound keeps the divisions below from dividing by zero
  // for a flat box.
  const double w = std::fmax(std::fabs(x1 - x0), kTiny);
  const double h = std::fmax(std::fabs(y1 - y0), kTiny);
  const bool quarter = rotation == 90 || rotation == 270;
  const double dw = quarter ? h : w;
  const double dh = quarter ? w : h;
  const double sx = std::fabs(r.x1 - r.x0) / dw;
  const double sy = std::fabs(r.y1 - r.y0) / dh;
  switch (rotation) {
    case 90:
      return {0.0, -sy, sx, 0.0, r.x0 - sx * y0, r.y0 + sy * x1};
    case 180:
      return {-sx, 0.0, 0.0, -sy, r.x0 + sx * x1, r.y0 + sy * y1};
    case 270:
      return {0.0, sy, -sx, 0.0, r.x0 + sx * y1, r.y0 - sy * x0};
    default:
      return {sx, 0.0, 0.0, sy, r.x0 - sx * x0, r.y0 - sy * y0};
  }
}

// Draws a source page on a target page as a form XObject and returns the form's resource name.
// Content, box, rotation and resources are gathered under the source lock; the form is then
// stored, named in the page's resources and drawn by appended content.
core::Result<std::string> show_pdf_page(const core::StoreHandle& target, ObjectRef page,
                                        const core::StoreHandle& source, std::uint64_t pno, core::Rect rect,
                                        std::uint32_t oc) {
  if (auto ok = edit_util::require_finite(rect); !ok)
    return std::unexpected(std::move(ok.error()));
  if (source->lacks_file_key()) return std::unexpected(core::CoreError::document_locked());
  // Zero means no optional content. Another value is checked before any copying, so a wrong one
  // fails while the target is still unchanged.
  if (oc != 0) {
    auto target_lock = target->lock_edits();
    if (auto s = resources::check_oc_xref(*target, oc); !s) return std::unexpected(std::move(s.error()));
  }
  CopyContext ctx(source, false);
  core::Rect box;
  int rotation = 0;
  std::string content;
  PdfObject form_resources;
  {
    auto source_lock = source->lock_edits();
    const std::vector<ObjectRef> pages = core::pagetree::page_refs(*source);
    if (pno >= pages.size()) return std::unexpected(CoreError::unsupported("show_pdf_page: source page out of range"));
    const ObjectRef src = pages[pno];
    box = core::pagetree::mediabox(*source, src);
    // Written as negated comparisons so that a NaN size is rejected along with zero and negative
    // ones.
    if (!(box.x1 - box.x0 > 0) || !(box.y1 - box.y0 > 0))
      return std::unexpected(CoreError::unsupported("show_pdf_page: source page has an empty MediaBox"));
    if (auto rot = core::pagetree::inherited_attribute(*source, src, "Rotate")) {
      if (auto v = rot->as_int()) rotation = normalized_rotation(*v);
    }
    if (auto dict = source->resolve(src); dict && *dict) {
      if (const Dictionary* d = (*dict)->dict_or_stream_dict()) {
        auto contents = source->dict_get(*d, "Contents");
        if (contents && *contents) {
          if (const core::Array* arr = (*contents)->as_array()) {
            for (const PdfObject& item : *arr) {
              if (auto r = item.as_ref()) {
                auto resolved = source->resolve(*r);
                if (resolved && *resolved) append_stream_data(*source, **resolved, content);
              } else {
                append_stream_data(*source, item, content);
              }
            }
          } else {
            append_stream_data(*source, **contents, content);
          }
        }
      }
    }
    auto page_obj = source->resolve(src);
    if (!page_obj) return std::unexpected(std::move(page_obj.error()));
    const Dictionary* page_dict = *page_obj ? (*page_obj)->dict_or_stream_dict() : nullptr;
    if (page_dict == nullptr)
      return std::unexpected(CoreError::xref(0, "show_pdf_page: source page is not a dictionary"));
    // No page is entered in the map here, so every reference from the resources to a source page
    // becomes null instead of dragging that page along.
    ctx.guard_pages();
    std::optional<PdfObject> res;
    if (auto own = source->dict_get(*page_dict, "Resources"); own && *own && !(*own)->is_null()) {
      res = **own;
    } else {
      res = inherited_entry(*source, src, "Resources");
    }
    if (res) {
      auto copy = deep_copy_object(ctx, *res);
      if (!copy) return std::unexpected(std::move(copy.error()));
      form_resources = std::move(*copy);
    }
    // The form needs a dictionary of its own even when the page has no resources.
    if (!form_resources.is_dict()) form_resources = PdfObject(Dictionary{});
  }

  auto target_lock = target->lock_edits();
  // form_resources lives outside ctx.objects, so it is passed as an extra to have its references
  // renumbered before it is moved into the form.
  auto numbers = write_copies(ctx, *target, {&form_resources});
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  Dictionary form;
  form.set("Type", PdfObject::name("XObject"));
  form.set("Subtype", PdfObject::name("Form"));
  form.set("FormType", PdfObject(std::int64_t{1}));
  form.set("BBox", page_ops::box_array(box));
  form.set("Resources", std::move(form_resources));
  if (oc != 0) form.set("OC", PdfObject::ref(oc));
  auto form_ref = target->add_object(
      PdfObject(core::PdfStream{core::StreamDecoded{core::make_shared_bytes(std::move(content))}, std::move(form)}));
  if (!form_ref) return std::unexpected(std::move(form_ref.error()));
  const resources::PageTarget tp{*target, page};
  auto name = resources::add_named_resource(tp, "XObject", "Fm", PdfObject(*form_ref));
  if (!name) return name;
  // The source page stands upright as the target page is displayed.
  const core::PageSpace space = core::pagetree::page_space(*target, page);
  // The rectangle is first taken into the displayed page's upright frame, where the placement is
  // computed; from_upright then converts the matrix to the target page's own coordinates, so a
  // rotated target needs no special case.
  const core::Matrix m = space.from_upright(placement_matrix(box, rotation, space.frame(rect)));
  // The q and Q pair confines the cm matrix to this one drawing, so content appended later is not
  // moved or scaled by it.
  std::string text = "q\n";
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    resources::append_num(text, v);
    text.push_back(' ');
  }
  text += "cm\n";
  text += resources::name_token(*name);
  text += " Do\nQ\n";
  if (auto s = resources::append_contents(tp, std::move(text)); !s) return std::unexpected(std::move(s.error()));
  return name;
}

}  // namespace pagewren::edit::merge
