#pragma once

#include <cstdint>

#include "driverprotocol/Protocol.h"

namespace asio {

// A request to the unit: the header and up to three words.
struct Request {
    uint8_t bytes[24] = {};
    Request(uint32_t id, uint32_t size) {
        vuvizuvivi::writeU32(bytes, size);
        vuvizuvivi::writeU32(bytes + 4, id);
    }
};

}  // namespace asio
