/*
 * Turns Markdown text into a tree of blocks, and separately bounds the table work a text could
 * cause before it is parsed. Parser events pass through a filter that drops containers nested too
 * deeply, then through a recursive fold that builds blocks and styled spans. The fold's methods
 * share one event stream: whoever reads a container's start must consume everything up to its
 * matching end, or the levels above lose their place. Link targets, remote images and the pending
 * task marker are gathered on the side during the fold. The table check reads only the raw lines
 * and keeps running totals for each stretch of non-blank ones.
 */
#include "markdown/parse.h"

#include <algorithm>

#include "markdown/images.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "markdown/cmark_events.h"

namespace pagewren::markdown {

namespace {

// How many levels a container needs for itself and the containers it must
// hold to keep its meaning: a list its items, a table its rows and cells.
std::size_t levels_needed(Container c) {
  switch (c) {
    case Container::List: return 2;
    case Container::Table: return 3;
    default: return 1;
  }
}

bool is_inline_start(const Event& e) {
  // An end event is not inline, which is what stops the run of loose inline content in
  // parse_blocks.
  if (e.kind != EventKind::Start) return false;
  switch (e.container) {
    case Container::Emphasis:
    case Container::Strong:
    case Container::Strikethrough:
    case Container::Link:
    case Container::Image: return true;
    default: return false;
  }
}

bool is_inline(const Event& e) {
  switch (e.kind) {
    case EventKind::Text:
    case EventKind::Code:
    case EventKind::InlineHtml:
    case EventKind::FootnoteReference:
    case EventKind::SoftBreak:
    case EventKind::HardBreak:
    case EventKind::TaskMarker: return true;
    case EventKind::Start: return is_inline_start(e);
    default: return false;
  }
}

bool all_white_space(std::string_view text) {
  // Stays true for empty text.
  bool white = true;
  core::for_each_code_point(text, [&](char32_t c) { white = white && core::is_white_space(c); });
  return white;
}

// The fold: one look-ahead slot over the events, the link table, and the
// task marker met last and not yet taken by a list item.
class Folder {
 public:
  explicit Folder(EventSource& events) : events_(events) {}

  ParsedMarkdown run() {
    ParsedMarkdown out;
    // Must come first: the link targets and remote images moved out below are filled while the
    // blocks are parsed.
    out.blocks = parse_blocks(nullptr);
    out.link_targets = std::move(link_targets_);
    out.remote_images = std::move(remote_images_);
    return out;
  }

 private:
  std::optional<Event> next() {
    if (slot_) return std::exchange(slot_, std::nullopt);
    return events_.next();
  }
  // There is room for one event only. Callers put back just the event they have taken last, when
  // the slot is empty.
  void put_back(Event e) { slot_ = std::move(e); }

  // Reads blocks up to the end of the container whose start was already taken, or to the end of
  // the events at the top level. A list item passes its task state as `report`; other callers pass
  // null.
  std::vector<Block> parse_blocks(TaskState* report);
  // `sink` receives the blocks that split a paragraph, namely images; null means there is no place
  // for them, as in headings and cells.
  void convert_inline(Event e, SpanStyle style, std::vector<Span>& spans, std::vector<Block>* sink);
  void convert_until_end(const SpanStyle& style, std::vector<Span>& spans, std::vector<Block>* sink);
  void skip_container();
  Row parse_table_row();
  std::string code_block_text();
  std::uint32_t intern_link(std::string_view destination);

  static void push_text(std::vector<Span>& spans, std::string_view text, const SpanStyle& style);
  static void flush_paragraph(std::vector<Span>& spans, std::vector<Block>& sink);

  EventSource& events_;
  std::optional<Event> slot_;
  // A link's number is its position here, so entries are never reordered or removed during the
  // fold.
  std::vector<std::string> link_targets_;
  std::vector<std::string> remote_images_;
  bool in_cell_ = false;  // converting a table cell
  // Destination to its position in link_targets_.
  std::unordered_map<std::string, std::uint32_t> link_index_;
  std::optional<bool> pending_task_;  // checked or not
};

std::vector<Block> Folder::parse_blocks(TaskState* report) {
  std::vector<Block> out;
  while (auto e = next()) {
    // Nested containers consume their own ends, so an end seen here closes the container this call
    // is reading.
    if (e->kind == EventKind::End) break;
    if (e->kind == EventKind::Start && !is_inline_start(*e)) {
      switch (e->container) {
        case Container::Paragraph: {
          std::vector<Span> spans;
          // An image splits its paragraph: text, image, text arrives here as three blocks, in that
          // order.
          std::vector<Block> local;
          convert_until_end(SpanStyle{}, spans, &local);
          flush_paragraph(spans, local);
          for (auto& b : local) out.push_back(std::move(b));
          break;
        }
        case Container::Heading: {
          HeadingBlock h;
          h.level = e->level;
          if (e->id) h.id = std::string(*e->id);
          convert_until_end(SpanStyle{}, h.spans, nullptr);
          out.push_back(Block{std::move(h)});
          break;
        }
        case Container::BlockQuote: out.push_back(Block{QuoteBlock{parse_blocks(nullptr)}}); break;
        case Container::CodeBlock: out.push_back(Block{CodeBlock{code_block_text()}}); break;
        case Container::List: {
          ListBlock list;
          // Only an ordered list carries a start number; the 1 stored for the others is a filler.
          list.ordered = e->start.has_value();
          list.start = e->start.value_or(1);
          while (auto item = next()) {
            if (item->kind == EventKind::End) break;
            if (item->kind != EventKind::Start) continue;
            if (item->container != Container::Item) {
              // The start is already taken, so the whole container must be read off, or its end
              // would be mistaken for the end of the list.
              skip_container();
              continue;
            }
            ListItem li;
            li.blocks = parse_blocks(&li.task);
            list.items.push_back(std::move(li));
          }
          out.push_back(Block{std::move(list)});
          break;
        }
        case Container::Table: {
          TableBlock table;
          table.alignments = std::move(e->alignments);
          while (auto part = next()) {
            if (part->kind == EventKind::End) break;
            if (part->kind != EventKind::Start) continue;
            // The head holds its cells directly, as a body row does, so one method reads both.
            if (part->container == Container::TableHead)
              table.header = parse_table_row();
            else if (part->container == Container::TableRow)
              table.rows.push_back(parse_table_row());
            else
              skip_container();
          }
          out.push_back(Block{std::move(table)});
          break;
        }
        default:
          // HTML blocks and containers without a block of their own: their
          // content takes their place.
          for (auto& b : parse_blocks(nullptr)) out.push_back(std::move(b));
          break;
      }
    } else if (e->kind == EventKind::Rule) {
      out.push_back(Block{RuleBlock{}});
    } else if (is_inline(*e)) {
      // Inline content where a paragraph was expected (the text of a tight
      // list item, say): it forms one.
      std::vector<Span> spans;
      std::vector<Block> local;
      // Returned to the slot so that the loop below treats the first inline event like the rest.
      put_back(std::move(*e));
      while (auto inl = next()) {
        if (!is_inline(*inl)) {
          // This is the end of the enclosing container or the start of a block, and the outer loop
          // has to see it.
          put_back(std::move(*inl));
          break;
        }
        convert_inline(std::move(*inl), SpanStyle{}, spans, &local);
      }
      flush_paragraph(spans, local);
      for (auto& b : local) out.push_back(std::move(b));
    }
    // Raw HTML lines and anything else leave nothing.
    if (report != nullptr && *report == TaskState::NotTask && pending_task_)
      *report = *pending_task_ ? TaskState::Checked : TaskState::Unchecked;
    // Cleared after each block, so a marker goes to the innermost item that reads it and cannot
    // leak into a later one. Of several markers in one item the first counts.
    pending_task_.reset();
  }
  return out;
}

// `style` is a copy, so what a container switches on reaches its content and ends with it. Cases
// that return are complete; those that break go on to read the container's content at the bottom.
void Folder::convert_inline(Event e, SpanStyle style, std::vector<Span>& spans, std::vector<Block>* sink) {
  switch (e.kind) {
    case EventKind::Text: push_text(spans, e.text, style); return;
    case EventKind::Code:
      style.code = true;
      push_text(spans, e.text, style);
      return;
    case EventKind::SoftBreak: push_text(spans, " ", style); return;
    case EventKind::HardBreak: spans.push_back(Span::line_break()); return;
    case EventKind::TaskMarker: pending_task_ = e.checked; return;
    case EventKind::Start: break;
    default: return;  // raw and inline HTML, footnote references, rules, ends
  }
  switch (e.container) {
    case Container::Emphasis: style.italic = true; break;
    case Container::Strong: style.bold = true; break;
    case Container::Strikethrough: style.strikethrough = true; break;
    case Container::Link:
      style.link_styled = true;
      // The parser writes e-mail autolinks with their "mailto:" already.
      if (!e.destination.empty()) style.link = intern_link(e.destination);
      break;
    case Container::Image: {
      // Nothing is fetched: a remote image is drawn as its alternative text
      // (a link when the image is one), and so is an image in a table cell,
      // which has no room for a picture. A heading drops its images.
      const bool remote = images::is_remote(e.destination);
      // Leaving the switch here lets the alternative text be read as ordinary content in the
      // current style. The order matters for headings: a remote image is caught before the null
      // sink is tested, so its text is kept.
      if (remote || in_cell_) {
        // Each URL is recorded once; a local image in a cell is not recorded.
        if (remote && std::find(remote_images_.begin(), remote_images_.end(), e.destination) == remote_images_.end())
          remote_images_.emplace_back(e.destination);
        break;
      }
      std::string source(e.destination);
      skip_container();  // the alternative text
      if (sink == nullptr) return;
      // The text before the image has to go out first to keep the order. `spans` is then empty and
      // collects the text after it, even from inside emphasis.
      flush_paragraph(spans, *sink);
      sink->push_back(Block{ImageBlock{std::move(source), kNoImage}});
      return;
    }
    // A block container met among inline content is read off whole, so that its end does not close
    // the text around it.
    default: skip_container(); return;
  }
  convert_until_end(style, spans, sink);
}

void Folder::convert_until_end(const SpanStyle& style, std::vector<Span>& spans, std::vector<Block>* sink) {
  while (auto e = next()) {
    if (e->kind == EventKind::End) return;
    convert_inline(std::move(*e), style, spans, sink);
  }
}

void Folder::skip_container() {
  // The container's own start was taken by the caller and counts as the first level.
  std::size_t depth = 1;
  while (depth > 0) {
    auto e = next();
    // Events that run out before the matching end also stop the loop.
    if (!e) return;
    if (e->kind == EventKind::Start) ++depth;
    if (e->kind == EventKind::End) --depth;
  }
}

Row Folder::parse_table_row() {
  Row row;
  while (auto e = next()) {
    if (e->kind == EventKind::End) break;
    if (e->kind != EventKind::Start) continue;
    if (e->container != Container::TableCell) {
      skip_container();
      continue;
    }
    Cell cell;
    // Images at any depth in the cell must see this flag, and it is lowered again before content
    // outside the cell is read.
    in_cell_ = true;
    convert_until_end(SpanStyle{}, cell, nullptr);
    in_cell_ = false;
    row.push_back(std::move(cell));
  }
  return row;
}

std::string Folder::code_block_text() {
  std::string text;
  std::size_t depth = 1;
  while (auto e = next()) {
    if (e->kind == EventKind::Start) ++depth;
    if (e->kind == EventKind::End && --depth == 0) break;
    if (e->kind == EventKind::Text) text += e->text;
  }
  // Only one final newline goes: "a\n\n" keeps its blank line as "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Equal destinations share a number: a, b, a gives 0, 1, 0.
std::uint32_t Folder::intern_link(std::string_view destination) {
  std::string key(destination);
  const auto it = link_index_.find(key);
  if (it != link_index_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(link_targets_.size());
  link_targets_.push_back(key);
  link_index_.emplace(std::move(key), id);
  return id;
}

void Folder::push_text(std::vector<Span>& spans, std::string_view text, const SpanStyle& style) {
  if (text.empty()) return;
  // Joins text the parser delivered in pieces, soft breaks included, so a new span starts only
  // where the style changes or after a line break.
  if (!spans.empty() && spans.back().kind == Span::Kind::Text && spans.back().style == style) {
    spans.back().text += text;
    return;
  }
  spans.push_back(Span{Span::Kind::Text, std::string(text), style});
}

void Folder::flush_paragraph(std::vector<Span>& spans, std::vector<Block>& sink) {
  bool keep = false;
  for (const Span& s : spans) {
    // The lone space between two images would otherwise become an empty paragraph. A hard break
    // counts as content.
    if (s.kind == Span::Kind::LineBreak || !all_white_space(s.text)) {
      keep = true;
      break;
    }
  }
  if (keep) sink.push_back(Block{ParagraphBlock{std::move(spans)}});
  // The caller goes on filling this vector after an image, so it must be empty whether or not its
  // spans were moved out.
  spans.clear();
}

}  // namespace

std::optional<Event> DepthCap::next() {
  while (auto e = inner_.next()) {
    if (e->kind == EventKind::Start) {
      // Reserving the inner levels up front means a table is admitted only if its rows and cells
      // fit as well: with two levels left, a list is kept and a table is dropped.
      const bool keep = open_kept_ + levels_needed(e->container) <= kMaxNesting;
      // One entry per open container, so that its end meets the same fate as its start. A dropped
      // container loses both events while its content passes through into the nearest kept one.
      kept_.push_back(keep);
      if (!keep) continue;
      ++open_kept_;
    } else if (e->kind == EventKind::End && !kept_.empty()) {
      const bool kept = kept_.back();
      kept_.pop_back();
      if (!kept) continue;
      --open_kept_;
    }
    return e;
  }
  return std::nullopt;
}

ParsedMarkdown fold_events(EventSource& events) {
  // The fold recurses once or more per open container, so this cap is also what bounds its stack
  // depth.
  DepthCap capped(events);
  return Folder(capped).run();
}

core::Result<ParsedMarkdown> parse_markdown(std::string_view text) {
  auto events = CmarkEvents::parse(text);
  if (!events) return core::fail(std::move(events.error()));
  return fold_events(**events);
}

core::Status check_table_size(std::string_view text) {
  const auto too_large = [] { return core::fail(core::CoreError::invalid_argument("markdown_to_pdf: table too large")); };
  // Per stretch of non-blank lines: its delimiter rows (line index, column
  // count), checked when the stretch ends; the row work from its first
  // delimiter row on (the line before it is the header candidate); the
  // cells of the line before.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> delimiters;
  std::uint64_t row_work = 0;
  std::uint64_t previous_cells = 0;
  std::uint64_t line = 0;
  const auto end_stretch = [&](std::uint64_t stretch_end) -> core::Status {
    for (const auto& [at, columns] : delimiters) {
      const std::uint64_t following = stretch_end - at - 1;
      // Dividing avoids overflow in the product and gives the same answer. Were the limit 100,
      // then 7 rows would allow 100 / 7 = 14 columns (98 cells) and refuse 15 (105).
      if (following != 0 && columns > kMaxTableCells / following) return too_large();
    }
    delimiters.clear();
    row_work = 0;
    previous_cells = 0;
    return {};
  };
  const auto add_row = [&](std::uint64_t cells) -> core::Status {
    // The work of a row is the square of its cells. A count already above the limit is not
    // squared, which could overflow; it adds just enough to be refused.
    row_work += cells > kMaxTableRowWork ? kMaxTableRowWork + 1 : cells * cells;
    if (row_work > kMaxTableRowWork) return too_large();
    return {};
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view l = text.substr(pos, eol - pos);
    pos = eol + 1;
    // A CR LF pair is one line end. Taken as two, it would show a blank line after each row and
    // end the stretch there.
    if (eol < text.size() && text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n') ++pos;
    // Block-quote markers and indentation first.
    std::size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '>')) ++i;
    // A line holding only quote markers becomes empty here and ends the stretch like a blank one.
    l.remove_prefix(i);
    if (l.empty()) {
      if (auto ok = end_stretch(line); !ok) return ok;
    } else {
      // Every '|' may end a cell: an upper bound of the row's cells.
      const std::uint64_t cells = static_cast<std::uint64_t>(std::count(l.begin(), l.end(), '|')) + 1;
      // Accepts "|---|:--:|" and "--- | ---"; a line with a letter in it or without a pipe is no
      // delimiter row.
      const bool delimiter = l.find_first_not_of("|-: \t") == std::string_view::npos &&
                             l.find('-') != std::string_view::npos && l.find('|') != std::string_view::npos;
      if (delimiter && delimiters.empty()) {
        // The header comes before the row that reveals the table, so its work is added late, once
        // per stretch.
        if (auto ok = add_row(previous_cells); !ok) return ok;
      }
      if (delimiter) {
        std::string_view trimmed = l;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
        std::uint64_t columns = cells;
        // Outer pipes enclose cells and do not separate them: "|---|---|" has 3 pipes, so 4 cells,
        // less 2 gives 2 columns, as many as "---|---". The text holds a '-', so front() has a
        // character to read.
        if (trimmed.front() == '|') --columns;
        if (trimmed.size() > 1 && trimmed.back() == '|') --columns;
        delimiters.emplace_back(line, std::max<std::uint64_t>(columns, 1));
      }
      // The delimiter row was stored just above, so its own work is counted here too.
      if (!delimiters.empty()) {
        if (auto ok = add_row(cells); !ok) return ok;
      }
      previous_cells = cells;
    }
    ++line;
    if (eol == text.size()) break;
  }
  // Text that does not end in a blank line leaves its last stretch open, and `line` is by now one
  // past its last line.
  return end_stretch(line);
}

}  // namespace pagewren::markdown
