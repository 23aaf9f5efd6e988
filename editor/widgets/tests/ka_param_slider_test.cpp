// The parameter slider by pixel probes: the value bar from the zero point on
// either side of it, from the left edge when zero is the minimum, nothing
// left of a controller's lower limit, three-quarter brightness when
// disabled; modifier clicks leave the value alone.

#include <gtest/gtest.h>

#include "editor/widgets/KaParamSlider.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

const XGColor kThumb{200, 100, 50, 255};
const XGColor kBar{80, 40, 20, 255};  // the thumb colour times 0.4
const XGColor kBlack{0, 0, 0, 255};
const XGColor kRootBlue{0, 0, 255, 255};

class SliderPixels : public ::testing::Test {
protected:
    void SetUp() override {
        port.rootWidget()->setFrame(XGRect{0, 0, 220, 60}, false);
        port.rootWidget()->setBackgroundColor(kRootBlue, false);
        slider = new KaParamSlider(XGFourCC("sldr"), false);
        port.rootWidget()->addChild(slider, false);
        slider->setBackgroundColor(kBlack, false);
        slider->setThumbSize(XGSize{8, 22}, XGPoint{4, 24}, false);
        slider->setThumbColor(kThumb, false);
        slider->setTrackBand(XGRect{0, 18, 0, 40});
        slider->setFrame(XGRect{0, 0, 200, 48}, false);
    }
    XGColor at(int x, int y) {
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        return probe.colorAt(x, y);
    }
    xgtesting::OffscreenPort port{220, 60};
    KaParamSlider* slider = nullptr;
};

TEST_F(SliderPixels, TrackFollowsFrameAndThumb) {
    EXPECT_EQ(slider->trackStart(), (XGPoint{4, 24}));
    EXPECT_EQ(slider->trackLength(), 192);
}

TEST_F(SliderPixels, BarRunsBetweenZeroAndThumbOnEitherSide) {
    slider->setRange(-100, 100, false);
    slider->setZeroValue(50);
    slider->setValue(-30, 4, false);  // thumb 67..75, zero at 148
    EXPECT_EQ(at(100, 25), kBar);
    EXPECT_EQ(at(70, 25), kThumb);
    EXPECT_EQ(at(160, 25), kBlack);
    EXPECT_EQ(at(40, 25), kBlack);
    slider->setValue(30, 4, false);  // thumb 125..133
    EXPECT_EQ(at(140, 25), kBar);
    EXPECT_EQ(at(110, 25), kBlack);
    slider->setValue(80, 4, false);  // thumb 172..180: the bar from the zero point up to it
    EXPECT_EQ(at(160, 25), kBar);
    EXPECT_EQ(at(140, 25), kBlack);
    // Outside the band's rows nothing of the slider is drawn.
    EXPECT_EQ(at(160, 10), kRootBlue);
}

TEST_F(SliderPixels, ZeroAtTheMinimumStartsAtTheLeftEdge) {
    slider->setRange(0, 100, false);
    slider->setZeroValue(0);
    slider->setValue(50, 4, false);
    EXPECT_EQ(at(1, 25), kBar);
    EXPECT_EQ(at(60, 25), kBar);
    EXPECT_EQ(at(150, 25), kBlack);
}

TEST_F(SliderPixels, NothingLeftOfTheLowerLimit) {
    slider->setRange(0, 100, false);
    slider->setLowerLimit(20);
    slider->setValue(10, 4, false);
    EXPECT_EQ(slider->getValue(), 20);
    EXPECT_EQ(slider->lowerLimitPixel(), 38);
    EXPECT_EQ(slider->upperLimitPixel(), -1);
    EXPECT_EQ(at(30, 25), kRootBlue);
    EXPECT_EQ(at(40, 25), kThumb);
    EXPECT_EQ(at(100, 25), kBlack);
    slider->setUpperLimit(60);
    EXPECT_EQ(at(150, 25), kRootBlue);
}

TEST_F(SliderPixels, DisabledAtThreeQuartersBrightness) {
    slider->setRange(0, 100, false);
    slider->setValue(50, 4, false);
    slider->setEnabled(false, false);
    EXPECT_EQ(at(20, 25), (XGColor{60, 30, 15, 255}));
    EXPECT_EQ(at(100, 25), (XGColor{150, 75, 38, 255}));
}

TEST_F(SliderPixels, ModifierClicksLeaveTheValue) {
    slider->setRange(0, 100, false);
    slider->setValue(10, 4, false);
    port.paintAll();
    port.mouse(1, 0, XGPoint{150, 25}, kXGModControl);
    port.mouse(2, 0, XGPoint{150, 25}, kXGModControl);
    EXPECT_EQ(slider->getValue(), 10);
    port.mouse(1, 0, XGPoint{150, 25}, kXGModAlt);
    port.mouse(2, 0, XGPoint{150, 25}, kXGModAlt);
    EXPECT_EQ(slider->getValue(), 10);
    port.mouse(1, 0, XGPoint{150, 25}, 0);
    port.mouse(2, 0, XGPoint{150, 25}, 0);
    EXPECT_NEAR(slider->getValue(), 76, 1);
}

}  // namespace
