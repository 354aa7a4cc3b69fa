// Every markup form, written for pages full of characters that markup and
// JSON treat specially, is read back with the standard Python parser of its
// kind (tests/unit/text/parse_forms.py), and the texts it finds are compared
// with the page's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <unistd.h>

#include "../real_files.h"
#include "output_test_page.h"
#include "core/pagetree.h"
#include "text/layout.h"
#include "text/output/region.h"
#include "text/output/forms.h"
#include "text_test_doc.h"

namespace pagewren::text {
namespace {

using namespace testpage;
namespace fs = std::filesystem;

// Writes pages in each output form, has a Python script parse them, and checks that the texts it
// finds equal those of the page. The fixture's add stores a document beside a JSON list of
// expected texts, add_all_forms does this for five forms, and verify hands the collected files to
// one script run. Nothing is checked until verify is called, so each test must end with it. The
// pages are hand-built, made from a content stream, or read from PDF files.
const char* kPython = "/usr/bin/python3";

class AnyImage : public TextImageSource {
 public:
  std::optional<TextImageData> image_data(std::optional<std::string_view> key) const override {
    if (!key) return std::nullopt;
    // The bytes include a NUL and 0xFF, so the length is given explicitly; without it the string
    // would end after eight bytes.
    return TextImageData{"png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10), 1, 8, 1, 1, 96, 96};
  }
  std::optional<core::Matrix> image_transform(std::optional<std::string_view>) const override {
    return std::nullopt;
  }
};

// The text a character stands for; `markup` drops what XML cannot carry.
void append_char(std::string& out, std::uint32_t c, bool markup) {
  // Tab, newline and carriage return are the only controls below 0x20 that XML 1.0 can carry. JSON
  // can escape all of them, so nothing is dropped when `markup` is false.
  if (markup && ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)) return;
  core::append_utf8(out, c);
}

// Expected texts, per span or (for xml) per line.
std::vector<std::string> expected_texts(const TextPage& p, bool markup, bool per_line) {
  std::vector<std::string> out;
  for (const TextBlock& b : p.blocks) {
    if (b.type == 1) continue;
    for (const TextLine& l : b.lines) {
      // The new string is added before the spans are visited, and their chars go to out.back(). A
      // line without spans therefore yields one empty text per line, but none when counting per
      // span.
      if (per_line) out.emplace_back();
      for (const TextSpan& s : l.spans) {
        if (!per_line) out.emplace_back();
        for (const TextChar& ch : s.chars) append_char(out.back(), ch.c, markup);
      }
    }
  }
  return out;
}

struct CommandResult {
  // Stays -1 if the command cannot be started, which verify counts as a failure.
  int status = -1;
  std::string output;
};

CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.output.append(buf, n);
  // Closed only after the output has been read to its end, so the child is never cut off while
  // writing. The value is a wait status; 0 means a normal exit with code 0.
  r.status = ::pclose(f);
  return r;
}

class OutputParse : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before dir_ is set. TearDown still runs, and removing an empty
    // path deletes nothing.
    if (!fs::exists(kPython)) GTEST_SKIP() << "python3 missing";
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("pagewren_forms_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload taking an error code does not throw, so a failed cleanup does not fail the
    // test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes one document and its expected texts; verify() reads them all.
  void add(const std::string& form, const std::string& doc, const std::vector<std::string>& expected) {
    // Each document adds three entries to pending_, so after two documents the size is 6 and the
    // next stem is "2".
    const std::string stem = std::to_string(pending_.size() / 3);
    const fs::path doc_path = dir_ / (stem + "." + form);
    // The form is part of the name because the "json" form would otherwise share a path with its
    // own list: "0.json" against "0_json.json".
    const fs::path expected_path = dir_ / (stem + "_" + form + ".json");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script reads it.
    std::ofstream(doc_path, std::ios::binary) << doc;
    std::string list = "[";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) list += ",";
      serialize::json_string(list, expected[i]);
    }
    list += "]";
    std::ofstream(expected_path, std::ios::binary) << list;
    pending_.insert(pending_.end(), {form, doc_path.string(), expected_path.string()});
  }

  void add_all_forms(const TextPage& p) {
    AnyImage images;
    // The JSON forms keep every character, while the markup forms leave out what XML cannot carry.
    // XML is compared per line, since its line element holds the text of all its spans.
    add("json", serialize::json_page(p, false, 71, &images), expected_texts(p, false, false));
    add("rawjson", serialize::json_page(p, true, 71, &images), expected_texts(p, false, false));
    add("xml", serialize::xml_page(p), expected_texts(p, true, true));
    add("xhtml", serialize::xhtml_page(p), expected_texts(p, true, false));
    add("html", serialize::html_page(p), expected_texts(p, true, false));
  }

  void verify() {
    std::string command = std::string(kPython) + " '" + PAGEWREN_FIXTURES + "/../unit/text/parse_forms.py'";
    // Arguments are wrapped in single quotes for the shell, so no path may contain one.
    for (const std::string& arg : pending_) command += " '" + arg + "'";
    // Error output is merged in, so a Python traceback appears in the failure message. It also
    // means that anything printed besides "ok" fails the check.
    const CommandResult r = run_command(command + " 2>&1");
    EXPECT_TRUE(r.status == 0 && r.output == "ok\n") << r.output;
    pending_.clear();
  }

  // A flat list of triples: form, document path, path of the expected texts. The script receives
  // them in this order.
  std::vector<std::string> pending_;
  fs::path dir_;
};

TEST_F(OutputParse, RecordsWithHostileText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TextSpan a = span(chars(U"a<b&c>\"d'e\\f\tg\nh\ri", 10, 20), "Evil;x{}\"</style><script>", 10, 18, 0x123456);
  // The NUL is appended as a separate char32_t because it would end a string literal early. The
  // emoji needs four UTF-8 bytes.
  TextSpan b = span(chars(std::u32string(U"\x01\x0b\x1f") + char32_t{0} + U"\ufffe\uffff\u2028\u00e9\U0001F600", 60, 20),
                    "\xff\xfe broken", 11);
  auto c_chars = chars(U"]]]> <!-- x --> <script>alert(1)</script> &amp; &#59;", 10, 40);
  // Set by hand, since a string literal cannot hold these values, and before the chars are moved
  // into the span.
  c_chars[0].c = 0xD800;    // a surrogate
  c_chars[1].c = 0x110000;  // past the last code point
  TextSpan c = span(std::move(c_chars), "url(http://e/x)", 9);
  c.bbox = {nan, inf, -inf, nan};
  TextSpan d = span(chars(U"plain", 10, 60), "A&B'C", 12, 2);
  TextLine empty;
  // The line without spans, the boxes with NaN or infinity and the NaN page height must all still
  // give documents that parse.
  const TextPage p = page({block({line({a, b}), line({c}), empty}, 0), image_block({0, 0, 10, 10}, 1, 1, 1, "Im<1>"),
                           image_block({nan, 0, inf, 10}, 2), block({line({d})}, 3)},
                          612, nan);
  add_all_forms(p);
  verify();
}

TEST_F(OutputParse, PageFromContentStream) {
  auto b = testdoc::one_page();
  // In the PDF string \001 and \037 are octal escapes for control characters, and the doubled
  // backslash is one real backslash.
  const std::string content =
      "BT /F1 12 Tf 72 720 Td (a<b & \"c\" 'd' \\\\ e\\001f\\037g) Tj 0 -14 Td (]]> <!-- <script>x</script>) Tj ET\n"
      "q 100 0 0 50 72 500 cm /Im1 Do Q\n";
  // In a PDF name, # and two hex digits stand for a byte, so #3B is a semicolon and #22 a
  // quotation mark in the font name.
  b.add(3,
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
        "/Resources<</Font<</F1 5 0 R>>/XObject<</Im1 6 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Evil#3Bbackground:url#28http:#2F#2Fe#29#22#3C>>")
      .add(6, testdoc::stream("/Type/XObject/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8",
                              "\xff"));
  auto store = testdoc::open(b);
  ASSERT_TRUE(store);
  const TextPage p = layout::text_page_for_page(store, core::ObjectRef{3, 0}, 0);
  ASSERT_FALSE(p.blocks.empty());
  // Makes sure that the page really has an image block; otherwise the image part of the forms
  // would go untested without notice.
  bool has_image = false;
  for (const TextBlock& blk : p.blocks) has_image = has_image || blk.type == 1;
  EXPECT_TRUE(has_image);
  add_all_forms(p);
  verify();
}

// Real documents: the small fixtures made by other producers, and the first
// two listed real files that are installed. The first pages of each, whole
// and clipped to their middle.
TEST_F(OutputParse, RealDocuments) {
  std::vector<fs::path> files = {fs::path(PAGEWREN_FIXTURES) / "text/gs_paragraph.pdf",
                                 fs::path(PAGEWREN_FIXTURES) / "fonts/gs_base14.pdf",
                                 fs::path(PAGEWREN_FIXTURES) / "fonts/cairo_truetype.pdf"};
  const real_files::Files real = real_files::files();
  // At most two real files are added, and none if none are installed.
  for (std::size_t i = 0; i < real.present.size() && i < 2; ++i) files.push_back(real.present[i]);
  // Files that cannot be read or opened are skipped, so this total guards against a run that
  // compared no text at all.
  std::size_t chars = 0;
  for (const fs::path& path : files) {
    const std::string bytes = real_files::read_pdf(path).value_or("");
    if (bytes.empty()) continue;
    auto store = core::DocumentStore::open(core::make_shared_bytes(core::Bytes(bytes)), true);
    if (!store) continue;
    std::size_t n = 0;
    for (core::ObjectRef ref : core::pagetree::page_refs(**store)) {
      // Stops at the fourth page, after three have been handled.
      if (n++ == 3) break;
      const TextPage p = layout::text_page_for_page(*store, ref, 0);
      for (const TextBlock& b : p.blocks) {
        for (const TextLine& l : b.lines) {
          for (const TextSpan& s : l.spans) chars += s.chars.size();
        }
      }
      add_all_forms(p);
      // Keeps the middle half in each direction: on a 612 by 792 page that is x 153 to 459 and y
      // 198 to 594.
      add_all_forms(serialize::clip_text_page(p, Rect{p.width * 0.25, p.height * 0.25, p.width * 0.75, p.height * 0.75}));
    }
  }
  EXPECT_GT(chars, 0u);
  verify();
}

}  // namespace
}  // namespace pagewren::text
