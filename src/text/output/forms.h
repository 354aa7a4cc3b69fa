#pragma once
// The markup forms of a text page: "json"/"rawjson", "html", "xhtml" and
// "xml". Each is one UTF-8 string appended as the page is walked; none of
// them fails. Everything taken from the PDF is escaped (and characters the
// markup cannot carry are dropped), so every output parses with a standard
// parser of its kind.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/image_source.h"
#include "text/output/records.h"
#include "text/textpage.h"

namespace pagewren::text::serialize {

// ---- JSON ----

// The page as one compact JSON object. Image blocks (with their bytes in
// base64, from `source`, which may be null) only when the flags include
// TEXT_PRESERVE_IMAGES. `raw` writes characters instead of span texts. Font
// names follow the process-wide subset-names switch.
std::string json_page(const TextPage& page, bool raw, std::uint32_t flags, const TextImageSource* source);
// Appends the object of one detailed block.
void json_block(std::string& out, const OutputBlock& block, bool raw);
// Appends `"bbox":[x0,y0,x1,y1]`.
void json_bbox(std::string& out, double x0, double y0, double x1, double y1);
// Appends `"key":[v,...]`.
void json_number_array(std::string& out, std::string_view key, std::span<const double> values);
// Appends `"key":v`.
void json_key_number(std::string& out, std::string_view key, double value);
// Appends `text` as a JSON string literal.
void json_string(std::string& out, std::string_view text);

// ---- HTML and XHTML ----

// Positioned paragraphs and styled spans inside a sized page div.
std::string html_page(const TextPage& page);
// The same content as plain paragraphs, without positions.
std::string xhtml_page(const TextPage& page);
// Appends one paragraph per line.
void html_lines(std::string& out, std::span<const TextLine> lines, bool xhtml);
// Appends the empty positioned placeholder of an image block.
void html_image(std::string& out, const TextBlock& block);
// Text content: &, < and > as entities, carriage return as a character
// reference; characters markup cannot carry dropped.
std::string html_escape(std::string_view text);
// A font name reduced to characters that cannot end the declaration, open a
// CSS function, comment or escape, or form an entity: letters, digits,
// space, "-", "_", "+", ".", "," and non-ASCII characters.
std::string css_font_family(std::string_view name);

// ---- XML ----

// The page at character level: blocks, lines, fonts and characters.
std::string xml_page(const TextPage& page);
// Attribute text: the five markup characters as entities, tab, line feed and
// carriage return as character references, characters XML cannot carry
// dropped, ill-formed UTF-8 replaced.
std::string xml_escape(std::string_view text);

}  // namespace pagewren::text::serialize
