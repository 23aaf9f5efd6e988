// Arbitrary replies of the unit's Librarian service to the listing and
// reading operations (0, 1, 4, 11, 12, 13), through the service's own reply
// handling and the library cache. Input: one selector byte, then one
// MessagePack value, the reply to the selected operation; the other
// operations the read needs get well-formed answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/FlowCodec.h"
#include "services/KasmoLibrarianService.h"
#include "services/ServiceFrame.h"
#include "services/testing/FakeDevicePort.h"

namespace {

JxVariant key(uint32_t k) { return JxVariant(k); }

// Answers every request at once, from inside the port's write.
struct Unit {
    // Harness sets this before open(); feed() dereferences it for each complete request.
    KasmoLibrarianService* service = nullptr;
    uint8_t fuzzedOp = 0;
    JxVariant fuzzed;
    // Bytes of a request not yet complete, kept from one write to the next.
    std::vector<uint8_t> pending;

    // The fuzzed operation is tested first, so its reply replaces the canned one below. Operations
    // without a case, 0 and 4 among them, get a null value unless they are the fuzzed one.
    JxVariant answer(uint8_t op) {
        if (op == fuzzedOp) return fuzzed;
        JxVariant v;
        switch (op) {
        case 1: {   // one preset, id 0
            JxVariant e, fields;
            e.makeDictionary();
            fields.makeDictionary();
            fields[key(109)] = JxVariant("P");
            e[key(0)] = fields;
            v.makeArray();
            v.append(e);
            break;
        }
        case 13: {   // slot 0 filled
            JxVariant e;
            e.makeDictionary();
            e[key(112)] = JxVariant(uint32_t(0));
            e[key(109)] = JxVariant("IR");
            v.makeArray();
            v.append(e);
            break;
        }
        case 12:
            v.makeDictionary();
            v[key(109)].makeBuffer();
            v[key(114)] = JxVariant(uint32_t(1));
            v[key(115)] = JxVariant(uint32_t(1));
            break;
        case 11:
            v.makeBuffer();
            // The temporary vector lives until the end of this statement, so the pointer to its
            // 2048 zero bytes holds only for the call.
            v.setBufferData(std::vector<uint8_t>(2048).data(), 2048);
            break;
        default:
            break;
        }
        return v;
    }

    // Collects written bytes until the header and the h.length bytes after it are there, then
    // decodes the request and replies before the write returns.
    void feed(std::span<const uint8_t> b) {
        pending.insert(pending.end(), b.begin(), b.end());
        if (pending.size() < kServiceFrameHeaderSize) return;
        const ServiceFrameHeader h = decodeServiceFrameHeader(pending.data());
        if (pending.size() < kServiceFrameHeaderSize + h.length) return;
        JxVariant request;
        readMsgPack(pending.data() + kServiceFrameHeaderSize, h.length, request, false);
        // Emptied before the reply is handled, so a request sent from within handleReply would
        // start a new frame instead of following the old bytes.
        pending.clear();
        JxVariant reply;
        reply.makeDictionary();
        // The sequence comes from the request itself and the status is 0, so only the value varies
        // with the input.
        reply[key(kTagSequence)] = request[key(kTagSequence)];
        reply[key(kTagStatus)] = JxVariant(uint32_t(0));
        reply[key(kTagValue)] = answer(request[key(kTagOperation)].toUInt8());
        service->engine()->handleReply(reply);
    }
};

// The service takes the port's address, so the port is declared first. The unit must be connected
// before open(), as requests are answered during the write.
struct Harness {
    FakeDevicePort port;
    Unit unit;
    KasmoLibrarianService service{nullptr, &port, 0x210007, 1, 0};
    Harness() {
        unit.service = &service;
        port.setUnit([this](std::span<const uint8_t> b) { unit.feed(b); });
        if (service.open() != 0) std::abort();
    }
};

Harness& harness() {
    static Harness* h = new Harness;   // lives for the whole run
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1u << 20) return 0;
    static const uint8_t ops[] = {0, 1, 4, 11, 12, 13};
    Harness& h = harness();
    KasmoLibrarianService& s = h.service;
    h.unit.fuzzedOp = ops[data[0] % 6];
    // Clears the previous input's reply; an input of the selector byte alone is thus answered with
    // null. A selector of 9 gives 9 % 6 = 3, operation 11.
    h.unit.fuzzed.setNull();
    if (size > 1) readMsgPack(data + 1, uint32_t(size - 1), h.unit.fuzzed, false);

    // The service outlives each input, so what it cached from earlier replies is dropped first.
    s.resetSetlistCache(2);
    s.invalidateImpulseResponses();
    JxString text;
    uint32_t count = 0;
    int32_t index = 0;
    switch (h.unit.fuzzedOp) {
    case 0:
        if (s.getSetlistCount(count) == 0) {
            // The count follows from a fuzzed reply, so at most four names are asked for.
            for (uint32_t i = 0; i < count && i < 4; ++i) s.getSetlistName(int32_t(i), text);
        }
        break;
    case 1: {
        std::vector<KasmoLibrarianService::FILENODE> nodes;
        if (s.getPresetCount(0, count) == 0) s.copySetlistPresets(0, nodes);
        // Runs even if the count failed; the test for 0 keeps count - 1 from wrapping to
        // 4294967295.
        s.moveCachedPreset(0, 0, count > 0 ? count - 1 : 0);
        break;
    }
    case 4: {
        JxBuffer out;
        bool isDefault = false;
        JxVariant info;
        s.readPreset(0, 0, out, isDefault, info);
        break;
    }
    case 11:
    // Both operations take the same path: one is fuzzed while the other has its canned answer. The
    // caller owns the record and frees it, and a successful read must cover at least the header.
    case 12: {
        uint8_t* record = nullptr;
        uint32_t bytes = 0;
        if (s.readImpulseResponse(0, &record, nullptr, &bytes) == 0 && record != nullptr) {
            if (bytes < KasmoLibrarianService::kJxIRHeaderSize) std::abort();
            std::free(record);
        }
        JxVariant info;
        s.getImpulseResponseInfo(0, info);
        break;
    }
    case 13:
        s.getImpulseResponseCount(count);
        s.findImpulseResponseByUuid(JxString("u"), index);
        // Slots 127 and 1 are asked for whatever count came back, so lookups also meet slots the
        // reply never filled.
        s.getImpulseResponseUuid(127, text);
        s.getImpulseResponseName(1, text);
        break;
    }
    return 0;
}
