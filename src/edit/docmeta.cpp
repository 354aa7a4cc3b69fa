/*
 * Reduces a language tag to a short form by comparing a lower-case copy against a few Chinese
 * tags, then falling back to its leading letters.
 */
#include "edit/docmeta.h"

namespace pagewren::edit::docmeta {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> normalize_lang(std::string_view lang) {
  if (lang.empty()) return std::nullopt;
  std::string lower;
  lower.reserve(lang.size());
  for (char c : lang) lower.push_back(ascii_lower(c));
  if (lower == "zh-hk" || lower == "zh-mo" || lower == "zh-sg" || lower == "zh-tw" || lower == "zh-hant")
    return "zh-Hant";
  if (lower == "zh-cn" || lower == "zh-hans") return "zh-Hans";
  // The Chinese forms match only as a whole, so "zh-TW-x" falls through to here and gives "zh".
  // Likewise "en-US" gives "en" and "English" gives "eng".
  if (lang.size() < 2 || !is_ascii_letter(lang[0]) || !is_ascii_letter(lang[1])) return std::nullopt;
  std::string tag = lower.substr(0, 2);
  if (lang.size() > 2 && is_ascii_letter(lang[2])) tag.push_back(lower[2]);
  return tag;
}

}  // namespace pagewren::edit::docmeta
