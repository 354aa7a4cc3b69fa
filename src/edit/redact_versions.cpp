// The versions of forms a redacted page draws (see redact_versions.h).
#include "edit/redact_versions.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "image/image_page.h"

namespace pagewren::edit::redact {

using content::interp::ContentTrace;
using content::interp::TracedContent;
using core::Dictionary;
using core::PdfObject;

namespace {

// Turns the plan's edits per traced content into a list of objects to write. Image copies are
// queued first, then form runs are planned from the highest content index down, so that a run
// knows the new targets of what it draws before its own bytes are rewritten; the page, content 0,
// comes last. A changed child makes its parent change too whenever the child ends up under a new
// name. The planner moves data out of the image writes and out of its own lists, so an instance
// serves one run.
class VersionPlanner {
 public:
  VersionPlanner(core::DocumentStore& store, const ContentTrace& trace, const Plan& plan, ImageWrites& images,
                 const PagePrivacy& privacy, const Dictionary& page_resources)
      : store_(store), trace_(trace), plan_(plan), images_(images), privacy_(privacy),
        resources_(trace.contents.size()), children_(trace.contents.size()), drawn_as_(trace.contents.size()) {
    if (!resources_.empty()) resources_[0] = page_resources;
    for (std::uint32_t c = 1; c < trace_.contents.size(); ++c) {
      const TracedContent& tc = trace_.contents[c];
      // Only a parent with a lower index is linked; every loop that goes from high to low index
      // relies on this to meet children before their parents.
      if (tc.parent && *tc.parent < c) children_[*tc.parent].push_back(c);
    }
    for (std::uint32_t n : images_.deletions) deleted_.insert(n);
  }

  Versions run() {
    Versions out;
    if (trace_.contents.empty()) return out;
    // Must come first: the number of image writes fixes the indices of the form writes, and the
    // image renames recorded here decide which contents count as touched.
    add_image_copies();
    mark_touched();
    // A form rewritten in place whose run on the page turns out unchanged
    // (what changed below it was rewritten in place too) would show that
    // run the version: then the form is planned again without that.
    std::set<std::uint32_t> not_in_place;
    // Each failed attempt adds a form that was not in the set, because a form in the set is never
    // rewritten in place again. There are fewer forms than contents, so the bound leaves room for
    // an attempt that succeeds.
    for (std::size_t attempt = 0; attempt <= trace_.contents.size(); ++attempt) {
      auto broken = plan_forms(not_in_place);
      if (!broken) break;
      not_in_place.insert(*broken);
    }
    out.page = plan_.runs[0];
    Added added, patterns;
    add_renames(0, out.page, added, patterns);
    if (!added.empty() || !patterns.empty()) {
      out.page_resources = with_own_xobjects(0);
      out.page_xobjects = std::move(added);
      out.page_patterns = std::move(patterns);
    }
    // An added target is an index into this joined list, so images must stay ahead of forms: with
    // three image writes, the second form write has target 4 and lands at index 4.
    out.writes = std::move(image_writes_);
    for (ContentWrite& w : form_writes_) out.writes.push_back(std::move(w));
    return out;
  }

 private:
  // One operator to be pointed at a new target; the name is the one it uses now, from which the
  // new one is formed.
  struct Rename {
    std::uint32_t op = 0;
    core::Name name;
    Target target;
    bool pattern = false;  // a name of /Pattern, not /XObject
  };
  using Added = std::vector<std::pair<core::Name, Target>>;

  void add_image_copies() {
    for (ImageCopy& copy : images_.copies) {
      std::optional<std::pair<core::Name, Target>> mask;
      if (copy.mask) {
        // The mask is queued before its image, and its index is read before the push, so the
        // image's write can refer to it.
        mask.emplace(copy.mask_key, Target{true, static_cast<std::uint32_t>(image_writes_.size())});
        image_writes_.push_back(ContentWrite{std::nullopt, std::move(copy.mask->dict), std::move(copy.mask->bytes),
                                             true, std::nullopt, {}, {}, std::nullopt});
      }
      // An image written under its own number is still reached by its old name, so no rename is
      // recorded.
      if (copy.in_place) {
        image_writes_.push_back(ContentWrite{copy.in_place, std::move(copy.image.dict), std::move(copy.image.bytes),
                                             true, std::nullopt, {}, {}, mask});
        continue;
      }
      const Target t{true, static_cast<std::uint32_t>(image_writes_.size())};
      image_writes_.push_back(ContentWrite{std::nullopt, std::move(copy.image.dict), std::move(copy.image.bytes), true,
                                           std::nullopt, {}, {}, mask});
      if (copy.content < trace_.contents.size()) image_renames_[copy.content].push_back(Rename{copy.op, copy.name, t});
    }
    images_.copies.clear();
  }

  // Whether a content can get a version of its own: it needs an object number, bytes to rewrite,
  // and a Do that the plan keeps. The cells of tiling patterns pass through here as well as forms.
  bool form_run(std::uint32_t c) const {
    const TracedContent& tc = trace_.contents[c];
    return tc.parent && tc.form && tc.bytes && plan_.reached[c];
  }

  // Whether a run may change: it loses something, draws an image copy, or
  // a run below it may change.
  void mark_touched() {
    touched_.assign(trace_.contents.size(), false);
    // Going down, the children's flags are settled before their parent reads them. The flag may be
    // set for a run that later proves unchanged, never the other way round; plan_forms checks for
    // that case at its end.
    for (std::size_t c = trace_.contents.size(); c-- > 0;) {
      bool t = !plan_.runs[c].empty() || image_renames_.contains(static_cast<std::uint32_t>(c));
      for (std::uint32_t k : children_[c]) t = t || (form_run(k) && touched_[k]);
      touched_[c] = t;
    }
    for (std::uint32_t c = 1; c < trace_.contents.size(); ++c) {
      // One untouched run is enough to bar the form from being rewritten in place, as that run
      // still needs the old content.
      if (form_run(c) && !touched_[c]) kept_whole_.insert(*trace_.contents[c].form);
    }
    for (const content::interp::TracedXObject& x : trace_.xobjects) {
      if (x.run && *x.run < drawn_as_.size()) drawn_as_[*x.run] = x.name;
    }
    for (const content::interp::TracedPattern& p : trace_.patterns) {
      if (p.run && *p.run < drawn_as_.size()) drawn_as_[*p.run] = p.name;
    }
  }

  // Every run of the form on the page may change.
  bool every_run_touched(std::uint32_t form) const { return !kept_whole_.contains(form); }

  // The resources a content looked names up in.
  const Dictionary& resources_of(std::uint32_t c) {
    // Kept after the first lookup. The vector is not resized after construction, so the returned
    // reference stays valid.
    if (resources_[c]) return *resources_[c];
    const TracedContent& tc = trace_.contents[c];
    std::optional<Dictionary> own;
    if (tc.form) {
      if (auto form = store_.resolve(*tc.form, 0); form && *form && (*form)->dict_or_stream_dict()) {
        own = image::getpixmap::dict_entry_dict(store_, *(*form)->dict_or_stream_dict(), "Resources");
      }
    }
    // A form without its own /Resources uses those of the content that draws it; the parent's
    // index is lower, so the recursion ends.
    if (!own && tc.parent && *tc.parent < c) own = resources_of(*tc.parent);
    resources_[c] = own ? std::move(*own) : Dictionary{};
    return *resources_[c];
  }

  // A direct copy of a content's resources with a direct /XObject (and
  // /Pattern, when it has one), without entries naming images that the
  // redaction deletes.
  Dictionary with_own_xobjects(std::uint32_t c) {
    Dictionary res = resources_of(c);
    Dictionary xobjects = image::getpixmap::dict_entry_dict(store_, res, "XObject").value_or(Dictionary{});
    // Names are gathered first and removed afterwards, so the dictionary is not changed while it
    // is being walked.
    std::vector<core::Name> gone;
    for (const auto& [key, value] : xobjects) {
      if (auto r = value.as_ref(); r && deleted_.contains(r->num)) gone.push_back(key);
    }
    for (const core::Name& key : gone) xobjects.remove(key);
    res.set("XObject", PdfObject(std::move(xobjects)));
    if (auto patterns = image::getpixmap::dict_entry_dict(store_, res, "Pattern")) {
      res.set("Pattern", PdfObject(std::move(*patterns)));
    }
    return res;
  }

  // A name for `target` that the content's /XObject (or /Pattern) does not
  // use yet.
  core::Name fresh_name(std::uint32_t c, const core::Name& base, const Target& target, const Added& added,
                        bool pattern = false) {
    const std::optional<Dictionary> xobjects =
        image::getpixmap::dict_entry_dict(store_, resources_of(c), pattern ? "Pattern" : "XObject");
    std::string stem(base.begin(), base.end());
    // Name Fm0 with target value 4 becomes Fm0_r4, or Fm0_r4_1 when the first is taken.
    stem += "_r" + std::to_string(target.value);
    for (std::uint32_t k = 0;; ++k) {
      std::string name = k == 0 ? stem : stem + "_" + std::to_string(k);
      const core::Name candidate(name);
      bool free = !(xobjects && xobjects->contains(candidate));
      for (const auto& [n, t] : added) {
        // A name already added for the same target may be used again, so two draws of one version
        // share one entry.
        if (n == candidate) free = free && t == target;
      }
      if (free) return candidate;
    }
  }

  // Renames the Do operators of a content that draw an image copy or a
  // new version of a form, noting the entries its resources need.
  void add_renames(std::uint32_t c, ContentEdits& edits, Added& added, Added& patterns) {
    std::vector<Rename> renames;
    if (auto it = image_renames_.find(c); it != image_renames_.end()) renames = it->second;
    for (std::uint32_t k : children_[c]) {
      // A run without a target draws its form as it was and keeps its name.
      if (!form_run(k) || !run_target_[k]) continue;
      const Target t = *run_target_[k];
      // Rewritten in place: the name it is drawn by still leads to it.
      if (!t.added && t.value == *trace_.contents[k].form) continue;
      renames.push_back(Rename{trace_.contents[k].parent_op, drawn_as_[k], t, trace_.contents[k].pattern});
    }
    for (const Rename& r : renames) {
      Added& list = r.pattern ? patterns : added;
      core::Name name = fresh_name(c, r.name, r.target, list, r.pattern);
      bool known = false;
      for (const auto& [n, t] : list) known = known || n == name;
      if (!known) list.emplace_back(name, r.target);
      // This entry makes the edits non-empty, which is how a change in a child reaches a parent
      // that loses nothing itself.
      edits.rename[r.op] = std::move(name);
    }
  }

  // Plans the versions of every changed form run, bottom up; gives a form
  // rewritten in place that one of its runs still needs as it was.
  std::optional<std::uint32_t> plan_forms(const std::set<std::uint32_t>& not_in_place) {
    // Results of an earlier attempt are dropped, since ruling out one in-place form can change
    // names and indices above it.
    form_writes_.clear();
    run_target_.assign(trace_.contents.size(), std::nullopt);
    std::map<std::uint32_t, std::map<std::string, Target>> versions;
    std::set<std::uint32_t> in_place;
    for (std::size_t i = trace_.contents.size(); i-- > 1;) {
      const auto c = static_cast<std::uint32_t>(i);
      if (!form_run(c)) continue;
      const std::uint32_t form = *trace_.contents[c].form;
      ContentEdits edits = plan_.runs[c];
      Added added, patterns;
      add_renames(c, edits, added, patterns);
      if (edits.empty()) continue;
      std::string bytes = rewrite_content(*trace_.contents[c].bytes, edits);
      // Runs of a form share a version only when both the bytes and the added entries agree. The
      // separator tells /XObject entries from /Pattern ones; "+4" stands for write 4 and "=12" for
      // object 12.
      std::string key = bytes;
      for (const Added* list : {&added, &patterns}) {
        for (const auto& [name, t] : *list) {
          key += list == &added ? '\0' : '\1';
          key.append(name.begin(), name.end());
          key += (t.added ? "+" : "=") + std::to_string(t.value);
        }
      }
      auto& known = versions[form];
      if (auto it = known.find(key); it != known.end()) {
        run_target_[c] = it->second;
        continue;
      }
      auto object = store_.resolve(form, 0);
      if (!object || !*object || !(*object)->is_stream()) continue;
      ContentWrite w;
      w.dict = (*object)->as_stream()->dict;
      // The rewritten bytes are stored as they are, so the old filter entries must go; the length
      // is taken before the bytes are moved away.
      w.dict.remove("Filter");
      w.dict.remove("DecodeParms");
      w.dict.set("Length", PdfObject(static_cast<std::int64_t>(bytes.size())));
      w.bytes = std::move(bytes);
      if (!added.empty() || !patterns.empty()) {
        w.resources = with_own_xobjects(c);
        w.xobjects = std::move(added);
        w.patterns = std::move(patterns);
      }
      Target t;
      // Only the first version planned may take the form's own number. If runs 2 and 5 of form 12
      // lose different things, run 5 is planned first and may become object 12, while run 2 gets
      // an added object.
      if (known.empty() && !not_in_place.contains(form) && every_run_touched(form) && privacy_.is_private(form)) {
        w.number = form;
        t = Target{false, form};
        in_place.insert(form);
      } else {
        // Added after the image copies.
        t = Target{true, static_cast<std::uint32_t>(image_writes_.size() + form_writes_.size())};
      }
      form_writes_.push_back(std::move(w));
      known.emplace(std::move(key), t);
      run_target_[c] = t;
    }
    // A run without a target would now show the in-place version, so its form is reported and the
    // caller plans again.
    for (std::uint32_t c = 1; c < trace_.contents.size(); ++c) {
      const auto& form = trace_.contents[c].form;
      if (form_run(c) && in_place.contains(*form) && !run_target_[c]) return *form;
    }
    return std::nullopt;
  }

  core::DocumentStore& store_;
  const ContentTrace& trace_;
  const Plan& plan_;
  ImageWrites& images_;
  const PagePrivacy& privacy_;
  std::vector<std::optional<Dictionary>> resources_;
  std::vector<std::vector<std::uint32_t>> children_;
  std::unordered_set<std::uint32_t> deleted_;
  std::map<std::uint32_t, std::vector<Rename>> image_renames_;
  std::vector<bool> touched_;
  std::unordered_set<std::uint32_t> kept_whole_;  // forms with a run that cannot change
  std::vector<core::Name> drawn_as_;              // per run: the name its Do used
  // Per run: the version it draws, or none when it stays unchanged.
  std::vector<std::optional<Target>> run_target_;
  std::vector<ContentWrite> image_writes_;
  std::vector<ContentWrite> form_writes_;
};

}  // namespace

// Empties the copies in `images` by moving them into the result, unless the trace has no contents.
Versions plan_versions(core::DocumentStore& store, const ContentTrace& trace, const Plan& plan, ImageWrites& images,
                       const PagePrivacy& privacy, const Dictionary& page_resources) {
  return VersionPlanner(store, trace, plan, images, privacy, page_resources).run();
}

// Completes a write's dictionary once every added object has its number: `numbers` is indexed like
// the list of writes, so it must cover every added target used here, or at() throws.
Dictionary finished_dict(const ContentWrite& w, const std::vector<std::uint32_t>& numbers) {
  auto ref = [&](const Target& t) {
    return PdfObject::ref(t.added ? numbers.at(t.value) : t.value);
  };
  Dictionary d = w.dict;
  if (w.resources) {
    Dictionary res = *w.resources;
    Dictionary xobjects;
    // with_own_xobjects stored this dictionary directly, so as_dict finds the entries and the
    // added ones join them.
    if (const PdfObject* x = res.get("XObject"); x != nullptr && x->as_dict()) xobjects = *x->as_dict();
    for (const auto& [name, t] : w.xobjects) xobjects.set(name, ref(t));
    res.set("XObject", PdfObject(std::move(xobjects)));
    if (!w.patterns.empty()) {
      Dictionary patterns;
      if (const PdfObject* p = res.get("Pattern"); p != nullptr && p->as_dict()) patterns = *p->as_dict();
      for (const auto& [name, t] : w.patterns) patterns.set(name, ref(t));
      res.set("Pattern", PdfObject(std::move(patterns)));
    }
    d.set("Resources", PdfObject(std::move(res)));
  }
  if (w.mask) d.set(w.mask->first, ref(w.mask->second));
  return d;
}

}  // namespace pagewren::edit::redact
