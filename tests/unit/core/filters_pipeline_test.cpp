// The filter chain: /Filter and /DecodeParms handling, stage order,
// predictors between stages, the image hand-off and the resolver.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/filters.h"
#include "filters_support.h"

using namespace pagewren::core;
using namespace filters_test;
namespace f = pagewren::core::filters;

namespace {

// Makes a name object. The chain refuses a string object where a filter name belongs, so the tests
// need names and PdfObject::string kept apart.
PdfObject nm(const char* n) { return PdfObject::name(n); }

Array names(std::initializer_list<const char*> ns) {
  Array a;
  for (const char* n : ns) a.push_back(nm(n));
  return a;
}

// Values convert implicitly to PdfObject, so nullptr stores an entry that is present but null.
// That is not the same as leaving the key out: a null /DecodeParms still hides /DP.
Dictionary dict(std::initializer_list<std::pair<const char*, PdfObject>> kv) {
  Dictionary d;
  for (auto& [k, v] : kv) d.set(k, v);
  return d;
}

// Turns each 4 input bytes into 5 base-85 digits, and a last group of k bytes into k + 1 digits.
// "A" is padded to 41 00 00 00, whose first two digits are 20 and 75, which gives "5l~>". A zero
// group comes out as "!!!!!", so the 'z' shortcut is not produced here.
Bytes a85_encode(std::string_view in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const std::size_t k = std::min<std::size_t>(4, in.size() - i);
    std::uint32_t v = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended, which would set the higher bits
    // of v. Positions past the end of the input count as zero.
    for (std::size_t j = 0; j < 4; ++j) v = v << 8 | (j < k ? static_cast<unsigned char>(in[i + j]) : 0u);
    char d[5];
    // The remainder gives the lowest digit first, so the group is filled from its end.
    for (int j = 4; j >= 0; --j) { d[j] = static_cast<char>('!' + v % 85); v /= 85; }
    out.append(d, k + 1);
  }
  return out + "~>";
}

// Going through unsigned char keeps both digit indexes within 0 to 15; a negative char would index
// before the table.
Bytes hex_encode(std::string_view in) {
  static const char* digits = "0123456789ABCDEF";
  Bytes out;
  for (unsigned char c : in) { out.push_back(digits[c >> 4]); out.push_back(digits[c & 15]); }
  return out + ">";
}

// PNG rows with tag 0 (None) of `columns` bytes each.
Bytes png_none(std::string_view in, std::size_t columns) {
  Bytes out;
  // substr stops at the end of the input, so a length that is not a multiple of columns gives a
  // short last row instead of a read past the end.
  for (std::size_t i = 0; i < in.size(); i += columns) { out.push_back('\0'); out.append(in.substr(i, columns)); }
  return out;
}

// PNG rows with tag 1 (Sub), one byte per pixel.
Bytes png_sub(std::string_view in, std::size_t columns) {
  Bytes out;
  // The length of the input must be a multiple of columns, because the inner loop reads whole rows
  // without checking the end. Callers pass 12 bytes in rows of 4, or cut their text to a multiple
  // of 16.
  for (std::size_t i = 0; i < in.size(); i += columns) {
    out.push_back('\1');
    // The first byte of a row is stored as it is, the others as the difference from their left
    // neighbour modulo 256. "Twel" (54 77 65 6C) becomes 54 23 EE 07 after the tag.
    for (std::size_t j = 0; j < columns; ++j)
      out.push_back(static_cast<char>(in[i + j] - (j > 0 ? in[i + j - 1] : 0)));
  }
  return out;
}

// Decodes without a resolver, so a reference in the chain stays a reference and is refused.
Result<f::DecodedStream> run(const Dictionary& d, std::string_view data, const Limits& lim = Limits{}) {
  return f::decode(d, data, lim);
}

// Success gives "<ok>", so a test that expects an error message fails with a readable difference
// instead of reading an error that is not there.
std::string err_text(const Result<f::DecodedStream>& r) { return r ? std::string("<ok>") : r.error().display(); }

// Folds the three outcomes into one string, so a single comparison also shows why a decode went
// wrong. A warning is not shown: tests that care about one must look at the result itself.
Bytes decoded(const Result<f::DecodedStream>& r) {
  if (!r) return "<error: " + r.error().display() + ">";
  if (r->is_image()) return "<image " + std::string(r->image_filter) + ">";
  return r->data;
}

const Bytes kText = "Twelve bytes";  // 12 bytes: rows of 4

}  // namespace

TEST(FilterPipeline, NoFiltersPassesBytesThrough) {
  // The last dictionary has parameters but an empty chain. No stage exists to take the predictor,
  // so the bytes must not be read as PNG rows.
  for (const Dictionary& d : {dict({}), dict({{"Filter", nullptr}}), dict({{"Filter", Array{}}}),
                              dict({{"Filter", Array{}}, {"DecodeParms", dict({{"Predictor", 12}})}})}) {
    auto r = run(d, "raw \x00 bytes");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->is_image());
    EXPECT_EQ(r->data, Bytes("raw \x00 bytes"));
  }
}

TEST(FilterPipeline, ChainErrors) {
  struct Case {
    Dictionary d;
    std::string_view err;
  };
  const std::string_view not_name = "filter error in stream: /Filter is not a name or array";
  const std::string_view parms = "filter error in stream: /DecodeParms not dict/array/null";
  const std::string_view entry = "filter error in stream: /DecodeParms entry not dict/null";
  const std::string_view unknown = "filter error in stream: unknown /Filter name";
  // The input used below is valid hex, so the errors come from the dictionary alone. An unknown
  // name is reported even behind DCTDecode, where decoding would stop, so names are checked before
  // any stage result is handed back. Names are also matched by exact case.
  const Case cases[] = {
      {dict({{"Filter", PdfObject::ref(5)}}), not_name},
      {dict({{"Filter", PdfObject::string("FlateDecode")}}), not_name},
      {dict({{"Filter", 3}}), not_name},
      {dict({{"Filter", dict({})}}), not_name},
      {dict({{"Filter", Array{nm("AHx"), PdfObject::string("x")}}}), "filter error in stream: /Filter array entry not a name"},
      {dict({{"Filter", Array{nm("AHx"), PdfObject::ref(3)}}}), "filter error in stream: /Filter array entry not a name"},
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", PdfObject::ref(7)}}), parms},
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", 1}}), parms},
      {dict({{"DecodeParms", 1}}), parms},  // checked even without filters
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", Array{nullptr, nullptr, 4}}}), entry},  // beyond the chain
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", Array{PdfObject::ref(2)}}}), entry},
      {dict({{"Filter", nm("Foo")}}), unknown},
      {dict({{"Filter", names({"DCTDecode", "Foo"})}}), unknown},
      {dict({{"Filter", nm("flatedecode")}}), unknown},
      {dict({{"Filter", nm("ASCIIHEXDecode")}}), unknown},
      {dict({{"Filter", nm("JPX")}}), unknown},
      // /F is not an alias of /Filter: the bytes go through unchanged.
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(err_text(run(cases[i].d, "41>")), cases[i].err);
  }
  EXPECT_EQ(decoded(run(dict({{"F", nm("AHx")}}), "41>")), "41>");
}

TEST(FilterPipeline, NamesAndAbbreviations) {
  const Bytes text = "pipeline names";
  struct Case {
    const char* name;
    Bytes encoded;
  };
  // In the run-length data 0x0D is 13 and announces 13 + 1 = 14 literal bytes, the length of
  // "pipeline names"; 0x80 ends the data. A text of another length needs another length byte.
  const Case cases[] = {
      {"FlateDecode", zlib_compress(text)}, {"Fl", zlib_compress(text)},
      {"LZWDecode", lzw_encode(text, true)}, {"LZW", lzw_encode(text, true)},
      {"ASCIIHexDecode", hex_encode(text)}, {"AHx", hex_encode(text)},
      {"ASCII85Decode", a85_encode(text)}, {"A85", a85_encode(text)},
      {"RunLengthDecode", "\x0D" + text + "\x80"}, {"RL", "\x0D" + text + "\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(run(dict({{"Filter", nm(c.name)}}), c.encoded)), text);
    // A single name and an array holding just that name must give the same result.
    EXPECT_EQ(decoded(run(dict({{"Filter", names({c.name})}}), c.encoded)), text);
  }
}

TEST(FilterPipeline, ImageFiltersHandBackTheirInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"DCTDecode", "DCTDecode"}, {"DCT", "DCTDecode"}, {"JPXDecode", "JPXDecode"},
      {"JBIG2Decode", "JBIG2Decode"}, {"CCITTFaxDecode", "CCITTFaxDecode"}, {"CCF", "CCITTFaxDecode"},
  };
  for (auto [name, canonical] : cases) {
    SCOPED_TRACE(name);
    auto r = run(dict({{"Filter", nm(name)}}), "\xFF\xD8 jpeg");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_image());
    // Abbreviations are reported under the full name, so callers need to compare with one spelling
    // only.
    EXPECT_EQ(r->image_filter, canonical);
    EXPECT_EQ(r->data, "\xFF\xD8 jpeg");
  }
  // Decoding stops at the image filter; the stages after it are not run.
  const Bytes jpeg = "\xFF\xD8\xFF\xE0 not really a jpeg";
  // Predictor 3 is an unsupported value and would be an error if it were applied. It sits on the
  // image filter and on the stage after it, so a successful call shows that neither set of
  // parameters is acted on.
  auto r = run(dict({{"Filter", names({"FlateDecode", "DCTDecode", "ASCIIHexDecode"})},
                     {"DecodeParms", Array{nullptr, dict({{"Predictor", 3}}), dict({{"Predictor", 3}})}}}),
               zlib_compress(jpeg));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->is_image());
  EXPECT_EQ(r->image_filter, "DCTDecode");
  EXPECT_EQ(r->data, jpeg);
  // A failing stage before the image filter fails the call.
  EXPECT_EQ(err_text(run(dict({{"Filter", names({"FlateDecode", "DCTDecode"})}}), "xx")),
            "decode error in FlateDecode: corrupt deflate stream");
}

TEST(FilterPipeline, PredictorFollowsItsOwnStageOnly) {
  // A85 then Flate, the predictor on the Flate stage.
  const Bytes flate_then_a85 = a85_encode(zlib_compress(png_sub(kText, 4)));
  // The null entry keeps the place of the ASCII85 stage, so the dictionary at index 1 goes to
  // Flate. The rows carry tag 1 (Sub) although the predictor is 12, so the tag of each row decides
  // how it is undone.
  auto r = run(dict({{"Filter", names({"ASCII85Decode", "FlateDecode"})},
                     {"DecodeParms", Array{nullptr, dict({{"Predictor", 12}, {"Columns", 4}})}}}),
               flate_then_a85);
  EXPECT_EQ(decoded(r), kText);

  // One dictionary with two filters belongs to the first filter only: the
  // second stage's 13-byte output would not be whole PNG rows.
  const Bytes inner = zlib_compress("thirteen byte");
  // The parameters below give no /Columns, so its default of 1 applies and every row is a tag plus
  // one byte.
  const Bytes outer = zlib_compress(png_none(inner, 1));
  EXPECT_EQ(decoded(run(dict({{"Filter", names({"Fl", "Fl"})}, {"DecodeParms", dict({{"Predictor", 10}})}}), outer)),
            "thirteen byte");

  // A predictor after ASCIIHex and after RunLength works like after Flate.
  const Bytes sub = png_sub(kText, 4);
  EXPECT_EQ(decoded(run(dict({{"Filter", nm("AHx")}, {"DecodeParms", dict({{"Predictor", 11}, {"Columns", 4}})}}),
                        hex_encode(sub))),
            kText);
  // Three rows of 4 bytes plus a tag make 15 bytes, so the length byte is 14. No end marker
  // follows; the input may simply end after a complete run.
  EXPECT_EQ(decoded(run(dict({{"Filter", nm("RL")}, {"DP", dict({{"Predictor", 11}, {"Columns", 4}})}}),
                        std::string(1, static_cast<char>(sub.size() - 1)) + sub)),
            kText);

  // Predictor errors name the stage's filter, data errors "predictor".
  EXPECT_EQ(err_text(run(dict({{"Filter", nm("AHx")}, {"DecodeParms", dict({{"Predictor", 3}})}}), "41")),
            "filter error in ASCIIHexDecode: unsupported /Predictor value");
  // A PNG row cut short is kept as far as it goes, and the stream says so.
  const auto partial =
      run(dict({{"Filter", nm("AHx")}, {"DecodeParms", dict({{"Predictor", 12}, {"Columns", 4}})}}), "00010203040201");
  ASSERT_TRUE(partial);
  // The first row has tag 0 and gives 01 02 03 04. The second has tag 2 (Up) and a single byte 01,
  // which is added to the 01 above it and gives 02.
  EXPECT_EQ(partial->data, hex("01 02 03 04 02"));
  EXPECT_EQ(partial->warning, "predictor: PNG data ends in a partial row; it is decoded as far as it goes");
}

// The expected bytes tell whether the predictor ran: kText if it did, the still tagged rows in sub
// if it did not.
TEST(FilterPipeline, DecodeParmsArraysAndDp) {
  const Bytes sub = png_sub(kText, 4);
  const Dictionary pred = dict({{"Predictor", 11}, {"Columns", 4}});
  struct Case {
    Dictionary d;
    Bytes want;
  };
  // In the last case /DP holds a number, which would be refused as parameters. It causes no error
  // because /DecodeParms is present and /DP is then not consulted.
  const Case cases[] = {
      // Longer than the chain: cut.
      {dict({{"Filter", names({"AHx"})}, {"DecodeParms", Array{pred, nullptr, dict({})}}}), kText},
      // Shorter than the chain: padded with no parameters.
      {dict({{"Filter", names({"AHx", "AHx"})}, {"DecodeParms", Array{}}}), sub},
      // /DP alone is used.
      {dict({{"Filter", nm("AHx")}, {"DP", pred}}), kText},
      // /DecodeParms wins over /DP, also when it is null.
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", nullptr}, {"DP", pred}}), sub},
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", Array{nullptr}}, {"DP", pred}}), sub},
      {dict({{"Filter", nm("AHx")}, {"DecodeParms", pred}, {"DP", 7}}), kText},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The input must be hex-encoded once for each AHx stage. as_array() is tested first because
    // /Filter is a plain name in some cases.
    const bool twice = cases[i].d.get("Filter")->as_array() && cases[i].d.get("Filter")->as_array()->size() == 2;
    const Bytes input = twice ? hex_encode(hex_encode(sub)) : hex_encode(sub);
    EXPECT_EQ(decoded(run(cases[i].d, input)), cases[i].want);
  }
}

TEST(FilterPipeline, LzwEarlyChangeFromParameters) {
  // Long enough for the code width to change, where the setting matters.
  Bytes text;
  // 7919 shares no factor with 1000, so each block of 1000 steps visits every value from 0 to 999
  // once in scattered order: 0, 919, 838, 757 and so on. The text comes to 8670 digits and is the
  // same on each run.
  for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919 % 1000);
  const Bytes early = lzw_encode(text, true);
  const Bytes late = lzw_encode(text, false);
  auto with = [](PdfObject ec) { return dict({{"Filter", nm("LZWDecode")}, {"DecodeParms", dict({{"EarlyChange", ec}})}}); };

  EXPECT_EQ(decoded(run(dict({{"Filter", nm("LZW")}}), early)), text);
  // Early change is the default. Read that way, a late-change stream may fail or give other bytes;
  // decoded() turns both into a string that differs from text.
  EXPECT_NE(decoded(run(dict({{"Filter", nm("LZW")}}), late)), text);
  EXPECT_EQ(decoded(run(with(0), late)), text);
  // Of the values tried, the integer 0 alone selects late change. Other integers, the real number
  // 0.0 and a name all leave the default in force.
  for (PdfObject ec : {PdfObject(1), PdfObject(2), PdfObject(-1), PdfObject(0.0), nm("No")}) {
    EXPECT_EQ(decoded(run(with(ec), early)), text);
  }
}

TEST(FilterPipeline, StageErrorsAndBoundsPassThroughUnchanged) {
  EXPECT_EQ(err_text(run(dict({{"Filter", nm("RL")}}), "\x02\x41\x42")),
            "decode error in RunLengthDecode: truncated literal run");
  EXPECT_EQ(err_text(run(dict({{"Filter", nm("FlateDecode")}}), zlib_compress("0123456789A"), bound(10))),
            "limit exceeded: decompressed-stream");
  // The bound applies to each stage, not to the sum: 8 hex bytes -> 4 -> 4.
  EXPECT_EQ(decoded(run(dict({{"Filter", names({"AHx", "AHx"})}}), hex_encode("41424344"), bound(8))), "ABCD");
  EXPECT_EQ(err_text(run(dict({{"Filter", names({"AHx", "AHx"})}}), hex_encode("41424344"), bound(7))),
            "limit exceeded: decompressed-stream");
}

TEST(FilterPipeline, CryptFilterIdentityPassesThrough) {
  // Without parameters Crypt counts as /Identity: it passes its input on, and the stages after it
  // still run.
  EXPECT_EQ(decoded(run(dict({{"Filter", names({"Crypt", "AHx"})}}), "41>")), "A");
  EXPECT_EQ(decoded(run(dict({{"Filter", nm("Crypt")}, {"DecodeParms", dict({{"Name", nm("Identity")}})}}), "xy")),
            "xy");
  EXPECT_EQ(err_text(run(dict({{"Filter", nm("Crypt")}, {"DecodeParms", dict({{"Name", nm("StdCF")}})}}), "xy")),
            "unsupported: crypt filter other than /Identity");
}

TEST(FilterPipeline, ResolverFollowsReferencesInTheChain) {
  // The main dictionary reaches every level through references: 1 is the filter array, 2 an array
  // holding a reference to 3, and 3 a dictionary whose values are references to 4 and 5, that is
  // predictor 11 and 4 columns.
  std::map<std::uint32_t, PdfObject> objects = {
      {1, names({"AHx"})},
      {2, Array{PdfObject::ref(3)}},
      {3, dict({{"Predictor", PdfObject::ref(4)}, {"Columns", PdfObject::ref(5)}})},
      {4, 11},
      {5, 4},
      {6, nm("AHx")},
      {7, PdfObject::ref(6)},  // a chain the resolver hands back unresolved
  };
  // Does a single lookup and returns what is stored, even if that is another reference. It
  // captures the map by reference, so the map must outlive it.
  f::Resolver resolve = [&](ObjectRef r) -> Result<PdfObject> {
    auto it = objects.find(r.num);
    if (it == objects.end()) return fail(CoreError::missing_object(r));
    return it->second;
  };
  const Bytes input = hex_encode(png_sub(kText, 4));
  const Dictionary d = dict({{"Filter", PdfObject::ref(1)}, {"DecodeParms", PdfObject::ref(2)}});
  auto r = f::decode(d, input, Limits{}, resolve);
  EXPECT_EQ(decoded(r), kText);
  // Without a resolver the same dictionary is refused.
  EXPECT_EQ(err_text(f::decode(d, input, Limits{})), "filter error in stream: /Filter is not a name or array");

  EXPECT_EQ(decoded(f::decode(dict({{"Filter", Array{PdfObject::ref(6)}}}), "41", Limits{}, resolve)), "A");
  // The resolver's own error comes back unchanged instead of being reworded as a filter error.
  EXPECT_EQ(err_text(f::decode(dict({{"Filter", PdfObject::ref(9)}}), "41", Limits{}, resolve)), "missing object 9 0");
  // Object 7 resolves to a reference to 6. Its target would be a valid name, but the decoder does
  // not follow the second step and refuses the reference.
  EXPECT_EQ(err_text(f::decode(dict({{"Filter", PdfObject::ref(7)}}), "41", Limits{}, resolve)),
            "filter error in stream: /Filter is not a name or array");
  // An empty resolver behaves as none.
  EXPECT_EQ(err_text(f::decode(d, input, Limits{}, f::Resolver{})),
            "filter error in stream: /Filter is not a name or array");
}

TEST(FilterPipeline, ClassifiesNames) {
  EXPECT_EQ(f::classify_filter_name("Fl")->kind, f::FilterKind::Flate);
  EXPECT_EQ(f::classify_filter_name("CCF")->image_name, "CCITTFaxDecode");
  // "F" begins both "Fl" and "FlateDecode", but a mere prefix of a name is not accepted.
  EXPECT_FALSE(f::classify_filter_name("F"));
}

TEST(FilterPipeline, MutatedStreamsFailCleanly) {
  // Valid streams of every filter with random bytes flipped, cut or
  // appended: each decode either succeeds within the bound or fails with a
  // decode, filter or limit error.
  Bytes text;
  for (int i = 0; i < 400; ++i) text += "q 1 0 0 1 " + std::to_string(i) + " 0 cm (x) Tj Q\n";
  // Cut down to a multiple of 16, because png_sub reads whole rows.
  const Bytes sub = png_sub(text.substr(0, text.size() / 16 * 16), 16);
  const Dictionary pred = dict({{"Predictor", 12}, {"Columns", 16}});
  struct Src {
    Dictionary d;
    Bytes data;
  };
  // Each source decodes without error before it is damaged. The run-length data is 0x7F for 128
  // literal bytes, then 0xF0 for 257 - 240 = 17 spaces, then the end marker. The last entry has
  // rows of 5 columns x 3 colors x 4 bits = 60 bits, padded to 8 bytes, so 8 * 300 bytes make 300
  // whole rows.
  const Src sources[] = {
      {dict({{"Filter", nm("Fl")}, {"DecodeParms", pred}}), zlib_compress(sub)},
      {dict({{"Filter", nm("Fl")}}), raw_deflate(text)},
      {dict({{"Filter", nm("LZW")}}), lzw_encode(text, true)},
      {dict({{"Filter", nm("LZW")}, {"DecodeParms", dict({{"EarlyChange", 0}})}}), lzw_encode(text, false)},
      {dict({{"Filter", nm("A85")}}), a85_encode(text)},
      {dict({{"Filter", nm("AHx")}}), hex_encode(text)},
      {dict({{"Filter", nm("RL")}}), "\x7F" + text.substr(0, 128) + "\xF0\x20\x80"},
      {dict({{"Filter", names({"AHx", "Fl"})}, {"DecodeParms", Array{nullptr, pred}}}), hex_encode(zlib_compress(sub))},
      {dict({{"Filter", nm("Fl")}, {"DecodeParms", dict({{"Predictor", 2}, {"Colors", 3}, {"BitsPerComponent", 4},
                                                          {"Columns", 5}})}}),
       zlib_compress(text.substr(0, 8 * 300))},
  };
  // The fixed seed makes a failure repeatable. All sources draw from the same generator, so adding
  // a source or changing the number of rounds alters every mutation that comes after it.
  std::mt19937 rng(1234);
  // 65536 bytes leave ample room for the undamaged outputs, which stay below 12 KB, so a limit
  // error here comes from the mutation.
  const Limits lim = bound(64 << 10);
  for (const Src& s : sources) {
    for (int round = 0; round < 300; ++round) {
      Bytes m = s.data;
      switch (rng() % 3) {
        case 0:
          // Flips one to four single bits. The same bit can be drawn twice, which restores it.
          for (unsigned k = rng() % 4 + 1; k > 0 && !m.empty(); --k) m[rng() % m.size()] ^= static_cast<char>(1u << (rng() % 8));
          break;
        case 1:
          // The modulus is the size plus one, so the cut can leave anything from an empty stream
          // to the whole one.
          m.resize(rng() % (m.size() + 1));
          break;
        default:
          // Appends 0 to 63 random bytes; with 0 the stream is decoded unchanged.
          for (unsigned k = rng() % 64; k > 0; --k) m.push_back(static_cast<char>(rng()));
          break;
      }
      auto r = f::decode(s.d, m, lim);
      // The content is not compared, since damaged data may decode to other bytes or to a kept
      // prefix. Success only has to respect the bound.
      if (r) {
        EXPECT_LE(r->data.size(), lim.max_decompressed_stream);
      } else {
        const auto k = r.error().kind;
        EXPECT_TRUE(k == CoreErrorKind::Decode || k == CoreErrorKind::Filter || k == CoreErrorKind::LimitExceeded)
            << r.error().display();
      }
    }
  }
}
