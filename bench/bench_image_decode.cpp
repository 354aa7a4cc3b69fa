// Image decoding speed: each input is an image dictionary in PDF syntax,
// the line "\nDATA\n" and the stored bytes (as bench/image_extract.py writes
// them); it is decoded through codecs::decode_image_stream, the best of
// several runs timed. Prints one line per input: name, pixels, Mpixel/s.
//
//   bench_image_decode [--once] FILE...
//
// --once decodes each file a single time and also prints the process's peak
// resident memory and the decoded size in bytes, for the memory checks.
// Without files it decodes the image fixtures of the test suite.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/parse.h"
#include "core/store.h"
#include "image/codecs.h"

using namespace pagewren;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

core::StoreHandle empty_store() {
  static const char kPdf[] =
      "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n0000000000 65535 f \n"
      "0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n45\n%%EOF\n";
  return *core::DocumentStore::open(core::make_shared_bytes(kPdf), true);
}

// The process's peak resident size (VmHWM; unlike getrusage it does not
// carry the parent's peak across exec).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Input {
  std::string name;
  core::Dictionary dict;
  std::string data;
};

bool load(const std::string& path, const std::string& text, Input& out) {
  const std::size_t split = text.find("\nDATA\n");
  if (split == std::string::npos) return false;
  auto parsed = core::parse::parse_object_at(text.substr(0, split), 0);
  if (!parsed || !parsed->is_dict()) return false;
  out.name = path.substr(path.find_last_of('/') + 1);
  out.dict = *parsed->as_dict();
  out.data = text.substr(split + 6);
  return true;
}

std::vector<Input> fixtures() {
  const std::string dir = std::string(PAGEWREN_SOURCE_DIR) + "/tests/fixtures/image/";
  const std::pair<const char*, const char*> files[] = {
      {"jpeg_rgb.jpg", "<< /Width 32 /Height 16 /Filter /DCTDecode >>"},
      {"fax_g4.bin", "<< /Width 40 /Height 20 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 >> >>"},
      {"jbig2_mmr.bin", "<< /Width 40 /Height 20 /Filter /JBIG2Decode >>"},
      {"jpx_rgb.jp2", "<< /Width 24 /Height 12 /Filter /JPXDecode >>"},
  };
  std::vector<Input> out;
  for (const auto& [file, dict] : files) {
    Input in;
    if (load(file, std::string(dict) + "\nDATA\n" + read_file(dir + file), in)) out.push_back(std::move(in));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--once") == 0) {
      once = true;
      continue;
    }
    Input in;
    if (!load(argv[i], read_file(argv[i]), in)) {
      std::fprintf(stderr, "%s: not a dictionary + DATA file\n", argv[i]);
      return 2;
    }
    inputs.push_back(std::move(in));
  }
  if (inputs.empty()) inputs = fixtures();
  auto store = empty_store();
  for (const Input& in : inputs) {
    const long before = peak_rss_kib();
    double best = 1e30;
    std::uint64_t pixels = 0, bytes = 0;
    const int runs = once ? 1 : 5;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto image = image::codecs::decode_image_stream(*store, in.dict, in.data);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!image) {
        std::printf("%s: %s\n", in.name.c_str(), image.error().display().c_str());
        break;
      }
      pixels = std::uint64_t{image->width} * image->height;
      bytes = image->samples.size();
      best = std::min(best, s);
    }
    if (pixels == 0) continue;
    std::printf("%s %llu pixels %.1f Mpixel/s", in.name.c_str(), static_cast<unsigned long long>(pixels),
                pixels / best / 1e6);
    if (once)
      std::printf(" decoded %llu bytes peak_rss %ld KiB (before %ld KiB)", static_cast<unsigned long long>(bytes),
                  peak_rss_kib(), before);
    std::printf("\n");
  }
  return 0;
}
