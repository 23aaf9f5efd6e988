#pragma once

// What a delegate or handler under test was handed, kept in order for the
// test's thread to read. Thread-safe: the program's threads add.

#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

template <class T>
class Recorder {
public:
    void add(T item) {
        std::lock_guard<std::mutex> hold(mutex_);
        items_.push_back(std::move(item));
    }
    // A copy of what was added since the last take or clear.
    std::vector<T> all() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return items_;
    }
    // What was added, taken out.
    std::vector<T> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::exchange(items_, {});
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        items_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
};

}  // namespace testsupport
