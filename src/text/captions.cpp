// Two fix-ups of the block vector after block formation. Header merges put a
// page-wide title, cut into pieces at a column gap, back together when the
// pieces stand alone in their blocks. Figure captions under a wide image
// ("Figure 3." in bold, then the caption text) move behind the body text,
// just before the image blocks that follow all text blocks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "text/layout.h"
#include "text/layout_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {

namespace {

// Both passes edit the block vector in place. apply_header_merges matches lines by seq number,
// which has_seq finds by binary search, so seq lists must be sorted; it replaces blocks only when
// the merged line holds exactly their characters. group_figure_captions takes page medians as its
// yardstick and asks caption_for for a list of block indices per image. It marks these in a shared
// consumed list, so that no later image claims them, and moves blocks only after the last image,
// because the indices refer to the original order.
bool has_seq(const std::vector<std::uint64_t>& seqs, std::uint64_t s) {
  return std::binary_search(seqs.begin(), seqs.end(), s);
}

void append_keys(const TextLine& line, std::vector<CharKey>& out) {
  for (const TextSpan& s : line.spans) {
    for (const TextChar& c : s.chars) {
      // Leaving synthetic characters out lets two versions of a line match when they differ only
      // in those.
      if (!c.synthetic) out.emplace_back(c.seq, c.c);
    }
  }
}

Rect union_of_lines(const std::vector<TextLine>& lines) {
  Rect box{};
  bool any = false;
  for (const TextLine& l : lines) {
    const Rect& r = l.bbox;
    // Empty, inverted and NaN boxes are skipped. The first usable box seeds the union, since
    // starting from the zero rectangle would stretch the result to the origin.
    if (!(r.x0 < r.x1 && r.y0 < r.y1)) continue;
    box = any ? rect_union(box, r) : r;
    any = true;
  }
  return box;
}

// The median of the finite values; none when there is none.
std::optional<double> finite_median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return std::nullopt;
  return median_total(std::move(values));
}

// A caption label as the bold first span shows it: a word of letters and a
// number, "Figure 3", "Table 2:" or "Figure 1:.".
bool is_caption_label(const std::string& text) {
  const std::vector<std::uint32_t> cps = code_points(text);
  std::vector<std::vector<std::uint32_t>> words;
  bool in_word = false;
  for (std::uint32_t cp : cps) {
    if (is_white_space(cp)) {
      in_word = false;
      continue;
    }
    // A word opens only at a character that follows white space or the start, so leading, trailing
    // and repeated spaces make no empty words.
    if (!in_word) words.emplace_back();
    words.back().push_back(cp);
    in_word = true;
  }
  if (words.size() != 2) return false;
  if (!std::all_of(words[0].begin(), words[0].end(), is_letter)) return false;
  std::vector<std::uint32_t> num = words[1];
  while (!num.empty() && (num.back() == '.' || num.back() == ':')) num.pop_back();
  // A second word such as ":" is empty by now and must fail here, because all_of accepts an empty
  // range. "1:." is down to "1" and passes; "2.1" keeps its inner dot and fails below.
  if (num.empty()) return false;
  return std::all_of(num.begin(), num.end(), [](std::uint32_t c) { return c >= '0' && c <= '9'; });
}

std::optional<double> baseline(const TextLine& l) {
  if (l.spans.empty()) return std::nullopt;
  return l.spans.front().origin.y;
}

// Every span in `font` and within 0.1 of size z, and consecutive baselines
// at most 1.5 x z apart. None when a line has no span to read a baseline.
std::optional<bool> same_style(std::span<const TextLine> lines, const std::string& font, double z) {
  for (const TextLine& l : lines) {
    for (const TextSpan& s : l.spans) {
      // The negated comparison makes a NaN size fail as well.
      if (s.font != font || !(std::abs(s.rendered_size - z) < 0.1)) return false;
    }
  }
  for (std::size_t k = 1; k < lines.size(); ++k) {
    auto a = baseline(lines[k - 1]), b = baseline(lines[k]);
    if (!a || !b) return std::nullopt;
    // Only the step down is limited: at size 10, baselines 100 and 115 pass and 100 and 116 fail,
    // while a next line that sits higher passes.
    if (!(*b - *a <= 1.5 * z)) return false;
  }
  return true;
}

// The caption group of one image, empty when it has none.
std::vector<std::size_t> caption_for(const std::vector<TextBlock>& blocks, const std::vector<char>& consumed,
                                     const Rect& im, double big_s) {
  const double w = im.x1 - im.x0;
  // Candidates come sorted by top edge, so below, ci + 1 is the next block down and ci - 1 the one
  // before.
  const std::vector<std::size_t> cands = caption_candidates(blocks, consumed, im);

  // The label block C.
  std::size_t ci = cands.size();
  for (std::size_t k = 0; k < cands.size(); ++k) {
    const TextBlock& c = blocks[cands[k]];
    // A block too far right or too low is passed over and the search goes on. With big_s 10 and
    // the image ending at y 200, the label block may start as low as 230.
    if (!(im.x1 + 1 >= c.bbox.x1) || !(c.bbox.y0 - im.y1 <= 3 * big_s)) continue;
    if (c.lines.front().spans.empty()) return {};
    const TextSpan& first = c.lines.front().spans.front();
    // The whole first span has to be the label; a bold span that runs on into the caption text
    // does not match.
    if ((first.flags & FLAG_BOLD) == 0 || !is_caption_label(first.text)) continue;
    ci = k;
    break;
  }
  if (ci == cands.size()) return {};
  const TextBlock& c = blocks[cands[ci]];

  // The caption's body line and style.
  const TextLine* body = nullptr;
  // The text after the label sets the font and size that the rest of the caption must share. It is
  // the label block's second line, or the first line of the next candidate when the label stands
  // alone.
  if (c.lines.size() >= 2) {
    body = &c.lines[1];
  } else if (ci + 1 < cands.size()) {
    body = &blocks[cands[ci + 1]].lines.front();
  }
  if (!body || body->spans.empty()) return {};
  const TextSpan& b = body->spans.front();
  const double z = b.rendered_size;
  // Caption text must be strictly smaller than the page's median span size: with a median of 10,
  // size 9 passes and 10 does not.
  if (!(z < big_s) || !(body->bbox.y0 - c.lines.front().bbox.y1 <= big_s)) return {};
  // The label line is left out because its bold font differs from the text. For a one-line block
  // the subspan is empty and passes.
  auto rest = same_style(std::span(c.lines).subspan(1), b.font, z);
  if (!rest || !*rest) return {};

  // Baselines of the one-line blocks beside the image, sorted.
  std::vector<double> side_baselines;
  for (const TextBlock& e : blocks) {
    if (e.lines.size() != 1 || !(im.x1 < e.bbox.x0 || e.bbox.x1 < im.x0)) continue;
    auto ey = baseline(e.lines.front());
    // NaN has to stay out, as it would break the ordering that the sort and the binary search rely
    // on.
    if (ey && !std::isnan(*ey)) side_baselines.push_back(*ey);
  }
  std::sort(side_baselines.begin(), side_baselines.end());

  // Blocks that continue it.
  std::vector<std::size_t> group{cands[ci]};
  double bottom = c.bbox.y1;
  const TextLine* last = &c.lines.back();
  for (std::size_t k = ci + 1; k < cands.size(); ++k) {
    const TextBlock& d = blocks[cands[k]];
    bool stop = d.bbox.y0 - bottom > big_s;
    if (!stop && d.lines.size() == 1 && !side_baselines.empty()) {
      // A one-line block level with a one-line block beside the image is
      // text of a neighbouring column, not caption.
      auto dy = baseline(d.lines.front());
      if (!dy) return {};
      const double tol = 0.25 * z;
      // The search window is twice the tolerance, so rounding at its ends cannot lose a match; the
      // strict test inside decides. For z = 8 the window is 4 either way and a match lies within
      // 2.
      for (auto it = std::lower_bound(side_baselines.begin(), side_baselines.end(), *dy - 2 * tol);
           it != side_baselines.end() && !(*it > *dy + 2 * tol); ++it) {
        if (std::abs(*it - *dy) < tol) {
          stop = true;
          break;
        }
      }
    }
    if (!stop) {
      // A first line in another style just ends the caption. Once a block has passed this test, a
      // style break further inside it discards the whole group.
      for (const TextSpan& s : d.lines.front().spans) {
        if (s.font != b.font || !(std::abs(s.rendered_size - z) < 0.1)) stop = true;
      }
    }
    if (stop) {
      // A label alone in its block needs at least one block of text after it to count as a
      // caption.
      if (c.lines.size() < 2 && group.size() == 1) return {};
      break;
    }
    if (d.bbox.x1 > im.x1 + 1) return {};
    auto style = same_style(d.lines, b.font, z);
    if (!style || !*style) return {};
    // Text continues only after a line that nearly fills the image's width. For an image from x
    // 100 to 500, the previous line must reach 400, otherwise there is no caption at all. A label
    // alone in its block is exempt, being short by nature.
    if ((group.size() > 1 || c.lines.size() > 1) && last->bbox.x1 < im.x0 + 0.75 * w) return {};
    group.push_back(cands[k]);
    // Taking the maximum keeps the lower edge from moving up when a block ends above an earlier
    // one.
    bottom = std::fmax(bottom, d.bbox.y1);
    last = &d.lines.back();
  }

  // A one-line "label: reference" block just above.
  if (ci > 0) {
    const TextBlock& p = blocks[cands[ci - 1]];
    std::string text;
    for (const TextLine& l : p.lines) {
      for (const TextSpan& s : l.spans) text += s.text;
    }
    // The parts are views into text, which must outlive them.
    const auto parts = split_once_colon(text);
    if (parts && is_label_reference(parts->first, parts->second) && std::abs(p.bbox.x1 - p.bbox.x0) < 0.5 * w &&
        p.lines.size() == 1 && p.bbox.y0 - im.y1 < big_s &&
        std::all_of(p.lines[0].spans.begin(), p.lines[0].spans.end(),
                    [&](const TextSpan& s) { return s.rendered_size < z; })) {
      // Going in front keeps the group in top-to-bottom order.
      group.insert(group.begin(), cands[ci - 1]);
    }
  }
  return group;
}

}  // namespace

// Keys come out in line order, so a caller that compares them with another source sorts both sides
// first. seqs must be sorted.
std::vector<CharKey> header_chars(std::span<const TextLine> lines, const std::vector<std::uint64_t>& seqs) {
  std::vector<CharKey> out;
  for (const TextLine& l : lines) {
    if (has_seq(seqs, l.seq)) append_keys(l, out);
  }
  return out;
}

// Only the lines change; a block that owns them keeps its old bbox and seq until the caller
// updates them.
void remove_lines(std::vector<TextLine>& lines, const std::vector<std::uint64_t>& seqs) {
  std::erase_if(lines, [&](const TextLine& l) { return has_seq(seqs, l.seq); });
}

void apply_header_merges(std::vector<TextBlock>& blocks, std::span<const HeaderMerge> merges) {
  for (const HeaderMerge& h : merges) {
    const std::vector<std::uint64_t>& seqs = h.segment_seqs;
    // has_seq gives wrong answers on an unsorted list, so such a merge is skipped.
    if (!std::is_sorted(seqs.begin(), seqs.end())) continue;
    std::vector<CharKey> a;
    std::vector<std::uint64_t> f;
    bool mixed = false;
    for (const TextBlock& b : blocks) {
      bool touched = false;
      for (const TextLine& l : b.lines) {
        if (has_seq(seqs, l.seq)) {
          touched = true;
          append_keys(l, a);
          f.push_back(l.seq);
        }
      }
      if (touched) {
        // One foreign line in a touched block rejects the merge, so a title piece that was joined
        // to body text stays where it is.
        mixed = mixed || std::any_of(b.lines.begin(), b.lines.end(),
                                     [&](const TextLine& l) { return !has_seq(seqs, l.seq); });
      }
    }
    if (mixed) continue;
    std::sort(f.begin(), f.end());
    // Each segment must turn up exactly once. For seqs {4, 9}, finding only 4, or 4 twice, leaves
    // the blocks unchanged.
    if (f != seqs) continue;
    std::vector<CharKey> bk = header_chars(std::span(&h.line, 1), {h.line.seq});
    std::sort(a.begin(), a.end());
    std::sort(bk.begin(), bk.end());
    // Both lists are sorted, so this compares contents regardless of the order of the pieces. A
    // lost, added or changed character cancels the merge.
    if (a != bk) continue;

    TextBlock n;
    n.lines = {h.line};
    n.bbox = h.line.bbox.x0 < h.line.bbox.x1 && h.line.bbox.y0 < h.line.bbox.y1 ? h.line.bbox : Rect{};
    n.seq = h.line.seq;
    std::vector<TextBlock> rebuilt;
    rebuilt.reserve(blocks.size() + 1);
    bool inserted = false;
    for (TextBlock& b : blocks) {
      const bool touched =
          std::any_of(b.lines.begin(), b.lines.end(), [&](const TextLine& l) { return has_seq(seqs, l.seq); });
      if (!touched) {
        rebuilt.push_back(std::move(b));
        continue;
      }
      // The merged block takes the place of the first piece: blocks A, t1, B, t2 become A, n, B.
      if (!inserted) {
        rebuilt.push_back(n);
        inserted = true;
      }
      remove_lines(b.lines, seqs);
      if (b.lines.empty()) continue;
      b.bbox = union_of_lines(b.lines);
      b.seq = std::numeric_limits<std::uint64_t>::max();
      for (const TextLine& l : b.lines) b.seq = std::min(b.seq, l.seq);
      b.image.reset();
      b.number = 0;
      b.type = kTextBlock;
      rebuilt.push_back(std::move(b));
    }
    blocks = std::move(rebuilt);
  }
}

std::vector<double> long_line_widths(std::span<const TextBlock> blocks) {
  std::vector<double> out;
  for (const TextBlock& b : blocks) {
    for (const TextLine& l : b.lines) {
      if (l.wmode != 0) continue;
      // Characters held only as a count in the summary are added to those in the spans. A line
      // needs 20 in total to be measured.
      std::size_t chars = l.summary ? l.summary->chars : 0;
      for (const TextSpan& s : l.spans) chars += s.chars.size();
      if (chars > 19) out.push_back(std::abs(l.bbox.x1 - l.bbox.x0));
    }
  }
  return out;
}

std::vector<double> span_sizes(std::span<const TextBlock> blocks) {
  std::vector<double> out;
  for (const TextBlock& b : blocks) {
    for (const TextLine& l : b.lines) {
      // Each span gives one entry whatever its length, so the median is taken over spans, not
      // characters.
      for (const TextSpan& s : l.spans) out.push_back(s.rendered_size);
    }
  }
  return out;
}

std::vector<std::size_t> caption_candidates(std::span<const TextBlock> blocks, const std::vector<char>& consumed,
                                            const Rect& image) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TextBlock& b = blocks[i];
    if ((i < consumed.size() && consumed[i]) || b.lines.empty()) continue;
    // There is no limit on the right here; caption_for checks that edge itself.
    if (b.bbox.x0 >= image.x0 - 1 && b.bbox.y0 >= image.y1) out.push_back(i);
  }
  stable_sort_total(out.begin(), out.end(), [&](std::size_t i) { return blocks[i].bbox.y0; });
  return out;
}

// Only the first colon splits: "a:b:c" gives "a" and "b:c". Both views point into the caller's
// string.
std::optional<std::pair<std::string_view, std::string_view>> split_once_colon(std::string_view s) {
  const std::size_t k = s.find(':');
  if (k == std::string_view::npos) return std::nullopt;
  return std::make_pair(s.substr(0, k), s.substr(k + 1));
}

void group_figure_captions(std::vector<TextBlock>& blocks, std::span<const Rect> image_rects) {
  const std::optional<double> big_w = finite_median(long_line_widths(blocks));
  const std::optional<double> big_s = finite_median(span_sizes(blocks));
  // A page without a long horizontal line or a finite span size has no yardstick, and its blocks
  // stay as they are.
  if (!big_w || !big_s) return;

  std::vector<char> consumed(blocks.size(), 0);
  std::vector<std::vector<std::size_t>> groups;
  for (const Rect& r : image_rects) {
    // Corners may come in either order; the tests below need x0 <= x1 and y0 <= y1.
    const Rect im{std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)};
    const double w = im.x1 - im.x0;
    if (!(w >= 1.5 * *big_w)) continue;
    // Only an image set beside body text has a caption to find.
    const bool beside = std::any_of(blocks.begin(), blocks.end(), [&](const TextBlock& b) {
      // The block needs two lines or more, must lie wholly to the left or right, and must share
      // some height with the image; touching only at top or bottom is not enough.
      return b.lines.size() >= 2 && (b.bbox.x0 >= im.x1 || im.x0 >= b.bbox.x1) && im.y1 > b.bbox.y0 &&
             b.bbox.y1 > im.y0;
    });
    if (!beside) continue;
    std::vector<std::size_t> group = caption_for(blocks, consumed, im, *big_s);
    if (group.empty()) continue;
    // Images are served in the order given, so the first one to claim a block keeps it.
    for (std::size_t i : group) consumed[i] = 1;
    groups.push_back(std::move(group));
  }
  if (groups.empty()) return;

  std::vector<TextBlock> out;
  out.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The two loops move each block exactly once. With five blocks and one group {3, 1}, the
    // result is 0, 2, 4, 3, 1.
    if (!consumed[i]) out.push_back(std::move(blocks[i]));
  }
  for (const auto& g : groups) {
    for (std::size_t i : g) out.push_back(std::move(blocks[i]));
  }
  blocks = std::move(out);
}

}  // namespace pagewren::text::layout
