#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// A fixed ring of items under a lock, for any thread to push and one
// thread to drain. One slot always stays free: capacity - 1 items fit.
template <class T>
class JxQueue {
public:
    using MatchFunction = bool (*)(const T& queued, const T& incoming);

    explicit JxQueue(int32_t capacity) : slots_(new T[capacity]), capacity_(capacity) {}
    virtual ~JxQueue() = default;
    JxQueue(const JxQueue&) = delete;
    JxQueue& operator=(const JxQueue&) = delete;

    // False when the ring is full (the item is not queued).
    virtual bool push(const T& item) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if ((tail_ + 1) % capacity_ == head_) return false;
        if (head_ == -1) head_ = tail_;
        slots_[tail_] = item;
        tail_ = (tail_ + 1) % capacity_;
        return true;
    }

    // Without a match function an item matches one of the same code. A
    // match is overwritten when replace is set; either way nothing is added.
    virtual bool pushUnique(const T& item, MatchFunction match, bool replace) {
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            if (head_ != -1) {
                int32_t i = head_;
                do {
                    if (match ? match(slots_[i], item) : slots_[i].code == item.code) {
                        if (replace) slots_[i] = item;
                        return true;
                    }
                    i = (i + 1) % capacity_;
                } while (i != tail_);
            }
        }
        return push(item);
    }

    int32_t count() const {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (head_ == -1) return 0;
        return tail_ - head_ + (head_ >= tail_ ? capacity_ : 0);
    }

    // Moves the oldest item into out; false when empty.
    bool take(T& out) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (head_ == -1) return false;
        willTake();
        out = slots_[head_];
        slots_[head_] = T();
        head_ = (head_ + 1) % capacity_;
        if (head_ == tail_) head_ = -1;
        return true;
    }

    // Drops everything queued.
    void clear() {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (int32_t i = 0; i < capacity_; ++i) slots_[i] = T();
        head_ = -1;
        tail_ = 0;
    }

    int32_t capacity() const { return capacity_; }

protected:
    // Called under the lock before each item is taken out.
    virtual void willTake() {}

private:
    std::unique_ptr<T[]> slots_;
    int32_t capacity_;
    int32_t head_ = -1;
    int32_t tail_ = 0;
    mutable std::recursive_mutex lock_;
};
