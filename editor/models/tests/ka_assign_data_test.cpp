// The assignment model over a scripted librarian: what it reads, which
// attributes it re-reads when a switch is shared, what it writes and asks,
// and the bypass switch menu.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/models/KaAssignData.h"
#include "edlib/testing/NullEditorLibrarian.h"
#include "testsupport/TempFolder.h"
#include "xg/widgets/XGPopupMenuWidget.h"

namespace {

// Gives "" for a variant that holds no string, because building a std::string from a null pointer
// is undefined.
std::string str(const JxVariant& v) { return v.asString() && v.asString()->cString() ? v.asString()->cString() : ""; }
std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

// A preset as flat "group|key" values; "dsp0" of "footswitch" and
// "controller" is the tree of the keys below it, as the librarian answers.
class ScriptedLibrarian : public NullEditorLibrarian {
public:
    // Keys look like "footswitch|dsp0.block1.@fs_index". Tests change the map between calls to
    // play a preset that changes on the unit.
    std::map<std::string, JxVariant> values;
    // Logs in call order, which tests clear before the step they want to watch. Reads are
    // "group|key"; writes and checks also carry the value and the block's dsp.
    std::vector<std::string> reads, writes, checks;
    std::map<std::string, int32_t> checkAnswers;   // "group|key=value" -> status; default 0
    int32_t enabledAnswer = 0;                     // canSetParamValue of a block's "@enabled"
    std::map<std::string, bool> knownParams;       // model|param -> getModelParamInfo answers
    // Raised by each override below, so an unchanged count proves that the model decided without
    // asking the librarian.
    int calls = 0;

    void set(const std::string& group, const std::string& key, const JxVariant& v) { values[group + "|" + key] = v; }

    // Answers a single value by exact key, with -4 when there is none, or the whole tree under
    // "dsp0" for the two assignment groups. The output is nulled first, so an old value can't pass
    // for an answer.
    int32_t getParamValue(int32_t dsp, const JxVariant& group, const JxVariant& key, JxVariant& out) override {
        ++calls;
        const std::string g = str(group), k = str(key);
        reads.push_back(g + "|" + k);
        out.setNull();
        if (k == "dsp0" && (g == "footswitch" || g == "controller")) {
            out.makeDictionary();
            const std::string prefix = g + "|dsp0.";
            // Rebuilds the nesting from the flat keys: "dsp0.block1.Time.@min" loses its prefix,
            // then the loop below descends through block1 and Time and stores the value under
            // "@min".
            for (const auto& [path, v] : values) {
                if (path.compare(0, prefix.size(), prefix) != 0) continue;
                std::string rest = path.substr(prefix.size());
                JxVariant* node = &out;
                // Down to the attribute's parent.
                size_t dot;
                while ((dot = rest.find('.')) != std::string::npos) {
                    JxVariant& child = (*node)[rest.substr(0, dot).c_str()];
                    // A parent made for an earlier key is reused, so that the attributes of one
                    // block or parameter end up side by side.
                    if (child.type() != JxVariant::kDictionary) child.makeDictionary();
                    node = &child;
                    rest = rest.substr(dot + 1);
                }
                (*node)[rest.c_str()] = v;
            }
            return 0;
        }
        const auto it = values.find(g + "|" + k);
        if (it == values.end()) return -4;
        out = it->second;
        return 0;
    }
    // Logs the edit but does not store it in values, so later reads still give the old preset. The
    // text after the value is its variant type, the block's dsp and the edit's flags, as in
    // "/t1/d-1/f0".
    int32_t setParamValue(const JxParamEdit& edit) override {
        ++calls;
        const JxVariant& value = edit.value;
        writes.push_back(str(JxVariant(edit.block.groupName())) + "|" + str(JxVariant(edit.param.id())) + "=" +
                         std::to_string(value.toInt32()) + "/t" + std::to_string(value.type()) + "/d" +
                         std::to_string(edit.block.dsp()) + "/f" + std::to_string(edit.flags()));
        return 0;
    }
    int32_t canSetParamValue(const JxParamEdit& edit) override {
        ++calls;
        EXPECT_EQ(edit.flags(), 0u);
        const std::string key = str(JxVariant(edit.param.id()));
        // Bypass questions have their own answer and stay out of the checks log, which then holds
        // only questions about assignments.
        if (key == "@enabled") return enabledAnswer;
        const std::string c =
            str(JxVariant(edit.block.groupName())) + "|" + key + "=" + std::to_string(edit.value.toInt32());
        checks.push_back(c + "/d" + std::to_string(edit.block.dsp()));
        // The scripted answers are keyed without the dsp suffix that the log carries.
        const auto it = checkAnswers.find(c);
        return it == checkAnswers.end() ? 0 : it->second;
    }
    int32_t getModelParamInfo(const JxVariant& model, const JxVariant& param, JxVariant& out, bool) override {
        ++calls;
        out.setNull();
        // Indexing the map adds an unseen pair as false, so a parameter is unknown until a test
        // lists it.
        if (!knownParams[str(model) + "|" + str(param)]) return -4;
        out.makeDictionary();
        return 0;
    }
    // Tells how often one exact "group|key" path was read since the log was last cleared.
    int readsOf(const std::string& path) const {
        int n = 0;
        for (const auto& r : reads) n += r == path;
        return n;
    }

};

// Amp with a stereo pair; Delay; an unknown-to-the-unit Fuzz (status 2).
const char* const kCatalogue = R"json({"categories": [
  {"id": 2, "name": "Amps", "color": "FF8000", "models": [
    {"id": "Amp", "name": "Brit Amp", "params": [{"Gain": "Drive"}, {"Bass": null},
      [{"Link": "Stereo Link"}, {"LevelL": "Level"}, {"LevelR": "Level Right"}], {"Hidden": ""}]}]},
  {"id": 5, "name": "Delay", "color": "00A0FF", "models": [
    {"id": "Delay", "name": "Tape Echo", "params": [{"Time": "Time"}, {"Feedback": "Repeats"}]},
    {"id": "Fuzz", "name": "Fuzz Face"}]}
]})json";

// Gives each test a catalogue on disk, four blocks and an empty set of assignments. Tests add
// their own assignments to lib before calling make.
struct Fixture : ::testing::Test {
    void SetUp() override {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the catalogue is read from it.
        std::ofstream(folder.path() + "/KaModelCatalog.json") << kCatalogue;
        catalog.reset(KaModelCatalog::create(JxString(folder.path().c_str())));
        // Fuzz is left out and keeps its status, which gives block2 a model that is in the
        // catalogue but not known to the unit.
        for (const char* id : {"Amp", "Delay"}) catalog->findModel(id)->status = 0;
        lib.set("block0", "@model", "Amp");
        lib.set("block1", "@model", "Delay");
        lib.set("block2", "@model", "Fuzz");
        // No such id exists in the catalogue, which makes block3 the case of a record without a
        // model.
        lib.set("block3", "@model", "Unknown");
    }
    // Sets what a record on a footswitch reads. The values are the same at each call apart from
    // the LED colour, and no custom label is set, so a test that wants one adds it.
    void switchAttributes(const char* group, const std::string& path, uint32_t led) {
        lib.set(group, path + ".@fs_ledcolor", led);
        lib.set(group, path + ".@fs_label_scribble", "Scr");
        lib.set(group, path + ".@fs_label", "Full");
        lib.set(group, path + ".@fs_momentary", true);
        lib.set(group, path + ".@fs_customcolor", uint32_t(7));
        lib.set(group, path + ".@fs_primary", true);
    }
    // The list is already filled when the constructor returns. The same librarian is passed for
    // both of the first two parameters.
    std::unique_ptr<KaAssignData> make() { return std::make_unique<KaAssignData>(&lib, &lib, catalog.get()); }

    // Folder, catalogue and librarian are members of the fixture and so outlive the data object
    // that a test holds as a local.
    testsupport::TempFolder folder;
    std::unique_ptr<KaModelCatalog> catalog;
    ScriptedLibrarian lib;
};

// Six assignments are stored, two of them with index 0, so four records remain.
TEST_F(Fixture, ReloadReadsBothGroupsInOrderAndSkipsIndexZero) {
    lib.set("footswitch", "dsp0.block1.@fs_index", uint32_t(3));
    lib.set("footswitch", "dsp0.block0.@fs_index", uint32_t(0));
    lib.set("footswitch", "dsp0.block2.@fs_index", uint32_t(14));
    lib.set("footswitch", "dsp0.block2.@position", uint32_t(40));
    lib.set("footswitch", "dsp0.block2.@wait", uint32_t(250));
    lib.set("controller", "dsp0.block1.Time.@controller", uint32_t(5));
    lib.set("controller", "dsp0.block1.Time.@min", 0.25f);
    // A text in place of a number, to show that limits are kept as variants and not converted when
    // read.
    lib.set("controller", "dsp0.block1.Time.@max", "text kept as read");
    lib.set("controller", "dsp0.block0.Gain.@controller", uint32_t(0));
    lib.set("controller", "dsp0.block0.Bass.@controller", uint32_t(11));
    switchAttributes("footswitch", "dsp0.block1", 0x0032FF);
    switchAttributes("controller", "dsp0.block1.Time", 0x0032FF);
    lib.set("controller", "dsp0.block1.Time.@fs_customlabel", "Solo");
    auto data = make();

    const auto& list = data->list();
    ASSERT_EQ(list.count(), 4u);
    struct Want {
        int32_t kind;
        uint8_t index;
        const char* block;
        const char* param;
        uint8_t switchNumber;
        const char* shortName;
        const char* longName;
    };
    // Footswitch records come first, then controllers, each group by block and not in the order
    // set above: Bass on block0 precedes Time on block1. Controller indices count footswitches
    // from 3, so controller 5 is footswitch 3; index 14 is a pedal and has switch number 0.
    const Want want[] = {
        {0, 3, "block1", "@enabled", 3, "FS3", "Footswitch 3"},
        {0, 14, "block2", "@enabled", 0, "EXP1", "EXP Pedal 1"},
        {1, 11, "block0", "Bass", 0, "Snap", "Snapshots"},
        {1, 5, "block1", "Time", 3, "FS3", "Footswitch 3"},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const KaAssignData::AssignObj* r = list.at(i);
        EXPECT_EQ(r->kind, want[i].kind);
        EXPECT_EQ(r->index, want[i].index);
        EXPECT_EQ(str(r->block), want[i].block);
        EXPECT_EQ(str(r->param), want[i].param);
        EXPECT_EQ(r->switchNumber(), want[i].switchNumber);
        EXPECT_EQ(str(r->switchName(true)), want[i].shortName);
        EXPECT_EQ(str(r->switchName(false)), want[i].longName);
    }
    // Footswitch attributes from the record's own group; pedal switches read position and wait.
    const KaAssignData::AssignObj* fs3 = list.at(0);
    EXPECT_EQ(fs3->ledColor, 0x0032FFu);
    EXPECT_TRUE(fs3->momentary);
    EXPECT_TRUE(fs3->primary);
    EXPECT_FALSE(fs3->hasCustomLabel);
    EXPECT_EQ(str(fs3->label), "Scr");
    EXPECT_EQ(str(fs3->fullLabel), "Full");
    EXPECT_EQ(fs3->customColor, 7);
    EXPECT_EQ(list.at(1)->position, 40u);
    EXPECT_EQ(list.at(1)->wait, 250u);
    // A record on a pedal reads no switch attributes, so its colour keeps the value 0.
    EXPECT_EQ(list.at(1)->ledColor, 0u);
    const KaAssignData::AssignObj* time = list.at(3);
    EXPECT_TRUE(time->hasCustomLabel);
    EXPECT_FLOAT_EQ(variantToFloat(time->attributeValue("@min"), -1), 0.25f);
    EXPECT_EQ(str(time->attributeValue("@max")), "text kept as read");
    // The preset held a uint32_t 7, but the record keeps its custom colour in a byte and gives it
    // back in that type.
    EXPECT_EQ(time->attributeValue("@fs_customcolor").type(), JxVariant::kUInt8);
    EXPECT_TRUE(time->attributeValue("@fs_momentary").toBool());
    // The LED colour is a field of the record but not among the attributes this call answers, so
    // it is null although Time has one.
    EXPECT_TRUE(time->attributeValue("@fs_ledcolor").isNull());

    // Names from the catalogue; a model it does not know gives "" and white.
    EXPECT_EQ(str(time->modelName()), "Tape Echo");
    EXPECT_EQ(str(time->paramName()), "Time");
    EXPECT_EQ(str(time->groupName()), "Delay");
    // The catalogue text "00A0FF" is read as red, green, blue, with full opacity added.
    EXPECT_EQ(time->modelColor(), (XGColor{0x00, 0xA0, 0xFF, 255}));
    EXPECT_EQ(str(fs3->paramName()), "Bypass");
    EXPECT_EQ(str(list.at(2)->paramName()), "Bass");   // null display name: the id
    EXPECT_EQ(time->ref(), JxAssignRef::controller(JxBlockRef::block(1), JxParamRef("Time")));
    EXPECT_EQ(fs3->ref(), JxAssignRef::footswitch(JxBlockRef::block(1)));

    lib.set("footswitch", "dsp0.block3.@fs_index", uint32_t(1));
    data->reload();
    // A bypass record is found with kind 0 and an empty parameter, although its own param reads
    // "@enabled".
    const KaAssignData::AssignObj* unknown = data->find(0, "block3", "");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->model, nullptr);
    EXPECT_EQ(str(unknown->modelName()), "");
    EXPECT_EQ(str(unknown->groupName()), "");
    EXPECT_EQ(unknown->modelColor(), (XGColor{255, 255, 255, 255}));
    EXPECT_EQ(str(unknown->paramName()), "Bypass");

    // Records of another kind: no entry, no name.
    KaAssignData::AssignObj odd(7, 3, "block0", "Gain");
    EXPECT_FALSE(odd.ref().isValid());
    EXPECT_EQ(str(odd.switchName(false)), "");
}

// Records on the same physical switch share its colour and labels, so a change to one makes the
// model read the others again. Reads of the LED colour serve as the trace of such a re-read.
TEST_F(Fixture, MovesAndRemovalsReReadTheSharedSwitchOnly) {
    lib.set("footswitch", "dsp0.block0.@fs_index", uint32_t(2));
    lib.set("footswitch", "dsp0.block1.@fs_index", uint32_t(5));
    lib.set("controller", "dsp0.block2.Gain.@controller", uint32_t(4));   // footswitch 2
    switchAttributes("footswitch", "dsp0.block0", 0x100400);
    switchAttributes("footswitch", "dsp0.block1", 0x100400);
    switchAttributes("controller", "dsp0.block2.Gain", 0x100400);
    auto data = make();
    ASSERT_EQ(data->list().count(), 3u);
    KaAssignData::AssignObj* fs2 = data->find(0, "block0", "");
    KaAssignData::AssignObj* fs5 = data->find(0, "block1", "");
    KaAssignData::AssignObj* gain = data->find(1, "block2", "Gain");
    ASSERT_TRUE(fs2 && fs5 && gain);
    // Footswitch index 2 and controller index 4 name the same switch, which is what ties these two
    // records together.
    EXPECT_EQ(gain->switchNumber(), fs2->switchNumber());

    // Counts since the last reads.clear(), so each step below clears the log first.
    auto ledReads = [&](const std::string& path) { return lib.readsOf(path + ".@fs_ledcolor"); };
    struct Case {
        const char* what;
        const char* key;
        uint32_t index;
        int fs2Reads, fs5Reads, gainReads;   // of the others' LED colour
    };
    // Moving block0 from FS2 to FS5: both switches' other records re-read.
    lib.reads.clear();
    lib.set("footswitch", "dsp0.block0.@fs_index", uint32_t(5));
    KaAssignData::AssignObj* rec = nullptr;
    JxString attr;
    // block0 leaves FS2, which it shared with Gain, and joins block1 on FS5. Each of the two is
    // read once and the number of records stays at three.
    ASSERT_TRUE(data->applyFootswitchSetting("dsp0.block0.@fs_index", uint32_t(5), &rec, &attr));
    EXPECT_EQ(rec, fs2);
    EXPECT_EQ(str(attr), "@fs_index");
    EXPECT_EQ(fs2->index, 5);
    EXPECT_EQ(ledReads("footswitch|dsp0.block1"), 1);
    EXPECT_EQ(ledReads("controller|dsp0.block2.Gain"), 1);
    EXPECT_EQ(data->list().count(), 3u);

    // To expression pedal 1 (index 14): no switch, nobody re-read; position and wait instead.
    lib.reads.clear();
    // The index passed in decides, not the preset, which still holds 5 for block0. block1 stays
    // behind on FS5 and is not read again.
    ASSERT_TRUE(data->applyFootswitchSetting("dsp0.block0.@fs_index", uint32_t(14), &rec, &attr));
    EXPECT_EQ(ledReads("footswitch|dsp0.block1"), 0);
    EXPECT_EQ(ledReads("controller|dsp0.block2.Gain"), 0);
    EXPECT_EQ(lib.readsOf("footswitch|dsp0.block0.@position"), 1);
    // The colour read while on the switch doesn't linger on a pedal.
    EXPECT_EQ(fs2->ledColor, 0u);

    // Adding a footswitch assignment on FS2 re-reads the controller on FS2.
    lib.reads.clear();
    lib.set("footswitch", "dsp0.block3.@fs_index", uint32_t(2));
    // The first part of the path is not compared with "dsp0", so "x" is accepted here, and the new
    // record is handed back through rec.
    ASSERT_TRUE(data->applyFootswitchSetting("x.block3.@fs_index", uint32_t(2), &rec, &attr));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(ledReads("controller|dsp0.block2.Gain"), 1);
    EXPECT_EQ(ledReads("footswitch|dsp0.block1"), 0);

    // Removing it re-reads the controller again; the record stays readable, out of the list.
    lib.reads.clear();
    // Kept in a variable of its own, because the next call sets rec to null and the test still
    // wants to look at the removed record.
    KaAssignData::AssignObj* added = rec;
    ASSERT_TRUE(data->applyFootswitchSetting("dsp0.block3.@fs_index", uint32_t(0), &rec, &attr));
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(ledReads("controller|dsp0.block2.Gain"), 1);
    EXPECT_EQ(data->list().indexOf(added), -1);
    // The last removed record of each kind is kept, so its pointer may still be read at this point
    // although the list no longer has it.
    EXPECT_EQ(data->lastRemoved(0), added);
    EXPECT_EQ(str(added->block), "block3");
    // Still the index from before the removal, not the 0 that caused it, so a reader can tell
    // which switch was freed.
    EXPECT_EQ(added->index, 2);
    // A controller removal keeps the kept footswitch record.
    ASSERT_TRUE(data->applyControllerSetting("dsp0.block2.Gain.@controller", int32_t(0), &rec, &attr));
    EXPECT_EQ(data->lastRemoved(0), added);
    EXPECT_EQ(data->lastRemoved(1), gain);
    // Three records, plus block3, less block3 and Gain: only the two bypass records of block0 and
    // block1 are left.
    EXPECT_EQ(data->list().count(), 2u);
}

// The number of path parts decides whether a report is understood: three for a footswitch setting,
// four for a controller setting. The return value speaks of the path only, so it can be true while
// rec is null.
TEST_F(Fixture, SettingsFromTheUnitByKeyShape) {
    lib.set("controller", "dsp0.block1.Time.@controller", uint32_t(3));
    lib.set("controller", "dsp0.block1.Time.@fs_label_scribble", "Auto");
    lib.set("controller", "dsp0.block1.Time.@fs_label", "Auto Full");
    auto data = make();
    // Both outputs start with junk so that the checks below prove they are reset on failure. The
    // pointer is compared and never followed.
    KaAssignData::AssignObj* rec = reinterpret_cast<KaAssignData::AssignObj*>(1);
    JxString attr("x");

    struct Bad {
        bool footswitch;
        const char* key;
    };
    // Each path is a part too short or has an empty block part.
    const Bad bad[] = {{true, "dsp0.block1"}, {true, "dsp0"}, {true, ""}, {true, "dsp0..@fs_index"},
                       {false, "dsp0.block1.Time"}, {false, "dsp0.block1"}, {false, "dsp0..Time.@min"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.key);
        const bool ok = b.footswitch ? data->applyFootswitchSetting(b.key, uint32_t(1), &rec, &attr)
                                     : data->applyControllerSetting(b.key, uint32_t(1), &rec, &attr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(str(attr), "");
    }
    // "@fs_index" 0 for a block without a record: true, nothing touched.
    EXPECT_TRUE(data->applyFootswitchSetting("dsp0.block5.@fs_index", uint32_t(0), &rec, &attr));
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(str(attr), "@fs_index");
    // Another attribute of a block without a record: nothing.
    EXPECT_TRUE(data->applyFootswitchSetting("dsp0.block5.@fs_momentary", true, &rec, &attr));
    EXPECT_EQ(rec, nullptr);
    // An attribute alone doesn't create a record; only a non-zero index does. Time is still the
    // single entry.
    EXPECT_EQ(data->list().count(), 1u);

    // Attributes applied to the controller record as they come.
    KaAssignData::AssignObj* time = data->find(1, "block1", "Time");
    // Applied in turn to one record, so the checks after the loop see the sum of all six.
    const struct {
        const char* attribute;
        JxVariant value;
    } sets[] = {{"@min", 0.1f}, {"@max", uint32_t(9)}, {"@fs_momentary", true}, {"@fs_customcolor", uint32_t(4)},
                {"@fs_customlabel", "Lead"}, {"@fs_ledcolor", uint32_t(0xFF0003)}};
    for (const auto& s : sets) {
        ASSERT_TRUE(data->applyControllerSetting(std::string("dsp0.block1.Time.").append(s.attribute).c_str(),
                                                 s.value, &rec, &attr));
        EXPECT_EQ(rec, time);
        EXPECT_EQ(str(attr), s.attribute);
    }
    EXPECT_FLOAT_EQ(variantToFloat(time->min, -1), 0.1f);
    EXPECT_EQ(time->max.toUInt32(), 9u);
    EXPECT_TRUE(time->momentary);
    EXPECT_EQ(time->customColor, 4);
    EXPECT_TRUE(time->hasCustomLabel);
    EXPECT_EQ(str(time->label), "Lead");
    // A custom label replaces the short label only; the full one is still what was read when the
    // data was made.
    EXPECT_EQ(str(time->fullLabel), "Auto Full");
    EXPECT_EQ(time->ledColor, 0xFF0003u);   // the unit's LED report, without a reload
    // A null custom label goes back to the automatic labels, read again.
    ASSERT_TRUE(data->applyControllerSetting("dsp0.block1.Time.@fs_customlabel", JxVariant(), &rec, &attr));
    EXPECT_FALSE(time->hasCustomLabel);
    // "Lead" is gone and the text comes from the preset, which was never changed by the settings
    // applied above.
    EXPECT_EQ(str(time->label), "Auto");

    // "@controller": non-zero moves, zero removes, a new one adds.
    ASSERT_TRUE(data->applyControllerSetting("dsp0.block1.Time.@controller", uint32_t(1), &rec, &attr));
    EXPECT_EQ(rec, time);
    // Controller 1 is an expression pedal, so the move also takes the record off its footswitch
    // and its labels are cleared.
    EXPECT_EQ(time->index, 1);
    EXPECT_TRUE(time->label.isEmpty());   // not on a footswitch any more
    ASSERT_TRUE(data->applyControllerSetting("dsp0.block0.Gain.@controller", uint32_t(11), &rec, &attr));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(data->list().count(), 2u);
    // Works on the record added just above. The next call addresses Mix on block4, which has none,
    // and succeeds with a null rec.
    EXPECT_TRUE(data->applyControllerSetting("dsp0.block0.Gain.@min", 0.5f, &rec, &attr));
    EXPECT_TRUE(data->applyControllerSetting("dsp0.block4.Mix.@min", 0.5f, &rec, &attr));
    EXPECT_EQ(rec, nullptr);

    // Cuts at the first dot and keeps the others in the remainder. Without a dot the whole text is
    // the head and the remainder is emptied.
    EXPECT_EQ(str(KaAssignData::splitPathHead("a.b.c", &attr)), "a");
    EXPECT_EQ(str(attr), "b.c");
    EXPECT_EQ(str(KaAssignData::splitPathHead("abc", &attr)), "abc");
    EXPECT_EQ(str(attr), "");
    attr = "x.y";   // the remainder written over its own source
    EXPECT_EQ(str(KaAssignData::splitPathHead(attr, &attr)), "x");
    EXPECT_EQ(str(attr), "y");
    EXPECT_EQ(str(KaAssignData::splitPathHead(attr, &attr)), "y");
    EXPECT_EQ(str(attr), "");
}

// Status -4 stands for an index, block or parameter that can't be assigned, -5 for a missing
// record or a kind other than 0 and 1.
TEST_F(Fixture, WritesAndTheirRefusalsWithoutACall) {
    lib.set("footswitch", "dsp0.block0.@fs_index", uint32_t(2));
    lib.set("controller", "dsp0.block1.Time.@controller", uint32_t(4));
    auto data = make();
    // Taken after make, since filling the list calls the librarian too.
    const int before = lib.calls;
    EXPECT_EQ(data->assign(0, 0, "block0", "", false), -4);
    EXPECT_EQ(data->assign(1, 0, "block0", "Gain", true), -4);
    // Kind 3 fails with -5 although its index, block and parameter would do for a controller.
    EXPECT_EQ(data->assign(3, 2, "block0", "Gain", false), -5);
    EXPECT_EQ(data->reassign(nullptr, 3, false), -5);
    EXPECT_EQ(data->unassign(nullptr, true), -5);
    KaAssignData::AssignObj odd(2, 3, "block0", "Gain");
    EXPECT_EQ(data->reassign(&odd, 3, false), -5);
    EXPECT_EQ(data->unassign(&odd, false), -5);
    // An entry the tables cannot name: no block of the signal flow, no parameter, or one that would
    // run into the next part of the path.
    EXPECT_EQ(data->assign(0, 2, "global", "", false), -4);
    EXPECT_EQ(data->assign(0, 2, "", "", true), -4);
    EXPECT_EQ(data->assign(1, 2, "block0", "", false), -4);
    EXPECT_EQ(data->assign(1, 2, "block0", "Gain.@min", false), -4);
    // None of the refusals above, dry run or not, reached the librarian.
    EXPECT_EQ(lib.calls, before);

    KaAssignData::AssignObj* fs = data->find(0, "block0", "");
    KaAssignData::AssignObj* ctl = data->find(1, "block1", "Time");
    // A footswitch entry belongs to the block as a whole, so the parameter passed here does not
    // appear in the path that is written.
    EXPECT_EQ(data->assign(0, 7, "block3", "ignored", false), 0);
    EXPECT_EQ(data->assign(1, 11, "block3", "Mix", false), 0);
    EXPECT_EQ(data->reassign(fs, 6, false), 0);
    EXPECT_EQ(data->unassign(ctl, false), 0);
    // Removing writes a zero to the same path an assignment would use, in a different variant type
    // (t4 instead of t1). The dsp is -1 in each edit, as "dsp0" already stands in the key.
    const std::vector<std::string> writes = {
        "footswitch|dsp0.block3.@fs_index=7/t1/d-1/f0", "controller|dsp0.block3.Mix.@controller=11/t1/d-1/f0",
        "footswitch|dsp0.block0.@fs_index=6/t1/d-1/f0", "controller|dsp0.block1.Time.@controller=0/t4/d-1/f0"};
    EXPECT_EQ(lib.writes, writes);
    // Dry runs ask without writing; the list never changes from a write.
    lib.writes.clear();
    EXPECT_EQ(data->reassign(fs, 9, true), 0);
    EXPECT_TRUE(lib.writes.empty());
    ASSERT_FALSE(lib.checks.empty());
    EXPECT_EQ(lib.checks.back(), "footswitch|dsp0.block0.@fs_index=9/d-1");
    // Neither the real move to 6 nor the dry run to 9 changed the record. It follows reports such
    // as applyFootswitchSetting, not its own writes.
    EXPECT_EQ(fs->index, 2);

    // Clearing a physical control: every record on it, the first failure reported.
    lib.set("footswitch", "dsp0.block2.@fs_index", uint32_t(2));
    data->reload();
    lib.writes.clear();
    // Takes both numbers of one switch, 2 as footswitch index and 4 as controller index. That
    // covers the bypasses of block0 and block2 and the controller on Time, hence three writes.
    EXPECT_EQ(data->unassignSwitches(2, 4), 0);
    EXPECT_EQ(lib.writes.size(), 3u);
    EXPECT_EQ(data->list().count(), 3u);
}

TEST_F(Fixture, WhichParametersCanBeAssigned) {
    auto data = make();
    // A refusal for the bypass is scripted first, so the ordinary parameters accepted below can't
    // owe their answer to it.
    lib.enabledAnswer = -8611;
    EXPECT_FALSE(data->isAssignable("input", "@input"));
    EXPECT_FALSE(data->isAssignable("output", "@output"));
    const int before = lib.calls;
    EXPECT_TRUE(data->isAssignable("block0", "Gain"));
    // Only the pairs input with "@input" and output with "@output" are excluded; the same kind of
    // key on the other block is allowed.
    EXPECT_TRUE(data->isAssignable("input", "@output"));
    EXPECT_EQ(lib.calls, before);   // only the bypass asks

    EXPECT_FALSE(data->isAssignable("block0", "@enabled"));   // over budget
    // With block type 4 the bypass is offered even though the scripted answer is still a refusal.
    lib.set("block0", "@type", int32_t(4));
    EXPECT_TRUE(data->isAssignable("block0", "@enabled"));    // type 4 regardless
    lib.enabledAnswer = 0;
    EXPECT_TRUE(data->isAssignable("block1", "@enabled"));
    // The librarian would agree here, so the refusal comes from the status of Fuzz in the
    // catalogue.
    EXPECT_FALSE(data->isAssignable("block2", "@enabled"));   // a model the unit does not know
    EXPECT_TRUE(data->isAssignable("block3", "@enabled"));    // not in the catalogue at all

    // LevelL and LevelR are left out on purpose of this map, and Hidden is in it: the expected
    // list shows that the pair is offered without this lookup and that an empty name rules Hidden
    // out even though it is known.
    lib.knownParams = {{"Amp|Gain", true}, {"Amp|Bass", true}, {"Amp|Hidden", true}};
    JxArray<KaParamAssignInfo> params;
    data->assignableParams(catalog->findModel("Amp"), "block0", params);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < params.count(); ++i)
        got.push_back(str(params.at(i).displayName) + "=" + str(params.at(i).paramId) + "@" +
                      str(params.at(i).blockKey));
    // Bypass first; the stereo pair's unlinked variant before the linked one;
    // never the link; an empty display name is not offered.
    const std::vector<std::string> want = {"Bypass=@enabled@block0", "Drive=Gain@block0", "Bass=Bass@block0",
                                           "Level Right=LevelR@block0", "Level=LevelL@block0"};
    EXPECT_EQ(got, want);
    // Parameters the unit's definitions lack are left out; without a model nothing.
    lib.knownParams = {};
    data->assignableParams(catalog->findModel("Amp"), "block0", params);
    // The same array went from five entries to three, so it is emptied before it is filled. Left
    // are the bypass and the two levels of the stereo pair.
    EXPECT_EQ(params.count(), 3u);
    data->assignableParams(nullptr, "block0", params);
    EXPECT_EQ(params.count(), 0u);
}

// Adds a menu that one test builds several times, which also checks that a rebuild replaces the
// old items.
struct MenuFixture : Fixture {
    XGFont font{"", 0, 0};
    XGColor text{255, 255, 255, 255}, back{0, 0, 0, 255};
    XGPopupMenuWidget menu{XGPopupMenuWidget::MENUPARAMS{1, 100, 400, 20, 3, font, 12, text, back, text, back}};
    // The body of the destructor runs before the menu member is destroyed, so clearSwitchMenu
    // still finds the items and the records in their userData.
    ~MenuFixture() override { KaAssignData::clearSwitchMenu(&menu); }
    // Flattens each item into its text and marks, " *" for checked and then " -" for disabled, so
    // that a whole menu compares as one list.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        for (int i = 0; i < menu.itemCount(); ++i) {
            const auto* it = menu.itemAt(i);
            std::string s = it->text;
            if (it->flags & XGPopupMenuWidget::kItemChecked) s += " *";
            if (it->flags & XGPopupMenuWidget::kItemDisabled) s += " -";
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(MenuFixture, SwitchMenuChoicesSuffixesAndRecords) {
    // FS2 carries block0's bypass and two controllers on its switch; FS3 one controller.
    lib.set("footswitch", "dsp0.block0.@fs_index", uint32_t(2));
    lib.set("controller", "dsp0.block0.Gain.@controller", uint32_t(4));
    lib.set("controller", "dsp0.block1.Feedback.@controller", uint32_t(4));
    lib.set("controller", "dsp0.block1.Time.@controller", uint32_t(5));
    lib.set("controller", "dsp0.block0.Bass.@controller", uint32_t(1));   // EXP 1
    // Three refusals with different results: -4 keeps Footswitch 7 in the menu but disabled, while
    // the choices behind -8611 and -3 are left out altogether.
    lib.checkAnswers = {{"footswitch|dsp0.block1.@fs_index=7", -4},
                        {"footswitch|dsp0.block1.@fs_index=8", -8611},
                        {"footswitch|dsp0.block1.@fs_index=15", -3}};
    auto data = make();
    KaAssignData::buildSwitchMenu(data.get(), &menu, "block1", "@enabled");
    // The suffix names what already sits on a control. Footswitch 2 has block0's bypass, Gain and
    // Feedback, so it shows a count of 3; Footswitch 3 has Time alone and shows its model and
    // parameter. EXP Pedal 1 finds Bass through controller index 1, although a bypass uses index
    // 14 for that pedal.
    const std::vector<std::string> want = {
        "None *",
        "Footswitch 1",
        "Footswitch 2 [Multiple (3)]",
        "Footswitch 3 [Tape Echo:Time]",
        "Footswitch 4",
        "Footswitch 5",
        "Footswitch 6",
        "Footswitch 7 -",
        "EXP Pedal Toe",
        "EXP Pedal 1 [Brit Amp:Bass]",
    };
    EXPECT_EQ(items(), want);
    // An item's value holds the index in its low 16 bits below a fixed 0xFFFF: "None" is index 0
    // and ends in 0000, Footswitch 3 ends in 0003.
    EXPECT_EQ(menu.currentValue(), int32_t(0xFFFF0000));
    EXPECT_EQ(menu.minVisibleItems(), 5);
    const auto* fs3 = menu.itemAt(3);
    EXPECT_EQ(uint32_t(fs3->value), 0xFFFF0003u);
    const auto* record = static_cast<const KaAssignData::SwitchMenuItem*>(fs3->userData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->index, 3);
    EXPECT_EQ(str(record->block), "block1");
    EXPECT_EQ(str(record->param), "@enabled");
    // block1 has no bypass assignment yet, so a choice from this menu would have to create one.
    EXPECT_EQ(record->current, nullptr);
    EXPECT_EQ(record->reserved, 0);

    // block0's own menu checks FS2 and asks with reassign and unassign.
    lib.checks.clear();
    KaAssignData::buildSwitchMenu(data.get(), &menu, "block0", "@enabled");
    EXPECT_EQ(items()[2], "Footswitch 2 [Multiple (3)] *");
    EXPECT_EQ(menu.currentValue(), int32_t(0xFFFF0002));
    // The first question is about index 0, the dry run of an unassign that stands behind "None".
    EXPECT_EQ(lib.checks.front(), "footswitch|dsp0.block0.@fs_index=0/d-1");
    const auto* none = static_cast<const KaAssignData::SwitchMenuItem*>(menu.itemAt(0)->userData);
    // With an existing assignment the item carries its record, which is what reassign and unassign
    // need.
    EXPECT_EQ(none->current, data->find(0, "block0", ""));
    EXPECT_GE(menu.menuWidth(), 145);

    // Every other choice refused outright: the lone "None" is dropped too.
    lib.checkAnswers.clear();
    // These are the indices the menu asks about for a bypass. Index 0 is not scripted and would be
    // allowed, yet "None" doesn't stay as the only item.
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15})
        lib.checkAnswers["footswitch|dsp0.block4.@fs_index=" + std::to_string(i)] = -8611;
    KaAssignData::buildSwitchMenu(data.get(), &menu, "block4", "@enabled");
    EXPECT_EQ(menu.itemCount(), 0);
    EXPECT_EQ(menu.minVisibleItems(), 3);

    // Without data the menu is just emptied.
    KaAssignData::buildSwitchMenu(data.get(), &menu, "block1", "@enabled");
    // Makes sure that there are items to remove, so the zero below is the work of the call without
    // data.
    ASSERT_GT(menu.itemCount(), 0);
    KaAssignData::buildSwitchMenu(nullptr, &menu, "block1", "@enabled");
    EXPECT_EQ(menu.itemCount(), 0);
}

}  // namespace
