#pragma once
// PDF functions (sampled, exponential, stitching and PostScript calculator)
// as used by tint transforms and shadings: parsing from document objects and
// evaluation.
//
// Parsing never fails with an error: a function that cannot be understood
// (unsupported type, missing data, malformed entries) is simply absent.
// Evaluation never fails: missing inputs count as 0, samples past the end of
// the data read as 0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/function_calculator.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::core::colorspace {

// The two document reads that colour spaces and functions need. The store
// provides an implementation; tests use small in-memory ones.
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  // The object a reference leads to (reference chains followed), or nullptr
  // when it does not resolve.
  virtual std::shared_ptr<const PdfObject> resolve(ObjectRef ref) const = 0;
  // The fully decoded bytes of a stream; none when decoding fails or stops
  // at an image filter.
  virtual std::optional<SharedBytes> stream_data(const PdfStream& stream) const = 0;
  // A value worked out from the object `ref` and kept for the document
  // (DocumentStore::derived_value); readers without a document keep none.
  virtual std::shared_ptr<const void> derived(ObjectRef /*ref*/, DerivedKind /*kind*/) const { return nullptr; }
  virtual void keep_derived(ObjectRef /*ref*/, DerivedKind /*kind*/, std::shared_ptr<const void> /*value*/) const {}
};

// ObjectReader over a document store: references through
// DocumentStore::resolve, stream bytes through DocumentStore::stream_data
// (errors and image-filter endings give none).
class StoreReader final : public ObjectReader {
 public:
  explicit StoreReader(DocumentStore& store) : store_(&store) {}
  std::shared_ptr<const PdfObject> resolve(ObjectRef ref) const override;
  std::optional<SharedBytes> stream_data(const PdfStream& stream) const override;
  std::shared_ptr<const void> derived(ObjectRef ref, DerivedKind kind) const override;
  void keep_derived(ObjectRef ref, DerivedKind kind, std::shared_ptr<const void> value) const override;

 private:
  DocumentStore* store_;
};

// A (first, second) pair such as one /Domain, /Encode or /Decode entry.
struct Pair {
  float lo = 0.0f;
  float hi = 0.0f;
  friend bool operator==(const Pair&, const Pair&) = default;
};

struct PdfFunction;

// FunctionType 0.
struct Sampled {
  std::vector<Pair> domain;         // one per input
  std::vector<std::uint64_t> size;  // sample counts, one per input
  std::vector<Pair> encode;         // one per input
  std::vector<Pair> decode;         // one per output
  SharedBytes samples;              // decoded stream bytes (never null once parsed)
  std::uint64_t outputs = 1;
  std::uint8_t bits_per_sample = 8;
};

// FunctionType 2.
struct Exponential {
  std::vector<float> c0;
  std::vector<float> c1;
  Pair domain{0.0f, 1.0f};
  float n = 1.0f;
};

// FunctionType 3.
struct Stitching {
  std::vector<PdfFunction> functions;
  std::vector<float> bounds;
  std::vector<Pair> encode;
  Pair domain{0.0f, 1.0f};
};

// FunctionType 4: inputs are clipped to `domain`, outputs to `range` (one
// pair per output). A run that fails gives the low end of each range.
struct Calculator {
  std::vector<Pair> domain;
  std::vector<Pair> range;
  std::shared_ptr<const calculator::Program> program;  // never null once parsed
};

struct PdfFunction {
  std::variant<Sampled, Exponential, Stitching, Calculator> value;

  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
};

// Sub-function nesting (stitching functions and function arrays) is cut at
// this depth, and one parse builds at most kMaxFunctionNodes functions, so
// self-referencing or exploding function graphs end in "no function".
inline constexpr int kMaxFunctionDepth = 16;
inline constexpr std::size_t kMaxFunctionNodes = 1024;

// A function value (dictionary, stream, array of functions, or a reference
// to one of them) as a function, or none.
std::optional<PdfFunction> parse_function(const ObjectReader& reader, const PdfObject& value);
std::optional<PdfFunction> parse_function(DocumentStore& store, const PdfObject& value);

// The type-specific part: `dict` is the function dictionary, `samples` the
// decoded stream bytes of a stream function (none for a plain dictionary).
std::optional<PdfFunction> parse_function_dict(const ObjectReader& reader, const Dictionary& dict,
                                               const SharedBytes& samples);

// The /Domain pair of types 2 and 3: an array whose first two elements are
// numbers; none otherwise.
std::optional<Pair> read_domain(const Dictionary& dict);

// The direct numbers of an array entry (non-numbers skipped); none when the
// key is absent or not a direct array.
std::optional<std::vector<float>> number_array(const Dictionary& dict, BytesView key);

// number_array taken two by two (an odd last number dropped); empty when the
// key is absent or not an array.
std::vector<Pair> number_pairs(const Dictionary& dict, BytesView key);

// Evaluates the function. Never fails.
std::vector<float> eval_function(const PdfFunction& fn, std::span<const float> inputs);

// Allocation-free evaluation: writes at most out.size() outputs and returns
// how many it wrote. Outputs past out.size() are dropped.
std::size_t eval_function_into(const PdfFunction& fn, std::span<const float> inputs, std::span<float> out);

// The largest number of outputs the function can produce for any input.
std::size_t max_outputs(const PdfFunction& fn);

// Output `output` of a one-input sampled function at encoded position e
// (already clamped to 0..size-1): linear interpolation between neighbours.
float interpolate_samples(const Sampled& fn, float e, std::uint64_t output);

// Output `output` of a sampled function at grid position g (first input
// varying fastest).
float nearest_samples(const Sampled& fn, std::uint64_t g, std::uint64_t output);

}  // namespace pagewren::core::colorspace

namespace pagewren::core {
using colorspace::PdfFunction;
}  // namespace pagewren::core
