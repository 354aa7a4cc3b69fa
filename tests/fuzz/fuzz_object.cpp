// The lexer and parser: every token of the input, then values and indirect
// objects parsed from the start and from every line start (bounded), each
// parsed value written back as syntax and parsed again.
#include <cstddef>
#include <cstdint>

#include "core/lexer.h"
#include "core/parse.h"
#include "core/serialize.h"

using namespace pagewren::core;

namespace {

void roundtrip(const PdfObject& obj) {
  const Bytes text = serialize::to_bytes(obj);
  (void)parse::parse_object_at(text, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView input(reinterpret_cast<const char*>(raw), size);

  Lexer lexer(input);
  for (std::size_t i = 0; i <= size + 1; ++i) {
    auto tok = lexer.next_token();
    if (!tok || tok->kind == TokenKind::Eof) break;
  }

  std::size_t starts = 0;
  for (std::size_t pos = 0; pos < size && starts < 64; ++starts) {
    std::size_t end = 0;
    if (auto v = parse::parse_object_at(input, pos, &end)) roundtrip(*v);
    if (auto io = parse::parse_indirect_at(input, pos)) (void)io;
    const std::size_t nl = input.find('\n', pos);
    if (nl == BytesView::npos) break;
    pos = nl + 1;
  }
  return 0;
}
