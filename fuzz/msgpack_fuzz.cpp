// Feeds arbitrary bytes to the MessagePack reader, with raws read as strings
// and as buffers. The count it returns stays within the input; a tree it
// reads packs again into bytes that read back whole; and it answers as the
// reference reader (scan, then msgpack-c) does: same count, same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../corelib/src/serialization/JxMsgPackReference.h"

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    for (bool rawAsString : {false, true}) {
        JxVariant tree;
        const uint32_t n = readMsgPack(data, static_cast<uint32_t>(size), tree, rawAsString);
        if (n > size) std::abort();
        JxVariant reference;
        if (readMsgPackThroughUnpacker(data, static_cast<uint32_t>(size), reference, rawAsString) != n) std::abort();
        if (tree.isNull() != reference.isNull()) std::abort();
        if (tree.isNull()) continue;
        JxBuffer packed, referencePacked;
        if (!writeMsgPack(tree, packed, 0)) std::abort();
        if (!writeMsgPack(reference, referencePacked, 0)) std::abort();
        if (packed.length() != referencePacked.length() ||
            std::memcmp(packed.data(), referencePacked.data(), packed.length()) != 0)
            std::abort();
        JxVariant again;
        if (readMsgPack(packed.data(), packed.length(), again, rawAsString) != packed.length()) std::abort();
    }
    return 0;
}
