// Redaction of a page's content (see redact.h): the trace, the plan, the
// checks and new objects, then the writes.
#include "edit/redact.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "content/content_trace.h"
#include "core/filters.h"
#include "core/pagetree.h"
#include "edit/content_streams.h"
#include "edit/redact_filter.h"
#include "edit/redact_image.h"
#include "edit/redact_plan.h"
#include "edit/redact_struct.h"
#include "edit/redact_versions.h"

namespace pagewren::edit::redact {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

namespace {

// The page's content streams decoded and joined by line feeds; a stream that
// cannot be decoded is left out.
core::Result<core::SharedBytes> page_content(core::DocumentStore& store, const Dictionary& page) {
  core::Bytes out;
  auto append = [&](const PdfObject& item) -> core::Status {
    const core::PdfStream* s = item.as_stream();
    if (s == nullptr) return {};
    auto data = store.stream_data(*s);
    if (!data || data->is_image()) return {};
    if (out.size() + 1 + data->data.size() > content::interp::kMaxPageContentBytes) {
      return core::fail(CoreError::limit_exceeded(core::LimitKind::DecompressedStream));
    }
    if (!out.empty()) out.push_back('\n');
    out += data->data;
    return {};
  };
  auto contents = store.dict_get(page, "Contents");
  if (contents && *contents) {
    if (const core::Array* a = (*contents)->as_array()) {
      for (const PdfObject& item : *a) {
        if (auto r = item.as_ref()) {
          auto resolved = store.resolve(*r);
          if (!resolved || !*resolved) continue;
          if (auto s = append(**resolved); !s) return std::unexpected(std::move(s.error()));
        } else if (auto s = append(item); !s) {
          return std::unexpected(std::move(s.error()));
        }
      }
    } else if (auto s = append(**contents); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  return core::make_shared_bytes(std::move(out));
}

// The change-set entry of an object as a record was read from it: null
// when the object came from the file.
core::SharedObject as_changed(core::DocumentStore& store, std::uint32_t number) {
  auto e = store.change_set_lookup(number);
  return e ? (e->object ? e->object : std::make_shared<const PdfObject>()) : nullptr;
}

// What a record of content owners was worked out from: the page list, and
// each object it read (pages, and what their /Contents references name) as
// the change set held it. While these are the same, so is the record.
struct OwnerSources {
  std::vector<core::ObjectRef> pages;
  std::unordered_map<std::uint32_t, core::SharedObject> objects;
  // The content objects each page listed (sorted, each once).
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> listings;
  bool reusable = true;  // false when /Contents went through a chain of references
  // The store's epoch when the objects were last found to hold: only those
  // written since need a look (all of them when the store cannot tell).
  std::optional<std::uint64_t> checked_at;

  void note(core::DocumentStore& store, std::uint32_t number) { objects[number] = as_changed(store, number); }
};

// The objects a page's /Contents names: a reference (and, when it is an
// array, the references in it), or the references of a direct array.
std::vector<std::uint32_t> content_objects(core::DocumentStore& store, const Dictionary& page,
                                           OwnerSources* sources = nullptr) {
  std::vector<std::uint32_t> out;
  const PdfObject* c = page.get("Contents");
  if (c == nullptr) return out;
  const core::Array* items = c->as_array();
  core::SharedObject held;
  if (auto r = c->as_ref()) {
    out.push_back(r->num);
    if (sources != nullptr) {
      sources->note(store, r->num);
      auto direct = store.load_object(r->num);
      if (direct && *direct && (*direct)->is_ref()) sources->reusable = false;
    }
    if (auto o = store.resolve(*r); o && *o) {
      held = *o;
      items = held->as_array();
    }
  }
  if (items != nullptr) {
    for (const PdfObject& item : *items) {
      if (auto r = item.as_ref()) out.push_back(r->num);
    }
  }
  return out;
}

// The pages of the document and how many of them list each content
// object. Worked out once and kept in the store for the redactions of the
// document's further pages: a redaction brings it up to date after its own
// writes; after any other edit it is checked against what it was worked out
// from and worked out again only when that changed.
struct ContentOwners {
  std::unordered_set<std::uint32_t> pages;
  std::unordered_map<std::uint32_t, std::uint32_t> listed;  // content object -> pages listing it
  OwnerSources sources;
};

constexpr core::ObjectRef kDocumentKey{0, 0};

// The content objects a page lists, sorted and each once.
std::vector<std::uint32_t> listing(core::DocumentStore& store, const Dictionary& page, OwnerSources* sources) {
  std::vector<std::uint32_t> numbers = content_objects(store, page, sources);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// Whether the record still holds: the same pages, and every object it read
// unchanged, or a page changed in other entries than the content it lists
// (an annotation added, say), which the record then takes as it is now.
// Only the objects written since the last check are looked at, so a run
// over every page of a long document does not check every page each time.
bool still_holds(core::DocumentStore& store, OwnerSources& sources) {
  if (!sources.reusable || core::pagetree::page_refs(store) != sources.pages) return false;
  const std::uint64_t epoch = store.epoch();
  auto holds = [&](std::uint32_t number, core::SharedObject& seen) {
    core::SharedObject now = as_changed(store, number);
    if (now == seen) return true;
    auto listed = sources.listings.find(number);
    if (listed == sources.listings.end() || now == nullptr || now->is_null()) return false;
    const Dictionary* d = now->dict_or_stream_dict();
    if (d == nullptr) return false;
    const PdfObject* c = d->get("Contents");
    // A /Contents reference that the record did not read would have to be
    // read first: worked out again instead.
    if (c != nullptr && c->is_ref() && !sources.objects.contains(c->as_ref()->num)) return false;
    if (listing(store, *d, nullptr) != listed->second) return false;
    seen = std::move(now);
    return true;
  };
  std::optional<std::vector<std::uint32_t>> written;
  if (sources.checked_at) written = store.written_since(*sources.checked_at);
  if (written) {
    for (std::uint32_t number : *written) {
      auto it = sources.objects.find(number);
      if (it != sources.objects.end() && !holds(number, it->second)) return false;
    }
  } else {
    for (auto& [number, seen] : sources.objects) {
      if (!holds(number, seen)) return false;
    }
  }
  sources.checked_at = epoch;
  return true;
}

// The record is made here, never const, and only redactions (under the
// store's edit mutex) read or change it.
std::shared_ptr<ContentOwners> content_owners(core::DocumentStore& store) {
  if (auto kept = store.derived_value(kDocumentKey, core::DerivedKind::ContentOwners)) {
    return std::const_pointer_cast<ContentOwners>(std::static_pointer_cast<const ContentOwners>(kept));
  }
  if (auto last = store.last_derived_value(kDocumentKey, core::DerivedKind::ContentOwners)) {
    auto owners = std::const_pointer_cast<ContentOwners>(std::static_pointer_cast<const ContentOwners>(last));
    if (still_holds(store, owners->sources)) return owners;
  }
  auto out = std::make_shared<ContentOwners>();
  std::vector<std::uint32_t> numbers;
  out->sources.checked_at = store.epoch();
  out->sources.pages = core::pagetree::page_refs(store);
  for (core::ObjectRef page : out->sources.pages) {
    if (!out->pages.insert(page.num).second) continue;
    out->sources.note(store, page.num);
    auto o = store.resolve(page);
    if (!o || !*o) continue;
    const Dictionary* d = (*o)->dict_or_stream_dict();
    if (d == nullptr) continue;
    numbers = listing(store, *d, &out->sources);
    for (std::uint32_t n : numbers) ++out->listed[n];
    out->sources.listings[page.num] = std::move(numbers);
  }
  return out;
}

// What the page shows: its media box and crop box together.
core::Rect visible_box(core::DocumentStore& store, core::ObjectRef page) {
  const core::Rect m = core::normalized(core::pagetree::mediabox(store, page));
  const core::Rect c = core::normalized(core::pagetree::cropbox(store, page));
  return core::Rect{std::min(m.x0, c.x0), std::min(m.y0, c.y0), std::max(m.x1, c.x1), std::max(m.y1, c.y1)};
}

// Whether an object other than `except` refers to object `number`. Reads
// every object of the document.
bool referred_elsewhere(core::DocumentStore& store, std::uint32_t number, std::uint32_t except) {
  std::vector<const PdfObject*> stack;
  for (std::uint32_t n : store.object_numbers()) {
    if (n == except || n == number) continue;
    auto loaded = store.load_object(n);
    if (!loaded || !*loaded) continue;
    if (any_reference(**loaded, stack, [number](std::uint32_t r) { return r == number; })) return true;
  }
  return false;
}

// The resources a traced content looks names up in: a form's own, else
// those of the content that drew it.
Dictionary content_resources(core::DocumentStore& store, const content::interp::ContentTrace& trace,
                             std::uint32_t c, const Dictionary& page_resources) {
  for (int depth = 0; c != 0 && c < trace.contents.size() && depth < 64; ++depth) {
    const content::interp::TracedContent& tc = trace.contents[c];
    if (tc.form) {
      if (auto form = store.resolve(*tc.form, 0); form && *form && (*form)->dict_or_stream_dict()) {
        auto res = store.dict_get(*(*form)->dict_or_stream_dict(), "Resources");
        if (res && *res && (*res)->dict_or_stream_dict()) return *(*res)->dict_or_stream_dict();
      }
    }
    if (!tc.parent || *tc.parent >= c) break;
    c = *tc.parent;
  }
  return page_resources;
}

// Inline images under the areas in part: blanked and written anew.
core::Status blank_inline_images(core::DocumentStore& store, const content::interp::ContentTrace& trace, Plan& plan,
                                 const Dictionary& page_resources) {
  for (const InlineBlank& b : plan.inline_images) {
    const content::interp::TracedContent& tc = trace.contents[b.content];
    ContentEdits* e = plan.edits_of(trace, b.content);
    if (!tc.bytes || e == nullptr) continue;
    auto text = blanked_inline_image(store, *tc.bytes, b.op, content_resources(store, trace, b.content, page_resources),
                                     b.ctm, plan.area_sets[b.area_set]);
    if (!text) return std::unexpected(std::move(text.error()));
    e->replace[b.op] = std::move(*text);
  }
  return {};
}

// The page's new content as a Flate-encoded stream: held and saved
// uncompressed, the content of a long document's redacted pages would take
// several times the memory and file size it had.
PdfObject content_stream(const std::string& body) {
  PdfObject stream = edit::resources::new_stream_object(core::filters::deflate_encode(body));
  stream.as_stream_mut()->dict.set("Filter", PdfObject::name("FlateDecode"));
  return stream;
}

}  // namespace

core::Status redact_page(const core::StoreHandle& store_handle, core::ObjectRef page,
                         std::span<const RedactArea> areas, std::string_view overlay,
                         const std::function<core::Status()>& then, ImageMode image_mode,
                         std::span<const std::pair<core::Name, core::PdfObject>> overlay_fonts) {
  core::DocumentStore& store = *store_handle;
  auto edit_lock = store.lock_edits();

  std::vector<core::Rect> rects;
  for (const RedactArea& a : areas) {
    const core::Rect r = core::normalized(a.rect);
    if (r.x1 - r.x0 > 0.0 && r.y1 - r.y0 > 0.0) rects.push_back(r);
  }

  auto page_object = store.resolve(page);
  if (!page_object) return std::unexpected(std::move(page_object.error()));
  const Dictionary* page_dict = *page_object ? (*page_object)->dict_or_stream_dict() : nullptr;
  if (page_dict == nullptr) return core::fail(CoreError::invalid_argument("page is not a dictionary"));
  Dictionary new_page = *page_dict;

  // Everything is worked out before the first write.
  auto content = page_content(store, new_page);
  if (!content) return std::unexpected(std::move(content.error()));
  const content::interp::TracedPage traced = content::interp::trace_page(store_handle, new_page, *content);
  const core::Dictionary resources = content::interp::page_resources(store, new_page);
  Plan plan = build_plan(traced, rects, visible_box(store, page), image_mode);
  if (plan.refusal) return core::fail(CoreError::redaction_failed(*plan.refusal));
  if (auto s = blank_inline_images(store, traced.trace, plan, resources); !s) return s;
  const PagePrivacy privacy(store, traced.trace, page);
  auto images = plan_image_writes(store, plan, rects, privacy);
  if (!images) return std::unexpected(std::move(images.error()));
  Versions versions = plan_versions(store, traced.trace, plan, *images, privacy, resources);
  std::vector<TouchedSection> sections;
  for (const auto& [c, mcid] : plan.touched_mcids) {
    const content::interp::TracedContent& tc = traced.trace.contents[c];
    if (c == 0) {
      sections.push_back(TouchedSection{page.num, mcid});
    } else if (tc.form && !tc.pattern) {
      sections.push_back(TouchedSection{*tc.form, mcid});
    }
  }
  const auto elements = stripped_elements(store, sections);
  // The page's thumbnail shows what was under the areas.
  std::optional<std::uint32_t> thumb;
  if (const PdfObject* t = new_page.get("Thumb")) {
    if (auto r = t->as_ref(); r && !referred_elsewhere(store, r->num, page.num)) thumb = r->num;
    new_page.remove("Thumb");
  }
  for (ContentWrite& w : versions.writes) {
    if (!w.number) continue;
    if (auto it = images->removals.find(*w.number); it != images->removals.end()) {
      apply_removals(w.dict, it->second);
      images->removals.erase(it);
    }
  }

  SaveNesting nesting;
  std::string body = rewrite_content(**content, versions.page, &nesting);
  if (!overlay.empty() && !body.empty()) {
    // The fills are drawn in default user space, whatever state the content
    // leaves behind (a page may end inside a cm of its own).
    if (!body.empty() && body.back() == '\n') body.pop_back();
    body = content_streams::wrapped(body, nesting.unopened_restores, nesting.left_open);
  } else if (body.empty() || body.back() != '\n') {
    body.push_back('\n');
  }
  body.append(overlay);

  // Old content objects that another page lists stay.
  std::vector<std::uint32_t> old_contents = content_objects(store, new_page);
  std::sort(old_contents.begin(), old_contents.end());
  old_contents.erase(std::unique(old_contents.begin(), old_contents.end()), old_contents.end());
  const std::shared_ptr<ContentOwners> owners = content_owners(store);
  const std::uint32_t own = owners->pages.contains(page.num) ? 1 : 0;
  std::unordered_set<std::uint32_t> keep;
  for (std::uint32_t n : old_contents) {
    if (auto it = owners->listed.find(n); it != owners->listed.end() && it->second > own) keep.insert(n);
  }
  if (auto it = images->removals.find(page.num); it != images->removals.end()) {
    apply_removals(new_page, it->second);
    images->removals.erase(it);
  }

  // ---- writes ----
  for (StreamWrite& w : images->streams) {
    if (auto s = store.put_stream(w.number, std::move(w.dict), std::move(w.bytes), true); !s) return s;
  }
  // Copies and forms, each after the objects it names.
  std::vector<std::uint32_t> numbers;
  for (ContentWrite& w : versions.writes) {
    Dictionary dict = finished_dict(w, numbers);
    if (w.number) {
      if (auto s = store.put_stream(*w.number, std::move(dict), std::move(w.bytes), w.encoded); !s) return s;
      numbers.push_back(*w.number);
      continue;
    }
    auto copy = store.add_object(PdfObject(
        core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(w.bytes))}, std::move(dict)}));
    if (!copy) return std::unexpected(std::move(copy.error()));
    numbers.push_back(copy->num);
  }
  if (versions.page_resources) {
    ContentWrite own;
    own.resources = std::move(versions.page_resources);
    own.xobjects = std::move(versions.page_xobjects);
    own.patterns = std::move(versions.page_patterns);
    const Dictionary holder = finished_dict(own, numbers);
    new_page.set("Resources", *holder.get("Resources"));
  }
  if (!overlay_fonts.empty()) {
    Dictionary res;
    if (const PdfObject* own = new_page.get("Resources"); own != nullptr && own->as_dict() != nullptr) {
      res = *own->as_dict();
    } else {
      res = resources;
    }
    Dictionary fonts;
    if (auto f = store.dict_get(res, "Font"); f && *f && (*f)->dict_or_stream_dict()) fonts = *(*f)->dict_or_stream_dict();
    for (const auto& [name, font] : overlay_fonts) fonts.set(name, font);
    res.set("Font", PdfObject(std::move(fonts)));
    new_page.set("Resources", PdfObject(std::move(res)));
  }
  for (const auto& [owner, removals] : images->removals) {
    auto o = store.resolve(owner, 0);
    if (!o || !*o) continue;
    PdfObject copy = **o;
    Dictionary* d = copy.dict_or_stream_dict_mut();
    if (d == nullptr) continue;
    apply_removals(*d, removals);
    if (auto s = store.update_object(owner, std::move(copy)); !s) return s;
  }
  for (std::uint32_t n : images->deletions) {
    if (auto s = store.delete_object(n); !s) return s;
  }
  for (const auto& [n, element] : elements) {
    if (auto s = store.update_object(n, element); !s) return s;
  }
  if (thumb) {
    if (auto s = store.delete_object(*thumb); !s) return s;
  }
  auto added = store.add_object(content_stream(body));
  if (!added) return std::unexpected(std::move(added.error()));
  new_page.set("Contents", PdfObject(*added));
  if (auto s = store.update_object(page.num, PdfObject(std::move(new_page))); !s) return s;
  for (std::uint32_t n : old_contents) {
    if (keep.contains(n) || n == added->num) continue;
    if (auto s = store.delete_object(n); !s) return s;
  }
  // The page now lists the new stream alone (the writes above made the kept
  // record stale: it is brought up to date and kept again).
  if (own != 0) {
    for (std::uint32_t n : old_contents) {
      if (auto it = owners->listed.find(n); it != owners->listed.end() && --it->second == 0) owners->listed.erase(it);
    }
    owners->listed[added->num] = 1;
  }
  if (then) {
    if (auto s = then(); !s) return s;
  }
  // What the record now rests on: the page as written, its new content, and
  // no longer the old content objects that went.
  if (own != 0) {
    owners->sources.note(store, page.num);
    owners->sources.note(store, added->num);
    owners->sources.listings[page.num] = {added->num};
    for (std::uint32_t n : old_contents) {
      if (!keep.contains(n)) owners->sources.objects.erase(n);
    }
  }
  store.keep_derived_value(kDocumentKey, core::DerivedKind::ContentOwners, owners, store.epoch());
  return {};
}

}  // namespace pagewren::edit::redact
