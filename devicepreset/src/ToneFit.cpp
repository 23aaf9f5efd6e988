// The part of a preset payload the unit's form can carry.

#include "ToneFit.h"

#include <cstring>

#include "PresetKeys.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace {

// The name comes with a length, so no closing zero is relied on. Comparing lengths first keeps
// memcmp inside both texts and stops "dsp" from matching "dsp0".
bool isName(const char* name, uint32_t length, const char* text) {
    return std::strlen(text) == length && std::memcmp(name, text, length) == 0;
}

// "snapshot" and a number as snapshotGroupName writes it.
bool isSnapshotGroupName(const char* name, uint32_t length) {
    constexpr uint32_t kPrefix = 8;
    // Ten digits are as many as the largest 32-bit number, 4294967295, has. The length is tested
    // before memcmp so that a short name is not read past its end.
    if (length <= kPrefix || length > kPrefix + 10 || std::memcmp(name, "snapshot", kPrefix) != 0) return false;
    // snapshotGroupName writes no leading zeros: "snapshot0" passes, "snapshot01" does not.
    if (name[kPrefix] == '0' && length > kPrefix + 1) return false;
    for (uint32_t i = kPrefix; i < length; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The members of "tone" as the text shows them; scalars and the exact count
// of blocks are fromVariant's to judge.
class ToneLimits : public JxPayloadLimits {
public:
    int32_t check(const JxJsonReadWatch::Step* path, uint32_t depth, bool array, uint32_t size) const override {
        if (depth != 2 || !path[0].is("tone") || !path[1].name) return 0;
        const ToneMember kind = toneMemberOf(path[1].name, path[1].length);
        // The count of "input" and "output" is not known here, so both are assumed present. Twelve
        // blocks without either pass this check, as 12 - 2 is 10, but toneFitsUnit counts the ends
        // and refuses them.
        return toneMemberFits(kind, !array, size, 2) ? 0 : kPresetTooLarge;
    }
};

}  // namespace

const JxPayloadLimits* JxKasmoPreset::payloadLimits() const {
    static const ToneLimits limits;
    return &limits;
}

ToneMember toneMemberOf(const char* name, uint32_t length) {
    if (isName(name, length, "dsp0")) return ToneMember::kFirstDsp;
    if (isName(name, length, kGlobalGroup) || isName(name, length, kFootswitchTable) ||
        isName(name, length, kControllerTable) || isName(name, length, "irUuidTable") ||
        isSnapshotGroupName(name, length))
        return ToneMember::kGroup;
    return ToneMember::kOther;
}

bool toneMemberFits(ToneMember kind, bool object, uint32_t entries, uint32_t flowEnds) {
    // This comes before the tests of shape and kind, so an empty array or an empty member under an
    // unknown key still fits.
    if (entries == 0) return true;
    if (!object) return false;
    switch (kind) {
    case ToneMember::kGroup:
        return true;
    case ToneMember::kFirstDsp:
        // Taking the smaller number keeps the unsigned subtraction from wrapping: 1 entry with
        // flowEnds 2 gives 1 - 1 = 0. With both ends present, 13 entries leave 11 blocks, one too
        // many.
        return entries - (flowEnds < entries ? flowEnds : entries) <= JxKasmoPreset::kBlockCount;
    case ToneMember::kOther:
        return false;
    }
    return false;
}

bool toneFitsUnit(const JxVariant& payload) {
    const JxVariantDictionary* tone = payload["tone"].asDictionary();
    if (!tone) return true;
    for (auto it = tone->begin(); !it.atEnd(); it.next()) {
        const JxVariant& value = it.value();
        // Null has to be skipped before the container test, which would otherwise refuse it as a
        // scalar.
        if (value.isNull()) continue;
        const int32_t type = value.type();
        const bool container = type == JxVariant::kDictionary || type == JxVariant::kArray;
        // A number, text or other scalar is no group: whatever it holds is lost.
        if (!container) return false;
        const JxString* key = it.key().asString();
        // A key that is not text counts as kOther, so its member fits only when empty.
        const ToneMember kind = key ? toneMemberOf(key->cString(), key->byteLength()) : ToneMember::kOther;
        uint32_t flowEnds = 0;
        if (const JxVariantDictionary* dsp = value.asDictionary(); dsp && kind == ToneMember::kFirstDsp)
            for (const char* end : {"input", "output"}) flowEnds += dsp->find(JxVariant(end)).atEnd() ? 0 : 1;
        if (!toneMemberFits(kind, type == JxVariant::kDictionary, value.count(), flowEnds)) return false;
    }
    return true;
}
