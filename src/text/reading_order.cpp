// Reading order of a page's lines: column gutters found by an overlap sweep
// along x, lines across a gutter cut out as horizontal bands, a single column
// split at large vertical gaps, stacked regions with one clean two-column
// structure kept together, and a tag column ("[12]" entries) read beside its
// entries.
//
// The orderings call one another on ever smaller line lists. They run as
// tasks on an explicit work stack rather than as nested calls, so a crafted
// page cannot exhaust the thread's stack: a task expands into its parts,
// pushed in reverse so that the first part runs next, and every group is
// appended to the output when its task is taken off the stack. That is the
// order a depth-first recursion would emit. The parts of a task split its
// list, so the lists held on the stack never hold more indices than the page
// has lines.
//
// The column tests behind the ordering cost time in proportion to the lines
// they look at, and some layouts make the ordering test the same lines again
// and again (thousands of stacked column regions merged one by one, bands
// nested inside bands). Ordinary pages look at each line a few dozen times
// at most; the ordering stops testing once it has looked at 64 times as
// many lines as the page has, plus a million, and then emits every list still
// waiting as one group, in its given order. Crafted pages therefore cost
// time linear in their lines and still lose none.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "text/layout.h"
#include "text/layout_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double left_of(const TextLine& l) { return std::fmin(l.bbox.x0, l.bbox.x1); }
double right_of(const TextLine& l) { return std::fmax(l.bbox.x0, l.bbox.x1); }
double top_of(const TextLine& l) { return std::fmin(l.bbox.y0, l.bbox.y1); }
double bottom_of(const TextLine& l) { return std::fmax(l.bbox.y0, l.bbox.y1); }
double height_of(const TextLine& l) { return std::abs(l.bbox.y1 - l.bbox.y0); }
double centre_x(const TextLine& l) { return (l.bbox.x0 + l.bbox.x1) * 0.5; }

// Largest right edge minus smallest left edge, NaN skipped, at least 1.
double column_width(std::span<const TextLine> lines, const LineList& list) {
  double lo = kInf, hi = -kInf;
  for (std::uint64_t i : list) {
    lo = std::fmin(lo, left_of(lines[i]));
    hi = std::fmax(hi, right_of(lines[i]));
  }
  return std::fmax(hi - lo, 1.0);
}

LineList sorted_by_top(std::span<const TextLine> lines, const LineList& list) {
  LineList s = list;
  stable_sort_total(s.begin(), s.end(), [&](std::uint64_t i) { return top_of(lines[i]); });
  return s;
}

LineList concat(const LineList& a, const LineList& b) {
  LineList out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool is_concat(const LineList& m, const LineList& a, const LineList& b) {
  return m.size() == a.size() + b.size() && std::equal(a.begin(), a.end(), m.begin()) &&
         std::equal(b.begin(), b.end(), m.begin() + static_cast<std::ptrdiff_t>(a.size()));
}

// ---- the work stack ----

struct Task {
  enum Kind : std::uint8_t { kOrder, kSplit, kColumn, kPair, kEmit } kind;
  LineList a;  // the list; left for kSplit and kPair
  LineList b;  // right
  LineList c;  // spanning
};

class Orderer {
 public:
  Orderer(std::span<const TextLine> lines, LineGroups& groups)
      : lines_(lines), groups_(groups), budget_(64.0 * static_cast<double>(lines.size()) + 1048576.0) {}

  void run(Task first) {
    stack_.push_back(std::move(first));
    while (!stack_.empty()) {
      Task t = std::move(stack_.back());
      stack_.pop_back();
      if (spent()) {
        for (LineList* l : {&t.c, &t.a, &t.b}) {
          if (!l->empty()) groups_.push_back(std::move(*l));
        }
        continue;
      }
      switch (t.kind) {
        case Task::kOrder:
          order(std::move(t.a));
          break;
        case Task::kSplit:
          split(std::move(t.a), std::move(t.b), std::move(t.c));
          break;
        case Task::kColumn:
          column(std::move(t.a));
          break;
        case Task::kPair:
          if (!pair_tagged_entries(lines_, t.a, t.b, groups_)) {
            push({{Task::kColumn, std::move(t.a), {}, {}}, {Task::kColumn, std::move(t.b), {}, {}}});
          }
          break;
        case Task::kEmit:
          if (!t.a.empty()) groups_.push_back(std::move(t.a));
          break;
      }
    }
  }

 private:
  // Charges a column test over n lines; true when the budget is used up.
  bool spend(std::size_t n) {
    budget_ -= static_cast<double>(n);
    return spent();
  }
  bool spent() const { return budget_ < 0; }

  std::optional<ColumnSplit> column_test(const LineList& list) {
    spend(list.size());
    return find_column_split(lines_, list, median_line_height(lines_, list));
  }
  std::optional<std::pair<LineList, LineList>> clean_test(const LineList& list) {
    spend(2 * list.size());
    return clean_column_split(lines_, list);
  }

  // Parts of one task, in reading order.
  void push(std::vector<Task> parts) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack_.push_back(std::move(*it));
  }

  void order(LineList list) {
    if (list.empty()) return;
    if (list.size() == 1) {
      groups_.push_back(std::move(list));
      return;
    }
    if (auto s = column_test(list)) {
      split(std::move(s->left), std::move(s->right), std::move(s->spanning));
      return;
    }
    const double h = median_line_height(lines_, list);

    // Any vertical gap wide enough to cut at?
    const double t = std::fmax(1.3 * h, 1.0);
    bool gap = false;
    double largest_bottom = -kInf;
    for (std::uint64_t i : sorted_by_top(lines_, list)) {
      if (std::isfinite(largest_bottom) && top_of(lines_[i]) - largest_bottom >= t) {
        gap = true;
        break;
      }
      largest_bottom = std::fmax(largest_bottom, bottom_of(lines_[i]));
    }
    if (!gap) {
      groups_.push_back(std::move(list));
      return;
    }
    std::vector<LineList> bands = split_bands(lines_, list, t);
    if (bands.size() < 2) {
      groups_.push_back(std::move(list));
      return;
    }

    // Stacked bands stay together while they continue one clean
    // two-column structure.
    std::vector<LineList> pendings;
    LineList pending;
    std::optional<std::pair<LineList, LineList>> clean_pending;
    for (LineList& band : bands) {
      if (spent()) {
        // Out of budget: the rest goes out band by band.
        if (!pending.empty()) pendings.push_back(std::move(pending));
        pending = std::move(band);
        continue;
      }
      if (pending.empty()) {
        pending = std::move(band);
        clean_pending = clean_test(pending);
        continue;
      }
      auto clean_band = clean_test(band);
      LineList joined = concat(pending, band);
      std::optional<std::pair<LineList, LineList>> clean_joined;
      if (clean_pending && clean_band) clean_joined = clean_test(joined);
      if (clean_joined && is_concat(clean_joined->first, clean_pending->first, clean_band->first) &&
          is_concat(clean_joined->second, clean_pending->second, clean_band->second)) {
        pending = std::move(joined);
        clean_pending = std::move(clean_joined);
      } else {
        pendings.push_back(std::move(pending));
        pending = std::move(band);
        clean_pending = std::move(clean_band);
      }
    }
    pendings.push_back(std::move(pending));

    std::vector<Task> parts;
    parts.reserve(pendings.size());
    for (LineList& p : pendings) {
      // The whole list never ends up pending (its own column test failed,
      // so it has no clean split); kept as one group should that not hold.
      parts.push_back({p.size() == list.size() ? Task::kEmit : Task::kOrder, std::move(p), {}, {}});
    }
    push(std::move(parts));
  }

  void split(LineList left, LineList right, LineList spanning) {
    if (spanning.empty()) {
      stack_.push_back({Task::kPair, std::move(left), std::move(right), {}});
      return;
    }
    const double hs = median_line_height(lines_, spanning);
    std::vector<LineList> bands = split_bands(lines_, spanning, std::fmax(1.3 * hs, 1.0));
    const std::size_t nb = bands.size();

    // A line goes below every band whose bottom lies at or above its
    // vertical centre; the band bottoms sorted make that a prefix count.
    std::vector<double> bottoms;
    bottoms.reserve(nb);
    for (const LineList& band : bands) {
      Rect box{};
      bool any = false;
      for (std::uint64_t i : band) {
        const Rect& r = lines_[i].bbox;
        if (!(r.x0 < r.x1 && r.y0 < r.y1)) continue;
        box = any ? rect_union(box, r) : r;
        any = true;
      }
      bottoms.push_back(box.y1);
    }
    sort_total(bottoms);
    auto slice_of = [&](std::uint64_t i) {
      const double half = 0.5 * height_of(lines_[i]);
      const double top = top_of(lines_[i]);
      return static_cast<std::size_t>(
          std::partition_point(bottoms.begin(), bottoms.end(), [&](double y1) { return y1 - half <= top; }) -
          bottoms.begin());
    };
    std::vector<LineList> left_slices(nb + 1), right_slices(nb + 1);
    for (std::uint64_t i : left) left_slices[slice_of(i)].push_back(i);
    for (std::uint64_t i : right) right_slices[slice_of(i)].push_back(i);

    std::vector<Task> parts;
    parts.reserve(2 * nb + 1);
    for (std::size_t j = 0; j <= nb; ++j) {
      parts.push_back({Task::kPair, std::move(left_slices[j]), std::move(right_slices[j]), {}});
      if (j < nb) parts.push_back({Task::kEmit, std::move(bands[j]), {}, {}});
    }
    push(std::move(parts));
  }

  void column(LineList list) {
    if (list.empty()) return;
    if (list.size() >= 2) {
      if (auto s = column_test(list)) {
        split(std::move(s->left), std::move(s->right), std::move(s->spanning));
        return;
      }
    }
    groups_.push_back(std::move(list));
  }

  std::span<const TextLine> lines_;
  LineGroups& groups_;
  std::vector<Task> stack_;
  double budget_;  // lines the column tests may still look at
};

// ---- tagged entries ----

bool is_tagged(const std::string& text) {
  std::vector<std::uint32_t> cps = code_points(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  if (b == e || cps[b] != '[') return false;
  std::size_t close = b + 1;
  while (close < e && cps[close] != ']') ++close;
  if (close >= e || close == b + 1) return false;
  return std::any_of(cps.begin() + static_cast<std::ptrdiff_t>(b + 1),
                     cps.begin() + static_cast<std::ptrdiff_t>(close), is_letter);
}

bool horizontal_line(const TextLine& l) {
  return l.wmode == 0 && !(l.dir.x < 0.999) && !(std::abs(l.dir.y) > 0.01);
}

}  // namespace

double median_line_height(std::span<const TextLine> lines, const LineList& list) {
  std::vector<double> heights;
  heights.reserve(list.size());
  for (std::uint64_t i : list) {
    const double d = lines[i].bbox.y1 - lines[i].bbox.y0;
    if (d != 0 && !std::isnan(d)) heights.push_back(std::abs(d));
  }
  if (heights.empty()) return 1.0;
  return std::fmax(median_total(std::move(heights)), 1.0);
}

std::optional<ColumnSplit> find_column_split(std::span<const TextLine> lines, const LineList& list, double h) {
  const std::size_t n = list.size();
  if (n < 4) return std::nullopt;
  double x0 = kInf, x1 = -kInf;
  for (std::uint64_t i : list) {
    x0 = std::fmin(x0, left_of(lines[i]));
    x1 = std::fmax(x1, right_of(lines[i]));
  }
  const double w_all = std::fmax(x1 - x0, 1.0);
  double g = std::max(1.2 * h, 0.03 * w_all);
  if (std::isnan(g)) g = 1.2 * h;
  const std::int64_t k = std::max<std::int64_t>(static_cast<std::int64_t>(n / 10), 1);

  struct Event {
    double x;
    int d;
  };
  std::vector<Event> events;
  events.reserve(2 * n);
  for (std::uint64_t i : list) {
    events.push_back({left_of(lines[i]), +1});
    events.push_back({right_of(lines[i]), -1});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    const int c = total_cmp(a.x, b.x);
    return c != 0 ? c < 0 : a.d > b.d;
  });

  std::int64_t depth = 0;
  double prev = x0, start = 0.0;
  bool open = false, found = false;
  double best_s = 0.0, best_e = 0.0;
  for (const Event& ev : events) {
    if (depth <= k && !open) {
      open = true;
      start = prev;
    }
    depth = std::max<std::int64_t>(depth + ev.d, 0);
    if (open && depth > k) {
      open = false;
      const double s = std::max(start, x0);
      const double e = std::min(ev.x, x1);
      if (s > x0 + kEps && e < x1 - kEps && e - s >= g && (!found || e - s > best_e - best_s)) {
        found = true;
        best_s = s;
        best_e = e;
      }
    }
    prev = ev.x;
  }
  if (!found) return std::nullopt;
  const double w = best_e - best_s;
  if (w >= 0.95 * w_all) return std::nullopt;

  const double c = (best_s + best_e) * 0.5;
  ColumnSplit out;
  for (std::uint64_t i : list) {
    const TextLine& l = lines[i];
    if (left_of(l) < c - w / 2 - 0.5 && right_of(l) > c + w / 2 + 0.5) {
      out.spanning.push_back(i);
    } else if (centre_x(l) <= c) {
      out.left.push_back(i);
    } else {
      out.right.push_back(i);
    }
  }
  if (out.left.size() < 2 || out.right.size() < 2) return std::nullopt;
  if (!(column_width(lines, out.left) >= 0.18 * w_all) || !(column_width(lines, out.right) >= 0.18 * w_all)) {
    return std::nullopt;
  }
  return out;
}

std::vector<LineList> split_bands(std::span<const TextLine> lines, const LineList& list, double t) {
  std::vector<LineList> bands;
  double running = 0.0;
  for (std::uint64_t i : sorted_by_top(lines, list)) {
    const TextLine& l = lines[i];
    if (bands.empty() || top_of(l) - running >= t) {
      bands.emplace_back();
      running = bottom_of(l);
    } else {
      running = std::fmax(running, bottom_of(l));
    }
    bands.back().push_back(i);
  }
  return bands;
}

std::optional<std::pair<LineList, LineList>> clean_column_split(std::span<const TextLine> lines,
                                                                const LineList& list) {
  auto s = find_column_split(lines, list, median_line_height(lines, list));
  if (!s || !s->spanning.empty()) return std::nullopt;
  for (const LineList* col : {&s->left, &s->right}) {
    const double half = 0.5 * std::fmax(column_width(lines, *col), 1.0);
    std::size_t wide = 0;
    for (std::uint64_t i : *col) {
      if (std::abs(lines[i].bbox.x1 - lines[i].bbox.x0) >= half) ++wide;
    }
    if (wide < 2) return std::nullopt;
    if (find_column_split(lines, *col, median_line_height(lines, *col))) return std::nullopt;
  }
  return std::make_pair(std::move(s->left), std::move(s->right));
}

void order_lines(std::span<const TextLine> lines, const std::vector<std::uint64_t>& indices, LineGroups& groups) {
  Orderer(lines, groups).run({Task::kOrder, indices, {}, {}});
}

void order_split(std::span<const TextLine> lines, const LineList& left, const LineList& right,
                 const LineList& spanning, LineGroups& groups) {
  Orderer(lines, groups).run({Task::kSplit, left, right, spanning});
}

void order_column(std::span<const TextLine> lines, const LineList& list, LineGroups& groups) {
  Orderer(lines, groups).run({Task::kColumn, list, {}, {}});
}

bool pair_tagged_entries(std::span<const TextLine> lines, const LineList& left, const LineList& right,
                         LineGroups& groups) {
  if (left.size() < 2 || right.size() < 2) return false;
  for (const LineList* side : {&left, &right}) {
    for (std::uint64_t i : *side) {
      if (!horizontal_line(lines[i])) return false;
    }
  }
  const double hl = median_line_height(lines, left);
  const double t = std::fmax(0.5 * hl, 1.0);
  const double near = 0.25 * hl;
  std::vector<LineList> entries = split_bands(lines, right, t);

  std::size_t tagged = 0;
  for (const LineList& entry : entries) {
    std::string text;
    for (std::uint64_t i : entry) {
      for (const TextSpan& s : lines[i].spans) text += s.text;
    }
    if (is_tagged(text)) ++tagged;
  }
  if (tagged < 2) return false;

  // Anchor baselines, worked out once per line.
  std::unordered_map<std::uint64_t, double> anchors;
  auto anchor_y = [&](std::uint64_t i) {
    auto it = anchors.find(i);
    if (it == anchors.end()) it = anchors.emplace(i, line_metrics(lines[i]).anchor.y).first;
    return it->second;
  };
  std::vector<double> first_baseline;
  first_baseline.reserve(entries.size());
  for (const LineList& entry : entries) {
    double b = 0.0;
    bool have = false;
    for (std::uint64_t i : entry) {
      const double y = anchor_y(i);
      if (!have || total_less(y, b)) b = y;
      have = true;
    }
    first_baseline.push_back(b);
  }
  for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
    if (!(first_baseline[k + 1] - first_baseline[k] >= 1.8 * hl)) return false;
  }
  // From here the first baselines ascend, at least 1.8 x hL apart.

  // Whether some value of `sorted` (ascending, no NaN) lies within `near`
  // of y: only the values around y need the exact test.
  auto near_any = [&](const std::vector<double>& sorted, double y) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), y - 2 * near);
    for (; it != sorted.end() && !(*it > y + 2 * near); ++it) {
      if (std::abs(*it - y) <= near) return true;
    }
    return false;
  };
  std::vector<double> left_y;
  left_y.reserve(left.size());
  for (std::uint64_t i : left) {
    const double y = anchor_y(i);
    if (!std::isnan(y)) left_y.push_back(y);
  }
  std::sort(left_y.begin(), left_y.end());
  for (double fb : first_baseline) {
    if (std::isnan(fb) || !near_any(left_y, fb)) return false;
  }

  // The first entry whose first baseline lies within `near` of y.
  auto entry_at = [&](double y) -> std::optional<std::size_t> {
    if (std::isnan(y)) return std::nullopt;
    auto it = std::lower_bound(first_baseline.begin(), first_baseline.end(), y - 2 * near);
    for (; it != first_baseline.end() && !(*it > y + 2 * near); ++it) {
      if (std::abs(*it - y) <= near) return static_cast<std::size_t>(it - first_baseline.begin());
    }
    return std::nullopt;
  };

  // Tag groups: the left lines by band, cut where a line meets a different
  // entry than an earlier line of its band.
  std::vector<LineList> tag_groups;
  for (const LineList& band : split_bands(lines, left, t)) {
    LineList cur;
    std::optional<std::size_t> remembered;
    for (std::uint64_t i : band) {
      const std::optional<std::size_t> found = entry_at(anchor_y(i));
      if (found) {
        if (remembered && *remembered != *found && !cur.empty()) {
          tag_groups.push_back(std::move(cur));
          cur.clear();
        }
        remembered = found;
      }
      cur.push_back(i);
    }
    if (!cur.empty()) tag_groups.push_back(std::move(cur));
  }

  std::size_t next = 0;
  for (LineList& tg : tag_groups) {
    double lowest = -kInf;
    for (std::uint64_t i : tg) lowest = std::fmax(lowest, anchor_y(i));
    groups.push_back(std::move(tg));
    while (next < entries.size() &&
           std::any_of(entries[next].begin(), entries[next].end(),
                       [&](std::uint64_t i) { return anchor_y(i) <= lowest + near; })) {
      groups.push_back(std::move(entries[next]));
      ++next;
    }
  }
  for (; next < entries.size(); ++next) groups.push_back(std::move(entries[next]));
  return true;
}

}  // namespace pagewren::text::layout
