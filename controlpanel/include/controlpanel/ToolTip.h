#pragma once

#include <cstdint>
#include <string_view>

#include "controlpanel/Meter.h"

// A tooltip over one window of the window layer, shown by the toolkit's own
// tooltip window while the pointer rests on the owner. Created inactive.
namespace controlpanel {

class JxToolTip {
public:
    JxToolTip() = default;
    JxToolTip(const JxToolTip&) = delete;
    JxToolTip& operator=(const JxToolTip&) = delete;
    ~JxToolTip() { destroy(); }

    // False when owner is no window. The flags are the caller's tool flags, kept.
    bool create(void* ownerWindow, uint32_t flags);
    // Cut at 255 characters, never past the buffer.
    void setText(std::u16string_view text);
    void activate(bool on);
    // Hides a showing tip now; an active tip shows again on the next rest.
    void pop();
    void destroy();

    bool isCreated() const { return owner_ != nullptr; }
    bool isActive() const { return active_; }
    uint32_t flags() const { return flags_; }
    const JxToolTipText& text() const { return text_; }

private:
    void apply();
    void* owner_ = nullptr;
    uint32_t flags_ = 0;
    bool active_ = false;
    JxToolTipText text_;
};

}  // namespace controlpanel
