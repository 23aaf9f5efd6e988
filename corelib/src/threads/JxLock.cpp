/*
 * Forwards enter and leave to a critical section created with the object.
 */
#include "corelib/threads/JxLock.h"

#include "platform/threads/Mutex.h"

JxLock::JxLock() : cell_(std::make_unique<platform::CriticalSection>()) {}

JxLock::~JxLock() = default;

void JxLock::enter() {
    cell_->enter();
}

void JxLock::leave() {
    cell_->leave();
}
