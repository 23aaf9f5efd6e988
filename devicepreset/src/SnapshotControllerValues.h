#pragma once

#include <cstdint>

#include "FormPacker.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/JxKasmoPreset.h"

// Each snapshot's controller values, gathered before the snapshots are packed
// (their count goes ahead of them): the entries of the slots in use, in the
// table's order. Lives on the writer's stack for one form.
struct SnapshotControllerValues {
    static constexpr uint32_t kSlots = JxKasmoPreset::kAssignSlotCount;
    struct Entry {
        bool fsEnabled = false;
        uint8_t slot = 0;
        JxVariant value;
    };
    Entry entries[JxKasmoPreset::kSnapshotCount][kSlots];
    uint32_t count[JxKasmoPreset::kSnapshotCount] = {};

    // Snapshot n's list: [fs, slot, value] per entry, then free entries
    // [false, 64, nil] up to the unit's count.
    void pack(FormPacker& pk, uint32_t n) const {
        pk.array(kSlots);
        for (uint32_t i = 0; i < count[n]; ++i) {
            const Entry& e = entries[n][i];
            pk.array(3);
            pk.boolean(e.fsEnabled);
            pk.unsignedInt(e.slot);
            pk.value(e.value);
        }
        static constexpr uint8_t kFree[4] = {0x93, 0xC2, 0x40, 0xC0};
        for (uint32_t i = count[n]; i < kSlots; ++i) pk.packed(kFree, sizeof kFree);
    }
};
