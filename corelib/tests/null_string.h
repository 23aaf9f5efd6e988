#pragma once

#include <utility>

#include "corelib/containers/JxVariant.h"

// A moved-from string variant keeps type 10 without a string object.
inline JxVariant nullString() {
    JxVariant s("x");
    JxVariant taken(std::move(s));
    return s;
}
