/*
 * Reaches the file attached to an annotation by walking from the annotation to /FS, from there to
 * /EF and from there to the stream named by /F. The reading side hands out copies: a missing or
 * unreadable step of the walk becomes "none", which get_file and file_info turn into their own
 * errors. Because the dictionaries are copies, update_file has to store a changed one back itself,
 * into the object /FS refers to or into the annotation when /FS is direct. It writes the bytes
 * first and the names after.
 */
#include "edit/annot_file.h"

#include <utility>

#include "edit/annot.h"
#include "edit/toc.h"

namespace pagewren::edit::annot {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

// A dictionary value, direct or by reference (a stream's dictionary counts).
std::optional<Dictionary> dict_of(core::DocumentStore& store, const PdfObject* v) {
  // Returns a copy, so the result outlives the resolved object. A failed read, a null object and a
  // value of another type all give none; callers cannot tell them apart.
  if (v == nullptr) return std::nullopt;
  if (auto r = v->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj || !*obj || !(*obj)->dict_or_stream_dict()) return std::nullopt;
    return *(*obj)->dict_or_stream_dict();
  }
  if (const Dictionary* d = v->dict_or_stream_dict()) return *d;
  return std::nullopt;
}

// The embedded stream, decoded.
core::Result<core::Bytes> embedded_bytes(core::DocumentStore& store, core::ObjectRef ref) {
  auto obj = store.resolve(ref);
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || !(*obj)->as_stream()) return core::fail(CoreError::invalid_argument("/EF /F is not a stream"));
  auto data = store.stream_data(*(*obj)->as_stream());
  if (!data) return core::fail(std::move(data.error()));
  // The data is still image-encoded at this point, so it is refused rather than returned as if it
  // were the file's contents.
  if (data->is_image()) return core::fail(CoreError::unsupported(data->image_filter));
  return std::move(data->data);
}

}  // namespace

PdfObject embedded_file_stream(core::BytesView bytes) {
  // One number serves as both /Length and /Size because no filter is applied: five bytes are five
  // stored and five decoded.
  const auto n = static_cast<std::int64_t>(bytes.size());
  Dictionary params;
  params.set("Size", PdfObject(n));
  Dictionary dict;
  dict.set("Type", PdfObject::name("EmbeddedFile"));
  dict.set("Length", PdfObject(n));
  dict.set("Params", PdfObject(std::move(params)));
  // The view is copied into the stream, so the caller's buffer may go away after the call.
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(core::Bytes(bytes))}, std::move(dict)});
}

std::optional<Dictionary> file_spec(const AnnotRef& target) {
  auto annot = annot_object(target);
  if (!annot) return std::nullopt;
  return dict_of(*target.store, (*annot)->dict_or_stream_dict()->get("FS"));
}

std::optional<core::ObjectRef> embedded_file_ref(const AnnotRef& target) {
  auto filespec = file_spec(target);
  if (!filespec) return std::nullopt;
  auto ef = dict_of(*target.store, filespec->get("EF"));
  if (!ef) return std::nullopt;
  const PdfObject* f = ef->get("F");
  // A direct /F gives none, as a PDF stream can only be an indirect object. Whether the reference
  // leads to a stream is not checked here; get_file and update_file do that.
  return f != nullptr ? f->as_ref() : std::nullopt;
}

std::optional<std::string> dict_text(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr || !v->as_string()) return std::nullopt;
  return text_string_to_utf8(v->as_string()->bytes);
}

core::Result<core::Bytes> get_file(const AnnotRef& target) {
  auto ref = embedded_file_ref(target);
  if (!ref) return core::fail(CoreError::invalid_argument("annotation has no embedded file"));
  return embedded_bytes(*target.store, *ref);
}

core::Result<AnnotFileInfo> file_info(const AnnotRef& target) {
  auto filespec = file_spec(target);
  if (!filespec) return core::fail(CoreError::invalid_argument("annotation has no /FS file spec"));
  AnnotFileInfo info;
  // /UF wins whenever it is a string, even an empty one; /F counts only when /UF is absent or of
  // another type.
  info.filename = dict_text(*filespec, "UF").value_or(dict_text(*filespec, "F").value_or(std::string()));
  info.description = dict_text(*filespec, "Desc").value_or(std::string());
  // The whole stream is decoded just to learn its length. A failure leaves 0 and does not fail the
  // call, so name and description stay readable for a damaged file.
  if (auto bytes = get_file(target)) info.length = bytes->size();
  return info;
}

core::Status update_file(const AnnotRef& target, std::optional<core::Bytes> buffer,
                         const std::optional<std::string>& filename, const std::optional<std::string>& description) {
  core::DocumentStore& store = *target.store;
  // Taken before the first read and held to the end, so the checks below still hold when the
  // writes happen.
  auto edits = store.lock_edits();
  if (auto annot = annot_object_for_edit(target); !annot) return core::fail(std::move(annot.error()));
  auto ref = embedded_file_ref(target);
  if (!ref) return core::fail(CoreError::invalid_argument("annotation has no embedded file"));
  if (buffer) {
    // Only a stream is replaced: /EF /F naming any other object (a page of
    // a damaged file, say) is no embedded file to overwrite.
    auto obj = store.resolve(*ref);
    if (!obj) return core::fail(std::move(obj.error()));
    if (!*obj || !(*obj)->as_stream()) return core::fail(CoreError::invalid_argument("/EF /F is not a stream"));
    // Written under the same number, so /EF /F needs no change, and another file specification
    // naming this stream gets the new bytes too.
    if (auto ok = store.update_object(ref->num, embedded_file_stream(*buffer)); !ok) return ok;
  }
  if (!filename && !description) return {};
  auto annot = annot_object(target);
  if (!annot) return core::fail(std::move(annot.error()));
  const PdfObject* fs = (*annot)->dict_or_stream_dict()->get("FS");
  // Noted here because file_spec returns a plain copy that no longer tells whether /FS was a
  // reference, and that decides where the result is written.
  const auto fs_ref = fs != nullptr ? fs->as_ref() : std::nullopt;
  auto filespec = file_spec(target);
  if (!filespec) return core::fail(CoreError::invalid_argument("annotation has no /FS file spec"));
  if (filename) {
    // Both keys are set since file_info prefers /UF: with /F alone, an existing /UF would keep
    // showing the old name.
    filespec->set("F", text_string_object(*filename));
    filespec->set("UF", text_string_object(*filename));
  }
  if (description) filespec->set("Desc", text_string_object(*description));
  // The referenced object is rewritten and the annotation is left untouched; whatever else refers
  // to this specification sees the new names.
  if (fs_ref) {
    auto original = store.resolve(*fs_ref);
    if (!original) return core::fail(std::move(original.error()));
    if (!*original) return core::fail(CoreError::invalid_argument("annotation has no /FS file spec"));
    return toc::write_dict_back(store, fs_ref->num, **original, std::move(*filespec));
  }
  auto again = annot_object(target);
  if (!again) return core::fail(std::move(again.error()));
  // A direct /FS lives inside the annotation, so the annotation's dictionary is copied, given the
  // new specification and written whole.
  Dictionary d = *(*again)->dict_or_stream_dict();
  d.set("FS", PdfObject(std::move(*filespec)));
  return write_annot(target, **again, std::move(d));
}

}  // namespace pagewren::edit::annot
