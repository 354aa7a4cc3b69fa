// The built-in encoding readers of embedded font programs: the Type 1
// cleartext /Encoding reader and the CFF encoding reader, each on every
// input, then a simple-font mapper built over the input as its program;
// and the text a CID font without /ToUnicode reads from its program, alone
// and through a composite mapper.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/object.h"
#include "fonts/builtin_encoding.h"
#include "fonts/mapper.h"
#include "fonts/program_unicode.h"

using namespace pagewren;

namespace {

// One font program object; every other reference resolves to nothing.
class ProgramReader : public fonts::ObjectReader {
 public:
  ProgramReader(std::span<const std::uint8_t> bytes, const char* subtype)
      : program_(std::make_shared<const core::PdfObject>(core::PdfStream{
            core::StreamDecoded{core::make_shared_bytes(std::string(reinterpret_cast<const char*>(bytes.data()),
                                                                    bytes.size()))},
            dict(subtype)})) {}

  std::shared_ptr<const core::PdfObject> resolve(core::ObjectRef ref) const override {
    return ref.num == 5 ? program_ : nullptr;
  }
  std::optional<core::SharedBytes> stream_data(const core::PdfStream& stream) const override {
    if (const auto* d = std::get_if<core::StreamDecoded>(&stream.body)) return d->data;
    return std::nullopt;
  }

 private:
  static core::Dictionary dict(const char* subtype) {
    core::Dictionary d;
    if (subtype != nullptr) d.set("Subtype", core::PdfObject::name(subtype));
    return d;
  }
  std::shared_ptr<const core::PdfObject> program_;
};

core::Dictionary font_with(const char* file_key) {
  core::Dictionary descriptor;
  descriptor.set(file_key, core::PdfObject::ref(5));
  core::Dictionary font;
  font.set("Subtype", core::PdfObject::name("Type1"));
  font.set("FontDescriptor", core::PdfObject(std::move(descriptor)));
  return font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)fonts::program::type1_builtin_encoding(bytes);
  (void)fonts::program::cff_builtin_encoding(bytes);

  const ProgramReader type1(bytes, nullptr);
  const auto m1 = fonts::FontMapper::from_font_dict(font_with("FontFile"), type1);
  (void)m1.to_unicode(12);
  const ProgramReader cff(bytes, "Type1C");
  const auto m2 = fonts::FontMapper::from_font_dict(font_with("FontFile3"), cff);
  (void)m2.to_unicode(12);

  if (const auto text = fonts::program::ProgramUnicode::read(bytes)) {
    std::u32string out;
    for (std::uint32_t i : {0u, 1u, 2u, 65535u, 65536u}) {
      if (text->text(i, out) && out.empty()) __builtin_trap();  // a text is never empty
    }
  }
  core::Dictionary cid_font = font_with("FontFile2");
  core::Dictionary type0;
  type0.set("Subtype", core::PdfObject::name("Type0"));
  type0.set("Encoding", core::PdfObject::name("Identity-H"));
  type0.set("DescendantFonts", core::PdfObject(core::Array{core::PdfObject(std::move(cid_font))}));
  const auto m3 = fonts::FontMapper::from_font_dict(type0, type1);
  for (std::uint32_t code : {0u, 1u, 3u, 0xFFFFu}) (void)m3.to_unicode(code);
  return 0;
}
