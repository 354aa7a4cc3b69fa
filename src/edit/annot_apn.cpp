/*
 * Reads and rewrites the appearance stream that an annotation's /AP /N refers to: its box, its
 * matrix and its content. The getters fall back to a default when there is no such stream, while
 * the setters lock the store's edits, fetch the stream through appearance_for_edit and store a
 * changed copy under the same object number. Boxes are exchanged in page space, so reading applies
 * /Matrix and then the page mapping, and writing undoes the two in reverse order.
 */
#include "edit/annot_apn.h"

#include <algorithm>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/edit_util.h"

namespace pagewren::edit::annot {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

// The items of a direct array of exactly `n` items under `key`, non-numbers
// 0; none otherwise.
std::optional<std::vector<double>> fixed_numbers(const Dictionary& d, std::string_view key, std::size_t n) {
  const PdfObject* v = d.get(key);
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  // The exact size is what lets callers index the result without further checks.
  if (a == nullptr || a->size() != n) return std::nullopt;
  return edit_util::numbers_or_zero(*a);
}

// /Matrix of six items (non-numbers 0); the identity otherwise.
core::Matrix matrix_of(const Dictionary& d) {
  auto m = fixed_numbers(d, "Matrix", 6);
  if (!m) return {};
  return {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
}

// The /AP /N stream of an annotation that can be read, for a rewrite.
struct Appearance {
  core::ObjectRef ref;
  core::SharedObject object;  // a stream
  // Valid only when `object` is set. appearance_for_edit returns an empty Appearance when a
  // missing stream is no error, so such a caller has to test `object` first.
  const core::PdfStream& stream() const { return *object->as_stream(); }
};

core::Result<Appearance> appearance_for_edit(const AnnotRef& target, bool missing_is_error) {
  // The annotation is checked although only its stream will change, so that an object setters must
  // not touch cannot lead to a rewrite either.
  if (auto annot = annot_object_for_edit(target); !annot) return core::fail(std::move(annot.error()));
  auto ref = apn_ref(target);
  if (!ref) {
    if (missing_is_error) return core::fail(CoreError::invalid_argument("annotation has no /AP /N stream"));
    return Appearance{};
  }
  auto obj = target.store->resolve(*ref);
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || !(*obj)->as_stream()) return core::fail(CoreError::invalid_argument("/AP /N is not a stream"));
  return Appearance{*ref, std::move(*obj)};
}

// The stream with its dictionary's `key` set, body unchanged.
core::Status set_stream_key(const AnnotRef& target, std::string_view key, PdfObject value) {
  core::DocumentStore& store = *target.store;
  // Held from the lookup to the update, so that the stream copied below is still the current one
  // when it is replaced.
  auto edits = store.lock_edits();
  auto ap = appearance_for_edit(target, true);
  if (!ap) return core::fail(std::move(ap.error()));
  core::PdfStream copy = ap->stream();
  copy.dict.set(key, std::move(value));
  // The stream is replaced under its own number, so every annotation whose /N names that object
  // shows the change.
  return store.update_object(ap->ref.num, PdfObject(std::move(copy)));
}

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

core::Rect apn_bbox(const AnnotRef& target) {
  auto d = apn_dict(target);
  if (!d) return kNoAppearanceBox;
  auto b = fixed_numbers(*d, "BBox", 4);
  if (!b) return kNoAppearanceBox;
  // The box is in the form's own coordinates. With /Matrix [1 0 0 1 10 20], a /BBox of [0 0 100
  // 50] becomes 10, 20, 110, 70 in user space, which the page mapping then turns into page space.
  const core::Rect shown = core::transform_rect(matrix_of(*d), core::Rect{(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
  return core::pagetree::page_space(*target.store, target.page).page(shown);
}

core::Status set_apn_bbox(const AnnotRef& target, core::Rect rect) {
  if (auto ok = edit_util::require_finite({rect.x0, rect.y0, rect.x1, rect.y1}); !ok) return ok;
  const core::Rect shown = core::pagetree::page_space(*target.store, target.page).user(rect);
  // The box is given as shown: through the inverse of /Matrix it becomes
  // the form's own box. A matrix that cannot be inverted shows nothing,
  // and the box is then stored as given.
  auto d = apn_dict(target);
  // Without a readable stream the identity serves for the computation, and set_stream_key then
  // reports the error.
  const core::Matrix m = d ? matrix_of(*d) : core::Matrix{};
  // This reverses apn_bbox: with a /Matrix that shifts by 10, 20, a user space box of 10, 20, 110,
  // 70 is stored as [0 0 100 50].
  const core::Rect r = core::transform_rect(core::inverse(m).value_or(core::Matrix{}), shown);
  const double box[] = {r.x0, r.y0, r.x1, r.y1};
  return set_stream_key(target, "BBox", real_array(box));
}

core::Matrix apn_matrix(const AnnotRef& target) {
  auto d = apn_dict(target);
  return d ? matrix_of(*d) : core::Matrix{};
}

core::Status set_apn_matrix(const AnnotRef& target, const core::Matrix& m) {
  const double v[] = {m.a, m.b, m.c, m.d, m.e, m.f};
  // Only finiteness is required, so a matrix without an inverse is accepted. /BBox is left alone,
  // which means that the box apn_bbox reports moves with the new matrix.
  if (auto ok = edit_util::require_finite(v); !ok) return ok;
  return set_stream_key(target, "Matrix", real_array(v));
}

bool has_appearance(const AnnotRef& target) {
  auto ref = apn_ref(target);
  if (!ref) return false;
  auto obj = target.store->resolve(*ref);
  if (!obj || !*obj || !(*obj)->as_stream()) return false;
  // The data is fetched to see whether anything is in it. A stream that cannot be decoded counts
  // as no appearance, while one holding only spaces counts as one.
  auto data = target.store->stream_data(*(*obj)->as_stream());
  return data && !data->is_image() && !data->data.empty();
}

core::Status clean_contents(const AnnotRef& target) {
  core::DocumentStore& store = *target.store;
  auto edits = store.lock_edits();
  auto ap = appearance_for_edit(target, false);
  if (!ap) return core::fail(std::move(ap.error()));
  // No appearance means nothing to clean, which is a success.
  if (!ap->object) return {};
  auto data = store.stream_data(ap->stream());
  if (!data) return core::fail(std::move(data.error()));
  if (data->is_image()) return core::fail(CoreError::unsupported(data->image_filter));
  // A view into `data`, which must stay alive until the bytes are copied into `cleaned`.
  std::string_view content = data->data;
  while (!content.empty() && is_trimmed_space(content.front())) content.remove_prefix(1);
  while (!content.empty() && is_trimmed_space(content.back())) content.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(content.size() + 4);
  // The q and Q pair confines graphics state changes to this content: " 0 g " becomes "q\n0 g\nQ",
  // 3 bytes plus the 4 reserved above. Each further call adds another pair.
  cleaned += "q\n";
  cleaned += content;
  cleaned += "\nQ";
  Dictionary dict = ap->stream().dict;
  // The new body is plain decoded content, so a /Filter left behind would make readers decode it
  // once more.
  dict.remove("Filter");
  dict.remove("DecodeParms");
  // The size has to be taken before `cleaned` is moved into the new stream below.
  dict.set("Length", PdfObject(static_cast<std::int64_t>(cleaned.size())));
  return store.update_object(
      ap->ref.num, PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(cleaned))},
                                             std::move(dict)}));
}

}  // namespace pagewren::edit::annot
