// The filter pipeline. The input is a stream dictionary in PDF syntax, the
// line "\nDATA\n", then the encoded bytes: the bytes are decoded through the
// dictionary's /Filter and /DecodeParms (references resolved to a small
// fixed object table). Every stage decoder and the predictor of the
// dictionary's first /DecodeParms are also run on the bytes directly, so
// each filter sees every input whatever the dictionary says.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/filters.h"
#include "core/parse.h"
#include "fuzz_limits.h"

using namespace pagewren::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView input(reinterpret_cast<const char*>(raw), size);
  constexpr BytesView kSplit = "\nDATA\n";
  const std::size_t split = input.find(kSplit);
  const BytesView header = split == BytesView::npos ? BytesView() : input.substr(0, split);
  const BytesView data = split == BytesView::npos ? input : input.substr(split + kSplit.size());
  const Limits limits = pagewren::fuzz::fuzz_limits();

  Dictionary dict;
  if (!header.empty()) {
    if (auto parsed = parse::parse_object_at(header, 0); parsed && parsed->is_dict()) dict = *parsed->as_dict();
  }
  // Objects 1..4 stand for an indirect filter name, parameter dictionary,
  // integer and array; anything else resolves to null.
  const filters::Resolver resolve = [](ObjectRef r) -> Result<PdfObject> {
    switch (r.num) {
      case 1: return PdfObject::name("FlateDecode");
      case 2: {
        Dictionary p;
        p.set("Predictor", PdfObject(12));
        p.set("Columns", PdfObject(4));
        return PdfObject(std::move(p));
      }
      case 3: return PdfObject(5);
      case 4: return PdfObject(Array{PdfObject::name("AHx"), PdfObject::ref(1)});
      case 5: return PdfObject::ref(5);  // a reference where a value is due
      default: return PdfObject();
    }
  };
  (void)filters::decode(dict, data, limits);
  (void)filters::decode(dict, data, limits, resolve);

  (void)filters::flate_decode(data, limits);
  (void)filters::inflate(data, false, limits.max_decompressed_stream);
  (void)filters::lzw_decode(data, true, limits);
  (void)filters::lzw_decode(data, false, limits);
  (void)filters::run_length_decode(data, limits);
  (void)filters::ascii85_decode(data, limits);
  (void)filters::ascii_hex_decode(data, limits);

  const PdfObject* parms = dict.get("DecodeParms");
  if (parms != nullptr && parms->is_array() && !parms->as_array()->empty()) parms = &parms->as_array()->front();
  const Dictionary* pd = parms != nullptr ? parms->as_dict() : nullptr;
  if (auto p = filters::predictor_params(pd, "FlateDecode"); p && p->has_value()) {
    (void)filters::apply_predictor(data, **p, limits);
    Bytes copy(data);
    (void)filters::apply_predictor_in_place(copy, **p, limits);
  }
  return 0;
}
