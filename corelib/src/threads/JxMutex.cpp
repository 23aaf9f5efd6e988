/*
 * Forwards to an owned platform mutex; lock waits without a time limit and returns nothing.
 */
#include "corelib/threads/JxMutex.h"

#include "platform/threads/Mutex.h"
#include "platform/threads/Wait.h"

JxMutex::JxMutex() : cell_(std::make_unique<platform::Mutex>()) {}

JxMutex::~JxMutex() = default;

void JxMutex::lock() {
    cell_->lock(platform::kInfinite);
}

void JxMutex::unlock() {
    cell_->unlock();
}
