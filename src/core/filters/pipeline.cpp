// The stream filter pipeline: builds the chain from /Filter and
// /DecodeParms, then runs the general filters in order until the chain ends
// or reaches an image filter.
#include <deque>
#include <vector>

#include "core/filters.h"

namespace pagewren::core::filters {

namespace {

// Both decode() overloads enter run(), which has ChainBuilder turn the whole dictionary into
// stages before a byte is decoded, so an unknown name late in the chain fails before any decoding.
// Stages hold bare pointers into kNames, the caller's dictionary and the builder's resolved
// objects, so the builder has to outlive the loop over them. Each general stage replaces one
// working buffer, its predictor rewrites that buffer in place, and the view handed to the next
// stage is taken afresh after each change.
constexpr std::string_view kStream = "stream";

struct NameEntry {
  std::string_view name;
  Filter filter;
  // The long spelling even when the file used the short one, so a predictor error on an "Fl" stage
  // names "FlateDecode".
  std::string_view full_name;
};

constexpr NameEntry kNames[] = {
    {"FlateDecode", {FilterKind::Flate, {}}, "FlateDecode"},
    {"Fl", {FilterKind::Flate, {}}, "FlateDecode"},
    {"LZWDecode", {FilterKind::Lzw, {}}, "LZWDecode"},
    {"LZW", {FilterKind::Lzw, {}}, "LZWDecode"},
    {"ASCIIHexDecode", {FilterKind::AsciiHex, {}}, "ASCIIHexDecode"},
    {"AHx", {FilterKind::AsciiHex, {}}, "ASCIIHexDecode"},
    {"ASCII85Decode", {FilterKind::Ascii85, {}}, "ASCII85Decode"},
    {"A85", {FilterKind::Ascii85, {}}, "ASCII85Decode"},
    {"RunLengthDecode", {FilterKind::RunLength, {}}, "RunLengthDecode"},
    {"RL", {FilterKind::RunLength, {}}, "RunLengthDecode"},
    {"DCTDecode", {FilterKind::Image, "DCTDecode"}, "DCTDecode"},
    {"DCT", {FilterKind::Image, "DCTDecode"}, "DCTDecode"},
    {"JPXDecode", {FilterKind::Image, "JPXDecode"}, "JPXDecode"},
    {"JBIG2Decode", {FilterKind::Image, "JBIG2Decode"}, "JBIG2Decode"},
    {"CCITTFaxDecode", {FilterKind::Image, "CCITTFaxDecode"}, "CCITTFaxDecode"},
    {"CCF", {FilterKind::Image, "CCITTFaxDecode"}, "CCITTFaxDecode"},
    {"Crypt", {FilterKind::Crypt, {}}, "Crypt"},
};

// The pointer is into static storage and may be kept. An unknown name gives nullptr, which build()
// turns into an error and classify_filter_name() into nullopt.
const NameEntry* find_name(BytesView name) {
  for (const NameEntry& e : kNames)
    if (e.name == name) return &e;
  return nullptr;
}

struct Stage {
  const NameEntry* entry;
  const Dictionary* params;  // nullptr: no parameters
};

// The parameter keys the decoders read; with a resolver, references under
// these keys are resolved before decoding.
constexpr std::string_view kParamKeys[] = {"Predictor", "Colors", "BitsPerComponent", "Columns", "EarlyChange", "Name"};

class ChainBuilder {
 public:
  explicit ChainBuilder(const Resolver* resolve) : resolve_(resolve) {}

  // An absent or null /Filter gives an empty chain, not an error. The stages returned are valid
  // only while both `dict` and this builder live.
  Result<std::vector<Stage>> build(const Dictionary& dict) {
    // 1. Filter names.
    std::vector<const Name*> names;
    auto filter = deref(dict.get("Filter"));
    if (!filter) return fail(filter.error());
    if (const PdfObject* f = *filter; f != nullptr && !f->is_null()) {
      if (const Name* n = f->as_name()) {
        names.push_back(n);
      } else if (const Array* a = f->as_array()) {
        names.reserve(a->size());
        for (const PdfObject& el : *a) {
          auto e = deref(&el);
          if (!e) return fail(e.error());
          const Name* n = (*e)->as_name();
          if (n == nullptr) return fail(CoreError::filter(kStream, "/Filter array entry not a name"));
          names.push_back(n);
        }
      } else {
        return fail(CoreError::filter(kStream, "/Filter is not a name or array"));
      }
    }

    // 2. Parameters: /DecodeParms, or /DP only when /DecodeParms is absent.
    const PdfObject* raw_parms = dict.get("DecodeParms");
    if (raw_parms == nullptr) raw_parms = dict.get("DP");
    auto parms = deref(raw_parms);
    if (!parms) return fail(parms.error());
    // One slot per filter, so names and parameters pair up by index and a short /DecodeParms array
    // leaves the later filters without any.
    std::vector<const Dictionary*> params(names.size(), nullptr);
    if (const PdfObject* p = *parms; p != nullptr && !p->is_null()) {
      if (const Dictionary* d = p->as_dict()) {
        // A lone dictionary goes to the first filter: with [/AHx /Fl] the hex stage gets it and
        // Flate runs without parameters.
        if (!names.empty()) {
          auto r = resolved_params(d);
          if (!r) return fail(r.error());
          params[0] = *r;
        }
      } else if (const Array* a = p->as_array()) {
        for (std::size_t i = 0; i < a->size(); ++i) {
          auto e = deref(&(*a)[i]);
          if (!e) return fail(e.error());
          const PdfObject* el = *e;
          if (el->is_null()) continue;
          const Dictionary* d = el->as_dict();
          if (d == nullptr) return fail(CoreError::filter(kStream, "/DecodeParms entry not dict/null"));
          // Surplus entries still have to be dictionaries or null, but are otherwise ignored: with
          // two filters, a third dictionary is never resolved.
          if (i < names.size()) {
            auto r = resolved_params(d);
            if (!r) return fail(r.error());
            params[i] = *r;
          }
        }
      } else {
        return fail(CoreError::filter(kStream, "/DecodeParms not dict/array/null"));
      }
    }

    // 3. Classify every name, also past an image filter.
    std::vector<Stage> stages;
    stages.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const NameEntry* e = find_name(*names[i]);
      if (e == nullptr) return fail(CoreError::filter(kStream, "unknown /Filter name"));
      stages.push_back(Stage{e, params[i]});
    }
    return stages;
  }

 private:
  // Follows a reference through the resolver; without one, returns the
  // object as it is. A nullptr (absent key) stays nullptr.
  Result<const PdfObject*> deref(const PdfObject* o) {
    // An empty std::function counts as no resolver, since calling one throws. Only one step is
    // followed: if the resolver returns another reference, the caller's type check rejects it.
    if (o == nullptr || resolve_ == nullptr || !*resolve_ || !o->is_ref()) return o;
    auto r = (*resolve_)(*o->as_ref());
    if (!r) return fail(r.error());
    // push_back on a deque leaves earlier elements where they are. In a vector, growth would leave
    // the name and parameter pointers already collected dangling.
    owned_.push_back(std::move(*r));
    return &owned_.back();
  }

  // The parameters with the entries the decoders read resolved; the
  // dictionary itself when nothing needs resolving.
  Result<const Dictionary*> resolved_params(const Dictionary* d) {
    // Works on a copy because the caller's dictionary is const. Lookups go to the original while
    // the copy is changed, and references under other keys stay unresolved.
    if (resolve_ == nullptr || !*resolve_) return d;
    bool any = false;
    for (std::string_view k : kParamKeys) {
      const PdfObject* v = d->get(k);
      any = any || (v != nullptr && v->is_ref());
    }
    if (!any) return d;
    Dictionary copy = *d;
    for (std::string_view k : kParamKeys) {
      const PdfObject* v = d->get(k);
      if (v == nullptr || !v->is_ref()) continue;
      auto r = (*resolve_)(*v->as_ref());
      if (!r) return fail(r.error());
      copy.set(k, std::move(*r));
    }
    owned_.push_back(PdfObject(std::move(copy)));
    return owned_.back().as_dict();
  }

  const Resolver* resolve_;
  std::deque<PdfObject> owned_;  // resolved objects; stable addresses
};

Result<DecodedStream> run(const Dictionary& dict, BytesView data, const Limits& limits, const Resolver* resolve) {
  ChainBuilder builder(resolve);
  auto chain = builder.build(dict);
  if (!chain) return fail(chain.error());

  // The input is read in place by the first stage; each stage's output
  // becomes the working buffer.
  Bytes work;
  BytesView cur = data;
  // False while `cur` still views the caller's bytes, which have to be copied out; once a stage
  // has run, `work` can be moved instead.
  bool owned = false;
  std::string_view warning;  // the first stage that kept damaged data says so
  auto take_current = [&]() -> Bytes { return owned ? std::move(work) : Bytes(data); };

  for (const Stage& st : *chain) {
    Result<Bytes> out;
    switch (st.entry->filter.kind) {
      // Stages listed after this one are not run. For [/A85 /DCT] the result is the bytes left
      // after ASCII85 decoding.
      case FilterKind::Image: {
        auto image = DecodedStream::image(take_current(), st.entry->filter.image_name);
        image.warning = warning;
        return image;
      }
      case FilterKind::Crypt: {
        // Only the identity crypt filter can be applied here; named crypt
        // filters belong to the security handler.
        const PdfObject* name = st.params != nullptr ? st.params->get("Name") : nullptr;
        if (name != nullptr && !name->is_name("Identity"))
          return fail(CoreError::unsupported("crypt filter other than /Identity"));
        // Skips the predictor step too, and leaves the buffer and its view as they were.
        continue;
      }
      case FilterKind::Flate:
        out = flate_decode(cur, limits, warning.empty() ? &warning : nullptr);
        break;
      case FilterKind::Lzw: {
        // Early change holds unless /EarlyChange is the integer 0; a value of another type is
        // ignored.
        bool early = true;
        if (st.params != nullptr)
          if (const PdfObject* ec = st.params->get("EarlyChange"))
            if (auto v = ec->as_int()) early = *v != 0;
        out = lzw_decode(cur, early, limits);
        break;
      }
      case FilterKind::AsciiHex:
        out = ascii_hex_decode(cur, limits);
        break;
      case FilterKind::Ascii85:
        out = ascii85_decode(cur, limits);
        break;
      case FilterKind::RunLength:
        out = run_length_decode(cur, limits);
        break;
    }
    if (!out) return fail(out.error());
    // Replaced only after the decoder has returned, because from the second stage on `cur` views
    // this same buffer.
    work = std::move(*out);
    owned = true;
    cur = work;

    auto pred = predictor_params(st.params, st.entry->full_name);
    if (!pred) return fail(pred.error());
    if (*pred) {
      // The decoder had first claim on the warning: when a truncated Flate stream also ends
      // mid-row, the Flate text is the one kept.
      if (auto s = apply_predictor_in_place(work, **pred, limits, warning.empty() ? &warning : nullptr); !s)
        return fail(s.error());
      // PNG rows lose their tag bytes, so the length changes: two rows of 1 + 4 bytes shrink from
      // 10 to 8, and the old view would still cover 10.
      cur = work;
    }
  }
  auto done = DecodedStream::decoded(take_current());
  done.warning = warning;
  return done;
}

}  // namespace

std::optional<Filter> classify_filter_name(BytesView name) {
  const NameEntry* e = find_name(name);
  if (e == nullptr) return std::nullopt;
  return e->filter;
}

// With no resolver, a /Filter that is itself a reference fails as neither name nor array.
Result<DecodedStream> decode(const Dictionary& dict, BytesView data, const Limits& limits) {
  return run(dict, data, limits, nullptr);
}

Result<DecodedStream> decode(const Dictionary& dict, BytesView data, const Limits& limits, const Resolver& resolve) {
  return run(dict, data, limits, &resolve);
}

}  // namespace pagewren::core::filters
