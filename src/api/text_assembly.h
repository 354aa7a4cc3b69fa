#pragma once
// Text pages assembled from several sources: a target text page with the
// text of a recording (or of a freshly recorded page) appended, and the
// image store such a page carries.
//
// A TextPageImageStore keeps, per block, the flags the block was laid out
// with (each block is written with its own flags), per image key the image
// (held, or a key into a recording's image store, decoded there on demand)
// with its mask flag, and where appended images were placed. Appended
// image blocks are renamed "append-image-{n}", n counting up from the
// number of images held and skipping names already taken, so a name is
// never given twice.
//
// Only promote_target_images fails (an image block of the page that cannot
// be resolved); everything else is plain computation on the caller's
// thread. A store is changed only while its page is being assembled, by
// the one call that assembles it, and read-only afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/display_list.h"
#include "api/error.h"
#include "api/image_info.h"
#include "api/text.h"
#include "core/geometry.h"

namespace pagewren::api {

// An image of a recording's image store, by its key there.
struct StoreImage {
  std::string key;
  std::shared_ptr<const DisplayImageStore> store;
};

struct TextPageImage {
  std::variant<TextImageData, StoreImage> image;
  bool has_mask = false;  // the image names a /SMask or a /Mask
};

class TextPageImageStore final : public TextImageSource {
 public:
  std::vector<std::uint32_t> block_flags;
  std::unordered_map<std::string, TextPageImage> images;
  std::unordered_map<std::string, core::Matrix> transforms;

  std::optional<TextImageData> image_data(std::optional<std::string_view> key) const override;
  std::optional<core::Matrix> image_transform(std::optional<std::string_view> key) const override;
  bool has_mask(std::string_view key) const;
};

// A text page with its own image store: what extension and replay make.
struct TextPageSnapshot {
  TextPage text;
  TextPageImageStore images;
};

// Appends `blocks` to the store's bookkeeping: without flag 4 the image
// blocks are dropped first; every remaining image block with a key is
// renamed "append-image-{n}" and refers to its image in `source` (with its
// placement from `transforms` when there is one); each remaining block adds
// `flags` to the block flags.
void append_images(TextPageImageStore& store, std::vector<text::TextBlock>& blocks,
                   const std::shared_ptr<const DisplayImageStore>& source, std::uint32_t flags,
                   const std::unordered_map<std::string, core::Matrix>& transforms);

// The store of a text page built from a recording (its blocks are renamed
// in place as append_images does).
TextPageImageStore image_store(std::vector<text::TextBlock>& blocks,
                               const std::shared_ptr<const DisplayImageStore>& source, std::uint32_t flags);

// `page` appended to the target: its blocks through append_images, then
// numbered on from the target's last block.
void extend(TextPageSnapshot& target, TextPage page, const std::shared_ptr<const DisplayImageStore>& source,
            std::uint32_t flags, const std::unordered_map<std::string, core::Matrix>& transforms);

// The store of a text page built from `page`: every keyed image block's
// image read from the page and held, the block flags 71 for every block.
// Decode "cannot promote an unresolved inline target image" and "cannot
// promote target image {key}".
Result<TextPageImageStore> promote_target_images(const Page& page, const TextPage& textpage);

// The target with the text of `page` (recorded with its annotations) laid
// out through the page's orientation followed by `matrix` into the target's
// (0, 0, width, height), appended with `flags`.
Result<TextPageSnapshot> extend_with_page(TextPageSnapshot target, const Page& page, std::uint32_t flags,
                                          const core::Matrix& matrix);

// The target with the text of the selected operations of a recording (as
// replay_textpage lays them out into the target's (0, 0, width, height))
// appended; none when the selection has no text and no image.
std::optional<TextPageSnapshot> extend_with_replay(TextPageSnapshot target, const DisplayList& list,
                                                   std::span<const std::uint64_t> selection, std::uint32_t flags,
                                                   const core::Matrix& matrix);

// An assembled page in the form `format`: "text" and "blocks" block by
// block, each with its own flags (blocks beyond the flags are left out);
// any other form as extract writes it with flags 4.
TextOutput extract_dispatch(const TextPageImageStore& store, const TextPage& textpage, std::string_view format);

// The blocks of an assembled page for the dictionary forms, with every
// image block (its data from the store).
std::vector<text::OutputBlock> assembled_blocks(const TextPage& textpage, const TextPageImageStore& store);
// The blocks of a text page of a recording for the dictionary forms, image
// blocks only when `flags` include 4.
std::vector<text::OutputBlock> recorded_blocks(const TextPage& textpage, std::uint32_t flags,
                                               const DisplayImageStore& store);
// The image information records of a text page of a recording laid out
// with `flags`: those of its image blocks when the flags include 4.
std::vector<ImgInfo> recorded_imginfo(const TextPage& textpage, std::uint32_t flags, const DisplayImageStore& store);

// The image information records of the image output blocks collected from
// `textpage` (a text page of a recording) with `store` as the source; the
// mask flag is that of the image key of the page's block of that number.
std::vector<ImgInfo> imginfo_from_images(std::span<const text::OutputBlock> blocks, const TextPage& textpage,
                                         const DisplayImageStore& store);
// The same for an assembled page, its blocks collected with every image.
std::vector<ImgInfo> imginfo_from_blocks(const TextPageImageStore& store, const TextPage& textpage);

}  // namespace pagewren::api
