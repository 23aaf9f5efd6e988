#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPackWriter.h"

// Packs a section straight into a buffer with the bytes writeMsgPack gives
// the same tree (flags 0), so that sections build no tree first. The caller
// writes a map's entries in the order of their positions. The first refused
// write stops every later one; finish() tells.
class FormPacker : public JxMsgPackWriter {
public:
    explicit FormPacker(JxBuffer& out) : JxMsgPackWriter(out) {}

    // A tag key: only the tag travels, as packVariant writes tag keys.
    void tag(uint16_t t) { unsignedInt(t); }
    // A tree; one that does not pack fails the whole. Text and switches,
    // the most common values, take the short way.
    void value(const JxVariant& v) {
        if (const JxString* s = v.asString()) return text(*s);
        if (v.type() == JxVariant::kBool) return boolean(v.toBool());
        failed_ = !JxMsgPackWriter::value(v) || failed_;
    }
    using JxMsgPackWriter::packed;
    // Bytes packed before (a constant part, or a part packed on its own).
    void packed(const JxBuffer& bytes) {
        if (bytes.length()) JxMsgPackWriter::packed(bytes.data(), bytes.length());
    }
    using JxMsgPackWriter::text;
    // A string's text with its NUL, as packVariant writes a string.
    void text(const JxString& s) {
        const char* chars = s.cString();
        if (chars) JxMsgPackWriter::text(chars, s.byteLength());
        else JxMsgPackWriter::text("", 0);
    }
    // A map's entries: the tag, then the value.
    void uintEntry(uint16_t t, uint64_t v) {
        tag(t);
        unsignedInt(v);
    }
    void boolEntry(uint16_t t, bool v) {
        tag(t);
        boolean(v);
    }
    void textEntry(uint16_t t, const JxString& v) {
        tag(t);
        text(v);
    }
    void valueEntry(uint16_t t, const JxVariant& v) {
        tag(t);
        value(v);
    }
    void nilEntry(uint16_t t) {
        tag(t);
        nil();
    }
    // A part that could not be packed: the whole fails.
    void fail() { failed_ = true; }
    // Hands the rest to the buffer; false when any write was refused.
    bool finish() { return JxMsgPackWriter::finish() && !failed_; }

private:
    bool failed_ = false;
};
