#pragma once
// A critical section: enter and leave, re-entrant on one thread. Not copyable.
namespace platform {
class CriticalSection;
}

namespace jxdrv {

class JxCriticalSection {
public:
    JxCriticalSection();
    JxCriticalSection(const JxCriticalSection&) = delete;
    JxCriticalSection& operator=(const JxCriticalSection&) = delete;
    ~JxCriticalSection();

    void enter();
    void leave();

private:
    platform::CriticalSection* section_;
};

} // namespace jxdrv
