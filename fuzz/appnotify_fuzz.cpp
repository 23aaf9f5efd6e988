// Variant payloads read from MessagePack fed to the application's three
// report faces (the librarian's notifications, the update manager's reports,
// the answers to its questions) and to its UI event handler, under every
// name and code they know and some they do not.
//
// Input: byte 0 picks the face, byte 1 the name, code or question; the rest
// is the MessagePack payload.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/KaAppManager.h"
#include "app/KasmoEditApp.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "xg/testing/OffscreenPort.h"

namespace {

const char* const kLibrarianNames[] = {
    "EdLib_Connect", "EdLib_Disconnect", "UndoBuffer_Changed", "EditBuffer_ParamChanged",
    "EditBuffer_PresetContentsDidChange", "EditBuffer_KasmoAssignmentsDidChange",
    "Librarian_KasmoPresetChanged", "Librarian_KasmoPresetRenamed", "Device_SettingChanged", "",
};
const char* const kUpdateNames[] = {
    "UM_RegisterDevice_Completed", "UM_ComponentSync_Completed", "UM_AppComponentUpdate_Completed",
    "UM_DevFirmwareComponentUpdate_Started", "UM_DevFirmwareComponentUpdate_Completed",
    "UM_RegisterApp_Completed", "UM_Delegate_Set", "UM_Unknown",
};
// Every code of the table except 34 (it reads the file named: covered by
// filetype_fuzz) and 65538 (its value carries the dialog's own pointers).
const int32_t kCodes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 17, 18, 20, 22, 27, 28,
                          29, 30, 31, 32, 33, 35, 38, 39, 40, 41, 42, 43, 44, 45, 48, 49, 50, 51, 52, 53, 54,
                          55, 56, 57, 58, 59, 60, 65536, 65537, 0, -1, 99};

// Changes every footswitch value it is told of.
class Assignments : public IKaAssignmentData {
public:
    void reload() override {}
    bool applyFootswitchSetting(const JxString&, const JxVariant&, void** record, JxString* attribute) override {
        *record = &record_;
        *attribute = JxString("lbl");
        return true;
    }
    bool applyControllerSetting(const JxString&, const JxVariant&, void**, JxString*) override { return false; }

private:
    int record_ = 0;
};

// Shows nothing, opens nothing, asks nothing.
class QuietApp : public KasmoEditApp {
public:
    void askQuestion(int32_t, int32_t, const char*, void* userData, const char*) override {
        delete static_cast<JxVariant*>(userData);
    }

protected:
    void showErrorBox(const char*) override {}
    void showInfoBox(const char*) override {}
    void showDialog(int32_t) override {}
    void showDialogWithDelegate(int32_t) override {}
    bool openWithShellFor(const JxString&) override { return false; }
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port_.rootWidget(); }

private:
    xgtesting::OffscreenPort port_{900, 700};
};

struct Rig {
    KaAppManager manager;
    QuietApp* app = nullptr;
    Rig() {
        kaAppFactories().librarian = nullptr;
        kaAppFactories().assignData = [](IKaEditorHost*) -> IKaAssignmentData* { return new Assignments(); };
        manager.setAppFactory([this] { return app = new QuietApp(); });
        KaLaunchRecord record;
        record.resourcesFolder = KASMO_RES_DIR;
        manager.launch(record);
        manager.findOrCreateApp(7);
    }
};

Rig& rig() {
    static Rig* r = new Rig();   // kept for the process: the app's threads outlive a static's end
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1u << 16) return 0;
    Rig& r = rig();
    QuietApp* app = r.app;
    if (!app) std::abort();
    JxVariant payload;
    readMsgPack(data + 2, static_cast<uint32_t>(size - 2), payload, true);
    const uint8_t pick = data[1];
    switch (data[0] % 4) {
        case 0:
            app->notify(kLibrarianNames[pick % std::size(kLibrarianNames)], payload, 0);
            break;
        case 1:
            app->handleUpdateNotification(kUpdateNames[pick % std::size(kUpdateNames)], payload, nullptr);
            break;
        case 2: {
            JxUIEvent event;
            event.code = kCodes[pick % std::size(kCodes)];
            event.value = payload;
            app->postUIEvent(event);
            break;
        }
        default:
            // Questions 1 to 4 (and one unknown) with any answer and the payload as user data.
            app->msgBoxCompleted(1 + pick % 5, (pick >> 3) % 6, false, new JxVariant(payload));
            break;
    }
    app->processUIEvents();
    app->processUIEvents();
    // The status always reads whole; quitting is the program's, not ours.
    app->quitAfterCancel = false;
    r.manager.questionShown = false;
    return 0;
}
