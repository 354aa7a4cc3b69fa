// Form XObjects, image placements, annotation appearances, the page
// contents reader and the interpreter entry points.
#include <algorithm>
#include <cmath>
#include <string>

#include "content/content_trace.h"
#include "content/form_walk.h"
#include "content/interp.h"
#include "content/interp_support.h"
#include "core/utf8.h"

namespace pagewren::content::interp {

using core::Dictionary;
using core::PdfObject;
using detail::Found;
using detail::lookup;

namespace {

// The entry is read as it stands in the dictionary, without a lookup through the store. A value
// outside 0 to 4294967295 gives none instead of being narrowed: 4294967296 would otherwise wrap to
// a width of 0.
std::optional<std::uint32_t> plain_dimension(const Dictionary& dict, const char* key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return std::nullopt;
  auto x = v->as_int();
  if (!x || *x < 0 || *x > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*x);
}

// The form's /Matrix (identity without six numbers) and its /BBox through
// it and the CTM (none without four numbers).
Matrix form_matrix(const Dictionary& dict) {
  if (const PdfObject* mv = dict.get("Matrix")) {
    if (const core::Array* a = mv->as_array()) {
      if (auto am = array_matrix(*a)) return *am;
    }
  }
  return Matrix{};
}

// `ctm` must already be the form's matrix followed by the caller's CTM, as run_form passes it. The
// result is an upright rectangle, so for a turned form it covers more than the box itself;
// FormFrame records the exact turned outline for display.
std::optional<Rect> form_box(const Dictionary& dict, const Matrix& ctm) {
  if (const PdfObject* bv = dict.get("BBox")) {
    if (const core::Array* a = bv->as_array()) {
      if (auto r = operand_rect(*a)) return transformed_rect_bounds(Rect{(*r)[0], (*r)[1], (*r)[2], (*r)[3]}, ctm);
    }
  }
  return std::nullopt;
}

// The form's /Group when it is a transparency group; none otherwise.
std::optional<TransparencyGroup> transparency_group(core::DocumentStore& store, const Dictionary& dict) {
  Found g = lookup(store, dict, "Group");
  const Dictionary* gd = g.dict();
  if (gd == nullptr) return std::nullopt;
  Found s = lookup(store, *gd, "S");
  if (!s || !s->is_name("Transparency")) return std::nullopt;
  TransparencyGroup group;
  // A missing or non-boolean /I or /K leaves the flag false.
  if (Found i = lookup(store, *gd, "I"); i && i->as_bool()) group.isolated = *i->as_bool();
  if (Found k = lookup(store, *gd, "K"); k && k->as_bool()) group.knockout = *k->as_bool();
  return group;
}

// While a recorded form runs: a save around its content, clipped to its
// /BBox through its matrix, opening a transparency group when the form is
// one that needs compositing. The frame closes every save the content left
// open, and drops the group again when nothing in it turned out to need it
// (an isolated group of Normal paint at full opacity paints as its
// elements do).
class FormFrame {
 public:
  // Changes `gs` in place, so it must be built before the state is handed to run_operators, and it
  // must live until that run has returned. Without a display list it does nothing at all, and the
  // destructor then returns at once.
  FormFrame(InterpreterState& state, const Dictionary& dict, const Matrix& form_ctm, GraphicsState& gs)
      : state_(state) {
    if (!state.recording()) return;
    active_ = true;
    std::optional<TransparencyGroup> group = transparency_group(*state.store, dict);
    if (group) {
      // Read before the reset below, since these values move from the state to the group. A fill
      // alpha of 0.5 becomes 127.5 and is stored as 128.
      group->blend = gs.blend;
      group->alpha = alpha_byte(gs.fill_alpha);
      // The group's opacity and blend mode apply to it as a whole, and
      // start afresh inside it.
      if (group->alpha != 255 || group->blend != BlendMode::Normal || group->knockout) {
        // The group is needed whatever its content turns out to be, so the destructor must not
        // drop it.
        sure_ = true;
        gs.fill_alpha = 1.0;
        gs.stroke_alpha = 1.0;
        gs.blend = BlendMode::Normal;
        // Counted so that an enclosing form's frame also sees a compositing record and keeps its
        // own group.
        ++state.compositing_records;
      }
    }
    // Taken after the increment above, so a later difference comes from the form's content alone.
    records_before_ = state.compositing_records;
    // An index, not a pointer: the list grows while the form runs and may move its elements.
    save_at_ = state.display_ops->size();
    state.push_display_op(display::Save{group ? std::make_shared<const TransparencyGroup>(*group) : nullptr});
    ++state.display_depth;
    saved_floor_ = state.display_floor;
    // The floor is the depth just after this frame's own save. Entered at depth 2, the frame makes
    // both 3, and the form's content cannot restore below that.
    state.display_floor = state.display_depth;
    if (const PdfObject* bv = dict.get("BBox")) {
      if (const core::Array* a = bv->as_array()) {
        if (auto r = operand_rect(*a)) {
          const double x0 = (*r)[0], y0 = (*r)[1], x1 = (*r)[2], y1 = (*r)[3];
          // The four corners are transformed one by one, so a form that is turned or sheared is
          // clipped to its real outline and not to the upright bounds around it.
          const Point c[4] = {core::transform(form_ctm, {x0, y0}), core::transform(form_ctm, {x1, y0}),
                              core::transform(form_ctm, {x1, y1}), core::transform(form_ctm, {x0, y1})};
          std::vector<PathItem> items;
          // The modulo closes the outline: the lines run 0-1, 1-2, 2-3 and 3-0.
          for (int i = 0; i < 4; ++i) items.push_back(PathItem{kItemLine, {c[i], c[(i + 1) % 4], Point{}, Point{}}});
          state.push_display_op(display::Clip{std::move(items), kClipNonZero, std::nullopt, std::nullopt});
        }
      }
    }
  }
  FormFrame(const FormFrame&) = delete;
  FormFrame& operator=(const FormFrame&) = delete;
  // Runs after the form's operators have finished, when it is known whether they added any
  // compositing record, and leaves the depth and floor as the constructor found them.
  ~FormFrame() {
    if (!active_) return;
    auto& ops = *state_.display_ops;
    if (!sure_ && state_.compositing_records == records_before_) {
      // Only the group goes. The save stays in the list, so its restore still has a partner.
      if (auto* save = std::get_if<display::Save>(&ops[save_at_])) save->group.reset();
    }
    const std::uint32_t own = state_.display_floor;
    // Closes the content's open saves and then the frame's own. With a floor of 3 and a depth of
    // 5, three restores are pushed and the depth ends at 2, its value before the form. The test
    // against 0 keeps the unsigned counter from wrapping.
    while (state_.display_depth >= own && state_.display_depth > 0) {
      state_.push_display_op(display::Restore{});
      --state_.display_depth;
    }
    state_.display_floor = saved_floor_;
  }

 private:
  InterpreterState& state_;
  bool active_ = false;
  // Set when opacity, blend mode or knockout alone already calls for the group.
  bool sure_ = false;
  // Position of this frame's save in the display list, for reaching it again at the end.
  std::size_t save_at_ = 0;
  std::uint64_t records_before_ = 0;
  std::uint32_t saved_floor_ = 0;
};

// Hands walk_form two callbacks, one that fetches the content and one that interprets it, so that
// the nesting, budget and repeat-visit rules stay in one place. The caller's graphics state is
// never changed. In a traced run the form is noted along with its outcome, even when its content
// did not run.
void run_form(InterpreterState& state, core::BytesView name, const core::PdfStream& stream,
              std::optional<std::uint32_t> number, const GraphicsState& gs, const RunContext& ctx) {
  const Matrix form_ctm = core::concat(form_matrix(stream.dict), gs.ctm);
  const std::optional<Rect> box = form_box(stream.dict, form_ctm);
  // Shared by both callbacks: `read` stores the decoded bytes here, and a traced run keeps them
  // alive by holding the same pointer.
  core::SharedBytes read_content;
  // A form that cannot be read paints nothing.
  auto read = [&]() -> core::SharedBytes {
    // Only a form reached by reference has a number to be cached under; a direct one is decoded on
    // each use.
    if (number) {
      if (auto it = state.form_content.find(*number); it != state.form_content.end()) {
        return read_content = it->second;
      }
    }
    auto data = state.store->stream_data(stream);
    // A stream that decodes to an image holds no operators, so it counts as unreadable.
    if (!data || data->is_image()) return nullptr;
    core::SharedBytes content = core::make_shared_bytes(std::move(data->data));
    if (number) state.form_content.emplace(*number, content);
    return read_content = content;
  };
  // Stays empty when `run` is not called.
  std::optional<std::uint32_t> traced_run;
  auto run = [&](core::BytesView content) {
    const Dictionary& dict = stream.dict;
    // Works on a copy, so whatever the form does to colours, matrix or clip ends with it. The text
    // state starts from its defaults and is not inherited.
    GraphicsState fgs = gs;
    fgs.ctm = form_ctm;
    fgs.text_state = TextState{};
    if (box) intersect_clip(fgs, *box);
    Found res = lookup(*state.store, dict, "Resources");
    const Dictionary* own = res.dict();
    // A form without a /Resources dictionary uses those of the content that invoked it. `outer`
    // points to the caller's context, which outlives this run because the run is nested inside it.
    RunContext inner{own != nullptr ? own : ctx.resources, &ctx, ctx.depth + 1, ctx.visits, number};
    // Must come after the clip and matrix are set and before `fgs` is moved away. It is destroyed
    // on both ways out of this lambda, so the saves are closed in traced runs too.
    FormFrame frame(state, stream.dict, form_ctm, fgs);
    if (state.trace) {
      // Taken before the run: this is the index the form's own entry gets, while forms nested in
      // it are entered later.
      traced_run = static_cast<std::uint32_t>(state.trace->contents.size());
      run_operators(state, content, inner, std::move(fgs));
      if (number) state.trace->contents[*traced_run].bytes = read_content;
      return;
    }
    run_operators(state, content, inner, std::move(fgs));
  };
  const FormOutcome outcome =
      walk_form(state.form_budget, *ctx.visits, ctx.depth, number, [] { return true; }, read, run);
  // Recorded once the form has finished, so XObjects placed inside it stand before it in the list.
  // This needs `current` and `op` to point at the invoking operator again by now.
  if (state.trace) {
    TracedXObject x;
    x.content = state.trace->current;
    x.op = state.trace->op;
    x.kind = TracedXObjectKind::Form;
    x.name = core::Name(name);
    x.number = number;
    x.ctm = gs.ctm;
    x.box = box.value_or(kUnboundedRect);
    x.outcome = outcome;
    x.run = traced_run;
    state.trace->xobjects.push_back(std::move(x));
  }
}

}  // namespace

// Resolves the name, drops hidden content, then chooses by /Subtype. A name that is missing or
// does not lead to a stream is ignored.
void do_xobject(InterpreterState& state, core::BytesView name, const GraphicsState& gs, const RunContext& ctx) {
  core::DocumentStore& store = *state.store;
  Found xobjects = lookup(store, *ctx.resources, "XObject");
  const Dictionary* xd = xobjects.dict();
  if (xd == nullptr) return;
  const PdfObject* plain = xd->get(name);
  if (plain == nullptr) return;
  std::optional<std::uint32_t> number;
  // The number must be taken from the unresolved entry, because the resolved stream no longer
  // tells how it was reached. Without it a form would be neither cached nor recognised by number.
  if (auto r = plain->as_ref()) number = r->num;
  Found target = detail::resolve_value(store, *plain);
  if (!target || !target->is_stream()) return;
  if (state.hidden_depth > 0) return;
  const core::PdfStream& stream = *target->as_stream();
  if (const PdfObject* oc = stream.dict.get("OC")) {
    if (detail::oc_hidden(state.hidden_ocgs, store, *oc)) return;
  }
  const PdfObject* subtype = stream.dict.get("Subtype");
  const core::Name* sub = subtype ? subtype->as_name() : nullptr;
  if (sub != nullptr && *sub == "Image") {
    place_image_xobject(state, name, stream, number, gs, ctx);
    return;
  }
  // A missing /Subtype, or one that is not valid UTF-8, is still tried as a form. Any other
  // readable name, such as PS, paints nothing.
  if (sub == nullptr || *sub == "Form" || !core::is_valid_utf8(*sub)) run_form(state, name, stream, number, gs, ctx);
}

void place_image_xobject(InterpreterState& state, core::BytesView name, const core::PdfStream& stream,
                         std::optional<std::uint32_t> object_number, const GraphicsState& gs,
                         const RunContext& ctx) {
  if (state.trace) {
    TracedXObject x;
    x.content = state.trace->current;
    x.op = state.trace->op;
    x.kind = TracedXObjectKind::Image;
    x.name = core::Name(name);
    x.number = object_number;
    x.ctm = gs.ctm;
    // Bounds of the placed image: a matrix of 200 0 0 100 50 50 gives the box from (50, 50) to
    // (250, 150).
    x.box = transformed_rect_bounds(Rect{0, 0, 1, 1}, gs.ctm);
    state.trace->xobjects.push_back(std::move(x));
  }
  CapturedImage img;
  img.width = plain_dimension(stream.dict, "Width");
  img.height = plain_dimension(stream.dict, "Height");
  img.key = std::string(name);
  img.ctm = gs.ctm;
  img.is_inline = false;
  // The placement is captured before the data is touched, so an image whose bytes cannot be read
  // still appears in the capture.
  state.capture.images.push_back(std::move(img));
  if (!state.recording()) return;
  auto raw = state.store->stream_raw_bytes(stream.body);
  // Payload and mark are pushed together, before the test for data. The mark holds the index the
  // image operation is about to get; with flag 0 no image is pushed, and that index belongs to
  // whatever operation comes next.
  if (state.snapshot()) {
    state.image_payloads.push_back(image_colorspace_object(*state.store, stream.dict, *ctx.resources));
    state.image_marks->emplace_back(raw ? 1 : 0, state.display_ops->size());
  }
  if (!raw) return;
  state.push_display_op(display::Image{raw->to_bytes(), object_number, stream.dict, gs.ctm, gs.fill_color,
                                       alpha_byte(gs.fill_alpha), std::nullopt, gs.fill_pattern});
}

// Gives the resource entry behind a colour space name, unresolved, so it may be a reference.
// Device names need no resource, and a colour space written out in the image is already complete;
// both give none. `CS` is the short key used by inline images.
std::optional<PdfObject> image_colorspace_object(core::DocumentStore& store, const Dictionary& image,
                                                 const Dictionary& resources) {
  const PdfObject* cs = image.get("ColorSpace");
  if (cs == nullptr) cs = image.get("CS");
  if (cs == nullptr) return std::nullopt;
  const core::Name* name = cs->as_name();
  if (name == nullptr) return std::nullopt;
  for (const char* device : {"G", "RGB", "CMYK", "DeviceRGB", "DeviceGray", "DeviceCMYK"}) {
    if (*name == device) return std::nullopt;
  }
  Found spaces = lookup(store, resources, "ColorSpace");
  if (!spaces.dict()) return std::nullopt;
  const PdfObject* entry = spaces.dict()->get(*name);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

// Draws each visible annotation's normal appearance by wrapping it as a named XObject and sending
// it through do_xobject, so it gets the same optional-content, budget and clipping treatment as a
// form on the page. An annotation lacking a needed part is skipped and the next one is tried.
void run_annotation_appearances(InterpreterState& state, const Dictionary& page) {
  core::DocumentStore& store = *state.store;
  Found annots = lookup(store, page, "Annots");
  if (!annots || !annots->is_array()) return;
  const Dictionary page_res = page_resources(store, page);
  for (const PdfObject& element : *annots->as_array()) {
    Found annot_obj = detail::resolve_value(store, element);
    const Dictionary* annot = annot_obj.dict();
    if (annot == nullptr) continue;
    if (const PdfObject* f = annot->get("F")) {
      // One of the bits 1, 2 or 32 is enough to skip the annotation: flags of 4 pass, flags of 6
      // do not.
      if (auto flags = f->as_int(); flags && (*flags & (1 | 2 | 32)) != 0) continue;
    }
    if (const PdfObject* oc = annot->get("OC")) {
      if (detail::oc_hidden(state.hidden_ocgs, store, *oc)) continue;
    }
    const PdfObject* rect_value = annot->get("Rect");
    if (rect_value == nullptr || !rect_value->is_array()) continue;
    auto rn = operand_numbers(*rect_value->as_array());
    if (rn.size() < 4) continue;
    // The corners may be given in either order: 300 200 100 50 becomes (100, 50) to (300, 200).
    Rect rect{std::min(rn[0], rn[2]), std::min(rn[1], rn[3]), std::max(rn[0], rn[2]), std::max(rn[1], rn[3])};

    Found ap = lookup(store, *annot, "AP");
    if (!ap || !ap.dict()) continue;
    Found normal = lookup(store, *ap.dict(), "N");
    if (!normal) continue;
    Found appearance;
    // /N is either the appearance itself or a dictionary of states from which /AS picks one.
    // Without a usable /AS no state is guessed.
    if (normal->is_stream()) {
      appearance = normal;
    } else if (const Dictionary* states = normal->as_dict()) {
      const PdfObject* as = annot->get("AS");
      if (as == nullptr || !as->is_name()) continue;
      appearance = lookup(store, *states, *as->as_name());
      if (!appearance || !appearance->is_stream()) continue;
    } else {
      continue;
    }
    const core::PdfStream& stream = *appearance->as_stream();

    const PdfObject* bbox_value = stream.dict.get("BBox");
    if (bbox_value == nullptr || !bbox_value->is_array()) continue;
    auto bb = operand_rect(*bbox_value->as_array());
    if (!bb) continue;
    Matrix m;
    if (const PdfObject* mv = stream.dict.get("Matrix")) {
      if (const core::Array* a = mv->as_array()) {
        if (auto am = array_matrix(*a)) m = *am;
      }
    }
    Rect t = transformed_rect_bounds(Rect{(*bb)[0], (*bb)[1], (*bb)[2], (*bb)[3]}, m);
    const double tw = t.x1 - t.x0;
    const double th = t.y1 - t.y0;
    // Both sizes are divisors below. NaN compares unequal to 0, so it needs its own test.
    if (!(tw != 0.0) || !(th != 0.0) || std::isnan(tw) || std::isnan(th)) continue;
    if (!(rect.x1 > rect.x0) || !(rect.y1 > rect.y0)) continue;
    // Scales and moves the transformed box onto the annotation's rectangle. For a box from x = 10
    // to 60 and a rectangle from 100 to 200, sx is 2 and the offset is 100 - 10 * 2 = 80, so 10
    // lands on 100 and 60 on 200. The form's own matrix is not included here, because run_form
    // applies it first.
    const double sx = std::fabs((rect.x1 - rect.x0) / tw);
    const double sy = std::fabs((rect.y1 - rect.y0) / th);
    Matrix a{sx, 0, 0, sy, rect.x0 - t.x0 * sx, rect.y0 - t.y0 * sy};

    // A copy of the page's resources with the appearance added under a fixed name. An appearance
    // without resources of its own thus falls back to the page's. The stream is stored directly,
    // not as a reference, so do_xobject finds no object number for it.
    Dictionary synthetic = page_res;
    Dictionary xobjects;
    if (Found x = lookup(store, page_res, "XObject"); x.dict()) xobjects = *x.dict();
    xobjects.set("SnapshotAppearance", PdfObject(stream));
    synthetic.set("XObject", PdfObject(std::move(xobjects)));

    state.push_display_op(display::Save{});
    GraphicsState gs;
    gs.ctm = a;
    // Fresh for each annotation, so an appearance is not held back by forms visited for an earlier
    // one.
    FormVisitSet visits;
    RunContext ctx{&synthetic, nullptr, 0, &visits};
    do_xobject(state, "SnapshotAppearance", gs, ctx);
    state.push_display_op(display::Restore{});
  }
}

// ---- page contents ----

core::Bytes page_content_bytes(core::DocumentStore& store, const Dictionary& page, std::uint64_t max_bytes) {
  core::Bytes out;
  Found contents = lookup(store, page, "Contents");
  if (!contents) return out;
  auto decoded = [&](const core::PdfStream& s) -> std::optional<core::Bytes> {
    auto d = store.stream_data(s);
    if (!d || d->is_image()) return std::nullopt;
    return std::move(d->data);
  };
  if (const core::PdfStream* s = contents->as_stream()) {
    // A single stream over the limit gives empty content; it is not cut short.
    if (auto d = decoded(*s); d && d->size() <= max_bytes) out = std::move(*d);
    return out;
  }
  const core::Array* arr = contents->as_array();
  if (arr == nullptr) return out;
  for (const PdfObject& element : *arr) {
    Found item = detail::resolve_value(store, element);
    if (!item || !item->is_stream()) continue;
    auto d = decoded(*item->as_stream());
    if (!d) continue;
    // The 1 stands for the line feed and is counted for the first part too: with a limit of 10, a
    // first part of 10 bytes is left out. Reading stops here, so later parts are dropped even if
    // they would fit.
    if (out.size() + 1 + d->size() > max_bytes) break;
    // Keeps the last token of one part apart from the first of the next: parts ending in 1 and
    // starting with 0 would otherwise read as 10. Nothing is added while the output is still
    // empty.
    if (!out.empty()) out.push_back('\n');
    out += *d;
  }
  return out;
}

namespace {

// The resources in force for the page's contents: its own /Resources or the
// nearest ancestor's, borrowed from `node` (the dictionary that holds them)
// and `value` (the resolved value); nullptr when none is a dictionary.
const Dictionary* find_page_resources(core::DocumentStore& store, const Dictionary& page, Found& node_hold,
                                      Found& value) {
  // Climbs from the page through /Parent. The first node that has a /Resources key ends the
  // search, even if its value is not a dictionary. The returned pointer may borrow from the page
  // or either holder, so all three must outlive its use.
  const Dictionary* node = &page;
  std::unordered_set<std::uint32_t> visited;
  const std::uint64_t max_depth = std::min<std::uint64_t>(store.limits().max_recursion_depth, 1024);
  for (std::uint64_t depth = 0; depth <= max_depth; ++depth) {
    if (node->get("Resources") != nullptr) {
      value = lookup(store, *node, "Resources");
      return value.dict();
    }
    const PdfObject* parent = node->get("Parent");
    auto ref = parent ? parent->as_ref() : std::nullopt;
    // A parent seen before means the chain loops. Direct parents are not followed, since only
    // references can be checked this way.
    if (!ref || !visited.insert(ref->num).second) break;
    node_hold = detail::resolve_value(store, *parent);
    node = node_hold.dict();
    if (node == nullptr) break;
  }
  return nullptr;
}

}  // namespace

// Returns a copy, because the holders that keep the found dictionary alive end with this call.
Dictionary page_resources(core::DocumentStore& store, const Dictionary& page) {
  Found node, value;
  const Dictionary* d = find_page_resources(store, page, node, value);
  return d != nullptr ? *d : Dictionary{};
}

// ---- entry points ----

namespace {

// Glyph lists holding more than this are freed rather than kept for the
// next page: every thread that reads pages keeps one.
constexpr std::size_t kKeptCaptureBytes = std::size_t{3} << 20;

// One list per thread, so taking and returning it needs no lock.
GlyphList& spare_glyphs() {
  thread_local GlyphList spare;
  return spare;
}

GlyphList take_spare_glyphs() {
  GlyphList out = std::move(spare_glyphs());
  // A moved-from list has no promised content, so it is replaced by an empty one.
  spare_glyphs() = {};
  return out;
}

}  // namespace

void recycle_capture(PageCapture&& capture) {
  if (capture.glyphs.capacity() == 0 || capture.glyphs.held_bytes() > kKeptCaptureBytes) return;
  capture.glyphs.clear();
  // Keeps the roomier of the two lists; the other is freed.
  if (spare_glyphs().capacity() < capture.glyphs.capacity()) spare_glyphs() = std::move(capture.glyphs);
}

// A null store is accepted: no groups are hidden, and run_page_content then does nothing.
InterpreterState new_interpreter(core::StoreHandle store) {
  InterpreterState state;
  state.store = std::move(store);
  if (state.store) state.hidden_ocgs = detail::hidden_ocgs(*state.store);
  state.display_ops.emplace();
  return state;
}

void run_page_content(InterpreterState& state, const Dictionary& page, const GraphicsState& initial) {
  if (!state.store) return;
  core::Bytes content = page_content_bytes(*state.store, page);
  // The glyph list of this thread's last page, handed back by
  // recycle_capture, is taken over: its memory is warm, where a fresh list
  // faults in new pages for every page. A shown glyph takes at least a byte
  // or two of content: room for that many up front saves copying the
  // records as the list grows (capped, so a page of mostly graphics or
  // images does not claim much: below the size of a list mapped on its
  // own, which would take whole huge pages at once).
  constexpr std::size_t kReservedGlyphs = (platform::kLargeBufferBytes - 1) / sizeof(CapturedGlyph);
  // A state that already has a list keeps it, so glyphs from an earlier run are not lost.
  if (state.capture.glyphs.capacity() == 0) state.capture.glyphs = take_spare_glyphs();
  // Half the content size: 10,000 bytes ask for 5,000 glyphs, unless the cap is lower.
  state.capture.glyphs.reserve(std::min<std::size_t>(content.size() / 2, kReservedGlyphs));
  // Borrowed, not copied: the holders keep the resources alive for the run.
  Found resources_node, resources_value;
  // Must outlive the run, as the context only points to it.
  const Dictionary empty;
  const Dictionary* resources = find_page_resources(*state.store, page, resources_node, resources_value);
  FormVisitSet visits;
  RunContext ctx{resources != nullptr ? resources : &empty, nullptr, 0, &visits};
  run_operators(state, content, ctx, initial);
}

PageCapture run_page_capture(InterpreterState&& state, const Dictionary& page) {
  run_page_content(state, page);
  PageCapture capture = std::move(state.capture);
  // The capture has been moved out by now; resetting releases the rest, such as fonts and cached
  // form content, before returning.
  state = InterpreterState{};
  return capture;
}

PageCapture capture_page(core::StoreHandle store, const Dictionary& page, bool with_text) {
  InterpreterState state = new_interpreter(std::move(store));
  // Without a list recording() is false, so operations are neither built nor stored.
  state.display_ops.reset();
  state.skip_text = !with_text;
  return run_page_capture(std::move(state), page);
}

std::vector<DisplayOp> capture_display_ops(core::StoreHandle store, const Dictionary& page,
                                           const GraphicsState& initial) {
  InterpreterState state = new_interpreter(std::move(store));
  run_page_content(state, page, initial);
  std::vector<DisplayOp> ops = state.display_ops ? std::move(*state.display_ops) : std::vector<DisplayOp>{};
  return ops;
}

PageCapture capture_annotation_appearances(InterpreterState&& state, const Dictionary& page) {
  state.annotation_mode = true;
  if (state.store) run_annotation_appearances(state, page);
  PageCapture capture = std::move(state.capture);
  state = InterpreterState{};
  return capture;
}

SnapshotCapture capture_page_with_snapshots(InterpreterState&& state, const Dictionary& page,
                                            bool with_annotations) {
  // All three lists must exist before the run, since snapshot() tests for them while images are
  // placed. Any earlier contents are discarded.
  state.display_ops.emplace();
  state.image_marks.emplace();
  state.text_runs.emplace();
  run_page_content(state, page);
  // Taken between the two runs, so it marks where page operations end and those of annotations
  // begin.
  const std::size_t annotations_at = state.display_ops->size();
  if (with_annotations && state.store) run_annotation_appearances(state, page);
  for (std::size_t i = 0; i < state.capture.images.size(); ++i) {
    // Numbered in capture order across page and annotations, replacing the resource names, which
    // may repeat between forms.
    state.capture.images[i].key = "snapshot-image-" + std::to_string(i);
  }
  SnapshotCapture out;
  out.capture = std::move(state.capture);
  out.display_ops = std::move(*state.display_ops);
  out.annotations_at = annotations_at;
  out.image_marks = std::move(*state.image_marks);
  out.text_runs = std::move(*state.text_runs);
  out.image_payloads = std::move(state.image_payloads);
  state = InterpreterState{};
  return out;
}

}  // namespace pagewren::content::interp
