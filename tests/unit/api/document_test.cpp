// The facade document: page list, page lookup, authentication, the journal,
// linearisation and revision counts, and opening from files.
#include "api/document.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "../../support/test_pdf.h"
#include "api/open.h"

namespace pagewren::api {
namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;
using testpdf::PdfBuilder;

// Test paths are appended with a leading slash, so the value needs no trailing one. FileErrors
// also opens it by itself as a directory.
const std::string kFixtures = PAGEWREN_FIXTURES;

// Catalog 1, page tree 2, pages 3..(2 + n).
PdfBuilder pages_pdf(int n) {
  // Page i becomes object 3 + i, since 1 and 2 are taken. With n = 2 the kids string is "3 0 R 4 0
  // R " and the count is 2; with n = 0 the array is empty.
  PdfBuilder b;
  std::string kids;
  for (int i = 0; i < n; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    b.add(3 + i, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
  }
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(n) + ">>")
      .trailer("/Root 1 0 R");
  return b;
}

Document open_ok(const PdfBuilder& b) {
  // Parses straight from memory, so no file is needed; a failed open prints the error's own text.
  auto d = open_source(b.bytes(), core::Limits{});
  EXPECT_TRUE(d) << d.error().display();
  return *d;
}

Document open_file_ok(const std::string& path) {
  auto d = open_path(path, core::Limits{});
  EXPECT_TRUE(d) << d.error().display();
  return *d;
}

PdfObject name(const char* n) { return PdfObject(core::NameTag{}, core::Name(n)); }

// Replaces the page tree's kids by `kids` (adding page objects as needed is
// the caller's business).
void set_kids(const Document& d, const std::vector<std::uint32_t>& kids) {
  // Builds a whole new dictionary in place of object 2, the number pages_pdf gives the page tree,
  // so this helper fits only documents laid out that way. It changes the store alone: the
  // document's page list stays as it was until refresh_pages or a journal step rebuilds it.
  Dictionary pages;
  pages.set("Type", name("Pages"));
  core::Array refs;
  for (auto k : kids) refs.push_back(PdfObject(ObjectRef{k, 0}));
  pages.set("Kids", PdfObject(std::move(refs)));
  pages.set("Count", PdfObject(static_cast<std::int64_t>(kids.size())));
  ASSERT_TRUE(d.store->update_object(2, PdfObject(std::move(pages))));
}

// The store picks the object number. The new page names object 2 as its parent but is not in the
// tree until its number is passed to set_kids.
std::uint32_t add_page(const Document& d) {
  Dictionary page;
  page.set("Type", name("Page"));
  page.set("Parent", PdfObject(ObjectRef{2, 0}));
  auto r = d.store->add_object(PdfObject(std::move(page)));
  EXPECT_TRUE(r);
  return r->num;
}

std::optional<std::int64_t> int_at(const Document& d, std::uint32_t num) {
  auto o = d.store->load_object(num);
  // A failed load becomes nullopt, which equals no number, so a comparison in a test fails instead
  // of reading an absent object.
  if (!o) return std::nullopt;
  return (*o)->as_int();
}

TEST(FacadeDocument, PagesInOrderAndLookupBounds) {
  Document d = open_ok(pages_pdf(3));
  EXPECT_EQ(d.page_count(), 3u);
  // Order follows /Kids, and each entry is a full reference with its generation.
  EXPECT_EQ(d.page_refs(), (std::vector<ObjectRef>{{3, 0}, {4, 0}, {5, 0}}));
  auto last = d.load_page(2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->index, 2u);
  EXPECT_EQ(last->page_ref, (ObjectRef{5, 0}));
  EXPECT_EQ(last->store, d.store);
  auto past = d.load_page(3);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), ApiError::syntax("page index 3 out of range"));
  // The largest index guards against arithmetic in the bounds check: a test such as index + 1 >
  // count would wrap to 0 and let it through.
  EXPECT_EQ(d.load_page(UINT64_MAX).error().display(), "page index 18446744073709551615 out of range");
  // The pair is chapter and page. All pages are in chapter 0, so three pages end at 3 - 1 = 2, and
  // a chapter past that one has a count of 0 instead of an error.
  EXPECT_EQ(d.last_location(), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  EXPECT_EQ(d.chapter_page_count(0), 3u);
  EXPECT_EQ(d.chapter_page_count(1), 0u);
}

TEST(FacadeDocument, NoPagesAndOnePageShareLastLocation) {
  PdfBuilder none;
  none.add(1, "<</Type/Catalog/Pages 2 0 R>>").add(2, "<</Type/Pages/Kids[]/Count 0>>").trailer("/Root 1 0 R");
  Document empty = open_ok(none);
  EXPECT_EQ(empty.page_count(), 0u);
  EXPECT_EQ(empty.load_page(0).error().display(), "page index 0 out of range");
  // No pages gives 0 too, where count - 1 would wrap. The result equals that of a one-page
  // document, so only page_count tells the two apart.
  EXPECT_EQ(empty.last_location(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(open_ok(pages_pdf(1)).last_location(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(FacadeDocument, CopiesShareThePageListAndPagesKeepTheirSnapshot) {
  Document d = open_ok(pages_pdf(3));
  // The copy refers to the same page list, so a refresh through d is seen through copy as well.
  Document copy = d;
  // Loaded before the edit: it must go on naming object 3 at index 0 even after that page has left
  // the tree.
  auto first = d.load_page(0);
  ASSERT_TRUE(first);
  set_kids(d, {4, 5});
  EXPECT_EQ(copy.page_count(), 3u);  // stale until the refresh
  d.refresh_pages();
  EXPECT_EQ(copy.page_count(), 2u);
  EXPECT_EQ(copy.page_refs().front(), (ObjectRef{4, 0}));
  EXPECT_EQ(first->index, 0u);
  EXPECT_EQ(first->page_ref, (ObjectRef{3, 0}));
}

TEST(FacadeDocument, PoisonedPageListReadsEmptyAndKeepsItsVector) {
  Document d = open_ok(pages_pdf(3));
  // From here every read acts as if the document had no pages, so load_page(0) fails as an index
  // out of range would, and refreshing does not bring the list back.
  d.pages->poison_for_testing();
  EXPECT_EQ(d.page_count(), 0u);
  EXPECT_TRUE(d.page_refs().empty());
  EXPECT_FALSE(d.load_page(0));
  EXPECT_EQ(d.last_location(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(d.chapter_page_count(0), 0u);
  d.refresh_pages();  // does nothing, reports nothing
  EXPECT_EQ(d.page_count(), 0u);
}

TEST(FacadeDocument, UnencryptedAuthenticatesWithAnyPassword) {
  Document d = open_ok(pages_pdf(1));
  // Without encryption there is nothing to check a password against, so the result is true
  // whatever is passed.
  EXPECT_TRUE(d.authenticate("anything"));
  EXPECT_TRUE(d.authenticate(""));
}

TEST(FacadeDocument, EmptyUserPasswordOpensUnlocked) {
  for (const char* file : {"r4aese.pdf", "r6e.pdf", "r3e.pdf"}) {
    SCOPED_TRACE(file);
    Document d = open_file_ok(kFixtures + "/crypto/" + file);
    // Both checks matter: the file is encrypted, yet opening already found its key with the empty
    // password, so no authenticate call is needed before the page is counted.
    EXPECT_TRUE(d.store->is_encrypted());
    EXPECT_FALSE(d.store->lacks_file_key());
    EXPECT_EQ(d.page_count(), 1u);
  }
}

TEST(FacadeDocument, RealUserPasswordStaysLockedUntilAuthenticated) {
  Document d = open_file_ok(kFixtures + "/api/three_pages_user_u.pdf");
  // Opening succeeds without the password; only the key is absent. A wrong password leaves that
  // state unchanged, so the caller may simply try again.
  EXPECT_TRUE(d.store->lacks_file_key());
  EXPECT_FALSE(d.authenticate("bad"));
  EXPECT_TRUE(d.store->lacks_file_key());
  EXPECT_TRUE(d.authenticate("u"));
  EXPECT_FALSE(d.store->lacks_file_key());
  EXPECT_EQ(d.page_count(), 3u);
}

TEST(FacadeDocument, OwnerPasswordAuthenticates) {
  Document d = open_file_ok(kFixtures + "/api/three_pages_user_u.pdf");
  // This is a different password from the "u" used above, and it yields the file key without the
  // user password being given.
  EXPECT_TRUE(d.authenticate("owner"));
  EXPECT_FALSE(d.store->lacks_file_key());
}

// ---------------------------------------------------------------------------
// Journal

TEST(FacadeJournal, OffUntilEnabled) {
  Document d = open_ok(pages_pdf(1));
  // Before journal_enable each query and each step returns false, while edits to the store still
  // work and are kept.
  EXPECT_FALSE(d.journal_is_enabled());
  EXPECT_FALSE(d.journal_can_undo());
  EXPECT_FALSE(d.journal_can_redo());
  EXPECT_FALSE(d.journal_undo());
  EXPECT_FALSE(d.journal_redo());
  ASSERT_TRUE(d.store->update_object(3, PdfObject(7)));
  d.journal_save_state();  // nothing without a journal
  EXPECT_FALSE(d.journal_can_undo());
  EXPECT_EQ(int_at(d, 3), 7);
}

TEST(FacadeJournal, UndoAndRedoWalkTheCheckpoints) {
  Document d = open_ok(pages_pdf(1));
  // Enabling records the current state as the first checkpoint. The two saves below make three
  // states: untouched, 1 and 2.
  d.journal_enable();
  EXPECT_TRUE(d.journal_is_enabled());
  // pages_pdf(1) has objects 1 to 3 only, so this update creates object 5, and going back to the
  // first checkpoint leaves the store with no changes.
  ASSERT_TRUE(d.store->update_object(5, PdfObject(1)));
  d.journal_save_state();
  ASSERT_TRUE(d.store->update_object(5, PdfObject(2)));
  d.journal_save_state();
  EXPECT_TRUE(d.journal_can_undo());
  EXPECT_FALSE(d.journal_can_redo());

  // Steps back from 2 to 1, then to the untouched state; the third undo finds nothing earlier and
  // returns false.
  EXPECT_TRUE(d.journal_undo());
  EXPECT_EQ(int_at(d, 5), 1);
  EXPECT_TRUE(d.journal_undo());
  EXPECT_FALSE(d.store->is_dirty());  // the state taken at enable
  EXPECT_FALSE(d.journal_undo());
  EXPECT_FALSE(d.journal_can_undo());

  // Undone checkpoints stay available while nothing new is saved, so redo passes through 1 and 2
  // again and then stops.
  EXPECT_TRUE(d.journal_redo());
  EXPECT_EQ(int_at(d, 5), 1);
  EXPECT_TRUE(d.journal_redo());
  EXPECT_EQ(int_at(d, 5), 2);
  EXPECT_FALSE(d.journal_redo());
}

TEST(FacadeJournal, UnsavedEditsAreLostAndSavingDropsTheRedoBranch) {
  Document d = open_ok(pages_pdf(1));
  d.journal_enable();
  ASSERT_TRUE(d.store->update_object(5, PdfObject(1)));
  d.journal_save_state();
  ASSERT_TRUE(d.store->update_object(5, PdfObject(2)));  // not saved
  // Undo moves from the last saved checkpoint, not from the live edit: it goes past 1 to the state
  // at enable, and the 2 was never recorded.
  EXPECT_TRUE(d.journal_undo());
  EXPECT_FALSE(d.store->is_dirty());
  EXPECT_TRUE(d.journal_redo());
  EXPECT_EQ(int_at(d, 5), 1);  // the unsaved 2 is gone for good

  EXPECT_TRUE(d.journal_undo());
  // Saving from the first checkpoint removes the one ahead of it and adds a new one, even though
  // nothing was edited. Hence redo is gone but undo is possible.
  d.journal_save_state();
  EXPECT_FALSE(d.journal_can_redo());
  EXPECT_TRUE(d.journal_can_undo());
}

TEST(FacadeJournal, EnablingAgainDiscardsTheHistory) {
  Document d = open_ok(pages_pdf(1));
  d.journal_enable();
  ASSERT_TRUE(d.store->update_object(5, PdfObject(1)));
  d.journal_save_state();
  // A second call starts a new history from the present state. It does not revert anything: object
  // 5 keeps the value 1 and merely can no longer be undone.
  d.journal_enable();
  EXPECT_FALSE(d.journal_can_undo());
  EXPECT_FALSE(d.journal_undo());
  EXPECT_EQ(int_at(d, 5), 1);
}

TEST(FacadeJournal, UndoRebuildsThePageList) {
  Document d = open_ok(pages_pdf(2));
  d.journal_enable();
  std::uint32_t added = add_page(d);
  set_kids(d, {3, 4, added});
  // Edits made directly in the store need this call before the count changes.
  d.refresh_pages();
  EXPECT_EQ(d.page_count(), 3u);
  d.journal_save_state();
  // No refresh_pages follows here or after the redo, because a journal step has to rebuild the
  // list itself.
  EXPECT_TRUE(d.journal_undo());
  EXPECT_EQ(d.page_count(), 2u);
  EXPECT_TRUE(d.journal_redo());
  EXPECT_EQ(d.page_count(), 3u);
}

TEST(FacadeJournal, UndoRestoresTrailerOverridesAndNeverReusesTheirNumbers) {
  Document d = open_ok(pages_pdf(1));
  d.journal_enable();
  auto info = d.store->add_object(PdfObject(Dictionary{}));
  ASSERT_TRUE(info);
  // Trailer keys set this way belong to the checkpoint as well, so undo must remove the key along
  // with the object.
  ASSERT_TRUE(d.store->set_trailer_key("Info", PdfObject(*info)));
  d.journal_save_state();

  EXPECT_TRUE(d.journal_undo());
  EXPECT_FALSE(d.store->trailer_get("Info"));
  EXPECT_TRUE(d.journal_redo());
  EXPECT_EQ(d.store->trailer_get("Info"), *info);
  // The restored /Info is still there; a new object gets another number.
  auto next = d.store->add_object(PdfObject(1));
  ASSERT_TRUE(next);
  // If undo wound the number counter back and redo did not move it forward again, the new object
  // would take the number of /Info and overwrite it.
  EXPECT_NE(next->num, info->num);
  EXPECT_EQ(d.store->trailer_get("Info"), *info);
}

TEST(FacadeJournal, PoisonedSlotDoesNothing) {
  Document d = open_ok(pages_pdf(1));
  d.journal_enable();
  ASSERT_TRUE(d.store->update_object(5, PdfObject(1)));
  d.journal_save_state();
  // A saved checkpoint exists, so undo would otherwise succeed; with the lock poisoned it returns
  // false and must leave the store alone.
  d.journal->lock.poison();
  EXPECT_FALSE(d.journal_is_enabled());
  EXPECT_FALSE(d.journal_can_undo());
  EXPECT_FALSE(d.journal_undo());
  EXPECT_EQ(int_at(d, 5), 1);
}

// ---------------------------------------------------------------------------
// Linearisation and revisions

Document with_marker_at(std::size_t at, const std::string& junk = {}) {
  // These are 10 bytes, so `at` must be at least 10 or the unsigned subtraction below wraps. For
  // at = 12 two filler characters follow. The second % makes filler and marker a comment, which
  // the parser skips.
  std::string header = "%PDF-1.7\n%";
  header += std::string(at - header.size(), 'x');
  header += "/Linearized\n";
  PdfBuilder b = pages_pdf(1);
  b.header(header).prefix(junk);
  return open_ok(b);
}

TEST(FacadeState, LinearizedMarkerMustFitTheFirst4096Bytes) {
  struct Case {
    std::size_t at;
    bool linearized;
  };
  // "/Linearized" is 11 bytes long. At 4085 it fills bytes 4085 to 4095, the last of the window;
  // at 4086 its final byte falls outside.
  for (const Case c : {Case{12, true}, Case{4085, true}, Case{4086, false}, Case{4090, false}}) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(is_linearized(*with_marker_at(c.at).store), c.linearized);
    // The window starts at the header, after any junk in front of it.
    EXPECT_EQ(is_linearized(*with_marker_at(c.at, "junk before the header\n").store), c.linearized);
  }
}

TEST(FacadeState, VersionCount) {
  EXPECT_EQ(version_count(*open_ok(pages_pdf(1)).store), 1u);
  // Linearized files usually carry two cross-reference sections, yet they are one revision, so
  // counting sections alone would give too many.
  Document lin = open_file_ok(kFixtures + "/core/xref_linearized.pdf");
  EXPECT_TRUE(is_linearized(*lin.store));
  EXPECT_EQ(version_count(*lin.store), 1u);
  // With the table broken the objects are found by repair, and the count falls back to 1.
  Document repaired = open_ok(pages_pdf(1).break_xref());
  EXPECT_TRUE(repaired.store->repaired());
  EXPECT_EQ(version_count(*repaired.store), 1u);
}

TEST(FacadeState, IncrementalUpdateAddsARevision) {
  std::string base = pages_pdf(1).build();
  // The newline in front keeps the search from matching "startxref"; adding 1 steps over it to the
  // table itself.
  const auto xref_at = base.rfind("\nxref\n") + 1;
  std::string update = "3 0 obj\n<</Type/Page/Parent 2 0 R>>\nendobj\n";
  // Taken before the table is appended, so it is the offset where the new xref keyword will start.
  const auto upd_at = base.size() + update.size();
  // An entry needs a ten-digit offset: a base of 512 bytes would give "0000000512". The new object
  // 3 starts right at base.size(), and /Prev links back to the first table.
  update += "xref\n3 1\n" + std::string(10 - std::to_string(base.size()).size(), '0') + std::to_string(base.size()) +
            " 00000 n\r\ntrailer\n<</Size 4/Root 1 0 R/Prev " + std::to_string(xref_at) + ">>\nstartxref\n" +
            std::to_string(upd_at) + "\n%%EOF\n";
  auto d = open_source(core::make_shared_bytes(base + update), core::Limits{});
  ASSERT_TRUE(d) << d.error().display();
  // A wrong offset could trigger a repair, which hides the revisions, so this is checked before
  // the count.
  EXPECT_FALSE(d->store->repaired());
  EXPECT_EQ(version_count(*d->store), 2u);
}

// ---------------------------------------------------------------------------
// Opening

TEST(FacadeOpen, FileErrors) {
  auto missing = open_path(kFixtures + "/api/no-such-file.pdf", core::Limits{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ApiErrorKind::Io);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");

  auto dir = open_path(kFixtures, core::Limits{});
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, ApiErrorKind::Io);
  EXPECT_EQ(dir.error().io_errno, EISDIR);
  EXPECT_FALSE(dir.error().is_not_found());

  // The explicit length keeps the NUL inside the string. System calls would stop there and open
  // "a", so such a path has to fail.
  auto nul = read_file(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, ApiErrorKind::Io);
}

TEST(FacadeOpen, ParseErrors) {
  auto empty = open_source(core::make_shared_bytes(""), core::Limits{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "source out of bounds: empty document");
  EXPECT_EQ(empty.error().kind, ApiErrorKind::Syntax);
  // Data with no PDF header is Unsupported, whereas an empty source is a Syntax error.
  auto png = open_source(core::make_shared_bytes("\x89PNG\r\n\x1a\n0000IHDR"), core::Limits{});
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().display(), "unsupported: missing %PDF- header");
  EXPECT_EQ(png.error().kind, ApiErrorKind::Unsupported);
}

TEST(FacadeOpen, ReadsTheWholeFile) {
  const std::string path = kFixtures + "/api/three_pages.pdf";
  auto bytes = read_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), std::filesystem::file_size(path));
  EXPECT_TRUE(bytes->starts_with("%PDF-1.7"));
  EXPECT_EQ(open_file_ok(path).page_count(), 3u);
}

// Sources whose size fstat does not tell (a pipe) are read in growing
// steps; every byte arrives in order, whatever the step boundaries.
TEST(FacadeOpen, ReadsASourceOfUnknownSize) {
  // Covers immediate end of file, both sides of 65536, and a size that takes several steps.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{300001}}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    // The i / 251 term shifts the letters so they do not simply repeat every 26 bytes, which makes
    // lost or swapped blocks show: i = 1 gives 'h', i = 251 gives 'q'.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Runs beside the reader because a full pipe blocks write until something is read. Closing the
    // write end is what gives the reader its end of file.
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < data.size()) {
        // A write may take only part of the data, so the loop continues from what was accepted.
        const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    // Linux exposes the open descriptor under this path, which lets a function that takes a file
    // name read the pipe.
    auto bytes = read_file("/proc/self/fd/" + std::to_string(fds[0]));
    // Joined before the assertion below, which can leave the test: destroying a running thread
    // object ends the process, and the thread uses data and fds by reference.
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(bytes->size(), size);
    EXPECT_TRUE(*bytes == data);
  }
}

TEST(FacadeOpen, RegularFileSizeLimit) {
  const std::string path = kFixtures + "/api/three_pages.pdf";
  const std::uint64_t size = std::filesystem::file_size(path);
  // The limit is inclusive: a file of exactly that size is read, and one byte less is refused with
  // EFBIG.
  auto exact = read_regular_file(path, size);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), size);
  auto over = read_regular_file(path, size - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().io_errno, EFBIG);
  EXPECT_EQ(over.error().display(), "io error: file is larger than " + std::to_string(size - 1) + " bytes");
}

}  // namespace
}  // namespace pagewren::api
