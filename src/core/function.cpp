/*
 * Turns PDF function objects into PdfFunction values and evaluates them. Parsing is recursive:
 * parse_value follows references and arrays and hands dictionaries to parse_dict, which builds one
 * variant by FunctionType and sends stitching entries back to parse_value. A single ParseContext
 * travels through the whole parse, carrying the node budget that stops cyclic graphs and the cache
 * of decoded streams. Evaluation picks a routine by variant, clips inputs to the domain, writes
 * into the caller's span and returns the number of outputs written. eval_function sizes that span
 * with max_outputs, so the two must agree on output counts.
 */
#include "core/function.h"
#include "core/numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace pagewren::core::colorspace {

namespace {

// Narrowest interval the interpolations divide by; below this width they take the low encode
// value, which avoids dividing by zero.
constexpr float kTiny = 1.1920929e-7f;  // 2^-23

// Work bounds of one top-level parse, shared by every nested step.
struct ParseContext {
  const ObjectReader& reader;
  // Grows for the whole parse and is not reduced on return, so it bounds wide graphs that the
  // depth limit alone would let through.
  std::size_t nodes = 0;
  // Decoded sample streams by object number, so a stream shared by several
  // sub-functions is decoded once and its bytes are shared.
  std::vector<std::pair<std::uint32_t, SharedBytes>> samples_cache;
};

// parse_value and parse_dict call each other, so both are declared ahead of their definitions.
std::optional<PdfFunction> parse_value(ParseContext& ctx, const PdfObject& value, int depth);
std::optional<PdfFunction> parse_dict(ParseContext& ctx, const Dictionary& dict, const PdfStream* stream,
                                      std::optional<std::uint32_t> stream_num, const SharedBytes& samples,
                                      int depth);

std::optional<float> number_of(const PdfObject& o) {
  if (auto i = o.as_int()) return static_cast<float>(*i);
  if (auto r = o.as_real()) return static_cast<float>(*r);
  return std::nullopt;
}

std::vector<Pair> to_pairs(const std::vector<float>& v) {
  std::vector<Pair> out;
  out.reserve(v.size() / 2);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) out.push_back(Pair{v[i], v[i + 1]});
  return out;
}

// Limits x to the interval between the two ends; NaN goes to the lower end.
float clamp_to(float x, float a, float b) {
  // Pairs are stored in the order the dictionary gives them, so the ends may be reversed:
  // clamp_to(2, 1, 0) gives 1.
  const float lo = a < b ? a : b;
  const float hi = a < b ? b : a;
  // Written as a negation because comparisons with NaN are false; x <= lo would let NaN through.
  if (!(x > lo)) return lo;
  return x > hi ? hi : x;
}

// A non-negative float as an index, saturating (NaN and negatives give 0).
std::uint64_t to_index(float v) {
  if (!(v > 0.0f)) return 0;
  // As a float this constant rounds to 2^64. Converting a value that large to uint64 is undefined,
  // so it has to be caught before the cast.
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

float round_half_away(float v) { return std::round(v); }

// read_sample and max_sample rely on this list: with these widths a sample fits the five-byte
// window at whatever bit offset it can have, and the shifts stay in range.
bool allowed_bits(std::int64_t bps) {
  switch (bps) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32:
      return true;
    default:
      return false;
  }
}

// The raw sample of output `output` at grid position g, MSB first; bits past
// the end of the data read as 0.
std::uint32_t read_sample(const Sampled& fn, std::uint64_t g, std::uint64_t output) {
  const std::uint64_t bps = fn.bits_per_sample;
  // Saturating arithmetic sends an overflowing position past the end of the data, where it reads
  // as 0, instead of wrapping round to an unrelated sample.
  const std::uint64_t index = sat_add(sat_mul(g, fn.outputs), output);
  const std::uint64_t bitpos = sat_mul(index, bps);
  const BytesView data = fn.samples ? BytesView(*fn.samples) : BytesView();
  // With 8 bits the sample index is the byte offset, so no bit window is needed.
  if (bps == 8) return index < data.size() ? static_cast<unsigned char>(data[index]) : 0u;
  const std::uint64_t byte0 = bitpos / 8;
  const unsigned off = static_cast<unsigned>(bitpos % 8);
  if (byte0 >= data.size()) return 0;
  std::uint64_t acc = 0;
  // Collects 40 bits from byte0 on. For 12-bit samples, index 1 starts at bit 12: byte0 is 1, off
  // is 4 and the shift is 24, which leaves the low half of byte 1 followed by all of byte 2.
  for (std::uint64_t k = 0; k < 5; ++k) {
    std::uint64_t pos = byte0 + k;
    acc = (acc << 8) | (pos < data.size() ? static_cast<unsigned char>(data[pos]) : 0u);
  }
  const std::uint64_t mask = bps >= 32 ? 0xFFFFFFFFull : ((1ull << bps) - 1);
  return static_cast<std::uint32_t>((acc >> (40 - off - bps)) & mask);
}

float max_sample(const Sampled& fn) {
  // The 64-bit 1 matters for 32-bit samples, where shifting an int that far would be undefined.
  return static_cast<float>((1ull << fn.bits_per_sample) - 1);
}

float decode_output(const Sampled& fn, float y, std::uint64_t output) {
  Pair d = output < fn.decode.size() ? fn.decode[output] : Pair{0.0f, 1.0f};
  return d.lo + y * (d.hi - d.lo);
}

std::size_t eval_sampled(const Sampled& fn, std::span<const float> in, std::span<float> out) {
  const std::size_t m = fn.size.size();
  const std::uint64_t s = fn.outputs;
  // Must come before encoded(), since size - 1 would wrap for a zero size. Such a function gives
  // zeros, at least one if there is room, in line with max_outputs.
  const bool degenerate = m == 0 || s == 0 || std::find(fn.size.begin(), fn.size.end(), 0u) != fn.size.end();
  if (degenerate) {
    std::size_t n = std::min<std::uint64_t>(std::max<std::uint64_t>(s, 1), out.size());
    std::fill_n(out.begin(), n, 0.0f);
    return n;
  }
  auto encoded = [&](std::size_t j) {
    float x = j < in.size() ? in[j] : 0.0f;
    Pair d = j < fn.domain.size() ? fn.domain[j] : Pair{0.0f, 1.0f};
    float top = static_cast<float>(fn.size[j] - 1);
    Pair e = j < fn.encode.size() ? fn.encode[j] : Pair{0.0f, top};
    float v = e.lo;
    // The input is clipped to the domain before scaling and the result to the grid after it, as
    // Encode may point outside the grid. With domain 0..1 and encode 0..255, x = 0.5 lands at
    // 127.5.
    if (std::fabs(d.hi - d.lo) >= kTiny) v = e.lo + (clamp_to(x, d.lo, d.hi) - d.lo) * (e.hi - e.lo) / (d.hi - d.lo);
    return clamp_to(v, 0.0f, top);
  };
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s, out.size()));
  // One input is interpolated between two neighbours; with more inputs the nearest grid point is
  // used on each axis, so one sample is read per output.
  if (m == 1) {
    float e = encoded(0);
    for (std::size_t i = 0; i < n; ++i) out[i] = interpolate_samples(fn, e, i);
    return n;
  }
  std::uint64_t g = 0;
  std::uint64_t stride = 1;
  for (std::size_t j = 0; j < m; ++j) {
    // The extra limit is needed because size - 1 as a float can round up for very large sizes,
    // past the last index.
    std::uint64_t k = std::min(to_index(round_half_away(encoded(j))), fn.size[j] - 1);
    // The first input varies fastest: with sizes 4 and 3, indices 2 and 1 give 2 + 1 * 4 = 6.
    g = sat_add(g, sat_mul(k, stride));
    stride = sat_mul(stride, fn.size[j]);
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = nearest_samples(fn, g, i);
  return n;
}

std::size_t eval_exponential(const Exponential& fn, std::span<const float> in, std::span<float> out) {
  float x = clamp_to(in.empty() ? 0.0f : in[0], fn.domain.lo, fn.domain.hi);
  if (fn.n != 1.0f) x = std::pow(x, fn.n);
  // If C0 and C1 differ in length, the shorter one sets the number of outputs.
  std::size_t n = std::min({fn.c0.size(), fn.c1.size(), out.size()});
  for (std::size_t j = 0; j < n; ++j) out[j] = fn.c0[j] + x * (fn.c1[j] - fn.c0[j]);
  return n;
}

std::size_t eval_stitching(const Stitching& fn, std::span<const float> in, std::span<float> out) {
  float x = clamp_to(in.empty() ? 0.0f : in[0], fn.domain.lo, fn.domain.hi);
  if (fn.functions.empty()) {
    if (out.empty()) return 0;
    out[0] = 0.0f;
    return 1;
  }
  // h counts the leading bounds not above x, so an x equal to a bound belongs to the interval on
  // its right: bounds 0.3 and 0.7 with x = 0.3 give h = 1.
  std::size_t h = 0;
  while (h < fn.bounds.size() && !(fn.bounds[h] > x)) ++h;
  // Bounds and functions may not match in number. Capping i keeps the function lookup in range,
  // and as i <= h <= bounds.size(), bounds[i - 1] below exists too.
  std::size_t i = std::min(fn.functions.size() - 1, h);
  float lo = i == 0 ? fn.domain.lo : fn.bounds[i - 1];
  float hi = i < fn.bounds.size() ? fn.bounds[i] : fn.domain.hi;
  Pair e = i < fn.encode.size() ? fn.encode[i] : Pair{0.0f, 1.0f};
  float xe = e.lo;
  // Maps the subinterval onto its encode pair: with lo 0.5, hi 1, encode 0..1 and x = 0.75 the
  // sub-function receives 0.5.
  if (std::fabs(hi - lo) >= kTiny) xe = e.lo + (x - lo) * (e.hi - e.lo) / (hi - lo);
  const float arg[1] = {xe};
  // The sub-function writes straight into the caller's span, so the count returned can change with
  // the interval chosen.
  return eval_function_into(fn.functions[i], std::span<const float>(arg, 1), out);
}

std::size_t eval_calculator(const Calculator& fn, std::span<const float> in, std::span<float> out) {
  std::array<float, 32> args{};
  const std::size_t m = std::min(fn.domain.size(), args.size());
  for (std::size_t j = 0; j < m; ++j) {
    args[j] = clamp_to(j < in.size() ? in[j] : 0.0f, fn.domain[j].lo, fn.domain[j].hi);
  }
  const std::size_t n = std::min(fn.range.size(), out.size());
  if (!calculator::run(*fn.program, std::span<const float>(args.data(), m), out.first(n))) {
    // Overwrites all n outputs, so nothing a failed run may have left there survives; min copes
    // with a reversed range pair.
    for (std::size_t i = 0; i < n; ++i) out[i] = std::min(fn.range[i].lo, fn.range[i].hi);
    return n;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = clamp_to(out[i], fn.range[i].lo, fn.range[i].hi);
  return n;
}

std::optional<PdfFunction> parse_calculator(const Dictionary& dict, const SharedBytes& text) {
  if (!text) return std::nullopt;
  Calculator fn;
  fn.domain = number_pairs(dict, "Domain");
  fn.range = number_pairs(dict, "Range");
  // The limit on inputs matches the fixed 32-entry argument array in eval_calculator, which would
  // otherwise ignore the rest.
  if (fn.domain.empty() || fn.range.empty() || fn.domain.size() > 32 || fn.range.size() > 32) return std::nullopt;
  auto program = calculator::compile(BytesView(*text));
  if (!program) return std::nullopt;
  fn.program = std::make_shared<const calculator::Program>(std::move(*program));
  return PdfFunction{std::move(fn)};
}

// Samples of a stream function, decoded once per parse and stream object.
SharedBytes stream_samples(ParseContext& ctx, const PdfStream& stream, std::optional<std::uint32_t> num) {
  // A stream without an object number has no cache key, so it is decoded on each call.
  if (num) {
    for (const auto& [n, bytes] : ctx.samples_cache)
      if (n == *num) return bytes;
  }
  auto data = ctx.reader.stream_data(stream);
  SharedBytes bytes = data ? *data : nullptr;
  if (bytes && num) ctx.samples_cache.emplace_back(*num, bytes);
  return bytes;
}

std::optional<PdfFunction> parse_value(ParseContext& ctx, const PdfObject& value, int depth) {
  // Depths 0 to kMaxFunctionDepth are accepted. A function that refers to itself ends here with
  // none, which its callers treat as an entry to leave out.
  if (depth > kMaxFunctionDepth || ctx.nodes >= kMaxFunctionNodes) return std::nullopt;
  ++ctx.nodes;
  // obj may point into the resolved object, so held keeps that object alive until this call and
  // the recursion below it are done.
  std::shared_ptr<const PdfObject> held;
  const PdfObject* obj = &value;
  std::optional<std::uint32_t> num;
  if (auto r = value.as_ref()) {
    held = ctx.reader.resolve(*r);
    if (!held) return std::nullopt;
    obj = held.get();
    num = r->num;
  }
  if (const Array* arr = obj->as_array()) {
    std::vector<PdfFunction> parsed;
    for (const PdfObject& el : *arr) {
      if (auto f = parse_value(ctx, el, depth + 1)) parsed.push_back(std::move(*f));
      // Stops walking a long array once the budget is spent, as further elements would be refused
      // anyway.
      if (ctx.nodes >= kMaxFunctionNodes) break;
    }
    if (parsed.empty()) return std::nullopt;
    bool all_exp = std::all_of(parsed.begin(), parsed.end(),
                               [](const PdfFunction& f) { return f.get<Exponential>() != nullptr; });
    // Merging works for exponentials alone; an array with another type among its parsed functions
    // is represented by the first of them.
    if (!all_exp) return std::move(parsed.front());
    Exponential merged;
    // Joins the coefficients in array order, so three one-output functions with C0 of 0, 0.2 and 1
    // become one function with c0 = {0, 0.2, 1}.
    for (const PdfFunction& f : parsed) {
      const Exponential& e = *f.get<Exponential>();
      merged.c0.insert(merged.c0.end(), e.c0.begin(), e.c0.end());
      merged.c1.insert(merged.c1.end(), e.c1.begin(), e.c1.end());
    }
    if (merged.c0.empty()) return std::move(parsed.front());
    const Exponential& last = *parsed.back().get<Exponential>();
    merged.domain = last.domain;
    merged.n = last.n;
    return PdfFunction{std::move(merged)};
  }
  // No stream is passed on, so a plain dictionary of type 0 or 4 has no bytes and gives none.
  if (const Dictionary* d = obj->as_dict()) return parse_dict(ctx, *d, nullptr, std::nullopt, nullptr, depth);
  if (const PdfStream* s = obj->as_stream()) return parse_dict(ctx, s->dict, s, num, nullptr, depth);
  return std::nullopt;
}

std::optional<PdfFunction> parse_sampled(const Dictionary& dict, SharedBytes samples) {
  if (!samples) return std::nullopt;
  const PdfObject* size_obj = dict.get("Size");
  if (size_obj == nullptr || !size_obj->is_array()) return std::nullopt;
  Sampled fn;
  for (const PdfObject& el : *size_obj->as_array()) {
    // Negative counts become 0, which eval_sampled handles as degenerate; a direct cast would turn
    // them into huge sizes.
    if (auto i = el.as_int()) fn.size.push_back(*i < 0 ? 0 : static_cast<std::uint64_t>(*i));
  }
  if (fn.size.empty()) return std::nullopt;
  const PdfObject* bps = dict.get("BitsPerSample");
  // Checked before the narrowing below, which could otherwise turn an invalid width such as 264
  // into 8.
  if (bps == nullptr || !bps->as_int() || !allowed_bits(*bps->as_int())) return std::nullopt;
  fn.bits_per_sample = static_cast<std::uint8_t>(*bps->as_int());
  const std::size_t m = fn.size.size();
  fn.domain = number_pairs(dict, "Domain");
  if (fn.domain.empty()) fn.domain.assign(m, Pair{0.0f, 1.0f});
  fn.encode = number_pairs(dict, "Encode");
  if (fn.encode.empty()) {
    fn.encode.reserve(m);
    for (std::uint64_t s : fn.size) fn.encode.push_back(Pair{0.0f, s == 0 ? 0.0f : static_cast<float>(s - 1)});
  }
  std::vector<Pair> decode = number_pairs(dict, "Decode");
  std::vector<Pair> range = number_pairs(dict, "Range");
  // Decode wins over Range. With neither, the function has a single output mapped to 0..1.
  if (!decode.empty()) {
    fn.decode = std::move(decode);
  } else if (!range.empty()) {
    fn.decode = std::move(range);
  }
  // The number of outputs comes from the pairs: three Range pairs mean three interleaved samples
  // per grid point.
  fn.outputs = std::max<std::uint64_t>(fn.decode.size(), 1);
  if (fn.decode.empty()) fn.decode.assign(fn.outputs, Pair{0.0f, 1.0f});
  fn.samples = std::move(samples);
  return PdfFunction{std::move(fn)};
}

std::optional<PdfFunction> parse_dict(ParseContext& ctx, const Dictionary& dict, const PdfStream* stream,
                                      std::optional<std::uint32_t> stream_num, const SharedBytes& samples,
                                      int depth) {
  const PdfObject* type = dict.get("FunctionType");
  if (type == nullptr || !type->as_int()) return std::nullopt;
  switch (*type->as_int()) {
    case 0: {
      // Bytes handed in by parse_function_dict take precedence; otherwise they are read from the
      // stream.
      SharedBytes data = samples;
      if (!data && stream != nullptr) data = stream_samples(ctx, *stream, stream_num);
      return parse_sampled(dict, std::move(data));
    }
    case 2: {
      Exponential fn;
      fn.domain = read_domain(dict).value_or(Pair{0.0f, 1.0f});
      // The default applies when C0 is absent or not an array. An array without numbers stays
      // empty and leaves the function with no outputs.
      fn.c0 = number_array(dict, "C0").value_or(std::vector<float>{0.0f});
      fn.c1 = number_array(dict, "C1").value_or(std::vector<float>{1.0f});
      if (const PdfObject* n = dict.get("N")) fn.n = number_of(*n).value_or(1.0f);
      return PdfFunction{std::move(fn)};
    }
    case 3: {
      const PdfObject* funcs = dict.get("Functions");
      if (funcs == nullptr || !funcs->is_array()) return std::nullopt;
      Stitching fn;
      fn.domain = read_domain(dict).value_or(Pair{0.0f, 1.0f});
      for (const PdfObject& el : *funcs->as_array()) {
        if (auto f = parse_value(ctx, el, depth + 1)) fn.functions.push_back(std::move(*f));
        if (ctx.nodes >= kMaxFunctionNodes) break;
      }
      if (fn.functions.empty()) return std::nullopt;
      // Without bounds eval_stitching finds h = 0, so the first function covers the whole domain.
      fn.bounds = number_array(dict, "Bounds").value_or(std::vector<float>{});
      fn.encode = number_pairs(dict, "Encode");
      return PdfFunction{std::move(fn)};
    }
    case 4: {
      SharedBytes text = samples;
      if (!text && stream != nullptr) text = stream_samples(ctx, *stream, stream_num);
      return parse_calculator(dict, text);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<const PdfObject> StoreReader::resolve(ObjectRef ref) const {
  auto obj = store_->resolve(ref);
  if (!obj) return nullptr;
  return std::move(*obj);
}

std::optional<SharedBytes> StoreReader::stream_data(const PdfStream& stream) const {
  auto decoded = store_->stream_data(stream);
  if (!decoded || decoded->is_image()) return std::nullopt;
  return make_shared_bytes(std::move(decoded->data));
}

std::shared_ptr<const void> StoreReader::derived(ObjectRef ref, DerivedKind kind) const {
  return store_->derived_value(ref, kind);
}

void StoreReader::keep_derived(ObjectRef ref, DerivedKind kind, std::shared_ptr<const void> value) const {
  store_->keep_derived_value(ref, kind, std::move(value));
}

std::optional<PdfFunction> parse_function(DocumentStore& store, const PdfObject& value) {
  // The temporary reader lasts until the call returns, which is enough: a PdfFunction owns or
  // shares its data and keeps no link to the reader.
  return parse_function(StoreReader(store), value);
}

std::optional<PdfFunction> parse_function(const ObjectReader& reader, const PdfObject& value) {
  ParseContext ctx{reader, 0, {}};
  return parse_value(ctx, value, 0);
}

std::optional<PdfFunction> parse_function_dict(const ObjectReader& reader, const Dictionary& dict,
                                               const SharedBytes& samples) {
  // Starts at 1 because this dictionary skips parse_value, which would have counted it.
  ParseContext ctx{reader, 1, {}};
  return parse_dict(ctx, dict, nullptr, std::nullopt, samples, 0);
}

std::optional<Pair> read_domain(const Dictionary& dict) {
  const PdfObject* d = dict.get("Domain");
  if (d == nullptr || !d->is_array()) return std::nullopt;
  const Array& a = *d->as_array();
  if (a.size() < 2) return std::nullopt;
  // Elements are read as they stand, without following references, so an indirect number here
  // means no domain.
  auto lo = number_of(a[0]);
  auto hi = number_of(a[1]);
  if (!lo || !hi) return std::nullopt;
  return Pair{*lo, *hi};
}

std::optional<std::vector<float>> number_array(const Dictionary& dict, BytesView key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(v->as_array()->size());
  for (const PdfObject& el : *v->as_array()) {
    // Skipping closes the gap, so later numbers move up and number_pairs may group them
    // differently.
    if (auto f = number_of(el)) out.push_back(*f);
  }
  return out;
}

std::vector<Pair> number_pairs(const Dictionary& dict, BytesView key) {
  auto nums = number_array(dict, key);
  if (!nums) return {};
  return to_pairs(*nums);
}

// Has to cover what each eval routine can write: eval_function allocates this many, and outputs
// beyond that are dropped.
std::size_t max_outputs(const PdfFunction& fn) {
  if (const Sampled* s = fn.get<Sampled>()) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(s->outputs, 1),
                                                            std::numeric_limits<std::size_t>::max()));
  }
  if (const Exponential* e = fn.get<Exponential>()) return std::min(e->c0.size(), e->c1.size());
  if (const Calculator* c = fn.get<Calculator>()) return c->range.size();
  const Stitching& st = *fn.get<Stitching>();
  std::size_t n = st.functions.empty() ? 1 : 0;
  // Sub-functions can differ in output count and any of them may be selected, hence the largest.
  for (const PdfFunction& f : st.functions) n = std::max(n, max_outputs(f));
  return n;
}

std::size_t eval_function_into(const PdfFunction& fn, std::span<const float> inputs, std::span<float> out) {
  if (const Sampled* s = fn.get<Sampled>()) return eval_sampled(*s, inputs, out);
  if (const Exponential* e = fn.get<Exponential>()) return eval_exponential(*e, inputs, out);
  if (const Calculator* c = fn.get<Calculator>()) return eval_calculator(*c, inputs, out);
  // Stitching is the one alternative left, so get() is not null. A new variant type needs its own
  // branch here and in max_outputs.
  return eval_stitching(*fn.get<Stitching>(), inputs, out);
}

std::vector<float> eval_function(const PdfFunction& fn, std::span<const float> inputs) {
  std::vector<float> out(max_outputs(fn));
  // Evaluation fills the buffer first, then the resize trims it to the count written, which is
  // smaller when a stitching function picks a sub-function with fewer outputs.
  out.resize(eval_function_into(fn, inputs, out));
  return out;
}

float interpolate_samples(const Sampled& fn, float e, std::uint64_t output) {
  const std::uint64_t last = fn.size.empty() || fn.size[0] == 0 ? 0 : fn.size[0] - 1;
  // Encoded positions are small and non-negative in practice: truncation is
  // the floor there and avoids a library call per sample.
  const float fl =
      (e >= 0.0f && e < 16777216.0f) ? static_cast<float>(static_cast<std::uint32_t>(e)) : std::floor(e);
  const std::uint64_t i0 = std::min(to_index(fl), last);
  // On the last sample both indices coincide, so the interpolation stays on that sample and does
  // not read beyond the grid.
  const std::uint64_t i1 = std::min(sat_add(i0, 1), last);
  // A NaN position also gave index 0 above, so with t = 0 the result is the first sample.
  const float t = std::isnan(e) ? 0.0f : e - fl;
  const float top = max_sample(fn);
  const float s0 = static_cast<float>(read_sample(fn, i0, output)) / top;
  const float s1 = static_cast<float>(read_sample(fn, i1, output)) / top;
  // Works on samples scaled to 0..1: 8-bit neighbours 0 and 255 at e = 0.25 give y = 0.25, which a
  // decode pair 0..2 turns into 0.5.
  const float y = s0 + (s1 - s0) * t;
  return decode_output(fn, y, output);
}

float nearest_samples(const Sampled& fn, std::uint64_t g, std::uint64_t output) {
  return decode_output(fn, static_cast<float>(read_sample(fn, g, output)) / max_sample(fn), output);
}

}  // namespace pagewren::core::colorspace
