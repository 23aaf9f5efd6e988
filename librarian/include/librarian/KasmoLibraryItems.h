#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/IJxFile.h"
#include "corelib/text/JxString.h"

class IKasmoSetlistLibrarian;
class IKasmoLibrarianService;
class JxAudioFile;
class JxEdLibModelDefs;
class KasmoEditorService;

// Library items: the bytes of a preset, setlist, impulse response or the
// global settings together with their kind, moved between files and the
// unit. Every operation runs on the caller's thread (the librarian's worker)
// and returns a status, 0 or more for success; none throws.

// What an item's bytes are.
enum KasmoResDataType : int32_t {
    kResDataType_Unknown = -1,
    kResDataType_JSONPreset = 0,       // "JxPreset" envelope
    kResDataType_JSONSetlist = 1,      // "JxSetlist" envelope
    kResDataType_JSONBundle = 2,       // "JxPresetBundle" envelope
    kResDataType_WAV = 3,
    kResDataType_AIFF = 4,
    kResDataType_JSONIR = 5,           // "JxImpulseResponse" envelope
    kResDataType_CorvanePreset = 6,    // the unit's MessagePack preset form
    kResDataType_CorvaneIR = 7,        // the unit's record: name[32], frames, channels, floats
    kResDataType_CorvaneGlobals = 8,   // the unit's global settings as JSON text
    kResDataType_RawIR = 9,            // "JxIR" record: 64-byte header, floats
};

// Statuses of item operations.
inline constexpr int32_t kItemBadLocation = -8101;   // nothing of that object, folder and index
inline constexpr int32_t kItemBadKind = -8103;       // the kind cannot go there
inline constexpr int32_t kItemNoEditBuffer = -8604;
inline constexpr int32_t kItemNoUnit = -8207;
inline constexpr int32_t kItemUiLockRefused = -8216;

// Prefix of temporary files written beside the file they replace.
inline constexpr const char* kItemTempPrefix = "~tmp-";
// Bit 0 of readDeviceItem's flags: write a setlist without compression.
inline constexpr uint32_t kItemSetlistUncompressed = 1;

// --- Kinds ---------------------------------------------------------------------

// The kind of a block of bytes, by content alone.
int32_t detectResDataType(const uint8_t* data, uint32_t length);
// The kind of a file's content; opens and closes the file. -1 when it cannot be opened.
int32_t detectFileResDataType(IJxFile& file);
// The file's name without an extension of 1 to 3 characters.
JxString fileItemBaseName(const JxString& path);

// --- Files ---------------------------------------------------------------------

// data, kind and name are set first (empty, -1, the base name); meta gets
// "name" and "type" even when the read fails. The read's status. With
// audioForImport a WAV or AIFF file is read only as far as an
// impulse-response import uses it: data is then a file of the same format
// and name holding just those frames.
int32_t readFileItem(const JxString& path, JxBuffer& data, JxVariant& meta, int32_t& kind, JxString& name,
                     bool audioForImport = false);
// Writes item data of kind 0-9 to path, converting the unit's forms into
// file forms; 5 and 8 are refused (-8103) and nothing is made. The file is
// replaced through a temporary file, so a failure leaves the old one.
int32_t writeFileItem(IKasmoSetlistLibrarian& librarian, const JxBuffer& data, JxVariant& meta,
                      const JxString& path, const JxString& name, int32_t kind);
// The name stored in the file (presets, WAV, AIFF, impulse-response files),
// else its base name; -8103 for other kinds.
int32_t getFileItemName(IKasmoSetlistLibrarian& librarian, const JxString& path, JxString& name);
// Changes the name stored inside a preset, WAV or AIFF file (the file keeps
// its own name); -8103 for other kinds.
int32_t setFileItemName(const JxString& path, const JxString& name, JxEdLibModelDefs* modelDefs);
// info becomes {"name", "resourcetype"} on success. service: the connected
// unit's Librarian service (its device reads preset files), or null.
int32_t getFileItemInfo(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService* service,
                        const JxString& path, JxVariant& info);
// Writes data to "~tmp-NNNN" beside path, then renames it over path in one
// step. Any failure leaves path as it was and no temporary file.
int32_t writeFileReplacing(const JxBuffer& data, const JxString& path);
// The same for an audio file writing itself.
int32_t writeAudioFileReplacing(JxAudioFile& audio, const JxString& path);

// --- The unit ------------------------------------------------------------------
// object "preset" (folder = setlist, index = preset or -1 for the whole
// setlist), "ir" (index = slot) or "globals". service / editor: the
// connected unit's Librarian and Editor services, null when none is.
// Preset, setlist and impulse-response transfers hold the unit's UI lock.

int32_t readDeviceItem(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService* service,
                       KasmoEditorService* editor, const JxString& object, int32_t folder, int32_t index,
                       uint32_t flags, JxBuffer& data, JxVariant& meta, int32_t& kind, JxString& name);
int32_t writeDeviceItem(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService* service,
                        KasmoEditorService* editor, const JxString& object, int32_t folder, int32_t index,
                        const JxBuffer& data, JxVariant& meta, int32_t kind, const JxString& name);
int32_t getDeviceItemName(IKasmoLibrarianService* service, const JxString& object, int32_t folder,
                          int32_t index, JxString& name);
int32_t setDeviceItemName(IKasmoLibrarianService* service, const JxString& object, int32_t folder,
                          int32_t index, const JxString& name);
int32_t getDeviceItemInfo(IKasmoLibrarianService* service, const JxString& object, int32_t folder,
                          int32_t index, JxVariant& info);

// Global settings as kind-8 text: JSON whose reals keep every bit of the
// unit's 32-bit floats. false when the settings have no JSON form.
bool globalsToText(const JxVariant& settings, JxBuffer& out);
bool globalsFromText(const JxBuffer& text, JxVariant& settings);
