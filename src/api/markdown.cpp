/*
 * Passes the text to the converter and returns its bytes, or one of two kinds of facade error.
 */
#include "api/markdown.h"

#include "markdown/markdown.h"

namespace pagewren::api {

Result<core::Bytes> markdown_to_pdf(std::string_view markdown, const MarkdownOptions& options,
                                    std::vector<std::string>* warnings) {
  auto pdf = markdown::markdown_to_pdf(markdown, options, warnings);
  if (pdf) return std::move(*pdf);
  // Must come before the general conversion below, which would otherwise take this kind too.
  if (pdf.error().kind == core::CoreErrorKind::InvalidArgument) return fail(ApiError::unsupported(std::move(pdf.error().message)));
  return fail(ApiError::from_core(std::move(pdf.error())));
}

}  // namespace pagewren::api
