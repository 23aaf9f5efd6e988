// The README's "Try it without a unit" as a person follows it, by pointer
// alone: a unit plugged, the first mouse action a drag on the inspector's
// first slider (Drive of the amplifier in the unit's slot 6), then the knob
// turned on the unit. After each step the inspector shows the unit's value
// of every parameter it shows. The runner is the test build's, or the one
// KASMO_TRY_RUNNER names (a Release build's, see app/README.md).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

namespace {

using programtest::Control;
using programtest::Screen;

constexpr int kTryWidth = 870;
constexpr int kTryHeight = 640;
// The first slider's row in the inspector, in content coordinates.
constexpr int kSliderY = 300;

bool tryThumb(int r, int g, int b) { return r > 200 && g < 110 && b < 110; }

std::string tryRunner() {
    const char* named = std::getenv("KASMO_TRY_RUNNER");
    return named && *named ? named : KASMO_EDIT_RUNNER;
}

double paramOf(Control& control, const std::string& which) {
    const std::string answer = control.ask("param 0 " + which);
    double v = -1;
    EXPECT_EQ(1, std::sscanf(answer.c_str(), "ok %lf", &v)) << answer;
    return v;
}

int thumbX(const std::string& display) {
    Screen s(display, kTryWidth, kTryHeight);
    return s.ok() ? s.meanX(262, kSliderY, 340, tryThumb) : -1;
}

TEST(KasmoEditTry, TheReadmeSequenceFromAFirstDragToTheKnob) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-try");
    ASSERT_TRUE(on.start(tryRunner())) << tryRunner();
    const std::string& display = on.display;
    Control& control = on.control;

    // Plugged: once the librarian has read the unit, the editor shows the
    // amplifier's parameters.
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());
    ASSERT_NE("ok 0 0", control.ask("requests 0"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "try_1_editor"));
    EXPECT_EQ("", programtest::inspectorDisagrees(control, 0, 6)) << "plugged";
    const double before = paramOf(control, "6 0");
    const int x0 = thumbX(display);
    ASSERT_GT(x0, 0) << "no slider in the inspector";

    // The first mouse action: Drive dragged 60 px to the left, each move
    // once the program has taken the one before; nothing focused first.
    {
        Screen s(display, kTryWidth, kTryHeight);
        const int y = s.screenY(kSliderY);
        programtest::xdotool(display, "mousemove " + std::to_string(s.screenX(x0)) + " " + std::to_string(y) +
                                          " mousedown 1");
        EXPECT_EQ("ok", control.idle());
        for (int i = 1; i <= 8; ++i) {
            programtest::xdotool(display, "mousemove " + std::to_string(s.screenX(x0 - 60 * i / 8)) + " " +
                                              std::to_string(y));
            EXPECT_EQ("ok", control.idle(true));
        }
        programtest::xdotool(display, "mouseup 1");
        EXPECT_EQ("ok", control.idle());
    }
    EXPECT_TRUE(programtest::keepDisplayShot(display, "try_2_dragged"));
    const double dragged = paramOf(control, "6 0");
    EXPECT_LT(dragged, before - 0.05) << "the unit did not take the drag (param 0 6 0)";
    EXPECT_EQ("", programtest::inspectorDisagrees(control, 0, 6)) << "dragged";
    const int x1 = thumbX(display);

    // The knob on the unit: the unit holds 0.2 and the slider follows.
    ASSERT_EQ("ok", control.ask("knob 0 6 0 0.2"));
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(programtest::keepDisplayShot(display, "try_3_knob"));
    EXPECT_EQ("ok 0.2", control.ask("param 0 6 0"));
    EXPECT_EQ("", programtest::inspectorDisagrees(control, 0, 6)) << "knob turned";
    // On the screen too: the thumb where the drag's two points put 0.2.
    if (dragged < before - 0.05) {
        const double expected = x0 + (0.2 - before) * (x1 - x0) / (dragged - before);
        EXPECT_NEAR(expected, thumbX(display), 3.0) << "the slider did not follow the knob";
    }

    ASSERT_EQ("ok", control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

}  // namespace
