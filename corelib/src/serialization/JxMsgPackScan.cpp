#include "JxMsgPackScan.h"

#include <array>

#include "JxMsgPackReference.h"

namespace {

uint64_t loadBigEndian(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// What a type byte starts: a scalar of this many bytes in all (1 to 9), or
// one of the kinds below.
enum : uint8_t {
    kFixRaw = 16,
    kRaw16,
    kRaw32,
    kFixArray,
    kArray16,
    kArray32,
    kFixMap,
    kMap16,
    kMap32,
    kRefused,   // 0xC1 and the newer str 8, bin and ext forms
};

constexpr std::array<uint8_t, 256> makeKinds() {
    std::array<uint8_t, 256> k{};
    for (uint32_t t = 0; t < 256; ++t) k[t] = kRefused;
    for (uint32_t t = 0x00; t <= 0x7F; ++t) k[t] = 1;
    for (uint32_t t = 0xE0; t <= 0xFF; ++t) k[t] = 1;
    for (uint32_t t = 0x80; t <= 0x8F; ++t) k[t] = kFixMap;
    for (uint32_t t = 0x90; t <= 0x9F; ++t) k[t] = kFixArray;
    for (uint32_t t = 0xA0; t <= 0xBF; ++t) k[t] = kFixRaw;
    k[0xC0] = k[0xC2] = k[0xC3] = 1;
    k[0xCA] = 5;
    k[0xCB] = 9;
    k[0xCC] = k[0xD0] = 2;
    k[0xCD] = k[0xD1] = 3;
    k[0xCE] = k[0xD2] = 5;
    k[0xCF] = k[0xD3] = 9;
    k[0xDA] = kRaw16;
    k[0xDB] = kRaw32;
    k[0xDC] = kArray16;
    k[0xDD] = kArray32;
    k[0xDE] = kMap16;
    k[0xDF] = kMap32;
    return k;
}

constexpr std::array<uint8_t, 256> kKinds = makeKinds();

}  // namespace

MsgPackScan scanMsgPackObject(const uint8_t* data, size_t length, uint32_t depthAbove) {
    // Objects still owed by each container around the innermost open one;
    // owed by that one (a map owes two per entry), or 1 for the object asked
    // for while none is open.
    uint64_t outer[kMsgPackMaxDepth];
    uint64_t owed = 1;
    uint32_t depth = 0;   // open containers
    size_t pos = 0;

    for (;;) {
        if (pos >= length) return {MsgPackScanResult::kTruncated, pos};
        const uint8_t t = data[pos];
        const uint8_t kind = kKinds[t];
        if (kind == 1) {
            // One-byte objects come in runs (small numbers, nil, booleans):
            // the rest of a run in the open container is passed in one loop.
            ++pos;
            const size_t room = length - pos;
            const size_t most = owed - 1 < room ? owed - 1 : room;
            size_t run = 0;
            while (run < most && kKinds[data[pos + run]] == 1) ++run;
            pos += run;
            owed -= run;
        } else if (kind <= 9) {
            // A scalar with its value bytes.
            if (length - pos < kind) return {MsgPackScanResult::kTruncated, pos + 1};
            pos += kind;
        } else if (kind <= kRaw32) {
            uint64_t size = t & 0x1F;
            if (kind != kFixRaw) {
                const uint32_t trail = kind == kRaw16 ? 2 : 4;
                if (length - pos - 1 < trail) return {MsgPackScanResult::kTruncated, pos + 1};
                size = loadBigEndian(data + pos + 1, trail);
                pos += trail;
            }
            ++pos;
            // A fixraw is waited for from just after its type byte, a longer
            // raw from after its length field: both are pos.
            if (length - pos < size) return {MsgPackScanResult::kTruncated, pos};
            pos += size;
        } else if (kind == kRefused) {
            return {MsgPackScanResult::kInvalid, 0};
        } else {
            if (depth + depthAbove >= kMsgPackMaxDepth) return {MsgPackScanResult::kInvalid, 0};
            uint64_t count = t & 0x0F;
            if (kind != kFixArray && kind != kFixMap) {
                const uint32_t trail = kind == kArray16 || kind == kMap16 ? 2 : 4;
                if (length - pos - 1 < trail) return {MsgPackScanResult::kTruncated, pos + 1};
                count = loadBigEndian(data + pos + 1, trail);
                pos += trail;
            }
            ++pos;
            if (count) {
                outer[depth++] = owed;
                owed = kind >= kFixMap ? count * 2 : count;
                continue;
            }
        }
        // One object finished: settle it with the open containers.
        while (--owed == 0) {
            if (depth == 0) return {MsgPackScanResult::kComplete, pos};
            owed = outer[--depth];
        }
    }
}

MsgPackScan scanMsgPackObjectReference(const uint8_t* data, size_t length, uint32_t depthAbove) {
    // Elements still owed by each open container (a map owes two per entry).
    uint64_t owed[kMsgPackMaxDepth];
    uint32_t depth = 0;
    size_t pos = 0;

    for (;;) {
        if (pos >= length) return {MsgPackScanResult::kTruncated, pos};
        const uint8_t t = data[pos];
        uint32_t trail = 0;           // bytes after the type byte: value or length field
        uint64_t rawLength = 0;       // fixraw body
        bool raw = false;
        int container = 0;            // 1 array, 2 map
        uint64_t count = 0;

        if (t <= 0x7F || t >= 0xE0 || t == 0xC0 || t == 0xC2 || t == 0xC3) {
            // fixints, nil, false, true: the type byte is the whole object
        } else if (t >= 0xA0 && t <= 0xBF) {
            raw = true;
            rawLength = t & 0x1F;
        } else if (t >= 0x90 && t <= 0x9F) {
            container = 1;
            count = t & 0x0F;
        } else if (t >= 0x80 && t <= 0x8F) {
            container = 2;
            count = t & 0x0F;
        } else {
            switch (t) {
            case 0xCA: trail = 4; break;
            case 0xCB: trail = 8; break;
            case 0xCC: case 0xD0: trail = 1; break;
            case 0xCD: case 0xD1: trail = 2; break;
            case 0xCE: case 0xD2: trail = 4; break;
            case 0xCF: case 0xD3: trail = 8; break;
            case 0xDA: trail = 2; raw = true; break;
            case 0xDB: trail = 4; raw = true; break;
            case 0xDC: trail = 2; container = 1; break;
            case 0xDD: trail = 4; container = 1; break;
            case 0xDE: trail = 2; container = 2; break;
            case 0xDF: trail = 4; container = 2; break;
            default:
                // 0xC1 and the newer str 8, bin and ext forms.
                return {MsgPackScanResult::kInvalid, 0};
            }
        }

        if (container && depth + depthAbove >= kMsgPackMaxDepth) return {MsgPackScanResult::kInvalid, 0};
        if (trail) {
            if (length - pos - 1 < trail) return {MsgPackScanResult::kTruncated, pos + 1};
            const uint64_t field = loadBigEndian(data + pos + 1, trail);
            if (raw) rawLength = field;
            if (container) count = field;
        }
        pos += 1 + trail;
        if (raw && rawLength) {
            if (length - pos < rawLength) {
                // A fixraw is waited for from just after its type byte,
                // a longer raw from after its length field: both are pos.
                return {MsgPackScanResult::kTruncated, pos};
            }
            pos += rawLength;
        }

        if (container && count) {
            owed[depth++] = container == 2 ? count * 2 : count;
            continue;
        }
        // One object finished: settle it with the open containers.
        while (depth && --owed[depth - 1] == 0) --depth;
        if (depth == 0) return {MsgPackScanResult::kComplete, pos};
    }
}
