#pragma once

// The preferences dialog (application dialog 2): General, Presets/IRs and
// Device pages. Every change is applied at once: application preferences
// through the application, the unit's settings through the librarian. The
// pages about the unit are enabled only while a unit is connected. UI
// thread only.

#include <cstdint>

#include "app/JxViewController.h"
#include "app/JxXGDialogController.h"
#include "corelib/containers/JxArray.h"

class IKaEditorHost;
class KaPrefDialogController;
class XGPushButtonWidget;
class XGRadioWidget;
class XGTextMenuWidget;

// One page's face: load shows the stored setting; store writes the value
// of its control (source: the control that changed, null for any).
class IKaPrefsTab {
public:
    virtual ~IKaPrefsTab() = default;
    virtual void refresh(bool load, XGWidget* source) = 0;
};

class KaGeneralPrefsViewController : public JxViewController, public IKaPrefsTab {
public:
    KaGeneralPrefsViewController(IKaEditorHost* host, XGWidget* page, KaPrefDialogController* dialog);
    void refresh(bool, XGWidget*) override {}
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;

private:
    IKaEditorHost* host_;
    KaPrefDialogController* dialog_;
    XGPushButtonWidget* check_ = nullptr;
};

class KaPresetIRPrefsViewController : public JxViewController, public IKaPrefsTab {
public:
    KaPresetIRPrefsViewController(IKaEditorHost* host, XGWidget* page);
    void refresh(bool load, XGWidget* source) override;
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;

private:
    IKaEditorHost* host_;
    XGTextMenuWidget* menu_ = nullptr;
};

class KaDevicePrefsViewController : public JxViewController, public IKaPrefsTab {
public:
    KaDevicePrefsViewController(IKaEditorHost* host, XGWidget* page);
    void refresh(bool load, XGWidget* source) override;
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;

private:
    bool active() const;
    IKaEditorHost* host_;
    XGWidget* label_ = nullptr;
    XGTextMenuWidget* menu_ = nullptr;
};

class KaPrefsTabViewController : public JxTabViewController {
public:
    KaPrefsTabViewController(IKaEditorHost* editorHost, XGWidget* host, KaPrefDialogController* dialog);
    void refreshAll();
    void setDeviceTabsEnabled(bool on);
    void handleAppEvent(const JxUIEvent& event) override;
    XGRadioWidget* selector() const { return selector_; }

private:
    XGRadioWidget* selector_ = nullptr;
    JxArray<IKaPrefsTab*> pages_{3};
};

class KaPrefDialogController : public JxXGDialogController {
public:
    explicit KaPrefDialogController(IKaEditorHost* host);
    ~KaPrefDialogController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool widgetsLoaded(XGWidget* top) override;
    void widgetsUnloaded() override;

    // The factory values of the settings the dialog handles.
    void factoryReset();
    KaPrefsTabViewController* tabController() const { return tabs_; }
    // Ends the dialog (a seam for tests).
    virtual void finish(int32_t result) { endDialog(result); }

private:
    IKaEditorHost* host_;
    bool ready_ = false;
    KaPrefsTabViewController* tabs_ = nullptr;   // owned while loaded
    XGPushButtonWidget* factory_ = nullptr;
};
