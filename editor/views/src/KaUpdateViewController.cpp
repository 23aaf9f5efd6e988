/*
 * Leads the user through a firmware update: backup, agreement, update, then done or failure.
 * goToStep shows the page and controls of a step, mainButton acts on it, dialogCompleted moves on
 * after the backup, and handleAppEvent follows the update through application events. The members
 * step_, started_ and suspended_ together decide what a click or event means, while status_ holds
 * the last snapshot of the host's update state. Pages with filled-in text are shown from a
 * temporary folder, others from the installed resources. viewDidAppear has to run before the
 * steps, since it finds their widgets and reads the status.
 */
#include "editor/views/KaUpdateViewController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "KaViewSupport.h"
#include "app/JxVersion.h"
#include "app/JxXGWidgetFactory.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "app/update/KaUpdateManager.h"
#include "app/update/KaWebServiceConfig.h"
#include "app/update/KaWebView.h"
#include "app/update/ZoDidClient.h"
#include "corelib/files/JxFileSystem.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "editor/widgets/XGWebView.h"
#include "librarian/KaLibrarianWorker.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

using kaview::fourCC;
namespace fs = std::filesystem;

namespace {

using kaview::childOf;

constexpr uint32_t kSpinnerImage = 70;
// The bar counts hundredths of a percent, so a complete update is 10000.
constexpr int kBarRange = 10000;

// An attribute's whole value, trimmed.
std::string attribute(IXGS_XMLEngine& xml, XGSElement e, const char* name) {
    const int length = xml.getAttributeLength(e, name);
    if (length <= 0) return std::string();
    // One byte more than the reported length leaves room for the terminating zero; the resize
    // below then cuts the string at the first zero.
    std::string value(static_cast<size_t>(length) + 1, '\0');
    xml.getAttribute(e, name, value.data(), length + 1);
    value.resize(std::strlen(value.c_str()));
    // A value of nothing but white space comes back empty, just like a missing attribute.
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
}

}  // namespace

// The base gets no root widget; it is loaded here from the layout. Without an application, a
// factory or a loadable layout no root is set here, and viewDidAppear does nothing when it finds
// none.
KaUpdateViewController::KaUpdateViewController(IKaEditorHost* host)
    : JxViewController(kaApplicationOf(host), nullptr, false), host_(host) {
    JxXGWidgetFactory* factory = app_ ? app_->widgetFactory() : nullptr;
    if (!factory) return;
    int32_t status = 0;
    if (XGWidget* root = factory->loadLayout("view_updater.xml", app_->rootWidget(), &status)) {
        root_ = root;
        ownsRoot_ = true;
        root_->setController(this, nullptr);
    }
}

KaUpdateViewController::~KaUpdateViewController() {
    // viewDidAppear may have loaded the library several times, so each counted load is matched by
    // one unload.
    for (; webViewLoads_ > 0; --webViewLoads_) unloadWebViewLibrary();
    // The folder name is stored only after the folder was created, so an empty name means there is
    // nothing to delete. The error code overload reports a failed removal without throwing out of
    // the destructor.
    if (!pagesFolder_.empty()) {
        std::error_code ec;
        fs::remove_all(pagesFolder_, ec);
    }
}

// --- seams ------------------------------------------------------------------------------

KaUpdateViewController::KaUpdateStatus KaUpdateViewController::readUpdateStatus() {
    KaUpdateStatus s;
    // Without a host the caller gets a default status.
    if (!host_) return s;
    const KaEditorUpdateStatus update = host_->updateStatus();
    s.checkDone = update.checkDone;
    s.updateAvailable = update.updateAvailable;
    s.unitVersion = host_->unitFirmwareVersion();
    s.latestVersion = update.latestVersion;
    s.deviceKey = host_->deviceKey();
    s.firmwareHandle = update.firmwareHandle;
    s.otherUnitUpdating = update.otherUnitUpdating;
    return s;
}

void KaUpdateViewController::checkForUpdates() { KaUpdateManager::instance()->checkForUpdates(); }

void KaUpdateViewController::updateDeviceFirmware(uint32_t deviceKey, uint32_t firmwareHandle) {
    KaUpdateManager::instance()->updateDeviceFirmware(deviceKey, firmwareHandle);
}

void KaUpdateViewController::showUrl(const JxString& url) {
    if (webView_ && webView_->webViewWindow()) webViewLoadURL(webView_->webViewWindow(), url);
}

bool KaUpdateViewController::openInBrowser(const JxString& url) { return openURL(url); }

// True means only that the dialog opened. Passing this object makes the outcome arrive later in
// dialogCompleted, which recognises the dialog by the same number 4.
bool KaUpdateViewController::openBackupDialog() {
    JxXGDialogController* dialog = host_ ? host_->dialogController(4) : nullptr;
    return dialog && dialog->show(this);
}

// --- pieces -----------------------------------------------------------------------------

JxString KaUpdateViewController::releaseNotesUrl() const {
    const KaWebServiceConfig config = loadWebServiceConfig(app_ ? app_->resourceFolder() : JxString());
    const JxString host = config.host.isEmpty() ? JxString("updates.kasmo.invalid") : config.host;
    return JxString::formatted("https://%s/software/index.html?hardware=%s&name=Flash%%20Memory&os=All&submit_form=set",
                               host.cString(), urlEncode(JxString("Kasmo")).cString());
}

JxString KaUpdateViewController::unitName() const {
    return JxString(productNameForModelId(host_ ? static_cast<uint32_t>(host_->unitProductId()) : 0));
}

void KaUpdateViewController::refreshState() {
    status_ = readUpdateStatus();
    // When the check has finished without finding an update, the version on the ready unit counts
    // as the latest, so the page texts show the same number twice. The update step is left out, so
    // there latestVersion stays as the host reported it.
    if (status_.checkDone && !status_.updateAvailable && step_ != kStepUpdate && host_ &&
        host_->unitProductId() != -1 && host_->unitReady())
        status_.latestVersion = status_.unitVersion;
}

// Creates the folder on first need and keeps it until the destructor runs. After a failure the
// name stays empty, so the next call tries again.
bool KaUpdateViewController::ensurePagesFolder() {
    if (!pagesFolder_.empty()) return true;
    JxString temp;
    if (getSpecialFolderPath(0, 0, temp) != 0) return false;
    std::string pattern = std::string(temp.cString()) + "kasmo-pages-XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why it gets the string's own
    // buffer; afterwards pattern holds the real folder name.
    if (!mkdtemp(pattern.data())) return false;
    pagesFolder_ = pattern;
    return true;
}

// Follows marked elements down the page and replaces the text of the one marked "targ". At each
// level it enters the first child whose attribute equals startName, "cont" or "targ", so with
// "body" a path may run body, cont, targ. Later siblings are not tried if that branch leads
// nowhere. Returns true only if the changed page was saved.
bool KaUpdateViewController::setPageText(const char* page, const char* attributeName, const char* startName,
                                         const char* text) {
    if (!app_ || !page || !ensurePagesFolder()) return false;
    // The window's own copy, once it has one; else the installed page.
    const std::string copy = pagesFolder_ + "/" + page;
    // Starting from the copy lets calls build on each other: the update step fills "head" and then
    // "body", and the second call must keep the first text.
    const std::string source =
        fs::exists(copy) ? copy : std::string(pathJoin(app_->resourceFolder(), JxString(page)).cString());
    XGSElement root = nullptr;
    if (xml_.loadDocument(source.c_str(), &root) != 0 || !root) return false;
    XGSElement current = root, target = nullptr;
    while (current && !target) {
        XGSElement next = nullptr;
        const int n = xml_.getChildCount(current);
        for (int i = 0; i < n && !next; ++i) {
            XGSElement child = xml_.getChild(current, i);
            const std::string tag = attribute(xml_, child, attributeName);
            if (tag == startName || tag == "cont" || tag == "targ") {
                next = child;
                if (tag == "targ") target = child;
            }
        }
        // A level without a tagged child ends the walk; the page stays.
        current = next;
    }
    bool written = false;
    if (target) {
        xml_.setText(target, "");
        xml_.setText(target, text ? text : "");
        std::error_code ec;
        // The page name may contain a subfolder, which has to exist in the temporary folder before
        // saving. The result depends on the save alone.
        fs::create_directories(fs::path(copy).parent_path(), ec);
        written = xml_.saveDocument(copy.c_str(), root) == 0;
    }
    // Reached whether or not a target was found, so a loaded document is always released.
    xml_.freeDocument(root);
    return written;
}

void KaUpdateViewController::loadPage(const char* relativePath) {
    if (!app_ || !relativePath) return;
    JxString url;
    // Only pages that setPageText has saved have a copy; the agreement and failure pages, for
    // instance, are never filled in and come from the resources.
    const std::string copy = pagesFolder_.empty() ? std::string() : pagesFolder_ + "/" + relativePath;
    if (!copy.empty() && fs::exists(copy)) fileUrlFromPath(JxString(copy.c_str()), url);
    else url = app_->resourcePath(relativePath);
    // Without an address the page already on show stays, and shownPage_ keeps its value.
    if (url.isEmpty()) return;
    shownPage_ = url;
    showUrl(url);
}

void KaUpdateViewController::setStatusText(const char* text) {
    if (statusLine_) statusLine_->setText(text ? text : "", true);
}

void KaUpdateViewController::setButtonsEnabled(bool on) {
    if (secondary_) secondary_->setEnabled(on, true);
    if (main_) main_->setEnabled(on, true);
}

void KaUpdateViewController::setLabel(XGPushButtonWidget* button, const char* text) {
    if (!button) return;
    button->label().setText(text, false);
    button->invalidate();
}

void KaUpdateViewController::show(XGWidget* widget, bool visible) {
    if (widget) widget->setVisible(visible, true);
}

void KaUpdateViewController::startSpinner() {
    if (timer_) timer_->start();
}

void KaUpdateViewController::stopSpinner() {
    if (timer_) timer_->stop();
}

// Runs at every appearance of the view. The small helpers above test these pointers before using
// them, so a layout lacking one of the widgets still works with the rest.
void KaUpdateViewController::findWidgets() {
    notesLink_ = childOf<XGPushButtonWidget>(root_, "urnb");
    secondary_ = childOf<XGPushButtonWidget>(root_, "uvbb");
    main_ = childOf<XGPushButtonWidget>(root_, "uvnb");
    webView_ = childOf<XGWebView>(root_, "webv");
    statusLine_ = childOf<XGTextWidget>(root_, "stal");
    progressBar_ = childOf<XGStatusBarWidget>(root_, "upba");
    spinner_ = childOf<XGImageWidget>(root_, "upsp");
    logo_ = childOf<XGImageWidget>(root_, "cvlo");
}

// --- steps ------------------------------------------------------------------------------

void KaUpdateViewController::goToStep(int32_t step) {
    // The number 4 also stands for the finished step. Folding it here stores kStepDone, so tests
    // of step_ elsewhere need only one value.
    if (step == 4) step = kStepDone;
    step_ = step;
    // Comes before the switch so that a step can still take a button away, as the failure step
    // does.
    setButtonsEnabled(true);
    // Every step waits for the person: nothing spins or fills.
    stopSpinner();
    show(spinner_, false);
    show(progressBar_, false);
    const JxString name = unitName();
    // The versions come from the last snapshot; status_ is not read again here, so a caller that
    // needs newer numbers must refresh it first.
    const JxString unitVersion = formatVersion(status_.unitVersion);
    const JxString latest = formatVersion(status_.latestVersion);
    switch (step) {
        case kStepBackup:
            // The text is written before loadPage, because loadPage picks the filled copy only if
            // it already exists.
            setPageText(kPageBackup, "tag", "body",
                        app_->localizedFormat("updater.step.backup", "", name.cString()).cString());
            loadPage(kPageBackup);
            setLabel(main_, "OK");
            setStatusText("");
            break;
        case kStepUpdate:
            // Once the update has started, the button label and the page text stay as they were
            // filled in before.
            if (!started_) {
                setLabel(main_, "Update");
                setStatusText("");
                setPageText(kPageUpdate, "tag", "head",
                            app_->localizedFormat("updater.header.update", "", name.cString()).cString());
                setPageText(kPageUpdate, "tag", "body",
                            app_->localizedFormat("updater.step.update", "", name.cString(), unitVersion.cString(),
                                                  latest.cString())
                                .cString());
            } else {
                setStatusText("");
            }
            loadPage(kPageUpdate);
            break;
        case kStepDone:
            // The unit's name is passed twice, first and last, so a translated format must take
            // its arguments in this order: name, old version, new version, name.
            setPageText(kPageDone, "tag", "body",
                        app_->localizedFormat("updater.step.done", "", name.cString(), unitVersion.cString(),
                                              latest.cString(), name.cString())
                            .cString());
            loadPage(kPageDone);
            show(secondary_, true);
            show(main_, true);
            setLabel(secondary_, "Release Notes...");
            setLabel(main_, "Back to Kasmo Edit");
            setStatusText("");
            break;
        case kStepFailure:
            loadPage(kPageFailure);
            // Takes back the enabling done above for this button only; the secondary button still
            // leads out of the failed update.
            if (main_) main_->setEnabled(false, true);
            setStatusText(app_->localizedString("updater.status.update.err", "Firmware update error.").cString());
            break;
        case kStepAgreement:
            loadPage(kPageAgreement);
            setStatusText("");
            break;
        default:
            break;
    }
}

// Sets up the view each time it is shown and starts again at the backup step. The order counts:
// widgets are found before they are used, and the status is read before goToStep puts version
// numbers into the pages.
void KaUpdateViewController::viewDidAppear() {
    if (!app_ || !root_) return;
    // Only successful loads are counted, because the destructor unloads exactly that many times.
    if (loadWebViewLibrary() == 0) ++webViewLoads_;
    status_ = readUpdateStatus();
    findWidgets();
    if (webView_) webView_->showWebView(true, true);
    // Created at the first appearance and reused later; viewWillDisappear merely stops it.
    if (!timer_) timer_ = new KaSpinnerTimer(root_, this, 50);
    if (spinner_) {
        spinner_->setImage(XGImageDB::instance()->imageForKey(kSpinnerImage), true);
    }
    if (progressBar_) progressBar_->setRange(0, kBarRange, true);
    refreshState();
    suspended_ = false;
    started_ = false;
    // There is nothing to update without a ready unit, so a switch to view 1 is requested. The
    // method still runs to its end.
    if (!host_ || host_->unitProductId() == -1 || !host_->unitReady())
        app_->postUIEvent(uiEvent(KaUIEvent::SwitchUpdateView, JxVariant(int32_t(1))));

    if (XGRootWidget* windowRoot = app_->rootWidget()) {
        // The window's limits may still be tighter than this view's least size:
        // the view's whole page shows, never a corner of it.
        const XGSize most = windowRoot->getMaximumSize();
        // The maximum is raised before the minimum is set, so the minimum never exceeds it. Each
        // side is treated alone: a limit of 800 by 900 becomes 870 by 900.
        if (most.width < 870 || most.height < 640)
            windowRoot->setMaximumSize(std::max(most.width, 870), std::max(most.height, 640));
        windowRoot->setMinimumSize(870, 640);
        if (host_ && host_->maximized()) {
            root_->setFrame(windowRoot->getFrame(), true);
        } else {
            const XGRect f = windowRoot->getFrame();
            XGRect r{std::min(f.left, 870), std::min(f.top, 640), std::max(f.left, 870), std::max(f.top, 640)};
            windowRoot->setFrame(r, true);
        }
    }

    status_ = readUpdateStatus();
    // The status was read again just above, so a check is started only if none has finished by
    // now. Until it has, handleAppEvent listens for ComponentSyncDone.
    if (!status_.checkDone) checkForUpdates();
    refreshState();
    if (logo_) logo_->setValueNotify(host_ && host_->unitProductId() == 0x210008 ? 2 : 1, true, false);
    goToStep(kStepBackup);
}

// The page folder and the library loads are kept for the next appearance; only the destructor
// gives them up.
void KaUpdateViewController::viewWillDisappear() {
    stopSpinner();
    if (webView_) webView_->showWebView(false, true);
}

// Claims the listed commands while this view is in charge. With a state they are shown disabled;
// without one the call still returns true, so the command counts as handled and nothing happens.
// Other commands return false.
bool KaUpdateViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    switch (menuCommandOf(command)) {
    case KaMenuCommand::Preferences:
    case KaMenuCommand::SavePreset:
    case KaMenuCommand::SavePresetAs:
    case KaMenuCommand::Cut:
    case KaMenuCommand::Copy:
    case KaMenuCommand::Paste:
    case KaMenuCommand::Clear:
    case KaMenuCommand::SelectAll:
    case KaMenuCommand::Rename:
    case KaMenuCommand::Undo:
    case KaMenuCommand::Redo:
    case KaMenuCommand::CopySnapshot:
    case KaMenuCommand::PasteSnapshot:
    case KaMenuCommand::Snapshot1:
    case KaMenuCommand::Snapshot2:
    case KaMenuCommand::Snapshot3:
    case KaMenuCommand::Snapshot4:
    case KaMenuCommand::ShowBypassControl:
    case KaMenuCommand::GlobalEQ:
        if (state) state->enabled = false;
        return true;
    default: return false;
    }
}

void KaUpdateViewController::mainButton() {
    switch (step_) {
        case kStepBackup:
            // "Backing up..." once the dialog's Start has begun the backup.
            setStatusText(app_->localizedString("updater.status.backup.open",
                                                "Choose Start in the backup dialog to back up the unit.")
                              .cString());
            // Both buttons are off while the dialog is open, so the backup cannot be requested
            // twice. dialogCompleted turns them on again, but a dialog that never opened reports
            // nothing, hence the enabling in the failure branch.
            setButtonsEnabled(false);
            if (!openBackupDialog()) {
                setStatusText(app_->localizedString("updater.status.backup.faildlg",
                                                    "Backup dialog failed to load. Click OK to retry.")
                                  .cString());
                setButtonsEnabled(true);
            }
            break;
        case kStepUpdate:
            // Read afresh because another unit may have begun updating since, and because the
            // device key and firmware handle below come from this snapshot.
            status_ = readUpdateStatus();
            // Tested first, since a click during a suspension continues the running update and
            // must not start a second one.
            if (suspended_) {
                suspended_ = false;
                app_->postUIEvent(uiEvent(KaUIEvent::RecheckUnit));
                setStatusText(
                    app_->localizedString("updater.status.update.resume", "Resuming firmware update...").cString());
                setButtonsEnabled(false);
                loadPage(kPageUpdating);
                show(progressBar_, false);
                show(spinner_, true);
                startSpinner();
            } else if (status_.otherUnitUpdating) {
                setStatusText("Wait for other devices to finish updating, then click Update to retry.");
            } else {
                // Set before the update is launched, so that a unit dropping out from here on is
                // taken for the expected reboot and not for a failure.
                started_ = true;
                setStatusText(
                    app_->localizedString("updater.status.update.start", "Beginning update process...").cString());
                updateDeviceFirmware(status_.deviceKey, status_.firmwareHandle);
                setButtonsEnabled(false);
                startSpinner();
                show(spinner_, true);
            }
            break;
        case kStepDone:
        case 4:
        case kStepFailure:
            app_->postUIEvent(uiEvent(KaUIEvent::SwitchUpdateView, JxVariant(int32_t(1))));
            break;
        case kStepAgreement:
            goToStep(kStepUpdate);
            break;
        default:
            break;
    }
    refreshState();
}

void KaUpdateViewController::showReleaseNotes() {
    const JxString url = releaseNotesUrl();
    // A browser that does not start is said where the person looks.
    if (!openInBrowser(url))
        setStatusText(app_->localizedFormat("app.err.browser", "Could not open the web browser for %s.", url.cString())
                          .cString());
}

void KaUpdateViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // Passed on ahead of the null tests, so the base class learns of a detaching widget even
    // without a source.
    if (code == kXGNotifyPortDetaching) {
        JxViewController::widgetEvent(code, source, data, context);
        return;
    }
    if (!source || !app_) return;
    if (code == KaSpinnerTimer::kNotifyTick && source == timer_) {
        // From 0 the frame takes the even values up to 70; then 72 wraps to 0, which makes 36
        // ticks a turn.
        spinnerFrame_ = (spinnerFrame_ + 2) % 72;
        if (spinner_) spinner_->setValueNotify(static_cast<int>(spinnerFrame_), true, false);
        return;
    }
    if (code != kXGNotifyClicked) return;
    if (source == main_ && main_) {
        mainButton();
    } else if (source == secondary_ && secondary_) {
        // In the finished step this button is labelled for the release notes; in the other steps
        // it leads back to view 1.
        if (step_ == kStepDone) {
            showReleaseNotes();
            return;
        }
        // Going back from a suspended update gives it up: nothing else would
        // end it, and the unit would stay the update's.
        if (step_ == kStepUpdate && suspended_) {
            suspended_ = false;
            started_ = false;
            // The giveUp entry distinguishes this event from the plain RecheckUnit that mainButton
            // posts to resume.
            JxVariant giveUp;
            giveUp.makeDictionary();
            giveUp["giveUp"] = true;
            app_->postUIEvent(uiEvent(KaUIEvent::RecheckUnit, giveUp));
        }
        app_->postUIEvent(uiEvent(KaUIEvent::SwitchUpdateView, JxVariant(int32_t(1))));
    } else if (source == notesLink_ && notesLink_) {
        showReleaseNotes();
    }
}

void KaUpdateViewController::dialogCompleted(JxXGDialogController* controller, int32_t result) {
    // Results of other dialogs are ignored. mainButton disabled the buttons, so each outcome has
    // to enable them, which goToStep does for a finished backup.
    if (!host_ || controller != host_->dialogController(4)) return;
    // Only a finished backup leads on; a cancelled or failed one stays at the backup step.
    if (result == 1) {
        setStatusText(app_->localizedString("updater.status.backup.done", "Backup complete.").cString());
        goToStep(kStepAgreement);
    } else if (result == 2) {
        setStatusText(
            app_->localizedString("updater.status.backup.cancel", "Backup cancelled. Click OK to back up the unit.")
                .cString());
        setButtonsEnabled(true);
    } else {
        setStatusText(app_->localizedString("updater.status.backup.fail", "Backup failed. Click OK to retry.").cString());
        setButtonsEnabled(true);
    }
}

void KaUpdateViewController::handleAppEvent(const JxUIEvent& event) {
    const JxVariant& value = event.value;
    // Taken once before the switch, so a goToStep inside a case does not change what the rest of
    // that case sees.
    const bool updating = step_ == kStepUpdate;
    switch (kindOf(event)) {
        case KaUIEvent::UnitReady:
            refreshState();
            break;
        case KaUIEvent::LibraryJobQueued:
            if (step_ == kStepBackup && value["operation"].toInt32() == KaLibrarianWorker::kOpBackup)
                setStatusText(app_->localizedString("updater.status.backup.start", "Backing up...").cString());
            break;
        case KaUIEvent::UnitNotReady:
            refreshState();
            // A unit that drops out is expected while an update is running and not suspended.
            // Otherwise it means failure in the update step, is ignored in the finished step so
            // that its page stays readable, and leaves the view in the others.
            if (updating && started_ && !suspended_) {
                setStatusText(app_->localizedString("updater.status.reboot",
                                                    "Rebooting device to prepare for firmware installation...")
                                  .cString());
            } else if (updating) {
                goToStep(kStepFailure);
            } else if (step_ != kStepDone) {
                app_->postUIEvent(uiEvent(KaUIEvent::SwitchUpdateView, JxVariant(int32_t(1))));
            }
            break;
        case KaUIEvent::FirmwareUpdateStarted:
            if (!updating) break;
            loadPage(kPageUpdating);
            setStatusText(
                app_->localizedString("updater.status.update.init", "Initializing firmware installation...").cString());
            break;
        case KaUIEvent::FirmwareUpdateEnded:
            if (updating) {
                // Cleared for both outcomes, so a later loss of the unit is no longer taken for
                // the update's reboot.
                started_ = false;
                // Every negative result is a failure, whichever integer kind carried it.
                if (statusOf(value["error"]) >= 0) {
                    setStatusText(app_->localizedString("updater.status.update.ok", "Update successful!").cString());
                    goToStep(kStepDone);
                } else {
                    goToStep(kStepFailure);
                }
            }
            // Outside the test on purpose of the step: the bar and the spinner are put to rest
            // whichever step is showing.
            show(progressBar_, false);
            stopSpinner();
            break;
        case KaUIEvent::FirmwareUpdateProgress: {
            if (!updating) break;
            const JxVariant& p = value["progress"];
            // Progress counts as a fraction and only as a float; a value of another kind is shown
            // as 0. A value of 0.25 gives "25%" in the text and 2500 on the bar.
            const float percent = (p.type() == JxVariant::kFloat ? variantToFloat(p, 0.0f) : 0.0f) * 100.0f;
            setStatusText(app_->localizedFormat("updater.status.update.prog",
                                                "Installing device firmware... (%.0f%% complete)",
                                                static_cast<double>(percent))
                              .cString());
            show(spinner_, false);
            show(progressBar_, true);
            // The bar's own scale, kept inside its range.
            long bar = std::lround(static_cast<double>(percent) * 100.0);
            if (!(bar >= 0)) bar = 0;
            // A fraction above 1 would leave the scale: 1.2 gives 12000, which is cut to 10000.
            if (bar > kBarRange) bar = kBarRange;
            if (progressBar_) progressBar_->setValueNotify(static_cast<int>(bar), true, false);
            break;
        }
        case KaUIEvent::FirmwareUpdateSuspended: {
            if (!updating) break;
            // From now on the main button resumes the update and the secondary one gives it up, so
            // both are enabled below.
            suspended_ = true;
            const JxString url = value["url"].toString();
            if (!url.isEmpty()) loadPage(url.cString());
            setButtonsEnabled(true);
            setStatusText(app_->localizedString("updater.status.update.suspend",
                                                "Firmware update suspended, awaiting user response...")
                              .cString());
            show(spinner_, false);
            show(progressBar_, false);
            break;
        }
        case KaUIEvent::ComponentSyncDone:
            // This tests the stored snapshot, not the host's present state. Once a snapshot shows
            // a finished check, further syncs change nothing here.
            if (status_.checkDone) break;
            if (statusOf(value["result"]) >= 0) {
                refreshState();
                setStatusText(
                    app_->localizedString("updater.status.syncok", "Sync with Jexar servers successful.").cString());
            }
            setButtonsEnabled(true);
            break;
        case KaUIEvent::FirmwareTransfer:
            if (!updating) break;
            setStatusText(app_->localizedString("updater.status.dl_start", "Downloading firmware...").cString());
            break;
        case KaUIEvent::FirmwareDownloaded:
            if (!updating) break;
            // Only a failed download enables the buttons, since its text asks for another click;
            // after a success they stay as they were. The spinner ends either way.
            if (statusOf(value["result"]) >= 0) {
                setStatusText(
                    app_->localizedString("updater.status.dl_ok", "Firmware downloaded successfully.").cString());
            } else {
                setStatusText(app_->localizedString("updater.status.dl_fail",
                                                    "Firmware download failed! Click Update to retry.")
                                  .cString());
                setButtonsEnabled(true);
            }
            show(spinner_, false);
            stopSpinner();
            break;
        case KaUIEvent::RecheckUnit:
            // Only a negative error during the update step counts as a failure of the update.
            if (updating && statusOf(value["error"]) < 0) goToStep(kStepFailure);
            break;
        default:
            break;
    }
    // The cases end in break rather than return, so the base class receives each event after it
    // was handled here.
    JxViewController::handleAppEvent(event);
}
