#pragma once

#include <cstdint>
#include <string>

namespace controlpanel {

// A named count-1 semaphore as a flock'd lock file in the user's runtime
// folder: it dies with its holder, and a second process waits on it.
class JxSemaphore {
public:
    JxSemaphore() = default;
    ~JxSemaphore() { destroy(); }
    JxSemaphore(const JxSemaphore&) = delete;
    JxSemaphore& operator=(const JxSemaphore&) = delete;

    // Creates or opens "Global\<name>" (the name cut to 248 characters).
    // Only a count of 1 is kept; false without a handle.
    bool create(uint32_t initialCount, const std::string& name);
    // Takes the count within timeoutMs on platform/clock.
    bool wait(uint32_t timeoutMs);
    void release();
    void destroy();
    bool exists() const { return fd_ >= 0; }
    // The lock file a name stands for.
    static std::string lockPath(const std::string& name);

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace controlpanel
