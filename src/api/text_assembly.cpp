/*
 * Builds text pages whose blocks come from more than one source and turns them into output. Blocks
 * laid out from a recording go through append_images, which gives keyed image blocks new keys and
 * notes under each key where the image is held; extend then numbers the blocks and moves them onto
 * the target. Two things must stay in step: entry i of block_flags belongs to block i of the page,
 * and the key of an image block must be the one its image is stored under. Output depends on the
 * first for per-block flags and on the second for image data and masks.
 */
#include "api/text_assembly.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "api/replay.h"
#include "text/layout.h"
#include "text/output/records.h"

namespace pagewren::api {

namespace {

// Chosen by component count alone, so a count outside 1, 3 and 4, such as 2, gives an empty name.
std::string_view device_space_name(std::int32_t n) {
  switch (n) {
    case 1: return "DeviceGray";
    case 3: return "DeviceRGB";
    case 4: return "DeviceCMYK";
    default: return "";
  }
}

// Image information of the image blocks among `blocks`; `mask_of(key)`
// gives an image key's mask flag.
template <class MaskOf>
std::vector<ImgInfo> image_records(std::span<const text::OutputBlock> blocks, const TextPage& textpage,
                                   MaskOf&& mask_of) {
  std::vector<ImgInfo> out;
  for (const text::OutputBlock& block : blocks) {
    const auto* image = std::get_if<text::OutputImageBlock>(&block);
    if (image == nullptr) continue;
    ImgInfo r;
    // Going through 32 bits first keeps a negative number from being sign-extended: -1 becomes
    // 4294967295, not 2^64 - 1. The search below converts the same way before it compares.
    r.number = static_cast<std::uint64_t>(static_cast<std::uint32_t>(image->number));
    r.bbox = image->bbox;
    r.transform = image->transform;
    r.width = static_cast<std::uint32_t>(image->width);
    r.height = static_cast<std::uint32_t>(image->height);
    r.n = image->colorspace;
    r.cs_name = std::string(device_space_name(image->colorspace));
    r.xres = image->xres;
    r.yres = image->yres;
    r.bpc = image->bpc;
    r.size = image->image.size();
    // The mask flag is reached through the text block of the same number. The first match ends the
    // search even when it has no key; without a match or a key, has_mask keeps its default.
    for (const text::TextBlock& source : textpage.blocks) {
      if (source.number != static_cast<std::uint64_t>(static_cast<std::uint32_t>(image->number))) continue;
      if (source.image && source.image->key) r.has_mask = mask_of(*source.image->key);
      break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Whether the page's image XObject of that resource name names a mask.
bool page_image_has_mask(const Page& page, const std::unordered_map<std::string, std::uint32_t>& names,
                         const std::string& key) {
  auto it = names.find(key);
  if (it == names.end() || !page.store) return false;
  auto object = page.store->resolve(core::ObjectRef{it->second, 0});
  if (!object || !*object) return false;
  const core::Dictionary* d = (*object)->dict_or_stream_dict();
  // Presence of either entry is enough; its value is not looked at.
  return d != nullptr && (d->contains("SMask") || d->contains("Mask"));
}

// The target's (0, 0, width, height).
core::Rect target_rect(const TextPageSnapshot& target) { return core::Rect{0, 0, target.text.width, target.text.height}; }

}  // namespace

// ---------------------------------------------------------------------------
// The store

std::optional<TextImageData> TextPageImageStore::image_data(std::optional<std::string_view> key) const {
  if (!key) return std::nullopt;
  auto it = images.find(std::string(*key));
  if (it == images.end()) return std::nullopt;
  // Held data is returned as a copy. Otherwise the request goes on to the recording's store under
  // the key the image had there, not the "append-image-{n}" key asked for here.
  if (const auto* held = std::get_if<TextImageData>(&it->second.image)) return *held;
  const StoreImage& ref = std::get<StoreImage>(it->second.image);
  if (!ref.store) return std::nullopt;
  return ref.store->image_data(ref.key);
}

// Independent of image_data: an image can be stored without a placement, so a known image key may
// still give none here.
std::optional<core::Matrix> TextPageImageStore::image_transform(std::optional<std::string_view> key) const {
  if (!key) return std::nullopt;
  auto it = transforms.find(std::string(*key));
  if (it == transforms.end()) return std::nullopt;
  return it->second;
}

bool TextPageImageStore::has_mask(std::string_view key) const {
  auto it = images.find(std::string(key));
  return it != images.end() && it->second.has_mask;
}

// ---------------------------------------------------------------------------
// Assembly

void append_images(TextPageImageStore& store, std::vector<text::TextBlock>& blocks,
                   const std::shared_ptr<const DisplayImageStore>& source, std::uint32_t flags,
                   const std::unordered_map<std::string, core::Matrix>& transforms) {
  // Dropping must come before the loop, since the loop adds one flags entry for each block it
  // sees. Entries for dropped blocks would shift the flags of the blocks after them.
  if ((flags & text::TEXT_PRESERVE_IMAGES) == 0) {
    std::erase_if(blocks, [](const text::TextBlock& b) { return b.type == text::kImageBlock; });
  }
  if (blocks.empty()) return;
  for (text::TextBlock& block : blocks) {
    if (block.type == text::kImageBlock && block.image && block.image->key) {
      // With 2 images held the first candidate is "append-image-2"; if that is taken, 3 is tried,
      // and so on. Promoted images keep their page keys, so the count alone does not prove a name
      // free.
      std::size_t n = store.images.size();
      std::string key = "append-image-" + std::to_string(n);
      while (store.images.contains(key)) key = "append-image-" + std::to_string(++n);
      // A reference into the block itself, so each use of the old key has to come before the new
      // key is moved in below.
      const std::string& old_key = *block.image->key;
      const bool masked = source && source->has_mask(old_key);
      // The shared pointer stored here keeps the recording's image store alive after the recording
      // is gone. With a null source the entry is still made, unmasked, and image_data later gives
      // none for it.
      store.images.emplace(key, TextPageImage{StoreImage{old_key, source}, masked});
      if (auto t = transforms.find(old_key); t != transforms.end()) store.transforms.insert_or_assign(key, t->second);
      block.image->key = std::move(key);
    }
    // Outside the test above, so text blocks and images without a key get their entry too.
    store.block_flags.push_back(flags);
  }
}

// No placements are passed, so image_transform gives none for the keys made here.
TextPageImageStore image_store(std::vector<text::TextBlock>& blocks,
                               const std::shared_ptr<const DisplayImageStore>& source, std::uint32_t flags) {
  TextPageImageStore store;
  append_images(store, blocks, source, flags, {});
  return store;
}

void extend(TextPageSnapshot& target, TextPage page, const std::shared_ptr<const DisplayImageStore>& source,
            std::uint32_t flags, const std::unordered_map<std::string, core::Matrix>& transforms) {
  // Runs first because it may remove blocks, and the numbering below counts those that remain.
  // With 3 blocks in the target and 2 left in the page, the new ones become 3 and 4.
  append_images(target.images, page.blocks, source, flags, transforms);
  const std::size_t first = target.text.blocks.size();
  target.text.blocks.reserve(first + page.blocks.size());
  for (std::size_t i = 0; i < page.blocks.size(); ++i) {
    page.blocks[i].number = first + i;
    target.text.blocks.push_back(std::move(page.blocks[i]));
  }
}

Result<TextPageImageStore> promote_target_images(const Page& page, const TextPage& textpage) {
  auto images = collect_page_images(page, textpage);
  if (!images) return fail(std::move(images.error()));
  TextPageImageStore store;
  std::unordered_map<std::string, std::uint32_t> names;
  // The name table is needed just for the mask lookup, so a page without images skips it.
  if (!images->empty()) names = page_image_names(page);
  for (auto& [key, data] : *images) {
    const bool masked = page_image_has_mask(page, names, key);
    // Stored under the page's own key, so the blocks of the text page need no renaming, unlike
    // those that pass through append_images.
    store.images.emplace(key, TextPageImage{std::move(data), masked});
  }
  store.block_flags.assign(textpage.blocks.size(), kTextFlagsWithImages);
  return store;
}

Result<TextPageSnapshot> extend_with_page(TextPageSnapshot target, const Page& page, std::uint32_t flags,
                                          const core::Matrix& matrix) {
  auto list = get_displaylist(page, true);
  if (!list) return fail(std::move(list.error()));
  const DisplayList& recorded = **list;
  const auto& capture = recorded.capture;
  // A recording with neither glyphs nor images hands the target back unchanged, where
  // extend_with_replay reports none.
  if (!capture.glyphs.empty() || !capture.images.empty()) {
    TextPage laid = text::layout::build_text_page_from_capture(capture.glyphs, capture.images, recorded.rect,
                                                               recorded.rotation, matrix, target_rect(target), flags);
    // The placements are keyed by the recording's image keys, which is how append_images looks
    // them up before it renames.
    extend(target, std::move(laid), recorded.images, flags, textpage_transform(recorded, matrix));
  }
  return target;
}

std::optional<TextPageSnapshot> extend_with_replay(TextPageSnapshot target, const DisplayList& list,
                                                   std::span<const std::uint64_t> selection, std::uint32_t flags,
                                                   const core::Matrix& matrix) {
  auto laid = replay_textpage(list, selection, flags, matrix, target_rect(target));
  // The target was taken by value and is dropped here, so a caller that moved it in does not get
  // it back.
  if (!laid) return std::nullopt;
  extend(target, std::move(*laid), list.images, flags, textpage_transform(list, matrix));
  return target;
}

// ---------------------------------------------------------------------------
// Output

TextOutput extract_dispatch(const TextPageImageStore& store, const TextPage& textpage, std::string_view format) {
  if (format == "text" || format == "blocks") {
    const bool as_text = format == "text";
    std::string text;
    std::vector<text::BlockTuple> tuples;
    // Guards the indexing of both lists: 5 blocks with 3 flags entries write the first 3.
    const std::size_t count = std::min(textpage.blocks.size(), store.block_flags.size());
    TextPage one;
    one.width = textpage.width;
    one.height = textpage.height;
    for (std::size_t i = 0; i < count; ++i) {
      // A page of one block, replaced on each round, lets extract run with that block's own flags.
      // The page size is set once above, and the parts are joined in block order with nothing
      // added between them.
      one.blocks.assign(1, textpage.blocks[i]);
      TextOutput part = extract(one, format, store.block_flags[i], store);
      if (as_text) {
        if (auto* s = std::get_if<std::string>(&part)) text += *s;
      } else if (auto* b = std::get_if<std::vector<text::BlockTuple>>(&part)) {
        std::move(b->begin(), b->end(), std::back_inserter(tuples));
      }
    }
    if (as_text) return text;
    return tuples;
  }
  // Other forms are written in one call for the whole page, so the per-block flags play no part.
  return extract(textpage, format, text::TEXT_PRESERVE_IMAGES, store);
}

// The keys in `textpage` must still be those of the recording. Once append_images has renamed
// them, the recording's store no longer knows them, and imginfo_from_blocks is the one to use.
std::vector<ImgInfo> imginfo_from_images(std::span<const text::OutputBlock> blocks, const TextPage& textpage,
                                         const DisplayImageStore& store) {
  return image_records(blocks, textpage, [&](const std::string& key) { return store.has_mask(key); });
}

// Images are asked for regardless of block_flags, since append_images has already removed the
// blocks that were laid out without them.
std::vector<text::OutputBlock> assembled_blocks(const TextPage& textpage, const TextPageImageStore& store) {
  return text::serialize::collect_output_blocks(textpage, true, &store);
}

std::vector<text::OutputBlock> recorded_blocks(const TextPage& textpage, std::uint32_t flags,
                                               const DisplayImageStore& store) {
  return text::serialize::collect_output_blocks(textpage, (flags & text::TEXT_PRESERVE_IMAGES) != 0, &store);
}

// The same page serves for collecting the blocks and for the mask search, which pairs them by
// number. Without the image flag no image blocks are collected, and the list is empty.
std::vector<ImgInfo> recorded_imginfo(const TextPage& textpage, std::uint32_t flags, const DisplayImageStore& store) {
  return imginfo_from_images(recorded_blocks(textpage, flags, store), textpage, store);
}

// Mask flags come from the store's own entries, recorded when each image was added, so the
// recording is not asked again.
std::vector<ImgInfo> imginfo_from_blocks(const TextPageImageStore& store, const TextPage& textpage) {
  const std::vector<text::OutputBlock> blocks = text::serialize::collect_output_blocks(textpage, true, &store);
  return image_records(blocks, textpage, [&](const std::string& key) { return store.has_mask(key); });
}

}  // namespace pagewren::api
