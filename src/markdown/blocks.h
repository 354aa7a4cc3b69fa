#pragma once
// The block model of a Markdown document: what the layout can draw, and
// nothing else. Headings, paragraphs, code blocks, lists with task states,
// block quotes, rules, tables and images; inside them runs of text with
// five style flags and an optional link. Plain values; block quotes and
// list items nest, at most as deep as the event reader lets containers nest
// (kMaxNesting in events.h).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pagewren::markdown {

struct SpanStyle {
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool strikethrough = false;
  bool link_styled = false;            // inside a link, even one without a destination
  std::optional<std::uint32_t> link;   // index into ParsedMarkdown::link_targets

  friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

struct Span {
  enum class Kind : std::uint8_t { Text, LineBreak };
  Kind kind = Kind::Text;
  std::string text;  // Text: UTF-8, never empty
  SpanStyle style;

  static Span line_break() { return Span{Kind::LineBreak, {}, {}}; }
  friend bool operator==(const Span&, const Span&) = default;
};

enum class Alignment : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class TaskState : std::uint8_t { Unchecked = 0, Checked = 1, NotTask = 2 };

struct Block;

struct ListItem {
  std::vector<Block> blocks;
  TaskState task = TaskState::NotTask;
};

struct HeadingBlock {
  std::vector<Span> spans;
  std::optional<std::string> id;  // from a heading attribute block
  std::uint8_t level = 1;
};
struct ParagraphBlock {
  std::vector<Span> spans;
};
struct CodeBlock {
  std::string text;  // one final line feed removed
};
struct ListBlock {
  std::vector<ListItem> items;
  std::uint64_t start = 1;  // 1 for a bullet list
  bool ordered = false;
};
struct QuoteBlock {
  std::vector<Block> blocks;
};
struct RuleBlock {};
using Cell = std::vector<Span>;
using Row = std::vector<Cell>;
struct TableBlock {
  std::vector<Alignment> alignments;  // one per column
  Row header;                         // empty without a head
  std::vector<Row> rows;
};
inline constexpr std::uint64_t kNoImage = std::numeric_limits<std::uint64_t>::max();
struct ImageBlock {
  std::string source;           // the destination as written
  std::uint64_t image = kNoImage;  // index of the prepared image, set when images are loaded
};

struct Block {
  std::variant<HeadingBlock, ParagraphBlock, CodeBlock, ListBlock, QuoteBlock, RuleBlock, TableBlock, ImageBlock> v;
};

struct ParsedMarkdown {
  std::vector<Block> blocks;
  std::vector<std::string> link_targets;  // distinct destinations in order of first use
  // Remote image sources drawn as their alternative text, each once, in
  // order of first use.
  std::vector<std::string> remote_images;
};

}  // namespace pagewren::markdown
