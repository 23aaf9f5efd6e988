// The gallery: a view for every control definition of the shipped
// "KaControls.json" in a scrolling column, built by the real factories.
// Off screen every definition gives its view and the column is kept as a
// PNG; in a window under the test's own virtual display, xdotool drags a
// slider, turns the wheel over another, types into a number box and picks
// from a value menu, and the window's picture is kept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ParamViewBench.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/core/XGRuntime.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/window/XGWindowPortHWND.h"

namespace win = platform::window;

namespace kaviews {
namespace {

constexpr int kWidth = 340, kHeight = 600, kRow = 50;

struct Entry {
    std::string name;
    KaParamView* view;
};

// A parameter for each definition as a model would have it.
KaParamView* viewFor(KaSliderFactory& sliders, const JxString& name) {
    const JxVariant& def = sliders.controls()[name.cString()];
    const bool geq = std::string(name.cString()).size() > 4 &&
                     std::string(name.cString()).compare(std::string(name.cString()).size() - 4, 4, "_GEQ") == 0;
    if (!def["isDiscrete"].toBool()) return sliders.createParamView(name, 1, -1.0f, 1.0f, geq);
    int32_t last = 20;
    if (const JxVariantArray* f = def["format"].asArray()) {
        int labels = 0;
        for (uint32_t i = 0; i < f->count(); ++i) labels += f->at(i).type() == JxVariant::kString ? 1 : 0;
        if (labels > 0) last = labels - 1;
    }
    if (std::string(name.cString()) == "ir_select") last = 127;
    return sliders.createParamView(name, 0, int32_t(0), last, false);
}

XGScrollablePanelWidget* buildColumn(KaSliderFactory& sliders, XGWidget* parent, std::vector<Entry>& entries) {
    JxVariantArray names;
    sliders.controls().keys(names);
    auto* column = new XGScrollablePanelWidget(XGFourCC("galy"), XGRect{0, 0, kWidth, kHeight},
                                               XGSize{kWidth - 20, int(names.count()) * kRow});
    column->setBackgroundColor(XGColor{0x28, 0x28, 0x2A, 255}, false);
    parent->addChild(column, false);
    for (uint32_t i = 0; i < names.count(); ++i) {
        const JxString name = names.at(i).toString();
        KaParamView* v = viewFor(sliders, name);
        entries.push_back({name.cString(), v});
        if (!v) continue;
        v->setLabel(name.cString(), false);
        v->setViewBackgroundColor(XGColor{0x28, 0x28, 0x2A, 255}, false);
        column->content()->addChild(v, false);
        v->moveTo(XGPoint{0, int(i) * kRow}, false);
    }
    column->layoutScrollBars(false);
    return column;
}

TEST_F(ParamViewBench, GalleryOfEveryControlOffScreen) {
    port.rootWidget()->setFrame(XGRect{0, 0, 600, 400}, false);
    std::vector<Entry> entries;
    buildColumn(sliders, root(), entries);
    ASSERT_GT(entries.size(), 20u);
    for (const Entry& e : entries) EXPECT_NE(e.view, nullptr) << e.name;
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, 600, 400});
    ASSERT_NE(image, nullptr);
    xgtesting::PixelProbe probe(image);
    EXPECT_GT(probe.inkBounds().width(), 300);
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/param_gallery_offscreen.png", image));
    image->release();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST_F(ParamViewBench, GalleryDrivenByXdotoolUnderXvfb) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.clientWidth = kWidth;
    d.clientHeight = kHeight;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(window, nullptr);
    XGRootWidget* winRoot = XGAttachWindow(window);
    ASSERT_NE(winRoot, nullptr);
    XGWindowPortHWND* winPort = XGWindowPortHWND::fromWindow(window);
    std::vector<Entry> entries;
    XGScrollablePanelWidget* column = buildColumn(sliders, winRoot, entries);
    auto find = [&](const char* name) -> KaParamView* {
        for (const Entry& e : entries)
            if (e.name == name) return e.view;
        return nullptr;
    };
    // The four views driven are brought to the top of the column.
    const char* driven[] = {"gain_db", "knob_percent", "time_ms", "input_route"};
    for (int i = 0; i < 4; ++i) {
        KaParamView* v = find(driven[i]);
        ASSERT_NE(v, nullptr) << driven[i];
        v->setController(&recorder, nullptr);
        // Swap places with whatever sits in row i.
        for (const Entry& e : entries)
            if (e.view && e.view != v && e.view->getPosition().y == i * kRow) e.view->moveTo(v->getPosition(), false);
        v->moveTo(XGPoint{0, i * kRow}, false);
    }
    column->setVerticalScroll(0, false);
    winRoot->setVisible(true, false);
    win::showWindow(window, true);
    ASSERT_TRUE(win::testing::settle());
    win::setFocus(window);
    ASSERT_TRUE(run("xdotool mousemove 0 0"));
    ASSERT_TRUE(win::testing::settle());
    {
        int w = 0, h = 0;
        win::getClientSize(window, &w, &h);
        ASSERT_EQ(kWidth, w);
        ASSERT_EQ(kHeight, h);
    }
    winRoot->invalidate();
    win::processPending();

    auto at = [&](XGPoint p) {
        int x = p.x, y = p.y;
        win::clientToScreen(window, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    };
    auto sliderPoint = [](KaSliderParamView* v, int widgetValue) {
        const XGPoint o = v->getOriginInRoot();
        return XGPoint{o.x + v->xForValue(widgetValue), o.y + 30};
    };
    // Once the UI has taken the input sent before.
    auto heard = [&](KaParamView* v, int code) { return win::testing::settle() && recorder.count(v, code) > 0; };

    // A drag on the gain slider: begin, changes, end.
    auto* gain = dynamic_cast<KaSliderParamView*>(find("gain_db"));
    ASSERT_NE(gain, nullptr);
    const XGPoint from = sliderPoint(gain, 0), to = sliderPoint(gain, 60);
    ASSERT_TRUE(run("xdotool mousemove " + at(from) + " mousedown 1 mousemove " + at(XGPoint{from.x + 20, from.y}) +
                    " mousemove " + at(to) + " mouseup 1"));
    EXPECT_TRUE(heard(gain, kXGNotifyDragEnd));
    EXPECT_GT(recorder.count(gain, kXGNotifyValueByUser), 0);
    EXPECT_GT(gain->getValue(), 0);

    // The wheel over the percent slider.
    auto* percent = dynamic_cast<KaSliderParamView*>(find("knob_percent"));
    ASSERT_NE(percent, nullptr);
    const int before = percent->getValue();
    ASSERT_TRUE(run("xdotool mousemove " + at(sliderPoint(percent, percent->getValue())) + " click 4"));
    EXPECT_TRUE(heard(percent, kXGNotifyValueByUser));
    EXPECT_GT(percent->getValue(), before);

    // Typing into the time's number box (a double click begins the entry).
    auto* time = dynamic_cast<KaSliderParamView*>(find("time_ms"));
    ASSERT_NE(time, nullptr);
    const XGRect box = time->numberBox()->getFrameInRoot();
    // A double click is two clicks close in real time, as a hand makes them.
    ASSERT_TRUE(run("xdotool mousemove " + at(XGPoint{(box.left + box.right) / 2, (box.top + box.bottom) / 2}) +
                    " click --repeat 2 --delay 60 1"));
    ASSERT_TRUE(win::testing::settle());
    EXPECT_TRUE(winPort->editOverlay().isOpen());
    ASSERT_TRUE(run("xdotool key ctrl+a type --delay 30 '0.5'"));
    ASSERT_TRUE(win::testing::settle());
    ASSERT_TRUE(run("xdotool key Return"));
    ASSERT_TRUE(win::testing::settle());
    EXPECT_EQ(time->getValue(), 5);

    // A value picked from the route's menu.
    auto* route = dynamic_cast<KaSliderParamView*>(find("input_route"));
    ASSERT_NE(route, nullptr);
    const XGRect menu = route->valueMenu()->getFrameInRoot();
    ASSERT_TRUE(run("xdotool mousemove " + at(XGPoint{(menu.left + menu.right) / 2, (menu.top + menu.bottom) / 2}) +
                    " click 1"));
    // The keys go to the menu once it is open.
    ASSERT_TRUE(win::testing::settle());
    ASSERT_TRUE(run("xdotool key --delay 60 Down Down Return"));
    EXPECT_TRUE(heard(route, kXGNotifyValueByUser));
    EXPECT_EQ(route->getValue(), 2);

    winRoot->invalidate();
    win::processPending();
    XGImage* shot = winPort->captureImage(XGRect{0, 0, kWidth, kHeight});
    ASSERT_NE(shot, nullptr);
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/param_gallery_window.png", shot));
    shot->release();
    // The views go with the window; the factory forgets them first.
    sliders.releaseViews();
    win::destroyWindow(window);
}

}  // namespace
}  // namespace kaviews
