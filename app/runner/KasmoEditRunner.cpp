// Kasmo Edit for tests: the program itself with simulated units on the
// simulated bus instead of libusb, on the real clock or on a clock the test
// steps ("--clock manual"). A test plugs, unplugs
// and queries units through line commands on a Unix control socket; every
// command is answered with one line, "ok ..." or "error ...". "idle" answers
// once the program has done all it was asked, so a test looks at the screen
// then, once, instead of polling it.

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/KaAppManager.h"
#include "app/KaMainWindow.h"
#include "app/KaShell.h"
#include "app/KasmoEditApp.h"
#include "app/dialogs/McMessageBoxService.h"
#include "app/program/KaProgram.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/threads/JxPendingWork.h"
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "devicelib/usbdevice/JxKasmoDevice.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "devicepreset/KasmoPresetForm.h"
#include "editor/testing/CatalogueUnit.h"
#include "editor/testing/ViewProbes.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/deviceio/testing/UsbBusSource.h"
#include "platform/modules/ModuleVersion.h"
#include "platform/usb/UsbTesting.h"
#include "simunit/UpdateService.h"
#include "platform/usbsim/Bus.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "servicemaps/KasmoBlockMaps.h"
#include "simunit/AssignmentActs.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitIdentities.h"
#include "simunit/UnitServices.h"
#include "simunit/UnitUsbFace.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"

KASMO_MODULE_VERSION(1, 11, 0, 0);
KASMO_MODULE_VERSION_STRINGS("Kasmo Edit", "com.corvane.KasmoEdit");

namespace pw = platform::window;

namespace {

constexpr uint32_t kWiredModel = 0x210007;
constexpr uint32_t kWirelessModel = 0x210008;
constexpr uint32_t kFirmware = 0x01320300;
constexpr uint32_t kPresetsPerSetlist = 128;

// A unit with its USB face, transport, port-mode answers, services and a
// library in use. Kept until the program ends, also once unplugged: the
// host may still hold its transfers.
struct RunnerUnit {
    RunnerUnit(uint32_t model, uint16_t productId) : model(model), face(platform::usbsim::Speed::High, productId) {
        simunit::SimUnitConfig config;
        config.largestPacket = face.bulkPacketSize();
        unit = std::make_unique<simunit::SimUnit>(config);
        pipe = std::make_unique<simunit::UnitBulkPipe>(face, *unit);
        services = std::make_unique<simunit::UnitServices>(*unit);
        for (size_t i = 0; i < unit->portCount(); ++i) services->modes(i).setReply(4, simunit::mainImageIdentity());
        unit->startClockThread();
    }
    ~RunnerUnit() {
        unit->stopClockThread();
        updatePort.reset();
        services.reset();
        pipe.reset();
    }
    uint32_t model;
    simunit::UnitUsbFace face;
    std::unique_ptr<simunit::SimUnit> unit;
    std::unique_ptr<simunit::UnitBulkPipe> pipe;
    std::unique_ptr<simunit::UnitServices> services;
    // Port B as the main image's update service, once a test asks for it.
    simunit::UpdateService updates;
    std::unique_ptr<simunit::UpdatePort> updatePort;
};

// Preset forms as the unit stores them, made from the program's resources.
class FormMaker {
public:
    explicit FormMaker(const std::string& resources) {
        JxBuffer bytes;
        if (JxFile(JxString((resources + "/KasmoModelDefs.bin").c_str())).readAll(bytes) == 0)
            defsLoaded_ = defs_.load(bytes, true);
        JxBuffer sym;
        if (JxFile(JxString((resources + "/Kasmo.sym").c_str())).readAll(sym) == 0)
            symbolsLoaded_ = symbols_.load(sym) == 0;
    }
    // A new preset of the unit named name; empty when the resources are missing.
    std::vector<uint8_t> form(uint32_t model, const std::string& name) {
        if (!symbolsLoaded_) return {};
        JxKasmoPreset preset(int32_t(model), kFirmware, defsLoaded_ ? &defs_ : nullptr);
        KasmoDeviceInfo info;
        info.deviceId = int32_t(model);
        info.deviceVersion = kFirmware;
        info.symbols = &symbols_;
        KasmoPresetForm form(preset);
        if (form.initNewPreset(info) != 0) return {};
        preset.setProperty(JxVariant(uint32_t(2)), "name", name.c_str());
        JxBuffer out;
        JxVariant meta;
        if (form.toDeviceForm(&info, out, meta) != 0) return {};
        return std::vector<uint8_t>(out.data(), out.data() + out.length());
    }

    // Tells the unit every model of the catalogue.
    void describeModels(simunit::EditorUnit& editor) {
        if (defsLoaded_ && symbolsLoaded_) kabench::describeCatalogue(editor, defs_, symbols_);
    }

    // The range the model definitions give a model parameter of the unit's
    // block in slot: false when unknown or not a number.
    bool paramRange(int slot, uint32_t model, size_t index, float& low, float& high) {
        if (!defsLoaded_ || !symbolsLoaded_) return false;
        const int32_t modelIndex = modelIndexOf(slot, model);
        const char* modelSymbol = modelIndex < 0 ? nullptr : symbols_.getModelSymbol(modelIndex);
        const std::string param = paramSymbol(slot, model, index);
        if (!modelSymbol || param.empty()) return false;
        JxEdLibModelDefs::ModelDef* def = defs_.findModel(JxString(modelSymbol), true);
        JxEdLibModelDefs::ParamDef* p = def ? def->findParam(param.c_str()) : nullptr;
        if (!p || p->minimum().isNull() || p->maximum().isNull()) return false;
        low = variantToFloat(p->minimum(), 0.0f);
        high = variantToFloat(p->maximum(), 0.0f);
        return low < high;
    }

    // The symbolic id of a model of the unit, "" when unknown.
    std::string modelSymbol(uint32_t model) const {
        const char* symbol = symbolsLoaded_ ? symbols_.getModelSymbol(int32_t(model)) : nullptr;
        return symbol ? symbol : "";
    }

    // The symbolic id of a model parameter of the unit's block in slot, ""
    // when unknown.
    std::string paramSymbol(int slot, uint32_t model, size_t index) const {
        if (!symbolsLoaded_) return "";
        const int32_t modelIndex = modelIndexOf(slot, model);
        const char* symbol = modelIndex < 0 ? nullptr : symbols_.getParamSymbol(modelIndex, int32_t(index));
        return symbol ? symbol : "";
    }

private:
    // The symbol table's index of the model of the unit's block in slot. The
    // input's and output's records name no model: they are those of the
    // flow's input and output, as the editor reads them.
    int32_t modelIndexOf(int slot, uint32_t model) const {
        if (slot != 0 && slot != simunit::EditorUnit::kSlots - 1) return int32_t(model);
        return symbols_.findModelIndex(slot == 0 ? "K52_AppDSPFlowInput" : "K52_AppDSPFlowOutput");
    }

    JxEdLibModelDefs defs_;
    CorvaneSymbolTable symbols_;
    bool defsLoaded_ = false;
    bool symbolsLoaded_ = false;
};

std::string exeFolder() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, size_t(n));
    return path.substr(0, path.rfind('/'));
}

std::string valueText(const simunit::EditorUnit::Value& v) {
    using V = simunit::EditorUnit::Value;
    switch (v.kind) {
    case V::Bool: return v.b ? "true" : "false";
    case V::Int: return std::to_string(v.i);
    case V::Float: {
        char text[64];
        std::snprintf(text, sizeof text, "%g", double(v.f));
        return text;
    }
    default: return "nil";
    }
}

// The real value an op-30 request carries (block, parameter and value are the
// only things such a request sets); "nil" when it carries none.
std::string setValueText(const simunit::UnitRequest& r) {
    JxVariant args;
    if (readMsgPack(r.args.data(), uint32_t(r.args.size()), args, false) == 0) return "nil";
    if (const JxVariantDictionary* d = args.asDictionary())
        for (auto it = d->begin(); !it.atEnd(); it.next())
            if (it.value().type() == JxVariant::kFloat) {
                char text[64];
                std::snprintf(text, sizeof text, "%g", double(variantToFloat(it.value(), 0.0f)));
                return text;
            }
    return "nil";
}

// Work handed to the UI thread, run below every input, post, paint and due
// timer of its loop: it runs only once the loop has nothing else ready.
struct UiCall {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

// The UI thread's waits in its loop's poll, so another thread can tell that
// it has done nothing since it last answered: still in the same poll, with
// nothing ready on what it polls (a post wakes it through one of those).
struct UiPollWatch {
    std::mutex lock;
    std::vector<GPollFD> fds;
    int timeout = 0;
    bool polling = false;
    uint64_t entries = 0;   // polls entered so far
};
UiPollWatch& uiPoll() {
    static UiPollWatch w;
    return w;
}
gint watchedPoll(GPollFD* fds, guint count, gint timeout) {
    UiPollWatch& w = uiPoll();
    {
        std::lock_guard hold(w.lock);
        w.fds.assign(fds, fds + count);
        w.timeout = timeout;
        w.polling = true;
        ++w.entries;
    }
    const gint ready = g_poll(fds, count, timeout);
    std::lock_guard hold(w.lock);
    w.polling = false;
    return ready;
}
// Polls entered so far; on the UI thread.
uint64_t uiPollEntries() {
    std::lock_guard hold(uiPoll().lock);
    return uiPoll().entries;
}
// True while the UI thread waits in the poll entered right after the one of
// `answered` (it has run nothing since) and nothing it polls is ready.
bool uiStillQuiet(uint64_t answered) {
    UiPollWatch& w = uiPoll();
    std::lock_guard hold(w.lock);
    if (!w.polling || w.entries != answered + 1 || w.timeout == 0) return false;
    std::vector<pollfd> fds;
    for (const GPollFD& f : w.fds) fds.push_back(pollfd{f.fd, static_cast<short>(f.events), 0});
    return poll(fds.data(), fds.size(), 0) == 0;
}

// What the UI thread holds undone: input the display server has for it, UI
// events of the windows' applications, windows waiting for a paint.
struct UiState {
    std::string busy;   // empty when nothing is undone
    uint64_t paints = 0;
    uint64_t timerDue = platform::clock::kNever;   // the earliest window timer
    uint64_t polls = 0;                            // uiPollEntries() when asked
};

UiState uiState() {
    UiState s;
    s.polls = uiPollEntries();
    s.busy = pw::testing::uiBusy();
    if (KaAppManager* manager = kaAppManager()) {
        std::vector<pw::WindowHandle> windows;
        manager->collectWindows(windows);
        for (pw::WindowHandle w : windows)
            if (KasmoEditApp* app = manager->appForWindow(w); app && app->queue().count() > 0) s.busy += " events";
    }
    s.paints = pw::paintCount();
    s.timerDue = pw::testing::nextTimerDueNs();
    return s;
}

// The root widget of the launch window (index 0) or of another unit window, UI thread.
XGRootWidget* windowRoot(pw::WindowHandle launch, int index) {
    KaAppManager* manager = kaAppManager();
    if (!manager) return nullptr;
    pw::WindowHandle w = launch;
    if (index > 0) {
        std::vector<pw::WindowHandle> windows;
        manager->collectWindows(windows);
        windows.erase(std::remove(windows.begin(), windows.end(), launch), windows.end());
        if (size_t(index) > windows.size()) return nullptr;
        w = windows[size_t(index) - 1];
    }
    KasmoEditApp* app = manager->appForWindow(w);
    return app ? app->rootWidget() : nullptr;
}

// The device area ("No device connected", "Connection Interrupted") covers
// the whole window while it shows: the unit's areas under it are not seen.
bool underDeviceArea(XGRootWidget* root) {
    XGWidget* area = root ? root->findChild(XGFourCC("devw"), true) : nullptr;
    return area && area->isVisible(true);
}

// What the header of a window shows: "snapshot" (0 to 3), "number", "preset"
// (the name) or "modified"; an answer line.
std::string headerShows(XGRootWidget* root, const std::string& what) {
    if (!root) return "error no window";
    const bool covered = underDeviceArea(root);
    const auto shown = [&](uint32_t id) {
        XGWidget* w = covered ? nullptr : root->findChild(id, true);
        return w && w->isVisible(true) ? w : nullptr;
    };
    if (what == "snapshot") {
        XGWidget* popup = shown(XGFourCC("sspu"));
        return popup ? "ok " + std::to_string(popup->getValue()) : "error no header shown";
    }
    // The tap button's text ("--.--" without a tempo) and the tempo mode selected.
    if (what == "tempo") {
        auto* tap = dynamic_cast<XGButtonWidget*>(shown(XGFourCC("tapt")));
        return tap ? std::string("ok ") + (tap->label().getText() ? tap->label().getText() : "") : "error no header shown";
    }
    if (what == "tempomode") {
        XGWidget* mode = shown(XGFourCC("tsel"));
        return mode ? "ok " + std::to_string(mode->getValue()) : "error no header shown";
    }
    // The inspector's bypass switch: the selected block on or off.
    if (what == "enabled") {
        XGWidget* bypass = shown(XGFourCC("bypa"));
        return bypass ? std::string("ok ") + (bypass->getValue() ? "true" : "false") : "error no bypass shown";
    }
    auto* number = dynamic_cast<XGTextWidget*>(shown(XGFourCC("pidx")));
    auto* name = dynamic_cast<XGTextEditWidget*>(shown(XGFourCC("pnam")));
    if (!number || !name) return "error no header shown";
    if (what == "number") return std::string("ok ") + (number->getText() ? number->getText() : "");
    if (what == "preset") return std::string("ok ") + (name->getText() ? name->getText() : "");
    // A modified preset's name is shown slanted.
    if (what == "modified") return std::string("ok ") + ((name->label().getFont().style & 2) ? "true" : "false");
    return "error shown snapshot|number|preset|modified|tempo|tempomode|enabled|bar|updater|list [window]";
}

// The message of the bar a window shows over its foot ("none" while it shows
// none): the bar's text widget as it stands in the window's open modal layer.
std::string barShows(XGRootWidget* root) {
    if (!root) return "error no window";
    XGModalLayer* layer = root->getModalLayer();
    if (!layer || !layer->isVisible(true)) return "ok none";
    auto* text = dynamic_cast<XGTextWidget*>(layer->findChild(XGFourCC("etxt"), true));
    if (!text || !text->isVisible(true)) return "ok none";
    const char* shown = text->getText();
    return std::string("ok ") + (shown && *shown ? shown : "(empty)");
}

// What the librarian area's shown list holds: "ok <tab> <row>|<row>|...",
// the tab (0 Factory, 1 User, 2 Impulses) and each row's text as drawn.
KaLibrarianListBox* shownListBox(XGWidget* w) {
    if (!w || !w->isVisible(true)) return nullptr;
    if (auto* list = dynamic_cast<KaLibrarianListBox*>(w)) return list;
    for (int i = 0; i < w->childCount(); ++i)
        if (KaLibrarianListBox* list = shownListBox(w->childAt(i))) return list;
    return nullptr;
}

std::string listShows(XGRootWidget* root) {
    if (!root) return "error no window";
    XGWidget* tabs = root->findChild(XGFourCC("lise"), true);
    KaLibrarianListBox* list = underDeviceArea(root) ? nullptr : shownListBox(root);
    if (!tabs || !list) return "error no list shown";
    std::string out = "ok " + std::to_string(tabs->getValue()) + " ";
    for (int i = 0; i < list->itemCount(); ++i) {
        if (i > 0) out += "|";
        if (const auto* item = list->itemAt(i)) out += item->text;
    }
    return out;
}

// "ok <tab> <row>": the librarian's tab and the row its shown list marks as
// playing (-1 none).
std::string markerShows(XGRootWidget* root) {
    if (!root) return "error no window";
    XGWidget* tabs = root->findChild(XGFourCC("lise"), true);
    KaLibrarianListBox* list = underDeviceArea(root) ? nullptr : shownListBox(root);
    if (!tabs || !list) return "error no list shown";
    return "ok " + std::to_string(tabs->getValue()) + " " + std::to_string(list->currentItemIndex());
}

// --- What the firmware updater view shows: "shown updater [window]" ---
// "ok <page>|<status line>|<main button> on|off|<other button> on|off|spinning|still":
// the page's file name, the status line's text, the two buttons' labels and
// whether they take a click, and whether the spinner shows.
std::string updaterShows(XGRootWidget* root) {
    if (!root) return "error no window";
    XGWidget* view = root->findChild(XGFourCC("upvw"), true);
    if (!view || !view->isVisible(true)) return "error no updater shown";
    const auto text = [](const char* t) { return std::string(t ? t : ""); };
    const auto button = [&](uint32_t id) {
        auto* b = dynamic_cast<XGPushButtonWidget*>(view->findChild(id, true));
        if (!b || !b->isVisible(true)) return std::string("-");
        return text(b->label().getText()) + (b->isEnabled(true) ? " on" : " off");
    };
    std::string page;
    if (KaAppManager* manager = kaAppManager()) {
        std::vector<pw::WindowHandle> windows;
        manager->collectWindows(windows);
        for (pw::WindowHandle w : windows)
            if (KasmoEditApp* app = manager->appForWindow(w); app && app->rootWidget() == root)
                if (const auto shown = kabench::updaterPage(app->mainViewController())) page = *shown;
    }
    page = page.substr(page.find_last_of('/') == std::string::npos ? 0 : page.find_last_of('/') + 1);
    auto* status = dynamic_cast<XGTextWidget*>(view->findChild(XGFourCC("stal"), true));
    XGWidget* spinner = view->findChild(XGFourCC("upsp"), true);
    return "ok " + page + "|" + (status ? text(status->getText()) : "") + "|" + button(XGFourCC("uvnb")) + "|" + button(XGFourCC("uvbb")) +
           "|" + (spinner && spinner->isVisible(true) ? "spinning" : "still");
}

// The position a control takes for a value of the unit.
double realOf(const simunit::EditorUnit::Value& v) {
    using V = simunit::EditorUnit::Value;
    switch (v.kind) {
    case V::Bool: return v.b ? 1.0 : 0.0;
    case V::Int: return double(v.i);
    case V::Float: return double(v.f);
    default: return 0.0;
    }
}

// A stored preset's name in the runner's library. Printed, not joined: GCC
// 12's restrict check misreads the joined short strings here.
std::string presetName(uint32_t setlist, uint32_t slot) {
    char name[32];
    std::snprintf(name, sizeof name, "S%uP%u", unsigned(setlist), unsigned(slot));
    return name;
}

// A name as one word of an answer: anything but letters, digits and ":<>._-"
// as %XX.
std::string asWord(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr(":<>._-", c)) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Every parameter the window's inspector shows, each as
// "<id>=<shown>/<unit's>": the position its control shows and the one the
// unit's value of that parameter (by symbolic id) gives it; "-" where the
// unit's block has no such parameter. An impulse-response selector adds
// "<id>:name=<shown>/<unit's>": the text it shows and the unit's slot the
// value names ("<n>: <name>", "None" for none). A parameter that can be
// assigned adds "<id>:controller=<shown>/<unit's>": the controller its
// assign box shows and the one the unit assigned it to (0: none).
std::string paramsShown(XGRootWidget* root, const std::map<std::string, simunit::EditorUnit::Value>& unit,
                        const std::vector<std::string>& impulses, const std::map<std::string, uint32_t>& controllers) {
    if (!root) return "error no window";
    if (underDeviceArea(root)) return "error no parameters shown";
    XGWidget* panel = root->findChild(XGFourCC("prms"), true);
    if (!panel || !panel->isVisible(true)) {
        XGWidget* browser = root->findChild(XGFourCC("MSVW"), true);
        return browser && browser->isVisible(true) ? "error the model browser is shown" : "error no parameters shown";
    }
    std::string out = "ok";
    for (int i = 0; i < panel->childCount(); ++i) {
        XGWidget* view = panel->childAt(i);
        const auto shownId = kabench::shownParamId(view);
        if (!shownId || !view->isVisible(true)) continue;
        const std::string& id = *shownId;
        const auto it = unit.find(id);
        out += " " + id + "=" + std::to_string(view->getValue()) + "/" +
               (it == unit.end() ? "-" : std::to_string(view->valueForNormalized(float(realOf(it->second)))));
        const auto c = controllers.find(id);
        const uint32_t controller = c == controllers.end() ? 0u : c->second;
        if (const auto name = kabench::shownImpulseName(view)) {
            std::string held = "-";
            if (it != unit.end()) {
                const long index = std::lround(realOf(it->second));
                // 0 plays none: the "ir_select" control reads "None" there.
                held = index <= 0 ? "None"
                                  : std::to_string(index) + ": " +
                                        (size_t(index) <= impulses.size() ? impulses[size_t(index) - 1] : std::string("<EMPTY>"));
                // An assigned value is shown in brackets.
                if (controller != 0) held = "[" + held + "]";
            }
            out += " " + id + ":name=" + asWord(*name) + "/" + asWord(held);
        }
        if (const auto shown = kabench::shownController(view))
            out += " " + id + ":controller=" + std::to_string(*shown) + "/" + std::to_string(controller);
    }
    return out == "ok" ? "error no parameters shown" : out;
}

class Runner {
public:
    Runner() : forms_(exeFolder() + "/res") {}

    void installBus() {
        devicelib::usbdevice::JxDeviceCenter_Win::useSystemSources(false);
        source_ = std::make_unique<platform::deviceio::testing::UsbBusSource>(bus_);
    }
    // Units go before the bus they sit on and after the program let go of them.
    void removeUnits() {
        std::lock_guard hold(lock_);
        for (auto& u : units_)
            if (u->face.plugged()) u->face.unplug();
        source_.reset();
        units_.clear();
    }

    bool listen(const std::string& path) {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        unlink(path.c_str());
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) return false;
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0) {
            close(listenFd_);
            listenFd_ = -1;
            return false;
        }
        path_ = path;
        if (pipe(wake_) != 0) return false;
        server_ = std::thread([this] { serve(); });
        return true;
    }
    void stopListening() {
        if (!server_.joinable()) return;
        const char byte = 0;
        (void)!write(wake_[1], &byte, 1);
        server_.join();
        close(listenFd_);
        close(wake_[0]);
        close(wake_[1]);
        unlink(path_.c_str());
    }
    void setWindow(pw::WindowHandle window) { window_ = window; }
    // The program's clock stands still but where a command steps it; from
    // the UI thread, before the program starts.
    void setStepped() {
        stepped_ = true;
        platform::clock::setCountedAwake(false);
        platform::clock::watchParking(&uiParked_);
        g_main_context_set_poll_func(nullptr, &watchedPoll);
    }
    // Once the message loop has ended the program ends on its own: the clock
    // moves to the next deadline whenever all its threads wait, until
    // stopEnding(). From the UI thread, which now counts as one of them.
    void startEnding() {
        if (!stepped_ || ender_.joinable()) return;
        platform::clock::watchParking(nullptr);
        platform::clock::setCountedAwake(true);
        platform::clock::markAwake();
        ender_ = std::thread([this] {
            platform::clock::setCountedAwake(false);
            while (!ended_) {
                platform::clock::settle();
                const uint64_t wakes = platform::clock::wakeCount();
                const uint64_t next = platform::clock::nextDeadlineNs();
                if (platform::clock::awakeThreads() == 0 && platform::clock::wakeCount() == wakes &&
                    next != platform::clock::kNever) {
                    platform::clock::jumpTo(next);
                } else {
                    // Wall time only to let the running threads run.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    void stopEnding() {
        ended_ = true;
        if (ender_.joinable()) ender_.join();
    }
    // Whether the web view's module was mapped when the launch window showed.
    void noteStartModules() {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("/libJxWebView.so") != std::string::npos) webViewAtStart_ = true;
    }
    // Between the launch window's showing and the end of the message loop.
    void setUiRunning(bool running) {
        uiRunning_ = running;
        if (running) uiStarted_ = true;
    }
    // The program returned without (or after) its message loop.
    void setProgramOver() { programOver_ = true; }

    // One command line in, one answer line out.
    std::string run(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // Input a test sent before this command needs the round trip to the display.
        quietKnown_ = quietStep_ = false;
        if (verb == "ping") return "ok";
        if (verb == "plug") {
            std::string kind;
            in >> kind;
            uint32_t model = 0;
            if (kind == "wired" || kind == "0x210007") model = kWiredModel;
            if (kind == "wireless" || kind == "0x210008") model = kWirelessModel;
            if (model == 0) return "error plug wired|wireless";
            // "slow": the unit starts its services 3 s late; "failing": not at all.
            std::string how;
            in >> how;
            if (!how.empty() && how != "slow" && how != "failing") return "error plug <kind> [slow|failing]";
            return "ok " + std::to_string(plug(model, how == "slow" ? 3000 : 0, how == "failing"));
        }
        if (verb == "quit") {
            if (!window_ || !pw::postMessage(window_, pw::kMsgCommand, kKaQuitMenuId, 0)) return "error no window";
            return "ok";
        }
        if (verb == "idle") {
            // "idle ui": only the UI thread, while the unit's connect or a library job runs on.
            std::string scope;
            in >> scope;
            if (!scope.empty() && scope != "ui") return "error idle [ui]";
            return stepped_ ? idleStepped(scope == "ui") : idle(scope == "ui");
        }
        if (verb == "elapse") {
            int ms = -1;
            in >> ms;
            if (ms < 0 || ms > 600000) return "error elapse <ms>";
            // On the real clock the wait is real too.
            if (!stepped_) {
                platform::clock::sleepMs(uint64_t(ms));
                return "ok";
            }
            return elapse(uint64_t(ms) * 1000000u);
        }
        if (verb == "uistall") {
            // The UI thread's waits on the clock that time passed over: the
            // longest, in ms of the program's clock, and how many.
            std::string what;
            in >> what;
            std::lock_guard hold(stallLock_);
            if (what == "reset") {
                uiLongestStallNs_ = 0;
                uiStalls_ = 0;
                uiStallOpen_ = false;
                return "ok";
            }
            if (!what.empty()) return "error uistall [reset]";
            return "ok " + std::to_string(uiLongestStallNs_ / 1000000u) + " " + std::to_string(uiStalls_);
        }
        if (verb == "webviewatstart") return webViewAtStart_ ? "ok 1" : "ok 0";
        if (verb == "paints") {
            uint64_t paints = 0;
            if (!onIdleUi([&] { paints = pw::paintCount(); })) return "error the program is ending";
            return "ok " + std::to_string(paints);
        }
        if (verb == "shown") {
            std::string what;
            int window = 0;
            in >> what;
            if (what == "params") return shownParams(in);
            if (what == "chain") return shownChain(in);
            if (what == "box") {
                std::vector<std::string> boxes;
                if (!onIdleUi([&] { boxes = McDialog::shownMessageBoxes(); })) return "error the program is ending";
                if (boxes.empty()) return "ok none";
                // One line: a text's line breaks are shown as a backslash and n.
                std::string out = "ok";
                for (const std::string& box : boxes) {
                    out += out.size() > 2 ? " || " : " ";
                    for (char c : box) out += c == '\n' ? std::string("\\n") : std::string(1, c);
                }
                return out;
            }
            if (!(in >> window)) window = 0;
            std::string answer;
            if (!onIdleUi([&] {
                    XGRootWidget* root = windowRoot(window_, window);
                    answer = what == "bar"       ? barShows(root)
                             : what == "updater" ? updaterShows(root)
                             : what == "list"    ? listShows(root)
                             : what == "marker"  ? markerShows(root)
                                                 : headerShows(root, what);
                }))
                return "error the program is ending";
            return answer;
        }
        if (verb == "units") {
            std::lock_guard hold(lock_);
            return "ok " + std::to_string(units_.size());
        }
        static const char* const unitVerbs[] = {"unplug", "state", "preset", "location", "modified", "param",
                                                "model", "setlist", "slot", "ir", "requests", "knob", "updates",
                                                "snapshot", "answer", "edits", "enabled", "tempo", "setting", "eq",
                                                "globals", "range", "clear", "assigned", "slots", "irs", "cursor"};
        if (std::find(std::begin(unitVerbs), std::end(unitVerbs), verb) == std::end(unitVerbs))
            return "error unknown command '" + verb + "'";
        int index = -1;
        in >> index;
        std::lock_guard hold(lock_);
        if (index < 0 || size_t(index) >= units_.size()) return "error no unit " + std::to_string(index);
        RunnerUnit& u = *units_[size_t(index)];
        simunit::EditorUnit& editor = u.services->editor;
        simunit::LibrarianUnit& library = u.services->librarian;
        if (verb == "unplug") {
            if (!u.face.plugged()) return "error unit " + std::to_string(index) + " is not plugged";
            u.face.unplug();
            hostSawBus();
            return "ok";
        }
        if (verb == "snapshot") return "ok " + std::to_string(editor.currentSnapshot());
        if (verb == "cursor") return "ok " + std::to_string(editor.cursor());
        // What the unit holds of a block's state, its tempo and its settings.
        if (verb == "enabled") {
            int slot = -1;
            in >> slot;
            if (slot < 0 || slot >= simunit::EditorUnit::kSlots) return "error enabled <unit> <slot>";
            const simunit::EditorUnit::Block block = editor.block(slot);
            if (!block.present) return "error slot " + std::to_string(slot) + " is empty";
            return std::string("ok ") + (block.enabled ? "true" : "false");
        }
        if (verb == "tempo") return "ok " + valueText(editor.tempo());
        if (verb == "setting") {
            int id = -1;
            in >> id;
            if (id < 0 || id > 0xFFFF) return "error setting <unit> <id>";
            return "ok " + valueText(editor.setting(uint16_t(id)));
        }
        if (verb == "eq" || verb == "globals") {
            std::string out = "ok";
            if (verb == "eq") {
                for (uint16_t id = 190; id <= 203; ++id) out += " " + std::to_string(id) + "=" + valueText(editor.setting(id));
                return out;
            }
            for (uint32_t group = 0; group < 4; ++group)
                for (const auto& [id, value] : editor.globalSettings(group))
                    out += " " + std::to_string(group) + ":" + std::to_string(id) + "=" + valueText(value);
            return out;
        }
        if (verb == "answer") {
            // A slow unit: its Editor and Librarian services answer each request ms of
            // the program's clock after it arrived, or never.
            std::string how;
            in >> how;
            uint64_t ms = simunit::ServiceEndpoint::kNeverAnswer;
            if (how != "never") {
                char* end = nullptr;
                const unsigned long long v = std::strtoull(how.c_str(), &end, 10);
                if (how.empty() || *end != 0 || v > 600000) return "error answer <unit> <ms>|never";
                ms = v;
            }
            u.services->editorEndpoint.setAnswerDelayMs(ms);
            u.services->librarianEndpoint.setAnswerDelayMs(ms);
            return "ok";
        }
        if (verb == "edits") {
            // The values the unit's block parameters were set to (op 30), in the order it took them.
            std::string out = "ok";
            for (const simunit::UnitRequest& r : u.services->editorEndpoint.requests())
                if (r.op == 30) out += " " + setValueText(r);
            return out;
        }
        if (verb == "updates") {
            // From now on port B answers as the update service (its librarian no longer).
            if (!u.updatePort) {
                u.updates.setWidths(1, 4, 4, 4);
                simunit::UnitImage main;
                main.wordSize = 4;
                u.updates.addImage(main);
                u.updatePort = std::make_unique<simunit::UpdatePort>(u.services->modes(1), u.updates);
            }
            return "ok";
        }
        if (verb == "state")
            return std::string("ok ") + (u.face.plugged() ? "plugged" : "unplugged") + " 0x" +
                   (std::ostringstream() << std::hex << u.model).str();
        if (verb == "preset") return "ok " + editor.presetName();
        if (verb == "location") {
            int32_t setlist = -1, preset = -1;
            editor.location(setlist, preset);
            return "ok " + std::to_string(setlist) + " " + std::to_string(preset);
        }
        if (verb == "modified") return std::string("ok ") + (editor.modified() ? "true" : "false");
        if (verb == "param") {
            int slot = -1, param = -1;
            in >> slot >> param;
            if (slot < 0 || slot >= simunit::EditorUnit::kSlots || param < 0) return "error param <unit> <slot> <index>";
            const simunit::EditorUnit::Block block = editor.block(slot);
            if (!block.present) return "error slot " + std::to_string(slot) + " is empty";
            // The block attributes follow the model's parameters, as the unit's list carries them.
            const size_t at = size_t(param), attribute = at - block.params.size();
            if (at < block.params.size()) return "ok " + valueText(block.params[at]);
            if (attribute < block.attributes.size()) return "ok " + valueText(block.attributes[attribute]);
            return "error no parameter " + std::to_string(param);
        }
        if (verb == "knob") {
            // A knob turned on the unit's panel: the block's model parameter takes the real value.
            int slot = -1, param = -1;
            float value = 0.0f;
            in >> slot >> param >> value;
            if (slot < 0 || slot >= simunit::EditorUnit::kSlots || param < 0 || !in) return "error knob <unit> <slot> <index> <value>";
            if (!editor.block(slot).present) return "error slot " + std::to_string(slot) + " is empty";
            simunit::AssignmentActs(editor, u.services->notify).knob(uint32_t(slot), uint32_t(param), true,
                                                                     simunit::EditorUnit::Value::real(value));
            return "ok";
        }
        if (verb == "range") {
            // The range of a model parameter of the block, as its model's definition gives it.
            int slot = -1, param = -1;
            in >> slot >> param;
            if (slot < 0 || slot >= simunit::EditorUnit::kSlots || param < 0) return "error range <unit> <slot> <index>";
            const simunit::EditorUnit::Block block = editor.block(slot);
            if (!block.present) return "error slot " + std::to_string(slot) + " is empty";
            float low = 0, high = 0;
            if (!forms_.paramRange(slot, block.model, size_t(param), low, high)) return "error no range";
            std::ostringstream out;
            out << "ok " << low << " " << high;
            return out.str();
        }
        if (verb == "model") {
            int slot = -1;
            in >> slot;
            if (slot < 0 || slot >= simunit::EditorUnit::kSlots) return "error model <unit> <slot>";
            const simunit::EditorUnit::Block block = editor.block(slot);
            return block.present ? "ok " + std::to_string(block.model) : "ok none";
        }
        if (verb == "setlist") {
            int s = -1;
            in >> s;
            const auto lists = library.setlists();
            if (s < 0 || size_t(s) >= lists.size()) return "error no setlist " + std::to_string(s);
            return "ok " + lists[size_t(s)].name;
        }
        if (verb == "assigned") {
            // Every footswitch item and controller assignment the unit keeps.
            const simunit::EditorUnit::Assignments a = editor.assignments();
            std::string out = "ok";
            for (const auto& [fs, sw] : a.switches)
                for (const simunit::EditorUnit::Item& item : sw.items)
                    out += " fs" + std::to_string(fs) + ":" + (item.kind == 1 ? "bypass." : "param.") +
                           std::to_string(item.slot) + (item.kind == 1 ? "" : "." + std::to_string(item.param));
            for (const auto& [key, c] : a.controllers)
                out += " c" + std::to_string(c.controller) + ":" + std::to_string(std::get<0>(key)) + "." +
                       std::to_string(std::get<2>(key));
            return out;
        }
        if (verb == "slot" || verb == "clear") {
            int s = -1, p = -1;
            in >> s >> p;
            const auto lists = library.setlists();
            if (s < 0 || size_t(s) >= lists.size() || p < 0 || size_t(p) >= lists[size_t(s)].presets.size())
                return "error no slot";
            if (verb == "slot") return "ok " + lists[size_t(s)].presets[size_t(p)].name;
            // The unit's panel empties the slot.
            library.clearPresetOnPanel(uint32_t(s), uint32_t(p));
            return "ok";
        }
        // Every preset name of a setlist, or every impulse-response slot, in one line.
        if (verb == "slots") {
            int s = -1;
            in >> s;
            const auto lists = library.setlists();
            if (s < 0 || size_t(s) >= lists.size()) return "error no setlist " + std::to_string(s);
            std::string out = "ok ";
            for (size_t p = 0; p < lists[size_t(s)].presets.size(); ++p)
                out += (p ? "|" : "") + lists[size_t(s)].presets[p].name;
            return out;
        }
        if (verb == "irs") {
            std::string out = "ok ";
            for (uint32_t slot = 0; slot < simunit::LibrarianUnit::kSlots; ++slot) {
                const auto ir = library.impulseResponse(slot);
                out += (slot ? "|" : "") + (ir.filled ? ir.name : std::string("empty"));
            }
            return out;
        }
        if (verb == "ir") {
            int slot = -1;
            in >> slot;
            if (slot < 0 || uint32_t(slot) >= simunit::LibrarianUnit::kSlots) return "error ir <unit> <slot>";
            const auto ir = library.impulseResponse(uint32_t(slot));
            return ir.filled ? "ok " + ir.name : "ok empty";
        }
        // requests: how many requests its Editor and Librarian services served.
        return "ok " + std::to_string(u.services->editorEndpoint.requestCount()) + " " +
               std::to_string(u.services->librarianEndpoint.requestCount());
    }

private:
    // "shown params <unit> <slot> [window]": the inspector against the unit's block.
    std::string shownParams(std::istringstream& in) {
        int unitIndex = -1, slot = -1, window = 0;
        in >> unitIndex >> slot;
        if (!in || slot < 0 || slot >= simunit::EditorUnit::kSlots) return "error shown params <unit> <slot> [window]";
        if (!(in >> window)) window = 0;
        std::map<std::string, simunit::EditorUnit::Value> values;
        std::vector<std::string> impulses;
        std::map<std::string, uint32_t> controllers;
        {
            std::lock_guard hold(lock_);
            if (unitIndex < 0 || size_t(unitIndex) >= units_.size()) return "error no unit " + std::to_string(unitIndex);
            const simunit::EditorUnit& editor = units_[size_t(unitIndex)]->services->editor;
            const simunit::EditorUnit::Block block = editor.block(slot);
            if (!block.present) return "error slot " + std::to_string(slot) + " is empty";
            for (size_t i = 0; i < block.params.size(); ++i)
                if (const std::string id = forms_.paramSymbol(slot, block.model, i); !id.empty()) values[id] = block.params[i];
            // A block attribute ("@mic", "@trails") by its name for the block's category.
            const auto attributeName = [&](uint32_t index) {
                const char* name = attributeNameForIndex(int32_t(index), blockCategoryForType(block.type));
                return std::string(name ? name : "");
            };
            for (size_t a = 0; a < block.attributes.size(); ++a)
                if (const std::string id = attributeName(uint32_t(a)); !id.empty()) values[id] = block.attributes[a];
            for (const auto& [key, c] : editor.assignments().controllers) {
                const auto& [at, modelParam, index] = key;
                if (int(at) != slot) continue;
                const std::string id = modelParam ? forms_.paramSymbol(slot, block.model, index) : attributeName(index);
                if (!id.empty()) controllers[id] = c.controller;
            }
            for (uint32_t s = 0; s < simunit::LibrarianUnit::kSlots; ++s) {
                const auto ir = units_[size_t(unitIndex)]->services->librarian.impulseResponse(s);
                impulses.push_back(ir.filled ? ir.name : std::string("<EMPTY>"));
            }
        }
        std::string answer;
        if (!onIdleUi([&] { answer = paramsShown(windowRoot(window_, window), values, impulses, controllers); }))
            return "error the program is ending";
        return answer;
    }

    // "shown chain <unit> [window]": the signal flow's blocks against the
    // unit's, slot by slot (the flow's positions count from the unit's slot 1).
    std::string shownChain(std::istringstream& in) {
        int unitIndex = -1, window = 0;
        in >> unitIndex;
        if (!in) return "error shown chain <unit> [window]";
        if (!(in >> window)) window = 0;
        std::vector<std::string> held;
        {
            std::lock_guard hold(lock_);
            if (unitIndex < 0 || size_t(unitIndex) >= units_.size()) return "error no unit " + std::to_string(unitIndex);
            const simunit::EditorUnit& editor = units_[size_t(unitIndex)]->services->editor;
            const simunit::EditorUnit::Assignments assigned = editor.assignments();
            // The blocks' slots: the first and last hold the input and output.
            for (int slot = 1; slot + 1 < simunit::EditorUnit::kSlots; ++slot) {
                const simunit::EditorUnit::Block block = editor.block(slot);
                const std::string model = block.present ? forms_.modelSymbol(block.model) : "";
                if (model.empty() || model == "None") {
                    held.push_back("empty");
                    continue;
                }
                held.push_back(model + (block.enabled ? "" : ",off") + bypassSwitchOf(assigned, slot, block));
            }
        }
        std::optional<std::vector<std::string>> shown;
        if (!onIdleUi([&] {
                XGRootWidget* root = windowRoot(window_, window);
                if (!underDeviceArea(root)) shown = kabench::shownChain(root, uint32_t(held.size()));
            }))
            return "error the program is ending";
        if (!shown) return "error no signal flow shown";
        std::string out = "ok";
        for (size_t position = 0; position < held.size(); ++position)
            out += " " + std::to_string(position + 1) + "=" + asWord((*shown)[position]) + "/" + asWord(held[position]);
        return out;
    }

    // ",<switch>" of the switch that bypasses the unit's block in slot, as
    // the chain's label names it: a pedal's toe switch, or a footswitch (the
    // last of them, when several); "" for none.
    static std::string bypassSwitchOf(const simunit::EditorUnit::Assignments& assigned, int slot,
                                      const simunit::EditorUnit::Block& block) {
        if (block.bypassController == 1 || block.bypassController == 2)
            return std::string(",") + kaBypassSwitchName(uint8_t(13 + block.bypassController));
        std::string out;
        for (const auto& [fs, sw] : assigned.switches)
            for (const simunit::EditorUnit::Item& item : sw.items)
                if (item.kind == 1 && int(item.slot) == slot) out = std::string(",") + kaBypassSwitchName(uint8_t(fs));
        return out;
    }

    int plug(uint32_t model, uint32_t serviceDelayMs = 0, bool refuseServices = false) {
        const uint16_t pid = model == kWirelessModel ? devicelib::usbdevice::kKasmoWirelessProductId
                                                     : devicelib::usbdevice::kKasmoWiredProductId;
        auto unit = std::make_unique<RunnerUnit>(model, pid);
        simunit::EditorUnit& editor = unit->services->editor;
        unit->services->librarian.fillLibrary(
            [&](uint32_t s, uint32_t p) { return forms_.form(model, presetName(s, p)); },
            kPresetsPerSetlist);
        unit->services->librarian.setPlaying(0, 0);
        unit->services->librarian.setNewPreset("New Preset", forms_.form(model, "New Preset"));
        editor.fillGlobalSettings();
        forms_.describeModels(editor);
        editor.setEditBuffer(forms_.form(model, "S0P0"));
        editor.setPresetName("S0P0");
        editor.setLocation(0, 0);
        for (size_t i = 0; i < unit->unit->portCount(); ++i) {
            unit->services->modes(i).setServiceDelayMs(serviceDelayMs);
            unit->services->modes(i).setRefuseServices(refuseServices);
        }
        RunnerUnit* raw = unit.get();
        int index = 0;
        {
            std::lock_guard hold(lock_);
            units_.push_back(std::move(unit));
            index = int(units_.size()) - 1;
        }
        raw->face.plug(bus_);
        hostSawBus();
        return index;
    }

    // Returns once the program's device centre has handled the bus's arrivals
    // and removals so far; its jobs then count as pending work.
    void hostSawBus() {
        if (!uiRunning_) return;
        if (KaAppManager* manager = kaAppManager())
            if (KaDeviceManager* devices = manager->deviceManager())
                if (auto* centre = devices->deviceCenter()) {
                    if (!stepped_) {
                        centre->waitIdle();
                        return;
                    }
                    // The centre's handling may wait on the clock: stepped
                    // while it runs.
                    std::atomic<bool> seen{false};
                    std::thread waiter([&] {
                        centre->waitIdle();
                        seen = true;
                    });
                    while (!seen) {
                        UiState ui;
                        bool uiWaits = false;
                        std::string busy;
                        if (!settleProgram(ui, uiWaits, busy)) break;
                        const uint64_t next = nextDue(ui, uiWaits);
                        if (seen) break;
                        if (next != platform::clock::kNever) {
                            stepTo(next);
                        } else {
                            // Held up by no wait of the clock: wall time only to let it run.
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    }
                    waiter.join();
                }
    }

    // Hands the call to the UI thread's loop, to run once it has nothing else ready.
    static void postBelowAll(const std::shared_ptr<UiCall>& call) {
        // Below every other source, so nothing else runs in its turn.
        g_idle_add_full(
            G_PRIORITY_LOW + 1000,
            [](gpointer data) -> gboolean {
                UiCall& c = **static_cast<std::shared_ptr<UiCall>*>(data);
                c.work();
                std::lock_guard hold(c.lock);
                c.finished = true;
                c.done.notify_all();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<UiCall>(call), [](gpointer data) { delete static_cast<std::shared_ptr<UiCall>*>(data); });
    }

    // Whether the launch window showed, waiting for it: a command may come in
    // while the program still starts. False when the program ended without it.
    bool awaitStart() {
        // Not a period of the design: only a bound on a start that never comes.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!uiStarted_ && !programOver_) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return uiStarted_;
    }
    // Whether the UI thread's loop runs, once it started.
    bool uiUp() { return awaitStart() && uiRunning_; }

    // Runs work on the UI thread once its loop has nothing else ready; false
    // when the loop ended first.
    bool onIdleUi(std::function<void()> work) {
        if (!uiUp()) return false;
        auto call = std::make_shared<UiCall>();
        call->work = std::move(work);
        postBelowAll(call);
        std::unique_lock hold(call->lock);
        // Wall time in slices, only to notice a loop that ended.
        while (!call->finished)
            if (!call->done.wait_for(hold, std::chrono::milliseconds(50), [&] { return call->finished; }) && !uiRunning_)
                return false;
        return true;
    }

    // Stepped clock: the UI thread's state once its loop has nothing else
    // ready, or nothing when the UI thread waits on the clock itself (parked
    // while no thread of the program runs). False when the loop ended first.
    bool askUi(UiState& state, bool& uiWaits) {
        uiWaits = false;
        if (!uiUp()) return false;
        auto call = std::make_shared<UiCall>();
        auto answer = std::make_shared<UiState>();
        call->work = [answer] { *answer = uiState(); };
        postBelowAll(call);
        std::unique_lock hold(call->lock);
        // Wall time in slices, only to notice a loop that ended or a UI
        // thread that waits for the clock; the call may then run later.
        while (!call->done.wait_for(hold, std::chrono::milliseconds(1), [&] { return call->finished; })) {
            if (!uiRunning_) return false;
            if (uiParked_ && platform::clock::awakeThreads() == 0) {
                uiWaits = true;
                return true;
            }
        }
        state = *answer;
        return true;
    }

    // Stepped clock: returns true once every thread of the program that runs
    // on the clock waits on it again and the UI thread has nothing undone (or
    // itself waits on the clock), with no thread woken meanwhile; ui is what
    // the UI thread holds. busy says what never settled within 3 minutes of
    // wall time, or that the program is ending.
    bool settleProgram(UiState& ui, bool& uiWaits, std::string& busy) {
        // Not a period of the design: only a bound after which a program that
        // never settles is reported with what kept it busy.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        if (std::exchange(quietStep_, false) && settledBesideQuietUi(giveUp)) {
            ui = quietUi_;
            uiWaits = false;
            return true;
        }
        quietKnown_ = false;
        for (;;) {
            platform::clock::settle();
            const uint64_t wakes = platform::clock::wakeCount();
            ui = UiState{};
            if (!askUi(ui, uiWaits)) {
                busy = " the program is ending";
                return false;
            }
            const int awake = platform::clock::awakeThreads();
            if (awake == 0 && platform::clock::wakeCount() == wakes && (uiWaits || ui.busy.empty())) {
                quietKnown_ = !uiWaits;
                quietUi_ = ui;
                return true;
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                busy = ui.busy + (awake > 0 ? " running:" + platform::clock::awakeThreadNames() : "");
                return false;
            }
            // Wall time only to let the running threads run.
            if (awake > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Stepped clock: the next thing that falls due, a thread's timed wait or
    // a window timer; kNever for none.
    static uint64_t nextDue(const UiState& ui, bool uiWaits) {
        return std::min(platform::clock::nextDeadlineNs(), uiWaits ? platform::clock::kNever : ui.timerDue);
    }
    // After a step that left the UI thread alone: true once every thread
    // that runs on the clock waits on it again, no thread woke meanwhile and
    // the UI thread is still as quiet as when it last answered. False: the
    // UI thread must be asked.
    bool settledBesideQuietUi(std::chrono::steady_clock::time_point giveUp) {
        while (std::chrono::steady_clock::now() < giveUp) {
            platform::clock::settle();
            const uint64_t wakes = platform::clock::wakeCount();
            if (platform::clock::awakeThreads() == 0) {
                // What a thread posted before it parked is ready on the UI's poll.
                if (!uiStillQuiet(quietUi_.polls)) return false;
                if (platform::clock::wakeCount() == wakes) return true;
                continue;
            }
            // Wall time only to let the running threads run.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }

    // Moves the clock to t. The UI thread's loop sees it at once when one of
    // its timers falls due or it did anything since it last answered; a step
    // before its next timer, while it waits in its poll, leaves it alone:
    // settling then needs no round trip to it (a unit's connect steps
    // thousands of times).
    void stepTo(uint64_t t) {
        noteUiStall(platform::clock::nowNs(), t);
        platform::clock::jumpTo(t);
        quietStep_ = quietKnown_ && t < quietUi_.timerDue && uiStillQuiet(quietUi_.polls);
        if (!quietStep_) {
            quietKnown_ = false;
            g_main_context_wakeup(nullptr);
        }
    }

    // A step while the UI thread waits on the clock: it handles no event
    // until the wait ends. Waits back to back count as one.
    void noteUiStall(uint64_t from, uint64_t to) {
        std::lock_guard hold(stallLock_);
        if (!uiParked_) {
            uiStallOpen_ = false;
            return;
        }
        if (to <= from) return;
        if (!uiStallOpen_) {
            uiStallOpen_ = true;
            uiStallSince_ = from;
            ++uiStalls_;
        }
        uiLongestStallNs_ = std::max(uiLongestStallNs_, to - uiStallSince_);
    }

    // Stepped clock: ns pass from deadline to deadline, the program settling
    // after each, so every period sees its turns in order.
    std::string elapse(uint64_t ns) {
        const uint64_t target = platform::clock::deadlineAfterNs(ns);
        for (;;) {
            UiState ui;
            bool uiWaits = false;
            std::string busy;
            if (!settleProgram(ui, uiWaits, busy)) return "error busy:" + busy;
            const uint64_t now = platform::clock::nowNs();
            if (now >= target) return "ok";
            const uint64_t next = nextDue(ui, uiWaits);
            stepTo(next > now && next < target ? next : target);
        }
    }

    // Stepped clock: "idle" as on the real clock, the clock moving to the
    // next deadline whenever only a wait for it holds the program up.
    std::string idleStepped(bool uiOnly) {
        if (!awaitStart()) return "error no window";
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        // A bound of the program's clock on work that never ends.
        const uint64_t limit = platform::clock::deadlineAfterMs(30 * 60 * 1000);
        bool wasQuiet = false;
        uint64_t lastPaints = 0;
        size_t lastServed = 0;
        for (;;) {
            UiState ui;
            bool uiWaits = false;
            std::string busy;
            if (!settleProgram(ui, uiWaits, busy)) return "error busy:" + busy;
            const size_t served = servedRequests();
            const bool work = !uiOnly && jxpendingwork::count() != 0;
            if (!uiWaits && !work) {
                if (wasQuiet && (uiOnly || (ui.paints == lastPaints && served == lastServed))) return "ok";
                wasQuiet = true;
                lastPaints = ui.paints;
                lastServed = served;
                continue;
            }
            wasQuiet = false;
            // All that runs waits for the clock.
            const uint64_t next = nextDue(ui, uiWaits);
            if (next == platform::clock::kNever) {
                // A job may run off the clock a while (a library loading, a
                // socket): wall time for it, up to the bound.
                if (std::chrono::steady_clock::now() > giveUp) return "error busy: work that waits for nothing";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (next > limit) return "error busy: work after 30 minutes of the program's clock";
            stepTo(next);
        }
    }

    // Requests the units' Editor and Librarian services have served.
    size_t servedRequests() {
        std::lock_guard hold(lock_);
        size_t served = 0;
        for (const auto& u : units_)
            served += u->services->editorEndpoint.requestCount() + u->services->librarianEndpoint.requestCount();
        return served;
    }

    // Answers once the program has done all it was asked: no job waits or
    // runs on its workers, no request waits for a unit's reply, and the UI
    // thread has read its input, handled its events and painted; twice in a
    // row with nothing painted or served between.
    std::string idle(bool uiOnly) {
        // Not a period of the design: only a bound after which a program that
        // never settles is reported with what kept it busy.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        // The launch window first.
        if (!awaitStart()) return "error no window";
        bool wasQuiet = false;
        uint64_t lastPaints = 0;
        size_t lastServed = 0;
        for (;;) {
            const int64_t before = jxpendingwork::count();
            UiState ui;
            if (!onIdleUi([&] { ui = uiState(); })) return "error the program is ending";
            const size_t served = servedRequests();
            std::string busy = ui.busy;
            if (!uiOnly && (before != 0 || jxpendingwork::count() != 0)) busy += " work";
            const bool quiet = busy.empty();
            // An animation may paint on while the UI thread waits for nothing.
            if (quiet && wasQuiet && (uiOnly || (ui.paints == lastPaints && served == lastServed))) return "ok";
            wasQuiet = quiet;
            lastPaints = ui.paints;
            lastServed = served;
            if (std::chrono::steady_clock::now() > giveUp) return "error busy:" + busy;
            if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void serve() {
        // Blocks on its sockets, never on the clock.
        platform::clock::setCountedAwake(false);
        while (true) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (!talk(client)) {
                close(client);
                return;
            }
            close(client);
        }
    }
    // False once asked to stop.
    bool talk(int client) {
        std::string pending;
        char buffer[512];
        while (true) {
            pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return false;
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) return true;
            pending.append(buffer, size_t(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const std::string answer = run(line) + "\n";
                if (send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return true;
            }
        }
    }

    platform::usbsim::Bus bus_;
    platform::usb::ScopedSimulatedBus simulated_{bus_};
    std::unique_ptr<platform::deviceio::testing::UsbBusSource> source_;
    std::mutex lock_;
    std::vector<std::unique_ptr<RunnerUnit>> units_;
    FormMaker forms_;
    std::atomic<pw::WindowHandle> window_{nullptr};
    std::atomic<bool> uiRunning_{false};
    std::atomic<bool> uiStarted_{false};
    std::atomic<bool> programOver_{false};
    std::atomic<bool> webViewAtStart_{false};
    bool stepped_ = false;
    std::atomic<bool> uiParked_{false};   // the UI thread waits in a clock wait
    // The UI thread's waits that steps passed over (server thread; "uistall").
    std::mutex stallLock_;
    bool uiStallOpen_ = false;
    uint64_t uiStallSince_ = 0;
    uint64_t uiLongestStallNs_ = 0;
    uint64_t uiStalls_ = 0;
    // The UI thread's state when it last answered with nothing undone, and
    // whether the last step left it alone (server thread only).
    UiState quietUi_;
    bool quietKnown_ = false;
    bool quietStep_ = false;
    std::thread ender_;
    std::atomic<bool> ended_{false};
    std::thread server_;
    std::string path_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
};

}  // namespace

// LeakSanitizer's check at the runner's exit, kept. GCC 12's sanitizer
// runtime guesses the bounds of a block of dynamic thread-local storage from
// a glibc 2.19 header whenever the block starts 16 bytes past a 4 KiB
// boundary, which is where ASan puts the first small block of a page; it then
// takes ASan's own chunk header for the bounds, and its tracer faults scanning
// them ("LeakSanitizer has encountered a fatal error"). Every thread WebKit
// starts takes such a block, so once the updater's web view had been loaded
// the check was lost at every exit (and now and then without it). Thread-local
// storage is therefore not scanned; what only the loader and WebKit's threads
// hold there would count as lost and is named here.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ld-linux-x86-64.so.2\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}

int main(int argc, char** argv) {
    // Our options go; the rest is the program's.
    std::string control = std::getenv("KASMO_RUNNER_CONTROL") ? std::getenv("KASMO_RUNNER_CONTROL") : "";
    std::string clockMode = "real";
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--control" && i + 1 < argc) {
            control = argv[++i];
        } else if (a.rfind("--control=", 0) == 0) {
            control = a.substr(10);
        } else if (a == "--clock" && i + 1 < argc) {
            clockMode = argv[++i];
        } else if (a.rfind("--clock=", 0) == 0) {
            clockMode = a.substr(8);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (control.empty()) {
        std::fprintf(stderr, "KasmoEditRunner: give the control socket with --control <path> or KASMO_RUNNER_CONTROL.\n");
        return 2;
    }
    if (clockMode != "real" && clockMode != "manual") {
        std::fprintf(stderr, "KasmoEditRunner: --clock real|manual\n");
        return 2;
    }
    // Before the bus and the program start their threads.
    if (clockMode == "manual") platform::clock::installManual(platform::clock::nowNs());
    auto runner = std::make_unique<Runner>();
    if (clockMode == "manual") runner->setStepped();
    if (!runner->listen(control)) {
        std::fprintf(stderr, "KasmoEditRunner: cannot listen on %s\n", control.c_str());
        return 2;
    }
    KaProgramHooks hooks;
    hooks.beforeDevices = [&] { runner->installBus(); };
    hooks.started = [&] {
        runner->setWindow(pw::findWindowByClass(kKaWindowClass));
        runner->noteStartModules();
        runner->setUiRunning(true);
    };
    hooks.stopping = [&] {
        runner->setUiRunning(false);
        runner->setWindow(nullptr);
        runner->startEnding();
    };
    args.push_back(nullptr);
    const int status = kaRunProgram(int(args.size()) - 1, args.data(), hooks);
    runner->setProgramOver();
    runner->stopListening();
    runner->removeUnits();
    runner->stopEnding();
    runner.reset();
    return status;
}
