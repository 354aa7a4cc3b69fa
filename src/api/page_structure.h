#pragma once
// Facade of the page-structure edits: delete, select, new, copy, move and
// deep-copy pages, import pages of another document, place a page of any
// document onto a page, and the page queries addressed by page number.
//
// Each edit flattens the page tree, makes one edit and, when it succeeded,
// rebuilds the document's page list; a failed edit leaves the page order as
// it was. The edits hold the store's edit mutex from the flattening to the
// last write. Copies between documents never hold two documents' mutexes at
// once (see edit/merge.h), so they may run without the interpreter lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "edit/annot_ref.h"

namespace pagewren::api {

// Unsupported "delete_page: index out of range". The outline items, named
// destinations and links that lead to the page are dropped
// (edit/removed_pages.h). Both refuse a locked document (require_unlocked).
Status delete_page(const Document& doc, std::uint64_t pno);
// The pages become those at `pages`, in order; a page named again becomes a
// new page object sharing content and annotations with the first. What
// leads to pages left out is dropped, as for delete_page.
// Unsupported "select: index out of range", checked before anything changes.
Status select(const Document& doc, const std::vector<std::uint64_t>& pages);
// A blank page at `pno` (none or past the end: appended). Unsupported
// "new_page: width and height must be positive and finite".
Status new_page(const Document& doc, std::optional<std::uint64_t> pno, double width, double height);
// A new page object sharing /Contents, /Resources and /Annots with page
// `from`, inserted at `to` (past the end: appended). Unsupported "copy_page:
// from index out of range".
Status copy_page(const Document& doc, std::uint64_t from, std::uint64_t to);
// Page `from` moved to final position `to` (past the end: last). Unsupported
// "move_page: from index out of range".
Status move_page(const Document& doc, std::uint64_t from, std::uint64_t to);
// A deep copy of page `pno` (new content, resources and annotations),
// appended, then moved to `to` when 0 <= to < the new count; its final
// index. Syntax "page index {} out of range".
Result<std::uint64_t> fullcopy_page(const Document& doc, std::uint64_t pno, std::int64_t to);
// Imports pages of `src` (which may be `doc` itself); see merge::insert_pdf.
Status insert_pdf(const Document& doc, const Document& src, std::optional<std::uint64_t> from_page,
                  std::optional<std::uint64_t> to_page, std::optional<std::uint64_t> start_at);

// The effective boxes of page `pno`: Syntax "page index {} out of range".
Result<core::Rect> page_mediabox(const Document& doc, std::uint64_t pno);
Result<core::Rect> page_cropbox(const Document& doc, std::uint64_t pno);
// The annotations of page `pno` (never fails; empty past the end).
std::vector<edit::annot::AnnotXref> page_annot_xrefs(const Document& doc, std::uint64_t pno);

// Places page `pno` of `src` into `rect` (page space) of `page` as
// a form XObject with optional content `oc` (0: none); the resource name.
// Syntax "page index {} out of range" when the page is gone.
Result<std::string> show_pdf_page(const Page& page, core::Rect rect, const Document& src, std::uint64_t pno,
                                  std::uint32_t oc);

}  // namespace pagewren::api
