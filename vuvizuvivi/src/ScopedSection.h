#pragma once
#include "vuvizuvivi/JxCriticalSection.h"

namespace jxdrv {

// Holds a critical section for a scope.
class ScopedSection {
public:
    explicit ScopedSection(JxCriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ScopedSection(const ScopedSection&) = delete;
    ScopedSection& operator=(const ScopedSection&) = delete;
    ~ScopedSection() { cs_.leave(); }

private:
    JxCriticalSection& cs_;
};

} // namespace jxdrv
