#pragma once

// The off-screen bench of the parameter-view tests: the real slider factory
// over the shipped "KaControls.json" and templates, built by the editor's
// widget factory, an off-screen window, and a
// controller that records what the views report (standing where the
// parameter pane will be).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "editor/models/KaSliderFactory.h"
#include "editor/widgets/KaParamSegmentWidget.h"
#include "editor/widgets/KaParamSlider.h"
#include "editor/widgets/KaParamViewKit.h"
#include "editor/widgets/KaSegmentedParamView.h"
#include "editor/widgets/KaSliderParamView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGRootWidget.h"

namespace kaviews {

constexpr uint32_t fourcc(const char (&c)[5]) { return XGFourCC(c); }

// What a parameter pane hears from its views.
struct RecordingController : XGWidget::INotifyReceiver {
    struct Event {
        int code;
        XGWidget* source;
        int value;
    };
    std::vector<Event> events;
    void onWidgetNotify(int code, XGWidget* source, void*, void*) override {
        events.push_back({code, source, source ? source->getValue() : 0});
    }
    // The codes the view itself sent, in order.
    std::vector<int> codesFrom(XGWidget* view) const {
        std::vector<int> out;
        for (const Event& e : events)
            if (e.source == view) out.push_back(e.code);
        return out;
    }
    int count(XGWidget* view, int code) const {
        int n = 0;
        for (const Event& e : events)
            if (e.source == view && e.code == code) ++n;
        return n;
    }
};

class ParamViewBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sliders.init(&widgets, JxString(KASMO_SOURCE_DIR "/res")));
        ASSERT_NE(sliders.templateView(0), nullptr);
        ASSERT_NE(sliders.templateView(1), nullptr);
        ASSERT_NE(sliders.templateView(2), nullptr);
        root()->setFrame(XGRect{0, 0, 600, 400}, false);
    }
    void TearDown() override {
        // Views still attached go with the window; the others with the cache.
        sliders.releaseViews();
    }
    XGRootWidget* root() { return port.rootWidget(); }

    // A view from the factory, attached to the window at y, with the recording controller.
    template <class View = KaSliderParamView>
    View* make(const char* control, int32_t type, JxVariant lo, JxVariant hi, int y = 0, bool force = false) {
        KaParamView* v = sliders.createParamView(JxString(control), type, lo, hi, force);
        auto* view = dynamic_cast<View*>(v);
        EXPECT_NE(view, nullptr) << control;
        if (!view) return nullptr;
        view->setController(&recorder, nullptr);
        root()->addChild(view, false);
        view->moveTo(XGPoint{0, y}, false);
        return view;
    }
    void paint() { port.paintAll(); }
    void mouse(int type, XGPoint p, uint32_t modifiers = 0, int value = 0) { port.mouse(type, value, p, modifiers); }
    void key(int k, uint32_t modifiers = 0) { port.key(1, k, modifiers); }

    xgtesting::OffscreenPort port{600, 400};
    KaWidgetFactory widgets{JxString(KASMO_SOURCE_DIR "/res/xgscripts")};
    KaSliderFactory sliders{&kaParamViewKit()};
    RecordingController recorder;
};

}  // namespace kaviews
