// Feeds arbitrary bytes to the JSON reader. What it accepts must write, read
// back, and write again to the same text: the writer's format is a fixed
// point of reading.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    JxBuffer in(data, static_cast<uint32_t>(size));
    JxVariant tree;
    if (!readJson(in, tree)) {
        if (tree.type() != JxVariant::kDictionary || tree.count() != 0) std::abort();
        return 0;
    }
    JxBuffer text;
    if (!writeJson(tree, text)) std::abort();
    JxVariant again;
    if (!readJson(text, again)) std::abort();
    JxBuffer text2;
    if (!writeJson(again, text2)) std::abort();
    if (text2.length() != text.length() ||
        std::memcmp(text2.data(), text.data(), text.length()) != 0) {
        std::abort();
    }
    return 0;
}
