#pragma once

#include <cstdint>

// Statuses of preset and setlist files (besides the envelope's own, see
// JxFileEnvelope.h, and the core codes -1 general, -3 not supported, -4 bad
// argument).
constexpr int32_t kPresetWrongSchema = -8307;           // not a file of this kind, or an empty payload
constexpr int32_t kPresetWrongVersion = -8308;          // preset file of another format version
constexpr int32_t kPresetUnsupportedDevice = -8309;     // the file's device is not supported
constexpr int32_t kPresetUnsupportedVersion = -8310;    // the file's device version is not supported
constexpr int32_t kPresetNoTone = -8311;                // "tone" missing or not an object
constexpr int32_t kPresetUnknownModel = -8312;          // a model the model definitions do not hold
constexpr int32_t kPresetBadMeta = -8315;               // envelope "meta" of the wrong type
constexpr int32_t kPresetTooLarge = -8317;              // more blocks, slots or bytes than the unit holds
constexpr int32_t kSetlistBadSlot = -8318;              // a setlist slot that is neither a preset nor empty

// What a preset or setlist file may inflate to: a full preset of the unit
// is some tens of KB, a full setlist 128 of them; beyond these a file is
// not one the unit could have made or could take.
constexpr uint32_t kPresetMaxDecompressedSize = 1u << 20;
constexpr uint32_t kSetlistMaxDecompressedSize = 16u << 20;
// Slots of a setlist on the unit.
constexpr uint32_t kSetlistMaxSlots = 128;
