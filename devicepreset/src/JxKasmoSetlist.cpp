// The unit's setlist: device checks, presets and the setlist file payload.

#include "devicepreset/JxKasmoSetlist.h"

#include <chrono>
#include <memory>

#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibPresetStatus.h"
#include "PresetKeys.h"

namespace {

// Makes one element of "presetResults", the same shape for reading and writing a setlist.
JxVariant slotEntry(const JxString& name, int32_t result) {
    JxVariant entry;
    entry.makeDictionary();
    entry["name"] = name;
    entry["result"] = result;
    return entry;
}

// A slot is reported under its preset's own name.
JxString presetName(const JxEdLibPresetV5& preset) {
    return preset.getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toDisplayString();
}

uint64_t secondsSinceEpoch() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Arrays, dictionaries and buffers can stand for a slot's content; fromVariant treats an empty one
// as an empty slot and any other type as a bad slot.
bool isContainer(const JxVariant& v) {
    const int32_t t = v.type();
    return t == JxVariant::kArray || t == JxVariant::kDictionary || t == JxVariant::kBuffer;
}

bool isNonEmptyContainer(const JxVariant& v) { return isContainer(v) && v.count() != 0; }

}  // namespace

// The librarian is kept beside the values read from it here, because createPreset asks it for the
// model definitions later; it must outlive the setlist.
JxKasmoSetlist::JxKasmoSetlist(IKasmoSetlistLibrarian& librarian, int32_t deviceId, uint32_t deviceVersion)
    : JxSetlist(librarian.applicationName(), librarian.applicationVersion(), deviceId, deviceVersion),
      librarian_(librarian) {}

bool JxKasmoSetlist::isSupportedDevice(int32_t deviceId) const {
    return deviceId == JxKasmoPreset::kDeviceKasmo || deviceId == JxKasmoPreset::kDeviceKasmoWireless;
}

bool JxKasmoSetlist::isSupportedDeviceVersion(uint32_t) const { return true; }

// The caller owns the preset, which starts with the setlist's own device and version.
JxEdLibPresetV5* JxKasmoSetlist::createPreset() {
    return new JxKasmoPreset(deviceId(), deviceVersion(), librarian_.modelDefs());
}

int32_t JxKasmoSetlist::toVariant(JxVariant& payload, JxVariant& meta, JxVariant& info) {
    JxString sha;
    // The first preset's build stands for the whole setlist; without a preset, or with an empty
    // value, "build_sha" is left out of meta.
    if (const JxEdLibPresetV5* first = getFirstPreset())
        sha = first->getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "build_sha").toString();

    // A dictionary handed in keeps its other entries; anything else is replaced by a new one.
    if (info.type() != JxVariant::kDictionary) info.makeDictionary();
    info["name"] = name();
    info["type"] = int32_t(1);

    meta.makeDictionary();
    meta["name"] = name();
    meta["modifieddate"] = secondsSinceEpoch();
    meta["application"] = application();
    meta["appversion"] = appVersion();
    meta["device"] = static_cast<uint32_t>(deviceId());
    meta["device_version"] = deviceVersion();
    if (!sha.isEmpty()) meta["build_sha"] = sha;

    payload.makeDictionary();
    payload["meta"].makeDictionary();
    payload["meta"]["name"] = name();
    JxVariant& list = payload["presets"];
    list.makeArray();
    // This reference and list point into info and payload and are filled through the loop, which
    // adds no other entries to those two.
    JxVariant& results = info["presetResults"];
    results.makeArray();

    for (uint32_t i = 0; i < presets().count(); ++i) {
        const JxEdLibPresetV5* preset = presets().at(i);
        JxVariant element;
        element.makeDictionary();
        // An empty slot still gets an element and a result, so the index in both arrays stays the
        // slot number.
        JxVariant entry = slotEntry(kEmptySlotName, 0);
        if (preset) {
            const int32_t status = preset->toVariant(element);
            // A preset that fails to write leaves an empty dictionary, which fromVariant reads
            // back as an empty slot. The failure shows only in the slot's result, since the method
            // itself returns 0.
            if (status < 0) element.makeDictionary();
            entry = slotEntry(presetName(*preset), status);
        }
        if (!list.append(element) || !results.append(entry)) throw kJxExceptionNoMemory;
    }
    return 0;
}

int32_t JxKasmoSetlist::fromVariant(const JxVariant& payload, const JxVariant& meta, JxVariant& info) {
    const JxVariant& list = payload["presets"];
    // A payload without a "presets" array counts as zero slots.
    const uint32_t count = list.type() == JxVariant::kArray ? list.count() : 0;
    // The unit holds 128 presets; more slots would vanish on the way.
    if (count > kSetlistMaxSlots) return kPresetTooLarge;
    // The device checks come before deletePresets, so a file for another device leaves the presets
    // held here untouched. Without meta, neither the checks nor the clearing take place.
    if (!meta.isNull()) {
        const uint32_t fileId = meta["device"].toUInt32();
        const uint32_t fileVersion = meta["device_version"].toUInt32();
        if (!isSupportedDevice(static_cast<int32_t>(fileId))) return kPresetUnsupportedDevice;
        if (!isSupportedDeviceVersion(fileVersion)) return kPresetUnsupportedVersion;
        deletePresets();
        // The setlist's own device and version win; -1 and 0 mark them as not set, and then the
        // file's values are taken.
        setDevice(deviceId() != -1 ? deviceId() : static_cast<int32_t>(fileId),
                  deviceVersion() != 0 ? deviceVersion() : fileVersion);
    }
    if (info.type() != JxVariant::kDictionary) info.makeDictionary();
    info["type"] = int32_t(1);

    // Stays the result when the list has no slots.
    int32_t status = -1;
    // Presets gather here first and enter the setlist after the last slot is read. Until then
    // these raw pointers own them, so a failing path must delete them.
    JxArray<JxEdLibPresetV5*> read(8);
    JxArray<bool> flags(8);
    JxVariant results;
    results.makeArray();
    // Takes ownership of preset and adds one element to read, flags and results alike, keeping the
    // three in step. If the preset did not get into read, it is deleted separately before the
    // others.
    auto keep = [&](JxEdLibPresetV5* preset, bool skip, const JxVariant& entry) {
        if (!read.append(preset)) {
            delete preset;
            for (uint32_t j = 0; j < read.count(); ++j) delete read.at(j);
            throw kJxExceptionNoMemory;
        }
        if (!flags.append(skip) || !results.append(entry)) {
            for (uint32_t j = 0; j < read.count(); ++j) delete read.at(j);
            throw kJxExceptionNoMemory;
        }
    };

    int32_t failed = 0;   // the first slot that did not read
    for (uint32_t i = 0; i < count; ++i) {
        const JxVariant& element = list.at(i);
        if (!isNonEmptyContainer(element)) {
            // null, [] and {} are empty slots; a number or a text is no slot at all.
            const int32_t s = element.isNull() || isContainer(element) ? 0 : kSetlistBadSlot;
            keep(nullptr, false, slotEntry(kEmptySlotName, s));
            status = 0;
            if (s < 0 && failed == 0) failed = s;
            continue;
        }
        // Owns the preset until keep takes it; a preset with an unknown model is destroyed at the
        // end of the round, and a null is kept in its place.
        std::unique_ptr<JxKasmoPreset> preset(static_cast<JxKasmoPreset*>(createPreset()));
        // A preset file envelope, or a bare preset payload; both convert
        // a preset of the other unit variant.
        const int32_t s = element["version"].toUInt32() >= uint32_t(JxEdLibPresetV5::kFileVersion)
                              ? preset->readFromEnvelope(element)
                              : preset->fromVariant(element, true, false);
        // Made before the preset is released, because the name is read from it.
        const JxVariant entry = slotEntry(presetName(*preset), s);
        if (s == kPresetUnknownModel) {
            // The unit cannot take a model the definitions do not know: the
            // slot stays empty and the upload leaves the unit's slot alone.
            keep(nullptr, true, entry);
            status = 0;
        } else {
            keep(preset.release(), false, entry);
            // Follows the last slot read, while failed remembers the first error: results of 0,
            // kSetlistBadSlot, 0 end in kSetlistBadSlot.
            status = s;
            if (s < 0 && failed == 0) failed = s;
        }
    }
    // A slot that did not read fails the whole file, wherever it lies.
    if (failed < 0) status = failed;

    info["presetResults"] = results;
    // The name inside the payload goes before the one in the file's meta.
    JxString name = payload["meta"]["name"].toString();
    if (name.isEmpty()) name = meta["name"].toString();
    setName(name);
    info["name"] = name;

    // Ownership passes to the setlist one preset at a time. If slot i cannot be added, those
    // before it already belong to the setlist, and deleting starts at i.
    for (uint32_t i = 0; i < read.count(); ++i) {
        if (!presets().append(read.at(i))) {
            for (uint32_t j = i; j < read.count(); ++j) delete read.at(j);
            throw kJxExceptionNoMemory;
        }
        if (!skipFlags().append(flags.at(i))) {
            // One flag per slot: the slot goes with its flag.
            presets().removeAt(presets().count() - 1);
            // Slot i was just taken out of the setlist again, so it is deleted here together with
            // those not yet added.
            for (uint32_t j = i; j < read.count(); ++j) delete read.at(j);
            throw kJxExceptionNoMemory;
        }
    }
    return status;
}
