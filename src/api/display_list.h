#pragma once
// Display lists: a page recorded once and used later without its document.
//
// get_displaylist runs the content interpreter's recording run over a
// detached snapshot of the document store: the page's drawing operations in
// paint order (contents, then the annotations' appearances when asked),
// the interpreter's capture (glyphs and image placements, for text pages),
// the crop box and /Rotate, and an image store that holds a private copy of
// every recorded image. Nothing that happens to the document afterwards
// (edits, saves, closing it) reaches a recording; it is immutable and
// shared by reference counting between the Python objects, replay events
// and text pages that use it, and may be read from several threads at once.
//
// The recording's images live in one store (render::KeptImages, shared by
// the recording's renders, its text pages and its payloads): an image is
// decoded when a render, a text writer or a payload first asks for it, and
// every use draws from that one decode (placements of one image XObject
// share it; concurrent callers wait for it). The store is bounded by
// render::kKeptImageBytes over everything it keeps (decoded pixels,
// resampled placements, the images as text writers want them, the image of
// an image-only page), beside which one larger item of at most
// render::kMaxLargeItemBytes may stay; what leaves it is decoded again when
// next asked for.
//
// Errors: only taking the snapshot can fail get_displaylist (a poisoned
// store lock). The payload queries fail with Decode "recorded image payload
// could not be decoded" and the Syntax texts of font_payload; an index
// outside the operations or an operation of another kind is not an error.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "api/page_render.h"
#include "api/pixmap.h"
#include "api/text.h"
#include "content/interp.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "render/kept_images.h"
#include "render/render.h"
#include "render/target.h"

namespace pagewren::api {

using content::interp::DisplayOp;
using content::interp::PathItem;
namespace display = content::interp::display;

// One image of a recording: an image stream of the store's private scratch
// document (or held in place, for inline images), decoded on first use
// through the recording's kept images under `key` (the key renders of the
// recording find it by, when they draw it).
class LazyImage {
 public:
  LazyImage(core::PdfObject object, core::StoreHandle scratch, bool has_mask,
            std::shared_ptr<render::KeptImages> kept, render::KeptImages::Key key)
      : object_(std::move(object)),
        scratch_(std::move(scratch)),
        has_mask_(has_mask),
        kept_(std::move(kept)),
        key_(key) {}
  LazyImage(const LazyImage&) = delete;
  LazyImage& operator=(const LazyImage&) = delete;

  // The image as the text writers want it (PNG for decoded streams, the
  // image's own format where extraction passes it through); none when it
  // cannot be decoded. Kept with the recording's images.
  std::optional<TextImageData> data() const;
  // The image dictionary names a /SMask or a /Mask.
  bool has_mask() const { return has_mask_; }

 private:
  std::optional<TextImageData> decode() const noexcept;
  // The image's colours as extraction builds them, taken from the
  // recording's decode of the image.
  image::Result<image::Pixmap> pixmap(const core::Dictionary& dict, core::BytesView stored) const;

  core::PdfObject object_;
  core::StoreHandle scratch_;
  bool has_mask_ = false;
  std::shared_ptr<render::KeptImages> kept_;
  render::KeptImages::Key key_ = 0;
};

// The images of a recording under "snapshot-image-{n}", n the placement's
// position among the recording's image placements.
class DisplayImageStore final : public TextImageSource {
 public:
  // Copies the recorded images into a scratch document; images that cannot
  // be prepared are missing. `objects` holds, per placement, the colour
  // space a resource name resolved to while recording (or nothing). `ops`
  // are the recording's own operations (its inline images are named in the
  // kept images by their place), the store keeps at most `budget` bytes.
  static std::shared_ptr<const DisplayImageStore> build(
      const core::StoreHandle& store, std::span<const DisplayOp> ops,
      std::span<const content::interp::ImageMark> image_refs,
      std::span<const std::optional<core::PdfObject>> objects, std::size_t budget = render::kKeptImageBytes);

  std::optional<TextImageData> image_data(std::optional<std::string_view> key) const override;
  std::optional<core::Matrix> image_transform(std::optional<std::string_view>) const override {
    return std::nullopt;
  }
  // The entry under `key` (shared by placements of one image); null when
  // there is none.
  std::shared_ptr<const LazyImage> entry(std::string_view key) const;
  bool has_mask(std::string_view key) const;
  std::size_t size() const { return images_.size(); }
  // Where every decoded image of the recording is kept.
  const std::shared_ptr<render::KeptImages>& kept() const { return kept_; }

 private:
  std::unordered_map<std::string, std::shared_ptr<const LazyImage>> images_;
  std::shared_ptr<render::KeptImages> kept_;
};

// One recorded page.
struct DisplayList {
  std::vector<DisplayOp> ops;
  // Operations from here on are the annotations' appearances.
  std::size_t annotations_at = 0;
  // The crop box and the /Rotate (0, 90, 180 or 270) at recording time;
  // they orient every use of the recording.
  core::Rect rect;
  std::int32_t rotation = 0;
  // Glyphs and image placements, the placements keyed "snapshot-image-{n}".
  content::interp::PageCapture capture;
  // Per text operation its glyphs in the capture; per placement whether it
  // has an image operation and which.
  std::vector<content::interp::TextRun> text_runs;
  std::vector<content::interp::ImageMark> image_refs;
  // The detached snapshot the operations refer to.
  core::StoreHandle store;
  std::shared_ptr<const DisplayImageStore> images;
  // The recorded page in the snapshot, for replays of an image-only page,
  // which take the road of Page::get_pixmap (its image kept with the
  // recording's images).
  std::optional<core::ObjectRef> page_ref;
  // What replays keep for later replays (fonts; the images of `images`).
  std::shared_ptr<render::Kept> kept = std::make_shared<render::Kept>();

  render::Recording recording() const {
    return render::Recording{ops, annotations_at, rect, rotation, store, kept.get()};
  }
};
using SharedDisplayList = std::shared_ptr<const DisplayList>;

// Records the page (with the annotations' appearances when `annots`). A
// page whose dictionary cannot be read gives an empty recording with the
// page's rect and rotation.
Result<SharedDisplayList> get_displaylist(const Page& page, bool annots);

// The page's dictionary with its inherited /Resources put in; none when it
// cannot be resolved.
std::optional<core::Dictionary> page_dict_with_resources(core::DocumentStore& store, core::ObjectRef page);

// A recorded image or font program: its format name and bytes.
struct Payload {
  std::string format;
  core::Bytes bytes;
};

// The image of an image operation: none for another kind of operation or
// an index past the end; Decode "recorded image payload could not be
// decoded" when it has no usable image.
Result<std::optional<Payload>> image_payload(const DisplayList& list, std::uint64_t op_index);

// The embedded font program of a text operation's font (through the first
// descendant of a composite font): none for another kind of operation, an
// index past the end, or a font without /FontFile, /FontFile2 or
// /FontFile3. The format is the program stream's /Subtype, else "Type1",
// "TrueType" or "FontFile3". Syntax "invalid DescendantFonts", "invalid
// descendant font", "invalid FontDescriptor", "invalid embedded font
// stream"; store errors through ApiError::from_core.
Result<std::optional<Payload>> font_payload(const DisplayList& list, std::uint64_t op_index);

// The recording rendered like Page::get_pixmap renders the page; an
// image-only page takes the same fast road, its image decoded once per
// recording.
// With `notes`, the images that decoded only in part are told there.
Result<ApiPixmap> display_list_pixmap(const DisplayList& list, const RenderOptions& options,
                                      std::vector<std::string>* notes = nullptr);

// The text page of the recorded glyphs and placements, clipped to the
// recorded rect, as a page's text page is built.
TextPage display_list_textpage(const DisplayList& list, std::uint32_t flags);

}  // namespace pagewren::api
