/*
 * Builds tables that turn a one-byte character code into a glyph name for the simple-font
 * encodings. The names sit in constant data of two shapes: code-and-name rows where codes are
 * scattered, and plain arrays for a block of codes, indexed by the code minus the block's first
 * code. Build functions copy these into a fresh table, and accessors keep each finished table in a
 * function-local static and return a reference to it. The PDFDoc table starts as a copy of the
 * WinAnsi one, so a change to WinAnsi names can reach it too.
 */
#include "fonts/encodings.h"

#include <initializer_list>
#include <span>
#include <utility>

namespace pagewren::fonts::fontdata {
namespace {

using Row = std::pair<std::uint8_t, std::string_view>;

// Codes 32..126 that the three base encodings share (all but 39 and 96).
constexpr Row kBaseRows[] = {
    {32, "space"}, {33, "exclam"}, {34, "quotedbl"}, {35, "numbersign"}, {36, "dollar"},
    {37, "percent"}, {38, "ampersand"}, {40, "parenleft"}, {41, "parenright"},
    {42, "asterisk"}, {43, "plus"}, {44, "comma"}, {45, "hyphen"}, {46, "period"},
    {47, "slash"}, {48, "zero"}, {49, "one"}, {50, "two"}, {51, "three"}, {52, "four"},
    {53, "five"}, {54, "six"}, {55, "seven"}, {56, "eight"}, {57, "nine"}, {58, "colon"},
    {59, "semicolon"}, {60, "less"}, {61, "equal"}, {62, "greater"}, {63, "question"},
    {64, "at"}, {65, "A"}, {66, "B"}, {67, "C"}, {68, "D"}, {69, "E"}, {70, "F"}, {71, "G"},
    {72, "H"}, {73, "I"}, {74, "J"}, {75, "K"}, {76, "L"}, {77, "M"}, {78, "N"}, {79, "O"},
    {80, "P"}, {81, "Q"}, {82, "R"}, {83, "S"}, {84, "T"}, {85, "U"}, {86, "V"}, {87, "W"},
    {88, "X"}, {89, "Y"}, {90, "Z"}, {91, "bracketleft"}, {92, "backslash"},
    {93, "bracketright"}, {94, "asciicircum"}, {95, "underscore"}, {97, "a"}, {98, "b"},
    {99, "c"}, {100, "d"}, {101, "e"}, {102, "f"}, {103, "g"}, {104, "h"}, {105, "i"},
    {106, "j"}, {107, "k"}, {108, "l"}, {109, "m"}, {110, "n"}, {111, "o"}, {112, "p"},
    {113, "q"}, {114, "r"}, {115, "s"}, {116, "t"}, {117, "u"}, {118, "v"}, {119, "w"},
    {120, "x"}, {121, "y"}, {122, "z"}, {123, "braceleft"}, {124, "bar"}, {125, "braceright"},
    {126, "asciitilde"},
};
// Codes 32..126 make 95, less the two left out. This catches a lost or extra row when compiling,
// but not a wrong code in a row.
static_assert(std::size(kBaseRows) == 93);

// WinAnsi glyph names of codes 161..255, in code order.
constexpr std::string_view kWinAnsiHigh[95] = {
    "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section", "dieresis",
    "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph",
    "periodcentered", "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter",
    "onehalf", "threequarters", "questiondown", "Agrave", "Aacute", "Acircumflex", "Atilde",
    "Adieresis", "Aring", "AE", "Ccedilla", "Egrave", "Eacute", "Ecircumflex", "Edieresis",
    "Igrave", "Iacute", "Icircumflex", "Idieresis", "Eth", "Ntilde", "Ograve", "Oacute",
    "Ocircumflex", "Otilde", "Odieresis", "multiply", "Oslash", "Ugrave", "Uacute",
    "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls", "agrave", "aacute",
    "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla", "egrave", "eacute",
    "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis", "eth", "ntilde",
    "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide", "oslash", "ugrave",
    "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};

// Fills what the shared rows and the high array leave open. Codes 127, 129, 141, 143, 144 and 157
// have no row and so no name. Code 160 repeats space, as 173 in the array above repeats hyphen, so
// a name does not lead back to a single code.
constexpr Row kWinAnsiRows[] = {
    {39, "quotesingle"}, {96, "grave"}, {128, "Euro"}, {130, "quotesinglbase"},
    {131, "florin"}, {132, "quotedblbase"}, {133, "ellipsis"}, {134, "dagger"},
    {135, "daggerdbl"}, {136, "circumflex"}, {137, "perthousand"}, {138, "Scaron"},
    {139, "guilsinglleft"}, {140, "OE"}, {142, "Zcaron"}, {145, "quoteleft"},
    {146, "quoteright"}, {147, "quotedblleft"}, {148, "quotedblright"}, {149, "bullet"},
    {150, "endash"}, {151, "emdash"}, {152, "tilde"}, {153, "trademark"}, {154, "scaron"},
    {155, "guilsinglright"}, {156, "oe"}, {158, "zcaron"}, {159, "Ydieresis"}, {160, "space"},
};

// MacRoman glyph names of codes 128..255, in code order.
constexpr std::string_view kMacRomanHigh[128] = {
    "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute",
    "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave",
    "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis", "ntilde",
    "oacute", "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave", "ucircumflex",
    "udieresis", "dagger", "degree", "cent", "sterling", "section", "bullet", "paragraph",
    "germandbls", "registered", "copyright", "trademark", "acute", "dieresis", "notequal", "AE",
    "Oslash", "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff",
    "summation", "product", "pi", "integral", "ordfeminine", "ordmasculine", "Omega", "ae",
    "oslash", "questiondown", "exclamdown", "logicalnot", "radical", "florin", "approxequal",
    "Delta", "guillemotleft", "guillemotright", "ellipsis", "space", "Agrave", "Atilde",
    "Otilde", "OE", "oe", "endash", "emdash", "quotedblleft", "quotedblright", "quoteleft",
    "quoteright", "divide", "lozenge", "ydieresis", "Ydieresis", "fraction", "currency",
    "guilsinglleft", "guilsinglright", "fi", "fl", "daggerdbl", "periodcentered",
    "quotesinglbase", "quotedblbase", "perthousand", "Acircumflex", "Ecircumflex", "Aacute",
    "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Oacute",
    "Ocircumflex", "apple", "Ograve", "Uacute", "Ucircumflex", "Ugrave", "dotlessi",
    "circumflex", "tilde", "macron", "breve", "dotaccent", "ring", "cedilla", "hungarumlaut",
    "ogonek", "caron",
};

// Standard has the curly quotes at 39 and 96, where WinAnsi and MacRoman have quotesingle and
// grave; here those two names sit at 169 and 193. The codes above 126 have many gaps, which rows
// can leave out and an array would have to pad.
constexpr Row kStandardRows[] = {
    {39, "quoteright"}, {96, "quoteleft"}, {161, "exclamdown"}, {162, "cent"},
    {163, "sterling"}, {164, "fraction"}, {165, "yen"}, {166, "florin"}, {167, "section"},
    {168, "currency"}, {169, "quotesingle"}, {170, "quotedblleft"}, {171, "guillemotleft"},
    {172, "guilsinglleft"}, {173, "guilsinglright"}, {174, "fi"}, {175, "fl"},
    {177, "endash"}, {178, "dagger"}, {179, "daggerdbl"}, {180, "periodcentered"},
    {182, "paragraph"}, {183, "bullet"}, {184, "quotesinglbase"}, {185, "quotedblbase"},
    {186, "quotedblright"}, {187, "guillemotright"}, {188, "ellipsis"}, {189, "perthousand"},
    {191, "questiondown"}, {193, "grave"}, {194, "acute"}, {195, "circumflex"}, {196, "tilde"},
    {197, "macron"}, {198, "breve"}, {199, "dotaccent"}, {200, "dieresis"}, {202, "ring"},
    {203, "cedilla"}, {205, "hungarumlaut"}, {206, "ogonek"}, {207, "caron"}, {208, "emdash"},
    {225, "AE"}, {227, "ordfeminine"}, {232, "Lslash"}, {233, "Oslash"}, {234, "OE"},
    {235, "ordmasculine"}, {241, "ae"}, {245, "dotlessi"}, {248, "lslash"}, {249, "oslash"},
    {250, "oe"}, {251, "germandbls"},
};
// The array takes its length from the rows, so without this check a dropped row would go unnoticed
// and leave its code unnamed.
static_assert(std::size(kStandardRows) == 56);

// Symbol's built-in names of codes 32..126.
constexpr std::string_view kSymbolAscii[95] = {
    "space", "exclam", "universal", "numbersign", "existential", "percent", "ampersand",
    "suchthat", "parenleft", "parenright", "asteriskmath", "plus", "comma", "minus", "period",
    "slash", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "colon", "semicolon", "less", "equal", "greater", "question", "congruent", "Alpha", "Beta",
    "Chi", "Delta", "Epsilon", "Phi", "Gamma", "Eta", "Iota", "theta1", "Kappa", "Lambda", "Mu",
    "Nu", "Omicron", "Pi", "Theta", "Rho", "Sigma", "Tau", "Upsilon", "sigma1", "Omega", "Xi",
    "Psi", "Zeta", "bracketleft", "therefore", "bracketright", "perpendicular", "underscore",
    "radicalex", "alpha", "beta", "chi", "delta", "epsilon", "phi", "gamma", "eta", "iota",
    "phi1", "kappa", "lambda", "mu", "nu", "omicron", "pi", "theta", "rho", "sigma", "tau",
    "upsilon", "omega1", "omega", "xi", "psi", "zeta", "braceleft", "bar", "braceright",
    "similar",
};

// ZapfDingbats' built-in names of codes 33..126.
constexpr std::string_view kDingbatsNames[94] = {
    "a1",  "a2",  "a202", "a3",  "a4",  "a5",  "a119", "a118", "a117", "a11", "a12", "a13",
    "a14", "a15", "a16",  "a105", "a17", "a18", "a19", "a20", "a21", "a22", "a23", "a24",
    "a25", "a26", "a27",  "a28", "a6",  "a7",  "a8",  "a9",  "a10", "a29", "a30", "a31",
    "a32", "a33", "a34",  "a35", "a36", "a37", "a38", "a39", "a40", "a41", "a42", "a43",
    "a44", "a45", "a46",  "a47", "a48", "a49", "a50", "a51", "a52", "a53", "a54", "a55",
    "a56", "a57", "a58",  "a59", "a60", "a61", "a62", "a63", "a64", "a65", "a66", "a67",
    "a68", "a69", "a70",  "a71", "a72", "a73", "a74", "a203", "a75", "a204", "a76", "a77",
    "a78", "a79", "a81",  "a82", "a83", "a84", "a97", "a98", "a99", "a100",
};

// Symbol's built-in names of codes 160..254 (240 has none).
constexpr std::string_view kSymbolHigh[95] = {
    "Euro", "Upsilon1", "minute", "lessequal", "fraction", "infinity",
    "florin", "club", "diamond", "heart", "spade", "arrowboth",
    "arrowleft", "arrowup", "arrowright", "arrowdown", "degree", "plusminus",
    "second", "greaterequal", "multiply", "proportional", "partialdiff", "bullet",
    "divide", "notequal", "equivalence", "approxequal", "ellipsis", "arrowvertex",
    "arrowhorizex", "carriagereturn", "aleph", "Ifraktur", "Rfraktur", "weierstrass",
    "circlemultiply", "circleplus", "emptyset", "intersection", "union", "propersuperset",
    "reflexsuperset", "notsubset", "propersubset", "reflexsubset", "element", "notelement",
    "angle", "gradient", "registerserif", "copyrightserif", "trademarkserif", "product",
    "radical", "dotmath", "logicalnot", "logicaland", "logicalor", "arrowdblboth",
    "arrowdblleft", "arrowdblup", "arrowdblright", "arrowdbldown", "lozenge", "angleleft",
    "registersans", "copyrightsans", "trademarksans", "summation", "parenlefttp", "parenleftex",
    "parenleftbt", "bracketlefttp", "bracketleftex", "bracketleftbt", "bracelefttp", "braceleftmid",
    "braceleftbt", "braceex", "", "angleright", "integral", "integraltp",
    "integralex", "integralbt", "parenrighttp", "parenrightex", "parenrightbt", "bracketrighttp",
    "bracketrightex", "bracketrightbt", "bracerighttp", "bracerightmid", "bracerightbt",
};

// ZapfDingbats' built-in names of codes 128..141 and 161..254 (240 has none).
constexpr std::string_view kDingbatsLow[14] = {
    "a89", "a90", "a93", "a94", "a91", "a92", "a205",
    "a85", "a206", "a86", "a87", "a88", "a95", "a96",
};
// The blank string at index 79 holds the place of code 240 (161 + 79). Without it, a201 and the
// names after it would slide down one code and the last slot would be left blank, with no compile
// error.
constexpr std::string_view kDingbatsHigh[94] = {
    "a101", "a102", "a103", "a104", "a106", "a107", "a108", "a112",
    "a111", "a110", "a109", "a120", "a121", "a122", "a123", "a124",
    "a125", "a126", "a127", "a128", "a129", "a130", "a131", "a132",
    "a133", "a134", "a135", "a136", "a137", "a138", "a139", "a140",
    "a141", "a142", "a143", "a144", "a145", "a146", "a147", "a148",
    "a149", "a150", "a151", "a152", "a153", "a154", "a155", "a156",
    "a157", "a158", "a159", "a160", "a161", "a163", "a164", "a196",
    "a165", "a192", "a166", "a167", "a168", "a169", "a170", "a171",
    "a172", "a173", "a162", "a174", "a175", "a176", "a177", "a178",
    "a179", "a193", "a180", "a199", "a181", "a200", "a182", "",
    "a201", "a183", "a184", "a197", "a185", "a194", "a198", "a186",
    "a195", "a187", "a188", "a189", "a190", "a191",
};

// PDFDocEncoding names of codes 24..31 and 128..158.
constexpr std::string_view kPdfDocLow[8] = {"breve", "caron", "circumflex", "dotaccent",
                                            "hungarumlaut", "ogonek", "ring", "tilde"};
// The length must match the loop over 128..158 in build_pdfdoc. The order is not that of WinAnsi:
// index 21, code 149, is Lslash here and bullet there.
constexpr std::string_view kPdfDocHigh[31] = {
    "bullet", "dagger", "daggerdbl", "ellipsis", "emdash", "endash", "florin", "fraction",
    "guilsinglleft", "guilsinglright", "minus", "perthousand", "quotedblbase", "quotedblleft",
    "quotedblright", "quoteleft", "quoteright", "quotesinglbase", "trademark", "fi", "fl",
    "Lslash", "OE", "Scaron", "Ydieresis", "Zcaron", "dotlessi", "lslash", "oe", "scaron",
    "zcaron",
};

// Writes only the codes found in rows and leaves the rest of t alone, so calls can be layered. Of
// two rows with the same code, the later one stays.
void apply_rows(EncodingTable& t, std::span<const Row> rows) {
  for (const Row& r : rows) t[r.first] = r.second;
}

// The three sources cover separate codes, so their order does not matter: the shared rows stay
// within 32..126 without 39 and 96, kWinAnsiRows adds those two and codes in 128..160, and the
// loop covers the rest.
EncodingTable build_winansi() {
  EncodingTable t{};
  apply_rows(t, kBaseRows);
  apply_rows(t, kWinAnsiRows);
  // Code 233 reads index 72, eacute. The counter is an int because an 8-bit one could not pass 255
  // and the loop would not end.
  for (int c = 161; c <= 255; ++c) t[c] = kWinAnsiHigh[c - 161];
  return t;
}

EncodingTable build_macroman() {
  EncodingTable t{};
  apply_rows(t, kBaseRows);
  // The shared rows leave out 39 and 96 because Standard names them differently, so each encoding
  // built on those rows has to supply the two itself.
  t[39] = "quotesingle";
  t[96] = "grave";
  // This block has no gaps, so each high code gets a name. Code 202 reads index 74, space, a
  // second code for that name besides 32.
  for (int c = 128; c <= 255; ++c) t[c] = kMacRomanHigh[c - 128];
  return t;
}

// Codes between the rows, such as 176 and 181, keep the value-initialised entry.
EncodingTable build_standard() {
  EncodingTable t{};
  apply_rows(t, kBaseRows);
  apply_rows(t, kStandardRows);
  return t;
}

EncodingTable build_pdfdoc() {
  // This is a copy, not a reference, so the writes below leave the shared WinAnsi table intact.
  // The call may build that table first; build_winansi must therefore not ask for the PDFDoc
  // table, since re-entering the initialisation of a static is undefined behaviour.
  EncodingTable t = winansi_glyph_names();
  for (int c = 24; c <= 31; ++c) t[c] = kPdfDocLow[c - 24];
  // This must follow the copy, which has brought WinAnsi names into the same block: code 133
  // changes from ellipsis to endash.
  for (int c = 128; c <= 158; ++c) t[c] = kPdfDocHigh[c - 128];
  // WinAnsi has Euro at 128 and space at 160. The loop above has just put bullet at 128, so Euro
  // takes the place of space here.
  t[160] = "Euro";
  return t;
}

// Does not use the shared rows, since Symbol differs within 32..126 too: 34 is universal, 45 is
// minus and 97 is alpha. Codes outside the two loops, such as 127..159, stay unnamed.
EncodingTable build_symbol() {
  EncodingTable t{};
  for (int c = 32; c <= 126; ++c) t[c] = kSymbolAscii[c - 32];
  // Code 240 reads the blank filler at index 80, which keeps 241 lined up with angleright at index
  // 81.
  for (int c = 160; c <= 254; ++c) t[c] = kSymbolHigh[c - 160];
  return t;
}

EncodingTable build_dingbats() {
  EncodingTable t{};
  // kDingbatsNames begins at code 33, so space has to be set by hand.
  t[32] = "space";
  for (int c = 33; c <= 126; ++c) t[c] = kDingbatsNames[c - 33];
  // The high codes come in two blocks because 142..160 have no names; 127 likewise falls between
  // the loops.
  for (int c = 128; c <= 141; ++c) t[c] = kDingbatsLow[c - 128];
  for (int c = 161; c <= 254; ++c) t[c] = kDingbatsHigh[c - 161];
  return t;
}

}  // namespace

// Function-local statics: built on first use under the language's
// once-only initialisation guard, then read without locking.
const EncodingTable& winansi_glyph_names() {
  // Callers share this one object and may keep the reference while the program runs; const stops
  // one of them from changing it for the others.
  static const EncodingTable t = build_winansi();
  return t;
}

const EncodingTable& macroman_glyph_names() {
  static const EncodingTable t = build_macroman();
  return t;
}

const EncodingTable& standard_glyph_names() {
  static const EncodingTable t = build_standard();
  return t;
}

// The three base encodings go through their own accessors, so both ways in give the same object
// and no table is built twice.
const EncodingTable& encoding_table(EncodingId id) {
  switch (id) {
    case EncodingId::StandardEncoding: return standard_glyph_names();
    case EncodingId::WinAnsiEncoding: return winansi_glyph_names();
    case EncodingId::MacRomanEncoding: return macroman_glyph_names();
    case EncodingId::PDFDocEncoding: {
      // The braces give this t a scope of its own, as two more statics in this function have the
      // same name. Each is built only when its encoding is first asked for.
      static const EncodingTable t = build_pdfdoc();
      return t;
    }
    case EncodingId::SymbolBuiltin: {
      static const EncodingTable t = build_symbol();
      return t;
    }
    // Leaves the switch instead of returning, so the code below serves this id and also a value
    // cast from outside the enumeration. No path ends without a return.
    case EncodingId::ZapfDingbatsBuiltin: break;
  }
  static const EncodingTable t = build_dingbats();
  return t;
}

}  // namespace pagewren::fonts::fontdata
