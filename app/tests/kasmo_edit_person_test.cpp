// The program used as a person uses it: the test runner on a display of its
// own and on the real clock, driven by xdotool alone (pointer and keys), the
// unit asked about through the control socket, a picture kept of every step
// once one failed. Like a person, the test acts once the program has answered
// the step before (the runner's "idle") and looks at the screen then, once.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

namespace {

using programtest::Control;
using programtest::Screen;
using programtest::ShownWindow;
using testsupport::runCommand;

using programtest::kContentHeight;
using programtest::kContentWidth;

bool red(int r, int g, int b) { return r > 180 && g < 80 && b < 80; }
bool barBlue(int r, int g, int b) { return r < 90 && g > 140 && b > 200; }
// The connecting bar's track (dark slate) or fill.
bool barShown(int r, int g, int b) { return barBlue(r, g, b) || (r >= 40 && r <= 64 && g >= 46 && g <= 68 && b >= 56 && b <= 80); }
bool light(int r, int g, int b) { return r > 140 && g > 140 && b > 140; }
// A slider's thumb: brighter than its filled track.
bool thumbRed(int r, int g, int b) { return r > 200 && g < 110 && b < 110; }

class Person {
public:
    Person(const std::string& display, Control& control) : display_(display), control_(control) {}

    // Once the program has answered (uiOnly: its UI thread has, while a
    // unit's connect runs on).
    void settle(bool uiOnly = false) { EXPECT_EQ("ok", control_.idle(uiOnly)); }
    // What the display shows then, looked at once.
    bool see(const std::function<bool(const Screen&)>& probe, bool uiOnly = false) {
        settle(uiOnly);
        Screen s(display_, kContentWidth, kContentHeight);
        return s.ok() && probe(s);
    }
    std::string mainWindow() {
        for (const ShownWindow& w : programtest::shownWindows(display_))
            if (w.name == "Kasmo Edit" && w.width >= kContentWidth) return w.id;
        return "";
    }
    // A visible window by exact name, or (name "") a message box of at least
    // that height: untitled or titled with the program's name, narrower than
    // the unit window.
    ShownWindow window(const std::string& name, int minHeight = 0) {
        for (const ShownWindow& w : programtest::shownWindows(display_)) {
            if (!name.empty() && w.name == name) return w;
            if (name.empty() && (w.name.empty() || w.name == "Kasmo Edit") && w.height >= minHeight &&
                w.width < kContentWidth)
                return w;
        }
        return ShownWindow{};
    }
    // Once the program has answered: the window shown, or not.
    bool shown(const std::string& name, ShownWindow* out = nullptr, int minHeight = 0) {
        settle();
        const ShownWindow found = window(name, minHeight);
        if (out) *out = found;
        return !found.id.empty();
    }
    bool gone(const std::string& name) {
        settle();
        return window(name).id.empty();
    }
    // From now on every act ends with the check that the inspector shows
    // the unit's value of every parameter it shows, for the block in slot
    // (unit -1: no unit to agree with).
    void watch(int unit, int slot) {
        unit_ = unit;
        slot_ = slot;
    }
    // One act of the person (xdotool's arguments), then what the window
    // shows checked against the unit once the program has answered it
    // (uiOnly: its UI thread has).
    void act(const std::string& xdotoolArgs, bool uiOnly = false) {
        programtest::xdotool(display_, xdotoolArgs);
        settle(uiOnly);
        if (unit_ < 0) return;
        EXPECT_EQ("", programtest::inspectorDisagrees(control_, unit_, slot_))
            << "the window disagrees with unit " << unit_ << "'s slot " << slot_ << " after: " << xdotoolArgs;
    }
    // Each act once the program has answered the one before.
    void click(int x, int y) { act("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
    // Pressed at one point, moved in steps (each once the program has taken
    // the one before, so none is merged with another), released at the other.
    void drag(int x0, int y0, int x1, int y1) {
        programtest::xdotool(display_, "mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1");
        settle();
        for (int i = 1; i <= 8; ++i) {
            const int x = x0 + (x1 - x0) * i / 8, y = y0 + (y1 - y0) * i / 8;
            programtest::xdotool(display_, "mousemove " + std::to_string(x) + " " + std::to_string(y));
            settle(true);
        }
        act("mouseup 1");
    }
    void keys(const std::string& window, const std::string& keys) { act("windowfocus --sync " + window + " key " + keys); }
    void type(const std::string& window, const std::string& text) {
        act("windowfocus --sync " + window + " type --delay 20 '" + text + "'");
    }
    // A picture of the step only once something failed (or failsNow: the
    // check that follows will), or with KASMO_PERSON_SHOTS set: a full-screen
    // PNG per step is most of what the test itself costs.
    void shot(const std::string& name, bool failsNow = false) {
        if (!failsNow && !::testing::Test::HasFailure() && !std::getenv("KASMO_PERSON_SHOTS")) return;
        EXPECT_TRUE(programtest::keepDisplayShot(display_, "person_" + name));
    }

private:
    std::string display_;
    Control& control_;
    int unit_ = -1, slot_ = 0;
};

// Every parameter of every block the unit holds, by "slot.index".
std::map<std::string, std::string> unitParams(Control& control, int unit) {
    std::map<std::string, std::string> out;
    for (int slot = 0; slot < 12; ++slot) {
        if (control.ask("model " + std::to_string(unit) + " " + std::to_string(slot)) == "ok none") continue;
        for (int i = 0; i < 64; ++i) {
            const std::string key = std::to_string(slot) + " " + std::to_string(i);
            const std::string v = control.ask("param " + std::to_string(unit) + " " + key);
            if (v.rfind("ok ", 0) != 0) break;
            out[key] = v.substr(3);
        }
    }
    return out;
}

int librarianRequests(Control& control, int unit) {
    const std::string r = control.ask("requests " + std::to_string(unit));
    int editor = 0, librarian = 0;
    std::sscanf(r.c_str(), "ok %d %d", &editor, &librarian);
    return librarian;
}

// The device area's status line ("No device connected"), grey: no unit is no fault.
bool statusGrey(int r, int g, int b) { return r > 120 && g > 120 && b > 130 && b - r < 40; }
bool noDevice(const Screen& s) { return s.count(235, 330, 400, 20, statusGrey) > 20 && s.count(235, 330, 400, 20, red) == 0; }
// The librarian area's list with its rows' names.
bool areasShown(const Screen& s) { return s.count(12, 48, 236, 200, light) > 200; }

// The content y of a row of the librarian pane's list.
int listRow(int row) { return 69 + 20 * row; }

// A tab of the librarian pane by its key: true once the list shows other rows.
bool switchList(Person& person, const std::string& display, const std::string& main, const std::string& key) {
    const auto listDigest = [&] {
        Screen s(display, kContentWidth, kContentHeight);
        return s.digest(12, 48, 236, 200);
    };
    person.settle();
    const uint64_t before = listDigest();
    person.keys(main, key);
    return listDigest() != before;
}

// The File menu's item at a row of the menu (GTK draws the bar and the menu).
void fileMenu(Person& person, const Screen& s, int itemY) {
    person.settle();
    const uint64_t closed = s.digest(4, 20, 250, 150);
    person.click(s.screenX(19), s.menuY(12));
    // The open menu covers the top of the librarian area.
    EXPECT_TRUE(person.see([&](const Screen& t) { return t.digest(4, 20, 250, 150) != closed; }))
        << "the File menu did not open";
    person.click(s.screenX(84), s.menuY(itemY));
}

TEST(KasmoEditPerson, PlugEditUndoBackUpRestoreAndQuit) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-person");
    ASSERT_TRUE(on.start());
    const std::string& display = on.display;
    const testsupport::TempFolder& home = on.home;
    Control& control = on.control;
    const std::filesystem::path backups = std::filesystem::path(home.path()) / "Documents/Jexar/Kasmo/Backups";

    Person person(display, control);

    // 1. No unit: the device area says so. Plugged: the bar runs,
    //    then the librarian and editor areas.
    const bool noDeviceSeen = person.see(noDevice);
    person.shot("1_no_device", !noDeviceSeen);
    ASSERT_TRUE(noDeviceSeen) << "no device line";
    // Its services start 3 s late, so the bar is seen running.
    ASSERT_EQ("ok 0", control.ask("plug wired slow"));
    // The bar's fill grows with the unit's start-up, so at first only its
    // track may show: the bar is there when track and fill cover it.
    EXPECT_TRUE(person.see([](const Screen& s) { return s.count(335, 360, 200, 8, barShown) > 1200; }, true))
        << "no connecting bar";
    person.shot("1_connecting");
    ASSERT_TRUE(person.see(areasShown)) << "the areas did not appear; the unit served " << control.ask("requests 0");
    person.shot("1_areas");
    const std::string main = person.mainWindow();
    ASSERT_FALSE(main.empty());

    // 2. A block clicked in the chain ("sfvx" at 260, 52 of the content,
    //    50 px columns, input first): the notch under the chain follows the
    //    click. Another block first, then the amplifier (the unit's slot 6),
    //    whose pane's first slider is dragged.
    auto notchUnder = [](int column) {
        return [column](const Screen& s) {
            return s.count(260 + column * 50 + 16, 176, 18, 10, [](int r, int g, int b) { return r + g + b > 300; }) > 6;
        };
    };
    for (int column : {5, 6}) {
        {
            Screen s(display, kContentWidth, kContentHeight);
            programtest::xdotool(display, "windowfocus --sync " + main);
            // The chain's columns are the unit's slots.
            person.watch(0, column);
            person.click(s.screenX(260 + column * 50 + 25), s.screenY(52 + 75));
        }
        EXPECT_TRUE(person.see(notchUnder(column))) << "a click on the chain's column " << column << " selected nothing";
    }
    person.shot("2_block_clicked");
    const auto before = unitParams(control, 0);
    int thumbX = -1;
    ASSERT_TRUE(person.see([&](const Screen& s) {
        thumbX = s.meanX(262, 300, 340, thumbRed);
        return thumbX > 0;
    })) << "no slider in the parameter pane";
    {
        Screen s(display, kContentWidth, kContentHeight);
        // The window a person works in has the keyboard focus.
        programtest::xdotool(display, "windowfocus --sync " + main);
        person.drag(s.screenX(thumbX), s.screenY(300), s.screenX(thumbX - 60), s.screenY(300));
    }
    std::string changed;
    for (const auto& [key, value] : unitParams(control, 0))
        if (before.count(key) && before.at(key) != value) changed = key;
    EXPECT_FALSE(changed.empty()) << "the unit holds no new value after a drag from content x " << thumbX;
    // Redo gives the value the drag ended on.
    const std::string newValue = changed.empty() ? "" : unitParams(control, 0)[changed];
    person.shot("2_slider_dragged");

    // 3. Undo in the header: the old value on the unit and the slider; redo offered.
    if (!changed.empty()) {
        Screen s(display, kContentWidth, kContentHeight);
        person.click(s.screenX(827), s.screenY(26));
        EXPECT_EQ("ok " + before.at(changed), control.ask("param 0 " + changed))
            << "undo did not give the unit its old value";
        EXPECT_TRUE(person.see([&](const Screen& t) { return std::abs(t.meanX(262, 300, 340, thumbRed) - thumbX) <= 2; }))
            << "the slider did not go back";
        EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));
        person.shot("3_undone");
        person.click(s.screenX(853), s.screenY(26));
        EXPECT_EQ("ok " + newValue, control.ask("param 0 " + changed)) << "redo was not offered";
        EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));
        person.shot("3_redone");
    }

    // The global EQ dialog, run modally from its menu command, ends on its keys.
    person.keys(main, "ctrl+g");
    EXPECT_TRUE(person.shown("Global EQ")) << "Ctrl+G opened no global EQ dialog";
    person.shot("3_global_eq");
    if (ShownWindow eq = person.window("Global EQ"); !eq.id.empty()) person.keys(eq.id, "shift+ctrl+g");
    EXPECT_TRUE(person.gone("Global EQ")) << "Shift+Ctrl+G did not close the global EQ dialog";

    // 4. The User list (U in the librarian pane), a preset selected, F2, a
    //    new name, Return: the unit's preset has that name.
    {
        Screen s(display, kContentWidth, kContentHeight);
        // A click on the selected row would arm its rename, which a slow
        // machine opens before U arrives: the focus goes to the list through
        // another row.
        person.click(s.screenX(120), s.screenY(listRow(1)));
        EXPECT_TRUE(switchList(person, display, main, "u")) << "U did not bring the User list";
        person.click(s.screenX(120), s.screenY(listRow(2)));
        person.keys(main, "F2 ctrl+a");
        person.type(main, "Person Renamed");
        person.keys(main, "Return");
    }
    std::string renamed;
    for (int setlist = 0; setlist < 2 && renamed.empty(); ++setlist)
        for (int p = 0; p < 128; ++p)
            if (control.ask("slot 0 " + std::to_string(setlist) + " " + std::to_string(p)) == "ok Person Renamed") {
                renamed = std::to_string(setlist) + " " + std::to_string(p);
                break;
            }
    EXPECT_FALSE(renamed.empty()) << "no preset of the unit has the new name";
    EXPECT_EQ("1 2", renamed) << "not the User list's third preset";
    person.shot("4_renamed");

    // 5. The Impulses list (I), a slot emptied with Clear (the runner's units
    //    have every slot filled), then Import, the WAV's path typed into the
    //    file chooser, Return: the slot holds the file.
    const std::string wav = home.path() + "/PersonIR.wav";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 1 " + testsupport::shellQuote(wav) + " synth 0.5 sine 440").status);
    {
        Screen s(display, kContentWidth, kContentHeight);
        EXPECT_TRUE(switchList(person, display, main, "i")) << "I did not bring the Impulses list";
        person.click(s.screenX(120), s.screenY(listRow(4)));
        person.click(s.screenX(228), s.screenY(590));
        ShownWindow question;
        const bool asked = person.shown("", &question, 100);
        person.shot("5_clear_question", !asked);
        ASSERT_TRUE(asked) << "Clear asked nothing";
        person.click(question.x + question.width - 144, question.y + 114);
        EXPECT_EQ("ok empty", control.ask("ir 0 4")) << "slot 5 not emptied";
        person.click(s.screenX(120), s.screenY(listRow(4)));
        person.click(s.screenX(46), s.screenY(590));
    }
    ShownWindow chooser;
    ASSERT_TRUE(person.shown("Import Impulse File(s)", &chooser)) << "Import opened no file chooser";
    person.shot("5_file_chooser");
    // The location entry first, so no key of the path goes to the list.
    person.keys(chooser.id, "ctrl+l");
    person.type(chooser.id, wav);
    person.shot("5_typed");
    person.keys(chooser.id, "Return");
    // GTK checks the typed file before it answers; idle waits for that too.
    EXPECT_TRUE(person.gone("Import Impulse File(s)")) << "Return did not take the typed path";
    EXPECT_EQ("ok PersonIR", control.ask("ir 0 4"));
    person.shot("5_imported");

    // 6. File, Create Backup, Start: the rows run and finish; the backup
    //    restores onto a fresh unit.
    {
        Screen s(display, kContentWidth, kContentHeight);
        fileMenu(person, s, 190);
    }
    ShownWindow dialog;
    ASSERT_TRUE(person.shown("Create Backup", &dialog)) << "no backup dialog";
    person.shot("6_backup_dialog");
    // Start: the rows run while the backup goes on, then finish.
    person.act("mousemove --sync " + std::to_string(dialog.x + 415) + " " + std::to_string(dialog.y + 277) + " click 1",
               true);
    person.shot("6_backup_running");
    person.settle();
    std::filesystem::path kab;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(backups, ec))
        if (e.path().extension() == ".kab") kab = e.path();
    EXPECT_FALSE(kab.empty()) << "no backup in " << backups;
    ShownWindow box;
    EXPECT_TRUE(person.shown("", &box, 100)) << "no report of the finished backup";
    person.shot("6_backup_finished");
    if (!box.id.empty()) person.keys(box.id, "Return");
    EXPECT_TRUE(person.gone("Create Backup"));

    // A fresh unit takes the window; the backup goes onto it.
    person.watch(-1, 0);
    EXPECT_EQ("ok", control.ask("unplug 0"));
    EXPECT_TRUE(person.see(noDevice));
    ASSERT_EQ("ok 1", control.ask("plug wired"));
    ASSERT_TRUE(person.see(areasShown)) << "the fresh unit's areas did not appear";
    // The window keeps the block it showed.
    person.watch(1, 6);
    const int requestsBefore = librarianRequests(control, 1);
    {
        Screen s(display, kContentWidth, kContentHeight);
        fileMenu(person, s, 215);
    }
    ASSERT_TRUE(person.shown("Restore From Backup", &dialog)) << "no restore dialog";
    person.shot("6_restore_dialog");
    person.click(dialog.x + 415, dialog.y + 355);
    ShownWindow question;
    ASSERT_TRUE(person.shown("", &question, 100)) << "no question before the restore";
    person.click(question.x + question.width - 144, question.y + 114);
    EXPECT_TRUE(person.shown("", nullptr, 100) && person.window("", 100).id != question.id)
        << "no report of the finished restore";
    person.shot("6_restored");
    if (ShownWindow done = person.window("", 100); !done.id.empty()) person.keys(done.id, "Return");
    EXPECT_GT(librarianRequests(control, 1), requestsBefore + 100) << "nothing was written to the fresh unit";
    EXPECT_EQ("ok Person Renamed", control.ask("slot 1 1 2"));
    EXPECT_EQ("ok PersonIR", control.ask("ir 1 4"));
    EXPECT_TRUE(person.gone("Restore From Backup"));

    // 7. Ctrl+Q ends the program with status 0.
    programtest::xdotool(display, "windowfocus --sync " + person.mainWindow() + " key ctrl+q");
    EXPECT_EQ(0, on.runner->waitExit());
}

}  // namespace
