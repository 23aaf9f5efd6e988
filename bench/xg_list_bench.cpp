// Lists and text fields on the off-screen port (antialiased, pinned fonts):
// a list of 1,000 rows scrolled by wheel notches with the redraw throttle
// off (each notch repaints the list), a hover move (the partial redraw of
// two rows), and one key typed into a multi-line field holding 2 KB.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "clipboard/ClipboardTesting.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

// Drives list and text widgets by calling their mouse handlers or sending keys through an
// off-screen port, and times the handling together with the redraw it causes. The two list
// benchmarks share a window that is filled and painted once before timing. Each loop is arranged
// so that its input keeps changing something: the scroll turns round before the end, the hover
// moves to another row, and typing alternates with deleting.
const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

// Declared after kStarted, so within this file the font is constructed once the runtime has been
// started.
const XGFont kSans("DejaVu Sans", 0, 0);
const XGColor kText{0xe8, 0xe8, 0xea, 255}, kBack{0x20, 0x22, 0x26, 255}, kAlt{0x28, 0x2a, 0x2f, 255},
    kSelBack{0x3a, 0x6e, 0xd0, 255}, kHilite{0x80, 0x80, 0x80, 255}, kBorder{0x3d, 0x42, 0x4b, 255};

// The rows are inserted without redraw and the list joins the root only when full, so the single
// paintAll covers the finished list and the timed loops start from a painted window.
struct ListWindow {
    xgtesting::OffscreenPort port{400, 600};
    XGListBoxWidget* list;
    ListWindow() {
        list = new XGListBoxWidget(1, XGRect{10, 10, 390, 590}, 18, kSans, 12, kText, kBorder, kBack, kAlt, kText,
                                   kSelBack, kHilite, 16);
        for (int i = 0; i < 1000; ++i)
            list->insertItem(-1, ("Preset " + std::to_string(i) + " - Clean Tone").c_str(), i, 0, 0, false);
        list->setRedrawInterval(0);
        port.rootWidget()->addChild(list, false);
        port.paintAll();
    }
};

void BM_ListWheelNotch(benchmark::State& state) {
    ListWindow w;
    int direction = -1;
    for (auto _ : state) {
        // Direction -1 moves away from the top and 1 moves back. Turning at 900 rather than at the
        // very end keeps the notches from running into the limit, where there would be nothing to
        // scroll.
        if (w.list->scrollPosition() >= 900) direction = 1;
        if (w.list->scrollPosition() == 0) direction = -1;
        w.list->onMouseWheel(XGPoint{20, 20}, direction, 0);
    }
    state.SetLabel("one notch: scroll and repaint of 32 rows");
}
BENCHMARK(BM_ListWheelNotch)->Unit(benchmark::kMicrosecond);

void BM_ListHoverMove(benchmark::State& state) {
    ListWindow w;
    int row = 0;
    for (auto _ : state) {
        row = (row + 1) % 30;
        // Rows are 18 high and the 9 aims at the middle: row 1 gives y = 27, row 29 gives 531. The
        // row differs from the last one in every pass, so there is a row to clear and a row to
        // highlight each time, including the jump from 29 to 0.
        w.list->onMouseMove(XGPoint{50, row * 18 + 9}, 0);
    }
    state.SetLabel("partial redraw of the old and new hover rows");
}
BENCHMARK(BM_ListHoverMove)->Unit(benchmark::kMicrosecond);

void BM_TypeIntoMultiLineField(benchmark::State& state) {
    // Switched before the field exists, so nothing it does during the run goes to the system
    // clipboard.
    clipboard::testing::useInProcess(true);
    xgtesting::OffscreenPort port(500, 400);
    auto* field = new XGTextEditWidget(1, XGRect{10, 10, 490, 390}, "", kSans, 12, kText, kBack, nullptr, false);
    field->label().setAlignment(kXGAlignMultiLine, false);
    std::string text;
    while (text.size() < 2048) text += "The quick brown fox jumps over the lazy dog. ";
    // The sentence has 45 characters, so the loop stops after 46 copies at 2070; the cut makes the
    // length exactly 2048.
    text.resize(2048);
    field->setText(text.c_str(), false);
    port.rootWidget()->addChild(field, false);
    port.paintAll();
    // Editing has to begin before keys are sent, as the port passes them to whatever is being
    // edited.
    field->beginEditing();
    port.key(1, 56, 2);  // the end of the text
    bool add = true;
    for (auto _ : state) {
        // Adding and removing take turns, so the text swings between 2048 and 2049 characters
        // however many iterations run. The reported time is the mean of the two operations.
        if (add) port.text("x");
        else port.key(1, 51, 0);
        add = !add;
    }
    state.SetLabel("a key (type or backspace) at the end of 2 KB, relaid and redrawn");
}
BENCHMARK(BM_TypeIntoMultiLineField)->Unit(benchmark::kMicrosecond);

}  // namespace
