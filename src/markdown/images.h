#pragma once
// The images of a document, prepared before layout: each Image block's
// source read from a base64 data: URI or a local file, JPEG files kept as
// they are (only their header is read) and every other format decoded to
// 8-bit grey or RGB samples composited over white. Never fetched over a
// network.
//
// Hostile input: files are opened without blocking and must be regular
// files of at most kMaxImageFileBytes; with base_dir set an image path must
// stay inside that folder (no "..", absolute path or symbolic link out of
// it). Decoding goes through the image area's bounded decoders, first frame
// only. Errors about a file image name it: input/output errors carry its
// source in the text and the file as their path, the others its source.
// No state; reads files.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "markdown/blocks.h"
#include "markdown/options.h"

namespace pagewren::markdown::images {

inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} << 20;

struct PreparedImage {
  bool raw = false;          // samples (true) or a whole JPEG file (false)
  std::uint8_t color = 0;    // JPEG: colour components 1, 3 or 4; samples: 1 grey, 0 RGB
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;
  std::string bytes;         // the JPEG file, or width x height pixels of 1 or 3 samples, rows from the top
};

// Prepares the images of all Image blocks in document order (list items and
// block quotes entered) and sets each block's image index; the first error
// ends the walk.
core::Result<std::vector<PreparedImage>> load_images(std::vector<Block>& blocks, const Options& options);

// Whether an image source names a remote file (an http or https URL, or
// anything with "://"), which is never fetched.
bool is_remote(std::string_view source);

// One image from its source text (the steps of load_images for one block).
core::Result<PreparedImage> prepare_image(std::string_view source, const Options& options);

}  // namespace pagewren::markdown::images
