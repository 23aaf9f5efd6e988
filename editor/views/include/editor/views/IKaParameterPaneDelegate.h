#pragma once

#include "corelib/text/JxString.h"

// What the assignment strip asks of the parameter pane it sits under, so
// that the strip does not depend on the pane's class. UI thread.
class IKaParameterPaneDelegate {
public:
    virtual ~IKaParameterPaneDelegate() = default;
    // The parameter id of the control holding the keyboard focus; empty: none.
    virtual JxString focusedParamId() const = 0;
    virtual void focusFirstControl() = 0;
};
