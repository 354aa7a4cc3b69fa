/*
 * Parses Markdown with the cmark-gfm libraries, bound at run time, and replays the resulting tree
 * as a flat sequence of open, close and leaf events. CmarkEvents::parse builds the whole tree
 * under a process-wide lock and hands it to the object, whose next() then walks it with a single
 * iterator. When one node stands for several events, next() returns the first and leaves the
 * others in queued_, a stack filled in reverse order. A heading's attribute block is found when
 * the heading opens, but its text is cut off only later, when the walk reaches the node remembered
 * in cut_node_.
 */
#include "markdown/cmark_events.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/shared_library.h"

namespace pagewren::markdown {

namespace {

// The parser, opened the first time Markdown is converted.
struct CmarkLib {
  // decltype takes only the type from the cmark header, so naming a function here does not link
  // against it. Each member must carry the exact symbol name, because bind turns the member name
  // into the string it looks up. A member added here but not in bind would stay null.
  decltype(&::cmark_parser_new) cmark_parser_new = nullptr;
  decltype(&::cmark_parser_free) cmark_parser_free = nullptr;
  decltype(&::cmark_parser_feed) cmark_parser_feed = nullptr;
  decltype(&::cmark_parser_finish) cmark_parser_finish = nullptr;
  decltype(&::cmark_parser_attach_syntax_extension) cmark_parser_attach_syntax_extension = nullptr;
  decltype(&::cmark_find_syntax_extension) cmark_find_syntax_extension = nullptr;
  decltype(&::cmark_node_free) cmark_node_free = nullptr;
  decltype(&::cmark_iter_new) cmark_iter_new = nullptr;
  decltype(&::cmark_iter_free) cmark_iter_free = nullptr;
  decltype(&::cmark_iter_next) cmark_iter_next = nullptr;
  decltype(&::cmark_iter_get_node) cmark_iter_get_node = nullptr;
  decltype(&::cmark_node_get_type) cmark_node_get_type = nullptr;
  decltype(&::cmark_node_get_type_string) cmark_node_get_type_string = nullptr;
  decltype(&::cmark_node_get_syntax_extension) cmark_node_get_syntax_extension = nullptr;
  decltype(&::cmark_node_get_literal) cmark_node_get_literal = nullptr;
  decltype(&::cmark_node_get_heading_level) cmark_node_get_heading_level = nullptr;
  decltype(&::cmark_node_get_list_type) cmark_node_get_list_type = nullptr;
  decltype(&::cmark_node_get_list_start) cmark_node_get_list_start = nullptr;
  decltype(&::cmark_node_get_url) cmark_node_get_url = nullptr;
  decltype(&::cmark_node_last_child) cmark_node_last_child = nullptr;
  decltype(&::cmark_node_get_start_line) cmark_node_get_start_line = nullptr;
  decltype(&::cmark_node_get_start_column) cmark_node_get_start_column = nullptr;
  decltype(&::cmark_node_get_end_line) cmark_node_get_end_line = nullptr;
  decltype(&::cmark_node_get_end_column) cmark_node_get_end_column = nullptr;

  // Stops at the first symbol that fails to bind, leaving the later pointers null, so the table
  // may be used only when this returns true.
  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(cmark_parser_new) && PW_BIND(cmark_parser_free) && PW_BIND(cmark_parser_feed) &&
           PW_BIND(cmark_parser_finish) && PW_BIND(cmark_parser_attach_syntax_extension) &&
           PW_BIND(cmark_find_syntax_extension) && PW_BIND(cmark_node_free) && PW_BIND(cmark_iter_new) &&
           PW_BIND(cmark_iter_free) && PW_BIND(cmark_iter_next) && PW_BIND(cmark_iter_get_node) &&
           PW_BIND(cmark_node_get_type) && PW_BIND(cmark_node_get_type_string) &&
           PW_BIND(cmark_node_get_syntax_extension) && PW_BIND(cmark_node_get_literal) &&
           PW_BIND(cmark_node_get_heading_level) && PW_BIND(cmark_node_get_list_type) &&
           PW_BIND(cmark_node_get_list_start) && PW_BIND(cmark_node_get_url) && PW_BIND(cmark_node_last_child) &&
           PW_BIND(cmark_node_get_start_line) && PW_BIND(cmark_node_get_start_column) &&
           PW_BIND(cmark_node_get_end_line) && PW_BIND(cmark_node_get_end_column);
#undef PW_BIND
  }
};

// The GFM extensions. Registering them with the parser library is not safe
// to run twice at once, so it is done here, once, while the table is built
// (the language serialises the construction of the static below).
struct CmarkExtensionsLib {
  decltype(&::cmark_gfm_core_extensions_ensure_registered) cmark_gfm_core_extensions_ensure_registered = nullptr;
  decltype(&::cmark_gfm_extensions_get_table_columns) cmark_gfm_extensions_get_table_columns = nullptr;
  decltype(&::cmark_gfm_extensions_get_table_alignments) cmark_gfm_extensions_get_table_alignments = nullptr;
  decltype(&::cmark_gfm_extensions_get_tasklist_item_checked) cmark_gfm_extensions_get_tasklist_item_checked = nullptr;

  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    if (!(PW_BIND(cmark_gfm_core_extensions_ensure_registered) && PW_BIND(cmark_gfm_extensions_get_table_columns) &&
          PW_BIND(cmark_gfm_extensions_get_table_alignments) &&
          PW_BIND(cmark_gfm_extensions_get_tasklist_item_checked)))
      return false;
#undef PW_BIND
    // Runs only after all four symbols are bound. Until the extensions are registered,
    // cmark_find_syntax_extension cannot find the names in kExtensions, so parse must call
    // libraries() before looking them up.
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }
};

// One table for the process, built on the first call. get() is null when loading failed, which
// libraries() checks; the CmarkEvents methods dereference it unchecked because parse creates an
// object only after that check has passed.
const platform::LibraryTable<CmarkLib>& cmark() {
  static const platform::LibraryTable<CmarkLib> lib(PAGEWREN_CMARK_GFM_SONAME);
  return lib;
}

const platform::LibraryTable<CmarkExtensionsLib>& cmark_extensions() {
  static const platform::LibraryTable<CmarkExtensionsLib> lib(PAGEWREN_CMARK_GFM_EXTENSIONS_SONAME);
  return lib;
}

struct Libraries {
  const CmarkLib* core = nullptr;
  const CmarkExtensionsLib* extensions = nullptr;
};

// Both libraries, or the loader's text naming the one that is missing.
core::Result<Libraries> libraries() {
  // The core library is tested first, so its error is the one reported when both are missing.
  const CmarkLib* core = cmark().get();
  if (core == nullptr) return core::fail(core::CoreError::unsupported(cmark().error()));
  const CmarkExtensionsLib* extensions = cmark_extensions().get();
  if (extensions == nullptr) return core::fail(core::CoreError::unsupported(cmark_extensions().error()));
  return Libraries{core, extensions};
}

// The autolink extension is not attached, so a bare web address stays plain text. parse fails if
// one of these names is not found.
constexpr const char* kExtensions[] = {"table", "strikethrough", "tasklist"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes cmark's letter codes; a column without an alignment has 0 and falls to Left, like 'l'.
Alignment alignment_of(std::uint8_t a) {
  switch (a) {
    case 'c': return Alignment::Center;
    case 'r': return Alignment::Right;
    default: return Alignment::Left;
  }
}

// A null literal becomes an empty view, since a string_view must not be built from null. The view
// points into the node, so it lasts only as long as the tree.
std::string_view literal(const CmarkLib& lib, cmark_node* node) {
  const char* s = lib.cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

std::string_view url(const CmarkLib& lib, cmark_node* node) {
  const char* s = lib.cmark_node_get_url(node);
  return s ? std::string_view(s) : std::string_view();
}

// The containers that GFM extensions add, by their type names.
std::optional<Container> extension_container(const char* name) {
  if (name == nullptr) return std::nullopt;
  const std::string_view n(name);
  // Extension node types get their numbers at run time, when the extension registers, so they
  // cannot be case labels in next(); the type names are fixed.
  if (n == "table") return Container::Table;
  if (n == "table_header") return Container::TableHead;
  if (n == "table_row") return Container::TableRow;
  if (n == "table_cell") return Container::TableCell;
  if (n == "strikethrough") return Container::Strikethrough;
  return std::nullopt;
}

}  // namespace

// Looks for a brace block at the very end of the text, ignoring trailing blanks. "Intro {#a .b}"
// gives block = 6 (the brace), keep = 5 (the text without the blank before it) and id "a"; words
// that do not start with '#' are skipped. Both offsets are valid in the original text, because
// only its end was trimmed.
std::optional<HeadingAttributes> heading_attributes(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  if (t.empty() || t.back() != '}') return std::nullopt;
  const std::size_t open = t.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // The last character is '}' and lies after open, so the length cannot go below 0. "{}" gives an
  // empty inner part and still counts as a block, without an id.
  const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
  // Turns down text such as "{a}}", where the block would close before the final brace.
  if (inner.find('}') != std::string_view::npos) return std::nullopt;
  HeadingAttributes a;
  a.block = open;
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (std::size_t i = 0; i < inner.size();) {
    while (i < inner.size() && space(inner[i])) ++i;
    std::size_t j = i;
    while (j < inner.size() && !space(inner[j])) ++j;
    // A lone '#' names nothing and is skipped; of several ids the last wins. The length test comes
    // first, so inner[i] is not read when trailing space has brought i to the end.
    if (j > i + 1 && inner[i] == '#') a.id = inner.substr(i + 1, j - i - 1);
    i = j;
  }
  a.keep = open;
  while (a.keep > 0 && is_blank(t[a.keep - 1])) --a.keep;
  return a;
}

namespace {

// The parser library keeps the special characters of the attached
// extensions ('~' for strikethrough, say) in a process-wide table that each
// parser adds to when an extension is attached and removes from when it is
// freed: a parse running beside another parser's end would lose them. Parses
// take turns.
std::mutex& parse_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

core::Result<std::unique_ptr<CmarkEvents>> CmarkEvents::parse(std::string_view text) {
  auto libs = libraries();
  if (!libs) return core::fail(std::move(libs.error()));
  const CmarkLib& lib = *libs->core;
  // Held until parse returns, so it covers attaching the extensions and freeing the parser on
  // every path. next() walks the finished tree without it.
  const std::lock_guard turn(parse_mutex());
  cmark_syntax_extension* tasklist = nullptr;
  // The double-tilde option makes ~~a~~ strikethrough and leaves ~a~ as text. Source positions are
  // needed by read_heading_attributes, which compares a heading's text with the columns it came
  // from.
  cmark_parser* parser =
      lib.cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_SOURCEPOS);
  if (parser == nullptr) return core::fail(core::CoreError::unsupported("markdown: cannot create the parser"));
  for (const char* name : kExtensions) {
    cmark_syntax_extension* ext = lib.cmark_find_syntax_extension(name);
    if (ext == nullptr) {
      // The parser is a raw pointer, so each exit after its creation has to free it.
      lib.cmark_parser_free(parser);
      return core::fail(core::CoreError::unsupported(std::string("markdown: parser extension missing: ") + name));
    }
    lib.cmark_parser_attach_syntax_extension(parser, ext);
    // Remembered so that next() can recognise a task item by its extension pointer.
    if (std::string_view(name) == "tasklist") tasklist = ext;
  }
  lib.cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = lib.cmark_parser_finish(parser);
  // The finished tree no longer belongs to the parser and outlives it; the CmarkEvents object
  // frees it.
  lib.cmark_parser_free(parser);
  if (document == nullptr) return core::fail(core::CoreError::unsupported("markdown: the parser gave no document"));
  return std::make_unique<CmarkEvents>(Private{}, text, document, tasklist);
}

CmarkEvents::CmarkEvents(Private, std::string_view text, cmark_node* document, cmark_syntax_extension* tasklist)
    : text_(text), document_(document), iter_(cmark().get()->cmark_iter_new(document)), tasklist_(tasklist) {}

// The iterator refers to nodes of the tree, so it is freed before the tree.
CmarkEvents::~CmarkEvents() {
  const CmarkLib& lib = *cmark().get();
  if (iter_ != nullptr) lib.cmark_iter_free(iter_);
  if (document_ != nullptr) lib.cmark_node_free(document_);
}

// Returns a line, counted from 1, with its line ending, or an empty view for a number out of
// range. The table of line starts is built on the first call and kept. "\r\n" counts as one
// ending: in "a\r\nb" the '\r' is passed over and the starts are 0 and 3.
std::string_view CmarkEvents::source_line(int number) {
  if (line_starts_.empty()) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n')))
        line_starts_.push_back(i + 1);
    }
  }
  if (number < 1 || static_cast<std::size_t>(number) > line_starts_.size()) return {};
  const std::size_t begin = line_starts_[static_cast<std::size_t>(number) - 1];
  const std::size_t end =
      static_cast<std::size_t>(number) < line_starts_.size() ? line_starts_[static_cast<std::size_t>(number)] : text_.size();
  return text_.substr(begin, end - begin);
}

// Runs when a heading opens, before the iterator reaches its children, so the id can travel on the
// opening event. Only a last child that is plain text can hold the block; on every early return
// the heading keeps its text whole.
void CmarkEvents::read_heading_attributes(cmark_node* heading, Event& start) {
  const CmarkLib& lib = *cmark().get();
  cmark_node* last = lib.cmark_node_last_child(heading);
  if (last == nullptr || lib.cmark_node_get_type(last) != CMARK_NODE_TEXT) return;
  const std::string_view text = literal(lib, last);
  const auto attributes = heading_attributes(text);
  if (!attributes) return;
  // The block must stand in the source as it reads in the text: a brace
  // written as an escape or an entity is no block.
  const int line = lib.cmark_node_get_start_line(last);
  const int first = lib.cmark_node_get_start_column(last);
  const int end = lib.cmark_node_get_end_column(last);
  // Only text on a single source line can be compared below.
  if (line != lib.cmark_node_get_end_line(last) || first < 1 || end < first) return;
  const std::string_view source = source_line(line);
  if (static_cast<std::size_t>(end) > source.size()) return;
  // Columns count bytes from 1 and the end is inclusive: for "# A {#b}" a node at columns 3 to 8
  // gives substr(2, 6), "A {#b}".
  std::string_view raw = source.substr(static_cast<std::size_t>(first) - 1, static_cast<std::size_t>(end - first) + 1);
  std::string_view block = text.substr(attributes->block);
  while (!block.empty() && is_blank(block.back())) block.remove_suffix(1);
  while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
  // An entity such as "&#123;" reads as a brace in the text but differs in the source, so it fails
  // here.
  if (!raw.ends_with(block)) return;
  // A backslash escape still passes the suffix test, so the backslashes before the brace are
  // counted: an odd number escapes it, while two are an escaped backslash followed by a real
  // brace.
  std::size_t backslashes = 0;
  for (std::size_t i = raw.size() - block.size(); i > 0 && raw[i - 1] == '\\'; --i) ++backslashes;
  if (backslashes % 2 != 0) return;
  start.id = attributes->id;
  // next() shortens this node's text to cut_length_ bytes when it gets there.
  cut_node_ = last;
  cut_length_ = attributes->keep;
}

// Hands out events left over from the previous node before moving the iterator, so they come
// directly after the event that queued them. The loop lets nodes that give no event be skipped.
std::optional<Event> CmarkEvents::next() {
  if (!queued_.empty()) {
    Event e = std::move(queued_.back());
    queued_.pop_back();
    return e;
  }
  const CmarkLib& lib = *cmark().get();
  for (;;) {
    const cmark_event_type ev = lib.cmark_iter_next(iter_);
    if (ev == CMARK_EVENT_DONE || ev == CMARK_EVENT_NONE) return std::nullopt;
    cmark_node* node = lib.cmark_iter_get_node(iter_);
    const bool enter = ev == CMARK_EVENT_ENTER;
    // Entering and leaving a node share one mapping, so opens and closes pair up; the extra fields
    // below are filled on entry only.
    const auto container = [&](Container c) { return enter ? Event::open(c) : Event::close(c); };
    switch (lib.cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT: continue;
      case CMARK_NODE_BLOCK_QUOTE: return container(Container::BlockQuote);
      case CMARK_NODE_PARAGRAPH: return container(Container::Paragraph);
      case CMARK_NODE_FOOTNOTE_DEFINITION: return container(Container::Other);
      case CMARK_NODE_EMPH: return container(Container::Emphasis);
      case CMARK_NODE_STRONG: return container(Container::Strong);
      case CMARK_NODE_LIST: {
        Event e = container(Container::List);
        // The maximum guards the cast: a negative start would become a huge unsigned number. A
        // bullet list keeps the event's default start.
        if (enter && lib.cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
          e.start = static_cast<std::uint64_t>(std::max(lib.cmark_node_get_list_start(node), 0));
        return e;
      }
      case CMARK_NODE_ITEM: {
        Event e = container(Container::Item);
        // tasklist_ is never null here, since parse fails without that extension, so a plain item,
        // whose extension is null, does not match.
        if (enter && lib.cmark_node_get_syntax_extension(node) == tasklist_) {
          Event marker = Event::of(EventKind::TaskMarker);
          marker.checked = cmark_extensions().get()->cmark_gfm_extensions_get_tasklist_item_checked(node);
          // Delivered by the next call, right after the item opens and before its contents.
          queued_.push_back(std::move(marker));
        }
        return e;
      }
      case CMARK_NODE_HEADING: {
        Event e = container(Container::Heading);
        if (enter) {
          // The clamp keeps the level within 1..6 before it is narrowed to a byte.
          e.level = static_cast<std::uint8_t>(std::clamp(lib.cmark_node_get_heading_level(node), 1, 6));
          read_heading_attributes(node, e);
        }
        return e;
      }
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        const bool image = lib.cmark_node_get_type(node) == CMARK_NODE_IMAGE;
        Event e = container(image ? Container::Image : Container::Link);
        if (enter) e.destination = url(lib, node);
        return e;
      }
      // Leaves: the iterator enters them only.
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK: {
        if (!enter) continue;
        const bool code = lib.cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK;
        const Container c = code ? Container::CodeBlock : Container::HtmlBlock;
        // Pushed last event first, because queued_ is emptied from the back: the caller sees open,
        // then the text, then close, although the iterator visits this node once.
        queued_.push_back(Event::close(c));
        queued_.push_back(Event::of(code ? EventKind::Text : EventKind::Html, literal(lib, node)));
        return Event::open(c);
      }
      case CMARK_NODE_THEMATIC_BREAK:
        if (!enter) continue;
        return Event::of(EventKind::Rule);
      case CMARK_NODE_TEXT: {
        if (!enter) continue;
        std::string_view text = literal(lib, node);
        // A heading made of nothing but its attribute block has a cut length of 0 and still gives
        // a Text event, with empty text.
        if (node == cut_node_) text = text.substr(0, cut_length_);
        return Event::of(EventKind::Text, text);
      }
      case CMARK_NODE_SOFTBREAK:
        if (!enter) continue;
        return Event::of(EventKind::SoftBreak);
      case CMARK_NODE_LINEBREAK:
        if (!enter) continue;
        return Event::of(EventKind::HardBreak);
      case CMARK_NODE_CODE:
        if (!enter) continue;
        return Event::of(EventKind::Code, literal(lib, node));
      case CMARK_NODE_HTML_INLINE:
        if (!enter) continue;
        return Event::of(EventKind::InlineHtml, literal(lib, node));
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (!enter) continue;
        return Event::of(EventKind::FootnoteReference, literal(lib, node));
      default: {
        const auto c = extension_container(lib.cmark_node_get_type_string(node));
        // Anything else (custom nodes) leaves no start or end: what it holds
        // joins the enclosing container.
        if (!c) continue;
        Event e = container(*c);
        if (enter && *c == Container::Table) {
          const auto& ext = *cmark_extensions().get();
          const std::uint16_t columns = ext.cmark_gfm_extensions_get_table_columns(node);
          const std::uint8_t* aligns = ext.cmark_gfm_extensions_get_table_alignments(node);
          e.alignments.reserve(columns);
          // Without an alignment array each column gets code 0, which means Left, so the list
          // still has one entry per column.
          for (std::uint16_t i = 0; i < columns; ++i) e.alignments.push_back(alignment_of(aligns ? aligns[i] : 0));
        }
        return e;
      }
    }
  }
}

}  // namespace pagewren::markdown
