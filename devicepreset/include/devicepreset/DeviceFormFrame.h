#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"

// The frame of the unit's preset form: the header raw "jx-corvane" with its
// zero byte, a 48-byte raw of twelve little-endian section offsets, then one
// map of numbered sections. Section contents are tag trees built elsewhere.

// Section keys in the order they stand in a written form.
inline constexpr uint8_t kDeviceFormSectionOrder[10] = {7, 0, 1, 3, 4, 2, 5, 6, 10, 12};
inline constexpr char kDeviceFormHeader[] = "jx-corvane";
constexpr uint32_t kDeviceFormTableOffset = 15;     // first byte of the offsets (after the raw16 header)
constexpr uint32_t kDeviceFormOffsetCount = 12;

// Appends a form to a caller's buffer, section by section. Offsets count
// from the buffer's start as it was when begin ran. Not thread-safe; one
// writer per form.
class JxMsgPackWriter;

class DeviceFormWriter {
public:
    explicit DeviceFormWriter(JxBuffer& out) : out_(out) {}

    // Header, a zeroed offset table and the map header for sectionCount
    // entries (1 to 15). False when the buffer refuses the bytes.
    bool begin(uint32_t sectionCount);
    // The key byte and the packed tree (writeMsgPack flags). The offset of the
    // key byte goes to the key's table entries. 0, -8602 when the tree does
    // not pack, -2 when the buffer refuses the bytes; the buffer then holds
    // the form so far.
    int32_t addSection(uint8_t key, const JxVariant& tree, uint32_t flags);
    // The same for a section packed by the caller; 0 or -2.
    int32_t addPackedSection(uint8_t key, const JxBuffer& packed);
    // The key byte through a writer on the same buffer, made after begin; the
    // section's bytes follow through it. The writer is finished before finish().
    void beginSection(uint8_t key, JxMsgPackWriter& pk);
    // Writes the offset table; entries of sections never added hold the form's
    // total length. False when the buffer is locked.
    bool finish();

    uint32_t offset(uint32_t index) const { return sectionOffsets_[index]; }

private:
    void markSection(uint8_t key, uint32_t at);

    JxBuffer& out_;
    uint32_t base_ = 0;
    uint32_t sectionOffsets_[kDeviceFormOffsetCount] = {};
    bool set_[kDeviceFormOffsetCount] = {};
};

// Table entries that hold the offset of a section key; -1 for a key that has
// none. Key 12 fills entries 10 and 11.
int32_t deviceFormOffsetIndex(uint8_t key);

// Reads the frame of form bytes: the header raw (its text up to the first
// zero byte must be "jx-corvane"), a raw offset table of any length (ignored)
// and the section map, which must unpack whole. Raws come back as buffers.
// Reads nothing outside data[0, length). Returns 0 with the map in sections
// (whatever type it has), -8604 for no data, -8605 for a bad frame.
int32_t readDeviceFormFrame(const uint8_t* data, uint32_t length, JxVariant& sections);
// The same read, refusing the same bytes, that leaves null the fixed tables
// a preset keeps nothing of: section 2 and each snapshot's table (tag 1).
int32_t readDeviceFormContent(const uint8_t* data, uint32_t length, JxVariant& sections);
// Bytes of one section inside the form's bytes (borrowed); {nullptr, 0} when absent.
struct DeviceFormBytes {
    const uint8_t* data;
    uint32_t length;
};
// readDeviceFormContent that also leaves sections 0, 10 and 12 null and
// gives where their (last) values lie in data instead, checked as the rest
// of the map is.
int32_t readDeviceFormContent(const uint8_t* data, uint32_t length, JxVariant& sections, DeviceFormBytes& flow,
                              DeviceFormBytes& snapshots, DeviceFormBytes& irTable);

// The header and offset table as readDeviceFormFrame reads them: 0 with the
// bytes they take in used (the section map follows), else its status.
int32_t readDeviceFormHead(const uint8_t* data, uint32_t length, uint32_t& used);

// The section under a number: null when sections is not a dictionary or lacks it.
const JxVariant& deviceFormSection(const JxVariant& sections, uint8_t key);
