// The paint profile's accumulator and its entry: the page's transparency
// group, the page scope, the joined page content and the walk over it.
#include "content/paint_profile.h"

#include <algorithm>
#include <string>

#include "core/serialize.h"
#include "crypto/primitives.h"

namespace pagewren::content::paint_profile {

using core::Dictionary;
using core::PdfObject;

namespace {

// Approximate heap and inline memory of the records, for the budget.
std::uint64_t text_cost(const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; }

// sizeof covers the inline part; text_cost adds heap bytes only for strings longer than 15
// characters. The 22-character code "profile_limit_exceeded" adds 23, counting its terminator.
std::uint64_t cost(const ProfileDiagnostic& d) {
  return sizeof(ProfileDiagnostic) + text_cost(d.code) + text_cost(d.scope_id);
}

// Operands are counted by size, not capacity, so six numbers add six doubles whatever the vector
// reserved.
std::uint64_t cost(const OperatorRecord& r) {
  return sizeof(OperatorRecord) + text_cost(r.scope_id) + text_cost(r.mnemonic) +
         (r.resource_name ? text_cost(*r.resource_name) : 0) + r.numeric_operands.size() * sizeof(double);
}

std::uint64_t cost(const InlineImageRecord& r) {
  std::uint64_t n = sizeof(InlineImageRecord) + text_cost(r.scope_id);
  for (const auto& k : r.parameter_keys) n += sizeof(std::string) + text_cost(k);
  return n;
}

std::uint64_t cost(const ResourceScope& s) {
  std::uint64_t n = sizeof(ResourceScope) + text_cost(s.scope_id) + 65 +
                    (s.parent_scope_id ? text_cost(*s.parent_scope_id) : 0);
  for (const ResourceEntry& e : s.entries) {
    n += sizeof(ResourceEntry) + text_cost(e.name) + text_cost(e.category);
    if (e.ext_gstate) {
      n += sizeof(ExtGStateSummary);
      for (const auto& k : e.ext_gstate->unsupported_keys) n += sizeof(std::string) + text_cost(k);
    }
  }
  for (const auto& k : s.group_keys) n += sizeof(std::string) + text_cost(k);
  if (s.group) {
    for (const auto& k : s.group->keys) n += sizeof(std::string) + text_cost(k);
    for (const auto& k : s.group->unsupported_fields) n += sizeof(std::string) + text_cost(k);
  }
  return n;
}

}  // namespace

std::string_view origin_name(ScopeOrigin origin) {
  switch (origin) {
    case ScopeOrigin::Direct:
      return "direct";
    case ScopeOrigin::Inherited:
      return "inherited";
    case ScopeOrigin::ParentFallback:
      return "parent_fallback";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can still
  // warn when a new enumerator is left out of the switch.
  return "direct";
}

std::string_view disposition_name(Disposition d) {
  switch (d) {
    case Disposition::Supported:
      return "supported";
    case Disposition::Unsupported:
      return "unsupported";
    case Disposition::Malformed:
      return "malformed";
  }
  return "malformed";
}

// ---- ProfileBuilder ----

ProfileBuilder::ProfileBuilder(core::StoreHandle store, std::uint64_t max_record_bytes)
    : store_(std::move(store)), max_record_bytes_(max_record_bytes) {}

// Adds to the running total and, on the first crossing, latches exhausted_ and appends one limit
// diagnostic, which is not itself charged. Reaching the limit exactly is allowed: with a limit of
// 1000, a total of 950 takes 50 more, while 80 more exhausts it. Records are stored before they
// are charged, so the one that crosses is kept; callers check exhausted() to stop adding.
void ProfileBuilder::charge(std::uint64_t bytes, std::string_view scope_id) {
  record_bytes_ += bytes;
  if (exhausted_ || record_bytes_ <= max_record_bytes_) return;
  exhausted_ = true;
  diagnostics_.push_back(ProfileDiagnostic{"profile_limit_exceeded", std::string(scope_id), std::nullopt});
}

// The entry is stored before it is charged, so a limit diagnostic it triggers comes after it.
void ProfileBuilder::diagnose(std::string_view code, std::string_view scope_id,
                              std::optional<std::uint64_t> ordinal) {
  diagnostics_.push_back(ProfileDiagnostic{std::string(code), std::string(scope_id), ordinal});
  charge(cost(diagnostics_.back()), scope_id);
}

// Splices diagnostics gathered elsewhere into the list at position, clamped to the end. The total
// is raised here directly instead of through charge, since items are cut before they pass the
// limit. A caller that already cut its list passes truncated, which exhausts the budget even if
// all the items given fit.
void ProfileBuilder::insert_diagnostics(std::size_t position, std::vector<ProfileDiagnostic> items,
                                        bool truncated) {
  if (exhausted_) return;
  // Only as many as the budget holds; the rest are cut off.
  std::size_t fit = 0;
  for (; fit < items.size(); ++fit) {
    const std::uint64_t n = cost(items[fit]);
    if (n > max_record_bytes_ - std::min(record_bytes_, max_record_bytes_)) {
      truncated = true;
      break;
    }
    record_bytes_ += n;
  }
  // Copied before the items are moved from, because the limit diagnostic below still needs the
  // scope.
  const std::string scope = items.empty() ? std::string() : items.front().scope_id;
  position = std::min(position, diagnostics_.size());
  diagnostics_.insert(diagnostics_.begin() + static_cast<std::ptrdiff_t>(position),
                      std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(fit)));
  if (truncated) {
    exhausted_ = true;
    diagnostics_.push_back(ProfileDiagnostic{"profile_limit_exceeded", scope, std::nullopt});
  }
}

// An upper bound on the diagnostics worth gathering for insert_diagnostics. Each costs at least
// its sizeof, so one more than the quotient cannot all fit, and a list of that length is sure to
// be marked truncated.
std::size_t ProfileBuilder::diagnostics_room() const {
  // The total may already be past the limit; the min makes the remainder 0 where the unsigned
  // subtraction would wrap to a huge value.
  const std::uint64_t left = max_record_bytes_ - std::min(record_bytes_, max_record_bytes_);
  return static_cast<std::size_t>(left / sizeof(ProfileDiagnostic)) + 1;
}

void ProfileBuilder::reserve_operators(std::size_t n) { operators_.reserve(n); }

void ProfileBuilder::add_operator(OperatorRecord record) {
  // Measured before the move empties the record's strings; the scope id is then read from the
  // stored copy for the same reason.
  const std::uint64_t n = cost(record);
  operators_.push_back(std::move(record));
  charge(n, operators_.back().scope_id);
}

void ProfileBuilder::add_inline_image(InlineImageRecord record) {
  const std::uint64_t n = cost(record);
  inline_images_.push_back(std::move(record));
  charge(n, inline_images_.back().scope_id);
}

void ProfileBuilder::add_scope(ResourceScope scope) {
  const std::uint64_t n = cost(scope);
  // The size before the push is the index the scope will get, and the id must be read before the
  // move. emplace keeps the first index for a repeated id, so mark_selected reaches the earliest
  // scope of that name.
  scope_index_.emplace(scope.scope_id, scopes_.size());
  scopes_.push_back(std::move(scope));
  charge(n, scopes_.back().scope_id);
}

// Flags the entry that content used; an unknown scope or entry is ignored without a diagnostic.
void ProfileBuilder::mark_selected(std::string_view scope_id, std::string_view category, std::string_view name) {
  auto it = scope_index_.find(std::string(scope_id));
  if (it == scope_index_.end()) return;
  std::vector<ResourceEntry>& entries = scopes_[it->second].entries;
  // Entries are sorted by category, then name: the first match is the
  // lower bound.
  auto pos = std::lower_bound(entries.begin(), entries.end(), std::pair{category, name},
                              [](const ResourceEntry& e, const std::pair<std::string_view, std::string_view>& key) {
                                const int c = std::string_view(e.category).compare(key.first);
                                if (c != 0) return c < 0;
                                return std::string_view(e.name) < key.second;
                              });
  // The lower bound may be a different entry: searching for F2 among F1 and F3 of one category
  // lands on F3, which must not be marked.
  if (pos != entries.end() && pos->category == category && pos->name == name) pos->selected = true;
}

// SHA-256 of the dictionary's serialized form as 64 lowercase hex digits, cached by the
// dictionary's address. The holder is stored with the digest so that an object it owns stays alive
// and its address cannot be reused by another dictionary. A failed hash returns an empty string
// and is not cached.
std::string ProfileBuilder::resource_digest(const Dictionary& resources, const core::SharedObject& holder) {
  if (auto it = digests_.find(&resources); it != digests_.end()) return it->second.hex;
  core::Bytes syntax;
  core::serialize::write_dict(syntax, resources);
  const auto digest = crypto::primitives::sha256(
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(syntax.data()), syntax.size()));
  if (!digest) return {};  // libcrypto could not be opened; the caller notes it
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t b : *digest) {
    // High half first: byte 0xAF gives "a", then "f".
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  digests_.emplace(&resources, Digest{hex, holder});
  return hex;
}

// Decoded content of a stream, cached by address like the digests. Failures and image data are
// cached too, as a default SharedBytes, so a later request does not decode the stream again.
core::SharedBytes ProfileBuilder::form_content(const core::PdfStream& stream, const core::SharedObject& holder) {
  if (auto it = contents_.find(&stream); it != contents_.end()) return it->second.bytes;
  core::SharedBytes bytes;
  auto data = store_->stream_data(stream);
  if (data && !data->is_image()) bytes = core::make_shared_bytes(std::move(data->data));
  contents_.emplace(&stream, Content{bytes, holder});
  return bytes;
}

// Moves the collected records out, so it must be the builder's last call. A single diagnostic of
// any kind makes the profile incomplete.
PaintProfile ProfileBuilder::finish() {
  PaintProfile p;
  p.resource_scopes = std::move(scopes_);
  p.operators = std::move(operators_);
  p.inline_images = std::move(inline_images_);
  p.diagnostics = std::move(diagnostics_);
  p.complete = p.diagnostics.empty();
  return p;
}

// ---- the entry ----

namespace {

// A /Contents value or array element followed through a reference; null
// (with "content_reference_unresolved") when that fails or gives null.
const PdfObject* resolve_content(ProfileBuilder& b, const PdfObject& value, core::SharedObject& hold,
                                 std::string_view scope_id) {
  auto ref = value.as_ref();
  if (!ref) return &value;
  auto r = b.store().resolve(*ref);
  if (!r || !*r || (*r)->is_null()) {
    b.diagnose("content_reference_unresolved", scope_id);
    return nullptr;
  }
  // The returned pointer lives only as long as the caller's hold. For a direct value hold is left
  // untouched and the pointer is to the value itself.
  hold = *r;
  return hold.get();
}

}  // namespace

// Joins the page's content, one stream or an array of them, into one buffer. A bad array element
// is diagnosed and skipped while the others are still joined; a page without /Contents gives empty
// bytes and no diagnostic.
core::Bytes assemble_page_content(ProfileBuilder& b, const Dictionary* page, std::string_view scope_id) {
  core::Bytes out;
  const PdfObject* raw = page != nullptr ? page->get("Contents") : nullptr;
  if (raw == nullptr) return out;
  core::SharedObject hold;
  const PdfObject* contents = resolve_content(b, *raw, hold, scope_id);
  if (contents == nullptr) return out;

  bool full = false;
  auto append = [&](const PdfObject& element) {
    const core::PdfStream* stream = element.as_stream();
    if (stream == nullptr) {
      b.diagnose("content_not_stream", scope_id);
      return;
    }
    // Tested after the type check, so elements that are not streams are still reported once the
    // bound is hit, but nothing more is decoded.
    if (full) return;
    auto data = b.store().stream_data(*stream);
    if (!data || data->is_image()) {
      b.diagnose("content_decode_failed", scope_id);
      return;
    }
    // Counts the separator too: with a bound of 100 and 60 bytes held, a 40-byte stream needs 41
    // and is dropped whole. Since out never exceeds the bound, the subtraction below cannot wrap.
    const std::uint64_t extra = data->data.size() + (out.empty() ? 0 : 1);
    if (extra > kMaxContentBytes - out.size()) {
      // Joined content past the bound: the rest of the page is not read.
      full = true;
      b.diagnose("profile_limit_exceeded", scope_id);
      return;
    }
    // Keeps tokens of neighbouring streams apart; "q" followed by "BT" would otherwise read as
    // "qBT".
    if (!out.empty()) out.push_back('\n');
    out += data->data;
  };

  if (const core::Array* items = contents->as_array()) {
    for (const PdfObject& item : *items) {
      // Needs to live only for this pass, since append copies the bytes out.
      core::SharedObject item_hold;
      const PdfObject* element = resolve_content(b, item, item_hold, scope_id);
      if (element != nullptr) append(*element);
    }
  } else if (contents->is_stream()) {
    append(*contents);
  } else {
    b.diagnose("contents_wrong_type", scope_id);
  }
  return out;
}

// Builds the profile in a fixed order: group, page scope, joined content, walk. Diagnostics from
// the earlier steps therefore precede those of the walk. The scope id uses the object number
// alone, so object 12 gives "page:12".
PaintProfile get_paint_profile(core::StoreHandle store, core::ObjectRef page_ref, const Dictionary* page,
                               const Dictionary& resources, ScopeOrigin origin) {
  ProfileBuilder b(std::move(store));
  const std::string scope_id = "page:" + std::to_string(page_ref.num);
  const PdfObject* group_value = page != nullptr ? page->get("Group") : nullptr;
  std::optional<TransparencyGroupInfo> group = transparency_group(b, scope_id, group_value, true);
  build_scope(b, scope_id, "page", page_ref, std::nullopt, origin, resources, nullptr, std::move(group));
  const core::Bytes content = assemble_page_content(b, page, scope_id);
  // Real content holds about one operator per 6 to 10 bytes; reserving
  // spares the record vector its regrowth on large pages.
  b.reserve_operators(std::min<std::size_t>(content.size() / 10, std::size_t{1} << 18));
  // A budget already spent on the scope or on diagnostics skips the walk; the records gathered so
  // far are still returned, marked incomplete by the limit diagnostic.
  if (!b.exhausted()) walk_content(b, content, resources, nullptr, scope_id, 0);
  return b.finish();
}

}  // namespace pagewren::content::paint_profile
