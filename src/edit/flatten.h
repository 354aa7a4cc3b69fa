#pragma once
// Flattening appearances into page content: each drawn appearance stream
// becomes a form XObject resource "Fm<n>" of its page, placed over its
// annotation's rectangle by a short content stream appended on top of the
// page, and the annotation leaves /Annots and is deleted.
//
// The placement maps the appearance's /BBox, transformed by its /Matrix,
// onto the normalised /Rect (scale and translation, no rotation); a box
// that is missing or has no width or height is placed unscaled at the
// rectangle's lower-left corner. A page gets one appended stream holding all its placements, each
// as "q\n<sx> 0 0 <sy> <tx> <ty> cm\n/Fm<n> Do\nQ\n" (appending one stream
// per annotation would nest the page's earlier content one q level deeper
// each time). Annotations flagged Hidden (2) or NoView (32) are never
// drawn.
//
// Appearance streams that nothing drew are deleted with their annotations
// once every page is done; the drawn ones stay (pages refer to them now).
// The set of drawn streams is one for the whole document, so a stream that
// two annotations share stays when either was drawn.
//
// An appearance stream without /Subtype /Form gets it, so that viewers
// draw it as the page's form XObject.
//
// form_flatten flattens every widget (indirect /Annots entries with
// /Subtype /Widget) in the state viewers show it in (flatten_buttons.h:
// /AS, else a button field's /V; a button without a usable appearance
// drawn from its /MK) and removes /AcroForm
// from the catalog (deleting its object when it is indirect). First a
// visible text or choice widget gets its value appearance drawn (as
// set_field_value draws it) when it has no appearance stream, and every one
// does when /AcroForm /NeedAppearances is true: the appearance it had may
// show an older value, and /V leaves with the form. Other widgets (not
// buttons) without an appearance are removed undrawn.
//
// Errors: InvalidArgument "page is not a dictionary" and "catalog is not a
// dictionary"; store errors. Pages
// done before an error stay done; deletions never fail the run.
//
// Locking: holds the store's edit mutex for the whole run.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::flatten {

// /Annots /F bits that keep an annotation from being drawn.
inline constexpr std::int64_t kHiddenFlag = 2;
inline constexpr std::int64_t kNoViewFlag = 32;

// The six numbers of a placement: (sx, 0, 0, sy, tx, ty).
struct Placement {
  double sx = 1.0;
  double sy = 1.0;
  double tx = 0.0;
  double ty = 0.0;
};

// The placement of an appearance with `bbox` and `matrix` (the stream's own
// entries) over the annotation rectangle `rect` (normalised here).
Placement placement(const core::Rect& rect, const core::Rect& bbox, const core::Matrix& matrix);

// The rectangle under `key` as form::rect_entry reads it (zeros when it is
// not a direct array of four items), not normalised.
core::Rect rect_of(const core::Dictionary& dict, std::string_view key);
// /Matrix of six items (non-numbers 0); the identity otherwise.
core::Matrix matrix_entry(const core::Dictionary& dict);
// Whether the annotation's /F has Hidden or NoView set.
bool is_invisible(const core::Dictionary& annot);

// One annotation to flatten: drawn with `appearance` when set, then
// removed; `owned` are the objects deleted with it unless drawn.
struct Target {
  core::ObjectRef annot;
  std::optional<core::ObjectRef> appearance;
  std::vector<std::uint32_t> owned;
};

// The run over the pages: draws, rewrites /Annots and, at the end, deletes.
class Flattener {
 public:
  explicit Flattener(core::DocumentStore& store) : store_(store) {}

  // Draws the targets of the page (in order) and removes them from its
  // /Annots.
  core::Status flatten_page(core::ObjectRef page, const std::vector<Target>& targets);
  // Deletes what the flattened annotations owned unless it was drawn, then
  // the annotations. Errors are ignored.
  void finish();

 private:
  core::DocumentStore& store_;
  std::unordered_set<std::uint32_t> drawn_;
  std::vector<Target> done_;
};

}  // namespace pagewren::edit::flatten

namespace pagewren::edit::form {

// Flattens every widget of every page and removes the interactive form (see
// above).
core::Status form_flatten(core::DocumentStore& store);

// The widget half of form_flatten on a running Flattener, /AcroForm
// removal included.
core::Status flatten_widgets(core::DocumentStore& store, flatten::Flattener& flattener);

// The flattening of one /Annots entry when it is a widget (none otherwise):
// its value drawn first when it needs it (`regenerate`: the form's
// /NeedAppearances), then the appearance of its current state and the
// objects of its /AP.
core::Result<std::optional<flatten::Target>> widget_target(core::DocumentStore& store, core::ObjectRef annot,
                                                           bool regenerate);
// Removes /AcroForm from the catalog, deleting its object when it is
// indirect. "catalog is not a dictionary".
core::Status remove_acroform(core::DocumentStore& store);

}  // namespace pagewren::edit::form
