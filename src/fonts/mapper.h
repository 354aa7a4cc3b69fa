#pragma once
// FontMapper: everything needed to read text drawn with one PDF font. It
// splits show strings into character codes, gives a code's CID, Unicode text
// and glyph index, and its horizontal and vertical metrics.
//
// A mapper is built once per font resource from the font dictionary, reading
// the document only through an ObjectReader (resolve and stream_data).
// Construction never fails: every entry that is missing, of the wrong type,
// unresolvable or undecodable counts as absent and a default applies.
// Afterwards the mapper is immutable; copies share its tables and it may be
// used from any number of threads.
//
// The per-glyph lookups (next_code, to_unicode, width) allocate nothing:
// codespace byte lengths are precomputed, large CMaps go through interval
// indexes that keep the "last entry wins" rule, and simple fonts answer codes
// 0..255 from 256-entry tables filled at construction.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/function.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/seeded_hash.h"
#include "core/store.h"
#include "fonts/cid_collections.h"
#include "fonts/cmap.h"
#include "fonts/encodings.h"
#include "fonts/program_unicode.h"
#include "fonts/standard_fonts.h"

namespace pagewren::fonts {

// The two document reads a mapper needs; DocumentStore provides one, tests
// use small in-memory ones.
using ObjectReader = core::colorspace::ObjectReader;

// How a composite font's codes become CIDs and which codespace ranges split
// its strings.
namespace cid_encoding {
struct Identity {};                 // CID = code; two-byte codes
struct Embedded {                   // an /Encoding CMap stream
  std::shared_ptr<const CMap> cmap;  // never null
};
struct Ucs2Collection {             // one of the four carried UCS2 CMaps
  CidCollection collection = CidCollection::Japan1;
};
struct OtherPredefined {            // a predefined CMap we do not carry
  // The CMap read from the installed predefined CMaps; null when it could
  // not be read (CID = code, two-byte codes).
  std::shared_ptr<const CMap> cmap;
};
struct NotComposite {};             // simple font: one byte per code
}  // namespace cid_encoding

using CidEncoding = std::variant<cid_encoding::Identity, cid_encoding::Embedded, cid_encoding::Ucs2Collection,
                                 cid_encoding::OtherPredefined, cid_encoding::NotComposite>;

// A composite font's horizontal widths (thousandths of text space).
struct CidWidthRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  double width = 0.0;
  bool operator==(const CidWidthRange&) const = default;
};

struct CidWidths {
  std::vector<CidWidthRange> ranges;  // in /W order; later ranges win
  std::unordered_map<std::uint32_t, double, core::SeededHash> singles;
  double default_width = 1000.0;

  // The width of a CID: singles, else the last range holding it, else default.
  double lookup(std::uint32_t cid) const;
  // Indexes the ranges when there are many, so that a file with thousands
  // of ranges does not cost a scan per glyph. Call after filling `ranges`.
  void index_ranges();

 private:
  std::shared_ptr<const CodeRangeIndex> range_index_;
};

struct VerticalRange {
  double w1y = 0.0;
  double vx = 0.0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  double vy = 0.0;
  bool operator==(const VerticalRange&) const = default;
};

struct VerticalMetric {
  double w1y = 0.0;
  double vx = 0.0;
  double vy = 0.0;
  bool operator==(const VerticalMetric&) const = default;
};

struct VerticalMetrics {
  std::vector<VerticalRange> ranges;  // in /W2 order; later ranges win
  std::unordered_map<std::uint32_t, VerticalMetric, core::SeededHash> singles;
  double default_vy = 880.0;
  double default_w1y = -1000.0;

  // The explicit metric of a CID (singles, else last range holding it).
  std::optional<VerticalMetric> lookup(std::uint32_t cid) const;
  // As CidWidths::index_ranges.
  void index_ranges();

 private:
  std::shared_ptr<const CodeRangeIndex> range_index_;
};

// 256 optional glyph names indexed by code (simple fonts).
using GlyphNameTable = std::array<std::optional<std::string>, 256>;
// 256 optional widths indexed by code, read from a font program.
using ProgramWidthTable = std::array<std::optional<double>, 256>;

// Glyph names that no glyph list knows but that carry their code: a letter
// prefix and a decimal number ("a65", "g65") or two hex digits ("G41"), as
// writers of bitmap and Type 3 fonts name glyphs. A font uses the form when
// every unknown name of its /Differences has it, with one prefix.
struct NumberedGlyphNames {
  std::string prefix;
  bool hex = false;
  // The number a name carries in this form; nothing when it has not the form.
  std::optional<std::uint32_t> number_of(std::string_view name) const;
};

// Codespace ranges prepared for splitting: the distinct byte lengths in
// increasing order and, per length, the ranges of that length.
class CodeSplitter {
 public:
  CodeSplitter() = default;
  explicit CodeSplitter(std::span<const CodespaceRange> ranges);

  bool empty() const { return lengths_.empty(); }
  // Byte length of the next code at the start of bytes (not yet cut to the
  // bytes left). Allocates nothing.
  std::size_t length_at(std::span<const std::uint8_t> bytes) const;

 private:
  struct Group {
    std::uint8_t length;
    std::uint32_t begin;  // into ranges_
    std::uint32_t end;
  };
  std::vector<Group> lengths_;  // increasing length, non-zero lengths only
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // (low, high) grouped by length
  std::size_t smallest_ = 2;
};

// One pass over one show string; made by FontMapper::reader.
struct CodeReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  const CodeSplitter* splitter = nullptr;  // null or empty: two-byte codes
  bool one_byte = true;
};

class FontMapper {
 public:
  // Builds the mapper of a font dictionary (the dictionary of a font object,
  // or of a stream object used as one). Never fails.
  static FontMapper from_font_dict(const core::Dictionary& font, const ObjectReader& reader);
  // The same, reading the document through DocumentStore::resolve and
  // DocumentStore::stream_data.
  static FontMapper from_font_dict(const core::Dictionary& font, core::DocumentStore& store);

  // A mapper with no entries: a simple font with StandardEncoding names,
  // no widths and no /ToUnicode.
  FontMapper();

  // ---- codes ----
  CodeReader reader(std::span<const std::uint8_t> bytes) const;
  CodeReader reader(std::string_view bytes) const {
    return reader(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // The next code of the string and its byte count, advancing the reader;
  // nothing once every byte has been consumed.
  static std::optional<cmap::CharCode> next_code(CodeReader& reader);

  // The CID of a code under the font's encoding.
  std::uint32_t cid_of_code(std::uint32_t code) const;

  // The Unicode text of a code, or nothing when nothing maps it. Never
  // empty and never holding U+0000: a /ToUnicode entry that maps a code to
  // nothing or to U+0000 counts as no entry, and the next source answers.
  std::optional<std::u32string> to_unicode(std::uint32_t code) const;
  // The same without allocating once `out` has grown: replaces out's
  // contents with the text and returns true, or returns false (out cleared).
  bool to_unicode(std::uint32_t code, std::u32string& out) const;

  // The glyph index: the code of a simple font; the CID through
  // /CIDToGIDMap of a composite font.
  std::uint32_t glyph_id(std::uint32_t code) const;

  // ---- metrics (thousandths of text space) ----
  double width(std::uint32_t code) const;
  double vertical_advance(std::uint32_t code) const;
  std::pair<double, double> vertical_origin(std::uint32_t code) const;

  // ---- fields ----
  const std::vector<double>& widths() const { return widths_; }
  double missing_width() const { return missing_width_; }
  std::uint32_t first_char() const { return first_char_; }
  const CidWidths& cid_widths() const { return *cid_widths_; }
  const VerticalMetrics& vertical() const { return *vertical_; }
  const CMap* to_unicode_cmap() const { return to_unicode_ ? &to_unicode_->cmap : nullptr; }
  const std::vector<std::uint16_t>* cid_to_gid() const { return cid_to_gid_.get(); }
  const CidEncoding& encoding() const { return encoding_; }
  // The character collection a composite font's CIDs belong to: its
  // /CIDSystemInfo, else the collection of its predefined CMap. It gives
  // codes without /ToUnicode text (after the embedded program's own).
  std::optional<CidCollection> collection() const { return collection_; }
  const GlyphNameTable* glyph_names() const { return glyph_names_.get(); }
  const std::shared_ptr<const GlyphNameTable>& shared_glyph_names() const { return glyph_names_; }
  const ProgramWidthTable* program_widths() const { return program_widths_.get(); }
  std::optional<std::string_view> standard_font() const { return standard_font_; }
  bool composite() const { return composite_; }
  bool vertical_writing() const { return vertical_writing_; }

 private:
  struct ToUnicodeData {
    CMap cmap;
    CodeRangeIndex index;
    // For large maps: entry position + 1 per code up to 0xFFFF (0: none),
    // so that a lookup is one load instead of a binary search.
    std::vector<std::uint32_t> dense;
    std::optional<std::uint32_t> find(std::uint32_t code) const {
      if (!dense.empty() && code < dense.size()) {
        const std::uint32_t e = dense[code];
        if (e == 0) return std::nullopt;
        return e - 1;
      }
      return index.find(code);
    }
  };
  struct EmbeddedIndex {
    CodeRangeIndex index;
  };
  // Per-code answers of a simple font for codes 0..255, derived from the
  // fields above once at construction.
  struct SimpleTables {
    std::array<double, 256> width{};
    std::u32string text_pool;
    std::array<std::uint32_t, 256> text_begin{};
    std::array<std::uint32_t, 256> text_end{};  // begin == end with !has_text: none
    std::array<bool, 256> has_text{};
  };

  struct Blank {};
  explicit FontMapper(Blank);
  void finish();  // derives the lookup helpers from the fields
  double simple_width_uncached(std::uint32_t code) const;
  std::optional<std::uint32_t> embedded_cid(std::uint32_t code) const;
  // The CMap whose code-to-CID entries give the CIDs (an /Encoding stream,
  // or a predefined CMap read from the installed ones); null otherwise.
  const CMap* code_cmap() const;
  bool composite_text(std::uint32_t code, std::u32string& out) const;

  std::vector<double> widths_;
  double missing_width_ = 0.0;
  std::uint32_t first_char_ = 0;
  std::shared_ptr<const CidWidths> cid_widths_;
  std::shared_ptr<const VerticalMetrics> vertical_;
  std::shared_ptr<const ToUnicodeData> to_unicode_;
  std::shared_ptr<const std::vector<std::uint16_t>> cid_to_gid_;
  CidEncoding encoding_ = cid_encoding::NotComposite{};
  std::optional<CidCollection> collection_;
  // Text recovered from the embedded program of a CID font without
  // /ToUnicode.
  std::shared_ptr<const program::ProgramUnicode> program_unicode_;
  std::shared_ptr<const GlyphNameTable> glyph_names_;
  std::shared_ptr<const ProgramWidthTable> program_widths_;
  std::optional<std::string_view> standard_font_;  // one of kStandardFontNames
  std::optional<NumberedGlyphNames> numbered_names_;
  bool dingbats_names_ = false;  // a Dingbats font: the Dingbats glyph list applies
  bool symbol_names_ = false;    // a Symbol font: delimiter pieces keep Adobe's private-use code points
  bool composite_ = false;
  bool vertical_writing_ = false;

  // Lookup helpers.
  std::shared_ptr<const CodeSplitter> splitter_;
  std::shared_ptr<const EmbeddedIndex> embedded_index_;
  std::shared_ptr<const SimpleTables> simple_;
};

namespace font {

// The /FontMatrix of a font (six finite numbers), else [0.001 0 0 0.001 0 0].
core::Matrix font_matrix(const core::Dictionary& font, const ObjectReader& reader);
core::Matrix font_matrix(const core::Dictionary& font, core::DocumentStore& store);

}  // namespace font

namespace mapper {

// /StandardEncoding, /WinAnsiEncoding, /MacRomanEncoding and
// /PDFDocEncoding select their tables; any other name none.
std::optional<EncodingId> base_encoding_for_name(std::string_view name);

// A direct integer or real of a dictionary, when finite; else 0.
double dict_number(const core::Dictionary& dict, std::string_view key);

// A direct name of a dictionary whose bytes are valid UTF-8.
std::optional<std::string_view> dict_name(const core::Dictionary& dict, std::string_view key);

// A descriptor's direct /Flags when an integer from 0 to 4294967295; else 0.
std::uint32_t descriptor_flags(const core::Dictionary* descriptor);

// The /ToUnicode CMap of a font dictionary, when it decodes and parses.
std::optional<CMap> to_unicode_cmap(const core::Dictionary& font, const ObjectReader& reader);

// The character collection of a composite font's CIDs: its first
// descendant's /CIDSystemInfo, else the collection of the predefined CMap
// its /Encoding names (carried or installed).
std::optional<CidCollection> cid_collection(const core::Dictionary& font, const ObjectReader& reader);

// Width rules for numbers read from files.
double sanitize_width(const core::PdfObject& value);
double sanitize_vertical(const core::PdfObject& value);

}  // namespace mapper
}  // namespace pagewren::fonts
