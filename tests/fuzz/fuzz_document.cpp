// Opens the input as a PDF document (repair allowed), authenticates with the
// empty password when needed, then loads and resolves every object of the
// cross-reference table, follows the references inside it, decodes every
// stream and writes every object back as syntax.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/serialize.h"
#include "core/store.h"
#include "core/xref.h"
#include "fuzz_limits.h"

using namespace pagewren::core;

namespace {

// Both caps keep a single input from running too long: one on table entries visited, one on
// references gathered.
constexpr std::size_t kMaxNumbers = 4096;
constexpr std::size_t kMaxRefsFollowed = 4096;

// Walks depth first and records references without following them, so objects that refer to each
// other cannot make it loop; depth bounds only direct nesting. Since out is shared by the calls
// for different objects, its cap holds for the whole document. Duplicates are kept.
void collect_refs(const PdfObject& obj, std::vector<ObjectRef>& out, int depth) {
  if (depth > 64 || out.size() >= kMaxRefsFollowed) return;
  if (auto r = obj.as_ref()) {
    out.push_back(*r);
  } else if (const Array* a = obj.as_array()) {
    for (const auto& item : *a) collect_refs(item, out, depth + 1);
  } else if (const Dictionary* d = obj.dict_or_stream_dict()) {
    for (const auto& [key, value] : *d) collect_refs(value, out, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opened = DocumentStore::open(make_shared_bytes(Bytes(reinterpret_cast<const char*>(data), size)), true,
                                    pagewren::fuzz::fuzz_limits());
  if (!opened) return 0;
  DocumentStore& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) (void)s.authenticate("");
  (void)s.check_structure();
  (void)s.permissions();
  (void)s.encryption_description();

  std::vector<ObjectRef> refs;
  std::size_t seen = 0;
  Bytes text;
  for (std::uint32_t num : xref::sorted_numbers(*s.xref())) {
    // Counted before the free check, so free entries use up the allowance too.
    if (++seen > kMaxNumbers) break;
    const XrefEntry* entry = s.xref()->find(num);
    if (entry == nullptr || entry->is_free()) continue;
    auto obj = s.load_object(num);
    // An object that fails to load is skipped, and the rest are still tried.
    if (!obj) continue;
    // The buffer is reused, so it is emptied to hold one object's syntax at a time.
    text.clear();
    pagewren::core::serialize::write_object(text, **obj);
    collect_refs(**obj, refs, 0);
    if (const PdfStream* st = (*obj)->as_stream()) {
      (void)s.stream_data(*st);
      (void)s.stream_raw_bytes(st->body);
    }
    (void)s.xref_get_keys(num);
  }
  // Runs after the table walk, so targets are resolved once the loads above have been tried.
  for (const ObjectRef& r : refs) {
    auto obj = s.resolve(r);
    if (obj) {
      if (const Dictionary* d = (*obj)->as_dict()) {
        for (const auto& [key, value] : *d) (void)s.dict_get(*d, key);
      }
    }
  }
  return 0;
}
