// The content writer of redaction (see redact_filter.h).
#include "edit/redact_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include "content/operators.h"
#include "content/tokenizer.h"
#include "core/serialize.h"
#include "edit/resources.h"

namespace pagewren::edit::redact {

using content::operators::Op;
using core::PdfObject;

namespace {

// A real as plain decimal text that reads back as the same double: the
// short form of the content-number rule when that is exact, else the
// shortest fixed-point text that is.
void append_real(std::string& out, double v) {
  // NaN and infinity have no PDF number syntax, so they become 0 as well. A negative zero also
  // loses its sign here.
  if (!std::isfinite(v) || v == 0.0) {
    out.push_back('0');
    return;
  }
  const std::size_t start = out.size();
  resources::append_num(out, v);
  double back = 0.0;
  const auto parsed = std::from_chars(out.data() + start, out.data() + out.size(), back);
  // The short text stands only if it parses back to the same double. With four decimals 0.12345
  // cannot, so it is cut off again and written in full below, while 0.25 stays.
  if (parsed.ec == std::errc() && back == v) return;
  out.resize(start);
  // The smallest double has 324 decimals; the largest 309 integer digits.
  char buf[400];
  // Fixed format matters because PDF numbers have no exponent form. Without a precision argument,
  // to_chars picks the shortest digits that read back exactly.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void append_literal(std::string& out, core::BytesView bytes) {
  out.push_back('(');
  resources::append_escaped(out, bytes);
  out.push_back(')');
}

// ---- text ----

struct Piece {
  // Selects the field that counts: value when true, bytes when false.
  bool number = false;
  double value = 0.0;
  std::string bytes;
};

// Pieces of a rewritten TJ array, and the distance removed glyphs at its
// end left pending.
// A TJ number too small to be written (content numbers keep four
// decimals): what is left of a displacement made good by a kerning number,
// give or take rounding.
bool negligible(double v) { return !(std::fabs(v) >= 0.00005); }

// Builds the new array from left to right. Advances of removed glyphs gather in pending_ and come
// out as a single number before the next kept string. Since a TJ number moves the text position
// backwards, the number is the negated advance: losing a glyph of 500 between A and B gives
// [(A)-500(B)].
class Pieces {
 public:
  void add_number(double value) {
    // The gap and the kerning number become one number. A pending 500 followed by a kerning of 120
    // gives -380, the same net move as both in turn.
    value -= pending_;
    pending_ = 0.0;
    if (!negligible(value)) list_.push_back(Piece{true, value, {}});
  }
  void add_bytes(core::BytesView bytes) {
    // An empty string must leave before the gap is written, so that the gap stays pending for the
    // next glyphs or number.
    if (bytes.empty()) return;
    if (!negligible(pending_)) list_.push_back(Piece{true, -pending_, {}});
    pending_ = 0.0;
    // A new string piece starts only at the beginning or after a number. Otherwise bytes join the
    // last string, so (A)(B) comes out as (AB).
    if (list_.empty() || list_.back().number) list_.push_back(Piece{});
    list_.back().bytes.append(bytes);
  }
  void remove(double advance) { pending_ += advance; }

  // One string item: its glyphs' edits (in order; empty when the operator
  // loses nothing), else the string whole.
  void add_string(core::BytesView s, std::span<const GlyphEdit> glyphs) {
    if (glyphs.empty()) {
      add_bytes(s);
      return;
    }
    for (const GlyphEdit& g : glyphs) {
      if (g.removed) {
        remove(g.advance);
        continue;
      }
      // Guards substr: a glyph that starts past the end of the string is skipped, and one that
      // runs over the end is cut to the bytes there are.
      if (g.byte_offset >= s.size()) continue;
      add_bytes(s.substr(g.byte_offset, std::min<std::size_t>(g.byte_length, s.size() - g.byte_offset)));
    }
  }

  // "[...] TJ" when something visible or moving is left; nothing otherwise.
  void write(std::string& out) const {
    if (list_.empty()) return;
    out.push_back('[');
    for (std::size_t i = 0; i < list_.size(); ++i) {
      const Piece& p = list_[i];
      if (p.number) {
        resources::append_num(out, p.value);
        // Only a number needs a separator after it; the parentheses of a string delimit
        // themselves.
        if (i + 1 < list_.size()) out.push_back(' ');
      } else {
        append_literal(out, p.bytes);
      }
    }
    out += "] TJ\n";
  }

  double pending() const { return pending_; }

 private:
  std::vector<Piece> list_;
  // Advance of removed glyphs not yet made good, in TJ units with the sign of the advance, so it
  // is negated when written.
  double pending_ = 0.0;
};

// The glyph edits of one item, found in the operator's list (sorted by
// item, as showing produced them).
std::span<const GlyphEdit> item_glyphs(const std::vector<GlyphEdit>* glyphs, std::uint32_t item) {
  if (glyphs == nullptr) return {};
  // The binary search relies on the list being sorted by item. The result is a view into the
  // plan's own vector, and it is empty when the item has no glyphs listed.
  const auto lo = std::lower_bound(glyphs->begin(), glyphs->end(), item,
                                   [](const GlyphEdit& g, std::uint32_t i) { return g.item < i; });
  auto hi = lo;
  while (hi != glyphs->end() && hi->item == item) ++hi;
  return std::span<const GlyphEdit>(lo, hi);
}

const core::PdfString* first_string(std::span<const PdfObject> ops) {
  for (const PdfObject& o : ops)
    if (const core::PdfString* s = o.as_string()) return s;
  return nullptr;
}

const core::PdfString* last_string(std::span<const PdfObject> ops) {
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    if (const core::PdfString* s = it->as_string()) return s;
  return nullptr;
}

const core::Array* first_array(std::span<const PdfObject> ops) {
  for (const PdfObject& o : ops)
    if (const core::Array* a = o.as_array()) return a;
  return nullptr;
}

// Groups operators by the treatment they need in Writer::op, not by their meaning in PDF.
enum class Role : std::uint8_t { Other, Show, Position, Construct, Paint, MarkedProps };

Role role_of(Op op) {
  switch (op) {
    case Op::ShowText:
    case Op::ShowTextArray:
    case Op::NextLineShow:
    case Op::SpacingShow: return Role::Show;
    case Op::BeginText:
    case Op::EndText:
    case Op::MoveText:
    case Op::MoveTextLeading:
    case Op::TextMatrix:
    case Op::NextLine: return Role::Position;
    case Op::MoveTo:
    case Op::LineTo:
    case Op::CurveTo:
    case Op::CurveToV:
    case Op::CurveToY:
    case Op::ClosePath:
    case Op::Rectangle: return Role::Construct;
    case Op::Stroke:
    case Op::CloseStroke:
    case Op::Fill:
    case Op::FillObsolete:
    case Op::FillEvenOdd:
    case Op::FillStroke:
    case Op::FillStrokeEvenOdd:
    case Op::CloseFillStroke:
    case Op::CloseFillStrokeEvenOdd:
    case Op::EndPath: return Role::Paint;
    case Op::BeginMarkedProps: return Role::MarkedProps;
    // Everything else lands here, q, Q, Do and scn among them, and is copied, dropped or renamed
    // as a single line.
    default: return Role::Other;
  }
}

// Walks the tokens once, collecting operands until an operator or inline image uses them. It keeps
// a reference to the edits, which must outlive it, and run moves the output away, so one writer
// serves one content.
class Writer {
 public:
  explicit Writer(const ContentEdits& edits) : edits_(edits) {}

  std::string run(core::BytesView content) {
    content::tokenizer::ContentTokenizer tk(content, false);
    content::tokenizer::ContentToken tok;
    out_.reserve(content.size() + content.size() / 8);
    while (tk.next(tok)) {
      switch (tok.kind) {
        case content::tokenizer::ContentToken::Kind::Operand:
          // Operands beyond the interpreter's limit are discarded and the first ones kept, which
          // also bounds the memory used by a long run without an operator.
          if (ops_.size() < content::interp::kMaxOperands) ops_.push_back(std::move(tok.object));
          break;
        case content::tokenizer::ContentToken::Kind::InlineImage:
          inline_image(position_++, tok);
          ops_.clear();
          break;
        case content::tokenizer::ContentToken::Kind::Operator:
          // The position advances once for each operator or inline image, including dropped and
          // unknown ones. The plan's keys depend on this count, so nothing may skip it: in "q
          // BI...EI Q" the positions are 0, 1 and 2.
          op(position_++, tok.bytes);
          ops_.clear();
          break;
      }
    }
    // A path left open at the end would be painted by whatever the content
    // is followed by (the fills of the areas, say): it is ended unpainted.
    if (!path_.empty()) out_ += "n\n";
    return std::move(out_);
  }

  const SaveNesting& nesting() const { return nesting_; }

 private:
  bool dropped(std::uint32_t pos) const { return edits_.drop.contains(pos); }

  void common(core::BytesView op, std::span<const PdfObject> ops, std::string& out) {
    for (const PdfObject& o : ops) {
      write_operand(out, o);
      out.push_back(' ');
    }
    out.append(op);
    out.push_back('\n');
  }

  void clip_open(std::uint32_t pos) {
    // The q written here and the Q of clip_end bypass count_nesting, which looks only at the
    // content's own operators.
    if (auto it = edits_.clip_before.find(pos); it != edits_.clip_before.end()) out_ += it->second;
  }
  void clip_end(std::uint32_t pos) {
    if (edits_.clip_close.contains(pos)) out_ += "Q\n";
  }

  void inline_image(std::uint32_t pos, const content::tokenizer::ContentToken& tok) {
    if (dropped(pos)) return;
    clip_open(pos);
    write_inline_image(pos, tok);
    clip_end(pos);
  }

  void write_inline_image(std::uint32_t pos, const content::tokenizer::ContentToken& tok) {
    if (auto it = edits_.replace.find(pos); it != edits_.replace.end()) {
      out_ += it->second;
      return;
    }
    out_ += "BI ";
    if (const core::Dictionary* d = tok.object.as_dict()) {
      for (const auto& [key, value] : *d) {
        core::serialize::write_name(out_, key);
        out_.push_back(' ');
        write_operand(out_, value);
        out_.push_back(' ');
      }
    }
    out_ += "ID ";
    out_ += tok.bytes;
    out_ += "\nEI\n";
  }

  void op(std::uint32_t pos, core::BytesView bytes) {
    const content::operators::OperatorInfo* info = content::operators::find(bytes);
    const Role role = info != nullptr ? role_of(info->op) : Role::Other;
    switch (role) {
      case Role::Show: show(pos, info->op, bytes); return;
      case Role::Position:
        // The operator sets the text position afresh, so a gap left at the end of the previous
        // text no longer affects anything and is forgotten.
        deferred_.reset();
        break;
      case Role::Construct: {
        clip_open(pos);
        const std::size_t at = path_.size();
        // Each construction operator is recorded in path_, even a dropped one, because a clip may
        // need the whole path again. Only a kept one is then copied to the output, starting from
        // the offset noted above.
        common(bytes, ops_, path_);
        if (!dropped(pos)) out_.append(path_, at, std::string::npos);
        return;
      }
      case Role::Paint: {
        if (!dropped(pos)) common(bytes, ops_, out_);
        clip_end(pos);
        // Painting has used up the current path, so the full one is written again to set the clip.
        // Clips intersect, so a W left standing on the reduced path would make the clip too small;
        // the plan has to drop that one.
        if (auto it = edits_.clip_after.find(pos); it != edits_.clip_after.end()) {
          out_ += path_;
          out_ += it->second == content::interp::kClipEvenOdd ? "W* n\n" : "W n\n";
        }
        // Cleared even when the painting operator is dropped, or the next clip would take in
        // subpaths of this path.
        path_.clear();
        return;
      }
      case Role::MarkedProps:
        if (edits_.strip_marks.contains(pos) && ops_.size() >= 2) {
          // A property operand that is a name, pointing into the resources, gives no dictionary
          // here and is written unchanged.
          if (core::Dictionary* d = ops_[1].as_dict_mut()) {
            d->remove("ActualText");
            d->remove("Alt");
            d->remove("E");
          }
        }
        break;
      case Role::Other:
        // Dropped operators are not counted, so the nesting describes the written content and not
        // the source.
        if (info != nullptr && !dropped(pos)) count_nesting(info->op);
        if (auto it = edits_.rename.find(pos); it != edits_.rename.end()) {
          for (PdfObject& o : ops_) {
            // Only the first name operand is replaced. Colour components before a pattern name in
            // scn are numbers and are passed over.
            if (o.is_name()) {
              o = PdfObject::name(it->second);
              break;
            }
          }
        }
        break;
    }
    if (!dropped(pos)) {
      clip_open(pos);
      common(bytes, ops_, out_);
      clip_end(pos);
    }
  }

  void count_nesting(Op op) {
    if (op == Op::Save) {
      ++nesting_.left_open;
    } else if (op == Op::Restore) {
      // A Q with nothing open is counted apart and does not lower left_open: "Q q q Q" ends with
      // one unopened restore and one q left open.
      if (nesting_.left_open == 0) {
        ++nesting_.unopened_restores;
      } else {
        --nesting_.left_open;
      }
    }
  }

  void show(std::uint32_t pos, Op op, core::BytesView bytes) {
    (void)bytes;
    // A distance left by the last operator's removed glyphs reaches this
    // text only when this operator does not start a new line first.
    if (deferred_) {
      // The gap goes in where the earlier operator ended, not here, because a TJ number scales
      // with the font size and horizontal scaling in force, which may have changed since. The
      // offset still holds, as the output has only been appended to.
      if (op == Op::ShowText || op == Op::ShowTextArray) out_.insert(deferred_->offset, deferred_->text);
      deferred_.reset();
    }
    auto it = edits_.text.find(pos);
    const std::vector<GlyphEdit>* glyphs = it != edits_.text.end() ? &it->second : nullptr;
    Pieces pieces;
    switch (op) {
      case Op::ShowText:
        if (const core::PdfString* s = first_string(ops_)) pieces.add_string(s->bytes, item_glyphs(glyphs, 0));
        break;
      case Op::NextLineShow:
        // The line move is written on its own, so it remains even when every glyph of the operator
        // is removed.
        out_ += "T*\n";
        if (const core::PdfString* s = first_string(ops_)) pieces.add_string(s->bytes, item_glyphs(glyphs, 0));
        break;
      case Op::SpacingShow:
        // The spacings set by this operator outlast it, so they are written as Tw and Tc before
        // the text: 1 2 (ab) " becomes 1 Tw, 2 Tc, T* and [(ab)] TJ.
        if (!ops_.empty() && ops_[0].is_number()) {
          write_operand(out_, ops_[0]);
          out_ += " Tw\n";
        }
        if (ops_.size() >= 2 && ops_[1].is_number()) {
          write_operand(out_, ops_[1]);
          out_ += " Tc\n";
        }
        out_ += "T*\n";
        if (const core::PdfString* s = last_string(ops_)) pieces.add_string(s->bytes, item_glyphs(glyphs, 0));
        break;
      default:
        if (const core::Array* a = first_array(ops_)) {
          for (std::size_t i = 0; i < a->size(); ++i) {
            const PdfObject& item = (*a)[i];
            if (const core::PdfString* s = item.as_string()) {
              // The item index counts numbers too: in [(A) 120 (B)] the string B is item 2.
              pieces.add_string(s->bytes, item_glyphs(glyphs, static_cast<std::uint32_t>(i)));
            } else if (auto n = item.as_number()) {
              pieces.add_number(*n);
            }
          }
        }
        break;
    }
    pieces.write(out_);
    // Glyphs removed at the end leave a distance with no later piece to carry it. It is held back
    // with its place in the output until the next operator shows whether it matters.
    if (!negligible(pieces.pending())) {
      Deferred d;
      d.offset = out_.size();
      d.text = "[";
      resources::append_num(d.text, -pieces.pending());
      d.text += "] TJ\n";
      deferred_ = std::move(d);
    }
  }

  struct Deferred {
    std::size_t offset = 0;
    std::string text;
  };

  const ContentEdits& edits_;
  std::vector<PdfObject> ops_;
  std::uint32_t position_ = 0;
  std::string out_;
  std::string path_;  // the current path's construction operators, all of them
  std::optional<Deferred> deferred_;
  SaveNesting nesting_;
};

}  // namespace

void write_operand(std::string& out, const PdfObject& value) {
  switch (value.kind()) {
    case core::ObjectKind::Null: out += "null"; return;
    case core::ObjectKind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case core::ObjectKind::Integer: core::serialize::write_integer(out, *value.as_int()); return;
    case core::ObjectKind::Real: append_real(out, *value.as_real()); return;
    // Hexadecimal strings come out as literal ones too, since only the bytes are at hand.
    case core::ObjectKind::String: append_literal(out, value.as_string()->bytes); return;
    case core::ObjectKind::Name: core::serialize::write_name(out, *value.as_name()); return;
    case core::ObjectKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const PdfObject& item : *value.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        write_operand(out, item);
      }
      out.push_back(']');
      return;
    }
    case core::ObjectKind::Dictionary: {
      out += "<<";
      for (const auto& [key, item] : *value.as_dict()) {
        core::serialize::write_name(out, key);
        out.push_back(' ');
        write_operand(out, item);
        out.push_back(' ');
      }
      out += ">>";
      return;
    }
    case core::ObjectKind::Stream: return;
    case core::ObjectKind::Reference: core::serialize::write_reference(out, *value.as_ref()); return;
  }
}

std::string rewrite_content(core::BytesView content, const ContentEdits& edits, SaveNesting* nesting) {
  Writer writer(edits);
  std::string out = writer.run(content);
  // The counts are complete only once run has gone through the content.
  if (nesting != nullptr) *nesting = writer.nesting();
  return out;
}

}  // namespace pagewren::edit::redact
