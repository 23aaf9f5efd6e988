#pragma once

// The global EQ dialog (menu command 401): the unit's five-band output EQ
// as a response plot and eleven sliders, an on/off toggle and a reset.
// Slider and plot edits show in the other view at once and go to the unit
// at the next tick of a 250 ms timer, coalesced per value; whatever is
// still waiting when the dialog closes is sent then. Changes made on the
// unit move the sliders and the curve without being written back, except
// where the person's own value is newer: a slider held or the switch
// pressed, a value not sent yet, or one sent whose own report is not back.
// While no unit is ready the controls are disabled and nothing waits to be
// sent; a unit ready again is read afresh. Made for one modal run. UI
// thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/JxXGDialogController.h"
#include "corelib/containers/JxArray.h"
#include "editor/dialogs/KaGlobalEQSettings.h"

class IJxEditorEdits;
class IJxUnitState;
class IKaEditorHost;
class KaBasicTimer;
class KaEQPlotWidget;
class KaParamView;
class KaSliderFactory;
class XGGridView;
class XGPanelWidget;
class XGPushButtonWidget;
class XGToggleWidget;

class KaGlobalEQDialogController : public JxXGDialogController {
public:
    static constexpr uint32_t kFlushPeriodMs = 250;

    // sliderFactory is the application's (borrowed); the librarian's roles
    // are the application's at construction (may be null).
    KaGlobalEQDialogController(IKaEditorHost* host, KaSliderFactory* sliderFactory);
    ~KaGlobalEQDialogController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool widgetsLoaded(XGWidget* top) override;
    void widgetsUnloaded() override;

    KaParamView* createEQParamView(int32_t band, int32_t kind);
    XGPanelWidget* createBandHeader(int32_t band);
    void createBandViews(int32_t band, XGWidget* column);
    void buildBandColumns();
    void readEQFromDevice();
    void showSliderValue(const char* settingName, float value);
    void onDeviceSettingChanged(const JxVariant& payload);
    void flushPendingChanges();

    KaEQPlotWidget* plot() const { return plot_; }
    XGGridView* grid() const { return grid_; }
    const JxArray<KaParamView*>& views() const { return views_; }
    KaParamView* viewForControlId(int32_t id) const;
    bool hasPending() const { return pending_; }
    // Ends the dialog (a seam for tests).
    virtual void finish(int32_t result) { endDialog(result); }

protected:
    // One write to the unit; the status of the librarian's call.
    virtual int32_t writeSetting(const char* name, const JxVariant& value);

private:
    void setPending(int32_t band, int32_t kind, float value);
    void setPlotValue(int32_t band, int32_t kind, double value, bool redraw);
    void highlightBand(int32_t band);
    void reset();
    void toggleChanged(bool byUser);
    void unitGone();
    void unitBack();
    void setControlsEnabled(bool on);
    // writeSetting, the name marked as written until its own report is back.
    int32_t send(const char* name, const JxVariant& value);
    // What the unit holds now for a report that may be older than the
    // window's last write of the setting.
    JxVariant unitValue(const std::string& setting, const JxVariant& reported) const;

    IKaEditorHost* host_;
    IJxEditorEdits* edits_;
    IJxUnitState* state_;
    KaSliderFactory* sliderFactory_;
    XGPushButtonWidget* cancel_ = nullptr;
    KaEQPlotWidget* plot_ = nullptr;
    XGToggleWidget* toggle_ = nullptr;
    XGPushButtonWidget* reset_ = nullptr;
    XGWidget* bay_ = nullptr;
    XGWidget* shade_ = nullptr;
    XGGridView* grid_ = nullptr;
    JxArray<KaParamView*> views_{11};
    KaBasicTimer* timer_ = nullptr;
    bool pending_ = false;
    float pendingValue_[kGlobalEQBands * kGlobalEQKinds] = {};
    bool dirty_[kGlobalEQBands * kGlobalEQKinds] = {};
    KaParamView* dragging_ = nullptr;
    std::vector<std::string> unechoed_;
    // The unit's switch state reported while the person pressed the switch.
    std::optional<bool> heldEnable_;
    bool unitReady_ = false;
};
