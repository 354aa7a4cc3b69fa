/*
 * Checks optional content: which groups a document lists, whether they are on, and whether content
 * tied to them is hidden. A test writes a small PDF as text, opens it as a store and queries that
 * store. The active configuration and the panel overrides live in the store, so set_layer_state
 * and set_layer_ui_config change what later calls return. Visibility takes two steps: hidden_ocgs
 * computes the set of hidden groups, and is_hidden tests a reference or a membership dictionary
 * against that set.
 */
#include "core/ocg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_string.h"
#include "../../support/test_pdf.h"

namespace pagewren::core::ocg {
namespace {


// A document with groups 5 to 8 (named G5..G8) and the given /OCProperties
// text; `extra` adds or replaces objects.
testpdf::PdfBuilder oc_doc(const std::string& oc_props, std::vector<std::pair<std::uint32_t, std::string>> extra = {}) {
  testpdf::PdfBuilder b = testpdf::rooted();
  // An empty text leaves the /OCProperties key out altogether, which is how a document without
  // optional content is made.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + (oc_props.empty() ? std::string() : "/OCProperties " + oc_props) +
               " >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R >>");
  for (std::uint32_t n = 5; n <= 8; ++n) b.add(n, "<< /Type /OCG /Name (G" + std::to_string(n) + ") >>");
  // Must come after the default groups, so that a body numbered 5 to 8 takes the place of the
  // default one.
  for (auto& [n, body] : extra) b.add(n, body);
  return b;
}

// A bare key and value without dictionary brackets, to be joined with further entries such as /D.
const std::string kAllGroups = "/OCGs [5 0 R 6 0 R 7 0 R 8 0 R]";

PdfObject ref(std::uint32_t n) { return PdfObject::ref(n); }

TEST(OcgListings, NoOptionalContent) {
  auto store = oc_doc("").open();
  EXPECT_FALSE(oc_properties(*store));
  EXPECT_TRUE(get_layers(*store).empty());
  EXPECT_TRUE(get_ocgs(*store).empty());
  EXPECT_EQ(layer_config_count(*store), 0u);
  // Group 5 exists as an object, yet without /OCProperties its state reads as off. It is still not
  // hidden, as the check on is_hidden shows, so off and hidden are separate answers.
  EXPECT_FALSE(ocg_state(*store, 5));
  EXPECT_TRUE(hidden_ocgs(*store).empty());
  EXPECT_FALSE(is_hidden(hidden_ocgs(*store), *store, ref(5)));
  EXPECT_TRUE(layer_ui_configs(*store).empty());
}

// Groups start out on unless /BaseState is /OFF; /Unchanged counts as on. The /ON and /OFF lists
// then change single groups.
TEST(OcgListings, OnOffAndBaseState) {
  struct Case {
    const char* d;
    std::vector<bool> on;  // groups 5..8
  } cases[] = {
      {"<< /BaseState /OFF /ON [5 0 R] >>", {true, false, false, false}},
      {"<< /BaseState /Unchanged /OFF [6 0 R] >>", {true, false, true, true}},
      {"<< /ON [7 0 R] /OFF [7 0 R 8 0 R] >>", {true, true, true, false}},  // both lists: on
      {"<< /BaseState 9 0 R >>", {true, true, true, true}},                // indirect BaseState ignored
      {"5", {true, true, true, true}},                                      // unusable /D
  };
  for (const auto& c : cases) {
    // Object 9 holds the name /OFF. If the indirect /BaseState were followed, the four groups
    // would turn off and the fourth case would fail.
    auto store = oc_doc("<< " + kAllGroups + " /D " + c.d + " >>", {{9, "/OFF"}}).open();
    auto ocgs = get_ocgs(*store);
    ASSERT_EQ(ocgs.size(), 4u) << c.d;
    // The listing and the single query must agree on each group; n - 5 turns an object number into
    // an index of the expected states.
    for (std::uint32_t n = 5; n <= 8; ++n) {
      EXPECT_EQ(ocgs[n].on, c.on[n - 5]) << c.d << " group " << n;
      EXPECT_EQ(ocg_state(*store, n), c.on[n - 5]) << c.d << " group " << n;
    }
  }
}

TEST(OcgListings, GroupInfo) {
  // Object 9 is listed but is an array, so it keeps an entry with an empty name, no intents and
  // both flags false. Group 6 is locked, which sets the last flag.
  auto store = oc_doc("<< /OCGs [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 5 0 R] /D << /Locked [6 0 R] >> >>",
                      {{5, "<< /Type /OCG /Name <FEFF00410042> /Intent [/Design] >>"},
                       {6, "<< /Type /OCG /Name (A\xE9) /Intent [] >>"},
                       {7, "<< /Type /OCG /Name 10 0 R /Intent /Vi#FFew >>"},
                       {9, "[1 2]"},
                       {10, "(indirect)"}})
                   .open();
  auto ocgs = get_ocgs(*store);
  ASSERT_EQ(ocgs.size(), 5u);  // 5 listed twice: one entry
  EXPECT_EQ(ocgs[5], (OcgInfo{"AB", {"Design"}, true, false}));
  // A name without a byte order mark is read one byte per character: E9 becomes C3 A9 in UTF-8.
  // The empty /Intent array is reported as View, like the missing one of group 8.
  EXPECT_EQ(ocgs[6], (OcgInfo{"A\xC3\xA9", {"View"}, true, true}));
  // #FF in a PDF name stands for the byte FF, which is not valid UTF-8 and becomes U+FFFD. The
  // literal is split because the e after \xBD would be read as a further hex digit.
  EXPECT_EQ(ocgs[7], (OcgInfo{"indirect", {"Vi\xEF\xBF\xBD" "ew"}, true, false}));
  EXPECT_EQ(ocgs[8], (OcgInfo{"G8", {"View"}, true, false}));
  EXPECT_EQ(ocgs[9], (OcgInfo{"", {}, false, false}));
}

TEST(OcgListings, ConfigurationsAndSelection) {
  const std::string props = "<< " + kAllGroups +
                            " /D << /Order [5 0 R 6 0 R] /RBGroups [[5 0 R 6 0 R]] /OFF [5 0 R] >>"
                            " /Configs [<< /Name (Alt) /Creator <FEFF00410042> /OFF [6 0 R] >> 13 0 R"
                            " << /Name 11 0 R /Order [8 0 R] /RBGroups [[7 0 R 8 0 R]] >> 12 0 R] >>";
  auto store = oc_doc(props, {{13, "<< /Creator 11 0 R >>"}, {11, "(indirect)"}, {12, "42"}}).open();
  // Counts the entries of /Configs, including entry 3, which is the number 42; /D is not counted.
  // Indexes therefore stay equal to array positions.
  EXPECT_EQ(layer_config_count(*store), 4u);
  auto layers = get_layers(*store);
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers[0], (LayerConfigInfo{0, "Alt", "AB"}));
  EXPECT_EQ(layers[1], (LayerConfigInfo{1, std::nullopt, "indirect"}));  // indirect /Creator
  EXPECT_EQ(layers[2], (LayerConfigInfo{2, "indirect", std::nullopt}));  // indirect /Name
  EXPECT_EQ(layers[3], (LayerConfigInfo{3, std::nullopt, std::nullopt}));

  auto props_dict = *oc_properties(*store);
  // Alternate 0 has no /Order and /RBGroups: those of /D apply; its own
  // /OFF does.
  store->set_layer_state(LayerSelection{0, {}});
  // Reads the selection that was just stored, so set_layer_state has to come first.
  LayerState st = build_layer_state(*store, props_dict);
  ASSERT_TRUE(st.order);
  EXPECT_EQ(st.order->size(), 2u);
  EXPECT_EQ(st.rb_groups, (std::vector<std::vector<std::uint32_t>>{{5, 6}}));
  // Group 5 is off in /D alone. It is on here because the alternate's /OFF list replaces that of
  // /D instead of adding to it.
  EXPECT_TRUE(ocg_state(*store, 5));
  EXPECT_FALSE(ocg_state(*store, 6));
  // Alternate 2 keeps its own order and radio groups.
  store->set_layer_state(LayerSelection{2, {}});
  st = build_layer_state(*store, props_dict);
  EXPECT_EQ(st.order->size(), 1u);
  EXPECT_EQ(st.rb_groups, (std::vector<std::vector<std::uint32_t>>{{7, 8}}));
  // An entry that is not a dictionary, or an index past the end: /D.
  for (std::uint64_t index : {3u, 9u}) {
    // Entry 3 is a number and index 9 lies beyond the four entries. Both give the states of /D,
    // where 5 is off and 6 is on.
    store->set_layer_state(LayerSelection{index, {}});
    EXPECT_FALSE(ocg_state(*store, 5)) << index;
    EXPECT_TRUE(ocg_state(*store, 6)) << index;
  }
  // Overrides win.
  store->set_layer_state(LayerSelection{std::nullopt, {{5, true}, {6, false}}});
  // With no index the states start from /D, and the overrides turn both around: 5 from off to on,
  // 6 from on to off.
  EXPECT_TRUE(ocg_state(*store, 5));
  EXPECT_FALSE(ocg_state(*store, 6));
}

// The byte order mark FE FF selects UTF-16BE; other strings are read byte by byte. D83D DE00 is
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lone FE is too short for a mark and is an ordinary
// character. Strings with zero bytes need an explicit length, or the literal would end at the
// first one.
TEST(OcgListings, TextStrings) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
      {"\x41\xE9", "A\xC3\xA9"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00\x00", 7), "\xF0\x9F\x98\x80"},  // pair, odd byte dropped
      {std::string("\xFE\xFF\xDC\x00\x00\x41", 6), "\xEF\xBF\xBD" "A"},     // unpaired surrogate
      {"\xFE", "\xC3\xBE"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_string(c.bytes), c.text);
}

TEST(OcgMembership, GetOcmdAndGetOc) {
  auto store = oc_doc("<< " + kAllGroups + " >>",
                      {{10, "<< /Type /OCMD /P /Foo /OCGs 5 0 R >>"},
                       {11, "<< /Type /OCMD /VE [/And 5 0 R [/Not 6 0 R]] /OCGs [5 0 R 6 0 R] >>"},
                       {12, "<< /Type /OCMD >>"},
                       {13, "<< /Type /OCMD /OCGs 14 0 R /VE 15 0 R >>"},
                       {14, "[7 0 R 8 0 R]"},
                       {15, "[/Or 16 0 R 99 0 R]"},
                       {16, "[/Not 5 0 R]"},
                       {20, "<< /Type /XObject /Subtype /Image /OC 10 0 R >>"},
                       {21, "<< /Type /XObject /Subtype /Form >>"},
                       {22, "<< /Type /XObject /Subtype /Form /OC << /Type /OCMD >> >>"}})
                   .open();
  auto plain = get_ocmd(*store, 10);
  ASSERT_TRUE(plain);
  // A single reference in /OCGs gives a list of one, and the policy is returned as written even
  // when it is not a known name.
  EXPECT_EQ(plain->xref, 10u);
  EXPECT_EQ(plain->policy, "Foo");
  EXPECT_EQ(plain->ocgs, (std::vector<std::uint32_t>{5}));
  EXPECT_FALSE(plain->ve);

  auto ve = get_ocmd(*store, 11);
  ASSERT_TRUE(ve);
  using V = VisibilityExpr;
  // The expected tree for [/And 5 0 R [/Not 6 0 R]]: an operator node holds its operands in order,
  // and a leaf holds a group's object number.
  V want{V::Operator{"And", {V{V::Ocg{5}}, V{V::Operator{"Not", {V{V::Ocg{6}}}}}}}};
  EXPECT_EQ(ve->ve, want);
  // A missing policy stays empty here; no default is filled in. The same goes for a missing /OCGs,
  // which differs from an empty list.
  EXPECT_FALSE(ve->policy);

  auto bare = get_ocmd(*store, 12);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->ocgs);

  auto indirect = get_ocmd(*store, 13);
  ASSERT_TRUE(indirect);
  // Both /OCGs and /VE are reached through references. Inside the expression, 16 leads to an array
  // and becomes a nested operator, while 99 leads nowhere and stays a leaf with its number.
  EXPECT_EQ(indirect->ocgs, (std::vector<std::uint32_t>{7, 8}));
  V want2{V::Operator{"Or", {V{V::Operator{"Not", {V{V::Ocg{5}}}}}, V{V::Ocg{99}}}}};
  EXPECT_EQ(indirect->ve, want2);

  auto not_ocmd = get_ocmd(*store, 5);
  ASSERT_FALSE(not_ocmd);
  EXPECT_EQ(not_ocmd.error().display(), "invalid argument: not an OCMD");
  EXPECT_FALSE(get_ocmd(*store, 99));

  // The result is the object number behind /OC. It is 0 both when the key is missing and when the
  // dictionary is written in place and so has no number.
  EXPECT_EQ(get_oc(*store, 20), 10u);
  EXPECT_EQ(get_oc(*store, 21), 0u);
  EXPECT_EQ(get_oc(*store, 22), 0u);
  auto page = get_oc(*store, 3);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "invalid argument: not an image or form XObject");
}

TEST(OcgVisibility, HiddenSetRules) {
  // A group's own /ViewState /OFF hides it without any /AS entry, as group 6 shows. /ViewState /ON
  // has an effect only when /AS names the group, which is why 8 is shown here and hidden in the
  // second document.
  const std::string props =
      "<< /OCGs [5 0 R 6 0 R 7 0 R 8 0 R]"
      " /D << /BaseState /OFF /ON [6 0 R 7 0 R 9 0 R] /OFF [8 0 R 9 0 R]"
      " /AS [<< /Event /View /Category [/View] /OCGs [8 0 R] >>] >> >>";
  auto b = oc_doc(props, {{6, "<< /Type /OCG /Name (G6) /Usage << /View << /ViewState /OFF >> >> >>"},
                          {8, "<< /Type /OCG /Name (G8) /Usage << /View << /ViewState /ON >> >> >>"},
                          {9, "<< /Type /OCG /Name (unlisted) >>"}});
  auto store = b.open();
  // 5: base state off; 6: ViewState OFF despite /ON; 7: on; 8: /OFF but shown
  // by the /AS entry with ViewState ON; 9: not listed in /OCGs, never hidden.
  EXPECT_EQ(hidden_ocgs(*store), (HiddenOcgSet{5, 6}));
  // Panel overrides: 5 turned on is shown; 6 stays hidden whatever the panel says.
  store->set_layer_state(LayerSelection{std::nullopt, {{5, true}, {6, true}, {7, false}}});
  // 7 joins the set through its override. 8 has no override and is still shown by /AS.
  EXPECT_EQ(hidden_ocgs(*store), (HiddenOcgSet{6, 7}));

  // Without the /AS entry, 8 follows /OFF.
  auto plain = oc_doc("<< /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>",
                      {{8, "<< /Type /OCG /Usage << /View << /ViewState /ON >> >> >>"}})
                   .open();
  EXPECT_EQ(hidden_ocgs(*plain), (HiddenOcgSet{8}));
}

// A group is hidden when its intents and those of the configuration have nothing in common. Group
// 5 has no /Intent and counts as View, so /Design hides it; group 6 names both, and /All on either
// side matches. Group 8 has an empty array, which matches neither /Design nor /View. With no
// /Intent in /D, not even 8 is hidden.
TEST(OcgVisibility, ConfigurationIntents) {
  const std::vector<std::pair<std::uint32_t, std::string>> groups = {
      {5, "<< /Type /OCG >>"},
      {6, "<< /Type /OCG /Intent [/View /Design] >>"},
      {7, "<< /Type /OCG /Intent /All >>"},
      {8, "<< /Type /OCG /Intent [] >>"},
  };
  struct Case {
    const char* intent;
    HiddenOcgSet hidden;
  } cases[] = {
      {"/Intent /Design", {5, 8}},
      {"/Intent [/View]", {8}},
      {"/Intent /All", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto store = oc_doc("<< " + kAllGroups + " /D << " + c.intent + " >> >>", groups).open();
    EXPECT_EQ(hidden_ocgs(*store), c.hidden) << c.intent;
  }
}

// The table gives hidden, the opposite of what the policy asks. /AllOn needs 5 and 6 on, and 5 is
// off, so it hides; /AnyOff is met by 5, so it shows. Without any groups the content is shown,
// even under /AllOn. /VE goes first: [/Not 5 0 R] shows content that /P /AllOn would hide. An
// empty /And is true, an empty /Or false, and expressions with an unknown or missing operator
// count as visible.
TEST(OcgVisibility, MembershipPolicies) {
  // Group 5 off, group 6 on.
  const std::string props = "<< " + kAllGroups + " /D << /OFF [5 0 R] >> >>";
  struct Case {
    const char* ocmd;
    bool hidden;
  } cases[] = {
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] >>", false},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AnyOn >>", false},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>", true},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AnyOff >>", false},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOff >>", true},
      {"<< /Type /OCMD /OCGs [5 0 R] /P /AnyOn >>", true},
      {"<< /Type /OCMD /OCGs [5 0 R] /P /AllOff >>", false},
      {"<< /Type /OCMD /OCGs [6 0 R] /P /AnyOff >>", true},
      {"<< /Type /OCMD /OCGs [5 0 R] /P /Bogus >>", true},  // unknown policy acts as AnyOn
      {"<< /Type /OCMD /OCGs 5 0 R >>", true},
      {"<< /Type /OCMD >>", false},
      {"<< /Type /OCMD /OCGs [] /P /AllOn >>", false},
      {"<< /Type /OCMD /VE [/Not 5 0 R] /P /AllOn /OCGs [5 0 R] >>", false},
      {"<< /Type /OCMD /VE [/And] >>", false},
      {"<< /Type /OCMD /VE [/Or] >>", true},
      {"<< /Type /OCMD /VE [/Not] >>", false},
      {"<< /Type /OCMD /VE [/Or 5 0 R 6 0 R] >>", false},
      {"<< /Type /OCMD /VE [/And 5 0 R 6 0 R] >>", true},
      {"<< /Type /OCMD /VE [/And 6 0 R [/Not 5 0 R]] >>", false},
      {"<< /Type /OCMD /VE [/Xor 5 0 R] >>", false},
      {"<< /Type /OCMD /VE [5 0 R] >>", false},
      {"<< /Type /OCMD /VE [/Not 99 0 R] >>", true},  // unresolvable operand is visible
  };
  for (const auto& c : cases) {
    auto store = oc_doc(props, {{10, c.ocmd}}).open();
    const HiddenOcgSet set = hidden_ocgs(*store);
    // The membership dictionary, object 10, never enters this set; is_hidden evaluates it against
    // the set on each call.
    ASSERT_EQ(set, (HiddenOcgSet{5}));
    EXPECT_EQ(is_hidden(set, *store, ref(10)), c.hidden) << c.ocmd;
    // The same dictionary written in place.
    auto direct = store->load_object(10);
    ASSERT_TRUE(direct);
    EXPECT_EQ(is_hidden(set, *store, **direct), c.hidden) << c.ocmd << " (direct)";
  }
}

TEST(OcgVisibility, PlainGroupsAndOtherValues) {
  auto store = oc_doc("<< " + kAllGroups + " /D << /OFF [5 0 R] >> >>", {{9, "[1 2]"}}).open();
  const HiddenOcgSet set = hidden_ocgs(*store);
  EXPECT_TRUE(is_hidden(set, *store, ref(5)));
  EXPECT_FALSE(is_hidden(set, *store, ref(6)));
  EXPECT_FALSE(is_hidden(set, *store, ref(9)));   // not a dictionary
  EXPECT_FALSE(is_hidden(set, *store, ref(99)));  // unresolvable
  // A bare name is not matched to a group and counts as visible.
  EXPECT_FALSE(is_hidden(set, *store, PdfObject::name("OC1")));
  // The dictionary of group 5, whose reference is hidden above. Written in place it carries no
  // object number that could be found in the set.
  PdfObject ocg_in_place(*store->load_object(5).value());
  EXPECT_FALSE(is_hidden(set, *store, ocg_in_place));  // only an OCMD counts in place
}

// An empty set must not be taken to mean that nothing is hidden. With 5 and 6 both on, /AllOff and
// [/Not 5 0 R] fail, and an empty /Or is false by itself.
TEST(OcgVisibility, NothingOffStillEvaluatesMembershipDictionaries) {
  auto store = oc_doc("<< " + kAllGroups + " >>",
                      {{10, "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOff >>"},
                       {11, "<< /Type /OCMD /OCGs [5 0 R 6 0 R] >>"},
                       {12, "<< /Type /OCMD /VE [/Not 5 0 R] >>"},
                       {13, "<< /Type /OCMD /VE [/Or] >>"}})
                   .open();
  const HiddenOcgSet set = hidden_ocgs(*store);
  ASSERT_TRUE(set.empty());
  EXPECT_FALSE(is_hidden(set, *store, ref(5)));
  EXPECT_TRUE(is_hidden(set, *store, ref(10)));
  EXPECT_FALSE(is_hidden(set, *store, ref(11)));
  EXPECT_TRUE(is_hidden(set, *store, ref(12)));
  EXPECT_TRUE(is_hidden(set, *store, ref(13)));
}

// Adds the given number of /Not arrays around the inner text. An inner text that is itself an
// array is one more level, so 31 around [/Not 5 0 R] makes 32.
std::string nested_not(int levels, const std::string& inner) {
  std::string s = inner;
  for (int i = 0; i < levels; ++i) s = "[/Not " + s + "]";
  return s;
}

TEST(OcgVisibility, ExpressionDepthAndSharing) {
  const std::string props = "<< " + kAllGroups + " /D << /OFF [5 0 R] >> >>";
  // /VE is evaluated from depth 1 and arrays deeper than 32 count as
  // visible. [/Not 5 0 R] is visible (5 is off); every level above it negates.
  // 32 levels in all: every level is evaluated, 32 negations of "5 visible".
  auto full = oc_doc(props, {{10, "<< /Type /OCMD /VE " + nested_not(31, "[/Not 5 0 R]") + " >>"}}).open();
  EXPECT_TRUE(is_hidden(hidden_ocgs(*full), *full, ref(10)));
  // 33 levels: the innermost one is cut (visible), 32 negations above it.
  auto cut = oc_doc(props, {{10, "<< /Type /OCMD /VE " + nested_not(32, "[/Not 5 0 R]") + " >>"}}).open();
  EXPECT_FALSE(is_hidden(hidden_ocgs(*cut), *cut, ref(10)));

  // An expression that refers to itself many times ends quickly.
  std::string many = "[/And";
  // Object 20 lists itself 50 times. The depth limit alone would still allow about 50^32 visits,
  // so the total work has to be bounded as well.
  for (int i = 0; i < 50; ++i) many += " 20 0 R";
  many += "]";
  auto shared = oc_doc(props, {{10, "<< /Type /OCMD /VE 20 0 R >>"}, {20, many}}).open();
  EXPECT_FALSE(is_hidden(hidden_ocgs(*shared), *shared, ref(10)));
  // Parsing follows the same self-reference as evaluation and must end too; the shape of the tree
  // is left open.
  auto parsed = get_ocmd(*shared, 10);
  ASSERT_TRUE(parsed);
}

TEST(LayerPanel, RowsFromOrder) {
  auto store = oc_doc("<< " + kAllGroups +
                      " /D << /Order [5 0 R [(Details) 6 0 R 7 0 R] [8 0 R] /Junk 3 [] (stray)] /OFF [7 0 R]"
                      " /Locked [8 0 R] >> >>")
                   .open();
  auto rows = layer_ui_configs(*store);
  // The fields are row number, text, depth, type, on, locked and object number. A string that
  // opens a nested array becomes a label at the outer depth, with the rest of the array one
  // deeper. [8 0 R] has no label but still goes one deeper. The name, the number, the empty array
  // and the later string give no row and use up no row number.
  std::vector<LayerUiRow> want = {
      {0, "G5", 0, "checkbox", true, false, 5},  {1, "Details", 0, "label", false, true, 0},
      {2, "G6", 1, "checkbox", true, false, 6},  {3, "G7", 1, "checkbox", false, false, 7},
      {4, "G8", 1, "checkbox", true, true, 8},
  };
  EXPECT_EQ(rows, want);
}

TEST(LayerPanel, FallbacksAndDepth) {
  // No /Order: every group at depth 0 in /OCGs order.
  auto flat = oc_doc("<< /OCGs [7 0 R 5 0 R 7 0 R] /D << >> >>").open();
  auto rows = layer_ui_configs(*flat);
  // Group 7 is listed twice and gets two rows, unlike in get_ocgs, where a repeated group has one
  // entry.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].xref, 7u);
  EXPECT_EQ(rows[1].xref, 5u);
  EXPECT_EQ(rows[2].number, 2u);
  // No /OCGs: no rows even with an /Order.
  EXPECT_TRUE(layer_ui_configs(*oc_doc("<< /D << /Order [5 0 R] >> >>").open()).empty());
  // A 70-level order shows rows down to depth 64.
  std::string order = "5 0 R";
  // The outermost array is /Order itself at depth 0, so 70 nested arrays put entries at depths 0
  // to 69. Rows from 65 on are dropped while the shallower ones remain.
  for (int i = 0; i < 70; ++i) order = "[" + order + " 6 0 R]";
  auto deep = oc_doc("<< " + kAllGroups + " /D << /Order " + order + " >> >>").open();
  rows = layer_ui_configs(*deep);
  ASSERT_FALSE(rows.empty());
  std::uint32_t max_depth = 0;
  for (const auto& r : rows) max_depth = std::max(max_depth, r.depth);
  EXPECT_EQ(max_depth, 64u);
  // A label in UTF-16, and an order entry that is not a dictionary.
  auto labels = oc_doc("<< " + kAllGroups + " /D << /Order [[<FEFF00C4> 9 0 R]] >> >>", {{9, "[1]"}}).open();
  rows = layer_ui_configs(*labels);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "\xC3\x84");
  // An entry that is no group still gets a row, with empty text and switched off, so the row
  // numbers keep following /Order.
  EXPECT_EQ(rows[1], (LayerUiRow{1, "", 1, "checkbox", false, false, 9}));
}

TEST(LayerPanel, SettingRows) {
  // Rows are 0 for group 5, 1 for group 6, 2 for the label, 3 for group 7 and 4 for the locked
  // group 8. Action 0 sets, 1 toggles and 2 clears.
  auto store = oc_doc("<< " + kAllGroups +
                      " /D << /Order [5 0 R 6 0 R [(L) 7 0 R 8 0 R]] /RBGroups [[5 0 R 6 0 R]] /OFF [6 0 R]"
                      " /Locked [8 0 R] >> >>")
                   .open();
  // Asks the store anew on each call, so it sees the changes made through the panel.
  auto on = [&](std::uint32_t n) { return ocg_state(*store, n); };
  ASSERT_TRUE(on(5));
  ASSERT_FALSE(on(6));
  // Belonging to a list in /RBGroups is what makes the row a radio button.
  EXPECT_EQ(layer_ui_configs(*store)[1].type, "radiobox");
  // Setting group 6 (row 1) turns it on and its radio mate 5 off.
  ASSERT_TRUE(set_layer_ui_config(*store, 1, 0));
  EXPECT_FALSE(on(5));
  EXPECT_TRUE(on(6));
  // Panel changes reach the hidden set as well as the listed states.
  EXPECT_EQ(hidden_ocgs(*store), (HiddenOcgSet{5}));
  // Setting it again keeps the state.
  ASSERT_TRUE(set_layer_ui_config(*store, 1, 0));
  EXPECT_FALSE(on(5));
  EXPECT_TRUE(on(6));
  // Clearing leaves both off.
  ASSERT_TRUE(set_layer_ui_config(*store, 1, 2));
  // Clearing a radio button does not switch its mate back on, so a radio group may have no member
  // on.
  EXPECT_FALSE(on(5));
  EXPECT_FALSE(on(6));
  // Toggling a checkbox twice returns it to where it was (row 3 is group 7).
  ASSERT_TRUE(set_layer_ui_config(*store, 3, 1));
  EXPECT_FALSE(on(7));
  ASSERT_TRUE(set_layer_ui_config(*store, 3, 1));
  EXPECT_TRUE(on(7));
  // Locked rows and labels: success, no change. Unknown actions act as set.
  const LayerSelection before = store->layer_state();
  ASSERT_TRUE(set_layer_ui_config(*store, 4, 2));
  ASSERT_TRUE(set_layer_ui_config(*store, 2, 2));
  // Comparing the whole selection shows that no override was recorded, not even one that leaves
  // the visible state as it was.
  EXPECT_EQ(store->layer_state(), before);
  ASSERT_TRUE(set_layer_ui_config(*store, 0, 7));
  EXPECT_TRUE(on(5));
  EXPECT_FALSE(on(6));
  // Out of range.
  auto bad = set_layer_ui_config(*store, 5, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: Out of range UI entry selected");
  // Selecting a configuration with an empty override map forgets panel changes.
  store->set_layer_state(LayerSelection{});
  EXPECT_TRUE(on(5));
  EXPECT_FALSE(on(6));
}

}  // namespace
}  // namespace pagewren::core::ocg
