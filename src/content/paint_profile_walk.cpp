// The paint profile's content walk: every operator and inline image of one
// scope judged against the operand table, nesting tracked, named resources
// looked up, and form XObjects walked as scopes of their own.
#include <algorithm>
#include <array>
#include <cmath>

#include "content/form_walk.h"
#include "content/operators.h"
#include "content/paint_profile.h"
#include "content/tokenizer.h"
#include "core/utf8.h"

namespace pagewren::content::paint_profile {

using core::Dictionary;
using core::PdfObject;
using core::SharedObject;

namespace {

using operators::Op;
using operators::Operands;

// Operators with an effect beyond their operand rule.
enum class Effect : std::uint8_t { None, Save, Restore, BeginText, EndText, BeginMarked, BeginMarkedProps,
                                   EndMarked, MarkedPoint, ExtGState, Do, Shading, ColorSpace, Font, RenderMode,
                                   ColorN };

// How the profile treats an operator: whether it is accounted for strictly
// ("known") and what it does beyond its operand rule.
struct ProfileOp {
  // False makes operator_token start from Unsupported rather than Supported, whatever the operands
  // are.
  bool known = true;
  Effect effect = Effect::None;
};

// Every operator of the table is known and has no effect unless listed here.
constexpr std::pair<Op, ProfileOp> kProfileOpList[] = {
    {Op::Save, {true, Effect::Save}},
    {Op::Restore, {true, Effect::Restore}},
    {Op::BeginText, {true, Effect::BeginText}},
    {Op::EndText, {true, Effect::EndText}},
    {Op::BeginMarked, {true, Effect::BeginMarked}},
    {Op::BeginMarkedProps, {true, Effect::BeginMarkedProps}},
    {Op::EndMarked, {true, Effect::EndMarked}},
    {Op::MarkPointProps, {true, Effect::MarkedPoint}},
    {Op::ExtGState, {true, Effect::ExtGState}},
    {Op::PaintXObject, {true, Effect::Do}},
    {Op::PaintShading, {true, Effect::Shading}},
    {Op::StrokeSpace, {true, Effect::ColorSpace}},
    {Op::FillSpace, {true, Effect::ColorSpace}},
    {Op::Font, {true, Effect::Font}},
    {Op::RenderMode, {true, Effect::RenderMode}},
    {Op::StrokeColorN, {true, Effect::ColorN}},
    {Op::FillColorN, {true, Effect::ColorN}},
    // Rendering intents, flatness and Type 3 glyph metrics are not
    // accounted for.
    {Op::Intent, {false, Effect::None}},
    {Op::Flatness, {false, Effect::None}},
    {Op::GlyphWidth, {false, Effect::None}},
    {Op::GlyphWidthBox, {false, Effect::None}},
};

// Looked up by operators::index of the Op, so a mnemonic that operators::find does not know needs
// its own default in operator_token.
constexpr auto kProfileOps = operators::handler_table(kProfileOpList, ProfileOp{});

// Whether the operator names a resource (its resource name is recorded).
bool names_resource(Effect e) {
  // The effects listed here hand the recorded name on to a lookup. ColorN and the marked-content
  // effects pick their name from the stack themselves, so they are absent.
  return e == Effect::Do || e == Effect::ExtGState || e == Effect::Shading || e == Effect::ColorSpace ||
         e == Effect::Font;
}

// A real that is infinite or NaN does not count as a number, so every operand rule built on this
// refuses it.
bool is_number(const PdfObject& o) { return o.is_int() || (o.is_real() && std::isfinite(*o.as_real())); }

std::optional<double> number(const PdfObject& o) {
  if (!is_number(o)) return std::nullopt;
  return o.as_number();
}

bool int_in(const PdfObject& o, std::int64_t lo, std::int64_t hi) {
  auto i = o.as_int();
  return i && *i >= lo && *i <= hi;
}

// Both ends are inclusive. Passing HUGE_VAL as `hi` means no upper limit, since infinite operands
// were already refused by number().
bool number_in(const PdfObject& o, double lo, double hi) {
  auto x = number(o);
  return x && *x >= lo && *x <= hi;
}

// The operand stack. Past kMaxOperands only the newest operand is kept in
// the last slot; what it pushes out is summarised so that the operand
// rules and the last-name scan still see the whole stack.
class OperandStack {
 public:
  // Needs kMaxOperands to be at least 1, because the full case overwrites the last slot. With a
  // limit of 3, pushing 1 2 /N 4 holds 1 2 4, and /N is summarised: dropped_ is 1,
  // dropped_non_number_ is set and dropped_name_ is N.
  void push(PdfObject&& o) {
    if (held_.size() < kMaxOperands) {
      held_.push_back(std::move(o));
      return;
    }
    PdfObject& last = held_.back();
    ++dropped_;
    // The outgoing operand has to be summarised before the move below overwrites it.
    if (!is_number(last)) dropped_non_number_ = true;
    // A later dropped name replaces an earlier one, so this is the newest name pushed out, which
    // is what last_name needs.
    if (const core::Name* n = last.as_name()) dropped_name_ = *n;
    last = std::move(o);
  }

  // The summary must be reset together with the held operands, or a name or non-number from one
  // operator would affect the next one's rule.
  void clear() {
    held_.clear();
    dropped_ = 0;
    dropped_non_number_ = false;
    dropped_name_.reset();
  }

  // Counts dropped operands too, so an overfull stack cannot pass for one of the exact length a
  // rule asks for.
  std::size_t size() const { return held_.size() + dropped_; }
  bool empty() const { return held_.empty(); }
  const std::vector<PdfObject>& held() const { return held_; }
  // Indexes the held operands without a bounds check; callers test the size or emptiness first.
  const PdfObject& operator[](std::size_t i) const { return held_[i]; }

  // Every operand is a number (at least one when `one_or_more`).
  bool all_numbers(std::size_t skip_last = 0) const {
    // A dropped non-number always came before the newest operand, so it fails the test even when
    // `skip_last` is 1. `skip_last` must not exceed the number held; rule_ok refuses an empty
    // stack before it passes 1.
    if (dropped_non_number_) return false;
    return std::all_of(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(skip_last), is_number);
  }

  bool any_name() const {
    return dropped_name_.has_value() ||
           std::any_of(held_.begin(), held_.end(), [](const PdfObject& o) { return o.is_name(); });
  }

  // The last operand that is a name, scanning from the end.
  const core::Name* last_name() const {
    // The search order follows age: the last slot is the newest, dropped operands came just before
    // it, and the other slots were filled before anything was dropped.
    if (held_.empty()) return nullptr;
    if (const core::Name* n = held_.back().as_name()) return n;
    if (dropped_name_) return &*dropped_name_;
    // Starts at the slot before the last one, which was already tested; with one operand held the
    // loop does not run.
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

// Takes an array and a phase that is zero or more. An empty array passes, but a non-empty one
// needs at least one length above zero: [3 0] 0 passes, while [0 0] 0 and [3 -1] 0 fail.
bool dash_ok(const OperandStack& ops) {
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

// Whether the operands meet the operator's rule: the table's operand count,
// then the kinds. Operators without a code have no rule.
bool rule_ok(const operators::OperatorInfo* info, const OperandStack& ops) {
  // Passing here keeps an unknown operator Unsupported; failing would turn it into Malformed.
  if (info == nullptr) return true;
  const std::size_t n = ops.size();
  const int count = operators::operand_count(info->operands);
  // A negative count stands for a variable number of operands, of which at least one is required.
  // The cases below rely on this check when they index the stack or read its back.
  if (count >= 0 ? n != static_cast<std::size_t>(count) : n == 0) return false;
  switch (info->operands) {
    case Operands::None:
      return true;
    case Operands::NumNumString:
      return is_number(ops[0]) && is_number(ops[1]) && ops[2].is_string();
    case Operands::String:
      return ops[0].is_string();
    case Operands::Num1:
    case Operands::Num2:
    case Operands::Num3:
    case Operands::Num4:
    case Operands::Num6:
    case Operands::Numbers:
      return ops.all_numbers();
    case Operands::Dash:
      return dash_ok(ops);
    case Operands::CapJoin:
      return int_in(ops[0], 0, 2);
    case Operands::MiterLimit:
      return number_in(ops[0], 1, HUGE_VAL);
    case Operands::LineWidth:
      return number_in(ops[0], 0, HUGE_VAL);
    case Operands::ColorN:
      // All but the last operand must be numbers, and the last may be a number or a name: 0.2 0.4
      // /P1 passes, /P1 0.2 fails.
      return ops.all_numbers(1) && (is_number(ops.held().back()) || ops.held().back().is_name());
    case Operands::Name:
      return ops[0].is_name();
    case Operands::FontSelect:
      return ops[0].is_name() && is_number(ops[1]);
    case Operands::RenderModeInt:
      return int_in(ops[0], 0, 7);
    case Operands::TextArray: {
      if (!ops[0].is_array()) return false;
      const core::Array& a = *ops[0].as_array();
      // An empty array passes, as there is no element to refuse.
      return std::all_of(a.begin(), a.end(), [](const PdfObject& e) { return e.is_string() || is_number(e); });
    }
    case Operands::MarkedProps:
      return ops[0].is_name() && (ops[1].is_name() || ops[1].is_dict() || ops[1].is_stream());
    case Operands::FlatnessNum:
      return number_in(ops[0], 0, 100);
  }
  return false;
}

// False for a null pointer, a non-array or a wrong length, so callers can pass the result of a
// dictionary lookup straight in.
bool numbers_array(const PdfObject* v, std::size_t count) {
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  return a != nullptr && a->size() == count && std::all_of(a->begin(), a->end(), is_number);
}

// Stands in when a form's own resources cannot be used. It has static lifetime, so a pointer to it
// stays valid throughout the nested walk.
const Dictionary kNoResources;

// Walks one scope. Operands collect in ops_ until an operator or inline image consumes them, is
// recorded under the current ordinal and clears the stack. A form XObject gets a nested Walk with
// its own stack, ordinals and nesting counters, so a Restore or EndText inside a form cannot close
// something its caller opened. The builder, and with it the budget, is shared by all nested walks.
class Walk {
 public:
  // Resources, holder and scope id are kept by reference, so the caller must keep them alive until
  // run() returns; invoke_form holds them in locals for this reason.
  Walk(ProfileBuilder& b, const Dictionary& resources, const SharedObject& holder, const std::string& scope_id,
       std::uint32_t depth)
      : b_(b), res_(resources), holder_(holder), scope_(scope_id), depth_(depth) {}

  void run(core::BytesView content) {
    // Taken before anything is reported, so that this scope's tokenizer recoveries can be inserted
    // after earlier scopes' diagnostics and ahead of its own.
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
    // After an early stop the content was only partly read, so open nesting or leftover operands
    // would say nothing about the content itself.
    if (b_.exhausted()) return;
    // Tokenizer recoveries are reported ahead of everything the operators
    // of this scope reported.
    std::vector<ProfileDiagnostic> recoveries;
    for (const tokenizer::RecoveryMarker& m : tk.markers()) {
      recoveries.push_back(ProfileDiagnostic{std::string(tokenizer::marker_name(m.kind)), scope_, std::nullopt});
    }
    // Inserting can use up the remaining budget, which is why exhaustion is tested again
    // afterwards.
    b_.insert_diagnostics(diagnostics_start, std::move(recoveries), tk.markers_truncated());
    if (b_.exhausted()) return;
    // Each operator and inline image clears the stack, so whatever is left was pushed after the
    // last of them.
    if (!ops_.empty()) b_.diagnose("trailing_operands", scope_);
    // One diagnostic covers the whole scope, however many levels are still open.
    if (save_depth_ != 0) b_.diagnose("graphics_state_stack_unbalanced", scope_);
    if (in_text_) b_.diagnose("text_object_unbalanced", scope_);
    if (marked_depth_ != 0) b_.diagnose("marked_content_unbalanced", scope_);
  }

 private:
  // Stamps the current ordinal, so it has to be called before ordinal_ is advanced for the
  // operator being judged.
  void report(std::string_view code) { b_.diagnose(code, scope_, ordinal_); }

  // An inline image is recorded twice under the same ordinal: once with its parameter keys, and
  // once as a BI operator, so that it takes its place in the operator sequence.
  void inline_image(const PdfObject& image) {
    InlineImageRecord img;
    img.scope_id = scope_;
    img.ordinal = ordinal_;
    if (const Dictionary* d = image.as_dict()) {
      for (const auto& [key, v] : *d) {
        // Keys that are not valid UTF-8 are left out of the record.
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
    const operators::OperatorInfo* info = operators::find(op);
    // An operator missing from the table is treated as not known and without effect, so it ends as
    // Unsupported.
    const ProfileOp how = info != nullptr ? kProfileOps[operators::index(info->op)] : ProfileOp{false, Effect::None};
    const bool known = how.known;
    const Effect effect = how.effect;

    OperatorRecord rec;
    rec.scope_id = scope_;
    rec.ordinal = ordinal_;
    rec.mnemonic = core::utf8_lossy(op);
    if (names_resource(effect)) {
      // Without a valid UTF-8 name the field stays unset, and the resource handlers below receive
      // it that way.
      if (const core::Name* n = ops_.last_name(); n != nullptr && core::is_valid_utf8(*n)) rec.resource_name = *n;
    }
    // Works from the held operands, so numbers dropped from an overfull stack do not appear in the
    // record.
    rec.numeric_operands = interp::operand_numbers(ops_.held());

    Disposition st = known ? Disposition::Supported : Disposition::Unsupported;
    // Malformed replaces Unsupported here, so an operator that is not accounted for but has bad
    // operands gets this diagnostic and not the one at the end.
    if (!rule_ok(info, ops_)) {
      report("invalid_operator_operands");
      st = Disposition::Malformed;
    }
    // Fixed before the effects run. A Save that fails its rule does not raise save_depth_, so a
    // Restore meant to match it may be reported as an underflow.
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
          // Text objects are a flag, not a depth: after a nested BeginText the first EndText
          // closes the text object and a second one is an underflow.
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
        // Runs whatever the operand rule said, and its result becomes the disposition; a
        // diagnostic already reported stays. Do and Shading work the same way.
        st = account_extgstate(b_, scope_, res_, holder_, ordinal_, rec.resource_name);
        break;
      case Effect::Do:
        st = do_xobject(rec.resource_name);
        break;
      case Effect::Shading:
        st = account_shading(b_, scope_, res_, holder_, ordinal_, rec.resource_name);
        break;
      case Effect::ColorSpace:
        // Skipped when the operand rule failed, so Malformed stands. Font does the same.
        if (st != Disposition::Malformed) st = account_colorspace(b_, scope_, res_, ordinal_, rec.resource_name);
        break;
      case Effect::Font:
        if (st != Disposition::Malformed) st = account_font(b_, scope_, res_, ordinal_, rec.resource_name);
        break;
      case Effect::RenderMode:
        // `ok` means the rule has already accepted an integer from 0 to 7, so it can be
        // dereferenced. Mode 3 stays Supported; mode 7 becomes Unsupported.
        if (ok && *ops_[0].as_int() > 3) {
          report("text_clipping_not_strictly_accounted");
          st = Disposition::Unsupported;
        }
        break;
      case Effect::ColorN:
        // A name anywhere on the stack counts, and Unsupported then replaces even Malformed. For
        // /P1 0.5 the rule fails and is reported, no pattern is marked because the last operand is
        // a number, and the result is Unsupported.
        if (ops_.any_name()) {
          if (const core::Name* n = ops_.held().back().as_name(); n != nullptr && core::is_valid_utf8(*n)) {
            b_.mark_selected(scope_, "Pattern", *n);
          }
          report("pattern_not_strictly_accounted");
          st = Disposition::Unsupported;
        }
        break;
    }
    // Comes after the switch, so a valid BeginMarkedProps has already raised marked_depth_;
    // changing its disposition here leaves the matching EndMarked balanced.
    if (effect == Effect::BeginMarkedProps || effect == Effect::MarkedPoint) {
      if (!ops_.empty() && ops_[0].is_name("OC")) {
        if (const core::Name* n = ops_.last_name(); n != nullptr && core::is_valid_utf8(*n)) {
          b_.mark_selected(scope_, "Properties", *n);
        }
        report("optional_content_not_strictly_accounted");
        st = Disposition::Unsupported;
      }
    }
    // Known operators that end as Unsupported had their specific reason reported above, so this
    // general one is kept for those not known.
    if (!known && st == Disposition::Unsupported) report("unsupported_content_operator");

    rec.disposition = st;
    // Added after the effect has run, so the operators of an invoked form are recorded before the
    // operator that invoked it.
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
    // A missing subtype, or one that is not a name or not valid UTF-8, is not refused here but
    // walked as a form.
    if (sub != nullptr && *sub != "Form" && core::is_valid_utf8(*sub)) {
      report("xobject_subtype_unsupported");
      return Disposition::Unsupported;
    }
    return invoke_form(*found);
  }

  // Gives the form a scope of its own and walks it through walk_form, using three callbacks.
  // `prepare` settles the `resources` and `holder` locals that `walk` reads, so it has to run
  // first.
  Disposition invoke_form(const XObjectFound& form) {
    const std::optional<std::uint32_t> number =
        form.ref ? std::optional<std::uint32_t>(form.ref->num) : std::nullopt;
    // The ordinal tells apart repeated uses of one form: object 12 invoked at ordinal 7 of scope S
    // becomes S/form:12:7, and a form without a reference S/form:direct:7.
    const std::string id = scope_ + "/form:" + (number ? std::to_string(*number) : std::string("direct")) + ":" +
                           std::to_string(ordinal_);
    const Dictionary* resources = &res_;
    SharedObject holder = holder_;
    // The form's checks and its scope: the scope exists even when the
    // content cannot be read.
    auto prepare = [&] {
      const Dictionary& fd = form.stream->dict;
      if (fd.contains("OC")) b_.diagnose("form_optional_content_unsupported", id);
      if (!numbers_array(fd.get("BBox"), 4)) b_.diagnose("form_bbox_invalid", id);
      if (const PdfObject* m = fd.get("Matrix"); m != nullptr && !numbers_array(m, 6)) {
        b_.diagnose("form_matrix_invalid", id);
      }
      ScopeOrigin origin = ScopeOrigin::ParentFallback;
      // A literal null counts as no entry, so the form keeps the parent's resources.
      if (const PdfObject* rv = fd.get("Resources"); rv != nullptr && !rv->is_null()) {
        origin = ScopeOrigin::Direct;
        // Set before the entry is resolved, so one that is present but unusable leaves the form
        // with no resources rather than the parent's.
        resources = &kNoResources;
        holder = nullptr;
        SharedObject resolved;
        const PdfObject* value = rv;
        if (auto r = rv->as_ref()) {
          auto got = b_.store().resolve(*r);
          // A failed lookup and a reference to null both end as unresolved, unlike a literal null.
          value = got && *got && !(*got)->is_null() ? got->get() : nullptr;
          if (value != nullptr) resolved = *got;
        }
        if (value == nullptr) {
          b_.diagnose("form_resources_unresolved", id);
        } else if (const Dictionary* d = value->dict_or_stream_dict()) {
          resources = d;
          // The holder must match the object the dictionary lives in: the resolved object for a
          // reference, otherwise the one holding the form.
          holder = resolved ? resolved : form.holder;
        } else {
          b_.diagnose("form_resources_wrong_type", id);
        }
      }
      std::optional<TransparencyGroupInfo> group = transparency_group(b_, id, fd.get("Group"), false);
      build_scope(b_, id, "form", form.ref, scope_, origin, *resources, holder, std::move(group));
      return !b_.exhausted();
    };
    auto read = [&] { return b_.form_content(*form.stream, form.holder); };
    auto walk = [&](core::BytesView content) { Walk(b_, *resources, holder, id, depth_ + 1).run(content); };

    // Refusals for depth, cycle or budget are reported at the invoking operator and make it
    // Malformed. Content that cannot be read or is too large is reported under the form's id, and
    // the invoking operator stays Supported.
    switch (walk_form(b_.form_budget(), b_.forms_in_progress(), depth_, number, prepare, read, walk)) {
      case FormOutcome::TooDeep:
        report("form_depth_exceeded");
        return Disposition::Malformed;
      case FormOutcome::Cycle:
        report("form_cycle");
        return Disposition::Malformed;
      case FormOutcome::OverBudget:
        report("profile_limit_exceeded");
        return Disposition::Malformed;
      case FormOutcome::Unreadable:
        b_.diagnose("form_decode_failed", id);
        break;
      case FormOutcome::TooLarge:
        // Past the bound on form content: no further form is walked.
        b_.diagnose("profile_limit_exceeded", id);
        break;
      case FormOutcome::Walked:
      case FormOutcome::Stopped:
        break;
    }
    return Disposition::Supported;
  }

  ProfileBuilder& b_;
  const Dictionary& res_;
  const SharedObject& holder_;
  const std::string& scope_;
  std::uint32_t depth_;

  OperandStack ops_;
  // Position within this scope, counted from 0 over operators and inline images together.
  std::uint64_t ordinal_ = 0;
  std::uint64_t save_depth_ = 0;
  bool in_text_ = false;
  std::uint64_t marked_depth_ = 0;
};

}  // namespace

void walk_content(ProfileBuilder& builder, core::BytesView content, const Dictionary& resources,
                  const SharedObject& holder, const std::string& scope_id, std::uint32_t depth) {
  // A new Walk for each call, since nesting, operands and ordinals must start empty for every
  // scope.
  Walk(builder, resources, holder, scope_id, depth).run(content);
}

}  // namespace pagewren::content::paint_profile
