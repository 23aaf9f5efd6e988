// What other threads do to the dialog layer, without a display: dialog
// events posted from many threads, and file-dialog workers finishing while
// the UI thread closes them. Run under ThreadSanitizer too.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/dialogs/JxDialog.h"
#include "app/dialogs/McFileDialog.h"

namespace {

class Sink : public JxDialog {
public:
    Sink() : JxDialog(nullptr, 1, nullptr, 0) {}
    void onEvent(int32_t code, int32_t a, int32_t, int32_t, int32_t, int32_t) override { seen.emplace_back(code, a); }
    std::vector<std::pair<int32_t, int32_t>> seen;
};

TEST(DialogThreads, EventsPostedFromEightThreadsAreEachHandledOnceInTheirOrder) {
    Sink dialog;
    constexpr int kThreads = 8, kEach = 120;   // fewer than the queue holds
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) dialog.postEvent(t, i);
            ++finished;
        });
    }
    // The dialog thread handles what waits while they post.
    while (finished.load() < kThreads || dialog.seen.size() < size_t(kThreads * kEach)) {
        dialog.dispatchEvents();
        if (finished.load() == kThreads && dialog.seen.size() < size_t(kThreads * kEach)) dialog.dispatchEvents();
        std::this_thread::yield();
    }
    for (auto& p : posters) p.join();
    ASSERT_EQ(dialog.seen.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& [code, a] : dialog.seen) {
        ASSERT_EQ(a, next[code]) << "thread " << code;
        ++next[code];
    }
}

class Reports : public McDialog::IFileDlgCompletionDelegate {
public:
    void fileDialogCompleted(int32_t id, bool success, const McDialog::FileDialogResult* result) override {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(id);
        oks += success;
        EXPECT_TRUE(result != nullptr);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids.size();
    }
    std::mutex mutex;
    std::set<int32_t> ids;
    int oks = 0;
};

TEST(DialogThreads, FileDialogWorkersReportOnceOrAreClosedWithoutAReport) {
    Reports reports;
    static int owners[8];
    for (int i = 0; i < 8; ++i) {
        McDialog::FileDialogRequest r;
        r.owner = &owners[i];
        r.mode = i % 3;
        r.title = "Choose";
        ASSERT_NE(McDialog::showFileDialog(r, 100 + i, &reports), 0u);
    }
    // Without a display no chooser can open: each worker reports a failure.
    // Where one did open, the program closes it and nothing is reported.
    std::set<int> closed;
    const gint64 end = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    while (reports.count() + closed.size() < 8 && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        for (int i = 0; i < 8; ++i) {
            if (!closed.count(i) && McDialog::isFileDialogOpen(&owners[i])) {
                McDialog::closeFileDialog(&owners[i], nullptr);
                closed.insert(i);
            }
        }
    }
    EXPECT_EQ(reports.count() + closed.size(), 8u);
    EXPECT_EQ(reports.oks, 0);
    for (int i : closed) EXPECT_EQ(reports.ids.count(100 + i), 0u);
}

}  // namespace
