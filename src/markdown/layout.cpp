/*
 * Turns the block tree into positioned drawing items by moving one cursor, y_, down the page, and
 * hands each page to a callback as soon as the layout leaves it. A block first takes the space
 * owed from the block before; fit then changes page if the next piece has no room, so positions
 * must be read from y_ only after fit. Paragraphs, headings and table cells receive their lines
 * from stream_lines, while code is wrapped here character by character. Lists and quotes go back
 * into place_blocks with a larger left edge, and open quotes wait on a stack so that a page change
 * can draw their bars.
 */
#include "markdown/layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "core/utf8.h"

namespace pagewren::markdown::layout {

namespace {

// Tolerance for comparing sums of heights and widths, in points. Without it, lines that exactly
// fill a page could spill onto the next one through rounding alone.
constexpr double kEpsilon = 0.000001;
constexpr Rgb kBlack{0.0, 0.0, 0.0};

constexpr Rgb grey(double level) { return Rgb{level, level, level}; }

// Heading size as a multiple of the body size: with a 10 point body, level 2 gives 15 points.
// Level 0 counts as level 1, and 6 or more gives 0.9.
double heading_factor(std::uint8_t level) {
  switch (level) {
    case 0:
    case 1: return 2.0;
    case 2: return 1.5;
    case 3: return 1.25;
    case 4: return 1.1;
    case 5: return 1.0;
    default: return 0.9;
  }
}

// A block quote being placed: its bar runs from where it started to the
// bottom of every page it leaves and to where it ends on its last page.
struct OpenQuote {
  double left = 0.0;
  std::size_t first_page = 0;
  double first_y = 0.0;
};

// Holds the state of one layout pass. An object serves for a single run, since run moves the
// heading marks out and leaves the cursor and page index where they ended.
class Layout {
 public:
  Layout(const FontSet& fonts, const Options& options, const std::vector<images::PreparedImage>& images,
         const std::function<void(LaidOutPage&&)>& out)
      : fonts_(fonts),
        options_(options),
        images_(images),
        out_(out),
        top_(options.margin_top),
        bottom_(options.page_height - options.margin_bottom),
        body_(options.body_font_size),
        y_(top_) {}

  // The last page is closed without a check for content, which is why an empty document still
  // produces one page.
  std::vector<HeadingMark> run(const std::vector<Block>& blocks) {
    place_blocks(blocks, options_.margin_left, options_.page_width - options_.margin_right);
    close_page();
    return std::move(headings_);
  }

 private:
  LaidOutPage& page() { return page_; }

  // Hands the current page on, with the bars of the quotes still open on it
  // (innermost first, as each quote draws its bar when it ends).
  void close_page() {
    for (auto q = quotes_.rbegin(); q != quotes_.rend(); ++q) quote_bar(*q, bottom_);
    out_(std::move(page_));
    // The moved-from page has unspecified contents, so a fresh one is assigned before anything is
    // added.
    page_ = LaidOutPage{};
  }

  void new_page() {
    // Must come before current_ changes: quote_bar compares current_ with the page a quote began
    // on, and the bars drawn here belong to the page being left.
    close_page();
    ++current_;
    y_ = top_;
    pending_ = 0.0;
  }

  void quote_bar(const OpenQuote& quote, double bottom) {
    // On the page where the quote began the bar starts at its first line; on later pages it starts
    // at the top margin. A bar with no height is not drawn.
    const double top = current_ == quote.first_page ? quote.first_y : top_;
    if (bottom - top > kEpsilon) page_.items.push_back(FillRect{quote.left, top, 3.0, bottom - top, grey(0.62)});
  }

  // Starts a new page when something of height h does not fit, unless the
  // page is still empty at its top.
  void fit(double h) {
    if (y_ + h > bottom_ + kEpsilon && y_ > top_ + kEpsilon) new_page();
  }

  // The space owed before a block; dropped at the top of a page.
  void take_pending() {
    if (y_ > top_ + kEpsilon) y_ += pending_;
    pending_ = 0.0;
  }

  void place_blocks(const std::vector<Block>& blocks, double left, double right) {
    for (const Block& block : blocks) {
      // Picks the place overload by the block's type, so a new block type needs an overload of its
      // own before this compiles.
      std::visit([&](const auto& b) { place(b, left, right); }, block.v);
      // Spaces combine by maximum, not by sum. The end of a nested list or quote therefore does
      // not add its space to that of the block around it.
      pending_ = std::max(pending_, 0.7 * body_);
    }
  }

  void place(const HeadingBlock& h, double left, double right) {
    const double size = heading_factor(h.level) * body_;
    // A heading asks for space in proportion to its own size. With a 10 point body, a level 1
    // heading is 20 points, so 14 points are owed before it instead of the paragraph's 7.
    pending_ = std::max(pending_, 0.7 * size);
    take_pending();
    // The mark goes where the first line goes (or here without lines).
    bool marked = false;
    stream_lines(fonts_, h.spans, true, size, right - left, [&](LayoutLine&& line) {
      if (!marked) {
        // The page change has to happen before the mark is recorded, or the mark could name the
        // page before the heading. emit_flow_line asks for the same height again, which then
        // changes nothing.
        fit(1.25 * size);
        headings_.push_back(HeadingMark{current_, y_});
        marked = true;
      }
      emit_flow_line(line, size, 1.25, left);
    });
    // A heading whose spans give no line still gets its mark, keeping one mark per heading in
    // document order.
    if (!marked) headings_.push_back(HeadingMark{current_, y_});
  }

  void place(const ParagraphBlock& p, double left, double right) {
    take_pending();
    stream_lines(fonts_, p.spans, false, body_, right - left,
                 [&](LayoutLine&& line) { emit_flow_line(line, body_, 1.4, left); });
  }

  void place(const CodeBlock& code, double left, double right) {
    const double size = 0.9 * body_;
    const double line_height = 1.3 * size;
    // The 12 points are the padding, 6 on each side. The lower limit of one font size keeps the
    // wrap width positive in a very narrow column.
    const double wrap = std::max(right - left - 12.0, size) + kEpsilon;
    // Lines wait in a chunk until the page can take no more of them or the
    // block ends: the chunk's shading is drawn first and as tall as its
    // lines.
    take_pending();
    std::vector<LayoutLine> chunk;
    double room = start_code_chunk(line_height);
    // The check runs before the line is added, so a new page starts only when there is a line to
    // put on it. place_code_chunk has to finish before new_page, as it draws on the current page
    // and empties the chunk.
    const auto push = [&](LayoutLine&& line) {
      if (static_cast<double>(chunk.size()) >= room) {
        place_code_chunk(chunk, size, line_height, left, right);
        new_page();
        room = start_code_chunk(line_height);
      }
      chunk.push_back(std::move(line));
    };
    std::string encoded;
    std::size_t start = 0;
    for (;;) {
      // Without a further newline, find returns npos and the minimum turns it into the text's end.
      // Empty text thus gives one blank line, and "a\nb" gives two lines.
      const std::size_t end = std::min(code.text.find('\n', start), code.text.size());
      const std::string_view source = std::string_view(code.text).substr(start, end - start);
      LayoutLine line;
      const auto add = [&](char32_t c) {
        // Drops control characters, among them the carriage return of a CRLF line end. Tabs do not
        // get here, as the caller has already turned them into spaces.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return;
        const auto [role, drawn] = resolve_role(fonts_, FontRole::Courier, c);
        const double w = glyph_width(fonts_, role, drawn, size);
        // Wraps before the character that would pass the limit. An empty line accepts any
        // character, so one wider than the limit still gets placed.
        if (!line.runs.empty() && line.width + w > wrap) push(std::exchange(line, LayoutLine{}));
        encoded.clear();
        core::append_utf8(encoded, drawn);
        if (!line.runs.empty() && line.runs.back().role == role) {
          line.runs.back().text += encoded;
          line.runs.back().width += w;
        } else {
          line.runs.push_back(MeasuredRun{encoded, std::nullopt, w, kBlack, false, role});
        }
        line.width += w;
      };
      core::for_each_code_point(source, [&](char32_t c) {
        if (c == U'\t') {
          // A tab is a fixed four spaces, whatever its column, and the line may wrap between them.
          for (int k = 0; k < 4; ++k) add(U' ');
        } else {
          add(c);
        }
      });
      push(std::move(line));
      if (end == code.text.size()) break;
      start = end + 1;
    }
    place_code_chunk(chunk, size, line_height, left, right);
  }

  // Starts a new page when not even one code line fits; how many fit.
  double start_code_chunk(double line_height) {
    if (line_height + 12.0 + y_ > bottom_ + kEpsilon && y_ > top_ + kEpsilon) new_page();
    // Kept as a float: a tiny body size gives a huge quotient.
    const double fits = std::floor((bottom_ - y_ - 12.0) / line_height);
    // With 100 points left and lines of 11.7, (100 - 12) / 11.7 is 7.5, so 7 lines fit and the
    // chunk is 93.9 high. The result is at least 1 even when nothing fits or the quotient is not
    // finite, so every page takes a line and the block always advances.
    return fits >= 1.0 && std::isfinite(fits) ? fits : 1.0;
  }

  void place_code_chunk(std::vector<LayoutLine>& chunk, double size, double line_height, double left, double right) {
    const double height = static_cast<double>(chunk.size()) * line_height + 12.0;
    page().items.push_back(FillRect{left, y_, right - left, height, grey(0.95)});
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      double x = left + 6.0;
      const double baseline = y_ + 6.0 + 0.8 * size + static_cast<double>(i) * line_height;
      for (MeasuredRun& run : chunk[i].runs) {
        page().items.push_back(PlacedText{std::move(run.text), size, kBlack, x, baseline, run.role});
        x += run.width;
      }
    }
    y_ += height;
    chunk.clear();
  }

  void place(const ListBlock& list, double left, double right) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      const ListItem& item = list.items[i];
      take_pending();
      fit(1.4 * body_);
      // The same baseline that emit_flow_line gives a body line starting at y_. The marker leaves
      // y_ alone and take_pending has cleared the space owed, so a paragraph that opens the item
      // lines up with its marker.
      const double baseline = y_ + 0.8 * body_;
      if (item.task == TaskState::NotTask && list.ordered) {
        const std::string number = std::to_string(list.start + i) + ".";
        std::vector<MeasuredRun> runs;
        double total = 0.0;
        std::string encoded;
        for (char ch : number) {
          const auto [role, drawn] = resolve_role(fonts_, FontRole::Body, static_cast<char32_t>(ch));
          const double w = glyph_width(fonts_, role, drawn, body_);
          encoded.clear();
          core::append_utf8(encoded, drawn);
          append_run(runs, role, encoded, kBlack, false, w, std::nullopt);
          total += w;
        }
        // Numbers end 15 points from the list's left edge and grow leftward, so the dots of 9. and
        // 10. line up. The item's content starts at 22 points.
        double x = left + 15.0 - total;
        for (MeasuredRun& run : runs) {
          page().items.push_back(PlacedText{std::move(run.text), body_, kBlack, x, baseline, run.role});
          x += run.width;
        }
      } else if (item.task == TaskState::NotTask) {
        const double r = 0.11 * body_;
        // Puts the disc's right edge 13.5 points from the list's left edge. With a 10 point body
        // the radius is 1.1 and the centre lies 3 points above the baseline.
        page().items.push_back(Disc{left + 15.0 - r - 1.5, baseline - 0.3 * body_, r, kBlack});
      } else {
        const double s = 0.75 * body_;
        const double bx = left + 15.0 - s;
        const double by = baseline - s;
        page().items.push_back(StrokeRect{bx, by, s, s, grey(0.25), 0.9});
        if (item.task == TaskState::Checked) {
          const double w = std::max(0.14 * s, 0.7);
          // The two strokes of the tick meet at the same point, 0.42 across and 0.76 down the box.
          page().items.push_back(Segment{bx + 0.22 * s, by + 0.55 * s, bx + 0.42 * s, by + 0.76 * s, kBlack, w});
          page().items.push_back(Segment{bx + 0.42 * s, by + 0.76 * s, bx + 0.82 * s, by + 0.22 * s, kBlack, w});
        }
      }
      place_blocks(item.blocks, left + 22.0, right);
      pending_ = std::max(pending_, 0.3 * body_);
    }
  }

  void place(const QuoteBlock& quote, double left, double right) {
    take_pending();
    fit(1.4 * body_);
    // Recorded only after take_pending and fit, so that the bar starts at the quote's content and
    // not in the space above it. The quote must be on the stack before its blocks are placed, as
    // close_page draws the bars of the quotes it finds there.
    quotes_.push_back(OpenQuote{left, current_, y_});
    place_blocks(quote.blocks, left + 14.0, right);
    const OpenQuote ended = quotes_.back();
    quotes_.pop_back();
    quote_bar(ended, y_);
  }

  void place(const RuleBlock&, double left, double right) {
    take_pending();
    fit(6.0);
    page().items.push_back(Segment{left, y_ + 3.0, right, y_ + 3.0, grey(0.6), 0.75});
    y_ += 6.0;
  }

  void place(const ImageBlock& block, double left, double right) {
    if (block.image >= images_.size()) return;
    const images::PreparedImage& image = images_[block.image];
    const double w_px = image.width, h_px = image.height;
    // At scale 1 a pixel is one point, and images are only ever shrunk. In a 450 by 700 point
    // area, a 1000 by 500 pixel image takes the smaller of 0.45 and 1.4 and becomes 450 by 225.
    double scale = std::min(std::max(right - left, 1.0) / w_px, std::max(bottom_ - top_, 1.0) / h_px);
    scale = std::min(scale, 1.0);
    take_pending();
    const double w = w_px * scale, h = h_px * scale;
    fit(h);
    page().items.push_back(PlacedImage{block.image, left, y_, w, h});
    y_ += h;
  }

  void place(const TableBlock& table, double left, double right) {
    const std::size_t n = table.alignments.size();
    if (n == 0) return;
    std::vector<const Row*> rows;
    if (!table.header.empty()) rows.push_back(&table.header);
    for (const Row& row : table.rows) rows.push_back(&row);
    const Cell empty;
    // Short rows are filled up with empty cells. Cells beyond the number of alignments are never
    // read.
    const auto cell_of = [&](const Row& row, std::size_t c) -> const Cell& { return c < row.size() ? row[c] : empty; };

    // Natural widths: the widest stretch between hard breaks of each cell.
    std::vector<double> natural(n, 24.0);
    for (const Row* row : rows) {
      // The header is recognised by its address, so rows must hold pointers to the table's own
      // rows and not to copies.
      const bool header = row == &table.header;
      for (std::size_t c = 0; c < n; ++c) {
        bool any = false;
        double extent = 0.0, stretch = 0.0;
        each_piece(fonts_, cell_of(*row, c), header, body_, [&](const Piece& piece) {
          any = true;
          if (piece.kind == Piece::Kind::Break) {
            extent = std::max(extent, stretch);
            stretch = 0.0;
          } else {
            stretch += piece.width;
          }
        });
        if (!any) {
          natural[c] = std::max(natural[c], 8.0);
          continue;
        }
        // The stretch after the last hard break has no Break piece to end it, so it is counted
        // here. The extra 8 points are the cell's padding, 4 on each side.
        extent = std::max(extent, stretch);
        natural[c] = std::max(natural[c], extent + 8.0);
      }
    }
    const double available = std::max(right - left, 1.0);
    std::vector<double> widths = natural;
    if (std::accumulate(natural.begin(), natural.end(), 0.0) > available) {
      // Narrow columns keep their width; the widest share what is left.
      std::vector<std::size_t> order(n);
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return natural[a] < natural[b]; });
      double remaining = available;
      // Goes from the narrowest column to the widest, offering each an equal share of what
      // remains. With 300 points for natural widths 50, 100 and 400, the shares are 100, 125 and
      // 150, giving widths 50, 100 and 150. The floor of 24 takes precedence over the share, so a
      // table with many columns can end up wider than the space available.
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t c = order[k];
        const double share = remaining / static_cast<double>(n - k);
        widths[c] = std::max(std::min(natural[c], share), 24.0);
        remaining = std::max(remaining - widths[c], 0.0);
      }
    }
    const double total = std::accumulate(widths.begin(), widths.end(), 0.0);

    take_pending();
    std::vector<std::vector<LayoutLine>> cells(n);
    for (const Row* row : rows) {
      const bool header = row == &table.header;
      // Starts at 1 so that a row of empty cells keeps the height of one line.
      std::size_t most = 1;
      for (std::size_t c = 0; c < n; ++c) {
        cells[c].clear();
        stream_lines(fonts_, cell_of(*row, c), header, body_, widths[c] - 8.0,
                     [&](LayoutLine&& line) { cells[c].push_back(std::move(line)); });
        most = std::max(most, cells[c].size());
      }
      // Rows are kept whole: every cell is broken into lines first, because the tallest decides
      // whether the row fits. Two lines at a 10 point body need 2 x 14 + 8 = 36 points.
      const double row_height = static_cast<double>(most) * 1.4 * body_ + 8.0;
      fit(row_height);
      if (header) page().items.push_back(FillRect{left, y_, total, row_height, grey(0.92)});
      double x = left;
      for (std::size_t c = 0; c < n; ++c) {
        page().items.push_back(StrokeRect{x, y_, widths[c], row_height, grey(0.45), 0.75});
        const double inner = widths[c] - 8.0;
        for (std::size_t j = 0; j < cells[c].size(); ++j) {
          LayoutLine& line = cells[c][j];
          double lx = x + 4.0;
          // The lower limit of 0 keeps a line wider than the cell's inner width from starting left
          // of the padding.
          if (table.alignments[c] == Alignment::Center) lx += std::max(0.0, (inner - line.width) * 0.5);
          if (table.alignments[c] == Alignment::Right) lx += std::max(0.0, inner - line.width);
          emit_line(line.runs, body_, lx, y_ + 4.0 + 0.8 * body_ + static_cast<double>(j) * 1.4 * body_);
        }
        x += widths[c];
      }
      y_ += row_height;
    }
  }

  // A line of running text: on this page if it fits, else on the next.
  void emit_flow_line(LayoutLine& line, double size, double factor, double x) {
    fit(factor * size);
    emit_line(line.runs, size, x, y_ + 0.8 * size);
    y_ += factor * size;
  }

  // Draws the runs (their texts move into the page).
  void emit_line(std::vector<MeasuredRun>& runs, double size, double x, double baseline) {
    struct Open {
      double start, end;
      std::uint32_t link;
    };
    std::optional<Open> open;
    // Turns the open stretch of linked runs into one clickable area, from 0.8 of the size above
    // the baseline to 0.25 below. Stretches without width are dropped.
    const auto close = [&] {
      if (open && open->end - open->start > kEpsilon)
        page().links.push_back(LinkArea{open->start, baseline - 0.8 * size, open->end - open->start, 1.05 * size, open->link});
      open.reset();
    };
    double pen = x;
    for (MeasuredRun& run : runs) {
      if (!run.text.empty()) page().items.push_back(PlacedText{std::move(run.text), size, run.color, pen, baseline, run.role});
      const double start = pen;
      pen += run.width;
      if (run.strikethrough && run.width > kEpsilon) {
        const double sy = baseline - 0.28 * size;
        page().items.push_back(Segment{start, sy, pen, sy, run.color, 0.05 * size});
      }
      if (run.link) {
        // Neighbouring runs with the same link extend one area, so a link that is partly bold does
        // not fall into pieces. A different link or an unlinked run ends it.
        if (open && open->link == *run.link) {
          open->end = pen;
        } else {
          close();
          open = Open{start, pen, *run.link};
        }
      } else {
        close();
      }
    }
    close();
  }

  // The references are not owned: fonts, options, images and the callback must outlive this
  // object.
  const FontSet& fonts_;
  const Options& options_;
  const std::vector<images::PreparedImage>& images_;
  const std::function<void(LaidOutPage&&)>& out_;
  // Has to stay declared ahead of y_, which is initialised from it; members are initialised in
  // declaration order.
  const double top_;
  const double bottom_;
  const double body_;
  LaidOutPage page_;
  std::size_t current_ = 0;  // the index of page_
  std::vector<HeadingMark> headings_;
  std::vector<OpenQuote> quotes_;  // outermost first
  double y_ = 0.0;
  // Space owed before the next block. It is kept apart from y_ so that it can be dropped at a page
  // change and never counts as used height.
  double pending_ = 0.0;
};

}  // namespace

std::vector<HeadingMark> layout_pages(const std::vector<Block>& blocks, const FontSet& fonts, const Options& options,
                                      const std::vector<images::PreparedImage>& images,
                                      const std::function<void(LaidOutPage&&)>& out) {
  return Layout(fonts, options, images, out).run(blocks);
}

// Pages arrive in order and are counted from 0, so the page number in a heading mark is also its
// index in doc.pages.
LaidOutDocument layout_document(const std::vector<Block>& blocks, const FontSet& fonts, const Options& options,
                                const std::vector<images::PreparedImage>& images) {
  LaidOutDocument doc;
  doc.headings = layout_pages(blocks, fonts, options, images,
                              [&](LaidOutPage&& page) { doc.pages.push_back(std::move(page)); });
  return doc;
}

}  // namespace pagewren::markdown::layout
