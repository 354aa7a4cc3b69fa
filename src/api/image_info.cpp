#include "api/image_info.h"

#include <charconv>
#include <unordered_map>
#include <utility>
#include <variant>

#include "api/resources.h"
#include "api/text.h"
#include "text/layout.h"

namespace pagewren::api {

namespace {

// The byte length of an image stream as the store holds it: its held bytes,
// or the length of its range in the file while it is unread. 0 when the
// number does not resolve to a stream.
std::uint64_t stored_stream_size(core::DocumentStore& store, std::uint32_t number) {
  auto obj = store.resolve(number, 0);
  if (!obj || !*obj) return 0;
  const core::PdfStream* stream = (*obj)->as_stream();
  if (!stream) return 0;
  if (const auto* source = std::get_if<core::StreamSource>(&stream->body)) return source->length;
  const core::Bytes* held = stream->held_bytes();
  return held ? held->size() : 0;
}

}  // namespace

std::vector<ImagePlacement> get_image_rects(const Page& page) {
  std::vector<ImagePlacement> out;
  if (!page.store) return out;
  // The image blocks of the page's text page. They follow its text blocks,
  // one per painted image in paint order, each placed by the page matrix
  // alone: the text has no part in them, so the page is built without it
  // rather than laid out in full.
  auto run = text::layout::run_page(page.store, page.page_ref, /*with_text=*/false);
  if (!run) return out;
  const TextPage tp = text::layout::build_text_page(content::interp::GlyphList{}, run->capture.images, run->cropbox,
                                                    run->rotation, run->cropbox, std::nullopt, 0);
  content::interp::recycle_capture(std::move(run->capture));
  for (const text::TextBlock& block : tp.blocks) {
    if (!block.image) continue;
    ImagePlacement p;
    p.is_inline = !block.image->key.has_value();
    if (block.image->key) p.name = *block.image->key;
    p.bbox = block.bbox;
    p.width = block.image->width.value_or(0);
    p.height = block.image->height.value_or(0);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// The page's placements joined with the listing `rows` by name.
std::vector<ImageInfo> join_placements(const Page& page, const std::vector<ImageEntry>& rows) {
  std::vector<ImageInfo> out;
  std::unordered_map<std::string, const ImageEntry*> by_name;
  for (const ImageEntry& row : rows) by_name.insert_or_assign(row.name, &row);

  const std::vector<ImagePlacement> placements = get_image_rects(page);
  out.reserve(placements.size());
  std::uint64_t number = 0;
  for (const ImagePlacement& p : placements) {
    ImageInfo info;
    info.number = number++;
    info.name = p.name;
    info.is_inline = p.is_inline;
    info.bbox = p.bbox;
    info.width = p.width;
    info.height = p.height;
    // Inline images have an empty name, which no listed image has.
    if (auto row = by_name.find(p.name); !p.is_inline && row != by_name.end()) {
      const ImageEntry& e = *row->second;
      info.xref = static_cast<std::uint32_t>(e.xref);
      info.bpc = e.bpc;
      info.colorspace = e.colorspace;
      info.cs_name = e.cs_name;
      info.n = e.n;
      info.filter = e.filter;
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

std::vector<ImageInfo> get_image_info(const Page& page) { return join_placements(page, get_images(page)); }

std::optional<core::Rect> get_image_bbox(const Page& page, std::string_view name_or_xref) {
  // The empty text names nothing (inline images have no name to match).
  if (name_or_xref.empty()) return std::nullopt;
  const std::vector<ImageInfo> infos = get_image_info(page);
  for (const ImageInfo& info : infos)
    if (info.name == name_or_xref) return info.bbox;
  std::int32_t number = 0;
  const char* first = name_or_xref.data();
  const char* last = first + name_or_xref.size();
  if (first != last && *first == '+') ++first;  // from_chars takes "-" only
  if (first == last || *first == '+' || (*first == '-' && first != name_or_xref.data())) return std::nullopt;
  auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last || number == 0) return std::nullopt;
  for (const ImageInfo& info : infos)
    if (info.xref == static_cast<std::uint32_t>(number)) return info.bbox;
  return std::nullopt;
}

std::vector<ImgInfo> extract_imginfo(const Page& page) {
  std::vector<ImgInfo> out;
  if (!page.store) return out;
  const std::vector<ImageEntry> rows = get_images(page);
  // Soft masks and stored sizes by object number. Records without a number
  // (inline images, and placements whose name the listing does not hold)
  // report no mask and size 0.
  std::unordered_map<std::uint32_t, std::int32_t> smask_by_number;
  std::unordered_map<std::uint32_t, std::uint64_t> size_by_number;
  for (const ImageEntry& row : rows) {
    const auto num = static_cast<std::uint32_t>(row.xref);
    if (num == 0) continue;
    smask_by_number.insert_or_assign(num, row.smask);
    if (!size_by_number.contains(num)) size_by_number.emplace(num, stored_stream_size(*page.store, num));
  }

  const std::vector<ImageInfo> infos = join_placements(page, rows);
  out.reserve(infos.size());
  for (const ImageInfo& info : infos) {
    ImgInfo r;
    r.number = info.number;
    r.bbox = info.bbox;
    r.transform = core::Matrix{info.bbox.x1 - info.bbox.x0, 0.0, 0.0, info.bbox.y1 - info.bbox.y0, info.bbox.x0,
                               info.bbox.y0};
    r.width = info.width;
    r.height = info.height;
    r.n = info.n;
    r.cs_name = info.cs_name.empty() ? info.colorspace : info.cs_name;
    r.bpc = info.bpc;
    if (info.xref != 0) {
      if (auto s = size_by_number.find(info.xref); s != size_by_number.end()) r.size = s->second;
      if (auto m = smask_by_number.find(info.xref); m != smask_by_number.end()) r.has_mask = m->second != 0;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace pagewren::api
