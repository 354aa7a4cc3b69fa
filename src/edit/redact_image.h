#pragma once
// What redaction does to image XObjects, worked out before anything is
// written: the samples to set to zero and store again, the blanked copies
// to add, the images to delete, and the resource entries to remove.
//
// An image drawn in part under an area keeps being drawn; its samples under
// the areas become 0 (and those of its soft mask). That happens in the
// image itself when only this page reaches it and it is drawn once there
// (else in its first draw); every other draw under an area gets a copy of
// its own, so that other pages and other placements keep showing the
// image. An image whose every draw on the page was cut out is deleted
// (with masks that nothing else uses) when the only references to it are
// entries of /XObject dictionaries that this page alone uses, which lose
// them; when only this page reaches it otherwise, all its samples become 0
// and its masks are dropped from it; when something else reaches it, it
// stays as it is. Samples are read through the image decoders, whatever
// the filters (JPEG, JPEG 2000, JBIG2, CCITT, ASCII85 ...), colour space and
// depth, and stored back with the same size and colour space (a JPEG as a
// JPEG of the same quality, the rest Flate-encoded; a JPEG 2000 image in an
// /Indexed space as its indices, its /SMaskInData alpha as a soft mask of
// its own); masks (/SMask, or a /Mask stream) are blanked alike, and a mask
// that other images use too is copied rather than changed. Only an image that
// cannot be decoded fails, with RedactionFailed and a text naming it.
//
// Finding out whether anything else reaches an image reads every object of
// the document once (PagePrivacy); only pages whose areas meet an image or
// change a form do.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "content/content_trace.h"
#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/redact_plan.h"

namespace pagewren::edit::redact {

// A stream to store under its number, its bytes encoded as /Filter says.
struct StreamWrite {
  std::uint32_t number = 0;
  core::Dictionary dict;
  core::Bytes bytes;
};

// The entries of the /XObject dictionary reached from an object through
// `path` (keys of dictionaries written directly) that refer to `image`.
struct XObjectRemoval {
  std::vector<core::Name> path;
  std::uint32_t image = 0;
};

// A blanked copy of an image for one draw (the Do at `op` of traced
// content `content`, which draws it as `name`), when the image itself must
// stay as it is for something else that shows it. Stored as new objects,
// the mask first (the copy's /SMask or /Mask names it).
// With `in_place` set it is the image itself, stored under that number,
// whose mask alone is a new object.
struct ImageCopy {
  std::optional<std::uint32_t> in_place;
  std::uint32_t content = 0;
  std::uint32_t op = 0;
  core::Name name;
  StreamWrite image;                // number unset
  std::optional<StreamWrite> mask;  // number unset
  core::Name mask_key;              // "SMask" or "Mask"
};

struct ImageWrites {
  std::vector<StreamWrite> streams;
  std::vector<ImageCopy> copies;
  std::vector<std::uint32_t> deletions;
  std::map<std::uint32_t, std::vector<XObjectRemoval>> removals;  // by the object holding the entries
};

// Which XObjects (and masks) of a page's trace nothing but this page
// reaches: every reference to one is an entry of an /XObject dictionary
// that a content of the page looks names up in, no other object refers to
// that dictionary or to the objects on the way to it, and a form holding it
// is itself this page's alone. Resources inherited from the page tree are
// taken as shared. The first question reads every object of the document
// once; a page that asks none reads nothing.
class PagePrivacy {
 public:
  PagePrivacy(core::DocumentStore& store, const content::interp::ContentTrace& trace, core::ObjectRef page);
  ~PagePrivacy();
  PagePrivacy(const PagePrivacy&) = delete;
  PagePrivacy& operator=(const PagePrivacy&) = delete;

  bool is_private(std::uint32_t number) const;
  // Private, and each dictionary that refers to it does so by as many
  // entries as it has naming it: removing those entries frees it.
  bool deletable(std::uint32_t number) const;
  // Whether `referrer` is the one object referring to `target`, once.
  bool only_referrer(std::uint32_t target, std::uint32_t referrer) const;
  // The entries naming the object, by the object that holds each.
  struct Removal {
    std::uint32_t owner = 0;
    XObjectRemoval removal;
  };
  std::vector<Removal> removals(std::uint32_t number) const;

 private:
  struct State;
  const State& state() const;
  bool private_within(std::uint32_t number, std::vector<std::uint32_t>& asking) const;

  core::DocumentStore& store_;
  const content::interp::ContentTrace& trace_;
  core::ObjectRef page_;
  mutable std::unique_ptr<State> state_;
};

core::Result<ImageWrites> plan_image_writes(core::DocumentStore& store, const Plan& plan,
                                            std::span<const core::Rect> areas, const PagePrivacy& privacy);

// Removes the entries from an object's dictionary (a copy the caller
// writes back).
void apply_removals(core::Dictionary& dict, const std::vector<XObjectRemoval>& removals);

// Walks the references held in `root` (through arrays and dictionaries, a
// stream by its dictionary), calling f(number) for each; f returning true
// ends the walk, which then returns true. `stack` is scratch space the
// caller may keep across calls.
template <class F>
bool any_reference(const core::PdfObject& root, std::vector<const core::PdfObject*>& stack, F&& f) {
  stack.assign(1, &root);
  while (!stack.empty()) {
    const core::PdfObject* o = stack.back();
    stack.pop_back();
    if (auto r = o->as_ref()) {
      if (f(r->num)) return true;
    } else if (const core::Array* a = o->as_array()) {
      for (const core::PdfObject& item : *a) stack.push_back(&item);
    } else if (const core::Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [key, value] : *d) stack.push_back(&value);
    }
  }
  return false;
}

// The samples of an image, decoded, with what blanking needs: rows from
// the top, each `row_bytes` long, samples of `bits` bits packed from the
// most significant bit.
struct Samples {
  std::uint32_t number = 0;
  core::Dictionary dict;  // as it will be stored (the decoders' filters gone)
  core::Bytes data;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t components = 1;
  std::uint64_t bits = 8;
  std::uint64_t row_bytes = 0;
  // The JPEG the samples came from (stored back as a JPEG made like it).
  std::optional<core::Bytes> jpeg;
  // The alpha channel of a JPEG 2000 image with /SMaskInData, one byte a
  // pixel: it becomes a soft mask of its own.
  std::optional<core::Bytes> alpha;
};

// The decoded samples of image `number`, through the image decoders (every
// filter and colour space they read). RedactionFailed "image under rect has
// no /Width" or "... /Height" when the entry is not an integer held
// directly, and a text naming the image when it cannot be decoded.
core::Result<Samples> load_samples(core::DocumentStore& store, std::uint32_t number);

// Sets to 0 the samples under the areas of an image drawn with `ctm`.
// RedactionFailed naming the image for a matrix whose determinant is
// exactly 0.
core::Status blank_under(Samples& samples, const core::Matrix& ctm, std::span<const core::Rect> areas);

// The samples stored again, the same size and colour space, without
// /DecodeParms: as a JPEG made like the one they came from (its
// quantisation tables, so its quality) when they came from a grey or YCbCr
// JPEG, else Flate-encoded.
StreamWrite encode_samples(Samples samples);

}  // namespace pagewren::edit::redact

namespace pagewren::edit::redact {

// The inline image at position `op` of `content` (as the trace counts
// positions) written anew, "BI ... ID ... EI" and a line feed, with its
// samples under the areas (placed by `ctm`) set to 0: the same size and
// colour space, Flate-encoded under ASCIIHex (so that no byte of the data
// can end it early). `resources` are those the content looks its colour
// spaces up in. RedactionFailed naming it when it cannot be decoded.
core::Result<std::string> blanked_inline_image(core::DocumentStore& store, core::BytesView content, std::uint32_t op,
                                               const core::Dictionary& resources, const core::Matrix& ctm,
                                               std::span<const core::Rect> areas);

}  // namespace pagewren::edit::redact
