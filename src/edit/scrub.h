#pragma once
// Scrubbing: removing what a document carries beyond its visible pages —
// the information dictionary and every XML metadata stream (the catalog's,
// and those of pages, images, forms and fonts), scripts (the catalog's
// /OpenAction and /AA, the /JavaScript name tree, every JavaScript action
// of pages, outline items, annotations and form fields: an /A that runs a
// script, alone or through /Next, and each such /AA entry; and an XFA form
// whose packets hold script elements), embedded files (the /EmbeddedFiles
// name tree, the /FS of FileAttachment annotations, the /EF and /RF of
// every file dictionary, so the media of Screen and RichMedia
// annotations too, and every /AF entry), and (on request) the Link
// annotations of every page.
//
// What is unlinked is also deleted, once nothing the document still holds
// refers to it (an action that a page also uses stays), so no save writes
// it again (a full save leaves out the source's object streams, which
// would still hold the deleted objects' bytes); and a scrub that removed
// anything sets the store's redaction mark, which refuses incremental saves
// (they would append to the original bytes, which still hold it all).
//
// Steps run in the order of the options; the first store error ends the
// scrub with the earlier steps done. Finding what may be deleted reads the
// objects reachable from the unlinked values and from the trailer, each
// once. Locking: holds the store's edit mutex throughout.
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::scrub {

struct ScrubOptions {
  bool metadata = true;        // /Info (detached and deleted) and the XML metadata
  bool javascript = true;      // catalog /OpenAction, /AA, the /JavaScript name tree, script actions, XFA scripts
  bool attached_files = true;  // the /EmbeddedFiles name tree and every embedded file
  bool remove_links = false;   // Link annotations of every page
  bool xml_metadata = true;    // every /Metadata stream
};

core::Status scrub(const core::StoreHandle& store, const ScrubOptions& options);

// The entries of a page's /Annots array (one reference followed); none
// when /Annots is absent or does not lead to an array.
std::optional<std::vector<core::PdfObject>> page_annots(core::DocumentStore& store, const core::Dictionary& page);

}  // namespace pagewren::edit::scrub
