#pragma once
// In-memory documents for mapper tests: objects written in PDF syntax,
// numbered by hand, read through the mapper's ObjectReader.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/filters.h"
#include "core/object.h"
#include "core/parse.h"
#include "fonts/mapper.h"

namespace pagewren::fonts::testing {

class MemoryReader : public ObjectReader {
 public:
  std::shared_ptr<const core::PdfObject> resolve(core::ObjectRef ref) const override {
    for (int depth = 0; depth < 32; ++depth) {
      auto it = objects_.find(ref.num);
      if (it == objects_.end()) return nullptr;
      if (const auto next = it->second->as_ref()) {
        ref = *next;
        continue;
      }
      return it->second;
    }
    return nullptr;
  }

  std::optional<core::SharedBytes> stream_data(const core::PdfStream& stream) const override {
    if (const auto* d = std::get_if<core::StreamDecoded>(&stream.body)) return d->data;
    const auto* e = std::get_if<core::StreamEncoded>(&stream.body);
    if (e == nullptr || !e->data) return std::nullopt;
    auto decoded = core::filters::decode(stream.dict, *e->data, core::Limits{});
    if (!decoded || decoded->is_image()) return std::nullopt;
    return core::make_shared_bytes(std::move(decoded->data));
  }

  void put(std::uint32_t num, core::PdfObject obj) {
    objects_[num] = std::make_shared<const core::PdfObject>(std::move(obj));
  }

 private:
  std::map<std::uint32_t, std::shared_ptr<const core::PdfObject>> objects_;
};

// Parses one object written in PDF syntax; fails the test on bad syntax.
inline core::PdfObject pdf(std::string_view text) {
  auto r = core::parse::parse_object_at(text, 0);
  if (!r) return core::PdfObject();
  return std::move(*r);
}

inline core::Dictionary pdf_dict(std::string_view text) {
  core::PdfObject o = pdf(text);
  const core::Dictionary* d = o.as_dict();
  return d ? *d : core::Dictionary();
}

// A stream whose bytes are already decoded.
inline core::PdfObject decoded_stream(std::string_view bytes, std::string_view dict = "<<>>") {
  return core::PdfObject(core::PdfStream{core::StreamDecoded{core::make_shared_bytes(std::string(bytes))},
                                         pdf_dict(dict)});
}

// A stream holding encoded bytes under the filters of its dictionary.
inline core::PdfObject encoded_stream(std::string_view bytes, std::string_view dict) {
  return core::PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::string(bytes))},
                                         pdf_dict(dict)});
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace pagewren::fonts::testing
