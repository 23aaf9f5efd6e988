/*
 * Holds an ordered list of presets for one device and converts it to and from an enveloped buffer.
 * Writing turns each slot into a variant, gathers a result per slot and hands payload and meta to
 * the envelope writer. Reading unpacks the envelope, checks schema and version, and builds every
 * preset in a temporary list before the old ones are replaced. The list owns its presets, a null
 * pointer stands for an empty slot, and skipFlags_ runs parallel to presets_ with one flag for
 * each slot read.
 */
#include "edlib/presets/JxSetlist.h"

#include <chrono>
#include <memory>

#include "edlib/files/JxFileEnvelope.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace {

constexpr const char* kSetlistSchema = "JxSetlist";
constexpr const char* kEmptySlotName = "New Preset";

uint64_t secondsSinceEpoch() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

JxVariant emptyDictionary() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

bool isContainer(const JxVariant& v) {
    const int32_t t = v.type();
    return t == JxVariant::kArray || t == JxVariant::kDictionary || t == JxVariant::kBuffer;
}

// The unit's 128 slots, held while the file is read.
class SlotLimits : public JxPayloadLimits {
public:
    // Refuses an oversized "presets" array while the JSON is still being parsed, before its slots
    // are all built. Arrays elsewhere in the payload pass with 0.
    int32_t check(const JxJsonReadWatch::Step* path, uint32_t depth, bool array, uint32_t size) const override {
        // depth is tested first, so path[0] is not read when there is no step.
        const bool slots = depth == 1 && array && path[0].is("presets");
        return slots && size > kSetlistMaxSlots ? kPresetTooLarge : 0;
    }
};

}  // namespace

JxSetlist::JxSetlist(const JxString& application, uint32_t appVersion, int32_t deviceId,
                     uint32_t deviceVersion)
    : application_(application),
      appVersion_(appVersion),
      deviceId_(deviceId),
      deviceVersion_(deviceVersion) {}

JxSetlist::~JxSetlist() { deletePresets(); }

void JxSetlist::setDevice(int32_t deviceId, uint32_t deviceVersion) {
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
}

JxEdLibPresetV5* JxSetlist::getFirstPreset() const {
    return presets_.count() ? presets_.at(0) : nullptr;
}

// Empty slots are null, which delete accepts. Presets and flags are cleared together so their
// indexes keep matching.
void JxSetlist::deletePresets() {
    for (uint32_t i = 0; i < presets_.count(); ++i) delete presets_.at(i);
    presets_.removeAll();
    skipFlags_.removeAll();
}

// Fills payload and meta for the envelope and info for the caller. An info that is already a
// dictionary keeps its other entries. The return value is also stored as info["result"].
int32_t JxSetlist::toVariant(JxVariant& payload, JxVariant& meta, JxVariant& info) {
    if (info.type() != JxVariant::kDictionary) info.makeDictionary();
    info["name"] = name_;
    info["type"] = int32_t(1);

    meta.makeDictionary();
    meta["name"] = name_;
    meta["modifieddate"] = secondsSinceEpoch();
    meta["application"] = application_;
    meta["appversion"] = appVersion_;
    meta["device"] = static_cast<uint32_t>(deviceId_);
    meta["device_version"] = deviceVersion_;
    // The build id is taken from slot 0 alone; if that slot is empty or has none, meta gets no
    // "build_sha".
    if (const JxEdLibPresetV5* first = getFirstPreset()) {
        const JxString sha = first->getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "build_sha")
                                 .toDisplayString();
        if (!sha.isEmpty()) meta["build_sha"] = sha;
    }

    payload.makeDictionary();
    payload["meta"] = emptyDictionary();
    payload["meta"]["name"] = name_;
    JxVariant& list = payload["presets"];
    list.makeArray();
    JxVariant& results = info["presetResults"];
    results.makeArray();

    // An empty setlist gives -1. Otherwise the first negative status is kept while the loop goes
    // on, so statuses 0, -3, -5 return -3 and all three slots still get a result entry.
    int32_t overall = presets_.count() ? 0 : -1;
    for (uint32_t i = 0; i < presets_.count(); ++i) {
        const JxEdLibPresetV5* preset = presets_.at(i);
        JxVariant element = emptyDictionary();
        JxVariant result = emptyDictionary();
        if (preset) {
            const int32_t status = preset->toVariant(element);
            if (status < 0) {
                // Whatever a failed preset wrote is thrown away. The slot stays in the list as an
                // empty dictionary, so the slots after it keep their positions.
                element = emptyDictionary();
                // Every failed slot counts, not only the last one.
                if (overall == 0) overall = status;
            }
            result["name"] = preset->getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name")
                                 .toDisplayString();
            result["result"] = status;
        } else {
            result["name"] = kEmptySlotName;
            result["result"] = int32_t(0);
        }
        list.append(element);
        results.append(result);
    }
    info["result"] = overall;
    return overall;
}

// One failed slot is enough to stop the write: out is not handed to the envelope writer, but info
// already holds the results that show which slot failed.
int32_t JxSetlist::writeToBuffer(JxBuffer& out, JxVariant& info, bool compress) {
    JxVariant payload, meta;
    const int32_t status = toVariant(payload, meta, info);
    if (status < 0) return status;
    return writeEnvelopeToBuffer(payload, meta, kSetlistSchema, kEnvelopeVersion,
                                 compress ? "zlib" : nullptr, out);
}

int32_t JxSetlist::readFromBuffer(const JxBuffer& in, JxVariant& info) {
    JxString schema;
    uint32_t version = 0;
    JxVariant payload, meta;
    static const SlotLimits limits;
    // The size limit and the slot limit are passed in so that they apply while the envelope is
    // unpacked, not after the whole payload is in memory.
    const int32_t status = readEnvelopeFromBuffer(in.data(), in.length(), schema, version, payload, meta,
                                                  kSetlistMaxDecompressedSize, &limits);
    if (status < 0) return status;
    if (schema != kSetlistSchema) return kPresetWrongSchema;
    // The qualified name ties version 1 to the reader of this class, whereas version 2 uses
    // ordinary name lookup.
    if (version == 1) return JxSetlist::fromVariant(payload, meta, info);
    if (version == 2) return fromVariant(payload, meta, info);
    return -1;
}

// With a meta, the file replaces the current presets. With a null meta, its slots are appended and
// the device stays as it is. Failures reported by status leave the old presets, name and device
// unchanged.
int32_t JxSetlist::fromVariant(const JxVariant& payload, const JxVariant& meta, JxVariant& info) {
    const int32_t oldId = deviceId_;
    const uint32_t oldVersion = deviceVersion_;
    const bool replace = !meta.isNull();
    if (replace) {
        // The device named by the file has to be supported even when the setlist's own device is
        // the one that gets used.
        const uint32_t fileId = meta["device"].toUInt32();
        const uint32_t fileVersion = meta["device_version"].toUInt32();
        if (!isSupportedDevice(static_cast<int32_t>(fileId))) return kPresetUnsupportedDevice;
        if (!isSupportedDeviceVersion(fileVersion)) return kPresetUnsupportedVersion;
        // The device is set before the slots are read: createPreset makes
        // presets for it. The old presets go only once every slot has read.
        setDevice(oldId != -1 ? oldId : static_cast<int32_t>(fileId),
                  oldVersion != 0 ? oldVersion : fileVersion);
    }

    // Presets read so far live here and belong to this function until the final loop hands them
    // over. fail deletes them and restores the device set above.
    JxArray<JxEdLibPresetV5*> read(8);
    JxArray<bool> flags(8);
    auto fail = [&](int32_t status) {
        for (uint32_t i = 0; i < read.count(); ++i) delete read.at(i);
        if (replace) setDevice(oldId, oldVersion);
        return status;
    };

    const JxVariant& list = payload["presets"];
    const uint32_t count = list.count();
    // An empty list is an error, so a file without slots cannot wipe the current setlist.
    if (count == 0) return fail(-1);
    // The unit holds 128 presets; more slots would vanish on the way.
    if (count > kSetlistMaxSlots) return fail(kPresetTooLarge);
    for (uint32_t i = 0; i < count; ++i) {
        const JxVariant& element = list.at(i);   // shared null unless an array element
        std::unique_ptr<JxEdLibPresetV5> preset;
        bool skip = false;
        // null, [] and {} are empty slots; a number or a text is no slot at all.
        if (!element.isNull() && !isContainer(element)) return fail(kSetlistBadSlot);
        // An empty slot skips this block and is stored as a null preset with a false skip flag,
        // which keeps the positions of the slots after it.
        if (isContainer(element) && element.count() != 0) {
            preset.reset(createPreset());
            if (!preset) return fail(-2);
            const int32_t status = preset->fromVariant(element, true, false);
            // An unknown model does not fail the whole setlist: the preset is kept and its slot
            // flagged. This test has to stay ahead of the general one for negative statuses.
            if (status == kPresetUnknownModel) skip = true;
            else if (status < 0) return fail(status);
        }
        // Ownership passes only after the append has worked. If it fails, the unique_ptr frees the
        // preset; once released, the preset is in read and fail frees it, so it is deleted exactly
        // once either way.
        if (!read.append(preset.get())) return fail(-2);
        preset.release();
        if (!flags.append(skip)) return fail(-2);
    }

    // Every slot has been read by now, so the old presets can go.
    if (replace) deletePresets();
    name_ = payload["meta"]["name"].toString();
    if (info.type() != JxVariant::kDictionary) info.makeDictionary();
    info["name"] = name_;
    for (uint32_t i = 0; i < read.count(); ++i) {
        if (!presets_.append(read.at(i))) {
            // Entries before i already belong to presets_, so the cleanup starts at i; starting at
            // 0 would delete them twice.
            for (uint32_t j = i; j < read.count(); ++j) delete read.at(j);
            throw kJxExceptionNoMemory;
        }
        if (!skipFlags_.append(flags.at(i))) {
            // Keep one flag per slot: the slot goes with its flag.
            presets_.removeAt(presets_.count() - 1);
            for (uint32_t j = i; j < read.count(); ++j) delete read.at(j);
            throw kJxExceptionNoMemory;
        }
    }
    return 0;
}
