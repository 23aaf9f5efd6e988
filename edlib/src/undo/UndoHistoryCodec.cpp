/*
 * Reads a saved undo history from MessagePack back into a variant tree. Strings come out of the
 * unpacking as byte buffers, so rawsToText walks the tree and turns the buffers that have the form
 * of packed text into strings again; other buffers stay as they are.
 */
#include "UndoHistoryCodec.h"

#include <cstdint>
#include <utility>

#include "corelib/serialization/JxMsgPack.h"

namespace {

bool isUtf8(const uint8_t* p, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        uint32_t extra;
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        // i is below n, so this cannot wrap; a character cut off at the end fails here.
        if (n - i - 1 < extra) return false;
        for (uint32_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// The packer's form of a string: its UTF-8 bytes and one NUL at the end.
bool isPackedText(const uint8_t* p, uint32_t n) {
    // An empty string is packed as a single NUL, so a buffer of no bytes is not text.
    if (n == 0 || p[n - 1] != 0) return false;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (p[i] == 0) return false;
    }
    return isUtf8(p, n - 1);
}

void rawsToText(JxVariant& v) {
    switch (v.type()) {
    case JxVariant::kBuffer: {
        const uint8_t* p = v.getBufferData();
        const uint32_t n = v.count();
        if (!isPackedText(p, n)) return;
        JxString text;
        if (!text.assignBytes(reinterpret_cast<const char*>(p), static_cast<int32_t>(n - 1))) {
            throw kJxExceptionNoMemory;
        }
        v = JxVariant(text);
        return;
    }
    case JxVariant::kArray: {
        JxVariantArray* a = v.asArray();
        for (uint32_t i = 0; a && i < a->count(); ++i) rawsToText(a->at(i));
        return;
    }
    case JxVariant::kDictionary: {
        // Keys read as buffers never match a lookup, so the map is rebuilt
        // with its keys turned into text.
        JxVariantDictionary* d = v.asDictionary();
        if (!d) return;
        JxVariant rebuilt;
        rebuilt.makeDictionary();
        for (auto it = d->begin(); !it.atEnd(); it.next()) {
            // The key is converted before the lookup, so the slot is made under its final text
            // form.
            JxVariant key = it.key();
            rawsToText(key);
            JxVariant& slot = rebuilt[key];
            // The value can be moved out, since the old map is replaced as soon as the loop ends.
            slot = std::move(it.value());
            rawsToText(slot);
        }
        v = std::move(rebuilt);
        return;
    }
    default:
        return;
    }
}

}  // namespace

bool readUndoHistory(const JxBuffer& in, JxVariant& out) {
    out = JxVariant();
    if (readMsgPack(in.data(), in.length(), out, false) == 0 || out.isNull()) {
        // Drops whatever a failed read may have left in out, so the caller gets null.
        out = JxVariant();
        return false;
    }
    rawsToText(out);
    return true;
}
