/*
 * Two in-memory test doubles: a device port whose reads drain a byte queue filled by push() and
 * whose writes go to a callback, and an observer that logs port notifications. One mutex guards
 * the port's stream state and counters, a second one the observer list. The port releases both
 * before it calls out, so the unit or an observer may call straight back into it. open() starts a
 * fresh stream and discards what was pushed before, so push only after opening.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "devicelib/ports/IDevicePort.h"
#include "platform/clock/Clock.h"

// An in-memory port: bytes the unit pushes are read by the service; bytes the
// service writes go to a callback (the unit). Blocking reads wait on
// platform/clock; endStream() makes them return what is left.
class FakeDevicePort : public devicelib::ports::IDevicePort {
public:
    using Unit = std::function<void(std::span<const uint8_t>)>;

    // As a real port: its reads end before "WillDestroy".
    ~FakeDevicePort() override {
        endStream();
        notifyObservers("WillDestroy", JxVariant());
    }

    void setUnit(Unit unit) {
        std::lock_guard<std::mutex> hold(mutex_);
        unit_ = std::move(unit);
    }
    // Bytes from the unit.
    void push(std::span<const uint8_t> bytes) {
        std::lock_guard<std::mutex> hold(mutex_);
        in_.insert(in_.end(), bytes.begin(), bytes.end());
        platform::clock::notifyAll(cv_);
    }
    void endStream() {
        std::lock_guard<std::mutex> hold(mutex_);
        // Stays set until the next open(). Reads still hand out what is queued, then return 0 at
        // once.
        ended_ = true;
        platform::clock::notifyAll(cv_);
    }
    // The next write takes at most this many bytes (-1: all).
    void limitNextWrite(int32_t bytes) {
        std::lock_guard<std::mutex> hold(mutex_);
        writeLimit_ = bytes;
    }
    int opens() {
        std::lock_guard<std::mutex> hold(mutex_);
        return opens_;
    }
    size_t written() {
        std::lock_guard<std::mutex> hold(mutex_);
        return written_;
    }
    // Returned by open() as it stands; with a failure code the open is still counted and the
    // stream still reset.
    int32_t openResult = 0;

    int32_t open() override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++opens_;
        ended_ = false;
        in_.clear();
        return openResult;
    }
    int32_t close() override {
        // Observers hear of the close first, while a blocked read may still be waiting; only then
        // is the stream ended.
        notifyObservers("WillClose", JxVariant());
        endStream();
        return 0;
    }
    int32_t read(void* buffer, int32_t count) override { return readExact(buffer, count); }
    int32_t readExact(void* buffer, int32_t count) override {
        std::unique_lock<std::mutex> hold(mutex_);
        // No deadline, so a short result comes only after endStream(). With 5 bytes queued, a read
        // of 8 waits; once the stream ends it returns 5, and the next one 0.
        platform::clock::waitUntil(cv_, hold, platform::clock::kNever,
                                   [&] { return ended_ || in_.size() >= size_t(count); });
        const size_t n = std::min(in_.size(), size_t(count));
        std::copy(in_.begin(), in_.begin() + n, static_cast<uint8_t*>(buffer));
        in_.erase(in_.begin(), in_.begin() + n);
        return int32_t(n);
    }
    int32_t write(const void* buffer, int32_t count) override {
        Unit unit;
        int32_t taken = count;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (writeLimit_ >= 0) {
                // A limit of 3 cuts a 12-byte write to 3, while a limit of 20 leaves it whole.
                // Either way the limit is used up.
                taken = std::min(count, writeLimit_);
                writeLimit_ = -1;
            }
            written_ += size_t(taken);
            // Copied here and called after the lock is released, because a unit that answers at
            // once calls push(), which takes the same mutex.
            unit = unit_;
        }
        // A shortened write is counted in written_ but passes nothing to the unit, not even the
        // part taken.
        if (unit && taken == count) {
            unit(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), size_t(count)));
        }
        return taken;
    }
    int32_t getPortId() override { return 5; }
    int32_t changePortMode(int32_t) override { return 0; }
    void* getTransport() override { return nullptr; }
    void addObserver(devicelib::ports::IDevicePortObserver* o) override {
        std::lock_guard<std::mutex> hold(obsMutex_);
        observers_.push_back(o);
    }
    void removeObserver(devicelib::ports::IDevicePortObserver* o) override {
        std::lock_guard<std::mutex> hold(obsMutex_);
        // Drops every entry for o, so one call undoes repeated registrations.
        observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
    }
    void notifyObservers(const char* name, const JxVariant& args) override {
        std::vector<devicelib::ports::IDevicePortObserver*> copy;
        {
            std::lock_guard<std::mutex> hold(obsMutex_);
            // Working on a copy lets an observer add or remove itself from inside its callback
            // without deadlocking or disturbing the loop.
            copy = observers_;
        }
        for (auto* o : copy) {
            o->portNotification(this, name, args);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<uint8_t> in_;
    bool ended_ = false;
    int32_t writeLimit_ = -1;
    int opens_ = 0;
    size_t written_ = 0;
    Unit unit_;
    std::mutex obsMutex_;
    std::vector<devicelib::ports::IDevicePortObserver*> observers_;
};

// Records port notifications by name with their int32 payload.
class PortEvents : public devicelib::ports::IDevicePortObserver {
public:
    struct Event {
        std::string name;
        int32_t value;
    };
    void portNotification(devicelib::ports::IDevicePort*, const char* name, const JxVariant& args) override {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back({name, args.toInt32()});
    }
    // Returns copies in order of arrival, so the caller can inspect them while further events are
    // recorded.
    std::vector<Event> named(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<Event> out;
        for (auto& e : events_) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};
