// The preset's variant payload: {"device", "device_version", "meta"?, "tone"}.
#include "edlib/presets/JxEdLibPresetV5.h"

#include <string>

namespace {

// These names mark sections of the tone dictionary, not groups. fromVariant reads each of them by
// a call of its own, so groupsFromVariant must pass over them.
bool isSkippedLevelKey(const JxVariant& key) {
    if (key.type() != JxVariant::kString) return false;
    const JxString text = key.toString();
    return text == "global" || text == "dsp0" || text == "dsp1";
}

// A file's preset name as the editor can hold it: each byte that begins no
// well-formed UTF-8 character becomes U+FFFD, and the name is cut to the
// characters the unit keeps.
JxString cleanPresetName(const JxString& name) {
    const char* p = name.cString();
    const char* end = p + name.byteLength();
    std::string out;
    for (uint32_t chars = 0; p < end && chars < JxEdLibPresetV5::kNameMaxChars; ++chars) {
        uint32_t n = 0;
        const JxChar c = utf8DecodeChar(p, &n);
        // The smallest code point that needs n bytes. A longer form than needed is refused: two
        // bytes that decode to 0x2F fall below 0x80. The surrogates D800 to DFFF are refused as
        // well.
        const JxChar least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        const bool wellFormed = n == 1 || (n >= 2 && n <= 4 && c >= least && c <= 0x10FFFF &&
                                           (c < 0xD800 || c > 0xDFFF));
        if (wellFormed) {
            out.append(p, n);
            p += n;
        } else {
            // Only one byte is skipped, so decoding tries again at the very next one. Each
            // replacement counts as one character towards the limit, though it takes three bytes.
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
    JxString clean;
    clean.assignBytes(out.data(), int32_t(out.size()));
    return clean;
}

}  // namespace

// An empty group leaves no entry in out, so it is lost over a write and a read. Parameters whose
// key gives an empty text are dropped too.
void JxEdLibPresetV5::groupToVariant(const JxEdLibParamGroup& group, const JxString& name,
                                     JxVariant& out) {
    if (group.count() == 0 || name.isEmpty()) return;
    JxVariant& entry = out[JxVariant(name)];
    entry.makeDictionary();
    JxVariant key, value;
    for (uint32_t i = 0; group.getParamAt(i, key, value); ++i) {
        const JxString text = key.toDisplayString();
        if (!text.isEmpty()) entry[JxVariant(text)] = value;
    }
}

void JxEdLibPresetV5::groupsToVariant(int32_t dsp, JxVariant& out) const {
    const GroupDictionary& groups = groupsAt(dsp);
    for (auto it = groups.begin(); !it.atEnd(); it.next()) {
        // A key that is not a string becomes an empty name, which groupToVariant leaves out.
        const JxString name = it.key().type() == JxVariant::kString ? it.key().toString() : JxString();
        groupToVariant(*it.value(), name, out);
    }
}

// The groups of dsp -1 lie directly in "tone", beside "global", while those of dsp 0 and 1 go one
// level down into "dsp0" and "dsp1". The meta entry appears only when the preset has that property
// group.
int32_t JxEdLibPresetV5::toVariant(JxVariant& out) const {
    out.makeDictionary();
    out["device"] = JxVariant(static_cast<uint32_t>(deviceId_));
    out["device_version"] = JxVariant(deviceVersion_);
    auto meta = propertyGroups_.find(JxVariant(static_cast<int32_t>(kPropertyMeta)));
    if (!meta.atEnd()) {
        JxVariant& dict = out["meta"];
        dict.makeDictionary();
        JxVariant key, value;
        for (uint32_t i = 0; meta.value()->getParamAt(i, key, value); ++i) {
            const JxString text = key.toDisplayString();
            if (!text.isEmpty()) dict[JxVariant(text)] = value;
        }
    }
    JxVariant& tone = out["tone"];
    tone.makeDictionary();
    groupToVariant(globalGroup_, "global", tone);
    groupsToVariant(-1, tone);
    // Made before the groups are written, so the section is there even when the dsp has none.
    tone["dsp0"].makeDictionary();
    groupsToVariant(0, tone["dsp0"]);
    tone["dsp1"].makeDictionary();
    groupsToVariant(1, tone["dsp1"]);
    return 0;
}

// A missing or mistyped "global" changes nothing, and null values are passed over, leaving those
// parameters as they were.
void JxEdLibPresetV5::globalGroupFromVariant(const JxVariant& tone) {
    const JxVariantDictionary* global = tone["global"].asDictionary();
    if (!global) return;
    for (auto it = global->begin(); !it.atEnd(); it.next()) {
        if (!it.value().isNull()) setParamValue(-1, "global", it.key(), it.value(), true);
    }
}

void JxEdLibPresetV5::groupsFromVariant(int32_t dsp, const JxVariant& dict) {
    const JxVariantDictionary* groups = dict.asDictionary();
    if (!groups) return;
    for (auto it = groups->begin(); !it.atEnd(); it.next()) {
        if (isSkippedLevelKey(it.key())) continue;
        // The group is added before its parameters are looked at, so an entry that is no
        // dictionary still gives an empty group. A group already there is kept and filled further.
        if (!findGroup(dsp, it.key())) addGroup(dsp, it.key());
        const JxVariantDictionary* params = it.value().asDictionary();
        if (!params) continue;
        for (auto p = params->begin(); !p.atEnd(); p.next()) {
            // A value that cannot be stored (such as a path beyond the index
            // bound) is left out; the rest of the preset still reads.
            if (!p.value().isNull()) setParamValue(dsp, it.key(), p.key(), p.value(), true);
        }
    }
}

// Refusals come first, then the clearing, the device, the meta and the groups. A failure from
// normalizeParams comes after the clearing, so by then the old content is gone.
int32_t JxEdLibPresetV5::fromVariant(const JxVariant& payload, bool resetModified, bool headerOnly) {
    const int32_t oldId = deviceId_;
    const uint32_t oldVersion = deviceVersion_;
    const uint32_t fileId = payload["device"].toUInt32();
    const uint32_t fileVersion = payload["device_version"].toUInt32();
    if (!isSupportedDevice(static_cast<int32_t>(fileId))) return kPresetUnsupportedDevice;
    if (!isSupportedDeviceVersion(fileVersion)) return kPresetUnsupportedVersion;
    const JxVariant& tone = payload["tone"];
    // Checked before anything is cleared, so a refused payload changes nothing.
    if (!headerOnly && tone.type() != JxVariant::kDictionary) return kPresetNoTone;

    // A header read replaces only the meta; the groups keep their content.
    clear(headerOnly ? kClearProperties : (kClearEmptyGroups | kClearProperties), resetModified);
    // A device already set wins over the file's, and id and version are chosen separately. With an
    // old id of 5 and a file for 7 the preset stays on 5; an old version of 0 still takes the
    // file's version.
    setDevice(oldId != -1 ? oldId : static_cast<int32_t>(fileId),
              oldVersion != 0 ? oldVersion : fileVersion, false);

    if (const JxVariantDictionary* meta = payload["meta"].asDictionary()) {
        for (auto it = meta->begin(); !it.atEnd(); it.next()) {
            // Only a text under "name" is cleaned; the other meta entries are stored as they come.
            const bool isName = it.key().type() == JxVariant::kString && it.key().toString() == "name" &&
                                it.value().type() == JxVariant::kString;
            setProperty(JxVariant(static_cast<int32_t>(kPropertyMeta)), it.key(),
                        isName ? JxVariant(cleanPresetName(it.value().toString())) : it.value());
        }
    }
    if (!headerOnly) {
        globalGroupFromVariant(tone);
        groupsFromVariant(-1, tone);
        if (!tone["dsp0"].isNull()) groupsFromVariant(0, tone["dsp0"]);
        if (!tone["dsp1"].isNull()) groupsFromVariant(1, tone["dsp1"]);
        const int32_t status = normalizeParams();
        if (status < 0) return status;
    }
    // Done last, so changes noted while the preset was being filled do not leave it marked as
    // modified.
    if (resetModified) modified_ = false;
    return 0;
}
