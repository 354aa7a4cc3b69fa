// The edit state of the undo journal: change set and trailer overrides,
// saved and restored together.
#include <gtest/gtest.h>

#include "core/store.h"
#include "../../support/test_pdf.h"

namespace pagewren::core {
namespace {

StoreHandle open_minimal() {
  auto r = DocumentStore::open(testpdf::minimal().bytes(), true);
  EXPECT_TRUE(r) << r.error().display();
  return *r;
}

TEST(StoreEditState, RestoresChangeSetAndTrailerOverridesTogether) {
  auto s = open_minimal();
  EditState before = s->edit_state_snapshot();
  auto info = s->add_object(PdfObject(Dictionary{}));
  ASSERT_TRUE(info);
  ASSERT_TRUE(s->set_trailer_key("Info", PdfObject(*info)));
  EditState after = s->edit_state_snapshot();
  EXPECT_EQ(after.change_set.objects.size(), 1u);
  EXPECT_EQ(after.trailer_overrides.size(), 1u);

  s->restore_edit_state(before);
  EXPECT_FALSE(s->is_dirty());
  EXPECT_FALSE(s->trailer_get("Info"));
  s->restore_edit_state(after);
  EXPECT_TRUE(s->is_dirty());
  EXPECT_EQ(s->trailer_get("Info"), *info);
}

TEST(StoreEditState, NewNumbersSkipWhatTheOverridesName) {
  // Overrides may name numbers that the change set does not hold, counter
  // set up or not.
  for (bool counter_set : {false, true}) {
    SCOPED_TRACE(counter_set);
    auto s = open_minimal();
    EditState state;
    state.change_set.next_number_set = counter_set;
    state.change_set.next_number = counter_set ? 4 : 0;
    Array kids{PdfObject(ObjectRef{9, 0}), PdfObject(ObjectRef{12, 0})};
    state.trailer_overrides.set("Info", PdfObject(std::move(kids)));
    s->restore_edit_state(std::move(state));
    auto n = s->add_object(PdfObject(1));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->num, 13u);
  }
}

TEST(StoreEditState, PoisonedLocksDropTheRestore) {
  for (auto id : {DocumentStore::LockId::ChangeSet, DocumentStore::LockId::TrailerOverride}) {
    auto s = open_minimal();
    ASSERT_TRUE(s->update_object(3, PdfObject(5)));
    EditState edited = s->edit_state_snapshot();
    s->poison_lock_for_testing(id);
    EditState empty;
    s->restore_edit_state(std::move(empty));
    if (id == DocumentStore::LockId::TrailerOverride) {
      EXPECT_TRUE(s->is_dirty());  // the change set was left alone too
      EXPECT_EQ(edited.change_set.objects.size(), 1u);
      EXPECT_TRUE(s->edit_state_snapshot().trailer_overrides.empty());
    } else {
      EXPECT_TRUE(s->edit_state_snapshot().change_set.objects.empty());  // reads empty
    }
  }
}

}  // namespace
}  // namespace pagewren::core
