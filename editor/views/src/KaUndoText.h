#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

class JxApp;
class IJxEditorEdits;
struct JxMenuItemState;

namespace kaview {

// The Edit menu's name of an undo kind (1-11); empty for any other.
JxString undoName(JxApp* app, int32_t kind);

// The state of Undo (206) or Redo (207): enabled with the step's name, or
// "Nothing to Undo"/"Nothing to Redo".
void undoMenuState(JxApp* app, IJxEditorEdits* librarian, bool redo, JxMenuItemState& state);

}  // namespace kaview
