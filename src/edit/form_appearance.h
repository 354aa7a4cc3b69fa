#pragma once
// The drawn appearance of text and choice widgets: the value (or a list
// box's options) in the field's own font, size, colour and alignment, over
// the widget's /MK background and border, turned by /MK /R.
//
// Text: a single-line field shows its value on one line, centred in the
// height; a multi-line field breaks its value into lines at word
// boundaries (inside a word too long for a line), line by line from the
// top; what does not fit is clipped at the bottom, never scrolled away. A
// comb field (/MaxLen cells) shows one character per cell, a password field
// one asterisk per character. An automatic size (/DA size 0) is the
// largest, from 12 points (single-line: the height less 4) down to 4, at
// which the value fits the width (and, multi-line, the height).
//
// Choices: a combo box shows the text of its value (the display text of an
// [export display] option); a list box shows its options from /TI (or
// from the first selected one when that lies below the rows shown), top
// to bottom, the selected ones highlighted.
//
// The font is the one the /DA names (see form_font.h); characters it
// cannot show are drawn in an embedded system face. An existing appearance
// stream is replaced under its number unless another annotation shows it
// too: then the widget gets a stream of its own and the other keeps its
// look.
//
// Errors: "widget is not a dictionary" (invalid argument), the store's and
// the font embedding's. Locking: text_appearance and choice_appearance hold
// the store's edit mutex.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/annot_ref.h"
#include "edit/form.h"
#include "edit/form_font.h"

namespace pagewren::edit::form {

// The frame of a widget's appearance, read from the widget and its field.
struct FieldFrame {
  std::vector<double> background;    // /MK /BG: 1, 3 or 4 components; none drawn otherwise
  std::vector<double> border_color;  // /MK /BC, likewise
  double border_width = 1.0;         // 0: no border
  char border_style = 'S';           // S solid, D dashed, B beveled, I inset, U underline
  std::vector<double> dashes{3.0};
  std::int64_t comb_cells = 0;       // > 0: one character per cell
  bool password = false;             // one asterisk per character
};

// What a text or choice widget shows.
struct FieldShow {
  bool multiline = false;
  std::int64_t quadding = 0;          // 0 left, 1 centred, 2 right
  std::string value;                  // the text of a text field or combo box
  bool list = false;                  // a list box: the options below
  std::vector<std::string> options;   // the texts of its options, in order
  std::vector<bool> selected;         // parallel to options
  std::int64_t top_index = 0;         // /TI
};

// The content stream of a w x h box (exposed for tests and benchmarks).
std::string field_content(double w, double h, const DaSpec& da, const FieldShow& show, FieldFont& font,
                          const FieldFrame& frame = {});
// The same for a text field drawn in Helvetica with the size and colour of
// the /DA text `da`.
std::string text_appearance_content(double w, double h, std::string_view da, bool multiline, std::int64_t quadding,
                                    std::string_view value, const FieldFrame& frame = {});

// Draws one widget of a text field showing `value`, or of a choice field
// with the value `value` selected, and sets its /AP to << /N ref >> (/D,
// /R and state dictionaries dropped; /AS untouched).
core::Status text_appearance(const WidgetRef& field, core::ObjectRef widget, std::string_view value);
// One widget of a choice field with `values` selected (the values /V
// stores).
core::Status choice_appearance(const WidgetRef& field, core::ObjectRef widget, const std::vector<std::string>& values);
// One widget of a text or choice field showing what the field's /V holds
// (nothing without one).
core::Status value_appearance(const WidgetRef& field, core::ObjectRef widget);

}  // namespace pagewren::edit::form
