// Editor panel drags and ticks, inspector focus mark, error bar height by
// lines and its dismissal, device animation frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "editor/widgets/KaDeviceAnimationWidget.h"
#include "editor/widgets/KaEditorView.h"
#include "editor/widgets/KaErrorBar.h"
#include "editor/widgets/KaInspectorView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

class FakeDropDelegate : public IEditorViewDropTargetDelegate {
public:
    uint8_t effect = 0;
    uint32_t format = 0;
    bool handles = false;
    int drops = 0;
    bool editorViewDrop(XGWidget*, void*, XGDropResult*) override {
        ++drops;
        return handles;
    }
    void editorViewDragOver(XGWidget*, const XGPoint&, uint32_t, XGDragData*, uint32_t,
                            XGDropResult* result) override {
        result->effect = effect;
        result->format = format;
    }
};

TEST(KaEditorView, HighlightFollowsTheDelegatesAnswer) {
    struct Case {
        bool delegate;
        uint8_t effect;
        uint32_t format;
        uint32_t allowed;
        bool lit;
    };
    const Case cases[] = {
        {true, 2, XGFourCC("XGFI"), 3, true},
        {true, 2, 0, 3, false},                  // an effect without a format
        {true, 0, XGFourCC("XGFI"), 3, false},
        {true, 2, XGFourCC("XGFI"), 0x100, false},   // nothing allowed in the low byte
        {false, 2, XGFourCC("XGFI"), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.effect) + "/" + std::to_string(c.format) + "/" + std::to_string(c.allowed));
        KaEditorView view(XGFourCC("edvw"));
        FakeDropDelegate delegate;
        delegate.effect = c.effect;
        delegate.format = c.format;
        if (c.delegate) view.setDropTargetDelegate(&delegate);
        XGDropResult result;
        result.effect = 9;
        result.format = 9;
        view.onDragOver(nullptr, true, XGPoint{5, 5}, 0, nullptr, c.allowed, &result);
        EXPECT_EQ(view.isHighlighted(), c.lit);
        if (!c.delegate) {
            EXPECT_EQ(result.effect, 0);
            EXPECT_EQ(result.format, 0u);
        }
    }
}

TEST(KaEditorView, DropAndLeaveClearTheHighlight) {
    for (bool handles : {true, false}) {
        KaEditorView view(XGFourCC("edvw"));
        FakeDropDelegate delegate;
        delegate.effect = 2;
        delegate.format = XGFourCC("XGFI");
        delegate.handles = handles;
        view.setDropTargetDelegate(&delegate);
        view.onDragOver(nullptr, true, XGPoint{5, 5}, 0, nullptr, 3, nullptr);
        ASSERT_TRUE(view.isHighlighted());
        XGDropResult result;
        EXPECT_EQ(view.onDrop(nullptr, XGPoint{5, 5}, nullptr, &result), handles);
        EXPECT_EQ(delegate.drops, 1);
        EXPECT_FALSE(view.isHighlighted());

        view.onDragOver(nullptr, true, XGPoint{5, 5}, 0, nullptr, 3, nullptr);
        ASSERT_TRUE(view.isHighlighted());
        view.onDragLeave(nullptr, nullptr);
        EXPECT_FALSE(view.isHighlighted());
    }
    KaEditorView lone(XGFourCC("edvw"));
    EXPECT_FALSE(lone.onDrop(nullptr, XGPoint{}, nullptr, nullptr));
}

TEST(KaEditorView, HighlightIsDrawnOverTheChildren) {
    xgtesting::OffscreenPort port(200, 100);
    auto* view = new KaEditorView(XGFourCC("edvw"));
    view->setFrame(XGRect{0, 0, 200, 100}, false);
    view->addChild(new XGPanelWidget(1, XGRect{20, 20, 180, 80}, XGColor{0, 255, 0, 255}, nullptr), false);
    port.rootWidget()->addChild(view, false);
    FakeDropDelegate delegate;
    delegate.effect = 2;
    delegate.format = XGFourCC("XGFI");
    view->setDropTargetDelegate(&delegate);
    port.paintAll();
    {
        xgtesting::PixelProbe probe(port.surface());
        EXPECT_EQ(probe.colorAt(100, 50), (XGColor{0, 255, 0, 255}));
    }
    view->onDragOver(nullptr, true, XGPoint{5, 5}, 0, nullptr, 3, nullptr);
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    const XGColor inside = probe.colorAt(100, 50);
    EXPECT_GT(inside.b, 80);       // blue laid over the green child
    EXPECT_LT(inside.g, 200);
    EXPECT_EQ(probe.colorAt(0, 50), (XGColor{0, 0, 255, 255}));   // the frame
}

void recordCodes(int code, XGWidget*, void*, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(code);
}

TEST(KaEditorView, PeriodicNotifications) {
    KaEditorView view(XGFourCC("edvw"));
    EXPECT_TRUE(view.matchesFlags(kXGWidgetTimerTicks | kXGWidgetDropTarget));
    std::vector<int> codes;
    view.setCallback(recordCodes, &codes);
    auto count = [&](const char (&c)[5]) {
        int n = 0;
        for (int code : codes) n += code == int(XGFourCC(c));
        return n;
    };
    for (uint32_t t = 1000; t <= 2000; ++t) view.onTimer(t);
    // Each fires on the first tick past its period: every 11, 51 and 201 ms.
    EXPECT_EQ(count("rtun"), 1 + 1000 / 11);
    EXPECT_EQ(count("putn"), 1 + 1000 / 51);
    EXPECT_EQ(count("entn"), 1 + 1000 / 201);
}

// Its notifications ride on ticks others ask for: shown, between its
// periods or past them, it keeps the port's timer asleep.
TEST(KaEditorView, AsksForNoTickOfItsOwn) {
    KaEditorView view(XGFourCC("edvw"));
    ASSERT_TRUE(view.isVisible(true));
    for (uint32_t now : {1000u, 1005u, 1011u, 1300u}) {
        view.onTimer(now);
        EXPECT_EQ(view.timerDueIn(now), kXGTimerIdle) << now;
    }
}

TEST(KaInspectorView, RingsItselfWhileTheFocusIsInside) {
    xgtesting::OffscreenPort port(300, 100);
    auto* inspector = new KaInspectorView(XGFourCC("insp"));
    inspector->setFrame(XGRect{0, 0, 150, 100}, false);
    auto* inner = new XGPanelWidget(1, XGRect{50, 50, 100, 90}, XGColor{}, nullptr);
    inner->setFlags(kXGWidgetFocusable, true, false);
    inspector->addChild(inner, false);
    auto* outside = new XGPanelWidget(2, XGRect{200, 0, 300, 100}, XGColor{}, nullptr);
    outside->setFlags(kXGWidgetFocusable, true, false);
    port.rootWidget()->addChild(inspector, false);
    port.rootWidget()->addChild(outside, false);
    auto marked = [&] {
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        // Two pixels wide on every edge, in the highlight colour.
        const XGColor ring = kaFocusRingColor;
        return probe.colorAt(0, 50) == ring && probe.colorAt(1, 50) == ring && probe.colorAt(148, 50) == ring &&
               probe.colorAt(149, 50) == ring && probe.colorAt(75, 0) == ring && probe.colorAt(75, 98) == ring &&
               probe.colorAt(75, 99) == ring && !(probe.colorAt(3, 50) == ring);
    };
    outside->setFocus(true, false);
    EXPECT_FALSE(marked());
    inner->setFocus(true, false);
    EXPECT_TRUE(marked());
}

struct ErrorBarFixture : ::testing::Test {
    xgtesting::OffscreenPort port{870, 640};
    KaWidgetFactory factory{KASMO_SOURCE_DIR "/res/xgscripts"};
    XGWidget* main = nullptr;
    KaErrorBar* bar = nullptr;
    void SetUp() override {
        int32_t status = -1;
        main = factory.loadLayout("main.xml", nullptr, &status);
        ASSERT_EQ(status, 0);
        ASSERT_NE(main, nullptr);
        bar = dynamic_cast<KaErrorBar*>(main->findChild(XGFourCC("errb"), true));
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(bar->text(), nullptr);
        main->removeChild(bar, false);
    }
    void TearDown() override {
        delete bar;
        delete main;
    }
    // What the application does to show a message.
    void show(const char* text) {
        XGRootWidget* root = port.rootWidget();
        root->closeModalLayer(true);
        XGModalLayer* layer = root->openModalLayer(1, false, false);
        bar->text()->setText(text, false);
        bar->setFrame(bar->getFrame(), false);
        if (bar->getParent() != layer) {
            if (XGWidget* parent = bar->getParent()) parent->removeChild(bar, false);
            layer->addChild(bar, false);
        }
        bar->applyLayout(false);
        bar->setVisible(true, false);
    }
};

TEST_F(ErrorBarFixture, HeightFollowsTheLinesOfTheMessage) {
    const int lh = bar->lineHeight();
    ASSERT_GT(lh, 8);
    EXPECT_EQ(bar->textMargin(), 28 - lh);   // the layout's bar holds one line
    bar->setFrame(XGRect{0, 0, 870, 28}, false);
    EXPECT_EQ(bar->getFrame().height(), lh + bar->textMargin());

    // Three lines' worth of words in the 850-pixel text.
    std::string words;
    while (true) {
        bar->text()->setText(words.c_str(), false);
        XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
        if (bar->text()->label().lineCount(&dc, XGRect{0, 0, 850, 1000}) == 3) break;
        words += "Connection to the unit failed again ";
        ASSERT_LT(words.size(), 2000u);
    }
    show(words.c_str());
    EXPECT_EQ(bar->getFrame().height(), 3 * lh + bar->textMargin());
    // It keeps its foot above the status bar and grows upwards.
    EXPECT_EQ(bar->getFrame().bottom, 610);
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    // The bar's red up to its new top, and not above it.
    const int top = 610 - (3 * lh + bar->textMargin());
    EXPECT_GT(probe.colorAt(2, top + 2).r, 120);
    EXPECT_LT(probe.colorAt(2, top - 2).r, 60);

    show("");
    EXPECT_EQ(bar->getFrame().height(), lh + bar->textMargin());
    show("Short");
    EXPECT_EQ(bar->getFrame().height(), lh + bar->textMargin());
}

// Beside the librarian area the bar is narrower: the message takes more
// lines there, and every line is drawn in the bar.
TEST_F(ErrorBarFixture, EveryLineOfTheMessageIsDrawn) {
    const std::string text =
        "The copied block cannot go in this place: a block is pasted over a block of its own kind, or an effect or a "
        "loop into an empty slot.";
    show(text.c_str());
    ASSERT_EQ(bar->getFrame().height(), bar->lineHeight() + bar->textMargin()) << "one line over the full width";
    bar->setAnchor(3, 260, false);
    show(text.c_str());
    const XGRect f = bar->getFrame();
    EXPECT_EQ(f.left, 260);
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    const int lines = bar->text()->label().lineCount(&dc, XGRect{0, 0, bar->text()->getFrame().width(), 1000});
    ASSERT_EQ(lines, 2);
    EXPECT_EQ(f.height(), 2 * bar->lineHeight() + bar->textMargin());
    port.paintAll();
    EXPECT_TRUE(xgtesting::keepPicture(port, KASMO_TEST_ARTIFACTS_DIR, "error_bar_two_lines.png"));
    xgtesting::PixelProbe probe(port.surface());
    // Light text pixels in each line's band of the bar.
    const int textTop = f.top + (bar->textMargin() / 2);
    for (int line = 0; line < lines; ++line) {
        int light = 0;
        for (int x = f.left + 10; x < f.right - 34; ++x)
            for (int y = textTop + line * bar->lineHeight(); y < textTop + (line + 1) * bar->lineHeight(); ++y)
                if (probe.colorAt(x, y).g > 150) ++light;
        EXPECT_GT(light, 40) << "line " << line << " is not drawn";
    }
}

// The bar sits at the window's foot over the full width, whatever the window's
// size, leaving the header and the tabs at the top uncovered; its close mark
// is drawn at its right end and closes it like the rest of the bar.
TEST_F(ErrorBarFixture, SitsAboveTheStatusBarWithACloseMark) {
    port.rootWidget()->setFrame(XGRect{0, 0, 1000, 720}, false);   // a window grown since the layout was built
    show("Could not open the web browser for https://example.com/support.");
    EXPECT_EQ(bar->getFrame(), (XGRect{0, 720 - 30 - 28, 1000, 720 - 30}));
    port.paintAll();
    EXPECT_TRUE(xgtesting::keepPicture(port, KASMO_TEST_ARTIFACTS_DIR, "error_bar.png"));
    xgtesting::PixelProbe probe(port.surface());
    const int y = 720 - 30 - 14;
    EXPECT_GT(probe.colorAt(4, y).r, 120);                       // the bar's red
    EXPECT_LT(probe.colorAt(4, 720 - 30 - 28 - 4).r, 60);        // nothing over the window's top part
    // The mark: light strokes in its 16 pixels at the right end, none beside them.
    int light = 0;
    for (int x = 1000 - 24; x < 1000 - 8; ++x)
        for (int yy = y - 8; yy < y + 8; ++yy)
            if (probe.colorAt(x, yy).g > 160) ++light;
    EXPECT_GT(light, 6);
    int lightLeft = 0;
    for (int x = 1000 - 60; x < 1000 - 36; ++x)
        for (int yy = y - 8; yy < y + 8; ++yy)
            if (probe.colorAt(x, yy).g > 160) ++lightLeft;
    EXPECT_EQ(lightLeft, 0);
    port.mouse(1, 0, XGPoint{1000 - 16, y}, 0);
    port.mouse(2, 0, XGPoint{1000 - 16, y}, 0);
    EXPECT_EQ(port.rootWidget()->getModalLayer(), nullptr);
}

TEST_F(ErrorBarFixture, AClickDismissesIt) {
    show("Something failed");
    port.paintAll();
    ASSERT_NE(port.rootWidget()->getModalLayer(), nullptr);
    // On the text: the text ignores the mouse, the bar takes it.
    const XGPoint onText{20, bar->getFrame().top + 10};
    port.mouse(1, 0, onText, 0);
    port.mouse(2, 0, onText, 0);
    EXPECT_EQ(port.rootWidget()->getModalLayer(), nullptr);
}

TEST(KaDeviceAnimationWidget, CyclesThroughItsFrames) {
    KaDeviceAnimationWidget animation(XGFourCC("dnax"));
    animation.setRange(0, 7, false);   // an image of 8 frames
    std::vector<int> shown;
    uint32_t t = 5000;
    animation.onTimer(t);
    shown.push_back(animation.getValue());
    for (int step = 0; step < 9; ++step) {
        animation.onTimer(t += 100);   // exactly 100 ms: no step
        const int before = animation.getValue();
        animation.onTimer(t += 1);
        EXPECT_NE(animation.getValue(), before);
        shown.push_back(animation.getValue());
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2}));
}

}  // namespace
