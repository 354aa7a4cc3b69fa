// The paint profile's content walk: every operator and inline image of one
// scope judged against the operand table, nesting tracked, named resources
// looked up, and form XObjects walked as scopes of their own.
#include <algorithm>
#include <array>
#include <cmath>

#include "content/paint_profile.h"
#include "content/tokenizer.h"
#include "core/utf8.h"

namespace pagewren::content::paint_profile {

using core::Dictionary;
using core::PdfObject;
using core::SharedObject;

namespace {

// The operands an operator accepts.
enum class Rule : std::uint8_t {
  Free,          // no rule
  None,          // no operands
  NumNumString,  // "
  String,        // ' Tj
  Num1,
  Num2,
  Num3,
  Num4,
  Num6,
  Dash,        // d
  CapJoin,     // J j: an Integer 0..2
  MiterLimit,  // M: a number >= 1
  LineWidth,   // w: a number >= 0
  Numbers,     // SC sc: one or more numbers
  ColorN,      // SCN scn: one or more, numbers except that the last may be a name
  Name,
  FontSelect,  // Tf: a name, a number
  RenderMode,  // Tr: an Integer 0..7
  TextArray,   // TJ
  MarkedProps, // DP BDC: a name, then a name or a dictionary
  Flatness,    // i: a number 0..100
};

// Operators with an effect beyond their operand rule.
enum class Effect : std::uint8_t { None, Save, Restore, BeginText, EndText, BeginMarked, BeginMarkedProps,
                                   EndMarked, MarkedPoint, ExtGState, Do, Shading, ColorSpace, Font, RenderMode,
                                   ColorN };

struct OpInfo {
  std::string_view op;
  bool known;
  Rule rule;
  Effect effect;
};

constexpr auto kOperators = std::to_array<OpInfo>({
    {"\"", true, Rule::NumNumString, Effect::None},
    {"'", true, Rule::String, Effect::None},
    {"B", true, Rule::None, Effect::None},
    {"B*", true, Rule::None, Effect::None},
    {"BDC", true, Rule::MarkedProps, Effect::BeginMarkedProps},
    {"BMC", true, Rule::Name, Effect::BeginMarked},
    {"BT", true, Rule::None, Effect::BeginText},
    {"BX", true, Rule::None, Effect::None},
    {"CS", true, Rule::Name, Effect::ColorSpace},
    {"DP", true, Rule::MarkedProps, Effect::MarkedPoint},
    {"Do", true, Rule::Name, Effect::Do},
    {"EMC", true, Rule::None, Effect::EndMarked},
    {"ET", true, Rule::None, Effect::EndText},
    {"EX", true, Rule::None, Effect::None},
    {"F", true, Rule::None, Effect::None},
    {"G", true, Rule::Num1, Effect::None},
    {"J", true, Rule::CapJoin, Effect::None},
    {"K", true, Rule::Num4, Effect::None},
    {"M", true, Rule::MiterLimit, Effect::None},
    {"MP", true, Rule::Name, Effect::None},
    {"Q", true, Rule::None, Effect::Restore},
    {"RG", true, Rule::Num3, Effect::None},
    {"S", true, Rule::None, Effect::None},
    {"SC", true, Rule::Numbers, Effect::None},
    {"SCN", true, Rule::ColorN, Effect::ColorN},
    {"T*", true, Rule::None, Effect::None},
    {"TD", true, Rule::Num2, Effect::None},
    {"TJ", true, Rule::TextArray, Effect::None},
    {"TL", true, Rule::Num1, Effect::None},
    {"Tc", true, Rule::Num1, Effect::None},
    {"Td", true, Rule::Num2, Effect::None},
    {"Tf", true, Rule::FontSelect, Effect::Font},
    {"Tj", true, Rule::String, Effect::None},
    {"Tm", true, Rule::Num6, Effect::None},
    {"Tr", true, Rule::RenderMode, Effect::RenderMode},
    {"Ts", true, Rule::Num1, Effect::None},
    {"Tw", true, Rule::Num1, Effect::None},
    {"Tz", true, Rule::Num1, Effect::None},
    {"W", true, Rule::None, Effect::None},
    {"W*", true, Rule::None, Effect::None},
    {"b", true, Rule::None, Effect::None},
    {"b*", true, Rule::None, Effect::None},
    {"c", true, Rule::Num6, Effect::None},
    {"cm", true, Rule::Num6, Effect::None},
    {"cs", true, Rule::Name, Effect::ColorSpace},
    {"d", true, Rule::Dash, Effect::None},
    {"d0", false, Rule::Num2, Effect::None},
    {"d1", false, Rule::Num6, Effect::None},
    {"f", true, Rule::None, Effect::None},
    {"f*", true, Rule::None, Effect::None},
    {"g", true, Rule::Num1, Effect::None},
    {"gs", true, Rule::Name, Effect::ExtGState},
    {"h", true, Rule::None, Effect::None},
    {"i", false, Rule::Flatness, Effect::None},
    {"j", true, Rule::CapJoin, Effect::None},
    {"k", true, Rule::Num4, Effect::None},
    {"l", true, Rule::Num2, Effect::None},
    {"m", true, Rule::Num2, Effect::None},
    {"n", true, Rule::None, Effect::None},
    {"q", true, Rule::None, Effect::Save},
    {"re", true, Rule::Num4, Effect::None},
    {"rg", true, Rule::Num3, Effect::None},
    {"ri", false, Rule::Name, Effect::None},
    {"s", true, Rule::None, Effect::None},
    {"sc", true, Rule::Numbers, Effect::None},
    {"scn", true, Rule::ColorN, Effect::ColorN},
    {"sh", true, Rule::Name, Effect::Shading},
    {"v", true, Rule::Num4, Effect::None},
    {"w", true, Rule::LineWidth, Effect::None},
    {"y", true, Rule::Num4, Effect::None},
});

constexpr bool sorted_table() {
  for (std::size_t i = 1; i < kOperators.size(); ++i) {
    if (!(kOperators[i - 1].op < kOperators[i].op)) return false;
  }
  return true;
}
static_assert(sorted_table(), "operator table must be sorted by bytes");

const OpInfo* find_operator(core::BytesView op) {
  auto it = std::lower_bound(kOperators.begin(), kOperators.end(), op,
                             [](const OpInfo& info, core::BytesView key) { return info.op < key; });
  return it != kOperators.end() && it->op == op ? &*it : nullptr;
}

// Whether the operator names a resource (its resource name is recorded).
bool names_resource(Effect e) {
  return e == Effect::Do || e == Effect::ExtGState || e == Effect::Shading || e == Effect::ColorSpace ||
         e == Effect::Font;
}

bool is_number(const PdfObject& o) { return o.is_int() || (o.is_real() && std::isfinite(*o.as_real())); }

std::optional<double> number(const PdfObject& o) {
  if (!is_number(o)) return std::nullopt;
  return o.as_number();
}

bool int_in(const PdfObject& o, std::int64_t lo, std::int64_t hi) {
  auto i = o.as_int();
  return i && *i >= lo && *i <= hi;
}

bool number_in(const PdfObject& o, double lo, double hi) {
  auto x = number(o);
  return x && *x >= lo && *x <= hi;
}

// The operand stack. Past kMaxOperands only the newest operand is kept in
// the last slot; what it pushes out is summarised so that the operand
// rules and the last-name scan still see the whole stack.
class Operands {
 public:
  void push(PdfObject&& o) {
    if (held_.size() < kMaxOperands) {
      held_.push_back(std::move(o));
      return;
    }
    PdfObject& last = held_.back();
    ++dropped_;
    if (!is_number(last)) dropped_non_number_ = true;
    if (const core::Name* n = last.as_name()) dropped_name_ = *n;
    last = std::move(o);
  }

  void clear() {
    held_.clear();
    dropped_ = 0;
    dropped_non_number_ = false;
    dropped_name_.reset();
  }

  std::size_t size() const { return held_.size() + dropped_; }
  bool empty() const { return held_.empty(); }
  const std::vector<PdfObject>& held() const { return held_; }
  const PdfObject& operator[](std::size_t i) const { return held_[i]; }

  // Every operand is a number (at least one when `one_or_more`).
  bool all_numbers(std::size_t skip_last = 0) const {
    if (dropped_non_number_) return false;
    return std::all_of(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(skip_last), is_number);
  }

  bool any_name() const {
    return dropped_name_.has_value() ||
           std::any_of(held_.begin(), held_.end(), [](const PdfObject& o) { return o.is_name(); });
  }

  // The last operand that is a name, scanning from the end.
  const core::Name* last_name() const {
    if (held_.empty()) return nullptr;
    if (const core::Name* n = held_.back().as_name()) return n;
    if (dropped_name_) return &*dropped_name_;
    for (std::size_t i = held_.size() - 1; i-- > 0;) {
      if (const core::Name* n = held_[i].as_name()) return n;
    }
    return nullptr;
  }

 private:
  std::vector<PdfObject> held_;
  std::uint64_t dropped_ = 0;
  bool dropped_non_number_ = false;
  std::optional<core::Name> dropped_name_;
};

bool dash_ok(const Operands& ops) {
  if (ops.size() != 2) return false;
  const core::Array* arr = ops[0].as_array();
  if (arr == nullptr || !number_in(ops[1], 0, HUGE_VAL)) return false;
  if (arr->empty()) return true;
  bool positive = false;
  for (const PdfObject& e : *arr) {
    auto x = number(e);
    if (!x || *x < 0) return false;
    if (*x > 0) positive = true;
  }
  return positive;
}

bool rule_ok(Rule rule, const Operands& ops) {
  const std::size_t n = ops.size();
  auto numbers = [&](std::size_t count) { return n == count && ops.all_numbers(); };
  switch (rule) {
    case Rule::Free:
      return true;
    case Rule::None:
      return n == 0;
    case Rule::NumNumString:
      return n == 3 && is_number(ops[0]) && is_number(ops[1]) && ops[2].is_string();
    case Rule::String:
      return n == 1 && ops[0].is_string();
    case Rule::Num1:
      return numbers(1);
    case Rule::Num2:
      return numbers(2);
    case Rule::Num3:
      return numbers(3);
    case Rule::Num4:
      return numbers(4);
    case Rule::Num6:
      return numbers(6);
    case Rule::Dash:
      return dash_ok(ops);
    case Rule::CapJoin:
      return n == 1 && int_in(ops[0], 0, 2);
    case Rule::MiterLimit:
      return n == 1 && number_in(ops[0], 1, HUGE_VAL);
    case Rule::LineWidth:
      return n == 1 && number_in(ops[0], 0, HUGE_VAL);
    case Rule::Numbers:
      return n >= 1 && ops.all_numbers();
    case Rule::ColorN:
      return n >= 1 && ops.all_numbers(1) && (is_number(ops.held().back()) || ops.held().back().is_name());
    case Rule::Name:
      return n == 1 && ops[0].is_name();
    case Rule::FontSelect:
      return n == 2 && ops[0].is_name() && is_number(ops[1]);
    case Rule::RenderMode:
      return n == 1 && int_in(ops[0], 0, 7);
    case Rule::TextArray: {
      if (n != 1 || !ops[0].is_array()) return false;
      const core::Array& a = *ops[0].as_array();
      return std::all_of(a.begin(), a.end(), [](const PdfObject& e) { return e.is_string() || is_number(e); });
    }
    case Rule::MarkedProps:
      return n == 2 && ops[0].is_name() && (ops[1].is_name() || ops[1].is_dict() || ops[1].is_stream());
    case Rule::Flatness:
      return n == 1 && number_in(ops[0], 0, 100);
  }
  return false;
}

bool numbers_array(const PdfObject* v, std::size_t count) {
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  return a != nullptr && a->size() == count && std::all_of(a->begin(), a->end(), is_number);
}

const Dictionary kNoResources;

class Walk {
 public:
  Walk(ProfileBuilder& b, const Dictionary& resources, const SharedObject& holder, const std::string& scope_id,
       std::uint32_t depth)
      : b_(b), res_(resources), holder_(holder), scope_(scope_id), depth_(depth) {}

  void run(core::BytesView content) {
    const std::size_t diagnostics_start = b_.diagnostics().size();
    // Recoveries past what the budget could hold are not kept.
    tokenizer::ContentTokenizer tk(content, true, b_.diagnostics_room());
    tokenizer::ContentToken tok;
    while (!b_.exhausted() && tk.next(tok)) {
      switch (tok.kind) {
        case tokenizer::ContentToken::Kind::Operand:
          ops_.push(std::move(tok.object));
          break;
        case tokenizer::ContentToken::Kind::InlineImage:
          inline_image(tok.object);
          break;
        case tokenizer::ContentToken::Kind::Operator:
          operator_token(tok.bytes);
          break;
      }
    }
    if (b_.exhausted()) return;
    // Tokenizer recoveries are reported ahead of everything the operators
    // of this scope reported.
    std::vector<ProfileDiagnostic> recoveries;
    for (const tokenizer::RecoveryMarker& m : tk.markers()) {
      recoveries.push_back(ProfileDiagnostic{std::string(tokenizer::marker_name(m.kind)), scope_, std::nullopt});
    }
    b_.insert_diagnostics(diagnostics_start, std::move(recoveries), tk.markers_truncated());
    if (b_.exhausted()) return;
    if (!ops_.empty()) b_.diagnose("trailing_operands", scope_);
    if (save_depth_ != 0) b_.diagnose("graphics_state_stack_unbalanced", scope_);
    if (in_text_) b_.diagnose("text_object_unbalanced", scope_);
    if (marked_depth_ != 0) b_.diagnose("marked_content_unbalanced", scope_);
  }

 private:
  void report(std::string_view code) { b_.diagnose(code, scope_, ordinal_); }

  void inline_image(const PdfObject& image) {
    InlineImageRecord img;
    img.scope_id = scope_;
    img.ordinal = ordinal_;
    if (const Dictionary* d = image.as_dict()) {
      for (const auto& [key, v] : *d) {
        if (core::is_valid_utf8(key)) img.parameter_keys.push_back(key);
      }
    }
    b_.add_inline_image(std::move(img));
    OperatorRecord rec;
    rec.scope_id = scope_;
    rec.ordinal = ordinal_;
    rec.mnemonic = "BI";
    rec.disposition = Disposition::Unsupported;
    b_.add_operator(std::move(rec));
    report("inline_image_not_strictly_accounted");
    ++ordinal_;
    ops_.clear();
  }

  void operator_token(core::BytesView op) {
    const OpInfo* info = find_operator(op);
    const bool known = info != nullptr && info->known;
    const Effect effect = info != nullptr ? info->effect : Effect::None;

    OperatorRecord rec;
    rec.scope_id = scope_;
    rec.ordinal = ordinal_;
    rec.mnemonic = core::utf8_lossy(op);
    if (names_resource(effect)) {
      if (const core::Name* n = ops_.last_name(); n != nullptr && core::is_valid_utf8(*n)) rec.resource_name = *n;
    }
    rec.numeric_operands = interp::operand_numbers(ops_.held());

    Disposition st = known ? Disposition::Supported : Disposition::Unsupported;
    if (!rule_ok(info != nullptr ? info->rule : Rule::Free, ops_)) {
      report("invalid_operator_operands");
      st = Disposition::Malformed;
    }
    const bool ok = st == Disposition::Supported;
    switch (effect) {
      case Effect::None:
      case Effect::MarkedPoint:
        break;
      case Effect::Save:
        if (ok) ++save_depth_;
        break;
      case Effect::Restore:
        if (ok) {
          if (save_depth_ > 0) {
            --save_depth_;
          } else {
            report("graphics_state_stack_underflow");
            st = Disposition::Malformed;
          }
        }
        break;
      case Effect::BeginText:
        if (ok) {
          if (in_text_) {
            report("nested_text_object");
            st = Disposition::Malformed;
          } else {
            in_text_ = true;
          }
        }
        break;
      case Effect::EndText:
        if (ok) {
          if (in_text_) {
            in_text_ = false;
          } else {
            report("text_object_underflow");
            st = Disposition::Malformed;
          }
        }
        break;
      case Effect::BeginMarked:
      case Effect::BeginMarkedProps:
        if (ok) ++marked_depth_;
        break;
      case Effect::EndMarked:
        if (ok) {
          if (marked_depth_ > 0) {
            --marked_depth_;
          } else {
            report("marked_content_underflow");
            st = Disposition::Malformed;
          }
        }
        break;
      case Effect::ExtGState:
        st = account_extgstate(b_, scope_, res_, holder_, ordinal_, rec.resource_name);
        break;
      case Effect::Do:
        st = do_xobject(rec.resource_name);
        break;
      case Effect::Shading:
        if (rec.resource_name) b_.mark_selected(scope_, "Shading", *rec.resource_name);
        report("shading_not_strictly_accounted");
        st = Disposition::Unsupported;
        break;
      case Effect::ColorSpace:
        if (st != Disposition::Malformed) st = account_colorspace(b_, scope_, res_, ordinal_, rec.resource_name);
        break;
      case Effect::Font:
        if (st != Disposition::Malformed) st = account_font(b_, scope_, res_, ordinal_, rec.resource_name);
        break;
      case Effect::RenderMode:
        if (ok && *ops_[0].as_int() > 3) {
          report("text_clipping_not_strictly_accounted");
          st = Disposition::Unsupported;
        }
        break;
      case Effect::ColorN:
        if (ops_.any_name()) {
          if (const core::Name* n = ops_.held().back().as_name(); n != nullptr && core::is_valid_utf8(*n)) {
            b_.mark_selected(scope_, "Pattern", *n);
          }
          report("pattern_not_strictly_accounted");
          st = Disposition::Unsupported;
        }
        break;
    }
    if (effect == Effect::BeginMarkedProps || effect == Effect::MarkedPoint) {
      if (!ops_.empty() && ops_[0].is_name("OC")) {
        if (const core::Name* n = ops_.last_name(); n != nullptr && core::is_valid_utf8(*n)) {
          b_.mark_selected(scope_, "Properties", *n);
        }
        report("optional_content_not_strictly_accounted");
        st = Disposition::Unsupported;
      }
    }
    if (!known && st == Disposition::Unsupported) report("unsupported_content_operator");

    rec.disposition = st;
    b_.add_operator(std::move(rec));
    ++ordinal_;
    ops_.clear();
  }

  Disposition do_xobject(const std::optional<std::string>& name) {
    std::optional<XObjectFound> found = lookup_xobject(b_, scope_, res_, holder_, ordinal_, name);
    if (!found) return Disposition::Malformed;
    const PdfObject* subtype = found->stream->dict.get("Subtype");
    const core::Name* sub = subtype != nullptr ? subtype->as_name() : nullptr;
    if (sub != nullptr && *sub == "Image") {
      report("image_not_strictly_accounted");
      return Disposition::Unsupported;
    }
    if (sub != nullptr && *sub != "Form" && core::is_valid_utf8(*sub)) {
      report("xobject_subtype_unsupported");
      return Disposition::Unsupported;
    }
    return invoke_form(*found);
  }

  Disposition invoke_form(const XObjectFound& form) {
    if (depth_ + 1 > kMaxFormDepth) {
      report("form_depth_exceeded");
      return Disposition::Malformed;
    }
    auto& in_progress = b_.forms_in_progress();
    if (form.ref && in_progress.contains(form.ref->num)) {
      report("form_cycle");
      return Disposition::Malformed;
    }
    if (b_.form_runs >= kMaxFormRuns || b_.form_bytes >= kMaxFormBytes) {
      report("profile_limit_exceeded");
      return Disposition::Malformed;
    }
    ++b_.form_runs;
    if (form.ref) in_progress.insert(form.ref->num);

    const std::string id = scope_ + "/form:" + (form.ref ? std::to_string(form.ref->num) : std::string("direct")) +
                           ":" + std::to_string(ordinal_);
    const Dictionary& fd = form.stream->dict;
    if (fd.contains("OC")) b_.diagnose("form_optional_content_unsupported", id);
    if (!numbers_array(fd.get("BBox"), 4)) b_.diagnose("form_bbox_invalid", id);
    if (const PdfObject* m = fd.get("Matrix"); m != nullptr && !numbers_array(m, 6)) {
      b_.diagnose("form_matrix_invalid", id);
    }

    const Dictionary* resources = &res_;
    SharedObject holder = holder_;
    ScopeOrigin origin = ScopeOrigin::ParentFallback;
    if (const PdfObject* rv = fd.get("Resources"); rv != nullptr && !rv->is_null()) {
      origin = ScopeOrigin::Direct;
      resources = &kNoResources;
      holder = nullptr;
      SharedObject resolved;
      const PdfObject* value = rv;
      if (auto r = rv->as_ref()) {
        auto got = b_.store().resolve(*r);
        value = got && *got && !(*got)->is_null() ? got->get() : nullptr;
        if (value != nullptr) resolved = *got;
      }
      if (value == nullptr) {
        b_.diagnose("form_resources_unresolved", id);
      } else if (const Dictionary* d = value->dict_or_stream_dict()) {
        resources = d;
        holder = resolved ? resolved : form.holder;
      } else {
        b_.diagnose("form_resources_wrong_type", id);
      }
    }
    std::optional<TransparencyGroupInfo> group = transparency_group(b_, id, fd.get("Group"), false);
    build_scope(b_, id, "form", form.ref, scope_, origin, *resources, holder, std::move(group));

    if (!b_.exhausted()) {
      core::SharedBytes content = b_.form_content(*form.stream, form.holder);
      if (!content) {
        b_.diagnose("form_decode_failed", id);
      } else if (content->size() > kMaxFormBytes - b_.form_bytes) {
        // Past the bound on form content: no further form is walked.
        b_.form_bytes = kMaxFormBytes;
        b_.diagnose("profile_limit_exceeded", id);
      } else {
        b_.form_bytes += content->size();
        Walk(b_, *resources, holder, id, depth_ + 1).run(*content);
      }
    }
    if (form.ref) in_progress.erase(form.ref->num);
    return Disposition::Supported;
  }

  ProfileBuilder& b_;
  const Dictionary& res_;
  const SharedObject& holder_;
  const std::string& scope_;
  std::uint32_t depth_;

  Operands ops_;
  std::uint64_t ordinal_ = 0;
  std::uint64_t save_depth_ = 0;
  bool in_text_ = false;
  std::uint64_t marked_depth_ = 0;
};

}  // namespace

void walk_content(ProfileBuilder& builder, core::BytesView content, const Dictionary& resources,
                  const SharedObject& holder, const std::string& scope_id, std::uint32_t depth) {
  Walk(builder, resources, holder, scope_id, depth).run(content);
}

}  // namespace pagewren::content::paint_profile
