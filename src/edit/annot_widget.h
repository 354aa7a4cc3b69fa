#pragma once
// New form fields: add_widget makes one dictionary that is at once a field
// and its widget annotation, lists it on the page (through create_annot)
// and in /AcroForm /Fields, and gives a document without a form its form
// dictionary with a default appearance and the Helvetica resource /Helv.
// A check box or radio button gets the states Yes and Off with their
// appearances; a text or choice field given a value shows it at once; on a
// turned page the widget gets /MK /R, the page's turn, so that its value
// reads upright as the page is displayed.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/resources.h"

namespace pagewren::edit::annot {

// The field types add_widget takes; Widget.field_type reads them back.
inline constexpr std::int32_t kWidgetUnknown = 0;
inline constexpr std::int32_t kWidgetPushButton = 1;
inline constexpr std::int32_t kWidgetCheckBox = 2;
inline constexpr std::int32_t kWidgetComboBox = 3;
inline constexpr std::int32_t kWidgetListBox = 4;
inline constexpr std::int32_t kWidgetRadioButton = 5;
inline constexpr std::int32_t kWidgetSignature = 6;
inline constexpr std::int32_t kWidgetText = 7;

// One option of a choice field: its value, and the text it shows when that
// differs (written as the pair [value display]).
struct ChoiceValue {
  std::string value;
  std::optional<std::string> display;
};

// The arguments of add_widget. `rect` is in page space (the page as
// displayed: origin at the top left of the crop box after /Rotate, y down);
// /Rect stores it in user space.
struct WidgetSpec {
  core::Rect rect;
  std::string field_name;
  // One of the kWidget types; any other value makes a text field.
  std::int32_t field_type = 0;
  // /V when not empty; a check box or radio button is on (/V and /AS its
  // on-state Yes) unless the value reads as off.
  std::string field_value;
  std::int64_t field_flags = 0;      // /Ff when not 0, else the type's default
  std::vector<ChoiceValue> choice_values;  // /Opt when not empty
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
