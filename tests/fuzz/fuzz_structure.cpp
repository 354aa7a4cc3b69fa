// Opens the input as a PDF document (repair allowed) and reads its
// navigation structures: the outline as rows, tree and item numbers, every
// named destination, a few destination names, the page labels and the link
// annotations of the first pages. Then replaces the outline and the labels
// and reads them back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store.h"
#include "edit/links.h"
#include "edit/names.h"
#include "edit/pagelabel.h"
#include "edit/toc.h"
#include "fuzz_limits.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opened = core::DocumentStore::open(
      core::make_shared_bytes(core::Bytes(reinterpret_cast<const char*>(data), size)), true, fuzz::fuzz_limits());
  if (!opened) return 0;
  core::DocumentStore& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) (void)s.authenticate("");

  const std::vector<edit::toc::TocEntry> rows = edit::toc::get_toc(s);
  (void)edit::toc::outline(s);
  (void)edit::toc::get_outline_xrefs(s);
  const auto dests = edit::names::resolve_names(s);
  const edit::names::PageIndexMap map = edit::names::page_index_map(s);
  std::size_t asked = 0;
  for (const auto& [name, dest] : dests) {
    if (++asked > 16) break;
    (void)edit::names::resolve_link(s, name, map);
  }
  (void)edit::names::resolve_link(s, "a", map);
  for (const auto& rule : edit::pagelabel::get_page_labels(s)) (void)edit::pagelabel::get_page_label(s, rule.start_page + 3);
  for (std::uint64_t page = 0; page < 4 && page < map.size(); ++page) {
    for (const auto& link : edit::links::get_links(s, page)) (void)edit::links::delete_link(s, page, link.xref);
    (void)edit::links::insert_link(s, page, {0, 0, 1, 1}, edit::links::Goto{0});
  }

  std::vector<edit::toc::TocEntry> fresh;
  std::int32_t level = 1;
  for (const auto& row : rows) {
    if (fresh.size() >= 64) break;
    // Levels made valid: from 1, at most one deeper than the row before.
    level = fresh.empty() ? 1 : row.level > level ? level + 1 : (row.level < 1 ? 1 : row.level);
    fresh.push_back(edit::toc::TocEntry{row.title, level, row.page});
  }
  if (edit::toc::set_toc(s, fresh) && edit::toc::get_toc(s).size() != fresh.size()) __builtin_trap();
  (void)edit::pagelabel::set_page_labels(s, {{"p", "r", 0, 1}});
  return 0;
}
