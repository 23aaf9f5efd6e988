// The application's menu commands, files opened into the unit, the answers
// that reach its librarian worker, and the assignment reports of event 12.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/JxPreferences.h"
#include "app/dialogs/McMessageBox.h"
#include "librarian/KaLibrarianWorker.h"
#include "librarian/KasmoEditorLibrarian.h"

namespace {

using apptest::dict;

// One recorded call of askQuestion. The data is a copy, so it can still be read after the original
// has been freed.
struct Question {
    int32_t id;
    int32_t buttons;
    std::string text;
    JxVariant data;
};

// The application with its outward calls replaced by recorders: dialogs, questions and shell
// requests end up in lists, and the test itself gives the answers through msgBoxCompleted. Event
// handling stays that of the base class.
class CommandApp : public apptest::RecordingAppBase {
public:
    // Ending the application here, and not in a base destructor, lets virtual calls made by exit()
    // still reach the overrides of this class. The check covers a failed init() and tests that
    // have already called exit().
    ~CommandApp() override {
        if (isInitialised()) exit();
    }
    // Records the payload before the base class handles the event and passes on the base's result,
    // so watching does not change how events are routed.
    bool handleUIEvent(const JxUIEvent& event) override {
        if (kindOf(event) == KaUIEvent::LibraryJobQueued) queued.push_back(event.value);
        if (kindOf(event) == KaUIEvent::AssignmentChanged) assignmentEvents.push_back(event.value);
        return RecordingAppBase::handleUIEvent(event);
    }
    // The data arrives as an untyped pointer to a JxVariant that this call now owns. It is cast
    // back first, since deleting a void pointer is undefined. Null text is stored as "" and null
    // data as a null variant.
    void askQuestion(int32_t id, int32_t buttons, const char* text, void* data, const char*) override {
        auto* v = static_cast<JxVariant*>(data);
        questions.push_back({id, buttons, text ? text : "", v ? *v : JxVariant()});
        // Freed only after the copy has been made. An answer given later needs a newly allocated
        // variant, not this one.
        delete v;
    }
    std::vector<JxVariant> queued;
    std::vector<JxVariant> assignmentEvents;
    std::vector<Question> questions;
    std::vector<std::string> dialogs;   // "<id>" modeless, "<id>+" with this application told
    std::vector<std::string> opened;
    // The result that openWithShellFor reports; false plays a system that cannot open the page or
    // document.
    bool shellOpens = true;

protected:
    void showDialog(int32_t id) override { dialogs.push_back(std::to_string(id)); }
    void showDialogWithDelegate(int32_t id) override { dialogs.push_back(std::to_string(id) + "+"); }
    // The request is recorded even when it is told to fail. The null check is needed because a
    // std::string must not be built from a null pointer.
    bool openWithShellFor(const JxString& what) override {
        opened.emplace_back(what.cString() ? what.cString() : "");
        return shellOpens;
    }
};

// A librarian whose undo, redo and current preset are the test's.
class ProbeLibrarian : public KasmoEditorLibrarian {
public:
    int32_t undo() override { return undoStatus; }
    int32_t redo() override { return redoStatus; }
    // Reports success even while both indexes are -1, so the application has to look at the
    // indexes, not just the status, to learn that there is no current preset.
    int32_t getCurrentPresetIndex(int32_t& setlist, int32_t& preset) override {
        setlist = currentSetlist;
        preset = currentPreset;
        return 0;
    }
    // 0 is success; the undo test sets negative codes to bring up the message boxes.
    int32_t undoStatus = 0, redoStatus = 0;
    int32_t currentSetlist = -1, currentPreset = -1;
};

// Assignment data that records its calls and changes what the test says.
class RecordingAssignments : public IKaAssignmentData {
public:
    // The log belongs to the test and is held by plain pointer, so it must outlive this object.
    explicit RecordingAssignments(std::vector<std::string>* log) : log_(log) {}
    void reload() override { log_->push_back("reload"); }
    // Record and attribute are filled in even for the key "unchanged", where the result is false.
    // The caller must therefore go by the result and not by the two outputs.
    bool applyFootswitchSetting(const JxString& key, const JxVariant& value, void** record,
                                JxString* attribute) override {
        log_->push_back(std::string("footswitch ") + key.cString() + " " + std::to_string(value.toInt32()));
        *record = &footswitchRecord;
        *attribute = JxString("lbl");
        return std::string(key.cString()) != "unchanged";
    }
    // Reports a change for each key and, unlike the footswitch call, leaves the value out of its
    // log line.
    bool applyControllerSetting(const JxString& key, const JxVariant&, void** record, JxString* attribute) override {
        log_->push_back(std::string("controller ") + key.cString());
        *record = &controllerRecord;
        *attribute = JxString("min");
        return true;
    }
    // What counts is the address of these two, by which the test recognises the record that is
    // handed on; their values are not used.
    int footswitchRecord = 0;
    int controllerRecord = 0;

private:
    std::vector<std::string>* log_;
};

// Fixture that puts the test's own librarian behind the application. The factories are set before
// a test calls init(), during which the librarian is made, and the pointer kept here lets the test
// steer it.
class AppCommands : public apptest::AppTest {
protected:
    AppCommands() : AppTest("kasmo-appcommands") {}
    void SetUp() override {
        AppTest::SetUp();
        kaAppFactories().librarian = [this]() -> KasmoEditorLibrarian* {
            librarian_ = new ProbeLibrarian();
            return librarian_;
        };
        // Clearing the pointer along with the delete keeps a test from reaching a librarian that
        // is gone. The next application gets a new one with default indexes, so tests that loop
        // have to set them again.
        kaAppFactories().releaseLibrarian = [this](KasmoEditorLibrarian* lib) {
            delete lib;
            librarian_ = nullptr;
        };
        // A made-up address under the reserved .invalid domain, which shows the application id in
        // decimal so that the test can compare it.
        kaAppFactories().supportPageURL = [](uint32_t appId) {
            return JxString::formatted("https://support.invalid/?appid=%u", appId);
        };
    }
    // The stream is a temporary, closed at the end of its statement, so the file is complete when
    // the path is returned.
    std::string writeFile(const char* name, const std::string& text) {
        const std::string path = home_.path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // Sends temporary files to the test's home folder. home_ comes from the base class, so it
    // exists before this member is built and is destroyed after it.
    testsupport::ScopedEnv temp_{"TMPDIR", home_.path().c_str()};
    ProbeLibrarian* librarian_ = nullptr;
};

TEST_F(AppCommands, MenuCommandsShowDialogsAndOpenHelp) {
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    // Sends one menu command as an event and handles it before returning, so the checks after each
    // call see its outcome.
    auto command = [&](KaMenuCommand id) { drain(app, {uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(id)))}); };
    for (KaMenuCommand id : {KaMenuCommand::About, KaMenuCommand::CreateBackup, KaMenuCommand::RestoreBackup,
                             KaMenuCommand::Cut, KaMenuCommand::CopySnapshot})
        command(id);
    // Five commands were sent but three dialogs appear: Cut and CopySnapshot bring up none. Backup
    // and restore use the variant in which the application is told of the result.
    EXPECT_EQ((std::vector<std::string>{"0", "4+", "5+"}), app.dialogs);

    // Preferences: the file is read again before the dialog shows (here a
    // value another writer put there), keeping what was set since the last save.
    app.preferences()->set("UIWidth", JxVariant(uint32_t(900)));
    ASSERT_TRUE(app.preferences()->save());
    // Left unsaved on purpose. After the reload the height must be the file's 777, while the width
    // must be this 1200 and not the file's 900.
    app.preferences()->set("UIWidth", JxVariant(uint32_t(1200)));
    std::ofstream(app.preferences()->path().cString()) << R"({"UIWidth": 900, "UIHeight": 777})";
    command(KaMenuCommand::Preferences);
    EXPECT_EQ(777u, app.preferences()->get("UIHeight", JxVariant()).toUInt32());
    EXPECT_EQ(1200u, app.preferences()->get("UIWidth", JxVariant()).toUInt32());
    EXPECT_EQ("2", app.dialogs.back());

    // Help opens the support page of the application id, the guide from the resources.
    command(KaMenuCommand::OnlineHelp);
    command(KaMenuCommand::UserGuide);
    ASSERT_EQ(2u, app.opened.size());
    EXPECT_EQ("https://support.invalid/?appid=2097217585", app.opened[0]);
    EXPECT_EQ(std::string(KASMO_SOURCE_DIR "/res/Kasmo Edit User Guide.pdf"), app.opened[1]);
    EXPECT_TRUE(app.lastErrorBarText().isEmpty());
    // From here opening fails. The error bar must then name what could not be opened, the document
    // by its file name and the page by its address, and the second failure replaces the text of
    // the first.
    app.shellOpens = false;
    command(KaMenuCommand::UserGuide);
    EXPECT_NE(std::string::npos, std::string(app.lastErrorBarText().cString()).find("Kasmo Edit User Guide.pdf"));
    command(KaMenuCommand::OnlineHelp);
    EXPECT_NE(std::string::npos, std::string(app.lastErrorBarText().cString()).find("https://support.invalid/"));
    // Failed help requests are told in the error bar alone; message boxes are for failures such as
    // undo's.
    EXPECT_TRUE(app.boxes.empty());
}

// Every preference the program takes in memory outlives the reload that
// opening Preferences makes, and reaches the file when the dialog saves.
TEST_F(AppCommands, OpeningPreferencesKeepsEveryPreferenceNotYetSaved) {
    // A first application serves just to learn where the settings file lies. It is gone before the
    // file is written below, so the two do not share it.
    std::string path;
    {
        CommandApp probe;
        ASSERT_TRUE(probe.init(record_));
        path = probe.preferences()->path().cString();
    }
    // A mode the import does not know, corrected at start in memory only.
    std::ofstream(path) << R"({"StereoIRImport": 7, "UIWidth": 900, "UIHeight": 700})";
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    ASSERT_EQ(0, app.getPreference("StereoIRImport", JxVariant()).toInt32());
    app.setPreference("LastFileDir", JxVariant("/music/exports"));   // a file chooser's folder
    app.setPreference("BackupDir", JxVariant("/music/backups"));     // the backup folder chosen
    app.setWindowLayout(1100, 750, false);
    app.saveWindowSize();                                            // as the updater view opens

    drain(app, {uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Preferences)))});
    ASSERT_EQ("2", app.dialogs.back());
    auto text = [&](const char* key) {
        const JxVariant v = app.getPreference(key, JxVariant());
        return std::string(v.asString() ? v.asString()->cString() : "<none>");
    };
    // The fallback of -1 differs from the expected 0, so a preference lost in the reload cannot
    // pass for the corrected one.
    EXPECT_EQ(0, app.getPreference("StereoIRImport", JxVariant(int32_t(-1))).toInt32());
    // Neither the file nor this test sets this key. As the fallback is false, true has to come
    // from the program's own defaults, which must survive the reload too.
    EXPECT_TRUE(app.getPreference("ShowBlockLabels", JxVariant(false)).toBool());
    EXPECT_EQ("/music/exports", text("LastFileDir"));
    EXPECT_EQ("/music/backups", text("BackupDir"));
    // The size set before the dialog opened wins over the 900 by 700 that the file still holds.
    EXPECT_EQ(1100u, app.getPreference("UIWidth", JxVariant()).toUInt32());
    EXPECT_EQ(750u, app.getPreference("UIHeight", JxVariant()).toUInt32());

    // The dialog's save writes them, and a later reload reads them back.
    app.savePreferences();
    // A separate object reads the file anew, so these checks see what was written to disk and not
    // what the application holds in memory.
    JxPreferences file(app.productName(), JxString());
    ASSERT_TRUE(file.load());
    EXPECT_EQ(0, file.get("StereoIRImport", JxVariant(int32_t(-1))).toInt32());
    EXPECT_EQ(std::string("/music/exports"), file.get("LastFileDir", JxVariant("")).toString().cString());
    EXPECT_EQ(std::string("/music/backups"), file.get("BackupDir", JxVariant("")).toString().cString());
}

TEST_F(AppCommands, UndoAndRedoFailuresShowTheirCodeAndText) {
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    // init() has to have called the librarian factory, or the steering below would go through a
    // null pointer.
    ASSERT_NE(nullptr, librarian_);
    drain(app, {uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Undo)))});
    EXPECT_TRUE(app.boxes.empty());   // success says nothing
    librarian_->undoStatus = -400;
    // A code without a text of its own, which must still show its number, after the word
    // "Unknown".
    librarian_->redoStatus = -1234567;
    drain(app, {uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Undo))),
                uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Redo)))});
    ASSERT_EQ(2u, app.boxes.size());
    // The search begins at the blank line, so the wording before it, which tells the failed
    // action, is left open here.
    EXPECT_NE(std::string::npos, app.boxes[0].find("\n\nThe file or folder could not be found. [code -400]"))
        << app.boxes[0];
    EXPECT_NE(std::string::npos, app.boxes[1].find("\n\nUnknown. [code -1234567]")) << app.boxes[1];
}

TEST_F(AppCommands, OpeningAFileAsksAccordingToItsKind) {
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    const std::string preset = writeFile("p.json", R"({"schema": "JxPreset", "data": {}})");
    const std::string setlist = writeFile("s.json", R"({"schema": "JxSetlist", "data": {}})");
    const std::string other = writeFile("o.txt", "just some text here");

    // No current preset index: nothing asked.
    drain(app, {uiEvent(KaUIEvent::OpenFile, JxVariant(preset.c_str()))});
    EXPECT_TRUE(app.questions.empty());

    // With a current preset known, the same file that was passed over above now leads to a
    // question.
    librarian_->currentSetlist = 1;
    librarian_->currentPreset = 7;
    // Four files in one go: a preset, a setlist, a plain text and a folder. The first two each
    // bring a question, with id 1 and id 2, and the other two an error.
    drain(app, {uiEvent(KaUIEvent::OpenFile, JxVariant(preset.c_str())), uiEvent(KaUIEvent::OpenFile, JxVariant(setlist.c_str())),
                uiEvent(KaUIEvent::OpenFile, JxVariant(other.c_str())), uiEvent(KaUIEvent::OpenFile, JxVariant(home_.path().c_str()))});
    ASSERT_EQ(2u, app.questions.size());
    EXPECT_EQ(1, app.questions[0].id);
    EXPECT_EQ(preset, std::string(app.questions[0].data["filePath"].toString().cString()));
    // The target is stored with the question when it is asked, so the answer needs no second look
    // at which preset is current.
    EXPECT_EQ(1, app.questions[0].data["setlist"].toInt32());
    EXPECT_EQ(7, app.questions[0].data["preset"].toInt32());
    EXPECT_EQ(2, app.questions[1].id);
    EXPECT_EQ(setlist, std::string(app.questions[1].data["filePath"].toString().cString()));
    // The two others are named in the error bar, the folder last.
    EXPECT_EQ("Could not open \"" + home_.path() + "\": it is a folder, not a file.", app.lastErrorBarText().cString());
    // Opened again by itself, because the folder's message had replaced the one for this file.
    drain(app, {uiEvent(KaUIEvent::OpenFile, JxVariant(other.c_str()))});
    EXPECT_EQ("Could not open \"" + other + "\": it is neither a preset nor a setlist file.",
              app.lastErrorBarText().cString());
}

// A command-line argument or a handed-over path that is not a file is named
// at once, opened never (a pipe would hold the program until its writer came).
TEST_F(AppCommands, PathsThatAreNotFilesAreToldAndDropped) {
    const std::string fifo = home_.path() + "/pipe";
    // A fatal check, since without the pipe its row would be reported as a missing file.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string missing = home_.path() + "/missing.json";
    struct Case {
        std::string path, says;
    };
    const Case cases[] = {
        {missing, "Could not open \"" + missing + "\": there is no such file."},
        {home_.path(), "Could not open \"" + home_.path() + "\": it is a folder, not a file."},
        {fifo, "Could not open \"" + fifo + "\": it is a device or pipe, not a file."},
        {"/dev/zero", "Could not open \"/dev/zero\": it is a device or pipe, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // This is the way of a path given at start; further down, the same path goes in again as
        // an OpenFile event and must be told in the same words.
        record_.fileToOpen = c.path.c_str();
        CommandApp app;
        ASSERT_TRUE(app.init(record_));
        EXPECT_EQ(c.says, app.lastErrorBarText().cString());
        // The path is dropped as soon as it has been reported, so it is not left waiting to be
        // opened later.
        EXPECT_TRUE(app.fileToOpen().isEmpty());
        // On screen: in the window's bar layer, as the window got its size at start.
        ASSERT_NE(nullptr, app.errorBar());
        ASSERT_NE(nullptr, app.rootWidget());
        ASSERT_NE(nullptr, app.rootWidget()->getModalLayer());
        EXPECT_EQ(app.rootWidget()->getModalLayer(), app.errorBar()->getParent());
        EXPECT_TRUE(app.errorBar()->isVisible(true));
        // Within the window, over its lower half.
        const XGRect window = app.rootWidget()->getFrame(), bar = app.errorBar()->getFrame();
        EXPECT_EQ(window.width(), app.rootWidget()->getModalLayer()->getFrame().width());
        EXPECT_LE(bar.bottom, window.height());
        // The bar's top has to lie below the middle of the window and its bottom no lower than the
        // window's own edge.
        EXPECT_GT(bar.top, window.height() / 2);

        // A current preset is set so that the missing question further down can be put down to the
        // path. Without one, even a good preset file asks nothing.
        librarian_->currentSetlist = 1;
        librarian_->currentPreset = 7;
        // Emptied first, so that the text found next must come from the event and cannot be left
        // over from the start.
        app.showErrorBar("");
        drain(app, {uiEvent(KaUIEvent::OpenFile, JxVariant(c.path.c_str()))});
        EXPECT_EQ(c.says, app.lastErrorBarText().cString());
        EXPECT_TRUE(app.questions.empty());
        app.exit();
    }
}

// Settings that cannot be saved: the program starts, never waiting on what
// stands in their place, and says so once.
TEST_F(AppCommands, SettingsThatCannotBeSavedAreToldAtStart) {
    // Filled by a first, undisturbed start, which also shows that the error bar stays empty when
    // settings can be saved.
    std::string prefs;
    {
        CommandApp app;
        ASSERT_TRUE(app.init(record_));
        EXPECT_TRUE(app.lastErrorBarText().isEmpty());
        prefs = app.preferences()->path().cString();
    }
    const struct {
        const char* what;
        // The functions return void because a failing ASSERT inside one leaves it with a plain
        // return.
        std::function<void()> make;
    } rows[] = {
        // No folder under it can be made.
        {"a file where the settings folder should be", [&] { writeFile("Jexar", "not a folder"); }},
        {"a folder where the settings file should be", [&] { std::filesystem::create_directories(prefs); }},
        {"a FIFO where the settings file should be",
         [&] {
             // The parent folder has to exist before the pipe can be made in it, as the loop
             // clears the whole settings folder before each row.
             std::filesystem::create_directories(std::filesystem::path(prefs).parent_path());
             ASSERT_EQ(0, ::mkfifo(prefs.c_str(), 0600));
         }},
    };
    // Stops at the folder because the test compares just the start of the message: find must give
    // 0.
    const std::string said = "Settings cannot be saved: \"" + home_.path() + "/Jexar/";
    for (const auto& row : rows) {
        // Takes away what the previous row put there, be it a file, a folder or a pipe. A path
        // that does not exist is no error for remove_all.
        std::filesystem::remove_all(home_.path() + "/Jexar");
        row.make();
        CommandApp app;
        ASSERT_TRUE(app.init(record_)) << row.what;
        const std::string text = app.lastErrorBarText().cString();
        EXPECT_EQ(0u, text.find(said)) << row.what << ": " << text;
        // Searching again from position 1 finds a second copy of the sentence, if the message was
        // added twice.
        EXPECT_EQ(std::string::npos, text.find(said, 1)) << row.what << ": " << text;
        EXPECT_NE(std::string::npos, text.find("Changes to settings will be lost when the program quits.")) << text;
        ASSERT_NE(nullptr, app.rootWidget());
        ASSERT_NE(nullptr, app.rootWidget()->getModalLayer()) << row.what << ": the bar is not on screen";
        EXPECT_EQ(app.rootWidget()->getModalLayer(), app.errorBar()->getParent());
        // About the program: a unit's coming and going leaves it shown.
        for (KaUIEvent e : {KaUIEvent::DeviceOpened, KaUIEvent::UnitReady, KaUIEvent::DeviceClosed, KaUIEvent::DeviceOpened})
            app.postUIEvent(uiEvent(e, e == KaUIEvent::DeviceOpened ? dict({{"product_id", JxVariant(uint32_t(0x210007))}}) : JxVariant()));
        app.processUIEvents();
        app.processUIEvents();
        // Still attached to the modal layer after a unit has been opened, closed and opened again.
        EXPECT_EQ(app.rootWidget()->getModalLayer(), app.errorBar()->getParent()) << row.what;
        app.exit();   // quits without a fault
    }
    std::filesystem::remove_all(home_.path() + "/Jexar");
}

TEST_F(AppCommands, AnswersQueueTheWorkersImportsAndCancel) {
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    // These are results of a closed box, not the ids of its buttons, which are 6 and 7 in the next
    // test.
    constexpr int32_t kYes = 2, kNo = 3;
    // Allocates the data the way a real question does. The test does not free it, as it passes to
    // msgBoxCompleted with the call.
    auto data = [](std::initializer_list<std::pair<const char*, JxVariant>> e) { return new JxVariant(dict(e)); };

    // No with a valid path: the count of two jobs below shows that this answer queued nothing.
    app.msgBoxCompleted(1, kNo, false, data({{"filePath", JxVariant("/tmp/a.json")}}));
    app.msgBoxCompleted(1, kYes, false,
                        data({{"filePath", JxVariant("/tmp/a.json")}, {"setlist", JxVariant(int32_t(1))},
                              {"preset", JxVariant(int32_t(126))}}));
    app.msgBoxCompleted(2, kYes, false, data({{"filePath", JxVariant("/tmp/s.json")}}));
    app.msgBoxCompleted(2, kYes, false, nullptr);   // no user data: nothing
    // Queued reports arrive as event 1 with the worker's arguments.
    for (int i = 0; i < 200 && app.queued.size() < 2; ++i) drain(app, {});
    ASSERT_EQ(2u, app.queued.size());
    EXPECT_EQ(KaLibrarianWorker::kOpImportPresets, app.queued[0]["operation"].toInt32());
    // One preset is sent as a range of one, with first and last both 126, in the setlist that the
    // answer's data named.
    EXPECT_EQ(1u, app.queued[0]["setlist"].toUInt32());
    EXPECT_EQ(126u, app.queued[0]["first"].toUInt32());
    EXPECT_EQ(126u, app.queued[0]["last"].toUInt32());
    EXPECT_EQ(KaLibrarianWorker::kOpImportSetlist, app.queued[1]["operation"].toInt32());
    // The answer for the setlist file named no target, and the job carries setlist 0.
    EXPECT_EQ(0u, app.queued[1]["setlist"].toUInt32());

    // Yes to the quit question cancels and quits once the cancellation is reported.
    app.msgBoxCompleted(3, kNo, false, nullptr);
    EXPECT_FALSE(app.quitAfterCancel);
    // The flag is set during this call, while the request to cancel travels as an event and turns
    // up in the drain that follows. This question needs no data, unlike the setlist one above.
    app.msgBoxCompleted(3, kYes, false, nullptr);
    EXPECT_TRUE(app.quitAfterCancel);
    const std::vector<KaUIEvent> handled = drain(app, {});
    EXPECT_NE(handled.end(), std::find(handled.begin(), handled.end(), KaUIEvent::LibraryCancelRequested));
}

// Each question answered as a person does, by Return on its box (its Yes):
// the file is imported and the quit goes ahead.
TEST_F(AppCommands, ReturnOnEachQuestionDoesWhatItsYesSays) {
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    // Set before the files are opened, because a preset file asks nothing while the indexes are
    // -1.
    librarian_->currentSetlist = 1;
    librarian_->currentPreset = 7;
    const std::string preset = writeFile("p.json", R"({"schema": "JxPreset", "data": {}})");
    const std::string setlist = writeFile("s.json", R"({"schema": "JxSetlist", "data": {}})");
    drain(app, {uiEvent(KaUIEvent::OpenFile, JxVariant(preset.c_str())), uiEvent(KaUIEvent::OpenFile, JxVariant(setlist.c_str()))});
    // A running operation makes mayQuit() refuse and ask the third question, after those for the
    // preset and the setlist.
    app.libraryOperationRunning = true;
    EXPECT_FALSE(app.mayQuit());
    ASSERT_EQ(3u, app.questions.size());
    for (const Question& q : app.questions) {
        SCOPED_TRACE(q.id);
        const std::vector<int32_t>& offered = McDialog::buttonIds(q.buttons);
        EXPECT_EQ((std::vector<int32_t>{6, 7}), offered) << "not Yes and No";
        // Goes the way of a key press: enterControl names the button that Return presses, and
        // resultForControl turns it into the result that msgBoxCompleted expects. The data is a
        // new copy, since askQuestion freed the original.
        app.msgBoxCompleted(q.id, McDialog::resultForControl(McDialog::enterControl(q.buttons), q.buttons), false,
                            q.data.isNull() ? nullptr : new JxVariant(q.data));
    }
    // The quit waits for the cancel, which the drain below may already see end.
    EXPECT_TRUE(app.quitAfterCancel);
    // The reports may take several rounds to arrive. The loop ends with the second one and gives
    // up after 200 rounds, so a lost job fails the test and does not hang it.
    for (int i = 0; i < 200 && app.queued.size() < 2; ++i) drain(app, {});
    ASSERT_EQ(2u, app.queued.size());
    EXPECT_EQ(KaLibrarianWorker::kOpImportPresets, app.queued[0]["operation"].toInt32());
    // The 7 set on the librarian has come through the question's data and the answer into the job.
    EXPECT_EQ(7u, app.queued[0]["first"].toUInt32());
    EXPECT_EQ(KaLibrarianWorker::kOpImportSetlist, app.queued[1]["operation"].toInt32());
}

TEST_F(AppCommands, AssignmentReportsReloadOrHandOnTheChangedRecord) {
    std::vector<std::string> log;
    RecordingAssignments* data = nullptr;
    // Set before init(), which is when the application asks for its assignment data. The log is
    // declared ahead of the application and so outlives it.
    kaAppFactories().assignData = [&](IKaEditorHost*) -> IKaAssignmentData* {
        data = new RecordingAssignments(&log);
        return data;
    };
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    ASSERT_NE(nullptr, data);
    // The value is 3 in each report and reappears at the end of the footswitch log lines.
    auto report = [](const char* what, const char* group, const char* param) {
        return dict({{"what", JxVariant(what)}, {"groupID", JxVariant(group)}, {"paramID", JxVariant(param)},
                     {"value", JxVariant(int32_t(3))}});
    };
    const std::vector<KaUIEvent> handled =
        drain(app, {uiEvent(KaUIEvent::LibrarianNotification, report("EditBuffer_PresetContentsDidChange", "", "")),
                    uiEvent(KaUIEvent::LibrarianNotification, report("EditBuffer_KasmoSignalFlowDidChange", "", "")),
                    uiEvent(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", "footswitch", "fs1.label")),
                    uiEvent(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", "footswitch", "unchanged")),
                    uiEvent(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", "controller", "exp1.min")),
                    uiEvent(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", "block0", "Gain")),
                    uiEvent(KaUIEvent::LibrarianNotification, report("Librarian_KasmoPresetChanged", "footswitch", "x"))});
    // Seven reports leave five entries. The parameter of "block0" belongs to neither assignment
    // group, and the last report has another "what", so its group "footswitch" does not count.
    EXPECT_EQ((std::vector<std::string>{"reload", "reload", "footswitch fs1.label 3", "footswitch unchanged 3",
                                        "controller exp1.min"}),
              log);
    // AssignmentChanged comes at once, inside the notification that caused it.
    const KaUIEvent n = KaUIEvent::LibrarianNotification, changed = KaUIEvent::AssignmentChanged;
    // Seven notifications and two changes: one after the third report and one after the fifth. The
    // fourth, "unchanged", returned false and so sends nothing on.
    EXPECT_EQ((std::vector<KaUIEvent>{n, n, n, changed, n, n, changed, n, n}), handled);
    ASSERT_EQ(2u, app.assignmentEvents.size());
    // Compared as addresses: the event must point to the very record that the assignment data
    // returned, not to a copy.
    EXPECT_EQ(jxPointerVariant(&data->footswitchRecord).toUInt64(), app.assignmentEvents[0]["object"].toUInt64());
    EXPECT_EQ("lbl", std::string(app.assignmentEvents[0]["attrID"].toString().cString()));
    EXPECT_EQ("fs1.label", std::string(app.assignmentEvents[0]["paramID"].toString().cString()));
    EXPECT_EQ("min", std::string(app.assignmentEvents[1]["attrID"].toString().cString()));
}

TEST_F(AppCommands, ConnectSetsTheWorkersModelToTheUnits) {
    CommandApp app;
    ASSERT_TRUE(app.init(record_));
    // The model that the worker has before a unit is opened. The unit below reports another one,
    // so the change can be seen.
    EXPECT_EQ(0x210007u, app.worker()->modelId());
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, dict({{"product_id", JxVariant(uint32_t(0x210008))}, {"device", JxVariant(uint32_t(3))}}))});
    // The status 0 reports a successful connection. No drain follows, so the worker must have the
    // unit's model by the time this call returns.
    app.notify("EdLib_Connect", JxVariant(int32_t(0)), 0);
    EXPECT_EQ(0x210008u, app.worker()->modelId());
}

}  // namespace
