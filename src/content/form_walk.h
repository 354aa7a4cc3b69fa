#pragma once
// Entering a form XObject from a walk of content. Every walk that descends
// into forms (the interpreter, the paint profile) does so through walk_form,
// which keeps the bounds on hostile nesting in one place:
//   - forms nest at most kMaxFormDepth deep below the page;
//   - a form is never entered inside itself: the forms on the current chain
//     are kept by object number (a form embedded directly has none and
//     cannot recur);
//   - one walk of a page enters at most kMaxFormRuns forms and reads at most
//     kMaxFormBytes bytes of form content in total; once a form's content
//     would pass that, no further form is entered.
// What a walk does with a form (its matrix, clip, resources, records) stays
// with the walk: walk_form calls back for it. Single-threaded, like the walk.
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/object.h"

namespace pagewren::content {

inline constexpr std::uint32_t kMaxFormDepth = 16;
inline constexpr std::uint64_t kMaxFormRuns = 10000;
inline constexpr std::uint64_t kMaxFormBytes = std::uint64_t{256} << 20;

// Object numbers of the forms on the current nesting chain.
using FormVisitSet = std::unordered_set<std::uint32_t>;

// The work of one walk so far, over all its forms.
struct FormBudget {
  std::uint64_t runs = 0;
  std::uint64_t bytes = 0;
};

enum class FormOutcome : std::uint8_t {
  Walked,      // the form's content was walked
  TooDeep,     // refused: past kMaxFormDepth
  Cycle,       // refused: the form is already on the chain
  OverBudget,  // refused: the walk's form runs or bytes are spent
  Stopped,     // entered (and counted), then the walk chose not to read it
  Unreadable,  // entered (and counted), but its content cannot be read
  TooLarge,    // entered (and counted), but its content would pass the byte bound
};

// Enters the form painted by content at `depth` (0 for the page), as object
// `number` when it was reached by reference. After the checks, in this
// order: the form counts as one run and is put on the chain; `prepare()` is
// called (false: stop there); `read()` gives its content (null: unreadable);
// the content is charged to the budget and `walk(content)` runs at
// depth + 1; the form leaves the chain.
template <class Prepare, class Read, class Walk>
FormOutcome walk_form(FormBudget& budget, FormVisitSet& chain, std::uint32_t depth,
                      std::optional<std::uint32_t> number, Prepare&& prepare, Read&& read, Walk&& walk) {
  if (depth + 1 > kMaxFormDepth) return FormOutcome::TooDeep;
  if (number && chain.contains(*number)) return FormOutcome::Cycle;
  if (budget.runs >= kMaxFormRuns || budget.bytes >= kMaxFormBytes) return FormOutcome::OverBudget;
  ++budget.runs;
  if (number) chain.insert(*number);
  struct LeaveChain {
    FormVisitSet& chain;
    std::optional<std::uint32_t> number;
    ~LeaveChain() {
      if (number) chain.erase(*number);
    }
  } leave{chain, number};

  if (!prepare()) return FormOutcome::Stopped;
  const core::SharedBytes content = read();
  if (!content) return FormOutcome::Unreadable;
  if (content->size() > kMaxFormBytes - budget.bytes) {
    budget.bytes = kMaxFormBytes;
    return FormOutcome::TooLarge;
  }
  budget.bytes += content->size();
  walk(core::BytesView(*content));
  return FormOutcome::Walked;
}

}  // namespace pagewren::content
