#pragma once

// The about dialog (application dialog 0): the program's and the connected
// unit's versions on one page, the credits of the free software it links
// on the other. UI thread only.

#include <cstdint>

#include "app/JxViewController.h"
#include "app/JxXGDialogController.h"
#include "corelib/text/JxString.h"

class IKaEditorHost;
class XGRadioWidget;
class XGScrollablePanelWidget;
class XGTextWidget;

// The device line: "<product> Firmware: <version> (Build %08x)" for a
// connected unit, the "no device" text otherwise.
JxString kaAboutDeviceLine(const IKaEditorHost& host);
// The product name of a model id; empty for one the program does not know.
const char* kaUnitProductName(int32_t modelId);
// The credits of the legal page: the free software linked, with licences.
const char* kaAboutCreditsText();

class KaAboutViewController : public JxViewController {
public:
    KaAboutViewController(IKaEditorHost* host, XGWidget* page);
    void handleAppEvent(const JxUIEvent& event) override;
    void updateDeviceText();
    bool ready() const { return ready_; }

private:
    IKaEditorHost* host_;
    bool ready_ = false;
    XGTextWidget* appLabel_ = nullptr;
    XGTextWidget* deviceLabel_ = nullptr;
};

class KaLegalViewController : public JxViewController {
public:
    KaLegalViewController(IKaEditorHost* host, XGWidget* page);
    bool ready() const { return ready_; }
    XGScrollablePanelWidget* scrollPanel() const { return panel_; }
    XGTextWidget* textLabel() const { return text_; }

private:
    bool ready_ = false;
    XGScrollablePanelWidget* panel_ = nullptr;
    XGTextWidget* text_ = nullptr;
};

class KaAboutTabViewController : public JxTabViewController {
public:
    KaAboutTabViewController(IKaEditorHost* editorHost, XGWidget* host);
    ~KaAboutTabViewController() override;
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    KaAboutViewController* aboutPage() const { return about_; }
    KaLegalViewController* legalPage() const { return legal_; }

private:
    void restyleButtons();

    XGRadioWidget* selector_ = nullptr;
    KaAboutViewController* about_ = nullptr;   // children of this controller
    KaLegalViewController* legal_ = nullptr;
};

class KaAboutDialogController : public JxXGDialogController {
public:
    explicit KaAboutDialogController(IKaEditorHost* host);
    ~KaAboutDialogController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool widgetsLoaded(XGWidget* top) override;
    void widgetsUnloaded() override;

    KaAboutTabViewController* tabController() const { return tabs_; }
    bool ready() const { return ready_; }

private:
    IKaEditorHost* host_;
    bool ready_ = false;
    KaAboutTabViewController* tabs_ = nullptr;   // a child controller
};
