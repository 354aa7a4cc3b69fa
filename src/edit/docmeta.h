#pragma once
// Document-level properties shared by the document and page editors.
#include <optional>
#include <string>
#include <string_view>

namespace pagewren::edit::docmeta {

// The language tag written as /Lang: the Chinese region and script forms
// (exact, any case) map to "zh-Hant" or "zh-Hans"; otherwise the leading two
// or three ASCII letters in lower case. None for an empty text or one that
// does not start with two letters.
std::optional<std::string> normalize_lang(std::string_view lang);

}  // namespace pagewren::edit::docmeta
