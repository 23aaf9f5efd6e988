#include <atomic>
#include <thread>

#include "DriverFixture.h"
#include "drivers/usbaudio/Notifier.h"

namespace usbaudio_test {
namespace {

// A callback request pending on its own simulation thread, as the
// back-end's callback thread keeps one.
class PendingCallback : public PendingRequest {
public:
    PendingCallback(DriverFixture& f, HANDLE h, uint32_t id, uint32_t outSize = 16)
        : PendingRequest([&f, h, id, outSize] {
              std::vector<uint8_t> in(4);
              writeU32(in.data(), id);
              return f.control(h, JX_IOCTL_CALLBACK, in, outSize);
          }) {}
};

std::vector<uint8_t> notifierWords(std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> v(4 * w.size());
    size_t i = 0;
    for (uint32_t x : w) {
        writeU32(v.data() + 4 * i++, x);
    }
    return v;
}

class NotifierTest : public DriverFixture {
protected:
    void SetUp() override {
        plugAndStart();
        notifyFn = reinterpret_cast<UsbAudioTestNotifyFn>(symbol("usbaudioTestNotify"));
        ASSERT_NE(notifyFn, nullptr);
    }
    uint32_t appId(HANDLE h) {
        const Reply r = control(h, JX_IOCTL_GET_APP_CONTEXT, {}, 4);
        EXPECT_TRUE(r.ok) << r.error;
        return r.bytes.size() == 4 ? readU32(r.bytes.data()) : 0;
    }
    Reply callbackNow(HANDLE h, uint32_t id, uint32_t outSize = 16) {
        return control(h, JX_IOCTL_CALLBACK, notifierWords({id}), outSize);
    }
    // The first callback request of a handle is refused: it arms the notifier.
    uint32_t armed(HANDLE h) {
        const uint32_t id = appId(h);
        EXPECT_FALSE(callbackNow(h, id).ok);
        return id;
    }
    void notify(uint32_t parameter) { notifyFn(device, parameter); }

    UsbAudioTestNotifyFn notifyFn = nullptr;
};

TEST_F(NotifierTest, AHandleReceivesItsEventsAndTheTerminateRecordAtD0Exit) {
    HANDLE h = open();
    const uint32_t id = armed(h);
    EXPECT_GE(id, 32u);
    for (uint32_t event : {2u, 5u, 6u}) {
        PendingCallback pending(*this, h, id);
        clk::sleepMs(20);
        EXPECT_FALSE(pending.done()) << "a callback request waits for an event";
        notify(event);
        const Reply r = pending.wait();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, notifierWords({16, 3, 0, event}));
    }
    // The opener lets go after its terminate record, as the back-end does;
    // the power-down waits for it.
    PendingCallback pending(*this, h, id);
    clk::sleepMs(20);
    std::atomic<bool> closed{false};
    clk::expectSimulationThread();
    std::thread closer([&] {
        clk::SimulationThread sim(true);
        const Reply r = pending.wait();
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, notifierWords({12, 1, 1}));
        close(h);
        closed = true;
    });
    const uint64_t before = clk::nowNs();
    EXPECT_EQ(host->d0Exit(device, WdfPowerDeviceD3), STATUS_SUCCESS);
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_LT(clk::nowNs() - before, 2'500'000'000u) << "the wait ends once the opener has closed";
    EXPECT_EQ(host->d0Entry(device, WdfPowerDeviceD3), STATUS_SUCCESS);
}

TEST_F(NotifierTest, RequestsAreRefusedFirstThenPendUntilEventIdleOrTheNinth) {
    HANDLE h = open();
    const uint32_t id = appId(h);
    EXPECT_FALSE(callbackNow(h, id).ok) << "the first request arms";
    EXPECT_FALSE(callbackNow(h, 0).ok) << "id 0";
    EXPECT_FALSE(control(h, JX_IOCTL_CALLBACK, {1, 2}, 16).ok) << "input shorter than an id";

    // Without an event a request pends for the idle period and then fails.
    {
        const uint64_t before = clk::nowNs();
        PendingCallback pending(*this, h, id);
        const Reply r = pending.wait();
        EXPECT_FALSE(r.ok);
        EXPECT_GE(clk::nowNs() - before, 4'900'000'000u);
        EXPECT_LE(clk::nowNs() - before, 5'100'000'000u);
    }
    // Eight pend, the ninth is refused at once.
    std::vector<std::unique_ptr<PendingCallback>> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back(std::make_unique<PendingCallback>(*this, h, id));
        clk::sleepMs(1);
    }
    clk::sleepMs(10);
    EXPECT_FALSE(callbackNow(h, id).ok);
    for (int i = 0; i < 8; ++i) {
        notify(1);
    }
    for (auto& p : eight) {
        const Reply r = p->wait();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, notifierWords({16, 3, 0, 1}));
    }
    // An output buffer too short for the record fails that request only.
    PendingCallback tiny(*this, h, id, 8);
    clk::sleepMs(10);
    notify(2);
    EXPECT_FALSE(tiny.wait().ok);
}

TEST_F(NotifierTest, ARequestNamingAnotherOpenersIdIsRefused) {
    HANDLE mine = open();
    HANDLE other = open();
    const uint32_t otherId = armed(other);
    armed(mine);
    EXPECT_FALSE(callbackNow(mine, otherId).ok);
    PendingCallback pending(*this, other, otherId);
    clk::sleepMs(10);
    EXPECT_FALSE(callbackNow(mine, otherId).ok);
    notify(6);
    EXPECT_EQ(pending.wait().bytes, notifierWords({16, 3, 0, 6}));
}

TEST_F(NotifierTest, SimulatedCallbacksStayWithinTheMessage) {
    HANDLE h = open();
    const uint32_t id = armed(h);
    // Without a pending request: success, nothing delivered.
    EXPECT_TRUE(send(h, message(IM_SIMULATE_CALLBACK, {12, 1, 0}), 12).ok);

    PendingCallback pending(*this, h, id);
    clk::sleepMs(10);
    // A record claiming more bytes than the message carries is refused and
    // leaves the pending request alone; so is one too short for its size.
    EXPECT_FALSE(send(h, message(IM_SIMULATE_CALLBACK, {400, 1, 0}), 12).ok);
    EXPECT_FALSE(send(h, message(IM_SIMULATE_CALLBACK, {}, 2), 12).ok);
    EXPECT_FALSE(send(h, message(IM_SIMULATE_CALLBACK, {2}), 12).ok);
    clk::sleepMs(10);
    EXPECT_FALSE(pending.done());
    EXPECT_TRUE(send(h, message(IM_SIMULATE_CALLBACK, {12, 1, 0}), 12).ok);
    const Reply r = pending.wait();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, notifierWords({12, 1, 0}));

    // A record larger than the pending request's buffer fails that request.
    PendingCallback small(*this, h, id, 16);
    clk::sleepMs(10);
    EXPECT_TRUE(send(h, message(IM_SIMULATE_CALLBACK, {20, 5, 0, 1, 2}), 12).ok);
    EXPECT_FALSE(small.wait().ok);
}

TEST_F(NotifierTest, ApplicationIdsWrapPastLiveOpeners) {
    HANDLE keep = open();
    EXPECT_EQ(appId(keep), 32u);
    HANDLE second = open();
    EXPECT_EQ(appId(second), 33u);
    for (uint32_t expected = 34; expected <= 255; ++expected) {
        HANDLE h = open();
        ASSERT_EQ(appId(h), expected);
        close(h);
    }
    // 32 and 33 are live: the count goes on at 34.
    HANDLE next = open();
    EXPECT_EQ(appId(next), 34u);
    close(second);
    HANDLE after = open();
    EXPECT_EQ(appId(after), 35u);
}

TEST_F(NotifierTest, ResetRequestsAreCountedWithoutOpeners) {
    notify(2);
    notify(2);
    notify(5);
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_AUDIO_SET_PPQ, {1}), 16).ok);  // writes the statistics back
    EXPECT_EQ(host->parameter("ResetRequests"), std::optional<ULONG>(2));
}

TEST_F(NotifierTest, ParallelCallbacksBroadcastsAndCloses) {
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    clk::expectSimulationThread();
    std::thread broadcaster([&] {
        clk::SimulationThread sim(true);
        while (!stop) {
            notify(1);
            clk::sleepMs(1);
        }
        stopped = true;
    });
    for (int round = 0; round < 10; ++round) {
        HANDLE h = open();
        const uint32_t id = armed(h);
        std::vector<std::unique_ptr<PendingCallback>> pend;
        for (int i = 0; i < 3; ++i) {
            pend.push_back(std::make_unique<PendingCallback>(*this, h, id));
        }
        for (auto& p : pend) {
            const Reply r = p->wait();
            if (r.ok) {
                EXPECT_EQ(r.bytes, notifierWords({16, 3, 0, 1}));
            }
        }
        close(h);
    }
    stop = true;
    while (!stopped) {
        clk::sleepMs(1);
    }
    broadcaster.join();
}

// A notifier of a derived kind: its thread must run its own body, with the
// state its constructor set, never the base's half-built one.
class DerivedNotifier : public usbaudio::CallbackNotifier {
public:
    DerivedNotifier() : CallbackNotifier(40, true), marker_(0x5EED) {}
    void threadBody() override {
        seen.store(marker_);
        CallbackNotifier::threadBody();
    }
    std::atomic<uint32_t> seen{0};

private:
    uint32_t marker_;
};

TEST(NotifierConstruction, TheThreadStartsOnlyOnceTheObjectIsWhole) {
    auto n = std::make_unique<DerivedNotifier>();
    EXPECT_EQ(n->constructionStatus(), STATUS_SUCCESS);
    EXPECT_EQ(n->threadState(), 0u) << "no thread while constructing";
    EXPECT_EQ(n->seen.load(), 0u);
    ASSERT_EQ(n->start(), STATUS_SUCCESS);
    while (n->threadState() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(n->seen.load(), 0x5EEDu) << "the derived body, after its constructor";
    n.reset();
    EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace usbaudio_test
