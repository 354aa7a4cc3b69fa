#pragma once
// The strict paint profile of a page: an audit of every content operator of
// the page and of each form XObject it paints, the resources each of those
// scopes has at hand, every inline image, and a diagnostic for everything the
// system cannot account for exactly.
//
// The profile does not run the interpreter; it walks the content tokens
// itself, judges each operator against a fixed operand table and looks up the
// resources operators name. It never fails: every problem becomes a
// diagnostic with a fixed lower-case code, and `complete` is true exactly
// when there is none.
//
// Work is bounded on hostile input: forms nest at most kMaxFormDepth deep,
// at most kMaxFormRuns form walks and kMaxFormBytes bytes of form content
// per profile (as in the interpreter), page content is joined up to
// kMaxContentBytes and the records kept are bounded by kMaxProfileBytes.
// What a bound cuts off is reported as "profile_limit_exceeded".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/interp.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::content::paint_profile {

inline constexpr std::string_view kVersion = "strict-paint-profile-v1";

// Where a scope's resource dictionary came from.
enum class ScopeOrigin : std::uint8_t {
  Direct = 0,          // the page or form carries its own /Resources
  Inherited = 1,       // the page's resources were found on an ancestor
  ParentFallback = 2,  // a form without /Resources uses its invoker's
};
std::string_view origin_name(ScopeOrigin origin);  // "direct", "inherited", "parent_fallback"

enum class Disposition : std::uint8_t { Supported = 0, Unsupported = 1, Malformed = 2 };
std::string_view disposition_name(Disposition d);  // "supported", "unsupported", "malformed"

struct ExtGStateSummary {
  std::optional<double> line_width;
  std::optional<std::int64_t> line_cap;
  std::optional<std::int64_t> line_join;
  std::optional<double> miter_limit;
  std::optional<double> stroke_alpha;
  std::optional<double> fill_alpha;
  std::string soft_mask;  // "None", "absent", or the kind of the /SMask value as written
  std::vector<std::string> unsupported_keys;  // sorted by bytes, unique
  std::optional<std::string> blend_mode;

  friend bool operator==(const ExtGStateSummary&, const ExtGStateSummary&) = default;
};

struct ResourceEntry {
  std::string category;  // ExtGState, XObject, Pattern, Shading, ColorSpace, Properties, Font
  std::string name;      // the key; empty when its bytes are not UTF-8
  std::optional<core::ObjectRef> object_ref;
  std::string value_kind;  // kind after resolution, or "unresolved"
  bool selected = false;   // an operator of the scope named it
  std::optional<ExtGStateSummary> ext_gstate;
};

struct TransparencyGroupInfo {
  std::vector<std::string> keys;                // sorted by bytes, unique
  std::vector<std::string> unsupported_fields;  // sorted by bytes, unique
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> color_space;
  std::optional<core::ObjectRef> object_ref;
  std::optional<bool> isolated;
  std::optional<bool> knockout;
};

struct ResourceScope {
  std::string scope_id;  // "page:N" or "<parent>/form:<N|direct>:<ordinal>"
  std::string kind;      // "page" or "form"
  std::optional<core::ObjectRef> object_ref;
  std::optional<std::string> parent_scope_id;
  ScopeOrigin origin = ScopeOrigin::Direct;
  std::string resource_sha256;         // 64 lowercase hex digits
  std::vector<ResourceEntry> entries;  // sorted by category, then name
  std::vector<std::string> group_keys;
  std::optional<TransparencyGroupInfo> group;
};

struct OperatorRecord {
  std::string scope_id;
  std::uint64_t ordinal = 0;
  std::string mnemonic;  // operator bytes as UTF-8, ill-formed bytes as U+FFFD; "BI" for inline images
  Disposition disposition = Disposition::Supported;
  std::optional<std::string> resource_name;
  std::vector<double> numeric_operands;
};

struct InlineImageRecord {
  std::string scope_id;
  std::uint64_t ordinal = 0;
  std::vector<std::string> parameter_keys;
  Disposition disposition = Disposition::Unsupported;
};

struct ProfileDiagnostic {
  std::string code;
  std::string scope_id;
  std::optional<std::uint64_t> operator_ordinal;

  friend bool operator==(const ProfileDiagnostic&, const ProfileDiagnostic&) = default;
};

struct PaintProfile {
  std::string version{kVersion};
  bool complete = true;
  std::vector<ResourceScope> resource_scopes;
  std::vector<OperatorRecord> operators;
  std::vector<InlineImageRecord> inline_images;
  std::vector<ProfileDiagnostic> diagnostics;
};

// ---- bounds ----

// Forms are entered through walk_form (form_walk.h), under its bounds.
using content::kMaxFormBytes;
using content::kMaxFormDepth;
using content::kMaxFormRuns;
inline constexpr std::size_t kMaxOperands = interp::kMaxOperands;
inline constexpr std::uint64_t kMaxContentBytes = std::uint64_t{256} << 20;
// Estimated memory of all records of one profile.
inline constexpr std::uint64_t kMaxProfileBytes = std::uint64_t{256} << 20;

// ---- the accumulator of one call ----

class ProfileBuilder {
 public:
  explicit ProfileBuilder(core::StoreHandle store, std::uint64_t max_record_bytes = kMaxProfileBytes);

  core::DocumentStore& store() { return *store_; }

  // Appending records. Each counts against the record budget; the record
  // that spends it is still kept, then one "profile_limit_exceeded" is
  // reported under its scope and exhausted() stays true: walks stop.
  void diagnose(std::string_view code, std::string_view scope_id, std::optional<std::uint64_t> ordinal = {});
  // Inserts diagnostics at `position` of the list (a walk's tokenizer
  // recoveries go before what its operators reported), as many as the
  // budget holds. `truncated`: more were met than `items` holds, which
  // spends the budget as well.
  void insert_diagnostics(std::size_t position, std::vector<ProfileDiagnostic> items, bool truncated = false);
  // Most diagnostics the remaining budget could hold, plus one.
  std::size_t diagnostics_room() const;
  void add_operator(OperatorRecord record);
  void reserve_operators(std::size_t n);
  void add_inline_image(InlineImageRecord record);
  void add_scope(ResourceScope scope);
  bool exhausted() const { return exhausted_; }

  // Sets `selected` on the first entry of that category and name in the
  // scope with that id; nothing when there is none.
  void mark_selected(std::string_view scope_id, std::string_view category, std::string_view name);

  // The digest of a resource dictionary, remembered per dictionary object.
  // `holder` owns the dictionary, or is null when it lives for the whole
  // call.
  // Empty when the digest cannot be computed (libcrypto cannot be opened).
  std::string resource_digest(const core::Dictionary& resources, const core::SharedObject& holder);

  // The decoded content of a form stream, remembered per stream object
  // (`holder` as above); null when it cannot be decoded to plain bytes.
  core::SharedBytes form_content(const core::PdfStream& stream, const core::SharedObject& holder);

  // Form walks: the forms on the current nesting path, and the work done.
  FormVisitSet& forms_in_progress() { return in_progress_; }
  FormBudget& form_budget() { return form_budget_; }

  // Whether an ExtGState dictionary is accounted for strictly, remembered
  // per dictionary object with the object that owns it.
  std::unordered_map<const core::Dictionary*, std::pair<bool, core::SharedObject>> extgstate_strict;

  const std::vector<ResourceScope>& scopes() const { return scopes_; }
  const std::vector<OperatorRecord>& operators() const { return operators_; }
  const std::vector<InlineImageRecord>& inline_images() const { return inline_images_; }
  const std::vector<ProfileDiagnostic>& diagnostics() const { return diagnostics_; }

  // Moves the records out into a profile.
  PaintProfile finish();

 private:
  void charge(std::uint64_t bytes, std::string_view scope_id);

  core::StoreHandle store_;
  std::vector<ResourceScope> scopes_;
  std::vector<OperatorRecord> operators_;
  std::vector<InlineImageRecord> inline_images_;
  std::vector<ProfileDiagnostic> diagnostics_;
  std::unordered_map<std::string, std::size_t> scope_index_;
  FormVisitSet in_progress_;
  FormBudget form_budget_;
  struct Digest {
    std::string hex;
    core::SharedObject holder;
  };
  std::unordered_map<const core::Dictionary*, Digest> digests_;
  struct Content {
    core::SharedBytes bytes;
    core::SharedObject holder;
  };
  std::unordered_map<const core::PdfStream*, Content> contents_;
  std::uint64_t record_bytes_ = 0;
  std::uint64_t max_record_bytes_ = kMaxProfileBytes;
  bool exhausted_ = false;
};

// ---- the entry ----

// The profile of the page `page_ref`. `page` is the page dictionary (null
// when the page object is not a dictionary); `resources` the page's resource
// dictionary as the caller found it (empty when none), and `origin` Direct
// or Inherited accordingly. The diagnostics list is filled last, so the
// caller may put a page-level diagnostic of its own at its front.
PaintProfile get_paint_profile(core::StoreHandle store, core::ObjectRef page_ref, const core::Dictionary* page,
                               const core::Dictionary& resources, ScopeOrigin origin);

// The page's content streams decoded and joined by line feeds, with a
// diagnostic under `scope_id` for each part that cannot be read.
core::Bytes assemble_page_content(ProfileBuilder& builder, const core::Dictionary* page,
                                  std::string_view scope_id);

// ---- the content walk ----

// Audits one scope's content: operator and inline-image records, nesting,
// resource lookups and form invocations (recursively, at `depth` + 1).
// `holder` owns `resources` (null when they live for the whole call).
void walk_content(ProfileBuilder& builder, core::BytesView content, const core::Dictionary& resources,
                  const core::SharedObject& holder, const std::string& scope_id, std::uint32_t depth);

// ---- resource accounting ----

// Appends the scope with one entry per resource of the seven categories.
// `holder` keeps `resources` alive (see ProfileBuilder::resource_digest).
void build_scope(ProfileBuilder& builder, std::string scope_id, std::string_view kind,
                 std::optional<core::ObjectRef> object_ref, std::optional<std::string> parent_scope_id,
                 ScopeOrigin origin, const core::Dictionary& resources, const core::SharedObject& holder,
                 std::optional<TransparencyGroupInfo> group);

// Reads a /Group value (null when absent); reports under `scope_id`.
std::optional<TransparencyGroupInfo> transparency_group(ProfileBuilder& builder, std::string_view scope_id,
                                                        const core::PdfObject* value, bool allowed);

ExtGStateSummary extgstate_summary(const core::Dictionary& ext_gstate);

// The operator accountings; each returns the operator's new state.
// `holder` owns `resources`, as for walk_content.
Disposition account_extgstate(ProfileBuilder& builder, const std::string& scope_id,
                              const core::Dictionary& resources, const core::SharedObject& holder,
                              std::uint64_t ordinal,
                              const std::optional<std::string>& name);
Disposition account_font(ProfileBuilder& builder, const std::string& scope_id, const core::Dictionary& resources,
                         std::uint64_t ordinal, const std::optional<std::string>& name);
Disposition account_colorspace(ProfileBuilder& builder, const std::string& scope_id,
                               const core::Dictionary& resources, std::uint64_t ordinal,
                               const std::optional<std::string>& name);
// `sh`: accounted for when the named shading is one the renderer draws
// exactly (a ShadingType from 1 to 7, a mesh given as a stream, a device
// colour space, every function it needs usable); anything else is
// "shading_not_strictly_accounted".
Disposition account_shading(ProfileBuilder& builder, const std::string& scope_id, const core::Dictionary& resources,
                            const core::SharedObject& holder, std::uint64_t ordinal,
                            const std::optional<std::string>& name);

// The XObject a `Do` names, when it resolves to a stream.
struct XObjectFound {
  const core::PdfStream* stream = nullptr;
  core::SharedObject holder;  // owns `stream` (null when it lives for the whole call)
  std::optional<core::ObjectRef> ref;  // when the entry was an indirect reference
};
// Looks the XObject up; reports and returns nothing when it fails.
// `holder` owns `resources`, as for walk_content.
std::optional<XObjectFound> lookup_xobject(ProfileBuilder& builder, const std::string& scope_id,
                                           const core::Dictionary& resources, const core::SharedObject& holder,
                                           std::uint64_t ordinal,
                                           const std::optional<std::string>& name);

// The value kind names: "null", "boolean", ..., "reference".
std::string_view kind_name(const core::PdfObject& value);

}  // namespace pagewren::content::paint_profile
