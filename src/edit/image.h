#pragma once
// Image XObjects placed onto a page: a JPEG file taken over unchanged
// (/DCTDecode; only its marker segments up to the first frame header are
// read, the image data is never decoded) or raw 8-bit RGB samples compressed
// with deflate, named ImgN in the page's /XObject resources and painted into
// a rectangle of page space (see core::PageSpace), upright as the page is
// displayed, by one new content stream.
//
// Hostile input: the JPEG scan is bounds-checked at every step and reads
// each byte at most once (no recursion, no allocation besides the result);
// every bad header is refused with "<op>: not a parseable JPEG" before
// anything is written. Sizes are checked for overflow before any buffer is
// sized from them.
//
// A NaN or infinite rectangle is refused with InvalidArgument "non-finite
// number" before anything is written.
//
// Locking: insert_* and place_image hold the store's edit mutex for the
// whole edit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::image {

// What a JPEG's markers tell about it.
struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;
  std::uint8_t precision = 0;  // bits per sample of the frame
  bool adobe = false;          // an APP14 "Adobe" segment before the frame header
};

// Reads the markers from the start of `data` up to the first frame header.
// Unsupported "<op>: not a parseable JPEG" for anything that is not a JPEG
// with a complete frame header, "<op>: only 8-bit JPEG is supported" for
// another sample precision and "<op>: image width and height must be
// positive" for a zero size.
core::Result<JpegHeader> read_jpeg_header(core::BytesView data, std::string_view op);

// The image XObject of a JPEG file: its size, /DeviceGray for one
// component, /DeviceCMYK for four (with /Decode [1 0 1 0 1 0 1 0] when an
// Adobe segment says the samples are inverted), /DeviceRGB otherwise,
// /DCTDecode over the bytes as they are.
core::PdfObject jpeg_image_object(const JpegHeader& header, std::string jpeg);

// The numbers as integer objects, in order.
core::Array integer_array(std::span<const std::int64_t> values);

// Places a JPEG file; returns the resource name.
core::Result<std::string> insert_jpeg_image(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                            std::string jpeg, std::uint32_t oc);

// Places width x height RGB samples (rows top down); Unsupported
// "insert_image: RGB buffer length != width*height*3" for another length.
core::Result<std::string> insert_rgb_image(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                           std::uint32_t width, std::uint32_t height, core::BytesView samples,
                                           std::uint32_t oc);

// Adds the image stream (with /OC when oc is not 0, checked first), names it
// in the page's /XObject resources and appends "q w 0 0 h x y cm /ImgN Do Q".
core::Result<std::string> place_image(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                      core::PdfObject image, std::uint32_t oc);

}  // namespace pagewren::edit::image
