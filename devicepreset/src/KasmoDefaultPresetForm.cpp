/*
 * Builds the device form that a new preset is read from, and hands it out as one shared constant
 * buffer. Each section is first filled as a JxVariant tree, the flow by way of a FlowRecord that
 * encodeFlow turns into one, and DeviceFormWriter then adds it under its section number. The
 * sections refer to one another by flow slot: footswitches, pedal assignments, the cursor and the
 * snapshot block states all point at blocks placed in flowSection. Moving a block or changing its
 * enabled flag therefore means changing those sections too.
 */
#include "devicepreset/KasmoDefaultPresetForm.h"

#include <cstdio>
#include <initializer_list>

#include "FormTags.h"
#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/DeviceFormTables.h"
#include "devicepreset/DeviceParamRef.h"
#include "devicepreset/FlowCodec.h"

namespace {

namespace fe = formtag::footswitchEntry;
namespace ft = formtag::footswitchTarget;
namespace ar = formtag::assignmentRecord;
namespace sn = formtag::snapshot;

// A parameter-list value: floats, with bools and ints marked.
struct V {
    // Selects the member that counts: f for kFlowFloat, i for bools and ints.
    int32_t kind;
    float f;
    int32_t i;
};
V f(float x) { return {kFlowFloat, x, 0}; }
V b(bool x) { return {kFlowBool, 0, x ? 1 : 0}; }
V n(int32_t x) { return {kFlowInt32, 0, x}; }

// Fills one flow slot with a model block. The slot must exist in the record and the list must fit
// its value array, because neither is checked here.
void modelSlot(FlowRecord& rec, int slot, int32_t modelIndex, int32_t reference, int32_t type, bool on,
               std::initializer_list<V> values, uint8_t modelCount) {
    FlowBlockRecord& s = rec.slots[slot];
    s.kind = kFlowModel;
    // The reset comes before the fields below are set, so it cannot wipe them.
    resetFlowBlockBody(s);
    FlowModelBody& m = s.body.model;
    m.header.modelIndex = modelIndex;
    m.header.reference = reference;
    m.blockType = type;
    m.enabled = on ? 1 : 0;
    // The number of values sent and the model's own parameter count are kept apart, as they may
    // differ: slot 5 carries four values against a count of 3, slot 7 six against 5.
    m.values.count = uint8_t(values.size());
    m.values.modelParamCount = modelCount;
    int i = 0;
    for (const V& v : values) {
        m.values.values[i].kind = v.kind;
        // Bools travel through the integer member as 0 or 1, so only floats need their own branch.
        if (v.kind == kFlowFloat) m.values.values[i].value.f = v.f;
        else m.values.values[i].value.i = v.i;
        ++i;
    }
}

// Slots not named here keep what resetFlowRecord gave them. The enabled flags must agree with
// snapshot 1 in snapshotsSection: slots 2, 5 and 8 are off in both.
void flowSection(JxVariant& out) {
    FlowRecord rec;
    resetFlowRecord(rec);   // input and output as the default form has them
    modelSlot(rec, 1, 224, 0x44000001, 1, true, {f(1.0f), b(false)}, 2);
    modelSlot(rec, 2, 239, 0x44000001, 1, false, {f(1.0f), f(455.0f), f(2155.0f), f(1.0f), f(0.0f)}, 5);
    modelSlot(rec, 5, 119, -1, 9, false, {f(0.0f), f(0.0f), f(1.0f), b(false)}, 3);
    modelSlot(rec, 6, 41, -1, 17, true,
              {f(0.45f), f(0.44f), f(0.52f), f(0.57f), f(0.1f), f(0.85f), f(1.0f), f(0.5f), f(0.5f),
               f(0.5f), f(0.6f), f(0.5f)},
              12);
    modelSlot(rec, 7, 54, 0x44000001, 15, true, {f(3.0f), f(80.0f), f(8000.0f), f(0.0f), f(0.0f), n(5)}, 5);
    modelSlot(rec, 8, 472, -1, 23, false,
              {f(110.0f), f(0.707f), f(0.0f), f(2000.0f), f(0.707f), f(0.0f), f(8000.0f), f(0.707f),
               f(0.0f), f(19.9f), f(20100.0f), f(0.0f)},
              12);
    encodeFlow(rec, out);
}

void metaSection(JxVariant& out) {
    out.makeDictionary();
    // The first argument of makeTagKey is the entry's position in its dictionary, the second its
    // tag.
    out[makeTagKey(0, formtag::meta::kDeviceCode)] = JxVariant("K52");
    out[makeTagKey(1, formtag::meta::kDeviceVersion)] = JxVariant(uint32_t(0x01000161));
    out[makeTagKey(2, formtag::meta::kBuildText)] = JxVariant("v1.00.0-200-g70b4562");
}

// The colour comes in as a JxVariant so that the caller picks its integer type: most entries pass
// 32 bits, the volume pedal 16. The on flag should match the enabled flag of the block in that
// slot.
JxVariant footswitchEntry(uint32_t tag10, const char* label, const JxVariant& color, bool on, uint32_t slot) {
    JxVariant e;
    e.makeDictionary();
    e[makeTagKey(0, fe::kIndex)] = JxVariant(tag10);
    // t refers into e, so the target is completed before further keys are added to e.
    JxVariant& t = e[makeTagKey(1, fe::kTarget)];
    t.makeDictionary();
    t[makeTagKey(0, ft::kKind)] = JxVariant(uint32_t(1));
    t[makeTagKey(1, ft::kLabel)] = JxVariant(label);
    t[makeTagKey(2, ft::kLedColor)] = color;
    t[makeTagKey(3, ft::kEnabled)] = JxVariant(on);
    t[makeTagKey(4, ft::kFlowSlot)] = JxVariant(slot);
    e[makeTagKey(2, fe::kMomentary)] = JxVariant(false);
    e[makeTagKey(3, fe::kHasCustomLabel)] = JxVariant(false);
    e[makeTagKey(4, fe::kCustomLabel)] = JxVariant("");
    e[makeTagKey(5, fe::kHasCustomColor)] = JxVariant(false);
    e[makeTagKey(6, fe::kCustomColor)] = JxVariant(uint32_t(0));
    return e;
}

void footswitchSection(JxVariant& out) {
    out.makeDictionary();
    out[makeTagKey(0, formtag::footswitches::kPedalState)] = JxVariant(uint32_t(2));
    JxVariant& lists = out[makeTagKey(1, formtag::footswitches::kSwitchLists)];
    lists.makeArray();
    // Switch fs lands at array index fs - 1. Switches without an entry still append a null value,
    // which keeps the later ones at their index.
    for (int fs = 1; fs <= 9; ++fs) {
        JxVariant list;
        if (fs == 1 || fs == 2 || fs == 9) list.makeArray();
        if (fs == 1) list.append(footswitchEntry(7, "Parametric", JxVariant(uint32_t(0x80C00)), false, 8));
        if (fs == 2) list.append(footswitchEntry(7, "Mono FX Loop", JxVariant(uint32_t(0x7100C)), false, 5));
        if (fs == 9) {
            // Switch 9 holds two entries with opposite states: slot 2 starts off while slot 1
            // starts on.
            list.append(footswitchEntry(6, "Fassel", JxVariant(uint32_t(0x3000B)), false, 2));
            list.append(footswitchEntry(7, "Volume Pedal", JxVariant(uint16_t(0xFF80)), true, 1));
        }
        lists.append(list);
    }
}

// Returns a list holding a single entry, since a controller's place in section 4 takes a list of
// assignments. The range runs from 0.0 to 1.0.
JxVariant pedalAssignment(uint32_t assignSlot, uint32_t controller, uint32_t flowSlot) {
    JxVariant e;
    e.makeDictionary();
    e[makeTagKey(0, formtag::assignmentEntry::kSlot)] = JxVariant(assignSlot);
    JxVariant& r = e[makeTagKey(1, formtag::assignmentEntry::kRecord)];
    r.makeDictionary();
    r[makeTagKey(0, ar::kController)] = JxVariant(controller);
    r[makeTagKey(1, ar::kFour)] = JxVariant(uint32_t(4));
    r[makeTagKey(2, ar::kMin)] = JxVariant(0.0f);
    r[makeTagKey(3, ar::kMax)] = JxVariant(1.0f);
    r[makeTagKey(4, ar::kKind)] = JxVariant(uint32_t(0));
    r[makeTagKey(5, ar::kFlowSlot)] = JxVariant(flowSlot);
    DeviceParamRef{0, false}.write(r[makeTagKey(6, ar::kParamRef)]);
    // Position 7 is left out: the entry goes from 6 straight to 8.
    r[makeTagKey(8, ar::kZero)] = JxVariant(int32_t(0));
    JxVariant list;
    list.makeArray();
    list.append(e);
    return list;
}

void assignmentsSection(JxVariant& out) {
    out.makeArray();
    // The array index is the controller number, so controllers 1 and 2 stand at indexes 1 and 2
    // and the other ten places are null. Their assignment slots, 0 and 1, are the ones the
    // snapshots give values for.
    for (uint32_t c = 0; c < 12; ++c) {
        if (c == 1) out.append(pedalAssignment(0, 1, 2));
        else if (c == 2) out.append(pedalAssignment(1, 2, 1));
        else out.append(JxVariant());
    }
}

void globalSection(JxVariant& out) {
    out.makeDictionary();
    out[makeTagKey(0, formtag::globals::kTempo)] = JxVariant(120.0f);
    // The unit's own default form carries tag 30 last, after 45 to 56.
    JxVariant constants;
    constants.makeDictionary();
    appendGlobalParamConstants(constants, 0);   // 30 at position 0, 45..56 at 1..12
    // Tag 45 gives position 1 and tag 56 position 12, the same in both dictionaries, because the
    // tempo occupies position 0 here as tag 30 does there. Tag 30 then moves to 13.
    for (uint16_t tag = 45; tag <= 56; ++tag) out[makeTagKey(tag - 44, tag)] = constants[makeTagKey(tag - 44, tag)];
    out[makeTagKey(13, 30)] = constants[makeTagKey(0, 30)];
}

void cursorSection(JxVariant& out) {
    out.makeDictionary();
    // Slot 6 is one of the blocks flowSection fills.
    out[makeTagKey(0, formtag::cursor::kFlowSlot)] = JxVariant(uint32_t(6));
    out[makeTagKey(1, formtag::cursor::kZero)] = JxVariant(int32_t(0));
}

// A null pointer gives two elements. A pointer to a null JxVariant still gives three, which the
// unused controller values rely on.
JxVariant pair(const JxVariant& a, const JxVariant& b, const JxVariant* c = nullptr) {
    JxVariant v;
    v.makeArray();
    v.append(a);
    v.append(b);
    if (c) v.append(*c);
    return v;
}

void snapshotsSection(JxVariant& out) {
    out.makeDictionary();
    out[makeTagKey(0, formtag::snapshots::kCurrent)] = JxVariant(uint8_t(0));
    out[makeTagKey(1, formtag::snapshots::kZero)] = JxVariant(int32_t(0));
    // Must equal the number of assignments made in assignmentsSection.
    out[makeTagKey(2, formtag::snapshots::kControllerCount)] = JxVariant(uint32_t(2));
    out[makeTagKey(3, formtag::snapshots::kTwelve)] = JxVariant(int32_t(12));
    JxVariant& snaps = out[makeTagKey(4, formtag::snapshots::kList)];
    snaps.makeArray();
    for (int i = 0; i < 4; ++i) {
        JxVariant s;
        s.makeDictionary();
        s[makeTagKey(0, sn::kValid)] = JxVariant(i == 0);
        writeSnapshotDefaultTable(s[makeTagKey(1, sn::kDefaultTable)]);
        JxVariant& values = s[makeTagKey(2, sn::kControllerValues)];
        values.makeArray();
        // Assignment slot 0 is at 1.0 in the first snapshot and 0.0 in the other three; slot 1 is
        // at 1.0 in all four.
        const JxVariant first(i == 0 ? 1.0f : 0.0f), second(1.0f), none;
        values.append(pair(JxVariant(false), JxVariant(uint8_t(0)), &first));
        values.append(pair(JxVariant(false), JxVariant(uint8_t(1)), &second));
        while (values.count() < 64) values.append(pair(JxVariant(false), JxVariant(uint8_t(64)), &none));
        JxVariant& states = s[makeTagKey(3, sn::kBlockStates)];
        states.makeArray();
        for (int slot = 0; slot < 12; ++slot) {
            // Only the first snapshot repeats the off blocks of the flow; the others have every
            // slot on.
            const bool off = i == 0 && (slot == 2 || slot == 5 || slot == 8);
            states.append(pair(JxVariant(false), JxVariant(!off)));
        }
        char name[24];
        std::snprintf(name, sizeof(name), "SNAPSHOT %d", i + 1);
        s[makeTagKey(4, sn::kName)] = JxVariant(name);
        s[makeTagKey(5, sn::kTempo)] = JxVariant(120.0f);
        // Positions jump from 5 to 11 here.
        s[makeTagKey(11, sn::kPedalState)] = JxVariant(uint8_t(2));
        s[makeTagKey(12, sn::kLedColor)] = JxVariant(uint8_t(0));
        snaps.append(s);
    }
    JxVariant& bypass = out[makeTagKey(5, formtag::snapshots::kBypass)];
    bypass.makeArray();
    for (int slot = 0; slot < 12; ++slot) bypass.append(JxVariant(true));
}

JxBuffer buildDefaultForm() {
    JxBuffer out;
    DeviceFormWriter writer(out);
    // The count must match the addSection calls below. There are nine, as this form has no section
    // 12.
    writer.begin(9);
    // One variant is refilled for section after section, so each filler has to replace what the
    // previous one left.
    JxVariant section;
    metaSection(section);
    writer.addSection(7, section, 0);
    flowSection(section);
    writer.addSection(0, section, 0);
    writer.addSection(1, JxVariant(), 0);
    footswitchSection(section);
    writer.addSection(3, section, 0);
    assignmentsSection(section);
    writer.addSection(4, section, 0);
    writeBlankTableSection(section);
    // The same flag blankTable in KasmoPresetForm.cpp packs this table with.
    writer.addSection(2, section, kMsgPackFixedWidthValues);
    globalSection(section);
    writer.addSection(5, section, 0);
    cursorSection(section);
    writer.addSection(6, section, 0);
    snapshotsSection(section);
    writer.addSection(10, section, 0);
    writer.finish();
    return out;
}

}  // namespace

const JxBuffer& defaultPresetForm() {
    // Built on the first call; initialisation of a local static is thread-safe, and the returned
    // reference stays valid until program exit.
    static const JxBuffer form = buildDefaultForm();
    return form;
}
