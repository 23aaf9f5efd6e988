#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotifications.h"

// Reads the gate's counters for tests that must know a change is waiting.
class JxEdLibNotificationCenterTestPeer {
public:
    static int32_t activeChanges(JxEdLibNotificationCenter& c) {
        c.gate_.lock();
        int32_t n = c.activeChanges_;
        c.gate_.unlock();
        return n;
    }
};

namespace {

// Shared log of what handlers saw, in order.
class Log {
public:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back(s);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Logs "<label>:<name>:<payload int>" and then runs an optional action.
class Handler : public JxEdLibNotificationHandler {
public:
    Handler(Log& log, std::string label) : log_(log), label_(std::move(label)) {}
    void handleNotification(const JxString& name, const JxVariant& payload, void* sender) override {
        lastSender = sender;
        log_.add(label_ + ":" + name.cString() + ":" + std::to_string(payload.toInt32()));
        if (action) {
            action(name);
        }
    }
    std::function<void(const JxString&)> action;
    std::atomic<void*> lastSender{nullptr};

private:
    Log& log_;
    std::string label_;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(NotificationCenter, DeliversOncePerObserverInRegistrationOrder) {
    Log log;
    Handler a(log, "a"), b(log, "b"), other(log, "other");
    JxEdLibNotificationCenter centre;
    centre.addObserver(&a, "Ping", nullptr);
    centre.addObserver(&b, "Ping", nullptr);
    centre.addObserver(&a, "Ping", nullptr);   // already there
    centre.addObserver(&other, "Pong", nullptr);
    int sender = 0;
    centre.postNotification("Ping", &sender, JxVariant(5));
    centre.postNotification("ping", nullptr, JxVariant(6));  // names are case-sensitive
    centre.postNotification("Nobody", nullptr, JxVariant(7));
    EXPECT_EQ(log.entries(), (Strings{"a:Ping:5", "b:Ping:5"}));
    EXPECT_EQ(a.lastSender, &sender);
}

TEST(NotificationCenter, RemovingTheLastObserverForgetsTheName) {
    Log log;
    Handler a(log, "a"), b(log, "b"), stranger(log, "s");
    JxEdLibNotificationCenter centre;
    centre.addObserver(&a, "Ping", nullptr);
    centre.addObserver(&b, "Ping", nullptr);
    centre.removeObserver(&stranger, "Ping", nullptr);   // not registered: nothing changes
    centre.removeObserver(&a, "Unknown", nullptr);
    centre.postNotification("Ping", nullptr, JxVariant(1));
    centre.removeObserver(&a, "Ping", nullptr);
    centre.postNotification("Ping", nullptr, JxVariant(2));
    centre.removeObserver(&b, "Ping", nullptr);
    centre.postNotification("Ping", nullptr, JxVariant(3));
    // A fresh list after the old one went; the centre frees it exactly once.
    centre.addObserver(&b, "Ping", nullptr);
    centre.addObserver(&a, "Ping", nullptr);
    centre.postNotification("Ping", nullptr, JxVariant(4));
    centre.removeObserver(&b, "Ping", nullptr);
    centre.removeObserver(&a, "Ping", nullptr);
    centre.addObserver(&a, "Ping", nullptr);
    EXPECT_EQ(log.entries(), (Strings{"a:Ping:1", "b:Ping:1", "b:Ping:2", "b:Ping:4", "a:Ping:4"}));
}

TEST(NotificationCenter, NestedPostIsDeliveredBeforeTheOuterReturns) {
    Log log;
    Handler outer(log, "outer"), inner(log, "inner");
    JxEdLibNotificationCenter centre;
    centre.addObserver(&outer, kNotifyUndoBufferChanged, nullptr);
    centre.addObserver(&inner, kNotifyTaskProgress, nullptr);
    outer.action = [&](const JxString&) {
        centre.postNotification(kNotifyTaskProgress, nullptr, JxVariant(2));
        log.add("outer-end");
    };
    centre.postNotification(kNotifyUndoBufferChanged, nullptr, JxVariant(1));
    EXPECT_EQ(log.entries(), (Strings{"outer:UndoBuffer_Changed:1", "inner:EdLib_TaskProgress:2", "outer-end"}));
}

// Two posts run at once; an observer change waits for both and holds back
// posts that start after it.
TEST(NotificationCenter, ChangeWaitsForRunningPostsAndHoldsNewOnesBack) {
    Log log;
    Handler slow(log, "slow"), late(log, "late"), added(log, "added");
    JxEdLibNotificationCenter centre;
    centre.addObserver(&slow, "Slow", nullptr);
    centre.addObserver(&late, "Late", nullptr);
    std::latch bothInside(2);
    JxEvent release;
    slow.action = [&](const JxString&) {
        bothInside.count_down();
        release.wait(-1);
        log.add("slow-end");
    };
    std::thread p1([&] { centre.postNotification("Slow", nullptr, JxVariant(1)); });
    std::thread p2([&] { centre.postNotification("Slow", nullptr, JxVariant(2)); });
    bothInside.wait();  // both posts are inside their handlers at once
    std::thread change([&] {
        centre.addObserver(&added, "Late", nullptr);
        log.add("change-done");
    });
    while (JxEdLibNotificationCenterTestPeer::activeChanges(centre) == 0) {
        std::this_thread::yield();
    }
    std::thread p3([&] { centre.postNotification("Late", nullptr, JxVariant(3)); });
    release.set();
    p1.join();
    p2.join();
    change.join();
    p3.join();
    Strings e = log.entries();
    auto at = [&](const std::string& s) { return std::find(e.begin(), e.end(), s) - e.begin(); };
    ASSERT_EQ(e.size(), 7u);
    // The change returned only after both posts had finished their handlers.
    EXPECT_EQ(std::count(e.begin(), e.begin() + at("change-done"), "slow-end"), 2);
    // The post that started while the change waited was held back until it
    // was made: it ran after the slow posts and reached the new observer.
    EXPECT_GT(at("late:Late:3"), std::max(at("slow:Slow:1"), at("slow:Slow:2")));
    EXPECT_EQ(std::count(e.begin(), e.begin() + at("late:Late:3"), "slow-end"), 2);
    EXPECT_LT(at("added:Late:3"), e.size());
}

// An observer that posts while a change is already waiting for its post:
// the nested post must go through instead of waiting for the change.
TEST(NotificationCenter, NestedPostDoesNotDeadlockWithAWaitingChange) {
    Log log;
    Handler outer(log, "outer"), inner(log, "inner"), added(log, "added");
    JxEdLibNotificationCenter centre;
    centre.addObserver(&outer, "Outer", nullptr);
    centre.addObserver(&inner, "Inner", nullptr);
    JxEvent insideOuter;
    outer.action = [&](const JxString&) {
        insideOuter.set();
        while (JxEdLibNotificationCenterTestPeer::activeChanges(centre) == 0) {
            std::this_thread::yield();
        }
        centre.postNotification("Inner", nullptr, JxVariant(2));
    };
    std::thread poster([&] { centre.postNotification("Outer", nullptr, JxVariant(1)); });
    insideOuter.wait(-1);
    centre.addObserver(&added, "Inner", nullptr);
    poster.join();
    centre.postNotification("Inner", nullptr, JxVariant(3));
    EXPECT_EQ(log.entries(), (Strings{"outer:Outer:1", "inner:Inner:2", "inner:Inner:3", "added:Inner:3"}));
}

TEST(NotificationVocabulary, LibrarianNamesAreDistinctAndExcludeDirectOnes) {
    std::set<std::string> names(std::begin(kLibrarianObservedNotifications),
                                std::end(kLibrarianObservedNotifications));
    EXPECT_EQ(names.size(), std::size(kLibrarianObservedNotifications));
    EXPECT_EQ(names.count(kNotifyConnect), 0u);
    EXPECT_EQ(names.count(kNotifyDisconnect), 0u);
    EXPECT_EQ(names.count(""), 0u);
}
