/*
 * A lock that forwards to a platform critical section it owns.
 */
#include "xg/core/XGLock.h"

#include "platform/threads/Mutex.h"

XGLock::XGLock() : section_(std::make_unique<platform::CriticalSection>()) {}
XGLock::~XGLock() = default;
void XGLock::enter() { section_->enter(); }
void XGLock::leave() { section_->leave(); }
