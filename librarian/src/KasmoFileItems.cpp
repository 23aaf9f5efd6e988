#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileError.h"
#include "corelib/files/JxFileSystem.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/files/JxEdLibIFF.h"
#include "edlib/files/EnvelopeScan.h"
#include "edlib/files/JxFileEnvelope.h"
#include "librarian/KasmoLibraryItems.h"
#include "servicemaps/IKasmoLibrarianService.h"

namespace {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The unit's form begins with a fixed raw of "jx-corvane" and its NUL.
constexpr char kFormHeader[] = "jx-corvane";
constexpr uint32_t kFormHeaderChars = sizeof kFormHeader - 1;

bool isUnitPresetForm(const uint8_t* data, uint32_t length) {
    if (length < 1 + kFormHeaderChars) return false;
    return data[0] == uint8_t(0xa0 + kFormHeaderChars + 1) && std::memcmp(data + 1, kFormHeader, kFormHeaderChars) == 0;
}

int32_t schemaKind(const JxString& schema) {
    if (schema == "JxPreset") return kResDataType_JSONPreset;
    if (schema == "JxSetlist") return kResDataType_JSONSetlist;
    if (schema == "JxPresetBundle") return kResDataType_JSONBundle;
    if (schema == "JxImpulseResponse") return kResDataType_JSONIR;
    return kResDataType_Unknown;
}

// 3 or 4 when the file's first 12 bytes are a WAV or an AIFF header; -1 otherwise.
int32_t iffKind(IJxFile& file) {
    if (checkIffHeader(file, fourCC("RIFF"), fourCC("WAVE"))) return kResDataType_WAV;
    if (checkIffHeader(file, fourCC("FORM"), fourCC("AIFF"))) return kResDataType_AIFF;
    return kResDataType_Unknown;
}

std::unique_ptr<JxAudioFile> makeAudioFile(int32_t kind) {
    if (kind == kResDataType_WAV) return std::make_unique<JxWAVFile>();
    return std::make_unique<JxAIFFFile>();
}

// Reads a WAV or AIFF file, its samples only with loadData.
int32_t readAudioFile(const JxString& path, JxAudioFile& audio, const JxString& base, bool loadData) {
    JxFile file(path);
    int32_t status = file.open(true, false, false);
    if (status < 0) return status;
    status = audio.read(file, loadData, base);
    file.close();
    return status;
}

int32_t readWhole(const JxString& path, JxBuffer& out) {
    JxFile file(path);
    return file.readAll(out);
}

// The open file's first size bytes: 0, its read fault, or -404 when memory runs out.
int32_t readOpenFile(IJxFile& file, int64_t size, JxBuffer& bytes) {
    file.seek(0, IJxFile::kSeekStart);
    if (size > 0 && !bytes.reserve(uint32_t(size))) return kJxFileOutOfMemory;
    uint8_t block[64 * 1024];
    while (bytes.length() < size) {
        const uint32_t want = uint32_t(std::min<int64_t>(sizeof block, size - bytes.length()));
        const uint32_t n = file.read(block, want);
        if (n == 0) break;
        if (!bytes.append(block, n)) return kJxFileOutOfMemory;
    }
    return file.lastError() < 0 ? file.lastError() : 0;
}

// The largest file of a kind that is read whole, -1 for kinds read at any
// size. An envelope's text is at most twice what it holds (room for layout
// and Base64); a bundle holds presets as a setlist does; a unit form is
// smaller than the preset it came from.
int64_t fileLimit(int32_t kind) {
    switch (kind) {
    case kResDataType_JSONPreset:
        return int64_t(kPresetMaxDecompressedSize) * 2;
    case kResDataType_JSONSetlist:
    case kResDataType_JSONBundle:
        return int64_t(kSetlistMaxDecompressedSize) * 2;
    case kResDataType_JSONIR:
        return int64_t(kEnvelopeMaxDecompressedSize) * 2;
    case kResDataType_CorvanePreset:
        return kPresetMaxDecompressedSize;
    default:
        return -1;
    }
}

// The file read whole when it is no larger than its kind's limit (-8317
// before reading otherwise); a file of no known kind is refused (-8103)
// unread, and one that cannot be opened gives the open's failure.
int32_t readWholeBounded(const JxString& path, int32_t kind, JxBuffer& out) {
    const int64_t limit = fileLimit(kind);
    if (kind != kResDataType_Unknown && limit < 0) return readWhole(path, out);
    JxFile file(path);
    int32_t status = file.open(true, false, false);
    if (status < 0) return status;
    const int64_t size = file.size();
    if (kind == kResDataType_Unknown) status = kItemBadKind;
    else if (size < 0) status = file.lastError();
    else if (size > limit) status = kPresetTooLarge;
    else status = readOpenFile(file, size, out);
    file.close();
    return status;
}

// The temporary file beside path, or the failure of finding a free name.
int32_t temporaryBeside(const JxString& path, JxString& temp) {
    JxString folder = pathDirectory(path);
    if (folder.isEmpty()) folder = ".";
    return makeUniqueFileName(folder, JxString(kItemTempPrefix), temp);
}

// Renames the finished temporary file over path; on failure the temporary
// file goes and path stays as it was.
int32_t replaceWith(const JxString& temp, const JxString& path) {
    const int32_t status = renameFileReplacing(temp, pathFileName(path));
    if (status < 0) deleteFile(temp);
    return status;
}

}  // namespace

int32_t detectResDataType(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return kResDataType_Unknown;
    JxMemoryFileStatic memory(data, length);
    if (memory.open(true, false, false) >= 0) {
        const int32_t kind = iffKind(memory);
        memory.close();
        if (kind != kResDataType_Unknown) return kind;
    }
    if (isUnitPresetForm(data, length)) return kResDataType_CorvanePreset;
    JxString schema;
    uint32_t version = 0;
    if (peekEnvelopeHeader(data, length, schema, version) < 0) return kResDataType_Unknown;
    return schemaKind(schema);
}

namespace {

// The kind of an open file that is no WAV or AIFF, from a bounded part of
// it. The first bytes tell a unit form from an envelope; a file up to a
// preset's limit is read whole and judged by its bytes. A larger one can
// only be an envelope: its schema is found from its head and tail alone
// (EnvelopeScan.h), and one that leaves its schema undecided there is of no
// known kind, refused unread: its reader would refuse it anyway.
int32_t contentKind(IJxFile& file) {
    const int64_t size = file.size();
    if (size <= 0) return kResDataType_Unknown;
    uint8_t head[1 + kFormHeaderChars];
    file.seek(0, IJxFile::kSeekStart);
    if (isUnitPresetForm(head, file.read(head, sizeof head))) return kResDataType_CorvanePreset;
    if (size > fileLimit(kResDataType_JSONPreset)) {
        JxString schema;
        return scanEnvelopeSchema(file, schema) == 0 ? schemaKind(schema) : kResDataType_Unknown;
    }
    JxBuffer bytes;
    if (readOpenFile(file, size, bytes) < 0) return kResDataType_Unknown;
    return detectResDataType(bytes.data(), bytes.length());
}

}  // namespace

int32_t detectFileResDataType(IJxFile& file) {
    if (file.open(true, false, false) < 0) return kResDataType_Unknown;
    int32_t kind = iffKind(file);
    if (kind == kResDataType_Unknown) kind = contentKind(file);
    file.close();
    return kind;
}

JxString fileItemBaseName(const JxString& path) {
    JxString base, extension;
    pathSplitExtension(pathFileName(path), base, extension, 3);
    return base;
}

namespace {

// The audio file with only the frames an import converts, in its own format:
// a long recording is never read whole to give the unit 2048 samples.
int32_t readAudioForImport(const JxString& path, int32_t kind, const JxString& base, JxBuffer& out) {
    std::unique_ptr<JxAudioFile> audio = makeAudioFile(kind);
    JxFile file(path);
    int32_t status = file.open(true, false, false);
    if (status < 0) return status;
    status = audio->read(file, false, base);
    // The data are fetched from the file by opening it again.
    file.close();
    const uint64_t used = status < 0 ? 0 : importDataBytes(*audio);
    // An import of no samples fails as it always did, from the whole file.
    if (status >= 0 && (used == 0 || !audio->fetchData(uint32_t(used)))) status = 1;
    if (status == 1) return readWhole(path, out);
    if (status < 0) return status;
    JxMemoryFile memory;
    status = memory.open(false, true, true);
    if (status >= 0) status = audio->write(memory);
    if (status >= 0 && !out.append(memory.data(), memory.length())) status = -2;
    return status;
}

}  // namespace

int32_t readFileItem(const JxString& path, JxBuffer& data, JxVariant& meta, int32_t& kind, JxString& name,
                     bool audioForImport) {
    data.reset();
    kind = kResDataType_Unknown;
    name = fileItemBaseName(path);
    {
        JxFile file(path);
        kind = detectFileResDataType(file);
    }
    const bool audio = kind == kResDataType_WAV || kind == kResDataType_AIFF;
    int32_t status = 0;
    if (audioForImport && audio) status = readAudioForImport(path, kind, name, data);
    else status = readWholeBounded(path, kind, data);
    if (meta.type() != JxVariant::kDictionary) meta.makeDictionary();
    meta["name"] = name;
    meta["type"] = kind;
    return status;
}

int32_t writeFileReplacing(const JxBuffer& data, const JxString& path) {
    JxString temp;
    int32_t status = temporaryBeside(path, temp);
    if (status < 0) return status;
    {
        JxFile file(temp);
        status = file.writeAll(data);
    }
    if (status < 0) {
        deleteFile(temp);   // a short write may have left part of it
        return status;
    }
    return replaceWith(temp, path);
}

int32_t writeAudioFileReplacing(JxAudioFile& audio, const JxString& path) {
    JxString temp;
    int32_t status = temporaryBeside(path, temp);
    if (status < 0) return status;
    {
        JxFile file(temp);
        status = file.open(false, true, true);
        if (status >= 0) {
            status = audio.write(file);
            file.close();
        }
    }
    if (status < 0) {
        deleteFile(temp);
        return status;
    }
    return replaceWith(temp, path);
}

namespace {

int32_t writeUnitPresetAsFile(IKasmoSetlistLibrarian& librarian, const JxBuffer& data, const JxString& path,
                              const JxString& name) {
    JxKasmoPreset preset(-1, 0, librarian.modelDefs());
    int32_t status = kItemNoEditBuffer;
    if (IKasmoEditBufferContext* context = librarian.lockEditBuffer()) {
        const KasmoDeviceInfo& info = context->deviceInfo();
        preset.setDevice(info.deviceId, info.deviceVersion, false);
        status = preset.fromDeviceForm(&info, data.data(), data.length(), true);
    }
    librarian.unlockEditBuffer();
    if (status < 0) return status;
    const JxVariant meta{uint32_t(JxEdLibPresetV5::kPropertyMeta)};
    preset.setProperty(meta, "name", name);
    preset.setProperty(meta, "modifieddate", uint64_t(std::time(nullptr)));
    preset.setProperty(meta, "application", librarian.applicationName());
    preset.setProperty(meta, "appversion", librarian.applicationVersion());
    JxBuffer file;
    status = preset.writeToBuffer(file);
    if (status < 0) return status;
    return writeFileReplacing(file, path);
}

int32_t writeUnitRecordAsWav(const JxBuffer& data, JxVariant& meta, const JxString& path) {
    JxWAVFile wav;
    int32_t status = deviceIRRecordToWav(data.data(), data.length(), wav);
    if (status < 0) return status;
    status = writeAudioFileReplacing(wav, path);
    if (meta.type() != JxVariant::kDictionary) meta.makeDictionary();
    // What now lies in the file is a WAV.
    meta["type"] = int32_t(kResDataType_WAV);
    meta["name"] = wav.getName();
    return status;
}

int32_t writeJxIRAsFile(const JxBuffer& data, JxVariant& meta, const JxString& path) {
    JxImpulseResponse ir;
    int32_t status = ir.readJxIR(data.data(), data.length());
    if (status < 0) return status;
    if (meta.type() != JxVariant::kDictionary) meta.makeDictionary();
    JxBuffer file;
    status = ir.writeToBuffer(file, meta);
    if (status < 0) return status;
    meta["type"] = int32_t(kResDataType_WAV);
    return writeFileReplacing(file, path);
}

// The preset file into preset: meta only (modified flag kept), or whole
// (modified flag cleared).
int32_t readPresetFile(const JxString& path, bool whole, JxKasmoPreset& preset) {
    JxBuffer bytes;
    const int32_t status = readWholeBounded(path, kResDataType_JSONPreset, bytes);
    if (status < 0) return status;
    return preset.readFromBuffer(bytes.data(), bytes.length(), whole, !whole);
}

int32_t fileKind(const JxString& path) {
    JxFile file(path);
    return detectFileResDataType(file);
}

// Name and kind of a file for getFileItemName and getFileItemInfo.
int32_t storedName(const JxString& path, int32_t deviceId, uint32_t version, JxEdLibModelDefs* defs,
                   bool irFiles, JxString& name, int32_t& kind) {
    kind = fileKind(path);
    switch (kind) {
    case kResDataType_JSONPreset: {
        JxKasmoPreset preset(deviceId, version, defs);
        const int32_t status = readPresetFile(path, false, preset);
        if (status >= 0) {
            name = preset.getProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), JxVariant("name"))
                       .toString();
        }
        return status;
    }
    case kResDataType_WAV:
    case kResDataType_AIFF: {
        std::unique_ptr<JxAudioFile> audio = makeAudioFile(kind);
        // Its name is in the header: the samples stay unread.
        const int32_t status = readAudioFile(path, *audio, name, false);
        if (status >= 0) name = audio->getName();
        return status;
    }
    case kResDataType_JSONIR:
        if (irFiles) {
            JxBuffer bytes;
            int32_t status = readWholeBounded(path, kind, bytes);
            if (status < 0) return status;
            JxImpulseResponse ir;
            JxVariant info;
            status = ir.readFromBuffer(bytes.data(), bytes.length(), name, info);
            if (status >= 0) name = ir.getName();
            return status;
        }
        [[fallthrough]];
    default:
        return kItemBadKind;
    }
}

}  // namespace

int32_t writeFileItem(IKasmoSetlistLibrarian& librarian, const JxBuffer& data, JxVariant& meta,
                      const JxString& path, const JxString& name, int32_t kind) {
    switch (kind) {
    case kResDataType_JSONPreset:
    case kResDataType_JSONSetlist:
    case kResDataType_JSONBundle:
    case kResDataType_WAV:
    case kResDataType_AIFF:
        return writeFileReplacing(data, path);
    case kResDataType_CorvanePreset:
        return writeUnitPresetAsFile(librarian, data, path, name);
    case kResDataType_CorvaneIR:
        return writeUnitRecordAsWav(data, meta, path);
    case kResDataType_RawIR:
        return writeJxIRAsFile(data, meta, path);
    default:
        return kItemBadKind;
    }
}

int32_t getFileItemName(IKasmoSetlistLibrarian& librarian, const JxString& path, JxString& name) {
    name = fileItemBaseName(path);
    JxString stored = name;
    int32_t kind = kResDataType_Unknown;
    const int32_t status = storedName(path, -1, 0, librarian.modelDefs(), true, stored, kind);
    if (status == kItemBadKind) {
        name = JxString();
    } else if (status >= 0) {
        name = stored;
    }
    return status;
}

int32_t setFileItemName(const JxString& path, const JxString& name, JxEdLibModelDefs* modelDefs) {
    const int32_t kind = fileKind(path);
    if (kind == kResDataType_JSONPreset) {
        JxKasmoPreset preset(-1, 0, modelDefs);
        int32_t status = readPresetFile(path, true, preset);
        if (status < 0) return status;
        preset.setProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), "name", name);
        JxBuffer out;
        status = preset.writeToBuffer(out);
        if (status < 0) return status;
        return writeFileReplacing(out, path);
    }
    if (kind == kResDataType_WAV || kind == kResDataType_AIFF) {
        std::unique_ptr<JxAudioFile> audio = makeAudioFile(kind);
        const int32_t status = readAudioFile(path, *audio, fileItemBaseName(path), true);
        if (status < 0) return status;
        audio->setName(name);
        return writeAudioFileReplacing(*audio, path);
    }
    return kItemBadKind;
}

int32_t getFileItemInfo(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService* service, const JxString& path,
                        JxVariant& info) {
    info.makeDictionary();
    info.removeAll();
    JxString name = fileItemBaseName(path);
    int32_t kind = kResDataType_Unknown;
    // Without a unit a preset file is read for no device.
    const int32_t deviceId = service ? service->deviceId() : -1;
    const uint32_t version = service ? service->deviceVersion() : 0;
    const int32_t status = storedName(path, deviceId, version, librarian.modelDefs(), true, name, kind);
    if (status >= 0) {
        info["name"] = name;
        info["resourcetype"] = kind;
    }
    return status;
}
