// A seeded random walk of a person's actions: each step one action drawn from
// a table (a block clicked in the chain, a block's menu (enable, bypass
// assign, cut, copy, paste, clear), a slider of the inspector pressed and
// dragged, a value picked from its box, a row assigned to a controller, the
// bypass and controller panel, snapshot and undo keys, the snapshot button,
// a snapshot copied and pasted, the tempo tapped, wheeled, typed and its mode
// picked, a preset loaded from the list or stepped to in the header, a knob
// turned on the unit, the bypass switch, the unit unplugged and plugged, the
// librarian's tabs, its rows renamed, dragged, copied and pasted, the preset
// renamed in the header and saved), and after every step the window is held
// equal to the unit: the preset, the snapshot, the modified mark, the tempo
// and its mode, the chain's blocks, their bypass and the switch that
// bypasses them, every parameter the inspector shows and the controller it
// is assigned to, the rows of the librarian's list and the one it marks as
// playing, and no error bar. A failure names the seed and the steps that led
// to it.
//
// KASMO_WALK_SEED and KASMO_WALK_STEPS run one walk of that seed and length
// (scripts/random-walk.sh), KASMO_WALK_LATE_MS with each unit answering that
// late; KASMO_TRY_RUNNER names another build's runner.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

// Named: the unity build joins this file with the other program tests.
namespace randomwalk {

using programtest::Control;
using programtest::Screen;
using programtest::ShownWindow;

using programtest::kContentHeight;
using programtest::kContentWidth;
constexpr int kSlots = 12;
constexpr int kMomentMs = 250;
constexpr const char* kPasteRefused =
    "The copied block cannot go in this place: a block is pasted over a block of its own kind, or an effect or a loop "
    "into an empty slot.";

bool light(int r, int g, int b) { return r > 140 && g > 140 && b > 140; }
// The librarian area's list with its rows' names.
bool areasShown(const Screen& s) { return s.count(12, 48, 236, 200, light) > 200; }

const char* runnerProgram() {
    const char* named = std::getenv("KASMO_TRY_RUNNER");
    return named && *named ? named : KASMO_EDIT_RUNNER;
}

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == 0 ? n : fallback;
}

class Walk {
public:
    Walk(programtest::RunnerOnDisplay& on, uint64_t seed) : on_(on), control_(on.control), random_(seed) {}

    // One unit plugged and its areas on screen.
    bool plug() {
        const std::string answer = control_.ask("plug wired");
        if (answer.rfind("ok ", 0) != 0) return false;
        unit_ = std::stoi(answer.substr(3));
        selected_ = -1;
        settle();
        if (const uint64_t late = envNumber("KASMO_WALK_LATE_MS", 0)) {
            EXPECT_EQ("ok", control_.ask("answer " + unitWord() + " " + std::to_string(late)));
        }
        Screen s(on_.display, kContentWidth, kContentHeight);
        return s.ok() && areasShown(s);
    }

    // One action drawn from the table, done, then the window checked against
    // the unit. False once a check failed.
    bool step(int n) {
        struct Action {
            int weight;
            void (Walk::*act)();
        };
        static const Action actions[] = {
            {6, &Walk::clickBlock}, {6, &Walk::dragSlider}, {3, &Walk::snapshotKey}, {2, &Walk::undoOrRedo},
            {2, &Walk::loadPreset}, {3, &Walk::turnKnob},  {2, &Walk::bypass},      {4, &Walk::pickModel},
            {1, &Walk::replug},     {2, &Walk::pickTab},   {2, &Walk::renameRow},   {2, &Walk::dragRow},
            {2, &Walk::copyAndPasteRow}, {1, &Walk::renameInHeader}, {2, &Walk::savePreset},
            {3, &Walk::valueBox},   {2, &Walk::assignRow},   {1, &Walk::tapTempo},    {1, &Walk::wheelTempo},
            {1, &Walk::typeTempo},  {1, &Walk::tempoMode},   {1, &Walk::stepPreset},  {1, &Walk::snapshotButton},
            {1, &Walk::copyAndPasteSnapshot}, {3, &Walk::blockMenu}, {2, &Walk::assignPanel},
        };
        int total = 0;
        for (const Action& a : actions) total += a.weight;
        int pick = int(random_() % uint64_t(total));
        for (const Action& a : actions) {
            if (pick < a.weight) {
                (this->*a.act)();
                break;
            }
            pick -= a.weight;
        }
        // A person's next act comes a moment later: the program's short
        // periods (a tile applied, a click told from a double click) pass.
        idle_ = control_.elapse(kMomentMs) == "ok" ? control_.idle() : "elapse refused";
        const std::string failed = disagreement();
        if (failed.empty()) return true;
        ADD_FAILURE() << "step " << n << " (" << steps_.back() << "): " << failed << "\nsteps:\n" << history();
        EXPECT_TRUE(programtest::keepDisplayShot(on_.display, "walk_step_" + std::to_string(n)));
        return false;
    }

    std::string history() const {
        std::string out;
        for (size_t i = 0; i < steps_.size(); ++i) out += "  " + std::to_string(i) + ": " + steps_[i] + "\n";
        return out;
    }

private:
    int below(int n) { return int(random_() % uint64_t(n)); }
    std::string unitWord() const { return std::to_string(unit_); }
    void settle() { idle_ = control_.idle(); }
    std::string mainWindow() {
        for (const ShownWindow& w : programtest::shownWindows(on_.display))
            if (w.name == "Kasmo Edit" && w.width >= kContentWidth) return w.id;
        return "";
    }
    void xdotool(const std::string& args) {
        programtest::xdotool(on_.display, args);
        settle();
    }
    std::string at(int x, int y) {
        Screen s(on_.display, kContentWidth, kContentHeight);
        return std::to_string(s.screenX(x)) + " " + std::to_string(s.screenY(y));
    }
    // 1 while the inspector shows the model browser, 0 while it shows
    // parameters or nothing, -1 without a selected block.
    int browserShown() {
        if (selected_ < 0) return -1;
        const std::string a =
            control_.ask("shown params " + unitWord() + " " + std::to_string(selected_));
        return a == "error the model browser is shown" ? 1 : 0;
    }
    // How many parameters the inspector shows for the selected block.
    int shownRows() {
        const std::string a = control_.ask("shown params " + unitWord() + " " + std::to_string(selected_));
        if (a.rfind("ok ", 0) != 0) return 0;
        std::istringstream words(a.substr(3));
        int rows = 0;
        for (std::string word; words >> word;)
            if (word.find(':') > word.find('=')) ++rows;   // not a row's detail (":name=", ":controller=")
        return rows;
    }
    bool present(int slot) { return control_.ask("model " + unitWord() + " " + std::to_string(slot)) != "ok none"; }

    // A block of the chain (50 px columns from content x 260, one per slot).
    void clickBlock() {
        const int slot = below(kSlots);
        record("click the chain's slot " + std::to_string(slot));
        xdotool("mousemove --sync " + at(260 + slot * 50 + 25, 127) + " click 1");
        selected_ = slot;
    }
    // One of the pane's first four sliders pressed somewhere on its track and
    // dragged some way along it.
    void dragSlider() {
        const int row = below(4), x0 = 265 + below(280), x1 = 265 + below(280);
        const int y = 300 + row * 58;
        record("drag slider row " + std::to_string(row) + " from x " + std::to_string(x0) + " to " +
                         std::to_string(x1));
        xdotool("mousemove --sync " + at(x0, y) + " mousedown 1");
        for (int i = 1; i <= 4; ++i) xdotool("mousemove " + at(x0 + (x1 - x0) * i / 4, y));
        xdotool("mouseup 1");
    }
    // The value box right of one of the pane's first four labels: a list of
    // the values opens (or the number is edited), the arrow keys move
    // through it and Return takes the value.
    void valueBox() {
        const int row = below(4);
        if (selected_ < 0 || !present(selected_) || shownRows() <= row) return clickBlock();
        const int moves = below(10);
        const bool down = below(2) == 0;
        record("value box of row " + std::to_string(row) + ", " + std::to_string(moves) + (down ? " down" : " up") +
               ", Return");
        xdotool("mousemove --sync " + at(500, 281 + row * 58) + " click 1");
        std::string keys;
        for (int i = 0; i < moves; ++i) keys += down ? " Down" : " Up";
        if (!keys.empty()) xdotool("key" + keys);
        xdotool("key Return");
        // Where the click took no keys they moved the chain's cursor, and the
        // unit's with it.
        followCursor();
    }
    // The block the inspector shows from here on: the unit's edit cursor,
    // which the window's selection moves.
    void followCursor() {
        int cursor = -1;
        selected_ = std::sscanf(control_.ask("cursor " + unitWord()).c_str(), "ok %d", &cursor) == 1 ? cursor : -1;
    }
    // The assign box of one of the pane's first four rows: its popup opens
    // below the row and one of its controllers is clicked (None clears; a
    // controller the unit refuses there is dimmed and takes no click).
    // Escape closes what stays open.
    void assignRow() {
        const int row = below(4);
        if (selected_ < 0 || !present(selected_) || shownRows() <= row) return clickBlock();
        // From the box's centre: None, then the popup's two rows of seven.
        const int pick = below(15);
        const int dx = pick == 0 ? 31 : 72 + 43 * ((pick - 1) % 7), dy = pick == 0 ? 64 : pick <= 7 ? 57 : 101;
        record("assign box of row " + std::to_string(row) + ", controller button " + std::to_string(pick));
        const int x = 424, y = 281 + row * 58;
        xdotool("mousemove --sync " + at(x, y) + " click 1");
        xdotool("mousemove --sync " + at(x + dx, y + dy) + " click 1");
        xdotool("key Escape");
    }
    // A block's menu, opened by the right button, an item of it chosen by
    // the arrow keys and Return: Bypass or Enable, Snapshot Bypass, Cut, Copy,
    // Paste or Clear Block, as the block has them (the keys pass over dimmed
    // ones; Bypass Assign's list is closed again by Escape). A copied block
    // the place cannot take is refused in the bar, which the person closes.
    void blockMenu() {
        const int slot = 1 + below(kSlots - 2), downs = 1 + below(7);
        // At times Right first: on Bypass Assign it opens the list of switches.
        const int switchDowns = below(2) == 0 ? 1 + below(12) : 0;
        record("menu of the chain's slot " + std::to_string(slot) + ", item " + std::to_string(downs) +
               (switchDowns ? ", right, item " + std::to_string(switchDowns) : ""));
        const int x = 260 + slot * 50 + 25, y = 127;
        xdotool("mousemove --sync " + at(x, y) + " click 3");
        std::string keys = "key";
        for (int i = 0; i < downs; ++i) keys += " Down";
        if (switchDowns) keys += " Right";
        for (int i = 0; i < switchDowns; ++i) keys += " Down";
        xdotool(keys + " Return Escape Escape");
        answerQuestion();
        if (control_.ask("shown bar") == "ok " + std::string(kPasteRefused)) {
            record("close the bar");
            xdotool("mousemove --sync " + at(400, 590) + " click 1");
        }
        // The menu's actions select the block they act on.
        followCursor();
    }
    // The inspector's bypass and controller panel: its switch right of the
    // model bar opens it along the pane's foot, one of its controllers is
    // clicked for what it shows (the block's bypass or the focused
    // parameter), and the switch closes it again.
    void assignPanel() {
        static const int rowY[] = {510, 555};
        const int pick = below(15);
        const int x = pick == 0 ? 288 : 330 + 43 * ((pick - 1) % 7), y = pick == 0 ? rowY[0] : rowY[(pick - 1) / 7];
        record("bypass and controller panel, controller button " + std::to_string(pick));
        xdotool("mousemove --sync " + at(820, 230) + " click 1");
        xdotool("mousemove --sync " + at(x, y) + " click 1");
        xdotool("mousemove --sync " + at(820, 230) + " click 1");
    }
    // The header's tap button (content 784, 26), tapped two to four times a
    // beat apart.
    void tapTempo() {
        const int taps = 2 + below(3), beatMs = 250 + below(1500);
        record("tap the tempo " + std::to_string(taps) + " times, " + std::to_string(beatMs) + " ms apart");
        xdotool("mousemove --sync " + at(784, 26) + " click 1");
        for (int i = 1; i < taps; ++i) {
            EXPECT_EQ("ok", control_.elapse(beatMs));
            xdotool("click 1");
        }
    }
    // The wheel turned over the tap button: a tenth of a beat a notch.
    void wheelTempo() {
        const int notches = 1 + below(12);
        const bool up = below(2) == 0;
        record("wheel " + std::to_string(notches) + (up ? " up" : " down") + " over the tempo");
        xdotool("mousemove --sync " + at(784, 26) + " click --repeat " + std::to_string(notches) + " --delay 10 " +
                (up ? "4" : "5"));
    }
    // The tempo typed: the tap button's right press opens its box.
    void typeTempo() {
        static const char* const typed[] = {"87.5", "120", "20", "240", "19", "300", "0", "abc", "133.33", "-5", ""};
        const std::string text = typed[below(int(std::size(typed)))];
        record("type the tempo '" + text + "'");
        xdotool("mousemove --sync " + at(784, 26) + " click 3");
        if (!text.empty()) xdotool("type --delay 5 '" + text + "'");
        xdotool("key Return");
    }
    // A list of the header opened by a click at x, y and its item-th row
    // (20 px rows from rowY) clicked at rowX.
    void pickFromHeaderList(const std::string& what, int x, int y, int rowX, int rowY, int items) {
        const int item = below(items);
        record(what + ", item " + std::to_string(item));
        xdotool("mousemove --sync " + at(x, y) + " click 1");
        xdotool("mousemove --sync " + at(rowX, rowY + 20 * item) + " click 1");
    }
    // The tempo mode's list: per snapshot, per preset or global.
    void tempoMode() { pickFromHeaderList("tempo mode", 700, 26, 690, 48, 3); }
    // The header's preset stepper, up or down.
    void stepPreset() {
        const bool up = below(2) == 0;
        record(std::string("preset stepper ") + (up ? "up" : "down"));
        xdotool("mousemove --sync " + at(276, up ? 20 : 32) + " click 1");
        answerQuestion();
        selected_ = -1;
    }
    // The header's snapshot button: its list of four opens below it.
    void snapshotButton() { pickFromHeaderList("snapshot button", 595, 26, 595, 47, 4); }
    // One snapshot copied and pasted over another by their keys.
    void copyAndPasteSnapshot() {
        const int from = 1 + below(4), to = 1 + below(4);
        record("copy snapshot " + std::to_string(from) + ", paste on snapshot " + std::to_string(to));
        const std::string window = "windowfocus --sync " + mainWindow() + " key ";
        xdotool(window + "ctrl+" + std::to_string(from) + " ctrl+shift+c");
        xdotool(window + "ctrl+" + std::to_string(to) + " ctrl+shift+v");
        answerQuestion();
    }
    void snapshotKey() {
        const int snapshot = 1 + below(4);
        record("ctrl+" + std::to_string(snapshot));
        xdotool("windowfocus --sync " + mainWindow() + " key ctrl+" + std::to_string(snapshot));
    }
    void undoOrRedo() {
        const bool undo = below(3) != 0;
        record(undo ? "ctrl+z" : "ctrl+y");
        xdotool("windowfocus --sync " + mainWindow() + " key " + (undo ? "ctrl+z" : "ctrl+y"));
        // The inspector goes to the block the step was made in: which slot
        // that is, the next click tells.
        selected_ = -1;
    }
    // A row of the librarian's list double-clicked: its preset goes to the
    // unit, or its impulse response into the preset's impulse-response block,
    // which the person then looks at.
    void loadPreset() {
        const int row = below(10);
        const bool impulses = control_.ask("shown list").rfind("ok 2 ", 0) == 0;
        record("double-click list row " + std::to_string(row));
        xdotool("mousemove --sync " + at(120, 69 + 20 * row) + " click --repeat 2 --delay 60 1");
        selected_ = -1;
        if (!impulses) return;
        EXPECT_EQ("ok", control_.elapse(kMomentMs));
        settle();
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!impulseBlock(slot)) continue;
            record("click the chain's slot " + std::to_string(slot) + ", the impulse response's");
            xdotool("mousemove --sync " + at(260 + slot * 50 + 25, 127) + " click 1");
            selected_ = slot;
            return;
        }
    }
    // The unit's numbers of its impulse-response models.
    bool impulseBlock(int slot) {
        const std::string model = control_.ask("model " + unitWord() + " " + std::to_string(slot));
        return model == "ok 70" || model == "ok 71" || model == "ok 72";
    }
    // A knob of the unit's panel turned: a parameter of a numeric range takes
    // another value of that range, as a knob gives.
    void turnKnob() {
        std::vector<int> slots;
        for (int s = 0; s < kSlots; ++s)
            if (present(s)) slots.push_back(s);
        if (slots.empty()) return snapshotKey();
        const int slot = slots[size_t(below(int(slots.size())))];
        const int param = below(6);
        const std::string where = " " + std::to_string(slot) + " " + std::to_string(param);
        const std::string value = control_.ask("param " + unitWord() + where);
        double low = 0, high = 0;
        const std::string range = control_.ask("range " + unitWord() + where);
        if (value.rfind("ok ", 0) != 0 || value.find('.') == std::string::npos ||
            std::sscanf(range.c_str(), "ok %lf %lf", &low, &high) != 2)
            return snapshotKey();
        std::ostringstream knob;
        knob << "knob " << unit_ << where << " " << low + (high - low) * double(below(101)) / 100.0;
        record(knob.str());
        EXPECT_EQ("ok", control_.ask(knob.str()));
        settle();
    }
    // Where the model browser shows: one of its category tabs, then one of
    // its tiles clicked (its model goes into the block's slot).
    void pickModel() {
        if (selected_ < 0 || browserShown() != 1) return clickBlock();
        // Categories on the first row of tabs, an amplifier's or a cabinet's kinds on the second.
        const int tabRow = below(2), tab = below(tabRow ? 3 : 9), column = below(4), row = below(2);
        record("browser tab " + std::to_string(tabRow) + "," + std::to_string(tab) + ", tile " +
                         std::to_string(row) + "," + std::to_string(column));
        xdotool("mousemove --sync " + at(tabRow ? 300 + tab * 121 : 290 + tab * 64, tabRow ? 307 : 275) + " click 1");
        xdotool("mousemove --sync " + at(332 + column * 140, 364 + row * 110) + " click 1");
        // The browser applies a tile a moment after it was chosen.
        EXPECT_EQ("ok", control_.elapse(100));
        settle();
    }
    // The inspector's bypass switch, right of the model bar.
    void bypass() {
        record("click the bypass switch");
        xdotool("mousemove --sync " + at(845, 230) + " click 1");
    }
    // A tab of the librarian area: Factory, User or Impulses.
    void pickTab() {
        static const int tabX[] = {46, 119, 222};
        const int tab = below(3);
        record("librarian tab " + std::to_string(tab));
        xdotool("mousemove --sync " + at(tabX[tab], 21) + " click 1");
    }
    std::string listRow(int row) { return at(120, 69 + 20 * row); }
    // A name of letters, digits, spaces and characters the unit cannot show,
    // at times longer than a preset's name may be.
    std::string randomName() {
        static const char letters[] = "abcxyzABCXYZ0189 ;/-";
        std::string name;
        for (int n = 1 + below(below(4) == 0 ? 24 : 10); n > 0; --n) name += letters[below(int(sizeof letters) - 1)];
        if (below(4) == 0) name += "\xc3\xa9";
        return name;
    }
    // A row of the shown list renamed in place.
    void renameRow() {
        const int row = below(10);
        const std::string name = randomName();
        record("rename list row " + std::to_string(row) + " to '" + name + "'");
        xdotool("mousemove --sync " + listRow(row) + " click 1");
        xdotool("windowfocus --sync " + mainWindow() + " key F2");
        xdotool("type --delay 5 '" + name + "'");
        xdotool("key Return");
        selected_ = -1;
    }
    // A row of the shown list dragged onto another: the list's rows are
    // written out once the drag leaves the row, then it follows the pointer.
    void dragRow() {
        const int from = below(10), to = below(10);
        record("drag list row " + std::to_string(from) + " to row " + std::to_string(to));
        xdotool("mousemove --sync " + listRow(from) + " mousedown 1");
        const int x = 120, y0 = 69 + 20 * from, y1 = 69 + 20 * to;
        for (const int dy : {6, 8}) xdotool("mousemove " + at(x, y0 + dy));
        for (int i = 1; i <= 4; ++i) xdotool("mousemove " + at(x, y0 + 8 + (y1 - y0 - 8) * i / 4));
        xdotool("mouseup 1");
        answerQuestion();
        // A press given close after the last click on a row is a double
        // click, which loads its preset: the next click tells the block.
        selected_ = -1;
    }
    // A row copied and pasted onto another by keys; the question whether to
    // replace it is answered yes.
    void copyAndPasteRow() {
        const int from = below(10), to = below(10);
        record("copy list row " + std::to_string(from) + ", paste on row " + std::to_string(to));
        xdotool("mousemove --sync " + listRow(from) + " click 1");
        xdotool("windowfocus --sync " + mainWindow() + " key ctrl+c");
        EXPECT_EQ("ok", control_.elapse(kMomentMs));
        xdotool("mousemove --sync " + listRow(to) + " click 1");
        xdotool("windowfocus --sync " + mainWindow() + " key ctrl+v");
        answerQuestion();
        selected_ = -1;
    }
    // The preset renamed in the header: its name clicked, replaced, Return.
    void renameInHeader() {
        const std::string name = randomName();
        record("rename in the header to '" + name + "'");
        // Near the name's start: the field is as wide as the name.
        xdotool("mousemove --sync " + at(326, 26) + " click 1");
        xdotool("windowfocus --sync " + mainWindow() + " key ctrl+a");
        xdotool("type --delay 5 '" + name + "'");
        xdotool("key Return");
        selected_ = -1;
    }
    // Save Preset by its key: the unit stores the preset where it plays.
    void savePreset() {
        record("ctrl+s");
        xdotool("windowfocus --sync " + mainWindow() + " key ctrl+s");
        answerQuestion();
    }
    void answerQuestion() {
        if (control_.ask("shown box") != "ok none") xdotool("key Return");
    }
    void replug() {
        record("unplug and plug a wired unit");
        EXPECT_EQ("ok", control_.ask("unplug " + unitWord()));
        settle();
        EXPECT_TRUE(plug()) << "the new unit's areas did not appear";
    }

    // "" while the window shows what the unit holds, else what differs.
    std::string disagreement() {
        if (idle_ != "ok") return "the program did not settle: " + idle_;
        std::string out;
        const auto same = [&](const std::string& what, const std::string& shown, const std::string& unit) {
            if (shown != unit) out += what + ": window " + shown + ", unit " + unit + "; ";
        };
        same("preset", control_.ask("shown preset"), control_.ask("preset " + unitWord()));
        same("snapshot", control_.ask("shown snapshot"), control_.ask("snapshot " + unitWord()));
        same("modified", control_.ask("shown modified"), control_.ask("modified " + unitWord()));
        same("error bar", control_.ask("shown bar"), "ok none");
        same("tempo mode", control_.ask("shown tempomode"), control_.ask("setting " + unitWord() + " 14"));
        out += tempoDisagrees();
        if (const std::string chain = programtest::itemsDisagree(control_.ask("shown chain " + unitWord()));
            !chain.empty())
            out += "chain: " + chain + "; ";
        out += listDisagrees();
        out += markerDisagrees();
        // The model browser, once opened, stays in the inspector's place for
        // the next block clicked too.
        if (selected_ >= 0 && present(selected_)) {
            const std::string params = programtest::inspectorDisagrees(control_, unit_, selected_);
            if (!params.empty() && params != "error the model browser is shown")
                out += "slot " + std::to_string(selected_) + " shows " + params;
        }
        return out;
    }

    // The tap button shows the unit's tempo to a tenth.
    std::string tempoDisagrees() {
        const std::string shown = control_.ask("shown tempo"), unit = control_.ask("tempo " + unitWord());
        double a = 0, b = 0;
        if (std::sscanf(shown.c_str(), "ok %lf", &a) == 1 && std::sscanf(unit.c_str(), "ok %lf", &b) == 1 &&
            std::abs(a - b) <= 0.05 + 1e-9)
            return "";
        return "tempo: window " + shown + ", unit " + unit + "; ";
    }

    static std::vector<std::string> rows(const std::string& joined) {
        std::vector<std::string> out;
        std::string::size_type at = 0;
        for (;;) {
            const auto bar = joined.find('|', at);
            out.push_back(joined.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) return out;
            at = bar + 1;
        }
    }
    // The rows of the librarian's shown list against the unit's setlist or
    // impulse responses; an empty impulse-response slot shows "<EMPTY>".
    std::string listDisagrees() {
        const std::string list = control_.ask("shown list");
        if (list.size() < 5 || list.rfind("ok ", 0) != 0) return "list: " + list + "; ";
        const int tab = list[3] - '0';
        const std::string unit = control_.ask(tab == 2 ? "irs " + unitWord() : "slots " + unitWord() + " " + std::to_string(tab));
        if (unit.rfind("ok ", 0) != 0) return "unit's list: " + unit + "; ";
        const std::vector<std::string> shown = rows(list.substr(5));
        std::vector<std::string> held = rows(unit.substr(3));
        if (tab == 2)
            for (std::string& name : held)
                if (name == "empty") name = "<EMPTY>";
        if (shown.size() != held.size())
            return "list of tab " + std::to_string(tab) + ": " + std::to_string(shown.size()) + " rows, unit " +
                   std::to_string(held.size()) + "; ";
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != held[i])
                return "list of tab " + std::to_string(tab) + " row " + std::to_string(i) + ": window '" + shown[i] +
                       "', unit '" + held[i] + "'; ";
        return "";
    }

    // The row the list marks as playing: the preset the unit plays when the
    // tab shows its setlist, the slot of the unit's first impulse-response
    // block ("Index" counts from 1) on the Impulses tab.
    std::string markerDisagrees() {
        int tab = -1, row = -2;
        const std::string marker = control_.ask("shown marker");
        if (std::sscanf(marker.c_str(), "ok %d %d", &tab, &row) != 2) return "marker: " + marker + "; ";
        int expected = -1;
        if (tab == 2) {
            for (int slot = 0; slot < kSlots; ++slot) {
                if (!impulseBlock(slot)) continue;
                int index = 0;
                const std::string value = control_.ask("param " + unitWord() + " " + std::to_string(slot) + " 0");
                if (std::sscanf(value.c_str(), "ok %d", &index) != 1) return "impulse block: " + value + "; ";
                expected = index - 1;
                break;
            }
        } else {
            int setlist = -1, preset = -1;
            const std::string location = control_.ask("location " + unitWord());
            if (std::sscanf(location.c_str(), "ok %d %d", &setlist, &preset) != 2) return "location: " + location + "; ";
            // Another setlist's tab keeps the mark it had.
            if (setlist != tab) return "";
            expected = preset;
        }
        if (row == expected) return "";
        return "marker of tab " + std::to_string(tab) + ": window row " + std::to_string(row) + ", unit row " +
               std::to_string(expected) + "; ";
    }

    programtest::RunnerOnDisplay& on_;
    Control& control_;
    std::mt19937_64 random_;
    // Out of line: inlined, GCC 12's bounds check misreads the moved
    // short string of a literal step.
    [[gnu::noinline]] void record(std::string text) { steps_.push_back(std::move(text)); }
    std::vector<std::string> steps_;
    std::string idle_ = "ok";
    int unit_ = 0;
    int selected_ = -1;
};

// Fixed seeds in the test command; the script walks fresh ones for as long as asked.
TEST(KasmoEditRandomWalk, WindowAndUnitStayEqual) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    const uint64_t onlySeed = envNumber("KASMO_WALK_SEED", 0);
    const std::vector<uint64_t> seeds = onlySeed ? std::vector<uint64_t>{onlySeed} : std::vector<uint64_t>{11, 2027};
    const int steps = int(envNumber("KASMO_WALK_STEPS", 120));
    for (uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        programtest::RunnerOnDisplay on("kasmo-walk");
        ASSERT_TRUE(on.start(runnerProgram()));
        Walk walk(on, seed);
        ASSERT_TRUE(walk.plug()) << "the unit's areas did not appear";
        // KASMO_WALK_ALL goes on past a failure, to list every kind the walk meets.
        const bool all = envNumber("KASMO_WALK_ALL", 0) != 0;
        for (int n = 0; n < steps; ++n)
            if (!walk.step(n) && !all) break;
        std::printf("walk seed %llu: %d steps\n", static_cast<unsigned long long>(seed), steps);
        EXPECT_EQ("ok", on.control.ask("quit"));
        EXPECT_EQ(0, on.runner->waitExit());
    }
}

}  // namespace randomwalk
