#pragma once
// The common ground of every edit that writes onto a page: fresh resource
// names, appending a content stream on top of the page's content, the
// /Properties name of an optional-content group, plain stream objects, and the text of content-stream operands (numbers, strings,
// names, colours).
//
// Content text: callers format operands with fmt_num, escape_string and
// name_token, register every resource the text names (add_named_resource or
// oc_property_name), and finish with one append_contents of the whole text.
// A name written into content always goes through name_token, which escapes
// delimiters, white space and bytes outside 0x21..0x7E as #XX, so a resource
// name taken from a file or from a caller can never break out of its token.
//
// All writes go through the store's change set: new objects with add_object,
// the edited page dictionary (a copy, written back whole) last. Nothing is
// rolled back after a failure; objects added before it stay unreferenced.
//
// Locking: add_named_resource, append_contents and oc_property_name hold the
// store's edit mutex (DocumentStore::lock_edits) for their read-modify-write
// of the page; callers that combine several of them into one operation hold
// it across all of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit {

// A colour of three components, each meant to lie in 0..1.
struct Rgb {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

namespace resources {

// A page of a document: the target of every page-content primitive.
struct PageTarget {
  core::DocumentStore& store;
  core::ObjectRef page;
};

// The page at a 0-based index of the page tree; Unsupported "page index out
// of range" past the end.
core::Result<core::ObjectRef> page_at(core::DocumentStore& store, std::uint64_t index);

// A dictionary read in place: `dict` points into `owner` (a shared object of
// the store) or into an object the caller keeps alive; null when there is
// none. Lets lookups avoid copying large resource dictionaries.
struct SharedDict {
  core::SharedObject owner;
  const core::Dictionary* dict = nullptr;
};

// The dictionary value under `key` of `in`, in place: a reference is
// resolved (errors returned), a stream's dictionary counts; null for an
// absent key or another kind.
core::Result<SharedDict> dict_entry(core::DocumentStore& store, const SharedDict& in, std::string_view key);

// The resource dictionary of the page or of its nearest ancestor that has
// one, in place; null when none can be read (never fails). Walks at most as
// many /Parent links as the store's recursion-depth limit, each node once.
SharedDict inherited_resources(core::DocumentStore& store, core::ObjectRef page);

// The page's resources as edits see them, in place: its own /Resources
// (resolved; errors returned) or else the inherited ones.
core::Result<SharedDict> page_resources_view(const PageTarget& target);

// A copy of the page dictionary (a stream's dictionary counts). Any other
// kind: the cross-reference error at offset 0 "page leaf is not a dictionary".
core::Result<core::Dictionary> page_dictionary(const PageTarget& target);

// A copy of a dictionary value looked up by the caller: absent or of another
// kind gives an empty dictionary; a reference is resolved (errors returned)
// and a dictionary or a stream's dictionary copied.
core::Result<core::Dictionary> value_to_dictionary(core::DocumentStore& store, const core::PdfObject* value);


// Stores `value` under prefix + the first free counter (0, 1, ...) of the
// category dictionary (the page's resources under `category`) and returns
// the name. /Resources and the category become direct dictionaries of the
// page; shared objects are not changed.
core::Result<std::string> add_named_resource(const PageTarget& target, std::string_view category,
                                             std::string_view prefix, core::PdfObject value);

// The same on a copy of the page dictionary that the caller writes back
// (so that several changes to one page cost one copy and one write).
core::Result<std::string> add_named_resource_in(const PageTarget& target, core::Dictionary& page,
                                                std::string_view category, std::string_view prefix,
                                                core::PdfObject value);

// Appends `content` as a new stream ({ /Length n }, no filter) after the
// page's content. Non-blank earlier content is bracketed in q ... Q streams;
// a single blank stream (only tab, LF, FF, CR, space) is dropped; an absent
// or malformed /Contents is replaced.
core::Status append_contents(const PageTarget& target, std::string content);

// The same on a copy of the page dictionary that the caller writes back.
core::Status append_contents_in(const PageTarget& target, core::Dictionary& page, std::string content);

// Writes an edited page dictionary back under the page's number.
core::Status write_page(const PageTarget& target, core::Dictionary page);

// Pushes a new "q\n" stream, the items and a new "\nQ\n" stream onto `out`.
core::Status bracket_contents(core::DocumentStore& store, std::vector<core::PdfObject> items,
                              std::vector<core::PdfObject>& out);

// The /Properties name under which the OCG or OCMD `oc` is referenced from
// the page's content: an existing entry referencing it (first in key order,
// valid UTF-8), else a new "MC<n>" entry.
core::Result<std::string> oc_property_name(const PageTarget& target, std::uint32_t oc);

// What is wrong with an `oc` argument, if anything: NoObject for 0 or a
// number without an object, NotGroup unless the object is a dictionary (or
// stream) with /Type /OCG or /OCMD. Load errors other than a missing object
// pass through.
enum class OcFault : std::uint8_t { None, NoObject, NotGroup };
core::Result<OcFault> oc_fault(core::DocumentStore& store, std::uint32_t oc);

// Checks an `oc` argument: InvalidArgument "bad xref" for 0 or a number
// without an object; InvalidArgument "bad optional content: 'oc'" unless the
// object is a dictionary (or stream) with /Type /OCG or /OCMD. Other load
// errors pass through.
core::Status check_oc_xref(core::DocumentStore& store, std::uint32_t oc);

// A stream object { /Length n } whose body is exactly `bytes`.
core::PdfObject new_stream_object(std::string bytes);

// Whether content bytes are blank: only tab, LF, FF, CR and space.
bool is_blank_content(core::BytesView bytes);

// ---- content-stream text ----

// The inside of a literal string: \b \t \n \f \r \( \) \\ escaped, every
// other byte copied.
std::string escape_string(core::BytesView bytes);
void append_escaped(std::string& out, core::BytesView bytes);
// A number as content text: integral values below 1e15 as integers, others
// with at most four decimals, non-finite values as 0.
std::string fmt_num(double v);
void append_num(std::string& out, double v);
// "/" and the name, #XX-escaped as the object writer escapes names.
std::string name_token(std::string_view name);
// "r g b rg" / "r g b RG": components clamped to 0..1, written with fmt_num.
std::string fill_rgb_op(const Rgb& color);
std::string stroke_rgb_op(const Rgb& color);

}  // namespace resources

}  // namespace pagewren::edit
