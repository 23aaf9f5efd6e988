#pragma once

#include <cstdint>
#include <vector>

#include "FormPacker.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/JxKasmoPreset.h"

// Each snapshot's controller values, gathered before the snapshots are packed
// (their count goes ahead of them): the entries of the slots in use, in the
// table's order. Lives on the writer's stack for one form.
struct SnapshotControllerValues {
    static constexpr uint32_t kSlots = JxKasmoPreset::kAssignSlotCount;
    static constexpr uint32_t kSnapshots = JxKasmoPreset::kSnapshotCount;
    struct Entry {
        bool fsEnabled = false;
        uint8_t slot = 0;
        JxVariant value;
    };

    // Room for slots entries in each snapshot (at most kSlots).
    void reserve(uint32_t slots) {
        perSnapshot_ = slots;
        entries_.resize(size_t(slots) * kSnapshots);
    }
    // The next entry of snapshot n; null once it holds as many as were reserved.
    Entry* add(uint32_t n) {
        return count_[n] < perSnapshot_ ? &entries_[size_t(n) * perSnapshot_ + count_[n]++] : nullptr;
    }

    // Snapshot n's list: [fs, slot, value] per entry, then free entries
    // [false, 64, nil] up to the unit's count.
    void pack(FormPacker& pk, uint32_t n) const {
        pk.array(kSlots);
        for (uint32_t i = 0; i < count_[n]; ++i) {
            const Entry& e = entries_[size_t(n) * perSnapshot_ + i];
            pk.array(3);
            pk.boolean(e.fsEnabled);
            pk.unsignedInt(e.slot);
            pk.value(e.value);
        }
        static const FreeRun free;
        pk.packed(free.bytes, 4 * (kSlots - count_[n]));
    }

private:
    struct FreeRun {
        uint8_t bytes[kSlots * 4];
        FreeRun() {
            for (uint32_t i = 0; i < kSlots; ++i) {
                bytes[4 * i] = 0x93;       // [false, 64, nil]
                bytes[4 * i + 1] = 0xC2;
                bytes[4 * i + 2] = 0x40;
                bytes[4 * i + 3] = 0xC0;
            }
        }
    };

    std::vector<Entry> entries_;
    uint32_t perSnapshot_ = 0;
    uint32_t count_[kSnapshots] = {};
};
