#pragma once

// One application on an off-screen port beside the real librarian worker
// over the simulated unit (its filled library), all on the manual clock.
// HOME and the XDG folders point into the test's temporary folder. The
// dialogs' trees are loaded from the resources' layouts and handed to the
// controllers as the shell would; the worker's UI events are delivered to
// the dialog by pump().

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../librarian/tests/WorkerRig.h"
// By path: a benchmark includes this rig without the editor bench library.
#include "../../testing/include/editor/testing/AppOnPort.h"
#include "edlib/notifications/KaUIEvent.h"
#include "testsupport/TempFolder.h"

namespace dlgrig {

inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

using kabench::PortApp;

struct Box {
    int32_t id;
    int32_t kind;   // buttons of a question; -1 for a message
    std::string text;
    void* context;
};

// What a dialog under test shows instead of message boxes.
template <class Base>
class Recording : public Base {
public:
    using Base::Base;
    std::vector<Box> boxes;
    std::vector<int32_t> ends;
    int browses = 0;

    // Answers the last box as the user would.
    void answer(int32_t result) {
        ASSERT_FALSE(boxes.empty());
        Box b = boxes.back();
        boxes.pop_back();
        this->msgBoxCompleted(b.id, result, false, b.context);
    }
    ~Recording() override {
        for (Box& b : boxes) delete static_cast<JxVariant*>(b.context);
    }

protected:
    void tell(int32_t id, int32_t, const char* text) override { boxes.push_back({id, -1, text, nullptr}); }
    void ask(int32_t id, int32_t buttons, const char* text, void* context) override {
        boxes.push_back({id, buttons, text, context});
    }
    void requestEnd(int32_t result) override {
        // As the shell does: the end passes the controller's check first.
        if (result == 1 ? this->canEndWithOK() : this->canEndWithCancel()) ends.push_back(result);
    }
    void openFolderBrowser() override { ++browses; }
};

// The librarian's notifications re-posted as LibrarianNotification with "what", as the
// application does, into the same stream as the worker's events.
struct Forwarder : IEdLibNotificationDelegate {
    explicit Forwarder(workerrig::WorkerRig& rig) : rig(rig) {}
    void notify(const JxString& name, const JxVariant& payload, uint32_t) override {
        JxVariant copy;
        if (payload.type() == JxVariant::kDictionary) copy = payload;
        else copy.makeDictionary();
        copy["what"] = JxVariant(name.cString());
        rig.postUIEvent(KaUIEvent::LibrarianNotification, copy);
    }
    workerrig::WorkerRig& rig;
};

// The backup dialog on a chosen day.
template <class Base>
class DatedRecording : public Recording<Base> {
public:
    using Recording<Base>::Recording;
    std::time_t fixedTime = 0;

protected:
    std::time_t currentTime() const override { return fixedTime ? fixedTime : Base::currentTime(); }
};

struct Bench {
    explicit Bench(uint32_t presets = 8, bool connectNow = true) : unit(presets, connectNow) {
        unit.lib.setNotificationDelegate(&forwarder, 0);
        unitArrives(0x210007, workerrig::kFirmware);
    }
    ~Bench() { unit.lib.setNotificationDelegate(&unit.client, 0); }

    void unitArrives(uint32_t product, uint32_t version) {
        on.unitArrives(product, version);
        unit.report.productId = product;
        unit.report.version = version;
    }
    void unitGone() { app.handleUIEvent(uiEvent(KaUIEvent::DeviceClosed)); }

    // A layout's tree; the caller owns it.
    XGWidget* load(const char* layout) { return on.load(layout); }
    // Delivers the worker's events so far, one at a time; with stop, stops
    // after the first event for which it answers true.
    template <class C, class Stop>
    bool pump(C& controller, Stop stop) {
        while (!pending.empty() || refill()) {
            workerrig::UiEvent e = pending.front();
            pending.erase(pending.begin());
            controller.handleAppEvent(uiEvent(e.code, e.value));
            if (stop(e)) return true;
        }
        return false;
    }
    template <class C>
    void pump(C& controller) {
        pump(controller, [](const workerrig::UiEvent&) { return false; });
    }
    bool refill() {
        auto more = unit.takeEvents();
        pending.insert(pending.end(), more.begin(), more.end());
        return !more.empty();
    }
    // The application's own queue (events the dialog posts to itself).
    std::vector<JxUIEvent> appEvents() { return on.drain(); }

    // The worker and its unit come first: the application starts on the
    // manual clock they install and ends before them.
    workerrig::WorkerRig unit;
    Forwarder forwarder{unit};
    kabench::AppOnPort on{"kasmo-dialogs"};
    PortApp& app = on.app;
    testsupport::TempFolder& home = on.home;
    std::vector<workerrig::UiEvent> pending;
};

}  // namespace dlgrig
