/*
 * Forwards enter and leave to a heap-allocated platform critical section, which lives exactly as
 * long as the wrapper.
 */
#include "vuvizuvivi/JxCriticalSection.h"

#include "platform/threads/Mutex.h"

namespace jxdrv {

JxCriticalSection::JxCriticalSection() : section_(new platform::CriticalSection) {}

JxCriticalSection::~JxCriticalSection() { delete section_; }

void JxCriticalSection::enter() { section_->enter(); }

void JxCriticalSection::leave() { section_->leave(); }

} // namespace jxdrv
