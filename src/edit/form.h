#pragma once
// Interactive forms, the read side: the document's form dictionary, the walk
// to its terminal fields, the way from a widget to its field, attributes
// inherited through /Parent, field kinds and full names, default-appearance
// strings, values, the widgets of a page and of a field, appearance states,
// the widget properties behind the Python Widget, and the document-level
// form settings (of which only set_need_appearances writes).
//
// Readers never fail: an object that cannot be resolved, a missing key or a
// value of the wrong kind gives the documented default (none, empty, zero,
// FieldKind::Unknown, the DaSpec defaults).
//
// Hostile input: every walk (the /Fields tree, /Kids, the /Parent chain)
// keeps a set of the object numbers it has visited and a depth bound
// (kMaxFieldDepth), so a cycle or a very deep chain ends the walk, never the
// process. Work grows with the objects reached, each visited once per walk.
//
// Locking: readers take no lock of their own (the store's locks make
// concurrent reads safe); set_need_appearances holds the store's edit
// mutex for its read-modify-write.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/annot_ref.h"

namespace pagewren::edit::form {

// Depth bound of every walk: the /Fields entries are depth 0; a /Parent
// chain consults the object itself and at most this many ancestors.
inline constexpr int kMaxFieldDepth = 50;

// The kind of a field. The codes are ours; field_kind_name gives the text
// the Python layer reports.
enum class FieldKind : std::uint8_t {
  Text = 0,
  CheckBox = 1,
  RadioButton = 2,
  PushButton = 3,
  ComboBox = 4,
  ListBox = 5,
  Signature = 6,
  Unknown = 7,
};

// "Text", "CheckBox", "RadioButton", "PushButton", "ComboBox", "ListBox",
// "Signature", "Unknown".
std::string_view field_kind_name(FieldKind kind);

// /Ff bits (bit n of the PDF numbering is the value 1 << (n - 1)).
inline constexpr std::int64_t kFfReadOnly = 1;
inline constexpr std::int64_t kFfMultiline = 4096;
inline constexpr std::int64_t kFfPassword = 0x2000;
inline constexpr std::int64_t kFfComb = 0x1000000;
inline constexpr std::int64_t kFfRadio = 0x8000;
inline constexpr std::int64_t kFfPushButton = 0x10000;
inline constexpr std::int64_t kFfCombo = 0x20000;
inline constexpr std::int64_t kFfMultiSelect = 0x200000;

// A parsed default-appearance string.
struct DaSpec {
  std::string font = "Helv";
  double size = 0.0;
  std::vector<double> color{0.0, 0.0, 0.0};  // gray, RGB or CMYK
};

// ---- document level ----

// A copy of /Root /AcroForm (a direct dictionary or the one a reference
// names); none otherwise.
std::optional<core::Dictionary> acroform_dict(core::DocumentStore& store);
// /Root /AcroForm when it is an indirect reference.
std::optional<core::ObjectRef> acroform_ref(core::DocumentStore& store);
// A dictionary value copied, or the dictionary (or stream dictionary) a
// reference names; none otherwise.
std::optional<core::Dictionary> dict_value(core::DocumentStore& store, const core::PdfObject& value);
// /AcroForm /DA when it is a direct string, as text.
std::optional<std::string> acroform_da(core::DocumentStore& store);
// A copy of /AcroForm /DR (a dictionary, or the one a reference names).
std::optional<core::Dictionary> default_resources(core::DocumentStore& store);
// The reference items of /Fields (a direct array or one a reference names);
// none when there is no such array.
std::optional<std::vector<core::ObjectRef>> field_refs(core::DocumentStore& store, const core::Dictionary& form);
// What a walk over the field tree resolved: the field-tree objects, and
// the rest (the catalog, the form dictionary, arrays named by reference).
struct FieldTreeReads {
  std::unordered_set<std::uint32_t> nodes;
  std::unordered_set<std::uint32_t> structure;
};
// The terminal fields reachable from /Fields, in walk order; with `read`,
// what the walk resolved is added to it.
std::vector<core::ObjectRef> terminal_fields(core::DocumentStore& store, FieldTreeReads* read = nullptr);

// ---- fields and widgets ----

// A copy of the target's dictionary (a stream's dictionary counts).
std::optional<core::Dictionary> widget_dict(const WidgetRef& target);
// The key's value on the object or on its nearest /Parent ancestor that has
// it (a reference value resolved); none when no object on the chain has it.
std::optional<core::PdfObject> field_attr(core::DocumentStore& store, core::ObjectRef object, std::string_view key);
// The field a widget belongs to: the widget itself when it has no /Parent
// reference, or has /FT and also /T (a widget without /T that repeats its
// parent's /FT is not a field); else its /Parent (one level).
WidgetRef field_of_widget(const WidgetRef& widget);
FieldKind field_kind(const WidgetRef& field);
// The /T texts of the object and its ancestors, outermost first, joined
// with "."; "" without any /T.
std::string field_name(const WidgetRef& field);
// A string's text, a name's bytes, the first item of a non-empty array;
// none for every other object.
std::optional<std::string> value_from_object(const core::PdfObject& value);
// Every value an object holds: the texts of an array's strings and names
// (of a multiple-choice list box), else value_from_object's one.
std::vector<std::string> values_from_object(const core::PdfObject& value);
// The reference items of the dictionary's /Kids.
std::vector<core::ObjectRef> kid_refs(core::DocumentStore& store, const core::Dictionary& dict);
// The field's /Kids references, or the field itself without any; empty when
// the field cannot be read.
std::vector<core::ObjectRef> field_widgets(const WidgetRef& field);
DaSpec parse_da(std::string_view da);
// A /DA operand as a number: decimal with optional sign, fraction and
// exponent, or inf, infinity, nan in any case; the whole token counts.
std::optional<double> da_number(std::string_view token);
// The widget's effective /DA: its own, the one found through /Parent, the
// form's; "" without any.
std::string da_string(const WidgetRef& widget);

// ---- pages and appearance states ----

// The widget annotations of the page at `index` (page tree order), in
// /Annots order; annotations written directly into /Annots are not listed.
std::vector<core::ObjectRef> page_widgets(core::DocumentStore& store, std::uint64_t index);
// The reference items of the page's /Annots.
std::vector<core::ObjectRef> page_annot_refs(core::DocumentStore& store, core::ObjectRef page);
// Whether the object is a dictionary with /Subtype /Widget.
bool is_widget(core::DocumentStore& store, core::ObjectRef ref);
// A name as text: UTF-16BE after the bytes FE FF, also when they are
// written as the octal escapes \376\377 (as some producers write state
// names), else UTF-8 (ill-formed sequences as U+FFFD).
std::string name_text(std::string_view name);
// Every key of /AP /N when that is a state dictionary, in key order, as
// text (name_text).
std::vector<std::string> appearance_state_names(core::DocumentStore& store, const core::Dictionary& widget);
// The same without the state "Off": the on-states.
std::vector<std::string> appearance_states(core::DocumentStore& store, const core::Dictionary& widget);
// The first on-state of the object's widget dictionary.
std::optional<std::string> widget_on_state(core::DocumentStore& store, core::ObjectRef ref);
// The same as the name is written (the key of /AP /N), for /AS and /V.
std::optional<core::Name> widget_on_state_name(core::DocumentStore& store, core::ObjectRef ref);
// A direct array of exactly four items (non-numbers 0), as stored; zeros
// otherwise.
std::array<double, 4> rect_entry(const core::Dictionary& dict, std::string_view key);

// ---- widget properties (never fail, never write) ----

core::Rect widget_rect(const WidgetRef& widget);
// The widget's own /TU string, else its field's own.
std::optional<std::string> field_label(const WidgetRef& widget);
std::optional<std::string> field_tooltip(const core::Dictionary& field);
std::optional<core::Dictionary> bs_dict(const WidgetRef& widget);
// "Solid", "Beveled", "Dashed", "Inset" or "Underline" from the first
// letter of /BS /S.
std::string border_style(const WidgetRef& widget);
// /BS /W; 0 and a missing /BS read as 1.
double border_width(const WidgetRef& widget);
// /BS /D: integers, reals rounded half away from zero and saturated.
std::optional<std::vector<std::int64_t>> border_dashes(const WidgetRef& widget);
// /MK /BC or /MK /BG as numbers (non-numbers 0), whatever the length.
std::optional<std::vector<double>> mk_color(const WidgetRef& widget, std::string_view key);
// Every appearance state name of the widget, "Off" included.
std::vector<std::string> button_states(const WidgetRef& widget);
// The first on-state of a check box or radio widget; none for other kinds.
std::optional<std::string> on_state(const WidgetRef& widget);
std::optional<std::string> button_caption(const WidgetRef& widget);
// 0 shown and printed, 1 hidden, 2 shown not printed, 3 printed not shown.
int field_display(const WidgetRef& widget);
double text_fontsize(const WidgetRef& widget);
// The /Parent object number of a radio widget.
std::optional<std::uint32_t> rb_parent(const WidgetRef& widget);
// /Opt: one text per item (a string, the first string of an array pair,
// "" for anything else).
std::vector<std::string> choice_values(const WidgetRef& field);
// One item of /Opt: the value a choice stores in /V and the text it shows.
struct ChoiceOption {
  std::string value;
  std::string display;
  bool pair = false;  // given as [value display], the display a string
};
// /Opt as options: a string is both value and text; an array pair of
// strings [value display] (a pair whose second item is no string shows its
// value); anything else is an empty option.
std::vector<ChoiceOption> choice_options(const WidgetRef& field);
// The alignment of the widget's text: /Q of the widget or its fields
// (inherited), else of the form; 0 (left) when none is an integer.
std::int64_t quadding(const WidgetRef& widget);
// The integer under `key` on the chain from `object`; `fallback` when the
// first value found is not an integer or there is none.
std::int64_t int_attr(core::DocumentStore& store, core::ObjectRef object, std::string_view key,
                      std::int64_t fallback = 0);

// ---- document form settings ----

// The keys of /AcroForm /DR /Font, in key order.
std::vector<std::string> form_fonts(core::DocumentStore& store);
// A form dictionary whose /Fields holds at least one reference.
bool is_form_pdf(core::DocumentStore& store);
bool need_appearances(core::DocumentStore& store);
// Writes /NeedAppearances into the form dictionary; a document without one
// is left unchanged.
core::Status set_need_appearances(core::DocumentStore& store, bool value);
// /SigFlags' low 32 bits as a signed number; 0 when absent or not an
// integer, -1 without a form.
std::int32_t get_sigflags(core::DocumentStore& store);

}  // namespace pagewren::edit::form
