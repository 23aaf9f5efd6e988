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
