#pragma once
// Page labels: the ranges of the catalog's /PageLabels number tree, the
// label text of one page, and the replacement of the whole tree. Readers
// never fail; a tree is read 50 levels deep at most, a node listed below
// itself is skipped and one call visits at most 100,000 nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::pagelabel {

// One range as read from the document.
struct PageLabelRule {
  std::string prefix;            // /P as text; empty when absent
  std::uint64_t start_page = 0;  // the number-tree key (a negative key wraps)
  std::int64_t first_value = 1;  // /St; 1 when absent
  bool has_style = false;        // /S is a non-empty name
  char style = 0;                // the first byte of /S
};

// One range to write.
struct PageLabelSpec {
  std::string prefix;                // /P when not empty
  std::optional<std::string> style;  // /S, its bytes as given, when present
  std::uint64_t start_page = 0;
  std::int64_t first_value = 1;      // /St when not 1
};

// The rules of the tree, sorted by start page (stable). Never fails: what
// cannot be read is skipped.
std::vector<PageLabelRule> get_page_labels(core::DocumentStore& store);

// The label of the 0-based page: the prefix and number text of the range
// with the greatest start not above it; "" when no range governs it.
std::string get_page_label(core::DocumentStore& store, std::uint64_t page);

// Replaces /PageLabels by one new node with a /Nums entry per spec, sorted
// by start page (stable); no specs removes /PageLabels. Errors: "document
// has no /Root", "/Root is not a dictionary".
core::Status set_page_labels(core::DocumentStore& store, std::vector<PageLabelSpec> specs);

// Appends the rules of a number tree to `out`: `root` as its parent holds
// it (a reference or the node itself) and its /Kids. A kid that leads back
// to a node above it, the root included, is skipped.
void walk_number_tree(core::DocumentStore& store, const core::PdfObject& root, std::vector<PageLabelRule>& out);

// The number text of value `v` in a numbering style (D, R, r, A, a; any
// other style decimal).
std::string number_text(char style, std::int64_t v);

}  // namespace pagewren::edit::pagelabel
