/*
 * Fills the firmware update dialog from the host's unit and update status, and turns its clicks
 * into a view switch or a browser page. Loading has to come first, because it finds the widgets
 * that the click handler later compares with the event's source. The cancel button has no branch
 * here and is left to the base controller.
 */
#include "app/update/KaUpdateDialogController.h"

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "app/JxVersion.h"
#include "app/KasmoEditApp.h"
#include "app/update/ZoDidClient.h"
#include "corelib/text/JxString.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

// Packs a four-letter widget id with the first letter in the top byte: "okay" gives 0x6F6B6179.
// The array of five is four letters and the final NUL, so a literal of another length does not
// compile.
constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kOkay = fourCC("okay"), kCanc = fourCC("canc"), kNotes = fourCC("rlsn"),
                   kMessage = fourCC("updd"), kTitle = fourCC("titl");
constexpr int kClicked = 6;
constexpr int32_t kUpdaterView = 2;
constexpr uint32_t kEnterKeepsOpen = 0x1;

}  // namespace

KaUpdateDialogController::KaUpdateDialogController(IKaEditorHost* host)
    : JxXGDialogController(kaApplicationOf(host), JxString("Update Available"), JxString("dlg_update.xml"),
                           kEnterKeepsOpen),
      host_(host) {}

KaUpdateDialogController::~KaUpdateDialogController() = default;

JxString KaUpdateDialogController::releaseNotesURL(const char* productName) {
    // existing() rather than instance(), so that asking for an address does not create a client.
    const ZoDidClient* client = ZoDidClient::existing();
    const JxString host = client ? client->host() : JxString();
    return JxString("https://") + host + "/software/index.html?hardware=" +
           urlEncode(JxString(productName ? productName : "")) + "&name=Flash%20Memory&os=All&submit_form=set";
}

bool KaUpdateDialogController::widgetsLoaded(XGWidget* top) {
    // Cleared before anything can fail, so that pointers from an earlier load do not outlive their
    // widgets.
    title_ = nullptr;
    message_ = nullptr;
    notes_ = cancel_ = update_ = nullptr;
    if (!JxXGDialogController::widgetsLoaded(top) || !top) return false;
    // One missing widget fails the load; the text calls below rely on that and test no pointer.
    if (!getWidget(update_, kOkay) || !getWidget(cancel_, kCanc) || !getWidget(notes_, kNotes) ||
        !getWidget(message_, kMessage) || !getWidget(title_, kTitle))
        return false;
    // Computed once per showing: a status that changes meanwhile is not shown.
    const char* unit = productNameForModelId(static_cast<uint32_t>(host_->unitProductId()));
    const JxString version = formatVersion(host_->updateStatus().latestVersion);
    const JxApp* app = host_->application();
    title_->setText(app->localizedFormat("dlgtitle.update", "%s Firmware %s", unit, version.cString()).cString(),
                    true);
    message_->setText(app->localizedFormat("updater.dlg",
                                           "An update is available for your %s.\n\nWould you like to update now?", unit)
                          .cString(),
                      true);
    return true;
}

void KaUpdateDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    JxXGDialogController::widgetEvent(code, source, data, context);
    // With a null source turned away here, a button member that is still null cannot match below.
    if (code != kClicked || !source) return;
    if (source == update_) {
        host_->post(KaUIEvent::SwitchUpdateView, JxVariant(kUpdaterView));
    } else if (source == notes_) {
        const JxString url = releaseNotesURL(productNameForModelId(static_cast<uint32_t>(host_->unitProductId())));
        // A browser that does not start is said as the Help menu's pages say it.
        if (!(opener_ ? opener_(url) : openURL(url)))
            if (auto* app = dynamic_cast<KasmoEditApp*>(host_))
                app->showErrorBar(
                    app->localizedFormat("app.err.browser", "Could not open the web browser for %s.", url.cString())
                        .cString());
    }
}
