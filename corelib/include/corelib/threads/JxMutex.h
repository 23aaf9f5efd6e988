#pragma once

#include <memory>

namespace platform {
class Mutex;
}

// Unnamed mutex, created unowned. The owner may lock it again; each lock
// needs its unlock on the same thread. Not copied.
class JxMutex {
public:
    JxMutex();
    virtual ~JxMutex();
    JxMutex(const JxMutex&) = delete;
    JxMutex& operator=(const JxMutex&) = delete;

    void lock();     // waits without limit
    void unlock();

private:
    std::unique_ptr<platform::Mutex> cell_;
};
