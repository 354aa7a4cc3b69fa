/*
 * Carries calls on a document's outline, destinations, page labels, links and embedded files to
 * the edit layer and turns its errors into the facade's. Two paths hold logic of their own. A link
 * text is first read as a page number and, when that gives no page of the document, looked up as a
 * destination. Link rectangles pass between page space and user space through one shared mapping,
 * which keeps a reversed axis reversed. Outline items share one tree built in a single call, so
 * walking them reads the document no further.
 */
#include "api/structure.h"

#include <array>
#include <charconv>
#include <utility>

#include "api/page.h"
#include "core/utf8.h"
#include "edit/edit_util.h"

namespace pagewren::api {

namespace {

// The page number of a link text: the digits after the last '#' (or the whole
// text without one), after an optional "page=" and '+', counted from 1.
std::optional<std::uint64_t> page_number(std::string_view uri) {
  std::string_view frag = uri;
  // The last '#' decides, so earlier ones belong to the ignored prefix: "a#b#page=3" leaves
  // "page=3", which ends as page index 2.
  if (auto hash = uri.rfind('#'); hash != std::string_view::npos) {
    if (hash + 1 == uri.size()) {
      // A '#' at the very end: the piece before it.
      const std::string_view before = uri.substr(0, hash);
      // For "doc#7#" the search runs again on "doc#7" and leaves "7"; with no earlier '#', as in
      // "7#", all of the text before the sign is taken.
      const auto prev = before.rfind('#');
      frag = prev == std::string_view::npos ? before : before.substr(prev + 1);
    } else {
      frag = uri.substr(hash + 1);
    }
  }
  // A bare "page=" passes the size test too and becomes empty, which ends below as no number.
  if (frag.size() > 4 && frag.starts_with("page=")) frag.remove_prefix(5);
  if (!frag.empty() && frag.front() == '+') frag.remove_prefix(1);
  if (frag.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(frag.data(), frag.data() + frag.size(), v);
  // The digits must fill the whole fragment: "3a", "-1" and a number too large for 64 bits all
  // give none, since from_chars takes no sign for an unsigned type and reports overflow in ec.
  if (ec != std::errc() || end != frag.data() + frag.size()) return std::nullopt;
  // 0 and 1 both give index 0; testing for 0 first keeps the unsigned subtraction from wrapping.
  return v == 0 ? 0 : v - 1;
}

}  // namespace

std::string OutlineItem::quoted_title() const { return core::quoted(entry().title); }

std::optional<OutlineItem> OutlineItem::next() const {
  const std::uint32_t n = tree->nodes[node].next;
  // kNone marks the end of a sibling chain. The item returned otherwise copies the shared pointer,
  // so it keeps the snapshot alive even after this item is gone.
  if (n == OutlineTree::kNone) return std::nullopt;
  return OutlineItem{tree, n};
}

std::optional<OutlineItem> OutlineItem::down() const {
  const std::uint32_t n = tree->nodes[node].down;
  if (n == OutlineTree::kNone) return std::nullopt;
  return OutlineItem{tree, n};
}

std::optional<OutlineItem> outline(const Document& doc) {
  auto tree = std::make_shared<OutlineTree>(edit::toc::outline(*doc.store));
  if (tree->nodes.empty()) return std::nullopt;
  // Node 0 is the entry point; the other items are reached from it through next() and down().
  return OutlineItem{std::move(tree), 0};
}

std::vector<TocEntry> get_toc(const Document& doc) { return edit::toc::get_toc(*doc.store); }

TocRows toc_rows(const Document& doc) { return edit::toc::toc_rows(*doc.store); }

std::vector<std::uint32_t> get_outline_xrefs(const Document& doc) { return edit::toc::get_outline_xrefs(*doc.store); }

Status set_toc(const Document& doc, const std::vector<TocEntry>& rows) {
  return from_core(edit::toc::set_toc(*doc.store, rows));
}

Status update_toc_item(const Document& doc, std::int32_t xref, std::optional<std::string_view> action,
                       std::optional<std::string_view> title, std::int32_t flags, std::optional<bool> collapse,
                       std::optional<std::array<float, 3>> color) {
  return from_core(edit::toc::update_toc_item(*doc.store, xref, action, title, flags, collapse, color));
}

Status remove_toc_item(const Document& doc, std::int32_t xref) {
  return from_core(edit::toc::remove_toc_item(*doc.store, xref));
}

std::optional<std::uint64_t> resolve_link(const Document& doc, std::string_view uri) {
  const edit::names::PageIndexMap map = edit::names::page_index_map(*doc.store);
  // A number counts only when it names a page of the document: with 5 pages, "9" parses to index
  // 8, fails the test and is then looked up as a name, with the full text and not just the
  // fragment.
  if (auto n = page_number(uri); n && *n < doc.pages->size()) return *n;
  auto page = edit::names::resolve_link(*doc.store, uri, map);
  if (!page) return std::nullopt;
  return *page;
}

std::vector<std::pair<std::string, NamedDest>> resolve_names(const Document& doc) {
  return edit::names::resolve_names(*doc.store);
}

std::string get_page_label(const Document& doc, std::uint64_t page) {
  return edit::pagelabel::get_page_label(*doc.store, page);
}

std::vector<PageLabelRule> get_page_labels(const Document& doc) { return edit::pagelabel::get_page_labels(*doc.store); }

Status set_page_labels(const Document& doc, std::vector<PageLabelSpec> rules) {
  return from_core(edit::pagelabel::set_page_labels(*doc.store, std::move(rules)));
}

std::vector<LinkInfo> get_links(const Page& page) { return edit::links::get_links(*page.store, page.index); }

namespace {

// `rect` mapped through the axis-aligned `m` and normalised, then each axis
// that was reversed in `rect` (x0 > x1 or y0 > y1) reversed again in the
// result; `swaps_axes` when x of one space runs along y of the other.
std::array<double, 4> map_keeping_order(const core::Matrix& m, bool swaps_axes, const std::array<double, 4>& rect) {
  const core::Rect r = core::transform_rect(m, core::Rect{rect[0], rect[1], rect[2], rect[3]});
  // The directions are read from the input because the mapped rectangle comes back normalised.
  // With y' = 800 - y and {100, 10, 50, 20}, r is {50, 780, 100, 790}; flip_x then swaps the x
  // pair to give {100, 780, 50, 790}.
  bool flip_x = rect[0] > rect[2], flip_y = rect[1] > rect[3];
  // After a quarter turn the input's x extent lies along the result's y axis, so the two flags
  // trade places with it.
  if (swaps_axes) std::swap(flip_x, flip_y);
  return {flip_x ? r.x1 : r.x0, flip_y ? r.y1 : r.y0, flip_x ? r.x0 : r.x1, flip_y ? r.y0 : r.y1};
}

// A link's rectangle of page space as /Rect stores it, in user space. A
// non-finite rectangle passes unmapped, for the link writer to refuse.
std::array<double, 4> link_rect_in_user_space(const Page& page, const std::array<double, 4>& rect) {
  if (!edit::edit_util::require_finite({rect[0], rect[1], rect[2], rect[3]})) return rect;
  const core::PageSpace space = page_space(page);
  return map_keeping_order(space.to_user, space.quarter_turn(), rect);
}

}  // namespace

std::array<double, 4> link_rect_in_page_space(const core::PageSpace& space, const std::array<double, 4>& stored) {
  return map_keeping_order(space.to_page, space.quarter_turn(), stored);
}

Status insert_link_goto(const Page& page, const std::array<double, 4>& rect, std::int32_t target) {
  auto r = edit::links::insert_link(*page.store, page.index, link_rect_in_user_space(page, rect),
                                    edit::links::Goto{target});
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return {};
}

Status insert_link_uri(const Page& page, const std::array<double, 4>& rect, std::string uri) {
  auto r = edit::links::insert_link(*page.store, page.index, link_rect_in_user_space(page, rect),
                                    edit::links::Uri{std::move(uri)});
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return {};
}

Status delete_link(const Page& page, std::uint32_t xref) {
  return from_core(edit::links::delete_link(*page.store, page.index, xref));
}

std::vector<core::Bytes> embfile_names(const Document& doc) { return edit::embfile::embfile_names(*doc.store); }

std::uint64_t embfile_count(const Document& doc) { return edit::embfile::embfile_entries(*doc.store).size(); }

Status embfile_add(const Document& doc, std::string_view name, core::Bytes data, const FileFields& fields) {
  return from_core(edit::embfile::embfile_add(*doc.store, name, std::move(data), fields));
}

Status embfile_del(const Document& doc, std::string_view name) {
  return from_core(edit::embfile::embfile_del(*doc.store, name));
}

Result<core::Bytes> embfile_get(const Document& doc, std::string_view name) {
  return from_core(edit::embfile::embfile_get(*doc.store, name));
}

Status embfile_upd(const Document& doc, std::string_view name, std::optional<core::Bytes> data,
                   const FileFields& fields, std::optional<std::string> mod_date) {
  return from_core(edit::embfile::embfile_upd(*doc.store, name, std::move(data), fields, std::move(mod_date)));
}

Result<EmbeddedFileInfo> embfile_info(const Document& doc, std::string_view name) {
  return from_core(edit::embfile::embfile_info(*doc.store, name));
}

}  // namespace pagewren::api
