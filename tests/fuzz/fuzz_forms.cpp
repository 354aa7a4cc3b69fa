// Forms over hostile input: the first line of the input is read as a /DA
// string (parsed, and drawn into a text appearance); the whole input is
// opened as a PDF document (repair allowed) whose field tree is walked,
// named and read widget by widget, then filled: values by kind (several
// values too), reset,
// form_fill, the form settings and a new widget on the first page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store.h"
#include "edit/annot_widget.h"
#include "edit/form.h"
#include "edit/form_values.h"
#include "fuzz_limits.h"

using namespace pagewren;
namespace ef = edit::form;

namespace {

void read_widget(const edit::WidgetRef& w) {
  const edit::WidgetRef f = ef::field_of_widget(w);
  (void)ef::field_kind(f);
  (void)ef::field_name(f);
  if (auto v = ef::field_attr(*w.store, f.widget, "V")) (void)ef::value_from_object(*v);
  (void)ef::widget_rect(w);
  (void)ef::field_label(w);
  (void)ef::border_style(w);
  (void)ef::border_width(w);
  (void)ef::border_dashes(w);
  (void)ef::mk_color(w, "BG");
  (void)ef::button_states(w);
  (void)ef::on_state(w);
  (void)ef::button_caption(w);
  (void)ef::field_display(w);
  (void)ef::text_fontsize(w);
  (void)ef::rb_parent(w);
  (void)ef::choice_values(f);
  (void)ef::choice_options(f);
  (void)ef::quadding(w);
  (void)ef::parse_da(ef::da_string(w));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view da = input.substr(0, std::min<std::size_t>(input.find('\n'), 256));
  (void)ef::parse_da(da);
  (void)ef::text_appearance_content(100, 20, da, false, 1, "fuzz (text)");
  (void)ef::text_appearance_content(100, 50, da, true, 2, "a\nb");
  (void)ef::text_appearance_content(30, 200, da, true, 1, "a long value broken into lines a verylongwordindeed");

  auto opened = core::DocumentStore::open(core::make_shared_bytes(core::Bytes(input)), true, fuzz::fuzz_limits());
  if (!opened) return 0;
  core::DocumentStore& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) (void)s.authenticate("");

  (void)ef::form_fonts(s);
  (void)ef::is_form_pdf(s);
  (void)ef::need_appearances(s);
  (void)ef::get_sigflags(s);
  const std::vector<core::ObjectRef> fields = ef::terminal_fields(s);
  std::size_t done = 0;
  for (const edit::WidgetRef& f : ef::refs_to_widget_refs(fields, s)) {
    if (++done > 16) break;
    read_widget(f);
    for (const std::string_view value : {"Yes", "Off", "x(y)\\\n\xC3\xA9 \xC5\x81"}) (void)ef::set_field_value(f, value);
    (void)ef::set_field_values(f, {"a", "b"});
    (void)ef::reset_field(f);
  }
  for (std::uint64_t page = 0; page < 2; ++page) {
    done = 0;
    for (const core::ObjectRef& r : ef::page_widgets(s, page)) {
      if (++done > 16) break;
      const edit::WidgetRef w{&s, r};
      read_widget(w);
      if (auto on = ef::on_state(w)) (void)ef::set_field_value(ef::field_of_widget(w), *on);
    }
  }
  if (!fields.empty()) (void)ef::form_fill(s, ef::field_name({&s, fields.front()}), "filled");
  (void)ef::set_need_appearances(s, true);
  edit::annot::WidgetSpec request;
  request.rect = {10, 10, 110, 30};
  request.field_name = "new";
  request.field_type = 2;
  (void)edit::annot::add_widget(s, 0, request);
  for (const edit::WidgetRef& f : ef::refs_to_widget_refs(ef::terminal_fields(s), s)) (void)ef::field_name(f);
  return 0;
}
