#include "api/resources.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "core/utf8.h"

namespace pagewren::api {

namespace {

using core::Dictionary;
using core::PdfObject;
using core::SharedObject;

// One (name, value) pair of a resource category, value as written.
using ResourcePair = std::pair<std::string, PdfObject>;

std::vector<ResourcePair> resource_category(core::DocumentStore& store, const Dictionary& resources,
                                            std::string_view key);

// The pairs of the page's /Resources category `key` ("XObject", "Font"),
// sorted by the bytes of the name (a prefix sorts first). Empty when the page
// has no resources or the category is not a dictionary.
std::vector<ResourcePair> page_resource_category(const Page& page, std::string_view key) {
  if (!page.store) return {};
  auto resources = core::pagetree::resources(*page.store, page.page_ref);
  if (!resources) return {};
  return resource_category(*page.store, *resources, key);
}

// The value itself when direct, the object it refers to when a reference
// that resolves; null otherwise.
SharedObject resolve_value(core::DocumentStore& store, const PdfObject& value) {
  if (auto ref = value.as_ref()) {
    auto obj = store.resolve(*ref);
    if (!obj) return nullptr;
    return *obj;
  }
  return std::make_shared<const PdfObject>(value);
}

// The object number of a reference with a positive number, else 0.
std::uint32_t ref_number(const PdfObject& value) {
  auto ref = value.as_ref();
  return ref ? ref->num : 0;
}

std::int32_t as_i32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// A direct integer that fits in 32 signed bits, else 0.
std::int32_t direct_i32(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (!v) return 0;
  auto i = v->as_int();
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(*i);
}

// A name as text: empty when it is not valid UTF-8.
std::string name_text(const core::Name& name) { return core::is_valid_utf8(name) ? name : std::string(); }

// A direct name value as text, or empty.
std::string direct_name(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  const core::Name* n = v ? v->as_name() : nullptr;
  return n ? name_text(*n) : std::string();
}

// A dictionary value, or a stream's dictionary, resolving a reference.
std::optional<Dictionary> resolved_dict(core::DocumentStore& store, const Dictionary& dict, std::string_view key) {
  auto v = store.dict_get(dict, key);
  if (!v || !*v) return std::nullopt;
  const Dictionary* d = (*v)->dict_or_stream_dict();
  if (!d) return std::nullopt;
  return *d;
}

// Tracks object numbers already listed; direct values (number 0) are never
// tracked.
class SeenNumbers {
 public:
  bool seen(std::uint32_t num) const { return num != 0 && set_.contains(num); }
  void add(std::uint32_t num) {
    if (num != 0) set_.insert(num);
  }

 private:
  std::unordered_set<std::uint32_t> set_;
};

std::string first_filter(const Dictionary& dict) {
  const PdfObject* f = dict.get("Filter");
  if (!f) return {};
  if (const core::Name* n = f->as_name()) return name_text(*n);
  if (const core::Array* a = f->as_array(); a && !a->empty())
    if (const core::Name* n = a->front().as_name()) return name_text(*n);
  return {};
}

// The file extension a font's descriptor implies.
std::string font_ext(core::DocumentStore& store, const std::optional<Dictionary>& descriptor) {
  if (!descriptor) return "n/a";
  if (descriptor->contains("FontFile")) return "pfb";
  if (descriptor->contains("FontFile2")) return "ttf";
  if (descriptor->contains("FontFile3")) {
    auto file = resolved_dict(store, *descriptor, "FontFile3");
    if (file) {
      const PdfObject* subtype = file->get("Subtype");
      if (subtype && subtype->is_name("OpenType")) return "otf";
    }
    return "cff";
  }
  return "n/a";
}

std::optional<Dictionary> font_descriptor(core::DocumentStore& store, const Dictionary& font, std::string_view type) {
  if (auto d = resolved_dict(store, font, "FontDescriptor")) return d;
  if (type != "Type0") return std::nullopt;
  auto descendants = store.dict_get(font, "DescendantFonts");
  if (!descendants || !*descendants) return std::nullopt;
  const core::Array* arr = (*descendants)->as_array();
  if (!arr || arr->empty()) return std::nullopt;
  SharedObject first = resolve_value(store, arr->front());
  if (!first) return std::nullopt;
  const Dictionary* cid = first->as_dict();
  if (!cid) return std::nullopt;
  return resolved_dict(store, *cid, "FontDescriptor");
}

std::string font_encoding(core::DocumentStore& store, const Dictionary& font) {
  auto enc = store.dict_get(font, "Encoding");
  if (!enc || !*enc) return {};
  if (const core::Name* n = (*enc)->as_name()) return name_text(*n);
  if (const Dictionary* d = (*enc)->as_dict()) return direct_name(*d, "BaseEncoding");
  return {};
}

// The numbers of a direct array as reals (integers converted, anything else
// 0), `count` of them, missing ones 0.
std::vector<double> numbers(const core::Array& arr, std::size_t count) {
  std::vector<double> out(count, 0.0);
  for (std::size_t i = 0; i < count && i < arr.size(); ++i) out[i] = arr[i].as_number().value_or(0.0);
  return out;
}

}  // namespace

std::int32_t colorspace_components(std::string_view name) {
  if (name == "G" || name == "Gray" || name == "CalGray" || name == "DeviceGray") return 1;
  if (name == "RGB" || name == "Lab" || name == "CalRGB" || name == "DeviceRGB") return 3;
  if (name == "CMYK" || name == "DeviceCMYK") return 4;
  return 0;
}

ColorSpaceNames colorspace_names(core::DocumentStore& store, const PdfObject* value) {
  ColorSpaceNames out;
  if (!value) return out;
  if (const core::Name* n = value->as_name()) {
    if (!core::is_valid_utf8(*n)) return out;
    out.colorspace = out.cs_name = *n;
    out.n = colorspace_components(*n);
    return out;
  }
  const core::Array* arr = value->as_array();
  if (!arr || arr->empty()) return out;
  const core::Name* family = arr->front().as_name();
  if (!family || !core::is_valid_utf8(*family)) return out;
  if (*family == "Indexed" || *family == "I") {
    out.colorspace = out.cs_name = "Indexed";
    out.n = 1;
    return out;
  }
  if (*family == "ICCBased") {
    out.colorspace = out.cs_name = "ICCBased";
    if (arr->size() < 2) return out;
    SharedObject profile = resolve_value(store, (*arr)[1]);
    const Dictionary* dict = profile ? profile->dict_or_stream_dict() : nullptr;
    if (!dict) return out;
    out.alt_colorspace = direct_name(*dict, "Alternate");
    out.n = direct_i32(*dict, "N");
    switch (out.n) {
      case 1: out.cs_name = "ICCBased(Gray)"; break;
      case 3: out.cs_name = "ICCBased(RGB)"; break;
      case 4: out.cs_name = "ICCBased(CMYK)"; break;
      default: break;
    }
    return out;
  }
  out.colorspace = out.cs_name = *family;
  out.n = colorspace_components(*family);
  return out;
}

namespace {

// The pairs of a resources dictionary's category `key`, sorted by name as
// page_resource_category sorts them.
std::vector<ResourcePair> resource_category(core::DocumentStore& store, const Dictionary& resources,
                                            std::string_view key) {
  std::vector<ResourcePair> pairs;
  auto category = store.dict_get(resources, key);
  if (!category || !*category) return pairs;
  const Dictionary* dict = (*category)->dict_or_stream_dict();
  if (!dict) return pairs;
  pairs.reserve(dict->size());
  for (const auto& [name, value] : *dict) pairs.emplace_back(name, value);
  // std::string compares its bytes as unsigned char.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ResourcePair& a, const ResourcePair& b) { return a.first < b.first; });
  return pairs;
}

// How deep form XObjects inside form XObjects are searched for images.
constexpr int kFormDepth = 32;

struct ImageWalk {
  core::DocumentStore& store;
  std::vector<ImageEntry>& out;
  SeenNumbers images;  // listed once, under their first name
  SeenNumbers forms;   // searched once: forms shared or nested in a cycle end
};

// The images among `pairs` (an XObject category), referenced from object
// `referencer`; with `full`, then the images of each form XObject among
// them, referenced from that form, down to kFormDepth.
void list_images(ImageWalk& walk, const std::vector<ResourcePair>& pairs, std::uint32_t referencer, bool full,
                 int depth) {
  std::vector<std::pair<std::uint32_t, SharedObject>> forms;
  for (const auto& [name, value] : pairs) {
    const std::uint32_t num = ref_number(value);
    if (walk.images.seen(num)) continue;
    SharedObject obj = resolve_value(walk.store, value);
    const Dictionary* dict = obj ? obj->dict_or_stream_dict() : nullptr;
    if (!dict) continue;
    const PdfObject* subtype = dict->get("Subtype");
    if (full && subtype && subtype->is_name("Form") && obj->is_stream()) {
      if (num != 0 && !walk.forms.seen(num)) {
        walk.forms.add(num);
        forms.emplace_back(num, obj);
      }
      continue;
    }
    if (!subtype || !subtype->is_name("Image")) continue;
    if (!core::is_valid_utf8(name)) continue;
    walk.images.add(num);

    ImageEntry e;
    e.xref = as_i32(num);
    e.smask = as_i32(dict->get("SMask") ? ref_number(*dict->get("SMask")) : 0);
    e.width = direct_i32(*dict, "Width");
    e.height = direct_i32(*dict, "Height");
    e.bpc = direct_i32(*dict, "BitsPerComponent");
    auto cs = walk.store.dict_get(*dict, "ColorSpace");
    ColorSpaceNames names = colorspace_names(walk.store, cs ? cs->get() : nullptr);
    e.colorspace = std::move(names.colorspace);
    e.alt_colorspace = std::move(names.alt_colorspace);
    e.cs_name = std::move(names.cs_name);
    e.n = names.n;
    e.name = name;
    e.filter = first_filter(*dict);
    e.referencer = as_i32(referencer);
    walk.out.push_back(std::move(e));
  }
  if (depth >= kFormDepth) return;
  for (const auto& [num, form] : forms) {
    auto resources = resolved_dict(walk.store, *form->dict_or_stream_dict(), "Resources");
    if (!resources) continue;
    list_images(walk, resource_category(walk.store, *resources, "XObject"), num, full, depth + 1);
  }
}

}  // namespace

std::vector<ImageEntry> get_images(const Page& page, bool full) {
  std::vector<ImageEntry> out;
  auto pairs = page_resource_category(page, "XObject");
  if (pairs.empty()) return out;
  ImageWalk walk{*page.store, out, {}, {}};
  list_images(walk, pairs, page.page_ref.num, full, 0);
  return out;
}

std::vector<FontEntry> get_fonts(const Page& page) {
  std::vector<FontEntry> out;
  auto pairs = page_resource_category(page, "Font");
  if (pairs.empty()) return out;
  core::DocumentStore& store = *page.store;
  SeenNumbers seen;
  for (const auto& [name, value] : pairs) {
    const std::uint32_t num = ref_number(value);
    if (seen.seen(num)) continue;
    // A font object counts as met as soon as its reference is, even when the
    // entry is then left out.
    seen.add(num);
    SharedObject obj = resolve_value(store, value);
    const Dictionary* dict = obj ? obj->dict_or_stream_dict() : nullptr;
    if (!dict) continue;
    if (!core::is_valid_utf8(name)) continue;

    FontEntry e;
    e.xref = as_i32(num);
    e.type = direct_name(*dict, "Subtype");
    e.basefont = direct_name(*dict, "BaseFont");
    e.name = name;
    e.encoding = font_encoding(store, *dict);
    e.ext = font_ext(store, font_descriptor(store, *dict, e.type));
    e.referencer = as_i32(page.page_ref.num);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<XObjectEntry> get_xobjects(const Page& page) {
  std::vector<XObjectEntry> out;
  auto pairs = page_resource_category(page, "XObject");
  if (pairs.empty()) return out;
  core::DocumentStore& store = *page.store;
  SeenNumbers seen;
  for (const auto& [name, value] : pairs) {
    const std::uint32_t num = ref_number(value);
    if (seen.seen(num)) continue;
    SharedObject obj = resolve_value(store, value);
    const Dictionary* dict = obj ? obj->dict_or_stream_dict() : nullptr;
    if (!dict) continue;
    if (!core::is_valid_utf8(name)) continue;
    seen.add(num);

    XObjectEntry e;
    e.xref = as_i32(num);
    e.name = name;
    e.type = direct_name(*dict, "Subtype");
    e.bbox = core::Rect{0.0, 0.0, 1.0, 1.0};
    if (const PdfObject* b = dict->get("BBox"); b && b->as_array()) {
      auto v = numbers(*b->as_array(), 4);
      e.bbox = core::Rect{v[0], v[1], v[2], v[3]};
    }
    if (const PdfObject* m = dict->get("Matrix"); m && m->as_array() && m->as_array()->size() >= 6) {
      auto v = numbers(*m->as_array(), 6);
      e.matrix = core::Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    e.referencer = as_i32(page.page_ref.num);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<XObjectEntry> get_page_xobjects(const Document& doc, std::uint64_t index) {
  auto page = doc.load_page(index);
  if (!page) return {};
  return get_xobjects(*page);
}

}  // namespace pagewren::api
