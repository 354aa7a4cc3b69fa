/*
 * Flattens a laid-out text page into plain lists for inspection. Both walks take blocks, then
 * lines, in stored order; the box log keeps image blocks, while the trace skips them and splits
 * lines further into font runs. The overload without a flag only looks up the shared switch and
 * hands over to the other, which builds the records.
 */
#include "text/trace.h"

#include <utility>

#include "text/font_runs.h"
#include "text/subset_names.h"

namespace pagewren::text::trace {

std::vector<BboxLogEntry> bbox_log(const TextPage& page) {
  std::vector<BboxLogEntry> out;
  for (const TextBlock& block : page.blocks) {
    if (block.type == kImageBlock) {
      out.push_back({"fill-image", block.bbox});
      continue;
    }
    for (const TextLine& line : block.lines) out.push_back({"fill-text", line.bbox});
  }
  return out;
}

std::vector<TraceSpan> text_trace(const TextPage& page) {
  return text_trace(page, subset_fontnames.load(std::memory_order_relaxed));
}

std::vector<TraceSpan> text_trace(const TextPage& page, bool subset_names) {
  std::vector<TraceSpan> out;
  std::uint64_t seqno = 0;
  for (const TextBlock& block : page.blocks) {
    if (block.type == kImageBlock || block.lines.empty()) continue;
    for (const TextLine& line : block.lines) {
      for (const font_display::FontRun& run : font_display::font_runs(line.spans, subset_names)) {
        const TextSpan& span = *run.span;
        TraceSpan rec;
        rec.font = std::string(run.font);
        rec.chars.reserve(run.chars.size());
        for (const TextChar& ch : run.chars) rec.chars.push_back({ch.bbox, ch.origin, ch.c, ch.c});
        rec.dir = line.dir;
        // The colour is packed as 0xRRGGBB and higher bits are masked off: 0xFF8000 gives 1.0,
        // 128/255 (about 0.502) and 0.0.
        rec.color = {static_cast<double>((span.color >> 16) & 0xFF) / 255.0,
                     static_cast<double>((span.color >> 8) & 0xFF) / 255.0,
                     static_cast<double>(span.color & 0xFF) / 255.0};
        rec.size = span.declared_size;
        rec.ascender = span.ascender;
        rec.descender = span.descender;
        rec.bbox = run.bbox;
        // Runs on across lines and blocks; skipped blocks use up no number, so it equals the
        // record's index in out.
        rec.seqno = seqno++;
        rec.wmode = line.wmode;
        rec.flags = span.flags;
        out.push_back(std::move(rec));
      }
    }
  }
  return out;
}

}  // namespace pagewren::text::trace
