/*
 * Builds JxVariant trees of fixed content: a table of 19 equal entries, a section of 24 zero words
 * and 24 zero rows, and a run of constants added to the caller's section. The table writers report
 * success by a constant, true in one and 0 in the other.
 */
#include "devicepreset/DeviceFormTables.h"

#include "devicepreset/FlowCodec.h"

namespace {

JxVariant sevenZeros() {
    JxVariant a;
    a.makeArray();
    for (int i = 0; i < 7; ++i) a.append(JxVariant(uint8_t(0)));
    return a;
}

}  // namespace

bool writeSnapshotDefaultTable(JxVariant& out) {
    JxVariant entry;
    entry.makeArray();
    entry.append(JxVariant(int32_t(24)));
    entry.append(JxVariant(false));
    entry.append(sevenZeros());
    out.makeArray();
    for (int i = 0; i < 19; ++i) out.append(entry);
    return true;
}

int32_t writeBlankTableSection(JxVariant& out) {
    out.makeDictionary();
    JxVariant& words = out[makeTagKey(0, 0)];
    words.makeArray();
    for (int i = 0; i < 24; ++i) words.append(JxVariant(int16_t(0)));
    JxVariant& rows = out[makeTagKey(1, 1)];
    rows.makeArray();
    const JxVariant row = sevenZeros();
    for (int i = 0; i < 24; ++i) rows.append(row);
    return 0;
}

// p goes by value, so the caller must step its own counter over the 13 entries: from 5, tag 30
// gets position 5 and tag 56 position 17.
void appendGlobalParamConstants(JxVariant& section, uint16_t p) {
    // Sent as the unit expects them; the editor keeps no state for these tags.
    section[makeTagKey(p++, 30)] = JxVariant(int32_t(0));
    section[makeTagKey(p++, 45)] = JxVariant(int32_t(0));
    section[makeTagKey(p++, 46)] = JxVariant(-0.1f);
    section[makeTagKey(p++, 47)] = JxVariant(-0.1f);
    section[makeTagKey(p++, 48)] = JxVariant(int32_t(0));
    section[makeTagKey(p++, 49)] = JxVariant(true);
    for (uint16_t tag = 50; tag <= 55; ++tag) section[makeTagKey(p++, tag)] = JxVariant(int32_t(0));
    section[makeTagKey(p++, 56)] = JxVariant(false);
}
