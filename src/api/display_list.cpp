/*
 * Records a page as a list of operations with its images set aside for decoding on demand, then
 * answers renders, text pages and payload queries from that recording. get_displaylist detaches a
 * snapshot, runs the interpreter over it and builds the image store from the result. A placement's
 * position among the recorded marks is the thread through it all: the store files its image under
 * a key made from that number, and image_payload forms the same key again to find it. Decoding
 * waits until an image is asked for and goes through one KeptImages object, which the list also
 * hands to its renders.
 */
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

// The number counts every recorded mark, including those the store skips, so keys can have gaps:
// with mark 1 skipped, the keys end in 0 and 2. Renumbering would break the lookup in
// image_payload.
std::string image_key(std::size_t n) { return std::string(kImageKeyPrefix) + std::to_string(n); }

// An inline image's abbreviated keys that decoding reads under their full
// names; the abbreviation replaces a full-name entry.
void expand_inline_keys(Dictionary& d) {
  for (auto [abbreviated, full] : {std::pair{"CS", "ColorSpace"}, {"F", "Filter"}, {"DP", "DecodeParms"}}) {
    // The short key stays in the dictionary beside the full one; only the value under the full
    // name changes.
    if (const PdfObject* v = d.get(abbreviated)) d.set(full, *v);
  }
}

bool names_a_mask(const Dictionary& d) { return d.contains("SMask") || d.contains("Mask"); }

// The colours of a pixmap whose alpha decoding added (its soft mask): what
// the image's own samples gave before the mask.
image::Result<image::Pixmap> without_alpha(const image::Pixmap& p) {
  // The source steps p.n samples per pixel but only the colours are copied. For RGB with alpha, n
  // is 4 and colours is 3, so a 2 by 1 pixmap of 8 bytes becomes 6.
  const std::size_t colours = p.color_components();
  const std::size_t width = p.width;
  std::vector<std::uint8_t> out(width * p.height * colours);
  const std::uint8_t* src = p.bytes().data();
  std::uint8_t* dst = out.data();
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // Rows are found by stride, so padding at a row's end is left behind and the output is tightly
    // packed.
    const std::uint8_t* row = src + y * p.stride;
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < colours; ++c) *dst++ = row[x * p.n + c];
    }
  }
  return image::pixmap::from_samples8(p.width, p.height, p.colorspace, false, std::move(out));
}

struct RefHash {
  std::size_t operator()(const core::ObjectRef& r) const noexcept {
    // The shift leaves the low 16 bits to the generation, so number and generation do not overlap
    // while the generation fits there: 5 0 gives 327680 and 5 1 gives 327681.
    return core::SeededHash{}(std::uint64_t{r.num} << 16 | r.gen);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Images

std::optional<TextImageData> LazyImage::data() const {
  using Data = std::optional<TextImageData>;
  // The lambda returns the value with its size in bytes. A failed decode is handed over in the
  // same way, as an empty optional counted as 0 bytes.
  auto kept = kept_->derived<Data>(key_, [this] {
    auto made = std::make_shared<const Data>(decode());
    const std::size_t bytes = *made ? (*made)->image.size() : 0;
    return std::pair{std::shared_ptr<const Data>(std::move(made)), bytes};
  });
  // Returned as a copy, so the caller's bytes do not depend on what the kept images hold later.
  return *kept;
}

// Both roads of decode end here: load_image calls back into it for a referenced image, and an
// inline stream is passed directly. The painter's decode is tried first, because a render of the
// recording may already have made it under the same key.
image::Result<image::Pixmap> LazyImage::pixmap(const core::Dictionary& dict, core::BytesView stored) const {
  // A bare operation with just the dictionary and the stored bytes, built to call the painter's
  // decoder outside a render.
  display::Image op;
  op.dict = dict;
  op.data = core::Bytes(stored);
  auto drawable = kept_->drawable(
      key_, [&] { return render::decode_drawable(*scratch_, op); }, render::expected_bytes(*scratch_, dict));
  if (drawable) {
    // A pixmap without a soft mask is returned as it is. One with a soft mask loses the alpha, and
    // a stencil is turned into a pixmap with the help of the dictionary. A drawable with neither
    // falls through to extraction below.
    if (drawable->pixmap && !drawable->soft_masked) return *drawable->pixmap;
    if (drawable->pixmap) return without_alpha(*drawable->pixmap);
    if (drawable->stencil) return image::codecs::image_pixmap_from_decoded(*scratch_, dict, *drawable->stencil);
  }
  // What the painter cannot draw may still be an image to extraction.
  return image::codecs::image_pixmap_from_stream(*scratch_, dict, stored);
}

// Being noexcept, this turns every failure, exceptions included, into an empty result, so data()
// has just one kind of failure to pass on.
std::optional<TextImageData> LazyImage::decode() const noexcept {
  try {
    if (!scratch_) return std::nullopt;
    // A reference means the image is an object of the scratch document. load_image then does the
    // work and calls pixmap for the colours when it needs them.
    if (auto ref = object_.as_ref()) {
      return PageImageSource::load_image(
          *scratch_, ref->num, [this](const core::Dictionary& dict, core::BytesView stored) { return pixmap(dict, stored); });
    }
    // What is left is an inline image held as a stream in place. It has no object number for
    // load_image, so its fields are filled in by hand below.
    const core::PdfStream* stream = object_.as_stream();
    if (stream == nullptr) return std::nullopt;
    // The raw bytes are still encoded: pixmap applies the dictionary's filters itself.
    auto raw = scratch_->stream_raw_bytes(stream->body);
    if (!raw) return std::nullopt;
    const core::Bytes bytes = raw->to_bytes();
    auto colours = pixmap(stream->dict, bytes);
    if (!colours) return std::nullopt;
    auto png = image::pixmap::encode_png_vec(*colours);
    if (!png) return std::nullopt;
    TextImageData out;
    out.ext = "png";
    out.image.assign(png->begin(), png->end());
    // Counts the colours without alpha, so RGB gives 3.
    out.n = colours->color_components();
    out.bpc = 8;
    out.width = colours->width;
    out.height = colours->height;
    // The resolution is a fixed 96 in both directions; nothing is read from the image for it.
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
    std::span<const content::interp::ImageMark> image_refs, std::span<const std::optional<PdfObject>> objects,
    std::size_t budget) {
  auto out = std::make_shared<DisplayImageStore>();
  // Set before the early returns below, so a store that ends up without images still has a kept()
  // to share with the renders.
  out->kept_ = std::make_shared<render::KeptImages>(budget);
  struct Prepared {
    std::string key;
    bool xobject = false;
    bool has_mask = false;
    // Where the placement's decode is kept: an XObject copied as it is
    // shares the renders' decode of it; an inline image is named for the
    // renders; an XObject with a colour space put in is decoded for text
    // pages alone.
    render::KeptImages::Key kept_key = 0;
  };
  // The two vectors grow in step: each placement that passes the checks adds one entry to both,
  // and the loop over the copied objects relies on index i meaning the same placement in each.
  std::vector<Prepared> prepared;
  std::vector<PdfObject> to_copy;
  for (std::size_t n = 0; n < image_refs.size(); ++n) {
    const auto [recorded, op_index] = image_refs[n];
    // A mark with recorded 0 has no image operation, so its op_index must not be used.
    if (recorded == 0 || op_index >= ops.size()) continue;
    const auto* image = std::get_if<display::Image>(&ops[op_index]);
    if (image == nullptr) continue;
    const bool xobject = image->object_number.has_value();
    // The list of colour spaces may be shorter than the list of marks; a placement past its end
    // counts as having none.
    const std::optional<PdfObject>* resolved_space = n < objects.size() && objects[n] ? &objects[n] : nullptr;
    // Adding n gives each placement a key of its own in the inline range. An untouched XObject
    // swaps it for the key of its object number below.
    render::KeptImages::Key kept_key = render::KeptImages::kFirstInlineKey + n;
    // The operation is named by its address, so ops must already be in its final vector and stay
    // there. get_displaylist moves the operations into the list before calling build for this
    // reason.
    if (!xobject) out->kept_->name_inline(image, kept_key);
    if (xobject && resolved_space == nullptr) {
      kept_key = render::KeptImages::xobject_key(*image->object_number);
      to_copy.emplace_back(core::ObjectRef{*image->object_number, 0});
    } else {
      Dictionary dict = image->dict;
      // The order matters. An inline /CS naming a resource is first copied to /ColorSpace, then
      // the colour space found while recording replaces that name, which would mean nothing in the
      // scratch document.
      if (!xobject) expand_inline_keys(dict);
      if (resolved_space) dict.set("ColorSpace", **resolved_space);
      to_copy.emplace_back(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(image->data)}, std::move(dict)});
    }
    // The mask flag comes from the recorded dictionary, so has_mask can answer without decoding.
    prepared.push_back({image_key(n), xobject, names_a_mask(image->dict), kept_key});
  }
  // Nothing to copy, a missing store or a failed copy all give a valid store with no entries, not
  // a null pointer.
  if (to_copy.empty() || !store) return out;
  auto copied = edit::merge::copy_pages_to_scratch(store, to_copy);
  if (!copied) return out;
  core::StoreHandle scratch = copied->store;
  std::unordered_map<core::ObjectRef, std::shared_ptr<const LazyImage>, RefHash> by_ref;
  // Bounded by both lengths, and an object that was not copied drops out alone without shifting
  // the others.
  for (std::size_t i = 0; i < prepared.size() && i < copied->objects.size(); ++i) {
    std::optional<PdfObject>& object = copied->objects[i];
    if (!object) continue;
    // An XObject with a colour space put in arrives as a direct stream. Adding it to the scratch
    // document gives it a number, so decode takes the load_image road as for other XObjects;
    // inline images stay streams.
    if (prepared[i].xobject && object->is_stream()) {
      auto added = scratch->add_object(std::move(*object));
      if (!added) continue;
      object = PdfObject(*added);
    }
    std::shared_ptr<const LazyImage> image;
    if (auto ref = object->as_ref()) {
      // Indexing inserts a null pointer for a new reference, filled in just below. Later
      // placements with the same reference take that LazyImage, each under its own key.
      auto& shared = by_ref[*ref];
      if (!shared) {
        shared = std::make_shared<const LazyImage>(*object, scratch, prepared[i].has_mask, out->kept_,
                                                   prepared[i].kept_key);
      }
      image = shared;
    } else {
      image = std::make_shared<const LazyImage>(std::move(*object), scratch, prepared[i].has_mask, out->kept_,
                                                prepared[i].kept_key);
    }
    out->images_.insert_or_assign(std::move(prepared[i].key), std::move(image));
  }
  return out;
}

std::shared_ptr<const LazyImage> DisplayImageStore::entry(std::string_view key) const {
  auto it = images_.find(std::string(key));
  return it == images_.end() ? nullptr : it->second;
}

// No key, an unknown key and an image that does not decode all give an empty result.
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
  // The resources found through the page tree replace any entry of the page's own dictionary; when
  // the lookup gives nothing, the dictionary stays as it was.
  if (auto resources = core::pagetree::resources(store, page)) dict->set("Resources", PdfObject(std::move(*resources)));
  return dict;
}

Result<SharedDisplayList> get_displaylist(const Page& page, bool annots) {
  if (!page.store) return fail(ApiError::syntax("page index " + std::to_string(page.index) + " out of range"));
  // Everything below reads the detached snapshot, never page.store. The page's reference is used
  // unchanged in it.
  auto detached = page.store->snapshot();
  if (!detached) return fail(ApiError::from_core(std::move(detached.error())));
  auto list = std::make_shared<DisplayList>();
  list->store = std::move(*detached);
  core::DocumentStore& store = *list->store;
  content::interp::SnapshotCapture recorded;
  // When the dictionary cannot be read, recorded stays empty and the remaining steps run on empty
  // vectors.
  if (auto dict = page_dict_with_resources(store, page.page_ref)) {
    recorded = content::interp::capture_page_with_snapshots(content::interp::new_interpreter(list->store), *dict,
                                                            annots);
  }
  // The images are named by the operations' places in the list.
  list->ops = std::move(recorded.display_ops);
  // Must follow the move of the operations and come before image_marks is moved away below, since
  // build reads both.
  list->images = DisplayImageStore::build(list->store, list->ops, recorded.image_marks, recorded.image_payloads);
  // Links the renders to the same kept images as the text pages and payloads; recording() passes
  // list->kept on.
  list->kept->images = list->images->kept();
  // Clamped so that the start of the annotations is at most the end of the operations.
  list->annotations_at = std::min(recorded.annotations_at, list->ops.size());
  list->capture = std::move(recorded.capture);
  list->text_runs = std::move(recorded.text_runs);
  list->image_refs = std::move(recorded.image_marks);
  list->rect = core::pagetree::cropbox(store, page.page_ref);
  list->rotation = static_cast<std::int32_t>(render::page_rotation(store, page.page_ref));
  // page_ref doubles as the switch for the fast road in display_list_pixmap: it is set for
  // image-only pages alone.
  if (is_image_only(Page{list->store, page.index, page.page_ref})) list->page_ref = page.page_ref;
  return list;
}

// ---------------------------------------------------------------------------
// Payloads

Result<std::optional<Payload>> image_payload(const DisplayList& list, std::uint64_t op_index) {
  if (op_index >= list.ops.size() || !std::holds_alternative<display::Image>(list.ops[op_index])) {
    return std::optional<Payload>{};
  }
  // Searches for the mark that points at this operation. If mark 2 names operation 7, a query for
  // 7 reads the image ending in 2.
  for (std::size_t n = 0; n < list.image_refs.size(); ++n) {
    const auto [recorded, index] = list.image_refs[n];
    if (recorded == 0 || index != op_index) continue;
    if (list.images) {
      if (auto data = list.images->image_data(image_key(n))) {
        return std::optional<Payload>(Payload{std::move(data->ext), std::move(data->image)});
      }
    }
    // The first matching mark decides; if its image is missing or fails to decode, the query ends
    // in the error below.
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

  // A composite font keeps its descriptor in the descendant, so that dictionary replaces the
  // font's before the descriptor is looked up. Simple fonts skip this block.
  auto descendants = store.dict_get(font, "DescendantFonts");
  if (!descendants) return fail(ApiError::from_core(std::move(descendants.error())));
  if (*descendants) {
    const core::Array* array = (*descendants)->as_array();
    if (array == nullptr || array->empty()) return fail(ApiError::syntax("invalid DescendantFonts"));
    // The first entry may be a dictionary written in place or a reference; both end up in first.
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

  // The first key present decides. If its value is not a stream the query fails, without trying
  // the later keys.
  for (auto [key, format] : {std::pair{"FontFile", "Type1"}, {"FontFile2", "TrueType"}, {"FontFile3", "FontFile3"}}) {
    if (!fd->contains(key)) continue;
    auto program = store.dict_get(*fd, key);
    if (!program) return fail(ApiError::from_core(std::move(program.error())));
    const core::PdfStream* stream = *program ? (*program)->as_stream() : nullptr;
    if (stream == nullptr) return fail(ApiError::syntax("invalid embedded font stream"));
    Payload out;
    out.format = format;
    // A /Subtype on the stream wins over the table's name, so a /FontFile3 with /Subtype /Type1C
    // reports "Type1C". A name that is not valid UTF-8 is ignored.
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

Result<ApiPixmap> display_list_pixmap(const DisplayList& list, const RenderOptions& options,
                                      std::vector<std::string>* notes) {
  // Checked ahead of both roads, so a bad clip fails alike on either.
  if (auto ok = check_clip(list.rect, list.rotation, options); !ok) return fail(std::move(ok.error()));
  if (list.page_ref && list.store && list.images && list.images->kept()) {
    // The list does not keep the page's index, so 0 fills the field; the page is found by its
    // reference.
    const Page page{list.store, 0, *list.page_ref};
    if (auto plan = image_page_plan(page, options)) {
      // The page's image at full size, decoded once while it stays kept.
      core::DocumentStore& store = *list.store;
      const core::ObjectRef ref = *list.page_ref;
      const bool alpha = options.alpha;
      auto full = list.images->kept()->page_image(
          alpha,
          [&]() -> std::optional<image::Pixmap> {
            const std::optional<core::Dictionary> dict = core::resolve_dict(store, ref);
            if (!dict) return std::nullopt;
            // An image that decoded only in part takes the full render,
            // which tells of it every time.
            std::string damage;
            // Rendered at scale 1.0 whatever the options ask, so one kept image can serve
            // differing requests; image_page_from applies the plan to it.
            auto decoded = image::getpixmap::render_image_page(store, *dict, alpha, 1.0, &damage);
            if (!decoded || !damage.empty()) return std::nullopt;
            return std::move(*decoded);
          },
          UINT64_MAX);
      if (full) {
        // No full image, or one that cannot serve the plan, is not an error: control drops to the
        // general render below.
        if (auto fast = image_page_from(*full, *plan)) return std::move(*fast);
      }
    }
  }
  // Only this road receives notes. The fast road has none to give, as it turns damaged images
  // away.
  auto pixmap = render::render_display_list(list.recording(), options, notes);
  if (!pixmap) return fail(ApiError::from_render(std::move(pixmap.error())));
  return std::move(*pixmap);
}

TextPage display_list_textpage(const DisplayList& list, std::uint32_t flags) {
  // Works from the capture alone: neither the interpreter nor the store is needed, and no image is
  // decoded here.
  return text::layout::build_text_page(list.capture.glyphs, list.capture.images, list.rect, list.rotation, list.rect,
                                       std::nullopt, flags);
}

}  // namespace pagewren::api
