// Traced runs of a page's content (see content_trace.h).
#include "content/content_trace.h"

#include <algorithm>
#include <utility>

#include "content/font_load.h"
#include "platform/large_buffer.h"

namespace pagewren::content::interp {

TracedPage trace_page(core::StoreHandle store, const core::Dictionary& page, core::SharedBytes content) {
  TracedPage out;
  if (!store) return out;
  // No display operations and no optional-content state: a traced run
  // keeps everything the content holds, shown or not.
  InterpreterState state;
  state.store = store;
  state.trace = &out.trace;
  // Room for a glyph per two bytes of content, as a page capture makes.
  if (content) {
    constexpr std::size_t kReservedGlyphs = (platform::kLargeBufferBytes - 1) / sizeof(CapturedGlyph);
    state.capture.glyphs.reserve(std::min<std::size_t>(content->size() / 2, kReservedGlyphs));
  }
  const core::Dictionary resources = page_resources(*store, page);
  FormVisitSet visits;
  const RunContext ctx{&resources, nullptr, 0, &visits, std::nullopt};
  run_operators(state, content ? core::BytesView(*content) : core::BytesView(), ctx, GraphicsState{});
  state.trace = nullptr;
  out.trace.contents.front().bytes = std::move(content);
  out.capture = std::move(state.capture);
  return out;
}

}  // namespace pagewren::content::interp
