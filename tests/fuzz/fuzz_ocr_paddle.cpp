// The in-process OCR engine's own handling of outside values: detector
// settings as environment texts, a dictionary file's text, a probability
// map a model returned (values and size, now and then NaN or infinite)
// turned into boxes, merged and ordered, each box cut out of an image, and
// recogniser and classifier outputs decoded. Every box must keep its bounds
// inside the raster; every crop must be at least one pixel and no larger
// than a few times the image.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ocr/paddle/boxes.h"
#include "ocr/paddle/classify.h"
#include "ocr/paddle/detect.h"
#include "ocr/paddle/model.h"
#include "ocr/paddle/preprocess.h"
#include "ocr/paddle/recognize.h"
#include "ocr/paddle/settings.h"

using namespace pagewren;
using namespace pagewren::ocr::paddle;

namespace {

const char* const kVariables[] = {"SCANWICK_DET_PROFILE",      "SCANWICK_DET_LIMIT_SIDE",  "SCANWICK_DET_BIN_THRESH",
                                  "SCANWICK_DET_BOX_THRESH",   "SCANWICK_DET_UNCLIP_RATIO", "SCANWICK_DET_MIN_BOX_SIDE",
                                  "SCANWICK_DET_MERGE_X",      "SCANWICK_DET_MERGE_Y",     "SCANWICK_TEXT_SCORE"};

// A short text from the input: a length byte, then that many bytes.
std::string text(fuzz::InputReader& in) {
  std::string s;
  const std::size_t n = in.byte() % 24;
  for (std::size_t i = 0; i < n && in.more(); ++i) s += static_cast<char>(in.byte());
  return s;
}

float value(fuzz::InputReader& in) {
  const std::uint8_t b = in.byte();
  switch (b) {
    case 255: return std::numeric_limits<float>::quiet_NaN();
    case 254: return std::numeric_limits<float>::infinity();
    case 253: return -std::numeric_limits<float>::infinity();
    case 252: return 1e30f;
    default: return static_cast<float>(b) / 250.0f;
  }
}

void check_box(const TextBox& b, std::uint32_t w, std::uint32_t h) {
  if (b.x0 < 0 || b.y0 < 0 || b.x1 > static_cast<std::int64_t>(w) || b.y1 > static_cast<std::int64_t>(h) ||
      b.x1 < 0 || b.y1 < 0 || b.x0 > static_cast<std::int64_t>(w) || b.y0 > static_cast<std::int64_t>(h))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);

  // Settings from texts the input gives some variables.
  std::map<std::string, std::string> vars;
  const std::size_t count = in.byte() % 4;
  for (std::size_t i = 0; i < count; ++i) vars[kVariables[in.byte() % std::size(kVariables)]] = text(in);
  DetectorSettings settings = detect::settings_from([&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
  detect::parse_f32(text(in));
  detect::parse_u32(text(in));
  detect::parse_i32(text(in));

  // A dictionary text.
  const std::vector<std::string> dictionary = model::split_dictionary(text(in));

  // A probability map of up to 48 x 48 and a raster of up to 300 x 300.
  const std::uint32_t map_w = 1 + in.byte() % 48;
  const std::uint32_t map_h = 1 + in.byte() % 48;
  const std::uint32_t raster_w = 1 + in.u16() % 300;
  const std::uint32_t raster_h = 1 + in.u16() % 300;
  std::vector<float> map(std::size_t{map_w} * map_h, 0.0f);
  for (float& v : map) {
    if (!in.more()) break;
    v = value(in);
  }
  const float sx = static_cast<float>(raster_w) / static_cast<float>(map_w);
  const float sy = static_cast<float>(raster_h) / static_cast<float>(map_h);
  std::vector<TextBox> boxes = detect::extract_boxes(map, map_h, map_w, settings, sx, sy, raster_w, raster_h);
  for (const TextBox& b : boxes) check_box(b, raster_w, raster_h);
  if (settings.merge_x && boxes.size() >= 2)
    boxes = detect::merge_boxes(boxes, *settings.merge_x, settings.merge_y, raster_w, raster_h);
  for (const TextBox& b : boxes) check_box(b, raster_w, raster_h);
  detect::reading_order(boxes);
  detect::target_size(raster_w, raster_h, settings.limit_side);

  // Each box cut out of a raster and prepared as the classifier and the
  // recogniser would see it (small boxes only, to keep runs quick).
  const OcrImage raster = OcrImage::filled(raster_w, raster_h, 200);
  for (std::size_t i = 0; i < boxes.size() && i < 4; ++i) {
    const OcrImage crop = preprocess::crop_box(raster, boxes[i]);
    if (crop.width == 0 || crop.height == 0 ||
        static_cast<double>(crop.width) * crop.height > 4.0 * raster_w * raster_h + 4096)
      std::abort();
    const std::uint32_t t = classify::target_width(crop.width, crop.height);
    preprocess::resize(crop, t, 80);
    const recognize::Widths widths = recognize::widths_for(crop.width, crop.height);
    if (widths.bucket % 64 != 0 || widths.bucket > recognize::kMaxWidth) std::abort();
  }

  // Classifier and recogniser outputs.
  classify::turned_probability(value(in), value(in));
  const std::size_t classes = 1 + in.byte() % 8;
  std::vector<float> scores;
  while (in.more() && scores.size() < 512) scores.push_back(value(in) * 3.0f);
  const recognize::Reading reading =
      recognize::ctc_decode(scores, scores.size() / classes + in.byte() % 2, classes, dictionary);
  (void)reading;
  return 0;
}
