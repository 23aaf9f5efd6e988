#pragma once

// The librarian pane's controllers over the real editor librarian and its
// worker, which talk to the simulated unit (the librarian's worker rig).
// The host records the boxes and choosers the controllers open, and the
// bench hands the worker's and the librarian's reports to the controllers
// as the application would: UI events on the test's thread.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WorkerRig.h"
#include "app/JxUIEvent.h"
#include "editor/dialogs/KaLibraryHost.h"
#include "editor/dialogs/KaPresetViewController.h"
#include "app/KaShell.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"

namespace bench {

using workerrig::kModel;
using workerrig::text;

struct Question {
    int32_t id;
    std::string text;
    JxVariant* data;   // the controller's; handed back with the answer
};

struct Dialog {
    int32_t id;
    McDialog::FileDialogRequest request;
};

struct Host : IKaLibraryHost {
    workerrig::WorkerRig* rig = nullptr;
    XGRootWidget* root = nullptr;
    KaLibrarianSelection set;
    int32_t model = int32_t(kModel);
    bool ready = true;
    bool running = false;
    bool longOp = false;
    std::map<std::string, JxVariant> prefs;
    std::vector<Dialog> dialogs;
    std::vector<Question> questions;
    std::vector<std::string> messages;
    std::vector<std::pair<KaUIEvent, JxVariant>> posted;
    // Catalogue stand-in: model id -> {category, subcategory}.
    std::map<std::string, std::pair<int32_t, int32_t>> catalogue = {
        {"VQ2_ImpulseResponse1024Mono", {12, 4}}, {"Cab4x12", {12, 3}}, {"Amp", {1, 1}}, {"Delay", {5, 1}}};

    KaLibrarianWorker* worker() override { return &rig->worker; }
    IJxEditorEdits* edits() override { return &rig->lib; }
    IJxUnitState* unitState() override { return &rig->lib; }
    IJxLibraryItems* libraryItems() override { return &rig->lib; }
    KaLibrarianSelection& copySet() override { return set; }
    int32_t modelId() override { return model; }
    bool unitReady() override { return ready; }
    bool operationRunning() override { return running; }
    bool operationLong() override { return longOp; }
    XGRootWidget* rootWidget() override { return root; }
    JxString productName() override { return "Kasmo Edit"; }
    JxString errorText(int32_t status) override { return JxString::formatted("error %d", status); }
    // Keys without a default come back as the key, with their arguments.
    JxString text(const char* key, const char* def, const char* a1, const char* a2) override {
        std::string out = def && *def ? def : key;
        if (a1) out += std::string("|") + a1;
        if (a2) out += std::string("|") + a2;
        return JxString(out.c_str());
    }
    JxVariant preference(const char* key) override {
        auto it = prefs.find(key);
        return it == prefs.end() ? JxVariant() : it->second;
    }
    void setPreference(const char* key, const JxVariant& value) override { prefs[key] = value; }
    void post(KaUIEvent code, const JxVariant& value) override { posted.push_back({code, value}); }
    void showFileDialog(JxViewController*, const McDialog::FileDialogRequest& request, int32_t id) override {
        dialogs.push_back({id, request});
    }
    void showMessage(JxViewController*, int32_t, const char* t) override { messages.emplace_back(t); }
    void askQuestion(JxViewController*, int32_t id, const char* t, void* data) override {
        questions.push_back({id, t, static_cast<JxVariant*>(data)});
    }
    bool modelSubcategory(const JxString& m, int32_t& sub, int32_t& cat) override {
        auto it = catalogue.find(m.cString());
        if (it == catalogue.end()) return false;
        cat = it->second.first;
        sub = it->second.second;
        return true;
    }
    bool subcategoryColor(int32_t cat, int32_t sub, XGColor& out) override {
        if (cat != 12 || sub != 4) return false;
        out = XGColor(0x40, 0x80, 0xC0, 0xFF);
        return true;
    }
    std::vector<KaUIEvent> postedCodes() const {
        std::vector<KaUIEvent> out;
        for (auto& p : posted) out.push_back(p.first);
        return out;
    }
};

inline uint32_t fourcc(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

inline const XGFont& font() {
    static const XGFont f("DejaVu Sans", 2, 0);
    return f;
}

// One list panel as the layout builds it: the list, its progress panel and
// the command buttons.
inline XGPanelWidget* makeListPanel(const char* listId, const char* progressId, const char* labelId,
                                    const char* barId, const std::vector<const char*>& buttons) {
    const XGColor black(0, 0, 0, 255), white(255, 255, 255, 255), grey(60, 60, 60, 255), blue(40, 80, 200, 255);
    auto* panel = new XGPanelWidget(XGFourCC("pane"), XGRect{0, 0, 300, 600}, grey, nullptr);
    auto* list = new KaLibrarianListBox(fourcc(listId));
    list->setFrame(XGRect{0, 30, 300, 560}, false);
    list->setRowHeight(20, false);
    panel->addChild(list, false);
    auto* progress = new XGPanelWidget(0, XGRect{0, 560, 300, 600}, grey, nullptr);
    progress->setId(fourcc(progressId));
    auto* label = new XGTextWidget(0, XGRect{0, 0, 200, 20}, "", font(), 10, white, grey, nullptr);
    label->setId(fourcc(labelId));
    progress->addChild(label, false);
    auto* bar = new XGPanelWidget(0, XGRect{0, 20, 300, 40}, blue, nullptr);
    bar->setId(fourcc(barId));
    bar->setRange(0, 100, false);
    progress->addChild(bar, false);
    progress->setVisible(false, false);
    panel->addChild(progress, false);
    int x = 0;
    for (const char* b : buttons) {
        auto* button = new XGPushButtonWidget(0, XGRect{x, 0, x + 40, 24}, grey, b, font(), 10, white);
        button->setId(fourcc(b));
        panel->addChild(button, false);
        x += 44;
    }
    return panel;
}

struct Bench {
    explicit Bench(uint32_t presetsPerSetlist = 128) : rig(presetsPerSetlist) {
        host.rig = &rig;
        host.root = port.rootWidget();
        host.root->setVisible(true, false);
        rig.client.take();
    }

    // Hands every queued report to the receiver until none is left, moving
    // simulated time so that the worker's jobs run.
    void pump(JxViewController* to, int rounds = 50) {
        for (int i = 0; i < rounds; ++i) {
            rig.run(200);
            auto events = rig.takeEvents();
            auto posts = rig.client.take();
            if (events.empty() && posts.empty() && i > 0) return;
            for (auto& e : events) to->handleAppEvent(uiEvent(e.code, e.value));
            for (auto& p : posts) {
                JxVariant v = p.payload;
                if (v.type() != JxVariant::kDictionary) v.makeDictionary();
                v["what"] = JxVariant(p.name.c_str());
                to->handleAppEvent(uiEvent(KaUIEvent::LibrarianNotification, v));
            }
        }
    }
    void appEvent(JxViewController* to, KaUIEvent code, const JxVariant& v = JxVariant()) {
        to->handleAppEvent(uiEvent(code, v));
    }
    // Answers the oldest open question.
    void answer(JxViewController* c, int32_t answerCode) {
        ASSERT_FALSE(host.questions.empty());
        Question q = host.questions.front();
        host.questions.erase(host.questions.begin());
        c->msgBoxCompleted(q.id, answerCode, false, q.data);
    }

    workerrig::WorkerRig rig;
    xgtesting::OffscreenPort port{800, 700};
    Host host;
};

inline XGPanelWidget* makePresetPanel() {
    return makeListPanel("plst", "^ppr", "pptx", "ppba", {"pcop", "ppas", "pren", "pimp", "pexp"});
}

inline XGPanelWidget* makeIRPanel() {
    return makeListPanel("ilst", "^ipr", "iptx", "ipba", {"icop", "ipas", "iren", "iclr", "iimp", "iexp"});
}

// One list controller on its own panel over the bench.
template <class Controller>
struct ListTest : ::testing::Test {
    Bench b;
    XGPanelWidget* panel = nullptr;
    std::unique_ptr<Controller> c;
    XGListBoxWidget* list = nullptr;

    // The panel shown on the port and the controller made on it, with the
    // arguments after its host.
    template <class... Args>
    void make(XGPanelWidget* listPanel, Args... args) {
        panel = listPanel;
        b.port.rootWidget()->addChild(panel, false);
        c = std::make_unique<Controller>(nullptr, panel, &b.host, args...);
        list = c->listBox();
    }
    void TearDown() override {
        c.reset();
        if (panel) b.port.rootWidget()->removeChild(panel, false);
        delete panel;
    }
    void select(std::initializer_list<int> rows) {
        list->clearSelection(false, false);
        for (int r : rows) list->setItemSelected(true, r, false, false);
        c->updateCommandStates();
    }
    // The unit leaves and another comes, its list read as the program shows
    // a fresh unit.
    void replaceUnit() {
        b.host.ready = false;
        b.appEvent(c.get(), KaUIEvent::UnitNotReady);
        b.appEvent(c.get(), KaUIEvent::DeviceClosed, JxVariant(int32_t(0)));
        b.host.ready = true;
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        c->viewWillAppear();
        b.pump(c.get());
    }
    // The names of the unit's presets in setlist.
    std::vector<std::string> presetNames(size_t setlist) {
        std::vector<std::string> out;
        const auto setlists = b.rig.library.setlists();
        for (auto& p : setlists.at(setlist).presets) out.push_back(p.name);
        return out;
    }
};

inline std::vector<std::string> rowTexts(XGListBoxWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->itemCount(); ++i) out.emplace_back(list->itemText(i)->text);
    return out;
}

// The rows the list shows whole, in its current scroll position.
inline std::vector<int> visibleRows(XGListBoxWidget* list) {
    std::vector<int> rows;
    const XGRect frame = list->getLocalBounds();
    for (int i = 0; i < list->itemCount(); ++i) {
        const XGRect r = list->getItemRect(i);
        if (!r.isEmpty() && r.top >= frame.top && r.bottom <= frame.bottom) rows.push_back(i);
    }
    return rows;
}

// The visible rows the list draws under its drop highlight (a blue wash), as
// painted on the port.
inline std::vector<int> highlightedRows(xgtesting::OffscreenPort& port, XGListBoxWidget* list) {
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    const XGPoint origin = list->getOriginInRoot();
    std::vector<int> rows;
    for (int i : visibleRows(list)) {
        const XGRect r = list->getItemRect(i);
        const XGColor c = probe.colorAt(origin.x + r.left + r.width() * 3 / 4, origin.y + (r.top + r.bottom) / 2);
        if (c.b > c.r + 40 && c.b > c.g + 40) rows.push_back(i);
    }
    return rows;
}

// Rows first .. first + count - 1 that the list shows.
inline std::vector<int> shownOf(XGListBoxWidget* list, int first, int count) {
    std::vector<int> rows;
    for (int i : visibleRows(list))
        if (i >= first && i < first + count) rows.push_back(i);
    return rows;
}

inline JxVariant dict() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

}  // namespace bench
