#pragma once
// The finished PDF of a laid-out document: a two-object seed document opened
// with the core's store, fonts, images, content streams and pages added
// through its change set, link annotations and the outline added with the
// structure editors, destinations pointed at the exact heading positions,
// and the store saved whole. The page content streams are the only PDF
// syntax written here.
//
// Pages arrive one at a time as the layout fills them and are kept as their
// content streams only; the store is made and dropped by finish(), and an
// error abandons it, so nothing partial is returned.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "markdown/fonts.h"
#include "markdown/images.h"
#include "markdown/layout.h"
#include "markdown/nav.h"
#include "markdown/options.h"

struct libdeflate_compressor;

namespace pagewren::markdown::render {

// Compresses page content (zlib format, the fastest level): with
// libdeflate when it can be loaded, else with zlib. One per thread.
class PageCompressor {
 public:
  PageCompressor();
  ~PageCompressor();
  PageCompressor(const PageCompressor&) = delete;
  PageCompressor& operator=(const PageCompressor&) = delete;
  std::string compress(std::string_view data);

 private:
  ::libdeflate_compressor* compressor_ = nullptr;
};

class PdfAssembler {
 public:
  PdfAssembler(const FontSet& fonts, const Options& options) : fonts_(fonts), options_(options) {}

  // Takes the next page: its content stream is written now and its items
  // dropped; the glyphs it shows in the embedded fonts are noted.
  void add_page(layout::LaidOutPage page);

  // The document of the pages added, in order.
  core::Result<core::Bytes> finish(const std::vector<layout::HeadingMark>& marks,
                                   const std::vector<images::PreparedImage>& images,
                                   const std::vector<std::string>& link_targets,
                                   const std::vector<nav::HeadingEntry>& headings);

 private:
  // What a page keeps once its content is written.
  struct WrittenPage {
    std::string content;
    std::array<bool, kFontRoleCount> uses{};  // font roles drawn with
    std::vector<std::uint64_t> images;        // placed, in drawing order
    std::vector<layout::LinkArea> links;
  };

  const FontSet& fonts_;
  const Options& options_;
  // Compresses the contents of the pages from `compressed_` on.
  void compress_pending();
  static constexpr std::size_t kCompressBatch = 32;

  std::vector<WrittenPage> pages_;
  std::size_t compressed_ = 0;  // pages_ before this hold compressed content
  std::array<bool, kFontRoleCount> used_{};
  // The glyphs written in the embedded fonts (roles 5 to 8), each mapped to
  // the character last written with it.
  std::array<edit::CidMap, kFontRoleCount - 5> glyphs_;
};

// The content stream of one page (page height H turns top-down y into PDF
// space).
std::string page_content(const std::vector<layout::PageItem>& items, const FontSet& fonts, double page_height);

// A number in content syntax: integers plain, others with at most four
// decimals and no trailing zeros; NaN and infinities as 0.
std::string format_number(double v);

// "{r} {g} {b} rg" and "{r} {g} {b} RG", components clamped to 0..1.
std::string fill_color_op(double r, double g, double b);
std::string stroke_color_op(double r, double g, double b);

// Sets the holder's /Dest to [page /XYZ null top null], top rounded to
// hundredths. InvalidArgument "markdown_to_pdf: destination holder is not a
// dictionary".
core::Status set_xyz_dest(core::DocumentStore& store, std::uint32_t number, std::uint16_t generation, double top,
                          core::ObjectRef page);

}  // namespace pagewren::markdown::render
