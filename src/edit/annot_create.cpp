/*
 * Builds the dictionaries of new annotations and puts them on a page. A creator takes the store's
 * edit mutex, looks up the page, rejects non-finite input, converts page-space geometry to user
 * space and fills in the entries of its kind. The dictionary then goes through create_on_page,
 * which stores it, has its appearance drawn, settles its /NM id and only then lists it on the
 * page. The page list read at the start travels along in Target and is handed back to the store
 * once the last write has succeeded. The sticky note has extra steps, because it and its popup
 * refer to each other.
 */
#include "edit/annot_create.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot_file.h"
#include "edit/annot_index.h"
#include "edit/appearance.h"
#include "edit/edit_util.h"
#include "edit/resources.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;
using core::Point;
using core::Rect;

// The page of a creation and its space: the common first steps. `pages` is
// the page list the index was looked up in.
struct Target {
  ObjectRef page;
  PageSpace space;
  std::vector<ObjectRef> pages;
};

// The caller must already hold the edit mutex, so that the page list and the page's space stay
// true until the creation is done. With three pages the indices 0 to 2 pass and 3 fails; a
// document without pages refuses every index.
core::Result<Target> target_page(core::DocumentStore& store, std::uint64_t index) {
  std::vector<ObjectRef> pages = core::pagetree::page_refs(store);
  if (index >= pages.size()) return core::fail(core::CoreError::unsupported("page index out of range"));
  const ObjectRef page = pages[index];
  // The page reference was copied out of the list above, so moving the list into the result does
  // not disturb it.
  return Target{page, core::pagetree::page_space(store, page), std::move(pages)};
}

// A creation adds objects, rewrites its own objects and sets the page's
// /Annots: no node of the page tree changes, so the page list it started
// from stays the document's (the edit mutex is held throughout). Keeping it
// spares the next creation a walk over every page of the document.
core::Result<ObjectRef> keep_pages(core::DocumentStore& store, Target& t, core::Result<ObjectRef> made) {
  // The list is moved out of the target, so this must be the last use of it and come after the
  // last write of the creation. After a failure nothing is handed back and the error passes
  // through unchanged.
  if (made) core::pagetree::keep_page_refs(store, std::move(t.pages));
  return made;
}

// Stops at the first bad point. An empty span passes, so a markup without quads or a polygon
// without points goes on and ends with a /Rect of zeros from Bounds. Callers run this on the
// page-space input, before they convert it or store anything.
core::Status finite_points(std::span<const Point> points) {
  for (const Point& p : points)
    if (auto ok = edit_util::require_finite({p.x, p.y}); !ok) return ok;
  return {};
}

core::Status finite_rect(const Rect& r) { return edit_util::require_finite({r.x0, r.y0, r.x1, r.y1}); }

// The bounding box of points (NaN coordinates skipped), widened by
// `margin`; zeros when there are none.
class Bounds {
 public:
  void add(Point p) {
    // Each axis is judged on its own: a point with a NaN x still widens the y range.
    if (!std::isnan(p.x)) {
      x0_ = std::min(x0_, p.x);
      x1_ = std::max(x1_, p.x);
    }
    if (!std::isnan(p.y)) {
      y0_ = std::min(y0_, p.y);
      y1_ = std::max(y1_, p.y);
    }
    any_ = true;
  }
  Rect rect(double margin) const {
    // The limits start inverted, so an axis that never received a number still has its low end
    // above its high end. That case returns plain zeros without the margin, which keeps infinities
    // out of /Rect.
    if (!any_ || x0_ > x1_ || y0_ > y1_) return {};
    return {x0_ - margin, y0_ - margin, x1_ + margin, y1_ + margin};
  }

 private:
  // Starting the low ends at plus infinity and the high ends at minus infinity lets the first
  // point set both: after (5, 7) alone the box is 5, 7, 5, 7.
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  double x0_ = kInf, y0_ = kInf, x1_ = -kInf, y1_ = -kInf;
  bool any_ = false;
};

// Flattens the points in the order given, without converting them: (1, 2), (3, 4) becomes [1 2 3
// 4]. The points must therefore be in user space already.
PdfObject points_array(std::span<const Point> points) {
  core::Array a;
  a.reserve(points.size() * 2);
  for (const Point& p : points) {
    a.emplace_back(p.x);
    a.emplace_back(p.y);
  }
  return PdfObject(std::move(a));
}

// The box of an icon placed at a point of page space, its edges given as
// offsets from the point in the upright frame (y upwards), so that the icon
// stands upright as the page is displayed.
Rect icon_box(const PageSpace& space, Point at, Rect offsets) {
  // The offsets are added in the upright frame and the finished box is mapped to user space as a
  // whole. Adding them to user-space coordinates would put the icon on the wrong side of the point
  // on a rotated page. With the point at (100, 700) in the frame, offsets {0, -20, 18, 0} give
  // (100, 680, 118, 700): the point is the icon's top-left corner.
  const Point f = space.frame(at);
  return core::transform_rect(space.upright,
                              {f.x + offsets.x0, f.y + offsets.y0, f.x + offsets.x1, f.y + offsets.y1});
}

std::optional<Rgb> or_black(const std::optional<Rgb>& c) { return c ? c : std::optional<Rgb>(Rgb{0, 0, 0}); }

// /C of a stroked kind: the colour, or an empty array (no colour, so
// nothing is stroked) for none.
PdfObject stroke_entry(const std::optional<Rgb>& c) { return c ? color_array(*c) : PdfObject(core::Array{}); }

// Steps 2 to 9 of a creation, on a page already checked.
core::Result<ObjectRef> create_on_page(core::DocumentStore& store, ObjectRef page, Dictionary dict, AnnotKind kind) {
  // These three entries are set here for every kind, so the creators leave them out, and values a
  // caller of create_annot put under the same keys do not count.
  dict.set("Type", PdfObject::name("Annot"));
  dict.set("Subtype", PdfObject::name(kind_name(kind)));
  dict.set("P", PdfObject(page));
  // The annotation is stored before its appearance is drawn, because update works on a reference
  // to a stored object. It is not on the page yet, so a failure from here to the append leaves the
  // page's /Annots as it was.
  auto added = store.add_object(PdfObject(std::move(dict)));
  if (!added) return core::fail(std::move(added.error()));
  const AnnotRef ref{&store, page, *added};
  if (auto ok = update(ref); !ok) return core::fail(std::move(ok.error()));

  const std::string stem = annot_stem();
  // Held to the end of the function: choosing a free id, writing it and listing the annotation
  // must be one step, or two creations could settle on the same id. The edit mutex is already held
  // here; taking the two locks in the opposite order elsewhere could deadlock.
  std::lock_guard creating(creation_lock());
  // Read back from the store, since the dictionary was moved away above and update may have
  // rewritten the object in the meantime.
  auto original = annot_object(ref);
  if (!original) return core::fail(std::move(original.error()));
  // The ids in use on the page are kept with the document (annot_index.h):
  // a crowded page is not read again for each new annotation.
  const std::shared_ptr<PageIds> ids = page_ids(store, page);
  std::string id;
  if (const PdfObject* nm = (*original)->dict_or_stream_dict()->get("NM"); nm != nullptr) {
    // An id the caller supplied is left as stored and only decoded, so that note_listed can record
    // it among the page's ids.
    if (nm->as_string()) id = text_string_to_utf8(nm->as_string()->bytes);
  } else {
    // Widgets get their own letter, so their ids never coincide with those of other annotations
    // made from the same stem.
    id = ids->free_id(stem + (kind == AnnotKind::Widget ? "-W" : "-A"));
    // The resolved object is read-only, so the id goes into a copy that replaces it.
    Dictionary d = *(*original)->dict_or_stream_dict();
    d.set("NM", text_string_object(id));
    if (auto ok = write_annot(ref, **original, std::move(d)); !ok) return core::fail(std::move(ok.error()));
  }
  // Listing comes last, so the page never names an annotation that still lacks its appearance or
  // id.
  if (auto ok = append_page_annot(store, page, *added); !ok) return core::fail(std::move(ok.error()));
  // Follows the append, so the kept record of ids gains an entry only for an annotation that
  // really is listed.
  note_listed(store, page, *added, &id);
  return *added;
}

core::Result<ObjectRef> create(core::DocumentStore& store, Target& t, Dictionary dict, AnnotKind kind) {
  // The creation runs to its end as an argument before keep_pages starts, so the page list is
  // handed back after all of its writes.
  return keep_pages(store, t, create_on_page(store, t.page, std::move(dict), kind));
}

}  // namespace

// Takes the dictionary as it comes: its coordinates must already be in user space, and they are
// not checked for finiteness here. The creators below do not call this routine, since they already
// hold the edit mutex and have looked up the page; they use create or create_on_page.
core::Result<ObjectRef> create_annot(core::DocumentStore& store, std::uint64_t index, Dictionary dict,
                                     AnnotKind kind) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  return create(store, *t, std::move(dict), kind);
}

core::Result<ObjectRef> add_text_annot(core::DocumentStore& store, std::uint64_t index, std::string_view text,
                                       std::string_view icon, Point point) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_points({&point, 1}); !ok) return core::fail(std::move(ok.error()));
  Dictionary d;
  d.set("Rect", rect_array(icon_box(t->space, point, {0, -20, 18, 0})));
  d.set("Contents", text_string_object(text));
  d.set("Name", PdfObject::name(icon.empty() ? "Note" : icon));
  d.set("C", color_array({1, 1, 0}));
  // Uses create_on_page instead of create because more writes follow; the page list is handed back
  // only after the last of them. The annotation has to exist first, as the popup's /Parent needs
  // its reference.
  auto annot = create_on_page(store, t->page, std::move(d), AnnotKind::Text);
  if (!annot) return annot;

  Dictionary popup;
  popup.set("Type", PdfObject::name("Annot"));
  popup.set("Subtype", PdfObject::name("Popup"));
  // The popup starts at the icon's right edge, 18 units from the point, level with its top, and is
  // 200 wide and 120 high.
  popup.set("Rect", rect_array(icon_box(t->space, point, {18, -120, 218, 0})));
  popup.set("Parent", PdfObject(*annot));
  auto popup_ref = store.add_object(PdfObject(std::move(popup)));
  if (!popup_ref) return core::fail(std::move(popup_ref.error()));
  {
    // create_on_page released the creation lock when it returned, so it is taken again for this
    // second append, in a block of its own to let go of it before the annotation is rewritten.
    std::lock_guard creating(creation_lock());
    if (auto ok = append_page_annot(store, t->page, *popup_ref); !ok) return core::fail(std::move(ok.error()));
    // The popup carries no /NM, hence no id to record.
    note_listed(store, t->page, *popup_ref, nullptr);
  }
  const AnnotRef ref{&store, t->page, *annot};
  // /Popup can only be set now that the popup has a reference. The annotation is read afresh
  // because create_on_page has added entries such as /NM; writing back an earlier copy would lose
  // them.
  auto original = annot_object(ref);
  if (!original) return core::fail(std::move(original.error()));
  Dictionary with_popup = *(*original)->dict_or_stream_dict();
  with_popup.set("Popup", PdfObject(*popup_ref));
  if (auto ok = write_annot(ref, **original, std::move(with_popup)); !ok) return core::fail(std::move(ok.error()));
  return keep_pages(store, *t, std::move(annot));
}

core::Result<ObjectRef> add_freetext_annot(core::DocumentStore& store, std::uint64_t index, Rect rect,
                                           std::string_view text, double fontsize, const Rgb& text_color,
                                           const std::optional<Rgb>& fill, std::int64_t align) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_rect(rect); !ok) return core::fail(std::move(ok.error()));
  // The size ends up as text inside /DA, so a NaN or infinity must be stopped before it is
  // formatted.
  if (auto ok = edit_util::require_finite({fontsize}); !ok) return core::fail(std::move(ok.error()));
  Dictionary d;
  d.set("Rect", rect_array(t->space.user(rect)));
  d.set("Contents", text_string_object(text));
  d.set("DA", text_string_object(resources::fill_rgb_op(text_color) + " /Helv " + resources::fmt_num(fontsize) +
                                 " Tf"));
  d.set("Q", PdfObject(align));
  d.set("C", color_array(text_color));
  if (fill) d.set("IC", color_array(*fill));
  return create(store, *t, std::move(d), AnnotKind::FreeText);
}

core::Result<ObjectRef> add_text_markup_annot(core::DocumentStore& store, std::uint64_t index,
                                              std::span<const core::Quad> quads, AnnotKind kind, const Rgb& color) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  std::vector<Point> points;
  points.reserve(quads.size() * 4);
  // Each quad gives its corners in the order upper left, upper right, lower left, lower right, not
  // in a walk around the outline. Two quads make 8 points and so 16 numbers in /QuadPoints.
  for (const core::Quad& q : quads)
    for (Point p : {q.ul, q.ur, q.ll, q.lr}) points.push_back(p);
  if (auto ok = finite_points(points); !ok) return core::fail(std::move(ok.error()));
  Bounds bounds;
  // Corners are converted in place one by one, so /QuadPoints and /Rect come from the same values
  // and a slanted quad keeps its shape.
  for (Point& p : points) {
    p = t->space.user(p);
    bounds.add(p);
  }
  Dictionary d;
  d.set("Rect", rect_array(bounds.rect(0)));
  d.set("QuadPoints", points_array(points));
  d.set("C", color_array(color));
  return create(store, *t, std::move(d), kind);
}

core::Result<ObjectRef> add_square_or_circle(core::DocumentStore& store, std::uint64_t index, Rect rect,
                                             const std::optional<Rgb>& color, const std::optional<Rgb>& fill,
                                             AnnotKind kind) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_rect(rect); !ok) return core::fail(std::move(ok.error()));
  Dictionary d;
  d.set("Rect", rect_array(t->space.user(rect)));
  // No colour is no border: a fill alone makes a borderless box.
  if (color) d.set("C", color_array(*color));
  if (fill) d.set("IC", color_array(*fill));
  set_default_border(d);
  return create(store, *t, std::move(d), kind);
}

core::Result<ObjectRef> add_line_annot(core::DocumentStore& store, std::uint64_t index,
                                       const std::optional<Rgb>& color, Point p1, Point p2) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  const Point ends[] = {p1, p2};
  if (auto ok = finite_points(ends); !ok) return core::fail(std::move(ok.error()));
  const Point a = t->space.user(p1), b = t->space.user(p2);
  Bounds bounds;
  bounds.add(a);
  bounds.add(b);
  Dictionary d;
  // The margin of 4 gives even a horizontal or vertical line a box with some area: from (100, 200)
  // to (300, 200) the /Rect is 96, 196, 304, 204.
  d.set("Rect", rect_array(bounds.rect(4)));
  const double l[] = {a.x, a.y, b.x, b.y};
  d.set("L", real_array(l));
  d.set("C", stroke_entry(color));
  set_default_border(d);
  return create(store, *t, std::move(d), AnnotKind::Line);
}

core::Result<ObjectRef> add_poly_annot(core::DocumentStore& store, std::uint64_t index,
                                       std::span<const Point> points, const std::optional<Rgb>& color,
                                       const std::optional<Rgb>& fill, AnnotKind kind) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_points(points); !ok) return core::fail(std::move(ok.error()));
  const std::vector<double> flat = points_to_pdf_space(points, t->space);
  Bounds bounds;
  // The flat list holds x, y pairs. Testing i + 1 against the size, instead of i against size - 1,
  // keeps the unsigned arithmetic from wrapping when there are no points.
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) bounds.add({flat[i], flat[i + 1]});
  Dictionary d;
  d.set("Rect", rect_array(bounds.rect(1)));
  d.set("Vertices", real_array(flat));
  d.set("C", stroke_entry(color));
  if (fill) d.set("IC", color_array(*fill));
  set_default_border(d);
  return create(store, *t, std::move(d), kind);
}

core::Result<ObjectRef> add_ink_annot(core::DocumentStore& store, std::uint64_t index,
                                      const std::vector<std::vector<Point>>& strokes,
                                      const std::optional<Rgb>& color) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  // All strokes are checked before the first is converted, so one bad point in the last stroke
  // refuses the whole annotation.
  for (const std::vector<Point>& s : strokes)
    if (auto ok = finite_points(s); !ok) return core::fail(std::move(ok.error()));
  Bounds bounds;
  core::Array ink;
  ink.reserve(strokes.size());
  for (const std::vector<Point>& s : strokes) {
    std::vector<Point> converted;
    converted.reserve(s.size());
    for (const Point& p : s) {
      converted.push_back(t->space.user(p));
      // One box grows over the points of all strokes together. A stroke without points adds
      // nothing to it but still gets its empty array in /InkList.
      bounds.add(converted.back());
    }
    ink.push_back(points_array(converted));
  }
  Dictionary d;
  d.set("Rect", rect_array(bounds.rect(1)));
  d.set("InkList", PdfObject(std::move(ink)));
  d.set("C", stroke_entry(color));
  set_default_border(d);
  return create(store, *t, std::move(d), AnnotKind::Ink);
}

core::Result<ObjectRef> add_stamp_annot(core::DocumentStore& store, std::uint64_t index, Rect rect,
                                        std::string_view stamp) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_rect(rect); !ok) return core::fail(std::move(ok.error()));
  const std::string_view name = stamp.empty() ? std::string_view("Draft") : stamp;
  Dictionary d;
  d.set("Rect", rect_array(t->space.user(rect)));
  d.set("Name", PdfObject::name(name));
  d.set("Contents", text_string_object(name));
  d.set("C", color_array({1, 0, 0}));
  set_default_border(d);
  return create(store, *t, std::move(d), AnnotKind::Stamp);
}

core::Result<ObjectRef> add_caret_annot(core::DocumentStore& store, std::uint64_t index, Point point) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_points({&point, 1}); !ok) return core::fail(std::move(ok.error()));
  Dictionary d;
  // In the upright frame the box is 20 wide and 14 high and hangs just below the point: with the
  // point at (100, 700) it is 99, 685.5, 119, 699.5.
  d.set("Rect", rect_array(icon_box(t->space, point, {-1, -14.5, 19, -0.5})));
  d.set("C", color_array({0, 0, 1}));
  return create(store, *t, std::move(d), AnnotKind::Caret);
}

core::Result<ObjectRef> add_file_annot(core::DocumentStore& store, std::uint64_t index, core::BytesView bytes,
                                       std::string_view filename, Point point,
                                       const std::optional<std::string>& desc) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_points({&point, 1}); !ok) return core::fail(std::move(ok.error()));

  // Objects are stored in the order they are needed: the file stream, the file specification that
  // names it, then the annotation that names the specification.
  auto file = store.add_object(embedded_file_stream(bytes));
  if (!file) return core::fail(std::move(file.error()));
  Dictionary ef;
  // Both keys name the same stream, so the bytes are stored once.
  ef.set("F", PdfObject(*file));
  ef.set("UF", PdfObject(*file));
  Dictionary filespec;
  filespec.set("Type", PdfObject::name("Filespec"));
  filespec.set("F", text_string_object(filename));
  filespec.set("UF", text_string_object(filename));
  filespec.set("EF", PdfObject(std::move(ef)));
  // What counts is whether a description was given: an empty one still writes /Desc, none leaves
  // the key out.
  if (desc) filespec.set("Desc", text_string_object(*desc));
  auto filespec_ref = store.add_object(PdfObject(std::move(filespec)));
  if (!filespec_ref) return core::fail(std::move(filespec_ref.error()));

  Dictionary d;
  d.set("Rect", rect_array(icon_box(t->space, point, {0, -20, 18, 0})));
  d.set("FS", PdfObject(*filespec_ref));
  d.set("Name", PdfObject::name("PushPin"));
  d.set("Contents", text_string_object(filename));
  d.set("C", color_array({1, 1, 0}));
  return create(store, *t, std::move(d), AnnotKind::FileAttachment);
}

core::Result<ObjectRef> add_redact_annot(core::DocumentStore& store, std::uint64_t index, Rect rect,
                                         const std::optional<Rgb>& fill, const std::optional<std::string>& text) {
  auto edits = store.lock_edits();
  auto t = target_page(store, index);
  if (!t) return core::fail(std::move(t.error()));
  if (auto ok = finite_rect(rect); !ok) return core::fail(std::move(ok.error()));
  const Rect r = t->space.user(rect);
  Dictionary d;
  d.set("Rect", rect_array(r));
  // The corners follow the order used for text markup, upper edge first, with y upwards in user
  // space. For a rectangle 10, 20, 110, 40 this gives 10 40 110 40 10 20 110 20.
  const double quad[] = {r.x0, r.y1, r.x1, r.y1, r.x0, r.y0, r.x1, r.y0};
  d.set("QuadPoints", real_array(quad));
  // or_black returns a colour in either case, so the dereference needs no check of its own.
  d.set("IC", color_array(*or_black(fill)));
  if (text) {
    d.set("OverlayText", text_string_object(*text));
    d.set("DA", text_string_object("0 0 0 rg /Helv 11 Tf"));
  }
  return create(store, *t, std::move(d), AnnotKind::Redact);
}

}  // namespace pagewren::edit::annot
