#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// A ring of items under a lock, for any thread to push and one thread to
// drain. One slot always stays free: capacity - 1 items fit in the ring;
// more wait in order behind it, so a drain that falls behind loses nothing.
template <class T>
class JxQueue {
public:
    using MatchFunction = bool (*)(const T& queued, const T& incoming);

    explicit JxQueue(int32_t capacity) : slots_(new T[capacity]), capacity_(capacity) {}
    virtual ~JxQueue() = default;
    JxQueue(const JxQueue&) = delete;
    JxQueue& operator=(const JxQueue&) = delete;

    // Queues the item; true.
    virtual bool push(const T& item) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!overflow_.empty() || ringFull()) {
            overflow_.push_back(item);
            return true;
        }
        putInRing(item);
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
            for (T& queued : overflow_) {
                if (match ? match(queued, item) : queued.code == item.code) {
                    if (replace) queued = item;
                    return true;
                }
            }
        }
        return push(item);
    }

    int32_t count() const {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        const int32_t inRing = head_ == -1 ? 0 : tail_ - head_ + (head_ >= tail_ ? capacity_ : 0);
        return inRing + static_cast<int32_t>(overflow_.size());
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
        if (!overflow_.empty()) {
            putInRing(overflow_.front());
            overflow_.pop_front();
        }
        return true;
    }

    // Drops everything queued.
    void clear() {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (int32_t i = 0; i < capacity_; ++i) slots_[i] = T();
        head_ = -1;
        tail_ = 0;
        overflow_.clear();
    }

    int32_t capacity() const { return capacity_; }

protected:
    // Called under the lock before each item is taken out.
    virtual void willTake() {}

private:
    bool ringFull() const { return (tail_ + 1) % capacity_ == head_; }
    void putInRing(const T& item) {
        if (head_ == -1) head_ = tail_;
        slots_[tail_] = item;
        tail_ = (tail_ + 1) % capacity_;
    }

    std::unique_ptr<T[]> slots_;
    int32_t capacity_;
    int32_t head_ = -1;
    int32_t tail_ = 0;
    std::deque<T> overflow_;
    mutable std::recursive_mutex lock_;
};
