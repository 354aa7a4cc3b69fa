/*
 * Reads a page's content streams as one text and rewrites /Contents, either as a single new stream
 * or as a reference to an existing one. The joining rewrites share one path: take the edit lock,
 * fetch the page dictionary, join the decoded streams, transform the text, then store a new stream
 * and the page. There are two readers with opposite views of damage: content_bytes stops at the
 * first failure, which protects the rewrites, while read_contents skips what it cannot read.
 */
#include "edit/content_streams.h"

#include <utility>

#include "core/pagetree.h"
#include "edit/page_properties.h"

namespace pagewren::edit::content_streams {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

core::Status write_page(core::DocumentStore& store, ObjectRef ref, Dictionary dict) {
  return store.update_object(ref.num, PdfObject(std::move(dict)));
}

// Appends one stream's decoded data, after a line feed when the text so far
// is not empty.
core::Status append_stream(core::DocumentStore& store, const core::PdfStream& stream, std::string& out) {
  auto data = store.stream_data(stream);
  if (!data) return core::fail(std::move(data.error()));
  // Decoding can end in image data, which is no content text, so this counts as a failure and is
  // not appended.
  if (data->is_image())
    return core::fail(CoreError::decode(data->image_filter, "content stream is image-encoded"));
  // Without the line feed the last token of one stream could fuse with the first of the next: "S"
  // followed by "0 0 m" would read as "S0 0 m".
  if (!out.empty()) out.push_back('\n');
  out += data->data;
  return {};
}

// Replaces the page's /Contents by one new stream of `bytes`.
core::Status set_single_stream(core::DocumentStore& store, ObjectRef page, Dictionary dict, std::string bytes) {
  // The bytes are stored as they are, with no /Filter, and /Length is taken before they are moved
  // away. The stream is added before the page is written, so a failed add leaves the page with its
  // old /Contents. The old streams are not deleted here.
  Dictionary stream_dict;
  stream_dict.set("Length", PdfObject(static_cast<std::int64_t>(bytes.size())));
  auto added = store.add_object(
      PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(bytes))}, std::move(stream_dict)}));
  if (!added) return core::fail(std::move(added.error()));
  dict.set("Contents", PdfObject(*added));
  return write_page(store, page, std::move(dict));
}

// `build` turns the joined content into the new content. The lock spans reading and writing, so no
// other edit under that lock can change the page in between and be overwritten.
template <class Build>
core::Status rewrite_contents(core::DocumentStore& store, std::uint64_t index, Build&& build) {
  auto edits = store.lock_edits();
  ObjectRef ref;
  auto page = page_properties::page_dict(store, index, &ref);
  if (!page) return core::fail(std::move(page.error()));
  auto content = content_bytes(store, *page);
  if (!content) return core::fail(std::move(content.error()));
  return set_single_stream(store, ref, std::move(*page), build(std::move(*content)));
}

}  // namespace

// A page without /Contents gives an empty text and no error. Array items that resolve to nothing
// or to something other than a stream are skipped; only failed resolving or decoding is an error.
core::Result<std::string> content_bytes(core::DocumentStore& store, const Dictionary& page) {
  std::string out;
  auto contents = store.dict_get(page, "Contents");
  if (!contents) return core::fail(std::move(contents.error()));
  if (!*contents) return out;
  if (const core::PdfStream* s = (*contents)->as_stream()) {
    if (auto ok = append_stream(store, *s, out); !ok) return core::fail(std::move(ok.error()));
    return out;
  }
  const core::Array* items = (*contents)->as_array();
  if (items == nullptr) return out;
  for (const PdfObject& item : *items) {
    if (auto r = item.as_ref()) {
      auto obj = store.resolve(*r);
      if (!obj) return core::fail(std::move(obj.error()));
      if (*obj == nullptr) continue;
      if (const core::PdfStream* s = (*obj)->as_stream()) {
        if (auto ok = append_stream(store, *s, out); !ok) return core::fail(std::move(ok.error()));
      }
    } else if (const core::PdfStream* s = item.as_stream()) {
      if (auto ok = append_stream(store, *s, out); !ok) return core::fail(std::move(ok.error()));
    }
  }
  return out;
}

// With one unopened restore and one q left open, the result is "q\nq\n", the content, a line feed
// and "Q\nQ\n". The reserved size is exact: 5 bytes for the basic pair and the line feed, 2 for
// each further operator.
std::string wrapped(std::string_view content, std::size_t unopened_restores, std::size_t left_open) {
  std::string out;
  out.reserve(content.size() + 5 + 2 * (unopened_restores + left_open));
  for (std::size_t i = 0; i <= unopened_restores; ++i) out += "q\n";
  out += content;
  out += '\n';
  // The content's own Q without q close the extra q in front.
  for (std::size_t i = 0; i <= left_open; ++i) out += "Q\n";
  return out;
}

// Uses the default counts of 0, so exactly one pair is added; the content is not scanned for
// unbalanced q or Q.
core::Status wrap_contents(core::DocumentStore& store, std::uint64_t index) {
  return rewrite_contents(store, index, [](std::string content) { return wrapped(content); });
}

core::Status clean_contents(core::DocumentStore& store, std::uint64_t index) {
  return rewrite_contents(store, index, [](std::string content) { return content; });
}

// The target is checked to be a stream before the page is touched. The stream is referenced and
// not copied, so a later change to that object shows on every page that names it.
core::Status set_contents(core::DocumentStore& store, std::uint64_t index, std::uint32_t xref) {
  auto edits = store.lock_edits();
  if (xref == 0 || xref >= store.xref_length()) return core::fail(CoreError::invalid_argument("bad xref"));
  auto obj = store.resolve(xref, 0);
  if (!obj) return core::fail(std::move(obj.error()));
  if (*obj == nullptr || !(*obj)->is_stream()) return core::fail(CoreError::invalid_argument("xref is no stream"));
  ObjectRef ref;
  auto page = page_properties::page_dict(store, index, &ref);
  if (!page) return core::fail(std::move(page.error()));
  page->set("Contents", PdfObject::ref(xref));
  return write_page(store, ref, std::move(*page));
}

// A reference to an array yields the number of the array object, not those of the streams in it.
std::vector<std::uint32_t> content_numbers(core::DocumentStore& store, ObjectRef page) {
  std::vector<std::uint32_t> out;
  auto dict = core::resolve_dict(store, page);
  if (!dict) return out;
  const PdfObject* c = dict->get("Contents");
  if (c == nullptr) return out;
  if (auto r = c->as_ref()) return {r->num};
  if (const core::Array* a = c->as_array())
    for (const PdfObject& item : *a)
      if (auto r = item.as_ref()) out.push_back(r->num);
  return out;
}

// An unreadable page also gives an empty text, so the result cannot tell damage from an empty
// page. Use content_bytes where the text is to be written back.
std::string read_contents(core::DocumentStore& store, ObjectRef page) {
  std::string out;
  auto dict = core::resolve_dict(store, page);
  if (!dict) return out;
  auto contents = store.dict_get(*dict, "Contents");
  if (!contents || !*contents) return out;
  const auto add = [&](const core::PdfStream& s) {
    auto data = store.stream_data(s);
    if (!data || data->is_image()) return;
    if (!out.empty()) out.push_back('\n');
    out += data->data;
  };
  if (const core::PdfStream* s = (*contents)->as_stream()) {
    add(*s);
  } else if (const core::Array* items = (*contents)->as_array()) {
    for (const PdfObject& item : *items) {
      if (auto r = item.as_ref()) {
        auto obj = store.resolve(*r);
        if (obj && *obj && (*obj)->as_stream()) add(*(*obj)->as_stream());
      } else if (const core::PdfStream* s = item.as_stream()) {
        add(*s);
      }
    }
  }
  return out;
}

}  // namespace pagewren::edit::content_streams
