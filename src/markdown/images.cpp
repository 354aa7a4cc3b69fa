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

}  // namespace

bool is_remote(std::string_view source) {
  std::string lower(source);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ascii_starts_with_lower(lower, "http:") || ascii_starts_with_lower(lower, "https:") ||
         lower.find("://") != std::string::npos;
}

namespace {

// A path written as a URL path: "%XX" escapes decoded ("a%20b.png" names
// "a b.png"); a "%" not followed by two hexadecimal digits stays.
std::string percent_decoded(std::string_view source) {
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '%' && i + 2 < source.size() && hex(source[i + 1]) >= 0 && hex(source[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(source[i + 1]) * 16 + hex(source[i + 2])));
      i += 2;
    } else {
      out.push_back(source[i]);
    }
  }
  return out;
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

// An input/output failure that names the image: its source in the text and
// the file it was read from as the path.
core::CoreError unreadable(int errnum, std::string_view source, const std::string& path) {
  core::CoreError e = core::CoreError::io(
      errnum, "markdown_to_pdf: image \"" + std::string(source) + "\" cannot be read (" +
                  std::system_category().message(errnum) + ")");
  e.path = path;
  return e;
}

// A regular file of at most kMaxImageFileBytes, opened without blocking (a
// FIFO would otherwise wait for a writer) and checked before it is read;
// with `no_link` a symbolic link in the last component is not followed.
core::Result<std::string> read_image_file(const std::string& path, std::string_view source, bool no_link) {
  if (path.find('\0') != std::string::npos) return core::fail(unreadable(EINVAL, source, path));
  const Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (no_link ? O_NOFOLLOW : 0)));
  if (f.fd < 0) return core::fail(unreadable(errno, source, path));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return core::fail(unreadable(errno, source, path));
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
  if (error != 0) return core::fail(unreadable(error, source, path));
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

namespace fs = std::filesystem;

// Whether `path` is `dir` or lies below it; both absolute and normal.
bool inside(const fs::path& path, const fs::path& dir) {
  const fs::path rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

// The file of an image path. Without base_dir only absolute paths are
// taken. With it the path (relative to it, or absolute) must stay inside
// base_dir, both as written and with every symbolic link resolved, so that
// a document cannot reach files elsewhere on the disk; the answer is then
// the resolved path.
core::Result<std::string> image_file(std::string_view source, const Options& options) {
  const fs::path written{std::string(source)};
  if (!options.base_dir) {
    if (!written.is_absolute())
      return core::fail(invalid("markdown_to_pdf: relative image path requires base_dir"));
    return written.string();
  }
  const auto outside = [&] {
    return invalid("markdown_to_pdf: image path leaves base_dir (image \"" + std::string(source) + "\")");
  };
  std::error_code ec;
  fs::path base = fs::absolute(fs::path(*options.base_dir), ec).lexically_normal();
  if (ec) return core::fail(unreadable(ec.value(), source, *options.base_dir));
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "dir/" as "dir"
  const fs::path joined = (base / written).lexically_normal();  // an absolute `written` replaces base
  if (!inside(joined, base)) return core::fail(outside());
  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return core::fail(unreadable(ec.value(), source, base.string()));
  const fs::path real = fs::canonical(joined, ec);
  if (ec) return core::fail(unreadable(ec.value(), source, joined.string()));
  if (!inside(real, real_base)) return core::fail(outside());
  return real.string();
}

// The source of an image in a message about it.
std::string named(std::string_view message, std::string_view source) {
  return std::string(message) + " (image \"" + std::string(source) + "\")";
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
  if (source.size() > 4 && source.starts_with("data:")) {
    auto decoded = data_uri_bytes(source.substr(5));
    if (!decoded) return core::fail(std::move(decoded.error()));
    return decode(*decoded);
  }
  if (is_remote(source))
    return core::fail(core::CoreError::unsupported(
        "markdown_to_pdf: remote image URLs are not fetched (local paths and data: URIs only)"));
  // A file that exists under the name as written is taken as it is; else
  // the name is read as a URL path with "%XX" escapes.
  std::string decoded = percent_decoded(source);
  if (decoded != source) {
    std::error_code ec;
    const std::string as_written = options.base_dir ? (std::filesystem::path(*options.base_dir) / std::string(source)).string()
                                                    : std::string(source);
    if (std::filesystem::exists(as_written, ec)) decoded.assign(source);
  }
  auto path = image_file(decoded, options);
  if (!path) return core::fail(std::move(path.error()));
  auto read = read_image_file(*path, source, options.base_dir.has_value());
  if (!read) {
    // Input/output errors name the image already.
    core::CoreError& e = read.error();
    if (e.kind != core::CoreErrorKind::Io) e.message = named(e.message, source);
    return core::fail(std::move(e));
  }
  auto prepared = decode(*read);
  if (!prepared) prepared.error().message = named(prepared.error().message, source);
  return prepared;
}

core::Result<std::vector<PreparedImage>> load_images(std::vector<Block>& blocks, const Options& options) {
  Walker w{options, {}};
  if (auto ok = w.walk(blocks); !ok) return core::fail(std::move(ok.error()));
  return std::move(w.images);
}

}  // namespace pagewren::markdown::images
