/*
 * Turns the catalog's /PageLabels number tree into a sorted list of rules, works out one page's
 * label from them, and writes a new tree from a list of specs. Reading goes from get_page_labels
 * through walk_number_tree to a Walk, which appends rules in tree order; the sort comes
 * afterwards, and get_page_label depends on it. The tree is read again on each call, so labelling
 * many pages one by one repeats the whole walk. Writing builds a single flat node and points the
 * catalog at it.
 */
#include "edit/pagelabel.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "edit/names.h"
#include "edit/toc.h"
#include "core/text_string.h"

namespace pagewren::edit::pagelabel {

namespace {

using core::Dictionary;
using core::PdfObject;

// Deeper nodes are ignored: the root is level 0.
constexpr std::uint32_t kMaxLevel = 50;
// Nodes walked per tree at most: a tree that lists one node many times
// would otherwise be walked once per listing (a node that lists an ancestor
// or itself is skipped).
constexpr std::size_t kMaxNodes = 100000;
// Roman and letter texts grow with the value (a thousand 'm' per million);
// above these values the number is written in decimal instead.
constexpr std::int64_t kMaxRoman = 1000000;
// The longest letter text is therefore 1000 characters: 26000 gives a thousand times 'z'.
constexpr std::int64_t kMaxLetters = 26 * 1000;

using names::resolve_value;

// State of one depth-first walk. The node count runs over the whole tree, while the path holds
// just the current branch, so a node shared by two branches is read under both and its rules
// appear twice.
struct Walk {
  core::DocumentStore& store;
  std::vector<PageLabelRule>& out;
  std::size_t nodes = 0;
  std::vector<std::uint32_t> path;  // object numbers of the nodes above

  void node(const PdfObject& n, std::uint32_t level) {
    // The count goes up before the node's kind is known, so kids that are not dictionaries use up
    // the allowance too.
    if (level > kMaxLevel || ++nodes > kMaxNodes) return;
    const Dictionary* d = n.dict_or_stream_dict();
    if (d == nullptr) return;
    if (const PdfObject* nums_v = d->get("Nums")) {
      const PdfObject nums = resolve_value(store, *nums_v);
      if (const core::Array* arr = nums.as_array(); arr != nullptr && arr->size() >= 2) {
        // Keys and values alternate; a last key without a value is dropped, so five items give two
        // pairs.
        for (std::size_t i = 0; i + 1 < arr->size(); i += 2) pair((*arr)[i], (*arr)[i + 1]);
      }
    }
    if (const PdfObject* kids_v = d->get("Kids")) {
      const PdfObject kids = resolve_value(store, *kids_v);
      if (const core::Array* arr = kids.as_array()) {
        for (const PdfObject& kid : *arr) {
          if (nodes >= kMaxNodes) return;
          const auto r = kid.as_ref();
          // Only references can lead back to a node above, so direct kids need no check. Each push
          // is undone after the call, which keeps siblings off each other's path.
          if (r && std::ranges::find(path, r->num) != path.end()) continue;
          if (r) path.push_back(r->num);
          node(resolve_value(store, kid), level + 1);
          if (r) path.pop_back();
        }
      }
    }
  }

  void pair(const PdfObject& key, const PdfObject& value) {
    // The key must be an integer in the array itself; the value may be a reference.
    auto start = key.as_int();
    if (!start) return;
    const PdfObject v = resolve_value(store, value);
    const Dictionary* d = v.dict_or_stream_dict();
    if (d == nullptr) return;
    PageLabelRule rule;
    rule.start_page = static_cast<std::uint64_t>(*start);
    // The test for an empty name guards the read of its first byte below.
    if (const PdfObject* s = d->get("S"); s != nullptr && s->as_name() && !s->as_name()->empty()) {
      rule.has_style = true;
      rule.style = (*s->as_name())[0];
    }
    if (auto prefix = core::text_string_entry(store, *d, "P")) rule.prefix = std::move(*prefix);
    if (const PdfObject* st = d->get("St"); st != nullptr && st->as_int()) rule.first_value = *st->as_int();
    out.push_back(std::move(rule));
  }
};

// Takes the largest value that still fits, again and again, so the table must stay in descending
// order with the subtractive pairs in it: 1994 gives m, cm, xc, iv. Below 1 the result would be
// empty; number_text keeps such values out.
std::string roman(std::int64_t v, bool upper) {
  static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> kPairs = {{
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
  }};
  std::string out;
  for (const auto& [value, text] : kPairs) {
    while (v >= value) {
      out += text;
      v -= value;
    }
  }
  if (upper) std::ranges::transform(out, out.begin(), [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  return out;
}

// Repeats one letter rather than counting in base 26: 26 is "z", 27 is "aa" and 28 is "bb" (q = 1,
// r = 1). Needs v of at least 1, which number_text ensures.
std::string letters(std::int64_t v, char first) {
  const std::int64_t q = (v - 1) / 26;
  const std::int64_t r = (v - 1) % 26;
  return std::string(static_cast<std::size_t>(q + 1), static_cast<char>(first + r));
}

}  // namespace

void walk_number_tree(core::DocumentStore& store, const PdfObject& root, std::vector<PageLabelRule>& out) {
  Walk walk{store, out, 0, {}};
  // The root goes on the path first, so that a kid naming it again is skipped.
  if (auto r = root.as_ref()) walk.path.push_back(r->num);
  walk.node(resolve_value(store, root), 0);
}

std::vector<PageLabelRule> get_page_labels(core::DocumentStore& store) {
  std::vector<PageLabelRule> rules;
  auto root = store.root_ref();
  if (!root) return rules;
  auto catalog = store.resolve(*root);
  if (!catalog || !*catalog) return rules;
  const Dictionary* cat = (*catalog)->dict_or_stream_dict();
  if (cat == nullptr) return rules;
  const PdfObject* labels = cat->get("PageLabels");
  if (labels == nullptr) return rules;
  walk_number_tree(store, *labels, rules);
  std::ranges::stable_sort(rules, {}, &PageLabelRule::start_page);
  return rules;
}

std::string number_text(char style, std::int64_t v) {
  switch (style) {
    case 'R':
    case 'r':
      // Values outside the range leave the switch and come out in decimal, so 0 in style 'r' is
      // "0".
      if (v >= 1 && v <= kMaxRoman) return roman(v, style == 'R');
      break;
    case 'A':
    case 'a':
      if (v >= 1 && v <= kMaxLetters) return letters(v, style == 'A' ? 'A' : 'a');
      break;
    default:
      break;
  }
  return std::to_string(v);
}

std::string get_page_label(core::DocumentStore& store, std::uint64_t page) {
  const std::vector<PageLabelRule> rules = get_page_labels(store);
  const PageLabelRule* rule = nullptr;
  for (const PageLabelRule& r : rules) {
    if (r.start_page > page) break;
    // Of several rules with the same start the first in tree order wins: with starts 0, 4, 4, page
    // 6 takes the first 4.
    if (rule == nullptr || r.start_page != rule->start_page) rule = &r;
  }
  if (rule == nullptr) return "";
  if (!rule->has_style) return rule->prefix;
  // Wrapping 64-bit arithmetic: huge keys and values must not overflow.
  const auto v = static_cast<std::int64_t>(static_cast<std::uint64_t>(rule->first_value) +
                                           (page - rule->start_page));
  // A rule starting at page 4 with first value 5, style 'r' and prefix "A-" gives page 6 the value
  // 5 + 2 = 7, so "A-vii".
  return rule->prefix + number_text(rule->style, v);
}

core::Status set_page_labels(core::DocumentStore& store, std::vector<PageLabelSpec> specs) {
  auto root = store.root_ref();
  if (!root) return core::fail(core::CoreError::invalid_argument("document has no /Root"));
  auto root_obj = store.resolve(*root);
  if (!root_obj) return core::fail(std::move(root_obj.error()));
  if (!*root_obj || (*root_obj)->dict_or_stream_dict() == nullptr)
    return core::fail(core::CoreError::invalid_argument("/Root is not a dictionary"));
  Dictionary catalog = *(*root_obj)->dict_or_stream_dict();
  // Keys in a number tree must ascend; specs with equal starts keep the caller's order, and
  // get_page_label will use the first.
  std::ranges::stable_sort(specs, {}, &PageLabelSpec::start_page);
  if (specs.empty()) {
    catalog.remove("PageLabels");
    return toc::write_dict_back(store, root->num, **root_obj, std::move(catalog));
  }
  core::Array nums;
  nums.reserve(specs.size() * 2);
  for (const PageLabelSpec& range : specs) {
    Dictionary label;
    if (range.style) label.set("S", PdfObject::name(*range.style));
    // Always the literal form, also for UTF-16 bytes.
    if (!range.prefix.empty()) label.set("P", PdfObject::string(core::encode_text_string(range.prefix)));
    // Left out when 1, which is what the reader assumes without it.
    if (range.first_value != 1) label.set("St", PdfObject(range.first_value));
    nums.emplace_back(static_cast<std::int64_t>(range.start_page));
    nums.emplace_back(std::move(label));
  }
  Dictionary tree;
  tree.set("Nums", PdfObject(std::move(nums)));
  // Added before the catalog is written, as the catalog needs its reference; if this fails, the
  // old labels stay in place.
  auto added = store.add_object(PdfObject(std::move(tree)));
  if (!added) return core::fail(std::move(added.error()));
  catalog.set("PageLabels", PdfObject(*added));
  return toc::write_dict_back(store, root->num, **root_obj, std::move(catalog));
}

}  // namespace pagewren::edit::pagelabel
