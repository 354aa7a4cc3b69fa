#pragma once
// Replaying a recording: the event stream and the two replays that draw
// from it.
//
// build_events turns a recording, an optional matrix and an optional area
// into the ordered stream of replay events: "begin", one event for every
// operation that survives culling (against the area and the clip rectangles
// met on the way), "end". Every event carries the one transform T from the
// recording's page space to the replay space: the page seen upright, y
// downwards, the crop box's top-left corner at the origin, then the
// caller's matrix. The op indices of the events, in stream order, are the
// selection that replay_pixmap draws and replay_textpage lays out.
//
// Errors (kind Value, the caller's ValueError): "replay geometry must be
// finite" for a non-finite matrix, transform or area; "recorded replay
// geometry is nonfinite or overflows" for recorded geometry that is not
// finite or overflows under T; "replay transformed bounds overflow" for a
// box that overflows. A failed build returns no event at all.
//
// Nothing here takes a lock or touches the document: the recording is
// shared read-only, so any number of builds and replays may run at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/display_list.h"
#include "api/error.h"
#include "core/geometry.h"

namespace pagewren::api {

namespace replay {

// In the order of the operation variants after "begin" and "end".
enum class EventKind : std::uint8_t { Begin, End, Save, Restore, Fill, Stroke, Clip, Text, Image, Shading };

// "begin", "end", "save", ...: static text.
std::string_view kind_name(EventKind kind);

struct ReplayEvent {
  std::optional<std::uint64_t> op_index;  // absent for "begin" and "end"
  std::optional<core::Rect> bounds;       // fills and clips (their path's box) and images, in replay space
  std::optional<core::Rect> area;         // the request's culling area
  SharedDisplayList recording;
  EventKind kind = EventKind::Begin;
  std::uint64_t sequence = 0;
  core::Matrix matrix;     // T
  std::uint64_t depth = 0;  // saves open after the operation; 0 for "begin" and "end"
};

// The orientation of a page box and rotation (any rotation other than 90,
// 180 or 270 modulo 360 counts as 0) followed by `matrix` (the identity
// when absent).
core::Matrix base_transform(const core::Rect& page_box, std::int64_t rotation,
                            const std::optional<core::Matrix>& matrix);

Result<std::vector<ReplayEvent>> build_events(const SharedDisplayList& list, const std::optional<core::Matrix>& matrix,
                                              const std::optional<core::Rect>& area);

// The op indices of the stream build_events makes, in stream order, with
// the same errors; no event is made.
Result<std::vector<std::uint64_t>> build_selection(const DisplayList& list, const std::optional<core::Matrix>& matrix,
                                                   const std::optional<core::Rect>& area);

}  // namespace replay

// The selected operations drawn over a copy of `target` by the page
// orientation followed by `matrix`, shifted by (-x, -y); the errors of
// render::replay_into_target through ApiError::from_render.
Result<ApiPixmap> replay_pixmap(const DisplayList& list, const ApiPixmap& target, const core::Matrix& matrix,
                                std::int64_t x, std::int64_t y, std::span<const std::uint64_t> selection);

// The glyphs of the selected text operations and the placements of the
// selected image operations (in recording order, each once) laid out as a
// text page through the page orientation followed by `matrix`, sized by
// `target` and restricted to it; none when the selection holds neither.
std::optional<TextPage> replay_textpage(const DisplayList& list, std::span<const std::uint64_t> selection,
                                        std::uint32_t flags, const core::Matrix& matrix, const core::Rect& target);

// Where each keyed image placement of the recording lands on a text page
// laid out through the page orientation followed by `matrix`: the unit
// square flipped, then the placement, then that transform.
std::unordered_map<std::string, core::Matrix> textpage_transform(const DisplayList& list, const core::Matrix& matrix);

}  // namespace pagewren::api
