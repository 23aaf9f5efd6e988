/*
 * Gathers bytes out of scattered pieces, and builds the port mode request and checks its reply's
 * header. A mode number selects a table row, which supplies the request's fields. The port mode
 * functions keep no state between calls and leave their output untouched when they refuse the
 * input.
 */
#include "devicelib/bsp/BspPacket.h"

namespace devicelib::bsp {

const BspAddressPair kBspAddressPairs[kBspAddressRows] = {
    {0x10, {0x00, 0x01, 0x02}, 0x03, {0xED, 0xEF, 0xF0}}, {0x10, {0x03, 0x04, 0x05}, 0x07, {0xED, 0xEF, 0xF0}},
    {0x10, {0x06, 0x07, 0x08}, 0x0B, {0xED, 0xEF, 0xF0}}, {0x10, {0x09, 0x0A, 0x0B}, 0x0F, {0xED, 0xEF, 0xF0}},
    {0x10, {0x0C, 0x0D, 0x0E}, 0x13, {0xED, 0xEF, 0xF0}}, {0x10, {0x10, 0x11, 0x12}, 0x17, {0xED, 0xEF, 0xF0}},
    {0x10, {0x13, 0x14, 0x15}, 0x1B, {0xED, 0xEF, 0xF0}}, {0x10, {0x16, 0x17, 0x18}, 0x1F, {0xED, 0xEF, 0xF0}},
    {0x10, {0x19, 0x1A, 0x1B}, 0x23, {0xED, 0xEF, 0xF0}}, {0x10, {0x1C, 0x1D, 0x1E}, 0x27, {0xED, 0xEF, 0xF0}},
    {0x10, {0x20, 0x21, 0x22}, 0x2B, {0xED, 0xEF, 0xF0}}, {0x10, {0x23, 0x24, 0x25}, 0x2F, {0xED, 0xEF, 0xF0}},
    {0x10, {0x26, 0x27, 0x28}, 0x33, {0xED, 0xEF, 0xF0}}, {0x10, {0x29, 0x2A, 0x2B}, 0x37, {0xED, 0xEF, 0xF0}},
    {0x10, {0x2C, 0x2D, 0x2E}, 0x3B, {0xED, 0xEF, 0xF0}}, {0x10, {0x30, 0x31, 0x32}, 0x3F, {0xED, 0xEF, 0xF0}},
};

// The offset counts across the pieces as if they were joined. With lengths 4 and 6, offset 5 and n
// 10, the first piece is skipped, the second is read from its byte 1, and the result is 5: a short
// count means the pieces ran out.
size_t bspCopyFromPieces(const BspPiece* pieces, uint32_t count, size_t offset, uint8_t* out, size_t n) {
    size_t copied = 0;
    for (uint32_t i = 0; i < count && copied < n; ++i) {
        const size_t len = pieces[i].length;
        if (offset >= len) {
            offset -= len;
            continue;
        }
        size_t take = len - offset;
        if (take > n - copied) {
            take = n - copied;
        }
        std::memcpy(out + copied, pieces[i].data + offset, take);
        copied += take;
        offset = 0;
    }
    return copied;
}

// Modes count from 1, so mode 3 takes row 2, {1, 2, true}.
bool bspPortMode(int mode, BspPortMode* out) {
    static const BspPortMode modes[5] = {{0, 3, false}, {1, 6, true}, {1, 2, true}, {1, 5, true}, {1, 4, true}};
    if (mode < 1 || mode > 5) {
        return false;
    }
    *out = modes[mode - 1];
    return true;
}

bool bspWritePortModeRequest(int mode, uint8_t out[kBspPortModeRequestSize]) {
    BspPortMode m{};
    if (!bspPortMode(mode, &m)) {
        return false;
    }
    bspStore16(out, m.kind);
    bspStore16(out + 2, m.service);
    bspStore32(out + 4, 1);
    out[8] = uint8_t(m.service);
    return true;
}

int32_t bspParsePortModeReply(const uint8_t header[kBspPortModeReplyHeaderSize], uint32_t* payloadLength) {
    const uint32_t length = bspLoad32(header + 4);
    if (length == 0) {
        return kBspPortModeEmptyReply;
    }
    // The header's size comes off the constant, since adding it to a length near the 32-bit
    // maximum could wrap and pass.
    if (length > kBspPortModeBufferSize - kBspPortModeReplyHeaderSize) {
        return kBspPortModeReplyTooLarge;
    }
    *payloadLength = length;
    return 0;
}

}  // namespace devicelib::bsp
