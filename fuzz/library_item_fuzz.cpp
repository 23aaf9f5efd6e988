// An item's kind found from arbitrary bytes, then the reader of that kind:
// setlist files, impulse-response files and bundle headers. Presets, audio
// files and the unit's forms have targets of their own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../bench/FormLibrarian.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoSetlist.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/files/JxFileEnvelope.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "librarian/KasmoLibraryItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static FormLibrarian librarian("fuzz");
    const int32_t kind = detectResDataType(data, uint32_t(size));
    if (kind < -1 || kind > 9) abort();
    // The file face must agree with the bytes.
    JxMemoryFileStatic file(data, uint32_t(size));
    if (size > 0 && detectFileResDataType(file) != kind) abort();
    const JxBuffer bytes(data, uint32_t(size));
    switch (kind) {
    case kResDataType_JSONSetlist: {
        JxKasmoSetlist setlist(librarian, 0x210007, 0x301);
        JxVariant info;
        if (setlist.readFromBuffer(bytes, info) < 0) return 0;
        // What reads writes, and what it writes reads again.
        JxBuffer out;
        JxVariant written;
        if (setlist.writeToBuffer(out, written, true) < 0) return 0;
        JxKasmoSetlist again(librarian, 0x210007, 0x301);
        JxVariant info2;
        if (again.readFromBuffer(out, info2) < 0) abort();
        break;
    }
    case kResDataType_JSONIR: {
        JxImpulseResponse ir;
        JxVariant info;
        if (ir.readFromBuffer(data, uint32_t(size), JxString("fuzz"), info) < 0) return 0;
        JxBuffer record;
        ir.writeDeviceRecord(record, info, 2);
        break;
    }
    case kResDataType_JSONBundle: {
        JxString schema;
        uint32_t version = 0;
        if (peekEnvelopeHeader(data, uint32_t(size), schema, version) < 0) abort();
        JxVariant payload, meta;
        readEnvelopeFromBuffer(data, uint32_t(size), schema, version, payload, meta);
        break;
    }
    default:
        break;
    }
    return 0;
}
