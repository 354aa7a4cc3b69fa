/*
 * Reads the link annotations of a page into LinkInfo records, and adds or removes them by
 * rewriting the page's /Annots. Listing walks that array, keeps the items that are links and lets
 * read_link work out target, destination name, border, colour and flags. Adding ends in the
 * insert_links overload that takes a page list: it checks its input, stores the annotations as
 * objects, then writes the extended array back once. Deleting takes the references out of the
 * array before it deletes the object. Writers edit a copy of the page dictionary, so the page
 * itself changes only through toc::write_dict_back.
 */
#include "edit/links.h"

#include <algorithm>

#include "core/pagetree.h"
#include "core/utf8.h"
#include "edit/edit_util.h"
#include "edit/names.h"
#include "edit/toc.h"

namespace pagewren::edit::links {

namespace {

using core::Dictionary;
using core::PdfObject;

// Items 0..n-1 as numbers (non-numbers 0).
template <std::size_t N>
std::array<double, N> numbers(const core::Array& a) {
  std::array<double, N> out{};
  // first(N) is undefined on a shorter array, so callers must test the size before the call:
  // exactly four items for /Rect and three for /C, at least three for /Border.
  const std::vector<double> v = edit_util::numbers_or_zero(std::span(a).first(N));
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

bool is_link(const Dictionary& d) {
  const PdfObject* s = d.get("Subtype");
  return s != nullptr && s->is_name("Link");
}

// Destination names occur both as strings and as name objects. Anything else, such as an explicit
// destination array, gives no text.
std::optional<std::string> name_text(const PdfObject& v) {
  if (const auto* s = v.as_string()) return core::utf8_lossy(s->bytes);
  if (const auto* n = v.as_name()) return core::utf8_lossy(*n);
  return std::nullopt;
}

LinkInfo read_link(core::DocumentStore& store, names::Destinations& dests, const Dictionary& d, std::uint32_t xref) {
  LinkInfo info;
  info.xref = xref;
  // /Rect and /URI may be objects of their own.
  if (const PdfObject* rv = d.get("Rect")) {
    const PdfObject r = toc::resolve_value(store, *rv);
    if (r.as_array() && r.as_array()->size() == 4) info.rect = numbers<4>(*r.as_array());
  }
  PdfObject action;
  if (const PdfObject* a = d.get("A")) action = toc::resolve_value(store, *a);
  const Dictionary* ad = action.dict_or_stream_dict();
  const PdfObject* s = ad != nullptr ? ad->get("S") : nullptr;
  // A URI action settles the target even when its /URI is missing or not a string; the text is
  // then empty. Any other link asks dests for a page, and without one the target stays NoTarget,
  // the variant's first alternative.
  if (s != nullptr && s->is_name("URI")) {
    const PdfObject* uv = ad->get("URI");
    const PdfObject u = uv != nullptr ? toc::resolve_value(store, *uv) : PdfObject();
    info.target = Uri{u.as_string() ? core::utf8_lossy(u.as_string()->bytes) : std::string()};
  } else if (auto p = dests.item_page(d)) {
    info.target = Goto{static_cast<std::int32_t>(*p)};
  }
  // A /Dest entry wins over the action's /D even when it yields no name, as an array does; /D is
  // read only when /Dest is absent.
  if (const PdfObject* dv = d.get("Dest")) {
    info.dest = name_text(toc::resolve_value(store, *dv));
  } else if (ad != nullptr) {
    if (const PdfObject* dv = ad->get("D")) info.dest = name_text(toc::resolve_value(store, *dv));
  }
  // Only the first three items count, so [0 0 1 [3 2]] gives {0, 0, 1}. Without such an array the
  // /W of /BS becomes the width: /W 2 gives {0, 0, 2}.
  if (const PdfObject* b = d.get("Border"); b != nullptr && b->as_array() && b->as_array()->size() >= 3) {
    info.border = numbers<3>(*b->as_array());
  } else if (const PdfObject* bs = d.get("BS"); bs != nullptr && bs->dict_or_stream_dict()) {
    const PdfObject* w = bs->dict_or_stream_dict()->get("W");
    if (w != nullptr && w->as_number()) info.border = {0.0, 0.0, *w->as_number()};
  }
  // Only a three-component (RGB) colour is reported; grey or CMYK arrays leave the colour unset.
  if (const PdfObject* c = d.get("C"); c != nullptr && c->as_array() && c->as_array()->size() == 3)
    info.color = numbers<3>(*c->as_array());
  if (const PdfObject* f = d.get("F"); f != nullptr && f->as_int()) info.flags = *f->as_int();
  return info;
}

// Keeps the page's reference beside its resolved object, since writing back needs the object
// number as well as the value.
struct PageObject {
  core::ObjectRef ref;
  core::SharedObject object;
};

core::Result<PageObject> page_object(core::DocumentStore& store, std::uint64_t page,
                                     std::span<const core::ObjectRef> pages) {
  if (page >= pages.size()) return core::fail(core::CoreError::invalid_argument("page index out of range"));
  auto obj = store.resolve(pages[page]);
  if (!obj) return core::fail(std::move(obj.error()));
  // A resolve can succeed and still give no object, so both cases are tested before the dictionary
  // is used.
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(core::CoreError::invalid_argument("page is not a dictionary"));
  return PageObject{pages[page], std::move(*obj)};
}

}  // namespace

std::vector<LinkInfo> get_links(core::DocumentStore& store, std::uint64_t page) {
  std::vector<LinkInfo> out;
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  if (page >= pages.size()) return out;
  auto obj = store.resolve(pages[page]);
  if (!obj || !*obj) return out;
  const Dictionary* pd = (*obj)->dict_or_stream_dict();
  if (pd == nullptr) return out;
  const PdfObject* av = pd->get("Annots");
  if (av == nullptr) return out;
  const PdfObject annots = toc::resolve_value(store, *av);
  const core::Array* arr = annots.as_array();
  if (arr == nullptr) return out;
  // Built only once /Annots has proved to be an array, and then shared by all links of the page.
  const names::PageIndexMap map = names::page_index_map(store);
  names::Destinations dests(store, map);
  for (const PdfObject& item : *arr) {
    if (const Dictionary* d = item.as_dict()) {
      if (is_link(*d)) out.push_back(read_link(store, dests, *d, 0));
    } else if (auto r = item.as_ref()) {
      auto annot = store.resolve(*r);
      // An annotation that cannot be resolved is skipped, so the remaining links are still listed.
      if (!annot || !*annot) continue;
      const Dictionary* d = (*annot)->dict_or_stream_dict();
      if (d != nullptr && is_link(*d)) out.push_back(read_link(store, dests, *d, r->num));
    }
  }
  return out;
}

core::Result<core::ObjectRef> insert_link(core::DocumentStore& store, std::uint64_t page,
                                          const std::array<double, 4>& rect, const LinkTarget& target) {
  const NewLink link{rect, target};
  auto added = insert_links(store, page, std::span(&link, 1));
  if (!added) return core::fail(std::move(added.error()));
  // One link went in, so a successful result holds exactly one reference.
  return added->front();
}

core::Result<std::vector<core::ObjectRef>> insert_links(core::DocumentStore& store, std::uint64_t page,
                                                        std::span<const NewLink> links) {
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  return insert_links(store, page, links, pages);
}

core::Result<std::vector<core::ObjectRef>> insert_links(core::DocumentStore& store, std::uint64_t page,
                                                        std::span<const NewLink> links,
                                                        std::span<const core::ObjectRef> pages) {
  // Every rectangle is checked before the first object is added, so a bad one late in the list
  // leaves the store as it was.
  for (const NewLink& link : links) {
    if (auto ok = edit_util::require_finite(link.rect); !ok) return core::fail(std::move(ok.error()));
  }
  if (page >= pages.size()) return core::fail(core::CoreError::invalid_argument("page index out of range"));
  // The page is checked before anything is added.
  auto target_page = page_object(store, page, pages);
  if (!target_page) return core::fail(std::move(target_page.error()));
  std::vector<core::ObjectRef> added;
  // Follows the page check, so an empty list still fails for a bad page, and for a good one
  // /Annots is not rewritten.
  if (links.empty()) return added;
  added.reserve(links.size());
  for (const NewLink& link : links) {
    Dictionary annot;
    annot.set("Type", PdfObject::name("Annot"));
    annot.set("Subtype", PdfObject::name("Link"));
    annot.set("Rect", PdfObject(core::Array{PdfObject(link.rect[0]), PdfObject(link.rect[1]),
                                            PdfObject(link.rect[2]), PdfObject(link.rect[3])}));
    annot.set("Border", PdfObject(core::Array{PdfObject(0), PdfObject(0), PdfObject(0)}));
    if (const auto* uri = std::get_if<Uri>(&link.target)) {
      Dictionary action;
      action.set("Type", PdfObject::name("Action"));
      action.set("S", PdfObject::name("URI"));
      action.set("URI", PdfObject::string(uri->uri));
      annot.set("A", PdfObject(std::move(action)));
    } else if (const auto* go = std::get_if<Goto>(&link.target)) {
      if (go->page >= 0 && static_cast<std::size_t>(go->page) < pages.size()) {
        // The nulls stand for left, top and zoom; in an /XYZ destination null means that the
        // viewer keeps its current value.
        annot.set("Dest", PdfObject(core::Array{PdfObject(pages[static_cast<std::size_t>(go->page)]),
                                                PdfObject::name("XYZ"), PdfObject(), PdfObject(), PdfObject()}));
      }
    }
    // The annotation becomes an object first because /Annots needs its reference.
    auto ref = store.add_object(PdfObject(std::move(annot)));
    if (!ref) return core::fail(std::move(ref.error()));
    added.push_back(*ref);
  }
  Dictionary pd = *target_page->object->dict_or_stream_dict();
  core::Array list;
  if (const PdfObject* av = pd.get("Annots")) {
    const PdfObject annots = toc::resolve_value(store, *av);
    // An existing list is copied so that the new links follow it; an /Annots that is no array is
    // replaced by a list of the new links alone.
    if (const core::Array* a = annots.as_array()) list = *a;
  }
  for (const core::ObjectRef& ref : added) list.emplace_back(ref);
  pd.set("Annots", PdfObject(std::move(list)));
  if (auto ok = toc::write_dict_back(store, target_page->ref.num, *target_page->object, std::move(pd)); !ok)
    return core::fail(std::move(ok.error()));
  return added;
}

core::Status delete_link(core::DocumentStore& store, std::uint64_t page, std::uint32_t xref) {
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  auto target_page = page_object(store, page, pages);
  if (!target_page) return core::fail(std::move(target_page.error()));
  Dictionary pd = *target_page->object->dict_or_stream_dict();
  const PdfObject* av = pd.get("Annots");
  if (av == nullptr) return {};
  const PdfObject annots = toc::resolve_value(store, *av);
  const core::Array* arr = annots.as_array();
  if (arr == nullptr) return {};
  // The number must be referenced by this page's own list; otherwise a caller could delete an
  // object that belongs elsewhere.
  const bool listed = std::ranges::any_of(*arr, [&](const PdfObject& item) {
    auto r = item.as_ref();
    return r && r->num == xref;
  });
  if (!listed) return {};
  auto annot = store.resolve(core::ObjectRef{xref, 0});
  if (!annot || !*annot || (*annot)->dict_or_stream_dict() == nullptr || !is_link(*(*annot)->dict_or_stream_dict()))
    return {};
  core::Array kept;
  kept.reserve(arr->size());
  for (const PdfObject& item : *arr) {
    auto r = item.as_ref();
    // Drops each reference to the number, repeated ones included, and keeps direct dictionaries,
    // which have no number.
    if (!r || r->num != xref) kept.push_back(item);
  }
  pd.set("Annots", PdfObject(std::move(kept)));
  if (auto ok = toc::write_dict_back(store, target_page->ref.num, *target_page->object, std::move(pd)); !ok)
    return ok;
  // Runs last: if the write back fails, the object still exists and the page's list still points
  // to something.
  return store.delete_object(xref);
}

}  // namespace pagewren::edit::links
