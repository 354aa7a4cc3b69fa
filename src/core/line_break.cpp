#include "core/line_break.h"

#include <mutex>

#include <linebreak.h>

namespace pagewren::core {

namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { init_linebreak(); });
}

}  // namespace

void line_breaks(std::string_view text, std::vector<LineBreak>& out) {
  out.assign(text.size(), LineBreak::None);
  if (text.empty()) return;
  init_once();
  static_assert(sizeof(LineBreak) == sizeof(char));
  set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(text.data()), text.size(), nullptr,
                      reinterpret_cast<char*>(out.data()));
}

std::vector<std::string_view> break_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::vector<LineBreak> breaks;
  line_breaks(text, breaks);
  std::size_t start = 0;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    if (breaks[i] != LineBreak::Allow && breaks[i] != LineBreak::Must) continue;
    out.push_back(text.substr(start, i + 1 - start));
    start = i + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace pagewren::core
