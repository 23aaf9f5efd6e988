// The window never waits for the unit: a person drags the inspector's first
// slider and undoes and redoes it by keys while the unit answers each request
// 5 s late, then while it answers none. On the manual clock the UI thread's
// waits that time passed over ("uistall") stay under a frame, which holds only
// if no edit waits for the unit on the UI thread; and the unit gets every
// value the person made, in the order made.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

namespace kasmo_edit_stall_test {
namespace {

using programtest::Control;
using programtest::Screen;

constexpr int kWidth = 870;
constexpr int kHeight = 640;
constexpr int kSliderY = 300;   // the first slider's row, content coordinates
constexpr long kFrameMs = 16;

bool thumb(int r, int g, int b) { return r > 200 && g < 110 && b < 110; }

int thumbX(const std::string& display) {
    Screen s(display, kWidth, kHeight);
    return s.ok() ? s.meanX(262, kSliderY, 340, thumb) : -1;
}

// The values of "edits 0" (the unit's op-30 requests, in order).
std::vector<double> edits(Control& control) {
    std::istringstream in(control.ask("edits 0"));
    std::string ok;
    in >> ok;
    EXPECT_EQ("ok", ok);
    std::vector<double> out;
    for (double v; in >> v;) out.push_back(v);
    return out;
}

double paramOf(Control& control) {
    const std::string answer = control.ask("param 0 6 0");
    double v = -1;
    EXPECT_EQ(1, std::sscanf(answer.c_str(), "ok %lf", &v)) << answer;
    return v;
}

// The program's main window, by its name and width.
std::string mainWindow(const std::string& display) {
    for (const programtest::ShownWindow& w : programtest::shownWindows(display))
        if (w.name == "Kasmo Edit" && w.width >= kWidth) return w.id;
    return "";
}

// The runner on a display of its own with a wired unit plugged and read;
// each test then makes the unit answer late or never and checks the UI
// thread waited for none of it.
class KasmoEditStall : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(on.start());
        ASSERT_EQ("ok 0", on.control.ask("plug wired"));
        ASSERT_EQ("ok", on.control.idle());
    }

    // The unit answers each request after `answer` ms ("never": not at all),
    // and the UI thread's stall record starts afresh.
    void unitAnswers(const std::string& answer) {
        ASSERT_EQ("ok", on.control.ask("answer 0 " + answer));
        ASSERT_EQ("ok", on.control.ask("uistall reset"));
    }

    // Since unitAnswers: the UI thread waited on the clock while time passed
    // for no longer than a frame, and not once.
    void expectTheUiThreadNeverWaited() {
        long longest = -1, waits = -1;
        const std::string stall = on.control.ask("uistall");
        ASSERT_EQ(2, std::sscanf(stall.c_str(), "ok %ld %ld", &longest, &waits)) << stall;
        EXPECT_LT(longest, kFrameMs) << stall;
        EXPECT_EQ(0, waits) << stall;
    }

    void quitCleanly() {
        ASSERT_EQ("ok", on.control.ask("quit"));
        EXPECT_EQ(0, on.runner->waitExit());
        on.server.stop();
    }

    programtest::RunnerOnDisplay on{"kasmo-stall"};
};

// Drags the slider by dx in eight moves, then undo and redo by their keys;
// each step only once the UI thread has handled the one before ("idle ui"
// moves no time unless the UI thread itself waits on the clock).
void dragUndoRedo(Control& control, const std::string& display, int x0, int dx) {
    Screen s(display, kWidth, kHeight);
    const int y = s.screenY(kSliderY);
    programtest::xdotool(display, "mousemove " + std::to_string(s.screenX(x0)) + " " + std::to_string(y) +
                                      " mousedown 1");
    EXPECT_EQ("ok", control.idle(true));
    for (int i = 1; i <= 8; ++i) {
        programtest::xdotool(display, "mousemove " + std::to_string(s.screenX(x0 + dx * i / 8)) + " " +
                                          std::to_string(y));
        EXPECT_EQ("ok", control.idle(true));
    }
    programtest::xdotool(display, "mouseup 1");
    EXPECT_EQ("ok", control.idle(true));
    const std::string main = mainWindow(display);
    ASSERT_FALSE(main.empty());
    for (const char* key : {"ctrl+z", "ctrl+shift+z"}) {
        programtest::xdotool(display, "windowfocus --sync " + main + " key " + key);
        EXPECT_EQ("ok", control.idle(true));
    }
}

TEST_F(KasmoEditStall, TheWindowNeverWaitsForALateOrSilentUnit) {
    const std::string& display = on.display;
    Control& control = on.control;
    const int x0 = thumbX(display);
    ASSERT_GT(x0, 0) << "no slider in the inspector";

    struct Case {
        const char* answer;
        int dx;
    } const cases[] = {{"5000", -60}, {"never", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const double before = paramOf(control);
        const size_t sent = edits(control).size();
        ASSERT_NO_FATAL_FAILURE(unitAnswers(c.answer));
        dragUndoRedo(control, display, thumbX(display), c.dx);

        ASSERT_NO_FATAL_FAILURE(expectTheUiThreadNeverWaited());

        // The unit takes what waited, request after request.
        ASSERT_EQ("ok", control.idle());
        std::vector<double> made = edits(control);
        ASSERT_GE(made.size(), sent + 3) << "the drag, the undo and the redo";
        made.erase(made.begin(), made.begin() + long(sent));
        const size_t n = made.size();
        for (size_t i = 1; i + 2 < n; ++i)
            EXPECT_TRUE(c.dx < 0 ? made[i] <= made[i - 1] : made[i] >= made[i - 1]) << "drag step " << i;
        EXPECT_NE(before, made[n - 3]) << "the drag changed nothing";
        EXPECT_NEAR(before, made[n - 2], 1e-4) << "the undo";
        EXPECT_EQ(made[n - 3], made[n - 1]) << "the redo";
        EXPECT_NEAR(made[n - 1], paramOf(control), 1e-4);
    }

    ASSERT_EQ("ok", control.ask("answer 0 0"));
    quitCleanly();
}

// Structural edits by keys never wait either: the person pastes the selected
// block over itself (ctrl+v, the whole preset), recalls snapshot 3 (ctrl+3),
// undoes the paste (ctrl+z, the whole preset again) and recalls snapshot 2
// (ctrl+2) while the unit answers 5 s late, then never. The unit ends with
// the block and snapshot 2: the second recall did not overtake the first.
TEST_F(KasmoEditStall, PasteUndoAndSnapshotRecallNeverWaitForALateOrSilentUnit) {
    const std::string& display = on.display;
    Control& control = on.control;
    const std::string main = mainWindow(display);
    ASSERT_FALSE(main.empty());
    const std::string model = control.ask("model 0 6");
    ASSERT_NE("ok none", model) << "the selected block's slot is empty";
    // The selected block goes to the clipboard: pasted back over itself it
    // sends the whole preset.
    programtest::xdotool(display, "windowfocus --sync " + main + " key ctrl+c");
    ASSERT_EQ("ok", control.idle());
    const std::string served = control.ask("requests 0");
    programtest::xdotool(display, "windowfocus --sync " + main + " key ctrl+v");
    ASSERT_EQ("ok", control.idle());
    ASSERT_NE(served, control.ask("requests 0")) << "the paste sent nothing";
    ASSERT_EQ(model, control.ask("model 0 6"));

    for (const char* answer : {"5000", "never"}) {
        SCOPED_TRACE(answer);
        ASSERT_EQ("ok 0", control.ask("snapshot 0"));
        ASSERT_NO_FATAL_FAILURE(unitAnswers(answer));
        const std::string before = control.ask("requests 0");
        for (const char* key : {"ctrl+v", "ctrl+3", "ctrl+z", "ctrl+2"}) {
            programtest::xdotool(display, "windowfocus --sync " + main + " key " + key);
            EXPECT_EQ("ok", control.idle(true)) << key;
        }
        ASSERT_NO_FATAL_FAILURE(expectTheUiThreadNeverWaited());

        ASSERT_EQ("ok", control.idle());
        EXPECT_NE(before, control.ask("requests 0"));
        EXPECT_EQ(model, control.ask("model 0 6")) << "the paste, then its undo";
        EXPECT_EQ("ok 1", control.ask("snapshot 0")) << "snapshot 3, then snapshot 2";
        // Back to snapshot 1 for the next round, with the unit answering.
        ASSERT_EQ("ok", control.ask("answer 0 0"));
        programtest::xdotool(display, "windowfocus --sync " + main + " key ctrl+1");
        ASSERT_EQ("ok", control.idle());
        ASSERT_EQ("ok 0", control.ask("snapshot 0"));
    }

    ASSERT_EQ("ok", control.ask("answer 0 0"));
    quitCleanly();
}

// The person steps to the next preset (Ctrl+N, the header's arrow) and, in
// the Global EQ dialog, raises the selected band's value and resets the EQ,
// while the unit answers 5 s late and while it answers never: the UI thread
// waits for none of it, and once the unit answers again the window shows the
// preset the unit holds.
TEST_F(KasmoEditStall, SelectingAPresetAndTheGlobalEqNeverWaitForTheUnit) {
    const std::string& display = on.display;
    Control& control = on.control;
    const std::string main = mainWindow(display);
    ASSERT_FALSE(main.empty());

    const auto keys = [&](const std::string& window, const std::string& k) {
        programtest::xdotool(display, "windowfocus --sync " + window + " key " + k);
        EXPECT_EQ("ok", control.idle(true)) << k;
    };
    const auto eqWindow = [&] {
        for (const programtest::ShownWindow& w : programtest::shownWindows(display))
            if (w.name == "Global EQ") return w.id;
        return std::string();
    };

    for (const char* answer : {"5000", "never"}) {
        SCOPED_TRACE(answer);
        const std::string from = control.ask("location 0");
        ASSERT_NO_FATAL_FAILURE(unitAnswers(answer));

        keys(main, "ctrl+g");
        const std::string eq = eqWindow();
        ASSERT_FALSE(eq.empty()) << "Ctrl+G opened no Global EQ dialog";
        keys(eq, "Up");
        keys(eq, "r");
        keys(eq, "shift+ctrl+g");
        EXPECT_TRUE(eqWindow().empty()) << "the Global EQ dialog stayed open";
        keys(main, "ctrl+n");

        ASSERT_NO_FATAL_FAILURE(expectTheUiThreadNeverWaited());

        // Once the unit answers: the step reached it, and the window shows
        // the preset it holds.
        ASSERT_EQ("ok", control.ask("answer 0 0"));
        ASSERT_EQ("ok", control.idle());
        int setlist = -1, before = -1, after = -1;
        ASSERT_EQ(2, std::sscanf(from.c_str(), "ok %d %d", &setlist, &before)) << from;
        const std::string to = control.ask("location 0");
        ASSERT_EQ(2, std::sscanf(to.c_str(), "ok %d %d", &setlist, &after)) << to;
        EXPECT_EQ((before + 1) % 128, after) << "the step did not reach the unit";
        const std::string held = control.ask("preset 0");
        ASSERT_EQ(0u, held.rfind("ok ", 0)) << held;
        EXPECT_EQ(held, control.ask("shown preset")) << "the window does not show the unit's preset";
    }

    quitCleanly();
}

}  // namespace
}  // namespace kasmo_edit_stall_test
