#include "editor/dialogs/KaGlobalEQDialogController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "corelib/containers/JxVariant.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "editor/models/KaSliderFactory.h"
#include "editor/widgets/KaBasicTimer.h"
#include "editor/widgets/KaEQPlotWidget.h"
#include "editor/widgets/KaParamView.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/widgets/XGGridView.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

const XGColor kTeal{0, 128, 128, 255};
const XGColor kBlack{0, 0, 0, 255};
const XGColor kLightGrey{208, 208, 208, 255};
const XGColor kClearColour{0, 0, 0, 0};
constexpr int32_t kFloatType = 1;
constexpr int kTimerCode = 100;
constexpr const char* kKindLabels[kGlobalEQKinds] = {"Freq", "Gain", "Q"};

int index(int32_t band, int32_t kind) { return 3 * band + kind; }

bool validPair(int32_t band, int32_t kind) {
    return band >= 0 && band < kGlobalEQBands && kind >= 0 && kind < kGlobalEQKinds;
}

double& bandField(KaEQPlotWidget::Band& b, int32_t kind) {
    return kind == KaEQPlotWidget::kFieldFrequency ? b.frequency : kind == KaEQPlotWidget::kFieldGain ? b.gain : b.q;
}

double bandField(const KaEQPlotWidget::Band& b, int32_t kind) {
    return kind == KaEQPlotWidget::kFieldFrequency ? b.frequency : kind == KaEQPlotWidget::kFieldGain ? b.gain : b.q;
}

// A value the unit sent as anything but a real reads as 0.
float floatOf(const JxVariant& v) { return v.type() == JxVariant::kFloat ? variantToFloat(v, 0.0f) : 0.0f; }

std::string textOf(const JxVariant& v) {
    const JxString* s = v.asString();
    return s && s->cString() ? s->cString() : "";
}

// The selected column's colour: each channel less 0.9 of itself.
XGColor darkened(const XGColor& c) {
    auto part = [](uint8_t v) {
        const long r = std::lround(v - 0.9 * v);
        return static_cast<uint8_t>(r < 0 ? 0 : r);
    };
    return XGColor{part(c.r), part(c.g), part(c.b), 255};
}

bool isSliderId(uint32_t id) { return id >= 100 && id <= 110; }

}  // namespace

KaGlobalEQDialogController::KaGlobalEQDialogController(IKaEditorHost* host, KaSliderFactory* sliderFactory)
    : JxXGDialogController(host->application(), host->text("dlgtitle.globaleq", "Global EQ"),
                           JxString("dlg_globaleq.xml"), kReturnKeepsOpen),
      host_(host),
      edits_(host->edits()),
      state_(host->unitState()),
      sliderFactory_(sliderFactory) {}

KaGlobalEQDialogController::~KaGlobalEQDialogController() {
    // Still loaded (a dialog ended by its owner): unloaded here, while this
    // class's own unload can still run.
    if (root_) widgetsUnloaded();
    if (sliderFactory_) sliderFactory_->releaseViews();
}

int32_t KaGlobalEQDialogController::writeSetting(const char* name, const JxVariant& value) {
    if (!edits_) return -3;
    return edits_->setDeviceSetting(JxVariant(name), value);
}

int32_t KaGlobalEQDialogController::send(const char* name, const JxVariant& value) {
    // Marked before the write: its own report may be handled before it returns.
    const bool marked = std::find(unechoed_.begin(), unechoed_.end(), name) != unechoed_.end();
    if (!marked) unechoed_.emplace_back(name);
    const int32_t status = writeSetting(name, value);
    // A refused write has no report to wait for.
    if (status < 0 && !marked) std::erase(unechoed_, std::string(name));
    return status;
}

JxVariant KaGlobalEQDialogController::unitValue(const std::string& setting, const JxVariant& reported) const {
    if (!state_ || std::find(unechoed_.begin(), unechoed_.end(), setting) == unechoed_.end()) return reported;
    // Queued before the window's own later write: the librarian holds that write or newer.
    JxVariant held;
    if (state_->getDeviceSetting(JxVariant(setting.c_str()), held) < 0 || held.isNull()) return reported;
    return held;
}

// ---- loading

bool KaGlobalEQDialogController::widgetsLoaded(XGWidget* top) {
    if (!top) return false;
    cancel_ = dynamic_cast<XGPushButtonWidget*>(top->findChild(XGFourCC("canc"), true));
    plot_ = dynamic_cast<KaEQPlotWidget*>(top->findChild(XGFourCC("eqxx"), true));
    toggle_ = dynamic_cast<XGToggleWidget*>(top->findChild(XGFourCC("bypa"), true));
    reset_ = dynamic_cast<XGPushButtonWidget*>(top->findChild(XGFourCC("rest"), true));
    bay_ = top->findChild(XGFourCC("sbay"), true);
    shade_ = top->findChild(XGFourCC("bysh"), true);
    if (!cancel_ || !plot_ || !toggle_ || !reset_ || !bay_ || !shade_) {
        cancel_ = reset_ = nullptr;
        plot_ = nullptr;
        toggle_ = nullptr;
        bay_ = shade_ = nullptr;
        return false;
    }
    JxXGDialogController::widgetsLoaded(top);
    cancel_->setForegroundColor(kTeal, false);
    toggle_->setForegroundColor(kTeal, false);
    reset_->setForegroundColor(kTeal, false);
    shade_->setFlags(kXGWidgetIgnoresMouse, true, false);

    plot_->setBackgroundColor(kBlack, false);
    plot_->setForegroundColor(kTeal, false);
    plot_->setCurveWidth(XGColor{255, 255, 255, 255}, 2.0f);
    plot_->setGridColors(XGColor{255, 255, 255, 48}, XGColor{255, 255, 255, 160});
    for (int32_t band = 0; band < kGlobalEQBands; ++band) plot_->setBandColor(band, eqBandColor(band));

    if (!grid_) buildBandColumns();
    top->moveChildToFront(cancel_, false);

    timer_ = new KaBasicTimer(top, kFlushPeriodMs, true);
    timer_->setNotificationCode(kTimerCode);
    timer_->start();

    readEQFromDevice();
    plot_->selectBand(0);
    unitReady_ = host_->unitReady();
    setControlsEnabled(unitReady_);
    if (unitReady_) plot_->setFocus(true, true);
    return true;
}

void KaGlobalEQDialogController::widgetsUnloaded() {
    if (timer_) timer_->stop();
    // What the last tick did not send yet is sent now rather than lost.
    flushPendingChanges();
    timer_ = nullptr;
    dragging_ = nullptr;
    unechoed_.clear();
    heldEnable_.reset();
    // The factory reuses or deletes the views; the tree must not.
    for (uint32_t i = 0; i < views_.count(); ++i)
        if (XGWidget* parent = views_.at(i)->getParent()) parent->removeChild(views_.at(i), false);
    views_.removeAll();
    grid_ = nullptr;
    cancel_ = reset_ = nullptr;
    plot_ = nullptr;
    toggle_ = nullptr;
    bay_ = shade_ = nullptr;
    JxXGDialogController::widgetsUnloaded();
}

void KaGlobalEQDialogController::buildBandColumns() {
    if (!bay_) return;
    const XGRect bay = bay_->getLocalBounds();
    grid_ = new XGGridView(0, 1, kGlobalEQBands, 2, 2, kBlack, kBlack, 0, 0, bay.width(), bay.height(), 0, 0, 0, 0);
    grid_->layoutCells(false);
    const XGRect cell = grid_->cellBounds();
    for (int32_t band = 0; band < kGlobalEQBands; ++band) {
        auto* column = new XGGridViewItemWidget(uint32_t(band), cell, kBlack, nullptr);
        column->setCornerRadius(5, false);
        grid_->addItem(column, band, 0, 0, 0, 0, 0, nullptr, false);
        if (XGPanelWidget* header = createBandHeader(band)) column->addChild(header, false);
        createBandViews(band, column);
    }
    grid_->layoutCells(false);
    bay_->addChild(grid_, false);
}

XGPanelWidget* KaGlobalEQDialogController::createBandHeader(int32_t band) {
    const char* name = eqBandName(band);
    const XGFont font("Roboto", 0, 0);
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    dc.setFont(font, 12);
    // Rounded up, with room for the drawn text's own rounding: a frame of the
    // measured width exactly trimmed "High Cut" to "High C...".
    const int textWidth = static_cast<int>(std::ceil(dc.measureText(name, static_cast<int>(std::strlen(name))))) + 4;
    auto* header = new XGPanelWidget(0, XGRect{0, 0, textWidth + 20, 30}, kClearColour, nullptr);
    header->setFlags(kXGWidgetIgnoresMouse, true, false);
    auto* icon = new XGImageWidget(0, XGRect{0, 2, 15, 13}, XGImageDB::instance()->imageForKey(eqBandIcon(band)), 1.0f,
                                   XGImageWidget::kScaleFit);
    header->addChild(icon, false);
    auto* label = new XGTextWidget(0, XGRect{20, 0, textWidth + 20, 16}, name, font, 12, eqBandColor(band), kClearColour,
                                   nullptr);
    header->addChild(label, false);
    header->setRelativeX(50, 1, false);
    return header;
}

void KaGlobalEQDialogController::createBandViews(int32_t band, XGWidget* column) {
    static constexpr int32_t kPeakOrder[3] = {KaEQPlotWidget::kFieldFrequency, KaEQPlotWidget::kFieldQ,
                                              KaEQPlotWidget::kFieldGain};
    const bool cut = KaEQPlotWidget::isCutBand(band);
    const int count = cut ? 1 : 3;
    for (int j = 0; j < count; ++j) {
        KaParamView* view = createEQParamView(band, cut ? KaEQPlotWidget::kFieldFrequency : kPeakOrder[j]);
        if (!view) continue;
        view->setFrame(XGRect{0, 23 + 30 * j, 165, 48 + 30 * j}, false);
        if (column) column->addChild(view, false);
        view->setRelativeX(50, 1, false);
        views_.append(view);
    }
}

KaParamView* KaGlobalEQDialogController::createEQParamView(int32_t band, int32_t kind) {
    const KaGlobalEQSetting* row = eqSetting(band, kind);
    if (!row || !plot_ || !sliderFactory_) return nullptr;
    const float lo = static_cast<float>(bandField(plot_->minimumBand(band), kind));
    const float hi = static_cast<float>(bandField(plot_->maximumBand(band), kind));
    KaParamView* view = sliderFactory_->createParamView(JxString(row->controlAlias), kFloatType, JxVariant(lo),
                                                        JxVariant(hi), true);
    if (!view) return nullptr;
    view->setLabelColor(eqBandColor(band), false);
    // The default first: setting it moves the view to it.
    view->setDefaultValue(static_cast<float>(bandField(plot_->defaultBand(band), kind)));
    view->setNormalizedValue(static_cast<float>(bandField(plot_->bands()[band], kind)), false, false);
    view->setParamId(JxString(row->settingName));
    view->setViewBackgroundColor(kBlack, false);
    view->setAlternateLabelColor(kLightGrey, false);
    view->setLabel(kKindLabels[kind], false);
    view->setId(uint32_t(eqControlId(band, kind)));
    // A unit setting has no controller to be assigned to: no assign box.
    view->setAssignable(false);
    return view;
}

KaParamView* KaGlobalEQDialogController::viewForControlId(int32_t id) const {
    for (uint32_t i = 0; i < views_.count(); ++i)
        if (int32_t(views_.at(i)->getId()) == id) return views_.at(i);
    return nullptr;
}

// ---- values

void KaGlobalEQDialogController::setPlotValue(int32_t band, int32_t kind, double value, bool redraw) {
    if (!plot_ || !validPair(band, kind)) return;
    bandField(plot_->bands()[band], kind) = value;
    KaEQPlotChange change{band, kind, value};
    plot_->notify(kXGNotifyValueByProgram, &change);
    plot_->markDirty();
    if (redraw) plot_->invalidate();
}

void KaGlobalEQDialogController::readEQFromDevice() {
    if (!toggle_ || !plot_) return;
    JxVariant value;
    if (state_ && state_->getDeviceSetting(JxVariant("EQEnable"), value) >= 0) {
        toggle_->markValueDirty();
        toggle_->setValueNotify(value.toBool() ? 1 : 0, true, false);
    }
    for (const KaGlobalEQSetting& row : kGlobalEQSettings) {
        if (!state_ || state_->getDeviceSetting(JxVariant(row.settingName), value) < 0) continue;
        const float x = floatOf(value);
        setPlotValue(row.band, row.kind, x, false);
        if (KaParamView* view = viewForControlId(eqControlId(row.band, row.kind)))
            view->setNormalizedValue(x, false, false);
    }
    if (root_)
        if (XGRootWidget* window = root_->getRoot()) window->invalidate();
}

void KaGlobalEQDialogController::showSliderValue(const char* settingName, float value) {
    if (!settingName) return;
    for (uint32_t i = 0; i < views_.count(); ++i) {
        KaParamView* view = views_.at(i);
        const JxString id = view->paramId();
        if (id.cString() && std::strcmp(id.cString(), settingName) == 0) view->setNormalizedValue(value, true, false);
    }
}

void KaGlobalEQDialogController::setPending(int32_t band, int32_t kind, float value) {
    if (!unitReady_ || !validPair(band, kind) || !eqSettingName(band, kind)) return;
    pendingValue_[index(band, kind)] = value;
    dirty_[index(band, kind)] = true;
    pending_ = true;
}

void KaGlobalEQDialogController::flushPendingChanges() {
    if (!pending_) return;
    // Cleared first: a send that ends the dialog finds nothing left to send.
    pending_ = false;
    for (int32_t band = 0; band < kGlobalEQBands; ++band) {
        for (int32_t kind = 0; kind < kGlobalEQKinds; ++kind) {
            const int i = index(band, kind);
            const char* name = eqSettingName(band, kind);
            if (!dirty_[i] || !name) continue;
            // Not retried: the next change sends the value again.
            dirty_[i] = false;
            send(name, JxVariant(pendingValue_[i]));
        }
    }
}

void KaGlobalEQDialogController::onDeviceSettingChanged(const JxVariant& payload) {
    const std::string setting = textOf(payload["setting"]);
    const bool onDevice = payload["onDevice"].toBool();
    // The window's own write is back: later unit reports are newer than it.
    if (!onDevice) std::erase(unechoed_, setting);
    if (payload["resetAll"].toBool() || !onDevice) return;
    const JxVariant value = unitValue(setting, payload["value"]);
    if (setting == "EQEnable") {
        if (!toggle_) return;
        // The press ends as the person saw it would; one that ends without
        // a toggle shows the unit's state then.
        if (toggle_->isPressed()) heldEnable_ = value.toBool();
        else toggle_->setValueNotify(value.toBool() ? 1 : 0, true, false);
        return;
    }
    int32_t band = -1, kind = -1;
    if (!eqBandAndKindForSetting(setting.c_str(), &band, &kind)) return;
    // The held slider and a value not sent yet are newer than the report,
    // and reach the unit at the drag's end or the next tick.
    if (dirty_[index(band, kind)]) return;
    if (dragging_ && dragging_->paramId().cString() && setting == dragging_->paramId().cString()) return;
    const float x = floatOf(value);
    setPlotValue(band, kind, x, true);
    showSliderValue(setting.c_str(), x);
}

void KaGlobalEQDialogController::highlightBand(int32_t band) {
    if (!grid_) return;
    for (int i = 0; i < grid_->itemCount(); ++i) {
        XGWidget* column = grid_->itemAt(i)->widget;
        if (!column) continue;
        const XGColor colour = int32_t(column->getId()) == band ? darkened(eqBandColor(band)) : kBlack;
        column->setBackgroundColor(colour, true);
        for (int c = 0; c < column->childCount(); ++c)
            if (auto* view = dynamic_cast<KaParamView*>(column->childAt(c))) view->setViewBackgroundColor(colour, true);
    }
}

void KaGlobalEQDialogController::reset() {
    if (unitReady_ && writeSetting("EQReset", JxVariant(true)) >= 0) readEQFromDevice();
}

void KaGlobalEQDialogController::toggleChanged(bool byUser) {
    if (!toggle_) return;
    const bool on = toggle_->getValue() != 0;
    if (byUser && unitReady_) {
        heldEnable_.reset();
        send("EQEnable", JxVariant(on));
    }
    if (shade_) shade_->setVisible(!on, true);
}

void KaGlobalEQDialogController::setControlsEnabled(bool on) {
    for (XGWidget* w : {static_cast<XGWidget*>(plot_), static_cast<XGWidget*>(toggle_),
                        static_cast<XGWidget*>(reset_), bay_})
        if (w) w->setEnabled(on, true);
}

void KaGlobalEQDialogController::unitGone() {
    if (!unitReady_) return;
    unitReady_ = false;
    heldEnable_.reset();
    if (XGRootWidget* window = root_ ? root_->getRoot() : nullptr) {
        // A drag or press held as the unit left ends here, not on the next unit.
        window->resetState(0x8);
        XGWidget* focus = window->getFocusWidget();
        if (focus && bay_ && bay_->isAncestorOf(focus)) window->setFocusWidget(nullptr, true);
    }
    // What was meant for the unit that left is not for the next one.
    dragging_ = nullptr;
    pending_ = false;
    std::fill(std::begin(dirty_), std::end(dirty_), false);
    unechoed_.clear();
    setControlsEnabled(false);
}

void KaGlobalEQDialogController::unitBack() {
    if (unitReady_) return;
    unitReady_ = true;
    setControlsEnabled(true);
    // Possibly another unit, or the same one changed while away.
    readEQFromDevice();
}

// ---- events

void KaGlobalEQDialogController::handleAppEvent(const JxUIEvent& event) {
    if (root_) {
        const KaUIEvent kind = kindOf(event);
        if (kind == KaUIEvent::LibrarianNotification && textOf(event.value["what"]) == "Device_SettingChanged")
            onDeviceSettingChanged(event.value);
        else if (kind == KaUIEvent::DeviceClosed || kind == KaUIEvent::UnitNotReady)
            unitGone();
        else if (kind == KaUIEvent::UnitReady)
            unitBack();
    }
    JxXGDialogController::handleAppEvent(event);
}

void KaGlobalEQDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (!root_ || !source) {
        JxXGDialogController::widgetEvent(code, source, data, context);
        return;
    }
    if (timer_ && source == timer_) {
        if (code == kTimerCode) flushPendingChanges();
        return;
    }
    auto* view = dynamic_cast<KaParamView*>(source);
    if (view && isSliderId(view->getId()) && code == kXGNotifyDragBegin) dragging_ = view;
    if (view && isSliderId(view->getId()) && code == kXGNotifyDragEnd && view == dragging_) dragging_ = nullptr;
    if (view && isSliderId(view->getId()) && !view->paramId().isEmpty() &&
        (code == kXGNotifyValueByUser || code == kXGNotifyDragEnd)) {
        const int32_t band = eqBandForControlId(int32_t(view->getId()));
        const int32_t kind = eqKindForControlId(int32_t(view->getId()));
        const float x = view->getNormalizedValue();
        setPending(band, kind, x);
        setPlotValue(band, kind, x, true);
        return;
    }
    if (source == plot_) {
        if ((code == kXGNotifyValueByUser || code == kXGNotifyDragEnd) && data) {
            const auto* change = static_cast<const KaEQPlotChange*>(data);
            const char* name = eqSettingName(change->band, change->field);
            setPending(change->band, change->field, static_cast<float>(change->value));
            if (change->band != plot_->selectedBand()) plot_->selectBand(change->band);
            showSliderValue(name, static_cast<float>(change->value));
            return;
        }
        if (code == KaEQPlotWidget::kNotifyBandSelected) {
            highlightBand(plot_->selectedBand());
            return;
        }
        if (code == kXGNotifyValueByProgram) return;
    }
    if (code == kXGNotifyFocus && source->isRootFocus() && plot_) {
        XGWidget* parent = source->getParent();
        if (auto* owner = dynamic_cast<KaParamView*>(parent); owner && isSliderId(owner->getId())) {
            plot_->selectBand(eqBandForControlId(int32_t(owner->getId())));
            return;
        }
    }
    if (source == toggle_ && code == kXGNotifyLeftUp && heldEnable_ && !toggle_->isPressed()) {
        const bool on = *heldEnable_;
        heldEnable_.reset();
        toggle_->setValueNotify(on ? 1 : 0, true, false);
    }
    if (source == toggle_ && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        toggleChanged(code == kXGNotifyValueByUser);
        return;
    }
    if (source == reset_ && code == kXGNotifyClicked) {
        reset();
        return;
    }
    if (code == kXGNotifyKeyDown && data) {
        const uint32_t packed = *static_cast<const uint32_t*>(data);
        const int key = static_cast<int>(packed & 0xFFFF);
        const uint32_t mods = packed >> 16;
        if (key == kXGKeyA + ('G' - 'A') && (mods & kXGModShift) && (mods & (kXGModControl | kXGModWindows))) {
            finish(2);
            return;
        }
        if (key == kXGKeyA + ('R' - 'A') && mods == 0) {
            reset();
        } else if (key == kXGKeyA + ('B' - 'A') && mods == 0 && toggle_ && unitReady_) {
            toggle_->setValueNotify((toggle_->getValue() + 1) % 2, true, true);
        }
    }
    JxXGDialogController::widgetEvent(code, source, data, context);
}
