#pragma once
// Font runs: stretches of consecutive characters of one span that share one
// displayed font name. A span's characters may come from differently tagged
// subsets of one base font; outputs that show subset-tagged names split the
// span where the subset changes, the others take each span whole.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/textpage.h"

namespace pagewren::text::font_display {

// One run. It borrows from its span and must not outlive the text page.
struct FontRun {
  // The span's text and content matrices; only on the run that starts at the
  // span's first character.
  std::optional<Matrix> text_matrix;
  std::optional<Matrix> ctm;
  // Text built for a split run; a whole-span run uses the span's own text.
  std::optional<std::string> owned_text;
  const TextSpan* span = nullptr;
  std::span<const TextChar> chars;  // contiguous part of span->chars (empty for an empty span)
  std::string_view font;            // displayed font name
  Rect bbox;
  Quad quad;
  Point origin;
  Matrix matrix;
  double rendered_size = 0.0;
  std::uint64_t seq = 0;

  // The run's text: the span's text for a whole-span run, else the UTF-8 of
  // its characters (synthetic spaces included).
  std::string_view text() const { return owned_text ? std::string_view(*owned_text) : std::string_view(span->text); }
};

// The per-span cursor: yields the span's runs in order, then nothing.
class FontRunIter {
 public:
  FontRunIter(const TextSpan& span, bool split) : span_(&span), split_(split) {}
  std::optional<FontRun> next();

 private:
  std::uint64_t position_ = 0;
  const TextSpan* span_;
  bool finished_ = false;
  bool split_;
  bool exhausted_ = false;
};

// The runs of a sequence of spans: those of the first span, then of the next,
// and so on. Usable with next() or in a range-for.
class FontRuns {
 public:
  FontRuns(std::span<const TextSpan> spans, bool split) : spans_(spans), split_(split) {}
  std::optional<FontRun> next();

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = FontRun;
    using difference_type = std::ptrdiff_t;
    using pointer = const FontRun*;
    using reference = const FontRun&;

    iterator() = default;
    explicit iterator(FontRuns* owner) : owner_(owner), current_(owner->next()) {}
    const FontRun& operator*() const { return *current_; }
    const FontRun* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    FontRuns* owner_ = nullptr;
    std::optional<FontRun> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  std::span<const TextSpan> spans_;
  std::size_t index_ = 0;
  std::optional<FontRunIter> cursor_;
  bool split_;
};

// The runs of `spans`: with `split` off exactly one per span, on split where
// the characters' displayed font name (subset name, else span font) changes.
inline FontRuns font_runs(std::span<const TextSpan> spans, bool split) { return FontRuns(spans, split); }

// Appends the UTF-8 of each character's scalar, in order.
void push_chars_utf8(std::span<const TextChar> chars, std::string& out);

// The quad covering the characters' quads, aligned with the direction `dir`
// (a unit vector); NaN corners are skipped, and the quad is all zeros when
// no point is finite. With `real_chars_only`, synthetic characters are
// left out unless every character is synthetic.
Quad covering_quad(std::span<const TextChar> chars, Point dir, bool real_chars_only = false);

}  // namespace pagewren::text::font_display
