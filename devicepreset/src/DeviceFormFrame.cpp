/*
 * Writes and reads the outer frame of a device preset form: a packed header text, a table of byte
 * offsets, then one MessagePack map from section number to section. The writer runs begin, then
 * the sections, then finish. begin reserves a zeroed table, each section records where it starts,
 * and finish fills the table in. Offsets count from base_, so a form can be appended behind other
 * bytes. Reading goes through the map and does not use the table's values.
 */
#include "devicepreset/DeviceFormFrame.h"

#include <cstring>

#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackWriter.h"
#include "devicepreset/KasmoFormStatus.h"

// Gives a section's place in the offset table, which does not follow the section numbers: section
// 3 has place 3, but section 2 has place 5. Place 0 belongs to the section map itself; -1 means
// the section has no entry.
int32_t deviceFormOffsetIndex(uint8_t key) {
    switch (key) {
        case 0: return 1;
        case 1: return 2;
        case 3: return 3;
        case 4: return 4;
        case 2: return 5;
        case 5: return 6;
        case 6: return 7;
        case 7: return 8;
        case 10: return 9;
        case 12: return 10;
        default: return -1;
    }
}

bool DeviceFormWriter::begin(uint32_t sectionCount) {
    // A one-byte map header holds at most 15 entries. The count is written here and not corrected
    // later, so the caller must add exactly this many sections.
    if (sectionCount == 0 || sectionCount > 15) return false;
    base_ = out_.length();
    const uint8_t header = uint8_t(0xA0 | (sizeof(kDeviceFormHeader)));   // text and its zero byte
    // 0xDA starts a string with a two-byte, big-endian length, unlike the little-endian offsets
    // inside it.
    const uint8_t table[3] = {0xDA, 0x00, uint8_t(kDeviceFormOffsetCount * 4)};
    const uint8_t zeros[kDeviceFormOffsetCount * 4] = {};
    if (!out_.append(&header, 1) || !out_.append(kDeviceFormHeader, sizeof(kDeviceFormHeader)) ||
        !out_.append(table, 3) || !out_.append(zeros, sizeof(zeros)))
        return false;
    sectionOffsets_[0] = out_.length() - base_;
    set_[0] = true;
    // Nine sections, for example, give 0x89.
    const uint8_t mapHeader = uint8_t(0x80 | sectionCount);
    return out_.append(&mapHeader, 1);
}

// The tree is packed on its own first, so a failed pack leaves the form and its offsets untouched.
int32_t DeviceFormWriter::addSection(uint8_t key, const JxVariant& tree, uint32_t flags) {
    JxBuffer packed;
    if (!writeMsgPack(tree, packed, flags)) return -8602;
    return addPackedSection(key, packed);
}

// Must run before the key byte is written, since the offset points at the key and not at the value
// behind it.
void DeviceFormWriter::markSection(uint8_t key, uint32_t at) {
    const int32_t index = deviceFormOffsetIndex(key);
    if (index >= 0) {
        sectionOffsets_[index] = at;
        set_[index] = true;
        // Section 12 fills two table places with the same offset.
        if (index == 10) {
            sectionOffsets_[11] = at;
            set_[11] = true;
        }
    }
}

// Writes only the key; the caller must pack exactly one value through pk next. The position of pk
// must count from the same start as out_, because base_ is subtracted from it.
void DeviceFormWriter::beginSection(uint8_t key, JxMsgPackWriter& pk) {
    markSection(key, pk.position() - base_);
    const uint8_t keyByte = key & 0x7F;
    pk.packed(&keyByte, 1);
}

int32_t DeviceFormWriter::addPackedSection(uint8_t key, const JxBuffer& packed) {
    markSection(key, out_.length() - base_);
    const uint8_t keyByte = key & 0x7F;
    if (!out_.append(&keyByte, 1)) return -2;
    if (packed.length() && !out_.append(packed.data(), packed.length())) return -2;
    return 0;
}

bool DeviceFormWriter::finish() {
    if (out_.isLocked()) return false;
    const uint32_t total = out_.length() - base_;
    uint8_t table[kDeviceFormOffsetCount * 4];
    for (uint32_t i = 0; i < kDeviceFormOffsetCount; ++i) {
        // A section that was not written points to the form's end. An offset of 300 is stored as
        // 2C 01 00 00.
        const uint32_t v = set_[i] ? sectionOffsets_[i] : total;
        table[i * 4 + 0] = uint8_t(v);
        table[i * 4 + 1] = uint8_t(v >> 8);
        table[i * 4 + 2] = uint8_t(v >> 16);
        table[i * 4 + 3] = uint8_t(v >> 24);
    }
    // Lock while writing through the raw pointer, as any holder of data() does.
    out_.setLocked(true);
    std::memcpy(out_.data() + base_ + kDeviceFormTableOffset, table, sizeof(table));
    out_.setLocked(false);
    return true;
}

int32_t readDeviceFormHead(const uint8_t* data, uint32_t length, uint32_t& used) {
    // Stays 0 on every failure; on success it is where the section map begins.
    used = 0;
    if (!data || length == 0) return kFormMissingData;

    JxVariant header;
    const uint32_t h = readMsgPack(data, length, header, false);
    if (h == 0 || header.type() != JxVariant::kBuffer) return kFormBadFrame;
    if (header.bufferToString() != JxString(kDeviceFormHeader)) return kFormBadFrame;

    JxVariant table;
    const uint32_t n = readMsgPack(data + h, length - h, table, false);
    if (n == 0 || table.type() != JxVariant::kBuffer) return kFormBadFrame;
    used = h + n;
    return 0;
}

namespace {

int32_t readFrame(const uint8_t* data, uint32_t length, JxVariant& sections, const MsgPackSkipPath* skip,
                  uint32_t skipCount, MsgPackSkipped* skipped = nullptr) {
    sections = JxVariant();
    uint32_t used;
    if (const int32_t status = readDeviceFormHead(data, length, used); status != 0) return status;

    // The map must be whole: a form cut short is refused rather than read as
    // a form without sections.
    JxVariant map;
    const uint32_t n = readMsgPackSkipping(data + used, length - used, map, false, skip, skipCount, skipped);
    // A null map counts only if the byte there really is MessagePack nil (0xC0). Testing n first
    // ensures that there is a byte to look at.
    if (n == 0 || (map.isNull() && data[used] != 0xC0)) return kFormBadFrame;
    // Skipped offsets come back relative to the map; adding used makes them relative to data.
    for (uint32_t i = 0; skipped && i < skipCount; ++i)
        if (skipped[i].length) skipped[i].offset += used;
    sections = static_cast<JxVariant&&>(map);
    return 0;
}

// Section 2 and each snapshot's controller table: fixed content the unit
// sends back as it was given, about a third of a form's bytes.
constexpr MsgPackSkipPath kFixedTables[] = {{1, {2}}, {4, {10, 10, kMsgPackAnyKey, 1}}};

// The same tables, the flow section, the snapshots and the IR table, whose
// bytes are read without a tree.
constexpr MsgPackSkipPath kFixedTablesAndRead[] = {kFixedTables[0], kFixedTables[1], {1, {0}}, {1, {10}}, {1, {12}}};

// The result points into the caller's data, so it is valid only as long as those bytes are. A
// failed read or an absent section gives null and length 0.
DeviceFormBytes skippedBytes(const uint8_t* data, int32_t status, const MsgPackSkipped& skipped) {
    return {status == 0 && skipped.length ? data + skipped.offset : nullptr, status == 0 ? skipped.length : 0};
}

}  // namespace

int32_t readDeviceFormFrame(const uint8_t* data, uint32_t length, JxVariant& sections) {
    return readFrame(data, length, sections, nullptr, 0);
}

int32_t readDeviceFormContent(const uint8_t* data, uint32_t length, JxVariant& sections) {
    return readFrame(data, length, sections, kFixedTables, 2);
}

int32_t readDeviceFormContent(const uint8_t* data, uint32_t length, JxVariant& sections, DeviceFormBytes& flow,
                              DeviceFormBytes& snapshots, DeviceFormBytes& irTable) {
    MsgPackSkipped skipped[5] = {};
    const int32_t status = readFrame(data, length, sections, kFixedTablesAndRead, 5, skipped);
    // The indexes follow the order of kFixedTablesAndRead, whose first two entries are dropped
    // unread; change both together.
    flow = skippedBytes(data, status, skipped[2]);
    snapshots = skippedBytes(data, status, skipped[3]);
    irTable = skippedBytes(data, status, skipped[4]);
    return status;
}

// The result can refer into sections, so it must not outlive it.
const JxVariant& deviceFormSection(const JxVariant& sections, uint8_t key) {
    // The read-only lookup gives the shared null for a missing key or a non-map.
    return sections[JxVariant(uint64_t(key))];
}
