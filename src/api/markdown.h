#pragma once
// The facade entry of the Markdown converter: converter errors become the
// facade error, InvalidArgument as Unsupported with the converter's message
// unchanged (no "invalid argument: " prefix), every other kind through
// ApiError::from_core. No locks; the caller owns the text and the options.
#include <string>
#include <string_view>
#include <vector>

#include "api/error.h"
#include "core/object.h"
#include "markdown/options.h"

namespace pagewren::api {

using MarkdownOptions = markdown::Options;

// `warnings` receives the converter's warnings (remote images drawn as
// their alternative text, characters no font has), when given.
Result<core::Bytes> markdown_to_pdf(std::string_view markdown, const MarkdownOptions& options,
                                    std::vector<std::string>* warnings = nullptr);

}  // namespace pagewren::api
