#pragma once
// JBIG2Decode: an embedded JBIG2 stream (with the global segments of
// /JBIG2Globals) to a 1-bit gray image, by jbig2dec.
//
// jbig2dec runs under an allocator capped at 512 MiB per call, so a page too
// large to decode fails as unsupported data instead of exhausting memory;
// its messages are never printed. The segment headers are read first and
// bounded (symbol counts, region areas), and the bitmaps allocated during a
// decoding are bounded by the image's size, which bounds jbig2dec's work.
#include <cstdint>
#include <optional>

#include "core/object.h"
#include "core/store.h"
#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image {

// Unsupported "JBIG2Decode" for data jbig2dec cannot parse or render; Decode
// "JBIG2Decode" "zero image dimension", "JBIG2 produced fewer rows than
// declared"; Limit "image pixel count exceeds cap"; Core for a /JBIG2Globals
// reference or stream that cannot be read.
// A page larger than the image's /Width and /Height keeps only its top-left
// part of that size. A segment jbig2dec refuses after the page began (a
// region kind it does not implement, damaged data) ends the decoding: the
// page is decoded again from the segments before it, so it holds only the
// regions that decoded cleanly (the rest stays blank, whatever the refused
// segment had begun to draw), with `damage` set.
Result<DecodedImage> decode_jbig2(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image);

// The largest image a decoding keeps, in pixels.
struct PageBound {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The same over the page data and the decoded global segments, if any; the
// page cut to `bound` when given.
Result<DecodedImage> decode_jbig2_data(core::BytesView data, const core::Bytes* globals,
                                       std::optional<PageBound> bound = std::nullopt);

}  // namespace pagewren::image
