/*
 * Getters and setters for single entries of an annotation's dictionary. Each getter fetches the
 * stored object through readable and falls back to a default when the object or the entry is
 * unusable. Each setter checks its numbers where it must, then passes a small change to edit,
 * which locks, copies the dictionary, applies the change and writes the copy back. Values are
 * exchanged as stored, with no conversion to page space.
 */
#include "edit/annot_props.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "core/utf8.h"
#include "edit/appearance.h"
#include "edit/edit_util.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::PdfObject;

// The position is the LineEnding value and the code that line_ends and set_line_ends exchange, so
// the order must match the enum: index 4 is OpenArrow in both.
constexpr std::array<std::string_view, 10> kLineEndings = {
    "None", "Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow", "Butt", "ROpenArrow", "RClosedArrow", "Slash",
};

// The annotation's dictionary as stored (shared), or none.
core::SharedObject readable(const AnnotRef& target) {
  // Drops the lookup's error, so getters see one case, a null object, for every kind of failure.
  auto obj = annot_object(target);
  return obj ? std::move(*obj) : nullptr;
}

// Passes a null object on as a null entry, which lets getters test once for both an unreadable
// annotation and a missing key.
const PdfObject* entry(const core::SharedObject& obj, std::string_view key) {
  return obj ? obj->dict_or_stream_dict()->get(key) : nullptr;
}

// The setter skeleton: read, change a copy, write it back whole.
core::Status edit(const AnnotRef& target, const std::function<void(Dictionary&)>& change) {
  // The lock comes before the read, so no other edit made under it can fall between the copy and
  // the write and be lost. The change runs while the lock is held and has no way to report
  // failure, so setters must validate before calling.
  auto edits = target.store->lock_edits();
  auto obj = annot_object_for_edit(target);
  if (!obj) return core::fail(std::move(obj.error()));
  Dictionary d = *(*obj)->dict_or_stream_dict();
  change(d);
  return write_annot(target, **obj, std::move(d));
}

}  // namespace

LineEnding line_ending_from_name(std::string_view name) {
  // Starts at 1 because "None" and unknown names both end at the return below.
  for (std::size_t i = 1; i < kLineEndings.size(); ++i)
    if (kLineEndings[i] == name) return static_cast<LineEnding>(i);
  return LineEnding::None;
}

// ---- getters ----

AnnotKind annot_kind(const AnnotRef& target) {
  auto obj = readable(target);
  return obj ? kind_of(*obj->dict_or_stream_dict()) : AnnotKind::Other;
}

core::Rect rect(const AnnotRef& target) {
  auto obj = readable(target);
  return obj ? read_rect(*obj->dict_or_stream_dict()) : core::Rect{};
}

// The last two numbers are negated so that the result can be added to /Rect corner by corner: /RD
// [1 2 3 4] gives (1, 2, -3, -4), moving each side inwards. An array of another length gives none,
// which also keeps the four reads below in range.
std::optional<core::Rect> rect_delta(const AnnotRef& target) {
  auto obj = readable(target);
  const PdfObject* rd = entry(obj, "RD");
  const core::Array* a = rd != nullptr ? rd->as_array() : nullptr;
  if (a == nullptr || a->size() != 4) return std::nullopt;
  const std::vector<double> n = edit_util::numbers_or_zero(*a);
  return core::Rect{n[0], n[1], -n[2], -n[3]};
}

std::optional<Rgb> stroke_color(const AnnotRef& target) {
  auto obj = readable(target);
  return obj ? read_color(*obj->dict_or_stream_dict(), "C") : std::nullopt;
}

std::optional<Rgb> fill_color(const AnnotRef& target) {
  auto obj = readable(target);
  return obj ? read_color(*obj->dict_or_stream_dict(), "IC") : std::nullopt;
}

// The 1.0 here covers only an unreadable annotation; otherwise effective_border_width decides from
// the whole dictionary.
double border_width(const AnnotRef& target) {
  auto obj = readable(target);
  return obj ? effective_border_width(*obj->dict_or_stream_dict()) : 1.0;
}

// Fills in a default border step by step, so an early return keeps what was found so far. The
// width comes from the whole dictionary, while style and dashes come only from a /BS dictionary;
// without one the result has the width with "S" and no dashes.
AnnotBorder border_tuple(const AnnotRef& target) {
  AnnotBorder out;
  auto obj = readable(target);
  if (!obj) return out;
  out.width = effective_border_width(*obj->dict_or_stream_dict());
  const PdfObject* bs = entry(obj, "BS");
  const Dictionary* d = bs != nullptr ? bs->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return out;
  if (const PdfObject* s = d->get("S"); s != nullptr && s->as_name()) out.style = core::utf8_lossy(*s->as_name());
  if (const PdfObject* dash = d->get("D"); dash != nullptr && dash->as_array())
    out.dashes = edit_util::collect_numbers(*dash->as_array());
  return out;
}

std::int64_t flags(const AnnotRef& target) {
  const PdfObject* f = entry(readable(target), "F");
  return f != nullptr ? f->as_int().value_or(0) : 0;
}

// Not clamped on reading, unlike in set_opacity: a number outside 0..1 already in the document is
// returned as it is.
double opacity(const AnnotRef& target) {
  const PdfObject* ca = entry(readable(target), "CA");
  return ca != nullptr ? ca->as_number().value_or(1.0) : 1.0;
}

std::optional<std::string> blendmode(const AnnotRef& target) {
  const PdfObject* bm = entry(readable(target), "BM");
  if (bm == nullptr || !bm->as_name()) return std::nullopt;
  return core::utf8_lossy(*bm->as_name());
}

// Both ends are needed, so an array that is not of length 2 gives (0, 0). An unknown or non-name
// item counts as 0 by itself: [/Circle /Foo] gives (2, 0).
std::pair<std::int64_t, std::int64_t> line_ends(const AnnotRef& target) {
  const PdfObject* le = entry(readable(target), "LE");
  const core::Array* a = le != nullptr ? le->as_array() : nullptr;
  if (a == nullptr || a->size() != 2) return {0, 0};
  auto code = [](const PdfObject& o) -> std::int64_t {
    return o.as_name() ? static_cast<std::int64_t>(line_ending_from_name(*o.as_name())) : 0;
  };
  return {code((*a)[0]), code((*a)[1])};
}

std::string language(const AnnotRef& target) {
  const PdfObject* lang = entry(readable(target), "Lang");
  if (lang == nullptr || !lang->as_string()) return {};
  return text_string_to_utf8(lang->as_string()->bytes);
}

// A name that is not valid UTF-8 gives "" rather than a repaired string, unlike blendmode, which
// converts lossily.
std::string icon_name(const AnnotRef& target) {
  const PdfObject* name = entry(readable(target), "Name");
  if (name == nullptr || !name->as_name() || !core::is_valid_utf8(*name->as_name())) return {};
  return *name->as_name();
}

bool is_open(const AnnotRef& target) {
  const PdfObject* open = entry(readable(target), "Open");
  return open != nullptr && open->as_bool().value_or(false);
}

std::vector<core::Point> vertices(const AnnotRef& target) {
  auto obj = readable(target);
  return obj ? read_vertices(*obj->dict_or_stream_dict()) : std::vector<core::Point>{};
}

// ---- setters ----

core::Status set_rect(const AnnotRef& target, core::Rect r) {
  // Checked before the lock is taken and before the corners are ordered, since a NaN cannot be
  // ordered.
  if (auto ok = edit_util::require_finite({r.x0, r.y0, r.x1, r.y1}); !ok) return ok;
  return edit(target, [&](Dictionary& d) { d.set("Rect", rect_array(core::normalized(r))); });
}

// An absent colour becomes the default ColorEdit, whose kind is Keep; this overload therefore
// cannot remove a colour.
core::Status set_colors(const AnnotRef& target, const std::optional<Rgb>& stroke, const std::optional<Rgb>& fill) {
  auto side = [](const std::optional<Rgb>& c) {
    return c ? ColorEdit{ColorEdit::Kind::Set, *c} : ColorEdit{};
  };
  return set_colors(target, side(stroke), side(fill));
}

// Both sides change in one write. Keep matches none of the tests, so that key stays untouched.
core::Status set_colors(const AnnotRef& target, const ColorEdit& stroke, const ColorEdit& fill) {
  return edit(target, [&](Dictionary& d) {
    if (stroke.kind == ColorEdit::Kind::Set) d.set("C", color_array(stroke.color));
    if (stroke.kind == ColorEdit::Kind::Remove) d.set("C", PdfObject(core::Array{}));
    if (fill.kind == ColorEdit::Kind::Set) d.set("IC", color_array(fill.color));
    if (fill.kind == ColorEdit::Kind::Remove) d.remove("IC");
  });
}

// Writes the width to both /BS and /Border so that the two agree. /BS is replaced whole, so an
// earlier style or dash pattern is gone and border_tuple then reports "S" with no dashes.
core::Status set_border(const AnnotRef& target, double width) {
  if (auto ok = edit_util::require_finite({width}); !ok) return ok;
  return edit(target, [&](Dictionary& d) {
    Dictionary bs;
    bs.set("Type", PdfObject::name("Border"));
    bs.set("W", PdfObject(width));
    bs.set("S", PdfObject::name("S"));
    d.set("BS", PdfObject(std::move(bs)));
    d.set("Border", PdfObject(core::Array{PdfObject(0), PdfObject(0), PdfObject(width)}));
  });
}

core::Status set_flags(const AnnotRef& target, std::int64_t value) {
  return edit(target, [&](Dictionary& d) { d.set("F", PdfObject(value)); });
}

core::Status set_opacity(const AnnotRef& target, double value) {
  // Must come before the clamp, which lets a NaN through because every comparison with it is
  // false. An infinite value is refused too, not clamped.
  if (auto ok = edit_util::require_finite({value}); !ok) return ok;
  return edit(target, [&](Dictionary& d) { d.set("CA", PdfObject(std::clamp(value, 0.0, 1.0))); });
}

core::Status set_blendmode(const AnnotRef& target, std::string_view mode) {
  return edit(target, [&](Dictionary& d) { d.set("BM", PdfObject::name(mode)); });
}

core::Status set_line_ends(const AnnotRef& target, std::int64_t start, std::int64_t end) {
  // The range is tested before the cast, so a negative code never becomes a huge index. Code 5
  // gives ClosedArrow; -1 and 12 give None.
  auto name = [](std::int64_t code) {
    return PdfObject::name(code >= 1 && code <= 9 ? kLineEndings[static_cast<std::size_t>(code)] : kLineEndings[0]);
  };
  return edit(target, [&](Dictionary& d) { d.set("LE", PdfObject(core::Array{name(start), name(end)})); });
}

core::Status set_language(const AnnotRef& target, std::string_view lang) {
  return edit(target, [&](Dictionary& d) {
    if (lang.empty())
      d.remove("Lang");
    else
      d.set("Lang", PdfObject::string(lang));
  });
}

core::Status set_rotation(const AnnotRef& target, std::int64_t rotate) {
  // The remainder takes the sign of the dividend, so 360 is added and the result reduced again:
  // -90 gives 270 and 450 gives 90. Reducing first keeps the addition from overflowing.
  const std::int64_t r = ((rotate % 360) + 360) % 360;
  return edit(target, [&](Dictionary& d) { d.set("Rotate", PdfObject(r)); });
}

// An absent argument leaves its key alone, while an empty string that is given is still written.
// The name here goes to /NM, the annotation's id, not to the /Name that set_name changes.
core::Status set_info(const AnnotRef& target, const std::optional<std::string>& content,
                      const std::optional<std::string>& title, const std::optional<std::string>& name) {
  return edit(target, [&](Dictionary& d) {
    if (content) d.set("Contents", text_string_object(*content));
    if (title) d.set("T", text_string_object(*title));
    if (name) d.set("NM", text_string_object(*name));
  });
}

// Sets the icon that icon_name reads.
core::Status set_name(const AnnotRef& target, std::string_view name) {
  return edit(target, [&](Dictionary& d) { d.set("Name", PdfObject::name(name)); });
}

core::Status set_open(const AnnotRef& target, bool open) {
  return edit(target, [&](Dictionary& d) { d.set("Open", PdfObject(open)); });
}

}  // namespace pagewren::edit::annot
