/*
 * Edits the properties stored inside serialized presets, and moves whole presets between the
 * current edit buffer and the place a locator names, either a file or a slot on the connected
 * unit. The buffer functions share one path: parse into a temporary JxKasmoPreset, read or change
 * its property group, and, for the setters, serialize it back over the caller's buffer. The
 * locator functions first resolve current_ and the target under mutex_, then act on the edit
 * buffer context. Negative results mean failure throughout and are handed straight back to the
 * caller.
 */
#include <string>

#include "corelib/files/JxFile.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibParamGroup.h"
#include "edlib/files/JxResourceUri.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "librarian/KasmoLibraryItems.h"
#include "LibrarianValues.h"

using librarian_values::str;

namespace {

// The property group that the buffer getters and setters work on; a preset's "name" is one of its
// keys.
constexpr uint32_t kMetaGroup = 2;

// The parsed locator as a variant, for isItemForDevice.
JxVariant deviceInfoOf(const JxResourceInfo& info) {
    JxVariant v;
    v.makeDictionary();
    for (auto it = info.begin(); !it.atEnd(); it.next()) v[JxVariant(it.key())] = it.value();
    return v;
}

// A unit locator naming one preset slot (a setlist alone, an impulse
// response or the globals do not).
bool singlePreset(JxResourceInfo& info, int32_t& folder, int32_t& index) {
    const uint32_t f = info.getOrCreate(JxString("folder")).toUInt32();
    const uint32_t i = info.getOrCreate(JxString("index")).toUInt32();
    // On false, folder and index keep the caller's values, so they may be used only after a true
    // return. The sentinel is tested while the numbers are still unsigned, before the casts.
    if (str(info.getOrCreate(JxString("object")).toString()) != "preset" || f == kResourceNoNumber ||
        i == kResourceNoNumber)
        return false;
    folder = int32_t(f);
    index = int32_t(i);
    return true;
}

// Null means the preset has no such group, which getPresetBufferValues reports as an empty
// dictionary and not as an error.
const JxEdLibParamGroup* metaGroup(const JxKasmoPreset& preset) {
    const auto& groups = preset.propertyGroups();
    for (auto it = groups.begin(); !it.atEnd(); it.next())
        if (it.key().toUInt32() == kMetaGroup) return it.value();
    return nullptr;
}

// Writes the edited preset over the buffer it was parsed from.
int32_t writeBack(JxKasmoPreset& preset, JxBuffer& buffer) {
    // Serializing into a scratch buffer first leaves the caller's bytes as they were when the
    // write fails. The reset has to precede the append, or the new preset would land behind the
    // old one.
    JxBuffer out;
    const int32_t status = preset.writeToBuffer(out);
    if (status < 0) return status;
    buffer.reset();
    buffer.append(out.data(), out.length());
    return status;
}

}  // namespace

// The two flags passed on are always opposites. Setters ask for the full parse because they
// serialize the same object again, and whatever was not read would be missing from the result;
// getters need only the metadata.
int32_t KasmoEditorLibrarian::parsePresetBuffer(const JxBuffer& buffer, bool metaOnly, JxKasmoPreset& preset) {
    return preset.readFromBuffer(buffer.data(), buffer.length(), !metaOnly, metaOnly);
}

// Without replace, values are merged: {name: A, author: B} given {name: C} becomes {name: C,
// author: B}. With replace, the properties are cleared first and only {name: C} remains. Values
// that are not a dictionary add nothing, though the clearing and the rewrite still happen.
int32_t KasmoEditorLibrarian::setPresetBufferValues(JxBuffer& buffer, const JxVariant& values, bool replace) {
    JxKasmoPreset preset(-1, 0, modelDefs_.get());
    int32_t status = parsePresetBuffer(buffer, false, preset);
    if (status < 0) return status;
    if (replace) preset.clear(JxEdLibPresetV5::kClearProperties, true);
    if (const JxVariantDictionary* d = values.asDictionary()) {
        for (auto it = d->begin(); !it.atEnd(); it.next())
            preset.setProperty(JxVariant(kMetaGroup), it.key(), it.value());
    }
    return writeBack(preset, buffer);
}

int32_t KasmoEditorLibrarian::getPresetBufferValues(const JxBuffer& buffer, JxVariant& out) {
    JxKasmoPreset preset(-1, 0, modelDefs_.get());
    const int32_t status = parsePresetBuffer(buffer, true, preset);
    if (status < 0) return status;
    // Drops whatever the caller had in out, but only after a successful parse; on failure out is
    // untouched.
    out = JxVariant();
    out.makeDictionary();
    if (const JxEdLibParamGroup* g = metaGroup(preset)) {
        for (uint32_t i = 0; i < g->count(); ++i) {
            JxVariant key, value;
            if (g->getParamAt(i, key, value)) out[key] = value;
        }
    }
    return 0;
}

// Each call parses and rewrites the whole preset, so several keys are better set together through
// setPresetBufferValues.
int32_t KasmoEditorLibrarian::setPresetBufferValue(JxBuffer& buffer, const JxVariant& key, const JxVariant& value) {
    JxKasmoPreset preset(-1, 0, modelDefs_.get());
    int32_t status = parsePresetBuffer(buffer, false, preset);
    if (status < 0) return status;
    preset.setProperty(JxVariant(kMetaGroup), key, value);
    return writeBack(preset, buffer);
}

// The status covers the parse alone: a key the preset lacks still returns 0, and out is then
// whatever getProperty yields.
int32_t KasmoEditorLibrarian::getPresetBufferValue(const JxBuffer& buffer, const JxVariant& key, JxVariant& out) {
    JxKasmoPreset preset(-1, 0, modelDefs_.get());
    const int32_t status = parsePresetBuffer(buffer, true, preset);
    if (status < 0) return status;
    out = preset.getProperty(JxVariant(kMetaGroup), key);
    return 0;
}

int32_t KasmoEditorLibrarian::savePreset(const JxString& locator) {
    KasmoEditBufferContext* c;
    int32_t folder = -1, index = -1;
    {
        LibrarianLock hold(mutex_);
        c = current_.load();
        if (c == nullptr) return kNoEditBuffer;
        JxResourceInfo info;
        if (!parseResourceUri(locator, info)) return kBadLocator;
        const uint32_t type = info.getOrCreate(JxString("type")).toUInt32();
        if (type == kResourceFile) {
            JxBuffer bytes;
            // The edit buffer is serialized before the file is written, so a failure here returns
            // without reaching writeFileItem.
            int32_t status = c->savePresetToBuffer(bytes);
            if (status < 0) return status;
            JxVariant meta;
            meta.makeDictionary();
            return writeFileItem(*this, bytes, meta, info.getOrCreate(JxString("path")).toString(), JxString(""),
                                 kResDataType_JSONPreset);
        }
        if (type != kResourceDevice) return -1;
        // The unit is compared before the slot, so a locator for another unit gives kOtherUnit
        // even when it names no single preset.
        if (!isItemForDevice(deviceInfoOf(info), currentUdid())) return kOtherUnit;
        if (!singlePreset(info, folder, index)) return kBadLocation;
    }
    // The unit's answer is awaited without the librarian mutex, which the
    // UI thread takes for every read of the edit buffer.
    return c->storePresetToDevice(folder, index);
}

int32_t KasmoEditorLibrarian::loadPreset(const JxString& locator, uint32_t) {
    KasmoEditBufferContext* c;
    int32_t folder = -1, index = -1;
    {
        LibrarianLock hold(mutex_);
        c = current_.load();
        if (c == nullptr) return kNoEditBuffer;
        JxResourceInfo info;
        if (!parseResourceUri(locator, info)) return kBadLocator;
        const uint32_t type = info.getOrCreate(JxString("type")).toUInt32();
        if (type == kResourceFile) {
            JxBuffer bytes;
            int32_t status = JxFile(info.getOrCreate(JxString("path")).toString()).readAll(bytes);
            if (status >= 0) status = c->loadPresetFromBuffer(bytes);
            // The locator changes only once the load has succeeded; after a failed one the edit
            // buffer keeps its previous locator. This call takes mutex_ while it is already held
            // here, so the lock must allow re-entry by the same thread.
            if (status >= 0) setEditBufferURL(locator);
            return status;
        }
        if (type != kResourceDevice) return -1;
        if (!isItemForDevice(deviceInfoOf(info), currentUdid())) return kOtherUnit;
        if (!singlePreset(info, folder, index)) return kBadLocation;
    }
    // As a store: the unit's answer is awaited without the librarian mutex.
    const int32_t status = c->selectDevicePreset(folder, index);
    if (status >= 0) setEditBufferURL(locator);
    return status;
}

int32_t KasmoEditorLibrarian::getPresetData(JxBuffer& out, uint32_t) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.savePresetToBuffer(out); });
}

// Unlike loadPreset, sets no locator itself, since bare bytes come from no named place.
int32_t KasmoEditorLibrarian::setPresetData(const JxBuffer& preset) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.loadPresetFromBuffer(preset); });
}

JxString KasmoEditorLibrarian::getEditBufferURL() {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    return c == nullptr ? JxString() : c->presetLocator();
}

// Takes the lock itself because loadPreset also calls it after releasing the mutex. With no
// current edit buffer the locator is silently dropped.
void KasmoEditorLibrarian::setEditBufferURL(const JxString& locator) {
    LibrarianLock hold(mutex_);
    if (KasmoEditBufferContext* c = current_.load()) c->setPresetLocator(locator);
}
