// Scrubbing: metadata, scripts, embedded files and links unlinked and
// deleted, and the redaction mark.
#include "edit/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/writer.h"
#include "edit_test_support.h"

namespace pagewren::edit::scrub {
namespace {

using testing::key_text;
using testing::object_text;

// A document with every kind of data scrub removes. `names` is the
// catalog's /Names value; object 15 is a /Names dictionary to point at.
testpdf::PdfBuilder loaded(const std::string& names = "<< /JavaScript 13 0 R /EmbeddedFiles 14 0 R /Dests 31 0 R >>",
                           const std::string& open_action = "11 0 R") {
  // Each text that scrubbing by default must remove contains the word "secret", and the link holds
  // "public-link", so a search of the saved bytes can tell them apart. Object 12 is used by the
  // catalog, the page and annotation 21, and 17 by both the /Next chain and the script name tree:
  // they may go only once no user is left. Keep these shared references when adding objects.
  testpdf::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R /OpenAction " + open_action + " /AA << /WC 12 0 R >> /Names " +
               names + " >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R 21 0 R] /AA << /O 12 0 R >> >>")
      .stream(10, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>secret-xmp</x:xmpmeta>")
      .add(11, "<< /S /JavaScript /JS 16 0 R /Next 17 0 R >>")
      .add(12, "<< /S /JavaScript /JS (app.beep(0)) >>")
      .add(13, "<< /Names [(a) 17 0 R] >>")
      .add(14, "<< /Names [(f.txt) 18 0 R] >>")
      .add(15, "<< /JavaScript 13 0 R /EmbeddedFiles 14 0 R >>")
      .stream(16, "", "app.alert('secret-script')")
      .add(17, "<< /S /JavaScript /JS (secret-tree) >>")
      .add(18, "<< /Type /Filespec /F (f.txt) /EF << /F 19 0 R >> >>")
      .stream(19, "/Type /EmbeddedFile", "secret-file-bytes")
      .add(20, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://public-link) >> >>")
      .add(21, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /A 12 0 R >>")
      .add(30, "<< /Title (secret-title) /Producer (p) /Custom (c) >>")
      .add(31, "<< /Names [] >>")
      .trailer("/Root 1 0 R /Info 30 0 R");
  return b;
}

// The check is EXPECT because ASSERT needs a function returning void. On failure the empty string
// lets the caller run on, with the failure already recorded.
std::string saved(core::DocumentStore& store) {
  auto out = core::writer::write_full(store, {});
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

TEST(Scrub, DefaultsRemoveAndDeleteEverythingButLinks) {
  auto store = loaded().open();
  // scrub takes the store handle itself, not the store behind it as the other helpers here do.
  ASSERT_TRUE(scrub(store, ScrubOptions{}));
  for (const char* key : {"Metadata", "OpenAction", "AA"}) EXPECT_EQ(key_text(*store, 1, key), "<absent>") << key;
  // The two scrubbed trees leave the dictionary, but /Dests stays, so /Names is rewritten instead
  // of dropped.
  EXPECT_EQ(key_text(*store, 1, "Names"), "<</Dests 31 0 R>>");
  EXPECT_FALSE(store->trailer_get("Info"));
  // Deletion follows the chains below what was unlinked: 11 leads to 16 and 17, and 14 leads
  // through 18 to the file stream 19. A deleted object reads back as null.
  for (std::uint32_t n : {10u, 11u, 13u, 14u, 16u, 17u, 18u, 19u, 30u}) EXPECT_EQ(object_text(*store, n), "null") << n;
  // The annotation's script goes, and so does the page's, which also ran
  // it: the action is deleted. The links stay.
  EXPECT_EQ(key_text(*store, 21, "A"), "<absent>");
  EXPECT_EQ(key_text(*store, 3, "AA"), "<absent>");
  EXPECT_EQ(object_text(*store, 12), "null");
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[20 0 R 21 0 R]");
  EXPECT_TRUE(store->redacted());
  // An incremental save appends to the original bytes, which would still contain what was
  // scrubbed. The redacted mark therefore makes write_incremental fail, and only a full write is
  // left.
  EXPECT_FALSE(core::writer::write_incremental(*store, {}));
  const std::string file = saved(*store);
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_NE(file.find("public-link"), std::string::npos);

  // A second run finds nothing more.
  const auto entries = store->change_set_entries().size();
  // Scrubbing again must be a no-op: the change set does not grow and the saved file is byte for
  // byte the same.
  ASSERT_TRUE(scrub(store, ScrubOptions{}));
  EXPECT_EQ(store->change_set_entries().size(), entries);
  EXPECT_EQ(saved(*store), file);
}

// Each case starts from a fresh copy of the loaded document and sets one flag, to show that a flag
// takes its own part and leaves the other entries of /Names in place.
TEST(Scrub, EachFlagRemovesItsPart) {
  struct Case {
    const char* name;
    ScrubOptions options;
    std::vector<const char*> catalog_gone;
    bool info_gone;
    std::string names;
  };
  // The flags are given by position: document metadata, scripts, attached files, links, XML
  // metadata. A change in the order of the fields of ScrubOptions would silently change what these
  // cases test. The first flag alone also takes the catalog's /Metadata, while the last one leaves
  // /Info in the trailer.
  const std::vector<Case> cases = {
      {"XML metadata only", {false, false, false, false, true}, {"Metadata"}, false,
       "<</Dests 31 0 R/EmbeddedFiles 14 0 R/JavaScript 13 0 R>>"},
      {"metadata without XML metadata still takes it", {true, false, false, false, false}, {"Metadata"}, true,
       "<</Dests 31 0 R/EmbeddedFiles 14 0 R/JavaScript 13 0 R>>"},
      {"scripts", {false, true, false, false, false}, {"OpenAction", "AA"}, false,
       "<</Dests 31 0 R/EmbeddedFiles 14 0 R>>"},
      {"attached files", {false, false, true, false, false}, {}, false, "<</Dests 31 0 R/JavaScript 13 0 R>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = loaded().open();
    ASSERT_TRUE(scrub(store, c.options));
    for (const char* key : c.catalog_gone) EXPECT_EQ(key_text(*store, 1, key), "<absent>") << key;
    EXPECT_EQ(!store->trailer_get("Info"), c.info_gone);
    // The expected text lists the keys in sorted order, as the serializer writes them, and not in
    // the order used by loaded().
    EXPECT_EQ(key_text(*store, 1, "Names"), c.names);
    EXPECT_TRUE(store->redacted());
  }
  auto store = loaded().open();
  const std::string before = saved(*store);
  // With no flag set nothing is written and the store is not marked as redacted, so the saved
  // bytes equal those from before.
  ASSERT_TRUE(scrub(store, ScrubOptions{false, false, false, false, false}));
  EXPECT_EQ(saved(*store), before);
  EXPECT_FALSE(store->redacted());
}

TEST(Scrub, NameTreesByReferenceAndDestinationsAsOpenAction) {
  // Here /Names is a reference to object 15 and /OpenAction is a destination array instead of an
  // action. Both forms have to be handled by the same two flags, scripts and attached files.
  auto store = loaded("15 0 R", "[3 0 R /Fit]").open();
  ASSERT_TRUE(scrub(store, ScrubOptions{false, true, true, false, false}));
  // The /Names object is rewritten; the catalog only loses its actions.
  EXPECT_EQ(key_text(*store, 15, "JavaScript"), "<absent>");
  EXPECT_EQ(key_text(*store, 15, "EmbeddedFiles"), "<absent>");
  EXPECT_EQ(key_text(*store, 1, "Names"), "15 0 R");
  // The script flag removes /OpenAction even when it only opens a page.
  EXPECT_EQ(key_text(*store, 1, "OpenAction"), "<absent>");
  // The page the destination named stays.
  EXPECT_NE(object_text(*store, 3), "null");
  // The file stream is four references away from the catalog: 15, 14, 18, then 19.
  EXPECT_EQ(object_text(*store, 19), "null");
}

TEST(Scrub, ScriptsOfAnnotationsAndFields) {
  auto store = testpdf::PdfBuilder()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>")
                   .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                   .add(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R 22 0 R 11 0 R] >>")
                   // A field whose kid is a widget; its parent has scripts of its own.
                   .add(10, "<< /T (group) /Kids [11 0 R] /AA << /C 30 0 R /K 30 0 R >> >>")
                   .add(11, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Parent 10 0 R /Rect [0 0 1 1] "
                            "/A 31 0 R /AA 32 0 R >>")
                   .add(20, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (http://kept) >> >>")
                   // A script reached through /Next takes its whole chain.
                   .add(21, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (http://x) "
                            "/Next [<< /S /Named /N /NextPage >> 30 0 R] >> >>")
                   .add(22, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /AA << /E 30 0 R /X 33 0 R >> >>")
                   .add(30, "<< /S /JavaScript /JS 34 0 R >>")
                   .add(31, "<< /S /JavaScript /JS (widget) >>")
                   .add(32, "<< /Fo 30 0 R >>")
                   .add(33, "<< /S /Named /N /NextPage >>")
                   .stream(34, "", "app.alert('secret')")
                   .trailer("/Root 1 0 R")
                   .open();
  // Scripts hang on three kinds of holders here: plain annotations, a widget and the parent field
  // 10, which is reached through the form and is not in the page's /Annots.
  ASSERT_TRUE(scrub(store, ScrubOptions{false, true, false, false, false}));
  EXPECT_EQ(key_text(*store, 10, "AA"), "<absent>");
  EXPECT_EQ(key_text(*store, 11, "A"), "<absent>");
  // The widget's /AA is object 32, whose single entry /Fo runs script 30. With that entry gone the
  // dictionary would be empty, so the key goes and 32 is deleted with it.
  EXPECT_EQ(key_text(*store, 11, "AA"), "<absent>");
  EXPECT_EQ(key_text(*store, 20, "A"), "<</S /URI/URI (http://kept)>>");
  EXPECT_EQ(key_text(*store, 21, "A"), "<absent>");
  // An /AA dictionary is cleaned entry by entry: /E ran a script and goes, /X is a named action
  // and stays.
  EXPECT_EQ(key_text(*store, 22, "AA"), "<</X 33 0 R>>");
  // Script 30 has users in 10, 21, 22 and 32, and its text is the stream 34. Both can be deleted
  // only after every one of these users has let go.
  for (std::uint32_t n : {30u, 31u, 32u, 34u}) EXPECT_EQ(object_text(*store, n), "null") << n;
  EXPECT_NE(object_text(*store, 33), "null");
  EXPECT_TRUE(store->redacted());
  EXPECT_EQ(saved(*store).find("secret"), std::string::npos);
}

TEST(Scrub, FilesOfAttachmentAnnotationsAndAssociatedFiles) {
  auto store = testpdf::PdfBuilder()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R /AF [12 0 R] >>")
                   .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                   .add(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R] /Resources << /XObject << /X 22 0 R "
                           ">> /Properties << /P << /AF [13 0 R] >> >> >> >>")
                   .add(11, "<< /Type /Filespec /F (a) /EF << /F 14 0 R >> >>")
                   .add(12, "<< /Type /Filespec /F (b) /EF << /F 15 0 R >> >>")
                   .add(13, "<< /Type /Filespec /F (c) /EF << /F 16 0 R >> >>")
                   .stream(14, "/Type /EmbeddedFile", "secret-a")
                   .stream(15, "/Type /EmbeddedFile", "secret-b")
                   .stream(16, "/Type /EmbeddedFile", "secret-c")
                   .add(20, "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 1 1] /FS 11 0 R /Contents (kept) >>")
                   // /FS of another kind of annotation means nothing and stays.
                   .add(21, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /FS (x) /AF [12 0 R] >>")
                   .stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /AF [13 0 R]", "")
                   .trailer("/Root 1 0 R")
                   .open();
  ASSERT_TRUE(scrub(store, ScrubOptions{false, false, true, false, false}));
  // The attachment annotation itself stays, with its note text, and loses only the link to its
  // file.
  EXPECT_EQ(key_text(*store, 20, "FS"), "<absent>");
  EXPECT_EQ(key_text(*store, 20, "Contents"), "(kept)");
  EXPECT_EQ(key_text(*store, 21, "FS"), "(x)");
  // Associated files can hang on many kinds of objects: here the catalog, a text annotation and a
  // form XObject lose their /AF.
  for (std::uint32_t n : {1u, 21u, 22u}) EXPECT_EQ(key_text(*store, n, "AF"), "<absent>") << n;
  // This /AF sits in a property list nested inside the page's resources. /P stays as an empty
  // dictionary, so content that refers to the name still finds it.
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Properties <</P <<>>>>/XObject <</X 22 0 R>>>>");
  // Both levels go: the file specifications 11 to 13 and the embedded streams 14 to 16 behind
  // them.
  for (std::uint32_t n : {11u, 12u, 13u, 14u, 15u, 16u}) EXPECT_EQ(object_text(*store, n), "null") << n;
  EXPECT_EQ(saved(*store).find("secret"), std::string::npos);
}

TEST(Scrub, Links) {
  auto store = testpdf::PdfBuilder()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                   .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
                   .add(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R] >>")
                   .add(4, "<< /Type /Page /Parent 2 0 R /Annots 22 0 R >>")
                   .add(5, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R << /Subtype /Text >>] >>")
                   .add(20, "<< /Type /Annot /Subtype /Link /A << /S /URI /URI (http://a) >> >>")
                   .add(21, "<< /Type /Annot /Subtype /Link >>")
                   .add(22, "[23 0 R]")
                   .add(23, "<< /Type /Annot /Subtype /Text >>")
                   .trailer("/Root 1 0 R")
                   .open();
  ASSERT_TRUE(scrub(store, ScrubOptions{false, false, false, true, false}));
  // Both annotations of page 3 were links; an array left empty is removed together with its key.
  EXPECT_EQ(key_text(*store, 3, "Annots"), "<absent>");
  // No links, but held by reference: written out as an array.
  EXPECT_EQ(key_text(*store, 4, "Annots"), "[23 0 R]");
  // Link 21 is listed on pages 3 and 5 and has to leave both before it can be deleted. The note on
  // page 5 is a direct dictionary and stays where it is.
  EXPECT_EQ(key_text(*store, 5, "Annots"), "[<</Subtype /Text>>]");
  // Object 22 is no link but the array page 4 used to refer to. Since the page now holds the array
  // directly, nothing uses 22 any more and it goes too, while its annotation 23 lives on.
  for (std::uint32_t n : {20u, 21u, 22u}) EXPECT_EQ(object_text(*store, n), "null") << n;
  EXPECT_NE(object_text(*store, 23), "null");
}

}  // namespace
}  // namespace pagewren::edit::scrub
