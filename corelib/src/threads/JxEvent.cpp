/*
 * Forwards set, reset and wait to an owned platform event, turning any negative time-out into an
 * unlimited wait.
 */
#include "corelib/threads/JxEvent.h"

#include "TimeoutMs.h"
#include "platform/threads/Event.h"

JxEvent::JxEvent() : cell_(std::make_unique<platform::Event>(true, false)) {}

JxEvent::~JxEvent() = default;

void JxEvent::set() {
    cell_->set();
}

void JxEvent::reset() {
    cell_->reset();
}

bool JxEvent::wait(int32_t timeoutMs) {
    return cell_->wait(toPlatformTimeout(timeoutMs));
}
