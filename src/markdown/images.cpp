#include "markdown/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/base64.h"
#include "image/imagedoc.h"

namespace pagewren::markdown::images {

namespace {

namespace imagedoc = image::imagedoc;

core::CoreError invalid(std::string_view message) { return core::CoreError::invalid_argument(message); }

bool ascii_starts_with_lower(std::string_view lower, std::string_view prefix) { return lower.starts_with(prefix); }

// The bytes of a data: URI (the text after "data:").
core::Result<std::string> data_uri_bytes(std::string_view rest) {
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return core::fail(invalid("markdown_to_pdf: malformed data: URI (no comma)"));
  const std::string_view header = rest.substr(0, comma);
  if (header.size() < 7 || !header.ends_with(";base64"))
    return core::fail(core::CoreError::unsupported("markdown_to_pdf: only base64 data: URIs are supported"));
  auto bytes = core::base64_decode(rest.substr(comma + 1));
  if (!bytes) return core::fail(invalid("markdown_to_pdf: invalid base64 in data: URI"));
  return std::move(*bytes);
}

bool is_remote(std::string_view source) {
  std::string lower(source);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ascii_starts_with_lower(lower, "http:") || ascii_starts_with_lower(lower, "https:") ||
         lower.find("://") != std::string::npos;
}

// Closes the descriptor on every path.
struct Fd {
  int fd;
  explicit Fd(int d) : fd(d) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A regular file of at most kMaxImageFileBytes, opened without blocking (a
// FIFO would otherwise wait for a writer) and checked before it is read.
core::Result<std::string> read_image_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return core::fail(core::CoreError::os(EINVAL));
  const Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) return core::fail(core::CoreError::os(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return core::fail(core::CoreError::os(errno));
  if (!S_ISREG(st.st_mode)) return core::fail(invalid("markdown_to_pdf: image file is not a regular file"));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes)
    return core::fail(invalid("markdown_to_pdf: image file too large"));
  std::string out;
  std::size_t used = 0;
  // One byte more than the size: a file that grew meanwhile is noticed.
  const std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  int error = 0;
  out.resize_and_overwrite(room, [&](char* p, std::size_t n) {
    while (used < n) {
      const ssize_t got = ::read(f.fd, p + used, n - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    return used;
  });
  if (error != 0) return core::fail(core::CoreError::os(error));
  if (used > static_cast<std::uint64_t>(st.st_size)) return core::fail(invalid("markdown_to_pdf: image file too large"));
  return out;
}

std::uint8_t over_white(std::uint8_t sample, std::uint8_t alpha) {
  const double a = alpha / 255.0;
  const double v = std::round(sample * a + (1.0 - a) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The first frame of a decoded image as grey or RGB samples over white.
PreparedImage raster_image(imagedoc::RasterFrame&& frame) {
  PreparedImage p;
  p.raw = true;
  p.width = frame.width;
  p.height = frame.height;
  const std::size_t pixels = std::size_t{frame.width} * frame.height;
  if (frame.palette) {
    // Palette frames are RGB: each index looked up (an index past the
    // palette takes its last entry).
    const auto& [entries, indices] = *frame.palette;
    const std::size_t count = entries.size() / 3;
    p.color = 0;
    p.bytes.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::size_t index = count == 0 || i >= indices.size() ? 0 : std::min<std::size_t>(indices[i], count - 1);
      for (std::size_t k = 0; k < 3; ++k) p.bytes[3 * i + k] = count == 0 ? 0 : static_cast<char>(entries[3 * index + k]);
    }
  } else {
    const bool grey = frame.color == image::PixmapColorspace::Gray;
    p.color = grey ? 1 : 0;
    p.bytes.assign(frame.samples.begin(), frame.samples.end());
    p.bytes.resize(pixels * (grey ? 1 : 3));
  }
  if (frame.alpha) {
    const std::size_t c = p.color == 1 ? 1 : 3;
    const auto& alpha = *frame.alpha;
    for (std::size_t i = 0; i < pixels && i < alpha.size(); ++i) {
      for (std::size_t k = 0; k < c; ++k) {
        char& s = p.bytes[c * i + k];
        s = static_cast<char>(over_white(static_cast<std::uint8_t>(s), alpha[i]));
      }
    }
  }
  return p;
}

core::Result<PreparedImage> decode(const std::string& bytes) {
  const imagedoc::ImageFormat format = imagedoc::sniff_format(bytes);
  if (format == imagedoc::ImageFormat::Unrecognized)
    return core::fail(invalid("markdown_to_pdf: unrecognized image format"));
  if (format == imagedoc::ImageFormat::Jpeg) {
    // Passed through as it is: only the header is read.
    const auto profile = imagedoc::image_profile(bytes);
    if (!profile || profile->width == 0 || profile->height == 0)
      return core::fail(invalid("markdown_to_pdf: unparseable JPEG image"));
    PreparedImage p;
    p.raw = false;
    p.color = profile->colorspace == 1 ? 1 : profile->colorspace == 4 ? 4 : 3;
    p.width = profile->width;
    p.height = profile->height;
    p.bytes = bytes;
    return p;
  }
  // The first frame only: an animation shows its first picture.
  std::optional<imagedoc::ImageFrame> first;
  auto ok = imagedoc::for_each_frame(bytes, format, [&first](imagedoc::ImageFrame&& frame, bool& more) -> image::Status {
    first = std::move(frame);
    more = false;
    return {};
  });
  if (!ok) return core::fail(invalid("markdown_to_pdf: image decode failed"));
  if (!first) return core::fail(invalid("markdown_to_pdf: image has no frames"));
  if (auto* raster = std::get_if<imagedoc::RasterFrame>(&*first)) return raster_image(std::move(*raster));
  // A JPEG inside another container (none of the readers gives one today)
  // passes through like a JPEG file.
  const auto& dct = std::get<imagedoc::DctFrame>(*first);
  if (dct.width == 0 || dct.height == 0) return core::fail(invalid("markdown_to_pdf: unparseable JPEG image"));
  PreparedImage p;
  p.color = dct.components == 1 ? 1 : dct.components == 4 ? 4 : 3;
  p.width = dct.width;
  p.height = dct.height;
  p.bytes = dct.data;
  return p;
}

struct Walker {
  const Options& options;
  std::vector<PreparedImage> images;

  core::Status walk(std::vector<Block>& blocks) {
    for (Block& b : blocks) {
      if (auto* image = std::get_if<ImageBlock>(&b.v)) {
        auto prepared = prepare_image(image->source, options);
        if (!prepared) return core::fail(std::move(prepared.error()));
        image->image = images.size();
        images.push_back(std::move(*prepared));
      } else if (auto* list = std::get_if<ListBlock>(&b.v)) {
        for (ListItem& item : list->items) {
          if (auto ok = walk(item.blocks); !ok) return ok;
        }
      } else if (auto* quote = std::get_if<QuoteBlock>(&b.v)) {
        if (auto ok = walk(quote->blocks); !ok) return ok;
      }
    }
    return {};
  }
};

}  // namespace

core::Result<PreparedImage> prepare_image(std::string_view source, const Options& options) {
  std::string bytes;
  if (source.size() > 4 && source.starts_with("data:")) {
    auto decoded = data_uri_bytes(source.substr(5));
    if (!decoded) return core::fail(std::move(decoded.error()));
    bytes = std::move(*decoded);
  } else {
    if (is_remote(source))
      return core::fail(core::CoreError::unsupported(
          "markdown_to_pdf: remote image URLs are not fetched (local paths and data: URIs only)"));
    std::string path;
    if (source.starts_with('/')) {
      path = std::string(source);
    } else {
      if (!options.base_dir)
        return core::fail(invalid("markdown_to_pdf: relative image path requires Options::base_dir"));
      path = (std::filesystem::path(*options.base_dir) / std::filesystem::path(std::string(source))).string();
    }
    auto read = read_image_file(path);
    if (!read) return core::fail(std::move(read.error()));
    bytes = std::move(*read);
  }
  return decode(bytes);
}

core::Result<std::vector<PreparedImage>> load_images(std::vector<Block>& blocks, const Options& options) {
  Walker w{options, {}};
  if (auto ok = w.walk(blocks); !ok) return core::fail(std::move(ok.error()));
  return std::move(w.images);
}

}  // namespace pagewren::markdown::images
