#pragma once

#include <climits>
#include <cstdint>
#include <utility>

#include "app/JxPreferences.h"
#include "app/JxStringTable.h"
#include "app/JxUIEvent.h"
#include "app/JxViewController.h"
#include "app/dialogs/McDialog.h"
#include "corelib/text/JxString.h"
#include "platform/modules/Module.h"
#include "platform/window/Window.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

class JxXGWidgetFactory;

// What the program's entry hands to every application it creates.
// This program's kind among the maker's applications, as its launch record names it.
constexpr int32_t kKasmoEditLaunchKind = 7;

struct KaLaunchRecord {
    int32_t kind = kKasmoEditLaunchKind;
    JxString language;                                   // empty: "eng"
    platform::modules::ModuleHandle moduleInstance = nullptr;   // its version strings name the product; null: none
    JxString resourcesFolder;
    platform::modules::ModuleHandle instance = nullptr;
    platform::window::WindowHandle mainWindow = nullptr;
    void (*quitCallback)() = nullptr;
    JxString fileToOpen;
};

// The object behind one editor window: owns the window's UI event queue and
// hands events and menu commands to its view controllers; keeps the
// preferences and the string table.
class JxApp : public XGWindowPort::IMsgHandler,
              public McDialog::IMsgBoxCompletionDelegate,
              public McDialog::IFileDlgCompletionDelegate {
public:
    JxApp();
    ~JxApp() override;
    JxApp(const JxApp&) = delete;
    JxApp& operator=(const JxApp&) = delete;

    void onPortMessage(uint32_t code, uint32_t argument, void* userData) override;
    virtual bool init(const KaLaunchRecord& record);
    virtual void exit();
    virtual void handleMenuCommand(int32_t command);
    virtual bool queryMenuCommand(int32_t command, JxMenuItemState* state);
    virtual platform::window::WindowHandle mainWindow() { return mainWindow_; }
    virtual void setPreference(const char* key, const JxVariant& value);
    virtual JxVariant getPreference(const char* key, const JxVariant& defaultValue);
    virtual void rootResized(bool) {}
    virtual void resizeBegin() {}
    virtual void resizeEnd() {}
    virtual void saveWindowSize() {}
    virtual void setMaximized() { maximized_ = true; }
    virtual void applyWindowSize() {}
    virtual void clearMaximized() { maximized_ = false; }
    // False stops the current drain.
    virtual bool handleUIEvent(const JxUIEvent& event);
    virtual void closeWindow();
    virtual void windowDestroyed() { cancelModalDialog(); }

    void msgBoxCompleted(int32_t, int32_t, bool, void*) override {}
    // Runs on the file dialog's worker thread: posts kJxUIEventFileDialogDone.
    void fileDialogCompleted(int32_t dialogId, bool success, const McDialog::FileDialogResult* result) override;

    // Any thread. False when not running or the queue is full.
    bool postUIEvent(const JxUIEvent& event);
    void processUIEvents();
    JxString resourceFolder() const { return resourcesFolder_; }
    // A "file:" URL of the path inside the resources folder; "" when it cannot be made.
    JxString resourcePath(const char* relativePath) const;
    JxString productName() const { return productName_; }
    JxString internalName() const { return internalName_; }
    uint32_t version() const { return version_; }
    JxString localizedString(const char* key, const char* defaultValue) const {
        return stringTable_.lookup(key, defaultValue);
    }
    template <class... Args>
    JxString localizedFormat(const char* key, const char* defaultFormat, Args... args) const {
        return jxLocalizedFormat(stringTable_, key, defaultFormat, args...);
    }
    // An information message (OK) and a question; both return at once, the
    // answer comes back through msgBoxCompleted.
    void showMessage(int32_t iconKind, const char* text);
    virtual void askQuestion(int32_t messageId, int32_t buttonSet, const char* text, void* userData,
                     const char* checkBoxLabel);
    // The owner window of message boxes and file dialogs.
    virtual platform::window::WindowHandle dialogOwnerWindow() { return mainWindow(); }
    // Closes the window's message box and file dialog and ends the current
    // dialog with -1199.
    void cancelModalDialog();
    bool acceptsWidth(int32_t width) const;
    bool acceptsHeight(int32_t height) const;

    bool isRunning() const { return running_; }
    bool isInitialised() const { return initialised_; }
    int32_t kind() const { return kind_; }
    XGRootWidget* rootWidget() const { return root_; }
    JxViewController* mainViewController() const { return mainController_; }
    void setMainViewController(JxViewController* controller);   // owned
    JxViewController* currentDialogController() const { return dialogController_; }
    void setCurrentDialogController(JxViewController* controller) { dialogController_ = controller; }
    JxXGWidgetFactory* widgetFactory() const { return widgetFactory_; }
    const JxString& language() const { return language_; }
    JxPreferences* preferences() const { return preferences_; }
    const JxStringTable& stringTable() const { return stringTable_; }
    JxUIEventQueue& queue() { return queue_; }

protected:
    // The port's root on the main window (the toolkit's attach; tests put an
    // off-screen port here).
    virtual XGRootWidget* attachWindow(platform::window::WindowHandle window);
    void setWidgetFactory(JxXGWidgetFactory* factory) { widgetFactory_ = factory; }
    // Hands the current controller back to the caller without deleting it.
    JxViewController* releaseMainViewController() { return std::exchange(mainController_, nullptr); }
    // The program's quit hook from the launch record; null when none.
    void (*quitCallback() const)() { return quitCallback_; }

private:
    static void rootCallback(int code, XGWidget* source, void* data, void* userData);
    bool pushAndWake(const JxUIEvent& event);
    void resetFields();

    int32_t kind_ = 0;
    bool initialised_ = false;
    JxString resourcesFolder_;
    JxUIEventQueue queue_;
    bool running_ = false;
    XGRootWidget* root_ = nullptr;
    JxViewController* mainController_ = nullptr;
    JxViewController* dialogController_ = nullptr;
    platform::window::WindowHandle mainWindow_ = nullptr;
    JxXGWidgetFactory* widgetFactory_ = nullptr;
    platform::modules::ModuleHandle instance_ = nullptr;
    JxString productName_;
    JxString internalName_;
    uint32_t version_ = 0;
    void (*quitCallback_)() = nullptr;
    JxPreferences* preferences_ = nullptr;
    JxString language_{"eng"};
    JxStringTable stringTable_;
    bool maximized_ = false;
    bool toolkitStarted_ = false;
    bool dialogServicesStarted_ = false;
};
