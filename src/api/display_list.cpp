#include "api/display_list.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/pagetree.h"
#include "core/seeded_hash.h"
#include "core/utf8.h"
#include "edit/merge.h"
#include "image/image_page.h"
#include "image/image_pixmap.h"
#include "image/pixmap_encode.h"
#include "text/layout.h"

namespace pagewren::api {

namespace {

using core::Dictionary;
using core::PdfObject;

constexpr std::string_view kImageKeyPrefix = "snapshot-image-";

std::string image_key(std::size_t n) { return std::string(kImageKeyPrefix) + std::to_string(n); }

// An inline image's abbreviated keys that decoding reads under their full
// names; the abbreviation replaces a full-name entry.
void expand_inline_keys(Dictionary& d) {
  for (auto [abbreviated, full] : {std::pair{"CS", "ColorSpace"}, {"F", "Filter"}, {"DP", "DecodeParms"}}) {
    if (const PdfObject* v = d.get(abbreviated)) d.set(full, *v);
  }
}

bool names_a_mask(const Dictionary& d) { return d.contains("SMask") || d.contains("Mask"); }

struct RefHash {
  std::size_t operator()(const core::ObjectRef& r) const noexcept {
    return core::SeededHash{}(std::uint64_t{r.num} << 16 | r.gen);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Images

std::optional<TextImageData> LazyImage::data() const {
  std::call_once(once_, [this] { decoded_ = decode(); });
  return decoded_;
}

std::optional<TextImageData> LazyImage::decode() const noexcept {
  try {
    if (!scratch_) return std::nullopt;
    if (auto ref = object_.as_ref()) return PageImageSource::load_image(*scratch_, ref->num);
    const core::PdfStream* stream = object_.as_stream();
    if (stream == nullptr) return std::nullopt;
    auto raw = scratch_->stream_raw_bytes(stream->body);
    if (!raw) return std::nullopt;
    const core::Bytes bytes = raw->to_bytes();
    auto pixmap = image::codecs::image_pixmap_from_stream(*scratch_, stream->dict, bytes);
    if (!pixmap) return std::nullopt;
    auto png = image::pixmap::encode_png_vec(*pixmap);
    if (!png) return std::nullopt;
    TextImageData out;
    out.ext = "png";
    out.image.assign(png->begin(), png->end());
    out.n = pixmap->color_components();
    out.bpc = 8;
    out.width = pixmap->width;
    out.height = pixmap->height;
    out.xres = 96;
    out.yres = 96;
    return out;
  } catch (...) {
    // Out of memory on the way: this image is then missing, like one that
    // does not decode.
    return std::nullopt;
  }
}

std::shared_ptr<const DisplayImageStore> DisplayImageStore::build(
    const core::StoreHandle& store, std::span<const DisplayOp> ops,
    std::span<const content::interp::ImageMark> image_refs, std::span<const std::optional<PdfObject>> objects) {
  auto out = std::make_shared<DisplayImageStore>();
  struct Prepared {
    std::string key;
    bool xobject = false;
    bool has_mask = false;
  };
  std::vector<Prepared> prepared;
  std::vector<PdfObject> to_copy;
  for (std::size_t n = 0; n < image_refs.size(); ++n) {
    const auto [recorded, op_index] = image_refs[n];
    if (recorded == 0 || op_index >= ops.size()) continue;
    const auto* image = std::get_if<display::Image>(&ops[op_index]);
    if (image == nullptr) continue;
    const bool xobject = image->object_number.has_value();
    const std::optional<PdfObject>* resolved_space = n < objects.size() && objects[n] ? &objects[n] : nullptr;
    if (xobject && resolved_space == nullptr) {
      to_copy.emplace_back(core::ObjectRef{*image->object_number, 0});
    } else {
      Dictionary dict = image->dict;
      if (!xobject) expand_inline_keys(dict);
      if (resolved_space) dict.set("ColorSpace", **resolved_space);
      to_copy.emplace_back(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(image->data)}, std::move(dict)});
    }
    prepared.push_back({image_key(n), xobject, names_a_mask(image->dict)});
  }
  if (to_copy.empty() || !store) return out;
  auto copied = edit::merge::copy_pages_to_scratch(store, to_copy);
  if (!copied) return out;
  core::StoreHandle scratch = copied->store;
  std::unordered_map<core::ObjectRef, std::shared_ptr<const LazyImage>, RefHash> by_ref;
  for (std::size_t i = 0; i < prepared.size() && i < copied->objects.size(); ++i) {
    std::optional<PdfObject>& object = copied->objects[i];
    if (!object) continue;
    if (prepared[i].xobject && object->is_stream()) {
      auto added = scratch->add_object(std::move(*object));
      if (!added) continue;
      object = PdfObject(*added);
    }
    std::shared_ptr<const LazyImage> image;
    if (auto ref = object->as_ref()) {
      auto& shared = by_ref[*ref];
      if (!shared) shared = std::make_shared<const LazyImage>(*object, scratch, prepared[i].has_mask);
      image = shared;
    } else {
      image = std::make_shared<const LazyImage>(std::move(*object), scratch, prepared[i].has_mask);
    }
    out->images_.insert_or_assign(std::move(prepared[i].key), std::move(image));
  }
  return out;
}

std::shared_ptr<const LazyImage> DisplayImageStore::entry(std::string_view key) const {
  auto it = images_.find(std::string(key));
  return it == images_.end() ? nullptr : it->second;
}

std::optional<TextImageData> DisplayImageStore::image_data(std::optional<std::string_view> key) const {
  if (!key) return std::nullopt;
  auto image = entry(*key);
  if (!image) return std::nullopt;
  return image->data();
}

bool DisplayImageStore::has_mask(std::string_view key) const {
  auto image = entry(key);
  return image && image->has_mask();
}

// ---------------------------------------------------------------------------
// Recording

std::optional<Dictionary> page_dict_with_resources(core::DocumentStore& store, core::ObjectRef page) {
  auto dict = core::resolve_dict(store, page);
  if (!dict) return std::nullopt;
  if (auto resources = core::pagetree::resources(store, page)) dict->set("Resources", PdfObject(std::move(*resources)));
  return dict;
}

Result<SharedDisplayList> get_displaylist(const Page& page, bool annots) {
  if (!page.store) return fail(ApiError::syntax("page index " + std::to_string(page.index) + " out of range"));
  auto detached = page.store->snapshot();
  if (!detached) return fail(ApiError::from_core(std::move(detached.error())));
  auto list = std::make_shared<DisplayList>();
  list->store = std::move(*detached);
  core::DocumentStore& store = *list->store;
  content::interp::SnapshotCapture recorded;
  if (auto dict = page_dict_with_resources(store, page.page_ref)) {
    recorded = content::interp::capture_page_with_snapshots(content::interp::new_interpreter(list->store), *dict,
                                                            annots);
  }
  list->images =
      DisplayImageStore::build(list->store, recorded.display_ops, recorded.image_marks, recorded.image_payloads);
  list->ops = std::move(recorded.display_ops);
  list->annotations_at = std::min(recorded.annotations_at, list->ops.size());
  list->capture = std::move(recorded.capture);
  list->text_runs = std::move(recorded.text_runs);
  list->image_refs = std::move(recorded.image_marks);
  list->rect = core::pagetree::cropbox(store, page.page_ref);
  list->rotation = static_cast<std::int32_t>(render::page_rotation(store, page.page_ref));
  if (is_image_only(Page{list->store, page.index, page.page_ref})) list->page_ref = page.page_ref;
  return list;
}

// ---------------------------------------------------------------------------
// Payloads

Result<std::optional<Payload>> image_payload(const DisplayList& list, std::uint64_t op_index) {
  if (op_index >= list.ops.size() || !std::holds_alternative<display::Image>(list.ops[op_index])) {
    return std::optional<Payload>{};
  }
  for (std::size_t n = 0; n < list.image_refs.size(); ++n) {
    const auto [recorded, index] = list.image_refs[n];
    if (recorded == 0 || index != op_index) continue;
    if (list.images) {
      if (auto data = list.images->image_data(image_key(n))) {
        return std::optional<Payload>(Payload{std::move(data->ext), std::move(data->image)});
      }
    }
    break;
  }
  return fail(ApiError::decode("recorded image payload could not be decoded"));
}

Result<std::optional<Payload>> font_payload(const DisplayList& list, std::uint64_t op_index) {
  if (op_index >= list.ops.size()) return std::optional<Payload>{};
  const auto* text = std::get_if<display::Text>(&list.ops[op_index]);
  if (text == nullptr || !list.store) return std::optional<Payload>{};
  core::DocumentStore& store = *list.store;
  Dictionary font = text->font_dict;

  auto descendants = store.dict_get(font, "DescendantFonts");
  if (!descendants) return fail(ApiError::from_core(std::move(descendants.error())));
  if (*descendants) {
    const core::Array* array = (*descendants)->as_array();
    if (array == nullptr || array->empty()) return fail(ApiError::syntax("invalid DescendantFonts"));
    core::SharedObject first = std::make_shared<const PdfObject>(array->front());
    if (auto ref = array->front().as_ref()) {
      auto resolved = store.resolve(*ref);
      if (!resolved) return fail(ApiError::from_core(std::move(resolved.error())));
      first = std::move(*resolved);
    }
    const Dictionary* d = first ? first->dict_or_stream_dict() : nullptr;
    if (d == nullptr) return fail(ApiError::syntax("invalid descendant font"));
    font = *d;
  }

  auto descriptor = store.dict_get(font, "FontDescriptor");
  if (!descriptor) return fail(ApiError::from_core(std::move(descriptor.error())));
  if (!*descriptor) return std::optional<Payload>{};
  const Dictionary* fd = (*descriptor)->dict_or_stream_dict();
  if (fd == nullptr) return fail(ApiError::syntax("invalid FontDescriptor"));

  for (auto [key, format] : {std::pair{"FontFile", "Type1"}, {"FontFile2", "TrueType"}, {"FontFile3", "FontFile3"}}) {
    if (!fd->contains(key)) continue;
    auto program = store.dict_get(*fd, key);
    if (!program) return fail(ApiError::from_core(std::move(program.error())));
    const core::PdfStream* stream = *program ? (*program)->as_stream() : nullptr;
    if (stream == nullptr) return fail(ApiError::syntax("invalid embedded font stream"));
    Payload out;
    out.format = format;
    if (const PdfObject* subtype = stream->dict.get("Subtype")) {
      if (const core::Name* name = subtype->as_name(); name != nullptr && core::is_valid_utf8(*name)) {
        out.format = std::string(*name);
      }
    }
    auto data = store.stream_data(*stream);
    if (!data) return fail(ApiError::from_core(std::move(data.error())));
    out.bytes = std::move(data->data);
    return std::optional<Payload>(std::move(out));
  }
  return std::optional<Payload>{};
}

// ---------------------------------------------------------------------------
// Rendering and text

std::optional<ApiPixmap> KeptPageImage::get(core::DocumentStore& store, core::ObjectRef page, bool alpha) {
  std::lock_guard hold(lock_);
  if (image_ && alpha_ == alpha) return *image_;
  image_.reset();
  const std::optional<core::Dictionary> dict = core::resolve_dict(store, page);
  if (!dict) return std::nullopt;
  auto decoded = image::getpixmap::render_image_page(store, *dict, alpha, 1.0);
  if (!decoded) return std::nullopt;
  if (decoded->bytes().size() <= kKeptPageImageBytes) {
    image_ = *decoded;
    alpha_ = alpha;
  }
  return std::move(*decoded);
}

Result<ApiPixmap> display_list_pixmap(const DisplayList& list, const RenderOptions& options) {
  if (list.page_ref && list.store) {
    const Page page{list.store, 0, *list.page_ref};
    if (auto plan = image_page_plan(page, options)) {
      if (auto full = list.page_image->get(*list.store, *list.page_ref, options.alpha)) {
        if (auto fast = image_page_from(*full, *plan)) return std::move(*fast);
      }
    }
  }
  auto pixmap = render::render_display_list(list.recording(), options);
  if (!pixmap) return fail(ApiError::from_render(std::move(pixmap.error())));
  return std::move(*pixmap);
}

TextPage display_list_textpage(const DisplayList& list, std::uint32_t flags) {
  return text::layout::build_text_page(list.capture.glyphs, list.capture.images, list.rect, list.rotation, list.rect,
                                       std::nullopt, flags);
}

}  // namespace pagewren::api
