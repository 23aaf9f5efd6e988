#include "JxMsgPackScan.h"

namespace {

uint64_t loadBigEndian(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

MsgPackScan scanMsgPackObject(const uint8_t* data, size_t length, uint32_t depthAbove) {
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
