// Redaction judged by the outside tools a user would reach for: after a
// redaction and a full save, pdftotext, pdfimages and qpdf find nothing of
// what lay under the areas, and the rest of the page reads as before.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/filters.h"
#include "core/pagetree.h"
#include "core/writer.h"
#include "edit/redact.h"
#include "edit_test_support.h"

namespace pagewren::edit::redact {
namespace {

namespace fs = std::filesystem;
using core::Rect;

bool have(const char* tool) {
  const std::string cmd = std::string(tool) + " -v >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

// A file in a fresh temporary directory, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pagewren_redact_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

 private:
  std::string dir_;
};

// The command's standard output and exit status (the paths we pass hold no
// quotes or shell characters: they come from mkdtemp and fixed names).
std::string run(const std::string& cmd, int* status = nullptr) {
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The lines of `pdftotext -layout`, runs of spaces collapsed, blank ones
// left out.
std::vector<std::string> layout_lines(const std::string& file, int page) {
  const std::string text =
      run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + file + " -");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string collapsed;
    for (char c : line) {
      if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
      if (c != '\f') collapsed.push_back(c);
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    if (!collapsed.empty()) out.push_back(collapsed);
  }
  return out;
}

// The lines before redaction that hold none of the words and that the
// redacted file no longer has.
std::vector<std::string> lost_lines(const std::string& before, const std::string& after,
                                    const std::vector<std::string>& words) {
  std::map<std::string, int> left;
  for (const std::string& l : layout_lines(after, 1)) ++left[l];
  std::vector<std::string> lost;
  for (const std::string& l : layout_lines(before, 1)) {
    if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return l.find(w) != std::string::npos; }))
      continue;
    if (left[l]-- <= 0) lost.push_back(l);
  }
  return lost;
}

// The grey value of pixel (x, y) of a binary PPM or PGM, -1 when unreadable.
int pnm_pixel(const std::string& bytes, int x, int y) {
  std::istringstream in(bytes);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  const int n = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  if (n == 0 || x >= w || y >= h) return -1;
  const std::size_t at = static_cast<std::size_t>(in.tellg()) + static_cast<std::size_t>((y * w + x) * n);
  return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : -1;
}

// A page with a secret word among public lines, a fully and a partly
// covered image, a vector signature and an inline image, and the areas
// over the secret parts.
struct Generated {
  std::string pdf;
  std::vector<Rect> areas;
};

Generated generated() {
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (Public line one) Tj 0 -20 Td (The code is Zanzibar42 here) Tj "
      "0 -20 Td (Another public line) Tj ET "
      "q 100 0 0 100 300 450 cm /ImA Do Q "
      "q 200 0 0 200 100 100 cm /ImB Do Q "
      "0 0 1 RG 2 w 400 150 m 420 180 440 120 460 161 c 480 190 500 133 517 150 c S "
      "q 50 0 0 50 400 300 cm BI /W 4 /H 4 /BPC 8 /CS /G ID 0123456789abcdef EI Q";
  // "The code is " at 72 in Helvetica 12 ends at 137.364; "Zanzibar42"
  // reaches 197.388; glyph boxes of the line from 677.6 to 689.6.
  const std::vector<Rect> areas = {{138, 676, 197, 692}, {290, 440, 410, 560}, {90, 90, 200, 310},
                                   {390, 110, 530, 200}, {395, 295, 455, 355}};
  const std::string samples_a(20 * 20, '\x40');
  std::string samples_b(100 * 100 * 3, '\xc8');
  auto store = testing::one_page("/Resources << /Font << /F1 5 0 R >> /XObject << /ImA 6 0 R /ImB 7 0 R >> >> "
                                 "/Contents 4 0 R")
                   .stream(4, "", content)
                   .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
                   .stream(6,
                           "/Type /XObject /Subtype /Image /Width 20 /Height 20 /BitsPerComponent 8 /ColorSpace "
                           "/DeviceGray /Filter /FlateDecode",
                           core::filters::deflate_encode(samples_a))
                   .stream(7,
                           "/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace "
                           "/DeviceRGB /Filter /FlateDecode",
                           core::filters::deflate_encode(samples_b))
                   .build();
  return {store, areas};
}

std::string redacted_file(const std::string& pdf, const std::vector<Rect>& rects, std::uint64_t page = 0) {
  auto store = core::DocumentStore::open(core::make_shared_bytes(pdf), true);
  EXPECT_TRUE(store);
  if (!store) return {};
  std::vector<RedactArea> areas;
  std::string fills;
  for (const Rect& r : rects) {
    areas.push_back(RedactArea{r, {}});
    fills += "q\n0 0 0 rg\n" + resources::fmt_num(r.x0) + " " + resources::fmt_num(r.y0) + " " +
             resources::fmt_num(r.x1 - r.x0) + " " + resources::fmt_num(r.y1 - r.y0) + " re\nf\nQ\n";
  }
  const auto refs = core::pagetree::page_refs(**store);
  EXPECT_LT(page, refs.size());
  auto done = redact_page(*store, refs.at(page), areas, fills);
  EXPECT_TRUE(done) << done.error().display();
  auto out = core::writer::write_full(**store, {});
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

TEST(RedactTools, GeneratedPageLeavesNothingBehind) {
  for (const char* tool : {"pdftotext", "pdfimages", "qpdf"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  const Generated g = generated();
  const std::string before = dir.write("before.pdf", g.pdf);
  const std::string after = dir.write("after.pdf", redacted_file(g.pdf, g.areas));

  EXPECT_NE(count(run("pdftotext " + before + " -"), "Zanzibar42"), 0u);
  const std::string text = run("pdftotext " + after + " -");
  EXPECT_EQ(count(text, "Zanzibar42"), 0u) << text;
  EXPECT_EQ(count(text, "The code is"), 1u) << text;
  EXPECT_EQ(lost_lines(before, after, {"Zanzibar42"}), std::vector<std::string>{});

  // Three images before (one inline), one after: the partly covered one,
  // zero under its area (its left half).
  const auto image_rows = [&](const std::string& file) {
    return count(run("pdfimages -list " + file), "\n") - 2;
  };
  EXPECT_EQ(image_rows(before), 3u);
  EXPECT_EQ(image_rows(after), 1u) << run("pdfimages -list " + after);
  run("pdfimages " + after + " " + dir.path("img"));
  std::ifstream in(dir.path("img-000.ppm"), std::ios::binary);
  std::stringstream ppm;
  ppm << in.rdbuf();
  EXPECT_EQ(pnm_pixel(ppm.str(), 10, 50), 0);
  EXPECT_EQ(pnm_pixel(ppm.str(), 49, 99), 0);
  EXPECT_EQ(pnm_pixel(ppm.str(), 60, 50), 0xc8);

  // Inflated, the file holds neither the word, nor the signature's
  // coordinates, nor the inline image's data.
  int status = -1;
  run("qpdf --qdf --object-streams=disable " + after + " " + dir.path("qdf.pdf"), &status);
  EXPECT_TRUE(status == 0 || status == 3);
  std::ifstream q(dir.path("qdf.pdf"), std::ios::binary);
  std::stringstream qdf;
  qdf << q.rdbuf();
  for (const char* leftover : {"Zanzibar42", "420 180 440", "500 133 517", "0123456789abcdef"}) {
    EXPECT_EQ(qdf.str().find(leftover), std::string::npos) << leftover;
  }
  run("qpdf --check " + after, &status);
  EXPECT_EQ(status, 0);
}

// ---- real files ----

struct Word {
  std::string text;
  Rect box;  // top-left page space, as pdftotext -bbox gives it
};

// The words of page 1 with their boxes, and the page height.
std::vector<Word> bbox_words(const std::string& file, double& height) {
  const std::string html = run("pdftotext -bbox -f 1 -l 1 " + file + " -");
  std::vector<Word> out;
  std::smatch m;
  const std::regex page_re("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">");
  if (std::regex_search(html, m, page_re)) height = std::stod(m[2]);
  const std::regex word_re(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word_re); it != std::sregex_iterator(); ++it) {
    const auto& w = *it;
    out.push_back(Word{w[5], Rect{std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), std::stod(w[4])}});
  }
  return out;
}

TEST(RedactTools, RealFilesLoseTheCoveredWordsOnly) {
  for (const char* tool : {"pdftotext", "qpdf"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::vector<std::string> fixtures = {"text/groff_twocol.pdf", "tables/latex_tabular.pdf",
                                             "fonts/cairo_truetype.pdf", "fonts/gs_type1c.pdf", "fonts/gs_base14.pdf"};
  for (const std::string& name : fixtures) {
    SCOPED_TRACE(name);
    const std::string path = std::string(PAGEWREN_FIXTURES) + "/" + name;
    const std::string pdf = testpdf::read_file(path);
    ASSERT_FALSE(pdf.empty());
    double height = 0.0;
    const std::vector<Word> words = bbox_words(path, height);
    const std::string page_text = run("pdftotext -f 1 -l 1 " + path + " -");
    // Up to three words of four or more letters that occur once on the page.
    std::vector<std::string> chosen;
    std::vector<Rect> areas;
    auto store = core::DocumentStore::open(core::make_shared_bytes(pdf), true);
    ASSERT_TRUE(store);
    const Rect crop = core::pagetree::cropbox(**store, core::pagetree::page_refs(**store).at(0));
    for (const Word& w : words) {
      if (chosen.size() == 3) break;
      if (w.text.size() < 4 || !std::all_of(w.text.begin(), w.text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        continue;
      if (count(page_text, w.text) != 1) continue;
      chosen.push_back(w.text);
      // Into PDF space, a little inside the word's box.
      areas.push_back(Rect{crop.x0 + w.box.x0 + 0.5, crop.y0 + height - w.box.y1 + 0.5, crop.x0 + w.box.x1 - 0.5,
                           crop.y0 + height - w.box.y0 - 0.5});
    }
    ASSERT_FALSE(chosen.empty());
    TempDir dir;
    const std::string before = dir.write("before.pdf", pdf);
    const std::string after = dir.write("after.pdf", redacted_file(pdf, areas));
    const std::string text = run("pdftotext -f 1 -l 1 " + after + " -");
    for (const std::string& w : chosen) EXPECT_EQ(count(text, w), 0u) << w;
    EXPECT_EQ(lost_lines(before, after, chosen), std::vector<std::string>{});
    int status = -1;
    run("qpdf --check " + after, &status);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace pagewren::edit::redact
