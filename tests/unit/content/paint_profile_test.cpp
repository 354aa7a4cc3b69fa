/*
 * Checks the strict paint profile of a page: a list of its resource scopes, operators, inline
 * images and diagnostics, with a flag for whether everything was accounted for. The helpers write
 * a small PDF, open it, find the page's resources and run get_paint_profile, then squeeze the
 * result into short strings that tables of cases can compare. Page content is joined into one byte
 * string and walked operator by operator, and a Do on a form walks that form in a scope of its
 * own. Order matters throughout, since the expected lists pin the sequence of records and
 * diagnostics. Two tests drive ProfileBuilder directly to reach content assembly and the record
 * budget.
 */
#include "content/paint_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../text/text_test_doc.h"

namespace pagewren::content::paint_profile {
namespace {

using Objects = std::vector<std::pair<std::uint32_t, std::string>>;
using Strings = std::vector<std::string>;
using testdoc::stream;

// If the document fails to open, page stays an empty dictionary, so a broken fixture shows up as
// failed expectations.
struct Doc {
  core::StoreHandle store;
  core::Dictionary page;
};

// Page 3 with the given entries (without << >>), plus the objects.
Doc make_doc(const std::string& page_entries, const Objects& objects = {}) {
  core::testpdf::PdfBuilder b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" + page_entries + ">>");
  for (const auto& [n, body] : objects) b.add(n, body);
  Doc d;
  d.store = testdoc::open(b);
  if (d.store) d.page = testdoc::dict_of(*d.store, 3);
  return d;
}

PaintProfile profile(const Doc& d) {
  core::Dictionary resources;
  // Resources may be inline or one reference away; with neither, the profile runs on an empty
  // dictionary. The origin passed below is fixed at Direct, so an Inherited scope needs a direct
  // call to get_paint_profile.
  if (const core::PdfObject* r = d.page.get("Resources")) {
    if (auto ref = r->as_ref()) {
      resources = testdoc::dict_of(*d.store, ref->num);
    } else if (r->as_dict() != nullptr) {
      resources = *r->as_dict();
    }
  }
  return get_paint_profile(d.store, core::ObjectRef{3, 0}, &d.page, resources, ScopeOrigin::Direct);
}

// The profile of a page whose content is object 4 and whose resources are
// `resources` (the text between << and >>).
PaintProfile profile_of(const std::string& content, const std::string& resources = {}, Objects objects = {}) {
  // Object 4 is taken by the content, so callers number their own objects from 5 upwards.
  objects.emplace_back(4, stream("", content));
  return profile(make_doc("/Contents 4 0 R/Resources<<" + resources + ">>", objects));
}

// "code" or "code@ordinal", in order.
Strings codes(const PaintProfile& p) {
  Strings out;
  for (const auto& d : p.diagnostics) {
    // Diagnostics about the content as a whole, such as an unclosed q, carry no ordinal and appear
    // as the bare code.
    out.push_back(d.code + (d.operator_ordinal ? "@" + std::to_string(*d.operator_ordinal) : ""));
  }
  return out;
}

// "mnemonic:s|u|m", in order.
Strings ops(const PaintProfile& p) {
  Strings out;
  // One letter is enough because the three disposition names start differently.
  for (const auto& o : p.operators) out.push_back(o.mnemonic + ":" + std::string(1, disposition_name(o.disposition)[0]));
  return out;
}

// The pointer leads into the scope's own entries, so it is valid only while that scope lives and
// is unchanged. A missing entry gives null.
const ResourceEntry* entry(const ResourceScope& s, std::string_view category, std::string_view name) {
  for (const auto& e : s.entries) {
    if (e.category == category && e.name == name) return &e;
  }
  return nullptr;
}

// ---- entry and content assembly ----

TEST(PaintProfileEntry, PageWithoutContentIsComplete) {
  // A page without a Contents key is simply blank and complete. A Contents written as null is a
  // different matter: ContentsAssembly expects contents_wrong_type for it.
  PaintProfile p = profile(make_doc(""));
  EXPECT_EQ(p.version, "strict-paint-profile-v1");
  ASSERT_EQ(p.resource_scopes.size(), 1u);
  const ResourceScope& s = p.resource_scopes[0];
  EXPECT_EQ(s.scope_id, "page:3");
  EXPECT_EQ(s.kind, "page");
  EXPECT_EQ(s.object_ref, (core::ObjectRef{3, 0}));
  EXPECT_FALSE(s.parent_scope_id);
  EXPECT_EQ(s.origin, ScopeOrigin::Direct);
  // The digest of the empty dictionary as written, "<<>>".
  EXPECT_EQ(s.resource_sha256, "4a28a8963c0242a49fa9c01a4b3f3a91af1752bca73582cbc2f81c37621b6761");
  EXPECT_TRUE(s.entries.empty());
  EXPECT_FALSE(s.group);
  EXPECT_TRUE(p.operators.empty());
  EXPECT_TRUE(p.diagnostics.empty());
  EXPECT_TRUE(p.complete);
}

TEST(PaintProfileEntry, NoPageDictionaryGivesAnEmptyPageScope) {
  Doc d = make_doc("");
  // The scope id is built from the reference passed in, not from a page looked up in the store,
  // and the origin is carried through as given.
  PaintProfile p = get_paint_profile(d.store, core::ObjectRef{7, 0}, nullptr, {}, ScopeOrigin::Inherited);
  ASSERT_EQ(p.resource_scopes.size(), 1u);
  EXPECT_EQ(p.resource_scopes[0].scope_id, "page:7");
  EXPECT_EQ(p.resource_scopes[0].origin, ScopeOrigin::Inherited);
  EXPECT_TRUE(p.complete);
}

TEST(PaintProfileEntry, ContentsAssembly) {
  const std::string q = stream("", "q"), big_q = stream("", "Q"), empty = stream("", "");
  const std::string bad = stream("/Filter/FlateDecode", "not flate");
  struct Case {
    const char* name;
    std::string contents;
    Objects objects;
    Strings codes;
    Strings ops;
  };
  // A bad array element is reported and skipped, and the remaining streams are still walked. The q
  // in object 5 and the Q in object 6 balance because the streams form one content: graphics state
  // runs on across the join. An empty array is valid and yields nothing.
  const Case cases[] = {
      {"direct null", "null", {}, {"contents_wrong_type"}, {}},
      {"number", "7", {}, {"contents_wrong_type"}, {}},
      {"missing reference", "99 0 R", {}, {"content_reference_unresolved"}, {}},
      {"reference to null", "5 0 R", {{5, "null"}}, {"content_reference_unresolved"}, {}},
      {"empty array", "[]", {}, {}, {}},
      {"one stream", "5 0 R", {{5, q}}, {"graphics_state_stack_unbalanced"}, {"q:s"}},
      {"two streams", "[5 0 R 6 0 R]", {{5, q}, {6, big_q}}, {}, {"q:s", "Q:s"}},
      {"missing middle", "[5 0 R 99 0 R 6 0 R]", {{5, q}, {6, big_q}}, {"content_reference_unresolved"},
       {"q:s", "Q:s"}},
      {"dictionary element", "[<<>> 5 0 R 6 0 R]", {{5, q}, {6, big_q}}, {"content_not_stream"}, {"q:s", "Q:s"}},
      {"undecodable first", "[7 0 R 5 0 R 6 0 R]", {{5, q}, {6, big_q}, {7, bad}}, {"content_decode_failed"},
       {"q:s", "Q:s"}},
      {"array reference", "8 0 R", {{5, q}, {6, big_q}, {8, "[5 0 R 6 0 R]"}}, {}, {"q:s", "Q:s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintProfile p = profile(make_doc("/Contents " + c.contents, c.objects));
    EXPECT_EQ(codes(p), c.codes);
    EXPECT_EQ(ops(p), c.ops);
    // One diagnostic is enough to make the profile incomplete, even when the operators that
    // survived are all supported.
    EXPECT_EQ(p.complete, c.codes.empty());
    for (const auto& d : p.diagnostics) EXPECT_EQ(d.scope_id, "page:3");
  }
}

TEST(PaintProfileEntry, ContentStreamsJoinWithLineFeedsAfterContent) {
  struct Case {
    const char* name;
    std::string contents;
    std::string bytes;
  };
  const Objects objects = {{5, stream("", "q")},
                           {6, stream("", "")},
                           {7, stream("", "Q")},
                           {8, stream("/Filter/FlateDecode", "junk")}};
  // A line feed goes in before a stream when bytes have already been gathered. For 5, 6, 7 that
  // gives "q", then "q\n", then "q\n\nQ". When the empty stream comes first nothing has been
  // gathered yet, so no separator is added. The undecodable object 8 and the integer 42 add
  // neither bytes nor a separator.
  const Case cases[] = {
      {"single stream", "5 0 R", "q"},
      {"empty stream in the middle keeps its separator", "[5 0 R 6 0 R 7 0 R]", "q\n\nQ"},
      {"empty first stream adds none", "[6 0 R 7 0 R]", "Q"},
      {"failed stream leaves none", "[8 0 R 5 0 R 42 7 0 R]", "q\nQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d = make_doc("/Contents " + c.contents, objects);
    ProfileBuilder b(d.store);
    // Called on its own because the exact separators cannot be seen in the operator list: "q\nQ"
    // and "q\n\nQ" give the same tokens.
    EXPECT_EQ(assemble_page_content(b, &d.page, "page:3"), c.bytes);
  }
}

// ---- operators ----

TEST(PaintProfileWalk, OperatorDispositionsAndNesting) {
  // Expected dispositions are s for an operator fully accounted for, m for one with bad operands
  // or bad nesting, and u for one that is well formed but outside the profile, or unknown
  // altogether. Codes found at an operator carry its ordinal, and codes found at the end of the
  // content do not.
  struct Case {
    std::string content;
    Strings ops;
    Strings codes;
  };
  // An underflow does not push the depth below zero: in "Q q Q" the first Q is reported, the next
  // pair balances and nothing is left open at the end. A nested BT does not open a second level
  // either, so the single ET in "BT BT ET" closes the text object.
  const Case cases[] = {
      {"q q Q", {"q:s", "q:s", "Q:s"}, {"graphics_state_stack_unbalanced"}},
      {"Q q Q", {"Q:m", "q:s", "Q:s"}, {"graphics_state_stack_underflow@0"}},
      {"BT BT ET", {"BT:s", "BT:m", "ET:s"}, {"nested_text_object@1"}},
      {"ET", {"ET:m"}, {"text_object_underflow@0"}},
      {"BT", {"BT:s"}, {"text_object_unbalanced"}},
      {"EMC", {"EMC:m"}, {"marked_content_underflow@0"}},
      {"/Span BMC", {"BMC:s"}, {"marked_content_unbalanced"}},
      {"/Span <</MCID 0>> BDC EMC", {"BDC:s", "EMC:s"}, {}},
      // Nesting effects apply only to well-formed operators.
      {"1 q Q", {"q:m", "Q:m"}, {"invalid_operator_operands@0", "graphics_state_stack_underflow@1"}},
      {"1 2 3 4 5 6 cm", {"cm:s"}, {}},
      {"1 2 3 cm", {"cm:m"}, {"invalid_operator_operands@0"}},
      {"1 2 3 4 5 (x) cm", {"cm:m"}, {"invalid_operator_operands@0"}},
      {"0.5 i", {"i:u"}, {"unsupported_content_operator@0"}},
      {"200 i", {"i:m"}, {"invalid_operator_operands@0"}},
      {"[3 -1] 0 d", {"d:m"}, {"invalid_operator_operands@0"}},
      {"[0 0] 0 d", {"d:m"}, {"invalid_operator_operands@0"}},
      {"[3 1] -1 d", {"d:m"}, {"invalid_operator_operands@0"}},
      {"[3 (a)] 0 d", {"d:m"}, {"invalid_operator_operands@0"}},
      {"[] 0 d", {"d:s"}, {}},
      {"[3 0] -0.0 d", {"d:s"}, {}},
      {"2 J 0 j", {"J:s", "j:s"}, {}},
      {"2.5 J", {"J:m"}, {"invalid_operator_operands@0"}},
      {"3 j", {"j:m"}, {"invalid_operator_operands@0"}},
      {"8 Tr", {"Tr:m"}, {"invalid_operator_operands@0"}},
      {"5 Tr", {"Tr:u"}, {"text_clipping_not_strictly_accounted@0"}},
      {"3 Tr", {"Tr:s"}, {}},
      {"1 M 0.5 M", {"M:s", "M:m"}, {"invalid_operator_operands@1"}},
      {"0 w -1 w", {"w:s", "w:m"}, {"invalid_operator_operands@1"}},
      {"1 2 (s) \"", {"\":s"}, {}},
      {"(s) 1 2 \"", {"\":m"}, {"invalid_operator_operands@0"}},
      {"(a) Tj (b) '", {"Tj:s", "':s"}, {}},
      {"[(a) -20 (b)] TJ [] TJ", {"TJ:s", "TJ:s"}, {}},
      {"[(a) /x] TJ", {"TJ:m"}, {"invalid_operator_operands@0"}},
      {"0.1 0.2 SC 1 sc", {"SC:s", "sc:s"}, {}},
      {"sc", {"sc:m"}, {"invalid_operator_operands@0"}},
      {"0.5 scn", {"scn:s"}, {}},
      {"/P0 scn", {"scn:u"}, {"pattern_not_strictly_accounted@0"}},
      {"0.5 /P0 SCN", {"SCN:u"}, {"pattern_not_strictly_accounted@0"}},
      // Malformed but naming a pattern: the pattern step decides.
      {"/P0 0.5 scn", {"scn:u"}, {"invalid_operator_operands@0", "pattern_not_strictly_accounted@0"}},
      {"1 0 0 RG 0 1 0 rg 0 0 0 1 K 1 g", {"RG:s", "rg:s", "K:s", "g:s"}, {}},
      {"0 0 m 1 1 l 1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y h S", {"m:s", "l:s", "c:s", "v:s", "y:s", "h:s", "S:s"}, {}},
      {"1 2 3 4 re W n f F f* B B* b b* s", {"re:s", "W:s", "n:s", "f:s", "F:s", "f*:s", "B:s", "B*:s", "b:s",
                                              "b*:s", "s:s"}, {}},
      {"BX EX /Tag MP /Tag /Prop DP", {"BX:s", "EX:s", "MP:s", "DP:s"}, {}},
      {"/OC /oc1 DP", {"DP:u"}, {"optional_content_not_strictly_accounted@0"}},
      {"/Perceptual ri", {"ri:u"}, {"unsupported_content_operator@0"}},
      {"ri", {"ri:m"}, {"invalid_operator_operands@0"}},
      {"10 0 d0 1 0 0 0 1 1 d1", {"d0:u", "d1:u"}, {"unsupported_content_operator@0",
                                                    "unsupported_content_operator@1"}},
      {"foo R obj", {"foo:u", "R:u", "obj:u"}, {"unsupported_content_operator@0",
                                                "unsupported_content_operator@1",
                                                "unsupported_content_operator@2"}},
      {"q Q 1 2", {"q:s", "Q:s"}, {"trailing_operands"}},
      {"/Sh0 sh", {"sh:u"}, {"shading_not_strictly_accounted@0"}},
  };
  // The table fixes the operand ranges at their edges. Flatness 200 is malformed, while 0.5 is
  // valid but unsupported. Line caps and joins must be integers up to 2, the miter limit at least
  // 1 and the width not negative. A dash array may be empty or hold some zeros, but not only zeros
  // or a negative, and a phase of -0.0 counts as zero. Text mode 8 is out of range, whereas 5 is
  // legal but clips, so it is unsupported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    PaintProfile p = profile_of(c.content);
    EXPECT_EQ(ops(p), c.ops);
    EXPECT_EQ(codes(p), c.codes);
    // Leftover operands, as in "q Q 1 2", also spoil completeness although both operators are
    // supported.
    EXPECT_EQ(p.complete, c.codes.empty());
  }
}

TEST(PaintProfileWalk, OperatorRecordFields) {
  PaintProfile p = profile_of("1 2.5 3 4 5 6 cm /F1 12 Tf /Sh0 sh (x) 7 /Name gs \xff\xfe",
                              "/Font<</F1<</Type/Font>>>>/ExtGState<</Name<<>>>>");
  // The accesses below index up to 4, so the count has to be asserted first.
  ASSERT_EQ(p.operators.size(), 5u);
  const OperatorRecord& cm = p.operators[0];
  EXPECT_EQ(cm.scope_id, "page:3");
  EXPECT_EQ(cm.ordinal, 0u);
  EXPECT_EQ(cm.numeric_operands, (std::vector<double>{1, 2.5, 3, 4, 5, 6}));
  // An operator without a name operand has no resource name at all, rather than an empty one.
  EXPECT_FALSE(cm.resource_name);
  EXPECT_EQ(p.operators[1].resource_name, "F1");
  EXPECT_EQ(p.operators[1].numeric_operands, std::vector<double>{12});
  EXPECT_EQ(p.operators[2].resource_name, "Sh0");
  // The resource name is the last name operand; other operands are skipped
  // in the numbers.
  EXPECT_EQ(p.operators[3].resource_name, "Name");
  EXPECT_EQ(p.operators[3].numeric_operands, std::vector<double>{7});
  // The string and the number before /Name are surplus, yet the operator is supported: the lookup
  // finds an empty graphics state dictionary and that settles the disposition.
  EXPECT_EQ(p.operators[3].disposition, Disposition::Supported);
  // The two bytes are not valid UTF-8, so each is replaced by U+FFFD, which is EF BF BD when
  // encoded. They still form a single unknown operator.
  EXPECT_EQ(p.operators[4].mnemonic, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(p.operators[4].ordinal, 4u);
}

TEST(PaintProfileWalk, InlineImages) {
  PaintProfile p = profile_of("1 2 BI /W 1 /H 1 /BPC 8 ID x EI q Q");
  // The run from BI through EI is one operator record, so the q after it has ordinal 1. ID and EI
  // get no records, and the image data "x" is not read as an operator.
  EXPECT_EQ(ops(p), (Strings{"BI:u", "q:s", "Q:s"}));
  EXPECT_EQ(codes(p), (Strings{"inline_image_not_strictly_accounted@0"}));
  ASSERT_EQ(p.inline_images.size(), 1u);
  EXPECT_EQ(p.inline_images[0].ordinal, 0u);
  // Keys are listed in sorted order, not in the order W, H, BPC of the content.
  EXPECT_EQ(p.inline_images[0].parameter_keys, (Strings{"BPC", "H", "W"}));
  EXPECT_EQ(p.inline_images[0].disposition, Disposition::Unsupported);
  // The two numbers before BI are discarded: they are neither recorded with the image nor reported
  // as trailing operands.
  EXPECT_TRUE(p.operators[0].numeric_operands.empty());
  EXPECT_EQ(p.operators[1].ordinal, 1u);
}

TEST(PaintProfileWalk, TokenizerRecoveriesComeFirst) {
  // The stray parenthesis stands between the two operators, yet its recovery is listed ahead of
  // the underflow at ordinal 0. The q left open is found at the end of the walk and so comes last.
  PaintProfile p = profile_of("Q ) q");
  EXPECT_EQ(codes(p),
            (Strings{"content_lexer_recovery", "graphics_state_stack_underflow@0", "graphics_state_stack_unbalanced"}));
}

TEST(PaintProfileWalk, MarkedContentSelectsProperties) {
  PaintProfile p = profile_of("/OC /oc1 BDC EMC /OC <</Type/OCMD>> BDC EMC", "/Properties<</oc1 5 0 R/OC 6 0 R>>",
                              {{5, "<</Type/OCG/Name(a)>>"}, {6, "<<>>"}});
  // An unsupported BDC still opens a level of marked content. If it did not, both EMC operators
  // would underflow and turn malformed.
  EXPECT_EQ(ops(p), (Strings{"BDC:u", "EMC:s", "BDC:u", "EMC:s"}));
  EXPECT_EQ(codes(p), (Strings{"optional_content_not_strictly_accounted@0",
                               "optional_content_not_strictly_accounted@2"}));
  const ResourceScope& s = p.resource_scopes[0];
  // Being used is recorded separately from being supported: the entry is marked although its BDC
  // is not accounted for.
  EXPECT_TRUE(entry(s, "Properties", "oc1")->selected);
  // Inline properties: the last name is the tag itself.
  EXPECT_TRUE(entry(s, "Properties", "OC")->selected);
}

TEST(PaintProfileWalk, HugeOperandCountsStayExact) {
  std::string numbers;
  // Ten operands more than are kept, so judging an operator by the kept ones alone could go wrong.
  for (std::size_t i = 0; i < kMaxOperands + 10; ++i) numbers += "1 ";
  struct Case {
    std::string content;
    Strings ops;
    std::optional<std::string> resource_name;
  };
  // Facts about dropped operands must survive. The sc stays valid because every operand was a
  // number, the cm is malformed because there were more than six, and /N makes the fourth case
  // malformed although it was pushed out long before sc. For gs the last name seen is remembered
  // in the same way, so GS1 is still found.
  const Case cases[] = {
      {numbers + "sc", {"sc:s"}, {}},
      {numbers + "cm", {"cm:m"}, {}},
      {numbers + "/P0 scn", {"scn:u"}, {}},
      // A name pushed out of the kept operands still counts.
      {numbers + "/N " + numbers + "sc", {"sc:m"}, {}},
      {numbers + "/GS1 " + numbers + "gs", {"gs:s"}, "GS1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops[0]);
    PaintProfile p = profile_of(c.content, "/ExtGState<</GS1<<>>>>");
    EXPECT_EQ(ops(p), c.ops);
    ASSERT_EQ(p.operators.size(), 1u);
    // The record keeps at most the limit, so a long run of numbers cannot make a single record
    // grow without bound.
    EXPECT_LE(p.operators[0].numeric_operands.size(), kMaxOperands);
    if (c.resource_name) {
      EXPECT_EQ(p.operators[0].resource_name, c.resource_name);
    }
  }
}

// ---- resources ----

TEST(PaintProfileResources, ScopeEntries) {
  PaintProfile p = profile(make_doc(
      "/Resources<</Font<</F1 5 0 R/F2 6 0 R>>/XObject 7 0 R/ColorSpace<</CS0[/ICCBased 8 0 R]/CS1 null>>"
      "/Shading[1 2]/Pattern<</P\xff 1>>/ProcSet[/PDF]/ExtGState<</GS0<</CA 1>>>>>>",
      {{6, "<</Type/Font>>"}, {7, "<</Im0 9 0 R>>"}, {8, stream("/N 3", "")}, {9, "(s)"}}));
  // The categories come out sorted by name, not as written. ProcSet adds nothing, nor does
  // Shading, whose value is an array rather than a dictionary.
  const ResourceScope& s = p.resource_scopes[0];
  struct Row {
    std::string category, name, kind;
    std::optional<core::ObjectRef> ref;
  };
  // The reference shown is the entry's own: Im0 reports object 9, not object 7 that holds the
  // XObject dictionary, and CS0 is an inline array, so the reference inside it is not shown. F1
  // points to an object that does not resolve and is kept as unresolved. The pattern name with an
  // undecodable byte becomes an empty name.
  const Row rows[] = {
      {"ColorSpace", "CS0", "array", {}},
      {"ColorSpace", "CS1", "null", {}},
      {"ExtGState", "GS0", "dictionary", {}},
      {"Font", "F1", "unresolved", core::ObjectRef{5, 0}},
      {"Font", "F2", "dictionary", core::ObjectRef{6, 0}},
      {"Pattern", "", "integer", {}},
      {"XObject", "Im0", "string", core::ObjectRef{9, 0}},
  };
  ASSERT_EQ(s.entries.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.entries[i].category, rows[i].category);
    EXPECT_EQ(s.entries[i].name, rows[i].name);
    EXPECT_EQ(s.entries[i].value_kind, rows[i].kind);
    EXPECT_EQ(s.entries[i].object_ref, rows[i].ref);
    // The page has no content, so no operator has named an entry.
    EXPECT_FALSE(s.entries[i].selected);
    EXPECT_EQ(s.entries[i].ext_gstate.has_value(), rows[i].category == "ExtGState");
  }
}

TEST(PaintProfileResources, ExtGStateSummaries) {
  struct Case {
    std::string dict;
    Strings unsupported;
    Strings ops;  // of "/GS gs"
    std::optional<double> stroke_alpha = {};
  };
  // A bare key is one the summary does not know. The prefix invalid marks a value of the wrong
  // type or range, unapplied marks a known key whose effect is not accounted for, and non_binary
  // marks an alpha strictly between 0 and 1. One key can earn two marks, as /LW/x does. Multiply
  // and a soft mask dictionary leave the list empty but still make gs unsupported, so the list
  // alone does not decide the disposition.
  const Case cases[] = {
      {"/Type/ExtGState/CA 1/ca 0/BM/Normal/SMask/None", {}, {"gs:s"}},
      {"/CA 0.5", {"non_binary:CA"}, {"gs:u"}, 0.5},
      {"/ca 2", {"invalid:ca"}, {"gs:u"}},
      {"/LW 2", {"unapplied:LW"}, {"gs:u"}},
      {"/LW/x", {"invalid:LW", "unapplied:LW"}, {"gs:u"}},
      {"/LC 3", {"invalid:LC", "unapplied:LC"}, {"gs:u"}},
      {"/LJ 1.0", {"invalid:LJ", "unapplied:LJ"}, {"gs:u"}},
      {"/ML 0.5", {"invalid:ML", "unapplied:ML"}, {"gs:u"}},
      {"/BM[/Normal]", {"invalid:BM"}, {"gs:u"}},
      {"/BM/Multiply", {}, {"gs:u"}},
      {"/SMask<</S/Luminosity>>", {}, {"gs:u"}},
      {"/Type/Other", {"invalid:Type"}, {"gs:u"}},
      {"/Font[1 0 R 12]/SA true/a 1", {"Font", "SA", "a"}, {"gs:u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    PaintProfile p = profile_of("/GS gs", "/ExtGState<</GS<<" + c.dict + ">>>>");
    const ResourceEntry* e = entry(p.resource_scopes[0], "ExtGState", "GS");
    // Both the entry and its summary are checked, because the lines below dereference them.
    ASSERT_TRUE(e && e->ext_gstate);
    EXPECT_EQ(e->ext_gstate->unsupported_keys, c.unsupported);
    EXPECT_TRUE(e->selected);
    EXPECT_EQ(ops(p), c.ops);
    // However many keys are at fault, the operator gets one diagnostic.
    EXPECT_EQ(codes(p), c.ops[0] == "gs:u" ? Strings{"extgstate_semantics_unsupported@0"} : Strings{});
    if (c.stroke_alpha) {
      EXPECT_EQ(e->ext_gstate->stroke_alpha, c.stroke_alpha);
    }
  }
}

TEST(PaintProfileResources, ExtGStateSummaryValues) {
  // The dictionary is built by hand and no store is involved, so the soft mask reference cannot be
  // followed and is summarised as "reference".
  core::Dictionary d;
  d.set("LW", 2);
  d.set("LC", 3);
  d.set("LJ", 1.5);
  d.set("ML", 0.5);
  d.set("ca", 0.25);
  d.set("BM", core::PdfObject::name("Multiply"));
  d.set("SMask", core::PdfObject::ref(4));
  ExtGStateSummary s = extgstate_summary(d);
  EXPECT_EQ(s.line_width, 2.0);
  // The summary keeps the number although 3 is not a valid cap; validity is reported through the
  // unsupported keys. The join 1.5 is no integer and is therefore left empty.
  EXPECT_EQ(s.line_cap, 3);
  EXPECT_FALSE(s.line_join);
  EXPECT_EQ(s.miter_limit, 0.5);
  EXPECT_FALSE(s.stroke_alpha);
  EXPECT_EQ(s.fill_alpha, 0.25);
  EXPECT_EQ(s.blend_mode, "Multiply");
  EXPECT_EQ(s.soft_mask, "reference");
  EXPECT_EQ(extgstate_summary({}).soft_mask, "absent");
}

TEST(PaintProfileResources, OperatorLookups) {
  struct Case {
    std::string content;
    std::string resources;
    Strings ops;
    Strings codes;
  };
  const std::string fonts = "/Font<</F1 5 0 R/F2 6 0 R/F3 99 0 R>>";
  // A lookup can fail at successive stages: the category dictionary is absent or unresolved, it
  // has the wrong type, the name is not in it, the reference leads nowhere, or the value has the
  // wrong kind. Each stage has its own code and makes the operator malformed. A named colour space
  // stops earlier: once the entry exists the operator is unsupported, even when its reference is
  // dangling. /Pattern gets no exemption as the device spaces do, so it goes through the lookup.
  const Case cases[] = {
      {"/GS9 gs", "/ExtGState<</GS1<<>>>>", {"gs:m"}, {"extgstate_missing@0"}},
      {"/GS1 gs", "", {"gs:m"}, {"extgstate_dictionary_unresolved@0"}},
      {"/GS1 gs", "/ExtGState 99 0 R", {"gs:m"}, {"extgstate_dictionary_unresolved@0"}},
      {"/GS1 gs", "/ExtGState[1]", {"gs:m"}, {"extgstate_dictionary_wrong_type@0"}},
      {"/GS1 gs", "/ExtGState<</GS1 99 0 R>>", {"gs:m"}, {"extgstate_reference_unresolved@0"}},
      {"/GS1 gs", "/ExtGState<</GS1 7>>", {"gs:m"}, {"extgstate_wrong_type@0"}},
      {"gs", "/ExtGState<</GS1<<>>>>", {"gs:m"}, {"invalid_operator_operands@0", "gs_missing_name@0"}},
      // Malformed operands still go through the lookup, which decides.
      {"/GS0 /GS1 gs", "/ExtGState<</GS1<<>>>>", {"gs:s"}, {"invalid_operator_operands@0"}},
      {"/F1 12 Tf", fonts, {"Tf:s"}, {}},
      {"/F2 12 Tf", fonts, {"Tf:m"}, {"font_wrong_type@0"}},
      {"/F3 12 Tf", fonts, {"Tf:m"}, {"font_reference_unresolved@0"}},
      {"/F4 12 Tf", fonts, {"Tf:m"}, {"font_missing@0"}},
      {"/F1 12 Tf", "/Font 7", {"Tf:m"}, {"font_dictionary_wrong_type@0"}},
      // A malformed Tf is not looked up.
      {"/F4 Tf", fonts, {"Tf:m"}, {"invalid_operator_operands@0"}},
      {"/DeviceRGB cs /DeviceGray CS /DeviceCMYK cs", "", {"cs:s", "CS:s", "cs:s"}, {}},
      {"/CS0 cs", "/ColorSpace<</CS0 99 0 R>>", {"cs:u"}, {"named_colorspace_not_strictly_accounted@0"}},
      {"/CS1 cs", "/ColorSpace<</CS0/DeviceRGB>>", {"cs:m"}, {"colorspace_missing@0"}},
      {"/Pattern cs", "", {"cs:m"}, {"colorspace_dictionary_unresolved@0"}},
      {"/CS0 CS", "/ColorSpace(x)", {"CS:m"}, {"colorspace_dictionary_wrong_type@0"}},
      {"/X Do", "", {"Do:m"}, {"xobject_dictionary_unresolved@0"}},
      {"/X Do", "/XObject[]", {"Do:m"}, {"xobject_dictionary_wrong_type@0"}},
      {"/X Do", "/XObject<<>>", {"Do:m"}, {"xobject_missing@0"}},
      {"/X Do", "/XObject<</X 99 0 R>>", {"Do:m"}, {"xobject_reference_unresolved@0"}},
      {"/X Do", "/XObject<</X 5 0 R>>", {"Do:m"}, {"xobject_wrong_type@0"}},
      {"/X Do", "/XObject<</X 7 0 R>>", {"Do:u"}, {"image_not_strictly_accounted@0"}},
      {"/X Do", "/XObject<</X 8 0 R>>", {"Do:u"}, {"xobject_subtype_unsupported@0"}},
      {"/X\xff Do", "/XObject<</X\xff 7 0 R>>", {"Do:m"}, {"do_missing_name@0"}},
  };
  // Object 5 serves as a good font and, being a dictionary without a stream, as a bad XObject.
  // Object 6 is a font of the wrong type, and 99 is deliberately left undefined.
  const Objects objects = {{5, "<</Type/Font>>"},
                           {6, "12"},
                           {7, stream("/Subtype/Image/Width 1/Height 1", "x")},
                           {8, stream("/Subtype/PS", "")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content + " with " + c.resources);
    PaintProfile p = profile_of(c.content, c.resources, objects);
    EXPECT_EQ(ops(p), c.ops);
    EXPECT_EQ(codes(p), c.codes);
  }
}

TEST(PaintProfileResources, OperatorsMarkTheEntriesTheyName) {
  // F1 and F2 point to the same object but only F1 may be marked, since marking goes by name. CS9
  // has no entry, so naming it marks nothing.
  PaintProfile p = profile_of("/F1 9 Tf /CS0 cs /CS9 cs /DeviceRGB cs /P0 scn /Sh0 sh /Im0 Do /GS0 gs",
                              "/Font<</F1 5 0 R/F2 5 0 R>>/ColorSpace<</CS0[/Indexed]/DeviceRGB 1>>"
                              "/Pattern<</P0 1/P1 2>>/Shading<</Sh0 1>>/XObject<</Im0 99 0 R>>"
                              "/ExtGState<</GS0 3>>",
                              {{5, "<<>>"}});
  // Collected in the sorted order of the entries, not the order in which the operators used them.
  Strings selected;
  for (const auto& e : p.resource_scopes[0].entries) {
    if (e.selected) selected.push_back(e.category + "/" + e.name);
  }
  // A device colour space is not looked up; an ExtGState of the wrong kind
  // stays unmarked; an XObject is marked once found, before resolving.
  EXPECT_EQ(selected, (Strings{"ColorSpace/CS0", "Font/F1", "Pattern/P0", "Shading/Sh0", "XObject/Im0"}));
}

TEST(PaintProfileResources, TransparencyGroups) {
  struct Case {
    std::string group;
    Objects objects;
    Strings codes;
    bool has_group;
    Strings keys;
    Strings unsupported;
  };
  const Case cases[] = {
      {"<</Type/Group/S/Transparency/CS/DeviceRGB>>", {}, {}, true, {"CS", "S", "Type"}, {}},
      {"<</Type/Group/S/Transparency/CS/DeviceRGB/I true>>", {}, {"transparency_group_unsupported"}, true,
       {"CS", "I", "S", "Type"}, {}},
      {"<</Type/Group/S/Transparency/CS/DeviceRGB/K false/I false>>", {}, {}, true,
       {"CS", "I", "K", "S", "Type"}, {}},
      {"<</Type/Group/S/Transparency/CS/DeviceCMYK>>", {}, {"transparency_group_unsupported"}, true,
       {"CS", "S", "Type"}, {}},
      {"<</Type/Group/S/Transparency/CS[/ICCBased 5 0 R]/I 1/X 2>>", {}, {"transparency_group_unsupported"}, true,
       {"CS", "I", "S", "Type", "X"}, {"X", "invalid:CS", "invalid:I"}},
      {"5 0 R", {{5, "<</Type/Group/S/Transparency/CS/DeviceRGB>>"}}, {}, true, {"CS", "S", "Type"}, {}},
      {"99 0 R", {}, {"transparency_group_reference_unresolved"}, false, {}, {}},
      {"[1]", {}, {"transparency_group_wrong_type"}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    PaintProfile p = profile(make_doc("/Group " + c.group, c.objects));
    EXPECT_EQ(codes(p), c.codes);
    const ResourceScope& s = p.resource_scopes[0];
    // A group that cannot be resolved or is no dictionary leaves no summary, just its diagnostic
    // and an empty key list.
    ASSERT_EQ(s.group.has_value(), c.has_group);
    EXPECT_EQ(s.group_keys, c.keys);
    if (!s.group) continue;
    EXPECT_EQ(s.group->keys, c.keys);
    EXPECT_EQ(s.group->unsupported_fields, c.unsupported);
    // The reference is kept when /Group is written as one, which the ending " R" of the case text
    // tells.
    EXPECT_EQ(s.group->object_ref.has_value(), c.group.ends_with(" R"));
  }
  // Diagnostics of the group come before those of the content.
  PaintProfile p = profile(make_doc("/Group[1]/Contents null"));
  EXPECT_EQ(codes(p), (Strings{"transparency_group_wrong_type", "contents_wrong_type"}));
}

// ---- forms ----

std::string form(const std::string& entries, const std::string& content) {
  // The bounding box is built in, so cases about a missing or short one write their stream by
  // hand.
  return stream("/Type/XObject/Subtype/Form/BBox[0 0 10 10]" + entries, content);
}

TEST(PaintProfileForms, ScopesOrdinalsAndOrder) {
  // Fm is painted by the sixth operator of the page, ordinal 5. Its scope id is the parent's id,
  // the form's object number and that ordinal: page:3/form:40:5. Ordinals restart in each scope,
  // so Inner, painted second, ends in form:41:1.
  PaintProfile p = profile_of("q Q q Q q /Fm Do Q", "/XObject<</Fm 40 0 R>>",
                              {{40, form("/Resources<</XObject<</Inner 41 0 R>>>>", "q /Inner Do Q")},
                               {41, form("", "0 m")}});
  ASSERT_EQ(p.resource_scopes.size(), 3u);
  const ResourceScope& f = p.resource_scopes[1];
  EXPECT_EQ(f.scope_id, "page:3/form:40:5");
  EXPECT_EQ(f.kind, "form");
  EXPECT_EQ(f.parent_scope_id, "page:3");
  EXPECT_EQ(f.object_ref, (core::ObjectRef{40, 0}));
  EXPECT_EQ(f.origin, ScopeOrigin::Direct);
  EXPECT_EQ(p.resource_scopes[2].scope_id, "page:3/form:40:5/form:41:1");
  // Form 41 has no Resources of its own and takes over those of form 40, hence the equal digests
  // below.
  EXPECT_EQ(p.resource_scopes[2].origin, ScopeOrigin::ParentFallback);
  EXPECT_EQ(p.resource_scopes[2].resource_sha256, f.resource_sha256);
  EXPECT_NE(f.resource_sha256, p.resource_scopes[0].resource_sha256);
  EXPECT_TRUE(entry(p.resource_scopes[0], "XObject", "Fm")->selected);
  EXPECT_TRUE(entry(f, "XObject", "Inner")->selected);

  Strings seq;
  // A Do is recorded after the walk of its form, so the form's operators precede it in the list
  // although its ordinal was fixed earlier. Code that needs content order has to sort by ordinal
  // within a scope.
  for (const auto& o : p.operators) seq.push_back(o.scope_id + " " + std::to_string(o.ordinal) + " " + o.mnemonic);
  EXPECT_EQ(seq, (Strings{"page:3 0 q", "page:3 1 Q", "page:3 2 q", "page:3 3 Q", "page:3 4 q",
                          "page:3/form:40:5 0 q", "page:3/form:40:5/form:41:1 0 m", "page:3/form:40:5 1 Do",
                          "page:3/form:40:5 2 Q", "page:3 5 Do", "page:3 6 Q"}));
  // The inner form's m lacks operands: reported under its scope.
  ASSERT_EQ(p.diagnostics.size(), 1u);
  EXPECT_EQ(p.diagnostics[0].scope_id, "page:3/form:40:5/form:41:1");
}

TEST(PaintProfileForms, FormChecks) {
  struct Case {
    std::string name;
    std::string xobject;
    Strings codes;
    ScopeOrigin origin;
  };
  // Null resources count as absent and fall back to the parent's. A dangling reference or a wrong
  // type does not: the form is then left with empty resources, so /F1 is not found although the
  // page defines it. A group that is accepted on a page is unsupported on a form. A missing or
  // undecodable subtype is still walked as a form, as the underflow from its Q shows.
  const Case cases[] = {
      {"plain", form("/Matrix[1 0 0 1 0 0]/Resources<<>>", "q Q"), {}, ScopeOrigin::Direct},
      {"optional content", form("/OC 9 0 R", ""), {"form_optional_content_unsupported"}, ScopeOrigin::ParentFallback},
      {"no bbox", stream("/Subtype/Form", ""), {"form_bbox_invalid"}, ScopeOrigin::ParentFallback},
      {"short bbox", stream("/BBox[0 0 1]", ""), {"form_bbox_invalid"}, ScopeOrigin::ParentFallback},
      {"bad matrix", form("/Matrix[1 0 0 1 0]", ""), {"form_matrix_invalid"}, ScopeOrigin::ParentFallback},
      {"null resources", form("/Resources null", ""), {}, ScopeOrigin::ParentFallback},
      {"unresolved resources", form("/Resources 99 0 R", "/F1 1 Tf"),
       {"form_resources_unresolved", "font_dictionary_unresolved@0"}, ScopeOrigin::Direct},
      {"resources of wrong type", form("/Resources[1]", ""), {"form_resources_wrong_type"}, ScopeOrigin::Direct},
      {"group", form("/Group<</Type/Group/S/Transparency/CS/DeviceRGB>>", ""), {"transparency_group_unsupported"},
       ScopeOrigin::ParentFallback},
      {"undecodable", form("/Filter/FlateDecode", "junk"), {"form_decode_failed"}, ScopeOrigin::ParentFallback},
      {"no subtype", stream("/BBox[0 0 1 1]", "Q"), {"graphics_state_stack_underflow@0"},
       ScopeOrigin::ParentFallback},
      {"bad subtype bytes", stream("/Subtype/\xff/BBox[0 0 1 1]", ""), {}, ScopeOrigin::ParentFallback},
      // The form's own walk reports after its checks, recoveries first.
      {"checks then walk", stream("/BBox[0 0 1]", "Q ) q"),
       {"form_bbox_invalid", "content_lexer_recovery", "graphics_state_stack_underflow@0",
        "graphics_state_stack_unbalanced"},
       ScopeOrigin::ParentFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintProfile p = profile_of("/X Do", "/XObject<</X 5 0 R>>/Font<</F1 6 0 R>>", {{5, c.xobject}, {6, "<<>>"}});
    // The Do is the last record because the form's operators come first. It stays supported in
    // each case: faults inside a form are reported under the form's scope, not at the operator
    // that painted it.
    EXPECT_EQ(ops(p).back(), "Do:s");
    ASSERT_EQ(p.resource_scopes.size(), 2u);
    EXPECT_EQ(p.resource_scopes[1].origin, c.origin);
    EXPECT_EQ(codes(p), c.codes);
    for (const auto& d : p.diagnostics) EXPECT_EQ(d.scope_id, "page:3/form:5:0");
  }
}

TEST(PaintProfileForms, DirectFormAndRepeatedPainting) {
  // This document merely supplies a page dictionary to copy. The profile runs against the second
  // store built below, with page and resources passed in by hand.
  Doc d = make_doc("", {{5, form("", "")}});
  // A form stream standing directly in the XObject dictionary.
  core::PdfStream direct{core::StreamDecoded{core::make_shared_bytes("q Q")}, {}};
  direct.dict.set("BBox", core::Array{0, 0, 1, 1});
  core::Dictionary xobjects;
  xobjects.set("D", core::PdfObject(std::move(direct)));
  xobjects.set("Fm", core::PdfObject::ref(5));
  core::Dictionary resources;
  resources.set("XObject", std::move(xobjects));
  core::Dictionary page = d.page;
  page.set("Contents", core::PdfObject::ref(6));
  core::testpdf::PdfBuilder b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R>>").add(5, form("", "")).add(6, stream("", "/D Do /Fm Do /Fm Do"));
  core::StoreHandle store = testdoc::open(b);
  PaintProfile p = get_paint_profile(store, core::ObjectRef{3, 0}, &page, resources, ScopeOrigin::Direct);
  Strings ids;
  for (const auto& s : p.resource_scopes) ids.push_back(s.scope_id);
  // A form without a reference puts "direct" where the object number would be. Painting object 5
  // twice gives two scopes, told apart by the ordinals 1 and 2, and the second is not mistaken for
  // a cycle because the first has already ended.
  EXPECT_EQ(ids, (Strings{"page:3", "page:3/form:direct:0", "page:3/form:5:1", "page:3/form:5:2"}));
  EXPECT_FALSE(p.resource_scopes[1].object_ref);
  EXPECT_EQ(p.resource_scopes[1].origin, ScopeOrigin::ParentFallback);
  EXPECT_EQ(ops(p), (Strings{"q:s", "Q:s", "Do:s", "Do:s", "Do:s"}));
  EXPECT_TRUE(p.complete);
}

TEST(PaintProfileForms, CyclesAndDepth) {
  // A form painting itself: the inner Do is a cycle, the outer one stands.
  PaintProfile self = profile_of("/Fm Do", "/XObject<</Fm 5 0 R>>",
                                 {{5, form("/Resources<</XObject<</Fm 5 0 R>>>>", "/Fm Do")}});
  // The inner Do is recorded first, since the outer one waits for its form to finish.
  EXPECT_EQ(ops(self), (Strings{"Do:m", "Do:s"}));
  EXPECT_EQ(codes(self), Strings{"form_cycle@0"});
  EXPECT_EQ(self.diagnostics[0].scope_id, "page:3/form:5:0");

  // A chain of 17 forms from the page.
  Objects chain;
  // Objects 10 to 26 each paint the next number. The last names object 27, which is not defined,
  // so reaching it would show as an unresolved reference.
  for (std::uint32_t i = 10; i < 27; ++i) {
    chain.emplace_back(i, form("/Resources<</XObject<</X " + std::to_string(i + 1) + " 0 R>>>>", "/X Do"));
  }
  PaintProfile deep = profile_of("/X Do", "/XObject<</X 10 0 R>>", chain);
  EXPECT_EQ(deep.resource_scopes.size(), 17u);  // the page and 16 forms
  // Forms 10 to 25 are entered, and the Do in form 25 is refused when it asks for the seventeenth
  // level.
  EXPECT_EQ(codes(deep), Strings{"form_depth_exceeded@0"});
  // This places the refusal in the deepest scope: 6 characters for the page and 16 times 10 for
  // the forms, 166 in total. It works because the object numbers all have two digits and the
  // ordinals are 0.
  EXPECT_EQ(deep.diagnostics[0].scope_id.size(), std::string("page:3").size() + 16 * std::string("/form:10:0").size());
}

TEST(PaintProfileForms, FanOutIsBounded) {
  // Each level paints the next one eight times: 8^16 walks if unbounded.
  Objects objs;
  for (std::uint32_t i = 10; i < 27; ++i) {
    objs.emplace_back(i, form("/Resources<</XObject<</X " + std::to_string(i + 1) + " 0 R>>>>",
                              "/X Do /X Do /X Do /X Do /X Do /X Do /X Do /X Do"));
  }
  // An unbounded walk would never end; ctest's time limit catches that,
  // and the counts below show the bound took effect.
  PaintProfile p = profile_of("/X Do", "/XObject<</X 10 0 R>>", objs);
  // The page's own scope comes on top of the permitted form runs.
  EXPECT_LE(p.resource_scopes.size(), kMaxFormRuns + 1);
  EXPECT_FALSE(p.complete);
  bool limited = false;
  // The whole list is searched because other codes, such as the one for excessive depth, can stand
  // beside the limit.
  for (const auto& d : p.diagnostics) limited |= d.code == "profile_limit_exceeded";
  EXPECT_TRUE(limited);
}

TEST(PaintProfileLimits, RecordBudgetCutsTheWalkShort) {
  Doc d = make_doc("");
  std::string content;
  // Each round holds two operators and one recovery, so an unbounded walk would leave about 30000
  // records.
  for (int i = 0; i < 10000; ++i) content += "q Q ) ";
  for (const bool tokens_first : {true, false}) {
    SCOPED_TRACE(tokens_first);
    // The second argument replaces the builder's budget with a small one, so the limit is reached
    // with modest input.
    ProfileBuilder b(d.store, 64 * 1024);
    // Recoveries alone can spend the budget too.
    const std::string text = tokens_first ? content : std::string(100000, ')');
    walk_content(b, text, {}, nullptr, "page:3", 0);
    PaintProfile p = b.finish();
    EXPECT_FALSE(p.complete);
    // The limit is the final diagnostic, so nothing more is recorded once it has been reported.
    // The q and Q pairs leave no unbalanced report behind it.
    EXPECT_EQ(p.diagnostics.back().code, "profile_limit_exceeded");
    // Operators and diagnostics are counted together because they draw on the same budget. The
    // bound lies far below the 30000 and 100000 records that the two inputs could produce.
    EXPECT_LT(p.operators.size() + p.diagnostics.size(), 2000u);
  }
}

}  // namespace
}  // namespace pagewren::content::paint_profile
