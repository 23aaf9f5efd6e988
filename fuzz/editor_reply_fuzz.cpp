// Arbitrary MessagePack as the unit's reply to the Editor operations that
// decode what they get (22, 23, 33, 36, 39, 45, 76, 85, 99). The first byte
// picks the operation; the rest is the reply value, sent back through the
// real service path.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "corelib/serialization/JxMsgPack.h"
#include "services/KasmoEditorService.h"
#include "services/testing/FakeDevicePort.h"

namespace {

struct Rig {
    Rig() : editor(nullptr, &port, 0x210007, 0x301, 0) {
        port.setUnit([this](std::span<const uint8_t> b) { fromHost(b); });
        editor.open();
        editor.setBlockAtSlot(3, 7);
    }

    // Answers every request frame with the current reply value.
    void fromHost(std::span<const uint8_t> bytes) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        while (pending.size() >= 8) {
            const uint32_t n = uint32_t(pending[4]) | uint32_t(pending[5]) << 8 | uint32_t(pending[6]) << 16 |
                               uint32_t(pending[7]) << 24;
            if (pending.size() < 8 + n) return;
            JxVariant request;
            readMsgPack(pending.data() + 8, n, request, false);
            pending.erase(pending.begin(), pending.begin() + 8 + n);
            const uint16_t seq = request[JxVariant(uint32_t(102))].toUInt16();
            std::vector<uint8_t> body = {0x83, 0x66, 0xcd, uint8_t(seq >> 8), uint8_t(seq), 0x67, 0x00, 0x68};
            body.insert(body.end(), value.begin(), value.end());
            std::vector<uint8_t> frame = {1, 0, 6, 0};
            const uint32_t len = uint32_t(body.size());
            for (int i = 0; i < 4; ++i) frame.push_back(uint8_t(len >> (8 * i)));
            frame.insert(frame.end(), body.begin(), body.end());
            port.push(frame);
        }
    }

    FakeDevicePort port;
    KasmoEditorService editor;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = new Rig;
    if (size < 2 || size > 65536) return 0;
    // Only a reply the service can read whole can be matched to its request;
    // anything else would just wait out the reply time-out.
    std::vector<uint8_t> body = {0x83, 0x66, 0x01, 0x67, 0x00, 0x68};
    body.insert(body.end(), data + 1, data + size);
    JxVariant probe;
    if (readMsgPack(body.data(), uint32_t(body.size()), probe, false) != body.size() ||
        probe[JxVariant(uint32_t(104))].isNull()) {
        return 0;
    }
    rig->value.assign(data + 1, data + size);
    KasmoEditorService& e = rig->editor;
    switch (data[0] % 9) {
    case 0: {
        JxBuffer bytes;
        e.getEditBuffer(bytes, nullptr);
        break;
    }
    case 1: {
        JxBuffer bytes;
        KasmoEditBufferState state;
        e.getEditBuffer(bytes, &state);
        float load;
        e.getDspLoad(load);
        int32_t s, p;
        e.getCurrentPresetLocation(s, p);
        break;
    }
    case 2: {
        KasmoSwitchAssignments r;
        e.getSwitchAssignments(data[0] / 9, r);
        break;
    }
    case 3: {
        KasmoControllerAssignment r;
        e.getControllerAssignment(7, true, 1, r);
        break;
    }
    case 4: {
        KasmoBlockInfo info;
        e.insertBlock(2, 7, 12, info, 40);
        break;
    }
    case 5: {
        KasmoBlockInfo info;
        e.getBlockInfo(7, info);
        break;
    }
    case 6: {
        bool flag;
        JxVariant list;
        e.getAllSettings(flag, list);
        e.resetGlobalEq(flag, list);
        break;
    }
    case 7: {
        JxVariant settings;
        e.getGlobalSettings(settings);
        break;
    }
    default: {
        bool flag;
        e.getMidiClock(flag);
        break;
    }
    }
    // The table keeps only what the unit named; start each input afresh.
    e.clearSlotTable();
    e.setBlockAtSlot(3, 7);
    return 0;
}
