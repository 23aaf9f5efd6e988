#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "ManagerRig.h"

using namespace updatetest;

namespace {

// Counts notifications, and any that came after its removal returned.
class CountingDelegate : public IKaUpdateManagerDelegate {
public:
    void handleUpdateNotification(const JxString&, const JxVariant&, void*) override {
        ++heard;
        if (removed) ++heardAfterRemoval;
    }
    IJxDeviceLib* deviceLibrary() override { return nullptr; }
    std::atomic<int> heard{0};
    std::atomic<int> heardAfterRemoval{0};
    std::atomic<bool> removed{false};
};

TEST_F(ManagerRig, DelegatesComeAndGoWhileNotificationsRun) {
    startWithDelegate();
    constexpr int kThreads = 3;
    constexpr int kRounds = 200;
    std::vector<CountingDelegate> extras(kThreads);
    // Notifications from this thread and from the worker meanwhile. The
    // delegates change only once requests are under way, and requests go on
    // until the changes are done: a busy machine may run either side alone.
    std::latch requesting(1);
    std::atomic<bool> stop{false};
    int made = 0;
    const auto request = [&] {
        EXPECT_EQ(manager.syncComponents(), 0);
        ++made;
    };
    std::thread requests([&] {
        request();
        requesting.count_down();
        while (!stop) request();
    });
    requesting.wait();
    std::vector<std::thread> changers;
    for (int t = 0; t < kThreads; ++t) {
        changers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                extras[t].removed = false;
                EXPECT_EQ(manager.addDelegate(&extras[t], nullptr), 3);
                manager.removeDelegate(&extras[t]);
                extras[t].removed = true;
            }
        });
    }
    for (auto& c : changers) c.join();
    stop = true;
    requests.join();
    for (auto& e : extras) EXPECT_EQ(e.heardAfterRemoval.load(), 0);
    // The delegate present throughout hears every request start and end.
    EXPECT_EQ(delegate.count("UM_ComponentSync_Started"), made);
    EXPECT_FALSE(delegate.waitFor("UM_ComponentSync_Completed", made - 1).name.empty());
}

// Answers a notification by calling back into the manager from inside it.
class ReentrantDelegate : public IKaUpdateManagerDelegate {
public:
    explicit ReentrantDelegate(KaUpdateManager& m) : manager(m) {}
    void handleUpdateNotification(const JxString& name, const JxVariant& args, void*) override {
        // Any thread's UM_Delegate_Set may be the first this delegate hears.
        if (name == "UM_Delegate_Set" && args["result"].toInt32() == 3 && !requested.exchange(true)) {
            // A request (a nested read) and a removal of itself (a write).
            manager.syncComponents();
            manager.removeDelegate(this);
            removedItself = true;
        }
    }
    IJxDeviceLib* deviceLibrary() override { return nullptr; }
    KaUpdateManager& manager;
    std::atomic<bool> requested{false};
    std::atomic<bool> removedItself{false};
};

TEST_F(ManagerRig, DelegateMayCallBackIntoTheManagerFromItsNotification) {
    startWithDelegate();
    ReentrantDelegate reentrant(manager);
    // Another thread keeps writing meanwhile: its waiting write must not
    // hold up the nested read.
    std::latch writing(1);
    std::atomic<bool> stop{false};
    CountingDelegate other;
    std::thread writer([&] {
        const auto write = [&] {
            manager.addDelegate(&other, nullptr);
            manager.removeDelegate(&other);
        };
        write();
        writing.count_down();
        while (!stop) write();
    });
    writing.wait();
    EXPECT_EQ(manager.addDelegate(&reentrant, nullptr), 3);
    stop = true;
    writer.join();
    EXPECT_TRUE(reentrant.removedItself);
    EXPECT_FALSE(delegate.waitFor("UM_ComponentSync_Completed").name.empty());
    EXPECT_GE(delegate.count("UM_ComponentSync_Started"), 1);
}

}  // namespace
