// The global EQ dialog on the bench with the real librarian over the
// simulated unit: slider and plot edits coalesced into one write per value
// and tick, the two views following each other, the on/off switch and its
// shade, the reset, the close keys and the values still waiting at close.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "DialogOnBench.h"
#include "editor/dialogs/KaGlobalEQDialogController.h"
#include "editor/views/KaEditorModels.h"
#include "editor/widgets/KaEQPlotWidget.h"
#include "editor/widgets/KaParamView.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "platform/clock/testing/Steps.h"
#include "simunit/ServiceUnit.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGGridView.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using dlgbench::Opened;
using kabench::KaBench;
using Value = simunit::EditorUnit::Value;

constexpr uint16_t kEQMidGain = 195;
constexpr uint16_t kEQHighFreq = 196;
constexpr uint16_t kEQHighGain = 198;
constexpr uint16_t kEQEnable = 203;

struct Write {
    uint64_t atMs;
    std::string name;
    JxVariant value;
};

// Records every write with the clock's time, then makes it for real while
// the clock moves (the librarian waits on the UI thread for the unit).
class RecordingEQ : public KaGlobalEQDialogController {
public:
    using KaGlobalEQDialogController::KaGlobalEQDialogController;
    void finish(int32_t result) override { ends.push_back(result); }
    int32_t writeSetting(const char* name, const JxVariant& value) override {
        writes.push_back(Write{platform::clock::nowMs(), name, value});
        int32_t status = 0;
        dlgbench::withClockRunning([&] { status = KaGlobalEQDialogController::writeSetting(name, value); });
        return status;
    }
    std::vector<Write> named(const std::string& name) const {
        std::vector<Write> out;
        for (const Write& w : writes)
            if (w.name == name) out.push_back(w);
        return out;
    }
    std::vector<int32_t> ends;
    std::vector<Write> writes;
};

struct EqFixture : dlgbench::ReadyUnit {
    explicit EqFixture(bool writeDefaults = true) {
        if (!writeDefaults) return;
        // A usable EQ on the unit: the plot's own defaults, switched on.
        const float values[11] = {110, 0, 0.7f, 2000, 0, 0.7f, 8000, 0, 0.7f, 19.9f, 20100};
        for (int i = 0; i < 11; ++i) setOnUnit(kGlobalEQSettings[i].settingName, JxVariant(values[i]));
        setOnUnit("EQEnable", JxVariant(true));
    }
    void setOnUnit(const char* name, const JxVariant& value) {
        int32_t status = -1;
        dlgbench::withClockRunning(
            [&] { status = bench.app().librarian()->setDeviceSetting(JxVariant(name), value, 0); });
        EXPECT_GE(status, 0) << name;
        EXPECT_TRUE(bench.settle());
    }
    KaSliderFactory* sliders() { return KaEditorModels::of(&bench.app())->sliderFactory(); }
    float unitReal(uint16_t id) { return unit.editor().setting(id).f; }
    // A setting changed on the unit's panel: its model first, then its
    // report, sent while the clock runs and not yet handled by the window.
    void changedOnUnit(uint16_t id, const Value& v) {
        unit.editor().setSetting(id, v);
        simunit::UnitPacker p;
        p.map(1).key(106).map(2).key(118).u32(id).key(119);
        if (v.kind == Value::Bool) p.boolean(v.b);
        else p.f32(v.f);
        kabench::ClockPump pump;
        unit.notify().send(22, p.take());
    }
    // The unit's reports of settings are dropped for a second after any
    // write (its echo): a knob turned later reaches the window.
    void pastTheEcho() { bench.step(1500); }
    // The same, handled by the window.
    void turnedOnUnit(uint16_t id, const Value& v) {
        changedOnUnit(id, v);
        EXPECT_TRUE(bench.settle());
    }
};

// The unit's id of each EQ setting.
uint16_t unitId(const std::string& name) {
    static const struct { const char* name; uint16_t id; } ids[] = {
        {"EQLowFreq", 190}, {"EQLowQ", 191},     {"EQLowGain", 192},  {"EQMidFreq", 193},
        {"EQMidQ", 194},    {"EQMidGain", 195},  {"EQHighFreq", 196}, {"EQHighQ", 197},
        {"EQHighGain", 198}, {"EQLowCut", 199},  {"EQHighCut", 200},  {"EQEnable", 203}};
    for (const auto& row : ids)
        if (name == row.name) return row.id;
    ADD_FAILURE() << name;
    return 0;
}

double bandValue(const KaEQPlotWidget::Band& b, int32_t kind) {
    return kind == KaEQPlotWidget::kFieldFrequency ? b.frequency : kind == KaEQPlotWidget::kFieldGain ? b.gain : b.q;
}

struct EqDialog : Opened<RecordingEQ> {
    explicit EqDialog(EqFixture& f) : Opened<RecordingEQ>(f.bench.app(), "dlg_globaleq.xml", f.sliders()) {}
    KaEQPlotWidget* plot() { return dialog->plot(); }
    KaParamView* view(int32_t id) { return dialog->viewForControlId(id); }
};

// The x inside the view's slider whose value is nearest to value.
XGPoint sliderPointFor(KaParamView* view, float value) {
    XGWidget* slider = view->findChild(XGFourCC("sldr"), true);
    const XGRect frame = slider->getFrameInRoot();
    const XGPoint viewOrigin = view->getOriginInRoot();
    int best = frame.left;
    float bestGap = 1e9f;
    for (int x = frame.left; x < frame.right; ++x) {
        const float gap = std::fabs(view->valueAtX(x - viewOrigin.x) - value);
        if (gap < bestGap) bestGap = gap, best = x;
    }
    return XGPoint{best, (frame.top + frame.bottom) / 2};
}

// Every slider and the curve show what the unit holds.
void expectWindowShowsTheUnit(EqFixture& f, EqDialog& dlg) {
    for (int32_t id = 100; id <= 110; ++id) {
        const int32_t band = eqBandForControlId(id), kind = eqKindForControlId(id);
        const char* name = eqSettingName(band, kind);
        const float held = f.unitReal(unitId(name));
        const double span = bandValue(dlg.plot()->maximumBand(band), kind) - bandValue(dlg.plot()->minimumBand(band), kind);
        EXPECT_NEAR(held, dlg.view(id)->getNormalizedValue(), span * 1e-5) << name << ": slider and unit disagree";
        EXPECT_NEAR(held, bandValue(dlg.plot()->bands()[band], kind), span * 1e-5) << name << ": curve and unit disagree";
    }
}

TEST(GlobalEQDialog, LoadsTheUnitsValuesIntoSlidersAndPlot) {
    EqFixture f;
    f.setOnUnit("EQHighFreq", JxVariant(9000.0f));
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    ASSERT_EQ(11u, dlg.dialog->views().count());
    ASSERT_NE(nullptr, dlg.dialog->grid());
    EXPECT_EQ(5, dlg.dialog->grid()->itemCount());
    // Columns: one view for each cut band, three for each peak band.
    for (int32_t id = 100; id <= 110; ++id) {
        KaParamView* v = dlg.view(id);
        ASSERT_NE(nullptr, v) << id;
        EXPECT_EQ(eqSettingName(eqBandForControlId(id), eqKindForControlId(id)), std::string(v->paramId().cString()));
        EXPECT_EQ(uint32_t(eqBandForControlId(id)), v->getParent()->getId());
    }
    EXPECT_FLOAT_EQ(110.0f, dlg.view(101)->getNormalizedValue());
    EXPECT_DOUBLE_EQ(110.0, dlg.plot()->bands()[1].frequency);
    EXPECT_FLOAT_EQ(9000.0f, dlg.view(107)->getNormalizedValue());
    EXPECT_DOUBLE_EQ(9000.0, dlg.plot()->bands()[3].frequency);
    EXPECT_EQ(1, dynamic_cast<XGToggleWidget*>(dlg.find("bypa"))->getValue());
    EXPECT_FALSE(dlg.find("bysh")->isVisible(false));
    // Band 0 selected and its column lit; nothing sent by opening.
    EXPECT_EQ(0, dlg.plot()->selectedBand());
    const XGColor c0 = dlg.dialog->grid()->itemAt(0)->widget->getBackgroundColor();
    EXPECT_EQ((XGColor{25, 23, 3, 255}), c0);   // 0xF8E81C less nine tenths
    EXPECT_EQ((XGColor{0, 0, 0, 255}), dlg.dialog->grid()->itemAt(2)->widget->getBackgroundColor());
    EXPECT_TRUE(dlg.dialog->writes.empty());
    // Every change reaches the unit as it is made: the one button only closes, and says so.
    auto* close = dynamic_cast<XGPushButtonWidget*>(dlg.find("canc"));
    ASSERT_NE(nullptr, close);
    EXPECT_STREQ("Close", close->label().getText());
    f.bench.screenshot("globaleq_open");

    // A slider taking the keyboard focus selects its band and lights its column.
    dlg.view(105)->findChild(XGFourCC("sldr"), true)->setFocus(true, true);
    EXPECT_EQ(2, dlg.plot()->selectedBand());
    EXPECT_EQ((XGColor{8, 23, 19, 255}), dlg.dialog->grid()->itemAt(2)->widget->getBackgroundColor());
    EXPECT_EQ((XGColor{0, 0, 0, 255}), dlg.dialog->grid()->itemAt(0)->widget->getBackgroundColor());
}

// The unit's EQ settings cannot be given to a controller: no slider offers
// an assign box (nor takes the keys that assign).
TEST(GlobalEQDialog, SlidersOfferNoControllerAssignment) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    for (int32_t id = 100; id <= 110; ++id) {
        SCOPED_TRACE(id);
        KaParamView* v = dlg.view(id);
        ASSERT_NE(nullptr, v);
        XGWidget* box = v->findChild(KaParamView::kAssignId, true);
        ASSERT_NE(nullptr, box);
        EXPECT_FALSE(box->isVisible(true));
        EXPECT_FALSE(v->isAssignable());
    }
    f.bench.screenshot("globaleq_no_assign");
}

TEST(GlobalEQDialog, MidGainDragSendsOncePerTickTheCurveFollowsAtOnceAndCloseSendsTheRest) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    KaParamView* gain = dlg.view(105);
    ASSERT_NE(nullptr, gain);
    EXPECT_FLOAT_EQ(0.0f, gain->getNormalizedValue());

    const XGPoint from = sliderPointFor(gain, 0.0f);
    const XGPoint to = sliderPointFor(gain, 6.0f);
    f.bench.mouse(1, 0, from);
    const int steps = 16;
    for (int i = 1; i <= steps; ++i) {
        const XGPoint p{from.x + (to.x - from.x) * i / steps, from.y};
        f.bench.mouse(5, 0, p);
        // The curve shows the slider's value before any tick.
        const float v = gain->getNormalizedValue();
        EXPECT_DOUBLE_EQ(v, dlg.plot()->bands()[2].gain);
        EXPECT_NEAR(v, dlg.plot()->responseDb(dlg.plot()->bands()[2].frequency), 1e-6);
        f.bench.step(60);
    }
    f.bench.mouse(2, 0, to);
    const float last = gain->getNormalizedValue();
    EXPECT_NEAR(6.0f, last, 0.2f);

    const std::vector<Write> sent = dlg.dialog->named("EQMidGain");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_LE(sent.size(), size_t(steps * 60 / 250 + 1));
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].atMs - sent[i - 1].atMs, 250u) << i;
    for (const Write& w : dlg.dialog->writes) EXPECT_EQ("EQMidGain", w.name);

    // The last movement waits for a tick that never comes: closing sends it.
    ASSERT_TRUE(dlg.dialog->hasPending());
    EXPECT_NE(last, f.unitReal(kEQMidGain));
    dlg.close();
    EXPECT_FLOAT_EQ(last, dlg.dialog->named("EQMidGain").back().value.type() == JxVariant::kFloat
                              ? variantToFloat(dlg.dialog->named("EQMidGain").back().value, 0.0f)
                              : -100.0f);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_FLOAT_EQ(last, f.unitReal(kEQMidGain));
}

TEST(GlobalEQDialog, PlotDragSelectsTheBandLightsItsColumnAndMovesItsSliders) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    KaEQPlotWidget* plot = dlg.plot();
    const XGPoint origin = plot->getOriginInRoot();
    const XGRect handle = plot->handleRect(3);
    const XGPoint press{origin.x + (handle.left + handle.right) / 2, origin.y + (handle.top + handle.bottom) / 2};
    const XGPoint target{origin.x + plot->xOfFrequency(5000), origin.y + plot->yOfGain(4.0)};
    f.bench.mouse(1, 0, press);
    EXPECT_EQ(3, plot->selectedBand());
    EXPECT_EQ((XGColor{11, 18, 26, 255}), dlg.dialog->grid()->itemAt(3)->widget->getBackgroundColor());
    EXPECT_EQ((XGColor{0, 0, 0, 255}), dlg.dialog->grid()->itemAt(0)->widget->getBackgroundColor());
    EXPECT_EQ((XGColor{11, 18, 26, 255}), dlg.view(108)->getBackgroundColor());
    f.bench.mouse(5, 0, XGPoint{(press.x + target.x) / 2, (press.y + target.y) / 2});
    f.bench.mouse(5, 0, target);
    f.bench.mouse(2, 0, target);
    const KaEQPlotWidget::Band& band = plot->bands()[3];
    EXPECT_NEAR(5000.0, band.frequency, 5000.0 * 0.02);
    EXPECT_NEAR(4.0, band.gain, 0.3);
    EXPECT_NEAR(band.frequency, dlg.view(107)->getNormalizedValue(), 1.0);
    EXPECT_NEAR(band.gain, dlg.view(108)->getNormalizedValue(), 0.1);

    f.bench.step(300);
    EXPECT_FALSE(dlg.dialog->hasPending());
    ASSERT_EQ(1u, dlg.dialog->named("EQHighFreq").size());
    ASSERT_EQ(1u, dlg.dialog->named("EQHighGain").size());
    ASSERT_TRUE(f.bench.settle());
    EXPECT_NEAR(band.frequency, f.unitReal(kEQHighFreq), 0.01);
    EXPECT_NEAR(band.gain, f.unitReal(kEQHighGain), 0.001);
    f.bench.screenshot("globaleq_high_peak_dragged");
}

TEST(GlobalEQDialog, EQOffOnTheUnitShadesWithoutSendingBAndTheToggleSend) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    auto* toggle = dynamic_cast<XGToggleWidget*>(dlg.find("bypa"));
    XGWidget* shade = dlg.find("bysh");
    ASSERT_TRUE(toggle && shade);

    // B turns it off and sends it; the shade covers the sliders.
    f.bench.key(kXGKeyA + ('B' - 'A'));
    ASSERT_EQ(1u, dlg.dialog->writes.size());
    EXPECT_EQ("EQEnable", dlg.dialog->writes[0].name);
    EXPECT_FALSE(dlg.dialog->writes[0].value.toBool());
    EXPECT_EQ(0, toggle->getValue());
    EXPECT_TRUE(shade->isVisible(false));
    ASSERT_TRUE(f.bench.settle());
    EXPECT_FALSE(f.unit.editor().setting(kEQEnable).b);
    // On and off look different, away from the pointer's hover.
    const XGRect face = toggle->getFrameInRoot();
    auto faceColour = [&] {
        f.bench.mouse(5, 0, XGPoint{1, 1});
        f.bench.app().port().paintAll();
        return xgtesting::PixelProbe(f.bench.app().port().surface()).colorAt(face.left + 3, face.top + 3);
    };
    const XGColor off = faceColour();

    // The toggle turns it on again.
    f.bench.click(toggle);
    EXPECT_FALSE(off == faceColour()) << "EQ On looks the same switched on and off";
    ASSERT_EQ(2u, dlg.dialog->writes.size());
    EXPECT_TRUE(dlg.dialog->writes[1].value.toBool());
    EXPECT_FALSE(shade->isVisible(false));
    ASSERT_TRUE(f.bench.settle());
    EXPECT_TRUE(f.unit.editor().setting(kEQEnable).b);

    // Off on the unit: shown, not written back; the dialog's own changes
    // and a whole reset are not taken as the unit's.
    // Setting writes (op 25) only: other views may read the unit meanwhile.
    auto writes = [&] {
        size_t n = 0;
        for (uint8_t op : f.bench.editorRequests(f.unit)) n += op == 25;
        return n;
    };
    const size_t written = writes();
    auto changed = [&](const char* setting, const JxVariant& value, bool onDevice, bool resetAll) {
        JxVariant payload;
        payload.makeDictionary();
        payload["setting"] = JxVariant(setting);
        payload["value"] = value;
        payload["onDevice"] = JxVariant(onDevice);
        payload["resetAll"] = JxVariant(resetAll);
        f.bench.app().notify(JxString("Device_SettingChanged"), payload, 0);
        EXPECT_TRUE(f.bench.settle());
    };
    changed("EQEnable", JxVariant(false), false, false);
    EXPECT_EQ(1, toggle->getValue());
    changed("EQEnable", JxVariant(false), true, true);
    EXPECT_EQ(1, toggle->getValue());
    changed("EQEnable", JxVariant(false), true, false);
    EXPECT_EQ(0, toggle->getValue());
    EXPECT_TRUE(shade->isVisible(false));
    changed("EQMidGain", JxVariant(2.5f), true, false);
    EXPECT_FLOAT_EQ(2.5f, dlg.view(105)->getNormalizedValue());
    EXPECT_DOUBLE_EQ(2.5, dlg.plot()->bands()[2].gain);
    f.bench.step(300);
    EXPECT_EQ(2u, dlg.dialog->writes.size());
    EXPECT_EQ(written, writes());
    f.bench.screenshot("globaleq_off");
}

TEST(GlobalEQDialog, ResetReadsEveryValueBack) {
    EqFixture f;
    f.setOnUnit("EQMidGain", JxVariant(3.0f));
    f.setOnUnit("EQHighFreq", JxVariant(9000.0f));
    f.setOnUnit("EQEnable", JxVariant(false));
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    EXPECT_FLOAT_EQ(3.0f, dlg.view(105)->getNormalizedValue());
    EXPECT_TRUE(dlg.find("bysh")->isVisible(false));
    f.bench.click(dlg.find("rest"));
    ASSERT_EQ(1u, dlg.dialog->writes.size());
    EXPECT_EQ("EQReset", dlg.dialog->writes[0].name);
    ASSERT_TRUE(f.bench.settle());
    // The unit's reset brings back the flat EQ, switched on.
    EXPECT_FLOAT_EQ(0.0f, f.unitReal(kEQMidGain));
    EXPECT_FLOAT_EQ(8000.0f, f.unitReal(kEQHighFreq));
    EXPECT_TRUE(f.unit.editor().setting(kEQEnable).b);
    EXPECT_DOUBLE_EQ(0.0, dlg.plot()->bands()[2].gain);
    EXPECT_DOUBLE_EQ(8000.0, dlg.plot()->bands()[3].frequency);
    EXPECT_FLOAT_EQ(0.0f, dlg.view(105)->getNormalizedValue());
    EXPECT_FLOAT_EQ(8000.0f, dlg.view(107)->getNormalizedValue());
    EXPECT_EQ(1, dynamic_cast<XGToggleWidget*>(dlg.find("bypa"))->getValue());
    EXPECT_FALSE(dlg.find("bysh")->isVisible(false));
}

TEST(GlobalEQDialog, AFreshUnitShowsTheFlatEQSwitchedOn) {
    EqFixture f(false);
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    const struct { int32_t id; int band; double KaEQPlotWidget::Band::*field; double value; } flat[] = {
        {100, 0, &KaEQPlotWidget::Band::frequency, 19.9},  {101, 1, &KaEQPlotWidget::Band::frequency, 110},
        {104, 2, &KaEQPlotWidget::Band::frequency, 2000},  {105, 2, &KaEQPlotWidget::Band::gain, 0},
        {107, 3, &KaEQPlotWidget::Band::frequency, 8000},  {110, 4, &KaEQPlotWidget::Band::frequency, 20100}};
    for (const auto& row : flat) {
        EXPECT_NEAR(row.value, dlg.view(row.id)->getNormalizedValue(), 1e-3) << row.id;
        EXPECT_NEAR(row.value, dlg.plot()->bands()[row.band].*row.field, 1e-3) << row.id;
    }
    EXPECT_EQ(1, dynamic_cast<XGToggleWidget*>(dlg.find("bypa"))->getValue());
    EXPECT_FALSE(dlg.find("bysh")->isVisible(false));
    f.bench.screenshot("globaleq_fresh_unit");
}

TEST(GlobalEQDialog, ShiftControlGClosesControlGAloneDoesNot) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    const int g = kXGKeyA + ('G' - 'A');
    f.bench.key(g, kXGModControl);
    EXPECT_TRUE(dlg.dialog->ends.empty());
    f.bench.key(g, kXGModShift);
    EXPECT_TRUE(dlg.dialog->ends.empty());
    f.bench.key(g, kXGModShift | kXGModControl);
    EXPECT_EQ(std::vector<int32_t>{2}, dlg.dialog->ends);
    f.bench.key(g, kXGModShift | kXGModWindows);
    EXPECT_EQ((std::vector<int32_t>{2, 2}), dlg.dialog->ends);
}

TEST(GlobalEQDialog, WithoutAUnitShowsThePlotsDefaultsAndSendsNothing) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    Opened<RecordingEQ> dlg(bench.app(), "dlg_globaleq.xml",
                            KaEditorModels::of(&bench.app())->sliderFactory());
    ASSERT_TRUE(dlg.loaded);
    KaEQPlotWidget* plot = dlg.dialog->plot();
    EXPECT_FLOAT_EQ(float(plot->defaultBand(2).frequency), dlg.dialog->viewForControlId(104)->getNormalizedValue());
    bench.click(dlg.find("rest"));
    EXPECT_DOUBLE_EQ(plot->defaultBand(2).frequency, plot->bands()[2].frequency);
}

}  // namespace

namespace {

// Every band slider held while the unit reports its setting (and another
// one) changed on the unit's panel: the drag runs on with the person's
// value, and once it ends the unit holds the drag's last value and every
// slider and the curve show what the unit holds.
TEST(GlobalEQDialog, UnitReportDuringASliderDragLeavesTheDragsValueOnTheUnitAndInTheWindow) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    for (int32_t id = 100; id <= 110; ++id) {
        const int32_t band = eqBandForControlId(id), kind = eqKindForControlId(id);
        const char* name = eqSettingName(band, kind);
        SCOPED_TRACE(name);
        KaParamView* view = dlg.view(id);
        ASSERT_NE(nullptr, view);
        const double lo = bandValue(dlg.plot()->minimumBand(band), kind);
        const double hi = bandValue(dlg.plot()->maximumBand(band), kind);
        auto at = [&](double t) { return float(lo + t * (hi - lo)); };
        // A cut band's frequency, never the held slider's.
        const int32_t otherBand = id == 100 ? 4 : 0;
        const uint16_t other = unitId(eqSettingName(otherBand, 0));
        const double otherLo = dlg.plot()->minimumBand(otherBand).frequency;
        const float otherValue = float(otherLo + (0.2 + 0.05 * (id - 100)) * (dlg.plot()->maximumBand(otherBand).frequency - otherLo));

        XGPoint p = sliderPointFor(view, view->getNormalizedValue());
        f.bench.mouse(5, 0, p);
        f.bench.mouse(1, 0, p);
        p = sliderPointFor(view, at(0.3));
        f.bench.mouse(5, 0, p);
        const float first = view->getNormalizedValue();
        // The slider held still: the drag's value so far reaches the unit, then knobs turn there.
        f.pastTheEcho();
        f.changedOnUnit(other, Value::real(otherValue));
        f.turnedOnUnit(unitId(name), Value::real(at(0.9)));
        EXPECT_FLOAT_EQ(first, view->getNormalizedValue()) << "the held slider shows the person's value";
        EXPECT_DOUBLE_EQ(first, bandValue(dlg.plot()->bands()[band], kind));
        EXPECT_NEAR(otherValue, f.unitReal(other), 1e-3);

        p = sliderPointFor(view, at(0.6));
        f.bench.mouse(5, 0, p);
        const float chosen = view->getNormalizedValue();
        EXPECT_NE(first, chosen) << "the drag ended under the person";
        f.pastTheEcho();
        f.turnedOnUnit(unitId(name), Value::real(at(0.1)));
        f.bench.mouse(2, 0, p);
        f.bench.step(300);
        ASSERT_TRUE(f.bench.settle());
        EXPECT_FLOAT_EQ(chosen, f.unitReal(unitId(name))) << "the unit holds the drag's last value";
        expectWindowShowsTheUnit(f, dlg);
    }
}

// A unit report taken by the librarian before the window's own later value
// of the same setting is older than it, whether that value waits for the
// tick or was sent and its own report is not back: the window ends on what
// the unit holds.
TEST(GlobalEQDialog, UnitReportOlderThanTheWindowsOwnValueLeavesWindowAndUnitAgreed) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    auto* librarian = f.bench.app().librarian();
    // The unit's report taken by the librarian and queued for the window, not yet handled.
    auto queuedFromUnit = [&](const char* name, float v) {
        kabench::ClockPump pump;
        f.changedOnUnit(unitId(name), Value::real(v));
        JxVariant seen;
        for (int i = 0; i < 10000000; ++i) {
            if (librarian->getDeviceSetting(JxVariant(name), seen) >= 0 && seen.type() == JxVariant::kFloat &&
                variantToFloat(seen, 0.0f) == v)
                break;
            std::this_thread::yield();
        }
        EXPECT_FLOAT_EQ(v, variantToFloat(seen, 0.0f)) << "the librarian never took the unit's report";
        while (!platform::clock::testing::quiet()) std::this_thread::yield();
    };
    enum class Own { WaitingForTheTick, SentNotYetReported };
    const struct { Own own; int32_t id; float knob; } cases[] = {
        {Own::WaitingForTheTick, 105, 9.0f}, {Own::SentNotYetReported, 105, -9.0f},
        {Own::WaitingForTheTick, 107, 12000.0f}, {Own::SentNotYetReported, 101, 400.0f}};
    for (const auto& c : cases) {
        const char* name = eqSettingName(eqBandForControlId(c.id), eqKindForControlId(c.id));
        SCOPED_TRACE(std::string(name) + (c.own == Own::WaitingForTheTick ? " waiting" : " sent"));
        KaParamView* view = dlg.view(c.id);
        f.pastTheEcho();
        queuedFromUnit(name, c.knob);
        view->findChild(XGFourCC("sldr"), true)->setFocus(true, true);
        f.bench.key(kXGKeyUp);
        const float own = view->getNormalizedValue();
        ASSERT_TRUE(dlg.dialog->hasPending());
        if (c.own == Own::SentNotYetReported) dlg.dialog->flushPendingChanges();
        f.bench.step(300);
        ASSERT_TRUE(f.bench.settle());
        EXPECT_FLOAT_EQ(own, f.unitReal(unitId(name))) << "the window's value is the newer one";
        expectWindowShowsTheUnit(f, dlg);
    }
}

// The EQ On switch pressed while the unit reports it switched off: a
// release on the switch turns it as the press showed it would, a release
// away from it leaves it showing the unit's state; window, shade and unit
// agree either way.
TEST(GlobalEQDialog, UnitReportDuringAPressOnTheSwitchLeavesWindowAndUnitAgreed) {
    EqFixture f;
    EqDialog dlg(f);
    ASSERT_TRUE(dlg.loaded);
    auto* toggle = dynamic_cast<XGToggleWidget*>(dlg.find("bypa"));
    XGWidget* shade = dlg.find("bysh");
    ASSERT_TRUE(toggle && shade);
    const XGPoint on = KaBench::centreOf(toggle);
    const XGRect face = toggle->getFrameInRoot();
    const XGPoint away{face.right + 40, face.top - 40};
    for (bool releasedOnIt : {true, false}) {
        SCOPED_TRACE(releasedOnIt ? "released on the switch" : "released away from it");
        f.pastTheEcho();
        f.turnedOnUnit(kEQEnable, Value::boolean(true));
        ASSERT_EQ(1, toggle->getValue());
        const size_t written = dlg.dialog->named("EQEnable").size();
        f.bench.mouse(5, 0, on);
        f.bench.mouse(1, 0, on);
        f.pastTheEcho();
        const bool promised = toggle->isLit();
        EXPECT_FALSE(promised) << "pressing an EQ that is on shows it off";
        f.turnedOnUnit(kEQEnable, Value::boolean(false));
        EXPECT_EQ(promised, toggle->isLit()) << "the report changed what the release gives";
        if (releasedOnIt) {
            f.bench.mouse(2, 0, on);
        } else {
            f.bench.mouse(5, 0, away);
            f.bench.mouse(2, 0, away);
        }
        ASSERT_TRUE(f.bench.settle());
        EXPECT_FALSE(f.unit.editor().setting(kEQEnable).b);
        EXPECT_EQ(0, toggle->getValue());
        EXPECT_TRUE(shade->isVisible(false));
        EXPECT_EQ(written + (releasedOnIt ? 1 : 0), dlg.dialog->named("EQEnable").size());
    }
}

}  // namespace

namespace {

// The unit leaves while the dialog is open, whatever the person was doing
// with a slider then, and comes back holding another EQ: while it is away
// nothing can be edited or sent, and once it is back every slider, the
// curve and the switch show what it holds, and a later move edits it.
TEST(GlobalEQDialog, UnitLeavingAndComingBackWithAnotherEQIsShownAndNothingMeantForTheOldOneIsSent) {
    enum class Doing { MovedAndSent, MovedNotYetSent, HoldingADrag };
    for (Doing doing : {Doing::MovedAndSent, Doing::MovedNotYetSent, Doing::HoldingADrag}) {
        SCOPED_TRACE(doing == Doing::MovedAndSent ? "sent" : doing == Doing::MovedNotYetSent ? "waiting" : "dragging");
        EqFixture f;
        EqDialog dlg(f);
        ASSERT_TRUE(dlg.loaded);
        KaParamView* gain = dlg.view(105);
        auto* toggle = dynamic_cast<XGToggleWidget*>(dlg.find("bypa"));
        ASSERT_TRUE(gain && toggle);
        XGPoint p = sliderPointFor(gain, 0.0f);
        if (doing == Doing::HoldingADrag) {
            f.bench.mouse(5, 0, p);
            f.bench.mouse(1, 0, p);
            f.bench.mouse(5, 0, p = sliderPointFor(gain, 10.0f));
        } else {
            gain->findChild(XGFourCC("sldr"), true)->setFocus(true, true);
            for (int i = 0; i < 10; ++i) f.bench.key(kXGKeyUp);
            if (doing == Doing::MovedAndSent) {
                f.bench.step(300);
                ASSERT_TRUE(f.bench.settle());
                ASSERT_FLOAT_EQ(gain->getNormalizedValue(), f.unitReal(kEQMidGain));
            }
        }
        ASSERT_GT(gain->getNormalizedValue(), 0.5f);
        const size_t sentBefore = dlg.dialog->writes.size();

        dlgbench::unplugAndSettle(f.bench, f.unit);
        ASSERT_FALSE(f.bench.app().unitReady());
        // Nothing to edit: the controls are off, the close button is not.
        for (int32_t id = 100; id <= 110; ++id) EXPECT_FALSE(dlg.view(id)->isEnabled(true)) << id;
        for (XGWidget* w : {static_cast<XGWidget*>(dlg.plot()), dlg.find("bypa"), dlg.find("rest")})
            EXPECT_FALSE(w->isEnabled(true)) << w->getId();
        EXPECT_TRUE(dlg.find("canc")->isEnabled(true));
        if (doing == Doing::HoldingADrag) f.bench.mouse(5, 0, p = sliderPointFor(gain, 12.0f));
        f.bench.key(kXGKeyUp);
        f.bench.key(kXGKeyA + ('B' - 'A'));
        f.bench.key(kXGKeyA + ('R' - 'A'));
        f.bench.click(dlg.find("rest"));
        f.bench.click(toggle);
        f.bench.step(300);

        // The unit changed while away.
        f.unit.editor().setSetting(kEQMidGain, Value::real(-4.5f));
        f.unit.editor().setSetting(kEQHighFreq, Value::real(9000.0f));
        f.unit.editor().setSetting(kEQEnable, Value::boolean(false));
        f.bench.plug(f.unit);
        ASSERT_TRUE(f.bench.settle());
        ASSERT_TRUE(f.bench.app().unitReady());
        if (doing == Doing::HoldingADrag) {
            f.bench.mouse(5, 0, sliderPointFor(gain, 4.0f));
            f.bench.mouse(2, 0, sliderPointFor(gain, 4.0f));
        }
        f.bench.step(300);
        ASSERT_TRUE(f.bench.settle());
        EXPECT_EQ(sentBefore, dlg.dialog->writes.size()) << "a value meant for the unit that left was sent";
        EXPECT_FLOAT_EQ(-4.5f, f.unitReal(kEQMidGain));
        EXPECT_FALSE(f.unit.editor().setting(kEQEnable).b);
        expectWindowShowsTheUnit(f, dlg);
        EXPECT_EQ(0, toggle->getValue());
        EXPECT_TRUE(dlg.find("bysh")->isVisible(false));

        // Editable again: a move reaches the unit.
        EXPECT_TRUE(gain->isEnabled(true));
        gain->findChild(XGFourCC("sldr"), true)->setFocus(true, true);
        f.bench.key(kXGKeyUp);
        const float moved = gain->getNormalizedValue();
        EXPECT_GT(moved, -4.5f);
        f.bench.step(300);
        ASSERT_TRUE(f.bench.settle());
        EXPECT_FLOAT_EQ(moved, f.unitReal(kEQMidGain));
        EXPECT_NEAR(9000.0f, f.unitReal(kEQHighFreq), 1e-3);
    }
}

// Opened with no unit ready, the dialog offers nothing to edit until one
// is: then it shows that unit's EQ.
TEST(GlobalEQDialog, OpenedBeforeTheUnitIsReadyShowsItsEQOnceItIs) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& unit = bench.addUnit();
    unit.editor().setSetting(kEQMidGain, Value::real(7.0f));
    Opened<RecordingEQ> dlg(bench.app(), "dlg_globaleq.xml", KaEditorModels::of(&bench.app())->sliderFactory());
    ASSERT_TRUE(dlg.loaded);
    KaParamView* gain = dlg.dialog->viewForControlId(105);
    EXPECT_FALSE(gain->isEnabled(true));
    EXPECT_FALSE(dlg.find("rest")->isEnabled(true));
    bench.plug(unit);
    ASSERT_TRUE(bench.settle());
    ASSERT_TRUE(bench.app().unitReady());
    EXPECT_TRUE(gain->isEnabled(true));
    EXPECT_FLOAT_EQ(7.0f, gain->getNormalizedValue());
    EXPECT_DOUBLE_EQ(7.0, dlg.dialog->plot()->bands()[2].gain);
    dlg.close();
    dlgbench::unplugAndSettle(bench, unit);
}

}  // namespace
