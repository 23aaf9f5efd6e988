/*
 * Maps global EQ bands and parameter kinds to control ids and back, and looks up setting names,
 * colours, icons and labels. The id functions use arithmetic over 100 to 110, while the setting
 * functions scan the shared kGlobalEQSettings table in either direction. Unknown input gives a
 * fallback such as 0, -1 or null.
 */
#include "editor/dialogs/KaGlobalEQSettings.h"

#include <cstring>

namespace {

constexpr int32_t kFirstId = 100;
constexpr int32_t kLastId = 110;

bool validBand(int32_t band) { return band >= 0 && band < kGlobalEQBands; }

}  // namespace

// Bands 0 and 4 have a single control, at the two ends of the id range; bands 1 to 3 take three
// consecutive ids each. Band 2, kind 1 gives 101 + 3 * 1 + 1 = 105.
int32_t eqControlId(int32_t band, int32_t kind) {
    if (band == 0) return kind == 0 ? 100 : 0;
    if (band == 4) return kind == 0 ? 110 : 0;
    if (band >= 1 && band <= 3 && kind >= 0 && kind < kGlobalEQKinds) return 101 + 3 * (band - 1) + kind;
    return 0;
}

int32_t eqBandForControlId(int32_t id) {
    if (id < kFirstId || id > kLastId) return -1;
    if (id == kFirstId) return 0;
    if (id == kLastId) return 4;
    return 1 + (id - 101) / 3;
}

int32_t eqKindForControlId(int32_t id) {
    if (id < kFirstId || id > kLastId) return -1;
    if (id == kFirstId || id == kLastId) return 0;
    return (id - 101) % 3;
}

const KaGlobalEQSetting* eqSetting(int32_t band, int32_t kind) {
    for (const KaGlobalEQSetting& row : kGlobalEQSettings)
        if (row.band == band && row.kind == kind) return &row;
    return nullptr;
}

const char* eqSettingName(int32_t band, int32_t kind) {
    const KaGlobalEQSetting* row = eqSetting(band, kind);
    return row ? row->settingName : nullptr;
}

// Both outputs may be null and are set to -1 first, so a failed lookup leaves no stale values.
bool eqBandAndKindForSetting(const char* name, int32_t* band, int32_t* kind) {
    if (band) *band = -1;
    if (kind) *kind = -1;
    if (!name) return false;
    for (const KaGlobalEQSetting& row : kGlobalEQSettings) {
        if (std::strcmp(row.settingName, name) != 0) continue;
        if (band) *band = row.band;
        if (kind) *kind = row.kind;
        return true;
    }
    return false;
}

XGColor eqBandColor(int32_t band) {
    static constexpr uint32_t kColours[kGlobalEQBands] = {0xF8E81C, 0xF62600, 0x50E3C2, 0x72B3FF, 0xF8E81C};
    return makeColor(validBand(band) ? kColours[band] : 0, 1.0f);
}

uint32_t eqBandIcon(int32_t band) {
    static constexpr uint32_t kIcons[kGlobalEQBands] = {30, 31, 32, 29, 28};
    return validBand(band) ? kIcons[band] : 0;
}

const char* eqBandName(int32_t band) {
    static constexpr const char* kNames[kGlobalEQBands] = {"Low Cut", "Low Peak", "Mid Peak", "High Peak", "High Cut"};
    return validBand(band) ? kNames[band] : "";
}
