#pragma once
// The finished PDF of a laid-out document: a two-object seed document opened
// with the core's store, fonts, images, content streams and pages added
// through its change set, link annotations and the outline added with the
// structure editors, destinations pointed at the exact heading positions,
// and the store saved whole. The page content streams are the only PDF
// syntax written here.
//
// Everything lives in one store made and dropped by the call; an error
// abandons it, so nothing partial is returned.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "markdown/fonts.h"
#include "markdown/images.h"
#include "markdown/layout.h"
#include "markdown/nav.h"
#include "markdown/options.h"

namespace pagewren::markdown::render {

core::Result<core::Bytes> assemble_pdf(const layout::LaidOutDocument& laid_out,
                                       const std::vector<images::PreparedImage>& images, const FontSet& fonts,
                                       const Options& options, const std::vector<std::string>& link_targets,
                                       const std::vector<nav::HeadingEntry>& headings);

// The content stream of one page (page height H turns top-down y into PDF
// space).
std::string page_content(const std::vector<layout::PageItem>& items, const FontSet& fonts, double page_height);

// A number in content syntax: integers plain, others with at most four
// decimals and no trailing zeros; NaN and infinities as 0.
std::string format_number(double v);

// "{r} {g} {b} rg" and "{r} {g} {b} RG", components clamped to 0..1.
std::string fill_color_op(double r, double g, double b);
std::string stroke_color_op(double r, double g, double b);

// Sets the holder's /Dest to [page /XYZ null top null], top rounded to
// hundredths. InvalidArgument "markdown_to_pdf: destination holder is not a
// dictionary".
core::Status set_xyz_dest(core::DocumentStore& store, std::uint32_t number, std::uint16_t generation, double top,
                          core::ObjectRef page);

}  // namespace pagewren::markdown::render
