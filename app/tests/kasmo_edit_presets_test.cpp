// Presets kept the ways a player keeps them, by keys and pointer alone on
// the test runner: Save Preset and Save Preset As, a copy pasted into the
// other setlist, a preset and a setlist exported and imported again, one
// exported over a file, and a preset file handed to the program at its
// start. After each the unit is asked what it holds, and the header and the
// inspector must agree with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "ModelBrowser.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

namespace {

using programtest::Control;
using programtest::Screen;
using programtest::ShownWindow;

constexpr int kPresetsWidth = 870;
constexpr int kPresetsHeight = 640;

// The header's number of a preset index: "01A" for 0, "01B" for 1.
std::string presetNumber(int preset) {
    const int bank = preset / 4 + 1;
    return std::string(1, char('0' + bank / 10 % 10)) + char('0' + bank % 10) + char('A' + preset % 4);
}

class Player {
public:
    explicit Player(programtest::RunnerOnDisplay& on) : on_(on), control_(on.control) {}

    std::string ask(const std::string& line) { return control_.ask(line); }
    void settle() { ASSERT_EQ("ok", control_.idle()); }
    void xdo(const std::string& args) {
        programtest::xdotool(on_.display, args);
        settle();
    }
    void click(int x, int y) { xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
    void keys(const std::string& window, const std::string& keys) { xdo("windowfocus --sync " + window + " key " + keys); }
    void type(const std::string& window, const std::string& text) {
        xdo("windowfocus --sync " + window + " type --delay 20 '" + text + "'");
    }
    // A shown window by exact name, or (name "") a message box: untitled or
    // titled with the program's name, lower than the unit window (a long
    // question is wider).
    ShownWindow window(const std::string& name) {
        for (const ShownWindow& w : programtest::shownWindows(on_.display)) {
            if (!name.empty() && w.name == name) return w;
            if (name.empty() && (w.name.empty() || w.name == "Kasmo Edit") && w.height >= 100 &&
                w.height < kPresetsHeight && w.width > 100)
                return w;
        }
        return ShownWindow{};
    }
    std::string main() {
        for (const ShownWindow& w : programtest::shownWindows(on_.display))
            if (w.name == "Kasmo Edit" && w.width >= kPresetsWidth) return w.id;
        return "";
    }
    // A point of the unit window's content on the screen.
    std::pair<int, int> at(int x, int y) {
        Screen s(on_.display, kPresetsWidth, kPresetsHeight);
        return {s.screenX(x), s.screenY(y)};
    }
    void clickContent(int x, int y) {
        const auto [sx, sy] = at(x, y);
        click(sx, sy);
    }
    // The librarian pane's tab (0 Factory, 1 User) and a row of its list.
    void tab(int setlist) { clickContent(47 + 82 * setlist, 21); }
    void row(int preset) { clickContent(120, 69 + 20 * preset); }
    // The question now shown answered by Return (its Yes); false when none is shown.
    bool answerYes() {
        const ShownWindow box = window("");
        if (box.id.empty()) return false;
        keys(box.id, "Return");
        return true;
    }
    // A file chooser's path typed into its location and taken.
    bool choose(const std::string& title, const std::string& path, bool saving) {
        const ShownWindow chooser = window(title);
        if (chooser.id.empty()) return false;
        if (saving) keys(chooser.id, "ctrl+a");
        else keys(chooser.id, "ctrl+l");
        type(chooser.id, path);
        keys(chooser.id, "Return");
        return window(title).id.empty();
    }
    // "" when the header shows what the unit plays (its number, name and
    // modified mark) and the inspector the unit's values of the block in
    // slot; else what differs.
    std::string disagreement(int slot, int unit = 0) {
        const std::string u = std::to_string(unit);
        std::string out;
        int setlist = -1, preset = -1;
        std::sscanf(ask("location " + u).c_str(), "ok %d %d", &setlist, &preset);
        const auto differs = [&](const std::string& what, const std::string& shown, const std::string& unit) {
            if (shown != unit) out += what + ": shown " + shown + ", the unit " + unit + "; ";
        };
        differs("number", ask("shown number"), "ok " + presetNumber(preset));
        differs("name", ask("shown preset"), ask("preset " + u));
        differs("modified", ask("shown modified"), ask("modified " + u));
        if (const std::string params = programtest::inspectorDisagrees(control_, unit, slot); !params.empty())
            out += "inspector: " + params;
        return out;
    }
    // File menu's item at itemY of the menu bar (190 Create Backup, 215 Restore From Backup).
    void fileMenu(int itemY) {
        Screen s(on_.display, kPresetsWidth, kPresetsHeight);
        click(s.screenX(19), s.menuY(12));
        click(s.screenX(84), s.menuY(itemY));
    }
    void shot(const std::string& name) {
        if (::testing::Test::HasFailure() || std::getenv("KASMO_PERSON_SHOTS"))
            programtest::keepDisplayShot(on_.display, "presets_" + name);
    }

private:
    programtest::RunnerOnDisplay& on_;
    Control& control_;
};

// The block the tests edit: the amplifier, the unit's slot 6 and the
// chain's column 6.
constexpr int kAmpSlot = 6;

// Every parameter of the unit's block in slot, as the unit holds them.
std::string blockValues(Player& p, int unit, int slot) {
    std::string out;
    for (int i = 0; i < 64; ++i) {
        const std::string v = p.ask("param " + std::to_string(unit) + " " + std::to_string(slot) + " " + std::to_string(i));
        if (v.rfind("ok ", 0) != 0) break;
        out += v.substr(3) + " ";
    }
    return out;
}

// The amplifier clicked in the chain: the inspector shows its parameters.
void selectAmp(Player& p) { p.clickContent(260 + kAmpSlot * 50 + 25, 52 + 75); }

// A slider's thumb: brighter than its filled track.
bool ampThumb(int r, int g, int b) { return r > 200 && g < 110 && b < 110; }

// An edit as a player makes it: the amplifier clicked in the chain, its
// pane's first slider dragged by dx. False when no slider showed.
bool editAmp(Player& p, programtest::RunnerOnDisplay& on, int dx) {
    selectAmp(p);
    int thumbX = -1;
    {
        Screen s(on.display, kPresetsWidth, kPresetsHeight);
        thumbX = s.meanX(262, 300, 340, ampThumb);
    }
    if (thumbX < 0) return false;
    const auto [x0, y] = p.at(thumbX, 300);
    programtest::xdotool(on.display, "mousemove " + std::to_string(x0) + " " + std::to_string(y) + " mousedown 1");
    p.settle();
    for (int i = 1; i <= 8; ++i) {
        programtest::xdotool(on.display, "mousemove " + std::to_string(x0 + dx * i / 8) + " " + std::to_string(y));
        if (on.control.idle(true) != "ok") return false;
    }
    p.xdo("mouseup 1");
    return true;
}

bool startWithUnit(programtest::RunnerOnDisplay& on, Player& p, const std::vector<std::string>& args = {}) {
    if (!on.start(KASMO_EDIT_RUNNER, args)) return false;
    if (on.control.ask("plug wired") != "ok 0") return false;
    p.settle();
    return !p.main().empty();
}

TEST(KasmoEditPresets, SavePresetAndSavePresetAsStoreWhatThePlayerHears) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-save");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    const std::string main = p.main();
    const int slot = kAmpSlot;

    // Save Preset keeps the edit where it came from.
    ASSERT_TRUE(editAmp(p, on, -60)) << "no slider for the amplifier";
    ASSERT_EQ("ok true", p.ask("modified 0"));
    p.keys(main, "ctrl+s");
    EXPECT_EQ("ok false", p.ask("modified 0")) << "Ctrl+S saved nothing";
    EXPECT_EQ("ok 0 0", p.ask("location 0"));
    EXPECT_EQ("", p.disagreement(slot)) << "after Ctrl+S";
    p.shot("1_saved");

    // Save Preset As: onto an occupied slot of the other setlist (User 01C),
    // answered Yes by Return.
    ASSERT_TRUE(editAmp(p, on, 40));
    const std::string edited = blockValues(p, 0, slot);
    p.keys(main, "ctrl+shift+s");
    ShownWindow save = p.window("Save To Library");
    ASSERT_FALSE(save.id.empty()) << "Ctrl+Shift+S opened no Save To Library";
    // A name with a character the unit shows as "?": the header must show the unit's name.
    p.type(save.id, "Amp;Cab");
    p.click(save.x + 16 + 144 + 72, save.y + 56);   // User
    p.click(save.x + 116, save.y + 78 + 20 * 2 + 10);   // 01C
    p.click(save.x + 256, save.y + 453);   // Save
    p.shot("2_replace_question");
    ASSERT_TRUE(p.answerYes()) << "Save asked nothing before replacing User 01C";
    EXPECT_TRUE(p.window("Save To Library").id.empty()) << "Yes left the dialog open";
    EXPECT_EQ("ok Amp?Cab", p.ask("slot 0 1 2")) << "User 01C was not replaced";
    EXPECT_EQ("ok false", p.ask("modified 0")) << "the saved edit still counts as unsaved";
    EXPECT_EQ(edited, blockValues(p, 0, slot)) << "the save changed what the unit plays";
    EXPECT_EQ("", p.disagreement(slot)) << "after Save Preset As onto User 01C";
    p.shot("2_saved_as");

    // Onto Factory 01D, answered No: the dialog stays and the slot is kept;
    // then the slot the preset came from, saved without a question.
    ASSERT_TRUE(editAmp(p, on, -30));
    p.keys(main, "ctrl+shift+s");
    save = p.window("Save To Library");
    ASSERT_FALSE(save.id.empty());
    p.click(save.x + 16 + 72, save.y + 56);   // Factory
    p.click(save.x + 116, save.y + 78 + 20 * 3 + 10);   // 01D
    p.click(save.x + 256, save.y + 453);
    const ShownWindow box = p.window("");
    ASSERT_FALSE(box.id.empty()) << "no question before replacing Factory 01D";
    p.keys(box.id, "Escape");
    EXPECT_FALSE(p.window("Save To Library").id.empty()) << "No closed the dialog";
    EXPECT_EQ("ok S0P3", p.ask("slot 0 0 3"));
    EXPECT_EQ("ok true", p.ask("modified 0"));
    int setlist = -1, preset = -1;
    std::sscanf(p.ask("location 0").c_str(), "ok %d %d", &setlist, &preset);
    save = p.window("Save To Library");
    p.click(save.x + 16 + 72 + 144 * setlist, save.y + 56);
    p.click(save.x + 116, save.y + 78 + 20 * preset + 10);
    p.click(save.x + 256, save.y + 453);
    EXPECT_TRUE(p.window("").id.empty()) << "the preset's own slot was asked about";
    EXPECT_TRUE(p.window("Save To Library").id.empty());
    EXPECT_EQ("ok false", p.ask("modified 0"));
    EXPECT_EQ("", p.disagreement(slot)) << "after Save Preset As onto its own slot";
    p.shot("3_saved_home");

    // Onto an empty slot (the unit's library has none until its panel
    // empties one): it is asked about like any other, and Yes stores the edit.
    ASSERT_EQ("ok", p.ask("clear 0 1 5"));
    p.settle();
    ASSERT_EQ("ok New Preset", p.ask("slot 0 1 5"));
    ASSERT_TRUE(editAmp(p, on, 30));
    const std::string name = p.ask("preset 0").substr(3);
    const std::string edit = blockValues(p, 0, slot);
    p.keys(main, "ctrl+shift+s");
    save = p.window("Save To Library");
    ASSERT_FALSE(save.id.empty());
    p.click(save.x + 16 + 144 + 72, save.y + 56);   // User
    p.click(save.x + 116, save.y + 78 + 20 * 5 + 10);   // 02B, empty
    p.click(save.x + 256, save.y + 453);
    p.shot("4_empty_question");
    ASSERT_TRUE(p.answerYes()) << "Save asked nothing before storing into the empty User 02B";
    EXPECT_TRUE(p.window("Save To Library").id.empty());
    EXPECT_EQ("ok " + name, p.ask("slot 0 1 5")) << "the empty slot did not take the preset";
    EXPECT_EQ("ok false", p.ask("modified 0"));
    EXPECT_EQ(edit, blockValues(p, 0, slot));
    EXPECT_EQ("", p.disagreement(slot)) << "after Save Preset As onto an empty slot";
    p.shot("4_saved_empty");
    EXPECT_EQ("ok", p.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

TEST(KasmoEditPresets, PasteExportAndImportLeaveThePlayedPresetAlone) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-files");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    const std::string main = p.main();
    const int slot = kAmpSlot;
    selectAmp(p);

    // User exported as a setlist and Factory 01B as a preset.
    const std::string kas = on.home.path() + "/User.kas";
    const std::string kap = on.home.path() + "/Factory01B.kap";
    p.tab(1);
    p.row(3);
    p.keys(main, "ctrl+alt+e");
    ASSERT_TRUE(p.choose("Export Setlist File", kas, true)) << "the setlist's chooser did not take the path";
    ASSERT_TRUE(std::filesystem::exists(kas)) << "no setlist file";
    p.tab(0);
    p.row(1);
    p.keys(main, "ctrl+e");
    ASSERT_TRUE(p.choose("Export Preset File", kap, true)) << "the preset's chooser did not take the path";
    ASSERT_TRUE(std::filesystem::exists(kap)) << "no preset file";
    p.shot("1_exported");

    // Factory 01C copied onto User 01A, then onto User 01B.
    for (int target : {0, 1}) {
        SCOPED_TRACE(target);
        p.tab(0);
        p.row(2);
        p.keys(main, "ctrl+c");
        p.tab(1);
        p.row(target);
        p.keys(main, "ctrl+v");
        ASSERT_TRUE(p.answerYes()) << "the paste asked nothing";
        EXPECT_EQ("ok S0P2", p.ask("slot 0 1 " + std::to_string(target)));
        EXPECT_EQ("ok 0 0", p.ask("location 0"));
        EXPECT_EQ("ok S0P0", p.ask("preset 0"));
        EXPECT_EQ("", p.disagreement(slot)) << "after a paste onto User " << presetNumber(target);
    }
    p.shot("2_pasted");

    // An unsaved edit outlives the imports into the other setlist.
    ASSERT_TRUE(editAmp(p, on, -60));
    const std::string edited = blockValues(p, 0, slot);
    ASSERT_EQ("ok true", p.ask("modified 0"));
    p.tab(1);
    p.row(3);
    p.keys(main, "ctrl+alt+i");
    ASSERT_TRUE(p.choose("Import Setlist File", kas, false)) << "the setlist's chooser did not take the path";
    ASSERT_TRUE(p.answerYes()) << "the setlist import asked nothing";
    p.shot("3_setlist_imported");
    EXPECT_EQ("ok S1P0", p.ask("slot 0 1 0")) << "the setlist was not imported";
    EXPECT_EQ("ok S1P1", p.ask("slot 0 1 1"));
    EXPECT_EQ("ok 0 0", p.ask("location 0")) << "the import switched the unit to another preset";
    EXPECT_EQ("ok true", p.ask("modified 0")) << "the import dropped the unsaved edit";
    EXPECT_EQ(edited, blockValues(p, 0, slot));
    EXPECT_EQ("", p.disagreement(slot)) << "after the setlist import";

    p.tab(1);
    p.row(3);
    p.keys(main, "ctrl+i");
    ASSERT_TRUE(p.choose("Import Preset File(s)", kap, false)) << "the preset's chooser did not take the path";
    ASSERT_TRUE(p.answerYes()) << "the preset import asked nothing";
    EXPECT_EQ("ok S0P1", p.ask("slot 0 1 3")) << "the preset was not imported";
    EXPECT_EQ("ok 0 0", p.ask("location 0"));
    EXPECT_EQ("ok true", p.ask("modified 0"));
    EXPECT_EQ(edited, blockValues(p, 0, slot));
    EXPECT_EQ("", p.disagreement(slot)) << "after the preset import";
    p.shot("4_preset_imported");
    EXPECT_EQ("ok", p.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// A preset exported by a name typed without its extension over a file of
// that name with it: the chooser asks about replacing that file (and the
// program counts as idle while it asks); Escape keeps it, Return replaces it.
TEST(KasmoEditPresets, AnExportOverAFileAsksAboutTheFileItWrites) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-replace");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    const std::string main = p.main();
    const std::string kap = on.home.path() + "/S1P3.kap";
    const auto content = [&] {
        std::ifstream in(kap, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    { std::ofstream(kap) << "old"; }
    p.tab(1);
    p.row(3);
    p.keys(main, "ctrl+e");
    ASSERT_FALSE(p.choose("Export Preset File", on.home.path() + "/S1P3", true)) << "saved over S1P3.kap unasked";
    const ShownWindow chooser = p.window("Export Preset File");
    ShownWindow question = p.window("");
    ASSERT_FALSE(question.id.empty()) << "no question before replacing S1P3.kap";
    p.shot("replace_1_asked");
    p.keys(question.id, "Escape");
    EXPECT_EQ("old", content()) << "the file was replaced though the question was escaped";
    EXPECT_FALSE(p.window("Export Preset File").id.empty()) << "the chooser went without its answer";

    p.keys(chooser.id, "Return");
    question = p.window("");
    ASSERT_FALSE(question.id.empty()) << "no question the second time";
    p.keys(question.id, "Return");
    EXPECT_TRUE(p.window("Export Preset File").id.empty());
    EXPECT_NE("old", content()) << "the preset was not written over the file";
    EXPECT_FALSE(content().empty());
    EXPECT_FALSE(std::filesystem::exists(on.home.path() + "/S1P3")) << "written without its extension";
    p.shot("replace_2_replaced");
    EXPECT_EQ("ok", p.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// A preset file handed over by a second start, then given as the argument
// of a fresh start: Return on the question puts it in place of the preset
// the unit plays, and the window shows it.
TEST(KasmoEditPresets, APresetFileGivenAtStartReplacesThePlayedPreset) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-start");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    const std::string main = p.main();
    const int slot = kAmpSlot;
    selectAmp(p);
    const std::string kap = on.home.path() + "/Factory01C.kap";
    p.tab(0);
    p.row(2);
    p.keys(main, "ctrl+e");
    ASSERT_TRUE(p.choose("Export Preset File", kap, true));
    ASSERT_TRUE(std::filesystem::exists(kap)) << "no preset file";

    // A second start hands the file to the program that runs.
    {
        programtest::Child second({KASMO_EDIT_RUNNER, "--control", on.home.path() + "/control2", "--clock", "manual", kap},
                                  on.env());
        EXPECT_EQ(0, second.waitExit());
    }
    p.settle();
    p.shot("1_handed_over");
    ASSERT_TRUE(p.answerYes()) << "the handed-over file asked nothing";
    EXPECT_EQ("ok S0P2", p.ask("slot 0 0 0")) << "the handed-over file was not imported";
    EXPECT_EQ("ok S0P2", p.ask("preset 0"));
    EXPECT_EQ("ok 0 0", p.ask("location 0"));
    EXPECT_EQ("", p.disagreement(slot)) << "after the handed-over file";

    // The file as the argument of a fresh start, with a fresh unit.
    programtest::xdotool(on.display, "windowfocus --sync " + main + " key ctrl+q");
    ASSERT_EQ(0, on.runner->waitExit());
    on.runner.reset();
    on.runner = std::make_unique<programtest::Child>(
        std::vector<std::string>{KASMO_EDIT_RUNNER, "--control", on.socketPath, "--clock", "manual", kap}, on.env());
    programtest::Control control;
    ASSERT_TRUE(control.connect(on.socketPath, [&] { return on.runner->running(); }));
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());
    p.shot("2_started_with_file");
    const ShownWindow box = p.window("");
    ASSERT_FALSE(box.id.empty()) << "the file given at start asked nothing";
    programtest::xdotool(on.display, "windowfocus --sync " + box.id + " key Return");
    ASSERT_EQ("ok", control.idle());
    EXPECT_EQ("ok S0P2", control.ask("slot 0 0 0")) << "the file given at start was not imported";
    EXPECT_EQ("ok S0P2", control.ask("preset 0"));
    EXPECT_EQ("ok S0P2", control.ask("shown preset"));
    EXPECT_EQ("ok 01A", control.ask("shown number"));
    EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));
    EXPECT_EQ("", programtest::inspectorDisagrees(control, 0, slot));
    EXPECT_EQ("ok", control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// A unit that leaves while a backup or an import runs: the job fails before
// the program hears of the leaving, at once or midway. The message then says
// the unit went away and offers no retry without it.
TEST(KasmoEditPresets, AJobWhoseUnitLeavesSaysSoAndOffersNoRetry) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-gone");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    int unit = 0;
    for (int ms : {0, 1000}) {
        SCOPED_TRACE(ms);
        p.fileMenu(190);
        const ShownWindow dialog = p.window("Create Backup");
        ASSERT_FALSE(dialog.id.empty()) << "no backup dialog";
        programtest::xdotool(on.display, "mousemove --sync " + std::to_string(dialog.x + 415) + " " +
                                             std::to_string(dialog.y + 277) + " click 1");
        ASSERT_EQ("ok", on.control.idle(true));
        ASSERT_EQ("ok", on.control.elapse(ms));
        ASSERT_EQ("ok none", p.ask("shown box")) << "the backup ended before the unit left";
        EXPECT_EQ("ok", p.ask("unplug " + std::to_string(unit)));
        p.settle();
        EXPECT_EQ("ok The backup stopped: the Kasmo was disconnected. Connect it and make the backup again.|OK",
                  p.ask("shown box"));
        p.shot("gone_backup_" + std::to_string(ms));
        ASSERT_TRUE(p.answerYes());
        EXPECT_TRUE(p.window("Create Backup").id.empty()) << "the dialog stayed without a unit";
        ASSERT_EQ("ok " + std::to_string(++unit), p.ask("plug wired"));
        p.settle();
    }

    // An impulse import whose unit leaves says so too, not that the unit is
    // not ready yet.
    const std::string wav = on.home.path() + "/Gone.wav";
    ASSERT_EQ(0, testsupport::runCommand("sox -n -r 48000 -c 1 -b 16 " + testsupport::shellQuote(wav) +
                                         " synth 0.02 sine 440")
                     .status);
    ASSERT_EQ("ok", p.ask("answer " + std::to_string(unit) + " 300"));
    p.tab(2);
    p.row(4);
    p.keys(p.main(), "ctrl+i");
    ASSERT_TRUE(p.choose("Import Impulse File(s)", wav, false));
    const ShownWindow question = p.window("");
    ASSERT_FALSE(question.id.empty()) << "no question before replacing IR 5";
    programtest::xdotool(on.display, "windowfocus --sync " + question.id + " key Return");
    ASSERT_EQ("ok", on.control.idle(true));
    ASSERT_EQ("ok none", p.ask("shown box"));
    EXPECT_EQ("ok", p.ask("unplug " + std::to_string(unit)));
    p.settle();
    EXPECT_EQ("ok The transfer stopped: the Kasmo was disconnected. Connect it and try again.|OK", p.ask("shown box"));
    p.shot("gone_import");
    ASSERT_TRUE(p.answerYes());

    // So does a setlist export stopped midway, whose finished presets tell
    // nothing of the failure.
    ASSERT_EQ("ok " + std::to_string(++unit), p.ask("plug wired"));
    p.settle();
    const std::string kas = on.home.path() + "/Gone.kas";
    p.tab(1);
    p.row(3);
    p.keys(p.main(), "ctrl+alt+e");
    const ShownWindow chooser = p.window("Export Setlist File");
    ASSERT_FALSE(chooser.id.empty()) << "no setlist chooser";
    p.keys(chooser.id, "ctrl+a");
    p.type(chooser.id, kas);
    // Return without a full idle, which would let the export run to its end.
    programtest::xdotool(on.display, "windowfocus --sync " + chooser.id + " key Return");
    ASSERT_EQ("ok", on.control.idle(true));
    ASSERT_EQ("ok", on.control.elapse(300));
    ASSERT_EQ("ok", on.control.idle(true));
    ASSERT_EQ("ok none", p.ask("shown box")) << "the export ended before the unit left";
    EXPECT_EQ("ok", p.ask("unplug " + std::to_string(unit)));
    p.settle();
    EXPECT_EQ("ok The transfer stopped: the Kasmo was disconnected. Connect it and try again.|OK", p.ask("shown box"));
    p.shot("gone_setlist_export");
    EXPECT_EQ("ok", p.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// A copied block pasted where it cannot go (the amplifier onto the Volume
// Pedal) says why, and the unit keeps its block.
TEST(KasmoEditPresets, APasteThePlaceCannotTakeSaysWhy) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-pastekind");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    const std::string main = p.main();
    constexpr int kVolumeSlot = 1;
    const std::string volume = p.ask("model 0 " + std::to_string(kVolumeSlot));
    const std::string values = blockValues(p, 0, kVolumeSlot);
    selectAmp(p);
    p.keys(main, "ctrl+c");
    p.clickContent(260 + kVolumeSlot * 50 + 25, 52 + 75);
    p.keys(main, "ctrl+v");
    p.shot("paste_refused");
    EXPECT_EQ("ok The copied block cannot go in this place: a block is pasted over a block of its own kind, or an "
              "effect or a loop into an empty slot.",
              p.ask("shown bar"));
    EXPECT_EQ(volume, p.ask("model 0 " + std::to_string(kVolumeSlot)));
    EXPECT_EQ(values, blockValues(p, 0, kVolumeSlot));
    EXPECT_EQ("", p.disagreement(kVolumeSlot));
    EXPECT_EQ("ok", p.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// A player's evening: a tone built from an empty preset by pointer and
// keys (five blocks of five categories, one moved, a block's bypass on a
// footswitch, a parameter on the expression pedal, another following four
// snapshots that each have their own value and tempo), saved as another
// preset, then loaded again after another: every snapshot plays and shows
// what was set in it.
TEST(KasmoEditPresets, APlayersSessionBuildsSavesAndReloadsATone) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-presets-session");
    Player p(on);
    ASSERT_TRUE(startWithUnit(on, p));
    const std::string main = p.main();
    const auto doubleClickRow = [&](int row) {
        const auto [x, y] = p.at(120, 69 + 20 * row);
        p.xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 1");
    };
    const auto slotPoint = [&](int slot) { return p.at(modelwalk::slotX(slot), modelwalk::kChainY); };
    // A slider's thumb in the row at y: the brightest of its block's colour.
    const auto thumbAt = [&](int y) {
        Screen s(on.display, kPresetsWidth, kPresetsHeight);
        return s.meanX(262, y, 300, [](int r, int g, int b) { return std::max({r, g, b}) > 200 && std::min({r, g, b}) < 120; });
    };
    const auto dragThumb = [&](int y, int dx, int grip) {
        const int thumb = thumbAt(y);
        ASSERT_GT(thumb, 0) << "no slider thumb at y " << y;
        const auto [x0, sy] = p.at(thumb + grip, y);
        p.xdo("mousemove --sync " + std::to_string(x0) + " " + std::to_string(sy) + " mousedown 1");
        for (int i = 1; i <= 6; ++i) {
            programtest::xdotool(on.display, "mousemove " + std::to_string(x0 + dx * i / 6) + " " + std::to_string(sy));
            ASSERT_EQ("ok", on.control.idle(true));
        }
        p.xdo("mouseup 1");
    };
    constexpr int kDriveY = 300, kToneY = 358;

    // 1. An empty slot of the User list, loaded by a double click.
    ASSERT_EQ("ok", p.ask("clear 0 1 0"));
    p.settle();
    p.tab(1);
    doubleClickRow(0);
    ASSERT_EQ("ok New Preset", p.ask("preset 0"));
    ASSERT_EQ("ok New Preset", p.ask("shown preset"));
    p.shot("session_1_empty");

    // 2. A block of each of five effect categories from the model browser:
    //    into the empty slots 3, 4, 9 and 10, and over the block in slot 5.
    const std::vector<modelwalk::Offered> models = modelwalk::offeredModels();
    modelwalk::Picker picker(on.display, on.control);
    const int placed[] = {3, 4, 9, 10, 5};
    for (int tab = 1; tab <= 5; ++tab) {
        const auto m = std::find_if(models.begin(), models.end(),
                                    [&](const modelwalk::Offered& o) { return o.category <= 9 && o.tab == tab; });
        ASSERT_NE(models.end(), m) << "no model under the browser's tab " << tab;
        const int slot = placed[tab - 1];
        picker.click(modelwalk::slotX(slot), modelwalk::kChainY);
        if (p.ask("model 0 " + std::to_string(slot)) != "ok none") picker.showBrowser(slot);
        picker.pick(*m, slot);
    }
    p.shot("session_2_blocks");

    // 3. The block in slot 10 dragged in front of slot 4: the blocks from
    //    there on move one place on, their footswitches with them.
    const std::string moved = p.ask("model 0 10"), shifted = p.ask("model 0 4");
    {
        const auto [x0, y0] = slotPoint(10);
        const auto [x1, y1] = slotPoint(4);
        p.xdo("mousemove --sync " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1");
        for (int i = 1; i <= 10; ++i) {
            programtest::xdotool(on.display, "mousemove " + std::to_string(x0 + (x1 - x0) * i / 10) + " " + std::to_string(y1));
            ASSERT_EQ("ok", on.control.idle(true));
        }
        p.xdo("mouseup 1");
    }
    EXPECT_EQ(moved, p.ask("model 0 4")) << "the dragged block is not in its new place";
    EXPECT_EQ(shifted, p.ask("model 0 5"));
    p.shot("session_3_moved");

    // 4. The reverb (now in slot 6) on footswitch 3 by its menu's Bypass
    //    Assign, which opens its list to the left once the pointer rests.
    {
        const auto [bx, by] = slotPoint(6);
        p.xdo("mousemove --sync " + std::to_string(bx) + " " + std::to_string(by) + " click 3");
        p.xdo("mousemove --sync " + std::to_string(bx + 60) + " " + std::to_string(by + 30));
        ASSERT_EQ("ok", on.control.elapse(600));
        p.settle();
        p.shot("session_4_bypass_assign");
        p.xdo("mousemove --sync " + std::to_string(bx + 60) + " " + std::to_string(by + 52));
        p.xdo("mousemove --sync " + std::to_string(bx - 60) + " " + std::to_string(by + 52) + " click 1");
    }
    EXPECT_NE(std::string::npos, p.ask("assigned 0").find("fs3:bypass.6")) << p.ask("assigned 0");

    // 5. The drive (slot 3): its Drive on expression pedal 1 and its Tone on
    //    the snapshots, each by its thumb and the assignment panel (Ctrl+B).
    p.clickContent(modelwalk::slotX(3), modelwalk::kChainY);
    p.clickContent(thumbAt(kDriveY), kDriveY);
    p.keys(main, "ctrl+b");
    p.clickContent(500, 564);   // EXP 1
    p.clickContent(thumbAt(kToneY), kToneY);
    p.clickContent(591, 558);   // Snapshots
    const std::string assigned = p.ask("assigned 0");
    EXPECT_NE(std::string::npos, assigned.find("c1:3.0")) << "Drive is not on expression pedal 1: " << assigned;
    EXPECT_NE(std::string::npos, assigned.find("c11:3.1")) << "Tone does not follow the snapshots: " << assigned;
    p.shot("session_5_assigned");

    // 6. The tempo kept per snapshot (Shift+T from Per Preset by Global),
    //    and each snapshot given its own Tone and tempo.
    p.keys(main, "shift+t");
    p.keys(main, "shift+t");
    ASSERT_EQ("ok 0", p.ask("setting 0 14"));
    const int drags[4] = {-60, 40, -30, 70};
    const char* const tempos[4] = {"100", "130", "90", "140"};
    std::string tones[4];
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        p.keys(main, "ctrl+" + std::to_string(n + 1));
        ASSERT_EQ("ok " + std::to_string(n), p.ask("snapshot 0"));
        // Each snapshot's Tone starts where the last one's did: the thumb is
        // taken a little to one side, then the other, as two presses on one
        // spot in a short time are a double click (its value box).
        dragThumb(kToneY, drags[n], n % 2 == 0 ? -3 : 3);
        tones[n] = p.ask("param 0 3 1");
        p.keys(main, "ctrl+t");
        p.keys(main, "ctrl+a");
        p.type(main, tempos[n]);
        p.keys(main, "Return");
        EXPECT_EQ("ok " + std::string(tempos[n]), p.ask("tempo 0"));
    }
    for (int n = 0; n < 4; ++n)
        for (int m = n + 1; m < 4; ++m) EXPECT_NE(tones[n], tones[m]) << "snapshots " << n << " and " << m;
    p.shot("session_6_snapshots");

    // 7. Saved as User 01B, answered Yes by Return.
    std::vector<std::string> built;
    for (int slot = 0; slot < 12; ++slot) built.push_back(p.ask("model 0 " + std::to_string(slot)));
    const std::string builtAssigned = p.ask("assigned 0");
    p.keys(main, "ctrl+shift+s");
    const ShownWindow save = p.window("Save To Library");
    ASSERT_FALSE(save.id.empty()) << "Ctrl+Shift+S opened no Save To Library";
    p.click(save.x + 16 + 144 + 72, save.y + 56);
    p.click(save.x + 116, save.y + 78 + 20 * 1 + 10);
    p.click(save.x + 256, save.y + 453);
    ASSERT_TRUE(p.answerYes()) << "Save asked nothing before replacing User 01B";
    EXPECT_EQ("ok New Preset", p.ask("slot 0 1 1"));
    EXPECT_EQ("ok 1 1", p.ask("location 0"));
    EXPECT_EQ("ok false", p.ask("modified 0"));
    p.shot("session_7_saved");

    // 8. Another preset, then the saved one again: it holds the tone, and
    //    each snapshot its Tone and tempo, on the unit and in the window.
    doubleClickRow(2);
    ASSERT_EQ("ok S1P2", p.ask("preset 0"));
    doubleClickRow(1);
    ASSERT_EQ("ok New Preset", p.ask("preset 0"));
    EXPECT_EQ("ok 1 1", p.ask("location 0"));
    for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(built[size_t(slot)], p.ask("model 0 " + std::to_string(slot))) << slot;
    EXPECT_EQ(builtAssigned, p.ask("assigned 0"));
    EXPECT_EQ("ok 0", p.ask("setting 0 14"));
    p.clickContent(modelwalk::slotX(3), modelwalk::kChainY);
    for (int n : {2, 0, 3, 1}) {
        SCOPED_TRACE(n);
        p.keys(main, "ctrl+" + std::to_string(n + 1));
        EXPECT_EQ("ok " + std::to_string(n), p.ask("snapshot 0"));
        EXPECT_EQ("ok " + std::to_string(n), p.ask("shown snapshot"));
        EXPECT_EQ(tones[n], p.ask("param 0 3 1"));
        EXPECT_EQ("ok " + std::string(tempos[n]), p.ask("tempo 0"));
        EXPECT_EQ("ok " + std::string(tempos[n]) + ".0", p.ask("shown tempo"));
        EXPECT_EQ("", p.disagreement(3)) << "after the reload";
    }
    p.shot("session_8_reloaded");
    EXPECT_EQ("ok", p.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

}  // namespace
