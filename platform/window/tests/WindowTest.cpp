/*
 * Runs real windows on an X display and judges creation, sizing, posting, subclassing, timers and
 * destruction by the messages a window procedure receives. A test points a global at its own local
 * log, creates a window with one of the procedures here, pumps messages with runUntil or
 * processPending, and then reads the log. The procedures are plain functions, so the globals are
 * their only way to a test's locals. The global is set before createWindow and cleared after
 * destroyWindow, because destruction itself still delivers messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

using namespace platform::window;

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so no window is created
        // without a display.
        if (!platform::window::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    }
};

struct Recorder {
    std::vector<uint32_t> messages;
    std::map<uint32_t, std::vector<uint32_t>> posts;  // thread -> sequence numbers
    bool wrongThread = false;
};
Recorder* gRec = nullptr;

// Logs each message while gRec is set, then passes it to defaultWindowProc so the window still
// behaves normally. For kMsgUser + 1, wp carries the posting thread's number and lp its sequence
// number.
intptr_t recordingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (gRec != nullptr) {
        gRec->messages.push_back(m);
        if (m == kMsgUser + 1) {
            if (!isUiThread()) gRec->wrongThread = true;
            gRec->posts[static_cast<uint32_t>(wp)].push_back(static_cast<uint32_t>(lp));
        }
    }
    return defaultWindowProc(w, m, wp, lp);
}

}  // namespace

TEST_F(WindowTest, AppearsAtTheAskedClientSize) {
    Recorder rec;
    gRec = &rec;
    WindowDesc d;
    d.clientWidth = 320;
    d.clientHeight = 200;
    d.proc = recordingProc;
    WindowHandle w = createWindow(d);
    ASSERT_NE(w, nullptr);
    showWindow(w, true);
    bool painted = runUntil([&] {
        for (uint32_t m : rec.messages)
            if (m == kMsgPaint) return true;
        return false;
    }, 5000);
    EXPECT_TRUE(painted);
    int cw = 0, ch = 0;
    getClientSize(w, &cw, &ch);
    EXPECT_EQ(cw, 320);
    EXPECT_EQ(ch, 200);

    setClientSize(w, 400, 250);
    // The predicate reads the size anew into cw and ch at each check, so the test does not rely on
    // the resize being done when setClientSize returns.
    EXPECT_TRUE(runUntil([&] { getClientSize(w, &cw, &ch); return cw == 400 && ch == 250; }, 5000));
    destroyWindow(w);
    EXPECT_FALSE(isWindow(w));
    // With fewer than two messages, size() - 2 below would wrap around and index out of range.
    ASSERT_GE(rec.messages.size(), 2u);
    EXPECT_EQ(rec.messages[rec.messages.size() - 2], kMsgDestroy);
    EXPECT_EQ(rec.messages.back(), kMsgNcDestroy);
    gRec = nullptr;
}

TEST_F(WindowTest, PostsFromManyThreadsArriveOnceInOrderOnTheUiThread) {
    Recorder rec;
    gRec = &rec;
    WindowDesc d;
    d.proc = recordingProc;
    WindowHandle w = createWindow(d);
    ASSERT_NE(w, nullptr);
    constexpr int kThreads = 8, kPosts = 1000;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                if (!postMessage(w, kMsgUser + 1, t, i)) ++failed;
        });
    }
    // Reads rec.posts without a lock: recordingProc appends on the UI thread, which is also where
    // runUntil calls this.
    auto delivered = [&] {
        size_t n = 0;
        for (auto& [t, seq] : rec.posts) n += seq.size();
        return n;
    };
    bool all = runUntil([&] { return delivered() == size_t(kThreads) * kPosts; }, 20000);
    for (auto& th : threads) th.join();
    // The wait ends as soon as 8 * 1000 = 8000 posts are in. This extra pass, after all posters
    // are done, lets a duplicate arrive, and the size check per thread then catches it.
    processPending();
    EXPECT_TRUE(all);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_FALSE(rec.wrongThread);
    ASSERT_EQ(rec.posts.size(), size_t(kThreads));
    for (auto& [t, seq] : rec.posts) {
        ASSERT_EQ(seq.size(), size_t(kPosts)) << "thread " << t;
        // Order is checked within one poster's sequence, 0 to 999; how the threads interleave is
        // left open.
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seq[i], uint32_t(i)) << "thread " << t;
    }
    destroyWindow(w);
    EXPECT_FALSE(postMessage(w, kMsgUser + 1, 0, 0));
    gRec = nullptr;
}

TEST_F(WindowTest, PostsQueuedBeforeDestructionAreDropped) {
    Recorder rec;
    gRec = &rec;
    WindowDesc d;
    d.proc = recordingProc;
    WindowHandle w = createWindow(d);
    ASSERT_TRUE(postMessage(w, kMsgUser + 1, 0, 0));
    destroyWindow(w);
    // A new window may reuse the address; the old post must not reach it.
    WindowHandle w2 = createWindow(d);
    processPending();
    // Both windows record into rec, so the old post would show here whichever of them received it.
    EXPECT_TRUE(rec.posts.empty());
    destroyWindow(w2);
    gRec = nullptr;
}

namespace {
std::vector<std::string>* gSubLog = nullptr;
WindowProc gPrevious = nullptr;
// Answers 5 to every message without calling defaultWindowProc, so the result shows that this
// procedure ran.
intptr_t baseProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgUser + 7) gSubLog->push_back("base");
    return 5;
}
// Adds 1 to the chained answer, so 5 + 1 = 6 proves that both procedures ran. gPrevious must hold
// the replaced procedure before a message gets here.
intptr_t subclassProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgUser + 7) gSubLog->push_back("sub");
    return callWindowProc(gPrevious, w, m, wp, lp) + 1;
}
}  // namespace

TEST_F(WindowTest, SubclassingChainsToThePreviousProcedure) {
    std::vector<std::string> log;
    gSubLog = &log;
    WindowDesc d;
    d.proc = baseProc;
    WindowHandle w = createWindow(d);
    gPrevious = setWindowProc(w, subclassProc);
    EXPECT_EQ(gPrevious, &baseProc);
    EXPECT_EQ(sendMessage(w, kMsgUser + 7, 0, 0), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"sub", "base"}));
    EXPECT_EQ(setWindowProc(w, gPrevious), &subclassProc);
    destroyWindow(w);
    EXPECT_EQ(setWindowProc(w, subclassProc), nullptr);
    gSubLog = nullptr;
}

TEST_F(WindowTest, TimerTicksArriveAsMessages) {
    Recorder rec;
    gRec = &rec;
    WindowDesc d;
    d.proc = recordingProc;
    WindowHandle w = createWindow(d);
    ASSERT_TRUE(setTimer(w, 1, 1));
    auto ticks = [&] {
        int n = 0;
        for (uint32_t m : rec.messages) n += m == kMsgTimer;
        return n;
    };
    EXPECT_TRUE(runUntil([&] { return ticks() >= 5; }, 5000));
    EXPECT_TRUE(killTimer(w, 1));
    // A tick already queued at the kill may still be counted in this pass; from the next pass on,
    // the count must stand still.
    processPending();
    int after = ticks();
    processPending();
    EXPECT_EQ(ticks(), after);  // none queued after the kill
    EXPECT_FALSE(killTimer(w, 1));
    destroyWindow(w);
    gRec = nullptr;
}
