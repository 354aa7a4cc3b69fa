#include "core/repair.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>

#include "core/byte_scan.h"
#include "core/objstm.h"
#include "core/read_util.h"

namespace pagewren::core::repair {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxHeaderDigits = 10;

struct Header {
  std::uint64_t offset = 0;  // first digit of the object number
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
};

// Reads "N G" backwards from the "obj" at k. Returns false when the bytes
// before it are not an object header.
bool header_before(BytesView s, std::uint64_t k, Header& out) {
  std::uint64_t p = k;
  while (p > 0 && scan::is_white(s[p - 1])) --p;
  // Generation: digits ending at p - 1.
  std::uint64_t g_end = p;
  std::uint64_t digits = 0;
  while (p > 0 && scan::is_digit(s[p - 1]) && digits <= kMaxHeaderDigits) {
    --p;
    ++digits;
  }
  if (digits == 0 || digits > kMaxHeaderDigits) return false;
  std::uint64_t g_start = p;
  // At least one white-space byte between number and generation.
  if (p == 0 || !scan::is_white(s[p - 1])) return false;
  while (p > 0 && scan::is_white(s[p - 1])) --p;
  std::uint64_t n_end = p;
  digits = 0;
  while (p > 0 && scan::is_digit(s[p - 1]) && digits <= kMaxHeaderDigits) {
    --p;
    ++digits;
  }
  if (digits == 0 || digits > kMaxHeaderDigits) return false;
  std::uint64_t n = 0;
  for (std::uint64_t i = p; i < n_end; ++i) n = n * 10 + static_cast<unsigned>(s[i] - '0');
  if (n > kU32Max) return false;
  std::uint64_t g = 0;
  for (std::uint64_t i = g_start; i < g_end; ++i) g = g * 10 + static_cast<unsigned>(s[i] - '0');
  out.offset = p;
  out.num = static_cast<std::uint32_t>(n);
  out.gen = g > 65535 ? 0 : static_cast<std::uint16_t>(g);
  return true;
}

// Every object header of the file, in ascending offset order.
std::vector<Header> find_headers(BytesView s) {
  std::vector<Header> headers;
  if (s.size() < 3) return headers;
  std::uint64_t k = 0;
  while (true) {
    auto found = s.find("obj", k);
    if (found == BytesView::npos) break;
    k = found;
    const bool stop_before = k == 0 || scan::is_token_stop(s[k - 1]);
    const bool stop_after = k + 3 >= s.size() || scan::is_token_stop(s[k + 3]);
    if (!stop_before || !stop_after) {
      k += 1;
      continue;
    }
    Header h;
    if (header_before(s, k, h)) headers.push_back(h);
    k += 3;
  }
  return headers;
}

// Object headers double as the end of the object before them: an object is
// parsed only up to the next header, so a crafted file full of unterminated
// strings, dictionaries or streams costs one pass, not one pass per header.
class Objects {
 public:
  Objects(BytesView source, const std::vector<Header>& headers) : source_(source) {
    starts_.reserve(headers.size());
    for (const Header& h : headers) starts_.push_back(h.offset);
  }

  // The bytes from `offset` up to the next header after it.
  BytesView slice(std::uint64_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    std::uint64_t end = it == starts_.end() ? source_.size() : *it;
    return source_.substr(offset, end - offset);
  }

  // The position in header order of the header at `offset`, if any.
  std::optional<std::size_t> header_index(std::uint64_t offset) const {
    auto it = std::lower_bound(starts_.begin(), starts_.end(), offset);
    if (it == starts_.end() || *it != offset) return std::nullopt;
    return static_cast<std::size_t>(it - starts_.begin());
  }

  Result<IndirectObject> parse(std::uint64_t offset) const {
    if (offset > source_.size()) return fail(CoreError::source_out_of_bounds("offset past end of source"));
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    std::uint64_t end = it == starts_.end() ? source_.size() : *it;
    return detail::parse_indirect_in_place(source_, offset, end);
  }

 private:
  BytesView source_;
  std::vector<std::uint64_t> starts_;
};

const Name* type_name(const PdfObject& obj) {
  const Dictionary* d = obj.dict_or_stream_dict();
  if (d == nullptr) return nullptr;
  const PdfObject* t = d->get("Type");
  return t ? t->as_name() : nullptr;
}

// The last trailer dictionary of the file, with its position, if any.
struct FoundTrailer {
  std::uint64_t offset = 0;
  Dictionary dict;
};

std::optional<FoundTrailer> last_trailer(BytesView s, const Objects& objects) {
  constexpr BytesView kWord = "trailer";
  constexpr int kMaxTries = 16;
  int tries = 0;
  std::uint64_t end = s.size();
  while (tries < kMaxTries && end >= kWord.size()) {
    auto found = s.rfind(kWord, end - kWord.size());
    if (found == BytesView::npos) break;
    end = found + kWord.size() - 1;  // next search ends before this occurrence
    const bool stop_before = found == 0 || scan::is_token_stop(s[found - 1]);
    const bool stop_after = found + kWord.size() >= s.size() || scan::is_token_stop(s[found + kWord.size()]);
    if (!stop_before || !stop_after) continue;
    ++tries;
    BytesView rest = objects.slice(found + kWord.size());
    auto value = detail::parse_value(rest);
    if (value && value->object.is_dict()) return FoundTrailer{found, *value->object.as_dict()};
    if (found == 0) break;
  }
  return std::nullopt;
}

// What a header's object is, as far as the trailer synthesis cares.
enum class Kind : std::uint8_t { Other, Catalog, Info, XrefStream };

// Phase 1 of the scan: every header goes into the table, the last one for a
// number winning. The kinds of the objects (by header index) are noted so
// that the trailer synthesis need not parse every object again; so are the
// object streams, in the order first met.
struct HeaderScan {
  std::vector<Kind> kinds;
  std::vector<std::uint32_t> objstm_candidates;
  std::vector<std::uint64_t> xref_streams;  // offsets, in file order
};

HeaderScan record_headers(const std::vector<Header>& headers, const Objects& objects, const Limits& limits,
                          XrefTable& table) {
  HeaderScan out;
  out.kinds.assign(headers.size(), Kind::Other);
  std::unordered_set<std::uint32_t, SeededHash> candidate_seen;
  for (std::size_t index = 0; index < headers.size(); ++index) {
    const Header& h = headers[index];
    auto it = table.entries.find(h.num);
    if (it != table.entries.end()) {
      it->second = XrefEntry::in_file(h.offset, h.gen);
    } else if (table.entries.size() < limits.max_objects) {
      table.entries.emplace(h.num, XrefEntry::in_file(h.offset, h.gen));
    }
    auto parsed = objects.parse(h.offset);
    if (!parsed) continue;
    const Name* type = type_name(parsed->object);
    if (type == nullptr) continue;
    if (*type == "Catalog") {
      out.kinds[index] = Kind::Catalog;
    } else if (*type == "Info") {
      out.kinds[index] = Kind::Info;
    } else if (parsed->object.is_stream()) {
      if (*type == "XRef") {
        out.kinds[index] = Kind::XrefStream;
        out.xref_streams.push_back(h.offset);
      } else if (*type == "ObjStm" && candidate_seen.insert(h.num).second) {
        out.objstm_candidates.push_back(h.num);
      }
    }
  }
  return out;
}

// The object stream standing at `entry`, its body decrypted first when
// `decrypt` is given.
Result<ObjectStream> read_object_stream(const Objects& objects, BytesView source, const Limits& limits,
                                        const StreamDecrypt* decrypt, std::uint32_t number,
                                        const XrefEntry& entry) {
  auto parsed = objects.parse(entry.offset);
  if (!parsed) return fail(std::move(parsed.error()));
  const PdfStream* stream = parsed->object.as_stream();
  if (stream == nullptr) return fail(CoreError::xref(entry.offset, "ObjStm candidate is not a stream"));
  auto body = detail::body_bytes(*stream, source);
  if (!body) return fail(std::move(body.error()));
  if (decrypt == nullptr) return objstm::read_header(stream->dict, *body, limits);
  auto plain = (*decrypt)(number, entry.gen, *body);
  if (!plain) return fail(CoreError::xref(entry.offset, "object stream could not be decrypted"));
  return objstm::read_header(stream->dict, *plain, limits);
}

// Phase 2: the members of the object streams found, where no object of
// that number stands in the file itself. Returns how many were added.
std::uint64_t record_stream_members(const std::vector<std::uint32_t>& candidates, const Objects& objects,
                                    BytesView source, const Limits& limits, const StreamDecrypt* decrypt,
                                    XrefTable& table, Diagnostics& diagnostics, std::uint64_t& unread) {
  std::uint64_t members = 0;
  for (std::uint32_t n : candidates) {
    const XrefEntry* entry = table.find(n);
    if (entry == nullptr || !entry->is_in_file()) continue;
    const std::uint64_t r = entry->offset;
    auto os = read_object_stream(objects, source, limits, decrypt, n, *entry);
    if (!os) {
      diagnostics.add(r, 8, "object stream " + std::to_string(n) + " could not be decoded during scan");
      ++unread;
      continue;
    }
    for (std::size_t i = 0; i < os->pairs.size(); ++i) {
      const std::uint32_t m = os->pairs[i].first;
      const XrefEntry member = XrefEntry::in_object_stream(n, static_cast<std::uint32_t>(i));
      auto it = table.entries.find(m);
      if (it != table.entries.end()) {
        if (it->second.is_in_file()) continue;
        it->second = member;
        ++members;
      } else if (table.entries.size() < limits.max_objects) {
        table.entries.emplace(m, member);
        ++members;
      }
    }
  }
  return members;
}

// Phase 2b, for object streams that could not be read (an encrypted file
// scanned without its key): the memberships the file's cross-reference
// streams state, which are never encrypted. A later stream wins over an
// earlier one; an object already placed keeps its place, and a membership
// counts only where its object stream stands in the file. Returns how many
// were added.
std::uint64_t record_listed_members(const std::vector<std::uint64_t>& xref_streams, BytesView source,
                                    const Limits& limits, XrefTable& table) {
  XrefEntryMap listed;
  for (std::uint64_t offset : xref_streams) {
    auto section = xref::read_stream(source, offset, limits);
    if (!section) continue;
    for (const auto& [num, entry] : section->entries) {
      if (entry.is_in_object_stream() && listed.size() < limits.max_objects) listed[num] = entry;
    }
  }
  std::uint64_t added = 0;
  for (const auto& [num, entry] : listed) {
    if (table.entries.contains(num) || table.entries.size() >= limits.max_objects) continue;
    const XrefEntry* container = table.find(entry.stream);
    if (container == nullptr || !container->is_in_file()) continue;
    table.entries.emplace(num, entry);
    ++added;
  }
  return added;
}

// Phase 3a: the catalog and information dictionary among the objects in
// the file (the highest number of each kind), and the newest trailer-like
// dictionary: a "trailer" dictionary or the dictionary of a
// cross-reference stream, whichever stands last.
struct TrailerSources {
  std::optional<std::uint32_t> catalog;
  std::optional<std::uint32_t> info;
  std::optional<FoundTrailer> newest;
};

TrailerSources in_file_trailer_sources(const std::vector<std::uint32_t>& numbers, const std::vector<Kind>& kinds,
                                       const Objects& objects, BytesView source, const XrefTable& table) {
  TrailerSources out;
  out.newest = last_trailer(source, objects);
  for (std::uint32_t num : numbers) {
    const XrefEntry& e = table.entries.at(num);
    if (!e.is_in_file() || e.offset >= source.size()) continue;
    // Every in-file entry is the offset of a header found above.
    auto index = objects.header_index(e.offset);
    if (!index) continue;
    switch (kinds[*index]) {
      case Kind::Catalog: out.catalog = num; break;
      case Kind::Info: out.info = num; break;
      case Kind::XrefStream:
        if (!out.newest || out.newest->offset < e.offset) {
          auto parsed = objects.parse(e.offset);
          if (parsed && parsed->object.is_stream()) {
            out.newest = FoundTrailer{e.offset, parsed->object.as_stream()->dict};
          }
        }
        break;
      case Kind::Other: break;
    }
  }
  return out;
}

// Phase 3b: a writer that packs the catalog into an object stream leaves no
// in-file catalog: look at the members then, each stream decoded once.
// Gives the catalog and information dictionary found there.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> member_catalog_and_info(
    const std::vector<std::uint32_t>& numbers, const Objects& objects, BytesView source, const Limits& limits,
    const StreamDecrypt* decrypt, const XrefTable& table) {
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> by_stream;
  for (std::uint32_t num : numbers) {
    const XrefEntry& e = table.entries.at(num);
    if (e.is_in_object_stream()) by_stream[e.stream].emplace_back(e.index, num);
  }
  std::optional<std::uint32_t> member_catalog;
  std::optional<std::uint32_t> member_info;
  for (const auto& [stream_num, members] : by_stream) {
    const XrefEntry* container = table.find(stream_num);
    if (container == nullptr || !container->is_in_file()) continue;
    auto os = read_object_stream(objects, source, limits, decrypt, stream_num, *container);
    if (!os) continue;
    for (const auto& [index, num] : members) {
      auto member = objstm::object_at(*os, index);
      if (!member) continue;
      const Name* type = type_name(*member);
      if (type == nullptr) continue;
      if (*type == "Catalog" && (!member_catalog || *member_catalog < num)) member_catalog = num;
      if (*type == "Info" && (!member_info || *member_info < num)) member_info = num;
    }
  }
  return {member_catalog, member_info};
}

// Phase 3c: the synthesized trailer.
Dictionary make_trailer(std::uint64_t size, const TrailerSources& found, const XrefTable& table,
                        Diagnostics& diagnostics) {
  Dictionary trailer;
  trailer.set("Size", PdfObject(static_cast<std::int64_t>(size)));
  if (found.catalog) {
    trailer.set("Root", PdfObject::ref(*found.catalog, 0));
    diagnostics.repairs.push_back({2, "located /Type /Catalog at object " + std::to_string(*found.catalog)});
  }
  if (found.info) trailer.set("Info", PdfObject::ref(*found.info, 0));
  if (found.newest) {
    if (const PdfObject* enc = found.newest->dict.get("Encrypt")) trailer.set("Encrypt", *enc);
    if (const PdfObject* id = found.newest->dict.get("ID")) trailer.set("ID", *id);
    // No catalog could be seen (it lies in an object stream the scan could
    // not read): the newest trailer's /Root and /Info, where the table has
    // their objects.
    for (const char* key : {"Root", "Info"}) {
      const PdfObject* v = found.newest->dict.get(key);
      const auto ref = v != nullptr ? v->as_ref() : std::nullopt;
      if (!ref || trailer.contains(key)) continue;
      const XrefEntry* e = table.find(ref->num);
      if (e != nullptr && !e->is_free()) trailer.set(key, *v);
    }
  }
  diagnostics.repairs.push_back({1, "synthesized trailer with /Size " + std::to_string(size)});
  return trailer;
}

}  // namespace

Result<XrefTable> scan(BytesView source, const Limits& limits, Diagnostics& diagnostics,
                       const StreamDecrypt* decrypt, std::uint64_t* unread_streams) {
  const std::vector<Header> headers = find_headers(source);
  const Objects objects(source, headers);

  XrefTable table;
  const HeaderScan found = record_headers(headers, objects, limits, table);
  if (table.entries.empty()) return fail(CoreError::xref(0, "object scan found no indirect objects"));
  diagnostics.repairs.push_back(
      {0, "recovered " + std::to_string(table.entries.size()) + " object(s) by full-file scan"});

  std::uint64_t unread = 0;
  const std::uint64_t members =
      record_stream_members(found.objstm_candidates, objects, source, limits, decrypt, table, diagnostics, unread);
  if (unread_streams != nullptr) *unread_streams = unread;
  const std::uint64_t listed = unread > 0 ? record_listed_members(found.xref_streams, source, limits, table) : 0;
  if (listed > 0) {
    diagnostics.repairs.push_back(
        {4, "placed " + std::to_string(listed) + " object(s) in object streams as cross-reference streams list them"});
  }
  if (members > 0) {
    diagnostics.repairs.push_back(
        {4, "recovered " + std::to_string(members) + " object(s) from object stream(s)"});
  }

  const std::vector<std::uint32_t> numbers = xref::sorted_numbers(table);
  const std::uint64_t size = static_cast<std::uint64_t>(numbers.back()) + 1;
  TrailerSources sources = in_file_trailer_sources(numbers, found.kinds, objects, source, table);
  if (!sources.catalog) {
    auto [catalog, info] = member_catalog_and_info(numbers, objects, source, limits, decrypt, table);
    sources.catalog = catalog;
    if (!sources.info) sources.info = info;
  }
  table.trailer = make_trailer(size, sources, table, diagnostics);
  return table;
}

}  // namespace pagewren::core::repair
