#pragma once

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// An observer of a JxEdLibNotificationCenter. Called on whatever thread
// posted, possibly on several threads at once; it must not add or remove
// observers of the centre that called it.
class JxEdLibNotificationHandler {
public:
    virtual ~JxEdLibNotificationHandler() = default;
    virtual void handleNotification(const JxString& name, const JxVariant& payload, void* sender) = 0;
};
