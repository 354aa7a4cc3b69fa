#include "ocr/tesseract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

#include "core/utf8.h"
#include "image/pixmap_encode.h"
#include "ocr/child_process.h"
#include "ocr/exit_cleanup.h"

namespace pagewren::ocr::tesseract {

namespace {

std::atomic<std::uint64_t> file_counter{0};

constexpr std::string_view kInterrupted = "tesseract interrupted";

// A temporary file that is removed when this goes out of scope, or when
// the process is terminated meanwhile (exit_cleanup.h).
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::string path) : path_(std::move(path)), on_exit_(exit_cleanup::register_file(path_)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    on_exit_.release();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  exit_cleanup::Registration on_exit_;
};

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(OcrError::os(errno));
    }
    if (n == 0) return fail(OcrError::io("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates the next free "pagewren_ocr_{pid}_{n}.png" in the temporary
// directory and writes the bytes into it. `file` names it from creation on,
// so it is removed however this ends.
Status write_temp_png(std::span<const std::uint8_t> png, std::unique_ptr<TempFile>& file) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(OcrError::io(ec.value(), ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
  const std::string pid = std::to_string(::getpid());
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    const std::uint64_t n = file_counter.fetch_add(1, std::memory_order_seq_cst);
    const std::string path = (dir / ("pagewren_ocr_" + pid + "_" + std::to_string(n) + ".png")).string();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file = std::make_unique<TempFile>(path);
    } else if (errno != EEXIST && errno != EINTR) {
      return fail(OcrError::os(errno));
    } else if (attempt + 1 >= kMaxNameAttempts) {
      return fail(OcrError::os(EEXIST));
    }
  }
  Status written = write_all(fd, png);
  if (::close(fd) != 0 && written) written = fail(OcrError::os(errno));
  return written;
}

// The value of a number field: white space trimmed, an optional sign, the
// usual decimal forms with an exponent; none for anything else.
template <class T>
std::optional<T> read_number(std::string_view field) {
  field = core::trim_white_space(field);
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && field.front() == '-') return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

// Splits at every tab, empty fields kept.
void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// The column index of each name the parser reads, in this order.
constexpr std::array<std::string_view, 7> kColumns = {"level", "left", "top", "width", "height", "conf", "text"};
enum Column { kLevel, kLeft, kTop, kWidth, kHeight, kConf, kText };
// The columns that place a word in the page's layout, when present: the
// page, its block, the block's paragraph, the paragraph's line.
constexpr std::array<std::string_view, 4> kLayoutColumns = {"page_num", "block_num", "par_num", "line_num"};

std::optional<OcrWord> word_of(std::span<const std::string_view> fields, const std::array<std::size_t, 7>& at) {
  if (fields[at[kLevel]] != "5") return std::nullopt;
  const std::optional<float> conf = read_number<float>(fields[at[kConf]]);
  if (!conf || std::isnan(*conf) || *conf < 0.0F) return std::nullopt;
  std::string text(fields[at[kText]]);
  for (std::size_t i = at[kText] + 1; i < fields.size(); ++i) {
    text += '\t';
    text += fields[i];
  }
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::array<double, 4> geometry{};
  for (int k = 0; k < 4; ++k) {
    const std::optional<double> v = read_number<double>(fields[at[kLeft + k]]);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    geometry[k] = *v;
  }
  const auto [left, top, width, height] = geometry;
  if (width <= 0.0 || height <= 0.0) return std::nullopt;
  OcrWord w;
  w.text = std::string(trimmed);
  w.x0 = left;
  w.y0 = top;
  w.x1 = left + width;
  w.y1 = top + height;
  w.confidence = *conf;
  return w;
}

}  // namespace

std::vector<OcrWord> parse_tsv(std::string_view tsv) {
  std::vector<OcrWord> words;
  std::vector<std::string_view> fields;
  std::array<std::size_t, 7> at{};
  // The layout columns, when the table has them (index past any row: none).
  std::array<std::size_t, kLayoutColumns.size()> layout{};
  layout.fill(SIZE_MAX);
  std::size_t needed = 0;  // fields a row needs
  bool header = true;
  // The layout numbers of the previous word, and the block and line it
  // was given.
  std::array<std::string_view, kLayoutColumns.size()> previous{};
  std::int32_t block = -1, line = -1;
  for (std::size_t pos = 0; pos < tsv.size();) {
    const std::size_t lf = tsv.find('\n', pos);
    std::string_view text_line = tsv.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? tsv.size() : lf + 1;
    if (lf != std::string_view::npos && !text_line.empty() && text_line.back() == '\r') text_line.remove_suffix(1);
    split_tabs(text_line, fields);
    if (header) {
      header = false;
      for (std::size_t c = 0; c < kColumns.size(); ++c) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i] != kColumns[c]) ++i;
        if (i == fields.size()) return words;
        at[c] = i;
        needed = std::max(needed, i + 1);
      }
      for (std::size_t c = 0; c < kLayoutColumns.size(); ++c)
        for (std::size_t i = 0; i < fields.size() && layout[c] == SIZE_MAX; ++i)
          if (fields[i] == kLayoutColumns[c]) layout[c] = i;
      continue;
    }
    if (text_line.empty() || fields.size() < needed) continue;
    auto w = word_of(fields, at);
    if (!w) continue;
    // Lines and blocks from the layout numbers: a word whose block,
    // paragraph or line differs from the previous word's starts a new one.
    std::array<std::string_view, kLayoutColumns.size()> numbers{};
    bool numbered = true;
    for (std::size_t c = 0; c < kLayoutColumns.size(); ++c) {
      numbered = numbered && layout[c] < fields.size();
      if (numbered) numbers[c] = core::trim_white_space(fields[layout[c]]);
    }
    if (numbered) {
      const bool same_block = line >= 0 && numbers[0] == previous[0] && numbers[1] == previous[1] &&
                              numbers[2] == previous[2];
      if (!same_block) ++block;
      if (!same_block || numbers[3] != previous[3]) ++line;
      previous = numbers;
      w->block = block;
      w->line = line;
    }
    words.push_back(std::move(*w));
  }
  return words;
}

Result<TesseractEngine> config_from_env() {
  TesseractEngine engine;
  if (const char* program = std::getenv("VARNE_TESSERACT"); program && core::is_valid_utf8(program))
    engine.program = program;
  if (const char* tessdata = std::getenv("VARNE_TESSDATA")) engine.tessdata = std::string(tessdata);
  if (const char* limit = std::getenv("VARNE_TIMEOUT"); limit && *limit != '\0') {
    // Seconds; a limit beyond a year is as good as none but still a number.
    const std::optional<double> seconds = read_number<double>(limit);
    if (!seconds || !(*seconds > 0.0) || *seconds > kMaxTimeoutSeconds)
      return fail(OcrError::invalid_argument(
          "VARNE_TIMEOUT must be a number of seconds above 0 and at most 31536000, not " +
          core::quoted(core::utf8_lossy(limit))));
    engine.timeout = std::max(std::chrono::milliseconds{1},
                              std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*seconds * 1000.0))));
  }
  return engine;
}

std::uint64_t next_file_number() { return file_counter.load(); }

namespace {

// The raster as grey samples when it is packed RGB whose every pixel is
// grey; none otherwise.
std::optional<image::Pixmap> gray_of(const image::Pixmap& raster) {
  if (raster.colorspace != image::PixmapColorspace::RGB || raster.alpha || raster.n != 3 ||
      raster.stride != std::size_t{raster.width} * 3)
    return std::nullopt;
  const std::span<const std::uint8_t> rgb = raster.bytes();
  const std::size_t count = std::size_t{raster.width} * raster.height;
  if (rgb.size() < count * 3) return std::nullopt;
  std::vector<std::uint8_t> gray(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &rgb[i * 3];
    if (p[0] != p[1] || p[0] != p[2]) return std::nullopt;
    gray[i] = p[0];
  }
  auto out = image::pixmap::from_samples8(raster.width, raster.height, image::PixmapColorspace::Gray, false,
                                          std::move(gray));
  if (!out) return std::nullopt;
  return std::move(*out);
}

// One run of the program on the page image with the given segmentation
// mode; its words, or why not.
Result<std::vector<OcrWord>> run_program(const TesseractEngine& engine, const std::string& path,
                                         std::uint32_t mode, std::string_view language, std::optional<long> dpi) {
  child_process::RunRequest request;
  request.program = engine.program;
  request.args = {path, "stdout"};
  if (dpi) {
    request.args.push_back("--dpi");
    request.args.push_back(std::to_string(*dpi));
  }
  for (std::string a : {std::string("--psm"), std::to_string(mode), std::string("-l"), std::string(language),
                        std::string("tsv")})
    request.args.push_back(std::move(a));
  request.timeout = engine.timeout;
  if (engine.tessdata) request.env.emplace_back("TESSDATA_PREFIX", *engine.tessdata);
  request.max_output = kMaxOutput;
  request.max_error = kMaxErrorText;
  auto outcome = child_process::run(request);
  if (!outcome) {
    return fail(OcrError::unsupported("tesseract not available (binary " + core::quoted(engine.program) +
                                      "): " + core::CoreError::os(outcome.error()).message));
  }
  if (outcome->timed_out) {
    const double seconds = std::chrono::duration<double>(engine.timeout).count();
    std::string shown = std::to_string(seconds);
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return fail(OcrError::unsupported("tesseract timed out after " + shown +
                                      " s (set VARNE_TIMEOUT to allow longer)"));
  }
  if (outcome->interrupted) return fail(OcrError::unsupported(kInterrupted));
  if (outcome->output_overflow) {
    return fail(OcrError::unsupported("tesseract output too large (more than " + std::to_string(kMaxOutput) +
                                      " bytes)"));
  }
  if (!child_process::succeeded(outcome->wait_status)) {
    const std::string error = core::utf8_lossy(outcome->error);
    return fail(OcrError::unsupported("tesseract failed (" + child_process::describe_status(outcome->wait_status) +
                                      "): " + std::string(core::trim_white_space(error))));
  }
  return parse_tsv(core::utf8_lossy(outcome->output));
}

}  // namespace

float reading_confidence(std::span<const OcrWord> words) {
  double sum = 0, weight = 0;
  for (const OcrWord& w : words) {
    std::size_t n = 0;
    core::for_each_code_point(w.text, [&](char32_t) { ++n; });
    sum += static_cast<double>(w.confidence) * static_cast<double>(n);
    weight += static_cast<double>(n);
  }
  return weight > 0 ? static_cast<float>(sum / weight) : 0.0f;
}

void set_turns(std::vector<OcrWord>& words) {
  // Votes of the lines of two or more words, by their words: the way from
  // the first word's centre to the last one's.
  std::array<std::size_t, 4> votes{};
  const auto centre = [](const OcrWord& w) { return std::pair((w.x0 + w.x1) / 2, (w.y0 + w.y1) / 2); };
  std::vector<std::optional<std::uint8_t>> line_turn(words.size());
  for (std::size_t i = 0; i < words.size();) {
    std::size_t end = i + 1;
    if (words[i].line >= 0)
      while (end < words.size() && words[end].line == words[i].line) ++end;
    if (end - i >= 2) {
      const auto [ax, ay] = centre(words[i]);
      const auto [bx, by] = centre(words[end - 1]);
      const double dx = bx - ax, dy = by - ay;
      const std::uint8_t turn = std::abs(dx) >= std::abs(dy) ? (dx >= 0 ? 0 : 2) : (dy >= 0 ? 1 : 3);
      votes[turn] += end - i;
      for (std::size_t k = i; k < end; ++k) line_turn[k] = turn;
    }
    i = end;
  }
  const auto page = static_cast<std::uint8_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
  for (std::size_t k = 0; k < words.size(); ++k) words[k].turn = line_turn[k].value_or(page);
}

Result<std::vector<OcrWord>> TesseractEngine::recognize(const image::Pixmap& raster, std::string_view language,
                                                        float dpi) {
  const bool known_dpi = std::isfinite(dpi) && dpi > 0.0F;
  std::unique_ptr<TempFile> file;
  {
    // A page of grey pixels (a scan, most text) goes as a grey image: a
    // third of the bytes to encode, write and read again, the same page.
    const std::optional<image::Pixmap> gray = gray_of(raster);
    auto png = image::pixmap::encode_png_vec(gray ? *gray : raster, known_dpi ? dpi : 0.0);
    if (!png) return fail(OcrError::from_image(std::move(png.error())));
    if (auto ok = write_temp_png(*png, file); !ok) return fail(std::move(ok.error()));
  }
  // Tesseract reads a whole number; the page was rendered at one.
  const std::optional<long> dpi_arg =
      known_dpi ? std::optional<long>(std::lround(std::min(dpi, 1e9F))) : std::nullopt;
  auto words = run_program(*this, file->path(), page_segmentation_mode, language, dpi_arg);
  if (!words) return words;
  set_turns(*words);
  if (words->empty() || page_segmentation_mode == kOrientationMode || reading_confidence(*words) >= kUprightConfidence)
    return words;
  // Read as little of anything, the page may be a scan fed in turned: the
  // program reads it again finding its orientation first, and the better
  // reading counts. That second reading failing (no orientation data
  // installed, for one) leaves the first, unless the caller was interrupted.
  auto turned = run_program(*this, file->path(), kOrientationMode, language, dpi_arg);
  if (!turned) {
    if (turned.error().kind == OcrErrorKind::Unsupported && turned.error().message == kInterrupted)
      return turned;
    return words;
  }
  if (reading_confidence(*turned) <= reading_confidence(*words)) return words;
  set_turns(*turned);
  return turned;
}

}  // namespace pagewren::ocr::tesseract
