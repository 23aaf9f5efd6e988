// Feeds arbitrary bytes to the MessagePack reader, with raws read as strings
// and as buffers. The count it returns stays within the input; a tree it
// reads packs again into bytes that read back whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corelib/JxBuffer.h"
#include "corelib/JxMsgPack.h"
#include "corelib/JxVariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    for (bool rawAsString : {false, true}) {
        JxVariant tree;
        const uint32_t n = readMsgPack(data, static_cast<uint32_t>(size), tree, rawAsString);
        if (n > size) std::abort();
        if (tree.isNull()) continue;
        JxBuffer packed;
        if (!writeMsgPack(tree, packed, 0)) std::abort();
        JxVariant again;
        if (readMsgPack(packed.data(), packed.length(), again, rawAsString) != packed.length()) std::abort();
    }
    return 0;
}
