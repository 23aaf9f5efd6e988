// Failed library transfers as the person is told of them: the error bar of a
// whole failure, the box of failing items, and the box that says the unit
// left when that is why the transfer stopped.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "LibraryBench.h"
#include "editor/dialogs/KaIRViewController.h"
#include "testsupport/TempFolder.h"

namespace transfer_failure_test {
using namespace bench;

namespace {

constexpr const char* kGone = "The transfer stopped: the Kasmo was disconnected. Connect it and try again.";

JxVariant itemResults(const std::vector<int32_t>& codes) {
    JxVariant a;
    a.makeArray();
    for (int32_t code : codes) {
        JxVariant e = dict();
        e["result"] = JxVariant(code);
        a.append(e);
    }
    return a;
}

// The worker's finish report of op for the preset list of setlist 1 (and the
// impulse list), with one item result per code.
JxVariant finishOf(int32_t op, int32_t result, const std::vector<int32_t>& items) {
    JxVariant v = dict();
    v["operation"] = JxVariant(op);
    v["result"] = JxVariant(result);
    v["setlist"] = JxVariant(int32_t(1));
    v["first"] = JxVariant(int32_t(0));
    v["last"] = JxVariant(int32_t(items.empty() ? 0 : items.size() - 1));
    JxVariant& detailed = v["detailedResults"];
    switch (op) {
    case KaLibrarianWorker::kOpImportSetlist:
        detailed.makeDictionary();
        detailed["name"] = JxVariant("Gig");
        detailed["setresourcedata"].makeDictionary();
        detailed["setresourcedata"]["uploadtodevice"].makeDictionary();
        detailed["setresourcedata"]["uploadtodevice"]["presetResults"] = itemResults(items);
        break;
    case KaLibrarianWorker::kOpExportSetlist: {
        detailed.makeDictionary();
        detailed["name"] = JxVariant("Gig");
        JxVariant& get = detailed["getresourcedata"];
        get.makeDictionary();
        get["downloadfromdevice"].makeDictionary();
        get["downloadfromdevice"]["presetResults"] = itemResults(items);
        get["writetofile"].makeDictionary();
        get["writetofile"]["presetResults"] = itemResults(std::vector<int32_t>(items.size(), 0));
        break;
    }
    default: {
        detailed = itemResults(items);
        JxVariant paths;
        paths.makeArray();
        for (size_t i = 0; i < items.size(); ++i) paths.append(JxVariant(JxString::formatted("/in/f%zu.x", i)));
        v["filePaths"] = paths;
        break;
    }
    }
    return v;
}

struct TransferReports : ::testing::Test {
    Bench b;
    XGPanelWidget* presetPanel = makePresetPanel();
    XGPanelWidget* irPanel = makeIRPanel();
    std::unique_ptr<KaPresetViewController> presets;
    std::unique_ptr<KaIRViewController> irs;

    void SetUp() override {
        b.port.rootWidget()->addChild(presetPanel, false);
        b.port.rootWidget()->addChild(irPanel, false);
        presets = std::make_unique<KaPresetViewController>(nullptr, presetPanel, &b.host, uint32_t(1));
        irs = std::make_unique<KaIRViewController>(nullptr, irPanel, &b.host);
        b.appEvent(presets.get(), KaUIEvent::UnitReady);
        b.appEvent(irs.get(), KaUIEvent::UnitReady);
    }
    void TearDown() override {
        presets.reset();
        irs.reset();
        for (XGPanelWidget* p : {presetPanel, irPanel}) {
            b.port.rootWidget()->removeChild(p, false);
            delete p;
        }
    }
    JxViewController* listOf(int32_t op) {
        return op == KaLibrarianWorker::kOpImportImpulses || op == KaLibrarianWorker::kOpExportImpulses
                   ? static_cast<JxViewController*>(irs.get())
                   : presets.get();
    }
    // The error bars the application was asked to show, as "text|code".
    std::vector<std::string> bars() const {
        std::vector<std::string> out;
        for (auto& [code, v] : b.host.posted)
            if (code == KaUIEvent::OperationFailed)
                out.push_back(text(v["text"]) + "|" + std::to_string(v["error"].toInt32()));
        return out;
    }
    // The unit leaves as the application hears it.
    void unitLeaves() {
        b.host.ready = false;
        b.appEvent(presets.get(), KaUIEvent::UnitNotReady);
        b.appEvent(irs.get(), KaUIEvent::UnitNotReady);
    }
    void clearShown() {
        b.host.posted.clear();
        b.host.messages.clear();
    }
};

struct Operation {
    const char* name;
    int32_t op;
    const char* whole;        // the bar's text of a whole failure
    const char* itemsKey;     // the box's first line of item failures
};

const Operation kOperations[] = {
    {"preset import", KaLibrarianWorker::kOpImportPresets, "Failed to import preset file.",
     "preset.err.imp_pB|Kasmo Edit"},
    {"preset export", KaLibrarianWorker::kOpExportPresets, "Failed to export preset.", "preset.err.exp_pB|Kasmo Edit"},
    {"setlist import", KaLibrarianWorker::kOpImportSetlist, "Failed to import setlist.",
     "preset.err.imp_sB|Kasmo Edit|Gig"},
    {"setlist export", KaLibrarianWorker::kOpExportSetlist, "Failed to export setlist.",
     "preset.err.exp_sB|Kasmo Edit|Gig"},
    {"impulse import", KaLibrarianWorker::kOpImportImpulses, "Failed to import Impulse Response file.",
     "ir.err.impB|Kasmo Edit"},
    {"impulse export", KaLibrarianWorker::kOpExportImpulses, "Failed to export Impulse Repsonse.",
     "ir.err.expB|Kasmo Edit"},
};

struct Outcome {
    const char* name;
    int32_t result;
    std::vector<int32_t> items;
    bool whole;   // told as the operation's failure, else as its items'
};

const Outcome kOutcomes[] = {
    {"no item reported", -8200, {}, true},
    {"stopped after items that succeeded", -8200, {0, 0, 0}, true},
    {"items that failed", -8200, {0, -400, 0}, false},
};

}  // namespace

// Whatever the items say, a failed transfer is told: as the operation's
// failure on the error bar, or as the items that failed in a box. When the
// unit leaves after that, or had left before the report came, the person is
// told it went away.
TEST_F(TransferReports, EveryFailedTransferIsToldAndAUnitThatLeftSaysSo) {
    for (const Operation& o : kOperations) {
        for (const Outcome& w : kOutcomes) {
            SCOPED_TRACE(std::string(o.name) + ", " + w.name);
            const JxVariant finish = finishOf(o.op, w.result, w.items);

            // Reported while the unit still seems there.
            b.host.ready = true;
            b.appEvent(presets.get(), KaUIEvent::UnitReady);
            b.appEvent(irs.get(), KaUIEvent::UnitReady);
            clearShown();
            b.appEvent(listOf(o.op), KaUIEvent::LibraryJobDone, finish);
            if (w.whole) {
                EXPECT_EQ(std::vector<std::string>{std::string(o.whole) + "|-8200"}, bars());
                EXPECT_TRUE(b.host.messages.empty());
            } else {
                EXPECT_TRUE(bars().empty());
                ASSERT_EQ(1u, b.host.messages.size());
                EXPECT_EQ(std::string(o.itemsKey) + "\n\n", b.host.messages[0].substr(0, strlen(o.itemsKey) + 2));
                EXPECT_NE(std::string::npos, b.host.messages[0].find("error -400")) << b.host.messages[0];
            }
            // The program hears the unit leave: why the transfer stopped.
            unitLeaves();
            ASSERT_FALSE(b.host.messages.empty());
            EXPECT_EQ(kGone, b.host.messages.back());
            const size_t told = b.host.messages.size();
            unitLeaves();
            EXPECT_EQ(told, b.host.messages.size()) << "told twice";

            // Reported after the program heard the unit leave.
            clearShown();
            b.appEvent(listOf(o.op), KaUIEvent::LibraryJobDone, finish);
            EXPECT_TRUE(bars().empty());
            EXPECT_EQ(std::vector<std::string>{kGone}, b.host.messages);
        }
    }
}

// A failure that was not the unit's leaving is not blamed on it when the
// unit leaves later: one of the file, or one the unit answered after.
TEST_F(TransferReports, AFailureThatWasNotTheUnitLeavingIsNotToldAsIt) {
    const struct {
        const char* name;
        int32_t result;
        bool unitAnswersAfter;
    } cases[] = {
        {"the file could not be written", -410, false},
        {"the exchange failed and the unit answered after", -8200, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        b.host.ready = true;
        b.appEvent(presets.get(), KaUIEvent::UnitReady);
        clearShown();
        b.appEvent(presets.get(), KaUIEvent::LibraryJobDone,
                   finishOf(KaLibrarianWorker::kOpExportSetlist, k.result, {0, 0}));
        EXPECT_EQ(std::vector<std::string>{"Failed to export setlist.|" + std::to_string(k.result)}, bars());
        if (k.unitAnswersAfter) {
            JxVariant names = dict();
            names["operation"] = JxVariant(int32_t(KaLibrarianWorker::kOpPresetNames));
            names["result"] = JxVariant(int32_t(0));
            names["setlist"] = JxVariant(int32_t(0));
            b.appEvent(presets.get(), KaUIEvent::LibraryJobDone, names);
        }
        unitLeaves();
        EXPECT_TRUE(b.host.messages.empty()) << b.host.messages[0];
    }
}

// The reported fault over the real worker and the simulated unit: a setlist
// export whose unit drops off midway ends with the message that it left.
TEST(TransferFailure, ASetlistExportWhoseUnitLeavesMidwaySaysSo) {
    Bench b;
    XGPanelWidget* panel = makePresetPanel();
    b.port.rootWidget()->addChild(panel, false);
    {
        KaPresetViewController c(nullptr, panel, &b.host, uint32_t(1));
        b.appEvent(&c, KaUIEvent::UnitReady);
        c.viewWillAppear();
        b.pump(&c);
        ASSERT_EQ(128, c.listBox()->itemCount());
        b.host.posted.clear();
        b.host.messages.clear();

        testsupport::TempFolder dir("setlistgone");
        const std::string kas = dir.path() + "/w3.kas";
        c.exportSetlist();
        ASSERT_EQ(1u, b.host.dialogs.size());
        std::string file = kas, folder = dir.path();
        char* files[] = {file.data()};
        McDialog::FileDialogResult chosen{files, 1, folder.data()};
        b.rig.librarianEnd.faultAtRequest(30, simunit::RequestFault::Disconnect);
        c.fileDialogCompleted(b.host.dialogs[0].id, &chosen);
        b.pump(&c);
        ASSERT_TRUE(b.rig.librarianEnd.faultStruck());

        b.host.ready = false;
        b.appEvent(&c, KaUIEvent::UnitNotReady);
        ASSERT_FALSE(b.host.messages.empty()) << "the failed export was not told";
        EXPECT_EQ(kGone, b.host.messages.back());
    }
    b.port.rootWidget()->removeChild(panel, false);
    delete panel;
}

}  // namespace transfer_failure_test
