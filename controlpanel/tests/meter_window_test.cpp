// The JXMETER window class under the test's own Xvfb: its messages and what
// it paints.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "controlpanel/MeterAdapter.h"
#include "controlpanel/MeterWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

namespace cp = controlpanel;
namespace pw = platform::window;

namespace {

// Each test gets its own meter, 200 by 20 pixels with control id 77, as a child of a host window.
// It starts with range 0 to 10 and thresholds 7 and 9, which the segment painting test relies on.
class MeterWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        ASSERT_TRUE(cp::registerMeterClass());
        pw::WindowDesc top;
        top.title = "meter host";
        top.clientWidth = 300;
        top.clientHeight = 100;
        parent = pw::createWindow(top);
        pw::showWindow(parent, true);
        pw::WindowDesc d;
        d.className = cp::kMeterClass;
        d.parent = parent;
        d.controlId = 77;
        d.x = 10;
        d.y = 10;
        d.clientWidth = 200;
        d.clientHeight = 20;
        d.visible = true;
        meter = pw::createWindow(d);
        ASSERT_NE(meter, nullptr);
        pw::processPending();
    }
    void TearDown() override {
        // Destroying the host takes the meter with it, so this also works after a test that has
        // destroyed the meter itself.
        if (parent) pw::destroyWindow(parent);
        pw::processPending();
        cp::unregisterMeterClass();
    }
    // The pixel's red, green and blue.
    uint32_t rgbAt(int x, int y) {
        // 0xDEAD stands for a failed read and matches none of the colours expected here, so the
        // comparison fails. x and y count from the meter's corner, not the host's.
        if (!pw::testing::settle()) return 0xDEAD;
        std::vector<uint32_t> px;
        if (!pw::readWindowPixels(meter, pw::Rect{x, y, x + 1, y + 1}, &px) || px.empty()) return 0xDEAD;
        return px[0] & 0xFFFFFF;
    }
    pw::WindowHandle parent = nullptr, meter = nullptr;
};

}  // namespace

TEST_F(MeterWindow, MessagesKeepRangeValueAndThresholds) {
    // Replies pack two numbers, the upper limit in the high half and the lower in the low half.
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterGetRange, 0, 0), 10 << 16);
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterGetThresholds, 0, 0), (9 << 16) + 7);
    // The request has 2 in the high half and 12 in the low half, the reverse of the reply checked
    // next.
    pw::sendMessage(meter, cp::kMeterSetRange, (2u << 16) | 12u, 0);
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterGetRange, 0, 0), (12 << 16) + 2);
    pw::sendMessage(meter, cp::kMeterSetValue, 5, 0);
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterGetValue, 0, 0), 5);
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterSetBackground, 0x123456, 0), 0xF0F0F0);
    pw::Rect ideal;
    // The range 2 to 12 makes ten segments of 200 / 10 = 20 pixels; the ideal width is 3 short of
    // the full 200.
    pw::sendMessage(meter, cp::kMeterIdealRect, 0, reinterpret_cast<intptr_t>(&ideal));
    EXPECT_EQ(ideal.right, 10 * 20 - 3);
    EXPECT_EQ(ideal.bottom, 20);
    EXPECT_EQ(cp::meterStateOf(parent), nullptr);
}

TEST_F(MeterWindow, PaintsSegmentsByThreshold) {
    pw::sendMessage(meter, cp::kMeterSetValue, 8, 1);
    // 20-pixel segments starting one pixel in; sample each one's middle.
    EXPECT_EQ(rgbAt(11, 10), 0x00FF00u);    // 1: green
    // Segment 7 covers x from 121 to 140. It is lit because the value 8 has passed it, and yellow
    // because it has reached the lower threshold of 7.
    EXPECT_EQ(rgbAt(131, 10), 0xFFFF00u);   // 7: yellow
    EXPECT_EQ(rgbAt(191, 10), 0xE0E0E0u);   // 10: off
    pw::sendMessage(meter, cp::kMeterSetValue, 10, 1);
    EXPECT_EQ(rgbAt(191, 10), 0xFF0000u);   // 10: red
}

TEST_F(MeterWindow, EmptyRangePaintsOnlyTheBackground) {
    pw::sendMessage(meter, cp::kMeterSetBackground, 0x0000FF, 0);  // red in COLORREF order
    // Equal ends leave no segments, so there is no count to divide the width by. The value 4 sits
    // on both ends and still lights nothing.
    pw::sendMessage(meter, cp::kMeterSetRange, (4u << 16) | 4u, 1);
    pw::sendMessage(meter, cp::kMeterSetValue, 4, 1);
    EXPECT_EQ(rgbAt(11, 10), 0xFF0000u);
    EXPECT_EQ(rgbAt(150, 10), 0xFF0000u);
}

namespace {
// At file scope because a window procedure's parameters leave no room for a test's own state.
int gSetValues = 0;
pw::WindowProc gMeterProc = nullptr;
// Stands in front of the meter's procedure and passes every message on, so the meter behaves as
// before while value messages are counted.
intptr_t countingProc(pw::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == cp::kMeterSetValue) ++gSetValues;
    return pw::callWindowProc(gMeterProc, w, m, wp, lp);
}
}  // namespace

TEST_F(MeterWindow, AdapterSendsAValueOnlyWhenItChanges) {
    gSetValues = 0;
    // The returned procedure is what countingProc forwards to. It isn't put back, as the meter
    // ends with this test.
    gMeterProc = pw::setWindowProc(meter, countingProc);
    cp::JxHWNDMeterAdapter adapter(meter);
    EXPECT_EQ(adapter.getId(), 77);
    adapter.setValue(4);
    adapter.setValue(4);
    EXPECT_EQ(gSetValues, 1);
    EXPECT_EQ(adapter.getValue(), 4);

    EXPECT_EQ(adapter.command(cp::kMeterThresholdsCommand, 3, 5, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterGetThresholds, 0, 0), (5 << 16) + 3);
    EXPECT_EQ(adapter.command(cp::kMeterRangeCommand, 0, 5, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterGetRange, 0, 0), 5 << 16);
    int w = 0, h = 0;
    pw::getClientSize(meter, &w, &h);
    EXPECT_EQ(w, 5 * 40 - 6 + 1) << "resized to fit five 40-pixel segments";

    // An unsupported command returns -1 and leaves the reason in lastError, while setText below
    // returns the reason itself.
    EXPECT_EQ(adapter.command(103, 0, 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(adapter.lastError(), cp::kMeterNotSupported);
    adapter.rememberValue(false);
    EXPECT_EQ(adapter.lastError(), cp::kMeterNotSupported);
    EXPECT_EQ(adapter.setText("x"), cp::kMeterNotSupported);
}

TEST(MeterToolTip, CutAt255WithoutSplittingAPair) {
    cp::JxHWNDMeterAdapter adapter(nullptr);
    adapter.setToolTipText("Input level");
    EXPECT_EQ(adapter.toolTip().text(), u"Input level");
    adapter.setToolTipText(std::string(600, 'a').c_str());
    EXPECT_EQ(adapter.toolTip().text().size(), 255u);
    // 254 letters then an emoji (a surrogate pair): the pair does not fit and is left out whole.
    adapter.setToolTipText((std::string(254, 'a') + "\xF0\x9F\x8E\xB8").c_str());
    EXPECT_EQ(adapter.toolTip().text(), std::u16string(254, u'a'));
    // Neither byte can occur in UTF-8; the tip becomes empty rather than keeping the previous
    // text.
    adapter.setToolTipText("\xFF\xFE");
    EXPECT_EQ(adapter.toolTip().text(), u"");
}

TEST_F(MeterWindow, AdapterToolTipShowsItsTextOnlyWhileActive) {
    auto* widget = static_cast<GtkWidget*>(pw::clientWidget(meter));
    // GTK returns a new string that the caller frees, or null when no text is set; the placeholder
    // keeps that apart from an empty text.
    auto tipText = [&] {
        gchar* t = gtk_widget_get_tooltip_text(widget);
        std::string s = t ? t : "<none>";
        g_free(t);
        return s;
    };
    {
        cp::JxHWNDMeterAdapter adapter(meter);
        ASSERT_TRUE(adapter.toolTipWindow().isCreated());
        EXPECT_FALSE(gtk_widget_get_has_tooltip(widget));  // created inactive
        adapter.setToolTipText("Input level");
        EXPECT_EQ(tipText(), "Input level");
        // GTK turns has-tooltip on whenever a text is set, so an inactive tip has to have it off
        // again to stay hidden.
        EXPECT_FALSE(gtk_widget_get_has_tooltip(widget));
        adapter.enableToolTip(true);
        EXPECT_TRUE(gtk_widget_get_has_tooltip(widget));
        adapter.setToolTipText(std::string(300, 'b').c_str());
        EXPECT_EQ(tipText(), std::string(255, 'b'));
        EXPECT_TRUE(gtk_widget_get_has_tooltip(widget));
        adapter.enableToolTip(false);
        EXPECT_FALSE(gtk_widget_get_has_tooltip(widget));
    }
    // The adapter's end takes its tip away.
    EXPECT_EQ(tipText(), "<none>");
    // A tip whose owner went first is left alone.
    cp::JxHWNDMeterAdapter late(meter);
    late.enableToolTip(true);
    // The tip is active when its owner goes. From here on the widget pointer must not be used, so
    // only the adapter is asked.
    pw::destroyWindow(meter);
    late.setToolTipText("gone");
    late.enableToolTip(false);
    EXPECT_FALSE(late.toolTipWindow().isActive());
}
