/*
 * Answers both interfaces from one object: locking the edit buffer hands back the object itself,
 * and the other getters return the definitions, centre and device info it holds. The constructor
 * loads both tables and then fills the device info, which refers to one of them. Nothing in the
 * class changes them afterwards.
 */
#pragma once

// A setlist librarian and edit-buffer context that holds nothing but the form
// tests' catalogue and symbol table, for the unit 0x210007 at firmware 0x301.
// Shared by the library-item benchmark and fuzz target.

#include <string>

#include "../devicepreset/tests/FormCatalogue.h"
#include "corelib/containers/JxBuffer.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"

class FormLibrarian : public IKasmoSetlistLibrarian, public IKasmoEditBufferContext {
public:
    // Only the pointer to the name is kept, so the string must outlive this object, as a literal
    // does.
    explicit FormLibrarian(const char* applicationName) : applicationName_(applicationName) {
        const std::string cat = formtest::catalogue();
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        // Points into this same object, so info must not be used after the librarian is gone.
        info.symbols = &symbols;
    }
    // Takes no lock, which is why unlockEditBuffer has nothing to release.
    IKasmoEditBufferContext* lockEditBuffer() override { return this; }
    void unlockEditBuffer() override {}
    JxString applicationName() const override { return applicationName_; }
    uint32_t applicationVersion() const override { return 1; }
    JxEdLibNotificationCenter& notificationCenter() override { return centre; }
    // The method is const but has to return a mutable pointer, hence the cast; defs itself is not
    // declared const.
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

private:
    const char* applicationName_;
};
