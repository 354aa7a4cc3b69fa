#pragma once
// Which appearance form_flatten draws for a widget, as viewers show it:
//   - the state is the widget's /AS when that is a name; else, for a check
//     box or radio button, the field's /V when that is a name (a radio
//     group's widgets without /AS then show the chosen one on and the others
//     off); else "Off";
//   - when the form asks for its appearances to be made again
//     (/NeedAppearances), as hyperref's forms do, a button (check box,
//     radio button, push button) is drawn from its /MK, as viewers then draw
//     it: the background colour, the border (/BS width and style), and, for
//     a check box or radio button that is on (its state is not Off and is
//     one of its own /AP /N states), its /MK /CA character (a
//     check, or a dot for a radio button, without one) in ZapfDingbats,
//     centred and sized to the box unless /DA gives a size; a push button's
//     /MK /CA caption in Helvetica;
//   - otherwise /AP /N given by reference is the appearance, and from a
//     dictionary of states, the state's entry; a state whose entry is no
//     stream shows nothing, and a button without /AP, or whose state has no
//     entry, is drawn from its /MK as above. Other widgets without an
//     appearance are not drawn here.
// Reads the store; generating adds the new appearance stream.
#include <optional>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::form {

// The state a widget shows (see above).
core::Name shown_state(core::DocumentStore& store, core::ObjectRef widget, const core::Dictionary& dict);

// The appearance stream to draw for the widget: its own (see above), else
// for a button a new one drawn from /MK; none when there is nothing to
// draw. `ap` is the widget's /AP dictionary when it has one; `regenerate`:
// the form's /NeedAppearances.
core::Result<std::optional<core::ObjectRef>> shown_appearance(core::DocumentStore& store, core::ObjectRef widget,
                                                              const core::Dictionary& dict,
                                                              const core::Dictionary* ap, bool regenerate);

}  // namespace pagewren::edit::form
