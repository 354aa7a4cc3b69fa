// What redaction does to image XObjects (see redact_image.h).
#include "edit/redact_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "content/tokenizer.h"
#include "core/filters.h"
#include "core/serialize.h"
#include "edit/redact_filter.h"
#include "image/codecs.h"
#include "image/image_pixmap.h"
#include "image/jpeg_shim.h"
#include "image/jpx.h"
#include "image/stream_access.h"

namespace pagewren::edit::redact {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;
using core::Rect;

namespace {

constexpr std::string_view kNoWidth = "image under rect has no /Width";
constexpr std::string_view kNoHeight = "image under rect has no /Height";

core::Status refuse(std::string_view why) { return core::fail(CoreError::redaction_failed(why)); }

// An image is named by its object number.
std::string image_label(std::uint32_t number) { return "image " + std::to_string(number) + " 0 R"; }

std::optional<std::uint64_t> plain_dimension(const Dictionary& d, const char* key) {
  const PdfObject* v = d.get(key);
  if (v == nullptr || !v->is_int() || *v->as_int() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v->as_int());
}

// A double as an index in [0, limit]: NaN and values below 0 give 0.
std::uint64_t to_index(double x, std::uint64_t limit) {
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(limit)) return limit;
  return std::min(static_cast<std::uint64_t>(x), limit);
}

// ---- who refers to what ----

using Referrers = std::unordered_map<std::uint32_t, std::uint32_t>;  // referrer -> references

// For each target, the objects that refer to it and how many times. Reads
// every object of the document; streams count by their dictionary.
std::unordered_map<std::uint32_t, Referrers> scan_referrers(core::DocumentStore& store,
                                                            const std::unordered_set<std::uint32_t>& targets) {
  std::unordered_map<std::uint32_t, Referrers> out;
  if (targets.empty()) return out;
  std::vector<const PdfObject*> stack;
  for (std::uint32_t n : store.object_numbers()) {
    auto loaded = store.load_object(n);
    if (!loaded || !*loaded) continue;
    any_reference(**loaded, stack, [&](std::uint32_t number) {
      if (targets.contains(number)) ++out[number][n];
      return false;
    });
  }
  return out;
}

Dictionary resolved_dict(core::DocumentStore& store, std::uint32_t number) {
  auto o = store.resolve(number, 0);
  if (!o || !*o) return {};
  if (const Dictionary* d = (*o)->dict_or_stream_dict()) return *d;
  return {};
}

// The /XObject dictionary that a content's resources lead to, and the
// object that holds it with the keys from there; `links` are the objects on
// the way after the first (the page or form), each with the one object
// that should refer to it for the holder to be this page's alone.
struct Holder {
  std::uint32_t container = 0;  // the page or form whose /Resources lead to it
  std::uint32_t owner = 0;
  std::vector<core::Name> path;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  Dictionary xobjects;
};

std::optional<Holder> holder_of(core::DocumentStore& store, const content::interp::ContentTrace& trace,
                                std::uint32_t content, core::ObjectRef page, const char* category) {
  // The page or form whose own /Resources the content used: a form
  // without them used those of the content that drew it.
  std::uint32_t container = 0;
  std::uint32_t owner = 0;
  Dictionary dict;
  for (std::uint32_t c = content;;) {
    const content::interp::TracedContent& tc = trace.contents[c];
    if (!tc.parent) {
      container = owner = page.num;
      dict = resolved_dict(store, page.num);
      // Resources inherited from the page tree are shared by the other pages
      // below the node that holds them: this page's alone when the node
      // counts one page.
      for (int depth = 0; !dict.contains("Resources"); ++depth) {
        const PdfObject* parent = dict.get("Parent");
        if (depth > 64 || parent == nullptr || !parent->as_ref()) return std::nullopt;
        owner = parent->as_ref()->num;
        dict = resolved_dict(store, owner);
        if (dict.contains("Resources")) {
          const PdfObject* count = dict.get("Count");
          if (count == nullptr || count->as_int() != std::optional<std::int64_t>(1)) return std::nullopt;
        }
      }
      break;
    }
    if (!tc.form) return std::nullopt;  // a form held directly cannot be changed
    dict = resolved_dict(store, *tc.form);
    if (dict.contains("Resources")) {
      container = owner = *tc.form;
      break;
    }
    c = *tc.parent;
  }
  Holder h;
  h.container = container;
  h.owner = owner;
  const PdfObject* resources = dict.get("Resources");
  Dictionary res;
  if (auto r = resources->as_ref()) {
    h.links.emplace_back(r->num, h.owner);
    h.owner = r->num;
    res = resolved_dict(store, r->num);
  } else if (const Dictionary* d = resources->as_dict()) {
    h.path.push_back("Resources");
    res = *d;
  } else {
    return std::nullopt;
  }
  const PdfObject* xobjects = res.get(category);
  if (xobjects == nullptr) return std::nullopt;
  if (auto r = xobjects->as_ref()) {
    h.links.emplace_back(r->num, h.owner);
    h.owner = r->num;
    h.path.clear();
    h.xobjects = resolved_dict(store, r->num);
  } else if (const Dictionary* d = xobjects->as_dict()) {
    h.path.push_back(category);
    h.xobjects = *d;
  } else {
    return std::nullopt;
  }
  return h;
}

std::uint32_t entries_naming(const Dictionary& xobjects, std::uint32_t image) {
  std::uint32_t n = 0;
  for (const auto& [key, value] : xobjects) {
    if (auto r = value.as_ref(); r && r->num == image) ++n;
  }
  return n;
}

std::optional<std::uint32_t> mask_ref(const Dictionary& image, const char* key) {
  const PdfObject* v = image.get(key);
  if (v == nullptr) return std::nullopt;
  if (auto r = v->as_ref()) return r->num;
  return std::nullopt;
}

bool sole_referrer(const std::unordered_map<std::uint32_t, Referrers>& refs, std::uint32_t target,
                   std::uint32_t referrer) {
  auto it = refs.find(target);
  return it != refs.end() && it->second.size() == 1 && it->second.begin()->first == referrer &&
         it->second.begin()->second == 1;
}

// ---- the blanking jobs ----

struct Job {
  bool whole = false;                // every sample (the image is no longer drawn here)
  std::vector<const ImageDraw*> draws;  // otherwise: the draws whose areas are blanked
};

class ImagePlanner {
 public:
  ImagePlanner(core::DocumentStore& store, const Plan& plan, std::span<const Rect> areas,
               const PagePrivacy& privacy)
      : store_(store), plan_(plan), areas_(areas), privacy_(privacy) {}

  core::Result<ImageWrites> run() {
    if (auto s = collect(); !s) return std::unexpected(std::move(s.error()));
    decide_removals();
    for (auto& [number, job] : jobs_) {
      if (auto s = blank(number, job); !s) return std::unexpected(std::move(s.error()));
    }
    return std::move(out_);
  }

 private:
  // Partly covered draws become jobs; images no longer drawn anywhere on
  // the page become candidates for deletion.
  core::Status collect() {
    std::set<std::uint32_t> cut;
    std::set<std::uint32_t> drawn;
    for (const ImageDraw& d : plan_.images) {
      if (!d.number) {
        // Held in the resource dictionary itself, it cannot be stored again
        // on its own.
        if (d.meets && !d.cut) {
          return refuse("image /" + d.name + " under rect is held directly in its resources and cannot be blanked");
        }
        continue;
      }
      if (d.cut) {
        cut.insert(*d.number);
        continue;
      }
      drawn.insert(*d.number);
      if (d.meets) {
        jobs_[*d.number].draws.push_back(&d);
      } else {
        shown_whole_.insert(*d.number);
      }
    }
    for (std::uint32_t n : cut) {
      if (!drawn.contains(n)) candidates_.push_back(n);
    }
    return {};
  }

  // Deletes the candidates that only this page's resources name, and
  // blanks whole those that only this page reaches otherwise; an image that
  // something else reaches (another page, say) stays as it is.
  void decide_removals() {
    for (std::uint32_t n : candidates_) {
      const Dictionary dict = resolved_dict(store_, n);
      if (!privacy_.is_private(n)) continue;
      if (!privacy_.deletable(n)) {
        jobs_[n] = Job{true, {}};
        // Its masks leave it; those it alone used go.
        for (const char* key : {"SMask", "Mask"}) {
          if (auto m = mask_ref(dict, key); m && privacy_.only_referrer(*m, n)) out_.deletions.push_back(*m);
        }
        continue;
      }
      for (const PagePrivacy::Removal& r : privacy_.removals(n)) out_.removals[r.owner].push_back(r.removal);
      out_.deletions.push_back(n);
      for (const char* key : {"SMask", "Mask"}) {
        if (auto m = mask_ref(dict, key); m && privacy_.only_referrer(*m, n)) out_.deletions.push_back(*m);
      }
    }
  }

  core::Status blank(std::uint32_t number, const Job& job) {
    auto samples = load_samples(store_, number);
    if (!samples) return std::unexpected(std::move(samples.error()));
    if (job.whole) {
      std::fill(samples->data.begin(), samples->data.end(), '\0');
      // The masks would still show the image's shape: they go with it.
      samples->dict.remove("SMask");
      samples->dict.remove("Mask");
      out_.streams.push_back(encode_samples(std::move(*samples)));
      return {};
    }
    // A mask stream (soft, or a stencil) would keep the shape of what is
    // under the areas: it is blanked alike. A /Mask array (colour key) is
    // no stream.
    std::optional<Samples> mask;
    core::Name mask_key;
    if (samples->alpha) {
      // JPEG 2000 alpha becomes a soft mask of its own.
      Samples a;
      a.dict.set("Type", PdfObject::name("XObject"));
      a.dict.set("Subtype", PdfObject::name("Image"));
      a.dict.set("Width", PdfObject(static_cast<std::int64_t>(samples->width)));
      a.dict.set("Height", PdfObject(static_cast<std::int64_t>(samples->height)));
      a.dict.set("BitsPerComponent", PdfObject(std::int64_t{8}));
      a.dict.set("ColorSpace", PdfObject::name("DeviceGray"));
      a.width = samples->width;
      a.height = samples->height;
      a.row_bytes = samples->width;
      a.data = std::move(*samples->alpha);
      samples->alpha.reset();
      mask = std::move(a);
      mask_key = "SMask";
    }
    for (const char* key : {"SMask", "Mask"}) {
      if (mask) break;
      const PdfObject* m = samples->dict.get(key);
      if (m == nullptr || m->is_array()) continue;
      auto r = m->as_ref();
      if (!r) return refuse(image_label(number) + " under rect has a mask that is no stream object");
      auto loaded = load_samples(store_, r->num);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      mask = std::move(*loaded);
      mask_key = key;
      break;
    }
    // Each draw gets samples of its own, blanked under the areas as that
    // draw places them: the image itself when nothing else shows it (its
    // first draw), a copy otherwise, so that another page or another
    // placement keeps what it shows.
    const bool in_place = privacy_.is_private(number) && !shown_whole_.contains(number);
    // A mask that other images use too (a header's and a footer's, say)
    // is copied with the image, as the image itself would be.
    const bool mask_in_place = mask && mask->number != 0 && privacy_.only_referrer(mask->number, number);
    for (std::size_t i = 0; i < job.draws.size(); ++i) {
      const ImageDraw& d = *job.draws[i];
      const std::span<const Rect> areas = plan_.area_sets[d.area_set];
      Samples own = *samples;
      std::optional<Samples> own_mask = mask;
      if (auto s = blank_under(own, d.ctm, areas); !s) return s;
      if (own_mask) {
        if (auto s = blank_under(*own_mask, d.ctm, areas); !s) return s;
      }
      if (i == 0 && in_place && (!own_mask || mask_in_place)) {
        out_.streams.push_back(encode_samples(std::move(own)));
        if (own_mask) out_.streams.push_back(encode_samples(std::move(*own_mask)));
        continue;
      }
      ImageCopy copy;
      if (i == 0 && in_place) copy.in_place = number;
      copy.content = d.content;
      copy.op = d.op;
      copy.name = d.name;
      copy.image = encode_samples(std::move(own));
      copy.image.number = 0;
      if (own_mask) {
        copy.mask = encode_samples(std::move(*own_mask));
        copy.mask->number = 0;
        copy.mask_key = mask_key;
      }
      out_.copies.push_back(std::move(copy));
    }
    return {};
  }

  core::DocumentStore& store_;
  const Plan& plan_;
  std::span<const Rect> areas_;
  const PagePrivacy& privacy_;
  std::map<std::uint32_t, Job> jobs_;
  std::vector<std::uint32_t> candidates_;
  std::set<std::uint32_t> shown_whole_;  // drawn somewhere on the page that no area meets
  ImageWrites out_;
};

// The decoded image's size, layout and samples into `s`; false when it has
// no components or bits, or fewer samples than its size needs.
bool take_samples(const image::DecodedImage& decoded, Samples& s) {
  s.width = decoded.width;
  s.height = decoded.height;
  s.components = decoded.components;
  s.bits = decoded.bits_per_component;
  s.row_bytes = (s.width * s.components * s.bits + 7) / 8;
  if (s.components == 0 || s.bits == 0 || decoded.samples.size() < s.row_bytes * s.height) return false;
  s.data.assign(decoded.samples.begin(), decoded.samples.begin() + static_cast<std::ptrdiff_t>(s.row_bytes * s.height));
  return true;
}

}  // namespace

struct PagePrivacy::State {
  std::uint32_t page = 0;
  std::map<std::uint32_t, std::vector<Holder>> holders;  // by owner: its /XObject and /Pattern dictionaries
  std::unordered_map<std::uint32_t, Referrers> refs;
};

PagePrivacy::PagePrivacy(core::DocumentStore& store, const content::interp::ContentTrace& trace,
                         core::ObjectRef page)
    : store_(store), trace_(trace), page_(page) {}

PagePrivacy::~PagePrivacy() = default;

const PagePrivacy::State& PagePrivacy::state() const {
  if (state_) return *state_;
  auto st = std::make_unique<State>();
  st->page = page_.num;
  std::unordered_set<std::uint32_t> targets;
  for (const content::interp::TracedXObject& x : trace_.xobjects) {
    if (!x.number) continue;
    targets.insert(*x.number);
    if (x.kind == content::interp::TracedXObjectKind::Image) {
      const Dictionary d = resolved_dict(store_, *x.number);
      for (const char* key : {"SMask", "Mask"}) {
        if (auto m = mask_ref(d, key)) targets.insert(*m);
      }
    }
  }
  for (std::uint32_t c = 0; c < trace_.contents.size(); ++c) {
    if (trace_.contents[c].form) targets.insert(*trace_.contents[c].form);  // patterns too
    for (const char* category : {"XObject", "Pattern"}) {
      auto h = holder_of(store_, trace_, c, page_, category);
      if (!h) continue;
      for (const auto& [object, referrer] : h->links) targets.insert(object);
      std::vector<Holder>& list = st->holders[h->owner];
      const bool known = std::any_of(list.begin(), list.end(), [&](const Holder& k) { return k.path == h->path; });
      if (!known) list.push_back(std::move(*h));
    }
  }
  st->refs = scan_referrers(store_, targets);
  state_ = std::move(st);
  return *state_;
}

bool PagePrivacy::private_within(std::uint32_t number, std::vector<std::uint32_t>& asking) const {
  // A form that its own resources (or a form inside it) name again is
  // asked about while being asked about: that reference stays within what
  // is being judged and counts as this page's.
  if (std::find(asking.begin(), asking.end(), number) != asking.end()) return true;
  const State& st = state();
  auto it = st.refs.find(number);
  if (it == st.refs.end()) return true;
  asking.push_back(number);
  bool out = true;
  for (const auto& [referrer, count] : it->second) {
    auto h = st.holders.find(referrer);
    if (h == st.holders.end()) {
      out = false;
      break;
    }
    for (const Holder& holder : h->second) {
      for (const auto& [object, expected] : holder.links) {
        out = out && sole_referrer(st.refs, object, expected);
      }
      // A form's resources are this page's only when the form is.
      if (!out || (holder.container != st.page && !private_within(holder.container, asking))) {
        out = false;
        break;
      }
    }
    if (!out) break;
  }
  asking.pop_back();
  return out;
}

bool PagePrivacy::is_private(std::uint32_t number) const {
  std::vector<std::uint32_t> asking;
  return private_within(number, asking);
}

bool PagePrivacy::deletable(std::uint32_t number) const {
  if (!is_private(number)) return false;
  const State& st = state();
  auto it = st.refs.find(number);
  if (it == st.refs.end()) return true;
  for (const auto& [referrer, count] : it->second) {
    std::uint32_t named = 0;
    for (const Holder& h : st.holders.at(referrer)) named += entries_naming(h.xobjects, number);
    if (named != count) return false;
  }
  return true;
}

bool PagePrivacy::only_referrer(std::uint32_t target, std::uint32_t referrer) const {
  return sole_referrer(state().refs, target, referrer);
}

std::vector<PagePrivacy::Removal> PagePrivacy::removals(std::uint32_t number) const {
  std::vector<Removal> out;
  const State& st = state();
  auto it = st.refs.find(number);
  if (it == st.refs.end()) return out;
  for (const auto& [referrer, count] : it->second) {
    for (const Holder& h : st.holders.at(referrer)) {
      if (entries_naming(h.xobjects, number) != 0) out.push_back(Removal{h.owner, XObjectRemoval{h.path, number}});
    }
  }
  return out;
}

core::Result<Samples> load_samples(core::DocumentStore& store, std::uint32_t number) {
  auto undecodable = [&](std::string_view why) -> core::Result<Samples> {
    return std::unexpected(
        CoreError::redaction_failed(image_label(number) + " under rect cannot be decoded (" + std::string(why) + ")"));
  };
  auto object = store.resolve(number, 0);
  if (!object || !*object || !(*object)->is_stream()) return undecodable("not a stream");
  const core::PdfStream& stream = *(*object)->as_stream();
  const Dictionary& d = stream.dict;
  if (!plain_dimension(d, "Width")) return std::unexpected(CoreError::redaction_failed(kNoWidth));
  if (!plain_dimension(d, "Height")) return std::unexpected(CoreError::redaction_failed(kNoHeight));
  auto stored = image::getpixmap::stream_raw_bytes(store, stream);
  if (!stored) return undecodable(stored.error().display());
  // The bytes entering an image codec, for the JPEG and JPEG 2000 cases.
  std::optional<core::Bytes> jpeg;
  std::optional<core::Bytes> alpha;
  image::Result<image::DecodedImage> decoded = std::unexpected(image::ImageError::unsupported(""));
  const core::filters::Resolver resolve = [&store](core::ObjectRef r) -> core::Result<PdfObject> {
    auto o = store.resolve(r);
    if (!o) return core::fail(std::move(o.error()));
    if (!*o) return PdfObject();
    return **o;
  };
  // Only a chain that ends in a codec is run up to it here (the rest is
  // decoded once, below).
  core::Result<core::filters::DecodedStream> front = std::unexpected(CoreError::unsupported("not a codec"));
  if (image::codecs::ends_in_dct_or_jpx(store, d)) {
    front = core::filters::decode(stored->dict, stored->bytes, store.limits(), resolve);
  }
  if (front && front->image_filter == "JPXDecode") {
    image::JpxOptions options;
    if (auto cs = image::codecs::dict_get_resolved(store, d, "ColorSpace"); cs && cs->as_array()) {
      const core::Array& a = *cs->as_array();
      options.indices = !a.empty() && (a[0].is_name("Indexed") || a[0].is_name("I"));
    }
    const PdfObject* in_data = d.get("SMaskInData");
    options.alpha = !d.contains("SMask") && in_data != nullptr && in_data->as_int().value_or(0) != 0;
    auto planes = image::decode_jpx_planes(front->data, options);
    if (planes) {
      if (planes->alpha) alpha = core::Bytes(planes->alpha->begin(), planes->alpha->end());
      decoded = std::move(planes->image);
    } else {
      decoded = std::unexpected(std::move(planes.error()));
    }
  } else {
    if (front && front->image_filter == "DCTDecode") jpeg = front->data;
    decoded = image::codecs::decode_image_stream(store, stored->dict, stored->bytes);
  }
  if (!decoded) return undecodable(decoded.error().display());
  Samples s;
  s.jpeg = std::move(jpeg);
  s.alpha = std::move(alpha);
  s.number = number;
  if (!take_samples(*decoded, s)) return undecodable("short sample data");
  // What the decoders undid no longer applies: a JPEG or JPEG 2000 decoder
  // has applied /Decode and gives device samples. The size is the one
  // decoded.
  s.dict = d;
  if (image::codecs::ends_in_dct_or_jpx(store, d)) {
    s.dict.remove("Decode");
    s.dict.remove("SMaskInData");
    if (!s.dict.contains("ColorSpace") && !s.dict.contains("ImageMask") && decoded->color) {
      s.dict.set("ColorSpace", PdfObject::name(image::device_name(*decoded->color)));
    }
  }
  s.dict.set("Width", PdfObject(static_cast<std::int64_t>(s.width)));
  s.dict.set("Height", PdfObject(static_cast<std::int64_t>(s.height)));
  s.dict.set("BitsPerComponent", PdfObject(static_cast<std::int64_t>(s.bits)));
  return s;
}

namespace {

// Clears the bits of samples [from, to) of a row (packed from the most
// significant bit).
void clear_samples(std::uint8_t* row, std::uint64_t from, std::uint64_t to, std::uint64_t bits) {
  std::uint64_t bit = from * bits;
  const std::uint64_t end = to * bits;
  for (; bit < end && bit % 8 != 0; ++bit) row[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  if (bit + 8 <= end) {
    std::fill(row + bit / 8, row + end / 8, std::uint8_t{0});
    bit = end - end % 8;
  }
  for (; bit < end; ++bit) row[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
}

}  // namespace

core::Status blank_under(Samples& s, const core::Matrix& m, std::span<const Rect> areas) {
  const double det = m.a * m.d - m.b * m.c;
  if (det == 0.0) return refuse(image_label(s.number) + " is placed by a singular matrix and cannot be blanked");
  const std::uint64_t w = s.width, h = s.height, n = s.components;
  for (const Rect& r : areas) {
    constexpr double big = std::numeric_limits<double>::max();
    double umin = big, umax = -big, vmin = big, vmax = -big;
    for (const core::Point p : {core::Point{r.x0, r.y0}, core::Point{r.x1, r.y0}, core::Point{r.x0, r.y1},
                                core::Point{r.x1, r.y1}}) {
      // The page point in the image's unit square.
      const double u = (m.d * p.x - m.c * p.y + m.c * m.f - m.d * m.e) / det;
      const double v = (-m.b * p.x + m.a * p.y + m.b * m.e - m.a * m.f) / det;
      if (!std::isnan(u)) {
        umin = std::min(umin, u);
        umax = std::max(umax, u);
      }
      if (!std::isnan(v)) {
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
      }
    }
    umin = std::clamp(umin, 0.0, 1.0);
    umax = std::clamp(umax, 0.0, 1.0);
    vmin = std::clamp(vmin, 0.0, 1.0);
    vmax = std::clamp(vmax, 0.0, 1.0);
    // Row 0 is the image's top.
    const std::uint64_t row0 = to_index(std::floor((1.0 - vmax) * static_cast<double>(h)), h);
    const std::uint64_t row1 = to_index(std::ceil((1.0 - vmin) * static_cast<double>(h)), h);
    const std::uint64_t col0 = to_index(std::floor(umin * static_cast<double>(w)), w);
    const std::uint64_t col1 = to_index(std::ceil(umax * static_cast<double>(w)), w);
    if (row0 >= row1 || col0 >= col1) continue;
    for (std::uint64_t row = row0; row < row1; ++row) {
      clear_samples(reinterpret_cast<std::uint8_t*>(s.data.data()) + row * s.row_bytes, col0 * n, col1 * n, s.bits);
    }
  }
  return {};
}

StreamWrite encode_samples(Samples s) {
  StreamWrite w;
  w.number = s.number;
  w.dict = std::move(s.dict);
  w.dict.remove("DecodeParms");
  bool as_jpeg = false;
  if (s.jpeg && s.bits == 8 && (s.components == 1 || s.components == 3) && s.width > 0 && s.height > 0 &&
      s.width <= 0xFFFF && s.height <= 0xFFFF) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (pw_jpeg_encode_like(reinterpret_cast<const unsigned char*>(s.jpeg->data()), s.jpeg->size(),
                            reinterpret_cast<const unsigned char*>(s.data.data()), static_cast<std::uint32_t>(s.width),
                            static_cast<std::uint32_t>(s.height), static_cast<int>(s.components), &out,
                            &size) == 0 &&
        out != nullptr) {
      w.bytes.assign(reinterpret_cast<const char*>(out), size);
      as_jpeg = true;
    }
    std::free(out);
  }
  if (!as_jpeg) w.bytes = core::filters::deflate_encode(s.data);
  w.dict.set("Filter", PdfObject::name(as_jpeg ? "DCTDecode" : "FlateDecode"));
  w.dict.set("Length", PdfObject(static_cast<std::int64_t>(w.bytes.size())));
  return w;
}

void apply_removals(Dictionary& dict, const std::vector<XObjectRemoval>& removals) {
  for (const XObjectRemoval& r : removals) {
    Dictionary* d = &dict;
    for (const core::Name& key : r.path) {
      PdfObject* next = d->get_mut(key);
      d = next != nullptr ? next->as_dict_mut() : nullptr;
      if (d == nullptr) break;
    }
    if (d == nullptr) continue;
    std::vector<core::Name> names;
    for (const auto& [key, value] : *d) {
      if (auto ref = value.as_ref(); ref && ref->num == r.image) names.push_back(key);
    }
    for (const core::Name& key : names) d->remove(key);
  }
}

core::Result<ImageWrites> plan_image_writes(core::DocumentStore& store, const Plan& plan,
                                            std::span<const Rect> areas, const PagePrivacy& privacy) {
  return ImagePlanner(store, plan, areas, privacy).run();
}

core::Result<std::string> blanked_inline_image(core::DocumentStore& store, core::BytesView content, std::uint32_t op,
                                               const Dictionary& resources, const core::Matrix& ctm,
                                               std::span<const Rect> areas) {
  const std::string label = "inline image at operator " + std::to_string(op);
  content::tokenizer::ContentTokenizer tk(content, false);
  content::tokenizer::ContentToken tok;
  std::uint32_t position = 0;
  bool found = false;
  while (tk.next(tok)) {
    if (tok.kind == content::tokenizer::ContentToken::Kind::Operand) continue;
    if (position++ == op) {
      found = tok.kind == content::tokenizer::ContentToken::Kind::InlineImage;
      break;
    }
  }
  const Dictionary* dict = found ? tok.object.as_dict() : nullptr;
  if (dict == nullptr) return std::unexpected(CoreError::redaction_failed(label + " under rect cannot be found"));
  auto decoded = image::codecs::decode_image_stream(store, *dict, tok.bytes, &resources);
  if (!decoded) {
    return std::unexpected(
        CoreError::redaction_failed(label + " under rect cannot be decoded (" + decoded.error().display() + ")"));
  }
  Samples s;
  if (!take_samples(*decoded, s)) {
    return std::unexpected(CoreError::redaction_failed(label + " under rect cannot be decoded (short sample data)"));
  }
  if (auto b = blank_under(s, ctm, areas); !b) {
    return std::unexpected(CoreError::redaction_failed(label + " is placed by a singular matrix and cannot be blanked"));
  }
  // The entries that say how the samples are stored go; what they mean
  // stays. Decoders of JPEG and JPEG 2000 data give device samples with
  // /Decode applied.
  Dictionary out;
  const PdfObject* filter = dict->get("Filter") != nullptr ? dict->get("Filter") : dict->get("F");
  bool codec = false;
  if (filter != nullptr) {
    std::vector<const PdfObject*> names{filter};
    if (const core::Array* a = filter->as_array()) {
      names.clear();
      for (const PdfObject& n : *a) names.push_back(&n);
    }
    for (const PdfObject* n : names) {
      for (const char* c : {"DCTDecode", "DCT", "JPXDecode"}) codec = codec || n->is_name(c);
    }
  }
  for (const auto& [key, value] : *dict) {
    static constexpr std::string_view kStorage[] = {"W", "Width", "H", "Height", "BPC", "BitsPerComponent", "F",
                                                    "Filter", "DP", "DecodeParms", "L", "Length"};
    if (std::find(std::begin(kStorage), std::end(kStorage), std::string_view(key)) != std::end(kStorage)) continue;
    if (codec && (key == "D" || key == "Decode")) continue;
    out.set(key, value);
  }
  if (codec && !out.contains("CS") && !out.contains("ColorSpace") && decoded->color) {
    out.set("CS", PdfObject::name(image::device_name(*decoded->color)));
  }
  out.set("W", PdfObject(static_cast<std::int64_t>(s.width)));
  out.set("H", PdfObject(static_cast<std::int64_t>(s.height)));
  out.set("BPC", PdfObject(static_cast<std::int64_t>(s.bits)));
  out.set("F", PdfObject(core::Array{PdfObject::name("AHx"), PdfObject::name("Fl")}));
  std::string text = "BI ";
  for (const auto& [key, value] : out) {
    core::serialize::write_name(text, key);
    text.push_back(' ');
    write_operand(text, value);
    text.push_back(' ');
  }
  text += "ID ";
  const core::Bytes packed = core::filters::deflate_encode(s.data);
  static constexpr char kHex[] = "0123456789ABCDEF";
  text.reserve(text.size() + packed.size() * 2 + packed.size() / 32 + 8);
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const auto b = static_cast<unsigned char>(packed[i]);
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
    if (i % 64 == 63) text.push_back('\n');
  }
  text += ">\nEI\n";
  return text;
}

}  // namespace pagewren::edit::redact
