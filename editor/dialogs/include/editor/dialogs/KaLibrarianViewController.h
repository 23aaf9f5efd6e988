#pragma once

#include <cstdint>
#include <memory>

#include "app/JxViewController.h"
#include "editor/dialogs/KaLibraryHost.h"

class KaIRViewController;
class KaPresetViewController;
class KaLibrarianWorker;
class IKaEditorHost;
class XGPanelWidget;

// The librarian pane: the tabs Factory (setlist 0), User (setlist 1) and
// Impulses over one preset list each and the impulse-response list. It
// follows the unit and the worker's jobs with its active tab, disables and
// tints itself while the unit is absent or busy, and routes the edit and
// file commands to the active tab.
class KaLibrarianViewController : public JxTabViewController {
public:
    enum : int32_t { kTabFactory = 0, kTabUser = 1, kTabImpulses = 2 };
    static constexpr uint32_t kPresetTabColor = 0xD5C77E;
    static constexpr uint32_t kTabLabelColor = 0xD0D0D0;

    // panel: the loaded "view_librarian.xml"; the host lends the pane the
    // application's services.
    KaLibrarianViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host);
    ~KaLibrarianViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    void selectTab(int32_t tab);
    int32_t activeTabIndex() const;
    void updateEnabledState();

    bool focused() const { return focused_; }
    bool editBufferChanging() const { return editBufferChanging_; }
    KaPresetViewController* factory() const { return factory_; }
    KaPresetViewController* user() const { return user_; }
    KaIRViewController* impulses() const { return impulses_; }
    XGWidget* tabSelector() const { return tabSelector_; }
    // The tint drawn over the pane while it is disabled.
    XGColor disabledTint() const { return tint_; }
    // c - 0.76 c + 0.5, truncated; alpha unchanged.
    static XGColor darkened(const XGColor& c);

    // Keeps the host alive as long as the pane.
    void adoptHost(std::unique_ptr<IKaLibraryHost> host) { ownedHost_ = std::move(host); }

private:
    void focusActiveList();

    IKaLibraryHost* host_;
    std::unique_ptr<IKaLibraryHost> ownedHost_;
    bool focused_ = false;
    bool editBufferChanging_ = false;
    KaPresetViewController* factory_ = nullptr;
    KaPresetViewController* user_ = nullptr;
    KaIRViewController* impulses_ = nullptr;
    XGColor tint_;
};

// Puts the librarian pane over the main window's 'livw' (the loaded
// "view_librarian.xml") for the program: the pane gets a library host over
// the editor's host and becomes a child controller of parent. worker: the
// host's librarian worker; null gives the pane one of its own.
KaLibrarianViewController* kaInstallLibrarianView(IKaEditorHost* editorHost, JxViewController* parent, XGWidget* livw,
                                                  KaLibrarianWorker* worker = nullptr);
