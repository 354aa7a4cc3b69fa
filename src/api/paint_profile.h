#pragma once
// The strict paint and resource profile of a page: its operators, inline
// images, resource scopes and a diagnostic for everything that cannot be
// accounted for exactly (see content/paint_profile.h for the profile itself).
//
// The page's /Resources are looked up strictly along its /Parent chain; a
// broken chain (a cycle, more nodes than the store's recursion limit, an
// unresolvable node, a node or resource value of the wrong type, a /Parent
// that is not a reference) still gives a profile, made with empty resources,
// marked incomplete and led by one diagnostic that names the problem.
// Never fails. Runs on the caller's thread and keeps no state.
#include "api/document.h"
#include "content/paint_profile.h"

namespace pagewren::api {

using PaintProfile = content::paint_profile::PaintProfile;
using ProfileScope = content::paint_profile::ResourceScope;
using ProfileEntry = content::paint_profile::ResourceEntry;
using ProfileExtGState = content::paint_profile::ExtGStateSummary;
using ProfileGroup = content::paint_profile::TransparencyGroupInfo;
using ProfileOperator = content::paint_profile::OperatorRecord;
using ProfileInlineImage = content::paint_profile::InlineImageRecord;
using ProfileDiagnostic = content::paint_profile::ProfileDiagnostic;
using content::paint_profile::disposition_name;
using content::paint_profile::origin_name;

PaintProfile get_paint_profile(const Page& page);

}  // namespace pagewren::api
