// Random object graphs (references between a few objects, cycles included)
// fed to colour spaces, functions, the page tree and optional content: every
// call must end, without crashing, whatever the graph.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/colorspace.h"
#include "core/ocg.h"
#include "core/pagetree.h"
#include "../../support/test_pdf.h"
#include "mini_pdf.h"

namespace pagewren::core {
namespace {

// Writes random PDF syntax as text from one seeded generator. std::mt19937 gives a fixed sequence
// for a seed, so within one build a failing seed can be rerun alone and yields the same graph.
class RandomPdf {
 public:
  explicit RandomPdf(std::uint32_t seed, std::uint32_t objects) : rng_(seed), objects_(objects) {}

  // Builds one value by recursion and returns its text. A container draws 0 to 5 entries, each
  // made by a call one level deeper, so empty arrays and dictionaries occur too.
  std::string value(int depth = 0) {
    // Picks index by std::size, so entries can be added freely, but any change to the two tables
    // changes the graph that a given seed produces.
    static const char* names[] = {"/Indexed", "/Separation", "/DeviceN", "/ICCBased", "/DeviceRGB", "/DeviceCMYK",
                                  "/Lab",     "/Pattern",    "/Not",     "/And",      "/Or",        "/OCMD",
                                  "/Page",    "/Pages",      "/OFF",     "/ON",       "/View",      "/All"};
    static const char* keys[] = {"/FunctionType", "/Functions", "/Domain", "/Size",   "/BitsPerSample", "/C0",
                                 "/C1",           "/N",         "/Bounds", "/Encode", "/Decode",        "/Range",
                                 "/Type",         "/Kids",      "/Parent", "/MediaBox", "/CropBox",     "/Rotate",
                                 "/Resources",    "/ColorSpace", "/OCGs",  "/P",      "/VE",            "/D",
                                 "/ON",           "/OFF",       "/Order",  "/RBGroups", "/Usage",       "/Intent",
                                 "/AS",           "/Configs",   "/CS0",    "/ViewState", "/BaseState",  "/Locked"};
    // This bounds the recursion. Up to depth 4 there are nine picks, of which 5 and 6 give an
    // array and 7 and 8 a dictionary; from depth 5 on only the five scalar picks are left.
    const int pick = depth > 4 ? static_cast<int>(rng_() % 5) : static_cast<int>(rng_() % 9);
    switch (pick) {
      case 0: return std::to_string(static_cast<int>(rng_() % 7) - 2);
      case 1: return std::to_string(static_cast<double>(rng_() % 1000) / 250.0 - 1.0);
      case 2: return names[rng_() % std::size(names)];
      // The number falls in 1 to objects_, so a reference stays within the numbers the tests fill.
      // It may name the object being written or one that refers back to it, which is how cycles
      // arise.
      case 3: return std::to_string(1 + rng_() % objects_) + " 0 R";
      case 4: return rng_() % 2 ? "<FF00FF00>" : "(x)";
      case 5:
      case 6: {
        std::string s = "[";
        const int n = static_cast<int>(rng_() % 6);
        for (int i = 0; i < n; ++i) s += " " + value(depth + 1);
        return s + "]";
      }
      default: {
        std::string s = "<<";
        const int n = static_cast<int>(rng_() % 6);
        // Keys are drawn independently, so one dictionary can repeat a key or pair it with a value
        // of the wrong type.
        for (int i = 0; i < n; ++i) s += " " + std::string(keys[rng_() % std::size(keys)]) + " " + value(depth + 1);
        return s + " >>";
      }
    }
  }

  // Shares the generator with the tests. Each draw made through it shifts what later value() calls
  // return.
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::uint32_t objects_;
};

// Passing means returning: the results are discarded, since a random graph has no expected colour
// or function value.
TEST(RandomGraphs, ColourSpacesAndFunctionsEnd) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    RandomPdf gen(seed, 12);
    testing::MemoryReader reader;
    for (std::uint32_t n = 1; n <= 12; ++n) {
      // About one object in four is a stream, which value() cannot write. Its 0 to 63 data bytes
      // are drawn apart from the dictionary, so the data may be too short for the sizes declared.
      if (gen.rng()() % 4 == 0) {
        static const char* stream_dicts[] = {
            "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1 0 1 0 1] >>",
            "<< /FunctionType 0 /Size [3 2] /BitsPerSample 12 /Decode [0 1] >>",
            "<< /FunctionType 0 /Size [1 0 R] /BitsPerSample 32 >>",
            "<< /N 4 >>",
            "<< /FunctionType 4 >>",
        };
        reader.put(n, testing::pdf_stream(stream_dicts[gen.rng()() % std::size(stream_dicts)],
                                          std::string(gen.rng()() % 64, '\x7F')));
        continue;
      }
      std::string text = gen.value();
      reader.define(n, text);
    }
    // CS0 leads to random object 3, and CS1 is based on the name /CS0, so looking up a name can
    // also lead back into the graph.
    const PdfObject resources = testing::pdf("<< /ColorSpace << /CS0 3 0 R /CS1 [/Indexed /CS0 1 (ab)] >> >>");
    for (std::uint32_t n = 1; n <= 12; ++n) {
      const PdfObject v = PdfObject::ref(n);
      if (auto cs = colorspace::resolve(reader, v, resources.as_dict())) {
        // Includes components below 0 and above 1.
        const float comps[5] = {0.5f, 0.1f, 0.9f, -1.0f, 2.0f};
        (void)colorspace::to_rgb8(*cs, comps);
        (void)colorspace::pixel_to_rgb8(*cs, 3, "abcdefghijkl", 2);
      }
      if (auto fn = colorspace::parse_function(reader, v)) {
        const float in[3] = {0.25f, 0.75f, 0.5f};
        (void)colorspace::eval_function(*fn, in);
      }
    }
  }
}

TEST(RandomGraphs, PageTreeAndOptionalContentEnd) {
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    RandomPdf gen(seed, 10);
    testpdf::PdfBuilder b = testpdf::rooted();
    // The page root is one of objects 2 to 9. The optional content value starts at depth 1, so it
    // nests one level less than the other objects.
    b.add(1, "<< /Type /Catalog /Pages " + std::to_string(2 + gen.rng()() % 8) + " 0 R /OCProperties " +
                 gen.value(1) + " >>");
    for (std::uint32_t n = 2; n <= 10; ++n) b.add(n, gen.value());
    auto store = b.open();
    for (ObjectRef page : pagetree::page_refs(*store)) {
      (void)pagetree::cropbox(*store, page);
      (void)pagetree::rotation_matrix(*store, page);
      (void)pagetree::resources_checked(*store, page);
      (void)pagetree::page_box(*store, page, "TrimBox");
    }
    const ocg::HiddenOcgSet hidden = ocg::hidden_ocgs(*store);
    // Queries every number, the catalog included, so the calls also meet objects that are no
    // optional content at all.
    for (std::uint32_t n = 1; n <= 10; ++n) {
      (void)ocg::is_hidden(hidden, *store, PdfObject::ref(n));
      (void)ocg::get_ocmd(*store, n);
      (void)ocg::get_oc(*store, n);
    }
    (void)ocg::get_ocgs(*store);
    (void)ocg::get_layers(*store);
    const auto rows = ocg::layer_ui_configs(*store);
    // The one result checked here: each row that was listed must also be accepted when set by its
    // index.
    for (std::uint64_t r = 0; r < rows.size(); ++r) ASSERT_TRUE(ocg::set_layer_ui_config(*store, r, 1));
  }
}

}  // namespace
}  // namespace pagewren::core
