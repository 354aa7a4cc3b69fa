/*
 * Reads and edits what belongs to the whole PDF: the information dictionary, catalog entries, the
 * XML metadata stream and single numbered objects. The functions keep no state; each works on the
 * store behind the Document handle, so copies of that Document see the edits too. Catalog edits
 * share one path: load_catalog copies the dictionary out, the function changes the copy, and the
 * whole copy is written back under the same object number. Writers return store errors as
 * ApiError, while several readers turn a failure into an empty value, zero or a fallback.
 */
#include "api/document_objects.h"
#include "core/text_string.h"
#include "core/utf8.h"

#include <cstdint>
#include <string_view>

#include "core/parse.h"
#include "core/serialize.h"
#include "core/store.h"
#include "core/writer.h"
#include "edit/docmeta.h"

namespace pagewren::api {

namespace {

// The information dictionary, copied; none when there is no usable one.
std::optional<core::Dictionary> info_dictionary(core::DocumentStore& store) {
  auto from_object = [](const core::PdfObject& o) -> std::optional<core::Dictionary> {
    if (const auto* d = o.as_dict()) return *d;
    if (const auto* s = o.as_stream()) return s->dict;
    return std::nullopt;
  };
  auto from_ref = [&](core::ObjectRef r) -> std::optional<core::Dictionary> {
    auto obj = store.resolve(r);
    if (!obj || !*obj) return std::nullopt;
    return from_object(**obj);
  };
  // trailer_get is asked before the parsed trailer, because trailer() does not show overrides such
  // as the Info reference that set_metadata stores. If its reference leads to nothing usable the
  // result is none; the parsed trailer is not tried as a second choice.
  if (auto r = store.trailer_get("Info")) return from_ref(*r);
  const core::PdfObject* info = store.trailer().get("Info");
  if (!info) return std::nullopt;
  if (auto r = info->as_ref()) return from_ref(*r);
  return from_object(*info);
}

}  // namespace

// The keys are the spellings set_metadata looks for, apart from format and encryption, which it
// ignores. The list can therefore be edited and passed back, but an absent field is an empty
// string here, and that removes the entry there.
std::vector<std::pair<std::string, std::string>> DocMetadata::to_pairs() const {
  auto v = [](const std::optional<std::string>& s) { return s.value_or(std::string()); };
  return {
      {"format", format},
      {"title", v(title)},
      {"author", v(author)},
      {"subject", v(subject)},
      {"keywords", v(keywords)},
      {"creator", v(creator)},
      {"producer", v(producer)},
      {"creationDate", v(creation_date)},
      {"modDate", v(mod_date)},
      {"trapped", v(trapped)},
      {"encryption", encryption},
  };
}

// Fills in version and encryption before looking for the information dictionary, so both are set
// even when there is no such dictionary. Major 1 and minor 7 give the format "PDF 1.7".
DocMetadata metadata(const Document& doc) {
  core::DocumentStore& store = *doc.store;
  DocMetadata m;
  const core::PdfVersion ver = store.version();
  m.format = "PDF " + std::to_string(ver.major) + "." + std::to_string(ver.minor);
  m.encryption = store.encryption_description().value_or(std::string());
  auto info = info_dictionary(store);
  if (!info) return m;
  m.title = core::text_string_entry(store, *info, "Title");
  m.author = core::text_string_entry(store, *info, "Author");
  m.subject = core::text_string_entry(store, *info, "Subject");
  m.keywords = core::text_string_entry(store, *info, "Keywords");
  m.creator = core::text_string_entry(store, *info, "Creator");
  m.producer = core::text_string_entry(store, *info, "Producer");
  m.creation_date = core::text_string_entry(store, *info, "CreationDate");
  m.mod_date = core::text_string_entry(store, *info, "ModDate");
  m.trapped = core::text_string_entry(store, *info, "Trapped");
  return m;
}

std::string pdf_trailer(const Document& doc) {
  core::Bytes out;
  core::serialize::write_object(out, core::PdfObject(doc.store->trailer()));
  return core::sanitize_utf8(out);
}

Status update_object(const Document& doc, std::uint32_t xref, core::BytesView text) {
  core::DocumentStore& store = *doc.store;
  core::Parser parser(text);
  auto parsed = core::parse::parse_next(parser);
  if (!parsed) return fail(ApiError::unsupported("update_object: text is not a parseable PDF object"));
  auto is_stream = store.is_stream(xref);
  if (parsed->is_dict() && is_stream && *is_stream) {
    // The body is taken as held, not decoded, and handed back with the last argument true; the
    // calls with new data pass false. This function carries over no entry of the old stream
    // dictionary, so the text has to supply the filter entries that still describe the body.
    auto raw = store.xref_stream_raw(xref);
    if (!raw) return fail(ApiError::from_core(std::move(raw.error())));
    core::Dictionary dict = *parsed->as_dict();
    auto put = store.put_stream(xref, std::move(dict), std::move(*raw), true);
    if (!put) return fail(ApiError::from_core(std::move(put.error())));
    return {};
  }
  auto done = store.update_object(xref, std::move(*parsed));
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return {};
}

// Keeps the entries of an existing dictionary, then adjusts the filters and Length to the new
// data. An existing stream is accepted either way; is_new also admits a missing, null or
// unloadable object, or a plain dictionary. Other objects, such as a number or an array, are
// refused whatever is_new says.
Status update_stream(const Document& doc, std::uint32_t xref, core::Bytes data, bool is_new,
                     bool compress) {
  core::DocumentStore& store = *doc.store;
  const ApiError not_stream =
      ApiError::unsupported("update_stream: object is not a stream (pass new=True to create one)");
  core::Dictionary dict;
  auto obj = store.load_object(xref);
  if (!obj) {
    if (!is_new) return fail(ApiError::from_core(std::move(obj.error())));
  } else if (!*obj || (*obj)->is_null()) {
    if (!is_new) return fail(not_stream);
  } else if (const auto* s = (*obj)->as_stream()) {
    dict = s->dict;
  } else if (const auto* d = (*obj)->as_dict()) {
    if (!is_new) return fail(not_stream);
    dict = *d;
  } else {
    return fail(not_stream);
  }
  // The new bytes carry no encoding, so a leftover Filter or DecodeParms entry would make a reader
  // try to decode plain data.
  if (!compress) {
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.remove("DP");
  } else {
    // The new bytes are the decoded payload: filters in front of the first
    // image filter no longer apply to them.
    core::writer::clean_decoded_filters(dict);
  }
  dict.set("Length", core::PdfObject(static_cast<std::int64_t>(data.size())));
  auto put = store.put_stream(xref, std::move(dict), std::move(data), false);
  if (!put) return fail(ApiError::from_core(std::move(put.error())));
  return {};
}

}  // namespace pagewren::api

namespace pagewren::api {

namespace {

// The catalog's object number with a copy of its dictionary, so that an edited copy can go back to
// the object it came from.
struct Catalog {
  std::uint32_t number = 0;
  core::Dictionary dict;
};

// Shared first step of the catalog readers and writers. Success guarantees a dictionary; a missing
// root, a failed resolve and a root of another type each give an error.
Result<Catalog> load_catalog(core::DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return fail(ApiError::syntax("document has no /Root"));
  auto obj = store.resolve(*root);
  if (!obj) return fail(ApiError::from_core(std::move(obj.error())));
  if (!*obj || !(*obj)->as_dict()) return fail(ApiError::syntax("/Root is not a dictionary"));
  return Catalog{root->num, *(*obj)->as_dict()};
}

}  // namespace

Status set_metadata(const Document& doc, const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"title", "Title"},       {"author", "Author"},   {"subject", "Subject"},
      {"keywords", "Keywords"}, {"creator", "Creator"}, {"producer", "Producer"},
      {"creationDate", "CreationDate"}, {"modDate", "ModDate"}, {"trapped", "Trapped"},
  };
  core::DocumentStore& store = *doc.store;
  std::optional<core::ObjectRef> info_ref = store.trailer_get("Info");
  if (!info_ref) {
    if (const core::PdfObject* t = store.trailer().get("Info")) info_ref = t->as_ref();
  }
  core::Dictionary info;
  if (info_ref) {
    auto obj = store.resolve(*info_ref);
    if (obj && *obj) {
      if (const auto* d = (*obj)->as_dict()) info = *d;
    }
  }
  for (const auto& [py_key, pdf_key] : kKeys) {
    for (const auto& [k, v] : pairs) {
      if (k != py_key) continue;
      if (v.empty()) info.remove(pdf_key);
      else info.set(pdf_key, core::PdfObject::string(core::encode_text_string(v)));
      // The break makes the first pair with this key win: title "A" followed by title "B" writes
      // "A". A key with no pair at all leaves its entry alone.
      break;
    }
  }
  if (info_ref) {
    auto done = store.update_object(info_ref->num, core::PdfObject(std::move(info)));
    if (!done) return fail(ApiError::from_core(std::move(done.error())));
    return {};
  }
  // The object has to be added first, because the trailer entry needs its reference.
  auto added = store.add_object(core::PdfObject(std::move(info)));
  if (!added) return fail(ApiError::from_core(std::move(added.error())));
  auto set = store.set_trailer_key("Info", core::PdfObject(*added));
  if (!set) return fail(ApiError::from_core(std::move(set.error())));
  return {};
}

std::optional<std::string> normalize_lang(std::string_view lang) { return edit::docmeta::normalize_lang(lang); }

std::optional<std::string> language(const Document& doc) {
  auto cat = load_catalog(*doc.store);
  if (!cat) return std::nullopt;
  const core::PdfObject* v = cat->dict.get("Lang");
  if (!v || !v->as_string()) return std::nullopt;
  return core::sanitize_utf8(v->as_string()->bytes);
}

Status set_language(const Document& doc, std::string_view lang) {
  core::DocumentStore& store = *doc.store;
  auto cat = load_catalog(store);
  if (!cat) return fail(std::move(cat.error()));
  auto tag = normalize_lang(lang);
  if (tag) cat->dict.set("Lang", core::PdfObject::string(*tag));
  else cat->dict.remove("Lang");
  auto done = store.update_object(cat->number, core::PdfObject(std::move(cat->dict)));
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return {};
}

}  // namespace pagewren::api

namespace pagewren::api {

namespace {

// Takes the catalog by value and moves its dictionary into the store, so callers hand theirs over
// and must not use it afterwards.
Status store_catalog(core::DocumentStore& store, Catalog cat) {
  auto done = store.update_object(cat.number, core::PdfObject(std::move(cat.dict)));
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return {};
}

}  // namespace

std::string catalog_name(const Document& doc, std::string_view key, std::string_view fallback) {
  auto cat = load_catalog(*doc.store);
  if (!cat) return std::string(fallback);
  const core::PdfObject* v = cat->dict.get(key);
  const core::Name* n = v ? v->as_name() : nullptr;
  if (!n) return std::string(fallback);
  return core::sanitize_utf8(core::BytesView(*n));
}

Status set_catalog_name(const Document& doc, std::string_view key, std::string_view value) {
  auto cat = load_catalog(*doc.store);
  if (!cat) return fail(std::move(cat.error()));
  cat->dict.set(key, core::PdfObject::name(value));
  return store_catalog(*doc.store, std::move(*cat));
}

// Reads the entry through a reference or directly and copies the dictionary, so both forms share
// the flag lookup below. A reference that does not resolve to a dictionary gives none, not three
// false flags.
std::optional<MarkInfo> markinfo(const Document& doc) {
  core::DocumentStore& store = *doc.store;
  auto cat = load_catalog(store);
  if (!cat) return std::nullopt;
  const core::PdfObject* v = cat->dict.get("MarkInfo");
  if (!v) return std::nullopt;
  core::Dictionary dict;
  if (auto r = v->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj || !*obj || !(*obj)->as_dict()) return std::nullopt;
    dict = *(*obj)->as_dict();
  } else if (const auto* d = v->as_dict()) {
    dict = *d;
  } else {
    return std::nullopt;
  }
  // An absent key, or a value that is not a boolean, counts as false.
  auto flag = [&](std::string_view k) {
    const core::PdfObject* f = dict.get(k);
    return f && f->is_bool() && f->as_bool().value_or(false);
  };
  return MarkInfo{flag("Marked"), flag("UserProperties"), flag("Suspects")};
}

// Builds a fresh dictionary inside the catalog, so other keys of the old one are dropped. If the
// entry was a reference, it is replaced and the object it named is left alone.
Status set_markinfo(const Document& doc, MarkInfo info) {
  auto cat = load_catalog(*doc.store);
  if (!cat) return fail(std::move(cat.error()));
  core::Dictionary d;
  d.set("Marked", core::PdfObject(info.marked));
  d.set("UserProperties", core::PdfObject(info.user_properties));
  d.set("Suspects", core::PdfObject(info.suspects));
  cat->dict.set("MarkInfo", core::PdfObject(std::move(d)));
  return store_catalog(*doc.store, std::move(*cat));
}

}  // namespace pagewren::api

namespace pagewren::api {

namespace {

// Zero covers three cases: no reference under Metadata, a target that is not a stream, and a
// failed check. It can stand for none because object number 0 is reserved in a PDF and never names
// a usable object.
std::uint32_t metadata_number(core::DocumentStore& store, const core::Dictionary& catalog) {
  const core::PdfObject* v = catalog.get("Metadata");
  auto r = v ? v->as_ref() : std::nullopt;
  if (!r) return 0;
  auto s = store.is_stream(r->num);
  return s && *s ? r->num : 0;
}

}  // namespace

std::uint32_t xref_xml_metadata(const Document& doc) {
  auto cat = load_catalog(*doc.store);
  return cat ? metadata_number(*doc.store, cat->dict) : 0;
}

std::string get_xml_metadata(const Document& doc) {
  const std::uint32_t n = xref_xml_metadata(doc);
  if (n == 0) return {};
  auto data = doc.store->xref_stream(n);
  return data ? core::sanitize_utf8(*data) : std::string();
}

Status set_xml_metadata(const Document& doc, core::Bytes xml) {
  core::DocumentStore& store = *doc.store;
  auto cat = load_catalog(store);
  if (!cat) return fail(std::move(cat.error()));
  std::uint32_t n = metadata_number(store, cat->dict);
  // put_stream needs a number, so a null object is added to obtain one. This also happens when
  // Metadata points to something other than a stream; that object is not overwritten.
  if (n == 0) {
    auto added = store.add_object(core::PdfObject());
    if (!added) return fail(ApiError::from_core(std::move(added.error())));
    n = added->num;
  }
  // Starts from an empty dictionary, so no entry of the old stream, such as Filter, can
  // misdescribe the new plain bytes.
  core::Dictionary dict;
  dict.set("Type", core::PdfObject::name("Metadata"));
  dict.set("Subtype", core::PdfObject::name("XML"));
  dict.set("Length", core::PdfObject(static_cast<std::int64_t>(xml.size())));
  // The stream is written before the catalog, so a failure here leaves the catalog entry as it
  // was.
  auto put = store.put_stream(n, std::move(dict), std::move(xml), false);
  if (!put) return fail(ApiError::from_core(std::move(put.error())));
  cat->dict.set("Metadata", core::PdfObject::ref(n));
  return store_catalog(store, std::move(*cat));
}

Status del_xml_metadata(const Document& doc) {
  core::DocumentStore& store = *doc.store;
  auto cat = load_catalog(store);
  if (!cat) return fail(std::move(cat.error()));
  const core::PdfObject* v = cat->dict.get("Metadata");
  if (!v) return {};
  // Taken before the removal, because v points into the dictionary being changed.
  auto r = v->as_ref();
  cat->dict.remove("Metadata");
  // The catalog gives up the reference first. If that write fails the object is not deleted, so
  // the catalog is not left naming a deleted object.
  auto done = store_catalog(store, std::move(*cat));
  if (!done) return done;
  // A Metadata value that is not a reference has no object of its own to delete.
  if (r) {
    auto del = store.delete_object(r->num);
    if (!del) return fail(ApiError::from_core(std::move(del.error())));
  }
  return {};
}

}  // namespace pagewren::api

namespace pagewren::api {

std::uint64_t xref_length(const Document& doc) { return doc.store->xref_length(); }

Result<std::string> xref_object(const Document& doc, std::uint32_t num) {
  return from_core(doc.store->xref_object(num));
}

Result<std::optional<std::string>> xref_get_key(const Document& doc, std::uint32_t num, core::BytesView key) {
  return from_core(doc.store->xref_get_key(num, key));
}

Result<std::vector<std::string>> xref_get_keys(const Document& doc, std::uint32_t num) {
  return from_core(doc.store->xref_get_keys(num));
}

Result<bool> xref_is_stream(const Document& doc, std::uint32_t num) { return from_core(doc.store->is_stream(num)); }

Result<core::Bytes> xref_stream(const Document& doc, std::uint32_t num) {
  return from_core(doc.store->xref_stream(num));
}

Result<core::Bytes> xref_stream_raw(const Document& doc, std::uint32_t num) {
  return from_core(doc.store->xref_stream_raw(num));
}

Result<bool> xref_is_xobject(const Document& doc, std::uint32_t num) {
  return from_core(doc.store->xref_is_xobject(num));
}

bool xref_is_font(const Document& doc, std::uint32_t num) { return doc.store->xref_is_font(num); }

Result<bool> xref_is_image(const Document& doc, std::uint32_t num) { return from_core(doc.store->xref_is_image(num)); }

Status xref_set_key(const Document& doc, std::uint32_t num, core::BytesView key, core::BytesView value) {
  return from_core(doc.store->xref_set_key(num, key, value));
}

Status xref_copy(const Document& doc, std::uint32_t source, std::uint32_t target) {
  return from_core(doc.store->xref_copy(source, target));
}

std::uint32_t catalog_xref(const Document& doc) {
  auto r = doc.store->root_ref();
  return r ? r->num : 0;
}

// The null object reserves the number; a caller can fill it later with update_object, or with
// update_stream and is_new set.
Result<std::uint32_t> new_xref(const Document& doc) {
  auto r = doc.store->add_object(core::PdfObject());
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return r->num;
}

}  // namespace pagewren::api
