/*
 * Loads a model catalogue and its symbol table from test text, then registers for one
 * notification, so that an edit buffer can ask this object for its definitions and centre. Both
 * tables are filled before the observer is added. A preset built here takes its models from that
 * catalogue and is turned into device form with the matching symbols.
 */
#pragma once

// An edit buffer's owner holding the form tests' catalogue and symbol table
// and observing "EditBuffer_ParamChanged"; what it does with each is the
// bench's own.

#include <cstdint>
#include <string>
#include <vector>

#include "../devicepreset/tests/FormCatalogue.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"
#include "editbuffer/KasmoEditBufferContext.h"

class FormCatalogueOwner : public IKasmoEditBufferOwner, public JxEdLibNotificationHandler {
public:
    // The centre is kept by reference and used again in the destructor, so it must outlive this
    // object.
    explicit FormCatalogueOwner(JxEdLibNotificationCenter& centre) : centre_(centre) {
        const std::string cat = formtest::catalogue();
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        centre_.addObserver(this, "EditBuffer_ParamChanged", nullptr);
    }
    // Repeats the arguments given to addObserver, so that the centre keeps no pointer to a
    // destroyed owner.
    ~FormCatalogueOwner() override { centre_.removeObserver(this, "EditBuffer_ParamChanged", nullptr); }
    JxEdLibNotificationCenter* notificationCenter() override { return &centre_; }
    JxEdLibModelDefs* modelDefs() override { return &defs; }
    JxString applicationName() override { return "Kasmo Edit"; }
    uint32_t applicationVersion() override { return 1; }
    void recordHardwareChange() override {}

    // The unit's form of a preset whose ten positions hold Model41 blocks
    // (block0..block9, twelve parameters P0..P11 each).
    std::vector<uint8_t> tenModel41Form() {
        JxKasmoPreset p(0x210007, 0x301, &defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        for (int n = 0; n < 10; ++n) {
            const JxString g = JxString::formatted("block%d", n);
            // The blocks share one model and differ only by name and position: n = 3 gives block3
            // at @position 3.
            p.setGroupModel(0, g, "Model41");
            p.setParamValue(0, g, "@type", JxVariant(uint32_t(1)), true);
            p.setParamValue(0, g, "@position", JxVariant(uint32_t(n)), true);
        }
        // Id and version repeat those the preset was constructed with.
        KasmoDeviceInfo info;
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        info.symbols = &symbols;
        JxBuffer out;
        JxVariant meta;
        p.toDeviceForm(&info, out, meta);
        // The buffer is a local, so its bytes are copied into a vector the caller owns.
        return std::vector<uint8_t>(out.data(), out.data() + out.length());
    }

    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;

private:
    JxEdLibNotificationCenter& centre_;
};
