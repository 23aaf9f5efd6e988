#pragma once

#include <cstdint>

// The event a dialog's controller posts to end it; the value is the result.
constexpr int32_t kJxXGDialogEndEvent = 1001;

// XGRootWidget::resetState bits for everything transient but the modal layer:
// popup, capture, native text editing and drag.
constexpr uint32_t kResetTransient = 0x2 | 0x4 | 0x8 | 0x10;
