// The Document class: the caller's handle on one open PDF, holding one facade
// document (shared handles onto the store, the page list and the journal).
// Its members are spread over several files; each group registers its
// method and attribute tables with the class here.
#pragma once

#include <utility>
#include <vector>

#include "api/document.h"
#include "python/errors.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::Document, false);

// A closed document (close(), or the end of a `with` block) holds no
// handles; every member but close, __exit__ and __repr__ raises ValueError
// "document closed" for it, and so does passing it as an argument.
template <>
struct pagewren::py::Usable<pagewren::api::Document> {
  static bool check(const pagewren::api::Document& doc);
};

namespace pagewren::pyapi {

// The Document members, one group per file; each returns its entries
// without the terminating zeroed entry. The class joins them in this order.
std::vector<PyMethodDef> document_page_methods();     // pages, state, authentication
std::vector<PyGetSetDef> document_page_attributes();
std::vector<PyMethodDef> document_journal_methods();  // the undo journal
std::vector<PyMethodDef> document_save_methods();     // saving
std::vector<PyMethodDef> document_object_methods();   // numbered objects
std::vector<PyMethodDef> document_font_methods();     // font objects
std::vector<PyMethodDef> document_structure_methods();  // outline, destinations, labels
std::vector<PyGetSetDef> document_structure_attributes();
std::vector<PyMethodDef> document_layer_methods();  // optional content
std::vector<PyMethodDef> document_page_structure_methods();  // page-tree edits and page queries

// Wraps a Document member that reads the document's data (its text,
// outline, metadata, objects, files): while the document is still locked by
// its password, the member raises PdfPasswordError "document needs a
// password: call authenticate()" instead of reading what cannot be read.
//   def<&Unlocked<&get_toc>::call, "get_toc($self, simple=True)", "...">()
template <auto Fn>
struct Unlocked;
template <class R, class... A, R (*Fn)(const api::Document&, A...)>
struct Unlocked<Fn> {
  template <class T>
  struct Plain {
    using type = T;
  };
  template <class T>
  struct Plain<py::Result<T>> {
    using type = T;
  };
  static py::Result<typename Plain<R>::type> call(const api::Document& self, A... args) {
    if (auto ok = api::require_unlocked(self); !ok) return api_error_to_pyerr(std::move(ok.error()));
    return Fn(self, std::move(args)...);
  }
};

}  // namespace pagewren::pyapi
