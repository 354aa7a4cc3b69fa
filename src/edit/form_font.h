#pragma once
// The font a field's value is drawn with: the font its /DA names, found in
// the default resources (/DR /Font of the widget, else of the form) or, when
// none has it, a standard 14 font chosen by the name (Cour is Courier, HeBo
// Helvetica-Bold, TiRo Times-Roman, ...; Helvetica when the name says
// nothing). A simple font of /DR is used as it is, through its encoding and
// widths; a Type0 font of /DR is not, and the standard font of its name
// stands in for it.
//
// Characters the font cannot show (no code in its encoding, or a glyph an
// embedded subset lacks) are drawn with a covering system face instead,
// embedded as a subset with the appearance: Noto Sans, Noto Sans CJK,
// Noto Sans Symbols 2, Noto Sans Math and Noto Sans Symbols, the first that
// has the character. A character none of them has is drawn with the first
// face's missing-glyph box, never replaced by another character. Without
// those files (fonts-noto-core, fonts-noto-cjk) such characters become "?".
//
// The faces are read from their files once per process and kept; reading
// is guarded by a mutex. A FieldFont itself belongs to one call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::form {

class FieldFont {
 public:
  // The font of the /DA font name `name` for a widget whose own /DR is
  // `widget_dr` (may be null); reads the form's /DR. Never fails: what
  // cannot be read counts as absent.
  static FieldFont resolve(core::DocumentStore& store, const core::Dictionary* widget_dr, std::string_view name);
  // Helvetica under /Helv.
  static FieldFont helvetica();

  FieldFont(FieldFont&&) noexcept;
  FieldFont& operator=(FieldFont&&) noexcept;
  ~FieldFont();

  // The resource name the content selects the font by.
  const std::string& resource_name() const;
  // Advance of one character in thousandths of an em (through the face
  // that draws it).
  double advance(char32_t c) const;
  // Width of UTF-8 text at `size`.
  double text_width(std::string_view text, double size) const;
  // Appends the operators that show `text` at `size`, the font selected
  // by the content before (resource_name at `size`) and selected again
  // after a run in another face: "(..) Tj\n", or for such a run
  // "/<face> <size> Tf\n<..> Tj\n" and the switch back.
  void show(std::string& out, std::string_view text, double size);
  // The /Font dictionary of the appearance's resources: the font under its
  // name, and each system face used by show, embedded now as a subset of
  // the glyphs shown. Errors are the embedding's.
  core::Result<core::Dictionary> font_resources(core::DocumentStore& store);

  struct Impl;

 private:
  explicit FieldFont(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pagewren::edit::form
