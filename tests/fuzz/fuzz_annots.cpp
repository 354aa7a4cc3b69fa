// Opens the input as a PDF document (repair allowed) and works on the
// annotations of its first pages: every property read, popups, replies,
// attached files and the normal appearance as it stands; then the edits:
// appearance regeneration, setters, a popup, a reply target, deleting the
// replies and the annotation itself, and one new annotation of each kind.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pagetree.h"
#include "core/store.h"
#include "edit/annot.h"
#include "edit/annot_apn.h"
#include "edit/annot_create.h"
#include "edit/annot_delete.h"
#include "edit/annot_file.h"
#include "edit/annot_popup.h"
#include "edit/annot_props.h"
#include "edit/appearance.h"
#include "fuzz_limits.h"

using namespace pagewren;
namespace ea = edit::annot;

namespace {

// Results are thrown away, since a read matters here only for whether it crashes. It runs before
// the edits, after them and on the annotations listed at the end, so the getters meet all three
// states.
void read_all(const edit::AnnotRef& r) {
  (void)ea::annot_kind(r);
  (void)ea::rect(r);
  (void)ea::rect_delta(r);
  (void)ea::stroke_color(r);
  (void)ea::fill_color(r);
  (void)ea::border_tuple(r);
  (void)ea::flags(r);
  (void)ea::opacity(r);
  (void)ea::blendmode(r);
  (void)ea::line_ends(r);
  (void)ea::language(r);
  (void)ea::icon_name(r);
  (void)ea::is_open(r);
  (void)ea::vertices(r);
  (void)ea::has_popup(r);
  (void)ea::popup_rect(r);
  (void)ea::irt_xref(r);
  (void)ea::apn_bbox(r);
  (void)ea::apn_matrix(r);
  (void)ea::has_appearance(r);
  (void)ea::file_info(r);
  (void)ea::text_entry(r, "Contents");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes copies the input, so the store does not lean on the fuzzer's own buffer.
  auto opened = core::DocumentStore::open(
      core::make_shared_bytes(core::Bytes(reinterpret_cast<const char*>(data), size)), true, fuzz::fuzz_limits());
  if (!opened) return 0;
  core::DocumentStore& s = **opened;
  // A failed login is ignored, so the calls below also run on a document that stays locked.
  if (s.is_encrypted() && s.lacks_file_key()) (void)s.authenticate("");

  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(s);
  for (std::uint64_t index = 0; index < 2 && index < pages.size(); ++index) {
    (void)ea::page_annot_xrefs(s, index);
    // A snapshot: the edits below leave this vector as it is, so a later entry may name an
    // annotation that an earlier pass has already deleted.
    const std::vector<edit::AnnotRef> refs = ea::annot_names(s, index);
    (void)ea::collect_nm_names(refs);
    std::size_t done = 0;
    for (const edit::AnnotRef& r : refs) {
      if (++done > 16) break;
      read_all(r);
      (void)ea::get_file(r);
      (void)ea::update(r);
      (void)ea::clean_contents(r);
      (void)ea::set_colors(r, edit::Rgb{0.5, 0.5, 0.5}, std::nullopt);
      (void)ea::set_rect(r, {1, 2, 3, 4});
      (void)ea::set_popup(r, {0, 0, 10, 10});
      (void)ea::set_apn_bbox(r, {0, 0, 10, 10});
      (void)ea::update_file(r, core::Bytes("x"), std::string("f"), std::nullopt);
      // On the first pass refs.front() is r itself, so the annotation is made a reply to itself;
      // later passes point at that same first one.
      if (!refs.empty()) (void)ea::set_irt_xref(r, refs.front().annot.num);
      read_all(r);
      (void)ea::delete_responses(r);
    }
    // With more than 16 annotations the loop stops before the last one, so it is deleted here
    // without having gone through the setters.
    if (!refs.empty()) (void)ea::delete_annot(s, refs.back().page, refs.back().annot.num, refs.back().annot.gen);
    // Corners go row by row, not around the edge: (0,0), (10,0), then (0,10), (10,10).
    const core::Quad quad{{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    (void)ea::add_text_annot(s, index, "t", "", {1, 1});
    (void)ea::add_freetext_annot(s, index, {0, 0, 50, 20}, "a\nb", 11, {0, 0, 0}, std::nullopt, 0);
    (void)ea::add_text_markup_annot(s, index, {&quad, 1}, ea::AnnotKind::Squiggly, {0, 0, 0});
    (void)ea::add_ink_annot(s, index, {{{0, 0}, {5, 5}}}, std::nullopt);
    (void)ea::add_file_annot(s, index, "bytes", "f.txt", {5, 5}, std::nullopt);
    // Listed afresh, since refs predates the additions and the deletion.
    for (const edit::AnnotRef& r : ea::annot_names(s, index)) read_all(r);
  }
  return 0;
}
