// The Document members of the undo journal. The caller enables it, saves
// checkpoints and moves between them; nothing is recorded on its own.
#include "python/document.h"

namespace pagewren::pyapi {

namespace {

using api::Document;

// The members take a const Document because the journal lies behind one of its shared handles:
// enabling it or moving through it changes the shared journal, not the handle object.
void journal_enable(const Document& self) { self.journal_enable(); }
bool journal_is_enabled(const Document& self) { return self.journal_is_enabled(); }
// With checkpoints 1, 2 and 3 and two undo steps, checkpoint 1 is current; saving now drops 2 and
// 3, so a redo is no longer possible.
void journal_save_state(const Document& self) { self.journal_save_state(); }
bool journal_can_undo(const Document& self) { return self.journal_can_undo(); }
bool journal_can_redo(const Document& self) { return self.journal_can_redo(); }
// Reaching the first checkpoint is not an error, so a caller can repeat the call until it gets
// False.
bool journal_undo(const Document& self) { return self.journal_undo(); }
bool journal_redo(const Document& self) { return self.journal_redo(); }

}  // namespace

// None of these entries is wrapped in Unlocked, so this layer makes no password test before a
// journal call.
std::vector<PyMethodDef> document_journal_methods() {
  using py::def;
  return {
      def<&journal_enable, "journal_enable($self)",
          "Starts journalling with the current edits as the only checkpoint; again, it "
          "discards the history.">(),
      def<&journal_is_enabled, "journal_is_enabled($self)", "Whether journalling is on.">(),
      def<&journal_save_state, "journal_save_state($self)",
          "Records the current edits as a checkpoint after the current one, dropping those "
          "that could have been redone; nothing while journalling is off.">(),
      def<&journal_can_undo, "journal_can_undo($self)",
          "Whether there is an earlier checkpoint.">(),
      def<&journal_can_redo, "journal_can_redo($self)", "Whether there is a later checkpoint.">(),
      def<&journal_undo, "journal_undo($self)",
          "Restores the previous checkpoint; False when there is none.">(),
      def<&journal_redo, "journal_redo($self)",
          "Restores the next checkpoint; False when there is none.">(),
  };
}

}  // namespace pagewren::pyapi
