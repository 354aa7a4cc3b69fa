#pragma once
// New form fields: add_widget makes one dictionary that is at once a field
// and its widget annotation, lists it on the page (through create_annot)
// and in /AcroForm /Fields, and gives a document without a form its form
// dictionary with a default appearance and the Helvetica resource /Helv.
//
// Arguments are checked before anything is stored: a NaN or infinite
// rectangle or font size is "non-finite number", a font name that is not a
// plain PDF name token "invalid font name" (both invalid arguments), a page
// index past the last page Unsupported "page index out of range". A failure
// while registering the field ("document has no /Root", "/Root is not a
// dictionary", a store error) leaves the widget on the page without a place
// in /Fields.
//
// Locking: holds the store's edit mutex for the whole call and the
// process-wide creation lock while it changes the form dictionary.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/resources.h"

namespace pagewren::edit::annot {

// The arguments of add_widget. `rect` is in page space (the page as
// displayed: origin at the top left of the crop box after /Rotate, y down);
// /Rect stores it in user space.
struct WidgetSpec {
  core::Rect rect;
  std::string field_name;
  // 1 push button, 2 and 5 check box, 3 combo box, 4 list box, 6 signature,
  // anything else text.
  std::int32_t field_type = 0;
  std::string field_value;           // /V when not empty
  std::int64_t field_flags = 0;      // /Ff when not 0, else the type's default
  std::vector<std::string> choice_values;  // /Opt when not empty
  Rgb text_color;
  std::string text_font = "Helv";    // "Helv" when empty
  double text_fontsize = 0.0;
};

// Whether the text can stand as a resource name in a /DA: printable ASCII
// without white space and without the delimiters ( ) < > [ ] { } / % #.
bool is_plain_font_name(std::string_view name);

// The widget's reference.
core::Result<core::ObjectRef> add_widget(core::DocumentStore& store, std::uint64_t index, const WidgetSpec& request);

}  // namespace pagewren::edit::annot
