// An item's kind found from arbitrary bytes, then the reader of that kind:
// setlist files, impulse-response files and bundle headers. Presets, audio
// files and the unit's forms have targets of their own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../devicepreset/tests/FormCatalogue.h"
#include "corelib/JxBuffer.h"
#include "corelib/JxMemoryFileStatic.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoSetlist.h"
#include "edlib/CorvaneSymbolTable.h"
#include "edlib/JxEdLibModelDefs.h"
#include "edlib/JxEdLibNotificationCenter.h"
#include "edlib/JxFileEnvelope.h"
#include "edlib/JxImpulseResponse.h"
#include "librarian/KasmoLibraryItems.h"

namespace {

class Librarian : public IKasmoSetlistLibrarian, public IKasmoEditBufferContext {
public:
    Librarian() {
        const std::string cat = formtest::catalogue();
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        info.symbols = &symbols;
    }
    IKasmoEditBufferContext* lockEditBuffer() override { return this; }
    void unlockEditBuffer() override {}
    JxString applicationName() const override { return "fuzz"; }
    uint32_t applicationVersion() const override { return 1; }
    JxEdLibNotificationCenter& notificationCenter() override { return centre; }
    JxEdLibModelDefs* modelDefs() const override { return const_cast<JxEdLibModelDefs*>(&defs); }
    void abortTransfers() override {}
    void resetAbortTransfers() override {}
    const KasmoDeviceInfo& deviceInfo() const override { return info; }
    int32_t currentSetlistIndex() const override { return -1; }
    int32_t currentPresetIndex() const override { return -1; }

    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    KasmoDeviceInfo info;
    JxEdLibNotificationCenter centre;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static Librarian librarian;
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
