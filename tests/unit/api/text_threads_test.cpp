// Text extraction and rendering from several threads over one document:
// every page gives exactly the texts and the pixels one thread gets, also
// while other threads save the document and edit an object that holds no
// text, and nothing waits for ever. `make test-tsan` runs these under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "../../support/test_pdf.h"
#include "api/document_objects.h"
#include "api/open.h"
#include "api/page_render.h"
#include "api/save.h"
#include "api/text.h"

namespace pagewren::api {
namespace {

constexpr std::size_t kThreads = 8;
constexpr std::uint32_t kSpare = 90;  // an object no page uses, for the editor

// Pages whose lines alternate between three fonts shared by every page, so
// that the pages of a fresh document load the fonts from several threads at
// once; object kSpare is a plain dictionary.
std::string document_bytes(int pages) {
  testpdf::PdfBuilder b;
  std::string kids;
  const std::uint32_t first = 100;
  for (int p = 0; p < pages; ++p) {
    const std::uint32_t page = first + 2 * static_cast<std::uint32_t>(p);
    kids += std::to_string(page) + " 0 R ";
    std::string content = "BT 13 TL 50 760 Td";
    for (int i = 0; i < 20; ++i) {
      content += " /F" + std::to_string(1 + (p + i) % 3) + " " + std::to_string(9 + i % 4) + " Tf (page " +
                 std::to_string(p) + " line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5), '!') +
                 " w\xe9rd) '";
    }
    content += " ET";
    b.add(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " + std::to_string(page + 1) +
                    " 0 R/Resources<</Font<</F1 3 0 R/F2 4 0 R/F3 5 0 R>>>>>>")
        .stream(page + 1, "", content);
  }
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>")
      .add(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>")
      .add(4, "<</Type/Font/Subtype/Type1/BaseFont/Times-Roman/Encoding/WinAnsiEncoding>>")
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Courier-Bold/Encoding/WinAnsiEncoding>>")
      .add(kSpare, "<</Count 0>>")
      .trailer("/Root 1 0 R");
  return b.build();
}

Document open_document(const std::string& bytes) {
  auto doc = open_bytes(core::Bytes(bytes.begin(), bytes.end()), core::Limits{});
  EXPECT_TRUE(doc.has_value());
  return doc ? std::move(*doc) : Document{};
}

// The forms compared: the plain text and the JSON of a page, which between
// them carry every character with its font, size and place.
using Texts = std::map<std::pair<std::uint64_t, std::string>, std::string>;
constexpr const char* kForms[] = {"text", "json"};

std::string page_form(const Document& doc, std::uint64_t index, const char* form) {
  auto page = doc.load_page(index);
  if (!page) return "no page";
  return std::get<std::string>(get_text(*page, form, std::nullopt, nullptr));
}

Texts texts_of_one(const Document& doc) {
  Texts out;
  for (std::uint64_t i = 0; i < doc.page_count(); ++i)
    for (const char* form : kForms) out[{i, form}] = page_form(doc, i, form);
  return out;
}

// Runs the workers on threads of their own, released together.
void run_together(std::vector<std::function<void()>> workers) {
  std::barrier start(static_cast<std::ptrdiff_t>(workers.size()));
  std::vector<std::thread> threads;
  for (auto& work : workers)
    threads.emplace_back([&start, &work] {
      start.arrive_and_wait();
      work();
    });
  for (auto& t : threads) t.join();
}

// Every page's texts, the pages dealt out to kThreads threads in turn.
Texts texts_of_many(const Document& doc, int rounds = 1) {
  std::vector<Texts> parts(kThreads);
  std::vector<std::function<void()>> workers;
  for (std::size_t t = 0; t < kThreads; ++t)
    workers.push_back([&, t] {
      for (int r = 0; r < rounds; ++r)
        for (std::uint64_t i = t; i < doc.page_count(); i += kThreads)
          for (const char* form : kForms) parts[t][{i, form}] = page_form(doc, i, form);
    });
  run_together(std::move(workers));
  Texts out;
  for (auto& part : parts) out.merge(part);
  return out;
}

TEST(TextThreads, EightThreadsGiveTheTextsOfOne) {
  const std::string bytes = document_bytes(32);
  const Texts expected = texts_of_one(open_document(bytes));
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_NE(expected.at({31, "text"}).find("page 31 line 19!!!! w\xc3\xa9rd"), std::string::npos);
  // A fresh document each round: its fonts are first loaded concurrently.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(texts_of_many(open_document(bytes)), expected);
  }
}

TEST(TextThreads, ExtractionBesideSavingAndEditing) {
  const std::string bytes = document_bytes(16);
  const Document doc = open_document(bytes);
  const Texts expected = texts_of_one(doc);
  std::atomic<bool> stop = false;
  std::atomic<int> saves = 0, edits = 0;
  Texts got;
  run_together({
      [&] {
        while (!stop.load()) {
          std::vector<SaveWarning> warnings;
          auto saved = save_full(doc, SaveRequest{}, nullptr, warnings);
          EXPECT_TRUE(saved.has_value());
          ++saves;
        }
      },
      [&] {
        for (int n = 1; !stop.load(); ++n) {
          const std::string body = "<</Count " + std::to_string(n) + ">>";
          EXPECT_TRUE(update_object(doc, kSpare, core::BytesView(body)).has_value());
          EXPECT_TRUE(set_metadata(doc, {{"title", "edit " + std::to_string(n)}}).has_value());
          ++edits;
        }
      },
      [&] {
        got = texts_of_many(doc, 3);
        stop = true;
      },
  });
  EXPECT_EQ(got, expected);
  EXPECT_GT(saves.load(), 0);
  EXPECT_GT(edits.load(), 0);
  // The last save reads back with the same texts.
  std::vector<SaveWarning> warnings;
  auto saved = save_full(doc, SaveRequest{}, nullptr, warnings);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(texts_of_one(open_document(std::string(saved->begin(), saved->end()))), expected);
}

// Every page rendered at a low resolution, the pages dealt out to kThreads
// threads in turn (one thread: `threads` 1).
using Pixels = std::map<std::uint64_t, std::vector<std::uint8_t>>;

Pixels pixels_of(const Document& doc, std::size_t threads) {
  std::vector<Pixels> parts(threads);
  std::vector<std::function<void()>> workers;
  RenderOptions options;
  options.dpi = 24;
  for (std::size_t t = 0; t < threads; ++t)
    workers.push_back([&, t] {
      for (std::uint64_t i = t; i < doc.page_count(); i += threads) {
        auto page = doc.load_page(i);
        if (!page) continue;
        auto pix = page_get_pixmap(*page, options);
        if (!pix) continue;
        parts[t][i].assign(pix->bytes().begin(), pix->bytes().end());
      }
    });
  run_together(std::move(workers));
  Pixels out;
  for (auto& part : parts) out.merge(part);
  return out;
}

TEST(RenderThreads, EightThreadsDrawThePixelsOfOne) {
  const std::string bytes = document_bytes(16);
  const Pixels expected = pixels_of(open_document(bytes), 1);
  ASSERT_EQ(expected.size(), 16u);
  // A fresh document each round: fonts, faces and resources are first
  // loaded concurrently.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(pixels_of(open_document(bytes), kThreads), expected);
  }
}

}  // namespace
}  // namespace pagewren::api
