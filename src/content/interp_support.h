#pragma once
// Internal helpers of the content interpreter shared by its source files.
#include <memory>
#include <optional>

#include "content/interp.h"
#include "core/function.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::content::interp::detail {

// A value found in a dictionary: the direct entry (not copied) or the object
// a reference resolved to (kept alive by `hold`).
struct Found {
  const core::PdfObject* obj = nullptr;
  core::SharedObject hold;

  explicit operator bool() const { return obj != nullptr; }
  const core::PdfObject* operator->() const { return obj; }
  // The dictionary of a Dictionary or Stream value; nullptr otherwise.
  const core::Dictionary* dict() const { return obj ? obj->dict_or_stream_dict() : nullptr; }
};

// `key` of `dict` with a reference followed; empty when missing or when the
// reference does not resolve (errors dropped). Resolving to Null is empty.
Found lookup(core::DocumentStore& store, const core::Dictionary& dict, core::BytesView key);
// The object a reference leads to, or the object itself.
Found resolve_value(core::DocumentStore& store, const core::PdfObject& value);

// Reads references and stream data through the store for colour spaces and
// fonts.
using StoreObjectReader = core::colorspace::StoreReader;

// Optional content: the groups that are off, and whether an /OC value is
// hidden under them.
HiddenOcgSet hidden_ocgs(core::DocumentStore& store);
bool oc_hidden(const HiddenOcgSet& set, core::DocumentStore& store, const core::PdfObject& value);

}  // namespace pagewren::content::interp::detail
